/*
 * The packet filter's address translation: map, bidirectional, map-block and redirect rules
 * loaded through the NAT minor, the sessions they create with their address and port
 * choices, translation on the packet path, saved sessions and ICMP errors translated back.
 * The records user space sees have fixed layouts on the board; the host build keeps the
 * field order (its pointers are wider).
 */
#ifndef _NETINET_PKTFILTER_TARVEX_NAT_H_
#define _NETINET_PKTFILTER_TARVEX_NAT_H_

#include "netinet/pktfilter/tarvex_state.h"

KERNEL_BEGIN

struct ap_proxy;
struct ap_session;

// ---- Rules ----
#define NAT_MAP		0x1
#define NAT_REDIRECT	0x2
#define NAT_BIMAP	0x3
#define NAT_MAPBLK	0x4

#define IPN_TCP		0x1
#define IPN_UDP		0x2
#define IPN_TCPUDP	0x3
#define IPN_ICMPERR	0x4
#define IPN_ICMPQUERY	0x8
#define IPN_TCPUDPICMP	0x7
#define IPN_AUTOPORTMAP	0x10
#define IPN_IPRANGE	0x20
#define IPN_FILTER	0x40
#define IPN_SPLIT	0x80
#define IPN_ROUNDR	0x100
#define IPN_NOTSRC	0x4000
#define IPN_NOTDST	0x8000
#define IPN_DELETE	0x40000
#define IPN_STICKY	0x80000
#define IPN_FRAG	0x100000
#define IPN_FIXEDDPORT	0x200000
#define IPN_USERFLAGS	0x0038c1fbu

/* Session flags beyond the protocol flags. */
#define NAT_NOTRULEPORT	0x20	/* creation flag: no proxy session */
#define NAT_KEEPDPORT	0x40	/* creation flag: a redirect keeps the destination port */
#define SI_W_SPORT	0x100
#define SI_W_DPORT	0x200
#define SI_WILDP	0x300
#define SI_OWN_RULE	0x1000	/* carries its own filter-rule copy (saved sessions) */
#define SI_CLONE	0x2000
#define SI_CLONED	0x4000

/* The lookup flags beyond the protocol flags. */
#define NAT_SEARCH	0x10

/* Port comparisons of full-match rules: TCP flags, then the source and destination tests. */
struct nat_tuc {
	uint8_t		tc_tcpfm, tc_tcpf;
	uint16_t	tc_reserved;
	struct fr_portcmp tc_sport, tc_dport;
};
static_assert(sizeof(struct nat_tuc) == 20, "the port-comparison record is 20 bytes");

