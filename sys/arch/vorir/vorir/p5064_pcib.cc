// The P-5064's PCI-ISA bridge: programs the two cascaded ICUs and their edge/level
// register, dispatches what they report on board source 13, and routes each ISA line
// either to the board controller or to the ICUs.
#include "kern/systm.h"
#include "kern/device.h"
#include "kern/malloc.h"
#include "machine/intr.h"
#include "dev/isa/isavar.h"
#include "dev/pci/pcivar.h"
#include "vorir/p5064_pcibvar.h"
#include "vorir/intr_hooks.h"
#include "vorir/p5064var.h"

// Merges the ICU lines into one board interrupt and offers the ISA bus a chipset that hides which
// controller serves a line. pcib_attach masks every line, hooks pcib_intr to the board source and
// defers attaching the ISA bus. Establishing a handler then opens its line, and removing the last
// one masks it. The softc's sc_imask (1 = masked) and sc_elcr (1 = level) are the master copies of
// the registers, and pcib_set_icus writes them out after a change. Handler lists are changed at
// splhigh because pcib_intr walks them.
KERNEL_BEGIN

namespace {

/* Ports in the PCI I/O space. */
constexpr bus_addr_t IO_ICU1 = 0x20, IO_ICU2 = 0xa0, IO_ELCR = 0x4d0;
constexpr bus_size_t ICU_NPORTS = 2, ELCR_NPORTS = 2;
constexpr bus_size_t PIC_CMD = 0, PIC_DATA = 1;

/* The ICUs' combined output on the board controller. */
constexpr int P5064_BRIDGE_SOURCE = 13;

constexpr int IRQ_SLAVE = 2;		/* ICU1's input from ICU2 */
constexpr uint16_t PCIB_RESERVED_LINES = 0xd1df;

/* Initialisation and operation command words. */
constexpr uint8_t ICW1_CASCADE_ICW4 = 0x11;	/* edge, cascaded, ICW4 follows */
// No vector is used: pcib_intr learns the line by polling, so both ICUs can have base 0.
constexpr uint8_t ICW2_VECTOR = 0x00;
// The master takes a bit mask (0x04) where the slave takes a plain number (2), though both mean
// the same input.
constexpr uint8_t ICW3_MASTER = 1 << IRQ_SLAVE;	/* slave on input 2 */
constexpr uint8_t ICW3_SLAVE = IRQ_SLAVE;	/* its identity */
constexpr uint8_t ICW4_8086 = 0x01;
constexpr uint8_t OCW3_SPECIAL_MASK = 0x68;
constexpr uint8_t OCW3_READ_IRR = 0x0a;
constexpr uint8_t OCW3_POLL = 0x0c;
constexpr uint8_t OCW2_SPECIFIC_EOI = 0x60;
constexpr uint8_t POLL_INTR = 0x80;		/* an interrupt is pending */
constexpr uint8_t POLL_LEVEL = 0x07;		/* the highest pending input */

/* A level line whose device never quiets is left to interrupt again later. */
constexpr int PCIB_MAX_PASSES = 16;

inline struct pcib_softc *
pcib_sc(void *v)
{
	return static_cast<struct pcib_softc *>(v);
}

inline bool
board_line(int irq)
{
	return p5064_isa_to_irqmap[irq] != -1;
}

// The order is fixed by the chip: ICW1 on the command port starts the sequence, and the next three
// data-port writes are taken as ICW2, ICW3 and ICW4. Only after those does a data-port write set
// the mask.
void
icu_init(struct pcib_softc *sc, bus_space_handle_t h, uint8_t icw3, uint8_t mask)
{
	bus_space_write_1(sc->sc_iot, h, PIC_CMD, ICW1_CASCADE_ICW4);
	bus_space_write_1(sc->sc_iot, h, PIC_DATA, ICW2_VECTOR);
	bus_space_write_1(sc->sc_iot, h, PIC_DATA, icw3);
	bus_space_write_1(sc->sc_iot, h, PIC_DATA, ICW4_8086);
	bus_space_write_1(sc->sc_iot, h, PIC_DATA, mask);
	bus_space_write_1(sc->sc_iot, h, PIC_CMD, OCW3_SPECIAL_MASK);
	bus_space_write_1(sc->sc_iot, h, PIC_CMD, OCW3_READ_IRR);
}

} // namespace

const char *const pcib_intrnames[PCIB_NLINES] = {
	"irq 0", "irq 1", "irq 2", "irq 3", "irq 4", "irq 5", "irq 6", "irq 7",
	"irq 8", "irq 9", "irq 10", "irq 11", "irq 12", "irq 13", "irq 14", "irq 15",
};

struct cfattach pcib_ca = {"pcib", {nullptr, nullptr}, sizeof(struct pcib_softc),
    pcib_match, pcib_attach, nullptr, nullptr, nullptr, nullptr};

