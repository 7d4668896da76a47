// The state table: connections and query/reply exchanges a keep-state rule let through,
// found again by a hash of their addresses and ports, TCP tracked as two per-side states
// each with its own timeout queue, and the sequence-number offsets of rewritten connections.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "lib/kernel-support/libkern.h"
#include "machine/intr.h"
#include "net/if.h"
#include "netinet/in.h"
#include "netinet6/in6.h"
#include "netinet/ip.h"
#include "netinet/pktfilter/tarvex_state.h"

// Admits, finds, ages and frees tracked flows. A packet goes through fr_checkstate, which calls
// fr_stlookup to walk a hash bucket, fr_stmatch to compare one entry and settle the packet's
// direction, and for TCP fr_tcp_age to step the sender's state; fr_addstate builds a new entry and
// fr_stinsert links it. An entry sits on the global list, in one bucket and on one timeout queue,
// and fr_stdelete takes it off all three before its memory can go. The buckets, seeds and queues
// are shared globals, so fr_stateinit must succeed first, and fr_stateunload empties the list
// before it frees the arrays.
KERNEL_BEGIN

struct ipstate *ips_list;
struct ipstate **ips_table;
uint32_t *ips_seed;
// Chain length per bucket, kept by bucket_push and bucket_unlink. fr_addstate compares it with
// fr_state_maxbucket, so a chain changed without them would upset that limit.
uint32_t *ips_bucketlen;
struct ips_stat ips_stats;
uint32_t ips_count;
uint32_t ips_lastflush;
// fr_state_doflush is raised when a limit refuses a new entry and is acted on by the next
// fr_timeoutstate, so the packet path does no flushing itself.
int fr_state_doflush, fr_state_init;
// The fixed queues are chained through ifq_next into one list that starts at ips_tqtqb[0] and ends
// at ips_iptq, which is how expire_all reaches them.
struct fr_timeoutqueue ips_tqtqb[IPF_TCP_NSTATES], ips_udptq, ips_udpacktq, ips_icmptq,
    ips_icmpacktq, ips_iptq;
// Queues made for rules that carry their own ages. They are shared and reference counted, and are
// freed once unused, unlike the fixed ones.
struct fr_timeoutqueue *ips_utqe;

