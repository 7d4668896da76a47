// Local sockets through the system calls: stream pairs with their back-pressure and
// sleeps, datagram pairs and their drops, descriptor passing with truncation, disposal,
// the collector and the leaks a failed send must not cause, options, names and stat.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "alloc_sleep.h"
#include "descrip_world.h"

#include "kern/domain.h"
#include "kern/fcntl.h"
#include "kern/generic_io.h"
#include "kern/mbuf.h"
#include "kern/pool.h"
#include "kern/socket.h"
#include "kern/socketcall.h"
#include "kern/sysctl.h"
#include "kern/un.h"

extern void (*vxtest_malloc_sleep)(void);

using namespace vx;
using descripworld::World;

namespace {

// Runs the socket system calls as one process, with helpers that place arguments in user memory.
// Comparing nfiles with base_files at the end of a test shows whether any open file leaked.
struct LocalTest : ::testing::Test {
	World w;
	int base_files = 0;

	void SetUp() override
	{
		static bool started;
		if (!started) {
			mbinit();
			domaininit();
			soinit();
			socket_sysctl_setup();
			sysctl_init();
			started = true;
		}
		// Socket inode numbers start again from 1, which the stat test depends on.
		unp_ino = 0;
		base_files = nfiles;
	}
	void TearDown() override
	{
		// A right still counted here would be a descriptor left in flight by the test.
		EXPECT_EQ(unp_rights, 0);
		vxhost::alloc_sleep_reset();
		// The accept test plants a signal; leaving it would interrupt sleeps in later tests.
		vxhost::sched_neighbours().signal = 0;
		w.p->ps_sigcheck = 0;
	}

	// The descriptors in sv mean something only when the result is 0.
	int socketpair(int type, int sv[2])
	{
		auto *rsv = static_cast<int32_t *>(vxhost::user_low(8));
		struct sys_socketpair_args a = {AF_LOCAL, type, 0, vxhost::uaddr(rsv)};
		int error = w.call(sys_socketpair, &a);
		sv[0] = rsv[0];
		sv[1] = rsv[1];
		return error;
	}
	int sock(int type)
	{
		struct sys_socket_args a = {AF_LOCAL, type, 0};
		register_t rv = -1;
		int error = w.call(sys_socket, &a, &rv);
		return error != 0 ? -error : (int)rv;
	}
	int write(int fd, const std::string &s, register_t *n = nullptr)
	{
		// The extra byte keeps the allocation from being zero-sized when the string is empty.
		char *buf = static_cast<char *>(vxhost::user_low(s.size() + 1));
		std::memcpy(buf, s.data(), s.size());
		struct sys_read_args a = {fd, vxhost::uaddr(buf), (uint32_t)s.size()};
		register_t rv = 0;
		int error = w.call(sys_write, &a, &rv);
		if (n != nullptr)
			*n = rv;
		return error;
	}
	// An empty string can mean end of file or an error; errp tells them apart.
	std::string read(int fd, size_t n, int *errp = nullptr)
	{
		char *buf = static_cast<char *>(vxhost::user_low(n + 1));
		struct sys_read_args a = {fd, vxhost::uaddr(buf), (uint32_t)n};
		register_t rv = 0;
		int error = w.call(sys_read, &a, &rv);
		if (errp != nullptr)
			*errp = error;
		return error != 0 ? std::string() : std::string(buf, (size_t)rv);
	}
	int close(int fd)
	{
		struct sys_close_args a = {fd};
		return w.call(sys_close, &a);
	}
	int setopt(int fd, int level, int name, const void *val, uint32_t len)
	{
		void *u = vxhost::user_low(len + 1);
		std::memcpy(u, val, len);
		struct sys_setsockopt_args a = {fd, level, name, vxhost::uaddr(u), len};
		return w.call(sys_setsockopt, &a);
	}
	// On entry *len is the room at val, and on return it is the length the kernel reported, which
	// is also how much is copied out.
	int getopt(int fd, int level, int name, void *val, uint32_t *len)
	{
		void *u = vxhost::user_low(*len + 1);
		auto *ul = static_cast<uint32_t *>(vxhost::user_low(4));
		*ul = *len;
		struct sys_getsockopt_args a = {fd, level, name, vxhost::uaddr(u), vxhost::uaddr(ul)};
		int error = w.call(sys_getsockopt, &a);
		*len = *ul;
		std::memcpy(val, u, *len);
		return error;
	}
	int optint(int fd, int name)
	{
		int32_t v = -1;
		uint32_t len = 4;
		EXPECT_EQ(getopt(fd, SOL_SOCKET, name, &v, &len), 0);
		return v;
	}
	// There is no check on the descriptor: it must be open and refer to a socket.
	struct socket *so_of(int fd)
	{
		return static_cast<struct socket *>(fd_getfile(w.p->p_fd, fd)->f_data);
	}

