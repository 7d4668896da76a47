/*
 * AIC-6360 registers: byte offsets in the 32-byte window and the bit values the driver
 * writes and tests. The simulator's chip model reads the same names.
 */
#ifndef _DEV_IC_AIC6360REG_H_
#define _DEV_IC_AIC6360REG_H_

#define AIC_NPORTS	0x20

#define SCSISEQ		0x00
#define   TEMODEO	0x80
#define   ENSELO	0x40
#define   ENSELI	0x20
#define   ENRESELI	0x10
#define   ENAUTOATNO	0x08
#define   ENAUTOATNI	0x04
#define   ENAUTOATNP	0x02
#define   SCSIRSTO	0x01
#define SXFRCTL0	0x01
#define   SCSIEN	0x80
#define   DMAEN		0x40
#define   CHEN		0x20
#define   CLRSTCNT	0x10
#define   SPIOEN	0x08
#define   CLRCH		0x02
#define SXFRCTL1	0x02
#define   BITBUCKET	0x80
#define   ENSTIMER	0x04
#define SCSISIG		0x03
#define   PH_MASK	0xe0
#define   ATNO		0x10
#define   ACKI		0x01
#define SCSIRATE	0x04
#define SCSIID		0x05
#define SELID		0x05
#define SCSIDAT		0x06
#define SCSIBUS		0x07
#define STCNT0		0x08
#define STCNT1		0x09
#define STCNT2		0x0a
#define SSTAT0		0x0b
#define CLRSINT0	0x0b
#define   TARGET	0x80
#define   SELDO		0x40
#define   SELDI		0x20
#define SSTAT1		0x0c
#define CLRSINT1	0x0c
#define   SELTO		0x80
#define   CLRATNO	0x40
#define   SCSIRSTI	0x20
#define   BUSFREE	0x08
#define   SCSIPERR	0x04
#define   PHASECHG	0x02
#define   REQINIT	0x01
#define SSTAT2		0x0d
#define   SEMPTY	0x10
#define   SFCNT_MASK	0x0f
#define SSTAT3		0x0e
#define SSTAT4		0x0f
#define SIMODE0		0x10
#define SIMODE1		0x11
#define DMACNTRL0	0x12
#define   INTEN		0x04
#define DMACNTRL1	0x13
#define DMASTAT		0x14
#define   INTSTAT	0x20
#define   DFIFOFULL	0x10
#define   DFIFOEMP	0x08
#define FIFOSTAT	0x15
#define DMADATA		0x16
#define BRSTCNTRL	0x18
#define PORTA		0x1a
#define PORTB		0x1b
#define REV		0x1c
#define STACK		0x1d
#define TESTREG		0x1e
#define ID		0x1f

/* DMACNTRL0 values: FIFO reset for each direction, 16- and 8-bit FIFO port modes. */
#define DMA_RESET_OUT	0x0a
#define DMA_RESET_IN	0x02
#define DMA_OUT16	0x98
#define DMA_OUT8	0xc8
#define DMA_IN16	0x90
#define DMA_IN8		0xc0

/* The data FIFO's depth and the SCSI FIFO's. */
#define AIC_DFIFO_SIZE	128
#define AIC_SFIFO_SIZE	8

/* Bus phases as SCSISIG shows them (MSG, C/D, I/O in bits 7-5). */
#define PH_DATAOUT	0x00
#define PH_DATAIN	0x40
#define PH_CMD		0x80
#define PH_MSGOUT	0xa0
#define PH_STAT		0xc0
#define PH_MSGIN	0xe0
#define PH_INVALID	0xff

#endif
