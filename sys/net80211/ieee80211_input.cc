// 802.11 reception: frame checks by mode and state, duplicates, power save, WEP, the
// data path to Ethernet (and relaying as an access point), management frames and
// authentication.
#include "kern/systm.h"
#include "kern/errno.h"
#include "machine/intr.h"
#include "net/bpf.h"
#include "lib/kernel-support/libkern.h"
#include "net80211/ieee80211_var.h"

// Takes received 802.11 frames, filters them, and hands each on or frees it. ieee80211_input sorts
// by frame type: a power-save poll releases one held frame, a management frame goes to
// recv_mgmt_hook, and a data frame is decrypted if marked, turned into Ethernet by
// ieee80211_decap, then delivered or relayed. ieee80211_recv_mgmt makes a frame contiguous and
// recv_mgmt_body parses it, updating node records and moving the state machine through
// newstate_hook. These paths share the node's rates, challenge and saved queue, and the
// interface's state and counters. Input owns the mbuf; the management code borrows it.
KERNEL_BEGIN

namespace {

// LLC header and SNAP prefix: after these six bytes the next two hold the Ethernet type.
const uint8_t llc_snap[6] = {0xaa, 0xaa, 0x03, 0x00, 0x00, 0x00};
const struct timeval merge_print_intvl = {1, 0};

// Reads a little-endian field byte by byte, so p needs no alignment and host byte order does not
// matter: bytes 34 12 give 0x1234.
inline uint16_t
get16(const uint8_t *p)
{
	return (uint16_t)(p[0] | (p[1] << 8));
}

inline bool
debugging(struct ieee80211com *ic)
{
	return (ic_ifp(ic)->if_status_flags & IFFL_DEBUG) != 0;
}

void
tap_raw(struct ieee80211com *ic, struct mbuf *m)
{
	if (ic->raw_capture != nullptr)
		bpf_mtap(ic->raw_capture, m);
}

// Releases one frame held for a sleeping station that polled for it. Without set_tim_hook there is
// no traffic map to maintain, and the poll is ignored.
void
pspoll_input(struct ieee80211com *ic, struct mbuf *m)
{
	struct ifnet *ifp = ic_ifp(ic);
	if (ic->set_tim_hook == nullptr)
		return;
	auto *wh = WLAN_MTOD(m, struct wlan_frame *);
	struct ieee80211_node *ni = ieee80211_find_node(ic, wh->addr2);
	// A power-save poll carries the association id in the place where other frames carry a
	// duration.
	const uint16_t aid = get16(wh->dur);
	if (ni == nullptr) {
		if (debugging(ic))
			printf("%s: station %s sent bogus power save poll\n", ifp->if_fullname,
			    ether_sprintf(wh->addr2));
		return;
	}
	if ((aid & AID_BITS) != AID_BITS) {
		if (debugging(ic))
			printf("%s: station %s sent bogus aid %x\n", ifp->if_fullname,
			    ether_sprintf(wh->addr2), aid);
		return;
	}
	// The whole word is compared, so assoc_id has to be stored with the AID_BITS included.
	if (aid != ni->assoc_id) {
		if (debugging(ic))
			printf("%s: station %s aid %x doesn't match pspoll aid %x\n",
			    ifp->if_fullname, ether_sprintf(wh->addr2), ni->assoc_id, aid);
		return;
	}
	struct mbuf *held = ifq_dequeue(&ni->saved_queue);
	if (held == nullptr) {
		if (debugging(ic))
			printf("%s: station %s sent pspoll, but no packets are saved\n",
			    ifp->if_fullname, ether_sprintf(wh->addr2));
		return;
	}
	// The count is read after the dequeue. Zero means the last frame has just been taken, so the
	// station's bit in the traffic map is cleared; otherwise More Data tells the station to poll
	// again.
	if (ni->saved_queue.ifq_count == 0)
		(*ic->set_tim_hook)(ic, ni->assoc_id, 0);
	else if (held->m_len >= WLAN_HDR_LEN)
		WLAN_MTOD(held, struct wlan_frame *)->fc[1] |= FC1_MORE_DATA;
	if (debugging(ic))
		printf("%s: enqueued power saving packet for station %s\n", ifp->if_fullname,
		    ether_sprintf(wh->addr2));
	// Enqueue before starting output, so that the start routine finds the frame waiting.
	ifq_enqueue(&ic->power_save_queue, held);
	(*ifp->if_op_start)(ifp);
}

/* Relayed frames go on the send queue within its limit. */
void
relay(struct ifnet *ifp, struct mbuf *m, bool also_delivered)
{
	if (ifq_full(&ifp->if_sendq)) {
		ifq_drop(&ifp->if_sendq, m);
		ifp->if_stats.ifs_out_errors++;
		return;
	}
	// Read the length now: after the enqueue the frame belongs to the queue and may be gone.
	const int len = m->m_pkthdr.len;
	ifq_enqueue(&ifp->if_sendq, m);
	ifp->if_stats.ifs_out_bytes += (uint64_t)len;
	if (also_delivered)
		ifp->if_stats.ifs_out_mcasts++;
}

/* Element bounds: each element inside the body and at least its minimum length. */
struct elements {
	// Each pointer addresses the element's id byte, with the length at [1] and the data from [2].
	// They point into the frame buffer and are good just as long as it is. Null means the element
	// was absent.
	const uint8_t *ssid = nullptr, *rates = nullptr, *xrates = nullptr;
	const uint8_t *fhparms = nullptr, *dsparms = nullptr, *challenge = nullptr;
	// -1 stands for no ERP element, since 0 is a valid value of its one byte.
	int erp = -1;
	bool too_small = false;
};

// The first test makes frm[1] readable for the second. With 3 bytes left and a length byte of 2,
// the element needs 4 and is refused.
bool
elem_ok(struct ieee80211com *ic, const uint8_t *frm, const uint8_t *efrm)
{
	if (efrm - frm < 2 || efrm - frm < 2 + frm[1]) {
		ic->stats.rx_element_too_small++;
		return false;
	}
	return true;
}

/* Validated rates and SSID, as every subtype requires them. */
bool
check_rates_ssid(struct ieee80211com *ic, const struct elements &e)
{
	if (e.rates == nullptr || e.ssid == nullptr) {
		ic->stats.rx_element_missing++;
		return false;
	}
	// The SSID limit protects the later copy into a node's fixed name array. Extended rates are
	// not checked here because ieee80211_setup_node_rates cuts them to fit.
	if (e.rates[1] > RATE_SIZE || e.ssid[1] > SSID_MAX) {
		ic->stats.rx_element_too_big++;
		return false;
	}
	return true;
}

// A zero-length SSID is the wildcard and matches. Otherwise the lengths are compared first, so
// "net" does not match "network" through a common prefix.
bool
ssid_matches_bss(struct ieee80211com *ic, const uint8_t *ssid)
{
	const struct ieee80211_node *bss = ic->bss_node;
	if (ssid[1] != 0 && (ssid[1] != bss->ssid_len || memcmp(ssid + 2, bss->ssid, ssid[1]) != 0)) {
		ic->stats.rx_ssid_mismatch++;
		return false;
	}
	return true;
}

// Open-system authentication is two messages. A station waits in S_AUTH for number 2, while an
// access point or IBSS member in S_RUN answers number 1. Anything else counts as rx_bad_auth.
void
open_auth_input(struct ieee80211com *ic, const struct wlan_frame *wh, struct ieee80211_node *ni,
    int rssi, uint32_t stamp, int seq, int status)
{
	switch (ic->op_mode) {
	case OPMODE_IBSS:
		if (ic->state != S_RUN || seq != 1) {
			ic->stats.rx_bad_auth++;
			return;
		}
		(void)(*ic->newstate_hook)(ic, S_AUTH, ST_AUTH);
		break;
	case OPMODE_STA:
		if (ic->state != S_AUTH || seq != 2) {
			ic->stats.rx_bad_auth++;
			return;
		}
		if (status != 0) {
			// bss_node is the network currently in use, so the failure is charged to the node only
			// when it is a separate record.
			if (ni != ic->bss_node)
				ni->fail_count++;
			ic->stats.rx_auth_failed++;
			return;
		}
		(void)(*ic->newstate_hook)(ic, S_ASSOC, ST_AUTH);
		break;
	case OPMODE_HOSTAP:
		if (ic->state != S_RUN || seq != 1) {
			ic->stats.rx_bad_auth++;
			return;
		}
		// Being handed bss_node means the sender has no record of its own. One is allocated so
		// that the authenticated state below is not written to the shared node.
		if (ni == ic->bss_node) {
			ni = ieee80211_alloc_node(ic, wh->addr2);
			if (ni == nullptr)
				return;	/* counted by the allocation */
			memcpy(ni->bssid, ic->bss_node->bssid, ADDR_LEN);
			ni->channel = ic->bss_node->channel;
			ni->rssi = (uint8_t)rssi;
			ni->rx_stamp = stamp;
		}
		(void)(*ic->send_mgmt_hook)(ic, ni, ST_AUTH, 2);
		ni->node_state = NODE_AUTHED;
		break;
	default:
		break;
	}
}

// Shared-key authentication is four messages: request, challenge, challenge returned, result. The
// access point handles 1 and 3, the station 2 and 4; ni->challenge carries the text between them.
// frm points just past the six fixed bytes.
void
shared_auth_input(struct ieee80211com *ic, const struct wlan_frame *wh, const uint8_t *frm,
    const uint8_t *efrm, struct ieee80211_node *ni, int rssi, uint32_t stamp, int seq,
    int status)
{
	const uint8_t *challenge = nullptr;
	if ((ic->flags & F_WEPON) == 0)
		return;
	// The element is optional at this point, because messages 1 and 4 need none; fewer than two
	// bytes left counts as no element.
	if (efrm - frm >= 2) {
		if (frm[1] + 2 > efrm - frm) {
			ic->stats.rx_bad_auth++;
			return;
		}
		if (frm[0] == ELEMID_CHALLENGE)
			challenge = frm;
	}
	// Messages 2 and 3 must carry a challenge of exactly CHALLENGE_LEN. The copy and the
	// comparison below rely on this and do not test the pointer again.
	if ((seq == 2 || seq == 3) && (challenge == nullptr || challenge[1] != CHALLENGE_LEN)) {
		ic->stats.rx_bad_auth++;
		return;
	}
	switch (ic->op_mode) {
	case OPMODE_HOSTAP:
		if (ic->state != S_RUN)
			return;
		if (seq == 1) {
			if (ni == ic->bss_node) {
				ni = ieee80211_alloc_node(ic, wh->addr2);
				if (ni == nullptr)
					return;
				memcpy(ni->bssid, ic->bss_node->bssid, ADDR_LEN);
				ni->channel = ic->bss_node->channel;
				ni->rssi = (uint8_t)rssi;
				ni->rx_stamp = stamp;
			}
			// A repeated first message reuses the buffer and overwrites its contents, so only the
			// latest challenge can be answered. The allocation must not sleep in the receive path.
			if (ni->challenge == nullptr) {
				ni->challenge = static_cast<uint8_t *>(malloc(CHALLENGE_LEN, M_DEVBUF,
				    M_NOSLEEP));
				if (ni->challenge == nullptr)
					return;
			}
			// Filled four bytes at a time, so CHALLENGE_LEN has to be a multiple of 4 or the tail
			// would stay unset.
			for (int i = 0; i < CHALLENGE_LEN / 4; i++) {
				const uint32_t r = arc4random();
				memcpy(ni->challenge + 4 * i, &r, 4);
			}
			(void)(*ic->send_mgmt_hook)(ic, ni, ST_AUTH, 2);
		} else if (seq == 3) {
			// A sender still represented by bss_node was not given a challenge by message 1, so it
			// has nothing to answer.
			if (ni == ic->bss_node)
				return;
			if (ni->challenge == nullptr) {
				ic->stats.rx_bad_auth++;
				return;
			}
			if (memcmp(ni->challenge, challenge + 2, CHALLENGE_LEN) != 0) {
				ic->stats.rx_auth_failed++;
				return;
			}
			ni->node_state = NODE_AUTHED;
			(void)(*ic->send_mgmt_hook)(ic, ni, ST_AUTH, 4);
		} else
			ic->stats.rx_bad_auth++;
		break;
	case OPMODE_STA:
		if (ic->state != S_AUTH)
			return;
		if (seq == 2) {
			if (ni->challenge == nullptr) {
				ni->challenge = static_cast<uint8_t *>(malloc(challenge[1], M_DEVBUF,
				    M_NOSLEEP));
				if (ni->challenge == nullptr)
					return;
			}
			memcpy(ni->challenge, challenge + 2, challenge[1]);
			(void)(*ic->send_mgmt_hook)(ic, ni, ST_AUTH, 3);
		} else if (seq == 4) {
			// The exchange is over whether it succeeded or not, so the text is freed before the
			// status is looked at. Clearing the pointer makes a later message 2 allocate anew.
			if (ni->challenge != nullptr) {
				free(ni->challenge, M_DEVBUF);
				ni->challenge = nullptr;
			}
			if (status != 0) {
				if (ni != ic->bss_node)
					ni->fail_count++;
				ic->stats.rx_auth_failed++;
				return;
			}
			(void)(*ic->newstate_hook)(ic, S_ASSOC, ST_AUTH);
		} else
			ic->stats.rx_bad_auth++;
		break;
	default:
		break;
	}
}

// Decides whether a piece of a merge message may be printed. Once one piece has passed, *printed
// lets the remaining pieces through, so the rate limit cannot cut a line in half. Nothing is
// printed unless IFFL_LINK0 is set.
bool
merge_print_ok(struct ieee80211com *ic, bool *printed)
{
	struct ifnet *ifp = ic_ifp(ic);
	if ((ifp->if_status_flags & IFFL_LINK0) == 0)
		return false;
	if (*printed || (ifp->if_status_flags & IFFL_DEBUG) ||
	    ratecheck(&ic->last_merge_print, &merge_print_intvl)) {
		*printed = true;
		return true;
	}
	return false;
}

void recv_mgmt_body(struct ieee80211com *ic, const uint8_t *buf, int flen,
    struct ieee80211_node *ni, int subtype, int rssi, uint32_t stamp);

} // namespace

