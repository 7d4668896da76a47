// 802.11 common state: attach and detach, channel and frequency conversion, PHY modes,
// the media glue and the rate/media tables.
#include <stdarg.h>

#include "kern/systm.h"
#include "kern/errno.h"
#include "net/bpf.h"
#include "net80211/ieee80211_var.h"

// Keeps the state common to a wireless interface: the channels and modes the hardware offers,
// those in use, and their mapping to media words. Attach works from a channel table, rate sets and
// capabilities that must already be filled in, and derives the mode bits that the mode and media
// code tests later, so it has to run first. A media change is decoded into a mode, a fixed rate
// index and an operating mode, stored, and reported for the caller to act on. The watchdog counts
// down a management timer and then asks for a new scan.
KERNEL_BEGIN

struct ieee80211com *ieee80211com_head;
int ieee80211_cache_size = 100;

const char *const ieee80211_phymode_name[MODE_MAX] = {
	"auto", "11a", "11b", "11g", "FH", "turbo",
};
const uint8_t wlan_broadcast[ADDR_LEN] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

namespace {

/* Channel flags a mode needs, its media word and its basic rates. */
const uint16_t mode_chan_flags[MODE_MAX] = {0, 0x140, 0x0a0, 0x0c0, 0x880, 0x150};
const int mode_media_word[MODE_MAX] = {
	0, IFM_IEEE80211_11A, IFM_IEEE80211_11B, IFM_IEEE80211_11G, IFM_IEEE80211_FH,
	IFM_IEEE80211_11A | IFM_IEEE80211_TURBO,
};
// Rates count units of 500 kb/s, so 12 is 6 Mb/s and 11 is 5.5 Mb/s.
const struct rate_set basic_rates[MODE_MAX] = {
	{0, {}}, {3, {12, 24, 48}}, {2, {2, 4}}, {4, {2, 4, 11, 22}}, {2, {2, 4}}, {0, {}},
};

/* Media subtype to rate, by subtype. */
const int subtype_rate[19] = {
	-1, 0, 0, 2, 4, 4, 11, 22, 2, 44, 12, 18, 24, 36, 48, 72, 96, 108, 144,
};
/* (mode field | rate) to subtype, searched in order. */
const struct { int key; int subtype; } rate_media[27] = {
	{IFM_IEEE80211_FH | 2, 3}, {IFM_IEEE80211_FH | 4, 4},
	{IFM_IEEE80211_11B | 2, 8}, {IFM_IEEE80211_11B | 4, 5}, {IFM_IEEE80211_11B | 11, 6},
	{IFM_IEEE80211_11B | 22, 7}, {IFM_IEEE80211_11B | 44, 9},
	{IFM_IEEE80211_11A | 12, 10}, {IFM_IEEE80211_11A | 18, 11}, {IFM_IEEE80211_11A | 24, 12},
	{IFM_IEEE80211_11A | 36, 13}, {IFM_IEEE80211_11A | 48, 14}, {IFM_IEEE80211_11A | 72, 15},
	{IFM_IEEE80211_11A | 96, 16}, {IFM_IEEE80211_11A | 108, 17},
	{IFM_IEEE80211_11G | 2, 8}, {IFM_IEEE80211_11G | 4, 5}, {IFM_IEEE80211_11G | 11, 6},
	{IFM_IEEE80211_11G | 22, 7}, {IFM_IEEE80211_11G | 12, 10}, {IFM_IEEE80211_11G | 18, 11},
	{IFM_IEEE80211_11G | 24, 12}, {IFM_IEEE80211_11G | 36, 13}, {IFM_IEEE80211_11G | 48, 14},
	{IFM_IEEE80211_11G | 72, 15}, {IFM_IEEE80211_11G | 96, 16}, {IFM_IEEE80211_11G | 108, 17},
};

// A channel needs every flag of the mode but may have more. Turbo's 0x150 contains all of 11a's
// 0x140, so a turbo channel also fits 11a. For auto, any flag besides CHAN_TURBO is enough.
bool
chan_fits(const struct radio_channel *c, int mode)
{
	if (mode == MODE_AUTO)
		return (c->channel_flags & ~CHAN_TURBO) != 0;
	return (c->channel_flags & mode_chan_flags[mode]) == mode_chan_flags[mode];
}

void
add_media(struct ieee80211com *ic, int word)
{
	ifmedia_add(&ic->media, word, 0, nullptr);
}

/* The entry for the word and the option entries the hardware can do. */
void
add_media_with_options(struct ieee80211com *ic, int word)
{
	add_media(ic, word);
	if (ic->capabilities & C_IBSS)
		add_media(ic, word | IFM_IEEE80211_ADHOC);
	if (ic->capabilities & C_HOSTAP)
		add_media(ic, word | IFM_IEEE80211_HOSTAP);
	if (ic->capabilities & C_AHDEMO)
		add_media(ic, word | IFM_IEEE80211_ADHOC | IFM_FLAG0);
	if (ic->capabilities & C_MONITOR)
		add_media(ic, word | IFM_IEEE80211_MONITOR);
}

} // namespace

