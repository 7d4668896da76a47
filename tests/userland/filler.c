/*
 * One of the paging image's harness processes: maps argv[1] pages of private anonymous
 * memory and fills every word with a function of (pid, page, word, generation), twice,
 * each pass checking the generation before it first; then suspends itself until the
 * kernel side has taken the swap device away and resumes it, and checks the last
 * generation once more. Exits 0, or, at the first wrong word, prints where and exits
 * with that word's code: 1 + (page * 1024 + word) % 255.
 */
#include "u.h"

void *mmap(void *, size_t, int, int, int, int, long long);
int _lwp_self(void);
int _lwp_suspend(int);
int _lwp_create(void *, unsigned long, int *);
int getcontext(void *);

#define PROT_READ 1
#define PROT_WRITE 2
#define MAP_PRIVATE 0x2
#define MAP_ANON 0x1000
#define MAP_FAILED ((void *)-1)
#define WORDS 1024

static u32
pattern(u32 pid, u32 page, u32 w, u32 gen)
{
	u32 x = pid * 0x27d4eb2fu ^ page * 0x9e3779b1u ^ w * 0x85ebca6bu ^ gen * 0xc2b2ae35u;
	return x ^ (x >> 13);
}

/*
 * The user context as getcontext fills it: 40 bytes of flags, link, mask and stack, then
 * the machine words (register n at word n, the pc at word 35).
 */
#define UC_WORDS (392 / 4)
#define MC 10
#define MC_SP 29
#define MC_PC 35

static u32 uc[UC_WORDS];
static u32 idle_stack[1024];
static int idle_fds[2];

/* The second LWP: it waits on a pipe nobody writes, so the first may suspend itself. */
static void
idle(void)
{
	char c;
	for (;;)
		(void)read(idle_fds[0], &c, 1);
}

static u32 *mem;
static u32 npages, pid;

/* The code of the first word not of generation gen, or 0. */
static int
check(u32 gen)
{
	for (u32 p = 0; p < npages; p++)
		for (u32 w = 0; w < WORDS; w++)
			if (mem[p * WORDS + w] != pattern(pid, p, w, gen)) {
				printf("filler %d: gen %u page %u word %u: %x, want %x\n", (int)pid,
				    gen, p, w, mem[p * WORDS + w], pattern(pid, p, w, gen));
				return 1 + (int)((p * WORDS + w) % 255);
			}
	return 0;
}

int
main(int argc, char **argv)
{
	if (argc != 2)
		return 100;
	for (const char *s = argv[1]; *s >= '0' && *s <= '9'; s++)
		npages = npages * 10 + (u32)(*s - '0');
	pid = (u32)getpid();
	mem = mmap(0, npages * WORDS * 4, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANON, -1, 0,
	    0);
	if (mem == MAP_FAILED) {
		printf("filler %d: mmap of %u pages: error %d\n", (int)pid, npages, errno);
		return 101;
	}
	for (u32 gen = 1; gen <= 2; gen++)
		for (u32 p = 0; p < npages; p++) {
			/* Page by page, so the other fillers' pages interleave with ours. */
			for (u32 w = 0; w < WORDS && gen > 1; w++)
				if (mem[p * WORDS + w] != pattern(pid, p, w, gen - 1)) {
					printf("filler %d: gen %u page %u word %u: %x\n", (int)pid,
					    gen - 1, p, w, mem[p * WORDS + w]);
					return 1 + (int)((p * WORDS + w) % 255);
				}
			for (u32 w = 0; w < WORDS; w++)
				mem[p * WORDS + w] = pattern(pid, p, w, gen);
		}
	/* A process's last running LWP may not suspend itself: a second one waits. */
	int lid;
	if (pipe(idle_fds) != 0 || getcontext(uc) != 0)
		return 103;
	uc[MC + MC_SP] = (u32)&idle_stack[1024 - 16];
	uc[MC + MC_PC] = (u32)idle;
	uc[MC + 25] = (u32)idle;	/* t9 */
	if (_lwp_create(uc, 0, &lid) != 0) {
		printf("filler %d: _lwp_create: error %d\n", (int)pid, errno);
		return 104;
	}
	if (_lwp_suspend(_lwp_self()) != 0) {
		printf("filler %d: _lwp_suspend: error %d\n", (int)pid, errno);
		return 102;
	}
	return check(2);
}