// Replaces the node's rates with the supported list followed by the extended one, then lets
// ieee80211_fix_rate adjust them as flags ask. rates must not be null; xrates may be. Callers that
// negotiate take RATE_BASIC in the result as a refusal.
int
ieee80211_setup_node_rates(struct ieee80211com *ic, struct ieee80211_node *ni,
    const uint8_t *rates, const uint8_t *xrates, int flags)
{
	struct rate_set *rs = &ni->rates;
	memset(rs, 0, sizeof(*rs));
	rs->count = rates[1] > RATE_SIZE ? RATE_SIZE : rates[1];
	memcpy(rs->rates, rates + 2, rs->count);
	if (xrates != nullptr) {
		int nx = xrates[1];
		// The lists share one array of RATE_SIZE entries. If two places are left and four extended
		// rates arrive, the first two are kept and the truncation is counted.
		if (rs->count + nx > RATE_SIZE) {
			nx = RATE_SIZE - rs->count;
			ic->stats.rx_rates_truncated++;
		}
		memcpy(rs->rates + rs->count, xrates + 2, (size_t)nx);
		rs->count = (uint8_t)(rs->count + nx);
	}
	return ieee80211_fix_rate(ic, ni, flags);
}

// Entry point for a received frame. It consumes m on each path; ni must be non-null and is
// bss_node when the sender has no record of its own. Leaving through err counts an input error,
// while out drops the frame without one.
void
ieee80211_input(struct ifnet *ifp, struct mbuf *m, struct ieee80211_node *ni, int rssi,
    uint32_t stamp)
{
	struct ieee80211com *ic = ifp_ic(ifp);
	struct wlan_frame *wh;
	struct mbuf *m1;
	uint8_t dir, type, subtype;

	if (ni == nullptr)
		panic("null node");
	// The four checksum bytes sit at the end, hence the negative count. Clearing the flag keeps
	// them from being trimmed twice.
	if (m->m_flags & MB_HASFCS) {
		m_adj(m, -4);
		m->m_flags &= ~MB_HASFCS;
	}
	// Monitor mode stops here: the frame reaches the raw capture at out and goes no further.
	if (ic->op_mode == OPMODE_MONITOR || m->m_pkthdr.len < WLAN_MIN_LEN)
		goto out;
	// m_pullup frees the chain when it fails, so there is nothing left to release and a plain
	// return is right.
	if (m->m_len < WLAN_MIN_LEN && (m = m_pullup(m, WLAN_MIN_LEN)) == nullptr)
		return;
	wh = WLAN_MTOD(m, struct wlan_frame *);
	if ((wh->fc[0] & FC0_VERSION_MASK) != 0) {
		ic->stats.rx_bad_version++;
		goto err;
	}
	dir = wh->fc[1] & FC1_DIR_MASK;
	type = wh->fc[0] & FC0_TYPE_MASK;
	subtype = wh->fc[0] & FC0_SUBTYPE_MASK;
	/* Control frames (a PS-poll is 16 bytes) carry no sequence number. */
	if (type == FC0_TYPE_CTL) {
		ic->stats.rx_control++;
		if (ic->op_mode == OPMODE_HOSTAP && subtype == ST_PS_POLL) {
			if (debugging(ic))
				printf("%s: got power save probe from %s\n", ifp->if_fullname,
				    ether_sprintf(wh->addr2));
			pspoll_input(ic, m);
		}
		goto out;
	}
	if (m->m_pkthdr.len < WLAN_HDR_LEN) {
		ic->stats.rx_too_short++;
		goto out;
	}
	if (m->m_len < WLAN_HDR_LEN && (m = m_pullup(m, WLAN_HDR_LEN)) == nullptr)
		return;
	// Fetched again because the pullup may have moved the header to another mbuf.
	wh = WLAN_MTOD(m, struct wlan_frame *);
	if (ic->state != S_SCAN) {
		ni->rssi = (uint8_t)rssi;
		ni->rx_stamp = stamp;
		// The low four bits are the fragment number, so 0x1234 gives sequence 0x123. A frame is a
		// duplicate only if it is marked as a retry and repeats the last sequence from this node.
		const uint16_t seq = (uint16_t)(get16(wh->seq) >> 4);
		if ((wh->fc[1] & FC1_RETRY) && seq == ni->rx_seq) {
			ic->stats.rx_duplicate++;
			goto out;
		}
		ni->rx_seq = seq;
		ni->inactivity = 0;
	}
	if (ic->set_tim_hook != nullptr) {
		if ((wh->fc[1] & FC1_PWR_MGT) && ni->power_save == 0) {
			ni->power_save = 1;
			if (debugging(ic))
				printf("%s: power save mode on for %s\n", ifp->if_fullname,
				    ether_sprintf(wh->addr2));
		} else if ((wh->fc[1] & FC1_PWR_MGT) == 0 && ni->power_save != 0) {
			// The station has woken: its traffic-map bit is cleared and everything held for it
			// moves to the power-save queue in the order it was saved.
			ni->power_save = 0;
			(*ic->set_tim_hook)(ic, ni->assoc_id, 0);
			if (debugging(ic))
				printf("%s: power save mode off for %s\n", ifp->if_fullname,
				    ether_sprintf(wh->addr2));
			for (struct mbuf *h; (h = ifq_dequeue(&ni->saved_queue)) != nullptr;) {
				ifq_enqueue(&ic->power_save_queue, h);
				(*ifp->if_op_start)(ifp);
			}
		}
	}

	switch (type) {
	case FC0_TYPE_MGT:
		if (dir != FC1_DIR_NODS) {
			ic->stats.rx_wrong_direction++;
			goto err;
		}
		if (ic->op_mode == OPMODE_AHDEMO) {
			ic->stats.rx_ahdemo_mgmt++;
			goto out;
		}
		if (ic->state == S_SCAN && subtype != ST_BEACON && subtype != ST_PROBE_RESP) {
			ic->stats.rx_mgmt_discarded++;
			goto out;
		}
		// Tapped here and then freed with a direct return, because leaving through out would show
		// the raw capture the same frame twice.
		tap_raw(ic, m);
		(*ic->recv_mgmt_hook)(ic, m, ni, subtype, rssi, stamp);
		m_freem(m);
		return;
	case FC0_TYPE_DATA:
		break;
	default:
		goto err;
	}

	switch (ic->op_mode) {
	case OPMODE_IBSS:
	case OPMODE_AHDEMO:
		if (dir != FC1_DIR_NODS) {
			ic->stats.rx_wrong_direction++;
			goto out;
		}
		// While scanning there is no settled BSS to compare with, so the address test is skipped
		// in this and the other modes.
		if (ic->state != S_SCAN && !addr_eq(wh->addr3, ic->bss_node->bssid) &&
		    !addr_eq(wh->addr3, wlan_broadcast)) {
			ic->stats.rx_wrong_bss++;
			goto out;
		}
		break;
	case OPMODE_STA:
		if (dir != FC1_DIR_FROMDS) {
			ic->stats.rx_wrong_direction++;
			goto out;
		}
		if (ic->state != S_SCAN && !addr_eq(wh->addr2, ni->bssid)) {
			ic->stats.rx_wrong_bss++;
			goto out;
		}
		// An access point sends a station's own group frames back out to the whole cell. In a
		// from-DS frame addr3 is the original source, so our own address there marks such an echo.
		if ((ifp->if_status_flags & IFFL_SIMPLEX) && addr_multicast(wh->addr1) &&
		    addr_eq(wh->addr3, ic->own_address)) {
			ic->stats.rx_mcast_echo++;
			goto out;
		}
		break;
	case OPMODE_HOSTAP:
		if (dir != FC1_DIR_TODS) {
			ic->stats.rx_wrong_direction++;
			goto out;
		}
		if (ic->state != S_SCAN && !addr_eq(wh->addr1, ic->bss_node->bssid) &&
		    !addr_eq(wh->addr1, wlan_broadcast)) {
			ic->stats.rx_wrong_bss++;
			goto out;
		}
		// A sender without its own record is not authenticated. A node is made from the BSS just
		// to address the deauthentication to it; if that fails, the frame is still refused.
		if (ni == ic->bss_node) {
			struct ieee80211_node *nn = ieee80211_dup_bss(ic, wh->addr2);
			if (nn != nullptr)
				(void)(*ic->send_mgmt_hook)(ic, nn, ST_DEAUTH, REASON_NOT_AUTHED);
			ic->stats.rx_not_associated++;
			goto err;
		}
		// An association id of zero means the station has a record but has not completed
		// association.
		if (ni->assoc_id == 0) {
			(void)(*ic->send_mgmt_hook)(ic, ni, ST_DISASSOC, REASON_NOT_ASSOCED);
			ic->stats.rx_not_associated++;
			goto err;
		}
		break;
	default:
		break;
	}

	if (wh->fc[1] & FC1_WEP) {
		if ((ic->flags & F_WEPON) == 0) {
			ic->stats.rx_wep_off++;
			goto out;
		}
		m = ieee80211_wep_crypt(ifp, m, 0);
		if (m == nullptr) {
			ic->stats.rx_wep_failed++;
			goto err;
		}
		// Decryption may return a different mbuf, which makes the old header pointer stale.
		wh = WLAN_MTOD(m, struct wlan_frame *);
	}
	// Raw listeners see the frame after decryption and before the 802.11 header is removed. From
	// here on m is not freed through out, so it is tapped once.
	tap_raw(ic, m);
	m = ieee80211_decap(ifp, m);
	if (m == nullptr) {
		ic->stats.rx_decap_failed++;
		goto err;
	}
	ifp->if_stats.ifs_in_packets++;

	m1 = nullptr;
	if (ic->op_mode == OPMODE_HOSTAP) {
		const auto *eh = WLAN_MTOD(m, const struct ether_header *);
		if (addr_multicast(eh->ether_dhost)) {
			// A group frame goes both ways: the copy is relayed and the original is delivered
			// locally. If the copy fails, an output error is counted and local delivery still
			// happens.
			m1 = m_copym(m, 0, M_COPYALL, M_DONTWAIT);
			if (m1 == nullptr)
				ifp->if_stats.ifs_out_errors++;
			else
				m1->m_flags |= MB_LINK_MCAST;
		} else {
			struct ieee80211_node *dst = ieee80211_find_node(ic, eh->ether_dhost);
			if (dst != nullptr && dst->assoc_id != 0) {
				// A frame for an associated station moves to the relay whole. Clearing m keeps it
				// from being delivered here as well.
				m1 = m;
				m = nullptr;
			}
		}
		// relay takes over m1; afterwards the pointer is only compared with null, to see whether a
		// relay took place.
		if (m1 != nullptr)
			relay(ifp, m1, m != nullptr);
	}
	if (m != nullptr) {
		if (ifp->if_capture != nullptr && m1 == nullptr)
			bpf_mtap(ifp->if_capture, m);
		(*ifp->if_op_input)(ifp, m);
	}
	return;

err:
	ifp->if_stats.ifs_in_errors++;
out:
	// m is null when decryption or decapsulation has already used up the frame.
	if (m != nullptr) {
		tap_raw(ic, m);
		m_freem(m);
	}
}

