// Rules, groups and the rule requests; the matcher and accounting.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "netinet/in.h"
#include "kern/mbuf.h"
#include "net/bpf.h"
#include "net/if.h"
#include "netinet/pktfilter/tarvex.h"

// Keeps the packet filter's rules in lists split by direction, address family and set (active or
// inactive), with named groups of further rules hanging off head rules. A request passes through
// frrequest, which copies a rule in, checks it, binds its interface names and then adds, inserts,
// deletes or zeroes it. Packets pass through fr_scanlist, which tests rules with fr_matchip, a BPF
// program or a function and recurses into the group of a rule that matched. The two sides share
// the lists and reference counts: a group member holds its group's head, so a flush takes members
// before their head.
KERNEL_BEGIN

struct fr_rule *tarvex[2][2], *tarvex6[2][2], *ipacct[2][2], *ipacct6[2][2];
struct fr_rule *ipauth;
struct fr_group *qztgroups[QZT_NUNITS][2];

namespace {

// Two rules are the same when their bytes from rl_func to the end of the struct agree. Fields laid
// out before rl_func take no part, so moving a field across that point changes what counts as a
// duplicate.
constexpr size_t FR_CMPOFF = __builtin_offsetof(struct fr_rule, rl_func);
constexpr size_t FR_CMPLEN = sizeof(struct fr_rule) - FR_CMPOFF;

// Null and an all-ones pointer both mean that no function is set, so test with this before calling
// rl_func.
inline bool no_func(fr_func_t f)
{
	return f == nullptr || f == reinterpret_cast<fr_func_t>(-1);
}

/* A group name of "0" means none. */
void
fixname(char *name)
{
	name[15] = '\0';
	if (name[0] == '0' && name[1] == '\0')
		name[0] = '\0';
}

// Sums 32-bit words of the rule, stopping short of rl_cksum itself, and then of its match data.
// Words go through memcpy because the data need not be aligned. The sum is a quick filter for
// rule_equal, which still compares the bytes.
uint32_t
rule_cksum(const struct fr_rule *fr, const void *data, uint32_t dsize)
{
	uint32_t sum = 0, w;
	const auto *p = reinterpret_cast<const uint8_t *>(fr);
	for (size_t o = FR_CMPOFF; o + 4 <= __builtin_offsetof(struct fr_rule, rl_cksum); o += 4) {
		memcpy(&w, p + o, 4);
		sum += w;
	}
	const auto *d = static_cast<const uint8_t *>(data);
	for (uint32_t o = 0; o + 4 <= dsize; o += 4) {
		memcpy(&w, d + o, 4);
		sum += w;
	}
	return sum;
}

bool
rule_equal(const struct fr_rule *a, const struct fr_rule *b)
{
	if (a->rl_cksum != b->rl_cksum || a->rl_dsize != b->rl_dsize)
		return false;
	if (memcmp(reinterpret_cast<const char *>(a) + FR_CMPOFF,
	    reinterpret_cast<const char *>(b) + FR_CMPOFF, FR_CMPLEN) != 0)
		return false;
	if (a->rl_dsize != 0 && b->rl_data != nullptr &&
	    memcmp(a->rl_data, b->rl_data, a->rl_dsize) != 0)
		return false;
	return true;
}

} // namespace

// The answer has three cases: null when no name is given, FR_NOIF when the name finds no
// interface, otherwise the interface. Callers must rule out both null and FR_NOIF before using the
// pointer.
struct ifnet *
fr_resolvedest(struct fr_dest *fdp)
{
	fdp->fd_ifname[15] = '\0';
	if (fdp->fd_ifname[0] == '\0')
		return nullptr;
	struct ifnet *ifp = ifunit(fdp->fd_ifname);
	return ifp != nullptr ? ifp : FR_NOIF;
}

