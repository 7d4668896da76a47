// Packets from the wire through the four input routines of AH and ESP (IPv4 and IPv6).
// The first byte picks the routine (bits 0-1: AH4, AH6, ESP4, ESP6) and, for ESP over
// IPv4, whether a NAT-traversal port tag comes along (bit 2); the second the chain's cuts;
// the rest is the packet, whose SPI picks the SA. The SAs let mutants reach decryption
// and the trailer: every cipher without authentication, the old and derived forms, null
// encryption with an ICV, tunnels of both families. No input stops the system or reads
// past its bytes; after each input no mbuf is left but what the input queues hold, every
// SA reference taken is given back, and what reaches the next protocol is whole.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ipsec_fuzz_world.h"
#include "net_fuzz_world.h"
#include "kern/mbuf.h"
#include "kern/protosw.h"
#include "net/if.h"
#include "netinet/in.h"
#include "netinet/ip_var.h"
#include "netinet/udp_var.h"
#include "netinet6/in6.h"
#include "netinet6/ah.h"
#include "netinet6/esp.h"
#include "netinet6/icmp6.h"
#include "netinet6/ipsec.h"
#include "netkey/key.h"
#include "netkey/keydb.h"

using namespace vx;
using ipsecfuzz::g_refs;
using ipsecfuzz::take_input;

namespace vx {
uint32_t key_debug_level;
struct secasvar *key_allocsa(int, const void *, const void *, uint16_t, uint32_t spi,
    uint16_t, uint16_t);
void pfctlinput2(int, struct sockaddr *, void *) {}
} // namespace vx

namespace {

constexpr int kSas = 12;

struct FuzzSa {
	uint8_t ext_enc[8 + 40], ext_auth[8 + 64];
	uint8_t iv[16];
	char bitmap[8];
	struct secreplay replay;
	struct secashead head;
	struct secasvar sav;
};

FuzzSa g_sa[kSas];

enum Tunnel { kTransport, kTunnel4, kTunnel6 };

void
make(FuzzSa *s, int enc, int ebits, int auth, int abits, uint32_t flags, int ivlen, Tunnel t)
{
	std::memset(s, 0, sizeof(*s));
	auto key = [](uint8_t *ext, int bits) {
		sadb_key k{ (uint16_t)((8 + bits / 8 + 7) / 8), 8, (uint16_t)bits, 0 };
		std::memcpy(ext, &k, sizeof(k));
		for (int i = 0; i < bits / 8; i++)
			ext[8 + i] = (uint8_t)(0x31 + 7 * i);	/* no DES weak key */
		return reinterpret_cast<sadb_key *>(ext);
	};
	s->sav.alg_enc = (uint8_t)enc;
	s->sav.alg_auth = (uint8_t)auth;
	s->sav.flags = flags;
	if (ebits)
		s->sav.key_enc = key(s->ext_enc, ebits);
	if (abits)
		s->sav.key_auth = key(s->ext_auth, abits);
	s->sav.iv = reinterpret_cast<caddr_t>(s->iv);
	s->sav.ivlen = ivlen;
	if ((flags & SADB_X_EXT_OLD) == 0) {
		s->sav.replay = &s->replay;
		s->replay.wsize = sizeof(s->bitmap);
		s->replay.bitmap = s->bitmap;
	}
	/* Tunnels end at 10.0.0.2 or at 2001:db8::2. */
	s->head.saidx.mode = (uint8_t)(t == kTransport ? IPSEC_MODE_TRANSPORT : IPSEC_MODE_TUNNEL);
	if (t == kTunnel6) {
		auto *d = reinterpret_cast<sockaddr_in6 *>(&s->head.saidx.dst);
		d->sin6_family = AF_INET6;
		const uint8_t a[16] = { 0x20, 1, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2 };
		std::memcpy(&d->sin6_addr, a, 16);
	} else {
		auto *d = reinterpret_cast<sockaddr_in *>(&s->head.saidx.dst);
		d->sin_family = AF_INET;
		const uint8_t a[4] = { 10, 0, 0, 2 };
		std::memcpy(&d->sin_addr, a, 4);
	}
	s->head.saidx.src.ss_family = s->head.saidx.dst.ss_family;
	s->sav.sah = &s->head;
	s->sav.state = SADB_SASTATE_MATURE;
	s->sav.spi = htonl((uint32_t)(s - g_sa));
}

bool
setup()
{
	std::memset(ip_protox, 0, sizeof(ip_protox));
	make(&g_sa[0], 2, 64, 251, 0, 0, 8, kTransport);		/* des, no authentication */
	make(&g_sa[1], 3, 192, 0, 0, 0, 8, kTunnel4);			/* 3des */
	make(&g_sa[2], 11, 0, 0, 0, 0, 0, kTransport);			/* null */
	make(&g_sa[3], 7, 128, 251, 0, 0, 8, kTunnel6);			/* blowfish */
	make(&g_sa[4], 6, 128, 0, 0, 0, 8, kTransport);			/* cast128 */
	make(&g_sa[5], 12, 256, 0, 0, 0, 16, kTunnel4);			/* aes-cbc */
	make(&g_sa[6], 13, 160, 0, 0, 0, 8, kTransport);		/* aes-ctr */
	make(&g_sa[7], 2, 64, 3, 160, SADB_X_EXT_OLD | SADB_X_EXT_IV4B, 4, kTransport);
	make(&g_sa[8], 2, 64, 0, 0, SADB_X_EXT_DERIV, 4, kTunnel6);	/* derived IV */
	make(&g_sa[9], 11, 0, 3, 160, 0, 0, kTunnel4);			/* null, hmac-sha1 */
	make(&g_sa[10], 0, 0, 3, 160, 0, 0, kTransport);		/* AH hmac-sha1 */
	make(&g_sa[11], 0, 0, 249, 128, 0, 0, kTunnel6);		/* AH keyed-md5 */
	return true;
}

} // namespace

