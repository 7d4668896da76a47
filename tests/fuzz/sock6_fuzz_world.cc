// IPv6 sockets for the network fuzz targets (sock6_fuzz_world.h).
#include <cstdlib>
#include <cstring>

#include "net_fuzz_world.h"
#include "sock6_fuzz_world.h"
#include "kern/cred.h"
#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/proc.h"
#include "kern/protosw.h"
#include "kern/resource.h"
#include "kern/socket.h"
#include "net/if.h"
#include "netinet/in.h"
#include "netinet/in_pcb.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet/ip_var.h"
#include "netinet/udp_var.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/in6_var.h"
#include "netinet6/raw_ip6.h"

using namespace vx;

namespace {
// Set by start() and handed back by in6_ifawithscope() for every interface and destination, so
// source selection here doesn't depend on the arguments.
struct in6_ifaddr *g_src;
long g_ipv4_out;
struct ucred g_cred;
struct pcred g_pcred;
struct proc g_proc;
} // namespace

namespace vx {

/* The IPv4 half: UDP's table, no IPv4 address, an output that checks and frees. */
struct pcb_table udbtable;
struct udpstat udpstat;
int udp_do_loopback_cksum;
TailQHead<in_ifaddr> in_ifaddrhead;
struct in_ifaddr *in_ifaddr_lookup(struct in_addr) { return nullptr; }
void ip_freemoptions(struct ip_moptions *) {}
void in_delmulti(struct in_multi *) {}
int anonportmin = 49152, anonportmax = 65535, lowportmin = 600, lowportmax = 1023;
struct ipstat ipstat;
MALLOC_DEFINE(M_IPMOPTS, "ip_moptions", "multicast options");
int
ip_output(struct mbuf *m, struct mbuf *, struct route_cache *, int, struct ip_moptions *,
    struct socket *, u_long *)
{
	long len = 0;
	for (struct mbuf *n = m; n != nullptr; n = n->m_next)
		len += n->m_len;
	const auto *ip = reinterpret_cast<const struct ip *>(m->m_data);
	// The order of the tests matters: ip_len is read only once the first mbuf is known to hold a
	// whole IPv4 header. The chain's byte sum must then equal both the packet header's length and
	// ip_len.
	if (m->m_len < (int)sizeof(struct ip) || len != m->m_pkthdr.len ||
	    ntohs(ip->ip_len) != len)
		std::abort();
	g_ipv4_out++;
	// Output owns the packet, so it is freed here and the caller must not touch it again.
	m_freem(m);
	return 0;
}
struct in6_ifaddr *in6_ifawithscope(struct ifnet *, const struct in6_addr *) { return g_src; }

/* Control blocks over the host allocator, counted. */
long g_pcbs;
void *
pool_get(struct pool *pp, int)
{
	// One count covers both kinds of block; any pool other than in6pcb_pool gets a zeroed inpcb.
	g_pcbs++;
	return std::calloc(1, pp == &in6pcb_pool ? sizeof(struct in6pcb) : sizeof(struct inpcb));
}
void
pool_put(struct pool *, void *v)
{
	g_pcbs--;
	std::free(v);
}
/* Size reports of the output path go to the protocols' control input. */
void
pfctlinput2(int cmd, struct sockaddr *sa, void *ctlparam)
{
	// Only the IPv6 rows are walked, and rows without a control input are skipped.
	for (const struct protosw *pr = inet6domain.dom_protosw; pr < inet6domain.dom_protoswNPROTOSW;
	    pr++)
		if (pr->pr_ctlinput != nullptr)
			(*pr->pr_ctlinput)(cmd, sa, ctlparam);
}

/* The sockets' outside ends: nothing waits, nobody is charged. */
void *
hashinit(u_int elements, int, struct malloc_type *, int, u_long *hashmask)
{
	// Rounds up to a power of two so that n - 1 works as a mask: 100 elements give 128 buckets and
	// mask 127, while 0 or 1 gives one bucket and mask 0.
	u_int n = 1;
	while (n < elements)
		n <<= 1;
	auto *t = static_cast<ListHead<pcb_header> *>(std::calloc(n, sizeof(ListHead<pcb_header>)));
	*hashmask = n - 1;
	return t;
}
struct pool socket_pool;
ListHead<uidinfo> *uihashtbl;
u_long uihash;
// Grants any size and ignores the limit.
int chgsbsize(struct uidinfo *, u_long *hiwat, u_long to, rlim_t) { *hiwat = to; return 1; }
void
sofree(struct socket *so)
{
	// Only the buffers go here; close() frees the socket structure itself, so freeing it here too
	// would be a double free.
	sbrelease(&so->so_snd, so);
	sbrelease(&so->so_rcv, so);
}
// Nothing could wake a sleeper, so reaching a sleep ends the run.
int ltsleep(const volatile void *, int, const char *, int, volatile struct simplelock *) { std::abort(); }
void wakeup(const volatile void *) {}
void selwakeup(struct select_info *) {}
void knote(struct knote *, long) {}
void fownsignal(int, int, int, int, void *) {}
int
sysctl_inpcblist(const int *, u_int, void *, size_t *, const void *, size_t, const int *,
    struct lwp *, const struct sysctlnode *)
{
	return EOPNOTSUPP;
}

} // namespace vx