// Turns an 802.11 data frame into an Ethernet one, in place where alignment allows. Returns the
// frame, possibly in new mbufs, or null after freeing it.
struct mbuf *
ieee80211_decap(struct ifnet *, struct mbuf *m)
{
	struct wlan_frame wh;
	struct ether_header *eh;
	bool snap;

	if (m->m_len < WLAN_HDR_LEN + 8 && (m = m_pullup(m, WLAN_HDR_LEN + 8)) == nullptr)
		return nullptr;
	// The header is copied aside because the Ethernet addresses are written over it. Writing the
	// destination in place would destroy part of addr3 before it was read.
	memcpy(&wh, m->m_data, sizeof(wh));
	snap = memcmp(m->m_data + WLAN_HDR_LEN, llc_snap, sizeof(llc_snap)) == 0;
	// Leaves exactly 14 bytes before the payload. With a 24-byte header and SNAP, 24 + 8 - 14 = 18
	// bytes go, and the last two of the remaining 14 are already the SNAP type, in the place of
	// ether_type.
	m_adj(m, snap ? WLAN_HDR_LEN + 8 - ETHER_HDR_LEN : WLAN_HDR_LEN - ETHER_HDR_LEN);
	eh = WLAN_MTOD(m, struct ether_header *);
	// The direction bits say which address field holds what: to the DS the destination is addr3,
	// from the DS the source is addr3, and without a DS both ends are in addr1 and addr2. Frames
	// with both bits set are dropped.
	switch (wh.fc[1] & FC1_DIR_MASK) {
	case FC1_DIR_NODS:
		memcpy(eh->ether_dhost, wh.addr1, ADDR_LEN);
		memcpy(eh->ether_shost, wh.addr2, ADDR_LEN);
		break;
	case FC1_DIR_TODS:
		memcpy(eh->ether_dhost, wh.addr3, ADDR_LEN);
		memcpy(eh->ether_shost, wh.addr2, ADDR_LEN);
		break;
	case FC1_DIR_FROMDS:
		memcpy(eh->ether_dhost, wh.addr1, ADDR_LEN);
		memcpy(eh->ether_shost, wh.addr3, ADDR_LEN);
		break;
	default:
		m_freem(m);
		return nullptr;
	}
	if (((uintptr_t)m->m_data + ETHER_HDR_LEN) & 3) {
		/* Realign so that the payload after the Ethernet header lies on a word. */
		struct mbuf *n0 = nullptr, **np = &n0;
		// The total is read before m_move_pkthdr takes the packet header away from m.
		int off = 0, total = m->m_pkthdr.len;
		while (total > 0) {
			struct mbuf *x;
			if (n0 == nullptr) {
				x = m_gethdr(M_DONTWAIT, MT_DATA);
				if (x == nullptr)
					goto nomem;
				m_move_pkthdr(x, m);
			} else {
				x = m_get(M_DONTWAIT, MT_DATA);
				if (x == nullptr)
					goto nomem;
			}
			if (total >= MB_CLUSTER_MIN) {
				m_clget(x, M_DONTWAIT);
				// m_clget reports failure only by leaving MB_EXTERNAL unset. x is linked first so
				// that freeing n0 releases it too.
				if ((x->m_flags & MB_EXTERNAL) == 0) {
					*np = x;
					goto nomem;
				}
			}
			int len = (int)m_area_size(x);
			if (n0 == nullptr) {
				caddr_t start = m_area(x);
				// Rounds the payload address up to 8 and steps back over the header. From an
				// aligned start, 14 + 7 = 21 rounds down to 16, so data begins at offset 2 and the
				// payload at 16. The two skipped bytes come off the usable length.
				caddr_t al = (caddr_t)((((uintptr_t)start + ETHER_HDR_LEN + 7) & ~(uintptr_t)7) -
				    ETHER_HDR_LEN);
				x->m_data = al;
				len -= (int)(al - start);
			}
			if (len > total)
				len = total;
			m_copydata(m, off, len, x->m_data);
			x->m_len = len;
			off += len;
			total -= len;
			*np = x;
			np = &x->m_next;
		}
		m_freem(m);
		m = n0;
		eh = WLAN_MTOD(m, struct ether_header *);
		goto done;
nomem:
		m_freem(n0);
		m_freem(m);
		return nullptr;
	}
done:
	if (!snap) {
		// Without SNAP there is no type to keep, so the field carries the payload length, as in
		// 802.3: a 60-byte frame gives 46.
		const uint16_t l = (uint16_t)(m->m_pkthdr.len - ETHER_HDR_LEN);
		put_be16(&eh->ether_type, l);
	}
	return m;
}

