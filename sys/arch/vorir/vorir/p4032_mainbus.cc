// The P-4032's main bus: the local-bus devices and the PCI host bridge, at fixed
// addresses and board interrupts. There is no PCI resource pass on this board.
#include "kern/systm.h"
#include "dev/pci/pcivar.h"
#include "vorir/mainbusvar.h"
#include "vorir/p4032var.h"
#include "vorir/vtpbcvar.h"

KERNEL_BEGIN

const struct mainbusdev mainbusdevs[] = {
	{ "cpu", -1, -1 },
	{ "mcclock", 0x1ff00000, 11 },
	{ "com", 0x1ff80fe0, 7 },
	{ "com", 0x1ff80be0, 8 },
	{ "lpt", 0x1ff80de0, 9 },
	{ "pckbc", 0x1ff10000, 6 },
	{ "fdc", 0x1ff807c0, 5 },
	{ "vtpbc", 0x1ef00000, -1 },
	{ nullptr, 0, 0 },
};

namespace {

bool mainbus_found;

int
mainbus_match(struct device *, struct cfdata *, void *)
{
	return mainbus_found ? 0 : 1;
}

void
mainbus_attach(struct device *, struct device *self, void *)
{
	mainbus_found = true;
	printf("\n");
	mainbus_attach_table(self, mainbusdevs, &p4032_configuration);
}

} // namespace

struct cfattach mainbus_ca = {
	"mainbus", { nullptr, nullptr }, sizeof(struct device), mainbus_match, mainbus_attach,
	nullptr, nullptr, nullptr, nullptr,
};

void
vtpbc_pcibus_tags(struct pcibus_attach_info *pba)
{
	struct p4032_config *pc = &p4032_configuration;
	pba->pba_iot = &pc->io_tag;
	pba->pba_memt = &pc->mem_tag;
	pba->pba_dmat = &pc->pci_dma_tag;
	pba->pba_pc = &pc->pci_chipset;
}

KERNEL_END
