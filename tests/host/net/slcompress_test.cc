// TCP/IPv4 header compression: a table of packets on one link whose compressed bytes were
// worked out by hand from RFC 1144, each decompressed back to the original header by a
// second state; connection slots; the toss state; bounds on the decompressor's input; and
// the table's frames decoded independently by tshark where it is installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "machine/host.h"

#include "kern/errno.h"
#include "kern/mbuf.h"
#include "net/slcompress.h"

using namespace vx;

namespace {

using Bytes = std::vector<uint8_t>;

struct Tcp {
	uint32_t src = 0x0a000001, dst = 0x0a000002;
	uint16_t sport = 1024, dport = 23;
	uint32_t seq = 1000, ack = 2000;
	uint8_t flags = 0x10;	/* ACK */
	uint16_t win = 4096, urp = 0, id = 100, sum = 0x1234;
	uint8_t tos = 0, ttl = 64;
	uint16_t frag = 0;
	Bytes ipopt, tcpopt;
	int data = 0;		/* data bytes behind the header */
};

void
put16(uint8_t *p, uint32_t v) { p[0] = (uint8_t)(v >> 8); p[1] = (uint8_t)v; }
void
put32(uint8_t *p, uint32_t v) { put16(p, v >> 16); put16(p + 2, v); }

// RFC 1071 over the IPv4 header.
uint16_t
rfc1071(const uint8_t *p, int n)
{
	uint32_t s = 0;
	for (int i = 0; i < n; i += 2)
		s += (uint32_t)p[i] << 8 | p[i + 1];
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return (uint16_t)~s;
}

Bytes
build(const Tcp &t)
{
	int iphl = 20 + (int)t.ipopt.size(), thl = 20 + (int)t.tcpopt.size();
	Bytes b(iphl + thl + t.data);
	uint8_t *ip = b.data();
	ip[0] = (uint8_t)(0x40 | iphl / 4);
	ip[1] = t.tos;
	put16(ip + 2, (uint32_t)b.size());
	put16(ip + 4, t.id);
	put16(ip + 6, t.frag);
	ip[8] = t.ttl;
	ip[9] = 6;
	put32(ip + 12, t.src);
	put32(ip + 16, t.dst);
	std::copy(t.ipopt.begin(), t.ipopt.end(), ip + 20);
	put16(ip + 10, rfc1071(ip, iphl));
	uint8_t *th = ip + iphl;
	put16(th, t.sport);
	put16(th + 2, t.dport);
	put32(th + 4, t.seq);
	put32(th + 8, t.ack);
	th[12] = (uint8_t)(thl / 4 << 4);
	th[13] = t.flags;
	put16(th + 14, t.win);
	put16(th + 16, t.sum);
	put16(th + 18, t.urp);
	std::copy(t.tcpopt.begin(), t.tcpopt.end(), th + 20);
	for (int i = 0; i < t.data; i++)
		ip[iphl + thl + i] = (uint8_t)(0xa0 + i);
	return b;
}

// One packet through the compressor in a single packet-header mbuf.
struct Out {
	u_int type;
	Bytes bytes;
};

Out
compress(struct slcompress *c, const Bytes &pkt, int cid_ok = 1)
{
	static struct mbuf m;
	memset(&m, 0, sizeof(m));
	m.m_flags = M_PKTHDR;
	memcpy(m.m_pktdat, pkt.data(), pkt.size());
	m.m_data = m.m_pktdat;
	m.m_len = (int)pkt.size();
	m.m_pkthdr.len = m.m_len;
	u_int type = sl_compress_tcp(&m, reinterpret_cast<struct ip *>(m.m_data), c, cid_ok);
	EXPECT_EQ(m.m_pkthdr.len, m.m_len);
	return {type, Bytes((uint8_t *)m.m_data, (uint8_t *)m.m_data + m.m_len)};
}

// Through the decompressor from a buffer with 224 bytes of headroom, the frame at `off`.
Bytes
uncompress(struct slcompress *c, u_int type, const Bytes &in, int off = 148, int *res = nullptr)
{
	alignas(8) static uint8_t buf[2048];
	memset(buf, 0xee, sizeof(buf));
	std::copy(in.begin(), in.end(), buf + off);
	u_char *p = buf + off;
	int n = sl_uncompress_tcp(&p, (int)in.size(), type, c);
	if (res != nullptr)
		*res = n;
	if (n <= 0)
		return {};
	if (type == VJ_TYPE_COMPRESSED_TCP) {
		EXPECT_EQ(0u, (uintptr_t)p & 3) << "rebuilt header not word aligned";
	}
	return Bytes(p, p + n);
}

Bytes
cat(Bytes a, const Bytes &b) { a.insert(a.end(), b.begin(), b.end()); return a; }

Bytes
data_of(const Bytes &pkt, int n) { return Bytes(pkt.end() - n, pkt.end()); }

struct Row {
	const char *what;
	Tcp t;
	u_int type;
	Bytes hdr;	/* compressed header bytes (type 0x80) before the data */
	int cid_ok = 1;
};

// The sequence of one connection; each row is checked against the previous state.
std::vector<Row>
table()
{
	std::vector<Row> r;
	Tcp t;
	r.push_back({"first packet goes uncompressed", t, 0x70, {}});
	t.ack = 2001; t.id = 101;
	r.push_back({"ack advance", t, 0x80, {0x04, 0x12, 0x34, 0x01}});
	t.win = 4096 + 256; t.id = 102;
	r.push_back({"window +256", t, 0x80, {0x02, 0x12, 0x34, 0x00, 0x01, 0x00}});
	t.id = 103;
	r.push_back({"identical pure ack is a retransmission", t, 0x70, {}});
	t.data = 5; t.flags = 0x18; t.id = 104;
	r.push_back({"data after a pure ack, push", t, 0x80, {0x10, 0x12, 0x34}});
	t.seq = 1005; t.ack = 2006; t.flags = 0x10; t.id = 105;
	r.push_back({"echo", t, 0x80, {0x0b, 0x12, 0x34}});
	t.seq = 1010; t.id = 106;
	r.push_back({"one-way data", t, 0x80, {0x0f, 0x12, 0x34}});
	t.seq = 1015; t.id = 108;
	r.push_back({"ip id +2", t, 0x80, {0x2f, 0x12, 0x34, 0x02}});
	t.seq = 1020; t.id = 109; t.flags = 0x30; t.urp = 3;
	r.push_back({"urgent", t, 0x80, {0x09, 0x12, 0x34, 0x03, 0x05}});
	t.id = 110; t.flags = 0x10; t.urp = 0; t.sum = 0xbeef;
	r.push_back({"urgent pointer changed without the flag", t, 0x70, {}});
	t.seq = 1020 + 65536; t.id = 111;
	r.push_back({"sequence jump of 65536", t, 0x70, {}});
	t.seq += 300; t.id = 111; t.sum = 0x0001;
	r.push_back({"sequence +300 and id unchanged", t, 0x80,
	    {0x28, 0x00, 0x01, 0x00, 0x01, 0x2c, 0x00, 0x00, 0x00}});
	t.tcpopt = {1, 1, 8, 10, 0, 0, 0, 1, 0, 0, 0, 2}; t.id = 112; t.seq += 5;
	r.push_back({"options appear", t, 0x70, {}});
	t.tcpopt[7] = 9; t.id = 113; t.seq += 5;
	r.push_back({"options change", t, 0x70, {}});
	t.id = 114; t.seq += 5; t.win = 4096;
	r.push_back({"same options, window down 256, seq +5", t, 0x80,
	    {0x0a, 0x00, 0x01, 0x00, 0xff, 0x00, 0x05}});
	t.id = 115; t.ack += 1000; t.seq += 5;
	r.push_back({"ack +1000 and seq +5 with no cid omission", t, 0x80,
	    {0x4c, 0x00, 0x00, 0x01, 0x00, 0x03, 0xe8, 0x05}, 0});
	t.tos = 0x10; t.id = 116; t.seq += 5;
	r.push_back({"type of service change", t, 0x70, {}});
	t.id = 117; t.frag = 0x4000; t.seq += 5;
	r.push_back({"don't-fragment change", t, 0x70, {}});
	t.id = 118; t.ttl = 63; t.seq += 5;
	r.push_back({"ttl change", t, 0x70, {}});
	Tcp s = t;
	s.flags = 0x12; s.id = 119;
	r.push_back({"SYN|ACK is plain", s, 0x40, {}});
	s = t; s.flags = 0x11;
	r.push_back({"FIN|ACK is plain", s, 0x40, {}});
	s = t; s.flags = 0x00;
	r.push_back({"no ACK is plain", s, 0x40, {}});
	s = t; s.frag = 0x2000;
	r.push_back({"a fragment is plain", s, 0x40, {}});
	return r;
}

void
expect_rows(struct slcompress *tx, struct slcompress *rx, const std::vector<Row> &rows)
{
	for (const Row &row : rows) {
		SCOPED_TRACE(row.what);
		Bytes pkt = build(row.t);
		Out o = compress(tx, pkt, row.cid_ok);
		ASSERT_EQ(row.type, o.type);
		if (o.type == 0x40) {
			EXPECT_EQ(pkt, o.bytes);
			continue;
		}
		if (o.type == 0x70) {
			Bytes want = pkt;
			want[9] = 0;	/* one connection, slot 0 */
			EXPECT_EQ(want, o.bytes);
		} else {
			EXPECT_EQ(cat(row.hdr, data_of(pkt, row.t.data)), o.bytes);
		}
		EXPECT_EQ(pkt, uncompress(rx, o.type, o.bytes));
	}
}

TEST(VjCompress, TableAgainstHandDerivedBytes)
{
	static struct slcompress tx, rx;
	sl_compress_init(&tx);
	sl_compress_init(&rx);
	std::vector<Row> rows = table();
	expect_rows(&tx, &rx, rows);
	int comp = 0, tcp = 0;
	for (const Row &r : rows) {
		tcp += r.type != 0x40;
		comp += r.type == 0x80;
	}
	EXPECT_EQ(tcp, tx.packets);
	EXPECT_EQ(comp, tx.compressed);
	EXPECT_EQ(1, tx.misses);
	EXPECT_EQ(15, tx.searches);	/* the first packet walked the whole ring */
	EXPECT_EQ(comp, rx.compressed_in);
	EXPECT_EQ(tcp - comp, rx.uncompressed_in);
	EXPECT_EQ(0, rx.error_in);
}

TEST(VjCompress, SetupLinksTheRingOldestFirst)
{
	static struct slcompress c;
	sl_compress_init(&c);
	EXPECT_EQ(&c.tx_slots[0], c.last_cs);
	for (int i = 1; i < 16; i++)
		EXPECT_EQ(&c.tx_slots[i - 1], c.tx_slots[i].next);
	EXPECT_EQ(&c.tx_slots[15], c.tx_slots[0].next);
	EXPECT_EQ(255, c.last_rx_id);
	EXPECT_EQ(255, c.last_tx_id);
	EXPECT_EQ(VJF_TOSS, c.vj_flags);

	c.packets = 7;
	ASSERT_EQ(0, sl_compress_setup(&c, 2));
	EXPECT_EQ(7, c.packets) << "a range change keeps the counters";
	EXPECT_EQ(&c.tx_slots[2], c.tx_slots[0].next);
	ASSERT_EQ(0, sl_compress_setup(&c, -1));
	EXPECT_EQ(0, c.packets);
	EXPECT_EQ(&c.tx_slots[15], c.tx_slots[0].next);
	for (int bad : {-2, 16, 255, 1 << 20})
		EXPECT_EQ(EINVAL, sl_compress_setup(&c, bad)) << bad;
	EXPECT_EQ(&c.tx_slots[15], c.tx_slots[0].next);
}

TEST(VjCompress, NewConnectionsTakeSlotsInTurnAndTheSeventeenthReusesTheOldest)
{
	static struct slcompress tx, rx;
	sl_compress_init(&tx);
	sl_compress_init(&rx);
	auto conn = [](int k) {
		Tcp t;
		t.sport = (uint16_t)(2000 + k);
		return t;
	};
	for (int k = 0; k < 17; k++) {
		Bytes p = build(conn(k));
		Out o = compress(&tx, p);
		ASSERT_EQ(0x70u, o.type);
		EXPECT_EQ(k % 16, o.bytes[9]) << "connection " << k;
		EXPECT_EQ(p, uncompress(&rx, o.type, o.bytes));
	}
	// Connection 1 is still in slot 1; the last sent was slot 0, so the number is sent.
	Tcp t = conn(1);
	t.ack += 1;
	t.id += 1;
	Out o = compress(&tx, build(t));
	ASSERT_EQ(0x80u, o.type);
	EXPECT_EQ((Bytes{0x44, 0x01, 0x12, 0x34, 0x01}), o.bytes);
	EXPECT_EQ(build(t), uncompress(&rx, o.type, o.bytes));
	// Connection 0 lost its slot to 16 and takes the oldest now, slot 2.
	o = compress(&tx, build(conn(0)));
	ASSERT_EQ(0x70u, o.type);
	EXPECT_EQ(2, o.bytes[9]);
	EXPECT_EQ(18, tx.misses);
}

TEST(VjCompress, HighestConnectionNumberLimitsTheRing)
{
	static struct slcompress tx;
	sl_compress_init(&tx);
	ASSERT_EQ(0, sl_compress_setup(&tx, 1));
	for (int k = 0; k < 4; k++) {
		Tcp t;
		t.sport = (uint16_t)(3000 + k);
		Out o = compress(&tx, build(t));
		ASSERT_EQ(0x70u, o.type);
		EXPECT_EQ(k % 2, o.bytes[9]);
	}
}

// A compressed packet with every field present, for the toss and bounds cases.
struct Pair {
	Bytes first;	/* uncompressed, connection 0 */
	Bytes second;	/* the next packet, compressed with all fields */
	Bytes wire2;
};

Pair
full_pair()
{
	static struct slcompress tx;
	sl_compress_init(&tx);
	Tcp t;
	Pair p;
	p.first = build(t);
	Out o = compress(&tx, p.first);
	EXPECT_EQ(0x70u, o.type);
	Bytes u = o.bytes;
	t.flags = 0x30; t.urp = 700; t.ack += 999; t.seq += 1000; t.id += 700;
	t.data = 3;
	p.second = build(t);
	o = compress(&tx, p.second, 0);
	EXPECT_EQ(0x80u, o.type);
	p.first = u;
	p.wire2 = o.bytes;
	// mask C|I|U|A|S, cid, sum, urp 700, ack 999, seq 1000, id 700, the data
	EXPECT_EQ((Bytes{0x6d, 0x00, 0x12, 0x34, 0x00, 0x02, 0xbc, 0x00, 0x03, 0xe7, 0x00, 0x03,
	    0xe8, 0x00, 0x02, 0xbc, 0xa0, 0xa1, 0xa2}), o.bytes);
	return p;
}

TEST(VjUncompress, LostInputTossesNumberlessPacketsUntilAnUncompressedOne)
{
	static struct slcompress tx, rx;
	sl_compress_init(&tx);
	sl_compress_init(&rx);
	Tcp t;
	Bytes p0 = build(t);
	Out o0 = compress(&tx, p0);
	t.ack += 1; t.id += 1;
	Bytes p1 = build(t);
	Out o1 = compress(&tx, p1);
	ASSERT_EQ((Bytes{0x04, 0x12, 0x34, 0x01}), o1.bytes);

	int n = -1;
	EXPECT_TRUE(uncompress(&rx, 0x80, o1.bytes, 148, &n).empty()) << "before any state";
	EXPECT_EQ(1, rx.tossed);
	EXPECT_EQ(0, rx.error_in);
	EXPECT_EQ(p0, uncompress(&rx, 0x70, o0.bytes));
	EXPECT_EQ(p1, uncompress(&rx, 0x80, o1.bytes));

	// The link reports a loss: the next numberless packet is tossed and counted.
	EXPECT_TRUE(uncompress(&rx, VJ_TYPE_ERROR, {}, 148, &n).empty());
	EXPECT_EQ(0, n);
	EXPECT_EQ(1, rx.error_in);
	EXPECT_TRUE(uncompress(&rx, 0x80, o1.bytes).empty());
	EXPECT_EQ(2, rx.tossed);
	EXPECT_EQ(p0, uncompress(&rx, 0x70, o0.bytes));
	EXPECT_EQ(p1, uncompress(&rx, 0x80, o1.bytes));

	// A number in the packet ends the toss state too.
	EXPECT_TRUE(uncompress(&rx, VJ_TYPE_ERROR, {}).empty());
	Pair pr = full_pair();
	static struct slcompress rx2;
	sl_compress_init(&rx2);
	EXPECT_FALSE(uncompress(&rx2, 0x70, pr.first).empty());
	EXPECT_TRUE(uncompress(&rx2, VJ_TYPE_ERROR, {}).empty());
	EXPECT_EQ(pr.second, uncompress(&rx2, 0x80, pr.wire2));
}

TEST(VjUncompress, RefusedInputSetsTossAndCountsAnError)
{
	Pair pr = full_pair();
	struct Case {
		const char *what;
		u_int type;
		Bytes in;
	};
	Bytes conn16 = pr.first;
	conn16[9] = 16;
	Bytes ip_hl4 = pr.first;
	ip_hl4[0] = 0x44;
	Bytes th_off4 = pr.first;
	th_off4[32] = 0x40;
	Bytes c16 = pr.wire2;
	c16[1] = 16;
	Bytes slot5 = pr.wire2;
	slot5[1] = 5;
	std::vector<Case> cases = {
	    {"uncompressed connection 16", 0x70, conn16},
	    {"compressed connection 16", 0x80, c16},
	    {"uncompressed IPv4 header length 4 words", 0x70, ip_hl4},
	    {"uncompressed TCP offset 4 words", 0x70, th_off4},
	    {"uncompressed shorter than its header", 0x70, Bytes(pr.first.begin(), pr.first.begin() + 39)},
	    {"uncompressed of 19 bytes", 0x70, Bytes(pr.first.begin(), pr.first.begin() + 19)},
	    {"compressed for a slot never given a header", 0x80, slot5},
	    {"an unknown type", 0x40, pr.first},
	    {"type 0 reports a loss", 0x00, {}},
	};
	// Every cut of the compressed header before its last field's last byte.
	for (int cut = 0; cut < 16; cut++)
		cases.push_back({"truncated compressed header", 0x80,
		    Bytes(pr.wire2.begin(), pr.wire2.begin() + cut)});
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what + std::string(" len ") + std::to_string(c.in.size()));
		static struct slcompress rx;
		sl_compress_init(&rx);
		ASSERT_FALSE(uncompress(&rx, 0x70, pr.first).empty());
		int n = -1;
		EXPECT_TRUE(uncompress(&rx, c.type, c.in, 148, &n).empty());
		EXPECT_EQ(0, n);
		EXPECT_EQ(1, rx.error_in);
		EXPECT_EQ(VJF_TOSS, rx.vj_flags & VJF_TOSS);
		// The saved header is untouched: the whole packet still rebuilds exactly.
		EXPECT_EQ(pr.second, uncompress(&rx, 0x80, pr.wire2));
	}
}

