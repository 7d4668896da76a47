/*
 * Both channels probed as a driver does: an ATA disk at 0:0, an ATAPI CD-ROM at 0:1,
 * nothing at 1:0 and an ATA disk at 1:1. Registers read back per drive, absent positions
 * float, the reset leaves the signatures, IDENTIFY by 16- and 32-bit accesses gives the
 * same words, interrupts arrive on the board controller's IDE sources, and with the
 * function's I/O decoding off the ports stop answering.
 */
#include "ide.h"

static uint16_t id16[256], id32[256];

static int regs_read_back(unsigned ch, unsigned drv)
{
	uint32_t p = IDE_CMD(ch);
	outb(p + 6, (uint8_t)(0xa0 | drv << 4));
	outb(p + 4, 0x02);
	if (inb(p + 4) != 0x02)
		return 0;
	outb(p + 4, 0x01);
	outb(p + 3, 0x01);
	outb(p + 3, 0x02);
	return inb(p + 3) == 0x02 && inb(p + 4) == 0x01;
}

int main(void)
{
	CHECK_EQ(pcib_conf(1, 0x08) >> 8, 0x010180);
	CHECK_EQ(pcib_conf(2, 0x08) >> 8, 0x010180);
	CHECK_EQ(pcib_conf(1, 0x04) & 1, 1);
	CHECK_EQ(pcib_conf(1, 0x20), 0x1001);

	CHECK(regs_read_back(0, 0));
	CHECK(regs_read_back(0, 1));
	CHECK(!regs_read_back(1, 0));
	CHECK(regs_read_back(1, 1));
	outb(IDE_CMD(1) + 6, 0xa0);
	CHECK_EQ(inb(IDE_CMD(1) + 7), 0xff);

	for (unsigned ch = 0; ch < 2; ch++) {
		outb(IDE_CTL(ch), 0x0e);
		ide_spin_us(2000);
		outb(IDE_CTL(ch), 0x0a);
	}
	static const struct { unsigned ch, drv; uint8_t cl, chi; } sig[] = {
		{0, 0, 0x00, 0x00}, {0, 1, 0x14, 0xeb}, {1, 1, 0x00, 0x00},
	};
	for (unsigned i = 0; i < 3; i++) {
		uint32_t p = IDE_CMD(sig[i].ch);
		outb(p + 6, (uint8_t)(0xa0 | sig[i].drv << 4));
		CHECK_EQ(ide_wait(sig[i].ch, 100) & ST_BSY, 0);
		CHECK_EQ(inb(p + 4), sig[i].cl);
		CHECK_EQ(inb(p + 5), sig[i].chi);
		CHECK_EQ(inb(p + 2), 1);
		CHECK_EQ(inb(p + 3), 1);
	}
	outb(IDE_CMD(0) + 6, 0xa0);
	CHECK_EQ(inb(IDE_CMD(0) + 7), ST_DRDY | ST_DSC);
	outb(IDE_CMD(0) + 6, 0xb0);
	CHECK_EQ(inb(IDE_CMD(0) + 7) & ST_DRDY, 0);

	/* IDENTIFY on each disk, interrupts enabled; the second time by 32-bit accesses. */
	for (unsigned ch = 0; ch < 2; ch++) {
		uint32_t p = IDE_CMD(ch);
		unsigned drv = ch;
		outb(IDE_CTL(ch), 0x08);
		for (unsigned pass = 0; pass < 2; pass++) {
			outb(p + 6, (uint8_t)(0xa0 | drv << 4));
			CHECK(!ide_irq(ch));
			outb(p + 7, 0xec);
			CHECK_EQ(ide_wait(ch, 100), ST_DRDY | ST_DSC | ST_DRQ);
			CHECK(ide_irq(ch));
			CHECK(!ide_irq(!ch));
			(void)inb(IDE_CTL(ch));
			CHECK(ide_irq(ch));
			CHECK_EQ(inb(p + 7), ST_DRDY | ST_DSC | ST_DRQ);
			CHECK(!ide_irq(ch));
			for (unsigned i = 0; i < 256; i += pass ? 2 : 1) {
				if (pass) {
					uint32_t v = inl(p);
					id32[i] = (uint16_t)v, id32[i + 1] = (uint16_t)(v >> 16);
				} else {
					id16[i] = inw(p);
				}
			}
			CHECK_EQ(inb(p + 7), ST_DRDY | ST_DSC);
		}
		for (unsigned i = 0; i < 256; i++)
			CHECK_EQ(id16[i], id32[i]);
		CHECK_EQ(id16[0], 0x0040);
		CHECK_EQ(id16[60] | (uint32_t)id16[61] << 16, 2048 + 1024 * ch);
		CHECK_EQ(id16[27], ('V' << 8) | 'O');
	}

	/* nIEN keeps the line low. */
	outb(IDE_CTL(0), 0x0a);
	outb(IDE_CMD(0) + 6, 0xa0);
	outb(IDE_CMD(0) + 7, 0xe7);
	CHECK_EQ(ide_wait(0, 100), ST_DRDY | ST_DSC);
	CHECK(!ide_irq(0));
	outb(IDE_CTL(0), 0x08);
	CHECK(ide_irq(0));
	(void)inb(IDE_CMD(0) + 7);

	/* The CD-ROM drive: IDENTIFY PACKET DEVICE. */
	outb(IDE_CMD(0) + 6, 0xb0);
	outb(IDE_CMD(0) + 7, 0xa1);
	CHECK_EQ(ide_wait(0, 100) & ST_DRQ, ST_DRQ);
	(void)inb(IDE_CMD(0) + 7);
	for (unsigned i = 0; i < 256; i++)
		id16[i] = inw(IDE_CMD(0));
	CHECK_EQ(id16[0] >> 8, 0x85);

	/* I/O decoding off: nobody answers at the ports. */
	pcib_conf_write(1, 0x04, 0);
	CHECK_EQ(inb(IDE_CMD(0) + 7), 0xff);
	outb(IDE_CMD(0) + 4, 0x33);
	pcib_conf_write(1, 0x04, 1);
	CHECK(inb(IDE_CMD(0) + 4) != 0x33);
	return 0;
}
