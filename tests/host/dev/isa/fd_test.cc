// The floppy driver over the simulator's controller and DMA models: attach, transfers
// through the state machine and the ISA DMA path, the medium's end, open types, seeks
// with double stepping, formatting with an interleave, the format ioctls, and the retry
// sequence each armed fault takes with its console lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "dev/disk_image.h"
#include "dev/fdc765.h"
#include "dev/i8237.h"
#include "dev/irq.h"

#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/callout.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/kernel.h"
#include "kern/malloc.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "machine/bus.h"
#include "machine/bus_dma.h"
#include "machine/locore.h"
#include "machine/pmap.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pglist.h"
#include "uvm/uvm_pmap.h"
#include "kern/device.h"
#include "dev/isa/fdio.h"
#include "dev/isa/fdreg.h"
#include "dev/isa/fdvar.h"
#include "dev/isa/isadmavar.h"
#include "dev/isa/isavar.h"
#include "vorir/p5064var.h"
#include "machine/host.h"
#include "machine/standin_physmem.h"
#include "machine/standin_tlb.h"

using namespace vx;

#include "../../arch/mips/pmap_fixture.h"

namespace {
// Runs the floppy driver in a single flow of control against modelled hardware, where time passes
// only while World::tick is called. A test queues a buffer with io(), and the driver's port
// accesses go through the tag functions to the bus model. A rising interrupt line is latched in
// the World, which then calls the handler the driver registered, until biodone sets the flag that
// biowait runs the clock for. Kernel sleeps advance the same clock through a script. The free
// functions reach the current test through g_world, g_isa and the g_intr variables, so SetUp must
// set these before a test calls attach().
struct World;
World *g_world;
}

namespace vx {
struct malloc_type M_DMAMAP[1];
struct malloc_type M_FREE[1];
struct malloc_type M_DEVBUF[1];
struct malloc_type M_TEMP[1];
struct pool bufpool;

vaddr_t uvm_km_valloc1(struct vm_map *, vsize_t, vsize_t, uint64_t, int) { return 0; }
void uvm_km_free(struct vm_map *, vaddr_t, vsize_t) {}

/* The transfer completes while the world runs: the wait is the world's. */
int biowait(struct buf *bp);
// Only marks the buffer. biowait tests this flag between clock ticks, so no wakeup is needed and
// no completion callback is run.
void biodone(struct buf *bp)
{
	bp->b_flags |= B_DONE;
}

void rnd_attach_source(struct rnd_source *, const char *, uint32_t, uint32_t) {}
void rnd_add_uint32(struct rnd_source *, uint32_t) {}
// The hook stubs hand their own argument back as the cookie and never call the function they are
// given.
void *mountroothook_establish(void (*)(struct device *), struct device *d) { return d; }
void *shutdownhook_establish(void (*)(void *), void *a) { return a; }
void minphys(struct buf *) {}
// Raw transfers are refused here, so the tests enter the driver at fdstrategy with buffers they
// build themselves.
int physio(void (*)(struct buf *), struct buf *, dev_t, int, void (*)(struct buf *),
    struct uio *) { return ENODEV; }
void cnpollc(int) {}

/* Deferred to the end of attach, as the real one defers to interrupts being on. */
std::vector<std::pair<struct device *, void (*)(struct device *)>> g_deferred;
// Queues the call instead of making it. Fd::attach() runs the queue once fdc_isa_attach has
// returned, and SetUp empties it so that no entry with an old device pointer survives into the
// next test.
void config_interrupts(struct device *dev, void (*func)(struct device *))
{
	g_deferred.push_back({dev, func});
}
} // namespace vx

namespace {

constexpr uint64_t IMAGE = sim::Fdc765::kImageSize;

/* The model behind the kernel's I/O tag: a handle is its port. */
sim::IsaBus *g_isa;
// Since the handle is the port address itself, the accessors below reach a register by adding the
// offset: a map at 0x3f0 read at offset 4 becomes port 0x3f4.
int t_map(void *, bus_addr_t a, bus_size_t, int, bus_space_handle_t *hp, int)
{
	*hp = a;
	return 0;
}
void t_unmap(void *, bus_space_handle_t, bus_size_t, int) {}
int t_subregion(void *, bus_space_handle_t h, bus_size_t o, bus_size_t, bus_space_handle_t *nhp)
{
	*nhp = h + o;
	return 0;
}
// Counts every byte read through the tag, so that a test can tell a quick refusal from a polling
// loop.
unsigned g_reads;
uint8_t t_r1(void *, bus_space_handle_t h, bus_size_t o)
{
	g_reads++;
	return (uint8_t)g_isa->io_read((uint32_t)(h + o), 1);
}
void t_w1(void *, bus_space_handle_t h, bus_size_t o, uint8_t v)
{
	g_isa->io_write((uint32_t)(h + o), 1, v);
}

int g_intr_irq = -1, g_intr_type = -1, g_intr_level = -1;
int (*g_intr_fn)(void *);
void *g_intr_arg;
// Records the handler for World::interrupts() to call, and the line, type and level for the attach
// test to check. The returned cookie only has to be non-null.
void *t_intr_establish(void *, int irq, int type, int level, int (*fn)(void *), void *arg)
{
	g_intr_irq = irq;
	g_intr_type = type;
	g_intr_level = level;
	g_intr_fn = fn;
	g_intr_arg = arg;
	return &g_intr_fn;
}

/* The board: clock, ISA bus, DMA controllers and the floppy controller on line 6. */
struct World {
	World()
	    : irq([this](bool level) {
		      // Only a rise is latched and a fall is ignored, so an interrupt stays pending even
		      // if the line drops before interrupts() looks at it.
		      if (level)
			      edge = true;
	      }),
	      fdc(clock, dma, 2, &irq)
	{
		dma.attach(isa);
		fdc.attach(isa);
		// Bus addresses seen by the DMA model start at 0x800000 for physical address 0, so bus
		// address 0x900000 is physical 0x100000. The flag w is set when the device stores into
		// memory, as in a disk read.
		dma.set_memory([](uint32_t a, uint8_t *d, unsigned n, bool w) {
			unsigned char *p = vxhost::phys(a - 0x800000);
			if (w)
				::memcpy(p, d, n);
			else
				::memcpy(d, p, n);
		});
	}

