// The 802.11 protocol state machine, rate-set negotiation and the diagnostic printers.
#include "kern/systm.h"
#include "kern/errno.h"
#include "machine/intr.h"
#include "net/route.h"
#include "net80211/ieee80211_var.h"

KERNEL_BEGIN

const char *const ieee80211_state_name[S_MAX] = {"INIT", "SCAN", "AUTH", "ASSOC", "RUN"};
const char *const ieee80211_mgt_subtype_name[16] = {
	"assoc_req", "assoc_resp", "reassoc_req", "reassoc_resp", "probe_req", "probe_resp",
	"reserved#6", "reserved#7", "beacon", "atim", "disassoc", "auth", "deauth",
	"reserved#13", "reserved#14", "reserved#15",
};

namespace {

void
purge_queue(struct ieee80211com *ic, struct ifq *q)
{
	for (struct mbuf *m; (m = ifq_dequeue(q)) != nullptr;) {
		/* A queued frame owns a reference on its destination node. */
		auto *ni = reinterpret_cast<struct ieee80211_node *>(m->m_pkthdr.rcvif);
		m->m_pkthdr.rcvif = nullptr;
		if (ni != nullptr)
			ieee80211_release_node(ic, ni);
		m_freem(m);
	}
}

void
reset_state(struct ieee80211com *ic)
{
	ic->mgmt_timer = 0;
	purge_queue(ic, &ic->mgmt_queue);
	purge_queue(ic, &ic->power_save_queue);
	if (ic->wep_context != nullptr) {
		free(ic->wep_context, M_DEVBUF);
		ic->wep_context = nullptr;
	}
	ieee80211_free_allnodes(ic);
}

} // namespace

void
ieee80211_proto_attach(struct ieee80211com *ic)
{
	struct ifnet *ifp = ic_ifp(ic);
	ifp->if_stats.ifs_hdrlen = WLAN_HDR_LEN;
	ic->rts_threshold = 2312;
	ic->frag_threshold = 2346;
	ic->fixed_rate = -1;
	ic->protection_mode = 1;
	ic->newstate_hook = ieee80211_newstate;
	ic->recv_mgmt_hook = ieee80211_recv_mgmt;
	ic->send_mgmt_hook = ieee80211_send_mgmt;
}

void
ieee80211_proto_detach(struct ieee80211com *ic)
{
	purge_queue(ic, &ic->mgmt_queue);
	purge_queue(ic, &ic->power_save_queue);
}

