// The P-4032's second serial port through the local-bus front end and its device switch,
// against the runner's scripted far end (--com2 script:): a line written out, and a
// canonical line read back after the script saw it, with the echo counted by the
// test-control device; end of file when the carrier drops, and a blocking open that
// sleeps until it returns. Sleeps really sleep in this image.
#include "ktest.h"
#include "kern/callout.h"
#include "kern/conf.h"
#include "kern/lwp.h"
#include "kern/errno.h"
#include "kern/file.h"
#include "kern/kernel.h"
#include "kern/param.h"
#include "kern/systm.h"
#include "kern/tty.h"
#include "kern/uio.h"
#include "dev/ic/comvar.h"

namespace {

volatile uint32_t *const tc = reinterpret_cast<volatile uint32_t *>(0xbfe00000);
constexpr int TC_SENT = 0x18 / 4;
const dev_t com1 = makedev(26, 1);
constexpr uint32_t DCD = 0x80, DSR = 0x20, CTS = 0x10;

/* The far end's carrier comes back; what lwp0 was waiting for is noted first. */
struct callout dcd_co;
const char *volatile dcd_wmesg;
void
raise_dcd(void *)
{
	dcd_wmesg = lwp0.l_wmesg;
	tc[0x18 / 4] = DCD | DSR | CTS;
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
	int error = write ? com_cdevsw.d_write(com1, &uio, 0) : com_cdevsw.d_read(com1, &uio, 0);
	*moved = n - (int)uio.uio_resid;
	return error;
}

} // namespace

void
com1_through_the_mainbus_front_end(int *failures)
{
	KT_CHECK(com_cd.cd_ndevs > 1 && com_cd.cd_devs[1] != nullptr);
	if (!(com_cd.cd_ndevs > 1 && com_cd.cd_devs[1] != nullptr))
		return;
	const uint32_t sent0 = tc[TC_SENT];
	KT_CHECK_EQ(com_cdevsw.d_open(com1, FF_READ | FF_WRITE, 0, curlwp), 0);
	int moved = 0;
	KT_CHECK_EQ(xfer(true, const_cast<char *>("p4032 com1\n"), 11, &moved), 0);
	KT_CHECK_EQ(moved, 11);
	char line[32] = {};
	KT_CHECK_EQ(xfer(false, line, sizeof line, &moved), 0);	/* sleeps for the line */
	KT_CHECK_EQ(moved, 14);
	KT_CHECK(memcmp(line, "hello mainbus\n", 14) == 0);
	/* "p4032 com1\r\n" and the echo "hello mainbus\r\n", once out. */
	struct tty *tp = com_cdevsw.d_tty(com1);
	KT_CHECK_EQ(ttywait(tp), 0);
	int chan;
	(void)tsleep(&chan, PWAIT, "comdrain", hz / 10);
	KT_CHECK_EQ(tc[TC_SENT] - sent0, 12u + 15u);
	tp->t_cflag &= ~HUPCL;		/* no hang-up wait at the close */

	// The carrier drops: a blocking read gives end of file at once.
	tc[0x18 / 4] = DSR | CTS;	/* written: the lines; read: the count sent */
	(void)tsleep(&chan, PWAIT, "comdcd", hz / 10);
	KT_CHECK(!(tp->t_state & TTS_CARRIER));
	moved = -1;
	KT_CHECK_EQ(xfer(false, line, sizeof line, &moved), 0);
	KT_CHECK_EQ(moved, 0);
	KT_CHECK_EQ(com_cdevsw.d_close(com1, FF_READ | FF_WRITE, 0, curlwp), 0);

	// A blocking open sleeps "ttyopn" until a callout brings the carrier back.
	callout_init(&dcd_co);
	dcd_wmesg = nullptr;
	callout_reset(&dcd_co, hz / 5, raise_dcd, nullptr);
	const int t0 = hardclock_ticks;
	KT_CHECK_EQ(com_cdevsw.d_open(com1, FF_READ | FF_WRITE, 0, curlwp), 0);
	KT_CHECK(dcd_wmesg != nullptr && strcmp(dcd_wmesg, "ttyopn") == 0);
	KT_CHECK(hardclock_ticks - t0 >= hz / 5);
	KT_CHECK(tp->t_state & TTS_CARRIER);
	tp->t_cflag &= ~HUPCL;
	KT_CHECK_EQ(com_cdevsw.d_close(com1, FF_READ | FF_WRITE, 0, curlwp), 0);
}
