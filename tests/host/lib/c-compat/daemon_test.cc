// daemon in a forked child: the caller's process ends with status 0 and the one that
// returns leads a new session, with "/" as its directory and /dev/null on 0-2 unless it
// was asked to keep them. The daemon reports over a pipe.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "c-compat/compat.h"

namespace {

struct Report {
	int result;
	pid_t pid;
	pid_t sid;
	char cwd[512];
	dev_t dev[3];
	ino_t ino[3];
	int stray_null_fds;	// more descriptors above 2 open on /dev/null than before
};

bool same_file(const struct ::stat &a, dev_t dev, ino_t ino) { return a.st_dev == dev && a.st_ino == ino; }

int null_fds_above_2(int except)
{
	struct ::stat null_st, st;
	::stat("/dev/null", &null_st);
	int n = 0;
	for (int fd = 3; fd < 256; fd++)
		if (fd != except && ::fstat(fd, &st) == 0 && same_file(st, null_st.st_dev, null_st.st_ino))
			n++;
	return n;
}

struct DaemonRun {
	pid_t caller;
	int caller_status;
	Report r;
};

// In a child: directory `dir`, descriptors 0-2 on `keep`; then daemon, and the report.
DaemonRun run_daemon(int (*entry)(int, int), int nochdir, int noclose, const std::string &dir,
    const std::string &keep)
{
	int p[2];
	EXPECT_EQ(::pipe(p), 0);
	pid_t caller = ::fork();
	if (caller == 0) {
		::close(p[0]);
		int k = ::open(keep.c_str(), O_RDWR);
		if (k == -1 || ::chdir(dir.c_str()) == -1)
			::_exit(10);
		for (int fd = 0; fd < 3; fd++)
			::dup2(k, fd);
		::close(k);
		Report r = {};
		r.stray_null_fds = -null_fds_above_2(p[1]);
		r.result = entry(nochdir, noclose);
		r.pid = ::getpid();
		r.sid = ::getsid(0);
		if (::getcwd(r.cwd, sizeof(r.cwd)) == nullptr)
			r.cwd[0] = '\0';
		struct ::stat null_st, st;
		::stat("/dev/null", &null_st);
		for (int fd = 0; fd < 3; fd++) {
			if (::fstat(fd, &st) == 0) {
				r.dev[fd] = st.st_dev;
				r.ino[fd] = st.st_ino;
			}
		}
		r.stray_null_fds += null_fds_above_2(p[1]);
		(void)!::write(p[1], &r, sizeof(r));
		::_exit(0);
	}
	::close(p[1]);
	DaemonRun run = {};
	run.caller = caller;
	EXPECT_EQ(::waitpid(caller, &run.caller_status, 0), caller);
	EXPECT_EQ(::read(p[0], &run.r, sizeof(run.r)), (ssize_t)sizeof(run.r));
	::close(p[0]);
	return run;
}

class Daemon : public testing::Test {
protected:
	void SetUp() override
	{
		dir_ = testing::TempDir() + "daemonXXXXXX";
		ASSERT_NE(::mkdtemp(dir_.data()), nullptr);
		char *resolved = ::realpath(dir_.c_str(), nullptr);
		dir_ = resolved;
		std::free(resolved);
		keep_ = dir_ + "/stdio";
		int fd = ::open(keep_.c_str(), O_RDWR | O_CREAT, 0600);
		ASSERT_NE(fd, -1);
		::close(fd);
	}
	void TearDown() override
	{
		::unlink(keep_.c_str());
		::rmdir(dir_.c_str());
	}
	std::string dir_, keep_;
};

TEST_F(Daemon, DetachesAsAskedFor)
{
	struct ::stat null_st, keep_st;
	ASSERT_EQ(::stat("/dev/null", &null_st), 0);
	ASSERT_EQ(::stat(keep_.c_str(), &keep_st), 0);

	struct Case {
		int nochdir, noclose;
	} cases[] = { { 0, 0 }, { 1, 0 }, { 0, 1 }, { 1, 1 } };
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << "nochdir " << c.nochdir << ", noclose " << c.noclose);
		DaemonRun run = run_daemon(vxlib::_daemon, c.nochdir, c.noclose, dir_, keep_);
		ASSERT_TRUE(WIFEXITED(run.caller_status));
		EXPECT_EQ(WEXITSTATUS(run.caller_status), 0);	// the caller's process ends
		const Report &r = run.r;
		EXPECT_EQ(r.result, 0);
		EXPECT_NE(r.pid, run.caller);			// a child carries on
		EXPECT_EQ(r.sid, r.pid);			// leading a session of its own
		EXPECT_EQ(std::string(r.cwd), c.nochdir ? dir_ : std::string("/"));
		const struct ::stat &want = c.noclose ? keep_st : null_st;
		for (int fd = 0; fd < 3; fd++)
			EXPECT_TRUE(same_file(want, r.dev[fd], r.ino[fd])) << "descriptor " << fd;
		EXPECT_EQ(r.stray_null_fds, 0);
	}
}

TEST_F(Daemon, TheWeakAliasIsTheSameRoutine)
{
	DaemonRun run = run_daemon(vxlib::daemon, 0, 0, dir_, keep_);
	EXPECT_EQ(run.r.result, 0);
	EXPECT_EQ(run.r.sid, run.r.pid);
	EXPECT_STREQ(run.r.cwd, "/");
}

} // namespace
