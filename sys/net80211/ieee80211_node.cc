// The 802.11 node table: a list in least-recently-looked-up order, a 32-way hash on the
// last address byte, a size-limited cache; association identifiers; scanning.
#include "kern/systm.h"
#include "kern/errno.h"
#include "machine/intr.h"
#include "lib/kernel-support/libkern.h"
#include "net80211/ieee80211_var.h"

// Keeps one record per known station or network in the shared ieee80211com and picks the network
// to join or create. Attach must run first, since it sets the hooks and list head, then lateattach
// makes the BSS node, which is counted in node_count but stays outside the list and hash. Receive
// and transmit paths look a node up or create it and take a reference that the caller gives back
// through ieee80211_release_node. Scanning steps through the channels by way of newstate_hook, and
// when none is left ieee80211_end_scan copies the best candidate into the BSS node, creates a
// network or starts over. Table changes rely on splnet to keep interrupt handlers out.
KERNEL_BEGIN

MALLOC_DEFINE(M_80211_NODE, "80211node", "802.11 node state");

namespace {

struct ieee80211_node *
node_alloc_default(struct ieee80211com *)
{
	return static_cast<struct ieee80211_node *>(
	    malloc(sizeof(struct ieee80211_node), M_80211_NODE, M_NOSLEEP | M_ZEROED));
}

void
node_cleanup(struct ieee80211_node *ni)
{
	if (ni->challenge != nullptr) {
		free(ni->challenge, M_DEVBUF);
		ni->challenge = nullptr;
	}
}

void
node_free_default(struct ieee80211com *, struct ieee80211_node *ni)
{
	node_cleanup(ni);
	free(ni, M_80211_NODE);
}

// The struct assignment copies everything, including list links, reference count and queue, so a
// caller whose destination must keep its own has to save and restore them, as
// ieee80211_copy_to_bss does.
void
node_copy_default(struct ieee80211com *, struct ieee80211_node *dst,
    const struct ieee80211_node *src)
{
	// Frees the destination's challenge first, because the assignment would overwrite the sole
	// pointer to it.
	node_cleanup(dst);
	*dst = *src;
	// The source still owns the buffer. Leaving the copied pointer here would make both nodes free
	// it.
	dst->challenge = nullptr;
}

uint8_t
node_rssi_default(struct ieee80211com *, const struct ieee80211_node *ni)
{
	return ni->rssi;
}

// node_prevp holds the address of the pointer that leads to this node, either node_first or the
// predecessor's node_next, so unlinking the head needs no special case. When the last node goes,
// node_lastp moves back to that same address.
void
list_remove(struct ieee80211com *ic, struct ieee80211_node *ni)
{
	if (ni->node_next != nullptr)
		ni->node_next->node_prevp = ni->node_prevp;
	else
		ic->node_lastp = ni->node_prevp;
	*ni->node_prevp = ni->node_next;
	ni->node_next = nullptr;
	// A null node_prevp marks a node as outside the table; ieee80211_discard_node tests it before
	// unlinking.
	ni->node_prevp = nullptr;
}

void
list_append(struct ieee80211com *ic, struct ieee80211_node *ni)
{
	ni->node_next = nullptr;
	ni->node_prevp = ic->node_lastp;
	*ic->node_lastp = ni;
	ic->node_lastp = &ni->node_next;
}

void
hash_remove(struct ieee80211_node *ni)
{
	if (ni->hash_next != nullptr)
		ni->hash_next->hash_prevp = ni->hash_prevp;
	*ni->hash_prevp = ni->hash_next;
	ni->hash_next = nullptr;
	ni->hash_prevp = nullptr;
}

// Accepts a bare number or a stored assoc_id, as AID_NUM reduces both to the bitmap index. Number
// 37 lands in word 1, bit 5. Without a bitmap, or with a number out of range, it does nothing.
void
set_aid_bit(struct ieee80211com *ic, u_int aid, bool on)
{
	const u_int a = AID_NUM(aid);
	if (ic->aid_bitmap == nullptr || a >= ic->max_aid)
		return;
	if (on)
		ic->aid_bitmap[a / 32] |= 1u << (a % 32);
	else
		ic->aid_bitmap[a / 32] &= ~(1u << (a % 32));
}

// Does no checks of its own: the caller must have a bitmap and keep a below max_aid.
bool
aid_bit(const struct ieee80211com *ic, u_int a)
{
	return (ic->aid_bitmap[a / 32] >> (a % 32)) & 1;
}

} // namespace

