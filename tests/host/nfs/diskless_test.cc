// The diskless boot over inet_fixture's broadcast test interface, named tlp0: the socket
// calls, interface requests and routes are recorded in order, every datagram sent is
// kept with the second it left at, replies are injected by a scripted peer, and each
// receive time-out moves the clock one second on. Expected bytes are laid out here from
// RFC 951, 2131 and 2132 (BOOTP/DHCP) and RFC 1831 and 1833 (RPC, portmapper), never
// taken from the code under test.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "machine/host.h"
#include "inet_fixture.h"
#include "../kern/mbuf_world.h"
#include "kern/device.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/mount.h"
#include "kern/param.h"
#include "kern/rootconf.h"
#include "kern/systm.h"
#include "kern/socket.h"
#include "kern/sysctl.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/radix.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "nfs/krpc.h"
#include "nfs/nfs.h"
#include "nfs/nfs_var.h"
#include "nfs/nfsdiskless.h"

using namespace vx;

namespace {

using Bytes = std::vector<uint8_t>;

// Runs the diskless boot, the RPC client and the root mount against fake socket, interface, route
// and mount layers, and compares what they send, log and store with expected values. A datagram
// reaches fake_sosend, which records it and calls g_peer; the peer queues replies in g_replies,
// and fake_soreceive hands them out or, with none queued, moves g_now on. All of this is global
// state, so Diskless::SetUp must run before each scenario, including each case of a loop inside
// one test. TearDown then checks that mbufs, buffers and sockets were given back.
constexpr uint32_t SERVER = 0xc6336401;	/* 198.51.100.1 */
constexpr uint32_t CLIENT = 0xc6336403;	/* 198.51.100.3 */
constexpr uint32_t OTHER = 0xc6336409;	/* 198.51.100.9 */
const uint8_t MAC[6] = {0x02, 0, 0, 0, 0, 0x03};

/* ---- The world. ---- */

struct Sent {
	int at;			/* the clock's second */
	uint32_t dst;		/* host order */
	uint16_t dport, sport;
	// The socket's SO_BROADCAST setting at the moment of the send, not its final one.
	bool broadcast_opt;
	Bytes bytes;
};
struct Reply {
	Bytes bytes;
	// Sender address and port are in host order; fake_soreceive swaps them into the name it
	// returns.
	uint32_t from;
	uint16_t sport;
};

std::vector<std::string> g_log;
std::vector<Sent> g_sent;
std::deque<Reply> g_replies;
// Called inside the send, so its replies are queued before the first receive. Left empty, nobody
// answers and the client runs into its time-outs.
std::function<void(const Sent &)> g_peer;
// Moved on only by a receive that finds no reply, so it counts the seconds spent waiting.
int g_now;
// Ports for which sobind answers EADDRINUSE.
std::set<uint16_t> g_busy_ports;
int g_socreate_error;
// Closed sockets stay allocated until the next SetUp. g_state is keyed by address, and a freed
// address used again would hand a new socket the old one's settings.
std::vector<std::unique_ptr<struct socket>> g_socks;
int g_open_socks;

struct SockState {
	uint16_t port = 0;
	bool broadcast = false, dontroute = false;
	int mcast_ttl = -1;
};
std::vector<std::pair<struct socket *, SockState>> g_state;
// Finds a socket's settings or adds default ones. The reference points into a vector and holds
// only until another socket is added, so callers use it at once.
SockState &
state(struct socket *so)
{
	for (auto &s : g_state)
		if (s.first == so)
			return s.second;
	g_state.push_back({so, {}});
	return g_state.back().second;
}

/* The interface and its addresses. */
struct ifnet *g_ifp;
// The extra bytes give room for the name and hardware address stored behind the link address
// header: "tlp0" and six address bytes take ten.
struct {
	struct sockaddr_link sdl;
	char more[16];
} g_sdl;
struct Addr { uint32_t addr, mask, bcast; };
std::vector<Addr> g_addrs;
// Pairs of request and error. ifioctl looks here first, so a listed request fails without changing
// the interface or the address list.
std::vector<std::pair<u_long, int>> g_ioctl_errors;

/* Routes through a walker of the world's own. */
struct Route {
	struct rtentry rt;
	struct sockaddr_in dst, gw, mask;
	// Cleared when the route is deleted. The entry stays in g_routes, so a test can still ask
	// about it by index.
	bool live = true;
};
std::vector<std::unique_ptr<Route>> g_routes;
struct radix_node_head g_rnh;

// Takes host order: 0xc6336401 splits into 0xc6, 0x33, 0x64 and 0x01, giving 198.51.100.1.
std::string
dotted(uint32_t a)
{
	return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
	    std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
}

uint32_t
host_of(const struct sockaddr_in &s)
{
	return ntohl(s.sin_addr.s_addr);
}

// The live routes are collected before the callback runs, because the callback may delete routes
// through rtrequest while the walk is going on. As in the kernel's walker, a non-zero result stops
// the walk and is returned.
int
walk(struct radix_node_head *, radix_walker_t *f, void *w)
{
	std::vector<Route *> now;
	for (auto &r : g_routes)
		if (r->live)
			now.push_back(r.get());
	for (Route *r : now)
		if (int e = f(reinterpret_cast<struct radix_node *>(&r->rt), w); e != 0)
			return e;
	return 0;
}

// Key, mask and gateway pointers refer to members of the same Route. It therefore lives on the
// heap and must not be copied or moved; growth of g_routes moves only the owning pointers.
// Addresses come in host order.
void
add_route(uint32_t dst, uint32_t mask, uint32_t gw, struct ifnet *ifp)
{
	auto r = std::make_unique<Route>();
	std::memset(&r->rt, 0, sizeof(r->rt));
	r->dst = {16, AF_INET, 0, {htonl(dst)}, {}};
	r->mask = {16, AF_INET, 0, {htonl(mask)}, {}};
	r->gw = {16, AF_INET, 0, {htonl(gw)}, {}};
	r->rt.rt_nodes[0].rn_u.rn_leaf.rn_key = reinterpret_cast<char *>(&r->dst);
	r->rt.rt_nodes[0].rn_u.rn_leaf.rn_mask = reinterpret_cast<char *>(&r->mask);
	r->rt.rt_gateway = reinterpret_cast<struct sockaddr *>(&r->gw);
	r->rt.rt_ifp = ifp;
	g_routes.push_back(std::move(r));
}

// Frees the data chain, as the socket layer does, but leaves the address mbuf to the caller. The
// mbuf count in TearDown depends on this split.
int
fake_sosend(struct socket *so, struct mbuf *addr, struct uio *, struct mbuf *top,
    struct mbuf *control, int, struct proc *)
{
	EXPECT_EQ(control, nullptr);
	struct sockaddr_in dst;
	std::memcpy(&dst, addr->m_data, sizeof(dst));
	Sent s{g_now, host_of(dst), ntohs(dst.sin_port), state(so).port, state(so).broadcast,
	    inetfx::bytes(top)};
	// The packet header's length has to agree with the bytes actually in the chain.
	EXPECT_EQ(top->m_pkthdr.len, (int)s.bytes.size());
	m_freem(top);
	g_log.push_back("send " + dotted(s.dst) + ":" + std::to_string(s.dport));
	g_sent.push_back(s);
	// The datagram is stored first, so the peer is given the recorded entry.
	if (g_peer)
		g_peer(g_sent.back());
	return 0;
}

// Returns one queued datagram for each call, in queue order, with the sender's address in a
// separate mbuf. Both chains then belong to the caller, which must free them for the mbuf check in
// TearDown to pass.
int
fake_soreceive(struct socket *so, struct mbuf **paddr, struct uio *uio, struct mbuf **mp0,
    struct mbuf **controlp, int *)
{
	EXPECT_EQ(controlp, nullptr);
	// The value is in ticks and got there through the SO_RCVTIMEO branch of sosetopt.
	EXPECT_EQ(so->so_rcv.sb_waittime, hz) << "receives wait one second";
	if (g_replies.empty()) {
		g_now++;
		return EWOULDBLOCK;
	}
	Reply r = g_replies.front();
	g_replies.pop_front();
	*mp0 = inetfx::chain(r.bytes);
	// A receive lowers the residual count by what it delivered, which lets the caller work out the
	// length.
	uio->uio_resid -= (uint32_t)r.bytes.size();
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	struct sockaddr_in sin = {16, AF_INET, htons(r.sport), {htonl(r.from)}, {}};
	std::memcpy(nam->m_data, &sin, sizeof(sin));
	nam->m_len = sizeof(sin);
	*paddr = nam;
	return 0;
}

} // namespace

