/*
 * Activations: a tiny thread library on one virtual processor. It registers an upcall
 * handler (in assembler, below), gives the kernel two stacks and enables; the new-process
 * upcall starts the program's one thread on a stack of its own. That thread forks a child
 * and waits for it: the wait blocks, so a spare LWP runs the handler with a blocked
 * upcall, lets the child go and yields; when the child has exited the handler hears of the
 * waiting LWP by an unblocked upcall and resumes the thread from the context the kernel
 * wrote, so wait4 returns there with the child's status. The thread then checks what
 * every upcall carried.
 */
#include "u.h"

struct ustack {		/* the kernel's stack record: base, size, flags */
	u32 ss_sp;
	u32 ss_size;
	int ss_flags;
};
struct sa_desc {	/* an LWP in an upcall: its context, id and virtual processor */
	u32 ctx;
	int id;
	int cpu;
};

int sa_register(void (*)(void), void (**)(void), int, int);
int sa_stacks(int, struct ustack *);
int sa_enable(void);
int sa_setconcurrency(int);
int sa_yield(void);
int sa_preempt(int);
int setcontext(const void *);

#define UP_NEWPROC	0
#define UP_BLOCKED	2
#define UP_UNBLOCKED	3

/* The user context: 40 bytes of header, then the machine words (register n at n). */
#define UC_SIZE		392
#define UC_FLAGS	0
#define UC_STACK_SP	24
#define UC_STACK_SIZE	28
#define UC_MC		40
#define R_V0		2
#define R_A3		7
#define R_SP		29
#define MC_PC		35
#define UC_STACK_GIVEN	2

#define STACK_SIZE	16384
#define NSTACKS		2
#define CHILD_STATUS	7

/* The upcall stacks (the generation word at each base) and the thread's stack. */
static u8 upstacks[NSTACKS][STACK_SIZE] __attribute__((aligned(8)));
static u8 thread_stack[STACK_SIZE] __attribute__((aligned(8)));

/* What each upcall was given, as it arrived. */
#define MAXLOG 8
#define MAXDESC 4
struct upcall_seen {
	int type, nevents, ninterrupted;
	u32 sp, descs;		/* stack pointer at entry, the descriptor array */
	int stack;		/* the given stack it ran on, or -1 */
	struct sa_desc d[MAXDESC];
	u32 ctx0[UC_SIZE / 4];	/* descriptor 0's context, word by word */
	u32 v0, a3;		/* of descriptor 1's context */
};
static struct upcall_seen seen[MAXLOG];
static volatile int nseen;

static volatile int waiting;	/* the thread is about to wait for the child */
static volatile int released;	/* the child has been let go */
static int go[2];		/* the child reads its release here */
static pid_t child;
static int child_status = -1;
static u32 enable_sp;		/* the thread's sp when it enabled */

void acts_upcall(void);
void acts_run_on(void (*)(void), void *) __attribute__((noreturn));

/*
 * The handler: a0 type, a1 the descriptor pointers, a2 nevents, a3 ninterrupted; sp at the
 * kernel's 24-byte block (argument area, the argument, the handler). The C part is given
 * the argument and the entry sp, and never returns.
 */
__asm__(
    "	.text\n"
    "	.globl acts_upcall\n"
    "	.type acts_upcall, @function\n"
    "acts_upcall:\n"
    "	lw $8, 16($29)\n"
    "	move $9, $29\n"
    "	addiu $29, $29, -32\n"
    "	sw $8, 16($29)\n"
    "	sw $9, 20($29)\n"
    "	jal acts_upcalled\n"
    "	break\n"
    "	.size acts_upcall, .-acts_upcall\n"
    "	.globl acts_run_on\n"
    "	.type acts_run_on, @function\n"
    "acts_run_on:\n"
    "	move $29, $5\n"
    "	addiu $29, $29, -32\n"
    "	move $25, $4\n"
    "	jalr $25\n"
    "	break\n"
    "	.size acts_run_on, .-acts_run_on\n");

static int
stack_of(u32 addr)
{
	for (int i = 0; i < NSTACKS; i++)
		if (addr >= (u32)upstacks[i] && addr < (u32)upstacks[i] + STACK_SIZE)
			return i;
	return -1;
}

/* The library is done with a stack: its generation word catches up with the kernel's. */
static void
stack_done(int i)
{
	if (i >= 0)
		(*(volatile u32 *)upstacks[i])++;
}

static u32
ctx_word(u32 ctx, int off)
{
	return *(const u32 *)(ctx + (u32)off);
}

