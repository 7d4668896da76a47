// The 82365 controller on the ISA bus: probe, the card-memory and card-I/O ranges, the
// choice of the status-change IRQ (probed with software card-detect changes) and the
// routing of card interrupts.
#include "dev/ic/i82365reg.h"
#include "dev/isa/isavar.h"
#include "dev/isa/pcic_isavar.h"
#include "dev/pcmcia/pcmciavar.h"
#include "kern/systm.h"
#include "machine/intr.h"

// Brings the controller up in two stages. Probe maps the ports and the memory window, looks for a
// known identification value and releases both; attach maps them again for good, fills the softc
// and settles the card I/O range. pcic_isa_config_interrupts runs later: it builds intr_mask for
// each chip with a socket, takes one IRQ for socket events or falls back to polling, and then
// finishes the sockets. Card functions draw their IRQs from the same intr_mask. g_probe and the
// counters intr_detect and intr_false link the IRQ probe to its handler.
KERNEL_BEGIN

int pcic_isa_intr_alloc_mask = 0xffff;
int pcic_irq_probe = 1;
// Both this and pcic_isa_alloc_iosize must be nonzero to replace the range chosen by the bus-width
// probe; one alone changes nothing.
int pcic_isa_alloc_iobase = 0;
int pcic_isa_alloc_iosize = 0;
int pcicsubr_debug = 0;

struct cfattach pcic_isa_ca = {"pcic_isa", {nullptr, nullptr}, sizeof(struct pcic_softc),
    pcic_isa_probe, pcic_isa_attach, nullptr, nullptr, nullptr, nullptr};

// Memory, I/O and socket operations go to the shared pcic_chip_* routines. Only the interrupt pair
// is special here, because a card's IRQ is an ISA line picked from intr_mask.
const struct pcmcia_chip_ops pcic_isa_chip_ops = {
	pcic_chip_mem_alloc, pcic_chip_mem_free, pcic_chip_mem_map, pcic_chip_mem_unmap,
	pcic_chip_io_alloc, pcic_chip_io_free, pcic_chip_io_map, pcic_chip_io_unmap,
	pcic_isa_chip_intr_establish, pcic_isa_chip_intr_disestablish,
	pcic_chip_socket_enable, pcic_chip_socket_disable, pcic_chip_socket_settype,
};

#define SDPRINTF(...)                    \
	do {                             \
		if (pcicsubr_debug)      \
			printf(__VA_ARGS__); \
	} while (0)

int
pcic_isa_probe(struct device *, struct cfdata *, void *aux)
{
	auto *ia = static_cast<struct isa_attach_info *>(aux);
	bus_space_tag_t iot = ia->ia_iot, memt = ia->ia_memt;
	bus_space_handle_t ioh, memh;

	if (ia->ia_nio < 1 || ia->ia_niomem < 1)
		return 0;
	if (ia->ia_pnpname != nullptr || ia->ia_pnpcompatnames != nullptr)
		return 0;
	if (ia->ia_io[0].ir_addr == ISA_UNKNOWN_PORT || ia->ia_iomem[0].ir_addr == -1)
		return 0;
	if (bus_space_map(iot, (bus_addr_t)ia->ia_io[0].ir_addr, PCIC_IOSIZE, 0, &ioh))
		return 0;
	// A size of 0 becomes 0x4000. On success the value is stored back in ir_size, so attach maps
	// the same window that was tested here.
	int msize = ia->ia_iomem[0].ir_size ? ia->ia_iomem[0].ir_size : 0x4000;
	if (bus_space_map(memt, (bus_addr_t)ia->ia_iomem[0].ir_addr, (bus_size_t)msize, 0,
		&memh)) {
		bus_space_unmap(iot, ioh, PCIC_IOSIZE);
		return 0;
	}
	int found = 0;
	// Tries the four index bases 0x00, 0x40, 0x80 and 0xc0; one good identification is enough.
	for (int base = 0; base < 0x100; base += 0x40) {
		bus_space_write_1(iot, ioh, PCIC_REG_INDEX, (uint8_t)base);
		if (pcic_ident_ok(bus_space_read_1(iot, ioh, PCIC_REG_DATA)))
			found++;
	}
	bus_space_unmap(iot, ioh, PCIC_IOSIZE);
	bus_space_unmap(memt, memh, (bus_size_t)msize);
	if (!found)
		return 0;
	ia->ia_nio = 1;
	ia->ia_io[0].ir_size = PCIC_IOSIZE;
	ia->ia_niomem = 1;
	ia->ia_iomem[0].ir_size = msize;
	ia->ia_ndrq = 0;
	/* No IRQ given: none to show on the attach line (the controller may poll). */
	if (ia->ia_nirq > 0 && ia->ia_irq[0].ir_irq == ISA_UNKNOWN_IRQ)
		ia->ia_nirq = 0;
	return 1;
}

