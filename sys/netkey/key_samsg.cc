// The PF_KEY requests that create, change, read and remove SAs, and the SPI allocator.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/log.h"
#include "kern/mbuf.h"
#include "kern/socket.h"
#include "lib/kernel-support/libkern.h"
#include "machine/intr.h"
#include "netinet/in.h"
#include "netkey/key.h"
#include "netkey/keysock.h"

// Handles the PF_KEY requests on SAs, each arriving as a raw message m and its parsed index mhp. A
// handler first checks the SA type, the required extensions and the address lengths, then builds
// an SA index and walks the shared head list key_sah_list and the SPI hash. SAs are made either by
// key_getspi followed by key_update, or by key_add alone; both ways end in key_mature and
// update_add_finish. A refusal normally hands m to key_senderror, while success builds the reply
// before m is freed or reused, and sends it to one socket or to all.
KERNEL_BEGIN

#define KEYLOG(...)						\
	do {							\
		if (ipsec_debug)				\
			log(LOG_DEBUG, __VA_ARGS__);		\
	} while (0)

namespace {

// The socket address lies directly behind the sadb_address header. The extension is not tested for
// null, so have_addrs must have succeeded before this is called.
const struct sockaddr *
ext_addr(const struct key_msghdr *mhp, int t)
{
	return reinterpret_cast<const struct sockaddr *>(
	    reinterpret_cast<const uint8_t *>(mhp->ext[t]) + sizeof(struct sadb_address));
}

// Proves only that both address extensions exist and hold their fixed header. The socket address
// behind the header is judged by addrs_sized, which has to come second because it reads through
// these pointers.
bool
have_addrs(const struct key_msghdr *mhp)
{
	return mhp->ext[SADB_EXT_ADDRESS_SRC] != nullptr &&
	    mhp->ext[SADB_EXT_ADDRESS_DST] != nullptr &&
	    mhp->extlen[SADB_EXT_ADDRESS_SRC] >= (int)sizeof(struct sadb_address) &&
	    mhp->extlen[SADB_EXT_ADDRESS_DST] >= (int)sizeof(struct sadb_address);
}

bool
addrs_sized(const struct key_msghdr *mhp)
{
	return key_checksalen(ext_addr(mhp, SADB_EXT_ADDRESS_SRC)) == 0 &&
	    key_checksalen(ext_addr(mhp, SADB_EXT_ADDRESS_DST)) == 0;
}

void
copy_addr(struct key_sockaddr_storage *to, const struct sockaddr *sa)
{
	// Copies sa_len bytes, capped at the size of the destination so that a large sa_len cannot
	// write past it. Bytes beyond a shorter address are left as they were.
	size_t len = sa->sa_len < sizeof(*to) ? sa->sa_len : sizeof(*to);
	memcpy(to, sa, len);
}

/* The SA index of a request; mode and request id from SA2 only when asked. */
void
make_saidx(const struct key_msghdr *mhp, uint16_t proto, bool with_sa2, struct secasindex *idx)
{
	// Clearing first gives the bytes after a short address a known value: a 16-byte sockaddr_in
	// leaves the rest of its storage zero. Mode and request id also stay 0 when SA2 is absent or
	// not asked for, as in GET and DELETE.
	memset(idx, 0, sizeof(*idx));
	copy_addr(&idx->src, ext_addr(mhp, SADB_EXT_ADDRESS_SRC));
	copy_addr(&idx->dst, ext_addr(mhp, SADB_EXT_ADDRESS_DST));
	idx->proto = proto;
	if (with_sa2 && mhp->ext[SADB_X_EXT_SA2] != nullptr) {
		auto *sa2 = reinterpret_cast<const struct sadb_x_sa2 *>(mhp->ext[SADB_X_EXT_SA2]);
		idx->mode = sa2->sadb_x_sa2_mode;
		idx->reqid = (uint16_t)sa2->sadb_x_sa2_reqid;
	}
}

// Finishes a reply header copied from the request: clears the error and sets the length in 64-bit
// units, so 80 bytes become 10. m_pkthdr.len must already be right, and the header must be
// contiguous in the first buffer.
void
set_msglen(struct mbuf *n)
{
	auto *msg = key_mtod<struct sadb_msg *>(n);
	msg->sadb_msg_errno = 0;
	msg->sadb_msg_len = (uint16_t)PFKEY_UNIT64((unsigned)n->m_pkthdr.len);
}

/*
 * The NAT-traversal records must all be well formed before the SA changes, so that a
 * refused message leaves it as it was.
 */
int
natt_check(const struct key_msghdr *mhp, const char *who)
{
	// The type and the two ports count only as a set; natt_apply uses the same test before it
	// reads them.
	if (mhp->ext[SADB_X_EXT_NATT_TYPE] == nullptr || mhp->ext[SADB_X_EXT_NATT_SPORT] == nullptr ||
	    mhp->ext[SADB_X_EXT_NATT_DPORT] == nullptr)
		return 0;
	if (mhp->extlen[SADB_X_EXT_NATT_TYPE] < 8 || mhp->extlen[SADB_X_EXT_NATT_SPORT] < 8 ||
	    mhp->extlen[SADB_X_EXT_NATT_DPORT] < 8) {
		KEYLOG("%s: invalid message.\n", who);
		return EINVAL;
	}
	if (mhp->ext[SADB_X_EXT_NATT_OA] != nullptr && mhp->extlen[SADB_X_EXT_NATT_OA] < 8) {
		KEYLOG("%s: invalid message\n", who);
		return EINVAL;
	}
	if (mhp->ext[SADB_X_EXT_NATT_OPT] != nullptr && mhp->extlen[SADB_X_EXT_NATT_OPT] < 8) {
		KEYLOG("key_update: invalid message\n");
		return EINVAL;
	}
	return 0;
}

// Must run after key_setsaval, which resets natt_type and natt_opt to 0 and would wipe what is
// stored here. The ports are written into the addresses of the head, not of the SA, and
// key_sa_dumpmsg reads them back from there.
void
natt_apply(struct secasvar *sav, const struct key_msghdr *mhp, const char *oa_note)
{
	if (mhp->ext[SADB_X_EXT_NATT_OA] != nullptr)
		printf("%s", oa_note);
	if (mhp->ext[SADB_X_EXT_NATT_TYPE] != nullptr && mhp->ext[SADB_X_EXT_NATT_SPORT] != nullptr &&
	    mhp->ext[SADB_X_EXT_NATT_DPORT] != nullptr) {
		auto *type = reinterpret_cast<const struct sadb_x_nat_t_type *>(
		    mhp->ext[SADB_X_EXT_NATT_TYPE]);
		auto *sport = reinterpret_cast<const struct sadb_x_nat_t_port *>(
		    mhp->ext[SADB_X_EXT_NATT_SPORT]);
		auto *dport = reinterpret_cast<const struct sadb_x_nat_t_port *>(
		    mhp->ext[SADB_X_EXT_NATT_DPORT]);
		sav->natt_type = type->sadb_x_nat_t_type_type;
		key_porttosaddr(key_sa(&sav->sah->saidx.src), sport->sadb_x_nat_t_port_port);
		key_porttosaddr(key_sa(&sav->sah->saidx.dst), dport->sadb_x_nat_t_port_port);
	}
	if (mhp->ext[SADB_X_EXT_NATT_OPT] != nullptr)
		sav->natt_opt = reinterpret_cast<const struct sadb_x_nat_t_frag *>(
		    mhp->ext[SADB_X_EXT_NATT_OPT])->sadb_x_nat_t_frag_fraglen;
	else
		sav->natt_opt = 0xffff;
}

/* The required extensions of UPDATE and ADD. */
bool
update_add_complete(const struct key_msghdr *mhp)
{
	uint8_t satype = mhp->msg->sadb_msg_satype;
	if (mhp->ext[SADB_EXT_SA] == nullptr || !have_addrs(mhp))
		return false;
	// ESP needs the encryption key extension even with the null cipher; a bare header serves then,
	// as key_setsaval accepts it.
	if (satype == SADB_SATYPE_ESP && mhp->ext[SADB_EXT_KEY_ENCRYPT] == nullptr)
		return false;
	if (satype == SADB_SATYPE_AH && mhp->ext[SADB_EXT_KEY_AUTH] == nullptr)
		return false;
	// Hard and soft lifetimes must be given together or both left out.
	if ((mhp->ext[SADB_EXT_LIFETIME_HARD] != nullptr) !=
	    (mhp->ext[SADB_EXT_LIFETIME_SOFT] != nullptr))
		return false;
	return mhp->extlen[SADB_EXT_SA] >= (int)sizeof(struct sadb_sa);
}

/* The first live head matching the addresses that has an SA with this SPI. */
struct secasvar *
find_by_addrs(const struct secasindex *idx, uint32_t spi)
{
	// Several heads can share the same addresses, for instance with different modes, so a head
	// without this SPI does not end the search.
	for (struct secashead *sah = list_first(&key_sah_list); sah != nullptr;
	    sah = list_next(sah, &secashead::chain)) {
		if (sah->state == SADB_SASTATE_DEAD || !key_saidx_match_addrs(&sah->saidx, idx))
			continue;
		struct secasvar *sav = key_find_sav_by_spi(sah, spi);
		if (sav != nullptr)
			return sav;
	}
	return nullptr;
}

// Serves a DELETE that names no SA. It kills the mature and dying SAs under every live head that
// matches the addresses, and leaves larval ones alone, so a negotiation in progress keeps its SPI.
// The heads themselves stay alive.
int
key_delete_all(struct socket *so, struct mbuf *m, const struct key_msghdr *mhp, uint16_t proto)
{
	if (!addrs_sized(mhp))
		return key_senderror(so, m, EINVAL);
	struct secasindex idx;
	make_saidx(mhp, proto, false, &idx);
	for (struct secashead *sah = list_first(&key_sah_list); sah != nullptr;
	    sah = list_next(sah, &secashead::chain)) {
		if (sah->state == SADB_SASTATE_DEAD || !key_saidx_match_addrs(&sah->saidx, &idx))
			continue;
		static const uint8_t states[] = {SADB_SASTATE_MATURE, SADB_SASTATE_DYING};
		for (uint8_t state : states) {
			for (struct secasvar *sav = list_first(&sah->savtree[state]), *next;
			    sav != nullptr; sav = next) {
				// The successor is read first because the SA changes state and loses a reference
				// below, after which its chain link can no longer be relied on.
				next = list_next(sav, &secasvar::chain);
				if (sav->state != state) {
					KEYLOG("key_delete_all: invalid sav->state "
					       "(queue: %u SA: %u)\n", state, sav->state);
					continue;
				}
				key_sa_chgstate(sav, SADB_SASTATE_DEAD);
				key_freesav(sav);
			}
		}
	}
	struct mbuf *n = key_gather(m, mhp, 1, 3, SADB_EXT_RESERVED, SADB_EXT_ADDRESS_SRC,
	    SADB_EXT_ADDRESS_DST);
	// The SAs are already gone here: ENOBUFS means that the notice could not be built, not that
	// nothing was deleted.
	if (n == nullptr)
		return key_senderror(so, m, ENOBUFS);
	set_msglen(n);
	m_freem(m);
	return key_sendup_mbuf(so, n, KEY_SENDUP_ALL);
}

} // namespace