	/* One clock tick: the models' events in it, their interrupts, then the callouts. */
	void tick()
	{
		// A tick is clock.hz() / hz cycles long. Events due exactly at its end still belong to it,
		// as the loop stops only at a later one.
		uint64_t end = clock.cycles() + clock.hz() / (uint64_t)hz;
		for (;;) {
			uint64_t ev = isa.next_event();
			if (ev > end)
				break;
			// The clock is moved to the event's own time before the models run, so whatever they
			// or the handler schedule next is counted from there and not from the end of the tick.
			clock.set(ev);
			isa.tick(ev);
			interrupts();
		}
		clock.set(end);
		hardclock_ticks = (int)((uint32_t)hardclock_ticks + 1);
		if (callout_hardclock())
			softclock(nullptr);
		// A callout may have touched the controller and raised the line, so the latch is looked at
		// again before the tick ends.
		interrupts();
		ticks++;
	}
	void interrupts()
	{
		// The latch is cleared before the call, so an edge raised while the handler runs is kept
		// and brings another pass. With no handler registered yet the edge stays pending.
		while (edge && g_intr_fn != nullptr) {
			edge = false;
			(*g_intr_fn)(g_intr_arg);
		}
	}
	// The condition is tested before each tick and once more after the last. A condition that is
	// always false therefore runs exactly max_ticks ticks, which the motor test uses as a plain
	// delay.
	bool run_until(const std::function<bool()> &done, int max_ticks = 30 * 100)
	{
		for (int i = 0; i < max_ticks; i++) {
			if (done())
				return true;
			tick();
		}
		return done();
	}

	// Members are constructed in this order, and the controller's constructor takes the clock, the
	// DMA model and the interrupt line, so those three must stay declared before fdc.
	sim::Clock clock;
	sim::IsaBus isa;
	sim::IsaDma dma;
	sim::FnIrqLine irq;
	sim::Fdc765 fdc;
	bool edge = false;
	long ticks = 0;
};

} // namespace

// Stands in for the kernel's sleep by running the world, for at most 3000 ticks. A buffer flagged
// with B_ERROR but carrying no code yields EIO, so a failure cannot come back as 0.
int vx::biowait(struct buf *bp)
{
	EXPECT_TRUE(g_world->run_until([bp] { return (bp->b_flags & B_DONE) != 0; }))
	    << "the transfer never completed";
	if (bp->b_flags & B_ERROR)
		return bp->b_error != 0 ? bp->b_error : EIO;
	return 0;
}

namespace {

struct cfdriver g_fd_cd;
struct device *g_fd_devs[4];

class Fd : public Pmap {
protected:
	void SetUp() override
	{
		boot(false, true);
		callout_startup();
		pool_init(&bufpool, sizeof(struct buf), 0, 0, 0, "bufpl", nullptr);
		world = std::make_unique<World>();
		g_world = world.get();
		g_isa = &world->isa;
		// The handler and its argument belong to the softc of an earlier test. Left in place, the
		// first edge before the new attach would call into freed memory.
		g_intr_fn = nullptr;
		g_deferred.clear();

		/* A medium with a known byte in every place: block b, offset i. */
		char path[] = "/tmp/fd_test_XXXXXX";
		int fdesc = ::mkstemp(path);
		ASSERT_GE(fdesc, 0);
		content.resize(IMAGE);
		// The factor 7 sets neighbouring blocks apart and 13 neighbouring bytes: block 0 starts
		// with 1, block 1 with 8, and offset 2 of block 1 holds 7 + 26 + 1 = 34. A transfer
		// shifted by a sector or a byte thus fails the comparison.
		for (uint64_t i = 0; i < IMAGE; i++)
			content[i] = (uint8_t)((i / 512) * 7 + (i % 512) * 13 + 1);
		ASSERT_EQ(::write(fdesc, content.data(), IMAGE), (ssize_t)IMAGE);
		::close(fdesc);
		std::string err;
		image = sim::DiskImage::open(path, false, false, err);
		::unlink(path);
		ASSERT_NE(image, nullptr) << err;
		// Only drive 0 is given an image, which is why the tests expect no drive 1.
		world->fdc.set_drive(0, image, false);

		cfg = {};
		// The DMA tag and the bus functions are filled in before _isa_dmainit, which is handed
		// both.
		vorir_p5064_dma_init(&cfg);
		iot = {};
		iot.bs_map = t_map;
		iot.bs_unmap = t_unmap;
		iot.bs_subregion = t_subregion;
		iot.bs_r_1 = t_r1;
		iot.bs_w_1 = t_w1;
		ic = {};
		ic.ic_intr_establish = t_intr_establish;
		::strcpy(isadev.dv_xname, "isa0");
		_isa_dmainit(&ic.ic_dmastate, &iot, &cfg.isa_dma_tag, &isadev);

		g_fd_cd = {};
		g_fd_cd.cd_devs = g_fd_devs;
		g_fd_cd.cd_ndevs = 4;
		for (auto &d : g_fd_devs)
			d = nullptr;
		sleep_script();
		// Drops anything printed during setup, because the tests compare the whole console text.
		vxhost::console_clear();
	}