void
pcic_isa_attach(struct device *, struct device *self, void *aux)
{
	auto *sc = reinterpret_cast<struct pcic_softc *>(self);
	auto *ia = static_cast<struct isa_attach_info *>(aux);
	bus_space_tag_t iot = ia->ia_iot, memt = ia->ia_memt;
	bus_space_handle_t ioh, memh;

	if (bus_space_map(iot, (bus_addr_t)ia->ia_io[0].ir_addr, PCIC_IOSIZE, 0, &ioh)) {
		printf(": can't map i/o space\n");
		return;
	}
	if (bus_space_map(memt, (bus_addr_t)ia->ia_iomem[0].ir_addr,
		(bus_size_t)ia->ia_iomem[0].ir_size, 0, &memh)) {
		printf(": can't map mem space\n");
		return;
	}
	sc->membase = (bus_addr_t)ia->ia_iomem[0].ir_addr;
	int pages = ia->ia_iomem[0].ir_size / PCIC_MEM_PAGESIZE;
	// One bit per page of the window: four pages give 0xf. Shifting a 32-bit value by 32 is
	// undefined, so 32 pages or more get the full mask directly.
	sc->subregionmask = pages >= 32 ? 0xffffffffu : (1u << pages) - 1;
	sc->ic = ia->ia_ic;
	sc->pct = &pcic_isa_chip_ops;
	sc->iot = iot;
	sc->ioh = ioh;
	sc->memt = memt;
	sc->memh = memh;
	sc->irq = ia->ia_nirq > 0 ? ia->ia_irq[0].ir_irq : -1;

	printf("\n");
	// The width probe walks sc->handle, so pcic_attach has to come first. The IRQ work is deferred
	// through config_interrupts because it counts interrupts that are really delivered.
	pcic_attach(sc);
	pcic_isa_bus_width_probe(sc, iot, ioh, (bus_addr_t)ia->ia_io[0].ir_addr, PCIC_IOSIZE);
	pcic_attach_sockets(sc);
	config_interrupts(self, pcic_isa_config_interrupts);
}

