// Control blocks: binding with its port and owner rules, anonymous ports, the look-ups
// with their wildcard counts and move-to-front, the hash formulas and notification.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "machine/host.h"
#include "../kern/mbuf_world.h"
#include "inet_fixture.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/socket.h"
#include "kern/subr.h"
#include "netinet/in_pcb.h"
#include "netinet/in_var.h"
#include "netinet/ip_var.h"
#include "net/route.h"

using namespace vx;

namespace vx {
/* Only the address hash knows this host's addresses in these tests. */
struct ifaddr *ifa_ifwithaddr(const struct sockaddr *) { return nullptr; }
/* Routes released by the blocks. */
std::vector<struct rtentry *> g_rtfreed;
void rtfree(struct rtentry *rt) { g_rtfreed.push_back(rt); }
/* The socket layer's part of a detach. */
std::vector<struct socket *> g_sofreed;
void sofree(struct socket *so) { g_sofreed.push_back(so); }
/* An address of this host is "on the link"; nothing else is. */
struct ifaddr *
ifa_ifwithladdr(const struct sockaddr *sa)
{
	struct in_ifaddr *ia = in_ifaddr_lookup(reinterpret_cast<const sockaddr_in *>(sa)->sin_addr);
	return ia != nullptr ? &ia->ia_ifa : nullptr;
}
}

