// 802.11 configuration requests: the wireless interface requests and the generic
// get/set requests carrying a driver-style configuration record.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/proc.h"
#include "kern/cred.h"
#include "kern/prf_services.h"
#include "kern/sysctl.h"
#include "kern/sysent.h"
#include "machine/intr.h"
#include "net80211/ieee80211_var.h"

// Reads and changes the settings of an 802.11 interface. ieee80211_ioctl serves the plain requests
// itself and passes the generic ones to ieee80211_cfgget and ieee80211_cfgset, which copy in a
// whole record, switch on its record_id and free it on every way out. Both kinds of request work
// on the same ieee80211com fields. ENETRESET from a setter is usually not a failure: the value is
// stored and the caller is asked to restart the interface. After the active channel set changes,
// ieee80211_fix_scan_channels brings the chosen channels back inside it.
KERNEL_BEGIN

namespace {

// Returns the lowest-numbered active channel, or null when the set is empty.
struct radio_channel *
lowest_active(struct ieee80211com *ic)
{
	for (u_int i = 0; i <= CHAN_MAX; i++)
		if (chan_isset(ic->channels_active, i))
			return &ic->channel_table[i];
	return nullptr;
}

// Null and any_channel are ruled out first, since neither stands for an entry with a number to
// look up.
bool
chan_active(struct ieee80211com *ic, const struct radio_channel *c)
{
	if (c == nullptr || c == any_channel)
		return false;
	return chan_isset(ic->channels_active, ieee80211_chan2ieee(ic, c));
}

// Selects a channel by number, or any. The result tells the caller whether the interface must
// restart: always before a network is chosen, later only if the channel in use differs from the
// request.
int
set_channel(struct ieee80211com *ic, u_int num)
{
	// Choosing any channel leaves ibss_channel as it was, so a network created here still has a
	// definite channel.
	if (num == CHAN_ANY_NUM)
		ic->desired_channel = any_channel;
	else {
		if (num > CHAN_MAX || !chan_isset(ic->channels_active, num))
			return EINVAL;
		ic->ibss_channel = ic->desired_channel = &ic->channel_table[num];
	}
	if (ic->state == S_INIT || ic->state == S_SCAN)
		return ENETRESET;
	// A station follows its access point, so any channel, or the one already in use, needs no
	// restart. The other modes compare their own ibss_channel instead.
	if (ic->op_mode == OPMODE_STA) {
		if (ic->desired_channel == any_channel ||
		    ic->desired_channel == ic->bss_node->channel)
			return 0;
	} else if (ic->ibss_channel == ic->bss_node->channel)
		return 0;
	return ENETRESET;
}

// Zero means an empty slot. Otherwise a key has at least 5 bytes and at most WEP_KEYLEN_MAX.
bool
wep_len_ok(int len)
{
	return len == 0 || (len >= 5 && len <= WEP_KEYLEN_MAX);
}

// Fetches the value of a record that must hold exactly one 16-bit word. *v is left alone on
// failure.
int
one_word(const struct wlan_config_record &r, int datalen, uint16_t *v)
{
	if (datalen != 2)
		return EINVAL;
	*v = r.value[0];
	return 0;
}

/* A record switching `flag` on or off, allowed on only where the hardware has `cap`: a
 * change asks for a reset. */
int
set_capable_flag(struct ieee80211com *ic, uint16_t on, uint32_t cap, uint32_t flag)
{
	if (on != 0 && (ic->capabilities & cap) == 0)
		return EINVAL;
	const uint32_t oflags = ic->flags;
	if (on)
		ic->flags |= flag;
	else
		ic->flags &= ~flag;
	// The exclusive-or keeps just the bits that changed, so switching on what is already on
	// returns 0 and causes no restart.
	return ((oflags ^ ic->flags) & flag) ? ENETRESET : 0;
}

/* Channel bits of a record: bit k is channel k + 1 on a direct-sequence PHY. */
inline int
bit_to_chan(struct ieee80211com *ic, int k)
{
	return ic->phy_type == 0 ? k + 1 : k;
}

void
put32(uint8_t *p, uint32_t v)
{
	memcpy(p, &v, 4);
}

// Writes a count, then one AP_ENTRY_LEN entry for each known node, up to AP_ENTRY_MAX. As an
// access point the nodes are stations, so their MAC addresses are listed with our own SSID.
int
ap_list(struct ieee80211com *ic, struct wlan_config_record &r)
{
	// While an active scan runs, the node list is still being filled, so the caller is told to try
	// again.
	if ((ic->flags & F_ASCAN) && ic->op_mode != OPMODE_HOSTAP)
		return EINPROGRESS;
	auto *v = reinterpret_cast<uint8_t *>(r.value);
	uint32_t count = 0;
	uint8_t *p = v + 4;
	for (struct ieee80211_node *ni = ic->node_first; ni != nullptr && count < AP_ENTRY_MAX;
	    ni = ni->node_next, count++, p += AP_ENTRY_LEN) {
		// Cleared first, so that bytes with no field written and the tail of a short SSID do not
		// show old record contents.
		memset(p, 0, AP_ENTRY_LEN);
		if (ic->op_mode == OPMODE_HOSTAP) {
			memcpy(p + 4, ni->mac_address, ADDR_LEN);
			put32(p + 28, (uint32_t)ic->desired_ssid_len);
			memcpy(p + 32, ic->desired_ssid, (size_t)ic->desired_ssid_len);
		} else {
			memcpy(p + 4, ni->bssid, ADDR_LEN);
			put32(p + 28, ni->ssid_len);
			memcpy(p + 32, ni->ssid, ni->ssid_len);
		}
		put32(p + 12, ni->channel == any_channel ? 0 : ieee80211_chan2ieee(ic, ni->channel));
		put32(p + 16, (*ic->node_rssi_hook)(ic, ni));
		put32(p + 64, ni->capability_info);
		put32(p + 68, ni->beacon_interval);
		// The last rate marked basic wins, and 0 means none was. Rates are in units of 500 kb/s,
		// so multiplying by 5 gives units of 100 kb/s: 22 becomes 110, for 11 Mb/s.
		int basic = 0;
		for (int i = 0; i < ni->rates.count && i < RATE_SIZE; i++)
			if (ni->rates.rates[i] & RATE_BASIC)
				basic = ni->rates.rates[i] & RATE_VAL;
		put32(p + 72, (uint32_t)basic * 5);
	}
	put32(v, count);
	// Record lengths count 16-bit words and include one for the id, hence the division by 2 and
	// the added 1.
	r.length = (uint16_t)((4 + count * AP_ENTRY_LEN) / 2 + 1);
	return 0;
}

// Reports the active channels as a bit map, trimmed after the last word with a bit set.
int
chan_bits_get(struct ieee80211com *ic, struct wlan_config_record &r)
{
	memset(r.value, 0, sizeof(r.value));
	int highest = -1;
	for (int k = 0; k < 256; k++) {
		const int c = bit_to_chan(ic, k);
		if (c > CHAN_MAX)
			break;
		if (chan_isset(ic->channels_active, (u_int)c)) {
			r.value[k / 16] |= (uint16_t)(1u << (k % 16));
			highest = k;
		}
	}
	// One word for the id plus the words up to the highest bit: channel 11 as bit 10 gives 0 + 1 +
	// 1 = 2. An empty map is set apart below, because -1 / 16 is 0 in C and would claim a word of
	// data.
	r.length = (uint16_t)(highest / 16 + 1 + 1);
	if (highest < 0)
		r.length = 1;
	return 0;
}

// Replaces the active set with the channels in a record's bit map. With skip_inactive the set can
// only shrink, as inactive channels are passed over. Without it, channels in channels_available
// may be switched on, and others fail with EPERM.
int
chan_bits_set(struct ieee80211com *ic, const struct wlan_config_record &r, int datalen,
    bool skip_inactive)
{
	// Built apart from the live set, so a refusal halfway through leaves channels_active
	// unchanged.
	uint8_t nset[sizeof(ic->channels_active)] = {};
	const int nbits = datalen * 8;
	for (int k = 0; k < nbits; k++) {
		if ((r.value[k / 16] & (1u << (k % 16))) == 0)
			continue;
		const int c = bit_to_chan(ic, k);
		/* Past the channel table there are no channels to take. */
		if (c > CHAN_MAX)
			continue;
		if (chan_isset(ic->channels_active, (u_int)c))
			chan_set(nset, (u_int)c);
		else if (skip_inactive)
			continue;
		else if (chan_isset(ic->channels_available, (u_int)c))
			chan_set(nset, (u_int)c);
		else
			return EPERM;
	}
	memcpy(ic->channels_active, nset, sizeof(nset));
	return 0;
}

} // namespace

