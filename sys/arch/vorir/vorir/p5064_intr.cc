// The P-5064 interrupt controller: sixteen sources steered to CPU inputs 0-2, a handler
// list per input, the error register on input 4, and PCI and ISA interrupt routing.
#include "kern/systm.h"
#include "kern/device.h"
#include "kern/evcnt.h"
#include "kern/malloc.h"
#include "kern/param.h"
#include "kern/prf_services.h"
#include "dev/pci/pcivar.h"
#include "machine/intr.h"
#include "vorir/intr_hooks.h"
#include "vorir/led.h"
#include "vorir/p5064var.h"

// Sixteen board sources are steered to three CPU inputs, each with its own handler list. Init
// programs the steering and fills the PCI and ISA chipset tables; their establish functions
// translate or check a number and end in vorir_p5064_intr_establish, which links a handler and
// enables its source. vorir_p5064_iointr reports error conditions, samples the request registers
// and runs the matching handlers. The lists, reference counts and enable shadows must agree, so
// they are changed at splhigh.
KERNEL_BEGIN

struct p5064_irqreg p5064_irqregs[P5064_NIRQREGS] = {
	{ 0x1ff90000, 0 }, { 0x1ff90004, 0 }, { 0x1ff90008, 0 }, { 0x1ff9000c, 0 }, { 0x1ff90024, 0 },
};
struct p5064_irqreg p5064_irqsteer[P5064_NIRQREGS] = {
	{ 0x1ff90010, 0 }, { 0x1ff90014, 0 }, { 0x1ff90018, 0 }, { 0x1ff9001c, 0 }, { 0x1ff90020, 0 },
};

// This register reports errors and is acknowledged by writing to it, so the init and sampling
// loops leave it out.
#define P5064_ERRREG	1

// Each row gives the source number, CPU input, request register and bit, then the steering
// register and shift. A row must sit at the index of its own source number, because establish
// looks it up by position and asserts the match.
const struct p5064_irqmap p5064_irqmap[P5064_NIRQ] = {
	{ 0, 1, 2, 0x10, 2, 0 },
	{ 1, 1, 2, 0x20, 2, 2 },
	{ 2, 1, 2, 0x40, 2, 4 },
	{ 3, 1, 2, 0x80, 2, 6 },
	{ 4, 1, 2, 0x02, 4, 2 },
	{ 5, 1, 2, 0x04, 4, 4 },
	{ 6, 1, 2, 0x08, 4, 6 },
	{ 7, 2, 0, 0x04, 0, 4 },
	{ 8, 2, 0, 0x08, 0, 6 },
	{ 9, 2, 0, 0x10, 1, 0 },
	{ 10, 2, 0, 0x02, 0, 2 },
	{ 11, 2, 0, 0x20, 1, 2 },
	{ 12, 2, 0, 0x80, 1, 6 },
	{ 13, 0, 3, 0x01, 3, 0 },
	{ 14, 0, 3, 0x02, 3, 2 },
	{ 15, 0, 3, 0x04, 3, 4 },
};

const char *const p5064_intrnames[P5064_NIRQ] = {
	"PCIIRQ 0", "PCIIRQ 1", "PCIIRQ 2", "PCIIRQ 3", "Ethernet IRQ", "SCSI IRQ", "USB IRQ",
	"mkbd", "com 1", "com 2", "floppy", "centronics", "mcclock", "bridge", "IDE primary",
	"IDE secondary",
};
const char *const p5064_intrgroups[P5064_NCPUINTRS] = { "isa", "pci", "local" };
const char *const p5064_cpuintrnames[P5064_NCPUINTRS] = {
	"int 0 (isa)", "int 1 (pci)", "int 2 (local)",
};

// Rows are PCI devices 0 to 5, columns are pins 1 to 4, and -1 means no route. The last three rows
// use the same four inputs, rotated by one from row to row.
const int p5064_pci_irqmap[6][4] = {
	{ 4, -1, -1, -1 },
	{ 5, -1, -1, -1 },
	{ -1, -1, -1, 6 },
	{ 0, 1, 2, 3 },
	{ 3, 0, 1, 2 },
	{ 2, 3, 0, 1 },
};

struct p5064_cpuintr p5064_cpuintrs[P5064_NCPUINTRS];
struct p5064_intrtab p5064_intrtab[P5064_NIRQ];

