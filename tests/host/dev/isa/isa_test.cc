// The isa bus over a scripted autoconfiguration: locator checks, the search with its
// offered resources and any-unit repetition, the attach lines, the known-device list;
// and the DMA controllers' initialisation against a recording port model.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "machine/host.h"
#include "kern/sysctl_host.h"

#include "kern/device.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/systm.h"
#include "dev/isa/isadmavar.h"
#include "dev/isa/isavar.h"

namespace vx {
struct cfdata;
struct device;
}

namespace {

/* What the scripted engine saw. */
struct Offer {
	// First resource of each kind as it stood when the probe was called. drq2 is -2 when fewer
	// than two DRQ slots were offered, which keeps that case apart from the wildcard -1.
	int port, iomem, iosiz, irq, drq, drq2;
	int nio, niomem, nirq, ndrq;
};
struct Engine {
	std::vector<std::vector<int>> search_locs;	/* with the count */
	std::vector<struct vx::cfdata *> table;
	std::vector<Offer> offers;
	std::vector<int> probe_results;			/* consumed per probe; then 0 */
	std::vector<std::vector<int>> attach_locs;
	std::vector<std::string> found;			/* known devices offered, by name */
	vx::device *found_result = nullptr;
	bool claim_ports = false;			/* the probe rewrites to 8 ports, irq */
} *eng;

/* Recording port model of the DMA windows. */
struct PortWrite {
	unsigned port;
	unsigned value;
	// Lets whole vectors be compared, so a test checks the order of the writes as well as their
	// values.
	bool operator==(const PortWrite &o) const { return port == o.port && value == o.value; }
};
std::vector<PortWrite> port_writes;
std::vector<std::pair<unsigned, unsigned>> maps;
// The default matches no window that is mapped here. SetUp restores it because MapFailuresPanic
// leaves it set.
unsigned fail_map_at = ~0u;

// The handle is the bus address itself, so t_w1 can add the offset and record an absolute port:
// base 0xc0 with offset 0x16 is logged as 0xd6.
int t_map(void *, vx::bus_addr_t a, vx::bus_size_t s, int, vx::bus_space_handle_t *hp, int)
{
	// A refused window is neither recorded in maps nor given a handle.
	if (a == fail_map_at)
		return EBUSY;
	maps.push_back({(unsigned)a, (unsigned)s});
	*hp = a;
	return 0;
}
void t_w1(void *, vx::bus_space_handle_t h, vx::bus_size_t o, uint8_t v)
{
	port_writes.push_back({(unsigned)(h + o), v});
}

} // namespace

