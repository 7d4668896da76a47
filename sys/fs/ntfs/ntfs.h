/*
 * NTFS on-disk layout and the checked readers of its records: the boot sector, the
 * update-sequence fixups of "FILE" and "INDX" records, attribute headers, attribute-list
 * entries, runlists, index entries and compressed blocks. A volume is untrusted: every
 * reader here takes the bytes it may look at and refuses what reaches past them.
 */
#ifndef _FS_NTFS_NTFS_H_
#define _FS_NTFS_NTFS_H_

#include "kern/types.h"

KERNEL_BEGIN

/* Little-endian fields, read byte by byte so no alignment is assumed. */
inline uint16_t ntfs_le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t ntfs_le32(const uint8_t *p)
{
	return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t ntfs_le64(const uint8_t *p) { return uint64_t(ntfs_le32(p)) | uint64_t(ntfs_le32(p + 4)) << 32; }
inline void ntfs_put16(uint8_t *p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }

/* Boot sector: the copied prefix and its fields. */
constexpr size_t NTFS_BOOTSIZE = 73;
constexpr size_t NTFS_BOOTREAD = 1024;
constexpr size_t NTFS_BS_OEM = 3, NTFS_BS_BPS = 11, NTFS_BS_SPC = 13, NTFS_BS_NSECTORS = 40,
    NTFS_BS_MFTCN = 48, NTFS_BS_MFTRECSZ = 64;
constexpr char NTFS_OEM[] = "NTFS    ";
/* Largest record a volume may claim: records are read whole into one allocation. */
constexpr uint32_t NTFS_MAXRECBYTES = 65536;

struct ntfs_bootfile {
	uint8_t		bf_raw[NTFS_BOOTSIZE];
	uint16_t	bf_bps;		/* bytes per sector */
	uint8_t		bf_spc;		/* sectors per cluster */
	uint64_t	bf_spv;		/* sectors in the volume */
	uint64_t	bf_mftcn;	/* first cluster of $MFT */
	int8_t		bf_mftrecsz;	/* record size byte */
};

/* Checks the first 73 bytes of a volume and fills bf; 22 for anything a mount cannot
 * size: a wrong identifier, bytes per sector not a power of two in 256..4096, sectors
 * per cluster not a power of two, a record smaller than a sector or above 64 KiB. */
int ntfs_bootcheck(const uint8_t *raw, size_t len, struct ntfs_bootfile *bf);
/* Record size in sectors of a checked boot sector. */
uint32_t ntfs_recsectors(const struct ntfs_bootfile *bf);

/* Record magics and fixed record numbers. */
constexpr uint32_t NTFS_FILEMAGIC = 0x454c4946;	/* "FILE" */
constexpr uint32_t NTFS_BLOCKMAGIC = 0x58444e49;	/* "INDX" */
constexpr uint32_t NTFS_MFTINO = 0, NTFS_ATTRDEFINO = 4, NTFS_ROOTINO = 5,
    NTFS_BITMAPINO = 6, NTFS_BOOTINO = 7, NTFS_UPCASEINO = 10, NTFS_SYSNODESNUM = 11;

/* Update-sequence fixups over a record or index block of len bytes, in place. */
int ntfs_procfixups(const struct ntfs_bootfile *bf, uint32_t magic, uint8_t *buf, size_t len);

/* MFT record header fields. */
constexpr size_t NTFS_FR_USAOFF = 4, NTFS_FR_USACNT = 6, NTFS_FR_LINKS = 18,
    NTFS_FR_ATTROFF = 20, NTFS_FR_FLAGS = 22, NTFS_FR_USED = 24, NTFS_FR_BASE = 32;
constexpr uint16_t NTFS_FRFLAG_DIR = 0x0002;

/* Attribute types used by name. */
constexpr uint32_t NTFS_A_ATTRLIST = 0x20, NTFS_A_NAME = 0x30, NTFS_A_DATA = 0x80,
    NTFS_A_INDXROOT = 0x90, NTFS_A_INDX = 0xA0, NTFS_A_INDXBITMAP = 0xB0,
    NTFS_A_END = 0xFFFFFFFF;

/* Attribute header fields. */
constexpr size_t NTFS_AH_TYPE = 0, NTFS_AH_LEN = 4, NTFS_AH_NONRES = 8, NTFS_AH_NAMELEN = 9,
    NTFS_AH_NAMEOFF = 10, NTFS_AH_FLAGS = 12, NTFS_AH_ATTRNUM = 14,
    NTFS_AH_VALLEN = 16, NTFS_AH_VALOFF = 20,
    NTFS_AH_VCNSTART = 16, NTFS_AH_VCNEND = 24, NTFS_AH_RUNOFF = 32, NTFS_AH_COMPRESS = 34,
    NTFS_AH_ALLOC = 40, NTFS_AH_DATALEN = 48;
constexpr size_t NTFS_AH_RESHDR = 24, NTFS_AH_NONRESHDR = 56;

/* A checked attribute header, as found in a record. */
struct ntfs_attrhdr {
	uint32_t	type;
	uint32_t	len;		/* bytes to the next header */
	uint8_t		nonres;
	uint8_t		namelen;	/* characters */
	uint16_t	nameoff;
	uint8_t		flags;		/* bit 0: compressed */
	uint16_t	attrnum;
	/* resident */
	uint32_t	vallen;
	uint16_t	valoff;
	/* non-resident */
	uint64_t	vcnstart, vcnend;
	uint16_t	runoff;
	uint16_t	compress;
	uint64_t	alloc, datalen;
};

/*
 * The attribute walk of a record whose fixups are done. ntfs_attrfirst gives the offset
 * of the first header, bounded by the used size (itself bounded by len); ntfs_attrnext
 * checks the header at *off and fills ah, moves *off on and answers 1, or 0 at the end
 * marker; 22 (as a negative -22) for a header that does not lie inside the record or
 * whose name, value or runlist lies outside the attribute.
 */
int ntfs_attrfirst(const uint8_t *rec, size_t len, size_t *off, size_t *end);
int ntfs_attrnext(const uint8_t *rec, size_t end, size_t *off, struct ntfs_attrhdr *ah);

/* Attribute-list entries. */
constexpr size_t NTFS_AL_TYPE = 0, NTFS_AL_LEN = 4, NTFS_AL_NAMELEN = 6, NTFS_AL_VCN = 8,
    NTFS_AL_INO = 16, NTFS_AL_NAME = 26;
struct ntfs_alentry {
	uint32_t	type;
	uint16_t	len;
	uint8_t		namelen;
	uint64_t	vcn;
	uint32_t	ino;
	const uint8_t	*name;		/* namelen 16-bit characters */
};
/* The entry at off of a list of len bytes: 1 and e filled, 0 at the list's end, -22 for
 * an entry shorter than its name or longer than the list. */
int ntfs_alnext(const uint8_t *list, size_t len, size_t off, struct ntfs_alentry *e);

/*
 * Runlists: ntfs_runcount counts the runs of the len bytes at rl (the rest of the
 * attribute) and ntfs_rundecode fills cn/cl with count entries; cluster number 0 is a
 * run with no offset field. Both answer 5 (EIO) for a field size above 8 or a run that
 * reaches past len.
 */
int ntfs_runcount(const uint8_t *rl, size_t len, size_t *count);
int ntfs_rundecode(const uint8_t *rl, size_t len, uint64_t *cn, uint64_t *cl, size_t count);

/* Index root and blocks. */
constexpr size_t NTFS_IR_BLOCKSIZE = 8, NTFS_IR_FLAGS = 28, NTFS_IR_FIRST = 32;
constexpr uint8_t NTFS_IRFLAG_INDXALLOC = 0x01;
constexpr size_t NTFS_IB_FIRST = 24;
/* Index entry fields. */
constexpr size_t NTFS_IE_INO = 0, NTFS_IE_LEN = 8, NTFS_IE_FLAGS = 12, NTFS_IE_PARENT = 16,
    NTFS_IE_TIMES = 24, NTFS_IE_ALLOC = 56, NTFS_IE_SIZE = 64, NTFS_IE_FFLAGS = 72,
    NTFS_IE_NAMELEN = 80, NTFS_IE_NAMETYPE = 81, NTFS_IE_NAME = 82;
constexpr size_t NTFS_IE_MIN = 16;
constexpr uint32_t NTFS_IEFLAG_SUBNODE = 0x1, NTFS_IEFLAG_LAST = 0x2;
constexpr uint32_t NTFS_FFLAG_DIR = 0x10000000;
constexpr uint8_t NTFS_NS_POSIX = 0, NTFS_NS_WIN32 = 1, NTFS_NS_DOS = 2, NTFS_NS_WIN32DOS = 3;
/* Index descent and the full scan's pushed frames stop at this depth. */
constexpr int NTFS_MAXINDEXDEPTH = 32;
/* First entry of an index block of len bytes after fixups, or -22. */
int ntfs_ibfirst(const uint8_t *blk, size_t len, size_t *off);
/* The entry at off of a node of size bytes: its length, or -5 when it is shorter than
 * 16 bytes (82 + 2 x name length with a name, 8 more with a child pointer) or does not
 * lie inside the node. */
int ntfs_iecheck(const uint8_t *node, size_t size, size_t off);
inline uint32_t ntfs_ieflags(const uint8_t *ie) { return ntfs_le32(ie + NTFS_IE_FLAGS); }
/* Child VCN of a checked entry with NTFS_IEFLAG_SUBNODE. */
inline uint64_t ntfs_iechild(const uint8_t *ie) { return ntfs_le64(ie + ntfs_le16(ie + NTFS_IE_LEN) - 8); }

/* Compression: units of 16 clusters, blocks of 4096 bytes. */
constexpr uint32_t NTFS_COMPUNIT_CL = 16;
constexpr size_t NTFS_COMPBLOCK_SIZE = 4096;
/* One block from in (inlen bytes available) into out (4096 bytes); *used the bytes it
 * took. 5 (EIO) for a header or token past inlen, a back-reference before the block. */
int ntfs_uncompblock(uint8_t *out, const uint8_t *in, size_t inlen, size_t *used);
/* A unit of outlen bytes (a multiple of 4096) from inlen bytes of compressed data. */
int ntfs_uncompunit(uint8_t *out, size_t outlen, const uint8_t *in, size_t inlen);

/* Time: 100 ns since 1601 to seconds since 1970, out of range kept at the ends. */
void ntfs_nttimetounix(uint64_t nt, time_t *sec, long *nsec);

KERNEL_END

#endif
