// The Internet family: its protocol switch and domain record. Rows name the transports'
// routines directly; ip_protox (built by ip_init) maps protocol numbers onto the rows.
#include <cstdarg>

#include "kern/systm.h"
#include "kern/domain.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "net/radix.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet/ip_icmp.h"
#include "netinet/ip_var.h"
#include "netinet/tcp_var.h"

KERNEL_BEGIN

/* The transports' entry points, each defined by its own layer. */
void udp_input(struct mbuf *m, ...);
void *udp_ctlinput(int cmd, struct sockaddr *sa, void *v);
int udp_ctloutput(int op, struct socket *so, int level, int optname, struct mbuf **mp);
int udp_usrreq(struct socket *so, int req, struct mbuf *m, struct mbuf *nam,
    struct mbuf *control, struct proc *p);
void udp_init(void);
void ah4_input(struct mbuf *m, ...);
void *ah4_ctlinput(int cmd, struct sockaddr *sa, void *v);
void esp4_input(struct mbuf *m, ...);
void *esp4_ctlinput(int cmd, struct sockaddr *sa, void *v);
void ipcomp4_input(struct mbuf *m, ...);
void encap4_input(struct mbuf *m, ...);
void encap_init(void);

namespace {
/* Row 0's output is ip_output itself; nothing sends through the row without options. */
int
ip_output_row(struct mbuf *m, ...)
{
	va_list ap;
	va_start(ap, m);
	struct mbuf *opt = va_arg(ap, struct mbuf *);
	struct route_cache *ro = va_arg(ap, struct route_cache *);
	const int flags = va_arg(ap, int);
	struct ip_moptions *imo = va_arg(ap, struct ip_moptions *);
	struct socket *so = va_arg(ap, struct socket *);
	va_end(ap);
	return ip_output(m, opt, ro, flags, imo, so);
}
} // namespace

const struct protosw inetsw[] = {
	{ 0, &inetdomain, 0, 0,
	  nullptr, ip_output_row, nullptr, nullptr, nullptr,
	  ip_init, nullptr, ip_slowtimo, ip_drain },
	{ SOCK_DGRAM, &inetdomain, IPPROTO_UDP, PRF_ATOMIC | PRF_ADDR | PRF_PURGEIF,
	  udp_input, nullptr, udp_ctlinput, udp_ctloutput, udp_usrreq,
	  udp_init, nullptr, nullptr, nullptr },
	{ SOCK_STREAM, &inetdomain, IPPROTO_TCP,
	  PRF_CONNREQUIRED | PRF_WANTRCVD | PRF_LISTEN | PRF_ABRTACPT | PRF_PURGEIF,
	  tcp_input, nullptr, tcp_ctlinput, tcp_ctloutput, tcp_usrreq,
	  tcp_init, nullptr, tcp_slowtimo, tcp_drain },
	{ SOCK_RAW, &inetdomain, IPPROTO_RAW, PRF_ATOMIC | PRF_ADDR | PRF_PURGEIF,
	  rip_input, rip_output, rip_ctlinput, rip_ctloutput, rip_usrreq,
	  nullptr, nullptr, nullptr, nullptr },
	{ SOCK_RAW, &inetdomain, IPPROTO_ICMP, PRF_ATOMIC | PRF_ADDR | PRF_LASTHDR,
	  icmp_input, rip_output, rip_ctlinput, rip_ctloutput, rip_usrreq,
	  icmp_init, nullptr, nullptr, nullptr },
	{ SOCK_RAW, &inetdomain, IPPROTO_AH, PRF_ATOMIC | PRF_ADDR,
	  ah4_input, nullptr, ah4_ctlinput, nullptr, nullptr,
	  nullptr, nullptr, nullptr, nullptr },
	{ SOCK_RAW, &inetdomain, IPPROTO_ESP, PRF_ATOMIC | PRF_ADDR,
	  esp4_input, nullptr, esp4_ctlinput, nullptr, nullptr,
	  nullptr, nullptr, nullptr, nullptr },
	{ SOCK_RAW, &inetdomain, IPPROTO_IPCOMP, PRF_ATOMIC | PRF_ADDR,
	  ipcomp4_input, nullptr, nullptr, nullptr, nullptr,
	  nullptr, nullptr, nullptr, nullptr },
	{ SOCK_RAW, &inetdomain, IPPROTO_IPV4, PRF_ATOMIC | PRF_ADDR | PRF_LASTHDR,
	  encap4_input, rip_output, rip_ctlinput, rip_ctloutput, rip_usrreq,
	  encap_init, nullptr, nullptr, nullptr },
	{ SOCK_RAW, &inetdomain, IPPROTO_IPV6, PRF_ATOMIC | PRF_ADDR | PRF_LASTHDR,
	  encap4_input, rip_output, rip_ctlinput, rip_ctloutput, rip_usrreq,
	  encap_init, nullptr, nullptr, nullptr },
	{ SOCK_RAW, &inetdomain, IPPROTO_IGMP, PRF_ATOMIC | PRF_ADDR | PRF_LASTHDR,
	  igmp_input, rip_output, rip_ctlinput, rip_ctloutput, rip_usrreq,
	  nullptr, igmp_fasttimo, igmp_slowtimo, nullptr },
	/* The wildcard raw row: raw sockets of protocols without a row of their own. */
	{ SOCK_RAW, &inetdomain, 0, PRF_ATOMIC | PRF_ADDR | PRF_LASTHDR,
	  rip_input, rip_output, rip_ctlinput, rip_ctloutput, rip_usrreq,
	  rip_init, nullptr, nullptr, nullptr },
};
static_assert(sizeof(inetsw) / sizeof(inetsw[0]) == 12, "twelve rows");

struct domain inetdomain = {AF_INET, "internet", nullptr, nullptr, nullptr, inetsw,
    inetsw + sizeof(inetsw) / sizeof(inetsw[0]), rn_inithead, 32,
    sizeof(struct sockaddr_in), nullptr, nullptr, nullptr};
DOMAIN_DEFINE(inetdomain);

KERNEL_END
