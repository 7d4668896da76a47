/*
 * The memory calls from a program: anonymous mmap placement, its refusals and alignment,
 * munmap, mprotect (a store to a read-only page is signalled, and lands once the handler
 * gives write back), mincore's bytes and refusals, mlock and munlock, and the break.
 * A touch that must fault is done by a child, whose end by its signal the parent sees:
 * SIGSEGV where nothing is mapped, SIGBUS where the protection forbids the access.
 * The program's own file, opened read-only, is mapped shared and private: both show what
 * read gives, a private page once written keeps its copy, and writing a shared mapping
 * of it is refused.
 */
#include "u.h"

void *mmap(void *, size_t, int, int, int, int, long long);
int munmap(void *, size_t);
int mprotect(void *, size_t, int);
int mincore(void *, size_t, char *);
int mlock(const void *, size_t);
int munlock(const void *, size_t);
int mlockall(int);
int obreak(char *);

#define PROT_NONE 0
#define PROT_READ 1
#define PROT_WRITE 2
#define MAP_SHARED 0x1
#define MAP_PRIVATE 0x2
#define MAP_FIXED 0x10
#define MAP_ANON 0x1000
#define MAP_ALIGNED(n) ((n) << 24)
#define MAP_FAILED ((void *)-1)
#define PG 4096u
#define EFBIG 27
#define EOVERFLOW 84
#define ENODEV 19
/* Below the stack's 32 MB, where mappings without an address go, growing downward. */
#define MAPTOP 0x7dfff000u

static void *
anon(void *addr, size_t len, int prot, int flags)
{
	return mmap(addr, len, prot, flags | MAP_ANON, -1, 0, 0);
}

/* The wait status of a child that stores 1 at p. */
static int
child_store(volatile int *p)
{
	pid_t pid = fork();
	if (pid == 0) {
		*p = 1;
		_exit(0);
	}
	int status = 0;
	CHECK_EQ(waitpid(pid, &status, 0), pid);
	return status;
}

static int
killed_by_store(void *p, int sig)
{
	int st = child_store(p);
	return WIFSIGNALED(st) && WTERMSIG(st) == sig;
}

static void
placement(void)
{
	char *a = anon(0, 2 * PG, PROT_READ | PROT_WRITE, MAP_PRIVATE);
	CHECK_EQ((u32)a, MAPTOP - 2 * PG);
	char *b = anon(0, 100, PROT_READ | PROT_WRITE, MAP_PRIVATE);
	CHECK_EQ((u32)b, MAPTOP - 3 * PG);
	if (a == MAP_FAILED || b == MAP_FAILED)
		return;
	CHECK_EQ(a[0] + a[2 * PG - 1] + b[PG - 1], 0);
	a[PG] = 'x';
	b[0] = 'y';
	CHECK_EQ(a[PG], 'x');
	/* Length 0 maps nothing, yet answers an address. */
	char *z = anon(0, 0, PROT_READ, MAP_PRIVATE);
	CHECK(z != MAP_FAILED);
	CHECK_EQ(munmap(a, 2 * PG), 0);
	CHECK_EQ(munmap(b, PG), 0);
	CHECK(killed_by_store(a, SIGSEGV));
}

