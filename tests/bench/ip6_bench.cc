// IPv6 input and its checksum, after the NFS lines have started the protocol families
// (lo0 is up, so it holds ::1): a 1280-byte packet of protocol 253 from ::1 to ::1 taken
// off ip6intrq by ip6intr through ip6_input to its row, the raw row that hands it to a
// raw socket of that protocol (drained outside the marks); and in6_cksum over a 1500-byte
// packet in one cluster. Least of the rounds, less an empty measurement.
#include "bench_counter.h"
#include "kern/lwp.h"
#include "kern/mbuf.h"
#include "kern/proc.h"
#include "kern/socket.h"
#include "kern/systm.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/if_loop.h"
#include "netinet6/in6.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"

namespace {

constexpr int kRounds = 16;
constexpr uint8_t kProto = 253;

/* A packet of len bytes from ::1 to ::1 in one cluster, as lo0 hands it up. */
struct mbuf *
loopback_packet(uint32_t len)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m_clget(m, M_WAIT);
	if ((m->m_flags & MB_EXTERNAL) == 0)
		panic("bench: no cluster for the IPv6 packet");
	m->m_len = m->m_pkthdr.len = (int)len;
	m->m_pkthdr.rcvif = lo0ifp;
	memset(m->m_data, 0, len);
	auto *ip6 = reinterpret_cast<struct ip6_hdr *>(m->m_data);
	ip6->ip6_flow = htonl((uint32_t)IPV6_VERSION << 24);
	ip6->ip6_plen = htons((uint16_t)(len - sizeof(struct ip6_hdr)));
	ip6->ip6_nxt = kProto;
	ip6->ip6_hlim = 64;
	ip6->ip6_src.s6_addr[15] = 1;
	ip6->ip6_dst.s6_addr[15] = 1;
	for (uint32_t i = sizeof(struct ip6_hdr); i < len; i++)
		m->m_data[i] = (char)(i * 7);
	return m;
}

} // namespace

void
bench_ip6(void)
{
	struct socket *so;
	if (socreate(AF_INET6, &so, SOCK_RAW, kProto, curlwp->l_proc) != 0)
		panic("bench: no raw IPv6 socket");
	uint32_t base = 0, in = 0, sum = 0;
	for (int r = 0; r < kRounds; r++) {
		uint32_t t0 = insns();
		uint32_t d = insns() - t0;
		if (r == 0 || d < base)
			base = d;

		const uint64_t delivered = ip6stat.delivered;
		struct mbuf *m = loopback_packet(1280);
		int s = splnet();
		ifq_enqueue(&ip6intrq, m);
		t0 = insns();
		ip6intr();
		d = insns() - t0;
		splx(s);
		if (ip6stat.delivered != delivered + 1 || so->so_rcv.sb_cc == 0)
			panic("bench: the IPv6 packet did not reach its row");
		s = splnet();
		sbflush(&so->so_rcv);
		splx(s);
		if (r == 0 || d < in)
			in = d;

		m = loopback_packet(1500);
		t0 = insns();
		(void)in6_cksum(m, kProto, sizeof(struct ip6_hdr), 1500 - sizeof(struct ip6_hdr));
		d = insns() - t0;
		m_freem(m);
		if (r == 0 || d < sum)
			sum = d;
	}
	(void)soclose(so);
	printf("bench: ip6_input_1280 %u\n", (unsigned)(in - base));
	printf("bench: in6_cksum_1500 %u\n", (unsigned)(sum - base));
}
