// The console device: forwarding to the real console device, output taken over by a
// terminal through minor 0 only, ending the take-over, and the close that leaves the
// real device open while another vnode has it. The switch table and the device-vnode
// calls are fakes that record what reached them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/host.h"

#include "dev/cons.h"
#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/select.h"
#include "kern/tty.h"
#include "kern/ttycom.h"
#include "kern/uio.h"
#include "kern/vnode.h"

using namespace vx;

namespace {

// Drives the console device through its switch entries and checks which device each request ends
// up on. The recording entries append to g_calls, and ops turns that list into text that a test
// compares with the expected sequence. The vnode fakes count what is made and released and answer
// from g_found and g_vcount, which a test sets before a close. All of this is global, as are
// cn_tab, constty and cn_devvp, so SetUp puts it back before each test.
constexpr int K_ENXIO = 6;
constexpr int K_ENODEV = 19;
constexpr int K_EPERM = 1;
// These majors appear in the expected strings: "write 26,0" reached the real console device and
// "write 4,3" the redirecting terminal.
constexpr int CONS_MAJOR = 0, COM_MAJOR = 26, PTS_MAJOR = 4;

struct Call { std::string op; vx::dev_t dev; };
std::vector<Call> g_calls;
int g_vnodes_made, g_vnodes_released, g_vcount;
bool g_found;
// Its address serves as a recognisable vnode pointer, and in one test as a non-null lwp. The fakes
// compare or hand out the address and never read through it.
char g_vnode_store[4];

int rec_open(vx::dev_t d, int, int, struct lwp *) { g_calls.push_back({"open", d}); return 0; }
int rec_close(vx::dev_t d, int, int, struct lwp *) { g_calls.push_back({"close", d}); return 0; }
int rec_read(vx::dev_t d, struct uio *, int) { g_calls.push_back({"read", d}); return 0; }
int rec_write(vx::dev_t d, struct uio *, int) { g_calls.push_back({"write", d}); return 0; }
int rec_ioctl(vx::dev_t d, u_long, caddr_t, int, struct lwp *) { g_calls.push_back({"ioctl", d}); return 0; }
// Hands the requested events back, so a caller can tell that the answer came from the device.
int rec_poll(vx::dev_t d, int events, struct lwp *) { g_calls.push_back({"poll", d}); return events; }
int rec_kqfilter(vx::dev_t d, struct knote *) { g_calls.push_back({"kqfilter", d}); return 0; }
// One table serves both the real console and the terminal; the recorded device number tells them
// apart.
const struct cdevsw rec_cdevsw = {rec_open, rec_close, rec_read, rec_write, rec_ioctl, enodev,
	nullptr, rec_poll, enodev, rec_kqfilter, D_TTY};

int getc_none(vx::dev_t) { return 0; }
void putc_none(vx::dev_t, int) {}
struct consdev test_cons = {nullptr, nullptr, getc_none, putc_none, nullptr, nullptr, nullptr,
	nullptr, makedev(COM_MAJOR, 0), 2};
struct tty redirect_tty;

class ConsDev : public ::testing::Test {
protected:
	void SetUp() override
	{
		vxhost::reset();
		g_calls.clear();
		g_vnodes_made = g_vnodes_released = g_vcount = 0;
		g_found = false;
		// A test may end with a console minor still open, so the kept vnodes are forgotten here;
		// otherwise the next open would not make a new one.
		cn_devvp[0] = cn_devvp[1] = nullptr;
		// Tests overwrite the device number and the priority in the shared record, so both are
		// restored.
		test_cons.cn_dev = makedev(COM_MAJOR, 0);
		test_cons.cn_pri = 2;
		cn_tab = &test_cons;
		constty = nullptr;
		redirect_tty.t_dev = makedev(PTS_MAJOR, 3);
	}
	void TearDown() override
	{
		cn_tab = nullptr;
		constty = nullptr;
	}
	static vx::dev_t console(int minor) { return makedev(CONS_MAJOR, (uint32_t)minor); }
	int write(int minor)
	{
		// A one-byte request in kernel space. The recording entry does not consume it, so only the
		// status and the recorded device matter.
		char b[1] = {'x'};
		struct iovec iov = {b, 1};
		struct uio uio = {};
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_resid = 1;
		uio.uio_space = UIO_SYSSPACE;
		uio.uio_direction = UIO_WRITE;
		return cons_cdevsw.d_write(console(minor), &uio, 0);
	}
	int read(int minor)
	{
		char b[1];
		struct iovec iov = {b, 1};
		struct uio uio = {};
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_resid = 1;
		uio.uio_space = UIO_SYSSPACE;
		uio.uio_direction = UIO_READ;
		return cons_cdevsw.d_read(console(minor), &uio, 0);
	}
	std::vector<std::string> ops()
	{
		std::vector<std::string> v;
		// A call is rendered as its name, then major and minor, for example "poll 4,3".
		for (const Call &c : g_calls)
			v.push_back(c.op + " " + std::to_string(major(c.dev)) + "," +
			    std::to_string(minor(c.dev)));
		return v;
	}
};

} // namespace