// Gives recv_mgmt_body one contiguous buffer. m0 stays with the caller, and the frame is ignored
// if it is shorter than a header or memory runs out.
void
ieee80211_recv_mgmt(struct ieee80211com *ic, struct mbuf *m0, struct ieee80211_node *ni,
    int subtype, int rssi, uint32_t stamp)
{
	/* Elements are parsed in place: a chained frame is copied out whole first. */
	const int flen = m0->m_pkthdr.len;
	uint8_t *buf, *copy = nullptr;
	if (flen < WLAN_HDR_LEN)
		return;
	if (m0->m_len >= flen)
		buf = WLAN_MTOD(m0, uint8_t *);
	else {
		copy = static_cast<uint8_t *>(malloc((u_long)flen, M_TEMP, M_NOSLEEP));
		if (copy == nullptr)
			return;
		m_copydata(m0, 0, flen, copy);
		buf = copy;
	}
	recv_mgmt_body(ic, buf, flen, ni, subtype, rssi, stamp);
	if (copy != nullptr)
		free(copy, M_TEMP);
}

namespace {

// Acts on one management frame held in buf. Fixed fields are length-checked by each subtype, then
// the elements are parsed into e; the elements point into buf, so whatever must last is copied to
// a node.
void
recv_mgmt_body(struct ieee80211com *ic, const uint8_t *buf, int flen, struct ieee80211_node *ni,
    int subtype, int rssi, uint32_t stamp)
{
	const auto *wh = reinterpret_cast<const struct wlan_frame *>(buf);
	const uint8_t *frm = buf + WLAN_HDR_LEN, *efrm = buf + flen;
	struct elements e;
	// Walks the elements up to efrm and stops at the first that does not fit, failing the frame. A
	// repeated element replaces the earlier one. Channel and ERP elements count only in beacons
	// and probe responses.
	auto parse = [&](const uint8_t *p, bool beacon) -> bool {
		while (p < efrm) {
			if (!elem_ok(ic, p, efrm))
				return false;
			switch (p[0]) {
			case ELEMID_SSID:
				e.ssid = p;
				break;
			case ELEMID_RATES:
				e.rates = p;
				break;
			case ELEMID_XRATES:
				e.xrates = p;
				break;
			case ELEMID_FHPARMS:
				if (beacon && ic->phy_type == 1) {
					if (p[1] < 5) {
						ic->stats.rx_element_too_small++;
						return false;
					}
					e.fhparms = p;
				}
				break;
			case ELEMID_DSPARMS:
				if (beacon && ic->phy_type != 1) {
					if (p[1] < 1) {
						ic->stats.rx_element_too_small++;
						return false;
					}
					e.dsparms = p;
				}
				break;
			case ELEMID_ERP:
				if (beacon) {
					if (p[1] != 1)
						ic->stats.rx_element_too_big++;
					else
						e.erp = p[2];
				}
				break;
			case ELEMID_TIM:
			case ELEMID_IBSSPARMS:
			case ELEMID_COUNTRY:
				break;
			default:
				if (beacon)
					ic->stats.rx_element_unknown++;
				break;
			}
			p += 2 + p[1];
		}
		return true;
	};

	switch (subtype) {
	case ST_PROBE_RESP:
	case ST_BEACON: {
		if (ic->op_mode != OPMODE_IBSS && ic->op_mode != OPMODE_STA &&
		    ic->op_mode != OPMODE_HOSTAP && ic->state != S_SCAN)
			panic("%s: impossible", "ieee80211_recv_mgmt");
		// Twelve fixed bytes: an 8-byte timestamp, the beacon interval and the capabilities.
		if (efrm - frm < 12) {
			ic->stats.rx_element_too_small++;
			return;
		}
		const uint8_t *tstamp = frm;
		const uint16_t bintval = get16(frm + 8), capinfo = get16(frm + 10);
		// The channel we are tuned to is the default, for a frame that names none itself.
		u_int chan = ieee80211_chan2ieee(ic, ic->bss_node->channel);
		if (!parse(frm + 12, true))
			return;
		uint16_t fhdwell = 0;
		uint8_t fhindex = 0;
		if (e.fhparms != nullptr) {
			// Bytes 4 and 5 are the hop set and pattern, combined into one channel number: set 1,
			// pattern 10 gives 80 + 10 - 80 = 10, and set 2 with the same pattern gives 90.
			chan = (u_int)((e.fhparms[4] * 80 + e.fhparms[5] - 80) & 0xff);
			fhindex = e.fhparms[6];
			fhdwell = get16(e.fhparms + 2);
		}
		if (e.dsparms != nullptr)
			chan = e.dsparms[2];
		if (!check_rates_ssid(ic, e))
			return;
		// The number comes from the frame and is about to index channel_table, so it is bounded
		// first.
		if (chan > CHAN_MAX || !chan_isset(ic->channels_active, chan)) {
			ic->stats.rx_bad_channel++;
			return;
		}
		// A direct-sequence receiver also picks up neighbouring channels. Such a frame is ignored,
		// since a signal strength taken off channel would mislead.
		if (ic->phy_type != 1 && &ic->channel_table[chan] != ic->bss_node->channel) {
			ic->stats.rx_channel_mismatch++;
			return;
		}
		bool isnew = false;
		struct ieee80211_node *bn = ieee80211_find_node_for_beacon(ic, wh->addr2,
		    &ic->channel_table[chan], e.ssid);
		if (bn == nullptr) {
			bn = ieee80211_alloc_node(ic, wh->addr2);
			if (bn == nullptr)
				return;
			isnew = true;
		}
		// A network that hides its name is first stored with an empty SSID. The name is filled in
		// when a later frame shows it, and a name already stored stays.
		if (e.ssid[1] != 0 && bn->ssid_len == 0) {
			bn->ssid_len = e.ssid[1];
			memset(bn->ssid, 0, sizeof(bn->ssid));
			memcpy(bn->ssid, e.ssid + 2, e.ssid[1]);
		}
		memcpy(bn->bssid, wh->addr3, ADDR_LEN);
		bn->rssi = (uint8_t)rssi;
		bn->rx_stamp = stamp;
		memcpy(bn->beacon_stamp, tstamp, 8);
		bn->beacon_interval = bintval;
		bn->capability_info = capinfo;
		bn->channel = &ic->channel_table[chan];
		bn->fh_dwell = fhdwell;
		bn->fh_pattern = fhindex;
		bn->erp = e.erp >= 0 ? (uint8_t)e.erp : 0;
		(void)ieee80211_setup_node_rates(ic, bn, e.rates, e.xrates, FR_SORT);
		if ((ic->op_mode == OPMODE_IBSS || (isnew && subtype == ST_PROBE_RESP)) &&
		    ic->newassoc_hook != nullptr)
			(*ic->newassoc_hook)(ic, bn, 1);
		break;
	}
	case ST_PROBE_REQ: {
		if (ic->op_mode == OPMODE_STA || ic->state != S_RUN)
			return;
		if (!parse(frm, false) || !check_rates_ssid(ic, e) || !ssid_matches_bss(ic, e.ssid))
			return;
		// The answer needs a node addressed to the sender, so an unknown one gets its own instead
		// of changing bss_node.
		if (ni == ic->bss_node) {
			ni = ieee80211_dup_bss(ic, wh->addr2);
			if (ni == nullptr)
				return;
		}
		ni->rssi = (uint8_t)rssi;
		ni->rx_stamp = stamp;
		const int rate = ieee80211_setup_node_rates(ic, ni, e.rates, e.xrates,
		    FR_SORT | FR_FIXED | FR_NEGOTIATE | FR_DELETE);
		// With no acceptable rate in common, the probe goes unanswered.
		if ((rate & RATE_BASIC) == 0)
			(void)(*ic->send_mgmt_hook)(ic, ni, ST_PROBE_RESP, 0);
		break;
	}
	case ST_AUTH: {
		if (efrm - frm < 6) {
			ic->stats.rx_element_too_small++;
			return;
		}
		const int algo = get16(frm), seq = get16(frm + 2), status = get16(frm + 4);
		if (algo == AUTH_ALG_OPEN)
			open_auth_input(ic, wh, ni, rssi, stamp, seq, status);
		else if (algo == AUTH_ALG_SHARED)
			shared_auth_input(ic, wh, frm + 6, efrm, ni, rssi, stamp, seq, status);
		else
			ic->stats.rx_auth_unsupported++;
		break;
	}
	case ST_ASSOC_REQ:
	case ST_REASSOC_REQ: {
		if (ic->op_mode != OPMODE_HOSTAP || ic->state != S_RUN)
			return;
		const bool reassoc = subtype == ST_REASSOC_REQ;
		// An association request has 4 fixed bytes, capabilities and listen interval; a
		// reassociation adds the 6-byte address of the current access point.
		if (efrm - frm < (reassoc ? 10 : 4)) {
			ic->stats.rx_element_too_small++;
			return;
		}
		if (!addr_eq(wh->addr3, ic->bss_node->bssid)) {
			ic->stats.rx_assoc_wrong_bss++;
			return;
		}
		const uint16_t capinfo = get16(frm), lintval = get16(frm + 2);
		if (!parse(frm + (reassoc ? 10 : 4), false) || !check_rates_ssid(ic, e) ||
		    !ssid_matches_bss(ic, e.ssid))
			return;
		// Association is open only to stations that have authenticated. One already associated may
		// ask again.
		if (ni->node_state != NODE_AUTHED && ni->node_state != NODE_ASSOCED) {
			struct ieee80211_node *nn = ieee80211_dup_bss(ic, wh->addr2);
			if (nn != nullptr)
				(void)(*ic->send_mgmt_hook)(ic, nn, ST_DEAUTH,
				    REASON_ASSOC_NOT_AUTHED);
			ic->stats.rx_assoc_not_authed++;
			return;
		}
		// Authentication is finished, so the challenge is no longer needed. The pointer is cleared
		// because shared_auth_input tests it before use.
		if (ni->challenge != nullptr) {
			free(ni->challenge, M_DEVBUF);
			ni->challenge = nullptr;
		}
		const int resp = reassoc ? ST_REASSOC_RESP : ST_ASSOC_RESP;
		// The station must ask for an infrastructure network, and its privacy bit must agree with
		// our WEP setting: set while WEP is off is refused, and so is clear while WEP is on.
		if ((capinfo & CAPINFO_ESS) == 0 ||
		    ((capinfo & CAPINFO_PRIVACY) != 0) != ((ic->flags & F_WEPON) != 0)) {
			(void)(*ic->send_mgmt_hook)(ic, ni, resp, STATUS_CAPINFO);
			ieee80211_node_leave(ic, ni);
			ic->stats.rx_assoc_cap_mismatch++;
			return;
		}
		const int rate = ieee80211_setup_node_rates(ic, ni, e.rates, e.xrates,
		    FR_SORT | FR_FIXED | FR_NEGOTIATE | FR_DELETE);
		if (rate & RATE_BASIC) {
			(void)(*ic->send_mgmt_hook)(ic, ni, resp, STATUS_BASIC_RATE);
			ieee80211_node_leave(ic, ni);
			ic->stats.rx_assoc_no_rate++;
			return;
		}
		ni->rssi = (uint8_t)rssi;
		ni->rx_stamp = stamp;
		ni->capability_info = capinfo;
		// For a station, beacon_interval holds the listen interval it asked for.
		ni->beacon_interval = lintval;
		ni->channel = ic->bss_node->channel;
		ni->fh_dwell = ic->bss_node->fh_dwell;
		ni->fh_pattern = ic->bss_node->fh_pattern;
		// No success reply is sent here; the response subtype is passed on to the join.
		ieee80211_node_join(ic, ni, resp);
		break;
	}
	case ST_ASSOC_RESP:
	case ST_REASSOC_RESP: {
		if (ic->op_mode != OPMODE_STA || ic->state != S_ASSOC) {
			ic->stats.rx_mgmt_discarded++;
			return;
		}
		if (efrm - frm < 6) {
			ic->stats.rx_element_too_small++;
			return;
		}
		struct ieee80211_node *bss = ic->bss_node;
		bss->capability_info = get16(frm);
		const int status = get16(frm + 2);
		if (status != 0) {
			ic->stats.rx_auth_failed++;
			return;
		}
		// Stored whole, before the elements are checked; rates that fail below leave the state at
		// S_ASSOC.
		bss->assoc_id = get16(frm + 4);
		if (!parse(frm + 6, false))
			return;
		if (e.rates == nullptr) {
			ic->stats.rx_element_missing++;
			return;
		}
		if (e.rates[1] > RATE_SIZE) {
			ic->stats.rx_element_too_big++;
			return;
		}
		const int rate = ieee80211_setup_node_rates(ic, bss, e.rates, e.xrates,
		    FR_SORT | FR_FIXED | FR_NEGOTIATE | FR_DELETE);
		if (bss->rates.count != 0 && (rate & RATE_BASIC) == 0)
			(void)(*ic->newstate_hook)(ic, S_RUN, subtype);
		break;
	}
	// The two-byte reason must be present, though its value is not used. A station falls back to
	// S_AUTH and has to authenticate again, whereas disassociation takes it back just to S_ASSOC.
	case ST_DEAUTH:
		if (efrm - frm < 2) {
			ic->stats.rx_element_too_small++;
			return;
		}
		ic->stats.rx_deauth++;
		if (ic->op_mode == OPMODE_STA)
			(void)(*ic->newstate_hook)(ic, S_AUTH, ST_DEAUTH);
		else if (ic->op_mode == OPMODE_HOSTAP && ni != ic->bss_node)
			ieee80211_node_leave(ic, ni);
		break;
	case ST_DISASSOC:
		if (efrm - frm < 2) {
			ic->stats.rx_element_too_small++;
			return;
		}
		ic->stats.rx_disassoc++;
		if (ic->op_mode == OPMODE_STA)
			(void)(*ic->newstate_hook)(ic, S_ASSOC, ST_DISASSOC);
		else if (ic->op_mode == OPMODE_HOSTAP && ni != ic->bss_node)
			ieee80211_node_leave(ic, ni);
		break;
	default:
		ic->stats.rx_bad_subtype++;
		break;
	}
}

} // namespace

