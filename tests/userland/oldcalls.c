/*
 * The old file, directory, memory, statistics, IPC and socket calls through their
 * compatibility stubs on real objects: each answer checked against the current call or
 * the old record's layout.
 */
#include "u.h"

long __sys_compat_43_creat(const char *, int);
long __sys_compat_43_lseek(int, long, int);
long __sys_compat_43_stat(const char *, void *);
long __sys_compat_43_lstat(const char *, void *);
long __sys_compat_43_fstat(int, void *);
long __sys_compat_12_stat(const char *, void *);
long __sys_compat_12_fstat(int, void *);
long __sys_compat_43_truncate(const char *, long);
long __sys_compat_43_getpagesize(void);
long __sys_compat_43_mmap(void *, unsigned long, int, int, int, long);
long __sys_compat_43_getdirentries(int, void *, unsigned, long *);
long __sys_compat_12_getdirentries(int, void *, unsigned, long *);
long __sys_compat_43_quota(void);
long __sys_compat_20_statfs(const char *, void *);
long __sys_compat_20_getfsstat(void *, long, int);
long __sys_compat_10_semsys(int, long, long, long, long);
long __sys_compat_10_msgsys(int, long, long, long, long, long);
long __sys_compat_10_shmsys(int, long, long, long);
long __sys_compat_43_sendmsg(int, void *, int);
long __sys_compat_43_recvmsg(int, void *, int);
long __sys_compat_43_send(int, const void *, unsigned long, int);
long __sys_compat_43_recv(int, void *, unsigned long, int);
long __sys_socketpair(int, int, int, int *);
long __sys_munmap(void *, unsigned long);
long __sys_compat_43_sigvec(int, const void *, void *);
long __sys_compat_43_sigstack(const void *, void *);
long __sys_compat_43_sigblock(int);
long __sys_compat_43_sigsetmask(int);
long __sys_compat_43_killpg(int, int);
long __sys_compat_43_getrlimit(int, void *);
long __sys_compat_43_setrlimit(int, const void *);
long __sys_compat_43_getdtablesize(void);
long __sys_compat_43_gethostname(char *, unsigned);
long __sys_compat_43_gethostid(void);
long __sys_compat_43_getkerninfo(int, void *, int *, int);
long __sys_compat_43_accept(int, void *, int *);
long __sys_compat_43_getpeername(int, void *, int *);
long __sys_compat_43_getsockname(int, void *, int *);
int socket(int, int, int);
int bind(int, const void *, unsigned int);
int listen(int, int);
int connect(int, const void *, unsigned int);

#define ENOSYS 78
#define EINVAL 22

static u8 rec[512];
static u8 rec2[512];

static u32
rd32(const u8 *p)
{
	return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}

static unsigned
rd16(const u8 *p)
{
	return (unsigned)p[0] | (unsigned)p[1] << 8;
}

