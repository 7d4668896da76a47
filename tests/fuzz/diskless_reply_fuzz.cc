// Replies a diskless boot takes from the wire: the first byte picks the kind (bits 0-1:
// 0 a BOOTP/DHCP reply, 1 a portmapper reply, 2 a mount reply whose version is bits 2-3
// (1 to 3)) and, in its high bits, how the rest is cut into mbufs. A BOOTP reply goes
// through the reply check and, when taken, the extraction with a fixed context; RPC
// replies through the check, the reply header and the port or handle decoding. No input
// may read past its bytes, names and handles stay within their limits, and every mbuf
// is back after each input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net_fuzz_world.h"
#include "kern/device.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/rootconf.h"
#include "kern/systm.h"
#include "kern/mbuf.h"
#include "kern/param.h"
#include "kern/socket.h"
#include "kern/sysctl.h"
#include "lib/kernel-support/libkern.h"
#include "net/route.h"
#include "netinet/in.h"
#include "nfs/krpc.h"
#include "nfs/nfs.h"
#include "nfs/nfsdiskless.h"

using namespace vx;

/* The calls the boot makes are never reached from here. */
namespace vx {
const char ostype[] = "Vorlix";
const char osrelease[] = "3.0";
char hostname[MAXHOSTNAMELEN];
int hostnamelen;
char domainname[MAXHOSTNAMELEN];
int domainnamelen;
struct device *root_device;
struct radix_node_head *rt_tables[RT_NTABLES];
int socreate(int, struct socket **, int, int, struct proc *) { abort(); }
int soclose(struct socket *) { abort(); }
int sosetopt(struct socket *, int, int, struct mbuf *) { abort(); }
int sobind(struct socket *, struct mbuf *, struct proc *) { abort(); }
int rtrequest(int, struct sockaddr *, struct sockaddr *, struct sockaddr *, int,
    struct rtentry **) { abort(); }
int ltsleep(const volatile void *, int, const char *, int, volatile struct simplelock *)
{
	abort();
}
}

namespace {

const uint8_t MAC[6] = {0x02, 0, 0, 0, 0, 0x03};
constexpr uint32_t XID = 0xffffff01u;
constexpr uint32_t SERVER = 0xc6336401u;

void
bootp(struct mbuf *m)
{
	/* Exactly the reply buffer's size, so that a write past it is seen. */
	std::vector<uint8_t> buf(BOOTP_REPLYMAX);
	struct nfs_bootpc_ctx ctx;
	std::memset(&ctx, 0, sizeof(ctx));
	ctx.xid = XID;
	ctx.haddr = MAC;
	ctx.halen = 6;
	ctx.replybuf = buf.data();
	ctx.expected_dhcpmsgtype = (m->m_pkthdr.len & 1) ? 2 : 5;
	if (nfs_bootpc_check(m, nullptr, &ctx) != 0)
		return;
	if (ctx.replylen < BOOTP_REPLYMIN || ctx.replylen > BOOTP_REPLYMAX)
		abort();
	/* The reply is handed over in a buffer just as long as it is. */
	std::vector<uint8_t> reply(buf.begin(), buf.begin() + ctx.replylen);
	struct nfs_diskless_info nd;
	std::memset(&nd, 0, sizeof(nd));
	nfs_bootpc_extract(reply.data(), (int)reply.size(), &nd);
	if (std::memchr(nd.nd_root.ndm_host, 0, sizeof(nd.nd_root.ndm_host)) == nullptr ||
	    std::strlen(hostname) >= MAXHOSTNAMELEN || std::strlen(domainname) >= MAXHOSTNAMELEN ||
	    (size_t)hostnamelen != std::strlen(hostname))
		abort();
	if (nd.nd_root.ndm_saddr.sin_family != AF_INET || nd.nd_root.ndm_saddr.sin_len != 16)
		abort();
}

/* An RPC reply: the check with the call's context, then the header; 0 leaves *mp. */
int
rpc(struct mbuf **mp)
{
	struct krpc_ctx kc;
	kc.xid = htonl(XID);
	kc.any_sender = false;
	kc.server.s_addr = htonl(SERVER);
	struct mbuf *from = m_get(M_DONTWAIT, MT_SONAME);
	struct sockaddr_in sin = {16, AF_INET, htons(111), {htonl(SERVER)}, {}};
	std::memcpy(from->m_data, &sin, sizeof(sin));
	from->m_len = sizeof(sin);
	int r = krpc_check_reply(*mp, from, &kc);
	m_freem(from);
	if (r != 0)
		return EBADRPC;
	return krpc_reply_header(mp);
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2)
		return 0;
	const uint8_t ctl = data[0];
	struct mbuf *m = netfuzz::chain(data + 1, size - 1, (uint8_t)(ctl >> 4), nullptr);
	if (m == nullptr)
		return 0;
	switch (ctl & 3) {
	case 0:
		bootp(m);
		m_freem(m);
		break;
	case 1:
		if (rpc(&m) == 0) {
			/* As the port lookup reads it. */
			if (m->m_len < 4)
				m = m_pullup(m, 4);
			if (m != nullptr)
				m_freem(m);
		} else {
			m_freem(m);
		}
		break;
	default: {
		int vers = (ctl >> 2) & 3;
		if (vers == 0)
			vers = 3;
		if (rpc(&m) != 0) {
			m_freem(m);
			break;
		}
		uint8_t fh[NFS_DL_FHMAX + 8];
		std::memset(fh, 0xa5, sizeof(fh));
		struct nfs_args args;
		std::memset(&args, 0, sizeof(args));
		args.fhsize = -1;
		if (nfs_boot_mountd_reply(m, vers, &args, fh) == 0) {
			if (args.fhsize < 0 || args.fhsize > NFS_DL_FHMAX ||
			    (vers != 3 && args.fhsize != 32))
				abort();
			for (int i = NFS_DL_FHMAX; i < (int)sizeof(fh); i++)
				if (fh[i] != 0xa5)
					abort();
		}
		break;
	}
	}
	if (netfuzz::buffers_out() != 0)
		abort();
	return 0;
}