void
ieee80211_node_attach(struct ieee80211com *ic)
{
	ic->node_first = nullptr;
	// An empty list has node_lastp pointing at node_first, so list_append can store through it
	// without testing for empty.
	ic->node_lastp = &ic->node_first;
	for (auto &h : ic->node_hash)
		h = nullptr;
	ic->node_alloc_hook = node_alloc_default;
	ic->node_free_hook = node_free_default;
	ic->node_copy_hook = node_copy_default;
	ic->node_rssi_hook = node_rssi_default;
	// Nodes start zeroed with scan_gen 0, so starting at 1 keeps a fresh node from looking already
	// visited in the first ieee80211_clean_nodes pass.
	ic->scan_generation = 1;
	ic->max_node_cache = ieee80211_cache_size;
	if (ic->max_aid == 0)
		ic->max_aid = AID_DEFAULT;
	else if (ic->max_aid > AID_MAX)
		ic->max_aid = AID_MAX;
	// Rounds up to whole 32-bit words: a max_aid of 33 gives (33 + 31) / 32 = 2 words.
	ic->aid_bitmap = static_cast<uint32_t *>(malloc(((ic->max_aid + 31) / 32) *
	    sizeof(uint32_t), M_DEVBUF, M_NOSLEEP | M_ZEROED));
	if (ic->aid_bitmap == nullptr) {
		printf("%s: no memory for AID bitmap!\n", "ieee80211_node_attach");
		// Attach still completes without the bitmap; ieee80211_node_join then turns every new
		// association away with STATUS_TOOMANY.
		ic->max_aid = 0;
	}
	ic->mgmt_queue.ifq_limit = MGMT_QUEUE_LIMIT;
	if (ic->power_save_queue.ifq_limit == 0)
		ic->power_save_queue.ifq_limit = IFQ_MAXLEN;
}

// Needs the hooks and cache limit from ieee80211_node_attach. The node comes straight from the
// limited allocator and is never entered in the table, so lookups, eviction and
// ieee80211_free_allnodes' loop do not reach it.
void
ieee80211_node_lateattach(struct ieee80211com *ic)
{
	struct ieee80211_node *ni = ieee80211_alloc_node_limited(ic);
	if (ni == nullptr)
		panic("unable to setup inital BSS node");
	ni->channel = any_channel;
	// This reference belongs to ic->bss_node itself.
	ieee80211_ref_node(ni);
	ic->bss_node = ni;
	ic->tx_power = 100;
}

void
ieee80211_node_detach(struct ieee80211com *ic)
{
	// The BSS node goes directly through the free hook, because ieee80211_discard_node panics on
	// it. Its count is therefore dropped by hand, and the pointer is cleared before
	// ieee80211_free_allnodes looks at it.
	if (ic->bss_node != nullptr) {
		(*ic->node_free_hook)(ic, ic->bss_node);
		ic->bss_node = nullptr;
		ic->node_count--;
	}
	ieee80211_free_allnodes(ic);
	if (ic->aid_bitmap != nullptr) {
		free(ic->aid_bitmap, M_DEVBUF);
		ic->aid_bitmap = nullptr;
	}
}

// Returns a counted node that is in neither list nor hash and has no address yet, or null when the
// cache stays full after cleaning or the allocation fails.
struct ieee80211_node *
ieee80211_alloc_node_limited(struct ieee80211com *ic)
{
	if (ic->node_count >= ic->max_node_cache)
		ieee80211_clean_nodes(ic);
	if (ic->node_count >= ic->max_node_cache)
		return nullptr;
	struct ieee80211_node *ni = (*ic->node_alloc_hook)(ic);
	if (ni != nullptr) {
		ic->node_count++;
		ni->saved_queue.ifq_limit = PS_MAX_QUEUE;
	}
	return ni;
}