// Looks for a live SA that already uses this SPI for traffic to this host. The spi argument is in
// host order, while the hash and the stored value use network order. The same SPI towards another
// host is no clash, because the receiver of the traffic chooses the SPI.
struct secasvar *
key_checkspidup(const struct secasindex *saidx, uint32_t spi)
{
	if (saidx->src.ss_family != saidx->dst.ss_family) {
		KEYLOG("key_checkspidup: address family mismatched.\n");
		return nullptr;
	}
	uint32_t nspi = htonl(spi);
	for (struct secasvar *sav = list_first(&key_spi_hash[key_spi_bucket(nspi)]);
	    sav != nullptr; sav = list_next(sav, &secasvar::spihash)) {
		// An SA that key_newsa has hashed but not yet given a head must be passed over, since the
		// next test reads its destination address through the head.
		if (sav->spi != nspi || sav->state == SADB_SASTATE_DEAD || sav->sah == nullptr)
			continue;
		if (key_ismyaddr(key_sa(&sav->sah->saidx.dst)))
			return sav;
	}
	return nullptr;
}

// Picks an unused SPI and returns it in host order, or 0 on failure. Without a range from the
// caller the key_spi_minval and key_spi_maxval settings apply. Nothing is reserved: the SPI is
// taken only when key_getspi stores it in an SA.
uint32_t
key_do_getnewspi(const struct sadb_spirange *range, const struct secasindex *saidx)
{
	uint32_t min = range != nullptr ? range->sadb_spirange_min : key_spi_minval;
	uint32_t max = range != nullptr ? range->sadb_spirange_max : key_spi_maxval;
	// IPComp CPIs have 16 bits, so both ends are capped: 300 to 0x20000 becomes 300 to 0xffff, and
	// 0x20000 to 0x30000 collapses to the single value 0xffff, which the min == max branch
	// handles.
	if (saidx->proto == IPPROTO_IPCOMP) {
		if (min > 0xffff)
			min = 0xffff;
		if (max > 0xffff)
			max = 0xffff;
		if (max < min) {
			uint32_t t = min;
			min = max;
			max = t;
		}
	}
	uint32_t newspi = 0;
	int tried;
	// A range of one value is a request for that very SPI, so it is tried once and not replaced by
	// another if taken.
	if (min == max) {
		tried = 1;
		if (key_checkspidup(saidx, min) != nullptr) {
			KEYLOG("key_do_getnewspi: SPI %u exists already.\n", min);
			return 0;
		}
		newspi = min;
	} else {
		uint32_t span = max - min + 1;
		int count = key_spi_trycnt;
		for (tried = 0; count > 0; count--) {
			tried++;
			uint32_t r = key_random32();
			// For 256 to 511 the span is 256, so a random 1000 gives 256 + 232 = 488. The full
			// range 0 to 0xffffffff makes the span wrap to 0; the random number is then used as it
			// is, which also avoids a division by zero.
			uint32_t cand = span == 0 ? r : min + r % span;
			if (key_checkspidup(saidx, cand) == nullptr) {
				newspi = cand;
				break;
			}
		}
		// A hit leaves the loop before count is lowered, so count is 0 only when all tries were
		// used up. A drawn SPI of 0 is treated as a failure too, because 0 is what callers take
		// for one.
		if (count == 0 || newspi == 0) {
			KEYLOG("key_do_getnewspi: to allocate spi is failed.\n");
			return 0;
		}
	}
	// A running average that gives the latest request half the weight: 4 so far and 2 tries now
	// make 3.
	keystat = (keystat + tried) / 2;
	return newspi;
}