struct nat_rule {
	struct nat_rule	*in_next;
	struct nat_rule	*in_rnext;
	struct nat_rule	**in_prnext;
	struct nat_rule	*in_mnext;
	struct nat_rule	**in_pmnext;
	struct fr_timeoutqueue *in_tqehead[2];
	struct ifnet	*in_ifps[2];
	struct ap_proxy	*in_apr;
	uint32_t	in_reserved0;
	uint32_t	in_nextip;	/* host order */
	uint32_t	in_reserved1[3];
	uint32_t	in_space;
	uint32_t	in_hits;
	uint32_t	in_use;
	uint32_t	in_hv;
	uint32_t	in_reserved2;
	uint16_t	in_pnext;
	uint8_t		in_v;
	uint8_t		in_reserved3;
	uint32_t	in_flags;
	uint32_t	in_mssclamp;
	uint32_t	in_age[2];
	uint32_t	in_redir;
	uint32_t	in_p;
	uint32_t	in_in[4];
	uint32_t	in_inmsk[4];
	uint32_t	in_out[4];
	uint32_t	in_outmsk[4];
	uint32_t	in_src[4];
	uint32_t	in_srcmsk[4];
	struct nat_tuc	in_tuc;
	uint16_t	in_pmin, in_pmax;	/* network order */
	uint16_t	in_ppip;
	uint16_t	in_ippip;
	char		in_ifnames[2][16];
	char		in_plabel[16];
	uint32_t	in_tag[4];
	uint32_t	in_reserved4;
};
/* Bytes 0 up to here are the kernel's own (links, queues, interfaces, proxy). */
constexpr size_t NAT_RULE_KERNLEN = __builtin_offsetof(struct nat_rule, in_nextip);
/* Two rules are the same rule when their bytes from the flags to the end agree. */
constexpr size_t NAT_RULE_CMPOFF = __builtin_offsetof(struct nat_rule, in_flags);
constexpr size_t NAT_RULE_END = __builtin_offsetof(struct nat_rule, in_reserved4) + 4;
#ifndef VORLIX_HOST
static_assert(sizeof(struct nat_rule) == 300, "nat_rule is 300 bytes");
static_assert(NAT_RULE_KERNLEN == 44 && NAT_RULE_CMPOFF == 84, "nat_rule layout");
static_assert(__builtin_offsetof(struct nat_rule, in_space) == 60, "nat_rule layout");
static_assert(__builtin_offsetof(struct nat_rule, in_pnext) == 80, "nat_rule layout");
static_assert(__builtin_offsetof(struct nat_rule, in_redir) == 100, "nat_rule layout");
static_assert(__builtin_offsetof(struct nat_rule, in_in) == 108, "nat_rule layout");
static_assert(__builtin_offsetof(struct nat_rule, in_src) == 172, "nat_rule layout");
static_assert(__builtin_offsetof(struct nat_rule, in_tuc) == 204, "nat_rule layout");
static_assert(__builtin_offsetof(struct nat_rule, in_pmin) == 224, "nat_rule layout");
static_assert(__builtin_offsetof(struct nat_rule, in_ifnames) == 232, "nat_rule layout");
static_assert(__builtin_offsetof(struct nat_rule, in_plabel) == 264, "nat_rule layout");
static_assert(__builtin_offsetof(struct nat_rule, in_tag) == 280, "nat_rule layout");
#endif

struct nat_hostmap {
	struct nat_hostmap *hm_next, **hm_pnext;
	struct nat_rule	*hm_ipnat;
	uint32_t	hm_realip;	/* inside, as stored */
	uint32_t	hm_dstip;
	uint32_t	hm_mapip;
	uint32_t	hm_port;
	int32_t		hm_ref;
};
#ifndef VORLIX_HOST
static_assert(sizeof(struct nat_hostmap) == 32, "nat_hostmap is 32 bytes");
#endif

/* 27 words; kernel addresses are 32 bits and read 0 unless the caller is the super-user. */
struct nat_stats {
	uint32_t	ns_mapped[2];		/* [0] inbound, [1] outbound */
	uint32_t	ns_rules;
	uint32_t	ns_added;
	uint32_t	ns_reserved0;
	uint32_t	ns_inuse;
	uint32_t	ns_reserved1[2];
	uint32_t	ns_memfail;
	uint32_t	ns_badnat;
	uint32_t	ns_reserved2;
	uint32_t	ns_table[2];
	uint32_t	ns_maptable;
	uint32_t	ns_list;
	uint32_t	ns_apslist;
	uint32_t	ns_wilds;
	uint32_t	ns_nattab_sz;
	uint32_t	ns_nattab_max;
	uint32_t	ns_rultab_sz;
	uint32_t	ns_rdrtab_sz;
	uint32_t	ns_reserved3;
	uint32_t	ns_hostmap_sz;
	uint32_t	ns_instances;
	uint32_t	ns_reserved4;
	uint32_t	ns_bucketlen[2];
};
static_assert(sizeof(struct nat_stats) == 108, "nat_stats is 108 bytes");

