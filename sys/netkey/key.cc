// PF_KEY messages: the parser that checks a message and splits it into extensions, the
// dispatch to the handlers, and the shared builders of reply messages.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/log.h"
#include "kern/mbuf.h"
#include "kern/socket.h"
#include "netinet/in.h"
#include "netinet6/in6.h"
#include "netkey/key.h"
#include "netkey/key_debug.h"
#include "netkey/keysock.h"

KERNEL_BEGIN

uint32_t key_debug_level = 0;
int key_spi_trycnt = 1000;
uint32_t key_spi_minval = 0x100;
uint32_t key_spi_maxval = 0x0fffffff;

#define KEYLOG(...)						\
	do {							\
		if (ipsec_debug)				\
			log(LOG_DEBUG, __VA_ARGS__);		\
	} while (0)

/* SADB_EXPIRE, SADB_X_PCHANGE, SADB_X_SPDACQUIRE and SADB_X_SPDEXPIRE only go out. */
key_handler_t key_handler_table[SADB_MAX + 1] = {
	nullptr,	/* SADB_RESERVED */
	key_getspi,
	key_update,
	key_add,
	key_delete,
	key_get,
	key_acquire2,
	key_register,
	nullptr,	/* SADB_EXPIRE */
	key_flush,
	key_dump,
	key_promisc,
	nullptr,	/* SADB_X_PCHANGE */
	key_spdadd,	/* SADB_X_SPDUPDATE */
	key_spdadd,	/* SADB_X_SPDADD */
	key_spddelete,
	key_spdget,
	nullptr,	/* SADB_X_SPDACQUIRE */
	key_spddump,
	key_spdflush,
	key_spdadd,	/* SADB_X_SPDSETIDX */
	nullptr,	/* SADB_X_SPDEXPIRE */
	key_spddelete2,
	key_nat_map,	/* SADB_X_NATT_MAPPING */
};

namespace {

/* Accepted total lengths per extension type; a minimum of 0 refuses the type. */
struct ext_bounds {
	int min, max;
};
const ext_bounds ext_len_bounds[SADB_EXT_MAX + 1] = {
	{0, 0},		/* reserved */
	{16, 16},	/* SA */
	{32, 32},	/* lifetime current */
	{32, 32},	/* lifetime hard */
	{32, 32},	/* lifetime soft */
	{8, 0},		/* address src */
	{8, 0},		/* address dst */
	{8, 0},		/* address proxy */
	{8, 0},		/* key auth */
	{8, 0},		/* key encrypt */
	{16, 0},	/* identity src */
	{16, 0},	/* identity dst */
	{16, 0},	/* sensitivity */
	{8, 0},		/* proposal */
	{8, 0},		/* supported auth */
	{8, 0},		/* supported encrypt */
	{16, 16},	/* SPI range */
	{0, 0},		/* km private */
	{16, 0},	/* policy */
	{16, 16},	/* SA2 */
	{8, 8},		/* NAT-T type */
	{8, 8},		/* NAT-T source port */
	{8, 8},		/* NAT-T destination port */
	{8, 0},		/* NAT-T OA */
	{8, 8},		/* NAT-T option */
};

bool
ext_len_ok(unsigned t, int len)
{
	const ext_bounds &b = ext_len_bounds[t];
	return b.min != 0 && len >= b.min && (b.max == 0 || len <= b.max);
}

int
parse_error(struct socket *so, struct mbuf *m, struct sadb_msg *msg, int error)
{
	msg->sadb_msg_errno = (uint8_t)error;
	return key_sendup_mbuf(so, m, KEY_SENDUP_ONE);
}

} // namespace

