// What the Ethernet chip core tests share: the kernel stand-ins (delay() over the scripted
// clock), a bus-space tag whose functions call the chip model, a wire that keeps what the
// chip sends, an input routine that records every frame and checks its chain, and the
// frame and chain builders.
#ifndef VORLIX_TESTS_HOST_DEV_IC_NIC_FIXTURE_H
#define VORLIX_TESTS_HOST_DEV_IC_NIC_FIXTURE_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "sim/dev/device.h"
#include "sim/dev/tulip.h"

#include "machine/bus.h"
#include "net/if.h"
#include "kern/mbuf.h"

namespace nicfix {

using vx::bus_size_t;
using vx::bus_space_handle_t;

using Bytes = std::vector<uint8_t>;

inline constexpr uint8_t kBcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// delay() advances this clock when set, and sums what it was asked for.
extern sim::Clock *g_clock;
extern uint64_t g_delay_us;

// The chip behind the tag; every single access counted. While g_record_words is set,
// 16-bit writes to g_record_at are kept in g_words.
extern sim::Device *g_dev;
extern uint64_t g_accesses;
extern bool g_record_words;
extern bus_size_t g_record_at;
extern std::vector<uint16_t> g_words;

uint8_t r1(void *, bus_space_handle_t h, bus_size_t o);
uint16_t r2(void *, bus_space_handle_t h, bus_size_t o);
uint32_t r4(void *, bus_space_handle_t h, bus_size_t o);
void w1(void *, bus_space_handle_t h, bus_size_t o, uint8_t v);
void w2(void *, bus_space_handle_t h, bus_size_t o, uint16_t v);
void rm1(void *c, bus_space_handle_t h, bus_size_t o, uint8_t *b, bus_size_t n);
void rm2(void *c, bus_space_handle_t h, bus_size_t o, uint16_t *b, bus_size_t n);
void rm4(void *c, bus_space_handle_t h, bus_size_t o, uint32_t *b, bus_size_t n);
void wm1(void *c, bus_space_handle_t h, bus_size_t o, const uint8_t *b, bus_size_t n);
void wm2(void *c, bus_space_handle_t h, bus_size_t o, const uint16_t *b, bus_size_t n);
void wr1(void *c, bus_space_handle_t h, bus_size_t o, const uint8_t *b, bus_size_t n);
void barrier(void *, bus_space_handle_t, bus_size_t, bus_size_t, int);

struct Wire : sim::EtherWire {
	std::vector<Bytes> frames;
	void transmit(const uint8_t *f, size_t n) override { frames.emplace_back(f, f + n); }
};

// What reached the interface's input routine, and the first thing wrong with a chain:
// its mbufs, the payload's alignment (when g_align is not 0) and, when g_check_len is
// set, a packet length that differs from the chain.
extern std::vector<Bytes> g_input;
extern std::string g_fault;
extern uintptr_t g_align;
extern bool g_check_len;
void capture_input(struct vx::ifnet *, struct vx::mbuf *m);

// Clears what the input routine, the tag and delay() kept, for a new case.
void reset(uintptr_t align, bool check_len);

// Where two frame lists first differ ("" when they are equal).
std::string first_difference(const std::vector<Bytes> &got, const std::vector<Bytes> &want);

// A frame to dst from src (a fixed local address by default) with a seeded payload.
Bytes frame(const uint8_t *dst, size_t len, uint32_t seed, const uint8_t *src = nullptr);
// A packet as a chain whose mbufs hold the given byte counts, each data start moved by lead.
vx::mbuf *chain(const Bytes &data, const std::vector<int> &pieces, int lead = 0);
// Random mbuf byte counts for a len-byte packet, mostly up to longest bytes with a few
// of 1 to 7; past limit pieces the rest goes into the last one.
std::vector<int> random_pieces(std::mt19937 &rng, int len, int longest, size_t limit);
// Queues a packet and starts the interface's output.
void send(struct vx::ifnet &ifp, vx::mbuf *m);

} // namespace nicfix

#endif
