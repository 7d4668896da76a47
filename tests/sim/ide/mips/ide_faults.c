/*
 * The injected faults of the disk at 0:0, in the order the run arms them: a bad sector
 * at 5 (a read of 4-7 delivers 4, then ends with UNC at 5), an interface CRC error on the
 * first DMA command, no interrupt for the third command, a device fault on the fourth,
 * and from the fifth on a drive that stays busy, resets included.
 */
#include "ide.h"

#define P IDE_CMD(0)

static uint8_t buf[512] __attribute__((aligned(16)));
static struct prd table[1] __attribute__((aligned(16)));

static void flush_cache(void)
{
	outb(P + 6, 0xa0);
	outb(P + 7, 0xe7);
}

int main(void)
{
	outb(IDE_CTL(0), 0x08);
	ide_lba28(0, 0, 4, 4, 0x20);
	CHECK_EQ(ide_wait(0, 100), ST_DRDY | ST_DSC | ST_DRQ);
	for (unsigned i = 0; i < 256; i++)
		(void)inw(P);
	CHECK_EQ(ide_wait(0, 100), ST_DRDY | ST_DSC | ST_ERR);
	CHECK(ide_irq(0));
	CHECK_EQ(inb(P + 1), 0x40);
	CHECK_EQ(inb(P + 3), 5);
	(void)inb(P + 7);

	pcib_conf_write(1, 0x04, 0x5);
	static const uint32_t len[1] = {512};
	void *b[1] = {buf};
	ide_prd(0, table, b, len, 1);
	ide_lba28(0, 0, 0, 1, 0xc8);
	outb(IDE_BM(0), 0x09);
	uint32_t start = count();
	while (!ide_irq(0) && count() - start < 5000000)
		;
	CHECK_EQ(inb(P + 7), ST_DRDY | ST_DSC | ST_ERR);
	CHECK_EQ(inb(P + 1), 0x84);
	outb(IDE_BM(0), 0);
	outb(IDE_BM(0) + 2, 0x06);

	flush_cache();
	CHECK_EQ(ide_wait(0, 100), ST_DRDY | ST_DSC);
	ide_spin_us(1000);
	CHECK(!ide_irq(0));

	flush_cache();
	CHECK_EQ(ide_wait(0, 100), ST_DRDY | ST_DF | ST_DSC | ST_ERR);
	CHECK(ide_irq(0));
	(void)inb(P + 7);

	flush_cache();
	CHECK_EQ(ide_wait(0, 50), ST_BSY);
	outb(IDE_CTL(0), 0x0e);
	ide_spin_us(2000);
	outb(IDE_CTL(0), 0x0a);
	CHECK_EQ(ide_wait(0, 50), ST_BSY);
	return 0;
}
