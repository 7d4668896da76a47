/*
 * NE1000/NE2000 ASIC window and NIC memory layout.
 */
#ifndef _DEV_IC_NE2000REG_H_
#define _DEV_IC_NE2000REG_H_

#define NE2000_NPORTS		0x20	/* controller registers, then the ASIC */
#define NE2000_ASIC_OFFSET	0x10
#define NE2000_ASIC_NPORTS	0x10

#define NE2000_ASIC_DATA	0x00	/* data port, 8 or 16 bits */
#define NE2000_ASIC_RESET	0x0f

/* NIC memory: where the buffers start (and how much there is) by card. */
#define NE1000_MEMSTART		8192
#define NE1000_MEMSIZE		8192
#define NE2000_MEMSTART		16384
#define NE2000_MEMSIZE		16384
#define DL10019_MEMSTART	24576
#define DL10019_MEMSIZE		24576

/* Where AX88190-class chips keep their station address. */
#define AX88190_NODEID_OFFSET	0x400

#endif
