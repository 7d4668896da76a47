/*
 * DP8390 register positions (the index into a front end's register map) and bits.
 */
#ifndef _DEV_IC_DP8390REG_H_
#define _DEV_IC_DP8390REG_H_

/* Register positions. Page 0 write names first; reads and page 1 share positions. */
#define ED_P0_CR	0x00	/* command, every page */
#define ED_P0_PSTART	0x01
#define ED_P0_PSTOP	0x02
#define ED_P0_BNRY	0x03
#define ED_P0_TPSR	0x04
#define ED_P0_TSR	0x04	/* read */
#define ED_P0_TBCR0	0x05
#define ED_P0_NCR	0x05	/* read */
#define ED_P0_TBCR1	0x06
#define ED_P0_ISR	0x07
#define ED_P0_RSAR0	0x08
#define ED_P0_CRDA0	0x08	/* read */
#define ED_P0_RSAR1	0x09
#define ED_P0_CRDA1	0x09	/* read */
#define ED_P0_RBCR0	0x0a
#define ED_P0_RBCR1	0x0b
#define ED_P0_RCR	0x0c
#define ED_P0_TCR	0x0d
#define ED_P0_CNTR0	0x0d	/* read */
#define ED_P0_DCR	0x0e
#define ED_P0_CNTR1	0x0e	/* read */
#define ED_P0_IMR	0x0f
#define ED_P0_CNTR2	0x0f	/* read */
#define ED_P1_PAR0	0x01
#define ED_P1_CURR	0x07
#define ED_P1_MAR0	0x08

/* Command register */
#define ED_CR_STP	0x01
#define ED_CR_STA	0x02
#define ED_CR_TXP	0x04
#define ED_CR_RD0	0x08	/* remote read */
#define ED_CR_RD1	0x10	/* remote write */
#define ED_CR_RD2	0x20	/* abort/complete remote DMA */
#define ED_CR_PAGE_0	0x00
#define ED_CR_PAGE_1	0x40
#define ED_CR_PAGE_3	0xc0

/* Interrupt status and mask */
#define ED_ISR_PRX	0x01
#define ED_ISR_PTX	0x02
#define ED_ISR_RXE	0x04
#define ED_ISR_TXE	0x08
#define ED_ISR_OVW	0x10
#define ED_ISR_CNT	0x20
#define ED_ISR_RDC	0x40
#define ED_ISR_RST	0x80
#define ED_IMR_ALL	0x1f	/* what the core enables */

/* Receive configuration */
#define ED_RCR_SEP	0x01
#define ED_RCR_AR	0x02
#define ED_RCR_AB	0x04
#define ED_RCR_AM	0x08
#define ED_RCR_PRO	0x10
#define ED_RCR_MON	0x20
#define ED_RCR_INTT	0x40	/* AX88190 class: interrupt trigger */

/* Transmit configuration */
#define ED_TCR_LB0	0x02	/* internal loopback */

/* Data configuration */
#define ED_DCR_WTS	0x01	/* word-wide transfers */
#define ED_DCR_LS	0x08	/* normal operation */
#define ED_DCR_FT1	0x40	/* FIFO threshold */

/* Transmit status */
#define ED_TSR_ABT	0x08

/* NIC memory pages and the transmit buffer size */
#define ED_PAGE_SIZE	256
#define ED_PAGE_SHIFT	8
#define ED_TXBUF_SIZE	6	/* pages: one full frame */

/* The shortest frame on the wire, without its FCS: shorter ones are padded to it. */
#define ED_MIN_FRAME	60

#endif
