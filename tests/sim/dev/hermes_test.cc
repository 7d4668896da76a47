// The Hermes/PRISM chip model on its own: the command protocol, the buffer access path,
// records, transmit buffers and their events, reception through the filter, the scripted
// access point, scan results per firmware, the faults and the auxiliary-port download.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "dev/hermes.h"

using sim::Hermes;
using namespace sim::hermes;

namespace {

const uint8_t kMac[6] = {0x00, 0x60, 0x1d, 0x11, 0x22, 0x33};

struct HermesModel : ::testing::Test {
	sim::Clock clock;
	std::unique_ptr<Hermes> chip;
	unsigned spacing = 1;

	void make(Hermes::Firmware fw, bool doubled = false)
	{
		chip = std::make_unique<Hermes>(clock, nullptr, fw, kMac, doubled);
		spacing = doubled ? 2 : 1;
	}
	void us(uint64_t n) { clock.advance(clock.cycles_for_ns(n * 1000)); }
	uint16_t rd(unsigned off)
	{
		uint64_t v = 0;
		EXPECT_TRUE(chip->read(off * spacing, 2, v));
		return (uint16_t)v;
	}
	void wr(unsigned off, uint16_t v) { EXPECT_TRUE(chip->write(off * spacing, 2, v)); }
	// Runs a command to its CMD event; returns the status word.
	uint16_t cmd(uint16_t code, uint16_t p0 = 0)
	{
		wr(0x02, p0);
		wr(0x04, 0);
		wr(0x06, 0);
		wr(0x00, code);
		for (int i = 0; i < 100000 && !(rd(0x30) & EV_CMD); i++)
			us(10);
		EXPECT_TRUE(rd(0x30) & EV_CMD) << "no completion of 0x" << std::hex << code;
		const uint16_t st = rd(0x08);
		wr(0x34, EV_CMD);
		return st;
	}
	void seek(uint16_t id, uint16_t off)
	{
		wr(0x18, id);
		wr(0x1C, off);
		while (rd(0x1C) & 0x8000)
			us(1);
	}
	std::vector<uint16_t> read_words(uint16_t id, uint16_t off, unsigned n)
	{
		seek(id, off);
		std::vector<uint16_t> w;
		for (unsigned i = 0; i < n; i++)
			w.push_back(rd(0x36));
		return w;
	}
	void write_words(uint16_t id, uint16_t off, const std::vector<uint16_t> &w)
	{
		seek(id, off);
		for (uint16_t v : w)
			wr(0x36, v);
	}
	uint16_t alloc(uint16_t size)
	{
		EXPECT_EQ(cmd(CMD_ALLOC, size) & 0x7F00, 0);
		for (int i = 0; i < 1000 && !(rd(0x30) & EV_ALLOC); i++)
			us(1);
		EXPECT_TRUE(rd(0x30) & EV_ALLOC);
		const uint16_t fid = rd(0x22);
		wr(0x34, EV_ALLOC);
		return fid;
	}
	void TearDown() override
	{
		if (chip) {
			for (auto &v : chip->violation_list())
				ADD_FAILURE() << "violation: " << v;
		}
	}
};

TEST_F(HermesModel, CommandIsBusyThenCompletesWithItsEvent)
{
	make(Hermes::Firmware::Intersil);
	wr(0x32, 0x9F);
	wr(0x02, 0);
	wr(0x00, CMD_ENABLE);
	EXPECT_EQ(rd(0x00) & 0x8000, 0x8000);
	EXPECT_EQ(rd(0x30) & EV_CMD, 0);
	us(100);
	EXPECT_EQ(rd(0x00) & 0x8000, 0);
	EXPECT_EQ(rd(0x30) & EV_CMD, EV_CMD);
	EXPECT_EQ(rd(0x08) & 0x7F00, 0);
	EXPECT_TRUE(chip->irq_level());
	wr(0x34, EV_CMD);
	EXPECT_FALSE(chip->irq_level());
	EXPECT_TRUE(chip->port_enabled());
	// An unknown command and a failing one are refused in the status word.
	EXPECT_NE(cmd(0x0777) & 0x7F00, 0);
	chip->fail_next_command(CMD_DISABLE);
	EXPECT_NE(cmd(CMD_DISABLE) & 0x7F00, 0);
	EXPECT_EQ(cmd(CMD_DISABLE) & 0x7F00, 0);
}

TEST_F(HermesModel, ViolationsAreCounted)
{
	make(Hermes::Firmware::Lucent);
	wr(0x00, CMD_ENABLE);
	wr(0x00, CMD_ENABLE);	// while busy
	us(100);
	wr(0x00, CMD_DISABLE);	// before the CMD of the first was acknowledged
	us(100);
	wr(0x34, EV_CMD);
	wr(0x18, 0xFD0B);
	wr(0x1C, 0);
	rd(0x36);	// during the seek
	EXPECT_EQ(chip->violations(), 3u);
	const_cast<std::vector<std::string> &>(chip->violation_list()).clear();
}

TEST_F(HermesModel, RecordsReadThroughTheAccessPath)
{
	make(Hermes::Firmware::Intersil);
	EXPECT_EQ(cmd(CMD_READ_REC, 0xFD20) & 0x7F00, 0);
	EXPECT_EQ(read_words(0xFD20, 0, 6), (std::vector<uint16_t>{5, 0xFD20, 0x1F, 9, 1, 4}));
	// A missing record has length 0.
	EXPECT_EQ(cmd(CMD_READ_REC, 0xFD24) & 0x7F00, 0);
	EXPECT_EQ(read_words(0xFD24, 0, 2)[0], 0);
	// A record the host writes is committed by 0x0121.
	write_words(0xFC0C, 0, {2, 0xFC0C, 7});
	EXPECT_EQ(cmd(CMD_WRITE_REC, 0xFC0C) & 0x7F00, 0);
	EXPECT_EQ(chip->record_word(0xFC0C), 7);
	// A header naming another record is refused.
	write_words(0xFC0D, 0, {2, 0xFC0C, 9});
	EXPECT_NE(cmd(CMD_WRITE_REC, 0xFC0D) & 0x7F00, 0);
	// The type-mismatch fault.
	chip->set_type_mismatch(0xFC01);
	cmd(CMD_READ_REC, 0xFC01);
	EXPECT_EQ(read_words(0xFC01, 0, 2)[1], 0xFC00);
}

TEST_F(HermesModel, SeekErrors)
{
	make(Hermes::Firmware::Intersil);
	wr(0x18, 0x0555);	// no such FID
	wr(0x1C, 0);
	EXPECT_EQ(rd(0x1C) & 0x8000, 0x8000);
	us(10);
	EXPECT_EQ(rd(0x1C) & 0xC000, 0x4000);
	const uint16_t fid = alloc(100);
	seek(fid, 90);
	EXPECT_EQ(rd(0x1C) & 0xC000, 0);
	seek(fid, 102);	// past its end
	EXPECT_EQ(rd(0x1C) & 0xC000, 0x4000);
	chip->fail_next_seek();
	seek(fid, 0);
	EXPECT_EQ(rd(0x1C) & 0xC000, 0x4000);
}

TEST_F(HermesModel, DoubledSpacingMovesEveryRegister)
{
	make(Hermes::Firmware::Lucent, true);
	wr(0x00, CMD_ENABLE);	// command at 0
	us(100);
	uint64_t v = 0;
	ASSERT_TRUE(chip->read(0x60, 2, v));	// event status at 0x60
	EXPECT_EQ(v & EV_CMD, EV_CMD);
	ASSERT_TRUE(chip->write(0x68, 2, EV_CMD));	// acknowledge at 0x68
	EXPECT_EQ(chip->events() & EV_CMD, 0);
}

TEST_F(HermesModel, TransmitGivesCmdThenTxThenAlloc)
{
	make(Hermes::Firmware::Intersil);
	cmd(CMD_ENABLE);
	const uint16_t fid = alloc(2372);
	std::vector<uint16_t> hdr(30, 0);
	hdr[6] = 0x0E;	// tx_ctl: report success and failure
	hdr[22] = 4;	// dat_len
	write_words(fid, 0, hdr);
	write_words(fid, 60, {0x2211, 0x4433});
	cmd(CMD_TX, fid);
	// While the firmware owns the FID the host must not touch it.
	EXPECT_EQ(rd(0x30) & (EV_TX | EV_ALLOC), 0);
	us(1000);
	EXPECT_EQ(rd(0x30) & (EV_TX | EV_ALLOC), EV_TX);
	EXPECT_EQ(rd(0x24), fid);
	wr(0x34, EV_TX);
	EXPECT_EQ(rd(0x30) & EV_ALLOC, EV_ALLOC);
	EXPECT_EQ(rd(0x22), fid);
	wr(0x34, EV_ALLOC);
	ASSERT_EQ(chip->sent().size(), 1u);
	EXPECT_TRUE(chip->sent()[0].ok);
	ASSERT_EQ(chip->sent()[0].fid.size(), 64u);
	EXPECT_EQ(chip->sent()[0].fid[60], 0x11);
	EXPECT_EQ(chip->sent()[0].fid[63], 0x44);

	// A failure: TX_EXC with the status in word 0.
	chip->push_tx_outcome(0x0011);
	cmd(CMD_TX, fid);
	us(1000);
	EXPECT_EQ(rd(0x30) & (EV_TX | EV_TX_EXC), EV_TX_EXC);
	EXPECT_EQ(read_words(fid, 0, 1)[0], 0x0011);
	wr(0x34, EV_TX_EXC);
	wr(0x34, EV_ALLOC);
	EXPECT_FALSE(chip->sent()[1].ok);
}

TEST_F(HermesModel, FirmwareOwnedFidAndLostAllocation)
{
	make(Hermes::Firmware::Lucent);
	cmd(CMD_ENABLE);
	const uint16_t fid = alloc(200);
	write_words(fid, 0, std::vector<uint16_t>(30, 0));
	cmd(CMD_TX, fid);
	seek(fid, 0);
	EXPECT_EQ(chip->violations(), 1u);
	const_cast<std::vector<std::string> &>(chip->violation_list()).clear();
	// Without a completion asked for in tx_ctl the buffer comes straight back.
	us(1000);
	EXPECT_EQ(rd(0x30) & (EV_TX | EV_TX_EXC | EV_ALLOC), EV_ALLOC);
	EXPECT_EQ(rd(0x22), fid);
	wr(0x34, EV_ALLOC);
	chip->set_no_alloc(true);
	cmd(CMD_ALLOC, 200);
	us(1000);
	EXPECT_EQ(rd(0x30) & EV_ALLOC, 0);
}

TEST_F(HermesModel, ReceptionFollowsTheFilter)
{
	make(Hermes::Firmware::Intersil);
	const uint8_t group[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
	const uint8_t other[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x02};
	auto data_to = [](const uint8_t *da) {
		Hermes::Bytes f(24 + 8, 0xAB);
		f[0] = 0x08;
		f[1] = 0x02;	// from DS: destination in address 1
		std::memcpy(&f[4], da, 6);
		return f;
	};
	EXPECT_FALSE(chip->receive(data_to(kMac)));	// port disabled
	cmd(CMD_ENABLE);
	EXPECT_TRUE(chip->receive(data_to(kMac), 0x1000, 60, 7, 110, 0x12345678));
	const uint16_t rx = rd(0x20);
	auto h = read_words(rx, 0, 30);
	EXPECT_EQ(h[0], 0x1000);
	EXPECT_EQ(h[1], 0x5678);	// tstamp1, low half
	EXPECT_EQ(h[2], 0x1234);
	EXPECT_EQ(h[3], 60 << 8 | 7);	// silence, signal
	EXPECT_EQ(h[4] & 0xFF, 110);
	EXPECT_EQ(h[22], 8);	// dat_len
	wr(0x34, EV_RX);
	// An all-zero group list passes every group; a list passes only its own.
	EXPECT_TRUE(chip->receive(data_to(other)));
	wr(0x34, EV_RX);
	chip->set_record(0xFC80, Hermes::Bytes(group, group + 6));
	EXPECT_TRUE(chip->receive(data_to(group)));
	wr(0x34, EV_RX);
	EXPECT_FALSE(chip->receive(data_to(other)));
	const uint8_t stranger[6] = {0x02, 0, 0, 0, 0, 9};
	EXPECT_FALSE(chip->receive(data_to(stranger)));
	chip->set_record_words(0xFC85, {1});
	EXPECT_TRUE(chip->receive(data_to(stranger)));
	EXPECT_EQ(chip->filtered(), 2u);
}

TEST_F(HermesModel, StationAssociatesWithTheScriptedAccessPoint)
{
	make(Hermes::Firmware::Lucent);
	Hermes::AccessPoint ap;
	ap.bssid = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0xee};
	ap.ssid = "vxnet";
	ap.channel = 6;
	chip->set_access_points({ap});
	write_words(0xFC00, 0, {2, 0xFC00, 1});
	cmd(CMD_WRITE_REC, 0xFC00);
	cmd(CMD_ENABLE);
	us(10000);
	ASSERT_EQ(rd(0x30) & EV_INFO, EV_INFO);
	EXPECT_EQ(read_words(rd(0x10), 0, 3), (std::vector<uint16_t>{2, 0xF200, 1}));
	wr(0x34, EV_INFO);
	EXPECT_EQ(chip->record(0xFD42), Hermes::Bytes(ap.bssid.begin(), ap.bssid.end()));
	EXPECT_EQ(chip->record_word(0xFDC1), 6);
}

TEST_F(HermesModel, ScanResultSizesByFirmware)
{
	struct Row {
		Hermes::Firmware fw;
		unsigned header, size;
	} rows[] = {{Hermes::Firmware::Lucent, 0, 50}, {Hermes::Firmware::Intersil, 4, 62},
	    {Hermes::Firmware::Symbol, 0, 68}};
	for (const Row &r : rows) {
		make(r.fw);
		std::vector<Hermes::AccessPoint> aps(3);
		aps[1].ssid = "second";
		chip->set_access_points(aps);
		cmd(CMD_INQUIRE, 0xF101);
		us(1000);
		ASSERT_EQ(rd(0x30) & EV_INFO, EV_INFO);
		auto w = read_words(rd(0x10), 0, 2);
		EXPECT_EQ(w[0], (2 + r.header + 3 * r.size) / 2) << (int)r.fw;
		EXPECT_EQ(w[1], 0xF101);
		// The second record's name length.
		EXPECT_EQ(read_words(rd(0x10), (uint16_t)(4 + r.header + r.size + 16), 1)[0], 6);
		wr(0x34, EV_INFO);
	}
}

TEST_F(HermesModel, OldLucentDataPortSometimesStays)
{
	make(Hermes::Firmware::Lucent);
	const uint16_t fid = alloc(64);
	chip->set_sticky_data_port(3);
	write_words(fid, 0, {1, 2, 3, 4});
	// The third word did not advance: the fourth overwrote it.
	EXPECT_EQ(read_words(fid, 0, 4), (std::vector<uint16_t>{1, 2, 4, 0}));
}

TEST_F(HermesModel, BlankSymbolCardStartsOnlyAfterTheDownload)
{
	make(Hermes::Firmware::SymbolBlank);
	EXPECT_EQ(rd(0x40), 0x41);
	wr(0x02, 0);
	wr(0x00, CMD_INIT);
	us(50000);
	EXPECT_EQ(rd(0x30) & EV_CMD, 0);	// nothing answers
	// Primary image while the processor is held.
	wr(0x42, 0xce);
	auto put = [&](uint32_t addr, const char *s, size_t n) {
		wr(0x3A, (uint16_t)(addr >> 7));
		wr(0x3C, (uint16_t)(addr & 0x7F));
		for (size_t i = 0; i < n; i += 2)
			wr(0x3E, (uint16_t)((uint8_t)s[i] | (uint8_t)s[i + 1] << 8));
	};
	put(kPrimaryAddr, kPrimarySig, 8);
	wr(0x42, 0x07);
	// Production data through the unlocked port.
	wr(0x02, kAuxKey[0]);
	wr(0x04, kAuxKey[1]);
	wr(0x06, kAuxKey[2]);
	wr(0x14, 0x8000);
	EXPECT_EQ(rd(0x14), 0xC000);
	EXPECT_EQ(cmd(CMD_READ_PDA) & 0x7F00, 0);
	wr(0x3A, kPdaPage);
	wr(0x3C, 0);
	std::vector<uint16_t> pda;
	for (int i = 0; i < 128; i++)
		pda.push_back(rd(0x3E));
	EXPECT_EQ(pda, chip->production_data());
	EXPECT_EQ(pda[3], kPlugId);
	// Secondary image without its plug: the firmware still refuses to start.
	put(kSecondaryAddr, kSecondarySig, 8);
	EXPECT_NE(cmd(CMD_INIT) & 0x7F00, 0);
	wr(0x3A, (uint16_t)(kPlugAddr >> 7));
	wr(0x3C, (uint16_t)(kPlugAddr & 0x7F));
	for (int i = 0; i < 3; i++)
		wr(0x3E, pda[4 + i]);
	EXPECT_EQ(cmd(CMD_INIT) & 0x7F00, 0);
	EXPECT_EQ(chip->firmware(), Hermes::Firmware::Symbol);
	cmd(CMD_READ_REC, 0xFD24);
	EXPECT_EQ(read_words(0xFD24, 0, 3), (std::vector<uint16_t>{7, 0xFD24, '2' << 8 | 'V'}));
}

} // namespace
