// The 4.3 socket calls over local sockets: the rights message, descriptors passed both
// ways, the iovec and rights limits, and the old address form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "descrip_world.h"

#include "compat/common/compat_util.h"
#include "compat/sys/socket.h"
#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/generic_io.h"
#include "kern/mbuf.h"
#include "kern/socket.h"
#include "kern/socketcall.h"
#include "kern/un.h"

using namespace vx;
using descripworld::World;

namespace {

// Checks the old 4.3 socket calls at two levels: the pure conversion of descriptor rights into a
// control message, and whole calls over a connected local pair. The fixture starts the network
// code once, gives the process a private copy of its emulation record and opens the pair, with the
// second end made non-blocking. Tests build their message header in user memory, send on the first
// end and receive on the second, and often reuse one header for several calls. Since a receive
// writes lengths back into its header, those fields must be set again before the header is reused.
// Teardown confirms that no passed descriptor is still in flight.
TEST(OldRights, TwoDescriptorsMakeA24ByteMessage)
{
	const int32_t fds[2] = {3, 4};
	uint8_t out[CMSG_RIGHTS_HDR_43 + ACCRIGHTS_43_MAX];
	std::memset(out, 0xee, sizeof out);
	ASSERT_EQ(cmsg_rights_43(fds, 8, out), 24u);
	const std::vector<uint8_t> want = {
		24, 0, 0, 0, 0xff, 0xff, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0,
	};
	EXPECT_EQ(std::vector<uint8_t>(out, out + 24), want);
	// One descriptor: room rounded to 8, the head counting only the descriptor.
	ASSERT_EQ(cmsg_rights_43(fds, 4, out), 24u);
	// The head says 16 + 4 = 20 while the call returned 24, the length rounded up to 8. Bytes 20
	// to 23 held descriptor 4 from the first conversion, so zeros there prove that the padding is
	// cleared.
	EXPECT_EQ(out[0], 20);
	EXPECT_EQ(out[20] | out[21] | out[22] | out[23], 0);
}

struct OldSockets : ::testing::Test {
	World w;
	int sv[2] = {-1, -1};
	register_t rv[2] = {};
	char tramp[40] = {};
	struct emul e = {};
	const struct emul *saved = nullptr;

	void SetUp() override
	{
		// The fixture is built anew for every test but the kernel's socket state is global, so
		// these initialisers run just once in the process.
		static bool started;
		if (!started) {
			mbinit();
			domaininit();
			soinit();
			started = true;
		}
		// The shared record is reached through a pointer to const, so the signal code range is
		// changed in a copy, and the process points at that copy until teardown.
		e = *w.p->p_emul;
		e.e_sigcode = tramp;
		e.e_esigcode = tramp + sizeof(tramp);
		saved = w.p->p_emul;
		w.p->p_emul = &e;
		// The address is the end of an 8192-byte block, so the space directly below it is usable
		// user memory.
		w.p->p_psstr = vxhost::uaddr(vxhost::user_low(8192)) + 8192;
		auto *rsv = static_cast<int32_t *>(vxhost::user_low(8));
		struct sys_socketpair_args a = {AF_LOCAL, SOCK_STREAM, 0, vxhost::uaddr(rsv)};
		ASSERT_EQ(w.call(sys_socketpair, &a), 0);
		sv[0] = rsv[0];
		sv[1] = rsv[1];
		auto *one = static_cast<int32_t *>(vxhost::user_low(4));
		*one = 1;
		// Without this, a receive on an empty queue would wait for data and hang the test instead
		// of returning EWOULDBLOCK.
		struct sys_ioctl_args io = {sv[1], FIONBIO, vxhost::uaddr(one)};
		ASSERT_EQ(w.call(sys_ioctl, &io), 0);
	}
	void TearDown() override
	{
		// The copy is a member of this fixture, so the process must let go of it before it is
		// destroyed.
		w.p->p_emul = saved;
		EXPECT_EQ(unp_rights, 0);	/* nothing left in flight; links the local family in */
	}
	int call(sy_call_t *fn, const void *a) { return w.call(fn, a, rv); }

