/*
 * The synthetic file systems from a user process: kernfs on /kern, procfs on /proc and
 * fdesc on /fdesc (the root's directories). kernfs's "hz", "pagesize", "version"
 * against kern.version, "boottime" against kern.boottime, "msgbuf" from the kernel's
 * first line, "rootdev" as /dev/wd0a, the host name written and read back, a mode
 * change refused; /proc lists this process, init and a child; the child's "status",
 * "cmdline", "map", "mem" at an address whose bytes only the child still holds, and
 * "regs" with the pc inside the text line of its map; an attach through its "ctl", the
 * stop seen by wait4, a detach; a child's "mem" opened before its set-id exec failing
 * after it; /fdesc/fd/1 and the "stdout" link; procfs again on /mnt with the compatible
 * files: "meminfo", "uptime" and "mounts" with the procfs line.
 *
 * Run as "pseudofs hold" (the set-id copy /bin/pseudofs-setid is) it is that child after
 * its exec: it says so on descriptor 9 and waits for the end of descriptor 8.
 */
#include "u.h"

int mount(const char *, const char *, int, void *);
int unmount(const char *, int);

#define EOPNOTSUPP 45
#define SIGSTOP 17
#define S_IFBLK 0060000
#define REG_PC 37	/* the pc's word in "regs" */
#define HOLD_GO 8	/* the held child's descriptors: above the pipes' own */
#define HOLD_READY 9

struct procfs_args {
	int version;
	int flags;
};

static char buf[8192];

/* The whole file, or -1. */
static int
slurp(const char *path, char *out, size_t size)
{
	int fd = open(path, O_RDONLY);
	if (fd < 0)
		return -1;
	size_t n = 0;
	ssize_t r;
	while (n < size - 1 && (r = read(fd, out + n, size - 1 - n)) > 0)
		n += (size_t)r;
	close(fd);
	out[n] = '\0';
	return (int)n;
}

static int
put(const char *path, const char *text)
{
	int fd = open(path, O_WRONLY | O_TRUNC);
	if (fd < 0)
		return -errno;
	ssize_t n = write(fd, text, strlen(text));
	int e = n < 0 ? -errno : 0;
	close(fd);
	return e;
}

/* The directory's names, one per line, in out. */
static int
names(const char *path, char *out, size_t size)
{
	static char dents[4096];
	int fd = open(path, O_RDONLY), n;
	size_t at = 0;
	if (fd < 0)
		return -1;
	out[0] = '\0';
	while ((n = getdents(fd, dents, sizeof(dents))) > 0) {
		for (int off = 0; off < n;) {
			struct dirent *d = (struct dirent *)(dents + off);
			if (d->d_reclen == 0)
				break;
			off += d->d_reclen;
			size_t l = strlen(d->d_name);
			if (at + l + 2 < size) {
				memcpy(out + at, d->d_name, l);
				out[at + l] = '\n';
				at += l + 1;
				out[at] = '\0';
			}
		}
	}
	close(fd);
	return (int)at;
}

static int
has_line(const char *list, const char *name)
{
	size_t l = strlen(name);
	for (const char *p = list; *p != '\0';) {
		const char *e = strchr(p, '\n');
		size_t n = e != NULL ? (size_t)(e - p) : strlen(p);
		if (n == l && strncmp(p, name, l) == 0)
			return 1;
		if (e == NULL)
			break;
		p = e + 1;
	}
	return 0;
}

static int
contains(const char *s, const char *part)
{
	size_t l = strlen(part);
	for (; *s != '\0'; s++)
		if (strncmp(s, part, l) == 0)
			return 1;
	return 0;
}

/* The leading hexadecimal number of "0x..." at *s, s moved past it and one blank. */
static unsigned long
hex_field(const char **s)
{
	const char *p = *s;
	unsigned long v = 0;
	if (p[0] == '0' && p[1] == 'x')
		p += 2;
	for (;; p++) {
		int d = *p >= '0' && *p <= '9' ? *p - '0' : *p >= 'a' && *p <= 'f' ? *p - 'a' + 10 : -1;
		if (d < 0)
			break;
		v = v * 16 + (unsigned long)d;
	}
	*s = *p == ' ' ? p + 1 : p;
	return v;
}

