// ISA DMA over the 8237 model and the real pmap: channel reservation, the programming of a
// transfer read back from the model's registers, data moved by the model into memory,
// residues, freezing, DMA memory; and the ISA tag's bounce buffers with memory above the
// 8 MB the channels reach.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "dev/i8237.h"

#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "machine/bus.h"
#include "machine/bus_dma.h"
#include "machine/cache.h"
#include "machine/locore.h"
#include "machine/pmap.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pglist.h"
#include "uvm/uvm_pmap.h"
#include "kern/device.h"
#include "dev/isa/isadmavar.h"
#include "vorir/p5064var.h"
#include "machine/host.h"
#include "machine/standin_physmem.h"
#include "machine/standin_tlb.h"

using namespace vx;

#include "../../arch/mips/pmap_fixture.h"

namespace vx {
// One-element arrays let the bare name decay to the pointer that the allocation calls take as
// their type argument.
struct malloc_type M_DMAMAP[1];
struct malloc_type M_DEVBUF[1];
struct malloc_type M_FREE[1];

// No kernel virtual space is handed out in this program: a request gets address 0, and so the free
// has nothing to undo. The tests reach their buffers through KSEG0 instead.
vaddr_t uvm_km_valloc1(struct vm_map *, vsize_t, vsize_t, uint64_t, int) { return 0; }
void uvm_km_free(struct vm_map *, vaddr_t, vsize_t) {}
}

namespace {

// The window is 8 MB at both ends: physical 0 appears on the bus at 0x800000 and physical 0x7fffff
// at 0xffffff, the last address of the 24-bit ISA bus. Subtracting ISA_WBASE from a bus address
// gives the physical one.
constexpr paddr_t ISA_REACH = 0x800000;		/* physical memory the ISA window reaches */
constexpr bus_addr_t ISA_WBASE = 0x800000;	/* where the window starts on the bus */

/* The model behind the kernel's I/O tag: a handle is the port of its window. */
sim::IsaBus *g_isa;
int t_map(void *, bus_addr_t a, bus_size_t, int, bus_space_handle_t *hp, int)
{
	*hp = a;
	return 0;
}
uint8_t t_r1(void *, bus_space_handle_t h, bus_size_t o)
{
	// Since t_map returns the bus address itself as the handle, handle plus offset is the port
	// number the simulated bus decodes.
	return (uint8_t)g_isa->io_read((uint32_t)(h + o), 1);
}
void t_w1(void *, bus_space_handle_t h, bus_size_t o, uint8_t v)
{
	g_isa->io_write((uint32_t)(h + o), 1, v);
}

// Joins the kernel's ISA DMA code to the simulated controllers. Register accesses go through iot
// to g_isa; memory cycles come back from the model through the callback set in SetUp and land in
// the simulated physical memory. A test can therefore check both the registers and the bytes
// moved.
class IsaDma : public Pmap {
protected:
	void SetUp() override
	{
		boot(false, true);
		// g_isa has to be set before _isa_dmainit below, because that call programs the
		// controllers through the tag functions, which dereference it.
		g_isa = &isa;
		dma.attach(isa);
		/* The bridge's memory cycles, carried by the host bridge's inbound window. */
		dma.set_memory([this](uint32_t a, uint8_t *d, unsigned n, bool w) {
			// A fatal assertion returns from the lambda, so an address below the window never
			// reaches the subtraction that follows, where it would wrap.
			ASSERT_GE(a, ISA_WBASE) << "a cycle outside the inbound window";
			// The bus address of each cycle is kept so that a test can check where a transfer
			// began, where it ended and that it stayed in the window.
			cycles.push_back(a);
			unsigned char *p = vxhost::phys(a - ISA_WBASE);
			if (w)
				::memcpy(p, d, n);
			else
				::memcpy(d, p, n);
		});
		cfg = {};
		vorir_p5064_dma_init(&cfg);
		iot = {};
		iot.bs_map = t_map;
		iot.bs_r_1 = t_r1;
		iot.bs_w_1 = t_w1;
		::strcpy(dev.dv_xname, "isa0");
		ids = {};
		_isa_dmainit(&ids, &iot, &cfg.isa_dma_tag, &dev);
		// Tests compare the whole console text, so whatever was printed during set-up is dropped
		// first.
		vxhost::console_clear();
	}

	void TearDown() override
	{
		// Maps go first, while the tag, the channel state and the memory they may refer to still
		// exist; the pages and the pmap fixture go last.
		for (int c = 0; c < ISA_NDRQ; c++)
			if (ids.ids_dmamaps[c] != nullptr)
				_isa_dmamap_destroy(&ids, c);
		// The list of _isa_malloc memory is global rather than part of ids, so anything left on it
		// would show up in the next test. The loop ends because _isa_free unlinks the head it is
		// given.
		while (isa_mem_head != nullptr)
			_isa_free(isa_mem_head->kva, M_DEVBUF);
		for (auto &l : held)
			uvm_pglistfree(&l);
		held.clear();
		Pmap::TearDown();
	}

