/*
 * Helpers of the state, fragment and held-packet tests, over tarvex_fixture.h: TCP
 * segments with options, IPv4 fragments, rules for the keep-state cases, the table's
 * entries and the scripted half-second clock. Include after tarvex_fixture.h.
 */
#ifndef _TESTS_HOST_PF_TARVEX_STATE_FIXTURE_H_
#define _TESTS_HOST_PF_TARVEX_STATE_FIXTURE_H_

#include <cstdint>
#include <vector>

#include "netinet/pktfilter/tarvex_state.h"

namespace pfx {

/* The segment with option bytes after its 20-byte header, lengths and sums redone. */
std::vector<uint8_t> with_tcpopts(std::vector<uint8_t> b, const std::vector<uint8_t> &opts);
/* A piece of an IPv4 datagram: bytes [off, off + len) of its payload, offset and MF set. */
std::vector<uint8_t> frag4(const std::vector<uint8_t> &whole, size_t off, size_t len, bool more);

/* An ICMP query or answer with its identifier at bytes 4-5 (host order), the sum good. */
std::vector<uint8_t> echo4(uint32_t src, uint32_t dst, uint8_t type, uint16_t id);
/* An ICMP error (code 3) quoting the first qlen bytes of a packet. */
std::vector<uint8_t> icmperr4(uint32_t from, uint32_t to, const std::vector<uint8_t> &quoted,
    size_t qlen = 28, uint8_t type = 3);

/* A rule for one protocol (0: any) and direction with the given flags, loaded. */
Rule *add_rule(uint32_t flags, uint8_t proto = 0);

/* Entries on the table's list. */
std::vector<vx::ipstate *> entries();
/* Half-seconds left before the entry is due. */
int32_t ttl_left(const vx::ipstate *is);
/* Runs the filter's half-second timer n times. */
void ticks(int n);

} // namespace pfx

#endif
