// The wireless card kinds and their access point: each kind's CIS as the front ends read
// it, the access point's bridging between the air and the cable (RFC 1042 encapsulation,
// frame directions, the associated station, group frames), its air capture, and the
// Hermes and Raylink cards finding it by name.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "sim/dev/hermes.h"
#include "sim/dev/pccard_wlan.h"
#include "sim/dev/wlan_ap.h"

namespace {

using sim::WlanAp;
using Bytes = std::vector<uint8_t>;

const WlanAp::Mac kBssid = {0x02, 0x00, 0x00, 0xaa, 0xbb, 0xcc};
const WlanAp::Mac kSta = {0x00, 0x09, 0x5b, 0x31, 0x32, 0x33};
const uint8_t kHost[6] = {0x52, 0x54, 0x00, 0x00, 0x00, 0x01};

struct Wire : sim::EtherWire {
	std::vector<Bytes> frames;
	void transmit(const uint8_t *f, size_t n) override { frames.emplace_back(f, f + n); }
};

Bytes
hex(const char *s)
{
	Bytes b;
	for (; *s; s++) {
		if (*s == ' ')
			continue;
		unsigned v;
		std::sscanf(s, "%2x", &v);
		b.push_back((uint8_t)v);
		s++;
	}
	return b;
}

// A data frame with the given direction bits and addresses, then the body.
Bytes
data80211(uint8_t fc0, uint8_t fc1, const uint8_t *a1, const uint8_t *a2, const uint8_t *a3, const Bytes &body)
{
	Bytes f(24, 0);
	f[0] = fc0;
	f[1] = fc1;
	std::memcpy(&f[4], a1, 6);
	std::memcpy(&f[10], a2, 6);
	std::memcpy(&f[16], a3, 6);
	f.insert(f.end(), body.begin(), body.end());
	return f;
}

struct ApTest : ::testing::Test {
	WlanAp ap{"vorlix", 3, kBssid};
	Wire wire;
	bool assoc = true;
	std::vector<Bytes> air;
	void SetUp() override
	{
		ap.set_wire(&wire);
		ap.set_station(kSta, [this] { return assoc; }, [this](const Bytes &f) {
			air.push_back(f);
			return true;
		});
	}
};

TEST_F(ApTest, ToDsSnapFrameLeavesOnTheCableAsEthernetII)
{
	// LLC/SNAP aa aa 03 00 00 00, type 0x0800, 4 bytes of payload.
	const Bytes body = hex("aaaa03000000 0800 01020304");
	ap.from_station(data80211(0x08, 0x01, kBssid.data(), kSta.data(), kHost, body));
	ASSERT_EQ(wire.frames.size(), 1u);
	Bytes want = hex("525400000001 00095b313233 0800 01020304");
	want.resize(60, 0);	// the cable's shortest frame
	EXPECT_EQ(wire.frames[0], want);
	EXPECT_TRUE(air.empty());
}

TEST_F(ApTest, FramesNotForTheDistributionSystemStayOnTheAir)
{
	const Bytes snap = hex("aaaa03000000 0800 01020304");
	const uint8_t other[6] = {0x02, 0x11, 0x11, 0x11, 0x11, 0x11};
	struct Row {
		const char *what;
		Bytes frame;
		bool assoc;
	} rows[] = {
		{"no DS bits (ad hoc)", data80211(0x08, 0x00, kBssid.data(), kSta.data(), kHost, snap), true},
		{"from DS", data80211(0x08, 0x02, kBssid.data(), kSta.data(), kHost, snap), true},
		{"four addresses", data80211(0x08, 0x03, kBssid.data(), kSta.data(), kHost, snap), true},
		{"protected", data80211(0x08, 0x41, kBssid.data(), kSta.data(), kHost, snap), true},
		{"another BSSID", data80211(0x08, 0x01, other, kSta.data(), kHost, snap), true},
		{"another sender", data80211(0x08, 0x01, kBssid.data(), other, kHost, snap), true},
		{"not associated", data80211(0x08, 0x01, kBssid.data(), kSta.data(), kHost, snap), false},
		{"management (probe request)", data80211(0x40, 0x01, kBssid.data(), kSta.data(), kHost, snap), true},
		{"null function", data80211(0x48, 0x01, kBssid.data(), kSta.data(), kHost, {}), true},
		{"header cut short", Bytes(20, 0x08), true},
		{"SNAP with a length as type", data80211(0x08, 0x01, kBssid.data(), kSta.data(), kHost,
		    hex("aaaa03000000 0040 01020304")), true},
	};
	for (const Row &r : rows) {
		assoc = r.assoc;
		wire.frames.clear();
		ap.from_station(r.frame);
		EXPECT_TRUE(wire.frames.empty()) << r.what;
	}
}

TEST_F(ApTest, FullSizeFramesPassAndLargerOnesDoNot)
{
	Bytes body = hex("aaaa03000000 0800");
	body.resize(8 + 1500, 0x5a);
	ap.from_station(data80211(0x08, 0x01, kBssid.data(), kSta.data(), kHost, body));
	ASSERT_EQ(wire.frames.size(), 1u);
	EXPECT_EQ(wire.frames[0].size(), 1514u);
	EXPECT_EQ(wire.frames[0][1513], 0x5a);
	body.push_back(0x5a);
	ap.from_station(data80211(0x08, 0x01, kBssid.data(), kSta.data(), kHost, body));
	EXPECT_EQ(wire.frames.size(), 1u);
}

TEST_F(ApTest, LlcWithoutSnapLeavesAs8023)
{
	ap.from_station(data80211(0x08, 0x01, kBssid.data(), kSta.data(), kHost, hex("4242 03 e0e0e0")));
	ASSERT_EQ(wire.frames.size(), 1u);
	Bytes want = hex("525400000001 00095b313233 0006 424203e0e0e0");
	want.resize(60, 0);
	EXPECT_EQ(wire.frames[0], want);
}

TEST_F(ApTest, CableFramesForTheStationGoOnTheAirFromDs)
{
	// Ethernet II to the station, padded to 60 on the cable.
	Bytes e = hex("00095b313233 525400000001 0806 0001 0800");
	e.resize(60, 0);
	ASSERT_TRUE(ap.from_cable(e.data(), e.size()));
	ASSERT_EQ(air.size(), 1u);
	// fc 08 02, duration 0, receiver, BSSID, sender, sequence 0; then RFC 1042 + type.
	Bytes want = hex("0802 0000 00095b313233 020000aabbcc 525400000001 0000 aaaa03000000 0806 00010800");
	want.resize(24 + 8 + 46, 0);
	EXPECT_EQ(air[0], want);
	// The next frame has the next sequence number (bits 4-15).
	ASSERT_TRUE(ap.from_cable(e.data(), e.size()));
	EXPECT_EQ(air[1][22], 0x10);
	EXPECT_EQ(air[1][23], 0x00);
}

TEST_F(ApTest, CableFramesByReceiver)
{
	struct Row {
		const char *what;
		Bytes dst;
		bool assoc, on_air;
	} rows[] = {
		{"the station", Bytes(kSta.begin(), kSta.end()), true, true},
		{"broadcast", hex("ffffffffffff"), true, true},
		{"a group", hex("01005e0000fb"), true, true},
		{"another station", hex("00095b313234"), true, false},
		{"the station, not associated", Bytes(kSta.begin(), kSta.end()), false, false},
		{"broadcast, not associated", hex("ffffffffffff"), false, false},
	};
	for (const Row &r : rows) {
		assoc = r.assoc;
		air.clear();
		Bytes e = r.dst;
		e.insert(e.end(), kHost, kHost + 6);
		const Bytes rest = hex("0800 4500");
		e.insert(e.end(), rest.begin(), rest.end());
		e.resize(60, 0);
		EXPECT_EQ(ap.from_cable(e.data(), e.size()), r.on_air) << r.what;
		EXPECT_EQ(air.size(), r.on_air ? 1u : 0u) << r.what;
	}
}

TEST_F(ApTest, Cable8023FrameCarriesItsLlcPayloadWithoutPadding)
{
	Bytes e = hex("00095b313233 525400000001 0006 424203e0e0e0");
	e.resize(60, 0);
	ASSERT_TRUE(ap.from_cable(e.data(), e.size()));
	ASSERT_EQ(air.size(), 1u);
	EXPECT_EQ(Bytes(air[0].begin() + 24, air[0].end()), hex("424203e0e0e0"));
	// A length beyond what the frame holds is not taken.
	e[13] = 0x40;
	EXPECT_FALSE(ap.from_cable(e.data(), e.size()));
	EXPECT_EQ(air.size(), 1u);
}

TEST(WlanApName, AnswersToItsNameOrToAnyName)
{
	WlanAp ap("vorlix", 3, kBssid);
	struct Row {
		const char *name;
		size_t len;
		bool found;
	} rows[] = {
		{"vorlix", 6, true},
		{"vorlix\0\0\0", 9, true},	// a fixed-size field padded with NULs
		{"", 0, true},			// no name asked: any network
		{"\0\0\0\0", 4, true},
		{"other", 5, false},
		{"vorli", 5, false},
		{"vorlixx", 7, false},
		{"VORLIX", 6, false},
	};
	for (const Row &r : rows)
		EXPECT_EQ(ap.answers_to((const uint8_t *)r.name, r.len), r.found) << r.name;
}

TEST_F(ApTest, AirCaptureHoldsBothDirectionsAs80211)
{
	const std::string path = ::testing::TempDir() + "wlan_air.pcap";
	std::string err;
	uint64_t now = 1500000000ull;	// 1.5 s
	ASSERT_TRUE(ap.open_capture(path, [&now] { return now; }, err)) << err;
	{
		// Readable before anything was on the air (a run where the card never associates).
		std::FILE *g = std::fopen(path.c_str(), "rb");
		ASSERT_NE(g, nullptr);
		uint8_t h[32];
		EXPECT_EQ(std::fread(h, 1, sizeof(h), g), 24u);
		std::fclose(g);
	}
	const Bytes out = data80211(0x08, 0x01, kBssid.data(), kSta.data(), kHost, hex("aaaa03000000 0800 01"));
	ap.from_station(out);
	Bytes e = hex("00095b313233 525400000001 0800 02");
	e.resize(60, 0);
	ap.from_cable(e.data(), e.size());
	std::FILE *f = std::fopen(path.c_str(), "rb");
	ASSERT_NE(f, nullptr);
	Bytes file(4096);
	file.resize(std::fread(file.data(), 1, file.size(), f));
	std::fclose(f);
	// The pcap global header: magic, 2.4, snap length 65535, link type 105.
	ASSERT_GE(file.size(), 24u);
	EXPECT_EQ(Bytes(file.begin(), file.begin() + 24),
	    hex("d4c3b2a1 0200 0400 00000000 00000000 ffff0000 69000000"));
	// First record: 1 s + 500000 us, both lengths, then the frame as it was on the air.
	ASSERT_GE(file.size(), 40 + out.size());
	EXPECT_EQ(Bytes(file.begin() + 24, file.begin() + 40),
	    Bytes({0x01, 0, 0, 0, 0x20, 0xa1, 0x07, 0, (uint8_t)out.size(), 0, 0, 0, (uint8_t)out.size(), 0, 0, 0}));
	EXPECT_EQ(Bytes(file.begin() + 40, file.begin() + 40 + (long)out.size()), out);
	// Second record: the from-DS frame of 24 + 8 + 46 bytes.
	const size_t second = 40 + out.size();
	ASSERT_EQ(file.size(), second + 16 + 78);
	EXPECT_EQ(file[second + 8], 78);
	EXPECT_EQ(file[second + 16], 0x08);
	EXPECT_EQ(file[second + 17], 0x02);
}

// ---- the card kinds' CIS ----

struct Tuples {
	std::multimap<uint8_t, Bytes> t;
	explicit Tuples(const Bytes &cis)
	{
		size_t i = 0;
		while (i + 1 < cis.size() && cis[i] != 0xff) {
			const uint8_t code = cis[i], len = cis[i + 1];
			EXPECT_LE(i + 2 + len, cis.size());
			t.emplace(code, Bytes(cis.begin() + (long)i + 2, cis.begin() + (long)(i + 2 + len)));
			i += 2 + len;
		}
		EXPECT_LT(i, cis.size());
		EXPECT_EQ(cis[i], 0xff);
	}
	const Bytes *one(uint8_t code) const
	{
		auto it = t.find(code);
		return it == t.end() ? nullptr : &it->second;
	}
	std::vector<std::string> vers1() const
	{
		std::vector<std::string> s;
		const Bytes *v = one(0x15);
		if (v == nullptr)
			return s;
		std::string cur;
		for (size_t i = 2; i < v->size() && (*v)[i] != 0xff; i++) {
			if ((*v)[i] == 0) {
				s.push_back(cur);
				cur.clear();
			} else {
				cur += (char)(*v)[i];
			}
		}
		return s;
	}
};

TEST(WlanCardKinds, EachCisAsItsFrontEndExpects)
{
	EXPECT_EQ(sim::wlan_card_kinds(), (std::vector<std::string>{"wi-lucent", "wi-intersil", "wi-symbol", "ray"}));
	struct Row {
		const char *kind;
		Bytes manfid;		// empty: none
		const char *s0, *s1;	// the first two VERS_1 strings, when the row matches by them
	} rows[] = {
		{"wi-lucent", {0x56, 0x01, 0x02, 0x00}, nullptr, nullptr},
		{"wi-intersil", {}, "INTERSIL", "HFA384x/IEEE"},
		{"wi-symbol", {0x6c, 0x02, 0x01, 0x00}, nullptr, nullptr},
		{"ray", {0xa6, 0x01, 0x00, 0x00}, nullptr, nullptr},
	};
	for (const Row &r : rows) {
		sim::WlanCardSpec s;
		ASSERT_TRUE(sim::wlan_card_spec(r.kind, s)) << r.kind;
		Tuples t(sim::wlan_card_cis(s));
		const Bytes *m = t.one(0x20);
		if (r.manfid.empty())
			EXPECT_EQ(m, nullptr) << r.kind;
		else
			EXPECT_TRUE(m != nullptr && *m == r.manfid) << r.kind;
		if (r.s0 != nullptr) {
			auto v = t.vers1();
			ASSERT_GE(v.size(), 2u) << r.kind;
			EXPECT_EQ(v[0], r.s0);
			EXPECT_EQ(v[1], r.s1);
		}
		ASSERT_NE(t.one(0x21), nullptr);
		EXPECT_EQ(*t.one(0x21), Bytes({0x06, 0x00})) << r.kind;
		const Bytes *cfg = t.one(0x1a), *ent = t.one(0x1b);
		ASSERT_TRUE(cfg != nullptr && ent != nullptr) << r.kind;
		EXPECT_EQ((*cfg)[2] | (*cfg)[3] << 8, 0x200) << r.kind;
		if (std::string(r.kind) == "ray") {
			// Registers 0, 5 and 6; no I/O; one memory space of 0xC000 bytes (256-byte units).
			EXPECT_EQ((*cfg)[4], 0x61);
			const uint8_t feat = (*ent)[2];
			EXPECT_EQ(feat & 0x08, 0) << "no I/O space";
			EXPECT_EQ(feat & 0x60, 0x20) << "one memory length";
			EXPECT_EQ(Bytes(ent->end() - 2, ent->end()), Bytes({0xc0, 0x00}));
		} else {
			// One I/O entry: 16-bit ports on 6 address lines (64 ports); the Symbol
			// card's reach its host-control register at 0x42 (7 lines).
			EXPECT_EQ((*ent)[2] & 0x08, 0x08) << r.kind;
			EXPECT_EQ((*ent)[3], std::string(r.kind) == "wi-symbol" ? 0x67 : 0x66) << r.kind;
			// The address also in FUNCE as a LAN node id.
			const Bytes *fe = t.one(0x22);
			ASSERT_NE(fe, nullptr);
			Bytes want = {0x04, 0x06};
			want.insert(want.end(), s.mac.begin(), s.mac.end());
			EXPECT_EQ(*fe, want) << r.kind;
		}
	}
	sim::WlanCardSpec s;
	EXPECT_FALSE(sim::wlan_card_spec("ne2000", s));
}

// ---- a Hermes card finds its access point by name ----

struct HermesCard : ::testing::Test {
	sim::Clock clock;
	std::unique_ptr<sim::WlanCard> card;
	Wire wire;

