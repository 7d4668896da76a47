// Tagged frames from the wire into a parent with bound VLANs: any bytes, split into a
// chain at any points, with an in-band tag or a hardware-stripped tag record, with or
// without the CRC flag, promiscuous or not, the VLAN up or down. No frame stops the
// system, reads past its bytes or loses an mbuf; a frame reaches at most one VLAN, the
// one of its tag, which gets it untagged and otherwise unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net_fuzz_world.h"
#include "testether.h"
#include "kern/mbuf.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_vlan.h"

using namespace vx;

namespace {
const uint8_t kMac[6] = {0x00, 0xa0, 0xc9, 0x01, 0x02, 0x03};
const uint16_t kTags[2] = {7, 0xfff};
struct test_ether g_te;
struct ifnet *g_vlan[2];
bool g_started;

struct ifnet *
bound_vlan(int unit, uint16_t tag)
{
	(void)vlan_create_unit(&vlan_cloner, unit);
	struct ifnet *v = &list_first(&vlan_list)->vs_ec.ec_if;
	if (vlan_attach_parent(v, &g_te.te_ec.ec_if) != 0)
		std::abort();
	list_first(&vlan_list)->vs_tag = tag;
	return v;
}
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 4 || size > 9100)
		return 0;
	if (!g_started) {
		netfuzz::reset_interfaces();
		test_ether_attach(&g_te, "te0", kMac);
		g_te.te_ec.ec_if.if_status_flags |= IFFL_UP | IFFL_RUNNING;
		vlanattach(1);
		g_vlan[0] = bound_vlan(7, kTags[0]);
		g_vlan[1] = bound_vlan(4095, kTags[1]);
		g_started = true;
	}
	struct ifnet *ifp = &g_te.te_ec.ec_if;
	const uint8_t ctl = data[0], cuts = data[1];
	const uint16_t hwtag = (uint16_t)(data[2] << 8 | data[3]);
	data += 4;
	size -= 4;
	ifp->if_status_flags = IFFL_UP | IFFL_RUNNING | IFFL_MULTICAST | IFFL_BROADCAST |
	    IFFL_SIMPLEX | ((ctl & 1) ? IFFL_PROMISC : 0);
	for (struct ifnet *v : g_vlan) {
		v->if_status_flags = IFFL_UP | IFFL_RUNNING | IFFL_MULTICAST | IFFL_BROADCAST |
		    IFFL_SIMPLEX | ((ctl & 2) ? IFFL_PROMISC : 0);
		v->if_stats.ifs_mtu = (ctl & 32) ? 9000 : 1500;
	}
	if (ctl & 16)
		g_vlan[0]->if_status_flags &= ~IFFL_UP;
	ifp->if_stats.ifs_mtu = (ctl & 32) ? 9000 : 1500;

	struct mbuf *head = netfuzz::chain(data, size, cuts, ifp);
	const int fcs = (ctl & 8) ? 4 : 0;
	if (fcs != 0)
		head->m_flags |= MB_HASFCS;
	const bool hw = (ctl & 4) != 0;
	if (hw) {
		struct m_tag *t = m_tag_get(PACKET_TAG_VLAN, sizeof(uint32_t), M_NOSLEEP);
		const uint32_t v = hwtag;
		std::memcpy(t + 1, &v, sizeof(v));
		m_tag_prepend(head, t);
	}

	uint64_t in_before[2], np_before = ifp->if_stats.ifs_no_proto;
	for (int i = 0; i < 2; i++)
		in_before[i] = g_vlan[i]->if_stats.ifs_in_packets;
	struct ifq *qs[3] = {&ipintrq, &arpintrq, &ip6intrq};
	const int before[3] = {ipintrq.ifq_count, arpintrq.ifq_count, ip6intrq.ifq_count};
	ether_receive(ifp, head);

	int reached = -1;
	for (int i = 0; i < 2; i++) {
		const uint64_t d = g_vlan[i]->if_stats.ifs_in_packets - in_before[i];
		if (d > 1 || (d == 1 && reached >= 0))
			std::abort();
		if (d == 1)
			reached = i;
	}
	if (reached >= 0) {
		/* Only the VLAN of the frame's tag, and never also counted as unclaimed. */
		const uint16_t tag = hw ? (uint16_t)(hwtag & 0xfff) :
		    (uint16_t)((data[14] << 8 | data[15]) & 0xfff);
		if (tag != kTags[reached] || ifp->if_stats.ifs_no_proto != np_before)
			std::abort();
	}
	for (int i = 0; i < 3; i++) {
		if (qs[i]->ifq_count > before[i] + 1)
			std::abort();
		if (qs[i]->ifq_count != before[i] + 1)
			continue;
		struct mbuf *m = qs[i]->ifq_last;
		/* What a VLAN queued lost the tagged header: 18 bytes, or 14 with a tag record. */
		const int hdr = m->m_pkthdr.rcvif == ifp ? 14 : hw ? 14 : 18;
		if (m->m_pkthdr.rcvif != ifp && (reached < 0 || m->m_pkthdr.rcvif != g_vlan[reached]))
			std::abort();
		int len = 0;
		for (struct mbuf *n = m; n != nullptr; n = n->m_next)
			len += n->m_len;
		if (len != m->m_pkthdr.len || len != (int)size - hdr - fcs)
			std::abort();
		std::vector<uint8_t> got((size_t)len);
		m_copydata(m, 0, len, got.data());
		if (len > 0 && std::memcmp(got.data(), data + hdr, (size_t)len) != 0)
			std::abort();
		if (m_tag_find(m, PACKET_TAG_VLAN, nullptr) != nullptr && m->m_pkthdr.rcvif != ifp)
			std::abort();
	}
	netfuzz::drain_queues();
	if (netfuzz::buffers_out() != 0)
		std::abort();
	return 0;
}
