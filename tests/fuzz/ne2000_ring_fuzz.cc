// The DP8390 receive ring as the card may hold it: the first input byte picks the card
// (bit 0: word-wide or byte-wide) and how many pages past the next frame CURR stands
// (the rest of the byte), the rest is written into the ring from the next frame's page
// on, wrapping at its end. dp8390_rint then walks it over the card model: every remote
// read must stay inside the ring, every frame handed up must be
// a whole Ethernet frame of at most what a ring length allows, and every mbuf comes back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "net_fuzz_world.h"
#include "dev/ne2000.h"
#include "dev/ic/dp8390reg.h"
#include "dev/ic/dp8390var.h"
#include "dev/ic/ne2000reg.h"
#include "dev/ic/ne2000var.h"
#include "kern/mbuf.h"
#include "net/if.h"

using namespace vx;

namespace vx {
void delay(unsigned int) {}
void log(int, const char *, ...) {}
void rnd_add_uint32(struct rnd_source *, uint32_t) {}
void rnd_attach_source(struct rnd_source *, const char *, uint32_t, uint32_t) {}
void rnd_detach_source(struct rnd_source *) {}
} // namespace vx

namespace {

struct Card {
	sim::Clock clock;
	std::unique_ptr<sim::Ne2000> nic;
	ne2000_softc nsc{};
	struct bus_space_tag tag{};
	uint16_t rsar = 0, rbcr = 0;
	bool armed = false;	/* attach reads the PROM and the test pattern */
};
Card *g_card;

void
check_remote_read(Card &c)
{
	const dp8390_softc &sc = c.nsc.sc_dp8390;
	const uint32_t lo = c.rsar, hi = (uint32_t)c.rsar + c.rbcr;
	if (c.rbcr == 0 || !c.armed)
		return;
	/* A word-wide read of an odd count moves one byte more, which is not stored. */
	const uint32_t slack = c.nsc.sc_useword ? 1 : 0;
	if (lo < (uint32_t)sc.mem_ring || hi > (uint32_t)sc.mem_end + slack)
		std::abort();
}

uint8_t r1(void *, bus_space_handle_t h, bus_size_t o)
{
	uint64_t v;
	g_card->nic->read((uint32_t)(h + o), 1, v);
	return (uint8_t)v;
}
uint16_t r2(void *, bus_space_handle_t h, bus_size_t o)
{
	uint64_t v;
	g_card->nic->read((uint32_t)(h + o), 2, v);
	return (uint16_t)v;
}
void w1(void *, bus_space_handle_t h, bus_size_t o, uint8_t v)
{
	Card &c = *g_card;
	const uint32_t a = (uint32_t)(h + o);
	uint64_t cr;
	c.nic->read(0, 1, cr);
	if ((cr & 0xc0) == 0) {
		switch (a) {
		case ED_P0_RSAR0: c.rsar = (uint16_t)((c.rsar & 0xff00) | v); break;
		case ED_P0_RSAR1: c.rsar = (uint16_t)((c.rsar & 0x00ff) | (v << 8)); break;
		case ED_P0_RBCR0: c.rbcr = (uint16_t)((c.rbcr & 0xff00) | v); break;
		case ED_P0_RBCR1: c.rbcr = (uint16_t)((c.rbcr & 0x00ff) | (v << 8)); break;
		case ED_P0_CR:
			if ((v & 0x38) == ED_CR_RD0)
				check_remote_read(c);
			break;
		default: break;
		}
	}
	c.nic->write(a, 1, v);
}
void w2(void *, bus_space_handle_t h, bus_size_t o, uint16_t v)
{
	g_card->nic->write((uint32_t)(h + o), 2, v);
}
void rm1(void *c, bus_space_handle_t h, bus_size_t o, uint8_t *b, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		b[i] = r1(c, h, o);
}
void rm2(void *c, bus_space_handle_t h, bus_size_t o, uint16_t *b, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		b[i] = r2(c, h, o);
}
void wm1(void *c, bus_space_handle_t h, bus_size_t o, const uint8_t *b, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		w1(c, h, o, b[i]);
}
void wm2(void *c, bus_space_handle_t h, bus_size_t o, const uint16_t *b, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		w2(c, h, o, b[i]);
}
void barrier(void *, bus_space_handle_t, bus_size_t, bus_size_t, int) {}

void
input(struct ifnet *, struct mbuf *m)
{
	const int len = m->m_pkthdr.len;
	int n = 0;
	for (struct mbuf *x = m; x != nullptr; x = x->m_next)
		n += x->m_len;
	if (len != n || len < 60 || len > 2048 - 4)
		std::abort();
	m_freem(m);
}

Card *
make_card(sim::Ne2000::Variant v, const char *name)
{
	static const uint8_t mac[6] = {0x00, 0x40, 0x05, 0x12, 0x34, 0x56};
	auto *c = new Card;
	c->nic = std::make_unique<sim::Ne2000>(c->clock, nullptr, v, mac);
	c->tag.bs_r_1 = r1;
	c->tag.bs_r_2 = r2;
	c->tag.bs_w_1 = w1;
	c->tag.bs_w_2 = w2;
	c->tag.bs_rm_1 = rm1;
	c->tag.bs_rm_2 = rm2;
	c->tag.bs_wm_1 = wm1;
	c->tag.bs_wm_2 = wm2;
	c->tag.bs_barrier = barrier;
	dp8390_softc &sc = c->nsc.sc_dp8390;
	sc.sc_regt = &c->tag;
	sc.sc_regh = 0;
	c->nsc.sc_asict = &c->tag;
	c->nsc.sc_asich = NE2000_ASIC_OFFSET;
	std::strcpy(sc.sc_dev.dv_xname, name);
	sc.sc_dev.dv_flags = DEV_ACTIVE;
	list_init(&sc.sc_ec.eth_multi_list);
	g_card = c;
	if (ne2000_attach(&c->nsc, nullptr) != 0)
		std::abort();
	sc.sc_ec.ec_if.if_op_input = input;
	sc.sc_enabled = 1;
	sc.sc_ec.ec_if.if_status_flags |= IFFL_UP;
	dp8390_init(&sc);
	c->armed = true;
	return c;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	static Card *word = make_card(sim::Ne2000::Variant::NE2000, "ne0");
	static Card *byte = make_card(sim::Ne2000::Variant::NE1000, "ne1");
	Card &c = (data[0] & 1) ? *byte : *word;
	g_card = &c;
	dp8390_softc &sc = c.nsc.sc_dp8390;
	const long before = netfuzz::buffers_out();

	dp8390_reset(&sc);
	const unsigned pages = (unsigned)(sc.rec_page_stop - sc.rec_page_start);
	const unsigned first = sc.next_packet;
	uint32_t a = first << ED_PAGE_SHIFT;
	const uint32_t ring_lo = (uint32_t)sc.rec_page_start << ED_PAGE_SHIFT;
	const uint32_t ring_hi = (uint32_t)sc.rec_page_stop << ED_PAGE_SHIFT;
	for (size_t i = 1; i < size && i <= pages * ED_PAGE_SIZE; i++) {
		c.nic->poke(a, data[i]);
		if (++a >= ring_hi)
			a = ring_lo;
	}
	const unsigned ahead = 1 + (data[0] >> 1) % (pages - 1);
	const unsigned curr = sc.rec_page_start + (first - sc.rec_page_start + ahead) % pages;
	c.nic->set_curr((uint8_t)curr);
	dp8390_rint(&sc);

	if (netfuzz::buffers_out() != before)
		std::abort();
	return 0;
}
