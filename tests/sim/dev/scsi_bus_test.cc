// The SCSI bus and disk target models driven the way an initiator chip drives them, one
// REQ/ACK handshake at a time: the command set against the image file, negotiation
// answers within the disk's limits, tagged tasks that disconnect and reselect, saved and
// restored data pointers, the IGNORE WIDE RESIDUE of an odd wide transfer, arbitration
// priority, and every fault a test can arm.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "sim/dev/disk_image.h"
#include "sim/dev/scsi_bus.h"
#include "sim/dev/scsi_disk.h"

using namespace sim;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint64_t kBlocks = 4096;	// 2 MB image

// One command as the initiator sees it: its nexus, the messages it sends after
// selection, the CDB and the data, and what came back.
struct Cmd {
	unsigned id = 0, lun = 0;
	int tag = -1;
	Bytes msgout, cdb, out;
	Bytes in;
	size_t in_saved = 0, out_pos = 0, out_saved = 0;
	int status = -1;
	bool done = false;
	Bytes msgs;	// every message-in byte, in order
	unsigned disconnects = 0, reselections = 0, restores = 0;
};

// A plain initiator at id 7 that runs the phases the target asks for.
class Host : public ScsiInitiator {
public:
	explicit Host(ScsiBus &b) : bus(b) { bus.attach_initiator(7, this); }
	bool scsi_reselect(unsigned t) override
	{
		reselects.push_back(t);
		return accept;
	}
	void scsi_reset() override { resets++; }

	// Selects and serves the connection until the bus is free again.
	bool start(Cmd &c)
	{
		if (!bus.arbitrate())
			return false;
		if (!bus.select(c.id, !c.msgout.empty()))
			return false;
		serve(&c);
		return true;
	}
	// Lets time pass and serves reselections until every command has completed.
	void finish(std::vector<Cmd *> cmds)
	{
		for (int round = 0; round < 1000; round++) {
			bool all = true;
			for (Cmd *c : cmds)
				all = all && c->done;
			if (all)
				return;
			uint64_t e = bus.next_event();
			if (e == UINT64_MAX)
				break;
			bus.tick(e);
			if (bus.connected())
				serve(nullptr, cmds);
		}
		ADD_FAILURE() << "commands did not complete";
	}
	Cmd run(Cmd c)
	{
		EXPECT_TRUE(start(c));
		finish({&c});
		return c;
	}

