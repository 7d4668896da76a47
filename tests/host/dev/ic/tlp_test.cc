// The tulip driver over the simulator's controller: the serial ROM read through CSR9,
// the ROM formats and address forms over built images, and the receive filter loaded
// through the transmit ring and then applied by the model to frames from the wire.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <iterator>
#include <string>
#include <vector>

#include "host.h"
#include "mbuf_world.h"
#include "dev/mii/mii_autoconf_fake.h"
#include "sim/dev/microwire_eeprom.h"
#include "sim/dev/pci.h"
#include "sim/dev/tulip.h"
#include "sim/dev/v962.h"

#include "dev/ic/tulipreg.h"
#include "dev/ic/tulipvar.h"
#include "dev/pci/pcivar.h"
#include "vorir/machdep.h"
#include "vorir/pci_machdep.h"
#include "kern/systm.h"
#include "kern/callout.h"
#include "net/if_dl.h"
#include "net/if_ether.h"

using namespace vx;

/* Quiet-boot texts are not part of the transcripts compared here. */
namespace vx {
void aprint_naive(const char *, ...) {}
/* The entropy pool and the hook lists are not part of these tests. */
void rnd_add_uint32(struct rnd_source *, uint32_t) {}
void rnd_attach_source(struct rnd_source *, const char *, uint32_t, uint32_t) {}
// Its address serves as a handle that is not null for both kinds of hook; the disestablish
// functions ignore it.
static int g_hook;
void *shutdownhook_establish(void (*)(void *), void *) { return &g_hook; }
void *powerhook_establish(void (*)(int, void *), void *) { return &g_hook; }
void shutdownhook_disestablish(void *) {}
void powerhook_disestablish(void *) {}
void rnd_detach_source(struct rnd_source *) {}
} // namespace vx

namespace {

using Bytes = std::vector<uint8_t>;

// Interrupt levels from the model go nowhere. The tests call tlp_intr(), tlp_rxintr() or
// tlp_txintr() themselves, which fixes the moment the driver reacts.
struct NoIrq : sim::IrqLine {
	void set(bool) override {}
};

// Host memory reached through the bridge's inbound window at PCI 0x80000000.
constexpr uint32_t kPciRam = 0x80000000;
// Offsets in ram for the hand-built descriptor rings and their receive buffers. Eight buffers of
// 0x800 bytes end at 0x24000, below 0x40000 where the bounce regions of the later fixtures begin.
constexpr uint32_t kControl = 0x10000, kRxBuffers = 0x20000;

// The bus-space functions are plain function pointers, so they find the controller of the running
// test through this pointer, which SetUp sets.
sim::Tulip *g_nic;

// With a register shift of 3 the registers lie 8 bytes apart, so the shift turns an offset back
// into a CSR number: 0x30 is CSR6.
uint32_t csr_r4(void *, bus_space_handle_t, bus_size_t o) { return g_nic->csr_read((unsigned)o >> 3); }
void csr_w4(void *, bus_space_handle_t, bus_size_t o, uint32_t v) { g_nic->csr_write((unsigned)o >> 3, v); }
// Enough for fixtures whose descriptors lie directly in the model's memory, where there is nothing
// to copy. The data-path fixtures replace it with b_sync.
void no_sync(bus_dma_tag_t, bus_dmamap_t, bus_addr_t, bus_size_t, int) {}

// A file that cannot be opened gives an empty vector, which the caller's size check reports.
Bytes read_file(const char *path)
{
	std::ifstream f(path, std::ios::binary);
	return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// One controller on a PCI bus behind the bridge, with a softc filled in by hand as far as the ROM,
// filter and PHY tests need it. No attach is run here; derived fixtures add rings, DMA functions
// or a real attach.
struct Tlp : ::testing::Test {
	sim::Clock clock;
	Bytes ram = Bytes(1 << 20);
	sim::PciBus bus;
	// The bridge holds a pointer to the bytes of ram, so the vector must not be resized while the
	// fixture lives.
	sim::V962 bridge{clock, bus, ram.data(), (uint32_t)ram.size()};
	NoIrq irq;
	sim::Tulip nic{clock, bus, &irq};

	bus_space_tag st{};
	mips_bus_dma_tag dmat{};
	mips_bus_dmamap cdmap{};
	tlp_softc sc{};
	alignas(8) uint8_t sdl_buf[32]{};
	const uint8_t me[6] = {0x00, 0x50, 0x64, 0x00, 0x00, 0x01};

	void SetUp() override
	{
		mbw::start();
		g_nic = &nic;
		bus.attach(0, 0, &nic);
		// Offset 4 is the PCI command register. Its low three bits enable I/O space, memory space
		// and bus mastering, and without the last the controller could not fetch descriptors.
		nic.config_write(0x04, 0x0007, 0x3);
		nic.set_cable(true);
		// Twice the PHY's negotiation time passes, so the link is up before a test starts; frames
		// given to the model depend on it.
		clock.advance(clock.cycles_for_ns(2 * sim::MiiPhy::kDefaultAutonegNs));
		st.bs_r_4 = csr_r4;
		st.bs_w_4 = csr_w4;
		dmat._dmamap_sync = no_sync;
		sc.sc_st = &st;
		sc.sc_dmat = &dmat;
		// Has to match the shift by 3 in csr_r4() and csr_w4().
		sc.sc_regshift = 3;
		sc.sc_chip = TULIP_CHIP_21143;
		std::snprintf(sc.sc_dev.dv_xname, sizeof sc.sc_dev.dv_xname, "tlp0");
		auto *sdl = reinterpret_cast<sockaddr_link *>(sdl_buf);
		sdl->sdl_alen = 6;
		std::memcpy(sdl_lladdr(sdl), me, 6);
		sc.sc_ethercom.ec_if.if_sadl = sdl;
		list_init(&sc.sc_ethercom.eth_multi_list);
	}
	void TearDown() override
	{
		// The buffer comes either from the driver's own ROM read or from load_rom(). Both use the
		// same allocation type, so one free covers them.
		if (sc.sc_srom != nullptr)
			free(sc.sc_srom, M_DEVBUF);
		ifmedia_delete_instance(&sc.sc_mii.mii_media, IFM_INST_ANY);
		miifake::reset();
	}

	// Puts an image where the driver keeps the ROM it has read, skipping the serial protocol. The
	// previous buffer is freed, so a test can go through many images. The image must hold at least
	// 128 bytes.
	void load_rom(const Bytes &image)
	{
		if (sc.sc_srom != nullptr)
			free(sc.sc_srom, M_DEVBUF);
		sc.sc_srom = static_cast<uint8_t *>(malloc(128, M_DEVBUF, M_WAITOK));
		std::memcpy(sc.sc_srom, image.data(), 128);
		sc.sc_srom_addrbits = 6;
	}
};

TEST_F(Tlp, ReadsTheRomThroughTheModel)
{
	Bytes pattern = read_file(TLP_SROM_PATTERN);
	ASSERT_EQ(pattern.size(), 128u);
	// The pattern goes into the model's serial ROM and must come back unchanged through the CSR9
	// pins, which checks both the bit order and the address width the driver finds out for itself.
	nic.srom().load(pattern);
	EXPECT_EQ(tlp_read_srom(&sc), 1);
	EXPECT_EQ(sc.sc_srom_addrbits, 6);	// a 93C46: 64 words
	EXPECT_EQ(Bytes(sc.sc_srom, sc.sc_srom + 128), pattern);
	EXPECT_EQ(vxhost::console(), "");
}

TEST_F(Tlp, TheDebugSwitchPrintsTheSizeAndTheImage)
{
	Bytes image(128, 0);
	image[0] = 0xab;
	nic.srom().load(image);
	// The switch is a global of the driver, so it is turned off right after the read and does not
	// change the console output of later tests.
	tlp_srom_debug = 1;
	tlp_read_srom(&sc);
	tlp_srom_debug = 0;
	const std::string &out = vxhost::console();
	// Searching with rfind from position 0 succeeds there only if the console begins with this
	// text. The rest of the dump is left unchecked.
	EXPECT_EQ(out.rfind("tlp0: SROM size is 2^6*16 bits (128 bytes)\nSROM CONTENTS:\n\t0xab 0x00 ", 0),
	    0u) << out;
}

// An image with the standard CRC over bytes 0-125 stored at 126 (CRC-32 as the ROM
// convention has it: the complement of the low 16 bits of the little-endian CRC).
uint16_t rom_crc(const Bytes &img, size_t n)
{
	uint32_t crc = 0xffffffff;
	for (size_t i = 0; i < n; i++) {
		// The polynomial is in its reflected form, so each byte enters at the low end and the
		// register shifts right.
		crc ^= img[i];
		for (int b = 0; b < 8; b++)
			crc = (crc >> 1) ^ ((crc & 1) ? 0xedb88320u : 0);
	}
	return (uint16_t)((crc ^ 0xffffffff) & 0xffff);
}
// Stores the low byte first: 0x1234 at 126 puts 0x34 there and 0x12 at 127.
void put16(Bytes &img, size_t off, uint16_t v)
{
	img[off] = (uint8_t)v;
	img[off + 1] = (uint8_t)(v >> 8);
}
// Builds the header of an ISV image: version at byte 18, controller count at 19, base address at
// 20-25, and from 26 on three bytes per controller, the device number and a 16-bit leaf offset
// (64, 80, and so on). The count is separate from the list of devices, so a test can make it claim
// more entries than there are.
Bytes isv_image(int count, std::vector<uint8_t> devnos, bool crc)
{
	Bytes img(128, 0);
	img[18] = 1;
	img[19] = (uint8_t)count;
	const uint8_t base[6] = {0x00, 0x50, 0x64, 0x10, 0x20, 0x30};
	std::memcpy(&img[20], base, 6);
	for (size_t i = 0; i < devnos.size(); i++) {
		img[26 + 3 * i] = devnos[i];
		put16(img, 27 + 3 * i, (uint16_t)(64 + 16 * i));
	}
	// Comes last, because the CRC covers all bytes written before it.
	if (crc)
		put16(img, 126, rom_crc(img, 126));
	return img;
}

TEST_F(Tlp, CrcAndIsvRules)
{
	Bytes good = isv_image(1, {0}, true);
	good[0] = 0x55;	// identification block may hold anything once the CRC is right
	put16(good, 126, rom_crc(good, 126));
	// The second accepted form has its CRC at byte 94, over the 94 bytes in front of it.
	Bytes alt = isv_image(1, {0}, false);
	alt[0] = 0x55;
	put16(alt, 94, rom_crc(alt, 94));
	// One flipped bit breaks the CRC. Since byte 0 is not zero either, the rule for images without
	// a CRC cannot accept it in its place, so both verdicts are 0.
	Bytes offby1 = good;
	offby1[126] ^= 1;
	// An image without a CRC still passes as ISV when the word at 126 is 0 or 0xffff, the version
	// is 1, the count is not zero and the identification block is zero. The images that follow
	// break one of these conditions each.
	Bytes nocrc_ff = isv_image(2, {9, 10}, false);
	put16(nocrc_ff, 126, 0xffff);
	Bytes nocrc_0 = isv_image(2, {9, 10}, false);
	Bytes v2 = nocrc_0;
	v2[18] = 2;
	Bytes count0 = isv_image(0, {}, false);
	Bytes idblock = nocrc_0;
	idblock[5] = 1;
	Bytes crcword = nocrc_0;
	put16(crcword, 126, 0x1234);

	// The CRC verdict and the ISV verdict are separate columns, because the two rows without a CRC
	// are accepted although the CRC check fails.
	struct Row { const char *name; const Bytes *img; int crcok, isv; } rows[] = {
		{"good CRC", &good, 1, 1},
		{"CRC over 94 bytes", &alt, 1, 1},
		{"CRC off by one", &offby1, 0, 0},
		{"version 1, no CRC, word 0xffff", &nocrc_ff, 0, 1},
		{"version 1, no CRC, word 0", &nocrc_0, 0, 1},
		{"version 2 without CRC", &v2, 0, 0},
		{"no controllers", &count0, 0, 0},
		{"identification block not zero", &idblock, 0, 0},
		{"some other CRC word", &crcword, 0, 0},
	};
	for (const Row &r : rows) {
		EXPECT_EQ(tlp_srom_crcok(r.img->data()), r.crcok) << r.name;
		EXPECT_EQ(tlp_isv_srom(r.img->data()), r.isv) << r.name;
	}
}

TEST_F(Tlp, IsvAddressOfEachPort)
{
	// The port's address is the base address plus the position of its entry: device 10 is the
	// second entry of {9, 10}, so the last byte 0x30 becomes 0x31. For the count of 255, only 34
	// entries of three bytes fit between byte 26 and the end of the image, so the search has to
	// stop before the count does.
	struct Row { int count; std::vector<uint8_t> devnos; int devno; int ok; uint8_t last; } rows[] = {
		{2, {9, 10}, 10, 1, 0x31},
		{2, {9, 10}, 9, 1, 0x30},
		{2, {9, 10}, 11, 0, 0},
		{1, {4}, 7, 1, 0x30},	// a single entry serves whatever the device number
		// A count beyond what the image holds stops at its end.
		{255, {1, 2}, 77, 0, 0},
	};
	for (const Row &r : rows) {
		load_rom(isv_image(r.count, r.devnos, true));
		sc.sc_devno = r.devno;
		// Filled with a value found in no expected address, so that a write on the failing path
		// shows.
		uint8_t ea[6] = {0xee, 0xee, 0xee, 0xee, 0xee, 0xee};
		EXPECT_EQ(tlp_isv_srom_enaddr(&sc, ea), r.ok) << r.devno;
		if (r.ok) {
			const uint8_t want[6] = {0x00, 0x50, 0x64, 0x10, 0x20, r.last};
			EXPECT_EQ(std::memcmp(ea, want, 6), 0);
		} else
			EXPECT_EQ(ea[0], 0xee);	// left alone
	}
}

TEST_F(Tlp, OldLayouts)
{
	// Address at 0-5, the rest 0x00/0xff.
	Bytes plain(128, 0xff);
	const uint8_t a[6] = {0x00, 0x40, 0x05, 0x11, 0x22, 0x33};
	std::memcpy(&plain[0], a, 6);
	Bytes maker(128, 0);
	// Fills the image with varied bytes to show that this address prefix is accepted without a
	// look at the rest.
	for (size_t i = 0; i < 128; i++)
		maker[i] = (uint8_t)(i * 7 + 3);
	maker[0] = 0x00, maker[1] = 0x10, maker[2] = 0xe0;
	// Byte 12 is neither 0x00 nor 0xff, which the plain layout requires of the bytes after the
	// address.
	Bytes junk = plain;
	junk[12] = 0x42;
	// The lowest bit of the first byte marks a group address, which cannot be a station's own.
	Bytes group = plain;
	group[0] = 0x01;
	// Byte 0 is zero already, so clearing the next two makes the first three bytes all zero.
	Bytes zero = plain;
	zero[1] = 0;
	zero[2] = 0;

	// The test-pattern layout: bytes 0-7 mirrored at 8-15 and repeated at 16-23, the
	// pattern at 24-31, the checksum word at 6.
	auto pattern_image = [&](int delta) {
		Bytes img(128, 0);
		std::memcpy(&img[0], a, 6);
		// The address is summed as three little-endian words, with doubling in between. For
		// 00:40:05:11:22:33 the words are 0x4000, 0x1105 and 0x3322: doubling gives 0x8000, adding
		// the second 0x9105, doubling 0x1220a, which folds to 0x220b, and adding the third 0x552d.
		// Bytes 6 and 7 then hold 0x2d and 0x55.
		unsigned w0 = a[0] | a[1] << 8, w1 = a[2] | a[3] << 8, w2 = a[4] | a[5] << 8;
		unsigned c = w0 << 1;
		// Subtracting 0xffff drops the carry out of 16 bits and adds it back at the low end, so
		// the sum stays a 16-bit value.
		if (c > 0xffff) c -= 0xffff;
		c += w1;
		if (c > 0xffff) c -= 0xffff;
		c <<= 1;
		if (c > 0xffff) c -= 0xffff;
		c += w2;
		// The last fold also takes 0xffff itself and turns it into 0, unlike the folds before it.
		if (c >= 0xffff) c -= 0xffff;
		c += (unsigned)delta;
		put16(img, 6, (uint16_t)c);
		// The copies are made after the checksum is stored, because they include it: byte 0 goes
		// to 15 and byte 7 to 8.
		for (int i = 0; i < 8; i++)
			img[15 - i] = img[i];
		std::memcpy(&img[16], &img[0], 8);
		const uint8_t pat[8] = {0xff, 0, 0x55, 0xaa, 0xff, 0, 0x55, 0xaa};
		std::memcpy(&img[24], pat, 8);
		return img;
	};
	// The second image has a checksum one too high, with its copies still consistent, so the
	// checksum alone has to reject it.
	Bytes pat_ok = pattern_image(0), pat_bad = pattern_image(1);

	struct Row { const char *name; const Bytes *img; int ok; } rows[] = {
		{"plain", &plain, 1}, {"00:10:e0 with any bytes", &maker, 1},
		{"junk in 8-31", &junk, 0}, {"group bit", &group, 0}, {"00:00:00", &zero, 0},
		{"test pattern", &pat_ok, 1}, {"test pattern, checksum off by one", &pat_bad, 0},
	};
	for (const Row &r : rows) {
		load_rom(*r.img);
		uint8_t ea[6] = {};
		EXPECT_EQ(tlp_parse_old_srom(&sc, ea), r.ok) << r.name;
		if (r.ok) {
			EXPECT_EQ(std::memcmp(ea, r.img->data(), 6), 0) << r.name;
		}
	}
}

// --- the receive filter ------------------------------------------------------

struct Filter : Tlp {
	// The multicast list links point into this vector, so it gets its full size at once and must
	// not grow. That limits a test to 40 groups.
	std::vector<ether_multi> groups = std::vector<ether_multi>(40);
	int ngroups = 0;
	// The end of the list. Groups are appended behind it, so the driver meets them in the order
	// they were added and the tests can compare table entries by index.
	ether_multi *last = nullptr;

	void SetUp() override
	{
		Tlp::SetUp();
		// The control data lies in the model's memory, so a descriptor the driver writes is the
		// one the chip reads, and the entry below gives the same place as a PCI address.
		sc.sc_control_data = reinterpret_cast<tulip_desc *>(&ram[kControl]);
		cdmap.dm_nsegs = 1;
		cdmap.dm_segs[0].ds_addr = kPciRam + kControl;
		sc.sc_cddmamap = &cdmap;
		sc.sc_tdctl_er = TDCTL_ER;
		simpleq_init(&sc.sc_txfreeq);
		simpleq_init(&sc.sc_txdirtyq);
		for (auto &t : sc.sc_txsoft)
			simpleq_insert_tail(&sc.sc_txfreeq, &t, &tulip_txsoft::txs_q);
		// All transmit descriptors count as free. The driver takes them from sc_txnext, which
		// starts at 0 in the zeroed softc.
		sc.sc_txfree = TULIP_NTXDESC;
		// The second address of each transmit descriptor points to the next one, and TULIP_NEXTTX
		// leads the last back to the first.
		for (int i = 0; i < TULIP_NTXDESC; i++)
			TULIP_CDTX(&sc, i)->td_bufaddr2 =
			    kPciRam + kControl + TULIP_CDTXOFF_N(TULIP_NEXTTX(i));
		// Eight receive descriptors are enough for the filter tests. They belong to the chip from
		// the start, have 2044 usable bytes in buffers 0x800 apart, and the last one carries the
		// end-of-ring mark.
		for (int i = 0; i < 8; i++) {
			tulip_desc *d = TULIP_CDRX(&sc, i);
			d->td_status = TDSTAT_OWN;
			d->td_ctl = 2044 | (i == 7 ? TDCTL_ER : 0);
			d->td_bufaddr1 = kPciRam + kRxBuffers + 0x800 * i;
		}
		TULIP_WRITE(&sc, CSR_TXLIST, kPciRam + kControl);
		TULIP_WRITE(&sc, CSR_RXLIST, kPciRam + kControl + TULIP_CDRXOFF);
		// Only the driver's copy of the operation mode is set here; the chip receives it when the
		// driver writes CSR6.
		sc.sc_opmode = OPMODE_ST | OPMODE_SR;
		sc.sc_ethercom.ec_if.if_status_flags = IFFL_BROADCAST | IFFL_MULTICAST;
	}
	static void group_address(uint8_t *a, int i)
	{
		const uint8_t g[6] = {0x01, 0x00, 0x5e, 0x00, 0x01, (uint8_t)i};
		std::memcpy(a, g, 6);
	}
	// Equal low and high addresses make the entry a single group. A range, where they differ, is
	// built by hand in the test for it.
	void add_group(int i)
	{
		ether_multi &e = groups[ngroups++];
		group_address(e.enm_low, i);
		std::memcpy(e.enm_high, e.enm_low, 6);
		if (last == nullptr)
			list_insert_head(&sc.sc_ethercom.eth_multi_list, &e, &ether_multi::enm_link);
		else
			list_insert_after(last, &e, &ether_multi::enm_link);
		last = &e;
	}
	// A setup frame carries 16 bits in each 32-bit word, so the upper half is masked off before
	// comparing.
	uint32_t sp(int w) { return TULIP_CDSP(&sc)[w] & 0xffff; }
	// Reads back the k-th address of the perfect table: three words per address, low byte first,
	// so entry 14 is in words 42 to 44.
	Bytes entry(int k)
	{
		Bytes a;
		for (int w = 0; w < 3; w++) {
			a.push_back((uint8_t)sp(3 * k + w));
			a.push_back((uint8_t)(sp(3 * k + w) >> 8));
		}
		return a;
	}
	// A frame to dst through the model: whether the filter let it into a descriptor.
	bool passes(const uint8_t *dst)
	{
		// The result rests on the filtered counter staying the same. With the link down a frame
		// could vanish without being counted there and would look like one that passed.
		EXPECT_TRUE(nic.link_up());
		uint64_t before = nic.filtered();
		uint8_t f[60] = {};
		std::memcpy(f, dst, 6);
		std::memcpy(f + 6, "\x02\x00\x00\x00\x00\x09", 6);
		f[12] = 0x08;
		nic.receive(f, sizeof f);
		return nic.filtered() == before;
	}
	// Bit b is in word b / 16 at position b mod 16: bit 300 is bit 12 of word 18.
	bool hash_bit(unsigned b) { return (sp((int)(b >> 4)) >> (b & 0xf)) & 1; }
};

TEST_F(Filter, GroupsAndBroadcastFitThePerfectTable)
{
	// Fourteen groups, the broadcast address and the station make 16 entries, which is as many as
	// the perfect table holds.
	for (int i = 0; i < 14; i++)
		add_group(i);
	tlp_filter_setup(&sc);

	const tulip_desc *d = TULIP_CDTX(&sc, 0);
	// The low part of the control word is the buffer length: 16 entries of 3 words of 4 bytes are
	// 192 bytes, or 0xc0.
	EXPECT_EQ(d->td_ctl, 0x880000c0u);
	EXPECT_EQ(d->td_status & TDSTAT_OWN, 0u);	// the model took the frame
	EXPECT_EQ(d->td_bufaddr1, kPciRam + kControl + TULIP_CDSPOFF);
	// The setup frame takes one descriptor of the transmit ring and is accounted for like a
	// packet.
	EXPECT_EQ(sc.sc_txnext, 1);
	EXPECT_EQ(sc.sc_txfree, TULIP_NTXDESC - 1);
	EXPECT_TRUE(sc.sc_flags & TULIPF_DOING_SETUP);
	EXPECT_EQ(sc.sc_ethercom.ec_if.if_watchdog_timer, 5);
	for (int i = 0; i < 14; i++) {
		uint8_t g[6];
		group_address(g, i);
		EXPECT_EQ(entry(i), Bytes(g, g + 6));
	}
	EXPECT_EQ(entry(14), Bytes(6, 0xff));
	EXPECT_EQ(entry(15), Bytes(me, me + 6));

	uint8_t g3[6], g20[6];
	group_address(g3, 3);
	group_address(g20, 20);
	const uint8_t other[6] = {0x00, 0x50, 0x64, 0x00, 0x00, 0x02};
	EXPECT_TRUE(passes(me));
	EXPECT_TRUE(passes(etherbroadcastaddr));
	EXPECT_TRUE(passes(g3));
	// Group 20 was not added, so its refusal shows that matching is by full address and not by the
	// common prefix.
	EXPECT_FALSE(passes(g20));
	EXPECT_FALSE(passes(other));
}

TEST_F(Filter, AFifteenthGroupSwitchesToTheHashTable)
{
	// With the broadcast address and the station, fifteen groups would need 17 entries, one more
	// than the perfect table has.
	for (int i = 0; i < 15; i++)
		add_group(i);
	tlp_filter_setup(&sc);
	EXPECT_EQ(TULIP_CDTX(&sc, 0)->td_ctl, 0x880000c0u | TDCTL_Tx_FT_HASH);
	// The station is the perfect entry at words 39-41.
	EXPECT_EQ(entry(13), Bytes(me, me + 6));
	for (int i = 0; i < 15; i++) {
		uint8_t g[6];
		group_address(g, i);
		// The position comes from the model's own hash function, so driver and chip must agree on
		// the bit.
		EXPECT_TRUE(hash_bit(sim::Tulip::hash_index(g))) << i;
	}
	EXPECT_TRUE(hash_bit(sim::Tulip::hash_index(etherbroadcastaddr)));
	EXPECT_FALSE(sc.sc_ethercom.ec_if.if_status_flags & IFFL_ALLMULTI);

	uint8_t g7[6];
	group_address(g7, 7);
	const uint8_t other[6] = {0x00, 0x50, 0x64, 0x00, 0x00, 0x02};
	EXPECT_TRUE(passes(me));
	EXPECT_TRUE(passes(g7));
	EXPECT_TRUE(passes(etherbroadcastaddr));
	// In hash mode the station is still matched exactly, so a neighbouring unicast address stays
	// out.
	EXPECT_FALSE(passes(other));
}

TEST_F(Filter, ARangeGivesAllMulticast)
{
	add_group(1);
	// Low and high differ, which makes this a range. Neither table can express a range, so the
	// driver falls back to accepting all multicast frames.
	ether_multi &r = groups[ngroups++];
	std::memcpy(r.enm_low, "\x01\x00\x5e\x00\x00\x00", 6);
	std::memcpy(r.enm_high, "\x01\x00\x5e\x7f\xff\xff", 6);
	list_insert_after(last, &r, &ether_multi::enm_link);
	tlp_filter_setup(&sc);
	EXPECT_EQ(sc.sc_opmode & OPMODE_PM, OPMODE_PM);
	EXPECT_EQ(nic.csr_read(6) & OPMODE_PM, OPMODE_PM);
	EXPECT_TRUE(sc.sc_ethercom.ec_if.if_status_flags & IFFL_ALLMULTI);
	EXPECT_EQ(TULIP_CDTX(&sc, 0)->td_ctl, 0x880000c0u);
	// With all-multicast on, the groups are left out of the table, even the single one added
	// first; the broadcast address and the station remain.
	EXPECT_EQ(entry(0), Bytes(6, 0xff));
	EXPECT_EQ(entry(1), Bytes(me, me + 6));
	const uint8_t any_group[6] = {0x01, 0x22, 0x33, 0x44, 0x55, 0x66};
	EXPECT_TRUE(passes(any_group));
}

TEST_F(Filter, PendingTransmissionsDeferTheSetup)
{
	// Moving one job from the free to the dirty queue is enough to make a transmission look
	// pending; no real packet is needed.
	tulip_txsoft *t = simpleq_first(&sc.sc_txfreeq);
	simpleq_remove_head(&sc.sc_txfreeq, &tulip_txsoft::txs_q);
	simpleq_insert_tail(&sc.sc_txdirtyq, t, &tulip_txsoft::txs_q);
	tlp_filter_setup(&sc);
	EXPECT_TRUE(sc.sc_flags & TULIPF_WANT_SETUP);
	// The ring position and descriptor 0 are untouched. The request is kept as a flag until the
	// pending work is done.
	EXPECT_EQ(sc.sc_txnext, 0);
	EXPECT_EQ(TULIP_CDTX(&sc, 0)->td_ctl, 0u);
}

TEST_F(Filter, TheLiteOnHashHasSevenBits)
{
	// The chip type alone changes how the driver computes the hash; the rings and the model are
	// the same as in the other filter tests.
	sc.sc_chip = TULIP_CHIP_82C115;
	for (int i = 0; i < 15; i++)
		add_group(i);
	tlp_filter_setup(&sc);
	for (int i = 0; i < 15; i++) {
		uint8_t g[6];
		group_address(g, i);
		EXPECT_TRUE(hash_bit(ether_crc32_le(g, 6) & 0x7f)) << i;
	}
	// Seven hash bits reach positions 0 to 127, so everything from 128 to the end of the 512-bit
	// table must be clear.
	for (unsigned b = 128; b < 512; b++) {
		if (b < 39 * 16 || b >= 42 * 16) {
			ASSERT_FALSE(hash_bit(b)) << b;
		}
	}
}

} // namespace

// --- PHY access through the model's management pins --------------------------

namespace {

TEST_F(Tlp, ManagementFramesReachTheModelsPhyAtAddressOne)
{
	sc.sc_bitbang_ops = &tlp_sio_mii_bitbang_ops;
	// Registers 2 and 3 are the PHY's identifier. The values have to pass through the management
	// pins bit by bit, so a timing or bit-order mistake would change them.
	EXPECT_EQ(tlp_bitbang_mii_readreg(&sc.sc_dev, 1, 2), 0x000d);
	EXPECT_EQ(tlp_bitbang_mii_readreg(&sc.sc_dev, 1, 3), 0xec10);
	std::vector<int> answering;
	for (int phy = 0; phy < 32; phy++) {
		int bmsr = tlp_bitbang_mii_readreg(&sc.sc_dev, phy, 1);
		// An address without a PHY reads as all zeros or all ones. A real status register also has
		// some ability bit in its upper byte.
		if (bmsr != 0 && bmsr != 0xffff && (bmsr & 0xff00) != 0)
			answering.push_back(phy);
	}
	EXPECT_EQ(answering, std::vector<int>{1});
	// Written through the pins but read back directly from the model, so a fault that affected
	// writes and reads alike could not hide.
	tlp_bitbang_mii_writereg(&sc.sc_dev, 1, 4, 0x0061);
	EXPECT_EQ(nic.phy().read(4), 0x0061);
}

// --- chips no model has: a register file that records every access -----------

struct Access { char dir; uint32_t off, val; bool operator==(const Access &) const = default; };
// Stands in for a chip that has no model. Each access goes into the log with its direction, offset
// and value, so tests can check the exact order; on_read and on_write let a test give registers
// behaviour.
struct RegFake {
	std::map<uint32_t, uint32_t> regs;
	std::vector<Access> log;
	std::function<uint32_t(uint32_t off)> on_read;
	std::function<void(uint32_t off, uint32_t val)> on_write;
} *g_fake;

uint32_t fake_r4(void *, bus_space_handle_t, bus_size_t o)
{
	// A read handler replaces the map completely, so a handler that covers a few registers has to
	// return regs for the others itself. Without a handler a register never written reads as 0.
	uint32_t v = g_fake->on_read ? g_fake->on_read((uint32_t)o) : g_fake->regs[(uint32_t)o];
	g_fake->log.push_back({'r', (uint32_t)o, v});
	return v;
}
void fake_w4(void *, bus_space_handle_t, bus_size_t o, uint32_t v)
{
	// The value is stored and logged before the handler runs, so a handler can already see it in
	// regs.
	g_fake->regs[(uint32_t)o] = v;
	g_fake->log.push_back({'w', (uint32_t)o, v});
	if (g_fake->on_write)
		g_fake->on_write((uint32_t)o, v);
}

// A softc on the register fake, with no rings, no DMA and no TearDown. Tests that build media or
// set pointers to local data must clean up themselves unless a derived fixture does.
struct Fake : ::testing::Test {
	RegFake fake;
	bus_space_tag st{};
	tlp_softc sc{};