#ifndef VORLIX_HOST
// KSEG1 is uncached, so each access reaches the controller. A build with VORLIX_HOST defined has
// to supply this pair itself.
uint32_t p5064_icu_read(paddr_t pa) { return *reinterpret_cast<volatile uint32_t *>(MIPS_PHYS_TO_KSEG1(pa)); }
void p5064_icu_write(paddr_t pa, uint32_t v) { *reinterpret_cast<volatile uint32_t *>(MIPS_PHYS_TO_KSEG1(pa)) = v; }
#endif

namespace {

void write_shadow(const struct p5064_irqreg &r) { p5064_icu_write(r.addr, r.val); }

// PCI chipset entries.
int pci_intr_map(void *v, void *ihp)
{
	const struct pci_attach_info *pa = static_cast<const struct pci_attach_info *>(v);
	int *handle = static_cast<int *>(ihp);
	const int pin = pa->pa_intrpin;
	if (pin == 0)
		return 1;
	if (pin > 4) {
		printf("vorir_p5064_pci_intr_map: bad interrupt pin %d\n", pin);
		return 1;
	}
	int bus, dev, func;
	pa->pa_pc->pc_decompose_tag(pa->pa_pc->pc_conf_v, pa->pa_intrtag, &bus, &dev, &func);
	// The table has six rows, so a higher device number must stop here.
	if (dev >= 6) {
		printf("vorir_p5064_pci_intr_map: bad device %d\n", dev);
		return 1;
	}
	// Device 2 with pin 4 gives source 6, the USB interrupt; its other pins have no route and fail
	// below. On failure the caller's handle is left untouched.
	const int irq = p5064_pci_irqmap[dev][pin - 1];
	if (irq == -1) {
		printf("vorir_p5064_pci_intr_map: no mapping for device %d pin %d\n", dev, pin);
		return 1;
	}
	*handle = irq;
	return 0;
}

const char *pci_intr_string(void *, int handle)
{
	if (handle < 0 || handle > 6)
		panic("vorir_p5064_intr_string: bogus IRQ %ld", (long)handle);
	return p5064_intrnames[handle];
}

const struct evcnt *pci_intr_evcnt(void *, int handle)
{
	return &p5064_intrtab[handle].intr_count;
}

void *pci_intr_establish(void *, int handle, int, int (*func)(void *), void *arg)
{
	// Sources 0 to 6 are the ones steered to the PCI input; the higher ones are not valid PCI
	// handles.
	if (handle < 0 || handle > 6)
		panic("vorir_p5064_intr_establish: bogus IRQ %ld", (long)handle);
	return vorir_p5064_intr_establish(handle, func, arg);
}

void pci_intr_disestablish(void *, void *cookie) { vorir_p5064_intr_disestablish(cookie); }

// Serves IDE channels in compatibility mode, which have their own board sources instead of a PCI
// pin. Null tells the caller that nothing was hooked up, either because the device is not on bus 0
// or because no record could be allocated.
void *pciide_compat_intr_establish(void *v, struct device *dev, void *pav, int chan,
    int (*func)(void *), void *arg)
{
	const struct pci_attach_info *pa = static_cast<const struct pci_attach_info *>(pav);
	(void)v;
	if (pa->pa_bus != 0)
		return nullptr;
	// These are indexes into p5064_irqmap, not ISA interrupt numbers.
	const int irq = chan == 0 ? 14 : 15;
	void *cookie = vorir_p5064_intr_establish(irq, func, arg);
	if (cookie == nullptr)
		return nullptr;
	printf("%s: %s channel interrupting at on-board %s IRQ\n", dev->dv_xname,
	    chan == 0 ? "primary" : "secondary", p5064_intrnames[irq]);
	return cookie;
}

// ISA chipset entries.
const struct evcnt *isa_intr_evcnt(void *, int) { return nullptr; }

void *isa_intr_establish(void *, int irq, int type, int, int (*func)(void *), void *arg)
{
	if (irq < 0 || irq >= 16 || type == 0)
		panic("vorir_p5064_isa_intr_establish: bad irq or type");
	// ISA numbers differ from board sources, so the table translates them; -1 marks a number with
	// no source, and the caller gets null.
	const int source = p5064_isa_to_irqmap[irq];
	if (source == -1)
		return nullptr;
	struct p5064_intrhand *ih =
	    static_cast<struct p5064_intrhand *>(vorir_p5064_intr_establish(source, func, arg));
	// Establish left this at zero; the ISA number is kept so that isa_intr_disestablish can look
	// it up.
	if (ih != nullptr)
		ih->ih_irq = irq;
	return ih;
}

void isa_intr_disestablish(void *, void *cookie)
{
	struct p5064_intrhand *ih = static_cast<struct p5064_intrhand *>(cookie);
	ih->ih_irq = p5064_isa_to_irqmap[ih->ih_irq];
	vorir_p5064_intr_disestablish(ih);
}

// Reports failure for each request, so ISA drivers have to name a fixed interrupt.
int isa_intr_alloc(void *, int, int, int *) { return 1; }

// The two arrays run in parallel: bit 0x10 prints the first message and 0x02 the last.
const uint32_t error_bits[] = { 0x10, 0x08, 0x04, 0x02 };
const char *const error_msgs[] = {
	"WARNING: I/O parity error\n", "WARNING: ISA NMI\n", "WARNING: Bus error\n",
	"WARNING: Power failure\n",
};

} // namespace