static void thread_main(void);

void acts_upcalled(int, struct sa_desc **, int, int, void *, u32) __attribute__((noreturn));

void
acts_upcalled(int type, struct sa_desc **descs, int nevents, int ninterrupted, void *arg,
    u32 sp)
{
	(void)arg;
	int n = nseen;
	struct upcall_seen *s = &seen[n < MAXLOG ? n : MAXLOG - 1];
	if (n < MAXLOG)
		nseen = n + 1;
	s->type = type;
	s->nevents = nevents;
	s->ninterrupted = ninterrupted;
	s->sp = sp;
	s->descs = (u32)descs;
	s->stack = stack_of(sp);
	for (int i = 0; i <= nevents + ninterrupted && i < MAXDESC; i++)
		s->d[i] = *descs[i];
	for (int i = 0; i < UC_SIZE / 4; i++)
		s->ctx0[i] = ctx_word(descs[0]->ctx, i * 4);
	if (nevents > 0) {
		s->v0 = ctx_word(descs[1]->ctx, UC_MC + R_V0 * 4);
		s->a3 = ctx_word(descs[1]->ctx, UC_MC + R_A3 * 4);
	}

	switch (type) {
	case UP_NEWPROC:
		/* The thread goes on on its own stack; this one is free again. */
		stack_done(s->stack);
		acts_run_on(thread_main, thread_stack + sizeof thread_stack);
	case UP_UNBLOCKED:
		/*
		 * The activation it interrupted was idle in a yield: its stack is free, and so
		 * is this one once the thread runs again where its wait returned.
		 */
		if (ninterrupted > 0)
			stack_done(stack_of(ctx_word(descs[nevents + 1]->ctx, UC_MC + R_SP * 4)));
		stack_done(s->stack);
		(void)setcontext((const void *)descs[1]->ctx);
		dprintf(1, "  FAIL: setcontext did not resume the thread (errno %d)\n", errno);
		_exit(100);
	case UP_BLOCKED:
	default:
		/* The thread waits for the child: let the child go, then idle. */
		if (waiting && !released) {
			released = 1;
			char c = 'g';
			(void)write(go[1], &c, 1);
		}
		for (;;)
			(void)sa_yield();
	}
}

/* The descriptors' pointers and records where the kernel puts them below the context. */
static void
check_layout(const struct upcall_seen *s)
{
	const u32 top = ((u32)upstacks[s->stack] + STACK_SIZE) & ~7u;
	const u32 n1 = (u32)(s->nevents + s->ninterrupted + 1);
	CHECK_EQ(s->d[0].ctx, top - UC_SIZE);
	CHECK_EQ(s->descs, top - UC_SIZE - n1 * 12 - n1 * 4);
	CHECK_EQ(s->sp, s->descs - 24);
	/* The activation's context: the stack flag and the stack, nothing else. */
	int other = 0;
	for (int i = 0; i < UC_SIZE / 4; i++) {
		if (i == UC_FLAGS / 4 || i == UC_STACK_SP / 4 || i == UC_STACK_SIZE / 4)
			continue;
		other |= s->ctx0[i] != 0;
	}
	CHECK_EQ(other, 0);
	CHECK_EQ(s->ctx0[UC_FLAGS / 4], UC_STACK_GIVEN);
	CHECK_EQ(s->ctx0[UC_STACK_SP / 4], (u32)upstacks[s->stack]);
	CHECK_EQ(s->ctx0[UC_STACK_SIZE / 4], STACK_SIZE);
	CHECK_EQ(s->d[0].cpu, 0);
}

