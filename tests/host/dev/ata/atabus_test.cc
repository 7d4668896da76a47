// The atabus instance at attach and its control device: open rules, the requests and
// their access check, detaching drives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host.h"

#include "dev/ata/atavar.h"
#include "kern/conf.h"
#include "kern/device.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/pool.h"

using namespace vx;

namespace {
// Shared log of the stub services below. Tests compare the whole vector, so the order of the calls
// counts as well as their presence.
std::vector<std::string> g_calls;
// What config_detach returns. The call is logged either way, so a refused detach leaves an entry
// too.
int g_detach_error;
}

namespace vx {
// The thread function is dropped, never run, so the configuration that attach queues stays pending
// for the whole test.
void kthread_create(void (*)(void *), void *) { g_calls.push_back("kthread_create"); }
void config_pending_incr(void) { g_calls.push_back("config_pending_incr"); }
void config_pending_decr(void) { g_calls.push_back("config_pending_decr"); }
void *powerhook_establish(void (*)(int, void *), void *) { static int h; return &h; }
void powerhook_disestablish(void *) {}
struct device *config_found_sm_loc(struct device *, const char *, const int *, void *, cfprint_t,
    cfsubmatch_loc_t) { return nullptr; }
int config_detach(struct device *dev, int) { g_calls.push_back(std::string("detach ") + dev->dv_xname); return g_detach_error; }
int config_deactivate(struct device *) { return 0; }
int kthread_create1(void (*)(void *), void *, struct proc **, const char *, ...) { return 0; }
// Throws because a thread exit must not return to its caller.
void kthread_exit(int) { throw vxhost::Panic("kthread_exit"); }
} // namespace vx

namespace {

struct Bus : ::testing::Test {
	ata_controller atac{};
	ata_channel ch{};
	ata_xfer_queue q{};
	ata_bustype bustype{};
	cfdriver cd{};
	device *devs[1] = {};
	// Storage for the instance, sized by ca_devsize because its full type is not visible here. The
	// cast in SetUp relies on it starting with a device.
	std::vector<char> mem;
	device wd0{}, wd1{};
	// Static because the reset hook is a plain function pointer and gets no fixture pointer.
	static int resets, reset_flags;

	static void reset(ata_channel *, int flags) { resets++, reset_flags = flags; }

