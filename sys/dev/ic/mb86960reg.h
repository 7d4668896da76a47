/*
 * MB86960/MB86965 registers: DLCR0-7, then the bank at offsets 8-15 (DLCR8-15, MAR8-15
 * or BMPR8-15 by DLCR7), and the EEPROM port.
 */
#ifndef _DEV_IC_MB86960REG_H_
#define _DEV_IC_MB86960REG_H_

#define FE_DLCR0	0
#define FE_D0_TXDONE	0x80
#define FE_D0_COLLID	0x04
#define FE_D0_COLL16	0x02
#define FE_DLCR1	1
#define FE_D1_PKTRDY	0x80
#define FE_D1_SRTPKT	0x08
#define FE_D1_ALGERR	0x04
#define FE_D1_CRCERR	0x02
#define FE_D1_OVRFLO	0x01
#define FE_D1_ERRORS	0x0f
#define FE_DLCR2	2
#define FE_TMASK	(FE_D0_TXDONE | FE_D0_COLL16)
#define FE_DLCR3	3
#define FE_RMASK	(FE_D1_PKTRDY | FE_D1_ERRORS)
#define FE_DLCR4	4
#define FE_D4_COL(x)	(((x) >> 4) & 0x0f)
#define FE_DLCR5	5
#define FE_D5_AFM_OWN_MCAST	0x02
#define FE_D5_AFM_PROMISC	0x03
#define FE_D5_BUFEMP	0x40
#define FE_DLCR6	6
#define FE_D6_DLC_DISABLE	0x80
#define FE_D6_TXBSIZ(x)	(((x) >> 2) & 3)
#define FE_DLCR7	7
#define FE_D7_RBS_DLCR	0x00
#define FE_D7_RBS_MAR	0x04
#define FE_D7_RBS_BMPR	0x08
#define FE_D7_POWER_UP	0x20
#define FE_DLCR8	8	/* node ID, bank 00 */
#define FE_MAR8		8	/* bank 01 */
#define FE_BMPR8	8	/* buffer memory port, bank 10 */
#define FE_BMPR10	10
#define FE_B10_START	0x80
#define FE_BMPR11	11
#define FE_B11_CTRL_SKIP	0x03
#define FE_BMPR12	12
#define FE_BMPR13	13
#define FE_BMPR14	14
#define FE_B14_SKIP	0x05
#define FE_BMPR15	15
#define FE_BMPR16	16
#define FE_BMPR17	17

#define FE_RXSTAT_GOODPKT	0x20

#endif
