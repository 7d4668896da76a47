/* The 765-compatible floppy controller's registers, commands and status bits. */
#ifndef _DEV_ISA_FDREG_H_
#define _DEV_ISA_FDREG_H_

/* Offsets in the four-port window at base + 2. */
#define fdout	0		/* digital output register */
#define fdsts	2		/* main status register */
#define fddata	3		/* data FIFO */
#define FDC_NPORT	8
#define FDC_MAXIOSIZE	0x10000

/* Digital output register. */
#define FDO_FDSEL	0x03	/* drive select */
#define FDO_FRST	0x04	/* not in reset */
#define FDO_FDMAEN	0x08	/* DMA and interrupt enabled */
#define FDO_MOEN(n)	(0x10 << (n))

/* Main status register. */
#define NE7_DIO		0x40	/* data towards the host */
#define NE7_RQM		0x80	/* ready for a byte */
#define NE7_CB		0x10	/* command busy */

/* Commands. */
#define NE7CMD_SPECIFY	0x03
#define NE7CMD_SENSEI	0x08
#define NE7CMD_RECAL	0x07
#define NE7CMD_SEEK	0x0f
#define NE7CMD_READ	0xe6	/* multi-track, MFM, skip deleted */
#define NE7CMD_WRITE	0xc5	/* multi-track, MFM */
#define NE7CMD_FORMAT	0x4d	/* MFM */

/* The result's first status byte. */
#define ST0_SEEK_NORMAL	0x20	/* seek end, normal termination */

/* Bit names of the status bytes, for bitmask_snprintf. */
#define NE7_ST0BITS "\20\010invld\007abnrml\006seek_cmplt\005drv_chck\004drive_rdy\003top_head"
#define NE7_ST1BITS "\20\010end_of_cyl\006bad_crc\005data_overrun\003sec_not_fnd\002write_protect\001no_am"
#define NE7_ST2BITS "\20\007ctrl_mrk\006bad_crc\005wrong_cyl\004scn_eq\003scn_not_fnd\002bad_cyl\001no_dam"

#endif