// Reserves an SPI by creating a larval SA that carries it; key_update later supplies the keys. The
// reply holds the header, the SA record and the two addresses, and goes only to the asking socket.
int
key_getspi(struct socket *so, struct mbuf *m, const struct key_msghdr *mhp)
{
	if (so == nullptr || m == nullptr || mhp == nullptr || mhp->msg == nullptr)
		panic("key_getspi: NULL pointer is passed.");
	if (!have_addrs(mhp)) {
		KEYLOG("key_getspi: invalid message is passed.\n");
		return key_senderror(so, m, EINVAL);
	}
	uint16_t proto = key_satype_to_proto(mhp->msg->sadb_msg_satype);
	if (proto == 0) {
		KEYLOG("key_getspi: invalid satype is passed.\n");
		return key_senderror(so, m, EINVAL);
	}
	if (!addrs_sized(mhp))
		return key_senderror(so, m, EINVAL);
	struct secasindex idx;
	make_saidx(mhp, proto, true, &idx);
	uint32_t spi = key_do_getnewspi(
	    reinterpret_cast<const struct sadb_spirange *>(mhp->ext[SADB_EXT_SPIRANGE]), &idx);
	if (spi == 0)
		return key_senderror(so, m, EINVAL);
	// The SPI is chosen before a head is looked up or created, so a request that finds no free SPI
	// does not leave an empty head behind.
	struct secashead *sah = key_find_sah(&idx);
	if (sah == nullptr) {
		sah = key_newsaidx(&idx);
		if (sah == nullptr) {
			KEYLOG("key_getspi: No more memory.\n");
			return key_senderror(so, m, ENOBUFS);
		}
	}
	int error;
	struct secasvar *sav = key_newsa(m, mhp, sah, &error);
	if (sav == nullptr)
		return key_senderror(so, m, error);
	// key_newsa gave the SA an SPI of 0, so the chosen one is set now, converted to network order.
	// From here on key_checkspidup can find it if the destination is local.
	key_sa_setspi(sav, htonl(spi));
	// A nonzero sequence number may tie this request to a pending acquire. Its time and count
	// start afresh, as someone is now working on it.
	if (mhp->msg->sadb_msg_seq != 0) {
		struct secacq *acq = key_find_acq_by_seq(mhp->msg->sadb_msg_seq);
		if (acq != nullptr) {
			acq->created = (int)time.tv_sec;
			acq->count = 0;
		}
	}
	struct mbuf *n = key_gather(m, mhp, 0, 1, SADB_EXT_RESERVED);
	struct mbuf *parts[3] = {key_build_sa(sav),
	    m_copym(m, mhp->extoff[SADB_EXT_ADDRESS_SRC], mhp->extlen[SADB_EXT_ADDRESS_SRC],
		M_DONTWAIT),
	    m_copym(m, mhp->extoff[SADB_EXT_ADDRESS_DST], mhp->extlen[SADB_EXT_ADDRESS_DST],
		M_DONTWAIT)};
	// Any of the four allocations may have failed, so whatever was obtained is freed together with
	// the request. The larval SA stays in place, and the error goes back as a return value without
	// a reply message.
	if (n == nullptr || parts[0] == nullptr || parts[1] == nullptr || parts[2] == nullptr) {
		m_freem(n);
		for (struct mbuf *p : parts)
			m_freem(p);
		m_freem(m);
		return ENOBUFS;
	}
	/* Header, the new SA record, then copies of the two addresses. */
	for (struct mbuf *p : parts)
		m_cat(n, p);
	// m_cat does not update the packet length, so it is summed by hand. With two 24-byte address
	// extensions it is 16 + 16 + 24 + 24 = 80 bytes. It must be set before set_msglen reads it.
	n->m_pkthdr.len = (int)(sizeof(struct sadb_msg) + sizeof(struct sadb_sa)) +
	    mhp->extlen[SADB_EXT_ADDRESS_SRC] + mhp->extlen[SADB_EXT_ADDRESS_DST];
	set_msglen(n);
	key_mtod<struct sadb_msg *>(n)->sadb_msg_seq = sav->seq;
	m_freem(m);
	return key_sendup_mbuf(so, n, KEY_SENDUP_ONE);
}