namespace {

void
bind_one(struct fr_rule *fr, struct ifnet *ifp)
{
	for (int i = 0; i < 4; i++) {
		// A null ifp resolves all four names, as for a new rule. Otherwise only the slots that
		// pointed at ifp are looked up again.
		if (ifp == nullptr || fr->rl_ifp[i] == ifp)
			fr->rl_ifp[i] = fr_resolvenic(fr->rl_ifname[i]);
	}
	if ((fr->rl_type & ~FR_KERNEL_BIT) == FR_TYPE_IP && fr->rl_data != nullptr) {
		auto *id = static_cast<struct fr_ipdata *>(fr->rl_data);
		// The interface's current address is written into the rule's own match data, so the slots
		// above must be resolved first. The index is bounded because it selects one of four slots.
		if (id->id_satype != 0 && id->id_satype != 2 && id->id_sifidx < 4)
			(void)fr_ifpaddr(fr->rl_version, (int)id->id_satype, fr->rl_ifp[id->id_sifidx],
			    id->id_val.im_src, id->id_mask.im_src);
		if (id->id_datype != 0 && id->id_datype != 2 && id->id_difidx < 4)
			(void)fr_ifpaddr(fr->rl_version, (int)id->id_datype, fr->rl_ifp[id->id_difidx],
			    id->id_val.im_dst, id->id_mask.im_dst);
	}
	struct fr_dest *dests[3] = {&fr->rl_to, &fr->rl_replyto, &fr->rl_dupto};
	for (struct fr_dest *fdp : dests)
		if (ifp == nullptr || fdp->fd_ifp == ifp)
			fdp->fd_ifp = fr_resolvedest(fdp);
	// FR_DUP is derived from the resolved interface, not from the name, so it is dropped when the
	// interface is not found and returns when a later bind finds it.
	if (fr->rl_dupto.fd_ifp != nullptr && fr->rl_dupto.fd_ifp != FR_NOIF)
		fr->rl_flags |= FR_DUP;
	else
		fr->rl_flags &= ~FR_DUP;
}

void
fr_bindnames(struct fr_rule *list, struct ifnet *ifp)
{
	for (struct fr_rule *fr = list; fr != nullptr; fr = fr->rl_next)
		bind_one(fr, ifp);
}

int
fr_portcmp(uint16_t p, const struct fr_portcmp &pc)
{
	switch (pc.pc_op) {
	case 0: return 1;
	case 1: return p == pc.pc_p1;
	case 2: return p != pc.pc_p1;
	case 3: return p < pc.pc_p1;
	case 4: return p > pc.pc_p1;
	case 5: return p <= pc.pc_p1;
	case 6: return p >= pc.pc_p1;
	// With bounds 10 and 20, this case accepts 9 and 21 but not 10 or 20, the next accepts 11 to
	// 19, and the last accepts 10 to 20. An operator outside the list accepts any port.
	case 7: return p < pc.pc_p1 || p > pc.pc_p2;
	case 8: return p > pc.pc_p1 && p < pc.pc_p2;
	case 9: return p >= pc.pc_p1 && p <= pc.pc_p2;
	default: return 1;
	}
}

/* 1 when the ports and TCP flags agree with the rule. */
int
fr_tcpudpchk(const struct fr_pktinfo *pi, const struct fr_ipdata *id)
{
	if (id->id_dport.pc_op != 0 && !fr_portcmp(pi->pk_data[1], id->id_dport))
		return 0;
	if (id->id_sport.pc_op != 0 && !fr_portcmp(pi->pk_data[0], id->id_sport))
		return 0;
	if (pi->pk_proto == IPPROTO_TCP) {
		// A short TCP packet has no flags to rely on, so it agrees only with a rule that asks
		// nothing of them.
		if ((pi->pk_flags & PK_SHORT) != 0)
			return id->id_tcpfmask == 0 && id->id_tcpfval == 0;
		if (id->id_tcpfmask != 0 && (pi->pk_tcpflags & id->id_tcpfmask) != id->id_tcpfval)
			return 0;
	}
	return 1;
}

/* 1 when the packet does not match. */
int
fr_matchip(const struct fr_pktinfo *pi, const struct fr_ipdata *id, uint32_t flags, bool porttests)
{
	// The packet is masked but the rule's value is not: a value with a bit set outside its mask
	// can never match. This holds for the option, address, security and flag tests below as well.
	const struct fr_ipmatch &v = id->id_val, &mk = id->id_mask, &p = pi->pk_m4;
	uint32_t pw, vw, mw;
	memcpy(&pw, &p, 4);
	memcpy(&vw, &v, 4);
	memcpy(&mw, &mk, 4);
	if ((pw & mw) != vw)
		return 1;
	if ((p.im_optmask & mk.im_optmask) != v.im_optmask)
		return 1;
	// An IPv4 address fills the first word only; the other three are not compared.
	const int words = pi->pk_version == 6 ? 4 : 1;
	bool ok = true;
	for (int i = 0; i < words; i++)
		if ((p.im_src[i] & mk.im_src[i]) != v.im_src[i])
			ok = false;
	// The negation flag turns the result round: an agreeing address fails when FR_NOTSRCIP is set,
	// and a differing one fails when it is clear. The destination works the same way.
	if (ok == ((flags & FR_NOTSRCIP) != 0))
		return 1;
	ok = true;
	for (int i = 0; i < words; i++)
		if ((p.im_dst[i] & mk.im_dst[i]) != v.im_dst[i])
			ok = false;
	if (ok == ((flags & FR_NOTDSTIP) != 0))
		return 1;
	if ((p.im_secmask & mk.im_secmask) != v.im_secmask || (p.im_auth & mk.im_auth) != v.im_auth)
		return 1;
	if ((p.im_flags & mk.im_flags) != v.im_flags)
		return 1;
	if (porttests)
		return !fr_tcpudpchk(pi, id);
	// Without readable ports, as in a later fragment, a rule that asks for ports or TCP flags must
	// fail instead of matching on addresses alone.
	if (id->id_sport.pc_op != 0 || id->id_dport.pc_op != 0 || id->id_tcpfmask != 0)
		return 1;
	if (id->id_icmpmask != 0 || id->id_icmpval != 0) {
		if ((pi->pk_proto != IPPROTO_ICMP && pi->pk_proto != 58) || pi->pk_fragoff != 0 ||
		    pi->pk_dlen < 2)
			return 1;
		if ((pi->pk_data[0] & id->id_icmpmask) != id->id_icmpval)
			return 1;
	}
	return 0;
}

} // namespace

