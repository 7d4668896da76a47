// The P-5064's device tree root: the interrupt set-up around the search for the main
// bus, the main bus with its PCI resource pass, and the PCI host bridge's attachment.
#include "kern/systm.h"
#include "kern/device.h"
#include "kern/extent.h"
#include "kern/malloc.h"
#include "kern/rootconf.h"
#include "machine/cache.h"
#include "machine/intr.h"
#include "machine/locore.h"
#include "dev/pci/pcivar.h"
#include "vorir/mainbusvar.h"
#include "vorir/p5064var.h"
#include "vorir/vtpbcvar.h"

KERNEL_BEGIN

struct device *booted_device;
int booted_partition;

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

constexpr uint32_t NO_IO_WINDOW = 0xffffffff;

const char *const vtpbc_revs[] = {"A", "B0", "B1", "B2", "C0"};
constexpr int vtpbc_nrevs = 5;

int mainbus_found;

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
	struct p5064_config *pcp = &p5064_configuration;

	sc->sc_vt = vt;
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
	pba.pba_iot = &pcp->io_tag;
	pba.pba_memt = &pcp->mem_tag;
	pba.pba_dmat = &pcp->pci_dma_tag;
	pba.pba_dmat64 = nullptr;
	pba.pba_pc = &pcp->pci_chipset;
	pba.pba_bus = 0;
	pba.pba_bridgetag = nullptr;
	pba.pba_flags = PCI_FLAGS_MEM_ENABLED;
	if (vt->vt_pci_iobase != NO_IO_WINDOW)
		pba.pba_flags |= PCI_FLAGS_IO_ENABLED;
	(void)config_found_sm_loc(self, "pcibus", nullptr, &pba, pcibusprint, nullptr);
}

} // namespace

struct cfattach mainbus_ca = {
	"mainbus", { nullptr, nullptr }, sizeof(struct device), mainbus_match, mainbus_attach,
	nullptr, nullptr, nullptr, nullptr,
};

struct cfattach vtpbc_mainbus_ca = {
	"vtpbc_mainbus", { nullptr, nullptr }, sizeof(struct vtpbc_softc), vtpbc_mainbus_match,
	vtpbc_mainbus_attach, nullptr, nullptr, nullptr, nullptr,
};

/*
 * The timer may have matched while interrupts were off since start-up: its pending tick
 * is acknowledged by moving the match as far away as it goes, so no clock interrupt comes
 * before cpu_initclocks arms the timer.
 */
void
cpu_configure(void)
{
	intr_init();
	(void)splhigh();
	if (config_rootfound("mainbus", nullptr) == nullptr)
		panic("no mainbus found");
	mips3_cp0_compare_write(mips3_cp0_count_read() - 1);
	(void)spl0();
}

void
cpu_rootconf(void)
{
	setroot(booted_device, booted_partition);
}

KERNEL_END
