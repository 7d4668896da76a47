/*
 * Drives the network controller model directly through its CSRs, without a CPU, and checks what it
 * leaves in memory, on the wire and on the interrupt line. The fixture places descriptor rings and
 * buffers in a small RAM that the controller reaches by bus mastering through the bridge.
 * Transmitted frames end up in a recording wire, while received ones are injected by the test.
 * Time moves when a test advances the clock, which is how autonegotiation delays are exercised.
 * Two helper drivers bit-bang CSR9 to reach the PHY registers and the serial ROM.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "sim/dev/pci.h"
#include "sim/dev/tulip.h"
#include "sim/dev/v962.h"
#include "tests/sim/dev/probe.h"

using namespace sim;
using namespace sim::tulip;

namespace {

using Frame = std::vector<uint8_t>;

// Keeps a copy of each transmitted frame, so a test can still compare the earlier ones after more
// have been sent.
struct Wire : EtherWire {
	std::vector<Frame> frames;
	void transmit(const uint8_t *f, size_t len) override { frames.emplace_back(f, f + len); }
};

// Host memory reached through the bridge's 256 MB inbound window at PCI 0x80000000.
constexpr uint32_t kPciRam = 0x80000000;
// Offsets into the test RAM. The CPU-side helpers use them as they are, but an address given to
// the controller needs kPciRam added: the receive ring at 0x2000 is 0x80002000 on the bus.
constexpr uint32_t kTxRing = 0x1000, kRxRing = 0x2000, kBuffers = 0x10000, kSetup = 0x8000;

const uint8_t kMe[6] = {0x00, 0x50, 0x64, 0x00, 0x00, 0x01};
const uint8_t kOther[6] = {0x00, 0x50, 0x64, 0x00, 0x00, 0x02};
const uint8_t kBroadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
const uint8_t kGroupA[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
const uint8_t kGroupB[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x02};

// The filter's hash index as the chip defines it: the low nine bits of the
// little-endian CRC-32 of the address, before the final complement (zlib gives it
// complemented).
unsigned expected_hash(const uint8_t *a)
{
	// The complement undoes zlib's final one. The result lies in 0..511 and picks one bit of the
	// hash table, as hash_bit() stores it.
	return ~(uint32_t)crc32(0, a, 6) & 0x1ff;
}

// The length must be at least 14 to hold the header; the shortest used here is 20. The type field
// is 0x0800, which is why the receive tests expect RDES0_FT. No FCS is included.
Frame make_frame(const uint8_t *dst, size_t len, uint8_t fill)
{
	Frame f(len, fill);
	std::memcpy(f.data(), dst, 6);
	std::memcpy(f.data() + 6, kOther, 6);
	f[12] = 0x08;
	f[13] = 0x00;
	return f;
}

// Member order matters: the bridge takes the address of ram's storage and both devices take the
// clock and bus, so those must be constructed first. The vector must not be resized afterwards, or
// the bridge would be left with a stale pointer.
struct TulipTest : ::testing::Test {
	Clock clock;
	std::vector<uint8_t> ram = std::vector<uint8_t>(1 << 20);
	PciBus bus;
	V962 bridge{clock, bus, ram.data(), (uint32_t)ram.size()};
	LineProbe line;
	Tulip nic{clock, bus, &line};
	Wire wire;

	TulipTest()
	{
		bus.attach(0, 0, &nic);
		nic.config_write(0x04, 0x0007, 0x3); // I/O, memory, bus master
		nic.set_wire(&wire);
		nic.set_cable(true);
		// Twice the autonegotiation delay passes here, so each test starts with the link already
		// up.
		clock.advance(clock.cycles_for_ns(2 * MiiPhy::kDefaultAutonegNs));
	}

	uint32_t csr(unsigned n) { return nic.csr_read(n); }
	void set_csr(unsigned n, uint32_t v) { nic.csr_write(n, v); }
	uint32_t get32(uint32_t pa)
	{
		uint32_t v;
		std::memcpy(&v, &ram[pa], 4);
		return v;
	}
	void put32(uint32_t pa, uint32_t v) { std::memcpy(&ram[pa], &v, 4); }
	void put_bytes(uint32_t pa, const Frame &f) { std::memcpy(&ram[pa], f.data(), f.size()); }
	Frame bytes(uint32_t pa, size_t n) { return Frame(&ram[pa], &ram[pa] + n); }
	void descriptor(uint32_t pa, uint32_t d0, uint32_t d1, uint32_t d2, uint32_t d3)
	{
		put32(pa, d0);
		put32(pa + 4, d1);
		put32(pa + 8, d2);
		put32(pa + 12, d3);
	}
	// A receive ring of n descriptors with buffers of the given size.
	void rx_ring(unsigned n, uint32_t size)
	{
		// Only the last descriptor carries RDES1_TER, which sends the controller back to the
		// first. Buffers sit 0x800 apart whatever their size, so descriptor 2's data is at
		// kBuffers + 0x1000. Writing CSR3 also makes the next reception start at descriptor 0.
		for (unsigned i = 0; i < n; i++)
			descriptor(kRxRing + 16 * i, DES0_OWN, size | (i == n - 1 ? RDES1_TER : 0),
			    kPciRam + kBuffers + 0x800 * i, 0);
		set_csr(3, kPciRam + kRxRing);
	}
	// Loads a setup frame through a one-descriptor transmit ring and checks it completed.
	void setup_frame(const std::vector<uint32_t> &words, uint32_t filter_type)
	{
		// Words the caller left out are stored as zero, so a stale setup frame cannot leak into
		// this one.
		for (unsigned i = 0; i < 48; i++)
			put32(kSetup + 4 * i, i < words.size() ? words[i] : 0);
		descriptor(kTxRing, DES0_OWN, TDES1_SET | TDES1_TER | filter_type | kSetupFrameSize,
		    kPciRam + kSetup, 0);
		set_csr(4, kPciRam + kTxRing);
		set_csr(6, csr(6) | OM_ST);
		set_csr(1, 1);
		// A fatal assertion in a helper returns from the helper only: the calling test would go
		// on, with the transmitter still enabled.
		ASSERT_EQ(get32(kTxRing) & DES0_OWN, 0u);
		// Leaves the transmitter stopped, so that a test can install a ring of its own. The
		// descriptor at kTxRing and CSR4 have been overwritten by then.
		set_csr(6, csr(6) & ~OM_ST);
	}
	// An address takes three words, two bytes in the low half of each, first byte lowest. kMe
	// becomes 0x5000, 0x0064, 0x0100.
	static void perfect_entry(std::vector<uint32_t> &w, unsigned first, const uint8_t *a)
	{
		for (unsigned i = 0; i < 3; i++)
			w[first + i] = (uint32_t)(a[2 * i] | a[2 * i + 1] << 8);
	}
	// Sixteen table bits are kept per longword, in its low half. Broadcast, with hash 255, sets
	// bit 15 of word 15.
	static void hash_bit(std::vector<uint32_t> &w, unsigned h) { w[h / 16] |= 1u << (h % 16); }
	// Clears promiscuous and all-multicast mode, so that the loaded filter alone decides what is
	// received.
	void start_rx() { set_csr(6, (csr(6) & ~(OM_PR | OM_PM)) | OM_SR); }
	void deliver(const Frame &f) { nic.receive(f.data(), f.size()); }
	unsigned rx_state() { return csr(5) >> RS_SHIFT & 7; }
	unsigned tx_state() { return csr(5) >> TS_SHIFT & 7; }
};

TEST_F(TulipTest, IdentifiesAsA21143WithCsrBars)
{
	EXPECT_EQ(nic.config_read(0x00), 0x00191011u);
	EXPECT_EQ(nic.config_read(0x08), 0x02000041u);
	EXPECT_EQ(nic.config_read(0x3c) >> 8 & 0xff, 1u); // INTA
	// The usual PCI sizing probe: the address bits that stay 0 after writing all ones give the
	// size. 0xffffff80 has seven low zero bits, hence 128 bytes; the extra 1 in 0xffffff81 marks
	// I/O space.
	nic.config_write(0x10, 0xffffffff, 0xf);
	nic.config_write(0x14, 0xffffffff, 0xf);
	EXPECT_EQ(nic.config_read(0x10), 0xffffff81u);	// 128 bytes of I/O
	EXPECT_EQ(nic.config_read(0x14), 0xffffff80u);	// 128 bytes of memory
	nic.config_write(0x10, 0x1000, 0xf);
	nic.config_write(0x14, 0x01000000, 0xf);
	uint64_t v;
	set_csr(7, 0x1a3ef);
	// CSRs are 8 bytes apart, so CSR7 is at offset 0x38. The same register has to show through the
	// I/O window, the memory window and the direct call.
	ASSERT_TRUE(bus.io_read(0x1000 + 7 * 8, 4, v, nullptr));
	EXPECT_EQ(v, 0x1a3efu);
	ASSERT_TRUE(bus.mem_read(0x01000000 + 7 * 8, 4, v, nullptr));
	EXPECT_EQ(v, 0x1a3efu);
	ASSERT_TRUE(bus.mem_write(0x01000000 + 6 * 8, 4, 0x02000000, nullptr));
	EXPECT_EQ(csr(6), 0x02000000u);
}

TEST_F(TulipTest, SoftwareResetClearsAtOnceAndStopsBothProcesses)
{
	rx_ring(2, 1536);
	put32(kTxRing, 0);
	set_csr(4, kPciRam + kTxRing);
	set_csr(7, 0x1a3ef);
	set_csr(6, OM_SR | OM_ST);
	// Both processes must be seen running first, or the zero states checked after the reset would
	// prove nothing. The host-owned transmit descriptor leaves that side suspended, which is not
	// the stopped state.
	ASSERT_NE(rx_state(), 0u);
	ASSERT_NE(tx_state(), 0u);
	set_csr(0, BM_SWR);
	EXPECT_EQ(csr(0) & BM_SWR, 0u);
	EXPECT_EQ(csr(7), 0u);
	EXPECT_EQ(rx_state(), 0u);
	EXPECT_EQ(tx_state(), 0u);
	EXPECT_EQ(csr(5) & 0x1ffff, 0u);
	EXPECT_FALSE(line.level);
}

TEST_F(TulipTest, StoppingShowsTheStoppedBitsAndStateZero)
{
	rx_ring(2, 1536);
	set_csr(4, kPciRam + kTxRing);
	put32(kTxRing, 0);
	set_csr(6, OM_SR | OM_ST);
	EXPECT_EQ(rx_state(), (unsigned)RX_WAIT);
	EXPECT_EQ(tx_state(), (unsigned)TX_SUSPENDED);
	// Old status is cleared first, so the stopped bits seen below can only come from the write
	// that turns both processes off.
	set_csr(5, 0xffffffff);
	set_csr(6, 0);
	EXPECT_EQ(csr(5) & (RPS | TPS), RPS | TPS);
	EXPECT_EQ(rx_state(), 0u);
	EXPECT_EQ(tx_state(), 0u);
}

TEST_F(TulipTest, TransmitRingSendsFramesAndInterruptsOncePerBatch)
{
	Frame a = make_frame(kOther, 100, 0xa1), b = make_frame(kOther, 20, 0xb2), c = make_frame(kOther, 300, 0xc3);
	put_bytes(kBuffers, a);
	put_bytes(kBuffers + 0x800, b);
	put_bytes(kBuffers + 0x1000, Frame(c.begin(), c.begin() + 200));
	put_bytes(kBuffers + 0x1800, Frame(c.begin() + 200, c.end()));
	// a: one descriptor; b (short): one; c: first segment 200 bytes in descriptor 2, the
	// rest in descriptor 3, which also ends the ring and asks for the interrupt.
	descriptor(kTxRing, DES0_OWN, TDES1_FS | TDES1_LS | 100, kPciRam + kBuffers, 0);
	// Twenty bytes is below the Ethernet minimum: the frame must reach the wire as 60 bytes,
	// filled up with zeros.
	descriptor(kTxRing + 16, DES0_OWN, TDES1_FS | TDES1_LS | 20, kPciRam + kBuffers + 0x800, 0);
	descriptor(kTxRing + 32, DES0_OWN, TDES1_FS | 200, kPciRam + kBuffers + 0x1000, 0);
	descriptor(kTxRing + 48, DES0_OWN, TDES1_LS | TDES1_IC | TDES1_TER | 100, kPciRam + kBuffers + 0x1800, 0);
	set_csr(7, 0x1a3ef);
	set_csr(4, kPciRam + kTxRing);
	set_csr(6, OM_ST);
	ASSERT_EQ(wire.frames.size(), 3u);
	EXPECT_EQ(wire.frames[0], a);
	Frame padded = b;
	padded.resize(60, 0);
	EXPECT_EQ(wire.frames[1], padded);
	EXPECT_EQ(wire.frames[2], c);
	for (unsigned i = 0; i < 4; i++)
		EXPECT_EQ(get32(kTxRing + 16 * i), 0u) << "descriptor " << i;
	// Back at the ring's start, which the host owns: suspended, buffer unavailable.
	EXPECT_EQ(tx_state(), (unsigned)TX_SUSPENDED);
	EXPECT_EQ(csr(5) & (TI | TU | NIS), TI | TU | NIS);
	EXPECT_TRUE(line.level);
	// NIS is not written here, yet it must go away: it summarizes the enabled normal causes and
	// falls with the last of them, taking the line down.
	set_csr(5, TI | TU);
	EXPECT_FALSE(line.level);
	EXPECT_EQ(csr(5) & NIS, 0u);

	// The next poll finds descriptor 0 again.
	descriptor(kTxRing, DES0_OWN, TDES1_FS | TDES1_LS | 100, kPciRam + kBuffers, 0);
	set_csr(1, 1);
	EXPECT_EQ(wire.frames.size(), 4u);
	EXPECT_EQ(csr(5) & TI, 0u); // no interrupt asked for
}

TEST_F(TulipTest, ChainedDescriptorsAndSecondBuffers)
{
	Frame f = make_frame(kOther, 150, 0x5a);
	put_bytes(kBuffers, Frame(f.begin(), f.begin() + 50));
	put_bytes(kBuffers + 0x100, Frame(f.begin() + 50, f.end()));
	// Ring mode: buffer 2 of the same descriptor.
	descriptor(kTxRing, DES0_OWN, TDES1_FS | TDES1_LS | TDES1_TER | 50 | 100 << 11, kPciRam + kBuffers,
	    kPciRam + kBuffers + 0x100);
	// Buffer 2's length sits 11 bits up in word 1 and its address in word 3, so 50 + 100 bytes
	// have to leave as one 150-byte frame.
	set_csr(4, kPciRam + kTxRing);
	set_csr(6, OM_ST);
	ASSERT_EQ(wire.frames.size(), 1u);
	EXPECT_EQ(wire.frames[0], f);

	// Chained: word 3 is the next descriptor, anywhere.
	set_csr(6, 0);
	descriptor(kTxRing, DES0_OWN, TDES1_FS | TDES1_TCH | 50, kPciRam + kBuffers, kPciRam + 0x3000);
	// The second descriptor links back to the first, which has been handed back by then. The
	// transmitter therefore stops at a host-owned descriptor instead of going round the chain
	// again.
	descriptor(0x3000, DES0_OWN, TDES1_LS | TDES1_TCH | 100, kPciRam + kBuffers + 0x100, kPciRam + kTxRing);
	set_csr(4, kPciRam + kTxRing);
	set_csr(6, OM_ST);
	ASSERT_EQ(wire.frames.size(), 2u);
	EXPECT_EQ(wire.frames[1], f);
	EXPECT_EQ(get32(0x3000), 0u);
}

TEST_F(TulipTest, UnpluggedCableReportsNoCarrier)
{
	nic.set_cable(false);
	put_bytes(kBuffers, make_frame(kOther, 64, 1));
	descriptor(kTxRing, DES0_OWN, TDES1_FS | TDES1_LS | TDES1_TER | 64, kPciRam + kBuffers, 0);
	set_csr(4, kPciRam + kTxRing);
	set_csr(6, OM_ST);
	EXPECT_TRUE(wire.frames.empty());
	// The whole word is compared, so OWN must be clear too: a frame that cannot be sent still
	// gives its descriptor back, with the error summary set.
	EXPECT_EQ(get32(kTxRing), TDES0_ES | TDES0_LO | TDES0_NC);
}

TEST_F(TulipTest, ReceiveRingStoresFramesWithFcs)
{
	rx_ring(4, 1536);
	set_csr(7, 0x1a3ef);
	// All sixteen entries hold the same address, so no slot is left with zeros as an address to
	// match.
	setup_frame([] {
		std::vector<uint32_t> w(48);
		for (unsigned i = 0; i < 16; i++)
			perfect_entry(w, 3 * i, kMe);
		return w;
	}(), 0);
	start_rx();
	EXPECT_EQ(rx_state(), (unsigned)RX_WAIT);
	Frame f = make_frame(kMe, 100, 0x33), runt = make_frame(kMe, 30, 0x44);
	deliver(f);
	deliver(runt);
	uint32_t d0 = get32(kRxRing), d1 = get32(kRxRing + 16);
	// FT: an Ethernet II type field.
	EXPECT_EQ(d0, RDES0_FS | RDES0_LS | RDES0_FT | 104u << 16);
	EXPECT_EQ(d1, RDES0_FS | RDES0_LS | RDES0_FT | 64u << 16); // padded to 60, plus FCS
	EXPECT_EQ(bytes(kBuffers, 100), f);
	uint32_t crc = (uint32_t)crc32(0, f.data(), f.size());
	// The FCS follows the data in the buffer, low byte first. The descriptor's length counts it,
	// hence 104 for a 100-byte frame.
	EXPECT_EQ(get32(kBuffers + 100), crc);
	Frame padded = runt;
	padded.resize(60, 0);
	EXPECT_EQ(bytes(kBuffers + 0x800, 60), padded);
	EXPECT_EQ(csr(5) & (RI | NIS), RI | NIS);
	EXPECT_TRUE(line.level);
}

TEST_F(TulipTest, FrameSpansDescriptorsAndRunningOutSuspends)
{
	rx_ring(3, 128);
	set_csr(7, 0x1a3ef);
	// Promiscuous mode, because no setup frame is loaded and the frames are addressed to kOther.
	set_csr(6, OM_PR | OM_SR);
	Frame big = make_frame(kOther, 200, 0x77);
	deliver(big);
	// 204 bytes with FCS: 128 in the first buffer, 76 in the second.
	EXPECT_EQ(get32(kRxRing), (uint32_t)RDES0_FS);
	// Only the last descriptor reports the length, and for the whole frame rather than its own
	// share. Of the 76 bytes in its buffer, 72 are data and 4 the FCS.
	EXPECT_EQ(get32(kRxRing + 16), RDES0_LS | RDES0_FT | 204u << 16);
	EXPECT_EQ(bytes(kBuffers, 128), Frame(big.begin(), big.begin() + 128));
	EXPECT_EQ(bytes(kBuffers + 0x800, 72), Frame(big.begin() + 128, big.end()));
	// One descriptor left: the next frame fills it; the one after finds the host's
	// descriptor, so the receiver suspends and the frame waits.
	deliver(make_frame(kOther, 60, 1));
	// Clearing the status here lets the check below show that RI stays off, meaning the waiting
	// frame has not been reported as received.
	set_csr(5, 0xffffffff);
	deliver(make_frame(kOther, 61, 2));
	EXPECT_EQ(rx_state(), (unsigned)RX_SUSPENDED);
	EXPECT_EQ(csr(5) & (RU | AIS | RI), RU | AIS);
	EXPECT_TRUE(line.level);
	// Give the first descriptor back and poll: the waiting frame arrives there.
	put32(kRxRing, DES0_OWN);
	set_csr(5, 0xffffffff);
	set_csr(2, 1);
	// The length identifies the frame: 61 + 4 = 65 is the one that waited, not the 60-byte one
	// before it. Only word 0 had to be rewritten, since the buffer size and address were still in
	// place.
	EXPECT_EQ(get32(kRxRing), RDES0_FS | RDES0_LS | RDES0_FT | 65u << 16);
	EXPECT_EQ(csr(5) & RI, RI);
	EXPECT_EQ(rx_state(), (unsigned)RX_WAIT);
}

TEST_F(TulipTest, FrameCutShortByAHostDescriptorIsMarkedTruncated)
{
	rx_ring(2, 64);
	put32(kRxRing + 16, 0); // only one descriptor owned
	set_csr(6, OM_PR | OM_SR);
	deliver(make_frame(kOther, 100, 9));
	// The frame needs 104 bytes with its FCS but only 64 fit. The first descriptor is closed as
	// the last one too, with the error bits set and the length cut to what was stored.
	EXPECT_EQ(get32(kRxRing), RDES0_FS | RDES0_LS | RDES0_FT | RDES0_DE | RDES0_ES | 64u << 16);
	EXPECT_EQ(csr(5) & (RI | RU), RI | RU);
	EXPECT_EQ(rx_state(), (unsigned)RX_SUSPENDED);
}

TEST_F(TulipTest, FullFifoCountsMissedFrames)
{
	rx_ring(1, 1536);
	put32(kRxRing, 0);
	set_csr(6, OM_PR | OM_SR);
	// 1514 + 4 bytes each: the FIFO takes two.
	for (int i = 0; i < 4; i++)
		deliver(make_frame(kOther, 1514, (uint8_t)i));
	// The only descriptor belongs to the host, so nothing drains the FIFO. Two frames of 1518
	// bytes stay in it, 3036 in all, and the other two are counted as missed.
	EXPECT_EQ(csr(8), 2u);
	EXPECT_EQ(csr(8), 0u); // read clears
}

// The type holds the filter bits for word 1 of the setup descriptor; each flag says whether a
// frame to that address must be received.
struct FilterCase {
	const char *name;
	uint32_t type;
	bool me, other, broadcast, group_a, group_b;
};

TEST_F(TulipTest, SetupFrameFilters)
{
	const FilterCase cases[] = {
		// perfect: me and broadcast listed
		{"perfect", 0, true, false, true, false, false},
		// inverse: everything but me and broadcast
		{"inverse", TDES1_FT1, false, true, false, true, true},
		// hash: group A and broadcast hashed, me the perfect entry
		{"hash", TDES1_FT0, true, false, true, true, false},
		// hash only: group A, broadcast and me hashed
		{"hash only", TDES1_FT0 | TDES1_FT1, true, false, true, true, false},
	};
	for (const FilterCase &c : cases) {
		SCOPED_TRACE(c.name);
		// A reset per case stops the receiver and drops the previous filter. The ring is then
		// rebuilt, so counting starts again at descriptor 0.
		set_csr(0, BM_SWR);
		rx_ring(8, 1536);
		std::vector<uint32_t> w(48);
		if (c.type & TDES1_FT0) {
			// The 512 hash bits fill words 0 to 31. The single perfect address used by the mixed
			// mode comes after them, at word 39.
			hash_bit(w, expected_hash(kGroupA));
			hash_bit(w, expected_hash(kBroadcast));
			if (c.type & TDES1_FT1)
				hash_bit(w, expected_hash(kMe));
			else
				perfect_entry(w, 39, kMe);
		} else {
			perfect_entry(w, 0, kMe);
			for (unsigned i = 1; i < 16; i++)
				perfect_entry(w, 3 * i, kBroadcast);
		}
		setup_frame(w, c.type);
		start_rx();
		// Taken as a difference, so the check does not depend on whether a reset clears this
		// counter.
		uint64_t before = nic.filtered();
		unsigned want = 0;
		for (auto [dst, pass] : {std::pair{kMe, c.me}, {kOther, c.other}, {kBroadcast, c.broadcast},
			 {kGroupA, c.group_a}, {kGroupB, c.group_b}}) {
			deliver(make_frame(dst, 64, 0));
			if (pass) {
				// A rejected frame must not use up a descriptor, so the number accepted so far is
				// also the index of the next one to be filled.
				uint32_t d0 = get32(kRxRing + 16 * want);
				EXPECT_EQ(d0 & DES0_OWN, 0u);
				EXPECT_EQ(bytes(kBuffers + 0x800 * want, 6), Frame(dst, dst + 6));
				EXPECT_EQ(d0 & RDES0_MF, dst[0] & 1 ? RDES0_MF : 0u);
				want++;
			}
		}
		EXPECT_EQ(get32(kRxRing + 16 * want) & DES0_OWN, DES0_OWN);
		// Each frame is either stored or counted as filtered. In the hash case three of the five
		// pass, leaving a count of 2.
		EXPECT_EQ(nic.filtered() - before, 5 - want);
	}
}

TEST_F(TulipTest, BroadcastHashesToBit255)
{
	// A fixed value anchors the hash itself; the group address is then compared with zlib's
	// independent calculation.
	EXPECT_EQ(Tulip::hash_index(kBroadcast), 255u);
	EXPECT_EQ(Tulip::hash_index(kGroupA), expected_hash(kGroupA));
}

TEST_F(TulipTest, PromiscuousAndAllMulticastBypassTheFilter)
{
	rx_ring(4, 1536);
	set_csr(6, OM_SR | OM_PM); // no setup frame: nothing but multicast passes
	deliver(make_frame(kMe, 64, 0));
	deliver(make_frame(kGroupB, 64, 0));
	// The multicast frame sits in the first buffer, which shows that the unicast frame sent before
	// it was dropped without taking a descriptor.
	EXPECT_EQ(bytes(kBuffers, 6), Frame(kGroupB, kGroupB + 6));
	EXPECT_EQ(get32(kRxRing + 16) & DES0_OWN, DES0_OWN);
	set_csr(6, OM_SR | OM_PR);
	deliver(make_frame(kOther, 64, 0));
	EXPECT_EQ(bytes(kBuffers + 0x800, 6), Frame(kOther, kOther + 6));
}

TEST_F(TulipTest, InterruptNeedsTheSummaryEnable)
{
	rx_ring(1, 1536);
	put32(kRxRing, 0);
	set_csr(7, RU); // without AIS
	set_csr(6, OM_SR);
	EXPECT_EQ(csr(5) & (RU | AIS), RU | AIS);
	EXPECT_FALSE(line.level);
	// The cause is already pending, so changing the mask alone must raise the line, with no new
	// event.
	set_csr(7, RU | AIS);
	EXPECT_TRUE(line.level);
	set_csr(5, RU);
	EXPECT_FALSE(line.level);
}

TEST_F(TulipTest, MasterAbortIsAFatalBusError)
{
	// The bridge answers for 256 MB from 0x80000000, so nobody claims this address and the first
	// descriptor fetch fails.
	set_csr(4, 0x40000000); // no memory there
	set_csr(7, 0x1a3ef);
	set_csr(6, OM_ST);
	uint32_t s = csr(5);
	EXPECT_EQ(s & (FBE | AIS), FBE | AIS);
	EXPECT_EQ(s >> EB_SHIFT & 7, (unsigned)EB_MASTER_ABORT);
	EXPECT_EQ(s >> TS_SHIFT & 7, 0u);
	EXPECT_TRUE(line.level);
	// The upper half of this configuration word is the PCI status register, where bit 13 records a
	// received master abort.
	EXPECT_EQ(nic.config_read(0x04) >> 16 & 0x2000, 0x2000u);
}

TEST_F(TulipTest, BigEndianDescriptorsAndBuffers)
{
	Frame f = make_frame(kOther, 64, 0);
	for (size_t i = 14; i < f.size(); i++)
		f[i] = (uint8_t)i;
	// The host stores each longword of the buffer byte-reversed.
	Frame stored(f.size());
	// Flipping the low two index bits reverses each group of four: byte 0 goes to 3, 1 to 2, 4 to
	// 7. The length must be a multiple of 4, as 64 is, or the index would run past the end.
	for (size_t i = 0; i < f.size(); i++)
		stored[i ^ 3] = f[i];
	put_bytes(kBuffers, stored);
	descriptor(kTxRing, __builtin_bswap32(DES0_OWN), __builtin_bswap32(TDES1_FS | TDES1_LS | TDES1_TER | 64),
	    __builtin_bswap32(kPciRam + kBuffers), 0);
	// Byte order has to be set before the transmitter starts, because starting it fetches the
	// first descriptor at once.
	set_csr(0, BM_BLE | BM_DBO);
	set_csr(4, kPciRam + kTxRing);
	set_csr(6, OM_ST);
	ASSERT_EQ(wire.frames.size(), 1u);
	EXPECT_EQ(wire.frames[0], f);
}

// --- the management interface, as a driver clocks it --------------------------

struct MiiDriver {
	Tulip &nic;
	void w(uint32_t v) { nic.csr_write(9, v); }
	bool mdi() { return nic.csr_read(9) & MII_MDI; }
	// Sends the low n bits, highest first, with three writes per bit: the data is set up while the
	// clock is low, held through the rising edge, and still held as the clock falls.
	void bits(uint32_t value, int n)
	{
		for (int i = n - 1; i >= 0; i--) {
			uint32_t d = value >> i & 1 ? MII_MDO : 0;
			w(d);
			w(d | MII_MDC);
			w(d);
		}
	}
	void preamble() { bits(0xffffffff, 32); }
	// Returns -1 when nobody drove the turnaround bit low.
	int read(unsigned phy, unsigned reg)
	{
		preamble();
		// For PHY 1, register 2, the 14 bits are 0x1822. The turnaround and the data are not sent
		// here, because the PHY drives the line for those.
		bits(0x6 << 10 | phy << 5 | reg, 14); // 01 10 PHY REG
		w(MII_READ);
		w(MII_READ | MII_MDC);
		w(MII_READ);
		// After one clock with the line released, an answering PHY pulls it low. A 1 means that no
		// PHY has this address.
		bool error = mdi();
		w(MII_READ | MII_MDC);
		w(MII_READ);
		unsigned v = 0;
		for (int i = 0; i < 16; i++) {
			// Each bit is sampled before its clock pulse, since the previous pulse already brought
			// it out. All 16 are clocked even after a failed turnaround, so the transaction keeps
			// its full length.
			v = v << 1 | mdi();
			w(MII_READ | MII_MDC);
			w(MII_READ);
		}
		w(0);
		return error ? -1 : (int)v;
	}
	void write(unsigned phy, unsigned reg, uint16_t v)
	{
		preamble();
		// Start, write code, addresses, turnaround and data fit one 32-bit word: writing 0x1200 to
		// register 0 of PHY 1 sends 0x50821200.
		bits(0x5 << 28 | phy << 23 | reg << 18 | 0x2 << 16 | v, 32);
		w(0);
	}
};

TEST_F(TulipTest, MiiReadsIdentifiersAndAutonegotiates)
{
	MiiDriver mii{nic};
	EXPECT_EQ(mii.read(1, mii::PHYIDR1), MiiPhy::kId1);
	EXPECT_EQ(mii.read(1, mii::PHYIDR2), MiiPhy::kId2);
	EXPECT_EQ(mii.read(2, mii::BMSR), -1); // no PHY there
	// Advertise 10 Mb/s only and restart: nothing until the delay has passed.
	mii.write(1, mii::ANAR, mii::ANAR_10 | mii::ANAR_10_FD | mii::ANAR_CSMA);
	EXPECT_EQ(mii.read(1, mii::ANAR), mii::ANAR_10 | mii::ANAR_10_FD | mii::ANAR_CSMA);
	// The delay has to be set before the restart below, which is what begins the wait.
	nic.phy().set_autoneg_delay_ns(500000);
	mii.write(1, mii::BMCR, mii::BMCR_AUTOEN | mii::BMCR_STARTNEG);
	EXPECT_EQ(mii.read(1, mii::BMCR), mii::BMCR_AUTOEN);
	int bmsr = mii.read(1, mii::BMSR);
	EXPECT_EQ(bmsr & (mii::BMSR_ACOMP | mii::BMSR_LINK), 0);
	EXPECT_EQ(bmsr & 0xf809, 0x7809);
	EXPECT_FALSE(nic.link_up());
	clock.advance(clock.cycles_for_ns(500000));
	bmsr = mii.read(1, mii::BMSR);
	EXPECT_EQ(bmsr & (mii::BMSR_ACOMP | mii::BMSR_LINK), mii::BMSR_ACOMP | mii::BMSR_LINK);
	// The partner still offers everything it can do, but the mode settles on the best ability both
	// sides share, here 10 Mb/s full duplex.
	EXPECT_EQ(mii.read(1, mii::ANLPAR), MiiPhy::kAnarDefault | mii::ANLPAR_ACK);
	EXPECT_EQ(mii.read(1, mii::ANER) & mii::ANER_LPAN, mii::ANER_LPAN);
	EXPECT_TRUE(nic.phy().mode().full_duplex);
	EXPECT_FALSE(nic.phy().mode().is100);
	EXPECT_TRUE(nic.link_up());

	// Link lost and back: the link bit reads 0 once (latched low).
	nic.set_cable(false);
	EXPECT_EQ(mii.read(1, mii::BMSR) & mii::BMSR_LINK, 0);
	nic.set_cable(true);
	clock.advance(clock.cycles_for_ns(500000));
	// The link is back, yet this read still returns the latched 0. Only the next one shows the
	// present state.
	EXPECT_EQ(mii.read(1, mii::BMSR) & mii::BMSR_LINK, 0);
	EXPECT_EQ(mii.read(1, mii::BMSR) & mii::BMSR_LINK, mii::BMSR_LINK);
}

TEST_F(TulipTest, MiiForcedModeAndReset)
{
	MiiDriver mii{nic};
	mii.write(1, mii::BMCR, mii::BMCR_FDX); // 10 Mb/s full duplex, no negotiation
	EXPECT_EQ(mii.read(1, mii::BMCR), mii::BMCR_FDX);
	// This read is thrown away: it flushes a link failure that may be latched from the change of
	// mode.
	mii.read(1, mii::BMSR);
	EXPECT_EQ(mii.read(1, mii::BMSR) & mii::BMSR_LINK, mii::BMSR_LINK);
	EXPECT_FALSE(nic.phy().mode().is100);
	mii.write(1, mii::BMCR, mii::BMCR_RESET);
	EXPECT_EQ(mii.read(1, mii::BMCR), mii::BMCR_AUTOEN | mii::BMCR_S100 | mii::BMCR_FDX);
	EXPECT_EQ(mii.read(1, mii::ANAR), MiiPhy::kAnarDefault);
}

// --- the serial ROM, as a driver reads it ------------------------------------

struct SromDriver {
	Tulip &nic;
	void w(uint32_t v) { nic.csr_write(9, v); }
	bool dout() { return nic.csr_read(9) & SROM_DO; }
	// The ROM takes its input on the rising clock edge, so the data bit is in place before SK goes
	// up and stays until SK is down again.
	void bit(uint32_t base, bool b)
	{
		uint32_t v = base | (b ? SROM_DI : 0);
		w(v);
		w(v | SROM_SK);
		w(v);
	}
	// Sends the read command and then zero address bits until the ROM pulls its output low, which
	// it does along with the last one. The count is then the address width: 6 means 64 words.
	// Without any answer the loop ends with 13.
	unsigned width()
	{
		const uint32_t base = SROM_SEL | SROM_RD | SROM_CS;
		w(SROM_SEL);
		w(SROM_SEL | SROM_RD);
		w(base);
		bit(base, 1);
		bit(base, 1);
		bit(base, 0);
		unsigned n;
		for (n = 1; n <= 12; n++) {
			w(base);
			w(base | SROM_SK);
			if (!dout())
				break;
			w(base);
		}
		// Dropping chip select ends the command, so the next one starts again from its start bit.
		w(SROM_SEL | SROM_RD);
		w(0);
		return n;
	}
	// The width must be the one width() found: with too few address bits the ROM would take data
	// clocks for address, with too many the first data bits would be lost.
	uint16_t word(unsigned addr, unsigned width)
	{
		const uint32_t base = SROM_SEL | SROM_RD | SROM_CS;
		w(SROM_SEL | SROM_RD);
		w(base);
		bit(base, 1);
		bit(base, 1);
		bit(base, 0);
		for (int i = (int)width - 1; i >= 0; i--)
			bit(base, addr >> i & 1);
		uint16_t v = 0;
		for (int i = 0; i < 16; i++) {
			// Output is sampled while the clock is high. The dummy zero came with the last address
			// bit, so the first pulse here already yields bit 15.
			w(base | SROM_SK);
			v = (uint16_t)(v << 1 | dout());
			w(base);
		}
		w(SROM_SEL | SROM_RD);
		w(0);
		return v;
	}
};

TEST_F(TulipTest, SromSizeAndContents)
{
	SromDriver rom{nic};
	EXPECT_EQ(rom.width(), 6u);
	EXPECT_EQ(rom.word(0, 6), 0xffff); // blank
	EXPECT_EQ(rom.word(63, 6), 0xffff);
	std::vector<uint8_t> image(128);
	// Each byte differs from its neighbour, so swapped halves would show. Word 10 comes from bytes
	// 20 and 21, 0x8d and 0x94, and must read 0x948d: the low byte is stored first.
	for (unsigned i = 0; i < 128; i++)
		image[i] = (uint8_t)(i * 7 + 1);
	nic.srom().load(image);
	for (unsigned a : {0u, 10u, 63u})
		EXPECT_EQ(rom.word(a, 6), image[2 * a] | image[2 * a + 1] << 8) << a;
}

// --- the SIA's own negotiation -------------------------------------------------

TEST_F(TulipTest, NwayCompletesWithThePartnersCodeWord)
{
	set_csr(7, 0x1a3ef | ANC);
	// CSR13 at zero holds the SIA in reset while CSR14 is set up. It is released before the CSR12
	// write that starts the negotiation.
	set_csr(13, 0);
	set_csr(14, 0xffbf | SIA_100TX | SIA_100TXFD);
	set_csr(13, SIA_SRL);
	set_csr(12, (csr(12) & 0x8cf8) | 0x1000);
	EXPECT_EQ(csr(12) >> SIA_ANS_SHIFT & 7, (unsigned)NWAY_ABILITY);
	clock.advance(clock.cycles_for_ns(MiiPhy::kDefaultAutonegNs));
	// Advancing the clock does not by itself run the controller; tick() lets it act on the time
	// that has passed.
	nic.tick(clock.cycles());
	uint32_t s = csr(12);
	EXPECT_EQ(s >> SIA_ANS_SHIFT & 7, (unsigned)NWAY_COMPLETE);
	EXPECT_EQ(s & SIA_LPN, SIA_LPN);
	// 10BASE-T, 10BASE-T full duplex, 100BASE-TX, 100BASE-TX full duplex, selector.
	EXPECT_EQ(s >> 16 & 0x3ff, 0x1e1u);
	// These are link-fail bits, so a 0 means link: LS100 must be clear while LS10 stays set.
	EXPECT_EQ(s & (SIA_LS100 | SIA_LS10), SIA_LS10); // 100 Mb/s has link
	EXPECT_EQ(csr(5) & ANC, ANC);
	EXPECT_TRUE(line.level);
}

} // namespace