int
ieee80211_newstate(struct ieee80211com *ic, int nstate, int arg)
{
	struct ifnet *ifp = ic_ifp(ic);
	struct ieee80211_node *ni = ic->bss_node;
	const int ostate = ic->state;
	const int link = nstate == S_RUN ? 2 : 1;
	int s;

	ic->state = nstate;
	switch (nstate) {
	case S_INIT:
		switch (ostate) {
		case S_INIT:
			break;
		case S_RUN:
			if (ic->op_mode == OPMODE_STA)
				(void)(*ic->send_mgmt_hook)(ic, ni, ST_DISASSOC, REASON_ASSOC_LEAVE);
			else if (ic->op_mode == OPMODE_HOSTAP) {
				s = splnet();
				for (auto *n = ic->node_first, *next = n; n != nullptr; n = next) {
					next = n->node_next;
					if (n->assoc_id != 0)
						(void)(*ic->send_mgmt_hook)(ic, n, ST_DISASSOC,
						    REASON_ASSOC_LEAVE);
				}
				splx(s);
			}
			[[fallthrough]];
		case S_ASSOC:
			if (ic->op_mode == OPMODE_STA)
				(void)(*ic->send_mgmt_hook)(ic, ni, ST_DEAUTH, REASON_AUTH_LEAVE);
			else if (ic->op_mode == OPMODE_HOSTAP) {
				s = splnet();
				for (auto *n = ic->node_first, *next = n; n != nullptr; n = next) {
					next = n->node_next;
					(void)(*ic->send_mgmt_hook)(ic, n, ST_DEAUTH, REASON_AUTH_LEAVE);
				}
				splx(s);
			}
			[[fallthrough]];
		case S_SCAN:
		case S_AUTH:
			reset_state(ic);
			break;
		}
		break;
	case S_SCAN:
		ic->flags &= ~F_SIBSS;
		memcpy(ni->mac_address, ifp->if_bcast_addr, ADDR_LEN);
		memcpy(ni->bssid, ifp->if_bcast_addr, ADDR_LEN);
		ni->rates = ic->mode_rates[ieee80211_chan2mode(ic, ni->channel)];
		ni->assoc_id = 0;
		ni->rx_stamp = 0;
		switch (ostate) {
		case S_INIT:
			if (ic->op_mode == OPMODE_HOSTAP && ic->desired_channel != any_channel)
				ieee80211_create_ibss(ic, ic->desired_channel);
			else
				ieee80211_begin_scan(ic);
			break;
		case S_SCAN:
			if (ic->flags & F_ASCAN)
				(void)(*ic->send_mgmt_hook)(ic, ni, ST_PROBE_REQ, 0);
			break;
		case S_AUTH:
		case S_ASSOC:
			ieee80211_begin_scan(ic);
			break;
		case S_RUN:
			ieee80211_free_allnodes(ic);
			ieee80211_begin_scan(ic);
			break;
		}
		break;
	case S_AUTH:
		switch (ostate) {
		case S_INIT:
			break;
		case S_SCAN:
			(void)(*ic->send_mgmt_hook)(ic, ni, ST_AUTH, 1);
			break;
		case S_AUTH:
		case S_ASSOC:
			if (arg == ST_AUTH)
				(void)(*ic->send_mgmt_hook)(ic, ni, ST_AUTH, 2);
			break;
		case S_RUN:
			if (arg == ST_AUTH) {
				(void)(*ic->send_mgmt_hook)(ic, ni, ST_AUTH, 2);
				ic->state = ostate;
			} else if (arg == ST_DEAUTH)
				(void)(*ic->send_mgmt_hook)(ic, ni, ST_AUTH, 1);
			break;
		}
		break;
	case S_ASSOC:
		if (ostate == S_AUTH)
			(void)(*ic->send_mgmt_hook)(ic, ni, ST_ASSOC_REQ, 0);
		else if (ostate == S_RUN)
			(void)(*ic->send_mgmt_hook)(ic, ni, ST_REASSOC_REQ, 0);
		break;
	case S_RUN:
		if (ostate == S_SCAN || ostate == S_ASSOC) {
			if (ni->tx_rate_index < 0 || ni->tx_rate_index >= ni->rates.count)
				panic("%s: bogus xmit rate %u setup", "ieee80211_newstate",
				    (u_int)ni->tx_rate_index);
			ic->mgmt_timer = 0;
			(*ifp->if_op_start)(ifp);
		}
		break;
	}
	if (ifp->if_stats.ifs_link_state != link) {
		ifp->if_stats.ifs_link_state = link;
		s = splnet();
		rt_ifmsg(ifp);
		splx(s);
	}
	return 0;
}