namespace {

/* The end shared by UPDATE and ADD: NAT traversal, then the reply to every socket. */
int
update_add_finish(struct socket *so, struct mbuf *m, const struct key_msghdr *mhp,
    struct secasvar *sav, const char *oa_note)
{
	// The SA is already mature when this runs, so a failure to build the reply below reports
	// ENOBUFS although the SA stays in use.
	natt_apply(sav, mhp, oa_note);
	struct mbuf *n = key_getmsgbuf_x1(m, mhp);
	if (n == nullptr) {
		KEYLOG("key_update: No more memory.\n");
		return key_senderror(so, m, ENOBUFS);
	}
	m_freem(m);
	return key_sendup_mbuf(so, n, KEY_SENDUP_ALL);
}

} // namespace

// Gives an existing SA its keys and lifetimes and makes it mature, typically the larval one from
// key_getspi. The head must match the request including the mode and request id from SA2, and the
// SPI must exist under it; nothing is created here.
int
key_update(struct socket *so, struct mbuf *m, const struct key_msghdr *mhp)
{
	if (so == nullptr || m == nullptr || mhp == nullptr || mhp->msg == nullptr)
		panic("key_update: NULL pointer is passed.");
	uint16_t proto = key_satype_to_proto(mhp->msg->sadb_msg_satype);
	if (proto == 0) {
		KEYLOG("key_update: invalid satype is passed.\n");
		return key_senderror(so, m, EINVAL);
	}
	if (!update_add_complete(mhp)) {
		KEYLOG("key_update: invalid message is passed.\n");
		return key_senderror(so, m, EINVAL);
	}
	if (!addrs_sized(mhp))
		return key_senderror(so, m, EINVAL);
	struct secasindex idx;
	make_saidx(mhp, proto, true, &idx);
	struct secashead *sah = key_find_sah(&idx);
	if (sah == nullptr) {
		KEYLOG("key_update: no SA index found.\n");
		return key_senderror(so, m, ENOENT);
	}
	int error = key_setident(sah, m, mhp);
	if (error)
		return key_senderror(so, m, error);
	auto *sa0 = reinterpret_cast<const struct sadb_sa *>(mhp->ext[SADB_EXT_SA]);
	struct secasvar *sav = key_find_sav_by_spi(sah, sa0->sadb_sa_spi);
	if (sav == nullptr) {
		KEYLOG("key_update: no such a SA found (spi:%u)\n", ntohl(sa0->sadb_sa_spi));
		return key_senderror(so, m, EINVAL);
	}
	if (sah->saidx.proto != proto) {
		KEYLOG("key_update: protocol mismatched (DB=%u param=%u)\n", sah->saidx.proto, proto);
		return key_senderror(so, m, EINVAL);
	}
	// Only the process id recorded when the SA was created may update it, so one key daemon cannot
	// take over an SPI that another has reserved.
	if (sav->pid != mhp->msg->sadb_msg_pid) {
		KEYLOG("key_update: pid mismatched (DB:%u param:%u)\n", sav->pid,
		    mhp->msg->sadb_msg_pid);
		return key_senderror(so, m, EINVAL);
	}
	// This is the last check before the SA is touched. key_setsaval begins by releasing the old
	// material, so a refusal after this point can no longer leave the SA as it was.
	error = natt_check(mhp, "key_update");
	if (error)
		return key_senderror(so, m, error);
	error = key_setsaval(sav, m, mhp);
	if (error == 0)
		error = key_mature(sav);
	// The old keys and lifetimes are gone whichever of the two calls failed, so the SA is released
	// instead of being kept half configured.
	if (error) {
		key_freesav(sav);
		return key_senderror(so, m, error);
	}
	return update_add_finish(so, m, mhp, sav, "update: NAT-T OA present\n");
}