#define IPN_IN		0x800000
#define IPN_FINDFORWARD	0x400000
struct nat_lookupreq {
	uint32_t	nl_addr[3];	/* as stored */
	uint32_t	nl_flags;
	uint16_t	nl_port[3];	/* network order */
	uint16_t	nl_pad;
};
static_assert(sizeof(struct nat_lookupreq) == 24, "nat_lookupreq is 24 bytes");

// ---- Sessions ----
struct nat_session {
	uint8_t		nat_lock[20];
	struct nat_session *nat_next, **nat_pnext;
	struct nat_session *nat_hnext[2];
	struct nat_session **nat_phnext[2];
	struct nat_hostmap *nat_hm;
	void		*nat_frag;	/* its NAT fragment-cache entry, if any */
	struct nat_session **nat_me;
	struct ipstate	*nat_state;
	struct ap_session *nat_aps;
	struct fr_rule	*nat_fr;
	struct nat_rule	*nat_ptr;
	struct ifnet	*nat_ifps[2];
	uint32_t	nat_reserved0;
	struct fr_tqblock nat_tqb;
	uint32_t	nat_flags;
	uint32_t	nat_sumd[2];
	uint32_t	nat_ipsumd;
	uint32_t	nat_mssclamp;
	uint32_t	nat_inip[4];
	uint32_t	nat_outip[4];
	uint32_t	nat_oip[4];
	uint32_t	nat_reserved1;
	uint64_t	nat_pkts[2];
	uint64_t	nat_bytes[2];
	uint16_t	nat_inport;
	uint16_t	nat_outport;
	uint8_t		nat_reserved2[48];
	uint16_t	nat_oport;
	uint16_t	nat_reserved3;
	uint8_t		nat_p;
	uint8_t		nat_reserved4[3];
	int32_t		nat_dir;
	int32_t		nat_ref;
	uint32_t	nat_hv[2];
	char		nat_ifnames[2][16];
	int32_t		nat_rev;
} __attribute__((aligned(8)));
#define nat_tqe		nat_tqb.tqb_ent
#define nat_tcpstate	nat_tqb.tqb_state
/* The session's own pointers and links: everything before its queue entry. */
constexpr size_t NAT_SESSION_KERNLEN = __builtin_offsetof(struct nat_session, nat_tqb);
#ifndef VORLIX_HOST
static_assert(sizeof(struct nat_session) == 336, "nat_session is 336 bytes");
static_assert(NAT_SESSION_KERNLEN == 84, "nat_session layout");
static_assert(__builtin_offsetof(struct nat_session, nat_hm) == 44, "nat_session layout");
static_assert(__builtin_offsetof(struct nat_session, nat_ptr) == 68, "nat_session layout");
static_assert(__builtin_offsetof(struct nat_session, nat_flags) == 120, "nat_session layout");
static_assert(__builtin_offsetof(struct nat_session, nat_inip) == 140, "nat_session layout");
static_assert(__builtin_offsetof(struct nat_session, nat_pkts) == 192, "nat_session layout");
static_assert(__builtin_offsetof(struct nat_session, nat_inport) == 224, "nat_session layout");
static_assert(__builtin_offsetof(struct nat_session, nat_oport) == 276, "nat_session layout");
static_assert(__builtin_offsetof(struct nat_session, nat_p) == 280, "nat_session layout");
static_assert(__builtin_offsetof(struct nat_session, nat_dir) == 284, "nat_session layout");
static_assert(__builtin_offsetof(struct nat_session, nat_hv) == 292, "nat_session layout");
static_assert(__builtin_offsetof(struct nat_session, nat_ifnames) == 300, "nat_session layout");
static_assert(__builtin_offsetof(struct nat_session, nat_rev) == 332, "nat_session layout");
#endif

/* What the allocators hand back to session creation. */
struct natinfo {
	struct nat_rule	*nai_np;
	uint32_t	nai_sum1, nai_sum2;
	uint32_t	nai_flags;
	uint32_t	nai_nflags;	/* protocol flags */
	uint32_t	nai_ip;		/* host order */
	uint16_t	nai_port, nai_nport;
	uint16_t	nai_sport, nai_dport;	/* network order */
};