	void SetUp() override
	{
		mbw::start();
		g_fake = &fake;
		st.bs_r_4 = fake_r4;
		st.bs_w_4 = fake_w4;
		sc.sc_st = &st;
		sc.sc_regshift = 3;
		std::snprintf(sc.sc_dev.dv_xname, sizeof sc.sc_dev.dv_xname, "tlp0");
		list_init(&sc.sc_ethercom.eth_multi_list);
	}
	// The writes alone, in order. Polling loops add many reads to the log that most checks do not
	// care about.
	std::vector<Access> writes()
	{
		std::vector<Access> w;
		for (const Access &a : fake.log)
			if (a.dir == 'w')
				w.push_back(a);
		return w;
	}
};
// The offset of a CSR for the register shift of 3 used here: CSR6 is at 0x30.
constexpr uint32_t csr(int n) { return (uint32_t)n << 3; }

TEST_F(Fake, PnicRegisterAccess)
{
	sc.sc_chip = TULIP_CHIP_82C169;
	fake.on_read = [](uint32_t) { return 0x0000ffffu; };	// done, PHY absent
	EXPECT_EQ(tlp_pnic_mii_readreg(&sc.sc_dev, 1, 2), 0);
	// The command word carries the PHY address from bit 23 and the register number from bit 18;
	// here PHY 1 and register 2.
	EXPECT_EQ(fake.log.front(), (Access{'w', csr(20), 0x60020000u | (1u << 23) | (2u << 18)}));
	fake.on_read = [](uint32_t) { return 0x00001234u; };
	EXPECT_EQ(tlp_pnic_mii_readreg(&sc.sc_dev, 3, 4), 0x1234);

	// Bit 31 stays set, so the driver sees the access as still running and has to give up by
	// itself.
	fake.on_read = [](uint32_t) { return 0x80000000u; };	// busy for ever
	fake.log.clear();
	EXPECT_EQ(tlp_pnic_mii_readreg(&sc.sc_dev, 1, 1), 0);
	// One write of the command and 1000 polls.
	EXPECT_EQ(fake.log.size(), 1001u);
	EXPECT_EQ(vxhost::console(), "tlp0: MII read timed out\n");
	tlp_pnic_mii_writereg(&sc.sc_dev, 1, 0, 0x8000);
	EXPECT_EQ(writes().back(), (Access{'w', csr(20), 0x50020000u | (1u << 23) | 0x8000u}));
	// Searched for and not compared, because the message of the read that timed out is still on
	// the console.
	EXPECT_NE(vxhost::console().find("tlp0: MII write timed out\n"), std::string::npos);
}

TEST_F(Fake, Al981PhyWindow)
{
	// The PHY registers lie in a window at 0xb4, four bytes apart. Only the lower 16 bits are the
	// register, so 0xabcd1234 reads as 0x1234.
	fake.regs[0xb4 + 4 * 3] = 0xabcd1234;
	EXPECT_EQ(tlp_al981_mii_readreg(&sc.sc_dev, 0, 3), 0x1234);
	fake.log.clear();
	// Register 11 and PHY address 1 lie outside the window. They must be answered without touching
	// the chip, where that offset would hit some other register.
	EXPECT_EQ(tlp_al981_mii_readreg(&sc.sc_dev, 0, 11), 0);
	EXPECT_EQ(tlp_al981_mii_readreg(&sc.sc_dev, 1, 3), 0);
	tlp_al981_mii_writereg(&sc.sc_dev, 1, 0, 5);
	EXPECT_TRUE(fake.log.empty());
	tlp_al981_mii_writereg(&sc.sc_dev, 0, 10, 7);
	// Register 10 is the last of the window: 0xb4 + 4 * 10 is 0xdc.
	EXPECT_EQ(fake.log, (std::vector<Access>{{'w', 0xdc, 7}}));
}

TEST_F(Fake, StatusChangesByChip)
{
	// before and after hold the media bits of the operation mode; the start bits are added to
	// both, since a media change must not lose them. idles says whether the chip's routine first
	// stops the transmitter and receiver.
	struct Row {
		void (*statchg)(struct device *);
		int active;
		uint32_t before, after;
		bool idles;
	} rows[] = {
		{tlp_mii_statchg, IFM_ETHER | IFM_10_T, 0x00480200, 0x00400000, true},
		{tlp_mii_statchg, IFM_ETHER | IFM_100_TX | IFM_FDX, 0x00400000, 0x00080200, true},
		{tlp_winb_mii_statchg, IFM_ETHER | IFM_100_TX, 0x200, 0x20000000, true},
		{tlp_winb_mii_statchg, IFM_ETHER | IFM_10_T | IFM_FDX, 0x20000000, 0x200, true},
		{tlp_dm9102_mii_statchg, IFM_ETHER | IFM_10_T | IFM_FDX, 0, 0x00400200, false},
		{tlp_dm9102_mii_statchg, IFM_ETHER | IFM_100_TX, 0x00400200, 0, false},
	};
	// CSR5 reports both processes stopped, so a routine that waits for idle gets through on its
	// first read.
	fake.on_read = [](uint32_t off) { return off == csr(5) ? 0x102u : 0u; };	// stopped
	for (const Row &r : rows) {
		fake.log.clear();
		sc.sc_opmode = r.before | OPMODE_ST | OPMODE_SR;
		sc.sc_mii.mii_media_active = r.active;
		r.statchg(&sc.sc_dev);
		EXPECT_EQ(sc.sc_opmode, r.after | OPMODE_ST | OPMODE_SR) << std::hex << r.active;
		EXPECT_EQ(writes().back(), (Access{'w', csr(6), sc.sc_opmode}));
		bool idled = false;
		// Waiting for idle means reading CSR5, so a single read of it in the log shows that the
		// routine idled the chip.
		for (const Access &a : fake.log)
			idled |= a.dir == 'r' && a.off == csr(5);
		EXPECT_EQ(idled, r.idles);
	}
}

TEST_F(Fake, PreinitHooks)
{
	// Some hooks write the new mode to CSR6 at once and others only prepare it in the softc for a
	// later write. The last column tells them apart, and the log must then hold exactly that write
	// or nothing.
	struct Row { void (*hook)(struct tlp_softc *); int chip; int flags; uint32_t opmode; bool writes; } rows[] = {
		{tlp_2114x_mii_preinit, TULIP_CHIP_21143, 0, 0x02040000, true},
		{tlp_2114x_preinit, TULIP_CHIP_21143, 0, 0x02000000, true},	// no record
		{tlp_pnic_preinit, TULIP_CHIP_82C168, TULIPF_HAS_MII, 0x40000, false},
		{tlp_pnic_preinit, TULIP_CHIP_82C168, 0, 0x20000, false},
		{tlp_asix_preinit, TULIP_CHIP_AX88140, 0, 0x000c0000, true},
		{tlp_dm9102_preinit, TULIP_CHIP_DM9102, 0, 0x020c0000, true},
		{tlp_dm9102_preinit, TULIP_CHIP_DM9102A, 0, 0x02080000, true},
	};
	for (const Row &r : rows) {
		fake.log.clear();
		sc.sc_opmode = 0;
		sc.sc_chip = r.chip;
		sc.sc_flags = r.flags;
		r.hook(&sc);
		EXPECT_EQ(sc.sc_opmode, r.opmode);
		if (r.writes)
			EXPECT_EQ(fake.log, (std::vector<Access>{{'w', csr(6), r.opmode}}));
		else
			EXPECT_TRUE(fake.log.empty());
	}
}

TEST_F(Fake, MacronixResetHook)
{
	uint8_t rom[128] = {};
	rom[118] = 0x5a;
	rom[119] = 0xc3;
	// The ROM is a local array and did not come from malloc, so the pointer is cleared at the end
	// of the test.
	sc.sc_srom = rom;
	sc.sc_srom_addrbits = 6;
	// The first two chips take ROM byte 119 as the top byte of CSR9: 0xc3 gives 0xc3000000. The
	// last one must not write at all.
	struct Row { int chip; std::vector<Access> w; } rows[] = {
		{TULIP_CHIP_82C115, {{'w', csr(9), 0xc3000000}}},
		{TULIP_CHIP_MX98725, {{'w', csr(9), 0xc3000000}}},
		{TULIP_CHIP_MX98715AEC_X, {{'w', csr(9), 0xa5000000}}},
		{TULIP_CHIP_MX98713, {}},
	};
	for (const Row &r : rows) {
		fake.log.clear();
		sc.sc_chip = r.chip;
		tlp_pmac_reset(&sc);
		EXPECT_EQ(fake.log, r.w) << r.chip;
	}
	sc.sc_srom = nullptr;
}

TEST_F(Fake, ResetThatNeverCompletes)
{
	int hooks = 0;
	static int *hookp;
	// The hook is a plain function pointer and its lambda cannot capture, so it reaches the local
	// counter through a static pointer that is set on each run.
	hookp = &hooks;
	sc.sc_reset = [](struct tlp_softc *) { (*hookp)++; };
	// Every register reads as 1, so the reset bit seems to stay set and only the limit on the
	// polling ends the wait.
	fake.on_read = [](uint32_t) { return 1u; };
	tlp_reset(&sc);
	EXPECT_EQ(vxhost::console(), "tlp0: reset failed to complete\n");
	EXPECT_EQ(hooks, 1);
	int reads = 0;
	for (const Access &a : fake.log)
		reads += a.dir == 'r';
	// The number of reads fixes that limit; a longer loop would hold up the caller for longer.
	EXPECT_EQ(reads, 1001);
}

// Hash positions computed here from the CRC definitions (bit-serial, reflected for the
// little-endian form), not by the driver's routines.
uint32_t crc_le(const uint8_t *a)
{
	// Returns the register without the final complement, so each test below applies the complement
	// or bit selection that its chip uses.
	uint32_t c = 0xffffffff;
	for (int i = 0; i < 6; i++)
		for (int b = 0; b < 8; b++) {
			bool bit = ((a[i] >> b) & 1) ^ (c & 1);
			c = (c >> 1) ^ (bit ? 0xedb88320u : 0);
		}
	return c;
}
uint32_t crc_be(const uint8_t *a)
{
	uint32_t c = 0xffffffff;
	for (int i = 0; i < 6; i++)
		for (int b = 0; b < 8; b++) {
			// The address bits still enter lowest first, but the register shifts left and is
			// compared at bit 31; that is the difference from crc_le().
			bool bit = ((a[i] >> b) & 1) ^ (c >> 31);
			c = (c << 1) ^ (bit ? 0x04c11db7u : 0);
		}
	return c;
}

TEST_F(Fake, RegisterHashes)
{
	ether_multi g{};
	const uint8_t a[6] = {0x01, 0x00, 0x5e, 0x12, 0x34, 0x56};
	std::memcpy(g.enm_low, a, 6);
	std::memcpy(g.enm_high, a, 6);
	list_insert_head(&sc.sc_ethercom.eth_multi_list, &g, &ether_multi::enm_link);
	struct ifnet &ifp = sc.sc_ethercom.ec_if;
	ifp.if_status_flags = IFFL_BROADCAST | IFFL_MULTICAST;

	// Winbond: the top six bits of the complemented little-endian CRC.
	uint32_t wh[2] = {0, 0};
	// Six bits give a position from 0 to 63. The upper one selects one of two 32-bit registers and
	// the lower five the bit in it.
	unsigned wi = (~crc_le(a)) >> 26;
	wh[wi >> 5] |= 1u << (wi & 31);
	tlp_winb_filter_setup(&sc);
	EXPECT_EQ(writes(), (std::vector<Access>{{'w', csr(14), wh[0]}, {'w', csr(15), wh[1]},
	    {'w', csr(6), 0x30}}));

	// ASIX: the big-endian CRC's bit 31 picks the word, bits 26-30 the bit.
	fake.log.clear();
	// The mode is cleared, so the value expected in CSR6 holds only the bits this filter routine
	// adds.
	sc.sc_opmode = 0;
	uint32_t ah[2] = {0, 0};
	uint32_t c = crc_be(a);
	ah[c >> 31] |= 1u << ((c >> 26) & 31);
	tlp_asix_filter_setup(&sc);
	// The table is reached indirectly: CSR13 takes the index, 2 or 3, and CSR14 the word for it,
	// so each pair has to stay in this order.
	EXPECT_EQ(writes(), (std::vector<Access>{{'w', csr(13), 2}, {'w', csr(14), ah[0]},
	    {'w', csr(13), 3}, {'w', csr(14), ah[1]}, {'w', csr(6), 0x180}}));

	// ADMtek: the low six bits of the little-endian CRC, at fixed offsets.
	fake.log.clear();
	sc.sc_opmode = 0;
	uint32_t dh[2] = {0, 0};
	unsigned di = crc_le(a) & 0x3f;
	dh[di >> 5] |= 1u << (di & 31);
	tlp_al981_filter_setup(&sc);
	EXPECT_EQ(writes(), (std::vector<Access>{{'w', 0xac, dh[0]}, {'w', 0xb0, dh[1]},
	    {'w', csr(6), 0}}));

	// Promiscuous: all ones and all-multicast.
	fake.log.clear();
	ifp.if_status_flags |= IFFL_PROMISC;
	tlp_winb_filter_setup(&sc);
	EXPECT_EQ(writes()[0].val, 0xffffffffu);
	EXPECT_TRUE(ifp.if_status_flags & IFFL_ALLMULTI);
}

TEST_F(Fake, UnderrunsStepTheThresholdUpToStoreAndForward)
{
	// The status shows the underrun once and then only the stopped bit. A status that kept the
	// underrun would keep the interrupt loop going and step the threshold more than once per call.
	static bool pending;
	fake.on_read = [](uint32_t off) {
		if (off != csr(5))
			return 0u;
		if (pending) {
			pending = false;
			return STATUS_UNF;
		}
		return STATUS_TPS;	// stopped when idled; not an enabled bit here
	};
	struct ifnet &ifp = sc.sc_ethercom.ec_if;
	ifp.if_driver_softc = &sc;
	ifp.if_status_flags = IFFL_RUNNING;
	sc.sc_dev.dv_flags = DEV_ACTIVE;
	sc.sc_chip = TULIP_CHIP_21143;
	// The interrupt routine also goes through the transmit queues, so they must be valid, though
	// empty.
	simpleq_init(&sc.sc_txfreeq);
	simpleq_init(&sc.sc_txdirtyq);
	sc.sc_txth = tlp_10_100_txthresh_tab;
	sc.sc_inten = STATUS_UNF | STATUS_TJT | STATUS_TI;
	sc.sc_txint_mask = STATUS_UNF | STATUS_TJT | STATUS_TI;
	sc.sc_opmode = OPMODE_ST | OPMODE_SR;
	const char *names[] = {"96/256 bytes", "128/512 bytes", "160/1024 bytes",
		"store and forward mode"};
	// The mode bits that belong to each name above: three thresholds and then the
	// store-and-forward bit, which replaces them and is not added to them.
	const uint32_t bits[] = {0x4000, 0x8000, 0xc000, 0x200000};
	// Four underruns climb the whole table. The fifth finds the last step already in use and must
	// change nothing and print nothing.
	for (int i = 0; i < 5; i++) {
		vxhost::console_clear();
		pending = true;
		const uint32_t before = sc.sc_opmode;
		EXPECT_EQ(tlp_intr(&sc), 1);
		if (i < 4) {
			EXPECT_EQ(vxhost::console(), std::string("tlp0: transmit underrun; new threshold: ") +
			    names[i] + "\n");
			EXPECT_EQ(sc.sc_opmode, (uint32_t)(OPMODE_ST | OPMODE_SR) | bits[i]);
			EXPECT_EQ(fake.regs[csr(6)], sc.sc_opmode);
		} else {
			EXPECT_EQ(vxhost::console(), "");
			EXPECT_EQ(sc.sc_opmode, before);
		}
	}
}

TEST_F(Fake, RunningAl981IsReinitialisedForANewFilter)
{
	static int inits;
	inits = 0;
	sc.sc_ethercom.ec_if.if_status_flags = IFFL_RUNNING;
	// For a running interface this chip's filter routine has to go through the whole init and
	// leave the registers alone, so the log must stay empty.
	sc.sc_ethercom.ec_if.if_op_init = [](struct ifnet *) { inits++; return 0; };
	tlp_al981_filter_setup(&sc);
	EXPECT_EQ(inits, 1);
	EXPECT_TRUE(fake.log.empty());
}

} // namespace

// --- the MII-only media switch over the model ----------------------------------

namespace {

TEST_F(Tlp, SerialMiiSwitchAttachesThePhyAndDefaultsToAuto)
{
	sc.sc_ethercom.ec_if.if_driver_softc = &sc;
	sc.sc_bitbang_ops = &tlp_sio_mii_bitbang_ops;
	sc.sc_statchg = tlp_mii_statchg;
	sc.sc_preinit = tlp_2114x_preinit;
	sc.sc_mediasw = &tlp_sio_mii_mediasw;
	// Initialising the switch scans for PHYs and, when it finds one, installs the tick and
	// replaces the pre-init hook by the MII form, which is checked below.
	sc.sc_mediasw->tmsw_init(&sc);
	EXPECT_EQ(vxhost::console(),
	    "ukphy0 at tlp0 phy 1: Generic IEEE 802.3u media interface\n"
	    "ukphy0: OUI 0x00c0de, model 0x0001, rev. 0\n"
	    "ukphy0: 10baseT, 10baseT-FDX, 100baseTX, 100baseTX-FDX, auto\n");
	EXPECT_TRUE(sc.sc_flags & TULIPF_HAS_MII);
	EXPECT_EQ(sc.sc_tick, tlp_mii_tick);
	EXPECT_EQ(sc.sc_preinit, tlp_2114x_mii_preinit);
	EXPECT_EQ(sc.sc_mii.mii_media.im_current->ime_word, IFM_ETHER | IFM_AUTO);

	// Disabled: the none medium without asking the PHY.
	if_media_request req{};
	tlp_mediastatus(&sc.sc_ethercom.ec_if, &req);
	EXPECT_EQ(req.imr_active, 0x22);
	EXPECT_EQ(req.imr_status, 0);

	// Enabled, up and negotiated with the model's partner: 100baseTX full duplex.
	sc.sc_flags |= TULIPF_ENABLED;
	sc.sc_ethercom.ec_if.if_status_flags |= IFFL_UP;
	// Gives the PHY time to negotiate, so that the two status calls can find a link.
	clock.advance(clock.cycles_for_ns(2 * sim::MiiPhy::kDefaultAutonegNs));
	tlp_mediastatus(&sc.sc_ethercom.ec_if, &req);
	tlp_mediastatus(&sc.sc_ethercom.ec_if, &req);	// the link bit latches low once
	EXPECT_EQ(req.imr_active, IFM_ETHER | IFM_100_TX | IFM_FDX);
	EXPECT_EQ(req.imr_status, IFM_AVALID | IFM_ACTIVE);
	// The status change put the chip into full duplex.
	EXPECT_EQ(sc.sc_opmode & (OPMODE_FD | OPMODE_HBD | OPMODE_TTM), OPMODE_FD | OPMODE_HBD);
}

TEST_F(Fake, WithoutAPhyTheSwitchOffersOnlyNone)
{
	sc.sc_ethercom.ec_if.if_driver_softc = &sc;
	sc.sc_bitbang_ops = &tlp_sio_mii_bitbang_ops;
	sc.sc_statchg = tlp_mii_statchg;
	// The fake's registers read as zero, so no PHY address answers and the switch ends with the
	// none entry and no tick.
	sc.sc_chip = TULIP_CHIP_AN985;
	tlp_an985_mediasw.tmsw_init(&sc);
	EXPECT_FALSE(sc.sc_flags & TULIPF_HAS_MII);
	EXPECT_EQ(sc.sc_tick, nullptr);
	EXPECT_EQ(sc.sc_mii.mii_media.im_current->ime_word, IFM_ETHER | IFM_NONE);
	// This fixture has no TearDown, so the media entry is removed here.
	ifmedia_delete_instance(&sc.sc_mii.mii_media, IFM_INST_ANY);
}

} // namespace

// --- the data path over the model -------------------------------------------------

namespace {

// DMA through bounce regions in the model's memory: a load takes a region per piece,
// a write sync copies the host bytes there, a read sync copies them back.
struct Piece { uint8_t *host; uint32_t off; uint32_t len; };
// next is where the following region starts, maps keeps the pieces of each loaded map, and cdmap
// names the map of the control data, which already lies in ram. on_cd_sync lets a test look at the
// descriptors at the moment the driver syncs them.
struct Bounce {
	Bytes *ram;
	uint32_t next = 0x40000;
	std::map<bus_dmamap_t, std::vector<Piece>> maps;
	std::function<void(bus_addr_t off, int ops)> on_cd_sync;
	bus_dmamap_t cdmap = nullptr;
} *g_bounce;

int b_create(bus_dma_tag_t, bus_size_t size, int nsegs, bus_size_t maxsegsz, bus_size_t,
    int, bus_dmamap_t *mp)
{
	// The segment array sits at the end of the structure, so room for nsegs segments is added.
	// calloc leaves the segment count at 0, as b_add() expects of an empty map.
	auto *m = static_cast<mips_bus_dmamap *>(calloc(1, sizeof(mips_bus_dmamap) +
	    sizeof(bus_dma_segment_t) * (size_t)nsegs));
	m->_dm_size = size;
	m->_dm_segcnt = nsegs;
	// Only recorded: b_add() makes one segment per piece whatever its length.
	m->dm_maxsegsz = maxsegsz;
	*mp = m;
	return 0;
}
void b_destroy(bus_dma_tag_t, bus_dmamap_t m) { free(m); }
// Hands out regions in steps of 2048 bytes, so 60 bytes take 2048 and 2049 take 4096. Nothing is
// given back; past the end of ram it starts again at 0x40000. With 1 MB of ram that is 384 small
// regions before a place is used again, so a test must not keep more than that loaded.
uint32_t b_region(uint32_t len)
{
	uint32_t off = g_bounce->next;
	g_bounce->next += (len + 2047) & ~2047u;
	if (g_bounce->next > g_bounce->ram->size())
		g_bounce->next = 0x40000, off = g_bounce->next, g_bounce->next += (len + 2047) & ~2047u;
	return off;
}
// Adds one host piece and gives it a place in ram; the segment shows the chip that place as a PCI
// address. The check against the segment count comes first, so a full map stays as it was and the
// caller gets EFBIG.
int b_add(bus_dmamap_t map, uint8_t *p, uint32_t len)
{
	auto &v = g_bounce->maps[map];
	if ((int)v.size() == map->_dm_segcnt)
		return EFBIG;
	uint32_t off = b_region(len);
	v.push_back({p, off, len});
	map->dm_segs[map->dm_nsegs].ds_addr = kPciRam + off;
	map->dm_segs[map->dm_nsegs].ds_len = len;
	map->dm_nsegs++;
	map->dm_mapsize += len;
	return 0;
}
void b_unload(bus_dma_tag_t, bus_dmamap_t map)
{
	// Without removing the pieces a later load would add to the old ones, and a sync would copy
	// buffers that may be gone.
	g_bounce->maps.erase(map);
	map->dm_nsegs = 0;
	map->dm_mapsize = 0;
}
int b_load(bus_dma_tag_t, bus_dmamap_t map, void *buf, bus_size_t len, struct proc *, int)
{
	return b_add(map, static_cast<uint8_t *>(buf), (uint32_t)len);
}
int b_load_mbuf(bus_dma_tag_t t, bus_dmamap_t map, mbuf *m, int)
{
	// Empty mbufs are skipped, because they would use up segments for nothing. If the chain does
	// not fit, the pieces loaded so far are dropped, so the driver gets an empty map back with
	// EFBIG.
	for (; m != nullptr; m = m->m_next)
		if (m->m_len > 0 && b_add(map, reinterpret_cast<uint8_t *>(m->m_data),
		    (uint32_t)m->m_len) != 0) {
			b_unload(t, map);
			return EFBIG;
		}
	return 0;
}
void b_sync(bus_dma_tag_t, bus_dmamap_t map, bus_addr_t off, bus_size_t, int ops)
{
	// The control data is shared and not bounced, so its sync copies nothing and just calls the
	// test's hook, if there is one.
	if (map == g_bounce->cdmap) {
		if (g_bounce->on_cd_sync)
			g_bounce->on_cd_sync(off, ops);
		return;
	}
	// The offset and length of the sync are ignored and whole pieces are copied. A driver that
	// leaves out a sync shows up as old data on the wire or in the mbuf.
	for (Piece &p : g_bounce->maps[map]) {
		if (ops & BUS_DMASYNC_PREWRITE)
			std::memcpy(&(*g_bounce->ram)[p.off], p.host, p.len);
		if (ops & BUS_DMASYNC_POSTREAD)
			std::memcpy(p.host, &(*g_bounce->ram)[p.off], p.len);
	}
}

struct WireLog : sim::EtherWire {
	std::vector<Bytes> frames;
	void transmit(const uint8_t *f, size_t len) override { frames.emplace_back(f, f + len); }
};

// Holds the mbufs themselves, so that tests can look at their layout. Ownership passes to this
// list, and the fixture frees them.
std::vector<mbuf *> g_input;
void capture_input(struct ifnet *, mbuf *m) { g_input.push_back(m); }

// The rings of Filter with working DMA: transmit and receive buffers pass through bounce regions,
// and the chip's frames end in wire. Each test starts with the station's filter loaded and the
// interface marked as running.
struct Data : Filter {
	Bounce bounce;
	WireLog wire;

