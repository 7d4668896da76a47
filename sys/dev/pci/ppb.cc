// The PCI-PCI bridge: attaches the pci bus of its secondary side, as numbered by the
// resource configuration.
#include "dev/pci/pcivar.h"
#include "kern/systm.h"

// Matches PCI-PCI bridges by class and attaches a pci bus for the far side. ppbattach reads the
// bus number from the bridge and passes the parent's bus tags, DMA tags and interrupt routing down
// to the child, with pcibusprint reporting the result.
KERNEL_BEGIN

struct cfattach ppb_ca = {"ppb", {nullptr, nullptr}, sizeof(struct ppb_softc), ppbmatch,
    ppbattach, nullptr, nullptr, nullptr, nullptr};

int
ppbmatch(struct device *parent, struct cfdata *cf, void *aux)
{
	struct pci_attach_info *pa = static_cast<struct pci_attach_info *>(aux);
	return PCI_CLASS(pa->pa_class) == PCI_CLASS_BRIDGE &&
	    PCI_SUBCLASS(pa->pa_class) == PCI_SUBCLASS_BRIDGE_PCI;
}

void
ppbattach(struct device *parent, struct device *self, void *aux)
{
	struct ppb_softc *sc = reinterpret_cast<struct ppb_softc *>(self);
	struct pci_attach_info *pa = static_cast<struct pci_attach_info *>(aux);
	char devinfo[256];

	pci_devinfo(pa->pa_id, pa->pa_class, 0, devinfo, sizeof(devinfo));
	aprint_normal(": %s (rev. 0x%02x)\n", devinfo, PCI_REVISION(pa->pa_class));
	aprint_naive("\n");

	sc->sc_pc = pa->pa_pc;
	sc->sc_tag = pa->pa_tag;

	pcireg_t busdata = pci_conf_read(pa->pa_pc, pa->pa_tag, PPB_REG_BUSINFO);
	// Bus 0 is the root, so a secondary number of 0 means that the bridge was not numbered.
	// Nothing is attached behind it then.
	if (PPB_BUSINFO_SECONDARY(busdata) == 0) {
		aprint_normal("%s: not configured by system firmware\n", self->dv_xname);
		return;
	}

	struct pcibus_attach_info pba;
	pba.pba_busname = "pci";
	pba.pba_iot = pa->pa_iot;
	pba.pba_memt = pa->pa_memt;
	pba.pba_dmat = pa->pa_dmat;
	pba.pba_dmat64 = pa->pa_dmat64;
	pba.pba_pc = pa->pa_pc;
	// The child inherits the parent's flags except the permission for memory-read-multiple.
	pba.pba_flags = pa->pa_flags & ~PCI_FLAGS_MRM_OKAY;
	pba.pba_bus = (int)PPB_BUSINFO_SECONDARY(busdata);
	// Points into the softc, not at the local attach arguments, so the tag outlives this function.
	pba.pba_bridgetag = &sc->sc_tag;
	pba.pba_intrswiz = pa->pa_intrswiz;
	pba.pba_intrtag = pa->pa_intrtag;
	config_found_sm_loc(self, "pcibus", nullptr, &pba, pcibusprint, nullptr);
}

int
pcibusprint(void *aux, const char *pnp)
{
	struct pcibus_attach_info *pba = static_cast<struct pcibus_attach_info *>(aux);
	// Autoconfiguration passes the parent's name here only when no driver took the bus.
	if (pnp)
		aprint_normal("pci at %s", pnp);
	aprint_normal(" bus %d", pba->pba_bus);
	return PRINT_NOT_CONFIGURED;
}

KERNEL_END
