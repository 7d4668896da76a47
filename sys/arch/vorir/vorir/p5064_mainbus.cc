// The P-5064's main bus: its PCI resource pass, then the CPU and the PCI host bridge.
#include "kern/systm.h"
#include "kern/device.h"
#include "kern/extent.h"
#include "kern/malloc.h"
#include "machine/cache.h"
#include "dev/pci/pcivar.h"
#include "vorir/mainbusvar.h"
#include "vorir/p5064var.h"
#include "vorir/vtpbcvar.h"

// Configures PCI before any child attaches, so drivers find their address ranges already assigned.
// mainbus_attach runs the resource pass over bus 0, writes one bridge register and then attaches
// the children in table order. The vtpbc child later calls vtpbc_pcibus_tags for the board's tags.
KERNEL_BEGIN

const struct mainbusdev mainbusdevs[] = {
	{ "cpu", -1, -1 },
	{ "vtpbc", 0x1ef00000, -1 },
	{ nullptr, 0, 0 },
};

namespace {

/* PCI address ranges the resource pass hands out. */
constexpr uint32_t PCIIO_START = 0x80000, PCIIO_END = 0xffffff;
constexpr uint32_t PCIMEM_START = 0x1000000, PCIMEM_END = 0x7ffffff;

/* The on-board bridge's second function and what its register 0x40 is given. */
constexpr int BRIDGE_DEV = 2, BRIDGE_FUNC = 1, BRIDGE_REG = 0x40;
constexpr uint32_t BRIDGE_REG_VALUE = 0x8000;

int mainbus_found;

// Refuses a second main bus once mainbus_attach has set the flag.
int
mainbus_match(struct device *, struct cfdata *, void *)
{
	return mainbus_found == 0;
}

void
mainbus_attach(struct device *, struct device *self, void *)
{
	struct p5064_config *pcp = &p5064_configuration;
	pci_chipset_tag_t pc = &pcp->pci_chipset;

	mainbus_found = 1;
	printf("\n");

	// I/O assignments start at 0x80000, well above ISA ports such as 0x20 or 0x4d0, and memory
	// starts at 16 MB, beyond 24-bit ISA addresses. Both extents serve only this pass and are
	// destroyed after it.
	struct extent *ioext = extent_create("pciio", PCIIO_START, PCIIO_END, M_DEVBUF, nullptr, 0, 0);
	struct extent *memext = extent_create("pcimem", PCIMEM_START, PCIMEM_END, M_DEVBUF, nullptr,
	    0, 0);
	pcitag_t tag = (*pc->pc_make_tag)(pc->pc_conf_v, 0, BRIDGE_DEV, BRIDGE_FUNC);
	(void)pci_configure_bus(pc, ioext, memext, nullptr, 0, (int)mips_dcache_align);
	extent_destroy(ioext);
	extent_destroy(memext);
	(*pc->pc_conf_write)(pc->pc_conf_v, tag, BRIDGE_REG, BRIDGE_REG_VALUE);

	mainbus_attach_table(self, mainbusdevs, pcp);
}

} // namespace

struct cfattach mainbus_ca = {
	"mainbus", { nullptr, nullptr }, sizeof(struct device), mainbus_match, mainbus_attach,
	nullptr, nullptr, nullptr, nullptr,
};

// Hands out pointers into the global configuration, not copies, so mach_init must have set the
// tags up before.
void
vtpbc_pcibus_tags(struct pcibus_attach_info *pba)
{
	struct p5064_config *pcp = &p5064_configuration;
	pba->pba_iot = &pcp->io_tag;
	pba->pba_memt = &pcp->mem_tag;
	pba->pba_dmat = &pcp->pci_dma_tag;
	pba->pba_pc = &pcp->pci_chipset;
}

KERNEL_END