namespace vx {

// A major outside the three known ones has no switch; the open test uses 77 to get that answer.
const struct cdevsw *
cdevsw_lookup(vx::dev_t dev)
{
	switch (major(dev)) {
	case CONS_MAJOR: return &cons_cdevsw;
	case COM_MAJOR:
	case PTS_MAJOR: return &rec_cdevsw;
	default: return nullptr;
	}
}

int
cdevvp(vx::dev_t dev, struct vnode **vpp)
{
	// The vnode must be made for the real device; one for the console's own number would fail
	// here.
	EXPECT_EQ(dev, makedev(COM_MAJOR, 0));
	g_vnodes_made++;
	*vpp = reinterpret_cast<struct vnode *>(g_vnode_store);
	return 0;
}

void
vrele(struct vnode *vp)
{
	EXPECT_EQ(vp, reinterpret_cast<struct vnode *>(g_vnode_store));
	g_vnodes_released++;
}

// The vnode is stored whatever the answer; the return value alone says whether one was found.
int
vfinddev(vx::dev_t dev, enum vtype type, struct vnode **vpp)
{
	EXPECT_EQ(type, VCHR);
	*vpp = reinterpret_cast<struct vnode *>(g_vnode_store);
	return g_found;
}

int
vcount(struct vnode *)
{
	return g_vcount;
}

} // namespace vx

TEST_F(ConsDev, OpenForwardsToTheRealConsoleAndKeepsItsVnode)
{
	// cn_devvp has entries for minors 0 and 1 only. Minor 2 is refused and leaves no record in the
	// sequence checked below.
	EXPECT_EQ(K_ENODEV, cons_cdevsw.d_open(console(2), 0, 0, nullptr));
	ASSERT_EQ(0, cons_cdevsw.d_open(console(0), 0, 0, nullptr));
	ASSERT_EQ(0, cons_cdevsw.d_open(console(0), 0, 0, nullptr));
	ASSERT_EQ(0, cons_cdevsw.d_open(console(1), 0, 0, nullptr));
	EXPECT_EQ(ops(), (std::vector<std::string>{"open 26,0", "open 26,0", "open 26,0"}));
	// Three opens were forwarded but the second open of minor 0 reused the vnode already kept for
	// it.
	EXPECT_EQ(g_vnodes_made, 2) << "one vnode per console minor";
	EXPECT_NE(cn_devvp[0], nullptr);
	EXPECT_NE(cn_devvp[1], nullptr);

	/* No console record: success, nothing opened. */
	cn_tab = nullptr;
	g_calls.clear();
	EXPECT_EQ(0, cons_cdevsw.d_open(console(0), 0, 0, nullptr));
	EXPECT_TRUE(g_calls.empty());
	EXPECT_EQ(0, cons_cdevsw.d_close(console(0), 0, 0, nullptr));
	EXPECT_EQ(K_ENXIO, write(0));
	cn_tab = &test_cons;
	/* A console device no switch knows. */
	cn_devvp[0] = nullptr;
	// The entry for minor 0 is empty, yet the open has to fail before it makes a vnode: cdevvp
	// accepts no device but 26,0.
	test_cons.cn_dev = makedev(77, 0);
	EXPECT_EQ(K_ENXIO, cons_cdevsw.d_open(console(0), 0, 0, nullptr));
	EXPECT_EQ(K_ENXIO, write(1));
}

TEST_F(ConsDev, OpenPanicsOnAConsoleWithoutADeviceOrPointingAtItself)
{
	test_cons.cn_dev = NODEV;
	EXPECT_THROW(
	    {
		    try {
			    (void)cons_cdevsw.d_open(console(0), 0, 0, nullptr);
		    } catch (const vxhost::Panic &p) {
			    EXPECT_STREQ(p.what(), "cnopen: no console device");
			    // The message is checked here and the panic thrown on, because EXPECT_THROW has to
			    // see it leave the statement.
			    throw;
		    }
	    },
	    vxhost::Panic);
	// The record now names the very device being opened, so forwarding would lead back to the
	// console itself.
	test_cons.cn_dev = console(1);
	EXPECT_THROW(
	    {
		    try {
			    (void)cons_cdevsw.d_open(console(1), 0, 0, nullptr);
		    } catch (const vxhost::Panic &p) {
			    EXPECT_STREQ(p.what(), "cnopen: cn_tab->cn_dev == dev");
			    throw;
		    }
	    },
	    vxhost::Panic);
}