namespace {

constexpr uint8_t TH_FIN = 0x01, TH_SYN = 0x02, TH_RST = 0x04, TH_PUSH = 0x08, TH_ACK = 0x10;
constexpr uint32_t PK_NOSTATE = PK_SHORT | PK_STATE | PK_BAD | PK_FRAGBODY;	/* 0x2508 */

uint32_t ips_tabsize;	/* the size the table was made with */

// Leaves the two bytes in network order, the form in which is_sport and is_dport are stored, so
// ports compare and hash without conversion. The memcpy copes with an unaligned header.
inline uint16_t raw16(const void *p)
{
	uint16_t v;
	memcpy(&v, p, sizeof(v));
	return v;
}
inline uint32_t be32(const void *p)
{
	const auto *u = static_cast<const uint8_t *>(p);
	return (uint32_t)u[0] << 24 | (uint32_t)u[1] << 16 | (uint32_t)u[2] << 8 | u[3];
}
inline void put32(void *p, uint32_t v)
{
	auto *u = static_cast<uint8_t *>(p);
	u[0] = (uint8_t)(v >> 24);
	u[1] = (uint8_t)(v >> 16);
	u[2] = (uint8_t)(v >> 8);
	u[3] = (uint8_t)v;
}
// The upper four bits of byte 12 count 32-bit words: 0x50 gives 5 and so 20 bytes, 0xf0 gives 15
// and so the largest header, 60 bytes.
inline int tcp_hl(const char *tcp) { return ((uint8_t)tcp[12] >> 4) << 2; }
inline uint32_t th_seq(const char *tcp) { return be32(tcp + 4); }
inline uint32_t th_ack(const char *tcp) { return be32(tcp + 8); }
inline uint16_t th_win(const char *tcp)
{
	return (uint16_t)((uint8_t)tcp[14] << 8 | (uint8_t)tcp[15]);
}
inline uint16_t *th_sum(char *tcp) { return reinterpret_cast<uint16_t *>(tcp + 16); }

inline bool addr_eq(const uint32_t *a, const uint32_t *b)
{
	return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
}
inline bool mcast6(const uint32_t *a) { return (reinterpret_cast<const uint8_t *>(a)[0]) == 0xff; }

/* The hash of addresses (and what the caller adds), before the seeds. */
uint32_t
hash_addrs(uint8_t p, int v, const uint32_t *src, const uint32_t *dst, bool use_src, bool use_dst)
{
	// A plain sum does not depend on order, so a packet and its reply reach the same bucket
	// although source and destination are swapped. IPv4 adds just the first word of an address.
	// Leaving one address out gives the value under which an entry with that address unknown is
	// filed.
	uint32_t h = p;
	if (use_src) {
		h += src[0];
		if (v == 6)
			h += src[1] + src[2] + src[3];
	}
	if (use_dst) {
		h += dst[0];
		if (v == 6)
			h += dst[1] + dst[2] + dst[3];
	}
	return h;
}

// is_phnext holds the address of the pointer that leads to this entry, either the bucket head or
// the previous entry's is_hnext, so no walk is needed. Null there means the entry is in no bucket,
// which makes a second call harmless. It reads is_hv, so is_hv must still name the bucket the
// entry is in.
void
bucket_unlink(struct ipstate *is)
{
	if (is->is_phnext == nullptr)
		return;
	*is->is_phnext = is->is_hnext;
	if (is->is_hnext != nullptr)
		is->is_hnext->is_phnext = is->is_phnext;
	is->is_hnext = nullptr;
	is->is_phnext = nullptr;
	const uint32_t hv = is->is_hv;
	if (ips_bucketlen[hv] > 0)
		ips_bucketlen[hv]--;
	// The bucket has just become empty, so it no longer counts as in use.
	if (ips_table[hv] == nullptr && ips_stats.iss_inuse > 0)
		ips_stats.iss_inuse--;
}

// Expects is_hv to be below ips_tabsize already. The new entry becomes the head of the chain, so a
// walk that is already inside the chain does not meet it.
void
bucket_push(struct ipstate *is)
{
	const uint32_t hv = is->is_hv;
	if (ips_table[hv] == nullptr)
		ips_stats.iss_inuse++;
	is->is_hnext = ips_table[hv];
	if (is->is_hnext != nullptr)
		is->is_hnext->is_phnext = &is->is_hnext;
	is->is_phnext = &ips_table[hv];
	ips_table[hv] = is;
	ips_bucketlen[hv]++;
}

// Moves an entry whose wildcard has been filled in to the bucket where the complete addresses and
// ports hash. The unlink must come before is_hv changes, or the wrong bucket's length would be
// lowered.
void
fr_strehash(struct ipstate *is, uint32_t hvbase)
{
	bucket_unlink(is);
	is->is_hv = fr_sthashval(hvbase);
	bucket_push(is);
}

// Returns 1 when the whole option area could be read and 0 when the packet or its buffers are too
// short. What was found before a malformed option stays in td.
int
fr_sttcpopts(struct fr_pktinfo *pi, const char *tcp, struct tcpdata *td)
{
	const int hl = tcp_hl(tcp);
	if (pi->pk_m == nullptr || pi->pk_plen < pi->pk_hlen + hl)
		return 0;
	int len = hl - 20;
	// A TCP header is at most 60 bytes, 20 of them fixed, so 40 is both the largest option area
	// and the size of the buffer below.
	if (len > 40)
		len = 40;
	uint8_t opts[40];
	const int off = pi->pk_ipoff + pi->pk_hlen + 20;
	int n = mbufchainlen(pi->pk_m) - off;
	if (n > len)
		n = len;
	// Reached with a negative count when the chain ends before the options or the header length is
	// below 20; nothing is copied then.
	if (n < 0)
		n = 0;
	if (n > 0)
		m_copydata(pi->pk_m, off, n, opts);
	const int all = n == len ? 1 : 0;
	for (int i = 0; i < n;) {
		const uint8_t kind = opts[i];
		if (kind == 0)
			break;
		if (kind == 1) {
			i++;
			continue;
		}
		if (i + 1 >= n)
			break;
		const int ol = opts[i + 1];
		// A length below 2 cannot cover the kind and length bytes, and 0 would keep the loop on
		// the same option for good. A length running past n would read bytes that were not copied.
		if (ol < 2 || i + ol > n)
			break;
		// The segment size is two bytes, high byte first: 0x05 0xb4 gives 1460.
		if (kind == 2 && ol == 4) {
			td->td_maxseg = (uint32_t)(opts[i + 2] << 8 | opts[i + 3]);
		} else if (kind == 3 && ol == 3) {
			uint32_t sh = opts[i + 2];
			// Shifts above 14 are not valid for TCP window scaling. So 7 stays 7, 20 becomes 14,
			// and 200 becomes 0.
			if (sh >= 128)
				sh = 0;
			else if (sh > 14)
				sh = 14;
			td->td_winscale = sh;
		}
		i += ol;
	}
	return all;
}

// Picks a new initial sequence number for the sending side and records the distance to the old
// one. The flag makes this happen once per side: a retransmitted SYN must get the same offset, or
// the two ends would disagree. The subtraction wraps as sequence numbers do: from 0xfffffff0 to
// 0x10 gives 0x20.
void
fr_stisninit(struct fr_pktinfo *pi, struct ipstate *is)
{
	const int r = pi->pk_rev != 0;
	const uint32_t flag = r ? IPS_NEWISN1 : IPS_NEWISN0;
	if ((is->is_flags & flag) != 0)
		return;
	const uint32_t old = th_seq(pi->pk_dp);
	const uint32_t nw = fr_newisn(pi);
	is->is_isninc[r] = (int32_t)(nw - old);
	is->is_sumd[r] = (uint16_t)fr_sumdelta(old, nw);
	is->is_flags |= flag;
}

// Shifts the sequence number of a segment by its sender's own offset and adjusts the TCP checksum
// with the difference saved for that side. It does nothing for a side without an offset.
void
fr_stseqfix(struct fr_pktinfo *pi, struct ipstate *is)
{
	const int r = pi->pk_rev != 0;
	if ((r == 0 && (is->is_flags & IPS_NEWISN0) != 0) ||
	    (r == 1 && (is->is_flags & IPS_NEWISN1) != 0)) {
		put32(pi->pk_dp + 4, th_seq(pi->pk_dp) + (uint32_t)is->is_isninc[r]);
		fix_outcksum(pi, th_sum(pi->pk_dp), is->is_sumd[r]);
	}
}

// The reverse of fr_stseqfix, for acknowledgements. The peer acknowledges the rewritten numbers,
// so the offset of the other side is taken off again. With 1000 rewritten to 5000 the offset is
// 4000, and an acknowledgement of 5001 reaches the first side as 1001.
void
fr_stackfix(struct fr_pktinfo *pi, struct ipstate *is)
{
	const int r = pi->pk_rev != 0;
	if (r == 1 && (is->is_flags & IPS_NEWISN0) != 0) {
		put32(pi->pk_dp + 8, th_ack(pi->pk_dp) - (uint32_t)is->is_isninc[0]);
		fix_incksum(pi, th_sum(pi->pk_dp), is->is_sumd[0]);
	} else if (r == 0 && (is->is_flags & IPS_NEWISN1) != 0) {
		put32(pi->pk_dp + 8, th_ack(pi->pk_dp) - (uint32_t)is->is_isninc[1]);
		fix_incksum(pi, th_sum(pi->pk_dp), is->is_sumd[1]);
	}
}

/* A connection-specific copy of a wildcard entry, for the packet that fills it. */
struct ipstate *
fr_stdup(struct fr_pktinfo *pi, const char *tcp, struct ipstate *is)
{
	// A copy counts against fr_statemax like a new entry, so one wildcard entry cannot grow the
	// table past the limit.
	if (ips_count >= fr_statemax) {
		ips_stats.iss_max++;
		fr_state_doflush = 1;
		return nullptr;
	}
	auto *clone = static_cast<struct ipstate *>(malloc(sizeof(struct ipstate), M_TEMP, M_NOSLEEP));
	if (clone == nullptr)
		return nullptr;
	memcpy(clone, is, sizeof(*clone));
	// The links copied by memcpy belong to the original. Left in place, unlinking the copy would
	// cut the original's neighbours loose, and is_me would clear a pointer that refers to the
	// original.
	clone->is_next = nullptr;
	clone->is_pnext = nullptr;
	clone->is_hnext = nullptr;
	clone->is_phnext = nullptr;
	clone->is_me = nullptr;
	memset(&clone->is_sti, 0, sizeof(clone->is_sti));
	clone->is_sti.tqe_die = fr_ticks + 172800;
	clone->is_state[0] = clone->is_state[1] = 0;
	if (clone->is_p == IPPROTO_TCP && tcp != nullptr) {
		const int s = pi->pk_rev != 0;
		struct tcpdata *td = &clone->is_tcp.ts_data[s];
		const uint8_t fl = (uint8_t)tcp[13];
		td->td_end = th_seq(tcp) + (uint32_t)(pi->pk_dlen - tcp_hl(tcp)) +
		    ((fl & TH_SYN) != 0) + ((fl & TH_FIN) != 0);
		td->td_maxend = td->td_end;
		td->td_maxwin = th_win(tcp) != 0 ? th_win(tcp) : 1;
		clone->is_tcp.ts_data[1 - s].td_end = 0;
		clone->is_tcp.ts_data[1 - s].td_maxwin = 1;
	}
	// The copy must not be copied again when its next packet arrives, and IPS_CLONED keeps it out
	// of the iss_wild count.
	clone->is_flags &= ~IPS_CLONE;
	clone->is_flags |= IPS_CLONED;
	fr_stinsert(clone, pi->pk_rev != 0);
	// Replaces the count copied from the original: the one reference is the table's own.
	clone->is_ref = 1;
	if (clone->is_p == IPPROTO_TCP)
		(void)fr_tcp_age(&clone->is_sti, pi, ips_tqtqb, (int)clone->is_flags);
	return clone;
}

/* Wildcards of the entry that count in the statistics: copies never do. */
inline bool counts_wild(const struct ipstate *is)
{
	return (is->is_flags & IPS_WILDMASK) != 0 && (is->is_flags & IPS_CLONED) == 0;
}

} // namespace

