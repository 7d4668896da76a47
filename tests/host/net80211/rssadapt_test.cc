// Transmit-rate adaptation: the choice as one table, the updates as rows, the averaging
// parameters through sysctl.
#include <gtest/gtest.h>

#include <cstring>

#include "wlan_world.h"
#include "kern/systm.h"
#include "kern/sysctl.h"
#include "kern/errno.h"
#include "net80211/ieee80211_rssadapt.h"
#include "kern/proc.h"
#include "machine/standin_alloc.h"
#include "machine/host.h"
#include "machine/host.h"

using namespace vx;

namespace {

const uint8_t kA[6] = {1, 2, 3, 4, 5, 6};

rate_set
rates(std::initializer_list<uint8_t> r)
{
	rate_set rs{};
	for (uint8_t x : r)
		rs.rates[rs.count++] = x;
	return rs;
}

wlan_frame
frame(uint8_t fc0)
{
	wlan_frame wh{};
	wh.fc[0] = fc0;
	return wh;
}

TEST(RssAdapt, Choose)
{
	const rate_set b = rates({0x82, 0x84, 0x0b, 0x16});
	const rate_set twelve = rates({0x82, 0x84, 0x8b, 0x96, 12, 18, 24, 36, 48, 72, 96, 108});
	struct Row {
		const char *what;
		const rate_set *rs;
		uint16_t th[3][8];	/* thresholds per class */
		uint16_t avg;
		u_int len;
		int fixed;
		uint8_t fc0;
		int dna;
		int want;
	} rows[] = {
		{"all zero, no signal: nothing qualifies, index 0", &b, {}, 0, 100, -1, 0x08, 0, 0},
		{"all zero, signal 1: the highest", &b, {}, 1, 100, -1, 0x08, 0, 3},
		{"class 0 thresholds pick index 2", &b, {{0, 0, 50, 200}}, 100, 100, -1, 0x08, 0, 2},
		{"128 bytes is still class 0", &b, {{0, 0, 50, 200}}, 100, 128, -1, 0x08, 0, 2},
		{"129 bytes is class 1", &b, {{0, 0, 50, 200}, {0, 500, 500, 500}}, 100, 129, -1, 0x08, 0, 0},
		{"1024 bytes is class 1", &b, {{}, {0, 0, 0, 500}}, 100, 1024, -1, 0x08, 0, 2},
		{"1025 bytes is class 2", &b, {{}, {0, 0, 0, 500}, {0, 500, 500, 500}}, 100, 1025, -1, 0x08, 0, 0},
		{"do-not-adapt takes the highest eligible", &b, {{900, 900, 900, 900}}, 1, 100, -1, 0x08, 1, 3},
		{"fixed rate with its flags", &b, {{900, 900, 900, 900}}, 1, 100, 2, 0x08, 0, 2},
		{"control frame: basic rates only", &b, {}, 1, 20, -1, 0x04, 0, 1},
		{"control frame, fixed non-basic: highest basic below it", &b, {}, 1, 20, 3, 0x04, 0, 1},
		{"control frame, fixed non-basic, threshold too high", &b, {{0, 5, 0, 0}}, 4, 20, 3, 0x04, 0, 0},
		{"control frame, fixed basic rate", &b, {}, 1, 20, 1, 0x04, 0, 1},
		{"twelve rates: adaptation covers the first eight", &twelve, {}, 1, 100, -1, 0x08, 0, 7},
		{"empty set", nullptr, {}, 1, 100, -1, 0x08, 0, 0},
	};
	const rate_set empty{};
	for (const auto &r : rows) {
		rssadapt_state ra{};
		std::memcpy(ra.rate_thresholds, r.th, sizeof(ra.rate_thresholds));
		ra.avg_signal = r.avg;
		const wlan_frame wh = frame(r.fc0);
		EXPECT_EQ(ieee80211_rssadapt_choose(&ra, r.rs ? r.rs : &empty, &wh, r.len, r.fixed, "wlan0",
		    r.dna), r.want) << r.what;
	}
}

TEST(RssAdapt, UpdateStats)
{
	struct Row { uint32_t rate, fail, ok; uint32_t want_rate; int32_t sec, usec; } rows[] = {
		{0, 3, 7, 50, 0, 100000},	/* 20 000 us raised to the minimum */
		{0, 0, 0, 0, 10, 0},		/* idle: once in ten seconds */
		{1, 0, 0, 0, 10, 0},		/* (1 + 0) / 2 = 0 */
		{2, 0, 0, 1, 1, 0},		/* 10 000 000 / 10 */
		{40, 0, 0, 20, 0, 100000},	/* 50 000 -> 100 000 */
		{4, 0, 0, 2, 0, 500000},
	};
	for (const auto &r : rows) {
		rssadapt_state ra{};
		ra.packet_rate = r.rate;
		ra.fail_count = r.fail;
		ra.ok_count = r.ok;
		ieee80211_rssadapt_updatestats(&ra);
		EXPECT_EQ(ra.packet_rate, r.want_rate) << r.rate;
		EXPECT_EQ(ra.fail_count + ra.ok_count, 0u);
		EXPECT_EQ(ra.min_raise_gap.tv_sec, r.sec) << r.rate;
		EXPECT_EQ(ra.min_raise_gap.tv_usec, r.usec) << r.rate;
	}
}

TEST(RssAdapt, InputLowerRaise)
{
	wlw::start();
	ieee80211_node ni{};
	std::memcpy(ni.mac_address, kA, 6);
	ni.rates = rates({0x82, 0x84, 0x8b, 0x96, 12, 18, 24, 36, 48, 72, 96, 108});
	rssadapt_state ra{};

	/* Average signal: ((8 - 4) x 2560 + 4 x 0) / 8. */
	ieee80211_rssadapt_input(nullptr, &ni, &ra, 10);
	EXPECT_EQ(ra.avg_signal, 1280);
	ieee80211_rssadapt_input(nullptr, &ni, &ra, 10);
	EXPECT_EQ(ra.avg_signal, (4 * 2560 + 4 * 1280) / 8);

	/* A failure at index 3, 500 bytes (class 1): ((8 - 4) x 25600 + 0) / 8. */
	rssadapt_tx_desc d{500, 3, &ni, 100};
	ieee80211_rssadapt_lower_rate(nullptr, &ni, &ra, &d);
	EXPECT_EQ(ra.fail_count, 1u);
	EXPECT_EQ(ra.rate_thresholds[1][3], 12800);
	/* Beyond the adapted rates or the set: counted, no threshold touched. */
	rssadapt_state before = ra;
	for (int idx : {8, 11, 12, 40, -1}) {
		rssadapt_tx_desc x{500, idx, &ni, 100};
		ieee80211_rssadapt_lower_rate(nullptr, &ni, &ra, &x);
	}
	EXPECT_EQ(ra.fail_count, 6u);
	EXPECT_EQ(std::memcmp(ra.rate_thresholds, before.rate_thresholds, sizeof(ra.rate_thresholds)), 0);

	/* A success at index 2 lowers index 3 towards index 2's: (1 x 1000 + 15 x 3000) / 16. */
	ra.rate_thresholds[1][2] = 1000;
	ra.rate_thresholds[1][3] = 3000;
	rssadapt_tx_desc ok{500, 2, &ni, 0};
	ieee80211_rssadapt_raise_rate(nullptr, &ra, &ok);
	EXPECT_EQ(ra.ok_count, 1u);
	EXPECT_EQ(ra.rate_thresholds[1][3], (1000 + 15 * 3000) / 16);
	/* Within the raise gap nothing more changes. */
	ra.min_raise_gap = {5, 0};
	vxhost::set_mono_time(100, 0);
	ra.last_raise_time = {98, 0};
	ieee80211_rssadapt_raise_rate(nullptr, &ra, &ok);
	EXPECT_EQ(ra.ok_count, 2u);
	EXPECT_EQ(ra.rate_thresholds[1][3], (1000 + 15 * 3000) / 16);
	/* With a zero threshold below, the average signal is the sample. */
	rssadapt_state z{};
	z.avg_signal = 1600;
	z.rate_thresholds[0][1] = 3200;
	rssadapt_tx_desc zd{60, 0, &ni, 0};
	ieee80211_rssadapt_raise_rate(nullptr, &z, &zd);
	EXPECT_EQ(z.rate_thresholds[0][1], (1600 + 15 * 3200) / 16);
	/* Index 7 is the last adapted one: no threshold past the table. */
	rssadapt_state e{};
	e.rate_thresholds[2][7] = 5;
	rssadapt_tx_desc ed{2000, 7, &ni, 0};
	const rssadapt_state eb = e;
	ieee80211_rssadapt_raise_rate(nullptr, &e, &ed);
	EXPECT_EQ(std::memcmp(e.rate_thresholds, eb.rate_thresholds, sizeof(e.rate_thresholds)), 0);
	/* Equal or lower next threshold: no change. */
	rssadapt_state q{};
	q.rate_thresholds[0][0] = 700;
	q.rate_thresholds[0][1] = 700;
	rssadapt_tx_desc qd{60, 0, &ni, 0};
	ieee80211_rssadapt_raise_rate(nullptr, &q, &qd);
	EXPECT_EQ(q.rate_thresholds[0][1], 700);
}

const struct sysctlnode *
child(const struct sysctlnode *n, const char *name)
{
	for (u_int i = 0; n != nullptr && i < n->sysctl_clen; i++)
		if (std::strcmp(n->sysctl_child[i].sysctl_name, name) == 0)
			return &n->sysctl_child[i];
	return nullptr;
}

TEST(RssAdapt, ExpAvgCtlSysctl)
{
	wlw::start();
	static struct proc p;
	static struct lwp l;
	p.p_pid = 10;
	l.l_proc = &p;
	l.l_lid = 1;
	curlwp = &l;
	static bool ready;
	if (!ready) {
		sysctl_init();
		ready = true;
	}
	const struct sysctlnode *link = child(child(&sysctl_root, "net"), "link");
	ASSERT_NE(link, nullptr);
	EXPECT_EQ(link->sysctl_num, 18);
	const struct sysctlnode *ra = child(child(link, "ieee80211"), "rssadapt");
	ASSERT_NE(ra, nullptr) << vxhost::console();
	const struct sysctlnode *ctl = child(ra, "expavgctl");
	ASSERT_NE(ctl, nullptr);
	int name[5] = {CTL_NET, 18, child(link, "ieee80211")->sysctl_num, ra->sysctl_num, ctl->sysctl_num};
	uint32_t cur[6];
	size_t len = sizeof(cur);
	ASSERT_EQ(old_sysctl(name, 5, cur, &len, nullptr, 0, nullptr), 0);
	EXPECT_EQ(len, 24u);
	EXPECT_EQ(std::vector<uint32_t>(cur, cur + 6), (std::vector<uint32_t>{16, 15, 8, 4, 8, 4}));
	struct Row { uint32_t v[6]; int error; } rows[] = {
		{{4, 8, 8, 4, 8, 4}, EINVAL},	/* decay weight above its denominator */
		{{16, 15, 0, 0, 8, 4}, EINVAL},	/* a zero denominator */
		{{16, 15, 8, 4, 3, 4}, EINVAL},
		{{16, 15, 8, 4, 8, 9}, EINVAL},
		{{32, 31, 4, 4, 1, 0}, 0},
		{{16, 15, 8, 4, 8, 4}, 0},
	};
	for (const auto &r : rows) {
		const struct rssadapt_expavgctl was = rssadapt_expavgctl;
		EXPECT_EQ(old_sysctl(name, 5, nullptr, nullptr, r.v, sizeof(r.v), nullptr), r.error);
		if (r.error != 0)
			EXPECT_EQ(std::memcmp(&was, &rssadapt_expavgctl, 24), 0);
		else
			EXPECT_EQ(std::memcmp(r.v, &rssadapt_expavgctl, 24), 0);
	}
}

} // namespace
