/*
 * A test 802.11 driver, never built into the kernel images: 11b/g channels 1-14 and 11a
 * channels 36-64 as asked, the capabilities the test chooses; its start routine drains the
 * management, power-save and send queues (data through ieee80211_encap, WEP when on) into
 * a list of sent frames, each also tapped on the raw capture; its state hook records every
 * transition and chains to the framework's.
 */
#ifndef _TESTS_COMMON_TESTWLAN_H_
#define _TESTS_COMMON_TESTWLAN_H_

#include "kern/types.h"
#include "net80211/ieee80211_var.h"

KERNEL_BEGIN

#define TW_BAND_11B	0x1	/* channels 1-14, CCK */
#define TW_BAND_11G	0x2	/* channels 1-14, CCK and OFDM */
#define TW_BAND_11A	0x4	/* channels 36-64, OFDM */

struct test_wlan_transition {
	int16_t	from, to, arg;
};

struct test_wlan {
	struct ieee80211com tw_ic;	/* first: the 802.11 record and the interface */
	int	(*tw_saved_newstate)(struct ieee80211com *, int, int);
	struct mbuf *tw_sent_first;	/* sent frames (as on the air), linked by m_nextpkt */
	struct mbuf *tw_sent_last;
	int	tw_sent_count;
	int	tw_tx_errors;		/* frames the start routine could not send */
	struct test_wlan_transition tw_trans[128];
	int	tw_ntrans;
	int	tw_tim_set, tw_tim_clear;	/* set_tim_hook calls */
	int	tw_last_tim_aid;
	bool	tw_hold;		/* start leaves the queues alone */
};

/*
 * Names the interface, fills the driver's tables (bands, capabilities, rates), attaches
 * the framework and initialises the media. passive: channels made passive-only (bit n
 * for channel n, 1-14).
 */
void test_wlan_attach(struct test_wlan *tw, const char *name, const uint8_t *mac,
    uint32_t caps, int bands, uint32_t passive);
/* The two halves of attach, for a test that changes the driver's tables in between. */
void test_wlan_prepare(struct test_wlan *tw, const char *name, const uint8_t *mac,
    uint32_t caps, int bands, uint32_t passive);
void test_wlan_finish(struct test_wlan *tw);
void test_wlan_detach(struct test_wlan *tw);
/* Sends whatever is queued (the start routine). */
void test_wlan_start(struct test_wlan *tw);
/* The oldest sent frame, unlinked (null when none). */
struct mbuf *test_wlan_take_sent(struct test_wlan *tw);
void test_wlan_free_sent(struct test_wlan *tw);
/* A received frame the way a driver hands it up: find_rxnode, input, release. */
void test_wlan_receive(struct test_wlan *tw, struct mbuf *m, int rssi, uint32_t stamp);

KERNEL_END

#endif