namespace vx {
const char ostype[] = "Vorlix";
const char osrelease[] = "3.0";
char domainname[MAXHOSTNAMELEN];
int domainnamelen;
struct radix_node_head *rt_tables[RT_NTABLES];

// The call is logged before the scripted error is looked at, so a refused creation also shows in
// the log. It leaves the count of open sockets alone.
int
socreate(int dom, struct socket **aso, int type, int proto, struct proc *)
{
	EXPECT_EQ(dom, AF_INET);
	EXPECT_EQ(type, SOCK_DGRAM);
	EXPECT_EQ(proto, 0);
	g_log.push_back("socreate");
	if (g_socreate_error)
		return g_socreate_error;
	g_socks.push_back(std::make_unique<struct socket>());
	struct socket *so = g_socks.back().get();
	std::memset(so, 0, sizeof(*so));
	so->so_socktype = SOCK_DGRAM;
	so->so_sendfn = fake_sosend;
	so->so_recvfn = fake_soreceive;
	g_open_socks++;
	*aso = so;
	return 0;
}

// Only the count goes down; a second close of the same socket would make it differ from zero in
// TearDown.
int
soclose(struct socket *)
{
	g_log.push_back("soclose");
	g_open_socks--;
	return 0;
}

// Consumes the option mbuf in every case. Receive time-outs get a log line of their own; other
// options are logged by number, and three of them are kept in the socket's state.
int
sosetopt(struct socket *so, int level, int name, struct mbuf *m)
{
	int32_t v = 0;
	// Options come as a 32-bit integer or as a single byte, such as the multicast TTL logged with
	// "len 1 = 7". Reading four bytes from the short form would pick up unrelated data.
	if (m->m_len >= 4)
		std::memcpy(&v, m->m_data, 4);
	else
		v = (uint8_t)m->m_data[0];
	if (level == SOL_SOCKET && name == SO_RCVTIMEO) {
		int32_t tv[2];
		std::memcpy(tv, m->m_data, 8);
		// Microseconds are divided by 10000, that is, into hundredths of a second. A time-out of
		// 1.0 gives exactly hz, the value fake_soreceive expects.
		so->so_rcv.sb_waittime = tv[0] * hz + tv[1] / 10000;
		g_log.push_back("rcvtimeo " + std::to_string(tv[0]) + "." + std::to_string(tv[1]));
	} else {
		char b[64];
		::snprintf(b, sizeof b, "setopt 0x%x 0x%x len %d = %d", level, name, m->m_len, v);
		g_log.push_back(b);
		if (level == SOL_SOCKET && name == SO_BROADCAST)
			state(so).broadcast = v != 0;
		if (level == SOL_SOCKET && name == SO_DONTROUTE)
			state(so).dontroute = v != 0;
		if (level == IPPROTO_IP && name == IP_MULTICAST_TTL)
			state(so).mcast_ttl = v;
	}
	m_freem(m);
	return 0;
}

// Accepts only a well-formed wildcard address. The attempt is logged before the busy check, so the
// log shows refused ports too, and the name mbuf stays with the caller.
int
sobind(struct socket *so, struct mbuf *nam, struct proc *)
{
	struct sockaddr_in sin;
	EXPECT_EQ(nam->m_type, MT_SONAME);
	EXPECT_EQ(nam->m_len, 16);
	std::memcpy(&sin, nam->m_data, sizeof(sin));
	EXPECT_EQ(sin.sin_len, 16);
	EXPECT_EQ(sin.sin_family, AF_INET);
	EXPECT_EQ(sin.sin_addr.s_addr, 0u);
	const uint16_t port = ntohs(sin.sin_port);
	g_log.push_back("bind " + std::to_string(port));
	if (g_busy_ports.count(port))
		return EADDRINUSE;
	state(so).port = port;
	return 0;
}

struct ifnet *
ifunit(const char *name)
{
	return std::strcmp(name, g_ifp->if_fullname) == 0 ? g_ifp : nullptr;
}

int
ifioctl(struct socket *, u_long cmd, void *data, struct proc *)
{
	char b[160];
	for (auto &e : g_ioctl_errors)
		if (e.first == cmd) {
			::snprintf(b, sizeof b, "ioctl 0x%lx failed", cmd);
			g_log.push_back(b);
			return e.second;
		}
	if (cmd == IFIOC_GET_FLAGS || cmd == SIOCSIFFLAGS) {
		auto *ifr = static_cast<struct if_request *>(data);
		EXPECT_STREQ(ifr->ifr_name, "tlp0");
		// Reading and setting share this branch: the first copies the interface's flags into the
		// request, the second stores the request's flags in the interface.
		if (cmd == IFIOC_GET_FLAGS)
			ifr->ifr_u.ifru_flags = (int16_t)g_ifp->if_status_flags;
		else
			g_ifp->if_status_flags = (uint16_t)ifr->ifr_u.ifru_flags;
		::snprintf(b, sizeof b, "ioctl 0x%lx flags 0x%x", cmd, ifr->ifr_u.ifru_flags & 0xffff);
	} else if (cmd == SIOCAIFADDR) {
		auto *ifra = static_cast<struct in_aliasreq *>(data);
		EXPECT_STREQ(ifra->ifra_name, "tlp0");
		EXPECT_EQ(ifra->ifra_addr.sin_len, 16);
		// Addresses the caller left out read as 0.0.0.0. The logged length bytes tell an omitted
		// mask or broadcast address from one that was really set to zero.
		Addr a{host_of(ifra->ifra_addr), host_of(ifra->ifra_mask), host_of(ifra->ifra_broadaddr)};
		::snprintf(b, sizeof b, "ioctl 0x%lx %s mask %s bcast %s (lens %d %d)", cmd,
		    dotted(a.addr).c_str(), dotted(a.mask).c_str(), dotted(a.bcast).c_str(),
		    ifra->ifra_mask.sin_len, ifra->ifra_broadaddr.sin_len);
		g_addrs.push_back(a);
	} else if (cmd == SIOCDIFADDR) {
		auto *ifr = static_cast<struct if_request *>(data);
		EXPECT_STREQ(ifr->ifr_name, "tlp0");
		struct sockaddr_in sin;
		std::memcpy(&sin, &ifr->ifr_u.ifru_addr, sizeof(sin));
		EXPECT_EQ(sin.sin_family, AF_INET);
		::snprintf(b, sizeof b, "ioctl 0x%lx %s", cmd, dotted(host_of(sin)).c_str());
		// Erasing invalidates the iterator, so the loop must stop there. An address that is not in
		// the list is no error.
		for (auto it = g_addrs.begin(); it != g_addrs.end(); ++it)
			if (it->addr == host_of(sin)) {
				g_addrs.erase(it);
				break;
			}
	} else {
		ADD_FAILURE() << "unexpected ioctl " << std::hex << cmd;
		return EINVAL;
	}
	g_log.push_back(b);
	return 0;
}

// Nothing is added to g_routes for an add request; it only appears in the log. A delete marks each
// live route with the same destination and mask as gone, whatever its gateway.
int
rtrequest(int req, struct sockaddr *dst, struct sockaddr *gateway, struct sockaddr *netmask,
    int flags, struct rtentry **ret)
{
	EXPECT_EQ(ret, nullptr);
	const auto &d = *reinterpret_cast<struct sockaddr_in *>(dst);
	const auto &g = *reinterpret_cast<struct sockaddr_in *>(gateway);
	const auto &m = *reinterpret_cast<struct sockaddr_in *>(netmask);
	char b[160];
	::snprintf(b, sizeof b, "route %d %s/%s via %s flags 0x%x", req, dotted(host_of(d)).c_str(),
	    dotted(host_of(m)).c_str(), dotted(host_of(g)).c_str(), flags);
	g_log.push_back(b);
	if (req == RTM_REQ_DELETE) {
		for (auto &r : g_routes)
			if (r->live && host_of(r->dst) == host_of(d) && host_of(r->mask) == host_of(m))
				r->live = false;
	}
	return 0;
}
/* ---- The mount layer, for the root mount: a record of what was done to it. ---- */
MALLOC_DEFINE(M_MOUNT, "mount", "vfs mount struct");
MALLOC_DEFINE(M_NFSMNT, "NFS mount", "NFS mount structure");
struct vfsops nfs_vfsops;
TailQHead<mount> mountlist;
struct vnode *rootvp;
} // namespace vx

namespace {
struct MountWorld {
	// Raised when the mount record is allocated and lowered by vfs_unbusy, so it must be back at
	// zero after a mount and after a failed one.
	int busy = 0;
	std::string allocated_as;
	int mountnfs_error = 0;
	struct nfs_args args;
	Bytes fh, nam;
	std::string pth, hst;
	struct mount *mp = nullptr;
	struct vnode root;
	int getattr_error = 0;
	int32_t atime = 0;
	std::vector<vx::time_t> rootfstimes;
} g_mw;
}

namespace vx {
// Hands out a mount that is read-only, busy and already counted in the type's reference count. The
// caller has to clear the read-only flag before mountnfs, and to undo the busy mark and the count
// when the mount fails.
int
vfs_rootmountalloc(const char *fstypename, const char *devname, struct mount **mpp)
{
	g_mw.allocated_as = std::string(fstypename) + " " + devname;
	auto *mp = static_cast<struct mount *>(malloc(sizeof(struct mount), M_MOUNT,
	    M_WAITOK | M_ZEROED));
	mp->mnt_flag = MNT_RDONLY;
	/* The type found by its name "nfs" is the client's table. */
	EXPECT_STREQ(fstypename, "nfs");
	mp->mnt_op = &nfs_vfsops;
	nfs_vfsops.vfs_refcount++;
	g_mw.busy++;
	*mpp = mp;
	return 0;
}
void vfs_unbusy(struct mount *) { g_mw.busy--; }
void setrootfstime(vx::time_t t) { g_mw.rootfstimes.push_back(t); }

// Copies what it is given, because the boot record it comes from is to be freed before a test
// looks. The name mbuf is consumed on the error path as well, so a failing mount must not free it
// again.
int
mountnfs(struct nfs_args *argp, const uint8_t *fh, struct mount *mp, struct mbuf *nam,
    const char *pth, const char *hst, struct vnode **vpp, struct proc *)
{
	g_mw.args = *argp;
	g_mw.fh.assign(fh, fh + argp->fhsize);
	EXPECT_EQ(nam->m_type, MT_SONAME);
	g_mw.nam = inetfx::bytes(nam);
	m_freem(nam);
	g_mw.pth = pth;
	g_mw.hst = hst;
	EXPECT_EQ(mp->mnt_op, &nfs_vfsops);
	EXPECT_EQ(mp->mnt_flag & MNT_RDONLY, 0) << "an NFS root is mounted read-write";
	g_mw.mp = mp;
	if (g_mw.mountnfs_error)
		return g_mw.mountnfs_error;
	*vpp = &g_mw.root;
	return 0;
}

int
VOP_GETATTR(struct vnode *vp, struct vattr *vap, struct ucred *, struct proc *)
{
	EXPECT_EQ(vp, &g_mw.root);
	std::memset(vap, 0, sizeof(*vap));
	// Access and modification time differ by 100 seconds, so a test can tell which of the two sets
	// the clock.
	vap->va_atime.tv_sec = g_mw.atime;
	vap->va_mtime.tv_sec = g_mw.atime + 100;
	return g_mw.getattr_error;
}
} // namespace vx

