/*
 * The packet filter's memory of packets: the state table (connections and exchanges a
 * keep-state rule let through), the fragment caches, the authentication queue and the
 * incremental checksum adjusters the state table and NAT share. The records user space
 * reads and writes have fixed layouts on the board; the host build keeps the field order.
 */
#ifndef _NETINET_PKTFILTER_TARVEX_STATE_H_
#define _NETINET_PKTFILTER_TARVEX_STATE_H_

#include "netinet/pktfilter/tarvex.h"

// Lays out the records that packet processing, the timers and the ioctl commands share, and
// declares the calls that work on them. A state entry hangs on the list at ips_list and on a hash
// chain of ips_table, and its embedded is_tqb places it on the timeout queue that ages it.
// fr_stinsert puts an entry in, the lookups lead from a packet to an entry, and fr_stdelete takes
// it out with a reason code. Sizes and offsets are asserted for 4-byte pointers, so a field that
// moves stops the board build.
KERNEL_BEGIN

// ---- Incremental checksum adjustment ----
/* The ones'-complement difference from old to new (both folded twice), folded twice. */
uint32_t fr_sumdelta(uint32_t oldv, uint32_t newv);
void fix_outcksum(struct fr_pktinfo *pi, uint16_t *sp, uint32_t n);
void fix_incksum(struct fr_pktinfo *pi, uint16_t *sp, uint32_t n);
void fix_datacksum(uint16_t *sp, uint32_t n);

// ---- Fragment caches ----
struct ipfr_key {
	// Four words, three 16-bit fields and two bytes make 16 + 6 + 2 = 24 with no padding. With
	// 8-byte pointers the total would be 32, so the check below is left to the board.
	struct ifnet	*fk_ifp;
	uint32_t	fk_src, fk_dst;
	uint32_t	fk_optmsk;
	uint16_t	fk_secmsk, fk_auth;
	uint16_t	fk_id;
	uint8_t		fk_p, fk_tos;
};
#ifndef VORLIX_HOST
static_assert(sizeof(struct ipfr_key) == 24, "the fragment key is 24 bytes");
#endif
struct ipfr {
	// The hprev and prev members hold the address of the pointer that leads here, so an entry can
	// be unlinked without knowing whether it is the first.
	struct ipfr	*ipfr_hnext, **ipfr_hprev;
	struct ipfr	*ipfr_next, **ipfr_prev;
	void		*ipfr_data;
	struct ipfr_key	ipfr_key;
	uint32_t	ipfr_pass;
	// A first fragment with 1480 bytes of data makes this 185, as 185 * 8 = 1480.
	uint16_t	ipfr_off;	/* next expected offset, 8-byte units */
	uint8_t		ipfr_seen0;
	uint32_t	ipfr_ttl;
	struct fr_rule	*ipfr_rule;
};
#ifndef VORLIX_HOST
/* Every listed field takes its room: the four links, datum, key, pass, offset, tick, flag, rule. */
static_assert(sizeof(struct ipfr) == 60, "ipfr is 60 bytes");
#endif
struct ipfrstat {
	uint32_t	ifs_exists, ifs_nomem, ifs_new, ifs_hits, ifs_expire, ifs_inuse,
	    ifs_retrans0, ifs_short;
	uint32_t	ifs_table, ifs_nattab;	/* kernel addresses, 0 unless privileged */
};
static_assert(sizeof(struct ipfrstat) == 40, "fragment statistics are 40 bytes");
#define IPFT_SIZE_MAX	257	/* at most this many entries in the three caches together */
extern struct ipfrstat ipfr_stats;
extern uint32_t fr_fragentries;
extern int fr_frag_init;
extern struct ipfr *ipfr_list, *ipfr_natlist, *ipfr_ipidlist;
int fr_nat_newfrag(struct fr_pktinfo *pi, uint32_t pass, void *nat);
void *fr_nat_knownfrag(struct fr_pktinfo *pi);
void fr_forgetnat(void *nat);
void fr_forget(void *ptr);
void fr_fragclear(void);
/* NAT sessions keep a link to their fragment entry here; NAT sets and reads it. */
void **fr_natfraglink(void *nat);
int fr_fragstats_fill(struct ipfrstat *st, bool kaddrs);

