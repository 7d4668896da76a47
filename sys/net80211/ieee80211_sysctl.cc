// net.link.ieee80211: the node export ("nodes") and the node-cache limit ("maxnodecache").
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/sysctl.h"
#include "machine/intr.h"
#include "net80211/ieee80211_var.h"

// Answers two sysctl nodes: one copies a table of known stations to user space, the other reads or
// changes the limit on cached nodes. The table handler walks the attached records with a small
// cursor at network priority, filling export entries in a kernel buffer that it copies out once
// the priority is lowered. The limit handler checks a new value on a stack copy before storing it
// and pushing it to each attached record. The setup routine creates the parents of the tree first
// and saves the limit's node so that its handler can recognise it.
KERNEL_BEGIN

namespace {

// Filled in by the setup routine; while it is null the limit handler refuses writes with EINVAL.
const struct sysctlnode *maxnodecache_node;

// Guards the cursor's invariant: both pointers are set during a walk and both are null at its end.
// A matching record with a null bss_node therefore panics in ieee80211_walk_begin instead of
// passing for an empty walk.
void
walk_check(const struct ieee80211_walker *w)
{
	if ((w->nw_ni == nullptr) != (w->nw_ic == nullptr))
		panic("kernel diagnostic assertion \"%s\" failed",
		    "LOGICALLY_EQUAL(nw->nw_ni == NULL, nw->nw_ic == NULL)");
}

void
fill_export(struct ieee80211_node_export *ne, struct ieee80211com *ic,
    const struct ieee80211_node *ni)
{
	// Clearing first keeps stale kernel memory out of the user's copy and leaves the channel
	// fields zero when the node has no concrete channel.
	memset(ne, 0, sizeof(*ne));
	ne->ne_ifindex = ic_ifp(ic)->if_table_index;
	memcpy(ne->ne_macaddr, ni->mac_address, ADDR_LEN);
	memcpy(ne->ne_bssid, ni->bssid, ADDR_LEN);
	ne->ne_capinfo = ni->capability_info;
	ne->ne_flags = ni == ic->bss_node ? NODE_EXPORT_BSS : 0;
	// any_channel is a marker address, so it must be ruled out before the pointer is followed.
	if (ni->channel != any_channel && ni->channel != nullptr) {
		ne->ne_freq = ni->channel->frequency;
		ne->ne_chanflags = ni->channel->channel_flags;
		ne->ne_chan = (uint16_t)ieee80211_chan2ieee(ic, ni->channel);
	}
	ne->ne_rssi = ni->rssi;
	ne->ne_esslen = ni->ssid_len;
	// All 32 bytes are copied whatever the length; a reader needs ne_esslen to find the end.
	memcpy(ne->ne_essid, ni->ssid, sizeof(ne->ne_essid));
	ne->ne_erp = ni->erp;
	ne->ne_pwrsave = ni->power_save;
	ne->ne_associd = ni->assoc_id;
	ne->ne_inact = (uint32_t)ni->inactivity * 5;
	ne->ne_rstamp = ni->rx_stamp;
	ne->ne_rates = ni->rates;
	ne->ne_txrate = (uint16_t)ni->tx_rate_index;
	ne->ne_intval = ni->beacon_interval;
	memcpy(ne->ne_tstamp, ni->beacon_stamp, 8);
	ne->ne_txseq = ni->tx_seq;
	ne->ne_rxseq = ni->rx_seq;
	ne->ne_fhdwell = ni->fh_dwell;
	ne->ne_fhindex = ni->fh_pattern;
	ne->ne_fails = (uint8_t)ni->fail_count;
}

} // namespace

// Index 0 starts at the head record and covers them all; another value settles on the record with
// that interface index, or yields null if there is none. No node reference is taken, so the caller
// must keep the lists from changing during the whole walk, as the nodes handler does with splnet.
struct ieee80211_node *
ieee80211_walk_begin(struct ieee80211_walker *w, u_short index)
{
	w->only_index = index;
	w->nw_ic = nullptr;
	w->nw_ni = nullptr;
	for (struct ieee80211com *ic = ieee80211com_head; ic != nullptr; ic = ic->com_next)
		if (index == 0 || ic_ifp(ic)->if_table_index == index) {
			w->nw_ic = ic;
			w->nw_ni = ic->bss_node;
			break;
		}
	walk_check(w);
	return w->nw_ni;
}

struct ieee80211_node *
ieee80211_walk_step(struct ieee80211_walker *w)
{
	walk_check(w);
	if (w->nw_ic == nullptr)
		return nullptr;
	struct ieee80211com *ic = w->nw_ic;
	// The BSS node is handed out ahead of the node_first chain, so stepping off it means entering
	// that chain at its head.
	w->nw_ni = w->nw_ni == ic->bss_node ? ic->node_first : w->nw_ni->node_next;
	while (w->nw_ni == nullptr) {
		// A walk limited to one interface ends here; otherwise it goes on with the next record's
		// BSS node.
		if (w->only_index != 0 || (ic = ic->com_next) == nullptr) {
			w->nw_ic = nullptr;
			break;
		}
		w->nw_ic = ic;
		w->nw_ni = ic->bss_node;
	}
	walk_check(w);
	return w->nw_ni;
}

void
ieee80211_apply_cache_size(int limit)
{
	for (struct ieee80211com *ic = ieee80211com_head; ic != nullptr; ic = ic->com_next) {
		ic->max_node_cache = limit;
		ieee80211_clean_nodes(ic);
	}
}