namespace {

/* ---- Wire layouts built here. ---- */

void
put32(Bytes &b, size_t off, uint32_t v)
{
	// Writes network order whatever the host is, since these bytes are compared with or fed to
	// wire formats.
	b[off] = (uint8_t)(v >> 24);
	b[off + 1] = (uint8_t)(v >> 16);
	b[off + 2] = (uint8_t)(v >> 8);
	b[off + 3] = (uint8_t)v;
}
uint32_t
get32(const Bytes &b, size_t off)
{
	return (uint32_t)b[off] << 24 | (uint32_t)b[off + 1] << 16 | (uint32_t)b[off + 2] << 8 |
	    b[off + 3];
}
// XDR words, most significant byte first: words({5}) gives 0, 0, 0, 5.
Bytes
words(std::initializer_list<uint32_t> v)
{
	Bytes b;
	for (uint32_t w : v)
		for (int i = 3; i >= 0; i--)
			b.push_back((uint8_t)(w >> (8 * i)));
	return b;
}
Bytes
operator+(Bytes a, const Bytes &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}
// Tag, length, value. The length is one byte, so a value may have at most 255 bytes. A mask of
// 0xffffff00 under tag 1 becomes 1, 4, 255, 255, 255, 0.
Bytes
opt(uint8_t tag, const Bytes &v)
{
	Bytes b{tag, (uint8_t)v.size()};
	return b + v;
}
Bytes
addr_bytes(uint32_t a)
{
	return {(uint8_t)(a >> 24), (uint8_t)(a >> 16), (uint8_t)(a >> 8), (uint8_t)a};
}
Bytes
text(const std::string &s)
{
	return Bytes(s.begin(), s.end());
}

// Starts with ostype and ends with osrelease as defined above; changing one of those means
// changing this too.
const std::string VCI = "Vorlix:vorir:kernel:3.0";

/* The client's request as RFC 951/2131 lay it out: 548 bytes, options after the cookie. */
Bytes
request_golden(const uint8_t xid_stored[4], uint16_t secs, const Bytes &options)
{
	// 236 bytes of fixed fields, 4 of cookie and 308 for options. Whatever is not set below stays
	// zero, so a comparison with the whole buffer also checks the unused fields and the padding.
	Bytes b(548, 0);
	b[0] = 1;	/* BOOTREQUEST */
	b[1] = 1;	/* Ethernet */
	b[2] = 6;
	// Taken as bytes in memory, because the client stores its counter without swapping it.
	std::memcpy(&b[4], xid_stored, 4);
	b[8] = (uint8_t)(secs >> 8);
	b[9] = (uint8_t)secs;
	std::memcpy(&b[28], MAC, 6);
	const uint8_t cookie[4] = {99, 130, 83, 99};
	std::memcpy(&b[236], cookie, 4);
	std::copy(options.begin(), options.end(), b.begin() + 240);
	return b;
}

// The defaults make an acceptable reply once xid is filled in; a test changes just the field it is
// about.
struct BootpReply {
	uint8_t op = 2, hlen = 6;
	Bytes xid;		/* as the request stored it */
	Bytes chaddr = Bytes(MAC, MAC + 6);
	uint32_t yiaddr = CLIENT, siaddr = SERVER;
	std::string sname;
	bool cookie = true;
	Bytes options;		/* after the cookie, the end tag included by the caller */
	size_t size = 0;	/* 0: 300 or what the options need; else cut or padded to it */
};
Bytes
bootp_reply(const BootpReply &r)
{
	// The buffer is first made large enough for all fields and options, and cut at the very end. A
	// size of 299 therefore writes a complete reply and then drops its last byte.
	Bytes b(std::max<size_t>(std::max<size_t>(r.size, 300), 240 + r.options.size()), 0);
	b[0] = r.op;
	b[1] = 1;
	b[2] = r.hlen;
	std::copy(r.xid.begin(), r.xid.end(), b.begin() + 4);
	put32(b, 16, r.yiaddr);
	put32(b, 20, r.siaddr);
	std::copy(r.chaddr.begin(), r.chaddr.end(), b.begin() + 28);
	// The name field starts at 44 and has 64 bytes; a name of that full length leaves no
	// terminating zero.
	std::copy(r.sname.begin(), r.sname.end(), b.begin() + 44);
	if (r.cookie) {
		b[236] = 99;
		b[237] = 130;
		b[238] = 83;
		b[239] = 99;
	}
	std::copy(r.options.begin(), r.options.end(), b.begin() + 240);
	if (r.size != 0)
		b.resize(r.size);
	return b;
}
Bytes
xid_of(const Sent &s)
{
	return Bytes(s.bytes.begin() + 4, s.bytes.begin() + 8);
}
/* The DHCP message type a request carries (first option after the cookie). */
int
msgtype_of(const Sent &s)
{
	// With the tag at 240 and its length at 241, the value is at 242. A request starting with
	// another option counts as type 0, plain BOOTP.
	return s.bytes[240] == 53 ? s.bytes[242] : 0;
}

// A full set for either an offer (2) or an acknowledgement (5). The lease of 300 seconds is
// 0x012c, which the client's request has to repeat.
Bytes
lease_options(uint8_t type)
{
	return opt(53, {type}) + opt(54, addr_bytes(SERVER)) + opt(51, words({300})) +
	    opt(1, addr_bytes(0xffffff00)) + opt(3, addr_bytes(0xc63364fe)) +
	    opt(17, text("/p4032")) + Bytes{255};
}

/* A DHCP server: an offer for a discover, an acknowledgement for a request. */
void
dhcp_server(const Sent &s)
{
	// Datagrams for other ports get no answer from here, so a test can combine this with an RPC
	// server.
	if (s.dport != 67)
		return;
	BootpReply r;
	r.xid = xid_of(s);
	// A discover (1) gets an offer; anything else is answered with an acknowledgement.
	r.options = lease_options(msgtype_of(s) == 1 ? 2 : 5);
	g_replies.push_back({bootp_reply(r), SERVER, 67});
}

/* RPC (RFC 1831): the call's fields and replies to it. */
struct Call {
	uint32_t xid, prog, vers, proc;
	Bytes args;
};
Call
call_of(const Sent &s)
{
	Call c{get32(s.bytes, 0), get32(s.bytes, 12), get32(s.bytes, 16), get32(s.bytes, 20), {}};
	// The arguments start at 60: six words of call header (24 bytes), the credential with its
	// two-word head and five words (28), and the empty verifier (8).
	c.args.assign(s.bytes.begin() + 60, s.bytes.end());
	return c;
}
// The verifier sits between the reply header and the status word, so the position of both status
// and results depends on its length. A caller passes it already padded to four bytes.
Bytes
accepted(uint32_t xid, uint32_t astat, const Bytes &body = {}, const Bytes &verf = {})
{
	return words({xid, 1, 0, 0, (uint32_t)verf.size()}) + verf + words({astat}) + body;
}
Bytes
denied(uint32_t xid, uint32_t why)
{
	return words({xid, 1, 1, why, 2, 2});
}
// Every byte differs from its neighbour, so a shifted or shortened copy shows. The servers use
// seed 0x40 for version 3 handles and 0x20 for the older ones.
Bytes
fh_bytes(size_t n, uint8_t seed)
{
	Bytes b(n);
	for (size_t i = 0; i < n; i++)
		b[i] = (uint8_t)(seed + i);
	return b;
}

/* A server with a portmapper, a mount daemon of the given versions and NFS 2 and 3. */
struct RpcServer {
	// Versions the mount daemon accepts; others get the version mismatch status.
	std::set<uint32_t> mount_versions{1, 2, 3};
	bool pmap_knows_all = true;	/* GETPORT answers for versions mountd refuses */
	// The length announced in the reply, before padding.
	size_t v3_fhlen = 28;
	uint16_t mountd_port = 635, nfs_port = 2049;
	uint32_t answer_from = SERVER;
	// Every datagram received, in order, including those left unanswered.
	std::vector<Call> calls;

	void
	operator()(const Sent &s)
	{
		Call c = call_of(s);
		calls.push_back(c);
		Bytes r;
		if (c.prog == 100000 && s.dport == 111) {
			// GETPORT's arguments begin with program and version. A port still 0 at the end is the
			// portmapper's way of saying that nothing is registered.
			const uint32_t prog = get32(c.args, 0), vers = get32(c.args, 4);
			uint32_t port = 0;
			if (prog == 100005 && (pmap_knows_all || mount_versions.count(vers)))
				port = mountd_port;
			if (prog == 100003 && (vers == 2 || vers == 3))
				port = nfs_port;
			r = accepted(c.xid, 0, words({port}));
		} else if (c.prog == 100005 && s.dport == mountd_port) {
			// A version 3 answer carries the handle's length, then the handle padded to four
			// bytes, then one authentication flavour. For 65 the padding gives (65 + 3) & ~3 = 68
			// bytes while the length word still says 65. Older versions send a fixed 32-byte
			// handle without a length.
			if (!mount_versions.count(c.vers))
				r = accepted(c.xid, 2, words({1, 3}));
			else if (c.vers == 3)
				r = accepted(c.xid, 0, words({0, (uint32_t)v3_fhlen}) +
				    fh_bytes((v3_fhlen + 3) & ~size_t(3), 0x40) + words({1, 1}));
			else
				r = accepted(c.xid, 0, words({0}) + fh_bytes(32, 0x20));
		} else {
			// Any other program or port is met with silence, which the client sees as a time-out.
			return;
		}
		g_replies.push_back({r, answer_from, s.dport});
	}
};

/* The sleeps: the settles take their three seconds at once. */
int
sleep_script(const volatile void *, int, const char *wmesg, int timo)
{
	// The sleep ends as if its time had run out, but g_now is not touched, so settling does not
	// shift the recorded send times.
	g_log.push_back(std::string("sleep ") + wmesg + " " + std::to_string(timo));
	return EWOULDBLOCK;
}

class Diskless : public ::testing::Test {
protected:
	struct device dev;
	struct nfs_diskless_info nd;
	// Counts taken at the end of SetUp; TearDown expects to find the same again.
	long mbufs0 = 0, devbuf0 = 0;

