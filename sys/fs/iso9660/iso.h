/*
 * ISO 9660 on the medium, the mount arguments and the per-mount record. Records on the
 * medium are read through byte offsets: nothing about them is trusted, so every reader
 * bounds a record against the block it lies in before it looks at a field.
 */
#ifndef _FS_ISO9660_ISO_H_
#define _FS_ISO9660_ISO_H_

#include "kern/types.h"
#include "kern/mount.h"

KERNEL_BEGIN

struct vnode;

/* Volume descriptors: one 2048-byte ISO block each, from ISO block 16 on. */
constexpr int ISO_DEFAULT_BLOCK_SHIFT = 11;
constexpr int ISO_DEFAULT_BLOCK_SIZE = 1 << ISO_DEFAULT_BLOCK_SHIFT;
constexpr int ISO_VD_FIRST = 16;	/* first descriptor block */
constexpr int ISO_VD_LAST = 99;		/* last block searched for descriptors */
constexpr int ISO_VD_PRIMARY = 1, ISO_VD_SUPPLEMENTARY = 2, ISO_VD_END = 255;
constexpr char ISO_STANDARD_ID[] = "CD001";

/* Byte offsets inside a volume descriptor. */
constexpr int ISO_VD_TYPE = 0, ISO_VD_ID = 1, ISO_VD_FLAGS = 7, ISO_VD_VOLUME_SPACE = 80,
	ISO_VD_ESCAPE = 88, ISO_VD_BLOCK_SIZE = 128, ISO_VD_ROOT = 156;

/* Byte offsets inside a directory record. */
constexpr int ISO_DR_LENGTH = 0, ISO_DR_EXT_ATTR_LENGTH = 1, ISO_DR_EXTENT = 2,
	ISO_DR_SIZE = 10, ISO_DR_DATE = 18, ISO_DR_FLAGS = 25, ISO_DR_NAME_LEN = 32,
	ISO_DR_NAME = 33;
constexpr int ISO_DIRECTORY_RECORD_SIZE = 33;	/* the fixed part, before the name */
constexpr int ISO_ROOT_RECORD_SIZE = 34;
constexpr int ISO_FLAG_DIRECTORY = 0x02, ISO_FLAG_ASSOCIATED = 0x04;

/* Byte offsets inside an extended attribute record. */
constexpr int ISO_EA_OWNER = 0, ISO_EA_GROUP = 4, ISO_EA_PERM0 = 8, ISO_EA_PERM1 = 9,
	ISO_EA_CREATION = 10, ISO_EA_MODIFICATION = 27, ISO_EA_EFFECTIVE = 61,
	ISO_EA_VERSION = 180;
constexpr int ISO_EA_SIZE = 181;

/* Numbers of the medium: 7.1.1 one byte, 7.2.1 little-endian 16 bits, 7.2.3 both
 * orders (the little-endian half is read), 7.3.1 little-endian 32, 7.3.3 both orders. */
inline unsigned isonum_711(const unsigned char *p) { return p[0]; }
inline int isonum_712(const unsigned char *p) { return static_cast<signed char>(p[0]); }
inline unsigned isonum_721(const unsigned char *p) { return p[0] | unsigned(p[1]) << 8; }
inline unsigned isonum_723(const unsigned char *p) { return isonum_721(p); }
inline uint32_t isonum_731(const unsigned char *p)
{
	return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint32_t isonum_733(const unsigned char *p) { return isonum_731(p); }

/* Mount flags. */
constexpr int CD9660_NO_ROCKRIDGE = 0x01;
constexpr int CD9660_KEEP_VERSIONS = 0x02;
constexpr int CD9660_EXTATTR = 0x04;
constexpr int CD9660_NO_JOLIET = 0x08;
constexpr int CD9660_NO_CASETRANS = 0x10;
constexpr int CD9660_RR_CASEINS = 0x20;
constexpr int CD9660_EFFECTIVE_MASK = 0x2f;

/* The mount arguments as user space lays them out. */
struct cd9660_args {
	uint32_t	fspec;		/* user address of the device path, or 0 */
	uint8_t		export_args[108];
	int32_t		flags;
};
static_assert(sizeof(struct cd9660_args) == 116);

enum cd9660_name_mode {
	CD9660_NAMES_TRANSLATED = 0,
	CD9660_NAMES_RAW = 1,
	CD9660_NAMES_RRIP = 2,
};

/* Translated and Rock Ridge names hold at most this many bytes. */
constexpr int ISO_MAXNAMLEN = 255;

struct cd9660_mnt {
	int		im_flags;		/* effective mount flags */
	int		im_joliet_level;
	struct mount	*im_mountp;
	dev_t		im_dev;
	struct vnode	*im_devvp;
	int		logical_block_size;
	int		im_bshift;
	int		im_bmask;
	int32_t		volume_space_size;
	struct netexport im_export;
	unsigned char	root[ISO_ROOT_RECORD_SIZE];
	uint32_t	root_extent;
	uint32_t	root_size;
	enum cd9660_name_mode iso_ftype;
	int		rr_skip;
	int		rr_skip0;
};

struct timespec;

/* Names (cd9660_util.cc). Characters are 16-bit; a Joliet level of 0 means bytes. */
extern int cd9660_utf8_joliet;
int isochar(const char *isofn, const char *isoend, int joliet_level, uint16_t *c);
uint16_t cd9660_name_getc(const char **fn, size_t *remaining, int joliet_level);
size_t cd9660_name_putc(char *out, size_t room, uint16_t c, int joliet_level);
void isofntrans(const char *infn, size_t infnlen, char *outfn, uint16_t *outfnlen,
    int original, int casetrans, int assoc, int joliet_level);
int isofncmp(const char *fn, size_t fnlen, const char *isofn, size_t isolen,
    int joliet_level);

/* Dates: 1 when usable, else 0 with the time set to 0. */
int cd9660_tstamp_conv7(const unsigned char *pi, struct timespec *pu);
int cd9660_tstamp_conv17(const unsigned char *pi, struct timespec *pu);
int cd9660_decimal_field(const unsigned char *p, int len);

KERNEL_END

#endif