TEST(VjUncompress, RebuiltHeaderIsWordAlignedFromAnyOffset)
{
	Pair pr = full_pair();
	for (int off = 144; off < 152; off++) {
		static struct slcompress rx;
		sl_compress_init(&rx);
		ASSERT_FALSE(uncompress(&rx, 0x70, pr.first, off).empty());
		EXPECT_EQ(pr.second, uncompress(&rx, 0x80, pr.wire2, off)) << off;
	}
}

// --- The independent decoder -------------------------------------------------------------

bool
run(const std::string &cmd, std::string &out)
{
	FILE *f = popen(cmd.c_str(), "r");
	if (f == nullptr)
		return false;
	char buf[1024];
	out.clear();
	while (fgets(buf, sizeof(buf), f) != nullptr)
		out += buf;
	return pclose(f) == 0;
}

void
pcap_put(FILE *f, const Bytes &frame)
{
	static uint32_t sec = 1;
	uint32_t h[4] = {sec++, 0, (uint32_t)frame.size(), (uint32_t)frame.size()};
	fwrite(h, sizeof(h), 1, f);
	fwrite(frame.data(), 1, frame.size(), f);
}

/*
 * The table's frames as PPP frames with a direction byte (link type 204): tshark's VJ
 * decoder keeps its own state and rebuilds each header; its change mask, deltas, IP id and
 * absolute sequence and acknowledgement numbers agree with the table's packets. The one
 * row carrying an urgent pointer is left out of the comparison: tshark takes that field as
 * two fixed bytes, where RFC 1144 encodes it like the deltas (1..255 in one byte).
 */