static void
refusals(void)
{
	static const struct {
		u32 addr, len;
		int flags, fd, error;
	} rows[] = {
		{0, PG, MAP_SHARED | MAP_PRIVATE | MAP_ANON, -1, EINVAL},
		{0, PG, MAP_PRIVATE | MAP_ANON, 0, EINVAL},
		{0, PG, MAP_PRIVATE, 99, EBADF},
		{0x7ffff000u, 2 * PG, MAP_PRIVATE | MAP_ANON | MAP_FIXED, -1, EFBIG},
		{0xfffff000u, 2 * PG, MAP_PRIVATE | MAP_ANON | MAP_FIXED, -1, EOVERFLOW},
		{0x10000800u, PG, MAP_PRIVATE | MAP_ANON | MAP_FIXED, -1, EINVAL},
		{0, PG, MAP_PRIVATE | MAP_ANON | MAP_ALIGNED(40), -1, EINVAL},
		{0, PG, MAP_PRIVATE | MAP_ANON | MAP_ALIGNED(11), -1, EINVAL},
	};
	for (unsigned i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		errno = 0;
		void *r = mmap((void *)rows[i].addr, rows[i].len, PROT_READ, rows[i].flags,
		    rows[i].fd, 0, 0);
		if (r != MAP_FAILED || errno != rows[i].error)
			dprintf(1, "  mmap row %u: %p, errno %d\n", i, r, errno);
		CHECK(r == MAP_FAILED && errno == rows[i].error);
	}
	char *al = anon(0, PG, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ALIGNED(16));
	CHECK(al != MAP_FAILED);
	CHECK_EQ((u32)al & 0xffff, 0);
	if (al != MAP_FAILED)
		CHECK_EQ(munmap(al, PG), 0);
	/* A fixed mapping replaces what was there: the old page's contents are gone. */
	int *f = anon((void *)0x10000000, PG, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED);
	CHECK_EQ((u32)f, 0x10000000);
	if (f != MAP_FAILED) {
		f[0] = 5;
		CHECK_EQ((u32)anon(f, PG, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED),
		    0x10000000);
		CHECK_EQ(f[0], 0);
		f[0] = 6;
		/* A refused fixed request leaves the old mapping as it was. */
		errno = 0;
		CHECK(anon(f, PG, PROT_READ, MAP_PRIVATE | MAP_FIXED | MAP_ALIGNED(40)) ==
		    MAP_FAILED);
		CHECK_EQ(errno, EINVAL);
		CHECK_EQ(f[0], 6);
		CHECK_EQ(munmap(f, PG), 0);
	}
	/* munmap: nothing there is fine, a wrapping range is not. */
	CHECK_EQ(munmap((void *)0x20000000, 4 * PG), 0);
	CHECK_EQ(munmap((void *)0xfffff000u, 2 * PG), -1);
	CHECK_EQ(errno, EINVAL);
}

static volatile int bus_count;
static volatile int *volatile bus_page;

static void
on_bus(int sig)
{
	(void)sig;
	if (++bus_count > 3)
		_exit(90);
	(void)mprotect((void *)bus_page, PG, PROT_READ | PROT_WRITE);
}

static void
protection(void)
{
	int *p = anon(0, PG, PROT_READ | PROT_WRITE, MAP_PRIVATE);
	CHECK(p != MAP_FAILED);
	if (p == MAP_FAILED)
		return;
	p[0] = 41;
	CHECK_EQ(mprotect(p, PG, PROT_READ), 0);
	CHECK_EQ(p[0], 41);
	CHECK(killed_by_store(p, SIGBUS));
	CHECK_EQ(p[0], 41);
	struct sigaction sa;
	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = on_bus;
	sigemptyset(&sa.sa_mask);
	CHECK_EQ(sigaction(SIGBUS, &sa, NULL), 0);
	bus_page = p;
	bus_count = 0;
	*(volatile int *)p = 42;
	CHECK_EQ(bus_count, 1);
	CHECK_EQ(p[0], 42);
	/* No access at all: even a load is signalled. */
	CHECK_EQ(mprotect(p, PG, PROT_NONE), 0);
	bus_count = 0;
	CHECK_EQ(*(volatile int *)p, 42);
	CHECK_EQ(bus_count, 1);
	sa.sa_handler = SIG_DFL;
	CHECK_EQ(sigaction(SIGBUS, &sa, NULL), 0);
	CHECK_EQ(munmap(p, PG), 0);
}

