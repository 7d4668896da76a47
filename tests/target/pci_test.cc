// The PCI layer on the board, through the bridge's real configuration cycles: an
// enumeration of the simulated bus 0, a description, BAR probes and a capability lookup
// with the board's 32-bit pointers and record sizes; then the resource configuration of
// bus 0 from the main bus's address ranges.
#include "ktest.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "kern/extent.h"
#include "kern/malloc.h"
#include "machine/bus.h"
#include "machine/cache.h"
#include "vorir/p5064var.h"

namespace {

struct pci_attach_info found[8];
int nfound;

int
collect(struct pci_attach_info *pa)
{
	if (nfound < 8)
		found[nfound] = *pa;
	nfound++;
	return 0;
}

} // namespace

void
pci_enumeration(int *failures)
{
	static struct pci_softc sc;
	sc.sc_pc = &p5064_configuration.pci_chipset;
	sc.sc_bus = 0;
	sc.sc_maxndevs = pci_bus_maxdevs(sc.sc_pc, 0);
	sc.sc_flags = PCI_FLAGS_IO_ENABLED | PCI_FLAGS_MEM_ENABLED;
	KT_CHECK_EQ(sc.sc_maxndevs, 32);

	const int wild[2] = {-1, -1};
	nfound = 0;
	KT_CHECK_EQ(pci_enumerate_bus(&sc, wild, collect, nullptr), 0);
	/* The on-board Ethernet at device 0, then the PCI-ISA bridge at device 2: the
	 * bridge and its two IDE functions. */
	KT_CHECK_EQ(nfound, 4);
	KT_CHECK_EQ(found[0].pa_device, 0);
	KT_CHECK_EQ(found[0].pa_function, 0);
	KT_CHECK_EQ(found[0].pa_id, 0x00191011u);
	KT_CHECK_EQ(found[0].pa_class >> 8, 0x020000u);
	for (int i = 1; i < nfound && i < 8; i++) {
		KT_CHECK_EQ(found[i].pa_device, 2);
		KT_CHECK_EQ(found[i].pa_function, i - 1);
		KT_CHECK_EQ(found[i].pa_id, 0xc6931080u);
		KT_CHECK_EQ(found[i].pa_tag, (pcitag_t)(2 << 11 | (i - 1) << 8));
		KT_CHECK_EQ(found[i].pa_intrtag, found[i].pa_tag);
	}
	KT_CHECK_EQ(found[1].pa_class >> 8, 0x060100u);
	KT_CHECK_EQ(found[2].pa_class >> 8, 0x010180u);

	char buf[256];
	pci_devinfo(found[0].pa_id, found[0].pa_class, 1, buf, sizeof(buf));
	KT_CHECK_EQ(strcmp(buf, "Digital Equipment DC21142/21143 10/100 Ethernet (ethernet network, revision 0x41)"), 0);
	pci_devinfo(found[1].pa_id, found[1].pa_class, 1, buf, sizeof(buf));
	KT_CHECK_EQ(strcmp(buf, "Contaq Microsystems 82C693 PCI-ISA Bridge (ISA bridge)"), 0);
	pci_devinfo(0x56781234, 0, 0, buf, sizeof(buf));
	KT_CHECK_EQ(strcmp(buf, "unknown vendor 0x1234 product 0x5678"), 0);

	/* An absent function has no BARs, a bridge without a list no capabilities. */
	pcitag_t absent = pci_make_tag(sc.sc_pc, 0, 7, 0);
	KT_CHECK_EQ(pci_conf_read(sc.sc_pc, absent, PCI_ID_REG), 0xffffffffu);
	KT_CHECK_EQ(pci_get_capability(sc.sc_pc, found[1].pa_tag, PCI_CAP_PWRMGMT, nullptr, nullptr), 0);
	/* Probing the IDE function's BARs leaves them as they were. */
	pcireg_t type = 0;
	for (int reg = PCI_MAPREG_START; reg < PCI_MAPREG_END; reg += 4) {
		pcireg_t before = pci_conf_read(sc.sc_pc, found[2].pa_tag, reg);
		pci_mapreg_probe(sc.sc_pc, found[2].pa_tag, reg, &type);
		KT_CHECK_EQ(pci_conf_read(sc.sc_pc, found[2].pa_tag, reg), before);
	}
}

namespace {

struct Range { bool io; uint32_t base, size; };

/* A BAR's size from the mask it reads back after all ones; 0 when not implemented. */
uint32_t bar_size(pci_chipset_tag_t pc, pcitag_t tag, int reg, pcireg_t *value)
{
	*value = pci_conf_read(pc, tag, reg);
	pci_conf_write(pc, tag, reg, 0xffffffff);
	pcireg_t mask = pci_conf_read(pc, tag, reg);
	pci_conf_write(pc, tag, reg, *value);
	if (mask == 0)
		return 0;
	if (mask & PCI_MAPREG_TYPE_IO) {
		mask &= PCI_MAPREG_IO_ADDR_MASK;
		if ((mask & 0xffff0000) == 0)	/* a 16-bit I/O decoder */
			mask |= 0xffff0000;
	} else
		mask &= PCI_MAPREG_MEM_ADDR_MASK;
	return ~mask + 1;
}

} // namespace