// Creates an SA and makes it mature in one step, with an SPI chosen by the sender. Unlike
// key_update it creates the head if none matches, and it refuses an SPI that already exists under
// that head.
int
key_add(struct socket *so, struct mbuf *m, const struct key_msghdr *mhp)
{
	if (so == nullptr || m == nullptr || mhp == nullptr || mhp->msg == nullptr)
		panic("key_add: NULL pointer is passed.");
	uint16_t proto = key_satype_to_proto(mhp->msg->sadb_msg_satype);
	if (proto == 0) {
		KEYLOG("key_add: invalid satype is passed.\n");
		return key_senderror(so, m, EINVAL);
	}
	if (!update_add_complete(mhp)) {
		KEYLOG("key_add: invalid message is passed.\n");
		return key_senderror(so, m, EINVAL);
	}
	if (!addrs_sized(mhp))
		return key_senderror(so, m, EINVAL);
	// Checked before a head is looked up or created, so malformed NAT traversal records leave the
	// database untouched.
	int error = natt_check(mhp, "key_add");
	if (error)
		return key_senderror(so, m, error);
	struct secasindex idx;
	make_saidx(mhp, proto, true, &idx);
	struct secashead *sah = key_find_sah(&idx);
	if (sah == nullptr) {
		sah = key_newsaidx(&idx);
		if (sah == nullptr) {
			KEYLOG("key_add: No more memory.\n");
			return key_senderror(so, m, ENOBUFS);
		}
	}
	error = key_setident(sah, m, mhp);
	if (error)
		return key_senderror(so, m, error);
	auto *sa0 = reinterpret_cast<const struct sadb_sa *>(mhp->ext[SADB_EXT_SA]);
	if (key_find_sav_by_spi(sah, sa0->sadb_sa_spi) != nullptr) {
		KEYLOG("key_add: SA already exists.\n");
		return key_senderror(so, m, EEXIST);
	}
	struct secasvar *sav = key_newsa(m, mhp, sah, &error);
	if (sav == nullptr)
		return key_senderror(so, m, error);
	error = key_mature(sav);
	// key_newsa returned the SA with a single reference, already on the larval list and in the SPI
	// hash. Dropping that reference is how a rejected SA is given up.
	if (error) {
		key_freesav(sav);
		return key_senderror(so, m, error);
	}
	return update_add_finish(so, m, mhp, sav, "add: NAT-T OA present\n");
}

