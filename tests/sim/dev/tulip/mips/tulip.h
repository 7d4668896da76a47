/* The on-board tulip as the test programs reach it: its configuration space through the
 * V962's configuration window, its CSRs through a memory BAR, descriptors and buffers in
 * RAM that the chip reaches through the bridge's inbound window at PCI 0x80000000. */
#ifndef TULIP_MIPS_TULIP_H
#define TULIP_MIPS_TULIP_H

#include <stdint.h>

#include "../../mips/board.h"

#define V962_LB_MAP0 KSEG1(0x1ef0005eu)
#define PCI_CONFIG(reg) KSEG1(0x1ee00000u + (reg))
#define TULIP_PCI_MEM 0x01000000u	/* where the program puts the CSR BAR */
#define TULIP_PCI_IO 0x1000u
#define CSR_ADDR(n) KSEG1(0x10000000u + TULIP_PCI_MEM + 8 * (n))

/* Memory for rings and buffers: physical 4 MB up, uncached. */
#define DMA_PHYS 0x00400000u
#define DMA_PCI(pa) (0x80000000u + (pa))
#define DMA_PTR(pa) ((volatile uint8_t *)KSEG1(pa))

/* CSR5 / CSR7 bits. */
#define ST_TI 0x1u
#define ST_TPS 0x2u
#define ST_TU 0x4u
#define ST_RI 0x40u
#define ST_RU 0x80u
#define ST_RPS 0x100u
#define ST_AIS 0x8000u
#define ST_NIS 0x10000u
#define ST_RS(s) (((s) >> 17) & 7)
#define ST_TS(s) (((s) >> 20) & 7)
#define INTR_MASK 0x1a3efu
/* CSR6 */
#define OM_SR 0x2u
#define OM_PR 0x40u
#define OM_PM 0x80u
#define OM_ST 0x2000u
#define OM_SF 0x200000u
/* Descriptors. */
#define OWN 0x80000000u
#define TD_IC 0x80000000u
#define TD_LS 0x40000000u
#define TD_FS 0x20000000u
#define TD_FT1 0x10000000u
#define TD_SET 0x08000000u
#define TD_TER 0x02000000u
#define TD_FT0 0x00400000u
#define RD_TER 0x02000000u
#define RD_FS 0x200u
#define RD_LS 0x100u
#define RD_MF 0x400u
#define RD_FT 0x20u
#define RD_FL(d0) (((d0) >> 16) & 0x3fff)

/* The board controller: the Ethernet source is bit 1 of the PCI status register. */
#define INTC_ETHERNET 0x02u

struct desc {
	volatile uint32_t d0, d1, d2, d3;
};

static inline uint32_t pci_cfg_read(unsigned reg)
{
	*(volatile uint16_t *)V962_LB_MAP0 = 0x010a;	/* type-0 cycles, AD24: device 0 */
	return *(volatile uint32_t *)PCI_CONFIG(reg);
}

static inline void pci_cfg_write(unsigned reg, uint32_t v)
{
	*(volatile uint16_t *)V962_LB_MAP0 = 0x010a;
	*(volatile uint32_t *)PCI_CONFIG(reg) = v;
}

static inline uint32_t csr(unsigned n) { return *(volatile uint32_t *)CSR_ADDR(n); }
static inline void set_csr(unsigned n, uint32_t v) { *(volatile uint32_t *)CSR_ADDR(n) = v; }

/* Checks the identity, places the BARs and enables the chip as a bus master. */
static inline void tulip_attach(void)
{
	CHECK_EQ(pci_cfg_read(0x00), 0x00191011);
	CHECK_EQ(pci_cfg_read(0x08), 0x02000041);
	CHECK_EQ((pci_cfg_read(0x3c) >> 8) & 0xff, 1);	/* INTA */
	pci_cfg_write(0x10, 0xffffffffu);
	CHECK_EQ(pci_cfg_read(0x10), 0xffffff81u);
	pci_cfg_write(0x10, TULIP_PCI_IO);
	pci_cfg_write(0x14, TULIP_PCI_MEM);
	pci_cfg_write(0x40, 0);				/* awake */
	pci_cfg_write(0x04, 0x0007);
}

/* Software reset, waited for as a driver does (1000 polls). */
static inline void tulip_reset(void)
{
	set_csr(0, 1);
	int n;
	for (n = 0; n < 1000 && (csr(0) & 1); n++)
		;
	CHECK(n < 1000);
}

/* Busy-waits until (*p & mask) == want or the time runs out; returns the last value. */
static inline uint32_t wait_csr(unsigned n, uint32_t mask, uint32_t want, uint32_t ticks)
{
	uint32_t start = count(), v;
	while (((v = csr(n)) & mask) != want && count() - start < ticks)
		;
	return v;
}

/* --- MII management, bit-banged on CSR9 --- */
#define MII_MDC 0x10000u
#define MII_MDO 0x20000u
#define MII_RD 0x40000u
#define MII_MDI 0x80000u

