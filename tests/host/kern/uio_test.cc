// uiomove and friends over kernel and user areas, with a fault injected midway.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine/host.h"
#include "machine/standin_time.h"

#include "kern/errno.h"
#include "kern/systm.h"
#include "kern/uio.h"

using namespace vx;

namespace {

// Checks uiomove, uiomove_frombuf and ureadc on one request spread over three ten-byte areas with
// an empty one between them. A call advances the uio and the iovec entries in place, so the tests
// look at both the bytes and this bookkeeping. Tests with several cases call SetUp again to
// restore them. The process and lwp pointers are made-up addresses that serve as identities.
struct UioTest : ::testing::Test {
	char a[10], b[10], c[10];
	char kbuf[64];
	struct iovec iov[4];
	struct uio uio;
	vx::proc *self = reinterpret_cast<vx::proc *>(0x100);
	vx::proc *other = reinterpret_cast<vx::proc *>(0x200);

	void SetUp() override
	{
		vxhost::reset();
		vxhost::time_standin_reset();
		vxhost::time_standin().self = self;
		curlwp = reinterpret_cast<vx::lwp *>(0x10);
		for (int i = 0; i < 64; i++)
			kbuf[i] = (char)('A' + i % 26);
		std::memset(a, '.', sizeof a);
		std::memset(b, '.', sizeof b);
		std::memset(c, '.', sizeof c);
		iov[0] = {a, 10};
		iov[1] = {nullptr, 0};	/* empty areas are stepped over */
		iov[2] = {b, 10};
		iov[3] = {c, 10};
		// The residual of 30 matches the sum of the areas, and the offset of 1000 makes any
		// advance easy to see.
		uio = {iov, 4, 1000, 30, UIO_USERSPACE, UIO_READ, self};
	}
	void TearDown() override { curlwp = nullptr; }
};

TEST_F(UioTest, ReadFillsTheAreasInOrder)
{
	EXPECT_EQ(uiomove(kbuf, 25, &uio), 0);
	EXPECT_EQ(std::string(a, 10), "ABCDEFGHIJ");
	EXPECT_EQ(std::string(b, 10), "KLMNOPQRST");
	EXPECT_EQ(std::string(c, 10), "UVWXY.....");
	EXPECT_EQ(uio.uio_resid, 5u);
	EXPECT_EQ(uio.uio_offset, 1025);
	// 25 bytes split as 10, 0, 10 and 5, so the request stops inside the last area, with its base
	// moved on by 5 and 5 bytes left.
	EXPECT_EQ(uio.uio_iov, &iov[3]);
	EXPECT_EQ(uio.uio_iovcnt, 1);
	EXPECT_EQ(iov[3].iov_len, 5u);
	EXPECT_EQ(iov[3].iov_base, c + 5);
	// The request belongs to the calling process, so no copy goes through another process's space.
	EXPECT_TRUE(vxhost::time_standin().copy_proc_calls.empty());

	/* The request's residual count bounds the move. */
	EXPECT_EQ(uiomove(kbuf, 64, &uio), 0);
	EXPECT_EQ(std::string(c, 10), "UVWXYABCDE");
	EXPECT_EQ(uio.uio_resid, 0u);
}

TEST_F(UioTest, WriteGathersFromKernelAreas)
{
	std::memcpy(a, "0123456789", 10);
	std::memcpy(b, "abcdefghij", 10);
	uio.uio_space = UIO_SYSSPACE;
	uio.uio_direction = UIO_WRITE;
	char out[20] = {};
	EXPECT_EQ(uiomove(out, 15, &uio), 0);
	// The first area gives ten bytes and the second five.
	EXPECT_EQ(std::string(out, 15), "0123456789abcde");
	EXPECT_EQ(uio.uio_resid, 15u);
}

TEST_F(UioTest, NothingToMove)
{
	EXPECT_EQ(uiomove(kbuf, 0, &uio), 0);
	uio.uio_resid = 0;
	EXPECT_EQ(uiomove(kbuf, 10, &uio), 0);
	EXPECT_EQ(a[0], '.');
	EXPECT_EQ(uio.uio_offset, 1000);
}

TEST_F(UioTest, FaultMidwayKeepsTheLastCompleteChunk)
{
	const struct { int space; int dir; } cases[] = {
		{UIO_USERSPACE, UIO_READ}, {UIO_USERSPACE, UIO_WRITE},
		{UIO_SYSSPACE, UIO_READ}, {UIO_SYSSPACE, UIO_WRITE},
	};
	for (const auto &tc : cases) {
		// The write cases overwrite kbuf and each case advances the request, so both are rebuilt.
		SetUp();
		uio.uio_space = tc.space;
		uio.uio_direction = tc.dir;
		vxhost::set_user_fault(b + 4, b + 5);
		EXPECT_EQ(uiomove(kbuf, 30, &uio), EFAULT);
		// The fault lies inside the second ten-byte chunk. The first stays counted, 30 - 10 = 20
		// and 1000 + 10 = 1010, while the second is not counted at all, even if some of its bytes
		// were copied.
		EXPECT_EQ(uio.uio_resid, 20u);
		EXPECT_EQ(uio.uio_offset, 1010);
		EXPECT_EQ(uio.uio_iov, &iov[2]);
		EXPECT_EQ(iov[2].iov_len, 10u);
		EXPECT_EQ(iov[2].iov_base, b);
		EXPECT_EQ(iov[0].iov_len, 0u);
		// Only for UIO_READ are the areas the destination.
		if (tc.dir == UIO_READ) {
			EXPECT_EQ(std::string(a, 10), "ABCDEFGHIJ");
		}
	}
}

TEST_F(UioTest, AnotherProcessGoesThroughItsAddressSpace)
{
	uio.uio_procp = other;
	EXPECT_EQ(uiomove(kbuf, 12, &uio), 0);
	auto &calls = vxhost::time_standin().copy_proc_calls;
	// 12 bytes make chunks of 10 and 2; the empty area between them causes no call.
	ASSERT_EQ(calls.size(), 2u);
	EXPECT_EQ(calls[0], other);
	EXPECT_EQ(std::string(b, 2), "KL");
}

// Before each user-space chunk a requested yield is taken; kernel copies never yield.
TEST_F(UioTest, UserCopiesYieldWhenTheSchedulerAsks)
{
	auto &ts = vxhost::time_standin();
	ts.should_yield = true;
	ASSERT_EQ(uiomove(kbuf, 30, &uio), 0);
	EXPECT_EQ(ts.preempts, (std::vector<int>{1, 1, 1}));	/* three non-empty areas */

	ts.preempts.clear();
	SetUp();
	ts.should_yield = true;
	uio.uio_space = UIO_SYSSPACE;
	ASSERT_EQ(uiomove(kbuf, 30, &uio), 0);
	EXPECT_TRUE(ts.preempts.empty());

	SetUp();
	ASSERT_EQ(uiomove(kbuf, 30, &uio), 0);	/* nobody asks: no yield */
	EXPECT_TRUE(vxhost::time_standin().preempts.empty());
}

TEST_F(UioTest, BadDirectionPanics)
{
	// The value is neither UIO_READ nor UIO_WRITE, and the count is nonzero so that the move is
	// really attempted.
	uio.uio_direction = 2;
	EXPECT_THROW(uiomove(kbuf, 1, &uio), vxhost::Panic);
}

TEST_F(UioTest, FromBuf)
{
	// The buffer holds 64 bytes, so offset 50 leaves 14 of the 30 wanted. At or past the end the
	// call succeeds and moves nothing, like end of file, while a negative offset or one of 2^32 is
	// refused.
	const struct { off_t offset; int rv; size_t moved; } cases[] = {
		{0, 0, 30}, {50, 0, 14}, {64, 0, 0}, {100, 0, 0},
		{-1, EINVAL, 0}, {(off_t)1 << 32, EINVAL, 0},
	};
	for (const auto &tc : cases) {
		SetUp();
		uio.uio_offset = tc.offset;
		EXPECT_EQ(uiomove_frombuf(kbuf, sizeof kbuf, &uio), tc.rv) << tc.offset;
		EXPECT_EQ(30 - uio.uio_resid, tc.moved) << tc.offset;
	}
	SetUp();
	uio.uio_offset = 50;
	uiomove_frombuf(kbuf, sizeof kbuf, &uio);
	// The offset picks the starting byte: 50 % 26 is 24, which is 'Y'.
	EXPECT_EQ(std::string(a, 10), "YZABCDEFGH");
}

TEST_F(UioTest, Ureadc)
{
	// With the first area emptied too, two empty areas must be skipped before 'x' lands in b.
	iov[0].iov_len = 0;
	EXPECT_EQ(ureadc('x', &uio), 0);
	EXPECT_EQ(b[0], 'x');
	EXPECT_EQ(uio.uio_resid, 29u);
	EXPECT_EQ(uio.uio_offset, 1001);

	vxhost::set_user_fault(b + 1, b + 2);
	EXPECT_EQ(ureadc('y', &uio), EFAULT);
	// A failed store leaves the residual as it was, so the character does not count as delivered.
	EXPECT_EQ(uio.uio_resid, 29u);

	uio.uio_resid = 0;
	EXPECT_THROW(ureadc('z', &uio), vxhost::Panic);
	// A residual without any area left is tested apart from the zero residual above; each must
	// panic by itself.
	uio.uio_resid = 5;
	uio.uio_iovcnt = 0;
	EXPECT_THROW(ureadc('z', &uio), vxhost::Panic);
}

} // namespace