// Without a current process the request comes from the kernel itself and is allowed. A process
// without credentials is refused. suser returns 0 for the super-user.
bool
ieee80211_caller_is_suser(void)
{
	struct proc *p = curproc_get();
	if (p == nullptr)
		return true;
	if (p->p_cred == nullptr)
		return false;
	return suser(p->p_cred->pc_ucred, &p->p_acflag) == 0;
}

// Repairs the IBSS and BSS channels after the active set changed: one no longer active is
// replaced. Fails with EINVAL if nothing is active.
int
ieee80211_fix_scan_channels(struct ieee80211com *ic)
{
	if (!chan_active(ic, ic->ibss_channel)) {
		ic->ibss_channel = lowest_active(ic);
		if (ic->ibss_channel == nullptr)
			return EINVAL;
	}
	if (ic->bss_node->channel == any_channel || !chan_active(ic, ic->bss_node->channel))
		ic->bss_node->channel = ic->ibss_channel;
	// An interface that is down cannot scan, so ENETRESET stops callers that would enter S_SCAN on
	// 0.
	return (ic_ifp(ic)->if_status_flags & IFFL_UP) ? 0 : ENETRESET;
}

// Handles one request; what it does not recognise goes on to ether_ioctl. data is a request
// structure already in kernel memory, but pointers inside it refer to user space and go through
// copyin and copyout.
int
ieee80211_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct ieee80211com *ic = ifp_ic(ifp);
	auto *ifr = static_cast<struct if_request *>(data);
	int error = 0;

	switch (cmd) {
	case IFIOC_80211_SET_CHANNEL:
		return set_channel(ic, static_cast<struct wlan_chan_req *>(data)->i_channel);
	case SIOCG80211CHANNEL: {
		const struct radio_channel *c;
		// From S_AUTH on, bss_node describes the network in use, so its channel is reported;
		// before that the configured one is. The test relies on the numeric order of the states.
		if (ic->state >= S_AUTH)
			c = ic->bss_node->channel;
		else
			c = ic->op_mode == OPMODE_STA ? ic->desired_channel : ic->ibss_channel;
		static_cast<struct wlan_chan_req *>(data)->i_channel =
		    (uint16_t)ieee80211_chan2ieee(ic, c);
		return 0;
	}
	case IFIOC_80211_SET_BSSID: {
		auto *req = static_cast<struct wlan_bssid_req *>(data);
		static const uint8_t zero[ADDR_LEN] = {};
		// An all-zero address withdraws the wish for a particular BSSID.
		if (addr_eq(req->i_bssid, zero))
			ic->flags &= ~F_DESBSSID;
		else {
			ic->flags |= F_DESBSSID;
			memcpy(ic->desired_bssid, req->i_bssid, ADDR_LEN);
		}
		// An access point uses its own BSSID, so the wish is stored without a restart.
		if (ic->op_mode == OPMODE_HOSTAP)
			return 0;
		if (ic->state == S_INIT || ic->state == S_SCAN)
			return ENETRESET;
		if ((ic->flags & F_DESBSSID) && !addr_eq(ic->desired_bssid, ic->bss_node->bssid))
			return ENETRESET;
		return 0;
	}
	case SIOCG80211BSSID: {
		auto *req = static_cast<struct wlan_bssid_req *>(data);
		if (ic->state >= S_AUTH)
			memcpy(req->i_bssid, ic->bss_node->bssid, ADDR_LEN);
		else if (ic->op_mode == OPMODE_HOSTAP)
			memcpy(req->i_bssid, ic->own_address, ADDR_LEN);
		else if (ic->flags & F_DESBSSID)
			memcpy(req->i_bssid, ic->desired_bssid, ADDR_LEN);
		else
			memset(req->i_bssid, 0, ADDR_LEN);
		return 0;
	}
	case IFIOC_80211_SET_POWER: {
		auto *req = static_cast<struct wlan_power_req *>(data);
		const uint32_t old = ic->flags;
		ic->listen_interval = (uint16_t)req->i_maxsleep;
		if (req->i_enabled) {
			if ((ic->capabilities & C_PMGT) == 0)
				return EINVAL;
			ic->flags |= F_PMGTON;
		} else
			ic->flags &= ~F_PMGTON;
		return ((old ^ ic->flags) & F_PMGTON) ? ENETRESET : 0;
	}
	case SIOCG80211POWER: {
		auto *req = static_cast<struct wlan_power_req *>(data);
		req->i_enabled = (ic->flags & F_PMGTON) ? 1 : 0;
		req->i_maxsleep = ic->listen_interval;
		return 0;
	}
	case IFIOC_80211_SET_KEY: {
		auto *req = static_cast<struct wlan_wepkey_req *>(data);
		// The new keys are collected here and reach the interface after the last check and copy,
		// so a bad length or a failed copyin leaves the old keys in force.
		struct wep_key_slot keys[WEP_KEYS] = {};
		if (req->i_wepon && (ic->capabilities & C_WEP) == 0)
			return EINVAL;
		// Every length is checked before the first copy, because each one bounds a copyin into a
		// fixed key slot.
		for (int i = 0; i < WEP_KEYS; i++)
			if (!wep_len_ok(req->i_key[i].i_keylen))
				return EINVAL;
		for (int i = 0; i < WEP_KEYS; i++) {
			keys[i].length = req->i_key[i].i_keylen;
			if (keys[i].length > 0 &&
			    (error = copyin(uaddr_ptr(req->i_key[i].i_keydat),
			    keys[i].material, (size_t)keys[i].length)) != 0)
				return error;
		}
		// The request numbers keys from 1 and the interface from 0: default key 2 is stored as
		// wep_tx_key 1. Without a usable default, WEP can be switched off but not on.
		const int k = req->i_wepdefkey;
		if (k < 1 || k > WEP_KEYS || keys[k - 1].length == 0) {
			if (req->i_wepon)
				return EINVAL;
			ic->flags &= ~F_WEPON;
		} else {
			ic->wep_tx_key = k - 1;
			if (req->i_wepon)
				ic->flags |= F_WEPON;
			else
				ic->flags &= ~F_WEPON;
		}
		memcpy(ic->wep_keys, keys, sizeof(keys));
		return ENETRESET;
	}
	case SIOCG80211NWKEY: {
		auto *req = static_cast<struct wlan_wepkey_req *>(data);
		req->i_wepon = (ic->flags & F_WEPON) ? 1 : 0;
		req->i_wepdefkey = ic->wep_tx_key + 1;
		for (int i = 0; i < WEP_KEYS; i++) {
			// A null pointer means the caller does not want that key, so a request with no key
			// pointers works without privilege and still learns the WEP state.
			if (req->i_key[i].i_keydat == 0)
				continue;
			/* Keys are secret: the super-user only. */
			if (!ieee80211_caller_is_suser())
				return EPERM;
			req->i_key[i].i_keylen = ic->wep_keys[i].length;
			if ((error = copyout(ic->wep_keys[i].material,
			    uaddr_ptr(req->i_key[i].i_keydat),
			    (size_t)ic->wep_keys[i].length)) != 0)
				return error;
		}
		return 0;
	}
	case SIOCS80211NWID: {
		struct wlan_nwid nwid;
		if ((error = copyin(uaddr_ptr((uaddr32_t)ifr->ifr_u.ifru_value),
		    &nwid, sizeof(nwid))) != 0)
			return error;
		// The length came from user space and is checked before it bounds the copy into
		// desired_ssid.
		if (nwid.i_len > SSID_MAX)
			return EINVAL;
		memset(ic->desired_ssid, 0, sizeof(ic->desired_ssid));
		memcpy(ic->desired_ssid, nwid.i_nwid, nwid.i_len);
		ic->desired_ssid_len = nwid.i_len;
		return ENETRESET;
	}
	case SIOCG80211NWID: {
		struct wlan_nwid nwid{};
		if (ic->state >= S_AUTH) {
			nwid.i_len = ic->bss_node->ssid_len;
			memcpy(nwid.i_nwid, ic->bss_node->ssid, nwid.i_len);
		} else {
			nwid.i_len = (uint8_t)ic->desired_ssid_len;
			memcpy(nwid.i_nwid, ic->desired_ssid, nwid.i_len);
		}
		return copyout(&nwid, uaddr_ptr((uaddr32_t)ifr->ifr_u.ifru_value),
		    sizeof(nwid));
	}
	case SIOCG80211STATS:
	case SIOCG80211ZSTATS: {
		/* Gathered at network priority, copied out after lowering it. */
		const int s = splnet();
		const struct wlan_counters st = ic->stats;
		if (cmd == SIOCG80211ZSTATS)
			memset(&ic->stats, 0, sizeof(ic->stats));
		splx(s);
		(void)copyout(&st, uaddr_ptr((uaddr32_t)ifr->ifr_u.ifru_value),
		    sizeof(st));
		return 0;
	}
	case SIOCSIFGENERIC:
		if (!ieee80211_caller_is_suser())
			return EPERM;
		return ieee80211_cfgset(ifp, cmd, data);
	case SIOCGIFGENERIC:
		return ieee80211_cfgget(ifp, cmd, data);
	case IFIOC_SET_MTU:
		// Both limits are themselves allowed: 32 and 2290 pass, 31 and 2291 do not.
		if (ifr->ifr_u.ifru_value < 32 || ifr->ifr_u.ifru_value > 2290)
			return EINVAL;
		ifp->if_stats.ifs_mtu = (uint64_t)ifr->ifr_u.ifru_value;
		return 0;
	case SIOCSIFMEDIA:
	case SIOCGIFMEDIA:
		return ifmedia_ioctl(ifp, data, &ic->media, cmd);
	default:
		return ether_ioctl(ifp, cmd, data);
	}
}

