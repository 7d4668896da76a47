// The P-4032's three bus-space tags: the 8-bit local bus (identity-mapped, registers four
// bytes apart, no accounting), PCI I/O space and PCI memory space, whose windows sit at
// the bus addresses the host bridge reported. They work before memory allocation does,
// since the console is built on the local bus.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/extent.h"
#include "kern/malloc.h"
#include "machine/param.h"
#include "vorir/bus_space_access.h"
#include "vorir/bus_space_window.h"
#include "vorir/p4032var.h"
#include "vorir/vtpbcvar.h"

// Each space is a struct of static functions giving its windows, its range check and, for PCI, the
// way back from physical to bus address; the shared templates build the tag's routines from it. A
// map request goes through translate() to pick a window and then becomes a handle. PCI space is
// also accounted for in an extent kept in the board's p4032_config, which unmap() gives back to.
// The local bus has no extent, so its unmap and free do nothing and its alloc is refused.
KERNEL_BEGIN

namespace {

using vorir_bsw::Window;

inline p4032_config *cfg(void *v) { return static_cast<p4032_config *>(v); }

constexpr paddr_t IO_SYS = 0x1ed00000, IO_SYS_END = 0x1edfffff;
constexpr paddr_t MEM0_SYS = 0x10000000, MEM1_SYS = 0x11000000, MEM1_SYS_END = 0x17ffffff;

// Both bases are read from the bridge's configuration at every call, so that structure must be
// filled in before the PCI tags are initialised, and must not change while mappings exist.
inline bus_addr_t iobase() { return vtpbc_configuration.vt_pci_iobase; }
inline bus_addr_t membase() { return vtpbc_configuration.vt_pci_membase; }

struct LocSpace {
	static constexpr const char *read8_name = "vorir_p4032loc_io_read_8";
	static constexpr const char *write8_name = "vorir_p4032loc_io_write_8";
	static constexpr const char *window_panic = "vorir_p4032loc_io_get_window: invalid window %d";
	static int nwindows() { return 1; }
	static Window window(int) { return { 0, 0xffffffff, 0, 0xffffffff, 2 }; }
	// Any address is accepted, but not a linear mapping: with registers four bytes apart the space
	// cannot be used as plain memory.
	static int translate(bus_addr_t, bus_size_t, int flags, int *win)
	{
		if (flags & BUS_SPACE_MAP_LINEAR)
			return EOPNOTSUPP;
		*win = 0;
		return 0;
	}
};

struct IoSpace {
	static constexpr const char *read8_name = "vorir_p4032_io_read_8";
	static constexpr const char *write8_name = "vorir_p4032_io_write_8";
	static constexpr const char *window_panic = "vorir_p4032_io_get_window: invalid window %d";
	static constexpr const char *map_name = "vorir_p4032_io_map";
	static constexpr const char *unmap_name = "vorir_p4032_io_unmap";
	static constexpr const char *extent_name = "vorir_p4032_bus_io";
	static constexpr bool linear_ok = false;
	static struct extent *&ext(p4032_config *c) { return c->io_extent; }
	static int nwindows() { return 1; }
	static Window window(int) { return { iobase(), iobase() + 0xfffff, IO_SYS, IO_SYS_END, 0 }; }
	static int translate(bus_addr_t a, bus_size_t s, int flags, int *win)
	{
		if (flags & BUS_SPACE_MAP_LINEAR)
			return EOPNOTSUPP;
		bus_addr_t end = a + s - 1;
		// Both ends must lie in the megabyte at the I/O base. The first test refuses a range that
		// wraps, and also a size of zero, which puts end one below a.
		if (end < a || a < iobase() || end > iobase() + 0xfffff)
			return EINVAL;
		*win = 0;
		return 0;
	}
	/* The bus address of a handle's physical address, or false outside the window. */
	static bool bus_of(paddr_t p, bus_addr_t *a)
	{
		// Physical 0x1ed00300 is 0x300 into the window and gives iobase() + 0x300.
		if (p < IO_SYS || p > IO_SYS_END)
			return false;
		*a = iobase() + (p - IO_SYS);
		return true;
	}
	static void print_windows()
	{
		printf("%s: sys window[1]=0x%lx-0x%lx\n", map_name, (u_long)IO_SYS, (u_long)IO_SYS_END);
	}
	/* Only the megabyte at the I/O base exists, and none on a bridge without one. */
	static void give_back(struct extent *ex)
	{
		if (iobase() != 0xffffffff)
			(void)extent_free(ex, iobase(), 0x100000, EX_NOSLEEP);
	}
};

struct MemSpace {
	static constexpr const char *read8_name = "vorir_p4032_mem_read_8";
	static constexpr const char *write8_name = "vorir_p4032_mem_write_8";
	static constexpr const char *window_panic = "vorir_p4032_mem_get_window: invalid window %d";
	static constexpr const char *map_name = "vorir_p4032_mem_map";
	static constexpr const char *unmap_name = "vorir_p4032_mem_unmap";
	static constexpr const char *extent_name = "vorir_p4032_bus_mem";
	static constexpr bool linear_ok = true;
	static struct extent *&ext(p4032_config *c) { return c->mem_extent; }
	static int nwindows() { return 2; }
	static Window window(int w)
	{
		if (w == 0)
			return { membase(), membase() + 0x7fffff, MEM0_SYS, MEM0_SYS + 0x7fffff + membase(), 0 };
		// The second window starts 16 MB above the memory base and runs for 112 MB, on the bus as
		// in physical space. Bus addresses from 8 MB to 16 MB above the base belong to neither
		// window.
		return { membase() + 0x1000000, membase() + 0x7ffffff, MEM1_SYS, MEM1_SYS_END, 0 };
	}
	static int translate(bus_addr_t a, bus_size_t s, int, int *win)
	{
		bus_addr_t end = a + s - 1;
		if (end < a)
			return EINVAL;
		// The whole range must fit in one window: 0x20 bytes at membase() + 0x7ffff0 would end at
		// membase() + 0x80000f, past the first window, and are refused.
		for (int w = 0; w < 2; w++) {
			Window x = window(w);
			if (a >= x.bus_start && end <= x.bus_end) {
				*win = w;
				return 0;
			}
		}
		return EINVAL;
	}
	// One subtraction serves both windows, because they are 0x1000000 apart in physical space just
	// as on the bus: physical 0x11000040 gives membase() + 0x1000040.
	static bool bus_of(paddr_t p, bus_addr_t *a)
	{
		if ((p >= MEM0_SYS && p <= MEM0_SYS + 0x7fffff + membase()) ||
		    (p >= MEM1_SYS && p <= MEM1_SYS_END)) {
			*a = membase() + (p - MEM0_SYS);
			return true;
		}
		return false;
	}
	static void print_windows()
	{
		printf("%s: sys window[1]=0x%lx-0x%lx\n", map_name, (u_long)MEM0_SYS,
		    (u_long)(MEM0_SYS + 0x7fffff + membase()));
		printf("%s: sys window[2]=0x%lx-0x%lx\n", map_name, (u_long)MEM1_SYS, (u_long)MEM1_SYS_END);
	}
	// These ranges, 8 MB and 112 MB, must agree with the bus ranges in window(); otherwise the
	// extent could hand out addresses that translate() refuses.
	static void give_back(struct extent *ex)
	{
		(void)extent_free(ex, membase(), 0x800000, EX_NOSLEEP);
		(void)extent_free(ex, membase() + 0x1000000, 0x7000000, EX_NOSLEEP);
	}
};

using vorir_bsw::ex_flags;
using vorir_bsw::get_window;
using vorir_bsw::handle_of;
using vorir_bsw::translate;

// The accounting argument is ignored, since this space has no extent to record the mapping in.
int loc_map(void *v, bus_addr_t a, bus_size_t s, int flags, bus_space_handle_t *h, int)
{
	struct bus_space_translation t;
	int error = translate<LocSpace>(v, a, s, flags, &t);
	if (error)
		return error;
	*h = handle_of(t, a, flags);
	return 0;
}

// Works back from the handle to the bus range to free. For I/O space a KSEG1 handle of 0xbed00300
// is masked to physical 0x1ed00300, and bus_of() makes that iobase() + 0x300. Without accounting
// there is nothing to free; a handle outside the windows is a caller's error and panics, while a
// failed extent_free() only warns.
template <class S>
void unmap(void *v, bus_space_handle_t h, bus_size_t s, int acct)
{
	if (!acct)
		return;
	paddr_t p = h & MIPS_PHYS_MASK;
	bus_addr_t a;
	if (!S::bus_of(p, &a)) {
		printf("\n");
		S::print_windows();
		panic("%s: don't know how to unmap %lx", S::unmap_name, (u_long)h);
	}
	int error = extent_free(S::ext(cfg(v)), (uint32_t)a, (uint32_t)s, ex_flags(cfg(v)));
	if (error)
		printf("%s: WARNING: could not unmap 0x%lx-0x%lx (error %d)\n", S::unmap_name,
		    (u_long)a, (u_long)(a + s - 1), error);
}

void loc_unmap(void *, bus_space_handle_t, bus_size_t, int) {}

// Offsets count registers, not bytes, so register 3 lies 12 bytes past the handle. This has to
// stay in step with the Stride4 access routines.
int loc_subregion(void *, bus_space_handle_t h, bus_size_t o, bus_size_t, bus_space_handle_t *nh)
{
	*nh = h + o * 4;
	return 0;
}

int loc_alloc(void *, bus_addr_t, bus_addr_t, bus_size_t, bus_size_t, bus_size_t, int,
    bus_addr_t *, bus_space_handle_t *)
{
	return EOPNOTSUPP;
}

void loc_free(void *, bus_space_handle_t, bus_size_t) {}

/* Fixed storage: the tags work before malloc does. */
alignas(8) char io_ex_storage[vorir_bsw::kExtentStorage];
alignas(8) char mem_ex_storage[vorir_bsw::kExtentStorage];

} // namespace