// Compares one entry with a packet and returns the entry to use, which is a fresh copy when a
// wildcard entry is cloned, or null. A match leaves the direction in pk_rev, 0 for the side that
// opened the flow and 1 for the answer. It also changes the entry, by filling in unknown
// addresses, ports, flags and interfaces.
struct ipstate *
fr_stmatch(struct fr_pktinfo *pi, struct ipstate *is, const uint32_t *src, const uint32_t *dst,
    const char *l4, uint32_t cmask)
{
	int rev = addr_eq(is->is_dst, dst) ? 0 : 1;
	uint16_t sp = 0, dp = 0;
	uint32_t flags = is->is_flags;
	if (l4 != nullptr) {
		sp = raw16(l4);
		dp = raw16(l4 + 2);
		// When both ends have the same address, the address cannot show the direction and the
		// ports decide. For an entry from port 1000 to port 80, a packet from 80 to 1000 fails the
		// forward test and is tried as an answer.
		if (rev == 0 && ((sp != is->is_sport && (flags & IPS_WSPORT) == 0) ||
		    (dp != is->is_dport && (flags & IPS_WDPORT) == 0)))
			rev = 1;
	} else {
		flags &= ~0x7300u;
	}
	const int out = pi->pk_out != 0;
	// One slot for each mix of travel and flow direction: 0 is in and forward, 1 in and reverse, 2
	// out and forward, 3 out and reverse.
	const int i = 2 * out + rev;
	// A slot with neither an interface nor a name, or with the name "*", accepts whatever
	// interface comes first. A slot whose name has not been resolved still holds null, so a packet
	// with a real interface is refused.
	if (is->is_ifp[i] != nullptr ||
	    (is->is_ifname[i][0] != '\0' && strcmp(is->is_ifname[i], "*") != 0)) {
		if (pi->pk_ifp != is->is_ifp[i])
			return nullptr;
	}
	if (rev == 0) {
		if ((flags & IPS_WDADDR) == 0 && !addr_eq(is->is_dst, dst))
			return nullptr;
		if ((flags & IPS_WSADDR) == 0 && !addr_eq(is->is_src, src))
			return nullptr;
		if (l4 != nullptr) {
			if ((flags & IPS_WSPORT) == 0 && sp != is->is_sport)
				return nullptr;
			if ((flags & IPS_WDPORT) == 0 && dp != is->is_dport)
				return nullptr;
		}
	} else {
		if ((flags & IPS_WDADDR) == 0 && !addr_eq(is->is_dst, src))
			return nullptr;
		if ((flags & IPS_WSADDR) == 0 && !addr_eq(is->is_src, dst))
			return nullptr;
		if (l4 != nullptr) {
			if ((flags & IPS_WSPORT) == 0 && dp != is->is_sport)
				return nullptr;
			if ((flags & IPS_WDPORT) == 0 && sp != is->is_dport)
				return nullptr;
		}
	}
	/* Unknown addresses are learnt from the first packet that fits. */
	if ((flags & (IPS_WSADDR | IPS_WDADDR)) != 0) {
		// Taken before any flag is cleared, so that iss_wild drops just once, when the last
		// wildcard of a counted entry goes.
		const bool wild = counts_wild(is);
		if ((flags & IPS_WSADDR) != 0) {
			const uint32_t *a = rev ? dst : src;
			if (!(is->is_v == 6 && mcast6(a))) {
				memcpy(is->is_src, a, sizeof(is->is_src));
				is->is_flags &= ~IPS_WSADDR;
			}
		} else {
			// For a query from A to an IPv6 group, an answer from B to A is a reverse match, and
			// its source B becomes is_dst. A repeat of the query still shows the group address,
			// which must not be taken as the answering host, so the wildcard stays.
			const uint32_t *a = rev ? src : dst;
			if (!(is->is_v == 6 && mcast6(a))) {
				memcpy(is->is_dst, a, sizeof(is->is_dst));
				is->is_flags &= ~IPS_WDADDR;
			}
		}
		flags = (flags & ~(IPS_WSADDR | IPS_WDADDR)) | (is->is_flags & (IPS_WSADDR | IPS_WDADDR));
		if (wild && (is->is_flags & IPS_WILDMASK) == 0 && ips_stats.iss_wild > 0)
			ips_stats.iss_wild--;
	}
	// Zero means no flags have been recorded for this slot. After that, the bits selected by cmask
	// must equal those of the first packet.
	if (is->is_flx[i] != 0 && (pi->pk_flags & cmask) != (is->is_flx[i] & cmask))
		return nullptr;
	if ((pi->pk_optmask & is->is_optmsk) != is->is_opt ||
	    (pi->pk_secmask & is->is_secmsk) != is->is_sec ||
	    (pi->pk_auth & is->is_authmsk) != is->is_auth)
		return nullptr;
	// A lookup-only packet learns the direction and stops here, before it can cause a copy or fix
	// ports, flags or an interface.
	if ((pi->pk_flags & PK_LOOKUPONLY) != 0) {
		pi->pk_rev = (uint32_t)rev;
		return is;
	}
	if ((flags & (IPS_WSPORT | IPS_WDPORT)) != 0) {
		if ((is->is_flags & IPS_CLONE) != 0) {
			// fr_stdup reads pk_rev to choose the side and queue it fills, so it has to be set
			// before the call.
			pi->pk_rev = (uint32_t)rev;
			is = fr_stdup(pi, l4, is);
			if (is == nullptr)
				return nullptr;
			flags = is->is_flags;
		} else if (ips_stats.iss_wild > 0) {
			ips_stats.iss_wild--;
		}
		if ((flags & IPS_WSPORT) != 0) {
			is->is_sport = rev ? dp : sp;
			if (is->is_p == IPPROTO_TCP) {
				struct tcpdata *td = &is->is_tcp.ts_data[0];
				// The end of side 0's data is its own sequence number when it is the sender, and
				// otherwise the number the peer is acknowledging.
				td->td_end = rev ? th_ack(l4) : th_seq(l4);
				td->td_maxend = td->td_end + 1;
			}
		} else if ((flags & IPS_WDPORT) != 0) {
			is->is_dport = rev ? sp : dp;
			if (is->is_p == IPPROTO_TCP) {
				struct tcpdata *td = &is->is_tcp.ts_data[1];
				td->td_end = rev ? th_seq(l4) : th_ack(l4);
				td->td_maxend = td->td_end + 1;
			}
		}
		is->is_flags &= ~(IPS_WSPORT | IPS_WDPORT);
		if ((is->is_flags & IPS_CLONED) != 0 && ipstate_logging != 0)
			ipstate_log();
	}
	if (is->is_flx[i] == 0)
		is->is_flx[i] = pi->pk_flags & cmask;
	// The first packet through an open slot binds it to that interface, and later packets in the
	// same slot must use it too.
	if (is->is_ifp[i] == nullptr &&
	    (is->is_ifname[i][0] == '\0' || strcmp(is->is_ifname[i], "*") == 0)) {
		is->is_ifp[i] = pi->pk_ifp;
		if (pi->pk_ifp != nullptr)
			strlcpy(is->is_ifname[i], pi->pk_ifp->if_fullname, sizeof(is->is_ifname[i]));
	}
	pi->pk_rev = (uint32_t)rev;
	return is;
}

namespace {

// Applies a TCP segment to an entry whose addresses and ports fit. A zero return makes the
// caller's walk go on to the next entry in the bucket, so a segment the state machine refuses can
// still fit another entry.
int
fr_sttcpcheck(struct fr_pktinfo *pi, const char *tcp, struct ipstate *is)
{
	int s = pi->pk_rev != 0;
	if ((is->is_flags & IPS_LONE_SYN) != 0 && s == 0 && raw16(tcp) != is->is_sport)
		s = 1;
	const int k = s == 0 ? 1 : 0;
	struct tcpdata *fd = &is->is_tcp.ts_data[s], *td = &is->is_tcp.ts_data[1 - s];
	if (fr_tcpinwindow(pi, fd, td, const_cast<char *>(tcp), (int)is->is_flags) == 0) {
		pi->pk_flags |= PK_OOW;
		return 0;
	}
	if (fr_tcp_age(&is->is_sti, pi, ips_tqtqb, (int)is->is_flags) == 0)
		return 0;
	/* The first segment from the answering side: the lone SYN has been answered. */
	if (pi->pk_rev != 0)
		is->is_flags &= ~IPS_LONE_SYN;
	const uint8_t fl = (uint8_t)tcp[13];
	if ((fl & 0x3e) == (TH_SYN | TH_ACK)) {
		is->is_isn[k] = th_ack(tcp);
		is->is_isn[1 - k] = th_seq(tcp) + 1;
		if (tcp_hl(tcp) > 20 && td->td_winscale != 0) {
			if (fr_sttcpopts(pi, tcp, fd) != 0)
				fd->td_winflags = 3;
			else if (fd->td_winscale == 0)
				td->td_winscale = 0;
		}
	} else if ((fl & 0x3e) == TH_SYN) {
		is->is_isn[k] = th_seq(tcp) + 1;
		if (tcp_hl(tcp) > 20 && fr_sttcpopts(pi, tcp, td) != 0)
			td->td_winflags = 3;
	}
	// Records the offset only. fr_checkstate rewrites this same segment afterwards, through
	// fr_stseqfix.
	if ((fl & TH_SYN) != 0 && pi->pk_out != 0 && (is->is_pass & FR_NEWISN) != 0)
		fr_stisninit(pi, is);
	return 1;
}

/* Deletes from the queue's head every entry due by the given tick; the count deleted. */
int
expire_queue(struct fr_timeoutqueue *ifq, uint32_t upto)
{
	// Stops at the first entry not yet due, so it relies on the queue being in order of tqe_die.
	// The signed difference survives a wrap of the tick counter: due at 0xfffffff0 and asked at
	// 0x10 gives -32, which is due. Each pass must remove the head from the queue; fr_stdelete
	// does that even while a packet still holds the entry.
	int n = 0;
	struct fr_tqentry *tqe;
	while ((tqe = ifq->ifq_head) != nullptr && (int32_t)(tqe->tqe_die - upto) <= 0) {
		(void)fr_stdelete(static_cast<struct ipstate *>(tqe->tqe_parent), FRS_DEL_EXPIRE);
		n++;
	}
	return n;
}

/* Every fixed and rule-specific queue, due by the given tick. */
int
expire_all(uint32_t upto)
{
	int n = 0;
	for (struct fr_timeoutqueue *ifq = &ips_tqtqb[0]; ifq != nullptr; ifq = ifq->ifq_next)
		n += expire_queue(ifq, upto);
	for (struct fr_timeoutqueue *ifq = ips_utqe; ifq != nullptr; ifq = ifq->ifq_next) {
		/* Held while walked: the last entry's deletion must not free it under us. */
		ifq->ifq_ref++;
		n += expire_queue(ifq, upto);
		(void)fr_deletetimeoutqueue(ifq);
	}
	// Freeing is left to a second pass because the first still needs ifq_next of the queue it has
	// just emptied. Here next is read before the queue can go.
	struct fr_timeoutqueue *next;
	for (struct fr_timeoutqueue *ifq = ips_utqe; ifq != nullptr; ifq = next) {
		next = ifq->ifq_next;
		if ((ifq->ifq_flags & QZTQ_DELETE) != 0 && ifq->ifq_ref == 0)
			fr_freetimeoutqueue(ifq);
	}
	return n;
}

// An empty queue's tail points at its own head pointer, so appending needs no special case. The
// starting reference and QZTQ_FIXED mark a queue that is static storage and must not be handed to
// free.
void
initqueue(struct fr_timeoutqueue *q, uint32_t ttl, struct fr_timeoutqueue *next)
{
	q->ifq_ttl = ttl;
	q->ifq_head = nullptr;
	q->ifq_tail = &q->ifq_head;
	q->ifq_ref = 1;
	q->ifq_flags = QZTQ_FIXED;
	q->ifq_next = next;
}

const uint8_t zerotag[16] = {};

} // namespace

