// Console dumps of PF_KEY messages and of the key engine's records. Key bytes are never
// printed, and a message is never read past the length it claims or holds.
#include "kern/systm.h"
#include "kern/mbuf.h"
#include "netinet/in.h"
#include "netinet6/in6.h"
#include "lib/kernel-support/libkern.h"
#include "netkey/key.h"
#include "netkey/key_debug.h"

// Prints PF_KEY messages, policies, SAs and mbufs to the console for debugging. kdebug_sadb walks
// a message extension by extension, checks each length against what remains, and passes the
// extension to the printer for its type. The kdebug_sec functions print the engine's own records
// and reuse the message printers for the keys and lifetimes an SA stores in message form. Output
// goes out through many separate printf calls and the records are read without taking any lock, so
// callers must keep them from changing meanwhile.
KERNEL_BEGIN

namespace {

// The position is the message type's number, so a new type has to be added in numeric order. The
// count of 23 is passed as a literal in kdebug_sadb and must grow with the table.
const char *const kdebug_msgtype_names[] = {
	"SADB_RESERVED", "SADB_GETSPI", "SADB_UPDATE", "SADB_ADD", "SADB_DELETE", "SADB_GET",
	"SADB_ACQUIRE", "SADB_REGISTER", "SADB_EXPIRE", "SADB_FLUSH", "SADB_DUMP",
	"SADB_X_PROMISC", "SADB_X_PCHANGE", "SADB_X_SPDUPDATE", "SADB_X_SPDADD",
	"SADB_X_SPDDELETE", "SADB_X_SPDGET", "SADB_X_SPDACQUIRE", "SADB_X_SPDDUMP",
	"SADB_X_SPDFLUSH", "SADB_X_SPDSETIDX", "SADB_X_SPDEXPIRE", "SADB_X_SPDDELETE2",
};

// Indexed by extension type in the same way, with its count of 20 also given as a literal in
// kdebug_sadb.
const char *const kdebug_exttype_names[] = {
	"SADB_EXT_RESERVED", "SADB_EXT_SA", "SADB_EXT_LIFETIME_CURRENT",
	"SADB_EXT_LIFETIME_HARD", "SADB_EXT_LIFETIME_SOFT", "SADB_EXT_ADDRESS_SRC",
	"SADB_EXT_ADDRESS_DST", "SADB_EXT_ADDRESS_PROXY", "SADB_EXT_KEY_AUTH",
	"SADB_EXT_KEY_ENCRYPT", "SADB_EXT_IDENTITY_SRC", "SADB_EXT_IDENTITY_DST",
	"SADB_EXT_SENSITIVITY", "SADB_EXT_PROPOSAL", "SADB_EXT_SUPPORTED_AUTH",
	"SADB_EXT_SUPPORTED_ENCRYPT", "SADB_EXT_SPIRANGE", "SADB_X_EXT_KMPRIVATE",
	"SADB_X_EXT_POLICY", "SADB_X_EXT_SA2",
};

// Just a change of pointer type. Whether the record fits is for the caller to check with
// ext_bytes.
template <class T>
const T *
rec(const struct sadb_ext *ext)
{
	return reinterpret_cast<const T *>(ext);
}

// Extension lengths are stored in units of 8 bytes: a length of 3 means 24 bytes, header included.
unsigned
ext_bytes(const struct sadb_ext *ext)
{
	return PFKEY_UNUNIT64(ext->sadb_ext_len);
}

} // namespace

const char *
kdebug_name_lookup(const char *const *names, unsigned count, unsigned value)
{
	// One static buffer serves all unknown values, so a result must be used before the next
	// lookup. Two unknown values in one printf would both show the later number.
	static char buf[32];
	if (value < count)
		return names[value];
	snprintf(buf, sizeof(buf), "%u", value);
	return buf;
}

void
ipsec_hexdump(const void *buf, int len)
{
	auto *p = static_cast<const uint8_t *>(buf);
	for (int i = 0; i < len; i++) {
		// The line break comes before bytes 32, 64 and so on, and a space before every fourth
		// byte, so a full line shows eight groups of four bytes. No line break follows the last
		// byte; callers add their own. A length of 0 or less prints nothing.
		if (i != 0 && i % 32 == 0)
			printf("\n");
		if (i % 4 == 0)
			printf(" ");
		printf("%02x", p[i]);
	}
}

