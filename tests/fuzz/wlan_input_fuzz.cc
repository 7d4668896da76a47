// Received 802.11 frames through ieee80211_input: the leading bytes pick the operating
// mode, the state, WEP and its keys and the CRC flag; the frame, split at random, goes
// in the way a driver hands it up. After each input the node count is within its limit
// and matches the table, no reference is left over, and every buffer is back.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net_fuzz_world.h"
#include "wlan_fuzz_world.h"
#include "kern/mbuf.h"
#include "net80211/ieee80211_var.h"

using namespace vx;

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 5 || size > 2400)
		return 0;
	test_wlan *tw = wlanfuzz::driver();
	ieee80211com *ic = &tw->tw_ic;
	struct ifnet *ifp = ic_ifp(ic);
	const uint8_t mode = data[0], st = data[1], ctl = data[2], cuts = data[3];
	data += 4;
	size -= 4;

	static const int modes[] = {OPMODE_IBSS, OPMODE_STA, OPMODE_AHDEMO, OPMODE_HOSTAP, OPMODE_MONITOR};
	ic->op_mode = modes[mode % 5];
	ic->state = st % S_MAX;
	ic->phy_type = (mode & 0x80) ? 1 : 0;
	ic->flags = (ctl & 1) ? F_WEPON : 0;
	if (ctl & 0x10)
		ic->flags |= F_ASCAN;
	ic->wep_tx_key = (ctl >> 1) & 3;
	for (int k = 0; k < WEP_KEYS; k++) {
		ic->wep_keys[k].length = (ctl & 0x20) ? (k == 0 ? 5 : 13) : 0;
		std::memset(ic->wep_keys[k].material, 0x40 + k, WEP_KEYLEN_MAX);
	}
	ic->bss_node->rates = ic->mode_rates[MODE_11B];
	ic->bss_node->tx_rate_index = 0;
	if (ic->bss_node->channel == any_channel || (mode & 0x40))
		ic->bss_node->channel = &ic->channel_table[1 + (mode >> 3) % 14];
	ifp->if_status_flags = IFFL_UP | IFFL_RUNNING | IFFL_BROADCAST |
	    ((ctl & 0x40) ? IFFL_DEBUG : 0) | ((ctl & 0x80) ? IFFL_SIMPLEX : 0);

	struct mbuf *m = netfuzz::chain(data, size, cuts, ifp);
	if (ctl & 8)
		m->m_flags |= MB_HASFCS;
	test_wlan_receive(tw, m, data[0], 1);
	test_wlan_free_sent(tw);

	if (ic->node_count > ic->max_node_cache || ic->node_count != wlanfuzz::nodes_counted(ic))
		std::abort();
	/* Only the BSS node's own reference remains. */
	if (wlanfuzz::references(ic) != 1 || ic->mgmt_queue.ifq_count != 0 ||
	    ic->power_save_queue.ifq_count != 0)
		std::abort();
	/* Frames held for sleepers and relayed frames stay until their time: drop them all. */
	for (struct mbuf *x; (x = ifq_dequeue(&ifp->if_sendq)) != nullptr;)
		m_freem(x);
	ic->state = S_INIT;
	ieee80211_free_allnodes(ic);
	/* A delivered multicast packet waits on an input queue no protocol runs here. */
	netfuzz::drain_queues();
	if (netfuzz::buffers_out() != 0)
		std::abort();
	return 0;
}