	void SetUp() override
	{
		Filter::SetUp();
		bounce.ram = &ram;
		bounce.cdmap = &cdmap;
		g_bounce = &bounce;
		g_input.clear();
		dmat._dmamap_create = b_create;
		dmat._dmamap_destroy = b_destroy;
		dmat._dmamap_load = b_load;
		dmat._dmamap_load_mbuf = b_load_mbuf;
		dmat._dmamap_unload = b_unload;
		// Replaces the empty sync of the base fixture, before the driver's first use of it on
		// buffers.
		dmat._dmamap_sync = b_sync;
		nic.set_wire(&wire);
		sc.sc_ntxsegs = TULIP_NTXSEGS;
		for (auto &t : sc.sc_txsoft)
			b_create(&dmat, 2048, TULIP_NTXSEGS, 2048, 0, 0, &t.txs_dmamap);
		for (int i = 0; i < TULIP_NRXDESC; i++) {
			b_create(&dmat, 2048, 1, 2048, 0, 0, &sc.sc_rxsoft[i].rxs_dmamap);
			// Gives every receive descriptor a real mbuf from the driver, in place of the fixed
			// buffers that Filter had set for the first eight.
			ASSERT_EQ(tlp_add_rxbuf(&sc, i), 0);
		}
		// Written again now that the whole ring has its buffers, so the chip starts from
		// descriptor 0.
		TULIP_WRITE(&sc, CSR_RXLIST, kPciRam + kControl + TULIP_CDRXOFF);
		struct ifnet &ifp = sc.sc_ethercom.ec_if;
		ifp.if_driver_softc = &sc;
		ifp.if_status_flags |= IFFL_RUNNING | IFFL_UP;
		ifp.if_sendq.ifq_limit = 256;
		ifp.if_op_input = capture_input;
		ifp.if_stats.ifs_mtu = 1500;
		// The enable mask is the same value that the init test expects in CSR7; the next two
		// select the receive and transmit causes in it.
		sc.sc_inten = 0x1a3ef;
		sc.sc_rxint_mask = 0x2c0;
		sc.sc_txint_mask = 0x29;
		sc.sc_txth = tlp_10_100_txthresh_tab;
		sc.sc_filter_setup = tlp_filter_setup;
		sc.sc_dev.dv_flags = DEV_ACTIVE;
		// The station's filter, loaded and completed as the driver does it.
		tlp_filter_setup(&sc);
		tlp_txintr(&sc);
		ASSERT_FALSE(sc.sc_flags & TULIPF_DOING_SETUP);
	}
	void TearDown() override
	{
		// Buffers are released before the maps they are loaded in, and the base fixture's part
		// comes last, since the driver's state still points into it.
		for (mbuf *m : g_input)
			m_freem(m);
		tlp_rxdrain(&sc);
		for (auto &t : sc.sc_txsoft) {
			if (t.txs_mbuf)
				m_freem(t.txs_mbuf);
			b_destroy(&dmat, t.txs_dmamap);
		}
		for (auto &r : sc.sc_rxsoft)
			b_destroy(&dmat, r.rxs_dmamap);
		while (mbuf *m = ifq_dequeue(&sc.sc_ethercom.ec_if.if_sendq))
			m_freem(m);
		Filter::TearDown();
	}
	// Builds a frame with the given fill byte, cut into pieces of equal size, where the last takes
	// the remainder: 61 bytes in 2 pieces are 30 and 31. The first piece must hold the 6 address
	// bytes written over the fill, and each piece must fit into a plain mbuf, since no cluster is
	// added.
	mbuf *packet(int len, uint8_t fill, int pieces = 1)
	{
		mbuf *head = nullptr, **tail = &head;
		int left = len;
		for (int p = 0; p < pieces; p++) {
			mbuf *m = p == 0 ? m_gethdr(M_DONTWAIT, MT_DATA) : m_get(M_DONTWAIT, MT_DATA);
			int n = p == pieces - 1 ? left : len / pieces;
			std::memset(m->m_data, fill, (size_t)n);
			m->m_len = n;
			left -= n;
			*tail = m;
			tail = &m->m_next;
		}
		std::memcpy(head->m_data, "\x02\x00\x00\x00\x00\x09", 6);
		head->m_pkthdr.len = len;
		return head;
	}
};

TEST_F(Data, ABatchIsHandedOverFirstDescriptorLastWithOneInterrupt)
{
	struct ifnet &ifp = sc.sc_ethercom.ec_if;
	// Three packets of two pieces each use six descriptors in a row, which gives the numbers
	// below.
	for (int i = 0; i < 3; i++)
		ifq_enqueue(&ifp.if_sendq, packet(60 + i, (uint8_t)(0xa0 + i), 2));
	const int first = sc.sc_txnext;
	bool checked = false;
	// The chip may start on the batch as soon as it owns the first descriptor. When that one is
	// synced with its ownership bit set, the other five must already be owned, or the chip could
	// run into one that is not ready.
	bounce.on_cd_sync = [&](bus_addr_t off, int) {
		if (off != TULIP_CDTXOFF_N(first) || !(TULIP_CDTX(&sc, first)->td_status & TDSTAT_OWN))
			return;
		for (int d = first + 1; d < first + 6; d++)
			EXPECT_TRUE(TULIP_CDTX(&sc, d)->td_status & TDSTAT_OWN) << d;
		checked = true;
	};
	tlp_start(&ifp);
	EXPECT_TRUE(checked);
	ASSERT_EQ(wire.frames.size(), 3u);
	EXPECT_EQ(wire.frames[2].size(), 62u);
	// Byte 20 lies behind the address, so it still holds the fill of the second packet.
	EXPECT_EQ(wire.frames[1][20], 0xa1);
	// One completion interrupt for the whole batch, asked for on its last descriptor, is enough,
	// because the handler collects all finished packets before it.
	int ic = 0;
	for (int d = first; d < first + 6; d++)
		ic += (TULIP_CDTX(&sc, d)->td_ctl & TDCTL_Tx_IC) != 0;
	EXPECT_EQ(ic, 1);
	EXPECT_TRUE(TULIP_CDTX(&sc, first + 5)->td_ctl & TDCTL_Tx_IC);
	EXPECT_EQ(ifp.if_watchdog_timer, 5);

	// Collecting the three packets returns their descriptors and, with nothing left to wait for,
	// stops the watchdog.
	tlp_txintr(&sc);
	EXPECT_EQ(ifp.if_stats.ifs_out_packets, 3u);
	EXPECT_EQ(sc.sc_txfree, TULIP_NTXDESC);
	EXPECT_EQ(ifp.if_watchdog_timer, 0);
}

TEST_F(Data, APacketWithMoreSegmentsThanFreeDescriptorsWaits)
{
	struct ifnet &ifp = sc.sc_ethercom.ec_if;
	// One descriptor fewer than the 16 pieces of the packet. It must stay on the queue whole and
	// the free count must not change, since a half-loaded packet could not be sent.
	sc.sc_txfree = 15;
	ifq_enqueue(&ifp.if_sendq, packet(16 * 40, 0x55, 16));
	tlp_start(&ifp);
	EXPECT_TRUE(ifp.if_status_flags & IFFL_OUTPUT_BUSY);
	EXPECT_EQ(ifp.if_sendq.ifq_count, 1);
	EXPECT_TRUE(wire.frames.empty());
	EXPECT_EQ(sc.sc_txfree, 15);
}

TEST_F(Data, AFullFrameArrivesTwoBytesIntoACluster)
{
	Bytes f(1514, 0x3c);
	std::memcpy(f.data(), me, 6);
	nic.receive(f.data(), f.size());
	tlp_rxintr(&sc);
	ASSERT_EQ(g_input.size(), 1u);
	mbuf *m = g_input[0];
	EXPECT_EQ(m->m_pkthdr.len, 1514);
	EXPECT_EQ(m->m_len, 1514);
	ASSERT_TRUE(m->m_flags & MB_EXTERNAL);
	// The 14-byte Ethernet header then ends at 16, so the network header behind it is aligned to
	// four bytes.
	EXPECT_EQ(m->m_data, m->m_extbuf.eb_base + 2);
	EXPECT_EQ(std::memcmp(m->m_data, f.data(), f.size()), 0);
	EXPECT_EQ(m->m_pkthdr.rcvif, &sc.sc_ethercom.ec_if);
	// The driver's receive position moves on by one, and the descriptor it left has a buffer and
	// belongs to the chip again.
	EXPECT_EQ(sc.sc_rxptr, 1);
	EXPECT_TRUE(TULIP_CDRX(&sc, 0)->td_status & TDSTAT_OWN);	// given back
}

TEST_F(Data, ReceiveDescriptorRows)
{
	struct ifnet &ifp = sc.sc_ethercom.ec_if;
	const uint32_t good = TDSTAT_Rx_FS | TDSTAT_Rx_LS;
	// The frame length, FCS included, is in the upper half of the status. Lengths that cannot be
	// right count as errors without a message, and errors the chip reports get one. With the VLAN
	// MTU enabled, a too-long mark on 1522 bytes, four more than 1518, is accepted, but a CRC
	// error is not.
	struct Row { const char *name; uint32_t status; bool vlan_mtu; bool delivered; const char *msg; } rows[] = {
		{"good", good | (64u << 16), false, true, ""},
		{"length below header and FCS", good | (10u << 16), false, false, ""},
		{"length past the buffer", good | (3000u << 16), false, false, ""},
		{"too long", good | TDSTAT_ES | TDSTAT_Rx_TL | (1522u << 16), false, false,
		 "tlp0: receive error: frame too long\n"},
		{"too long with VLAN MTU", good | TDSTAT_ES | TDSTAT_Rx_TL | (1522u << 16), true, true, ""},
		{"CRC with VLAN MTU", good | TDSTAT_ES | TDSTAT_Rx_CE | (64u << 16), true, false,
		 "tlp0: receive error: CRC error\n"},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.name);
		for (mbuf *m : g_input)
			m_freem(m);
		g_input.clear();
		vxhost::console_clear();
		const uint64_t errs = ifp.if_stats.ifs_in_errors;
		sc.sc_ethercom.eth_caps_enabled = r.vlan_mtu ? ETHCAPB_VLAN_MTU : 0;
		// The descriptors are used one after the other, so each row takes the one where the driver
		// stands.
		const int x = sc.sc_rxptr;
		std::memcpy(sc.sc_rxsoft[x].rxs_mbuf->m_extbuf.eb_base, me, 6);
		// Writing the status without the ownership bit makes the descriptor look finished, with no
		// frame from the model.
		TULIP_CDRX(&sc, x)->td_status = r.status;
		// The next descriptor stays the chip's: the loop stops there.
		tlp_rxintr(&sc);
		EXPECT_EQ(g_input.size(), r.delivered ? 1u : 0u);
		EXPECT_EQ(ifp.if_stats.ifs_in_errors, errs + (r.delivered ? 0 : 1));
		EXPECT_EQ(vxhost::console(), r.msg);
		EXPECT_TRUE(TULIP_CDRX(&sc, x)->td_status & TDSTAT_OWN);
		// Good or bad, the descriptor is given back and the position moves on; otherwise one bad
		// frame would stop reception.
		EXPECT_EQ(sc.sc_rxptr, TULIP_NEXTRX(x));
	}
}

TEST_F(Data, ABadDmaAddressIsAFatalBusErrorAndReinitialises)
{
	static int inits;
	inits = 0;
	struct ifnet &ifp = sc.sc_ethercom.ec_if;
	// Replaces the real init with a counter, since the test only has to know that the handler
	// asked for it.
	ifp.if_op_init = [](struct ifnet *) { inits++; return 0; };
	// A transmit descriptor whose buffer lies where no memory answers.
	tulip_desc *d = TULIP_CDTX(&sc, sc.sc_txnext);
	// Outside the bridge's window at 0x80000000, so the chip's read finds no target on the bus.
	d->td_bufaddr1 = 0x10000000;
	d->td_ctl = 60 | TDCTL_Tx_FS | TDCTL_Tx_LS;
	d->td_status = TDSTAT_OWN;
	TULIP_WRITE(&sc, CSR_TXPOLL, 1);
	EXPECT_EQ(tlp_intr(&sc), 1);
	EXPECT_NE(vxhost::console().find("tlp0: fatal system error: master abort\n"),
	    std::string::npos) << vxhost::console();
	EXPECT_EQ(inits, 1);
}

} // namespace

