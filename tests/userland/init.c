/*
 * /sbin/init of the test root: runs every program of /etc/tests in turn, one report line
 * each, then the summary, and halts the system. A program reports a skip by exiting with
 * U_SKIP_STATUS after writing its reason to descriptor U_SKIP_FD, a pipe to the runner.
 */
#include "u.h"
#include "runlist.h"

static char *const child_env[] = { "PATH=/bin:/sbin", "HOME=/", "SUITE=vorlix", NULL };

static char list[16384];

/*
 * The kernel mounts a disk root read-only; the suite writes to it, with soft
 * dependencies. A network root is mounted read-write already.
 */
int mount(const char *, const char *, int, void *);
int statvfs1(const char *, void *, int);
#define MNT_NOWAIT 2
/* The file-system statistics as the kernel returns them: only the type name is read. */
struct u_statvfs {
	unsigned int head[4];
	unsigned long long counts[12];
	int fsidx[2];
	unsigned int fsid, namemax, owner, spare[4];
	char fstypename[32];
	char mntonname[1024];
	char mntfromname[1024];
};
_Static_assert(sizeof(struct u_statvfs) == 2232, "statvfs is 2232 bytes");
#define MNT_UPDATE 0x00010000
#define MNT_SOFTDEP ((int)0x80000000u)
struct ufs_args {
	char *fspec;		/* none: the mounted device */
	unsigned char export_args[108];
};

static void __attribute__((noreturn))
finish(int passed, int failed)
{
	printf("%d passed, %d failed\n", passed, failed);
	/* The halt stops the console's output where it is: let the report out first. */
	(void)tcdrain(1);
	sync();
	(void)reboot(RB_HALT, NULL);
	printf("init: reboot: error %d\n", errno);
	for (;;)
		(void)sigsuspend(&(sigset_t){ { 0 } });
}

static void
console(void)
{
	int fd = open("/dev/console", O_RDWR);
	if (fd < 0)
		return;
	if (fd != 0) {
		(void)dup2(fd, 0);
		(void)close(fd);
	}
	(void)dup2(0, 1);
	(void)dup2(0, 2);
}

static void
banner(int argc, char **argv)
{
	static const int mib[2] = { CTL_KERN, KERN_VERSION };
	char version[256];
	size_t len = sizeof(version) - 1;
	if (sysctl(mib, 2, version, &len, NULL, 0) != 0) {
		printf("init: pid %d, kern.version: error %d\n", getpid(), errno);
		len = 0;
	} else {
		version[len] = '\0';
		while (len > 0 && (version[len - 1] == '\n' || version[len - 1] == '\0'))
			version[--len] = '\0';
		printf("init: pid %d, %s\n", getpid(), version);
	}
	for (int i = 1; i < argc; i++)
		if (strcmp(argv[i], "-s") == 0)
			printf("init: single-user flag\n");
}

static void
root_read_write(void)
{
	static struct u_statvfs st;
	if (statvfs1("/", &st, MNT_NOWAIT) != 0) {
		printf("init: statvfs /: error %d\n", errno);
		return;
	}
	if (strcmp(st.fstypename, "ffs") != 0)
		return;
	struct ufs_args args;
	memset(&args, 0, sizeof(args));
	if (mount("ffs", "/", MNT_UPDATE | MNT_SOFTDEP, &args) != 0)
		printf("init: / read-write: error %d\n", errno);
}

static int
read_list(void)
{
	int fd = open("/etc/tests", O_RDONLY);
	if (fd < 0)
		return -1;
	size_t len = 0;
	for (;;) {
		ssize_t n = read(fd, list + len, sizeof(list) - 1 - len);
		if (n < 0) {
			(void)close(fd);
			return -1;
		}
		if (n == 0 || len + (size_t)n == sizeof(list) - 1) {
			len += (size_t)n;
			break;
		}
		len += (size_t)n;
	}
	list[len] = '\0';
	(void)close(fd);
	return 0;
}

/* Runs one program; its wait status, its skip reason in reason. */
static int
run(char **argv, char *reason, size_t reasonsize)
{
	char path[256];
	if (strchr(argv[0], '/') != NULL)
		snformat(path, sizeof(path), "%s", argv[0]);
	else
		snformat(path, sizeof(path), "/bin/%s", argv[0]);
	int fds[2];
	int have_pipe = pipe(fds) == 0;
	reason[0] = '\0';
	pid_t pid = fork();
	if (pid < 0) {
		printf("init: fork: error %d\n", errno);
		if (have_pipe) {
			(void)close(fds[0]);
			(void)close(fds[1]);
		}
		return 127 << 8;
	}
	if (pid == 0) {
		if (have_pipe) {
			(void)close(fds[0]);
			if (fds[1] != U_SKIP_FD) {
				(void)dup2(fds[1], U_SKIP_FD);
				(void)close(fds[1]);
			}
		}
		(void)execve(path, argv, child_env);
		printf("exec %s: error %d\n", path, errno);
		_exit(127);
	}
	if (have_pipe)
		(void)close(fds[1]);
	int status = 0;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
		;
	if (have_pipe) {
		/* A descendant of the program may still hold the pipe: take what is there. */
		(void)fcntl(fds[0], F_SETFL, O_NONBLOCK);
		ssize_t n = read(fds[0], reason, reasonsize - 1);
		reason[n > 0 ? n : 0] = '\0';
		for (char *p = reason; *p != '\0'; p++)
			if (*p == '\n')
				*p = ' ';
		(void)close(fds[0]);
	}
	return status;
}

int
main(int argc, char **argv, char **envp)
{
	(void)envp;
	console();
	banner(argc, argv);
	if (read_list() != 0) {
		printf("init: cannot read /etc/tests: error %d\n", errno);
		finish(0, 1);
	}
	root_read_write();
	int n = 0, passed = 0, failed = 0, skipped = 0;
	for (char *line = list; line != NULL && *line != '\0';) {
		char *next = strchr(line, '\n');
		if (next != NULL)
			*next++ = '\0';
		char *args[16];
		if (runlist_split(line, args, 16) > 0) {
			char reason[128], report[256];
			int status = run(args, reason, sizeof(reason));
			switch (runlist_report(report, sizeof(report), ++n, args[0], status,
			    U_SKIP_STATUS, reason)) {
			case RUN_PASSED: passed++; break;
			case RUN_FAILED: failed++; break;
			case RUN_SKIPPED: skipped++; break;
			}
			printf("%s", report);
		}
		line = next;
	}
	if (skipped > 0)
		printf("# %d skipped\n", skipped);
	finish(passed, failed);
}
