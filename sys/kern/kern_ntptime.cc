// The kernel clock discipline: a phase-locked / frequency-locked loop driven by
// ntp_adjtime, its once-a-second update with leap seconds, and ntp_gettime.
// Every value that reaches a shift count or a product is clamped to its valid range:
// the clock-control device reaches ntp_adjtime1 without super-user rights.
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/proc.h"
#include "kern/systm.h"
#include "kern/time.h"
#include "kern/timex.h"
#include "machine/intr.h"

KERNEL_BEGIN

int time_state = TIME_OK;
int time_status = STA_UNSYNC;
int32_t time_offset;
int32_t time_constant;
int32_t time_tolerance = MAXFREQ;
int32_t time_precision = 1;
int32_t time_maxerror = MAXPHASE;
int32_t time_esterror = MAXPHASE;
int32_t time_phase;
int32_t time_freq;
int32_t time_adj;
int32_t time_reftime;

namespace {

constexpr int64_t kPhaseStepMax = (MAXPHASE / 16) << 12;	/* 0x7d00000 */
constexpr int64_t kAdjMax = 0x7f000000;	/* time_phase + time_adj stays in 32 bits */

constexpr int64_t clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

/* A signed value shifted right on its magnitude (rounds toward zero). */
constexpr int64_t shift_mag(int64_t v, int sh) { return v < 0 ? -((-v) >> sh) : v >> sh; }

/* A shift by a count that may be negative (hz outside 50..1024 turns it around). */
constexpr int64_t shift_left(int64_t v, int sh) { return sh >= 0 ? v * ((int64_t)1 << sh) : shift_mag(v, -sh); }

/* The fixed scaling that makes up for hz not being a power of two, on the magnitude. */
int64_t
scale_for_hz(int64_t a)
{
	bool neg = a < 0;
	if (neg)
		a = -a;
	switch (hz) {
	case 50:
	case 100:
		a += (a >> 2) + (a >> 5);
		a -= a >> 10;
		break;
	case 60:
		a += a >> 4;
		a += a >> 8;
		break;
	case 96:
		a += a >> 2;
		a += (a >> 4) + (a >> 8);
		break;
	case 1000:
		a += (a >> 6) + (a >> 11);
		a += a >> 7;
		break;
	case 1200:
		a += (a >> 1) + (a >> 6);
		a += (a >> 3) + (a >> 10);
		break;
	default:
		break;
	}
	return neg ? -a : a;
}

void
leap_second(void)
{
	switch (time_state) {
	case TIME_OK:
		if (time_status & STA_INS)
			time_state = TIME_INS;
		else if (time_status & STA_DEL)
			time_state = TIME_DEL;
		break;
	case TIME_INS:
		/* The last second of the day occurs twice. */
		if (time.tv_sec % 86400 == 0) {
			time.tv_sec = (time_t)((uint32_t)time.tv_sec - 1);
			time_state = TIME_OOP;
		}
		break;
	case TIME_DEL:
		/* The last second of the day is skipped. */
		if (((int64_t)time.tv_sec + 1) % 86400 == 0) {
			time.tv_sec = (time_t)((uint32_t)time.tv_sec + 1);
			time_state = TIME_WAIT;
		}
		break;
	case TIME_OOP:
		time_state = TIME_WAIT;
		break;
	case TIME_WAIT:
		if (!(time_status & (STA_INS | STA_DEL)))
			time_state = TIME_OK;
		break;
	default:
		break;
	}
}

/* The phase share of the remaining offset for the next second, as a per-tick increment. */
int64_t
phase_step(void)
{
	int64_t o = time_offset;
	if (o == 0)
		return 0;
	int64_t x = o < 0 ? -o : o;
	if (!(time_status & STA_FLL))
		x >>= time_constant + 6;
	if (x > kPhaseStepMax)
		x = kPhaseStepMax;
	time_offset = (int32_t)(o < 0 ? o + x : o - x);
	int64_t adj = shift_left(x, shifthz - 12);
	return o < 0 ? -adj : adj;
}

} // namespace

void
ntp_init(void)
{
	time_state = TIME_OK;
	time_status = STA_UNSYNC;
	time_offset = 0;
	time_constant = 0;
	time_tolerance = MAXFREQ;
	time_precision = 1;
	time_maxerror = MAXPHASE;
	time_esterror = MAXPHASE;
	time_phase = 0;
	time_freq = 0;
	time_adj = 0;
	time_reftime = 0;
}

/* Once a second, from hardclock at ipl_high. */
void
ntp_second(void)
{
	/* Capped: without updates the estimate would overflow after about 48 days. */
	time_maxerror = (int32_t)clamp64((int64_t)time_maxerror + (time_tolerance >> 16),
	    0, MAXERROR_US);

	leap_second();

	int64_t adj = phase_step();
	adj += shift_left(time_freq, shifthz - 16);
	adj += shift_left(fixtick, shifthz);
	adj = scale_for_hz(adj);
	time_adj = (int32_t)clamp64(adj, -kAdjMax, kAdjMax);
}

