// The packet filter on the board: its records' sizes, the control device reached through
// the device switch (row 35), enable and disable, and its clock: two half-second ticks per
// second of the board's clock while it runs, none once it stopped.
#include "ktest.h"
#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/file.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "netinet/pktfilter/tarvex.h"

void
tarvex_board(int *failures)
{
	KT_CHECK_EQ(sizeof(struct fr_ioobj), 52u);
	KT_CHECK_EQ(sizeof(struct fr_statsrecord), 440u);
	KT_CHECK_EQ(sizeof(struct fr_funcrecord), 40u);
	KT_CHECK_EQ(sizeof(struct fr_pktinfo), 152u);
	KT_CHECK_EQ(FR_CACHE_LEN, 100u);
	KT_CHECK_EQ(FR_CACHE_KEYLEN, 75u);
	KT_CHECK_EQ(sizeof(struct fr_rule), 400u);
	KT_CHECK_EQ(sizeof(struct fr_ipdata), 152u);
	KT_CHECK_EQ(sizeof(struct qzt_tunerecord), 104u);
	KT_CHECK_EQ(sizeof(struct fr_timeoutqueue), 48u);
	KT_CHECK_EQ(sizeof(fr_objtypes) / sizeof(fr_objtypes[0]), 14u);
	KT_CHECK_EQ(fr_objtypes[QZTOBJ_RULE].ot_size, 400u);

	const struct cdevsw *cd = cdevsw_lookup(makedev(35, 0));
	KT_CHECK(cd == &ipl_cdevsw);
	if (cd == nullptr)
		return;
	const dev_t dev = makedev(35, 0);
	KT_CHECK_EQ(cd->d_open(dev, FF_READ | FF_WRITE, 0, curlwp), 0);
	KT_CHECK_EQ(cd->d_open(makedev(35, 8), FF_READ, 0, curlwp), ENXIO);
	int v = 1;
	KT_CHECK_EQ(cd->d_ioctl(dev, QZTIOC_ENABLE, reinterpret_cast<caddr_t>(&v), FF_READ | FF_WRITE,
	    curlwp), 0);
	KT_CHECK_EQ(fr_running, 1);
	const uint32_t t0 = fr_ticks;
	int chan;
	/* Ticks at 0.5 and 1.0 seconds after the start; the sleep ends at 1.1. */
	(void)tsleep(&chan, PWAIT, "iplwait", hz + hz / 10);
	KT_CHECK_EQ(fr_ticks - t0, 2u);
	v = 0;
	KT_CHECK_EQ(cd->d_ioctl(dev, QZTIOC_ENABLE, reinterpret_cast<caddr_t>(&v), FF_READ | FF_WRITE,
	    curlwp), 0);
	KT_CHECK_EQ(fr_running, -1);
	const uint32_t t1 = fr_ticks;
	(void)tsleep(&chan, PWAIT, "iplwait", hz / 2 + hz / 10);
	KT_CHECK_EQ(fr_ticks, t1);
	KT_CHECK_EQ(cd->d_ioctl(dev, QZTIOC_GETFLAGS, reinterpret_cast<caddr_t>(&v), FF_READ, curlwp), 0);
	KT_CHECK_EQ(cd->d_ioctl(makedev(35, 5), QZTIOC_GETFLAGS, reinterpret_cast<caddr_t>(&v), FF_READ,
	    curlwp), EIO);
	KT_CHECK_EQ(cd->d_close(dev, FF_READ | FF_WRITE, 0, curlwp), 0);
}
