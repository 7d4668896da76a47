/*
 * Tracing: a child that asks to be traced stops where the tracer can see it; the tracer
 * reads and writes its words and a buffer, reads its registers (the stop's pc and a
 * marked register) and changes one, continues it with a signal its handler catches, and
 * detaches; the child checks what it was given and the tracer gets its exit status.
 * Then an attach to a sleeping child and a detach from it, and the refusals a user sees.
 */
#include "u.h"

int ptrace(int, pid_t, void *, int);

#define PT_TRACE_ME	0
#define PT_READ_D	2
#define PT_WRITE_D	5
#define PT_CONTINUE	7
#define PT_KILL		8
#define PT_ATTACH	9
#define PT_DETACH	10
#define PT_IO		11
#define PT_GETREGS	33
#define PT_SETREGS	34
#define PT_GETFPREGS	35
#define PIOD_READ_D	1
#define PIOD_WRITE_D	2

#define EBUSY 16
#define KERN_SECURELVL 9

struct ptrace_io_desc {
	int piod_op;
	void *piod_offs;	/* in the traced process */
	void *piod_addr;	/* in the tracer */
	size_t piod_len;
};

/* The register block: r0-r31, then sr, lo, hi, badvaddr, cause, pc. */
struct reg {
	u32 r[38];
};
#define R_V0	2
#define R_A3	7
#define R_S0	16
#define R_S1	17
#define R_SP	29
#define R_SR	32
#define R_PC	37
#define SR_KSU_MASK	0x18
#define SR_KSU_USER	0x10

#define MARK		0x5eed1234u
#define NEW_S1		0x600dbeefu
#define CHILD_WORD	0x13572468u
#define POKED_WORD	0xcafef00du
#define CHILD_OK	0x40

/*
 * The same addresses in tracer and child (one program, forked); the values differ,
 * since the child sets its own after the fork.
 */
static volatile u32 word;
static volatile u8 rbuf[64], wbuf[64];
static volatile int got_usr1, usr1_sig;

static void on_usr1(int sig) { got_usr1++; usr1_sig = sig; }

extern char traces_stop_pc[];

/*
 * Sends the caller SIGSTOP from a kill whose return address (traces_stop_pc) the tracer
 * knows, with s0 holding mark; returns s1 as it is after the stop.
 */
static u32 __attribute__((noinline))
marked_stop(u32 mark)
{
	/* Before the register variables: the call would clobber them. */
	const u32 self = (u32)getpid();
	register u32 v0 __asm__("$2") = SYS_kill;
	register u32 a0 __asm__("$4") = self;
	register u32 a1 __asm__("$5") = SIGSTOP;
	register u32 s0 __asm__("$16") = mark;
	register u32 s1 __asm__("$17") = 0;
	__asm__ volatile("syscall\n\t.globl traces_stop_pc\ntraces_stop_pc:"
	    : "+r"(v0), "+r"(a0), "+r"(a1), "+r"(s1)
	    : "r"(s0)
	    : "$3", "$6", "$7", "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15",
	      "$24", "$25", "hi", "lo", "memory");
	return s1;
}

static void
handle(int sig, void (*fn)(int))
{
	struct sigaction sa;
	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = fn;
	sigemptyset(&sa.sa_mask);
	CHECK_EQ(sigaction(sig, &sa, NULL), 0);
}

/* -1 and errno for a failing call, else 0: ptrace's word answers may be any value. */
static int
perr(int req, pid_t pid, void *addr, int data)
{
	errno = 0;
	return ptrace(req, pid, addr, data) == -1 && errno != 0 ? errno : 0;
}

static pid_t
wait_for(pid_t pid, int *status)
{
	*status = -1;
	return wait4(pid, status, 0, NULL);
}

