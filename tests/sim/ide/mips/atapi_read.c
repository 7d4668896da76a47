/*
 * An ISO 9660 image made by genisoimage in the CD-ROM drive at 1:0 and, as a raw image,
 * on the disk at 1:1: every block read by ATAPI READ(10) (PIO in blocks of at most
 * 0x1800 bytes, and by DMA) equals the same bytes read by ATA, the primary volume
 * descriptor is at block 16, and the file PATTERN.BIN found through the root directory
 * holds the pattern the test's driver wrote into it.
 */
#include "atapi.h"

#define CH 1

static uint8_t cd[2048 * 4] __attribute__((aligned(16)));
static uint8_t disk[2048 * 4];

static void read_cd(uint32_t lba, unsigned n, int dma)
{
	uint8_t cdb[12] = {0x28, 0, (uint8_t)(lba >> 24), (uint8_t)(lba >> 16), (uint8_t)(lba >> 8), (uint8_t)lba,
	    0, 0, (uint8_t)n};
	uint32_t got;
	uint8_t err;
	CHECK_EQ(atapi_cmd(CH, 0, cdb, cd, n * 2048, 0x1800, dma, &got, &err), ST_DRDY | ST_DSC);
	CHECK_EQ(got, n * 2048);
}

static void read_disk(uint32_t lba, unsigned n)
{
	ide_lba28(CH, 1, lba * 4, (uint8_t)(n * 4), 0x20);
	for (unsigned s = 0; s < n * 4; s++) {
		CHECK_EQ(ide_wait(CH, 100) & ST_DRQ, ST_DRQ);
		(void)inb(IDE_CMD(CH) + 7);
		for (unsigned i = 0; i < 512; i += 2) {
			uint16_t w = inw(IDE_CMD(CH));
			disk[s * 512 + i] = (uint8_t)w;
			disk[s * 512 + i + 1] = (uint8_t)(w >> 8);
		}
	}
}

static uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

int main(void)
{
	outb(IDE_CTL(CH), 0x08);
	pcib_conf_write(2, 0x04, 0x5);
	static const uint8_t cap[12] = {0x25};
	uint8_t c[8];
	uint32_t got;
	uint8_t err;
	CHECK_EQ(atapi_cmd(CH, 0, cap, c, 8, 0xfffe, 0, &got, &err), ST_DRDY | ST_DSC);
	uint32_t blocks = (uint32_t)(c[0] << 24 | c[1] << 16 | c[2] << 8 | c[3]) + 1;
	CHECK_EQ(c[6] << 8 | c[7], 2048);
	CHECK(blocks > 20);

	for (uint32_t lba = 0; lba < blocks; lba += 4) {
		unsigned n = blocks - lba < 4 ? blocks - lba : 4;
		read_cd(lba, n, (lba / 4) & 1);
		read_disk(lba, n);
		for (unsigned i = 0; i < n * 2048; i++)
			if (cd[i] != disk[i]) {
				CHECK_EQ(lba * 2048 + i, 0xffffffff);
				break;
			}
	}

	read_cd(16, 1, 0);
	CHECK_EQ(cd[0], 1);
	CHECK(cd[1] == 'C' && cd[2] == 'D' && cd[3] == '0' && cd[4] == '0' && cd[5] == '1');
	uint32_t root = le32(cd + 156 + 2);
	read_cd(root, 1, 0);
	uint32_t extent = 0, size = 0;
	for (unsigned at = 0; at < 2048 && cd[at];) {
		unsigned len = cd[at], nl = cd[at + 32];
		const char *want = "PATTERN.BIN;1";
		unsigned k = 0;
		while (want[k] && k < nl && cd[at + 33 + k] == (uint8_t)want[k])
			k++;
		if (!want[k] && k == nl) {
			extent = le32(cd + at + 2);
			size = le32(cd + at + 10);
		}
		at += len;
	}
	CHECK_EQ(size, 10000);
	for (uint32_t off = 0; off < size; off += 2048) {
		read_cd(extent + off / 2048, 1, 1);
		for (uint32_t i = 0; i < 2048 && off + i < size; i++)
			if (cd[i] != (uint8_t)((off + i) * 13 + 5)) {
				CHECK_EQ(off + i, 0xffffffff);
				break;
			}
	}
	return 0;
}
