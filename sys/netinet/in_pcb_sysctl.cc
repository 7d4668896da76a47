// net.inet.*.pcblist: one fixed-size record per control block of the node's table, for
// every Internet protocol that keeps a table (TCP, UDP, raw IPv4 and IPv6).
#include "kern/systm.h"
#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "kern/sysctl.h"
#include "machine/intr.h"
#include "netinet/in.h"
#include "netinet/in_pcb.h"
#include "netinet/tcp_var.h"
#include "netinet6/in6_pcb.h"

KERNEL_BEGIN

namespace {

uint64_t
kaddr(const void *p, bool shown)
{
	return shown ? (uint32_t)(uintptr_t)p : 0;
}

void
put_sin(uint8_t *area, struct in_addr addr, uint16_t port)
{
	struct sockaddr_in sin;
	memset(&sin, 0, sizeof(sin));
	sin.sin_len = sizeof(sin);
	sin.sin_family = AF_INET;
	sin.sin_port = port;
	sin.sin_addr = addr;
	memcpy(area, &sin, sizeof(sin));
}

/* The 28-byte form with the scope id the user sees. */
void
put_sin6(uint8_t *area, const struct in6_addr *addr, uint16_t port)
{
	struct sockaddr_in6 sin6;
	sin6_set(&sin6, addr);
	sin6.sin6_port = port;
	if (in6_is_scope_linklocal(addr) && addr->s6_addr16[1] != 0) {
		sin6.sin6_scope_id = ntohs(addr->s6_addr16[1]);
		sin6.sin6_addr.s6_addr16[1] = 0;
	}
	memcpy(area, &sin6, sizeof(sin6));
}

void
fill(struct pcbinfo *pi, struct pcb_header *ph, int proto, bool shown)
{
	struct socket *so = ph->ph_socket;
	const struct protosw *pr = so->so_protosw;
	pi->pi_pcb_addr = kaddr(ph, shown);
	pi->pi_ppcb_addr = kaddr(ph->ph_ppcb, shown);
	pi->pi_socket_addr = kaddr(so, shown);
	pi->pi_family = pr->pr_domain != nullptr ? (uint32_t)pr->pr_domain->dom_family : 0;
	pi->pi_type = (uint32_t)pr->pr_type;
	pi->pi_protocol = (uint32_t)pr->pr_protocol;
	pi->pi_socket_state = so->so_status;
	pi->pi_pcb_state = (uint32_t)ph->ph_state;
	pi->pi_rcv_queued = so->so_rcv.sb_cc;
	pi->pi_snd_queued = so->so_snd.sb_cc;
	if (ph->ph_af == AF_INET6) {
		auto *in6p = reinterpret_cast<struct in6pcb *>(ph);
		pi->pi_pcb_flags = (uint32_t)in6p->in6p_flags;
		put_sin6(pi->pi_src, &in6p->in6p_laddr, in6p->in6p_lport);
		if (ph->ph_state == PCB_CONNECTED)
			put_sin6(pi->pi_dst, &in6p->in6p_faddr, in6p->in6p_fport);
		return;
	}
	if (ph->ph_af != AF_INET)
		return;
	auto *inp = reinterpret_cast<struct inpcb *>(ph);
	pi->pi_pcb_flags = (uint32_t)inp->inp_flags;
	if (proto == IPPROTO_TCP && ph->ph_ppcb != nullptr) {
		auto *tp = static_cast<const struct tcpcb *>(ph->ph_ppcb);
		pi->pi_tcp_state = tp->t_state;
		pi->pi_tcp_flags = tp->t_flags;
	}
	put_sin(pi->pi_src, inp->inp_laddr, inp->inp_lport);
	if (ph->ph_state == PCB_CONNECTED)
		put_sin(pi->pi_dst, inp->inp_faddr, inp->inp_fport);
}

/* The k-th block of the family, counted from the list's head. */
struct pcb_header *
nth(struct pcb_table *t, int pf, size_t k)
{
	for (struct pcb_header *ph = tailq_first(&t->pt_queue); ph != nullptr;
	    ph = tailq_next(ph, &pcb_header::ph_queue))
		if (ph->ph_af == pf && k-- == 0)
			return ph;
	return nullptr;
}

} // namespace

int
sysctl_inpcblist(SYSCTLFN_ARGS)
{
	if (namelen == 1 && name[0] == CTL_QUERY)
		return sysctl_query(SYSCTLFN_CALL(rnode));
	if (namelen != 4)
		return EINVAL;
	/* net.<family>.<protocol>.pcblist and nothing else. */
	const struct sysctlnode *protonode = rnode->sysctl_parent;
	const struct sysctlnode *famnode = protonode != nullptr ? protonode->sysctl_parent : nullptr;
	const struct sysctlnode *netnode = famnode != nullptr ? famnode->sysctl_parent : nullptr;
	if (netnode == nullptr || netnode->sysctl_num != CTL_NET ||
	    (netnode->sysctl_parent != nullptr && netnode->sysctl_parent != &sysctl_root))
		return EINVAL;
	const int pf = famnode->sysctl_num, proto = protonode->sysctl_num;
	auto *table = static_cast<struct pcb_table *>(rnode->sysctl_data);
	if (table == nullptr)
		return EINVAL;

	const bool shown = lwp_is_suser(l);
	size_t space = oldp != nullptr ? *oldlenp : 0;
	size_t needed = 0, k = 0;
	auto *dp = static_cast<uint8_t *>(oldp);
	struct pcbinfo pi;
	int error;
	SplGuard s(splsoftnet());
	for (struct pcb_header *ph = tailq_first(&table->pt_queue); ph != nullptr;) {
		if (ph->ph_af != pf) {
			ph = tailq_next(ph, &pcb_header::ph_queue);
			continue;
		}
		needed += sizeof(pi);
		k++;
		if (oldp == nullptr || space < sizeof(pi)) {
			ph = tailq_next(ph, &pcb_header::ph_queue);
			continue;
		}
		memset(&pi, 0, sizeof(pi));
		fill(&pi, ph, proto, shown);
		const bool wired = sysctl_out_wired(l, dp, sizeof(pi));
		if ((error = copy_out(l, &pi, dp, sizeof(pi))) != 0)
			return error;
		dp += sizeof(pi);
		space -= sizeof(pi);
		/* A copy that may have slept can find the list changed: count on from the head. */
		ph = wired ? tailq_next(ph, &pcb_header::ph_queue) : nth(table, pf, k);
	}
	*oldlenp = needed + (oldp == nullptr ? 20 * sizeof(pi) : 0);
	return 0;
}

KERNEL_END