	void
	SetUp() override
	{
		vxhost::reset();
		inetfx::start();
		/* Waiting allocations need a thread: the start-up thread's. */
		static struct proc p0;
		// Both are static because curlwp goes on pointing at them after the fixture object is
		// gone.
		static struct lwp l0;
		l0.l_proc = &p0;
		curlwp = &l0;
		vxhost::set_sleep_script(sleep_script);
		g_log.clear();
		g_sent.clear();
		g_replies.clear();
		g_peer = nullptr;
		g_now = 0;
		g_busy_ports.clear();
		g_socreate_error = 0;
		g_state.clear();
		g_socks.clear();
		g_open_socks = 0;
		g_addrs.clear();
		g_ioctl_errors.clear();
		g_routes.clear();
		std::memset(&g_rnh, 0, sizeof(g_rnh));
		// The walk function is the one part of the table head that is filled in; the rest is zero.
		g_rnh.rnh_walktree = walk;
		rt_tables[AF_INET] = &g_rnh;
		hostname[0] = domainname[0] = '\0';
		hostnamelen = domainnamelen = 0;

		g_ifp = inetfx::test_ifnet();
		std::strcpy(g_ifp->if_fullname, "tlp0");
		// Together these read 0x43 in the logs, and 0x42 once the interface has been taken down.
		g_ifp->if_status_flags = IFFL_UP | IFFL_BROADCAST | IFFL_RUNNING;
		std::memset(&g_sdl, 0, sizeof(g_sdl));
		g_sdl.sdl.sdl_size = sizeof(g_sdl);
		g_sdl.sdl.sdl_af = AF_LINK;
		g_sdl.sdl.sdl_iftype = IFT_ETHER;
		g_sdl.sdl.sdl_namelen = 4;
		g_sdl.sdl.sdl_alen = 6;
		std::memcpy(g_sdl.sdl.sdl_bytes, "tlp0", 4);
		// sdl_lladdr finds the address behind the name, so the name length has to be set before
		// this.
		std::memcpy(sdl_lladdr(&g_sdl.sdl), MAC, 6);
		g_ifp->if_sadl = &g_sdl.sdl;

		std::memset(&dev, 0, sizeof(dev));
		std::strcpy(dev.dv_xname, "tlp0");
		dev.dv_class = DV_IFNET;
		root_device = &dev;
		std::memset(&nd, 0, sizeof(nd));
		nd.nd_ifp = g_ifp;
		nfs_boot_rfc951 = 1;
		// Both transaction counters start at a fixed value, which makes the first xid 0xffffff01
		// and lets whole requests be compared byte for byte.
		nfs_bootpc_xid = 0xffffff00u;
		krpc_xid = 0xffffff00u;
		vxhost::console_clear();
		// Taken last, so that nothing the set-up itself allocated is counted as a leak.
		mbufs0 = inetfx::mbufs_in_use();
		devbuf0 = mbw::malloc_live(M_DEVBUF);
	}
	void
	TearDown() override
	{
		// Some tests call this at the end of each case, so a leak is reported under the case that
		// caused it.
		EXPECT_EQ(inetfx::mbufs_in_use(), mbufs0) << "every mbuf back";
		EXPECT_EQ(mbw::malloc_live(M_DEVBUF), devbuf0) << "the reply buffer freed";
		EXPECT_EQ(g_open_socks, 0) << "every socket closed";
		root_device = nullptr;
		rt_tables[AF_INET] = nullptr;
	}
	// Splits the console text at newlines; a last line without one is kept as well.
	std::vector<std::string>
	lines() const
	{
		std::vector<std::string> v;
		std::string s = vxhost::console(), cur;
		for (char c : s) {
			if (c == '\n') {
				v.push_back(cur);
				cur.clear();
			} else {
				cur += c;
			}
		}
		if (!cur.empty())
			v.push_back(cur);
		return v;
	}
	// The whole line must match, so a message with extra text around it does not count.
	bool
	printed(const std::string &line) const
	{
		for (auto &l : lines())
			if (l == line)
				return true;
		return false;
	}
	/* A root-mount part as BOOTP leaves it: the server's address and the host text. */
	void
	set_root(const char *host, uint32_t server = SERVER)
	{
		// The port stays 0; finding it is the job of the code under test.
		nd.nd_root.ndm_saddr = {16, AF_INET, 0, {htonl(server)}, {}};
		std::strcpy(nd.nd_root.ndm_host, host);
	}
};

/* ---- BOOTP/DHCP. ---- */

TEST_F(Diskless, DhcpOfferAndAckGoldenRequestsAndCallsInOrder)
{
	g_peer = dhcp_server;
	ASSERT_EQ(nfs_bootdhcp(&nd, nullptr), 0);

	/* Both messages share one xid: the counter from 0xffffff00 plus one, stored as is. */
	ASSERT_EQ(g_sent.size(), 2u);
	const uint32_t xid = 0xffffff01u;
	uint8_t xs[4];
	std::memcpy(xs, &xid, 4);
	const Bytes discover = request_golden(xs, 0, opt(53, {1}) + opt(60, text(VCI)) + Bytes{255});
	EXPECT_EQ(g_sent[0].bytes, discover);
	// Address, server and lease time all come from the offer: yiaddr becomes option 50, and
	// options 54 and 51 are sent back with the same bytes.
	const Bytes request = request_golden(xs, 0, opt(53, {3}) + opt(50, addr_bytes(CLIENT)) +
	    opt(54, addr_bytes(SERVER)) + opt(51, {0, 0, 1, 0x2c}) + opt(60, text(VCI)) + Bytes{255});
	EXPECT_EQ(g_sent[1].bytes, request);
	for (const Sent &s : g_sent) {
		EXPECT_EQ(s.dst, 0xffffffffu);
		EXPECT_EQ(s.dport, 67);
		EXPECT_EQ(s.sport, 68);
		EXPECT_TRUE(s.broadcast_opt);
	}

	const std::vector<std::string> want = {
	    "socreate", "ioctl 0x8040691a 0.0.0.0 mask 0.0.0.0 bcast 255.255.255.255 (lens 0 16)",
	    "sleep nfsbtd 300", "soclose",
	    "socreate", "setopt 0xffff 0x10 len 4 = 1", "setopt 0xffff 0x20 len 4 = 1",
	    "setopt 0x0 0xa len 1 = 7", "rcvtimeo 1.0", "bind 68",
	    "send 255.255.255.255:67", "send 255.255.255.255:67", "soclose",
	    "socreate", "ioctl 0x80206919 0.0.0.0", "soclose",
	    "socreate", "ioctl 0x8040691a 198.51.100.3 mask 255.255.255.0 bcast 0.0.0.0 (lens 16 0)",
	    "sleep nfsbtd 300", "soclose"};
	EXPECT_EQ(g_log, want);
	for (auto &s : vxhost::sleeps())
		EXPECT_EQ(s.pri, 22) << s.wmesg;

	EXPECT_TRUE(printed("nfs_boot: DHCP next-server: 198.51.100.1"));
	EXPECT_TRUE(printed("nfs_boot: my_addr=198.51.100.3"));
	EXPECT_TRUE(printed("nfs_boot: my_mask=255.255.255.0"));
	EXPECT_TRUE(printed("nfs_boot: gateway=198.51.100.254"));
	EXPECT_EQ(nd.nd_myip.s_addr, htonl(CLIENT));
	EXPECT_EQ(nd.nd_mask.s_addr, htonl(0xffffff00));
	EXPECT_EQ(nd.nd_gwip.s_addr, htonl(0xc63364fe));
	EXPECT_STREQ(nd.nd_root.ndm_host, "198.51.100.1:/p4032");
	EXPECT_EQ(nd.nd_root.ndm_saddr.sin_len, 16);
	EXPECT_EQ(nd.nd_root.ndm_saddr.sin_family, AF_INET);
	EXPECT_EQ(nd.nd_root.ndm_saddr.sin_port, 0);
	EXPECT_EQ(nd.nd_root.ndm_saddr.sin_addr.s_addr, htonl(SERVER));
	ASSERT_EQ(g_addrs.size(), 1u);
	EXPECT_EQ(g_addrs[0].addr, CLIENT);
}

TEST_F(Diskless, PureBootpCompletesInOneExchange)
{
	// The reply has no message type option, so the client takes it as final and sends no request
	// after it.
	g_peer = [](const Sent &s) {
		BootpReply r;
		r.xid = xid_of(s);
		r.sname = "fileserver";
		/* Some servers send the name's terminating zero along. */
		r.options = opt(1, addr_bytes(0xffff0000)) + opt(12, text(std::string("p4032\0", 6))) +
		    opt(15, text("example.org")) + opt(17, text("/export/p4032")) + Bytes{255};
		g_replies.push_back({bootp_reply(r), SERVER, 67});
	};
	ASSERT_EQ(nfs_bootdhcp(&nd, nullptr), 0);
	EXPECT_EQ(g_sent.size(), 1u);
	EXPECT_TRUE(printed("nfs_boot: BOOTP next-server: 198.51.100.1"));
	EXPECT_TRUE(printed("nfs_boot: my_name=p4032"));
	EXPECT_TRUE(printed("nfs_boot: my_domain=example.org"));
	EXPECT_STREQ(hostname, "p4032");
	// Option 12 held six bytes; the trailing zero is not part of the length.
	EXPECT_EQ(hostnamelen, 5);
	EXPECT_STREQ(domainname, "example.org");
	EXPECT_EQ(domainnamelen, 11);
	/* A server name in the reply names the root's host. */
	EXPECT_STREQ(nd.nd_root.ndm_host, "fileserver:/export/p4032");
	EXPECT_EQ(nd.nd_gwip.s_addr, 0u);
	// Without option 3 there is no gateway, and no line is printed for it.
	EXPECT_FALSE(printed("nfs_boot: gateway=0.0.0.0"));
}

/* Replies that must not be taken; each is followed by the right one, which is. */
TEST_F(Diskless, RejectedRepliesAreIgnoredWithoutCostingAWait)
{
	struct Case {
		const char *name;
		std::function<void(BootpReply &)> spoil;
		const char *message;	/* printed for it, or null */
	};
	// Replies with a null message are dropped silently because they may be meant for another host
	// or exchange; the others match the request but have unusable contents, and the sender is
	// named on the console.
	const std::vector<Case> cases = {
	    {"another hardware address", [](BootpReply &r) { r.chaddr[5] = 0x04; }, nullptr},
	    {"another xid", [](BootpReply &r) { r.xid[0] ^= 1; }, nullptr},
	    {"a request", [](BootpReply &r) { r.op = 1; }, nullptr},
	    {"another address length", [](BootpReply &r) { r.hlen = 5; }, nullptr},
	    {"299 bytes", [](BootpReply &r) { r.size = 299; }, nullptr},
	    {"1473 bytes", [](BootpReply &r) { r.size = 1473; }, nullptr},
	    {"your address 0", [](BootpReply &r) { r.yiaddr = 0; },
	        "nfs_boot: wrong IP addr 0.0.0.0 (bad reply from 198.51.100.1)"},
	    {"your address broadcast", [](BootpReply &r) { r.yiaddr = 0xffffffff; },
	        "nfs_boot: wrong IP addr 255.255.255.255 (bad reply from 198.51.100.1)"},
	    {"no cookie", [](BootpReply &r) { r.cookie = false; },
	        "nfs_boot: reply missing options (bad reply from 198.51.100.1)"},
	    {"an option past the end", [](BootpReply &r) {
		    r.size = 300;
		    // 240 + 56 zero pad options put the tag at 296. Its length byte claims ten bytes, but
		    // the packet ends after two.
		    r.options = Bytes(56, 0) + Bytes{12, 10, 'a', 'b'};
	        }, "nfs_boot: option 12 too long (bad reply from 198.51.100.1)"},
	    {"an option's length byte past the end", [](BootpReply &r) {
		    r.size = 300;
		    // Here the tag is the packet's last byte, at 299, so reading its length would already
		    // go past the end.
		    r.options = Bytes(59, 0) + Bytes{12};
	        }, "nfs_boot: option 12 too long (bad reply from 198.51.100.1)"},
	    {"an acknowledgement for a discover", [](BootpReply &r) {
		    // This type is wrong only as the answer to the discover; in the second exchange the
		    // same reply is a proper acknowledgement.
		    r.options = lease_options(5);
	        }, nullptr},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// SetUp and TearDown are called by hand to give each case fresh state and its own leak
		// check. The framework's own calls still run around the loop.
		SetUp();
		g_peer = [&c](const Sent &s) {
			BootpReply bad;
			bad.xid = xid_of(s);
			bad.options = lease_options(msgtype_of(s) == 1 ? 2 : 5);
			c.spoil(bad);
			// The spoiled reply is queued ahead of the good one, so the client has to read and
			// reject it first.
			g_replies.push_back({bootp_reply(bad), SERVER, 67});
			dhcp_server(s);
		};
		ASSERT_EQ(nfs_bootdhcp(&nd, nullptr), 0);
		/* One discover and one request: the bad reply cost no retransmission. */
		EXPECT_EQ(g_sent.size(), 2u);
		// A clock still at 0 shows that no receive timed out between the two replies.
		EXPECT_EQ(g_now, 0);
		if (c.message != nullptr) {
			EXPECT_TRUE(printed(c.message)) << vxhost::console();
		}
		EXPECT_TRUE(printed("nfs_boot: DHCP next-server: 198.51.100.1"));
		TearDown();
	}
}

/* Replies from the smallest BOOTP packet to the largest UDP payload of one frame. */
TEST_F(Diskless, ReplySizesUpToOneEthernetFrameAreTaken)
{
	// 1472 is what a 1500-byte frame leaves after 20 bytes of IP and 8 of UDP header; 549 is one
	// more than the client's own request.
	for (size_t size : {300, 548, 549, 1000, 1472}) {
		SCOPED_TRACE(size);
		SetUp();
		g_peer = [size](const Sent &s) {
			BootpReply r;
			r.xid = xid_of(s);
			// The options end one byte short of the size. For 300 there are 51 pads, the path
			// option at 291 to 297 and the end tag at 298.
			r.size = size;
			/* The root path sits at the end, where only a long reply has room. */
			r.options = Bytes(size - 240 - 9, 0) + opt(17, text("/tail")) + Bytes{255};
			g_replies.push_back({bootp_reply(r), SERVER, 67});
		};
		ASSERT_EQ(nfs_bootdhcp(&nd, nullptr), 0);
		EXPECT_STREQ(nd.nd_root.ndm_host, "198.51.100.1:/tail");
		TearDown();
	}
}

TEST_F(Diskless, NoAnswerRetransmitsOnScheduleThenTimesOut)
{
	// The test's own routes: two on the boot interface, which the clean-up must delete, and one
	// elsewhere that must survive.
	add_route(0, 0, 0xc63364fe, g_ifp);
	add_route(0xc6336400, 0xffffff00, 0, g_ifp);
	add_route(0x0a000000, 0xff000000, 0, nullptr);	/* another interface's */
	EXPECT_EQ(nfs_bootdhcp(&nd, nullptr), ETIMEDOUT);
	std::vector<int> at, secs;
	for (const Sent &s : g_sent) {
		at.push_back(s.at);
		secs.push_back(s.bytes[8] << 8 | s.bytes[9]);
	}
	// The wait grows from one second to five and then stays there: 1, 2, 3, 4, 5, 5, 5, 5. That
	// makes eight sends and gives up at 30.
	const std::vector<int> schedule = {0, 1, 3, 6, 10, 15, 20, 25};
	EXPECT_EQ(at, schedule);
	EXPECT_EQ(secs, schedule) << "the seconds field counts the wait";
	EXPECT_EQ(g_now, 30);

	int timeouts = 0;
	const std::string con = vxhost::console();
	// Stepping on by one character after a hit keeps the search from finding the same line again.
	for (size_t p = 0; (p = con.find("nfs_boot: timeout...\n", p)) != std::string::npos; p++)
		timeouts++;
	EXPECT_EQ(timeouts, 3);

	/* The interface goes down and its routes are flushed, the other one's kept. */
	std::vector<std::string> tail(g_log.end() - 9, g_log.end());
	// The address goes before the interface is taken down, and the routes come last. The flags
	// drop from 0x43 to 0x42, which clears the up bit and leaves the others.
	const std::vector<std::string> want = {
	    "socreate", "ioctl 0x80206919 0.0.0.0", "soclose",
	    "socreate", "ioctl 0xc0206911 flags 0x43", "ioctl 0x80206910 flags 0x42", "soclose",
	    "route 2 0.0.0.0/0.0.0.0 via 198.51.100.254 flags 0x0",
	    "route 2 198.51.100.0/255.255.255.0 via 0.0.0.0 flags 0x0"};
	EXPECT_EQ(tail, want);
	EXPECT_TRUE(g_routes[2]->live);
}

TEST_F(Diskless, TimeoutLinesComeBeforeTheLastThreeSends)
{
	/* Each send is marked on the console so the order can be read from it. */
	g_peer = [](const Sent &) { vx::printf("<send>\n"); };
	EXPECT_EQ(nfs_bootdhcp(&nd, nullptr), ETIMEDOUT);
	std::vector<std::string> seq;
	for (auto &l : lines())
		if (l == "<send>" || l == "nfs_boot: timeout...")
			seq.push_back(l == "<send>" ? "S" : "T");
	// The message appears once a full five-second wait has passed and another send follows. The
	// last wait ends in the error instead, so no line comes after the eighth send.
	const std::vector<std::string> want = {"S", "S", "S", "S", "S", "T", "S", "T", "S", "T", "S"};
	EXPECT_EQ(seq, want);
}

TEST_F(Diskless, RootPathOfEightyBytesIsIgnored)
{
	// 79 is the longest path taken. With "nfshost:" in front it makes 87 characters, still within
	// the host text, so the limit on the path alone decides here.
	for (size_t n : {79, 80}) {
		SCOPED_TRACE(n);
		SetUp();
		const std::string path = "/" + std::string(n - 1, 'r');
		g_peer = [&path](const Sent &s) {
			BootpReply r;
			r.xid = xid_of(s);
			r.sname = "nfshost";
			r.options = opt(17, text(path)) + Bytes{255};
			g_replies.push_back({bootp_reply(r), SERVER, 67});
		};
		ASSERT_EQ(nfs_bootdhcp(&nd, nullptr), 0);
		if (n == 80) {
			EXPECT_TRUE(printed("nfs_boot: rootpath >=80 bytes"));
			// The path is dropped but the boot goes on, leaving the server's name without a colon.
			EXPECT_STREQ(nd.nd_root.ndm_host, "nfshost");
		} else {
			EXPECT_EQ(std::string(nd.nd_root.ndm_host), "nfshost:" + path);
		}
		TearDown();
	}
}

/* Option 16 names the host that serves the root; the host text is then its address. */
TEST_F(Diskless, SwapServerOptionReplacesTheRootServer)
{
	g_peer = [](const Sent &s) {
		BootpReply r;
		r.xid = xid_of(s);
		r.sname = "bootserver";
		r.options = opt(16, addr_bytes(OTHER)) + opt(17, text("/p4032")) + Bytes{255};
		g_replies.push_back({bootp_reply(r), SERVER, 67});
	};
	ASSERT_EQ(nfs_bootdhcp(&nd, nullptr), 0);
	EXPECT_TRUE(printed("nfs_boot: BOOTP next-server: 198.51.100.1"));
	EXPECT_EQ(nd.nd_root.ndm_saddr.sin_addr.s_addr, htonl(OTHER));
	// The name "bootserver" is not used, since it belongs to the next-server and not to the host
	// from option 16.
	EXPECT_STREQ(nd.nd_root.ndm_host, "198.51.100.9:/p4032");
}

/* The host text holds at most 89 characters: a path that does not fit is left off. */
TEST_F(Diskless, HostTextLimits)
{
	struct Case { std::string sname, path, want; bool overload; };
	const std::string s63(63, 'h'), s64(64, 'h');
	// 63 + 1 + 25 = 89 characters just fit. One more in the path makes 90, and then the name
	// stands alone, without colon or a shortened path.
	const std::vector<Case> cases = {
	    {s63, "/" + std::string(24, 'p'), s63 + ":/" + std::string(24, 'p'), false},
	    {s63, "/" + std::string(25, 'p'), s63, false},
	    {s64, "/x", s63 + ":/x", false},	/* an unterminated name is cut at 63 */
	    {"named", "/x", "198.51.100.1:/x", true},	/* the name field holds options */
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.want);
		SetUp();
		g_peer = [&c](const Sent &s) {
			BootpReply r;
			r.xid = xid_of(s);
			r.sname = c.sname;
			// Option 52 with value 2 says that the server name field carries options, so its text
			// must not be taken for a name and the address is used.
			r.options = (c.overload ? opt(52, {2}) : Bytes{}) + opt(17, text(c.path)) +
			    Bytes{255};
			g_replies.push_back({bootp_reply(r), SERVER, 67});
		};
		ASSERT_EQ(nfs_bootdhcp(&nd, nullptr), 0);
		EXPECT_EQ(std::string(nd.nd_root.ndm_host), c.want);
		TearDown();
	}
}

