/*
 * Sets up one IPv6 node on lo0 and tlp0 and gives it a clock that moves only when told to.
 * start_world attaches the interfaces, prepares the routing table and neighbour discovery, then
 * adds addresses, prefixes and the periodic timer, each step leaning on those before. Timers set
 * through callout_reset wait in g_pending until ticks is moved on and run_due is called.
 */
#include "nd6_fuzz_world.h"

#include <cstdlib>
#include <cstring>
#include <set>

#include "net_fuzz_world.h"
#include "testether.h"
#include "nd6_addrs.h"
#include "kern/callout.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "kern/pool.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "net/if.h"
#include "net/if_loop.h"
#include "net/radix.h"
#include "net/route.h"
#include "netinet6/icmp6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_var.h"
#include "netinet6/nd6.h"

using namespace vx;

namespace nd6fuzz {

int ticks;

namespace {
std::set<struct callout *> g_pending;
struct test_ether g_te;
struct in6_ifdata g_data[2];
struct icmp6_if_stats g_icmp[2];
}

const uint8_t kTlp0Mac[6] = {0x00, 0x50, 0x64, 0x00, 0x00, 0x01};

void
run_due()
{
	bool again = true;
	while (again) {
		again = false;
		for (struct callout *c : g_pending) {
			// The test is on the difference: a callout due at 150 is passed over at tick 100 (50
			// left) and runs at 150 (0 left).
			if (c->c_time - ticks > 0)
				continue;
			g_pending.erase(c);
			c->c_flags &= ~CALLOUT_PENDING;
			c->c_func(c->c_arg);
			again = true;
			break;
		}
	}
}

in6_addr
a6(std::initializer_list<uint16_t> words)
{
	in6_addr a{};
	int i = 0;
	for (uint16_t w : words)
		a.s6_addr16[i++] = htons(w);
	return a;
}

struct test_ether &te() { return g_te; }
struct ifnet *tlp0() { return &g_te.te_ec.ec_if; }

void
add(const in6_addr &a, int aflags)
{
	int error = 0;
	if (nd6a::add(tlp0(), a, 64, aflags, ND6_INFINITE_LIFETIME, ND6_INFINITE_LIFETIME,
	    &error) == nullptr || error != 0)
		std::abort();
}

void
start_world()
{
	netfuzz::reset_interfaces();
	max_linkhdr = 16;
	loopattach(1);
	test_ether_attach(&g_te, "tlp0", kTlp0Mac);
	tlp0()->if_status_flags |= IFFL_UP | IFFL_RUNNING | IFFL_MULTICAST;
	rn_init();
	// The offset is in bits: the address lies 8 bytes into an IPv6 socket address, so keys are
	// compared from there.
	if (rn_inithead(reinterpret_cast<void **>(&rt_tables[AF_INET6]), 64) != 1)
		std::abort();
	vx::time.tv_sec = 1000;
	nd6_init();
	struct ifnet *ifs[2] = {lo0ifp, tlp0()};
	for (int i = 0; i < 2; i++) {
		g_data[i].ifd_icmp6_stats = &g_icmp[i];
		g_data[i].ifd_nd = nd6_ifattach(ifs[i]);
		ifs[i]->if_domain_data[AF_INET6] = &g_data[i];
	}
	// Link-local addresses carry the interface index in their second 16-bit word, so it is read
	// only once tlp0 is attached.
	const uint16_t idx = tlp0()->if_table_index;
	add(a6({0xfe80, idx, 0, 0, 0x0250, 0x64ff, 0xfe00, 1}), 0);
	add(a6({0x2001, 0xdb8, 6, 0, 0, 0, 0, 1}), 0);
	// Groups left out stay zero in a6, so the second entry is 2001:db8:6::.
	for (const in6_addr &p : {a6({0xfe80, idx}), a6({0x2001, 0xdb8, 6})}) {
		struct nd_prefix pr;
		std::memset(&pr, 0, sizeof(pr));
		pr.pr_ifp = tlp0();
		pr.pr_plen = 64;
		sin6_set(&pr.pr_prefix, &p);
		pr.pr_raflags = PR_RAF_ONLINK;
		pr.pr_vltime = pr.pr_pltime = ND6_INFINITE_LIFETIME;
		if (nd6_prelist_add(&pr, nullptr, nullptr) != 0)
			std::abort();
	}
	callout_init(&nd6_timer_ch);
	callout_reset(&nd6_timer_ch, hz, nd6_timer, nullptr);
}

} // namespace nd6fuzz

namespace vx {
void callout_init(struct callout *c) { std::memset(c, 0, sizeof(*c)); }
void
callout_reset(struct callout *c, int ticks, void (*func)(void *), void *arg)
{
	c->c_func = func;
	c->c_arg = arg;
	// A delay of zero or less becomes one tick. A handler that sets its own callout again is
	// therefore not due until the clock moves, and run_due can end.
	c->c_time = nd6fuzz::ticks + (ticks > 0 ? ticks : 1);
	c->c_flags |= CALLOUT_PENDING;
	nd6fuzz::g_pending.insert(c);
}
void
callout_stop(struct callout *c)
{
	c->c_flags &= ~CALLOUT_PENDING;
	nd6fuzz::g_pending.erase(c);
}
struct timeval mono_time;
// The pool is ignored and each item is 512 zeroed bytes, so a structure drawn from here must fit
// in that.
void *pool_get(struct pool *, int) { return std::calloc(1, 512); }
void pool_put(struct pool *, void *v) { std::free(v); }
uint32_t
arc4random(void)
{
	// The fixed seed makes each process see the same sequence; it must not be zero, since shifts
	// and xors would then give zero for ever.
	static uint32_t x = 0x2545f491;
	x ^= x << 13;
	x ^= x >> 17;
	x ^= x << 5;
	return x;
}
const struct protosw *pffindproto(int, int, int) { return nullptr; }
void pfctlinput2(int, struct sockaddr *, void *) {}

int tcp_ctloutput(int, struct socket *, int, int, struct mbuf **) { return ENOPROTOOPT; }
int tcp_usrreq(struct socket *, int, struct mbuf *, struct mbuf *, struct mbuf *, struct proc *)
{
	return EOPNOTSUPP;
}
void encap_init(void) {}
int ipsec_getnhist(struct mbuf *) { return 0; }
int ipsec6_in_reject(struct mbuf *, struct in6pcb *) { return 0; }
size_t ipsec6_hdrsiz(struct mbuf *, int, struct in6pcb *) { return 0; }
} // namespace vx