	/* n contiguous pages from physical [low, high), kept until the test ends. */
	paddr_t pages(size_t n, paddr_t low, paddr_t high, paddr_t boundary = 0)
	{
		held.emplace_back();
		pglist &l = held.back();
		tailq_init(&l);
		// Asking for a single segment makes the pages physically contiguous, so the address of the
		// first one describes the whole run.
		EXPECT_EQ(uvm_pglistalloc(n * PAGE_SIZE, low, high, PAGE_SIZE, boundary, &l, 1, 0), 0);
		return VM_PAGE_TO_PHYS(tailq_first(&l));
	}
	// KSEG0 maps low physical memory directly, without TLB entries. The physical address can be
	// had back by masking the pointer with MIPS_PHYS_MASK.
	static char *k0(paddr_t pa) { return (char *)MIPS_PHYS_TO_KSEG0(pa); }

	/* Reserves the channel and gives it a map of `size` bytes. */
	void channel(int c, bus_size_t size)
	{
		// _isa_dmastart needs both steps: it panics on a channel that is not reserved, and also on
		// a reserved one that has no map.
		ASSERT_EQ(_isa_drq_alloc(&ids, c), 0);
		ASSERT_EQ(_isa_dmamap_create(&ids, c, size, BUS_DMA_NOWAIT), 0);
	}

