// Diskless boot: the root interface made usable, and the client's address, the server and
// the root path learnt with BOOTP, which becomes DHCP when the server answers with DHCP.
#include "kern/systm.h"
#include "kern/device.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/param.h"
#include "kern/rootconf.h"
#include "kern/socket.h"
#include "kern/sysctl.h"
#include "kern/uio.h"
#include "lib/kernel-support/libkern.h"
#include "machine/param.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/radix.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "nfs/krpc.h"
#include "nfs/nfsdiskless.h"

// Puts the root interface on an all-zero address, broadcasts a request from it, and then
// configures it with the address from the accepted reply. nfs_boot_init drives the sequence:
// nfs_bootdhcp makes the address changes around nfs_bootpc_exchange, whose packets go through
// nfs_boot_sendrecv and its two callbacks. An nfs_bootpc_ctx carries the transaction state to the
// reply checker, and nfs_diskless_info carries the results to the later steps. nfs_bootpc_check
// must accept a reply before nfs_bootpc_extract parses it; extraction also sets the global host
// and domain names.
KERNEL_BEGIN

int nfs_boot_rfc951 = 1;
// Incremented once per exchange, so the first one uses 0xffffff01, and a DISCOVER and its REQUEST
// share one value. Being unsigned, it wraps to 0 after 0xffffffff.
uint32_t nfs_bootpc_xid = 0xffffff00u;

