// Signal-strength-driven transmit-rate adaptation and its averaging parameters' sysctl.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/sysctl.h"
#include "net80211/ieee80211_rssadapt.h"

KERNEL_BEGIN

struct rssadapt_expavgctl rssadapt_expavgctl = {16, 15, 8, 4, 8, 4};

namespace {

inline uint32_t
avg_update(uint32_t denom, uint32_t old_w, uint32_t old, uint32_t sample)
{
	return ((denom - old_w) * sample + old_w * old) / denom;
}

int
length_class(u_int len)
{
	int cls = 0;
	for (u_int bound = RSSADAPT_BKT0; cls < RSSADAPT_NCLASSES - 1 && len > bound;
	    bound <<= RSSADAPT_BKTPOWER)
		cls++;
	return cls;
}

/* Only the first eight rates have thresholds. */
inline int
adapted_count(const struct rate_set *rs)
{
	return rs->count < RSSADAPT_NRATES ? rs->count : RSSADAPT_NRATES;
}

const struct sysctlnode *expavgctl_node;

} // namespace

int
ieee80211_rssadapt_choose(struct rssadapt_state *ra, const struct rate_set *rs,
    const struct wlan_frame *wh, u_int len, int fixed_rate, const char *, int do_not_adapt)
{
	int flags = 0;
	if ((wh->fc[0] & FC0_TYPE_MASK) == FC0_TYPE_CTL)
		flags = RATE_BASIC;
	const int cls = length_class(len);
	const int n = adapted_count(rs);
	int top;
	if (fixed_rate >= 0 && fixed_rate < rs->count) {
		if ((rs->rates[fixed_rate] & flags) == flags)
			return fixed_rate;
		flags |= RATE_BASIC;
		top = fixed_rate - 1;
	} else
		top = n - 1;
	if (top >= n)
		top = n - 1;
	int i = top;
	for (; i >= 0; i--) {
		if ((rs->rates[i] & flags) != flags)
			continue;
		if (do_not_adapt || ra->rate_thresholds[cls][i] < ra->avg_signal)
			break;
	}
	return i < 0 ? 0 : i;
}

void
ieee80211_rssadapt_updatestats(struct rssadapt_state *ra)
{
	ra->packet_rate = (ra->packet_rate + 10 * (ra->fail_count + ra->ok_count)) / 2;
	ra->fail_count = ra->ok_count = 0;
	uint32_t us = ra->packet_rate == 0 ? 10000000u : 10000000u / (10 * ra->packet_rate);
	if (us < RSSADAPT_MIN_GAP_US)
		us = RSSADAPT_MIN_GAP_US;
	ra->min_raise_gap.tv_sec = (int32_t)(us / 1000000);
	ra->min_raise_gap.tv_usec = (int32_t)(us % 1000000);
}

void
ieee80211_rssadapt_input(struct ieee80211com *, struct ieee80211_node *,
    struct rssadapt_state *ra, int rssi)
{
	ra->avg_signal = (uint16_t)avg_update(rssadapt_expavgctl.rc_avgrssi_denom,
	    rssadapt_expavgctl.rc_avgrssi_old, ra->avg_signal, (uint32_t)rssi * 256);
}

void
ieee80211_rssadapt_lower_rate(struct ieee80211com *, struct ieee80211_node *ni,
    struct rssadapt_state *ra, const struct rssadapt_tx_desc *id)
{
	ra->fail_count++;
	if (id->rate_index < 0 || id->rate_index >= ni->rates.count ||
	    id->rate_index >= RSSADAPT_NRATES)
		return;
	uint16_t &t = ra->rate_thresholds[length_class(id->length)][id->rate_index];
	t = (uint16_t)avg_update(rssadapt_expavgctl.rc_thresh_denom, rssadapt_expavgctl.rc_thresh_old,
	    t, (uint32_t)id->rssi * 256);
}

void
ieee80211_rssadapt_raise_rate(struct ieee80211com *, struct rssadapt_state *ra,
    const struct rssadapt_tx_desc *id)
{
	ra->ok_count++;
	if (!ratecheck(&ra->last_raise_time, &ra->min_raise_gap))
		return;
	const int i = id->rate_index;
	const int n = id->node != nullptr ? adapted_count(&id->node->rates) : 0;
	if (i < 0 || i + 1 >= n)
		return;
	uint16_t *th = ra->rate_thresholds[length_class(id->length)];
	if (th[i] >= th[i + 1])
		return;
	const uint32_t sample = th[i] != 0 ? th[i] : ra->avg_signal;
	th[i + 1] = (uint16_t)avg_update(rssadapt_expavgctl.rc_decay_denom,
	    rssadapt_expavgctl.rc_decay_old, th[i + 1], sample);
}

int
ieee80211_rssadapt_expavgctl_handler(SYSCTLFN_ARGS)
{
	struct rssadapt_expavgctl rc = rssadapt_expavgctl;
	struct sysctlnode node = *rnode;
	node.sysctl_un.scu_data.sud_data = &rc;
	const int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	if (rc.rc_decay_denom < 1 || rc.rc_decay_denom < rc.rc_decay_old ||
	    rc.rc_thresh_denom < 1 || rc.rc_thresh_denom < rc.rc_thresh_old ||
	    rc.rc_avgrssi_denom < 1 || rc.rc_avgrssi_denom < rc.rc_avgrssi_old)
		return EINVAL;
	rssadapt_expavgctl = rc;
	return 0;
}

SYSCTL_SETUP(sysctl_ieee80211_rssadapt, "sysctl net.link.ieee80211.rssadapt subtree setup")
{
	const struct sysctlnode *node = nullptr;
	int rc, ieee;
	const char *fn = "sysctl_ieee80211_rssadapt";
	if ((rc = sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "net",
	    nullptr, nullptr, 0, nullptr, 0, CTL_NET, CTL_EOL)) != 0)
		goto err;
	if ((rc = sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "link",
	    "link-layer statistics and controls", nullptr, 0, nullptr, 0, CTL_NET, 18,
	    CTL_EOL)) != 0)
		goto err;
	if ((rc = sysctl_createv(clog, 0, nullptr, &node, CTLFLAG_PERMANENT, CTLTYPE_NODE,
	    "ieee80211", "IEEE 802.11 WLAN statistics and controls", nullptr, 0, nullptr, 0,
	    CTL_NET, 18, CTL_CREATE, CTL_EOL)) != 0)
		goto err;
	ieee = node->sysctl_num;
	if ((rc = sysctl_createv(clog, 0, nullptr, &node, CTLFLAG_PERMANENT, CTLTYPE_NODE,
	    "rssadapt", "Received Signal Strength adaptation controls", nullptr, 0, nullptr, 0,
	    CTL_NET, 18, ieee, CTL_CREATE, CTL_EOL)) != 0)
		goto err;
	if ((rc = sysctl_createv(clog, 0, nullptr, &expavgctl_node, CTLFLAG_PERMANENT |
	    CTLFLAG_READWRITE, CTLTYPE_STRUCT, "expavgctl", "RSS exponential averaging control",
	    ieee80211_rssadapt_expavgctl_handler, 0, &rssadapt_expavgctl,
	    sizeof(rssadapt_expavgctl), CTL_NET, 18, ieee, node->sysctl_num, CTL_CREATE,
	    CTL_EOL)) != 0)
		goto err;
	return;
err:
	printf("%s: sysctl_createv failed (rc = %d)\n", fn, rc);
}

KERNEL_END
