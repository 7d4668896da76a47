/*
 * Files on the root: data at offsets, a hole past the end, truncation, rename over a
 * name, link counts, directories (one of 500 entries), a mode refusing another user,
 * fsync, a file larger than the buffer cache, and the image's fixtures and link. The
 * files go to /tmp or to the directory the argument names.
 */
#include "u.h"
#include "workdir.h"

/* Checks file system calls by their results and by reading data back, starting with the image's
   fixtures and then working on scratch files whose paths pass through wd(). Most cases get their
   files from create() and remove them before returning, because later mkdir and link calls need
   their names free. Only the permission case forks, and large_file regenerates its expected data
   instead of storing it. */
static const char fox[] = "The quick brown fox jumps over the lazy dog\n";

/* O_TRUNC empties a leftover file of the same name. The caller gets an open descriptor to close,
   with its offset just after the text; NULL text leaves the file empty. */
static int
create(const char *path, const char *text)
{
	int fd = (int)u_need(open(path, O_CREAT | O_RDWR | O_TRUNC, 0644), "open");
	CHECK(fd >= 0);
	if (text != NULL)
		CHECK_EQ(write(fd, text, strlen(text)), (int)strlen(text));
	return fd;
}

static void
offsets_and_holes(void)
{
	int fd = create(wd("/tmp/f1"), "hello world");
	char buf[64];
	CHECK_EQ(u_need(lseek(fd, 6, SEEK_SET), "lseek"), 6);
	CHECK_EQ(read(fd, buf, 5), 5);
	CHECK(memcmp(buf, "world", 5) == 0);
	CHECK_EQ(read(fd, buf, 5), 0);				/* at the end */
	/* Seeking alone does not grow the file. The one-byte write at offset 100000 does, giving a
	   size of 100001 with a hole from 11 to 99999. */
	CHECK_EQ(lseek(fd, 100000, SEEK_SET), 100000);		/* past the end */
	CHECK_EQ(write(fd, "Z", 1), 1);
	struct stat st;
	CHECK_EQ(u_need(fstat(fd, &st), "fstat"), 0);
	CHECK_EQ(st.st_size, 100001);
	CHECK_EQ(lseek(fd, 50000, SEEK_SET), 50000);
	/* Filled with a nonzero byte first, so the zeros found below must come from the read. */
	memset(buf, 'x', sizeof(buf));
	CHECK_EQ(read(fd, buf, sizeof(buf)), (int)sizeof(buf));
	int zeros = 1;
	for (unsigned i = 0; i < sizeof(buf); i++)
		zeros &= buf[i] == 0;
	CHECK(zeros);						/* the hole reads as zeros */
	CHECK_EQ(lseek(fd, -1, SEEK_END), 100000);
	CHECK_EQ(read(fd, buf, 2), 1);
	CHECK_EQ(buf[0], 'Z');
	/* Truncation does not move the offset, which still stands at 100001; without the seek to 0
	   below, the read would return nothing. */
	CHECK_EQ(u_need(ftruncate(fd, 5), "ftruncate"), 0);
	CHECK_EQ(fstat(fd, &st), 0);
	CHECK_EQ(st.st_size, 5);
	CHECK_EQ(lseek(fd, 0, SEEK_SET), 0);
	CHECK_EQ(read(fd, buf, sizeof(buf)), 5);
	CHECK(memcmp(buf, "hello", 5) == 0);
	CHECK_EQ(u_need(fsync(fd), "fsync"), 0);
	CHECK_EQ(lseek(fd, -1, SEEK_SET), -1);
	CHECK_EQ(errno, EINVAL);
	CHECK_EQ(close(fd), 0);
	CHECK_EQ(u_need(unlink(wd("/tmp/f1")), "unlink"), 0);
}