int
pcib_match(struct device *, struct cfdata *, void *aux)
{
	auto *pa = static_cast<struct pci_attach_info *>(aux);
	return PCI_CLASS(pa->pa_class) == PCI_CLASS_BRIDGE &&
	    PCI_SUBCLASS(pa->pa_class) == PCI_SUBCLASS_BRIDGE_ISA;
}

// Each failed mapping releases the windows mapped before it, so a bridge left idle holds no ports.
// No ISA bus is attached in that case either.
void
pcib_attach(struct device *, struct device *self, void *aux)
{
	auto *sc = reinterpret_cast<struct pcib_softc *>(self);
	auto *pa = static_cast<struct pci_attach_info *>(aux);
	char devinfo[256];

	pci_devinfo(pa->pa_id, pa->pa_class, 0, devinfo, sizeof devinfo);
	printf(": %s (rev. 0x%02x)\n", devinfo, PCI_REVISION(pa->pa_class));

	/* Without all three windows the ICUs cannot be programmed: the bridge stays idle. */
	sc->sc_iot = &p5064_configuration.io_tag;
	if (bus_space_map(sc->sc_iot, IO_ELCR, ELCR_NPORTS, 0, &sc->sc_ioh_elcr) != 0) {
		printf("%s: unable to map ELCR registers\n", sc->sc_dev.dv_xname);
		return;
	}
	if (bus_space_map(sc->sc_iot, IO_ICU1, ICU_NPORTS, 0, &sc->sc_ioh_icu1) != 0) {
		printf("%s: unable to map ICU1 registers\n", sc->sc_dev.dv_xname);
		bus_space_unmap(sc->sc_iot, sc->sc_ioh_elcr, ELCR_NPORTS);
		return;
	}
	if (bus_space_map(sc->sc_iot, IO_ICU2, ICU_NPORTS, 0, &sc->sc_ioh_icu2) != 0) {
		printf("%s: unable to map ICU2 registers\n", sc->sc_dev.dv_xname);
		bus_space_unmap(sc->sc_iot, sc->sc_ioh_icu1, ICU_NPORTS);
		bus_space_unmap(sc->sc_iot, sc->sc_ioh_elcr, ELCR_NPORTS);
		return;
	}

	// Everything starts masked and edge-triggered, so no ICU line can interrupt until a handler is
	// established for it.
	sc->sc_imask = 0xffff;
	sc->sc_elcr = 0;
	icu_init(sc, sc->sc_ioh_icu1, ICW3_MASTER, (uint8_t)sc->sc_imask);
	icu_init(sc, sc->sc_ioh_icu2, ICW3_SLAVE, (uint8_t)(sc->sc_imask >> 8));
	bus_space_write_1(sc->sc_iot, sc->sc_ioh_elcr, 0, (uint8_t)sc->sc_elcr);
	bus_space_write_1(sc->sc_iot, sc->sc_ioh_elcr, 1, (uint8_t)(sc->sc_elcr >> 8));

	sc->sc_parent_ic = &p5064_configuration.isa_chipset;
	sc->sc_reserved = PCIB_RESERVED_LINES;
	sc->sc_ic.ic_v = sc;
	sc->sc_ic.ic_attach_hook = nullptr;	/* set when the isa bus is attached */
	sc->sc_ic.ic_intr_evcnt = pcib_isa_intr_evcnt;
	sc->sc_ic.ic_intr_establish = pcib_isa_intr_establish;
	sc->sc_ic.ic_intr_disestablish = pcib_isa_intr_disestablish;
	sc->sc_ic.ic_intr_alloc = pcib_isa_intr_alloc;

	// The lists must be valid before pcib_intr is hooked up below, since it walks them on its
	// first call.
	for (int i = 0; i < PCIB_NLINES; i++) {
		list_init(&sc->sc_lines[i].handlers);
		evcnt_attach_dynamic(&sc->sc_lines[i].count, EVCNT_TYPE_INTR, nullptr, "pcib",
		    pcib_intrnames[i]);
		sc->sc_lines[i].type = IST_NONE;
	}

	sc->sc_ih = (*vorir_intr_establish)(P5064_BRIDGE_SOURCE, pcib_intr, sc);
	// A null return is only reported: the ISA bus still attaches and the board-routed lines do not
	// depend on this handler.
	if (sc->sc_ih == nullptr)
		printf("%s: WARNING: unable to register interrupt handler\n",
		    sc->sc_dev.dv_xname);

	// The ISA bus is attached only after the other devices on the bridge's parent bus have been
	// configured.
	config_defer(self, pcib_bridge_callback);
}

void
pcib_isa_attach_hook(struct device *, struct device *, struct isabus_attach_info *)
{
}