void
ieee80211_setup_node_entry(struct ieee80211com *ic, struct ieee80211_node *ni,
    const uint8_t *mac)
{
	memcpy(ni->mac_address, mac, ADDR_LEN);
	ni->node_state = NODE_CACHED;
	const int s = splnet();
	// Must be tested before the append: the first node entering an empty table starts the
	// inactivity timer, and ieee80211_discard_node stops it once the table is empty again.
	if (ic->op_mode != OPMODE_STA && ic->node_first == nullptr)
		ic->inactivity_timer = INACT_WAIT;
	list_append(ic, ni);
	struct ieee80211_node **head = &ic->node_hash[NODE_HASH(mac)];
	// New nodes go to the front of the hash chain, while the list above takes them at the tail.
	ni->hash_next = *head;
	if (*head != nullptr)
		(*head)->hash_prevp = &ni->hash_next;
	*head = ni;
	ni->hash_prevp = head;
	splx(s);
}

struct ieee80211_node *
ieee80211_alloc_node(struct ieee80211com *ic, const uint8_t *mac)
{
	struct ieee80211_node *ni = ieee80211_alloc_node_limited(ic);
	if (ni == nullptr) {
		ic->stats.rx_node_alloc_failed++;
		return nullptr;
	}
	ieee80211_setup_node_entry(ic, ni, mac);
	return ni;
}

// The new node shares the BSS node's channel and bssid but not its rates; callers set those
// themselves.
struct ieee80211_node *
ieee80211_dup_bss(struct ieee80211com *ic, const uint8_t *mac)
{
	struct ieee80211_node *ni = ieee80211_alloc_node(ic, mac);
	if (ni != nullptr) {
		memcpy(ni->bssid, ic->bss_node->bssid, ADDR_LEN);
		ni->channel = ic->bss_node->channel;
	}
	return ni;
}

// Reorders the list on a hit, so even a lookup is a write and must run at splnet. The hash chain
// is left as it is. The caller gets no reference.
struct ieee80211_node *
ieee80211_lookup_node(struct ieee80211com *ic, const uint8_t *mac)
{
	for (struct ieee80211_node *ni = ic->node_hash[NODE_HASH(mac)]; ni != nullptr;
	    ni = ni->hash_next)
		if (addr_eq(ni->mac_address, mac)) {
			/* Most recently looked up goes last: eviction takes from the head. */
			list_remove(ic, ni);
			list_append(ic, ni);
			return ni;
		}
	return nullptr;
}

struct ieee80211_node *
ieee80211_find_node(struct ieee80211com *ic, const uint8_t *mac)
{
	ic->node_lock = splnet();
	struct ieee80211_node *ni = ieee80211_lookup_node(ic, mac);
	splx(ic->node_lock);
	return ni;
}

void
ieee80211_ref_node(struct ieee80211_node *ni)
{
	const int s = splnet();
	ni->refcount++;
	splx(s);
}

// A station sends through its access point, so its unicast frames use the BSS node too, as
// multicast does in every mode. In IBSS and ad hoc demo modes an unknown peer gets a node on the
// spot; in the other modes it yields null. A returned node carries a reference that the caller
// must release.
struct ieee80211_node *
ieee80211_find_txnode(struct ieee80211com *ic, const uint8_t *dst)
{
	struct ieee80211_node *ni;
	if (ic->op_mode == OPMODE_STA || addr_multicast(dst))
		ni = ic->bss_node;
	else {
		ni = ieee80211_find_node(ic, dst);
		if (ni == nullptr) {
			if (ic->op_mode != OPMODE_IBSS && ic->op_mode != OPMODE_AHDEMO)
				return nullptr;
			ni = ieee80211_dup_bss(ic, dst);
			if (ni == nullptr)
				return nullptr;
			ni->rates = ic->bss_node->rates;
			if (ic->newassoc_hook != nullptr)
				(*ic->newassoc_hook)(ic, ni, 1);
		}
	}
	ieee80211_ref_node(ni);
	return ni;
}