void
vorir_p5064_pci_conf_interrupt(void *, int, int, int, int, int *line)
{
	*line = 0;
}

void
vorir_p5064_intr_init(struct p5064_config *pcp)
{
	// Writes the zero shadows, which disables the sources while the lists are still being built.
	for (int r = 0; r < P5064_NIRQREGS; r++)
		if (r != P5064_ERRREG)
			write_shadow(p5064_irqregs[r]);
	for (int i = 0; i < P5064_NCPUINTRS; i++) {
		list_init(&p5064_cpuintrs[i].cintr_list);
		evcnt_attach_dynamic(&p5064_cpuintrs[i].cintr_count, EVCNT_TYPE_INTR, nullptr, "mips",
		    p5064_cpuintrnames[i]);
	}
	evcnt_attach_static(&mips_int5_evcnt);
	for (const struct p5064_irqmap &m : p5064_irqmap) {
		// Fields from several sources collect in one shadow before anything is written. Sources 7,
		// 8 and 10 go to input 2 at shifts 4, 6 and 2, so steering register 0 ends up as 0xa8.
		p5064_irqsteer[m.xbarreg].val |= (uint32_t)m.cpuintr << m.xbarshift;
		evcnt_attach_dynamic(&p5064_intrtab[m.irqidx].intr_count, EVCNT_TYPE_INTR, nullptr,
		    p5064_intrgroups[m.cpuintr], p5064_intrnames[m.irqidx]);
	}
	for (const struct p5064_irqreg &s : p5064_irqsteer)
		write_shadow(s);

	struct vorir_pci_chipset *pc = &pcp->pci_chipset;
	pc->pc_intr_v = nullptr;
	pc->pc_intr_map = pci_intr_map;
	pc->pc_intr_string = pci_intr_string;
	pc->pc_intr_evcnt = pci_intr_evcnt;
	pc->pc_intr_establish = pci_intr_establish;
	pc->pc_intr_disestablish = pci_intr_disestablish;
	pc->pc_conf_interrupt = vorir_p5064_pci_conf_interrupt;
	pc->pc_pciide_compat_intr_establish = pciide_compat_intr_establish;
	struct vorir_isa_chipset *ic = &pcp->isa_chipset;
	ic->ic_v = nullptr;
	ic->ic_intr_evcnt = isa_intr_evcnt;
	ic->ic_intr_establish = isa_intr_establish;
	ic->ic_intr_disestablish = isa_intr_disestablish;
	ic->ic_intr_alloc = isa_intr_alloc;

	vorir_iointr = vorir_p5064_iointr;
	vorir_intr_establish = vorir_p5064_intr_establish;
	vorir_intr_disestablish = vorir_p5064_intr_disestablish;
}