// Removes one SA, or all that match the addresses when the message has no SA extension. Mode and
// request id are not taken from the request, so an SA is found by addresses and SPI even if the
// sender does not know them.
int
key_delete(struct socket *so, struct mbuf *m, const struct key_msghdr *mhp)
{
	if (so == nullptr || m == nullptr || mhp == nullptr || mhp->msg == nullptr)
		panic("key_delete: NULL pointer is passed.");
	uint16_t proto = key_satype_to_proto(mhp->msg->sadb_msg_satype);
	if (proto == 0) {
		KEYLOG("key_delete: invalid satype is passed.\n");
		return key_senderror(so, m, EINVAL);
	}
	if (!have_addrs(mhp)) {
		KEYLOG("key_delete: invalid message is passed.\n");
		return key_senderror(so, m, EINVAL);
	}
	if (mhp->ext[SADB_EXT_SA] == nullptr) {
		KEYLOG("key_delete: doing delete all.\n");
		return key_delete_all(so, m, mhp, proto);
	}
	if (mhp->extlen[SADB_EXT_SA] < (int)sizeof(struct sadb_sa)) {
		KEYLOG("key_delete: invalid message is passed.\n");
		return key_senderror(so, m, EINVAL);
	}
	if (!addrs_sized(mhp))
		return key_senderror(so, m, EINVAL);
	struct secasindex idx;
	make_saidx(mhp, proto, false, &idx);
	auto *sa0 = reinterpret_cast<const struct sadb_sa *>(mhp->ext[SADB_EXT_SA]);
	struct secasvar *sav = find_by_addrs(&idx, sa0->sadb_sa_spi);
	if (sav == nullptr) {
		KEYLOG("key_delete: no SA found.\n");
		return key_senderror(so, m, ENOENT);
	}
	// The SA is marked dead before its reference is dropped, so if others still hold it,
	// key_checkspidup already treats its SPI as free. The reply below is built from the request
	// alone and does not need the SA.
	key_sa_chgstate(sav, SADB_SASTATE_DEAD);
	key_freesav(sav);
	struct mbuf *n = key_gather(m, mhp, 1, 4, SADB_EXT_RESERVED, SADB_EXT_SA,
	    SADB_EXT_ADDRESS_SRC, SADB_EXT_ADDRESS_DST);
	if (n == nullptr)
		return key_senderror(so, m, ENOBUFS);
	set_msglen(n);
	m_freem(m);
	return key_sendup_mbuf(so, n, KEY_SENDUP_ALL);
}