// Decides whether a frame deserves a node of its own or can be charged to the BSS node, and
// reports which address field holds the BSSID. That pointer aims into the frame, so it lives no
// longer than the frame does.
bool
ieee80211_rx_needs_node(struct ieee80211com *ic, const struct wlan_frame *wh,
    const uint8_t **bssid)
{
	struct ieee80211_node *bss = ic->bss_node;
	const bool monitor = ic->op_mode == OPMODE_MONITOR;
	bool needed = false;
	*bssid = nullptr;
	switch (wh->fc[0] & FC0_TYPE_MASK) {
	case FC0_TYPE_CTL:
		// RTS carries a transmitter address to look up, unlike CTS and ACK. No control frame has a
		// BSSID, so *bssid stays null here.
		return monitor && (wh->fc[0] & FC0_SUBTYPE_MASK) == ST_RTS;
	case FC0_TYPE_MGT: {
		*bssid = wh->addr3;
		const int st = wh->fc[0] & FC0_SUBTYPE_MASK;
		// Beacons and probe responses count from any network, since scanning collects its
		// candidates from them.
		if (st == ST_BEACON || st == ST_PROBE_RESP)
			needed = true;
		else if (ic->op_mode != OPMODE_STA)
			needed = addr_eq(wh->addr3, bss->bssid) ||
			    addr_eq(wh->addr3, wlan_broadcast);
		break;
	}
	case FC0_TYPE_DATA:
		switch (wh->fc[1] & FC1_DIR_MASK) {
		case FC1_DIR_NODS:
			*bssid = wh->addr3;
			needed = (ic->op_mode == OPMODE_IBSS || ic->op_mode == OPMODE_AHDEMO) &&
			    addr_eq(wh->addr3, bss->bssid);
			break;
		case FC1_DIR_TODS:
			*bssid = wh->addr1;
			needed = ic->op_mode == OPMODE_HOSTAP && addr_eq(wh->addr1, bss->bssid);
			break;
		// Covers frames from a distribution system and between two of them.
		default:
			*bssid = wh->addr2;
			needed = ic->op_mode == OPMODE_HOSTAP;
			break;
		}
		break;
	}
	return needed || monitor;
}

// Never returns null: whenever no separate node is wanted or can be made, the BSS node stands in.
// The result always carries a reference.
struct ieee80211_node *
ieee80211_find_rxnode(struct ieee80211com *ic, const struct wlan_frame *wh)
{
	static const uint8_t zero[ADDR_LEN] = {};
	const uint8_t *bssid;
	struct ieee80211_node *ni;

	if (!ieee80211_rx_needs_node(ic, wh, &bssid))
		ni = ic->bss_node;
	else {
		ic->node_lock = splnet();
		ni = ieee80211_lookup_node(ic, wh->addr2);
		splx(ic->node_lock);
		if (ni == nullptr) {
			// An access point does not create table entries for unknown transmitters here.
			if (ic->op_mode == OPMODE_HOSTAP)
				ni = ic->bss_node;
			else if ((ni = ieee80211_dup_bss(ic, wh->addr2)) == nullptr)
				ni = ic->bss_node;
			else {
				// A monitored RTS reaches this point with a null bssid, so the zero address is
				// stored instead.
				memcpy(ni->bssid, bssid != nullptr ? bssid : zero, ADDR_LEN);
				ni->rates = ic->bss_node->rates;
				if (ic->newassoc_hook != nullptr)
					(*ic->newassoc_hook)(ic, ni, 1);
			}
		}
	}
	ieee80211_ref_node(ni);
	return ni;
}

// One address may have several nodes, for instance one per SSID, so this walks the whole chain
// rather than stopping at the first match. The ssid argument is an information element: its length
// is in byte 1 and its text starts at byte 2. The result carries no reference.
struct ieee80211_node *
ieee80211_find_node_for_beacon(struct ieee80211com *ic, const uint8_t *mac,
    const struct radio_channel *chan, const uint8_t *ssid)
{
	struct ieee80211_node *best = nullptr;
	// Starting at -1 lets a node with score 0 win. Ties keep the earlier one in the chain, which
	// is the more recently added.
	int best_score = -1;
	const int s = splnet();
	for (struct ieee80211_node *ni = ic->node_hash[NODE_HASH(mac)]; ni != nullptr;
	    ni = ni->hash_next) {
		if (!addr_eq(ni->mac_address, mac))
			continue;
		int score = ni->channel == chan ? 1 : 0;
		if (ssid[1] == 0 || ni->ssid_len == 0)
			score++;
		else if (ssid[1] != ni->ssid_len || memcmp(ssid + 2, ni->ssid, ni->ssid_len) != 0)
			continue;
		if (score > best_score) {
			best = ni;
			best_score = score;
		}
	}
	splx(s);
	return best;
}

