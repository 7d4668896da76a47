// The P-5064's two bus-space tags: PCI I/O space and PCI memory space (which also
// carries ISA memory). Both are one template over their windows; they work before memory
// allocation is possible, since the console is built on them.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/extent.h"
#include "kern/malloc.h"
#include "machine/locore.h"
#include "machine/param.h"
#include "vorir/bus_space_access.h"
#include "vorir/bus_space_window.h"
#include "vorir/p5064var.h"

// IoSpace and MemSpace describe the two PCI spaces as constants plus a translate function, and the
// shared window template turns each into a filled-in tag. Translate decides which window, if any,
// holds a whole requested range. The local unmap works back from a handle to a bus address and
// returns the range to the extent that tracks the space. Each init fills the tag and then creates
// that extent in static storage.
KERNEL_BEGIN

namespace {

using vorir_bsw::Window;

struct IoSpace {
	static constexpr const char *map_name = "vorir_p5064_io_map";
	static constexpr const char *unmap_name = "vorir_p5064_io_unmap";
	static constexpr const char *read8_name = "vorir_p5064_io_read_8";
	static constexpr const char *write8_name = "vorir_p5064_io_write_8";
	static constexpr const char *extent_name = "vorir_p5064_bus_io";
	static constexpr const char *window_panic = "vorir_p5064_io_get_window: invalid window %d";
	// Bus address 0x3f8 appears to the CPU at 0x1d0003f8.
	static constexpr Window windows[1] = { { 0x00000000, 0x00ffffff, 0x1d000000, 0x1dffffff } };
	static int nwindows() { return 1; }
	static Window window(int w) { return windows[w]; }
	static constexpr bool linear_ok = false;
	static constexpr paddr_t unmap_base = 0x1d000000;
	static struct extent *&ext(p5064_config *c) { return c->io_extent; }
	static int translate(bus_addr_t a, bus_size_t s, int flags, int *win)
	{
		if (flags & BUS_SPACE_MAP_LINEAR)
			return EOPNOTSUPP;
		// The second test catches a range whose end wraps past the top of the address type.
		if (a + s - 1 > 0xffffff || a + s - 1 < a)
			return EINVAL;
		*win = 0;
		return 0;
	}
};

struct MemSpace {
	static constexpr const char *map_name = "vorir_p5064_mem_map";
	static constexpr const char *unmap_name = "vorir_p5064_mem_unmap";
	static constexpr const char *read8_name = "vorir_p5064_mem_read_8";
	static constexpr const char *write8_name = "vorir_p5064_mem_write_8";
	static constexpr const char *extent_name = "vorir_p5064_bus_mem";
	static constexpr const char *window_panic = "vorir_p5064_mem_get_window: invalid window %d";
	// The windows leave a hole from 0x00800000 to 0x00ffffff. Both lie 0x10000000 above their bus
	// addresses, which lets unmap use a single base for the two.
	static constexpr Window windows[2] = {
		{ 0x00000000, 0x007fffff, 0x10000000, 0x107fffff },
		{ 0x01000000, 0x07ffffff, 0x11000000, 0x17ffffff },
	};
	static int nwindows() { return 2; }
	static Window window(int w) { return windows[w]; }
	static constexpr bool linear_ok = true;
	static constexpr paddr_t unmap_base = 0x10000000;
	static struct extent *&ext(p5064_config *c) { return c->mem_extent; }
	static int translate(bus_addr_t a, bus_size_t s, int, int *win)
	{
		bus_addr_t end = a + s - 1;
		if (end < a)
			return EINVAL;
		// A range of 0x20 bytes at 0x7ffff0 ends at 0x80000f, so it fails here and is then refused
		// for starting below 0x1000000.
		if (end <= 0x7fffff) {
			*win = 0;
			return 0;
		}
		/* A range starting in window 0 and ending beyond it is refused too. */
		if (a <= 0xffffff || end > 0x7ffffff)
			return EINVAL;
		*win = 1;
		return 0;
	}
};

inline p5064_config *cfg(void *v) { return static_cast<p5064_config *>(v); }

template <class S>
void unmap(void *v, bus_space_handle_t h, bus_size_t s, int acct)
{
	// Without accounting there is no extent entry to give back, and nothing else to undo.
	if (!acct)
		return;
	paddr_t p = h & MIPS_PHYS_MASK;
	// Handle 0xbd0003f8 masks to 0x1d0003f8 and gives I/O address 0x3f8. An address below the base
	// wraps to a huge value, matches no window and ends in the panic.
	bus_addr_t a = p - S::unmap_base;
	bool inside = false;
	for (int i = 0; i < S::nwindows(); i++)
		if (a >= S::windows[i].bus_start && a <= S::windows[i].bus_end)
			inside = true;
	if (!inside) {
		printf("\n");
		for (int i = 0; i < S::nwindows(); i++)
			printf("%s: sys window[%d]=0x%lx-0x%lx\n", S::map_name, i + 1,
			    S::windows[i].sys_start, S::windows[i].sys_end);
		panic("%s: don't know how to unmap %lx", S::unmap_name, p);
	}
	int error = extent_free(S::ext(cfg(v)), (uint32_t)a, (uint32_t)s, vorir_bsw::ex_flags(cfg(v)));
	if (error)
		printf("%s: WARNING: could not unmap 0x%lx-0x%lx (error %d)\n", S::unmap_name,
		    a, a + s - 1, error);
}

/* Fixed storage: the tags work before malloc does. */
alignas(8) char io_ex_storage[vorir_bsw::kExtentStorage];
// Kept apart from the I/O storage, as both extents are in use at the same time.
alignas(8) char mem_ex_storage[vorir_bsw::kExtentStorage];

} // namespace

void
vorir_p5064_bus_io_init(bus_space_tag_t t, void *v)
{
	vorir_bsw::fill_pci<IoSpace, p5064_config, unmap<IoSpace>>(t, v, true);
	cfg(v)->io_extent = vorir_bsw::make_extent<IoSpace>(io_ex_storage);
}

void
vorir_p5064_bus_mem_init(bus_space_tag_t t, void *v)
{
	vorir_bsw::fill_pci<MemSpace, p5064_config, unmap<MemSpace>>(t, v, false);
	cfg(v)->mem_extent = vorir_bsw::make_extent<MemSpace>(mem_ex_storage);
}

KERNEL_END