namespace vx {
MALLOC_DEFINE(M_DEVBUF, "devbuf", "device buffers");

// Passes every table entry to the callback and ignores its result, so the callback alone decides
// whether to go on to config_match and config_attach_loc.
struct cfdata *config_search_loc(cfsubmatch_loc_t fn, struct device *parent, const char *iattr,
    const int *locs, void *aux)
{
	EXPECT_STREQ(iattr, "isa");
	// locs[0] holds the number of locators that follow, so 1 + locs[0] ints are copied: a count of
	// 7 gives a vector of 8.
	eng->search_locs.emplace_back(locs, locs + 1 + locs[0]);
	for (struct cfdata *cf : eng->table)
		(*fn)(parent, cf, locs, aux);
	return nullptr;
}
// Stands in for a driver's probe. It reads element 0 of all four resource arrays whatever their
// counts say, so the caller must supply at least one element in each.
int config_match(struct device *, struct cfdata *, void *aux)
{
	auto *ia = static_cast<struct isa_attach_info *>(aux);
	eng->offers.push_back({ia->ia_io[0].ir_addr, ia->ia_iomem[0].ir_addr,
	    ia->ia_iomem[0].ir_size, ia->ia_irq[0].ir_irq, ia->ia_drq[0].ir_drq,
	    ia->ia_ndrq > 1 ? ia->ia_drq[1].ir_drq : -2, ia->ia_nio, ia->ia_niomem, ia->ia_nirq,
	    ia->ia_ndrq});
	int r = 0;
	// Results are taken from the front, one per probe. An exhausted script yields 0, which also
	// ends the repetition of an any-unit entry.
	if (!eng->probe_results.empty()) {
		r = eng->probe_results.front();
		eng->probe_results.erase(eng->probe_results.begin());
	}
	// The offer was logged above, before this rewrite, so offers shows what the probe was given
	// and attach_locs what it left behind. Clearing the two counts drops iomem and DRQs; the irq
	// stays as offered.
	if (r > 0 && eng->claim_ports) {
		ia->ia_io[0].ir_size = 8;
		ia->ia_niomem = 0;
		ia->ia_ndrq = 0;
	}
	return r;
}
struct device *config_attach_loc(struct device *, struct cfdata *cf, const int *locs, void *,
    cfprint_t)
{
	eng->attach_locs.emplace_back(locs, locs + 1 + locs[0]);
	// An ordinary entry is used up by one attachment. An any-unit entry keeps its state so that it
	// can attach again.
	if (cf->cf_fstate != FSTATE_ANYUNIT)
		cf->cf_fstate = FSTATE_ATTACHED;
	return nullptr;
}
// Offers of known devices arrive here, not through the search, and must come without locators. A
// missing name is logged as an empty string.
struct device *config_found_sm_loc(struct device *, const char *iattr, const int *locs,
    void *aux, cfprint_t, cfsubmatch_loc_t)
{
	EXPECT_STREQ(iattr, "isa");
	EXPECT_EQ(locs, nullptr);
	auto *ia = static_cast<struct isa_attach_info *>(aux);
	eng->found.push_back(ia->ia_pnpname ? ia->ia_pnpname : "");
	return eng->found_result;
}
} // namespace vx

using namespace vx;

namespace {

constexpr int W = -1;

class Isa : public ::testing::Test {
protected:
	struct bus_space_tag iot {};
	struct isa_softc sc {};
	struct isa_chipset_tag ic {};