TEST(VjPeer, TsharkDecodesTheTable)
{
	std::string out;
	if (!run("tshark -v >/dev/null 2>&1", out))
		GTEST_SKIP() << "tshark not installed";
	char path[] = "/tmp/vj_table.XXXXXX";
	int fd = mkstemp(path);
	ASSERT_GE(fd, 0);
	FILE *f = fdopen(fd, "wb");
	uint32_t gh[6] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, 204};
	fwrite(gh, sizeof(gh), 1, f);

	static struct slcompress tx;
	sl_compress_init(&tx);
	struct Want {
		u_int type;
		int mask, dseq, dack;
		Tcp t;
	};
	std::vector<Want> want;
	for (const Row &row : table()) {
		Out o = compress(&tx, build(row.t), row.cid_ok);
		uint16_t proto = o.type == 0x80 ? 0x2d : o.type == 0x70 ? 0x2f : 0x21;
		Bytes fr = {1, 0xff, 0x03, (uint8_t)(proto >> 8), (uint8_t)proto};
		pcap_put(f, cat(fr, o.bytes));
		int mask = -1, dseq = -1, dack = -1;
		if (o.type == 0x80) {
			mask = row.hdr[0];
			// The deltas as written in the row (absent fields left unset).
			size_t i = (mask & VJM_CONN) ? 4 : 3;
			auto rd = [&]() {
				int v = row.hdr[i] ? row.hdr[i] : (row.hdr[i + 1] << 8 | row.hdr[i + 2]);
				i += row.hdr[i] ? 1 : 3;
				return v;
			};
			int sp = mask & 0x0f;
			// The special cases imply their deltas: the saved packet's data length.
			if (sp == 0x0b)
				dseq = dack = 5;
			if (sp == 0x0f) {
				dseq = 5;
				dack = 0;
			}
			if (sp != 0x0b && sp != 0x0f) {
				if (mask & VJM_URG)
					rd();
				if (mask & VJM_WIN)
					rd();
				if (mask & VJM_ACK)
					dack = rd();
				if (mask & VJM_SEQ)
					dseq = rd();
			}
		}
		want.push_back({o.type, mask, dseq, dack, row.t});
	}
	fclose(f);
	std::string cmd = std::string("tshark -r ") + path +
	    " -T fields '-Eseparator=;' -E occurrence=f -e vjc.change_mask -e vjc.delta_seq"
	    " -e vjc.delta_ack -e ip.id -e tcp.seq_raw -e tcp.ack_raw -e _ws.expert.message"
	    " 2>/dev/null";
	ASSERT_TRUE(run(cmd, out)) << out;
	unlink(path);
	std::vector<std::string> lines;
	size_t pos = 0;
	while (pos < out.size()) {
		size_t e = out.find('\n', pos);
		lines.push_back(out.substr(pos, e - pos));
		pos = e == std::string::npos ? out.size() : e + 1;
	}
	ASSERT_EQ(want.size(), lines.size()) << out;
	for (size_t k = 0; k < want.size(); k++) {
		const Want &w = want[k];
		SCOPED_TRACE(std::string(table()[k].what) + ": " + lines[k]);
		std::vector<std::string> fld;
		std::string s = lines[k];
		size_t p = 0;
		for (;;) {
			size_t e = fld.size() < 6 ? s.find(';', p) : std::string::npos;
			fld.push_back(s.substr(p, e == std::string::npos ? std::string::npos : e - p));
			if (e == std::string::npos)
				break;
			p = e + 1;
		}
		ASSERT_EQ(7u, fld.size());
		if (w.mask >= 0 && (w.mask & VJM_URG) && (w.mask & 0x0f) != 0x0b &&
		    (w.mask & 0x0f) != 0x0f)
			continue;
		auto num = [](const std::string &v) { return v.empty() ? -1L : strtol(v.c_str(), nullptr, 0); };
		if (w.type == 0x80)
			EXPECT_EQ(w.mask, num(fld[0]));
		else
			EXPECT_EQ("", fld[0]);
		EXPECT_EQ(w.dseq, num(fld[1]));
		EXPECT_EQ(w.dack, num(fld[2]));
		EXPECT_EQ(w.t.id, num(fld[3]));
		bool frag = (w.t.frag & 0x3fff) != 0;	/* no TCP header decoded in a fragment */
		EXPECT_EQ(frag ? -1L : (long)w.t.seq, num(fld[4]));
		EXPECT_EQ(frag ? -1L : (long)w.t.ack, num(fld[5]));
		EXPECT_EQ(std::string::npos, fld[6].find("VJ")) << "expert item";
		EXPECT_EQ(std::string::npos, fld[6].find("vjc")) << "expert item";
	}
}

}  // namespace
