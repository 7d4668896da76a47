// Packets through the packet filter: the first bytes make up to eight rules (actions,
// answers, quick, direction, interface, masks, ports, TCP flags, ICMP type, groups, a
// capture program), the rest are packets, each cut into a random chain and sent in or
// out through the hook heads as the IPv4 and IPv6 inputs would hand them over. No input
// stops the system or reads past its bytes; every buffer comes back.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net_fuzz_world.h"
#include "tarvex_fuzz_world.h"
#include "kern/mbuf.h"
#include "net/bpf.h"
#include "net/if.h"
#include "kern/socket.h"
#include "net/pfil.h"
#include "netinet/in.h"
#include "netinet/pktfilter/tarvex.h"

using namespace vx;

namespace {

constexpr size_t kRuleBytes = 24;

/* A rule from 24 input bytes, loaded through the device (refusals are fine). */
void
load_rule(uint8_t *user, const uint8_t *b, int n)
{
	auto *r = reinterpret_cast<fr_rule *>(user);
	auto *d = reinterpret_cast<fr_ipdata *>(user + 1024);
	std::memset(r, 0, sizeof(*r));
	std::memset(d, 0, sizeof(*d));
	uint32_t flags;
	std::memcpy(&flags, b, 4);
	r->rl_flags = flags & 0x00083ff7u;
	r->rl_flags |= (b[4] & 1) ? FR_INQUE : FR_OUTQUE;
	r->rl_version = (b[4] & 2) ? 6 : 4;
	r->rl_icmpcode = b[5] & 0xf;
	r->rl_skip = b[6] & 3;
	r->rl_order = b[7] & 3;
	r->rl_hits = b[8] & 7;
	r->rl_pps = b[9] & 1;
	static const char *names[4] = {"", "tx0", "tx1", "zz9"};
	std::strcpy(r->rl_ifname[0], names[b[10] & 3]);
	std::strcpy(r->rl_to.fd_ifname, names[(b[10] >> 2) & 3]);
	std::strcpy(r->rl_dupto.fd_ifname, names[(b[10] >> 4) & 3]);
	static const char *groups[4] = {"", "a", "b", "0"};
	std::strcpy(r->rl_group, groups[(b[11] >> 0) & 3]);
	std::strcpy(r->rl_headgroup, groups[(b[11] >> 2) & 3]);
	std::memcpy(r->rl_reserved8, &n, sizeof(n));
	if ((b[11] & 0x30) == 0x30) {
		/* A capture program over the packet: load a byte, compare, answer. */
		auto *p = reinterpret_cast<capture_insn *>(user + 2048);
		p[0] = {0x30, 0, 0, b[12]};
		p[1] = {0x15, 0, 1, b[13]};
		p[2] = {0x06, 0, 0, 1};
		p[3] = {0x06, 0, 0, 0};
		r->rl_type = FR_TYPE_BPF;
		r->rl_data = p;
		r->rl_dsize = 32;
	} else {
		r->rl_type = FR_TYPE_IP;
		r->rl_data = d;
		r->rl_dsize = sizeof(*d);
		d->id_val.im_version = r->rl_version;
		d->id_mask.im_version = 0xf;
		d->id_val.im_proto = b[12];
		d->id_mask.im_proto = b[12] != 0 ? 0xff : 0;
		d->id_mask.im_src[0] = (b[13] & 1) ? htonl(0xff000000) : 0;
		d->id_val.im_src[0] = d->id_mask.im_src[0] & htonl(0x0a000000);
		d->id_mask.im_flags = b[14] & 0x3f;
		d->id_val.im_flags = b[15] & d->id_mask.im_flags;
		d->id_dport.pc_op = b[16] & 0xf;
		d->id_dport.pc_p1 = (uint16_t)(b[17] << 2);
		d->id_dport.pc_p2 = (uint16_t)(b[18] << 4);
		d->id_tcpfmask = b[19];
		d->id_tcpfval = b[20] & b[19];
		d->id_icmpmask = b[21] & 1 ? 0x00ff : 0;
		d->id_icmpval = d->id_icmpmask & b[22];
		d->id_satype = b[23] & 7;
		d->id_sifidx = (b[23] >> 3) & 3;
	}
	auto *o = reinterpret_cast<fr_ioobj *>(user + 4096);
	std::memset(o, 0, sizeof(*o));
	o->io_size = sizeof(fr_rule);
	o->io_pointer = (uint32_t)(uintptr_t)r;
	o->io_type = QZTOBJ_RULE;
	const u_long cmd = (b[8] & 8) ? QZTIOC_INSRULE : QZTIOC_ADDRULE;
	(void)pffuzz::ioctl(0, cmd, o, 3);
}

/* What IPv4 or IPv6 input checks before the hooks: a whole, contiguous header, the
 * chain trimmed to the stated length. */
struct mbuf *
as_input(const uint8_t *p, size_t len, uint8_t cuts, bool *v6)
{
	if (len < 20)
		return nullptr;
	size_t total, hlen;
	if ((p[0] >> 4) == 4) {
		hlen = (size_t)(p[0] & 0xf) * 4;
		total = (size_t)(p[2] << 8 | p[3]);
		if (hlen < 20 || total < hlen || total > len)
			return nullptr;
		*v6 = false;
	} else if ((p[0] >> 4) == 6 && len >= 40) {
		hlen = 40;
		total = (size_t)(p[4] << 8 | p[5]) + 40;
		if (total > len)
			total = len;	/* a jumbogram's 0 stays what it says */
		*v6 = true;
	} else {
		return nullptr;
	}
	struct mbuf *m = netfuzz::chain(p, total, cuts, nullptr);
	if (m == nullptr)
		return nullptr;
	if (m->m_len < (int)hlen && (m = m_pullup(m, (int)hlen)) == nullptr)
		return nullptr;
	return m;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	uint8_t *user = pffuzz::start();
	int on = 1;
	if (pffuzz::ioctl(0, QZTIOC_ENABLE, &on, 3) != 0)
		std::abort();
	if (size < 1)
		return (pffuzz::finish(), 0);
	const int nrules = data[0] & 7;
	size_t off = 1;
	for (int i = 0; i < nrules && off + kRuleBytes <= size; i++, off += kRuleBytes)
		load_rule(user, data + off, i);
	fr_update_ipid = (data[0] & 8) != 0;
	fr_chksrc = (data[0] & 16) != 0;
	struct pfil_head *h4 = pfil_head_get(PFIL_KIND_AF, AF_INET);
	struct pfil_head *h6 = pfil_head_get(PFIL_KIND_AF, AF_INET6);
	while (off + 3 <= size) {
		const uint8_t ctl = data[off], cuts = data[off + 1];
		size_t len = data[off + 2] | (size_t)(ctl & 0x7) << 8;
		off += 3;
		if (len > size - off)
			len = size - off;
		bool v6 = false;
		struct mbuf *m = as_input(data + off, len, cuts, &v6);
		off += len;
		if (m == nullptr)
			continue;
		if ((ctl & 0x40) != 0)
			m->m_flags |= MB_LINK_BCAST;
		if ((ctl & 0x80) != 0)
			m->m_pkthdr.csum_flags = M_CSUM_TCP_UDP_BAD | M_CSUM_TCPv4 | M_CSUM_UDPv4;
		struct vx::ifnet *ifp = pffuzz::ifp((ctl >> 3) & 1);
		const int dir = (ctl & 0x20) != 0 ? PFILF_OUT : PFILF_IN;
		for (int twice = 0; twice < 2 && m != nullptr; twice++) {
			struct mbuf *c = twice == 0 ? m_copym(m, 0, M_COPYALL, M_DONTWAIT) : m;
			if (c == nullptr)
				continue;
			(void)pfil_run_hooks(v6 ? h6 : h4, &c, ifp, dir);
			if (c != nullptr)
				m_freem(c);
		}
	}
	fr_update_ipid = fr_chksrc = 0;
	pffuzz::finish();
	return 0;
}
