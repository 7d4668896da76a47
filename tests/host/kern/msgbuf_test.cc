// The message buffer: taking over an area, surviving a reset, wrapping, and a header
// found corrupt.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "machine/host.h"
#include "machine/standin_print.h"

#include "kern/msgbuf.h"
#include "kern/systm.h"

using namespace vx;

namespace {

class MsgBuf : public ::testing::Test {
protected:
	void SetUp() override
	{
		vxhost::reset();
		vxhost::print_reset();
		msgbufp = nullptr;
		msgbufenabled = msgbufmapped = 0;
	}
	// Each test's area is a local vector, already destroyed by now, so the pointer into it must
	// not outlive the test.
	void TearDown() override { msgbufp = nullptr; msgbufenabled = msgbufmapped = 0; }

	static std::string unread()
	{
		std::string s;
		// Equal indexes mean nothing is unread, which is why a ring of n bytes holds at most n - 1
		// characters.
		for (int i = msgbufp->msg_bufr; i != msgbufp->msg_bufx; i = (i + 1) % msgbufp->msg_bufs)
			s += msgbufp->msg_bufc[i];
		return s;
	}
};

/* A header as a previous run left it. */
void write_header(std::vector<char> &area, int32_t magic, int32_t x, int32_t r, int32_t s)
{
	// Four 32-bit values in header order: magic, write index, read index, text size. The area must
	// hold at least these 16 bytes.
	int32_t h[4] = {magic, x, r, s};
	std::memcpy(area.data(), h, sizeof h);
}

TEST_F(MsgBuf, TooSmallAnAreaLeavesNoBuffer)
{
	// One byte less than the smallest area accepted in the next test. The fill shows that a
	// refused area is not written to, while printing still reaches the console.
	std::vector<char> area(19, 'q');
	initmsgbuf(area.data(), area.size());
	EXPECT_EQ(nullptr, msgbufp);
	EXPECT_EQ(0, msgbufenabled);
	vx::printf("still here");
	EXPECT_EQ("still here", vxhost::console());
	EXPECT_EQ(std::string(19, 'q'), std::string(area.begin(), area.end()));
}

TEST_F(MsgBuf, SmallestAreaAndAFreshOne)
{
	// 16 bytes of header leave 4 for text, the msg_bufs expected below.
	std::vector<char> area(20, 'q');
	initmsgbuf(area.data(), area.size());
	ASSERT_EQ((void *)area.data(), (void *)msgbufp);
	EXPECT_EQ(MSG_MAGIC, msgbufp->msg_magic);
	EXPECT_EQ(4, msgbufp->msg_bufs);
	EXPECT_EQ(0, msgbufp->msg_bufx);
	EXPECT_EQ(0, msgbufp->msg_bufr);
	EXPECT_EQ(1, msgbufenabled);
	EXPECT_EQ(1, msgbufmapped);
	EXPECT_EQ(std::string(4, '\0'), std::string(area.begin() + 16, area.end()));
}

TEST_F(MsgBuf, AnIntactHeaderSurvivesAndAnythingElseIsRebuilt)
{
	constexpr int32_t text = 64;
	// Each rejected row changes a single field of the intact one, so a failure points at the check
	// for that field. An index equal to the size is already out of range.
	struct Row { const char *what; int32_t magic, x, r, s; bool kept; } rows[] = {
		{"intact", MSG_MAGIC, 10, 3, text, true},
		{"read index at the size", MSG_MAGIC, 10, text, text, false},
		{"negative write index", MSG_MAGIC, -1, 3, text, false},
		{"write index at the size", MSG_MAGIC, text, 3, text, false},
		{"wrong size", MSG_MAGIC, 10, 3, text - 1, false},
		{"wrong magic", MSG_MAGIC + 1, 10, 3, text, false},
	};
	for (const Row &r : rows) {
		std::vector<char> area(text + MSGBUF_HDRSIZE, 'm');
		write_header(area, r.magic, r.x, r.r, r.s);
		initmsgbuf(area.data(), area.size());
		if (r.kept) {
			EXPECT_EQ(10, msgbufp->msg_bufx) << r.what;
			EXPECT_EQ(3, msgbufp->msg_bufr) << r.what;
			// The text was filled with 'm', and indexes 3 up to 10 cover seven of them.
			EXPECT_EQ("mmmmmmm", unread()) << r.what;
		} else {
			EXPECT_EQ(0, msgbufp->msg_bufx) << r.what;
			EXPECT_EQ(0, msgbufp->msg_bufr) << r.what;
			EXPECT_EQ(text, msgbufp->msg_bufs) << r.what;
			EXPECT_EQ(MSG_MAGIC, msgbufp->msg_magic) << r.what;
			EXPECT_EQ('\0', msgbufp->msg_bufc[5]) << r.what;
		}
		EXPECT_EQ(1, msgbufenabled) << r.what;
	}
}

TEST_F(MsgBuf, SurvivesAResetWithItsText)
{
	std::vector<char> area(64 + MSGBUF_HDRSIZE);
	initmsgbuf(area.data(), area.size());
	vx::printf("before the reset\n");
	// Initialising the same memory again plays the part of a reboot: the header is found intact,
	// so new text follows the old.
	initmsgbuf(area.data(), area.size());
	vx::printf("after\n");
	EXPECT_EQ("before the reset\nafter\n", unread());
}

TEST_F(MsgBuf, WrapsLosingTheOldestText)
{
	std::vector<char> area(8 + MSGBUF_HDRSIZE);
	initmsgbuf(area.data(), area.size());
	vx::printf("0123456");
	EXPECT_EQ("0123456", unread());
	EXPECT_EQ(7, msgbuf_unread());
	// From write index 7, '7' goes to slot 7, '8' to slot 0 and '9' to slot 1, leaving the write
	// index at 2. The read index is pushed ahead to 3, dropping "012".
	vx::printf("789");
	/* A full ring holds size - 1 characters: the newest ones. */
	EXPECT_EQ("3456789", unread());
	EXPECT_EQ(7, msgbuf_unread());
	EXPECT_EQ(2, msgbufp->msg_bufx);
	EXPECT_EQ(3, msgbufp->msg_bufr);
}

TEST_F(MsgBuf, ACorruptHeaderTurnsLoggingOffForGood)
{
	std::vector<char> area(32 + MSGBUF_HDRSIZE);
	initmsgbuf(area.data(), area.size());
	vx::printf("a");
	msgbufp->msg_magic = 0;
	vx::printf("b");
	EXPECT_EQ(0, msgbufenabled);
	// Repairing the magic does not bring logging back, because the print of "b" already cleared
	// msgbufenabled. The console still gets all three letters.
	msgbufp->msg_magic = MSG_MAGIC;
	vx::printf("c");
	EXPECT_EQ("a", unread());
	EXPECT_EQ("abc", vxhost::console());
}

TEST_F(MsgBuf, ADamagedWriteIndexStaysInsideTheRing)
{
	// The last 16 bytes are a guard: initmsgbuf is told of a shorter area, so any write beyond the
	// ring would change a 'g'.
	std::vector<char> area(MSGBUF_HDRSIZE + 16 + 16, 'g');
	initmsgbuf(area.data(), MSGBUF_HDRSIZE + 16);
	// Far outside the 16-byte ring. The next character is expected in slot 0, so the index
	// restarts and is not reduced modulo the size, which would give slot 8.
	msgbufp->msg_bufx = 1000;
	vx::printf("Z");
	EXPECT_EQ('Z', msgbufp->msg_bufc[0]);
	EXPECT_EQ(1, msgbufp->msg_bufx);
	EXPECT_EQ(std::string(16, 'g'), std::string(area.end() - 16, area.end()));
}

} // namespace
