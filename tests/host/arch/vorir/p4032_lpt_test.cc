#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kern/errno.h"
#include "kern/param.h"
#include "kern/uio.h"
#include "vorir/lptvar.h"
#include "machine/host.h"
#include "machine/intr.h"
#include "machine/standin_print.h"

using namespace vx;

namespace {

// A printer on the port: status as the test sets it, the control writes in order, and a
// byte taken at each rising edge of the strobe.
struct Port {
	uint8_t status = 0xdf;		/* ready; the low three bits are not status */
	uint8_t data = 0, control = 0;
	std::vector<uint8_t> controls;
	std::string printed;
	int status_reads = 0;
} g_port;

uint8_t port_r1(void *, bus_space_handle_t, bus_size_t o)
{
	if (o == lpt_status) {
		g_port.status_reads++;
		return g_port.status;
	}
	return o == lpt_data ? g_port.data : g_port.control;
}

void port_w1(void *, bus_space_handle_t, bus_size_t o, uint8_t v)
{
	if (o == lpt_data) {
		g_port.data = v;
	} else if (o == lpt_control) {
		if ((v & LPC_STROBE) && !(g_port.control & LPC_STROBE))
			g_port.printed += (char)g_port.data;
		g_port.control = v;
		g_port.controls.push_back(v);
	}
}

struct bus_space_tag g_tag;
struct lpt_softc g_sc;
struct device *g_devs[1] = {&g_sc.sc_dev};
int g_callout_resets, g_callout_stops;

} // namespace

KERNEL_BEGIN
struct cfdriver lpt_cd = {{nullptr, nullptr}, {nullptr}, g_devs, 1, "lpt", 0, nullptr};
void callout_init(struct callout *c) { std::memset(c, 0, sizeof *c); }
void callout_reset(struct callout *, int, void (*)(void *), void *) { g_callout_resets++; }
void callout_stop(struct callout *) { g_callout_stops++; }
KERNEL_END