	void TearDown() override
	{
		// The map for channel 2 exists only if the test got as far as attaching, so a test that
		// merely probes skips this.
		if (ic.ic_dmastate.ids_dmamaps[2] != nullptr)
			_isa_dmamap_destroy(&ic.ic_dmastate, 2);
		// found() allocated each softc as a char array, so it is released as one. The device
		// pointer serves as the address of the block, which holds only while sc_dev is the first
		// member of fd_softc.
		for (int i = 0; i < 4; i++)
			delete[] reinterpret_cast<char *>(g_fd_devs[i]);
		delete[] reinterpret_cast<char *>(fdc);
		for (auto &l : held)
			uvm_pglistfree(&l);
		held.clear();
		world.reset();
		pool_destroy(&bufpool);
		Pmap::TearDown();
	}

	/* The probe's sleeps run the world for their time, or until the prober is woken. */
	void sleep_script()
	{
		vxhost::set_sleep_script([this](const volatile void *chan, int, const char *, int timo) {
			// Wakeups are kept in a growing list, so the count at the start of the sleep keeps an
			// earlier wakeup on the same channel from ending this one. If timo ticks pass without
			// a match the sleep reports EWOULDBLOCK.
			size_t w = vxhost::wakeups().size();
			for (int i = 0; i < timo; i++) {
				world->tick();
				for (size_t j = w; j < vxhost::wakeups().size(); j++)
					if (vxhost::wakeups()[j] == chan)
						return 0;
			}
			return EWOULDBLOCK;
		});
	}

	/* The ISA front end's probe and attach, then the drives as autoconfiguration adds them. */
	void attach()
	{
		struct isa_io io = {0x3f0, 0};
		struct isa_irq irq = {6};
		struct isa_drq drq = {2};
		struct isa_attach_info ia = {};
		ia.ia_iot = &iot;
		ia.ia_dmat = &cfg.isa_dma_tag;
		ia.ia_ic = &ic;
		ia.ia_io = &io;
		ia.ia_nio = 1;
		ia.ia_irq = &irq;
		ia.ia_nirq = 1;
		ia.ia_drq = &drq;
		ia.ia_ndrq = 1;
		ASSERT_EQ(fdc_isa_probe(nullptr, nullptr, &ia), 1);
		EXPECT_EQ(ia.ia_io[0].ir_size, 8);
		// The trailing parentheses zero the block, so the driver starts from a cleared softc.
		fdc = reinterpret_cast<struct fdc_softc *>(new char[sizeof(struct fdc_softc)]());
		::strcpy(fdc->sc_dev.dv_xname, "fdc0");
		fdc_isa_attach(nullptr, &fdc->sc_dev, &ia);
		for (auto &d : g_deferred)
			d.second(d.first);
	}

	/* A fresh buffer of n bytes in physical memory [low, high). */
	char *memory(size_t n, paddr_t low = 0x100000, paddr_t high = 0x800000)
	{
		held.emplace_back();
		pglist &l = held.back();
		tailq_init(&l);
		// The request is for a single segment, so the pages are physically contiguous and the
		// KSEG0 address of the first one covers the whole buffer. The default range ends at 8 MB,
		// which keeps such buffers within reach of the DMA channel.
		EXPECT_EQ(uvm_pglistalloc(round_page(n), low, high, PAGE_SIZE, 0, &l, 1, 0), 0);
		return (char *)MIPS_PHYS_TO_KSEG0(VM_PAGE_TO_PHYS(tailq_first(&l)));
	}

	// Queues the transfer and returns without waiting. The caller passes the buffer to wait(),
	// which runs the world until it is done.
	struct buf *io(vx::dev_t dev, vx::daddr_t blkno, long bcount, char *data, bool read,
	    int extra = 0)
	{
		bufs.emplace_back();
		struct buf *bp = &bufs.back();
		::memset(bp, 0, sizeof(*bp));
		bp->b_flags = B_BUSY | (read ? B_READ : B_WRITE) | extra;
		bp->b_dev = dev;
		bp->b_blkno = blkno;
		bp->b_bcount = bcount;
		bp->b_data = data;
		fdstrategy(bp);
		return bp;
	}
	int wait(struct buf *bp) { return biowait(bp); }

