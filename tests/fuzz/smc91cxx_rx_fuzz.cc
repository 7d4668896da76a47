// The SMC91C9x receive path over the chip model with packets as the chip may hand them
// over: the first input byte gives how many packets wait in the receive FIFO (1-4) and
// whether the interface is promiscuous, the rest fills the packets' memory (status,
// count, frame, control word) in turn. The interrupt pass then reads them: every frame
// handed up is a whole chain no longer than a cluster holds, every packet is released
// and every mbuf comes back.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "net_fuzz_world.h"
#include "dev/smc91cxx.h"
#include "dev/ic/smc91cxxreg.h"
#include "dev/ic/smc91cxxvar.h"
#include "kern/mbuf.h"
#include "net/if.h"

using namespace vx;

namespace vx {
void delay(unsigned int) {}
void log(int, const char *, ...) {}
void rnd_add_uint32(struct rnd_source *, uint32_t) {}
void rnd_attach_source(struct rnd_source *, const char *, uint32_t, uint32_t) {}
void rnd_detach_source(struct rnd_source *) {}
void aprint_error(const char *, ...) {}
void mii_attach(struct device *, struct mii_host *, int, int, int, int) {}
void mii_detach(struct mii_host *, int, int) {}
int mii_mediachg(struct mii_host *) { return 0; }
void mii_tick(struct mii_host *) {}
void mii_pollstat(struct mii_host *) {}
int mii_bitbang_readreg(struct device *, const struct mii_bitbang_ops *, int, int) { return 0; }
void mii_bitbang_writereg(struct device *, const struct mii_bitbang_ops *, int, int, int) {}
int format_bytes(char *buf, size_t len, uint64_t) { return std::snprintf(buf, len, "0"); }
} // namespace vx

namespace {

sim::Smc91cxx *g_chip;

uint8_t r1(void *, bus_space_handle_t h, bus_size_t o)
{
	uint64_t v;
	g_chip->read((uint32_t)(h + o), 1, v);
	return (uint8_t)v;
}
uint16_t r2(void *, bus_space_handle_t h, bus_size_t o)
{
	uint64_t v;
	g_chip->read((uint32_t)(h + o), 2, v);
	return (uint16_t)v;
}
void w1(void *, bus_space_handle_t h, bus_size_t o, uint8_t v) { g_chip->write((uint32_t)(h + o), 1, v); }
void w2(void *, bus_space_handle_t h, bus_size_t o, uint16_t v) { g_chip->write((uint32_t)(h + o), 2, v); }
void rm2(void *c, bus_space_handle_t h, bus_size_t o, uint16_t *b, bus_size_t n)
{
	if (n > 4096)
		std::abort();	/* a count no packet can hold */
	for (bus_size_t i = 0; i < n; i++)
		b[i] = r2(c, h, o);
}
void wm2(void *c, bus_space_handle_t h, bus_size_t o, const uint16_t *b, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		w2(c, h, o, b[i]);
}

void
input(struct ifnet *, struct mbuf *m)
{
	int n = 0;
	for (struct mbuf *x = m; x != nullptr; x = x->m_next)
		n += x->m_len;
	if (n != m->m_pkthdr.len || n < ETHER_HDR_LEN || n > MCLBYTES - 8)
		std::abort();
	m_freem(m);
}

struct World {
	sim::Clock clock;
	std::unique_ptr<sim::Smc91cxx> chip;
	struct bus_space_tag tag{};
	smc91cxx_softc sc{};
};

World *
make_world()
{
	static const uint8_t mac[6] = {0x00, 0x80, 0x0f, 0x01, 0x02, 0x03};
	auto *w = new World;
	w->chip = std::make_unique<sim::Smc91cxx>(w->clock, nullptr, 4, 4, mac);
	g_chip = w->chip.get();
	w->tag.bs_r_1 = r1;
	w->tag.bs_r_2 = r2;
	w->tag.bs_w_1 = w1;
	w->tag.bs_w_2 = w2;
	w->tag.bs_rm_2 = rm2;
	w->tag.bs_wm_2 = wm2;
	w->sc.sc_bst = &w->tag;
	std::strcpy(w->sc.sc_dev.dv_xname, "sm0");
	w->sc.sc_dev.dv_flags = DEV_ACTIVE;
	list_init(&w->sc.sc_ec.eth_multi_list);
	smc91cxx_attach(&w->sc, nullptr);
	if ((w->sc.sc_flags & SMC_FLAGS_ATTACHED) == 0)
		std::abort();
	w->sc.sc_ec.ec_if.if_op_input = input;
	w->sc.sc_flags |= SMC_FLAGS_ENABLED;
	w->sc.sc_ec.ec_if.if_status_flags |= IFFL_UP;
	return w;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	static World *w = make_world();
	g_chip = w->chip.get();
	struct ifnet *ifp = &w->sc.sc_ec.ec_if;
	const long before = netfuzz::buffers_out();

	if (data[0] & 0x80)
		ifp->if_status_flags |= IFFL_PROMISC;
	else
		ifp->if_status_flags &= ~IFFL_PROMISC;
	smc91cxx_init(&w->sc);
	const unsigned packets = 1 + (data[0] & 3);
	static const uint8_t frame[64] = {0x00, 0x80, 0x0f, 0x01, 0x02, 0x03};
	size_t off = 1;
	for (unsigned i = 0; i < packets; i++) {
		if (!w->chip->receive(frame, sizeof frame))
			std::abort();
		std::vector<uint8_t> &p = w->chip->packet(i);
		const size_t n = std::min(size - off, p.size());
		std::memcpy(p.data(), data + off, n);
		off += n;
	}
	smc91cxx_intr(&w->sc);
	if (w->chip->free_packets() != 4)
		std::abort();
	if (netfuzz::buffers_out() != before)
		std::abort();
	return 0;
}
