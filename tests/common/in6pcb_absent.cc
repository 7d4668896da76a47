// Worlds built without IPv6 control blocks and IPv6 output (the IPv4 transports' worlds):
// no IPv6 block exists or is found, so an IPv4 segment meets no mapped socket; the
// routines that need a block stop naming what is missing. Weak, so that a world's own
// answers win.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "kern/protosw.h"
#include "net/if.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_var.h"
#include "netinet6/nd6.h"

// Lookups find nothing and allocation is refused, so callers stay on their IPv4 paths. Routines
// that cannot work without a block panic with their own name, while those with a harmless answer
// return zero, a default or an error. Whatever is handed an mbuf to send or report frees it, so
// the caller's ownership rules still hold.
KERNEL_BEGIN

namespace {
// Being noreturn lets the stubs with a result, such as in6_pcbbind, end here without a return
// statement.
[[noreturn]] void
absent(const char *what)
{
	panic("%s: no IPv6 control blocks in this world", what);
}
} // namespace

// A const at namespace scope has internal linkage in C++; extern makes the symbol visible, which a
// weak definition needs. The empty initialiser maps every PRC_ command to error 0.
extern __weak const int inet6ctlerrmap[PRC_NCMDS] = {};
__weak int ip6_defhlim = 64;
__weak int ip6_auto_flowlabel = 1;
__weak int ip6_use_deprecated = 1;
__weak u_long in6_maxmtu;

__weak struct in6pcb *
in6_pcblookup_connect(struct pcb_table *, const struct in6_addr *, u_int, const struct in6_addr *,
    u_int)
{
	return nullptr;
}
__weak struct in6pcb *
in6_pcblookup_bind(struct pcb_table *, const struct in6_addr *, u_int, int)
{
	return nullptr;
}
__weak int
in6_pcbnotify(struct pcb_table *, const struct sockaddr *, u_int, const struct sockaddr *, u_int,
    int, void *, void (*)(struct in6pcb *, int))
{
	return 0;
}
// This refusal is what keeps the panicking stubs below out of reach: without a block there is
// nothing to pass them.
__weak int in6_pcballoc(struct socket *, struct pcb_table *) { return EAFNOSUPPORT; }
__weak struct rtentry *in6_pcbrtentry(struct in6pcb *) { absent("in6_pcbrtentry"); }
__weak int in6_pcbbind(struct in6pcb *, struct mbuf *, struct proc *) { absent("in6_pcbbind"); }
__weak int in6_pcbconnect(struct in6pcb *, struct mbuf *, struct proc *) { absent("in6_pcbconnect"); }
__weak void in6_pcbdisconnect(struct in6pcb *) { absent("in6_pcbdisconnect"); }
__weak void in6_pcbdetach(struct in6pcb *) { absent("in6_pcbdetach"); }
__weak void in6_pcbsetlport(struct in6pcb *, uint16_t) { absent("in6_pcbsetlport"); }
__weak void in6_pcbstate(struct in6pcb *, int) { absent("in6_pcbstate"); }
__weak void in6_setsockaddr(struct in6pcb *, struct mbuf *) { absent("in6_setsockaddr"); }
__weak void in6_setpeeraddr(struct in6pcb *, struct mbuf *) { absent("in6_setpeeraddr"); }
__weak void in6_losing(struct in6pcb *) { absent("in6_losing"); }
__weak void in6_rtchange(struct in6pcb *, int) { absent("in6_rtchange"); }
// The purges take a table rather than a block, so they can be called here and simply find nothing
// to do.
__weak void in6_pcbpurgeif0(struct pcb_table *, struct ifnet *) {}
__weak void in6_pcbpurgeif(struct pcb_table *, struct ifnet *) {}
// Reads the variable at each call, so a changed default hop limit is followed.
__weak int in6_selecthlim(struct in6pcb *, struct ifnet *) { return ip6_defhlim; }
__weak int
ip6_ctloutput(int op, struct socket *, int, int, struct mbuf **mp)
{
	// Only a set request hands over an mbuf. It is freed and the pointer cleared so that the
	// caller cannot free it again; for other requests *mp is left alone.
	if (op == PRCO_SETOPT && *mp != nullptr) {
		m_freem(*mp);
		*mp = nullptr;
	}
	return ENOPROTOOPT;
}
__weak void
ip6_savecontrol(struct in6pcb *, struct mbuf **, struct ip6_hdr *, struct mbuf *)
{
	absent("ip6_savecontrol");
}
__weak int ip6_optlen(struct in6pcb *) { return 0; }
__weak uint32_t ip6_randomflowlabel(void) { return 0; }
/* An IPv6 answer (to an IPv6 segment a fuzzer made up) goes nowhere. */
__weak int
ip6_output(struct mbuf *m, struct ip6_options *, struct route_cache6 *, int,
    struct ip6_moptions *, struct socket *, struct ifnet **)
{
	// The packet is consumed even though an error is returned, so the caller must not free or
	// resend it.
	m_freem(m);
	return ENETUNREACH;
}
__weak int in6_localaddr(const struct in6_addr *) { return 0; }
__weak const char *ip6_sprintf(const struct in6_addr *) { return "(no IPv6 text)"; }
__weak void nd6_nud_hint(struct rtentry *, struct in6_addr *, int) {}
// With no neighbour discovery to lower it, the link MTU is the interface's own.
__weak u_long nd6_linkmtu(struct ifnet *ifp) { return ifp->if_stats.ifs_mtu; }
__weak void icmp6_error(struct mbuf *m, int, int, int) { m_freem(m); }
__weak void icmp6_mtudisc_update(struct icmp6_ctlparam *, int) {}
__weak void icmp6_mtudisc_callback_register(void (*)(struct in6_addr *)) {}

KERNEL_END
