// Rock Ridge: the walk over a record's system-use entries and its continuation areas,
// the entry handlers, and the four entry points (detection, attributes, names, links).
// Every entry and every field is bounded by the area that holds it; a malformed entry
// ends the walk quietly and the defaults apply.
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/cred.h"
#include "kern/mount.h"
#include "kern/param.h"
#include "kern/sysctl.h"
#include "kern/vnode.h"
#include "fs/iso9660/cd9660_node.h"
#include "fs/iso9660/cd9660_rrip.h"

// Reads the Rock Ridge entries that follow the name in a directory record and turns them into node
// attributes, names, link targets and the mount-time detection result. Each entry point fills a
// zeroed rrip_analysis, sets the bits it wants in fields and hands it to walk with a handler
// table. Handlers write through the pointers in that record, clear their wanted bits and return
// result bits; walk stops once fields is zero, then runs the defaults for results that never came.
// Detection comes first at mount, since walk takes its starting point from the skip values found
// there.
KERNEL_BEGIN

namespace {

// One row of a handler table: func parses a matching entry, func2 supplies a default when none of
// the bits in result came back. The search for defaults stops at the first row without a func2, so
// rows that have one must stand at the front of their table. A null func ends the table.
struct rrip_handler {
	char type[2];
	int (*func)(const unsigned char *p, int len, struct rrip_analysis *ana);
	void (*func2)(const unsigned char *isodir, struct rrip_analysis *ana);
	int result;
};

/* What a handler returns for an entry too short for its fields. */
constexpr int RRIP_MALFORMED = -1;

int
rrip_px(const unsigned char *p, int len, struct rrip_analysis *ana)
{
	// The last field starts at byte 28 and is four bytes wide, hence 32 as the least length.
	if (len < 32)
		return RRIP_MALFORMED;
	struct iso_node *ip = ana->inop;
	ip->i_mode = (uint16_t)isonum_733(p + 4);
	ip->i_links = (uint16_t)isonum_733(p + 12);
	ip->i_uid = isonum_733(p + 20);
	ip->i_gid = isonum_733(p + 28);
	// Clearing the wanted bit lets walk stop early; the returned bit keeps rrip_px_default from
	// running.
	ana->fields &= ~RRIP_PX;
	return RRIP_PX;
}

void
rrip_px_default(const unsigned char *isodir, struct rrip_analysis *ana)
{
	printf("RRIP without PX field?\n");
	cd9660_defattr(isodir, ana->inop, nullptr);
}

// Stamps are packed in flag-bit order without gaps, so each one present moves the next. Bit 0x80
// picks the 17-byte form over the 7-byte one. Flags 0x0e mean three short stamps: 5 + 3 * 7 = 26
// bytes are needed, with mtime at 5, atime at 12 and ctime at 19.
int
rrip_tf(const unsigned char *p, int len, struct rrip_analysis *ana)
{
	if (len < 5)
		return RRIP_MALFORMED;
	int flags = p[4];
	int size = (flags & 0x80) ? 17 : 7;
	int at = 5;
	int count = ((flags & 0x01) != 0) + ((flags & 0x02) != 0) + ((flags & 0x04) != 0) +
	    ((flags & 0x08) != 0);
	if (at + count * size > len)
		return RRIP_MALFORMED;
	auto conv = [size](const unsigned char *t, struct timespec *ts) {
		if (size == 17)
			(void)cd9660_tstamp_conv17(t, ts);
		else
			(void)cd9660_tstamp_conv7(t, ts);
	};
	struct iso_node *ip = ana->inop;
	// This stamp is not stored, but it must be stepped over for the next one to be read from the
	// right place.
	if (flags & 0x01)
		at += size;
	if (flags & 0x02) {
		conv(p + at, &ip->i_mtime);
		at += size;
	} else {
		// mtime has to be settled before the two below, which fall back to it when their own stamp
		// is absent.
		ip->i_mtime = {0, 0};
	}
	if (flags & 0x04) {
		conv(p + at, &ip->i_atime);
		at += size;
	} else {
		ip->i_atime = ip->i_mtime;
	}
	if (flags & 0x08)
		conv(p + at, &ip->i_ctime);
	else
		ip->i_ctime = ip->i_mtime;
	ana->fields &= ~RRIP_TF;
	return RRIP_TF;
}

void
rrip_tf_default(const unsigned char *isodir, struct rrip_analysis *ana)
{
	cd9660_deftstamp(isodir, ana->inop, nullptr);
}

int
rrip_pn(const unsigned char *p, int len, struct rrip_analysis *ana)
{
	if (len < 16)
		return RRIP_MALFORMED;
	// With a zero high word the low word is already the whole device number. Otherwise high
	// supplies bits 8 to 19 and low keeps bits 0 to 7 and 20 to 31: high 3 and low 5 give 0x305.
	uint32_t high = isonum_733(p + 4), low = isonum_733(p + 12);
	ana->inop->i_rdev = high == 0 ? low
	    : (((high << 8) & 0xfff00) | (low & 0xfff00000) | (low & 0xff));
	ana->fields &= ~RRIP_PN;
	return RRIP_PN;
}

/* Appends wlen bytes, or fails (false) when the limit would be passed. */
bool
append(struct rrip_analysis *ana, const char *in, int wlen)
{
	if ((int)*ana->outlen + wlen > ana->maxlen)
		return false;
	memcpy(ana->outbuf + *ana->outlen, in, (size_t)wlen);
	*ana->outlen = (uint16_t)(*ana->outlen + wlen);
	return true;
}

// Builds the link target component by component, with cont carrying state across components and
// across calls. While cont is clear a slash goes in first; a component flagged 0x01 sets it, so
// the next piece is joined without one, even from the next SL entry. Pieces "li" (0x01) and "b"
// (0x00) give "lib".
int
rrip_sl(const unsigned char *p, int len, struct rrip_analysis *ana)
{
	if (len < 5)
		return RRIP_MALFORMED;
	for (int at = 5; at < len;) {
		if (len - at < 2)
			return RRIP_MALFORMED;
		int cflags = p[at], clen = p[at + 1];
		if (2 + clen > len - at)
			return RRIP_MALFORMED;
		if (!ana->cont && *ana->outlen < ana->maxlen)
			ana->outbuf[(*ana->outlen)++] = '/';
		ana->cont = 0;
		const char *in = nullptr;
		int wlen = 0;
		switch (cflags) {
		case 0x01:
			ana->cont = 1;
			[[fallthrough]];
		case 0x00:
			in = reinterpret_cast<const char *>(p + at + 2);
			wlen = clen;
			break;
		case 0x02:
			in = ".";
			wlen = 1;
			break;
		case 0x04:
			in = "..";
			wlen = 2;
			break;
		// Root drops what was gathered, including the slash just written. With cont now clear the
		// next component brings its own slash, so root, "usr", "lib" come out as "/usr/lib".
		case 0x08:
			*ana->outlen = 0;
			break;
		case 0x10:
			*ana->outlen = 0;
			in = ana->imp->im_mountp->mnt_stat.f_mntonname;
			wlen = (int)strnlen(in, sizeof ana->imp->im_mountp->mnt_stat.f_mntonname);
			break;
		case 0x20:
			in = hostname;
			wlen = hostnamelen;
			break;
		default:
			printf("RRIP with incorrect flags?");
			// A length over the limit sends unknown flags into the overflow branch below, before
			// the null pointer could be copied from.
			wlen = ana->maxlen + 1;
			break;
		}
		// A target that does not fit is dropped whole, not cut. Zero fields makes walk stop, and
		// without an SL bit cd9660_rrip_getsymname reports no link.
		if ((int)*ana->outlen + wlen > ana->maxlen) {
			ana->cont = 1;
			ana->fields = 0;
			*ana->outlen = 0;
			return 0;
		}
		if (wlen > 0)
			(void)append(ana, in, wlen);
		at += 2 + clen;
	}
	// Zero entry flags mark the last SL entry; otherwise the wanted bit stays set and walk goes on
	// to the next one.
	if (p[4] == 0) {
		ana->fields &= ~RRIP_SL;
		return RRIP_SL;
	}
	return 0;
}

// Appends this entry's piece to what earlier NM entries left in outbuf. Bit 0x01 says that more
// follows, so the result bit comes only with the last piece: "long" with 0x01, then "name" with
// 0x00, give "longname".
int
rrip_nm(const unsigned char *p, int len, struct rrip_analysis *ana)
{
	if (len < 5)
		return RRIP_MALFORMED;
	int flags = p[4];
	const char *in = nullptr;
	int wlen;
	switch (flags) {
	case 0x00:
	case 0x01:
		in = reinterpret_cast<const char *>(p + 5);
		wlen = len - 5;
		break;
	case 0x02:
		in = ".";
		wlen = 1;
		break;
	case 0x04:
		in = "..";
		wlen = 2;
		break;
	case 0x20:
		in = hostname;
		wlen = hostnamelen;
		break;
	default:
		printf("RRIP with incorrect NM flags?\n");
		wlen = ana->maxlen + 1;
		break;
	}
	if (!append(ana, in, wlen)) {
		*ana->outlen = 0;
		// No result bit goes back here, and without one from another entry walk ends by calling
		// rrip_defname for the plain record name.
		ana->fields &= ~RRIP_NM;
		return 0;
	}
	if (!(flags & 0x01)) {
		ana->fields &= ~RRIP_NM;
		return RRIP_NM;
	}
	return 0;
}

// Takes the name from the record itself, with original set so that case and version suffix stay as
// recorded. The one-byte names 0 and 1 stand for the directory and its parent and are rewritten as
// "." and "..".
void
rrip_defname(const unsigned char *isodir, struct rrip_analysis *ana)
{
	int namelen = isodir[ISO_DR_NAME_LEN];
	isofntrans(reinterpret_cast<const char *>(isodir + ISO_DR_NAME), (size_t)namelen,
	    ana->outbuf, ana->outlen, 1, 0, isodir[ISO_DR_FLAGS] & ISO_FLAG_ASSOCIATED,
	    ana->imp->im_joliet_level);
	if (*ana->outlen == 0)
		return;
	if (ana->outbuf[0] == 0) {
		ana->outbuf[0] = '.';
		*ana->outlen = 1;
	} else if (ana->outbuf[0] == 1) {
		ana->outbuf[0] = '.';
		ana->outbuf[1] = '.';
		*ana->outlen = 2;
	}
}

// Serves both CL and PL, told apart by the first letter. The block number is shifted into a byte
// address, the same form isodirino produces: block 100 with 2048-byte blocks gives 204800.
int
rrip_link(const unsigned char *p, int len, struct rrip_analysis *ana)
{
	if (len < 8)
		return RRIP_MALFORMED;
	*ana->inump = isonum_733(p + 4) << ana->imp->im_bshift;
	ana->fields &= ~(RRIP_CL | RRIP_PL);
	return p[0] == 'C' ? RRIP_CL : RRIP_PL;
}

// Empties the name and ends the walk. The result includes the NM bit although no name was found,
// because that keeps rrip_defname from filling one in. It needs a valid outlen, which holds
// because only name lookups want RRIP_RE.
int
rrip_re(const unsigned char *, int, struct rrip_analysis *ana)
{
	*ana->outlen = 0;
	ana->fields = 0;
	return RRIP_NM | RRIP_CL | RRIP_PL | RRIP_RE;
}

int
rrip_rr(const unsigned char *p, int len, struct rrip_analysis *ana)
{
	if (len < 5)
		return RRIP_MALFORMED;
	// The low eight wanted bits sit at the same positions as the bits of this byte, so one mask
	// drops every kind the record does not announce; bits above 0xff survive. A name lookup wants
	// 0x78; a byte of 0x89 leaves 0x08, and walk can stop after the last NM.
	ana->fields &= p[4] | ~0xff;
	if (ana->fields & RRIP_RE)
		return rrip_re(p, len, ana);
	return RRIP_RR;
}

// Only notes where the continuation lies. walk goes there after the current area, so entries
// behind the CE are still handled, and a second CE in the same area replaces the first.
int
rrip_ce(const unsigned char *p, int len, struct rrip_analysis *ana)
{
	if (len < 28)
		return RRIP_MALFORMED;
	ana->iso_ce_blk = isonum_733(p + 4);
	ana->iso_ce_off = isonum_733(p + 12);
	ana->iso_ce_len = isonum_733(p + 20);
	return RRIP_CE;
}

int
rrip_st(const unsigned char *, int, struct rrip_analysis *)
{
	return RRIP_ST;
}

int
rrip_er(const unsigned char *p, int len, struct rrip_analysis *ana)
{
	if (len < 8)
		return RRIP_MALFORMED;
	// An ER entry for some other extension returns 0 and leaves the bit wanted, so a later one can
	// still match.
	int idlen = p[4];
	if (8 + idlen > len || p[7] != 1)
		return 0;
	const char *id = reinterpret_cast<const char *>(p + 8);
	if ((idlen == 9 && memcmp(id, "IEEE_1282", 9) == 0) ||
	    (idlen == 10 && (memcmp(id, "IEEE_P1282", 10) == 0 ||
	    memcmp(id, "RRIP_1991A", 10) == 0))) {
		ana->fields &= ~RRIP_ER;
		return RRIP_ER;
	}
	return 0;
}

const struct rrip_handler rrip_table_analyze[] = {
	{{'P', 'X'}, rrip_px, rrip_px_default, RRIP_PX},
	{{'T', 'F'}, rrip_tf, rrip_tf_default, RRIP_TF},
	{{'P', 'N'}, rrip_pn, nullptr, RRIP_PN},
	{{'R', 'R'}, rrip_rr, nullptr, RRIP_RR},
	{{'C', 'E'}, rrip_ce, nullptr, RRIP_CE},
	{{'S', 'T'}, rrip_st, nullptr, RRIP_ST},
	{{0, 0}, nullptr, nullptr, 0},
};

// NM must stay the first row: RRIP_TABLE_GETNAME_NO_NM skips it, and its default, by starting one
// row further on.
const struct rrip_handler rrip_table_getname[] = {
	{{'N', 'M'}, rrip_nm, rrip_defname, RRIP_NM},
	{{'C', 'L'}, rrip_link, nullptr, RRIP_CL | RRIP_PL},
	{{'P', 'L'}, rrip_link, nullptr, RRIP_CL | RRIP_PL},
	{{'R', 'E'}, rrip_re, nullptr, RRIP_RE},
	{{'R', 'R'}, rrip_rr, nullptr, RRIP_RR},
	{{'C', 'E'}, rrip_ce, nullptr, RRIP_CE},
	{{'S', 'T'}, rrip_st, nullptr, RRIP_ST},
	{{0, 0}, nullptr, nullptr, 0},
};

const struct rrip_handler rrip_table_getsymname[] = {
	{{'S', 'L'}, rrip_sl, nullptr, RRIP_SL},
	{{'R', 'R'}, rrip_rr, nullptr, RRIP_RR},
	{{'C', 'E'}, rrip_ce, nullptr, RRIP_CE},
	{{'S', 'T'}, rrip_st, nullptr, RRIP_ST},
	{{0, 0}, nullptr, nullptr, 0},
};

const struct rrip_handler rrip_table_extref[] = {
	{{'E', 'R'}, rrip_er, nullptr, RRIP_ER},
	{{'C', 'E'}, rrip_ce, nullptr, RRIP_CE},
	{{'S', 'T'}, rrip_st, nullptr, RRIP_ST},
	{{0, 0}, nullptr, nullptr, 0},
};

// An empty name gives 0xffff, which cannot be mistaken for the 0 and 1 that mark the directory
// itself and its parent.
uint16_t
first_name_char(const unsigned char *isodir, const struct cd9660_mnt *imp)
{
	int namelen = isodir[ISO_DR_NAME_LEN];
	if (namelen == 0)
		return 0xffff;
	const char *n = reinterpret_cast<const char *>(isodir + ISO_DR_NAME);
	uint16_t c;
	(void)isochar(n, n + namelen, imp->im_joliet_level, &c);
	return c;
}

// Runs over the entries in the record, then over each continuation area in turn; base, pos and end
// describe the area in use. However the loops end, control reaches done, where the last buffer is
// released and the defaults run.
int
walk(const unsigned char *isodir, struct rrip_analysis *ana, const struct rrip_handler *table)
{
	struct cd9660_mnt *imp = ana->imp;
	int reclen = isodir[ISO_DR_LENGTH];
	int namelen = isodir[ISO_DR_NAME_LEN];
	const unsigned char *base = isodir;
	// A name of even length is followed by one pad byte, which puts the system-use area at an even
	// offset.
	int pos = ISO_DR_NAME + namelen + ((namelen & 1) ? 0 : 1);
	// Only the root's own "." record uses rr_skip0. cd9660_rrip_offset depends on this, as it
	// walks that record before rr_skip is known.
	if (first_name_char(isodir, imp) == 0 && isonum_733(isodir + ISO_DR_EXTENT) == imp->root_extent)
		pos += imp->rr_skip0;
	else
		pos += imp->rr_skip;
	int end = reclen;
	int result = 0;
	struct buf *bp = nullptr;
	uint32_t seen_blk[RRIP_MAX_CONTINUATIONS], seen_off[RRIP_MAX_CONTINUATIONS];
	int hops = 0;

	for (;;) {
		// Reset for each area, or the CE of the previous one would be taken for a new one.
		ana->iso_ce_len = 0;
		while (end - pos >= 4) {
			const unsigned char *p = base + pos;
			int len = p[2];
			// A zero length would keep the loop on the same spot forever. Only this area is given
			// up; a CE already seen in it is still followed.
			if (len < 4 || len > end - pos)
				break;
			if (p[3] == 1) {
				for (const struct rrip_handler *h = table; h->func != nullptr; h++) {
					if (h->type[0] == p[0] && h->type[1] == p[1]) {
						int r = h->func(p, len, ana);
						// RRIP_MALFORMED is -1, all bits set: or-ed into result it would mark
						// everything as found and suppress the defaults.
						if (r == RRIP_MALFORMED)
							goto done;
						result |= r;
						break;
					}
				}
				if (ana->fields == 0)
					goto done;
			}
			// ST ends the area, not the walk. Its bit is dropped so that it does not cut the
			// continuation short as well.
			if (result & RRIP_ST) {
				result &= ~RRIP_ST;
				break;
			}
			pos += len;
		}
		if (ana->fields == 0 || ana->iso_ce_len == 0)
			break;
		/* A continuation lies inside one block of the volume, and a chain of them is
		 * followed a bounded number of times, never to the same place twice. */
		if ((int64_t)ana->iso_ce_blk >= (int64_t)imp->volume_space_size ||
		    (uint64_t)ana->iso_ce_off + ana->iso_ce_len > (uint64_t)imp->logical_block_size)
			break;
		if (hops == RRIP_MAX_CONTINUATIONS)
			break;
		bool again = false;
		for (int i = 0; i < hops; i++)
			if (seen_blk[i] == ana->iso_ce_blk && seen_off[i] == ana->iso_ce_off)
				again = true;
		if (again)
			break;
		seen_blk[hops] = ana->iso_ce_blk;
		seen_off[hops] = ana->iso_ce_off;
		hops++;
		// base points into this buffer, so it is released only now that its area is finished.
		if (bp != nullptr)
			brelse(bp);
		bp = nullptr;
		// The shift turns volume blocks into device blocks: with 2048-byte blocks it is 11 - 9 =
		// 2, so block 100 is read at 400.
		int error = bread(imp->im_devvp,
		    (daddr_t)ana->iso_ce_blk << (imp->im_bshift - DEV_BSHIFT),
		    imp->logical_block_size, NOCRED, &bp);
		if (error) {
			brelse(bp);
			bp = nullptr;
			break;
		}
		base = reinterpret_cast<const unsigned char *>(bp->b_data);
		pos = (int)ana->iso_ce_off;
		end = pos + (int)ana->iso_ce_len;
	}
done:
	if (bp != nullptr)
		brelse(bp);
	for (const struct rrip_handler *h = table; h->func2 != nullptr; h++)
		if (!(h->result & result))
			h->func2(isodir, ana);
	return result;
}

} // namespace

