// Segments, datagrams, echo requests and ICMP errors quoting earlier packets of a few flows
// through keep-state rules, with the clock, flushes and removals between them. After every
// step the state table's invariants hold; at the end nothing stays allocated.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net_fuzz_world.h"
#include "tarvex_fuzz_world.h"
#include "tarvex_state_check.h"
#include "kern/mbuf.h"
#include "kern/socket.h"
#include "net/pfil.h"
#include "netinet/in.h"
#include "netinet/pktfilter/tarvex_state.h"

using namespace vx;

namespace {

// Internet checksum over big-endian pairs, with `s` as the starting sum; an odd last byte counts
// as the high half of a pair. Called over a message whose sum field is still zero, it gives the
// value to store there.
uint16_t
sum(const uint8_t *p, size_t n, uint32_t s = 0)
{
	for (size_t i = 0; i + 1 < n; i += 2)
		s += (uint32_t)(p[i] << 8 | p[i + 1]);
	if (n & 1)
		s += (uint32_t)p[n - 1] << 8;
	// One fold can carry again, hence the loop: 0x1ffff folds to 0x10000 and then to 1.
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return (uint16_t)~s;
}

void
put16(uint8_t *p, uint16_t v)
{
	p[0] = (uint8_t)(v >> 8);
	p[1] = (uint8_t)v;
}

// Prepends a 20-byte header without options to `l4`. The fragment field stays zero, so no packet
// built here is a fragment.
std::vector<uint8_t>
ip4(uint32_t src, uint32_t dst, uint8_t proto, const std::vector<uint8_t> &l4, uint16_t id)
{
	std::vector<uint8_t> b(20);
	b[0] = 0x45;
	put16(&b[2], (uint16_t)(20 + l4.size()));
	put16(&b[4], id);
	b[8] = 64;
	b[9] = proto;
	for (int i = 0; i < 4; i++) {
		b[12 + i] = (uint8_t)(src >> (24 - 8 * i));
		b[16 + i] = (uint8_t)(dst >> (24 - 8 * i));
	}
	// Summed last, over the finished header, while bytes 10 and 11 are still zero.
	put16(&b[10], sum(b.data(), 20));
	b.insert(b.end(), l4.begin(), l4.end());
	return b;
}

// Lays out the rule at the start of the user area, its match data at 1024 and the request at 4096,
// then adds it through the device. Protocol 0 leaves the mask 0, so the rule matches any protocol.
// `age` goes to both directions.
void
load(uint8_t *user, uint32_t flags, uint8_t proto, uint32_t statemax, uint32_t age)
{
	auto *r = reinterpret_cast<fr_rule *>(user);
	auto *d = reinterpret_cast<fr_ipdata *>(user + 1024);
	std::memset(r, 0, sizeof(*r));
	std::memset(d, 0, sizeof(*d));
	r->rl_flags = flags;
	r->rl_version = 4;
	r->rl_statemax = statemax;
	r->rl_age[0] = r->rl_age[1] = age;
	r->rl_type = FR_TYPE_IP;
	r->rl_data = d;
	r->rl_dsize = sizeof(*d);
	d->id_val.im_version = 4;
	d->id_mask.im_version = 0xf;
	d->id_val.im_proto = proto;
	d->id_mask.im_proto = proto != 0 ? 0xff : 0;
	auto *o = reinterpret_cast<fr_ioobj *>(user + 4096);
	std::memset(o, 0, sizeof(*o));
	o->io_size = sizeof(fr_rule);
	// The field takes 32 bits of the address, so the user area must lie below 4 GiB for the
	// pointer to survive the cast.
	o->io_pointer = (uint32_t)(uintptr_t)r;
	o->io_type = QZTOBJ_RULE;
	(void)pffuzz::ioctl(0, QZTIOC_ADDRULE, o, 3);
}

// Aborting right after the step that broke the table keeps the failing operation the last one run.
void
check()
{
	if (const char *e = pfcheck::state_invariants()) {
		std::fprintf(stderr, "state table: %s\n", e);
		std::abort();
	}
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	uint8_t *user = pffuzz::start();
	int on = 1;
	if (size < 2 || pffuzz::ioctl(0, QZTIOC_ENABLE, &on, 3) != 0)
		return (pffuzz::finish(), 0);
	const uint8_t cfg = data[0], cfg2 = data[1];
	// A limit of 4 to 11 entries, low enough for a short input to fill the table.
	fr_statemax = 4 + (cfg & 7);
	load(user, FR_BLOCK | FR_INQUE, 0, 0, 0);
	uint32_t pass = FR_PASS | FR_OUTQUE | FR_KEEPSTATE;
	if (cfg & 0x08)
		pass |= FR_NEWISN;
	if (cfg & 0x10)
		pass |= FR_NOICMPERR;
	// Only the TCP rule is quick and carries its own state limit: cfg bits 5 and 6 give 0 to 3, so
	// cfg 0x60 gives 3.
	load(user, pass | FR_QUICK, 6, (cfg >> 5) & 3, (cfg2 & 1) ? 3 : 0);
	load(user, pass, 0, 0, (cfg2 & 2) ? 2 : 0);
	struct pfil_head *h4 = pfil_head_get(PFIL_KIND_AF, AF_INET);
	// Flows 0 and 1 share the outside host, flows 0 and 2 the inside one, so some entries differ
	// in one address and the inside port only.
	static const uint32_t inside[4] = {0x0a000005, 0x0a000006, 0x0a000005, 0x0a000007};
	static const uint32_t outside[4] = {0x0b000001, 0x0b000001, 0x0b000002, 0x0b000003};
	std::vector<std::vector<uint8_t>> sent;
	// Each operation takes eight bytes; a shorter tail is ignored.
	for (size_t off = 2; off + 8 <= size; off += 8) {
		const uint8_t *op = data + off;
		const int flow = op[1] & 3;
		const bool out = (op[2] & 1) != 0;
		const uint32_t a = inside[flow], b = outside[flow];
		const uint16_t pa = (uint16_t)(1024 + flow), pb = (uint16_t)(op[2] & 2 ? 53 : 80);
		std::vector<uint8_t> pkt;
		switch (op[0] % 10) {
		case 0: case 1: case 2: {	/* TCP */
			std::vector<uint8_t> t(20 + (op[6] & 15), 0);
			put16(&t[0], out ? pa : pb);
			put16(&t[2], out ? pb : pa);
			// Sequence numbers move in steps of 256 against the window of 1024 below, so op[4] = 4
			// is exactly one window above 0.
			const uint32_t seq = (uint32_t)op[4] << 8, ack = (uint32_t)op[5] << 8;
			for (int i = 0; i < 4; i++) {
				t[4 + i] = (uint8_t)(seq >> (24 - 8 * i));
				t[8 + i] = (uint8_t)(ack >> (24 - 8 * i));
			}
			t[12] = 0x50;
			t[13] = op[3] & 0x3f;
			put16(&t[14], 1024);
			pkt = ip4(out ? a : b, out ? b : a, 6, t, op[7]);
			break;
		}
		case 3: {	/* UDP */
			std::vector<uint8_t> u(8 + (op[6] & 15), 0x5a);
			put16(&u[0], out ? pa : pb);
			put16(&u[2], out ? pb : pa);
			put16(&u[4], (uint16_t)u.size());
			// The fill pattern must be cleared here: a zero sum in UDP over IPv4 means none was
			// computed.
			u[6] = u[7] = 0;
			pkt = ip4(out ? a : b, out ? b : a, 17, u, op[7]);
			break;
		}
		case 4: {	/* ICMP queries and answers */
			std::vector<uint8_t> c(16, 0);
			static const uint8_t types[4] = {8, 0, 13, 14};
			c[0] = types[op[3] & 3];
			put16(&c[4], op[4] & 3);
			put16(&c[2], sum(c.data(), c.size()));
			pkt = ip4(out ? a : b, out ? b : a, 1, c, op[7]);
			break;
		}
		case 5: {	/* GRE */
			std::vector<uint8_t> g(8, 0);
			// 0x20 marks a key as present, which makes the header eight bytes; the key is 0 or 1,
			// so calls within one flow can differ by key alone.
			g[0] = 0x20;
			g[3] = 0x0b;
			put16(&g[6], op[4] & 1);
			pkt = ip4(out ? a : b, out ? b : a, 47, g, op[7]);
			break;
		}
		case 6: {	/* An error quoting an earlier packet */
			if (sent.empty())
				break;
			// `sent` also holds earlier errors, so an error may quote an error.
			const auto &q = sent[op[3] % sent.size()];
			std::vector<uint8_t> e = {(uint8_t)(op[4] & 1 ? 11 : 3), 3, 0, 0, 0, 0, 0, 0};
			// Quotes 28 to 59 bytes, or the whole packet if shorter. The shortest packet built
			// here is 28 bytes, so the IP header and eight bytes behind it are always there.
			e.insert(e.end(), q.begin(), q.begin() + (long)(q.size() < 28 + (op[5] & 31)
			    ? q.size() : 28 + (op[5] & 31)));
			put16(&e[2], sum(e.data(), e.size()));
			const uint32_t qs = (uint32_t)q[12] << 24 | (uint32_t)q[13] << 16 | q[14] << 8 | q[15];
			const uint32_t qd = (uint32_t)q[16] << 24 | (uint32_t)q[17] << 16 | q[18] << 8 | q[19];
			pkt = ip4(op[6] & 1 ? 0x0c000001 : qd, qs, 1, e, op[7]);
			break;
		}
		case 7:
			// Runs the timer one to eight times; the clock then jumps by up to 127 ticks, or up to
			// 127000 when op[5] is odd.
			for (int i = 0; i <= (op[3] & 7); i++)
				fr_slowtimer(nullptr);
			fr_ticks += (uint32_t)(op[4] & 0x7f) * (op[5] & 1 ? 1000 : 1);
			break;
		case 8: {
			int cls = op[3] % 3;
			(void)pffuzz::ioctl(2, QZTIOC_FLUSH, &cls, 3);
			if (op[4] & 1)
				(void)fr_stflush(2, 0);
			break;
		}
		// Picks one of the first four entries and hands the device a copy of it, so the request
		// describes an entry that really is in the table.
		case 9:
			if (ips_list != nullptr) {
				ipstate *is = ips_list;
				for (int i = op[3] & 3; i > 0 && is->is_next != nullptr; i--)
					is = is->is_next;
				auto *rec = reinterpret_cast<ipstate *>(user + 2048);
				std::memcpy(rec, is, sizeof(*rec));
				auto *o = reinterpret_cast<fr_ioobj *>(user + 4096);
				std::memset(o, 0, sizeof(*o));
				o->io_size = sizeof(ipstate);
				o->io_pointer = (uint32_t)(uintptr_t)rec;
				o->io_type = QZTOBJ_STATE;
				(void)pffuzz::ioctl(2, QZTIOC_STREMOVE, o, 3);
			}
			break;
		}
		if (!pkt.empty()) {
			struct mbuf *m = netfuzz::chain(pkt.data(), pkt.size(), op[6], nullptr);
			if (m != nullptr && m->m_len < 20)
				m = m_pullup(m, 20);
			// The hooks may consume the packet and leave `m` null; what they leave is freed here.
			if (m != nullptr) {
				(void)pfil_run_hooks(h4, &m, pffuzz::ifp(flow & 1), out ? PFILF_OUT : PFILF_IN);
				if (m != nullptr)
					m_freem(m);
			}
			// The first 16 packets are kept whether or not the filter let them through, so errors
			// can also quote a blocked one.
			if (sent.size() < 16)
				sent.push_back(pkt);
		}
		check();
	}
	// The limit is a global that outlives this input, so it is set back before the next one.
	fr_statemax = 4013;
	pffuzz::finish();
	if (ips_list != nullptr || ips_count != 0 || fr_fragentries != 0)
		std::abort();
	return 0;
}