// Adds the seed chosen by h, then reduces again. With 100 buckets, h of 1003 picks seed 3; were
// that 50, the bucket would be 1053 % 100, or 53. ips_tabsize is used, not fr_statesize, because
// the arrays keep their size if the tunable changes later.
uint32_t
fr_sthashval(uint32_t h)
{
	return (h + ips_seed[h % ips_tabsize]) % ips_tabsize;
}

void
ipstate_log(void)
{
}

int
fr_tcpinwindow(struct fr_pktinfo *, struct tcpdata *, struct tcpdata *, void *, int)
{
	/* The window records are kept, but no segment is refused for lying outside them. */
	return 1;
}

void
fr_sttab_init(struct fr_timeoutqueue *tqp)
{
	// The position is the state number used by fr_tcp_age, so the order matters: 5 gets the idle
	// timeout, 6 and 7 the half-closed one, 9 the last-ack one.
	static const uint32_t *const ttl[IPF_TCP_NSTATES] = {
		&fr_tcpclosed, &fr_tcptimeout, &fr_tcptimeout, &fr_tcptimeout, &fr_tcptimeout,
		&fr_tcpidletimeout, &fr_tcphalfclosed, &fr_tcphalfclosed, &fr_tcptimeout,
		&fr_tcplastack, &fr_tcpclosewait, &fr_tcptimeout,
	};
	for (int i = 0; i < IPF_TCP_NSTATES; i++)
		initqueue(&tqp[i], *ttl[i], i + 1 < IPF_TCP_NSTATES ? &tqp[i + 1] : nullptr);
}

void
fr_sttab_destroy(struct fr_timeoutqueue *)
{
}

// Returns 0 on success and a negative value when memory runs out. On failure fr_state_init is not
// set, and arrays already allocated stay in their globals, where fr_stateunload can free them.
int
fr_stateinit(void)
{
	ips_tabsize = fr_statesize;
	ips_table = static_cast<struct ipstate **>(
	    malloc(ips_tabsize * sizeof(struct ipstate *), M_TEMP, M_NOSLEEP | M_ZEROED));
	if (ips_table == nullptr)
		return -1;
	ips_seed = static_cast<uint32_t *>(malloc(ips_tabsize * sizeof(uint32_t), M_TEMP, M_NOSLEEP));
	if (ips_seed == nullptr)
		return -2;
	/* Random seeds: hash values an outsider can predict would let it fill chosen buckets. */
	for (uint32_t i = 0; i < ips_tabsize; i++)
		ips_seed[i] = arc4random();
	// 0xff marks a type that has no reply. Zero could not serve, because 0 is itself the echo
	// reply to type 8.
	memset(icmpreplytype4, 0xff, sizeof(icmpreplytype4));
	icmpreplytype4[8] = 0;
	icmpreplytype4[13] = 14;
	icmpreplytype4[15] = 16;
	icmpreplytype4[17] = 18;
	memset(icmpreplytype6, 0xff, sizeof(icmpreplytype6));
	icmpreplytype6[128] = 129;
	icmpreplytype6[130] = 131;
	icmpreplytype6[133] = 134;
	icmpreplytype6[135] = 136;
	icmpreplytype6[139] = 140;
	memset(&ips_stats, 0, sizeof(ips_stats));
	ips_bucketlen = static_cast<uint32_t *>(
	    malloc(ips_tabsize * sizeof(uint32_t), M_TEMP, M_NOSLEEP | M_ZEROED));
	if (ips_bucketlen == nullptr)
		return -1;
	// Unless a limit was set beforehand, a chain may hold twice as many entries as the table size
	// has bits: 1000 buckets need 10 bits, so the limit is 20.
	if (fr_state_maxbucket == 0) {
		for (uint32_t i = ips_tabsize; i > 0; i >>= 1)
			fr_state_maxbucket++;
		fr_state_maxbucket *= 2;
	}
	fr_sttab_init(ips_tqtqb);
	initqueue(&ips_udptq, fr_udptimeout, &ips_udpacktq);
	initqueue(&ips_udpacktq, fr_udpacktimeout, &ips_icmptq);
	initqueue(&ips_icmptq, fr_icmptimeout, &ips_icmpacktq);
	initqueue(&ips_icmpacktq, fr_icmpacktimeout, &ips_iptq);
	initqueue(&ips_iptq, fr_iptimeout, nullptr);
	// Joins the TCP queues to the rest. It must follow fr_sttab_init, which ends the TCP chain
	// with null; without it expire_all would stop there and the UDP, ICMP and other entries would
	// never time out.
	ips_tqtqb[IPF_TCP_NSTATES - 1].ifq_next = &ips_udptq;
	ips_list = nullptr;
	ips_count = 0;
	fr_state_doflush = 0;
	// Set once the tables and queues are ready, since lookups, additions and the timer do nothing
	// while it is zero.
	fr_state_init = 1;
	ips_lastflush = fr_ticks;
	return 0;
}

void
fr_stateunload(void)
{
	// The loop ends because fr_stdelete takes the head off the list even if it is still
	// referenced. It has to run before the arrays are freed, as unlinking writes to the buckets.
	while (ips_list != nullptr)
		(void)fr_stdelete(ips_list, FRS_DEL_UNLOAD);
	struct fr_timeoutqueue *next;
	for (struct fr_timeoutqueue *ifq = ips_utqe; ifq != nullptr; ifq = next) {
		next = ifq->ifq_next;
		if ((ifq->ifq_flags & QZTQ_FIXED) == 0 && fr_deletetimeoutqueue(ifq) == 0)
			fr_freetimeoutqueue(ifq);
	}
	ips_stats.iss_inuse = 0;
	ips_count = 0;
	if (fr_state_init != 0)
		fr_sttab_destroy(ips_tqtqb);
	if (ips_table != nullptr)
		free(ips_table, M_TEMP);
	ips_table = nullptr;
	if (ips_seed != nullptr)
		free(ips_seed, M_TEMP);
	ips_seed = nullptr;
	if (ips_bucketlen != nullptr)
		free(ips_bucketlen, M_TEMP);
	ips_bucketlen = nullptr;
	// Cleared so that the next fr_stateinit works the limit out again from the table size then in
	// force.
	if (fr_state_maxbucket_reset == 1)
		fr_state_maxbucket = 0;
	fr_state_init = 0;
}

