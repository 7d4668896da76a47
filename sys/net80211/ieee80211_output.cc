// 802.11 transmission: data-frame encapsulation, management frames and their elements,
// 802.11b airtime, and frames held for sleeping stations.
#include "kern/systm.h"
#include "kern/errno.h"
#include "machine/intr.h"
#include "net80211/ieee80211_var.h"

KERNEL_BEGIN

namespace {

const uint8_t llc_snap[6] = {0xaa, 0xaa, 0x03, 0x00, 0x00, 0x00};

inline uint8_t *
put16(uint8_t *p, uint16_t v)
{
	p[0] = (uint8_t)v;
	p[1] = (uint8_t)(v >> 8);
	return p + 2;
}

void
build_header(struct wlan_frame *wh, uint8_t fc0, uint8_t fc1, const uint8_t *a1,
    const uint8_t *a2, const uint8_t *a3, struct ieee80211_node *ni)
{
	wh->fc[0] = fc0;
	wh->fc[1] = fc1;
	wh->dur[0] = wh->dur[1] = 0;
	memcpy(wh->addr1, a1, ADDR_LEN);
	memcpy(wh->addr2, a2, ADDR_LEN);
	memcpy(wh->addr3, a3, ADDR_LEN);
	put16(wh->seq, (uint16_t)(ni->tx_seq << 4));
	ni->tx_seq++;
}

uint16_t
mgmt_capinfo(struct ieee80211com *ic, const struct ieee80211_node *ni)
{
	uint16_t cap = ic->op_mode == OPMODE_IBSS ? CAPINFO_IBSS : CAPINFO_ESS;
	if (ic->flags & F_WEPON)
		cap |= CAPINFO_PRIVACY;
	if ((ic->flags & F_SHPREAMBLE) && ni->channel != any_channel && ni->channel != nullptr &&
	    (ni->channel->channel_flags & CHAN_2GHZ))
		cap |= CAPINFO_SHORT_PREAMBLE;
	return cap;
}

/* An 802.11 header in front: in place when there is room. */
struct mbuf *
prepend_header(struct mbuf *m)
{
	if (m_leadingspace(m) >= WLAN_HDR_LEN) {
		m->m_data -= WLAN_HDR_LEN;
		m->m_len += WLAN_HDR_LEN;
		if (m->m_flags & M_PKTHDR)
			m->m_pkthdr.len += WLAN_HDR_LEN;
		return m;
	}
	/* m_prepend leaves the packet length to the caller. */
	if ((m = m_prepend(m, WLAN_HDR_LEN, M_DONTWAIT)) != nullptr && (m->m_flags & M_PKTHDR))
		m->m_pkthdr.len += WLAN_HDR_LEN;
	return m;
}

/* Airtime of one frame at an 802.11b rate. */
int
frame_duration(int len, bool ack, uint32_t flags, int rate, struct frame_airtime *d)
{
	const int pre = (flags & F_SHPREAMBLE) ? 106 : 202;
	const int bits = len * 16;
	int data = bits / rate;
	const int rem = bits % rate;
	d->length_extension = 0;
	if (rem != 0) {
		data++;
		d->length_extension = (uint8_t)((rate - rem) / 16);
	}
	int ctl;
	switch (rate) {
	case 2:
	case 4:
		ctl = 2;
		break;
	case 11:
	case 22:
	case 44:
		ctl = 4;
		break;
	default:
		return -1;
	}
	d->plcp_length = (uint16_t)data;
	const int ackt = ack ? pre + 224 / ctl : 0;
	d->data_duration = (uint16_t)ackt;
	d->rts_duration = (uint16_t)(pre + 224 / ctl + pre + data + ackt);
	return 0;
}

} // namespace

uint8_t *
ieee80211_add_rates(uint8_t *frm, const struct rate_set *rs)
{
	const int n = rs->count > 8 ? 8 : rs->count;
	*frm++ = ELEMID_RATES;
	*frm++ = (uint8_t)n;
	memcpy(frm, rs->rates, (size_t)n);
	return frm + n;
}

