// Base-address registers: type, sizing by the all-ones probe, and mapping through the
// function's bus-space tags; and the quirk table the enumeration consults.
#include "dev/pci/pcivar.h"
#include "kern/systm.h"
#include "machine/intr.h"

// Reads a function's base-address registers, works out how much space each one decodes, and turns
// one into a bus-space mapping. The find routines check the request, probe the register at
// splhigh, then judge the saved value and the mask after the register is restored. pci_mapreg_map
// reaches them once the matching enable flag is seen, then maps through the I/O or memory tag of
// the attach arguments. They answer 0 for success and 1 for an ordinary failure, whereas
// pci_mapreg_probe answers 1 for an implemented register.
KERNEL_BEGIN

#define BUS_SPACE_MAP_PREFETCHABLE_FLAG	0x04	/* what a prefetchable BAR adds */

const struct pci_quirkdata pci_quirks[] = {
	{0x8086, 0x122e, PCI_QUIRK_MULTIFUNCTION},	/* the PIIX ISA bridge */
};
const int pci_nquirks = sizeof(pci_quirks) / sizeof(pci_quirks[0]);

const struct pci_quirkdata *
pci_lookup_quirkdata(uint16_t vendor, uint16_t product)
{
	for (int i = 0; i < pci_nquirks; i++)
		if (pci_quirks[i].vendor == vendor && pci_quirks[i].product == product)
			return &pci_quirks[i];
	return nullptr;
}

namespace {

/* Saves a register, reads back its mask after all ones and restores it. */
void
size_reg(pci_chipset_tag_t pc, pcitag_t tag, int reg, pcireg_t *saved, pcireg_t *mask)
{
	*saved = pci_conf_read(pc, tag, reg);
	// Writable address bits read back as ones and hardwired ones as zero, so the mask encodes the
	// size. Until the restore below, the BAR holds a bogus address, so callers stay at splhigh
	// throughout.
	pci_conf_write(pc, tag, reg, 0xffffffff);
	*mask = pci_conf_read(pc, tag, reg);
	pci_conf_write(pc, tag, reg, *saved);
}

// Mask 0xfffff000 gives 0x1000, a 4 KB region; a zero mask gives 0, which callers treat as no
// region.
inline pcireg_t
lowest_bit(pcireg_t m)
{
	return m & -m;
}

int
found(bus_addr_t *basep, bus_size_t *sizep, int *flagsp, bus_addr_t base, bus_size_t size,
    int flags)
{
	if (basep)
		*basep = base;
	if (sizep)
		*sizep = size;
	if (flagsp)
		*flagsp = flags;
	return 0;
}

} // namespace

pcireg_t
pci_mapreg_type(pci_chipset_tag_t pc, pcitag_t tag, int reg)
{
	pcireg_t rv = pci_conf_read(pc, tag, reg);
	if (rv & PCI_MAPREG_TYPE_IO)
		return PCI_MAPREG_TYPE_IO;
	return rv & 7;
}

int
pci_mapreg_probe(pci_chipset_tag_t pc, pcitag_t tag, int reg, pcireg_t *typep)
{
	pcireg_t saved, mask;
	{
		SplGuard g(splhigh());
		size_reg(pc, tag, reg, &saved, &mask);
	}
	// No bit could be set, so the register is not implemented; *typep stays untouched.
	if (mask == 0)
		return 0;
	if (typep)
		*typep = (saved & PCI_MAPREG_TYPE_IO) ? PCI_MAPREG_TYPE_IO : (saved & 7);
	return 1;
}

int
pci_io_find(pci_chipset_tag_t pc, pcitag_t tag, int reg, pcireg_t type, bus_addr_t *basep,
    bus_size_t *sizep, int *flagsp)
{
	if (reg < PCI_MAPREG_START || (reg & 3))
		panic("pci_io_find: bad request");

	pcireg_t saved, mask;
	{
		SplGuard g(splhigh());
		size_reg(pc, tag, reg, &saved, &mask);
	}
	if ((saved & PCI_MAPREG_TYPE_IO) == 0) {
		printf("pci_io_find: expected type i/o, found mem\n");
		return 1;
	}
	// A 16-bit decoder may leave the upper half zero, yet the lowest bit still gives the size:
	// 0x0000ff00 means 0x100 bytes.
	pcireg_t size = lowest_bit(mask & PCI_MAPREG_IO_ADDR_MASK);
	if (size == 0) {
		printf("pci_io_find: void region\n");
		return 1;
	}
	return found(basep, sizep, flagsp, saved & PCI_MAPREG_IO_ADDR_MASK, size, 0);
}

