// The test 802.11 driver (see testwlan.h).
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "machine/intr.h"
#include "net/bpf.h"
#include "testwlan.h"

// Stands in for radio hardware under the 802.11 framework: frames to transmit end up on a list in
// memory that a test pops, and received frames are injected by a call. The framework enters
// through hooks that test_wlan_prepare and test_wlan_finish install, in that order. Those hooks
// cast the interface or 802.11 pointer straight back to struct test_wlan, so tw_ic must stay its
// first member. The sent list, the counters and the transition log all live in that struct.
KERNEL_BEGIN

namespace {

// Takes over the frame: it stays on the sent list until test_wlan_take_sent unlinks it.
void
record(struct test_wlan *tw, struct mbuf *m)
{
	struct ieee80211com *ic = &tw->tw_ic;
	if (ic->raw_capture != nullptr)
		bpf_mtap(ic->raw_capture, m);
	// The new frame becomes the tail, so a leftover link would make the list run on into unrelated
	// frames.
	m->m_nextpkt = nullptr;
	if (tw->tw_sent_last == nullptr)
		tw->tw_sent_first = m;
	else
		tw->tw_sent_last->m_nextpkt = m;
	tw->tw_sent_last = m;
	tw->tw_sent_count++;
	ic_ifp(ic)->if_stats.ifs_out_packets++;
}

/* A frame the framework queued: its node reference is the driver's to release. */
void
send_queued(struct test_wlan *tw, struct mbuf *m)
{
	struct ieee80211com *ic = &tw->tw_ic;
	struct ifnet *ifp = ic_ifp(ic);
	// A queued frame carries its node in rcvif; read it before the interface pointer overwrites
	// it.
	auto *ni = reinterpret_cast<struct ieee80211_node *>(m->m_pkthdr.rcvif);
	m->m_pkthdr.rcvif = ifp;
	if (WLAN_MTOD(m, struct wlan_frame *)->fc[1] & FC1_WEP) {
		m = ieee80211_wep_crypt(ifp, m, 1);
		if (m == nullptr)
			tw->tw_tx_errors++;
	}
	if (m != nullptr)
		record(tw, m);
	// Runs even when encryption lost the frame, or the node's reference would leak.
	if (ni != nullptr)
		ieee80211_release_node(ic, ni);
}

void
tw_start(struct ifnet *ifp)
{
	auto *tw = reinterpret_cast<struct test_wlan *>(ifp);
	struct ieee80211com *ic = &tw->tw_ic;
	if (tw->tw_hold)
		return;
	// Each pass retries the management queue, then the power-save queue, so a data frame goes out
	// only when both are empty.
	for (;;) {
		struct mbuf *m = ifq_dequeue(&ic->mgmt_queue);
		if (m == nullptr)
			m = ifq_dequeue(&ic->power_save_queue);
		if (m != nullptr) {
			send_queued(tw, m);
			continue;
		}
		// Outside S_RUN the test short-circuits before the dequeue, so data stays queued for a
		// later start.
		if (ic->state != S_RUN || (m = ifq_dequeue(&ifp->if_sendq)) == nullptr)
			break;
		struct ieee80211_node *ni;
		if ((m = ieee80211_encap(ifp, m, &ni)) == nullptr) {
			tw->tw_tx_errors++;
			continue;
		}
		// A frame for a station in power save goes to ieee80211_pwrsave, not to the sent list.
		if (ic->op_mode == OPMODE_HOSTAP && ni->power_save) {
			ieee80211_pwrsave(ic, ni, m);
			continue;
		}
		if (ic->flags & F_WEPON) {
			m = ieee80211_wep_crypt(ifp, m, 1);
			if (m == nullptr)
				tw->tw_tx_errors++;
		}
		if (m != nullptr)
			record(tw, m);
		ieee80211_release_node(ic, ni);
	}
}

int
tw_newstate(struct ieee80211com *ic, int nstate, int arg)
{
	auto *tw = reinterpret_cast<struct test_wlan *>(ic);
	// A full log drops further entries, but the transition itself still goes through.
	if (tw->tw_ntrans < (int)(sizeof(tw->tw_trans) / sizeof(tw->tw_trans[0]))) {
		struct test_wlan_transition &t = tw->tw_trans[tw->tw_ntrans++];
		// ic->state is still the old state here, as the saved hook runs only afterwards.
		t.from = (int16_t)ic->state;
		t.to = (int16_t)nstate;
		t.arg = (int16_t)arg;
	}
	return (*tw->tw_saved_newstate)(ic, nstate, arg);
}

void
tw_set_tim(struct ieee80211com *ic, int aid, int set)
{
	auto *tw = reinterpret_cast<struct test_wlan *>(ic);
	if (set)
		tw->tw_tim_set++;
	else
		tw->tw_tim_clear++;
	tw->tw_last_tim_aid = aid;
}

int
tw_init(struct ifnet *ifp)
{
	ifp->if_status_flags |= IFFL_RUNNING;
	return 0;
}

void
tw_stop(struct ifnet *ifp, int)
{
	ifp->if_status_flags &= (uint16_t)~IFFL_RUNNING;
}

int
tw_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	return ieee80211_ioctl(ifp, cmd, data);
}