// Queues from the rule's own ages come first, then the protocol's. ICMP and UDP use a separate
// queue once the answering side has sent, and TCP uses the queue of that side's state, with an
// out-of-range state treated as 0.
void
fr_setstatequeue(struct ipstate *is, int rev)
{
	struct fr_timeoutqueue *nifq;
	if ((is->is_tqflags & 1) != 0 && is->is_tqehead[rev] != nullptr) {
		nifq = is->is_tqehead[rev];
	} else {
		switch (is->is_p) {
		case IPPROTO_ICMP: case IPPROTO_ICMPV6:
			nifq = rev ? &ips_icmpacktq : &ips_icmptq;
			break;
		case IPPROTO_TCP:
			nifq = &ips_tqtqb[is->is_state[rev] < IPF_TCP_NSTATES ? is->is_state[rev] : 0];
			break;
		case IPPROTO_UDP:
			nifq = rev ? &ips_udpacktq : &ips_udptq;
			break;
		default:
			nifq = &ips_iptq;
			break;
		}
	}
	if (is->is_sti.tqe_ifq != nullptr)
		fr_movequeue(&is->is_sti, is->is_sti.tqe_ifq, nifq);
	else
		fr_queueappend(&is->is_sti, nifq, is);
}

// Makes a filled-in entry visible to lookups and timers. is_rule, is_hv and the protocol fields
// must be set before the call. The two rule counts taken here are given back by fr_stdelete when
// the entry is freed.
void
fr_stinsert(struct ipstate *is, int rev)
{
	if (is->is_rule != nullptr) {
		is->is_rule->rl_refcnt++;
		is->is_rule->rl_statecnt++;
	}
	for (int i = 0; i < 4; i++) {
		if (is->is_ifp[i] == nullptr) {
			// Ends the name within its buffer before it is used as a string.
			is->is_ifname[i][sizeof(is->is_ifname[i]) - 1] = '\0';
			is->is_ifp[i] = fr_resolvenic(is->is_ifname[i]);
		}
	}
	is->is_hv %= ips_tabsize;
	is->is_next = ips_list;
	if (is->is_next != nullptr)
		is->is_next->is_pnext = &is->is_next;
	is->is_pnext = &ips_list;
	ips_list = is;
	bucket_push(is);
	ips_count++;
	fr_setstatequeue(is, rev);
}

// Returns the new entry, or null when the packet may not open one or a limit or memory stops it.
// On success the packet holds a reference through pk_state, and stsave, if given, points at the
// entry until it is deleted.
void *
fr_addstate(struct fr_pktinfo *pi, void **stsave, uint32_t flags)
{
	// A segment already found out of window may open an entry only if it is a SYN.
	if (fr_state_lock != 0 || fr_state_init == 0 || (pi->pk_flags & PK_NOSTATE) != 0 ||
	    ((pi->pk_flags & PK_OOW) != 0 && (pi->pk_tcpflags & TH_SYN) == 0))
		return nullptr;
	struct fr_rule *fr = pi->pk_rule;
	const uint32_t limit = fr != nullptr ? fr->rl_statemax : 0;
	// A rule with its own limit is held to that number instead of the global one: with a limit of
	// 10, the eleventh entry is refused.
	if (limit == 0) {
		if (ips_count >= fr_statemax) {
			ips_stats.iss_max++;
			fr_state_doflush = 1;
			return nullptr;
		}
	} else if ((uint32_t)fr->rl_statecnt >= limit) {
		ips_stats.iss_maxref++;
		fr_state_doflush = 1;
		return nullptr;
	}
	uint32_t pass = fr != nullptr ? fr->rl_flags : fr_flags;
	const bool synthetic = (pi->pk_flags & PK_LOOKUPONLY) != 0;
	const int out = pi->pk_out != 0;

	// Built on the stack first, so the many refusals below need no cleanup.
	struct ipstate ips;
	struct ipstate *is = &ips;
	memset(is, 0, sizeof(*is));
	is->is_sti.tqe_die = fr_ticks + 1;
	memcpy(is->is_src, pi->pk_src, sizeof(is->is_src));
	memcpy(is->is_dst, pi->pk_dst, sizeof(is->is_dst));
	is->is_p = pi->pk_proto;
	is->is_v = pi->pk_version;
	bool use_dst = true;
	if (is->is_p == IPPROTO_ICMPV6 && is->is_v == 6 && mcast6(is->is_dst)) {
		/* Any member of the group may answer: the destination is learnt from the reply. */
		flags |= IPS_WDADDR;
		use_dst = false;
	}
	// Must add up the same parts as fr_stlookup, or the entry would never be found. Unknown parts
	// are left out, and the lookup's second walk leaves them out too.
	uint32_t hv = hash_addrs(is->is_p, is->is_v, is->is_src, is->is_dst, true, use_dst);
	const char *tcp = pi->pk_dp;
	switch (is->is_p) {
	case IPPROTO_ICMP: {
		const uint8_t type = (uint8_t)pi->pk_dp[0];
		// Only the query types echo, timestamp, information and address mask open an entry; a
		// reply or an error cannot.
		if (pi->pk_dlen < 8 || (type != 8 && type != 13 && type != 15 && type != 17))
			return nullptr;
		is->is_icmp.ici_type = type;
		is->is_icmp.ici_id = pi->pk_data[1];
		hv += is->is_icmp.ici_id;
		ips_stats.iss_icmp++;
		break;
	}
	case IPPROTO_TCP: {
		const uint8_t fl = pi->pk_tcpflags;
		if ((fl & TH_RST) != 0)
			return nullptr;
		is->is_sport = htons(pi->pk_data[0]);
		is->is_dport = htons(pi->pk_data[1]);
		if ((flags & (IPS_WSPORT | IPS_WDPORT)) == 0)
			hv += is->is_sport + is->is_dport;
		struct tcpdata *td0 = &is->is_tcp.ts_data[0], *td1 = &is->is_tcp.ts_data[1];
		td1->td_maxwin = 1;
		// A zero window is recorded as 1, so the largest window seen is never zero.
		td0->td_maxwin = th_win(tcp) != 0 ? th_win(tcp) : 1;
		if (!synthetic) {
			// SYN and FIN each take one sequence number. At sequence 5000, 100 bytes of data with
			// FIN end at 5101.
			td0->td_end = th_seq(tcp) + (uint32_t)(pi->pk_dlen - tcp_hl(tcp)) +
			    ((fl & TH_SYN) != 0) + ((fl & TH_FIN) != 0);
			td0->td_maxend = td0->td_end;
			if ((fl & 0x2e) == TH_SYN && tcp_hl(tcp) > 20 &&
			    fr_sttcpopts(pi, tcp, td0) != 0)
				td0->td_winflags = 3;
			// This packet opens the flow and will not pass through fr_checkstate's rewriting, so
			// it is rewritten here. td_end was taken before that and stays in the sender's own
			// numbers.
			if (out && (pass & FR_NEWISN) != 0) {
				is->is_pass = pass;
				fr_stisninit(pi, is);
				fr_stseqfix(pi, is);
			}
			if ((fl & (TH_SYN | TH_ACK)) == TH_SYN) {
				flags |= IPS_LONE_SYN;
			} else {
				// A flow picked up in the middle: the acknowledgement shows where the other side
				// has got to. Its window is not known yet, so four times this side's is assumed,
				// 4000 for 1000.
				td1->td_end = td1->td_maxend = th_ack(tcp);
				td1->td_maxwin = 4 * td0->td_maxwin;
			}
		}
		ips_stats.iss_tcp++;
		break;
	}
	case IPPROTO_UDP:
		is->is_sport = htons(pi->pk_data[0]);
		is->is_dport = htons(pi->pk_data[1]);
		if ((flags & (IPS_WSPORT | IPS_WDPORT)) == 0)
			hv += is->is_sport + is->is_dport;
		ips_stats.iss_udp++;
		break;
	case 47:	/* GRE */
		if (pi->pk_dlen >= 4) {
			const uint16_t gflags = raw16(pi->pk_dp);
			// True when the top three bits are 001: 0x3001 passes and 0x0000 does not.
			if ((ntohs(gflags) >> 13) == 1) {
				is->is_ps.is_gre.gs_call[0] = pi->pk_data[0];
				is->is_ps.is_gre.gs_call[1] = pi->pk_data[1];
			}
			is->is_ps.is_gre.gs_flags = gflags;
			is->is_ps.is_gre.gs_ptype = raw16(pi->pk_dp + 2);
		}
		break;
	case IPPROTO_ICMPV6: {
		const uint8_t type = (uint8_t)pi->pk_dp[0];
		// Echo carries an identifier that goes into the hash. The other queries have none, and the
		// lookup adds 0 for them.
		if (type == 128) {
			if (pi->pk_dlen < 8)
				return nullptr;
			is->is_icmp.ici_type = type;
			is->is_icmp.ici_id = raw16(pi->pk_dp + 4);
			hv += is->is_icmp.ici_id;
		} else if (type == 130 || type == 133 || type == 135 || type == 139) {
			is->is_icmp.ici_type = type;
		} else {
			return nullptr;
		}
		ips_stats.iss_icmp++;
		break;
	}
	default:
		break;
	}
	/* The sequence offsets set up above stay with the entry. */
	is->is_flags = (is->is_flags & (IPS_NEWISN0 | IPS_NEWISN1)) | (flags & 0x0fffff00);
	is->is_hv = fr_sthashval(hv);
	// Checked before allocating. It bounds the length of a lookup's walk even if many flows land
	// in one bucket.
	if (ips_bucketlen[is->is_hv] >= fr_state_maxbucket) {
		ips_stats.iss_bucketfull++;
		return nullptr;
	}
	struct ipstate *nis = static_cast<struct ipstate *>(
	    malloc(sizeof(struct ipstate), M_TEMP, M_NOSLEEP));
	if (nis == nullptr) {
		ips_stats.iss_nomem++;
		return nullptr;
	}
	memcpy(nis, is, sizeof(*nis));
	is = nis;
	if (fr != nullptr) {
		memcpy(is->is_group, fr->rl_group, sizeof(is->is_group));
		for (int d = 0; d < 2; d++) {
			// Bit 0 of is_tqflags also tells fr_tcp_age to leave the entry on the rule's queue
			// when its state changes.
			if (fr->rl_age[d] != 0) {
				is->is_tqehead[d] = fr_addtimeoutqueue(&ips_utqe, fr->rl_age[d]);
				is->is_tqflags |= 1;
			}
		}
		struct ifnet *const ifps[3] = {fr->rl_ifp[1], fr->rl_ifp[2], fr->rl_ifp[3]};
		// The three slots that this packet does not use. An outbound packet fills slot 2 itself,
		// and the rule's interfaces go to 3, 0 and 1.
		const int slots[3] = {2 * out + 1, 2 * (1 - out), 2 * (1 - out) + 1};
		for (int k = 0; k < 3; k++) {
			is->is_ifp[slots[k]] = ifps[k];
			// FR_NOIF is a marker and not an interface, so its name must not be read.
			if (ifps[k] != nullptr && ifps[k] != FR_NOIF)
				strlcpy(is->is_ifname[slots[k]], ifps[k]->if_fullname, 16);
		}
		is->is_tag = fr->rl_reserved4;
	}
	is->is_ifp[2 * out] = pi->pk_ifp;
	if (pi->pk_ifp != nullptr)
		strlcpy(is->is_ifname[2 * out], pi->pk_ifp->if_fullname, 16);
	// One reference for the table and one for the packet, whose pk_state is set below.
	is->is_ref = 2;
	is->is_pass = pass;
	if (!synthetic) {
		is->is_flx[2 * out] = pi->pk_flags & 0xc7e3;
		is->is_pkts[out] = 1;
		is->is_bytes[out] = (uint64_t)pi->pk_plen;
	}
	if ((pass & FR_STSTRICT) != 0)
		is->is_flags |= IPS_STRICT;
	if ((pass & FR_STLOOSE) != 0)
		is->is_flags |= IPS_LOOSE;
	is->is_rule = fr;
	is->is_opt = pi->pk_optmask;
	is->is_optmsk = 0xffffffff;
	is->is_sec = pi->pk_secmask;
	is->is_secmsk = 0xffff;
	is->is_auth = pi->pk_auth;
	is->is_authmsk = 0xffff;
	is->is_rulen = (uint32_t)pi->pk_rulenum;
	if ((flags & IPS_WILDMASK) != 0)
		ips_stats.iss_wild++;
	if ((pass & 0x20000) != 0)
		is->is_pass &= ~(0x20000u | 0x10u);
	is->is_me = reinterpret_cast<struct ipstate **>(stsave);
	if (stsave != nullptr)
		*stsave = is;
	// The insert comes before the aging, because fr_tcp_age moves an entry between queues and
	// expects it to have been set up. An opening SYN then takes side 0 from state 0 to 2.
	fr_stinsert(is, pi->pk_rev != 0);
	if (is->is_p == IPPROTO_TCP)
		(void)fr_tcp_age(&is->is_sti, pi, ips_tqtqb, (int)is->is_flags);
	if (ipstate_logging != 0)
		ipstate_log();
	pi->pk_state = is;
	pi->pk_rev = addr_eq(is->is_dst, pi->pk_dst) ? 0 : 1;
	pi->pk_flags |= PK_STATE;
	if ((pi->pk_flags & PK_FRAG) != 0)
		(void)fr_newfrag(pi, pass ^ FR_KEEPSTATE);
	return is;
}