void
ieee80211_release_node(struct ieee80211com *ic, struct ieee80211_node *ni)
{
	const int s = splnet();
	// The test for zero stops the count from wrapping. Reaching zero frees only a node marked
	// NODE_COLLECT; others stay in the table as cache entries.
	if (ni->refcount > 0 && --ni->refcount == 0 && ni->node_state == NODE_COLLECT)
		ieee80211_discard_node(ic, ni);
	splx(s);
}

// Frees the node without looking at refcount, so callers must make sure nobody still holds it.
void
ieee80211_discard_node(struct ieee80211com *ic, struct ieee80211_node *ni)
{
	if (ni == ic->bss_node)
		panic("freeing bss node");
	if (ni->assoc_id != 0)
		set_aid_bit(ic, ni->assoc_id, false);
	// A node that ieee80211_free_allnodes already took out has no links and was already uncounted,
	// so both steps are skipped for it.
	if (ni->node_prevp != nullptr) {
		list_remove(ic, ni);
		hash_remove(ni);
		ic->node_count--;
	}
	if (ni->saved_queue.ifq_count > 0) {
		for (struct mbuf *m; (m = ifq_dequeue(&ni->saved_queue)) != nullptr;) {
			/* A held frame carries a reference on this very node: it goes with it. */
			m_freem(m);
		}
		if (ic->set_tim_hook != nullptr)
			(*ic->set_tim_hook)(ic, ni->assoc_id, 0);
	}
	if (ic->node_first == nullptr)
		ic->inactivity_timer = 0;
	(*ic->node_free_hook)(ic, ni);
}

void
ieee80211_free_allnodes(struct ieee80211com *ic)
{
	const int s = splnet();
	// Each pass discards or unlinks the head, so the loop ends even when nodes are still
	// referenced.
	while (ic->node_first != nullptr) {
		struct ieee80211_node *ni = ic->node_first;
		if (ni->refcount == 0) {
			ieee80211_discard_node(ic, ni);
			continue;
		}
		/*
		 * Someone (a queued frame, a receive in progress) still holds it: out of the
		 * table now, freed with its last reference.
		 */
		if (ni->assoc_id != 0)
			set_aid_bit(ic, ni->assoc_id, false);
		// The identifier may be handed out again before the last reference goes; zeroing it keeps
		// the later discard from clearing the new owner's bit.
		ni->assoc_id = 0;
		list_remove(ic, ni);
		hash_remove(ni);
		ic->node_count--;
		ni->node_state = NODE_COLLECT;
	}
	if (ic->node_first == nullptr)
		ic->inactivity_timer = 0;
	splx(s);
	// The BSS node is outside the list and survives, so its challenge has to be dropped
	// separately.
	if (ic->bss_node != nullptr && ic->bss_node->challenge != nullptr) {
		free(ic->bss_node->challenge, M_DEVBUF);
		ic->bss_node->challenge = nullptr;
	}
}

// Each pass restarts from the head, because the list may change while splnet is dropped to send a
// deauthentication. Marking visited nodes with this call's generation keeps the restarts from
// looping, even when a victim remains in the list.
void
ieee80211_clean_nodes(struct ieee80211com *ic)
{
	const uint32_t gen = (uint32_t)ic->scan_generation++;
	for (;;) {
		struct ieee80211_node *victim = nullptr;
		int s = splnet();
		for (struct ieee80211_node *ni = ic->node_first;
		    ni != nullptr && ic->node_count > ic->max_node_cache; ni = ni->node_next) {
			if (ni->scan_gen == gen)
				continue;
			ni->scan_gen = gen;
			if (ni->refcount == 0) {
				victim = ni;
				break;
			}
		}
		if (victim == nullptr) {
			splx(s);
			return;
		}
		if (ic->op_mode == OPMODE_HOSTAP) {
			splx(s);
			(void)(*ic->send_mgmt_hook)(ic, victim, ST_DEAUTH, REASON_AUTH_EXPIRE);
			s = splnet();
			ieee80211_node_leave(ic, victim);
		} else
			ieee80211_discard_node(ic, victim);
		splx(s);
		ic->stats.node_timeouts++;
	}
}