void *
vorir_p5064_intr_establish(int irq, int (*func)(void *), void *arg)
{
	/* An out-of-range number would index past the table. */
	if (irq < 0 || irq >= P5064_NIRQ)
		panic("vorir_p5064_intr_establish: bogus IRQ %d", irq);
	const struct p5064_irqmap *irqmap = &p5064_irqmap[irq];
	KDASSERT(irq == irqmap->irqidx);
	struct p5064_intrhand *ih = static_cast<struct p5064_intrhand *>(
	    malloc(sizeof(*ih), M_DEVBUF, M_NOSLEEP));
	if (ih == nullptr)
		return nullptr;
	ih->ih_func = func;
	ih->ih_arg = arg;
	ih->ih_irq = 0;
	ih->ih_irqmap = irqmap;

	const int s = splhigh();
	// New handlers go to the front, so among those sharing a source the latest one runs first.
	list_insert_head(&p5064_cpuintrs[irqmap->cpuintr].cintr_list, ih, &p5064_intrhand::ih_q);
	// Only the first handler on a source touches the register; the bit has to stay set while the
	// count is above zero.
	if (++p5064_intrtab[irq].intr_refcnt == 1) {
		p5064_irqregs[irqmap->irqreg].val |= irqmap->irqbit;
		write_shadow(p5064_irqregs[irqmap->irqreg]);
	}
	splx(s);
	return ih;
}

void
vorir_p5064_intr_disestablish(void *cookie)
{
	struct p5064_intrhand *ih = static_cast<struct p5064_intrhand *>(cookie);
	const struct p5064_irqmap *irqmap = ih->ih_irqmap;
	const int s = splhigh();
	list_remove(ih, &p5064_intrhand::ih_q);
	// Other handlers may still depend on the source, so it is disabled only when the last one
	// leaves.
	if (--p5064_intrtab[irqmap->irqidx].intr_refcnt == 0) {
		p5064_irqregs[irqmap->irqreg].val &= ~irqmap->irqbit;
		write_shadow(p5064_irqregs[irqmap->irqreg]);
	}
	splx(s);
	free(ih, M_DEVBUF);
}

void
vorir_p5064_iointr(uint32_t status, uint32_t cause, uint32_t, uint32_t ipending)
{
	if (ipending & 0x4000) {
		const uint32_t err = p5064_icu_read(p5064_irqregs[P5064_ERRREG].addr);
		for (size_t i = 0; i < sizeof error_bits / sizeof error_bits[0]; i++)
			if (err & error_bits[i])
				printf("%s", error_msgs[i]);
		if (err & 0x01) {
			printf("Debug switch -- entering debugger\n");
			LED_CODE("DDB ");
			cpu_Debugger();
			LED_CODE("VRLX");
		}
		// Writes back the value read above, so a condition that arose in between is not
		// acknowledged unseen.
		p5064_icu_write(p5064_irqregs[P5064_ERRREG].addr, err);
	}

	uint32_t irqstat[P5064_NIRQREGS] = {};
	static constexpr int sampled[] = { 0, 2, 3, 4 };
	// One sample serves all three inputs. Requests from sources that are not enabled are masked
	// off, and entry 1 stays zero.
	for (int r : sampled)
		irqstat[r] = p5064_icu_read(p5064_irqregs[r].addr) & p5064_irqregs[r].val;

	// Input 2 is bit 0x1000 and goes first, so the serial ports and clock are served before PCI,
	// and PCI before input 0.
	for (int i = P5064_NCPUINTRS - 1; i >= 0; i--) {
		const uint32_t bit = 0x400u << i;
		if (!(ipending & bit))
			continue;
		struct p5064_cpuintr *ci = &p5064_cpuintrs[i];
		ci->cintr_count.ev_count++;
		for (struct p5064_intrhand *ih = list_first(&ci->cintr_list); ih != nullptr;
		    ih = list_next(ih, &p5064_intrhand::ih_q)) {
			const struct p5064_irqmap *m = ih->ih_irqmap;
			// The input is shared, so each handler's own source bit decides whether it is called.
			// Its list link is read afterwards, so the record must outlive the call.
			if (irqstat[m->irqreg] & m->irqbit) {
				p5064_intrtab[m->irqidx].intr_count.ev_count++;
				(void)(*ih->ih_func)(ih->ih_arg);
			}
		}
	}
	// Every input that requested at entry stays masked until the entry restores the
	// interrupted Status: a level source still asserted would otherwise nest at once.
	(void)_splset((int)((status & ~cause & 0xfc00) | 1));
}

KERNEL_END
