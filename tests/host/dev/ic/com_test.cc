// The serial driver's terminal half over the simulator's 16550 behind a test tag: the
// chip texts of attach, the register sequences of open and the parameter hook, refused
// parameters, the receive and transmit paths through the ring and FIFO loads, the
// driver's own requests and the carrier time-stamp parameters.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dev/uart16550.h"

#include "machine/host.h"
#include "machine/standin_alloc.h"
#include "machine/standin_print.h"

#include "dev/cons.h"
#include "dev/ic/comreg.h"
#include "dev/ic/comvar.h"
#include "dev/isa/com_isavar.h"
#include "vorir/com_mainbusvar.h"
#include "vorir/intr_hooks.h"
#include "vorir/mainbusvar.h"
#include "vorir/p4032var.h"
#include "dev/isa/isavar.h"
#include "kern/callout.h"
#include "kern/conf.h"
#include "kern/kernel.h"
#include "kern/device.h"
#include "kern/errno.h"
#include "kern/pool.h"
#include "kern/proc_export.h"
#include "kern/tty.h"
#include "kern/systm.h"
#include "kern/ttycom.h"
#include "kern/filio.h"
#include "kern/vnode.h"
#include "kern/uio.h"
#include "kern/prf_services.h"
#include "kern/file.h"
#include "kern/cred.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "machine/bus.h"

// The tests call the driver's entry points directly, and its register accesses come back through
// the test tag to the Uart that the global uart points at, which moves simulated time, logs writes
// and passes them to the 16550 model. Nothing interrupts by itself: a test calls comintr and then
// runs the soft interrupts, which carry bytes from the receive ring to the discipline and so into
// received. A port must be attached before it is opened, and com_devs[1] must point at the port
// under test, because the entry points find it from the device number. Derived fixtures add flow
// control, carrier and capture cases, and the board's own attachment with its interrupt and
// mapping hooks.
extern int vxtest_malloc_fail_nosleep;
namespace vxhost { void run_softintrs(); void console_clear(); }

using namespace vx;

namespace vx {
// Indexed by unit. The fixtures fill slot 1, which goes with minor 1 of the device number they
// open; slot 0 stays null.
struct device *com_devs[2];
struct cfdriver com_cd = {{}, {}, com_devs, 2, "com", 0, nullptr};
// The same major as the fixture's makedev(26, 1). The console test relies on it too, expecting
// cn_dev to become makedev(26, 1) on attach.
int cdevsw_lookup_major(const struct cdevsw *) { return 26; }
void vdevgone(int, int, int, enum vtype) {}
struct consdev *cn_tab;
const struct cdevsw *cdevsw_lookup(dev_t) { return &com_cdevsw; }
void vmspace_export_sizes(const struct vmspace *, struct vmspace_sizes *) {}
bool sigismasked(struct proc *, int) { return false; }
struct p4032_config p4032_configuration;
// Null except inside the mainbus fixture, whose SetUp installs a recorder and whose TearDown takes
// it out again.
void *(*vorir_intr_establish)(int, int (*)(void *), void *);
}

namespace {

enum class Chip { k16550a, kBrokenFifo, k8250 };

// Accesses through the tag cost 200 cycles and are logged. Tests that go to model directly, for
// example to look at com_ier or com_mcr, neither move the clock nor add to writes.
struct Uart {
	sim::Clock clock;
	sim::Uart16550 model{clock};
	Chip chip = Chip::k16550a;
	bool absent = false;		/* nothing answers at the address */
	int iir_reads = 0;
	std::vector<std::pair<unsigned, uint8_t>> writes;
	std::vector<size_t> multi;	/* sizes of the multi-writes to the data register */

	uint8_t read_reg(unsigned o)
	{
		clock.advance(200);
		if (absent)
			return 0xff;
		uint8_t v = model.read_reg(o);
		if (o == com_iir) {
			// Counted before the test on it, so from 0 the first read (1) keeps the FIFO bits of a
			// broken 16550 and the second (2) loses them. A case that depends on this must start
			// with iir_reads at 0.
			iir_reads++;
			/* An 8250 has no FIFO bits; a broken 16550 loses them on the second read. */
			if (chip == Chip::k8250 || (chip == Chip::kBrokenFifo && iir_reads % 2 == 0))
				v &= ~0xc0;
		}
		return v;
	}
	void write_reg(unsigned o, uint8_t v)
	{
		clock.advance(200);
		// Logged before the model sees it and in the order of the calls, so a test can compare
		// whole sequences, order included. Clearing writes just before a step isolates that step.
		writes.push_back({o, v});
		model.write_reg(o, v);
	}
};

// Set in SetUp, as the tag's functions ignore their cookie argument and need another way to the
// chip. Register access makes sense only while a fixture lives.
Uart *uart;

// The handle is the address itself, and the access functions use the offset alone. So a port at
// 0x2f8 and one at 0x1ff80fe0 both reach the one simulated chip.
int t_map(void *, bus_addr_t a, bus_size_t, int, bus_space_handle_t *hp, int) { *hp = a; return 0; }
uint8_t t_r1(void *, bus_space_handle_t h, bus_size_t o) { return uart->read_reg((unsigned)o); }
void t_w1(void *, bus_space_handle_t h, bus_size_t o, uint8_t v) { uart->write_reg((unsigned)o, v); }
void t_wm1(void *, bus_space_handle_t, bus_size_t o, const uint8_t *b, bus_size_t n)
{
	// The size is noted once per call, then the bytes go one by one through write_reg. A load of
	// 16 therefore adds one entry to multi, 16 com_data entries to writes and 3200 cycles to the
	// clock.
	uart->multi.push_back(n);
	for (bus_size_t i = 0; i < n; i++)
		uart->write_reg((unsigned)o, b[i]);
}
int unmaps;
void t_unmap(void *, bus_space_handle_t, bus_size_t, int) { unmaps++; }
void t_barrier(void *, bus_space_handle_t, bus_size_t, bus_size_t, int) {}

bus_space_tag make_tag()
{
	// Hooks not set below stay null, so a driver path that starts using another kind of access
	// needs its hook added here first.
	bus_space_tag t{};
	t.bs_map = t_map;
	t.bs_r_1 = t_r1;
	t.bs_w_1 = t_w1;
	t.bs_wm_1 = t_wm1;
	t.bs_barrier = t_barrier;
	t.bs_unmap = t_unmap;
	return t;
}
bus_space_tag tag = make_tag();

/* A discipline that records what the driver hands it; the rest is the termios one's. */
std::vector<int> received;
int rint_answer = 0;
int rec_rint(int c, struct tty *) { received.push_back(c); return rint_answer; }
// EPASSTHROUGH means "not mine", so the driver goes on to its own requests instead of stopping at
// the discipline.
int pass_ioctl(struct tty *, u_long, caddr_t, int, struct proc *) { return EPASSTHROUGH; }
// Filled from termios_disc in SetUp, then given the two replacements above, so opening, carrier
// and output behave as with the real discipline.
struct linesw rec_disc;

using Writes = std::vector<std::pair<unsigned, uint8_t>>;

/* What com_loadchannelregs writes for a divisor, LCR, MCR, FCR and IER. */
Writes
load(int divisor, uint8_t lcr, uint8_t mcr, uint8_t fcr, uint8_t ier)
{
	// Interrupts go off first. Bit 0x80 of the LCR then opens the divisor latch, which shares
	// offsets with the data and interrupt enable registers, so it must be closed again before the
	// last IER write. Divisor 384 (0x180) goes out as 0x80 low and 0x01 high.
	return {{com_ier, 0}, {com_lcr, (uint8_t)(lcr | 0x80)}, {com_dlbl, (uint8_t)divisor},
	    {com_dlbh, (uint8_t)(divisor >> 8)}, {com_lcr, lcr}, {com_mcr, mcr}, {com_fifo, fcr},
	    {com_ier, ier}};
}

class Com : public ::testing::Test {
protected:
	Uart u;
	struct com_port sc{};
	// The minor number selects com_devs[1], and the major agrees with cdevsw_lookup_major above.
	vx::dev_t dev = makedev(26, 1);