/* The port and TCP-flag tests of a rule, for NAT's full-match rules. */
int
fr_porttests(const struct fr_pktinfo *pi, const struct fr_ipdata *id)
{
	return fr_tcpudpchk(pi, id);
}

bool
fr_matchtag(const uint32_t *a, const uint32_t *b)
{
	if (a == b)
		return true;
	// Two tags whose first word is zero are equal whatever the other three words hold.
	if (a[0] == 0 && b[0] == 0)
		return true;
	return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
}

namespace {

/* The group unit a rule's groups live in. */
int
group_unit(int unit, const struct fr_rule *fr)
{
	// Accounting rules keep their groups apart from the filter's, so the same group name can be
	// used in both without a clash.
	return (fr->rl_flags & FR_ACTMASK) == FR_ACCOUNT ? QZT_UNIT_COUNT : unit;
}

int fr_flushchain(uint32_t flags, int unit, int set, struct fr_rule **listp);

/* Free what frrequest copied in, and answer the error. */
int
drop_data(void *data, uint32_t dsize, int error)
{
	if (data != nullptr)
		free(data, M_TEMP);
	(void)dsize;
	return error;
}

bool
is_delete(u_long cmd)
{
	return cmd == QZTIOC_DELRULE || cmd == QZTIOC_DELRULE_INACTIVE;
}

bool
is_insert(u_long cmd)
{
	return cmd == QZTIOC_INSRULE || cmd == QZTIOC_INSRULE_INACTIVE;
}

} // namespace

// An empty name, "-" and "*" give null, which fr_scanlist takes as any interface. A name that is
// not found gives FR_NOIF instead, so a rule for an absent interface does not start matching all
// traffic.
struct ifnet *
fr_resolvenic(const char *name)
{
	if (name[0] == '\0' || (name[0] == '-' && name[1] == '\0') ||
	    (name[0] == '*' && name[1] == '\0'))
		return nullptr;
	char n[IFNAMSIZ];
	strlcpy(n, name, sizeof(n));	/* at most 15 characters */
	struct ifnet *ifp = ifunit(n);
	return ifp != nullptr ? ifp : FR_NOIF;
}

// On return *fgpp is the link that points at the group or, if there is none, the null link at the
// chain's end. fr_addgroup appends through it and fr_delgroup unlinks through it.
struct fr_group *
fr_findgroup(const char *name, int unit, int set, struct fr_group ***fgpp)
{
	struct fr_group **fgp = &qztgroups[unit][set];
	struct fr_group *fg;
	while ((fg = *fgp) != nullptr) {
		if (strncmp(name, fg->fg_name, sizeof(fg->fg_name)) == 0)
			break;
		fgp = &fg->fg_next;
	}
	if (fgpp != nullptr)
		*fgpp = fgp;
	return fg;
}

struct fr_group *
fr_addgroup(const char *name, struct fr_rule *head, uint32_t flags, int unit, int set)
{
	if (name == nullptr || (name[0] == '\0' && unit == QZT_UNIT_FILTER))
		return nullptr;
	struct fr_group **fgp;
	struct fr_group *fg = fr_findgroup(name, unit, set, &fgp);
	const uint32_t dir = flags & FR_DIRMASK;
	if (fg != nullptr) {
		/*
		 * One head per group: members hold their reference on the group's head, so a
		 * second head (or a cycle through one) would keep rules nobody can flush.
		 */
		if (fg->fg_head != nullptr && fg->fg_head != head)
			return nullptr;
		// A group without a direction takes that of its first user; after that, a rule of another
		// direction is refused.
		if (fg->fg_flags == 0)
			fg->fg_flags = dir;
		else if (fg->fg_flags != dir)
			return nullptr;
		fg->fg_ref++;
		return fg;
	}
	fg = static_cast<struct fr_group *>(malloc(sizeof(*fg), M_TEMP, M_NOSLEEP | M_ZEROED));
	if (fg == nullptr)
		return nullptr;
	fg->fg_head = head;
	fg->fg_start = nullptr;
	fg->fg_flags = dir;
	fg->fg_ref = 1;
	strlcpy(fg->fg_name, name, sizeof(fg->fg_name));
	fg->fg_next = nullptr;
	*fgp = fg;
	return fg;
}

