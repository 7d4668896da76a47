// The NetBIOS datagram proxy: the source address and port a datagram names in its own
// header are made to agree with the translated IP and UDP headers.
#include "kern/systm.h"
#include "kern/mbuf.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/pktfilter/tarvex_rcmd.h"

KERNEL_BEGIN

int netbios_proxy_init;

namespace {

constexpr int kUdpHdr = 8;
/* Message type, flags and datagram id, then the source address and port. */
constexpr int kSrcOff = kUdpHdr + 4;
constexpr int kMinPayload = 11;

}  // namespace

int
ippr_netbios_init(void)
{
	netbios_proxy_init = 1;
	return 0;
}

void
ippr_netbios_fini(void)
{
	netbios_proxy_init = 0;
}

int
ippr_netbios_out(struct fr_pktinfo *pi, struct ap_session *, struct nat_session *)
{
	auto *ip = reinterpret_cast<struct ip *>(pi->pk_ip);
	const int hlen = ip->ip_hl << 2;
	/* Bytes of the datagram (not of a trailer) in the first buffer. */
	int have = pi->pk_m->m_len - pi->pk_ipoff;
	if (have > ip->ip_len)
		have = ip->ip_len;
	if (have - hlen - kUdpHdr < kMinPayload)
		return 0;
	char *p = pi->pk_ip + hlen;
	memcpy(p + kSrcOff, &ip->ip_src.s_addr, 4);
	memcpy(p + kSrcOff + 4, p, 2);	/* the UDP source port */
	return 0;
}

KERNEL_END