/* One phase/frequency update with a measured offset in microseconds; at ipl_high. */
void
hardupdate(int32_t offset)
{
	if (!(time_status & (STA_PLL | STA_PPSTIME)))
		return;

	int32_t off = (int32_t)clamp64(offset, -MAXPHASE, MAXPHASE);
	time_offset = off * (1 << 12);

	if ((time_status & STA_FREQHOLD) || time_reftime == 0)
		time_reftime = time.tv_sec;
	int32_t m = (int32_t)((uint32_t)time.tv_sec - (uint32_t)time_reftime);
	time_reftime = time.tv_sec;

	int64_t f = time_freq;
	if (m <= 0) {
		/* The clock was stepped back (or no time passed): no rate can be measured. */
	} else if (time_status & STA_FLL) {
		if (m >= MINSEC)
			f += shift_mag((int64_t)(time_offset / m) * 16, 2);
	} else if (m < MAXSEC) {
		f += shift_mag((int64_t)off * m, 2 * time_constant);
	}
	time_freq = (int32_t)clamp64(f, -(int64_t)time_tolerance, time_tolerance);
}

int
ntp_clock_state(void)
{
	int s = time_status;
	if ((s & (STA_UNSYNC | STA_CLOCKERR)) ||
	    ((s & (STA_PPSFREQ | STA_PPSTIME)) && !(s & STA_PPSSIGNAL)) ||
	    ((s & STA_PPSTIME) && (s & STA_PPSJITTER)) ||
	    ((s & STA_PPSFREQ) && (s & (STA_PPSWANDER | STA_PPSERROR))))
		return TIME_ERROR;
	return time_state;
}

int
ntp_adjtime1(struct timex *ntv, void *utp, register_t *retval)
{
	{
		SplGuard s(splhigh());
		uint32_t modes = ntv->modes;
		if (modes & MOD_FREQUENCY)
			time_freq = (int32_t)clamp64(ntv->freq, -(int64_t)time_tolerance, time_tolerance);
		if (modes & MOD_MAXERROR)
			time_maxerror = (int32_t)clamp64(ntv->maxerror, 0, MAXERROR_US);
		if (modes & MOD_ESTERROR)
			time_esterror = (int32_t)clamp64(ntv->esterror, 0, MAXERROR_US);
		if (modes & MOD_STATUS)
			time_status = (ntv->status & ~STA_RONLY) | (time_status & STA_RONLY);
		if (modes & MOD_TIMECONST)
			time_constant = (int32_t)clamp64(ntv->constant, 0, MAXTC);
		if (modes & MOD_OFFSET)
			hardupdate(ntv->offset);

		ntv->offset = (int32_t)shift_mag(time_offset, 12);
		ntv->freq = time_freq;
		ntv->maxerror = time_maxerror;
		ntv->esterror = time_esterror;
		ntv->status = time_status;
		ntv->constant = time_constant;
		ntv->precision = time_precision;
		ntv->tolerance = time_tolerance;
	}
	/* Copied out at the caller's level: the copy may fault and sleep. */
	int error = copyout(ntv, utp, sizeof(*ntv));
	if (error)
		return error;
	retval[0] = ntp_clock_state();
	return 0;
}

int
ntp_gettime1(struct ntptimeval *ntv)
{
	SplGuard s(splhigh());
	struct timeval tv;
	microtime(&tv);
	ntv->tv_sec = tv.tv_sec;
	ntv->tv_usec = tv.tv_usec;
	ntv->maxerror = time_maxerror;
	ntv->esterror = time_esterror;
	return ntp_clock_state();
}

int
ntp_adjtime_checked(void *utp, struct ucred *cred, u_short *acflag, register_t *retval)
{
	struct timex ntv;
	int error = copyin(utp, &ntv, sizeof(ntv));
	if (error)
		return error;
	if (ntv.modes != 0 && (error = suser(cred, acflag)) != 0)
		return error;
	return ntp_adjtime1(&ntv, utp, retval);
}

int
sys_ntp_gettime(struct lwp *, const void *v, register_t *retval)
{
	const struct sys_ntp_gettime_args *uap = static_cast<const struct sys_ntp_gettime_args *>(v);
	int state;
	if (uap->ntvp != 0) {
		struct ntptimeval ntv;
		state = ntp_gettime1(&ntv);
		int error = copyout(&ntv, uaddr_ptr(uap->ntvp), sizeof(ntv));
		if (error)
			return error;
	} else {
		SplGuard s(splhigh());
		state = ntp_clock_state();
	}
	retval[0] = state;
	return 0;
}

/* Changing the discipline needs the caller's super-user rights; reading it does not. */
int
sys_ntp_adjtime(struct lwp *l, const void *v, register_t *retval)
{
	const struct sys_ntp_adjtime_args *uap = static_cast<const struct sys_ntp_adjtime_args *>(v);
	struct proc *p = l->l_proc;

	return ntp_adjtime_checked(uaddr_ptr(uap->tp), p->p_cred->pc_ucred, &p->p_acflag, retval);
}

KERNEL_END