void
tw_watchdog(struct ifnet *ifp)
{
	// Cleared before the framework call, so that a timer set during that call survives.
	ifp->if_watchdog_timer = 0;
	ieee80211_watchdog(ifp);
}

void
set_channel(struct ieee80211com *ic, u_int n, uint16_t flags)
{
	// The channel number is itself the table index, so unused numbers leave zeroed gaps.
	ic->channel_table[n].frequency = (uint16_t)ieee80211_ieee2mhz(n, flags);
	ic->channel_table[n].channel_flags = flags;
}

void
set_rates(struct rate_set *rs, const uint8_t *r, int n)
{
	rs->count = (uint8_t)n;
	memcpy(rs->rates, r, (size_t)n);
}

} // namespace

void
test_wlan_attach(struct test_wlan *tw, const char *name, const uint8_t *mac, uint32_t caps,
    int bands, uint32_t passive)
{
	test_wlan_prepare(tw, name, mac, caps, bands, passive);
	test_wlan_finish(tw);
}

void
test_wlan_prepare(struct test_wlan *tw, const char *name, const uint8_t *mac, uint32_t caps,
    int bands, uint32_t passive)
{
	static const uint8_t rates_b[] = {2, 4, 11, 22};
	static const uint8_t rates_g[] = {2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108};
	static const uint8_t rates_a[] = {12, 18, 24, 36, 48, 72, 96, 108};

	// Wipes everything, tw_hold and the hooks included: a test's own settings must come after
	// this.
	memset(tw, 0, sizeof(*tw));
	struct ieee80211com *ic = &tw->tw_ic;
	struct ifnet *ifp = ic_ifp(ic);
	strlcpy(ifp->if_fullname, name, sizeof(ifp->if_fullname));
	ifp->if_driver_softc = tw;
	ifp->if_status_flags = IFFL_BROADCAST | IFFL_SIMPLEX | IFFL_MULTICAST;
	ifp->if_op_start = tw_start;
	ifp->if_op_init = tw_init;
	ifp->if_op_stop = tw_stop;
	ifp->if_op_ioctl = tw_ioctl;
	ifp->if_op_watchdog = tw_watchdog;
	ifp->if_sendq.ifq_limit = IFQ_MAXLEN;

	memcpy(ic->own_address, mac, ADDR_LEN);
	ic->capabilities = caps;
	ic->phy_type = 0;
	ic->op_mode = OPMODE_STA;
	if (bands & (TW_BAND_11B | TW_BAND_11G)) {
		const uint16_t f = (bands & TW_BAND_11G) ? (CHAN_2GHZ | CHAN_CCK | CHAN_OFDM | CHAN_DYN) :
		    (CHAN_2GHZ | CHAN_CCK);
		// Bit n marks channel n: passive 0x1800 makes 11 and 12 passive-only; bit 0 has no effect.
		for (u_int n = 1; n <= 14; n++)
			set_channel(ic, n, (uint16_t)(f | ((passive >> n) & 1 ? CHAN_PASSIVE : 0)));
		// TW_BAND_11G alone fills the 11b rates as well.
		if (bands & TW_BAND_11G)
			set_rates(&ic->mode_rates[MODE_11G], rates_g, sizeof(rates_g));
		set_rates(&ic->mode_rates[MODE_11B], rates_b, sizeof(rates_b));
	}
	if (bands & TW_BAND_11A) {
		// Gives 36, 40 and so on to 64; the passive mask is not consulted here.
		for (u_int n = 36; n <= 64; n += 4)
			set_channel(ic, n, CHAN_5GHZ | CHAN_OFDM);
		set_rates(&ic->mode_rates[MODE_11A], rates_a, sizeof(rates_a));
	}
}