// ---- Authentication queue ----
struct fr_authentry {
	int32_t		fae_age;
	uint32_t	fae_size;
	int32_t		fae_slot;	/* -1 free, -2 decided */
	uint32_t	fae_pass;
	struct fr_pktinfo fae_info;
	uaddr32_t	fae_buf;
};
#ifndef VORLIX_HOST
static_assert(sizeof(struct fr_authentry) == 172, "fr_authentry is 172 bytes");
#endif
struct fr_preauth {
	// The rule is embedded whole and comes first, so its address is also the address of the entry.
	// Its 400 bytes on the board, a link and an age make 408.
	struct fr_rule	fpa_rule;
	struct fr_preauth *fpa_next;
	int32_t		fpa_age;
};
#ifndef VORLIX_HOST
static_assert(sizeof(struct fr_preauth) == 408, "the pre-authentication entry is 408 bytes");
#endif
struct fr_authstat {
	// The 8-byte counters lead, so nothing is padded: 16 + 28 + 4 = 48.
	uint64_t	fas_hits, fas_miss;
	uint32_t	fas_nospace, fas_added, fas_sendfail, fas_sendok, fas_queok, fas_quefail,
	    fas_expire;
	uint32_t	fas_faelist;	/* kernel address, 0 unless privileged */
};
static_assert(sizeof(struct fr_authstat) == 48, "fr_authstats is 48 bytes");
constexpr u_long QZTIOC_AUTHWAIT = 0xc034724c;
constexpr u_long QZTIOC_AUTHREPLY = 0xc034724d;
constexpr u_long QZTIOC_AUTHSTATS = 0xc034724e;
extern int fr_authsize, fr_defaultauthage;
extern int fr_authstart, fr_authend, fr_authnext, fr_authused, fr_auth_init;
extern struct fr_authentry *fr_authslots;
extern struct mbuf **fr_authpkts;
extern struct fr_authstat fr_authstats;
extern struct fr_preauth *fae_list;
extern struct fr_rule *fr_authlist;
int fr_authflush(void);

// ---- The state table ----
#define IPS_WSPORT	0x100
#define IPS_WDPORT	0x200
#define IPS_WSADDR	0x400
#define IPS_WDADDR	0x800
// The four wildcard bits together: 0x100 | 0x200 | 0x400 | 0x800 = 0xf00. A loaded entry with one
// of them set counts in iss_wild unless IPS_CLONED is set too.
#define IPS_WILDMASK	0xf00
// Tells fr_stputent that the record brings its own rule in ips_fr. Without this bit a non-null
// is_rule has to name a rule that a listed entry already uses.
#define IPS_SAVED_RULE	0x1000
#define IPS_CLONE	0x2000
#define IPS_CLONED	0x4000
#define IPS_LONE_SYN	0x10000
#define IPS_STRICT	0x20000	/* from pass bit 0x200000 */
#define IPS_NEWISN0	0x40000
#define IPS_NEWISN1	0x80000
#define IPS_LOOSE	0x100000	/* from pass bit 0x1000000 */

/* Pass-word bits the state table reads. */
#define FR_NEWISN	0x400000
// Tested in is_pass by the ICMP error lookups: an entry with this bit does not take errors that
// quote its packets.
#define FR_NOICMPERR	0x800000
#define FR_STSTRICT	0x200000
#define FR_STLOOSE	0x1000000

// Reasons for the why argument of fr_stdelete; the remove command passes FRS_DEL_REMOVE.
#define FRS_DEL_UNLOAD	0
#define FRS_DEL_EXPIRE	0xffff
#define FRS_DEL_FLUSH	0xfffe
#define FRS_DEL_REMOVE	0xfffd