// --- attach and init over the model ------------------------------------------------

namespace {

// Takes the next free part of ram, rounded up to align, which must be a power of two, and gives it
// as a single segment. It shares its position with the bounce regions, so the two do not overlap.
int b_mem_alloc(bus_dma_tag_t, bus_size_t size, bus_size_t align, bus_size_t,
    bus_dma_segment_t *segs, int, int *rsegs, int)
{
	uint32_t off = (g_bounce->next + (uint32_t)align - 1) & ~((uint32_t)align - 1);
	g_bounce->next = off + (uint32_t)size;
	segs[0].ds_addr = kPciRam + off;
	segs[0].ds_len = size;
	*rsegs = 1;
	return 0;
}
// There is nothing to give back, because regions are handed out in one direction and end with the
// fixture.
void b_mem_free(bus_dma_tag_t, bus_dma_segment_t *, int) {}
// Host and chip use the same bytes: the address the driver gets is the place in ram behind the
// segment's PCI address.
int b_mem_map(bus_dma_tag_t, bus_dma_segment_t *segs, int, size_t, caddr_t *kvap, int)
{
	*kvap = reinterpret_cast<caddr_t>(&(*g_bounce->ram)[segs[0].ds_addr - kPciRam]);
	return 0;
}
void b_mem_unmap(bus_dma_tag_t, caddr_t, size_t) {}
// The control data is already where the chip sees it: no bounce.
int b_load_direct(bus_dma_tag_t t, bus_dmamap_t map, void *buf, bus_size_t len,
    struct proc *p, int flags)
{
	auto *b = static_cast<uint8_t *>(buf);
	uint8_t *base = g_bounce->ram->data();
	// The control data is recognised by its address inside ram: a buffer at offset 0x40000 is
	// loaded as 0x80040000. The map is also recorded as cdmap, so b_sync() leaves it alone. Other
	// buffers go through the bounce regions.
	if (b >= base && b < base + g_bounce->ram->size()) {
		map->dm_segs[0].ds_addr = kPciRam + (uint32_t)(b - base);
		map->dm_segs[0].ds_len = len;
		map->dm_nsegs = 1;
		map->dm_mapsize = len;
		g_bounce->cdmap = map;
		return 0;
	}
	return b_load(t, map, buf, len, p, flags);
}

// Runs the driver's own tlp_attach() and tlp_init() over the model, so the rings, maps and media
// come from the driver and are not built by hand as in Filter and Data.
struct Attach : Tlp {
	Bounce bounce;
	WireLog wire;