void
test_wlan_finish(struct test_wlan *tw)
{
	struct ieee80211com *ic = &tw->tw_ic;
	struct ifnet *ifp = ic_ifp(ic);
	if_attach(ifp);
	ieee80211_ifattach(ic);
	// Saved only after ieee80211_ifattach, since prepare left the hook null and tw_newstate calls
	// the saved one unconditionally.
	tw->tw_saved_newstate = ic->newstate_hook;
	ic->newstate_hook = tw_newstate;
	if (ic->capabilities & C_HOSTAP)
		ic->set_tim_hook = tw_set_tim;
	ieee80211_media_init(ic, ieee80211_media_change, ieee80211_media_status);
}

void
test_wlan_detach(struct test_wlan *tw)
{
	struct ieee80211com *ic = &tw->tw_ic;
	// Frees the frames no test took, then detaches in the reverse order of test_wlan_finish.
	test_wlan_free_sent(tw);
	ieee80211_ifdetach(ic);
	if_detach(ic_ifp(ic));
}

void
test_wlan_start(struct test_wlan *tw)
{
	tw_start(ic_ifp(&tw->tw_ic));
}

struct mbuf *
test_wlan_take_sent(struct test_wlan *tw)
{
	struct mbuf *m = tw->tw_sent_first;
	if (m == nullptr)
		return nullptr;
	tw->tw_sent_first = m->m_nextpkt;
	// record() tests the tail to detect an empty list; a stale one would link the next frame
	// behind a frame the caller now owns.
	if (tw->tw_sent_first == nullptr)
		tw->tw_sent_last = nullptr;
	m->m_nextpkt = nullptr;
	tw->tw_sent_count--;
	return m;
}

void
test_wlan_free_sent(struct test_wlan *tw)
{
	for (struct mbuf *m; (m = test_wlan_take_sent(tw)) != nullptr;)
		m_freem(m);
}

void
test_wlan_receive(struct test_wlan *tw, struct mbuf *m, int rssi, uint32_t stamp)
{
	struct ieee80211com *ic = &tw->tw_ic;
	// Zeroed so that a frame shorter than the header, say 10 bytes, gives the node lookup zeros
	// for the rest.
	struct wlan_frame wh{};
	if (m->m_pkthdr.len >= (int)sizeof(wh))
		m_copydata(m, 0, sizeof(wh), &wh);
	else if (m->m_pkthdr.len > 0)
		m_copydata(m, 0, m->m_pkthdr.len, &wh);
	struct ieee80211_node *ni = ieee80211_find_rxnode(ic, &wh);
	// Input and the node's release both run at splnet, which holds off network interrupts.
	const int s = splnet();
	ieee80211_input(ic_ifp(ic), m, ni, rssi, stamp);
	ieee80211_release_node(ic, ni);
	splx(s);
}

KERNEL_END