// Joins the IBSS described by ni if it matches our settings under another BSSID. Returns ENETRESET
// after switching, so the caller can reprogram the hardware, and 0 if nothing was adopted.
int
ieee80211_ibss_merge(struct ieee80211com *ic, struct ieee80211_node *ni)
{
	struct ifnet *ifp = ic_ifp(ic);
	bool printed = false;
	if (addr_eq(ni->bssid, ic->bss_node->bssid) || ieee80211_match_bss(ic, ni) != 0)
		return 0;
	ic->flags &= ~F_SIBSS;
	if (ieee80211_fix_rate(ic, ni, FR_FIXED | FR_NEGOTIATE | FR_DELETE) & RATE_BASIC) {
		if (merge_print_ok(ic, &printed))
			printf("%s: rates mismatch, BSSID %s\n", ifp->if_fullname,
			    ether_sprintf(ni->bssid));
		return 0;
	}
	// Printed in two parts: ether_sprintf formats into one static buffer, and the old BSSID has to
	// be shown before the copy below overwrites it.
	if (merge_print_ok(ic, &printed))
		printf("%s: bss merge %s -> ", ifp->if_fullname, ether_sprintf(ic->bss_node->bssid));
	ieee80211_copy_to_bss(ic, ni);
	ic->bss_node->node_state = NODE_BSS;
	if (merge_print_ok(ic, &printed))
		printf("%s\n", ether_sprintf(ni->bssid));
	return ENETRESET;
}

KERNEL_END