	void SetUp() override
	{
		Tlp::SetUp();
		static bool once = (callout_startup(), true);
		(void)once;
		bounce.ram = &ram;
		g_bounce = &bounce;
		dmat._dmamap_create = b_create;
		dmat._dmamap_destroy = b_destroy;
		dmat._dmamap_load = b_load_direct;
		dmat._dmamap_load_mbuf = b_load_mbuf;
		dmat._dmamap_unload = b_unload;
		dmat._dmamap_sync = b_sync;
		dmat._dmamem_alloc = b_mem_alloc;
		dmat._dmamem_free = b_mem_free;
		dmat._dmamem_map = b_mem_map;
		dmat._dmamem_unmap = b_mem_unmap;
		nic.set_wire(&wire);
		// The base fixture pointed this at its own buffer, but here the attach has to set up the
		// link-level address itself.
		sc.sc_ethercom.ec_if.if_sadl = nullptr;
		sc.sc_dev.dv_flags = DEV_ACTIVE;
		// The init test finds this again as the 8-word alignment in CSR0.
		sc.sc_cacheline = 8;
		sc.sc_mediasw = &tlp_sio_mii_mediasw;
		sc.sc_flags = TULIPF_ENABLED;
	}
	void TearDown() override
	{
		// A test may have been refused by the attach, and then there is nothing to stop or detach.
		// The softc must be detached before the base fixture frees the ROM and media.
		if (sc.sc_flags & TULIPF_ATTACHED) {
			tlp_stop(&sc.sc_ethercom.ec_if, 1);
			EXPECT_EQ(tlp_detach(&sc), 0);
		}
		Tlp::TearDown();
	}
};

TEST_F(Attach, AttachPrintsTheAddressAndThePhyAndInitStartsTheChip)
{
	tlp_attach(&sc, me);
	EXPECT_EQ(vxhost::console(),
	    "tlp0: Ethernet address 00:50:64:00:00:01\n"
	    "ukphy0 at tlp0 phy 1: Generic IEEE 802.3u media interface\n"
	    "ukphy0: OUI 0x00c0de, model 0x0001, rev. 0\n"
	    "ukphy0: 10baseT, 10baseT-FDX, 100baseTX, 100baseTX-FDX, auto\n");
	struct ifnet *ifp = &sc.sc_ethercom.ec_if;
	EXPECT_STREQ(ifp->if_fullname, "tlp0");
	EXPECT_EQ(ifp->if_status_flags, 0x8802);
	EXPECT_EQ(sc.sc_ntxsegs, 16);
	EXPECT_EQ(sc.sc_preinit, tlp_2114x_mii_preinit);
	EXPECT_TRUE(sc.sc_ethercom.eth_caps & ETHCAPB_VLAN_MTU);

	ifp->if_status_flags |= IFFL_UP;
	vxhost::console_clear();
	ASSERT_EQ(tlp_init(ifp), 0);
	EXPECT_EQ(vxhost::console(), "");
	EXPECT_TRUE(ifp->if_status_flags & IFFL_RUNNING);
	// Only the lower half is compared, since that is where the two settings named here are.
	EXPECT_EQ(nic.csr_read(0) & 0xffff, 0x4002u);	// arbitration, 8-word alignment
	EXPECT_EQ(nic.csr_read(7), 0x1a3efu);
	// Port select from the MII pre-init, transmit and receive on.
	EXPECT_EQ(sc.sc_opmode & (OPMODE_PS | OPMODE_MBO | OPMODE_ST | OPMODE_SR),
	    OPMODE_PS | OPMODE_MBO | OPMODE_ST | OPMODE_SR);
	// The setup frame went out through descriptor 0 and the chip took it.
	EXPECT_EQ(TULIP_CDTX(&sc, 0)->td_ctl, 0x880000c0u);
	EXPECT_EQ(TULIP_CDTX(&sc, 0)->td_status & TDSTAT_OWN, 0u);
	// Only the last transmit descriptor keeps the end-of-ring mark after init; without it the chip
	// would run past the ring.
	EXPECT_EQ(TULIP_CDTX(&sc, TULIP_NTXDESC - 1)->td_ctl, TDCTL_ER);
	EXPECT_EQ(TULIP_CDRX(&sc, 63)->td_ctl, 2044u | TDCTL_ER);
	EXPECT_EQ(TULIP_CDRX(&sc, 5)->td_status, 0x80000300u);

	// A frame for the station comes up through the interrupt.
	clock.advance(clock.cycles_for_ns(2 * sim::MiiPhy::kDefaultAutonegNs));
	Bytes f(100, 0x11);
	// The frame must carry the station address to get through the filter that init has just
	// loaded.
	std::memcpy(f.data(), me, 6);
	f[12] = 0x88, f[13] = 0xb5;
	nic.receive(f.data(), f.size());
	// One call handles both causes that are waiting: the received frame and the completed setup
	// frame.
	EXPECT_EQ(tlp_intr(&sc), 1);
	EXPECT_EQ(ifp->if_stats.ifs_in_packets, 1u);
	EXPECT_FALSE(sc.sc_flags & TULIPF_DOING_SETUP);	// completion seen
}

TEST_F(Attach, OnlyFilterFlagsChangingRefiltersWithoutReinit)
{
	tlp_attach(&sc, me);
	struct ifnet *ifp = &sc.sc_ethercom.ec_if;
	ifp->if_status_flags |= IFFL_UP;
	ASSERT_EQ(tlp_init(ifp), 0);
	// The setup frame of the init has to be collected first, because a filter change with work
	// pending is only noted for later.
	tlp_txintr(&sc);
	const int next = sc.sc_txnext;
	ifp->if_status_flags |= IFFL_PROMISC;
	if_request ifr{};
	EXPECT_EQ(ifp->if_op_ioctl(ifp, SIOCSIFFLAGS, &ifr), 0);
	// A re-init would have started the ring again and left the position where init had put it.
	EXPECT_EQ(sc.sc_txnext, next + 1);	// one more setup frame, no re-init
	EXPECT_TRUE(sc.sc_opmode & OPMODE_PR);
}

TEST_F(Attach, SpuriousWatchdogReinitialisesWithoutAnError)
{
	tlp_attach(&sc, me);
	struct ifnet *ifp = &sc.sc_ethercom.ec_if;
	ifp->if_status_flags |= IFFL_UP;
	ASSERT_EQ(tlp_init(ifp), 0);
	// Everything sent is collected first, so the watchdog finds nothing unfinished. It must then
	// reinitialise without counting an output error.
	tlp_txintr(&sc);
	vxhost::console_clear();
	ifp->if_op_watchdog(ifp);
	EXPECT_EQ(vxhost::console(), "tlp0: spurious watchdog timeout\n");
	EXPECT_EQ(ifp->if_stats.ifs_out_errors, 0u);
	EXPECT_TRUE(ifp->if_status_flags & IFFL_RUNNING);
}

} // namespace

// --- the SIA, port and ISV media switches and the chips' own negotiation -----------