namespace {

class Lpt : public ::testing::Test {
protected:
	void SetUp() override
	{
		vxhost::reset();
		g_port = Port{};
		g_callout_resets = g_callout_stops = 0;
		g_tag = {};
		g_tag.bs_r_1 = port_r1;
		g_tag.bs_w_1 = port_w1;
		std::memset(&g_sc, 0, sizeof g_sc);
		std::strcpy(g_sc.sc_dev.dv_xname, "lpt0");
		g_sc.sc_iot = &g_tag;
		lpt_attach_subr(&g_sc);
		g_port.controls.clear();
	}
	void TearDown() override
	{
		if (g_sc.sc_state & LPT_OPEN) {
			vxhost::set_sleep_script(nullptr);
			g_sc.sc_count = 0;
			lptclose(minor_dev, 0, 0, nullptr);
		}
	}
	int open(vx::dev_t minor)
	{
		minor_dev = minor;
		return lptopen(minor, 0, 0, nullptr);
	}
	/* Interrupts arrive while the writer sleeps: each one sends the next byte. */
	static void interrupts_while_sleeping()
	{
		vxhost::set_sleep_script([](const volatile void *, int, const char *wmesg, int) {
			EXPECT_STREQ(wmesg, "lptwrite2");
			while (g_sc.sc_count > 0)
				EXPECT_EQ(lptintr(&g_sc), 1);
			return 0;
		});
	}
	int write(const std::string &s, struct uio *u, struct iovec *iov)
	{
		iov->iov_base = const_cast<char *>(s.data());
		iov->iov_len = s.size();
		*u = {};
		u->uio_iov = iov;
		u->uio_iovcnt = 1;
		u->uio_resid = (uint32_t)s.size();
		u->uio_space = UIO_SYSSPACE;
		u->uio_direction = UIO_WRITE;
		return lptwrite(minor_dev, u, 0);
	}
	vx::dev_t minor_dev = 0;
};

TEST_F(Lpt, AttachLeavesThePortInitialisingNothing)
{
	EXPECT_EQ(g_sc.sc_state, 0);
	EXPECT_EQ(g_sc.sc_dev_ok, 1);
	EXPECT_EQ(g_port.control, LPC_NINIT);
}

TEST_F(Lpt, StatusDecodingAndWhatGetsLogged)
{
	struct C { uint8_t status; int notready; const char *log; } cases[] = {
		{0xd8, 0x00, ""},
		{0xdf, 0x00, ""},			/* the low bits are not status */
		{0xc8, 0x10, "lpt0: offline\n"},	/* not selected */
		{0xc8, 0x10, ""},			/* the same again: nothing new */
		{0xf8, 0x20, "lpt0: out of paper\n"},
		{0xd0, 0x08, "lpt0: output error\n"},	/* the error line is low */
		{0x58, 0x80, ""},			/* busy alone is not reported */
		{0x98, 0x40, ""},			/* acknowledging */
		{0xe0, 0x38, "lpt0: offline\n"},	/* several at once: the first in order */
	};
	g_sc.sc_state = LPT_OPEN;
	for (const C &c : cases) {
		vxhost::console_clear();
		EXPECT_EQ(lptnotready(c.status, &g_sc), c.notready) << std::hex << (int)c.status;
		EXPECT_EQ(vxhost::console(), c.log) << std::hex << (int)c.status;
		if (c.status == 0x58 || c.status == 0x98)
			(void)lptnotready(0xd8, &g_sc);	/* back to ready between cases */
	}
	g_sc.sc_state = 0;	/* closed: decoded, never logged */
	(void)lptnotready(0xd8, &g_sc);
	vxhost::console_clear();
	EXPECT_EQ(lptnotready(0xc8, &g_sc), 0x10);
	EXPECT_EQ(vxhost::console(), "");
}

TEST_F(Lpt, OpenControlSequences)
{
	struct C { vx::dev_t minor; std::vector<uint8_t> controls; bool wakeup; } cases[] = {
		{0x00, {0x08, 0x0c, 0x1c}, true},
		{0x80, {0x08, 0x0c, 0x0c}, false},	/* polled: the interrupt stays off */
		{0x20, {0x08, 0x0c, 0x1e}, true},	/* automatic line feed */
		{0x40, {0x0c, 0x1c}, true},		/* no initialisation pulse */
	};
	for (const C &c : cases) {
		SetUp();
		ASSERT_EQ(open(c.minor), 0) << c.minor;
		EXPECT_EQ(g_port.controls, c.controls) << c.minor;
		EXPECT_EQ(g_sc.sc_state, LPT_OPEN);
		EXPECT_EQ(g_callout_resets, c.wakeup ? 1 : 0) << c.minor;
		TearDown();
		EXPECT_EQ(g_sc.sc_state, 0);
		EXPECT_EQ(g_port.control, LPC_NINIT);
		EXPECT_EQ(g_callout_stops, c.wakeup ? 1 : 0) << c.minor;
	}
}

TEST_F(Lpt, SecondOpenIsRefused)
{
	ASSERT_EQ(open(0), 0);
	EXPECT_EQ(lptopen(0, 0, 0, nullptr), EBUSY);
	EXPECT_EQ(vxhost::console(), "lpt0: stat=0x1 not zero\n");
	EXPECT_EQ(lptopen(1, 0, 0, nullptr), ENXIO);	/* no unit 1 */
}

TEST_F(Lpt, OfflinePrinterAtOpen)
{
	g_port.status = 0xc8;
	vxhost::set_sleep_script([](const volatile void *chan, int pri, const char *wmesg, int timo) {
		EXPECT_EQ(chan, &g_sc);
		EXPECT_EQ(pri, 30 | PCATCH);
		EXPECT_STREQ(wmesg, "lptopen");
		EXPECT_EQ(timo, 25);
		return EWOULDBLOCK;
	});
	EXPECT_EQ(open(0), EBUSY);
	EXPECT_EQ(vxhost::sleeps().size(), 64u);	/* 16 s in quarter seconds */
	EXPECT_EQ(g_sc.sc_state, 0);

	/* Taken online after a second: the open goes on. */
	vxhost::sleeps().clear();
	vxhost::set_sleep_script([](const volatile void *, int, const char *, int) {
		if (vxhost::sleeps().size() == 4)
			g_port.status = 0xd8;
		return EWOULDBLOCK;
	});
	EXPECT_EQ(open(0), 0);
	EXPECT_EQ(vxhost::sleeps().size(), 4u);

	/* A signal while waiting ends the open with its error. */
	TearDown();
	g_port.status = 0xc8;
	vxhost::set_sleep_script([](const volatile void *, int, const char *, int) { return EINTR; });
	EXPECT_EQ(open(0), EINTR);
	EXPECT_EQ(g_sc.sc_state, 0);
}

TEST_F(Lpt, WriteGoesOutInBuffersOfTheBufferSize)
{
	ASSERT_EQ(open(0), 0);
	interrupts_while_sleeping();
	std::vector<uint32_t> resid_at_copy;
	struct uio u;
	struct iovec iov;
	vxhost::set_uiomove_hook([&] { resid_at_copy.push_back(u.uio_resid); });
	std::string text(3000, 'x');
	for (size_t i = 0; i < text.size(); i++)
		text[i] = (char)('a' + i % 26);
	EXPECT_EQ(write(text, &u, &iov), 0);
	vxhost::set_uiomove_hook(nullptr);
	EXPECT_EQ(resid_at_copy, (std::vector<uint32_t>{3000, 1976, 952}));
	EXPECT_EQ(g_port.printed, text);
	EXPECT_EQ(u.uio_resid, 0u);
	/* Between strobes the control register rests at the open's value. */
	EXPECT_EQ(g_port.control, 0x1c);
}

TEST_F(Lpt, InterruptedWriteGivesBackWhatWasNotPrinted)
{
	ASSERT_EQ(open(0), 0);
	vxhost::set_sleep_script([](const volatile void *, int, const char *, int) {
		for (int i = 0; i < 9 && g_sc.sc_count > 0; i++)
			(void)lptintr(&g_sc);
		return EINTR;
	});
	struct uio u;
	struct iovec iov;
	std::string text(100, 'p');
	EXPECT_EQ(write(text, &u, &iov), EINTR);
	/* One byte from the writer's own call, nine from interrupts. */
	EXPECT_EQ(g_port.printed.size(), 10u);
	EXPECT_EQ(u.uio_resid, 90u);
	EXPECT_EQ(g_sc.sc_count, 0);
}

// The printer's interrupt comes as soon as the writer lowers the level and sends every
// byte left: the writer must not then sleep on a finished buffer (whose wake-up came
// before the sleep), and it tests the count and sleeps at the terminal level.
TEST_F(Lpt, NoSleepBeginsOnAFinishedBuffer)
{
	const struct { size_t len; size_t sleeps; } cases[] = {
		{ 1, 0 },	/* the writer's own call sends the only byte */
		{ 2, 1 },
		{ 3, 1 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.len);
		ASSERT_EQ(open(0), 0);
		g_port.printed.clear();
		vxhost::sleeps().clear();
		vxhost::set_interrupt_at_unmask(IPL_TTY, [] {
			while (g_sc.sc_count > 0)
				EXPECT_EQ(lptintr(&g_sc), 1);
		});
		vxhost::set_sleep_script([](const volatile void *chan, int, const char *wmesg, int) {
			EXPECT_EQ(chan, &g_sc);
			EXPECT_STREQ(wmesg, "lptwrite2");
			EXPECT_GT(g_sc.sc_count, 0);
			EXPECT_EQ(vxhost::status() & ipl_sr_bits[IPL_TTY], 0u);
			(void)lptintr(&g_sc);	/* one byte's interrupt while asleep */
			return 0;
		});
		struct uio u;
		struct iovec iov;
		std::string text(c.len, 'q');
		EXPECT_EQ(write(text, &u, &iov), 0);
		EXPECT_EQ(g_port.printed, text);
		EXPECT_EQ(vxhost::sleeps().size(), c.sleeps);
		EXPECT_EQ(vxhost::status() & 0xff01, 0xff01u);
		vxhost::set_interrupt_at_unmask(IPL_TTY, nullptr);
		vxhost::set_sleep_script(nullptr);
		ASSERT_EQ(lptclose(minor_dev, 0, 0, nullptr), 0);
	}
}

TEST_F(Lpt, PolledWriteSleepsWhileNotReady)
{
	ASSERT_EQ(open(0x80), 0);
	std::vector<int> timeouts;
	vxhost::set_sleep_script([&](const volatile void *, int, const char *wmesg, int timo) {
		EXPECT_STREQ(wmesg, "lptpsh");
		timeouts.push_back(timo);
		if (timeouts.size() == 5)
			g_port.status = 0xd8;
		return EWOULDBLOCK;
	});
	g_port.status = 0x58;		/* busy */
	struct uio u;
	struct iovec iov;
	EXPECT_EQ(write("ok", &u, &iov), 0);
	EXPECT_EQ(timeouts, (std::vector<int>{1, 3, 7, 15, 31}));
	EXPECT_EQ(g_port.printed, "ok");
	for (uint8_t c : g_port.controls)
		EXPECT_EQ(c & LPC_IENABLE, 0);
	EXPECT_EQ(g_sc.sc_spinmax, 1);	/* raised once for the byte that had to wait */
}

TEST_F(Lpt, InterruptWhenNotReadyDoesNothing)
{
	ASSERT_EQ(open(0), 0);
	g_sc.sc_count = 1;
	g_sc.sc_cp = g_sc.sc_inbuf;
	g_sc.sc_inbuf[0] = 'z';
	g_port.status = 0x58;
	EXPECT_EQ(lptintr(&g_sc), 0);
	EXPECT_EQ(g_port.printed, "");
	g_port.status = 0xd8;
	EXPECT_EQ(lptintr(&g_sc), 1);
	EXPECT_EQ(g_port.printed, "z");
	EXPECT_EQ(g_sc.sc_state & LPT_OBUSY, LPT_OBUSY);
	EXPECT_EQ(lptintr(&g_sc), 1);	/* nothing left: output no longer busy, sleepers woken */
	EXPECT_EQ(g_sc.sc_state & LPT_OBUSY, 0);
	EXPECT_FALSE(vxhost::wakeups().empty());
	EXPECT_EQ(lptioctl(0, 0, nullptr, 0, nullptr), ENODEV);
}

} // namespace

