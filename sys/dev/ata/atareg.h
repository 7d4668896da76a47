/*
 * ATA register values, commands and the IDENTIFY record as drives present them.
 */
#ifndef _DEV_ATA_ATAREG_H_
#define _DEV_ATA_ATAREG_H_

#include "kern/types.h"

#include <cstddef>

KERNEL_BEGIN

/* Status register. */
constexpr uint8_t WDCS_BSY = 0x80;
constexpr uint8_t WDCS_DRDY = 0x40;
constexpr uint8_t WDCS_DWF = 0x20;	/* device fault */
constexpr uint8_t WDCS_DSC = 0x10;	/* seek complete */
constexpr uint8_t WDCS_DRQ = 0x08;
constexpr uint8_t WDCS_CORR = 0x04;
constexpr uint8_t WDCS_IDX = 0x02;
constexpr uint8_t WDCS_ERR = 0x01;

/* Error register. */
constexpr uint8_t WDCE_ABRT = 0x04;	/* command aborted: not supported */
constexpr uint8_t WDCE_IDNF = 0x10;	/* no such sector */

/* Device control register. */
constexpr uint8_t WDCTL_4BIT = 0x08;	/* always written */
constexpr uint8_t WDCTL_RST = 0x04;
constexpr uint8_t WDCTL_IDS = 0x02;	/* interrupts disabled */

/* Commands. */
constexpr uint8_t WDCC_RECAL = 0x10;
constexpr uint8_t WDCC_READ = 0x20;
constexpr uint8_t WDCC_WRITE = 0x30;
constexpr uint8_t WDCC_READMULTI = 0xc4;
constexpr uint8_t WDCC_WRITEMULTI = 0xc5;
constexpr uint8_t WDCC_READDMA = 0xc8;
constexpr uint8_t WDCC_WRITEDMA = 0xca;
constexpr uint8_t WDCC_READ_EXT = 0x24;
constexpr uint8_t WDCC_WRITE_EXT = 0x34;
constexpr uint8_t WDCC_READMULTI_EXT = 0x29;
constexpr uint8_t WDCC_WRITEMULTI_EXT = 0x39;
constexpr uint8_t WDCC_READDMA_EXT = 0x25;
constexpr uint8_t WDCC_WRITEDMA_EXT = 0x35;
constexpr uint8_t WDCC_IDP = 0x91;	/* INITIALIZE DEVICE PARAMETERS */
constexpr uint8_t WDCC_SETMULTI = 0xc6;
constexpr uint8_t ATAPI_SOFT_RESET = 0x08;
constexpr uint8_t ATAPI_IDENTIFY_DEVICE = 0xa1;
constexpr uint8_t WDCC_IDENTIFY = 0xec;
constexpr uint8_t WDCC_SETFEATURES = 0xef;
constexpr uint8_t WDCC_FLUSHCACHE = 0xe7;
constexpr uint8_t WDCC_FLUSHCACHE_EXT = 0xea;
constexpr uint8_t WDCC_STANDBY_IMMED = 0xe0;
constexpr uint8_t WDCC_CHECK_PWR = 0xe5;
constexpr uint8_t WDCC_SMART = 0xb0;

/* SET FEATURES subcommands and transfer-mode values. */
constexpr uint8_t WDSF_SET_MODE = 0x03;
constexpr uint8_t WDSF_WRITE_CACHE_EN = 0x02;
constexpr uint8_t WDSF_WRITE_CACHE_DS = 0x82;
constexpr uint8_t WDSM_PIO_FLOW = 0x08;
constexpr uint8_t WDSM_MWDMA = 0x20;
constexpr uint8_t WDSM_UDMA = 0x40;

/* Drive/head register. */
constexpr uint8_t WDSD_IBM = 0xa0;
constexpr uint8_t WDSD_LBA = 0x40;
constexpr uint8_t WDSD_HEAD = 0x0f;	/* the head, or LBA28 bits 24-27; 0x10 selects drive 1 */

/* The ATAPI signature left in the cylinder registers after a reset. */
constexpr uint8_t ATAPI_SIG_CYL_LO = 0x14;
constexpr uint8_t ATAPI_SIG_CYL_HI = 0xeb;

/*
 * The first 129 words of the 512-byte IDENTIFY block, in host-endian words: a word
 * position is its index in the block.
 */