TEST_F(Diskless, UnsupportedInterfaceTypeAndSetupFailures)
{
	g_sdl.sdl.sdl_iftype = IFT_LOOP;
	EXPECT_EQ(nfs_bootdhcp(&nd, nullptr), EINVAL);
	EXPECT_TRUE(printed("bootp: unsupported interface type 24"));
	EXPECT_TRUE(g_sent.empty());

	// A fresh start also empties the console, so lines from the first half cannot satisfy the
	// checks below.
	SetUp();
	// Set after SetUp, which clears this list. The first interface request already fails, so
	// nothing may be sent.
	g_ioctl_errors = {{SIOCAIFADDR, EPERM}};
	EXPECT_EQ(nfs_bootdhcp(&nd, nullptr), EPERM);
	EXPECT_TRUE(printed("setaddress, error=1"));
	EXPECT_TRUE(printed("nfs_boot: set ifaddr zero, error=1"));
	EXPECT_TRUE(g_sent.empty());
}

/* Token ring answers with hardware type 6. */
TEST_F(Diskless, TokenRingUsesHardwareTypeSix)
{
	g_sdl.sdl.sdl_iftype = 9;
	g_peer = [](const Sent &s) {
		// Byte 1 is the request's hardware type. The reply below still says 1 there and is taken,
		// so the client must not compare that byte.
		EXPECT_EQ(s.bytes[1], 6);
		BootpReply r;
		r.xid = xid_of(s);
		r.options = Bytes{255};
		g_replies.push_back({bootp_reply(r), SERVER, 67});
	};
	EXPECT_EQ(nfs_bootdhcp(&nd, nullptr), 0);
	EXPECT_EQ(g_sent.size(), 1u);
}

