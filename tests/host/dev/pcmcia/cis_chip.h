/*
 * A stand-in socket controller for the CIS reader: attribute and common memory as byte
 * arrays, windows as the reader maps them, and a record of every read that fell outside
 * the 1 KB window the reader asked for. Used by the CIS host test and the fuzz target.
 */
#ifndef TESTS_HOST_DEV_PCMCIA_CIS_CHIP_H
#define TESTS_HOST_DEV_PCMCIA_CIS_CHIP_H

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "dev/pcmcia/pcmciachip.h"
#include "dev/pcmcia/pcmciavar.h"

namespace cischip {

struct Window {
	bool attr;
	unsigned long card_base;	/* card address of host offset 0 */
	unsigned long limit;		/* host offsets below this were mapped */
};

struct Chip {
	std::vector<uint8_t> attr, common;
	std::map<vx::bus_space_handle_t, Window> windows;
	std::vector<std::pair<int, unsigned long>> maps;	/* kind, card address */
	unsigned long next = 0x10000;
	int mapped = 0, allocated = 0;
	bool outside = false;
	bool fail_alloc = false, fail_map = false;
	vx::bus_space_tag tag{};
};

inline Chip *g_chip;

inline uint8_t
chip_r1(void *, vx::bus_space_handle_t h, vx::bus_size_t o)
{
	auto it = g_chip->windows.find(h);
	if (it == g_chip->windows.end() || o >= it->second.limit) {
		g_chip->outside = true;
		return 0xff;
	}
	unsigned long a = it->second.card_base + o;
	const auto &m = it->second.attr ? g_chip->attr : g_chip->common;
	return a < m.size() ? m[a] : 0xff;
}

inline int
chip_mem_alloc(vx::pcmcia_chipset_handle_t, vx::bus_size_t size, vx::pcmcia_mem_handle *h)
{
	if (g_chip->fail_alloc)
		return 1;
	h->memt = &g_chip->tag;
	h->memh = g_chip->next;
	g_chip->next += 0x10000;
	h->size = size;
	h->realsize = (size + 4095) & ~4095ul;
	g_chip->allocated++;
	return 0;
}
inline void chip_mem_free(vx::pcmcia_chipset_handle_t, vx::pcmcia_mem_handle *) { g_chip->allocated--; }
inline int
chip_mem_map(vx::pcmcia_chipset_handle_t, int kind, vx::bus_addr_t card, vx::bus_size_t size,
    vx::pcmcia_mem_handle *h, vx::bus_size_t *offp, int *winp)
{
	if (g_chip->fail_map)
		return 1;
	g_chip->maps.push_back({kind, card});
	*offp = card % 4096;
	g_chip->windows[h->memh] = {(kind & ~0x18) == 1, card - *offp, *offp + size};
	*winp = 0;
	g_chip->mapped++;
	return 0;
}
inline void chip_mem_unmap(vx::pcmcia_chipset_handle_t, int) { g_chip->mapped--; }

inline const vx::pcmcia_chip_ops chip_ops = {chip_mem_alloc, chip_mem_free, chip_mem_map,
    chip_mem_unmap, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr};

/* Attribute memory from CIS bytes: each at an even address. */
inline std::vector<uint8_t>
attr_of(const std::vector<uint8_t> &cis, size_t size = 0x4000)
{
	std::vector<uint8_t> a(size, 0xff);
	for (size_t i = 0; i < cis.size() && 2 * i < size; i++)
		a[2 * i] = cis[i];
	return a;
}

inline void
setup(Chip &c, vx::pcmcia_softc &sc)
{
	g_chip = &c;
	c.tag.bs_r_1 = chip_r1;
	memset(&sc, 0, sizeof(sc));
	strcpy(sc.dev.dv_xname, "pcmcia0");
	sc.pct = &chip_ops;
	sc.pch = &c;
}

} // namespace cischip

#endif
