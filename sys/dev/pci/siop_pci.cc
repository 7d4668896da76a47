/*
 * 53c8xx PCI front end: matches the chips of the product table, maps the registers
 * (memory when the chip offers it, else I/O) and the on-chip script RAM, establishes
 * the interrupt and hands over to the chip core.
 */
#include "kern/systm.h"
#include "kern/device.h"
#include "machine/intr.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "dev/pci/siop_pcivar.h"
#include "dev/ic/siopvar.h"
#include "vorir/p5064_pcibvar.h"

// Brings a 53c8xx chip from PCI match to a running core. siop_pci_attach_common copies the product
// row into the common softc, chooses a register mapping, maps the script RAM if the chip has it
// and establishes the interrupt handler that its caller supplies. It returns 1 on success and 0 on
// failure, and siop_pci_attach calls siop_attach only after a 1.
KERNEL_BEGIN

#define SIOP_PCI_IOBAR		0x10
#define SIOP_PCI_MEMBAR		0x14
#define SIOP_PCI_RAMBAR32	0x18
#define SIOP_PCI_RAMBAR64	0x1c

struct siop_pci_softc {
	// Has to stay first: autoconfiguration hands over a struct device pointer, which
	// siop_pci_attach casts to this structure.
	struct siop_softc siop;
	struct siop_pci_state siop_pci;
};

static int
siop_pci_match(struct device *, struct cfdata *, void *aux)
{
	auto *pa = static_cast<struct pci_attach_info *>(aux);
	return siop_lookup_product(pa->pa_id, PCI_REVISION(pa->pa_class)) != nullptr;
}

int
siop_pci_attach_common(struct siop_pci_state *pci, struct siop_common_softc *sc, struct pci_attach_info *pa,
    int (*intr)(void *))
{
	const char *name = sc->sc_dev.dv_xname;
	pci_chipset_tag_t pc = pa->pa_pc;

	aprint_naive(": SCSI controller\n");
	// The same lookup as in the match, so a null here means that the two disagree.
	pci->sc_pp = siop_lookup_product(pa->pa_id, PCI_REVISION(pa->pa_class));
	if (pci->sc_pp == nullptr) {
		aprint_error("sym: broken match/attach!!\n");
		return 0;
	}
	sc->features = pci->sc_pp->features;
	sc->maxburst = pci->sc_pp->maxburst;
	sc->maxoff = pci->sc_pp->maxoff;
	sc->clock_div = pci->sc_pp->clock_div;
	sc->clock_period = pci->sc_pp->clock_period;
	sc->ram_size = (int)pci->sc_pp->ram_size;
	// The core reaches the PCI part of a chip reset through this hook, so it is set before
	// siop_attach runs.
	sc->sc_reset = siop_pci_reset;
	aprint_normal(": %s\n", pci->sc_pp->name);
	pci->sc_pc = pc;
	pci->sc_pcitag = pa->pa_tag;
	sc->sc_dmat = pa->pa_dmat;

	pcireg_t memtype = pci_mapreg_type(pc, pa->pa_tag, SIOP_PCI_MEMBAR);
	bus_space_tag_t memt = nullptr, iot = nullptr;
	bus_space_handle_t memh = 0, ioh = 0;
	bus_addr_t memaddr = 0, ioaddr = 0;
	bool memh_valid = false;
	if (memtype == (PCI_MAPREG_TYPE_MEM | PCI_MAPREG_MEM_TYPE_32BIT) ||
	    memtype == (PCI_MAPREG_TYPE_MEM | PCI_MAPREG_MEM_TYPE_64BIT))
		memh_valid = pci_mapreg_map(pa, SIOP_PCI_MEMBAR, memtype, 0, &memt, &memh, &memaddr, nullptr) == 0;
	// The I/O range is mapped even when memory already works, but it is used only if the memory
	// mapping failed.
	bool ioh_valid = pci_mapreg_map(pa, SIOP_PCI_IOBAR, PCI_MAPREG_TYPE_IO, 0, &iot, &ioh, &ioaddr, nullptr) == 0;
	if (memh_valid) {
		sc->sc_rt = memt, sc->sc_rh = memh, sc->sc_raddr = memaddr;
	} else if (ioh_valid) {
		sc->sc_rt = iot, sc->sc_rh = ioh, sc->sc_raddr = ioaddr;
	} else {
		aprint_error("%s: unable to map device registers\n", name);
		return 0;
	}

	if (sc->features & SF_CHIP_RAM) {
		int bar;
		// A 64-bit memory BAR takes two slots, 0x14 and 0x18, which moves the RAM's BAR from 0x18
		// to 0x1c. A chip with RAM whose register BAR is not memory is refused, even if its
		// registers were reached through I/O.
		if (memtype == (PCI_MAPREG_TYPE_MEM | PCI_MAPREG_MEM_TYPE_32BIT))
			bar = SIOP_PCI_RAMBAR32;
		else if (memtype == (PCI_MAPREG_TYPE_MEM | PCI_MAPREG_MEM_TYPE_64BIT))
			bar = SIOP_PCI_RAMBAR64;
		else {
			aprint_error("%s: invalid memory type %d\n", name, (int)memtype);
			return 0;
		}
		if (pci_mapreg_map(pa, bar, memtype, 0, &sc->sc_ramt, &sc->sc_ramh, &sc->sc_scriptaddr, nullptr) != 0) {
			aprint_error("%s: can't map on-board RAM\n", name);
			/* The core keeps its script in host memory instead. */
			sc->features &= ~(uint32_t)SF_CHIP_RAM;
		} else {
			aprint_normal("%s: using on-board RAM\n", name);
		}
	}

	int ih;
	if ((*pc->pc_intr_map)(pa, &ih) != 0) {
		aprint_error("%s: couldn't map interrupt\n", name);
		return 0;
	}
	const char *intrstr = (*pc->pc_intr_string)(pc->pc_intr_v, ih);
	// The handler receives the common softc as its argument, not the PCI state.
	pci->sc_ih = (*pc->pc_intr_establish)(pc->pc_intr_v, ih, IPL_BIO, intr, sc);
	if (pci->sc_ih == nullptr) {
		aprint_error("%s: couldn't establish interrupt", name);
		if (intrstr != nullptr)
			aprint_error(" at %s", intrstr);
		aprint_error("\n");
		return 0;
	}
	aprint_normal("%s: interrupting at %s\n", name, intrstr != nullptr ? intrstr : "unknown interrupt");
	return 1;
}

static void
siop_pci_attach(struct device *, struct device *self, void *aux)
{
	auto *sc = reinterpret_cast<struct siop_pci_softc *>(self);
	if (siop_pci_attach_common(&sc->siop_pci, &sc->siop.sc_c, static_cast<struct pci_attach_info *>(aux),
	    siop_intr) == 0)
		return;
	siop_attach(&sc->siop);
}

struct cfattach siop_pci_ca = {"siop_pci", {nullptr, nullptr}, sizeof(struct siop_pci_softc),
    siop_pci_match, siop_pci_attach, nullptr, nullptr, nullptr, nullptr};

KERNEL_END