struct ataparams {
	uint16_t	atap_config;		/* 0 */
	uint16_t	atap_cylinders;		/* 1 */
	uint16_t	__reserved1;
	uint16_t	atap_heads;		/* 3 */
	uint16_t	__retired1[2];
	uint16_t	atap_sectors;		/* 6 */
	uint16_t	__retired2[3];
	uint8_t		atap_serial[20];	/* 10-19 */
	uint16_t	__retired3[3];
	uint8_t		atap_revision[8];	/* 23-26 */
	uint8_t		atap_model[40];		/* 27-46 */
	uint16_t	atap_multi;		/* 47: low byte, sectors per READ/WRITE MULTIPLE */
	uint16_t	__reserved2;
	uint16_t	atap_capabilities1;	/* 49 */
	uint16_t	atap_capabilities2;	/* 50 */
	uint16_t	atap_oldpiotiming;	/* 51 */
	uint16_t	atap_olddmatiming;	/* 52 */
	uint16_t	atap_extensions;	/* 53 */
	uint16_t	atap_curcylinders;	/* 54 */
	uint16_t	atap_curheads;		/* 55 */
	uint16_t	atap_cursectors;	/* 56 */
	uint16_t	atap_curcapacity[2];	/* 57-58 */
	uint16_t	atap_curmulti;		/* 59 */
	uint16_t	atap_capacity[2];	/* 60-61: LBA28 sectors, low word first */
	uint16_t	__retired4;
	uint16_t	atap_dmamode_supp;	/* 63: low byte, multiword DMA modes */
	uint16_t	atap_piomode_supp;	/* 64: low byte, PIO modes 3 and up */
	uint16_t	atap_dmatiming_min;	/* 65 */
	uint16_t	atap_dmatiming_recom;	/* 66 */
	uint16_t	atap_piotiming;		/* 67 */
	uint16_t	atap_piotiming_iordy;	/* 68 */
	uint16_t	__reserved3[6];
	uint16_t	atap_queuedepth;	/* 75 */
	uint16_t	__reserved4[4];
	uint16_t	atap_ata_major;		/* 80 */
	uint16_t	atap_ata_minor;		/* 81 */
	uint16_t	atap_cmd_set1;		/* 82 */
	uint16_t	atap_cmd_set2;		/* 83 */
	uint16_t	atap_cmd_ext;		/* 84 */
	uint16_t	atap_cmd1_en;		/* 85 */
	uint16_t	atap_cmd2_en;		/* 86 */
	uint16_t	atap_cmd_def;		/* 87 */
	uint16_t	atap_udmamode_supp;	/* 88: low byte, Ultra-DMA modes */
	uint16_t	__reserved5[11];
	uint16_t	atap_max_lba[4];	/* 100-103: LBA48 sectors, low word first */
	uint16_t	__reserved6[23];
	uint16_t	atap_rmsn_supp;		/* 127 */
	uint16_t	atap_sec_st;		/* 128 */
};

constexpr size_t ATAPARAMS_SIZE = 258;
static_assert(sizeof(ataparams) == ATAPARAMS_SIZE);
static_assert(offsetof(ataparams, atap_serial) == 2 * 10);
static_assert(offsetof(ataparams, atap_model) == 2 * 27);
static_assert(offsetof(ataparams, atap_extensions) == 2 * 53);
static_assert(offsetof(ataparams, atap_capacity) == 2 * 60);
static_assert(offsetof(ataparams, atap_ata_major) == 2 * 80);
static_assert(offsetof(ataparams, atap_udmamode_supp) == 2 * 88);
static_assert(offsetof(ataparams, atap_max_lba) == 2 * 100);
static_assert(offsetof(ataparams, atap_sec_st) == 2 * 128);

/* Word 0: an ATAPI device has bit 15 set and bit 14 clear. */
constexpr uint16_t WDC_CFG_ATAPI_MASK = 0xc000;
constexpr uint16_t WDC_CFG_ATAPI = 0x8000;
/* Word 53. */
constexpr uint16_t WDC_EXT_MODES = 0x0002;	/* words 64-70 valid */
constexpr uint16_t WDC_EXT_UDMA_MODES = 0x0004;	/* word 88 valid */
/* Word 49. */
constexpr uint16_t WDC_CAP_LBA = 0x0200;
/* Words 82, 83, 85, 86. */
constexpr uint16_t WDC_CMD1_CACHE = 0x0020;
constexpr uint16_t WDC_CMD2_FC = 0x1000;	/* FLUSH CACHE */
constexpr uint16_t WDC_CMD2_LBA48 = 0x0400;
constexpr uint16_t WDC_CMD2_FCE = 0x2000;	/* FLUSH CACHE EXT */

KERNEL_END

#endif