static void
files(void)
{
	int fd = (int)__sys_compat_43_creat("/tmp/oldcalls.f", 0644);
	CHECK(fd >= 0);
	CHECK_EQ(write(fd, "abc", 3), 3);
	CHECK_EQ(__sys_compat_43_fstat(fd, rec), 0);
	CHECK_EQ((int)rd32(rec + 20), 3);
	/* A sparse 5 GB file: -2 in the 4.3 record, the true size in the 1.2 one. */
	CHECK_EQ(ftruncate(fd, 5LL << 30), 0);
	CHECK_EQ(__sys_compat_43_stat("/tmp/oldcalls.f", rec), 0);
	CHECK_EQ((int)rd32(rec + 20), -2);
	CHECK_EQ(__sys_compat_12_fstat(fd, rec), 0);
	CHECK_EQ(rd32(rec + 48), 0x40000000u);
	CHECK_EQ(rd32(rec + 52), 1u);
	/* Past 4 GB the old seek tells only the low word. */
	CHECK_EQ(lseek(fd, 0x100000005LL, 0), 0x100000005LL);
	CHECK_EQ(__sys_compat_43_lseek(fd, 0, 1), 5);
	CHECK_EQ(__sys_compat_43_lseek(fd, -1, 1), 4);
	CHECK_EQ(__sys_compat_43_truncate("/tmp/oldcalls.f", 1), 0);
	CHECK_EQ(__sys_compat_12_stat("/tmp/oldcalls.f", rec), 0);
	CHECK_EQ(rd32(rec + 48), 1u);
	CHECK_EQ(rd32(rec + 52), 0u);
	(void)close(fd);
	(void)unlink("/tmp/oldcalls.f");

	/* The old lstat of a link: its directory's status, the link's type and size. */
	struct stat dir;
	CHECK_EQ(stat("/etc", &dir), 0);
	CHECK_EQ(__sys_compat_43_lstat("/etc/fixture.link", rec), 0);
	CHECK_EQ(rd32(rec + 4), dir.st_ino);
	CHECK_EQ(rd16(rec + 8) & 0xf000, 0xa000);
	CHECK_EQ((int)rd32(rec + 20), 11);	/* "fixture.txt" */
	CHECK_EQ(__sys_compat_43_quota(), -1);
	CHECK_EQ(errno, ENOSYS);
	CHECK_EQ(__sys_compat_43_getpagesize(), 4096);
}

static void
directories(void)
{
	int fd = open("/etc", 0);
	CHECK(fd >= 0);
	long got = getdents(fd, (char *)rec, sizeof(rec));
	CHECK(got > 8);
	CHECK_EQ(lseek(fd, 0, 0), 0);
	long base = -1;
	CHECK_EQ(__sys_compat_43_getdirentries(fd, rec2, sizeof(rec2), &base), got);
	CHECK_EQ(base, 0);
	/* The first entry's name length moved into the type byte. */
	CHECK_EQ(rec2[6], rec[7]);
	CHECK_EQ(rec2[7], 0);
	CHECK(memcmp(rec2 + 8, rec + 8, rec[7]) == 0);
	CHECK_EQ(lseek(fd, 0, 0), 0);
	CHECK_EQ(__sys_compat_12_getdirentries(fd, rec2, sizeof(rec2), &base), got);
	CHECK(memcmp(rec, rec2, (unsigned long)got) == 0);
	(void)close(fd);
}

static void
memory_and_statistics(void)
{
	/* Old protection 6 is read and write; flags 0x12 shared anonymous memory. */
	long a = __sys_compat_43_mmap(0, 4096, 6, 0x12, -1, 0);
	CHECK(a != -1);
	if (a != -1) {
		char *m = (char *)a;
		m[0] = 'x';
		m[4095] = 'y';
		CHECK_EQ(m[0] + m[4095], 'x' + 'y');
		CHECK_EQ(__sys_munmap(m, 4096), 0);
	}
	CHECK_EQ(__sys_compat_20_statfs("/", rec), 0);
	CHECK(strcmp((char *)rec + 76, "/") == 0);
	CHECK((int)rd32(rec + 12) > 0);
	long n = __sys_compat_20_getfsstat(0, 0, 0);
	CHECK(n >= 1);
	CHECK_EQ(__sys_compat_20_getfsstat(rec, 300, 0), 1);
}