namespace {

// An ISV image for one controller whose info leaf (at leafoff) holds the given bytes.
Bytes leaf_image(const std::vector<uint8_t> &leaf, int leafoff = 64)
{
	Bytes img = isv_image(1, {0}, false);
	// The leaf offset belongs to entry 0 of the header, behind the device number at byte 26.
	put16(img, 27, (uint16_t)leafoff);
	// The leaf is cut at byte 126 so that the CRC has its place. A leaf offset of 126 thus gives
	// an image with nothing in its leaf.
	for (size_t i = 0; i < leaf.size() && leafoff + i < 126; i++)
		img[leafoff + i] = leaf[i];
	// Computed after the leaf is in place, so the image stays valid and a test sees the driver's
	// block parsing and not a CRC failure.
	put16(img, 126, rom_crc(img, 126));
	return img;
}

// The media in list order, which is the order in which the driver added and prints them.
std::vector<int> media_words(tlp_softc &sc)
{
	std::vector<int> w;
	for (ifmedia_entry *e = tailq_first(&sc.sc_mii.mii_media.im_entries); e != nullptr;
	    e = tailq_next(e, &ifmedia_entry::ime_link))
		w.push_back(e->ime_word);
	return w;
}

// The driver keeps the settings of each medium in a record behind its list entry.
tulip_21x4x_media *record(ifmedia_entry *e) { return static_cast<tulip_21x4x_media *>(e->ime_aux); }

// Blocks: a 21142 SIA medium (type 2) and a 21143 SYM medium (type 4).
std::vector<uint8_t> sia_block(uint8_t code) { return {0x86, 0x02, code, 0x00, 0x00, 0x00, 0x00}; }
// The first byte has bit 7 set and the length in the other seven: 0x88 is followed by 8 bytes, and
// 0x86 in the block above by 6. The port words are stored low byte first, so 0x0f 0x08 is 0x080f
// and 0x05 0x00 is 0x0005; the command follows in the same order.
std::vector<uint8_t> sym_block(uint8_t code, uint16_t cmd)
{
	return {0x88, 0x04, code, 0x0f, 0x08, 0x05, 0x00, (uint8_t)cmd, (uint8_t)(cmd >> 8)};
}
// Joins the two bytes of head, the block count and the blocks. A count of -1 stands for the real
// number, and any other value lets a test claim a different one.
std::vector<uint8_t> leaf_of(std::vector<std::vector<uint8_t>> blocks, int count = -1,
    std::vector<uint8_t> head = {0x00, 0x00})
{
	std::vector<uint8_t> l = head;
	l.push_back((uint8_t)(count >= 0 ? count : (int)blocks.size()));
	for (auto &b : blocks)
		l.insert(l.end(), b.begin(), b.end());
	return l;
}

// 100baseTX with scrambler, PCS and port select (command bits 0, 5, 6), no link detection.
constexpr uint16_t kCmd100 = 0x8061;

TEST_F(Attach, Isv21143SiaAndSymBlocksGiveTheirMediaThenAutoAndNegotiate)
{
	load_rom(leaf_image(leaf_of({sia_block(0), sym_block(3, kCmd100)})));
	sc.sc_mediasw = &tlp_2114x_isv_mediasw;
	tlp_attach(&sc, me);
	EXPECT_EQ(vxhost::console(),
	    "tlp0: Ethernet address 00:50:64:00:00:01\n"
	    "tlp0: 10baseT, 100baseTX, auto\n");
	// 10baseT, 100baseTX and auto: the media follow the order of the blocks, and the auto entry,
	// which no block describes, comes last.
	EXPECT_EQ(media_words(sc), (std::vector<int>{0x23, 0x26, 0x20}));
	ifmedia_entry *cur = sc.sc_mii.mii_media.im_current;
	EXPECT_EQ(cur->ime_word, 0x20);
	EXPECT_EQ(sc.sc_tick, tlp_2114x_nway_tick);
	EXPECT_EQ(sc.sc_statchg, tlp_2114x_nway_statchg);
	// One bit for each medium the ROM offers, 10baseT and 100baseTX in half duplex. The
	// negotiation advertises no more than these.
	EXPECT_EQ(sc.sc_sia_cap, 0x0800 | 0x2000);
	// 10baseT takes the 21142 column; the SYM block its port words in CSR15's upper half.
	tulip_21x4x_media *t10 = record(tailq_first(&sc.sc_mii.mii_media.im_entries));
	EXPECT_EQ(t10->tm_siaconn, 0x0001u);
	EXPECT_EQ(t10->tm_siatxrx, 0x7f3fu);
	EXPECT_EQ(t10->tm_siagen, 0x0008u);
	EXPECT_EQ(t10->tm_opmode, 0x00400000u);
	tulip_21x4x_media *t100 = record(tailq_next(tailq_first(&sc.sc_mii.mii_media.im_entries),
	    &ifmedia_entry::ime_link));
	// The port control word 0x080f from the block, moved to the upper half of CSR15; the data word
	// 0x0005 on the next line goes the same way.
	EXPECT_EQ(t100->tm_gpctl, 0x080f0000u);
	EXPECT_EQ(t100->tm_gpdata, 0x00050000u);
	EXPECT_EQ(t100->tm_opmode, 0x01840000u);
	// The command word says there is no link detection on a port pin, so no pin is watched.
	EXPECT_EQ(t100->tm_actmask, 0u);

	// Up: the chip negotiates with the model's partner (10/100, both duplexes) within
	// what the ROM offers: 100baseTX half duplex, programmed from its entry.
	struct ifnet *ifp = &sc.sc_ethercom.ec_if;
	ifp->if_status_flags |= IFFL_UP;
	ASSERT_EQ(tlp_init(ifp), 0);
	EXPECT_EQ(nic.csr_read(14), 0xffbfu | 0x10000u | 0x40u);
	clock.advance(clock.cycles_for_ns(2 * sim::MiiPhy::kDefaultAutonegNs));
	nic.tick(clock.cycles());
	if_media_request req{};
	tlp_mediastatus(ifp, &req);
	// The partner could do full duplex, but the ROM has no such medium, so the best common one is
	// half duplex.
	EXPECT_EQ(req.imr_active, IFM_ETHER | IFM_100_TX);
	EXPECT_EQ(req.imr_status, IFM_AVALID | IFM_ACTIVE);
	EXPECT_EQ(sc.sc_opmode & OPMODE_MEDIA_MASK, 0x01840000u);
	EXPECT_EQ(nic.csr_read(15) & 0xffff0000u, 0x00050000u);	// the port data last
	// The tick sees the link and lets transmissions go.
	tlp_2114x_nway_tick(&sc);
	EXPECT_TRUE(sc.sc_flags & TULIPF_LINK_UP);
}

TEST_F(Attach, IsvMediumWithOtherPortBitsReinitialisesTheInterface)
{
	load_rom(leaf_image(leaf_of({sia_block(0), sym_block(3, kCmd100)})));
	sc.sc_mediasw = &tlp_2114x_isv_mediasw;
	tlp_attach(&sc, me);
	struct ifnet *ifp = &sc.sc_ethercom.ec_if;
	ifp->if_status_flags |= IFFL_UP;
	ASSERT_EQ(tlp_init(ifp), 0);
	// Collects the setup frame of the init, so the filter changes below are carried out at once.
	tlp_txintr(&sc);
	if_request ifr{};
	auto select = [&](int word) {
		// One more setup frame first, so that a re-init (which starts the ring at the
		// beginning again) shows.
		ifp->if_status_flags ^= IFFL_PROMISC;
		EXPECT_EQ(ifp->if_op_ioctl(ifp, SIOCSIFFLAGS, &ifr), 0);
		tlp_txintr(&sc);
		// The init leaves the position at 1. The first call moves it to 2 and the second to 3, so
		// a return to 1 after the media change can only come from a re-init.
		const int before = sc.sc_txnext;
		ifr.ifr_u.ifru_value = word;
		EXPECT_EQ(ifp->if_op_ioctl(ifp, SIOCSIFMEDIA, &ifr), 0);
		return sc.sc_txnext != before;
	};
	// Auto left the 10 Mb/s port bits: 10baseT is programmed in place.
	EXPECT_FALSE(select(IFM_ETHER | IFM_10_T));
	EXPECT_EQ(nic.csr_read(13), 0x0001u);
	EXPECT_EQ(sc.sc_opmode & OPMODE_MEDIA_MASK, 0x00400000u);
	// 100baseTX needs scrambler and PCS: the whole interface starts again.
	EXPECT_TRUE(select(IFM_ETHER | IFM_100_TX));
	EXPECT_EQ(sc.sc_opmode & OPMODE_MEDIA_MASK, 0x01840000u);
	EXPECT_TRUE(ifp->if_status_flags & IFFL_RUNNING);
}

TEST_F(Attach, IsvRomWithoutUsableMediaIsRefused)
{
	// One block of a type nobody knows: no media, so no record to work through.
	load_rom(leaf_image(leaf_of({{0x82, 0x07, 0x00}})));
	sc.sc_mediasw = &tlp_2114x_isv_mediasw;
	tlp_attach(&sc, me);
	EXPECT_EQ(vxhost::console(),
	    "tlp0: Ethernet address 00:50:64:00:00:01\n"
	    "tlp0: unknown ISV media block type 0x07\n"
	    "tlp0: no media found!\n"
	    "tlp0: no usable media\n");
	// The flag stays clear, which also keeps TearDown from detaching an interface that was not
	// attached.
	EXPECT_FALSE(sc.sc_flags & TULIPF_ATTACHED);
	EXPECT_EQ(tailq_first(&sc.sc_mii.mii_media.im_entries), nullptr);
}

// The block walk over odd and truncated images: what it reports and which media stay.
TEST_F(Tlp, IsvBlockWalkStopsAtWhatTheImageDoesNotHold)
{
	// In the first row the leaf is at 110, the SIA block takes 113 to 119, and the next block
	// claims 15 bytes after 120, beyond the image. A truncated block ends the walk: the media
	// found before it stay and the valid block behind it is not reached. An unknown type, a reset
	// block or an unlisted code has a sound length, so the walk steps over it to the next block.
	struct Row {
		const char *name;
		Bytes image;
		const char *console;
		std::vector<int> words;
	} rows[] = {
		{"a block running past the image",
		    leaf_image(leaf_of({sia_block(0), {0x8f, 0x02, 0x03}}), 110),
		    "tlp0: truncated SROM media block\ntlp0: 10baseT, auto\n", {0x23, 0x20}},
		{"an MII block whose sequence runs past the block",
		    leaf_image(leaf_of({sia_block(0), {0x84, 0x03, 0x00, 0x05, 0x00}, sia_block(4)})),
		    "tlp0: truncated SROM media block\ntlp0: 10baseT, auto\n", {0x23, 0x20}},
		{"an empty extended block",
		    leaf_image(leaf_of({sia_block(0), {0x80}, sia_block(4)})),
		    "tlp0: truncated SROM media block\ntlp0: 10baseT, auto\n", {0x23, 0x20}},
		{"a SYM block shorter than its fields",
		    leaf_image(leaf_of({{0x84, 0x04, 0x03, 0x00, 0x00}, sia_block(0)})),
		    "tlp0: truncated SROM media block\ntlp0: no media found!\n", {0x22}},
		{"an unknown type and a reset block are skipped",
		    leaf_image(leaf_of({{0x82, 0x07, 0x00}, {0x81, 0x05}, sia_block(4)})),
		    "tlp0: unknown ISV media block type 0x07\ntlp0: 21143 reset block\n"
		    "tlp0: 10baseT-FDX, auto\n", {0x100023, 0x20}},
		{"an unlisted media code drops its block",
		    leaf_image(leaf_of({sia_block(0x3f), sym_block(5, kCmd100)})),
		    "tlp0: 100baseTX-FDX, auto\n", {0x100026, 0x20}},
		{"a leaf past the image", leaf_image({}, 126),
		    "tlp0: unable to locate info leaf in SROM\n", {}},
	};
	sc.sc_ethercom.ec_if.if_driver_softc = &sc;
	sc.sc_bitbang_ops = &tlp_sio_mii_bitbang_ops;
	for (Row &r : rows) {
		load_rom(r.image);
		vxhost::console_clear();
		// These collect over the blocks of one image, so they are cleared to keep a row from
		// seeing the media of the row before.
		sc.sc_media_seen = sc.sc_tlp_minst = sc.sc_sia_cap = 0;
		sc.sc_mii.mii_instance = 0;
		// Set for every row, because an init may replace the switch in the softc by another one.
		sc.sc_mediasw = &tlp_2114x_isv_mediasw;
		sc.sc_mediasw->tmsw_init(&sc);
		EXPECT_EQ(vxhost::console(), r.console) << r.name;
		EXPECT_EQ(media_words(sc), r.words) << r.name;
		tlp_delete_media(&sc);
	}
}

TEST_F(Tlp, IsvMiiBlockHangsItsRecordOnThePhysMediaAndDefaultsToItsAuto)
{
	// A 21143 MII block: PHY offset 0, no sequences.
	load_rom(leaf_image(leaf_of({{0x85, 0x03, 0x00, 0x00, 0x00, 0x00}})));
	sc.sc_ethercom.ec_if.if_driver_softc = &sc;
	sc.sc_bitbang_ops = &tlp_sio_mii_bitbang_ops;
	sc.sc_mediasw = &tlp_2114x_isv_mediasw;
	sc.sc_mediasw->tmsw_init(&sc);
	EXPECT_EQ(vxhost::console(),
	    "ukphy0 at tlp0 phy 1: Generic IEEE 802.3u media interface\n"
	    "ukphy0: OUI 0x00c0de, model 0x0001, rev. 0\n"
	    "ukphy0: 10baseT, 10baseT-FDX, 100baseTX, 100baseTX-FDX, auto\n");
	EXPECT_TRUE(sc.sc_flags & TULIPF_HAS_MII);
	// The block brings its own reset handling, so the driver installs this hook while it reads the
	// ROM.
	EXPECT_EQ(sc.sc_reset, tlp_21142_reset);
	ifmedia_entry *cur = sc.sc_mii.mii_media.im_current;
	ASSERT_NE(cur, nullptr);
	EXPECT_EQ(cur->ime_word, 0x20);
	ASSERT_NE(record(cur), nullptr);
	EXPECT_EQ(record(cur)->tm_type, TULIP_ROM_MB_21142_MII);
	EXPECT_EQ(record(cur)->tm_opmode, OPMODE_PS);
	// All entries of the PHY share one record, so whatever frees the media must free that record
	// once and not once per entry.
	for (ifmedia_entry *e = tailq_first(&sc.sc_mii.mii_media.im_entries); e != nullptr;
	    e = tailq_next(e, &ifmedia_entry::ime_link))
		EXPECT_EQ(record(e), record(cur));
	tlp_delete_media(&sc);
}

TEST_F(Tlp, Isv21140RomWithoutBlocksScansTheSerialMii)
{
	load_rom(leaf_image({0x00, 0x00, 0x3f, 0x00}));	// connection, port direction, count 0
	sc.sc_chip = TULIP_CHIP_21140;
	sc.sc_ethercom.ec_if.if_driver_softc = &sc;
	sc.sc_bitbang_ops = &tlp_sio_mii_bitbang_ops;
	sc.sc_preinit = tlp_2114x_preinit;
	sc.sc_mediasw = &tlp_2114x_isv_mediasw;
	sc.sc_mediasw->tmsw_init(&sc);
	// With no blocks in the leaf the init hands over to the plain MII switch, and the softc has to
	// name that one for later media calls.
	EXPECT_EQ(sc.sc_mediasw, &tlp_sio_mii_mediasw);
	EXPECT_EQ(sc.sc_gp_dir, 0x3f);
	EXPECT_TRUE(sc.sc_flags & TULIPF_HAS_MII);
	EXPECT_EQ(sc.sc_preinit, tlp_2114x_mii_preinit);
	EXPECT_EQ(sc.sc_mii.mii_media.im_current->ime_word, IFM_ETHER | IFM_AUTO);
}

// --- on the register fake ---

struct Media : Fake {
	void SetUp() override
	{
		// Extends the fake with what the media switches need: a back pointer for the interface,
		// management pins, a status-change hook and a TearDown that frees media and ROM.
		Fake::SetUp();
		sc.sc_ethercom.ec_if.if_driver_softc = &sc;
		sc.sc_bitbang_ops = &tlp_sio_mii_bitbang_ops;
		sc.sc_statchg = tlp_mii_statchg;
		// Routines that stop the chip before a media change poll this register, and here they get
		// through on the first read.
		fake.regs[csr(CSR_STATUS)] = STATUS_TPS | STATUS_RPS;	// idles at once
	}
	void TearDown() override
	{
		tlp_delete_media(&sc);
		if (sc.sc_srom != nullptr)
			free(sc.sc_srom, M_DEVBUF);
		miifake::reset();
	}
	// Unlike the loader of the model fixture this one does not free an earlier image, so a test
	// that loads a second one frees the first itself.
	void load_rom(const Bytes &image)
	{
		sc.sc_srom = static_cast<uint8_t *>(malloc(128, M_DEVBUF, M_WAITOK));
		std::memcpy(sc.sc_srom, image.data(), 128);
		sc.sc_srom_addrbits = 6;
	}
	// Makes a medium the current one without programming it, so that the test can call the set
	// routine alone and look at its writes.
	void select(int word)
	{
		sc.sc_mii.mii_media.im_current = ifmedia_match(&sc.sc_mii.mii_media, word, 0);
		ASSERT_NE(sc.sc_mii.mii_media.im_current, nullptr);
	}
	// The SIA writes of one medium (CSR13-15 and CSR6), in order.
	std::vector<Access> sia_writes()
	{
		std::vector<Access> w;
		// Keeps the order of the registers that matter for the SIA and drops the rest, such as
		// status acknowledgements.
		for (const Access &a : writes())
			if (a.off == csr(13) || a.off == csr(14) || a.off == csr(15) || a.off == csr(6))
				w.push_back(a);
		return w;
	}
};

TEST_F(Media, Sia21040MediaAndTheValuesEachProgrammes)
{
	sc.sc_chip = TULIP_CHIP_21040;
	tlp_21040_mediasw.tmsw_init(&sc);
	EXPECT_EQ(vxhost::console(), "tlp0: 10baseT, 10baseT-FDX, 10base5, manual\n");
	EXPECT_EQ(media_words(sc), (std::vector<int>{0x23, 0x100023, 0x25, 0x21}));
	EXPECT_EQ(sc.sc_mii.mii_media.im_current->ime_word, 0x23);

	struct Row { int word; uint32_t c13, c14, c15, port; } rows[] = {
		{0x23, 0xef01, 0xffff, 0x0000, 0x00400000},
		{0x100023, 0xef01, 0xfffd, 0x0000, 0x00480200},
		{0x25, 0xef09, 0x0705, 0x0006, 0},
		{0x21, 0x3041, 0x0000, 0x0006, 0},
	};
	for (const Row &r : rows) {
		select(r.word);
		// All media bits are set beforehand, so any the routine fails to clear would show up in
		// the final value of CSR6.
		sc.sc_opmode = OPMODE_SR | OPMODE_ST | OPMODE_MEDIA_MASK;
		fake.log.clear();
		EXPECT_EQ(tlp_sia_set(&sc), 0);
		const uint32_t idle = OPMODE_MEDIA_MASK;
		const uint32_t run = OPMODE_SR | OPMODE_ST | r.port;
		// The transmitter and receiver stop first, and CSR13 is zeroed before CSR14 and CSR15
		// change. CSR13 then gets its value last of the three, and the chip starts with the new
		// port bits. The full list is compared, so a change of order fails.
		EXPECT_EQ(sia_writes(), (std::vector<Access>{{'w', csr(6), idle}, {'w', csr(13), 0},
		    {'w', csr(14), r.c14}, {'w', csr(15), r.c15}, {'w', csr(13), r.c13},
		    {'w', csr(6), run}})) << std::hex << r.word;
	}
}

TEST_F(Media, TwistedPairAndAuiBnc21040Boards)
{
	sc.sc_chip = TULIP_CHIP_21040;
	tlp_21040_tp_mediasw.tmsw_init(&sc);
	EXPECT_EQ(sc.sc_mii.mii_media.im_current->ime_word, 0x23);
	// The second switch builds its own list in the same softc, so the first list has to go before
	// it.
	tlp_delete_media(&sc);
	tlp_21040_auibnc_mediasw.tmsw_init(&sc);
	EXPECT_EQ(sc.sc_mii.mii_media.im_current->ime_word, 0x25);
	EXPECT_EQ(vxhost::console(), "tlp0: 10baseT, 10baseT-FDX\ntlp0: 10base5\n");
}

TEST_F(Media, The21041TakesItsBlocksAndItsConnectionType)
{
	sc.sc_chip = TULIP_CHIP_21041;
	// Connection 0x0204; 10baseT, 10baseT-FDX with its own SIA values, and code 5.
	load_rom(leaf_image({0x04, 0x02, 3, 0x00, 0x44, 0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x05}));
	tlp_21041_mediasw.tmsw_init(&sc);
	EXPECT_EQ(vxhost::console(), "tlp0: unknown media code 0x05\ntlp0: 10baseT, 10baseT-FDX\n");
	// The default is taken from the connection type 0x0204, which the ROM stores as 0x04 0x02, and
	// not from the order of the list, where 10baseT comes first.
	EXPECT_EQ(sc.sc_mii.mii_media.im_current->ime_word, IFM_ETHER | IFM_10_T | IFM_FDX);
	ifmedia_entry *e = tailq_first(&sc.sc_mii.mii_media.im_entries);
	EXPECT_EQ(record(e)->tm_siatxrx, 0xff3fu);	// the 21041 column
	e = tailq_next(e, &ifmedia_entry::ime_link);
	// In the code byte 0x44 the bit 0x40 announces three words of its own for the 10baseT-FDX
	// medium 4: 0x1111, 0x2222 and 0x3333. The plain code 0x00 before it used the built-in values.
	EXPECT_EQ(record(e)->tm_siaconn, 0x1111u);
	EXPECT_EQ(record(e)->tm_siatxrx, 0x2222u);
	EXPECT_EQ(record(e)->tm_siagen, 0x3333u);
	tlp_delete_media(&sc);

	// A connection type the ROM lists no medium for: the first listed one, which has a
	// record to program; no media at all: none.
	free(sc.sc_srom, M_DEVBUF);
	load_rom(leaf_image({0x04, 0x02, 1, 0x01}));
	vxhost::console_clear();
	tlp_21041_mediasw.tmsw_init(&sc);
	EXPECT_EQ(vxhost::console(), "tlp0: 10base2\n");
	EXPECT_EQ(sc.sc_mii.mii_media.im_current->ime_word, IFM_ETHER | IFM_10_2);
	// A current medium without a record would leave the set routine with nothing to program.
	EXPECT_NE(sc.sc_mii.mii_media.im_current->ime_aux, nullptr);
	tlp_delete_media(&sc);
	free(sc.sc_srom, M_DEVBUF);
	load_rom(leaf_image({0x04, 0x02, 1, 0x07}));
	vxhost::console_clear();
	tlp_21041_mediasw.tmsw_init(&sc);
	EXPECT_EQ(vxhost::console(), "tlp0: unknown media code 0x07\ntlp0: no media found!\n");
	EXPECT_EQ(sc.sc_mii.mii_media.im_current->ime_word, IFM_ETHER | IFM_NONE);
	tlp_delete_media(&sc);

	// Without an ISV image: the four media, 10baseT.
	vxhost::console_clear();
	free(sc.sc_srom, M_DEVBUF);
	// The pointer must be null and not just freed, since the init decides by it whether there is a
	// ROM to read.
	sc.sc_srom = nullptr;
	tlp_21041_mediasw.tmsw_init(&sc);
	EXPECT_EQ(vxhost::console(), "tlp0: 10baseT, 10baseT-FDX, 10base2, 10base5\n");
	EXPECT_EQ(sc.sc_mii.mii_media.im_current->ime_word, 0x23);
}

TEST_F(Media, PortMediumOfA21140RomAndItsLinkBit)
{
	sc.sc_chip = TULIP_CHIP_21140;
	// Direction 0x1f; a compact 10baseT block: port 0x09, link on bit 3 shown by a 0.
	load_rom(leaf_image({0x00, 0x00, 0x1f, 1, 0x00, 0x09, 0x86, 0x00}));
	tlp_2114x_isv_mediasw.tmsw_init(&sc);
	EXPECT_EQ(vxhost::console(), "tlp0: 10baseT\n");
	ifmedia_entry *cur = sc.sc_mii.mii_media.im_current;
	// The instance number is masked off, because only the kind of medium is of interest here.
	EXPECT_EQ(cur->ime_word & ~IFM_INSTANCE_MASK, 0x23);
	// From the ROM word 0x0086: its low bits hold the number of the port pin, shifted by one, so 6
	// is pin 3 and the mask is 1 << 3. The active value is 0, so the link is up while the pin
	// reads low.
	EXPECT_EQ(record(cur)->tm_actmask, 0x08u);
	EXPECT_EQ(record(cur)->tm_actdata, 0u);
	EXPECT_EQ(record(cur)->tm_opmode, 0u);

	sc.sc_opmode = OPMODE_SR | OPMODE_ST;
	fake.log.clear();
	EXPECT_EQ(tlp_2114x_isv_tmsw_set(&sc), 0);
	std::vector<Access> w;
	for (const Access &a : writes())
		if (a.off == csr(12) || a.off == csr(6))
			w.push_back(a);
	// 0x11f is the direction 0x1f with bit 0x100, which marks a write of the direction; the data
	// 0x09 follows. The chip is stopped before the first port write and started after the last.
	EXPECT_EQ(w, (std::vector<Access>{{'w', csr(6), 0}, {'w', csr(12), 0x11f},
	    {'w', csr(12), 0x09}, {'w', csr(6), OPMODE_SR | OPMODE_ST}}));

	if_media_request req{};
	// Pin 3 low gives an active link, and 0x08 below, with the pin high, leaves the status valid
	// but not active.
	fake.regs[csr(12)] = 0x00;
	tlp_2114x_isv_tmsw_get(&sc, &req);
	EXPECT_EQ(req.imr_status, IFM_AVALID | IFM_ACTIVE);
	fake.regs[csr(12)] = 0x08;
	tlp_2114x_isv_tmsw_get(&sc, &req);
	EXPECT_EQ(req.imr_status, IFM_AVALID);
}

TEST_F(Media, MacronixSiaValuesAreMaskedAfterTheMediaAreBuilt)
{
	sc.sc_chip = TULIP_CHIP_MX98715;
	load_rom(leaf_image(leaf_of({{0x8c, 0x02, 0x40, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
	    0x00, 0x00, 0x00, 0x00}})));
	tlp_2114x_isv_mediasw.tmsw_init(&sc);
	EXPECT_EQ(vxhost::console(), "tlp0: 10baseT, auto\n");
	tulip_21x4x_media *tm = record(tailq_first(&sc.sc_mii.mii_media.im_entries));
	// The block gave 0xffff for all three words, so what is left shows the masks themselves.
	EXPECT_EQ(tm->tm_siaconn, 0x0001u);
	EXPECT_EQ(tm->tm_siatxrx, 0x11c6u);
	EXPECT_EQ(tm->tm_siagen, 0x0037u);
}

TEST_F(Media, MacronixWithoutPhyBuildsItsOwnMedia)
{
	// An MX98725: SIA media for 10 Mb/s, SYM media for 100, the NWay entry, and the
	// reset hook run once now with the ROM's byte 119.
	Bytes img(128, 0);
	img[119] = 0x5a;
	load_rom(img);
	sc.sc_chip = TULIP_CHIP_MX98725;
	tlp_pmac_mediasw.tmsw_init(&sc);
	EXPECT_EQ(vxhost::console(), "tlp0: 10baseT, 10baseT-FDX, 100baseTX, 100baseTX-FDX, auto\n");
	EXPECT_EQ(sc.sc_mii.mii_media.im_current->ime_word, IFM_ETHER | IFM_AUTO);
	EXPECT_EQ(sc.sc_tick, tlp_2114x_nway_tick);
	EXPECT_EQ(sc.sc_reset, tlp_pmac_reset);
	// ROM byte 119 as the top byte of CSR9: 0x5a becomes 0x5a000000.
	EXPECT_EQ(writes().back(), (Access{'w', csr(9), 0x5a000000u}));
	tulip_21x4x_media *tm = record(tailq_first(&sc.sc_mii.mii_media.im_entries));
	// The result is 0x1106: the built-in 0x7f3f loses the bits that this chip's mask does not
	// allow.
	EXPECT_EQ(tm->tm_siatxrx, 0x7f3fu & 0x711c6u);	// the 21142 column, masked
	tlp_delete_media(&sc);

	// An MX98713 without PHY: port media, 10baseT, no negotiation of its own.
	vxhost::console_clear();
	sc.sc_chip = TULIP_CHIP_MX98713;
	// Cleared because the first half of the test had installed a tick; this chip must leave it
	// null.
	sc.sc_tick = nullptr;
	tlp_pmac_mediasw.tmsw_init(&sc);
	EXPECT_EQ(vxhost::console(), "tlp0: 10baseT, 10baseT-FDX, 100baseTX, 100baseTX-FDX\n");
	EXPECT_EQ(sc.sc_mii.mii_media.im_current->ime_word, IFM_ETHER | IFM_10_T);
	EXPECT_EQ(sc.sc_tick, nullptr);
	EXPECT_EQ(record(sc.sc_mii.mii_media.im_current)->tm_set, tlp_21140_gpio_set);
}

TEST_F(Media, NwayStartAdvertisesTheRomsMediaAndRestartsEveryFortyTicks)
{
	sc.sc_chip = TULIP_CHIP_21143;
	// All four media are offered, 10 and 100 Mb/s in both duplexes, so the start advertises every
	// one of them.
	sc.sc_sia_cap = 0x0800 | 0x1000 | 0x2000 | 0x4000;
	ifmedia_init(&sc.sc_mii.mii_media, 0, tlp_mediachange, tlp_mediastatus);
	ifmedia_add(&sc.sc_mii.mii_media, IFM_ETHER | IFM_AUTO, 0, nullptr);
	ifmedia_set(&sc.sc_mii.mii_media, IFM_ETHER | IFM_AUTO);
	sc.sc_statchg = tlp_2114x_nway_statchg;
	sc.sc_ethercom.ec_if.if_status_flags |= IFFL_UP;
	fake.regs[csr(12)] = 0xffff;
	// The mode begins with the bits of a 100 Mb/s medium, so the start has to take them back to 10
	// Mb/s before it negotiates.
	sc.sc_opmode = 0x01840200 | OPMODE_SR | OPMODE_ST;
	tlp_2114x_nway_auto(&sc);
	std::vector<Access> w;
	for (const Access &a : writes())
		if (a.off != csr(5) && (a.off != csr(6) || a.val == sc.sc_opmode))
			w.push_back(a);
	EXPECT_EQ(w, (std::vector<Access>{{'w', csr(6), 0x00480200u | OPMODE_SR | OPMODE_ST},
	    {'w', csr(13), 0}, {'w', csr(14), 0x3ffffu}, {'w', csr(13), 1}, {'w', csr(12), 0x9cf8u}}));

	auto restarts = [&] {
		int n = 0;
		// Each start writes CSR14 once, so counting those writes counts the restarts.
		for (const Access &a : writes())
			n += a.off == csr(14);
		return n;
	};
	fake.log.clear();
	// 39 ticks do nothing and the 40th restarts. The counter then begins again, which the next 40
	// ticks confirm.
	for (int i = 0; i < 39; i++)
		tlp_2114x_nway_service(&sc, MII_TICK);
	EXPECT_EQ(restarts(), 0);
	tlp_2114x_nway_service(&sc, MII_TICK);
	EXPECT_EQ(restarts(), 1);
	for (int i = 0; i < 40; i++)
		tlp_2114x_nway_service(&sc, MII_TICK);
	EXPECT_EQ(restarts(), 2);
	// With the link up the ticks restart nothing.
	sc.sc_flags |= TULIPF_LINK_UP;
	for (int i = 0; i < 80; i++)
		tlp_2114x_nway_service(&sc, MII_TICK);
	EXPECT_EQ(restarts(), 2);
}

TEST_F(Media, NwayResolutionRows)
{
	sc.sc_chip = TULIP_CHIP_21143;
	sc.sc_ethercom.ec_if.if_status_flags |= IFFL_UP;
	constexpr int all = 0x0800 | 0x1000 | 0x2000 | 0x4000, ten = 0x0800 | 0x1000;
	// The partner's page is in the upper half of CSR12, and full is its four ability bits, 10 and
	// 100 Mb/s in both duplexes. The rows also show the two low bits as missing links: 0x6 is no
	// link, 0x4 leaves the 100 Mb/s link and 0x2 the 10 Mb/s link.
	constexpr uint32_t done = 0x5000, lpn = 0x8000, full = 0x01e00000, ane = 0x80;
	// When both sides have several media, the fastest wins, and full duplex before half. A partner
	// without a page is judged by the link that was detected, but only if the ROM has a medium for
	// it. A link with no common medium still counts as active with the none medium.
	struct Row { const char *name; uint32_t c12, c14, opmode; int cap, active, status; } rows[] = {
		{"partner's full page", done | lpn | full, ane, 0, all,
		    IFM_ETHER | IFM_100_TX | IFM_FDX, IFM_AVALID | IFM_ACTIVE},
		{"full page, ROM of 10 Mb/s media", done | lpn | full, ane, 0, ten,
		    IFM_ETHER | IFM_10_T | IFM_FDX, IFM_AVALID | IFM_ACTIVE},
		{"partner of 10baseT only", done | lpn | 0x00200000, ane, 0, all,
		    IFM_ETHER | IFM_10_T, IFM_AVALID | IFM_ACTIVE},
		{"nothing in common", done | lpn | 0x02000000, ane, 0, all,
		    IFM_ETHER | IFM_NONE, IFM_AVALID | IFM_ACTIVE},
		{"still negotiating", 0x2000 | 0x6, ane, 0, all, IFM_ETHER | IFM_NONE, IFM_AVALID},
		{"parallel detection at 100", done | 0x4, ane, 0, all, IFM_ETHER | IFM_100_TX,
		    IFM_AVALID | IFM_ACTIVE},
		{"parallel detection at 10", done | 0x2, ane, 0, all, IFM_ETHER | IFM_10_T,
		    IFM_AVALID | IFM_ACTIVE},
		{"100 link, ROM without 100 media", done | 0x4, ane, 0, ten, IFM_ETHER | IFM_NONE,
		    IFM_AVALID | IFM_ACTIVE},
		{"no link at all", done | 0x6, ane, 0, all, IFM_ETHER | IFM_NONE, IFM_AVALID},
		{"negotiation off, 10 Mb/s full duplex", 0x2, 0, OPMODE_TTM | OPMODE_FD, all,
		    IFM_ETHER | IFM_10_T | IFM_FDX, IFM_AVALID | IFM_ACTIVE},
		{"negotiation off, 100 Mb/s", 0x6, 0, 0, all, IFM_ETHER | IFM_100_TX, IFM_AVALID},
	};
	for (const Row &r : rows) {
		fake.regs[csr(12)] = r.c12;
		fake.regs[csr(14)] = r.c14;
		sc.sc_opmode = r.opmode;
		sc.sc_sia_cap = r.cap;
		tlp_2114x_nway_status(&sc);
		EXPECT_EQ(sc.sc_mii.mii_media_active, r.active) << r.name;
		EXPECT_EQ(sc.sc_mii.mii_media_status, r.status) << r.name;
	}
}

TEST_F(Media, PnicWithoutPhyNegotiatesThroughItsNwayRegister)
{
	sc.sc_chip = TULIP_CHIP_82C169;
	uint32_t nway = 0;
	// nway is captured by reference, so the test changes the register between calls by assigning
	// to the variable.
	fake.on_read = [&](uint32_t off) -> uint32_t {
		if (off == csr(20))
			return 0x0000ffff;	// done, no PHY answers
		if (off == csr(23))
			return nway;
		return fake.regs[off];
	};
	tlp_pnic_mediasw.tmsw_init(&sc);
	EXPECT_EQ(vxhost::console(), "tlp0: 10baseT, 10baseT-FDX, 100baseTX, 100baseTX-FDX, auto\n");
	EXPECT_EQ(sc.sc_tick, tlp_pnic_nway_tick);
	EXPECT_EQ(sc.sc_mii.mii_media.im_current->ime_data, 0x0201f040);
	sc.sc_ethercom.ec_if.if_status_flags |= IFFL_UP;

	// A partner with 100 Mb/s full duplex: the chip is set to it.
	nway = 0x1000 | 0x20000000;
	sc.sc_opmode = OPMODE_SR | OPMODE_ST;
	fake.log.clear();
	tlp_pnic_nway_service(&sc, MII_POLLSTAT);
	EXPECT_EQ(sc.sc_mii.mii_media_active, IFM_ETHER | IFM_100_TX | IFM_FDX);
	ASSERT_NE(sc.sc_nway_active, nullptr);
	EXPECT_EQ(sc.sc_nway_active->ime_word, IFM_ETHER | IFM_100_TX | IFM_FDX);
	std::vector<Access> w;
	for (const Access &a : writes())
		if (a.off == csr(12) || a.off == csr(6))
			w.push_back(a);
	// Stop the chip, write the port, and start the chip with the new mode.
	ASSERT_EQ(w.size(), 3u);
	EXPECT_EQ(w[1], (Access{'w', csr(12), 0x33}));
	EXPECT_EQ(w[2].val, OPMODE_SR | OPMODE_ST | 0x018c0000u | 0x80200u);

	// The cable goes: nothing resolved, nothing changed.
	nway = 0x1000;
	fake.log.clear();
	tlp_pnic_nway_service(&sc, MII_POLLSTAT);
	EXPECT_EQ(sc.sc_mii.mii_media_active, IFM_ETHER | IFM_NONE);
	// The last resolved medium is kept while the link is away, so the chip is not programmed again
	// for a cable that is only out for a moment.
	EXPECT_EQ(sc.sc_nway_active->ime_word, IFM_ETHER | IFM_100_TX | IFM_FDX);
	EXPECT_TRUE(writes().empty());

	// A waited negotiation without partner gives up after 500 reads and fails nothing.
	fake.log.clear();
	// A media change waits for the negotiation, but the wait is bounded and running out is not an
	// error: the link may come later, and the tick will find it.
	EXPECT_EQ(tlp_pnic_nway_service(&sc, MII_MEDIACHG), 0);
	int reads = 0;
	for (const Access &a : fake.log)
		reads += a.dir == 'r' && a.off == csr(23);
	EXPECT_EQ(reads, 500 + 1);	// the wait, then the status
	EXPECT_EQ(writes().front(), (Access{'w', csr(23), 0x0201f040u}));

	// Completion forces speed and duplex from the partner's abilities.
	nway = 0x1000 | 0x02000000 | 0x40000000 | 0x100;
	fake.log.clear();
	tlp_pnic_nway_acomp(&sc);
	EXPECT_EQ(writes(), (std::vector<Access>{{'w', csr(23), 0x1000u | 0x40000000u | 0x800u}}));
}

TEST_F(Data, WithoutLinkTheNwayTickHoldsFramesBackUntilTenWait)
{
	struct ifnet &ifp = sc.sc_ethercom.ec_if;
	// Having this tick is what makes tlp_start() look at the link. The other tests of the fixture
	// have no tick and send at once.
	sc.sc_tick = tlp_2114x_nway_tick;
	const int free0 = sc.sc_txfree;
	// Nine frames stay queued while the link is down. The tenth lets all of them go, one
	// descriptor each, so a link that is wrongly seen as down cannot hold the interface up for
	// ever.
	for (int i = 0; i < 9; i++)
		ifq_enqueue(&ifp.if_sendq, packet(60, (uint8_t)i));
	tlp_start(&ifp);
	EXPECT_EQ(sc.sc_txfree, free0);
	EXPECT_EQ(ifp.if_sendq.ifq_count, 9);
	ifq_enqueue(&ifp.if_sendq, packet(60, 9));
	tlp_start(&ifp);
	EXPECT_EQ(ifp.if_sendq.ifq_count, 0);
	EXPECT_EQ(sc.sc_txfree, free0 - 10);
	// With the link up one frame goes at once.
	tlp_txintr(&sc);
	sc.sc_flags |= TULIPF_LINK_UP;
	ifq_enqueue(&ifp.if_sendq, packet(60, 10));
	tlp_start(&ifp);
	EXPECT_EQ(ifp.if_sendq.ifq_count, 0);
}

} // namespace

