/*
 * Helpers of the NAT tests, over tarvex_fixture.h and tarvex_state_fixture.h: tx0 is the
 * inside (10.0.0.1/24), tx1 the outside (10.1.0.1/24). NAT rules in user memory loaded
 * through minor 1, Internet checksums recomputed here (RFC 1071) to judge the filter's
 * incremental ones, and a count of the NAT tables checked against their own counters.
 * Include after tarvex_fixture.h.
 */
#ifndef _TESTS_HOST_PF_NAT_FIXTURE_H_
#define _TESTS_HOST_PF_NAT_FIXTURE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "netinet/pktfilter/tarvex_nat.h"

namespace natfx {

/* World up, filter enabled; M_TEMP blocks counted from here. */
void start();
/* NAT flushed: nothing of it left; filter stopped; every M_TEMP block back. */
void finish();

/* A rule in user memory: kind, inside address/mask, outside address/mask (host order). */
vx::nat_rule *rule(uint32_t kind, uint32_t in, uint32_t inmsk, uint32_t out, uint32_t outmsk,
    uint32_t flags = 0, const char *ifname = "tx1");
/* Port range (host order) of a rule. */
void ports(vx::nat_rule *r, uint16_t pmin, uint16_t pmax);
int ioctl(u_long cmd, void *data, int mode = 3);
int add(vx::nat_rule *r, int mode = 3);
int del(vx::nat_rule *r, int mode = 3);
int flush(int what);
/* The loaded rule with the request's bytes from the flags on. */
vx::nat_rule *loaded(const vx::nat_rule *r);

/* Fields of an IPv4 packet (host order). */
uint32_t src(const std::vector<uint8_t> &b);
uint32_t dst(const std::vector<uint8_t> &b);
uint16_t sport(const std::vector<uint8_t> &b);
uint16_t dport(const std::vector<uint8_t> &b);
/* Bytes of the transport header from its start. */
size_t l4off(const std::vector<uint8_t> &b);

/* The RFC 1071 sums: the IP header, the transport checksum (UDP 0 is none). */
bool ip_ok(const std::vector<uint8_t> &b);
bool l4_ok(const std::vector<uint8_t> &b);
/* The header checksum made right, as the stack does on output. */
void ip_fix(std::vector<uint8_t> &b);
/* Two checksums are the same number in ones' complement (0 and 0xffff alike). */
bool same_sum(uint16_t a, uint16_t b);

/* Out through tx1 / in from tx1: the bytes that went on, empty when blocked. */
std::vector<uint8_t> out(const std::vector<uint8_t> &b);
std::vector<uint8_t> in(const std::vector<uint8_t> &b);

/* The tables against their counters; "" when they agree, else what is wrong. */
std::string check_tables();
size_t sessions();
size_t hostmaps();
/* The first session no proxy runs on: the one a proxy opened for its data or back
 * connection (null when there is none). */
vx::nat_session *proxy_opened();

} // namespace natfx

#endif
