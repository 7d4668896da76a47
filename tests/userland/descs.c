/*
 * Descriptors: dup and dup2, close-on-exec across exec, select and poll on a pipe and on
 * the console.
 */
#include "u.h"

/* Exercises descriptor calls on pipes in three independent cases, each of which makes its own pipe
   and closes it again. The close-on-exec case needs a second program image, so main doubles as the
   entry point of that image: the forked child execs /bin/descs with "after-exec" and two
   descriptor numbers, and main hands them to after_exec. Its result returns to the parent as the
   wait status. */
static void
duplicates(void)
{
	int p[2];
	CHECK_EQ(pipe(p), 0);
	int d = dup(p[1]);
	CHECK(d > p[1] || d >= 0);
	CHECK_EQ(write(d, "ab", 2), 2);
	char buf[4];
	CHECK_EQ(read(p[0], buf, 2), 2);
	CHECK(memcmp(buf, "ab", 2) == 0);
	CHECK_EQ(dup2(p[1], 20), 20);
	CHECK_EQ(u_need(fcntl(20, F_GETFD), "fcntl"), 0);
	/* dup2 onto itself returns the number and leaves it open, so the first close below succeeds
	   and the second gets EBADF. */
	CHECK_EQ(dup2(20, 20), 20);
	CHECK_EQ(close(20), 0);
	CHECK_EQ(close(20), -1);
	CHECK_EQ(errno, EBADF);
	CHECK_EQ(dup(99), -1);
	CHECK_EQ(errno, EBADF);
	(void)close(d);
	(void)close(p[0]);
	(void)close(p[1]);
}

/* In the exec'd copy: fd a was marked close-on-exec, fd b was not. */
static int
after_exec(const char *a, const char *b)
{
	/* Reads one digit per argument, so the descriptors passed must be 0 to 9, as 7 and 8 are. */
	int fa = a[0] - '0', fb = b[0] - '0';
	if (fcntl(fa, F_GETFD) != -1 || errno != EBADF)
		return 2;
	if (fcntl(fb, F_GETFD) != 0)
		return 3;
	return 0;
}

static void
close_on_exec(void)
{
	int p[2];
	CHECK_EQ(pipe(p), 0);
	int a = dup2(p[0], 7), b = dup2(p[1], 8);
	CHECK_EQ(fcntl(a, F_SETFD, FD_CLOEXEC), 0);
	CHECK_EQ(fcntl(a, F_GETFD), FD_CLOEXEC);
	pid_t pid = fork();
	if (pid == 0) {
		char *argv[] = { "descs", "after-exec", "7", "8", NULL };
		char *envp[] = { NULL };
		execve("/bin/descs", argv, envp);
		/* Reached only when execve fails; codes from 100 up stay apart from after_exec's 2 and 3. */
		_exit(100 + errno);
	}
	int status = -1;
	CHECK_EQ(waitpid(pid, &status, 0), pid);
	CHECK_EQ(status, 0);
	(void)close(a);
	(void)close(b);
	(void)close(p[0]);
	(void)close(p[1]);
}

static void
readiness(void)
{
	int p[2];
	CHECK_EQ(pipe(p), 0);
	struct timeval zero = { 0, 0 };
	fd_set r, w;
	FD_ZERO(&r);
	FD_ZERO(&w);
	FD_SET(p[0], &r);
	FD_SET(p[1], &w);
	CHECK_EQ(u_need(select(p[1] + 1, &r, &w, NULL, &zero), "select"), 1);
	CHECK(!FD_ISSET(p[0], &r));
	CHECK(FD_ISSET(p[1], &w));
	CHECK_EQ(write(p[1], "x", 1), 1);
	/* select overwrote r with its result, which was empty, so the set is built anew. */
	FD_ZERO(&r);
	FD_SET(p[0], &r);
	CHECK_EQ(select(p[0] + 1, &r, NULL, NULL, &zero), 1);
	CHECK(FD_ISSET(p[0], &r));

	struct pollfd fds[3] = { { p[0], POLLIN, 0 }, { 1, POLLOUT, 0 }, { 99, POLLIN, 0 } };
	/* An invalid descriptor counts as ready through POLLNVAL, hence 3. */
	CHECK_EQ(u_need(poll(fds, 3, 0), "poll"), 3);
	CHECK(fds[0].revents & POLLIN);
	CHECK(fds[1].revents & POLLOUT);	/* the console takes output */
	CHECK_EQ(fds[2].revents, POLLNVAL);
	char c;
	CHECK_EQ(read(p[0], &c, 1), 1);
	fds[0].revents = 0;
	CHECK_EQ(poll(fds, 1, 0), 0);

	FD_ZERO(&w);
	FD_SET(1, &w);
	CHECK_EQ(select(2, NULL, &w, NULL, &zero), 1);
	(void)close(p[0]);
	(void)close(p[1]);
}

int
main(int argc, char **argv)
{
	if (argc == 4 && strcmp(argv[1], "after-exec") == 0)
		return after_exec(argv[2], argv[3]);
	duplicates();
	close_on_exec();
	readiness();
	u_done();
}
