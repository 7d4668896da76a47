/*
 * Name characters, name translation and comparison, and the two date forms of the
 * medium.
 */
#include "fs/iso9660/iso.h"
#include "fs/iso9660/cd9660_node.h"
#include "fs/fs_time.h"
#include "fs/unicode/unicode.h"
#include "kern/systm.h"

// Converts what the medium stores (names, dates, directory records and volume descriptors) into
// the forms the file system works with. Names go character by character through isochar on the
// medium's side and cd9660_name_getc or cd9660_name_putc on the caller's side; all three depend on
// the Joliet level and on cd9660_utf8_joliet. Both date forms end in cd9660_tstamp_conv7.
// cd9660_load_volume sets the block shift that isodirino needs.
KERNEL_BEGIN

/* Read at every conversion, so a change reaches every mounted volume at once. */
int cd9660_utf8_joliet = 1;

// Returns the number of bytes taken, by which callers advance; isofn must lie below isoend. Joliet
// characters have the high byte first, so 0x00 0x41 is 'A'. With UTF-8 off, a character with a
// nonzero high byte becomes '?'.
int isochar(const char *isofn, const char *isoend, int joliet_level, uint16_t *c)
{
	*c = static_cast<unsigned char>(isofn[0]);
	/* "." and ".." are single bytes even in Joliet. */
	if (joliet_level == 0 || isofn + 1 == isoend)
		return 1;
	unsigned char lo = static_cast<unsigned char>(isofn[1]);
	if (cd9660_utf8_joliet)
		*c = static_cast<uint16_t>(*c << 8 | lo);
	else
		*c = *c != 0 ? uint16_t('?') : uint16_t(lo);
	return 2;
}

// Advances fn and lowers remaining together; the caller makes sure that at least one byte remains.
uint16_t cd9660_name_getc(const char **fn, size_t *remaining, int joliet_level)
{
	if (joliet_level > 0 && cd9660_utf8_joliet)
		return utf8_decode_char(fn, remaining);
	uint16_t c = static_cast<unsigned char>(**fn);
	(*fn)++;
	(*remaining)--;
	return c;
}

size_t cd9660_name_putc(char *out, size_t room, uint16_t c, int joliet_level)
{
	if (joliet_level > 0 && cd9660_utf8_joliet)
		return utf8_encode_char(out, room, c);
	if (room < 1)
		return 0;
	*out = static_cast<char>(c & 0xff);
	return 1;
}

// Writes no terminator; the length goes to outfnlen. With original clear and casetrans set,
// "README.;1" becomes "readme": the ';' ends the name and a dot just before it is dropped too.
void isofntrans(const char *infn, size_t infnlen, char *outfn, uint16_t *outfnlen,
    int original, int casetrans, int assoc, int joliet_level)
{
	const char *infnend = infn + infnlen;
	size_t fnidx = 0;
	if (assoc) {
		*outfn++ = '=';
		fnidx++;
	}
	while (infn < infnend) {
		uint16_t c;
		infn += isochar(infn, infnend, joliet_level, &c);
		if (casetrans && joliet_level == 0 && c >= 'A' && c <= 'Z') {
			c = static_cast<uint16_t>(c + ('a' - 'A'));
		} else if (!original && c == ';') {
			if (fnidx > 0 && outfn[-1] == '.')
				fnidx--;
			break;
		}
		size_t sz = cd9660_name_putc(outfn, ISO_MAXNAMLEN - fnidx, c, joliet_level);
		if (sz == 0) {
			// A '?' marks a name that was cut short, if there is still a byte for it.
			if (fnidx < ISO_MAXNAMLEN) {
				*outfn++ = '?';
				fnidx++;
			}
			break;
		}
		fnidx += sz;
		outfn += sz;
	}
	*outfnlen = static_cast<uint16_t>(fnidx);
}

// Returns 0 for a match, otherwise a nonzero difference. Capitals on the medium match small
// letters, and a version suffix, or a dot followed by one, may be left out of fn: "foo" matches
// "FOO.;1".
int isofncmp(const char *fn, size_t fnlen, const char *isofn, size_t isolen,
    int joliet_level)
{
	const char *isoend = isofn + isolen;
	uint16_t ic;
	while (fnlen > 0) {
		int fc = cd9660_name_getc(&fn, &fnlen, joliet_level);
		if (isofn == isoend)
			return fc;
		isofn += isochar(isofn, isoend, joliet_level, &ic);
		if (ic == ';') {
			if (fc == 0)
				return 0;
			if (fc != ';')
				return fc;
			/* A looked-up version suffix matches no record. */
			return -1;
		}
		if (ic != fc) {
			if (ic >= 'A' && ic <= 'Z') {
				if (fc == ic + ('a' - 'A'))
					continue;
				// Order is judged in capitals: 'b' against 'A' gives 66 - 65 = 1. The result
				// cannot become 0, as the equal case was taken just above.
				if (fc >= 'a' && fc <= 'z')
					fc -= 'a' - 'A';
			}
			return fc - ic;
		}
	}
	if (isofn == isoend)
		return 0;
	isofn += isochar(isofn, isoend, joliet_level, &ic);
	if (ic == ';')
		return 0;
	if (ic == '.') {
		if (isofn != isoend) {
			isochar(isofn, isoend, joliet_level, &ic);
			if (ic == ';')
				return 0;
		}
		return -1;
	}
	return -1;
}

