// The packet filter fuzz targets' world (see tarvex_fuzz_world.h).
#include <sys/mman.h>

#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include "net_fuzz_world.h"
#include "tarvex_fuzz_world.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "kern/time.h"
#include "net/if.h"
#include "net/pfil.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet/ip_var.h"
#include "netinet/tcp_var.h"
#include "netinet6/ip6_var.h"
#include "netinet/pktfilter/tarvex.h"

using namespace vx;

namespace {
// Null until the first start(); the mapping then lasts for the whole process, and its contents are
// not cleared between runs.
uint8_t *g_user;
struct ifnet g_if[2];
struct pfil_head g_head4, g_head6;
// A zeroed, aligned block that ioctl() passes as the calling lwp.
alignas(16) char g_lwp[4096];

int
drop_output(struct ifnet *, struct mbuf *m, const struct sockaddr *, struct rtentry *)
{
	m_freem(m);
	return 0;
}
} // namespace

namespace vx {
int securelevel;
int ipforwarding, ip_defttl = 64, ip_mtudisc = 1;
void callout_stop(struct callout *) {}
// A negative limit passes everything uncounted. Otherwise the old count is compared: with a limit
// of 2 and a count of 0, two calls pass and the third is refused. Time is ignored, so the count
// isn't restarted here.
int ppsratecheck(struct timeval *, int *curpps, int maxpps) { return maxpps < 0 || (*curpps)++ < maxpps; }
void in_delayed_cksum(struct mbuf *) {}
int ip_optcopy(const struct ip *, struct ip *) { return 0; }
int in_localaddr(struct in_addr) { return 0; }
/* No routes: every routing by the filter fails and frees its packet. */
void rtalloc(struct route_cache *ro) { ro->rc_rt = nullptr; }
struct rtentry *rtalloc1(const struct sockaddr *, int) { return nullptr; }
void rtfree(struct rtentry *) {}
tcp_seq tcp_new_iss1(const void *, const void *, uint16_t, uint16_t, size_t, tcp_seq) { return 1; }
int
nd6_output(struct ifnet *, struct ifnet *, struct mbuf *m, const struct sockaddr_in6 *,
    struct rtentry *)
{
	m_freem(m);
	return 0;
}
int seltrue(dev_t, int events, struct lwp *) { return events; }
/* Decided held packets leave through these: dropped here. */
int
ip_output(struct mbuf *m, struct mbuf *, struct route_cache *, int, struct ip_moptions *,
    struct socket *, u_long *)
{
	// Reports success but frees the packet, because finish() aborts if any buffer is still out.
	m_freem(m);
	return 0;
}
int
ip6_output(struct mbuf *m, struct ip6_options *, struct route_cache6 *, int, struct ip6_moptions *,
    struct socket *, struct ifnet **)
{
	m_freem(m);
	return 0;
}
// A constant keeps runs repeatable for the same input.
uint32_t arc4random(void) { return 0x2545f491; }
/* A wait for a held packet never blocks here: it is interrupted at once. */
int ltsleep(const volatile void *, int, const char *, int, volatile struct simplelock *) { return EINTR; }
void wakeup(const volatile void *) {}
int strncmp(const char *a, const char *b, size_t n) { return std::strncmp(a, b, n); }
} // namespace vx

namespace pffuzz {

uint8_t *
start()
{
	if (g_user == nullptr) {
		// The area must lie in low memory because the targets store its addresses in 32-bit
		// fields, such as an envelope's io_pointer.
		g_user = static_cast<uint8_t *>(mmap(nullptr, kUserLen, PROT_READ | PROT_WRITE,
		    MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
		if (g_user == MAP_FAILED)
			std::abort();
		netfuzz::set_user_area(g_user, kUserLen);
	}
	// Comes before g_if is cleared, since an earlier call attached those same structures.
	netfuzz::reset_interfaces();
	static const char *names[2] = {"tx0", "tx1"};
	for (int i = 0; i < 2; i++) {
		std::memset(&g_if[i], 0, sizeof(g_if[i]));
		std::strncpy(g_if[i].if_fullname, names[i], IFNAMSIZ - 1);
		g_if[i].if_status_flags = IFFL_UP | IFFL_RUNNING;
		g_if[i].if_op_output = drop_output;
		// The MTUs differ so that size matters: a 1000-byte packet fits tx0 but exceeds tx1.
		g_if[i].if_stats.ifs_mtu = i == 0 ? 1500 : 576;
		if_attach(&g_if[i]);
	}
	std::memset(&g_head4, 0, sizeof(g_head4));
	g_head4.ph_kind = PFIL_KIND_AF;
	g_head4.ph_owner_key = AF_INET;
	(void)pfil_head_register(&g_head4);
	std::memset(&g_head6, 0, sizeof(g_head6));
	g_head6.ph_kind = PFIL_KIND_AF;
	g_head6.ph_owner_key = AF_INET6;
	(void)pfil_head_register(&g_head6);
	// These globals outlive an input, so each run sets them again.
	fr_running = 0;
	fr_checkp = fr_savedcheckp = nullptr;
	fr_active = 0;
	fr_pass = FR_NOMATCH | FR_PASS;
	fr_update_ipid = 0;
	// An earlier run may have left the privilege lowered.
	netfuzz::set_superuser(true);
	return g_user;
}

// Only the low bit counts, so any index is in range: 3 gives tx1.
struct vx::ifnet *ifp(int i) { return &g_if[i & 1]; }

int
ioctl(unsigned minor, unsigned long cmd, void *data, int mode)
{
	return iplioctl(makedev(35, minor), cmd, static_cast<caddr_t>(data), mode,
	    reinterpret_cast<struct lwp *>(g_lwp));
}

void
finish()
{
	// Detach runs only when the filter was started, and before the flushes and checks.
	if (fr_running > 0)
		(void)ipldetach();
	fr_running = 0;
	fr_checkp = nullptr;
	// Three units by two flag words make six flushes; results are ignored because the checks that
	// follow decide whether anything is left.
	for (int u : {0, 3, 7})
		for (uint32_t f : {0x8000c000u, 0xc000u})
			(void)frflush(u, 0, f);
	for (int d = 0; d < 2; d++)
		for (int s = 0; s < 2; s++)
			if (tarvex[d][s] || tarvex6[d][s] || ipacct[d][s] || ipacct6[d][s])
				std::abort();
	// An emptied rule list is not enough: a group still in any slot also aborts.
	for (auto &row : qztgroups)
		for (auto *g : row)
			if (g != nullptr)
				std::abort();
	if (ipauth != nullptr || qzt_tuneextra != nullptr)
		std::abort();
	// The count must be zero, not merely unchanged, so a target has to free its own packets before
	// calling finish().
	if (netfuzz::buffers_out() != 0)
		std::abort();
}

} // namespace pffuzz
