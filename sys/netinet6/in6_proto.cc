// The IPv6 family: its protocol switch and domain record. Rows of later layers name their
// routines directly; ip6_protox (built by ip6_init) maps next-header values onto rows.
#include "kern/systm.h"
#include "kern/domain.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "net/radix.h"
#include "netinet/in.h"
#include "netinet/tcp_var.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_var.h"

// Builds a constant table with one row for each pairing of socket type and next header, and the
// domain record that points at both its ends. A row lists the routines for packets, control events
// and socket requests, then the start-up, timer and drain hooks; a null slot means the row
// supplies none. Raw rows that serve sockets share the rip6 routines for output and requests, and
// the TCP row borrows tcp_ctloutput and tcp_usrreq. Rows and record point at each other, so
// inet6domain has to be declared before the table.
KERNEL_BEGIN

/* The entry points of the rows' own layers. */
int udp6_input(struct mbuf **mp, int *offp, int proto);
void *udp6_ctlinput(int cmd, struct sockaddr *sa, void *v);
int ip6_ctloutput(int op, struct socket *so, int level, int optname, struct mbuf **mp);
int udp6_usrreq(struct socket *so, int req, struct mbuf *m, struct mbuf *nam,
    struct mbuf *control, struct proc *p);
void udp6_init(void);
int tcp6_input(struct mbuf **mp, int *offp, int proto);
void *tcp6_ctlinput(int cmd, struct sockaddr *sa, void *v);
int rip6_input(struct mbuf **mp, int *offp, int proto);
// Variadic like the output slot itself, so the rows store it without ROW6.
int rip6_output(struct mbuf *m, ...);
void *rip6_ctlinput(int cmd, struct sockaddr *sa, void *v);
int rip6_ctloutput(int op, struct socket *so, int level, int optname, struct mbuf **mp);
int rip6_usrreq(struct socket *so, int req, struct mbuf *m, struct mbuf *nam,
    struct mbuf *control, struct proc *p);
void rip6_init(void);
int icmp6_input(struct mbuf **mp, int *offp, int proto);
void icmp6_init(void);
void icmp6_fasttimo(void);
int ah6_input(struct mbuf **mp, int *offp, int proto);
void *ah6_ctlinput(int cmd, struct sockaddr *sa, void *v);
int esp6_input(struct mbuf **mp, int *offp, int proto);
void *esp6_ctlinput(int cmd, struct sockaddr *sa, void *v);
int ipcomp6_input(struct mbuf **mp, int *offp, int proto);
int encap6_input(struct mbuf **mp, int *offp, int proto);
void *encap6_ctlinput(int cmd, struct sockaddr *sa, void *v);
void encap_init(void);
int pim6_input(struct mbuf **mp, int *offp, int proto);

// The handlers take (struct mbuf **, int *, int) and return int, while the slot's type is void
// (struct mbuf *, ...). The cast keeps the address only: a caller has to convert the pointer back
// to the handler's real type before the call, as C++ leaves a call through a mismatched function
// type undefined.
#define ROW6(fn) reinterpret_cast<void (*)(struct mbuf *, ...)>( \
	reinterpret_cast<void (*)(void)>(fn))