static void
residency(void)
{
	char vec[4];
	char *a = anon(0, 3 * PG, PROT_READ | PROT_WRITE, MAP_PRIVATE);
	CHECK(a != MAP_FAILED);
	if (a == MAP_FAILED)
		return;
	a[PG] = 1;
	memset(vec, 9, sizeof(vec));
	CHECK_EQ(mincore(a, 3 * PG, vec), 0);
	CHECK(vec[0] == 0 && vec[1] == 1 && vec[2] == 0 && vec[3] == 9);
	/* The program's own text, an object page in use. */
	char *text = (char *)((u32)residency & ~(PG - 1));
	CHECK_EQ(mincore(text, 1, vec), 0);
	CHECK_EQ(vec[0], 1);
	errno = 0;
	CHECK_EQ(mincore(a, 0, vec), -1);
	CHECK_EQ(errno, EINVAL);
	CHECK_EQ(mincore(a + 8, PG, vec), -1);
	CHECK_EQ(errno, EINVAL);
	/* A hole in the middle. */
	CHECK_EQ(munmap(a + PG, PG), 0);
	CHECK_EQ(mincore(a, 3 * PG, vec), -1);
	CHECK_EQ(errno, ENOMEM);
	CHECK_EQ(mincore(a + PG, PG, vec), -1);
	CHECK_EQ(errno, ENOMEM);
	CHECK_EQ(munmap(a, 3 * PG), 0);
}

static void
locking(void)
{
	char vec[2];
	char *a = anon(0, 2 * PG, PROT_READ | PROT_WRITE, MAP_PRIVATE);
	CHECK(a != MAP_FAILED);
	if (a == MAP_FAILED)
		return;
	CHECK_EQ(mincore(a, 2 * PG, vec), 0);
	CHECK(vec[0] == 0 && vec[1] == 0);
	/* Wiring brings the pages in. */
	CHECK_EQ(u_need(mlock(a, 2 * PG), "mlock"), 0);
	CHECK_EQ(mincore(a, 2 * PG, vec), 0);
	CHECK(vec[0] == 1 && vec[1] == 1);
	CHECK_EQ(munlock(a, 2 * PG), 0);
	/* 1 GB is past any board's wired-page limit. */
	CHECK_EQ(mlock(a, 0x40000000), -1);
	CHECK_EQ(errno, EAGAIN);
	CHECK_EQ(munlock((void *)0x30000000, PG), -1);
	CHECK_EQ(errno, ENOMEM);
	CHECK_EQ(mlock((void *)0xfffff000u, 2 * PG), -1);
	CHECK_EQ(errno, EINVAL);
	CHECK_EQ(mlockall(0), -1);
	CHECK_EQ(errno, EINVAL);
	CHECK_EQ(mlockall(4), -1);
	CHECK_EQ(errno, EINVAL);
	CHECK_EQ(munmap(a, 2 * PG), 0);
}

/* The data segment sits a little above 0x400000; these are far enough above it. */
#define BRK_HIGH 0x00500000u
#define BRK_LOW 0x00480000u
#define BRK_BLOCK 0x00600000u

static void
brk_rows(void)
{
	char vec[1];
	CHECK_EQ(obreak((char *)BRK_HIGH), 0);
	char *top = (char *)(BRK_HIGH - PG);
	CHECK_EQ(top[0], 0);
	top[0] = 3;
	CHECK_EQ(mincore(top, PG, vec), 0);
	CHECK_EQ(vec[0], 1);
	/* Shrinking frees what lies above the new break. */
	CHECK_EQ(obreak((char *)BRK_LOW), 0);
	CHECK_EQ(mincore(top, PG, vec), -1);
	CHECK_EQ(errno, ENOMEM);
	CHECK(killed_by_store(top, SIGSEGV));
	CHECK_EQ(mincore((char *)BRK_LOW - PG, PG, vec), 0);
	/* The same break again changes nothing. */
	CHECK_EQ(obreak((char *)BRK_LOW - 100), 0);
	/* Past the data limit: refused before anything is tried. */
	CHECK_EQ(obreak((char *)0x0c000000), -1);
	CHECK_EQ(errno, ENOMEM);
	/* Below the data segment's start. */
	CHECK_EQ(obreak((char *)0x1000), -1);
	CHECK_EQ(errno, EINVAL);
	/* Growth into a mapping fails, and the break stays where it was. */
	char *blk = anon((void *)BRK_BLOCK, PG, PROT_READ, MAP_PRIVATE | MAP_FIXED);
	CHECK_EQ((u32)blk, BRK_BLOCK);
	CHECK_EQ(obreak((char *)(BRK_BLOCK + PG)), -1);
	CHECK(errno != 0);
	CHECK_EQ(mincore((char *)BRK_LOW, PG, vec), -1);
	CHECK_EQ(errno, ENOMEM);
	CHECK_EQ(obreak((char *)BRK_HIGH), 0);
	CHECK_EQ(mincore(top, PG, vec), 0);
	CHECK_EQ(top[0], 0);
	CHECK_EQ(munmap(blk, PG), 0);
}

