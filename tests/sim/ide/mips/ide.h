/* IDE access of the IDE test programs: the 82C693's compatibility channels, its
 * bus-master blocks where the firmware leaves them, and the board controller's IDE
 * sources. */
#ifndef SIMIDE_MIPS_IDE_H
#define SIMIDE_MIPS_IDE_H

#include "../../dev/mips/board.h"

#define IDE_CMD(ch) ((ch) ? 0x170u : 0x1f0u)
#define IDE_CTL(ch) ((ch) ? 0x376u : 0x3f6u)
#define IDE_BM(ch) ((ch) ? 0x1010u : 0x1000u)
#define DMA_BUS(p) (0x80000000u + ((uint32_t)(p) & 0x1fffffffu)) /* inbound window 1 */

#define ST_BSY 0x80
#define ST_DRDY 0x40
#define ST_DF 0x20
#define ST_DSC 0x10
#define ST_DRQ 0x08
#define ST_ERR 0x01

static inline uint16_t inw(uint32_t port) { return *(volatile uint16_t *)ISA_PORT(port); }
static inline uint32_t inl(uint32_t port) { return *(volatile uint32_t *)ISA_PORT(port); }
static inline void outw(uint32_t port, uint16_t v) { *(volatile uint16_t *)ISA_PORT(port) = v; }
static inline void outl(uint32_t port, uint32_t v) { *(volatile uint32_t *)ISA_PORT(port) = v; }

/* PCI configuration space of the 82C693 (device 2) through the V962's window. */
static inline uint32_t pcib_conf(unsigned fn, unsigned reg)
{
	*(volatile uint16_t *)KSEG1(0x1ef0005eu) = 0x040a;
	return *(volatile uint32_t *)KSEG1(0x1ee00000u + (fn << 8) + reg);
}
static inline void pcib_conf_write(unsigned fn, unsigned reg, uint32_t v)
{
	*(volatile uint16_t *)KSEG1(0x1ef0005eu) = 0x040a;
	*(volatile uint32_t *)KSEG1(0x1ee00000u + (fn << 8) + reg) = v;
}

/* The line of channel ch as the board controller sees it (sources 14 and 15). */
static inline int ide_irq(unsigned ch) { return (intc_read(INTC_BRIDGE) & (ch ? 0x04 : 0x02)) != 0; }

/* Waits up to ms milliseconds of Count time for BSY to clear (alternate status). */
static inline uint8_t ide_wait(unsigned ch, uint32_t ms)
{
	uint32_t start = count();
	for (;;) {
		uint8_t st = inb(IDE_CTL(ch));
		if (!(st & ST_BSY))
			return st;
		if (count() - start > ms * 50000u)
			return st;
	}
}

static inline void ide_spin_us(uint32_t us)
{
	uint32_t start = count();
	while (count() - start < us * 50u)
		;
}

static inline void ide_lba28(unsigned ch, unsigned drv, uint32_t lba, uint8_t n, uint8_t cmd)
{
	uint32_t p = IDE_CMD(ch);
	outb(p + 6, (uint8_t)(0xe0 | drv << 4 | (lba >> 24 & 0xf)));
	outb(p + 1, 0);
	outb(p + 2, n);
	outb(p + 3, (uint8_t)lba);
	outb(p + 4, (uint8_t)(lba >> 8));
	outb(p + 5, (uint8_t)(lba >> 16));
	outb(p + 7, cmd);
}

static inline void ide_lba48(unsigned ch, unsigned drv, uint32_t lba_hi, uint32_t lba, uint16_t n, uint8_t cmd)
{
	uint32_t p = IDE_CMD(ch);
	outb(p + 6, (uint8_t)(0x40 | drv << 4));
	outb(p + 1, 0);
	outb(p + 2, (uint8_t)(n >> 8));
	outb(p + 3, (uint8_t)(lba >> 24));
	outb(p + 4, (uint8_t)lba_hi);
	outb(p + 5, (uint8_t)(lba_hi >> 8));
	outb(p + 1, 0);
	outb(p + 2, (uint8_t)n);
	outb(p + 3, (uint8_t)lba);
	outb(p + 4, (uint8_t)(lba >> 8));
	outb(p + 5, (uint8_t)(lba >> 16));
	outb(p + 7, cmd);
}

/* A descriptor table: n segments of the given buffers and lengths. */
struct prd { uint32_t addr, count; };
static inline void ide_prd(unsigned ch, struct prd *t, void *const *bufs, const uint32_t *lens, unsigned n)
{
	for (unsigned i = 0; i < n; i++) {
		t[i].addr = DMA_BUS(bufs[i]);
		t[i].count = (lens[i] & 0xffff) | (i + 1 == n ? 0x80000000u : 0);
	}
	outl(IDE_BM(ch) + 4, DMA_BUS(t));
}

/* The byte the test programs write at offset i of sector s. */
static inline uint8_t sector_byte(uint32_t s, uint32_t i) { return (uint8_t)(s * 11 + i * 5 + 1); }

#endif