uint8_t *
ieee80211_add_xrates(uint8_t *frm, const struct rate_set *rs)
{
	if (rs->count > 8) {
		const int n = (rs->count > RATE_SIZE ? RATE_SIZE : rs->count) - 8;
		*frm++ = ELEMID_XRATES;
		*frm++ = (uint8_t)n;
		memcpy(frm, rs->rates + 8, (size_t)n);
		frm += n;
	}
	return frm;
}

uint8_t *
ieee80211_put_ssid_element(uint8_t *frm, const uint8_t *ssid, u_int len)
{
	*frm++ = ELEMID_SSID;
	*frm++ = (uint8_t)len;
	memcpy(frm, ssid, len);
	return frm + len;
}

struct mbuf *
ieee80211_encap(struct ifnet *ifp, struct mbuf *m, struct ieee80211_node **pni)
{
	struct ieee80211com *ic = ifp_ic(ifp);
	struct ieee80211_node *ni = nullptr;
	struct ether_header eh;
	struct wlan_frame *wh;

	if (m->m_len < (int)sizeof(eh) && (m = m_pullup(m, sizeof(eh))) == nullptr) {
		ic->stats.tx_no_mbuf++;
		goto bad;
	}
	memcpy(&eh, m->m_data, sizeof(eh));
	if ((ni = ieee80211_find_txnode(ic, eh.ether_dhost)) == nullptr) {
		ic->stats.tx_no_node++;
		goto bad;
	}
	ni->inactivity = 0;
	if (ic->op_mode == OPMODE_MONITOR)
		goto bad;
	/* Destination and source give way to the LLC/SNAP header before the type. */
	m_adj(m, ETHER_HDR_LEN - 8);
	memcpy(m->m_data, llc_snap, sizeof(llc_snap));
	if ((m = prepend_header(m)) == nullptr) {
		ic->stats.tx_no_mbuf++;
		goto bad;
	}
	wh = WLAN_MTOD(m, struct wlan_frame *);
	switch (ic->op_mode) {
	case OPMODE_STA:
		build_header(wh, FC0_TYPE_DATA, FC1_DIR_TODS, ni->bssid, eh.ether_shost,
		    eh.ether_dhost, ni);
		break;
	case OPMODE_HOSTAP:
		build_header(wh, FC0_TYPE_DATA, FC1_DIR_FROMDS, eh.ether_dhost, ni->bssid,
		    eh.ether_shost, ni);
		break;
	default:
		build_header(wh, FC0_TYPE_DATA, FC1_DIR_NODS, eh.ether_dhost, eh.ether_shost,
		    ic->bss_node->bssid, ni);
		break;
	}
	if (ic->flags & F_WEPON)
		wh->fc[1] |= FC1_WEP;
	*pni = ni;
	return m;
bad:
	if (m != nullptr)
		m_freem(m);
	if (ni != nullptr)
		ieee80211_release_node(ic, ni);
	*pni = nullptr;
	return nullptr;
}

struct mbuf *
ieee80211_get_mgmt_buffer(int how, int type, u_int size)
{
	if (size > MCLBYTES)
		panic("802.11 packet too large: %u", size);
	struct mbuf *m = m_gethdr(how, type);
	if (m == nullptr)
		return nullptr;
	if (size > MHLEN) {
		m_clget(m, how);
		if ((m->m_flags & MB_EXTERNAL) == 0) {
			m_free(m);
			return nullptr;
		}
	}
	return m;
}