TEST_F(Diskless, InitFindsTheInterfaceAndNeedsAMethod)
{
	// ifunit knows just "tlp0", so any other device name gives no interface.
	std::strcpy(dev.dv_xname, "tlp9");
	EXPECT_EQ(nfs_boot_init(&nd, nullptr), ENXIO);
	EXPECT_TRUE(printed("nfs_boot: 'tlp9' not found"));

	SetUp();
	// SetUp switches the method on, so it is switched off after that call. The interface is looked
	// up and stored before the missing method is noticed.
	nfs_boot_rfc951 = 0;
	EXPECT_EQ(nfs_boot_init(&nd, nullptr), EADDRNOTAVAIL);
	EXPECT_EQ(nd.nd_ifp, g_ifp);
	EXPECT_TRUE(g_sent.empty());
	EXPECT_FALSE(printed("nfs_boot: trying DHCP/BOOTP"));
}

/* The whole sequence: DHCP, the default route, the mount daemon and the NFS port. */
TEST_F(Diskless, InitRunsDhcpRouteAndRootHandle)
{
	RpcServer server;
	g_peer = [&server](const Sent &s) {
		// One peer plays all servers and tells them apart by destination port.
		if (s.dport == 67)
			dhcp_server(s);
		else
			server(s);
	};
	ASSERT_EQ(nfs_boot_init(&nd, nullptr), 0);
	EXPECT_EQ(lines().front(), "nfs_boot: trying DHCP/BOOTP");
	bool routed = false;
	// Searched for anywhere in the log, since its place among the calls is not what this test is
	// about.
	for (auto &l : g_log)
		routed |= l == "route 1 0.0.0.0/0.0.0.0 via 198.51.100.254 flags 0x803";
	EXPECT_TRUE(routed);
	const struct nfs_args &a = nd.nd_root.ndm_args;
	EXPECT_EQ(a.flags, 0x8280);
	EXPECT_EQ(a.fhsize, 28);
	EXPECT_EQ(Bytes(nd.nd_root.ndm_fh, nd.nd_root.ndm_fh + 28), fh_bytes(28, 0x40));
	EXPECT_EQ(nd.nd_root.ndm_saddr.sin_port, htons(2049));
}

/* ---- The RPC client. ---- */

TEST_F(Diskless, RootHandleFromMountV3GoldenCalls)
{
	RpcServer server;
	g_peer = std::ref(server);
	set_root("198.51.100.1:/p4032");
	ASSERT_EQ(nfs_boot_rootfh(&nd.nd_root, nullptr), 0);

	ASSERT_EQ(g_sent.size(), 3u);
	/* RFC 1831 call header, AUTH_UNIX with five zero words, no verifier; RFC 1833 GETPORT. */
	const Bytes getport = words({0xffffff01u, 0, 2, 100000, 2, 3, 1, 20, 0, 0, 0, 0, 0, 0, 0,
	    100005, 3, 17, 0});
	EXPECT_EQ(g_sent[0].bytes, getport);
	EXPECT_EQ(g_sent[0].dst, SERVER);
	EXPECT_EQ(g_sent[0].dport, 111);
	EXPECT_EQ(g_sent[0].sport, 1023);
	// The second call has the next xid. The path is sent as its length, 6, and its bytes with two
	// zeros to reach a multiple of four.
	const Bytes mnt = words({0xffffff02u, 0, 2, 100005, 3, 1, 1, 20, 0, 0, 0, 0, 0, 0, 0, 6}) +
	    text("/p4032") + Bytes{0, 0};
	EXPECT_EQ(g_sent[1].bytes, mnt);
	EXPECT_EQ(g_sent[1].dport, 635);
	// The first 60 bytes are the call header already compared above; what remains are the GETPORT
	// arguments for NFS version 3.
	EXPECT_EQ(Bytes(g_sent[2].bytes.begin() + 60, g_sent[2].bytes.end()),
	    words({100003, 3, 17, 0}));
	// These calls go to a known host, so their sockets must not have broadcasting switched on.
	for (const Sent &s : g_sent)
		EXPECT_FALSE(s.broadcast_opt);

	const struct nfs_args &a = nd.nd_root.ndm_args;
	EXPECT_EQ(a.version, 0);
	EXPECT_EQ(a.proto, 0);
	EXPECT_EQ(a.sotype, SOCK_DGRAM);
	EXPECT_EQ(a.flags, 0x8280);
	EXPECT_EQ(a.addrlen, 16);
	EXPECT_EQ(a.fhsize, 28);
	EXPECT_EQ(Bytes(nd.nd_root.ndm_fh, nd.nd_root.ndm_fh + 28), fh_bytes(28, 0x40));
	EXPECT_EQ(nd.nd_root.ndm_saddr.sin_port, htons(2049));
}

TEST_F(Diskless, MountDaemonWithoutVersionThreeGivesAVersionTwoRoot)
{
	RpcServer server;
	// The portmapper still gives a port for version 3, so the refusal comes from the mount daemon
	// itself.
	server.mount_versions = {1, 2};
	// std::ref makes the peer use this very object. A copy inside g_peer would do the recording,
	// and server.calls would stay empty.
	g_peer = std::ref(server);
	set_root("198.51.100.1:/p4032");
	ASSERT_EQ(nfs_boot_rootfh(&nd.nd_root, nullptr), 0);
	std::vector<std::string> seen;
	for (const Call &c : server.calls)
		seen.push_back(std::to_string(c.prog) + "/" + std::to_string(c.vers) +
		    (c.prog == 100000 ? " for " + std::to_string(get32(c.args, 0)) + "/" +
		    std::to_string(get32(c.args, 4)) : ""));
	// The port is looked up again for each mount version, and NFS is then asked for in version 2,
	// matching the handle obtained.
	const std::vector<std::string> want = {"100000/2 for 100005/3", "100005/3",
	    "100000/2 for 100005/2", "100005/2", "100000/2 for 100003/2"};
	EXPECT_EQ(seen, want);
	// This differs from the version 3 result, 0x8280, by the bit 0x200.
	EXPECT_EQ(nd.nd_root.ndm_args.flags, 0x8080);
	EXPECT_EQ(nd.nd_root.ndm_args.fhsize, 32);
	EXPECT_EQ(Bytes(nd.nd_root.ndm_fh, nd.nd_root.ndm_fh + 32), fh_bytes(32, 0x20));
}