	void SetUp() override
	{
		vxhost::reset();
		eng = new Engine;
		port_writes.clear();
		maps.clear();
		fail_map_at = ~0u;
		iot.bs_map = t_map;
		iot.bs_w_1 = t_w1;
		vx::snprintf(sc.sc_dev.dv_xname, sizeof sc.sc_dev.dv_xname, "isa0");
		// Most tests call isarescan or the DMA code without going through isaattach, so the list
		// head is set up by hand.
		tailq_init(&sc.sc_knowndevs);
		sc.sc_iot = &iot;
		sc.sc_ic = &ic;
	}
	void TearDown() override { delete eng; eng = nullptr; }
};

// The result points into the four vectors, so they must outlive it and must not be resized while
// it is in use.
struct isa_attach_info
info(std::vector<isa_io> &io, std::vector<isa_iomem> &mem, std::vector<isa_irq> &irq,
    std::vector<isa_drq> &drq)
{
	struct isa_attach_info ia = {};
	ia.ia_io = io.data();
	ia.ia_nio = (int)io.size();
	ia.ia_iomem = mem.data();
	ia.ia_niomem = (int)mem.size();
	ia.ia_irq = irq.data();
	ia.ia_nirq = (int)irq.size();
	ia.ia_drq = drq.data();
	ia.ia_ndrq = (int)drq.size();
	return ia;
}

TEST_F(Isa, CheckLocators)
{
	// A wildcard accepts anything, even a missing resource, while a fixed value needs a resource
	// with the same base. For DRQs, a drq2 of 3 fails against a device that has only DRQ 2,
	// although drq itself matches.
	struct Case {
		const char *what;
		std::vector<isa_io> io;
		std::vector<isa_iomem> mem;
		std::vector<isa_irq> irq;
		std::vector<isa_drq> drq;
		// Seven values with no leading count, unlike the vectors kept in search_locs and
		// attach_locs.
		std::vector<int> locs;	/* port size iomem iosiz irq drq drq2 */
		int want;
	} cases[] = {
		{"all any", {{0x3f8, 8}}, {}, {{4}}, {}, {W, 0, W, 0, W, W, W}, 1},
		{"port equal", {{0x3f8, 8}}, {}, {}, {}, {0x3f8, 0, W, 0, W, W, W}, 1},
		{"port differs", {{0x3f8, 8}}, {}, {}, {}, {0x2f8, 0, W, 0, W, W, W}, 0},
		{"port without a range", {}, {}, {}, {}, {0x3f8, 0, W, 0, W, W, W}, 0},
		{"size never compared", {{0x3f8, 8}}, {{0xd0000, 0x1000}}, {}, {},
		    {0x3f8, 99, 0xd0000, 77, W, W, W}, 1},
		{"iomem differs", {}, {{0xd0000, 0}}, {}, {}, {W, 0, 0xcc000, 0, W, W, W}, 0},
		{"iomem without a range", {}, {}, {}, {}, {W, 0, 0xd0000, 0, W, W, W}, 0},
		{"irq equal", {}, {}, {{4}}, {}, {W, 0, W, 0, 4, W, W}, 1},
		{"irq differs", {}, {}, {{4}}, {}, {W, 0, W, 0, 3, W, W}, 0},
		{"irq without one", {}, {}, {}, {}, {W, 0, W, 0, 4, W, W}, 0},
		{"no drq, drq given", {}, {}, {}, {}, {W, 0, W, 0, W, 2, W}, 0},
		{"no drq, drq2 given", {}, {}, {}, {}, {W, 0, W, 0, W, W, 3}, 0},
		{"one drq equal", {}, {}, {}, {{2}}, {W, 0, W, 0, W, 2, W}, 1},
		{"one drq, drq2 given", {}, {}, {}, {{2}}, {W, 0, W, 0, W, 2, 3}, 0},
		{"one drq differs", {}, {}, {}, {{2}}, {W, 0, W, 0, W, 1, W}, 0},
		{"two drqs equal", {}, {}, {}, {{2}, {3}}, {W, 0, W, 0, W, 2, 3}, 1},
		{"two drqs, drq2 differs", {}, {}, {}, {{2}, {3}}, {W, 0, W, 0, W, 2, 5}, 0},
		{"two drqs any", {}, {}, {}, {{2}, {3}}, {W, 0, W, 0, W, W, W}, 1},
	};
	for (Case &c : cases) {
		struct isa_attach_info ia = info(c.io, c.mem, c.irq, c.drq);
		EXPECT_EQ(isa_check_locators(&ia, c.locs.data()), c.want) << c.what;
	}
}

TEST_F(Isa, SearchOffersTheEntrysResourcesWithIrq2AsIrq9)
{
	// On the AT, IRQ 2 is taken by the link to the second interrupt controller and the bus line
	// arrives as IRQ 9, so the 2 here must reach the probe as 9.
	int loc[] = {0x3f8, 0, W, 0, 2, W, W};
	struct cfdata cf = {"com", "com_isa", 0, FSTATE_NOTFOUND, loc, 0, nullptr, nullptr};
	eng->table = {&cf};
	eng->probe_results = {1};
	eng->claim_ports = true;
	const int any[7] = {W, W, W, W, W, W, W};
	EXPECT_EQ(isarescan(&sc.sc_dev, "isa", any), 0);

	ASSERT_EQ(eng->search_locs.size(), 1u);
	EXPECT_EQ(eng->search_locs[0], (std::vector<int>{7, W, 0, W, 0, W, W, W}))
	    << "-1 sizes are searched as 0";
	ASSERT_EQ(eng->offers.size(), 1u);
	const Offer &o = eng->offers[0];
	EXPECT_EQ(o.port, 0x3f8);
	EXPECT_EQ(o.irq, 9);
	EXPECT_EQ(o.iomem, W);
	EXPECT_EQ(o.drq, W);
	EXPECT_EQ(o.drq2, W);
	// Wildcard resources still occupy a slot: port, iomem and irq count one each, and both DRQs
	// are offered although neither is fixed.
	EXPECT_EQ(o.nio + o.niomem + o.nirq, 3);
	EXPECT_EQ(o.ndrq, 2);
	ASSERT_EQ(eng->attach_locs.size(), 1u);
	EXPECT_EQ(eng->attach_locs[0], (std::vector<int>{7, 0x3f8, 8, W, 0, 9, W, W}))
	    << "the instance's locators are what the probe left";
}

TEST_F(Isa, SearchSkipsEntriesTheLocatorsExclude)
{
	int loc[] = {0x2f8, 0, W, 0, 3, W, W};
	struct cfdata cf = {"com", "com_isa", 0, FSTATE_NOTFOUND, loc, 0, nullptr, nullptr};
	eng->table = {&cf};
	// The first rescan rejects the entry before any probe, so this result is still queued for the
	// second one.
	eng->probe_results = {1};
	const int want_3f8[7] = {0x3f8, 5, W, 9, W, W, W};
	isarescan(&sc.sc_dev, "isa", want_3f8);
	EXPECT_TRUE(eng->offers.empty()) << "never probed";
	const int sizes_only[7] = {W, 5, W, 9, W, W, W};
	isarescan(&sc.sc_dev, "isa", sizes_only);
	EXPECT_EQ(eng->offers.size(), 1u) << "sizes take no part";
}

TEST_F(Isa, AnyUnitEntryRepeatsUntilItsProbeFails)
{
	int loc[] = {0x70, 0, W, 0, W, W, W};
	struct cfdata cf = {"mcclock", "mcclock_isa", 0, FSTATE_ANYUNIT, loc, 0, nullptr, nullptr};
	int loc1[] = {0x3f0, 0, W, 0, 6, 2, W};
	struct cfdata one = {"fdc", "fdc_isa", 0, FSTATE_NOTFOUND, loc1, 0, nullptr, nullptr};
	eng->table = {&cf, &one};
	// The any-unit entry takes 1, 1 and 0, attaching twice and then stopping; fdc takes the last
	// 1. That makes four offers and three attachments, with fdc's offer at index 3.
	eng->probe_results = {1, 1, 0, 1};
	const int any[7] = {W, W, W, W, W, W, W};
	isarescan(&sc.sc_dev, "isa", any);
	EXPECT_EQ(eng->offers.size(), 4u) << "three probes of the any-unit entry, one of fdc";
	EXPECT_EQ(eng->attach_locs.size(), 3u);
	EXPECT_EQ(one.cf_fstate, FSTATE_ATTACHED);
	EXPECT_EQ(eng->offers[3].drq, 2);
}

TEST_F(Isa, PrintLines)
{
	// The end of a range is base + size - 1, so 0x3f8 with size 8 prints 0x3f8-0x3ff, and size 1
	// prints a single address. Zero-sized port ranges and wildcard irqs or drqs are left out of
	// the lists, but the iomem label still appears for a zero-sized range, hence the two spaces
	// expected after it.
	struct Case {
		std::vector<isa_io> io;
		std::vector<isa_iomem> mem;
		std::vector<isa_irq> irq;
		std::vector<isa_drq> drq;
		const char *pnp;
		std::string want;
	} cases[] = {
		{{{0x3f8, 8}}, {}, {{4}}, {}, nullptr, " port 0x3f8-0x3ff irq 4"},
		{{{0x70, 2}}, {}, {}, {}, nullptr, " port 0x70-0x71"},
		{{{0x3f8, 0}, {0x80, 1}, {0x2f8, 8}}, {{0xd0000, 0}}, {{W}, {5}, {7}}, {{W}, {3}},
		    nullptr, " port 0x80,0x2f8-0x2ff iomem  irq 5,7 drq 3"},
		{{{0x3e0, 2}}, {{0xd0000, 0x10000}}, {}, {{1}, {W}, {2}}, "isa0",
		    " at isa0 port 0x3e0-0x3e1 iomem 0xd0000-0xdffff drq 1,2"},
	};
	for (Case &c : cases) {
		struct isa_attach_info ia = info(c.io, c.mem, c.irq, c.drq);
		vxhost::console_clear();
		EXPECT_EQ(isaprint(&ia, c.pnp), PRINT_NOT_CONFIGURED);
		EXPECT_EQ(vxhost::console(), c.want);
	}

	/* A known device's names when it was not attached. */
	struct isa_pnpname b = {nullptr, const_cast<char *>("PNP0501")};
	struct isa_pnpname a = {&b, const_cast<char *>("PNP0500")};
	struct isa_attach_info ia = {};
	ia.ia_pnpname = "UART";
	ia.ia_pnpcompatnames = &a;
	vxhost::console_clear();
	isaprint(&ia, "isa0");
	EXPECT_EQ(vxhost::console(), "UART (PNP0500 PNP0501) at isa0");

	vxhost::console_clear();
	EXPECT_EQ(isabusprint(nullptr, "pcib0"), PRINT_NOT_CONFIGURED);
	// Without a parent name nothing is printed, so the console below still holds only the line
	// from the call before.
	EXPECT_EQ(isabusprint(nullptr, nullptr), PRINT_NOT_CONFIGURED);
	EXPECT_EQ(vxhost::console(), "isa at pcib0");
}

TEST_F(Isa, InterruptTypeNames)
{
	EXPECT_STREQ(isa_intr_typename(0), "none");
	EXPECT_STREQ(isa_intr_typename(1), "pulsed");
	EXPECT_STREQ(isa_intr_typename(2), "edge-triggered");
	EXPECT_STREQ(isa_intr_typename(3), "level-triggered");
	// A kernel panic surfaces here as a C++ exception. ADD_FAILURE is reached only if the call
	// returns.
	try {
		isa_intr_typename(4);
		ADD_FAILURE();
	} catch (const vxhost::Panic &p) {
		EXPECT_STREQ(p.what(), "isa_intr_typename: invalid type 4");
	}
}

/* A known device in M_DEVBUF memory, as a bridge would enter it. */
struct isa_knowndev *
known(const char *name, bool claimed = false)
{
	// Zeroing leaves the iomem and drq fields empty. Each name, node and array below is its own
	// allocation, because the freeing code under test releases them one by one and the live count
	// would show any that were missed.
	auto *ik = static_cast<struct isa_knowndev *>(malloc(sizeof(struct isa_knowndev), M_DEVBUF,
	    M_ZEROED));
	ik->ik_pnpname = static_cast<char *>(malloc(::strlen(name) + 1, M_DEVBUF, 0));
	::strcpy(ik->ik_pnpname, name);
	auto *n = static_cast<struct isa_pnpname *>(malloc(sizeof(struct isa_pnpname), M_DEVBUF, M_ZEROED));
	n->ipn_name = static_cast<char *>(malloc(4, M_DEVBUF, 0));
	::strcpy(n->ipn_name, "cmp");
	ik->ik_pnpcompatnames = n;
	ik->ik_io = static_cast<struct isa_io *>(malloc(sizeof(struct isa_io), M_DEVBUF, 0));
	ik->ik_io[0] = {0x300, 16};
	ik->ik_nio = 1;
	ik->ik_irq = static_cast<struct isa_irq *>(malloc(sizeof(struct isa_irq), M_DEVBUF, 0));
	ik->ik_irq[0] = {10};
	ik->ik_nirq = 1;
	// Only null or non-null matters here. The record's own address serves as the mark and must
	// never be used as a device.
	ik->ik_claimed = claimed ? reinterpret_cast<struct device *>(ik) : nullptr;
	return ik;
}

// The hook is a plain function pointer and cannot capture, so the test passes its setting and
// reads the count through globals.
int hook_calls;
int hook_dynamic;
void hook(struct device *, struct device *self, struct isabus_attach_info *)
{
	hook_calls++;
	// Valid only while sc_dev is the first member of isa_softc. The list head must also be
	// initialised by now, which falls to isaattach since the test hands it a merely zeroed softc.
	auto *sc = reinterpret_cast<struct isa_softc *>(self);
	tailq_insert_tail(&sc->sc_knowndevs, known("first"), &isa_knowndev::ik_list);
	tailq_insert_tail(&sc->sc_knowndevs, known("taken", true), &isa_knowndev::ik_list);
	tailq_insert_tail(&sc->sc_knowndevs, known("third"), &isa_knowndev::ik_list);
	sc->sc_dynamicdevs = hook_dynamic;
}

TEST_F(Isa, AttachRunsTheHookInitialisesDmaAndFreesTheKnownList)
{
	for (int dynamic : {0, 1}) {
		// Baseline taken before the hook allocates, so that the comparison at the end of the round
		// covers all three known devices.
		long live = vxhost::malloc_live();
		hook_calls = 0;
		hook_dynamic = dynamic;
		struct isa_chipset_tag cic = {};
		cic.ic_attach_hook = hook;
		struct bus_space_tag memt {};
		struct isabus_attach_info iba = {nullptr, &iot, &memt, nullptr, &cic};
		struct isa_softc bus {};
		vx::snprintf(bus.sc_dev.dv_xname, sizeof bus.sc_dev.dv_xname, "isa0");
		eng->found.clear();
		eng->search_locs.clear();
		vxhost::console_clear();
		isaattach(nullptr, &bus.sc_dev, &iba);
		EXPECT_EQ(hook_calls, 1);
		EXPECT_EQ(vxhost::console(), "\n");
		EXPECT_EQ(bus.sc_iot, &iot);
		EXPECT_EQ(bus.sc_memt, &memt);
		EXPECT_EQ(bus.sc_ic, &cic);
		EXPECT_EQ(cic.ic_dmastate.ids_initialized, 1);
		// "taken" is absent because a claimed device is not offered; the other two keep their list
		// order.
		EXPECT_EQ(eng->found, (std::vector<std::string>{"first", "third"}));
		ASSERT_EQ(eng->search_locs.size(), 1u);
		EXPECT_EQ(eng->search_locs[0], (std::vector<int>{7, W, 0, W, 0, W, W, W}));
		// With sc_dynamicdevs set, isaattach leaves the list in place, so the test frees it itself
		// before the leak check.
		if (dynamic) {
			EXPECT_NE(tailq_first(&bus.sc_knowndevs), nullptr) << "kept";
			isa_free_knowndevs(&bus);
		} else
			EXPECT_EQ(tailq_first(&bus.sc_knowndevs), nullptr);
		EXPECT_EQ(vxhost::malloc_live(), live) << "every name, node and array freed";
	}
}

class IsaDma : public Isa {
protected:
	struct isa_dma_state ids {};
	// Not a real tag. This works as long as the DMA code under test stores and compares the
	// pointer without following it.
	struct mips_bus_dma_tag *dmat = reinterpret_cast<struct mips_bus_dma_tag *>(0x1234);
};

TEST_F(IsaDma, InitMapsTheWindowsAndCascadesChannel4)
{
	ids.ids_maxsize[2] = 0x8000;	/* set by a bus front end beforehand */
	_isa_dmainit(&ids, &iot, dmat, &sc.sc_dev);
	EXPECT_EQ(maps, (std::vector<std::pair<unsigned, unsigned>>{{0x00, 16}, {0xc0, 32}, {0x80, 15}}));
	EXPECT_EQ(ids.ids_masked, 0xff & ~0x10) << "all masked but the cascade";
	// A preset limit survives initialisation. The others get the 64K transfers of a 16-bit count:
	// 0x10000 bytes on the 8-bit channels 0-3, and 0x20000 on channels 4-7, which move two bytes
	// at a time.
	for (int c = 0; c < 8; c++)
		EXPECT_EQ(ids.ids_maxsize[c], c == 2 ? 0x8000u : c < 4 ? 0x10000u : 0x20000u) << c;
	// Bit 4 marks the cascade channel as in use, which is why asking for DRQ 4 further down gives
	// EAGAIN.
	EXPECT_EQ(ids.ids_drqmap, 0x10);
	// Registers of the second controller lie two ports apart. Channel 4 is its channel 0, so mode
	// 0xc0 selects cascade for it and mask value 0x00 opens it, in that order so that it never
	// runs in another mode.
	EXPECT_EQ(port_writes, (std::vector<PortWrite>{{0xc0 + 0x16, 0xc0}, {0xc0 + 0x14, 0x00}}))
	    << "cascade mode, then unmasked";

	/* Again with the same tags: nothing happens. */
	port_writes.clear();
	_isa_dmainit(&ids, &iot, dmat, &sc.sc_dev);
	EXPECT_TRUE(port_writes.empty());
	EXPECT_EQ(maps.size(), 3u);

	// A tag at a different address is enough to count as inconsistent; its contents are not what
	// matters.
	struct bus_space_tag other {};
	try {
		_isa_dmainit(&ids, &other, dmat, &sc.sc_dev);
		ADD_FAILURE();
	} catch (const vxhost::Panic &p) {
		EXPECT_STREQ(p.what(), "_isa_dmainit: inconsistent ISA tags");
	}
	EXPECT_THROW(_isa_dmainit(&ids, &iot, nullptr, &sc.sc_dev), vxhost::Panic);

	vxhost::console_clear();
	EXPECT_EQ(_isa_dmacascade(&ids, 4), EAGAIN);
	EXPECT_EQ(vxhost::console(), "isa0: DRQ 4 is not free\n");
	vxhost::console_clear();
	EXPECT_EQ(_isa_dmacascade(&ids, 8), EINVAL);
	EXPECT_EQ(vxhost::console(), "isa0: bogus drq 8\n");
}

TEST_F(IsaDma, MapFailuresPanic)
{
	struct Case { unsigned port; const char *msg; } cases[] = {
		{0x00, "_isa_dmainit: unable to map DMA controller #1"},
		{0xc0, "_isa_dmainit: unable to map DMA controller #2"},
		{0x80, "_isa_dmainit: unable to map DMA page registers"},
	};
	for (const Case &c : cases) {
		// Fresh state each round, since an initialised one would return without mapping anything.
		// Failing at 0x80 lets the first two windows succeed.
		struct isa_dma_state s {};
		fail_map_at = c.port;
		try {
			_isa_dmainit(&s, &iot, dmat, &sc.sc_dev);
			ADD_FAILURE() << c.msg;
		} catch (const vxhost::Panic &p) {
			EXPECT_STREQ(p.what(), c.msg);
		}
	}
}

TEST_F(IsaDma, MaskingAChannelAndCascadingAnother)
{
	_isa_dmainit(&ids, &iot, dmat, &sc.sc_dev);
	port_writes.clear();
	_isa_dma_mask_channel(&ids, 1);
	_isa_dma_mask_channel(&ids, 6);
	// The mask value is 4 (set) plus the channel within its controller: 1 gives 0x05, and 6 is
	// channel 2 of the second, giving 0x06. Each is followed by a write that clears the byte
	// flip-flop, and the second controller's offsets are doubled, 0x0a to 0x14 and 0x0c to 0x18.
	EXPECT_EQ(port_writes, (std::vector<PortWrite>{{0x0a, 0x05}, {0x0c, 0x00},
	    {0xc0 + 0x14, 0x06}, {0xc0 + 0x18, 0x00}}));
	port_writes.clear();
	ids.ids_frozen = 1;
	EXPECT_EQ(_isa_dmacascade(&ids, 1), 0);
	// Cascade mode 0xc0 plus channel 1, written to the first controller's mode register. Freezing
	// holds back only the mask write.
	EXPECT_EQ(port_writes, (std::vector<PortWrite>{{0x0b, 0xc1}})) << "frozen: mask not written";
	EXPECT_EQ(ids.ids_masked & 0x02, 0) << "but the software mask is clear";
}

} // namespace