static void
ipc(void)
{
	long id = __sys_compat_10_semsys(1, 0, 2, 0x200 | 0600, 0);
	CHECK(id >= 0);
	CHECK_EQ(__sys_compat_10_semsys(0, id, 1, 8, 7), 0);	/* SETVAL by value */
	CHECK_EQ(__sys_compat_10_semsys(0, id, 1, 5, 0), 7);	/* GETVAL */
	CHECK_EQ(__sys_compat_10_semsys(0, id, 0, 2, (long)rec), 0);	/* IPC_STAT */
	CHECK_EQ(rd16(rec + 20), 2);
	CHECK_EQ(rd32(rec + 16), 0u);
	CHECK_EQ(__sys_compat_10_semsys(4, 0, 0, 0, 0), -1);
	CHECK_EQ(errno, EINVAL);
	CHECK_EQ(__sys_compat_10_semsys(0, id, 0, 0, 0), 0);	/* IPC_RMID */

	long q = __sys_compat_10_msgsys(1, 0, 0x200 | 0600, 0, 0, 0);
	CHECK(q >= 0);
	u8 *m = rec2;
	m[0] = 3; m[1] = m[2] = m[3] = 0;
	memcpy(m + 4, "old", 3);
	CHECK_EQ(__sys_compat_10_msgsys(2, q, (long)m, 3, 0, 0), 0);
	CHECK_EQ(__sys_compat_10_msgsys(0, q, 2, (long)rec, 0, 0), 0);
	CHECK_EQ(rd32(rec + 28), 1u);	/* one message */
	CHECK_EQ(rd32(rec + 24), 3u);	/* three bytes */
	CHECK_EQ(__sys_compat_10_msgsys(3, q, (long)m, 16, 0, 0), 3);
	CHECK_EQ(__sys_compat_10_msgsys(0, q, 0, 0, 0, 0), 0);

	long s = __sys_compat_10_shmsys(3, 0, 4096, 0x200 | 0600);
	CHECK(s >= 0);
	long at = __sys_compat_10_shmsys(0, s, 0, 0);
	CHECK(at != -1);
	CHECK_EQ(__sys_compat_10_shmsys(1, s, 2, (long)rec), 0);
	CHECK_EQ(rd16(rec + 28), 1);	/* attached once */
	CHECK_EQ(rd32(rec + 16), 4096u);
	CHECK_EQ(__sys_compat_10_shmsys(2, at, 0, 0), 0);
	CHECK_EQ(__sys_compat_10_shmsys(1, s, 0, 0), 0);
}

struct omsghdr {
	void *name;
	int namelen;
	void *iov;
	int iovlen;
	void *rights;
	int rightslen;
};

static void
sockets(void)
{
	int sv[2];
	CHECK_EQ(__sys_socketpair(1, 1, 0, sv), 0);
	int pass[2] = {sv[0], sv[1]};
	u32 iov[2] = {(u32)(unsigned long)"hi", 2};
	struct omsghdr mh = {0, 0, iov, 1, pass, 8};
	CHECK_EQ(__sys_compat_43_sendmsg(sv[0], &mh, 0), 2);
	char buf[8];
	int got[4] = {-1, -1, -1, -1};
	u32 riov[2] = {(u32)(unsigned long)buf, sizeof(buf)};
	struct omsghdr rh = {0, 0, riov, 1, got, 16};
	CHECK_EQ(__sys_compat_43_recvmsg(sv[1], &rh, 0), 2);
	CHECK_EQ(rh.rightslen, 8);
	CHECK(got[0] >= 0 && got[1] >= 0 && got[2] == -1);
	CHECK(memcmp(buf, "hi", 2) == 0);
	/* The passed descriptors are the pair: a byte sent on one arrives on the other. */
	CHECK_EQ(__sys_compat_43_send(got[0], "z", 1, 0), 1);
	CHECK_EQ(__sys_compat_43_recv(sv[1], buf, sizeof(buf), 0), 1);
	CHECK_EQ(buf[0], 'z');
	(void)close(got[0]);
	(void)close(got[1]);
	(void)close(sv[0]);
	(void)close(sv[1]);
}

/* The old wait: the child's pid, and its status in the second result word. */
long oc_owait(int *status);
__asm__(".set push\n.set reorder\n.text\n.globl oc_owait\noc_owait:\n"
    "\tli $2, 84\n\tsyscall\n\tbnez $7, 1f\n\tsw $3, 0($4)\n\tjr $31\n"
    "1:\tsw $2, errno\n\tli $2, -1\n\tjr $31\n.set pop\n");

struct osigvec {
	void (*handler)(int);
	int mask, flags;
};
struct osigstack {
	void *sp;
	int onstack;
};
static char altstack[40960] __attribute__((aligned(16)));
static volatile int handled, handler_onstack;
static volatile unsigned long handler_sp;

