// The IPsec transforms' algorithms on the board, where the 32-bit ABI, the byte order and
// MIPS's trap on unaligned words are in play: one published vector per authentication row
// and per ESP row through its engine, over chains whose bytes start at odd offsets; and an
// ESP and an AH packet made by the output routines and taken by the protocol switch's
// input rows to a raw ICMP socket.
#include "ktest.h"
#include "../common/crypto_cases.h"
#include "kern/mbuf.h"
#include "netinet6/ah.h"
#include "netinet6/esp.h"
#include "netinet6/esp_aesctr.h"
#include "netinet6/ipcomp.h"
#include "netinet6/ipsec.h"
#include "kern/proc.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "machine/intr.h"
#include "netinet/in.h"
#include "netinet/ip_var.h"
#include "netkey/key.h"
#include "netkey/keydb.h"

static_assert(sizeof(struct ah_algorithm) == 8 * 4);
static_assert(sizeof(struct esp_algorithm) == 13 * 4);
static_assert(sizeof(struct aes_ctr_sched) == 244);

namespace {

using namespace vxcases;

/* An SA with the given keys; the key extensions and the IV live here. */
struct BoardSa {
	uint8_t eext[8 + 40], aext[8 + 40], iv[16];
	struct secreplay replay;
	struct secasvar sav;
};

void
set_key(uint8_t *ext, const char *hex, sadb_key **slot)
{
	const size_t n = unhex(hex, ext + 8, 40);
	sadb_key k{ (uint16_t)((8 + n + 7) / 8), 8, (uint16_t)(n * 8), 0 };
	memcpy(ext, &k, sizeof(k));
	*slot = reinterpret_cast<sadb_key *>(ext);
}

BoardSa g_sa;

void
make_sa(int enc, const char *ekey, int auth, const char *akey)
{
	memset(&g_sa, 0, sizeof(g_sa));
	g_sa.sav.alg_enc = (uint8_t)enc;
	g_sa.sav.alg_auth = (uint8_t)auth;
	if (ekey != nullptr)
		set_key(g_sa.eext, ekey, &g_sa.sav.key_enc);
	if (akey != nullptr)
		set_key(g_sa.aext, akey, &g_sa.sav.key_auth);
	g_sa.sav.iv = reinterpret_cast<caddr_t>(g_sa.iv);
	g_sa.sav.replay = &g_sa.replay;
}

/* head bytes, then body bytes split at cut, both starting at odd offsets. */
struct mbuf *
odd_chain(const uint8_t *b, int len, int cut)
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	struct mbuf *n = m_get(M_DONTWAIT, MT_DATA);
	if (m == nullptr || n == nullptr)
		return nullptr;
	m->m_data += 1;
	n->m_data += 3;
	m->m_len = cut;
	n->m_len = len - cut;
	memcpy(m->m_data, b, (size_t)cut);
	memcpy(n->m_data, b + cut, (size_t)(len - cut));
	m->m_next = n;
	m->m_pkthdr.len = len;
	return m;
}

bool
chain_equals(struct mbuf *m, int off, const uint8_t *want, int len)
{
	uint8_t got[64];
	if (m->m_pkthdr.len != off + len || len > (int)sizeof(got))
		return false;
	m_copydata(m, off, len, got);
	return memcmp(got, want, (size_t)len) == 0;
}

} // namespace

