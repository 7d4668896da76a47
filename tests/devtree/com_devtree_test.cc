// The second serial port of the configured board through its device switch, against the
// scripted far end the runner attaches (--com2 script:) and the test-control device's
// far-end lines: a canonical line, 3000 bytes out, CTS dropped after 1000 bytes and
// raised again, 20000 bytes each way at 115200 bit/s, end of file when the carrier
// drops, and capture stamps of carrier rises toggled from a callout. The image has no
// scheduler: every call is non-blocking, and the cases wait by polling.
#include "ktest.h"
#include "com_devtree_pattern.h"
#include "kern/callout.h"
#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/file.h"
#include "kern/kernel.h"
#include "kern/proc.h"
#include "kern/termios.h"
#include "kern/tty.h"
#include "kern/ttycom.h"
#include "kern/uio.h"
#include "dev/ic/comreg.h"
#include "dev/ic/comvar.h"
#include "machine/cpu.h"
#include "machine/locore.h"

namespace {

volatile uint32_t *const tc = reinterpret_cast<volatile uint32_t *>(0xbfe00000);
constexpr int TC_LINES = 0x18 / 4, TC_FAR = 0x1c / 4;
constexpr uint32_t DCD = 0x80, DSR = 0x20, CTS = 0x10;
const dev_t com1 = makedev(26, 1);

/* Counter cycles (half the pipeline clock) of a duration. */
uint32_t ms(uint32_t n) { return n * (uint32_t)(cycles_per_hz / (1000 / hz)); }

template <class F> bool
poll_until(F cond, uint32_t cycles)
{
	const uint32_t start = mips3_cp0_count_read();
	for (;;) {
		__asm volatile("" ::: "memory");
		if (cond())
			return true;
		if (mips3_cp0_count_read() - start > cycles)
			return false;
	}
}

int
xfer(bool write, char *buf, int n, int *moved)
{
	struct iovec iov = {buf, (uint32_t)n};
	struct uio uio = {};
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = (uint32_t)n;
	uio.uio_space = UIO_SYSSPACE;
	uio.uio_direction = write ? UIO_WRITE : UIO_READ;
	int error = write ? com_cdevsw.d_write(com1, &uio, IO_NDELAY) :
	    com_cdevsw.d_read(com1, &uio, IO_NDELAY);
	*moved = n - (int)uio.uio_resid;
	return error;
}

/* Writes all of buf, waiting out a full output queue; false on an error or time-out. */
bool
write_all(const char *buf, int n, uint32_t cycles)
{
	int done = 0;
	return poll_until([&] {
		int moved = 0;
		int error = xfer(true, const_cast<char *>(buf) + done, n - done, &moved);
		done += moved;
		return done == n || (error != 0 && error != EWOULDBLOCK);
	}, cycles) && done == n;
}

/* Reads n bytes (or up to a newline with `line`), polling; the count read. */
int
read_some(char *buf, int n, uint32_t cycles, bool line = false)
{
	int got = 0;
	(void)poll_until([&] {
		int moved = 0;
		(void)xfer(false, buf + got, n - got, &moved);
		got += moved;
		return got == n || (line && got > 0 && buf[got - 1] == '\n');
	}, cycles);
	return got;
}

struct com_port *
port()
{
	return reinterpret_cast<struct com_port *>(com_cd.cd_devs[1]);
}

struct tty *
com1_tty()
{
	return com_cdevsw.d_tty(com1);
}

char big[COM_DEVTREE_BULK];

bool
ack(const char *want)
{
	char buf[16];
	int n = read_some(buf, sizeof buf, ms(2000), true);
	return n == (int)strlen(want) && memcmp(buf, want, (size_t)n) == 0;
}

/* The capture case's callout: the far end's carrier toggles every five ticks. */
struct callout toggle_co;
int toggles;
void
toggle(void *)
{
	tc[TC_LINES] = ((toggles & 1) ? DCD : 0) | DSR | CTS;
	if (++toggles < 8)
		callout_reset(&toggle_co, 5, toggle, nullptr);
}

} // namespace