// ---- The proxy framework as NAT sees it (its proxies come later) ----
struct ap_session {
	struct ap_proxy	*aps_apr;
	uint16_t	aps_sport, aps_dport;
	int16_t		aps_sel[2];
	int16_t		aps_seqoff[2];
	uint32_t	aps_seqmin[2];
	int16_t		aps_ackoff[2];
	uint32_t	aps_ackmin[2];
	uint32_t	aps_reserved0;
	uint64_t	aps_bytes, aps_pkts;
	struct nat_session *aps_nat;
	void		*aps_data;
	int32_t		aps_p;
	int32_t		aps_psiz;
	struct ap_session *aps_next;
	uint32_t	aps_reserved1[3];
} __attribute__((aligned(8)));
#ifndef VORLIX_HOST
static_assert(sizeof(struct ap_session) == 88, "ap_session is 88 bytes");
#endif
extern struct ap_session *ap_sess_list;
struct ap_proxy *appr_lookup(uint32_t proto, const char *label);
void appr_free(struct ap_proxy *apr);
int appr_ok(struct fr_pktinfo *pi, void *tcp, struct nat_rule *np);
int appr_new(struct fr_pktinfo *pi, struct nat_session *nat);
int appr_match(struct fr_pktinfo *pi, struct nat_session *nat);
int appr_check(struct fr_pktinfo *pi, struct nat_session *nat);
void aps_free(struct ap_session *aps);
int appr_ioctl(caddr_t data, u_long cmd, int mode);

// ---- Saved sessions ----
/*
 * The record: next, reserved, the session, its NAT rule, reserved, its filter rule, the
 * record's size, then the proxy session and its data. On the board 8, 344, 648, 1048,
 * 1052 and 1140; the host keeps the order at its own widths.
 */
constexpr size_t NS_OFF_NAT = 8;
constexpr size_t NS_OFF_RULE = NS_OFF_NAT + sizeof(struct nat_session);
constexpr size_t NS_OFF_FR = NS_OFF_RULE + ((sizeof(struct nat_rule) + 4 + 7) & ~size_t(7));
constexpr size_t NS_OFF_SIZE = NS_OFF_FR + sizeof(struct fr_rule);
constexpr size_t NS_OFF_APS = NS_OFF_SIZE + 4;
constexpr size_t NS_MIN = NS_OFF_APS + 4;
constexpr size_t NS_OFF_DATA = NS_OFF_APS + sizeof(struct ap_session);
constexpr size_t NS_MAX = 81920;
#ifndef VORLIX_HOST
static_assert(NS_OFF_RULE == 344 && NS_OFF_FR == 648 && NS_OFF_SIZE == 1048 &&
    NS_OFF_APS == 1052 && NS_MIN == 1056 && NS_OFF_DATA == 1140, "nat_saved layout");
#endif
int nat_savesize(caddr_t data);
int nat_getsaved(caddr_t data);
int nat_putsaved(caddr_t data);

// ---- Commands ----
constexpr u_long SIOCADNAT = 0x8034723c;
constexpr u_long SIOCRMNAT = 0x8034723d;
constexpr u_long SIOCIPFFL = 0xc0047241;
constexpr u_long SIOCSTLCK = 0xc004724f;
constexpr u_long SIOCPROXY = 0xc0247240;
constexpr u_long SIOCGNATS = 0xc034723e;
constexpr u_long SIOCGNATL = 0xc034723f;
constexpr u_long SIOCSTPUT = 0xc0347250;
constexpr u_long SIOCSTGET = 0xc0347251;
constexpr u_long SIOCSTGSZ = 0xc0347252;
/* Mode bits of a caller inside the kernel: it passes the rule itself; it holds the lock. */
#define NAT_KERNEL_CALLER	0x80000000u
#define NAT_LOCKHELD		0x40000000u

