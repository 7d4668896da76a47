/*
 * Gives the byte layout of the two records that share a FAT directory, the short-name entry and
 * the long-name slot, and declares the routines that convert them. Both are 32 bytes with the
 * attribute at offset 11, so a scan can step through a block and read that byte before it knows
 * which kind it holds. Multi-byte fields are byte arrays read and written through the
 * little-endian helpers at the end, which keeps the structs free of padding and independent of
 * host byte order.
 */
#ifndef VORLIX_FS_MSDOSFS_DIRENTRY_H
#define VORLIX_FS_MSDOSFS_DIRENTRY_H
/*
 * The 32-byte FAT directory entry and long-name slot, and the conversions between
 * system names and times and their on-disk forms.
 */
#include "kern/types.h"

KERNEL_BEGIN

struct direntry {
	uint8_t	de_name[8];		/* blank-padded; 0x00 end, 0xe5 deleted */
	uint8_t	de_ext[3];
	uint8_t	de_attr;
	uint8_t	de_reserved;
	uint8_t	de_chundredth;
	uint8_t	de_ctime[2];
	uint8_t	de_cdate[2];
	uint8_t	de_adate[2];
	/* Upper half of the start cluster, used on FAT32 alone; deget ignores it for the other widths
	   and msdosfs_de_externalize writes 0 there. */
	uint8_t	de_highclust[2];
	uint8_t	de_mtime[2];
	uint8_t	de_mdate[2];
	uint8_t	de_startclust[2];
	/* Stored as 0 for a directory, whose length deget takes from its cluster chain instead. */
	uint8_t	de_filesize[4];
};
static_assert(sizeof(struct direntry) == 32);

constexpr uint8_t SLOT_EMPTY = 0x00;
/* Stands on disk for a real first character 0xe5, which would otherwise read as a deleted entry. */
constexpr uint8_t SLOT_E5 = 0x05;
constexpr uint8_t SLOT_DELETED = 0xe5;

constexpr uint8_t ATTR_NORMAL = 0x00;
constexpr uint8_t ATTR_READONLY = 0x01;
constexpr uint8_t ATTR_HIDDEN = 0x02;
constexpr uint8_t ATTR_SYSTEM = 0x04;
constexpr uint8_t ATTR_VOLUME = 0x08;
constexpr uint8_t ATTR_DIRECTORY = 0x10;
constexpr uint8_t ATTR_ARCHIVE = 0x20;
/* Read-only, hidden, system and volume bits together, so a test of ATTR_VOLUME alone also catches
   long-name slots. */
constexpr uint8_t ATTR_WIN95 = 0x0f;

struct winentry {
	uint8_t	we_cnt;			/* 1..20, WIN_LAST on the highest */
	uint8_t	we_part1[10];
	uint8_t	we_attr;		/* ATTR_WIN95 */
	uint8_t	we_reserved1;
	uint8_t	we_chksum;
	uint8_t	we_part2[12];
	uint8_t	we_reserved2[2];
	uint8_t	we_part3[4];
};
static_assert(sizeof(struct winentry) == 32);

constexpr uint8_t WIN_LAST = 0x40;
constexpr uint8_t WIN_CNT = 0x3f;
/* Two-byte characters in one slot: (10 + 12 + 4) / 2 = 13. */
constexpr int WIN_CHARS = 13;
constexpr int WIN_MAXLEN = 255;
/* 19 slots hold 247 characters, too few for 255; 20 hold 260. */
constexpr int WIN_MAXSLOTS = 20;

/* DOS date and time fields. */
constexpr uint16_t DD_DAY_MASK = 0x1f;
constexpr int DD_DAY_SHIFT = 0;
constexpr uint16_t DD_MONTH_MASK = 0x1e0;
constexpr int DD_MONTH_SHIFT = 5;
constexpr uint16_t DD_YEAR_MASK = 0xfe00;
/* Years count from 1980, so 0x0021 is day 1, month 1, year 0: 1 January 1980. */
constexpr int DD_YEAR_SHIFT = 9;
constexpr uint16_t DT_2SECONDS_MASK = 0x1f;
constexpr int DT_2SECONDS_SHIFT = 0;
constexpr uint16_t DT_MINUTES_MASK = 0x7e0;
constexpr int DT_MINUTES_SHIFT = 5;
constexpr uint16_t DT_HOURS_MASK = 0xf800;
constexpr int DT_HOURS_SHIFT = 11;

/* A name as the directory listing carries it: 8-bit length and up to 255 bytes. */
struct msdosfs_winname {
	uint8_t	namlen;
	char	name[256];
};

extern const uint8_t unix_to_dos_chars[256];
extern const uint8_t dos_to_unix_chars[256];
extern const uint8_t latin1_lower[256];

void unix2dostime(const struct timespec *tsp, int gmtoff, uint16_t *ddp, uint16_t *dtp,
    uint8_t *dhp);
void dos2unixtime(unsigned dd, unsigned dt, unsigned dh, int gmtoff, struct timespec *tsp);
int unix2dosfn(const unsigned char *un, unsigned char dn[12], int unlen, unsigned gen);
int dos2unixfn(const unsigned char dn[11], unsigned char *un, int lower);
int unix2winfn(const unsigned char *un, int unlen, struct winentry *wep, int cnt, int chksum);
int winChkName(const unsigned char *un, int unlen, const struct winentry *wep, int chksum);
int win2unixfn(const struct winentry *wep, struct msdosfs_winname *dp, int chksum);
uint8_t winChksum(const uint8_t *name);
int winSlotCnt(const unsigned char *un, int unlen);

/* Little-endian field access; entries are byte arrays, so no alignment is assumed. */
static inline uint16_t getushort(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
static inline uint32_t getulong(const uint8_t *p)
{
	/* Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
	   shifted into the sign bit. */
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
static inline void putushort(uint8_t *p, uint16_t v) { p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); }
static inline void putulong(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); p[2] = (uint8_t)(v >> 16); p[3] = (uint8_t)(v >> 24);
}

KERNEL_END

#endif