	// Serves the connected target. `c` is null on a reselection: IDENTIFY and the tag
	// message say which command it is.
	void serve(Cmd *c, std::vector<Cmd *> pending = {})
	{
		size_t mo = 0;
		Bytes msg;
		int resel_lun = -1;
		int guard = 0;
		while (bus.connected() && guard++ < 4000000) {
			if (!bus.req()) {
				stalled = true;
				return;
			}
			unsigned ph = bus.phase();
			if (!c && ph != kScsiMsgIn) {
				// Reselected untagged: the command of that target and LUN.
				for (Cmd *p : pending)
					if (!p->done && p->id == bus.connected_id() && p->lun == (unsigned)resel_lun && p->tag < 0)
						c = p;
				if (!c) {
					ADD_FAILURE() << "reselection without command";
					return;
				}
				c->msgs.push_back((uint8_t)(0x80 | resel_lun));
				c->reselections++;
				c->in.resize(c->in_saved), c->out_pos = c->out_saved;
			}
			switch (ph) {
			case kScsiMsgOut: {
				uint8_t b = mo < c->msgout.size() ? c->msgout[mo++] : 0x08;
				bus.set_atn(mo < c->msgout.size());
				bus.ack(b);
				break;
			}
			case kScsiCommand:
				bus.ack(cmd_pos < c->cdb.size() ? c->cdb[cmd_pos++] : 0);
				if (cmd_pos == c->cdb.size())
					cmd_pos = 0;
				break;
			case kScsiDataOut: {
				uint16_t v = 0;
				for (unsigned i = 0; i < bus.width(); i++)
					if (c->out_pos < c->out.size())
						v |= (uint16_t)(c->out[c->out_pos++] << (8 * i));
				bus.ack(v);
				break;
			}
			case kScsiDataIn: {
				uint16_t v = bus.data();
				for (unsigned i = 0; i < bus.width(); i++)
					c->in.push_back((uint8_t)(v >> (8 * i)));
				bus.ack();
				break;
			}
			case kScsiStatus:
				c->status = bus.data() & 0xff;
				bus.ack();
				break;
			case kScsiMsgIn: {
				uint8_t b = bus.data() & 0xff;
				msg.push_back(b);
				if (c)
					c->msgs.push_back(b);
				size_t need = msg[0] == 1 ? (msg.size() < 2 ? 2 : 2 + msg[1])
				    : (msg[0] >= 0x20 && msg[0] <= 0x2f) ? 2 : 1;
				bool last = msg.size() >= need;
				if (last && reject_next) {
					bus.set_atn(true);
					c->msgout = {0x07};
					mo = 0;
					reject_next = false;
				}
				bus.ack();
				if (!last)
					break;
				Bytes m;
				m.swap(msg);
				if (m[0] & 0x80) {
					resel_lun = m[0] & 7;
				} else if (m[0] == 0x20 && !c) {
					for (Cmd *p : pending)
						if (!p->done && p->id == bus.connected_id() && p->tag == m[1])
							c = p;
					if (!c) {
						ADD_FAILURE() << "reselection with unknown tag " << (int)m[1];
						return;
					}
					c->msgs.insert(c->msgs.end(), {(uint8_t)(0x80 | resel_lun), 0x20, m[1]});
					c->reselections++;
					c->in.resize(c->in_saved), c->out_pos = c->out_saved;
				} else if (m[0] == 0x00) {
					c->done = true;
				} else if (m[0] == 0x02) {
					c->in_saved = c->in.size(), c->out_saved = c->out_pos;
				} else if (m[0] == 0x03) {
					c->restores++;
					c->in.resize(c->in_saved), c->out_pos = c->out_saved;
				} else if (m[0] == 0x04) {
					c->disconnects++;
				} else if (m[0] == 0x23 && m[1] == 1) {
					c->in.pop_back();
				} else if (m[0] == 0x01) {
					answers.push_back(m);
				}
				break;
			}
			default:
				ADD_FAILURE() << "phase " << ph;
				return;
			}
		}
	}

	ScsiBus &bus;
	bool accept = true, stalled = false, reject_next = false;
	unsigned resets = 0;
	size_t cmd_pos = 0;
	std::vector<unsigned> reselects;
	std::vector<Bytes> answers;	// extended messages the target sent
};

Bytes read10(uint32_t lba, uint16_t n) { return {0x28, 0, (uint8_t)(lba >> 24), (uint8_t)(lba >> 16), (uint8_t)(lba >> 8), (uint8_t)lba, 0, (uint8_t)(n >> 8), (uint8_t)n, 0}; }
Bytes write10(uint32_t lba, uint16_t n)
{
	Bytes c = read10(lba, n);
	c[0] = 0x2a;
	return c;
}
Bytes sense_cdb() { return {0x03, 0, 0, 0, 18, 0}; }

class ScsiBusTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		char p[] = "/tmp/scsi_bus_test_XXXXXX";
		int fd = ::mkstemp(p);
		ASSERT_GE(fd, 0);
		path = p;
		file.resize(kBlocks * 512);
		for (size_t i = 0; i < file.size(); i++)
			file[i] = (uint8_t)(i * 7 + i / 512);
		ASSERT_EQ(::write(fd, file.data(), file.size()), (ssize_t)file.size());
		::close(fd);
	}
	void TearDown() override { ::unlink(path.c_str()); }
	std::shared_ptr<DiskImage> image(bool ro = false)
	{
		std::string err;
		auto img = DiskImage::open(path, ro, false, err);
		EXPECT_NE(img, nullptr) << err;
		return img;
	}
	Bytes on_disk(uint64_t off, size_t n)
	{
		Bytes b(n);
		FILE *f = std::fopen(path.c_str(), "rb");
		std::fseek(f, (long)off, SEEK_SET);
		EXPECT_EQ(std::fread(b.data(), 1, n, f), n);
		std::fclose(f);
		return b;
	}
	Cmd cmd(unsigned id, Bytes cdb, Bytes msgout = {0x80}, Bytes out = {})
	{
		Cmd c;
		c.id = id, c.cdb = std::move(cdb), c.msgout = std::move(msgout), c.out = std::move(out);
		return c;
	}

	std::string path;
	Bytes file;
	ScsiBus bus;
	Host host{bus};
};