// Writes the bytes as raw characters without filtering, so control characters reach the console as
// they are.
void
ipsec_bindump(const void *buf, int len)
{
	auto *p = static_cast<const uint8_t *>(buf);
	for (int i = 0; i < len; i++)
		printf("%c", p[i]);
}

void
kdebug_sadb(const struct sadb_msg *base)
{
	if (base == nullptr)
		panic("kdebug_sadb: NULL pointer was passed.");
	printf("sadb_msg{ version=%u type=%s errno=%u satype=%u\n", base->sadb_msg_version,
	    kdebug_name_lookup(kdebug_msgtype_names, 23, base->sadb_msg_type),
	    base->sadb_msg_errno, base->sadb_msg_satype);
	printf("  len=%u reserved=%u seq=%u pid=%u\n", base->sadb_msg_len,
	    base->sadb_msg_reserved, base->sadb_msg_seq, base->sadb_msg_pid);
	// The bytes that follow the header: a length of 10 units gives 80 - 16 = 64. Both operands are
	// cast to int so that a length too small for the header gives a negative number, and the loop
	// does not start, instead of a huge unsigned one.
	int tlen = (int)PFKEY_UNUNIT64(base->sadb_msg_len) - (int)sizeof(struct sadb_msg);
	auto *ext = reinterpret_cast<const struct sadb_ext *>(base + 1);
	// At least a generic extension header must remain, because its length and type are read before
	// anything else is known.
	while (tlen >= (int)sizeof(struct sadb_ext)) {
		printf("sadb_ext{ len=%u type=%s }\n", ext->sadb_ext_len,
		    kdebug_name_lookup(kdebug_exttype_names, 20, ext->sadb_ext_type));
		// A zero length would leave tlen and ext where they are and loop for ever.
		if (ext->sadb_ext_len == 0) {
			printf("kdebug_sadb: invalid ext_len=0 was passed.\n");
			return;
		}
		// Checked before the dispatch, so the printers can take ext_bytes as lying within the
		// message's claimed length.
		if ((int)ext_bytes(ext) > tlen) {
			printf("kdebug_sadb: ext_len exceeds end of buffer.\n");
			return;
		}
		switch (ext->sadb_ext_type) {
		case SADB_EXT_SA:
			kdebug_sadb_sa(ext);
			break;
		case SADB_EXT_LIFETIME_CURRENT:
		case SADB_EXT_LIFETIME_HARD:
		case SADB_EXT_LIFETIME_SOFT:
			kdebug_sadb_lifetime(ext);
			break;
		case SADB_EXT_ADDRESS_SRC:
		case SADB_EXT_ADDRESS_DST:
		case SADB_EXT_ADDRESS_PROXY:
			kdebug_sadb_address(ext);
			break;
		case SADB_EXT_KEY_AUTH:
		case SADB_EXT_KEY_ENCRYPT:
			kdebug_sadb_key(ext);
			break;
		case SADB_EXT_IDENTITY_SRC:
		case SADB_EXT_IDENTITY_DST:
			kdebug_sadb_identity(ext);
			break;
		case SADB_EXT_SENSITIVITY:
		case SADB_EXT_SPIRANGE:
		// These types are known but not decoded. They break out normally, so the walk goes on to
		// the next extension.
		case SADB_X_EXT_KMPRIVATE:
			break;
		case SADB_EXT_PROPOSAL:
			kdebug_sadb_prop(ext);
			break;
		case SADB_EXT_SUPPORTED_AUTH:
		case SADB_EXT_SUPPORTED_ENCRYPT:
			kdebug_sadb_supported(ext);
			break;
		case SADB_X_EXT_POLICY:
			kdebug_sadb_x_policy(ext);
			break;
		case SADB_X_EXT_SA2:
			kdebug_sadb_x_sa2(ext);
			break;
		default:
			printf("kdebug_sadb: invalid ext_type %u was passed.\n", ext->sadb_ext_type);
			// An unknown type ends the whole dump, and extensions after it are not shown.
			return;
		}
		int extlen = (int)ext_bytes(ext);
		// Steps over the extension by its own length. With 64 bytes left, an extension of 3 units
		// leaves 40 and moves the pointer 24 bytes on.
		tlen -= extlen;
		ext = reinterpret_cast<const struct sadb_ext *>(
		    reinterpret_cast<const uint8_t *>(ext) + extlen);
	}
}

