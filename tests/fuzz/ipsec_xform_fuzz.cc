// Packets from the wire through the parts of AH, ESP and IPComp input that read them: the
// ICV walks over IPv4 and IPv6 headers and options, every cipher's decryption over chains
// of any shape, the ESP authenticator, inflation with its limit, and AH input of both
// families. The first byte picks the routine (bits 0-2: 6 and 7 are AH input, whose SPI
// picks the SA) and the SA (bits 4-6), the second the chain's cuts; the rest is the packet.
// No input stops the system or reads past its bytes, after each input no mbuf is left
// but what the input queues hold, and every SA reference taken is given back.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <cstdarg>
#include <cstdio>

#include "ipsec_fuzz_world.h"
#include "net_fuzz_world.h"
#include "kern/mbuf.h"
#include "kern/protosw.h"
#include "net/if.h"
#include "netinet/in.h"
#include "netinet/ip_var.h"
#include "netinet6/in6.h"
#include "netinet6/ah.h"
#include "netinet6/esp.h"
#include "netinet6/ipcomp.h"
#include "netinet6/ipsec.h"
#include "netkey/key.h"
#include "netkey/keydb.h"

using namespace vx;
using ipsecfuzz::g_refs;

namespace {
struct FuzzSa;
FuzzSa *find_sa(uint32_t spi);
} // namespace

namespace vx {
struct secasvar *key_allocsa(int, const void *, const void *, uint16_t, uint32_t spi,
    uint16_t, uint16_t);
} // namespace vx

namespace {

struct FuzzSa {
	uint8_t ext_enc[8 + 40], ext_auth[8 + 64];
	uint8_t iv[16];
	char bitmap[8];
	struct secreplay replay;
	struct secashead head;
	struct secasvar sav;
};

FuzzSa g_sa[8];

void
make(FuzzSa *s, int enc, int ebits, int auth, int abits, uint32_t flags, int ivlen)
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
	s->sav.replay = &s->replay;
	s->replay.wsize = sizeof(s->bitmap);
	s->replay.bitmap = s->bitmap;
	/* Tunnels end at 10.0.0.2 (even SAs) or at 2001:db8::2. */
	s->head.saidx.mode = (uint8_t)(enc & 1 ? IPSEC_MODE_TUNNEL : IPSEC_MODE_ANY);
	if (enc & 1) {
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
	const esp_algorithm *a = esp_algorithm_lookup(enc);
	if (a != nullptr && esp_schedule(a, &s->sav) != 0)
		std::abort();
}

FuzzSa *
find_sa(uint32_t spi)
{
	const uint32_t i = ntohl(spi);
	return i < 8 ? &g_sa[i] : nullptr;
}

bool
setup()
{
	std::memset(ip_protox, 0, sizeof(ip_protox));
	make(&g_sa[0], 2, 64, 2, 128, 0, 8);				/* des, hmac-md5 */
	make(&g_sa[1], 2, 64, 3, 160, SADB_X_EXT_DERIV, 4);		/* derived IV */
	make(&g_sa[2], 3, 192, 5, 256, 0, 8);				/* 3des */
	make(&g_sa[3], 7, 128, 8, 160, 0, 8);				/* blowfish */
	make(&g_sa[4], 6, 128, 9, 128, 0, 8);				/* cast128, xcbc */
	make(&g_sa[5], 12, 256, 7, 512, 0, 16);				/* aes-cbc */
	make(&g_sa[6], 13, 160, 249, 128, 0, 8);			/* aes-ctr, keyed-md5 */
	make(&g_sa[7], 2, 64, 250, 160, SADB_X_EXT_OLD | SADB_X_EXT_IV4B, 4);	/* old */
	return true;
}

void
check_chain(struct mbuf *m)
{
	long len = 0;
	for (struct mbuf *n = m; n != nullptr; n = n->m_next) {
		if (n->m_len < 0)
			std::abort();
		len += n->m_len;
	}
	if (len != m->m_pkthdr.len)
		std::abort();
}

} // namespace

struct secasvar *
vx::key_allocsa(int, const void *, const void *, uint16_t, uint32_t spi, uint16_t, uint16_t)
{
	FuzzSa *s = find_sa(spi);
	if (s == nullptr)
		return nullptr;
	g_refs++;
	return &s->sav;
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
	FuzzSa *s = &g_sa[(op >> 4) & 7];
	struct mbuf *m = netfuzz::chain(data, size, cuts, nullptr);
	uint8_t icv[AH_MAXSUMSIZE];
	switch (op & 7) {
	case 0:
	case 1: {
		const ah_algorithm *a = ah_algorithm_lookup(s->sav.alg_auth);
		(op & 1) ? ah6_calccksum(m, icv, sizeof(icv), a, &s->sav)
		    : ah4_calccksum(m, icv, sizeof(icv), a, &s->sav);
		m_freem(m);
		break;
	}
	case 2:
	case 3: {
		const esp_algorithm *a = esp_algorithm_lookup(s->sav.alg_enc);
		const size_t off = (op & 1) ? 40 : 20;
		if (a->decrypt(m, off, &s->sav, a, s->sav.ivlen) == 0) {
			check_chain(m);
			m_freem(m);
		}
		break;
	}
	case 4:
		if (size >= 20)
			(void)esp_auth(m, 20, (size - 20) & ~(size_t)3, &s->sav, icv);
		m_freem(m);
		break;
	case 6:
		/* IPv4 input hands over its header whole in the first mbuf. */
		if ((m = m_pullup(m, 20)) != nullptr)
			ah4_input(m, 20, IPPROTO_AH);
		break;
	case 7: {
		int off = 40;
		if ((m = m_pullup(m, 40)) != nullptr && ah6_input(&m, &off, IPPROTO_AH) != 257)
			m_freem(m);
		break;
	}
	default: {
		/* The payload after the first piece, as IPComp input hands it over. */
		struct mbuf *md = m->m_next;
		if (md == nullptr) {
			m_freem(m);
			break;
		}
		size_t len;
		const int head = m->m_len;
		if (deflate_decompress(m, md, &len, 65535 - 4) == 0) {
			/* The caller sets the length: the output must add up to the count. */
			if (len > 65535 - 4)
				std::abort();
			m->m_pkthdr.len = head + (int)len;
			check_chain(m);
			m_freem(m);
		}
		break;
	}
	}
	netfuzz::drain_queues();
	if (netfuzz::buffers_out() != 0 || g_refs != 0)
		std::abort();
	return 0;
}