uint16_t
key_satype_to_proto(uint8_t satype)
{
	switch (satype) {
	case SADB_SATYPE_UNSPEC: return IPSEC_ULPROTO_ANY;
	case SADB_SATYPE_AH: return IPPROTO_AH;
	case SADB_SATYPE_ESP: return IPPROTO_ESP;
	case SADB_X_SATYPE_IPCOMP: return IPPROTO_IPCOMP;
	case SADB_X_SATYPE_TCPSIGNATURE: return IPPROTO_TCP;
	default: return 0;
	}
}

uint8_t
key_proto_to_satype(uint16_t proto)
{
	switch (proto) {
	case IPPROTO_AH: return SADB_SATYPE_AH;
	case IPPROTO_ESP: return SADB_SATYPE_ESP;
	case IPPROTO_IPCOMP: return SADB_X_SATYPE_IPCOMP;
	case IPPROTO_TCP: return SADB_X_SATYPE_TCPSIGNATURE;
	default: return 0;
	}
}

int
key_parse(struct mbuf *m, struct socket *so)
{
	if (m == nullptr || so == nullptr)
		panic("key_parse: NULL pointer is passed.");
	if (m->m_len < (int)sizeof(struct sadb_msg)) {
		m = m_pullup(m, sizeof(struct sadb_msg));
		if (m == nullptr)
			return ENOBUFS;
	}
	auto *msg = key_mtod<struct sadb_msg *>(m);
	if (!(m->m_flags & M_PKTHDR)) {
		KEYLOG("key_parse: invalid message length.\n");
		pfkeystat.bad_length++;
		return parse_error(so, m, msg, EINVAL);
	}
	if (msg->sadb_msg_version != PF_KEY_V2) {
		KEYLOG("key_parse: PF_KEY version %u is mismatched.\n", msg->sadb_msg_version);
		pfkeystat.bad_version++;
		return parse_error(so, m, msg, EINVAL);
	}
	if (msg->sadb_msg_type > SADB_MAX) {
		KEYLOG("key_parse: invalid type %u is passed.\n", msg->sadb_msg_type);
		pfkeystat.bad_type++;
		return parse_error(so, m, msg, EINVAL);
	}
	if (m->m_pkthdr.len > MCLBYTES) {
		m_freem(m);
		return ENOBUFS;
	}
	if (m->m_next != nullptr) {
		int len = m->m_pkthdr.len;
		struct mbuf *n = m_gethdr(M_DONTWAIT, MT_DATA);
		if (n != nullptr && len > MHLEN) {
			m_clget(n, M_DONTWAIT);
			if (!(n->m_flags & MB_EXTERNAL)) {
				m_free(n);
				n = nullptr;
			}
		}
		if (n == nullptr) {
			m_freem(m);
			return ENOBUFS;
		}
		m_copydata(m, 0, len, key_mtod<caddr_t>(n));
		n->m_pkthdr.len = n->m_len = len;
		n->m_next = nullptr;
		m_freem(m);
		m = n;
	}

	struct key_msghdr mh;
	msg = key_mtod<struct sadb_msg *>(m);
	if (msg->sadb_msg_type == SADB_X_PROMISC &&
	    PFKEY_UNUNIT64(msg->sadb_msg_len) > sizeof(struct sadb_msg)) {
		/* The body is a whole message, checked by key_promisc before it goes on. */
		memset(&mh, 0, sizeof(mh));
		mh.msg = msg;
		mh.ext[0] = reinterpret_cast<struct sadb_ext *>(msg);
	} else {
		int error = key_align(m, &mh);
		if (error)
			return error;
		msg = mh.msg;
	}

	uint8_t satype = msg->sadb_msg_satype;
	uint8_t type = msg->sadb_msg_type;
	switch (satype) {
	case SADB_SATYPE_UNSPEC:
		if ((type >= SADB_GETSPI && type <= SADB_ACQUIRE) || type == SADB_EXPIRE) {
			KEYLOG("key_parse: must specify satype when msg type=%u.\n", type);
			pfkeystat.bad_satype++;
			return parse_error(so, m, msg, EINVAL);
		}
		break;
	case 1:
		if (type != SADB_X_PROMISC) {
			KEYLOG("key_parse: invalid type %u is passed.\n", satype);
			pfkeystat.bad_satype++;
			return parse_error(so, m, msg, EINVAL);
		}
		break;
	case SADB_SATYPE_AH:
	case SADB_SATYPE_ESP:
	case SADB_X_SATYPE_IPCOMP:
	case SADB_X_SATYPE_TCPSIGNATURE:
		if ((type >= SADB_X_SPDUPDATE && type <= SADB_X_SPDGET) ||
		    (type >= SADB_X_SPDDUMP && type <= SADB_X_SPDSETIDX) ||
		    type == SADB_X_SPDDELETE2) {
			KEYLOG("key_parse: illegal satype=%u\n", satype);
			pfkeystat.bad_satype++;
			return parse_error(so, m, msg, EINVAL);
		}
		break;
	case SADB_SATYPE_RSVP:
	case SADB_SATYPE_OSPFV2:
	case SADB_SATYPE_RIPV2:
	case SADB_SATYPE_MIP:
		KEYLOG("key_parse: type %u isn't supported.\n", satype);
		pfkeystat.bad_satype++;
		return parse_error(so, m, msg, EOPNOTSUPP);
	default:
		KEYLOG("key_parse: invalid type %u is passed.\n", satype);
		pfkeystat.bad_satype++;
		return parse_error(so, m, msg, EINVAL);
	}

	if (mh.ext[SADB_EXT_ADDRESS_SRC] != nullptr && mh.ext[SADB_EXT_ADDRESS_DST] != nullptr) {
		auto *src0 = reinterpret_cast<struct sadb_address *>(mh.ext[SADB_EXT_ADDRESS_SRC]);
		auto *dst0 = reinterpret_cast<struct sadb_address *>(mh.ext[SADB_EXT_ADDRESS_DST]);
		auto *src = reinterpret_cast<const struct sockaddr *>(src0 + 1);
		auto *dst = reinterpret_cast<const struct sockaddr *>(dst0 + 1);
		int aerr = 0;
		unsigned plen = 0;
		if (src0->sadb_address_proto != dst0->sadb_address_proto) {
			KEYLOG("key_parse: upper layer protocol mismatched.\n");
			aerr = EINVAL;
		} else if (src->sa_family != dst->sa_family) {
			KEYLOG("key_parse: address family mismatched.\n");
			aerr = EINVAL;
		} else if (src->sa_len != dst->sa_len) {
			KEYLOG("key_parse: address struct size mismatched.\n");
			aerr = EINVAL;
		} else if (src->sa_family == AF_INET) {
			if (src->sa_len != sizeof(struct sockaddr_in))
				aerr = EINVAL;
			plen = 32;
		} else if (src->sa_family == AF_INET6) {
			if (src->sa_len != sizeof(struct sockaddr_in6))
				aerr = EINVAL;
			plen = 128;
		} else {
			KEYLOG("key_parse: unsupported address family.\n");
			aerr = EAFNOSUPPORT;
		}
		if (aerr == 0 && (src0->sadb_address_prefixlen > plen ||
				     dst0->sadb_address_prefixlen > plen)) {
			KEYLOG("key_parse: illegal prefixlen.\n");
			aerr = EINVAL;
		}
		if (aerr != 0) {
			pfkeystat.bad_address++;
			return parse_error(so, m, msg, aerr);
		}
	}

	if (key_handler_table[type] == nullptr) {
		pfkeystat.bad_type++;
		return parse_error(so, m, msg, EINVAL);
	}
	return (*key_handler_table[type])(so, m, &mh);
}

