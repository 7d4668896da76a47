/*
 * Processes: fork, exec and wait with the arguments and environment reaching the child
 * byte for byte, exit statuses, getpid/getppid, an orphan taken over by process 1.
 */
#include "u.h"

static const char *const child_argv[] = { "procs", "child", "a b", "", "x\001y", NULL };
static const char *const child_envp[] = { "K=v", "EMPTY=", "LONG=0123456789abcdef", NULL };

static int
same_vector(char **got, const char *const *want)
{
	int i = 0;
	for (; want[i] != NULL; i++)
		if (got[i] == NULL || strcmp(got[i], want[i]) != 0)
			return 0;
	return got[i] == NULL;
}

/* The exec'd child: its vectors as the parent passed them, and ps_strings agreeing. */
static int
child(int argc, char **argv, char **envp)
{
	if (argc != 5 || !same_vector(argv, child_argv))
		return 3;
	if (!same_vector(envp, child_envp) || environ != envp)
		return 4;
	if (__ps_strings->ps_nargvstr != 5 || __ps_strings->ps_argvstr != argv ||
	    __ps_strings->ps_nenvstr != 3 || __ps_strings->ps_envstr != envp)
		return 5;
	return 0;
}

static void
exec_with_vectors(void)
{
	pid_t pid = fork();
	CHECK(pid >= 0);
	if (pid == 0) {
		execve("/bin/procs", (char *const *)child_argv, (char *const *)child_envp);
		_exit(100 + errno);
	}
	int status = -1;
	CHECK_EQ(waitpid(pid, &status, 0), pid);
	CHECK(WIFEXITED(status));
	CHECK_EQ(WEXITSTATUS(status), 0);
}

static void
exit_statuses(void)
{
	static const int codes[] = { 0, 1, 42, 127, 255, 256 + 7 };
	for (unsigned i = 0; i < sizeof(codes) / sizeof(codes[0]); i++) {
		pid_t pid = fork();
		if (pid == 0)
			_exit(codes[i]);
		int status = -1;
		CHECK_EQ(waitpid(pid, &status, 0), pid);
		CHECK(WIFEXITED(status));
		CHECK_EQ(WEXITSTATUS(status), codes[i] & 0xff);	/* only the low byte survives */
	}
	int status;
	CHECK_EQ(waitpid(-1, &status, WNOHANG), -1);
	CHECK_EQ(errno, ECHILD);
}

static void
ids(void)
{
	pid_t me = getpid();
	CHECK(me > 1);
	const char *suite = getenv("SUITE");
	if (suite != NULL && strcmp(suite, "vorlix") == 0)
		CHECK_EQ(getppid(), 1);		/* started by the runner, process 1 */
	int p[2];
	CHECK_EQ(pipe(p), 0);
	pid_t pid = fork();
	if (pid == 0) {
		pid_t v[2] = { getpid(), getppid() };
		(void)write(p[1], v, sizeof(v));
		_exit(0);
	}
	pid_t v[2] = { 0, 0 };
	CHECK_EQ(read(p[0], v, sizeof(v)), (int)sizeof(v));
	CHECK_EQ(v[0], pid);
	CHECK_EQ(v[1], me);
	CHECK(pid != me);
	int status;
	CHECK_EQ(waitpid(pid, &status, 0), pid);
	(void)close(p[0]);
	(void)close(p[1]);
}

/* Process 1's pid: 1, unless the environment names another (a test image's). */
static pid_t
init_pid(void)
{
	const char *s = getenv("INIT_PID");
	if (s == NULL)
		return 1;
	pid_t n = 0;
	for (; *s >= '0' && *s <= '9'; s++)
		n = n * 10 + (*s - '0');
	return n;
}

static void
orphan(void)
{
	int p[2];
	CHECK_EQ(pipe(p), 0);
	pid_t mid = fork();
	if (mid == 0) {
		pid_t self = getpid();
		if (fork() == 0) {
			/* Wait (a bounded time) for the middle process to be gone. */
			struct timespec ts = { 0, 10 * 1000 * 1000 };
			pid_t pp = getppid();
			for (int i = 0; i < 500 && pp == self; i++) {
				(void)nanosleep(&ts, NULL);
				pp = getppid();
			}
			(void)write(p[1], &pp, sizeof(pp));
			_exit(0);
		}
		_exit(0);
	}
	(void)close(p[1]);
	int status;
	CHECK_EQ(waitpid(mid, &status, 0), mid);
	pid_t pp = 0;
	CHECK_EQ(read(p[0], &pp, sizeof(pp)), (int)sizeof(pp));
	CHECK_EQ(pp, init_pid());
	(void)close(p[0]);
}

int
main(int argc, char **argv, char **envp)
{
	if (argc > 1 && strcmp(argv[1], "child") == 0)
		return child(argc, argv, envp);
	if (argc > 1 && strcmp(argv[1], "script") == 0) {
		/* As the interpreter of /bin/hello.sh ("#!/bin/procs script"), run with "q". */
		return argc == 4 && strcmp(argv[0], "/bin/procs") == 0 &&
		    strcmp(argv[2], "/bin/hello.sh") == 0 && strcmp(argv[3], "q") == 0 ? 0 : 9;
	}
	pid_t first = (pid_t)u_need(fork(), "fork");
	if (first == 0)
		_exit(0);
	CHECK_EQ(waitpid(first, NULL, 0), first);
	ids();
	exit_statuses();
	exec_with_vectors();
	orphan();
	u_done();
}