static int
ieee80211_cache_size_handler(SYSCTLFN_ARGS)
{
	int t = ieee80211_cache_size;
	// The lookup works on a copy of the node aimed at t, so a rejected value never reaches
	// ieee80211_cache_size.
	struct sysctlnode node = *rnode;
	node.sysctl_un.scu_data.sud_data = &t;
	const int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	if (maxnodecache_node == nullptr || rnode->sysctl_num != maxnodecache_node->sysctl_num ||
	    t < 0)
		return EINVAL;
	ieee80211_cache_size = t;
	ieee80211_apply_cache_size(t);
	return 0;
}

static int
ieee80211_nodes_handler(SYSCTLFN_ARGS)
{
	if (namelen == 1 && name[0] == CTL_QUERY)
		return sysctl_query(SYSCTLFN_CALL(rnode));
	// The name holds the interface index, three zeros, the entry size and the maximum count. A
	// zero size is refused because it is a divisor below.
	if (namelen != 6 || name[1] != 0 || name[2] != 0 || name[3] != 0 || name[4] == 0 ||
	    name[5] < 0)
		return EINVAL;
	const u_short index = (u_short)name[0];
	const size_t elem_size = (size_t)(u_int)name[4];
	int count = name[5];
	size_t left = oldp != nullptr && oldlenp != nullptr ? *oldlenp : 0;
	uint64_t needed = 0;
	int interfaces = 0, error = 0;
	// A caller with a smaller entry size receives a prefix of each entry; with a larger one, the
	// rest of each slot is left unwritten.
	const size_t copy = elem_size < sizeof(struct ieee80211_node_export) ? elem_size :
	    sizeof(struct ieee80211_node_export);

	/* Gathered into a kernel buffer at network priority, copied out afterwards. */
	size_t cap = 0;
	if (oldp != nullptr && left >= elem_size) {
		cap = left / elem_size;
		if (count != INT32_MAX && (size_t)count < cap)
			cap = (size_t)count;
	}
	struct ieee80211_node_export *buf = nullptr;
	if (cap > 0) {
		// Allocated before splnet because M_WAITOK may sleep. Entries are full size here even when
		// the caller's are shorter, since fill_export writes the whole struct.
		buf = static_cast<struct ieee80211_node_export *>(malloc(cap * sizeof(*buf), M_TEMP,
		    M_WAITOK));
	}
	size_t filled = 0;
	const int s = splnet();
	struct ieee80211_walker w;
	int cur_index = -1;
	for (struct ieee80211_node *ni = ieee80211_walk_begin(&w, index); ni != nullptr;
	    ni = ieee80211_walk_step(&w)) {
		const int idx = ic_ifp(w.nw_ic)->if_table_index;
		if (idx != cur_index) {
			interfaces++;
			cur_index = idx;
		}
		if (count <= 0)
			continue;
		if (filled < cap)
			fill_export(&buf[filled++], w.nw_ic, ni);
		// Nodes that no longer fit the buffer are counted too, so the returned length can exceed
		// what was copied.
		needed += elem_size;
		if (count != INT32_MAX)
			count--;
	}
	splx(s);
	auto *dp = static_cast<uint8_t *>(oldp);
	for (size_t i = 0; i < filled && error == 0; i++, dp += elem_size)
		error = copy_out(l, &buf[i], dp, copy);
	if (buf != nullptr)
		free(buf, M_TEMP);
	if (error != 0)
		return error;
	// A size query gets room for five more entries per interface. With 108-byte entries, 7 nodes
	// on 2 interfaces give 756 + 1080 = 1836 bytes.
	if (oldp == nullptr)
		needed += (uint64_t)interfaces * 5 * elem_size;
	if (needed > INT32_MAX)
		return EINVAL;
	if (oldlenp != nullptr)
		*oldlenp = (size_t)needed;
	return 0;
}

SYSCTL_SETUP(sysctl_ieee80211, "sysctl net.link.ieee80211 subtree setup")
{
	const struct sysctlnode *node = nullptr;
	int rc;
	if ((rc = sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "net",
	    nullptr, nullptr, 0, nullptr, 0, CTL_NET, CTL_EOL)) != 0)
		goto err;
	if ((rc = sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "link",
	    "link-layer statistics and controls", nullptr, 0, nullptr, 0, CTL_NET, 18,
	    CTL_EOL)) != 0)
		goto err;
	// CTL_CREATE requests a fresh number, which comes back through node; both leaves below are
	// placed under node->sysctl_num, so this call has to succeed before them.
	if ((rc = sysctl_createv(clog, 0, nullptr, &node, CTLFLAG_PERMANENT, CTLTYPE_NODE,
	    "ieee80211", "IEEE 802.11 WLAN statistics and controls", nullptr, 0, nullptr, 0,
	    CTL_NET, 18, CTL_CREATE, CTL_EOL)) != 0)
		goto err;
	if ((rc = sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE,
	    "nodes", "client/peer stations", ieee80211_nodes_handler, 0, nullptr, 0, CTL_NET, 18,
	    node->sysctl_num, CTL_CREATE, CTL_EOL)) != 0)
		goto err;
	if ((rc = sysctl_createv(clog, 0, nullptr, &maxnodecache_node, CTLFLAG_PERMANENT |
	    CTLFLAG_READWRITE, CTLTYPE_INT, "maxnodecache", nullptr, ieee80211_cache_size_handler,
	    0, &ieee80211_cache_size, 0, CTL_NET, 18, node->sysctl_num, CTL_CREATE,
	    CTL_EOL)) != 0)
		goto err;
	return;
err:
	printf("%s: sysctl_createv failed (rc = %d)\n", "sysctl_ieee80211", rc);
}

KERNEL_END