struct secasvar *
vx::key_allocsa(int, const void *, const void *, uint16_t, uint32_t spi, uint16_t, uint16_t)
{
	const uint32_t i = ntohl(spi);
	if (i >= (uint32_t)kSas)
		return nullptr;
	g_refs++;
	return &g_sa[i].sav;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool ready = setup();
	(void)ready;
	if (size < 2)
		return 0;
	const uint8_t op = data[0], cuts = data[1];
	data += 2;
	size -= 2;
	struct mbuf *m = netfuzz::chain(data, size, cuts, nullptr);
	switch (op & 3) {
	case 0:
		/* IPv4 input hands over its header whole in the first mbuf. */
		if ((m = m_pullup(m, 20)) != nullptr)
			ah4_input(m, 20, IPPROTO_AH);
		break;
	case 1: {
		int off = 40;
		if ((m = m_pullup(m, 40)) != nullptr && ah6_input(&m, &off, IPPROTO_AH) != 257)
			m_freem(m);
		break;
	}
	case 2:
		if ((m = m_pullup(m, 20)) == nullptr)
			break;
		if (op & 4) {
			/* ESP in UDP: the ports come in a tag. */
			struct m_tag *tag = m_tag_get(PACKET_TAG_IPSEC_NAT_T_PORTS, 4, M_NOSLEEP);
			if (tag == nullptr) {
				m_freem(m);
				break;
			}
			std::memset(tag + 1, 0, 4);
			std::memcpy(tag + 1, data, size < 4 ? size : 4);
			m_tag_prepend(m, tag);
		}
		esp4_input(m, 20, IPPROTO_ESP);
		break;
	default: {
		int off = 40;
		if ((m = m_pullup(m, 40)) != nullptr) {
			const int nxt = esp6_input(&m, &off, IPPROTO_ESP);
			if (nxt != 257) {
				if (m == nullptr || off != 40)
					std::abort();
				take_input(m);
			}
		}
		break;
	}
	}
	netfuzz::drain_queues();
	if (netfuzz::buffers_out() != 0 || g_refs != 0)
		std::abort();
	return 0;
}
