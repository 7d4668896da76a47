// Frames from the wire into ether_receive: any bytes, split into a chain at any points,
// with or without the CRC flag, promiscuous or not. No frame stops the system, reads
// past its bytes or loses an mbuf; what was queued has lost exactly its header.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net_fuzz_world.h"
#include "testether.h"
#include "kern/mbuf.h"
#include "net/if.h"
#include "net/if_ether.h"

using namespace vx;

namespace {
const uint8_t kMac[6] = {0x00, 0xa0, 0xc9, 0x01, 0x02, 0x03};
struct test_ether g_te;
bool g_started;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2 || size > 9100)
		return 0;
	if (!g_started) {
		netfuzz::reset_interfaces();
		test_ether_attach(&g_te, "te0", kMac);
		g_started = true;
	}
	struct ifnet *ifp = &g_te.te_ec.ec_if;
	const uint8_t ctl = data[0], cuts = data[1];
	data += 2;
	size -= 2;
	ifp->if_status_flags = IFFL_UP | IFFL_RUNNING | IFFL_MULTICAST | IFFL_BROADCAST |
	    ((ctl & 1) ? IFFL_PROMISC : 0) | ((ctl & 2) ? IFFL_SIMPLEX : 0);
	ifp->if_stats.ifs_mtu = (ctl & 4) ? 9000 : 1500;

	/* The chain: pieces of the sizes the second byte picks, each in its own mbuf. */
	struct mbuf *head = m_gethdr(M_DONTWAIT, MT_DATA);
	head->m_len = 0;
	head->m_pkthdr.len = (int)size;
	head->m_pkthdr.rcvif = ifp;
	if (ctl & 8)
		head->m_flags |= MB_HASFCS;
	struct mbuf *cur = head;
	size_t off = 0;
	int piece = 0;
	while (off < size) {
		size_t want = (size_t)((cuts >> ((piece & 3) * 2)) & 3) * 5 + 1;
		if (piece >= 4 || want > size - off)
			want = size - off;
		if (cur != head || piece > 0) {
			struct mbuf *n = m_get(M_DONTWAIT, MT_DATA);
			n->m_len = 0;
			cur->m_next = n;
			cur = n;
		}
		if (want > (size_t)m_trailingspace(cur)) {
			m_clget(cur, M_DONTWAIT);
			if (want > MCLBYTES)
				want = MCLBYTES;
		}
		std::memcpy(cur->m_data, data + off, want);
		cur->m_len = (int)want;
		off += want;
		piece++;
	}

	const int before[3] = {ipintrq.ifq_count, arpintrq.ifq_count, ip6intrq.ifq_count};
	ether_receive(ifp, head);
	struct ifq *qs[3] = {&ipintrq, &arpintrq, &ip6intrq};
	for (int i = 0; i < 3; i++) {
		if (qs[i]->ifq_count > before[i] + 1)
			std::abort();
		if (qs[i]->ifq_count == before[i] + 1) {
			struct mbuf *m = qs[i]->ifq_last;
			const int fcs = (ctl & 8) ? 4 : 0;
			int len = 0;
			for (struct mbuf *n = m; n != nullptr; n = n->m_next)
				len += n->m_len;
			if (len != m->m_pkthdr.len || len != (int)size - 14 - fcs)
				std::abort();
			std::vector<uint8_t> got((size_t)len);
			m_copydata(m, 0, len, got.data());
			if (len > 0 && std::memcmp(got.data(), data + 14, (size_t)len) != 0)
				std::abort();
		}
	}
	netfuzz::drain_queues();
	if (netfuzz::buffers_out() != 0)
		std::abort();
	return 0;
}