/*
 * The record printers below read only what fits the extension: a record shorter than
 * its fixed part prints its header line alone.
 */
void
kdebug_sadb_sa(const struct sadb_ext *ext)
{
	if (ext == nullptr)
		panic("kdebug_sadb_sa: NULL pointer was passed.");
	if (ext_bytes(ext) < sizeof(struct sadb_sa))
		return;
	auto *sa = rec<struct sadb_sa>(ext);
	// The SPI is kept in network byte order and is converted so that it prints as the usual
	// number.
	printf("sadb_sa{ spi=%u replay=%u state=%u\n", ntohl(sa->sadb_sa_spi), sa->sadb_sa_replay,
	    sa->sadb_sa_state);
	printf("  auth=%u encrypt=%u flags=0x%08x }\n", sa->sadb_sa_auth, sa->sadb_sa_encrypt,
	    sa->sadb_sa_flags);
}

void
kdebug_sadb_lifetime(const struct sadb_ext *ext)
{
	// A null pointer is reported and skipped here, while the neighbouring printers panic.
	if (ext == nullptr) {
		printf("kdebug_sadb_lifetime: NULL pointer was passed.\n");
		return;
	}
	if (ext_bytes(ext) < sizeof(struct sadb_lifetime))
		return;
	auto *l = rec<struct sadb_lifetime>(ext);
	// The byte count and both times are 64-bit fields cut to their low 32 bits for printing. A
	// count of 4294967301 shows as 5.
	printf("sadb_lifetime{ alloc=%u, bytes=%u\n", l->sadb_lifetime_allocations,
	    (uint32_t)l->sadb_lifetime_bytes);
	printf("  addtime=%u, usetime=%u }\n", (uint32_t)l->sadb_lifetime_addtime,
	    (uint32_t)l->sadb_lifetime_usetime);
}

void
kdebug_sadb_address(const struct sadb_ext *ext)
{
	if (ext == nullptr)
		panic("kdebug_sadb_address: NULL pointer was passed.");
	auto *a = rec<struct sadb_address>(ext);
	printf("sadb_address{ proto=%u prefixlen=%u reserved=0x%02x%02x }\n", a->sadb_address_proto,
	    a->sadb_address_prefixlen, ((const uint8_t *)&a->sadb_address_reserved)[0],
	    ((const uint8_t *)&a->sadb_address_reserved)[1]);
	auto *sa = reinterpret_cast<const struct sockaddr *>(a + 1);
	// This unsigned subtraction wraps if the extension is shorter than the header, so room has
	// meaning only behind the size test that opens the next condition.
	unsigned room = ext_bytes(ext) - sizeof(*a);
	// The size test stands first so that sa_len is not read from beyond the extension. The address
	// must then fit the room, and for the two internet families be as long as the structure
	// kdebug_sockaddr will read. An extension of 3 units leaves 24 - 8 = 16 bytes, just enough for
	// a sockaddr_in.
	if (ext_bytes(ext) > sizeof(*a) && sa->sa_len <= room &&
	    (sa->sa_family != AF_INET || sa->sa_len >= sizeof(struct sockaddr_in)) &&
	    (sa->sa_family != AF_INET6 || sa->sa_len >= sizeof(struct sockaddr_in6)))
		kdebug_sockaddr(sa);
}

