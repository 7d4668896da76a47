/*
 * The CD-ROM driver's instance record and the user records and request numbers of its
 * control requests (one layout on every build; user addresses as 32-bit fields).
 */
#ifndef _DEV_SCSIPI_CDVAR_H_
#define _DEV_SCSIPI_CDVAR_H_

#include <cstdint>

#include "dev/rnd.h"
#include "dev/scsipi/scsipiconf.h"
#include "kern/bufq.h"
#include "kern/callout.h"
#include "kern/cdefs.h"
#include "kern/disk.h"
#include "kern/lock.h"

KERNEL_BEGIN

struct disklabel;

constexpr int CDF_WLABEL = 0x04;
constexpr int CDF_LABELLING = 0x08;
constexpr int CDF_ANCIENT = 0x10;

struct cd_parms {
	uint32_t	blksize;	/* the drive's logical block in bytes */
	uint32_t	disksize;	/* blocks */
	uint64_t	disksize512;	/* 512-byte units: DVD-sized media overflow 32 bits */
};

struct cd_softc {
	struct device		sc_dev;
	struct disk		sc_dk;
	struct lock		sc_lock;	/* "cdlock": open, close and label changes */
	int			sc_flags;
	struct scsipi_periph	*sc_periph;
	struct cd_parms		params;
	struct bufq		buf_queue;
	struct callout		sc_callout;
	struct rnd_source	rnd_source;
};

/* Address formats of the TOC and sub-channel requests. */
constexpr int CD_LBA_FORMAT = 1;
constexpr int CD_MSF_FORMAT = 2;

struct ioc_play_track {
	uint8_t	start_track;
	uint8_t	start_index;
	uint8_t	end_track;
	uint8_t	end_index;
};
static_assert(sizeof(ioc_play_track) == 4);

struct ioc_toc_header {
	uint16_t	len;		/* host order */
	uint8_t		starting_track;
	uint8_t		ending_track;
};
static_assert(sizeof(ioc_toc_header) == 4);

struct ioc_read_toc_entry {
	uint8_t		address_format;
	uint8_t		starting_track;
	uint16_t	data_len;
	uint32_t	data;		/* user address of the entries */
};
static_assert(sizeof(ioc_read_toc_entry) == 8);

struct ioc_play_blocks {
	int32_t	blk;
	int32_t	len;
};
static_assert(sizeof(ioc_play_blocks) == 8);

struct ioc_play_msf {
	uint8_t	start_m, start_s, start_f;
	uint8_t	end_m, end_s, end_f;
};
static_assert(sizeof(ioc_play_msf) == 6);

struct ioc_read_subchannel {
	uint8_t		address_format;
	uint8_t		data_format;
	uint8_t		track;
	uint8_t		reserved;
	uint32_t	data_len;
	uint32_t	data;		/* user address */
};
static_assert(sizeof(ioc_read_subchannel) == 12);

/* CD_SET_PATCH's channel selections and the volumes of the four output ports. */
struct ioc_patch {
	uint8_t	patch[4];
};
struct ioc_vol {
	uint8_t	vol[4];
};
struct ioc_load_unload {
	uint8_t	options;
	uint8_t	slot;
};
static_assert(sizeof(ioc_patch) == 4 && sizeof(ioc_vol) == 4 && sizeof(ioc_load_unload) == 2);

/* A TOC entry as the drive stores it. */
struct cd_toc_entry {
	uint8_t		reserved;
	uint8_t		addr_ctl;	/* address type bits 7-4, control bits 3-0 */
	uint8_t		track;
	uint8_t		reserved2;
	uint8_t		addr[4];
};
static_assert(sizeof(cd_toc_entry) == 8);

constexpr unsigned long CD_PLAY_TRACKS = 0x80046301;
constexpr unsigned long CD_PLAY_BLOCKS = 0x80086302;
constexpr unsigned long CD_READ_SUBCHANNEL = 0xc00c6303;
constexpr unsigned long CD_READ_TOC_HEADER = 0x40046304;
constexpr unsigned long CD_READ_TOC_ENTRIES = 0xc0086305;
constexpr unsigned long CD_READ_MSADDR = 0xc0046306;
constexpr unsigned long CD_SET_PATCH = 0x80046309;
constexpr unsigned long CD_GET_VOLUME = 0x4004630a;
constexpr unsigned long CD_SET_VOLUME = 0x8004630b;
constexpr unsigned long CD_SET_MONO = 0x2000630c;
constexpr unsigned long CD_SET_STEREO = 0x2000630d;
constexpr unsigned long CD_SET_MUTE = 0x2000630e;
constexpr unsigned long CD_SET_LEFT = 0x2000630f;
constexpr unsigned long CD_SET_RIGHT = 0x20006310;
constexpr unsigned long CD_SET_DEBUG = 0x20006311;
constexpr unsigned long CD_CLEAR_DEBUG = 0x20006312;
constexpr unsigned long CD_PAUSE = 0x20006313;
constexpr unsigned long CD_RESUME = 0x20006314;
constexpr unsigned long CD_RESET = 0x20006315;
constexpr unsigned long CD_START = 0x20006316;
constexpr unsigned long CD_STOP = 0x20006317;
constexpr unsigned long CD_EJECT = 0x20006318;
constexpr unsigned long CD_ALLOW = 0x20006319;
constexpr unsigned long CD_PREVENT = 0x2000631a;
constexpr unsigned long CD_CLOSE = 0x2000631b;
constexpr unsigned long CD_PLAY_MSF = 0x80066319;
constexpr unsigned long CD_LOAD_UNLOAD = 0x8002631a;
constexpr unsigned long DVD_AUTH = 0xc0106402;
constexpr unsigned long DVD_READ_STRUCT = 0xc8086400;

extern const struct bdevsw cd_bdevsw;
extern const struct cdevsw cd_cdevsw;
extern struct cfattach cd_ca;
extern struct dkdriver cd_dkdriver;

void cdstrategy(struct buf *bp);
uint32_t cd_size(struct cd_softc *cd, uint32_t flags);
int cd_setblksize(struct cd_softc *cd);
void cdgetdefaultlabel(struct cd_softc *cd, struct disklabel *lp);
int cd_read_msaddr(struct cd_softc *cd, uint32_t *addr);
int cd_read_toc(struct cd_softc *cd, int respf, int format, int track, uint8_t *data, int len,
    uint32_t flags, int control);
constexpr int CD_TOC_MAX_ENTRIES = 101;

/* READ TOC replies, taken apart without trusting their lengths (cd_toc.cc). */
unsigned int cd_toc_len(const uint8_t *hdr, bool little);
int cd_toc_entries(uint8_t *entries, int asked, unsigned int hdr_len, int format, bool little);
uint32_t cd_msaddr(const uint8_t *reply, bool little);
int cd_play_span(const uint8_t *hdr, int strack, int etrack, int *nentries, int *sidx, int *eidx);

int cd_mode_sense(struct cd_softc *cd, int byte2, uint8_t *sense, int size, int page,
    uint32_t flags, int *big);
int cd_mode_select(struct cd_softc *cd, int byte2, uint8_t *sense, int size, uint32_t flags,
    int big);

KERNEL_END

#endif