static void
names(void)
{
	(void)close(create(wd("/tmp/a"), "A"));
	(void)close(create(wd("/tmp/b"), "B"));
	/* The target exists already. Rename replaces it, so b must afterwards hold a's "A" and the
	   name a must be gone. */
	CHECK_EQ(u_need(rename(wd("/tmp/a"), wd("/tmp/b")), "rename"), 0);
	struct stat st;
	CHECK_EQ(u_need(stat(wd("/tmp/a"), &st), "stat"), -1);
	CHECK_EQ(errno, ENOENT);
	int fd = open(wd("/tmp/b"), O_RDONLY);
	char c = 0;
	CHECK_EQ(read(fd, &c, 1), 1);
	CHECK_EQ(c, 'A');
	(void)close(fd);

	CHECK_EQ(u_need(link(wd("/tmp/b"), wd("/tmp/c")), "link"), 0);
	CHECK_EQ(stat(wd("/tmp/b"), &st), 0);
	CHECK_EQ(st.st_nlink, 2);
	struct stat st2;
	CHECK_EQ(stat(wd("/tmp/c"), &st2), 0);
	CHECK_EQ(st2.st_ino, st.st_ino);
	CHECK_EQ(link(wd("/tmp/b"), wd("/tmp/c")), -1);
	CHECK_EQ(errno, EEXIST);
	CHECK_EQ(unlink(wd("/tmp/c")), 0);
	CHECK_EQ(stat(wd("/tmp/b"), &st), 0);
	CHECK_EQ(st.st_nlink, 1);
	CHECK_EQ(unlink(wd("/tmp/b")), 0);

	CHECK_EQ(u_need(mkdir(wd("/tmp/d"), 0755), "mkdir"), 0);
	CHECK_EQ(stat(wd("/tmp/d"), &st), 0);
	CHECK(S_ISDIR(st.st_mode));
	CHECK_EQ(st.st_mode & 07777, 0755);
	/* An empty directory has two links: its name in the parent and its own "." entry. */
	CHECK_EQ(st.st_nlink, 2);
	(void)close(create(wd("/tmp/d/x"), NULL));
	CHECK_EQ(u_need(rmdir(wd("/tmp/d")), "rmdir"), -1);
	CHECK_EQ(errno, ENOTEMPTY);
	CHECK_EQ(unlink(wd("/tmp/d/x")), 0);
	CHECK_EQ(rmdir(wd("/tmp/d")), 0);
	CHECK_EQ(stat(wd("/tmp/d"), &st), -1);
}

static void
big_directory(void)
{
	enum { N = 500 };
	static u8 seen[N];
	char name[128];
	CHECK_EQ(mkdir(wd("/tmp/many"), 0755), 0);
	for (int i = 0; i < N; i++) {
		snformat(name, sizeof(name), "%s/entry%d", wd("/tmp/many"), i);
		(void)close(create(name, NULL));
	}
	int fd = open(wd("/tmp/many"), O_RDONLY);
	CHECK(fd >= 0);
	static char buf[4096];
	int n, others = 0, dots = 0;
	/* One call returns as many whole records as fit in buf, so the directory takes several calls.
	   n outlives the loop: 0 means the end was reached, a negative value an error. */
	while ((n = (int)u_need(getdents(fd, buf, sizeof(buf)), "getdents")) > 0) {
		for (int off = 0; off < n;) {
			struct dirent *d = (struct dirent *)(buf + off);
			/* A zero record length would never advance off; the break leaves this buffer only. */
			if (d->d_reclen == 0)
				break;
			/* Entries with file number 0 are unused slots and are not counted. */
			if (d->d_fileno != 0) {
				int k = -1;
				if (strcmp(d->d_name, ".") == 0 || strcmp(d->d_name, "..") == 0)
					dots++;
				else if (strncmp(d->d_name, "entry", 5) == 0 && d->d_name[5] != '\0') {
					k = 0;
					/* Parses the decimal suffix, with N as a sticky "invalid" value: a non-digit,
					   or a further digit once k has reached N, sets it. "entry12" gives 1, then
					   12; "entry500" gives 5, 50, 500 and is counted in others, so seen is never
					   indexed out of range. */
					for (const char *p = d->d_name + 5; *p != '\0'; p++)
						k = (*p >= '0' && *p <= '9' && k < N) ? k * 10 + (*p - '0') : N;
					if (k < N)
						seen[k]++;
					else
						others++;
				} else
					others++;
			}
			off += d->d_reclen;
		}
	}
	CHECK_EQ(n, 0);
	CHECK_EQ(dots, 2);
	CHECK_EQ(others, 0);
	/* A missing entry leaves 0 and a repeated one 2 or more; either clears the flag. */
	int once = 1;
	for (int i = 0; i < N; i++)
		once &= seen[i] == 1;
	CHECK(once);
	(void)close(fd);
	for (int i = 0; i < N; i++) {
		snformat(name, sizeof(name), "%s/entry%d", wd("/tmp/many"), i);
		CHECK_EQ(unlink(name), 0);
	}
	CHECK_EQ(rmdir(wd("/tmp/many")), 0);
}

