// The device-tree test image: main runs the start-up up to the autoconfiguration, as the
// kernel's does, then cases on the configured board: the clock, ISA interrupts through
// the PCI-ISA bridge, the clock chip's own interrupt, the time of day, the second serial
// port and a pseudo-terminal pair, and a crash dump. The runner gives the board 8 MB, the
// test-control device, the clock chip's start and a script at com1's far end.
#include "ktest.h"
#include "kern/callout.h"
#include "kern/conf.h"
#include "kern/device.h"
#include "kern/errno.h"
#include "kern/evcnt.h"
#include "kern/kernel.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/reboot.h"
#include "kern/rootconf.h"
#include "kern/sched.h"
#include "kern/sysctl.h"
#include "kern/time.h"
#include "dev/rnd.h"
#include "dev/isa/isavar.h"
#include "dev/ic/mc146818reg.h"
#include "dev/ic/mcclockvar.h"
#include "machine/bus.h"
#include "machine/cpu.h"
#include "machine/intr.h"
#include "machine/locore.h"
#include "machine/pmap.h"
#include "uvm/uvm_extern.h"
#include "vorir/clockvar.h"
#include "vorir/intr_hooks.h"
#include "vorir/machdep.h"
#include "vorir/p5064_pcibvar.h"
#include "vorir/p5064var.h"

KERNEL_BEGIN
extern struct cfdriver pcib_cd;
KERNEL_END