void
pci_configure_board_bus(int *failures)
{
	pci_chipset_tag_t pc = &p5064_configuration.pci_chipset;
	if (pc->pc_conf_interrupt == nullptr)	/* the interrupt set-up's, if no case ran it */
		pc->pc_conf_interrupt = vorir_p5064_pci_conf_interrupt;

	/* The ranges the main bus hands out. */
	const uint32_t io_lo = 0x80000, io_hi = 0xffffff, mem_lo = 0x1000000, mem_hi = 0x7ffffff;
	struct extent *ioext = extent_create("pciio", io_lo, io_hi, M_DEVBUF, nullptr, 0, 0);
	struct extent *memext = extent_create("pcimem", mem_lo, mem_hi, M_DEVBUF, nullptr, 0, 0);
	KT_CHECK(ioext != nullptr && memext != nullptr);
	if (ioext == nullptr || memext == nullptr)
		return;
	KT_CHECK_EQ(pci_configure_bus(pc, ioext, memext, nullptr, 0, (int)mips_dcache_align), 0);

	/* Every BAR of every function, read back through the bridge. */
	static struct pci_softc sc;
	sc.sc_pc = pc;
	sc.sc_bus = 0;
	sc.sc_maxndevs = pci_bus_maxdevs(pc, 0);
	sc.sc_flags = PCI_FLAGS_IO_ENABLED | PCI_FLAGS_MEM_ENABLED;
	const int wild[2] = {-1, -1};
	nfound = 0;
	KT_CHECK_EQ(pci_enumerate_bus(&sc, wild, collect, nullptr), 0);
	Range ranges[32];
	int nranges = 0;
	uint32_t tulip_io = 0, tulip_mem = 0;
	for (int f = 0; f < nfound && f < 8; f++) {
		pcitag_t tag = found[f].pa_tag;
		pcireg_t cmd = pci_conf_read(pc, tag, PCI_COMMAND_STATUS_REG);
		for (int reg = PCI_MAPREG_START; reg < PCI_MAPREG_END; reg += 4) {
			pcireg_t v;
			uint32_t size = bar_size(pc, tag, reg, &v);
			if (size == 0)
				continue;
			bool io = (v & PCI_MAPREG_TYPE_IO) != 0;
			uint32_t base = v & (io ? PCI_MAPREG_IO_ADDR_MASK : PCI_MAPREG_MEM_ADDR_MASK);
			struct extent *ex = io ? ioext : memext;
			KT_CHECK_EQ(base & (size - 1), 0u);
			KT_CHECK(base >= (io ? io_lo : mem_lo) && base + size - 1 <= (io ? io_hi : mem_hi));
			/* The range is taken in the extent it came from. */
			if (extent_alloc_region(ex, base, size, EX_NOSLEEP) == 0) {
				printf("  BAR 0x%x of %d/%d: 0x%x+0x%x not taken in its extent\n", reg,
				    found[f].pa_device, found[f].pa_function, base, size);
				++*failures;
				extent_free(ex, base, size, EX_NOSLEEP);
			}
			KT_CHECK(cmd & (io ? PCI_COMMAND_IO_ENABLE : PCI_COMMAND_MEM_ENABLE));
			for (int i = 0; i < nranges; i++)
				KT_CHECK(ranges[i].io != io || base + size <= ranges[i].base ||
				    ranges[i].base + ranges[i].size <= base);
			if (nranges < 32)
				ranges[nranges++] = {io, base, size};
			if (f == 0 && reg == PCI_MAPREG_START)
				tulip_io = base;
			if (f == 0 && reg == PCI_MAPREG_START + 4)
				tulip_mem = base;
		}
	}
	KT_CHECK(nranges >= 2);

	/* The Ethernet decodes its registers at both assigned addresses: one register seen
	 * through its I/O and its memory range. */
	KT_CHECK(tulip_io != 0 && tulip_mem != 0);
	bus_space_handle_t ioh, memh;
	if (tulip_io != 0 && tulip_mem != 0 &&
	    bus_space_map(&p5064_configuration.io_tag, tulip_io, 128, 0, &ioh) == 0) {
		if (bus_space_map(&p5064_configuration.mem_tag, tulip_mem, 128, 0, &memh) == 0) {
			const bus_size_t csr3 = 3 * 8;		/* a plain list-base register */
			bus_space_write_4(&p5064_configuration.mem_tag, memh, csr3, 0x00123450);
			KT_CHECK_EQ(bus_space_read_4(&p5064_configuration.io_tag, ioh, csr3), 0x00123450u);
			bus_space_write_4(&p5064_configuration.io_tag, ioh, csr3, 0);
			KT_CHECK_EQ(bus_space_read_4(&p5064_configuration.mem_tag, memh, csr3), 0u);
			bus_space_unmap(&p5064_configuration.mem_tag, memh, 128);
		} else {
			KT_CHECK(false);
		}
		bus_space_unmap(&p5064_configuration.io_tag, ioh, 128);
	}
	extent_destroy(ioext);
	extent_destroy(memext);
}
