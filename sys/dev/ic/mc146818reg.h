/* The MC146818 real-time clock's registers and the bits this kernel uses. */
#ifndef _DEV_IC_MC146818REG_H_
#define _DEV_IC_MC146818REG_H_

#define MC_SEC		0x0
#define MC_ASEC		0x1
#define MC_MIN		0x2
#define MC_AMIN		0x3
#define MC_HOUR		0x4
#define MC_AHOUR	0x5
#define MC_DOW		0x6
#define MC_DOM		0x7
#define MC_MONTH	0x8
#define MC_YEAR		0x9
#define MC_REGA		0xa
#define MC_REGB		0xb
#define MC_REGC		0xc	/* interrupt flags, cleared by reading */
#define MC_NTODREGS	10	/* registers 0-9: time, date and the alarm */

#define MC_REGA_UIP	0x80	/* update in progress */

#define MC_REGB_SET	0x80	/* halt updates while the time is written */
#define MC_REGB_SQWE	0x08	/* square-wave output */
#define MC_REGB_BINARY	0x04	/* counts in binary, not BCD */
#define MC_REGB_24HR	0x02

/* The year register counts from 1980 so the chip's leap rule holds. */
#define MC_YEAR_OFFSET	80

#endif