	/* sendmsg of data with a rights message naming fds (cmsg_len may be overridden). */
	int send_rights(int s, const std::string &data, std::vector<int32_t> fds,
	    int cmsg_len = -1, bool named = false)
	{
		auto *to = static_cast<uint8_t *>(vxhost::user_low(16));
		// This address goes with the message only when named is true. No path is written into it,
		// so it serves for sends that have to fail on their destination.
		to[0] = 16;
		to[1] = AF_LOCAL;
		int clen = CMSG_ALIGN_HDR + (int)fds.size() * 4;
		auto *c = static_cast<uint8_t *>(vxhost::user_low((size_t)clen));
		// An override changes just the length inside the header, while msg_controllen keeps the
		// real size. That lets a test send a header that disagrees with its buffer: one descriptor
		// really takes 16 + 4 = 20 bytes, and the bad case claims 19.
		struct cmsghdr h = {(uint32_t)(cmsg_len >= 0 ? cmsg_len : clen), SOL_SOCKET,
		    SCM_RIGHTS};
		std::memcpy(c, &h, sizeof(h));
		std::memcpy(c + CMSG_ALIGN_HDR, fds.data(), fds.size() * 4);
		char *buf = static_cast<char *>(vxhost::user_low(data.size() + 1));
		std::memcpy(buf, data.data(), data.size());
		auto *iov = static_cast<struct user_iovec *>(vxhost::user_low(8));
		iov->iov_base = vxhost::uaddr(buf);
		iov->iov_len = (uint32_t)data.size();
		auto *msg = static_cast<struct msghdr *>(vxhost::user_low(sizeof(struct msghdr)));
		*msg = {named ? vxhost::uaddr(to) : 0, named ? 16u : 0u, vxhost::uaddr(iov), 1,
		    vxhost::uaddr(c), (uint32_t)clen, 0};
		struct sys_sendmsg_args a = {s, vxhost::uaddr(msg), 0};
		return w.call(sys_sendmsg, &a);
	}
	struct Recv {
		int error;
		std::string data;
		std::vector<uint8_t> control;
		int flags;
	};
	// With room 0 no control buffer is passed at all. The control bytes and flags are taken from
	// what the kernel wrote back into the message header, so check error before using them.
	Recv recv_msg(int s, size_t n, uint32_t room)
	{
		char *buf = static_cast<char *>(vxhost::user_low(n + 1));
		auto *c = static_cast<uint8_t *>(vxhost::user_low(room + 1));
		auto *iov = static_cast<struct user_iovec *>(vxhost::user_low(8));
		iov->iov_base = vxhost::uaddr(buf);
		iov->iov_len = (uint32_t)n;
		auto *msg = static_cast<struct msghdr *>(vxhost::user_low(sizeof(struct msghdr)));
		*msg = {0, 0, vxhost::uaddr(iov), 1, room ? vxhost::uaddr(c) : 0, room, 0};
		struct sys_recvmsg_args a = {s, vxhost::uaddr(msg), 0};
		register_t rv = 0;
		Recv r;
		r.error = w.call(sys_recvmsg, &a, &rv);
		r.data.assign(buf, r.error ? 0 : (size_t)rv);
		r.control.assign(c, c + msg->msg_controllen);
		r.flags = msg->msg_flags;
		return r;
	}
	// Copies the bytes out because the vector gives no alignment promise for an int32_t. The
	// caller must know that at least i + 1 descriptors arrived.
	int32_t right_at(const Recv &r, int i)
	{
		int32_t fd;
		std::memcpy(&fd, r.control.data() + CMSG_ALIGN_HDR + i * 4, 4);
		return fd;
	}
};

TEST_F(LocalTest, StreamPairCarriesBytesBothWays)
{
	int sv[2];
	ASSERT_EQ(socketpair(SOCK_STREAM, sv), 0);
	EXPECT_EQ(nfiles, base_files + 2);
	EXPECT_EQ(write(sv[0], "hello"), 0);
	EXPECT_EQ(write(sv[1], "back"), 0);
	/* Stream data never waits in the sender's buffer. */
	EXPECT_EQ(so_of(sv[0])->so_snd.sb_cc, 0u);
	auto *n = vxhost::user_new<int32_t>();
	struct sys_ioctl_args ia = {sv[1], (uint32_t)FIONREAD, vxhost::uaddr(n)};
	EXPECT_EQ(w.call(sys_ioctl, &ia), 0);
	// The count covers what waits for sv[1] to read, the five bytes of "hello", and not the "back"
	// it sent.
	EXPECT_EQ(*n, 5);
	EXPECT_EQ(read(sv[1], 100), "hello");
	// A stream keeps no message boundaries, so a short read leaves the remaining bytes for the
	// next one.
	EXPECT_EQ(read(sv[0], 2), "ba");
	EXPECT_EQ(read(sv[0], 100), "ck");
	/* Non-blocking and empty: 35. */
	*n = 1;
	struct sys_ioctl_args nb = {sv[0], (uint32_t)FIONBIO, vxhost::uaddr(n)};
	EXPECT_EQ(w.call(sys_ioctl, &nb), 0);
	int err;
	read(sv[0], 10, &err);
	EXPECT_EQ(err, EWOULDBLOCK);
	/* After the reader closes, a write is EPIPE. */
	EXPECT_EQ(close(sv[1]), 0);
	// The two directions differ once the peer has gone: writing fails, while reading reports a
	// plain end of file.
	EXPECT_EQ(write(sv[0], "x"), EPIPE);
	read(sv[0], 10, &err);
	EXPECT_EQ(err, 0);	/* end of file */
	EXPECT_EQ(close(sv[0]), 0);
	EXPECT_EQ(nfiles, base_files);
}

TEST_F(LocalTest, StreamBackPressureSleepsAndResumesInOrder)
{
	int sv[2];
	ASSERT_EQ(socketpair(SOCK_STREAM, sv), 0);
	// Three times the 4096-byte receive buffer, so the writer can't finish without the reader's
	// help.
	std::string big(12288, 0);
	// i * 7 alone repeats every 256 bytes, which would make one 4096-byte stretch look like the
	// next. The i / 253 term breaks that: byte 0 is 0 and byte 4096 is 16, so lost or reordered
	// stretches show up in the final comparison.
	for (size_t i = 0; i < big.size(); i++)
		big[i] = (char)(i * 7 + i / 253);
	register_t written = -1;
	int werror = -1;
	char *ubig = static_cast<char *>(vxhost::user_low(big.size()));
	std::memcpy(ubig, big.data(), big.size());
	// The write runs on its own LWP, since it sleeps on a full buffer while the test does the
	// reading.
	lwp *writer = w.run([&] {
		struct sys_read_args a = {sv[0], vxhost::uaddr(ubig), (uint32_t)big.size()};
		werror = sys_write(curlwp, &a, &written);
	});
	w.settle();
	struct socket *rso = so_of(sv[1]);
	EXPECT_EQ(rso->so_rcv.sb_cc, 4096u);
	EXPECT_EQ(writer->l_stat, LSSLEEP);
	EXPECT_STREQ(writer->l_wmesg, "netio");

	std::string got = read(sv[1], 1000);
	w.settle();
	/* Space 1000 is under the low-water mark 2048: the writer sleeps on. */
	EXPECT_EQ(writer->l_stat, LSSLEEP);
	EXPECT_EQ(rso->so_rcv.sb_cc, 3096u);
	// The buffer drops from 3096 to 1096 bytes, which brings the free space past the low-water
	// mark.
	got += read(sv[1], 2000);
	w.settle();
	/* 3000 free: it runs and fills the buffer again. */
	EXPECT_EQ(rso->so_rcv.sb_cc, 4096u);
	// Settling after each read lets the writer refill the buffer, so the next read finds data
	// until all 12288 bytes have come through.
	while (got.size() < big.size()) {
		got += read(sv[1], 4096);
		w.settle();
	}
	EXPECT_EQ(werror, 0);
	EXPECT_EQ(written, 12288);
	EXPECT_TRUE(got == big);
	close(sv[0]);
	close(sv[1]);
}

TEST_F(LocalTest, DatagramsKeepBoundariesAndCountDrops)
{
	int sv[2];
	ASSERT_EQ(socketpair(SOCK_DGRAM, sv), 0);
	std::string d(2048, 'd');
	EXPECT_EQ(write(sv[0], d), 0);
	EXPECT_EQ(write(sv[0], d), 0);
	// Two datagrams of 2048 bytes fill the 4096-byte receive buffer. A third is refused at once
	// where a stream writer would sleep, and the drop is counted at the receiver.
	EXPECT_EQ(write(sv[0], d), ENOBUFS);
	EXPECT_EQ(optint(sv[1], SO_DROPCOUNT), 1);
	/* Over the send size without waiting. */
	EXPECT_EQ(write(sv[0], std::string(2049, 'x')), EMSGSIZE);

	// Ten bytes are taken from a datagram of 2048. The next read returns 2048 bytes, not 2038,
	// because it starts at the second datagram.
	Recv r = recv_msg(sv[1], 10, 0);
	EXPECT_EQ(r.error, 0);
	EXPECT_EQ(r.data, std::string(10, 'd'));
	EXPECT_TRUE(r.flags & MSG_TRUNC);
	EXPECT_EQ(read(sv[1], 4096).size(), 2048u);	/* the rest of the first went */
	close(sv[0]);
	close(sv[1]);
}

TEST_F(LocalTest, RightsPassedLandInTheLowestFreeDescriptor)
{
	int sv[2], pass[2];
	ASSERT_EQ(socketpair(SOCK_STREAM, sv), 0);
	ASSERT_EQ(socketpair(SOCK_STREAM, pass), 0);
	struct file *fp = fd_getfile(w.p->p_fd, pass[1]);
	ASSERT_EQ(send_rights(sv[0], "r", {pass[1]}), 0);
	EXPECT_EQ(unp_rights, 1);
	EXPECT_EQ(fp->f_msgcount, 1u);
	// One reference belongs to the descriptor and one to the message in flight.
	EXPECT_EQ(fp->f_refcount, 2u);
	EXPECT_EQ(close(pass[1]), 0);	/* the message keeps the file */
	EXPECT_EQ(fp->f_refcount, 1u);

	Recv r = recv_msg(sv[1], 10, 64);
	ASSERT_EQ(r.error, 0);
	EXPECT_EQ(r.data, "r");
	// The message itself is 20 bytes, a 16-byte header and one descriptor, and it takes up 24 in
	// the control buffer with padding.
	ASSERT_EQ(r.control.size(), 24u);
	struct cmsghdr h;
	std::memcpy(&h, r.control.data(), sizeof(h));
	EXPECT_EQ(h.cmsg_len, 20u);
	EXPECT_EQ(h.cmsg_type, SCM_RIGHTS);
	int nfd = right_at(r, 0);
	EXPECT_EQ(nfd, pass[1]);	/* the slot just freed is the lowest */
	EXPECT_EQ(fd_getfile(w.p->p_fd, nfd), fp);
	EXPECT_EQ(fp->f_msgcount, 0u);
	EXPECT_EQ(unp_rights, 0);
	// Traffic through the new descriptor shows that the connection survived the sender's close of
	// its own copy.
	EXPECT_EQ(write(pass[0], "via"), 0);
	EXPECT_EQ(read(nfd, 10), "via");
	for (int fd : {sv[0], sv[1], pass[0], nfd})
		close(fd);
	EXPECT_EQ(nfiles, base_files);
}

TEST_F(LocalTest, TruncatedControlClosesTheRightsThatDidNotFit)
{
	int sv[2], a[2];
	ASSERT_EQ(socketpair(SOCK_STREAM, sv), 0);
	ASSERT_EQ(socketpair(SOCK_STREAM, a), 0);
	ASSERT_EQ(send_rights(sv[0], "x", {a[0], a[1]}), 0);
	int files_before = nfiles;
	// Room for 20 bytes holds the header and exactly one of the two descriptors sent.
	Recv r = recv_msg(sv[1], 10, 20);
	ASSERT_EQ(r.error, 0);
	EXPECT_TRUE(r.flags & MSG_CTRUNC);
	EXPECT_EQ(r.control.size(), 20u);
	int first = right_at(r, 0);
	EXPECT_NE(fd_getfile(w.p->p_fd, first), nullptr);
	/* Two descriptors were made; the second, which did not fit, is closed again. */
	int count = 0;
	for (int fd = 0; fd < 20; fd++)
		count += fd_getfile(w.p->p_fd, fd) != nullptr;
	// Four descriptors from the two pairs and the one right that fitted.
	EXPECT_EQ(count, 5);
	// Receiving a right adds a descriptor for a file that is already open, so the number of files
	// stays the same.
	EXPECT_EQ(nfiles, files_before);
	// The received duplicate has to be closed as well, or its file would stay open and the last
	// check would fail.
	for (int fd = 0; fd < 20; fd++)
		if (fd_getfile(w.p->p_fd, fd) != nullptr)
			close(fd);
	EXPECT_EQ(nfiles, base_files);
}

TEST_F(LocalTest, BadRightsMessages)
{
	int sv[2];
	ASSERT_EQ(socketpair(SOCK_STREAM, sv), 0);
	EXPECT_EQ(send_rights(sv[0], "x", {sv[0]}, 19), EINVAL);
	// The length is correct here, but descriptor 57 isn't open.
	EXPECT_EQ(send_rights(sv[0], "x", {57}), EBADF);
	const void *none = nullptr;
	register_t kq = -1;
	ASSERT_EQ(w.call(sys_kqueue, none, &kq), 0);
	struct file *kfp = fd_getfile(w.p->p_fd, (int)kq);
	uint32_t refs = kfp->f_refcount;
	// The good descriptor comes before the kqueue, which can't be passed. The checks below show
	// that refusing the second leaves no reference on the first and no data queued.
	EXPECT_EQ(send_rights(sv[0], "x", {sv[1], (int32_t)kq}), EINVAL);
	EXPECT_EQ(kfp->f_refcount, refs);
	EXPECT_EQ(fd_getfile(w.p->p_fd, sv[1])->f_refcount, 1u);
	EXPECT_EQ(so_of(sv[1])->so_rcv.sb_cc, 0u);
	close((int)kq);
	close(sv[0]);
	close(sv[1]);
}

TEST_F(LocalTest, AFailedSendGivesItsRightsBack)
{
	int s = sock(SOCK_DGRAM);
	ASSERT_GE(s, 0);
	int a[2];
	ASSERT_EQ(socketpair(SOCK_STREAM, a), 0);
	// Each failed send below must bring this file back to one reference, the one held by its
	// descriptor; a higher count would mean that the file outlives its close.
	struct file *fp = fd_getfile(w.p->p_fd, a[0]);
	int sv[2];
	ASSERT_EQ(socketpair(SOCK_DGRAM, sv), 0);
	/* Connected and given an address: refused after the rights were taken. */
	EXPECT_EQ(send_rights(sv[0], "x", {a[0]}, -1, true), EISCONN);
	EXPECT_EQ(unp_rights, 0);
	EXPECT_EQ(fp->f_msgcount, 0u);
	EXPECT_EQ(fp->f_refcount, 1u);
	/* An address that names nothing: the same. */
	EXPECT_EQ(send_rights(s, "x", {a[0]}, -1, true), ENOENT);
	EXPECT_EQ(unp_rights, 0);
	EXPECT_EQ(fp->f_refcount, 1u);
	/* A full datagram receiver refuses the message: the same. */
	EXPECT_EQ(write(sv[0], std::string(2048, 'a')), 0);
	EXPECT_EQ(write(sv[0], std::string(2048, 'a')), 0);
	EXPECT_EQ(send_rights(sv[0], "x", {a[0]}), ENOBUFS);
	EXPECT_EQ(unp_rights, 0);
	EXPECT_EQ(fp->f_refcount, 1u);
	for (int fd : {s, a[0], a[1], sv[0], sv[1]})
		close(fd);
	EXPECT_EQ(nfiles, base_files);
}

TEST_F(LocalTest, ClosingTheHolderDisposesRightsInFlight)
{
	int sv[2], a[2];
	ASSERT_EQ(socketpair(SOCK_STREAM, sv), 0);
	ASSERT_EQ(socketpair(SOCK_STREAM, a), 0);
	ASSERT_EQ(send_rights(sv[0], "x", {a[1]}), 0);
	close(a[1]);
	// All four files are still open although one descriptor is closed: the message holds a[1]'s
	// file.
	EXPECT_EQ(nfiles, base_files + 4);
	close(sv[1]);	/* the message goes with the buffer; so does the passed file */
	EXPECT_EQ(unp_rights, 0);
	EXPECT_EQ(nfiles, base_files + 2);
	// The failed write shows that a[1]'s socket was really closed, and not merely dropped from the
	// count.
	EXPECT_EQ(write(a[0], "x"), EPIPE);
	close(sv[0]);
	close(a[0]);
}

TEST_F(LocalTest, TheCollectorClosesATwoSocketCycle)
{
	int sv[2];
	ASSERT_EQ(socketpair(SOCK_STREAM, sv), 0);
	/* Each end's descriptor ends up in the other's receive buffer. */
	ASSERT_EQ(send_rights(sv[0], "a", {sv[0]}), 0);
	ASSERT_EQ(send_rights(sv[1], "b", {sv[1]}), 0);
	close(sv[0]);
	close(sv[1]);
	EXPECT_EQ(unp_rights, 2);
	EXPECT_EQ(nfiles, base_files + 2);	/* only the messages hold them */
	/* Any local detach with rights in flight runs the collector. */
	int s = sock(SOCK_STREAM);
	ASSERT_GE(s, 0);
	close(s);
	EXPECT_EQ(unp_rights, 0);
	EXPECT_EQ(nfiles, base_files);
	EXPECT_EQ(unp_gcing, 0);
}

TEST_F(LocalTest, SocketLevelOptions)
{
	int s = sock(SOCK_STREAM);
	ASSERT_GE(s, 0);
	int32_t one = 1;
	EXPECT_EQ(setopt(s, SOL_SOCKET, SO_REUSEADDR, &one, 4), 0);
	// A flag option reads back as its own bit, not as 1; for SO_REUSEADDR that is 4.
	EXPECT_EQ(optint(s, SO_REUSEADDR), 4);
	int32_t v;
	uint32_t len = 4;
	EXPECT_EQ(getopt(s, SOL_SOCKET, SO_ACCEPTCONN, &v, &len), ENOPROTOOPT);
	EXPECT_EQ(setopt(s, SOL_SOCKET, SO_ACCEPTCONN, &one, 4), ENOPROTOOPT);

	// The accepted seconds run from 0 to 32767, the largest signed 16-bit value. The last row is
	// refused and must leave the 32767 set before it in place, which the getopt below checks.
	struct {
		int32_t on, secs;
		int error;
	} linger[] = {{1, 5, 0}, {1, -1, EDOM}, {1, 32767, 0}, {1, 32768, EDOM}};
	for (auto &r : linger) {
		int32_t l[2] = {r.on, r.secs};
		EXPECT_EQ(setopt(s, SOL_SOCKET, SO_LINGER, l, 8), r.error) << r.secs;
	}
	int32_t l4 = 1;
	// Four bytes are only half of the on-and-seconds pair.
	EXPECT_EQ(setopt(s, SOL_SOCKET, SO_LINGER, &l4, 4), EINVAL);
	int32_t lg[2];
	len = 8;
	EXPECT_EQ(getopt(s, SOL_SOCKET, SO_LINGER, lg, &len), 0);
	// The on word follows the same rule as the flag options and comes back as the option's bit.
	EXPECT_EQ(lg[0], SO_LINGER);
	EXPECT_EQ(lg[1], 32767);

	// Timeouts are kept in ticks. One microsecond is rounded up to one tick, and one second makes
	// hz ticks. Negative parts, and a number of seconds too large to keep as ticks, are refused
	// with EDOM.
	struct {
		int32_t sec, usec;
		int error, ticks;
	} timeo[] = {{0, 1, 0, 1}, {1, 0, 0, hz}, {-1, 0, EDOM, 0}, {0, -5, EDOM, 0},
	    {2147483647, 0, EDOM, 0}};
	for (auto &r : timeo) {
		int32_t tv[2] = {r.sec, r.usec};
		EXPECT_EQ(setopt(s, SOL_SOCKET, SO_RCVTIMEO, tv, 8), r.error) << r.sec;
		if (r.error == 0) {
			EXPECT_EQ(so_of(s)->so_rcv.sb_waittime, r.ticks);
		}
	}
	int32_t big = 100000;
	EXPECT_EQ(setopt(s, SOL_SOCKET, SO_SNDLOWAT, &big, 4), 0);
	// A low-water mark above the buffer's size is accepted but cut to that size; otherwise a
	// writer could wait for space that can never exist.
	EXPECT_EQ(optint(s, SO_SNDLOWAT), 4096);
	// The error is planted directly in the socket. Reading SO_ERROR also clears it, so the second
	// read gives 0.
	so_of(s)->so_err = ECONNRESET;
	EXPECT_EQ(optint(s, SO_ERROR), ECONNRESET);
	EXPECT_EQ(optint(s, SO_ERROR), 0);
	EXPECT_EQ(optint(s, SO_TYPE), SOCK_STREAM);
	/* Over 2048 bytes, and the local protocol's own level. */
	std::vector<uint8_t> huge(2049);
	EXPECT_EQ(setopt(s, SOL_SOCKET, SO_DEBUG, huge.data(), 2049), EINVAL);
	EXPECT_EQ(setopt(s, 0, LOCAL_OPT_CREDS, &one, 4), 0);
	// Two bytes are too few for an integer option.
	EXPECT_EQ(setopt(s, 0, LOCAL_OPT_CREDS, &one, 2), EINVAL);
	len = 4;
	EXPECT_EQ(getopt(s, 0, LOCAL_OPT_CREDS, &v, &len), 0);
	EXPECT_EQ(v, 1);
	// The ways to shut down are 0, 1 and 2, so 3 is the first value out of range.
	struct sys_shutdown_args sh = {s, 3};
	EXPECT_EQ(w.call(sys_shutdown, &sh), EINVAL);
	close(s);
}

TEST_F(LocalTest, NamesAndStat)
{
	int s = sock(SOCK_STREAM);
	ASSERT_GE(s, 0);
	// A length of 256 is too long, and 0 and 1 don't even cover the length byte and family.
	// Lengths 2 and 16 pass the size checks and fail later, when the name is looked up.
	struct {
		uint32_t len;
		int error;
	} rows[] = {{256, EINVAL}, {1, EINVAL}, {0, EINVAL}, {2, ENOENT}, {16, ENOENT}};
	for (auto &r : rows) {
		auto *a = static_cast<uint8_t *>(vxhost::user_low(260));
		a[0] = (uint8_t)r.len;
		a[1] = AF_LOCAL;
		std::strcpy(reinterpret_cast<char *>(a + 2), "sock");
		struct sys_bind_args b = {s, vxhost::uaddr(a), r.len};
		EXPECT_EQ(w.call(sys_bind, &b), r.error) << r.len;
	}
	struct sys_listen_args la = {s, 5};
	EXPECT_EQ(w.call(sys_listen, &la), EINVAL);	/* unbound */

	int sv[2];
	ASSERT_EQ(socketpair(SOCK_STREAM, sv), 0);
	auto *st = vxhost::user_new<vx::stat>();
	// Numbers are given out at the first stat, not at creation: s is older but has taken none.
	// sv[0] gets 1, sv[1] gets 2, and the repeated sv[0] must still answer 1.
	for (int fd : {sv[0], sv[1], sv[0]}) {
		struct sys___fstat13_args fa = {fd, vxhost::uaddr(st)};
		ASSERT_EQ(w.call(sys___fstat13, &fa), 0);
		EXPECT_EQ(st->st_mode, S_IFSOCK);
		EXPECT_EQ(st->st_ino, fd == sv[0] ? 1u : 2u);
		EXPECT_EQ(st->st_blksize, 4096u);
	}
	/* The peer of an unbound socket: the all-zero name, length byte 0. */
	auto *name = static_cast<uint8_t *>(vxhost::user_low(128));
	auto *nl = vxhost::user_new<uint32_t>();
	*nl = 128;
	struct sys_getsockname_args ga = {sv[0], vxhost::uaddr(name), vxhost::uaddr(nl)};
	EXPECT_EQ(w.call(sys_getpeername, &ga), 0);
	EXPECT_EQ(*nl, 0u);
	*nl = 128;
	// The same arguments are reused for a socket that has no peer at all, which is an error and
	// not an empty name.
	ga.fdes = s;
	EXPECT_EQ(w.call(sys_getpeername, &ga), ENOTCONN);
	for (int fd : {s, sv[0], sv[1]})
		close(fd);
}

TEST_F(LocalTest, AClosePendingDuringTheConversionsAllocationIsSeenFirst)
{
	int sv[2], a[2];
	ASSERT_EQ(socketpair(SOCK_STREAM, sv), 0);
	ASSERT_EQ(socketpair(SOCK_STREAM, a), 0);
	/* Enough descriptors that the converted message needs storage of its own. */
	std::vector<int32_t> fds(27, a[0]);
	// The descriptor to be closed is the last of the 27, after 26 entries for a[0] that would need
	// giving back if they had been taken.
	fds[26] = a[1];
	static LocalTest *self;
	static int victim;
	self = this;
	victim = a[1];
	/* Another LWP closes a passed descriptor while the allocation sleeps. */
	vxtest_malloc_sleep = [] {
		// The hook removes itself first, so it runs once. It calls fdrelease directly because it
		// is already inside the sending system call.
		vxtest_malloc_sleep = nullptr;
		(void)fdrelease(self->w.p, victim);
	};
	int error = send_rights(sv[0], "x", fds);
	vxtest_malloc_sleep = nullptr;
	// EBADF shows that the descriptor closed during the sleep was noticed. The counts below show
	// that the 26 good entries left nothing behind.
	EXPECT_EQ(error, EBADF);
	EXPECT_EQ(unp_rights, 0);
	EXPECT_EQ(fd_getfile(w.p->p_fd, a[0])->f_refcount, 1u);
	EXPECT_EQ(fd_getfile(w.p->p_fd, a[1]), nullptr);
	/* Without a close the same message goes through, converted in new storage. */
	fds[26] = a[0];
	ASSERT_EQ(send_rights(sv[0], "x", fds), 0);
	EXPECT_EQ(unp_rights, 27);
	// The same descriptor sent 27 times is counted once for each entry.
	EXPECT_EQ(fd_getfile(w.p->p_fd, a[0])->f_msgcount, 27u);
	close(sv[1]);	/* disposes them */
	EXPECT_EQ(unp_rights, 0);
	EXPECT_EQ(fd_getfile(w.p->p_fd, a[0])->f_refcount, 1u);
	close(sv[0]);
	close(a[0]);
	EXPECT_EQ(nfiles, base_files);
}

TEST_F(LocalTest, CredentialsOnceOnAStreamOnEveryDatagram)
{
	struct {
		int type;
		int creds_msgs;	/* of two messages */
	} rows[] = {{SOCK_STREAM, 1}, {SOCK_DGRAM, 2}};
	for (auto &r : rows) {
		int sv[2];
		ASSERT_EQ(socketpair(r.type, sv), 0);
		int32_t one = 1;
		// The option is set on the receiving end; the sender does nothing special.
		ASSERT_EQ(setopt(sv[1], 0, LOCAL_OPT_CREDS, &one, 4), 0);
		int got = 0;
		for (int i = 0; i < 2; i++) {
			ASSERT_EQ(write(sv[0], "m"), 0);
			Recv rc = recv_msg(sv[1], 10, 128);
			ASSERT_EQ(rc.error, 0);
			EXPECT_EQ(rc.data, "m");
			// This is the stream's second message, which carries data but no credentials.
			if (rc.control.empty())
				continue;
			got++;
			struct cmsghdr h;
			std::memcpy(&h, rc.control.data(), sizeof(h));
			EXPECT_EQ(h.cmsg_type, SCM_SENDERCREDS);
			EXPECT_EQ(h.cmsg_level, SOL_SOCKET);
			struct ucred *uc = w.p->p_cred->pc_ucred;
			// The 16-byte header is followed by five 32-bit words and then one word per group, so
			// a sender with no groups gives 36.
			EXPECT_EQ(h.cmsg_len, 16u + 20u + 4u * uc->cr_ngroups);
			uint32_t c[5];
			// The words checked are the real uid, the effective uid, the effective gid in c[3] and
			// the number of groups in c[4].
			std::memcpy(c, rc.control.data() + 16, sizeof(c));
			EXPECT_EQ(c[0], w.p->p_cred->p_ruid);
			EXPECT_EQ(c[1], uc->cr_uid);
			EXPECT_EQ(c[3], uc->cr_gid);
			EXPECT_EQ(c[4], uc->cr_ngroups);
		}
		EXPECT_EQ(got, r.creds_msgs) << r.type;
		close(sv[0]);
		close(sv[1]);
	}
}

TEST_F(LocalTest, ClosingAListenerAbortsAndFreesItsQueues)
{
	unsigned base = socket_pool.pr_nout;
	struct socket *l = nullptr;
	ASSERT_EQ(w.pw.as(w.p, [&](lwp *) { return socreate(AF_LOCAL, &l, SOCK_STREAM, 0, w.p); }),
	    0);
	/* Listening as if bound: the queues are what is under test. */
	l->so_opts |= SO_ACCEPTCONN;
	l->so_queuemax = 5;
	// A new connection starts on the partial queue, and soisconnected moves it to the ready queue.
	// Marking just b gives the close one socket to release on each queue.
	struct socket *a = sonewconn1(l, 0);
	struct socket *b = sonewconn1(l, 0);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	soisconnected(b);
	EXPECT_EQ(l->so_partialqlen, 1);
	EXPECT_EQ(l->so_readyqlen, 1);
	// The listener and its two queued connections.
	EXPECT_EQ(socket_pool.pr_nout, base + 3);
	EXPECT_EQ(soclose(l), 0);
	EXPECT_EQ(socket_pool.pr_nout, base);
}

/* accept(s) on a new LWP; its answer lands in *error and *fd, then *done is set. */
lwp *
accept_async(World &w, int s, int *error, register_t *fd, bool *done)
{
	// The lambda copies the pointers, so the variables they point to must outlive the new LWP.
	return w.run([=] {
		struct sys_accept_args a = {s, 0, 0};
		*error = sys_accept(curlwp, &a, fd);
		*done = true;
	});
}

/* A listening stream socket, as if bound: the accepting side is what is under test. */
int
listener(LocalTest &t)
{
	// Setting the flag and the queue limit by hand avoids the bind that listen insists on.
	int l = t.sock(SOCK_STREAM);
	t.so_of(l)->so_opts |= SO_ACCEPTCONN;
	t.so_of(l)->so_queuemax = 5;
	return l;
}

TEST_F(LocalTest, AListenersCloseWaitsForItsAccepter)
{
	unsigned sockets = socket_pool.pr_nout;
	int l = listener(*this);
	int a_error = -1, b_error = -1;
	register_t a_fd = -1;
	bool a_done = false, b_done = false;
	lwp *a = accept_async(w, l, &a_error, &a_fd, &a_done);
	w.ticks(2);
	ASSERT_FALSE(a_done);
	EXPECT_STREQ(a->l_wmesg, "netcon");
	// The close also needs its own LWP: it has to wait while the accepter is still using the file.
	lwp *b = w.run([&] {
		struct sys_close_args c = {l};
		register_t rv;
		b_error = sys_close(curlwp, &c, &rv);
		b_done = true;
	});
	w.ticks(2);
	EXPECT_FALSE(b_done);
	EXPECT_STREQ(b->l_wmesg, "closef");
	// A signal ends the accept; only then does the close go on.
	vxhost::sched_neighbours().signal = 2;
	w.p->ps_sigcheck = 1;
	{
		int sp = splhigh();
		setrunnable(a);
		splx(sp);
	}
	w.ticks(2);
	EXPECT_TRUE(a_done);
	EXPECT_EQ(a_error, EINTR);
	EXPECT_TRUE(b_done);
	EXPECT_EQ(b_error, 0);
	EXPECT_EQ(socket_pool.pr_nout, sockets);
	EXPECT_EQ(nfiles, base_files);
}

TEST_F(LocalTest, TwoAcceptersOneConnectionTheLateOneWaitsAgain)
{
	int l = listener(*this);
	struct socket *ls = so_of(l);
	int error[2] = {-1, -1};
	register_t fd[2] = {-1, -1};
	bool done[2] = {false, false};
	lwp *acc[2];
	for (int i = 0; i < 2; i++)
		acc[i] = accept_async(w, l, &error[i], &fd[i], &done[i]);
	w.ticks(2);
	// The first accepter to run sleeps in falloc; the other takes the connection then.
	lwp *slept = nullptr;
	// The hook runs on whichever accepter allocates from the file pool first, and records it.
	// Three one-tick sleeps hold that LWP up while the other one takes the only connection.
	vxhost::at_pool_sleep(&file_pool, [&] {
		slept = curlwp;
		for (int i = 0; i < 3; i++)
			(void)tsleep(&slept, PUSER, "inpool", 1);
	});
	struct socket *c1 = sonewconn1(ls, 0);
	ASSERT_NE(c1, nullptr);
	soisconnected(c1);
	w.ticks(6);
	ASSERT_NE(slept, nullptr);
	// Either LWP may have been the one to sleep, so the roles are worked out from what happened.
	int late = slept == acc[0] ? 0 : 1, early = 1 - late;
	EXPECT_TRUE(done[early]);
	EXPECT_EQ(error[early], 0);
	EXPECT_FALSE(done[late]);
	// The late accepter finds the queue empty after its allocation and goes back to waiting,
	// instead of returning without a connection.
	EXPECT_STREQ(acc[late]->l_wmesg, "netcon");
	EXPECT_EQ(ls->so_readyqlen, 0);
	EXPECT_EQ(nfiles, base_files + 2);	// the listener and the one accepted
	// The next connection goes to the one still waiting.
	struct socket *c2 = sonewconn1(ls, 0);
	ASSERT_NE(c2, nullptr);
	soisconnected(c2);
	w.ticks(2);
	EXPECT_TRUE(done[late]);
	EXPECT_EQ(error[late], 0);
	EXPECT_NE(fd[late], fd[early]);
	EXPECT_EQ(so_of((int)fd[early]), c1);
	EXPECT_EQ(so_of((int)fd[late]), c2);
	for (int f : {(int)fd[0], (int)fd[1], l})
		EXPECT_EQ(close(f), 0);
	EXPECT_EQ(nfiles, base_files);
}

// Searches the direct children in order and returns null when none has the name.
const struct sysctlnode *
child(const struct sysctlnode *n, const char *name)
{
	for (uint32_t i = 0; i < n->sysctl_clen; i++)
		if (std::strcmp(n->sysctl_child[i].sysctl_name, name) == 0)
			return &n->sysctl_child[i];
	return nullptr;
}

// Holds one record as raw bytes and reads fields by byte offset. The copies avoid unaligned loads,
// and the caller must keep the offset within the record.
struct PcbRec {
	std::vector<uint8_t> b;
	uint32_t u32(size_t o) const { uint32_t v; std::memcpy(&v, &b[o], 4); return v; }
	uint64_t u64(size_t o) const { uint64_t v; std::memcpy(&v, &b[o], 8); return v; }
};

TEST_F(LocalTest, PcblistRecordsAndCounts)
{
	const struct sysctlnode *net = child(&sysctl_root, "net");
	ASSERT_NE(net, nullptr);
	const struct sysctlnode *local = child(net, "local");
	ASSERT_NE(local, nullptr);
	EXPECT_EQ(local->sysctl_num, 1);
	const struct sysctlnode *pl = child(child(local, "stream"), "pcblist");
	ASSERT_NE(pl, nullptr);
	int sv[2];
	ASSERT_EQ(socketpair(SOCK_STREAM, sv), 0);
	int lone = sock(SOCK_STREAM);
	ASSERT_GE(lone, 0);
	ASSERT_EQ(write(sv[0], "abc"), 0);

	// Four numbers lead to the node and four more, here zeros, are its arguments. The handler
	// wants exactly this shape: dropping the last one at the end of the test gives EINVAL.
	std::vector<int> path = {CTL_NET, AF_LOCAL, SOCK_STREAM, pl->sysctl_num, 0, 0, 0, 0};
	// Runs the query as the process. With super false the uid is 100 for the duration of the call
	// and is then restored; with super true the process's uid is used as it stands.
	auto get = [&](void *old, size_t *len, bool super) {
		struct ucred *uc = w.p->p_cred->pc_ucred;
		uint32_t saved = uc->cr_uid;
		if (!super)
			uc->cr_uid = 100;
		int e = w.pw.as(w.p, [&](lwp *l) {
			return sysctl_dispatch(path.data(), (u_int)path.size(), old, len, nullptr, 0,
			    path.data(), l, &sysctl_root);
		});
		uc->cr_uid = saved;
		return e;
	};
	size_t len = 0;
	ASSERT_EQ(get(nullptr, &len, true), 0);
	// Without a buffer the answer is an estimate with 20 spare records for sockets made in the
	// meantime: 640 * 23 = 14720 bytes.
	EXPECT_EQ(len, 640u * (3 + 20));
	// Room for one whole record of 640 bytes but not for two. The call still succeeds, and reports
	// 1920.
	len = 1000;
	auto *buf = static_cast<uint8_t *>(vxhost::user_low(4000));
	ASSERT_EQ(get(buf, &len, true), 0);
	EXPECT_EQ(len, 640u * 3);	/* the full count, one record copied */
	len = 3 * 640;
	ASSERT_EQ(get(buf, &len, true), 0);
	std::vector<PcbRec> recs(3);
	for (int i = 0; i < 3; i++)
		recs[i].b.assign(buf + i * 640, buf + (i + 1) * 640);
	struct socket *s0 = so_of(sv[0]);
	struct socket *s1 = so_of(sv[1]);
	int seen = 0;
	for (auto &r : recs) {
		EXPECT_EQ(r.u32(24), (uint32_t)AF_LOCAL);
		EXPECT_EQ(r.u32(28), (uint32_t)SOCK_STREAM);
		EXPECT_EQ(r.u32(4), 0u);	/* high words of the pointers */
		EXPECT_EQ(r.b[72], 2);	/* unbound: length byte 2 and the family */
		EXPECT_EQ(r.b[73], AF_LOCAL);
		uint64_t so = r.u64(16);
		// Records are matched by socket address, since their order isn't assumed. Pointers appear
		// as 32-bit values, hence the casts.
		if (so == (uint32_t)(uintptr_t)s1) {
			// The three bytes of "abc" wait in the receive buffer of sv[1].
			EXPECT_EQ(r.u64(56), 3u);
			EXPECT_EQ(r.u32(40) & SOS_CONNECTED, (uint32_t)SOS_CONNECTED);
			EXPECT_EQ(r.b[336], 2);	/* connected: the peer's area is filled */
			EXPECT_EQ(r.u64(616), (uint32_t)(uintptr_t)s0->so_ctlblock);
			seen++;
		} else if (so == (uint32_t)(uintptr_t)so_of(lone)->so_ctlblock ||
		    so == (uint32_t)(uintptr_t)so_of(lone)) {
			for (size_t o = 336; o < 600; o++)
				ASSERT_EQ(r.b[o], 0) << o;	/* not connected: a zero peer area */
			seen++;
		}
	}
	// The record for sv[0] matches neither branch, so two of the three are counted.
	EXPECT_EQ(seen, 2);
	/* A caller who is not the super-user sees no pointers. */
	len = 3 * 640;
	ASSERT_EQ(get(buf, &len, false), 0);
	for (int i = 0; i < 3; i++)
		for (size_t o : {0, 16, 608, 616, 624, 632})
			EXPECT_EQ(PcbRec{std::vector<uint8_t>(buf + i * 640, buf + (i + 1) * 640)}
			    .u64(o), 0u) << o;
	/* Other name shapes are refused. */
	path.pop_back();
	len = 0;
	EXPECT_EQ(get(nullptr, &len, true), EINVAL);
	for (int fd : {sv[0], sv[1], lone})
		close(fd);
}

TEST_F(LocalTest, KernSbmaxGoesThroughTheSetter)
{
	int32_t v = 0;
	size_t len = 4;
	std::vector<int> path = {CTL_KERN, KERN_SBMAX};
	ASSERT_EQ(sysctl_dispatch(path.data(), 2, &v, &len, nullptr, 0, path.data(), nullptr,
	    &sysctl_root), 0);
	EXPECT_EQ(v, 262144);
	// One below the smallest accepted value, which is tried next.
	int32_t nv = 16383;
	EXPECT_EQ(sysctl_dispatch(path.data(), 2, nullptr, nullptr, &nv, 4, path.data(), nullptr,
	    &sysctl_root), EINVAL);
	nv = 16384;
	EXPECT_EQ(sysctl_dispatch(path.data(), 2, nullptr, nullptr, &nv, 4, path.data(), nullptr,
	    &sysctl_root), 0);
	// The setter also recomputes this limit, which a plain store to the variable would leave at
	// its old value.
	EXPECT_EQ(sb_max_reserve, 14563u);
	// The setting is global and outlives the test, so the default is put back.
	ASSERT_EQ(sb_max_set(262144), 0);
}

} // namespace