	// Builds a header in user memory over niov vectors of 8 bytes each, an address and a length. A
	// single vector covers all of data; with several, the first len vectors take one byte each and
	// the rest are empty. For example, len 10 over 9 vectors describes 9 bytes, not 10.
	struct msghdr_43 *header(char *data, uint32_t len, int niov = 1)
	{
		auto *iov = static_cast<struct user_iovec *>(vxhost::user_low(niov * 8));
		for (int i = 0; i < niov; i++) {
			iov[i].iov_base = vxhost::uaddr(data) + (i == 0 ? 0 : std::min<uint32_t>(i, len));
			iov[i].iov_len = niov == 1 ? len : (i < (int)len ? 1 : 0);
		}
		auto *m = static_cast<struct msghdr_43 *>(vxhost::user_low(sizeof(struct msghdr_43)));
		*m = {0, 0, vxhost::uaddr(iov), niov, 0, 0};
		return m;
	}
	// Counts the occupied slots among the first 64 descriptors, which lets a test see how many a
	// receive has added.
	int open_files() const
	{
		int n = 0;
		for (int i = 0; i < 64; i++)
			n += fd_getfile(w.p->p_fd, i) != nullptr;
		return n;
	}
};

TEST_F(OldSockets, RightsPassBothWays)
{
	char *data = static_cast<char *>(vxhost::user_low(8));
	std::memcpy(data, "ab", 2);
	auto *fds = static_cast<int32_t *>(vxhost::user_low(8));
	fds[0] = sv[0];
	fds[1] = sv[1];
	struct msghdr_43 *m = header(data, 2);
	m->msg_accrights = vxhost::uaddr(fds);
	m->msg_accrightslen = 8;
	struct compat_43_sys_msg_args sa = {sv[0], vxhost::uaddr(m), 0};
	ASSERT_EQ(call(compat_43_sys_sendmsg, &sa), 0);
	EXPECT_EQ(rv[0], 2);
	// Counted after the send, so the difference is due to the receive alone.
	const int before = open_files();
	char *in = static_cast<char *>(vxhost::user_low(8));
	auto *got = static_cast<int32_t *>(vxhost::user_low(16));
	// Every untouched slot reads as -1, which is how the check on got[2] detects a write past the
	// two descriptors received.
	std::memset(got, 0xff, 16);
	struct msghdr_43 *r = header(in, 8);
	r->msg_accrights = vxhost::uaddr(got);
	r->msg_accrightslen = 16;
	struct compat_43_sys_msg_args ra = {sv[1], vxhost::uaddr(r), 0};
	ASSERT_EQ(call(compat_43_sys_recvmsg, &ra), 0);
	EXPECT_EQ(rv[0], 2);
	EXPECT_EQ(std::string(in, 2), "ab");
	EXPECT_EQ(r->msg_accrightslen, 8);
	EXPECT_EQ(open_files(), before + 2);
	for (int i = 0; i < 2; i++)
		EXPECT_NE(fd_getfile(w.p->p_fd, got[i]), nullptr) << got[i];
	EXPECT_EQ(got[2], -1);	/* nothing past the rights */
	// One descriptor arrives as one, not as it and descriptor 0.
	m->msg_accrightslen = 4;
	ASSERT_EQ(call(compat_43_sys_sendmsg, &sa), 0);
	// The first receive wrote 8 here, so the room for 16 bytes is offered again.
	r->msg_accrightslen = 16;
	ASSERT_EQ(call(compat_43_sys_recvmsg, &ra), 0);
	EXPECT_EQ(r->msg_accrightslen, 4);
	EXPECT_EQ(open_files(), before + 3);
}

TEST_F(OldSockets, LimitsOfTheOldHeader)
{
	char *data = static_cast<char *>(vxhost::user_low(16));
	std::memcpy(data, "0123456789", 10);
	struct msghdr_43 *m = header(data, 10, 9);	/* past the frame's eight */
	struct compat_43_sys_msg_args sa = {sv[0], vxhost::uaddr(m), 0};
	ASSERT_EQ(call(compat_43_sys_sendmsg, &sa), 0);
	EXPECT_EQ(rv[0], 9);	/* one byte per iovec */
	m->msg_iovlen = 1025;
	EXPECT_EQ(call(compat_43_sys_sendmsg, &sa), EMSGSIZE);
	struct compat_43_sys_msg_args ra = {sv[1], vxhost::uaddr(m), 0};
	EXPECT_EQ(call(compat_43_sys_recvmsg, &ra), EMSGSIZE);
	// Each field goes back to an acceptable value before the next is made too large, so that every
	// error can be traced to one limit.
	m->msg_iovlen = 1;
	m->msg_accrights = vxhost::uaddr(data);
	m->msg_accrightslen = 225;
	EXPECT_EQ(call(compat_43_sys_sendmsg, &sa), EINVAL);
	EXPECT_EQ(call(compat_43_sys_recvmsg, &ra), EINVAL);
	m->msg_accrightslen = 0;
	m->msg_name = vxhost::uaddr(data);
	m->msg_namelen = 256;
	EXPECT_EQ(call(compat_43_sys_sendmsg, &sa), EINVAL);
}

TEST_F(OldSockets, SendRecvAndAnEmptyNameLeftAlone)
{
	char *data = static_cast<char *>(vxhost::user_low(8));
	std::memcpy(data, "xyz", 3);
	struct compat_43_sys_send_args s = {sv[0], vxhost::uaddr(data), 3, 0};
	ASSERT_EQ(call(compat_43_sys_send, &s), 0);
	EXPECT_EQ(rv[0], 3);
	char *in = static_cast<char *>(vxhost::user_low(8));
	char *name = static_cast<char *>(vxhost::user_low(16));
	std::memset(name, 0x5a, 16);
	struct msghdr_43 *r = header(in, 8);
	r->msg_name = vxhost::uaddr(name);
	// The sending end was never bound, so there is no name to deliver: the length comes back as 0
	// and the 0x5a filler must survive.
	r->msg_namelen = 16;
	struct compat_43_sys_msg_args ra = {sv[1], vxhost::uaddr(r), 0};
	ASSERT_EQ(call(compat_43_sys_recvmsg, &ra), 0);
	EXPECT_EQ(rv[0], 3);
	EXPECT_EQ(r->msg_namelen, 0);
	EXPECT_EQ((uint8_t)name[0], 0x5a);
	EXPECT_EQ((uint8_t)name[1], 0x5a);
	// The message above was the only one queued, so this receive finds nothing.
	struct compat_43_sys_recv_args rc = {sv[1], vxhost::uaddr(in), 8, 0};
	EXPECT_EQ(call(compat_43_sys_recv, &rc), EWOULDBLOCK);
}

TEST_F(OldSockets, TheOldAddressForm)
{
	// An unbound local socket has no name to convert: the buffer stays.
	auto *sa = static_cast<uint8_t *>(vxhost::user_low(32));
	auto *len = static_cast<uint32_t *>(vxhost::user_low(4));
	*len = 32;
	std::memset(sa, 0xee, 32);
	struct compat_43_sys_getsockname_args g = {sv[0], vxhost::uaddr(sa), vxhost::uaddr(len)};
	ASSERT_EQ(call(compat_43_sys_getsockname, &g), 0);
	// A length below 2 does not even cover the family field, so there is nothing to convert and
	// the 0xee filler stays.
	EXPECT_LT(*len, 2u);
	EXPECT_EQ(sa[0], 0xee);
	EXPECT_EQ(sa[1], 0xee);
	// The current form starts with a length byte, 16, and a family byte, 2. The old form has a
	// 16-bit family in that place, stored low byte first as 2, 0; the port and address bytes do
	// not move.
	const uint8_t v4[8] = {16, 2, 0x12, 0x34, 10, 0, 0, 1};
	std::memcpy(sa, v4, 8);
	ASSERT_EQ(sockaddr_43_put(vxhost::uaddr(sa)), 0);
	const uint8_t want[8] = {2, 0, 0x12, 0x34, 10, 0, 0, 1};
	EXPECT_EQ(std::memcmp(sa, want, 8), 0);
	// Descriptor 40 is not open. Both name calls take the same argument layout, so the getsockname
	// record serves for getpeername.
	struct compat_43_sys_getsockname_args bad = {40, vxhost::uaddr(sa), vxhost::uaddr(len)};
	EXPECT_EQ(call(compat_43_sys_getpeername, &bad), EBADF);
}

} // namespace
