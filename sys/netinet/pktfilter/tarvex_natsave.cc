// NAT sessions read out of the kernel and loaded back while NAT is locked (to carry
// translations over a reload of the filter): the record's size, get and put.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "netinet/in.h"
#include "netinet/pktfilter/tarvex_nat.h"

// Moves NAT sessions between the kernel and a caller's buffer, one record per call. A record
// starts with the pointer of the next session; the session, its NAT rule, its filter rule and any
// proxy session lie at fixed offsets, with the proxy's data at the end. Reading walks
// nat_instances: a null pointer asks for the head, and the pointer returned in each record selects
// the next. Loading rebuilds the pieces in fresh memory, or takes a reference on a filter rule
// still in use, then links the session through nat_insert. Both transfers need fr_nat_lock set;
// the size query does not test it.
KERNEL_BEGIN

namespace {

/* The size command's data area. */
struct nat_sizereq {
	struct nat_session *ng_ptr;
	uint32_t	ng_sz;
};

inline struct nat_session *rec_nat(char *buf)
{
	return reinterpret_cast<struct nat_session *>(buf + NS_OFF_NAT);
}
inline struct nat_session *rec_next(const char *buf)
{
	struct nat_session *p;
	memcpy(&p, buf, sizeof(p));
	return p;
}
inline uint32_t rec_size(const char *buf)
{
	uint32_t v;
	memcpy(&v, buf + NS_OFF_SIZE, 4);
	return v;
}

bool
live(const struct nat_session *nat)
{
	// Only compares addresses and never follows the argument, so a stale or invented pointer from
	// a caller just yields false.
	for (struct nat_session *n = nat_instances; n != nullptr; n = n->nat_next)
		if (n == nat)
			return true;
	return false;
}

bool
rule_used(const struct fr_rule *fr)
{
	// A rule pointer counts as valid only while a listed session holds it; nat_putsaved asks this
	// before it touches the rule's reference count.
	for (struct nat_session *n = nat_instances; n != nullptr; n = n->nat_next)
		if (n->nat_fr == fr)
			return true;
	return false;
}

uint32_t
recsize(const struct nat_session *nat)
{
	// A session without a proxy fits in NS_MIN; one with a proxy needs NS_OFF_DATA, plus aps_psiz
	// when it has data. With 100 bytes of data the answer is NS_OFF_DATA + 100.
	if (nat->nat_aps == nullptr)
		return NS_MIN;
	uint32_t sz = NS_OFF_DATA;
	if (nat->nat_aps->aps_data != nullptr)
		sz += (uint32_t)nat->nat_aps->aps_psiz;
	return sz;
}

/* A filter rule from a record, owned by the session: none of its pointers believed. */
void
own_rule(struct fr_rule *fr)
{
	// This one reference belongs to the session being loaded, so nat_putsaved does not raise the
	// count for a copied rule.
	fr->rl_refcnt = 1;
	fr->rl_statecnt = 0;
	fr->rl_func = nullptr;
	fr->rl_data = nullptr;
	fr->rl_dsize = 0;
	/* Freed by its last reference, whichever session drops it. */
	fr->rl_flags |= FR_COPIED;
	fr->rl_next = nullptr;
	fr->rl_grouplist = nullptr;
	// A recorded name may fill its whole array, so each is terminated before the lookup reads it.
	for (int i = 0; i < 4; i++) {
		fr->rl_ifname[i][sizeof(fr->rl_ifname[i]) - 1] = '\0';
		fr->rl_ifp[i] = fr_resolvenic(fr->rl_ifname[i]);
	}
	fr->rl_to.fd_ifp = fr->rl_replyto.fd_ifp = fr->rl_dupto.fd_ifp = nullptr;
	fr->rl_to.fd_ifp = fr_resolvedest(&fr->rl_to);
	fr->rl_replyto.fd_ifp = fr_resolvedest(&fr->rl_replyto);
	fr->rl_dupto.fd_ifp = fr_resolvedest(&fr->rl_dupto);
	if (fr->rl_dupto.fd_ifp == nullptr || fr->rl_dupto.fd_ifp == FR_NOIF)
		fr->rl_flags &= ~FR_DUP;
}

/* The lookup key of a session's packets in its ports words. */
void
set_ports(struct fr_pktinfo *fi, uint8_t p, uint16_t a, uint16_t b)
{
	// The ICMP word passes unswapped while ports go to host order, because lookup_ports applies
	// htons to ports only.
	if (p == IPPROTO_ICMP) {
		fi->pk_data[0] = 0;
		fi->pk_data[1] = b;
	} else {
		fi->pk_data[0] = ntohs(a);
		fi->pk_data[1] = ntohs(b);
	}
}

} // namespace