static void
on_usr1(int sig)
{
	(void)sig;
	struct osigstack now = {0, -1};
	int here;
	handled++;
	handler_sp = (unsigned long)&here;
	if (__sys_compat_43_sigstack(NULL, &now) == 0)
		handler_onstack = now.onstack;
}

/* sigvec's inverted interrupt flag, sigstack's indicator read on the stack it names. */
static void
signal_stack(void)
{
	struct osigstack ss = {altstack, 0};
	CHECK_EQ(__sys_compat_43_sigstack(&ss, NULL), 0);
	struct osigvec sv = {on_usr1, 0, 0x1};		/* on the signal stack; restart */
	CHECK_EQ(__sys_compat_43_sigvec(SIGUSR1, &sv, NULL), 0);
	struct sigaction sa;
	CHECK_EQ(sigaction(SIGUSR1, NULL, &sa), 0);
	CHECK_EQ(sa.sa_flags & (SA_RESTART | 0x1), SA_RESTART | 0x1);
	CHECK_EQ(kill(getpid(), SIGUSR1), 0);
	CHECK_EQ(handled, 1);
	CHECK_EQ(handler_onstack, 1);
	CHECK(handler_sp >= (unsigned long)altstack &&
	    handler_sp < (unsigned long)altstack + sizeof(altstack));
	/* Outside the handler the stack is not in use. */
	struct osigstack out = {0, -1};
	CHECK_EQ(__sys_compat_43_sigstack(NULL, &out), 0);
	CHECK_EQ(out.onstack, 0);
	CHECK(out.sp == altstack);
	/* 0x2 asks to interrupt calls: no restart in the current action. */
	sv.flags = 0x2;
	struct osigvec old = {0, 0, -1};
	CHECK_EQ(__sys_compat_43_sigvec(SIGUSR1, &sv, &old), 0);
	CHECK_EQ(old.flags, 0x1);
	CHECK(old.handler == on_usr1);
	CHECK_EQ(sigaction(SIGUSR1, NULL, &sa), 0);
	CHECK_EQ(sa.sa_flags & SA_RESTART, 0);
	sv.handler = SIG_IGN;
	CHECK_EQ(__sys_compat_43_sigvec(SIGUSR1, &sv, NULL), 0);
}

static void
old_wait(void)
{
	pid_t pid = fork();
	CHECK(pid >= 0);
	if (pid == 0)
		_exit(7);
	int status = -1;
	CHECK_EQ(oc_owait(&status), pid);
	CHECK(WIFEXITED(status));
	CHECK_EQ(WEXITSTATUS(status), 7);
	CHECK_EQ(oc_owait(&status), -1);
	CHECK_EQ(errno, ECHILD);
}

/* The old mask calls and killpg's bound on the signal number. */
static void
signals(void)
{
	const int usr1 = 1 << (SIGUSR1 - 1);
	CHECK_EQ(__sys_compat_43_sigsetmask(0), 0);
	CHECK_EQ(__sys_compat_43_sigblock(usr1), 0);
	CHECK_EQ(__sys_compat_43_sigblock(0), usr1);
	sigset_t cur;
	CHECK_EQ(sigprocmask(SIG_BLOCK, NULL, &cur), 0);
	CHECK(sigismember(&cur, SIGUSR1));
	CHECK_EQ(__sys_compat_43_sigsetmask(0), usr1);
	CHECK_EQ(__sys_compat_43_killpg(getpid(), 64), -1);
	CHECK_EQ(errno, EINVAL);
}