	sim::IsaBus isa;
	sim::IsaDma dma;
	std::vector<uint32_t> cycles;
	struct p5064_config cfg;
	struct bus_space_tag iot;
	struct device dev;
	struct isa_dma_state ids;
	std::vector<pglist> held;
};

TEST_F(IsaDma, InitMasksEverythingButTheCascade)
{
	for (int c = 0; c < 8; c++)
		EXPECT_EQ(dma.masked(c), c != 4) << c;
	// The top two bits of an 8237 mode byte select the transfer mode, and both set means cascade.
	// Channel 4 carries the first controller's requests into the second, so it must stay unmasked
	// for channels 0 to 3 to work.
	EXPECT_EQ(dma.mode(4) & 0xc0, sim::IsaDma::kModeCascade);
	// One bit per channel: 0xef is all eight bits except bit 4. The reservation map is the
	// opposite, 0x10, so that no driver can be given the cascade channel.
	EXPECT_EQ(ids.ids_masked, 0xef);
	EXPECT_EQ(ids.ids_drqmap, 0x10);
	// The count register is 16 bits wide, which gives 65536 transfers: 64 KB in bytes on channels
	// 0 to 3, 128 KB in words on channels 5 to 7.
	EXPECT_EQ(_isa_dmamaxsize(&ids, 3), 0x10000u);
	EXPECT_EQ(_isa_dmamaxsize(&ids, 5), 0x20000u);
}

TEST_F(IsaDma, ChannelReservationRows)
{
	// Initialisation already holds channel 4, so asking for it is refused as busy, while 8 is
	// refused as no channel at all.
	EXPECT_EQ(_isa_dmacascade(&ids, 4), EAGAIN);
	EXPECT_EQ(vxhost::console(), "isa0: DRQ 4 is not free\n");
	vxhost::console_clear();
	EXPECT_EQ(_isa_dmacascade(&ids, 8), EINVAL);
	EXPECT_EQ(vxhost::console(), "isa0: bogus drq 8\n");

	EXPECT_EQ(_isa_drq_isfree(&ids, 2), 1);
	EXPECT_EQ(_isa_drq_alloc(&ids, 2), 0);
	EXPECT_EQ(_isa_drq_isfree(&ids, 2), 0);
	EXPECT_EQ(_isa_drq_alloc(&ids, 2), EBUSY);
	// Bit 2 for the new reservation joins bit 4 of the cascade: 0x04 | 0x10 is 0x14. A second free
	// finds the bit clear and returns EINVAL.
	EXPECT_EQ(ids.ids_drqmap, 0x14);
	EXPECT_EQ(_isa_drq_free(&ids, 2), 0);
	EXPECT_EQ(_isa_drq_free(&ids, 2), EINVAL);
	EXPECT_EQ(ids.ids_drqmap, 0x10);

	vxhost::console_clear();
	// These calls report a bad channel to their caller, with a size of 0 or EINVAL, after printing
	// it. The calls in the table below panic instead.
	EXPECT_EQ(_isa_dmamaxsize(&ids, 9), 0u);
	EXPECT_EQ(_isa_dmamap_create(&ids, -1, 512, 0), EINVAL);
	EXPECT_EQ(vxhost::console(), "isa0: bogus drq 9\nisa0: bogus drq -1\n");
	// One byte over the limit of each kind of channel, 0x10000 and 0x20000.
	EXPECT_EQ(_isa_dmamap_create(&ids, 2, 0x10001, 0), EINVAL);
	EXPECT_EQ(_isa_dmamap_create(&ids, 6, 0x20001, 0), EINVAL);

	struct Row { std::function<void()> f; const char *panic; };
	std::vector<Row> rows = {
		{[&] { _isa_drq_isfree(&ids, 8); }, "_isa_drq_isfree"},
		{[&] { _isa_dmamap_destroy(&ids, 8); }, "_isa_dmamap_destroy"},
		{[&] { _isa_dmastart(&ids, 8, nullptr, 2, nullptr, 0, 0); }, "_isa_dmastart"},
		{[&] { _isa_dmaabort(&ids, 8); }, "_isa_dmaabort"},
		{[&] { _isa_dmacount(&ids, 8); }, "isa_dmacount"},
		{[&] { _isa_dmafinished(&ids, 8); }, "_isa_dmafinished"},
		{[&] { _isa_dmadone(&ids, 8); }, "_isa_dmadone"},
		{[&] { bus_addr_t a; _isa_dmamem_alloc(&ids, 8, 1, &a, 0); }, "_isa_dmamem_alloc"},
		{[&] { _isa_dmamem_free(&ids, 8, 0, 0); }, "_isa_dmamem_free"},
		{[&] { caddr_t k; _isa_dmamem_map(&ids, 8, 0, 0, &k, 0); }, "_isa_dmamem_map"},
		{[&] { _isa_dmamem_unmap(&ids, 8, nullptr, 0); }, "_isa_dmamem_unmap"},
		{[&] { _isa_dmamem_mmap(&ids, 8, 0, 0, 0, 0, 0); }, "_isa_dmamem_mmap"},
		/* A channel nobody reserved. */
		{[&] { _isa_dmastart(&ids, 1, nullptr, 2, nullptr, 0, 0); }, "_isa_dmastart"},
	};
	for (const Row &r : rows) {
		vxhost::console_clear();
		// panic_of returns the panic text, while the reason is printed on the console beforehand.
		// Both are checked, which is why the console is cleared for each row.
		EXPECT_EQ(panic_of(r.f), r.panic);
		// Two texts are accepted because the last row uses a valid channel, 1, and fails on the
		// missing reservation.
		EXPECT_TRUE(vxhost::console() == "isa0: bogus drq 8\n" ||
		    vxhost::console() == "isa0: dma start on free channel 1\n") << vxhost::console();
	}
}

TEST_F(IsaDma, LengthLimitsOfBothControllers)
{
	channel(2, 0x10000);
	channel(6, 0x20000);
	/* DMA memory of the channel: one piece within its boundary, below 8 MB. */
	char *b8 = (char *)_isa_malloc(&ids, 2, 0x10000, M_DEVBUF, M_NOSLEEP);
	char *b16 = (char *)_isa_malloc(&ids, 6, 0x20000, M_DEVBUF, M_NOSLEEP);
	ASSERT_NE(b8, nullptr);
	ASSERT_NE(b16, nullptr);

	// The 8237 counts one less than the number of transfers, so 0x10000 bytes are programmed as
	// 0xffff. A 64 KB buffer that may not cross a 64 KB line must start on one, hence the address
	// 0.
	EXPECT_EQ(_isa_dmastart(&ids, 2, b8, 0x10000, nullptr, DMAMODE_READ, BUS_DMA_NOWAIT), 0);
	EXPECT_EQ(dma.channel(2).base_count, 0xffff);
	EXPECT_EQ(dma.channel(2).base_addr, 0);
	EXPECT_EQ(_isa_dmastart(&ids, 6, b16, 0x20000, nullptr, DMAMODE_WRITE, BUS_DMA_NOWAIT), 0);
	// 0x20000 bytes are 0x10000 words, less one 0xffff. The buffer is aligned to its own 128 KB,
	// so bit 0 of the page is 0; on a word channel that address bit comes from the address
	// register, not from the page.
	EXPECT_EQ(dma.channel(6).base_count, 0xffff);
	EXPECT_EQ(dma.page(6) & 1, 0);

	vxhost::console_clear();
	EXPECT_EQ(panic_of([&] { _isa_dmastart(&ids, 2, b8, 0x10001, nullptr, 0, 0); }),
	    "_isa_dmastart");
	EXPECT_EQ(vxhost::console(), "isa0: drq 2, nbytes 0x10001\n");
	struct Row { void *addr; bus_size_t len; };
	// Each row breaks one rule of a word channel: more than 128 KB, an odd length, an odd address.
	// The other values in the row are acceptable.
	for (Row r : {Row{b16, 0x20002}, Row{b16, 0x201}, Row{b16 + 1, 0x200}}) {
		vxhost::console_clear();
		EXPECT_EQ(panic_of([&] { _isa_dmastart(&ids, 6, r.addr, r.len, nullptr, 0, 0); }),
		    "_isa_dmastart");
		char line[80];
		::snprintf(line, sizeof line, "isa0: drq 6, nbytes 0x%lx, addr %p\n",
		    (unsigned long)r.len, r.addr);
		EXPECT_EQ(vxhost::console(), line);
	}
	// Channel 3 is reserved here without going through channel(), so it has no map and the start
	// gets as far as that check.
	ASSERT_EQ(_isa_drq_alloc(&ids, 3), 0);
	EXPECT_EQ(panic_of([&] { _isa_dmastart(&ids, 3, b8, 16, nullptr, 0, 0); }),
	    "_isa_dmastart: no DMA map for chan 3");
}

/* A word channel: controller 2 halves address and count; the page keeps the byte address. */
TEST_F(IsaDma, WordChannelProgrammingAndMove)
{
	channel(5, 0x200);
	/* Physical 0x123400 is bus 0x923400: page 0x92, word address 0x491a00. */
	paddr_t pa = pages(1, 0x123000, 0x124000) + 0x400;
	ASSERT_EQ(pa, 0x123400u);
	char *buf = k0(pa);
	::memset(buf, 0, 0x200);
	ASSERT_EQ(_isa_dmastart(&ids, 5, buf, 0x200, nullptr, DMAMODE_READ, BUS_DMA_NOWAIT), 0);
	EXPECT_EQ(dma.page(5), 0x92);
	// Only the low 16 bits of the word address 0x491a00 fit the register. The count is 0x200 / 2 -
	// 1 = 0xff.
	EXPECT_EQ(dma.channel(5).base_addr, 0x1a00);
	EXPECT_EQ(dma.channel(5).base_count, 0x00ff);
	// 0x40 is single transfer and 0x04 is a transfer into memory; the two channel-select bits do
	// not appear in the value the model reports. DMAMODE_READ is named from the host's side, so
	// the controller writes memory.
	EXPECT_EQ(dma.mode(5), 0x44);
	EXPECT_FALSE(dma.masked(5));
	// A residue equal to the full length is reported as 0, the same as after completion. To tell
	// the two apart a caller must ask _isa_dmafinished.
	EXPECT_EQ(_isa_dmacount(&ids, 5), 0u) << "nothing moved reads as no residue";

	uint8_t data[0x200];
	for (int i = 0; i < 0x200; i++)
		data[i] = (uint8_t)(i * 7 + 1);
	// Half the transfer: 0x80 of the 0x100 words move, and the remaining 0x80 words read back as a
	// residue of 0x100 bytes.
	EXPECT_EQ(dma.transfer(5, data, 0x100, true), 0x100u);
	EXPECT_EQ(_isa_dmacount(&ids, 5), 0x100u);
	EXPECT_EQ(_isa_dmafinished(&ids, 5), 0);
	EXPECT_EQ(dma.transfer(5, data + 0x100, 0x200, true), 0x100u) << "stops at terminal count";
	EXPECT_EQ(cycles.front(), 0x923400u);
	// The last cycle carries a whole word, so its address is two bytes before the end of the
	// 0x200-byte buffer.
	EXPECT_EQ(cycles.back(), 0x923400u + 0x1fe);
	EXPECT_EQ(_isa_dmafinished(&ids, 5), 1);
	EXPECT_EQ(_isa_dmacount(&ids, 5), 0u);
	vxhost::console_clear();
	// Closing a finished transfer prints nothing, masks the channel and unloads the map, which
	// shows as a mapped size of 0.
	_isa_dmadone(&ids, 5);
	EXPECT_EQ(vxhost::console(), "");
	EXPECT_EQ(::memcmp(buf, data, 0x200), 0);
	EXPECT_TRUE(dma.masked(5));
	EXPECT_EQ(ids.ids_dmamaps[5]->dm_mapsize, 0u);
}

/* Every mode argument's byte, on a byte channel; residues as the count runs. */
TEST_F(IsaDma, ModeBytesAndResidues)
{
	channel(1, 0x1000);
	char *buf = (char *)_isa_malloc(&ids, 1, 0x1000, M_DEVBUF, M_NOSLEEP);
	ASSERT_NE(buf, nullptr);
	// The index is the mode argument. Its bit 0 swaps 0x08 for 0x04, bit 1 drops 0x40 and bit 2
	// adds 0x10: mode 5 gives 0x40 + 0x10 + 0x04 = 0x54.
	const uint8_t want[8] = {0x48, 0x44, 0x08, 0x04, 0x58, 0x54, 0x18, 0x14};
	for (int m = 0; m < 8; m++) {
		ASSERT_EQ(_isa_dmastart(&ids, 1, buf, 0x1000, nullptr, m, 0), 0);
		EXPECT_EQ(dma.mode(1), want[m]) << m;
		// The abort masks the channel and ends the transfer, so the next pass can start again on
		// the same map without waiting for a terminal count.
		_isa_dmaabort(&ids, 1);
		EXPECT_TRUE(dma.masked(1));
	}

	ASSERT_EQ(_isa_dmastart(&ids, 1, buf, 0x1000, nullptr, DMAMODE_WRITE, 0), 0);
	uint8_t out[0x1000];
	EXPECT_EQ(dma.transfer(1, out, 0x100, true), 0u) << "a write channel gives no data to memory";
	EXPECT_EQ(dma.transfer(1, out, 0x0ff, false), 0x0ffu);
	// 0x1000 - 0xff leaves 0xf01 bytes. The next transfer offers 0x1000 but stops after those.
	EXPECT_EQ(_isa_dmacount(&ids, 1), 0xf01u);
	EXPECT_EQ(dma.transfer(1, out, 0x1000, false), 0xf01u);
	EXPECT_EQ(_isa_dmacount(&ids, 1), 0u);
	EXPECT_EQ(_isa_dmafinished(&ids, 1), 1);
	/* The status read collected the bit; finished stays known until the next start. */
	EXPECT_EQ(dma.tc_bits(0), 0);
	EXPECT_EQ(_isa_dmafinished(&ids, 1), 1);
	_isa_dmadone(&ids, 1);

	ASSERT_EQ(_isa_dmastart(&ids, 1, buf, 0x1000, nullptr, DMAMODE_WRITE, 0), 0);
	EXPECT_EQ(_isa_dmafinished(&ids, 1), 0);
	vxhost::console_clear();
	// Done on a running transfer is only reported on the console; it does not panic.
	_isa_dmadone(&ids, 1);
	EXPECT_EQ(vxhost::console(), "isa0: _isa_dmadone: channel 1 not finished\n");
}

TEST_F(IsaDma, FreezeNestsAndThawRestoresTheMasks)
{
	channel(2, 0x1000);
	char *buf = (char *)_isa_malloc(&ids, 2, 0x1000, M_DEVBUF, M_NOSLEEP);
	ASSERT_EQ(_isa_dmastart(&ids, 2, buf, 0x1000, nullptr, DMAMODE_READ, 0), 0);
	// Freezes are counted. After two freezes and one thaw the count is still one, so all channels
	// stay masked, the cascade included.
	_isa_dmafreeze(&ids);
	_isa_dmafreeze(&ids);
	_isa_dmathaw(&ids);
	for (int c = 0; c < 8; c++)
		EXPECT_TRUE(dma.masked(c)) << c;
	/* A start while frozen only notes the channel as unmasked. */
	channel(7, 0x200);
	char *b7 = (char *)_isa_malloc(&ids, 7, 0x1000, M_DEVBUF, M_NOSLEEP);
	ASSERT_EQ(_isa_dmastart(&ids, 7, b7, 0x200, nullptr, DMAMODE_READ, 0), 0);
	EXPECT_TRUE(dma.masked(7));
	_isa_dmathaw(&ids);
	// The last thaw writes back the recorded masks: 2 was running before the freeze, 7 was started
	// during it, and 4 is the cascade. One thaw more than there were freezes panics.
	for (int c = 0; c < 8; c++)
		EXPECT_EQ(dma.masked(c), c != 2 && c != 4 && c != 7) << c;
	EXPECT_EQ(panic_of([&] { _isa_dmathaw(&ids); }), "_isa_dmathaw: underflow");
}

TEST_F(IsaDma, DmaMemory)
{
	bus_addr_t a;
	// 5000 bytes are rounded up to 8192, and the free below passes the rounded size. The address
	// returned is physical, not a bus address, which is why it is compared with ISA_REACH alone.
	ASSERT_EQ(_isa_dmamem_alloc(&ids, 2, 5000, &a, BUS_DMA_NOWAIT), 0);
	EXPECT_EQ(a & PGOFSET, 0u);
	// The first and last byte agree in all bits above the low 16, so both lie in the same 64 KB
	// block.
	EXPECT_EQ(a >> 16, (a + 8192 - 1) >> 16) << "crosses a 64 KB boundary";
	EXPECT_LE(a + 8192, ISA_REACH);
	size_t out = vxhost::pages_out();
	_isa_dmamem_free(&ids, 2, a, 8192);
	EXPECT_EQ(vxhost::pages_out(), out - 2) << "5000 bytes take two pages";

	char *m = (char *)_isa_malloc(&ids, 6, 100, M_DEVBUF, M_NOSLEEP);
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(isa_mem_head->kva, m);
	EXPECT_EQ(isa_mem_head->chan, 6);
	paddr_t pa = (vaddr_t)m & MIPS_PHYS_MASK;
	// The result is a page frame number, not an address; -1 means that the offset lies outside the
	// allocation.
	EXPECT_EQ(_isa_mappage(m, 0, 0), (long)(pa >> PGSHIFT));
	EXPECT_EQ(_isa_mappage(m, -1, 0), -1);
	EXPECT_EQ(_isa_mappage(m, PAGE_SIZE, 0), -1) << "100 bytes are one page";

	vxhost::console_clear();
	// Only the exact address that _isa_malloc returned is recognised. Another address is reported
	// and changes nothing, so m can still be freed afterwards.
	EXPECT_EQ(_isa_mappage(m + 4096, 0, 0), -1);
	_isa_free(m + 4096, M_DEVBUF);
	EXPECT_EQ(vxhost::console(), "_isa_mappage: mapping unallocted memory\n"
	    "_isa_free: freeing unallocted memory\n");
	_isa_free(m, M_DEVBUF);
	EXPECT_EQ(isa_mem_head, nullptr);

	// A limit of 0 makes page allocation fail at once, and -1 lifts the limit again.
	vxhost::set_page_limit(0);
	EXPECT_EQ(_isa_malloc(&ids, 2, 100, M_DEVBUF, M_NOSLEEP), nullptr);
	vxhost::set_page_limit(-1);
}

/* A buffer the channel cannot reach is moved through a bounce buffer below 8 MB. */
TEST_F(IsaDma, TransferThroughABounceBuffer)
{
	channel(2, 0x2000);
	// Physical 10 to 12 MB lies above the 8 MB window, so the channel has no bus address for this
	// buffer.
	char *high = k0(pages(2, 0xa00000, 0xc00000));
	for (int i = 0; i < 0x2000; i++)
		high[i] = (char)(i ^ 0x5a);
	ASSERT_EQ(_isa_dmastart(&ids, 2, high, 0x2000, nullptr, DMAMODE_WRITE, BUS_DMA_NOWAIT), 0);
	bus_dmamap_t m = ids.ids_dmamaps[2];
	auto *ck = (struct isadma_bounce_cookie *)m->_dm_cookie;
	ASSERT_TRUE(ck->id_flags & ID_IS_BOUNCING);
	uint8_t got[0x2000];
	EXPECT_EQ(dma.transfer(2, got, sizeof got, false), 0x2000u);
	EXPECT_EQ(::memcmp(got, high, 0x2000), 0) << "the pre-write copy reached the device";
	for (uint32_t a : cycles)
		EXPECT_TRUE(a >= ISA_WBASE && a < ISA_WBASE + ISA_REACH);
	_isa_dmadone(&ids, 2);

	/* Now the other way: the post-read copy brings the data up. */
	::memset(high, 0, 0x2000);
	ASSERT_EQ(_isa_dmastart(&ids, 2, high, 0x1800, nullptr, DMAMODE_READ, BUS_DMA_NOWAIT), 0);
	for (int i = 0; i < 0x1800; i++)
		got[i] = (uint8_t)(i * 3);
	EXPECT_EQ(dma.transfer(2, got, 0x1800, true), 0x1800u);
	EXPECT_NE(::memcmp(got, high, 0x1800), 0) << "caller's buffer untouched before done";
	_isa_dmadone(&ids, 2);
	EXPECT_EQ(::memcmp(got, high, 0x1800), 0);
	// Only 0x1800 bytes were loaded, so the copy must stop there and leave the rest of the buffer
	// at zero.
	EXPECT_EQ(high[0x1800], 0);

	/* No memory for a bounce buffer: the error, and nothing programmed. */
	uint16_t count = dma.channel(2).base_count;
	int masked = ids.ids_masked;
	vxhost::set_page_limit(0);
	// The channel's map was created without BUS_DMA_ALLOCNOW, so the last done gave the bounce
	// pages back and this start has to allocate again. The saved count and masks show that it gave
	// up before touching the controller.
	EXPECT_EQ(_isa_dmastart(&ids, 2, high, 0x1000, nullptr, DMAMODE_READ, BUS_DMA_NOWAIT),
	    ENOMEM);
	vxhost::set_page_limit(-1);
	EXPECT_EQ(dma.channel(2).base_count, count);
	EXPECT_EQ(ids.ids_masked, masked);
}

/* The bounce layer on its own, over the board's ISA tag. */
class Bounce : public IsaDma {
protected:
	// Maps made here are recorded for TearDown. The segment limit equals the map size, so only the
	// segment count and the boundary restrict a load.
	bus_dmamap_t create(bus_size_t size, int nsegs, bus_size_t boundary, int flags = 0)
	{
		bus_dmamap_t m = nullptr;
		EXPECT_EQ(isadma_bounce_dmamap_create(t(), size, nsegs, size, boundary, flags, &m), 0);
		maps.push_back(m);
		return m;
	}
	void TearDown() override
	{
		// The maps hold bounce memory and are destroyed through the tag in cfg, so they go before
		// the base fixture is taken down.
		for (bus_dmamap_t m : maps)
			isadma_bounce_dmamap_destroy(t(), m);
		IsaDma::TearDown();
	}
	bus_dma_tag_t t() { return &cfg.isa_dma_tag; }
	static isadma_bounce_cookie *ck(bus_dmamap_t m)
	{
		return (isadma_bounce_cookie *)m->_dm_cookie;
	}
	std::vector<bus_dmamap_t> maps;
};

TEST_F(Bounce, MayBounceDecision)
{
	/* One segment for 64 KB: 17 would be needed. */
	EXPECT_TRUE(ck(create(65536, 1, 65536))->id_flags & ID_MIGHT_NEED_BOUNCE);
	/*
	 * Enough segments for any buffer, but memory goes on past what the window reaches
	 * (12 MB here): such a map must bounce too, or loads above 8 MB fail.
	 */
	bus_dmamap_t m = create(65536, 17, 0);
	ASSERT_TRUE(ck(m)->id_flags & ID_MIGHT_NEED_BOUNCE);
	// Four pages from 9 MB up: the 17 segments would be enough for them, but their addresses are
	// out of reach.
	char *high = k0(pages(4, 0x900000, 0xc00000));
	EXPECT_EQ(isadma_bounce_dmamap_load(t(), m, high, 0x4000, nullptr, 0), 0);
	EXPECT_TRUE(ck(m)->id_flags & ID_IS_BOUNCING);
	for (int i = 0; i < m->dm_nsegs; i++)
		EXPECT_LT(m->dm_segs[i].ds_addr, ISA_WBASE + ISA_REACH);
}

TEST_F(Bounce, BoundaryCrossingLoadBouncesAndPreWriteCopies)
{
	bus_dmamap_t m = create(65536, 1, 65536);
	/* Two pages straddling a 64 KB line, below 8 MB: reachable but not in one segment. */
	paddr_t pa = (pages(32, 0x200000, 0x400000) + PAGE_SIZE + 0xffff) & ~(paddr_t)0xffff;
	// If the run starts at 0x200000, pa is 0x210000 and the buffer covers 0x20ff00 to 0x2100ff,
	// half on each side of the line. The 32 pages leave room for that line wherever the run
	// starts.
	char *buf = k0(pa - 0x100);
	// The direct load fails because the single segment may not cross the boundary. The bounce load
	// takes this as its cue to use a buffer of its own.
	EXPECT_EQ(_bus_dmamap_load(t(), m, buf, 0x200, nullptr, 0), EFBIG);
	for (int i = 0; i < 0x200; i++)
		buf[i] = (char)(i + 1);
	ASSERT_EQ(isadma_bounce_dmamap_load(t(), m, buf, 0x200, nullptr, 0), 0);
	EXPECT_EQ(ck(m)->id_flags, ID_MIGHT_NEED_BOUNCE | ID_HAS_BOUNCE | ID_IS_BOUNCING);
	EXPECT_EQ(ck(m)->id_buftype, ID_BUFTYPE_LINEAR);
	// Bounce memory comes in whole pages, so 0x200 bytes take one.
	EXPECT_EQ(ck(m)->id_bouncebuflen, (bus_size_t)PAGE_SIZE);
	EXPECT_EQ(m->dm_nsegs, 1);
	char *bb = (char *)ck(m)->id_bouncebuf;
	EXPECT_EQ(m->dm_segs[0].ds_addr, ((vaddr_t)bb & MIPS_PHYS_MASK) + ISA_WBASE);
	vxhost::cache_calls().clear();
	isadma_bounce_dmamap_sync(t(), m, 0x10, 0x100, BUS_DMASYNC_PREWRITE);
	EXPECT_EQ(::memcmp(bb + 0x10, buf + 0x10, 0x100), 0);
	EXPECT_NE(bb[0], buf[0]) << "only the synchronised range is copied";
	/* The device reads memory: the range is written back from both caches. */
	std::vector<vxhost::CacheCall> want = {{"wbflush", 0, 0}, {"wbflush", 0, 0},
		{"pdcache_wbinv_range", (uintptr_t)bb + 0x10, 0x100},
		{"sdcache_wbinv_range", (uintptr_t)bb + 0x10, 0x100}};
	// The addresses are those of the bounce buffer, since that is the memory the device will read,
	// not the caller's.
	EXPECT_EQ(vxhost::cache_calls(), want);

	/* On-demand bounce memory goes back at unload. */
	size_t out = vxhost::pages_out();
	isadma_bounce_dmamap_unload(t(), m);
	EXPECT_EQ(vxhost::pages_out(), out - 1);
	// The has-bounce and is-bouncing flags go with the memory, while the map keeps its mark that
	// later loads may need to bounce.
	EXPECT_EQ(ck(m)->id_flags, ID_MIGHT_NEED_BOUNCE);
	EXPECT_EQ(ck(m)->id_buftype, ID_BUFTYPE_INVALID);
}

TEST_F(Bounce, AllocateNowKeepsItsBounceBuffer)
{
	size_t before = vxhost::pages_out();
	bus_dmamap_t m = create(0x3000, 1, 65536, BUS_DMA_ALLOCNOW);
	EXPECT_EQ(ck(m)->id_flags, ID_MIGHT_NEED_BOUNCE | ID_HAS_BOUNCE);
	// 0x3000 bytes are three pages, taken at create time rather than at the first load.
	EXPECT_EQ(vxhost::pages_out(), before + 3);
	char *bb = (char *)ck(m)->id_bouncebuf;
	EXPECT_LT((vaddr_t)bb & MIPS_PHYS_MASK, ISA_REACH);
	char *high = k0(pages(1, 0xa00000, 0xc00000));
	// Two rounds show that unload leaves this buffer attached and that the next load uses the same
	// one.
	for (int round = 0; round < 2; round++) {
		ASSERT_EQ(isadma_bounce_dmamap_load(t(), m, high, 0x800, nullptr, 0), 0);
		EXPECT_EQ(ck(m)->id_bouncebuf, bb);
		isadma_bounce_dmamap_unload(t(), m);
		EXPECT_EQ(ck(m)->id_flags, ID_MIGHT_NEED_BOUNCE | ID_HAS_BOUNCE);
	}
	// Three pages belong to the bounce buffer and one to the test's own high page.
	EXPECT_EQ(vxhost::pages_out(), before + 3 + 1);
	// The map is destroyed by hand here, so it must leave the list or TearDown would destroy it a
	// second time.
	maps.clear();
	isadma_bounce_dmamap_destroy(t(), m);
	EXPECT_EQ(vxhost::pages_out(), before + 1);

	/* Bounce memory that cannot be had at create time fails the create. */
	vxhost::set_page_limit(0);
	bus_dmamap_t n = nullptr;
	EXPECT_EQ(isadma_bounce_dmamap_create(t(), 0x1000, 1, 0x1000, 65536,
	    BUS_DMA_ALLOCNOW | BUS_DMA_NOWAIT, &n), ENOMEM);
	vxhost::set_page_limit(-1);
}

TEST_F(Bounce, PostReadSpreadsOverAnMbufChain)
{
	bus_dmamap_t m = create(0x1000, 1, 65536);
	/* Three mbufs whose data lies above 8 MB: the direct load fails. */
	struct mbuf recs[3];
	char *high = k0(pages(1, 0xa00000, 0xc00000));
	::memset(high, 0, PAGE_SIZE);
	// The gaps between the pieces stay zero, so a copy that ran past the end of an mbuf would
	// show.
	const int lens[3] = {100, 7, 300}, offs[3] = {0, 1000, 2000};
	for (int i = 0; i < 3; i++) {
		::memset(&recs[i], 0, sizeof recs[i]);
		recs[i].m_data = high + offs[i];
		recs[i].m_len = lens[i];
		recs[i].m_next = i < 2 ? &recs[i + 1] : nullptr;
	}
	struct mbuf *m0 = &recs[0];
	EXPECT_EQ(panic_of([&] { isadma_bounce_dmamap_load_mbuf(t(), m, m0, 0); }),
	    "isadma_bounce_dmamap_load_mbuf: no packet header");
	m0->m_flags = M_PKTHDR;
	// One byte more than the map's 0x1000. The correct length, 407, is the sum 100 + 7 + 300.
	m0->m_pkthdr.len = 0x1001;
	EXPECT_EQ(isadma_bounce_dmamap_load_mbuf(t(), m, m0, 0), EINVAL);
	m0->m_pkthdr.len = 407;
	ASSERT_EQ(isadma_bounce_dmamap_load_mbuf(t(), m, m0, 0), 0);
	EXPECT_EQ(ck(m)->id_buftype, ID_BUFTYPE_MBUF);
	EXPECT_EQ(m->dm_mapsize, 407u);
	char *bb = (char *)ck(m)->id_bouncebuf;
	for (int i = 0; i < 407; i++)
		bb[i] = (char)(i * 5 + 3);
	// The range starts 10 bytes before the end of the first mbuf and runs to the end of the
	// packet: 10 + 7 + 300 = 317. The copy has to begin inside an mbuf and carry on through the
	// chain.
	isadma_bounce_dmamap_sync(t(), m, 90, 317, BUS_DMASYNC_POSTREAD);
	std::string flat = std::string(high, 100) + std::string(high + 1000, 7) +
	    std::string(high + 2000, 300);
	for (int i = 0; i < 407; i++)
		EXPECT_EQ(flat[i], i < 90 ? 0 : (char)(i * 5 + 3)) << i;
	EXPECT_EQ(high[100], 0);
	EXPECT_EQ(high[1007], 0);
	EXPECT_EQ(high[2300], 0);

	/* Pre-write gathers the chain into the bounce buffer. */
	for (int i = 0; i < 3; i++)
		::memset(high + offs[i], 'x', (size_t)lens[i]);
	isadma_bounce_dmamap_sync(t(), m, 0, 407, BUS_DMASYNC_PREWRITE);
	EXPECT_EQ(std::string(bb, 407), std::string(407, 'x'));
	isadma_bounce_dmamap_unload(t(), m);
}

TEST_F(Bounce, FatalSyncsAndLoads)
{
	bus_dmamap_t m = create(0x1000, 1, 65536);
	char *high = k0(pages(1, 0xa00000, 0xc00000));
	ASSERT_EQ(isadma_bounce_dmamap_load(t(), m, high, 0x800, nullptr, 0), 0);
	struct Row { bus_addr_t off; bus_size_t len; int ops; const char *panic; };
	// The loaded size is 0x800, so offset 0x800 is the first one outside it, and 0x7ff + 2 runs
	// one byte past the end.
	for (Row r : {Row{0x800, 1, BUS_DMASYNC_PREWRITE, "isadma_bounce_dmamap_sync: bad offset"},
		     Row{0, 0, BUS_DMASYNC_PREWRITE, "isadma_bounce_dmamap_sync: bad length"},
		     Row{0x7ff, 2, BUS_DMASYNC_POSTREAD, "isadma_bounce_dmamap_sync: bad length"},
		     Row{0, 1, BUS_DMASYNC_PREREAD | BUS_DMASYNC_POSTREAD,
			 "isadma_bounce_dmamap_sync: mix PRE and POST"}})
		EXPECT_EQ(panic_of([&] { isadma_bounce_dmamap_sync(t(), m, r.off, r.len, r.ops); }),
		    r.panic) << r.off << " " << r.len;
	struct Type { int type; const char *panic; };
	for (Type ty : {Type{ID_BUFTYPE_INVALID, "isadma_bounce_dmamap_sync: ID_BUFTYPE_INVALID"},
		     Type{ID_BUFTYPE_UIO, "isadma_bounce_dmamap_sync: ID_BUFTYPE_UIO"},
		     Type{ID_BUFTYPE_RAW, "isadma_bounce_dmamap_sync: ID_BUFTYPE_RAW"},
		     Type{9, "isadma_bounce_dmamap_sync"}}) {
		// The buffer type is forced so that each branch of the sync can be reached; only the
		// unknown type 9 prints its number before the panic.
		ck(m)->id_buftype = ty.type;
		vxhost::console_clear();
		EXPECT_EQ(panic_of([&] { isadma_bounce_dmamap_sync(t(), m, 0, 1, BUS_DMASYNC_PREWRITE); }),
		    ty.panic);
		EXPECT_EQ(vxhost::console(), ty.type == 9 ? "unknown buffer type 9\n" : "");
	}
	// The real type is put back so that the unload works on the state that the load left.
	ck(m)->id_buftype = ID_BUFTYPE_LINEAR;
	isadma_bounce_dmamap_unload(t(), m);
	EXPECT_EQ(panic_of([&] { isadma_bounce_dmamap_load_uio(t(), m, nullptr, 0); }),
	    "isadma_bounce_dmamap_load_uio: not implemented");
	EXPECT_EQ(panic_of([&] { isadma_bounce_dmamap_load_raw(t(), m, nullptr, 0, 0, 0); }),
	    "isadma_bounce_dmamap_load_raw: not implemented");

	/* A map that may not bounce returns the direct load's error. */
	ck(m)->id_flags = 0;
	// The buffer above 8 MB gives EINVAL here, unlike the EFBIG of a boundary crossing. The flag
	// is then restored for the destroy in TearDown.
	EXPECT_EQ(isadma_bounce_dmamap_load(t(), m, high, 0x800, nullptr, 0), EINVAL);
	ck(m)->id_flags = ID_MIGHT_NEED_BOUNCE;
}

TEST_F(Bounce, DmaSafeMemoryStaysInReach)
{
	/* Take every page below 8 MB the allocator could give, then ask for more. */
	bus_dma_segment_t seg;
	int n;
	std::vector<bus_dma_segment_t> got;
	while (isadma_bounce_dmamem_alloc(t(), PAGE_SIZE, PAGE_SIZE, 0, &seg, 1, &n,
	    BUS_DMA_NOWAIT) == 0) {
		EXPECT_LT(seg.ds_addr, ISA_REACH);
		got.push_back(seg);
		// Bounds the loop should the allocator never refuse: 4096 pages are 16 MB, twice what the
		// window reaches.
		ASSERT_LT(got.size(), 4096u);
	}
	// Guards against an allocator that fails straight away, with which the loop's own check would
	// never run.
	EXPECT_GT(got.size(), 100u);
	for (auto &s : got)
		_bus_dmamem_free(t(), &s, 1);
}

} // namespace