int
key_align(struct mbuf *m, struct key_msghdr *mhp)
{
	if (m == nullptr || mhp == nullptr)
		panic("key_align: NULL pointer is passed.");
	if (m->m_len < (int)sizeof(struct sadb_msg))
		panic("invalid mbuf passed to key_align");
	memset(mhp, 0, sizeof(*mhp));
	mhp->msg = key_mtod<struct sadb_msg *>(m);
	mhp->ext[0] = reinterpret_cast<struct sadb_ext *>(mhp->msg);
	int end = (int)PFKEY_UNUNIT64(mhp->msg->sadb_msg_len);
	int off = sizeof(struct sadb_msg);
	while (off < end) {
		int toff;
		struct mbuf *n = m_pulldown(m, off, sizeof(struct sadb_ext), &toff);
		if (n == nullptr)
			return ENOBUFS;
		auto *ext = reinterpret_cast<struct sadb_ext *>(key_mtod<caddr_t>(n) + toff);
		unsigned t = ext->sadb_ext_type;
		if (t == SADB_EXT_RESERVED || t == SADB_X_EXT_KMPRIVATE || t > SADB_EXT_MAX) {
			KEYLOG("key_align: invalid ext_type %u is passed.\n", t);
			m_freem(m);
			pfkeystat.bad_ext_type++;
			return EINVAL;
		}
		if (mhp->ext[t] != nullptr) {
			KEYLOG("key_align: duplicate ext_type %u is passed.\n", t);
			m_freem(m);
			pfkeystat.dup_ext++;
			return EINVAL;
		}
		int extlen = (int)PFKEY_UNUNIT64(ext->sadb_ext_len);
		if (extlen > end - off) {
			/* Runs past the message: nothing behind its header is read. */
			m_freem(m);
			if (!ext_len_ok(t, extlen)) {
				pfkeystat.bad_length++;
				return EINVAL;
			}
			return ENOBUFS;
		}
		n = m_pulldown(m, off, extlen, &toff);
		if (n == nullptr)
			return ENOBUFS;
		ext = reinterpret_cast<struct sadb_ext *>(key_mtod<caddr_t>(n) + toff);
		if (key_check_ext(ext, extlen) != 0) {
			m_freem(m);
			pfkeystat.bad_length++;
			return EINVAL;
		}
		mhp->ext[t] = reinterpret_cast<struct sadb_ext *>(key_mtod<caddr_t>(n) + toff);
		mhp->extoff[t] = off;
		mhp->extlen[t] = extlen;
		off += extlen;
	}
	if (off != end) {
		m_freem(m);
		pfkeystat.bad_length++;
		return EINVAL;
	}
	return 0;
}