int
cd9660_rrip_walk(const unsigned char *isodir, struct rrip_analysis *ana, enum rrip_table t)
{
	switch (t) {
	case RRIP_TABLE_ANALYZE: return walk(isodir, ana, rrip_table_analyze);
	case RRIP_TABLE_GETNAME: return walk(isodir, ana, rrip_table_getname);
	case RRIP_TABLE_GETNAME_NO_NM: return walk(isodir, ana, rrip_table_getname + 1);
	case RRIP_TABLE_GETSYMNAME: return walk(isodir, ana, rrip_table_getsymname);
	case RRIP_TABLE_EXTREF: return walk(isodir, ana, rrip_table_extref);
	}
	return 0;
}

// A record without PX or TF gets those attributes from the defaults. PN has no default, so i_rdev
// then keeps the value it had.
void
cd9660_rrip_analyze(const unsigned char *isodir, struct iso_node *inop, struct cd9660_mnt *imp)
{
	struct rrip_analysis ana = {};
	ana.inop = inop;
	ana.imp = imp;
	ana.fields = RRIP_PX | RRIP_PN | RRIP_TF;
	(void)cd9660_rrip_walk(isodir, &ana, RRIP_TABLE_ANALYZE);
}

int
cd9660_rrip_getname(const unsigned char *isodir, char *outbuf, uint16_t *outlen,
    uint32_t *inump, struct cd9660_mnt *imp)
{
	struct rrip_analysis ana = {};
	ana.outbuf = outbuf;
	ana.outlen = outlen;
	ana.maxlen = ISO_MAXNAMLEN;
	ana.inump = inump;
	ana.imp = imp;
	ana.fields = RRIP_NM | RRIP_CL | RRIP_PL | RRIP_RE;
	*outlen = 0;
	uint16_t c = first_name_char(isodir, imp);
	// These two records get their fixed names here and any NM in them is ignored, but the walk
	// still runs to find CL and PL.
	if (c == 0 || c == 1) {
		rrip_defname(isodir, &ana);
		ana.fields &= ~RRIP_NM;
		return cd9660_rrip_walk(isodir, &ana, RRIP_TABLE_GETNAME_NO_NM);
	}
	return cd9660_rrip_walk(isodir, &ana, RRIP_TABLE_GETNAME);
}