void
com1_through_its_switch(int *failures)
{
	KT_CHECK(port() != nullptr);
	if (port() == nullptr)
		return;
	KT_CHECK_EQ(com_cdevsw.d_open(com1, FF_READ | FF_WRITE | FF_NONBLOCK, 0, curlwp), 0);
	struct tty *tp = com1_tty();

	// A canonical line the script sends once it saw the prompt.
	int n = 0;
	KT_CHECK(write_all("ready\n", 6, ms(100)));
	char line[32];
	n = read_some(line, sizeof line, ms(2000), true);
	KT_CHECK_EQ(n, 12);
	KT_CHECK(memcmp(line, "hello board\n", 12) == 0);

	// Raw, 115200 bit/s, RTS/CTS flow control.
	struct termios t = tp->t_termios;
	t.c_iflag = 0;
	t.c_oflag = 0;
	t.c_lflag = 0;
	t.c_cflag = CREAD | CS8 | CRTSCTS;
	t.c_ispeed = t.c_ospeed = 115200;
	t.c_cc[VMIN] = 1;
	t.c_cc[VTIME] = 0;
	KT_CHECK_EQ(com_cdevsw.d_ioctl(com1, TIOCSETA, reinterpret_cast<caddr_t>(&t), FF_WRITE,
	    curlwp), 0);
	KT_CHECK_EQ(tp->t_ospeed, 115200);

	// 3000 bytes out, intact and in order: the script acknowledges what it expected.
	com_devtree_pattern(big, 3000, 1);
	KT_CHECK(write_all(big, 3000, ms(3000)));
	KT_CHECK(ack("ok3000\n"));

	// CTS drops after 1000 more characters: output pauses there; raised, it resumes.
	const uint32_t base = tc[TC_LINES];
	tc[TC_LINES] = DCD | DSR | 1000u << 8;
	com_devtree_pattern(big, 2000, 2);
	int done = 0;
	(void)poll_until([&] {
		int moved = 0;
		(void)xfer(true, big + done, 2000 - done, &moved);
		done += moved;
		return tc[TC_LINES] - base >= 1000;
	}, ms(2000));
	uint32_t paused = 0;
	(void)poll_until([] { return false; }, ms(20));	/* 20 ms: some 230 character times */
	paused = tc[TC_LINES] - base;
	KT_CHECK(paused >= 1000 && paused <= 1017);
	if (!(paused >= 1000 && paused <= 1017))
		printf("  sent %u before the pause\n", paused);
	(void)poll_until([] { return false; }, ms(10));
	KT_CHECK_EQ(tc[TC_LINES] - base, paused);
	tc[TC_LINES] = DCD | DSR | CTS;
	KT_CHECK(write_all(big + done, 2000 - done, ms(3000)));
	KT_CHECK(ack("okcts\n"));

	// 20000 bytes each way, no overrun counted: first in, then out.
	const int overflows = port()->sc_overflows, floods = port()->sc_floods;
	KT_CHECK(write_all("go\n", 3, ms(100)));
	n = read_some(big, COM_DEVTREE_BULK, ms(6000));
	KT_CHECK_EQ(n, COM_DEVTREE_BULK);
	static char want[COM_DEVTREE_BULK];
	com_devtree_pattern(want, COM_DEVTREE_BULK, 3);
	KT_CHECK(memcmp(big, want, COM_DEVTREE_BULK) == 0);
	com_devtree_pattern(big, COM_DEVTREE_BULK, 4);
	KT_CHECK(write_all(big, COM_DEVTREE_BULK, ms(6000)));
	KT_CHECK(ack("ok20000\n"));
	KT_CHECK_EQ(port()->sc_overflows, overflows);
	KT_CHECK_EQ(port()->sc_floods, floods);

	// The carrier drops: a read gives end of file.
	tc[TC_LINES] = DSR | CTS;
	KT_CHECK(poll_until([&] { return !(tp->t_state & TTS_CARRIER); }, ms(50)));
	int moved = -1;
	char c;
	KT_CHECK_EQ(xfer(false, &c, 1, &moved), 0);
	KT_CHECK_EQ(moved, 0);
	tc[TC_LINES] = DCD | DSR | CTS;

	// Capture stamps of the carrier's rises, toggled from a callout every five ticks.
	t.c_cflag |= CLOCAL;
	KT_CHECK_EQ(com_cdevsw.d_ioctl(com1, TIOCSETA, reinterpret_cast<caddr_t>(&t), FF_WRITE,
	    curlwp), 0);
	tc[TC_LINES] = DSR | CTS;
	com_pps_params pp{1, PPS_CAPTUREASSERT, {0, 0}, {0, 0}};
	KT_CHECK_EQ(com_cdevsw.d_ioctl(com1, PPS_IOC_SETPARAMS, reinterpret_cast<caddr_t>(&pp),
	    FF_WRITE, curlwp), 0);
	com_pps_info first{}, info{};
	(void)com_cdevsw.d_ioctl(com1, PPS_IOC_FETCH, reinterpret_cast<caddr_t>(&first), FF_READ,
	    curlwp);
	toggles = 0;
	callout_init(&toggle_co);
	int s = splhigh();
	callout_reset(&toggle_co, 5, toggle, nullptr);
	splx(s);
	com_pps_time stamps[4] = {};
	uint32_t seqs[4] = {};
	int seen = 0;
	(void)poll_until([&] {
		(void)com_cdevsw.d_ioctl(com1, PPS_IOC_FETCH, reinterpret_cast<caddr_t>(&info),
		    FF_READ, curlwp);
		if (info.assert_sequence != (seen == 0 ? first.assert_sequence : seqs[seen - 1]) &&
		    seen < 4) {
			seqs[seen] = info.assert_sequence;
			stamps[seen++] = info.assert_tu;
		}
		return seen == 4;
	}, ms(800));
	KT_CHECK_EQ(seen, 4);
	KT_CHECK_EQ(info.clear_sequence, first.clear_sequence);
	for (int i = 1; i < seen; i++) {
		KT_CHECK_EQ(seqs[i], seqs[i - 1] + 1);
		const long us = (stamps[i].sec - stamps[i - 1].sec) * 1000000L +
		    (stamps[i].nsec - stamps[i - 1].nsec) / 1000;
		/* One rise every ten ticks, within a tick. */
		KT_CHECK(us >= 9 * tick && us <= 11 * tick);
		if (!(us >= 9 * tick && us <= 11 * tick))
			printf("  rise %d: %ld us after the one before\n", i, us);
	}
	callout_stop(&toggle_co);
	tc[TC_LINES] = DCD | DSR | CTS;
	KT_CHECK_EQ(com_cdevsw.d_close(com1, FF_READ | FF_WRITE | FF_NONBLOCK, 0, curlwp), 0);
}