void
ipsec_ah_rows(int *failures)
{
	const struct { int id; const char *key, *data, *mac; } rows[] = {
		{ 2, "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f",
		  "750c783e6ab0b503eaa86e310a5db738" },
		{ 3, "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f",
		  "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79" },
		{ 5, "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f",
		  "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843" },
		{ 6, "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f",
		  "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e"
		  "8e2240ca5e69e2c78b3239ecfab21649" },
		{ 7, "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f",
		  "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
		  "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737" },
		{ 8, "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f",
		  "dda6c0213a485a9e24f4742064a7f033b43c4069" },
		{ 9, "000102030405060708090a0b0c0d0e0f", "000102030405060708090a0b0c0d0e0f",
		  "d2a246fa349b68a79998a4394ff7a263" },
		{ 249, "0102030405060708090a0b0c0d0e0f10", "616263",
		  "7d6552e1c10ce07bdb3812d85e6146d4" },
		{ 250, "0102030405060708090a0b0c0d0e0f1011121314", "616263",
		  "8aff13038fc7e0eab08e935994c6dfb201d8230b" },
	};
	static uint8_t data[64], want[64], got[64];
	for (const auto &r : rows) {
		make_sa(0, nullptr, r.id, r.key);
		const ah_algorithm *a = ah_algorithm_lookup(r.id);
		KT_CHECK(a != nullptr);
		if (a == nullptr)
			continue;
		const size_t n = unhex(r.data, data + 1, sizeof(data) - 1);
		const size_t len = unhex(r.mac, want, sizeof(want));
		ah_calc_state st;
		KT_CHECK_EQ(a->init(&st, &g_sa.sav), 0);
		a->loop(&st, data + 1, 3);		/* from an odd address, in two pieces */
		a->loop(&st, data + 4, n - 3);
		a->result(&st, got, sizeof(got));
		KT_CHECK(memcmp(got, want, len) == 0);
		KT_CHECK_EQ(a->sumsiz(&g_sa.sav), 12);
	}
	KT_CHECK(ah_algorithm_lookup(4) == nullptr);
}

void
ipsec_esp_rows(int *failures)
{
	/* One block with a zero IV is the cipher's own vector; AES-CBC and AES-CTR are the
	 * first cases of RFC 3602 and RFC 3686. */
	const struct { int id; const char *key, *iv, *plain, *cipher; } rows[] = {
		{ 2, des_case.key, "0000000000000000", des_case.plain, des_case.cipher },
		{ 3, des3_case.key, "0000000000000000", des3_case.plain, des3_case.cipher },
		{ 7, blowfish_case.key, "0000000000000000", blowfish_case.plain,
		  blowfish_case.cipher },
		{ 6, cast128_case.key, "0000000000000000", cast128_case.plain, cast128_case.cipher },
		{ 12, "06a9214036b8a15b512e03d534120006", "3dafba429d9eb430b422da802c9fac41",
		  "53696e676c6520626c6f636b206d7367", "e353779c1079aeb82708942dbe77181a" },
		{ 13, "ae6852f8121067cc4bf7a5765577f39e00000030", "0000000000000000",
		  "53696e676c6520626c6f636b206d7367", "e4095d4fb7a7b3792d6175a3261311b8" },
	};
	static uint8_t pkt[64], plain[16], cipher[16];
	for (const auto &r : rows) {
		make_sa(r.id, r.key, 0, nullptr);
		const esp_algorithm *a = esp_algorithm_lookup(r.id);
		KT_CHECK(a != nullptr);
		if (a == nullptr)
			continue;
		const int ivlen = (int)unhex(r.iv, g_sa.iv, sizeof(g_sa.iv));
		g_sa.sav.ivlen = ivlen;
		const int n = (int)unhex(r.plain, plain, sizeof(plain));
		unhex(r.cipher, cipher, sizeof(cipher));
		KT_CHECK_EQ(esp_schedule(a, &g_sa.sav), 0);
		memset(pkt, 0, sizeof(pkt));
		memcpy(pkt + 8 + ivlen, plain, (size_t)n);
		/* The body straddles the two mbufs at an odd place. */
		struct mbuf *m = odd_chain(pkt, 8 + ivlen + n, 8 + ivlen + 3);
		KT_CHECK(m != nullptr);
		if (m == nullptr)
			continue;
		KT_CHECK_EQ(a->encrypt(m, 0, 0, &g_sa.sav, a, ivlen), 0);
		KT_CHECK(chain_equals(m, 8 + ivlen, cipher, n));
		m_freem(m);
		unhex(r.iv, pkt + 8, 16);
		unhex(r.iv, g_sa.iv, sizeof(g_sa.iv));
		memcpy(pkt + 8 + ivlen, cipher, (size_t)n);
		m = odd_chain(pkt, 8 + ivlen + n, 5);
		KT_CHECK(m != nullptr);
		if (m == nullptr)
			continue;
		KT_CHECK_EQ(a->decrypt(m, 0, &g_sa.sav, a, ivlen), 0);
		KT_CHECK(chain_equals(m, 8 + ivlen, plain, n));
		m_freem(m);
		free(g_sa.sav.sched, M_SECA);
	}
}