// --- the PCI front end over the register fake -----------------------------------

namespace {

struct FrontEnd;
// The PCI functions below are free functions without an argument that leads to the fixture, so
// they use this pointer.
FrontEnd *g_fe;

} // namespace

/* What the front end asks of the PCI layer and the board, answered by the fixture. */
namespace vx {
int pci_mapreg_map(struct pci_attach_info *, int, pcireg_t, int, bus_space_tag_t *,
    bus_space_handle_t *, bus_addr_t *, bus_size_t *);
// Answers that no capability was found, so the front end skips its handling for one.
int pci_get_capability(pci_chipset_tag_t, pcitag_t, int, int *, pcireg_t *) { return 0; }
int vorir_get_ethaddr(struct pci_attach_info *, uint8_t *) { return 0; }
/* The attached devices, where a port looks for the board's first port. */
TailQHead<device> alldevs;
} // namespace vx

namespace {

// One tulip port on a fake bus: configuration space in a map, CSRs in the register fake
// with the serial ROM behind CSR9 (the simulator's 93C46) or, for the 21040, the
// address ROM's byte stream.
struct FrontEnd : Media {
	// Configuration space by register offset. What a test has not set reads as 0.
	std::map<int, uint32_t> cfg;
	vorir_pci_chipset pc{};
	mips_bus_dma_tag dmat{};
	pci_attach_info pa{};
	sim::MicrowireEeprom srom;
	Bytes addr_rom;
	size_t addr_pos = 0;
	// The parent that every port shares, as the ports of one board share a bus.
	device parent{};
	// The memory of the ports. The driver's device list points into it, so a port must leave the
	// list, or the list be started afresh, when this is cleared.
	std::vector<std::unique_ptr<std::max_align_t[]>> ports;

	static uint32_t conf_read(void *v, uint32_t, int reg)
	{
		auto *fe = static_cast<FrontEnd *>(v);
		auto it = fe->cfg.find(reg);
		return it == fe->cfg.end() ? 0 : it->second;
	}
	static void conf_write(void *v, uint32_t, int reg, uint32_t val)
	{
		static_cast<FrontEnd *>(v)->cfg[reg] = val;
	}
	// Gives every port the interrupt handle 1, and intr_string names it for the transcripts.
	static int intr_map(void *, void *ih) { *static_cast<int *>(ih) = 1; return 0; }
	static const char *intr_string(void *, int) { return "irq 1"; }
	// Returns a handle that is not null and drops the handler, since no interrupt is raised in
	// these tests.
	static void *intr_establish(void *v, int, int, int (*)(void *), void *) { return v; }
	static int no_memory(bus_dma_tag_t, bus_size_t, bus_size_t, bus_size_t,
	    bus_dma_segment_t *, int, int *, int) { return ENOMEM; }

