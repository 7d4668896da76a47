/*
 * Registers and descriptors of the tulip-family Ethernet controllers.
 */
#ifndef _DEV_IC_TULIPREG_H_
#define _DEV_IC_TULIPREG_H_

#include "kern/types.h"

/* Names the descriptor words, control and status register bits and serial ROM offsets that
   tulip-family code uses, with small helpers that pull multi-bit fields out of a status word.
   Transmit and receive descriptors share one layout, so the same status bit can carry a different
   meaning on each side. The CSR constants are register numbers to be scaled by the board's
   register spacing before use, while the two CSR_ADM constants are offsets already. Some CSR6 bits
   also change meaning with the chip, so a mask must be picked by chip type. */
KERNEL_BEGIN

/* A descriptor: four little-endian words. */
struct tulip_desc {
	uint32_t	td_status;
	uint32_t	td_ctl;
	uint32_t	td_bufaddr1;
	uint32_t	td_bufaddr2;
};
/* Ring offsets elsewhere are computed as 16 bytes times the index, so padding or an added field
   would shift every descriptor after the first. */
static_assert(sizeof(struct tulip_desc) == 16, "descriptor is 16 bytes");

constexpr uint32_t TDSTAT_OWN = 0x80000000;
constexpr uint32_t TDSTAT_ES = 0x00008000;
constexpr uint32_t TDSTAT_Tx_TO = 0x00004000;
constexpr uint32_t TDSTAT_Tx_LO = 0x00000800;
constexpr uint32_t TDSTAT_Tx_NC = 0x00000400;
constexpr uint32_t TDSTAT_Tx_LC = 0x00000200;
constexpr uint32_t TDSTAT_Tx_EC = 0x00000100;
constexpr uint32_t TDSTAT_Tx_UF = 0x00000002;
/* Takes the four-bit count in bits 3 to 6: a status of 0x28 gives 5, and the largest result is 15. */
static inline uint32_t TDSTAT_Tx_COLLISIONS(uint32_t s) { return (s >> 3) & 0xf; }

constexpr uint32_t TDCTL_Tx_IC = 0x80000000;
constexpr uint32_t TDCTL_Tx_LS = 0x40000000;
constexpr uint32_t TDCTL_Tx_FS = 0x20000000;
constexpr uint32_t TDCTL_Tx_FT1 = 0x10000000;
constexpr uint32_t TDCTL_Tx_SET = 0x08000000;
constexpr uint32_t TDCTL_ER = 0x02000000;
constexpr uint32_t TDCTL_CH = 0x01000000;
constexpr uint32_t TDCTL_Tx_FT0 = 0x00400000;
/* Eleven bits hold the first buffer's size, so one buffer can be described with at most 2047
   bytes. */
constexpr uint32_t TDCTL_SIZE1_MASK = 0x7ff;

constexpr uint32_t TDSTAT_Rx_ES = 0x00008000;
constexpr uint32_t TDSTAT_Rx_DE = 0x00004000;
constexpr uint32_t TDSTAT_Rx_RF = 0x00000800;
constexpr uint32_t TDSTAT_Rx_FS = 0x00000200;
constexpr uint32_t TDSTAT_Rx_LS = 0x00000100;
constexpr uint32_t TDSTAT_Rx_TL = 0x00000080;
constexpr uint32_t TDSTAT_Rx_CS = 0x00000040;
constexpr uint32_t TDSTAT_Rx_RE = 0x00000008;
constexpr uint32_t TDSTAT_Rx_DB = 0x00000004;
constexpr uint32_t TDSTAT_Rx_CE = 0x00000002;
/* Takes bits 16 to 29; the mask drops bit 30 and TDSTAT_OWN. A status of 0x05ee0300 gives 0x5ee,
   which is 1518 bytes. */
static inline uint32_t TDSTAT_Rx_LENGTH(uint32_t s) { return (s >> 16) & 0x3fff; }

/* Filter types of a setup frame (control word bits) */
constexpr uint32_t TDCTL_Tx_FT_PERFECT = 0;
constexpr uint32_t TDCTL_Tx_FT_HASH = TDCTL_Tx_FT0;
constexpr uint32_t TDCTL_Tx_FT_HASHONLY = TDCTL_Tx_FT1 | TDCTL_Tx_FT0;
/* Setup-frame descriptor control: interrupt, setup, 192 bytes. */
constexpr uint32_t TULIP_SETUP_CTL = 0x880000c0;
/* Must agree with the size field inside TULIP_SETUP_CTL: 0x880000c0 & TDCTL_SIZE1_MASK is 0xc0,
   which is 192. */
constexpr unsigned TULIP_SETUP_PACKET_LEN = 192;

/* CSR numbers (offset n << shift) */
constexpr int CSR_BUSMODE = 0;
constexpr int CSR_TXPOLL = 1;
constexpr int CSR_RXPOLL = 2;
constexpr int CSR_RXLIST = 3;
constexpr int CSR_TXLIST = 4;
constexpr int CSR_STATUS = 5;
constexpr int CSR_OPMODE = 6;
constexpr int CSR_INTEN = 7;
constexpr int CSR_MISSED = 8;
constexpr int CSR_MIIROM = 9;
constexpr int CSR_SIASTAT = 12;
constexpr int CSR_SIACONN = 13;
constexpr int CSR_SIATXRX = 14;
constexpr int CSR_SIAGEN = 15;
constexpr int CSR_16 = 16;
constexpr int CSR_PNIC_MII = 20;	/* 82C168/82C169 MII access */

