// The Hermes/PRISM fuzz targets' world (see wi_fuzz_world.h).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "net_fuzz_world.h"
#include "wi_fuzz_world.h"
#include "kern/systm.h"
#include "machine/intr.h"

using namespace vx;

namespace {

// One clock serves each chip that up() creates, so time carries on from case to case.
sim::Clock g_clock;
std::unique_ptr<sim::Hermes> g_chip;
struct bus_space_tag g_tag;
wi_softc g_sc;
bool g_attached;
const uint8_t kMac[6] = {0x00, 0x60, 0x1d, 0x0f, 0x0f, 0x01};

uint16_t r2(void *, bus_space_handle_t, bus_size_t o)
{
	uint64_t v = 0xffff;
	// A read the chip model rejects is a driver error, so it ends the run instead of returning all
	// ones.
	if (!g_chip->read((uint32_t)o, 2, v))
		std::abort();
	return (uint16_t)v;
}
void w2(void *, bus_space_handle_t, bus_size_t o, uint16_t v)
{
	if (!g_chip->write((uint32_t)o, 2, v))
		std::abort();
}
// n counts 16-bit words, all read from the same offset, as from a data port.
void rm2(void *c, bus_space_handle_t h, bus_size_t o, uint16_t *b, bus_size_t n)
{
	if (n > 4096)
		std::abort();	/* a count no buffer of the chip holds */
	for (bus_size_t i = 0; i < n; i++)
		b[i] = r2(c, h, o);
}
void wm2(void *c, bus_space_handle_t h, bus_size_t o, const uint16_t *b, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		w2(c, h, o, b[i]);
}
// Received frames must be freed here, or down_and_check() would find their buffers still out.
void drop_input(struct ifnet *, struct mbuf *m) { m_freem(m); }
int enable_hook(wi_softc *) { return 0; }

} // namespace

namespace vx {
// Moves the clock without ticking the chip or delivering interrupts; run_us() does those.
void delay(unsigned int us) { g_clock.advance(g_clock.cycles_for_ns((uint64_t)us * 1000)); }
void aprint_normal(const char *, ...) {}
void aprint_error(const char *, ...) {}
int ppsratecheck(struct timeval *, int *, int maxpps) { return maxpps < 0; }
void bpf_mtap2(void *, void *, u_int, struct mbuf *) {}
} // namespace vx

namespace wifuzz {

sim::Hermes *chip() { return g_chip.get(); }

wi_softc *up(sim::Hermes::Firmware fw, int mode)
{
	// The old interface is detached while its chip and softc still exist, since both are replaced
	// below.
	if (g_attached) {
		wi_detach(&g_sc);
		g_attached = false;
	}
	netfuzz::reset_interfaces();
	g_chip = std::make_unique<sim::Hermes>(g_clock, nullptr, fw, kMac);
	g_tag.bs_r_2 = r2;
	g_tag.bs_w_2 = w2;
	g_tag.bs_rm_2 = rm2;
	g_tag.bs_wm_2 = wm2;
	std::memset(&g_sc, 0, sizeof(g_sc));
	std::strcpy(g_sc.sc_dev.dv_xname, "wi0");
	g_sc.sc_dev.dv_flags = DEV_ACTIVE;
	g_sc.sc_iot = &g_tag;
	g_sc.sc_enable = enable_hook;
	list_init(&g_sc.sc_ic.ether.eth_multi_list);
	if (wi_attach(&g_sc, nullptr) != 0)
		return nullptr;
	// Set before wi_ifinit(), so that if bringing the interface up fails, the next call still
	// detaches it.
	g_attached = true;
	struct ifnet *ifp = ic_ifp(&g_sc.sc_ic);
	ifp->if_op_input = drop_input;
	g_sc.sc_ic.op_mode = mode;
	ifp->if_status_flags |= IFFL_UP;
	if (wi_ifinit(ifp) != 0)
		return nullptr;
	return &g_sc;
}

void run_us(uint64_t us)
{
	// Time runs in steps of 20 microseconds, rounded up: 50 takes three steps and lasts 60. A step
	// calls the interrupt handler at most once.
	for (uint64_t t = 0; t < us; t += 20) {
		g_clock.advance(g_clock.cycles_for_ns(20000));
		g_chip->tick(g_clock.cycles());
		if (g_chip->events() & g_chip->enable_mask()) {
			const int s = splnet();
			wi_intr(&g_sc);
			splx(s);
		}
	}
}

bool down_and_check()
{
	struct ifnet *ifp = ic_ifp(&g_sc.sc_ic);
	wi_ifstop(ifp, 1);
	while (mbuf *m = ifq_dequeue(&ifp->if_sendq))
		m_freem(m);
	while (mbuf *m = ifq_dequeue(&g_sc.sc_ic.mgmt_queue)) {
		// On this queue rcvif carries a node, not an interface; its reference must be dropped
		// before the frame that holds it is freed.
		if (m->m_pkthdr.rcvif != nullptr)
			ieee80211_release_node(&g_sc.sc_ic,
			    reinterpret_cast<struct ieee80211_node *>(m->m_pkthdr.rcvif));
		m_freem(m);
	}
	netfuzz::drain_queues();
	int free_count = 0;
	// Every transmit descriptor must be back on the free list; a smaller count means one is still
	// held for a frame.
	for (wi_rssdesc *d = g_sc.sc_rssd_free; d != nullptr; d = d->rd_next)
		free_count++;
	return free_count == WI_NTXRSS && g_chip->violations() == 0 && netfuzz::buffers_out() == 0;
}

} // namespace wifuzz
