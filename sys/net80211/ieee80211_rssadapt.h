/*
 * Transmit-rate adaptation driven by signal strength: per node and length class a
 * threshold per rate; a frame goes at the highest rate whose threshold is below the
 * node's average signal. The driver keeps one state per node and calls these.
 */
#ifndef _NET80211_IEEE80211_RSSADAPT_H_
#define _NET80211_IEEE80211_RSSADAPT_H_

#include "net80211/ieee80211_var.h"

KERNEL_BEGIN

#define RSSADAPT_NRATES		8	/* thresholds cover rate indexes 0-7 */
#define RSSADAPT_NCLASSES	3
#define RSSADAPT_BKT0		128
#define RSSADAPT_BKTPOWER	3	/* each class 8 times the last */
#define RSSADAPT_MIN_GAP_US	100000

struct rssadapt_state {
	uint16_t	avg_signal;
	uint32_t	fail_count;
	uint32_t	ok_count;
	uint32_t	packet_rate;
	uint16_t	rate_thresholds[RSSADAPT_NCLASSES][RSSADAPT_NRATES];
	struct timeval	last_raise_time;
	struct timeval	min_raise_gap;
};

struct rssadapt_tx_desc {
	uint32_t	length;
	int32_t		rate_index;
	struct ieee80211_node *node;
	uint8_t		rssi;
};

/* {denominator, old weight} for decay, threshold and average signal. */
struct rssadapt_expavgctl {
	uint32_t	rc_decay_denom;
	uint32_t	rc_decay_old;
	uint32_t	rc_thresh_denom;
	uint32_t	rc_thresh_old;
	uint32_t	rc_avgrssi_denom;
	uint32_t	rc_avgrssi_old;
};
static_assert(sizeof(struct rssadapt_expavgctl) == 24, "expavgctl is 24 bytes");
extern struct rssadapt_expavgctl rssadapt_expavgctl;

int ieee80211_rssadapt_choose(struct rssadapt_state *ra, const struct rate_set *rs,
    const struct wlan_frame *wh, u_int len, int fixed_rate, const char *dvname, int do_not_adapt);
void ieee80211_rssadapt_updatestats(struct rssadapt_state *ra);
void ieee80211_rssadapt_input(struct ieee80211com *ic, struct ieee80211_node *ni,
    struct rssadapt_state *ra, int rssi);
void ieee80211_rssadapt_lower_rate(struct ieee80211com *ic, struct ieee80211_node *ni,
    struct rssadapt_state *ra, const struct rssadapt_tx_desc *id);
void ieee80211_rssadapt_raise_rate(struct ieee80211com *ic, struct rssadapt_state *ra,
    const struct rssadapt_tx_desc *id);
int ieee80211_rssadapt_expavgctl_handler(SYSCTLFN_PROTO);

KERNEL_END

#endif
