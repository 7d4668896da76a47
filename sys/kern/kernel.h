/*
 * Clock globals and the clock interrupt: rates, tick counters, the time of day and the
 * monotonic clock. `time` and `mono_time` are read and written only at ipl_high.
 */
#ifndef _KERN_KERNEL_H_
#define _KERN_KERNEL_H_

#include "kern/types.h"
#include "machine/intr.h"

KERNEL_BEGIN

struct lwp;
struct cpu_info;

extern int hz;			/* clock ticks per second */
extern int tick;		/* microseconds per tick */
extern int tickadj;		/* adjtime slew per tick, small corrections */
extern int fixtick;		/* microseconds per second hz * tick leaves out */
extern int tickfix;		/* the board's tick remainder, reduced ... */
extern int tickfixinterval;	/* ... and the ticks it is spread over */
extern int stathz;		/* statistics clock rate; 0: none, statclock runs from hardclock */
extern int profhz;		/* profiling clock rate */
extern int psratio;		/* profhz / statistics rate */
extern int schedhz;		/* separate scheduler clock rate; 0: none */
extern int rrticks;		/* round-robin slice in ticks */
extern int statclock_divisor;
extern int schedclock_divisor;
extern int profprocs;		/* processes with profiling on */
extern int shifthz;

/* Ticks since boot; wraps, so two tick values are compared by their signed difference. */
extern int hardclock_ticks;

extern struct timeval time;		/* time of day */
extern struct timeval mono_time;	/* time since boot, never set */
extern struct timeval boottime;
extern const char copyright[];	/* the start-up banner */
extern const char version[];	/* the image's version text */
extern const char ostype[];	/* the image's system name */
extern const char osrelease[];

/* mono_time as read at the clock's level. */
inline struct timeval
read_mono_time(void)
{
	SplGuard s(splhigh());
	return mono_time;
}

extern int timedelta;		/* remaining adjtime correction, microseconds */
extern int tickdelta;		/* its per-tick share */

/* The soft-clock software interrupt handle. */
extern void *softclock_si;

/* What the clock interrupt saw: the interrupted program counter and Status register. */
struct clockframe {
	vaddr_t		pc;
	uint32_t	sr;
};
constexpr uint32_t CLKF_SR_USERMODE = 0x10;	/* KSU user */
constexpr uint32_t CLKF_SR_BASEPRI = 0xff01;	/* interrupts on, nothing masked */
constexpr bool clkf_usermode(const struct clockframe *f) { return (f->sr & CLKF_SR_USERMODE) != 0; }
constexpr bool clkf_basepri(const struct clockframe *f) { return (f->sr & CLKF_SR_BASEPRI) == CLKF_SR_BASEPRI; }

/* CPU states of the tick counters kept in the CPU record (machine/cpu.h). */
enum { CP_USER, CP_NICE, CP_SYS, CP_INTR, CP_IDLE, CPUSTATES };

void initclocks(void);
void hardclock(struct clockframe *frame);
void statclock(struct clockframe *frame);
int hzto(const struct timeval *tv);

/*
 * Profiling bookkeeping: the process layer's startprofclock/stopprofclock test and flip
 * the process's profiling flag, then report the change here (+1 or -1).
 */
void profclock_count(int delta);

/* Supplied by the board layer. */
void cpu_initclocks(void);
void setstatclockrate(int rate);

/*
 * Supplied by the process layer: the per-process share of the clock tick.
 * - clock_proc_timers: count down the first virtual-time timer (user mode only) and the
 *   first profiling-time timer of the LWP's process, firing them when they expire.
 * - clock_proc_profile: one profiling sample at the interrupted user program counter
 *   when the process has profiling on.
 * - clock_proc_charge: one statistics tick for the process (user or system) and one to
 *   its recent-CPU count; returns 1 when the process runs niced (nice above 0).
 * - schedclock: the scheduler's statistics-clock hook.
 * - roundrobin: the round-robin hook, when ci's spc_rrticks runs out; reloads it.
 */
void clock_proc_timers(struct lwp *l, int usermode);
void clock_proc_profile(struct lwp *l, vaddr_t pc);
int clock_proc_charge(struct lwp *l, int usermode);
void schedclock(struct lwp *l);
void roundrobin(struct cpu_info *ci);

KERNEL_END

#endif