#define SELF "/bin/mems"

static void
file_maps(void)
{
	static char want[2 * PG], got[PG];
	int fd = open(SELF, O_RDONLY);
	CHECK(fd >= 0);
	if (fd < 0)
		return;
	CHECK_EQ(read(fd, want, sizeof(want)), (int)sizeof(want));
	CHECK(memcmp(want, "\177ELF", 4) == 0);
	char *sh = mmap(0, 2 * PG, PROT_READ, MAP_SHARED, fd, 0, 0);
	char *pr = mmap(0, 2 * PG, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0, 0);
	CHECK(sh != MAP_FAILED && pr != MAP_FAILED);
	if (sh == MAP_FAILED || pr == MAP_FAILED)
		return;
	CHECK(memcmp(sh, want, sizeof(want)) == 0);
	CHECK(memcmp(pr, want, sizeof(want)) == 0);
	char vec[2];
	CHECK_EQ(mincore(sh, 2 * PG, vec), 0);
	CHECK(vec[0] == 1 && vec[1] == 1);
	/* A position inside a page: the address keeps the same offset. */
	char *mid = mmap(0, 100, PROT_READ, MAP_SHARED, fd, 0, PG + 20);
	CHECK(mid != MAP_FAILED && ((u32)mid & (PG - 1)) == 20);
	if (mid != MAP_FAILED) {
		CHECK(memcmp(mid, want + PG + 20, 100) == 0);
		CHECK_EQ(munmap(mid, 100), 0);
	}
	/* The private copy is the writer's alone. */
	pr[0] = 'X';
	pr[PG + 1] = 'Y';
	CHECK_EQ(pr[0], 'X');
	CHECK_EQ(sh[0], 0x7f);
	CHECK_EQ(sh[PG + 1], want[PG + 1]);
	int fd2 = open(SELF, O_RDONLY);
	CHECK(fd2 >= 0);
	CHECK_EQ(read(fd2, got, 8), 8);
	CHECK(memcmp(got, want, 8) == 0);
	(void)close(fd2);
	/* Read-only descriptor: a shared writable mapping is refused, a private one is not. */
	errno = 0;
	CHECK(mmap(0, PG, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0, 0) == MAP_FAILED);
	CHECK_EQ(errno, EACCES);
	/* No read access on the mapping: a load is signalled. */
	char *none = mmap(0, PG, PROT_NONE, MAP_SHARED, fd, 0, 0);
	CHECK(none != MAP_FAILED);
	if (none != MAP_FAILED) {
		pid_t pid = fork();
		if (pid == 0)
			_exit(*(volatile char *)none);
		int st = 0;
		CHECK_EQ(waitpid(pid, &st, 0), pid);
		CHECK(WIFSIGNALED(st) && WTERMSIG(st) == SIGBUS);
		CHECK_EQ(munmap(none, PG), 0);
	}
	CHECK_EQ(munmap(sh, 2 * PG), 0);
	CHECK_EQ(munmap(pr, 2 * PG), 0);
	/* A pipe is no file to map. */
	int p[2];
	CHECK_EQ(pipe(p), 0);
	errno = 0;
	CHECK(mmap(0, PG, PROT_READ, MAP_SHARED, p[0], 0, 0) == MAP_FAILED);
	CHECK_EQ(errno, ENODEV);
	(void)close(p[0]);
	(void)close(p[1]);
	/* Closing the descriptor leaves a mapping working. */
	char *kept = mmap(0, PG, PROT_READ, MAP_PRIVATE, fd, 0, 0);
	CHECK_EQ(close(fd), 0);
	CHECK(kept != MAP_FAILED);
	if (kept != MAP_FAILED) {
		CHECK(memcmp(kept, want, PG) == 0);
		CHECK_EQ(munmap(kept, PG), 0);
	}
}

int
main(void)
{
	placement();
	refusals();
	protection();
	residency();
	locking();
	brk_rows();
	file_maps();
	u_done();
}