// Also the length of ips_tqtqb, so states run from 0 to 11. fr_stputent refuses a TCP record with
// 12 or more before it can be used as an index.
#define IPF_TCP_NSTATES	12

/* A queue entry with the TCP states it ages (the state table's and NAT's). */
struct fr_tqblock {
	// Takes 20 bytes on the board: is_tqb starts at 184 and tqb_state at 212, with two 4-byte
	// words between.
	struct fr_tqentry tqb_ent;
	uint32_t	tqb_touched;
	uint32_t	tqb_flags;	/* bit 0: the rule's own queues, not the state queues */
	uint32_t	tqb_state[2];
};
struct tcpdata {
	// Six words are 24 bytes, so the second record of an entry starts at 308 + 4 + 24 = 336, as
	// asserted below.
	uint32_t	td_end, td_maxend, td_maxwin, td_winscale, td_maxseg, td_winflags;
};
struct ipstate {
	// Opaque bytes that hold the following offsets in place: 20 here and five 4-byte pointers put
	// is_ifp at 40.
	uint8_t		is_lock[20];
	struct ipstate	*is_next, **is_pnext;
	struct ipstate	*is_hnext, **is_phnext;
	struct ipstate	**is_me;
	struct ifnet	*is_ifp[4];
	uint32_t	is_reserved0;
	void		*is_nat[2];
	struct fr_rule	*is_rule;
	struct fr_timeoutqueue *is_tqehead[2];
	uint8_t		is_reserved1[8];
	// The first field fr_stputent keeps from a loaded record. It zeroes offsets 0 to 87, where the
	// links and the interface, NAT, rule and queue pointers lie, so a new kernel pointer belongs
	// above this line or needs clearing of its own.
	uint64_t	is_pkts[4];
	uint64_t	is_bytes[4];
	// Errors accepted for the entry, in slot 2 * q + out; accept_error compares them with is_pkts
	// of the opposite side.
	uint64_t	is_icmppkts[4];
	struct fr_tqblock is_tqb;
	uint8_t		is_reserved2[8];
	int32_t		is_ref;
	int32_t		is_isninc[2];
	uint16_t	is_sumd[2];
	// IPv4 hashes word 0 alone, but fr_stremove compares all four words of both addresses, so the
	// unused ones have to agree as well.
	uint32_t	is_src[4];
	uint32_t	is_dst[4];
	uint32_t	is_pass;
	uint8_t		is_p;
	uint8_t		is_v;
	uint16_t	is_reserved3;
	// The bucket from fr_sthashval. A loaded entry gets it computed anew, not from the record,
	// because it has to fit the present table.
	uint32_t	is_hv;
	uint32_t	is_tag;
	uint32_t	is_opt, is_optmsk;
	uint16_t	is_sec, is_secmsk;
	uint16_t	is_auth, is_authmsk;
	// is_p tells which member is valid; reading another one gives the same bytes under a different
	// meaning.
	union {
		struct {
			// Used for UDP as well as TCP. Hash sums add the ports as stored, without swapping, so
			// the lookups must do the same.
			uint16_t ts_sport, ts_dport;	/* network order */
			struct tcpdata ts_data[2];
		} is_ts;
		struct {
			uint16_t ici_id, ici_seq;
			uint8_t ici_type;
		} is_ics;
		struct {
			uint16_t gs_call[2];
			uint16_t gs_flags, gs_ptype;
		} is_gre;
		// Spans the largest member, 4 + 2 * 24 = 52 bytes, which puts is_flags at 308 + 52 = 360.
		uint8_t is_pblock[52];
	} is_ps;
	uint32_t	is_flags;
	uint32_t	is_flx[4];
	uint32_t	is_rulen;
	uint32_t	is_isn[2];
	uint32_t	is_reserved4;
	char		is_group[16];
	uint8_t		is_reserved5[32];
	// One name for each is_ifp slot. The pointers are zeroed on a load while the names are kept,
	// each cut at byte 15 by a terminating zero.
	char		is_ifname[4][16];
	uint32_t	is_reserved6;
} __attribute__((aligned(8)));
// These are macros and know no scope: a local variable or a member of another struct called
// is_state or is_tcp would be rewritten too.
#define is_sti		is_tqb.tqb_ent
#define is_touched	is_tqb.tqb_touched
#define is_tqflags	is_tqb.tqb_flags
#define is_state	is_tqb.tqb_state
#define is_sport	is_ps.is_ts.ts_sport
#define is_dport	is_ps.is_ts.ts_dport
#define is_tcp		is_ps.is_ts
#define is_icmp		is_ps.is_ics
#ifndef VORLIX_HOST
static_assert(sizeof(struct ipstate) == 512, "ipstate is 512 bytes");
static_assert(__builtin_offsetof(struct ipstate, is_ifp) == 40, "ipstate layout");
static_assert(__builtin_offsetof(struct ipstate, is_nat) == 60, "ipstate layout");
static_assert(__builtin_offsetof(struct ipstate, is_rule) == 68, "ipstate layout");
static_assert(__builtin_offsetof(struct ipstate, is_pkts) == 88, "ipstate layout");
static_assert(__builtin_offsetof(struct ipstate, is_icmppkts) == 152, "ipstate layout");
static_assert(__builtin_offsetof(struct ipstate, is_tqb) == 184, "ipstate layout");
static_assert(__builtin_offsetof(struct ipstate, is_tqb.tqb_state) == 212, "ipstate layout");
static_assert(__builtin_offsetof(struct ipstate, is_ref) == 228, "ipstate layout");
static_assert(__builtin_offsetof(struct ipstate, is_sumd) == 240, "ipstate layout");
static_assert(__builtin_offsetof(struct ipstate, is_src) == 244, "ipstate layout");
static_assert(__builtin_offsetof(struct ipstate, is_pass) == 276, "ipstate layout");
static_assert(__builtin_offsetof(struct ipstate, is_p) == 280, "ipstate layout");
static_assert(__builtin_offsetof(struct ipstate, is_hv) == 284, "ipstate layout");
static_assert(__builtin_offsetof(struct ipstate, is_opt) == 292, "ipstate layout");
static_assert(__builtin_offsetof(struct ipstate, is_sec) == 300, "ipstate layout");
static_assert(__builtin_offsetof(struct ipstate, is_auth) == 304, "ipstate layout");
static_assert(__builtin_offsetof(struct ipstate, is_ps) == 308, "ipstate layout");
static_assert(__builtin_offsetof(struct ipstate, is_ps.is_ts.ts_data[1]) == 336, "ipstate layout");
static_assert(__builtin_offsetof(struct ipstate, is_ps.is_ics.ici_type) == 312, "ipstate layout");
static_assert(__builtin_offsetof(struct ipstate, is_flags) == 360, "ipstate layout");
static_assert(__builtin_offsetof(struct ipstate, is_flx) == 364, "ipstate layout");
static_assert(__builtin_offsetof(struct ipstate, is_rulen) == 380, "ipstate layout");
static_assert(__builtin_offsetof(struct ipstate, is_isn) == 384, "ipstate layout");
static_assert(__builtin_offsetof(struct ipstate, is_group) == 396, "ipstate layout");
static_assert(__builtin_offsetof(struct ipstate, is_ifname) == 444, "ipstate layout");
#endif