void
ieee80211_iterate_nodes(struct ieee80211com *ic, void (*f)(void *, struct ieee80211_node *),
    void *arg)
{
	const int s = splnet();
	for (struct ieee80211_node *ni = ic->node_first, *next; ni != nullptr; ni = next) {
		// Read before the callback, which may therefore free the node it is given.
		next = ni->node_next;
		(*f)(arg, ni);
	}
	splx(s);
}

// Gives the node an association identifier if it lacks one and answers with the frame subtype in
// resp. A node that already has one keeps it, and newassoc_hook then sees 0. With no free
// identifier the answer is STATUS_TOOMANY and the node is not associated.
void
ieee80211_node_join(struct ieee80211com *ic, struct ieee80211_node *ni, int resp)
{
	int newassoc = 0;
	if (ni->assoc_id == 0) {
		u_int a = 0;
		/* Without the bitmap there are no identifiers to give. */
		if (ic->aid_bitmap != nullptr)
			for (a = 1; a < ic->max_aid; a++)
				if (!aid_bit(ic, a))
					break;
		if (ic->aid_bitmap == nullptr || a >= ic->max_aid) {
			(void)(*ic->send_mgmt_hook)(ic, ni, resp, STATUS_TOOMANY);
			ieee80211_node_leave(ic, ni);
			return;
		}
		ni->assoc_id = (uint16_t)(a | AID_BITS);
		set_aid_bit(ic, a, true);
		newassoc = 1;
	}
	if (ic->newassoc_hook != nullptr)
		(*ic->newassoc_hook)(ic, ni, newassoc);
	(void)(*ic->send_mgmt_hook)(ic, ni, resp, STATUS_SUCCESS);
	ni->node_state = NODE_ASSOCED;
}

// Gives back the identifier and marks the node NODE_COLLECT but does not free it; that happens
// when ieee80211_release_node drops the last reference. A node without an identifier is left
// unchanged.
void
ieee80211_node_leave(struct ieee80211com *ic, struct ieee80211_node *ni)
{
	if (ic->op_mode != OPMODE_HOSTAP)
		panic("not in ap mode, mode %u", (u_int)ic->op_mode);
	if (ni->assoc_id != 0) {
		set_aid_bit(ic, ni->assoc_id, false);
		ni->assoc_id = 0;
		ni->node_state = NODE_COLLECT;
	}
}

// A valid fixed_rate wins over the current index, which counts only in S_RUN; otherwise the result
// is 0. The mask strips the flag bits, such as RATE_BASIC, stored with the rate.
int
ieee80211_get_rate(struct ieee80211com *ic)
{
	const struct ieee80211_node *bss = ic->bss_node;
	int rate;
	if (ic->fixed_rate >= 0 && ic->fixed_rate < RATE_SIZE)
		rate = bss->rates.rates[ic->fixed_rate];
	else if (ic->state == S_RUN && bss->tx_rate_index >= 0 && bss->tx_rate_index < RATE_SIZE)
		rate = bss->rates.rates[bss->tx_rate_index];
	else
		rate = 0;
	return rate & RATE_VAL;
}

void
ieee80211_reset_scan_set(struct ieee80211com *ic)
{
	// Works on a copy, since ieee80211_next_scan clears each channel as it visits it.
	memcpy(ic->channels_to_scan, ic->channels_active, sizeof(ic->channels_active));
	if (ic->bss_node->channel == any_channel)
		ic->bss_node->channel = &ic->channel_table[CHAN_MAX];
}

void
ieee80211_begin_scan(struct ieee80211com *ic)
{
	if (ic->op_mode == OPMODE_HOSTAP)
		ic->stats.scan_passive++;
	else {
		ic->flags |= F_ASCAN;
		ic->stats.scan_active++;
	}
	ieee80211_reset_scan_set(ic);
	ieee80211_free_allnodes(ic);
	ieee80211_next_scan(ic);
}