int
ieee80211_fix_rate(struct ieee80211com *ic, struct ieee80211_node *ni, int flags)
{
	const struct rate_set *srs = &ic->mode_rates[ieee80211_chan2mode(ic, ni->channel)];
	struct rate_set *nrs = &ni->rates;
	int error = 0, okrate = 0, badrate = 0;
	bool accepted = false;

	if (nrs->count == 0)
		return RATE_BASIC;
	if (nrs->count > RATE_SIZE)
		nrs->count = RATE_SIZE;
	for (int i = 0; i < nrs->count;) {
		bool ignore = false;
		if (flags & FR_SORT) {
			for (int j = i + 1; j < nrs->count; j++)
				if ((nrs->rates[i] & RATE_VAL) > (nrs->rates[j] & RATE_VAL)) {
					const uint8_t t = nrs->rates[i];
					nrs->rates[i] = nrs->rates[j];
					nrs->rates[j] = t;
				}
		}
		const int r = nrs->rates[i];
		badrate = r & RATE_VAL;
		if ((flags & FR_FIXED) && (r & RATE_BASIC) == 0 && ic->fixed_rate >= 0 &&
		    ic->fixed_rate < RATE_SIZE &&
		    (srs->rates[ic->fixed_rate] & RATE_VAL) != (r & RATE_VAL))
			ignore = true;
		if (flags & FR_NEGOTIATE) {
			int j;
			for (j = 0; j < srs->count; j++)
				if ((r & RATE_VAL) == (srs->rates[j] & RATE_VAL)) {
					nrs->rates[i] = srs->rates[j];
					break;
				}
			if (j == srs->count) {
				if ((r & RATE_BASIC) && ic->op_mode == OPMODE_HOSTAP)
					error++;
				ignore = true;
			}
		}
		if (ignore) {
			if (flags & FR_DELETE) {
				nrs->count--;
				for (int j = i; j < nrs->count; j++)
					nrs->rates[j] = nrs->rates[j + 1];
				nrs->rates[nrs->count] = 0;
				continue;
			}
			i++;
			continue;
		}
		okrate = nrs->rates[i];
		accepted = true;
		ni->tx_rate_index = i;
		i++;
	}
	if (!accepted || error != 0)
		return badrate | RATE_BASIC;
	return okrate & RATE_VAL;
}

void
ieee80211_print_essid(const uint8_t *essid, int len)
{
	if (len > SSID_MAX)
		len = SSID_MAX;
	bool printable = true;
	for (int i = 0; i < len; i++)
		if (essid[i] < 0x20 || essid[i] > 0x7e) {
			printable = false;
			break;
		}
	if (printable) {
		printf("\"");
		for (int i = 0; i < len; i++)
			printf("%c", essid[i]);
		printf("\"");
	} else {
		printf("0x");
		for (int i = 0; i < len; i++)
			printf("%02x", essid[i]);
	}
}

void
ieee80211_dump_pkt(const uint8_t *buf, int len, int rate, int rssi)
{
	const auto *wh = reinterpret_cast<const struct wlan_frame *>(buf);
	const uint8_t *a4 = buf + WLAN_HDR_LEN;
	switch (wh->fc[1] & FC1_DIR_MASK) {
	case FC1_DIR_NODS:
		printf("NODS %s", ether_sprintf(wh->addr2));
		printf("->%s", ether_sprintf(wh->addr1));
		printf("(%s)", ether_sprintf(wh->addr3));
		break;
	case FC1_DIR_TODS:
		printf("TODS %s", ether_sprintf(wh->addr2));
		printf("->%s", ether_sprintf(wh->addr3));
		printf("(%s)", ether_sprintf(wh->addr1));
		break;
	case FC1_DIR_FROMDS:
		printf("FRDS %s", ether_sprintf(wh->addr3));
		printf("->%s", ether_sprintf(wh->addr1));
		printf("(%s)", ether_sprintf(wh->addr2));
		break;
	case FC1_DIR_DSTODS:
		printf("DSDS %s", ether_sprintf(a4));
		printf("->%s", ether_sprintf(wh->addr3));
		printf("(%s", ether_sprintf(wh->addr2));
		printf("->%s)", ether_sprintf(wh->addr1));
		break;
	}
	switch (wh->fc[0] & FC0_TYPE_MASK) {
	case FC0_TYPE_MGT:
		printf(" %s", ieee80211_mgt_subtype_name[(wh->fc[0] & FC0_SUBTYPE_MASK) >> 4]);
		break;
	case FC0_TYPE_DATA:
		printf(" data");
		break;
	default:
		printf(" type#%d", wh->fc[0] & FC0_TYPE_MASK);
		break;
	}
	if (wh->fc[1] & FC1_WEP)
		printf(" WEP");
	if (rate >= 0)
		printf(" %dM", rate / 2);
	if (rssi >= 0)
		printf(" +%d", rssi);
	printf("\n");
	if (len > 0) {
		for (int i = 0; i < len; i++) {
			if ((i & 1) == 0)
				printf(" ");
			printf("%02x", buf[i]);
		}
		printf("\n");
	}
}

KERNEL_END
