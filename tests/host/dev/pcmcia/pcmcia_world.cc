/*
 * Puts one simulated ISA machine behind the kernel's bus-space, interrupt, thread and
 * autoconfiguration calls, so that PC-Card drivers run inside a host test process. The constructor
 * fills the tags: a driver's access goes through a tag callback to the ISA model, and a model's
 * interrupt line sets a flag that interrupts() turns into handler calls. Simulated time moves in
 * run_us(), reached from tick(), delay() and timed sleeps. The kernel hooks find their state
 * through g_world, so a World has to exist before a driver runs. Event threads are plain functions
 * that run_threads() enters from the top and that leave by a thrown Parked or Exited.
 */
#include "pcmcia_world.h"
#include "sim/dev/disk_image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "kern/systm.h"
#include "kern/callout.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/kthread.h"
#include "kern/lock.h"
#include "kern/malloc.h"
#include "kern/param.h"
#include "dev/isa/pcic_isavar.h"
#include "dev/pcmcia/pcmciavar.h"
#include <cstdarg>
#include "machine/host.h"

using namespace vx;

namespace pcw {

// Set by World's constructor and nulled by its destructor, so one World may be alive at a time: a
// second would take the pointer over, and the first to die would null it for both.
World *g_world;

namespace {

/* The I/O tag: a handle is the port. */
int io_map(void *, bus_addr_t a, bus_size_t s, int, bus_space_handle_t *hp, int)
{
	// Half-open ranges: with 0x300-0x30f taken as {0x300, 0x310}, a request at 0x310 passes and
	// one at 0x308 clashes. A successful map is not recorded, so two maps of the same free port
	// both succeed.
	for (auto &u : g_world->io_used)
		if (a < u.second && a + s > u.first)
			return EBUSY;
	*hp = a;
	return 0;
}
// Nothing to undo, since mapping records nothing; the memory tag uses this too.
void io_unmap(void *, bus_space_handle_t, bus_size_t, int) {}
int subregion(void *, bus_space_handle_t h, bus_size_t o, bus_size_t, bus_space_handle_t *nhp)
{
	*nhp = h + o;
	return 0;
}
// First fit from rstart upwards; the range found is recorded, so later maps and allocations of it
// fail until io_free().
int io_alloc(void *, bus_addr_t rstart, bus_addr_t rend, bus_size_t s, bus_size_t align,
    bus_size_t, int, bus_addr_t *ap, bus_space_handle_t *hp)
{
	if (align == 0)
		align = 1;
	// rend is the last port allowed, inclusive. With rstart 0x301, align 8 and size 8 the first
	// candidate is 0x308, which still fits when rend is 0x30f.
	for (bus_addr_t a = (rstart + align - 1) / align * align; a + s - 1 <= rend; a += align) {
		bool clash = false;
		for (auto &u : g_world->io_used)
			if (a < u.second && a + s > u.first)
				clash = true;
		if (clash)
			continue;
		g_world->io_used.push_back({a, a + s});
		*ap = a;
		*hp = a;
		return 0;
	}
	return EBUSY;
}
void io_free(void *, bus_space_handle_t h, bus_size_t)
{
	// The range is found by its first port and the size is ignored, so the handle must be the one
	// io_alloc() returned; a subregion's handle with an offset matches nothing.
	auto &u = g_world->io_used;
	u.erase(std::remove_if(u.begin(), u.end(), [h](auto &r) { return r.first == h; }), u.end());
}
uint8_t io_r1(void *, bus_space_handle_t h, bus_size_t o) { return (uint8_t)g_world->isa.io_read((uint32_t)(h + o), 1); }
uint16_t io_r2(void *, bus_space_handle_t h, bus_size_t o) { return (uint16_t)g_world->isa.io_read((uint32_t)(h + o), 2); }
uint32_t io_r4(void *, bus_space_handle_t h, bus_size_t o) { return (uint32_t)g_world->isa.io_read((uint32_t)(h + o), 4); }
void io_w1(void *, bus_space_handle_t h, bus_size_t o, uint8_t v) { g_world->isa.io_write((uint32_t)(h + o), 1, v); }
void io_w2(void *, bus_space_handle_t h, bus_size_t o, uint16_t v) { g_world->isa.io_write((uint32_t)(h + o), 2, v); }
void io_w4(void *, bus_space_handle_t h, bus_size_t o, uint32_t v) { g_world->isa.io_write((uint32_t)(h + o), 4, v); }
/* Multi: every item at the one port; region: consecutive ports; set: one value to each. */
void io_rm1(void *, bus_space_handle_t h, bus_size_t o, uint8_t *b, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		b[i] = (uint8_t)g_world->isa.io_read((uint32_t)(h + o), 1);
}
void io_wm1(void *, bus_space_handle_t h, bus_size_t o, const uint8_t *b, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		g_world->isa.io_write((uint32_t)(h + o), 1, b[i]);
}
void io_rr1(void *, bus_space_handle_t h, bus_size_t o, uint8_t *b, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		b[i] = (uint8_t)g_world->isa.io_read((uint32_t)(h + o + i), 1);
}
void io_wr1(void *, bus_space_handle_t h, bus_size_t o, const uint8_t *b, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		g_world->isa.io_write((uint32_t)(h + o + i), 1, b[i]);
}
void io_sr1(void *, bus_space_handle_t h, bus_size_t o, uint8_t v, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		g_world->isa.io_write((uint32_t)(h + o + i), 1, v);
}
void barrier(void *, bus_space_handle_t, bus_size_t, bus_size_t, int) {}
void io_rm2(void *, bus_space_handle_t h, bus_size_t o, uint16_t *b, bus_size_t n)
{
	while (n--)
		*b++ = (uint16_t)g_world->isa.io_read((uint32_t)(h + o), 2);
}
void io_wm2(void *, bus_space_handle_t h, bus_size_t o, const uint16_t *b, bus_size_t n)
{
	while (n--)
		g_world->isa.io_write((uint32_t)(h + o), 2, *b++);
}
void io_rm4(void *, bus_space_handle_t h, bus_size_t o, uint32_t *b, bus_size_t n)
{
	while (n--)
		*b++ = (uint32_t)g_world->isa.io_read((uint32_t)(h + o), 4);
}
void io_wm4(void *, bus_space_handle_t h, bus_size_t o, const uint32_t *b, bus_size_t n)
{
	while (n--)
		g_world->isa.io_write((uint32_t)(h + o), 4, *b++);
}

/* The memory tag: a handle is the ISA memory address. */
int mem_map(void *, bus_addr_t a, bus_size_t, int, bus_space_handle_t *hp, int)
{
	*hp = a;
	// Memory ranges are not tracked, so overlapping maps succeed here, unlike those of the I/O
	// tag.
	return 0;
}
uint8_t mem_r1(void *, bus_space_handle_t h, bus_size_t o) { return (uint8_t)g_world->isa.mem_read((uint32_t)(h + o), 1); }
uint16_t mem_r2(void *, bus_space_handle_t h, bus_size_t o) { return (uint16_t)g_world->isa.mem_read((uint32_t)(h + o), 2); }
uint32_t mem_r4(void *, bus_space_handle_t h, bus_size_t o) { return (uint32_t)g_world->isa.mem_read((uint32_t)(h + o), 4); }
void mem_w1(void *, bus_space_handle_t h, bus_size_t o, uint8_t v) { g_world->isa.mem_write((uint32_t)(h + o), 1, v); }
void mem_w2(void *, bus_space_handle_t h, bus_size_t o, uint16_t v) { g_world->isa.mem_write((uint32_t)(h + o), 2, v); }
void mem_w4(void *, bus_space_handle_t h, bus_size_t o, uint32_t v) { g_world->isa.mem_write((uint32_t)(h + o), 4, v); }
void mem_rr2(void *, bus_space_handle_t h, bus_size_t o, uint16_t *b, bus_size_t n)
{
	// The address advances by the item size, 2 bytes: items go to offsets o, o + 2, o + 4.
	for (bus_size_t i = 0; i < n; i++)
		b[i] = (uint16_t)g_world->isa.mem_read((uint32_t)(h + o + 2 * i), 2);
}
void mem_wr2(void *, bus_space_handle_t h, bus_size_t o, const uint16_t *b, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		g_world->isa.mem_write((uint32_t)(h + o + 2 * i), 2, b[i]);
}
void mem_rr4(void *, bus_space_handle_t h, bus_size_t o, uint32_t *b, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		b[i] = (uint32_t)g_world->isa.mem_read((uint32_t)(h + o + 4 * i), 4);
}
void mem_wr4(void *, bus_space_handle_t h, bus_size_t o, const uint32_t *b, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		g_world->isa.mem_write((uint32_t)(h + o + 4 * i), 4, b[i]);
}

int ic_alloc(void *, int mask, int type, int *irq)
{
	for (int i = 0; i < 16; i++) {
		if (!(mask & (1 << i)))
			continue;
		if (std::find(g_world->busy_irqs.begin(), g_world->busy_irqs.end(), i) !=
		    g_world->busy_irqs.end())
			continue;
		bool other = false;
		// Sharing needs the same trigger type on both sides and is refused for pulse interrupts.
		for (auto *h : g_world->handlers)
			if (h->irq == i && (h->type == IST_PULSE || h->type != type))
				other = true;
		if (other)
			continue;
		*irq = i;
		return 0;
	}
	return 1;
}
void *ic_establish(void *, int irq, int type, int level, int (*fn)(void *), void *arg)
{
	// The handlers list owns the object; its address doubles as the cookie that ic_disestablish()
	// takes back.
	auto *h = new Handler{irq, type, level, fn, arg};
	g_world->handlers.push_back(h);
	return h;
}
void ic_disestablish(void *, void *cookie)
{
	auto &v = g_world->handlers;
	// The cookie must still be in the list, since erase() needs a valid position; a cookie can be
	// given back once.
	v.erase(std::find(v.begin(), v.end(), static_cast<Handler *>(cookie)));
	delete static_cast<Handler *>(cookie);
}

// Gives curlwp a non-null address while threads run; nothing here reads the contents.
char g_lwp[512];

} // namespace

World::World() : pcic(clock, irqs)
{
	g_world = this;
	vxhost::reset();
	cold = 0;
	callout_startup();
	for (unsigned i = 0; i < 16; i++) {
		// A raised line is just noted. The handler runs later from interrupts(), so it is not
		// entered from inside a model's own step.
		lines.push_back(std::make_unique<sim::FnIrqLine>([this, i](bool level) {
			if (level)
				edge[i] = true;
		}));
		irqs.connect(i, lines.back().get());
	}
	pcic.attach(isa);

	iot.bs_map = io_map;
	iot.bs_unmap = io_unmap;
	iot.bs_subregion = subregion;
	iot.bs_alloc = io_alloc;
	iot.bs_free = io_free;
	iot.bs_r_1 = io_r1;
	iot.bs_r_2 = io_r2;
	iot.bs_r_4 = io_r4;
	iot.bs_w_1 = io_w1;
	iot.bs_w_2 = io_w2;
	iot.bs_w_4 = io_w4;
	iot.bs_barrier = barrier;
	iot.bs_rm_1 = io_rm1;
	iot.bs_wm_1 = io_wm1;
	iot.bs_rr_1 = io_rr1;
	iot.bs_wr_1 = io_wr1;
	iot.bs_sr_1 = io_sr1;
	iot.bs_rm_2 = io_rm2;
	iot.bs_wm_2 = io_wm2;
	iot.bs_rm_4 = io_rm4;
	iot.bs_wm_4 = io_wm4;
	memt.bs_barrier = barrier;
	memt.bs_map = mem_map;
	memt.bs_unmap = io_unmap;
	memt.bs_subregion = subregion;
	memt.bs_r_1 = mem_r1;
	memt.bs_r_2 = mem_r2;
	memt.bs_r_4 = mem_r4;
	memt.bs_w_1 = mem_w1;
	memt.bs_w_2 = mem_w2;
	memt.bs_w_4 = mem_w4;
	memt.bs_rm_2 = mem_rr2;	/* a window on the card's data register: every item at its offset */
	memt.bs_rr_2 = mem_rr2;
	memt.bs_wm_2 = mem_wr2;
	memt.bs_wr_2 = mem_wr2;
	memt.bs_rm_4 = mem_rr4;
	memt.bs_rr_4 = mem_rr4;
	memt.bs_wm_4 = mem_wr4;
	memt.bs_wr_4 = mem_wr4;
	ic.ic_intr_alloc = ic_alloc;
	ic.ic_intr_establish = ic_establish;
	ic.ic_intr_disestablish = ic_disestablish;

	// A sleep without a timeout could end only by a wakeup that nobody would deliver while it
	// blocks, so it unwinds to run_threads(). A timed one runs the clock for its whole length and
	// reports a timeout.
	vxhost::set_sleep_script([this](const volatile void *, int, const char *wmesg, int timo) {
		if (timo == 0)
			throw Parked{};
		(void)wmesg;
		ticks(timo);
		return EWOULDBLOCK;
	});
}

World::~World()
{
	// Handlers still established belong to the world; the devices came from calloc(), hence
	// free().
	for (auto *h : handlers)
		delete h;
	for (auto *d : devices)
		::free(d);
	g_world = nullptr;
}

// Repeats because a handler may raise further lines. The limit of 100 rounds keeps a line that is
// raised again by its own handler from hanging the test; flags left over wait for the next call.
void
World::interrupts()
{
	for (int round = 0; round < 100; round++) {
		bool any = false;
		for (int i = 0; i < 16; i++) {
			if (!edge[i])
				continue;
			// Cleared before the handlers run, so that an edge raised by one of them is kept for
			// the next round.
			edge[i] = false;
			any = true;
			// A handler may disestablish itself or another, so the loop walks a copy and checks
			// that each entry is still listed before calling it.
			std::vector<Handler *> hs;
			for (auto *h : handlers)
				if (h->irq == i)
					hs.push_back(h);
			for (auto *h : hs)
				if (std::find(handlers.begin(), handlers.end(), h) != handlers.end())
					(*h->fn)(h->arg);
		}
		if (!any)
			return;
	}
}

// Steps from model event to model event, so that handlers run at the time of the event and not at
// the end of the interval. An event exactly at the end is still included.
void
World::run_us(uint64_t us)
{
	uint64_t end = clock.cycles() + clock.cycles_for_ns(us * 1000);
	for (;;) {
		uint64_t ev = isa.next_event();
		if (ev > end)
			break;
		clock.set(ev);
		isa.tick(ev);
		interrupts();
	}
	clock.set(end);
	isa.tick(end);
	interrupts();
}

void
World::tick()
{
	run_us(1000000 / (uint64_t)hz);
	// Added as unsigned, so the counter wraps instead of overflowing a signed int.
	hardclock_ticks = (int)((uint32_t)hardclock_ticks + 1);
	if (callout_hardclock())
		softclock(nullptr);
	// Callouts may have touched a device and raised a line.
	interrupts();
}

void
World::ticks(int n)
{
	for (int i = 0; i < n; i++)
		tick();
}

void
World::run_threads()
{
	// A thread that sleeps may get back here through the clock; threads are not entered twice.
	if (in_thread)
		return;
	// Indexed, because a deferred function may queue another and make the vector reallocate.
	for (size_t d = 0; d < deferred.size(); d++)
		(*deferred[d].first)(deferred[d].second);
	deferred.clear();
	in_thread = true;
	struct lwp *saved = curlwp;
	curlwp = reinterpret_cast<struct lwp *>(g_lwp);
	// Each pass calls the function from its start, so a thread's local variables do not survive a
	// park; its state has to live in the softc.
	for (auto &t : threads) {
		if (t.exited)
			continue;
		try {
			(*t.fn)(t.arg);
		} catch (Parked &) {
		} catch (Exited &) {
			t.exited = true;
		}
	}
	curlwp = saved;
	in_thread = false;
}

vx::pcic_softc *
World::attach_pcic(int cf_flags)
{
	// Static storage keeps the pointers placed in ia valid after the return; the contents are set
	// afresh on each call.
	static struct isa_io io[1];
	static struct isa_iomem iomem[1];
	io[0] = {0x3e0, 0};
	iomem[0] = {0xd0000, 0x10000};
	struct isa_attach_info ia = {};
	ia.ia_iot = &iot;
	ia.ia_memt = &memt;
	ia.ia_ic = &ic;
	ia.ia_io = io;
	ia.ia_nio = 1;
	ia.ia_iomem = iomem;
	ia.ia_niomem = 1;
	if (!pcic_isa_probe(nullptr, nullptr, &ia))
		return nullptr;
	sc = static_cast<pcic_softc *>(::calloc(1, sizeof(pcic_softc)));
	// The destructor frees this pointer, so dev must be the first member of the softc.
	devices.push_back(&sc->dev);
	::strcpy(sc->dev.dv_xname, "pcic0");
	static struct cfdata cf;
	cf = {};
	cf.cf_name = "pcic";
	cf.cf_flags = cf_flags;
	sc->dev.dv_cfdata = &cf;
	vx::printf("pcic0 at isa0 port 0x3e0-0x3e1 iomem 0xd0000-0xdffff");
	pcic_isa_attach(nullptr, &sc->dev, &ia);
	// Work put off until interrupts are on runs once the attach is complete, and before the
	// threads start.
	for (auto &d : intr_deferred)
		(*d.second)(d.first);
	intr_deferred.clear();
	run_threads();
	return sc;
}

void
World::insert(unsigned socket, std::shared_ptr<sim::PcCard> card)
{
	pcic.insert(socket, std::move(card));
}

void
World::settle(int n)
{
	// Alternating lets a thread act on what the tick just queued, and the next tick serve what the
	// thread started.
	for (int i = 0; i < n; i++) {
		tick();
		run_threads();
	}
}

std::shared_ptr<sim::DiskImage>
World::image(size_t n)
{
	char path[] = "/tmp/pcmcia_test_XXXXXX";
	int fd = mkstemp(path);
	if (fd < 0 || ftruncate(fd, (off_t)n) != 0)
		abort();
	close(fd);
	std::string err;
	auto img = sim::DiskImage::open(path, false, true, err);
	unlink(path);
	return img;
}

void
World::offer(const char *name, vx::cfattach *ca, const char *iattr)
{
	auto o = std::make_unique<Offer>();
	o->name = name;
	o->iattr = iattr;
	o->ca = ca;
	o->cf = std::make_unique<cfdata_t>();
	static int wild[2] = {-1, -1};
	// cf_name points into the Offer's own string; the Offer stays at one heap address, so the
	// pointer outlives the move into offers.
	o->cf->cf_name = o->name.c_str();
	o->cf->cf_atname = ca->ca_name;
	o->cf->cf_loc = wild;
	o->cf->cf_fstate = FSTATE_ANYUNIT;
	offers.push_back(std::move(o));
}

vx::device *
World::find(const std::string &xname) const
{
	// Flag 0x100 is set by config_detach(); such devices stay listed but count as gone.
	for (auto *d : devices)
		if (xname == d->dv_xname && !(d->dv_flags & 0x100))
			return d;
	return nullptr;
}

} // namespace pcw

