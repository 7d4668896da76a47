/*
 * Interrupt priority levels. A level is a set of interrupt-mask bits of the CP0 Status
 * register; an spl value is Status & 0xff01 (mask field and IE).
 */
#ifndef _MIPS_INTR_H_
#define _MIPS_INTR_H_

#include <cstdint>

#include "kern/cdefs.h"
#include "kern/evcnt.h"
#include "kern/queue.h"

#define IPL_NONE	0
#define IPL_SOFT	1
#define IPL_SOFTCLOCK	2
#define IPL_SOFTNET	3
#define IPL_SOFTSERIAL	4
#define IPL_BIO		5
#define IPL_NET		6
#define IPL_TTY		7
#define IPL_HIGH	8
#define NIPL		9

/* Aliases used by the machine-independent code. */
#define IPL_VM		IPL_TTY
#define IPL_SERIAL	IPL_TTY
#define IPL_CLOCK	IPL_HIGH
#define IPL_STATCLOCK	IPL_HIGH
#define IPL_SCHED	IPL_HIGH
#define IPL_LOCK	IPL_HIGH

KERNEL_BEGIN

extern const uint32_t ipl_sr_bits[NIPL];

KERNEL_ASMLINKAGE int _splraise(int mask);
KERNEL_ASMLINKAGE int _spllower(int mask);
KERNEL_ASMLINKAGE int _splset(int s);
KERNEL_ASMLINKAGE int _splrestore(int s);
KERNEL_ASMLINKAGE int _splget(void);
KERNEL_ASMLINKAGE void _splnone(void);
KERNEL_ASMLINKAGE void _setsoftintr(uint32_t bits);
KERNEL_ASMLINKAGE void _clrsoftintr(uint32_t bits);

static inline int splraiseipl(int ipl) { return _splraise((int)ipl_sr_bits[ipl]); }
static inline int splsoft(void) { return splraiseipl(IPL_SOFT); }
static inline int splsoftclock(void) { return splraiseipl(IPL_SOFTCLOCK); }
static inline int splsoftnet(void) { return splraiseipl(IPL_SOFTNET); }
static inline int splsoftserial(void) { return splraiseipl(IPL_SOFTSERIAL); }
static inline int splbio(void) { return splraiseipl(IPL_BIO); }
static inline int splnet(void) { return splraiseipl(IPL_NET); }
static inline int spltty(void) { return splraiseipl(IPL_TTY); }
static inline int splvm(void) { return splraiseipl(IPL_VM); }
static inline int splserial(void) { return splraiseipl(IPL_SERIAL); }
static inline int splclock(void) { return splraiseipl(IPL_CLOCK); }
static inline int splstatclock(void) { return splraiseipl(IPL_STATCLOCK); }
static inline int splsched(void) { return splraiseipl(IPL_SCHED); }
static inline int spllock(void) { return splraiseipl(IPL_LOCK); }
static inline int splhigh(void) { return splraiseipl(IPL_HIGH); }
static inline int spl0(void) { return _spllower(0); }
static inline int spllowersoftclock(void) { return _spllower((int)ipl_sr_bits[IPL_SOFTCLOCK]); }
static inline void splx(int s) { (void)_splset(s); }

extern const uint32_t ipl_si_to_sr[4];

/*
 * Soft interrupts (levels IPL_SOFT..IPL_SOFTSERIAL): establish returns a handle or null;
 * posting a handle at ipl_high queues it on its level once and sets that level's
 * soft-interrupt cause bit. A record is on its queue exactly while it is pending.
 */
struct soft_intr;

struct soft_intrhand {
	TailQEntry<soft_intrhand> sih_q;
	struct soft_intr	*sih_intrhead;
	void			(*sih_fn)(void *);
	void			*sih_arg;
	int			sih_pending;
};

struct soft_intr {
	TailQHead<soft_intrhand> softintr_q;
	struct evcnt		softintr_evcnt;
	int			softintr_ipl;
};

#define SI_NQUEUES	4
extern struct soft_intr vorir_soft_intrs[SI_NQUEUES];

void *softintr_establish(int level, void (*func)(void *), void *arg);
void softintr_disestablish(void *handle);
void softintr_init(void);

/* The board's interrupt controller, then the soft-interrupt queues. */
void intr_init(void);

static inline void softintr_post(void *handle)
{
	struct soft_intrhand *sih = static_cast<struct soft_intrhand *>(handle);
	struct soft_intr *si = sih->sih_intrhead;
	const int s = splhigh();
	if (sih->sih_pending == 0) {
		tailq_insert_tail(&si->softintr_q, sih, &soft_intrhand::sih_q);
		sih->sih_pending = 1;
		_setsoftintr(ipl_si_to_sr[si->softintr_ipl - IPL_SOFT]);
	}
	splx(s);
}

/* The CPU's interrupt dispatch, called by the interrupt entries with interrupts masked. */
KERNEL_ASMLINKAGE void cpu_intr(uint32_t status, uint32_t cause, uint32_t pc, uint32_t pending);

extern struct evcnt mips_int5_evcnt;

/* Network protocol requests: bits of netisr, served by netintr at the soft-net level. */
#define NETISR_IP	2
#define NETISR_IPV6	24
#define NETISR_ARP	28
extern volatile int netisr;
extern void *softnet_intrhand;
void netintr(void *);
void arpintr(void);
void ipintr(void);
void ip6intr(void);
static inline void schednetisr(int isr)
{
	netisr = netisr | 1 << isr;
	softintr_post(softnet_intrhand);
}

/* Installs the board's interrupt controller and the soft interrupts. */
void intr_init(void);

/* Holds a raised level for a scope and restores it on every exit. */
class SplGuard {
public:
	explicit SplGuard(int saved) : saved_(saved) {}
	~SplGuard() { splx(saved_); }
	SplGuard(const SplGuard &) = delete;
	SplGuard &operator=(const SplGuard &) = delete;
private:
	int saved_;
};

KERNEL_END

#endif
