/*
 * Bus-master DMA on the disk at 0:0: eight sectors written at 20 from three segments and
 * read back into three others; then a table longer than the transfer, which leaves the
 * engine active when the drive is done (underrun); then an engine started before bus
 * mastering was enabled. The test's driver checks sectors 20-27 in the image file.
 */
#include "ide.h"

#define P IDE_CMD(0)
#define BM IDE_BM(0)

static uint8_t src[3][2048] __attribute__((aligned(16)));
static uint8_t dst[3][4096] __attribute__((aligned(16)));
static struct prd table[4] __attribute__((aligned(16)));

static uint8_t dma(uint32_t lba, unsigned n, uint8_t cmd, int to_memory)
{
	ide_lba28(0, 0, lba, (uint8_t)n, cmd);
	outb(BM, (uint8_t)(to_memory ? 0x09 : 0x01));
	uint32_t start = count();
	while (!ide_irq(0) && count() - start < 5000000)
		;
	CHECK(ide_irq(0));
	uint8_t bm = inb(BM + 2);
	outb(BM, 0);
	CHECK_EQ(inb(P + 7), ST_DRDY | ST_DSC);
	outb(BM + 2, 0x06);
	return bm;
}

int main(void)
{
	outb(IDE_CTL(0), 0x08);
	/* The driver enables bus mastering; the firmware leaves it off. */
	CHECK_EQ(pcib_conf(1, 0x04) & 4, 0);
	pcib_conf_write(1, 0x04, 0x5);
	outb(P + 6, 0xa0);
	outb(P + 1, 0x03);
	outb(P + 2, 0x22);	/* multiword DMA 2 */
	outb(P + 7, 0xef);
	CHECK_EQ(ide_wait(0, 100), ST_DRDY | ST_DSC);
	(void)inb(P + 7);

	/* Segments of 1024, 2048 and 1024 bytes: eight sectors. */
	static const uint32_t wlen[3] = {1024, 2048, 1024};
	void *wbuf[3] = {src[0], src[1], src[2]};
	uint32_t off = 0;
	for (unsigned k = 0; k < 3; k++)
		for (uint32_t i = 0; i < wlen[k]; i++, off++)
			src[k][i] = sector_byte(20 + off / 512, off % 512);
	ide_prd(0, table, wbuf, wlen, 3);
	CHECK_EQ(dma(20, 8, 0xca, 0) & 7, 0x04);

	static const uint32_t rlen[3] = {512, 3072, 512};
	void *rbuf[3] = {dst[0], dst[1], dst[2]};
	ide_prd(0, table, rbuf, rlen, 3);
	CHECK_EQ(dma(20, 8, 0xc8, 1) & 7, 0x04);
	off = 0;
	for (unsigned k = 0; k < 3; k++)
		for (uint32_t i = 0; i < rlen[k]; i++, off++)
			CHECK_EQ(dst[k][i], sector_byte(20 + off / 512, off % 512));

	/* Underrun: 8 KB of table for two sectors. */
	static const uint32_t ulen[2] = {4096, 4096};
	void *ubuf[2] = {dst[0], dst[1]};
	ide_prd(0, table, ubuf, ulen, 2);
	CHECK_EQ(dma(20, 2, 0xc8, 1) & 7, 0x05);

	/*
	 * The engine started while bus mastering is off waits (the drive keeps asking);
	 * enabling bus mastering afterwards lets the transfer run.
	 */
	pcib_conf_write(1, 0x04, 0x1);
	static const uint32_t llen[1] = {1024};
	void *lbuf[1] = {dst[2]};
	for (unsigned i = 0; i < 1024; i++)
		dst[2][i] = 0;
	ide_prd(0, table, lbuf, llen, 1);
	ide_lba28(0, 0, 22, 2, 0xc8);
	outb(BM, 0x09);
	ide_spin_us(2000);
	CHECK(!ide_irq(0));
	CHECK_EQ(inb(BM + 2) & 7, 0x01);	/* active, no interrupt yet */
	CHECK_EQ(inb(IDE_CTL(0)) & (ST_BSY | ST_DRQ), ST_DRQ);
	CHECK_EQ(dst[2][0], 0);
	pcib_conf_write(1, 0x04, 0x5);
	uint32_t start = count();
	while (!ide_irq(0) && count() - start < 5000000)
		;
	CHECK(ide_irq(0));
	CHECK_EQ(inb(BM + 2) & 7, 0x04);	/* done: the interrupt, the engine idle */
	outb(BM, 0);
	CHECK_EQ(inb(P + 7), ST_DRDY | ST_DSC);
	outb(BM + 2, 0x06);
	unsigned wrong = 0;
	for (uint32_t off = 0; off < 1024; off++)
		wrong += dst[2][off] != sector_byte(22 + off / 512, off % 512);
	CHECK_EQ(wrong, 0);
	return 0;
}