#include "vorir/intr_hooks.h"
#include "vorir/mainbusvar.h"
#include "vorir/p4032var.h"

namespace {

int g_map_error;
int g_established_irq = -1;
int fake_map(void *, bus_addr_t a, bus_size_t, int, bus_space_handle_t *h, int)
{
	*h = a;
	return g_map_error;
}
void *establish_ok(int irq, int (*)(void *), void *arg) { g_established_irq = irq; return arg; }
void *establish_fails(int, int (*)(void *), void *) { return nullptr; }

TEST_F(Lpt, MainbusFrontEnd)
{
	static struct p4032_config pc;
	pc.loc_tag = g_tag;
	pc.loc_tag.bs_map = fake_map;
	struct mainbus_attach_args ma = {"lpt", &pc, 0x1ff80de0, 9};
	EXPECT_EQ(lpt_mainbus_ca.ca_match(nullptr, nullptr, &ma), 1);
	struct mainbus_attach_args other = {"com", &pc, 0x1ff80fe0, 7};
	EXPECT_EQ(lpt_mainbus_ca.ca_match(nullptr, nullptr, &other), 0);
	EXPECT_EQ(lpt_mainbus_ca.ca_devsize, sizeof(struct lpt_softc));

	struct C { int map_error; void *(*hook)(int, int (*)(void *), void *); const char *out; } cases[] = {
		{0, establish_ok, "\n"},
		{0, establish_fails, "\nlpt0: unable to establish interrupt\n"},
		{0, nullptr, "\nlpt0: unable to establish interrupt\n"},
		{EINVAL, establish_ok, ": can't map i/o space\n"},
	};
	for (const C &c : cases) {
		SetUp();
		g_sc.sc_dev_ok = 0;
		g_map_error = c.map_error;
		vorir_intr_establish = c.hook;
		lpt_mainbus_ca.ca_attach(nullptr, &g_sc.sc_dev, &ma);
		EXPECT_EQ(vxhost::console(), c.out);
		EXPECT_EQ(g_sc.sc_dev_ok, c.map_error ? 0 : 1);
		if (c.hook == establish_ok && c.map_error == 0) {
			EXPECT_EQ(g_established_irq, 9);
			EXPECT_EQ(g_sc.sc_ih, &g_sc);
			EXPECT_EQ(g_sc.sc_ioh, 0x1ff80de0u);
		}
	}
	vorir_intr_establish = nullptr;
}

} // namespace