namespace {

constexpr int IPPORT_BOOTPS = 67, IPPORT_BOOTPC = 68;
constexpr uint8_t BOOTREQUEST = 1, BOOTREPLY = 2;
constexpr int HWTYPE_ETHERNET = 1, HWTYPE_IEEE802 = 6;
constexpr int IFTYPE_FDDI = 15, IFTYPE_ISO88025 = 9;

/* Field offsets of a BOOTP packet. */
constexpr int BP_OP = 0, BP_HTYPE = 1, BP_HLEN = 2, BP_XID = 4, BP_SECS = 8, BP_YIADDR = 16,
    BP_SIADDR = 20, BP_CHADDR = 28, BP_SNAME = 44, BP_VEND = 236;
// The hardware address field ends where the server name begins: 28 + 16 = 44.
constexpr int BP_CHADDR_LEN = 16, BP_SNAME_LEN = 64;
constexpr uint8_t vm_rfc1048[4] = {99, 130, 83, 99};

// PAD and END are single bytes; the other tags are followed by a length byte and that many bytes
// of value.
constexpr uint8_t TAG_PAD = 0, TAG_SUBNET_MASK = 1, TAG_ROUTER = 3, TAG_HOST_NAME = 12,
    TAG_DOMAIN_NAME = 15, TAG_SWAP_SERVER = 16, TAG_ROOT_PATH = 17, TAG_REQ_ADDR = 50,
    TAG_LEASETIME = 51, TAG_OVERLOAD = 52, TAG_DHCP_MSGTYPE = 53, TAG_SERVERID = 54,
    TAG_CLASSID = 60, TAG_END = 255;
constexpr uint8_t DHCPDISCOVER = 1, DHCPOFFER = 2, DHCPREQUEST = 3, DHCPACK = 5;
// Exclusive limit: a root path of 79 bytes is taken, one of 80 is ignored with a message.
constexpr int ROOTPATH_MAX = 80;

/* Dotted text of an address, into the caller's buffer (two may appear in one line). */
const char *
dotted(char buf[16], struct in_addr a)
{
	const uint8_t *b = reinterpret_cast<const uint8_t *>(&a);
	snprintf(buf, 16, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
	return buf;
}

// Address and port must already be in network byte order, as they are stored unchanged.
void
make_sin(struct sockaddr_in *sin, uint32_t addr_net, uint16_t port_net)
{
	memset(sin, 0, sizeof(*sin));
	sin->sin_len = sizeof(*sin);
	sin->sin_family = AF_INET;
	sin->sin_port = port_net;
	sin->sin_addr.s_addr = addr_net;
}

// The mbuf belongs to sosetopt once passed, whether or not the call succeeds, so it is not freed
// here.
int
int_opt(struct socket *so, int level, int name, int value)
{
	struct mbuf *m = m_get(M_WAIT, MT_SOOPTS);
	m->m_len = sizeof(int32_t);
	int32_t v = value;
	memcpy(m->m_data, &v, sizeof(v));
	return sosetopt(so, level, name, m);
}

} // namespace

/* ---- Interface operations, each on a socket of its own. ---- */

int
nfs_boot_ifupdown(struct ifnet *ifp, struct proc *p, int up)
{
	struct socket *so;
	int error = socreate(AF_INET, &so, SOCK_DGRAM, 0, p);
	if (error) {
		printf("ifupdown: socreate, error=%d\n", error);
		return error;
	}
	struct if_request ireq;
	memset(&ireq, 0, sizeof(ireq));
	strncpy(ireq.ifr_name, ifp->if_fullname, IFNAMSIZ);
	// The current flags are read first because the set request replaces them as a group; only the
	// up bit may differ.
	error = ifioctl(so, IFIOC_GET_FLAGS, &ireq, p);
	if (error) {
		printf("ifupdown: GIFFLAGS, error=%d\n", error);
		goto out;
	}
	if (up)
		ireq.ifr_u.ifru_flags |= IFFL_UP;
	else
		ireq.ifr_u.ifru_flags &= ~IFFL_UP;
	error = ifioctl(so, SIOCSIFFLAGS, &ireq, p);
	if (error) {
		printf("ifupdown: SIFFLAGS, error=%d\n", error);
		goto out;
	}
	/* The link needs a moment before it carries anything. */
	if (up)
		(void)tsleep(&ireq, PZERO, "nfsbif", 3 * hz);
out:
	soclose(so);
	return error;
}

// Addresses are in network order. A zero netmask or broadcast address means "not given": its
// sockaddr then stays all zero, without even a family. Success costs a three-second sleep, failure
// returns at once.
int
nfs_boot_setaddress(struct ifnet *ifp, struct proc *p, uint32_t addr, uint32_t netmask,
    uint32_t braddr)
{
	struct socket *so;
	int error = socreate(AF_INET, &so, SOCK_DGRAM, 0, p);
	if (error) {
		printf("setaddress: socreate, error=%d\n", error);
		return error;
	}
	struct in_aliasreq iareq;
	memset(&iareq, 0, sizeof(iareq));
	strncpy(iareq.ifra_name, ifp->if_fullname, IFNAMSIZ);
	make_sin(&iareq.ifra_addr, addr, 0);
	if (braddr != 0)
		make_sin(&iareq.ifra_broadaddr, braddr, 0);
	if (netmask != 0)
		make_sin(&iareq.ifra_mask, netmask, 0);
	error = ifioctl(so, SIOCAIFADDR, &iareq, p);
	if (error) {
		printf("setaddress, error=%d\n", error);
		goto out;
	}
	/* Give the address's announcements and the link a moment. */
	(void)tsleep(&iareq, PZERO, "nfsbtd", 3 * hz);
out:
	soclose(so);
	return error;
}

// Removes one address, named by value, so the caller passes the one it set: nfs_bootdhcp the
// all-zero address, nfs_boot_cleanup the one learnt from the server.
int
nfs_boot_deladdress(struct ifnet *ifp, struct proc *p, uint32_t addr)
{
	struct socket *so;
	int error = socreate(AF_INET, &so, SOCK_DGRAM, 0, p);
	if (error) {
		printf("deladdress: socreate, error=%d\n", error);
		return error;
	}
	struct if_request ifr;
	memset(&ifr, 0, sizeof(ifr));
	strncpy(ifr.ifr_name, ifp->if_fullname, IFNAMSIZ);
	make_sin(reinterpret_cast<struct sockaddr_in *>(&ifr.ifr_u.ifru_addr), addr, 0);
	error = ifioctl(so, SIOCDIFADDR, &ifr, p);
	if (error)
		printf("deladdress, error=%d\n", error);
	soclose(so);
	return error;
}

/* ---- Socket set-up. ---- */

int
nfs_boot_setrecvtimo(struct socket *so)
{
	struct mbuf *m = m_get(M_WAIT, MT_SOOPTS);
	// One second, no microseconds. nfs_boot_sendrecv counts each receive time-out as a second, so
	// its schedule depends on this value.
	int32_t tv[2] = {1, 0};
	memcpy(m->m_data, tv, sizeof(tv));
	m->m_len = sizeof(tv);
	return sosetopt(so, SOL_SOCKET, SO_RCVTIMEO, m);
}

int
nfs_boot_enbroadcast(struct socket *so)
{
	return int_opt(so, SOL_SOCKET, SO_BROADCAST, 1);
}

int
nfs_boot_sobind_ipport(struct socket *so, uint16_t port, struct proc *p)
{
	struct mbuf *m = m_get(M_WAIT, MT_SONAME);
	auto *sin = reinterpret_cast<struct sockaddr_in *>(m->m_data);
	make_sin(sin, INADDR_ANY, htons(port));
	m->m_len = sizeof(*sin);
	int error = sobind(so, m, p);
	// Unlike sosetopt, sobind leaves the mbuf with its caller, so it is freed on success and
	// failure alike.
	m_freem(m);
	return error;
}

/* ---- Routes. ---- */

namespace {

// An all-zero destination with an all-zero mask matches every address, which makes this the
// default route. The gateway has to be reachable through the interface, so the real address must
// be set first. A failure is only printed.
void
nfs_boot_defroute(struct in_addr gw)
{
	struct sockaddr_in dst, mask, sgw;
	make_sin(&dst, INADDR_ANY, 0);
	make_sin(&mask, INADDR_ANY, 0);
	make_sin(&sgw, gw.s_addr, 0);
	int error = rtrequest(RTM_REQ_ADD, reinterpret_cast<struct sockaddr *>(&dst),
	    reinterpret_cast<struct sockaddr *>(&sgw), reinterpret_cast<struct sockaddr *>(&mask),
	    ROUTE_UP | ROUTE_GATEWAY | ROUTE_STATIC, nullptr);
	if (error)
		printf("nfs_boot: add route, error=%d\n", error);
}

// Called for each node of the routing tree. Returning 0 even after a failed delete keeps the walk
// going, so one stubborn route does not protect those after it.
int
nfs_boot_delroute(struct radix_node *rn, void *w)
{
	// A routing entry begins with its radix nodes, so the node pointer is also the entry pointer.
	auto *rt = reinterpret_cast<struct rtentry *>(rn);
	if (rt->rt_ifp != static_cast<struct ifnet *>(w))
		return 0;
	int error = rtrequest(RTM_REQ_DELETE, rt_key(rt), rt->rt_gateway, rt_mask(rt), 0, nullptr);
	if (error)
		printf("nfs_boot: del route, error=%d\n", error);
	return 0;
}

} // namespace

void
nfs_boot_flushrt(struct ifnet *ifp)
{
	struct radix_node_head *rnh = rt_tables[AF_INET];
	if (rnh == nullptr)
		return;
	(void)rnh->rnh_walktree(rnh, nfs_boot_delroute, ifp);
}

/* ---- Send and receive with the boot-time retry schedule. ---- */

int
nfs_boot_sendrecv(struct socket *so, struct mbuf *nam, nfs_boot_sndproc_t *sndproc,
    struct mbuf *snd, nfs_boot_rcvproc_t *rcvproc, struct mbuf **replympp,
    struct mbuf **from_p, void *context, struct proc *p)
{
	// These hold only what this function still has to free. Each is set to null once handed on or
	// released, so the code at out frees neither too much nor too little.
	struct mbuf *m = nullptr, *from = nullptr;
	int error, timo = 0, waited = 0;