// On a bus that decodes ten address bits the controller appears again 0x400 higher. Equal bytes
// read through both mappings, for at least one present socket, are taken as that mirror.
void
pcic_isa_bus_width_probe(struct pcic_softc *sc, bus_space_tag_t iot, bus_space_handle_t ioh,
    bus_addr_t base, uint32_t length)
{
	bus_space_handle_t ioh_high;
	if (bus_space_map(iot, base + 0x400, length, 0, &ioh_high)) {
		printf("%s: can't map high i/o space\n", sc->dev.dv_xname);
		return;
	}
	bool ten_bit = false;
	for (auto &h : sc->handle) {
		if (!(h.flags & PCIC_FLAG_SOCKETP))
			continue;
		bus_space_write_1(iot, ioh, PCIC_REG_INDEX, (uint8_t)h.regbase);
		uint8_t lo = bus_space_read_1(iot, ioh, PCIC_REG_DATA);
		bus_space_write_1(iot, ioh_high, PCIC_REG_INDEX, (uint8_t)h.regbase);
		uint8_t hi = bus_space_read_1(iot, ioh_high, PCIC_REG_DATA);
		if (lo == hi)
			ten_bit = true;
	}
	bus_space_unmap(iot, ioh_high, length);
	if (ten_bit) {
		// 0x300 + 0x0ff ends at 0x3ff, the last port ten bits can address. The other range runs
		// from 0x400 to 0xfff and needs twelve bits.
		sc->iobase = 0x300;
		sc->iosize = 0x0ff;
	} else {
		sc->iobase = 0x400;
		sc->iosize = 0xbff;
	}
	SDPRINTF("%s: bus_space_alloc range 0x%04lx-0x%04lx (probed)\n", sc->dev.dv_xname,
	    (u_long)sc->iobase, (u_long)(sc->iobase + sc->iosize));
	if (pcic_isa_alloc_iobase && pcic_isa_alloc_iosize) {
		sc->iobase = (bus_addr_t)pcic_isa_alloc_iobase;
		sc->iosize = (bus_size_t)pcic_isa_alloc_iosize;
		SDPRINTF("%s: bus_space_alloc range 0x%04lx-0x%04lx (config override)\n",
		    sc->dev.dv_xname, (u_long)sc->iobase, (u_long)(sc->iobase + sc->iosize));
	}
}

void
pcic_isa_config_interrupts(struct device *self)
{
	auto *sc = reinterpret_cast<struct pcic_softc *>(self);
	int chipmask = 0xffff;

	for (int chip = 0; chip < PCIC_NSLOTS / 2; chip++) {
		struct pcic_handle *h = nullptr;
		for (int s = 0; s < 2; s++)
			if (sc->handle[2 * chip + s].flags & PCIC_FLAG_SOCKETP) {
				h = &sc->handle[2 * chip + s];
				break;
			}
		if (h == nullptr)
			continue;
		// With the default mask of 0xffff this leaves 0xdeb8. A PD67XX chip, or any chip when
		// pcic_irq_probe is 0, keeps this untested value.
		sc->intr_mask[chip] = pcic_isa_intr_alloc_mask & PCIC_INTR_IRQ_VALIDMASK;
		if (pcic_irq_probe && h->vendor != PCIC_VENDOR_CIRRUS_PD67XX)
			sc->intr_mask[chip] = pcic_isa_probe_interrupts(sc, h);
		// One IRQ serves the events of all chips, so the candidates are the intersection: masks
		// 0x0220 and 0x0420 leave 0x0020.
		chipmask &= sc->intr_mask[chip];
	}
	int chipuniq = 1;
	for (int chip = 0; chip < PCIC_NSLOTS / 2; chip++) {
		if (!(sc->handle[2 * chip].flags & PCIC_FLAG_SOCKETP) &&
		    !(sc->handle[2 * chip + 1].flags & PCIC_FLAG_SOCKETP))
			continue;
		// A chip with nothing outside chipmask depends on the common lines for its cards. With
		// 0x0220 and 0x0420, each chip still has a line of its own and chipuniq stays 1.
		if ((sc->intr_mask[chip] & ~chipmask) == 0)
			chipuniq = 0;
	}

	// Raised only after the probe loop, which needs its interrupts delivered. Holding it until the
	// sockets are finished keeps pcic_intr from running on half-built state.
	int s = splhigh();
	const char *name = sc->dev.dv_xname;
	// Bit 0 of the configuration flags forces polling, even when an IRQ was configured.
	if (sc->dev.dv_cfdata != nullptr && (sc->dev.dv_cfdata->cf_flags & 1)) {
		printf("%s: ", name);
		sc->irq = -1;
	} else if (sc->irq == -1) {
		int irq;
		if (chipmask == 0 || isa_intr_alloc(sc->ic, chipmask, IST_EDGE, &irq)) {
			printf("%s: no available irq; ", name);
			sc->irq = -1;
		} else if ((chipmask & ~(1 << irq)) == 0 && chipuniq == 0) {
			// The IRQ found is the only common one and some chip has no other, so it is left to
			// the cards and socket events are polled.
			printf("%s: can't share irq with cards; ", name);
			sc->irq = -1;
		} else {
			sc->irq = irq;
		}
	} else if (!(chipmask & (1 << sc->irq))) {
		// Only a warning: the configured IRQ is still established below.
		printf("%s: warning: configured irq %d not detected as available\n", name,
		    sc->irq);
	}
	if (sc->irq != -1) {
		sc->ih = isa_intr_establish(sc->ic, sc->irq, IST_EDGE, IPL_TTY, pcic_intr, sc);
		if (sc->ih == nullptr) {
			printf("%s: can't establish interrupt", name);
			sc->irq = -1;
		}
	}
	if (sc->irq == -1)
		printf("polling for socket events\n");
	else
		printf("%s: using irq %d for socket events\n", name, sc->irq);
	pcic_attach_sockets_finish(sc);
	splx(s);
}

