// The generic PCI IDE driver: any IDE-class function that no chip driver claims.
#include "dev/pci/pciidevar.h"
#include "dev/pci/pcireg.h"

// Accepts a PCI function whose class is mass storage and subclass IDE, then passes it to
// pciide_common_attach. The null product row makes the common code take the device's name from
// pci_devinfo and map it with default_chip_map.
KERNEL_BEGIN

namespace {

int
pciide_match(struct device *, struct cfdata *, void *aux)
{
	auto *pa = static_cast<struct pci_attach_info *>(aux);
	return PCI_CLASS(pa->pa_class) == PCI_CLASS_MASS_STORAGE &&
	    PCI_SUBCLASS(pa->pa_class) == PCI_SUBCLASS_MASS_STORAGE_IDE;
}

void
pciide_attach(struct device *, struct device *self, void *aux)
{
	pciide_common_attach(reinterpret_cast<struct pciide_softc *>(self),
	    static_cast<struct pci_attach_info *>(aux), nullptr);
}

} // namespace

struct cfattach pciide_ca = {"pciide", {nullptr, nullptr}, sizeof(struct pciide_softc),
    pciide_match, pciide_attach, nullptr, nullptr, nullptr, nullptr};

KERNEL_END