/* The caller has made len bytes of the extension contiguous. */
int
key_check_ext(const struct sadb_ext *ext, int len)
{
	if (len != (int)PFKEY_UNUNIT64(ext->sadb_ext_len))
		return EINVAL;
	unsigned t = ext->sadb_ext_type;
	if (t > SADB_EXT_MAX)
		return EINVAL;
	if (!ext_len_ok(t, len))
		return EINVAL;
	switch (t) {
	case SADB_EXT_ADDRESS_SRC:
	case SADB_EXT_ADDRESS_DST:
	case SADB_EXT_ADDRESS_PROXY: {
		if (len <= (int)sizeof(struct sadb_address))
			return EINVAL;
		auto *sa = reinterpret_cast<const struct sockaddr *>(
		    reinterpret_cast<const uint8_t *>(ext) + sizeof(struct sadb_address));
		if (len != (int)(sizeof(struct sadb_address) + PFKEY_ALIGN8(sa->sa_len)))
			return EINVAL;
		break;
	}
	case SADB_EXT_IDENTITY_SRC:
	case SADB_EXT_IDENTITY_DST: {
		auto *id = reinterpret_cast<const struct sadb_ident *>(ext);
		if (id->sadb_ident_type != SADB_X_IDENTTYPE_ADDR)
			break;
		if (len <= (int)sizeof(struct sadb_ident))
			return EINVAL;
		auto *sa = reinterpret_cast<const struct sockaddr *>(id + 1);
		if (len != (int)(sizeof(struct sadb_ident) + PFKEY_ALIGN8(sa->sa_len)))
			return EINVAL;
		break;
	}
	default:
		break;
	}
	return 0;
}