namespace sock6fz {

void
start(struct in6_ifaddr *src)
{
	g_src = src;
	tailq_init(&in_ifaddrhead);
	// The tables must be set up before make() attaches a socket.
	in_pcbinit(&udbtable, UDBHASHSIZE, UDBHASHSIZE);
	rip6_init();
	g_cred.cr_uid = 0;
	// Links g_proc to a credential with uid 0, which make() passes to attach.
	g_pcred.pc_ucred = &g_cred;
	g_proc.p_cred = &g_pcred;
}

socket *
make(int type, int proto)
{
	auto *so = static_cast<socket *>(std::calloc(1, sizeof(socket)));
	// Datagram sockets take the UDP row whatever proto says. Of the rest, ICMPv6 has its own row
	// and other protocols share the raw one: proto 89 selects IPPROTO_RAW, yet 89 still reaches
	// attach.
	const int rowproto = type == SOCK_DGRAM ? IPPROTO_UDP :
	    proto == IPPROTO_ICMPV6 ? IPPROTO_ICMPV6 : IPPROTO_RAW;
	const struct protosw *pr = nullptr;
	for (const struct protosw *p = inet6domain.dom_protosw; p < inet6domain.dom_protoswNPROTOSW;
	    p++)
		if (p->pr_type == type && p->pr_protocol == rowproto)
			pr = p;
	if (pr == nullptr)
		std::abort();
	so->so_socktype = (int16_t)type;
	so->so_protosw = pr;
	// The privilege stays raised after return; a caller that wants an ordinary user must lower it
	// after make().
	netfuzz::set_superuser(true);
	// The protocol number travels as an integer in the mbuf argument, so that pointer must never
	// be followed or freed.
	if ((*pr->pr_usrreq)(so, REQ_ATTACH, nullptr, reinterpret_cast<struct mbuf *>((uintptr_t)proto),
	    nullptr, &g_proc) != 0)
		std::abort();
	return so;
}

void
close(socket *so)
{
	// Records are checked while the socket is still attached, and the structure is freed last
	// because detach works on it.
	drain(so);
	if ((*so->so_protosw->pr_usrreq)(so, REQ_DETACH, nullptr, nullptr, nullptr, nullptr) != 0)
		std::abort();
	std::free(so);
}

void
drain(socket *so)
{
	for (struct mbuf *rec = so->so_rcv.sb_mb; rec != nullptr; rec = rec->m_nextpkt) {
		if (rec->m_type != MT_SONAME || rec->m_len != (int)sizeof(struct sockaddr_in6) ||
		    reinterpret_cast<struct sockaddr_in6 *>(rec->m_data)->sin6_family != AF_INET6)
			std::abort();
		struct mbuf *m = rec->m_next;
		// Control messages must directly follow the name, each mbuf long enough for a header
		// before it is copied out.
		for (; m != nullptr && m->m_type == MT_CONTROL; m = m->m_next) {
			struct cmsghdr h;
			if (m->m_len < (int)sizeof(h))
				std::abort();
			std::memcpy(&h, m->m_data, sizeof(h));
			if (h.cmsg_len < (uint32_t)CMSG_ALIGN_HDR || h.cmsg_len > (uint32_t)m->m_len)
				std::abort();
		}
		// Once data starts, a later control or name mbuf aborts.
		for (; m != nullptr; m = m->m_next)
			if (m->m_type == MT_CONTROL || m->m_type == MT_SONAME)
				std::abort();
	}
	// Flushing waits until the walk is done, since it gives up the records being read.
	sbflush(&so->so_rcv);
}

// Never reset, so callers compare values taken before and after.
long ipv4_out() { return g_ipv4_out; }
long pcbs() { return vx::g_pcbs; }

} // namespace sock6fz
