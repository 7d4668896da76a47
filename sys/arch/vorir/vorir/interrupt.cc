// CPU interrupt dispatch: the count/compare timer, the board's lines, then the soft
// interrupts, highest soft level first.
#include "kern/systm.h"
#include "kern/kernel.h"
#include "kern/malloc.h"
#include "machine/intr.h"
#include "machine/locore.h"
#include "uvm/uvm_extern.h"
#include "vorir/intr_hooks.h"

// cpu_intr() rearms the timer and runs hardclock(), passes board lines to the installed hook, then
// gives soft requests to softintr_dispatch(), which drains the queues in vorir_soft_intrs. The
// queue entries are the handles softintr_establish() returns, and sih_pending marks one as queued.
// softintr_init() has to set up the queues before anything is put on them; it also registers
// netintr(), which turns the bits in netisr into protocol input calls.
KERNEL_BEGIN

/* The CPU's timer interrupt (IP7); the board's interrupt set-up attaches it. */
struct evcnt mips_int5_evcnt = EVCNT_INITIALIZER(EVCNT_TYPE_INTR, nullptr, "mips", "int 5 (clock)");

struct soft_intr vorir_soft_intrs[SI_NQUEUES];
void *softnet_intrhand;
volatile int netisr;

namespace {

constexpr uint32_t INT_TIMER = 0x8000;
constexpr uint32_t INT_BOARD = 0x7c00;
constexpr uint32_t INT_SOFT = 0x0300;

const char *const soft_names[SI_NQUEUES] = { "misc", "clock", "net", "serial" };

void softintr_dispatch(uint32_t pending)
{
	// Cleared before the queues are drained: a request raised while handlers run then stays set
	// and brings another pass, where clearing afterwards could lose it.
	_clrsoftintr(pending);
	for (int i = SI_NQUEUES - 1; i >= 0; i--) {
		struct soft_intr *si = &vorir_soft_intrs[i];
		if (!(ipl_si_to_sr[i] & pending))
			continue;
		// Four queues share the two INT_SOFT bits, so a queue may be visited with nothing on it;
		// such a visit is not counted.
		if (!tailq_empty(&si->softintr_q))
			si->softintr_evcnt.ev_count++;
		for (;;) {
			const int s = splhigh();
			struct soft_intrhand *sih = tailq_first(&si->softintr_q);
			if (sih != nullptr) {
				tailq_remove(&si->softintr_q, sih, &soft_intrhand::sih_q);
				// Unlinking and clearing go together at splhigh, so softintr_disestablish() never
				// unlinks a handle that has already left the queue.
				sih->sih_pending = 0;
			}
			splx(s);
			if (sih == nullptr)
				break;
			uvmexp.softint++;
			(*sih->sih_fn)(sih->sih_arg);
		}
	}
}

} // namespace

void
cpu_intr(uint32_t status, uint32_t cause, uint32_t pc, uint32_t pending)
{
	uvmexp.intrs++;

	if (pending & INT_TIMER) {
		// The next tick counts from now: time spent before this point is not made up.
		mips3_cp0_compare_write(mips3_cp0_count_read() + cycles_per_hz);
		struct clockframe cf = { pc, status };
		hardclock(&cf);
		mips_int5_evcnt.ev_count++;
		cause &= ~INT_TIMER;
		// Lines still requesting stay masked; the clock may interrupt what follows.
		(void)_splset((int)((status & ~cause & 0xfc00) | 1));
	}
	if ((pending & INT_BOARD) && vorir_iointr != nullptr)
		(*vorir_iointr)(status, cause, pc, pending);
	if (pending & INT_SOFT)
		softintr_dispatch(pending & INT_SOFT);
}

void
softintr_init(void)
{
	for (int i = 0; i < SI_NQUEUES; i++) {
		struct soft_intr *si = &vorir_soft_intrs[i];
		tailq_init(&si->softintr_q);
		si->softintr_ipl = IPL_SOFT + i;
		evcnt_attach_dynamic(&si->softintr_evcnt, EVCNT_TYPE_INTR, nullptr, "soft",
		    soft_names[i]);
	}
	softnet_intrhand = softintr_establish(IPL_SOFTNET, netintr, nullptr);
	if (softnet_intrhand == nullptr)
		__assert("", "sys/arch/vorir/vorir/interrupt", 243, "softnet_intrhand != NULL");
}

void *
softintr_establish(int level, void (*func)(void *), void *arg)
{
	if (level < IPL_SOFT || level > IPL_SOFTSERIAL)
		panic("softintr_establish");
	struct soft_intrhand *sih = static_cast<struct soft_intrhand *>(
	    malloc(sizeof(*sih), M_DEVBUF, M_NOSLEEP));
	if (sih == nullptr)
		return nullptr;
	sih->sih_intrhead = &vorir_soft_intrs[level - IPL_SOFT];
	sih->sih_fn = func;
	sih->sih_arg = arg;
	sih->sih_pending = 0;
	return sih;
}

void
softintr_disestablish(void *handle)
{
	struct soft_intrhand *sih = static_cast<struct soft_intrhand *>(handle);
	const int s = splhigh();
	if (sih->sih_pending) {
		tailq_remove(&sih->sih_intrhead->softintr_q, sih, &soft_intrhand::sih_q);
		sih->sih_pending = 0;
	}
	splx(s);
	free(sih, M_DEVBUF);
}

void
netintr(void *)
{
	// Fetched and zeroed at splhigh, so a bit set by an interrupt in between is not wiped out
	// unseen.
	const int s = splhigh();
	const int n = netisr;
	netisr = 0;
	splx(s);
	if (n & (1 << NETISR_ARP))
		arpintr();
	if (n & (1 << NETISR_IP))
		ipintr();
	if (n & (1 << NETISR_IPV6))
		ip6intr();
}

KERNEL_END
