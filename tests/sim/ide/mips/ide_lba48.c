/*
 * LBA48 beyond 2^28 on a sparse image of 2^28 + 64 sectors at 0:0: the capacity in both
 * forms, a WRITE SECTORS EXT at 2^28 + 7 and a READ DMA EXT of it, the high-order
 * register bytes through HOB, and IDNF past the end. The test's driver checks the
 * sector in the image file.
 */
#include "ide.h"

#define P IDE_CMD(0)
#define LBA (0x10000000u + 7)

static uint16_t id[256];
static uint8_t buf[512] __attribute__((aligned(16)));
static struct prd table[1] __attribute__((aligned(16)));

int main(void)
{
	outb(IDE_CTL(0), 0x08);
	outb(P + 6, 0xa0);
	outb(P + 7, 0xec);
	CHECK_EQ(ide_wait(0, 100) & ST_DRQ, ST_DRQ);
	for (unsigned i = 0; i < 256; i++)
		id[i] = inw(P);
	CHECK_EQ(id[60] | (uint32_t)id[61] << 16, 0x0fffffff);
	CHECK_EQ(id[100] | (uint32_t)id[101] << 16, 0x10000040);
	CHECK_EQ(id[102], 0);
	CHECK(id[83] & 0x400);
	CHECK(id[86] & 0x400);

	ide_lba48(0, 0, 0, LBA, 1, 0x34);
	CHECK_EQ(ide_wait(0, 100), ST_DRDY | ST_DSC | ST_DRQ);
	for (unsigned i = 0; i < 512; i += 2)
		outw(P, (uint16_t)(sector_byte(LBA, i) | sector_byte(LBA, i + 1) << 8));
	CHECK_EQ(ide_wait(0, 100), ST_DRDY | ST_DSC);
	(void)inb(P + 7);

	pcib_conf_write(1, 0x04, 0x5);
	static const uint32_t len[1] = {512};
	void *b[1] = {buf};
	ide_prd(0, table, b, len, 1);
	ide_lba48(0, 0, 0, LBA, 1, 0x25);
	outb(IDE_BM(0), 0x09);
	uint32_t start = count();
	while (!ide_irq(0) && count() - start < 5000000)
		;
	CHECK_EQ(inb(IDE_BM(0) + 2) & 7, 4);
	outb(IDE_BM(0), 0);
	CHECK_EQ(inb(P + 7), ST_DRDY | ST_DSC);
	for (unsigned i = 0; i < 512; i++)
		CHECK_EQ(buf[i], sector_byte(LBA, i));

	/* The registers' two halves: HOB selects the earlier bytes. */
	outb(IDE_CTL(0), 0x88);
	CHECK_EQ(inb(P + 3), 0x10);
	outb(IDE_CTL(0), 0x08);
	CHECK_EQ(inb(P + 3), 0x07);

	ide_lba48(0, 0, 0, 0x10000040, 1, 0x24);
	CHECK_EQ(ide_wait(0, 100), ST_DRDY | ST_DSC | ST_ERR);
	CHECK_EQ(inb(P + 1), 0x10);
	return 0;
}