int
key_senderror(struct socket *so, struct mbuf *m, int code)
{
	if (m->m_len < (int)sizeof(struct sadb_msg))
		panic("invalid mbuf passed to key_senderror");
	key_mtod<struct sadb_msg *>(m)->sadb_msg_errno = (uint8_t)code;
	return key_sendup_mbuf(so, m, KEY_SENDUP_ONE);
}

struct mbuf *
key_gather(struct mbuf *m, const struct key_msghdr *mhp, int ndeep, int nitem, ...)
{
	if (m == nullptr || mhp == nullptr)
		panic("null pointer passed to key_gather");
	va_list ap;
	va_start(ap, nitem);
	struct mbuf *result = nullptr;
	for (int i = 0; i < nitem; i++) {
		int idx = va_arg(ap, int);
		if (idx < 0 || idx > SADB_EXT_MAX)
			goto fail;
		if (idx != SADB_EXT_RESERVED && (mhp->ext[idx] == nullptr || mhp->extlen[idx] == 0))
			continue;
		struct mbuf *n;
		if (idx == SADB_EXT_RESERVED) {
			n = m_gethdr(M_DONTWAIT, MT_DATA);
			if (n == nullptr)
				goto fail;
			n->m_len = sizeof(struct sadb_msg);
			n->m_next = nullptr;
			m_copydata(m, 0, sizeof(struct sadb_msg), key_mtod<caddr_t>(n));
		} else if (i < ndeep) {
			int len = mhp->extlen[idx];
			n = key_mbuf_alloc(len);
			if (n == nullptr)
				goto fail;
			if (n->m_next != nullptr) {
				m_freem(n);
				goto fail;
			}
			m_copydata(m, mhp->extoff[idx], len, key_mtod<caddr_t>(n));
		} else {
			n = m_copym(m, mhp->extoff[idx], mhp->extlen[idx], M_DONTWAIT);
			if (n == nullptr)
				goto fail;
		}
		if (result == nullptr)
			result = n;
		else
			m_cat(result, n);
	}
	va_end(ap);
	if (result == nullptr || !(result->m_flags & M_PKTHDR)) {
		m_freem(result);
		return nullptr;
	}
	result->m_pkthdr.len = 0;
	for (struct mbuf *n = result; n != nullptr; n = n->m_next)
		result->m_pkthdr.len += n->m_len;
	return result;
fail:
	va_end(ap);
	m_freem(result);
	return nullptr;
}

struct mbuf *
key_mbuf_alloc(int len)
{
	struct mbuf *top = nullptr, **tail = &top;
	while (len > 0) {
		struct mbuf *n = m_get(M_DONTWAIT, MT_DATA);
		if (n == nullptr) {
			m_freem(top);
			return nullptr;
		}
		if (len > MLEN) {
			m_clget(n, M_DONTWAIT);
			if (!(n->m_flags & MB_EXTERNAL)) {
				m_free(n);
				m_freem(top);
				return nullptr;
			}
		}
		int room = m_area_size(n);
		int l = len < room ? len : room;
		m_align(n, l);
		n->m_len = l;
		*tail = n;
		tail = &n->m_next;
		len -= l;
	}
	return top;
}

namespace {

/* One zero-filled record in one contiguous buffer. */
struct mbuf *
record_buf(int len)
{
	struct mbuf *m = key_mbuf_alloc(len);
	if (m == nullptr)
		return nullptr;
	if (m->m_next != nullptr) {
		m_freem(m);
		return nullptr;
	}
	memset(key_mtod<caddr_t>(m), 0, (size_t)len);
	return m;
}

} // namespace