// Visits one channel per call and hands control to newstate_hook; the next call continues from the
// channel stored in the BSS node.
void
ieee80211_next_scan(struct ieee80211com *ic)
{
	struct ieee80211_node *bss = ic->bss_node;
	u_int cur = bss->channel == any_channel ? CHAN_MAX : ieee80211_chan2ieee(ic, bss->channel);
	u_int n = cur;
	// Runs CHAN_MAX + 1 times, so every channel is tried once, ending with the current one.
	// Starting from CHAN_MAX, the first tried is 0.
	for (int i = 0; i <= CHAN_MAX; i++) {
		n = n == CHAN_MAX ? 0 : n + 1;
		if (!chan_isset(ic->channels_to_scan, n))
			continue;
		// During an active scan, passive channels are passed over without being cleared from the
		// set.
		if ((ic->flags & F_ASCAN) && (ic->channel_table[n].channel_flags & CHAN_PASSIVE))
			continue;
		chan_clr(ic->channels_to_scan, n);
		bss->channel = &ic->channel_table[n];
		(void)(*ic->newstate_hook)(ic, S_SCAN, -1);
		return;
	}
	ieee80211_end_scan(ic);
}

// Returns 0 for a usable network, otherwise one bit per failed test, so several reasons can show
// at once: a wrong privacy setting and a wrong SSID give 0x04 | 0x10 = 0x14.
int
ieee80211_match_bss(struct ieee80211com *ic, struct ieee80211_node *ni)
{
	int fail = 0;
	if (ni->channel == any_channel || ni->channel == nullptr ||
	    !chan_isset(ic->channels_active, ieee80211_chan2ieee(ic, ni->channel)) ||
	    (ic->desired_channel != any_channel && ni->channel != ic->desired_channel))
		fail |= 0x01;
	if (ic->op_mode == OPMODE_IBSS) {
		if ((ni->capability_info & CAPINFO_IBSS) == 0)
			fail |= 0x02;
	} else if ((ni->capability_info & CAPINFO_ESS) == 0)
		fail |= 0x02;
	if (((ni->capability_info & CAPINFO_PRIVACY) != 0) != ((ic->flags & F_WEPON) != 0))
		fail |= 0x04;
	if (ieee80211_fix_rate(ic, ni, FR_NEGOTIATE) & RATE_BASIC)
		fail |= 0x08;
	// A desired length of 0 means any SSID will do.
	if (ic->desired_ssid_len != 0 && (ni->ssid_len != ic->desired_ssid_len ||
	    memcmp(ni->ssid, ic->desired_ssid, (size_t)ic->desired_ssid_len) != 0))
		fail |= 0x10;
	if ((ic->flags & F_DESBSSID) && !addr_eq(ni->bssid, ic->desired_bssid))
		fail |= 0x20;
	return fail;
}

void
ieee80211_copy_to_bss(struct ieee80211com *ic, const struct ieee80211_node *src)
{
	struct ieee80211_node *bss = ic->bss_node;
	/* The BSS node keeps its own references, held frames and (absent) table links. */
	const uint32_t refs = bss->refcount;
	const struct ifq held = bss->saved_queue;
	(*ic->node_copy_hook)(ic, bss, src);
	bss->node_next = nullptr;
	bss->node_prevp = nullptr;
	bss->hash_next = nullptr;
	bss->hash_prevp = nullptr;
	bss->refcount = refs;
	bss->saved_queue = held;
}

void
ieee80211_create_ibss(struct ieee80211com *ic, struct radio_channel *chan)
{
	struct ieee80211_node *ni = ic->bss_node;
	ic->flags |= F_SIBSS;
	ni->channel = chan;
	ni->rates = ic->mode_rates[ieee80211_chan2mode(ic, chan)];
	/* An index left from an earlier network's longer rate set would be fatal in RUN. */
	if (ni->tx_rate_index < 0 || ni->tx_rate_index >= ni->rates.count)
		ni->tx_rate_index = 0;
	memcpy(ni->mac_address, ic->own_address, ADDR_LEN);
	memcpy(ni->bssid, ic->own_address, ADDR_LEN);
	if (ic->op_mode == OPMODE_IBSS) {
		if (ic->flags & F_DESBSSID)
			memcpy(ni->bssid, ic->desired_bssid, ADDR_LEN);
		else
			ni->bssid[0] |= 0x02;
	}
	if_printf(ic_ifp(ic), "creating bss %s\n", ether_sprintf(ni->bssid));
	ni->ssid_len = (uint8_t)ic->desired_ssid_len;
	memset(ni->ssid, 0, sizeof(ni->ssid));
	memcpy(ni->ssid, ic->desired_ssid, (size_t)ic->desired_ssid_len);
	ni->rssi = 0;
	ni->beacon_stamp[0] = ni->beacon_stamp[1] = 0;
	ni->rx_stamp = 0;
	ni->beacon_interval = ic->listen_interval;
	ni->capability_info = CAPINFO_IBSS;
	if (ic->flags & F_WEPON)
		ni->capability_info |= CAPINFO_PRIVACY;
	if (ic->phy_type == 1) {
		ni->fh_dwell = 200;
		ni->fh_pattern = 1;
	}
	(void)(*ic->newstate_hook)(ic, S_RUN, -1);
}