namespace {

/* The probe's state; one chip is probed at a time, before any card work. */
struct probe_ctx {
	struct pcic_handle *h;
	void *ih;
};
// The handler sets ih to null when it shuts itself off. The probe loop checks it to stop
// triggering and to avoid removing the handler twice.
probe_ctx g_probe;

int
pcic_isa_intr_probe_handler(void *arg)
{
	auto *h = static_cast<struct pcic_handle *>(arg);
	struct pcic_softc *sc = h->sc;
	// Reading the status also clears it, so one card-detect change is not counted again on the
	// next interrupt.
	uint8_t cscreg = pcic_read(h, PCIC_CSC);
	if (cscreg & PCIC_CSC_CD) {
		sc->intr_detect++;
		if (pcicsubr_debug || sc->intr_detect % 20 == 0)
			printf(".");
		return 1;
	}
	sc->intr_false++;
	// The probe zeroes intr_false before each trigger, so it takes 41 false interrupts within one
	// trigger to get here.
	if (sc->intr_false > 40) {
		/* Not ours and it keeps firing: shut it off. */
		isa_intr_disestablish(sc->ic, g_probe.ih);
		g_probe.ih = nullptr;
		pcic_write(h, PCIC_CSC_INTR, 0);
		delay(10);
	}
	SDPRINTF("%s", cscreg ? "o" : "X");
	return cscreg ? 1 : 0;
}

} // namespace

