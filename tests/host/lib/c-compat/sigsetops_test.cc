// The 128-bit signal set: where each signal's bit lies, the limits 1 and 63, and the
// error for everything outside them.
#include <cerrno>
#include <climits>
#include <cstdint>

#include <gtest/gtest.h>

#include "c-compat/compat.h"

namespace {

using vxlib::sigset_t;

// Each row gives a signal and the word and mask that must hold it. Signal n lies in word (n - 1) /
// 32 at bit (n - 1) % 32, so 33 is bit 0 of word 1.
struct Place {
	int signo;
	unsigned word;
	uint32_t bit;
};

// The rows crowd the word boundary, where an off-by-one would move a signal into the neighbouring
// word.
const Place places[] = {
	{ 1, 0, 0x00000001 },
	{ 2, 0, 0x00000002 },
	{ 31, 0, 0x40000000 },
	{ 32, 0, 0x80000000 },
	{ 33, 1, 0x00000001 },
	{ 62, 1, 0x20000000 },
	{ 63, 1, 0x40000000 },
};

TEST(SignalSet, EachSignalSetsItsOwnBitAndNoOther)
{
	for (const Place &p : places) {
		SCOPED_TRACE(p.signo);
		sigset_t s;
		ASSERT_EQ(vxlib::__sigemptyset14(&s), 0);
		ASSERT_EQ(vxlib::__sigaddset14(&s, p.signo), 0);
		for (unsigned w = 0; w < 4; w++)
			EXPECT_EQ(s.__bits[w], w == p.word ? p.bit : 0u) << "word " << w;
		EXPECT_EQ(vxlib::__sigismember14(&s, p.signo), 1);

		// The mirror case starts from a full set: deleting 33 must leave 0xfffffffe in word 1 and
		// all ones elsewhere.
		ASSERT_EQ(vxlib::__sigfillset14(&s), 0);
		ASSERT_EQ(vxlib::__sigdelset14(&s, p.signo), 0);
		for (unsigned w = 0; w < 4; w++)
			EXPECT_EQ(s.__bits[w], w == p.word ? ~p.bit : 0xffffffffu) << "word " << w;
		EXPECT_EQ(vxlib::__sigismember14(&s, p.signo), 0);
	}
}

TEST(SignalSet, FillAndEmptyCoverAllFourWords)
{
	// Nonzero words, none of them all ones, so that a word the fill skips shows up.
	sigset_t s = { { 1, 2, 3, 4 } };
	vxlib::__sigfillset14(&s);
	for (uint32_t w : s.__bits)
		EXPECT_EQ(w, 0xffffffffu);
	for (int n = 1; n <= 63; n++)
		EXPECT_EQ(vxlib::__sigismember14(&s, n), 1) << n;
	vxlib::__sigemptyset14(&s);
	for (uint32_t w : s.__bits)
		EXPECT_EQ(w, 0u);
	for (int n = 1; n <= 63; n++)
		EXPECT_EQ(vxlib::__sigismember14(&s, n), 0) << n;
}

TEST(SignalSet, NumbersOutsideOneTo63FailWithEinvalAndLeaveTheSet)
{
	// 64 to 128 would still fit in the four words (65 would be bit 0 of word 2), yet they are
	// refused.
	for (int n : { 0, 64, 65, 96, 128, -1, INT_MIN, INT_MAX }) {
		SCOPED_TRACE(n);
		sigset_t s = { { 0x11111111, 0x22222222, 0x33333333, 0x44444444 } };
		const sigset_t before = s;
		// Cleared before each call, so that EINVAL left by the previous one cannot pass for this
		// one's.
		errno = 0;
		EXPECT_EQ(vxlib::__sigaddset14(&s, n), -1);
		EXPECT_EQ(errno, EINVAL);
		errno = 0;
		EXPECT_EQ(vxlib::__sigdelset14(&s, n), -1);
		EXPECT_EQ(errno, EINVAL);
		errno = 0;
		EXPECT_EQ(vxlib::__sigismember14(&s, n), -1);
		EXPECT_EQ(errno, EINVAL);
		for (unsigned w = 0; w < 4; w++)
			EXPECT_EQ(s.__bits[w], before.__bits[w]);
	}
}

} // namespace
