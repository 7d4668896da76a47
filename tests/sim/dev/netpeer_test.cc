/*
 * Drives NetPeer, the link between a simulated Tulip controller and the outside, against real Unix
 * sockets and journal files in a temporary directory. A Station builds the controller with a
 * receive ring in its own RAM, and the tests read arrived frames straight out of that ring. Time
 * is simulated: to_point moves the shared clock from event to event and ticks the peers, so frames
 * move only at poll points. The last test feeds option strings to the parser without a board.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "sim/board/netpeer.h"
#include "sim/dev/pci.h"
#include "sim/dev/tulip.h"
#include "sim/dev/v962.h"

using namespace sim;
using namespace sim::tulip;

namespace {

using Frame = std::vector<uint8_t>;
// Offsets into a station's RAM: four 16-byte descriptors from 0x1000, and buffers 0x800 apart from
// 0x4000, so slot 3's buffer starts at 0x5800.
constexpr uint32_t kRing = 0x1000, kBuf = 0x4000, kSlots = 4;

// One board's controller with a promiscuous receive ring, its memory behind the bridge.
struct Station {
	Clock &clock;
	// Must be declared before the bridge, whose initializer takes this vector's data pointer and
	// size; resizing it later would leave that pointer dangling.
	std::vector<uint8_t> ram = std::vector<uint8_t>(1 << 18);
	PciBus bus;
	V962 bridge{clock, bus, ram.data(), (uint32_t)ram.size()};
	Tulip nic{clock, bus, nullptr};
	NetPeer peer{clock, nic};

	explicit Station(Clock &c) : clock(c)
	{
		bus.attach(0, 0, &nic);
		// Sets I/O, memory and bus-master enable in the PCI command register; without mastering
		// the chip could not fetch descriptors or store frames.
		nic.config_write(0x04, 0x0007, 0x3);
		for (uint32_t i = 0; i < kSlots; i++) {
			// Hands the descriptor to the chip. The CPU side uses plain RAM offsets here, while
			// addresses given to the chip carry the bridge's 0x80000000 base.
			put32(kRing + 16 * i, DES0_OWN);
			put32(kRing + 16 * i + 4, 1536 | (i == kSlots - 1 ? RDES1_TER : 0));
			put32(kRing + 16 * i + 8, 0x80000000 + kBuf + 0x800 * i);
		}
		// The ring base goes in before CSR6 starts the receiver, which would otherwise begin
		// fetching descriptors from the wrong place.
		nic.csr_write(3, 0x80000000 + kRing);
		nic.csr_write(6, OM_PR | OM_SR);
	}
	bool open(const NetOptions &o)
	{
		std::string err;
		bool ok = peer.open(o, true, err);
		EXPECT_TRUE(ok) << err;
		nic.set_wire(&peer);
		nic.set_cable(peer.plugged());
		return ok;
	}
	void put32(uint32_t pa, uint32_t v) { std::memcpy(&ram[pa], &v, 4); }
	uint32_t get32(uint32_t pa)
	{
		uint32_t v;
		std::memcpy(&v, &ram[pa], 4);
		return v;
	}
	// The frame in receive slot i (without its FCS), empty while the chip has none there.
	Frame received(unsigned i)
	{
		uint32_t d0 = get32(kRing + 16 * i);
		if (d0 & DES0_OWN)
			return {};
		// The length field counts the 4 FCS bytes: a 100-byte frame is reported as 104 and comes
		// back as 100.
		uint32_t len = (d0 >> RDES0_FL_SHIFT & 0x3fff) - 4;
		return Frame(&ram[kBuf + 0x800 * i], &ram[kBuf + 0x800 * i] + len);
	}
};

Frame make_frame(uint8_t tag, size_t len)
{
	// The tag fills the payload after the 14-byte header. With len 10 only the first ten header
	// bytes are copied, and no tag byte remains.
	Frame f(len, tag);
	const uint8_t hdr[14] = {0x02, 0, 0, 0, 0, 0x01, 0x02, 0, 0, 0, 0, 0x02, 0x88, 0xb5};
	std::memcpy(f.data(), hdr, std::min(len, sizeof hdr));
	return f;
}

struct NetPeerTest : ::testing::Test {
	Clock clock;
	std::string dir;

	void SetUp() override
	{
		char tmpl[] = "/tmp/netpeer-test-XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
	}
	void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
	// Lets simulated time pass to poll point n, ticking the stations at each of their
	// events on the way as the CPU would.
	void to_point(uint64_t n, std::initializer_list<Station *> stations)
	{
		// Poll points count from time zero, not from the current time.
		uint64_t target = clock.cycles_for_ns(n * NetPeer::kPollNs);
		// Each round ticks the station with the earliest event, the first listed on a tie. Events
		// exactly at the target are included, and the clock is never set back for an overdue one.
		// The loop ends only if tick moves next_event onward.
		for (;;) {
			Station *next = nullptr;
			for (Station *s : stations)
				if (s->peer.next_event() <= target && (!next || s->peer.next_event() < next->peer.next_event()))
					next = s;
			if (!next)
				break;
			if (next->peer.next_event() > clock.cycles())
				clock.set(next->peer.next_event());
			next->peer.tick(clock.cycles());
		}
		if (target > clock.cycles())
			clock.set(target);
	}
	static NetOptions live(NetOptions::Live kind, const std::string &arg, const std::string &record = "")
	{
		NetOptions o;
		o.live = kind;
		o.live_arg = arg;
		o.record = record;
		return o;
	}
};

TEST_F(NetPeerTest, TwoSimulatorsTalkOverOneSocketPath)
{
	Station a(clock), b(clock);
	std::string path = dir + "/wire";
	ASSERT_TRUE(a.open(live(NetOptions::Live::Socket, path)));	// binds
	ASSERT_TRUE(b.open(live(NetOptions::Live::Socket, path)));	// connects, announces
	// Gives auto-negotiation twice its default time, so the links are up before any frame is sent.
	clock.advance(clock.cycles_for_ns(2 * MiiPhy::kDefaultAutonegNs));
	to_point(100, {&a, &b});	// a learns where b is
	Frame ab = make_frame(0xab, 100), ba = make_frame(0xba, 80);
	a.peer.transmit(ab.data(), ab.size());
	b.peer.transmit(ba.data(), ba.size());
	EXPECT_TRUE(b.received(0).empty()); // nothing before b's next poll point
	to_point(101, {&a, &b});
	EXPECT_EQ(b.received(0), ab);
	EXPECT_EQ(a.received(0), ba);
}

TEST_F(NetPeerTest, JournalReplaysFramesAtTheirPollPoints)
{
	std::string path = dir + "/wire", journal = dir + "/journal.pcap";
	std::vector<uint64_t> taken_at;
	{
		Station a(clock);
		ASSERT_TRUE(a.open(live(NetOptions::Live::Socket, path, journal)));
		clock.advance(clock.cycles_for_ns(2 * MiiPhy::kDefaultAutonegNs));
		int s = socket(AF_UNIX, SOCK_DGRAM, 0);
		ASSERT_GE(s, 0);
		sockaddr_un sa{};
		sa.sun_family = AF_UNIX;
		std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
		// Stopping at point 20 makes 21 the first poll that can see the datagrams sent next.
		to_point(20, {&a});
		// Two frames before point 21, one before point 35; a runt is no frame.
		for (auto [tag, len] : {std::pair{1, 60}, {2, 70}, {3, 10}})
			ASSERT_EQ(sendto(s, make_frame((uint8_t)tag, len).data(), len, 0, (sockaddr *)&sa, sizeof sa), len);
		to_point(34, {&a});
		ASSERT_EQ(sendto(s, make_frame(4, 90).data(), 90, 0, (sockaddr *)&sa, sizeof sa), 90);
		to_point(40, {&a});
		close(s);
		EXPECT_EQ(a.received(0), make_frame(1, 60));
		EXPECT_EQ(a.received(1), make_frame(2, 70));
		EXPECT_EQ(a.received(2), make_frame(4, 90));
	}
	std::vector<PcapFrame> frames;
	std::string err;
	ASSERT_TRUE(read_pcap(journal, frames, err)) << err;
	ASSERT_EQ(frames.size(), 3u);
	EXPECT_EQ(frames[0].ns, 21 * NetPeer::kPollNs);
	EXPECT_EQ(frames[1].ns, 21 * NetPeer::kPollNs);
	// The journal holds the time of the poll that took the frame, not of the send: sent after
	// point 34, stamped 35.
	EXPECT_EQ(frames[2].ns, 35 * NetPeer::kPollNs);
	EXPECT_EQ(frames[2].data, make_frame(4, 90));

	// The replay hands them over at the same points, and only then.
	Clock again;
	// A separate clock starts the replay from zero, so the journal's times fall due again.
	Station b(again);
	NetOptions o = live(NetOptions::Live::Replay, journal);
	std::string e2;
	ASSERT_TRUE(b.peer.open(o, true, e2)) << e2;
	b.nic.set_wire(&b.peer);
	b.nic.set_cable(true);
	again.advance(again.cycles_for_ns(2 * MiiPhy::kDefaultAutonegNs));
	b.peer.tick(again.cycles());
	EXPECT_EQ(b.peer.next_event(), again.cycles_for_ns(21 * NetPeer::kPollNs));
	again.set(b.peer.next_event());
	b.peer.tick(again.cycles());
	EXPECT_EQ(b.received(0), make_frame(1, 60));
	EXPECT_EQ(b.received(1), make_frame(2, 70));
	EXPECT_TRUE(b.received(2).empty());
	EXPECT_EQ(b.peer.next_event(), again.cycles_for_ns(35 * NetPeer::kPollNs));
	again.set(b.peer.next_event());
	b.peer.tick(again.cycles());
	EXPECT_EQ(b.received(2), make_frame(4, 90));
	// With the journal used up, no further event is scheduled.
	EXPECT_EQ(b.peer.next_event(), UINT64_MAX);
}

TEST(NetOptionsTest, ParsesPeersAndRefusesBadOnes)
{
	// The arguments are parsed in order into one NetOptions; ok tells whether all of them are
	// accepted.
	struct Case {
		std::vector<const char *> args;
		bool ok;
	} cases[] = {
		{{"tap:vtap0"}, true},
		{{"socket:/tmp/s", "pcap:/tmp/c"}, true},
		{{"none"}, true},
		{{"replay:/tmp/j"}, true},
		{{"tap:"}, false},
		{{"tap:averyveryverylongname"}, false},
		{{"tap:a/b"}, false},
		{{"wire:x"}, false},
		{{"tap:a", "socket:/tmp/s"}, false},
		{{"pcap:/a", "pcap:/b"}, false},
		{{"none", "pcap:/a"}, false},
		{{"pcap:/a", "none"}, false},
	};
	for (const Case &c : cases) {
		NetOptions o;
		std::string err;
		bool ok = true;
		for (const char *a : c.args)
			ok = ok && parse_net_option(a, o, err);
		EXPECT_EQ(ok, c.ok) << c.args[0] << " " << err;
		if (!ok) {
			EXPECT_FALSE(err.empty());
		}
	}
}

} // namespace
