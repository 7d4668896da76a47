/*
 * The kernel clock discipline (phase-locked / frequency-locked loop with leap seconds)
 * and its two user records. The state is touched only at ipl_high.
 */
#ifndef _KERN_TIMEX_H_
#define _KERN_TIMEX_H_

#include "kern/types.h"

KERNEL_BEGIN

struct lwp;
struct ucred;

/*
 * The host C library defines some of these names as well; the kernel's values replace
 * them in files that include both.
 */

/* Modes of ntp_adjtime: which fields of the record to set. */
#undef MOD_OFFSET
#define MOD_OFFSET	0x0001
#undef MOD_FREQUENCY
#define MOD_FREQUENCY	0x0002
#undef MOD_MAXERROR
#define MOD_MAXERROR	0x0004
#undef MOD_ESTERROR
#define MOD_ESTERROR	0x0008
#undef MOD_STATUS
#define MOD_STATUS	0x0010
#undef MOD_TIMECONST
#define MOD_TIMECONST	0x0020

/* Status bits. */
#undef STA_PLL
#define STA_PLL		0x0001	/* phase-lock updates enabled */
#undef STA_PPSFREQ
#define STA_PPSFREQ	0x0002
#undef STA_PPSTIME
#define STA_PPSTIME	0x0004
#undef STA_FLL
#define STA_FLL		0x0008	/* frequency-lock mode */
#undef STA_INS
#define STA_INS		0x0010	/* insert a leap second */
#undef STA_DEL
#define STA_DEL		0x0020	/* delete a leap second */
#undef STA_UNSYNC
#define STA_UNSYNC	0x0040
#undef STA_FREQHOLD
#define STA_FREQHOLD	0x0080
#undef STA_PPSSIGNAL
#define STA_PPSSIGNAL	0x0100
#undef STA_PPSJITTER
#define STA_PPSJITTER	0x0200
#undef STA_PPSWANDER
#define STA_PPSWANDER	0x0400
#undef STA_PPSERROR
#define STA_PPSERROR	0x0800
#undef STA_CLOCKERR
#define STA_CLOCKERR	0x1000
#undef STA_RONLY
#define STA_RONLY	0x1f00	/* kept across a status write */

/* Leap-second states (TIME_ERROR is reported only, never stored). */
#undef TIME_OK
#define TIME_OK		0
#undef TIME_INS
#define TIME_INS	1
#undef TIME_DEL
#define TIME_DEL	2
#undef TIME_OOP
#define TIME_OOP	3
#undef TIME_WAIT
#define TIME_WAIT	4
#undef TIME_ERROR
#define TIME_ERROR	5

/* Bounds of the loop. */
constexpr int32_t MAXPHASE = 512000;		/* largest phase offset, us */
constexpr int32_t MAXFREQ = 512 << 16;		/* largest frequency offset, ppm << 16 */
constexpr int32_t MAXTC = 10;			/* largest time constant (a shift count) */
constexpr int32_t MAXERROR_US = 16000000;	/* cap of the error estimates, us */
constexpr int32_t MINSEC = 16;			/* shortest FLL update interval, s */
constexpr int32_t MAXSEC = 1200;		/* longest PLL update interval, s */

/* ntp_gettime and kern.ntptime: 16 bytes. */
struct ntptimeval {
	int32_t		tv_sec;
	int32_t		tv_usec;
	int32_t		maxerror;
	int32_t		esterror;
};
static_assert(sizeof(struct ntptimeval) == 16, "ntptimeval layout");

/* ntp_adjtime: 68 bytes; the PPS fields are carried back as sent. */
struct timex {
	uint32_t	modes;
	int32_t		offset;		/* us */
	int32_t		freq;		/* ppm << 16 */
	int32_t		maxerror;
	int32_t		esterror;
	int32_t		status;
	int32_t		constant;
	int32_t		precision;	/* read-only */
	int32_t		tolerance;	/* read-only */
	int32_t		ppsfreq;
	int32_t		jitter;
	int32_t		shift;
	int32_t		stabil;
	int32_t		jitcnt;
	int32_t		calcnt;
	int32_t		errcnt;
	int32_t		stbcnt;
};
static_assert(sizeof(struct timex) == 68, "timex layout");
static_assert(__builtin_offsetof(struct timex, tolerance) == 32, "timex layout");

extern int time_state;
extern int time_status;
extern int32_t time_offset;	/* us << 12 */
extern int32_t time_constant;
extern int32_t time_tolerance;	/* ppm << 16 */
extern int32_t time_precision;	/* us */
extern int32_t time_maxerror;	/* us */
extern int32_t time_esterror;	/* us */
extern int32_t time_phase;	/* us << 22 */
extern int32_t time_freq;	/* ppm << 16 */
extern int32_t time_adj;	/* us << 22 per tick */
extern int32_t time_reftime;	/* s */

/* Restores the initial discipline state (start-up, and tests). */
void ntp_init(void);

/* The once-a-second update, called by hardclock at ipl_high when a second ends. */
void ntp_second(void);

void hardupdate(int32_t offset);

/* The clock state as ntp_gettime and ntp_adjtime report it. */
int ntp_clock_state(void);

/* Applies the record's modes, refills it and copies it out to utp; returns the state in *retval. */
int ntp_adjtime1(struct timex *ntv, void *utp, register_t *retval);

/* The 16-byte record of ntp_gettime and kern.ntptime, built at ipl_high; returns the state. */
int ntp_gettime1(struct ntptimeval *ntv);

/*
 * The body of ntp_adjtime with its privilege check: copy the record in from utp, refuse a
 * non-zero modes word unless suser(cred, acflag) agrees, then ntp_adjtime1.
 */
int ntp_adjtime_checked(void *utp, struct ucred *cred, u_short *acflag, register_t *retval);

struct sys_ntp_gettime_args {
	uint32_t	ntvp;		/* user address of the 16-byte record, or 0 */
};
int sys_ntp_gettime(struct lwp *l, const void *v, register_t *retval);

struct sys_ntp_adjtime_args {
	uint32_t	tp;		/* user address of the timex record */
};
int sys_ntp_adjtime(struct lwp *l, const void *v, register_t *retval);

KERNEL_END

#endif