int
nat_savesize(caddr_t data)
{
	struct nat_sizereq ng;
	memcpy(&ng, data, sizeof(ng));
	struct nat_session *nat = ng.ng_ptr;
	if (nat == nullptr) {
		// An empty list is answered with size 0 and success, whereas nat_getsaved returns ENOENT
		// for it.
		nat = nat_instances;
		ng.ng_sz = nat == nullptr ? 0 : recsize(nat);
	} else {
		// recsize follows the pointer, so it must first be found on the list.
		if (!live(nat))
			return ESRCH;
		ng.ng_sz = recsize(nat);
	}
	memcpy(data, &ng, sizeof(ng));
	return 0;
}

int
nat_getsaved(caddr_t data)
{
	struct fr_ioobj obj;
	memcpy(&obj, data, sizeof(obj));
	if (obj.io_type != QZTOBJ_NATSAVE || obj.io_size < NS_MIN || obj.io_size > NS_MAX)
		return EINVAL;
	const uint32_t size = obj.io_size;
	auto *hdr = static_cast<char *>(malloc(NS_MIN, M_TEMP, M_WAITOK | M_ZEROED));
	int error = fr_inobj(data, hdr, QZTOBJ_NATSAVE);
	struct nat_session *nat = rec_next(hdr);
	free(hdr, M_TEMP);
	if (error != 0)
		return error;
	// Tested after the copy in, which may sleep. The allocation below uses M_NOSLEEP, so the list
	// cannot change by sleeping between this test and the copying of the session.
	if (fr_nat_lock == 0 || fr_nat_init == 0)
		return EACCES;
	auto *buf = static_cast<char *>(malloc(size, M_TEMP, M_NOSLEEP | M_ZEROED));
	if (buf == nullptr)
		return ENOMEM;
	if (nat != nullptr) {
		if (!live(nat)) {
			free(buf, M_TEMP);
			return ESRCH;
		}
	} else if ((nat = nat_instances) == nullptr) {
		free(buf, M_TEMP);
		return ENOENT;
	}
	struct nat_session *next = nat->nat_next;
	memcpy(buf, &next, sizeof(next));
	// The copied nat_ptr, nat_aps and nat_fr stay in the record, where nat_putsaved takes a
	// non-null value as the sign that the matching part is present.
	memcpy(buf + NS_OFF_NAT, nat, sizeof(*nat));
	rec_nat(buf)->nat_frag = nullptr;
	if (nat->nat_ptr != nullptr)
		memcpy(buf + NS_OFF_RULE, nat->nat_ptr, sizeof(struct nat_rule));
	if (nat->nat_fr != nullptr)
		memcpy(buf + NS_OFF_FR, nat->nat_fr, sizeof(struct fr_rule));
	memcpy(buf + NS_OFF_SIZE, &size, 4);
	if (nat->nat_aps != nullptr) {
		struct ap_session *aps = nat->nat_aps;
		if (size < NS_OFF_DATA) {
			free(buf, M_TEMP);
			return ENOBUFS;
		}
		memcpy(buf + NS_OFF_APS, aps, sizeof(*aps));
		if (aps->aps_data != nullptr && aps->aps_psiz > 0) {
			// Added in 64 bits so that a large aps_psiz cannot wrap round and pass the test.
			if ((uint64_t)NS_OFF_DATA + (uint32_t)aps->aps_psiz > size) {
				free(buf, M_TEMP);
				return ENOBUFS;
			}
			memcpy(buf + NS_OFF_DATA, aps->aps_data, (size_t)aps->aps_psiz);
		}
	}
	error = fr_outobjsz(data, buf, QZTOBJ_NATSAVE, (int)size);
	free(buf, M_TEMP);
	return error;
}

