/*
 * Exec of what is not a plain program: an interpreter script runs its interpreter with
 * the script's path; a file without execute permission is refused with EACCES, an ELF
 * file cut short with ENOEXEC, a missing one with ENOENT.
 */
#include "u.h"

/* The exit status of a child that execs path with argv, or 100 + errno of its exec. */
static int
exec_status(const char *path, char *const argv[])
{
	static char *const envp[] = { "SUITE=execs", NULL };
	pid_t pid = fork();
	if (pid == 0) {
		execve(path, argv, envp);
		_exit(100 + errno);
	}
	int status = -1;
	CHECK_EQ(waitpid(pid, &status, 0), pid);
	CHECK(WIFEXITED(status));
	return WEXITSTATUS(status);
}

int
main(void)
{
	struct stat st;
	CHECK_EQ(u_need(stat("/bin/hello.sh", &st), "stat"), 0);
	char *script[] = { "hello.sh", "q", NULL };
	CHECK_EQ(exec_status("/bin/hello.sh", script), 0);

	char *plain[] = { "x", NULL };
	CHECK_EQ(stat("/bin/noexec", &st), 0);
	CHECK_EQ(st.st_mode & 0111, 0);
	CHECK_EQ(exec_status("/bin/noexec", plain), 100 + EACCES);
	CHECK_EQ(exec_status("/bin/truncated", plain), 100 + ENOEXEC);
	CHECK_EQ(exec_status("/bin/absent", plain), 100 + ENOENT);
	CHECK_EQ(exec_status("/tmp", plain), 100 + EACCES);	/* a directory */
	u_done();
}
