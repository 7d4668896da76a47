/*
 * Exec of what is not a plain program: an interpreter script runs its interpreter with
 * the script's path; a file without execute permission is refused with EACCES, an ELF
 * file cut short with ENOEXEC, a missing one with ENOENT; programs whose load segments
 * could not be mapped are refused with ENOEXEC while the caller still stands.
 */
#include "u.h"

/* The exit status of a child that execs path with argv, or 100 + errno of its exec. */
static int
exec_status(const char *path, char *const argv[])
{
	static char *const envp[] = { "SUITE=execs", NULL };
	pid_t pid = fork();
	if (pid == 0) {
		execve(path, argv, envp);
		_exit(100 + errno);
	}
	int status = -1;
	CHECK_EQ(waitpid(pid, &status, 0), pid);
	CHECK(WIFEXITED(status));
	return WEXITSTATUS(status);
}

/* A copy of /bin/procs with its writable load segment's header changed. */
static u8 image[64 * 1024];

struct seg_patch {
	const char *what;
	int into_text;			/* moved to the text's first page */
	u32 vaddr, filesz, memsz;	/* 0: as it was */
};

static int
patched_status(const struct seg_patch *sp)
{
	int fd = open("/bin/procs", O_RDONLY);
	CHECK(fd >= 0);
	ssize_t len = read(fd, image, sizeof image);
	close(fd);
	CHECK(len > 52 && len < (ssize_t)sizeof image);
	if (len <= 52 || len >= (ssize_t)sizeof image)
		return -1;
	u32 phoff, *data = NULL, *text = NULL;
	unsigned short phnum;
	memcpy(&phoff, image + 28, 4);
	memcpy(&phnum, image + 44, 2);
	for (unsigned i = 0; i < phnum && phoff + 32 * (i + 1) <= (u32)len; i++) {
		/* type, offset, vaddr, paddr, filesz, memsz, flags, align */
		u32 *h = (u32 *)(void *)(image + phoff + 32 * i);
		if (h[0] == 1 && (h[6] & 2))
			data = h;
		else if (h[0] == 1)
			text = h;
	}
	CHECK(data != NULL && text != NULL);
	if (data == NULL || text == NULL)
		return -1;
	/* An address keeps the segment's place within its page, its file offset matching. */
	if (sp->into_text)
		data[2] = data[3] = text[2] + (data[2] & 0xfff);
	if (sp->vaddr)
		data[2] = data[3] = sp->vaddr | (data[2] & 0xfff);
	if (sp->filesz)
		data[4] = sp->filesz;
	if (sp->memsz)
		data[5] = sp->memsz;
	const char *path = "/tmp/patched";
	fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0755);
	CHECK(fd >= 0);
	CHECK_EQ(write(fd, image, (size_t)len), len);
	close(fd);
	char *argv[] = { "patched", NULL };
	int st = exec_status(path, argv);
	CHECK_EQ(unlink(path), 0);
	return st;
}

static void
unloadable_segments(void)
{
	static const struct seg_patch cases[] = {
		{ "file part above memory", 0, 0, 0x3000, 0x20 },
		{ "below the text's end", 1, 0, 0, 0 },
		{ "above 0x80000000", 0, 0x7ffff000, 0, 0x2000 },
		{ "wrapping past 2^32", 0, 0xfffff000, 0, 0x2000 },
	};
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		int st = patched_status(&cases[i]);
		if (st != 100 + ENOEXEC)
			dprintf(1, "  segment %s: status %d\n", cases[i].what, st);
		CHECK_EQ(st, 100 + ENOEXEC);
	}
}

int
main(void)
{
	struct stat st;
	CHECK_EQ(u_need(stat("/bin/hello.sh", &st), "stat"), 0);
	char *script[] = { "hello.sh", "q", NULL };
	CHECK_EQ(exec_status("/bin/hello.sh", script), 0);

	char *plain[] = { "x", NULL };
	CHECK_EQ(stat("/bin/noexec", &st), 0);
	CHECK_EQ(st.st_mode & 0111, 0);
	CHECK_EQ(exec_status("/bin/noexec", plain), 100 + EACCES);
	CHECK_EQ(exec_status("/bin/truncated", plain), 100 + ENOEXEC);
	CHECK_EQ(exec_status("/bin/absent", plain), 100 + ENOENT);
	CHECK_EQ(exec_status("/tmp", plain), 100 + EACCES);	/* a directory */
	unloadable_segments();
	u_done();
}