int
nat_putsaved(caddr_t data)
{
	auto *hdr = static_cast<char *>(malloc(NS_MIN, M_TEMP, M_WAITOK | M_ZEROED));
	int error = fr_inobj(data, hdr, QZTOBJ_NATSAVE);
	if (error != 0) {
		free(hdr, M_TEMP);
		return error;
	}
	char *buf = hdr;
	const uint32_t size = rec_size(hdr);
	if (size > NS_MAX) {
		free(hdr, M_TEMP);
		return ENOMEM;
	}
	if (size > NS_MIN) {
		// The whole record is copied in again, but the size read from the first copy stays in
		// force; the size word of the second is not consulted.
		buf = static_cast<char *>(malloc(size, M_TEMP, M_WAITOK | M_ZEROED));
		free(hdr, M_TEMP);
		if (fr_inobjsz(data, buf, QZTOBJ_NATSAVE, (int)size) != 0) {
			free(buf, M_TEMP);
			return EFAULT;
		}
	}
	// The bytes the buffer really holds: a record that states size 0 still sits in NS_MIN bytes.
	const uint32_t have = size > NS_MIN ? size : NS_MIN;
	struct nat_session *rn = rec_nat(buf);
	// These recorded pointers say which parts follow. The first two are only tested for null; ufr
	// is used as a pointer only after rule_used has found it.
	struct nat_rule *const urule = rn->nat_ptr;
	struct ap_session *const uaps = rn->nat_aps;
	struct fr_rule *const ufr = rn->nat_fr;
	struct nat_session *nat = nullptr;
	struct nat_rule *np = nullptr;
	struct ap_session *aps = nullptr;
	struct fr_rule *fr = nullptr;
	bool frref = false;
	struct fr_pktinfo fi;

	/* The copies may have slept: the tables may have changed or gone. */
	if (fr_nat_lock == 0 || fr_nat_init == 0) {
		error = EACCES;
		goto bad;
	}
	/* A state past the last would stop the system the first time the session is aged. */
	if (rn->nat_p == IPPROTO_TCP &&
	    (rn->nat_tcpstate[0] >= IPF_TCP_NSTATES || rn->nat_tcpstate[1] >= IPF_TCP_NSTATES)) {
		error = EINVAL;
		goto bad;
	}
	nat = static_cast<struct nat_session *>(malloc(sizeof(*nat), M_TEMP, M_NOSLEEP));
	if (nat == nullptr) {
		error = ENOMEM;
		goto bad;
	}
	memcpy(nat, rn, sizeof(*nat));
	// Recorded links and queue positions mean nothing now, and nat_insert fills in new ones.
	memset(nat, 0, NAT_SESSION_KERNLEN);
	memset(&nat->nat_tqe, 0, sizeof(nat->nat_tqe));
	nat->nat_tqe.tqe_parent = nat;
	/* The reverse flag indexes two-entry arrays. */
	nat->nat_rev = nat->nat_rev != 0 ? 1 : 0;
	nat->nat_ifnames[0][sizeof(nat->nat_ifnames[0]) - 1] = '\0';
	nat->nat_ifnames[1][sizeof(nat->nat_ifnames[1]) - 1] = '\0';

	if (urule != nullptr) {
		np = static_cast<struct nat_rule *>(malloc(sizeof(*np), M_TEMP, M_NOSLEEP));
		if (np == nullptr) {
			error = ENOMEM;
			goto bad;
		}
		memcpy(np, buf + NS_OFF_RULE, sizeof(*np));
		memset(np, 0, NAT_RULE_KERNLEN);
		// With IPN_DELETE and a single use, this private copy of the rule is freed by nat_destroy
		// together with its session.
		np->in_flags |= IPN_DELETE;
		np->in_use = 1;
		nat_stats.ns_rules++;
		nat_ruleresolve(np);
		nat->nat_ptr = np;
	}

	/* The same session already there: the reply side is the key both directions share. */
	memset(&fi, 0, sizeof(fi));
	fi.pk_version = 4;
	fi.pk_proto = nat->nat_p;
	if (nat->nat_dir == 1) {
		const char *name = nat->nat_ifnames[1][0] != '\0' ? nat->nat_ifnames[1] : nat->nat_ifnames[0];
		fi.pk_ifp = fr_resolvenic(name);
		// The lookups take a null interface as a match for any, so an unknown name widens the
		// search for a duplicate.
		if (fi.pk_ifp == FR_NOIF)
			fi.pk_ifp = nullptr;
		set_ports(&fi, nat->nat_p, nat->nat_oport, nat->nat_outport);
		if (nat_inlookup(&fi, 0, nat->nat_p, nat->nat_oip[0], nat->nat_outip[0]) != nullptr) {
			error = EEXIST;
			goto bad;
		}
	} else if (nat->nat_dir == 0) {
		fi.pk_ifp = fr_resolvenic(nat->nat_ifnames[0]);
		if (fi.pk_ifp == FR_NOIF)
			fi.pk_ifp = nullptr;
		set_ports(&fi, nat->nat_p, nat->nat_inport, nat->nat_oport);
		// set_ports has put nat_oport here, which the allocators leave 0 for ICMP; the identifier
		// is in nat_inport.
		if (nat->nat_p == IPPROTO_ICMP)
			fi.pk_data[1] = nat->nat_inport;
		if (nat_outlookup(&fi, 0, nat->nat_p, nat->nat_inip[0], nat->nat_oip[0]) != nullptr) {
			error = EEXIST;
			goto bad;
		}
	} else {
		error = EINVAL;
		goto bad;
	}

	if (uaps != nullptr) {
		if (have < NS_OFF_DATA) {
			error = ENOBUFS;
			goto bad;
		}
		aps = static_cast<struct ap_session *>(malloc(sizeof(*aps), M_TEMP, M_NOSLEEP | M_ZEROED));
		if (aps == nullptr) {
			error = ENOMEM;
			goto bad;
		}
		memcpy(aps, buf + NS_OFF_APS, sizeof(*aps));
		/* Private data holds pointers into another allocation: it cannot be believed. */
		if (aps->aps_psiz != 0) {
			error = EINVAL;
			goto bad;
		}
		aps->aps_data = nullptr;
		aps->aps_apr = np != nullptr ? np->in_apr : nullptr;
		aps->aps_nat = nat;
		aps->aps_next = nullptr;
		nat->nat_aps = aps;
	}

	if (ufr != nullptr) {
		if ((nat->nat_flags & SI_OWN_RULE) != 0) {
			fr = static_cast<struct fr_rule *>(malloc(sizeof(*fr), M_TEMP, M_NOSLEEP));
			if (fr == nullptr) {
				error = ENOMEM;
				goto bad;
			}
			memcpy(fr, buf + NS_OFF_FR, sizeof(*fr));
			own_rule(fr);
			// The record goes back with the new rule's address, which a later record sharing the
			// rule can carry: rule_used then finds it through this session.
			rn->nat_fr = fr;
			(void)fr_outobj(data, buf, QZTOBJ_NATSAVE);
		} else {
			if (!rule_used(ufr)) {
				error = ESRCH;
				goto bad;
			}
			fr = ufr;
			fr->rl_refcnt++;
			frref = true;
		}
		nat->nat_fr = fr;
	}
	// Cleared as well as freed, because a failing nat_insert still goes to the cleanup, which
	// frees a non-null buf.
	free(buf, M_TEMP);
	buf = nullptr;
	// The last step that can fail. The proxy session joins its global list only afterwards, so the
	// cleanup has nothing to unlink.
	if (nat_insert(nat, nat->nat_rev) == -1) {
		error = ENOMEM;
		goto bad;
	}
	if ((nat->nat_flags & SI_WILDP) != 0)
		nat_stats.ns_wilds++;
	if (aps != nullptr) {
		aps->aps_next = ap_sess_list;
		ap_sess_list = aps;
	}
	return 0;

bad:
	// A shared rule gives back the reference taken above; a private copy is known to nobody else
	// and is freed outright.
	if (fr != nullptr) {
		if (frref)
			(void)fr_derefrule(&fr);
		else
			free(fr, M_TEMP);
	}
	if (buf != nullptr)
		free(buf, M_TEMP);
	if (aps != nullptr)
		free(aps, M_TEMP);
	if (np != nullptr) {
		if (np->in_apr != nullptr)
			appr_free(np->in_apr);
		free(np, M_TEMP);
		nat_stats.ns_rules--;
	}
	if (nat != nullptr)
		free(nat, M_TEMP);
	return error;
}

KERNEL_END
