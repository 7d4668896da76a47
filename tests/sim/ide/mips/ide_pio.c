/*
 * PIO on the disk at 0:0: a three-sector WRITE SECTORS and READ SECTORS at sector 1, and
 * in multiple mode (4 sectors per block) six sectors at 10, a short block last. Each
 * block of a read and each block of a write but the first raises the interrupt; the
 * test's driver checks the written sectors in the image file afterwards.
 */
#include "ide.h"

#define P IDE_CMD(0)

static void write_blocks(uint32_t lba, unsigned n, unsigned per_block, uint8_t cmd)
{
	ide_lba28(0, 0, lba, (uint8_t)n, cmd);
	for (unsigned s = 0; s < n;) {
		uint8_t st = ide_wait(0, 100);
		CHECK_EQ(st, ST_DRDY | ST_DSC | ST_DRQ);
		/* The first block is asked for without an interrupt. */
		CHECK_EQ(ide_irq(0), s != 0);
		(void)inb(P + 7);
		unsigned k = n - s < per_block ? n - s : per_block;
		for (unsigned j = 0; j < k; j++, s++)
			for (unsigned i = 0; i < 512; i += 2)
				outw(P, (uint16_t)(sector_byte(lba + s, i) | sector_byte(lba + s, i + 1) << 8));
	}
	CHECK_EQ(ide_wait(0, 100), ST_DRDY | ST_DSC);
	CHECK(ide_irq(0));
	(void)inb(P + 7);
}

static void read_blocks(uint32_t lba, unsigned n, unsigned per_block, uint8_t cmd)
{
	ide_lba28(0, 0, lba, (uint8_t)n, cmd);
	unsigned blocks = 0;
	for (unsigned s = 0; s < n;) {
		CHECK_EQ(ide_wait(0, 100), ST_DRDY | ST_DSC | ST_DRQ);
		CHECK(ide_irq(0));
		(void)inb(P + 7);
		blocks++;
		unsigned k = n - s < per_block ? n - s : per_block;
		for (unsigned j = 0; j < k; j++, s++)
			for (unsigned i = 0; i < 512; i += 2)
				CHECK_EQ(inw(P), sector_byte(lba + s, i) | sector_byte(lba + s, i + 1) << 8);
		/* DRQ drops exactly at the end of the block. */
		CHECK_EQ(inb(IDE_CTL(0)) & ST_DRQ, 0);
	}
	CHECK_EQ(blocks, (n + per_block - 1) / per_block);
	CHECK_EQ(inb(P + 7), ST_DRDY | ST_DSC);
	CHECK(!ide_irq(0));
}

int main(void)
{
	outb(IDE_CTL(0), 0x08);
	write_blocks(1, 3, 1, 0x30);
	read_blocks(1, 3, 1, 0x20);

	outb(P + 6, 0xa0);
	outb(P + 2, 4);
	outb(P + 7, 0xc6);
	CHECK_EQ(ide_wait(0, 100), ST_DRDY | ST_DSC);
	(void)inb(P + 7);
	write_blocks(10, 6, 4, 0xc5);
	read_blocks(10, 6, 4, 0xc4);
	return 0;
}