void
if_printf(struct ifnet *ifp, const char *fmt, ...)
{
	va_list ap;
	printf("%s: ", ifp->if_fullname);
	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
}

void
ieee80211_ifattach(struct ieee80211com *ic)
{
	struct ifnet *ifp = ic_ifp(ic);

	ether_ifattach(ifp, ic->own_address);
	bpfattach2(ifp, 105, 30, &ic->raw_capture);
	ieee80211_crypto_attach(ifp);

	memset(ic->channels_available, 0, sizeof(ic->channels_available));
	ic->mode_caps |= 1u << MODE_AUTO;
	for (u_int n = 0; n <= CHAN_MAX; n++) {
		struct radio_channel *c = &ic->channel_table[n];
		if (c->channel_flags == 0)
			continue;
		// The index must equal the channel number, because ieee80211_chan2ieee recovers the number
		// from the pointer alone. 5180 MHz belongs at index 36; an entry in the wrong place loses
		// its flags and then fits no mode.
		if (ieee80211_mhz2ieee(c->frequency, c->channel_flags) != n) {
			if_printf(ifp, "bad channel ignored; freq %u flags %x number %u\n",
			    c->frequency, c->channel_flags, n);
			c->channel_flags = 0;
			continue;
		}
		chan_set(ic->channels_available, n);
		for (int mode = MODE_11A; mode < MODE_MAX; mode++)
			if (chan_fits(c, mode))
				ic->mode_caps |= (uint16_t)(1u << mode);
	}
	// ieee80211_setmode refuses a mode whose bit is missing, so such a preset is replaced by auto
	// first.
	if ((ic->mode_caps & (1u << ic->current_mode)) == 0)
		ic->current_mode = MODE_AUTO;
	ic->desired_channel = any_channel;
	ieee80211_mark_basic_rates(ic);
	(void)ieee80211_setmode(ic, ic->current_mode);
	if (ic->listen_interval == 0)
		ic->listen_interval = 100;
	// The default interval of 100 gives a timeout of 700.
	ic->beacon_miss_timeout = (uint16_t)(7 * ic->listen_interval);

	// com_prevp holds the address of the pointer that leads here, either the head or a neighbour's
	// com_next, so detach can unlink the entry without walking the list.
	ic->com_next = ieee80211com_head;
	if (ieee80211com_head != nullptr)
		ieee80211com_head->com_prevp = &ic->com_next;
	ieee80211com_head = ic;
	ic->com_prevp = &ieee80211com_head;

	ieee80211_node_attach(ic);
	ieee80211_proto_attach(ic);
}