struct mbuf *
key_build_msg(uint8_t type, int len, uint8_t satype, uint32_t seq, uint32_t pid,
    uint16_t reserved)
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return nullptr;
	m_align(m, sizeof(struct sadb_msg));
	m->m_len = m->m_pkthdr.len = sizeof(struct sadb_msg);
	auto *p = key_mtod<struct sadb_msg *>(m);
	memset(p, 0, sizeof(*p));
	p->sadb_msg_version = PF_KEY_V2;
	p->sadb_msg_type = type;
	p->sadb_msg_errno = 0;
	p->sadb_msg_satype = satype;
	p->sadb_msg_len = (uint16_t)PFKEY_UNIT64((unsigned)len);
	p->sadb_msg_reserved = reserved;
	p->sadb_msg_seq = seq;
	p->sadb_msg_pid = pid;
	return m;
}

struct mbuf *
key_cat_parts(struct mbuf *m, struct mbuf **parts, int n)
{
	bool failed = false;
	for (int i = 0; i < n; i++) {
		if (parts[i] == nullptr)
			failed = true;
		else
			m_cat(m, parts[i]);
	}
	if (failed) {
		m_freem(m);
		return nullptr;
	}
	int len = 0;
	for (struct mbuf *p = m; p != nullptr; p = p->m_next)
		len += p->m_len;
	m->m_pkthdr.len = len;
	key_mtod<struct sadb_msg *>(m)->sadb_msg_len = (uint16_t)PFKEY_UNIT64((unsigned)len);
	return m;
}

struct mbuf *
key_build_sa(const struct secasvar *sav)
{
	struct mbuf *m = record_buf(sizeof(struct sadb_sa));
	if (m == nullptr)
		return nullptr;
	auto *p = key_mtod<struct sadb_sa *>(m);
	p->sadb_sa_len = PFKEY_UNIT64(sizeof(struct sadb_sa));
	p->sadb_sa_exttype = SADB_EXT_SA;
	p->sadb_sa_spi = sav->spi;
	p->sadb_sa_replay = sav->replay != nullptr ? (uint8_t)sav->replay->wsize : 0;
	p->sadb_sa_state = sav->state;
	p->sadb_sa_auth = sav->alg_auth;
	p->sadb_sa_encrypt = sav->alg_enc;
	p->sadb_sa_flags = sav->flags;
	return m;
}

struct mbuf *
key_build_addr(uint16_t exttype, const struct sockaddr *sa, uint8_t prefixlen,
    uint16_t ul_proto)
{
	int len = (int)(sizeof(struct sadb_address) + PFKEY_ALIGN8(sa->sa_len));
	struct mbuf *m = record_buf(len);
	if (m == nullptr)
		return nullptr;
	auto *p = key_mtod<struct sadb_address *>(m);
	p->sadb_address_len = (uint16_t)PFKEY_UNIT64((unsigned)len);
	p->sadb_address_exttype = exttype;
	p->sadb_address_proto = (uint8_t)ul_proto;
	if (prefixlen == PFKEY_PREFIX_FULL) {
		if (sa->sa_family == AF_INET)
			prefixlen = 32;
		else if (sa->sa_family == AF_INET6)
			prefixlen = 128;
	}
	p->sadb_address_prefixlen = prefixlen;
	memcpy(p + 1, sa, sa->sa_len);
	return m;
}

struct mbuf *
key_build_sa2(uint8_t mode, uint32_t seq, uint16_t reqid)
{
	struct mbuf *m = record_buf(sizeof(struct sadb_x_sa2));
	if (m == nullptr)
		return nullptr;
	auto *p = key_mtod<struct sadb_x_sa2 *>(m);
	p->sadb_x_sa2_len = PFKEY_UNIT64(sizeof(struct sadb_x_sa2));
	p->sadb_x_sa2_exttype = SADB_X_EXT_SA2;
	p->sadb_x_sa2_mode = mode;
	p->sadb_x_sa2_sequence = seq;
	p->sadb_x_sa2_reqid = reqid;
	return m;
}

