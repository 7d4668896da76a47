// The P-4032 interrupt controller: twelve sources in interrupt registers 0 (local bus)
// and 2 (PCI), each steered to CPU line 0 (IP2) or 1 (IP3); register 1 carries the error
// conditions and the debug switch on CPU interrupt 4 (IP6).
#include "kern/systm.h"
#include "kern/evcnt.h"
#include "kern/malloc.h"
#include "kern/prf_services.h"
#include "dev/pci/pcivar.h"
#include "machine/intr.h"
#include "vorir/intr_hooks.h"
#include "vorir/led.h"
#include "vorir/p4032var.h"

// Twelve board sources are enabled through shadowed registers, steered onto two CPU lines and
// served from one handler list per line. Init masks the sources, programs the steering and
// installs the hooks through which the PCI code and drivers come in. Establish and disestablish
// change a list, a reference count and an enable shadow together at splhigh, since the dispatcher
// relies on the same list and shadow. The dispatcher samples the request registers once, then
// calls the listed handlers whose source bit it saw. PCI callers first turn a device and pin into
// a source number with the map hook.
KERNEL_BEGIN

const struct p4032_irqmap p4032_irqmap[P4032_NIRQ] = {
	{ 0, 0, 2, 0x10, 2, 0 },
	{ 1, 0, 2, 0x20, 2, 2 },
	{ 2, 0, 2, 0x40, 2, 4 },
	{ 3, 0, 2, 0x80, 2, 6 },
	{ 4, 1, 0, 0x01, 0, 0 },
	{ 5, 1, 0, 0x02, 0, 2 },
	{ 6, 1, 0, 0x04, 0, 4 },
	{ 7, 1, 0, 0x08, 0, 6 },
	{ 8, 1, 0, 0x10, 1, 0 },
	{ 9, 1, 0, 0x20, 1, 2 },
	{ 10, 1, 0, 0x40, 1, 4 },
	{ 11, 1, 0, 0x80, 1, 6 },
};

const char *const p4032_intrnames[P4032_NIRQ] = {
	"PCIIRQ 0", "PCIIRQ 1", "PCIIRQ 2", "PCIIRQ 3", "PCI ctlr", "floppy", "pckbc", "com 1",
	"com 2", "centronics", "gpio", "mcclock",
};

vaddr_t p4032_intrregs_va = 0xbff90000;

namespace {

constexpr paddr_t INTR_BASE = 0x1ff90000;

// Holds the enable bits last written. Reading the same address gives the current requests instead,
// so the mask can't be read back and must be kept here.
struct RegShadow { paddr_t addr; uint32_t val; };
RegShadow p4032_irqregs[3] = { { 0x1ff90000, 0 }, { 0x1ff90004, 0 }, { 0x1ff90008, 0 } };
RegShadow p4032_irqsteer[3] = { { 0x1ff9000c, 0 }, { 0x1ff90010, 0 }, { 0x1ff90014, 0 } };

struct CpuIntr {
	ListHead<p4032_intrhand> cintr_list;
	struct evcnt cintr_count;
};
CpuIntr p4032_cpuintrs[2];
const char *const p4032_cpuintrnames[2] = { "int 0 (pci)", "int 1 (8-bit)" };
const char *const p4032_intrgroups[2] = { "pci", "8-bit" };
constexpr uint32_t kLineCause[2] = { 0x400, 0x800 };

struct IntrHead {
	struct evcnt intr_count;
	int intr_refcnt;
};
IntrHead p4032_intrtab[P4032_NIRQ];

inline volatile uint32_t *reg(paddr_t a)
{
	// The physical address becomes an offset into the mapped block: 0x1ff90008 is reached at
	// 0xbff90008.
	return reinterpret_cast<volatile uint32_t *>(p4032_intrregs_va + (a - INTR_BASE));
}
inline void put(const RegShadow &r) { *reg(r.addr) = r.val; }

/* PCI pins 1-4 of bus-0 devices 5-10 onto the PCIIRQ sources; -1 is no route. */
const int8_t kPciRoutes[6][4] = {
	{ 1, -1, -1, -1 },
	{ 2, 3, 0, 1 },
	{ 3, 0, 1, 2 },
	{ 0, -1, -1, -1 },
	{ -1, -1, -1, -1 },
	{ 0, 1, 2, 3 },
};

} // namespace