void
kdebug_sadb_key(const struct sadb_ext *ext)
{
	if (ext == nullptr)
		panic("kdebug_sadb_key: NULL pointer was passed.");
	auto *k = rec<struct sadb_key>(ext);
	printf("sadb_key{ bits=%u reserved=%u\n", k->sadb_key_bits, k->sadb_key_reserved);
	printf("  key=");
	// Signed arithmetic, so a record shorter than the key header gives a negative length and is
	// reported as a mismatch below.
	long len = (long)ext_bytes(ext) - (long)sizeof(struct sadb_key);
	// The stored length may exceed the key because of padding to 8 bytes, so just a shortfall is
	// reported. A 160-bit key needs 20 bytes: 4 units leave 24 and pass, 3 units leave 16 and are
	// reported.
	if (len < k->sadb_key_bits / 8)
		printf("kdebug_sadb_key: key length mismatch, bit:%u len:%ld.\n", k->sadb_key_bits,
		    len);
	/* The key bytes stay out of the console. */
	printf(" }\n");
}

void
kdebug_sadb_identity(const struct sadb_ext *ext)
{
	if (ext == nullptr)
		panic("kdebug_sadb_identity: NULL pointer was passed.");
	auto *id = rec<struct sadb_ident>(ext);
	// The fixed part must be complete before its type and id are read.
	if (ext_bytes(ext) < sizeof(*id))
		return;
	printf("sadb_ident_%s{", ext->sadb_ext_type == SADB_EXT_IDENTITY_SRC ? "src" : "dst");
	printf(" type=%u id=%lu", id->sadb_ident_type, (unsigned long)id->sadb_ident_id);
	// Whatever follows the fixed part is the identity, including any padding at its end, since the
	// record holds no exact length for it. It is printed in hex, so it needs no terminating zero.
	int len = (int)ext_bytes(ext) - (int)sizeof(*id);
	if (len > 0) {
		ipsec_hexdump(id + 1, len);
		printf("\"");
	}
	printf(" }\n");
}

void
kdebug_sadb_prop(const struct sadb_ext *ext)
{
	if (ext == nullptr)
		panic("kdebug_sadb_prop: NULL pointer was passed.");
	auto *prop = rec<struct sadb_prop>(ext);
	// The number of whole combinations, with a partial one at the end dropped by the division. An
	// extension of 19 units is 152 bytes, and without the 8-byte header its 144 bytes hold two of
	// 72. A header alone gives 0 and the loop is skipped.
	int len = ((int)ext_bytes(ext) - (int)sizeof(*prop)) / (int)sizeof(struct sadb_comb);
	auto *comb = reinterpret_cast<const struct sadb_comb *>(prop + 1);
	printf("sadb_prop{ replay=%u\n", prop->sadb_prop_replay);
	for (int i = 0; i < len; i++, comb++) {
		printf("sadb_comb{ auth=%u encrypt=%u flags=0x%04x reserved=0x%08x\n",
		    comb->sadb_comb_auth, comb->sadb_comb_encrypt, comb->sadb_comb_flags,
		    comb->sadb_comb_reserved);
		printf("  auth_minbits=%u auth_maxbits=%u encrypt_minbits=%u encrypt_maxbits=%u\n",
		    comb->sadb_comb_auth_minbits, comb->sadb_comb_auth_maxbits,
		    comb->sadb_comb_encrypt_minbits, comb->sadb_comb_encrypt_maxbits);
		printf("  soft_alloc=%u hard_alloc=%u soft_bytes=%lu hard_bytes=%lu\n",
		    comb->sadb_comb_soft_allocations, comb->sadb_comb_hard_allocations,
		    (unsigned long)comb->sadb_comb_soft_bytes,
		    (unsigned long)comb->sadb_comb_hard_bytes);
		printf("  soft_addtime=%lu hard_addtime=%lu soft_usetime=%lu hard_usetime=%lu }\n",
		    (unsigned long)comb->sadb_comb_soft_addtime,
		    (unsigned long)comb->sadb_comb_hard_addtime,
		    (unsigned long)comb->sadb_comb_soft_usetime,
		    (unsigned long)comb->sadb_comb_hard_usetime);
	}
	printf("}\n");
}