// Tests the IRQs in the chip's mask one by one, routing status changes to the line and raising 40
// software card-detect changes. Returns a bit mask of the lines that answered reliably, 0 if none
// did. The extra reads of PCIC_CSC discard stale status that could be counted by mistake.
int
pcic_isa_probe_interrupts(struct pcic_softc *sc, struct pcic_handle *h)
{
	int mask = sc->intr_mask[h->chip];
	int result = 0;

	printf("%s: controller %d detecting irqs with mask 0x%04x:", sc->dev.dv_xname, h->chip,
	    mask);
	(void)pcic_read(h, PCIC_CSC);
	pcic_write(h, PCIC_CSC_INTR, 0);
	pcic_write(h, PCIC_INTR, pcic_read(h, PCIC_INTR) & (PCIC_INTR_RESET | PCIC_INTR_CARDTYPE_IO));
	(void)pcic_read(h, PCIC_CSC);
	uint8_t cd = pcic_read(h, PCIC_CARD_DETECT);

	for (int irq = 0; irq < 16; irq++) {
		if (!(mask & (1 << irq)))
			continue;
		int got;
		// A mask with a single bit asks about this line alone; failure means it is in use, and it
		// stays out of the result.
		if (isa_intr_alloc(sc->ic, 1 << irq, IST_PULSE, &got)) {
			SDPRINTF("currently allocated\n");
			continue;
		}
		pcic_write(h, PCIC_CSC_INTR,
		    (uint8_t)(((irq & 0xf) << PCIC_CSC_INTR_IRQ_SHIFT) | PCIC_CSC_INTR_CD_ENABLE));
		delay(10);
		(void)pcic_read(h, PCIC_CSC);
		g_probe.h = h;
		g_probe.ih = isa_intr_establish(sc->ic, irq, IST_EDGE, IPL_TTY,
		    pcic_isa_intr_probe_handler, h);
		if (g_probe.ih == nullptr) {
			/* Someone else holds the line: this IRQ is not for the cards. */
			printf(" (irq %d: cant get interrupt)", irq);
			pcic_write(h, PCIC_CSC_INTR, 0);
			continue;
		}
		sc->intr_detect = 0;
		for (int i = 0; i < 40 && g_probe.ih != nullptr; i++) {
			sc->intr_false = 0;
			pcic_write(h, PCIC_CARD_DETECT, cd | PCIC_CARD_DETECT_SW_INTR);
			delay(100);
			(void)pcic_read(h, PCIC_CSC);
		}
		// Two lost triggers out of 40 are tolerated. A line shut off early by the handler normally
		// falls short of 38, and a count above 40 means changes that were not triggered here.
		if (sc->intr_detect >= 38 && sc->intr_detect <= 40) {
			printf("%d", irq);
			result |= 1 << irq;
		}
		if (g_probe.ih != nullptr) {
			isa_intr_disestablish(sc->ic, g_probe.ih);
			g_probe.ih = nullptr;
			pcic_write(h, PCIC_CSC_INTR, 0);
			delay(10);
		}
	}
	printf("%s\n", result ? "" : " none");
	return result;
}

void *
pcic_isa_chip_intr_establish(pcmcia_chipset_handle_t pch, struct pcmcia_function *pf,
    int ipl, int (*fct)(void *), void *arg)
{
	auto *h = static_cast<struct pcic_handle *>(pch);
	struct pcic_softc *sc = h->sc;
	int ist, irq;

	/* The controller presents a card's level request as an edge to the ISA bus. */
	if (pf->cfe->flags & PCMCIA_CFE_IRQLEVEL)
		ist = IST_EDGE;
	else if (pf->cfe->flags & PCMCIA_CFE_IRQPULSE)
		ist = IST_PULSE;
	else
		ist = IST_EDGE;

	// The choice is limited to intr_mask, so pcic_isa_config_interrupts must have filled it for
	// this chip first.
	if (isa_intr_alloc(sc->ic, sc->intr_mask[h->chip], ist, &irq))
		return nullptr;
	// The number is remembered even when the socket is off; the register is written only for an
	// enabled one. The low four bits select the IRQ and the rest are kept: 0x60 with IRQ 5 becomes
	// 0x65.
	h->ih_irq = irq;
	if (h->flags & PCIC_FLAG_ENABLED)
		pcic_write(h, PCIC_INTR, (uint8_t)((pcic_read(h, PCIC_INTR) & 0xf0) | irq));
	void *ih = isa_intr_establish(sc->ic, irq, ist, ipl, fct, arg);
	if (ih == nullptr)
		return nullptr;
	printf("%s: card irq %d\n", h->pcmcia->dv_xname, irq);
	return ih;
}

// Undoes the establish step: ih_irq goes back to 0, and on an enabled socket the IRQ selection
// bits are cleared while the upper four bits stay.
void
pcic_isa_chip_intr_disestablish(pcmcia_chipset_handle_t pch, void *ih)
{
	auto *h = static_cast<struct pcic_handle *>(pch);
	isa_intr_disestablish(h->sc->ic, ih);
	h->ih_irq = 0;
	if (h->flags & PCIC_FLAG_ENABLED)
		pcic_write(h, PCIC_INTR, pcic_read(h, PCIC_INTR) & 0xf0);
}

KERNEL_END