// ---- Globals ----
extern struct nat_rule *nat_list;
extern struct nat_rule **nat_rules, **rdr_rules;
extern uint32_t nat_masks, rdr_masks;
extern struct nat_hostmap **maptable;
extern struct nat_session **nat_table[2];
extern struct nat_session *nat_instances;
extern uint32_t *nat_bucketlen[2];
extern struct nat_stats nat_stats;
extern int fr_nat_init;
extern uint32_t nat_seed;
extern uint32_t nat_rules_sz, rdr_rules_sz;	/* the rule hashes' sizes */
extern uint32_t nat_tabsz;	/* the session tables' size while they exist */
extern struct fr_timeoutqueue nat_tqb[IPF_TCP_NSTATES], nat_udptq, nat_icmptq, nat_iptq;
extern struct fr_timeoutqueue *nat_utqe;

// ---- Rules and control ----
int fr_nat_ioctl_l(caddr_t data, u_long cmd, int mode, bool kaddrs);
int nat_ruleadd(struct nat_rule *req);
void nat_ruledel(struct nat_rule *np);
int nat_flushrules(void);
void nat_ruleresolve(struct nat_rule *np);
void nat_maphashadd(struct nat_rule *np), nat_rdrhashadd(struct nat_rule *np);
void nat_maphashdel(struct nat_rule *np), nat_rdrhashdel(struct nat_rule *np);
struct nat_hostmap *nat_hostmapget(struct nat_rule *np, uint32_t src, uint32_t dst,
    uint32_t mapip, uint32_t port);
void nat_hostmaprelease(struct nat_hostmap *hm);
struct nat_session *nat_lookupredir(struct nat_lookupreq *nl);
/* Frees a rule no list holds any more, with its proxy reference. */
void nat_rulefree(struct nat_rule *np);
void nat_getstats(struct nat_stats *ns, bool kaddrs);

// ---- Session creation, lookups and lifetime ----
struct nat_session *nat_new(struct fr_pktinfo *pi, struct nat_rule *np,
    struct nat_session **natsave, uint32_t flags, int direction);
struct nat_session *nat_inlookup(struct fr_pktinfo *pi, uint32_t flags, uint32_t p,
    uint32_t src, uint32_t mapdst);
struct nat_session *nat_outlookup(struct fr_pktinfo *pi, uint32_t flags, uint32_t p,
    uint32_t src, uint32_t dst);
int nat_insert(struct nat_session *nat, int rev);
void nat_update(struct fr_pktinfo *pi, struct nat_session *nat, struct nat_rule *np);
void fr_setnatqueue(struct nat_session *nat, int rev);
void nat_destroy(struct nat_session *nat, int why);
int nat_flushsessions(void);
void nat_log(void);
/* The two bucket sums of a session (the table's size not yet applied). */
void nat_hashes(const struct nat_session *nat, uint32_t *hv0, uint32_t *hv1);
/* The bucket of a sum. */
uint32_t nat_bucket(uint32_t sum);

// ---- The packet path ----
int fr_natout(struct fr_pktinfo *pi, struct nat_session *nat, int natadd, uint32_t nflags);
int fr_natin(struct fr_pktinfo *pi, struct nat_session *nat, int natadd, uint32_t nflags);
uint16_t *nat_proto(struct fr_pktinfo *pi, struct nat_session *nat, uint32_t nflags);
int nat_rulematch(struct fr_pktinfo *pi, struct nat_rule *np);
void nat_clampmss(char *tcp, uint32_t maxmss, struct fr_pktinfo *pi, uint16_t *csump);

// ---- ICMP errors ----
struct nat_session *nat_icmperrorlookup(struct fr_pktinfo *pi, int dir);
struct nat_session *nat_icmperror(struct fr_pktinfo *pi, uint32_t *nflags, int dir);
bool nat_icmpquery(int type);

KERNEL_END

#endif
