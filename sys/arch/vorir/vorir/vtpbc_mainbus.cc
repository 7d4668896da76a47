// The PCI host bridge on the main bus: its revision and windows, and PCI bus 0 behind it
// with the board's tags.
#include "kern/systm.h"
#include "kern/device.h"
#include "dev/pci/pcivar.h"
#include "vorir/mainbusvar.h"
#include "vorir/vtpbcvar.h"

// Reports what vtpbc_init found and attaches PCI bus 0 below the bridge. It touches no bridge
// register itself: the values come from the global vtpbc_configuration and the tags from
// vtpbc_pcibus_tags, so mach_init must have set up both.
KERNEL_BEGIN

namespace {

constexpr uint32_t NO_IO_WINDOW = 0xffffffff;

// Indexed by vt_rev. C0, at index 4, is the first revision for which vtpbc_conf_addr accepts buses
// other than 0.
const char *const vtpbc_revs[] = {"A", "B0", "B1", "B2", "C0"};
constexpr int vtpbc_nrevs = 5;

int
vtpbc_mainbus_match(struct device *, struct cfdata *, void *aux)
{
	auto *ma = static_cast<struct mainbus_attach_args *>(aux);
	return strcmp(ma->ma_name, "vtpbc") == 0;
}

struct vtpbc_softc {
	struct device		sc_dev;
	struct vtpbc_config	*sc_vt;
};

void
vtpbc_mainbus_attach(struct device *, struct device *self, void *)
{
	auto *sc = reinterpret_cast<struct vtpbc_softc *>(self);
	struct vtpbc_config *vt = &vtpbc_configuration;

	sc->sc_vt = vt;
	// vt_rev is a four-bit field and can be as high as 15, so it is checked before it indexes the
	// table.
	if (vt->vt_rev < vtpbc_nrevs)
		printf(": V3 V962, revision %s\n", vtpbc_revs[vt->vt_rev]);
	else
		printf(": V3 V962, unknown revision %d\n", vt->vt_rev);
	printf("%s: PCI memory space base: 0x%08lx\n", sc->sc_dev.dv_xname,
	    (u_long)vt->vt_pci_membase);
	printf("%s: PCI DMA window base: 0x%08lx\n", sc->sc_dev.dv_xname,
	    (u_long)vt->vt_dma_winbase);

	struct pcibus_attach_info pba = {};
	pba.pba_busname = "pci";
	vtpbc_pcibus_tags(&pba);
	pba.pba_dmat64 = nullptr;
	pba.pba_bus = 0;
	pba.pba_bridgetag = nullptr;
	pba.pba_flags = PCI_FLAGS_MEM_ENABLED;
	// I/O space is offered only if vtpbc_init found the window enabled; memory space is always
	// offered.
	if (vt->vt_pci_iobase != NO_IO_WINDOW)
		pba.pba_flags |= PCI_FLAGS_IO_ENABLED;
	(void)config_found_sm_loc(self, "pcibus", nullptr, &pba, pcibusprint, nullptr);
}

} // namespace

struct cfattach vtpbc_mainbus_ca = {
	"vtpbc_mainbus", { nullptr, nullptr }, sizeof(struct vtpbc_softc), vtpbc_mainbus_match,
	vtpbc_mainbus_attach, nullptr, nullptr, nullptr, nullptr,
};

KERNEL_END