	/* The opcodes of the commands the controller took, from the history. */
	std::vector<uint8_t> opcodes() const
	{
		std::vector<uint8_t> v;
		for (auto &c : world->fdc.history())
			v.push_back(c[0]);
		return v;
	}

	std::unique_ptr<World> world;
	std::shared_ptr<sim::DiskImage> image;
	std::vector<uint8_t> content;
	struct p5064_config cfg;
	struct bus_space_tag iot;
	struct isa_chipset_tag ic;
	struct device isadev;
	struct fdc_softc *fdc = nullptr;
	std::vector<pglist> held;
	// A list and not a vector, because the driver keeps pointers to these buffers and adding
	// another must not move them.
	std::list<struct buf> bufs;
};

/* Autoconfiguration's part, as the real one does it: the line, the probe, the attach. */
struct device *found(struct device *parent, void *aux, cfprint_t print)
{
	auto *fa = static_cast<struct fdc_attach_args *>(aux);
	static int wildcard[1] = {LOCATOR_WILDCARD};
	struct cfdata cf = {};
	cf.cf_loc = wildcard;
	// A drive that does not answer gets no softc, no console line and no entry in g_fd_devs.
	if (!fdprobe(parent, &cf, aux))
		return nullptr;
	auto *fd = reinterpret_cast<struct fd_softc *>(new char[sizeof(struct fd_softc)]());
	::snprintf(fd->sc_dev.dv_xname, sizeof fd->sc_dev.dv_xname, "fd%d", fa->fa_drive);
	fd->sc_dev.dv_parent = parent;
	fd->sc_dev.dv_cfdriver = &g_fd_cd;
	// The name, parent, driver and table entry are all in place before fdattach runs, in case it
	// looks the unit up.
	g_fd_devs[fa->fa_drive] = &fd->sc_dev;
	vx::printf("%s at %s", fd->sc_dev.dv_xname, parent->dv_xname);
	(*print)(aux, nullptr);
	fdattach(parent, &fd->sc_dev, aux);
	return &fd->sc_dev;
}

} // namespace

namespace vx {
struct device *config_found_sm(struct device *parent, void *aux, cfprint_t print, cfsubmatch_t)
{
	return found(parent, aux, print);
}
}