/* Limits, table size, host name and id against the current calls; the kernel record. */
static void
information(void)
{
	int lim[2] = {-1, -1};
	CHECK_EQ(__sys_compat_43_getrlimit(8, lim), 0);		/* open files */
	CHECK(lim[0] >= 20 && lim[1] >= lim[0]);
	int lower[2] = {20, lim[1]};
	CHECK_EQ(__sys_compat_43_setrlimit(8, lower), 0);
	CHECK_EQ(__sys_compat_43_getdtablesize(), 20);
	CHECK_EQ(__sys_compat_43_setrlimit(8, lim), 0);
	CHECK_EQ(__sys_compat_43_getrlimit(10, lim), -1);		/* past the last resource */
	CHECK_EQ(errno, EINVAL);

	char name[256], want[256];
	size_t len = sizeof(want);
	int mib[2] = {CTL_KERN, 10};
	CHECK_EQ(sysctl(mib, 2, want, &len, NULL, 0), 0);
	CHECK_EQ(__sys_compat_43_gethostname(name, sizeof(name)), 0);
	CHECK(strcmp(name, want) == 0);
	int id = 0;
	len = sizeof(id);
	mib[1] = 11;
	CHECK_EQ(sysctl(mib, 2, &id, &len, NULL, 0), 0);
	CHECK_EQ(__sys_compat_43_gethostid(), id);

	/* 0x6500: an 88-byte header whose offsets name the strings. */
	int size = sizeof(rec);
	CHECK(__sys_compat_43_getkerninfo(0x6500, rec, &size, 0) > 88);
	CHECK_EQ((int)rd32(rec), 88);
	CHECK_EQ((int)rd32(rec + 7 * 4), 4096);
	len = sizeof(want);
	mib[1] = KERN_VERSION;
	CHECK_EQ(sysctl(mib, 2, want, &len, NULL, 0), 0);
	u32 at = rd32(rec + 12 * 4);
	CHECK(at < sizeof(rec) && strcmp((const char *)rec + at, want) == 0);
	int full = size;
	/* One byte short: nothing written, the size told, ENOMEM. */
	memset(rec2, 0xa5, sizeof(rec2));
	size = full - 1;
	CHECK_EQ(__sys_compat_43_getkerninfo(0x6500, rec2, &size, 0), -1);
	CHECK_EQ(errno, ENOMEM);
	CHECK_EQ(size, full);
	CHECK_EQ(rec2[0], 0xa5);
}

/* accept and the name calls on a connected local pair, names in the old layout. */
static void
connected(void)
{
	static const char path[] = "/tmp/oldcalls.sock";
	u8 sun[106];
	memset(sun, 0, sizeof(sun));
	sun[0] = sizeof(sun);
	sun[1] = 1;
	memcpy(sun + 2, path, sizeof(path));
	(void)unlink(path);
	int ls = socket(1, 1, 0), cs = socket(1, 1, 0);
	CHECK(ls >= 0 && cs >= 0);
	CHECK_EQ(bind(ls, sun, sizeof(sun)), 0);
	CHECK_EQ(listen(ls, 1), 0);
	CHECK_EQ(connect(cs, sun, sizeof(sun)), 0);
	int alen = sizeof(rec);
	int as = (int)__sys_compat_43_accept(ls, rec, &alen);
	CHECK(as >= 0);
	int nlen = sizeof(rec2);
	CHECK_EQ(__sys_compat_43_getpeername(cs, rec2, &nlen), 0);
	/* The family in the first 16 bits, no length byte: the path follows. */
	CHECK_EQ((int)rd16(rec2), 1);
	CHECK(nlen >= 2 && strcmp((const char *)rec2 + 2, path) == 0);
	nlen = sizeof(rec2);
	CHECK_EQ(__sys_compat_43_getsockname(ls, rec2, &nlen), 0);
	CHECK_EQ((int)rd16(rec2), 1);
	CHECK(strcmp((const char *)rec2 + 2, path) == 0);
	CHECK_EQ(__sys_compat_43_send(cs, "q", 1, 0), 1);
	char c = 0;
	CHECK_EQ(__sys_compat_43_recv(as, &c, 1, 0), 1);
	CHECK_EQ(c, 'q');
	(void)close(as);
	(void)close(cs);
	(void)close(ls);
	(void)unlink(path);
}

int
main(void)
{
	files();
	directories();
	memory_and_statistics();
	ipc();
	sockets();
	signals();
	signal_stack();
	old_wait();
	information();
	connected();
	u_done();
}