// Initialisers are positional: type, domain, next header, flags; input, output, ctlinput,
// ctloutput, usrreq; init, fast timer, slow timer, drain. A dropped nullptr shifts the rest of its
// row. IPPROTO_IPV6 occurs twice, told apart by type: the type 0 row has no input and carries
// ip6_init with the fragment timer and drain, while the SOCK_RAW row takes input through
// encap6_input. rip6_input serves two rows, but rip6_init hangs on the wildcard one alone.
const struct protosw inet6sw[] = {
	{ 0, &inet6domain, IPPROTO_IPV6, 0,
	  nullptr, nullptr, nullptr, nullptr, nullptr,
	  ip6_init, nullptr, frag6_slowtimo, frag6_drain },
	{ SOCK_DGRAM, &inet6domain, IPPROTO_UDP, PRF_ATOMIC | PRF_ADDR | PRF_PURGEIF,
	  ROW6(udp6_input), nullptr, udp6_ctlinput, ip6_ctloutput, udp6_usrreq,
	  udp6_init, nullptr, nullptr, nullptr },
	{ SOCK_STREAM, &inet6domain, IPPROTO_TCP,
	  PRF_CONNREQUIRED | PRF_WANTRCVD | PRF_LISTEN | PRF_ABRTACPT | PRF_PURGEIF,
	  ROW6(tcp6_input), nullptr, tcp6_ctlinput, tcp_ctloutput, tcp_usrreq,
	  nullptr, nullptr, nullptr, nullptr },
	{ SOCK_RAW, &inet6domain, IPPROTO_RAW, PRF_ATOMIC | PRF_ADDR | PRF_PURGEIF,
	  ROW6(rip6_input), rip6_output, rip6_ctlinput, rip6_ctloutput, rip6_usrreq,
	  nullptr, nullptr, nullptr, nullptr },
	{ SOCK_RAW, &inet6domain, IPPROTO_ICMPV6, PRF_ATOMIC | PRF_ADDR | PRF_LASTHDR,
	  ROW6(icmp6_input), rip6_output, rip6_ctlinput, rip6_ctloutput, rip6_usrreq,
	  icmp6_init, icmp6_fasttimo, nullptr, nullptr },
	{ SOCK_RAW, &inet6domain, IPPROTO_DSTOPTS, PRF_ATOMIC | PRF_ADDR,
	  ROW6(dest6_input), nullptr, nullptr, nullptr, nullptr,
	  nullptr, nullptr, nullptr, nullptr },
	{ SOCK_RAW, &inet6domain, IPPROTO_ROUTING, PRF_ATOMIC | PRF_ADDR,
	  ROW6(route6_input), nullptr, nullptr, nullptr, nullptr,
	  nullptr, nullptr, nullptr, nullptr },
	{ SOCK_RAW, &inet6domain, IPPROTO_FRAGMENT, PRF_ATOMIC | PRF_ADDR,
	  ROW6(frag6_input), nullptr, nullptr, nullptr, nullptr,
	  nullptr, nullptr, nullptr, nullptr },
	{ SOCK_RAW, &inet6domain, IPPROTO_AH, PRF_ATOMIC | PRF_ADDR,
	  ROW6(ah6_input), nullptr, ah6_ctlinput, nullptr, nullptr,
	  nullptr, nullptr, nullptr, nullptr },
	{ SOCK_RAW, &inet6domain, IPPROTO_ESP, PRF_ATOMIC | PRF_ADDR,
	  ROW6(esp6_input), nullptr, esp6_ctlinput, nullptr, nullptr,
	  nullptr, nullptr, nullptr, nullptr },
	{ SOCK_RAW, &inet6domain, IPPROTO_IPCOMP, PRF_ATOMIC | PRF_ADDR,
	  ROW6(ipcomp6_input), nullptr, nullptr, nullptr, nullptr,
	  nullptr, nullptr, nullptr, nullptr },
	{ SOCK_RAW, &inet6domain, IPPROTO_IPV4, PRF_ATOMIC | PRF_ADDR | PRF_LASTHDR,
	  ROW6(encap6_input), rip6_output, encap6_ctlinput, rip6_ctloutput, rip6_usrreq,
	  encap_init, nullptr, nullptr, nullptr },
	{ SOCK_RAW, &inet6domain, IPPROTO_IPV6, PRF_ATOMIC | PRF_ADDR | PRF_LASTHDR,
	  ROW6(encap6_input), rip6_output, encap6_ctlinput, rip6_ctloutput, rip6_usrreq,
	  encap_init, nullptr, nullptr, nullptr },
	{ SOCK_RAW, &inet6domain, IPPROTO_PIM, PRF_ATOMIC | PRF_ADDR | PRF_LASTHDR,
	  ROW6(pim6_input), rip6_output, nullptr, rip6_ctloutput, rip6_usrreq,
	  nullptr, nullptr, nullptr, nullptr },
	/* The wildcard raw row: raw sockets of next headers without a row of their own. */
	{ SOCK_RAW, &inet6domain, 0, PRF_ATOMIC | PRF_ADDR | PRF_LASTHDR,
	  ROW6(rip6_input), rip6_output, nullptr, rip6_ctloutput, rip6_usrreq,
	  rip6_init, nullptr, nullptr, nullptr },
};
// The end pointer below follows the array's size by itself, so this count is what makes an added
// or lost row stop the build.
static_assert(sizeof(inet6sw) / sizeof(inet6sw[0]) == 15, "fifteen rows");

// The second row pointer is one past the last row, inet6sw + 15, and must not be dereferenced.
struct domain inet6domain = {AF_INET6, "internet6", nullptr, nullptr, nullptr, inet6sw,
    inet6sw + sizeof(inet6sw) / sizeof(inet6sw[0]), rn_inithead, 64,
    sizeof(struct sockaddr_in6), in6_domifattach, in6_domifdetach, nullptr};
DOMAIN_DEFINE(inet6domain);

KERNEL_END