namespace {

// Takes host order and returns network order: 0x0a000001 becomes the bytes 10, 0, 0, 1 that the
// blocks store and the look-ups expect.
in_addr
A(uint32_t host)
{
	return in_addr{htonl(host)};
}

// Owns the sockets and name mbufs behind the blocks of two tables. The blocks come from one global
// pool, so the tables have to be emptied before the pool count is checked.
class Pcb : public ::testing::Test {
protected:
	void SetUp() override
	{
		vxhost::reset();
		inetfx::start();
		// The pool is global and outlives each fixture object, so it is set up once for the
		// process although SetUp runs before every test and again for each BindRules case.
		static bool pool;
		if (!pool) {
			pool_init(&inpcb_pool, sizeof(struct inpcb), 0, 0, 0, "inpcbpl", nullptr);
			pool = true;
		}
		inetfx::set_addresses({0x0a000001, 0x0a000002});
		in_pcbinit(&table_, 128, 128);
		in_pcbinit(&small_, 1, 1);	/* one bucket each: every block collides */
		anonportmin = 49152;
		anonportmax = 65535;
		lowportmin = 600;
		lowportmax = 1023;
		// The search for an anonymous port steps down before it tries a port, so a cursor of 65535
		// makes 65534 the first one handed out.
		table_.pt_lastport = 65535;
		pcred_.pc_ucred = nullptr;
		proc_.p_cred = &pcred_;
	}
	// Returns blocks straight to the pool instead of detaching them. Socket options, memberships
	// and routes hanging from a block are not released here; a test that attaches some must free
	// them itself.
	static void clear(pcb_table *t)
	{
		while (struct pcb_header *ph = tailq_first(&t->pt_queue)) {
			tailq_remove(&t->pt_queue, ph, &pcb_header::ph_queue);
			list_remove(ph, &pcb_header::ph_lhash);
			// An attached block is in neither the bind nor the connect hash, so its ph_hash links
			// mean nothing and unlinking through them would follow stale pointers.
			if (ph->ph_state != PCB_ATTACHED)
				list_remove(ph, &pcb_header::ph_hash);
			pool_put(&inpcb_pool, ph);
		}
		// The bucket arrays go last, because unlinking the first block of a bucket writes to the
		// bucket's head.
		hashdone(t->pt_porthash, M_PCB);
		hashdone(t->pt_bindhash, M_PCB);
		hashdone(t->pt_connecthash, M_PCB);
	}
	void TearDown() override
	{
		clear(&table_);
		clear(&small_);
		// Both tables draw on this pool, so zero also shows that no block left its table's queue
		// without being freed.
		EXPECT_EQ(inpcb_pool.pr_nout, 0u);
		for (mbuf *m : nams_)
			m_free(m);
		inetfx::set_addresses({});
	}
	/* A socket of owner uid with options, and its block. */
	inpcb *block(uint32_t uid = 0, uint16_t opts = 0, pcb_table *t = nullptr)
	{
		// Each socket is allocated on its own, so its address stays valid for its block while the
		// vector grows.
		sockets_.push_back(std::make_unique<socket>());
		socket *so = sockets_.back().get();
		std::memset(so, 0, sizeof(*so));
		so->so_opts = opts;
		so->so_owneruid = uid;
		EXPECT_EQ(in_pcballoc(so, t != nullptr ? t : &table_), 0);
		return static_cast<inpcb *>(so->so_ctlblock);
	}
	// len sets only the mbuf's length while sin_len stays 16, so a len of 15 exercises the check
	// on the mbuf. The caller can still read the mbuf after the call, as the connect test does.
	mbuf *nam(uint32_t addr, uint16_t port, int len = 16, int family = AF_INET)
	{
		mbuf *m = m_get(M_DONTWAIT, MT_SONAME);
		auto *sin = reinterpret_cast<sockaddr_in *>(m->m_data);
		std::memset(sin, 0, sizeof(*sin));
		sin->sin_len = 16;
		sin->sin_family = (uint8_t)family;
		sin->sin_port = htons(port);
		sin->sin_addr = A(addr);
		m->m_len = len;
		nams_.push_back(m);
		return m;
	}
	// The super-user setting is global and stays in force after the call, so later direct calls of
	// in_pcbbind or in_pcbconnect in the same test see the last value set here.
	int bind(inpcb *inp, uint32_t addr, uint16_t port, bool super = true)
	{
		vxhost::set_superuser(super);
		return in_pcbbind(inp, nam(addr, port), &proc_);
	}
	pcb_table table_{}, small_{};
	pcred pcred_{};
	proc proc_{};
	std::vector<std::unique_ptr<socket>> sockets_;
	std::vector<mbuf *> nams_;
};

// Each case binds a first block as super-user, then checks what a second block gets for the same
// port. A first_addr of 0xffffffff means there is no first block.
TEST_F(Pcb, BindRules)
{
	struct Case {
		const char *name;
		uint32_t first_addr; uint16_t first_opts; uint32_t first_uid;
		uint32_t addr; uint16_t port; uint16_t opts; uint32_t uid; bool super;
		int error;
	};
	const uint16_t RA = SO_REUSEADDR, RP = SO_SHAREPORT;
	const Case cases[] = {
		{"same wildcard port", 0, 0, 0, 0, 80, 0, 0, true, EADDRINUSE},
		{"both share the port", 0, RP, 0, 0, 80, RP, 0, true, 0},
		{"only the second shares", 0, 0, 0, 0, 80, RP, 0, true, EADDRINUSE},
		{"exact beside a wildcard with reuse", 0, 0, 0, 0x0a000001, 80, RA, 0, true, 0},
		{"exact beside a wildcard without", 0, 0, 0, 0x0a000001, 80, 0, 0, true, EADDRINUSE},
		{"1023 not as super-user", 0xffffffff, 0, 0, 0, 1023, 0, 1001, false, EACCES},
		{"1024 not as super-user", 0xffffffff, 0, 0, 0, 1024, 0, 1001, false, 0},
		{"another user's shared wildcard", 0, RP, 1000, 0, 5000, RP, 1001, false, 0},
		{"another user's, more specific", 0, RP, 1000, 0x0a000001, 5000, RP, 1001, false,
		 EADDRINUSE},
		{"the same user's, more specific", 0, RP, 1001, 0x0a000001, 5000, RP, 1001, false, 0},
		{"another user's, not shared", 0, 0, 1000, 0, 5000, RP, 1001, false, EADDRINUSE},
		{"not this host's address", 0xffffffff, 0, 0, 0x0a000009, 80, 0, 0, true,
		 EADDRNOTAVAIL},
		{"a group, reuse on both", 0xe0000001, RA, 0, 0xe0000001, 5000, RA, 0, true, 0},
		{"a group, reuse only here", 0xe0000001, RP, 0, 0xe0000001, 5000, RA, 0, true, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// Every case needs empty tables, or the ports bound by the case before would cause
		// conflicts of their own.
		TearDown();
		SetUp();
		const uint16_t port = c.port;
		if (c.first_addr != 0xffffffff) {
			ASSERT_EQ(bind(block(c.first_uid, c.first_opts), c.first_addr, port), 0);
		}
		inpcb *inp = block(c.uid, c.opts);
		EXPECT_EQ(bind(inp, c.addr, port, c.super), c.error);
		if (c.error == 0) {
			EXPECT_EQ(inp->inp_head.ph_state, PCB_BOUND);
			EXPECT_EQ(ntohs(inp->inp_lport), port);
			EXPECT_EQ(inp->inp_laddr.s_addr, A(c.addr).s_addr);
		} else {
			// A refused bind has to leave the block as it was, still attached and with port 0, so
			// that the caller can try again.
			EXPECT_EQ(inp->inp_head.ph_state, PCB_ATTACHED);
			EXPECT_EQ(inp->inp_lport, 0);
		}
	}
}

TEST_F(Pcb, BindArgumentErrors)
{
	inpcb *inp = block();
	vxhost::set_superuser(true);
	// One byte short of a sockaddr_in; the length is refused although the address and port in it
	// are valid.
	EXPECT_EQ(in_pcbbind(inp, nam(0, 80, 15), &proc_), EINVAL);
	EXPECT_EQ(in_pcbbind(inp, nam(0, 80, 16, AF_LOCAL), &proc_), EAFNOSUPPORT);
	// Super-user is set, yet port 1000 is reserved and without a process there is nobody whose
	// rights could allow it.
	EXPECT_EQ(in_pcbbind(inp, nam(0, 1000), nullptr), EACCES) << "no process";
	// The three failures above left the block unbound, so a valid bind still succeeds.
	ASSERT_EQ(in_pcbbind(inp, nam(0, 80), &proc_), 0);
	EXPECT_EQ(in_pcbbind(inp, nam(0, 81), &proc_), EINVAL) << "bound already";
	inpcb *other = block();
	// With an empty address list even the wildcard address cannot be bound.
	inetfx::set_addresses({});
	EXPECT_EQ(in_pcbbind(other, nam(0, 82), &proc_), EADDRNOTAVAIL) << "no address at all";
}

TEST_F(Pcb, AnonymousPortsWalkDownAndWrap)
{
	const uint16_t first[] = {65534, 65533, 65532};
	for (uint16_t want : first) {
		inpcb *inp = block();
		// Neither a name nor a process is needed for a port from the ordinary anonymous range.
		ASSERT_EQ(in_pcbbind(inp, nullptr, nullptr), 0);
		EXPECT_EQ(ntohs(inp->inp_lport), want);
		EXPECT_TRUE(inp->inp_flags & INP_ANONPORT);
	}
	/* A narrow range: down to its floor, then from its top, then none left. */
	anonportmin = 65529;
	// The cursor stands at 65532, so the next steps give 65531, 65530 and 65529. One more would
	// pass the floor, so the search wraps to 65535, the only port of the range not yet used. All
	// seven ports from 65529 to 65535 are then taken.
	const uint16_t rest[] = {65531, 65530, 65529, 65535};
	for (uint16_t want : rest) {
		inpcb *inp = block();
		ASSERT_EQ(in_pcbbind(inp, nullptr, nullptr), 0);
		EXPECT_EQ(ntohs(inp->inp_lport), want);
	}
	inpcb *inp = block();
	EXPECT_EQ(in_pcbbind(inp, nam(0x0a000001, 0), nullptr), EAGAIN);
	EXPECT_EQ(inp->inp_laddr.s_addr, 0u) << "the address is given back";
	EXPECT_EQ(inp->inp_head.ph_state, PCB_ATTACHED);

	/* A cursor above a lowered maximum restarts at the maximum. */
	anonportmin = 59990;
	// The restart tries 60000 itself, not 59999: the cursor is brought back into the range after
	// the step down.
	anonportmax = 60000;
	inp = block();
	ASSERT_EQ(in_pcbbind(inp, nullptr, nullptr), 0);
	EXPECT_EQ(ntohs(inp->inp_lport), 60000);

	/* Reversed ends are swapped. */
	anonportmin = 65535;
	// Swapped, the range is again 65529 to 65535, where every port is held, hence EAGAIN.
	anonportmax = 65529;
	EXPECT_EQ(in_pcbbind(block(), nullptr, nullptr), EAGAIN);

	/* Low ports need the super-user, and walk down from 1023. */
	inp = block();
	inp->inp_flags |= INP_LOWPORT;
	vxhost::set_superuser(false);
	EXPECT_EQ(in_pcbbind(inp, nullptr, &proc_), EACCES);
	vxhost::set_superuser(true);
	// The refused attempt above used up no port: the first low port handed out is still the one
	// below 1023.
	ASSERT_EQ(in_pcbbind(inp, nullptr, &proc_), 0);
	EXPECT_EQ(ntohs(inp->inp_lport), 1022);
}

TEST_F(Pcb, LookupsCountWildcardsAndMoveHitsToTheFront)
{
	// Without SO_REUSEADDR the exact bind on port 80 would be refused beside the wildcard one.
	inpcb *wild = block(0, SO_REUSEADDR), *exact = block(0, SO_REUSEADDR);
	ASSERT_EQ(bind(wild, 0, 80), 0);
	ASSERT_EQ(bind(exact, 0x0a000001, 80), 0);
	EXPECT_EQ(in_pcblookup_port(&table_, A(0x0a000001), htons(80), 1), exact);
	EXPECT_EQ(in_pcblookup_port(&table_, A(0x0a000001), htons(80), 0), exact);
	EXPECT_EQ(in_pcblookup_port(&table_, A(0x0a000002), htons(80), 1), wild);
	EXPECT_EQ(in_pcblookup_port(&table_, A(0x0a000002), htons(80), 0), nullptr);
	EXPECT_EQ(in_pcblookup_port(&table_, A(0), htons(80), 0), wild);
	// This look-up takes no flag: it falls back from the exact address to the wildcard by itself.
	EXPECT_EQ(in_pcblookup_bind(&table_, A(0x0a000001), htons(80)), exact);
	EXPECT_EQ(in_pcblookup_bind(&table_, A(0x0a000002), htons(80)), wild);

	/* The three hashes place blocks by the sums of host-order addresses and ports. */
	const unsigned b = (0x0a000001u + 80u) & 127u;
	// Worked out, 0x0a000001 leaves 1 under the mask 127, and adding 80 gives bucket 81.
	EXPECT_EQ(list_first(&table_.pt_bindhash[b]), &exact->inp_head);
	// The port hash uses the port alone, so bucket 80 holds both blocks. The block bound last
	// leads it, although the last port look-up returned wild: that look-up does not reorder its
	// bucket.
	EXPECT_EQ(list_first(&table_.pt_porthash[80]), &exact->inp_head);

	/* Connected blocks: exact four-value matches; a hit moves to its bucket's head. */
	inpcb *c[3];
	for (int i = 0; i < 3; i++) {
		c[i] = block(0, 0, &small_);
		ASSERT_EQ(bind(c[i], 0x0a000001, (uint16_t)(2000 + i)), 0);
		// The foreign address and port are set before the state changes, because in_pcbstate
		// enters the block in the connect hash by its four values.
		c[i]->inp_faddr = A(0xc0a80001);
		c[i]->inp_fport = htons(7);
		in_pcbstate(c[i], PCB_CONNECTED);
	}
	EXPECT_EQ(list_first(&small_.pt_connecthash[0]), &c[2]->inp_head);
	// Blocks are inserted at the head, so c[0] is the last of three in the single bucket, and its
	// move to the front is visible.
	EXPECT_EQ(in_pcblookup_connect(&small_, A(0xc0a80001), htons(7), A(0x0a000001),
	    htons(2000)), c[0]);
	EXPECT_EQ(list_first(&small_.pt_connecthash[0]), &c[0]->inp_head);
	vxhost::console().clear();
	// This global switch makes failed look-ups print. It is set back below so that the tests that
	// follow stay quiet.
	in_pcbnotifymiss = 1;
	EXPECT_EQ(in_pcblookup_connect(&small_, A(0xc0a80001), htons(8), A(0x0a000001),
	    htons(2000)), nullptr);
	EXPECT_EQ(in_pcblookup_bind(&small_, A(0x0a000002), htons(9)), nullptr);
	in_pcbnotifymiss = 0;
	// Addresses are printed as eight hex digits and ports in decimal, both in host order.
	EXPECT_EQ(vxhost::console(),
	    "in_pcblookup_connect: faddr=c0a80001 fport=8 laddr=0a000001 lport=2000\n"
	    "in_pcblookup_bind: laddr=0a000002 lport=9\n");
}

std::vector<inpcb *> g_notified;
// Stands in for a handler that removes its own block. The poisoned link makes a walker crash if it
// reads the next pointer only after the callback. The unlink must come before the poisoning
// because it uses that pointer, and the attached state keeps the fixture's clear from unlinking
// the block again.
void
unlink_on_notify(inpcb *inp, int error)
{
	EXPECT_EQ(error, ECONNREFUSED);
	g_notified.push_back(inp);
	list_remove(&inp->inp_head, &pcb_header::ph_hash);	/* as a detach would */
	inp->inp_head.ph_state = PCB_ATTACHED;
	inp->inp_head.ph_hash.le_next = reinterpret_cast<pcb_header *>(0x1);	/* poisoned */
}

TEST_F(Pcb, NotifyReadsTheNextBlockFirst)
{
	inpcb *c[3];
	for (int i = 0; i < 3; i++) {
		c[i] = block(0, 0, &small_);
		// The addresses are written by hand instead of bound, so c[0] and c[2] can carry the same
		// four values and both match one notification.
		c[i]->inp_lport = htons(3000);
		c[i]->inp_laddr = A(0x0a000001);
		c[i]->inp_faddr = A(0xc0a80001);
		c[i]->inp_fport = htons((uint16_t)(i == 1 ? 99 : 7));
		in_pcbstate(c[i], PCB_CONNECTED);
	}
	g_notified.clear();
	EXPECT_EQ(in_pcbnotify(&small_, A(0xc0a80001), htons(7), A(0x0a000001), htons(3000),
	    ECONNREFUSED, unlink_on_notify), 2);
	// Newest first, as the bucket is ordered; c[1], between them with foreign port 99, is passed
	// over.
	EXPECT_EQ(g_notified, (std::vector<inpcb *>{c[2], c[0]}));
	// A foreign address of 0 notifies no block.
	EXPECT_EQ(in_pcbnotify(&small_, A(0), htons(7), A(0x0a000001), htons(3000),
	    ECONNREFUSED, unlink_on_notify), 0);
	g_notified.clear();
	// Only the foreign address is compared here, so port 99 counts too. c[0] and c[2] are still
	// reached although the handler took them out of the connect hash, because they remain in the
	// table's queue.
	in_pcbnotifyall(&small_, A(0xc0a80001), ECONNREFUSED, [](inpcb *inp, int) {
		g_notified.push_back(inp);
	});
	EXPECT_EQ(g_notified.size(), 3u);
	in_pcbstate(c[1], PCB_ATTACHED);
}

TEST_F(Pcb, ConnectFillsInAddressAndPort)
{
	struct Case {
		const char *name;
		uint32_t dst; uint16_t port;
		uint32_t want_faddr, want_laddr;
	};
	const Case cases[] = {
		{"to 0.0.0.0: the first address", 0, 7, 0x0a000001, 0x0a000001},
		{"to the limited broadcast: the first broadcast address", 0xffffffff, 7, 0x0a0000ff,
		 0x0a000001},
		{"to this host's second address", 0x0a000002, 7, 0x0a000002, 0x0a000002},
		{"off the link, no route: the first address", 0xc0a80101, 9, 0xc0a80101, 0x0a000001},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		inpcb *inp = block();
		mbuf *m = nam(c.dst, c.port);
		ASSERT_EQ(in_pcbconnect(inp, m, &proc_), 0);
		EXPECT_EQ(inp->inp_faddr.s_addr, A(c.want_faddr).s_addr);
		EXPECT_EQ(reinterpret_cast<sockaddr_in *>(m->m_data)->sin_addr.s_addr,
		    A(c.want_faddr).s_addr) << "the caller's address is rewritten";
		EXPECT_EQ(inp->inp_laddr.s_addr, A(c.want_laddr).s_addr);
		EXPECT_EQ(ntohs(inp->inp_fport), c.port);
		EXPECT_NE(inp->inp_lport, 0) << "never connected from port 0";
		EXPECT_TRUE(inp->inp_flags & INP_ANONPORT);
		EXPECT_EQ(inp->inp_head.ph_state, PCB_CONNECTED);
		// The block must be filed under its final values, with the substituted destination and the
		// port chosen by the implicit bind.
		EXPECT_EQ(in_pcblookup_connect(&table_, inp->inp_faddr, inp->inp_fport,
		    inp->inp_laddr, inp->inp_lport), inp);
	}
}

TEST_F(Pcb, ConnectErrors)
{
	inpcb *inp = block();
	EXPECT_EQ(in_pcbconnect(inp, nam(0x0a000002, 7, 15), &proc_), EINVAL);
	EXPECT_EQ(in_pcbconnect(inp, nam(0x0a000002, 7, 16, AF_LOCAL), &proc_), EAFNOSUPPORT);
	EXPECT_EQ(in_pcbconnect(inp, nam(0x0a000002, 0), &proc_), EADDRNOTAVAIL);
	// The three refusals come before the implicit bind takes effect: the block holds no binding
	// afterwards.
	EXPECT_EQ(inp->inp_head.ph_state, PCB_ATTACHED);

	/* The same four values twice. */
	inpcb *a = block(0, SO_REUSEADDR), *b = block(0, SO_REUSEADDR);
	ASSERT_EQ(bind(a, 0x0a000001, 5000), 0);
	ASSERT_EQ(in_pcbconnect(a, nam(0xc0a80101, 7), &proc_), 0);
	ASSERT_EQ(bind(b, 0x0a000001, 5000), 0);
	EXPECT_EQ(in_pcbconnect(b, nam(0xc0a80101, 7), &proc_), EADDRINUSE);
	// The failed connect keeps the binding that b already had.
	EXPECT_EQ(b->inp_head.ph_state, PCB_BOUND);

	/* The implicit bind's errors are the connect's; its rights are the caller's. */
	inpcb *low = block();
	low->inp_flags |= INP_LOWPORT;
	// The earlier binds left super-user set, so the refusal comes from the missing process, as in
	// a direct bind.
	EXPECT_EQ(in_pcbconnect(low, nam(0xc0a80101, 7), nullptr), EACCES);
	EXPECT_EQ(low->inp_lport, 0);
	EXPECT_EQ(low->inp_head.ph_state, PCB_ATTACHED);
	vxhost::set_superuser(true);
	ASSERT_EQ(in_pcbconnect(low, nam(0xc0a80101, 7), &proc_), 0);
	EXPECT_EQ(ntohs(low->inp_lport), 1022);

	/* No address anywhere to send from. */
	inetfx::set_addresses({});
	EXPECT_EQ(in_pcbconnect(block(), nam(0xc0a80101, 7), &proc_), EADDRNOTAVAIL);
}

// An interface that records its multicast requests. The ioctl handler is a plain function, so it
// finds the record through g_multi, and requests for different interfaces land in the same record.
struct MultiIf {
	struct ifnet ifp{};
	std::vector<std::pair<u_long, uint32_t>> requests;	/* command, group (network) */
	int error = 0;
};
MultiIf *g_multi;
int
multi_ioctl(struct ifnet *, u_long cmd, void *data)
{
	auto *sin = reinterpret_cast<sockaddr_in *>(&static_cast<if_request *>(data)->ifr_u.ifru_addr);
	EXPECT_EQ(sin->sin_len, 16);
	EXPECT_EQ(sin->sin_family, AF_INET);
	g_multi->requests.push_back({cmd, sin->sin_addr.s_addr});
	return g_multi->error;
}

TEST_F(Pcb, MembershipsAreCountedAndTheFilterFollows)
{
	MultiIf mi;
	g_multi = &mi;
	mi.ifp.if_op_ioctl = multi_ioctl;
	mi.ifp.if_table_index = 3;
	in_addr group = A(0xe0000005);
	// The counter is global, so the test compares with its starting value rather than with zero.
	const int entries = in_multientries;
	in_multi *a = in_addmulti(&group, &mi.ifp);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(in_addmulti(&group, &mi.ifp), a) << "joined twice: one record";
	EXPECT_EQ(a->inm_refcount, 2u);
	EXPECT_EQ(in_multientries, entries + 1);
	EXPECT_EQ(in_lookup_multi(group, &mi.ifp), a);
	// Two joins reach the interface as one request; the second only raises the reference count to
	// 2.
	EXPECT_EQ(mi.requests, (std::vector<std::pair<u_long, uint32_t>>{{SIOCADDMULTI, group.s_addr}}));
	in_delmulti(a);
	EXPECT_EQ(in_lookup_multi(group, &mi.ifp), a) << "one leave keeps it";
	// The count drops from 1 to 0 here, which removes the record and sends SIOCDELMULTI.
	in_delmulti(a);
	EXPECT_EQ(in_lookup_multi(group, &mi.ifp), nullptr);
	EXPECT_EQ(in_multientries, entries);
	EXPECT_EQ(mi.requests.back(), (std::pair<u_long, uint32_t>{SIOCDELMULTI, group.s_addr}));

	/* The interface refuses, or cannot be asked: no membership. */
	mi.error = EINVAL;
	EXPECT_EQ(in_addmulti(&group, &mi.ifp), nullptr);
	mi.ifp.if_op_ioctl = nullptr;
	EXPECT_EQ(in_addmulti(&group, &mi.ifp), nullptr);
	EXPECT_EQ(in_lookup_multi(group, &mi.ifp), nullptr);
	EXPECT_EQ(in_multientries, entries);
	// The refused joins returned their records to the pool as well.
	EXPECT_EQ(inmulti_pool.pr_nout, 0u);
}

TEST_F(Pcb, DetachGivesEverythingBack)
{
	MultiIf mi;
	g_multi = &mi;
	mi.ifp.if_op_ioctl = multi_ioctl;
	inpcb *inp = block();
	ASSERT_EQ(in_pcbconnect(inp, nam(0xc0a80101, 7), &proc_), 0);
	// This is the kernel's malloc, with the type M_IPMOPTS, so the detach can free the block and
	// malloc_live can count it.
	auto *imo = static_cast<ip_moptions *>(malloc(sizeof(ip_moptions), M_IPMOPTS,
	    M_WAITOK | M_ZEROED));
	for (uint32_t g : {0xe0000007u, 0xe0000008u}) {
		in_addr group = A(g);
		imo->imo_groups[imo->imo_count++] = in_addmulti(&group, &mi.ifp);
	}
	inp->inp_moptions = imo;
	inp->inp_options = m_get(M_DONTWAIT, MT_SOOPTS);
	socket *so = inp->inp_head.ph_socket;

	/* Disconnect keeps the block, bound, while the socket has a descriptor. */
	in_pcbdisconnect(inp);
	EXPECT_EQ(inp->inp_head.ph_state, PCB_BOUND);
	EXPECT_EQ(inp->inp_faddr.s_addr, 0u);
	EXPECT_EQ(inp->inp_fport, 0);
	// The block has moved from the connect hash to the bind hash and kept the local address and
	// port chosen by the connect.
	EXPECT_EQ(in_pcblookup_bind(&table_, inp->inp_laddr, inp->inp_lport), inp);

	/* Without one, it goes with everything it held. */
	g_sofreed.clear();
	so->so_status |= NOFDREF;
	// Counted after the first disconnect, so the difference of one below is the options mbuf; the
	// name mbuf of the connect still belongs to the fixture.
	const long mbufs = inetfx::mbufs_in_use();
	in_pcbdisconnect(inp);
	EXPECT_EQ(so->so_ctlblock, nullptr);
	EXPECT_EQ(g_sofreed, (std::vector<socket *>{so}));
	EXPECT_EQ(inetfx::mbufs_in_use(), mbufs - 1);
	EXPECT_EQ(inmulti_pool.pr_nout, 0u);
	EXPECT_EQ(mbw::malloc_live(M_IPMOPTS), 0);
	EXPECT_EQ(inpcb_pool.pr_nout, 0u);
	EXPECT_TRUE(tailq_empty(&table_.pt_queue));
	// Two joins and two leaves.
	EXPECT_EQ(mi.requests.size(), 4u);
}

TEST_F(Pcb, InterfaceDeparture)
{
	MultiIf a, b;
	g_multi = &a;
	a.ifp.if_op_ioctl = b.ifp.if_op_ioctl = multi_ioctl;
	a.ifp.if_table_index = 1;
	b.ifp.if_table_index = 2;
	inpcb *inp = block();
	auto *imo = static_cast<ip_moptions *>(malloc(sizeof(ip_moptions), M_IPMOPTS,
	    M_WAITOK | M_ZEROED));
	imo->imo_ifp = &a.ifp;
	std::vector<in_multi *> kept;
	// Groups 0, 2 and 4 are joined on a, groups 1 and 3 on b, so the purge has to close gaps at
	// the start, middle and end of the array.
	for (int i = 0; i < 5; i++) {
		in_addr group = A(0xe0000010u + (uint32_t)i);
		struct ifnet *ifp = (i % 2 == 0) ? &a.ifp : &b.ifp;
		imo->imo_groups[imo->imo_count++] = in_addmulti(&group, ifp);
		if (ifp == &b.ifp)
			kept.push_back(imo->imo_groups[i]);
	}
	inp->inp_moptions = imo;
	in_pcbpurgeif0(&table_, &a.ifp);
	EXPECT_EQ(imo->imo_ifp, nullptr);
	ASSERT_EQ(imo->imo_count, 2);
	// The two survivors move to the front in their old order.
	EXPECT_EQ(std::vector<in_multi *>(imo->imo_groups, imo->imo_groups + 2), kept);
	EXPECT_EQ(inmulti_pool.pr_nout, 2u);

	/* Routes out of the departing interface are dropped, others kept. */
	rtentry via_a{}, via_b{};
	via_a.rt_ifp = &a.ifp;
	via_b.rt_ifp = &b.ifp;
	inpcb *other = block();
	inp->inp_route.rc_rt = &via_a;
	other->inp_route.rc_rt = &via_b;
	g_rtfreed.clear();
	in_pcbpurgeif(&table_, &a.ifp);
	EXPECT_EQ(inp->inp_route.rc_rt, nullptr);
	EXPECT_EQ(other->inp_route.rc_rt, &via_b);
	EXPECT_EQ(g_rtfreed, (std::vector<rtentry *>{&via_a}));
	// via_b is a local of this test, so the block must not keep a pointer to it.
	other->inp_route.rc_rt = nullptr;
	// The fixture's clear does not free multicast options, so they go here, while both interfaces
	// still exist to receive the leave requests.
	ip_freemoptions(imo);
	inp->inp_moptions = nullptr;
	EXPECT_EQ(inmulti_pool.pr_nout, 0u);
}

TEST_F(Pcb, SocketAddresses)
{
	inpcb *inp = block();
	ASSERT_EQ(bind(inp, 0x0a000002, 4242), 0);
	inp->inp_faddr = A(0xc0a80005);
	inp->inp_fport = htons(53);
	mbuf *m = m_get(M_DONTWAIT, MT_SONAME);
	nams_.push_back(m);
	// The filler makes any byte that the call fails to write show up in the comparison.
	std::memset(m->m_data, 0xee, 32);
	in_setsockaddr(inp, m);
	// Length 16, family 2, then port 4242 as 0x1092 in network order and the address. The
	// initialiser leaves the last eight bytes zero, so the padding is checked as well.
	const uint8_t local[16] = {16, 2, 0x10, 0x92, 10, 0, 0, 2};
	ASSERT_EQ(m->m_len, 16);
	EXPECT_EQ(std::memcmp(m->m_data, local, 16), 0);
	in_setpeeraddr(inp, m);
	const uint8_t peer[16] = {16, 2, 0, 53, 192, 168, 0, 5};
	EXPECT_EQ(std::memcmp(m->m_data, peer, 16), 0);
}

} // namespace