struct ipstate_saved {
	// The cursor of a save. Null asks for the first entry; the reply holds the kernel address of
	// the following one, or null after the last.
	struct ipstate	*ips_next;
	// Brings ips_is to offset 8 on the board, so ips_fr starts at 8 + 512 = 520 and its 400 bytes
	// end at 920.
	uint32_t	ips_pad;
	struct ipstate	ips_is;
	struct fr_rule	ips_fr;
} __attribute__((aligned(8)));
#ifndef VORLIX_HOST
static_assert(sizeof(struct ipstate_saved) == 920, "ipstate_saved is 920 bytes");
static_assert(__builtin_offsetof(struct ipstate_saved, ips_fr) == 520, "ipstate_saved layout");
#endif

struct ips_stat {
	// iss_active, iss_ticks, iss_statesize and iss_statemax are refreshed from their globals by
	// fr_ststats, so between calls they may be stale.
	uint32_t	iss_hits, iss_miss, iss_max, iss_maxref, iss_tcp, iss_udp, iss_icmp,
	    iss_nomem, iss_expire, iss_fin, iss_active, iss_reserved0[2], iss_inuse, iss_wild,
	    iss_reserved1, iss_ticks, iss_bucketfull, iss_statesize, iss_statemax;
	uint32_t	iss_table, iss_list, iss_bucketlen;	/* kernel addresses */
};
static_assert(sizeof(struct ips_stat) == 92, "ips_stats is 92 bytes");

