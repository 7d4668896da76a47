// The generated SCRIPTS program executed by the 53c810a model against SCSI disks, laid
// out in host memory the way the driver lays it out: the script page with its message-in
// references patched, a lun switch per target behind the program, the reselect switch,
// tag switches at the top of the page, and per command a table with its load_dsa copy
// and a scheduler slot. The test answers the script's interrupts as the driver's
// interrupt routine does (restart points, saved data pointers, residuals of phase
// mismatches, extended messages), and checks the data against the image files.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "dev/ic/siop_script.h"
#include "sim/dev/disk_image.h"
#include "sim/dev/pci.h"
#include "sim/dev/scsi_bus.h"
#include "sim/dev/scsi_disk.h"
#include "sim/dev/siop53c810.h"
#include "tests/sim/dev/probe.h"

using namespace sim;
using Bytes = std::vector<uint8_t>;
using S = Siop53c810;

namespace {

struct HostMem : PciTarget {
	Bytes ram = Bytes(1 << 20);
	bool mem_read(uint32_t a, unsigned size, uint64_t &v) override
	{
		if (a + size > ram.size())
			return false;
		v = 0;
		std::memcpy(&v, &ram[a], size);
		return true;
	}
	bool mem_write(uint32_t a, unsigned size, uint64_t v) override
	{
		if (a + size > ram.size())
			return false;
		std::memcpy(&ram[a], &v, size);
		return true;
	}
};

constexpr uint32_t kBar = 0x10000000;
constexpr uint32_t kScript = 0x10000;	// one 4096-byte page
constexpr uint32_t kCmds = 0x20000;	// command DMA areas, 332 bytes each
constexpr uint32_t kArea = 332;
constexpr uint32_t kData = 0x40000;

struct Cmd {
	unsigned target = 0, lun = 0;
	int tag = -1;
	Bytes cdb;
	std::vector<std::pair<uint32_t, uint32_t>> segs;	// {bus address, length}
	bool out = false;
	bool done = false;
	int status = -1;
	uint32_t resid = 0;	// residual of the interrupted move, when valid
	bool resid_valid = false;
	unsigned slot = 0;
};

class ScriptRun : public ::testing::Test {
protected:
	void SetUp() override
	{
		for (unsigned i = 0; i < 2; i++) {
			char p[] = "/tmp/siop_script_run_XXXXXX";
			int fd = ::mkstemp(p);
			ASSERT_GE(fd, 0);
			paths[i] = p;
			Bytes f(2048 * 512);
			for (size_t j = 0; j < f.size(); j++)
				f[j] = (uint8_t)(j * (3 + i) + j / 512);
			ASSERT_EQ(::write(fd, f.data(), f.size()), (ssize_t)f.size());
			::close(fd);
			files[i] = f;
		}
		pci.set_host(&mem);
		pci.attach(1, 0, &chip);
		chip.config_write(0x14, kBar, 0xf);
		chip.config_write(0x04, 0x0006, 0x3);
		w8(S::DIEN, 0xff);
		w8(S::SIEN0, 0x8f);
		w8(S::SIEN1, 0x04);
		w8(S::SCID, 0x47);
		w8(S::STIME0, 0x0b);
		load_script();
	}
	void TearDown() override
	{
		for (auto &p : paths)
			::unlink(p.c_str());
	}
	std::shared_ptr<DiskImage> image(unsigned i)
	{
		std::string err;
		auto img = DiskImage::open(paths[i], false, false, err);
		EXPECT_NE(img, nullptr) << err;
		return img;
	}
	Bytes on_disk(unsigned i, uint64_t off, size_t n)
	{
		Bytes b(n);
		FILE *f = std::fopen(paths[i].c_str(), "rb");
		std::fseek(f, (long)off, SEEK_SET);
		EXPECT_EQ(std::fread(b.data(), 1, n, f), n);
		std::fclose(f);
		return b;
	}