void
vorir_p4032loc_bus_io_init(bus_space_tag_t t, void *v)
{
	t->bs_cookie = v;
	t->bs_map = loc_map;
	t->bs_unmap = loc_unmap;
	t->bs_subregion = loc_subregion;
	t->bs_translate = translate<LocSpace>;
	t->bs_get_window = get_window<LocSpace>;
	t->bs_alloc = loc_alloc;
	t->bs_free = loc_free;
	t->bs_vaddr = vorir_bsw::io_vaddr;
	t->bs_mmap = vorir_bsw::io_mmap;
	vorir_bsa::fill_access<LocSpace, vorir_bsa::Stride4>(t);
}

// The extent lives in the single static io_ex_storage, so this is to be called once. Accounted
// unmaps need io_extent, which is set only by the last step.
void
vorir_p4032_bus_io_init(bus_space_tag_t t, void *v)
{
	vorir_bsw::fill_pci<IoSpace, p4032_config, unmap<IoSpace>>(t, v, true);
	cfg(v)->io_extent = vorir_bsw::make_extent<IoSpace>(io_ex_storage);
}

void
vorir_p4032_bus_mem_init(bus_space_tag_t t, void *v)
{
	vorir_bsw::fill_pci<MemSpace, p4032_config, unmap<MemSpace>>(t, v, false);
	cfg(v)->mem_extent = vorir_bsw::make_extent<MemSpace>(mem_ex_storage);
}

KERNEL_END