void
vorir_p4032_intr_init(struct p4032_config *pc)
{
	// The shadows start at zero, so this turns the sources off before their lists are set up.
	for (RegShadow &r : p4032_irqregs)
		put(r);

	for (int i = 0; i < 2; i++) {
		list_init(&p4032_cpuintrs[i].cintr_list);
		evcnt_attach_dynamic(&p4032_cpuintrs[i].cintr_count, EVCNT_TYPE_INTR, nullptr, "mips",
		    p4032_cpuintrnames[i]);
	}
	evcnt_attach_static(&mips_int5_evcnt);

	for (int i = 0; i < P4032_NIRQ; i++) {
		const struct p4032_irqmap &m = p4032_irqmap[i];
		p4032_irqsteer[m.irqsteer].val |= (uint32_t)m.cpuintr << m.irqshift;
		evcnt_attach_dynamic(&p4032_intrtab[i].intr_count, EVCNT_TYPE_INTR, nullptr,
		    p4032_intrgroups[m.cpuintr], p4032_intrnames[i]);
	}
	for (RegShadow &r : p4032_irqsteer)
		put(r);

	struct vorir_pci_chipset *c = &pc->pci_chipset;
	c->pc_intr_v = nullptr;
	c->pc_intr_map = vorir_p4032_pci_intr_map;
	c->pc_intr_string = vorir_p4032_pci_intr_string;
	c->pc_intr_evcnt = vorir_p4032_pci_intr_evcnt;
	c->pc_intr_establish = vorir_p4032_pci_intr_establish;
	c->pc_intr_disestablish = vorir_p4032_pci_intr_disestablish;
	c->pc_conf_interrupt = vorir_p4032_pci_conf_interrupt;
	c->pc_pciide_compat_intr_establish = nullptr;

	// Installed last, when the lists, counters and steering are ready for a caller.
	vorir_intr_establish = vorir_p4032_intr_establish;
	vorir_intr_disestablish = vorir_p4032_intr_disestablish;
	vorir_iointr = vorir_p4032_iointr;
}

void *
vorir_p4032_intr_establish(int irq, int (*func)(void *), void *arg)
{
	/* An out-of-range number would index past the table. */
	if (irq < 0 || irq >= P4032_NIRQ)
		panic("vorir_p4032_intr_establish: bogus IRQ %d", irq);
	const struct p4032_irqmap *m = &p4032_irqmap[irq];
	KDASSERT(irq == m->irqidx);

	auto *ih = static_cast<p4032_intrhand *>(malloc(sizeof(p4032_intrhand), M_DEVBUF, M_NOSLEEP));
	// The allocation may not sleep, so it can fail; callers must be ready for a null cookie.
	if (ih == nullptr)
		return nullptr;
	ih->ih_func = func;
	ih->ih_arg = arg;
	ih->ih_flags = 0;
	ih->ih_irqmap = m;

	int s = splhigh();
	list_insert_head(&p4032_cpuintrs[m->cpuintr].cintr_list, ih, &p4032_intrhand::ih_q);
	// Handlers may share a source. The first one sets the enable bit, and later ones only raise
	// the count.
	if (++p4032_intrtab[irq].intr_refcnt == 1) {
		p4032_irqregs[m->irqreg].val |= m->irqbit;
		put(p4032_irqregs[m->irqreg]);
	}
	splx(s);
	return ih;
}

void
vorir_p4032_intr_disestablish(void *cookie)
{
	// The cookie is the record that establish returned. It names its own source, and it is gone
	// after this call.
	auto *ih = static_cast<p4032_intrhand *>(cookie);
	const struct p4032_irqmap *m = ih->ih_irqmap;

	int s = splhigh();
	list_remove(ih, &p4032_intrhand::ih_q);
	if (--p4032_intrtab[m->irqidx].intr_refcnt == 0) {
		p4032_irqregs[m->irqreg].val &= ~m->irqbit;
		put(p4032_irqregs[m->irqreg]);
	}
	splx(s);
	// By now the record is off the list, so the dispatcher can no longer reach it.
	free(ih, M_DEVBUF);
}