void
kdebug_sadb_supported(const struct sadb_ext *ext)
{
	if (ext == nullptr)
		panic("kdebug_sadb_supported: NULL pointer was passed.");
	auto *sup = rec<struct sadb_supported>(ext);
	// Counted as in kdebug_sadb_prop: 24 bytes less the 8-byte header leave room for two algorithm
	// records of 8 bytes.
	int len = ((int)ext_bytes(ext) - (int)sizeof(*sup)) / (int)sizeof(struct sadb_alg);
	auto *alg = reinterpret_cast<const struct sadb_alg *>(sup + 1);
	printf("sadb_sup{\n");
	for (int i = 0; i < len; i++, alg++)
		printf("  { id=%u ivlen=%u min=%u max=%u }\n", alg->sadb_alg_id, alg->sadb_alg_ivlen,
		    alg->sadb_alg_minbits, alg->sadb_alg_maxbits);
	printf("}\n");
}

void
kdebug_sadb_x_sa2(const struct sadb_ext *ext)
{
	if (ext == nullptr)
		panic("kdebug_sadb_x_sa2: NULL pointer was passed.");
	// Too short for the fixed part, so nothing is printed beyond the line kdebug_sadb has already
	// written.
	if (ext_bytes(ext) < sizeof(struct sadb_x_sa2))
		return;
	auto *sa2 = rec<struct sadb_x_sa2>(ext);
	printf("sadb_x_sa2{ mode=%u reqid=%u\n", sa2->sadb_x_sa2_mode, sa2->sadb_x_sa2_reqid);
	printf("  reserved1=%u reserved2=%u sequence=%u }\n", sa2->sadb_x_sa2_reserved1,
	    sa2->sadb_x_sa2_reserved2, sa2->sadb_x_sa2_sequence);
}

void
kdebug_sadb_x_policy(const struct sadb_ext *ext)
{
	if (ext == nullptr)
		panic("kdebug_sadb_x_policy: NULL pointer was passed.");
	if (ext_bytes(ext) < sizeof(struct sadb_x_policy))
		return;
	auto *xpl = rec<struct sadb_x_policy>(ext);
	printf("sadb_x_policy{ type=%u dir=%u id=%x }\n", xpl->sadb_x_policy_type,
	    xpl->sadb_x_policy_dir, xpl->sadb_x_policy_id);
	// Requests follow the fixed part just for this policy type, so the others end here.
	if (xpl->sadb_x_policy_type != IPSEC_POLICY_IPSEC)
		return;
	int tlen = (int)ext_bytes(ext) - (int)sizeof(*xpl);
	auto *p = reinterpret_cast<const uint8_t *>(xpl + 1);
	while (tlen > 0) {
		auto *xisr = reinterpret_cast<const struct sadb_x_ipsecrequest *>(p);
		// The request's own length field can be read only once a full request header is known to
		// remain.
		if (tlen < (int)sizeof(*xisr)) {
			printf("invalid ipsec policy length\n");
			return;
		}
		// This length is in bytes, unlike the extension lengths, and so is used without
		// conversion.
		int rlen = xisr->sadb_x_ipsecrequest_len;
		// A zero length would keep the loop on the same request for ever.
		if (rlen == 0) {
			printf("kdebug_sadb_x_policy: wrong policy struct.\n");
			return;
		}
		if (rlen > tlen) {
			printf("invalid ipsec policy length\n");
			return;
		}
		printf(" { len=%u proto=%u mode=%u level=%u reqid=%u\n", rlen,
		    xisr->sadb_x_ipsecrequest_proto, xisr->sadb_x_ipsecrequest_mode,
		    xisr->sadb_x_ipsecrequest_level, xisr->sadb_x_ipsecrequest_reqid);
		// The addresses are optional. A request of 48 bytes has 32 behind its 16-byte header,
		// enough for two IPv4 addresses of 16 bytes, while one of 16 bytes has none.
		if (rlen > (int)sizeof(*xisr)) {
			auto *src = reinterpret_cast<const struct sockaddr *>(xisr + 1);
			int room = rlen - (int)sizeof(*xisr);
			// Two bytes of room are needed to read length and family at all. The claimed length
			// must then lie between those two bytes and the room that is left.
			if (room >= 2 && src->sa_len >= 2 && src->sa_len <= room) {
				kdebug_sockaddr(src);
				auto *dst = reinterpret_cast<const struct sockaddr *>(
				    reinterpret_cast<const uint8_t *>(src) + src->sa_len);
				// The destination starts where the source ends, so it is checked against the room
				// the source has left.
				room -= src->sa_len;
				if (room >= 2 && dst->sa_len >= 2 && dst->sa_len <= room)
					kdebug_sockaddr(dst);
			}
		}
		printf(" }\n");
		tlen -= rlen;
		p += rlen;
	}
}