static void
permissions(void)
{
	int fd = create(wd("/tmp/secret"), "s");
	(void)close(fd);
	CHECK_EQ(u_need(chmod(wd("/tmp/secret"), 0600), "chmod"), 0);
	/* The child gives up its user id, so the parent keeps the rights it needs to unlink the file.
	   Exit codes tell a failed setuid (1), an open that succeeded (2) and a wrong errno (3) apart. */
	pid_t pid = fork();
	if (pid == 0) {
		if (setuid(1000) != 0)
			_exit(1);
		if (open(wd("/tmp/secret"), O_RDONLY) != -1)
			_exit(2);
		_exit(errno == EACCES ? 0 : 3);
	}
	int status = -1;
	CHECK_EQ(waitpid(pid, &status, 0), pid);
	CHECK_EQ(status, 0);
	CHECK_EQ(unlink(wd("/tmp/secret")), 0);
}

/* A word sum of a position-dependent pattern: chunk i, word j holds i * 65599 + j. */
static void
fill(u32 *w, unsigned words, unsigned chunk)
{
	/* Chunk 2, word 3 holds 131201. A chunk has 4096 words, fewer than 65599, so no value repeats
	   within the file and a block read from the wrong place shows up. */
	for (unsigned j = 0; j < words; j++)
		w[j] = chunk * 65599u + j;
}

static void
large_file(void)
{
	enum { CHUNK = 16384, CHUNKS = 512 };	/* 8 MB, more than the buffer cache holds */
	static u32 buf[CHUNK / 4], back[CHUNK / 4];
	int fd = create(wd("/tmp/large"), NULL);
	u32 sum = 0;
	for (unsigned i = 0; i < CHUNKS; i++) {
		fill(buf, CHUNK / 4, i);
		/* Multiplying before adding makes the sum depend on word order; it wraps modulo 2^32, as
		   sum2 does below. */
		for (unsigned j = 0; j < CHUNK / 4; j++)
			sum = sum * 31u + buf[j];
		if (write(fd, buf, CHUNK) != CHUNK) {
			CHECK(0);
			break;
		}
	}
	CHECK_EQ(lseek(fd, 0, SEEK_SET), 0);
	u32 sum2 = 0;
	int bad_chunk = -1;
	for (unsigned i = 0; i < CHUNKS; i++) {
		if (read(fd, back, CHUNK) != CHUNK) {
			CHECK(0);
			break;
		}
		fill(buf, CHUNK / 4, i);
		/* Keeps the first differing chunk only, while the sum goes on over all data read. */
		if (bad_chunk < 0 && memcmp(buf, back, CHUNK) != 0)
			bad_chunk = (int)i;
		for (unsigned j = 0; j < CHUNK / 4; j++)
			sum2 = sum2 * 31u + back[j];
	}
	CHECK_EQ(bad_chunk, -1);
	CHECK(sum == sum2);
	(void)close(fd);
	CHECK_EQ(unlink(wd("/tmp/large")), 0);
}

static void
fixtures(void)
{
	char buf[128];
	int fd = (int)u_need(open("/etc/fixture.txt", O_RDONLY), "open");
	CHECK(fd >= 0);
	CHECK_EQ(read(fd, buf, sizeof(buf)), (int)strlen(fox));
	CHECK(memcmp(buf, fox, strlen(fox)) == 0);
	(void)close(fd);
	struct stat st;
	/* lstat describes the link itself; the stat below follows it to the regular file. */
	CHECK_EQ(u_need(lstat("/etc/fixture.link", &st), "lstat"), 0);
	CHECK_EQ(st.st_mode & S_IFMT, S_IFLNK);
	CHECK_EQ(stat("/etc/fixture.link", &st), 0);
	CHECK(S_ISREG(st.st_mode));
	CHECK_EQ(st.st_size, (int)strlen(fox));
	/* readlink returns the length, 11, and adds no terminating NUL, hence memcmp rather than
	   strcmp. */
	CHECK_EQ(u_need(readlink("/etc/fixture.link", buf, sizeof(buf)), "readlink"), 11);
	CHECK(memcmp(buf, "fixture.txt", 11) == 0);
	CHECK_EQ(stat("/tmp", &st), 0);
	CHECK_EQ(st.st_mode & 07777, 01777);
	CHECK_EQ(stat("/dev/console", &st), 0);
	CHECK(S_ISCHR(st.st_mode));
	CHECK_EQ(st.st_rdev, 0);
}

int
main(int argc, char **argv)
{
	wd_init(argc, argv);
	fixtures();
	offsets_and_holes();
	names();
	permissions();
	big_directory();
	large_file();
	u_done();
}
