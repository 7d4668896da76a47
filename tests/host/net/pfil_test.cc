// Hook points: duplicate heads and hooks, the run orders, consumed packets, removal that
// stops at a missing entry, full undo of a partial registration, event codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/host.h"

#include "mbuf_world.h"
#include "net_world.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "net/if.h"
#include "net/pfil.h"

using namespace vx;

namespace {

// Each call adds one entry of the form name:direction, so the order of the entries is the order of
// the walk.
std::vector<std::string> g_runs;
int g_answer;
bool g_consume;

int
hook(void *arg, struct mbuf **mp, struct ifnet *, int dir)
{
	g_runs.push_back(std::string(static_cast<const char *>(arg)) + ":" + std::to_string(dir));
	// Freeing the packet and clearing the caller's pointer is how a hook says it has consumed the
	// packet. The direction is checked because for events mp is a number and not a pointer to a
	// packet.
	if (g_consume && (dir == PFILF_IN || dir == PFILF_OUT)) {
		m_freem(*mp);
		*mp = nullptr;
	}
	return g_answer;
}
// For events mp holds the event code itself and must not be followed. Code 5 in direction 8 given
// to B is recorded as "B:ev5:8".
int
event(void *arg, struct mbuf **mp, struct ifnet *, int dir)
{
	g_runs.push_back(std::string(static_cast<const char *>(arg)) + ":ev" +
	    std::to_string(reinterpret_cast<uintptr_t>(mp)) + ":" + std::to_string(dir));
	return 0;
}

// A hook is identified by its function together with its argument, so these separate addresses let
// one function be registered several times.
char A[] = "A", B[] = "B", C[] = "C";

class PfilTest : public ::testing::Test {
protected:
	struct pfil_head head{};
	void SetUp() override
	{
		netw::start();
		g_runs.clear();
		g_answer = 0;
		g_consume = false;
		head.ph_kind = PFIL_KIND_AF;
		head.ph_owner_key = 2;
		ASSERT_EQ(pfil_head_register(&head), 0);
	}
	// Returns the entries of this walk alone. A packet the hooks left is freed here, while a
	// consumed one has come back as null.
	std::vector<std::string> run(int dir)
	{
		g_runs.clear();
		struct mbuf *m = netw::packet({1});
		struct mbuf *orig = m;
		EXPECT_EQ(pfil_run_hooks(&head, &m, nullptr, dir), g_answer);
		if (m != nullptr)
			m_freem(m);
		(void)orig;
		return g_runs;
	}
};

TEST_F(PfilTest, HeadsByKindAndKey)
{
	struct pfil_head dup{};
	dup.ph_kind = PFIL_KIND_AF;
	dup.ph_owner_key = 2;
	EXPECT_EQ(pfil_head_register(&dup), EEXIST);
	struct pfil_head six{};
	six.ph_kind = PFIL_KIND_AF;
	six.ph_owner_key = 24;
	EXPECT_EQ(pfil_head_register(&six), 0);
	EXPECT_EQ(pfil_head_get(PFIL_KIND_AF, 2), &head);
	EXPECT_EQ(pfil_head_get(PFIL_KIND_AF, 24), &six);
	// Kind and key must both match: key 2 is registered, but under the other kind.
	EXPECT_EQ(pfil_head_get(PFIL_KIND_IFNET, 2), nullptr);
	// The head is a local variable, so it leaves the global list before the function returns.
	EXPECT_EQ(pfil_head_unregister(&six), 0);
	EXPECT_EQ(pfil_head_get(PFIL_KIND_AF, 24), nullptr);
}

TEST_F(PfilTest, InboundNewestFirstOutboundOldestFirst)
{
	ASSERT_EQ(pfil_add_hook(hook, A, PFILF_IN | PFILF_OUT, &head), 0);
	ASSERT_EQ(pfil_add_hook(hook, B, PFILF_IN | PFILF_OUT, &head), 0);
	EXPECT_EQ(run(PFILF_IN), (std::vector<std::string>{"B:1", "A:1"}));
	// The outbound order mirrors the inbound one, so the hook added last is first to see a packet
	// coming in and last to see it going out.
	EXPECT_EQ(run(PFILF_OUT), (std::vector<std::string>{"A:2", "B:2"}));
	EXPECT_EQ(run(4), std::vector<std::string>{});	/* no list */
	/* The inbound entry does not carry the outbound flag, and the reverse. */
	EXPECT_EQ(tailq_first(&head.ph_inbound)->hook_flags, PFILF_IN);
	EXPECT_EQ(tailq_first(&head.ph_outbound)->hook_flags, PFILF_OUT);
	EXPECT_EQ(mbw::mbufs_in_use(), 0);
}

TEST_F(PfilTest, DuplicatesAndErrors)
{
	ASSERT_EQ(pfil_add_hook(hook, A, PFILF_IN, &head), 0);
	EXPECT_EQ(pfil_add_hook(hook, A, PFILF_IN, &head), EEXIST);
	EXPECT_EQ(pfil_add_hook(hook, B, PFILF_IN, &head), 0);
	/* A partial registration is undone: A is already outbound, so B's inbound goes. */
	ASSERT_EQ(pfil_add_hook(hook, C, PFILF_OUT, &head), 0);
	// C is already outbound. Its inbound half goes in first, the outbound half then answers
	// EEXIST, and the inbound half is taken out again, so the next inbound walk shows just B and
	// A.
	EXPECT_EQ(pfil_add_hook(hook, C, PFILF_IN | PFILF_OUT, &head), EEXIST);
	EXPECT_EQ(run(PFILF_IN), (std::vector<std::string>{"B:1", "A:1"}));
	/* Removing for both directions a hook that is inbound only: 2, inbound gone. */
	EXPECT_EQ(pfil_remove_hook(hook, A, PFILF_IN | PFILF_OUT, &head), ENOENT);
	EXPECT_EQ(run(PFILF_IN), (std::vector<std::string>{"B:1"}));
	/* A failed allocation: 12, and the inbound entry made before it is taken back. */
	mbw::fail_malloc_at(M_IFADDR, 1);
	// Index 1 lets the first allocation, for the inbound entry, succeed and fails the second, for
	// the outbound one.
	EXPECT_EQ(pfil_add_hook(hook, A, PFILF_IN | PFILF_OUT, &head), ENOMEM);
	mbw::fail_malloc_at(M_IFADDR, -1);
	EXPECT_EQ(run(PFILF_IN), (std::vector<std::string>{"B:1"}));
	EXPECT_EQ(run(PFILF_OUT), (std::vector<std::string>{"C:2"}));
	EXPECT_EQ(pfil_remove_hook(hook, B, PFILF_IN, &head), 0);
	EXPECT_EQ(pfil_remove_hook(hook, C, PFILF_OUT, &head), 0);
}

TEST_F(PfilTest, AConsumedPacketOrAnErrorStopsTheWalk)
{
	ASSERT_EQ(pfil_add_hook(hook, A, PFILF_OUT, &head), 0);
	ASSERT_EQ(pfil_add_hook(hook, B, PFILF_OUT, &head), 0);
	g_consume = true;
	struct mbuf *m = netw::packet({1});
	// A consumed packet is not an error: the answer is 0, and the null pointer is what stops the
	// walk before B.
	EXPECT_EQ(pfil_run_hooks(&head, &m, nullptr, PFILF_OUT), 0);
	EXPECT_EQ(m, nullptr);
	EXPECT_EQ(g_runs, std::vector<std::string>{"A:2"});
	g_consume = false;
	g_answer = EACCES;
	// On an error the packet still belongs to the caller, so run() frees it and the mbuf count
	// returns to 0.
	EXPECT_EQ(run(PFILF_OUT), std::vector<std::string>{"A:2"});
	EXPECT_EQ(mbw::mbufs_in_use(), 0);
}

TEST_F(PfilTest, EventCodesPassUnchanged)
{
	ASSERT_EQ(pfil_add_hook(event, A, PFILF_IF_EVENT, &if_pfil), 0);
	ASSERT_EQ(pfil_add_hook(event, B, PFILF_ADDR_EVENT, &if_pfil), 0);
	netw::TestIf t;
	netw::attach(t, "t0");
	// Attaching reports code 0 and detaching code 1, both in direction 16. B listens for direction
	// 8 and must stay silent.
	EXPECT_EQ(g_runs, std::vector<std::string>{"A:ev0:16"});
	g_runs.clear();
	if_detach(&t.ifp);
	EXPECT_EQ(g_runs, std::vector<std::string>{"A:ev1:16"});
	g_runs.clear();
	(void)pfil_run_hooks(&if_pfil, pfil_event_arg(5), nullptr, PFILF_ADDR_EVENT);
	EXPECT_EQ(g_runs, std::vector<std::string>{"B:ev5:8"});
	// if_pfil is global and the next start() clears it without freeing its hooks, so they are
	// removed here.
	EXPECT_EQ(pfil_remove_hook(event, A, PFILF_IF_EVENT, &if_pfil), 0);
	EXPECT_EQ(pfil_remove_hook(event, B, PFILF_ADDR_EVENT, &if_pfil), 0);
}

} // namespace