void
ieee80211_end_scan(struct ieee80211com *ic)
{
	struct ieee80211_node *selbs = nullptr;

	ic->flags &= ~F_ASCAN;
	if (ic->op_mode == OPMODE_HOSTAP) {
		uint8_t used[(CHAN_MAX + 1) / 8] = {};
		// Marks the channels where nodes were heard, then takes the first active one without any.
		// With 1, 6 and 11 active and nodes on 1 and 6, it picks 11.
		for (struct ieee80211_node *ni = ic->node_first; ni != nullptr; ni = ni->node_next)
			if (ni->channel != any_channel && ni->channel != nullptr)
				chan_set(used, ieee80211_chan2ieee(ic, ni->channel) & CHAN_MAX);
		u_int i;
		for (i = 0; i < CHAN_MAX; i++)
			if (chan_isset(ic->channels_active, i) && !chan_isset(used, i))
				break;
		if (i == CHAN_MAX) {
			// All are occupied, so one of the first few active channels is drawn. k drops only on
			// active channels: with 1, 6 and 11 active, k = 2 selects 11.
			u_int k = arc4random() & 3;
			for (i = 0; i <= CHAN_MAX; i++)
				if (chan_isset(ic->channels_active, i) && k-- == 0)
					break;
			if (i > CHAN_MAX)
				i = CHAN_MAX;
		}
		ieee80211_create_ibss(ic, &ic->channel_table[i]);
		return;
	}
	for (struct ieee80211_node *ni = ic->node_first, *next; ni != nullptr; ni = next) {
		// Saved now because the node may be discarded below.
		next = ni->node_next;
		if (ni->fail_count != 0) {
			// A candidate that has failed is passed over while its count climbs from 1 to 3, and
			// is discarded at the next scan end after that.
			if (ni->fail_count++ >= 3)
				ieee80211_discard_node(ic, ni);
			continue;
		}
		if (ieee80211_match_bss(ic, ni) == 0 &&
		    (selbs == nullptr || ni->rssi > selbs->rssi))
			selbs = ni;
	}
	if (selbs != nullptr) {
		ieee80211_copy_to_bss(ic, selbs);
		ic->bss_node->node_state = NODE_BSS;
		if (ic->op_mode == OPMODE_IBSS) {
			// If rates cannot be agreed for an IBSS, control falls through to creating a network
			// or scanning again.
			if ((ieee80211_fix_rate(ic, ic->bss_node, FR_FIXED | FR_NEGOTIATE | FR_DELETE) &
			    RATE_BASIC) == 0) {
				(void)(*ic->newstate_hook)(ic, S_RUN, -1);
				return;
			}
		} else {
			(void)(*ic->newstate_hook)(ic, S_AUTH, -1);
			return;
		}
	}
	if (ic->op_mode == OPMODE_IBSS && (ic->flags & F_IBSSON) && ic->desired_ssid_len != 0) {
		ieee80211_create_ibss(ic, ic->ibss_channel);
		return;
	}
	/* With no channel left to scan, scanning again would never end. */
	bool any = false;
	for (u_int i = 0; i <= CHAN_MAX && !any; i++)
		any = chan_isset(ic->channels_active, i);
	if (!any)
		return;
	ieee80211_reset_scan_set(ic);
	ieee80211_next_scan(ic);
}

KERNEL_END
