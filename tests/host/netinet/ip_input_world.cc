// What the input tests' and the input fuzz target's stack leaves out: the raw-socket rows (their input is recorded by
// wrapping), the route timers and redirects ICMP would touch, and source selection.
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_pcb.h"
#include "netinet/ip_var.h"

namespace vx {

/* Raw delivery is not part of this stack: what reaches the raw row is dropped. */
void rip_input(struct mbuf *m, ...) { m_freem(m); }
int
rip_output(struct mbuf *m, ...)
{
	m_freem(m);
	return EOPNOTSUPP;
}
void *rip_ctlinput(int, struct sockaddr *, void *) { return nullptr; }
int
rip_ctloutput(int, struct socket *, int, int, struct mbuf **mp)
{
	if (mp != nullptr && *mp != nullptr) {
		m_freem(*mp);
		*mp = nullptr;
	}
	return ENOPROTOOPT;
}
int
rip_usrreq(struct socket *, int req, struct mbuf *m, struct mbuf *, struct mbuf *control,
    struct proc *)
{
	if (req == REQ_SEND || req == REQ_SENDOOB) {
		if (m != nullptr)
			m_freem(m);
		if (control != nullptr)
			m_freem(control);
	}
	return EOPNOTSUPP;
}
void rip_init(void) {}

int rt_timer_add(struct rtentry *, void (*)(struct rtentry *, struct rttimer *), struct rttimer_queue *) { return 0; }
void
rtredirect(struct sockaddr *, struct sockaddr *, struct sockaddr *, int, struct sockaddr *,
    struct rtentry **)
{
}

/*
 * ICMP replies take their source from the receiving address; no other choice is made here.
 * Weak: a world linking the control blocks (the input fuzz target with UDP) has the real one.
 */
__attribute__((weak)) struct sockaddr_in *
in_selectsrc(struct sockaddr_in *, struct route_cache *, int, struct ip_moptions *, int *errorp)
{
	*errorp = EADDRNOTAVAIL;
	return nullptr;
}

} // namespace vx