TEST_F(ConsDev, ARedirectingTerminalTakesMinorZeroOutputOnly)
{
	constty = &redirect_tty;
	EXPECT_EQ(0, write(0));
	EXPECT_EQ(0, write(1));
	int v = 0;
	EXPECT_EQ(0, cons_cdevsw.d_ioctl(console(0), TIOCOUTQ, reinterpret_cast<caddr_t>(&v), 0,
	    nullptr));
	EXPECT_EQ(POLLOUT, cons_cdevsw.d_poll(console(0), POLLOUT, nullptr));
	EXPECT_EQ(0, cons_cdevsw.d_kqfilter(console(1), nullptr));
	// The order shows the split: requests on minor 0 reach the terminal at 4,3, those on minor 1
	// the real console at 26,0.
	EXPECT_EQ(ops(), (std::vector<std::string>{"write 4,3", "write 26,0", "ioctl 4,3",
	    "poll 4,3", "kqfilter 26,0"}));
	/* Minor 0 reads end of file without reaching a device; minor 1 reads the console. */
	g_calls.clear();
	EXPECT_EQ(0, read(0));
	EXPECT_TRUE(g_calls.empty());
	EXPECT_EQ(0, read(1));
	EXPECT_EQ(ops(), (std::vector<std::string>{"read 26,0"}));
	/* A console that never yields (priority 4) keeps minor 0 too. */
	test_cons.cn_pri = 4;
	g_calls.clear();
	EXPECT_EQ(0, write(0));
	EXPECT_EQ(ops(), (std::vector<std::string>{"write 26,0"}));
}

TEST_F(ConsDev, RedirectionThroughTheConsoleEndsTheTakeOverForTheSuperUser)
{
	constty = &redirect_tty;
	int on = 1;
	vxhost::set_superuser(false);
	EXPECT_EQ(K_EPERM, cons_cdevsw.d_ioctl(console(0), TIOCCONS,
	    reinterpret_cast<caddr_t>(&on), 0, reinterpret_cast<struct lwp *>(g_vnode_store)));
	// The refused request must leave the take-over in place.
	EXPECT_EQ(constty, &redirect_tty);
	vxhost::set_superuser(true);
	EXPECT_EQ(0, cons_cdevsw.d_ioctl(console(0), TIOCCONS, reinterpret_cast<caddr_t>(&on), 0,
	    reinterpret_cast<struct lwp *>(g_vnode_store)));
	EXPECT_EQ(constty, nullptr);
	// The console device handled the request itself; neither the terminal nor the real console saw
	// it.
	EXPECT_TRUE(g_calls.empty());
	/* Without a take-over the request goes to the console device. */
	EXPECT_EQ(0, cons_cdevsw.d_ioctl(console(0), TIOCCONS, reinterpret_cast<caddr_t>(&on), 0,
	    nullptr));
	EXPECT_EQ(ops(), (std::vector<std::string>{"ioctl 26,0"}));
}

TEST_F(ConsDev, CloseLeavesTheDeviceOpenWhileAnotherVnodeUsesIt)
{
	ASSERT_EQ(0, cons_cdevsw.d_open(console(0), 0, 0, nullptr));
	g_calls.clear();
	g_found = true;
	// Found with a count of one means that another vnode still uses the device, so the close is
	// not forwarded.
	g_vcount = 1;
	EXPECT_EQ(0, cons_cdevsw.d_close(console(0), 0, 0, nullptr));
	EXPECT_TRUE(g_calls.empty()) << "someone else has the console open";
	// The console's own vnode is released even though the real device stays open.
	EXPECT_EQ(g_vnodes_released, 1);
	EXPECT_EQ(cn_devvp[0], nullptr);

	ASSERT_EQ(0, cons_cdevsw.d_open(console(0), 0, 0, nullptr));
	g_calls.clear();
	// The device is still found, but with a count of zero nobody else uses it and the close goes
	// through.
	g_vcount = 0;
	EXPECT_EQ(0, cons_cdevsw.d_close(console(0), 0, 0, nullptr));
	EXPECT_EQ(ops(), (std::vector<std::string>{"close 26,0"}));
	// With no vnode found the count does not matter, and the close is forwarded as well.
	g_found = false;
	g_calls.clear();
	EXPECT_EQ(0, cons_cdevsw.d_close(console(1), 0, 0, nullptr));
	EXPECT_EQ(ops(), (std::vector<std::string>{"close 26,0"}));
	// Both releases come from the two closes of minor 0; minor 1 was never opened in this test.
	EXPECT_EQ(g_vnodes_released, 2) << "minor 1 held no vnode";
}