// Looks up one SA as key_delete does, by addresses and SPI without mode or request id, and returns
// its full contents. As the reply carries the keys, it goes to the asking socket only.
int
key_get(struct socket *so, struct mbuf *m, const struct key_msghdr *mhp)
{
	if (so == nullptr || m == nullptr || mhp == nullptr || mhp->msg == nullptr)
		panic("key_get: NULL pointer is passed.");
	uint16_t proto = key_satype_to_proto(mhp->msg->sadb_msg_satype);
	if (proto == 0) {
		KEYLOG("key_get: invalid satype is passed.\n");
		return key_senderror(so, m, EINVAL);
	}
	if (mhp->ext[SADB_EXT_SA] == nullptr || !have_addrs(mhp) ||
	    mhp->extlen[SADB_EXT_SA] < (int)sizeof(struct sadb_sa)) {
		KEYLOG("key_get: invalid message is passed.\n");
		return key_senderror(so, m, EINVAL);
	}
	if (!addrs_sized(mhp))
		return key_senderror(so, m, EINVAL);
	struct secasindex idx;
	make_saidx(mhp, proto, false, &idx);
	auto *sa0 = reinterpret_cast<const struct sadb_sa *>(mhp->ext[SADB_EXT_SA]);
	struct secasvar *sav = find_by_addrs(&idx, sa0->sadb_sa_spi);
	if (sav == nullptr) {
		KEYLOG("key_get: no SA found.\n");
		return key_senderror(so, m, ENOENT);
	}
	// The SA type in the reply comes from the protocol stored in the head, not from the request.
	uint8_t satype = key_proto_to_satype(sav->sah->saidx.proto);
	if (satype == 0) {
		KEYLOG("key_get: there was invalid proto in SAD.\n");
		return key_senderror(so, m, EINVAL);
	}
	struct mbuf *n = key_sa_dumpmsg(sav, SADB_GET, satype, mhp->msg->sadb_msg_seq,
	    mhp->msg->sadb_msg_pid);
	if (n == nullptr)
		return key_senderror(so, m, ENOBUFS);
	m_freem(m);
	return key_sendup_mbuf(so, n, KEY_SENDUP_ONE);
}

// Kills all SAs of one type, or of every type for SADB_SATYPE_UNSPEC. Larval SAs go too, unlike in
// key_delete_all, and each affected head is marked dead so that the address lookups skip it.
int
key_flush(struct socket *so, struct mbuf *m, const struct key_msghdr *mhp)
{
	if (so == nullptr || m == nullptr || mhp == nullptr || mhp->msg == nullptr)
		panic("key_flush: NULL pointer is passed.");
	uint8_t satype = mhp->msg->sadb_msg_satype;
	uint16_t proto = key_satype_to_proto(satype);
	if (proto == 0) {
		KEYLOG("key_flush: invalid satype is passed.\n");
		return key_senderror(so, m, EINVAL);
	}
	for (struct secashead *sah = list_first(&key_sah_list); sah != nullptr;
	    sah = list_next(sah, &secashead::chain)) {
		if (satype != SADB_SATYPE_UNSPEC && sah->saidx.proto != proto)
			continue;
		static const uint8_t states[] = {SADB_SASTATE_MATURE, SADB_SASTATE_DYING,
		    SADB_SASTATE_LARVAL};
		for (uint8_t state : states) {
			for (struct secasvar *sav = list_first(&sah->savtree[state]), *next;
			    sav != nullptr; sav = next) {
				// Taken before the SA is released, as sav may no longer exist after key_freesav.
				next = list_next(sav, &secasvar::chain);
				key_sa_chgstate(sav, SADB_SASTATE_DEAD);
				key_freesav(sav);
			}
		}
		sah->state = SADB_SASTATE_DEAD;
	}
	if (m->m_len < (int)sizeof(struct sadb_msg)) {
		KEYLOG("key_flush: No more memory.\n");
		m_freem(m);
		return ENOBUFS;
	}
	// The request itself becomes the reply: the rest of the chain is freed and the lengths are cut
	// back to the bare header, so m is handed on here and must not be freed afterwards.
	if (m->m_next != nullptr) {
		m_freem(m->m_next);
		m->m_next = nullptr;
	}
	m->m_len = m->m_pkthdr.len = sizeof(struct sadb_msg);
	auto *msg = key_mtod<struct sadb_msg *>(m);
	msg->sadb_msg_errno = 0;
	msg->sadb_msg_len = PFKEY_UNIT64(sizeof(struct sadb_msg));
	return key_sendup_mbuf(so, m, KEY_SENDUP_ALL);
}