/* Reads len bytes of process pid's memory at va into out: the bytes read, or -errno. */
static int
read_mem(int fd, unsigned long va, char *out, size_t len)
{
	if (lseek(fd, (off_t)va, SEEK_SET) != (off_t)va)
		return -errno;
	ssize_t n = read(fd, out, len);
	return n < 0 ? -errno : (int)n;
}

/* The first n bytes of /kern/msgbuf past its leading zeros, NUL-ended in out: how many. */
static int
msgbuf_head(char *out, int n)
{
	static char chunk[1024];
	int fd = open("/kern/msgbuf", O_RDONLY), got = 0;
	ssize_t r;
	if (fd < 0)
		return -1;
	while (got < n && (r = read(fd, chunk, sizeof(chunk))) > 0)
		for (ssize_t i = 0; i < r && got < n; i++)
			if (got > 0 || chunk[i] != '\0')
				out[got++] = chunk[i];
	close(fd);
	out[got] = '\0';
	return got;
}

/* Bytes the child keeps from before the fork while the parent changes its own copy. */
static char marker[] = "as it was at the fork";

static void
kern_checks(void)
{
	CHECK_EQ(slurp("/kern/hz", buf, sizeof(buf)), 4);
	CHECK(strcmp(buf, "100\n") == 0);
	CHECK(slurp("/kern/pagesize", buf, sizeof(buf)) > 0 && strcmp(buf, "4096\n") == 0);
	static char version[256];
	size_t len = sizeof(version);
	static const int mib[2] = {1, 4};
	CHECK_EQ(sysctl(mib, 2, version, &len, NULL, 0), 0);
	CHECK(slurp("/kern/version", buf, sizeof(buf)) > 0 && strcmp(buf, version) == 0);
	CHECK(slurp("/kern/copyright", buf, sizeof(buf)) > 0 && strncmp(buf, "Copyright", 9) == 0);
	static const int boot_mib[2] = {1, 21};
	struct {
		long sec, usec;
	} boot;
	len = sizeof(boot);
	CHECK_EQ(sysctl(boot_mib, 2, &boot, &len, NULL, 0), 0);
	snformat(version, sizeof(version), "%ld\n", boot.sec);
	CHECK(boot.sec > 0 && slurp("/kern/boottime", buf, sizeof(buf)) > 0 &&
	    strcmp(buf, version) == 0);
	/* The ring holds the whole boot so far: after the zeros of its unwritten part (which
	 * readers of the log skip) it starts with the first line the kernel prints once the
	 * buffer is set up (the calibration and memory lines come before it), then the banner. */
	static const char first[] = "[ Kernel symbol table missing! ]\nCopyright (c) ";
	CHECK(msgbuf_head(buf, sizeof(first) - 1) == (int)sizeof(first) - 1);
	if (strncmp(buf, first, sizeof(first) - 1) != 0)
		dprintf(1, "  msgbuf starts \"%s\"\n", buf);
	CHECK(strncmp(buf, first, sizeof(first) - 1) == 0);
	/* With the root on wd0a (not over the network): the root's own device vnode has no
	 * attributes to show; /dev/wd0a's, looked up first, is the device's newest alias and
	 * so the one "rootdev" finds. */
	struct stat rd, wd, root;
	CHECK_EQ(stat("/", &root), 0);
	CHECK_EQ(stat("/dev/wd0a", &wd), 0);
	if (root.st_dev == wd.st_rdev) {
		CHECK_EQ(stat("/kern/rootdev", &rd), 0);
		CHECK((rd.st_mode & S_IFMT) == S_IFBLK && rd.st_rdev == wd.st_rdev);
	}
	static char old[300];
	CHECK(slurp("/kern/hostname", old, sizeof(old)) >= 1);
	CHECK_EQ(put("/kern/hostname", "pseudofs\n"), 0);
	CHECK(slurp("/kern/hostname", buf, sizeof(buf)) > 0 && strcmp(buf, "pseudofs\n") == 0);
	CHECK_EQ(put("/kern/hostname", old), 0);
	errno = 0;
	CHECK_EQ(chmod("/kern/hz", 0777), -1);
	CHECK_EQ(errno, EOPNOTSUPP);
}