int
pci_mem_find(pci_chipset_tag_t pc, pcitag_t tag, int reg, pcireg_t type, bus_addr_t *basep,
    bus_size_t *sizep, int *flagsp)
{
	if (reg < PCI_MAPREG_START || (reg & 3))
		panic("pci_mem_find: bad request");
	bool is64 = (type & PCI_MAPREG_MEM_TYPE_MASK) == PCI_MAPREG_MEM_TYPE_64BIT;
	/* The last BAR register has no upper half: refuse, and never touch 0x28. */
	if (is64 && reg + 4 >= PCI_MAPREG_END) {
		printf("pci_mem_find: bad 64-bit request\n");
		return 1;
	}

	pcireg_t saved, mask, saved1 = 0, mask1 = 0;
	{
		SplGuard g(splhigh());
		size_reg(pc, tag, reg, &saved, &mask);
		if (is64)
			size_reg(pc, tag, reg + 4, &saved1, &mask1);
	}
	if (saved & PCI_MAPREG_TYPE_IO) {
		printf("pci_mem_find: expected type mem, found i/o\n");
		return 1;
	}
	// is64 came from the caller's type and decided whether the upper half was read, so the
	// register must agree before the masks are interpreted.
	if ((saved & PCI_MAPREG_MEM_TYPE_MASK) != (type & PCI_MAPREG_MEM_TYPE_MASK)) {
		printf("pci_mem_find: expected mem type %08x, found %08x\n",
		    type & PCI_MAPREG_MEM_TYPE_MASK, saved & PCI_MAPREG_MEM_TYPE_MASK);
		return 1;
	}
	pcireg_t size = lowest_bit(mask & PCI_MAPREG_MEM_ADDR_MASK);
	// A zero low mask with a nonzero upper one is a region of 4 GB or more, not a void one; the
	// 64-bit case below refuses it.
	if (size == 0 && (!is64 || mask1 == 0)) {
		printf("pci_mem_find: void region\n");
		return 1;
	}
	switch (saved & PCI_MAPREG_MEM_TYPE_MASK) {
	case PCI_MAPREG_MEM_TYPE_32BIT:
	case PCI_MAPREG_MEM_TYPE_32BIT_1M:
		break;
	case PCI_MAPREG_MEM_TYPE_64BIT:
		// The base must lie below 4 GB (upper half zero) and so must the size (upper mask all
		// ones, some low bit set).
		if (saved1 != 0 || mask1 != 0xffffffff || size == 0) {
			printf("pci_mem_find: 64-bit memory map which is inaccessible on a "
			    "32-bit platform\n");
			return 1;
		}
		break;
	default:
		printf("pci_mem_find: reserved mapping register type\n");
		return 1;
	}
	return found(basep, sizep, flagsp, saved & PCI_MAPREG_MEM_ADDR_MASK, size,
	    (saved & PCI_MAPREG_MEM_PREFETCHABLE) ? BUS_SPACE_MAP_PREFETCHABLE_FLAG : 0);
}

int
pci_mapreg_info(pci_chipset_tag_t pc, pcitag_t tag, int reg, pcireg_t type, bus_addr_t *basep,
    bus_size_t *sizep, int *flagsp)
{
	if (type & PCI_MAPREG_TYPE_IO)
		return pci_io_find(pc, tag, reg, type, basep, sizep, flagsp);
	return pci_mem_find(pc, tag, reg, type, basep, sizep, flagsp);
}

int
pci_mapreg_map(struct pci_attach_info *pa, int reg, pcireg_t type, int busflags,
    bus_space_tag_t *tagp, bus_space_handle_t *handlep, bus_addr_t *basep, bus_size_t *sizep)
{
	bus_space_tag_t tag;
	bus_addr_t base;
	bus_size_t size;
	int flags;

	if (type & PCI_MAPREG_TYPE_IO) {
		if ((pa->pa_flags & PCI_FLAGS_IO_ENABLED) == 0)
			return 1;
		if (pci_io_find(pa->pa_pc, pa->pa_tag, reg, type, &base, &size, &flags))
			return 1;
		tag = pa->pa_iot;
	} else {
		if ((pa->pa_flags & PCI_FLAGS_MEM_ENABLED) == 0)
			return 1;
		if (pci_mem_find(pa->pa_pc, pa->pa_tag, reg, type, &base, &size, &flags))
			return 1;
		tag = pa->pa_memt;
	}
	bus_space_handle_t handle;
	// flags adds the prefetchable bit for such memory BARs and is 0 for I/O. The caller's outputs
	// are written only once the mapping exists.
	if (bus_space_map(tag, base, size, busflags | flags, &handle))
		return 1;
	if (tagp)
		*tagp = tag;
	if (handlep)
		*handlep = handle;
	if (basep)
		*basep = base;
	if (sizep)
		*sizep = size;
	return 0;
}

KERNEL_END
