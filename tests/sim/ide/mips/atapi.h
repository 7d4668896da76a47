/* ATAPI packet commands of the CD-ROM test programs (PIO or DMA data phases). */
#ifndef SIMIDE_MIPS_ATAPI_H
#define SIMIDE_MIPS_ATAPI_H

#include "ide.h"

#define PHASE_CMDOUT 9
#define PHASE_DATAOUT 8
#define PHASE_DATAIN 10
#define PHASE_COMPLETED 3

static struct prd atapi_table[1] __attribute__((aligned(16)));

static inline unsigned atapi_phase(unsigned ch)
{
	return (inb(IDE_CMD(ch) + 2) & 3) | (inb(IDE_CMD(ch) + 7) & ST_DRQ);
}

static inline int atapi_wait_irq(unsigned ch)
{
	uint32_t start = count();
	while (!ide_irq(ch))
		if (count() - start > 5000000)
			return 0;
	return 1;
}

/* Runs a 12-byte packet on (ch, drv); data in goes to buf (at most len bytes, DRQ blocks
 * of at most limit bytes). Returns the final status; *got counts the bytes, *err the
 * error register. */
static inline uint8_t atapi_cmd(unsigned ch, unsigned drv, const uint8_t *cdb, uint8_t *buf, uint32_t len,
    unsigned limit, int dma, uint32_t *got, uint8_t *err)
{
	uint32_t p = IDE_CMD(ch);
	*got = 0;
	outb(p + 6, (uint8_t)(0xa0 | drv << 4));
	outb(p + 1, (uint8_t)(dma ? 1 : 0));
	outb(p + 4, (uint8_t)limit);
	outb(p + 5, (uint8_t)(limit >> 8));
	if (dma) {
		void *b[1] = {buf};
		ide_prd(ch, atapi_table, b, &len, 1);
	}
	outb(p + 7, 0xa0);
	/* The drive interrupts when it wants the packet (DRQ type 01). */
	CHECK(atapi_wait_irq(ch));
	ide_wait(ch, 100);
	CHECK_EQ(atapi_phase(ch), PHASE_CMDOUT);
	for (unsigned i = 0; i < 12; i += 2)
		outw(p, (uint16_t)(cdb[i] | cdb[i + 1] << 8));
	if (dma)
		outb(IDE_BM(ch), 0x09);
	for (;;) {
		if (!atapi_wait_irq(ch)) {
			CHECK(0);
			return 0xff;
		}
		ide_wait(ch, 100);
		unsigned ph = atapi_phase(ch);
		uint8_t st = inb(p + 7);
		if (ph == PHASE_COMPLETED) {
			if (dma) {
				CHECK_EQ(inb(IDE_BM(ch) + 2) & 5, 4);
				outb(IDE_BM(ch), 0);
				outb(IDE_BM(ch) + 2, 0x06);
				*got = len;
			}
			*err = inb(p + 1);
			return st;
		}
		CHECK_EQ(ph, PHASE_DATAIN);
		unsigned n = inb(p + 4) | inb(p + 5) << 8;
		CHECK(n <= limit);
		for (unsigned i = 0; i < n; i += 2) {
			uint16_t w = inw(p);
			if (*got + 1 < len) {
				buf[*got] = (uint8_t)w;
				buf[*got + 1] = (uint8_t)(w >> 8);
			}
			*got += 2;
		}
	}
}

static inline uint8_t atapi_sense_key(unsigned ch, unsigned drv, uint8_t *asc)
{
	static const uint8_t rs[12] = {0x03, 0, 0, 0, 18};
	static uint8_t s[18];
	uint32_t got;
	uint8_t err;
	atapi_cmd(ch, drv, rs, s, sizeof s, 0xfffe, 0, &got, &err);
	*asc = s[12];
	return s[2] & 0x0f;
}

#endif
