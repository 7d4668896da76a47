/*
 * SMC91C9x/91C1xx registers: offsets within the 16-byte window by bank, and their bits.
 */
#ifndef _DEV_IC_SMC91CXXREG_H_
#define _DEV_IC_SMC91CXXREG_H_

/* Gives the offsets and bit masks of a banked register window, in which one offset names different
   registers: 0x00 is transmit control in bank 0, configuration in bank 1 and the MMU command in
   bank 2. The group's bank must be selected through BANK_SEL_REG_W before its offsets are used. */
#define SMC_IOSIZE		16
#define BANK_SEL_REG_W		0x0e
#define BSR_DETECT_MASK		0xff00
#define BSR_DETECT_VALUE	0x3300

/* Bank 0 */
#define TXMIT_CONTROL_REG_W	0x00
#define TCR_ENABLE		0x0001
#define TCR_SWFDUP		0x8000
#define RECV_CONTROL_REG_W	0x04
#define RCR_SOFTRESET		0x8000
#define RCR_ENABLE		0x0200
#define RCR_STRIP_CRC		0x0100
#define RCR_ALMUL		0x0004
#define RCR_PROMISC		0x0002
#define COUNTER_REG_W		0x06
#define MEM_INFO_REG_W		0x08
#define MEM_CFG_REG_W		0x0a
#define MCR_MEM_MULT(x)		(((x) >> 9) & 7)
/* Same offset and bank as MEM_CFG_REG_W, so the chip id decides which meaning applies. */
#define RX_PHY_CONTROL_REG_W	0x0a	/* 91C111 */

/* Bank 1 */
#define CONFIG_REG_W		0x00
#define CR_AUI_SELECT		0x0100
#define CR_MII_SELECT		0x8000
#define IAR_ADDR0_REG_W		0x04
#define CONTROL_REG_W		0x0c
#define CTR_AUTO_RELEASE	0x0800
#define CTR_LE_ENABLE		0x0080
#define CTR_CR_ENABLE		0x0040
#define CTR_TE_ENABLE		0x0020

/* Bank 2 */
#define MMU_CMD_REG_W		0x00
#define MMUCR_BUSY		0x0001
#define MMUCR_ALLOC		0x20
#define MMUCR_RESET		0x40
#define MMUCR_REMOVE_RELEASE	0x80
#define MMUCR_RELEASE		0xa0
#define MMUCR_ENQUEUE		0xc0
#define PACKET_NUM_REG_B	0x02
#define ALLOC_RESULT_REG_B	0x03
#define ARR_FAILED		0x80
#define FIFO_PORTS_REG_W	0x04
#define FIFO_REMPTY		0x8000
#define FIFO_TX_MASK		0x007f
#define POINTER_REG_W		0x06
#define PTR_RCV			0x8000
#define PTR_AUTOINC		0x4000
#define PTR_READ		0x2000
#define DATA_REG_W		0x08
#define INTR_STAT_REG_B		0x0c
/* Shares its offset with INTR_STAT_REG_B: a read gives the pending causes, a write acknowledges
   them. */
#define INTR_ACK_REG_B		0x0c
#define INTR_MASK_REG_B		0x0d

/* Bank 3 */
#define MGMT_REG_W		0x08
#define MR_MDO			0x0001
#define MR_MDI			0x0002
#define MR_MCLK			0x0004
#define MR_MDOE			0x0008
#define REVISION_REG_W		0x0a
/* A revision word of 0x0091 gives id 9, the 91C111, and RR_REV gives 1. */
#define RR_ID(x)		(((x) >> 4) & 0x0f)
#define RR_REV(x)		((x) & 0x0f)

/* Interrupt bits */
#define IM_RCV_INT		0x01
#define IM_TX_INT		0x02
#define IM_TX_EMPTY_INT		0x04
#define IM_ALLOC_INT		0x08
#define IM_RX_OVRN_INT		0x10
#define IM_EPH_INT		0x20
#define IM_MD_INT		0x80

/* Receive status and the transmit status bits looked at */
#define RS_ALGNERR		0x8000
#define RS_BADCRC		0x2000
#define RS_ODDFRAME		0x1000
#define RS_TOOLONG		0x0800
#define RS_TOOSHORT		0x0400
#define RS_ERRORS		(RS_ALGNERR | RS_BADCRC | RS_TOOLONG | RS_TOOSHORT)
/* The upper five bits are cut off, so a count is at most 2047. */
#define RS_COUNT_MASK		0x07ff
#define EPHSR_TX_SUC		0x0001
#define EPHSR_LATCOL		0x0200

/* Chip ids */
#define CHIP_9190		3
#define CHIP_9194		4
#define CHIP_9195		5
#define CHIP_91100		7
#define CHIP_91100FD		8
#define CHIP_91C111		9

#endif
