// PC-Card disk cases of the storage test image, against the 32 MB card image the runner
// puts in socket A (I/O mapped on one boot, memory mapped on another): sectors the runner
// wrote read back through wdstrategy, and a run of sectors written for the runner to find
// in the image file.
#include "ktest.h"
#include "storage_xfer.h"
#include "dev/ata/wdvar.h"
#include "kern/buf.h"
#include "kern/device.h"
#include "kern/disklabel.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/lwp.h"
#include "kern/param.h"
#include "kern/kernel.h"
#include "kern/proc.h"
#include "kern/stat.h"
#include "kern/systm.h"
#include "kern/conf.h"
#include "kern/file.h"
#include "kern/termios.h"
#include "kern/ttycom.h"
#include "kern/uio.h"

KERNEL_BEGIN
extern struct cfdriver wdc_cd;
KERNEL_END

namespace storage_pccard {

namespace {

dev_t raw() { return makedev(WD_BMAJOR, RAW_PART); }

/* The card's sector pattern, as the runner wrote or checks it. */
constexpr storage::pattern kPat = {3, 7};

int
xfer(bool read, daddr_t blkno, int nsect, int seed, int *mismatches = nullptr)
{
	return storage::xfer({wdstrategy, raw(), kPat}, read, blkno, (long)nsect * DEV_BSIZE,
	    (uint64_t)blkno, seed, {mismatches});
}

void
pccard_disk(int *failures)
{
	KT_CHECK_EQ(wdopen(raw(), FREAD | FWRITE, S_IFCHR, curlwp), 0);
	/* More than one controller transfer, and a run crossing the end of one. */
	int bad = -1;
	KT_CHECK_EQ(xfer(true, 0, 64, 0x31, &bad), 0);
	KT_CHECK_EQ(bad, 0);
	bad = -1;
	KT_CHECK_EQ(xfer(true, 13, 35, 0x31, &bad), 0);
	KT_CHECK_EQ(bad, 0);
	KT_CHECK_EQ(xfer(false, 200, 24, 0x32), 0);
	bad = -1;
	KT_CHECK_EQ(xfer(true, 200, 24, 0x32, &bad), 0);
	KT_CHECK_EQ(bad, 0);
	KT_CHECK_EQ(wdclose(raw(), FREAD | FWRITE, S_IFCHR, curlwp), 0);
}

volatile uint32_t *const test_control = reinterpret_cast<volatile uint32_t *>(0xbfe00000);
constexpr uint32_t PULL = 1, PUT_BACK = 2;
int pcwait_chan;

/* Waits up to 5 s (the socket thread settles for 250 ms) for wd0 to be there or gone. */
bool
wait_wd0(bool there)
{
	for (int i = 0; i < 50; i++) {
		if ((wd_lookup(raw()) != nullptr) == there)
			return true;
		(void)tsleep(&pcwait_chan, PWAIT, "pcwait", hz / 10);
	}
	return false;
}

/* The idle card pulled: the disk goes; put back: it comes again with its data. */
void
pccard_pull_and_put_back(int *failures)
{
	test_control[0x44 / 4] = 0 | PULL << 4;
	KT_CHECK(wait_wd0(false));
	KT_CHECK_EQ(wdopen(raw(), FREAD, S_IFCHR, curlwp), ENXIO);
	printf("pulled\n");
	test_control[0x44 / 4] = 0 | PUT_BACK << 4;
	KT_CHECK(wait_wd0(true));
	/* The drive's attach ends in the bus thread after it is found. */
	(void)tsleep(&pcwait_chan, PWAIT, "pcwait", hz);
	KT_CHECK_EQ(wdopen(raw(), FREAD, S_IFCHR, curlwp), 0);
	int bad = -1;
	KT_CHECK_EQ(xfer(true, 200, 24, 0x32, &bad), 0);
	KT_CHECK_EQ(bad, 0);
	bad = -1;
	KT_CHECK_EQ(xfer(true, 0, 64, 0x31, &bad), 0);
	KT_CHECK_EQ(bad, 0);
	KT_CHECK_EQ(wdclose(raw(), FREAD, S_IFCHR, curlwp), 0);
}

/*
 * The serial card (com2 at pcmcia1) against the runner's scripted far end, which waits
 * for every byte the board sends before it answers: 4096 bytes each way, raw 8-bit at
 * 115200, every byte value on the line in both directions.
 */
constexpr int SERIAL_BYTES = 4096;
dev_t serial_card() { return makedev(26, 2); }
uint8_t out_byte(int i) { return (uint8_t)(i * 13 + 0x21); }
uint8_t in_byte(int i) { return (uint8_t)(i * 29 + 0x47); }

int
tty_rw(bool write, uint8_t *buf, int n, int *moved)
{
	struct iovec iov = {buf, (uint32_t)n};
	struct uio uio = {};
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = (uint32_t)n;
	uio.uio_space = UIO_SYSSPACE;
	uio.uio_direction = write ? UIO_WRITE : UIO_READ;
	const struct cdevsw *cd = cdevsw_lookup(serial_card());
	int error = write ? cd->d_write(serial_card(), &uio, 0) : cd->d_read(serial_card(), &uio, 0);
	*moved = n - (int)uio.uio_resid;
	return error;
}

void
pccard_serial(int *failures)
{
	const struct cdevsw *cd = cdevsw_lookup(serial_card());
	KT_CHECK(cd != nullptr);
	if (cd == nullptr)
		return;
	KT_CHECK_EQ(cd->d_open(serial_card(), FF_READ | FF_WRITE | FF_NONBLOCK, S_IFCHR, curlwp), 0);
	struct termios t = {};
	t.c_cflag = CS8 | CREAD | CLOCAL;
	t.c_cc[VMIN] = 0;
	t.c_cc[VTIME] = 20;	/* a read gives up after 2 s of silence */
	t.c_ispeed = t.c_ospeed = 115200;
	KT_CHECK_EQ(cd->d_ioctl(serial_card(), TIOCSETA, reinterpret_cast<caddr_t>(&t),
	    FF_READ | FF_WRITE, curlwp), 0);
	static uint8_t buf[SERIAL_BYTES];
	for (int i = 0; i < SERIAL_BYTES; i++)
		buf[i] = out_byte(i);
	int moved = -1;
	KT_CHECK_EQ(tty_rw(true, buf, SERIAL_BYTES, &moved), 0);
	KT_CHECK_EQ(moved, SERIAL_BYTES);
	memset(buf, 0, sizeof buf);
	int got = 0;
	while (got < SERIAL_BYTES) {
		int n = 0;
		if (tty_rw(false, buf + got, SERIAL_BYTES - got, &n) != 0 || n == 0)
			break;
		got += n;
	}
	KT_CHECK_EQ(got, SERIAL_BYTES);
	int bad = 0;
	for (int i = 0; i < got; i++)
		bad += buf[i] != in_byte(i);
	KT_CHECK_EQ(bad, 0);
	KT_CHECK_EQ(cd->d_close(serial_card(), FF_READ | FF_WRITE, S_IFCHR, curlwp), 0);
}

const ktest::Case cases[] = {
	{"pccard_disk", pccard_disk},
	{"pccard_pull_and_put_back", pccard_pull_and_put_back},
	{"pccard_serial", pccard_serial},
};

} // namespace

/* A wdc whose parent is a PC-Card bus. */
bool
present()
{
	for (int i = 0; i < wdc_cd.cd_ndevs; i++) {
		struct device *d = wdc_cd.cd_devs[i];
		if (d != nullptr && d->dv_parent != nullptr &&
		    strncmp(d->dv_parent->dv_xname, "pcmcia", 6) == 0)
			return true;
	}
	return false;
}

void
run(int *passed, int *failed)
{
	ktest::run_cases(cases, passed, failed);
}

} // namespace storage_pccard
