// The tunnel's costs on the board, in simulated instructions per 1400-byte inner packet:
// gif_output through the unit's soft interrupt (the outer header, the route, IPv4 output,
// Ethernet framing) to be0's send queue, and encap4_input through the dispatcher, the
// source checks and decapsulation to ipintrq. After bench_arp: be0 holds 192.168.7.1/24
// and a resolved neighbour 192.168.7.9; it keeps its frames on the send queue meanwhile.
#include "bench_counter.h"
#include "kern/mbuf.h"
#include "kern/systm.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/if_gif.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet/ip_encap.h"
#include "netinet/ip_var.h"
#include "netkey/key.h"

namespace {

constexpr int kRounds = 16;
constexpr int kInner = 1400;

/* An IPv4 packet of len bytes in a cluster, the header of the given addresses first. */
struct mbuf *
bench_ip(int len, const uint8_t src[4], const uint8_t dst[4], uint8_t proto, int lead)
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		panic("bench: no mbuf");
	m_clget(m, M_DONTWAIT);
	if ((m->m_flags & MB_EXTERNAL) == 0)
		panic("bench: no cluster");
	m->m_data += lead;
	memset(m->m_data, 0x5a, (size_t)len);
	const uint8_t h[12] = {0x45, 0, (uint8_t)(len >> 8), (uint8_t)len, 0, 1, 0, 0, 64, proto,
		0, 0};
	memcpy(m->m_data, h, sizeof(h));
	memcpy(m->m_data + 12, src, 4);
	memcpy(m->m_data + 16, dst, 4);
	m->m_len = m->m_pkthdr.len = len;
	return m;
}

} // namespace

void
bench_gif(struct ifnet *be0)
{
	static const uint8_t us[4] = {192, 168, 7, 1}, peer[4] = {192, 168, 7, 9};
	static const uint8_t in_us[4] = {192, 0, 2, 1}, in_peer[4] = {192, 0, 2, 2};
	/* ip_output asks for the IPsec policy; the key engine starts with the families, after
	 * these lines: until then the default policy is the one it makes. */
	if (ip4_def_policy == nullptr) {
		struct secpolicy *sp = key_newsp(0);
		if (sp == nullptr)
			panic("bench: no default policy");
		sp->dir = IPSEC_DIR_ANY;
		sp->state = IPSEC_SPSTATE_ALIVE;
		sp->policy = IPSEC_POLICY_NONE;
		sp->persist = 1;
		sp->readonly = 1;
		ip4_def_policy = sp;
	}
	encap_init();
	gifattach(1);
	if (gif_clone_create(&gif_cloner, 0) != 0)
		panic("bench: no gif0");
	struct gif_softc *sc = list_first(&gif_softc_list);
	struct ifnet *ifp = &sc->interface;
	struct sockaddr_in src{}, dst{};
	src.sin_len = dst.sin_len = sizeof(src);
	src.sin_family = dst.sin_family = AF_INET;
	memcpy(&src.sin_addr, us, 4);
	memcpy(&dst.sin_addr, peer, 4);
	if (gif_set_tunnel(ifp, reinterpret_cast<struct sockaddr *>(&src),
	    reinterpret_cast<struct sockaddr *>(&dst)) != 0)
		panic("bench: no tunnel");
	ifp->if_status_flags |= IFFL_UP;
	struct sockaddr inner_dst{};
	inner_dst.sa_len = 16;
	inner_dst.sa_family = AF_INET;

	/* be0 has no start routine: frames stay on its queue, as in ARP's lines. */
	be0->if_status_flags |= IFFL_OUTPUT_BUSY;
	uint32_t base = 0, out = 0, in = 0;
	for (int r = 0; r < kRounds; r++) {
		uint32_t t0 = insns();
		uint32_t d = insns() - t0;
		if (r == 0 || d < base)
			base = d;

		struct mbuf *m = bench_ip(kInner, in_us, in_peer, 17, 128);
		const uint64_t sent = ifp->if_stats.ifs_out_packets;
		int s = splsoftnet();
		t0 = insns();
		if (gif_output(ifp, m, &inner_dst, nullptr) != 0)
			panic("bench: gif_output failed");
		gifintr(sc);
		d = insns() - t0;
		splx(s);
		if (ifp->if_stats.ifs_out_packets != sent + 1 || be0->if_sendq.ifq_count != 1)
			panic("bench: the tunnel did not send");
		s = splnet();
		m_freem(ifq_dequeue(&be0->if_sendq));
		splx(s);
		if (r == 0 || d < out)
			out = d;

		m = bench_ip(20 + kInner, peer, us, IPPROTO_IPV4, 0);
		const uint8_t ih[12] = {0x45, 0, kInner >> 8, kInner & 0xff, 0, 2, 0, 0, 64, 17, 0, 0};
		memcpy(m->m_data + 20, ih, sizeof(ih));
		memcpy(m->m_data + 32, in_peer, 4);
		memcpy(m->m_data + 36, in_us, 4);
		m->m_pkthdr.rcvif = be0;
		const uint64_t got = ifp->if_stats.ifs_in_packets;
		s = splnet();
		t0 = insns();
		encap4_input(m, 20, IPPROTO_IPV4);
		d = insns() - t0;
		m = ifq_dequeue(&ipintrq);
		splx(s);
		if (m == nullptr || m->m_pkthdr.rcvif != ifp || ifp->if_stats.ifs_in_packets != got + 1)
			panic("bench: the tunnel did not deliver");
		m_freem(m);
		if (r == 0 || d < in)
			in = d;
	}
	be0->if_status_flags &= ~IFFL_OUTPUT_BUSY;
	gif_delete_tunnel(ifp);
	printf("bench: gif_output_1400 %u\n", (unsigned)(out - base));
	printf("bench: encap4_input_1400 %u\n", (unsigned)(in - base));
}