struct mbuf *
key_build_natt_type(uint8_t type)
{
	struct mbuf *m = record_buf(sizeof(struct sadb_x_nat_t_type));
	if (m == nullptr)
		return nullptr;
	auto *p = key_mtod<struct sadb_x_nat_t_type *>(m);
	p->sadb_x_nat_t_type_len = PFKEY_UNIT64(sizeof(*p));
	p->sadb_x_nat_t_type_exttype = SADB_X_EXT_NATT_TYPE;
	p->sadb_x_nat_t_type_type = type;
	return m;
}

struct mbuf *
key_build_natt_port(uint16_t port, uint16_t exttype)
{
	struct mbuf *m = record_buf(sizeof(struct sadb_x_nat_t_port));
	if (m == nullptr)
		return nullptr;
	auto *p = key_mtod<struct sadb_x_nat_t_port *>(m);
	p->sadb_x_nat_t_port_len = PFKEY_UNIT64(sizeof(*p));
	p->sadb_x_nat_t_port_exttype = exttype;
	p->sadb_x_nat_t_port_port = port;
	return m;
}

struct mbuf *
key_build_lifetime(uint16_t exttype, uint32_t alloc, uint64_t bytes, uint64_t addtime,
    uint64_t usetime)
{
	struct mbuf *m = record_buf(sizeof(struct sadb_lifetime));
	if (m == nullptr)
		return nullptr;
	auto *p = key_mtod<struct sadb_lifetime *>(m);
	p->sadb_lifetime_len = PFKEY_UNIT64(sizeof(*p));
	p->sadb_lifetime_exttype = exttype;
	p->sadb_lifetime_allocations = alloc;
	p->sadb_lifetime_bytes = bytes;
	p->sadb_lifetime_addtime = addtime;
	p->sadb_lifetime_usetime = usetime;
	return m;
}

struct mbuf *
key_build_policy(uint16_t type, uint8_t dir, uint32_t id)
{
	struct mbuf *m = record_buf(sizeof(struct sadb_x_policy));
	if (m == nullptr)
		return nullptr;
	auto *p = key_mtod<struct sadb_x_policy *>(m);
	p->sadb_x_policy_len = PFKEY_UNIT64(sizeof(*p));
	p->sadb_x_policy_exttype = SADB_X_EXT_POLICY;
	p->sadb_x_policy_type = type;
	p->sadb_x_policy_dir = dir;
	p->sadb_x_policy_id = id;
	return m;
}

uint16_t
key_portfromsaddr(const struct sockaddr *sa)
{
	switch (sa->sa_family) {
	case AF_INET:
		return reinterpret_cast<const struct sockaddr_in *>(sa)->sin_port;
	case AF_INET6:
		return reinterpret_cast<const struct sockaddr_in6 *>(sa)->sin6_port;
	default:
		printf("key_portfromsaddr: unexpected address family\n");
		return 0;
	}
}

void
key_porttosaddr(struct sockaddr *sa, uint16_t port)
{
	switch (sa->sa_family) {
	case AF_INET:
		reinterpret_cast<struct sockaddr_in *>(sa)->sin_port = port;
		break;
	case AF_INET6:
		reinterpret_cast<struct sockaddr_in6 *>(sa)->sin6_port = port;
		break;
	default:
		printf("key_porttosaddr: unexpected address family %d\n", sa->sa_family);
		break;
	}
}

int
key_checksalen(const struct sockaddr *sa)
{
	switch (sa->sa_family) {
	case AF_INET:
		return sa->sa_len == sizeof(struct sockaddr_in) ? 0 : -1;
	case AF_INET6:
		return sa->sa_len == sizeof(struct sockaddr_in6) ? 0 : -1;
	default:
		printf("key_checksalen: unexpected sa_family %d\n", sa->sa_family);
		return -1;
	}
}

KERNEL_END
