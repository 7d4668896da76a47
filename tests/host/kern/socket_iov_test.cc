// The iovec arrays of sendmsg and recvmsg: up to eight held in the call's frame, more in
// an "iov" block, more than 1024 refused with EMSGSIZE before anything is taken; the
// segments gathered and scattered in order; a length total past 2^31 - 1 is EINVAL.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "descrip_world.h"

#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/generic_io.h"
#include "kern/mbuf.h"
#include "kern/socket.h"
#include "kern/socketcall.h"
#include "kern/un.h"

extern void (*vxtest_malloc_sleep)(void);
extern int vxtest_malloc_live;

using namespace vx;
using descripworld::World;

namespace {

int g_waiting_allocs;

struct SocketIovTest : ::testing::Test {
	World w;
	int sv[2] = {-1, -1};

	void SetUp() override
	{
		static bool started;
		if (!started) {
			mbinit();
			domaininit();
			soinit();
			started = true;
		}
		auto *rsv = static_cast<int32_t *>(vxhost::user_low(8));
		struct sys_socketpair_args a = {AF_LOCAL, SOCK_STREAM, 0, vxhost::uaddr(rsv)};
		ASSERT_EQ(w.call(sys_socketpair, &a), 0);
		sv[0] = rsv[0];
		sv[1] = rsv[1];
		// Non-blocking reader: an empty buffer answers at once.
		auto *one = static_cast<int32_t *>(vxhost::user_low(4));
		*one = 1;
		struct sys_ioctl_args io = {sv[1], FIONBIO, vxhost::uaddr(one)};
		ASSERT_EQ(w.call(sys_ioctl, &io), 0);
	}
	void TearDown() override
	{
		vxtest_malloc_sleep = nullptr;
		EXPECT_EQ(unp_rights, 0);	// (also links the local family in)
	}

	/* n iovecs of one byte each over data (n may exceed its size: lengths 0 then). */
	uint32_t iovecs(int n, char *data, size_t len)
	{
		auto *iov = static_cast<struct user_iovec *>(
		    vxhost::user_low((size_t)(n > 0 ? n : 1) * sizeof(struct user_iovec)));
		for (int i = 0; i < n; i++) {
			iov[i].iov_base = vxhost::uaddr(data + (size_t)i % len);
			iov[i].iov_len = (size_t)i < len ? 1 : 0;
		}
		return vxhost::uaddr(iov);
	}
	uint32_t header(uint32_t iov, int n)
	{
		auto *msg = static_cast<struct msghdr *>(vxhost::user_low(sizeof(struct msghdr)));
		*msg = {0, 0, iov, (int32_t)n, 0, 0, 0};
		return vxhost::uaddr(msg);
	}
	int sendmsg(int n, const std::string &s, register_t *rv)
	{
		char *buf = static_cast<char *>(vxhost::user_low(s.size() + 1));
		std::memcpy(buf, s.data(), s.size());
		struct sys_sendmsg_args a = {sv[0], header(iovecs(n, buf, s.size()), n), 0};
		return w.call(sys_sendmsg, &a, rv);
	}
	int recvmsg(int n, std::string *out, register_t *rv)
	{
		char *buf = static_cast<char *>(vxhost::user_low((size_t)n + 1));
		std::memset(buf, '.', (size_t)n);
		struct sys_recvmsg_args a = {sv[1], header(iovecs(n, buf, (size_t)n), n), 0};
		int error = w.call(sys_recvmsg, &a, rv);
		out->assign(buf, (size_t)n);
		return error;
	}
	int pending()
	{
		auto *so = static_cast<struct socket *>(fd_getfile(w.p->p_fd, sv[1])->f_data);
		return (int)so->so_rcv.sb_cc;
	}
};

std::string
pattern(int n)
{
	std::string s;
	for (int i = 0; i < n; i++)
		s += (char)('a' + i % 23 + i / 23 % 3);
	return s;
}

TEST_F(SocketIovTest, SendmsgTakesItsArrayFromTheFrameUpToEightAndRefusesOver1024)
{
	struct Row {
		int n;
		int error;
		int allocs;	// "iov" blocks taken by the call
	} rows[] = {
		{1, 0, 0}, {8, 0, 0}, {9, 0, 1}, {1024, 0, 1}, {1025, EMSGSIZE, 0},
	};
	vxtest_malloc_sleep = [] { g_waiting_allocs++; };
	for (const Row &r : rows) {
		SCOPED_TRACE(r.n);
		const std::string s = pattern(r.n);
		g_waiting_allocs = 0;
		const int live = vxtest_malloc_live;
		register_t rv = -1;
		EXPECT_EQ(sendmsg(r.n, s, &rv), r.error);
		EXPECT_EQ(g_waiting_allocs, r.allocs);
		EXPECT_EQ(vxtest_malloc_live, live);	// the array went back
		if (r.error != 0) {
			EXPECT_EQ(pending(), 0);	// nothing was sent
			continue;
		}
		EXPECT_EQ(rv, r.n);
		// Gathered in segment order, read back as one run.
		char *buf = static_cast<char *>(vxhost::user_low(s.size()));
		struct sys_read_args a = {sv[1], vxhost::uaddr(buf), (uint32_t)s.size()};
		register_t got = 0;
		ASSERT_EQ(w.call(sys_read, &a, &got), 0);
		EXPECT_EQ(std::string(buf, (size_t)got), s);
	}
}

TEST_F(SocketIovTest, RecvmsgScattersInOrderAndRefusesOver1024)
{
	const std::string s = pattern(12);
	register_t rv = -1;
	struct sys_read_args wa = {sv[0], 0, (uint32_t)s.size()};
	char *wbuf = static_cast<char *>(vxhost::user_low(s.size()));
	std::memcpy(wbuf, s.data(), s.size());
	wa.buf = vxhost::uaddr(wbuf);
	ASSERT_EQ(w.call(sys_write, &wa, &rv), 0);
	ASSERT_EQ(rv, (register_t)s.size());

	std::string got;
	EXPECT_EQ(recvmsg(1025, &got, &rv), EMSGSIZE);
	EXPECT_EQ(pending(), 12);			// nothing taken
	// Nine one-byte segments take the first nine bytes, one each.
	EXPECT_EQ(recvmsg(9, &got, &rv), 0);
	EXPECT_EQ(rv, 9);
	EXPECT_EQ(got, s.substr(0, 9));
	EXPECT_EQ(pending(), 3);
}

TEST_F(SocketIovTest, ALengthTotalPast2To31IsInvalid)
{
	char *buf = static_cast<char *>(vxhost::user_low(8));
	auto *iov = static_cast<struct user_iovec *>(vxhost::user_low(2 * sizeof(user_iovec)));
	iov[0] = {vxhost::uaddr(buf), 0x40000000u};
	iov[1] = {vxhost::uaddr(buf), 0x40000000u};	// each fits, the sum does not
	struct sys_sendmsg_args a = {sv[0], header(vxhost::uaddr(iov), 2), 0};
	EXPECT_EQ(w.call(sys_sendmsg, &a), EINVAL);
	struct sys_recvmsg_args b = {sv[1], header(vxhost::uaddr(iov), 2), 0};
	EXPECT_EQ(w.call(sys_recvmsg, &b), EINVAL);
	// 2^31 - 1 in all is a length: the empty non-blocking reader answers for its data.
	iov[1].iov_len = 0x3fffffffu;
	b.msg = header(vxhost::uaddr(iov), 2);
	EXPECT_EQ(w.call(sys_recvmsg, &b), EWOULDBLOCK);
}

} // namespace