void
ieee80211_ifdetach(struct ieee80211com *ic)
{
	struct ifnet *ifp = ic_ifp(ic);

	// The upper layers are taken down while the interface still exists; capture and Ethernet,
	// attached first, go last.
	ieee80211_proto_detach(ic);
	ieee80211_crypto_detach(ifp);
	ieee80211_node_detach(ic);
	if (ic->com_prevp != nullptr) {
		*ic->com_prevp = ic->com_next;
		if (ic->com_next != nullptr)
			ic->com_next->com_prevp = ic->com_prevp;
		ic->com_next = nullptr;
		ic->com_prevp = nullptr;
	}
	ifmedia_delete_instance(&ic->media, IFM_INST_ANY);
	bpfdetach(ifp);
	ether_ifdetach(ifp);
}

// Channels 1 to 13 lie 5 MHz apart above 2407, so 2412 gives 1; 14 sits off that grid, and from
// 2512 the step is 20 MHz. A frequency below its band's base wraps to a huge number that equals no
// table index, so attach discards the entry. Without a band flag the frequency alone decides.
u_int
ieee80211_mhz2ieee(u_int freq, u_int flags)
{
	if (flags & CHAN_2GHZ) {
		if (freq == 2484)
			return 14;
		if (freq < 2484)
			return (freq - 2407) / 5;
		return 15 + (freq - 2512) / 20;
	}
	if (flags & CHAN_5GHZ)
		return (freq - 5000) / 5;
	if (freq == 2484)
		return 14;
	if (freq < 2484)
		return (freq - 2407) / 5;
	if (freq < 5000)
		return 15 + (freq - 2512) / 20;
	return (freq - 5000) / 5;
}

// Reverses ieee80211_mhz2ieee for exact channel frequencies: 15 gives 2512 and 26 gives 2732.
// Without a band flag, numbers from 27 up are taken as 5 GHz, so lower 5 GHz channels need
// CHAN_5GHZ.
u_int
ieee80211_ieee2mhz(u_int chan, u_int flags)
{
	if (flags & CHAN_2GHZ) {
		if (chan == 14)
			return 2484;
		if (chan < 14)
			return 2407 + chan * 5;
		return 2212 + chan * 20;
	}
	if (flags & CHAN_5GHZ)
		return 5000 + chan * 5;
	if (chan == 14)
		return 2484;
	if (chan < 14)
		return 2407 + chan * 5;
	if (chan < 27)
		return 2212 + chan * 20;
	return 5000 + chan * 5;
}

u_int
ieee80211_chan2ieee(struct ieee80211com *ic, const struct radio_channel *c)
{
	if (c == any_channel)
		return CHAN_ANY_NUM;
	// The pointer must lie in this interface's own table; a copy of an entry is reported as
	// invalid and yields 0.
	if (c >= &ic->channel_table[0] && c <= &ic->channel_table[CHAN_MAX])
		return (u_int)(c - ic->channel_table);
	if (c == nullptr)
		if_printf(ic_ifp(ic), "invalid channel (NULL)\n");
	else
		if_printf(ic_ifp(ic), "invalid channel freq %u flags %x\n", c->frequency,
		    c->channel_flags);
	return 0;
}

int
ieee80211_chan2mode(struct ieee80211com *ic, const struct radio_channel *c)
{
	// A fixed mode wins whatever the channel; only in auto do the flags decide, and there a 5 GHz
	// channel gives 11a even with the turbo flag.
	if (ic->current_mode != MODE_AUTO)
		return ic->current_mode;
	if (c == any_channel)
		return MODE_AUTO;
	if (c->channel_flags & CHAN_5GHZ)
		return MODE_11A;
	if ((c->channel_flags & 0x880) == 0x880)
		return MODE_FH;
	if (c->channel_flags & (CHAN_OFDM | CHAN_DYN))
		return MODE_11G;
	return MODE_11B;
}