/* A portmapper that knows no version 3 daemon answers port 0: the next version is tried. */
TEST_F(Diskless, PortZeroFromThePortmapperTriesTheNextVersion)
{
	RpcServer server;
	server.mount_versions = {1, 2};
	server.pmap_knows_all = false;
	g_peer = std::ref(server);
	set_root("198.51.100.1:/p4032");
	ASSERT_EQ(nfs_boot_rootfh(&nd.nd_root, nullptr), 0);
	ASSERT_GE(server.calls.size(), 3u);
	// The entry after the first lookup must be the next lookup and not a mount call.
	EXPECT_EQ(server.calls[1].prog, 100000u) << "no call went to port 0";
	EXPECT_EQ(nd.nd_root.ndm_args.fhsize, 32);
}

TEST_F(Diskless, VersionThreeHandleOfSixtyFiveBytesIsBadRpc)
{
	RpcServer server;
	// One byte over the longest handle accepted; the second half shows that 64 still passes. The
	// number 72 in the message is EBADRPC.
	server.v3_fhlen = 65;
	g_peer = std::ref(server);
	set_root("198.51.100.1:/p4032");
	EXPECT_EQ(nfs_boot_rootfh(&nd.nd_root, nullptr), EBADRPC);
	EXPECT_TRUE(printed("nfs_boot: mountd `198.51.100.1:/p4032', error=72"));

	SetUp();
	RpcServer s64;
	s64.v3_fhlen = 64;
	g_peer = std::ref(s64);
	set_root("198.51.100.1:/p4032");
	EXPECT_EQ(nfs_boot_rootfh(&nd.nd_root, nullptr), 0);
	EXPECT_EQ(nd.nd_root.ndm_args.fhsize, 64);
}

TEST_F(Diskless, HostTextWithoutColonFailsBeforeAnyCall)
{
	// The path is what follows the colon, so without one there is nothing to ask the mount daemon
	// for, and no socket is opened.
	set_root("198.51.100.1");
	EXPECT_EQ(nfs_boot_rootfh(&nd.nd_root, nullptr), EIO);
	EXPECT_TRUE(printed("nfs_boot: getfh - no pathname"));
	EXPECT_TRUE(g_sent.empty());
	EXPECT_TRUE(g_log.empty());
}

/* Replies with another xid, or from a host not called, are passed over. */
TEST_F(Diskless, ForeignRepliesAreIgnoredWhileWaiting)
{
	struct Case { const char *name; uint32_t xid_delta, from; };
	for (const Case &c : {Case{"another xid", 1, SERVER}, Case{"another host", 0, OTHER}}) {
		SCOPED_TRACE(c.name);
		SetUp();
		g_peer = [&c](const Sent &s) {
			const uint32_t xid = get32(s.bytes, 0);
			// The foreign reply is queued first and carries port 4242, so taking it by mistake
			// would show in the result.
			g_replies.push_back({accepted(xid + c.xid_delta, 0, words({4242})), c.from, 111});
			g_replies.push_back({accepted(xid, 0, words({635})), SERVER, 111});
		};
		struct sockaddr_in sin = {16, AF_INET, 0, {htonl(SERVER)}, {}};
		uint16_t port = 0;
		ASSERT_EQ(krpc_portmap(&sin, 100005, 3, 17, &port, nullptr), 0);
		EXPECT_EQ(ntohs(port), 635);
		EXPECT_EQ(g_sent.size(), 1u);
		TearDown();
	}
}