/* CSR9 MII management lines */
constexpr uint32_t MIIROM_MDC = 0x00010000;
constexpr uint32_t MIIROM_MDO = 0x00020000;
constexpr uint32_t MIIROM_MIIDIR = 0x00040000;
constexpr uint32_t MIIROM_MDI = 0x00080000;

/* 82C168/82C169 CSR20 */
constexpr uint32_t PNIC_MII_BUSY = 0x80000000;
constexpr uint32_t PNIC_MII_READ = 0x60020000;
constexpr uint32_t PNIC_MII_WRITE = 0x50020000;
/* The PHY number fills bits 23 to 27 and the register number bits 18 to 22, so both must stay
   within 0 to 31 or they spill into neighbouring fields. Reading register 4 of PHY 1 gives
   0x60020000 | 0x00800000 | 0x00100000 = 0x60920000. */
static inline uint32_t PNIC_MII_PHY(int phy) { return (uint32_t)phy << 23; }
static inline uint32_t PNIC_MII_REG(int reg) { return (uint32_t)reg << 18; }

/* CSR0 */
constexpr uint32_t BUSMODE_SWR = 0x1;

/* CSR5 */
constexpr uint32_t STATUS_TI = 0x00000001;
constexpr uint32_t STATUS_TPS = 0x00000002;
constexpr uint32_t STATUS_TU = 0x00000004;
constexpr uint32_t STATUS_TJT = 0x00000008;
constexpr uint32_t STATUS_UNF = 0x00000020;
constexpr uint32_t STATUS_RI = 0x00000040;
constexpr uint32_t STATUS_RU = 0x00000080;
constexpr uint32_t STATUS_RPS = 0x00000100;
constexpr uint32_t STATUS_RWT = 0x00000200;
constexpr uint32_t STATUS_FBE = 0x00002000;
constexpr uint32_t STATUS_AIS = 0x00008000;
constexpr uint32_t STATUS_NIS = 0x00010000;
/* Three adjacent three-bit fields start at bits 17, 20 and 23. For a status of 0x00660000 this one
   gives 3 and STATUS_TS gives 6. */
static inline uint32_t STATUS_RS(uint32_t s) { return (s >> 17) & 7; }
static inline uint32_t STATUS_TS(uint32_t s) { return (s >> 20) & 7; }
static inline uint32_t STATUS_EB(uint32_t s) { return (s >> 23) & 7; }

/* CSR6 */
constexpr uint32_t OPMODE_SR = 0x00000002;
constexpr uint32_t OPMODE_PR = 0x00000040;
constexpr uint32_t OPMODE_PM = 0x00000080;
constexpr uint32_t OPMODE_ST = 0x00002000;
constexpr uint32_t OPMODE_SF = 0x00200000;
constexpr uint32_t OPMODE_FD = 0x00000200;
constexpr uint32_t OPMODE_PNIC_IT = 0x00020000;
constexpr uint32_t OPMODE_PS = 0x00040000;
constexpr uint32_t OPMODE_HBD = 0x00080000;
constexpr uint32_t OPMODE_TTM = 0x00400000;
constexpr uint32_t OPMODE_MBO = 0x02000000;
constexpr uint32_t OPMODE_WINB_TEN = 0x20000000;
/* Winbond 89C840F receive filter bits */
constexpr uint32_t OPMODE_WINB_APP = 0x00000008;
constexpr uint32_t OPMODE_WINB_AMP = 0x00000010;
constexpr uint32_t OPMODE_WINB_ABP = 0x00000020;
constexpr uint32_t OPMODE_WINB_FILTER = 0x00000038;
/* ASIX receive filter bits */
constexpr uint32_t OPMODE_AX_RB = 0x00000100;
/* The same bit as OPMODE_PM; which name applies depends on the chip. */
constexpr uint32_t OPMODE_AX_MCAST = 0x00000080;
/* The union of OPMODE_AX_RB, OPMODE_AX_MCAST and OPMODE_PR, for clearing the old filter mode
   before a new one is set. */
constexpr uint32_t OPMODE_AX_FILTER = 0x000001c0;

/* CSR9 serial ROM lines */
constexpr uint32_t MIIROM_SR = 0x00000800;
constexpr uint32_t MIIROM_RD = 0x00004000;
constexpr uint32_t MIIROM_SROMCS = 0x00000001;
constexpr uint32_t MIIROM_SROMSK = 0x00000002;
constexpr uint32_t MIIROM_SROMDI = 0x00000004;
constexpr uint32_t MIIROM_SROMDO = 0x00000008;

/* ADMtek hash registers, fixed offsets */
constexpr int CSR_ADM_MAR0 = 0xac;
constexpr int CSR_ADM_MAR1 = 0xb0;

/* ISV serial ROM layout */
constexpr int TULIP_ROM_SROM_FORMAT_VERION = 18;
constexpr int TULIP_ROM_CHIP_COUNT = 19;
constexpr int TULIP_ROM_IEEE_NETWORK_ADDRESS = 20;
/* Each chip has a three-byte entry, this byte followed by its leaf offset: chip 0 uses bytes 26
   and 27 onward, chip 1 bytes 29 and 30 onward. */
static inline int TULIP_ROM_CHIPn_DEVICE_NUMBER(int n) { return 26 + 3 * n; }
static inline int TULIP_ROM_CHIPn_INFO_LEAF_OFFSET(int n) { return 27 + 3 * n; }
constexpr int TULIP_ROM_CRC32_CHECKSUM1 = 94;
constexpr int TULIP_ROM_CRC32_CHECKSUM = 126;

KERNEL_END

#endif
