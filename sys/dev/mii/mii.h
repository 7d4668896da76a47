/*
 * IEEE 802.3 clause-22 management registers: numbers and the bits this system uses.
 */
#ifndef _DEV_MII_MII_H_
#define _DEV_MII_MII_H_

#include "kern/cdefs.h"

/* Supplies the register numbers and bit masks used to talk to a PHY, plus two helpers that split
   the second identifier register. */
KERNEL_BEGIN

constexpr int MII_NPHY = 32;	/* addresses 0..31 */

/* Register numbers */
constexpr int MII_BMCR = 0;
constexpr int MII_BMSR = 1;
constexpr int MII_PHYIDR1 = 2;
constexpr int MII_PHYIDR2 = 3;
constexpr int MII_ANAR = 4;
constexpr int MII_ANLPAR = 5;
constexpr int MII_100T2CR = 9;	/* 1000BASE-T control */
constexpr int MII_100T2SR = 10;	/* 1000BASE-T status */
constexpr int MII_EXTSR = 15;

/* BMCR */
constexpr int BMCR_RESET = 0x8000;
constexpr int BMCR_LOOP = 0x4000;
/* Speed is coded by this bit and BMCR_S1000 together; with both clear the PHY runs at 10 Mb/s. */
constexpr int BMCR_S100 = 0x2000;
constexpr int BMCR_AUTOEN = 0x1000;
constexpr int BMCR_ISO = 0x0400;
constexpr int BMCR_STARTNEG = 0x0200;
constexpr int BMCR_FDX = 0x0100;
constexpr int BMCR_S1000 = 0x0040;

/* BMSR */
constexpr int BMSR_100T4 = 0x8000;
constexpr int BMSR_100TXFDX = 0x4000;
constexpr int BMSR_100TXHDX = 0x2000;
constexpr int BMSR_10TFDX = 0x1000;
constexpr int BMSR_10THDX = 0x0800;
constexpr int BMSR_EXTSTAT = 0x0100;
constexpr int BMSR_ACOMP = 0x0020;
constexpr int BMSR_ANEG = 0x0008;
/* Latches low: after a link loss the first read still shows 0, and a second read gives the present
   state. */
constexpr int BMSR_LINK = 0x0004;
constexpr int BMSR_MEDIAMASK = 0xfe00;
/* Every bit is set, so as an int this is -1 and masking with it removes no capability. */
constexpr int BMSR_DEFCAPMASK = 0xffffffff;

/* ANAR and ANLPAR */
constexpr int ANAR_CSMA = 0x0001;
constexpr int ANAR_10 = 0x0020;
constexpr int ANAR_10_FD = 0x0040;
constexpr int ANAR_TX = 0x0080;
constexpr int ANAR_TX_FD = 0x0100;
constexpr int ANAR_T4 = 0x0200;
constexpr int ANAR_PAUSE_SYM = 0x0400;
constexpr int ANAR_PAUSE_ASYM = 0x0800;
/* The 1000BASE-X meanings reuse the bits of ANAR_10 and ANAR_10_FD, so the PHY type decides which
   names apply. */
constexpr int ANAR_X_FD = 0x0020;
constexpr int ANAR_X_HD = 0x0040;
constexpr int ANAR_X_PAUSE_TOWARDS = 0x0c00;

/* 1000BASE-T control and status */
constexpr int GTCR_ADV_1000THDX = 0x0100;
constexpr int GTCR_ADV_1000TFDX = 0x0200;
constexpr int GTCR_ADV_MS = 0x0800;
constexpr int GTCR_MAN_MS = 0x1000;
/* The partner bits sit two places above the matching GTCR_ADV bits: 0x0100 << 2 is 0x0400. */
constexpr int GTSR_LP_1000THDX = 0x0400;
constexpr int GTSR_LP_1000TFDX = 0x0800;
constexpr int GTSR_MS_RES = 0x4000;

/* Extended status */
constexpr int EXTSR_1000XFDX = 0x8000;
constexpr int EXTSR_1000XHDX = 0x4000;
constexpr int EXTSR_1000TFDX = 0x2000;
constexpr int EXTSR_1000THDX = 0x1000;
constexpr int EXTSR_MEDIAMASK = 0xf000;

/* Identifier fields */
static inline int MII_MODEL(int id2) { return (id2 & 0x03f0) >> 4; }
/* The top six bits of id2 belong to the OUI; 0x1430 holds model 3, revision 0. */
static inline int MII_REV(int id2) { return id2 & 0x000f; }

KERNEL_END

#endif