static void
proc_checks(void)
{
	int fds[2];
	CHECK_EQ(pipe(fds), 0);
	pid_t child = fork();
	if (child == 0) {
		char c;
		close(fds[1]);
		while (read(fds[0], &c, 1) > 0)
			;
		_exit(0);
	}
	close(fds[0]);
	static char list[4096], path[64], want[64];
	CHECK(names("/proc", list, sizeof(list)) > 0);
	snformat(want, sizeof(want), "%d", (int)getpid());
	CHECK(has_line(list, want));
	snformat(want, sizeof(want), "%d", (int)child);
	CHECK(has_line(list, want));
	CHECK(has_line(list, "1"));
	CHECK(has_line(list, "curproc"));

	/* The child sleeps in its read: name, pid, parent. */
	snformat(path, sizeof(path), "/proc/%d/status", (int)child);
	snformat(want, sizeof(want), "pseudofs %d %d ", (int)child, (int)getpid());
	CHECK(slurp(path, buf, sizeof(buf)) > 0 && strncmp(buf, want, strlen(want)) == 0);
	snformat(path, sizeof(path), "/proc/%d/cmdline", (int)child);
	/* The suite runs this program as "pseudofs ab cd efgh": a NUL between arguments. */
	CHECK_EQ(slurp(path, buf, sizeof(buf)), 19);
	CHECK(memcmp(buf, "pseudofs\0ab\0cd\0efgh", 19) == 0);
	/* The first line of the map is the text: its range holds the child's pc. */
	snformat(path, sizeof(path), "/proc/%d/map", (int)child);
	CHECK(slurp(path, buf, sizeof(buf)) > 0 && strncmp(buf, "0x", 2) == 0);
	const char *at = buf;
	unsigned long text_start = hex_field(&at), text_end = hex_field(&at);
	CHECK(strncmp(at, "r-x ", 4) == 0);
	static u32 regs[40];	/* room past the 38 words: a longer file shows */
	snformat(path, sizeof(path), "/proc/%d/regs", (int)child);
	CHECK_EQ(slurp(path, (char *)regs, sizeof(regs)), 152);
	CHECK(regs[REG_PC] >= text_start && regs[REG_PC] < text_end);
	CHECK((unsigned long)&proc_checks >= text_start &&
	    (unsigned long)&proc_checks < text_end);

	/* The parent's copy changes; the child's memory still holds the bytes of the fork. */
	memcpy(marker, "changed by the parent", sizeof(marker));
	snformat(path, sizeof(path), "/proc/%d/mem", (int)child);
	int mfd = open(path, O_RDONLY);
	CHECK(mfd >= 0);
	static char got[sizeof(marker)];
	CHECK_EQ(read_mem(mfd, (unsigned long)marker, got, sizeof(got)), (int)sizeof(got));
	CHECK(memcmp(got, "as it was at the fork", sizeof(got)) == 0);
	close(mfd);

	/* Attached through ctl: stopped, seen by wait4, released by the detach. */
	snformat(path, sizeof(path), "/proc/%d/ctl", (int)child);
	CHECK_EQ(put(path, "attach\n"), 0);
	int st = 0;
	CHECK_EQ(wait4(child, &st, WUNTRACED, NULL), child);
	CHECK(WIFSTOPPED(st) && WSTOPSIG(st) == SIGSTOP);
	CHECK_EQ(put(path, "detach"), 0);
	CHECK_EQ(put(path, "bogus"), -EOPNOTSUPP);
	close(fds[1]);
	CHECK_EQ(wait4(child, &st, 0, NULL), child);
	CHECK(WIFEXITED(st) && WEXITSTATUS(st) == 0);
	CHECK_EQ(readlink("/proc/self", buf, sizeof(buf)), 7);
}

/* A child's "mem", opened while it runs this program, stops reading once the child has
 * executed a set-id one (/bin/pseudofs-setid, set-group-id to another group). */