// Steps the sender's state from its own state n, the peer's state o and the flags, then moves the
// entry to the new state's queue. Returns 0 to refuse the segment. An ordinary opening runs: SYN
// takes side 0 from 0 to 2, SYN with ACK takes side 1 from 0 to 3, the ACK takes side 0 to 5, and
// side 1's next ACK takes it to 5.
int
fr_tcp_age(struct fr_tqentry *tqe, struct fr_pktinfo *pi, struct fr_timeoutqueue *tqtab, int flags)
{
	auto *tqb = reinterpret_cast<struct fr_tqblock *>(tqe);
	const int rev = pi->pk_rev != 0;
	const char *tcp = pi->pk_dp;
	const uint8_t fl = (uint8_t)tcp[13];
	const uint32_t n = tqb->tqb_state[rev], o = tqb->tqb_state[1 - rev];
	const int dlen = pi->pk_plen - pi->pk_hlen - tcp_hl(tcp);
	// PUSH is outside the mask, so a segment with data counts here as well as a bare
	// acknowledgement.
	const bool pure_ack = (fl & 0x17) == TH_ACK;
	const bool synack = (fl & (TH_SYN | TH_ACK)) == (TH_SYN | TH_ACK);
	const bool lonesyn = (fl & (TH_SYN | TH_ACK)) == TH_SYN;
	const bool ack_nosynfin = (fl & TH_ACK) != 0 && (fl & (TH_SYN | TH_FIN)) == 0;
	int nn = -1;		/* -1 reject, -2 keep */
	if ((fl & TH_RST) != 0) {
		// A bare reset goes to the closed queue; one with PUSH or data goes to the half-closed
		// queue.
		nn = ((fl & TH_PUSH) != 0 || dlen != 0) ? 6 : 0;
	} else {
		switch (n) {
		case 0:
			if (synack)
				nn = 3;
			else if (lonesyn)
				nn = 2;
			else if (pure_ack && (flags & IPS_LONE_SYN) == 0 && (o == 0 || o == 3))
				nn = 4;
			else if (pure_ack && (flags & IPS_LONE_SYN) == 0 && (o == 4 || o == 5))
				nn = 5;
			break;
		case 1: case 8:
			break;
		case 2:
			// A repeated SYN is accepted without changing the state or the queue.
			if ((fl & 0x3f) == TH_SYN)
				nn = -2;
			else if (ack_nosynfin)
				nn = 5;
			else if ((fl & TH_FIN) != 0)
				nn = 7;
			else if (synack)
				nn = 3;
			break;
		case 3:
			if (ack_nosynfin)
				nn = 5;
			else if ((fl & 0x3f) == (TH_SYN | TH_ACK))
				nn = -2;
			else if ((fl & TH_FIN) != 0)
				nn = 7;
			break;
		case 4:
			if (o >= 4 && pure_ack)
				nn = 5;
			break;
		case 5:
			// An ordinary close, started by side 0: its FIN takes it from 5 to 7, side 1's ACK
			// then takes side 1 from 5 to 6, side 1's FIN takes it to 9, and side 0's final ACK
			// takes side 0 from 7 to 11.
			if ((fl & TH_FIN) != 0)
				nn = 7;
			else if ((fl & TH_ACK) != 0 && o == 7)
				nn = 6;
			else
				nn = 5;
			break;
		case 6:
			nn = (fl & TH_FIN) != 0 ? 9 : 6;
			break;
		case 7:
			nn = (fl & TH_ACK) != 0 && o >= 7 ? 11 : 7;
			break;
		case 9:
			if ((fl & TH_ACK) != 0)
				nn = ((fl & TH_PUSH) != 0 || dlen != 0) ? 9 : -2;
			break;
		// A new SYN here starts the connection over, so the same ports can be used again.
		case 10:
			if (synack)
				nn = 3;
			else if (lonesyn)
				nn = 2;
			else
				nn = 10;
			break;
		case 11:
			nn = 11;
			break;
		default:
			printf("tcp %lx flags %x si %lx nstate %d ostate %d\n",
			    (unsigned long)(uintptr_t)tcp, fl, (unsigned long)(uintptr_t)tqe, (int)n,
			    (int)o);
			panic("invalid TCP state");
		}
	}
	if (nn == -1)
		return 0;
	if (nn == -2)
		return 1;
	tqb->tqb_state[rev] = (uint32_t)nn;
	// The state is recorded either way, but an entry with the rule's own queues is not moved to a
	// TCP state queue.
	if ((tqb->tqb_flags & 1) == 0) {
		if (tqe->tqe_ifq != nullptr)
			fr_movequeue(tqe, tqe->tqe_ifq, &tqtab[nn]);
		else
			fr_queueappend(tqe, &tqtab[nn], tqe->tqe_parent);
	}
	return 1;
}

