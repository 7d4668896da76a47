// What a drive returns for READ TOC, read with no trust in its lengths: the header
// length, the entries a copy may take, the last session's start and the span of
// entries a play request covers. Pure functions of the reply bytes.
#include "dev/scsipi/cdvar.h"
#include "kern/errno.h"

KERNEL_BEGIN

unsigned int
cd_toc_len(const uint8_t *hdr, bool little)
{
	return little ? ((unsigned int)hdr[1] << 8 | hdr[0]) : ((unsigned int)hdr[0] << 8 | hdr[1]);
}

int
cd_toc_entries(uint8_t *entries, int asked, unsigned int hdr_len, int format, bool little)
{
	/* The header counts itself after the length field: 2 bytes of it. */
	int got = hdr_len >= 2 ? (int)hdr_len - 2 : 0;
	if (got > asked)
		got = asked;
	if (format == CD_LBA_FORMAT) {
		for (int off = 0; off + 8 <= got; off += 8) {
			uint8_t *e = entries + off;
			e[1] = (uint8_t)((e[1] & 0x0f) | 0x10);
			uint32_t a = little ? ((uint32_t)e[7] << 24 | (uint32_t)e[6] << 16 | (uint32_t)e[5] << 8 | e[4])
			    : ((uint32_t)e[4] << 24 | (uint32_t)e[5] << 16 | (uint32_t)e[6] << 8 | e[7]);
			__builtin_memcpy(e + 4, &a, 4);	/* host order, as the user record has it */
		}
	}
	return got;
}

uint32_t
cd_msaddr(const uint8_t *reply, bool little)
{
	unsigned int len = cd_toc_len(reply, little);
	uint32_t a = little ? ((uint32_t)reply[11] << 24 | (uint32_t)reply[10] << 16 |
	    (uint32_t)reply[9] << 8 | reply[8])
	    : ((uint32_t)reply[8] << 24 | (uint32_t)reply[9] << 16 | (uint32_t)reply[10] << 8 | reply[11]);
	return (len < 10 || reply[6] < 2) ? 0 : a;
}

int
cd_play_span(const uint8_t *hdr, int strack, int etrack, int *nentries, int *sidx, int *eidx)
{
	if (etrack == 0)
		return EIO;
	if (etrack < strack)
		return EINVAL;
	int first = hdr[2], last = hdr[3];
	if (last < first)
		return EIO;
	/* A start beyond the disc's last track would index past the entries read. */
	if (strack < first || strack > last)
		return EINVAL;
	*nentries = last - first + 2;
	/* At most 99 tracks and the lead-out: a longer table is not a disc's. */
	if (*nentries > CD_TOC_MAX_ENTRIES)
		return EIO;
	int end = etrack + 1 < last + 1 ? etrack + 1 : last + 1;
	*sidx = strack - first;
	*eidx = end - first;
	return 0;
}

KERNEL_END