static void
setid_checks(void)
{
	int go[2], ready[2];
	CHECK_EQ(pipe(go), 0);
	CHECK_EQ(pipe(ready), 0);
	pid_t child = fork();
	if (child == 0) {
		char c;
		dup2(go[0], HOLD_GO);
		dup2(ready[1], HOLD_READY);
		close(go[1]);
		close(ready[0]);
		if (read(HOLD_GO, &c, 1) != 1)
			_exit(98);
		char *argv[] = {"pseudofs-setid", "hold", NULL};
		execve("/bin/pseudofs-setid", argv, environ);
		_exit(99);
	}
	close(go[0]);
	close(ready[1]);
	static char path[64], got[sizeof(marker)];
	snformat(path, sizeof(path), "/proc/%d/mem", (int)child);
	int mfd = open(path, O_RDONLY);
	CHECK(mfd >= 0);
	CHECK_EQ(read_mem(mfd, (unsigned long)marker, got, sizeof(got)), (int)sizeof(got));
	char c = 'g';
	CHECK_EQ(write(go[1], &c, 1), 1);
	CHECK_EQ(read(ready[0], &c, 1), 1);	/* the exec is done */
	CHECK_EQ(read_mem(mfd, (unsigned long)marker, got, sizeof(got)), -EIO);
	close(mfd);
	/* Opened afresh, the node is the process's again. */
	mfd = open(path, O_RDONLY);
	CHECK(mfd >= 0);
	CHECK_EQ(read_mem(mfd, (unsigned long)marker, got, sizeof(got)), (int)sizeof(got));
	close(mfd);
	close(go[1]);
	int st = 0;
	CHECK_EQ(wait4(child, &st, 0, NULL), child);
	CHECK(WIFEXITED(st) && WEXITSTATUS(st) == 0);
	close(ready[0]);
}

static void
fdesc_checks(void)
{
	struct stat a, b;
	int fd = open("/fdesc/fd/1", O_WRONLY);
	CHECK(fd >= 0);
	CHECK_EQ(fstat(fd, &a), 0);
	CHECK_EQ(fstat(1, &b), 0);
	CHECK(a.st_dev == b.st_dev && a.st_ino == b.st_ino);
	if (fd >= 0)
		close(fd);
	CHECK_EQ(readlink("/fdesc/stdout", buf, sizeof(buf)), 4);
	CHECK(strncmp(buf, "fd/1", 4) == 0);
	static char list[1024];
	CHECK(names("/fdesc/fd", list, sizeof(list)) > 0);
	CHECK(has_line(list, "0") && has_line(list, "1") && has_line(list, "2"));
	CHECK(names("/fdesc", list, sizeof(list)) > 0);
	CHECK(has_line(list, "fd") && has_line(list, "stdout"));
}

static void
compat_checks(void)
{
	struct procfs_args args = {1, 1};
	CHECK_EQ(mount("procfs", "/mnt", 0, &args), 0);
	CHECK(slurp("/mnt/meminfo", buf, sizeof(buf)) > 0 &&
	    strncmp(buf, "        total:    used:", 22) == 0);
	CHECK(slurp("/mnt/uptime", buf, sizeof(buf)) > 0 && contains(buf, ".") && contains(buf, "\n"));
	CHECK(slurp("/mnt/mounts", buf, sizeof(buf)) > 0);
	CHECK(contains(buf, "procfs /mnt proc rw 0 0\n"));
	CHECK(contains(buf, "procfs /proc proc rw 0 0\n"));
	CHECK(contains(buf, " / ffs rw") || contains(buf, " / nfs rw"));	/* disk or diskless root */
	CHECK_EQ(unmount("/mnt", 0), 0);
}

int
main(int argc, char **argv)
{
	if (argc == 2 && strcmp(argv[1], "hold") == 0) {
		char c = 'r';
		if (write(HOLD_READY, &c, 1) != 1)
			_exit(1);
		while (read(HOLD_GO, &c, 1) > 0)
			;
		_exit(0);
	}
	static const char *const dirs[3] = {"/kern", "/proc", "/fdesc"};
	static const char *const types[3] = {"kernfs", "procfs", "fdesc"};
	for (int i = 0; i < 3; i++)
		CHECK_EQ(mount(types[i], dirs[i], 0, NULL), 0);
	kern_checks();
	proc_checks();
	setid_checks();
	fdesc_checks();
	compat_checks();
	for (int i = 0; i < 3; i++)
		CHECK_EQ(unmount(dirs[i], 0), 0);
	u_done();
}