namespace {

constexpr vx::dev_t FD0 = 0;		/* unit 0, the drive's default type */

TEST_F(Fd, AttachFindsTheDrivesThatAnswer)
{
	attach();
	EXPECT_EQ(vxhost::console(), "\nfd0 at fdc0 drive 0: 1.44MB, 80 cyl, 2 head, 18 sec\n");
	EXPECT_EQ(g_intr_irq, 6);
	EXPECT_EQ(g_intr_type, IST_EDGE);
	EXPECT_EQ(g_intr_level, IPL_BIO);
	EXPECT_EQ(fdc->sc_maxiosize, 0x10000u);
	EXPECT_EQ(_isa_drq_alloc(&ic.ic_dmastate, 2), EBUSY) << "the channel is the driver's";
	EXPECT_EQ(fdc->sc_state, DEVIDLE);
	EXPECT_NE(g_fd_devs[0], nullptr);
	EXPECT_EQ(g_fd_devs[1], nullptr) << "no drive 1 on the cable";
	/* Both probes slept their full time: the probe runs with interrupts off in the DOR. */
	std::vector<std::string> waits;
	for (auto &s : vxhost::sleeps())
		waits.push_back(s.wmesg + ":" + std::to_string(s.timo));
	EXPECT_EQ(waits, (std::vector<std::string>{"fdprobe1:25", "fdprobe2:200", "fdprobe1:25",
	    "fdprobe2:200"}));
}

TEST_F(Fd, ProbeRefusesIncompleteArguments)
{
	struct isa_io io = {0x3f0, 0};
	struct isa_irq irq = {6};
	struct isa_drq drq = {2}, nodrq = {ISA_UNKNOWN_DRQ};
	struct isa_attach_info ia = {};
	ia.ia_iot = &iot;
	ia.ia_io = &io;
	ia.ia_nio = 1;
	ia.ia_irq = &irq;
	ia.ia_nirq = 1;
	ia.ia_drq = &drq;
	ia.ia_ndrq = 0;
	EXPECT_EQ(fdc_isa_probe(nullptr, nullptr, &ia), 0);
	ia.ia_ndrq = 1;
	ia.ia_drq = &nodrq;
	EXPECT_EQ(fdc_isa_probe(nullptr, nullptr, &ia), 0);
	/* No controller at the port: the floating status is seen at once, not polled. */
	io.ir_addr = 0x370;
	ia.ia_drq = &drq;
	g_reads = 0;
	EXPECT_EQ(fdc_isa_probe(nullptr, nullptr, &ia), 0);
	// A loop waiting for the controller to become ready would read the port many times, so the
	// bound of two shows that the probe gave up straight away.
	EXPECT_LE(g_reads, 2u);
}

TEST_F(Fd, ReadsWholeCylindersAndAcross)
{
	attach();
	ASSERT_EQ(fdopen(FD0, FREAD, 0, nullptr), 0);
	char *buf = memory(36 * 512);
	struct buf *bp = io(FD0, 0, 36 * 512, buf, true);
	ASSERT_EQ(wait(bp), 0);
	EXPECT_EQ(bp->b_resid, 0);
	EXPECT_EQ(::memcmp(buf, content.data(), 36 * 512), 0);
	/* One READ for the cylinder: head 0 sector 1, to the end of the track and on. */
	auto reads = world->fdc.history();
	ASSERT_FALSE(reads.empty());
	EXPECT_EQ(reads.back(), (std::vector<uint8_t>{0xe6, 0x00, 0, 0, 1, 2, 18, 0x1b, 0xff}));

	/* Blocks 30-49: the last six sectors of cylinder 0, then a seek to cylinder 1. */
	world->fdc.clear_history();
	// With 36 sectors to a cylinder, block 30 is cylinder 0, head 1, sector 13. Six sectors fit
	// there, and the other 14 start at block 36, which is cylinder 1, head 0, sector 1.
	bp = io(FD0, 30, 20 * 512, buf, true);
	ASSERT_EQ(wait(bp), 0);
	EXPECT_EQ(::memcmp(buf, content.data() + 30 * 512, 20 * 512), 0);
	std::vector<std::vector<uint8_t>> want = {
		{0xe6, 0x04, 0, 1, 13, 2, 18, 0x1b, 0xff},
		{0x03, 0xcf, 6}, {0x0f, 0x00, 1}, {0x08},
		{0xe6, 0x00, 1, 0, 1, 2, 18, 0x1b, 0xff},
	};
	EXPECT_EQ(world->fdc.history(), want);
	EXPECT_EQ(vxhost::console(), "\nfd0 at fdc0 drive 0: 1.44MB, 80 cyl, 2 head, 18 sec\n");
}

/* A buffer above the 8 MB the channel reaches: the transfer bounces, both ways. */
TEST_F(Fd, TransfersBounceForHighMemory)
{
	attach();
	ASSERT_EQ(fdopen(FD0, FREAD | FWRITE, 0, nullptr), 0);
	char *high = memory(18 * 512, 0x900000, 0xc00000);
	for (int i = 0; i < 18 * 512; i++)
		high[i] = (char)(i * 5 + 3);
	// Block 100 is sector 28 of cylinder 2 counted from 0, so 8 sectors go there and 10 to
	// cylinder 3, and the bounce is exercised for two separate DMA transfers.
	ASSERT_EQ(wait(io(FD0, 100, 18 * 512, high, false)), 0);
	std::vector<uint8_t> got(18 * 512);
	// Reading the image directly checks the write without the driver's read path. The copy is then
	// the reference for the read, since the buffer itself is cleared in between.
	ASSERT_TRUE(image->read(100 * 512, got.data(), got.size()));
	EXPECT_EQ(::memcmp(got.data(), high, got.size()), 0);
	::memset(high, 0, 18 * 512);
	ASSERT_EQ(wait(io(FD0, 100, 18 * 512, high, true)), 0);
	EXPECT_EQ(::memcmp(got.data(), high, got.size()), 0);
}

TEST_F(Fd, TheMediumsEnd)
{
	attach();
	ASSERT_EQ(fdopen(FD0, FREAD, 0, nullptr), 0);
	char *buf = memory(2048);
	// The medium has 2880 blocks. A request crossing the end is cut, so at 2879 b_bcount itself
	// drops from 1024 to 512 and b_resid is 0. One starting exactly at the end succeeds with
	// nothing moved, and one starting beyond it is an error, as are a negative block and a length
	// that is not a multiple of 512.
	struct Row { vx::daddr_t blkno; long bcount; int error; long resid; long done; };
	for (Row r : {Row{2879, 1024, 0, 0, 512}, Row{2880, 1024, 0, 1024, 0},
		     Row{2881, 1024, EINVAL, 1024, 0}, Row{0, 700, EINVAL, 700, 0},
		     Row{-1, 512, EINVAL, 512, 0}, Row{5, 0, 0, 0, 0}}) {
		struct buf *bp = io(FD0, r.blkno, r.bcount, buf, true);
		EXPECT_EQ(wait(bp), r.error) << r.blkno << " " << r.bcount;
		EXPECT_EQ(bp->b_resid, r.resid) << r.blkno << " " << r.bcount;
		EXPECT_EQ(bp->b_bcount - bp->b_resid, r.done) << r.blkno;
	}
	// The rows after the first move no data, so the buffer must still hold the last block.
	EXPECT_EQ(::memcmp(buf, content.data() + 2879 * 512, 512), 0);
}

// The minor number is the drive times 8 plus the type: 3 is type 3 on drive 0, 8 is drive 1 and 32
// is drive 4, past the end of the four-entry device table. A second type is refused while the
// drive is open with another, and accepted after the close.
TEST_F(Fd, OpenTypes)
{
	attach();
	EXPECT_EQ(fdopen(3, FREAD, 0, nullptr), 0);		/* 360KB/AT */
	EXPECT_EQ(fdopen(1, FREAD, 0, nullptr), EBUSY);	/* 1.44MB on the same drive */
	EXPECT_EQ(fdopen(3, FREAD, 0, nullptr), 0);
	EXPECT_EQ(fdclose(3, FREAD, 0, nullptr), 0);
	EXPECT_EQ(fdopen(1, FREAD, 0, nullptr), 0);
	EXPECT_EQ(fdopen(0, FREAD, 0, nullptr), 0) << "the default is the same type";
	EXPECT_EQ(fdopen(8, FREAD, 0, nullptr), ENXIO) << "no drive 1";
	EXPECT_EQ(fdopen(32, FREAD, 0, nullptr), ENXIO);
}

/* Cylinder 20 of a 40-track type in an 80-track drive is track 40. */
TEST_F(Fd, DoubleSteppingSeeksTwiceAsFar)
{
	attach();
	ASSERT_EQ(fdopen(3, FREAD, 0, nullptr), 0);
	// Only the commands sent matter here, so retries and messages are turned off and the result of
	// the read is ignored.
	int opts = FDOPT_NORETRY | FDOPT_SILENT;
	ASSERT_EQ(fdioctl(3, FDIOCSETOPTS, (caddr_t)&opts, FREAD, nullptr), 0);
	world->fdc.clear_history();
	char *buf = memory(512);
	(void)wait(io(3, 20 * 18, 512, buf, true));
	auto h = world->fdc.history();
	ASSERT_GE(h.size(), 3u);
	// The type has 9 sectors on 2 heads, so block 20 * 18 is the start of cylinder 20, and the
	// seek has to name 20 * 2 = 40.
	EXPECT_EQ(h[0], (std::vector<uint8_t>{0x03, 0xdf, 6}));
	EXPECT_EQ(h[1], (std::vector<uint8_t>{0x0f, 0x00, 40}));
	EXPECT_EQ(world->fdc.cylinder(0), 40u);
	EXPECT_EQ(h[3][0], 0xe6) << "the seek's result was taken as right";
	EXPECT_EQ(h[3][2], 20) << "the cylinder in the sector ids is the type's";
}

TEST_F(Fd, FormatsATrackWithAnInterleave)
{
	attach();
	ASSERT_EQ(fdopen(FD0, FREAD | FWRITE, 0, nullptr), 0);
	struct fdformat_parms p;
	ASSERT_EQ(fdioctl(FD0, FDIOCGETFORMAT, (caddr_t)&p, FREAD, nullptr), 0);
	EXPECT_EQ(p.fdformat_version, 19961120u);
	EXPECT_EQ(p.nbps, 512u);
	EXPECT_EQ(p.ncyl, 80u);
	EXPECT_EQ(p.nspt, 18u);
	EXPECT_EQ(p.ntrk, 2u);
	EXPECT_EQ(p.stepspercyl, 1u);
	EXPECT_EQ(p.gaplen, 0x6cu);
	EXPECT_EQ(p.fillbyte, 0xf6u);
	EXPECT_EQ(p.xfer_rate, 512000u);
	EXPECT_EQ(p.interleave, 1u);
	p.interleave = 2;
	p.fillbyte = 0xe5;
	ASSERT_EQ(fdioctl(FD0, FDIOCSETFORMAT, (caddr_t)&p, FWRITE, nullptr), 0);

	// The fields are the version, the head and the cylinder, so this formats head 1 of cylinder 5.
	struct fdformat_cmd c = {19961120, 1, 5};
	ASSERT_EQ(fdioctl(FD0, FDIOCFORMAT_TRACK, (caddr_t)&c, FWRITE, nullptr), 0);
	// With an interleave of 2, sectors 1 to 9 take every other slot, 0 to 16. Sector 10 would wrap
	// onto slot 0, which is taken, and so goes into slot 1, with the rest following in the odd
	// slots.
	EXPECT_EQ(world->fdc.format_order(0, 5, 1), (std::vector<uint8_t>{1, 10, 2, 11, 3, 12,
	    4, 13, 5, 14, 6, 15, 7, 16, 8, 17, 9, 18}));
	EXPECT_EQ(world->fdc.history().back(), (std::vector<uint8_t>{0x4d, 0x04, 2, 18, 0x6c, 0xe5}));
	std::vector<uint8_t> track(18 * 512);
	// Block 5 * 36 + 18 = 198 is the first on head 1 of cylinder 5. Block 197, checked below, is
	// the last on head 0.
	ASSERT_TRUE(image->read((5 * 36 + 18) * 512, track.data(), track.size()));
	EXPECT_EQ(track, std::vector<uint8_t>(18 * 512, 0xe5));
	std::vector<uint8_t> other(512);
	ASSERT_TRUE(image->read((5 * 36 + 17) * 512, other.data(), 512));
	EXPECT_EQ(other[0], content[(5 * 36 + 17) * 512]) << "head 0 untouched";

	struct Bad { int head, cyl; unsigned version; int flag, error; };
	// Each row spoils one thing: a head past 1, a cylinder past 79, the version, and last a
	// descriptor that is not open for writing.
	for (Bad b : {Bad{2, 5, 19961120, FWRITE, EINVAL}, Bad{0, 80, 19961120, FWRITE, EINVAL},
		     Bad{0, 5, 1, FWRITE, EINVAL}, Bad{0, 5, 19961120, FREAD, EBADF}}) {
		struct fdformat_cmd bc = {b.version, b.head, b.cyl};
		EXPECT_EQ(fdioctl(FD0, FDIOCFORMAT_TRACK, (caddr_t)&bc, b.flag, nullptr), b.error);
	}
}

TEST_F(Fd, SetFormatChecksEveryField)
{
	attach();
	ASSERT_EQ(fdopen(FD0, FREAD | FWRITE, 0, nullptr), 0);
	struct fdformat_parms good;
	ASSERT_EQ(fdioctl(FD0, FDIOCGETFORMAT, (caddr_t)&good, FREAD, nullptr), 0);
	struct Row { std::function<void(fdformat_parms &)> change; };
	std::vector<Row> bad = {
		{[](fdformat_parms &p) { p.nbps = 1000; }},
		{[](fdformat_parms &p) { p.nbps = 0; }},
		{[](fdformat_parms &p) { p.xfer_rate = 300000; }},
		{[](fdformat_parms &p) { p.nspt = 37; }},
		{[](fdformat_parms &p) { p.nspt = 0; }},
		{[](fdformat_parms &p) { p.ncyl = 0; }},
		{[](fdformat_parms &p) { p.stepspercyl = 0; }},
		{[](fdformat_parms &p) { p.ntrk = 3; }},
		{[](fdformat_parms &p) { p.fillbyte = 256; }},
		{[](fdformat_parms &p) { p.interleave = 256; }},
		{[](fdformat_parms &p) { p.fdformat_version = 19961121; }},
	};
	// Each row starts from the good parameters and changes one field, so the refusal can only come
	// from that field. Reading the format back shows that a refused request left the type as it
	// was.
	for (size_t i = 0; i < bad.size(); i++) {
		fdformat_parms p = good;
		bad[i].change(p);
		EXPECT_EQ(fdioctl(FD0, FDIOCSETFORMAT, (caddr_t)&p, FWRITE, nullptr), EINVAL) << i;
		fdformat_parms now;
		ASSERT_EQ(fdioctl(FD0, FDIOCGETFORMAT, (caddr_t)&now, FREAD, nullptr), 0);
		EXPECT_EQ(::memcmp(&now, &good, sizeof now), 0) << "row " << i << " changed the type";
	}
	EXPECT_EQ(fdioctl(FD0, FDIOCSETFORMAT, (caddr_t)&good, FREAD, nullptr), EBADF);

	/* A 720 KB layout: 9 sectors of 1024 bytes... no, 9 of 512 on 80 cylinders at 250 kb/s. */
	fdformat_parms p = good;
	p.nspt = 9;
	p.xfer_rate = 256000;
	p.nbps = 1024;
	ASSERT_EQ(fdioctl(FD0, FDIOCSETFORMAT, (caddr_t)&p, FWRITE, nullptr), 0);
	// The size is in 512-byte blocks, and a 1024-byte sector counts as two: 9 * 2 * 80 * 2 = 2880.
	// The size code 3 means 128 << 3 = 1024 bytes, while seccyl counts sectors, 9 * 2 = 18.
	EXPECT_EQ(fdc->sc_fd[0]->sc_type->size, 9 * 2 * 80 * 2);
	EXPECT_EQ(fdc->sc_fd[0]->sc_type->secsize, 3);
	EXPECT_EQ(fdc->sc_fd[0]->sc_type->rate, 2);
	EXPECT_EQ(fdc->sc_fd[0]->sc_type->seccyl, 18);
	EXPECT_EQ(fdioctl(FD0, 0x20006400, nullptr, FREAD, nullptr), ENOTTY);
}

/* Each armed fault, the steps the driver takes and what it says. */
TEST_F(Fd, RetriesAndErrors)
{
	attach();
	ASSERT_EQ(fdopen(FD0, FREAD | FWRITE, 0, nullptr), 0);
	char *buf = memory(36 * 512);
	// Without this read the first row could start with a seek, and its expected command list would
	// not match.
	ASSERT_EQ(wait(io(FD0, 0, 512, buf, true)), 0);	/* the head on cylinder 0 */
	const uint8_t R = 0xe6, RECAL = 0x07, SENSE = 0x08;
	const std::string hard =
	    "fd0a: hard error reading fsbn 0 of 0-35 (st0 40<abnrml> st1 20<bad_crc> "
	    "st2 20<bad_crc> cyl 0 head 0 sec 1)\n";
	struct Row {
		sim::Fdc765::Fault fault;
		unsigned count;
		bool write;
		int error;
		std::vector<uint8_t> ops;
		std::string console;
	};
	// The third row makes six READs: the first try, one after the seek that sends no command,
	// three after recalibrations and one after the reset. The four SENSE commands in a row follow
	// the reset, after which the controller reports a status for each of its four drives.
	std::vector<Row> rows = {
		{sim::Fdc765::kCrc, 1, false, 0, {R, R},
		 "fd0a: soft error (corrected) reading fsbn 0 of 0-35\n"},
		{sim::Fdc765::kNoSector, 2, false, 0, {R, R, RECAL, SENSE, R},
		 "fd0a: soft error (corrected) reading fsbn 0 of 0-35\n"},
		/* Seek again (on the cylinder already), recalibrate three times, reset, give up. */
		{sim::Fdc765::kCrc, 100, false, EIO,
		 {R, R, RECAL, SENSE, R, RECAL, SENSE, R, RECAL, SENSE, R,
		  SENSE, SENSE, SENSE, SENSE, RECAL, SENSE, R},
		 hard},
		/* The result waits unread: the time-out's SENSE is not taken, the result is. */
		{sim::Fdc765::kNoIrq, 1, false, 0, {R, R},
		 "fd0: timeout (st0 0 cyl 0)\n"
		 "fd0a: soft error (corrected) reading fsbn 0 of 0-35\n"},
	};
	for (const Row &r : rows) {
		// A row may leave faults unspent, as the one armed with 100 does after six READs, so they
		// are cleared before the next is armed.
		world->fdc.arm(0, sim::Fdc765::kNone, 0);
		ASSERT_TRUE(world->fdc.arm(0, r.fault, r.count));
		world->fdc.clear_history();
		vxhost::console_clear();
		struct buf *bp = io(FD0, 0, 36 * 512, buf, !r.write);
		EXPECT_EQ(wait(bp), r.error) << r.fault;
		EXPECT_EQ(opcodes(), r.ops) << r.fault << "/" << r.count;
		EXPECT_EQ(vxhost::console(), r.console) << r.fault << "/" << r.count;
		if (r.error == 0) {
			EXPECT_EQ(::memcmp(buf, content.data(), 36 * 512), 0);
		}
	}

	/* Write protection fails every attempt; the report names it. */
	world->fdc.arm(0, sim::Fdc765::kNone, 0);
	world->fdc.arm(0, sim::Fdc765::kWriteProtect, 1);
	vxhost::console_clear();
	// Block 36 is cylinder 1, head 0, sector 1, and a single-sector request is reported without a
	// block range. The head is left on cylinder 1, which is why the next request has to seek
	// first.
	EXPECT_EQ(wait(io(FD0, 36, 512, buf, false)), EIO);
	EXPECT_EQ(vxhost::console(), "fd0a: hard error writing fsbn 36 (st0 40<abnrml> "
	    "st1 2<write_protect> st2 0 cyl 1 head 0 sec 1)\n");

	/* No retries: the first error ends the request. */
	world->fdc.arm(0, sim::Fdc765::kNone, 0);
	world->fdc.arm(0, sim::Fdc765::kCrc, 1);
	int opts = FDOPT_NORETRY;
	ASSERT_EQ(fdioctl(FD0, FDIOCSETOPTS, (caddr_t)&opts, FREAD, nullptr), 0);
	world->fdc.clear_history();
	vxhost::console_clear();
	EXPECT_EQ(wait(io(FD0, 0, 36 * 512, buf, true)), EIO);
	EXPECT_EQ(opcodes(), (std::vector<uint8_t>{0x03, 0x0f, SENSE, R})) << "back from cylinder 1, one READ";
	EXPECT_EQ(vxhost::console(), hard);
	/* Closing forgets the options. */
	ASSERT_EQ(fdclose(FD0, FREAD, 0, nullptr), 0);
	ASSERT_EQ(fdopen(FD0, FREAD, 0, nullptr), 0);
	ASSERT_EQ(fdioctl(FD0, FDIOCGETOPTS, (caddr_t)&opts, FREAD, nullptr), 0);
	EXPECT_EQ(opts, 0);
}

TEST_F(Fd, MotorRunsOutAfterTheLastTransfer)
{
	attach();
	ASSERT_EQ(fdopen(FD0, FREAD, 0, nullptr), 0);
	char *buf = memory(512);
	long start = world->ticks;
	ASSERT_EQ(wait(io(FD0, 0, 512, buf, true)), 0);
	EXPECT_GE(world->ticks - start, 25) << "the spin-up takes a quarter second";
	EXPECT_EQ(world->fdc.dor(), FDO_FRST | FDO_FDMAEN | FDO_MOEN(0));
	// The motor is due to stop 5 seconds, or 500 ticks, after the transfer. It must still be on
	// after 490 ticks and off after 510.
	world->run_until([] { return false; }, 5 * 100 - 10);
	EXPECT_EQ(world->fdc.dor() & FDO_MOEN(0), FDO_MOEN(0));
	world->run_until([] { return false; }, 20);
	// The upper four bits of the register are the motor enables, so this checks that no drive is
	// left spinning.
	EXPECT_EQ(world->fdc.dor() & 0xf0, 0);
}

} // namespace