/* The traced child: bit n of its exit status (above CHILD_OK) is a failed check. */
static void __attribute__((noreturn))
traced_child(int from_parent, int to_parent)
{
	int bad = 0;
	word = CHILD_WORD;
	for (int i = 0; i < 64; i++) {
		rbuf[i] = (u8)(i * 7 + 1);
		wbuf[i] = 0;
	}
	handle(SIGUSR1, on_usr1);
	if (ptrace(PT_TRACE_ME, 0, NULL, 0) != 0)
		bad |= 1;
	/* Traced and asleep: the tracer probes, then lets this process stop. */
	char c = 'r';
	(void)write(to_parent, &c, 1);
	if (read(from_parent, &c, 1) != 1)
		bad |= 1;
	u32 s1 = marked_stop(MARK);
	if (word != POKED_WORD)
		bad |= 2;
	for (int i = 0; i < 64; i++)
		if (wbuf[i] != (u8)(0xa0 ^ i))
			bad |= 4;
	if (s1 != NEW_S1)
		bad |= 8;
	if (got_usr1 != 1 || usr1_sig != SIGUSR1)
		bad |= 16;
	/* The stop the tracer detaches from. */
	(void)kill(getpid(), SIGSTOP);
	_exit(CHILD_OK | bad);
}

static void
trace_me(void)
{
	int down[2], up[2];
	CHECK_EQ(pipe(down), 0);
	CHECK_EQ(pipe(up), 0);
	word = 0;
	pid_t pid = fork();
	if (pid == 0) {
		close(down[1]);
		close(up[0]);
		traced_child(down[0], up[1]);
	}
	close(down[0]);
	close(up[1]);
	char c = 0;
	CHECK_EQ(read(up[0], &c, 1), 1);
	/* Traced but running (asleep in read): not for inspection, not for another tracer. */
	CHECK_EQ(perr(PT_READ_D, pid, (void *)&word, 0), EBUSY);
	CHECK_EQ(perr(PT_ATTACH, pid, NULL, 0), EBUSY);
	CHECK_EQ(write(down[1], &c, 1), 1);

	int status;
	CHECK_EQ(wait_for(pid, &status), pid);
	CHECK(WIFSTOPPED(status));
	CHECK_EQ(WSTOPSIG(status), SIGSTOP);

	/* Words. */
	errno = 0;
	CHECK_EQ((u32)ptrace(PT_READ_D, pid, (void *)&word, 0), CHILD_WORD);
	CHECK_EQ(errno, 0);
	CHECK_EQ(ptrace(PT_WRITE_D, pid, (void *)&word, (int)POKED_WORD), 0);
	CHECK_EQ((u32)ptrace(PT_READ_D, pid, (void *)&word, 0), POKED_WORD);
	CHECK_EQ(word, 0);			/* the tracer's own copy is untouched */

	/* A buffer each way; the record says how much moved. */
	u8 got[64], put[64];
	memset(got, 0, sizeof(got));
	struct ptrace_io_desc io = { PIOD_READ_D, (void *)rbuf, got, sizeof(got) };
	CHECK_EQ(ptrace(PT_IO, pid, &io, 0), 0);
	CHECK_EQ(io.piod_len, 64);
	int same = 1;
	for (int i = 0; i < 64; i++)
		same &= got[i] == (u8)(i * 7 + 1);
	CHECK(same);
	for (int i = 0; i < 64; i++)
		put[i] = (u8)(0xa0 ^ i);
	io = (struct ptrace_io_desc){ PIOD_WRITE_D, (void *)wbuf, put, sizeof(put) };
	CHECK_EQ(ptrace(PT_IO, pid, &io, 0), 0);
	CHECK_EQ(io.piod_len, 64);
	io = (struct ptrace_io_desc){ 99, (void *)wbuf, put, sizeof(put) };
	CHECK_EQ(perr(PT_IO, pid, &io, 0), EINVAL);
	/* Nothing is mapped at 0: a hole in the target's space, none of it moved. */
	io = (struct ptrace_io_desc){ PIOD_READ_D, (void *)0, got, 16 };
	CHECK_EQ(perr(PT_IO, pid, &io, 0), EINVAL);
	CHECK_EQ(io.piod_len, 0);

	/* Registers at the stop: after the kill that stopped it, which returned 0. */
	struct reg regs;
	memset(&regs, 0, sizeof(regs));
	CHECK_EQ(ptrace(PT_GETREGS, pid, &regs, 0), 0);
	CHECK_EQ(regs.r[R_PC], (u32)traces_stop_pc);
	CHECK_EQ(regs.r[R_S0], MARK);
	CHECK_EQ(regs.r[R_V0], 0);
	CHECK_EQ(regs.r[R_A3], 0);
	CHECK_EQ(regs.r[R_SR] & SR_KSU_MASK, SR_KSU_USER);
	CHECK(regs.r[R_SP] >= 0x7f000000u && regs.r[R_SP] < 0x80000000u);
	CHECK_EQ(regs.r[0], 0);
	/* s1 changes; the status register stays the kernel's. */
	const u32 sr = regs.r[R_SR];
	regs.r[R_S1] = NEW_S1;
	regs.r[R_SR] = sr & ~SR_KSU_MASK;
	CHECK_EQ(ptrace(PT_SETREGS, pid, &regs, 0), 0);
	memset(&regs, 0, sizeof(regs));
	CHECK_EQ(ptrace(PT_GETREGS, pid, &regs, 0), 0);
	CHECK_EQ(regs.r[R_S1], NEW_S1);
	CHECK_EQ(regs.r[R_SR], sr);
	CHECK_EQ(regs.r[R_PC], (u32)traces_stop_pc);
	u32 fp[33];
	CHECK_EQ(ptrace(PT_GETFPREGS, pid, fp, 0), 0);

	/* Requests that are no requests, and a signal number out of range. */
	CHECK_EQ(perr(3, pid, NULL, 0), EINVAL);
	CHECK_EQ(perr(6, pid, NULL, 0), EINVAL);
	CHECK_EQ(perr(PT_CONTINUE, pid, (void *)1, 64), EINVAL);

	/* Continued where it stopped with SIGUSR1, which its handler takes. */
	CHECK_EQ(ptrace(PT_CONTINUE, pid, (void *)1, SIGUSR1), 0);
	CHECK_EQ(wait_for(pid, &status), pid);
	CHECK(WIFSTOPPED(status));
	CHECK_EQ(WSTOPSIG(status), SIGSTOP);
	/* Detached with its stop signal discarded: it runs on to its exit. */
	CHECK_EQ(ptrace(PT_DETACH, pid, (void *)1, 0), 0);
	CHECK_EQ(wait_for(pid, &status), pid);
	CHECK(WIFEXITED(status));
	CHECK_EQ(WEXITSTATUS(status), CHILD_OK);
	close(down[1]);
	close(up[0]);
}