TEST_F(Diskless, ReplyHeadersMapToErrors)
{
	struct Case { const char *name; std::function<Bytes(uint32_t)> reply; int error; };
	// Each case builds a reply for the xid it is given. The verifier case claims 40 bytes with a
	// single word behind it, so its length must be checked against the chain; the last case has a
	// real eight-byte verifier that must be skipped to reach the status.
	const std::vector<Case> cases = {
	    {"authentication error", [](uint32_t x) { return denied(x, 1); }, EAUTH},
	    {"rpc mismatch", [](uint32_t x) { return denied(x, 0); }, ERPCMISMATCH},
	    {"other denial", [](uint32_t x) { return denied(x, 7); }, EBADRPC},
	    {"program unavailable", [](uint32_t x) { return accepted(x, 1); }, EPROGUNAVAIL},
	    {"version mismatch", [](uint32_t x) { return accepted(x, 2, words({2, 2})); }, EPROGMISMATCH},
	    {"procedure unavailable", [](uint32_t x) { return accepted(x, 3); }, EPROCUNAVAIL},
	    {"garbage args", [](uint32_t x) { return accepted(x, 4); }, EBADRPC},
	    {"verifier beyond the reply", [](uint32_t x) { return words({x, 1, 0, 0, 40, 0}); }, EBADRPC},
	    {"success behind a verifier", [](uint32_t x) {
		    return accepted(x, 0, words({9, 9}), Bytes{1, 2, 3, 4, 5, 0, 0, 0});
	        }, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		SetUp();
		g_peer = [&c](const Sent &s) {
			g_replies.push_back({c.reply(get32(s.bytes, 0)), SERVER, 700});
		};
		struct sockaddr_in sin = {16, AF_INET, htons(700), {htonl(SERVER)}, {}};
		// The pointer is used both ways: the arguments go in and are consumed, and the results
		// come back in it, or null after an error.
		struct mbuf *m = xdr_string_encode("x", 1);
		EXPECT_EQ(krpc_call(&sin, 100005, 3, 1, &m, nullptr, nullptr), c.error);
		if (c.error == 0) {
			/* The header and the verifier's body are gone: the results remain. */
			EXPECT_EQ(inetfx::bytes(m), (words({9, 9})));
			m_freem(m);
		} else {
			EXPECT_EQ(m, nullptr);
		}
		TearDown();
	}
}

TEST_F(Diskless, ReservedPortsAreTriedDownward)
{
	g_busy_ports = {1023, 1022};
	g_peer = [](const Sent &s) {
		// The upper half is set on purpose: 0x12340811 has to come out as port 0x0811.
		g_replies.push_back({accepted(get32(s.bytes, 0), 0, words({0x12340811})), SERVER, 111});
	};
	struct sockaddr_in sin = {16, AF_INET, 0, {htonl(SERVER)}, {}};
	uint16_t port = 0;
	ASSERT_EQ(krpc_portmap(&sin, 100003, 3, 17, &port, nullptr), 0);
	EXPECT_EQ(ntohs(port), 0x0811) << "the low 16 bits of the result";
	// 1023 and 1022 are refused, so the third attempt succeeds.
	EXPECT_EQ(g_sent[0].sport, 1021);
	// The lookup writes the portmapper's port into the caller's address.
	EXPECT_EQ(sin.sin_port, htons(111));

	SetUp();
	// Filling 512 to 1023 leaves no reserved port to use. The search must stop at 512 and close
	// its socket, which is why that bind is the last entry but one.
	for (int p = 512; p < 1024; p++)
		g_busy_ports.insert((uint16_t)p);
	struct mbuf *m = xdr_string_encode("x", 1);
	EXPECT_EQ(krpc_call(&sin, 100005, 3, 1, &m, nullptr, nullptr), EADDRINUSE);
	EXPECT_EQ(m, nullptr);
	EXPECT_TRUE(printed("bind failed"));
	EXPECT_EQ(g_log[g_log.size() - 2], "bind 512");
	EXPECT_TRUE(g_sent.empty());
}

TEST_F(Diskless, CallsFailEarlyWithTheArgumentsFreed)
{
	struct sockaddr_in sin = {16, AF_INET6, 0, {htonl(SERVER)}, {}};
	struct mbuf *m = xdr_string_encode("x", 1);
	EXPECT_EQ(krpc_call(&sin, 100005, 3, 1, &m, nullptr, nullptr), EAFNOSUPPORT);
	EXPECT_EQ(m, nullptr);
	// The address family is checked before a socket is made, so the log stays empty.
	EXPECT_TRUE(g_log.empty());

	sin.sin_family = AF_INET;
	g_socreate_error = ENOBUFS;
	m = xdr_string_encode("x", 1);
	EXPECT_EQ(krpc_call(&sin, 100005, 3, 1, &m, nullptr, nullptr), ENOBUFS);
	// The caller's arguments are freed on this path too; TearDown would count them otherwise.
	EXPECT_EQ(m, nullptr);

	/* Asking the portmapper for itself needs no call. */
	uint16_t port = 0;
	EXPECT_EQ(krpc_portmap(&sin, 100000, 2, 17, &port, nullptr), 0);
	EXPECT_EQ(ntohs(port), 111);
}

TEST_F(Diskless, NoRpcAnswerTimesOut)
{
	struct sockaddr_in sin = {16, AF_INET, 0, {htonl(SERVER)}, {}};
	uint16_t port = 0;
	EXPECT_EQ(krpc_portmap(&sin, 100005, 3, 17, &port, nullptr), ETIMEDOUT);
	// The same schedule as for BOOTP: eight sends within 30 seconds.
	EXPECT_EQ(g_sent.size(), 8u);
	EXPECT_EQ(g_now, 30);
}

TEST_F(Diskless, LongPathIsNotEncodable)
{
	RpcServer server;
	g_peer = std::ref(server);
	set_root("198.51.100.1:/p");
	/* The host text cannot hold such a path; the mount daemon call is given it directly. */
	const std::string path = "/" + std::string(2044, 'p');
	// The path has 2045 bytes and needs four more for its length, one more than a 2048-byte buffer
	// holds.
	EXPECT_EQ(nfs_boot_mountd(&nd.nd_root.ndm_saddr, path.c_str(), &nd.nd_root.ndm_args,
	    nd.nd_root.ndm_fh, nullptr), ENOMEM);
	EXPECT_FALSE(printed("nfs_boot: mountd error=12"));
	ASSERT_EQ(server.calls.size(), 1u) << "only the port lookup went out";
	EXPECT_EQ(server.calls[0].prog, 100000u);
}

TEST_F(Diskless, XdrStringsAndAddresses)
{
	// With the four-byte length word, 2045 makes 2049 and is refused, while 2044 makes exactly
	// 2048, which needs external storage.
	EXPECT_EQ(xdr_string_encode(std::string(2045, 'a').c_str(), 2045), nullptr);
	struct mbuf *m = xdr_string_encode(std::string(2044, 'a').c_str(), 2044);
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(m->m_len, 2048);
	EXPECT_TRUE(m->m_flags & MB_EXTERNAL);
	m_freem(m);
	m = xdr_string_encode("abcde", 5);
	EXPECT_EQ(inetfx::bytes(m), (words({5}) + text("abcde") + Bytes{0, 0, 0}));
	EXPECT_FALSE(m->m_flags & MB_EXTERNAL);

	/* Decoding copies what fits, terminates it and steps over the padded string. */
	struct mbuf *t = m_get(M_WAIT, MT_DATA);
	const uint32_t tail = htonl(0xabcdef01u);
	std::memcpy(t->m_data, &tail, 4);
	t->m_len = 4;
	// The word after the string goes into a second mbuf, so decoding has to use up the first one
	// and go on in the next.
	m->m_next = t;
	char buf[4];
	// On entry this is the room without the terminator, on return the number of bytes copied.
	// Three of the five are kept, yet all eight padded ones are stepped over.
	int len = 3;
	m = xdr_string_decode(m, buf, &len);
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(len, 3);
	EXPECT_STREQ(buf, "abc");
	EXPECT_EQ(inetfx::bytes(m), (words({0xabcdef01u})));
	m_freem(m);

	/* A length past the chain is refused, not read. */
	m = inetfx::chain(words({100}) + text("ab"));
	len = 3;
	// The chain is gone after a refusal, so it is not freed here.
	EXPECT_EQ(xdr_string_decode(m, buf, &len), nullptr);

	struct in_addr ia = {htonl(SERVER)};
	m = xdr_inaddr_encode(&ia);
	// An address travels as the type 1 and then one whole word for each of its four bytes.
	EXPECT_EQ(inetfx::bytes(m), (words({1, 198, 51, 100, 1})));
	struct in_addr out = {0};
	m = xdr_inaddr_decode(m, &out);
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(out.s_addr, htonl(SERVER));
	// The emptied mbuf is still returned and has to be freed.
	EXPECT_EQ(m->m_len, 0);
	m_freem(m);
	m = inetfx::chain(words({2, 1, 2, 3, 4}));
	// A non-zero start value proves that the wrong address type, 2, clears the result and does not
	// merely leave it alone.
	out.s_addr = 1;
	m = xdr_inaddr_decode(m, &out);
	EXPECT_EQ(out.s_addr, 0u);
	m_freem(m);
}

/* ---- The root mount. ---- */

class MountRoot : public Diskless {
protected:
	long nfsmnt0 = 0, mount0 = 0;
	RpcServer server;

	void
	SetUp() override
	{
		Diskless::SetUp();
		// Destroying and rebuilding in place returns every member to its initial value, strings
		// and vectors included.
		g_mw.~MountWorld();
		new (&g_mw) MountWorld();
		nfs_vfsops.vfs_refcount = 0;
		std::memset(&g_mw.root, 0, sizeof(g_mw.root));
		tailq_init(&mountlist);
		rootvp = nullptr;
		// A small start value, so a test can see whether the mount code moved the clock.
		vx::time.tv_sec = 5;
		// Counted after the base fixture's set-up, before the mount code allocates anything.
		nfsmnt0 = mbw::malloc_live(M_NFSMNT);
		mount0 = mbw::malloc_live(M_MOUNT);
		g_peer = [this](const Sent &s) {
			if (s.dport == 67)
				dhcp_server(s);
			else
				server(s);
		};
	}
	void
	TearDown() override
	{
		EXPECT_EQ(mbw::malloc_live(M_NFSMNT), nfsmnt0) << "the boot record freed";
		EXPECT_EQ(g_mw.busy, 0) << "the mount unbusied";
		// A successful root mount stays mounted, so its record is freed here before the count is
		// compared. A record that never reached the list would show as a leak.
		while (struct mount *mp = tailq_first(&mountlist)) {
			tailq_remove(&mountlist, mp, &mount::mnt_list);
			free(mp, M_MOUNT);
		}
		EXPECT_EQ(mbw::malloc_live(M_MOUNT), mount0);
		Diskless::TearDown();
	}
};

TEST_F(MountRoot, OnlyAnInterfaceIsANetworkRoot)
{
	dev.dv_class = DV_DISK;
	EXPECT_EQ(nfs_mountroot(), ENODEV);
	EXPECT_TRUE(g_sent.empty());
	// The device class is checked first, before the clock is changed or a packet is sent.
	EXPECT_EQ(vx::time.tv_sec, 5) << "the clock is left alone";
}

TEST_F(MountRoot, MountsTheRootFoundByDhcpAndTheMountDaemon)
{
	g_mw.atime = 1700000000;
	ASSERT_EQ(nfs_mountroot(), 0);
	EXPECT_GE(vx::time.tv_sec, 60);
	EXPECT_EQ(g_mw.allocated_as, "nfs /");
	EXPECT_EQ(g_mw.pth, "/");
	EXPECT_EQ(g_mw.hst, "198.51.100.1:/p4032");
	EXPECT_EQ(g_mw.args.flags, 0x8280);
	EXPECT_EQ(g_mw.args.sotype, SOCK_DGRAM);
	EXPECT_EQ(g_mw.fh, fh_bytes(28, 0x40));
	/* The server's address with the NFS port the portmapper gave. */
	const Bytes nam = {16, AF_INET, 0x08, 0x01, 198, 51, 100, 1, 0, 0, 0, 0, 0, 0, 0, 0};
	// Port 2049 is 0x0801, in network order behind the length and family bytes.
	EXPECT_EQ(g_mw.nam, nam);
	EXPECT_TRUE(printed("root on 198.51.100.1:/p4032"));
	ASSERT_EQ(tailq_first(&mountlist), g_mw.mp);
	EXPECT_EQ(g_mw.mp->mnt_vnodecovered, nullptr);
	EXPECT_EQ(rootvp, &g_mw.root);
	// The access time was chosen; the modification time would have given 1700000100.
	EXPECT_EQ(g_mw.rootfstimes, std::vector<vx::time_t>{1700000000});
	EXPECT_EQ(nfs_vfsops.vfs_refcount, 1);
}

TEST_F(MountRoot, FailedMountCleansUpTheInterface)
{
	// The default route the boot sets up is only logged by rtrequest, so the clean-up needs this
	// one to have something to delete.
	add_route(0, 0, 0xc63364fe, g_ifp);
	g_mw.mountnfs_error = EACCES;
	EXPECT_EQ(nfs_mountroot(), EACCES);
	EXPECT_TRUE(printed("nfs_mountroot: mount / failed: 13"));
	EXPECT_FALSE(printed("root on 198.51.100.1:/p4032"));
	EXPECT_TRUE(tailq_empty(&mountlist));
	EXPECT_EQ(rootvp, nullptr);
	EXPECT_EQ(nfs_vfsops.vfs_refcount, 0) << "the type's mount count lowered again";
	EXPECT_EQ(mbw::malloc_live(M_MOUNT), mount0) << "the mount record freed";
	/* The address goes, the interface goes down, its routes are flushed. */
	const std::vector<std::string> tail(g_log.end() - 8, g_log.end());
	// The address removed is the leased one this time, because the boot itself had succeeded.
	const std::vector<std::string> want = {
	    "socreate", "ioctl 0x80206919 198.51.100.3", "soclose",
	    "socreate", "ioctl 0xc0206911 flags 0x43", "ioctl 0x80206910 flags 0x42", "soclose",
	    "route 2 0.0.0.0/0.0.0.0 via 198.51.100.254 flags 0x0"};
	EXPECT_EQ(tail, want);
	EXPECT_TRUE(g_mw.rootfstimes.empty());
}

TEST_F(MountRoot, FailedBootLeavesNoMount)
{
	g_peer = nullptr;
	EXPECT_EQ(nfs_mountroot(), ETIMEDOUT);
	// The boot fails before a mount record is asked for, so there is none to undo.
	EXPECT_TRUE(g_mw.allocated_as.empty());
	EXPECT_EQ(g_mw.busy, 0);
}

TEST_F(MountRoot, RootWithoutAttributesIsFatal)
{
	g_mw.getattr_error = EIO;
	// On the host a panic is thrown as an exception, so nfs_mountroot is left midway and its own
	// clean-up does not run.
	try {
		(void)nfs_mountroot();
		ADD_FAILURE() << "no panic";
	} catch (const vxhost::Panic &p) {
		EXPECT_NE(std::string(p.what()).find("nfs_mountroot: getattr for root"), std::string::npos)
		    << p.what();
	}
	/* The panic leaves the record as it was; nothing after it is checked. */
	nfsmnt0 = mbw::malloc_live(M_NFSMNT);
	g_mw.busy = 0;
}

} // namespace
