// The reboot call and the error stubs.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "machine/host.h"
#include "machine/standin_print.h"

#include "kern/errno.h"
#include "kern/reboot.h"
#include "kern/systm.h"

using namespace vx;

namespace {

// Calls sys_reboot with an argument block as a system call would, and checks the permission test,
// the flags and the copy of the boot string, then the fixed results of the error stubs. A call
// that gets as far as rebooting ends in a thrown vxhost::Panic, so an ordinary return value means
// it was refused.
class Reboot : public ::testing::Test {
protected:
	void SetUp() override { vxhost::reset(); vxhost::print_reset(); }
};

/* A user string, in memory a 32-bit address reaches. */
char *user_str(const std::string &text)
{
	char *p = static_cast<char *>(vxhost::user_low(text.size() + 1));
	std::memcpy(p, text.c_str(), text.size() + 1);
	return p;
}

int reboot_call(int opt, const void *bootstr)
{
	// The block holds a user address rather than a host pointer, so callers pass null or a string
	// from user_str.
	sys_reboot_args a{opt, vxhost::uaddr(bootstr)};
	register_t rv[2] = {0, 0};
	return sys_reboot(nullptr, &a, rv);
}

TEST_F(Reboot, OnlyTheSuperUserMayReboot)
{
	vxhost::set_superuser(false);
	EXPECT_EQ(EPERM, reboot_call(RB_HALT, nullptr));
	EXPECT_TRUE(vxhost::reboots().empty());
}

TEST_F(Reboot, PassesTheFlagsAndTheBootString)
{
	char *s = user_str("vorlix -s");
	EXPECT_THROW(reboot_call(RB_HALT | RB_STRING, s), vxhost::Panic);
	ASSERT_EQ(1u, vxhost::reboots().size());
	EXPECT_EQ(RB_HALT | RB_STRING, vxhost::reboots()[0].howto);
	EXPECT_TRUE(vxhost::reboots()[0].has_bootstr);
	EXPECT_EQ("vorlix -s", vxhost::reboots()[0].bootstr);

	/* Without RB_STRING the address is not looked at. */
	EXPECT_THROW(reboot_call(0, s), vxhost::Panic);
	EXPECT_FALSE(vxhost::reboots()[1].has_bootstr);
}

TEST_F(Reboot, AnUnreadableOrTooLongBootStringStillReboots)
{
	char *s = user_str("boot");
	// The fault range starts at the string's first byte, so the copy fails although the memory is
	// really there.
	vxhost::set_user_fault(s, s + 8);
	EXPECT_THROW(reboot_call(RB_STRING, s), vxhost::Panic);
	// Lifted so that the next call can fail on length alone.
	vxhost::clear_user_fault();
	EXPECT_THROW(reboot_call(RB_STRING, user_str(std::string(200, 'a'))), vxhost::Panic);
	ASSERT_EQ(2u, vxhost::reboots().size());
	EXPECT_FALSE(vxhost::reboots()[0].has_bootstr);
	EXPECT_FALSE(vxhost::reboots()[1].has_bootstr);
	// The flag is passed on unchanged even though no string goes with it.
	EXPECT_EQ(RB_STRING, vxhost::reboots()[0].howto);
}

TEST_F(Reboot, ErrorStubs)
{
	EXPECT_EQ(ENODEV, enodev());
	EXPECT_EQ(ENXIO, enxio());
	EXPECT_EQ(ENOTTY, enoioctl());
	EXPECT_EQ(ENOSYS, enosys());
	EXPECT_EQ(EOPNOTSUPP, eopnotsupp());
	EXPECT_EQ(0, nullop(nullptr));
}

} // namespace