int
ieee80211_setmode(struct ieee80211com *ic, int mode)
{
	if ((ic->mode_caps & (1u << mode)) == 0)
		return EINVAL;
	if (mode < 0 || mode >= MODE_MAX)
		panic("Unexpected mode %u", (u_int)mode);
	u_int n;
	// One fitting channel must be found before anything is written, so a refused mode leaves the
	// active set as it was.
	for (n = 0; n <= CHAN_MAX; n++)
		if (chan_fits(&ic->channel_table[n], mode))
			break;
	if (n > CHAN_MAX)
		return EINVAL;
	memset(ic->channels_active, 0, sizeof(ic->channels_active));
	for (n = 0; n <= CHAN_MAX; n++)
		if (chan_fits(&ic->channel_table[n], mode))
			chan_set(ic->channels_active, n);
	// The IBSS channel is kept if the new mode includes it; otherwise the lowest-numbered active
	// channel takes its place.
	if (ic->ibss_channel == nullptr ||
	    !chan_isset(ic->channels_active, ieee80211_chan2ieee(ic, ic->ibss_channel))) {
		for (n = 0; n <= CHAN_MAX; n++)
			if (chan_isset(ic->channels_active, n)) {
				ic->ibss_channel = &ic->channel_table[n];
				break;
			}
		if (n > CHAN_MAX)
			panic("Bad IBSS channel %u", ieee80211_chan2ieee(ic, ic->ibss_channel));
	}
	if (mode == MODE_11G) {
		if (ic->capabilities & C_SHSLOT)
			ic->flags |= F_SHSLOT;
	} else
		ic->flags &= ~F_SHSLOT;
	ic->current_mode = (uint16_t)mode;
	return 0;
}

// Searches for the rate joined with the mode's media bits, without the basic flag so that marked
// rates match too. One rate can have several subtypes: 2 gives 3 under FH but 8 under 11b. Turbo
// shares the 11a keys, and 0 means no entry.
int
ieee80211_rate2media(struct ieee80211com *ic, int rate, int mode)
{
	int mask = rate & RATE_VAL;
	switch (mode) {
	case MODE_11A:
	case MODE_TURBO:
		mask |= IFM_IEEE80211_11A;
		break;
	case MODE_11B:
		mask |= IFM_IEEE80211_11B;
		break;
	case MODE_11G:
		mask |= IFM_IEEE80211_11G;
		break;
	case MODE_FH:
		mask |= IFM_IEEE80211_FH;
		break;
	// Unless the PHY is FH, auto uses the 11g keys, which include the 11a rates and the 11b rates
	// up to 22; 44 is not among them and gives 0.
	case MODE_AUTO:
		mask |= (ic != nullptr && ic->phy_type == 1) ? IFM_IEEE80211_FH : IFM_IEEE80211_11G;
		break;
	default:
		break;
	}
	for (const auto &e : rate_media)
		if (e.key == mask)
			return e.subtype;
	return 0;
}

// Subtype 0 gives -1, and subtypes without a rate or above 18 give 0; ieee80211_media_change
// refuses both as fixed rates.
int
ieee80211_media2rate(int mword)
{
	const int sub = mword & IFM_SUBTYPE_MASK;
	return sub > 18 ? 0 : subtype_rate[sub];
}

// The result is an index into this mode's own rate set, the form fixed_rate is stored in. rate
// must come without the basic flag, as only the table side is masked.
int
ieee80211_find_rate_index(struct ieee80211com *ic, int mode, int rate)
{
	const struct rate_set *rs = &ic->mode_rates[mode];
	for (int i = 0; i < rs->count && i < RATE_SIZE; i++)
		if ((rs->rates[i] & RATE_VAL) == rate)
			return i;
	return -1;
}

void
ieee80211_mark_basic_rates(struct ieee80211com *ic)
{
	for (int mode = 0; mode < MODE_MAX; mode++) {
		struct rate_set *rs = &ic->mode_rates[mode];
		const struct rate_set *basic = &basic_rates[mode];
		for (int i = 0; i < rs->count && i < RATE_SIZE; i++) {
			// Stripping the flag first allows repeated calls on sets already marked, and the
			// comparison needs the bare rate.
			rs->rates[i] &= RATE_VAL;
			for (int j = 0; j < basic->count; j++)
				if (basic->rates[j] == rs->rates[i]) {
					rs->rates[i] |= RATE_BASIC;
					break;
				}
		}
	}
}