void
pcib_bridge_callback(struct device *self)
{
	auto *sc = reinterpret_cast<struct pcib_softc *>(self);
	struct isabus_attach_info iba = {};

	sc->sc_ic.ic_attach_hook = pcib_isa_attach_hook;
	iba.iba_busname = nullptr;
	iba.iba_iot = &p5064_configuration.io_tag;
	iba.iba_memt = &p5064_configuration.mem_tag;
	iba.iba_dmat = &p5064_configuration.isa_dma_tag;
	iba.iba_ic = &sc->sc_ic;
	(void)config_found_sm_loc(self, "isabus", nullptr, &iba, isabusprint, nullptr);
}

void
pcib_set_icus(struct pcib_softc *sc)
{
	/* The cascade input is open exactly while some slave line is. */
	if ((sc->sc_imask & 0xff00) == 0xff00)
		sc->sc_imask |= 1 << IRQ_SLAVE;
	else
		sc->sc_imask &= (uint16_t)~(1 << IRQ_SLAVE);
	bus_space_write_1(sc->sc_iot, sc->sc_ioh_icu1, PIC_DATA, (uint8_t)sc->sc_imask);
	bus_space_write_1(sc->sc_iot, sc->sc_ioh_icu2, PIC_DATA, (uint8_t)(sc->sc_imask >> 8));
	bus_space_write_1(sc->sc_iot, sc->sc_ioh_elcr, 0, (uint8_t)sc->sc_elcr);
	bus_space_write_1(sc->sc_iot, sc->sc_ioh_elcr, 1, (uint8_t)(sc->sc_elcr >> 8));
}

/*
 * Polls the ICUs and runs the handlers of each reported line. The poll word names the
 * line in its low three bits only. After a bounded number of passes a line still
 * asserted is left pending: it interrupts again once the dispatcher returns.
 */
int
pcib_intr(void *v)
{
	struct pcib_softc *sc = pcib_sc(v);

	for (int pass = 0; pass < PCIB_MAX_PASSES; pass++) {
		// The poll command makes the next read return the poll word, and that read also
		// acknowledges the interrupt. This is why each reported line needs an end-of-interrupt
		// below.
		bus_space_write_1(sc->sc_iot, sc->sc_ioh_icu1, PIC_CMD, OCW3_POLL);
		uint8_t r = bus_space_read_1(sc->sc_iot, sc->sc_ioh_icu1, PIC_CMD);
		if ((r & POLL_INTR) == 0)
			break;
		int irq = r & POLL_LEVEL;
		if (irq == IRQ_SLAVE) {
			bus_space_write_1(sc->sc_iot, sc->sc_ioh_icu2, PIC_CMD, OCW3_POLL);
			uint8_t r2 = bus_space_read_1(sc->sc_iot, sc->sc_ioh_icu2, PIC_CMD);
			if (r2 & POLL_INTR)
				irq = (r2 & POLL_LEVEL) + 8;
		}

		struct pcib_line *line = &sc->sc_lines[irq];
		line->count.ev_count++;
		// Every handler runs, whatever the others return, because several devices on a shared line
		// may be asserting it. The next link is read after the call, so a handler must not
		// disestablish itself.
		for (struct pcib_intrhand *ih = list_first(&line->handlers); ih != nullptr;
		    ih = list_next(ih, &pcib_intrhand::ih_q))
			(void)(*ih->ih_func)(ih->ih_arg);

		if (irq >= 8) {
			bus_space_write_1(sc->sc_iot, sc->sc_ioh_icu2, PIC_CMD,
			    OCW2_SPECIFIC_EOI | (irq & 7));
			bus_space_write_1(sc->sc_iot, sc->sc_ioh_icu1, PIC_CMD,
			    OCW2_SPECIFIC_EOI | IRQ_SLAVE);
		} else
			bus_space_write_1(sc->sc_iot, sc->sc_ioh_icu1, PIC_CMD,
			    OCW2_SPECIFIC_EOI | irq);
	}
	return 1;
}

// Returns the board controller's counter for a line wired there, the bridge's own for the rest,
// and null for a number out of range.
const struct evcnt *
pcib_isa_intr_evcnt(void *v, int irq)
{
	struct pcib_softc *sc = pcib_sc(v);

	if (irq < 0 || irq >= PCIB_NLINES)
		return nullptr;
	if (board_line(irq))
		return (*sc->sc_parent_ic->ic_intr_evcnt)(sc->sc_parent_ic->ic_v, irq);
	return &sc->sc_lines[irq].count;
}