int
ieee80211_queue_mgmt_frame(struct ieee80211com *ic, struct ieee80211_node *ni, struct mbuf *m,
    int subtype)
{
	struct ifnet *ifp = ic_ifp(ic);
	if (ni == nullptr)
		panic("null node");
	ni->inactivity = 0;
	if ((m = prepend_header(m)) == nullptr)
		return ENOMEM;
	m->m_pkthdr.rcvif = reinterpret_cast<struct ifnet *>(ni);
	auto *wh = WLAN_MTOD(m, struct wlan_frame *);
	build_header(wh, (uint8_t)(FC0_TYPE_MGT | subtype), 0, ni->mac_address, ic->own_address,
	    ni->bssid, ni);
	if ((m->m_flags & M_LINK0) && ni->challenge != nullptr) {
		m->m_flags &= ~M_LINK0;
		wh->fc[1] |= FC1_WEP;
	}
	/* A full queue drops the frame; the caller releases the reference it took for it. */
	if (ifq_full(&ic->mgmt_queue)) {
		m->m_pkthdr.rcvif = nullptr;
		ifq_drop(&ic->mgmt_queue, m);
		return ENOBUFS;
	}
	ifq_enqueue(&ic->mgmt_queue, m);
	ifp->if_watchdog_timer = 1;
	(*ifp->if_op_start)(ifp);
	return 0;
}