	void make(const char *kind, const char *ssid)
	{
		sim::WlanCardSpec s;
		ASSERT_TRUE(sim::wlan_card_spec(kind, s));
		s.ssid = ssid;
		card = std::make_unique<sim::WlanCard>(clock, s);
		card->set_wire(&wire);
		card->attr_write(0x200, 0x01);	// configuration index 1
	}
	void us(uint64_t n)
	{
		const uint64_t end = clock.cycles() + clock.cycles_for_ns(n * 1000);
		while (card->next_event() <= end) {
			clock.set(std::max(clock.cycles(), card->next_event()));
			card->tick(clock.cycles());
		}
		clock.set(end);
		card->tick(end);
	}
	uint16_t rd(unsigned off) { return (uint16_t)card->io_read(0x300 + off, 2); }
	void wr(unsigned off, uint16_t v) { card->io_write(0x300 + off, 2, v); }
	uint16_t cmd(uint16_t code, uint16_t p0 = 0)
	{
		wr(0x02, p0);
		wr(0x04, 0);
		wr(0x06, 0);
		wr(0x00, code);
		for (int i = 0; i < 10000 && !(rd(0x30) & sim::hermes::EV_CMD); i++)
			us(10);
		EXPECT_TRUE(rd(0x30) & sim::hermes::EV_CMD);
		const uint16_t st = rd(0x08);
		wr(0x34, sim::hermes::EV_CMD);
		return st;
	}
	void write_words(uint16_t id, const std::vector<uint16_t> &w)
	{
		wr(0x18, id);
		wr(0x1C, 0);
		while (rd(0x1C) & 0x8000)
			us(1);
		for (uint16_t v : w)
			wr(0x36, v);
	}
	// Infrastructure mode, the name asked for, and the port enabled.
	void join(const std::string &name)
	{
		write_words(0xFC00, {2, 0xFC00, 1});
		cmd(sim::hermes::CMD_WRITE_REC, 0xFC00);
		std::vector<uint16_t> w = {18, 0xFC02, (uint16_t)name.size()};
		for (size_t i = 0; i < 32; i += 2)
			w.push_back((uint16_t)((i < name.size() ? (uint8_t)name[i] : 0) |
			    (i + 1 < name.size() ? (uint8_t)name[i + 1] : 0) << 8));
		write_words(0xFC02, w);
		cmd(sim::hermes::CMD_WRITE_REC, 0xFC02);
		cmd(sim::hermes::CMD_ENABLE);
		us(20000);
	}
};

TEST_F(HermesCard, AssociatesOnlyWithTheNetworkItAsksFor)
{
	make("wi-intersil", "vorlix");
	join("vorlix");
	EXPECT_TRUE(card->associated());
	EXPECT_EQ(card->hermes()->record(0xFD42), Bytes(card->ap().bssid().begin(), card->ap().bssid().end()));
	Bytes e = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	e.insert(e.end(), kHost, kHost + 6);
	e.resize(60, 0);
	e[12] = 0x08;
	e[13] = 0x06;
	EXPECT_TRUE(card->receive(e.data(), e.size()));

	make("wi-intersil", "other");
	join("vorlix");
	EXPECT_FALSE(card->associated());
	EXPECT_EQ(card->hermes()->record(0xFD42), Bytes(6, 0));
	EXPECT_FALSE(card->receive(e.data(), e.size()));
}

TEST_F(HermesCard, TransmittedFrameReachesTheCable)
{
	make("wi-lucent", "vorlix");
	join("vorlix");
	ASSERT_TRUE(card->associated());
	wr(0x34, 0xffff);
	ASSERT_EQ(cmd(sim::hermes::CMD_ALLOC, 1600) & 0x7F00, 0);
	for (int i = 0; i < 1000 && !(rd(0x30) & sim::hermes::EV_ALLOC); i++)
		us(1);
	const uint16_t fid = rd(0x22);
	wr(0x34, sim::hermes::EV_ALLOC);
	// The 60-byte descriptor: tx_ctl at 12, the 802.11 header at 14, dat_len at 44.
	Bytes d(60, 0);
	d[12] = 0x0e;
	const Bytes h = data80211(0x08, 0x01, card->ap().bssid().data(), card->spec().mac.data(), kHost, {});
	std::copy(h.begin(), h.end(), d.begin() + 14);
	const Bytes body = hex("aaaa03000000 0800 45000014");
	d[44] = (uint8_t)body.size();
	d.insert(d.end(), body.begin(), body.end());
	if (d.size() & 1)
		d.push_back(0);
	std::vector<uint16_t> w;
	for (size_t i = 0; i < d.size(); i += 2)
		w.push_back((uint16_t)(d[i] | d[i + 1] << 8));
	write_words(fid, w);
	cmd(sim::hermes::CMD_TX, fid);
	us(1000);
	ASSERT_EQ(wire.frames.size(), 1u);
	Bytes want = hex("525400000001 00022d212223 0800 45000014");
	want.resize(60, 0);
	EXPECT_EQ(wire.frames[0], want);
}

// ---- a Raylink card's join finds the access point by name ----

struct RayLinkCard : ::testing::Test {
	sim::Clock clock;
	std::unique_ptr<sim::WlanCard> card;
	Wire wire;
	void make(const char *ssid)
	{
		sim::WlanCardSpec s;
		ASSERT_TRUE(sim::wlan_card_spec("ray", s));
		s.ssid = ssid;
		card = std::make_unique<sim::WlanCard>(clock, s);
		card->set_wire(&wire);
		card->attr_write(0x200, 0x41);	// index 1: the firmware starts
	}
	void us(uint64_t n)
	{
		const uint64_t end = clock.cycles() + clock.cycles_for_ns(n * 1000);
		while (card->next_event() <= end) {
			clock.set(std::max(clock.cycles(), card->next_event()));
			card->tick(clock.cycles());
		}
		clock.set(end);
		card->tick(end);
	}
	void ccs(uint8_t index, uint8_t code, std::vector<uint8_t> rest = {})
	{
		const uint32_t c = 0x400 + 16u * index;
		card->common_write(c, 1, 1);
		card->common_write(c + 1, 1, code);
		card->common_write(c + 2, 1, 0xff);
		for (size_t i = 0; i < rest.size(); i++)
			card->common_write(c + 3 + (uint32_t)i, 1, rest[i]);
		card->common_write(0, 1, index);
		card->attr_write(0x200 + 2 * sim::RayCard::kRegHostCmd, 1);
		us(1000);
		card->attr_write(0x200 + 2 * sim::RayCard::kRegIntr, 0);
		us(1000);
	}
	uint8_t status(uint8_t index) { return (uint8_t)card->common_read(0x400 + 16u * index, 1); }
	// The startup parameters carry the name at bytes 2-33.
	void download(const std::string &name)
	{
		for (uint32_t i = 0; i < 100; i++)
			card->common_write(0x200 + i, 1, 0);
		for (size_t i = 0; i < name.size(); i++)
			card->common_write(0x202 + (uint32_t)i, 1, (uint8_t)name[i]);
		ccs(0, 1);
	}
};

TEST_F(RayLinkCard, JoinFindsTheAccessPointByName)
{
	make("vorlix");
	download("vorlix");
	ccs(1, 7, {0});
	EXPECT_EQ(status(1), 2);
	EXPECT_TRUE(card->associated());
	for (int i = 0; i < 6; i++)
		EXPECT_EQ(card->common_read(0x400 + 16 + 4 + i, 1), card->ap().bssid()[i]);

	// Another name in the join's own network parameters (bytes 1-32): no network.
	card->common_write(0x201, 1, 'x');
	ccs(2, 7, {1});
	EXPECT_EQ(status(2), 1) << "a join that finds nothing never completes";
	EXPECT_FALSE(card->associated());

	make("other");
	download("vorlix");
	ccs(1, 7, {0});
	EXPECT_EQ(status(1), 1);
	EXPECT_FALSE(card->associated());
}

TEST_F(RayLinkCard, FramesBothWaysThroughTheAccessPoint)
{
	make("vorlix");
	download("vorlix");
	ccs(1, 7, {0});
	ASSERT_TRUE(card->associated());
	// A transmit CCS: buffer 0x1000 (4 bytes of PHY header, then the frame), length.
	const Bytes f = data80211(0x08, 0x01, card->ap().bssid().data(), card->spec().mac.data(), kHost,
	    hex("aaaa03000000 0806 0001"));
	for (size_t i = 0; i < f.size(); i++)
		card->common_write(0x1004 + (uint32_t)i, 1, f[i]);
	ccs(2, 9, {0x10, 0x00, 0x00, (uint8_t)f.size(), 0, 0, 0, 0, 0, 3});
	ASSERT_EQ(wire.frames.size(), 1u);
	Bytes want = hex("525400000001 00008f123456 0806 0001");
	want.resize(60, 0);
	EXPECT_EQ(wire.frames[0], want);

	// From the cable: a card CCS names the frame in the receive ring, from its start.
	Bytes e = {card->spec().mac.begin(), card->spec().mac.end()};
	e.insert(e.end(), kHost, kHost + 6);
	e.push_back(0x08);
	e.push_back(0x00);
	e.resize(60, 0x11);
	ASSERT_TRUE(card->receive(e.data(), e.size()));
	us(1000);
	EXPECT_EQ(card->attr_read(0x200 + 2 * sim::RayCard::kRegIntr), 1);
	EXPECT_EQ(card->common_read(0x0001, 1), 64);
	const uint32_t c = 0x800;
	const uint32_t buf = (uint32_t)card->common_read(c + 3, 1) << 8 | (uint32_t)card->common_read(c + 4, 1);
	const uint32_t len = (uint32_t)card->common_read(c + 5, 1) << 8 | (uint32_t)card->common_read(c + 6, 1);
	EXPECT_EQ(buf, 0x8000u);
	ASSERT_EQ(len, 24u + 8 + 46);
	EXPECT_EQ(card->common_read(buf, 1), 0x08);
	EXPECT_EQ(card->common_read(buf + 1, 1), 0x02);	// from DS
	EXPECT_EQ(card->common_read(buf + 30, 1), 0x08);	// type after the SNAP header
	// A second frame while the first CCS is still the host's goes in the next CCS.
	ASSERT_TRUE(card->receive(e.data(), e.size()));
	EXPECT_EQ(card->common_read(0x810, 1), 1);
	EXPECT_EQ((uint32_t)card->common_read(0x813, 1) << 8 | (uint32_t)card->common_read(0x814, 1), 0x8000u + 78);
}

// The card's firmware hands the host broadcast, its own frames and the groups of the last
// multicast list (command 4); with promiscuous on (startup byte 64, parameter 0x16) all.
TEST_F(RayLinkCard, GroupFramesPassByTheListOrWhilePromiscuous)
{
	const Bytes joined = hex("01005e0000fb"), other = hex("01005e000002"),
		    bcast = hex("ffffffffffff");
	Bytes own;
	auto takes = [&](const Bytes &to) {
		Bytes e = to;
		e.insert(e.end(), kHost, kHost + 6);
		e.push_back(0x88);
		e.push_back(0xb6);
		e.resize(60, 0);
		return card->receive(e.data(), e.size());
	};
	auto set_param = [&](uint8_t index, uint8_t value) {
		card->common_write(0x200, 1, value);
		ccs(index, 2, {0x16, 1});
	};
	make("vorlix");
	own.assign(card->spec().mac.begin(), card->spec().mac.end());
	download("vorlix");
	ccs(1, 7, {0});
	ASSERT_TRUE(card->associated());
	struct Row {
		const char *when;
		const Bytes &to;
		bool taken;
	};
	auto check = [&](std::initializer_list<Row> rows) {
		for (const Row &r : rows)
			EXPECT_EQ(takes(r.to), r.taken) << r.when << " " << testing::PrintToString(r.to);
	};
	check({{"no list yet", joined, false}, {"no list yet", bcast, true}, {"no list yet", own, true}});
	for (size_t i = 0; i < 6; i++)
		card->common_write(0x200 + (uint32_t)i, 1, joined[i]);
	ccs(2, 4, {1});
	check({{"listed", joined, true}, {"listed", other, false}});
	set_param(3, 1);
	check({{"promiscuous", other, true}, {"promiscuous", joined, true}});
	set_param(4, 0);
	check({{"promiscuous off", other, false}, {"promiscuous off", joined, true}});

	// Promiscuous from the startup parameters; a firmware restart forgets the list.
	make("vorlix");
	for (uint32_t i = 0; i < 100; i++)
		card->common_write(0x200 + i, 1, 0);
	card->common_write(0x200 + 64, 1, 1);
	ccs(0, 1);
	ccs(1, 7, {0});
	check({{"promiscuous at startup", other, true}});
	make("vorlix");
	download("vorlix");
	ccs(1, 7, {0});
	check({{"after a restart", joined, false}});
}

} // namespace
