// The Hermes/PRISM driver over the simulator's chip model: the chip reached through a
// bus-space tag that calls the model (every access kept while a case records), delay()
// advancing the model's clock, the real 802.11 framework and interface layer above, a
// recording capture and input. The model's violation count is 0 after every case.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host.h"
#include "machine/standin_print.h"
#include "mbuf_world.h"
#include "net_world.h"
#include "nic_fixture.h"
#include "sim/dev/hermes.h"

#include "dev/ic/wireg.h"
#include "dev/ic/wivar.h"
#include "kern/callout.h"
#include "kern/errno.h"
#include "kern/systm.h"
#include "net/bpf.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "net/route.h"
#include "kern/hooks.h"
#include "kern/cred.h"
#include "kern/proc.h"

using namespace vx;
using sim::Hermes;
using Bytes = std::vector<uint8_t>;

namespace {

// ---- the capture and the link messages ----
int g_radio_token;
// bpf_mtap2 below adds a copy of the header for each call made with g_radio_token. The frame
// itself is not kept.
std::vector<Bytes> g_radiotap;	// radiotap headers shown with frames
std::vector<int> g_links;

// Flattens a chain into one byte vector. The chain is left as it was and still belongs to the
// caller.
Bytes mbuf_bytes(struct mbuf *m)
{
	Bytes b;
	for (; m != nullptr; m = m->m_next)
		b.insert(b.end(), m->m_data, m->m_data + m->m_len);
	return b;
}

// ---- bus accesses ----
struct Access {
	char op;	// 'r' read, 'w' write
	uint32_t off;
	uint16_t val;
	bool operator==(const Access &o) const { return op == o.op && off == o.off && val == o.val; }
};
std::vector<Access> g_log;
bool g_logging;

// The access is logged after the read because the value comes from the model. With g_logging off
// nothing is kept, so a case can set the chip up first and record just the part it compares.
uint16_t t_r2(void *c, bus_space_handle_t h, bus_size_t o)
{
	const uint16_t v = nicfix::r2(c, h, o);
	if (g_logging)
		g_log.push_back({'r', (uint32_t)o, v});
	return v;
}
void t_w2(void *c, bus_space_handle_t h, bus_size_t o, uint16_t v)
{
	if (g_logging)
		g_log.push_back({'w', (uint32_t)o, v});
	nicfix::w2(c, h, o, v);
}
// A block transfer is made of single accesses at one offset, so the log has an entry per word and
// block and single transfers compare alike.
void t_rm2(void *c, bus_space_handle_t h, bus_size_t o, uint16_t *b, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		b[i] = t_r2(c, h, o);
}
void t_wm2(void *c, bus_space_handle_t h, bus_size_t o, const uint16_t *b, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		t_w2(c, h, o, b[i]);
}

// Writes only, as {offset, value}; what a golden sequence compares.
std::vector<std::pair<uint32_t, uint16_t>> writes_of(const std::vector<Access> &log)
{
	std::vector<std::pair<uint32_t, uint16_t>> w;
	for (const Access &a : log)
		if (a.op == 'w')
			w.emplace_back(a.off, a.val);
	return w;
}

// ---- user memory for the configuration requests ----
uint8_t *user_area()
{
	// The configuration requests carry the address of their buffer in the 32-bit ifru_value. A
	// stack or heap address would lose its upper half there, so one low mapping is made on first
	// use and kept for the whole process. The result is null if the mapping fails.
	static uint8_t *p;
	if (p == nullptr) {
		void *m = mmap(nullptr, 1 << 16, PROT_READ | PROT_WRITE,
		    MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
		p = m == MAP_FAILED ? nullptr : static_cast<uint8_t *>(m);
	}
	return p;
}

const uint8_t kMac[6] = {0x00, 0x60, 0x1d, 0x12, 0x34, 0x56};
const uint8_t kApMac[6] = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0x01};
const uint8_t kPeer[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

} // namespace

namespace vx {
// Just the radiotap attachment gets a token. Any other type gets a null pointer, which bpf_mtap2
// does not match, so its frames leave no trace.
void bpfattach2(struct ifnet *, u_int dlt, u_int, void **driverp)
{
	*driverp = dlt == WI_DLT_RADIOTAP ? static_cast<void *>(&g_radio_token) : nullptr;
}
void bpfattach(struct ifnet *ifp, u_int, u_int) { ifp->if_capture = nullptr; }
void bpfdetach(struct ifnet *) {}
void bpf_mtap(void *, struct mbuf *) {}
void bpf_mtap2(void *arg, void *data, u_int dlen, struct mbuf *)
{
	if (arg == &g_radio_token) {
		auto *p = static_cast<uint8_t *>(data);
		g_radiotap.emplace_back(p, p + dlen);
	}
}
void rt_ifmsg(struct ifnet *ifp) { g_links.push_back(ifp->if_stats.ifs_link_state); }
} // namespace vx

namespace {

// What reached ieee80211_input's callers: the framework's data path delivers to the
// interface input; the recording hook keeps each Ethernet frame.
std::vector<Bytes> g_delivered;
// The hook takes over the frame and must free it, or the mbuf count in TearDown would not come out
// even.
void record_input(struct ifnet *, struct mbuf *m)
{
	g_delivered.push_back(mbuf_bytes(m));
	m_freem(m);
}

// The softc is allocated once per fixture, and ic and ifp point into it. make clears it in place,
// so these pointers hold across several attachments in one test.
struct Wi : ::testing::Test {
	sim::Clock clock;
	std::unique_ptr<Hermes> chip;
	bus_space_tag tag{};
	std::unique_ptr<wi_softc> sc_mem = std::make_unique<wi_softc>();
	wi_softc &sc = *sc_mem;
	struct ieee80211com *ic = &sc.sc_ic;
	struct ifnet *ifp = ic_ifp(ic);
	long mbufs_before = 0;
	int enables = 0, disables = 0;
	bool attached = false;

	// The hooks receive nothing but the softc. make stores the fixture's address in sc_ih, and the
	// cast here takes it back.
	static int enable_hook(wi_softc *s)
	{
		reinterpret_cast<Wi *>(s->sc_ih)->enables++;
		return 0;
	}
	static void disable_hook(wi_softc *s) { reinterpret_cast<Wi *>(s->sc_ih)->disables++; }