void
fr_delgroup(const char *name, int unit, int set)
{
	struct fr_group **fgp;
	struct fr_group *fg = fr_findgroup(name, unit, set, &fgp);
	if (fg == nullptr)
		return;
	// The count is of fr_addgroup calls, not of member rules. At zero the group is unlinked and
	// freed, so no rule may still point at its fg_start.
	if (--fg->fg_ref <= 0) {
		*fgp = fg->fg_next;
		free(fg, M_TEMP);
	}
}

struct fr_rule *
fr_getrulen(int unit, const char *group, uint32_t n)
{
	struct fr_group *fg = fr_findgroup(group, unit, fr_active, nullptr);
	if (fg == nullptr)
		return nullptr;
	/* Counted along the group's own rules: a member never lies on its head's chain. */
	struct fr_rule *fr = fg->fg_start;
	for (; fr != nullptr && n != 0; n--)
		fr = fr->rl_next;
	return fr;
}

// The inverse of fr_getrulen: positions count from 0 in the active set, and -1 means that the
// group or the rule is not there.
int
fr_rulen(int unit, struct fr_rule *fr)
{
	if (fr == nullptr)
		return -1;
	struct fr_group *fg = fr_findgroup(fr->rl_group, unit, fr_active, nullptr);
	if (fg == nullptr)
		return -1;
	int n = 0;
	for (struct fr_rule *fh = fg->fg_start; fh != nullptr; fh = fh->rl_next, n++)
		if (fh == fr)
			return n;
	return -1;
}

// Returns -1 while others still hold the rule, 0 when it was freed and *frp cleared, and 1 when
// the last reference went but the rule was not allocated here. In that last case its match data is
// released all the same.
int
fr_derefrule(struct fr_rule **frp)
{
	struct fr_rule *fr = *frp;
	if (--fr->rl_refcnt > 0)
		return -1;
	if (fr->rl_dsize != 0 && fr->rl_data != nullptr) {
		free(fr->rl_data, M_TEMP);
		fr->rl_data = nullptr;
	}
	if ((fr->rl_flags & FR_COPIED) != 0) {
		free(fr, M_TEMP);
		*frp = nullptr;
		return 0;
	}
	return 1;
}

// Keeps skip counts right when rp is inserted or removed; rp must be on the list during the call,
// as its position n is found by walking to it. Counting from 0, rule 1 with skip 3 passes over 2,
// 3 and 4: removing rule 4 gives 1 + 3 >= 4 and the skip becomes 2, while removing rule 5 leaves
// it alone.
void
fr_fixskip(struct fr_rule **listp, struct fr_rule *rp, int delta)
{
	int n = 0;
	for (struct fr_rule *fr = *listp; fr != nullptr && fr != rp; fr = fr->rl_next)
		n++;
	int k = 0;
	for (struct fr_rule *fr = *listp; fr != nullptr && fr != rp; fr = fr->rl_next, k++) {
		if ((fr->rl_flags & FR_ACTMASK) == FR_SKIP && k + (int)fr->rl_skip >= n)
			fr->rl_skip = (uint32_t)((int)fr->rl_skip + delta);
	}
}

void
frsync(struct ifnet *ifp)
{
	fr_natsync(ifp);
	fr_statesync(ifp);
	for (int d = 0; d < 2; d++) {
		fr_bindnames(ipacct[d][fr_active], ifp);
		fr_bindnames(tarvex[d][fr_active], ifp);
		fr_bindnames(ipacct6[d][fr_active], ifp);
		fr_bindnames(tarvex6[d][fr_active], ifp);
	}
	for (int u = 0; u < QZT_NUNITS; u++)
		for (int s = 0; s < 2; s++)
			for (struct fr_group *fg = qztgroups[u][s]; fg != nullptr; fg = fg->fg_next)
				fr_bindnames(fg->fg_start, ifp);
}

namespace {

int
fr_flushchain(uint32_t flags, int unit, int set, struct fr_rule **listp)
{
	int freed = 0;
	struct fr_rule **frp = listp;
	struct fr_rule *fr;
	(void)flags;
	while ((fr = *frp) != nullptr) {
		// Kernel rules and rules that were not copied in stay on the list; the link pointer moves
		// past them so that later removals join up around them.
		if ((fr->rl_type & FR_KERNEL_BIT) != 0 || (fr->rl_flags & FR_COPIED) == 0) {
			frp = &fr->rl_next;
			continue;
		}
		*frp = fr->rl_next;
		fr->rl_next = nullptr;
		if (fr->rl_grouplist != nullptr) {
			// Members each took a reference on this head when they were added, and those freed
			// here give it back. A head with three plain members stands at 4, drops to 1, and the
			// release below then frees it.
			const int n = fr_flushchain(flags, group_unit(unit, fr), set, fr->rl_grouplist);
			freed += n;
			fr->rl_refcnt -= n;
			fr->rl_grouplist = nullptr;
		}
		if (fr->rl_headgroup[0] != '\0') {
			fr_delgroup(fr->rl_headgroup, group_unit(unit, fr), set);
			fr->rl_headgroup[0] = '\0';
		}
		if (fr_derefrule(&fr) == 0)
			freed++;
	}
	return freed;
}

} // namespace

