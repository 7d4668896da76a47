// What a disk's replies to the discovery commands say, read only within the bytes that
// were asked for: the mode header and its block descriptor, the geometry pages 4 and 5,
// READ FORMAT CAPACITIES and the simplified direct-access page 6.
#include "dev/scsipi/sdvar.h"

#include "kern/errno.h"

// Turns raw big-endian reply bytes into numbers; no command is sent and no driver state is
// touched, only what the pointer arguments name. sd_mode_page_offset does the length check for a
// mode page, while the page decoders take no length and need a caller that already holds enough
// bytes.
KERNEL_BEGIN

namespace {

uint32_t
be16(const uint8_t *p)
{
	return (uint32_t)p[0] << 8 | p[1];
}

uint32_t
be24(const uint8_t *p)
{
	return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
}

uint32_t
be32(const uint8_t *p)
{
	return (uint32_t)p[0] << 24 | be24(p + 1);
}

} // namespace

int
sd_mode_page_offset(const uint8_t *buf, int len, bool big, int need)
{
	int hdr = big ? 8 : 4;
	if (len < hdr)
		return -1;
	int bdlen = big ? (int)be16(buf + 6) : buf[3];
	// With the 4-byte header, an 8-byte descriptor and need 22, len must reach 34 and the page
	// starts at 12.
	if (hdr + bdlen + need > len)
		return -1;
	return hdr + bdlen;
}

uint32_t
sd_mode_blksize(const uint8_t *buf, int len, bool big)
{
	int hdr = big ? 8 : 4;
	if (len < hdr + 8)
		return 0;
	int bdlen = big ? (int)be16(buf + 6) : buf[3];
	return bdlen >= 8 ? be24(buf + hdr + 5) : 0;
}

int
sd_page4_geometry(const uint8_t *p, uint64_t disksize, struct disk_parms *dp)
{
	uint32_t heads = p[5], cyls = be24(p + 2);
	if ((p[0] & 0x3f) != 4 || heads == 0 || cyls == 0)
		return ERESTART;
	dp->heads = heads;
	dp->cyls = cyls;
	// Derived, with the fraction dropped: 2097152 blocks over 16 heads and 4096 cylinders give 32.
	// The zero check above also keeps this division defined.
	dp->sectors = (uint32_t)(disksize / ((uint64_t)heads * cyls));
	dp->rot_rate = be16(p + 20);
	if (dp->rot_rate == 0)
		dp->rot_rate = 3600;
	return 0;
}

int
sd_page5_geometry(const uint8_t *p, struct disk_parms *dp)
{
	uint32_t heads = p[4], cyls = be16(p + 8), sectors = p[5];
	if ((p[0] & 0x3f) != 5 || heads == 0 || cyls == 0 || sectors == 0)
		return ERESTART;
	dp->heads = heads;
	dp->cyls = cyls;
	dp->sectors = sectors;
	dp->rot_rate = be16(p + 20);
	if (dp->rot_rate == 0)
		dp->rot_rate = 3600;
	return 0;
}

int
sd_format_capacity(const uint8_t *data, uint64_t *blocks, uint32_t *blksize)
{
	if (data[3] == 0)
		return SDGP_RESULT_OFFLINE;
	// Codes 0 and 2 go on to the capacity fields.
	switch (data[8] & 0x03) {
	case 1:
		return SDGP_RESULT_UNFORMATTED;
	case 3:
		return SDGP_RESULT_OFFLINE;
	}
	*blocks = be32(data + 4);
	if (*blocks == 0)
		return SDGP_RESULT_OFFLINE;
	*blksize = be24(data + 9);
	if (*blksize == 0)
		*blksize = 512;
	return SDGP_RESULT_OK;
}

uint64_t
sd_rbc_parms(const uint8_t *page, uint64_t readcap, struct disk_parms *dp)
{
	dp->blksize = be16(page + 3);
	if (dp->blksize == 0)
		dp->blksize = 512;
	dp->heads = 64;
	dp->sectors = 32;
	// 64 * 32 is 2048 blocks a cylinder, so 1000000 blocks become 488 cylinders.
	dp->cyls = (uint32_t)(readcap / (64 * 32));
	return (uint64_t)page[5] << 32 | be32(page + 6);
}

KERNEL_END