	void SetUp() override
	{
		vxhost::reset();
		// The comma expression runs link_pool_init once per process, although SetUp runs for each
		// test.
		static bool once = (link_pool_init(), true);
		(void)once;
		g_calls.clear();
		g_detach_error = 0;
		resets = 0;
		bustype.ata_reset_channel = reset;
		atac.atac_bustype_ata = &bustype;
		ch.ch_atac = &atac;
		ch.ch_queue = &q;
		ch.ch_ndrive = 2;
		ata_queue_reset(&q);
		::strcpy(wd0.dv_xname, "wd0");
		::strcpy(wd1.dv_xname, "wd1");
		mem.assign(atabus_ca.ca_devsize, 0);
		auto *self = reinterpret_cast<device *>(mem.data());
		::strcpy(self->dv_xname, "atabus0");
		self->dv_cfdriver = &cd;
		// The unit table must be filled before a device call: minor 0 finds this instance, while
		// minor 1 lies past cd_ndevs and gives ENXIO.
		devs[0] = self;
		cd.cd_devs = devs;
		cd.cd_ndevs = 1;
		vxhost::console_clear();
		atabus_ca.ca_attach(nullptr, self, &ch);
	}
	// Passes the address of its own copy of arg, so anything the driver writes back is lost to the
	// caller.
	int ioctl(u_long cmd, int arg, int flags = FREAD | FWRITE)
	{
		return atabus_cdevsw.d_ioctl(makedev(166, 0), cmd, reinterpret_cast<caddr_t>(&arg),
		    flags, nullptr);
	}
};
int Bus::resets, Bus::reset_flags;

TEST_F(Bus, AttachQueuesConfiguration)
{
	EXPECT_EQ(g_calls, (std::vector<std::string>{"config_pending_incr", "kthread_create"}));
	EXPECT_EQ(atac.atac_atapi_adapter._generic.adapt_refcnt, 1);	/* held until configured */
	// The locator -1 matches any channel. With channel 1, locator 0 is refused and 1 accepted; cf
	// points at loc, so changing loc[0] is enough.
	int loc[1] = {-1};
	struct vx::cfdata cf{};
	cf.cf_loc = loc;
	ch.ch_channel = 1;
	EXPECT_EQ(atabus_ca.ca_match(nullptr, &cf, &ch), 1);
	loc[0] = 0;
	EXPECT_EQ(atabus_ca.ca_match(nullptr, &cf, &ch), 0);
	loc[0] = 1;
	EXPECT_EQ(atabus_ca.ca_match(nullptr, &cf, &ch), 1);
	EXPECT_EQ(atabus_ca.ca_match(nullptr, &cf, nullptr), 0);
}

TEST_F(Bus, OpenRules)
{
	const struct vx::cdevsw &sw = atabus_cdevsw;
	EXPECT_EQ(sw.d_open(makedev(166, 1), FREAD, 0, nullptr), ENXIO);
	EXPECT_EQ(sw.d_open(makedev(166, 0), FREAD, 0, nullptr), 0);
	EXPECT_EQ(sw.d_open(makedev(166, 0), FREAD, 0, nullptr), EBUSY);
	// One reference from attach and one from the successful open; the open refused with EBUSY
	// added none.
	EXPECT_EQ(atac.atac_atapi_adapter._generic.adapt_refcnt, 2);
	EXPECT_EQ(sw.d_close(makedev(166, 0), FREAD, 0, nullptr), 0);
	EXPECT_EQ(atac.atac_atapi_adapter._generic.adapt_refcnt, 1);
	// Succeeds only if the close cleared the open state.
	EXPECT_EQ(sw.d_open(makedev(166, 0), FREAD, 0, nullptr), 0);
	EXPECT_EQ(sw.d_read(makedev(166, 0), nullptr, 0), ENODEV);
}

TEST_F(Bus, Requests)
{
	// Without FWRITE the access check comes first: SCAN gives EBADF here but EOPNOTSUPP once
	// writing is allowed.
	for (u_long cmd : {ATABUS_IOCTL_SCAN, ATABUS_IOCTL_RESET, ATABUS_IOCTL_DETACH})
		EXPECT_EQ(ioctl(cmd, 0, FREAD), EBADF) << cmd;
	EXPECT_EQ(ioctl(0x20004199, 0), ENOTTY);
	EXPECT_EQ(ioctl(ATABUS_IOCTL_SCAN, 0), EOPNOTSUPP);
	EXPECT_EQ(ioctl(ATABUS_IOCTL_RESET, 0), 0);
	EXPECT_EQ(resets, 1);
	EXPECT_EQ(reset_flags, AT_RST_WAIT | AT_RST_POLL);
	// The reset must leave the freeze count balanced, or the queue would stay stopped.
	EXPECT_EQ(q.queue_freeze, 0);

	ch.ch_drive[0].drv_softc = &wd0;
	ch.ch_drive[1].drv_softc = &wd1;
	g_calls.clear();
	EXPECT_EQ(ioctl(ATABUS_IOCTL_DETACH, 2), EINVAL);
	EXPECT_EQ(ioctl(ATABUS_IOCTL_DETACH, -2), EINVAL);
	// The request names drive 0, yet the old-style drive 1 is enough to refuse it.
	ch.ch_drive[1].drive_flags = DRIVE_OLD;
	EXPECT_EQ(ioctl(ATABUS_IOCTL_DETACH, 0), EOPNOTSUPP);
	ch.ch_drive[1].drive_flags = 0;
	EXPECT_TRUE(g_calls.empty());

	g_detach_error = EBUSY;
	EXPECT_EQ(ioctl(ATABUS_IOCTL_DETACH, 1), EBUSY);
	// A failed detach keeps the pointer, so the drive can still be detached by the next request.
	EXPECT_EQ(ch.ch_drive[1].drv_softc, &wd1);
	g_detach_error = 0;
	g_calls.clear();
	// -1 stands for all drives, taken in ascending order; -2 was refused above.
	EXPECT_EQ(ioctl(ATABUS_IOCTL_DETACH, -1), 0);
	EXPECT_EQ(g_calls, (std::vector<std::string>{"detach wd0", "detach wd1"}));
	EXPECT_EQ(ch.ch_drive[0].drv_softc, nullptr);
	EXPECT_EQ(ch.ch_drive[1].drv_softc, nullptr);
}

} // namespace
