// Resource configuration at boot: numbers the buses below the host bridge, sizes every
// BAR, hands out I/O and memory addresses from the board's extents, programs the bridges'
// forwarding windows and sets each function's interrupt line, command register, latency
// timer and cache line size.
#include "dev/pci/pcivar.h"
#include "kern/errno.h"
#include "kern/extent.h"
#include "kern/malloc.h"
#include "kern/systm.h"

// Sets up a PCI bus tree in two depth-first passes over a tree of bus records. The probe pass
// finds each function, sizes its registers into sorted window tables and, at a bridge, recurses
// and then enters the space needed below as windows in the parent's tables. The configure pass
// takes addresses for a bus's windows from its extents, turns each bridge window into the child
// bus's extent, writes the device registers and then descends. Probing must finish first, because
// a parent can place a bridge window only when the whole subtree behind it has been sized. Any
// negative result abandons the whole tree, and the bus records are freed either way.
KERNEL_BEGIN

int pci_conf_debug = 0;

void
pci_conf_interrupt_missing(void)
{
	panic("vorir_p5064_pci_conf_interrupt");
}

namespace {

constexpr int MAX_CONF_DEV = 32;
// Limit for each table on one bus. Bridge windows share the tables with BARs, and prefetchable and
// plain memory share one, so callers of insert_window check the count first.
constexpr int MAX_CONF_WINDOWS = 96;
// Every mode bit except MODE_MAP_ROM (0xff & ~0x04), so expansion ROMs get no window and
// query_device turns their decoder off.
constexpr int MODE_DEFAULT = 0xfb;
constexpr int MODE_MAP_IO = 0x01, MODE_MAP_MEM = 0x02, MODE_MAP_ROM = 0x04;
constexpr int MODE_ENABLE_IO = 0x08, MODE_ENABLE_MEM = 0x10, MODE_ENABLE_MASTER = 0x20;
constexpr int MODE_PARITY = 0x40, MODE_SERR = 0x80;
constexpr uint32_t MAX_BANDWIDTH = 40000000;

struct pciconf_bus;

// One function found on a bus. Windows point at these records, which is sound because they sit in
// a fixed array inside pciconf_bus and do not move.
struct pciconf_dev {
	int		ipin, iline, min_gnt, max_lat;
	// MODE_* bits. Starts as the probe mode; the window setup changes the I/O and memory bits, and
	// configure_bus turns the result into command register bits.
	int		enable;
	pcitag_t	tag;
	pci_chipset_tag_t pc;
	struct pciconf_bus *ppb;	/* the child bus of a PCI-PCI bridge */
};

// One range of I/O or memory space wanted on a bus: either a BAR, or everything of one kind behind
// a bridge.
struct pciconf_win {
	struct pciconf_dev *dev;
	int		reg;		/* 0 for a bridge's forwarding window */
	// A power of two: the size for a BAR, the largest alignment behind it for a bridge window. The
	// mask arithmetic in packed_size depends on that.
	uint64_t	align;
	int		prefetch;
	uint64_t	size;
	uint64_t	address;
};

// State of one bus during both passes. Reached from the parent through pciconf_dev::ppb and
// released by free_bus.
struct pciconf_bus {
	int		busno;
	// Next unused bus number. A child bus starts from the parent's value and hands its own back
	// after probing, so numbers run depth first.
	int		next_busno;
	int		last_busno;
	// Largest nonzero MIN_GNT and, below, smallest nonzero MAX_LAT on the bus, both in quarter
	// microseconds; configure_bus derives the latency timers from them.
	int		max_mingnt;
	int		min_maxlat;
	uint32_t	bandwidth_used;
	// In bytes, inherited by child buses; the register takes 32-bit words.
	int		cacheline_size;
	// This and freq_66 start at 1 and are cleared by the first function lacking the capability,
	// since the whole bus must support it.
	int		fast_b2b;
	int		freq_66;
	int		prefetch;
	int		def_ltim;
	int		max_ltim;
	// Sum of the device numbers of the bridges crossed from the first bus, passed to
	// pci_conf_interrupt for interrupt routing.
	int		swiz;
	// Nonzero only if every bridge up to the first bus decodes 32-bit I/O addresses; otherwise I/O
	// here must stay below 64 KB.
	int		io_32bit;
	int		pmem_64bit;
	int		ndevs;
	struct pciconf_dev device[MAX_CONF_DEV];
	int		nmemwin;
	struct pciconf_win pcimemwin[MAX_CONF_WINDOWS];
	int		niowin;
	struct pciconf_win pciiowin[MAX_CONF_WINDOWS];
	// Running sums of sizes while probing. For a child bus, query_bridge uses them to see whether
	// a window is needed and then replaces them with the rounded window size.
	uint64_t	io_total;
	uint64_t	mem_total;
	uint64_t	pmem_total;
	// Ranges the bus's windows are allotted from. The first bus borrows the caller's; a child's
	// are made by its parent's window setup and destroyed in configure_bridge.
	struct extent	*ioext;
	struct extent	*memext;
	struct extent	*pmemext;
	pci_chipset_tag_t pc;
	struct pciconf_bus *parent_bus;
};

// Declared ahead because the passes recurse through bridges: probe_bus, query_device, query_bridge
// and back; configure_bus, configure_bridge and back.
int probe_bus(pciconf_bus *pb);
int configure_bus(pciconf_bus *pb);
void free_bus(pciconf_bus *pb);

void
print_tag(pci_chipset_tag_t pc, pcitag_t tag)
{
	int bus, dev, func;
	pci_decompose_tag(pc, tag, &bus, &dev, &func);
	printf("PCI: bus %d, device %d, function %d: ", bus, dev, func);
}

// Never returns null: the allocation may not sleep, so failure panics. Zeroing matters, since the
// totals, extents and child pointers are relied on to start at zero.
pciconf_bus *
alloc_bus()
{
	auto *pb = static_cast<pciconf_bus *>(malloc(sizeof(pciconf_bus), M_DEVBUF,
	    M_NOSLEEP | M_ZEROED));
	if (pb == nullptr)
		panic("Unable to allocate memory for PCI configuration.");
	return pb;
}

// Size of a BAR from its writable address bits: 0xfff00000 gives 0x100000, or 1 MB. Gives 0 when
// no bit is writable.
inline uint64_t
lowest_bit64(uint64_t m)
{
	return m & -m;
}

/*
 * Keeps a table sorted by decreasing alignment, then decreasing size; equal ones keep
 * their discovery order. A BAR's alignment is its size, so a bus of BARs alone is
 * sorted by decreasing size and its windows pack without gaps.
 */
pciconf_win *
insert_window(pciconf_win *tab, int &n, uint64_t size, uint64_t align)
{
	int i = 0;
	while (i < n && (tab[i].align > align || (tab[i].align == align && tab[i].size >= size)))
		i++;
	for (int j = n; j > i; j--)
		tab[j] = tab[j - 1];
	n++;
	tab[i] = pciconf_win{};
	tab[i].size = size;
	tab[i].align = align;
	return &tab[i];
}

/*
 * Space and alignment a bus's windows of one kind need when handed out in table order
 * from an address aligned to the largest of them (prefetch -1: every window).
 */
uint64_t
packed_size(const pciconf_win *tab, int n, int prefetch, uint64_t *alignp, uint64_t unit)
{
	uint64_t off = 0, align = unit;
	for (int i = 0; i < n; i++) {
		if (prefetch >= 0 && tab[i].prefetch != prefetch)
			continue;
		// Rounding up matters once bridge windows are present, as their size need not be a
		// multiple of their alignment. Two windows aligned to 0x2000, of sizes 0x3000 and 0x2000,
		// go at 0 and 0x4000 and need 0x6000.
		off = (off + tab[i].align - 1) & ~(tab[i].align - 1);
		off += tab[i].size;
		if (tab[i].align > align)
			align = tab[i].align;
	}
	*alignp = align;
	return off;
}

/*
 * A bridge forwards whole 4 KB (I/O) or 1 MB (memory) units; its window is aligned to
 * the largest BAR behind it, so that every BAR there can be aligned to its size.
 */
inline uint64_t
bridge_window_size(uint64_t need, uint64_t unit)
{
	// For example, a need of 0x1234 with a unit of 0x1000 becomes 0x1fff + 1 = 0x2000.
	return (need | (unit - 1)) + 1;
}

// Numbers and probes the bus behind a bridge, then enters up to three windows for it in the
// parent's tables: I/O, memory and prefetchable memory. Returns null on failure with the child
// already freed; the caller must then not count the device, or free_bus would reach it again.
pciconf_bus *
query_bridge(pciconf_bus *parent, pciconf_dev *pd, int dev)
{
	pciconf_bus *pb = alloc_bus();
	pb->cacheline_size = parent->cacheline_size;
	pb->parent_bus = parent;
	pb->busno = parent->next_busno;
	pb->next_busno = pb->busno + 1;
	pb->last_busno = 255;
	pb->swiz = parent->swiz + dev;
	pb->pc = parent->pc;

	// The bridge passes on configuration cycles only for buses in its range, and the number of
	// buses below is not yet known, so the upper end is opened to 255. With parent 0 and child 1
	// this is 0x00ff0100.
	pcireg_t busreg = (pcireg_t)parent->busno | (pcireg_t)pb->busno << 8 | 0xffu << 16;
	pci_conf_write(pb->pc, pd->tag, PPB_REG_BUSINFO, busreg);

	// The low four bits of the base registers are read-only and tell the decoding width; 1 in the
	// I/O base means 32-bit. A narrower bridge higher up limits every bus below it.
	pcireg_t io = pci_conf_read(pb->pc, pd->tag, PPB_REG_IOSTATUS);
	pb->io_32bit = parent->io_32bit && (io & 0xf) == 1;
	pcireg_t pmem = pci_conf_read(pb->pc, pd->tag, PPB_REG_PREFMEM);
	pb->pmem_64bit = parent->pmem_64bit && (pmem & 0xf) != 0;

	if (probe_bus(pb)) {
		printf("Failed to probe bus %d\n", pb->busno);
		free_bus(pb);
		return nullptr;
	}
	// Lets the next bridge on the parent number its buses after this whole subtree.
	parent->next_busno = pb->next_busno;
	pb->last_busno = pb->next_busno - 1;
	// Narrow the range to the buses found: if the last one is 2, 0x00ff0100 becomes 0x00020100.
	// Without this the bridge would also claim numbers later given to its siblings.
	busreg = (busreg & 0xff00ffffu) | (pcireg_t)pb->last_busno << 16;
	pci_conf_write(pb->pc, pd->tag, PPB_REG_BUSINFO, busreg);
	if (pci_conf_debug)
		printf("PCI bus bridge (parent %d) covers busses %d-%d\n", parent->busno,
		    pb->busno, pb->last_busno);

	/* A bridge forwards whole 4 KB (I/O) or 1 MB (memory) units. */
	if (pb->io_total > 0) {
		if (parent->niowin >= MAX_CONF_WINDOWS) {
			printf("pciconf: too many I/O windows\n");
			free_bus(pb);
			return nullptr;
		}
		uint64_t align;
		uint64_t need = packed_size(pb->pciiowin, pb->niowin, -1, &align, 0x1000);
		pb->io_total = bridge_window_size(need, 0x1000);
		pciconf_win *pi = insert_window(parent->pciiowin, parent->niowin, pb->io_total, align);
		pi->dev = pd;
		pi->reg = 0;
		pi->prefetch = 0;
		parent->io_total += pb->io_total;
	}
	if (pb->mem_total > 0) {
		if (parent->nmemwin >= MAX_CONF_WINDOWS) {
			printf("pciconf: too many MEM windows\n");
			free_bus(pb);
			return nullptr;
		}
		uint64_t align;
		// Plain and prefetchable windows share the table but go through separate bridge windows,
		// so each kind is measured alone.
		uint64_t need = packed_size(pb->pcimemwin, pb->nmemwin, 0, &align, 0x100000);
		pb->mem_total = bridge_window_size(need, 0x100000);
		pciconf_win *pm = insert_window(parent->pcimemwin, parent->nmemwin, pb->mem_total, align);
		pm->dev = pd;
		pm->reg = 0;
		pm->prefetch = 0;
		parent->mem_total += pb->mem_total;
	}
	if (pb->pmem_total > 0) {
		if (parent->nmemwin >= MAX_CONF_WINDOWS) {
			printf("pciconf: too many MEM windows\n");
			free_bus(pb);
			return nullptr;
		}
		uint64_t align;
		uint64_t need = packed_size(pb->pcimemwin, pb->nmemwin, 1, &align, 0x100000);
		pb->pmem_total = bridge_window_size(need, 0x100000);
		pciconf_win *pm = insert_window(parent->pcimemwin, parent->nmemwin, pb->pmem_total, align);
		pm->dev = pd;
		pm->reg = 0;
		pm->prefetch = 1;
		parent->pmem_total += pb->pmem_total;
	}
	return pb;
}

// Fills the next free device record, which the caller counts only if this returns 0. Type 1
// headers go to query_bridge and return from there; the others have their interrupt, latency needs
// and BARs recorded. Any -1 ends the entire probe.
int
query_device(pciconf_bus *pb, pcitag_t tag, int dev, int mode)
{
	pci_chipset_tag_t pc = pb->pc;
	pciconf_dev *pd = &pb->device[pb->ndevs];
	pd->tag = tag;
	pd->pc = pc;
	pd->ppb = nullptr;
	pd->enable = mode;

	pcireg_t classreg = pci_conf_read(pc, tag, PCI_CLASS_REG);
	pcireg_t cmd = pci_conf_read(pc, tag, PCI_COMMAND_STATUS_REG);
	if (PCI_CLASS(classreg) != PCI_CLASS_BRIDGE) {
		// Sizing writes all ones to the BARs, and a function still decoding would answer at those
		// addresses meanwhile. Bridges keep their enables, since other devices may be reached
		// through them.
		cmd &= ~(pcireg_t)(PCI_COMMAND_MASTER_ENABLE | PCI_COMMAND_IO_ENABLE |
		    PCI_COMMAND_MEM_ENABLE);
		pci_conf_write(pc, tag, PCI_COMMAND_STATUS_REG, cmd);
	} else if (pci_conf_debug) {
		print_tag(pc, tag);
		printf("device is a bridge; not clearing enables\n");
	}
	if ((cmd & PCI_STATUS_BACKTOBACK_SUPPORT) == 0)
		pb->fast_b2b = 0;
	if ((cmd & PCI_STATUS_66MHZ_SUPPORT) == 0)
		pb->freq_66 = 0;

	int reg_start, reg_end;
	pcireg_t bhlc = pci_conf_read(pc, tag, PCI_BHLC_REG);
	switch (PCI_HDRTYPE_TYPE(bhlc)) {
	case 0:
		reg_start = PCI_MAPREG_START;
		reg_end = PCI_MAPREG_END;
		break;
	case 1:
		pd->ppb = query_bridge(pb, pd, dev);
		return pd->ppb ? 0 : -1;
	case 2: {
		// A CardBus bridge gets one bus number, as both secondary and subordinate, and its slot is
		// not probed. Only its first BAR is sized.
		pcireg_t busreg = pci_conf_read(pc, tag, PPB_REG_BUSINFO);
		busreg = (busreg & 0xff000000u) | (pcireg_t)pb->busno |
		    (pcireg_t)pb->next_busno << 8 | (pcireg_t)pb->next_busno << 16;
		pci_conf_write(pc, tag, PPB_REG_BUSINFO, busreg);
		pb->next_busno++;
		reg_start = PCI_MAPREG_START;
		reg_end = PCI_MAPREG_START + 4;
		break;
	}
	default:
		return -1;
	}

	pcireg_t icr = pci_conf_read(pc, tag, PCI_INTERRUPT_REG);
	pd->ipin = (int)PCI_INTERRUPT_PIN(icr);
	pd->iline = (int)PCI_INTERRUPT_LINE(icr);
	pd->min_gnt = (int)PCI_MIN_GNT(icr);
	pd->max_lat = (int)PCI_MAX_LAT(icr);
	// The platform picks the line from the pin and the bridge swizzle. The answer is stored in the
	// low byte of the register, where drivers look for it.
	if (pd->iline || pd->ipin) {
		int bus, device;
		pci_decompose_tag(pc, tag, &bus, &device, nullptr);
		int line = pd->iline;
		pci_conf_interrupt(pc, bus, device, pd->ipin, pb->swiz, &line);
		pd->iline = line;
		icr = (icr & ~0xffu) | ((pcireg_t)line & 0xff);
		pci_conf_write(pc, tag, PCI_INTERRUPT_REG, icr);
	}
	if (pd->min_gnt != 0 || pd->max_lat != 0) {
		if (pd->min_gnt != 0 && pd->min_gnt > pb->max_mingnt)
			pb->max_mingnt = pd->min_gnt;
		if (pd->max_lat != 0 && pd->max_lat < pb->min_maxlat)
			pb->min_maxlat = pd->max_lat;
		// Estimates the share of time the device holds the bus: MIN_GNT 8 and MAX_LAT 24 give 8 *
		// 4000000 / 32 = 1000000. The enclosing test keeps the divisor from being zero.
		pb->bandwidth_used += (uint32_t)(pd->min_gnt * 4000000 / (pd->min_gnt + pd->max_lat));
	}

	int width = 4;
	// The step is chosen in the body: a 64-bit BAR takes two registers, and its upper half must
	// not be sized as a BAR of its own. The reset to 4 comes first because several paths leave by
	// continue.
	for (int br = reg_start; br < reg_end; br += width) {
		width = 4;
		pcireg_t address = pci_conf_read(pc, tag, br);
		// Address bits that the device decodes keep the ones and those below its size read back as
		// zero. The old value is restored straight after the read.
		pci_conf_write(pc, tag, br, 0xffffffff);
		pcireg_t mask = pci_conf_read(pc, tag, br);
		pci_conf_write(pc, tag, br, address);

		if ((mode & MODE_MAP_IO) && (mask & PCI_MAPREG_TYPE_IO)) {
			/* A 16-bit decoder answers zeros above bit 15: it sizes the same. */
			mask |= 0xffff0000;
			uint64_t size = lowest_bit64(mask & PCI_MAPREG_IO_ADDR_MASK);
			if (size == 0) {
				if (pci_conf_debug) {
					print_tag(pc, tag);
					printf("I/O BAR 0x%x is void\n", br);
				}
				continue;
			}
			if (pb->niowin >= MAX_CONF_WINDOWS) {
				printf("pciconf: too many I/O windows\n");
				return -1;
			}
			/* Decoders ignore the address bits below the size: align to it. */
			pciconf_win *pi = insert_window(pb->pciiowin, pb->niowin, size, size);
			pi->dev = pd;
			pi->reg = br;
			pi->prefetch = 0;
			if (pci_conf_debug) {
				print_tag(pc, tag);
				printf("Register 0x%x, I/O size %llu\n", br, (unsigned long long)size);
			}
			pb->io_total += size;
		} else if ((mode & MODE_MAP_MEM) && !(mask & PCI_MAPREG_TYPE_IO)) {
			uint64_t mask64;
			int bits;
			switch (mask & PCI_MAPREG_MEM_TYPE_MASK) {
			case PCI_MAPREG_MEM_TYPE_32BIT:
			case PCI_MAPREG_MEM_TYPE_32BIT_1M:
				mask64 = mask & PCI_MAPREG_MEM_ADDR_MASK;
				bits = 32;
				break;
			case PCI_MAPREG_MEM_TYPE_64BIT: {
				/* The last BAR register has no upper half: no window for it. */
				if (br + 4 >= reg_end)
					continue;
				pcireg_t address1 = pci_conf_read(pc, tag, br + 4);
				pci_conf_write(pc, tag, br + 4, 0xffffffff);
				pcireg_t mask1 = pci_conf_read(pc, tag, br + 4);
				pci_conf_write(pc, tag, br + 4, address1);
				// Both halves are needed, as a BAR of 4 GB or more has no writable address bit in
				// the low one. For 1 MB the halves read 0xffffffff and 0xfff0000c, and the lowest
				// address bit is 0x100000.
				mask64 = (uint64_t)mask1 << 32 | (mask & PCI_MAPREG_MEM_ADDR_MASK);
				width = 8;
				bits = 64;
				break;
			}
			default:
				print_tag(pc, tag);
				printf("reserved mapping type 0x%x\n", (mask & PCI_MAPREG_MEM_TYPE_MASK) >> 1);
				continue;
			}
			uint64_t size = lowest_bit64(mask64);
			// An unimplemented BAR reads back as zero, which looks like a 32-bit memory BAR and
			// ends here.
			if (size == 0) {
				if (pci_conf_debug) {
					print_tag(pc, tag);
					printf("MEM%d BAR 0x%x is void\n", bits, br);
				}
				continue;
			}
			if (pci_conf_debug) {
				print_tag(pc, tag);
				printf("MEM%d BAR 0x%x has size %lx\n", bits, br, (u_long)size);
			}
			if (pb->nmemwin >= MAX_CONF_WINDOWS) {
				printf("pciconf: too many memory windows\n");
				return -1;
			}
			pciconf_win *pm = insert_window(pb->pcimemwin, pb->nmemwin, size, size);
			pm->dev = pd;
			pm->reg = br;
			pm->prefetch = (mask & PCI_MAPREG_MEM_PREFETCHABLE) ? 1 : 0;
			if (pm->prefetch)
				pb->pmem_total += size;
			else
				pb->mem_total += size;
			if (pci_conf_debug) {
				print_tag(pc, tag);
				printf("Register 0x%x, memory size %llu\n", br, (unsigned long long)size);
			}
		}
	}

	if (!(mode & MODE_MAP_ROM)) {
		pcireg_t address = pci_conf_read(pc, tag, PCI_MAPREG_ROM);
		pci_conf_write(pc, tag, PCI_MAPREG_ROM, 0xfffffffe);
		(void)pci_conf_read(pc, tag, PCI_MAPREG_ROM);
		// Bit 0 of a ROM BAR enables its decoder; the old address goes back with that bit clear.
		pci_conf_write(pc, tag, PCI_MAPREG_ROM, address & ~1u);
	}
	return 0;
}

// Scans one bus and records its functions, descending into bridges as they are met. Returns 0 or
// -1; a bus with no devices is not an error here.
int
probe_bus(pciconf_bus *pb)
{
	pb->prefetch = 1;
	pb->fast_b2b = 1;
	pb->freq_66 = 1;
	pb->min_maxlat = 256;
	pb->max_mingnt = 0;
	pb->bandwidth_used = 0;
	pb->ndevs = 0;
	pb->niowin = 0;
	pb->nmemwin = 0;

	int maxdevs = pci_bus_maxdevs(pb->pc, pb->busno);
	for (int device = 0; device < maxdevs; device++) {
		pcitag_t tag = pci_make_tag(pb->pc, pb->busno, device, 0);
		pcireg_t id = pci_conf_read(pb->pc, tag, PCI_ID_REG);
		if (pci_conf_debug) {
			print_tag(pb->pc, tag);
			printf("id=%x: Vendor=%x, Product=%x\n", id, PCI_VENDOR(id), PCI_PRODUCT(id));
		}
		// Function 0 must exist in any device, so its absence skips the other seven. They are also
		// skipped when its header does not claim multiple functions, as such devices may answer
		// for every function number.
		if (PCI_VENDOR(id) == PCI_VENDOR_INVALID)
			continue;
		pcireg_t bhlc = pci_conf_read(pb->pc, tag, PCI_BHLC_REG);
		int nfunctions = PCI_HDRTYPE_MULTIFN(bhlc) ? 8 : 1;
		for (int function = 0; function < nfunctions; function++) {
			tag = pci_make_tag(pb->pc, pb->busno, device, function);
			id = pci_conf_read(pb->pc, tag, PCI_ID_REG);
			if (PCI_VENDOR(id) == PCI_VENDOR_INVALID)
				continue;
			// With the table full, further functions are passed over and the probe goes on, unlike
			// a full window table, which fails it.
			if (pb->ndevs + 1 >= MAX_CONF_DEV)
				continue;
			if (pci_conf_debug) {
				print_tag(pb->pc, tag);
				printf("Found dev 0x%04x 0x%04x -- really probing.\n", PCI_VENDOR(id),
				    PCI_PRODUCT(id));
			}
			if (query_device(pb, tag, device, MODE_DEFAULT))
				return -1;
			pb->ndevs++;
		}
	}
	return 0;
}

void
print_alloc_failure(struct extent *ex, uint64_t size, uint64_t align, int r)
{
	printf("extent_alloc(%p, %llu, %d) returned %d\n", (void *)ex, (unsigned long long)size,
	    (int)align, r);
	extent_print(ex);
}

// Allots I/O space in table order, largest alignment first, matching the packing packed_size
// assumed for the bridge window. BARs are written at once; a bridge window only becomes the
// child's extent, and configure_bridge programs it later. Returns -1 at the first window that does
// not fit.
int
setup_iowins(pciconf_bus *pb)
{
	for (int i = 0; i < pb->niowin; i++) {
		pciconf_win *pi = &pb->pciiowin[i];
		pciconf_dev *pd = pi->dev;
		if (pi->size == 0)
			continue;
		uint32_t addr;
		int r = pb->ioext == nullptr ? ENOMEM :
		    extent_alloc(pb->ioext, (uint32_t)pi->size, (uint32_t)pi->align, 0, EX_NOSLEEP, &addr);
		if (r) {
			print_alloc_failure(pb->ioext, pi->size, pi->align, r);
			print_tag(pd->pc, pd->tag);
			printf("Failed to allocate PCI I/O space (%llu req)\n",
			    (unsigned long long)pi->size);
			return -1;
		}
		pi->address = addr;
		// BARs start at offset 0x10, so register 0 can only mean a bridge window. Extent bounds
		// are inclusive, hence the - 1.
		if (pi->reg == 0 && pd->ppb) {
			pd->ppb->ioext = extent_create("pciconf", addr, addr + (uint32_t)pi->size - 1,
			    M_DEVBUF, nullptr, 0, EX_NOSLEEP);
			if (pd->ppb->ioext == nullptr) {
				printf("Failed to alloc I/O ext. for bus %d\n", pd->ppb->busno);
				return -1;
			}
			continue;
		}
		// A bridge above decodes only 16 address bits, so nothing past 64 KB can be reached here;
		// the BAR is written with address 0 and the I/O enable bit dropped.
		if (!pb->io_32bit && pi->address > 0xffff) {
			pi->address = 0;
			pd->enable &= ~MODE_ENABLE_IO;
		} else {
			pd->enable |= MODE_ENABLE_IO;
		}
		if (pci_conf_debug) {
			print_tag(pd->pc, pd->tag);
			printf("Putting %llu I/O bytes @ %#llx (reg %x)\n", (unsigned long long)pi->size,
			    (unsigned long long)pi->address, pi->reg);
		}
		pci_conf_write(pd->pc, pd->tag, pi->reg,
		    ((pcireg_t)pi->address & PCI_MAPREG_IO_ADDR_MASK) | PCI_MAPREG_TYPE_IO);
	}
	return 0;
}

// Counterpart of setup_iowins for memory, with prefetchable windows drawn from their own extent
// where there is one.
int
setup_memwins(pciconf_bus *pb)
{
	for (int i = 0; i < pb->nmemwin; i++) {
		pciconf_win *pm = &pb->pcimemwin[i];
		pciconf_dev *pd = pm->dev;
		if (pm->size == 0)
			continue;
		struct extent *ex = pm->prefetch && pb->pmemext ? pb->pmemext : pb->memext;
		uint32_t addr;
		// Extents work in 32 bits, so a larger size is refused before the cast below could
		// truncate it.
		int r = ex == nullptr || pm->size > 0xffffffffull ? ENOMEM :
		    extent_alloc(ex, (uint32_t)pm->size, (uint32_t)pm->align, 0, EX_NOSLEEP, &addr);
		if (r) {
			print_alloc_failure(ex, pm->size, pm->align, r);
			print_tag(pd->pc, pd->tag);
			printf("Failed to allocate PCI memory space (%llu req)\n",
			    (unsigned long long)pm->size);
			return -1;
		}
		pm->address = addr;
		if (pm->reg == 0 && pd->ppb) {
			struct extent *child = extent_create("pciconf", addr,
			    addr + (uint32_t)pm->size - 1, M_DEVBUF, nullptr, 0, EX_NOSLEEP);
			if (child == nullptr) {
				printf("Failed to alloc MEM ext. for bus %d\n", pd->ppb->busno);
				return -1;
			}
			if (pm->prefetch)
				pd->ppb->pmemext = child;
			else
				pd->ppb->memext = child;
			continue;
		}
		if (pm->prefetch && !pb->pmem_64bit && (pm->address >> 32) != 0) {
			pm->address = 0;
			pd->enable &= ~MODE_ENABLE_MEM;
		} else {
			pd->enable |= MODE_ENABLE_MEM;
		}
		if (pci_conf_debug) {
			print_tag(pd->pc, pd->tag);
			printf("Putting %llu MEM bytes @ %#llx (reg %x)\n", (unsigned long long)pm->size,
			    (unsigned long long)pm->address, pm->reg);
		}
		pcireg_t base = pci_conf_read(pd->pc, pd->tag, pm->reg);
		// The type bits are kept from the register because they decide, just below, whether an
		// upper half exists.
		base = ((pcireg_t)pm->address & PCI_MAPREG_MEM_ADDR_MASK) |
		    (base & PCI_MAPREG_MEM_TYPE_MASK);
		pci_conf_write(pd->pc, pd->tag, pm->reg, base);
		// The upper half must be written even when zero, as it still holds the value that sizing
		// put back.
		if ((base & PCI_MAPREG_MEM_TYPE_MASK) == PCI_MAPREG_MEM_TYPE_64BIT)
			pci_conf_write(pd->pc, pd->tag, pm->reg + 4, (pcireg_t)(pm->address >> 32));
	}
	return 0;
}

// Programs a bridge's forwarding windows from the child's extents, then configures the bus behind
// it. Returns what configure_bus gave, so 1 means an empty bus and only a negative value is a
// failure.
int
configure_bridge(pciconf_dev *pd)
{
	pci_chipset_tag_t pc = pd->pc;
	pcitag_t tag = pd->tag;
	pciconf_bus *pb = pd->ppb;
	uint32_t base, limit;

	/* I/O */
	if (pb->ioext) {
		base = pb->ioext->ex_start;
		limit = pb->ioext->ex_end;
	} else {
		// A base above the limit closes the window, so the bridge forwards nothing of this kind.
		// The two memory windows are closed the same way.
		base = 0x1000;
		limit = 0;
	}
	pcireg_t io_hi = 0;
	if (pb->io_32bit) {
		io_hi = (base >> 16) | (limit & 0xffff0000u);
	} else if (limit > 0xffff) {
		printf("Bus %d bridge does not support 32-bit I/O.  ", pb->busno);
		printf("Disabling I/O accesses\n");
		base = 0x1000;
		limit = 0;
	}
	pcireg_t io = pci_conf_read(pc, tag, PPB_REG_IOSTATUS);
	// Address bits 15-12 of the base go to the low byte and those of the limit to the high byte:
	// 0x2000-0x2fff gives 0x2020. The bridge takes the low 12 bits as zeros for the base and ones
	// for the limit.
	io = (io & 0xffff0000u) | ((base >> 8) & 0xf0) | (limit & 0xf000);
	pci_conf_write(pc, tag, PPB_REG_IOSTATUS, io);
	pci_conf_write(pc, tag, PPB_REG_IO_HI, io_hi);

	/* Memory */
	if (pb->memext) {
		base = pb->memext->ex_start;
		limit = pb->memext->ex_end;
	} else {
		base = 0x100000;
		limit = 0;
	}
	// Base in the low half, limit in the high half, both in 1 MB steps: 0x10000000-0x101fffff
	// gives 0x10101000.
	pci_conf_write(pc, tag, PPB_REG_MEM, ((base >> 16) & 0xfff0) | (limit & 0xfff00000u));

	/* Prefetchable memory */
	if (pb->pmemext) {
		base = pb->pmemext->ex_start;
		limit = pb->pmemext->ex_end;
	} else {
		base = 0x100000;
		limit = 0;
	}
	pci_conf_write(pc, tag, PPB_REG_PREFMEM, ((base >> 16) & 0xfff0) | (limit & 0xfff00000u));
	// Extent addresses fit in 32 bits, so the upper halves are zero.
	pci_conf_write(pc, tag, PPB_REG_PREFBASE_HI32, 0);
	pci_conf_write(pc, tag, PPB_REG_PREFLIM_HI32, 0);

	int rv = configure_bus(pb);
	// The extents were needed only to place the windows below, which is done by now, whatever the
	// result.
	if (pb->ioext)
		extent_destroy(pb->ioext);
	if (pb->memext)
		extent_destroy(pb->memext);
	if (pb->pmemext)
		extent_destroy(pb->pmemext);
	pb->ioext = pb->memext = pb->pmemext = nullptr;

	// Runs only after the devices below have their addresses. For an empty bus it is skipped,
	// leaving bridge control and the I/O and memory enables untouched.
	if (rv == 0) {
		pcireg_t bc = pci_conf_read(pc, tag, PPB_REG_BRIDGECONTROL);
		// Keeps the interrupt line and pin in the low half and starts the control bits from zero.
		bc &= 0x0000ffff;
		bc |= (0x01u | 0x02u) << 16;	/* parity-error response, SERR forwarding */
		if (pb->fast_b2b)
			bc |= 0x80u << 16;
		pci_conf_write(pc, tag, PPB_REG_BRIDGECONTROL, bc);
		pcireg_t cmd = pci_conf_read(pc, tag, PCI_COMMAND_STATUS_REG);
		cmd |= PCI_COMMAND_IO_ENABLE | PCI_COMMAND_MEM_ENABLE;
		pci_conf_write(pc, tag, PCI_COMMAND_STATUS_REG, cmd);
	}
	return rv;
}

inline int
round8(int v)
{
	return (v & 7) ? (v | 7) + 1 : v;
}

// Derives the bus's latency timers, places all windows, then writes each function's registers and
// descends into bridges. Returns 0, 1 for a bus with no devices, or -1. The early return for an
// empty bus also protects the division by ndevs.
int
configure_bus(pciconf_bus *pb)
{
	if (pb->ndevs == 0) {
		if (pci_conf_debug)
			printf("PCI bus %d - no devices\n", pb->busno);
		return 1;
	}
	int clock = pb->freq_66 ? 66 : 33;
	// Quarter microseconds times MHz over 4 gives bus clocks: a MIN_GNT of 8 at 33 MHz is 66
	// clocks, rounded to 72 below.
	int gnt_lat = pb->max_mingnt * clock / 4;
	int lat_allowance;
	if (pb->bandwidth_used > MAX_BANDWIDTH) {
		printf("PCI bus %d: Warning: Total bandwidth exceeded!?\n", pb->busno);
		lat_allowance = 0;
	} else {
		uint32_t share = (MAX_BANDWIDTH - pb->bandwidth_used) / (uint32_t)pb->ndevs;
		// Default timer: the smaller of the tightest MAX_LAT and an equal share of the unused
		// bandwidth. For one device with MIN_GNT 8 and MAX_LAT 24 the share is 39000000, so 24
		// wins; 24 * 33 / 4 = 198, rounded to 200.
		uint32_t lat = (uint32_t)pb->min_maxlat < share ? (uint32_t)pb->min_maxlat : share;
		lat_allowance = (int)(lat * (uint32_t)clock / 4);
	}
	gnt_lat = round8(gnt_lat);
	lat_allowance = round8(lat_allowance);
	pb->def_ltim = lat_allowance < 255 ? lat_allowance : 255;
	// Taking the larger keeps max_ltim at or above def_ltim, so the clamps below cannot conflict.
	// Both are capped at 255 because the register field is one byte.
	int ceiling = lat_allowance > gnt_lat ? lat_allowance : gnt_lat;
	pb->max_ltim = ceiling < 255 ? ceiling : 255;

	// Must precede the loop: it settles the enable bits read there and creates the child extents
	// that configure_bridge turns into windows.
	if (setup_iowins(pb) || setup_memwins(pb)) {
		printf("PCI bus configuration failed: ");
		printf("unable to assign all I/O and memory ranges.");
		return -1;
	}

	for (int i = 0; i < pb->ndevs; i++) {
		pciconf_dev *pd = &pb->device[i];
		pci_chipset_tag_t pc = pd->pc;
		pcitag_t tag = pd->tag;
		if (pci_conf_debug) {
			print_tag(pc, tag);
			printf("Configuring device.\n");
		}
		pcireg_t classreg = pci_conf_read(pc, tag, PCI_CLASS_REG);
		pcireg_t misc = pci_conf_read(pc, tag, PCI_BHLC_REG);
		pcireg_t cmd = pci_conf_read(pc, tag, PCI_COMMAND_STATUS_REG);
		if (pd->enable & MODE_PARITY)
			cmd |= PCI_COMMAND_PARITY_ENABLE;
		if (pd->enable & MODE_SERR)
			cmd |= PCI_COMMAND_SERR_ENABLE;
		if (pb->fast_b2b)
			cmd |= PCI_COMMAND_BACKTOBACK_ENABLE;
		int ltim;
		bool bridge = PCI_CLASS(classreg) == PCI_CLASS_BRIDGE &&
		    PCI_SUBCLASS(classreg) == PCI_SUBCLASS_BRIDGE_PCI;
		// I/O and memory forwarding is not enabled here but in configure_bridge, once the bus
		// behind is set up.
		if (bridge) {
			cmd |= PCI_COMMAND_MASTER_ENABLE;
			ltim = pb->def_ltim < pb->max_ltim ? pb->def_ltim : pb->max_ltim;
		} else {
			if (pd->enable & MODE_ENABLE_IO)
				cmd |= PCI_COMMAND_IO_ENABLE;
			if (pd->enable & MODE_ENABLE_MEM)
				cmd |= PCI_COMMAND_MEM_ENABLE;
			if (pd->enable & MODE_ENABLE_MASTER)
				cmd |= PCI_COMMAND_MASTER_ENABLE;
			ltim = pd->min_gnt * clock / 4;
			if (ltim < pb->def_ltim)
				ltim = pb->def_ltim;
			if (ltim > pb->max_ltim)
				ltim = pb->max_ltim;
		}
		if (!(pd->enable & (MODE_ENABLE_IO | MODE_ENABLE_MEM))) {
			print_tag(pc, tag);
			printf("Disabled due to lack of resources.\n");
			cmd &= ~(pcireg_t)(PCI_COMMAND_MASTER_ENABLE | PCI_COMMAND_IO_ENABLE |
			    PCI_COMMAND_MEM_ENABLE);
		}
		pci_conf_write(pc, tag, PCI_COMMAND_STATUS_REG, cmd);
		// Keeps header type and BIST in the upper half. The timer goes in bits 15-8 and the cache
		// line size, in words, in bits 7-0: a timer of 200 with 32-byte lines gives 0xc808.
		misc = (misc & 0xffff0000u) | ((pcireg_t)ltim & 0xff) << 8 |
		    ((pcireg_t)(pb->cacheline_size >> 2) & 0xff);
		pci_conf_write(pc, tag, PCI_BHLC_REG, misc);

		// An empty bus behind the bridge returns 1 and does not stop the loop.
		if (pd->ppb && configure_bridge(pd) < 0)
			return -1;
	}

	if (pci_conf_debug)
		printf("PCI bus %d configured\n", pb->busno);
	return 0;
}

/* Child buses are freed with their parent. */
void
free_bus(pciconf_bus *pb)
{
	for (int i = 0; i < pb->ndevs; i++)
		if (pb->device[i].ppb)
			free_bus(pb->device[i].ppb);
	free(pb, M_DEVBUF);
}

} // namespace