void
vorir_p4032_iointr(uint32_t status, uint32_t cause, uint32_t pc, uint32_t ipending)
{
	if (ipending & 0x4000) {
		uint32_t err = *reg(p4032_irqregs[1].addr);
		if (err & 0x4)
			printf("WARNING: Bus error\n");
		if (err & 0x2)
			printf("WARNING: Power failure\n");
		if (err & 0x1) {
			printf("Debug switch -- entering debugger\n");
			LED_CODE("DDB ");
			cpu_Debugger();
			LED_CODE("VRLX");
		}
		*reg(p4032_irqregs[1].addr) = err;	/* acknowledges exactly what was seen */
	}

	if (ipending & 0x2000) {
		/* Nothing on this board drives CPU interrupt 3: let the others in again. */
		cause &= ~0x2000u;
		_splset((int)((status & ~cause & 0xfc00) | 1));
	}

	uint32_t seen[3];
	// The shadow hides sources that are asserted but not enabled. A source that rises after this
	// sample waits for a later interrupt.
	seen[0] = *reg(p4032_irqregs[0].addr) & p4032_irqregs[0].val;
	seen[1] = 0;
	seen[2] = *reg(p4032_irqregs[2].addr) & p4032_irqregs[2].val;

	for (int line = 1; line >= 0; line--) {
		if (!(ipending & kLineCause[line]))
			continue;
		p4032_cpuintrs[line].cintr_count.ev_count++;
		// The next link is read after the handler returns, so a handler must not disestablish
		// itself from inside its call.
		for (p4032_intrhand *ih = list_first(&p4032_cpuintrs[line].cintr_list); ih != nullptr;
		    ih = list_next(ih, &p4032_intrhand::ih_q)) {
			const struct p4032_irqmap *m = ih->ih_irqmap;
			if (seen[m->irqreg] & m->irqbit) {
				// Counts handler calls, not interrupts: two handlers sharing a source add two.
				p4032_intrtab[m->irqidx].intr_count.ev_count++;
				(void)(*ih->ih_func)(ih->ih_arg);
			}
		}
	}

	// The served lines stay in the cause, so stay masked until the entry restores the
	// interrupted Status: a source still asserted would otherwise nest at once.
	_splset((int)((status & ~cause & 0xfc00) | 1));
}

const struct evcnt *
vorir_p4032_intr_evcnt(int irq)
{
	if (irq < 0 || irq >= P4032_NIRQ)
		return nullptr;
	return &p4032_intrtab[irq].intr_count;
}

int
vorir_p4032_pci_intr_map(void *v, void *ihp)
{
	auto *pa = static_cast<struct pci_attach_info *>(v);
	int *irqp = static_cast<int *>(ihp);
	int pin = pa->pa_intrpin;
	if (pin == 0)
		return 1;
	if (pin > 4) {
		printf("vorir_p4032_pci_intr_map: bad interrupt pin %d\n", pin);
		return 1;
	}
	int bus, device, function;
	pa->pa_pc->pc_decompose_tag(pa->pa_pc->pc_conf_v, pa->pa_intrtag, &bus, &device, &function);
	if (device < 5 || device > 10) {
		printf("vorir_p4032_pci_intr_map: bad device %d\n", device);
		return 1;
	}
	// Device 6 with pin 3 reads row 1, column 2, and gets source 0. The range checks above keep
	// both indexes inside the table.
	int irq = kPciRoutes[device - 5][pin - 1];
	if (irq < 0) {
		printf("vorir_p4032_pci_intr_map: no mapping for device %d pin %d\n", device, pin);
		return 1;
	}
	*irqp = irq;
	return 0;
}

const char *
vorir_p4032_pci_intr_string(void *, int irq)
{
	// Only sources 0 to 3 are PCI inputs, so a larger number did not come from the map hook.
	if (irq < 0 || irq > 3)
		panic("vorir_p4032_intr_string: bogus IRQ %ld", (long)irq);
	return p4032_intrnames[irq];
}

const struct evcnt *
vorir_p4032_pci_intr_evcnt(void *, int irq)
{
	return vorir_p4032_intr_evcnt(irq);
}

void *
vorir_p4032_pci_intr_establish(void *, int irq, int, int (*func)(void *), void *arg)
{
	if (irq < 0 || irq > 3)
		panic("vorir_p4032_intr_establish: bogus IRQ %ld", (long)irq);
	return vorir_p4032_intr_establish(irq, func, arg);
}

void
vorir_p4032_pci_intr_disestablish(void *, void *cookie)
{
	vorir_p4032_intr_disestablish(cookie);
}

void
vorir_p4032_pci_conf_interrupt(void *, int, int, int, int, int *iline)
{
	*iline = 0;
}

KERNEL_END