	void SetUp() override
	{
		vxhost::reset();
		vxhost::console_clear();
		uart = &u;
		// The pools and callouts live for the whole process, so they are set up by the first test
		// that runs and left alone afterwards.
		static bool pools_ready;
		if (!pools_ready) {
			link_pool_init();
			callout_startup();
			pools_ready = true;
		}
		tty_init();
		curlwp = vxhost::make_lwp(1, 1);	/* attach may sleep for the terminal */
		comconstag = nullptr;
		comconsattached = 0;
		received.clear();
		rint_answer = 0;
		// Copied afresh for each test and then patched, so a change one test makes to its
		// discipline does not reach the next.
		rec_disc = termios_disc;
		rec_disc.l_rint = rec_rint;
		rec_disc.l_ioctl = pass_ioctl;
		init_port();
	}
	void init_port()
	{
		// Wipes the whole port, the terminal pointer included. A caller that has already attached
		// must free sc_tty first or the terminal is lost.
		sc = com_port{};
		sc.sc_dev.dv_unit = 1;
		sc.sc_dev.dv_flags = DEV_ACTIVE;
		std::strcpy(sc.sc_dev.dv_xname, "com1");
		sc.sc_iot = &tag;
		sc.sc_iobase = 0x2f8;
		sc.sc_frequency = COM_FREQ;
		ASSERT_EQ(0, bus_space_map(&tag, 0x2f8, COM_NPORTS, 0, &sc.sc_ioh));
		com_devs[1] = &sc.sc_dev;
	}
	// The allocation failure switch is a global that the ring test leaves set; clearing it here
	// lets the next test attach.
	void TearDown() override { com_devs[1] = nullptr; vxtest_malloc_fail_nosleep = 0; }