	// The wait grows from 1 to 5 seconds and then stays there. Packets go out after 0, 1, 3, 6,
	// 10, 15, 20 and 25 seconds of waiting; at 30 the limit of 29 is passed and ETIMEDOUT results.
	// The time-out message appears from the send at 15 on.
	for (;;) {
		waited += timo;
		if (waited > 29) {
			error = ETIMEDOUT;
			goto out;
		}
		if (timo == 5)
			printf("nfs_boot: timeout...\n");
		else
			timo++;
		// Runs before every send, resends included, and edits snd in place so that the copy made
		// next carries the change. A nonzero result ends the whole exchange with that error.
		if (sndproc != nullptr && (error = (*sndproc)(snd, context, waited)) != 0)
			goto out;
		// Sending consumes the chain it is given, so a copy goes out and snd stays with the caller
		// for the next attempt.
		m = m_copym(snd, 0, M_COPYALL, M_WAIT);
		if (m == nullptr) {
			error = ENOBUFS;
			goto out;
		}
		error = (*so->so_sendfn)(so, nam, nullptr, m, nullptr, 0, p);
		// The send has taken the copy even when it failed; freeing it again at out would be a
		// double free.
		m = nullptr;
		if (error) {
			printf("nfs_boot: sosend: %d\n", error);
			goto out;
		}

		/* Up to timo receive time-outs; a rejected packet costs no wait. */
		for (int count = timo; count > 0;) {
			if (from != nullptr) {
				m_freem(from);
				from = nullptr;
			}
			struct uio uio;
			memset(&uio, 0, sizeof(uio));
			// 65536 bytes is more than any UDP datagram can carry, so one receive takes a whole
			// packet. No buffer is attached to the uio: the data arrives as an mbuf chain and the
			// uio only counts it.
			const int len = 1 << 16;
			uio.uio_resid = len;
			uio.uio_space = UIO_SYSSPACE;
			uio.uio_direction = UIO_READ;
			uio.uio_procp = p;
			int rcvflg = 0;
			error = (*so->so_recvfn)(so, &from, &uio, &m, nullptr, &rcvflg);
			if (error == EWOULDBLOCK) {
				count--;
				continue;
			}
			if (error)
				goto out;
			// The bytes taken off uio_resid must equal the length in the packet header, since the
			// receive callback relies on that length.
			if (m == nullptr || (m->m_flags & M_PKTHDR) == 0 ||
			    len - (int)uio.uio_resid != m->m_pkthdr.len)
				panic("nfs_boot_sendrecv: return size");
			if ((*rcvproc)(m, from, context) != 0) {
				m_freem(m);
				m = nullptr;
				continue;
			}
			// The accepted reply, and likewise the sender's address below, passes to the caller if
			// asked for. nfs_bootpc_exchange asks for neither, because its checker has already
			// copied the reply out.
			if (replympp != nullptr)
				*replympp = m;
			else
				m_freem(m);
			m = nullptr;
			if (from_p != nullptr) {
				*from_p = from;
				from = nullptr;
			}
			error = 0;
			goto out;
		}
	}
out:
	if (m != nullptr)
		m_freem(m);
	if (from != nullptr)
		m_freem(from);
	return error;
}

/* ---- BOOTP/DHCP. ---- */

int
nfs_bootpc_check(struct mbuf *m, struct mbuf *, void *context)
{
	auto *bpc = static_cast<struct nfs_bootpc_ctx *>(context);
	const int len = m->m_pkthdr.len;
	// The upper bound is the size of the reply buffer allocated in nfs_bootpc_exchange, so the
	// full copy below cannot overrun it.
	if (len < BOOTP_REPLYMIN || len > BOOTP_REPLYMAX)
		return -1;
	uint8_t head[BP_SNAME];
	m_copydata(m, 0, BP_SNAME, head);
	// Port 68 also receives replies meant for other clients; these are dropped without a message.
	// The exchange limits halen to 16, so the address compare ends within the 44 bytes copied.
	if (head[BP_OP] != BOOTREPLY || head[BP_HLEN] != bpc->halen ||
	    memcmp(head + BP_CHADDR, bpc->haddr, (size_t)bpc->halen) != 0 ||
	    memcmp(head + BP_XID, &bpc->xid, sizeof(bpc->xid)) != 0)
		return -1;

	// The buffer is overwritten before the remaining checks, so it may hold a refused reply. Its
	// contents count only once nfs_boot_sendrecv has returned 0.
	uint8_t *bp = bpc->replybuf;
	m_copydata(m, 0, len, bp);
	bpc->replylen = len;

	struct in_addr yi, si;
	memcpy(&yi, bp + BP_YIADDR, 4);
	memcpy(&si, bp + BP_SIADDR, 4);
	char a[16], b[16];
	if (yi.s_addr == INADDR_ANY || yi.s_addr == INADDR_BROADCAST) {
		printf("nfs_boot: wrong IP addr %s", dotted(a, yi));
		goto bad;
	}
	if (memcmp(bp + BP_VEND, vm_rfc1048, sizeof(vm_rfc1048)) != 0) {
		printf("nfs_boot: reply missing options");
		goto bad;
	}
	{
		const uint8_t *p = bp + BP_VEND + 4, *limit = bp + len;
		while (p < limit) {
			const uint8_t tag = *p++;
			if (tag == TAG_END)
				break;
			if (tag == TAG_PAD)
				continue;
			/* The length byte and the value must both lie inside the reply. */
			if (p >= limit || *p > limit - p - 1) {
				printf("nfs_boot: option %d too long", tag);
				goto bad;
			}
			const int olen = *p++;
			switch (tag) {
			case TAG_DHCP_MSGTYPE:
				// A reply of the wrong type, such as a late OFFER while an ACK is awaited, is
				// skipped silently. If the first accepted reply has no type option at all, dhcp_ok
				// stays 0 and the server is treated as plain BOOTP.
				if (olen < 1 || p[0] != bpc->expected_dhcpmsgtype)
					return -1;
				bpc->dhcp_ok = 1;
				break;
			case TAG_SERVERID:
				if (olen >= 4)
					memcpy(&bpc->dhcp_serverip, p, 4);
				break;
			}
			p += olen;
		}
	}
	return 0;
bad:
	// The address shown is the reply's next-server field, not the packet's sender, which this
	// callback ignores.
	printf(" (bad reply from %s)\n", dotted(b, si));
	return -1;
}

// Fills nd from a reply of len bytes that nfs_bootpc_check has accepted. The loop only notes
// pointers into the reply, so bp must stay allocated until the names are copied; decisions that
// depend on several options wait until the loop ends, whatever order they came in.
void
nfs_bootpc_extract(const uint8_t *bp, int len, struct nfs_diskless_info *nd)
{
	struct in_addr netmask{0}, gateway{0}, rootserver;
	const uint8_t *myname = nullptr, *mydomain = nullptr, *rootpath = nullptr;
	int mynamelen = 0, mydomainlen = 0, rootpathlen = 0;
	bool overloaded = false, changed_rootserver = false;

	// The next-server field is the default root server; a swap server option replaces it.
	memcpy(&rootserver, bp + BP_SIADDR, 4);
	const uint8_t *p = bp + BP_VEND + 4, *limit = bp + len;
	while (p < limit) {
		const uint8_t tag = *p++;
		if (tag == TAG_END)
			break;
		if (tag == TAG_PAD)
			continue;
		if (p >= limit || *p > limit - p - 1)
			break;	/* the check refused such replies */
		const int olen = *p++;
		switch (tag) {
		case TAG_SUBNET_MASK:
			if (olen >= 4)
				memcpy(&netmask, p, 4);
			break;
		case TAG_ROUTER:
			if (olen >= 4)
				memcpy(&gateway, p, 4);
			break;
		case TAG_HOST_NAME:
			// The limit leaves room for the terminating zero. An overlong name is dropped, not
			// cut, and the global then keeps its earlier value.
			if (olen >= MAXHOSTNAMELEN) {
				printf("nfs_boot: host name >= %lu bytes\n", (u_long)MAXHOSTNAMELEN);
				break;
			}
			myname = p;
			mynamelen = olen;
			break;
		case TAG_DOMAIN_NAME:
			if (olen >= MAXHOSTNAMELEN) {
				printf("nfs_boot: domain name >= %lu bytes\n",
				    (u_long)MAXHOSTNAMELEN);
				break;
			}
			mydomain = p;
			mydomainlen = olen;
			break;
		case TAG_ROOT_PATH:
			if (olen >= ROOTPATH_MAX) {
				printf("nfs_boot: rootpath >=%d bytes\n", ROOTPATH_MAX);
				break;
			}
			rootpath = p;
			rootpathlen = olen;
			break;
		case TAG_SWAP_SERVER:
			/* This server holds the root, whoever answered. */
			if (olen >= 4) {
				memcpy(&rootserver, p, 4);
				changed_rootserver = true;
			}
			break;
		case TAG_OVERLOAD:
			if (olen >= 1 && (p[0] & 0x2))
				overloaded = true;
			break;
		}
		p += olen;
	}

	/*
	 * The names are copied out by length, a value may end the reply unterminated; a
	 * server that sends a terminating zero does not make it part of the name.
	 */
	if (myname != nullptr) {
		// An option of length 6 holding "node1" and a zero gives a length of 5.
		mynamelen = (int)strnlen(reinterpret_cast<const char *>(myname), (size_t)mynamelen);
		memcpy(hostname, myname, (size_t)mynamelen);
		hostname[mynamelen] = '\0';
		hostnamelen = mynamelen;
		printf("nfs_boot: my_name=%s\n", hostname);
	}
	if (mydomain != nullptr) {
		mydomainlen = (int)strnlen(reinterpret_cast<const char *>(mydomain),
		    (size_t)mydomainlen);
		memcpy(domainname, mydomain, (size_t)mydomainlen);
		domainname[mydomainlen] = '\0';
		domainnamelen = mydomainlen;
		printf("nfs_boot: my_domain=%s\n", domainname);
	}
	char a[16];
	memcpy(&nd->nd_myip, bp + BP_YIADDR, 4);
	if (nd->nd_myip.s_addr != 0)
		printf("nfs_boot: my_addr=%s\n", dotted(a, nd->nd_myip));
	// Mask and gateway are zero if the server sent none; nfs_boot_setaddress then omits the mask
	// and nfs_boot_init adds no default route.
	nd->nd_mask = netmask;
	if (netmask.s_addr != 0)
		printf("nfs_boot: my_mask=%s\n", dotted(a, netmask));
	nd->nd_gwip = gateway;
	if (gateway.s_addr != 0)
		printf("nfs_boot: gateway=%s\n", dotted(a, gateway));

	struct nfs_dlmount *ndm = &nd->nd_root;
	make_sin(&ndm->ndm_saddr, rootserver.s_addr, 0);

	char *host = ndm->ndm_host;
	const char *sname = reinterpret_cast<const char *>(bp + BP_SNAME);
	// The name field is usable only if it holds a name and not further options (overload bit 2),
	// and if the root server is still the one it came with. Otherwise the host is given as a
	// dotted address.
	if (sname[0] != '\0' && !overloaded && !changed_rootserver) {
		size_t n = 0;
		while (n < BP_SNAME_LEN - 1 && sname[n] != '\0')
			n++;
		memcpy(host, sname, n);
		host[n] = '\0';
	} else {
		dotted(host, rootserver);
	}
	const size_t hlen = strlen(host);
	if (rootpath != nullptr && hlen + (size_t)rootpathlen + 2 < NFS_DL_HOSTLEN + 1) {
		host[hlen] = ':';
		memcpy(host + hlen + 1, rootpath, (size_t)rootpathlen);
		host[hlen + 1 + (size_t)rootpathlen] = '\0';
	}
}

namespace {

// Send callback that records the seconds waited so far in network order: 3 seconds become the
// bytes 0 and 3. The count starts again at 0 for the DHCP REQUEST.
int
nfs_bootpc_setsecs(struct mbuf *pkt, void *, int waited)
{
	const uint16_t secs = htons((uint16_t)waited);
	memcpy(pkt->m_data + BP_SECS, &secs, sizeof(secs));
	return 0;
}

/* Writes the request's options after the magic cookie; returns nothing, fits always. */
void
put_options(uint8_t *bp, uint8_t msgtype, const char *vci, const struct in_addr *reqaddr,
    const struct in_addr *serverid)
{
	uint8_t *p = bp + BP_VEND;
	// Clearing the whole area removes the options of an earlier DISCOVER and leaves PAD bytes
	// after the END tag.
	memset(p, 0, BOOTP_REQSIZE - BP_VEND);
	memcpy(p, vm_rfc1048, 4);
	p += 4;
	*p++ = TAG_DHCP_MSGTYPE;
	*p++ = 1;
	*p++ = msgtype;
	// The address and server id go together: serverid is read whenever reqaddr is given. Both are
	// null for a DISCOVER.
	if (reqaddr != nullptr) {
		*p++ = TAG_REQ_ADDR;
		*p++ = 4;
		memcpy(p, reqaddr, 4);
		p += 4;
		*p++ = TAG_SERVERID;
		*p++ = 4;
		memcpy(p, serverid, 4);
		p += 4;
		// DHCP lease times are in seconds, so this asks for five minutes.
		const uint32_t lease = htonl(300);
		*p++ = TAG_LEASETIME;
		*p++ = 4;
		memcpy(p, &lease, 4);
		p += 4;
	}
	// The caller's 64-byte buffer limits the text to 63 characters, so its length fits in one
	// byte. At that size a REQUEST's options take 4 + 3 + 18 + 65 + 1 = 91 bytes.
	const size_t vcilen = strlen(vci);
	*p++ = TAG_CLASSID;
	*p++ = (uint8_t)vcilen;
	memcpy(p, vci, vcilen);
	p += vcilen;
	*p = TAG_END;
}

// Runs DISCOVER and, if a DHCP server answers, REQUEST on one socket, then fills nd. The interface
// must already have an address, which nfs_bootdhcp sees to; on error nd is not filled in.
int
nfs_bootpc_exchange(struct nfs_diskless_info *nd, struct proc *p)
{
	struct socket *so;
	struct mbuf *nam = nullptr, *pkt = nullptr;
	struct nfs_bootpc_ctx bpc;
	char vci[64];
	char a[16];
	int hwtype;
	// Must come before the first jump to out, where replybuf is tested for null.
	memset(&bpc, 0, sizeof(bpc));

	int error = socreate(AF_INET, &so, SOCK_DGRAM, 0, p);
	if (error) {
		printf("bootp: socreate, error=%d\n", error);
		return error;
	}
	struct ifnet *ifp = nd->nd_ifp;
	struct sockaddr_link *sdl = ifp->if_sadl;
	const int iftype = sdl != nullptr ? sdl->sdl_iftype : ifp->if_stats.ifs_type;
	switch (iftype) {
	case IFT_ETHER:
	case IFTYPE_FDDI:
		hwtype = HWTYPE_ETHERNET;
		break;
	case IFTYPE_ISO88025:
		hwtype = HWTYPE_IEEE802;
		break;
	default:
		printf("bootp: unsupported interface type %d\n", iftype);
		error = EINVAL;
		goto out;
	}
	/* The client address field holds 16 bytes. */
	if (sdl == nullptr || sdl->sdl_alen > BP_CHADDR_LEN) {
		error = EINVAL;
		goto out;
	}

	// No routes exist yet, so the routing table is bypassed; a socket may send to the broadcast
	// address only after that has been enabled.
	if ((error = int_opt(so, SOL_SOCKET, SO_DONTROUTE, 1)) != 0 ||
	    (error = nfs_boot_enbroadcast(so)) != 0)
		goto out;
	{
		// This option is passed as a single byte, so int_opt, which passes four, does not serve
		// here.
		struct mbuf *m = m_get(M_WAIT, MT_SOOPTS);
		m->m_data[0] = 7;
		m->m_len = 1;
		if ((error = sosetopt(so, IPPROTO_IP, IP_MULTICAST_TTL, m)) != 0)
			goto out;
	}
	if ((error = nfs_boot_setrecvtimo(so)) != 0 ||
	    (error = nfs_boot_sobind_ipport(so, IPPORT_BOOTPC, p)) != 0)
		goto out;

	nam = m_get(M_WAIT, MT_SONAME);
	make_sin(reinterpret_cast<struct sockaddr_in *>(nam->m_data), INADDR_BROADCAST,
	    htons(IPPORT_BOOTPS));
	nam->m_len = sizeof(struct sockaddr_in);

	pkt = m_gethdr(M_WAIT, MT_DATA);
	m_clget(pkt, M_WAIT);
	// m_clget reports failure only through this flag; without a cluster the request is not built.
	if ((pkt->m_flags & MB_EXTERNAL) == 0) {
		error = ENOBUFS;
		goto out;
	}
	{
		// This pointer stays valid for both rounds, because nfs_boot_sendrecv sends copies and
		// leaves pkt in place.
		uint8_t *bp = reinterpret_cast<uint8_t *>(pkt->m_data);
		memset(bp, 0, BOOTP_REQSIZE);
		pkt->m_len = pkt->m_pkthdr.len = BOOTP_REQSIZE;
		bp[BP_OP] = BOOTREQUEST;
		bp[BP_HTYPE] = (uint8_t)hwtype;
		bp[BP_HLEN] = sdl->sdl_alen;
		const uint32_t xid = ++nfs_bootpc_xid;
		// Copied in host byte order. The server echoes it unchanged and the checker compares raw
		// bytes, so the order does not matter.
		memcpy(bp + BP_XID, &xid, sizeof(xid));
		memcpy(bp + BP_CHADDR, sdl_lladdr(sdl), sdl->sdl_alen);
		snprintf(vci, sizeof(vci), "%s:%s:kernel:%s", ostype, MACHINE, osrelease);
		put_options(bp, DHCPDISCOVER, vci, nullptr, nullptr);

		bpc.xid = xid;
		// Points into the interface's own link address; only replybuf is owned by the context.
		bpc.haddr = sdl_lladdr(sdl);
		bpc.halen = sdl->sdl_alen;
		bpc.replybuf = static_cast<uint8_t *>(malloc(BOOTP_REPLYMAX, M_DEVBUF, M_WAITOK));
		if (bpc.replybuf == nullptr)
			panic("nfs_boot: malloc reply buf");
		bpc.expected_dhcpmsgtype = DHCPOFFER;
		bpc.dhcp_ok = 0;

		error = nfs_boot_sendrecv(so, nam, nfs_bootpc_setsecs, pkt, nfs_bootpc_check,
		    nullptr, nullptr, &bpc, p);
		if (error)
			goto out;

		// Set by the checker when the accepted reply had a DHCP message type, here OFFER. A BOOTP
		// reply is already final and skips the second round.
		if (bpc.dhcp_ok) {
			struct in_addr offered;
			// The offer is copied out now because replies to the REQUEST overwrite the same
			// buffer.
			memcpy(&offered, bpc.replybuf + BP_YIADDR, 4);
			const struct in_addr serverid = bpc.dhcp_serverip;
			put_options(bp, DHCPREQUEST, vci, &offered, &serverid);
			bpc.expected_dhcpmsgtype = DHCPACK;
			error = nfs_boot_sendrecv(so, nam, nfs_bootpc_setsecs, pkt,
			    nfs_bootpc_check, nullptr, nullptr, &bpc, p);
			if (error)
				goto out;
		}

		struct in_addr si;
		memcpy(&si, bpc.replybuf + BP_SIADDR, 4);
		printf("nfs_boot: %s next-server: %s\n", bpc.dhcp_ok ? "DHCP" : "BOOTP",
		    dotted(a, si));
		nfs_bootpc_extract(bpc.replybuf, bpc.replylen, nd);
	}
out:
	if (bpc.replybuf != nullptr)
		free(bpc.replybuf, M_DEVBUF);
	if (pkt != nullptr)
		m_freem(pkt);
	if (nam != nullptr)
		m_freem(nam);
	soclose(so);
	return error;
}

} // namespace

// Leaves the interface with its real address on success. If the exchange or the final address
// setting fails, the interface is taken down and its routes are removed.
int
nfs_bootdhcp(struct nfs_diskless_info *nd, struct proc *p)
{
	struct ifnet *ifp = nd->nd_ifp;
	int error = nfs_boot_setaddress(ifp, p, INADDR_ANY, INADDR_ANY, INADDR_BROADCAST);
	if (error) {
		printf("nfs_boot: set ifaddr zero, error=%d\n", error);
		return error;
	}
	error = nfs_bootpc_exchange(nd, p);
	(void)nfs_boot_deladdress(ifp, p, INADDR_ANY);
	// The temporary address is already gone here, whatever the exchange returned, so it never
	// remains beside the real one.
	if (error == 0) {
		error = nfs_boot_setaddress(ifp, p, nd->nd_myip.s_addr, nd->nd_mask.s_addr,
		    INADDR_ANY);
		if (error)
			printf("nfs_boot: set ifaddr real, error=%d\n", error);
	}
	if (error) {
		(void)nfs_boot_ifupdown(ifp, p, 0);
		nfs_boot_flushrt(ifp);
	}
	return error;
}

// Entry point: returns 0 once the address is set and nfs_boot_rootfh has succeeded, else an errno.
// The interface is looked up by the root device's name, so root_device must be set beforehand.
int
nfs_boot_init(struct nfs_diskless_info *nd, struct proc *p)
{
	const char *name = root_device->dv_xname;
	struct ifnet *ifp = ifunit(name);
	if (ifp == nullptr) {
		printf("nfs_boot: '%s' not found\n", name);
		return ENXIO;
	}
	nd->nd_ifp = ifp;

	// With the switch at 0 no method of finding an address remains, and the interface is left
	// untouched.
	if (!nfs_boot_rfc951)
		return EADDRNOTAVAIL;
	printf("nfs_boot: trying DHCP/BOOTP\n");
	int error = nfs_bootdhcp(nd, p);
	if (error)
		return error;

	if (nd->nd_gwip.s_addr != 0)
		nfs_boot_defroute(nd->nd_gwip);

	error = nfs_boot_rootfh(&nd->nd_root, p);
	// nfs_bootdhcp undoes its own failed exchange; from here on the address is in place and has to
	// be removed explicitly.
	if (error)
		nfs_boot_cleanup(nd, p);
	return error;
}

// Needs nd_ifp and nd_myip as filled in by a successful nfs_bootdhcp. Errors are ignored, so each
// step is tried even if an earlier one failed.
void
nfs_boot_cleanup(struct nfs_diskless_info *nd, struct proc *p)
{
	(void)nfs_boot_deladdress(nd->nd_ifp, p, nd->nd_myip.s_addr);
	(void)nfs_boot_ifupdown(nd->nd_ifp, p, 0);
	nfs_boot_flushrt(nd->nd_ifp);
}

KERNEL_END
