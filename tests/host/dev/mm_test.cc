// Control requests of the memory devices.
#include <gtest/gtest.h>

#include "dev/mm.h"
#include "kern/errno.h"

using namespace vx;

namespace {

// Passes a table of request codes to mmioctl on device (2, 0). A row holds the integer handed over
// by pointer and the expected return, so one code can succeed or fail by its argument.
TEST(Mmioctl, Requests)
{
	const struct { u_long cmd; int arg; int rv; } cases[] = {
		{0x8004667e, 1, 0},		/* non-blocking */
		{0x8004667d, 0, 0},		/* asynchronous I/O off */
		{0x8004667d, 1, EOPNOTSUPP},	/* on */
		{0x8004667c, 0, ENOTTY},
		{0x4004667b, 0, ENOTTY},
		{0x80047476, 0, ENOTTY},
		{0x40047477, 0, ENOTTY},
		{0xc0084301, 0, EOPNOTSUPP},
	};
	for (const auto &tc : cases) {
		int arg = tc.arg;
		EXPECT_EQ(mmioctl(makedev(2, 0), tc.cmd, reinterpret_cast<caddr_t>(&arg), 0, nullptr), tc.rv)
		    << std::hex << tc.cmd;
	}
}

} // namespace