namespace {

/* A transport SA from 10.0.0.1 to 10.0.0.2 in the key engine's SPI hash, held once by
 * the database as a real one is. */
struct BoardPathSa {
	struct secashead head;
	struct secasvar sav;
	struct secreplay replay;
	char bitmap[4];
	uint8_t eext[8 + 16], aext[8 + 24], iv[16];
};

BoardPathSa g_esp_sa, g_ah_sa;

void
path_addr(struct key_sockaddr_storage *ss, uint8_t last)
{
	auto *sin = reinterpret_cast<struct sockaddr_in *>(ss);
	memset(ss, 0, sizeof(*ss));
	sin->sin_len = sizeof(*sin);
	sin->sin_family = AF_INET;
	const uint8_t a[4] = { 10, 0, 0, last };
	memcpy(&sin->sin_addr, a, 4);
}

void
path_sa(BoardPathSa *s, uint16_t proto, uint32_t spi, int enc, const char *ekey, int auth,
    const char *akey)
{
	memset(s, 0, sizeof(*s));
	path_addr(&s->head.saidx.src, 1);
	path_addr(&s->head.saidx.dst, 2);
	s->head.saidx.proto = proto;
	s->head.saidx.mode = IPSEC_MODE_TRANSPORT;
	s->sav.sah = &s->head;
	s->sav.spi = htonl(spi);
	s->sav.state = SADB_SASTATE_MATURE;
	s->sav.refcnt = 1;
	s->sav.alg_enc = (uint8_t)enc;
	s->sav.alg_auth = (uint8_t)auth;
	if (ekey != nullptr)
		set_key(s->eext, ekey, &s->sav.key_enc);
	set_key(s->aext, akey, &s->sav.key_auth);
	for (int i = 0; i < 16; i++)
		s->iv[i] = (uint8_t)(0xc0 + i);
	s->sav.iv = reinterpret_cast<caddr_t>(s->iv);
	s->sav.ivlen = enc == 12 ? 16 : 0;
	s->replay.wsize = sizeof(s->bitmap);
	s->replay.bitmap = s->bitmap;
	s->sav.replay = &s->replay;
	int x = splsoftnet();
	list_insert_head(&key_spi_hash[key_spi_bucket(s->sav.spi)], &s->sav, &secasvar::spihash);
	splx(x);
}

void
path_sa_remove(BoardPathSa *s)
{
	int x = splsoftnet();
	list_remove(&s->sav, &secasvar::spihash);
	splx(x);
	if (s->sav.sched != nullptr)
		free(s->sav.sched, M_SECA);
}

/* An echo reply (its checksum filled in) to reach the raw socket. */
const uint8_t kEchoReply[45] = { 0, 0, 0xd2, 0x00, 0x12, 0x34, 0, 1,
	0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x4b, 0x4c, 0x4d,
	0x4e, 0x4f, 0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x5b,
	0x5c, 0x5d, 0x5e, 0x5f, 0x60, 0x61, 0x62, 0x63, 0x64 };

/* The IPv4 header alone in the first mbuf; the echo reply in two mbufs whose bytes start
 * at odd offsets and are cut at an odd place. */
struct mbuf *
echo_packet(void)
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	struct mbuf *a = m_get(M_DONTWAIT, MT_DATA);
	struct mbuf *b = m_get(M_DONTWAIT, MT_DATA);
	if (m == nullptr || a == nullptr || b == nullptr) {
		m_freem(m);
		m_freem(a);
		m_freem(b);
		return nullptr;
	}
	const uint8_t ip[20] = { 0x45, 0, 0, 65, 0, 9, 0, 0, 64, IPPROTO_ICMP, 0, 0,
		10, 0, 0, 1, 10, 0, 0, 2 };
	memcpy(m->m_data, ip, sizeof(ip));
	m->m_len = 20;
	a->m_data += 41;	/* room for ESP's header block in front, at an odd address */
	b->m_data += 3;
	a->m_len = 13;
	b->m_len = 45 - 13;
	memcpy(a->m_data, kEchoReply, 13);
	memcpy(b->m_data, kEchoReply + 13, 45 - 13);
	m->m_next = a;
	a->m_next = b;
	m->m_pkthdr.len = 65;
	return m;
}