void
kdebug_secpolicy(const struct secpolicy *sp)
{
	if (sp == nullptr)
		panic("kdebug_secpolicy: NULL pointer was passed.");
	printf("secpolicy{ refcnt=%u state=%u policy=%u dir=%u\n", sp->refcnt, sp->state,
	    sp->policy, sp->dir);
	// A policy may have no selector, in which case this part is left out.
	if (sp->spidx != nullptr)
		kdebug_secpolicyindex(sp->spidx);
	switch (sp->policy) {
	case IPSEC_POLICY_DISCARD:
		printf("  type=discard }\n");
		break;
	case IPSEC_POLICY_NONE:
		printf("  type=none }\n");
		break;
	case IPSEC_POLICY_ENTRUST:
		printf("  type=entrust }\n");
		break;
	case IPSEC_POLICY_BYPASS:
		printf("  type=bypass }\n");
		break;
	case IPSEC_POLICY_IPSEC:
		for (const struct ipsecrequest *isr = sp->req; isr != nullptr; isr = isr->next) {
			printf("  level=%u\n", isr->level);
			kdebug_secasindex(&isr->saidx);
			// A request not yet bound to an SA prints its wanted addresses alone.
			if (isr->sav != nullptr)
				kdebug_secasv(isr->sav);
		}
		printf("  }\n");
		break;
	default:
		printf("kdebug_secpolicy: Invalid policy found. %u\n", sp->policy);
		break;
	}
}

void
kdebug_secpolicyindex(const struct secpolicyindex *spidx)
{
	if (spidx == nullptr)
		panic("kdebug_secpolicyindex: NULL pointer was passed.");
	printf("secpolicyindex{ prefs=%u prefd=%u ul_proto=%u\n", spidx->prefs, spidx->prefd,
	    spidx->ul_proto);
	// The address length stored in the record sets how many bytes are dumped, so the family does
	// not matter here.
	ipsec_hexdump(&spidx->src, spidx->src.ss_len);
	printf("\n");
	ipsec_hexdump(&spidx->dst, spidx->dst.ss_len);
	printf("}\n");
}

void
kdebug_secasindex(const struct secasindex *saidx)
{
	if (saidx == nullptr)
		panic("kdebug_secasindex: NULL pointer was passed.");
	printf("secasindex{ mode=%u proto=%u\n", saidx->mode, saidx->proto);
	ipsec_hexdump(&saidx->src, saidx->src.ss_len);
	printf("\n");
	ipsec_hexdump(&saidx->dst, saidx->dst.ss_len);
	printf("\n");
}