// Returns the matching entry or null, with the direction in pk_rev. ifqp receives the queue the
// entry should move to, or null for TCP without rule ages, where fr_tcp_age has already moved it.
struct ipstate *
fr_stlookup(struct fr_pktinfo *pi, void *l4v, struct fr_timeoutqueue **ifqp)
{
	if (fr_state_init == 0)
		return nullptr;
	const char *l4 = static_cast<const char *>(l4v);
	const uint32_t *src = pi->pk_src, *dst = pi->pk_dst;
	const uint8_t p = pi->pk_proto;
	const int v = pi->pk_version;
	uint32_t hvbase = hash_addrs(p, v, src, dst, true, true);
	struct fr_timeoutqueue *ifq = nullptr;
	struct ipstate *is = nullptr;
	switch (p) {
	case IPPROTO_ICMP:
		if (v == 4)
			hvbase += pi->pk_data[1];
		if (pi->pk_dlen < 8)
			break;
		for (struct ipstate *e = ips_table[fr_sthashval(hvbase)]; e != nullptr;
		    e = e->is_hnext) {
			if (e->is_p != p || e->is_v != v)
				continue;
			if (fr_stmatch(pi, e, src, dst, nullptr, 0xcfe3) == nullptr)
				continue;
			// Built after fr_stmatch because the comparison needs the pk_rev it sets: a reply is
			// checked against the stored query's type and identifier.
			const struct fr_icmpquery q = {e->is_icmp.ici_type, e->is_icmp.ici_id};
			if (fr_matchicmpqueryreply(v, &q,
			    reinterpret_cast<const uint8_t *>(pi->pk_dp), (int)pi->pk_rev) != 0) {
				is = e;
				break;
			}
		}
		if (is != nullptr)
			ifq = pi->pk_rev ? &ips_icmpacktq : &ips_icmptq;
		break;
	case IPPROTO_ICMPV6: {
		if (v != 6 || pi->pk_dlen < 8)
			break;
		const uint8_t type = (uint8_t)pi->pk_dp[0];
		uint16_t id = 0;
		if (type == 128 || type == 129)
			id = raw16(pi->pk_dp + 4);
		auto walk = [&](uint32_t base) -> struct ipstate * {
			for (struct ipstate *e = ips_table[fr_sthashval(base)]; e != nullptr;
			    e = e->is_hnext) {
				if (e->is_p != p || e->is_v != v)
					continue;
				if (fr_stmatch(pi, e, src, dst, nullptr, 0xcfe3) == nullptr)
					continue;
				const struct fr_icmpquery q = {e->is_icmp.ici_type, e->is_icmp.ici_id};
				if (fr_matchicmpqueryreply(v, &q,
				    reinterpret_cast<const uint8_t *>(pi->pk_dp), (int)pi->pk_rev) != 0)
					return e;
			}
			return nullptr;
		};
		is = walk(hvbase + id);
		if (is == nullptr && ips_stats.iss_wild != 0 && !mcast6(src)) {
			// An entry for a group query was hashed by its source alone. In the answer that host
			// is the destination, so hashing the destination alone gives the same sum.
			const uint32_t nosrc = hash_addrs(p, v, src, dst, false, true) + id;
			is = walk(nosrc);
			// With the address learnt, the entry is filed under its full hash, and the first walk
			// finds it next time.
			if (is != nullptr && (is->is_flags & IPS_WDADDR) == 0)
				fr_strehash(is, hvbase + id);
		}
		if (is == nullptr) {
			is = fr_sticmp6err(pi);
			break;
		}
		ifq = pi->pk_rev ? &ips_icmpacktq : &ips_icmptq;
		break;
	}
	case IPPROTO_TCP: case IPPROTO_UDP: {
		if (l4 == nullptr || pi->pk_dlen < 4)
			break;
		// Gathers the out-of-window mark from refused entries. The mark is cleared before each
		// comparison, so an entry refused earlier does not taint a later match; it returns to the
		// packet only if nothing matched.
		uint32_t oow = 0;
		auto walk = [&](uint32_t base) -> struct ipstate * {
			for (struct ipstate *e = ips_table[fr_sthashval(base)]; e != nullptr;
			    e = e->is_hnext) {
				if (e->is_p != p || e->is_v != v)
					continue;
				pi->pk_flags &= ~PK_OOW;
				struct ipstate *m = fr_stmatch(pi, e, src, dst, l4, 0xcfe3);
				if (m == nullptr)
					continue;
				if (p == IPPROTO_TCP && fr_sttcpcheck(pi, l4, m) == 0) {
					oow |= pi->pk_flags & PK_OOW;
					continue;
				}
				return m;
			}
			return nullptr;
		};
		// The sum is the same in both directions, and uses the same byte order as fr_addstate.
		const uint32_t ports = (uint32_t)raw16(l4) + raw16(l4 + 2);
		is = walk(hvbase + ports);
		// Entries with unknown ports are filed without them. The extra walk is skipped while no
		// wildcard entry is counted.
		if (is == nullptr && ips_stats.iss_wild != 0) {
			is = walk(hvbase);
			if (is != nullptr && (is->is_flags & 0x2f00) == 0)
				fr_strehash(is, hvbase + ports);
		}
		if (is == nullptr)
			pi->pk_flags |= oow;
		break;
	}
	default:
		for (struct ipstate *e = ips_table[fr_sthashval(hvbase)]; e != nullptr;
		    e = e->is_hnext) {
			if (e->is_p != p || e->is_v != v)
				continue;
			if ((is = fr_stmatch(pi, e, src, dst, nullptr, 0xcfe3)) != nullptr)
				break;
		}
		break;
	}
	if (is != nullptr && (is->is_tqflags & 1) != 0 && is->is_tqehead[pi->pk_rev != 0] != nullptr)
		ifq = is->is_tqehead[pi->pk_rev != 0];
	if (ifqp != nullptr)
		*ifqp = ifq;
	return is;
}

void
fr_updatestate(struct fr_pktinfo *pi, struct ipstate *is, struct fr_timeoutqueue *ifq)
{
	const int rev = pi->pk_rev != 0;
	if ((is->is_tqflags & 1) != 0 && is->is_tqehead[rev] != nullptr)
		ifq = is->is_tqehead[rev];
	if (ifq != nullptr && is->is_sti.tqe_ifq != nullptr)
		fr_movequeue(&is->is_sti, is->is_sti.tqe_ifq, ifq);
	// Here the flow direction is the high part, so an inbound answer counts in 2. This differs
	// from the interface slots in fr_stmatch, where the same packet uses 1.
	const int idx = 2 * rev + (pi->pk_out != 0);
	is->is_pkts[idx]++;
	is->is_bytes[idx] += (uint64_t)pi->pk_plen;
	ips_stats.iss_hits++;
	pi->pk_rule = is->is_rule;
	if ((pi->pk_flags & PK_FRAG) != 0 && (is->is_pass & FR_ACTMASK) == FR_PASS)
		(void)fr_newfrag(pi, is->is_pass ^ FR_KEEPSTATE);
}