/* The next record the socket holds: its bytes past the IPv4 header must be the reply. */
bool
got_echo(struct socket *so)
{
	int x = splsoftnet();
	struct mbuf *rec = so->so_rcv.sb_mb;
	uint8_t buf[80];
	int n = 0;
	if (rec != nullptr) {
		for (struct mbuf *m = rec; m != nullptr; m = m->m_next) {
			if (m->m_type == MT_SONAME || m->m_type == MT_CONTROL)
				continue;
			for (int i = 0; i < m->m_len && n < (int)sizeof(buf); i++)
				buf[n++] = (uint8_t)m->m_data[i];
		}
		sbdroprecord(&so->so_rcv);
	}
	splx(x);
	return n == 20 + 45 && memcmp(buf + 20, kEchoReply, 45) == 0 &&
	    buf[9] == IPPROTO_ICMP;
}

} // namespace

void
ipsec_packet_path(int *failures)
{
	struct socket *so = nullptr;
	KT_CHECK_EQ(socreate(AF_INET, &so, SOCK_RAW, IPPROTO_ICMP, &proc0), 0);
	if (so == nullptr)
		return;
	/* The switch rows are the transforms' own. */
	const struct protosw *esprow = &inetsw[ip_protox[IPPROTO_ESP]];
	const struct protosw *ahrow = &inetsw[ip_protox[IPPROTO_AH]];
	KT_CHECK(esprow->pr_input == esp4_input);
	KT_CHECK(ahrow->pr_input == ah4_input);
	KT_CHECK(esprow->pr_ctlinput == esp4_ctlinput);
	path_sa(&g_esp_sa, IPPROTO_ESP, 0x2001, 12, "06a9214036b8a15b512e03d534120006", 3,
	    "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");
	path_sa(&g_ah_sa, IPPROTO_AH, 0x2002, 0, nullptr, 3,
	    "0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c");
	const struct ipsecstat before = ipsecstat;
	for (int round = 0; round < 2; round++) {
		BoardPathSa *s = round == 0 ? &g_esp_sa : &g_ah_sa;
		struct ipsecrequest isr;
		memset(&isr, 0, sizeof(isr));
		isr.saidx.proto = round == 0 ? IPPROTO_ESP : IPPROTO_AH;
		isr.sav = &s->sav;
		struct mbuf *m = echo_packet();
		KT_CHECK(m != nullptr);
		if (m == nullptr)
			break;
		const int error = round == 0 ? esp4_output(m, &isr) : ah4_output(m, &isr);
		KT_CHECK_EQ(error, 0);
		if (error != 0)
			continue;
		/* ESP: header 24, body 48 (45 and a 3-byte tail), ICV 12; AH: 24 in front. */
		KT_CHECK_EQ(m->m_pkthdr.len, round == 0 ? 20 + 24 + 48 + 12 : 20 + 24 + 45);
		int x = splsoftnet();
		(*(round == 0 ? esprow : ahrow)->pr_input)(m, 20,
		    round == 0 ? IPPROTO_ESP : IPPROTO_AH);
		splx(x);
		KT_CHECK(got_echo(so));
		KT_CHECK_EQ(s->sav.refcnt, 1);
	}
	KT_CHECK_EQ(ipsecstat.in_ok - before.in_ok, 2u);
	KT_CHECK_EQ(ipsecstat.in_esp_auth_ok - before.in_esp_auth_ok, 1u);
	KT_CHECK_EQ(ipsecstat.in_ah_auth_ok - before.in_ah_auth_ok, 1u);
	KT_CHECK_EQ(ipsecstat.out_ok - before.out_ok, 2u);
	path_sa_remove(&g_esp_sa);
	path_sa_remove(&g_ah_sa);
	(void)soclose(so);
}
