// The P-4032 test image: main runs the kernel's start-up up to the autoconfiguration and
// the scheduler's tick, then cases on the configured board where sleeps really sleep.
// The printer cases run the attached lpt0 through lpt_cdevsw from kernel LWPs and change
// the printer's condition through the test-control device; the runner reads what the
// printer took from the simulator's --printer-out file.
#include "ktest.h"
#include "lwp_world.h"
#include "kern/filedesc.h"
#include "kern/conf.h"
#include "kern/device.h"
#include "kern/errno.h"
#include "kern/evcnt.h"
#include "kern/filio.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/reboot.h"
#include "kern/sched.h"
#include "kern/sysctl.h"
#include "kern/uio.h"
#include "dev/rnd.h"
#include "machine/cpu.h"
#include "machine/intr.h"
#include "machine/locore.h"
#include "machine/vmparam.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_vmspace.h"
#include "vorir/lptvar.h"
#include "vorir/machdep.h"
#include "vorir/p4032var.h"

namespace {

using namespace lwpworld;

volatile uint32_t *const test_control = reinterpret_cast<volatile uint32_t *>(0xbfe00000);

constexpr int LPT_MAJOR = 31;
constexpr int CENTRONICS_SOURCE = 9;
constexpr uint32_t OFFLINE = 1, PAPER_OUT = 2;

/* The printer's condition once it has taken `after` more bytes (0: now). */
void printer_condition(uint32_t cond, uint32_t after = 0)
{
	__asm volatile("" ::: "memory");
	test_control[3] = cond | after << 8;
}

uint32_t printer_taken() { return test_control[3]; }

uint64_t printer_interrupts() { return vorir_p4032_intr_evcnt(CENTRONICS_SOURCE)->ev_count; }

struct lpt_softc *lpt0()
{
	return lpt_cd.cd_ndevs > 0 ? reinterpret_cast<struct lpt_softc *>(lpt_cd.cd_devs[0]) : nullptr;
}

/*
 * The text each write sends: lines "<tag> NNNN\n" cut at the length. The runner builds
 * the same text to compare with what the printer took.
 */
char text[4096];
void fill_text(char tag, uint32_t len)
{
	char line[16];
	for (uint32_t at = 0, n = 0; at < len; n++) {
		const int w = snprintf(line, sizeof line, "%c %04u\n", tag, (unsigned)n);
		for (int i = 0; i < w && at < len; i++)
			text[at++] = line[i];
	}
}

/* One job of a printer LWP: open a minor, optionally write the text, close. */
struct Job {
	int minor;
	uint32_t len;		/* 0: open and close only */
	volatile int done;
	int open_err, write_err, close_err;
	uint32_t resid;
	int t_start, t_opened, t_written;
	struct lwp *l;
};

void printer_lwp(void *arg)
{
	Job *j = static_cast<Job *>(arg);
	const dev_t dev = makedev(LPT_MAJOR, j->minor);
	j->t_start = hardclock_ticks;
	j->open_err = lpt_cdevsw.d_open(dev, FWRITE, 0, curlwp);
	j->t_opened = hardclock_ticks;
	if (j->open_err == 0) {
		if (j->len != 0) {
			struct iovec iov = { text, j->len };
			struct uio uio = {};
			uio.uio_iov = &iov;
			uio.uio_iovcnt = 1;
			uio.uio_resid = j->len;
			uio.uio_space = UIO_SYSSPACE;
			uio.uio_direction = UIO_WRITE;
			j->write_err = lpt_cdevsw.d_write(dev, &uio, 0);
			j->resid = uio.uio_resid;
		}
		j->t_written = hardclock_ticks;
		j->close_err = lpt_cdevsw.d_close(dev, FWRITE, 0, curlwp);
	}
	j->done = 1;
	park();
}

bool sleeping_on(const Job &j, const char *wmesg)
{
	int s = splhigh();
	const bool yes = j.l->l_stat == LSSLEEP && j.l->l_wmesg != nullptr &&
	    strcmp(j.l->l_wmesg, wmesg) == 0 && j.l->l_wchan == lpt0();
	splx(s);
	return yes;
}

/* lwp0 gives the processor away tick by tick until cond holds or `ticks` have passed. */
template <class F> bool until(F cond, int ticks)
{
	const int end = hardclock_ticks + ticks;
	while (!cond()) {
		if (hardclock_ticks >= end)
			return false;
		settle();
	}
	return true;
}

void start(World &w, Job &j, int minor, uint32_t len)
{
	j = {};
	j.minor = minor;
	j.len = len;
	j.l = w.start(0, printer_lwp, &j);
}

void
lpt_interrupt_driven_write(int *failures)
{
	struct lpt_softc *sc = lpt0();
	KT_CHECK(sc != nullptr && sc->sc_dev_ok && sc->sc_ih != nullptr);
	if (sc == nullptr)
		return;
	printer_condition(0);
	constexpr uint32_t LEN = 3000;		/* two full 1024-byte buffers and a part */
	fill_text('i', LEN);
	const uint32_t taken0 = printer_taken();
	const uint64_t intr0 = printer_interrupts();

	World w;
	Job j;
	start(w, j, 0, LEN);
	bool saw_write_sleep = false;
	KT_CHECK(until([&] {
		saw_write_sleep |= sleeping_on(j, "lptwrite2");
		return j.done != 0;
	}, 10 * hz));
	KT_CHECK_EQ(j.open_err, 0);
	KT_CHECK_EQ(j.write_err, 0);
	KT_CHECK_EQ(j.resid, 0u);
	KT_CHECK_EQ(j.close_err, 0);
	KT_CHECK_EQ(printer_taken() - taken0, LEN);
	KT_CHECK(saw_write_sleep);
	/*
	 * Each byte's acknowledge raises the printer's interrupt once; the quarter-second
	 * wake-up may take a byte's acknowledge in the interrupt's place now and then.
	 */
	const uint64_t intrs = printer_interrupts() - intr0;
	const uint64_t wakeups = (uint64_t)(j.t_written - j.t_opened) / (hz / 4) + 2;
	KT_CHECK(intrs <= LEN && intrs + wakeups >= LEN);
	printf("  %llu printer interrupts for %u bytes in %d ticks\n", (unsigned long long)intrs,
	    (unsigned)LEN, j.t_written - j.t_opened);
	/* Closed: interrupts off, not initialising, nothing selected. */
	KT_CHECK_EQ(bus_space_read_1(sc->sc_iot, sc->sc_ioh, lpt_control) & 0x1f, 0x04);
	KT_CHECK_EQ(sc->sc_state, 0);
}

void
lpt_open_waits_for_the_printer(int *failures)
{
	/* Online after 110 ticks: the quarter-second steps find it at the fifth, 125. */
	printer_condition(OFFLINE);
	World w;
	Job j;
	start(w, j, 0, 0);
	bool saw_open_sleep = false;
	(void)until([&] {
		saw_open_sleep |= sleeping_on(j, "lptopen");
		return j.t_start != 0 && hardclock_ticks - j.t_start >= 110;
	}, 2 * hz);
	KT_CHECK(j.done == 0);
	printer_condition(0);
	KT_CHECK(until([&] { return j.done != 0; }, hz));
	KT_CHECK(saw_open_sleep);
	KT_CHECK_EQ(j.open_err, 0);
	KT_CHECK_EQ(j.close_err, 0);
	const int waited = j.t_opened - j.t_start;
	printf("  open after %d ticks\n", waited);
	KT_CHECK(waited >= 5 * hz / 4 && waited <= 5 * hz / 4 + 1);
}

void
lpt_open_gives_up_after_16_seconds(int *failures)
{
	printer_condition(OFFLINE);
	World w;
	Job j;
	start(w, j, 0, 0);
	KT_CHECK(until([&] { return j.done != 0; }, 17 * hz));
	printer_condition(0);
	KT_CHECK_EQ(j.open_err, EBUSY);
	const int waited = j.t_opened - j.t_start;
	printf("  open refused after %d ticks\n", waited);
	KT_CHECK(waited >= 16 * hz && waited <= 16 * hz + 1);
	/* The port is free again: an open now succeeds. */
	Job k;
	start(w, k, 0, 0);
	KT_CHECK(until([&] { return k.done != 0; }, hz));
	KT_CHECK_EQ(k.open_err, 0);
}

void
lpt_polled_write(int *failures)
{
	struct lpt_softc *sc = lpt0();
	constexpr uint32_t LEN = 1500, STALL_AT = 500;
	fill_text('p', LEN);
	const uint32_t taken0 = printer_taken();
	const uint64_t intr0 = printer_interrupts();
	/* Offline once byte 500 is taken; online again 90 ticks after that is seen. */
	printer_condition(OFFLINE, STALL_AT);
	World w;
	Job j;
	start(w, j, LPT_NOINTR, LEN);
	int enabled = 0;
	KT_CHECK(until([&] {
		enabled |= bus_space_read_1(sc->sc_iot, sc->sc_ioh, lpt_control) & LPC_IENABLE;
		return printer_taken() - taken0 >= STALL_AT;
	}, 10 * hz));
	/* The ends of the writer's sleeps while the printer is away, as their callouts hold them. */
	int ends[8], nends = 0;
	const int t_off = hardclock_ticks;
	(void)until([&] {
		if (sleeping_on(j, "lptpsh") && nends < 8 &&
		    (nends == 0 || ends[nends - 1] != j.l->l_tsleep_ch.c_time))
			ends[nends++] = j.l->l_tsleep_ch.c_time;
		return hardclock_ticks - t_off >= 90;
	}, 2 * hz);
	KT_CHECK_EQ(printer_taken() - taken0, STALL_AT);
	printer_condition(0);
	KT_CHECK(until([&] {
		if (sleeping_on(j, "lptpsh") && nends < 8 &&
		    (nends == 0 || ends[nends - 1] != j.l->l_tsleep_ch.c_time))
			ends[nends++] = j.l->l_tsleep_ch.c_time;
		return printer_taken() - taken0 > STALL_AT;
	}, 2 * hz));
	/*
	 * Sleeps of 1, 3, 7, 15, 31 and 63 ticks, each from the end of the one before (the
	 * first, a single tick, may pass unseen); the sixth, ending 120 ticks after the stall,
	 * finds the printer back. Once printing the writer polls without giving the processor
	 * away, so the moment it resumed is not seen from here.
	 */
	static const int want[] = { 3, 7, 15, 31, 63 };
	KT_CHECK(nends == 5 || nends == 6);
	for (int i = 1; i < nends && nends <= 6; i++) {
		printf("  polled sleep of %d ticks\n", ends[i] - ends[i - 1]);
		KT_CHECK_EQ(ends[i] - ends[i - 1], want[i - 1 + (6 - nends)]);
	}
	KT_CHECK(until([&] {
		enabled |= bus_space_read_1(sc->sc_iot, sc->sc_ioh, lpt_control) & LPC_IENABLE;
		return j.done != 0;
	}, 10 * hz));
	KT_CHECK_EQ(j.open_err, 0);
	KT_CHECK_EQ(j.write_err, 0);
	KT_CHECK_EQ(j.resid, 0u);
	KT_CHECK_EQ(printer_taken() - taken0, LEN);
	KT_CHECK_EQ(enabled, 0);
	KT_CHECK_EQ(printer_interrupts() - intr0, 0u);
}

void
lpt_paper_out_during_a_write(int *failures)
{
	constexpr uint32_t LEN = 3000;
	fill_text('o', LEN);
	World w(1);

	/* Paper out after 1500 bytes, back half a second later: the write completes. */
	uint32_t taken0 = printer_taken();
	printer_condition(PAPER_OUT, 1500);
	Job j;
	start(w, j, 0, LEN);
	KT_CHECK(until([&] { return printer_taken() - taken0 >= 1500; }, 5 * hz));
	KT_CHECK(!until([&] { return j.done != 0; }, hz / 2));
	KT_CHECK(sleeping_on(j, "lptwrite2"));
	KT_CHECK_EQ(printer_taken() - taken0, 1500u);
	printer_condition(0);
	KT_CHECK(until([&] { return j.done != 0; }, 5 * hz));
	KT_CHECK_EQ(j.write_err, 0);
	KT_CHECK_EQ(j.resid, 0u);
	KT_CHECK_EQ(printer_taken() - taken0, LEN);

	/*
	 * Out of paper 176 bytes into the second buffer: the write waits until its sleep is
	 * interrupted, and the 1800 bytes not printed come back in the residual count.
	 */
	fill_text('r', LEN);
	taken0 = printer_taken();
	printer_condition(PAPER_OUT, 1200);
	Job k;
	start(w, k, 0, LEN);
	KT_CHECK(until([&] { return printer_taken() - taken0 >= 1200; }, 5 * hz));
	KT_CHECK(!until([&] { return k.done != 0; }, hz / 2));
	KT_CHECK(sleeping_on(k, "lptwrite2"));
	{
		struct sys__lwp_wakeup_args a = { k.l->l_lid };
		register_t rv;
		KT_CHECK_EQ(sys__lwp_wakeup(k.l, &a, &rv), 0);
	}
	KT_CHECK(until([&] { return k.done != 0; }, hz));
	KT_CHECK_EQ(k.write_err, EINTR);
	KT_CHECK_EQ(k.resid, LEN - 1200);
	KT_CHECK_EQ(k.close_err, 0);
	printer_condition(0);
	(void)until([] { return false; }, hz / 2);
	KT_CHECK_EQ(printer_taken() - taken0, 1200u);
}

} // namespace