using pcw::g_world;

/* What the PC-Card code needs of the rest of the kernel, run inside the world. */
namespace vx {

/* Weak: a test that links the kernel's malloc takes its types. */
__attribute__((weak)) struct malloc_type M_DEVBUF[1];
__attribute__((weak)) struct malloc_type M_TEMP[1];

void
delay(unsigned int us)
{
	if (g_world != nullptr)
		g_world->run_us(us);
}

void kthread_create(void (*func)(void *), void *arg) { g_world->deferred.push_back({func, arg}); }

int
kthread_create1(void (*func)(void *), void *arg, struct proc **newpp, const char *fmt, ...)
{
	char name[64];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(name, sizeof(name), fmt, ap);
	va_end(ap);
	// The name is cut to 63 characters. The caller gets a non-null token, not a real proc, and
	// must not look inside it.
	g_world->threads.push_back({func, arg, name});
	*newpp = reinterpret_cast<struct proc *>(&g_world->threads);
	return 0;
}

// Unwinds to run_threads(), which then skips this thread for good.
void kthread_exit(int) { throw pcw::Exited{}; }

void lockinit(struct lock *, int, const char *, int, int) {}
// Locks are granted at once: threads run one after another on the host's single stack.
int lockmgr(struct lock *, unsigned int, struct simplelock *) { return 0; }
void *powerhook_establish(void (*)(int, void *), void *arg)
{
	g_world->powerhooks++;
	return arg;
}
void config_pending_incr(void) { g_world->pending++; }
void config_pending_decr(void) { g_world->pending--; }
void config_interrupts(struct device *dev, void (*func)(struct device *))
{
	g_world->intr_deferred.push_back({dev, func});
}

int
config_match(struct device *parent, struct cfdata *cf, void *aux)
{
	// The offer is found by the address of its cfdata; a cfdata from elsewhere does not match.
	for (auto &o : g_world->offers)
		if (o->cf.get() == cf)
			return (*o->ca->ca_match)(parent, cf, aux);
	return 0;
}

namespace {
struct device *
make_device(struct device *parent, const char *name, int unit, size_t size, const int *locs,
    int nlocs, struct cfattach *ca, struct cfdata *cf)
{
	// size is that of the driver's whole softc, zeroed, with struct device at its start.
	auto *dev = static_cast<struct device *>(::calloc(1, size));
	snprintf(dev->dv_xname, sizeof(dev->dv_xname), "%s%d", name, unit);
	dev->dv_parent = parent;
	dev->dv_unit = unit;
	dev->dv_cfattach = ca;
	dev->dv_cfdata = cf;
	dev->dv_flags = DEV_ACTIVE;	/* as autoconfiguration leaves an attached device */
	dev->dv_locators = static_cast<int *>(::calloc((size_t)nlocs, sizeof(int)));
	for (int i = 0; i < nlocs; i++)
		dev->dv_locators[i] = locs != nullptr ? locs[i] : -1;
	g_world->devices.push_back(dev);
	return dev;
}

} // namespace

struct device *
config_found_sm_loc(struct device *parent, const char *iattr, const int *locs, void *aux,
    cfprint_t print, cfsubmatch_loc_t submatch)
{
	// The bus itself is attached directly, without a match; drivers offered by the test go through
	// the contest below.
	if (strcmp(iattr, "pcmciabus") == 0) {
		static struct cfdata cf;
		static int wild[2] = {-1, -1};
		cf = {};
		cf.cf_name = "pcmcia";
		cf.cf_loc = wild;
		struct device *dev = make_device(parent, "pcmcia", g_world->pcmcia_units++,
		    sizeof(struct pcmcia_softc), locs, 2, &pcmcia_ca, &cf);
		printf("%s at %s", dev->dv_xname, parent->dv_xname);
		(*print)(aux, nullptr);
		pcmcia_attach(parent, dev, aux);
		return dev;
	}
	pcw::World::Offer *best = nullptr;
	int best_pri = 0;
	for (auto &o : g_world->offers) {
		if (o->iattr != iattr)
			continue;
		/* No submatch: the driver's own match decides, as in autoconfiguration. */
		int pri = submatch != nullptr ? (*submatch)(parent, o->cf.get(), locs, aux)
					      : config_match(parent, o->cf.get(), aux);
		// Zero means no match, and on equal priority the earlier offer stays.
		if (pri > best_pri) {
			best_pri = pri;
			best = o.get();
		}
	}
	if (best == nullptr) {
		// The print routine's return value picks the message, so it must be 0, 1 or 2.
		int r = (*print)(aux, parent->dv_xname);
		static const char *const msgs[3] = {"", " not configured\n", " unsupported\n"};
		printf("%s", msgs[r]);
		return nullptr;
	}
	// Unit numbers are not reused: after ray0 is detached the next one is ray1.
	struct device *dev = make_device(parent, best->name.c_str(), best->units++,
	    best->ca->ca_devsize, locs, strcmp(iattr, "mii") == 0 ? 1 : 2, best->ca,
	    best->cf.get());
	// The print routine ends this line, as in "ray0 at pcmcia0 function 0: ...", before the attach
	// prints its own.
	printf("%s at %s", dev->dv_xname, parent->dv_xname);
	(*print)(aux, nullptr);
	(*best->ca->ca_attach)(parent, dev, aux);
	return dev;
}

int
config_deactivate(struct device *dev)
{
	if (dev->dv_cfattach->ca_activate == nullptr)
		return EOPNOTSUPP;
	/* As the kernel's: the device stops being active first (its interrupt handler then
	 * leaves a card that is gone alone), and is so again if the driver refuses. */
	const int oflags = dev->dv_flags;
	if ((oflags & DEV_ACTIVE) == 0)
		return 0;
	dev->dv_flags &= ~DEV_ACTIVE;
	const int rv = (*dev->dv_cfattach->ca_activate)(dev, DVACT_DEACTIVATE);
	if (rv != 0)
		dev->dv_flags = oflags;
	return rv;
}

int
config_detach(struct device *dev, int flags)
{
	int error = dev->dv_cfattach->ca_detach ? (*dev->dv_cfattach->ca_detach)(dev, flags)
						: EOPNOTSUPP;
	if (error != 0) {
		// A forced detach may not fail: the caller goes on as if the device were gone.
		if (flags & DETACH_FORCED)
			panic("config_detach: forced detach of %s failed (%d)", dev->dv_xname, error);
		return error;
	}
	struct device *p = dev->dv_parent;
	if (p != nullptr && p->dv_cfattach != nullptr && p->dv_cfattach->ca_childdetached)
		(*p->dv_cfattach->ca_childdetached)(p, dev);
	printf("%s detached\n", dev->dv_xname);
	dev->dv_flags |= 0x100;	/* gone; kept for the test's records */
	return 0;
}

} // namespace vx