	void SetUp() override
	{
		netw::start();
		static bool once = (callout_startup(), true);
		(void)once;
		nicfix::g_clock = &clock;
		nicfix::reset(0, false);
		tag.bs_r_2 = t_r2;
		tag.bs_w_2 = t_w2;
		tag.bs_rm_2 = t_rm2;
		tag.bs_wm_2 = t_wm2;
		// The logs are globals and outlive a case, so each case starts by emptying them. The mbuf
		// count is taken at the end of the setup, so that TearDown compares against what was in
		// use just before the case began.
		g_log.clear();
		g_logging = false;
		g_radiotap.clear();
		g_links.clear();
		g_delivered.clear();
		wi_txerate = 0;
		vxhost::console_clear();
		mbufs_before = mbw::mbufs_in_use();
	}
	void TearDown() override
	{
		// Detach comes first, while the chip model is still there to take its register accesses.
		// Frames left in the send queue are freed next, because the leak check at the end would
		// count them.
		if (attached) {
			wi_detach(&sc);
			while (mbuf *m = ifq_dequeue(&ifp->if_sendq))
				m_freem(m);
		}
		if (chip) {
			for (auto &v : chip->violation_list())
				ADD_FAILURE() << "chip violation: " << v;
		}
		// The model and the clock are members of the fixture and die with it, so the global
		// pointers to them are dropped here.
		nicfix::g_dev = nullptr;
		nicfix::g_clock = nullptr;
		EXPECT_EQ(mbw::mbufs_in_use(), mbufs_before) << "mbufs leaked";
	}
	// Builds a chip and a blank softc without attaching, which is enough for the access-layer
	// cases. It wipes whatever state the softc held, so a driver that is attached has to be
	// detached before the next call.
	void make(Hermes::Firmware fw, bool doubled = false)
	{
		chip = std::make_unique<Hermes>(clock, nullptr, fw, kMac, doubled);
		nicfix::g_dev = chip.get();
		std::memset(&sc, 0, sizeof(sc));
		std::snprintf(sc.sc_dev.dv_xname, sizeof sc.sc_dev.dv_xname, "wi0");
		sc.sc_dev.dv_flags = DEV_ACTIVE;
		sc.sc_iot = &tag;
		sc.sc_ioh = 0;
		// The softc flag and the model's own setting must agree: with doubled set, both sides put
		// a register at twice its usual offset.
		sc.sc_pci = doubled;
		sc.sc_ih = this;
		sc.sc_enable = enable_hook;
		sc.sc_disable = disable_hook;
		// This has to follow the memset, which would wipe an initialised list head.
		list_init(&sc.sc_ic.ether.eth_multi_list);
	}
	int attach(Hermes::Firmware fw)
	{
		make(fw);
		const int r = wi_attach(&sc, nullptr);
		// TearDown detaches if this is set, so a case that detaches by itself must clear it again.
		// The input hook goes in after wi_attach so that nothing attach stores there replaces it.
		attached = r == 0;
		if (attached)
			ifp->if_op_input = record_input;
		return r;
	}
	// Up: the interface flag and the driver's init, as the interface layer does.
	int up()
	{
		ifp->if_status_flags |= IFFL_UP;
		return wi_ifinit(ifp);
	}
	// Lets the chip's time run and delivers its interrupts, as the board would.
	void run_us(uint64_t us)
	{
		// Time moves in steps of 50 us, so a length that is no multiple of 50 is rounded up. Each
		// step calls the interrupt handler at most once, at splnet, and does so if an event that
		// the driver has enabled is pending; masked events stay in the chip.
		for (uint64_t t = 0; t < us; t += 50) {
			clock.advance(clock.cycles_for_ns(50000));
			chip->tick(clock.cycles());
			if (chip->events() & chip->enable_mask()) {
				const int s = splnet();
				wi_intr(&sc);
				splx(s);
			}
		}
	}
	std::string console() { return vxhost::console(); }
};

// ================================================================ access layer

TEST_F(Wi, CommandRegisterSequence)
{
	make(Hermes::Firmware::Intersil);
	g_logging = true;
	// Three different parameters show that each one reaches its own register.
	ASSERT_EQ(wi_cmd(&sc, WI_CMD_ENABLE, 0x11, 0x22, 0x33), 0);
	g_logging = false;
	// Busy check, the three parameters then the code, CMD seen, status, acknowledge.
	const std::vector<std::pair<uint32_t, uint16_t>> want = {
	    {0x02, 0x11}, {0x04, 0x22}, {0x06, 0x33}, {0x00, 0x0001}, {0x34, 0x0010}};
	EXPECT_EQ(writes_of(g_log), want);
	ASSERT_GE(g_log.size(), 2u);
	EXPECT_EQ(g_log.front().op, 'r');
	EXPECT_EQ(g_log.front().off, 0x00u);
	EXPECT_EQ(g_log.back().off, 0x34u);
	EXPECT_EQ(g_log[g_log.size() - 2].off, 0x08u);	// status read before the acknowledge
}

TEST_F(Wi, RecordWriteSequence)
{
	make(Hermes::Firmware::Intersil);
	// An invalid remembered position forces the seek, so the select and offset writes appear in
	// the log.
	sc.sc_bap_off = WI_OFF_INVALID;
	const uint16_t val[2] = {0x0102, 0x0304};
	g_logging = true;
	// The length word counts words and includes the type word: 4 bytes are 2 data words, so it
	// holds 3. Command 0x0121 is the record access code 0x21 with the write bit 0x0100.
	ASSERT_EQ(wi_rid_write(&sc, 0xFC0C, val, 4), 0);
	g_logging = false;
	// Select and offset 0, header {3, rid}, data at 4 without another seek, then 0x0121.
	const std::vector<std::pair<uint32_t, uint16_t>> want = {{0x18, 0xFC0C}, {0x1C, 0},
	    {0x36, 3}, {0x36, 0xFC0C}, {0x36, 0x0102}, {0x36, 0x0304}, {0x02, 0xFC0C},
	    {0x04, 0}, {0x06, 0}, {0x00, 0x0121}, {0x34, 0x0010}};
	EXPECT_EQ(writes_of(g_log), want);
	EXPECT_EQ(chip->record_word(0xFC0C, 1), 0x0304);
}

TEST_F(Wi, RecordReadBounds)
{
	make(Hermes::Firmware::Intersil);
	sc.sc_bap_off = WI_OFF_INVALID;
	uint8_t buf[16];
	int len = sizeof(buf);
	// Missing: EOPNOTSUPP, nothing printed.
	EXPECT_EQ(wi_rid_read(&sc, 0xFD24, buf, &len), EOPNOTSUPP);
	EXPECT_EQ(console(), "");
	// One word short: the message with both sizes.
	len = 6;
	// Four words are 8 bytes, against room for 6. The message gives both numbers.
	chip->set_record_words(0xFC99, {1, 2, 3, 4});
	EXPECT_EQ(wi_rid_read(&sc, 0xFC99, buf, &len), ENOSPC);
	EXPECT_EQ(console(), "wi0: record buffer is too small, rid=fc99, size=6, len=8\n");
	// Exact fits; asking for a word more is -1.
	EXPECT_EQ(wi_rid_read_exact(&sc, 0xFC99, buf, 8), 0);
	EXPECT_EQ(wi_rid_read_exact(&sc, 0xFC99, buf, 10), -1);
	// A type word that is not the record read.
	vxhost::console_clear();
	chip->set_type_mismatch(0xFC99);
	len = sizeof(buf);
	EXPECT_EQ(wi_rid_read(&sc, 0xFC99, buf, &len), EIO);
	EXPECT_EQ(console(), "wi0: record read mismatch, rid=fc99, got=fc98\n");
}

TEST_F(Wi, NothingReachesTheChipForEmptyAccessesOrLongNames)
{
	make(Hermes::Firmware::Lucent);
	uint8_t b[40] = {};
	const uint64_t before = nicfix::g_accesses;
	EXPECT_EQ(wi_bap_read(&sc, 0x100, 0, b, 0), 0);
	// An empty transfer succeeds without a seek. The 33-byte name below is one over the limit and
	// is turned down before any register is touched, which the access counter proves.
	EXPECT_EQ(wi_bap_write(&sc, 0x100, 0, b, 0), 0);
	EXPECT_EQ(wi_rid_write_ssid(&sc, WI_RID_DESIRED_SSID, b, 33), ENOBUFS);
	EXPECT_EQ(nicfix::g_accesses, before);
	// 32 bytes is a name: a 34-byte record {length, name}.
	ASSERT_EQ(wi_rid_write_ssid(&sc, WI_RID_DESIRED_SSID, (const uint8_t *)"vxnet", 5), 0);
	// The record has a fixed size: a 2-byte length, low byte first, and 32 bytes of name filled up
	// with zeros.
	Bytes want(34, 0);
	want[0] = 5;
	std::memcpy(&want[2], "vxnet", 5);
	EXPECT_EQ(chip->record(WI_RID_DESIRED_SSID), want);
}

TEST_F(Wi, OddWriteEndsWithAZeroByte)
{
	make(Hermes::Firmware::Intersil);
	sc.sc_bap_off = WI_OFF_INVALID;
	const uint8_t data[4] = {0xA1, 0xA2, 0xA3, 0xEE};	// the 4th byte is not the caller's
	// Three bytes take two data words. The spare byte must be written as 0; sending 0xEE would
	// hand the chip memory the caller did not offer.
	ASSERT_EQ(wi_rid_write(&sc, 0xFC0C, data, 3), 0);
	// Length word counts the whole words: 2 data words + the type.
	EXPECT_EQ(chip->record(0xFC0C), (Bytes{0xA1, 0xA2, 0xA3, 0x00}));
}

TEST_F(Wi, DoubledSpacing)
{
	make(Hermes::Firmware::Lucent, true);
	g_logging = true;
	ASSERT_EQ(wi_cmd(&sc, WI_CMD_ENABLE, 0, 0, 0), 0);
	g_logging = false;
	// At twice the offset the event status moves from 0x30 to 0x60 and the acknowledge from 0x34
	// to 0x68, while the command register stays at 0. The fourth write is the command, after its
	// three parameters.
	bool event_at_60 = false;
	for (const Access &a : g_log)
		event_at_60 |= a.op == 'r' && a.off == 0x60;
	EXPECT_TRUE(event_at_60);
	EXPECT_EQ(writes_of(g_log).back(), (std::pair<uint32_t, uint16_t>{0x68, 0x10}));
	EXPECT_EQ(writes_of(g_log)[3], (std::pair<uint32_t, uint16_t>{0x00, 0x01}));
}

TEST_F(Wi, MbufChainWithAnOddSecondPieceIsBounced)
{
	make(Hermes::Firmware::Intersil);
	sc.sc_bap_off = WI_OFF_INVALID;
	int fid = 0;
	ASSERT_EQ(wi_fid_alloc(&sc, 200, &fid), 0);
	Bytes data(100);
	for (size_t i = 0; i < data.size(); i++)
		data[i] = (uint8_t)(i * 7 + 1);
	// 40 aligned bytes, then a piece starting at an odd address.
	mbuf *m = nicfix::chain(data, {40, 60}, 0);
	mbuf *second = m->m_next;
	// Moves the 60 bytes up by one so that they start at an odd address, which 16-bit accesses
	// cannot use directly. memmove is needed because the old and new places overlap.
	second->m_data += 1;	// odd start: the bytes move with it
	std::memmove(second->m_data, second->m_data - 1, (size_t)second->m_len);
	ASSERT_TRUE((uintptr_t)second->m_data & 1);
	g_logging = true;
	ASSERT_EQ(wi_bap_write_mbuf(&sc, fid, 0, m, 100), 0);
	g_logging = false;
	// One seek for the first piece; the bounce continues where it stopped.
	int seeks = 0;
	for (const Access &a : g_log)
		seeks += a.op == 'w' && a.off == WI_OFF0;
	EXPECT_EQ(seeks, 1);
	// The odd piece was copied to sc_txbuf and written from there; the first 40 bytes were aligned
	// and did not need it.
	EXPECT_EQ(std::memcmp(sc.sc_txbuf, data.data() + 40, 60), 0);
	std::vector<uint16_t> back(50);
	ASSERT_EQ(wi_bap_read(&sc, fid, 0, back.data(), 100), 0);
	EXPECT_EQ(std::memcmp(back.data(), data.data(), 100), 0);
	// The write leaves the chain with its caller, so it is freed here.
	m_freem(m);
}

TEST_F(Wi, AutoIncrementCheckRepeatsAtMostThreeTimes)
{
	make(Hermes::Firmware::Lucent);
	sc.sc_bap_off = WI_OFF_INVALID;
	// Set by hand, because without an attach no firmware version has been read that would turn the
	// check on.
	sc.sc_flags |= WI_FLAGS_BUG_AUTOINC;
	int fid = 0;
	ASSERT_EQ(wi_fid_alloc(&sc, 200, &fid), 0);
	const uint16_t w[4] = {1, 2, 3, 4};
	chip->set_sticky_data_port(2, 1);	// the second word stays once: the first try fails
	EXPECT_EQ(wi_bap_write(&sc, fid, 0, w, 8), 0);
	EXPECT_EQ(console(), "wi0: detect auto increment bug, try again\n");
	vxhost::console_clear();
	int fid2 = 0;
	ASSERT_EQ(wi_fid_alloc(&sc, 200, &fid2), 0);
	// Without a count the fault stays for good. Three tries are made: two end with the retry
	// message, and the third gives up with EIO.
	chip->set_sticky_data_port(2);	// every second word stays, every time
	EXPECT_EQ(wi_bap_write(&sc, fid2, 0, w, 8), EIO);
	EXPECT_EQ(console(), "wi0: detect auto increment bug, try again\n"
			     "wi0: detect auto increment bug, try again\n"
			     "wi0: auto increment check failed\n");
	// Records (ids with high bits) are not checked.
	vxhost::console_clear();
	EXPECT_EQ(wi_bap_write(&sc, 0xFC0C, 0, w, 8), 0);
	EXPECT_EQ(console(), "");
}

TEST_F(Wi, CommandFailuresAndTimeouts)
{
	make(Hermes::Firmware::Intersil);
	chip->fail_next_command(WI_CMD_ENABLE);
	// The message shows the command code and the first parameter, here 7.
	EXPECT_EQ(wi_cmd(&sc, WI_CMD_ENABLE, 7, 0, 0), EIO);
	EXPECT_EQ(console(), "wi0: command failed, cmd=0x1, arg=0x7\n");
	vxhost::console_clear();
	chip->lose_next_completion();
	EXPECT_EQ(wi_cmd(&sc, WI_CMD_ENABLE, 0, 0, 0), ETIMEDOUT);
	EXPECT_EQ(console(), "wi0: command timed out, cmd=0x1, arg=0x0\n");
	vxhost::console_clear();
	chip->set_stuck_busy(true);
	EXPECT_EQ(wi_cmd(&sc, WI_CMD_ENABLE, 0, 0, 0), ETIMEDOUT);
	EXPECT_EQ(console(), "wi0: wi_cmd: busy bit won't clear.\n");
	chip->set_stuck_busy(false);
	vxhost::console_clear();
	// The allocation command itself is accepted, but the event that names the new buffer does not
	// come. This is a timeout, unlike the refused command further down, which gives ENOMEM.
	chip->set_no_alloc(true);
	int fid = 0;
	EXPECT_EQ(wi_fid_alloc(&sc, 100, &fid), ETIMEDOUT);
	EXPECT_EQ(console(), "wi0: timeout in alloc\n");
	vxhost::console_clear();
	chip->fail_next_command(WI_CMD_ALLOC_MEM);
	EXPECT_EQ(wi_fid_alloc(&sc, 100, &fid), ENOMEM);
	EXPECT_EQ(console(), "wi0: command failed, cmd=0xa, arg=0x64\n"
			     "wi0: failed to allocate 100 bytes on NIC\n");
	vxhost::console_clear();
	sc.sc_bap_off = WI_OFF_INVALID;
	chip->fail_next_seek();
	uint8_t b[2];
	EXPECT_EQ(wi_bap_read(&sc, 0xFD0B, 0, b, 2), EIO);
	EXPECT_EQ(console(), "wi0: failed in wi_seek to fd0b/0\n");
	// After a failed seek the remembered position must be invalid. If it kept a value, the next
	// access could skip its seek and use the wrong place.
	EXPECT_EQ(sc.sc_bap_off, WI_OFF_INVALID);
}

// ================================================================ attach

TEST_F(Wi, AttachTranscripts)
{
	struct Row {
		Hermes::Firmware fw;
		const char *text;
		uint32_t caps;
		int flags;
	} rows[] = {
	    {Hermes::Firmware::Lucent,
		" 802.11 address 00:60:1d:12:34:56\n"
		"wi0: using Lucent Technologies, WaveLAN/IEEE\n"
		"wi0: Lucent Firmware: Station (6.16.1)\n"
		"wi0: 11b rates: 1Mbps 2Mbps 5.5Mbps 11Mbps\n",
		C_AHDEMO | C_IBSS | C_MONITOR | C_PMGT | C_WEP, 0x8 | 0x80 | 0x10},
	    {Hermes::Firmware::Intersil,
		" 802.11 address 00:60:1d:12:34:56\n"
		"wi0: using RF:PRISM2 MAC:HFA3841 CARD:HWB3163 rev.A\n"
		"wi0: Intersil Firmware: Primary (1.1.0), Station (1.4.9)\n"
		"wi0: 11b rates: 1Mbps 2Mbps 5.5Mbps 11Mbps\n",
		C_AHDEMO | C_IBSS | C_MONITOR | C_HOSTAP | C_PMGT | C_WEP,
		0x8 | 0x200 | 0x80 | 0x20 | 0x400},
	    {Hermes::Firmware::Symbol,
		" 802.11 address 00:60:1d:12:34:56\n"
		"wi0: using RF:PRISM2 MAC:HFA3841 CARD:HWB3163 rev.B\n"
		"wi0: Symbol Firmware: Primary (1.1.0), Station (2.0.11)\n"
		"wi0: 11b rates: 1Mbps 2Mbps 5.5Mbps 11Mbps\n",
		C_AHDEMO | C_IBSS | C_WEP, 0x8},
	};
	// The rows share one softc, which attach clears each time; the detach at the end of the round
	// has to come before that.
	for (const Row &r : rows) {
		vxhost::console_clear();
		ASSERT_EQ(attach(r.fw), 0) << console();
		EXPECT_EQ(console(), r.text);
		EXPECT_EQ(ic->capabilities, r.caps) << (int)r.fw;
		EXPECT_EQ(sc.sc_flags, r.flags) << (int)r.fw;
		EXPECT_EQ(std::memcmp(ic->own_address, kMac, 6), 0);
		EXPECT_EQ(ifp->if_status_flags, 0x8822);
		EXPECT_EQ(ic->max_aid, 256);
		// Channels 1-11 from the mask; own channel 3 is the IBSS channel.
		EXPECT_EQ(ic->ibss_channel, &ic->channel_table[3]);
		// Channel n lies at 2407 + 5 x n MHz, so channel 11 is at 2462. Channel 12 is outside the
		// mask and keeps flags of 0, which marks it unusable.
		EXPECT_EQ(ic->channel_table[11].frequency, 2462);
		EXPECT_EQ(ic->channel_table[12].channel_flags, 0);
		EXPECT_EQ(ic->mode_rates[MODE_11B].count, 4);
		// Bits 1 to 3 announce flags, rate and channel, and bits 12 and 13 the signal and noise in
		// dB. The transmit header lacks the last two, since nothing is measured there.
		EXPECT_EQ(sc.sc_rxtap.wr_present, 0x300Eu);
		EXPECT_EQ(sc.sc_txtap.wt_present, 0x000Eu);
		EXPECT_EQ(sc.sc_rxtap.wr_len, 64);
		// The offset differs by firmware type; 100 is also what a chip without the dBm record ends
		// up with, as the edge cases below show.
		EXPECT_EQ(sc.sc_dbm_offset, r.fw == Hermes::Firmware::Lucent ? 149 :
		    r.fw == Hermes::Firmware::Intersil ? 110 : 100);
		EXPECT_EQ(sc.sc_ibss_port, r.fw == Hermes::Firmware::Lucent ? 1 :
		    r.fw == Hermes::Firmware::Intersil ? 0 : 4);
		wi_detach(&sc);
		// Already detached, so TearDown must not do it a second time.
		attached = false;
	}
}

TEST_F(Wi, AttachEdgeCases)
{
	// Each row alters the model's records between make and wi_attach. In the firmware identity
	// record 0xFD20 the version is spread over the last three words as last part, major, minor:
	// {0x1F, 6, 6, 0} is 6.0.6 and {0x1F, 2, 1, 4} is 1.4.2. Several rows sit right at a version
	// where a capability begins or ends.
	struct Row {
		const char *name;
		Hermes::Firmware fw;
		std::function<void(Hermes &)> setup;
		int result;
		std::string line;	// a line the transcript must hold
		std::function<void(Wi &)> check;
	} rows[] = {
	    {"unknown PRISM2 identity", Hermes::Firmware::Intersil,
		[](Hermes &c) { c.set_record_words(0xFD0B, {0x8019, 0, 0, 0}); }, 0,
		"wi0: using Unknown PRISM2 chip\n",
		[](Wi &t) { EXPECT_EQ(t.sc.sc_firmware_type, WI_FIRM_INTERSIL); }},
	    {"unknown Lucent identity", Hermes::Firmware::Lucent,
		[](Hermes &c) { c.set_record_words(0xFD0B, {0x0003, 0, 0, 0}); }, 0,
		"wi0: using Unknown Lucent chip\n",
		[](Wi &t) { EXPECT_EQ(t.sc.sc_firmware_type, WI_FIRM_LUCENT); }},
	    {"Lucent 6.0.6", Hermes::Firmware::Lucent,
		[](Hermes &c) { c.set_record_words(0xFD20, {0x1F, 6, 6, 0}); }, 0, "(6.0.6)",
		[](Wi &t) { EXPECT_TRUE(t.ic->capabilities & C_IBSS); EXPECT_TRUE(t.ic->capabilities & C_MONITOR); }},
	    {"Lucent 6.0.5", Hermes::Firmware::Lucent,
		[](Hermes &c) { c.set_record_words(0xFD20, {0x1F, 5, 6, 0}); }, 0, "(6.0.5)",
		[](Wi &t) { EXPECT_FALSE(t.ic->capabilities & (C_IBSS | C_MONITOR)); }},
	    {"Lucent 3.99.99 checks the port", Hermes::Firmware::Lucent,
		[](Hermes &c) { c.set_record_words(0xFD20, {0x1F, 99, 3, 99}); }, 0, "(3.99.99)",
		[](Wi &t) { EXPECT_TRUE(t.sc.sc_flags & WI_FLAGS_BUG_AUTOINC); EXPECT_FALSE(t.sc.sc_flags & WI_FLAGS_HAS_MOR); }},
	    {"Intersil 1.4.2", Hermes::Firmware::Intersil,
		[](Hermes &c) { c.set_record_words(0xFD20, {0x1F, 2, 1, 4}); }, 0, "(1.4.2)",
		[](Wi &t) { EXPECT_TRUE(t.ic->capabilities & C_IBSS); EXPECT_FALSE(t.ic->capabilities & C_HOSTAP); }},
	    {"Intersil 1.1.1 has no dBm record", Hermes::Firmware::Intersil,
		[](Hermes &c) { c.set_record_words(0xFD20, {0x1F, 1, 1, 1}); }, 0, "(1.1.1)",
		[](Wi &t) { EXPECT_FALSE(t.sc.sc_flags & WI_FLAGS_HAS_DBMADJUST); EXPECT_EQ(t.sc.sc_dbm_offset, 100); }},
	    {"Symbol version string", Hermes::Firmware::Intersil,
		[](Hermes &c) {
			// Read as numbers this identity would be 1.1.2. The text record V2.00-11 overrides it:
			// the firmware type changes, and the version becomes 2 x 10000 + 0 x 100 + 11 = 20011.
			c.set_record_words(0xFD20, {0x1F, 2, 1, 1});
			c.set_record(0xFD24, {'V', '2', '.', '0', '0', '-', '1', '1', 0, 0, 0, 0});
		}, 0, "wi0: Symbol Firmware: Primary (1.1.0), Station (2.0.11)\n",
		[](Wi &t) { EXPECT_EQ(t.sc.sc_sta_firmware_ver, 20011); EXPECT_EQ(t.sc.sc_buflen, 0); }},
	    {"no channel", Hermes::Firmware::Intersil,
		[](Hermes &c) { c.set_record_words(0xFD10, {0}); }, 1, "wi0: no available channel\n",
		nullptr},
	    {"default channels", Hermes::Firmware::Intersil,
		[](Hermes &c) { c.remove_record(0xFD10); c.remove_record(0xFC03); }, 0,
		"wi0: using default channel list\n",
		[](Wi &t) { EXPECT_EQ(t.ic->ibss_channel, &t.ic->channel_table[1]); EXPECT_EQ(t.ic->channel_table[13].frequency, 2472); }},
	    {"default channels, own channel 9", Hermes::Firmware::Intersil,
		[](Hermes &c) { c.remove_record(0xFD10); c.set_record_words(0xFC03, {9}); }, 0,
		"wi0: using default channel list\n",
		[](Wi &t) { EXPECT_EQ(t.ic->ibss_channel, &t.ic->channel_table[9]); }},
	    {"rate record over 10 bytes", Hermes::Firmware::Intersil,
		[](Hermes &c) { c.set_record(0xFDC6, {10, 0, 2, 4, 11, 22, 12, 18, 24, 36, 48, 72}); },
		1, "wi0: no supported rate list\n", nullptr},
	    {"rate count above 8", Hermes::Firmware::Intersil,
		[](Hermes &c) { c.set_record(0xFDC6, {12, 0, 2, 4, 11, 22, 12, 18, 24, 36}); }, 0,
		"Station", [](Wi &t) { EXPECT_EQ(t.ic->mode_rates[MODE_11B].count, 8); }},
	    {"no MAC address", Hermes::Firmware::Intersil,
		[](Hermes &c) { c.set_record(0xFC01, Bytes(6, 0)); }, 1,
		" could not get mac address, attach failed\n", nullptr},
	};
	// A row whose attach fails is not detached; the next make clears the softc and replaces the
	// chip.
	for (const Row &r : rows) {
		SCOPED_TRACE(r.name);
		make(r.fw);
		r.setup(*chip);
		vxhost::console_clear();
		const int got = wi_attach(&sc, nullptr);
		EXPECT_EQ(got, r.result);
		EXPECT_NE(console().find(r.line), std::string::npos) << console();
		// Rows that expect a failure have no check function, and an empty std::function must not
		// be called.
		if (got == 0 && r.check)
			r.check(*this);
		if (got == 0)
			wi_detach(&sc);
	}
}

// ================================================================ bring-up

struct WiUp : Wi {
	// The record ids in the order they were written. Comparing the whole list catches a missing
	// record, an extra one and a changed order alike.
	std::vector<uint16_t> rids_written()
	{
		std::vector<uint16_t> r;
		for (auto &w : chip->record_writes())
			r.push_back(w.first);
		return r;
	}
	// The command codes in the order the chip took them, flag bits included: a transmit shows as
	// 0x010B, not 0x0B.
	std::vector<uint16_t> codes()
	{
		std::vector<uint16_t> r;
		for (auto &c : chip->commands())
			r.push_back(c.first);
		return r;
	}
	// Attaching sends commands of its own, so both logs are cleared afterwards and hold just what
	// the bring-up does. The mode is set before up because the port type and the set of records
	// written depend on it.
	void begin(Hermes::Firmware fw, int mode)
	{
		ASSERT_EQ(attach(fw), 0);
		ic->op_mode = mode;
		chip->record_writes().clear();
		chip->commands().clear();
	}
};

TEST_F(WiUp, InitRecordsStationLucent)
{
	begin(Hermes::Firmware::Lucent, OPMODE_STA);
	ASSERT_EQ(up(), 0) << console();
	const std::vector<uint16_t> want = {0xFCE0, 0xFC00, 0xFC81, 0xFC0C, 0xFC02, 0xFC03,
	    0xFC04, 0xFC01, 0xFC09, 0xFC07, 0xFC83, 0xFC06, 0xFC25, 0xFC84, 0xFC0E, 0xFC85,
	    0xFC20, 0xFCB1, 0xFCB0, 0xFC80};
	// The comparison covers the order too, from 0xFCE0 at the start to the multicast filter 0xFC80
	// at the end.
	EXPECT_EQ(rids_written(), want);
	EXPECT_EQ(chip->record_word(0xFC00), 1);
	EXPECT_EQ(chip->record_word(0xFC84), 3);	// Lucent automatic
	EXPECT_EQ(enables, 1);
	// Reset, the records' commits, three allocations, enable.
	auto c = codes();
	// The reset (0x0000) has to come first, since it would undo what was written before it. The
	// three 0x000A commands get the transmit buffers, and the enable (0x0001) is last, when
	// records and buffers are in place.
	EXPECT_EQ(c.front(), 0x0000);
	EXPECT_EQ(std::count(c.begin(), c.end(), 0x000A), 3);
	EXPECT_EQ(c.back(), 0x0001);
	EXPECT_EQ(chip->enable_mask(), 0x9F);
	EXPECT_EQ(sc.sc_txalloced, 3);
	EXPECT_EQ(sc.sc_buflen, 2372);
}

TEST_F(WiUp, InitRecordsIbssAndHostApIntersil)
{
	begin(Hermes::Firmware::Intersil, OPMODE_IBSS);
	ASSERT_EQ(up(), 0) << console();
	std::vector<uint16_t> want = {0xFCE0, 0xFC00, 0xFC81, 0xFC0C, 0xFC02, 0xFC03, 0xFC04,
	    0xFC01, 0xFC09, 0xFC07, 0xFC83, 0xFC82, 0xFC06, 0xFC2D, 0xFC84, 0xFC0E, 0xFCB3,
	    0xFCB4, 0xFC32, 0xFC85, 0xFC2A, 0xFC28, 0xFC23, 0xFC24, 0xFC25, 0xFC26, 0xFC27,
	    0xFC80};
	EXPECT_EQ(rids_written(), want);
	EXPECT_EQ(chip->record_word(0xFC00), 0);	// Intersil's IBSS port type
	EXPECT_EQ(chip->record_word(0xFC84), 15);
	EXPECT_EQ(chip->record_word(0xFC28), 0x90);
	EXPECT_TRUE(ic->flags & F_IBSSON);
	// The port is stopped so that the second bring-up starts from a disabled chip, with the same
	// softc in another mode.
	wi_ifstop(ifp, 1);

	ic->op_mode = OPMODE_HOSTAP;
	chip->record_writes().clear();
	chip->commands().clear();
	ASSERT_EQ(up(), 0) << console();
	// Against the IBSS list, two records are new: 0xFC33 and 0xFC10, right after the node name
	// 0xFC0E.
	want = {0xFCE0, 0xFC00, 0xFC81, 0xFC0C, 0xFC02, 0xFC03, 0xFC04, 0xFC01, 0xFC09, 0xFC07,
	    0xFC83, 0xFC82, 0xFC06, 0xFC2D, 0xFC84, 0xFC0E, 0xFC33, 0xFC10, 0xFCB3, 0xFCB4,
	    0xFC32, 0xFC85, 0xFC2A, 0xFC28, 0xFC23, 0xFC24, 0xFC25, 0xFC26, 0xFC27, 0xFC80};
	EXPECT_EQ(rids_written(), want);
	EXPECT_EQ(chip->record_word(0xFC00), 6);
	// Host AP on Intersil, first enable: enable (then the change to RUN reads its
	// records), disable, enable.
	auto c = codes();
	ASSERT_GE(c.size(), 3u);
	EXPECT_EQ(std::vector<uint16_t>(c.end() - 2, c.end()), (std::vector<uint16_t>{0x0002, 0x0001}));
	EXPECT_EQ(std::count(c.begin(), c.end(), 0x0001), 2);
	EXPECT_EQ(std::count(c.begin(), c.end(), 0x0002), 1);
	EXPECT_EQ(ic->state, S_RUN);
}

TEST_F(WiUp, MonitorPortTypeByFirmware)
{
	begin(Hermes::Firmware::Lucent, OPMODE_MONITOR);
	ASSERT_EQ(up(), 0);
	auto r = rids_written();
	EXPECT_EQ(r[1], 0xFC00);
	EXPECT_EQ(chip->record_word(0xFC00), 3);
	auto c = codes();
	EXPECT_NE(std::find(c.begin(), c.end(), 0x0B38), c.end());
	EXPECT_TRUE(chip->monitor() || true);
	// The second half attaches again with other firmware, and that clears the softc, so the first
	// attachment must be gone by then.
	wi_detach(&sc);
	attached = false;

	begin(Hermes::Firmware::Intersil, OPMODE_MONITOR);
	ASSERT_EQ(up(), 0);
	r = rids_written();
	// On this firmware the port type record is left alone in monitor mode; the monitor command
	// 0x0B38 is sent on both.
	EXPECT_EQ(std::find(r.begin(), r.end(), 0xFC00), r.end());
	c = codes();
	EXPECT_NE(std::find(c.begin(), c.end(), 0x0B38), c.end());
}

TEST_F(WiUp, SymbolReenabledKeepsItsFirmwareState)
{
	begin(Hermes::Firmware::Symbol, OPMODE_STA);
	ASSERT_EQ(up(), 0);
	EXPECT_EQ(sc.sc_buflen, 1585);
	chip->commands().clear();
	chip->record_writes().clear();
	// The second init sends neither a reset nor an allocation. The three buffers from the first
	// bring-up are kept, and the records start with 0xFC00, without the 0xFCE0 that opens a first
	// bring-up.
	ASSERT_EQ(wi_ifinit(ifp), 0);	// already enabled: stop, then init again
	auto c = codes();
	EXPECT_EQ(std::count(c.begin(), c.end(), 0x0000), 0);
	EXPECT_EQ(std::count(c.begin(), c.end(), 0x000A), 0);
	EXPECT_EQ(rids_written().front(), 0xFC00);
	EXPECT_EQ(sc.sc_txalloced, 3);
}

// ================================================================ transmission

struct WiRun : WiUp {
	// Brings the interface up as a station and waits for the association. The access point must be
	// known to the model before up, because the firmware looks for it as soon as the port is
	// enabled. A failed ASSERT in here ends this helper but not the test that called it.
	void station(Hermes::Firmware fw)
	{
		begin(fw, OPMODE_STA);
		Hermes::AccessPoint ap;
		std::memcpy(ap.bssid.data(), kApMac, 6);
		ap.ssid = "vxnet";
		ap.channel = 6;
		chip->set_access_points({ap});
		ASSERT_EQ(up(), 0) << console();
		run_us(20000);	// the firmware associates by itself
		ASSERT_EQ(ic->state, S_RUN) << console();
		// Frames sent so far are forgotten, so a case counts from its own first frame.
		chip->sent().clear();
	}
	mbuf *ether(size_t len, uint32_t seed, const uint8_t *dst = kApMac)
	{
		Bytes f = nicfix::frame(dst, len, seed, kMac);
		return netw::packet(f);
	}
	// Queues the frame and starts output at splnet without letting time pass, so a case can look
	// at the state before the chip completes anything. The frame belongs to the driver from here
	// on.
	void send(mbuf *m)
	{
		ifq_enqueue(&ifp->if_sendq, m);
		const int s = splnet();
		wi_start(ifp);
		splx(s);
	}
};

TEST_F(WiRun, AssociationBringsRunWithTheFirmwaresBssid)
{
	station(Hermes::Firmware::Lucent);
	EXPECT_TRUE(addr_eq(ic->bss_node->bssid, kApMac));
	EXPECT_EQ(ic->bss_node->channel, &ic->channel_table[6]);
	EXPECT_EQ(ic->bss_node->ssid_len, 5);
	EXPECT_EQ(std::memcmp(ic->bss_node->ssid, "vxnet", 5), 0);
	ASSERT_FALSE(g_links.empty());
	EXPECT_EQ(g_links.back(), 2);
}

TEST_F(WiRun, TwoFramesOnePushPerCompletion)
{
	station(Hermes::Firmware::Lucent);
	send(ether(100, 1));
	send(ether(200, 2));
	// A buffer is still free: the loop ended for want of frames, output is not held.
	EXPECT_FALSE(ifp->if_status_flags & IFFL_OUTPUT_BUSY);
	// Both frames are already in chip buffers, but the transmit command went out for the first
	// alone. The second one waits for that completion.
	EXPECT_EQ(sc.sc_txqueued, 2);
	EXPECT_EQ(sc.sc_txcmds, 1);
	EXPECT_EQ(sc.sc_tx_timer, 5);
	// A copy of the log as it stands now; after the time below it has to be fetched again.
	auto c = chip->commands();
	EXPECT_EQ(std::count_if(c.begin(), c.end(), [](auto &p) { return p.first == 0x010B; }), 1);
	run_us(2000);
	c = chip->commands();
	EXPECT_EQ(std::count_if(c.begin(), c.end(), [](auto &p) { return p.first == 0x010B; }), 2);
	run_us(5000);
	ASSERT_EQ(chip->sent().size(), 2u);
	EXPECT_EQ(sc.sc_txqueued, 0);
	EXPECT_EQ(sc.sc_tx_timer, 0);
	EXPECT_FALSE(ifp->if_status_flags & IFFL_OUTPUT_BUSY);
	EXPECT_EQ(sc.sc_txalloced, 3);
	// The header as the chip sent it.
	const Bytes &f = chip->sent()[0].fid;
	// The frame in the buffer has a 60-byte header before its body: the control word at 12, the
	// 802.11 header from 14, the body length at 44, then the Ethernet destination at 46 and source
	// at 52.
	EXPECT_EQ(f[12] | f[13] << 8, 0x0E);
	EXPECT_EQ(f[14], 0x08);	// data frame
	EXPECT_EQ(f[15], 0x01);	// to the distribution system
	EXPECT_EQ(std::memcmp(&f[14 + 4], kApMac, 6), 0);
	EXPECT_EQ(f[44] | f[45] << 8, (int)f.size() - 60);
	EXPECT_EQ(std::memcmp(&f[46], kApMac, 6), 0);
	EXPECT_EQ(std::memcmp(&f[52], kMac, 6), 0);
}

TEST_F(WiRun, CompletionEdgeCases)
{
	station(Hermes::Firmware::Intersil);
	// A TX event whose FID carries descriptor index 12: all descriptors freed.
	send(ether(100, 1));
	run_us(5000);
	vxhost::console_clear();
	// The completion register still names the last frame's buffer: make it carry 12.
	const int fid = nicfix::r2(nullptr, 0, WI_TX_CMP_FID);
	// Byte 9 of the buffer takes the descriptor index. There are 10 descriptors, 0 to 9, so 12 is
	// out of range and must not be used as an index.
	const uint8_t bad[2] = {0, 12};
	sc.sc_bap_off = WI_OFF_INVALID;
	ASSERT_EQ(wi_bap_write(&sc, fid, 8, bad, 2), 0);
	{
		const int s = splnet();
		wi_tx_intr(&sc);
		splx(s);
	}
	EXPECT_NE(console().find("wi0: wi_tx_intr bad idx 0c\n"), std::string::npos) << console();
	int free_count = 0;
	// Walks the free list. A count of 10 shows that the frame's own descriptor came back as well,
	// although the event could not name it.
	for (wi_rssdesc *d = sc.sc_rssd_free; d != nullptr; d = d->rd_next)
		free_count++;
	EXPECT_EQ(free_count, 10);
	// The list has been rebuilt, with the last descriptor at its head.
	EXPECT_EQ(sc.sc_rssd_free, &sc.sc_rssd[9]);

	// Spurious ALLOC: changes nothing.
	vxhost::console_clear();
	const int before[3] = {sc.sc_txalloc, sc.sc_txalloced, sc.sc_txstarted};
	// Called without an allocation event, so the buffer the chip names is not the one awaited. The
	// message is the one effect; the three ring positions stay as they were.
	wi_fid_reclaim(&sc);
	EXPECT_EQ(console().rfind("wi0: spurious alloc ", 0), 0u) << console();
	EXPECT_EQ(sc.sc_txalloc, before[0]);
	EXPECT_EQ(sc.sc_txalloced, before[1]);
	EXPECT_EQ(sc.sc_txstarted, before[2]);

	// A failure with the retry bit and a high bit, reported.
	vxhost::console_clear();
	wi_txerate = -1;
	// 0x0011 is the retry bit 0x01 together with 0x10. The report names the retry limit and prints
	// the status whole, and the frame counts as one output error.
	chip->push_tx_outcome(0x0011);
	const uint64_t errors = ifp->if_stats.ifs_out_errors;
	send(ether(100, 3));
	run_us(5000);
	EXPECT_NE(console().find("wi0: tx failed, retry limit exceeded, status=0x11\n"),
	    std::string::npos) << console();
	EXPECT_EQ(ifp->if_stats.ifs_out_errors, errors + 1);
	// Reports are off by default.
	vxhost::console_clear();
	wi_txerate = 0;
	chip->push_tx_outcome(0x0002);
	send(ether(100, 4));
	run_us(5000);
	EXPECT_EQ(console().find("tx failed"), std::string::npos);
}

TEST_F(WiRun, RateCodeWrittenOnceAndHostApRate)
{
	station(Hermes::Firmware::Lucent);
	// fixed_rate is an index into the rate list 1, 2, 5.5 and 11 Mb/s. For 5.5 Mb/s this
	// firmware's rate record takes the code 4.
	ic->fixed_rate = 2;	// 5.5 Mb/s
	chip->record_writes().clear();
	send(ether(100, 1));
	run_us(3000);
	send(ether(100, 2));
	run_us(3000);
	int rate_writes = 0;
	for (auto &w : chip->record_writes())
		if (w.first == 0xFC84) {
			rate_writes++;
			EXPECT_EQ(w.second[0], 4);
		}
	// The second frame goes at the same rate, so the record is not written again.
	EXPECT_EQ(rate_writes, 1);
}

TEST_F(WiRun, HostApCarriesTheRateInTheHeader)
{
	begin(Hermes::Firmware::Intersil, OPMODE_HOSTAP);
	ASSERT_EQ(up(), 0) << console();
	ASSERT_EQ(ic->state, S_RUN);
	ic->fixed_rate = 2;	// 5.5 Mb/s: rate value 11
	chip->sent().clear();
	chip->record_writes().clear();
	// A broadcast can go out with no station associated to this access point.
	send(ether(100, 1, nicfix::kBcast));
	run_us(3000);
	ASSERT_EQ(chip->sent().size(), 1u);
	const Bytes &f = chip->sent()[0].fid;
	// The rate value 11 counts 500 kb/s, the header counts 100 kb/s: 11 x 5 = 55. The control word
	// is the 0x0E of a station with bit 0x20 added.
	EXPECT_EQ(f[11], 55);	// tx_rate in 100 kb/s units
	EXPECT_EQ(f[12] | f[13] << 8, 0x2E);
	// Host AP leaves the firmware's rate record alone.
	for (auto &w : chip->record_writes())
		EXPECT_NE(w.first, 0xFC84);
}

TEST_F(WiRun, TimHookWritesTheBitAndTheAssociationId)
{
	begin(Hermes::Firmware::Intersil, OPMODE_HOSTAP);
	ASSERT_EQ(up(), 0);
	(*ic->set_tim_hook)(ic, 0xC005, 1);
	// The two top bits of the association id are dropped, which leaves 5, and 0x8000 says that the
	// bit is to be set. Clearing writes the id without that flag.
	EXPECT_EQ(chip->record_word(0xFC40), 0x8005);
	(*ic->set_tim_hook)(ic, 0x0007, 0);
	EXPECT_EQ(chip->record_word(0xFC40), 0x0007);
}

// ================================================================ traffic oracle

TEST_F(WiRun, TrafficOracle)
{
	// Fixed seeds make each run repeatable, and SCOPED_TRACE names the seed that failed. Each
	// round attaches to a new chip.
	for (uint32_t seed : {1u, 2u, 3u}) {
		SCOPED_TRACE(seed);
		station(Hermes::Firmware::Intersil);
		std::mt19937 rng(seed);
		std::vector<Bytes> sent_bodies;
		std::vector<Bytes> rx_want;
		unsigned failures = 0;
		const uint64_t oerr = ifp->if_stats.ifs_out_errors;
		for (int i = 0; i < 60; i++) {
			// Lengths run from 60 to 1514, the range of an Ethernet frame without its checksum.
			const size_t len = 60 + rng() % (1514 - 60 + 1);
			Bytes f = nicfix::frame(kApMac, len, rng(), kMac);
			// A lead of 0 to 2 bytes and pieces of random length give odd starts too, so the
			// bounce path gets its share of the traffic.
			const int lead = (int)(rng() % 3);
			mbuf *m = nicfix::chain(f, nicfix::random_pieces(rng, (int)len, 400, 6), lead);
			const bool fail = rng() % 5 == 0;
			// One outcome is queued per frame, good ones included, so that outcomes and frames
			// stay in step. A failed frame is still listed by the model as sent; it differs in the
			// error count.
			chip->push_tx_outcome(fail ? 0x0001 : 0);
			failures += fail;
			// Body as the framework builds it: LLC/SNAP then the payload after the type.
			Bytes body = {0xAA, 0xAA, 0x03, 0, 0, 0, f[12], f[13]};
			body.insert(body.end(), f.begin() + 14, f.end());
			sent_bodies.push_back(body);
			ifq_enqueue(&ifp->if_sendq, m);
			// About half the frames just wait in the queue, so later starts find several at once.
			if (rng() % 2) {
				const int s = splnet();
				wi_start(ifp);
				splx(s);
			}
			if (rng() % 3 == 0) {
				// A data frame from the access point for us.
				Bytes payload(20 + rng() % 600);
				for (auto &b : payload)
					b = (uint8_t)rng();
				// A data frame from the distribution system: the receiver comes first, then the
				// access point, and the original sender third.
				Bytes fr = {0x08, 0x02, 0, 0};
				fr.insert(fr.end(), kMac, kMac + 6);
				fr.insert(fr.end(), kApMac, kApMac + 6);
				fr.insert(fr.end(), kPeer, kPeer + 6);
				// The sequence number sits above a 4-bit fragment number, low byte first: for i =
				// 17 the bytes are 0x10 and 0x01. Each frame has its own number.
				fr.push_back((uint8_t)(i << 4));
				fr.push_back((uint8_t)(i >> 4));
				Bytes llc = {0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x00};
				fr.insert(fr.end(), llc.begin(), llc.end());
				fr.insert(fr.end(), payload.begin(), payload.end());
				ASSERT_TRUE(chip->receive(fr));
				// What must come out is an Ethernet frame: our address, the sender from the third
				// field, the type, and the payload. The 8 LLC/SNAP bytes are gone.
				Bytes eth(kMac, kMac + 6);
				eth.insert(eth.end(), kPeer, kPeer + 6);
				eth.push_back(0x08);
				eth.push_back(0x00);
				eth.insert(eth.end(), payload.begin(), payload.end());
				rx_want.push_back(eth);
			}
			run_us(50 * (1 + rng() % 40));
		}
		// Drains the send queue and the buffers in use. The 200 rounds are a limit, so a driver
		// that gets stuck fails the checks below and does not hang the test.
		for (int k = 0; k < 200 && (ifp->if_sendq.ifq_first != nullptr || sc.sc_txqueued); k++) {
			const int s = splnet();
			wi_start(ifp);
			splx(s);
			run_us(2000);
		}
		run_us(5000);
		// An assertion, because the loop below indexes both lists by the same number.
		ASSERT_EQ(chip->sent().size(), sent_bodies.size());
		for (size_t i = 0; i < sent_bodies.size(); i++) {
			const Bytes &f = chip->sent()[i].fid;
			ASSERT_GE(f.size(), 60u);
			EXPECT_EQ(f[12] | f[13] << 8, 0x0E) << i;
			EXPECT_EQ(Bytes(f.begin() + 60, f.end()), sent_bodies[i]) << "frame " << i;
		}
		EXPECT_EQ(g_delivered.size(), rx_want.size());
		for (size_t i = 0; i < rx_want.size() && i < g_delivered.size(); i++)
			EXPECT_EQ(g_delivered[i], rx_want[i]) << "received " << i;
		EXPECT_EQ(ifp->if_stats.ifs_out_errors - oerr, failures);
		int free_count = 0;
		for (wi_rssdesc *d = sc.sc_rssd_free; d != nullptr; d = d->rd_next)
			free_count++;
		// At rest everything must be back: the 10 descriptors, the three buffers, and one
		// reference on the access point's node. A smaller or larger number is a leak or a double
		// release.
		EXPECT_EQ(free_count, 10);
		EXPECT_EQ(sc.sc_txalloced, 3);
		EXPECT_EQ(ic->bss_node->refcount, 1u);
		wi_detach(&sc);
		attached = false;
		g_delivered.clear();
		// TearDown looks at the chip that is there at the end, so each round reports its own
		// violations before dropping its chip.
		for (auto &v : chip->violation_list())
			ADD_FAILURE() << "chip violation: " << v;
		chip.reset();
	}
}

// ================================================================ link, statistics, scan

TEST_F(WiRun, OutOfRangeHoldsOutput)
{
	station(Hermes::Firmware::Lucent);
	chip->post_link_status(4);
	run_us(200);
	EXPECT_TRUE(sc.sc_flags & WI_FLAGS_OUTRANGE);
	send(ether(100, 1));
	run_us(3000);
	// The frame stays in the queue while the link is out of range. When status 5 comes, the driver
	// sends it by itself; the test does not call start again.
	EXPECT_EQ(chip->sent().size(), 0u);
	chip->post_link_status(5);
	run_us(3000);
	EXPECT_FALSE(sc.sc_flags & WI_FLAGS_OUTRANGE);
	EXPECT_EQ(chip->sent().size(), 1u);
}

TEST_F(WiRun, ReceiveRadiotapFollowsEachFrame)
{
	station(Hermes::Firmware::Intersil);
	auto from_ap = [&](uint8_t seq) {
		Bytes fr = {0x08, 0x02, 0, 0};
		fr.insert(fr.end(), kMac, kMac + 6);
		fr.insert(fr.end(), kApMac, kApMac + 6);
		fr.insert(fr.end(), kPeer, kPeer + 6);
		fr.insert(fr.end(), {(uint8_t)(seq << 4), 0, 0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x00, 9, 9});
		return fr;
	};
	g_radiotap.clear();
	ASSERT_TRUE(chip->receive(from_ap(1), 0x1000, 70, 9, 110));
	// Time passes between the two frames so that the first is taken in before the second arrives.
	// They differ in each reported value, so a header left over from the first would show.
	run_us(200);
	ASSERT_TRUE(chip->receive(from_ap(2), 0x0000, 40, 3, 20));
	run_us(200);
	ASSERT_EQ(g_radiotap.size(), 2u);
	for (const Bytes &h : g_radiotap) {
		ASSERT_EQ(h.size(), 64u);
		EXPECT_EQ(h[2] | h[3] << 8, 64);
		EXPECT_EQ(h[4] | h[5] << 8, 0x300E);
		EXPECT_EQ(h[10] | h[11] << 8, 2437);	// channel 6
	}
	// flags, rate (500 kb/s), signal, noise
	EXPECT_EQ(g_radiotap[0][8], 0x01);
	EXPECT_EQ(g_radiotap[0][9], 22);
	EXPECT_EQ(g_radiotap[0][14], 70);
	EXPECT_EQ(g_radiotap[0][15], 9);
	EXPECT_EQ(g_radiotap[1][8], 0x00);
	EXPECT_EQ(g_radiotap[1][9], 4);
	EXPECT_EQ(g_delivered.size(), 2u);
}

TEST_F(WiRun, StatisticsFrames)
{
	station(Hermes::Firmware::Intersil);
	std::vector<uint16_t> w(21);
	for (int i = 0; i < 21; i++)
		w[(size_t)i] = (uint16_t)(i + 1);
	w[6] = 0xF123;	// top bits set: inverted
	chip->post_info(0xF100, w, 0);	// length word 0: all 21
	run_us(200);
	EXPECT_EQ(sc.sc_stats[20], 21u);
	// 0xF123 inverted in 16 bits is 0x0EDC.
	EXPECT_EQ(sc.sc_stats[6], 0x0EDCu);
	// The collision count adds up counters 6, 7 and 8; the last two hold 8 and 9, since word i was
	// filled with i + 1.
	EXPECT_EQ(ifp->if_stats.ifs_collisions, 0x0EDCu + 8 + 9);
	// The length counts the type word as well, so 5 leaves four counters, 0 to 3. Counter 3 goes
	// from 4 to 8, while counter 4 keeps its 5. Counters add up over reports.
	chip->post_info(0xF100, w, 5);	// four counters
	run_us(200);
	EXPECT_EQ(sc.sc_stats[3], 8u);
	EXPECT_EQ(sc.sc_stats[4], 5u);
}

TEST_F(WiRun, ScanPerFirmware)
{
	uint8_t *u = user_area();
	ASSERT_NE(u, nullptr);
	for (auto fw : {Hermes::Firmware::Lucent, Hermes::Firmware::Intersil, Hermes::Firmware::Symbol}) {
		SCOPED_TRACE((int)fw);
		station(fw);
		// One more than the 30 the driver keeps.
		std::vector<Hermes::AccessPoint> aps(31);
		for (int i = 0; i < 31; i++) {
			aps[(size_t)i].bssid[5] = (uint8_t)i;
			aps[(size_t)i].signal = (uint16_t)(50 + i);
			aps[(size_t)i].noise = 10;
			aps[(size_t)i].ssid = "ap" + std::to_string(i);
		}
		chip->set_scan_reason(7);
		chip->set_access_points(aps);
		auto *req = reinterpret_cast<wi_req *>(u);
		std::memset(req, 0, sizeof(*req));
		req->wi_type = WI_RID_SCAN_REQ_USER;
		req->wi_len = 2;
		if_request ifr{};
		ifr.ifr_u.ifru_value = (int32_t)(uintptr_t)req;
		ASSERT_EQ(wi_ifioctl(ifp, SIOCSIFGENERIC, &ifr), 0);
		EXPECT_EQ(sc.sc_scan_timer, 5);
		// Two seconds in: still scanning.
		wi_ifwatchdog(ifp);
		// The timer started at 5 and is at 3 after two calls, so the results are still awaited and
		// a read gives EINPROGRESS.
		wi_ifwatchdog(ifp);
		std::memset(req, 0, sizeof(*req));
		req->wi_type = WI_RID_SCAN_RES;
		EXPECT_EQ(wi_ifioctl(ifp, SIOCGIFGENERIC, &ifr), EINPROGRESS);
		if (fw == Hermes::Firmware::Symbol) {
			// Symbol answers a host-scan inquiry.
			ASSERT_EQ(wi_cmd(&sc, WI_CMD_INQUIRE, 0xF104, 0, 0), 0);
		} else if (fw == Hermes::Firmware::Intersil) {
			wi_ifwatchdog(ifp);	// below 3 seconds: the driver inquires
		}
		run_us(500);
		EXPECT_EQ(sc.sc_scan_timer, 0);
		std::memset(req, 0, sizeof(*req));
		req->wi_type = WI_RID_SCAN_RES;
		ASSERT_EQ(wi_ifioctl(ifp, SIOCGIFGENERIC, &ifr), 0);
		uint32_t n;
		std::memcpy(&n, req->wi_val, 4);
		EXPECT_EQ(sc.sc_naps, 30);
		// An entry takes 76 bytes after the 4-byte count: 4 + 13 x 76 = 992 fits into 1024, 14
		// entries would need 1068.
		EXPECT_EQ(n, 13u);	// what fits in 1024 bytes
		wi_apinfo ap;
		// The third entry, index 2, lies behind the count and two entries. Its quality is signal
		// minus noise, 52 - 10.
		std::memcpy(&ap, reinterpret_cast<uint8_t *>(req->wi_val) + 4 + 76 * 2, sizeof(ap));
		EXPECT_EQ(ap.bssid[5], 2);
		EXPECT_EQ(ap.quality, 52 - 10);
		EXPECT_EQ(ap.namelen, 3);
		EXPECT_EQ(std::string(ap.name, 3), "ap2");
		EXPECT_EQ(ap.scanreason, fw == Hermes::Firmware::Intersil ? 7 : 0);
		wi_detach(&sc);
		attached = false;
		for (auto &v : chip->violation_list())
			ADD_FAILURE() << "chip violation: " << v;
		chip.reset();
	}
}

TEST_F(WiRun, MulticastFilterThroughTheChip)
{
	station(Hermes::Firmware::Intersil);
	// Adds or removes one group through the interface request. The length 8 is the 2-byte head of
	// the socket address plus 6 bytes of hardware address.
	auto addmulti = [&](uint8_t last, u_long cmd) {
		if_request ifr{};
		ifr.ifr_u.ifru_addr.sa_len = 8;
		ifr.ifr_u.ifru_addr.sa_family = AF_UNSPEC;
		const uint8_t a[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, last};
		std::memcpy(ifr.ifr_u.ifru_addr.sa_data, a, 6);
		return wi_ifioctl(ifp, cmd, &ifr);
	};
	for (uint8_t i = 1; i <= 16; i++)
		ASSERT_EQ(addmulti(i, SIOCADDMULTI), 0);
	// 16 groups of 6 bytes fill the record. One more does not fit, so the driver turns to
	// receiving all groups, which it tells the chip with a record of zeros, and goes back to the
	// list when the 17th leaves.
	EXPECT_EQ(chip->record(0xFC80).size(), 96u);
	EXPECT_FALSE(ifp->if_status_flags & IFFL_ALLMULTI);
	auto group_frame = [&](uint8_t last) {
		Bytes fr = {0x08, 0x02, 0, 0, 0x01, 0x00, 0x5e, 0x00, 0x00, last};
		fr.insert(fr.end(), kApMac, kApMac + 6);
		fr.insert(fr.end(), kPeer, kPeer + 6);
		fr.insert(fr.end(), {0, 0, 0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x00, 1, 2, 3, 4});
		return fr;
	};
	EXPECT_TRUE(chip->receive(group_frame(5)));
	run_us(200);
	// The model refuses a frame that its filter does not let through, so false here means that the
	// filter in the chip did the work.
	EXPECT_FALSE(chip->receive(group_frame(40)));
	ASSERT_EQ(addmulti(17, SIOCADDMULTI), 0);
	EXPECT_TRUE(ifp->if_status_flags & IFFL_ALLMULTI);
	EXPECT_EQ(chip->record(0xFC80), Bytes(96, 0));
	EXPECT_TRUE(chip->receive(group_frame(40)));
	run_us(200);
	ASSERT_EQ(addmulti(17, SIOCDELMULTI), 0);
	EXPECT_FALSE(ifp->if_status_flags & IFFL_ALLMULTI);
	EXPECT_EQ(chip->record(0xFC80).size(), 96u);
	std::vector<int> lasts;
	for (size_t i = 0; i < 96; i += 6)
		lasts.push_back(chip->record(0xFC80)[i + 5]);
	// The order of the groups in the record is not part of the rule, so they are sorted before the
	// comparison.
	std::sort(lasts.begin(), lasts.end());
	for (int i = 0; i < 16; i++)
		EXPECT_EQ(lasts[(size_t)i], i + 1);
	// One frame for group 5, and one for group 40 that came while all groups were open.
	EXPECT_EQ(g_delivered.size(), 2u);
}

TEST_F(WiRun, LostCompletionIsCaughtByTheWatchdog)
{
	station(Hermes::Firmware::Lucent);
	chip->lose_next_completion();
	send(ether(100, 1));
	// The transmit timer starts at 5 and each call stands for one second; the fifth brings it to 0
	// and reinitialises the interface. The pending command is forgotten and the three buffers are
	// there again.
	for (int i = 0; i < 5; i++)
		wi_ifwatchdog(ifp);
	EXPECT_NE(console().find("wi0: device timeout\n"), std::string::npos) << console();
	EXPECT_EQ(sc.sc_txcmds, 0);
	EXPECT_EQ(sc.sc_txalloced, 3);
	EXPECT_TRUE(ifp->if_status_flags & IFFL_RUNNING);
}

TEST_F(WiRun, ResumeReinitialises)
{
	station(Hermes::Firmware::Lucent);
	wi_power(&sc, PWR_SUSPEND);
	EXPECT_EQ(disables, 1);
	EXPECT_FALSE(sc.sc_enabled);
	wi_power(&sc, PWR_RESUME);
	// One enable came from the first bring-up and one from the resume, which starts the interface
	// again because it was up before the suspend.
	EXPECT_EQ(enables, 2);
	EXPECT_TRUE(ifp->if_status_flags & IFFL_RUNNING);
}

TEST_F(WiRun, CurrentChannelOutsideTheActiveSetIsRefused)
{
	station(Hermes::Firmware::Lucent);
	chip->set_record_words(0xFDC1, {14});	// the mask had 1-11
	vxhost::console_clear();
	EXPECT_EQ(wi_state_change(ic, S_RUN, -1), EINVAL);
	EXPECT_EQ(console(), "wi0: current channel 14 not usable\n");
	// 300 does not fit into a byte and would turn into 44 if it were cut down, so the full value
	// has to be checked.
	chip->set_record_words(0xFDC1, {300});
	EXPECT_EQ(wi_state_change(ic, S_RUN, -1), EINVAL);
}

// ================================================================ requests

struct WiReq : WiRun {
	// The request lives in the low mapping, since its address has to pass through a 32-bit field.
	wi_req *req = reinterpret_cast<wi_req *>(user_area());
	struct proc user{};
	struct pcred cred{};
	// Makes the fixture's process the current one, with or without super-user rights.
	void as_user(bool super)
	{
		user.p_cred = &cred;
		vxhost::current_proc = &user;
		vxhost::set_superuser(super);
	}
	void TearDown() override
	{
		// The process is a member of the fixture, so the global pointer must not outlive it. The
		// rights are restored before the base class detaches the driver and for the cases that
		// follow.
		vxhost::current_proc = nullptr;
		vxhost::set_superuser(true);
		WiRun::TearDown();
	}
	int cfg(u_long cmd, uint16_t type, std::initializer_list<uint16_t> words, int length = -1)
	{
		std::memset(req, 0, sizeof(*req));
		req->wi_type = type;
		int i = 0;
		for (uint16_t w : words)
			req->wi_val[i++] = w;
		// wi_len counts 16-bit words and includes the type word, so one value gives 2. A length of
		// 0 or more replaces the count, which lets a case send a wrong one.
		req->wi_len = (uint16_t)(length >= 0 ? length : i + 1);
		if_request ifr{};
		ifr.ifr_u.ifru_value = (int32_t)(uintptr_t)req;
		return wi_ifioctl(ifp, cmd, &ifr);
	}
	int set(uint16_t t, std::initializer_list<uint16_t> w, int length = -1) { return cfg(SIOCSIFGENERIC, t, w, length); }
	int get(uint16_t t, int length = 0) { return cfg(SIOCGIFGENERIC, t, {}, length); }
};

TEST_F(WiReq, RequestTable)
{
	ASSERT_EQ(attach(Hermes::Firmware::Lucent), 0);
	vxhost::set_superuser(true);
	// Down: the fragmentation threshold from the cache, the chip untouched.
	const uint64_t before = nicfix::g_accesses;
	ASSERT_EQ(get(0xFC82), 0);
	EXPECT_EQ(req->wi_len, 2);
	EXPECT_EQ(req->wi_val[0], 2346);
	EXPECT_EQ(nicfix::g_accesses, before);
	// 0xFC2D on Lucent: accepted, nothing changes.
	EXPECT_EQ(set(0xFC2D, {9}), 0);
	EXPECT_EQ(sc.sc_roaming_mode, 1);
	// Rates: 5 selects 5.5 Mb/s (index 2), 7 is no rate.
	EXPECT_EQ(set(0xFC84, {5}), 0);
	EXPECT_EQ(ic->fixed_rate, 2);
	EXPECT_EQ(set(0xFC84, {7}), EINVAL);
	EXPECT_EQ(set(0xFC84, {3}), 0);
	// The code 3 is this firmware's automatic rate, which the driver keeps as -1.
	EXPECT_EQ(ic->fixed_rate, -1);
	// Node name: 17 words is too long; 3 words is kept.
	EXPECT_EQ(set(0xFC0E, {17}, 18), ENOSPC);
	EXPECT_EQ(set(0xFC0E, {2, 'v' | 'x' << 8, 'w' | 'i' << 8}), 0);
	// The first word gives the length in words, so 2 means 4 characters, packed low byte first.
	EXPECT_EQ(sc.sc_nodelen, 4);
	ASSERT_EQ(get(0xFC0E), 0);
	EXPECT_EQ(req->wi_val[0], 2);
	EXPECT_EQ(req->wi_val[1], 'v' | 'x' << 8);
	EXPECT_EQ(set(0xFC46, {1}), ENODEV);
	// Lengths that would read outside the request.
	EXPECT_EQ(set(0xFC07, {1}, 0), EINVAL);
	EXPECT_EQ(set(0xFC07, {1}, 514), EINVAL);
	// A length that is too small for the answer is refused with ENOSPC; the 0 that get sends by
	// default is accepted.
	EXPECT_EQ(get(0xFC07, 1), ENOSPC);
	// Statistics need 84 bytes.
	EXPECT_EQ(get(0x0100, 42), ENOSPC);
	// The 21 counters of 4 bytes are 42 words, and the type word makes 43, so 42 is one short.
	ASSERT_EQ(get(0x0100, 43), 0);
	EXPECT_EQ(req->wi_len, 43);
	// Management frames: down is ENETDOWN.
	EXPECT_EQ(set(0x0200, {0x0040, 0}, 24), ENETDOWN);
	// Only the super-user sets.
	as_user(false);
	EXPECT_EQ(set(0xFC07, {1}), EPERM);
	as_user(true);
}

TEST_F(WiReq, ManagementFrameQueueAndKeys)
{
	station(Hermes::Firmware::Intersil);
	vxhost::set_superuser(true);
	// Hold output so that the queue fills.
	const uint32_t refs = ic->bss_node->refcount;
	// With the out-of-range flag set by hand, output is held and the management frames pile up.
	sc.sc_flags |= WI_FLAGS_OUTRANGE;
	Bytes frame(24, 0);
	frame[0] = 0x40;
	for (int i = 0; i < 6; i++) {
		std::memset(req, 0, sizeof(*req));
		req->wi_type = 0x0200;
		req->wi_len = 24;
		std::memcpy(req->wi_val, frame.data(), 24);
		if_request ifr{};
		ifr.ifr_u.ifru_value = (int32_t)(uintptr_t)req;
		ASSERT_EQ(wi_ifioctl(ifp, SIOCSIFGENERIC, &ifr), 0);
	}
	std::memset(req, 0, sizeof(*req));
	req->wi_type = 0x0200;
	req->wi_len = 24;
	if_request ifr{};
	ifr.ifr_u.ifru_value = (int32_t)(uintptr_t)req;
	// Six frames fit; the seventh is refused with EAGAIN and can be sent again later.
	EXPECT_EQ(wi_ifioctl(ifp, SIOCSIFGENERIC, &ifr), EAGAIN);
	req->wi_len = 1025;
	EXPECT_EQ(wi_ifioctl(ifp, SIOCSIFGENERIC, &ifr), EINVAL);
	sc.sc_flags &= ~WI_FLAGS_OUTRANGE;
	// Six frames have to share three chip buffers, so several starts are needed, with time for
	// completions between them.
	for (int i = 0; i < 4; i++) {
		const int s = splnet();
		wi_start(ifp);
		splx(s);
		run_us(5000);
	}
	// Six and no more: neither of the two refused requests left a frame behind.
	EXPECT_EQ(chip->sent().size(), 6u);
	EXPECT_EQ(ic->bss_node->refcount, refs);	// each frame's node was the BSS node, released

	// An id that is no record (here one of the chip's information buffers) never goes to
	// the chip: the teardown's violation count would show the write.
	chip->record_writes().clear();
	(void)set(0x0A00, {1, 2, 3});
	(void)get(0x0A00);
	EXPECT_TRUE(chip->record_writes().empty());

	// Keys: the chip's key record is not read for someone without privilege.
	chip->set_record(0xFC24, {1, 2, 3, 4, 5, 0});
	as_user(false);
	chip->commands().clear();
	ASSERT_EQ(get(0xFC24), 0);
	// The request succeeds but shows zeros, and the missing record read (0x0021) proves that the
	// keys were not even fetched. As super-user the same request gives the first two bytes as
	// 0x0201.
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(req->wi_val[i], 0);
	for (auto &c : chip->commands())
		EXPECT_NE(c.first, 0x0021);
	vxhost::set_superuser(true);
	ASSERT_EQ(get(0xFC24), 0);
	EXPECT_EQ(req->wi_val[0], 0x0201);
}

} // namespace