// Entry point: builds the record for the first bus, probes the tree and configures it. Returns 0
// on success, 1 if the first bus has no devices, -1 on failure. The extents remain the caller's
// and keep the allocations made from them.
int
pci_configure_bus(pci_chipset_tag_t pc, struct extent *ioext, struct extent *memext,
    struct extent *pmemext, int firstbus, int cacheline_size)
{
	pciconf_bus *pb = alloc_bus();
	pb->busno = firstbus;
	pb->next_busno = firstbus + 1;
	pb->last_busno = 255;
	pb->cacheline_size = cacheline_size;
	pb->parent_bus = nullptr;
	pb->swiz = 0;
	pb->io_32bit = 1;
	// Zero here makes it zero on every bus below, since query_bridge combines it with the parent's
	// value.
	pb->pmem_64bit = 0;
	pb->ioext = ioext;
	pb->memext = memext;
	// Without a separate prefetchable range, such windows share the plain memory extent.
	pb->pmemext = pmemext ? pmemext : memext;
	pb->pc = pc;
	pb->io_total = pb->mem_total = pb->pmem_total = 0;

	int rv = probe_bus(pb);
	pb->last_busno = pb->next_busno - 1;
	if (rv == 0)
		rv = configure_bus(pb);
	free_bus(pb);
	return rv;
}

KERNEL_END