int
ieee80211_send_mgmt(struct ieee80211com *ic, struct ieee80211_node *ni, int subtype, int arg)
{
	struct ieee80211_node *bss = ic->bss_node;
	struct mbuf *m;
	uint8_t *frm;
	bool timer = false;

	if (ni == nullptr)
		panic("null node");
	ieee80211_ref_node(ni);
	switch (subtype) {
	case ST_PROBE_REQ: {
		const struct rate_set *rs = &ic->mode_rates[ieee80211_chan2mode(ic, ni->channel)];
		m = ieee80211_get_mgmt_buffer(M_DONTWAIT, MT_DATA,
		    2 + (u_int)ic->desired_ssid_len + 2 + 8 + 2 + RATE_SIZE - 8 + WLAN_HDR_LEN);
		if (m == nullptr)
			goto nomem;
		m->m_data += WLAN_HDR_LEN;
		frm = WLAN_MTOD(m, uint8_t *);
		frm = ieee80211_put_ssid_element(frm, ic->desired_ssid, (u_int)ic->desired_ssid_len);
		frm = ieee80211_add_rates(frm, rs);
		frm = ieee80211_add_xrates(frm, rs);
		timer = true;
		break;
	}
	case ST_PROBE_RESP: {
		m = ieee80211_get_mgmt_buffer(M_DONTWAIT, MT_DATA,
		    8 + 2 + 2 + 2 + SSID_MAX + 2 + 8 + 7 + 6 + 2 + RATE_SIZE - 8 + WLAN_HDR_LEN);
		if (m == nullptr)
			goto nomem;
		m->m_data += WLAN_HDR_LEN;
		frm = WLAN_MTOD(m, uint8_t *);
		memset(frm, 0, 8);
		frm += 8;
		frm = put16(frm, bss->beacon_interval);
		frm = put16(frm, mgmt_capinfo(ic, ni));
		frm = ieee80211_put_ssid_element(frm, bss->ssid, bss->ssid_len);
		frm = ieee80211_add_rates(frm, &bss->rates);
		const u_int chan = ieee80211_chan2ieee(ic, ni->channel);
		if (ic->phy_type == 1) {
			*frm++ = ELEMID_FHPARMS;
			*frm++ = 5;
			frm = put16(frm, ni->fh_dwell);
			*frm++ = (uint8_t)(chan / 80 + 1);
			*frm++ = (uint8_t)(chan % 80);
			*frm++ = ni->fh_pattern;
		} else {
			*frm++ = ELEMID_DSPARMS;
			*frm++ = 1;
			*frm++ = (uint8_t)chan;
		}
		if (ic->op_mode == OPMODE_IBSS) {
			*frm++ = ELEMID_IBSSPARMS;
			*frm++ = 2;
			*frm++ = 0;
			*frm++ = 0;
		} else {
			*frm++ = ELEMID_TIM;
			*frm++ = 4;
			*frm++ = 0;	/* DTIM count */
			*frm++ = 1;	/* DTIM period */
			*frm++ = 0;	/* bitmap control */
			*frm++ = 0;	/* partial virtual bitmap */
		}
		frm = ieee80211_add_xrates(frm, &bss->rates);
		break;
	}
	case ST_ASSOC_REQ:
	case ST_REASSOC_REQ: {
		m = ieee80211_get_mgmt_buffer(M_DONTWAIT, MT_DATA,
		    2 + 2 + 6 + 2 + SSID_MAX + 2 + 8 + 2 + RATE_SIZE - 8 + WLAN_HDR_LEN);
		if (m == nullptr)
			goto nomem;
		m->m_data += WLAN_HDR_LEN;
		frm = WLAN_MTOD(m, uint8_t *);
		uint16_t cap = mgmt_capinfo(ic, ni);
		if (ic->flags & F_SHSLOT)
			cap |= CAPINFO_SHORT_SLOTTIME;
		frm = put16(frm, cap);
		frm = put16(frm, ic->listen_interval);
		if (subtype == ST_REASSOC_REQ) {
			memcpy(frm, bss->bssid, ADDR_LEN);
			frm += ADDR_LEN;
		}
		frm = ieee80211_put_ssid_element(frm, ni->ssid, ni->ssid_len);
		frm = ieee80211_add_rates(frm, &ni->rates);
		frm = ieee80211_add_xrates(frm, &ni->rates);
		timer = true;
		break;
	}
	case ST_ASSOC_RESP:
	case ST_REASSOC_RESP: {
		m = ieee80211_get_mgmt_buffer(M_DONTWAIT, MT_DATA,
		    2 + 2 + 2 + 2 + 8 + 2 + RATE_SIZE - 8 + WLAN_HDR_LEN);
		if (m == nullptr)
			goto nomem;
		m->m_data += WLAN_HDR_LEN;
		frm = WLAN_MTOD(m, uint8_t *);
		uint16_t cap = CAPINFO_ESS;
		if (ic->flags & F_WEPON)
			cap |= CAPINFO_PRIVACY;
		if ((ic->flags & F_SHPREAMBLE) && ni->channel != any_channel &&
		    ni->channel != nullptr && (ni->channel->channel_flags & CHAN_2GHZ))
			cap |= CAPINFO_SHORT_PREAMBLE;
		frm = put16(frm, cap);
		frm = put16(frm, (uint16_t)arg);
		frm = put16(frm, arg == STATUS_SUCCESS ? ni->assoc_id : 0);
		frm = ieee80211_add_rates(frm, &ni->rates);
		frm = ieee80211_add_xrates(frm, &ni->rates);
		break;
	}
	case ST_AUTH: {
		m = m_gethdr(M_DONTWAIT, MT_DATA);
		if (m == nullptr)
			goto nomem;
		const bool has_challenge = ni->challenge != nullptr && (arg == 2 || arg == 3);
		const bool shared = has_challenge || (ni->challenge != nullptr && arg == 4);
		const int len = 6 + (has_challenge ? 2 + CHALLENGE_LEN : 0);
		/* The body at the end of the data area, its start on a word. */
		m->m_data += (MHLEN - len) & ~3;
		frm = WLAN_MTOD(m, uint8_t *);
		frm = put16(frm, shared ? AUTH_ALG_SHARED : AUTH_ALG_OPEN);
		frm = put16(frm, (uint16_t)arg);
		frm = put16(frm, 0);
		if (has_challenge) {
			*frm++ = ELEMID_CHALLENGE;
			*frm++ = CHALLENGE_LEN;
			memcpy(frm, ni->challenge, CHALLENGE_LEN);
			frm += CHALLENGE_LEN;
			if (arg == 3)
				m->m_flags |= M_LINK0;
		}
		if (ic->op_mode == OPMODE_STA)
			timer = true;
		break;
	}
	case ST_DISASSOC:
	case ST_DEAUTH:
		m = m_gethdr(M_DONTWAIT, MT_DATA);
		if (m == nullptr)
			goto nomem;
		m->m_data += (MHLEN - 2) & ~3;
		frm = WLAN_MTOD(m, uint8_t *);
		frm = put16(frm, (uint16_t)arg);
		break;
	default:
		ic->stats.tx_unknown_mgmt++;
		ieee80211_release_node(ic, ni);
		return EINVAL;
	}
	m->m_len = m->m_pkthdr.len = (int)(frm - WLAN_MTOD(m, uint8_t *));
	{
		const int error = ieee80211_queue_mgmt_frame(ic, ni, m, subtype);
		if (error != 0) {
			ieee80211_release_node(ic, ni);
			return error;
		}
	}
	if (timer)
		ic->mgmt_timer = MGMT_TIMEOUT;
	return 0;
nomem:
	ic->stats.tx_no_mbuf++;
	ieee80211_release_node(ic, ni);
	return ENOMEM;
}

