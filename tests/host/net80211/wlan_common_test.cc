// 802.11 common state: channel and frequency conversion, the rate/media tables, attach
// (channels, modes, the rate lines), PHY-mode selection, media change and the watchdog.
#include <gtest/gtest.h>

#include <cstring>

#include "wlan_world.h"
#include "kern/systm.h"
#include "kern/errno.h"
#include "machine/host.h"

using namespace vx;

namespace {

const uint8_t kMac[6] = {0x00, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e};

TEST(WlanConv, FrequencyToChannel)
{
	// Flag 0x80 selects the 2.4 GHz rule and 0x100 the 5 GHz rule, (f - 5000) / 5; with no flags
	// the frequency decides. 2412 gives (2412 - 2407) / 5 = 1, 2484 is channel 14 by itself, and
	// above it 2532 gives 15 + (2532 - 2512) / 20 = 16.
	struct Row { u_int f, flags, n; } rows[] = {
		{2412, 0x80, 1}, {2472, 0x80, 13}, {2484, 0x80, 14}, {2532, 0x80, 16},
		{5180, 0x100, 36}, {5320, 0x100, 64}, {2437, 0, 6}, {2484, 0, 14},
		{4000, 0, 15 + (4000 - 2512) / 20}, {5745, 0, 149},
		/* Unsigned arithmetic: below 2407 wraps. */
		{2400, 0x80, (0u - 7u) / 5}, {4900, 0x100, (0u - 100u) / 5},
	};
	for (const auto &r : rows)
		EXPECT_EQ(ieee80211_mhz2ieee(r.f, r.flags), r.n) << r.f << " " << r.flags;
}

TEST(WlanConv, ChannelToFrequency)
{
	// Channel 14 is the exception to 2407 + 5n, and from 15 the step is 20 MHz: 20 gives 2512 + 5
	// * 20 = 2612. Without flags 26 is still 2.4 GHz, while 27 becomes 5000 + 5 * 27 = 5135.
	struct Row { u_int n, flags, f; } rows[] = {
		{1, 0x80, 2412}, {13, 0x80, 2472}, {14, 0x80, 2484}, {15, 0x80, 2512},
		{36, 0x100, 5180}, {0, 0x100, 5000}, {20, 0, 2612}, {26, 0, 2732}, {27, 0, 5135},
		{14, 0, 2484}, {6, 0, 2437},
	};
	for (const auto &r : rows)
		EXPECT_EQ(ieee80211_ieee2mhz(r.n, r.flags), r.f) << r.n << " " << r.flags;
}

TEST(WlanConv, RateAndMedia)
{
	// Rates count units of 500 kbit/s and bit 0x80 is ignored, so 0x96 is looked up as 22. A
	// subtype of 0 means no match, as for 44 in 11g. In mode auto the PHY type chooses: rate 2
	// gives 8 on type 0 and 3 on type 1.
	struct Row { int rate, mode, phy; int sub; } rows[] = {
		{22, MODE_11B, 0, 7}, {22, MODE_11A, 0, 0}, {0x96, MODE_11B, 0, 7}, {2, MODE_11B, 0, 8},
		{44, MODE_11B, 0, 9}, {108, MODE_11A, 0, 17}, {108, MODE_TURBO, 0, 17},
		{12, MODE_11G, 0, 10}, {2, MODE_FH, 0, 3}, {4, MODE_FH, 0, 4}, {11, MODE_FH, 0, 0},
		{2, MODE_AUTO, 0, 8}, {2, MODE_AUTO, 1, 3}, {44, MODE_11G, 0, 0}, {2, 6, 0, 0},
	};
	ieee80211com ic{};
	for (const auto &r : rows) {
		ic.phy_type = r.phy;
		EXPECT_EQ(ieee80211_rate2media(&ic, r.rate, r.mode), r.sub) << r.rate << " " << r.mode;
	}
	EXPECT_EQ(ieee80211_rate2media(nullptr, 2, MODE_AUTO), 8);
	// Mode bits do not affect the rate, so 0x87 and 0x20087 both give 22. Auto gives -1, and
	// subtypes with no rate give 0.
	struct M { int word, rate; } media[] = {
		{0x80, -1}, {0x81, 0}, {0x83, 2}, {0x87, 22}, {0x20087, 22}, {0x8a, 12}, {0x91, 108},
		{0x92, 144}, {0x93, 0}, {0x9f, 0},
	};
	for (const auto &m : media)
		EXPECT_EQ(ieee80211_media2rate(m.word), m.rate) << std::hex << m.word;
}

// The console is emptied before each test, so its exact text can be compared. TearDown detaches
// only when attached is set; a test that bypasses attach() must set it itself.
struct Common : ::testing::Test {
	test_wlan tw;
	ieee80211com *ic = &tw.tw_ic;
	bool attached = false;
	void SetUp() override { wlw::start(); vxhost::console_clear(); }
	void TearDown() override
	{
		if (attached)
			test_wlan_detach(&tw);
	}
	void attach(uint32_t caps, int bands)
	{
		test_wlan_attach(&tw, "wlan0", kMac, caps, bands, 0);
		attached = true;
	}
	std::vector<int> media_words()
	{
		std::vector<int> v;
		for (ifmedia_entry *e = ic->media.im_entries.tqh_first; e != nullptr; e = e->ime_link.tqe_next)
			v.push_back(e->ime_word);
		return v;
	}
};

TEST_F(Common, ChannelNotItsIndexIsDropped)
{
	test_wlan_prepare(&tw, "wlan0", kMac, 0, 0, 0);
	// Entries 13 and 14 both hold 2484 MHz, which converts to 14, so only index 14 agrees with its
	// frequency. Entry 2 agrees too: (2417 - 2407) / 5 = 2. The table has to be edited between
	// prepare and finish, before it is checked.
	ic->channel_table[14] = {2484, 0x0a0};
	ic->channel_table[13] = {2484, 0x0a0};
	ic->channel_table[2] = {2417, 0x0a0};
	test_wlan_finish(&tw);
	attached = true;
	EXPECT_NE(vxhost::console().find("wlan0: bad channel ignored; freq 2484 flags a0 number 13\n"),
	    std::string::npos) << vxhost::console();
	EXPECT_EQ(ic->channel_table[13].channel_flags, 0);
	EXPECT_TRUE(chan_isset(ic->channels_available, 14));
	EXPECT_TRUE(chan_isset(ic->channels_available, 2));
	EXPECT_FALSE(chan_isset(ic->channels_available, 13));
	EXPECT_EQ(ic->mode_caps, 0x5);
}

TEST_F(Common, ElevenBOnlyDriver)
{
	attach(0, TW_BAND_11B);
	EXPECT_EQ(ic->mode_caps, 0x5);
	EXPECT_EQ(vxhost::console(), "wlan0: 11b rates: 1Mbps 2Mbps 5.5Mbps 11Mbps\n");
	EXPECT_EQ(media_words(), (std::vector<int>{0x80, 0x20080, 0x20088, 0x20085, 0x20086, 0x20087,
	    0x88, 0x85, 0x86, 0x87}));
	EXPECT_EQ(ic_ifp(ic)->if_stats.ifs_baudrate, 11000000u);
	/* The basic rates of 11b are 1 and 2 Mbit/s. */
	EXPECT_EQ(ic->mode_rates[MODE_11B].rates[0], 0x82);
	// Bit 0x80 marks a basic rate and the rest counts 500 kbit/s, so 0x84 is 2 Mbit/s and 0x16,
	// without the mark, is 11.
	EXPECT_EQ(ic->mode_rates[MODE_11B].rates[1], 0x84);
	EXPECT_EQ(ic->mode_rates[MODE_11B].rates[2], 0x0b);
	EXPECT_EQ(ic->mode_rates[MODE_11B].rates[3], 0x16);
	EXPECT_EQ(ic_ifp(ic)->if_stats.ifs_hdrlen, 24);
	EXPECT_EQ(ic->beacon_miss_timeout, 700);
	EXPECT_EQ(ic->desired_channel, any_channel);
	EXPECT_EQ(ic->bss_node->channel, any_channel);
	EXPECT_EQ(ic->tx_power, 100);
	EXPECT_EQ(ieee80211com_head, ic);
}

TEST_F(Common, OptionEntriesFollowCapabilities)
{
	attach(C_IBSS | C_HOSTAP | C_AHDEMO | C_MONITOR, TW_BAND_11B);
	const auto w = media_words();
	/* Five entries per rate and for auto in each mode: 5 x (1 + 1 + 4 + 4). */
	EXPECT_EQ(w.size(), 50u);
	EXPECT_EQ(std::vector<int>(w.begin(), w.begin() + 5),
	    (std::vector<int>{0x80, 0x180, 0x280, 0x1000180, 0x480}));
}

TEST_F(Common, ChannelToMode)
{
	attach(0, TW_BAND_11B | TW_BAND_11A);
	radio_channel c[] = {{5180, 0x140}, {2412, 0x880}, {2412, 0x480}, {2412, 0x0c0}, {2412, 0x0a0}};
	const int want[] = {MODE_11A, MODE_FH, MODE_11G, MODE_11G, MODE_11B};
	for (int i = 0; i < 5; i++)
		EXPECT_EQ(ieee80211_chan2mode(ic, &c[i]), want[i]) << i;
	EXPECT_EQ(ieee80211_chan2mode(ic, any_channel), MODE_AUTO);
	ic->current_mode = MODE_11B;
	// Once the mode is fixed it wins over the channel's own flags: the 5 GHz entry now answers
	// 11b.
	EXPECT_EQ(ieee80211_chan2mode(ic, &c[0]), MODE_11B);
	EXPECT_EQ(ieee80211_chan2ieee(ic, &ic->channel_table[36]), 36u);
	EXPECT_EQ(ieee80211_chan2ieee(ic, any_channel), 0xffffu);
	vxhost::console_clear();
	// The number is the entry's position in channel_table, not a conversion of its frequency. This
	// local entry lies outside the table, so 5180 gives 0 and a console line, not 36.
	EXPECT_EQ(ieee80211_chan2ieee(ic, &c[0]), 0u);
	EXPECT_EQ(vxhost::console(), "wlan0: invalid channel freq 5180 flags 140\n");
}

TEST_F(Common, SetModeAndShortSlot)
{
	attach(C_SHSLOT, TW_BAND_11G | TW_BAND_11A);
	EXPECT_EQ(ic->mode_caps, 0xf);
	EXPECT_EQ(ieee80211_setmode(ic, MODE_FH), EINVAL);
	ASSERT_EQ(ieee80211_setmode(ic, MODE_11A), 0);
	// Setting the mode replaces the active channels with those of its band and moves the IBSS
	// channel among them.
	EXPECT_FALSE(chan_isset(ic->channels_active, 1));
	EXPECT_TRUE(chan_isset(ic->channels_active, 36));
	EXPECT_EQ(ic->ibss_channel, &ic->channel_table[36]);
	EXPECT_EQ(ic->flags & F_SHSLOT, 0u);
	ASSERT_EQ(ieee80211_setmode(ic, MODE_11G), 0);
	// Short slot depends on the mode as well as the capability: set in 11g, cleared in 11a and
	// 11b.
	EXPECT_EQ(ic->flags & F_SHSLOT, F_SHSLOT);
	EXPECT_EQ(ic->ibss_channel, &ic->channel_table[1]);
	ASSERT_EQ(ieee80211_setmode(ic, MODE_11B), 0);
	EXPECT_EQ(ic->flags & F_SHSLOT, 0u);
	EXPECT_EQ(ic->current_mode, MODE_11B);
}

TEST_F(Common, MediaChange)
{
	attach(C_HOSTAP | C_IBSS, TW_BAND_11B | TW_BAND_11A);
	auto select = [&](int word) {
		ifmedia_entry e{};
		e.ime_word = word;
		// The entry lives on this stack frame, so im_current is cleared before returning and
		// cannot dangle.
		ic->media.im_current = &e;
		const int r = ieee80211_media_change(ic_ifp(ic));
		ic->media.im_current = nullptr;
		return r;
	};
	EXPECT_EQ(select(0x80 | IFM_IEEE80211_11B | IFM_IEEE80211_TURBO), EINVAL);
	EXPECT_EQ(select(0x80 | 0x50000), EINVAL);
	EXPECT_EQ(select(0x80 | IFM_IEEE80211_FH), EINVAL);
	/* A fixed 54 Mbit/s in mode auto locks the mode to 11a. */
	EXPECT_EQ(select(0x80 | 17), ENETRESET);
	EXPECT_EQ(ic->current_mode, MODE_11A);
	// The rate is kept as an index into the mode's rates; 54 Mbit/s is the eighth of 11a, index 7.
	EXPECT_EQ(ic->fixed_rate, 7);
	// Naming 11a outright changes nothing now, hence 0 and not ENETRESET.
	EXPECT_EQ(select(0x80 | IFM_IEEE80211_11A | 17), 0);
	/* 11b has no 54. */
	EXPECT_EQ(select(0x80 | IFM_IEEE80211_11B | 17), EINVAL);
	EXPECT_EQ(select(0x80 | IFM_IEEE80211_11B | IFM_IEEE80211_ADHOC), ENETRESET);
	EXPECT_EQ(ic->op_mode, OPMODE_IBSS);
	EXPECT_EQ(ic->flags & F_IBSSON, F_IBSSON);
	EXPECT_EQ(ic->fixed_rate, -1);
	/* Host AP in mode auto takes the lowest present mode from 11a up. */
	EXPECT_EQ(select(0x80 | IFM_IEEE80211_HOSTAP), ENETRESET);
	EXPECT_EQ(ic->op_mode, OPMODE_HOSTAP);
	EXPECT_EQ(ic->current_mode, MODE_11A);
	EXPECT_EQ(ic->flags & F_IBSSON, 0u);
	EXPECT_EQ(select(0x80 | IFM_IEEE80211_ADHOC | IFM_FLAG0), ENETRESET);
	EXPECT_EQ(ic->op_mode, OPMODE_AHDEMO);
	EXPECT_EQ(select(0x80 | IFM_IEEE80211_MONITOR), ENETRESET);
	EXPECT_EQ(ic->op_mode, OPMODE_MONITOR);
}

TEST_F(Common, MediaStatus)
{
	attach(C_HOSTAP, TW_BAND_11B);
	if_media_request imr{};
	ieee80211_media_status(ic_ifp(ic), &imr);
	EXPECT_EQ(imr.imr_status, 1);
	EXPECT_EQ(imr.imr_active, 0x80);	/* no rate yet, mode auto */
	ic->state = S_RUN;
	ic->bss_node->rates = ic->mode_rates[MODE_11B];
	// Index 3 of the 11b rates is 22, or 11 Mbit/s, which is media subtype 7.
	ic->bss_node->tx_rate_index = 3;
	ieee80211_media_status(ic_ifp(ic), &imr);
	EXPECT_EQ(imr.imr_status, 3);
	EXPECT_EQ(imr.imr_active, 0x80 | 7);
	ic->current_mode = MODE_11B;
	ieee80211_media_status(ic_ifp(ic), &imr);
	EXPECT_EQ(imr.imr_active, 0x80 | 0x20000 | 7);
	ic->op_mode = OPMODE_HOSTAP;
	ieee80211_media_status(ic_ifp(ic), &imr);
	EXPECT_EQ(imr.imr_active, 0x80 | 0x20000 | 0x200);
	ic->state = S_INIT;
}

TEST_F(Common, WatchdogTimesOutToScan)
{
	attach(0, TW_BAND_11B);
	struct ifnet *ifp = ic_ifp(ic);
	ic->mgmt_timer = 2;
	ieee80211_watchdog(ifp);
	EXPECT_EQ(ic->mgmt_timer, 1);
	EXPECT_EQ(ifp->if_watchdog_timer, 1);
	EXPECT_EQ(tw.tw_ntrans, 0);
	// The timer is cleared by hand as if it had expired. The second call brings mgmt_timer from 1
	// to 0, which requests the scan.
	ifp->if_watchdog_timer = 0;
	ieee80211_watchdog(ifp);
	ASSERT_GE(tw.tw_ntrans, 1);
	EXPECT_EQ(tw.tw_trans[0].to, S_SCAN);
	EXPECT_EQ(tw.tw_trans[0].arg, -1);
	ic->mgmt_timer = 0;
	(*ic->newstate_hook)(ic, S_INIT, -1);
}

} // namespace