int
cd9660_rrip_getsymname(const unsigned char *isodir, char *outbuf, uint16_t *outlen,
    struct cd9660_mnt *imp)
{
	struct rrip_analysis ana = {};
	ana.outbuf = outbuf;
	ana.outlen = outlen;
	ana.maxlen = RRIP_MAXSYMLINK;
	ana.imp = imp;
	// Starts set so that the first component gets no slash in front and a relative target stays
	// relative.
	ana.cont = 1;
	ana.fields = RRIP_SL;
	*outlen = 0;
	return cd9660_rrip_walk(isodir, &ana, RRIP_TABLE_GETSYMNAME) & RRIP_SL;
}

namespace {

bool
sp_at(const unsigned char *p)
{
	return p[0] == 'S' && p[1] == 'P' && p[2] == 7 && p[3] == 1 && p[4] == 0xbe && p[5] == 0xef;
}

} // namespace

// Returns the skip byte of the SP entry, or -1 if the volume is not to be read as Rock Ridge. SP
// alone is not enough: the walk must also find an ER entry with a known identifier. isodir has to
// be the first record of the root directory.
int
cd9660_rrip_offset(const unsigned char *isodir, struct cd9660_mnt *imp)
{
	imp->rr_skip0 = 0;
	int reclen = isodir[ISO_DR_LENGTH];
	/* The SP entry, with its skip byte, right after the one-byte name or 15 bytes on. */
	int at = ISO_DR_NAME + 1;
	if (!(reclen >= at + 7 && sp_at(isodir + at))) {
		// Has to be set before the walk below, which then starts exactly at the SP entry being
		// tested.
		imp->rr_skip0 = 15;
		at += 15;
		if (!(reclen >= at + 7 && sp_at(isodir + at)))
			return -1;
	}
	struct rrip_analysis ana = {};
	ana.imp = imp;
	ana.fields = RRIP_ER;
	if (!(cd9660_rrip_walk(isodir, &ana, RRIP_TABLE_EXTREF) & RRIP_ER))
		return -1;
	return isodir[at + 6];
}

KERNEL_END