int
frflush(int unit, int family, uint32_t flags)
{
	fr_clearcache();
	// The top bit of flags selects the inactive set.
	const int set = (flags & 0x80000000u) != 0 ? 1 - fr_active : fr_active;
	int freed = 0;
	for (int d = 0; d < 2; d++) {
		if ((flags & (d == 0 ? FR_INQUE : FR_OUTQUE)) == 0)
			continue;
		if (unit == QZT_UNIT_AUTH) {
			// The authentication list is not split by direction, so it is flushed in the inbound
			// pass alone.
			if (d == 0)
				freed += fr_flushchain(flags, unit, set, &ipauth);
			continue;
		}
		const bool acct = unit == QZT_UNIT_COUNT;
		if (family == 0 || family == 6)
			freed += fr_flushchain(flags, unit, set, acct ? &ipacct6[d][set] : &tarvex6[d][set]);
		if (family == 0 || family == 4)
			freed += fr_flushchain(flags, unit, set, acct ? &ipacct[d][set] : &tarvex[d][set]);
	}
	// Flushing the filter takes the accounting rules of the same family and directions with it.
	if (unit == QZT_UNIT_FILTER)
		freed += frflush(QZT_UNIT_COUNT, family, flags);
	return freed;
}

int
frrequest(int unit, u_long cmd, caddr_t data, int set, int)
{
	struct fr_rule frd;
	struct fr_rule *fp = &frd;
	if (fr_inobj(data, fp, QZTOBJ_RULE) != 0)
		return EFAULT;
	if ((int32_t)fp->rl_flags < 0 || (fp->rl_type & FR_KERNEL_BIT) != 0)
		return EINVAL;
	// FR_COPIED marks the rule as one that fr_derefrule may free. Count and links are reset
	// because the caller's values mean nothing here.
	fp->rl_flags |= FR_COPIED;
	fp->rl_refcnt = 0;
	fp->rl_next = nullptr;
	fp->rl_grouplist = nullptr;
	void *udata = fp->rl_data;
	const uint32_t dsize = fp->rl_dsize;
	if ((dsize == 0) != (udata == nullptr))
		return EINVAL;
	if (fp->rl_version != 4 && fp->rl_version != 6)
		return EINVAL;
	/* The size of the match data is known from its type: never allocate a claimed size. */
	const uint32_t type = fp->rl_type;
	if (type == FR_TYPE_IP ? dsize != sizeof(struct fr_ipdata)
	    : type == FR_TYPE_BPF ? (dsize == 0 || dsize % sizeof(struct capture_insn) != 0 ||
	        dsize > FR_BPF_MAXINSNS * sizeof(struct capture_insn))
	    : dsize != 0)
		return EINVAL;
	// The function pointer comes from the caller and would later be called by the scan, so it must
	// be the address of an entry in fr_functable.
	if (!no_func(fp->rl_func)) {
		bool known = false;
		for (const struct fr_funcrecord *ft = fr_functable; ft->fn_addr != 0; ft++)
			if (ft->fn_addr == fr_kaddr(reinterpret_cast<void *>(fp->rl_func)))
				known = true;
		if (!known)
			return ESRCH;
	}
	fixname(fp->rl_group);
	fixname(fp->rl_headgroup);
	for (int i = 0; i < 4; i++)
		fp->rl_ifname[i][15] = '\0';
	fp->rl_to.fd_ifname[15] = fp->rl_replyto.fd_ifname[15] = fp->rl_dupto.fd_ifname[15] = '\0';
	const int gunit = group_unit(unit, fp);
	if ((fp->rl_flags & FR_DIRMASK) == 0)
		return ESRCH;
	if (type >= 5)
		return EINVAL;

	/* The match data comes in first: the copy may sleep, the lists are looked at after. */
	void *kdata = nullptr;
	if (dsize != 0) {
		kdata = malloc(dsize, M_TEMP, M_NOSLEEP);
		if (kdata == nullptr)
			return ENOMEM;
		if (copyin(udata, kdata, dsize) != 0)
			return drop_data(kdata, dsize, ENOMEM);
		fp->rl_data = kdata;
	}
	if (type == FR_TYPE_IP) {
		const auto *id = static_cast<const struct fr_ipdata *>(kdata);
		// The scan passes over keep-state rules for packets marked PK_OOW, so a rule asking for
		// both could not match.
		if ((fp->rl_flags & FR_KEEPSTATE) != 0 && (id->id_val.im_flags & PK_OOW) != 0)
			return drop_data(kdata, dsize, EINVAL);
		const bool sif = id->id_satype == 1 || (id->id_satype >= 4 && id->id_satype <= 7);
		const bool dif = id->id_datype == 1 || (id->id_datype >= 4 && id->id_datype <= 7);
		if ((sif && id->id_sifidx > 3) || (dif && id->id_difidx > 3))
			return drop_data(kdata, dsize, EINVAL);
	} else if (type == FR_TYPE_BPF) {
		if (!bpf_validate(static_cast<const struct capture_insn *>(kdata),
		    (int)(dsize / sizeof(struct capture_insn))))
			return drop_data(kdata, dsize, EINVAL);
	}

	struct fr_group *fg = nullptr;
	if (cmd != QZTIOC_ZERORULE && fp->rl_group[0] != '\0') {
		// A group must exist before a rule can join it; groups are created further down, by the
		// rule that names one as rl_headgroup.
		fg = fr_findgroup(fp->rl_group, gunit, set, nullptr);
		if (fg == nullptr)
			return drop_data(kdata, dsize, ESRCH);
		if (fg->fg_flags != 0 && fg->fg_flags != (fp->rl_flags & FR_DIRMASK))
			return drop_data(kdata, dsize, ESRCH);
	}
	const int in = (fp->rl_flags & FR_INQUE) != 0 ? 0 : 1;
	struct fr_rule **listp;
	if (unit == QZT_UNIT_AUTH)
		listp = &ipauth;
	else if ((fp->rl_flags & FR_ACTMASK) == FR_ACCOUNT)
		listp = fp->rl_version == 6 ? &ipacct6[in][set] : &ipacct[in][set];
	else
		listp = fp->rl_version == 6 ? &tarvex6[in][set] : &tarvex[in][set];
	if (fg != nullptr)
		listp = &fg->fg_start;

	// Lists are sorted by rl_order. start is the link to the first rule whose order is not below
	// the new one, and both the duplicate search and the placement begin there.
	struct fr_rule **start = listp;
	while (*start != nullptr && (*start)->rl_order < fp->rl_order)
		start = &(*start)->rl_next;

	// Binding comes before the checksum because it can change FR_DUP and fill interface addresses
	// into the match data. Stored rules were summed after binding too, so summing earlier would
	// miss equal rules.
	bind_one(fp, nullptr);
	fp->rl_statecnt = 0;
	fp->rl_cksum = rule_cksum(fp, kdata, dsize);
	fr_clearcache();

	struct fr_rule **ftp = start;
	struct fr_rule *f = nullptr;
	for (; (f = *ftp) != nullptr; ftp = &f->rl_next)
		if (rule_equal(fp, f))
			break;

	if (cmd == QZTIOC_ZERORULE) {
		if (f == nullptr)
			return drop_data(kdata, dsize, ESRCH);
		/* Hold the rule across the copies out: they may sleep. */
		f->rl_refcnt++;
		// The copy handed back gets the caller's own data pointer, and its kernel pointers are
		// cleared. The counters are zeroed only once both copies out have succeeded, so a failed
		// request loses no counts.
		struct fr_rule out = *f;
		out.rl_data = udata;
		out.rl_next = nullptr;
		out.rl_grouplist = nullptr;
		for (auto &p : out.rl_ifp)
			p = nullptr;
		out.rl_to.fd_ifp = out.rl_replyto.fd_ifp = out.rl_dupto.fd_ifp = nullptr;
		out.rl_func = nullptr;
		int error = fr_outobj(data, &out, QZTOBJ_RULE);
		if (error == 0 && f->rl_dsize != 0 && f->rl_data != nullptr) {
			memcpy(kdata, f->rl_data, dsize < f->rl_dsize ? dsize : f->rl_dsize);
			if (copyout(kdata, udata, dsize) != 0)
				error = EFAULT;
		}
		if (error == 0) {
			f->rl_hits = 0;
			f->rl_bytes = 0;
		}
		(void)fr_derefrule(&f);
		return drop_data(kdata, dsize, error);
	}

	// On an insert, rl_hits carries the wanted position instead of a count: 3 steps over two rules
	// from start and links the new one third. A position past the end appends.
	if (f == nullptr && is_insert(cmd) && fp->rl_hits != 0) {
		uint64_t n = fp->rl_hits;
		ftp = start;
		for (n--; n != 0 && *ftp != nullptr; n--)
			ftp = &(*ftp)->rl_next;
		/* n counted down: the rule becomes the n-th from the start. */
	} else if (f == nullptr) {
		// Among rules of equal order, an insert goes first and an add goes last. With orders 10,
		// 10, 20, a new rule of order 10 becomes the first or the third.
		ftp = start;
		if (!is_insert(cmd))
			while (*ftp != nullptr && (*ftp)->rl_order <= fp->rl_order)
				ftp = &(*ftp)->rl_next;
	}

	if (is_delete(cmd)) {
		if (f == nullptr)
			return drop_data(kdata, dsize, ESRCH);
		if ((f->rl_flags & FR_COPIED) == 0)
			return drop_data(kdata, dsize, EPERM);
		// The list itself holds one reference. More means that group members or other users still
		// depend on the rule.
		if (f->rl_refcnt > 1)
			return drop_data(kdata, dsize, EBUSY);
		if (fg != nullptr && fg->fg_head != nullptr)
			fg->fg_head->rl_refcnt--;
		if (unit == QZT_UNIT_AUTH) {
			int error = fr_preauthcmd(cmd, f, ftp);
			return drop_data(kdata, dsize, error);
		}
		if (f->rl_headgroup[0] != '\0')
			fr_delgroup(f->rl_headgroup, gunit, set);
		// This has to run while f is still linked, since the position of f decides which skips
		// reach over it.
		fr_fixskip(listp, f, -1);
		*ftp = f->rl_next;
		f->rl_next = nullptr;
		(void)fr_derefrule(&f);
		return drop_data(kdata, dsize, 0);
	}

	if (f != nullptr)
		return drop_data(kdata, dsize, EEXIST);
	if (unit == QZT_UNIT_AUTH) {
		int error = fr_preauthcmd(cmd, fp, ftp);
		/* The pre-authentication entry keeps the match data. */
		return error == 0 ? 0 : drop_data(kdata, dsize, error);
	}
	struct fr_group *hg = nullptr;
	if (fp->rl_headgroup[0] != '\0') {
		/* A group this rule would head must take it before anything is linked. */
		struct fr_group *old = fr_findgroup(fp->rl_headgroup, gunit, set, nullptr);
		if (old != nullptr && old->fg_head != nullptr)
			return drop_data(kdata, dsize, EEXIST);
		if (old != nullptr && old->fg_flags != 0 && old->fg_flags != (fp->rl_flags & FR_DIRMASK))
			return drop_data(kdata, dsize, ESRCH);
	}
	auto *nf = static_cast<struct fr_rule *>(malloc(sizeof(struct fr_rule), M_TEMP, M_NOSLEEP));
	if (nf == nullptr)
		return drop_data(kdata, dsize, ENOMEM);
	*nf = *fp;
	// rl_hits may have held an insert position, so the count starts afresh. The single reference
	// belongs to the list.
	nf->rl_hits = 0;
	nf->rl_refcnt = 1;
	nf->rl_grouplist = nullptr;
	if (nf->rl_headgroup[0] != '\0') {
		hg = fr_addgroup(nf->rl_headgroup, nf, nf->rl_flags, gunit, set);
		if (hg == nullptr) {
			free(nf, M_TEMP);
			return drop_data(kdata, dsize, ENOMEM);
		}
		nf->rl_grouplist = &hg->fg_start;
	}
	// The member's hold on its head is what makes deleting a head with members answer EBUSY.
	if (fg != nullptr && fg->fg_head != nullptr)
		fg->fg_head->rl_refcnt++;
	if (fg != nullptr && fg->fg_flags == 0)
		fg->fg_flags = nf->rl_flags & FR_DIRMASK;
	nf->rl_next = *ftp;
	*ftp = nf;
	if (is_insert(cmd))
		fr_fixskip(listp, nf, +1);
	// The match data now belongs to the linked rule and is freed by fr_derefrule, so it is not
	// dropped here.
	return 0;
}

