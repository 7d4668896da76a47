/*
 * The Rock Ridge walk's working record and its tables, for the file system and its tests.
 */
#ifndef _FS_ISO9660_CD9660_RRIP_H_
#define _FS_ISO9660_CD9660_RRIP_H_

#include "fs/iso9660/iso.h"

KERNEL_BEGIN

struct iso_node;

/* Result and wanted bits, one per entry kind. */
constexpr int RRIP_PX = 0x0001, RRIP_PN = 0x0002, RRIP_SL = 0x0004, RRIP_NM = 0x0008,
	RRIP_CL = 0x0010, RRIP_PL = 0x0020, RRIP_RE = 0x0040, RRIP_TF = 0x0080,
	RRIP_RR = 0x0100, RRIP_ER = 0x0200, RRIP_CE = 0x0400, RRIP_ST = 0x1000;

constexpr int RRIP_MAXSYMLINK = 1024;
/* Continuation areas one walk follows at most. */
constexpr int RRIP_MAX_CONTINUATIONS = 32;

struct rrip_analysis {
	struct iso_node	*inop;
	char		*outbuf;
	uint16_t	*outlen;
	int		maxlen;
	uint32_t	*inump;
	int		fields;		/* entries still wanted */
	uint32_t	iso_ce_blk, iso_ce_off, iso_ce_len;
	int		cont;
	struct cd9660_mnt *imp;
};

enum rrip_table {
	RRIP_TABLE_ANALYZE,
	RRIP_TABLE_GETNAME,
	RRIP_TABLE_GETNAME_NO_NM,
	RRIP_TABLE_GETSYMNAME,
	RRIP_TABLE_EXTREF,
};

int cd9660_rrip_walk(const unsigned char *isodir, struct rrip_analysis *ana, enum rrip_table t);

KERNEL_END

#endif