// Returns 0 with a zero time for years before 1970, otherwise 1.
int cd9660_tstamp_conv7(const unsigned char *pi, struct timespec *pu)
{
	int64_t y = int64_t(pi[0]) + 1900;
	int64_t m = pi[1], d = pi[2];
	if (y < 1970) {
		pu->tv_sec = 0;
		pu->tv_nsec = 0;
		return 0;
	}
	// Days since 1 January 1970. Each division truncates on its own, so the terms must not be
	// regrouped. That day itself gives 3670 - 3447 - 15 + 30 + 1 - 239 = 0.
	int64_t days = 367 * (y - 1960) - 7 * (y + (m + 9) / 12) / 4
	    - 3 * ((y + (m + 9) / 12 - 1) / 100 + 1) / 4 + 275 * m / 9 + d - 239;
	int64_t secs = ((days * 24 + pi[3]) * 60 + pi[4]) * 60 + pi[5];
	// The zone byte is signed and positive east of Greenwich, so it is subtracted to reach UTC: 4
	// takes off 3600 seconds.
	int tz = static_cast<signed char>(pi[6]);
	/* Offsets in 15-minute units; anything beyond -12 h .. +13 h is noise. */
	if (tz >= -48 && tz <= 52)
		secs -= int64_t(tz) * 900;
	pu->tv_sec = fs_time_from64(secs);
	pu->tv_nsec = 0;
	return 1;
}

int cd9660_decimal_field(const unsigned char *p, int len)
{
	int v = 0;
	for (int i = 0; i < len; i++)
		v = v * 10 + (p[i] - '0');
	return v;
}

// Packs the digit fields into the 7-byte form, so "1997" becomes 97. The hundredths at bytes 14
// and 15 are dropped, and the zone at 16 is already binary.
int cd9660_tstamp_conv17(const unsigned char *pi, struct timespec *pu)
{
	unsigned char buf[7];
	buf[0] = static_cast<unsigned char>(cd9660_decimal_field(pi, 4) - 1900);
	buf[1] = static_cast<unsigned char>(cd9660_decimal_field(pi + 4, 2));
	buf[2] = static_cast<unsigned char>(cd9660_decimal_field(pi + 6, 2));
	buf[3] = static_cast<unsigned char>(cd9660_decimal_field(pi + 8, 2));
	buf[4] = static_cast<unsigned char>(cd9660_decimal_field(pi + 10, 2));
	buf[5] = static_cast<unsigned char>(cd9660_decimal_field(pi + 12, 2));
	buf[6] = pi[16];
	return cd9660_tstamp_conv7(buf, pu);
}

// Returns the record length, 0 where a zero length byte ends the records of the block, or -1 for a
// record that does not fit. The name length is read only after the fixed part is known to lie
// inside the block.
int
iso_record_ok(const unsigned char *block, int off, int bsize)
{
	if (off < 0 || off >= bsize)
		return -1;
	int reclen = block[off + ISO_DR_LENGTH];
	if (reclen == 0)
		return 0;
	if (reclen < ISO_DIRECTORY_RECORD_SIZE || off + reclen > bsize ||
	    reclen < ISO_DIRECTORY_RECORD_SIZE + block[off + ISO_DR_NAME_LEN])
		return -1;
	return reclen;
}

uint32_t
isodirino(const unsigned char *isodir, const struct cd9660_mnt *imp)
{
	uint32_t blk = isonum_733(isodir + ISO_DR_EXTENT) + isonum_711(isodir + ISO_DR_EXT_ATTR_LENGTH);
	return blk << imp->im_bshift;
}

// Checks the block size before storing anything, so a failure leaves isomp unchanged. The size
// must be a power of two because a mask and a shift are derived from it: 2048 gives 2047 and 11.
// The Joliet level is reset, so a caller sets it afterwards.
int
cd9660_load_volume(struct cd9660_mnt *isomp, const unsigned char *vd, int *ext_attr_len)
{
	int bsize = (int)isonum_723(vd + ISO_VD_BLOCK_SIZE);
	if (bsize < 512 || (bsize & (bsize - 1)) != 0)
		return -1;
	isomp->logical_block_size = bsize;
	isomp->volume_space_size = (int32_t)isonum_733(vd + ISO_VD_VOLUME_SPACE);
	memcpy(isomp->root, vd + ISO_VD_ROOT, ISO_ROOT_RECORD_SIZE);
	isomp->root_extent = isonum_733(vd + ISO_VD_ROOT + ISO_DR_EXTENT);
	isomp->root_size = isonum_733(vd + ISO_VD_ROOT + ISO_DR_SIZE);
	isomp->im_bmask = bsize - 1;
	isomp->im_joliet_level = 0;
	int shift = 0;
	while ((1 << shift) < bsize)
		shift++;
	isomp->im_bshift = shift;
	if (ext_attr_len != nullptr)
		*ext_attr_len = (int)isonum_711(vd + ISO_VD_ROOT + ISO_DR_EXT_ATTR_LENGTH);
	return 0;
}

int
cd9660_joliet_level(const unsigned char *svd)
{
	if (svd[ISO_VD_FLAGS] & 1)
		return 0;
	const unsigned char *e = svd + ISO_VD_ESCAPE;
	if (e[0] != '%' || e[1] != '/')
		return 0;
	switch (e[2]) {
	case '@': return 1;
	case 'C': return 2;
	case 'E': return 3;
	default: return 0;
	}
}

KERNEL_END
