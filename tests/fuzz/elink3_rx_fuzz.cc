// The EtherLink III receive path over the chip model with frames as the chip may hand
// them over: the input is a run of records (a 16-bit receive status word as the chip
// reports it, a byte count over 8, the bytes), queued in the receive FIFO with their
// status words; the first byte also chooses the family and the FIFO diagnostic. The
// interrupt pass reads them: every frame handed up is a whole chain of 14..2047 bytes,
// no port read is longer than the chip's length field allows, the interrupt pass ends
// and every buffer comes back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "net_fuzz_world.h"
#include "dev/elink3.h"
#include "dev/ic/elink3reg.h"
#include "dev/ic/elink3var.h"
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
void mii_activate(struct mii_host *, int, int, int) {}
void mii_down(struct mii_host *) {}
int mii_mediachg(struct mii_host *) { return 0; }
void mii_tick(struct mii_host *) {}
void mii_pollstat(struct mii_host *) {}
int mii_bitbang_readreg(struct device *, const struct mii_bitbang_ops *, int, int) { return 0; }
void mii_bitbang_writereg(struct device *, const struct mii_bitbang_ops *, int, int, int) {}
void *shutdownhook_establish(void (*)(void *), void *arg) { return arg; }
void shutdownhook_disestablish(void *) {}
} // namespace vx

namespace {

sim::Elink3 *g_chip;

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
void rm1(void *c, bus_space_handle_t h, bus_size_t o, uint8_t *b, bus_size_t n)
{
	if (n > 2047)
		std::abort();
	for (bus_size_t i = 0; i < n; i++)
		b[i] = r1(c, h, o);
}
void rm2(void *c, bus_space_handle_t h, bus_size_t o, uint16_t *b, bus_size_t n)
{
	if (n > 1024)
		std::abort();	/* longer than the 11-bit length field */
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
	if (n != m->m_pkthdr.len || n < ETHER_HDR_LEN || n > 2047)
		std::abort();
	m_freem(m);
}

struct World {
	sim::Clock clock;
	std::unique_ptr<sim::Elink3> chip;
	struct bus_space_tag tag{};
	ep_softc sc{};
};

World *
make_world(unsigned family)
{
	static const uint8_t mac[6] = {0x00, 0x60, 0x08, 0x0a, 0x0b, 0x0c};
	auto *w = new World;
	sim::Elink3::Config cfg;
	cfg.family = family;
	w->chip = std::make_unique<sim::Elink3>(w->clock, nullptr, cfg);
	g_chip = w->chip.get();
	w->tag.bs_r_1 = r1;
	w->tag.bs_r_2 = r2;
	w->tag.bs_w_1 = w1;
	w->tag.bs_w_2 = w2;
	w->tag.bs_rm_1 = rm1;
	w->tag.bs_rm_2 = rm2;
	w->tag.bs_wm_2 = wm2;
	w->sc.sc_iot = &w->tag;
	w->sc.bustype = ELINK_BUS_PCMCIA;
	std::strcpy(w->sc.sc_dev.dv_xname, "ep0");
	w->sc.sc_dev.dv_flags = DEV_ACTIVE;
	list_init(&w->sc.sc_ethercom.eth_multi_list);
	if (epconfig(&w->sc, (uint16_t)family, mac) != 0)
		std::abort();
	w->sc.sc_ethercom.ec_if.if_op_input = input;
	return w;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	static World *worlds[2] = {make_world(0), make_world(3)};
	World *w = worlds[data[0] & 1];
	g_chip = w->chip.get();
	struct ifnet *ifp = &w->sc.sc_ethercom.ec_if;
	const long before = netfuzz::buffers_out();

	if (epinit(ifp) != 0)
		std::abort();
	static const uint16_t diags[4] = {0, FIFOD_RX_OVERRUN, FIFOD_RX_STATUS_OVERRUN, FIFOD_RX_UNDERRUN};
	w->chip->set_fifo_diag(diags[(data[0] >> 1) & 3]);
	size_t off = 1;
	for (int records = 0; off + 3 <= size && records < 16; records++) {
		const uint16_t status = (uint16_t)(data[off] | data[off + 1] << 8);
		size_t n = (size_t)data[off + 2] * 8;
		off += 3;
		if (n > size - off)
			n = size - off;
		w->chip->receive_raw(status, data + off, n);
		off += n;
	}
	for (int i = 0; i < 64 && w->chip->irq_level(); i++)
		epintr(&w->sc);
	/* An interrupt still pending after the bounded passes is a loop that never ends. */
	if (w->chip->irq_level())
		std::abort();
	epstop(ifp, 0);
	if (netfuzz::buffers_out() != before)
		std::abort();
	return 0;
}