void
ieee80211_media_init(struct ieee80211com *ic, ifm_change_cb_t *change, ifm_stat_cb_t *status)
{
	struct ifnet *ifp = ic_ifp(ic);
	struct rate_set all{};
	int maxrate = -1;

	ieee80211_node_lateattach(ic);
	ifmedia_init(&ic->media, 0, change, status);
	for (int mode = MODE_AUTO; mode < MODE_MAX; mode++) {
		if ((ic->mode_caps & (1u << mode)) == 0)
			continue;
		const int mword = mode_media_word[mode];
		add_media_with_options(ic, mword | IFM_IEEE80211);
		if (mode == MODE_AUTO)
			continue;
		if_printf(ifp, "%s rates: ", ieee80211_phymode_name[mode]);
		const struct rate_set *rs = &ic->mode_rates[mode];
		bool first = true;
		for (int i = 0; i < rs->count && i < RATE_SIZE; i++) {
			const int rate = rs->rates[i];
			const int sub = ieee80211_rate2media(ic, rate, mode);
			if (sub == 0)
				continue;
			const int r = rate & RATE_VAL;
			printf("%s%d%sMbps", first ? "" : " ", r / 2, (r & 1) ? ".5" : "");
			first = false;
			add_media_with_options(ic, sub | mword | IFM_IEEE80211);
			// Collects each distinct rate across the modes, so that the auto entries below are
			// added once per rate.
			int j;
			for (j = 0; j < all.count; j++)
				if (all.rates[j] == r)
					break;
			if (j == all.count && all.count < RATE_SIZE)
				all.rates[all.count++] = (uint8_t)r;
			// Whole Mb/s only: rate 11 is printed as 5.5 but counts as 5 here.
			if (r / 2 > maxrate)
				maxrate = r / 2;
		}
		printf("\n");
	}
	for (int i = 0; i < all.count; i++) {
		const int sub = ieee80211_rate2media(ic, all.rates[i], MODE_AUTO);
		if (sub != 0)
			add_media_with_options(ic, (sub & IFM_SUBTYPE_MASK) | IFM_IEEE80211);
	}
	struct if_media_request imr{};
	// The entry selected at first is the one the present state reports, so the list has to be
	// complete by now.
	ieee80211_media_status(ifp, &imr);
	ifmedia_set(&ic->media, imr.imr_active);
	if (maxrate > 0)
		ifp->if_stats.ifs_baudrate = (uint64_t)maxrate * 1000000;
}

