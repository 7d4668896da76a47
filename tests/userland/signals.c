/*
 * Signals: a handler returning through sigreturn to where the program was, a blocked
 * signal delivered when unblocked, SIGCHLD at a child's exit, a null dereference ending
 * the process with SIGSEGV (and its core, where one can be written), SIGKILL of a
 * sleeping child.
 */
#include "u.h"

static volatile int got_usr1, got_usr2, got_chld, usr1_sig;

static void on_usr1(int sig) { got_usr1++; usr1_sig = sig; }
static void on_usr2(int sig) { (void)sig; got_usr2++; }
static void on_chld(int sig) { (void)sig; got_chld++; }

static void
handle(int sig, void (*fn)(int))
{
	struct sigaction sa;
	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = fn;
	sigemptyset(&sa.sa_mask);
	CHECK_EQ(u_need(sigaction(sig, &sa, NULL), "sigaction"), 0);
}

static void
handler_returns(void)
{
	handle(SIGUSR1, on_usr1);
	volatile int before = 0x5a5a1234;
	CHECK_EQ(kill(getpid(), SIGUSR1), 0);
	CHECK_EQ(got_usr1, 1);
	CHECK_EQ(usr1_sig, SIGUSR1);
	CHECK_EQ(before, 0x5a5a1234);		/* the frame came back intact */
	struct sigaction old;
	CHECK_EQ(sigaction(SIGUSR1, NULL, &old), 0);
	CHECK(old.sa_handler == on_usr1);
}

static void
blocked_then_delivered(void)
{
	handle(SIGUSR2, on_usr2);
	sigset_t set, old;
	sigemptyset(&set);
	sigaddset(&set, SIGUSR2);
	CHECK_EQ(u_need(sigprocmask(SIG_BLOCK, &set, &old), "sigprocmask"), 0);
	CHECK_EQ(kill(getpid(), SIGUSR2), 0);
	CHECK_EQ(got_usr2, 0);
	CHECK_EQ(sigprocmask(SIG_SETMASK, &old, NULL), 0);
	CHECK_EQ(got_usr2, 1);
	CHECK_EQ(sigprocmask(SIG_SETMASK, NULL, &set), 0);
	CHECK(!sigismember(&set, SIGUSR2));
}

static void
child_signals(void)
{
	handle(SIGCHLD, on_chld);
	pid_t pid = fork();
	if (pid == 0)
		_exit(0);
	int status;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
		;
	CHECK_EQ(got_chld, 1);
	handle(SIGCHLD, SIG_DFL);
}

static void
segfault(void)
{
	pid_t pid = fork();
	if (pid == 0) {
		*(volatile int *)0 = 1;
		_exit(0);
	}
	int status = 0;
	CHECK_EQ(waitpid(pid, &status, 0), pid);
	CHECK(WIFSIGNALED(status));
	CHECK_EQ(WTERMSIG(status), SIGSEGV);
	/*
	 * Where the child's directory takes files, the status says a core was written: it
	 * must then be there, private and an ELF file. It is removed so that the disk the
	 * suite leaves behind stays the same from run to run.
	 */
	if (status & 0x80) {
		struct stat st;
		CHECK_EQ(stat("signals.core", &st), 0);
		CHECK(S_ISREG(st.st_mode));
		CHECK_EQ(st.st_mode & 0777, 0600);
		CHECK(st.st_size >= 8192);
		unsigned char magic[4] = {0, 0, 0, 0};
		int fd = open("signals.core", O_RDONLY);
		CHECK(fd >= 0);
		if (fd >= 0) {
			CHECK_EQ(read(fd, magic, 4), 4);
			close(fd);
		}
		CHECK(magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F');
		CHECK_EQ(unlink("signals.core"), 0);
	}
}

static void
kill_sleeper(void)
{
	pid_t pid = fork();
	if (pid == 0) {
		struct timespec ts = { 1000, 0 };
		(void)nanosleep(&ts, NULL);
		_exit(0);
	}
	struct timespec ts = { 0, 20 * 1000 * 1000 };
	(void)nanosleep(&ts, NULL);
	CHECK_EQ(kill(pid, SIGKILL), 0);
	int status = 0;
	CHECK_EQ(waitpid(pid, &status, 0), pid);
	CHECK(WIFSIGNALED(status));
	CHECK_EQ(WTERMSIG(status), SIGKILL);
}

int
main(void)
{
	handler_returns();
	blocked_then_delivered();
	child_signals();
	segfault();
	kill_sleeper();
	u_done();
}
