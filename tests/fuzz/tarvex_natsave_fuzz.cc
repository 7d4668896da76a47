// Saved NAT sessions from the input put back under the lock: whatever a record claims
// (session, rule, filter rule, proxy session, sizes, directions, states), nothing stops
// the system, the tables agree with a count, packets can then use the sessions, and a
// flush and stop free everything.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net_fuzz_world.h"
#include "tarvex_fuzz_world.h"
#include "tarvex_nat_check.h"
#include "kern/mbuf.h"
#include "kern/socket.h"
#include "net/pfil.h"
#include "netinet/in.h"
#include "netinet/pktfilter/tarvex_nat.h"

using namespace vx;

namespace {

void
check()
{
	if (const char *e = pfcheck::nat_invariants()) {
		std::fprintf(stderr, "NAT tables: %s\n", e);
		std::abort();
	}
}

/* A UDP datagram between the given addresses and ports, sent through the IPv4 head. */
void
send_udp(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, int dir)
{
	uint8_t p[28] = {0x45, 0, 0, 28, 0, 1, 0, 0, 64, 17};
	std::memcpy(p + 12, &src, 4);
	std::memcpy(p + 16, &dst, 4);
	p[20] = (uint8_t)(sport >> 8);
	p[21] = (uint8_t)sport;
	p[22] = (uint8_t)(dport >> 8);
	p[23] = (uint8_t)dport;
	p[25] = 8;
	uint32_t s = 0;
	for (int i = 0; i < 20; i += 2)
		s += (uint32_t)(p[i] << 8 | p[i + 1]);
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	p[10] = (uint8_t)(~s >> 8);
	p[11] = (uint8_t)~s;
	struct mbuf *m = netfuzz::chain(p, sizeof(p), 0, nullptr);
	if (m == nullptr)
		return;
	(void)pfil_run_hooks(pfil_head_get(PFIL_KIND_AF, AF_INET), &m, pffuzz::ifp(1), dir);
	if (m != nullptr)
		m_freem(m);
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	uint8_t *user = pffuzz::start();
	int on = 1;
	if (pffuzz::ioctl(0, QZTIOC_ENABLE, &on, 3) != 0)
		std::abort();
	/* One rule and a live session, so that records can name real things. */
	auto *r = reinterpret_cast<nat_rule *>(user + 6144);
	std::memset(r, 0, sizeof(*r));
	r->in_redir = NAT_MAP;
	r->in_flags = IPN_TCPUDP;
	r->in_inmsk[0] = htonl(0xff000000);
	r->in_in[0] = htonl(0x0a000000);
	r->in_out[0] = htonl(0xc0000201);
	r->in_outmsk[0] = 0xffffffff;
	r->in_pmin = htons(40000);
	r->in_pmax = htons(40999);
	std::strcpy(r->in_ifnames[0], "tx1");
	auto *o = reinterpret_cast<fr_ioobj *>(user + 7680);
	std::memset(o, 0, sizeof(*o));
	o->io_size = sizeof(*r);
	o->io_pointer = (uint32_t)(uintptr_t)r;
	o->io_type = QZTOBJ_NATRULE;
	if (pffuzz::ioctl(1, SIOCADNAT, o, 3) != 0)
		std::abort();
	send_udp(htonl(0x0a000005), htonl(0xc6336401), 1000, 53, PFILF_OUT);
	int lock = 1;
	(void)pffuzz::ioctl(1, SIOCSTLCK, &lock, 3);

	uint8_t *rec = user;
	static_assert(NS_OFF_DATA + 256 <= 6144, "room for a record");
	const size_t unit = 700;	/* input bytes per record */
	for (size_t off = 0; off + 2 <= size; off += unit + 2) {
		const uint8_t how = data[off], how2 = data[off + 1];
		const size_t n = size - off - 2 < unit ? size - off - 2 : unit;
		const uint8_t *b = data + off + 2;
		std::memset(rec, 0, NS_OFF_DATA + 256);
		/* A real session's record first, when there is one, then the input over it. */
		if ((how & 1) != 0 && nat_instances != nullptr) {
			uint32_t sz = (uint32_t)NS_MIN;
			std::memcpy(rec + NS_OFF_SIZE, &sz, 4);
			o->io_size = sz;
			o->io_pointer = (uint32_t)(uintptr_t)rec;
			o->io_type = QZTOBJ_NATSAVE;
			(void)pffuzz::ioctl(1, SIOCSTGET, o, 3);
		}
		auto *ns = reinterpret_cast<nat_session *>(rec + NS_OFF_NAT);
		const size_t sess = n < 200 ? n : 200;
		/* The session's numbers from the input; its words past the links are fair game. */
		std::memcpy(reinterpret_cast<uint8_t *>(ns) + NAT_SESSION_KERNLEN, b,
		    sess < sizeof(*ns) - NAT_SESSION_KERNLEN ? sess : sizeof(*ns) - NAT_SESSION_KERNLEN);
		if (n > 200)
			std::memcpy(rec + NS_OFF_RULE, b + 200,
			    n - 200 < sizeof(nat_rule) ? n - 200 : sizeof(nat_rule));
		if (n > 500)
			std::memcpy(rec + NS_OFF_FR, b + 500,
			    n - 500 < sizeof(fr_rule) ? n - 500 : sizeof(fr_rule));
		/* Pointers: none, junk, or what the kernel gave out. */
		ns->nat_ptr = (how & 2) ? reinterpret_cast<nat_rule *>(0x10) : nullptr;
		switch ((how >> 2) & 3) {
		case 0: ns->nat_fr = nullptr; break;
		case 1: ns->nat_fr = reinterpret_cast<fr_rule *>(0x20); break;
		case 2: ns->nat_fr = nat_instances != nullptr ? nat_instances->nat_fr : nullptr; break;
		default: break;
		}
		ns->nat_aps = (how & 16) ? reinterpret_cast<ap_session *>(0x30) : nullptr;
		if (how & 32)
			ns->nat_p = (how2 & 1) ? 6 : (how2 & 2) ? 1 : 17;
		if (how & 64)
			ns->nat_dir = how2 >> 6;
		uint32_t sz;
		switch (how2 & 0x0c) {
		case 0: sz = (uint32_t)NS_MIN; break;
		case 4: sz = (uint32_t)NS_OFF_DATA + (how2 >> 4); break;
		case 8: sz = (uint32_t)NS_MIN - (how2 >> 4); break;
		default:
			sz = (uint32_t)NS_MIN;
			if (n >= 4)
				std::memcpy(&sz, b + n - 4, 4);
			break;
		}
		std::memcpy(rec + NS_OFF_SIZE, &sz, 4);
		if ((how2 & 0x10) != 0) {
			/* The proxy session sits at a 4-byte offset: its size word set through a copy. */
			const int32_t psiz = how2 >> 5;
			std::memcpy(rec + NS_OFF_APS + offsetof(ap_session, aps_psiz), &psiz, 4);
		}
		o->io_size = sz > NS_MIN ? sz : (uint32_t)NS_MIN;
		o->io_pointer = (uint32_t)(uintptr_t)rec;
		o->io_type = QZTOBJ_NATSAVE;
		(void)pffuzz::ioctl(1, SIOCSTPUT, o, 3);
		check();
		if ((how & 128) != 0) {
			/* A get walk over what is there. */
			std::memset(rec, 0, NS_OFF_DATA + 256);
			uint32_t gsz = (uint32_t)NS_OFF_DATA + 64;
			std::memcpy(rec + NS_OFF_SIZE, &gsz, 4);
			o->io_size = gsz;
			for (int i = 0; i < 64; i++) {
				if (pffuzz::ioctl(1, SIOCSTGET, o, 3) != 0)
					break;
				void *next;
				std::memcpy(&next, rec, sizeof(next));
				if (next == nullptr)
					break;
			}
		}
	}
	lock = 0;
	(void)pffuzz::ioctl(1, SIOCSTLCK, &lock, 3);
	/* Sessions in use: packets both ways, the clock over them. */
	for (nat_session *s = nat_instances; s != nullptr; s = s->nat_next) {
		if (s->nat_p != 17)
			continue;
		send_udp(s->nat_oip[0], s->nat_outip[0], ntohs(s->nat_oport), ntohs(s->nat_outport),
		    PFILF_IN);
		check();
	}
	for (int i = 0; i < 3; i++) {
		fr_slowtimer(nullptr);
		check();
	}
	fr_ticks += 1000000;
	fr_slowtimer(nullptr);
	check();
	int what = 0;
	(void)pffuzz::ioctl(1, SIOCIPFFL, &what, 3);
	if (nat_instances != nullptr || nat_stats.ns_inuse != 0 || ap_sess_list != nullptr)
		std::abort();
	pffuzz::finish();
	return 0;
}