// Walks the list given in pk_rule and returns the flags of the deciding rule, or the incoming pass
// if none decided. pk_rule is both input and output: it is cleared before the walk and then holds
// the last rule that matched.
uint32_t
fr_scanlist(struct fr_pktinfo *pi, uint32_t pass)
{
	if (pi->pk_depth >= QZT_MAXDEPTH || pi->pk_rule == nullptr)
		return pass;
	pi->pk_depth++;
	struct fr_rule *fr = pi->pk_rule;
	pi->pk_rule = nullptr;
	// Both ports lie in the first four bytes of the transport header, so they are tested only if
	// that much is present and this is not a later fragment.
	const bool porttests = (pi->pk_flags & PK_TCPUDP) != 0 && pi->pk_dlen >= 4 &&
	    pi->pk_fragoff == 0;
	uint32_t skip = 0;
	int rulen = 0;
	for (; fr != nullptr; fr = fr->rl_next, rulen++) {
		// A skip of 2 at rule 5 passes over 6 and 7, and 8 is tested next. Skipped rules still
		// advance rulen, so rule numbers remain list positions.
		if (skip != 0) {
			skip--;
			continue;
		}
		if (fr->rl_ifp[0] != nullptr && fr->rl_ifp[0] != pi->pk_ifp)
			continue;
		const uint32_t type = fr->rl_type & ~FR_KERNEL_BIT;
		if (type == FR_TYPE_IP) {
			if (fr->rl_data == nullptr ||
			    fr_matchip(pi, static_cast<const struct fr_ipdata *>(fr->rl_data),
			        fr->rl_flags, porttests))
				continue;
		} else if (type == FR_TYPE_BPF) {
			/* What the program reads is not in the cache's key. */
			pi->pk_flags |= PK_NOCACHE;
			if (pi->pk_m == nullptr || fr->rl_version != pi->pk_version ||
			    fr->rl_data == nullptr ||
			    bpf_filter(static_cast<const struct capture_insn *>(fr->rl_data),
			        reinterpret_cast<const u_char *>(pi->pk_m),
			        (u_int)(pi->pk_hlen + pi->pk_dlen), 0) == 0)
				continue;
		} else if (fr->rl_type == (FR_TYPE_CALL | FR_KERNEL_BIT)) {
			pi->pk_flags |= PK_NOCACHE;
			if (no_func(fr->rl_func))
				continue;
			struct fr_rule *r = fr->rl_func(pi, &pass);
			if (r == nullptr)
				continue;
			// The walk continues from the rule the function returned, along that rule's own
			// rl_next.
			fr = r;
		}
		if (!pi->pk_out && fr->rl_tag[0] != 0) {
			pi->pk_flags |= PK_NOCACHE;
			if (pi->pk_tag == nullptr ||
			    !fr_matchtag(fr->rl_tag, static_cast<const uint32_t *>(pi->pk_tag)))
				continue;
		}
		if ((fr->rl_flags & FR_KEEPSTATE) != 0 && (pi->pk_flags & PK_OOW) != 0)
			continue;
		struct fr_rule *rule = fr;
		if ((fr->rl_flags & FR_CALLNOW) != 0) {
			pi->pk_flags |= PK_NOCACHE;
			fr->rl_hits++;
			if (!no_func(fr->rl_func)) {
				struct fr_rule *save = pi->pk_rule;
				pi->pk_rule = fr;
				struct fr_rule *r = fr->rl_func(pi, &pass);
				// A null answer means no match: the previously matched rule is put back and the
				// verdict search goes on. Otherwise the returned rule is the one charged and
				// recorded below.
				if (r == nullptr) {
					pi->pk_rule = save;
					continue;
				}
				rule = r;
			}
			pi->pk_rule = rule;
		} else {
			pi->pk_rule = rule;
		}
		rule->rl_bytes += (uint32_t)pi->pk_plen;
		const uint32_t rf = rule->rl_flags;
		// Skip and log rules are counted and recorded but leave the verdict so far unchanged.
		// Other rules overwrite it, so the last match wins unless a quick rule ends the walk.
		if ((rf & FR_ACTMASK) == FR_SKIP)
			skip = rule->rl_skip;
		else if ((rf & 0x1f) != FR_LOG)
			pass = rf;
		if ((rf & FR_RETMASK) != 0)
			pi->pk_icmpcode = rule->rl_icmpcode;
		rule->rl_hits++;
		pi->pk_rulenum = rulen;
		memcpy(pi->pk_group, rule->rl_group, sizeof(pi->pk_group));
		if (rule->rl_grouplist != nullptr && *rule->rl_grouplist != nullptr) {
			const int32_t sn = pi->pk_rulenum;
			char sg[16];
			memcpy(sg, pi->pk_group, sizeof(sg));
			pi->pk_rule = *rule->rl_grouplist;
			pass = fr_scanlist(pi, pass);
			// No member matched, so the head itself stands as the matching rule and its number and
			// group are restored. If a member did match, its details are kept.
			if (pi->pk_rule == nullptr) {
				pi->pk_rulenum = sn;
				memcpy(pi->pk_group, sg, sizeof(sg));
				pi->pk_rule = rule;
			}
		}
		if ((pass & FR_QUICK) != 0)
			break;
	}
	pi->pk_depth--;
	return pass;
}

int
fr_acctpkt(struct fr_pktinfo *pi, void *)
{
	struct fr_rule *list = pi->pk_version == 6 ? ipacct6[pi->pk_out != 0][fr_active]
	    : ipacct[pi->pk_out != 0][fr_active];
	if (list == nullptr)
		return 0;
	// Accounting shares fr_scanlist with the filter, which overwrites these fields. They are saved
	// and put back so that the filter's matched rule, number and group survive the accounting
	// pass.
	char group[16];
	memcpy(group, pi->pk_group, sizeof(group));
	struct fr_rule *rule = pi->pk_rule;
	const int32_t rulenum = pi->pk_rulenum;
	pi->pk_rule = list;
	const uint32_t pass = fr_scanlist(pi, FR_NOMATCH);
	if ((pass & FR_ACTMASK) == FR_ACCOUNT)
		frstats[0].fs[FRS_ACCT]++;
	memcpy(pi->pk_group, group, sizeof(group));
	pi->pk_rule = rule;
	pi->pk_rulenum = rulenum;
	return 0;
}

KERNEL_END