	uint32_t r(unsigned off, unsigned size = 1)
	{
		uint64_t v;
		EXPECT_TRUE(chip.mem_read(kBar + off, size, v));
		return (uint32_t)v;
	}
	void w8(unsigned off, uint8_t v) { chip.mem_write(kBar + off, 1, v); }
	void w32(unsigned off, uint32_t v) { chip.mem_write(kBar + off, 4, v); }
	void put32(uint32_t a, uint32_t v) { std::memcpy(&mem.ram[a], &v, 4); }
	uint32_t get32(uint32_t a)
	{
		uint32_t v;
		std::memcpy(&v, &mem.ram[a], 4);
		return v;
	}
	uint32_t word(unsigned i) { return kScript + 4 * i; }

	void load_script()
	{
		for (unsigned i = 0; i < 360; i++)
			put32(word(i), siop_script[i]);
		for (uint32_t w : E_abs_msgin_Used)
			put32(word(w), kScript + siop_script_msgin_area);
		low = 360, high = 1024;
	}
	// A target's lun switch at the low mark and its reselect-switch entry; then LUN 0,
	// tagged or not.
	void add_target(unsigned t, bool tagged)
	{
		unsigned sw = low;
		for (unsigned i = 0; i < 12; i++)
			put32(word(sw + i), lun_switch[i]);
		put32(word(sw + E_abs_lunsw_return_Used[0]), kScript + siop_script_lunsw_return);
		low += 12;
		unsigned e = siop_script_resel_switch / 4 + 2 * nresel++;
		put32(word(e), 0x800c0080 | t);
		put32(word(e + 1), word(sw) + lun_switch_lunsw_entry);
		// LUN 0: {JUMP IF 0, address} over the final pair, the interrupt after it.
		put32(word(low), 0x98080000);
		put32(word(low + 1), 0xff81);
		put32(word(low - 2), 0x800c0000 | 0);
		lun_entry[t] = low - 2;
		low += 2;
		if (tagged) {
			high -= 36;
			for (unsigned i = 0; i < 36; i++)
				put32(word(high + i), tag_switch[i]);
			put32(word(lun_entry[t] + 1), word(high));
			tag_base[t] = high;
		} else {
			tag_base[t] = 0;
		}
	}
	uint32_t table(const Cmd &c) { return kCmds + kArea * (uint32_t)(&c - cmds.data()); }
	// The command's table and load_dsa copy, a scheduler slot, then the signal.
	void start(Cmd &c, unsigned slot)
	{
		uint32_t t = table(c);
		std::memset(&mem.ram[t], 0, kArea);
		Bytes mo{(uint8_t)((c.tag >= 0 ? 0xc0 : 0x80) | c.lun)};
		if (c.tag >= 0)
			mo.insert(mo.end(), {0x20, (uint8_t)c.tag});
		std::memcpy(&mem.ram[t], mo.data(), mo.size());
		put32(t + 32, 0xff);
		put32(t + 40, c.target << 16);
		put32(t + 48, 1), put32(t + 52, t + 16);
		put32(t + 56, 2), put32(t + 60, t + 17);
		put32(t + 68, t + 19);
		put32(t + 72, (uint32_t)mo.size()), put32(t + 76, t);
		std::memcpy(&mem.ram[t + 200], c.cdb.data(), c.cdb.size());
		put32(t + 80, (uint32_t)c.cdb.size()), put32(t + 84, t + 200);
		put32(t + 88, 1), put32(t + 92, t + 32);
		for (size_t i = 0; i < c.segs.size(); i++)
			put32(t + 96 + 8 * (uint32_t)i, c.segs[i].second), put32(t + 100 + 8 * (uint32_t)i, c.segs[i].first);
		uint32_t ld = t + 232;
		for (unsigned i = 0; i < 25; i++)
			put32(ld + 4 * i, load_dsa[i]);
		for (unsigned b = 0; b < 4; b++)
			put32(ld + 8 * b, 0x78100000 | b << 16 | ((t >> (8 * b)) & 0xff) << 8);
		put32(ld + 4 * E_abs_reselected_Used[0], kScript + siop_script_reselected);
		put32(ld + 4 * E_abs_reselect_Used[0], kScript + siop_script_reselect);
		put32(ld + 4 * E_abs_selected_Used[0], kScript + siop_script_selected);
		put32(ld + 4 * E_abs_data_Used[0], t + 324);
		put32(t + 324, 0x80000000);
		uint32_t sl = kScript + siop_script_slots + 8 * slot;
		put32(ld + 4 * E_abs_slot_Used[0], sl);
		// Where a reselection for this command lands.
		if (c.tag >= 0)
			put32(word(tag_base[c.target] + 2 * (unsigned)c.tag + 3), t + load_dsa_ldsa_reselect + 232);
		else
			put32(word(lun_entry[c.target] + 1), t + load_dsa_ldsa_reselect + 232);
		c.slot = slot;
		put32(sl + 4, t + load_dsa_ldsa_select + 232);
		put32(sl, 0x80080000);
		w8(S::ISTAT, S::ISTAT_SIGP);
	}
	Cmd *by_dsa()
	{
		uint32_t dsa = r(S::DSA, 4);
		if (dsa < kCmds)
			return nullptr;
		size_t i = (dsa - kCmds) / kArea;
		return i < cmds.size() ? &cmds[i] : nullptr;
	}
	void restart(uint32_t off) { w32(S::DSP, kScript + off); }
	// Interrupt service until every command is done (or something goes wrong).
	void serve()
	{
		for (int n = 0; n < 200000; n++) {
			bool all = true;
			for (auto &c : cmds)
				all = all && c.done;
			if (all)
				return;
			if (!line.level) {
				uint64_t e = chip.next_event();
				if (e == UINT64_MAX) {
					std::string cs;
					for (auto x : codes) cs += std::to_string(x & 0xff) + " ";
					FAIL() << "the script stopped without an interrupt, DSP " << std::hex
					       << r(S::DSP, 4) - kScript << " codes " << cs << " conn " << scsi.connected()
					       << " id " << scsi.connected_id() << " phase " << scsi.phase() << " req " << scsi.req()
					       << " atn " << scsi.atn();
				}
				if (e > clock.cycles())
					clock.set(e);
				chip.tick(clock.cycles());
				continue;
			}
			uint8_t istat = (uint8_t)r(S::ISTAT);
			Cmd *c = by_dsa();
			if (istat & S::ISTAT_SIP) {
				uint16_t sist = (uint16_t)r(S::SIST0, 2);
				ASSERT_EQ(sist, 0x0080) << "scsi interrupt";
				ASSERT_NE(c, nullptr);
				unsigned phase = r(S::SSTAT1) & 7;
				if (r(S::SCRATCHA) & 0x02) {
					c->resid = r(S::DBC, 4) & 0xffffff;
					c->resid_valid = true;
				}
				mismatches++;
				w32(S::DSA, table(*c));
				if (phase == kScsiStatus) {
					restart(siop_script_status);
				} else {
					ASSERT_EQ(phase, kScsiMsgIn);
					w8(S::SCRATCHA, r(S::SCRATCHA) & ~0x02);
					restart(siop_script_msgin);
				}
				continue;
			}
			uint8_t dstat = (uint8_t)r(S::DSTAT);
			ASSERT_EQ(dstat & ~S::DSTAT_DFE, S::DSTAT_SIR) << "DSP " << std::hex << r(S::DSP, 4) - kScript;
			uint32_t code = r(S::DSPS, 4);
			codes.push_back(code);
			uint32_t t = c ? table(*c) : 0;
			switch (code) {
			case 0xff00:
				ASSERT_NE(c, nullptr);
				c->status = mem.ram[t + 32];
				c->done = true;
				if (on_done)
					on_done(*c);
				restart(siop_script_sched);
				break;
			case 0xff04: {	// save data pointer at descriptor A1 and disconnect
				unsigned off = (r(S::SCRATCHA, 4) >> 8) & 0xff;
				ASSERT_LE(off, 16u);
				if (c->resid_valid) {
					uint32_t cnt = get32(t + 96 + 8 * off), addr = get32(t + 100 + 8 * off);
					put32(t + 100 + 8 * off, addr + cnt - c->resid);
					put32(t + 96 + 8 * off, c->resid);
					c->resid_valid = false;
				}
				std::memmove(&mem.ram[t + 96], &mem.ram[t + 96 + 8 * off], 8 * (17 - off));
				restart(siop_script_sched);
				break;
			}
			case 0xff05:
				restart(siop_script_sched);
				break;
			case 0xff02: {
				uint8_t len = mem.ram[t + 17];
				ASSERT_LE(len, 14);
				put32(t + 64, len - 1u);
				restart(siop_script_extdata);
				break;
			}
			case 0xff03:
				ext.push_back(Bytes(&mem.ram[t + 16], &mem.ram[t + 19] + mem.ram[t + 17] - 1));
				restart(siop_script_selected);	// accepted as it is
				break;
			default:
				FAIL() << "interrupt code " << std::hex << code << " DSP " << r(S::DSP, 4) - kScript;
			}
		}
		FAIL() << "no end";
	}