	void SetUp() override
	{
		Media::SetUp();
		tailq_init(&alldevs);
		g_fe = this;
		pc.pc_conf_v = pc.pc_intr_v = this;
		pc.pc_conf_read = conf_read;
		pc.pc_conf_write = conf_write;
		pc.pc_intr_map = reinterpret_cast<int (*)(void *, void *)>(intr_map);
		pc.pc_intr_string = intr_string;
		pc.pc_intr_establish = intr_establish;
		// The core stops at its first allocation: what is tested here comes before.
		dmat._dmamem_alloc = no_memory;
		pa.pa_pc = &pc;
		pa.pa_dmat = &dmat;
		fake.on_read = [this](uint32_t off) -> uint32_t {
			if (off == csr(CSR_MIIROM)) {
				// Each read of CSR9 gives the next byte of the address ROM, and 0 past its end.
				// When that ROM is empty the same register shows the data pin of the serial ROM.
				if (!addr_rom.empty())
					return addr_pos < addr_rom.size() ? addr_rom[addr_pos++] : 0;
				return srom.data_out() ? MIIROM_SROMDO : 0;
			}
			return fake.regs[off];
		};
		fake.on_write = [this](uint32_t off, uint32_t v) {
			// With the select bit in the value the lower bits are the pins of the serial ROM: chip
			// select, clock and data in. A plain 1 below starts the address ROM from its first
			// byte again.
			if (off == csr(CSR_MIIROM) && (v & MIIROM_SR))
				srom.drive(v & MIIROM_SROMCS, v & MIIROM_SROMSK, v & MIIROM_SROMDI);
			if (off == csr(CSR_MIIROM) && v == 1)
				addr_pos = 0;
		};
	}
	void TearDown() override
	{
		// The base TearDown is not called, because its softc takes no part here; each port's media
		// are freed in its own softc. With several ports only the first one's ROM is freed, since
		// the test that attaches two frees the second's itself.
		for (auto &p : ports) {
			auto *dev = reinterpret_cast<device *>(p.get());
			tailq_remove(&alldevs, dev, &device::dv_list);
			auto *t = reinterpret_cast<tlp_softc *>(dev);
			tlp_delete_media(t);
			if (t->sc_srom != nullptr && (ports.size() == 1 || &p == &ports.front()))
				free(t->sc_srom, M_DEVBUF);
		}
		miifake::reset();
	}
	// Attaches one port: vendor/product, revision, device number; the softc it filled.
	tlp_softc &attach(uint16_t vendor, uint16_t product, uint8_t rev, int devno = 0)
	{
		// The identification register has the product in the upper half: 0x1011 and 0x0019 give
		// 0x00191011. The class word has the revision in its lowest byte.
		pa.pa_id = (uint32_t)vendor | (uint32_t)product << 16;
		pa.pa_class = 0x02000000u | rev;
		pa.pa_device = devno;
		// The softc is allocated in units of the strictest alignment, rounded up. With units of 32
		// bytes a softc of 1000 bytes takes 32 of them, or 1024.
		const size_t words = (tlp_pci_ca.ca_devsize + sizeof(std::max_align_t) - 1) /
		    sizeof(std::max_align_t);
		ports.emplace_back(new std::max_align_t[words]);
		// The driver expects a zeroed softc, as autoconfiguration gives it.
		std::memset(ports.back().get(), 0, words * sizeof(std::max_align_t));
		auto *dev = reinterpret_cast<device *>(ports.back().get());
		std::snprintf(dev->dv_xname, sizeof dev->dv_xname, "tlp%zu", ports.size() - 1);
		dev->dv_cfattach = &tlp_pci_ca;
		dev->dv_parent = &parent;
		// The port is on the list before its attach runs, because the driver searches the list for
		// the board's first port.
		tailq_insert_tail(&alldevs, dev, &device::dv_list);
		auto *t = reinterpret_cast<tlp_softc *>(dev);
		t->sc_st = &st;
		list_init(&t->sc_ethercom.eth_multi_list);
		tlp_pci_ca.ca_attach(&parent, dev, &pa);
		return *t;
	}
	// An old-layout image: the address, the rest of the first 32 bytes 0xff, then extra.
	static Bytes old_image(const uint8_t (&ea)[6], std::map<int, uint8_t> extra = {})
	{
		// The fill comes first, so the address and then the extra bytes replace it. Offsets below
		// 32 with other values would break the old layout.
		Bytes img(128, 0xff);
		std::memcpy(img.data(), ea, 6);
		for (auto &[off, b] : extra)
			img[off] = b;
		return img;
	}
};

} // namespace

int vx::pci_mapreg_map(struct pci_attach_info *, int reg, pcireg_t, int, bus_space_tag_t *tagp,
    bus_space_handle_t *handlep, bus_addr_t *, bus_size_t *)
{
	// Answers for the register at 0x14 alone, with the register fake and handle 0; for others the
	// mapping fails.
	if (reg != 0x14)
		return 1;	// the I/O BAR is not used when the memory one maps
	*tagp = &g_fe->st;
	*handlep = 0;
	return 0;
}

namespace {

TEST_F(FrontEnd, RevisionsNameTheChipOrRefuseIt)
{
	// The revision is printed as two digits: 0x41 is pass 4.1. It also separates chips with one
	// product number, such as the rows with 0x11 and 0x41, and refuses those that are too old.
	// reg80 is the configuration word that decides between the last two names with equal product
	// and revision.
	struct Row { uint16_t vendor, product; uint8_t rev; uint32_t reg80; const char *out; } rows[] = {
		{0x1011, 0x0019, 0x41, 0, ": DECchip 21143 Ethernet, pass 4.1\n"},
		{0x1011, 0x0019, 0x11, 0, ": DECchip 21142 Ethernet, pass 1.1\n"},
		{0x1011, 0x0009, 0x10, 0,
		    ": DECchip 21140 Ethernet, pass 1.0\ntlp0: 21140 must be at least pass 1.1\n"},
		{0x1011, 0x0009, 0x11, 0, ": DECchip 21140 Ethernet, pass 1.1\n"},
		{0x1011, 0x0009, 0x22, 0, ": DECchip 21140A Ethernet, pass 2.2\n"},
		{0x1011, 0x0002, 0x11, 0,
		    ": DECchip 21040 Ethernet, pass 1.1\ntlp0: 21040 must be at least pass 2.0\n"},
		{0x1317, 0x0985, 0x11, 0x09851317, ": ADMtek AN983 Ethernet, pass 1.1\n"},
		{0x1317, 0x0985, 0x11, 0x09811317, ": ADMtek AN985 Ethernet, pass 1.1\n"},
		{0x10d9, 0x0531, 0x10, 0,
		    ": Macronix MX98715 Ethernet, pass 1.0\ntlp0: sorry, unable to handle your board\n"},
	};
	for (const Row &r : rows) {
		vxhost::console_clear();
		cfg[0x80] = r.reg80;
		// Every row starts with no ports, so its port is tlp0 again and finds no earlier one to
		// share with.
		ports.clear();
		tailq_init(&alldevs);
		tlp_softc &t = attach(r.vendor, r.product, r.rev);
		const std::string out = vxhost::console();
		EXPECT_EQ(out.substr(0, std::strlen(r.out)), r.out) << std::hex << r.product << " " << +r.rev;
		// The ROM buffer is freed by hand, because the port is discarded before TearDown could do
		// it.
		if (t.sc_srom != nullptr)
			free(t.sc_srom, M_DEVBUF);
		t.sc_srom = nullptr;
	}
	ports.clear();
	tailq_init(&alldevs);
}

TEST_F(FrontEnd, An21143WithAnIsvRomGetsTheIsvSwitch)
{
	Bytes img = leaf_image(leaf_of({sia_block(0)}));
	// The front end reads the image itself through the CSR9 pins and chooses the switch by whether
	// it is an ISV image.
	srom.load(img);
	tlp_softc &t = attach(0x1011, 0x0019, 0x41);
	EXPECT_EQ(t.sc_mediasw, &tlp_2114x_isv_mediasw);
	EXPECT_EQ(vxhost::console(), ": DECchip 21143 Ethernet, pass 4.1\n"
	    "tlp0: interrupting at irq 1\n"
	    "tlp0: unable to allocate control data, error = 12\n");
}

TEST_F(FrontEnd, ZnyxBoardsByTheirSignatureOrTheirAddress)
{
	// A model of 0 or more is stored behind a signature and decides the name. A model of -1 leaves
	// the signature out, and then bytes 3 and 5 of the address decide. shared tells whether the
	// board's ports use one interrupt.
	struct Row { uint8_t b3, b5; int model; const char *name; const tulip_mediasw *sw; bool shared; } rows[] = {
		{0x00, 0x00, 0x0602, "ZNYX ZX312", &tlp_21040_mediasw, false},
		{0x00, 0x00, 0x0622, "ZNYX ZX312T", &tlp_21040_tp_mediasw, false},
		{0x00, 0x00, 0x0701, "ZNYX ZX314", &tlp_21040_tp_mediasw, true},
		{0x00, 0x00, 0x0811, "ZNYX ZX315", &tlp_21040_mediasw, false},
		{0xf1, 0x04, -1, "ZNYX ZX314", &tlp_21040_tp_mediasw, true},	// 0xf0 group, byte 5 & 3 = 0
		{0xf1, 0x05, -1, "ZNYX ZX31x", &tlp_21040_mediasw, false},
		{0xf6, 0x02, -1, "ZNYX ZX315", &tlp_21040_mediasw, true},	// 0xf4 group, byte 5 even
		{0xee, 0x07, -1, "ZNYX ZX312", &tlp_21040_mediasw, false},
		{0x12, 0x00, 0x0999, "ZNYX ZX31x", &tlp_21040_mediasw, false},
	};
	for (const Row &r : rows) {
		const uint8_t ea[6] = {0x00, 0xc0, 0x95, r.b3, 0x10, r.b5};
		std::map<int, uint8_t> extra;
		// The signature is at 32 and 33, and the model is at 36 and 37 with the high byte first:
		// 0x0602 is 0x06 0x02.
		if (r.model >= 0)
			extra = {{32, 'J'}, {33, 'R'}, {36, (uint8_t)(r.model >> 8)}, {37, (uint8_t)r.model}};
		addr_rom = old_image(ea, extra);
		ports.clear();
		tailq_init(&alldevs);
		tlp_softc &t = attach(0x1011, 0x0002, 0x20);
		EXPECT_STREQ(t.sc_name, r.name) << std::hex << +r.b3 << " " << r.model;
		EXPECT_EQ(t.sc_mediasw, r.sw) << r.name;
		free(t.sc_srom, M_DEVBUF);
		t.sc_srom = nullptr;
		vxhost::console_clear();
	}
	ports.clear();
	tailq_init(&alldevs);
}

TEST_F(FrontEnd, SecondPortOfASharingZnyxBoardServesFromTheFirstsInterrupt)
{
	const uint8_t ea[6] = {0x00, 0xc0, 0x95, 0x00, 0x10, 0x20};
	addr_rom = old_image(ea, {{32, 'J'}, {33, 'R'}, {36, 0x08}, {37, 0x01}});
	tlp_softc &a = attach(0x1011, 0x0002, 0x20, 1);
	EXPECT_EQ(vxhost::console().find("tlp0: interrupting at irq 1\n") != std::string::npos, true);
	vxhost::console_clear();
	// Same ROM, next device number. The first port is still on the device list, so this one is
	// found to belong to the same board and establishes no interrupt of its own.
	tlp_softc &b = attach(0x1011, 0x0002, 0x20, 2);
	EXPECT_STREQ(b.sc_name, "ZNYX ZX315");
	EXPECT_EQ(vxhost::console(), ": DECchip 21040 Ethernet, pass 2.0\n"
	    "tlp1: sharing interrupt with tlp0\n"
	    "tlp1: unable to allocate control data, error = 12\n");
	// TearDown frees the first port's buffer only when there are two, so this one is released
	// here.
	free(b.sc_srom, M_DEVBUF);
	b.sc_srom = nullptr;
	(void)a;
}

TEST_F(FrontEnd, Smc8432NamesAndMediaFromItsRomWords)
{
	// cfgw gives the connectors: with both or neither the general switch stays, and with one of
	// them the switch for that connector is taken and a letter added to the name. id and ch choose
	// the other model name and its channel number, where ch 0 is printed as CH1.
	struct Row { uint16_t cfgw, id, ch; const char *name; const tulip_mediasw *sw; } rows[] = {
		{0x0033, 0, 0, "SMC 8432TA", &tlp_21040_mediasw},	// both: the switch stays
		{0x4033, 0, 0, "SMC 8432T", &tlp_21040_tp_mediasw},
		{0x4000, 0, 0, "SMC 8432B", &tlp_21040_auibnc_mediasw},
		{0x0032, 0x15, 0, "SMC 8434BA-CH1", &tlp_21040_auibnc_mediasw},
		{0x4033, 0x15, 1, "SMC 8434T-CH2", &tlp_21040_tp_mediasw},
		{0x4001, 0, 0, "SMC 8432", &tlp_21040_mediasw},	// neither
	};
	for (const Row &r : rows) {
		const uint8_t ea[6] = {0x00, 0x00, 0xc0, 0x01, 0x02, 0x03};
		// The words are stored low byte first, at 0x60, 0x62 and 0x66.
		addr_rom = old_image(ea, {{0x60, (uint8_t)r.cfgw}, {0x61, (uint8_t)(r.cfgw >> 8)},
		    {0x62, (uint8_t)r.id}, {0x63, 0}, {0x66, (uint8_t)r.ch}, {0x67, 0}});
		ports.clear();
		tailq_init(&alldevs);
		tlp_softc &t = attach(0x1011, 0x0002, 0x20);
		EXPECT_STREQ(t.sc_name, r.name);
		EXPECT_EQ(t.sc_mediasw, r.sw) << r.name;
		free(t.sc_srom, M_DEVBUF);
		t.sc_srom = nullptr;
	}
	ports.clear();
	tailq_init(&alldevs);
}

TEST_F(FrontEnd, Smc9332dstSamplesThePortForItsSpeed)
{
	const uint8_t ea[6] = {0x00, 0x00, 0xc0, 0x01, 0x02, 0x03};
	srom.load(old_image(ea));
	tlp_softc &t = attach(0x1011, 0x0009, 0x22);
	EXPECT_STREQ(t.sc_name, "SMC 9332DST");
	ASSERT_NE(t.sc_mediasw, nullptr);
	t.sc_ethercom.ec_if.if_driver_softc = &t;
	// The switch watches two port bits to find the speed. They must stay high for a long enough
	// run for 100 Mb/s; a sample with bit 7 alone restarts the run, and one with bit 7 low settles
	// on 10 Mb/s.
	struct Row { std::vector<uint32_t> samples; int want; } rows[] = {
		{{0xc0}, IFM_100_TX},			// both bits high throughout
		{{0xc0, 0xc0, 0x80, 0x00}, IFM_10_T},	// a restart, then bit 7 low
		// 60 high, a restart, 50 high: never more than 100 in a row
		{[] { std::vector<uint32_t> v(60, 0xc0); v.push_back(0x80); v.insert(v.end(), 50, 0xc0);
		    v.push_back(0x00); return v; }(), IFM_10_T},
		{{0x00}, IFM_10_T},
	};
	for (const Row &r : rows) {
		size_t n = 0;
		fake.on_read = [&](uint32_t off) -> uint32_t {
			// Each read takes the next sample and the last one repeats, so a short list can stand
			// for an input that stays the same.
			if (off == csr(CSR_SIASTAT))
				return r.samples[std::min(n++, r.samples.size() - 1)];
			if (off == csr(CSR_BUSMODE))
				return 0;	// the reset completes
			return fake.regs[off];
		};
		vxhost::console_clear();
		t.sc_mediasw->tmsw_init(&t);
		EXPECT_EQ(vxhost::console(), "tlp0: 10baseT, 10baseT-FDX, 100baseTX, 100baseTX-FDX\n");
		EXPECT_EQ(t.sc_mii.mii_media.im_current->ime_word, IFM_ETHER | r.want);
		EXPECT_EQ(t.sc_gp_dir, 0x3f);
		tlp_delete_media(&t);
	}
	// The handler refers to variables of the loop above, so it must not be left in place once they
	// are gone.
	fake.on_read = nullptr;
}

TEST_F(FrontEnd, CogentEm100ByItsBoardId)
{
	const uint8_t ea[6] = {0x00, 0x00, 0x92, 0x01, 0x02, 0x03};
	// Byte 32 is the board id that leads to the fibre board; the prefix of the address names the
	// maker.
	srom.load(old_image(ea, {{32, 0x15}}));
	tlp_softc &t = attach(0x1011, 0x0009, 0x22);
	EXPECT_STREQ(t.sc_name, "Cogent EM100FX");
	ASSERT_NE(t.sc_mediasw, nullptr);
	t.sc_ethercom.ec_if.if_driver_softc = &t;
	vxhost::console_clear();
	t.sc_mediasw->tmsw_init(&t);
	EXPECT_EQ(vxhost::console(), "tlp0: 100baseFX, 100baseFX-FDX\n");
	// Without negotiation the first medium, half duplex, becomes the default.
	EXPECT_EQ(t.sc_mii.mii_media.im_current->ime_word, IFM_ETHER | IFM_100_FX);
	struct tulip_21x4x_media *tm = record(t.sc_mii.mii_media.im_current);
	EXPECT_EQ(tm->tm_opmode, 0x00840000u);
	EXPECT_EQ(tm->tm_gpdata, 9u);
}

} // namespace