// On a match, sets passp and pk_state and returns the entry's rule. An entry made without a rule
// also gives null, so a caller tells it from a miss by PK_STATE in pk_flags.
struct fr_rule *
fr_checkstate(struct fr_pktinfo *pi, uint32_t *passp)
{
	if (fr_state_lock != 0 || fr_state_init == 0 || ips_list == nullptr ||
	    (pi->pk_flags & PK_NOSTATE) != 0)
		return nullptr;
	struct fr_timeoutqueue *ifq = nullptr;
	struct ipstate *is = static_cast<struct ipstate *>(pi->pk_state);
	if (is == nullptr)
		is = fr_stlookup(pi, pi->pk_dp, &ifq);
	switch (pi->pk_proto) {
	case IPPROTO_ICMP:
		if (is == nullptr && pi->pk_version == 4)
			is = fr_sticmperr(pi);
		break;
	case IPPROTO_ICMPV6:
		/* The lookup has already tried the error match for IPv6. */
		break;
	case IPPROTO_TCP:
		// Inbound segments get their acknowledgement turned back and outbound ones their sequence
		// number shifted, so each end sees consistent numbers.
		if (is != nullptr && (is->is_pass & FR_NEWISN) != 0) {
			if (pi->pk_out == 0)
				fr_stackfix(pi, is);
			else
				fr_stseqfix(pi, is);
		}
		break;
	default:
		if (is != nullptr && ifq == nullptr)
			ifq = pi->pk_rev ? &ips_udpacktq : &ips_udptq;
		break;
	}
	if (is == nullptr) {
		ips_stats.iss_miss++;
		return nullptr;
	}
	struct fr_rule *fr = is->is_rule;
	if (fr != nullptr) {
		if (pi->pk_out == 0 && fr->rl_tag[0] != 0) {
			const uint32_t *tag = pi->pk_tag != nullptr
			    ? static_cast<const uint32_t *>(pi->pk_tag)
			    : reinterpret_cast<const uint32_t *>(zerotag);
			if (!fr_matchtag(fr->rl_tag, tag))
				return nullptr;
		}
		memcpy(pi->pk_group, fr->rl_group, sizeof(pi->pk_group));
		pi->pk_icmpcode = fr->rl_icmpcode;
	}
	pi->pk_rulenum = (int32_t)is->is_rulen;
	fr_updatestate(pi, is, ifq);
	if (pi->pk_out != 0)
		pi->pk_nat = is->is_nat[pi->pk_rev != 0];
	/* NAT may have handed the packet its session's entry, with a reference of its own. */
	if (pi->pk_state != nullptr)
		fr_statederef(pi, &pi->pk_state);
	// The packet's own reference, which keeps the entry's memory valid if a timer or flush deletes
	// it meanwhile; fr_statederef gives it back.
	is->is_ref++;
	pi->pk_flags |= PK_STATE;
	is->is_touched = fr_ticks;
	pi->pk_state = is;
	uint32_t pass = is->is_pass;
	if ((pass & 0x20000) != 0)
		pass &= ~(0x20000u | 0x10u);
	*passp = pass;
	return fr;
}

// Takes the entry out of reach at once but frees it only with the last reference, and returns the
// references that remain. It may run again on an entry already unlinked, as the list, bucket,
// wildcard and is_me steps each check or clear their own mark.
int
fr_stdelete(struct ipstate *is, int why)
{
	if (is->is_pnext != nullptr) {
		*is->is_pnext = is->is_next;
		if (is->is_next != nullptr)
			is->is_next->is_pnext = is->is_pnext;
		is->is_next = nullptr;
		is->is_pnext = nullptr;
	}
	bucket_unlink(is);
	if ((is->is_flags & IPS_WILDMASK) != 0) {
		if ((is->is_flags & IPS_CLONED) == 0 && ips_stats.iss_wild > 0)
			ips_stats.iss_wild--;
		is->is_flags &= ~IPS_WILDMASK;
	}
	fr_deletequeueentry(&is->is_sti);
	// The caller's saved pointer is cleared here so that it cannot outlive the entry.
	if (is->is_me != nullptr) {
		*is->is_me = nullptr;
		is->is_me = nullptr;
	}
	is->is_ref--;
	if (is->is_ref > 0)
		return is->is_ref;
	for (int d = 0; d < 2; d++) {
		struct fr_timeoutqueue *ifq = is->is_tqehead[d];
		if (ifq != nullptr) {
			is->is_tqehead[d] = nullptr;
			if (fr_deletetimeoutqueue(ifq) == 0)
				fr_freetimeoutqueue(ifq);
		}
	}
	if (why != FRS_DEL_UNLOAD && ipstate_logging != 0)
		ipstate_log();
	if (is->is_rule != nullptr) {
		is->is_rule->rl_statecnt--;
		(void)fr_derefrule(&is->is_rule);
	}
	free(is, M_TEMP);
	// Lowered only on freeing, so an unlinked entry that a packet still holds keeps counting
	// towards fr_statemax.
	ips_count--;
	return 0;
}

// Clears the caller's pointer before anything else. With one reference left, fr_stdelete drops it
// and frees the entry.
void
fr_statederef(struct fr_pktinfo *, void **isp)
{
	auto *is = static_cast<struct ipstate *>(*isp);
	*isp = nullptr;
	if (is == nullptr)
		return;
	if (is->is_ref > 1)
		is->is_ref--;
	else
		(void)fr_stdelete(is, FRS_DEL_EXPIRE);
}

void
fr_timeoutstate(void)
{
	if (fr_state_init == 0)
		return;
	SplGuard g(splsoftnet());
	(void)expire_all(fr_ticks);
	if (fr_state_doflush != 0) {
		(void)fr_stflush(2, 0);
		fr_state_doflush = 0;
	}
}

// which 0 removes all entries, 1 the TCP ones unless both sides are in state 5, and 2 does the
// same but may go on to the forced flush. proto is compared with the IP version, 4 or 6, and 0
// means both. Returns the number removed.
int
fr_stflush(int which, int proto)
{
	if (fr_state_init == 0)
		return 0;
	SplGuard g(splsoftnet());
	int removed = 0;
	struct ipstate *next;
	for (struct ipstate *is = ips_list; is != nullptr; is = next) {
		// Read first, because the deletion may free this entry.
		next = is->is_next;
		if (proto != 0 && is->is_v != proto)
			continue;
		bool del = false;
		if (which == 0)
			del = true;
		else if (which == 1 || which == 2)
			del = is->is_p == IPPROTO_TCP && !(is->is_state[0] == 5 && is->is_state[1] == 5);
		if (!del)
			continue;
		if (is->is_p == IPPROTO_TCP)
			ips_stats.iss_fin++;
		else
			ips_stats.iss_expire++;
		(void)fr_stdelete(is, FRS_DEL_FLUSH);
		removed++;
	}
	// Only a call with 2 that removed nothing goes further, and not within 10 ticks of the last
	// forced flush.
	if (which != 2 || removed != 0 || (int32_t)(fr_ticks - ips_lastflush) < 10)
		return removed;
	/* The forced flush: oldest entries first, in ever smaller steps until one goes. */
	ips_lastflush = fr_ticks;
	const int64_t now = fr_ticks;
	int64_t interval = now > 86400 ? 86400 : now > 3600 ? 3600 : now > 60 ? 60 : 20;
	int64_t t = interval;
	for (;;) {
		while (t < now - interval) {
			removed += expire_all((uint32_t)t);
			if (removed != 0 || t + interval > now - interval)
				break;
			t += interval;
		}
		if (removed != 0)
			break;
		if (interval == 86400)
			interval = 3600;
		else if (interval == 3600)
			interval = 60;
		else if (interval == 60)
			interval = 20;
		else
			break;
	}
	return removed;
}

// Looks the interface names up again, so that entries do not keep a stale pointer after an
// interface changes. A null ifp refreshes all slots, otherwise those that hold ifp.
void
fr_statesync(struct ifnet *ifp)
{
	if (fr_running <= 0 || fr_state_init == 0)
		return;
	SplGuard g(splsoftnet());
	for (struct ipstate *is = ips_list; is != nullptr; is = is->is_next) {
		for (int i = 0; i < 4; i++) {
			if (ifp == nullptr || is->is_ifp[i] == ifp) {
				is->is_ifname[i][sizeof(is->is_ifname[i]) - 1] = '\0';
				is->is_ifp[i] = fr_resolvenic(is->is_ifname[i]);
			}
		}
	}
}

KERNEL_END