void
kdebug_secasv(const struct secasvar *sav)
{
	if (sav == nullptr)
		panic("kdebug_secasv: NULL pointer was passed.");
	printf("secas{");
	// An SA can be without a head: key_delsah clears this link before it releases the SA.
	if (sav->sah != nullptr)
		kdebug_secasindex(&sav->sah->saidx);
	printf("  refcnt=%u state=%u auth=%u enc=%u\n", sav->refcnt, sav->state, sav->alg_auth,
	    sav->alg_enc);
	printf("  spi=%u flags=%u\n", ntohl(sav->spi), sav->flags);
	// The SA stores its keys as complete sadb_key records with their extension header, so the
	// message printer can be used on them. It shows the key's size but not its bytes.
	if (sav->key_auth != nullptr)
		kdebug_sadb_key(reinterpret_cast<const struct sadb_ext *>(sav->key_auth));
	if (sav->key_enc != nullptr)
		kdebug_sadb_key(reinterpret_cast<const struct sadb_ext *>(sav->key_enc));
	if (sav->iv != nullptr) {
		printf("  iv=");
		ipsec_hexdump(sav->iv, sav->ivlen != 0 ? sav->ivlen : 8);
		printf("\n");
	}
	if (sav->replay != nullptr)
		kdebug_secreplay(sav->replay);
	// Current, hard and soft in that order. The printer does not label them, so the order is how
	// to tell them apart, and a missing one leaves no gap.
	const struct sadb_lifetime *lfts[] = {sav->lft_c, sav->lft_h, sav->lft_s};
	for (const struct sadb_lifetime *l : lfts)
		if (l != nullptr)
			kdebug_sadb_lifetime(reinterpret_cast<const struct sadb_ext *>(l));
}

void
kdebug_secreplay(const struct secreplay *rpl)
{
	if (rpl == nullptr)
		panic("kdebug_secreplay: NULL pointer was passed.");
	printf(" secreplay{ count=%llu wsize=%u seq=%llu lastseq=%llu",
	    (unsigned long long)rpl->count, rpl->wsize, (unsigned long long)rpl->seq,
	    (unsigned long long)rpl->lastseq);
	if (rpl->bitmap != nullptr) {
		printf("\n   bitmap { ");
		// wsize counts bytes of the bitmap here. Each byte is printed from its highest bit down,
		// so 0x05 appears as 00000101.
		for (uint32_t i = 0; i < rpl->wsize; i++)
			for (int j = 7; j >= 0; j--)
				printf("%u", ((uint8_t)rpl->bitmap[i] >> j) & 1);
	}
	printf(" }\n");
}

void
kdebug_mbufhdr(const struct mbuf *m)
{
	if (m == nullptr)
		return;
	printf("mbuf(%p){ m_next:%p m_nextpkt:%p m_data:%p m_len:%d m_type:0x%02x "
	       "m_flags:0x%02x }\n",
	    m, m->m_next, m->m_nextpkt, m->m_data, m->m_len, m->m_type, m->m_flags);
	// The packet header fields have meaning only in a buffer with this flag, normally the first of
	// a packet.
	if (m->m_flags & M_PKTHDR)
		printf("  m_pkthdr{ len:%d rcvif:%p }\n", m->m_pkthdr.len, m->m_pkthdr.rcvif);
}

void
kdebug_mbuf(const struct mbuf *m)
{
	// Follows m_next, so it prints the buffers of one packet and not the packets queued behind it
	// through m_nextpkt.
	for (; m != nullptr; m = m->m_next) {
		kdebug_mbufhdr(m);
		printf("  m_data:\n");
		ipsec_hexdump(m->m_data, m->m_len);
		printf("\n");
	}
}

void
kdebug_sockaddr(const struct sockaddr *sa)
{
	if (sa == nullptr)
		panic("kdebug_sockaddr: NULL pointer was passed.");
	printf("sockaddr{ len=%u family=%u", sa->sa_len, sa->sa_family);
	// The family decides how the rest is read. For families other than these two, length and
	// family are all that is printed.
	switch (sa->sa_family) {
	case AF_INET: {
		auto *sin = reinterpret_cast<const struct sockaddr_in *>(sa);
		// Ports are held in network byte order, so port 500 would show as 62465 on a little-endian
		// machine without the conversion.
		printf(" port=%u\n", ntohs(sin->sin_port));
		ipsec_hexdump(&sin->sin_addr, 4);
		break;
	}
	case AF_INET6: {
		auto *sin6 = reinterpret_cast<const struct sockaddr_in6 *>(sa);
		printf(" port=%u\n", ntohs(sin6->sin6_port));
		printf("  flowinfo=0x%08x, scope_id=0x%08x\n", sin6->sin6_flowinfo,
		    sin6->sin6_scope_id);
		ipsec_hexdump(&sin6->sin6_addr, 16);
		break;
	}
	default:
		break;
	}
	printf("  }\n");
}

KERNEL_END
