/*
 * Connects a driver under test to a simulated chip and to in-memory packet checks. Bus accesses go
 * through the tag functions to `g_dev`, which must be set before the first one, while `delay()`
 * moves the simulated clock. Outgoing packets are built by `frame()`, `random_pieces()` and
 * `chain()` and handed over by `send()`; incoming ones end in `capture_input()`, whose records a
 * test can compare using `first_difference()`. The state is global, so `reset()` has to run
 * between cases.
 */
#include "nic_fixture.h"

#include <algorithm>
#include <cstring>

#include "mbuf_world.h"

#include "kern/systm.h"
#include "net/if_ether.h"

using namespace vx;

namespace vx {
void aprint_naive(const char *, ...) {}
void rnd_add_uint32(struct rnd_source *, uint32_t) {}
void rnd_attach_source(struct rnd_source *, const char *, uint32_t, uint32_t) {}
void rnd_detach_source(struct rnd_source *) {}
void delay(unsigned int us)
{
	nicfix::g_delay_us += us;
	// The sum above grows even with no clock set. The `1000ull` widens the product to 64 bits, so
	// a long delay can't wrap in nanoseconds.
	if (nicfix::g_clock != nullptr)
		nicfix::g_clock->advance(nicfix::g_clock->cycles_for_ns(1000ull * us));
}
} // namespace vx