void com1_through_the_mainbus_front_end(int *failures);

namespace {

const ktest::Case cases[] = {
	{ "lpt_interrupt_driven_write", lpt_interrupt_driven_write },
	{ "lpt_open_waits_for_the_printer", lpt_open_waits_for_the_printer },
	{ "lpt_open_gives_up_after_16_seconds", lpt_open_gives_up_after_16_seconds },
	{ "lpt_polled_write", lpt_polled_write },
	{ "lpt_paper_out_during_a_write", lpt_paper_out_during_a_write },
	{ "com1_through_the_mainbus_front_end", com1_through_the_mainbus_front_end },
};

} // namespace

KERNEL_ASMLINKAGE void main(void);

/* The kernel's own start-up, to the scheduler's tick; then the cases and a halt. */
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
	evcnt_init();
	rnd_init();
	sysctl_init();
	procinit();
	filedesc_init();
	proc0_init();
	proc0_limits();
	uvmspace_init(&vmspace0, pmap_kernel(), 0, VM_MAXUSER_ADDRESS);
	lwp0.l_addr = proc0paddr;
	proc0.p_vmspace = &vmspace0;
	proc0_stats();
	rqinit();
	uvm_init_limits(&proc0);
	configure();
	schedcpu_start();

	int passed = 0, failed = 0;
	printf("P-4032 board tests\n");
	ktest::run_cases(cases, &passed, &failed);
	printf("%d passed, %d failed\n", passed, failed);
	cpu_reboot(RB_HALT, nullptr);
}