static void
attach_detach(void)
{
	int down[2];
	CHECK_EQ(pipe(down), 0);
	pid_t pid = fork();
	if (pid == 0) {
		close(down[1]);
		char c = 0;
		int n = (int)read(down[0], &c, 1);
		_exit(n == 1 && c == 'g' ? 7 : 8);
	}
	close(down[0]);
	/* Not traced: nothing to inspect. */
	CHECK_EQ(perr(PT_READ_D, pid, (void *)&word, 0), EPERM);
	CHECK_EQ(perr(PT_CONTINUE, pid, (void *)1, 0), EPERM);
	CHECK_EQ(ptrace(PT_ATTACH, pid, NULL, 0), 0);
	int status;
	CHECK_EQ(wait_for(pid, &status), pid);
	CHECK(WIFSTOPPED(status));
	CHECK_EQ(WSTOPSIG(status), SIGSTOP);
	CHECK_EQ(perr(PT_ATTACH, pid, NULL, 0), EBUSY);
	errno = 0;
	CHECK_EQ((u32)ptrace(PT_READ_D, pid, (void *)&word, 0), word);
	CHECK_EQ(errno, 0);
	CHECK_EQ(ptrace(PT_DETACH, pid, (void *)1, 0), 0);
	/* Untraced again, and still asleep in its read. */
	CHECK_EQ(perr(PT_READ_D, pid, (void *)&word, 0), EPERM);
	char c = 'g';
	CHECK_EQ(write(down[1], &c, 1), 1);
	CHECK_EQ(wait_for(pid, &status), pid);
	CHECK(WIFEXITED(status));
	CHECK_EQ(WEXITSTATUS(status), 7);
	close(down[1]);
}