// Sends one message per SA to the asking socket. It goes over the heads twice with the same
// filter: once to count, so that each message can say how many follow, and once to send. No match
// at all is reported as ENOENT.
int
key_dump(struct socket *so, struct mbuf *m, const struct key_msghdr *mhp)
{
	if (so == nullptr || m == nullptr || mhp == nullptr || mhp->msg == nullptr)
		panic("key_dump: NULL pointer is passed.");
	uint8_t satype = mhp->msg->sadb_msg_satype;
	uint16_t proto = key_satype_to_proto(satype);
	if (proto == 0) {
		KEYLOG("key_dump: invalid satype is passed.\n");
		return key_senderror(so, m, EINVAL);
	}
	uint32_t cnt = 0;
	for (struct secashead *sah = list_first(&key_sah_list); sah != nullptr;
	    sah = list_next(sah, &secashead::chain)) {
		if (satype != SADB_SATYPE_UNSPEC && sah->saidx.proto != proto)
			continue;
		for (auto &l : sah->savtree)
			for (struct secasvar *sav = list_first(&l); sav != nullptr;
			    sav = list_next(sav, &secasvar::chain))
				cnt++;
	}
	if (cnt == 0)
		return key_senderror(so, m, ENOENT);
	bool waiting = false;
	uint32_t pid = mhp->msg->sadb_msg_pid;
	for (struct secashead *sah = list_first(&key_sah_list); sah != nullptr;
	    sah = list_next(sah, &secashead::chain)) {
		if (satype != SADB_SATYPE_UNSPEC && sah->saidx.proto != proto)
			continue;
		uint8_t st = key_proto_to_satype(sah->saidx.proto);
		if (st == 0) {
			KEYLOG("key_dump: there was invalid proto in SAD.\n");
			return key_senderror(so, m, EINVAL);
		}
		// Dead SAs that are still on a list are dumped as well, because the count above covered
		// every list. Leaving a state out here would keep the sequence from reaching 0.
		static const uint8_t states[] = {SADB_SASTATE_MATURE, SADB_SASTATE_DYING,
		    SADB_SASTATE_LARVAL, SADB_SASTATE_DEAD};
		for (uint8_t state : states) {
			for (struct secasvar *sav = list_first(&sah->savtree[state]); sav != nullptr;
			    sav = list_next(sav, &secasvar::chain)) {
				// The sequence number counts down to 0, which marks the last message: three SAs
				// are sent as 2, 1 and 0.
				struct mbuf *n = key_sa_dumpmsg(sav, SADB_DUMP, st, --cnt, pid);
				if (n == nullptr)
					return key_senderror(so, m, ENOBUFS);
				// EAGAIN does not stop the dump; it only records that the loop at the end has to
				// wait for the reader.
				if (key_sendup_mbuf(so, n, KEY_SENDUP_ONE | KEY_SENDUP_CANWAIT) ==
				    EAGAIN)
					waiting = true;
			}
		}
	}
	// The request can go now, since its process id was copied out earlier and the waiting below
	// uses only the socket.
	m_freem(m);
	/* The rest reaches the reader as it drains its buffer, in order. */
	while (waiting && so->so_ctlblock != nullptr && sotokeycb(so)->kp_queue != nullptr) {
		// Sleeps until the receive buffer changes, then the loop tests the control block and the
		// queue anew, as either may have changed meanwhile. An interrupted wait ends the loop, and
		// the request still returns 0.
		if (sbwait(&so->so_rcv) != 0)
			break;
	}
	return 0;
}

KERNEL_END