// Bad arguments panic, while a sharing conflict or lack of memory returns null. The level is
// passed on for board lines only; handlers on ICU lines all run from pcib_intr on the one board
// source.
void *
pcib_isa_intr_establish(void *v, int irq, int type, int level, int (*fn)(void *), void *arg)
{
	struct pcib_softc *sc = pcib_sc(v);

	if (irq < 0 || irq >= PCIB_NLINES || irq == IRQ_SLAVE || type == IST_NONE)
		panic("pcib_isa_intr_establish: bad irq or type");
	if (board_line(irq))
		return (*sc->sc_parent_ic->ic_intr_establish)(sc->sc_parent_ic->ic_v, irq, type,
		    level, fn, arg);

	struct pcib_line *line = &sc->sc_lines[irq];
	// An unused line takes any type. After that, a line is shared only by handlers of the same
	// type, so level joins level but not edge.
	switch (line->type) {
	case IST_NONE:
		break;
	case IST_PULSE:
		return nullptr;		/* a pulse line is never shared */
	default:
		if (line->type != type)
			return nullptr;
		break;
	}

	// Allocated before any state changes, so a failure here leaves the line as it was.
	auto *ih = static_cast<struct pcib_intrhand *>(
	    malloc(sizeof(struct pcib_intrhand), M_DEVBUF, M_NOSLEEP));
	if (ih == nullptr)
		return nullptr;
	ih->ih_func = fn;
	ih->ih_arg = arg;
	ih->ih_irq = irq;
	ih->ih_pad = 0;

	// Keeps pcib_intr out until the list, mask, type and trigger mode agree. The handler is linked
	// in before the line is opened, so the first interrupt finds it.
	SplGuard g(splhigh());
	list_insert_head(&line->handlers, ih, &pcib_intrhand::ih_q);
	sc->sc_imask &= (uint16_t)~(1 << irq);
	line->type = type;
	if (type == IST_LEVEL)
		sc->sc_elcr |= (uint16_t)(1 << irq);
	else
		sc->sc_elcr &= (uint16_t)~(1 << irq);
	pcib_set_icus(sc);
	return ih;
}

void
pcib_isa_intr_disestablish(void *v, void *cookie)
{
	struct pcib_softc *sc = pcib_sc(v);
	auto *ih = static_cast<struct pcib_intrhand *>(cookie);

	if (board_line(ih->ih_irq)) {
		(*sc->sc_parent_ic->ic_intr_disestablish)(sc->sc_parent_ic->ic_v, cookie);
		return;
	}
	{
		SplGuard g(splhigh());
		struct pcib_line *line = &sc->sc_lines[ih->ih_irq];
		list_remove(ih, &pcib_intrhand::ih_q);
		// While other handlers remain, the line stays open for them.
		if (list_empty(&line->handlers)) {
			sc->sc_imask |= (uint16_t)(1 << ih->ih_irq);
			pcib_set_icus(sc);
		}
	}
	// Freed only after it is off the list, so the dispatcher can no longer reach it.
	free(ih, M_DEVBUF);
}

// Picks a line from mask, returning 0 with *irq set or 1 if none fits. The first unused line wins
// at once; otherwise the same-type line with the fewest handlers does, the lowest number on a tie.
// If the mask allows only 5 and 9, both level with two and one handlers, a level request gets 9.
// Nothing is reserved: the caller still has to establish the line.
int
pcib_isa_intr_alloc(void *v, int mask, int type, int *irq)
{
	struct pcib_softc *sc = pcib_sc(v);

	if (type == IST_NONE)
		panic("pcib_intr_alloc: bogus type");
	mask &= ~sc->sc_reserved;

	int best = -1, best_count = 0;
	for (int i = 0; i < PCIB_NLINES; i++) {
		if ((mask & (1 << i)) == 0)
			continue;
		const struct pcib_line *line = &sc->sc_lines[i];
		if (line->type == IST_NONE) {
			best = i;
			break;
		}
		if (line->type == IST_PULSE || line->type != type)
			continue;
		int n = 0;
		for (const struct pcib_intrhand *ih = list_first(&line->handlers); ih != nullptr;
		    ih = list_next(ih, &pcib_intrhand::ih_q))
			n++;
		if (best == -1 || n < best_count) {
			best = i;
			best_count = n;
		}
	}
	if (best == -1)
		return 1;
	*irq = best;
	return 0;
}

// The chipset decides how a compatibility channel is wired; with no hook set, the caller gets
// null.
void *
pciide_machdep_compat_intr_establish(struct device *dev, struct pci_attach_info *pa,
    int chan, int (*fn)(void *), void *arg)
{
	pci_chipset_tag_t pc = pa->pa_pc;
	if (pc->pc_pciide_compat_intr_establish == nullptr)
		return nullptr;
	return (*pc->pc_pciide_compat_intr_establish)(pc->pc_intr_v, dev, pa, chan, fn, arg);
}

KERNEL_END
