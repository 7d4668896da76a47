/*
 * 53c8xx SCSI controllers: the operating registers the driver touches, their bits, the
 * 232-byte command table the SCRIPTS processor reads through DSA, and the SCSI messages
 * the driver builds.
 */
#ifndef _DEV_IC_SIOPREG_H_
#define _DEV_IC_SIOPREG_H_

#include "kern/types.h"

KERNEL_BEGIN

#define SIOP_SCNTL0	0x00
#define SIOP_SCNTL1	0x01
#define  SCNTL1_RST	0x08	/* assert SCSI reset */
#define SIOP_SCNTL3	0x03
#define  SCNTL3_EWS	0x08	/* wide */
#define SIOP_SCID	0x04
#define  SCID_RRE	0x40	/* answer reselections */
#define SIOP_SXFER	0x05
#define SIOP_SFBR	0x08
#define SIOP_DSTAT	0x0c
#define  DSTAT_IID	0x01	/* illegal instruction */
#define  DSTAT_SIR	0x04	/* script interrupt */
#define  DSTAT_SSI	0x08	/* single step */
#define  DSTAT_ABRT	0x10	/* aborted */
#define  DSTAT_BF	0x20	/* bus fault */
#define  DSTAT_MDPE	0x40	/* parity */
#define  DSTAT_DFE	0x80	/* DMA FIFO empty */
#define SIOP_SSTAT0	0x0d
#define  SSTAT0_OLF	0x20	/* SODL full */
#define  SSTAT0_ORF	0x40	/* SODR full */
#define SIOP_SSTAT1	0x0e
#define SIOP_SSTAT2	0x0f
#define SIOP_DSA	0x10
#define SIOP_ISTAT	0x14
#define  ISTAT_DIP	0x01	/* DMA interrupt pending */
#define  ISTAT_SIP	0x02	/* SCSI interrupt pending */
#define  ISTAT_INTF	0x04	/* interrupt on the fly */
#define  ISTAT_SIGP	0x20	/* wakes a script waiting for work */
#define  ISTAT_SRST	0x40
#define  ISTAT_ABRT	0x80
#define SIOP_CTEST3	0x1b
#define  CTEST3_CLF	0x04	/* clear the DMA FIFO */
#define SIOP_DFIFO	0x20
#define SIOP_CTEST4	0x21
#define SIOP_CTEST5	0x22
#define  CTEST5_DFS	0x20	/* large DMA FIFO */
#define SIOP_DBC	0x24
#define SIOP_DSP	0x2c
#define SIOP_DSPS	0x30
#define SIOP_SCRATCHA	0x34
#define SIOP_DMODE	0x38
#define SIOP_DIEN	0x39
#define SIOP_DCNTL	0x3b
#define  DCNTL_COM	0x01
#define  DCNTL_STD	0x04	/* start the next single step */
#define  DCNTL_EA	0x20
#define SIOP_SIEN0	0x40
#define SIOP_SIEN1	0x41
#define SIOP_SIST0	0x42
#define SIOP_SIST1	0x43
#define  SIST1_SBMC	0x10	/* bus mode change */
/* SIST0 and SIST1 read as one 16-bit word. */
#define  SIST_PAR	0x0001
#define  SIST_RST	0x0002
#define  SIST_UDC	0x0004	/* unexpected disconnect */
#define  SIST_SGE	0x0008	/* gross error */
#define  SIST_MA	0x0080	/* phase mismatch */
#define  SIST_STO	0x0400	/* selection time-out */
#define  SIST_SBMC	(SIST1_SBMC << 8)
#define SIOP_GPCNTL	0x47
#define SIOP_STIME0	0x48
#define SIOP_RESPID0	0x4a
#define SIOP_STEST1	0x4d
#define SIOP_STEST2	0x4e
#define  STEST2_DIF	0x20	/* differential */
#define SIOP_STEST3	0x4f
#define  STEST3_HSC	0x20	/* halt the SCSI clock */
#define SIOP_STEST4	0x52
#define  STEST4_MODE_MASK 0xc0
#define  STEST4_MODE_DIF  0x40
#define  STEST4_MODE_SE   0x80
#define  STEST4_MODE_LVD  0xc0
#define  STEST4_LOCK	0x20	/* clock quadrupler locked */
#define SIOP_SCNTL4	0xbc
#define SIOP_DFBC	0xf0	/* 16-bit DMA FIFO byte counter */

/* Messages. */
#define MSG_CMDCOMPLETE		0x00
#define MSG_EXTENDED		0x01
#define MSG_MESSAGE_REJECT	0x07
#define MSG_SIMPLE_Q_TAG	0x20
#define MSG_HEAD_OF_Q_TAG	0x21
#define MSG_ORDERED_Q_TAG	0x22
#define MSG_IGN_WIDE_RESIDUE	0x23
#define MSG_IDENTIFY(lun, disc)	((uint8_t)((disc) ? 0xc0 | (lun) : 0x80 | (lun)))
#define MSG_EXT_SDTR		0x01
#define MSG_EXT_SDTR_LEN	0x03
#define MSG_EXT_WDTR		0x03
#define MSG_EXT_WDTR_LEN	0x02
#define MSG_EXT_PPR		0x04
#define MSG_EXT_PPR_LEN		0x06
#define MSG_EXT_PPR_DT		0x02

/* A {byte count, bus address} pair the script moves through. */
struct scr_table {
	uint32_t count;
	uint32_t addr;
};

#define SIOP_NSG	17	/* data descriptors per command */

/* The command table, little-endian as the chip reads it. */
struct siop_common_xfer {
	uint8_t msg_out[16];
	uint8_t msg_in[16];
	uint32_t status;
	uint32_t pad1;
	uint32_t id;
	uint32_t pad2;
	struct scr_table t_msgin;
	struct scr_table t_extmsgin;
	struct scr_table t_extmsgdata;
	struct scr_table t_msgout;
	struct scr_table cmd;
	struct scr_table t_status;
	struct scr_table data[SIOP_NSG];
};
static_assert(sizeof(struct siop_common_xfer) == 232);

KERNEL_END

#endif