static inline void mii_bits(uint32_t v, int n)
{
	for (int i = n - 1; i >= 0; i--) {
		uint32_t d = ((v >> i) & 1) ? MII_MDO : 0;
		set_csr(9, d);
		set_csr(9, d | MII_MDC);
		set_csr(9, d);
	}
}

static inline int mii_read(unsigned phy, unsigned reg)
{
	mii_bits(0xffffffffu, 32);
	mii_bits(0x6u << 10 | phy << 5 | reg, 14);
	set_csr(9, MII_RD);
	set_csr(9, MII_RD | MII_MDC);
	set_csr(9, MII_RD);
	int err = (csr(9) & MII_MDI) != 0;
	set_csr(9, MII_RD | MII_MDC);
	set_csr(9, MII_RD);
	uint32_t v = 0;
	for (int i = 0; i < 16; i++) {
		v = v << 1 | ((csr(9) & MII_MDI) ? 1 : 0);
		set_csr(9, MII_RD | MII_MDC);
		set_csr(9, MII_RD);
	}
	set_csr(9, 0);
	return err ? -1 : (int)v;
}

static inline void mii_write(unsigned phy, unsigned reg, uint16_t v)
{
	mii_bits(0xffffffffu, 32);
	mii_bits(0x5u << 28 | phy << 23 | reg << 18 | 0x2u << 16 | v, 32);
	set_csr(9, 0);
}

#define PHY 1
#define BMSR_LINK 0x4
#define BMSR_ACOMP 0x20

/* Waits for the PHY's link (autonegotiation complete); false on time-out. */
static inline int wait_link(uint32_t ticks)
{
	uint32_t start = count();
	while (count() - start < ticks) {
		int bmsr = mii_read(PHY, 1);
		if (bmsr >= 0 && (bmsr & (BMSR_LINK | BMSR_ACOMP)) == (BMSR_LINK | BMSR_ACOMP))
			return 1;
	}
	return 0;
}

/* --- the station address from the firmware's "ethaddr" --- */
static inline int hexval(char c)
{
	return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

static inline void ethaddr(char **envp, uint8_t *a)
{
	for (; envp && *envp; envp++) {
		const char *e = *envp;
		if (e[0] != 'e' || e[1] != 't' || e[2] != 'h' || e[3] != 'a' || e[4] != 'd' || e[5] != 'd' ||
		    e[6] != 'r' || e[7] != '=')
			continue;
		e += 8;
		for (int i = 0; i < 6; i++, e += 3)
			a[i] = (uint8_t)(hexval(e[0]) << 4 | hexval(e[1]));
		return;
	}
	fail("no ethaddr");
}

/* The chip's hash of an address: the low nine bits of the little-endian CRC-32. */
static inline unsigned addr_hash(const uint8_t *a)
{
	uint32_t crc = 0xffffffffu;
	for (int i = 0; i < 6; i++) {
		crc ^= a[i];
		for (int b = 0; b < 8; b++)
			crc = (crc >> 1) ^ ((crc & 1) ? 0xedb88320u : 0);
	}
	return crc & 0x1ff;
}

static inline void put_bytes(volatile uint8_t *dst, const uint8_t *src, unsigned n)
{
	for (unsigned i = 0; i < n; i++)
		dst[i] = src[i];
}

static inline int same_bytes(const volatile uint8_t *a, const uint8_t *b, unsigned n)
{
	for (unsigned i = 0; i < n; i++)
		if (a[i] != b[i])
			return 0;
	return 1;
}

/* The far end the tests talk to, and the frames' type (the local experimental one). */
static const uint8_t PEER_MAC[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x02};
#define TEST_TYPE 0x88b5

/* A frame to dst from src of len bytes: the test type, the text, then bytes i & 0xff. */
static inline void make_frame(volatile uint8_t *f, const uint8_t *dst, const uint8_t *src, unsigned len,
    const char *text)
{
	put_bytes(f, dst, 6);
	put_bytes(f + 6, src, 6);
	f[12] = TEST_TYPE >> 8;
	f[13] = TEST_TYPE & 0xff;
	unsigned i = 14;
	for (; *text && i < len; text++)
		f[i++] = (uint8_t)*text;
	if (i < len)
		f[i++] = 0;
	for (; i < len; i++)
		f[i] = (uint8_t)i;
}

/* Whether a received frame carries the text after its header. */
static inline int frame_says(const volatile uint8_t *f, const char *text)
{
	unsigned i = 14;
	for (; *text; text++, i++)
		if (f[i] != (uint8_t)*text)
			return 0;
	return f[i] == 0;
}

/* A perfect-filter entry: the address in the low halves of three longwords. */
static inline void setup_words_entry(volatile uint32_t *w, unsigned first, const uint8_t *a)
{
	for (int i = 0; i < 3; i++)
		w[first + i] = (uint32_t)(a[2 * i] | a[2 * i + 1] << 8);
}

#endif