TEST_F(ScsiBusTest, CommandSet)
{
	ScsiDisk::Config cfg;
	cfg.wide = true;
	ScsiDisk disk(bus, 0, image(true), cfg);
	struct Row {
		const char *what;
		Bytes cdb;
		int status;
		ScsiDisk::Sense sense;
		Bytes prefix;	// leading data bytes expected
		size_t len;	// data length expected (SIZE_MAX: not checked)
	};
	const Row rows[] = {
		{"test unit ready", {0x00, 0, 0, 0, 0, 0}, 0, {}, {}, 0},
		{"inquiry", {0x12, 0, 0, 0, 36, 0}, 0, {}, {0x00, 0x00, 0x02, 0x02, 31, 0, 0, 0x32, 'V', 'O'}, 36},
		{"inquiry short", {0x12, 0, 0, 0, 5, 0}, 0, {}, {0x00, 0x00, 0x02, 0x02, 31}, 5},
		{"read capacity 10", {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, {}, {0, 0, 0x0f, 0xff, 0, 0, 2, 0}, 8},
		{"read capacity 16", {0x9e, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}, 0, {},
		    {0, 0, 0, 0, 0, 0, 0x0f, 0xff, 0, 0, 2, 0}, 32},
		{"read 6 last block", {0x08, 0x00, 0x0f, 0xff, 1, 0}, 0, {}, {}, 512},
		{"read 6 count 0 is 256", {0x08, 0, 0, 0, 0, 0}, 0, {}, {}, 256 * 512},
		{"read 10 count 0", {0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, {}, {}, 0},
		{"read 10 past the end", read10(4095, 2), 2, {5, 0x21, 0}, {}, 0},
		{"read 16 high lba", {0x88, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, 2, {5, 0x21, 0}, {}, 0},
		{"write on read-only", write10(0, 1), 2, {7, 0x27, 0}, {}, 0},
		{"unknown opcode", {0xc4, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 2, {5, 0x20, 0}, {}, 0},
		{"mode sense 6 caching", {0x1a, 0, 0x08, 0, 255, 0}, 0, {}, {31, 0, 0x80, 8, 0, 0, 0x10, 0, 0, 0, 2, 0, 0x08, 0x12, 0x04}, 32},
		{"mode sense 6 dbd geometry", {0x1a, 0x08, 0x04, 0, 255, 0}, 0, {}, {27, 0, 0x80, 0, 0x04, 0x16, 0, 0, 16, 8}, 28},
		{"mode sense 10 format", {0x5a, 0x08, 0x03, 0, 0, 0, 0, 0, 255, 0}, 0, {},
		    {0, 30, 0, 0x80, 0, 0, 0, 0, 0x03, 0x16, 0, 8, 0, 0, 0, 0, 0, 0, 0, 32, 2, 0}, 32},
		{"mode sense changeable caching", {0x1a, 0x08, 0x48, 0, 255, 0}, 0, {}, {23, 0, 0x80, 0, 0x08, 0x12, 0x05}, 24},
		{"mode sense all", {0x1a, 0x08, 0x3f, 0, 255, 0}, 0, {}, {71, 0, 0x80, 0, 0x03}, 72},
		{"mode sense unknown page", {0x1a, 0, 0x1c, 0, 255, 0}, 2, {5, 0x24, 0}, {}, 0},
		{"synchronize cache", {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, {}, {}, 0},
		{"prevent", {0x1e, 0, 0, 0, 1, 0}, 0, {}, {}, 0},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.what);
		Cmd c = host.run(cmd(0, r.cdb));
		EXPECT_TRUE(c.done);
		EXPECT_EQ(c.status, r.status);
		if (r.len != SIZE_MAX) {
			EXPECT_EQ(c.in.size(), r.len);
		}
		ASSERT_GE(c.in.size(), r.prefix.size());
		EXPECT_EQ(Bytes(c.in.begin(), c.in.begin() + (long)r.prefix.size()), r.prefix);
		Cmd s = host.run(cmd(0, sense_cdb()));
		ASSERT_EQ(s.in.size(), 18u);
		EXPECT_EQ(s.in[0], 0x70);
		EXPECT_EQ(s.in[2], r.sense.key);
		EXPECT_EQ(s.in[12], r.sense.asc);
		EXPECT_EQ(s.in[13], r.sense.ascq);
	}
	EXPECT_TRUE(disk.prevented());
	EXPECT_EQ(disk.flushes(), 1u);
	// LUN 1 exists on no disk.
	Cmd inq = host.run(cmd(0, {0x12, 0, 0, 0, 36, 0}, {0x81}));
	EXPECT_EQ(inq.in.at(0), 0x7f);
	Cmd tur = host.run(cmd(0, {0x00, 0, 0, 0, 0, 0}, {0x81}));
	EXPECT_EQ(tur.status, 2);
	// The data of a read is the image's.
	Cmd rd = host.run(cmd(0, read10(4000, 3)));
	EXPECT_EQ(rd.in, on_disk(4000 * 512, 3 * 512));
}

TEST_F(ScsiBusTest, WritesReachTheImageAndStartStopGatesMedia)
{
	ScsiDisk disk(bus, 2, image());
	Bytes data(5 * 512);
	for (size_t i = 0; i < data.size(); i++)
		data[i] = (uint8_t)(0xa5 ^ i);
	Cmd w = host.run(cmd(2, write10(100, 5), {0x80}, data));
	EXPECT_EQ(w.status, 0);
	EXPECT_EQ(on_disk(100 * 512, data.size()), data);
	EXPECT_EQ(on_disk(99 * 512, 512), Bytes(file.begin() + 99 * 512, file.begin() + 100 * 512));
	Cmd w6 = host.run(cmd(2, {0x0a, 0x00, 0x00, 0x07, 1, 0}, {0x80}, Bytes(512, 0x3c)));
	EXPECT_EQ(w6.status, 0);
	EXPECT_EQ(on_disk(7 * 512, 512), Bytes(512, 0x3c));
	Cmd w16 = host.run(cmd(2, {0x8a, 0, 0, 0, 0, 0, 0, 0, 0x0f, 0xff, 0, 0, 0, 1, 0, 0}, {0x80}, Bytes(512, 0x5a)));
	EXPECT_EQ(w16.status, 0);
	EXPECT_EQ(on_disk(4095 * 512, 512), Bytes(512, 0x5a));

	// Stopped: media commands are NOT READY, initializing command required.
	EXPECT_EQ(host.run(cmd(2, {0x1b, 0, 0, 0, 0, 0})).status, 0);
	EXPECT_EQ(host.run(cmd(2, read10(0, 1))).status, 2);
	EXPECT_EQ(host.run(cmd(2, sense_cdb())).in, (Bytes{0x70, 0, 2, 0, 0, 0, 0, 10, 0, 0, 0, 0, 4, 2, 0, 0, 0, 0}));
	EXPECT_EQ(host.run(cmd(2, {0x1b, 0, 0, 0, 1, 0})).status, 0);
	EXPECT_EQ(host.run(cmd(2, read10(0, 1))).status, 0);
}

TEST_F(ScsiBusTest, ModeSelectCachingPage)
{
	ScsiDisk disk(bus, 1, image());
	EXPECT_TRUE(disk.write_cache());
	Bytes off{0, 0, 0, 0, 0x08, 0x12, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
	EXPECT_EQ(host.run(cmd(1, {0x15, 0x10, 0, 0, (uint8_t)off.size(), 0}, {0x80}, off)).status, 0);
	EXPECT_FALSE(disk.write_cache());
	Cmd ms = host.run(cmd(1, {0x1a, 0x08, 0x08, 0, 255, 0}));
	EXPECT_EQ(ms.in.at(6), 0x00);
	// MODE SELECT (10) with a block descriptor turns it back on.
	Bytes on{0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 2, 0, 0x08, 0x12, 0x04};
	on.resize(8 + 8 + 20, 0);
	EXPECT_EQ(host.run(cmd(1, {0x55, 0x10, 0, 0, 0, 0, 0, 0, (uint8_t)on.size(), 0}, {0x80}, on)).status, 0);
	EXPECT_TRUE(disk.write_cache());
	struct Row {
		const char *what;
		Bytes list;
		uint8_t asc;
	} rows[] = {
		{"unknown page", {0, 0, 0, 0, 0x1c, 2, 0, 0}, 0x26},
		{"page longer than the list", {0, 0, 0, 0, 0x08, 0x12, 0x04}, 0x1a},
		{"descriptor longer than the list", {0, 0, 0, 8, 0}, 0x1a},
		{"short header", {0, 0}, 0x1a},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		EXPECT_EQ(host.run(cmd(1, {0x15, 0x10, 0, 0, (uint8_t)r.list.size(), 0}, {0x80}, r.list)).status, 2);
		EXPECT_EQ(host.run(cmd(1, sense_cdb())).in.at(12), r.asc);
	}
	EXPECT_TRUE(disk.write_cache());
}

TEST_F(ScsiBusTest, NegotiationWithinLimits)
{
	struct Row {
		const char *what;
		bool sync, wide, ppr;
		Bytes ask;
		Bytes answer;	// empty: MESSAGE REJECT
		uint8_t period, offset;
		bool wide_now, dt;
	} rows[] = {
		{"sdtr faster than the disk", true, false, false, {1, 3, 1, 10, 31}, {1, 3, 1, 12, 16}, 12, 16, false, false},
		{"sdtr within", true, false, false, {1, 3, 1, 25, 8}, {1, 3, 1, 25, 8}, 25, 8, false, false},
		{"sdtr async disk", false, false, false, {1, 3, 1, 25, 8}, {1, 3, 1, 25, 0}, 0, 0, false, false},
		{"sdtr offset 0", true, false, false, {1, 3, 1, 25, 0}, {1, 3, 1, 25, 0}, 0, 0, false, false},
		{"wdtr narrow disk", true, false, false, {1, 2, 3, 1}, {1, 2, 3, 0}, 0, 0, false, false},
		{"wdtr wide disk", true, true, false, {1, 2, 3, 1}, {1, 2, 3, 1}, 0, 0, true, false},
		{"wdtr 32-bit asked", true, true, false, {1, 2, 3, 2}, {1, 2, 3, 1}, 0, 0, true, false},
		{"ppr without ppr", true, true, false, {1, 6, 4, 9, 0, 31, 1, 2}, {}, 0, 0, false, false},
		{"ppr dt wide", true, true, true, {1, 6, 4, 9, 0, 31, 1, 2}, {1, 6, 4, 12, 0, 16, 1, 2}, 12, 16, true, true},
		{"ppr narrow no dt", true, false, true, {1, 6, 4, 9, 0, 31, 1, 2}, {1, 6, 4, 12, 0, 16, 0, 0}, 12, 16, false, false},
		{"unknown extended", true, false, false, {1, 2, 0x7f, 0}, {}, 0, 0, false, false},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		ScsiDisk::Config cfg;
		cfg.sync = r.sync, cfg.wide = r.wide, cfg.ppr = r.ppr;
		ScsiDisk disk(bus, 4, image(), cfg);
		host.answers.clear();
		Bytes mo{0x80};
		mo.insert(mo.end(), r.ask.begin(), r.ask.end());
		Cmd c = host.run(cmd(4, {0x00, 0, 0, 0, 0, 0}, mo));
		EXPECT_EQ(c.status, 0);
		if (r.answer.empty()) {
			ASSERT_GE(c.msgs.size(), 1u);
			EXPECT_EQ(c.msgs[0], 0x07);
			EXPECT_TRUE(host.answers.empty());
		} else {
			ASSERT_EQ(host.answers.size(), 1u);
			EXPECT_EQ(host.answers[0], r.answer);
		}
		EXPECT_EQ(disk.period(), r.period);
		EXPECT_EQ(disk.offset(), r.offset);
		EXPECT_EQ(disk.wide_now(), r.wide_now);
		EXPECT_EQ(disk.dt_now(), r.dt);
	}
}

TEST_F(ScsiBusTest, RejectedAnswerFallsBackAndBusResetForgets)
{
	ScsiDisk::Config cfg;
	cfg.wide = true;
	ScsiDisk disk(bus, 4, image(), cfg);
	host.reject_next = true;
	Cmd c = host.run(cmd(4, {0x00, 0, 0, 0, 0, 0}, {0x80, 1, 2, 3, 1}));
	EXPECT_EQ(c.status, 0);
	EXPECT_FALSE(disk.wide_now());
	host.run(cmd(4, {0x00, 0, 0, 0, 0, 0}, {0x80, 1, 3, 1, 25, 8}));
	EXPECT_EQ(disk.offset(), 8);
	bus.reset();
	EXPECT_EQ(disk.offset(), 0);
	EXPECT_EQ(host.resets, 1u);
}

TEST_F(ScsiBusTest, IgnoreWideResidueOnOddWideTransfer)
{
	ScsiDisk::Config cfg;
	cfg.wide = true;
	ScsiDisk disk(bus, 3, image(), cfg);
	host.run(cmd(3, {0x00, 0, 0, 0, 0, 0}, {0x80, 1, 2, 3, 1}));
	ASSERT_TRUE(disk.wide_now());
	Cmd odd = host.run(cmd(3, {0x12, 0, 0, 0, 35, 0}));
	EXPECT_EQ(odd.in.size(), 35u);
	ASSERT_GE(odd.msgs.size(), 3u);
	EXPECT_EQ(Bytes(odd.msgs.begin(), odd.msgs.begin() + 3), (Bytes{0x23, 1, 0x00}));
	Cmd even = host.run(cmd(3, {0x12, 0, 0, 0, 36, 0}));
	EXPECT_EQ(even.msgs, (Bytes{0x00}));
	// A wide read moves two bytes per handshake and equals the image.
	Cmd rd = host.run(cmd(3, read10(10, 2)));
	EXPECT_EQ(rd.in, on_disk(10 * 512, 1024));
}

TEST_F(ScsiBusTest, TaggedTasksDisconnectAndReselect)
{
	ScsiDisk disk(bus, 5, image());
	disk.set_disconnect_after(1024);
	Bytes data(3 * 512, 0x77);
	Cmd a = cmd(5, read10(20, 5), {0xc0, 0x20, 3});
	a.tag = 3;
	Cmd b = cmd(5, write10(40, 3), {0xc0, 0x20, 9}, data);
	b.tag = 9;
	Cmd h = cmd(5, read10(60, 1), {0xc0, 0x21, 1});
	h.tag = 1;
	ASSERT_TRUE(host.start(a));
	ASSERT_TRUE(host.start(b));
	ASSERT_TRUE(host.start(h));
	EXPECT_EQ(disk.tasks(), 3u);
	// Each disconnected right after its CDB.
	EXPECT_EQ(a.msgs, (Bytes{0x04}));
	EXPECT_EQ(b.msgs, (Bytes{0x04}));
	host.finish({&a, &b, &h});
	EXPECT_EQ(a.status, 0);
	EXPECT_EQ(b.status, 0);
	EXPECT_EQ(h.status, 0);
	EXPECT_EQ(a.in, on_disk(20 * 512, 5 * 512));
	EXPECT_EQ(h.in, on_disk(60 * 512, 512));
	EXPECT_EQ(on_disk(40 * 512, data.size()), data);
	// 2560 bytes in 1024-byte pieces: DISCONNECT, then twice SAVE DATA POINTER and
	// DISCONNECT, each reselection with IDENTIFY and the tag.
	EXPECT_EQ(a.msgs, (Bytes{0x04, 0x80, 0x20, 3, 0x02, 0x04, 0x80, 0x20, 3, 0x02, 0x04, 0x80, 0x20, 3, 0x00}));
	EXPECT_EQ(a.reselections, 3u);
	EXPECT_EQ(b.reselections, 2u);
	// The head-of-queue task was served first.
	EXPECT_EQ(host.reselects.size(), 6u);
	EXPECT_EQ(disk.tasks(), 0u);
}

TEST_F(ScsiBusTest, UntaggedWithoutDisconnectPrivilegeStaysConnected)
{
	ScsiDisk disk(bus, 5, image());
	disk.set_disconnect_after(512);
	Cmd c = host.run(cmd(5, read10(0, 4), {0x80}));
	EXPECT_EQ(c.msgs, (Bytes{0x00}));
	EXPECT_EQ(c.reselections, 0u);
	// Selection without ATN: no IDENTIFY, no disconnection either.
	Cmd d = host.run(cmd(5, read10(0, 4), {}));
	EXPECT_EQ(d.msgs, (Bytes{0x00}));
	EXPECT_EQ(d.in, on_disk(0, 2048));
	// Untagged with the privilege: reselected by IDENTIFY alone.
	Cmd e = host.run(cmd(5, read10(8, 2), {0xc0}));
	EXPECT_EQ(e.msgs, (Bytes{0x04, 0x80, 0x02, 0x04, 0x80, 0x00}));
	EXPECT_EQ(e.in, on_disk(8 * 512, 1024));
}

TEST_F(ScsiBusTest, TagOnANonQueueingDiskIsRejected)
{
	ScsiDisk::Config cfg;
	cfg.cmdque = false;
	ScsiDisk disk(bus, 1, image(), cfg);
	Cmd c = host.run(cmd(1, read10(0, 1), {0xc0, 0x20, 4}));
	EXPECT_EQ(c.msgs.at(0), 0x07);
	EXPECT_EQ(c.status, 0);
	EXPECT_EQ(c.in.size(), 512u);
}

TEST_F(ScsiBusTest, RestorePointersSendsTheDataAgain)
{
	ScsiDisk disk(bus, 2, image());
	disk.arm_restore(700);
	Cmd c = host.run(cmd(2, read10(30, 2), {0x80}));
	EXPECT_EQ(c.restores, 1u);
	EXPECT_EQ(c.in, on_disk(30 * 512, 1024));
	// A write that is rewound writes the same bytes twice and ends equal.
	disk.arm_restore(600);
	Bytes data(1024);
	for (size_t i = 0; i < data.size(); i++)
		data[i] = (uint8_t)(i * 13);
	Cmd w = host.run(cmd(2, write10(31, 2), {0x80}, data));
	EXPECT_EQ(w.restores, 1u);
	EXPECT_EQ(on_disk(31 * 512, 1024), data);
}

TEST_F(ScsiBusTest, Faults)
{
	ScsiDisk disk(bus, 6, image());
	disk.arm_busy(2);
	EXPECT_EQ(host.run(cmd(6, read10(0, 1))).status, 0x08);
	EXPECT_EQ(host.run(cmd(6, read10(0, 1))).status, 0x08);
	EXPECT_EQ(host.run(cmd(6, read10(0, 1))).status, 0);
	disk.arm_queue_full(1);
	EXPECT_EQ(host.run(cmd(6, read10(0, 1), {0xc0, 0x20, 1})).status, 0x28);
	EXPECT_EQ(host.run(cmd(6, read10(0, 1), {0xc0, 0x20, 1})).status, 0);

	// CHECK CONDITION on the second command from now, with the sense asked for.
	disk.arm_check(2, {3, 0x11, 0x04});
	EXPECT_EQ(host.run(cmd(6, read10(0, 1))).status, 0);
	Cmd chk = host.run(cmd(6, read10(0, 1)));
	EXPECT_EQ(chk.status, 2);
	EXPECT_TRUE(chk.in.empty());
	Bytes s = host.run(cmd(6, sense_cdb())).in;
	EXPECT_EQ((Bytes{s.at(2), s.at(12), s.at(13)}), (Bytes{3, 0x11, 0x04}));
	// Sense is given once.
	EXPECT_EQ(host.run(cmd(6, sense_cdb())).in.at(2), 0);

	// Absent: selection is not answered.
	disk.set_absent(true);
	Cmd abs = cmd(6, read10(0, 1));
	EXPECT_FALSE(host.start(abs));
	EXPECT_TRUE(bus.free());
	disk.set_absent(false);

	// Stuck in the data phase: the bus stays busy without REQ until RST.
	disk.arm_stuck(1, kScsiDataIn);
	Cmd st = cmd(6, read10(0, 4));
	ASSERT_TRUE(host.start(st));
	EXPECT_TRUE(host.stalled);
	EXPECT_TRUE(bus.connected());
	EXPECT_EQ(bus.phase(), kScsiDataIn);
	EXPECT_FALSE(bus.req());
	EXPECT_FALSE(bus.ack(0));
	EXPECT_FALSE(bus.arbitrate());
	bus.reset();
	EXPECT_TRUE(bus.free());
	EXPECT_EQ(disk.tasks(), 0u);
	EXPECT_EQ(host.run(cmd(6, read10(0, 1))).status, 0);
	// Stuck in a phase the command never reaches: held at status.
	disk.arm_stuck(1, kScsiDataOut);
	host.stalled = false;
	Cmd st2 = cmd(6, read10(0, 1));
	ASSERT_TRUE(host.start(st2));
	EXPECT_TRUE(host.stalled);
	EXPECT_EQ(bus.phase(), kScsiStatus);
	bus.reset();
}

TEST_F(ScsiBusTest, ArbitrationPriorityAndRefusedReselection)
{
	ScsiDisk disk(bus, 5, image());
	disk.set_disconnect_after(512);
	// An initiator at id 3 loses arbitration to a due target at id 5.
	bus.attach_initiator(3, &host);
	Cmd a = cmd(5, read10(0, 2), {0xc0});
	ASSERT_TRUE(host.start(a));
	EXPECT_TRUE(bus.free());
	bus.tick(bus.now() + bus.reselect_delay);	// reselected at once: bus is free
	ASSERT_TRUE(bus.connected());
	EXPECT_TRUE(bus.reselected());
	host.serve(nullptr, {&a});	// takes the first 512 bytes, disconnects again
	EXPECT_TRUE(bus.free());
	bus.tick(bus.now() + bus.reselect_delay - 1);
	EXPECT_TRUE(bus.free());
	// Not yet due: the initiator wins.
	EXPECT_TRUE(bus.arbitrate());
	bus.tick(bus.now() + 1);	// due now, but let the initiator arbitrate first
	ASSERT_TRUE(bus.connected());
	host.serve(nullptr, {&a});
	EXPECT_TRUE(a.done);
	EXPECT_EQ(a.in, on_disk(0, 1024));
	// Due at once: the initiator's own arbitration is lost to the target, which
	// reselects there and then.
	bus.reselect_delay = 0;
	Cmd c = cmd(5, read10(4, 1), {0xc0});
	ASSERT_TRUE(host.start(c));
	EXPECT_TRUE(bus.free());
	EXPECT_FALSE(bus.arbitrate());
	ASSERT_TRUE(bus.reselected());
	EXPECT_EQ(bus.connected_id(), 5u);
	host.serve(nullptr, {&c});
	host.finish({&c});
	EXPECT_EQ(c.in, on_disk(4 * 512, 512));
	bus.reselect_delay = 2000;

	// Higher priority than the target: the initiator at 7 wins even when it is due.
	bus.attach_initiator(7, &host);
	Cmd b = cmd(5, read10(0, 2), {0xc0});
	ASSERT_TRUE(host.start(b));
	uint64_t due = bus.next_event();
	ASSERT_NE(due, UINT64_MAX);
	host.accept = false;
	bus.tick(due);
	EXPECT_TRUE(bus.free());
	EXPECT_GT(bus.next_event(), due);	// tries again later
	host.accept = true;
	host.finish({&b});
	EXPECT_EQ(b.in, on_disk(0, 1024));
}

} // namespace