// Every failure returns before fixed_rate or op_mode is touched. ENETRESET tells the caller that
// settings changed and have yet to take effect on the interface; 0 means nothing differed.
int
ieee80211_media_change(struct ifnet *ifp)
{
	struct ieee80211com *ic = ifp_ic(ifp);
	const int w = ic->media.im_current->ime_word;
	int newphymode, newrate, newopmode, changed = 0, error;

	switch (w & IFM_MMASK) {
	case 0: newphymode = MODE_AUTO; break;
	case IFM_IEEE80211_11A: newphymode = MODE_11A; break;
	case IFM_IEEE80211_11B: newphymode = MODE_11B; break;
	case IFM_IEEE80211_11G: newphymode = MODE_11G; break;
	case IFM_IEEE80211_FH: newphymode = MODE_FH; break;
	default: return EINVAL;
	}
	if (w & IFM_IEEE80211_TURBO) {
		if (newphymode != MODE_11A)
			return EINVAL;
		newphymode = MODE_TURBO;
	}
	if ((ic->mode_caps & (1u << newphymode)) == 0)
		return EINVAL;

	if ((w & IFM_SUBTYPE_MASK) != IFM_AUTO) {
		const int rate = ieee80211_media2rate(w);
		if (rate <= 0)
			return EINVAL;
		if (newphymode != MODE_AUTO)
			newrate = ieee80211_find_rate_index(ic, newphymode, rate);
		else {
			// A rate index has meaning only within one mode's set, so a fixed rate turns auto into
			// a definite mode. The first supported mode listing the rate wins: 22 picks 11b if 11a
			// is absent or lacks it.
			newrate = -1;
			for (int m = MODE_11A; m < MODE_MAX; m++) {
				if ((ic->mode_caps & (1u << m)) == 0)
					continue;
				newrate = ieee80211_find_rate_index(ic, m, rate);
				if (newrate != -1) {
					newphymode = m;
					break;
				}
			}
		}
		if (newrate == -1)
			return EINVAL;
	} else
		newrate = -1;

	// The ad-hoc bit is set in both cases, so the pair with IFM_FLAG0 must be tested before the
	// plain one.
	if ((w & IFM_IEEE80211_ADHOC) && (w & IFM_FLAG0))
		newopmode = OPMODE_AHDEMO;
	else if (w & IFM_IEEE80211_HOSTAP)
		newopmode = OPMODE_HOSTAP;
	else if (w & IFM_IEEE80211_ADHOC)
		newopmode = OPMODE_IBSS;
	else if (w & IFM_IEEE80211_MONITOR)
		newopmode = OPMODE_MONITOR;
	else
		newopmode = OPMODE_STA;

	// Access point operation gets a definite mode, the first one supported. newrate is still -1
	// here, since a fixed rate would already have replaced auto.
	if (newopmode == OPMODE_HOSTAP && newphymode == MODE_AUTO) {
		for (int m = MODE_11A; m < MODE_MAX; m++)
			if (ic->mode_caps & (1u << m)) {
				newphymode = m;
				break;
			}
	}

	if (newphymode != ic->current_mode) {
		if ((error = ieee80211_setmode(ic, newphymode)) != 0)
			return error;
		changed++;
	}
	if (newrate != ic->fixed_rate) {
		ic->fixed_rate = newrate;
		changed++;
	}
	if (newopmode != ic->op_mode) {
		ic->op_mode = newopmode;
		if (newopmode == OPMODE_IBSS)
			ic->flags |= F_IBSSON;
		else
			ic->flags &= ~F_IBSSON;
		changed++;
	}
	return changed ? ENETRESET : 0;
}

void
ieee80211_media_status(struct ifnet *ifp, struct if_media_request *imr)
{
	struct ieee80211com *ic = ifp_ic(ifp);
	struct ieee80211_node *ni = ic->bss_node;

	imr->imr_status = IFM_AVALID;
	imr->imr_active = IFM_IEEE80211;
	if (ic->state == S_RUN)
		imr->imr_status |= IFM_ACTIVE;
	switch (ic->op_mode) {
	case OPMODE_STA:
		// Only station mode reports a rate, and only once the node exists and its index lies
		// within the rate set.
		if (ni != nullptr && ni->tx_rate_index >= 0 && ni->tx_rate_index < RATE_SIZE)
			imr->imr_active |= ieee80211_rate2media(ic,
			    ni->rates.rates[ni->tx_rate_index], ic->current_mode);
		break;
	case OPMODE_IBSS:
		imr->imr_active |= IFM_IEEE80211_ADHOC;
		break;
	case OPMODE_HOSTAP:
		imr->imr_active |= IFM_IEEE80211_HOSTAP;
		break;
	case OPMODE_MONITOR:
		imr->imr_active |= IFM_IEEE80211_MONITOR;
		break;
	default:
		break;
	}
	imr->imr_active |= mode_media_word[ic->current_mode < MODE_MAX ? ic->current_mode : 0];
}

void
ieee80211_watchdog(struct ifnet *ifp)
{
	struct ieee80211com *ic = ifp_ic(ifp);
	// Started at 3, the timer triggers the scan on the third call. It is read again afterwards
	// because the hook may have set it, and the watchdog is rearmed only while it is running.
	if (ic->mgmt_timer != 0 && --ic->mgmt_timer == 0)
		(void)(*ic->newstate_hook)(ic, S_SCAN, -1);
	if (ic->mgmt_timer != 0)
		ifp->if_watchdog_timer = 1;
}

KERNEL_END