/* A grandchild: the tracer becomes its parent while attached, its own parent after. */
static void
attach_grandchild(void)
{
	int down[2], up[2];
	CHECK_EQ(pipe(down), 0);
	CHECK_EQ(pipe(up), 0);
	pid_t mid = fork();
	if (mid == 0) {
		close(down[1]);
		close(up[0]);
		int bad = 0;
		pid_t g = fork();
		if (g == 0) {
			char c = 0;
			int n = (int)read(down[0], &c, 1);
			_exit(n == 1 && c == 'g' ? 9 : 10);
		}
		if (write(up[1], &g, sizeof(g)) != (int)sizeof(g))
			bad |= 1;
		int st = -1;
		if (waitpid(g, &st, 0) != g || !WIFEXITED(st) || WEXITSTATUS(st) != 9)
			bad |= 2;
		_exit(CHILD_OK | bad);
	}
	close(down[0]);
	close(up[1]);
	pid_t g = 0;
	CHECK_EQ(read(up[0], &g, sizeof(g)), (int)sizeof(g));
	int status;
	CHECK_EQ(perr(PT_ATTACH, g, NULL, 0), 0);
	CHECK_EQ(wait_for(g, &status), g);
	CHECK(WIFSTOPPED(status));
	CHECK_EQ(WSTOPSIG(status), SIGSTOP);
	CHECK_EQ(ptrace(PT_DETACH, g, (void *)1, 0), 0);
	/* Back with its own parent, which collects it. */
	CHECK_EQ(wait4(g, &status, WNOHANG, NULL), -1);
	CHECK_EQ(errno, ECHILD);
	char c = 'g';
	CHECK_EQ(write(down[1], &c, 1), 1);
	CHECK_EQ(wait_for(mid, &status), mid);
	CHECK(WIFEXITED(status));
	CHECK_EQ(WEXITSTATUS(status), CHILD_OK);
	close(down[1]);
	close(up[0]);
}

static void __attribute__((noreturn))
resumed_here(void)
{
	_exit(0x21);
}

/* Continued at another pc; and a traced, stopped child killed by its tracer. */
static void
elsewhere_and_killed(void)
{
	pid_t pid[2];
	for (int i = 0; i < 2; i++) {
		pid[i] = fork();
		if (pid[i] == 0) {
			(void)ptrace(PT_TRACE_ME, 0, NULL, 0);
			(void)kill(getpid(), SIGSTOP);
			_exit(0x22);
		}
		int status;
		CHECK_EQ(wait_for(pid[i], &status), pid[i]);
		CHECK(WIFSTOPPED(status));
	}
	CHECK_EQ(ptrace(PT_CONTINUE, pid[0], (void *)resumed_here, 0), 0);
	CHECK_EQ(ptrace(PT_KILL, pid[1], NULL, 0), 0);
	int status;
	CHECK_EQ(wait_for(pid[0], &status), pid[0]);
	CHECK(WIFEXITED(status));
	CHECK_EQ(WEXITSTATUS(status), 0x21);
	CHECK_EQ(wait_for(pid[1], &status), pid[1]);
	CHECK(WIFSIGNALED(status));
	CHECK_EQ(WTERMSIG(status), SIGKILL);
}

static void
refusals(void)
{
	CHECK_EQ(perr(PT_ATTACH, getpid(), NULL, 0), EINVAL);
	CHECK_EQ(perr(PT_ATTACH, 29999, NULL, 0), ESRCH);
	CHECK_EQ(perr(PT_ATTACH, 0, NULL, 0), EPERM);	/* the system's own process */
	int level = -1;
	size_t len = sizeof(level);
	static const int mib[2] = { CTL_KERN, KERN_SECURELVL };
	CHECK_EQ(sysctl(mib, 2, &level, &len, NULL, 0), 0);
	/* Only where init is protected: a granted attach would stop the suite's runner. */
	if (level >= 0)
		CHECK_EQ(perr(PT_ATTACH, 1, NULL, 0), EPERM);
	/* A user may not trace another user's processes: init, or its own parent. */
	pid_t pid = fork();
	if (pid == 0) {
		int bad = 0;
		if (setuid(1000) != 0)
			bad |= 1;
		if (perr(PT_ATTACH, 1, NULL, 0) != EPERM)
			bad |= 2;
		if (perr(PT_ATTACH, getppid(), NULL, 0) != EPERM)
			bad |= 4;
		_exit(CHILD_OK | bad);
	}
	int status;
	CHECK_EQ(wait_for(pid, &status), pid);
	CHECK(WIFEXITED(status));
	CHECK_EQ(WEXITSTATUS(status), CHILD_OK);
}

int
main(void)
{
	(void)u_need(ptrace(PT_ATTACH, getpid(), NULL, 0), "ptrace");
	refusals();
	trace_me();
	attach_detach();
	attach_grandchild();
	elsewhere_and_killed();
	u_done();
}
