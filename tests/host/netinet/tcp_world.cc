// The TCP tests' world: recording IP output and the socket layer's few outside ends
// (the protocol row and the peer's segments are in tcp_world_seg.cc).
#include <gtest/gtest.h>

#include "tcp_world.h"

namespace tcpw {

std::vector<Out> g_out;
int g_out_error;
std::vector<struct socket *> g_sofreed;
std::vector<uint8_t> g_srcroute;


} // namespace tcpw

using tcpw::g_out;
using tcpw::g_out_error;
using tcpw::g_sofreed;
using tcpw::g_srcroute;

namespace vx {
struct pool socket_pool;
ListHead<uidinfo> *uihashtbl;
u_long uihash;
int chgsbsize(struct uidinfo *, u_long *hiwat, u_long to, rlim_t) { *hiwat = to; return 1; }
struct ifaddr *ifa_ifwithaddr(const struct sockaddr *) { return nullptr; }
struct ifaddr *ifa_ifwithladdr(const struct sockaddr *) { return nullptr; }
/* Sockets a listener made go back to their pool as the real sofree would free them. */
void
sofree(struct socket *so)
{
	g_sofreed.push_back(so);
	if ((so->so_status & NOFDREF) == 0 || so->so_ctlblock != nullptr)
		return;
	/* A completed connection stays until accepted or aborted. */
	if (so->so_listener != nullptr && !soqremque(so, 0))
		return;
	sbflush(&so->so_snd);
	sbflush(&so->so_rcv);
	pool_put(&socket_pool, so);
}
int
soabort(struct socket *so)
{
	return (*so->so_protosw->pr_usrreq)(so, REQ_ABORT, nullptr, nullptr, nullptr, nullptr);
}
void sohasoutofband(struct socket *) {}
/* ICMP and the address requests are not under test here. */
int in_maxmtu;
void icmp_mtudisc(struct icmp *, struct in_addr) {}
/* The saved source route of the segment being input: a fresh options mbuf when scripted. */
struct mbuf *
ip_srcroute(void)
{
	if (g_srcroute.empty())
		return nullptr;
	struct mbuf *m = m_get(M_DONTWAIT, MT_SOOPTS);
	std::memcpy(m->m_data, g_srcroute.data(), g_srcroute.size());
	m->m_len = (int)g_srcroute.size();
	return m;
}
void icmp_mtudisc_callback_register(void (*)(struct in_addr)) {}
int in_control(struct socket *, u_long, void *, struct ifnet *, struct proc *) { return EOPNOTSUPP; }
void in_purgeif(struct ifnet *) {}
int
ip_output(struct mbuf *m, struct mbuf *opt, struct route_cache *, int flags,
    struct ip_moptions *, struct socket *, u_long *)
{
	if (g_out_error != 0) {
		m_freem(m);
		return g_out_error;
	}
	g_out.push_back({inetfx::bytes(m), hardclock_ticks, flags, opt != nullptr});
	m_freem(m);
	return 0;
}
} // namespace vx
