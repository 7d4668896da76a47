// The clock chip on the board: the ISA front end claims ports 0x70-0x71 of the board's
// I/O space, and inittodr reads the simulated chip (its deterministic start time) with a
// good file-system time, none, and one three days ahead.
#include "ktest.h"
#include "kern/kernel.h"
#include "kern/time.h"
#include "dev/isa/isavar.h"
#include "dev/isa/mcclock_isavar.h"
#include "vorir/clockvar.h"
#include "vorir/p5064var.h"

namespace {
constexpr time_t RTC_START = 1118836800;	/* 2005-06-15 12:00:00, the deterministic start */
constexpr time_t DAY = 86400;
struct mcclock_isa_softc rtc;
}

void
board_rtc_time(int *failures)
{
	struct isa_io io[1] = {{-1, 0}};
	struct isa_iomem mem[1] = {{-1, 0}};
	struct isa_irq irq[1] = {{-1}};
	struct isa_drq drq[2] = {{-1}, {-1}};
	struct isa_attach_info ia = {};
	ia.ia_iot = &p5064_configuration.io_tag;
	ia.ia_io = io;
	ia.ia_nio = 1;
	ia.ia_iomem = mem;
	ia.ia_niomem = 1;
	ia.ia_irq = irq;
	ia.ia_nirq = 1;
	ia.ia_drq = drq;
	ia.ia_ndrq = 2;
	KT_CHECK_EQ(mcclock_isa_match(nullptr, nullptr, &ia), 1);
	KT_CHECK_EQ(io[0].ir_addr, 0x70);
	KT_CHECK_EQ(io[0].ir_size, 2);
	snprintf(rtc.sc_mcclock.sc_dev.dv_xname, sizeof rtc.sc_mcclock.sc_dev.dv_xname,
	    "mcclock0");
	mcclock_isa_attach(nullptr, &rtc.sc_mcclock.sc_dev, &ia);
	KT_CHECK(clockfns == &mcclock_clockfns);

	/* The chip's time, whatever the start-up took of simulated time. */
	inittodr(RTC_START);
	time_t t = time.tv_sec;
	KT_CHECK(t >= RTC_START && t < RTC_START + 600);

	inittodr(0);			/* prints the file-system warning */
	KT_CHECK(time.tv_sec >= t && time.tv_sec <= t + 2);

	inittodr(t + 3 * DAY);		/* prints "clock lost 3 days" */
	KT_CHECK(time.tv_sec >= t && time.tv_sec <= t + 2);
}
