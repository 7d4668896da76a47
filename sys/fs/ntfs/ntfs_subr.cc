/*
 * Checked readers of the boot sector, record fixups, attribute headers, attribute
 * lists, runlists and index entries.
 */
#include "fs/ntfs/ntfs.h"
#include "fs/fs_time.h"
#include "kern/errno.h"
#include "kern/systm.h"

// Turns raw on-disk bytes into host structures, checking sizes and offsets against the buffer. A
// record goes through ntfs_procfixups, which restores the sector ends, then ntfs_attrfirst for its
// bounds, then ntfs_attrnext once per attribute. Run lists take two passes, ntfs_runcount to size
// the arrays and ntfs_rundecode to fill them. No state is kept between calls; the stepping readers
// return 1 for an item, 0 at the end and a negative errno on bad data.
KERNEL_BEGIN

namespace {

bool pow2(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

} // namespace

int
ntfs_bootcheck(const uint8_t *raw, size_t len, struct ntfs_bootfile *bf)
{
	if (len < NTFS_BOOTSIZE)
		return EINVAL;
	if (memcmp(raw + NTFS_BS_OEM, NTFS_OEM, 8) != 0)
		return EINVAL;
	memcpy(bf->bf_raw, raw, NTFS_BOOTSIZE);
	bf->bf_bps = ntfs_le16(raw + NTFS_BS_BPS);
	bf->bf_spc = raw[NTFS_BS_SPC];
	bf->bf_spv = ntfs_le64(raw + NTFS_BS_NSECTORS);
	bf->bf_mftcn = ntfs_le64(raw + NTFS_BS_MFTCN);
	bf->bf_mftrecsz = static_cast<int8_t>(raw[NTFS_BS_MFTRECSZ]);
	if (!pow2(bf->bf_bps) || bf->bf_bps < 256 || bf->bf_bps > 4096 || !pow2(bf->bf_spc))
		return EINVAL;
	uint64_t bytes;
	// A positive size byte counts clusters and a negative one is a power of two: 2 with 8 sectors
	// of 512 bytes gives 8192, and -10 gives 1024. Zero gives one byte and fails the check below.
	if (bf->bf_mftrecsz > 0) {
		bytes = uint64_t(bf->bf_mftrecsz) * bf->bf_spc * bf->bf_bps;
	} else {
		int shift = -bf->bf_mftrecsz;
		// The byte can be as low as -128, and shifting a 64-bit value by 64 or more is undefined.
		if (shift > 16)
			return EINVAL;
		bytes = uint64_t(1) << shift;
	}
	if (bytes < bf->bf_bps || bytes > NTFS_MAXRECBYTES)
		return EINVAL;
	return 0;
}

// Needs a bootfile that passed ntfs_bootcheck, which rules out a zero sector size. A size byte of
// -10 with 512-byte sectors gives 2.
uint32_t
ntfs_recsectors(const struct ntfs_bootfile *bf)
{
	if (bf->bf_mftrecsz > 0)
		return uint32_t(bf->bf_mftrecsz) * bf->bf_spc;
	return uint32_t((1u << -bf->bf_mftrecsz) / bf->bf_bps);
}

int
ntfs_procfixups(const struct ntfs_bootfile *bf, uint32_t magic, uint8_t *buf, size_t len)
{
	if (len < 8)
		return EINVAL;
	uint32_t found = ntfs_le32(buf);
	if (found != magic) {
		printf("ntfs_procfixups: magic doesn't match: %08x != %08x\n", found, magic);
		return EINVAL;
	}
	uint16_t off = ntfs_le16(buf + NTFS_FR_USAOFF);
	uint16_t cnt = ntfs_le16(buf + NTFS_FR_USACNT);
	// The array holds one check value plus one saved word per sector: a 1024-byte record with
	// 512-byte sectors needs a count of 3.
	if (cnt == 0 || size_t(cnt - 1) * bf->bf_bps != len) {
		printf("ntfs_procfixups: bad fixups number: %d for %ld bytes block\n", cnt, long(len));
		return EINVAL;
	}
	/* The record-size byte bound holds for every volume; the array must also fit. */
	if (size_t(off) >= size_t(bf->bf_spc) * uint8_t(bf->bf_mftrecsz) * bf->bf_bps ||
	    size_t(off) + 2 * size_t(cnt) > len) {
		printf("ntfs_procfixups: invalid offset: %x", off);
		return EINVAL;
	}
	uint8_t *fixup = buf + off;
	uint16_t check = ntfs_le16(fixup);
	// On disk the last two bytes of a sector hold the check value, so a mismatch shows a sector
	// that was not written with the rest. For i = 1, bytes 510 and 511 come back from fixup[2] and
	// fixup[3]. A failure part way leaves earlier sectors already restored.
	for (uint16_t i = 1; i < cnt; i++) {
		uint8_t *last = buf + size_t(i) * bf->bf_bps - 2;
		if (ntfs_le16(last) != check) {
			printf("ntfs_procfixups: fixup %d doesn't match\n", i);
			return EINVAL;
		}
		last[0] = fixup[2 * i];
		last[1] = fixup[2 * i + 1];
	}
	return 0;
}

int
ntfs_attrfirst(const uint8_t *rec, size_t len, size_t *off, size_t *end)
{
	if (len < NTFS_FR_BASE + 4)
		return EINVAL;
	size_t used = ntfs_le32(rec + NTFS_FR_USED);
	if (used > len)
		used = len;
	*off = ntfs_le16(rec + NTFS_FR_ATTROFF);
	*end = used;
	if (*off >= used)
		return EINVAL;
	return 0;
}

int
ntfs_attrnext(const uint8_t *rec, size_t end, size_t *off, struct ntfs_attrhdr *ah)
{
	size_t o = *off;
	if (o + 4 > end || o + 4 < o)
		return -EINVAL;
	const uint8_t *a = rec + o;
	ah->type = ntfs_le32(a + NTFS_AH_TYPE);
	if (ah->type == NTFS_A_END)
		return 0;
	// The end marker is a bare type word, so room for more of the header is required only once the
	// marker has been ruled out.
	if (o + 16 > end)
		return -EINVAL;
	ah->len = ntfs_le32(a + NTFS_AH_LEN);
	ah->nonres = a[NTFS_AH_NONRES];
	size_t need = ah->nonres ? NTFS_AH_NONRESHDR : NTFS_AH_RESHDR;
	if (ah->len < need || ah->len > end - o)
		return -EINVAL;
	ah->namelen = a[NTFS_AH_NAMELEN];
	ah->nameoff = ntfs_le16(a + NTFS_AH_NAMEOFF);
	ah->flags = a[NTFS_AH_FLAGS];
	ah->attrnum = ntfs_le16(a + NTFS_AH_ATTRNUM);
	if (ah->namelen != 0 && size_t(ah->nameoff) + 2 * size_t(ah->namelen) > ah->len)
		return -EINVAL;
	if (ah->nonres) {
		ah->vcnstart = ntfs_le64(a + NTFS_AH_VCNSTART);
		ah->vcnend = ntfs_le64(a + NTFS_AH_VCNEND);
		ah->runoff = ntfs_le16(a + NTFS_AH_RUNOFF);
		ah->compress = ntfs_le16(a + NTFS_AH_COMPRESS);
		ah->alloc = ntfs_le64(a + NTFS_AH_ALLOC);
		ah->datalen = ntfs_le64(a + NTFS_AH_DATALEN);
		ah->vallen = 0;
		ah->valoff = 0;
		// An empty attribute may have an end VCN of all ones: adding one wraps to 0, so a start of
		// 0 still passes.
		if (ah->runoff >= ah->len || ah->vcnstart > ah->vcnend + 1)
			return -EINVAL;
	} else {
		ah->vallen = ntfs_le16(a + NTFS_AH_VALLEN);
		ah->valoff = ntfs_le16(a + NTFS_AH_VALOFF);
		ah->vcnstart = ah->vcnend = 0;
		ah->runoff = ah->compress = 0;
		ah->alloc = ah->datalen = ah->vallen;
		if (size_t(ah->valoff) + ah->vallen > ah->len)
			return -EINVAL;
	}
	*off = o + ah->len;
	return 1;
}

int
ntfs_alnext(const uint8_t *list, size_t len, size_t off, struct ntfs_alentry *e)
{
	if (off >= len)
		return 0;
	if (len - off < NTFS_AL_NAME)
		return -EINVAL;
	const uint8_t *p = list + off;
	e->type = ntfs_le32(p + NTFS_AL_TYPE);
	e->len = ntfs_le16(p + NTFS_AL_LEN);
	e->namelen = p[NTFS_AL_NAMELEN];
	e->vcn = ntfs_le64(p + NTFS_AL_VCN);
	e->ino = ntfs_le32(p + NTFS_AL_INO);
	e->name = p + NTFS_AL_NAME;
	if (e->len < NTFS_AL_NAME + 2 * size_t(e->namelen) || e->len > len - off)
		return -EINVAL;
	return 1;
}

namespace {

/* Header at rl[i]: 1 with the two field sizes, 0 at the end byte, -EIO when the run
 * cannot be read inside len. */
int
run_header(const uint8_t *rl, size_t len, size_t i, unsigned *l, unsigned *o)
{
	if (i >= len)
		return -EIO;	/* no end byte inside the attribute */
	if (rl[i] == 0)
		return 0;
	*l = rl[i] & 0xf;
	*o = rl[i] >> 4;
	// One byte gives both field widths: 0x21 means one length byte and two offset bytes, four
	// bytes in all with the header.
	if (*l > 8 || *o > 8 || 1 + *l + *o > len - i)
		return -EIO;
	return 1;
}

} // namespace

int
ntfs_runcount(const uint8_t *rl, size_t len, size_t *count)
{
	size_t n = 0, i = 0;
	unsigned l, o;
	int r;
	while ((r = run_header(rl, len, i, &l, &o)) == 1) {
		i += 1 + l + o;
		n++;
	}
	if (r < 0)
		return EIO;
	*count = n;
	return 0;
}

int
ntfs_rundecode(const uint8_t *rl, size_t len, uint64_t *cn, uint64_t *cl, size_t count)
{
	uint64_t prev = 0;
	size_t i = 0;
	unsigned l, o;
	for (size_t n = 0; n < count; n++) {
		if (run_header(rl, len, i, &l, &o) != 1)
			return EIO;
		const uint8_t *p = rl + i + 1;
		uint64_t length = 0;
		for (unsigned b = 0; b < l; b++)
			length |= uint64_t(p[b]) << (8 * b);
		// Offsets are signed: the single byte 0xf0 becomes -16. With eight bytes there is nothing
		// left to extend, and a shift by 64 would be undefined.
		uint64_t off = 0;
		for (unsigned b = 0; b < o; b++)
			off |= uint64_t(p[l + b]) << (8 * b);
		/* Sign-extend from the last byte of the field. */
		if (o > 0 && o < 8 && (p[l + o - 1] & 0x80))
			off |= ~uint64_t(0) << (8 * o);
		cl[n] = length;
		// Offsets count from the previous real run: 100 and then -16 give clusters 100 and 84. A
		// zero offset marks a run with no clusters on disk; it is stored as 0 and leaves prev
		// alone.
		if (off != 0) {
			prev += off;
			cn[n] = prev;
		} else {
			cn[n] = 0;
		}
		i += 1 + l + o;
	}
	return 0;
}

int
ntfs_ibfirst(const uint8_t *blk, size_t len, size_t *off)
{
	if (len < NTFS_IB_FIRST + 2)
		return -EINVAL;
	*off = size_t(ntfs_le16(blk + NTFS_IB_FIRST)) + NTFS_IB_FIRST;
	if (*off >= len)
		return -EINVAL;
	return 0;
}

int
ntfs_iecheck(const uint8_t *node, size_t size, size_t off)
{
	if (off >= size || size - off < NTFS_IE_MIN)
		return -EIO;
	const uint8_t *ie = node + off;
	size_t len = ntfs_le16(ie + NTFS_IE_LEN);
	uint32_t flags = ntfs_le32(ie + NTFS_IE_FLAGS);
	if (len < NTFS_IE_MIN || len > size - off)
		return -EIO;
	if (!(flags & NTFS_IEFLAG_LAST)) {
		if (len < NTFS_IE_NAME || len < NTFS_IE_NAME + 2 * size_t(ie[NTFS_IE_NAMELEN]))
			return -EIO;
	}
	// The subnode pointer takes eight bytes after the header or name, so the entry must have room
	// for both.
	if (flags & NTFS_IEFLAG_SUBNODE) {
		size_t body = (flags & NTFS_IEFLAG_LAST) ? NTFS_IE_MIN :
		    NTFS_IE_NAME + 2 * size_t(ie[NTFS_IE_NAMELEN]);
		if (len < body + 8)
			return -EIO;
	}
	return int(len);
}

// The count is in units of 100 ns: 116444736000000000 yields 0 s, and five units more yield 500
// ns.
void
ntfs_nttimetounix(uint64_t nt, time_t *sec, long *nsec)
{
	/* 11644473600 s from 1601 to 1970; the count is unsigned, so no date is before 1601. */
	int64_t s = int64_t(nt / 10000000) - 11644473600LL;
	*sec = fs_time_from64(s);
	*nsec = long(nt % 10000000) * 100;
}

KERNEL_END