	void attach()
	{
		com_attach_subr(&sc);
		ASSERT_NE(nullptr, sc.sc_tty);
		// The terminal does not exist until com_attach_subr has made it, so the recording
		// discipline can be put in only now, before any open.
		sc.sc_tty->t_linesw = &rec_disc;
	}
	void open()
	{
		attach();
		// Drops what the attach wrote while testing the chip, so afterwards writes holds the
		// open's own sequence.
		u.writes.clear();
		ASSERT_EQ(0, comopen(dev, FREAD | FWRITE, 0, nullptr));
	}
	/* The chip interrupts until it has nothing left to say; soft work then runs. */
	void service()
	{
		// Forty character times with an interrupt after each, enough for two full 16-byte FIFO
		// loads. The character time is read anew in each round, so a change of speed part way
		// through is followed.
		for (int i = 0; i < 40; i++) {
			u.clock.advance(u.model.char_cycles());
			(void)comintr(&sc);
		}
		// Bytes sit in the ring until this runs, so received and sc_rbavail are worth checking
		// only after it.
		vxhost::run_softintrs();
	}
};

TEST_F(Com, AttachNamesTheChipFromItsFifoTest)
{
	// The working and the broken chip differ only on even-numbered reads of com_iir, so telling
	// them apart proves that the attach reads that register more than once.
	struct { Chip chip; const char *text; int fifolen; } rows[] = {
		{Chip::k16550a, ": ns16550a, working fifo\n", 16},
		{Chip::kBrokenFifo, ": ns16550, broken fifo\n", 1},
		{Chip::k8250, ": ns8250 or ns16450, no fifo\n", 1},
	};
	for (auto &r : rows) {
		vxhost::console_clear();
		init_port();
		u.chip = r.chip;
		u.iir_reads = 0;
		attach();
		EXPECT_EQ(r.text, vxhost::console()) << r.text;
		EXPECT_EQ(r.fifolen, sc.sc_fifolen);
		EXPECT_TRUE(sc.sc_hwflags & COM_HW_DEV_OK);
		// The next row's init_port forgets the pointer, so the terminal is given back here.
		ttyfree(sc.sc_tty);
	}
}

TEST_F(Com, WithoutARingTheUnitRefusesOpens)
{
	vxtest_malloc_fail_nosleep = 1;
	// Called directly, as the attach() helper insists on a terminal and would fail the test at
	// that point.
	com_attach_subr(&sc);
	EXPECT_EQ(": ns16550a, working fifo\ncom1: unable to allocate ring buffer\n",
	    vxhost::console());
	EXPECT_EQ(ENXIO, comopen(dev, FREAD, 0, nullptr));
}

TEST_F(Com, OpenLoadsTheDefaultsTwiceAndRaisesDtr)
{
	open();
	/* com_config, the modem interrupts, a full load at 9600 8N1, then DTR up. */
	Writes want = {{com_ier, 0}, {com_ier, 0x0d}};
	// The divisor is 1843200 / (16 * 9600) = 12. The loads differ in the MCR alone: 0x08 becomes
	// 0x0b when DTR (0x01) and RTS (0x02) go up.
	Writes a = load(12, 0x03, 0x08, 0x81, 0x0d), b = load(12, 0x03, 0x0b, 0x81, 0x0d);
	want.insert(want.end(), a.begin(), a.end());
	want.insert(want.end(), b.begin(), b.end());
	EXPECT_EQ(want, u.writes);
	struct tty *tp = sc.sc_tty;
	EXPECT_EQ(9600, (int)tp->t_ospeed);
	EXPECT_EQ(0x4b00u, tp->t_cflag);
	EXPECT_EQ(0x2b02u, tp->t_iflag);
	EXPECT_EQ(7u, tp->t_oflag);
	EXPECT_EQ(0x5cbu, tp->t_lflag);
	EXPECT_TRUE(tp->t_state & TTS_OPEN);
}

TEST_F(Com, ParameterLoadsPerSpeedAndFlowControl)
{
	open();
	// Divisors are 115200 / speed: 384, 12 and 1. The FCR is 0x01 at 300 bit/s, so that the
	// receiver reports a single byte, and 0x81 at the higher speeds, where it waits for eight. CS7
	// with even parity gives 0x02 | 0x08 | 0x10 = 0x1a. CRTSCTS sets the EFR value and MDMBUF does
	// not.
	struct { int speed; uint32_t cflag; Writes want; uint8_t efr; } rows[] = {
		{300, CREAD | CS8, load(384, 0x03, 0x0b, 0x01, 0x0d), 0},
		{9600, CREAD | CS7 | PARENB, load(12, 0x1a, 0x0b, 0x81, 0x0d), 0},
		{115200, CREAD | CS8 | CRTSCTS, load(1, 0x03, 0x0b, 0x81, 0x0d), 0xc0},
		{115200, CREAD | CS8 | MDMBUF, load(1, 0x03, 0x0b, 0x81, 0x0d), 0},
	};
	for (auto &r : rows) {
		termios t = sc.sc_tty->t_termios;
		t.c_ospeed = r.speed;
		// Zero stands for "the same as the output speed". A different nonzero value is refused, as
		// the next test shows.
		t.c_ispeed = 0;
		t.c_cflag = r.cflag;
		u.writes.clear();
		ASSERT_EQ(0, comparam(sc.sc_tty, &t)) << r.speed;
		EXPECT_EQ(r.want, u.writes) << r.speed << " " << std::hex << r.cflag;
		EXPECT_EQ(r.efr, sc.sc_efr);
		bool hw = r.cflag & (CRTSCTS | MDMBUF);
		// Both marks count free room in the ring, not bytes held, which is why the high-water mark
		// is the smaller number. Without hardware flow control both are 0.
		EXPECT_EQ(hw ? 512u : 0u, sc.sc_r_hiwat);
		EXPECT_EQ(hw ? 1536u : 0u, sc.sc_r_lowat);
	}
}

TEST_F(Com, RefusedParametersLeaveTheLineAlone)
{
	open();
	// 100000 bit/s would need a divisor of 1.152, and the nearest, 1, is 15.2 % off. The second
	// row asks for different speeds in the two directions, and the third for speed 0.
	struct { int ospeed, ispeed; } rows[] = {{100000, 0}, {9600, 4800}, {0, 0}};
	for (auto &r : rows) {
		termios t = sc.sc_tty->t_termios;
		t.c_ospeed = r.ospeed;
		t.c_ispeed = r.ispeed;
		u.writes.clear();
		EXPECT_EQ(EINVAL, comparam(sc.sc_tty, &t)) << r.ospeed;
		EXPECT_TRUE(u.writes.empty());
		EXPECT_EQ(9600, (int)sc.sc_tty->t_ospeed);
	}
}

TEST_F(Com, ReceivedBytesAndErrorsReachTheDiscipline)
{
	open();
	u.model.receive('h');
	u.model.receive('i');
	service();
	u.model.inject_break();
	service();
	// A break arrives as a zero byte carrying the framing error mark, 0x1000000, the same mark the
	// last test expects on a badly framed byte.
	EXPECT_EQ((std::vector<int>{'h', 'i', 0x1000000}), received);
	// All ring entries are free again, so nothing was left behind or counted twice.
	EXPECT_EQ((u_int)com_rbuf_size, sc.sc_rbavail);
}

TEST_F(Com, OutputLeavesInFifoLoads)
{
	open();
	struct tty *tp = sc.sc_tty;
	std::string msg;
	for (int i = 0; i < 40; i++)
		msg += (char)('a' + i % 26);
	ASSERT_EQ(0, b_to_q((const u_char *)msg.data(), (int)msg.size(), &tp->t_outq));
	comstart(tp);
	EXPECT_TRUE(tp->t_state & TTS_BUSY);
	for (int i = 0; i < 100 && (tp->t_state & TTS_BUSY); i++)
		service();
	// The driver can be idle while the UART still holds characters, so these are let out before
	// the output is compared.
	u.model.drain();
	EXPECT_EQ(msg, u.model.take_output());
	EXPECT_EQ((std::vector<size_t>{16, 16, 8}), u.multi);
	EXPECT_EQ(0, tp->t_outq.cq_count);
}

TEST_F(Com, DriverRequests)
{
	open();
	int bits = 0;
	ASSERT_EQ(0, comioctl(dev, TIOCMGET, (caddr_t)&bits, FREAD, nullptr));
	// Masked, because the lines coming from the far end may show up in the answer as well.
	EXPECT_EQ(TIOCM_LE | TIOCM_DTR | TIOCM_RTS, bits & (TIOCM_LE | TIOCM_DTR | TIOCM_RTS));
	bits = TIOCM_DTR;
	u.writes.clear();
	ASSERT_EQ(0, comioctl(dev, TIOCMBIC, (caddr_t)&bits, FWRITE, nullptr));
	EXPECT_EQ(load(12, 0x03, 0x0a, 0x81, 0x0d), u.writes);
	u.writes.clear();
	ASSERT_EQ(0, comioctl(dev, TIOCSBRK, nullptr, FWRITE, nullptr));
	// The break adds 0x40 to the LCR, 0x03 to 0x43. The MCR is still 0x0a, as DTR stays down from
	// the request before.
	EXPECT_EQ(load(12, 0x43, 0x0a, 0x81, 0x0d), u.writes);
	ASSERT_EQ(0, comioctl(dev, TIOCCBRK, nullptr, FWRITE, nullptr));
	int flags = TIOCFLAG_CLOCAL;
	// With no LWP there is no super-user to allow it. The next request overwrites flags with the
	// driver's own value, still 0, which shows that the refusal changed nothing.
	EXPECT_EQ(EPERM, comioctl(dev, TIOCSFLAGS, (caddr_t)&flags, FWRITE, nullptr));
	ASSERT_EQ(0, comioctl(dev, TIOCGFLAGS, (caddr_t)&flags, FREAD, nullptr));
	EXPECT_EQ(0, flags);
	EXPECT_EQ(EPASSTHROUGH, comioctl(dev, 0x20007400, nullptr, FREAD, nullptr));
}

TEST_F(Com, CaptureParameters)
{
	open();
	int caps = 0;
	ASSERT_EQ(0, comioctl(dev, PPS_IOC_GETCAP, (caddr_t)&caps, FREAD, nullptr));
	EXPECT_EQ(0x1033, caps);
	// With mask 0x80 the masked status is 0x80 or 0, so 0xff can match neither and stands for an
	// edge that is not captured. Mode 0x11 captures the rise alone, 0x22 the fall alone and 0x03
	// both. Nanoseconds of an offset must lie in 0 to 999999999.
	struct { int mode; int32_t nsec; int error; uint8_t mask, as, cl; } rows[] = {
		{0x11, 500, 0, 0x80, 0x80, 0xff},
		{0x22, 0, 0, 0x80, 0xff, 0x00},
		{0x03, 0, 0, 0x80, 0x80, 0x00},
		{0x00, 0, 0, 0x00, 0, 0},
		{0x04, 0, EINVAL, 0, 0, 0},
		{0x11, 1000000000, EINVAL, 0, 0, 0},
		{0x11, -1, EINVAL, 0, 0, 0},
	};
	for (auto &r : rows) {
		com_pps_params pp{1, r.mode, {0, r.nsec}, {0, 0}};
		// Cleared so that a nonzero mask below comes from this row and not from the one before.
		sc.ppsmask = 0;
		EXPECT_EQ(r.error, comioctl(dev, PPS_IOC_SETPARAMS, (caddr_t)&pp, FWRITE, nullptr))
		    << std::hex << r.mode << " " << r.nsec;
		if (r.error == 0) {
			EXPECT_EQ(r.mask, sc.ppsmask);
			if (r.mask) {
				EXPECT_EQ(r.as, sc.ppsassert);
				EXPECT_EQ(r.cl, sc.ppsclear);
			}
		}
	}
}


TEST_F(Com, AFullRingTurnsReceiveOffUntilItDrains)
{
	open();
	/* Nothing consumes the ring until the soft interrupt runs. */
	for (int i = 0; i < com_rbuf_size + 64; i++) {
		u.model.receive('x');
		if (i % 8 == 7)
			(void)comintr(&sc);
	}
	(void)comintr(&sc);
	EXPECT_EQ(0u, sc.sc_rbavail);
	EXPECT_TRUE(sc.sc_rx_flags & RX_IBUF_OVERFLOWED);
	EXPECT_EQ(0, u.model.read_reg(com_ier) & IER_ERXRDY);
	vxhost::run_softintrs();
	// Exactly one ring's worth is delivered; the surplus never entered the ring.
	EXPECT_EQ((size_t)com_rbuf_size, received.size());
	EXPECT_EQ(1, sc.sc_floods);
	EXPECT_EQ((u_int)com_rbuf_size, sc.sc_rbavail);
	EXPECT_EQ(IER_ERXRDY, u.model.read_reg(com_ier) & IER_ERXRDY);
}

TEST_F(Com, OverrunsAreReportedOnceAMinute)
{
	open();
	for (int round = 0; round < 2; round++) {
		for (int i = 0; i < 17; i++)	/* one more than the FIFO holds */
			u.model.receive('a');
		service();
	}
	EXPECT_EQ(2, sc.sc_overflows);
	EXPECT_TRUE(callout_pending(&sc.sc_diag_callout));
	EXPECT_EQ(60 * hz, sc.sc_diag_callout.c_time - hardclock_ticks);
	vxhost::console_clear();
	// Called by hand instead of waiting out the minute. Both rounds come out in one line, and the
	// counter starts again from 0.
	comdiag(&sc);
	EXPECT_EQ("com1: 2 silo overflows, 0 ibuf floods\n", vxhost::console());
	EXPECT_EQ(0, sc.sc_overflows);
}

struct IsaCase {
	// The defaults describe a port the probe accepts, so each row below changes one thing and want
	// shows the effect of that alone.
	int nio = 1, nirq = 1, addr = 0x2f8, irq = 3;
	const char *pnp = nullptr;
	bool console = false, absent = false;
	int want;
};

// A null handle is how the chipset reports that the interrupt could not be established.
void *no_intr(void *, int, int, int, int (*)(void *), void *) { return nullptr; }

TEST_F(Com, IsaProbe)
{
	IsaCase rows[] = {
		{.want = 1},
		{.nio = 0, .want = 0},
		{.nirq = 0, .want = 0},
		{.pnp = "PNP0501", .want = 0},
		{.addr = -1, .want = 0},
		{.irq = -1, .want = 0},
		{.absent = true, .want = 0},
		{.console = true, .want = 1},
	};
	for (auto &r : rows) {
		isa_io io{r.addr, 0};
		isa_irq irq{r.irq};
		isa_attach_info ia{};
		ia.ia_iot = &tag;
		ia.ia_pnpname = r.pnp;
		ia.ia_io = &io;
		ia.ia_nio = r.nio;
		ia.ia_irq = &irq;
		ia.ia_nirq = r.nirq;
		// Starts at 3 so that the 0 expected after a match must have been written by the probe;
		// ir_size likewise starts at 0 and must become 8.
		ia.ia_niomem = 3;
		comconstag = r.console ? &tag : nullptr;
		comconsaddr = 0x2f8;
		u.absent = r.absent;
		u.writes.clear();
		EXPECT_EQ(r.want, com_isa_probe(nullptr, nullptr, &ia)) << r.nio << r.nirq << r.addr << r.irq;
		if (r.console) {
			EXPECT_TRUE(u.writes.empty());
		}	/* the console is left alone */
		if (r.want) {
			EXPECT_EQ(8, io.ir_size);
			EXPECT_EQ(0, ia.ia_niomem);
		}
	}
	comconstag = nullptr;
}

TEST_F(Com, IsaPortWithoutItsInterruptRefusesOpens)
{
	struct com_isa_softc isc{};
	isc.sc_com.sc_dev = sc.sc_dev;
	// The open at the end has to find this softc and not the fixture's sc. It is local to the
	// test, and TearDown clears the slot.
	com_devs[1] = &isc.sc_com.sc_dev;
	isa_chipset_tag ic{};
	ic.ic_intr_establish = no_intr;
	isa_io io{0x2f8, 8};
	isa_irq irq{3};
	isa_attach_info ia{};
	ia.ia_iot = &tag;
	ia.ia_ic = &ic;
	ia.ia_io = &io;
	ia.ia_nio = 1;
	ia.ia_irq = &irq;
	ia.ia_nirq = 1;
	com_isa_attach(nullptr, &isc.sc_com.sc_dev, &ia);
	EXPECT_EQ(": ns16550a, working fifo\ncom1: unable to establish interrupt\n",
	    vxhost::console());
	EXPECT_EQ(ENXIO, comopen(dev, FREAD, 0, nullptr));
}

/* Flow control, held changes, carrier, close and capture against the far end's lines. */
class ComLine : public Com {
protected:
	void flow(uint32_t flag)
	{
		// Starts from the terminal's current settings, so the speed and the other flags stay as
		// they are.
		termios t = sc.sc_tty->t_termios;
		t.c_cflag |= flag;
		ASSERT_EQ(0, comparam(sc.sc_tty, &t));
	}
	/* Interrupts only, as when the soft interrupt cannot run. */
	void hard_only(int chars)
	{
		for (int i = 0; i < chars; i++) {
			u.clock.advance(u.model.char_cycles());
			(void)comintr(&sc);
		}
	}
	std::string pattern(size_t n)
	{
		std::string s;
		// Runs from '!' to 'z' and repeats after 90 characters. As 90 is no multiple of 16, a lost
		// or repeated FIFO load shows up in the comparison.
		for (size_t i = 0; i < n; i++)
			s += (char)('!' + i % 90);
		return s;
	}
	std::string got()
	{
		// The cast keeps the low byte, so error marks vanish here: 0x2000070 reads as 'p'. Tests
		// about errors compare received itself.
		std::string s;
		for (int c : received)
			s += (char)c;
		return s;
	}
	uint8_t mcr() { return u.model.read_reg(com_mcr); }
	static constexpr uint8_t kAll = MSR_DCD | MSR_DSR |
	    MSR_CTS;
};

TEST_F(ComLine, RtsDropsAt512FreeAndTheFarEndWaitsUntilTheRingDrains)
{
	open();
	flow(CRTSCTS);
	const std::string text = pattern(1800);
	u.model.feed(text);
	hard_only(3000);
	EXPECT_TRUE(sc.sc_rx_flags & RX_IBUF_BLOCKED);
	EXPECT_EQ(0, mcr() & MCR_RTS) << "RTS is down";
	EXPECT_LT(sc.sc_rbavail, 512u);
	// The line drops below 512 free, but bytes already on the way still come in, so up to 32 more
	// are allowed for, which leaves at least 480.
	EXPECT_GE(sc.sc_rbavail, 512u - 32u);
	const u_int held = sc.sc_rbavail;
	hard_only(500);
	EXPECT_EQ(held, sc.sc_rbavail) << "the far end stopped sending";
	vxhost::run_softintrs();
	EXPECT_EQ(MCR_RTS, mcr() & MCR_RTS) << "RTS is up again once the ring drained";
	// RTS may drop again while the rest arrives, so filling and draining alternate. The bound of
	// 20 makes a stalled line fail the test instead of hanging it.
	for (int i = 0; i < 20 && received.size() < text.size(); i++) {
		hard_only(200);
		vxhost::run_softintrs();
	}
	EXPECT_EQ(text, got()) << "everything, in order";
	EXPECT_EQ(0, sc.sc_floods);
	EXPECT_EQ(0, sc.sc_overflows);
}

TEST_F(ComLine, ACtsDropStopsOutputAtOnceAndItsReturnResumesIt)
{
	open();
	flow(CRTSCTS);
	struct tty *tp = sc.sc_tty;
	const std::string msg = pattern(1000);
	ASSERT_EQ(0, b_to_q((const u_char *)msg.data(), (int)msg.size(), &tp->t_outq));
	// CTS is left out of the new lines, and the count holds the change back until 100 characters
	// have gone.
	u.model.set_far_lines(MSR_DCD | MSR_DSR, 100);
	comstart(tp);
	// This is 200 * 40 = 8000 character times for 1000 characters, so the output stops because of
	// CTS and not for lack of time.
	for (int i = 0; i < 200; i++)
		service();
	const uint64_t stopped = u.model.sent();
	EXPECT_GE(stopped, 100u);
	// The UART may still send 16 characters from its FIFO and one from its shift register, hence
	// at most 117.
	EXPECT_LE(stopped, 100u + 17u) << "only what the UART already held";
	for (int i = 0; i < 50; i++)
		service();
	EXPECT_EQ(stopped, u.model.sent());
	EXPECT_GT(tp->t_outq.cq_count, 0);
	u.model.set_far_lines(kAll);
	for (int i = 0; i < 400 && (tp->t_outq.cq_count > 0 || (tp->t_state & TTS_BUSY)); i++)
		service();
	u.model.drain();
	EXPECT_EQ(msg, u.model.take_output()) << "nothing lost, nothing repeated";
}

TEST_F(ComLine, ASpeedChangeDuringABurstReachesTheDivisorAfterTheLoadInFlight)
{
	open();
	struct tty *tp = sc.sc_tty;
	const std::string msg = pattern(40);
	ASSERT_EQ(0, b_to_q((const u_char *)msg.data(), (int)msg.size(), &tp->t_outq));
	comstart(tp);
	// The first 16 bytes are already in the FIFO and drop out of this log; multi is not cleared
	// and still counts them.
	u.writes.clear();
	termios t = tp->t_termios;
	t.c_ospeed = 115200;
	ASSERT_EQ(0, comparam(tp, &t));
	EXPECT_TRUE(sc.sc_heldchange);
	// The low divisor byte shares its offset with the data register, so this also shows that no
	// data byte was written while the change was held.
	for (auto &w : u.writes)
		EXPECT_NE(com_dlbl, (int)w.first) << "no divisor write while sending";
	for (int i = 0; i < 100 && (tp->t_state & TTS_BUSY); i++)
		service();
	u.model.drain();
	EXPECT_EQ(msg, u.model.take_output());
	/* The first load went out at 9600; the registers changed; the rest followed. */
	size_t first_data = 0, div = 0, data_after = 0;
	// With the first load outside the log, the first write at the shared offset is the divisor
	// byte. data_after then moves to the start of each later run of data bytes, so it ends beyond
	// div only if data followed the new speed.
	for (size_t i = 0; i < u.writes.size(); i++) {
		if (u.writes[i].first == (unsigned)com_dlbl && div == 0)
			div = i;
		if (u.writes[i].first == (unsigned)com_data && (u.writes[i - 1].first != (unsigned)com_data))
			(div == 0 ? first_data : data_after) = i;
	}
	EXPECT_GT(div, 0u);
	EXPECT_EQ(1, u.writes[div].second) << "divisor 1: 115200 bit/s";
	EXPECT_GT(data_after, div);
	EXPECT_EQ((std::vector<size_t>{16, 16, 8}), u.multi);
}

TEST_F(ComLine, ExclusivePortRefusesOtherUsers)
{
	open();
	// Set through the terminal layer directly, since the recording discipline plays no part in it.
	ASSERT_EQ(0, ttioctl(sc.sc_tty, TIOCEXCL, nullptr, FREAD, nullptr));
	/* A user and the super-user, as their LWPs carry them. */
	static struct ucred cred;
	static struct pcred pcred;
	static struct proc user;
	static struct lwp ul;
	pcred.pc_ucred = &cred;
	user.p_cred = &pcred;
	ul.l_proc = &user;
	cred.cr_uid = 100;
	EXPECT_EQ(EBUSY, comopen(dev, FREAD | FWRITE, 0, &ul));
	// An open without an LWP carries no credentials and counts as an ordinary user.
	EXPECT_EQ(EBUSY, comopen(dev, FREAD | FWRITE, 0, nullptr));
	cred.cr_uid = 0;
	EXPECT_EQ(0, comopen(dev, FREAD | FWRITE, 0, &ul));
}

TEST_F(ComLine, CarrierLossGivesEndOfFileAndCloseHangsUpForASecond)
{
	open();
	struct tty *tp = sc.sc_tty;
	tp->t_linesw = &termios_disc;
	ASSERT_TRUE(tp->t_state & TTS_CARRIER);
	u.model.set_far_lines(MSR_DSR | MSR_CTS);
	service();
	EXPECT_FALSE(tp->t_state & TTS_CARRIER);
	char buf[8];
	struct iovec iov = {buf, sizeof buf};
	struct uio uio = {};
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = sizeof buf;
	uio.uio_space = UIO_SYSSPACE;
	uio.uio_direction = UIO_READ;
	static struct lwp reader;	/* a kernel reader: no process, no job control */
	struct lwp *saved = curlwp;
	curlwp = &reader;
	EXPECT_EQ(0, comread(dev, &uio, 0));
	curlwp = saved;
	// A result of 0 with the residue untouched is how a read reports end of file, as opposed to an
	// error.
	EXPECT_EQ(sizeof buf, uio.uio_resid) << "end of file";

	/* HUPCL (the default): DTR drops, then "ttycls" for hz ticks. */
	ASSERT_TRUE(tp->t_cflag & HUPCL);
	std::vector<std::string> slept;
	// The script runs in place of the sleep, so it can look at the lines while the close is still
	// waiting. EWOULDBLOCK says that the time ran out, the normal end of this wait.
	vxhost::set_sleep_script([&](const volatile void *chan, int pri, const char *wmesg, int timo) {
		slept.push_back(wmesg);
		EXPECT_EQ(chan, &sc);
		EXPECT_EQ(hz, timo);
		EXPECT_EQ(0, mcr() & MCR_DTR) << "the far end sees the hang-up during the wait";
		return EWOULDBLOCK;
	});
	EXPECT_EQ(0, comclose(dev, FREAD | FWRITE | FF_NONBLOCK, 0, nullptr));
	EXPECT_EQ((std::vector<std::string>{"ttycls"}), slept);

	/* A blocking open waits "ttyopn" for the carrier. */
	slept.clear();
	vxhost::set_sleep_script([&](const volatile void *, int, const char *wmesg, int) {
		slept.push_back(wmesg);
		// Carrier comes back during the sleep, and the interrupt and soft work have to run here,
		// as nothing else would tell the terminal. The 0 returned is an ordinary wakeup.
		u.model.set_far_lines(kAll);
		service();
		return 0;
	});
	EXPECT_EQ(0, comopen(dev, FREAD | FWRITE, 0, nullptr));
	EXPECT_EQ((std::vector<std::string>{"ttyopn"}), slept);
	EXPECT_TRUE(tp->t_state & TTS_CARRIER);
	// The script refers to this test's locals, so it must go before they do.
	vxhost::set_sleep_script(nullptr);
}

TEST_F(ComLine, CaptureStampsEachCarrierRisePlusTheOffset)
{
	open();
	com_pps_params pp{1, PPS_CAPTUREASSERT | PPS_OFFSETASSERT, {0, 999999500}, {0, 0}};
	ASSERT_EQ(0, comioctl(dev, PPS_IOC_SETPARAMS, (caddr_t)&pp, FWRITE, nullptr));
	const uint8_t nodcd = MSR_DSR | MSR_CTS;
	// For the last row, 7 us is 7000 ns, and with the offset 1000006500 ns, which carries into 104
	// s and 6500 ns. After a fall the fetch still returns the last rise, with its sequence number
	// unchanged.
	struct { long sec, usec; uint8_t lines; uint32_t seq; int32_t sec_want, nsec_want; } rows[] = {
		{100, 250000, nodcd, 0, 0, 0},		/* a fall records nothing */
		{101, 250000, kAll, 1, 102, 249999500},	/* 101.25 s + 0.9999995 s */
		{102, 0, nodcd, 1, 102, 249999500},
		{103, 7, kAll, 2, 104, 6500},		/* the nanoseconds carry into a second */
	};
	for (auto &r : rows) {
		// The stamp comes from the kernel's time, which stands still here, so the expected values
		// are exact.
		vx::time = {(vx::time_t)r.sec, (vx::suseconds_t)r.usec};
		u.model.set_far_lines(r.lines);
		(void)comintr(&sc);
		com_pps_info info{};
		ASSERT_EQ(0, comioctl(dev, PPS_IOC_FETCH, (caddr_t)&info, FREAD, nullptr));
		EXPECT_EQ(r.seq, info.assert_sequence) << r.sec;
		EXPECT_EQ(0u, info.clear_sequence);
		if (r.seq > 0) {
			EXPECT_EQ(r.sec_want, info.assert_tu.sec) << r.sec;
			EXPECT_EQ(r.nsec_want, info.assert_tu.nsec) << r.sec;
			EXPECT_EQ(pp.mode, info.current_mode);
		}
	}
	vxhost::run_softintrs();
}

TEST_F(ComLine, AConsoleBreakEntersTheDebuggerOnlyWhenAllowedAndIsNeverStored)
{
	open();
	// Set by hand, as this port was attached as an ordinary one and the interrupt looks for the
	// magic on a console port.
	sc.sc_hwflags |= COM_HW_CONSOLE;
	cn_init_magic(&com_cnm_state);
	ASSERT_EQ(0, cn_set_magic("\047\001"));
	for (int allowed : {1, 0}) {
		db_fromconsole = allowed;
		vxhost::debugger_entries = 0;
		received.clear();
		/* Each on its own interrupt: the recogniser sees a break at the first LSR read. */
		u.model.receive('a');
		service();
		u.model.inject_break();
		service();
		u.model.receive('b');
		service();
		EXPECT_EQ(allowed, vxhost::debugger_entries);
		// The same in both passes: the break is swallowed even when the debugger may not be
		// entered.
		EXPECT_EQ((std::vector<int>{'a', 'b'}), received) << "the break is not input";
	}
	db_fromconsole = 1;
	sc.sc_hwflags &= ~COM_HW_CONSOLE;
}

/* The P-4032's local-bus front end over the board's configuration record. */
struct Established { int irq; int (*fn)(void *); void *arg; };
std::vector<Established> established;
// Only its address matters, as a handle that is not null and can be recognised in sc_ih.
int intr_cookie;
void *record_intr(int irq, int (*fn)(void *), void *arg)
{
	established.push_back({irq, fn, arg});
	return &intr_cookie;
}
void *refuse_intr(int, int (*)(void *), void *) { return nullptr; }
int maps;
// Gives the same handle as t_map but counts, so a test can tell a new mapping from a reused one.
int count_map(void *, bus_addr_t a, bus_size_t, int, bus_space_handle_t *hp, int)
{
	maps++;
	*hp = a;
	return 0;
}
int fail_map(void *, bus_addr_t, bus_size_t, int, bus_space_handle_t *, int) { return 12; }

class ComMainbus : public Com {
protected:
	void SetUp() override
	{
		Com::SetUp();
		// A copy, so replacing bs_map leaves the shared tag as it was for the other fixtures.
		p4032_configuration.loc_tag = tag;
		p4032_configuration.loc_tag.bs_map = count_map;
		established.clear();
		maps = 0;
		vorir_intr_establish = record_intr;
	}
	void TearDown() override
	{
		vorir_intr_establish = nullptr;
		comconstag = nullptr;
		cn_tab = nullptr;
		Com::TearDown();
	}
	void attach_at(long addr, int irq)
	{
		msc = com_mainbus_softc{};
		msc.sc_com.sc_dev = sc.sc_dev;
		// Opens must reach this softc. The copied sc_dev brings the name com1 and unit 1 with it.
		com_devs[1] = &msc.sc_com.sc_dev;
		mainbus_attach_args ma{"com", &p4032_configuration, addr, irq};
		EXPECT_EQ(1, com_mainbus_ca.ca_match(nullptr, nullptr, &ma));
		com_mainbus_ca.ca_attach(nullptr, &msc.sc_com.sc_dev, &ma);
	}
	struct com_mainbus_softc msc{};
};

TEST_F(ComMainbus, TheSecondPortMapsItsRegistersAndItsInterrupt)
{
	mainbus_attach_args other{"lpt", &p4032_configuration, 0x1ff80de0, 9};
	EXPECT_EQ(0, com_mainbus_ca.ca_match(nullptr, nullptr, &other));
	attach_at(0x1ff80be0, 8);
	EXPECT_EQ(": ns16550a, working fifo\n", vxhost::console());
	EXPECT_EQ(1, maps);
	EXPECT_EQ(0x1ff80be0u, (uint32_t)msc.sc_com.sc_iobase);
	ASSERT_EQ(1u, established.size());
	EXPECT_EQ(8, established[0].irq);
	EXPECT_EQ(&comintr, established[0].fn);
	// The handler gets the port itself and not the enclosing softc, since comintr works on a
	// com_port.
	EXPECT_EQ(&msc.sc_com, established[0].arg);
	EXPECT_EQ(&intr_cookie, msc.sc_ih);
	u.writes.clear();
	com_mainbus_cleanup(&msc.sc_com);
	EXPECT_EQ((Writes{{com_fifo, 0}}), u.writes) << "the FIFO off for the monitor";
}

TEST_F(ComMainbus, TheConsoleKeepsItsHandle)
{
	static struct consdev cons{};
	cons.cn_dev = NODEV;
	cn_tab = &cons;
	// The console is recognised by the tag's address as well as the port's, so this has to be the
	// board record's copy and not the test's own tag.
	comconstag = &p4032_configuration.loc_tag;
	comconsaddr = 0x1ff80fe0;
	comconsioh = 0x1ff80fe0;
	comconsattached = 0;
	attach_at(0x1ff80fe0, 7);
	EXPECT_EQ(0, maps) << "the console's registers are not mapped again";
	EXPECT_EQ(comconsioh, msc.sc_com.sc_ioh);
	EXPECT_EQ(makedev(26, 1), cons.cn_dev);
	EXPECT_NE(std::string::npos, vxhost::console().find("com1: console\n"));
}

/*
 * A prompt read by polling (cngetsn) loses nothing to the receive interrupt: while the
 * console is polled the port takes no receive interrupt, and the byte waits for the poll.
 */
TEST_F(ComMainbus, APolledConsoleLeavesReceivedBytesToThePoller)
{
	static struct consdev cons{};
	cons.cn_dev = NODEV;
	cn_tab = &cons;
	comconstag = &p4032_configuration.loc_tag;
	comconsaddr = 0x1ff80fe0;
	comconsioh = 0x1ff80fe0;
	comconsattached = 0;
	attach_at(0x1ff80fe0, 7);
	struct com_port *cs = &msc.sc_com;
	auto ier = [&] { return bus_space_read_1(cs->sc_iot, cs->sc_ioh, com_ier); };
	ASSERT_EQ(IER_ERXRDY, ier()) << "the console is readable before any open";
	comcnpollc(cons.cn_dev, 1);
	EXPECT_EQ(0, ier() & IER_ERXRDY);
	u.model.receive('x');
	// One character time, so the byte has fully arrived and only the disabled receive interrupt
	// keeps it out of the ring.
	u.clock.advance(u.model.char_cycles());
	const u_int avail = cs->sc_rbavail;
	EXPECT_EQ(0, comintr(cs)) << "nothing is pending for the interrupt";
	EXPECT_EQ(avail, cs->sc_rbavail) << "the ring took nothing";
	EXPECT_EQ('x', com_common_getc(cons.cn_dev, comconstag, comconsioh));
	comcnpollc(cons.cn_dev, 0);
	EXPECT_EQ(IER_ERXRDY, ier()) << "back as it was";
	// TearDown does not reset this global, so it is cleared here before the port goes away.
	com_cnpoll_hook = nullptr;
}

TEST_F(ComMainbus, AMapFailureAndAMissingInterruptRefuseThePort)
{
	p4032_configuration.loc_tag.bs_map = fail_map;
	attach_at(0x1ff80be0, 8);
	EXPECT_EQ(": can't map i/o space\n", vxhost::console());
	EXPECT_TRUE(established.empty());

	// The expected text is the whole console contents, so the first failure's message has to go.
	vxhost::console_clear();
	p4032_configuration.loc_tag.bs_map = count_map;
	vorir_intr_establish = refuse_intr;
	attach_at(0x1ff80be0, 8);
	EXPECT_EQ(": ns16550a, working fifo\ncom1: unable to establish interrupt\n",
	    vxhost::console());
	EXPECT_EQ(ENXIO, comopen(dev, FREAD | FWRITE, 0, nullptr)) << "no waiting for ever";
}

TEST_F(ComLine, ParityAndFramingErrorsReachTheDisciplineMarked)
{
	open();
	u.model.error_next(LSR_PE);
	u.model.receive('p');
	u.model.error_next(LSR_FE);
	u.model.receive('f');
	// Sent without error_next, to show that a mark belongs to one byte and does not carry over.
	u.model.receive('k');
	service();
	EXPECT_EQ((std::vector<int>{'p' + 0x2000000, 'f' + 0x1000000, 'k'}), received);
}

} // namespace
