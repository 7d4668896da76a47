/*
 * Checks the two DMA tags that vorir_p5064_dma_init fills in, one for PCI and one for ISA: the
 * address window each describes and the routine behind each operation slot. The slots are told
 * apart by their panic text, since each operation panics with its own name. kSlots pairs the
 * expected names with a call through the slot, and panic_of turns the thrown panic into a string
 * to compare.
 */
#include <gtest/gtest.h>

#include <string>

#include "vorir/p5064var.h"
#include "machine/host.h"

using namespace vx;

namespace {

/* Calls one slot of a tag with null arguments and returns the panic it raised. */
template <class F> std::string panic_of(F call)
{
	try {
		call();
	} catch (const vxhost::Panic &p) {
		return p.what();
	}
	// No expected name begins like this, so an operation that returns fails the comparison and
	// shows why.
	return "(returned)";
}

// The ISA tag has bounce versions for the map operations and for allocation; the last four rows
// share one routine between both tags.
struct Slot {
	const char *pci, *isa;	/* the operation each tag names */
	std::string (*call)(bus_dma_tag_t);
};

const Slot kSlots[] = {
	{"_bus_dmamap_create", "isadma_bounce_dmamap_create", [](bus_dma_tag_t t) {
		// The outer lambda captures nothing, so it converts to the plain function pointer in Slot;
		// the tag arrives as an argument.
		return panic_of([&] { t->_dmamap_create(t, 0, 0, 0, 0, 0, nullptr); }); }},
	{"_bus_dmamap_destroy", "isadma_bounce_dmamap_destroy", [](bus_dma_tag_t t) {
		return panic_of([&] { t->_dmamap_destroy(t, nullptr); }); }},
	{"_bus_dmamap_load", "isadma_bounce_dmamap_load", [](bus_dma_tag_t t) {
		return panic_of([&] { t->_dmamap_load(t, nullptr, nullptr, 0, nullptr, 0); }); }},
	{"_bus_dmamap_load_mbuf", "isadma_bounce_dmamap_load_mbuf", [](bus_dma_tag_t t) {
		return panic_of([&] { t->_dmamap_load_mbuf(t, nullptr, nullptr, 0); }); }},
	{"_bus_dmamap_load_uio", "isadma_bounce_dmamap_load_uio", [](bus_dma_tag_t t) {
		return panic_of([&] { t->_dmamap_load_uio(t, nullptr, nullptr, 0); }); }},
	{"_bus_dmamap_load_raw", "isadma_bounce_dmamap_load_raw", [](bus_dma_tag_t t) {
		return panic_of([&] { t->_dmamap_load_raw(t, nullptr, nullptr, 0, 0, 0); }); }},
	{"_bus_dmamap_unload", "isadma_bounce_dmamap_unload", [](bus_dma_tag_t t) {
		return panic_of([&] { t->_dmamap_unload(t, nullptr); }); }},
	{"_bus_dmamap_sync", "isadma_bounce_dmamap_sync", [](bus_dma_tag_t t) {
		return panic_of([&] { t->_dmamap_sync(t, nullptr, 0, 0, 0); }); }},
	{"_bus_dmamem_alloc", "isadma_bounce_dmamem_alloc", [](bus_dma_tag_t t) {
		return panic_of([&] { t->_dmamem_alloc(t, 0, 0, 0, nullptr, 0, nullptr, 0); }); }},
	{"_bus_dmamem_free", "_bus_dmamem_free", [](bus_dma_tag_t t) {
		return panic_of([&] { t->_dmamem_free(t, nullptr, 0); }); }},
	{"_bus_dmamem_map", "_bus_dmamem_map", [](bus_dma_tag_t t) {
		return panic_of([&] { t->_dmamem_map(t, nullptr, 0, 0, nullptr, 0); }); }},
	{"_bus_dmamem_unmap", "_bus_dmamem_unmap", [](bus_dma_tag_t t) {
		return panic_of([&] { t->_dmamem_unmap(t, nullptr, 0); }); }},
	{"_bus_dmamem_mmap", "_bus_dmamem_mmap", [](bus_dma_tag_t t) {
		return panic_of([&] { t->_dmamem_mmap(t, nullptr, 0, 0, 0, 0); }); }},
};

class DmaTags : public ::testing::Test {
protected:
	void SetUp() override
	{
		vxhost::reset();
		cfg = {};
		// Each tag keeps a pointer back to cfg as its cookie, so cfg has to outlive the tags.
		vorir_p5064_dma_init(&cfg);
	}
	struct p5064_config cfg;
};

TEST_F(DmaTags, Windows)
{
	EXPECT_EQ(cfg.pci_dma_tag._cookie, &cfg);
	// Bus address 0x80000000 stands for physical 0, and the window runs for 256 MB. The ISA window
	// is 8 MB long and starts at 8 MB, so it ends at the 16 MB limit of ISA addressing.
	EXPECT_EQ(cfg.pci_dma_tag._wbase, 0x80000000u);
	EXPECT_EQ(cfg.pci_dma_tag._physbase, 0u);
	EXPECT_EQ(cfg.pci_dma_tag._wsize, 0x10000000u);
	EXPECT_EQ(cfg.isa_dma_tag._cookie, &cfg);
	EXPECT_EQ(cfg.isa_dma_tag._wbase, 0x00800000u);
	EXPECT_EQ(cfg.isa_dma_tag._physbase, 0u);
	EXPECT_EQ(cfg.isa_dma_tag._wsize, 0x00800000u);
}

/* Until the DMA layer is in, every operation stops and names itself; none answers. */
TEST_F(DmaTags, EveryOperationPanicsNamingItself)
{
	for (const Slot &s : kSlots) {
		std::string pci = s.call(&cfg.pci_dma_tag);
		std::string isa = s.call(&cfg.isa_dma_tag);
		// rfind from position 0 is a prefix test. The added colon keeps _bus_dmamap_load from
		// matching _bus_dmamap_load_raw.
		EXPECT_EQ(pci.rfind(std::string(s.pci) + ": ", 0), 0u) << pci;
		EXPECT_EQ(isa.rfind(std::string(s.isa) + ": ", 0), 0u) << isa;
	}
	// Row 5 is the load_raw entry, so this index depends on the order of the table.
	EXPECT_EQ(kSlots[5].call(&cfg.pci_dma_tag), "_bus_dmamap_load_raw: not implemented");
}

} // namespace