namespace {

volatile uint32_t *const test_control = reinterpret_cast<volatile uint32_t *>(0xbfe00000);

constexpr time_t RTC_START = 1234567890;	/* the runner's --rtc-start */
constexpr time_t DAY = 86400;
constexpr int BRIDGE_SOURCE = 13, RTC_SOURCE = 12;

/* What the start-up saw of the clock: checked by the first case. */
struct {
	bool latched;		/* a timer match was pending before the autoconfiguration */
	int ticks;		/* hardclock_ticks right after it */
	uint32_t since_arm;	/* counter cycles from the arming to that reading */
} at_configure;

// An interrupt comes within a few instructions of the line change: wait for the
// condition, at most `cycles` counter cycles.
template <class F> bool wait_for(F cond, uint32_t cycles = 200000)
{
	const uint32_t start = mips3_cp0_count_read();
	for (;;) {
		__asm volatile("" ::: "memory");
		if (cond())
			return true;
		if (mips3_cp0_count_read() - start > cycles)
			return false;
	}
}

void isa_line(int line, bool level)
{
	__asm volatile("" ::: "memory");
	test_control[1] = (uint32_t)line | (level ? 0x100u : 0);
}

void
clock_starts_with_configure(int *failures)
{
	KT_CHECK(at_configure.latched);
	/* A tick before cpu_initclocks armed the timer would have counted here. */
	KT_CHECK(at_configure.since_arm < (uint32_t)cycles_per_hz);
	KT_CHECK_EQ(at_configure.ticks, 0);
	KT_CHECK_EQ(hz, 100);
	KT_CHECK_EQ(tick, 10000);
}

struct CalloutSeen {
	volatile int fired;
	int ticks;
	struct timeval mono;
	struct timeval tod;
};
CalloutSeen seen;

void callout_fired(void *)
{
	seen.ticks = hardclock_ticks;
	seen.mono = mono_time;
	seen.tod = time;
	seen.fired = 1;
}

void
clock_callout_after_ticks(int *failures)
{
	static struct callout c;
	constexpr int N = 5;
	callout_init(&c);
	seen = {};
	int s = splhigh();
	const int t0 = hardclock_ticks;
	const struct timeval m0 = mono_time, tod0 = time;
	callout_reset(&c, N, callout_fired, nullptr);
	splx(s);
	/* N ticks are N * 10 ms, 500000 counter cycles each; allow twice that. */
	KT_CHECK(wait_for([] { return seen.fired != 0; }, 2 * N * (uint32_t)cycles_per_hz));
	KT_CHECK_EQ(seen.ticks - t0, N);
	auto us = [](const timeval &a, const timeval &b) {
		return (a.tv_sec - b.tv_sec) * 1000000L + (a.tv_usec - b.tv_usec);
	};
	/* Both clocks move by tick per tick (no time adjustment is running). */
	KT_CHECK_EQ(us(seen.mono, m0), (long)N * tick);
	KT_CHECK_EQ(us(seen.tod, tod0), (long)N * tick);
}

struct pcib_softc *bridge()
{
	return pcib_cd.cd_ndevs > 0 ? reinterpret_cast<struct pcib_softc *>(pcib_cd.cd_devs[0]) : nullptr;
}

struct IsaSeen {
	volatile int runs;
	int line;
	int quiet_after;	/* the handler drops its line on this run */
};
IsaSeen isa_seen;

int isa_handler(void *arg)
{
	auto *st = static_cast<IsaSeen *>(arg);
	st->runs = st->runs + 1;
	if (st->quiet_after != 0 && st->runs >= st->quiet_after)
		isa_line(st->line, false);
	return 1;
}

void
isa_level_line_through_the_bridge(int *failures)
{
	struct pcib_softc *sc = bridge();
	KT_CHECK(sc != nullptr);
	if (sc == nullptr)
		return;
	isa_seen = {0, 10, 1};
	void *ih = isa_intr_establish(&sc->sc_ic, 10, IST_LEVEL, IPL_BIO, isa_handler, &isa_seen);
	KT_CHECK(ih != nullptr);
	KT_CHECK((sc->sc_elcr & (1 << 10)) != 0);
	const uint64_t bridge0 = p5064_intrtab[BRIDGE_SOURCE].intr_count.ev_count;

	/* The handler quiets its device on the first run. */
	isa_line(10, true);
	KT_CHECK(wait_for([] { return isa_seen.runs == 1; }));
	KT_CHECK(!wait_for([] { return isa_seen.runs > 1; }, 20000));
	KT_CHECK_EQ(sc->sc_lines[10].count.ev_count, 1u);
	KT_CHECK_EQ(p5064_intrtab[BRIDGE_SOURCE].intr_count.ev_count, bridge0 + 1);

	/* A level line still asserted is polled again in the same bridge interrupt. */
	isa_seen.runs = 0;
	isa_seen.quiet_after = 3;
	isa_line(10, true);
	KT_CHECK(wait_for([] { return isa_seen.runs == 3; }));
	KT_CHECK(!wait_for([] { return isa_seen.runs > 3; }, 20000));
	KT_CHECK_EQ(sc->sc_lines[10].count.ev_count, 4u);
	KT_CHECK_EQ(p5064_intrtab[BRIDGE_SOURCE].intr_count.ev_count, bridge0 + 2);

	isa_intr_disestablish(&sc->sc_ic, ih);
	KT_CHECK((sc->sc_imask & (1 << 10)) != 0);
}

void
isa_edge_line_through_the_bridge(int *failures)
{
	struct pcib_softc *sc = bridge();
	KT_CHECK(sc != nullptr);
	if (sc == nullptr)
		return;
	isa_seen = {0, 5, 0};
	void *ih = isa_intr_establish(&sc->sc_ic, 5, IST_EDGE, IPL_BIO, isa_handler, &isa_seen);
	KT_CHECK(ih != nullptr);
	KT_CHECK((sc->sc_elcr & (1 << 5)) == 0);
	const uint64_t bridge0 = p5064_intrtab[BRIDGE_SOURCE].intr_count.ev_count;

	/* One rising edge, one interrupt, however long the line stays up. */
	isa_line(5, true);
	KT_CHECK(wait_for([] { return isa_seen.runs == 1; }));
	KT_CHECK(!wait_for([] { return isa_seen.runs > 1; }, 20000));
	isa_line(5, false);
	isa_line(5, true);
	KT_CHECK(wait_for([] { return isa_seen.runs == 2; }));
	isa_line(5, false);
	KT_CHECK_EQ(sc->sc_lines[5].count.ev_count, 2u);
	KT_CHECK_EQ(p5064_intrtab[BRIDGE_SOURCE].intr_count.ev_count, bridge0 + 2);

	isa_intr_disestablish(&sc->sc_ic, ih);
}

/* The clock chip's registers through the attached driver's access routines. */
struct mcclock_softc *rtc() { return reinterpret_cast<struct mcclock_softc *>(clockdev); }
uint8_t rtc_read(unsigned reg) { return (uint8_t)(*rtc()->sc_busfns->mc_bf_read)(rtc(), reg); }
void rtc_write(unsigned reg, uint8_t v) { (*rtc()->sc_busfns->mc_bf_write)(rtc(), reg, v); }

volatile int rtc_runs;
int rtc_handler(void *)
{
	(void)rtc_read(MC_REGC);	/* acknowledges the periodic flag */
	rtc_runs = rtc_runs + 1;
	return 1;
}

void
rtc_periodic_interrupt_on_its_board_source(int *failures)
{
	KT_CHECK(clockfns == &mcclock_clockfns);
	if (clockfns != &mcclock_clockfns)
		return;
	void *ih = (*vorir_intr_establish)(RTC_SOURCE, rtc_handler, nullptr);
	KT_CHECK(ih != nullptr);
	const uint64_t source0 = p5064_intrtab[RTC_SOURCE].intr_count.ev_count;
	const uint64_t bridge0 = p5064_intrtab[BRIDGE_SOURCE].intr_count.ev_count;
	const uint8_t rega = rtc_read(MC_REGA);

	rtc_runs = 0;
	rtc_write(MC_REGA, 0x26);		/* 32.768 kHz base, 1024 Hz periodic rate */
	rtc_write(MC_REGB, 0x4e);		/* periodic interrupt enabled */
	/* Four periods of about 1 ms: 50000 counter cycles each at 50 MHz. */
	KT_CHECK(wait_for([] { return rtc_runs >= 4; }, 8 * 50000));
	rtc_write(MC_REGB, 0x0e);
	(void)rtc_read(MC_REGC);
	rtc_write(MC_REGA, rega);
	static int runs;
	runs = rtc_runs;
	KT_CHECK(runs >= 4);
	KT_CHECK(!wait_for([] { return rtc_runs != runs; }, 3 * 50000));
	KT_CHECK_EQ(p5064_intrtab[RTC_SOURCE].intr_count.ev_count, source0 + (uint64_t)runs);
	KT_CHECK_EQ(p5064_intrtab[BRIDGE_SOURCE].intr_count.ev_count, bridge0);

	(*vorir_intr_disestablish)(ih);
}

void
time_of_day_from_the_clock_chip(int *failures)
{
	/* The chip has counted from RTC_START since the run began: a few seconds. */
	inittodr(RTC_START);		/* a good file-system time: no message */
	const time_t t = time.tv_sec;
	KT_CHECK(t >= RTC_START && t <= RTC_START + 20);
	printf("  clock chip time: %+ld s from its start\n", (long)(t - RTC_START));

	inittodr(0);			/* the file-system warning */
	KT_CHECK(time.tv_sec >= t && time.tv_sec <= t + 1);

	inittodr(t + 3 * DAY);		/* the clock is 3 days behind the file system */
	KT_CHECK(time.tv_sec >= t && time.tv_sec <= t + 1);
}

/*
 * A dump device of the test image in a block major no driver uses: its size leaves room
 * for memory and the header, and what dumpsys writes is checked as it comes.
 */
constexpr int DUMP_MAJOR = 100;
constexpr int DUMP_BLOCKS = 20000;	/* 10 MB, more than the 8 MB board's dump */

struct DumpSeen {
	int calls;
	daddr_t next_blkno;
	uint64_t next_pa;
	uint64_t bytes;
	int bad_chunks;
	uint8_t header[DEV_BSIZE];
};
DumpSeen dump_seen;

int dump_psize(dev_t) { return DUMP_BLOCKS; }

int dump_write(dev_t, daddr_t blkno, caddr_t va, size_t size)
{
	DumpSeen &d = dump_seen;
	if (d.calls++ == 0) {
		if (size == DEV_BSIZE)
			memcpy(d.header, va, DEV_BSIZE);
		d.next_blkno = blkno + 1;
		d.next_pa = mem_clusters[0].start;
		return 0;
	}
	/* Memory in order, at most a page a call, from where the previous call ended. */
	if (blkno != d.next_blkno || size > PAGE_SIZE || size % DEV_BSIZE != 0 ||
	    (uintptr_t)va != MIPS_PHYS_TO_KSEG0(d.next_pa))
		d.bad_chunks++;
	d.next_blkno = blkno + (daddr_t)(size / DEV_BSIZE);
	d.next_pa += size;
	d.bytes += size;
	return 0;
}

const struct bdevsw test_dump_bdevsw = {nullptr, nullptr, nullptr, nullptr, dump_write,
    dump_psize, 0};

uint32_t word(const uint8_t *p) { return (uint32_t)p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
uint64_t dword(const uint8_t *p) { return word(p) | (uint64_t)word(p + 4) << 32; }

void
dump_to_a_test_device(int *failures)
{
	bdevsw0.slot[DUMP_MAJOR] = &test_dump_bdevsw;
	dumpdev = makedev(DUMP_MAJOR, 0);
	cpu_dumpconf();
	const long pages = (long)(mem_clusters[0].size / PAGE_SIZE);
	KT_CHECK_EQ(mem_cluster_cnt, 1);
	KT_CHECK_EQ(dumpsize, (int)pages);
	KT_CHECK_EQ(dumplo, DUMP_BLOCKS - 1 - 8 * pages);	/* at the end: header, then pages */

	dump_seen = {};
	dumpsys();
	const DumpSeen &d = dump_seen;
	KT_CHECK_EQ(d.calls, 1 + (int)pages);
	KT_CHECK_EQ(d.bad_chunks, 0);
	KT_CHECK_EQ(d.bytes, mem_clusters[0].size);

	/* The header: the segment word in network order, then the CPU part in the board's. */
	const uint8_t *h = d.header;
	KT_CHECK(h[0] == 0x04 && h[1] == 0x8b && h[2] == 0x8f && h[3] == 0xca);
	KT_CHECK_EQ(word(h + 4), 504u);
	KT_CHECK_EQ(word(h + 8), (uint32_t)((uintptr_t)Sysmap & 0x1fffffff));
	KT_CHECK_EQ(word(h + 12), (uint32_t)Sysmapsize);
	KT_CHECK_EQ(word(h + 16), 3u);
	KT_CHECK_EQ(word(h + 20), 6u);
	KT_CHECK_EQ(word(h + 24), 0x3fffffc0u);
	KT_CHECK_EQ(word(h + 28), 0x2u);
	KT_CHECK_EQ(word(h + 32), 1u);
	KT_CHECK_EQ(word(h + 36), 0u);
	KT_CHECK_EQ(dword(h + 40), (uint64_t)mem_clusters[0].start);
	KT_CHECK_EQ(dword(h + 48), (uint64_t)mem_clusters[0].size);
	int nonzero = 0;
	for (int i = 56; i < DEV_BSIZE; i++)
		nonzero += h[i] != 0;
	KT_CHECK_EQ(nonzero, 0);

	dumpdev = NODEV;
	bdevsw0.slot[DUMP_MAJOR] = nullptr;
}

} // namespace

void com1_through_its_switch(int *failures);
void pty_pair_without_sleeping(int *failures);

namespace {

const ktest::Case cases[] = {
	{ "clock_starts_with_configure", clock_starts_with_configure },
	{ "clock_callout_after_ticks", clock_callout_after_ticks },
	{ "isa_level_line_through_the_bridge", isa_level_line_through_the_bridge },
	{ "isa_edge_line_through_the_bridge", isa_edge_line_through_the_bridge },
	{ "rtc_periodic_interrupt_on_its_board_source", rtc_periodic_interrupt_on_its_board_source },
	{ "time_of_day_from_the_clock_chip", time_of_day_from_the_clock_chip },
	{ "com1_through_its_switch", com1_through_its_switch },
	{ "pty_pair_without_sleeping", pty_pair_without_sleeping },
	{ "dump_to_a_test_device", dump_to_a_test_device },
};

/*
 * A timer match left pending while interrupts are off, as the start-up may leave one:
 * the autoconfiguration must not let it through as a tick before the clock starts.
 */
void latch_timer_match()
{
	mips3_cp0_compare_write(mips3_cp0_count_read() + 1000);
	const uint32_t start = mips3_cp0_count_read();
	while (mips3_cp0_count_read() - start < 4000)
		;
	at_configure.latched = (mips_cp0_cause_read() & 0x8000) != 0;
}

} // namespace

KERNEL_ASMLINKAGE void main(void);

void
main(void)
{
	lwp0.l_cpu = &cpu_info_store;
	lwp0.l_proc = &proc0;
	lwp0.l_lid = 1;
	curlwp = &lwp0;

	consinit();
	uvm_init();
	cpu_startup();
	callout_startup();
	rqinit();
	evcnt_init();
	rnd_init();
	sysctl_init();

	latch_timer_match();
	configure();
	at_configure.ticks = hardclock_ticks;
	at_configure.since_arm = mips3_cp0_count_read() - (mips3_cp0_compare_read() - (uint32_t)cycles_per_hz);

	int passed = 0, failed = 0;
	printf("device-tree tests\n");
	ktest::run_cases(cases, &passed, &failed);
	printf("%d passed, %d failed\n", passed, failed);
	cpu_reboot(RB_HALT, nullptr);
}