constexpr u_long QZTIOC_STREMOVE = 0x8034723d;
constexpr u_long QZTIOC_STGETSTATS = 0xc0347240;
constexpr u_long QZTIOC_STPUT = 0xc0347250;
constexpr u_long QZTIOC_STGET = 0xc0347251;

extern struct ipstate *ips_list;
// Bucket heads, indexed by fr_sthashval and chained through is_hnext.
extern struct ipstate **ips_table;
extern uint32_t *ips_seed;
extern uint32_t *ips_bucketlen;
extern struct ips_stat ips_stats;
extern uint32_t ips_count;
extern uint32_t ips_lastflush;
extern int fr_state_doflush, fr_state_init;
extern struct fr_timeoutqueue ips_tqtqb[IPF_TCP_NSTATES], ips_udptq, ips_udpacktq, ips_icmptq,
    ips_icmpacktq, ips_iptq;
extern struct fr_timeoutqueue *ips_utqe;

void fr_sttab_init(struct fr_timeoutqueue *tqp);
void fr_sttab_destroy(struct fr_timeoutqueue *tqp);
struct ipstate *fr_stlookup(struct fr_pktinfo *pi, void *tcp, struct fr_timeoutqueue **ifqp);
int fr_tcp_age(struct fr_tqentry *tqe, struct fr_pktinfo *pi, struct fr_timeoutqueue *tqtab,
    int flags);
void fr_stinsert(struct ipstate *is, int rev);
void fr_setstatequeue(struct ipstate *is, int rev);
void fr_updatestate(struct fr_pktinfo *pi, struct ipstate *is, struct fr_timeoutqueue *ifq);
int fr_stflush(int which, int proto);
int fr_tcpinwindow(struct fr_pktinfo *pi, struct tcpdata *fdata, struct tcpdata *tdata,
    void *tcp, int flags);
int fr_stdelete(struct ipstate *is, int why);
/* One entry against a packet (or a quoted packet's description), filling its wildcards. */
struct ipstate *fr_stmatch(struct fr_pktinfo *pi, struct ipstate *is, const uint32_t *src,
    const uint32_t *dst, const char *l4, uint32_t cmask);
// Both error lookups return the entry with its counters and pk_rev updated, or null when the error
// fits no entry.
struct ipstate *fr_sticmperr(struct fr_pktinfo *pi);
struct ipstate *fr_sticmp6err(struct fr_pktinfo *pi);
int fr_stremove(caddr_t data);
int fr_stgetent(caddr_t data);
int fr_stputent(caddr_t data);
void fr_ststats(struct ips_stat *out, bool kaddrs);
void ipstate_log(void);
/* The bucket of a packet's hash base h. */
uint32_t fr_sthashval(uint32_t h);
/* The per-minor commands with the caller's privilege for kernel addresses. */
int fr_state_ioctl_l(caddr_t data, u_long cmd, int mode, bool kaddrs);
int fr_auth_ioctl_l(caddr_t data, u_long cmd, int mode, bool kaddrs);

KERNEL_END

#endif