static void
thread_main(void)
{
	CHECK_EQ(sa_setconcurrency(1), 0);
	CHECK_EQ(pipe(go), 0);
	child = fork();
	if (child == 0) {
		char c = 0;
		close(go[1]);
		_exit(read(go[0], &c, 1) == 1 && c == 'g' ? CHILD_STATUS : 1);
	}
	CHECK(child > 0);
	waiting = 1;
	pid_t got = wait4(child, &child_status, 0, NULL);
	/* Back here on another LWP, from the context the unblocked upcall carried. */
	CHECK_EQ(got, child);
	CHECK(WIFEXITED(child_status));
	CHECK_EQ(WEXITSTATUS(child_status), CHILD_STATUS);
	CHECK_EQ(released, 1);
	close(go[0]);
	close(go[1]);

	CHECK_EQ(nseen, 3);
	const struct upcall_seen *np = &seen[0], *bl = &seen[1], *ub = &seen[2];
	/* The new activation: the caller of enable, on the first stack. */
	CHECK_EQ(np->type, UP_NEWPROC);
	CHECK_EQ(np->nevents, 1);
	CHECK_EQ(np->ninterrupted, 0);
	CHECK_EQ(np->stack, 0);
	CHECK_EQ(np->d[0].id, 1);
	CHECK_EQ(np->d[1].id, 1);
	CHECK_EQ(np->d[1].ctx, enable_sp - UC_SIZE);
	/* Blocked: a spare LWP, the first stack being free again; the waiter the event. */
	CHECK_EQ(bl->type, UP_BLOCKED);
	CHECK_EQ(bl->nevents, 1);
	CHECK_EQ(bl->ninterrupted, 0);
	CHECK(bl->stack >= 0);
	CHECK(bl->d[0].id != 1);
	CHECK_EQ(bl->d[1].id, 1);
	CHECK(bl->d[1].ctx > (u32)thread_stack && bl->d[1].ctx < (u32)thread_stack + STACK_SIZE);
	/* Unblocked: the waiter, its wait done, reported to the spare that yielded. */
	CHECK_EQ(ub->type, UP_UNBLOCKED);
	CHECK_EQ(ub->nevents, 1);
	CHECK_EQ(ub->ninterrupted, 1);
	CHECK(ub->stack >= 0);
	CHECK(ub->stack != bl->stack);
	CHECK_EQ(ub->d[0].id, bl->d[0].id);
	CHECK_EQ(ub->d[1].id, 1);
	CHECK_EQ(ub->v0, (u32)child);
	CHECK_EQ(ub->a3, 0);
	CHECK_EQ(ub->d[2].id, bl->d[0].id);
	CHECK_EQ(stack_of(ub->d[2].ctx), bl->stack);
	for (int i = 0; i < 3 && i < nseen; i++)
		if (seen[i].stack >= 0)
			check_layout(&seen[i]);
	u_done();
}

/* Reads every page of the program's loaded segments, from its own headers at 0x400000. */
static void
prefault(void)
{
	const u8 *eh = (const u8 *)0x400000;
	const u32 phoff = *(const u32 *)(eh + 28);
	const unsigned phentsize = *(const unsigned short *)(eh + 42);
	const unsigned phnum = *(const unsigned short *)(eh + 44);
	volatile u32 sum = 0;
	for (unsigned i = 0; i < phnum; i++) {
		const u32 *ph = (const u32 *)(eh + phoff + i * phentsize);
		if (ph[0] != 1)		/* PT_LOAD */
			continue;
		for (u32 a = ph[2] & ~4095u; a < ph[2] + ph[5]; a += 4096)
			sum += *(const volatile u8 *)a;
	}
	(void)sum;
}

int
main(void)
{
	/* Before registering: nothing to enable or yield. */
	CHECK_EQ(sa_enable(), -1);
	CHECK_EQ(errno, EINVAL);
	CHECK_EQ(sa_yield(), -1);
	CHECK_EQ(errno, EINVAL);
	CHECK_EQ(sa_preempt(0), -1);
	CHECK_EQ(errno, ENOSYS);
	void (*old)(void) = acts_upcall;
	CHECK_EQ(sa_register(acts_upcall, &old, 0, 0), 0);
	CHECK(old == NULL);
	CHECK_EQ(sa_enable(), -1);
	CHECK_EQ(errno, ENOMEM);
	CHECK_EQ(sa_setconcurrency(1), -1);
	CHECK_EQ(errno, EINVAL);

	/*
	 * Every page this program touches from here on is made resident now: a fault that
	 * waited for the disk would be one more blocked upcall.
	 */
	for (int i = 0; i < NSTACKS; i++)
		for (u32 o = 0; o < STACK_SIZE; o += 4096)
			upstacks[i][o] = 0;
	for (u32 o = 0; o < STACK_SIZE; o += 4096)
		thread_stack[o] = 0;
	prefault();

	struct ustack st[NSTACKS];
	for (int i = 0; i < NSTACKS; i++) {
		st[i].ss_sp = (u32)upstacks[i];
		st[i].ss_size = STACK_SIZE;
		st[i].ss_flags = 0;
	}
	CHECK_EQ(sa_stacks(NSTACKS, st), NSTACKS);
	__asm__ volatile("move %0, $29" : "=r"(enable_sp));
	(void)sa_enable();
	/* The new-process upcall runs instead of a return here. */
	dprintf(1, "  FAIL: enable returned without an upcall\n");
	_exit(100);
}