namespace nicfix {

sim::Clock *g_clock;
uint64_t g_delay_us;
sim::Device *g_dev;
uint64_t g_accesses;
bool g_record_words;
bus_size_t g_record_at;
std::vector<uint16_t> g_words;
std::vector<Bytes> g_input;
std::string g_fault;
uintptr_t g_align;
bool g_check_len;

namespace {
uint64_t read_dev(bus_space_handle_t h, bus_size_t o, unsigned size)
{
	uint64_t v;
	g_accesses++;
	g_dev->read((uint32_t)(h + o), size, v);
	return v;
}
} // namespace

uint8_t r1(void *, bus_space_handle_t h, bus_size_t o) { return (uint8_t)read_dev(h, o, 1); }
uint16_t r2(void *, bus_space_handle_t h, bus_size_t o) { return (uint16_t)read_dev(h, o, 2); }
uint32_t r4(void *, bus_space_handle_t h, bus_size_t o) { return (uint32_t)read_dev(h, o, 4); }
void w1(void *, bus_space_handle_t h, bus_size_t o, uint8_t v)
{
	g_accesses++;
	g_dev->write((uint32_t)(h + o), 1, v);
}
void w2(void *, bus_space_handle_t h, bus_size_t o, uint16_t v)
{
	g_accesses++;
	// `g_record_at` is compared with handle plus offset, not with the bare register offset. Writes
	// from `wm2()` pass here too, one word at a time.
	if (g_record_words && h + o == g_record_at)
		g_words.push_back(v);
	g_dev->write((uint32_t)(h + o), 2, v);
}
// The multi functions access the same offset n times, as a data port needs; `wr1()` instead steps
// the offset with the buffer.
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
void rm4(void *c, bus_space_handle_t h, bus_size_t o, uint32_t *b, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		b[i] = r4(c, h, o);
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
void wr1(void *c, bus_space_handle_t h, bus_size_t o, const uint8_t *b, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		w1(c, h, o + i, b[i]);
}
void barrier(void *, bus_space_handle_t, bus_size_t, bus_size_t, int) {}

// Takes ownership of the chain, so the bytes are copied out before it is freed. Only the first
// fault is kept, but the frame is recorded either way.
void capture_input(struct ifnet *, struct mbuf *m)
{
	const std::string fault = mbw::check_chain(m);
	if (!fault.empty() && g_fault.empty())
		g_fault = fault;
	// The mask needs `g_align` to be a power of two. With 4 and the 14-byte Ethernet header,
	// `m_data` must be 2 past a multiple of 4. Only the first mbuf is tested.
	if (g_align != 0 && ((reinterpret_cast<uintptr_t>(m->m_data) + ETHER_HDR_LEN) & (g_align - 1)) != 0 &&
	    g_fault.empty())
		g_fault = "payload not " + std::to_string(g_align) + "-byte aligned";
	if (g_check_len && m->m_pkthdr.len != mbw::chain_len(m) && g_fault.empty())
		g_fault = "packet length differs from the chain";
	g_input.push_back(mbw::bytes_of(m));
	m_freem(m);
}

// Recording is switched off here, so set `g_record_words` after this call. `g_clock`, `g_dev` and
// `g_record_at` keep their values.
void reset(uintptr_t align, bool check_len)
{
	g_delay_us = 0;
	g_accesses = 0;
	g_record_words = false;
	g_words.clear();
	g_input.clear();
	g_fault.clear();
	g_align = align;
	g_check_len = check_len;
}

std::string first_difference(const std::vector<Bytes> &got, const std::vector<Bytes> &want)
{
	for (size_t i = 0; i < got.size() && i < want.size(); i++) {
		if (got[i].size() != want[i].size())
			return "frame " + std::to_string(i) + ": " + std::to_string(got[i].size()) +
			    " bytes, want " + std::to_string(want[i].size());
		for (size_t j = 0; j < got[i].size(); j++)
			if (got[i][j] != want[i][j])
				return "frame " + std::to_string(i) + " byte " + std::to_string(j);
	}
	// Checked last, so a differing frame in the common part is reported ahead of a missing or
	// extra one.
	if (got.size() != want.size())
		return std::to_string(got.size()) + " frames, want " + std::to_string(want.size());
	return "";
}

Bytes frame(const uint8_t *dst, size_t len, uint32_t seed, const uint8_t *src)
{
	Bytes f(len);
	std::memcpy(f.data(), dst, 6);
	std::memcpy(f.data() + 6, src ? src : (const uint8_t *)"\x02\x00\x00\x00\x00\x07", 6);
	// Starts at 12, so the type field is patterned as well; len must be at least 12. Seed 1 gives
	// byte 12 the value 131 + 84 = 215.
	for (size_t i = 12; i < len; i++)
		f[i] = (uint8_t)(seed * 131 + i * 7);
	return f;
}

mbuf *chain(const Bytes &data, const std::vector<int> &pieces, int lead)
{
	mbuf *head = nullptr, **tail = &head;
	size_t off = 0;
	for (size_t p = 0; p < pieces.size(); p++) {
		mbuf *m = p == 0 ? m_gethdr(M_DONTWAIT, MT_DATA) : m_get(M_DONTWAIT, MT_DATA);
		// The first mbuf holds less because of its packet header, and lead uses up room in each,
		// so both count before a cluster is added.
		if (pieces[p] > (p == 0 ? MHLEN : MLEN) - lead)
			m_clget(m, M_DONTWAIT);
		m->m_data += lead;
		std::memcpy(m->m_data, data.data() + off, (size_t)pieces[p]);
		m->m_len = pieces[p];
		off += (size_t)pieces[p];
		*tail = m;
		tail = &m->m_next;
	}
	// Needs at least one piece, or head is still null.
	head->m_pkthdr.len = (int)off;
	return head;
}

std::vector<int> random_pieces(std::mt19937 &rng, int len, int longest, size_t limit)
{
	auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
	std::vector<int> pieces;
	for (int left = len; left > 0;) {
		const int n = std::min(left, pick(0, 2) == 0 ? pick(1, 7) : pick(1, longest));
		pieces.push_back(n);
		left -= n;
	}
	// With len 100 and limit 3, pieces 10, 20, 5, 65 become 10, 20, 70: the sum stays len, though
	// the last may exceed longest. Limit must be at least 1.
	if (pieces.size() > limit) {
		pieces.resize(limit - 1);
		int s = 0;
		for (int x : pieces)
			s += x;
		pieces.push_back(len - s);
	}
	return pieces;
}

void send(struct ifnet &ifp, mbuf *m)
{
	ifq_enqueue(&ifp.if_sendq, m);
	ifp.if_op_start(&ifp);
}

} // namespace nicfix