TEST_F(LocalTest, KernSomaxkvaKeepsItsFloor)
{
	int32_t v = 0;
	size_t len = 4;
	std::vector<int> path = {CTL_KERN, KERN_SOMAXKVA};
	ASSERT_EQ(sysctl_dispatch(path.data(), 2, &v, &len, nullptr, 0, path.data(), nullptr,
	    &sysctl_root), 0);
	EXPECT_EQ(v, 16777216);
	// The floor is the default itself, so one less is refused. -1 would pass as a huge number if
	// it were compared as unsigned, so it must be refused as well, and neither attempt may change
	// the stored value.
	for (int32_t bad : {16777215, -1}) {
		EXPECT_EQ(sysctl_dispatch(path.data(), 2, nullptr, nullptr, &bad, 4, path.data(),
		    nullptr, &sysctl_root), EINVAL);
		EXPECT_EQ(somaxkva, 16777216u);
	}
	int32_t nv = 20000000;
	EXPECT_EQ(sysctl_dispatch(path.data(), 2, nullptr, nullptr, &nv, 4, path.data(), nullptr,
	    &sysctl_root), 0);
	EXPECT_EQ(somaxkva, 20000000u);
	// Restores the default for the tests that run after this one.
	ASSERT_EQ(somaxkva_set(16777216), 0);
}