	std::string paths[2];
	Bytes files[2];
	Clock clock;
	PciBus pci;
	HostMem mem;
	ScsiBus scsi;
	LineProbe line;
	Siop53c810 chip{clock, pci, scsi, &line};
	unsigned low = 360, high = 1024, nresel = 0;
	unsigned lun_entry[16] = {}, tag_base[16] = {};
	std::vector<Cmd> cmds;
	std::function<void(Cmd &)> on_done;	// may start the command again, or others
	std::vector<uint32_t> codes;
	std::vector<Bytes> ext;
	unsigned mismatches = 0;
};

Bytes rw10(bool write, uint32_t lba, uint16_t n) { return {(uint8_t)(write ? 0x2a : 0x28), 0, (uint8_t)(lba >> 24), (uint8_t)(lba >> 16), (uint8_t)(lba >> 8), (uint8_t)lba, 0, (uint8_t)(n >> 8), (uint8_t)n, 0}; }

TEST_F(ScriptRun, ReadThroughTwoDescriptors)
{
	ScsiDisk disk(scsi, 0, image(0));
	add_target(0, false);
	cmds.resize(1);
	cmds[0].cdb = rw10(false, 16, 8);
	cmds[0].segs = {{kData, 3000}, {kData + 0x10000, 4096 - 3000}};
	restart(siop_script_reselect);
	start(cmds[0], 0);
	serve();
	EXPECT_EQ(cmds[0].status, 0);
	Bytes got(&mem.ram[kData], &mem.ram[kData] + 3000);
	got.insert(got.end(), &mem.ram[kData + 0x10000], &mem.ram[kData + 0x10000] + 1096);
	EXPECT_EQ(got, on_disk(0, 16 * 512, 4096));
	EXPECT_EQ(codes, (std::vector<uint32_t>{0xff00}));
	EXPECT_EQ(mismatches, 0u);
	// The slot was freed by the script when it selected the target.
	EXPECT_EQ(get32(kScript + siop_script_slots), 0x80000000u);
}

TEST_F(ScriptRun, DisconnectsMidDescriptorSaveThePointer)
{
	ScsiDisk disk(scsi, 2, image(0));
	disk.set_disconnect_after(1536);
	add_target(2, false);
	cmds.resize(1);
	cmds[0].target = 2;
	cmds[0].cdb = rw10(false, 100, 10);
	cmds[0].segs = {{kData, 2048}, {kData + 0x8000, 2048}, {kData + 0x10000, 1024}};
	// The disconnect privilege.
	restart(siop_script_reselect);
	start(cmds[0], 3);
	mem.ram[table(cmds[0])] = 0xc0;
	serve();
	EXPECT_EQ(cmds[0].status, 0);
	Bytes got(&mem.ram[kData], &mem.ram[kData] + 2048);
	got.insert(got.end(), &mem.ram[kData + 0x8000], &mem.ram[kData + 0x8000] + 2048);
	got.insert(got.end(), &mem.ram[kData + 0x10000], &mem.ram[kData + 0x10000] + 1024);
	EXPECT_EQ(got, on_disk(0, 100 * 512, 5120));
	// DISCONNECT after the CDB, then SAVE DATA POINTER and DISCONNECT every 1536 bytes:
	// three times inside a descriptor (a phase mismatch each), the last at 4608.
	EXPECT_EQ(codes, (std::vector<uint32_t>{0xff05, 0xff04, 0xff04, 0xff04, 0xff00}));
	EXPECT_EQ(mismatches, 3u);
	EXPECT_GE(disk.disconnects(), 4u);
}

TEST_F(ScriptRun, TaggedWritesOnTwoTargetsWithNegotiation)
{
	ScsiDisk d0(scsi, 0, image(0));
	ScsiDisk d1(scsi, 1, image(1));
	d0.set_disconnect_after(1024);
	d1.set_disconnect_after(700);
	add_target(0, true);
	add_target(1, true);
	cmds.resize(3);
	Bytes pat(8192);
	for (size_t i = 0; i < pat.size(); i++)
		pat[i] = (uint8_t)(i * 31 + 7);
	std::memcpy(&mem.ram[kData], pat.data(), pat.size());
	cmds[0].target = 0, cmds[0].tag = 1, cmds[0].cdb = rw10(true, 50, 4);
	cmds[0].segs = {{kData, 2048}};
	cmds[1].target = 0, cmds[1].tag = 2, cmds[1].cdb = rw10(true, 60, 4);
	cmds[1].segs = {{kData + 2048, 1000}, {kData + 3048, 1048}};
	cmds[2].target = 1, cmds[2].tag = 5, cmds[2].cdb = rw10(true, 7, 8);
	cmds[2].segs = {{kData + 4096, 4096}};
	restart(siop_script_reselect);
	start(cmds[0], 0);
	start(cmds[1], 1);
	// The third asks for synchronous transfers after its IDENTIFY and tag.
	start(cmds[2], 2);
	uint32_t t2 = table(cmds[2]);
	Bytes mo{0xc0, 0x20, 5, 1, 3, 1, 25, 8};
	std::memcpy(&mem.ram[t2], mo.data(), mo.size());
	put32(t2 + 72, (uint32_t)mo.size());
	serve();
	for (auto &c : cmds)
		EXPECT_EQ(c.status, 0);
	EXPECT_EQ(on_disk(0, 50 * 512, 2048), Bytes(pat.begin(), pat.begin() + 2048));
	EXPECT_EQ(on_disk(0, 60 * 512, 2048), Bytes(pat.begin() + 2048, pat.begin() + 4096));
	EXPECT_EQ(on_disk(1, 7 * 512, 4096), Bytes(pat.begin() + 4096, pat.end()));
	ASSERT_EQ(ext.size(), 1u);
	EXPECT_EQ(ext[0], (Bytes{0x01, 3, 1, 25, 8}));
	EXPECT_EQ(d1.offset(), 8);
	EXPECT_GT(mismatches, 0u);
}

// A seeded mix of reads and writes on three disks (one tagged and disconnecting, one
// untagged and disconnecting, one that never disconnects), several commands in flight,
// BUSY, QUEUE FULL and CHECK CONDITION armed at random and answered by issuing the
// command again: every command completes exactly once with good status, every read
// returns what a model of the disks holds, and the image files end equal to the model.
TEST_F(ScriptRun, SeededOracle)
{
	ScsiDisk d0(scsi, 0, image(0));
	ScsiDisk d1(scsi, 1, image(1));
	ScsiDisk::Config cfg2;
	cfg2.cmdque = false;
	char p[] = "/tmp/siop_script_run_XXXXXX";
	int fd = ::mkstemp(p);
	ASSERT_GE(fd, 0);
	std::string path2 = p;
	Bytes f2(2048 * 512, 0x11);
	ASSERT_EQ(::write(fd, f2.data(), f2.size()), (ssize_t)f2.size());
	::close(fd);
	std::string err;
	auto img2 = DiskImage::open(path2, false, false, err);
	ScsiDisk d2(scsi, 2, img2, cfg2);
	d0.set_disconnect_after(700);
	d1.set_disconnect_after(1000);
	ScsiDisk *disks[3] = {&d0, &d1, &d2};
	std::vector<Bytes> model = {files[0], files[1], f2};
	add_target(0, true);
	add_target(1, false);
	add_target(2, false);

	std::mt19937 rng(111);
	constexpr unsigned kTotal = 60;
	cmds.resize(kTotal);
	std::vector<uint32_t> lba(kTotal), nblk(kTotal);
	std::vector<bool> write(kTotal), started(kTotal);
	std::vector<unsigned> completions(kTotal), retries(kTotal);
	unsigned next = 0, inflight = 0;
	auto buf_of = [](unsigned i) { return kData + 0x2000 * i; };
	auto overlaps = [&](unsigned i) {
		for (unsigned j = 0; j < kTotal; j++)
			if (j != i && started[j] && !cmds[j].done && cmds[j].target == cmds[i].target &&
			    lba[j] < lba[i] + nblk[i] && lba[i] < lba[j] + nblk[j])
				return true;
		return false;
	};
	auto busy_target = [&](unsigned t) {
		for (unsigned j = 0; j < kTotal; j++)
			if (started[j] && !cmds[j].done && cmds[j].target == t)
				return true;
		return false;
	};
	auto free_slot = [&]() {
		for (unsigned sl = 0; sl < 40; sl++)
			if (get32(kScript + siop_script_slots + 8 * sl) == 0x80000000)
				return sl;
		ADD_FAILURE() << "no free slot";
		return 0u;
	};
	auto issue = [&](unsigned i) {
		Cmd &c = cmds[i];
		c.done = false;
		c.resid_valid = false;
		c.cdb = rw10(write[i], lba[i], (uint16_t)nblk[i]);
		uint32_t len = nblk[i] * 512, a = buf_of(i);
		uint32_t cut1 = len / 3 + 1, cut2 = len / 2 + 7;
		c.segs = {{a, cut1}, {a + cut1, cut2 - cut1}, {a + cut2, len - cut2}};
		start(c, free_slot());
		if (c.target != 0)	// identify with the disconnect privilege on disk 1 only
			mem.ram[table(c)] = c.target == 1 ? 0xc0 : 0x80;
	};
	auto try_start = [&]() {
		while (next < kTotal && inflight < 6) {
			unsigned i = next;
			Cmd &c = cmds[i];
			c.target = rng() % 3;
			if (c.target != 0 && busy_target(c.target))
				break;	// untagged: one at a time
			nblk[i] = 1 + rng() % 12;
			lba[i] = rng() % (2048 - nblk[i]);
			if (overlaps(i))
				break;
			write[i] = rng() & 1;
			if (c.target == 0) {
				std::vector<bool> used(16);
				for (unsigned j = 0; j < kTotal; j++)
					if (started[j] && !cmds[j].done && cmds[j].target == 0)
						used[(unsigned)cmds[j].tag] = true;
				int tag = 0;
				while (used[(unsigned)tag])
					tag++;
				c.tag = tag;
			}
			if (write[i])
				for (uint32_t k = 0; k < nblk[i] * 512; k++)
					mem.ram[buf_of(i) + k] = (uint8_t)rng();
			if (rng() % 5 == 0) {
				ScsiDisk *d = disks[c.target];
				switch (rng() % 3) {
				case 0: d->arm_busy(1); break;
				case 1: d->arm_queue_full(1); break;
				default: d->arm_check(1, {6, 0x29, 0}); break;
				}
			}
			started[i] = true;
			inflight++;
			next++;
			issue(i);
		}
	};
	on_done = [&](Cmd &c) {
		unsigned i = (unsigned)(&c - cmds.data());
		if (c.status != 0) {
			retries[i]++;
			issue(i);	// BUSY, QUEUE FULL or CHECK CONDITION: again
			return;
		}
		completions[i]++;
		inflight--;
		uint64_t off = (uint64_t)lba[i] * 512;
		size_t len = nblk[i] * 512;
		Bytes got(&mem.ram[buf_of(i)], &mem.ram[buf_of(i)] + len);
		if (write[i])
			std::copy(got.begin(), got.end(), model[c.target].begin() + (long)off);
		else
			EXPECT_EQ(got, Bytes(model[c.target].begin() + (long)off, model[c.target].begin() + (long)(off + len)))
			    << "read " << i;
		try_start();
	};
	restart(siop_script_reselect);
	try_start();
	serve();
	unsigned total_retries = 0;
	for (unsigned i = 0; i < kTotal; i++) {
		EXPECT_EQ(completions[i], 1u) << i;
		total_retries += retries[i];
	}
	EXPECT_GT(total_retries, 0u);
	EXPECT_GT(mismatches, 0u);
	EXPECT_EQ(on_disk(0, 0, model[0].size()), model[0]);
	EXPECT_EQ(on_disk(1, 0, model[1].size()), model[1]);
	Bytes end2(model[2].size());
	FILE *f = std::fopen(path2.c_str(), "rb");
	ASSERT_EQ(std::fread(end2.data(), 1, end2.size(), f), end2.size());
	std::fclose(f);
	::unlink(path2.c_str());
	EXPECT_EQ(end2, model[2]);
}

} // namespace
