/*
 * The synthetic file systems from a user process: kernfs on /kern, procfs on /proc and
 * fdesc on /fdesc (the root's directories). kernfs's "hz", "pagesize", "version"
 * against kern.version, the host name written and read back, a mode change refused;
 * /proc lists this process, init and a child; the child's "status", "cmdline" and "regs";
 * an attach through its "ctl", the stop seen by wait4, a detach; /fdesc/fd/1 and the
 * "stdout" link; procfs again on /mnt with the compatible files: "meminfo", "uptime"
 * and "mounts" with the procfs line.
 */
#include "u.h"

int mount(const char *, const char *, int, void *);
int unmount(const char *, int);

#define EOPNOTSUPP 45
#define SIGSTOP 17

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
	snformat(path, sizeof(path), "/proc/%d/regs", (int)child);
	CHECK_EQ(slurp(path, buf, sizeof(buf)), 152);
	snformat(path, sizeof(path), "/proc/%d/map", (int)child);
	CHECK(slurp(path, buf, sizeof(buf)) > 0 && strncmp(buf, "0x", 2) == 0);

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
	CHECK(contains(buf, " / ffs rw"));
	CHECK_EQ(unmount("/mnt", 0), 0);
}

int
main(void)
{
	static const char *const dirs[3] = {"/kern", "/proc", "/fdesc"};
	static const char *const types[3] = {"kernfs", "procfs", "fdesc"};
	for (int i = 0; i < 3; i++)
		CHECK_EQ(mount(types[i], dirs[i], 0, NULL), 0);
	kern_checks();
	proc_checks();
	fdesc_checks();
	compat_checks();
	for (int i = 0; i < 3; i++)
		CHECK_EQ(unmount(dirs[i], 0), 0);
	u_done();
}