// Answers a generic get. The record is read first because its id says what is wanted, then
// overwritten with the answer and copied back only on success. Allocating with M_WAITOK may sleep,
// so a process context is needed.
int
ieee80211_cfgget(struct ifnet *ifp, u_long, void *data)
{
	struct ieee80211com *ic = ifp_ic(ifp);
	auto *ifr = static_cast<struct if_request *>(data);
	void *uaddr = uaddr_ptr((uaddr32_t)ifr->ifr_u.ifru_value);
	auto *r = static_cast<struct wlan_config_record *>(malloc(sizeof(struct wlan_config_record),
	    M_TEMP, M_WAITOK));
	int error = copyin(uaddr, r, sizeof(*r));
	if (error != 0) {
		free(r, M_TEMP);
		return error;
	}
	struct ieee80211_node *bss = ic->bss_node;
	uint16_t *v = r->value;
	// A one-word answer has length 2: one for the id and one for the value.
	auto word = [&](uint16_t x) { v[0] = x; r->length = 2; };
	auto flag = [&](bool b) { word(b ? 1 : 0); };
	switch (r->record_id) {
	case 0x0100:
	case 0xfc46:
	case 0xfd0a:
	case 0xfd20:
		r->length = 1;
		break;
	case 0x0700:
		error = ap_list(ic, *r);
		break;
	case 0xfc00:
		word((uint16_t)ic->op_mode);
		break;
	case 0xfc01:
		memcpy(v, ic->own_address, ADDR_LEN);
		r->length = 4;
		break;
	case 0xfc02:
	case 0xfc04:
		v[0] = (uint16_t)ic->desired_ssid_len;
		memcpy(&v[1], ic->desired_ssid, (size_t)ic->desired_ssid_len);
		// One word for the id, one for the name's length, then the name rounded up to whole words:
		// 5 bytes give 1 + 1 + 3 = 5.
		r->length = (uint16_t)(1 + 1 + (ic->desired_ssid_len + 1) / 2);
		break;
	case 0xfc03:
		word((uint16_t)ieee80211_chan2ieee(ic, ic->ibss_channel));
		break;
	case 0xfc06:
	case 0xfc2a:
	case 0xfc2d:
		word(1);
		break;
	case 0xfc07:
		word(2312);
		break;
	case 0xfc09:
		flag(ic->flags & F_PMGTON);
		break;
	case 0xfc0c:
		word(ic->listen_interval);
		break;
	case 0xfc0e: {
		const size_t len = strlen(hostname);
		v[0] = (uint16_t)len;
		strlcpy(reinterpret_cast<char *>(&v[1]), hostname, sizeof(r->value) - 2);
		// The text area starts after the length word and ends with a null byte, so at most
		// sizeof(r->value) - 3 characters fit. The record length follows what was stored, while
		// v[0] keeps the full length.
		const size_t shown = len < sizeof(r->value) - 3 ? len : sizeof(r->value) - 3;
		r->length = (uint16_t)(1 + 1 + (shown + 1) / 2);
		break;
	}
	case 0xfc20:
		flag(ic->flags & F_WEPON);
		break;
	case 0xfc25:
		word(0);
		break;
	case 0xfc81:
		flag(ic->flags & F_IBSSON);
		break;
	case 0xfc82:
		word(ic->frag_threshold);
		break;
	case 0xfc83:
		word(ic->rts_threshold);
		break;
	case 0xfc84:
		// No fixed rate is reported as 0. Otherwise the shift turns 500 kb/s units into Mb/s and
		// the mask drops the basic-rate flag: 0x96 becomes 0x4b, then 0x0b, which is 11.
		if (ic->fixed_rate < 0 || ic->fixed_rate >= RATE_SIZE)
			word(0);
		else
			word((uint16_t)((ic->mode_rates[ic->current_mode].rates[ic->fixed_rate] >> 1) &
			    0x3f));
		break;
	case 0xfc85:
		flag(ifp->if_status_flags & IFFL_PROMISC);
		break;
	case 0xfcb0: {
		auto *b = reinterpret_cast<uint8_t *>(r);
		if (!ieee80211_caller_is_suser()) {
			// Other callers get an empty answer, not an error. The 68 bytes cover the record's
			// first four and the four 16-byte slots, so the whole header is cleared and the length
			// is then set again.
			memset(b, 0, 68);
			r->length = 1;
			break;
		}
		/* Longer keys do not fit the record's 14-byte slots. */
		for (int i = 0; i < WEP_KEYS; i++)
			if (ic->wep_keys[i].length > 14) {
				error = EINVAL;
				break;
			}
		if (error != 0)
			break;
		for (int i = 0; i < WEP_KEYS; i++) {
			// The slots begin four bytes into the record: key 1 has its length at byte 20 and its
			// material from byte 22. The rest of each slot is zeroed.
			uint8_t *slot = b + 4 + 16 * i;
			const uint16_t l = (uint16_t)ic->wep_keys[i].length;
			memcpy(slot, &l, 2);
			memset(slot + 2, 0, 14);
			memcpy(slot + 2, ic->wep_keys[i].material, l);
		}
		r->length = 34;
		break;
	}
	case 0xfcb1:
		word((uint16_t)ic->wep_tx_key);
		break;
	case 0xfd10:
		chan_bits_get(ic, *r);
		break;
	case 0xfd41:
		// The name of the current network has meaning only in S_RUN; in other states a zero length
		// is reported.
		if (ic->state == S_RUN) {
			v[0] = bss->ssid_len;
			memcpy(&v[1], bss->ssid, bss->ssid_len);
			r->length = (uint16_t)(1 + 1 + (bss->ssid_len + 1) / 2);
		} else
			word(0);
		break;
	case 0xfd42:
		if (ic->state == S_RUN)
			memcpy(v, bss->bssid, ADDR_LEN);
		else
			memset(v, 0, ADDR_LEN);
		r->length = 4;
		break;
	case 0xfd43:
		v[0] = 0;
		v[1] = (*ic->node_rssi_hook)(ic, bss);
		v[2] = 0;
		r->length = 4;
		break;
	case 0xfd44: {
		// The index is tested before use; out of range, the rate is reported as 0.
		const int i = bss->tx_rate_index;
		word((uint16_t)(i >= 0 && i < RATE_SIZE ? (bss->rates.rates[i] >> 1) & 0x3f : 0));
		break;
	}
	case 0xfd45:
		word(bss->beacon_interval);
		break;
	case 0xfd4f:
		flag(ic->capabilities & C_WEP);
		break;
	case 0xfdc1:
		word((uint16_t)ieee80211_chan2ieee(ic, bss->channel));
		break;
	case 0x0600:
	default:
		error = EINVAL;
		break;
	}
	if (error == 0)
		error = copyout(r, uaddr, sizeof(*r));
	free(r, M_TEMP);
	return error;
}

