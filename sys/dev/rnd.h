/*
 * The entropy sources and the random devices (character major 39): minor 0 hands out
 * output only while the pool's estimate holds 80 bits, minor 1 always.
 *
 * Levels: the pool and the device state are touched at the soft-clock level; sample
 * buffers, the sample queue and the source list change at ipl_tty, because
 * rnd_add_uint32 runs in disk and network interrupt handlers.
 */
#ifndef _DEV_RND_H_
#define _DEV_RND_H_

#include "dev/rndpool.h"
#include "kern/callout.h"
#include "kern/queue.h"
#include "kern/select.h"
#include "kern/types.h"

KERNEL_BEGIN

struct cdevsw;
struct knote;
struct lwp;
struct pool;
struct uio;

constexpr int RND_MAJOR = 39;
constexpr int RND_DEV_RANDOM = 0;	/* minor: blocks for entropy */
constexpr int RND_DEV_URANDOM = 1;	/* minor: never blocks */

constexpr size_t RND_NAMELEN = 16;	/* with the terminator */
constexpr int RND_SAMPLE_COUNT = 64;

/* Source types and flags. */
constexpr uint32_t RND_TYPE_UNKNOWN = 0;
constexpr uint32_t RND_TYPE_DISK = 1;
constexpr uint32_t RND_TYPE_NET = 2;
constexpr uint32_t RND_FLAG_NO_ESTIMATE = 0x100;	/* credit no entropy */
constexpr uint32_t RND_FLAG_NO_COLLECT = 0x200;		/* take no samples */

struct rnd_sample_buffer;

/* The source record proper: 44 bytes on the board. */
struct rndsource {
	char		name[RND_NAMELEN];
	uint32_t	last_time;
	uint32_t	last_delta;
	uint32_t	last_delta2;
	uint32_t	total;		/* entropy credited, bits */
	uint32_t	type;
	uint32_t	flags;
	struct rnd_sample_buffer *state;	/* the buffer being filled, or null */
};

/* One entropy source, embedded in its driver's state. */
struct rnd_source {
	ListEntry<rnd_source>	list;
	struct rndsource	data;
};

/* Samples of one source waiting to be mixed; from the pool "rndsample", at ipl_tty. */
struct rnd_sample_buffer {
	SimpleQEntry<rnd_sample_buffer> next;
	struct rndsource	*source;
	int			cursor;		/* 0..64 */
	int			entropy;	/* bits estimated for this buffer */
	uint32_t		ts[RND_SAMPLE_COUNT];
	uint32_t		values[RND_SAMPLE_COUNT];
};

#ifndef VORLIX_HOST
static_assert(sizeof(struct rndsource) == 44, "source record");
#endif

/*
 * Records of the control requests, with u32 fields and one layout on every build. A
 * source's statistics: the source record with its buffer pointer as a 32-bit word.
 */
struct rndsource_stat {
	char		name[RND_NAMELEN];
	uint32_t	last_time;
	uint32_t	last_delta;
	uint32_t	last_delta2;
	uint32_t	total;
	uint32_t	type;
	uint32_t	flags;
	uint32_t	state;
};
constexpr int RND_MAXSTATCOUNT = 10;
struct rndstat {
	uint32_t		start;
	uint32_t		count;
	struct rndsource_stat	source[RND_MAXSTATCOUNT];
};
struct rndstat_name {
	char			name[RND_NAMELEN];
	struct rndsource_stat	source;
};
struct rndctl {
	char		name[RND_NAMELEN];
	uint32_t	type;		/* 0xff: the source of that name */
	uint32_t	flags;
	uint32_t	mask;
};
constexpr uint32_t RND_CTL_BY_NAME = 0xff;
constexpr uint32_t RND_DATA_MAX = 512;
struct rnddata {
	uint32_t	len;
	uint32_t	entropy;
	uint8_t		data[RND_DATA_MAX];
};
static_assert(sizeof(struct rndsource_stat) == 44, "source statistics record");
static_assert(sizeof(struct rndstat) == 448, "source list request");
static_assert(sizeof(struct rndstat_name) == 60, "source-by-name request");
static_assert(sizeof(struct rndctl) == 28, "source control request");
static_assert(sizeof(struct rnddata) == 520, "add-data request");

/* Control requests ('R' group). */
constexpr u_long RNDGETENTCNT = 0x40045265;	/* anyone */
constexpr u_long RNDGETSRCNUM = 0xc1c05266;
constexpr u_long RNDGETSRCNAME = 0xc03c5267;
constexpr u_long RNDCTL = 0x801c5268;
constexpr u_long RNDADDDATA = 0x82085269;
constexpr u_long RNDGETPOOLSTAT = 0x4020526a;

/* rnd_status bits */
constexpr int RND_READWAITING = 0x1;

/* The state, visible for the start-up checks and the tests. */
extern struct rndpool rnd_pool;
extern int rnd_ready;
extern int rnd_initial_entropy_seen;
extern int rnd_status;
extern struct select_info rnd_selq;
extern int rnd_timeout_pending;
extern struct callout rnd_callout;
extern ListHead<rnd_source> rnd_sources;
extern SimpleQHead<rnd_sample_buffer> rnd_samples;
extern struct rndsource rnd_nocollect_source;
extern struct pool rnd_sample_pool;

/* Start-up. */
void rnd_init(void);
void rndattach(int num);

/* Driver side. */
void rnd_attach_source(struct rnd_source *rs, const char *name, uint32_t type,
    uint32_t flags);
void rnd_detach_source(struct rnd_source *rs);
void rnd_add_uint32(struct rnd_source *rs, uint32_t value);
void rnd_add_data(struct rnd_source *rs, const void *data, uint32_t len, uint32_t entropy);

/* Consumers: bytes produced; mode RND_EXTRACT_ANY or RND_EXTRACT_GOOD. */
uint32_t rnd_extract_data(void *buf, uint32_t len, uint32_t mode);

/* The drain callout: mixes the full sample buffers in. */
void rnd_samples_drain(void *arg);

/* The device. */
int rndopen(dev_t dev, int flags, int mode, struct lwp *l);
int rndread(dev_t dev, struct uio *uio, int ioflag);
int rndwrite(dev_t dev, struct uio *uio, int ioflag);
int rndioctl(dev_t dev, u_long cmd, caddr_t data, int flags, struct lwp *l);
int rndpoll(dev_t dev, int events, struct lwp *l);
int rndkqfilter(dev_t dev, struct knote *kn);
int rnd_kq_read_event(struct knote *kn, long hint);
void rnd_kq_detach(struct knote *kn);
extern const struct cdevsw rnd_cdevsw;

KERNEL_END

#endif