int
ieee80211_compute_duration(const struct wlan_frame *wh, int len, uint32_t flags, int fraglen,
    int rate, struct frame_airtime *first, struct frame_airtime *last, int *npktp, int debug)
{
	const int hdrlen = (wh->fc[1] & FC1_DIR_MASK) == FC1_DIR_DSTODS ? 30 : WLAN_HDR_LEN;
	const int paylen = len - hdrlen;
	const int overlen = (flags & F_WEPON) ? 12 : 4;
	if (fraglen <= 0)
		return -1;
	int npkt = paylen / fraglen;
	const int lastlen0 = paylen % fraglen;
	int lastlen;
	if (npkt == 0)
		lastlen = paylen + overlen;
	else if (lastlen0 != 0) {
		lastlen = lastlen0 + overlen;
		npkt++;
	} else
		lastlen = fraglen + overlen;
	if (npktp != nullptr)
		*npktp = npkt;
	const int firstlen = npkt > 1 ? fraglen + overlen : paylen + overlen;
	if (debug)
		printf("%s: npkt %d firstlen %d lastlen0 %d lastlen %d fraglen %d overlen %d len %d "
		    "rate %d flags %08x\n", "ieee80211_compute_duration", npkt, firstlen, lastlen0,
		    lastlen, fraglen, overlen, len, rate, flags);
	const bool ack = !addr_multicast(wh->addr1) &&
	    (wh->fc[0] & FC0_TYPE_MASK) != FC0_TYPE_CTL;
	if (frame_duration(firstlen + hdrlen, ack, flags, rate, first) == -1)
		return -1;
	if (npkt <= 1) {
		*last = *first;
		return 0;
	}
	return frame_duration(lastlen + hdrlen, ack, flags, rate, last);
}

void
ieee80211_pwrsave(struct ieee80211com *ic, struct ieee80211_node *ni, struct mbuf *m)
{
	if (ni->saved_queue.ifq_count == 0 && ic->set_tim_hook != nullptr)
		(*ic->set_tim_hook)(ic, ni->assoc_id, 1);
	if (ni->saved_queue.ifq_count >= PS_MAX_QUEUE) {
		ni->saved_queue.ifq_dropped++;
		/* The frame's node reference goes with it. */
		m_freem(m);
		ieee80211_release_node(ic, ni);
		if (ic_ifp(ic)->if_status_flags & IFFL_DEBUG)
			printf("%s: station %s power save queue overflow of size %d drops %d\n",
			    ic_ifp(ic)->if_fullname, ether_sprintf(ni->mac_address), PS_MAX_QUEUE,
			    ni->saved_queue.ifq_dropped);
		return;
	}
	m->m_pkthdr.rcvif = reinterpret_cast<struct ifnet *>(ni);
	m->m_nextpkt = nullptr;
	if (ni->saved_queue.ifq_last == nullptr)
		ni->saved_queue.ifq_first = m;
	else
		ni->saved_queue.ifq_last->m_nextpkt = m;
	ni->saved_queue.ifq_last = m;
	ni->saved_queue.ifq_count++;
}

KERNEL_END