// Applies a generic set. Each case first checks the size and range of its value; the ids that just
// report state are refused with EPERM, and unknown ones with EINVAL.
int
ieee80211_cfgset(struct ifnet *ifp, u_long, void *data)
{
	struct ieee80211com *ic = ifp_ic(ifp);
	auto *ifr = static_cast<struct if_request *>(data);
	const void *uaddr = uaddr_ptr((uaddr32_t)ifr->ifr_u.ifru_value);
	auto *r = static_cast<struct wlan_config_record *>(malloc(sizeof(struct wlan_config_record),
	    M_TEMP, M_WAITOK));
	int error = copyin(uaddr, r, sizeof(*r));
	if (error != 0) {
		free(r, M_TEMP);
		return error;
	}
	// Turns the word count, which includes the id, into bytes of value: length 2 gives 2 bytes,
	// length 513 gives 1024. Zero is handled apart, as it would give -2.
	const int datalen = r->length == 0 ? 0 : (r->length - 1) * 2;
	uint16_t w = 0;
	/* The value area holds 1024 bytes. */
	if (datalen > (int)sizeof(r->value)) {
		free(r, M_TEMP);
		return EINVAL;
	}
	switch (r->record_id) {
	case 0x0100:
	case 0xfc0e:
	case 0xfd0a:
	case 0xfd41:
	case 0xfd42:
	case 0xfd43:
	case 0xfd44:
	case 0xfd45:
	case 0xfd4f:
	case 0xfdc1:
		error = EPERM;
		break;
	case 0xfc00:
		if ((error = one_word(*r, datalen, &w)) != 0)
			break;
		switch (w) {
		case OPMODE_IBSS:
			if ((ic->capabilities & C_IBSS) == 0)
				error = EINVAL;
			break;
		case OPMODE_STA:
			break;
		case OPMODE_AHDEMO:
			if (ic->phy_type != 0 || (ic->capabilities & C_AHDEMO) == 0)
				error = EINVAL;
			break;
		case OPMODE_HOSTAP:
			if ((ic->capabilities & C_HOSTAP) == 0)
				error = EINVAL;
			break;
		default:
			error = EINVAL;
			break;
		}
		// Setting the mode already in use succeeds without a restart.
		if (error == 0 && w != ic->op_mode) {
			ic->op_mode = w;
			error = ENETRESET;
		}
		break;
	case 0xfc02:
	case 0xfc04: {
		if (datalen < 2) {
			error = ENOSPC;
			break;
		}
		/* The length word counts the name's bytes, as the get answers it. */
		const int L = r->value[0];
		// The name must lie inside the data that was sent and fit desired_ssid. With L = 5 at
		// least 7 bytes are needed, two of them for the length word.
		if (datalen - 2 < L || L > SSID_MAX) {
			error = ENOSPC;
			break;
		}
		memset(ic->desired_ssid, 0, sizeof(ic->desired_ssid));
		memcpy(ic->desired_ssid, &r->value[1], (size_t)L);
		ic->desired_ssid_len = L;
		error = ENETRESET;
		break;
	}
	case 0xfc03:
		if ((error = one_word(*r, datalen, &w)) != 0)
			break;
		if (w > CHAN_MAX || !chan_isset(ic->channels_active, w)) {
			error = EINVAL;
			break;
		}
		ic->ibss_channel = &ic->channel_table[w];
		// Without F_SIBSS the new channel is just remembered and no restart is asked for.
		error = (ic->flags & F_SIBSS) ? ENETRESET : 0;
		break;
	case 0xfc06:
	case 0xfc2a:
	case 0xfc2d:
		if ((error = one_word(*r, datalen, &w)) == 0 && w != 1)
			error = EINVAL;
		break;
	case 0xfc25:
		if ((error = one_word(*r, datalen, &w)) == 0 && w != 0)
			error = EINVAL;
		break;
	case 0xfc07:
		if ((error = one_word(*r, datalen, &w)) != 0)
			break;
		if (w != 2312) {
			error = EINVAL;
			break;
		}
		ic->frag_threshold = w;
		error = ENETRESET;
		break;
	case 0xfc09:
		if ((error = one_word(*r, datalen, &w)) == 0)
			error = set_capable_flag(ic, w, C_PMGT, F_PMGTON);
		break;
	case 0xfc0c:
		if ((error = one_word(*r, datalen, &w)) != 0)
			break;
		ic->listen_interval = w;
		// The listen interval matters only while power management is on; otherwise it is stored
		// for later.
		error = (ic->flags & F_PMGTON) ? ENETRESET : 0;
		break;
	case 0xfc20:
		if ((error = one_word(*r, datalen, &w)) == 0)
			error = set_capable_flag(ic, w, C_WEP, F_WEPON);
		break;
	case 0xfc81:
		if ((error = one_word(*r, datalen, &w)) != 0)
			break;
		if (w != 0) {
			if ((ic->capabilities & C_IBSS) == 0) {
				error = EINVAL;
				break;
			}
			if (ic->flags & F_IBSSON)
				break;
			ic->flags |= F_IBSSON;
			// The flag takes effect at once only for an IBSS interface still searching for a
			// network, so only then is a restart requested.
			error = (ic->op_mode == OPMODE_IBSS && ic->state == S_SCAN) ? ENETRESET : 0;
		} else {
			if ((ic->flags & F_IBSSON) == 0)
				break;
			ic->flags &= ~F_IBSSON;
			// With F_SIBSS set, permission is being withdrawn from a network that depends on it,
			// so that flag goes too and a restart is needed.
			if (ic->flags & F_SIBSS) {
				ic->flags &= ~F_SIBSS;
				error = ENETRESET;
			}
		}
		break;
	case 0xfc82:
		if ((error = one_word(*r, datalen, &w)) != 0)
			break;
		ic->frag_threshold = w;
		error = ENETRESET;
		break;
	case 0xfc83:
		if ((error = one_word(*r, datalen, &w)) != 0)
			break;
		ic->rts_threshold = w;
		error = ENETRESET;
		break;
	case 0xfc84: {
		if ((error = one_word(*r, datalen, &w)) != 0)
			break;
		// Zero returns to automatic rate selection, without a restart.
		if (w == 0) {
			ic->fixed_rate = -1;
			break;
		}
		// The record gives Mb/s and the rate tables use 500 kb/s units, so 11 is looked up as 22.
		const int rate = 2 * w;
		int i = -1;
		if (ic->current_mode != MODE_AUTO)
			i = ieee80211_find_rate_index(ic, ic->current_mode, rate);
		else
			for (int m = MODE_11A; m < MODE_MAX; m++) {
				if ((ic->mode_caps & (1u << m)) == 0)
					continue;
				if ((i = ieee80211_find_rate_index(ic, m, rate)) != -1) {
					ic->current_mode = (uint16_t)m;
					break;
				}
			}
		if (i == -1) {
			error = EINVAL;
			break;
		}
		ic->fixed_rate = i;
		error = ENETRESET;
		break;
	}
	case 0xfc85:
		if ((error = one_word(*r, datalen, &w)) != 0)
			break;
		{
			const uint16_t of = ifp->if_status_flags;
			if (w)
				ifp->if_status_flags |= IFFL_PROMISC;
			else
				ifp->if_status_flags &= (uint16_t)~IFFL_PROMISC;
			error = ((of ^ ifp->if_status_flags) & IFFL_PROMISC) ? ENETRESET : 0;
		}
		break;
	case 0xfcb0: {
		if (datalen != 68) {
			error = EINVAL;
			break;
		}
		/*
		 * Four slots of {length, 14 bytes}: a longer key would be read from beyond its
		 * slot.
		 */
		const auto *b = reinterpret_cast<const uint8_t *>(r->value);
		// All lengths are checked before any key is changed, so one bad slot leaves the old keys
		// in place. Slot 2, for example, has its length at byte 32 and its key from byte 34.
		for (int i = 0; i < WEP_KEYS; i++) {
			uint16_t l;
			memcpy(&l, b + 16 * i, 2);
			if (!(l == 0 || (l >= 5 && l <= 14))) {
				error = EINVAL;
				break;
			}
		}
		if (error != 0)
			break;
		// Clearing first removes the remainder of a longer old key and empties the slots given
		// with length 0.
		memset(ic->wep_keys, 0, sizeof(ic->wep_keys));
		for (int i = 0; i < WEP_KEYS; i++) {
			uint16_t l;
			memcpy(&l, b + 16 * i, 2);
			ic->wep_keys[i].length = l;
			memcpy(ic->wep_keys[i].material, b + 16 * i + 2, l);
		}
		error = ENETRESET;
		break;
	}
	case 0xfcb1:
		if ((error = one_word(*r, datalen, &w)) != 0)
			break;
		// Keys are numbered from 0 here, unlike in IFIOC_80211_SET_KEY, so the value is stored
		// without adjustment.
		if (w > 3) {
			error = EINVAL;
			break;
		}
		ic->wep_tx_key = w;
		break;
	case 0xfce1:
		if (ic->op_mode == OPMODE_HOSTAP)
			break;
		// The state changes to S_SCAN only when the channels are usable and the interface is up.
		// Otherwise the EINVAL or ENETRESET goes back to the caller.
		if ((error = ieee80211_fix_scan_channels(ic)) == 0)
			error = (*ic->newstate_hook)(ic, S_SCAN, -1);
		break;
	case 0x0600:
		if (ic->op_mode == OPMODE_HOSTAP)
			break;
		// Channels that are not active are passed over, so a scan request can narrow the active
		// set but not widen it. The narrowed set stays in force after the scan.
		if ((error = chan_bits_set(ic, *r, datalen > 0 ? datalen - 1 : 0, true)) != 0)
			break;
		if ((error = ieee80211_fix_scan_channels(ic)) == 0)
			error = (*ic->newstate_hook)(ic, S_SCAN, -1);
		break;
	case 0xfd10:
		// This record may also switch on channels that are available but inactive. A refused
		// channel ends the request with the old set untouched.
		if ((error = chan_bits_set(ic, *r, datalen, false)) != 0)
			break;
		(void)ieee80211_fix_scan_channels(ic);
		error = ENETRESET;
		break;
	default:
		error = EINVAL;
		break;
	}
	free(r, M_TEMP);
	return error;
}

KERNEL_END
