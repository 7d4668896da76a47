/*
 * The packet filter: its control words, the records exchanged with user space through
 * /dev/ipl, the packet description, rules and groups, tuneables and timeout queues, and
 * the routines the filter's parts share. Records that hold no pointer have one layout on
 * every build; the others are checked on the board.
 */
#ifndef _NETINET_PKTFILTER_TARVEX_H_
#define _NETINET_PKTFILTER_TARVEX_H_

#include "kern/types.h"
#include "kern/callout.h"
#include "kern/sysent.h"

// Declares what the packet filter's parts share. A packet is described by one fr_pktinfo, whose
// match block has the same type as a rule's value and mask, and the outcome is a word that
// combines an action number with option bits. Requests from user space come as ioctl commands,
// many of them carrying an fr_ioobj that names the type and address of a separate record. Several
// structures are exchanged with user space or used as leading byte ranges, so their field order
// and sizes are fixed and held by static assertions.
KERNEL_BEGIN

struct ifnet;
struct mbuf;
struct ip;
struct lwp;
struct uio;
struct tty;
struct knote;
struct pfil_head;

// ---- Control words ----
extern int fr_running;
extern uint32_t fr_flags;
extern int fr_active;
extern int fr_control_forwarding;
extern uint32_t fr_features;
extern int fr_auth_lock, fr_state_lock, fr_nat_lock, fr_frag_lock;
extern const char tarvex_version[];
extern uint32_t fr_pass;
extern int fr_chksrc, fr_minttl, fr_update_ipid;
extern uint32_t fr_ticks;
extern uint32_t fr_userifqs;
extern struct callout fr_slowtimer_ch;

struct fr_pktinfo;
// fr_check has this signature and can be stored in fr_checkp. The mbuf is passed by double pointer
// so that the callee can change the caller's packet pointer; a caller must reload it after the
// call.
typedef int (*fr_checkfunc_t)(struct ip *, int, struct ifnet *, int, struct mbuf **);
extern fr_checkfunc_t fr_checkp, fr_savedcheckp;

// ---- The versioned ioctl object ----
struct fr_ioobj {
	uint32_t	io_revision;
	uint32_t	io_size;
	// A 32-bit user address on every build, which keeps the wrapper at 52 bytes: four words make
	// 16, plus 36 reserved. The record itself lies at this address.
	uaddr32_t	io_pointer;
	uint32_t	io_type;
	uint8_t		io_reserved[36];
};
static_assert(sizeof(struct fr_ioobj) == 52, "fr_ioobj is 52 bytes");

// These numbers index fr_objtypes and are known to user space, so existing ones have to keep their
// values. QZTOBJ_COUNT is the array's length: a number must be below 14 before it is used as an
// index, and a new type would take 14, raise the count to 15 and need its own row.
#define QZTOBJ_RULE		0
#define QZTOBJ_STATS		1
#define QZTOBJ_SPARE2		2
#define QZTOBJ_AUTHSTATS	3
#define QZTOBJ_FRAGSTATS	4
#define QZTOBJ_NATRULE		5
#define QZTOBJ_NATSTATS		6
#define QZTOBJ_STATESAVE	7
#define QZTOBJ_NATSAVE		8
#define QZTOBJ_NATLOOKUP	9
#define QZTOBJ_STATE		10
#define QZTOBJ_STATESTATS	11
#define QZTOBJ_AUTH		12
#define QZTOBJ_TUNE		13
#define QZTOBJ_COUNT		14
#define QZTOBJF_VARIABLE	0x1
struct fr_objtype {
	uint32_t	ot_flags;
	uint32_t	ot_size;
};
extern const struct fr_objtype fr_objtypes[QZTOBJ_COUNT];

// ---- Statistics ----
#define FRS_PASSED	0
// Indices into the fs array of one statistics block. Slots 4 to 8, 14 and 22 have no name here but
// still take their place. The highest index is 25, hence 26 counters and 26 * 4 = 104 bytes.
#define FRS_BLOCKED	1
#define FRS_NOMATCH	2
#define FRS_SHORT	3
#define FRS_RETURNED	9	/* block 0: ICMP answers; block 1: resets */
#define FRS_ACCT	10
#define FRS_BADFRAGS	11
#define FRS_NEWFRAG	12
#define FRS_NFRAG	13
#define FRS_ADDSTATE	15
#define FRS_CACHEHIT	16
#define FRS_BADTCPSUM	17
#define FRS_PULLUP	18
#define FRS_BADPULLUP	19
#define FRS_BADSRC	20
#define FRS_LOWTTL	21
#define FRS_IPV6	23
#define FRS_PPSHIT	24
#define FRS_IPUD	25	/* block 0: identifications rewritten; block 1: failures */
struct fr_filterstats {
	uint32_t	fs[26];
};
static_assert(sizeof(struct fr_filterstats) == 104, "fr_filterstats is 104 bytes");
extern struct fr_filterstats frstats[2];
extern uint32_t fr_badcoalesces[2];
extern uint32_t fr_frouteok[2];

/* Kernel addresses as user space sees them: 32 bits, 0 unless the caller is privileged. */
struct fr_statsrecord {
	// The two blocks take 208 bytes, the sixteen list words 64 and the reserved word 4, which puts
	// st_groups at 276. Readers depend on these offsets, so a field inserted in the middle would
	// shift everything behind it.
	struct fr_filterstats st_in, st_out;
	uint32_t	st_tarvex[4], st_ipacct[4], st_tarvex6[4], st_ipacct6[4];
	uint32_t	st_reserved0;
	// Sixteen words, one for each head in qztgroups: 8 units times 2 sets.
	uint32_t	st_groups[16];
	uint32_t	st_frouteok[2];
	uint32_t	st_ticks;
	uint32_t	st_frag_lock, st_nat_lock, st_state_lock, st_auth_lock;
	uint32_t	st_reserved1[5];
	uint32_t	st_pass;
	uint32_t	st_active;
	int32_t		st_running;
	uint32_t	st_zero;
	uint32_t	st_features;
	char		st_version[32];
};
static_assert(sizeof(struct fr_statsrecord) == 440, "fr_statsrecord is 440 bytes");
static_assert(__builtin_offsetof(struct fr_statsrecord, st_groups) == 276, "stats layout");
static_assert(__builtin_offsetof(struct fr_statsrecord, st_pass) == 388, "stats layout");

struct fr_funcrecord {
	char		fn_name[32];
	uint32_t	fn_addr;
	uint32_t	fn_init;
};
static_assert(sizeof(struct fr_funcrecord) == 40, "fr_funcrecord is 40 bytes");

// ---- ioctl commands ----
constexpr u_long QZTIOC_ADDRULE = 0x8034723c;
// The values follow the BSD ioctl encoding: direction in the top bits (0x8 in, 0x4 out, 0xc both),
// then the argument's size, a group byte and a command number. 0x8034723d copies in 0x34 = 52
// bytes, the size of fr_ioobj, so resizing that structure would no longer agree with the commands.
constexpr u_long QZTIOC_DELRULE = 0x8034723d;
constexpr u_long QZTIOC_SETFLAGS = 0x8004723e;
constexpr u_long QZTIOC_GETFLAGS = 0x4004723f;
// The argument is 0x34 = 52 bytes, the size of the wrapper; the 440-byte fr_statsrecord does not
// fit in it and has to travel through io_pointer.
constexpr u_long QZTIOC_GETSTATS = 0xc0347240;
constexpr u_long QZTIOC_FLUSH = 0xc0047241;
constexpr u_long QZTIOC_ADDRULE_INACTIVE = 0x80347243;
constexpr u_long QZTIOC_DELRULE_INACTIVE = 0x80347244;
constexpr u_long QZTIOC_SWAPSETS = 0x40047245;
constexpr u_long QZTIOC_INSRULE = 0x80347246;
constexpr u_long QZTIOC_INSRULE_INACTIVE = 0x80347247;
constexpr u_long QZTIOC_ENABLE = 0x80047248;
constexpr u_long QZTIOC_SYNC = 0x80047249;
constexpr u_long QZTIOC_ZEROSTATS = 0xc034724a;
constexpr u_long QZTIOC_ZERORULE = 0xc034724b;
constexpr u_long QZTIOC_SETLOCK = 0xc004724f;
constexpr u_long QZTIOC_FRAGSTATS = 0xc0347253;
// Here the size is 0x28 = 40, that of fr_funcrecord, so the record is the argument itself and no
// fr_ioobj is involved.
constexpr u_long QZTIOC_FUNCLOOKUP = 0xc0287256;
constexpr u_long QZTIOC_TUNEGETNEXT = 0xc0347257;
constexpr u_long QZTIOC_TUNEGET = 0xc0347258;
constexpr u_long QZTIOC_TUNESET = 0xc0347259;
constexpr u_long QZTIOC_FLUSH6 = 0xc004725a;
constexpr u_long QZTIOC_FIONREAD = 0x4004667f;

#define QZT_NMINORS	8	/* minors 0 to 7 exist */
#define QZT_MINOR_NAT	1
#define QZT_MINOR_STATE	2
#define QZT_MINOR_AUTH	3

// ---- The packet description ----
/* The part of the description a rule's value and mask blocks have. */
struct fr_ipmatch {
	// Packet, rule value and rule mask share this type, so a match can run over the block as 14
	// words, testing packet & mask against value. The spare words belong to the block too and need
	// a defined content in all three.
	uint8_t		im_version, im_tos, im_ttl, im_proto;
	uint32_t	im_optmask;
	// Four words have room for a 128-bit IPv6 address; an IPv4 address needs just one.
	uint32_t	im_src[4];
	uint32_t	im_dst[4];
	uint16_t	im_secmask;
	uint16_t	im_auth;
	uint32_t	im_flags;
	uint32_t	im_spare[2];
};
static_assert(sizeof(struct fr_ipmatch) == 56, "the match block is 56 bytes");

// Separate bits, kept in pk_flags. Since the rule's value and mask blocks also have im_flags, a
// rule can select packets by these properties. The bits from 0x40000 to 0x10000000 have no name
// here.
#define PK_TCPUDP	0x1
#define PK_OPTIONS	0x2
#define PK_FRAG		0x4
#define PK_SHORT	0x8
#define PK_NATED	0x10
#define PK_MULTICAST	0x20
#define PK_BROADCAST	0x40
#define PK_MBCAST	0x80
#define PK_STATE	0x100
#define PK_BADNAT	0x200
#define PK_BAD		0x400
#define PK_OOW		0x800
#define PK_ICMPERR	0x1000
#define PK_FRAGBODY	0x2000
#define PK_BADSRC	0x4000
#define PK_LOWTTL	0x8000
#define PK_EXTHDR	0x10000
#define PK_COALESCED	0x20000
#define PK_NOCKSUM	0x20000000
#define PK_NOCACHE	0x40000000
#define PK_LOOKUPONLY	0x80000000u

struct fr_rule;
struct fr_pktinfo {
	// Field order matters from here to pk_rule. Whatever stands before pk_icmpcode is part of the
	// cache key, so a field added there makes cache hits depend on it, and padding there would
	// enter the key as well.
	struct ifnet	*pk_ifp;
	struct fr_ipmatch pk_m4;	/* header word through pk_spare */
	uint16_t	pk_data[2];
	uint32_t	pk_out;
	uint32_t	pk_rev;
	uint16_t	pk_hlen;
	uint8_t		pk_tcpflags;
	uint8_t		pk_icmpcode;
	// The rule number, group and rule pointer lie behind the key but inside the cached record, so
	// they can be kept with a decision. The packet pointers and lengths after pk_rule belong to
	// one packet and stay outside it.
	int32_t		pk_rulenum;
	char		pk_group[16];
	struct fr_rule	*pk_rule;
	char		*pk_dp;
	int32_t		pk_dlen;
	int32_t		pk_plen;
	int32_t		pk_ipoff;
	uint16_t	pk_ipid;
	uint16_t	pk_fragoff;
	int32_t		pk_depth;
	int32_t		pk_error;
	void		*pk_nat;
	void		*pk_state;
	void		*pk_tag;
	char		*pk_ip;
	struct mbuf	**pk_mp;
	struct mbuf	*pk_m;
};
/* Shorthands for the header-word fields. */
#define pk_version	pk_m4.im_version
// Plain macros, so after this header every identifier with one of these names is rewritten,
// whatever structure it is used on: pi->pk_tos becomes pi->pk_m4.im_tos.
#define pk_tos		pk_m4.im_tos
#define pk_ttl		pk_m4.im_ttl
#define pk_proto	pk_m4.im_proto
#define pk_optmask	pk_m4.im_optmask
#define pk_src		pk_m4.im_src
#define pk_dst		pk_m4.im_dst
#define pk_secmask	pk_m4.im_secmask
#define pk_auth		pk_m4.im_auth
#define pk_flags	pk_m4.im_flags
/* The decision cache's record and key: the description up to pk_rule, and up to the TCP flags. */
constexpr size_t FR_CACHE_LEN = __builtin_offsetof(struct fr_pktinfo, pk_rule) + sizeof(void *);
// On the board the key adds up to 4 for the interface, 56 for the match block, 4 for pk_data, 4
// each for pk_out and pk_rev, 2 for pk_hlen and 1 for the TCP flags: 75 bytes. The record runs on
// to the end of pk_rule, 96 + 4 = 100.
constexpr size_t FR_CACHE_KEYLEN = __builtin_offsetof(struct fr_pktinfo, pk_tcpflags) + 1;
#ifndef VORLIX_HOST
static_assert(sizeof(struct fr_pktinfo) == 152, "fr_pktinfo is 152 bytes");
static_assert(FR_CACHE_LEN == 100 && FR_CACHE_KEYLEN == 75, "the cache's record and key");
static_assert(__builtin_offsetof(struct fr_pktinfo, pk_m4) == 4, "fr_pktinfo layout");
#endif

struct qzt_optrow {
	uint16_t	code;
	uint32_t	bit;
};
// The element counts stand in the declaration, so other sources can take the arrays' sizes and
// stop a search at the last row.
extern const struct qzt_optrow ipopts[20], secopt[8], ip6exthdr[9];

int fr_makefrip(int hlen, struct ip *ip, struct fr_pktinfo *pi);
void *fr_pullup(struct mbuf *m, struct fr_pktinfo *pi, int len);
int fr_coalesce(struct fr_pktinfo *pi);

// ---- Rules ----
#define FR_ACTMASK	0xf
// The low four bits hold one action number, not flags: FR_AUTH is 3, the same bits as FR_BLOCK |
// FR_PASS. Mask with FR_ACTMASK and compare the whole number. A quick pass rule that keeps state
// is 0x2 + 0x100 + 0x400 = 0x502, and 0x502 & 0xf gives 2.
#define FR_BLOCK	1
#define FR_PASS		2
#define FR_AUTH		3
#define FR_PREAUTH	4
#define FR_ACCOUNT	5
#define FR_SKIP		6
#define FR_LOG		0x10
#define FR_CALLNOW	0x20
#define FR_NOTSRCIP	0x40
#define FR_NOTDSTIP	0x80
#define FR_QUICK	0x100
#define FR_KEEPFRAG	0x200
#define FR_KEEPSTATE	0x400
#define FR_FASTROUTE	0x800
// A two-bit field of which FR_FAKEICMP sets both bits, so a test for the FR_RETRST bit alone would
// also accept it. Mask with FR_RETMASK first, then compare.
#define FR_RETRST	0x1000
#define FR_RETICMP	0x2000
#define FR_FAKEICMP	0x3000
#define FR_RETMASK	0x3000
#define FR_OUTQUE	0x4000
#define FR_INQUE	0x8000
#define FR_DIRMASK	0xc000
#define FR_DUP		0x80000
#define FR_NOMATCH	0x8000000
#define FR_COPIED	0x40000000
#define FR_KERNEL_BIT	0x80000000u	/* in rl_type: built inside the kernel */

// Kinds of rule data, stored in rl_type. An IP rule built inside the kernel carries 0x80000001
// there, so FR_KERNEL_BIT has to be masked off before comparing with these.
#define FR_TYPE_NONE	0
#define FR_TYPE_IP	1
#define FR_TYPE_BPF	2
#define FR_TYPE_CALL	3
#define FR_BPF_MAXINSNS	512

/* "This interface does not exist": the unresolved marker of interface pointers. */
#define FR_NOIF		(reinterpret_cast<struct ifnet *>(-1))

struct fr_dest {
	struct ifnet	*fd_ifp;
	uint32_t	fd_addr[4];
	char		fd_ifname[16];
};

struct fr_portcmp {
	uint32_t	pc_op;
	uint16_t	pc_p1, pc_p2;
};
/* IP match data of a type-1 rule. */
struct fr_ipdata {
	// The two match blocks fill 112 of the 152 bytes. The rest holds tests that lie outside them,
	// such as the ICMP, TCP flag and port tests.
	struct fr_ipmatch id_val, id_mask;
	uint16_t	id_icmpmask, id_icmpval;
	uint8_t		id_tcpfmask, id_tcpfval;
	// Spells out the two bytes that bring the port records to offset 120, a multiple of four.
	uint16_t	id_reserved;
	struct fr_portcmp id_sport, id_dport;
	uint32_t	id_satype, id_datype;
	uint32_t	id_sifidx, id_difidx;
};
static_assert(sizeof(struct fr_ipdata) == 152, "IP match data is 152 bytes");

// The second argument is a pointer, so the function can change the caller's pass word as well as
// return a rule. fr_checkauth, fr_knownfrag and fr_checkstate have the same signature.
typedef struct fr_rule *(*fr_func_t)(struct fr_pktinfo *, uint32_t *);

struct fr_rule {
	// The reserved areas hold the other fields at their offsets, so none can be dropped or resized
	// alone. The structure contains pointers, whose size depends on the build, which is why its
	// layout is asserted only where VORLIX_HOST is not defined.
	uint8_t		rl_reserved0[20];
	struct fr_rule	*rl_next;
	// The address of a list's head pointer, not of a rule, so it stays right when the first rule
	// of that list changes.
	struct fr_rule	**rl_grouplist;
	uint32_t	rl_reserved1;
	struct ifnet	*rl_ifp[4];
	uint8_t		rl_reserved2[8];
	int32_t		rl_refcnt;
	int32_t		rl_statecnt;
	uint64_t	rl_hits;
	uint64_t	rl_bytes;
	struct timeval	rl_lastpps;
	int32_t		rl_curpps;
	// Untyped because the data differ with rl_type; for a type-1 rule they are an fr_ipdata of 152
	// bytes.
	void		*rl_data;
	fr_func_t	rl_func;
	uint32_t	rl_dsize;
	int32_t		rl_pps;
	uint32_t	rl_statemax;
	uint32_t	rl_reserved3;
	uint32_t	rl_type;
	uint32_t	rl_flags;
	uint32_t	rl_reserved4;
	uint32_t	rl_order;
	uint32_t	rl_skip;
	uint32_t	rl_reserved5;
	uint32_t	rl_age[2];
	uint8_t		rl_version;
	uint8_t		rl_icmpcode;
	char		rl_group[16];
	char		rl_headgroup[16];
	// The version and ICMP code bytes and the two 16-byte names end at 148 + 2 + 32 = 182; these
	// two bytes bring rl_tag to 184.
	uint8_t		rl_reserved6[2];
	uint32_t	rl_tag[4];
	uint32_t	rl_reserved7;
	char		rl_ifname[4][16];
	uint8_t		rl_reserved8[16];
	// Each destination is 36 bytes on the board, so the three end at 284 + 108 = 392, where
	// rl_cksum starts.
	struct fr_dest	rl_to, rl_replyto, rl_dupto;
	uint32_t	rl_cksum;
	uint32_t	rl_reserved9;
};
#ifndef VORLIX_HOST
static_assert(sizeof(struct fr_rule) == 400, "fr_rule is 400 bytes");
static_assert(__builtin_offsetof(struct fr_rule, rl_hits) == 64, "fr_rule layout");
static_assert(__builtin_offsetof(struct fr_rule, rl_func) == 96, "fr_rule layout");
static_assert(__builtin_offsetof(struct fr_rule, rl_version) == 148, "fr_rule layout");
static_assert(__builtin_offsetof(struct fr_rule, rl_tag) == 184, "fr_rule layout");
static_assert(__builtin_offsetof(struct fr_rule, rl_ifname) == 204, "fr_rule layout");
static_assert(__builtin_offsetof(struct fr_rule, rl_to) == 284, "fr_rule layout");
static_assert(__builtin_offsetof(struct fr_rule, rl_cksum) == 392, "fr_rule layout");
#endif

struct fr_group {
	struct fr_group	*fg_next;
	struct fr_rule	*fg_head;
	struct fr_rule	*fg_start;
	uint32_t	fg_flags;
	int		fg_ref;
	// As long as rl_group, rl_headgroup and pk_group. The four lengths have to change together, or
	// a name that fits one would not fit another.
	char		fg_name[16];
};

#define QZT_NUNITS	8
#define QZT_UNIT_FILTER	0
#define QZT_UNIT_AUTH	3
#define QZT_UNIT_COUNT	7
#define QZT_MAXDEPTH	16

// Each array has 2 * 2 list heads, which the statistics record carries as four words apiece.
extern struct fr_rule *tarvex[2][2], *tarvex6[2][2], *ipacct[2][2], *ipacct6[2][2];
extern struct fr_rule *ipauth;
// Indexed by unit, then by set; the group routines below take the two in the same order.
extern struct fr_group *qztgroups[QZT_NUNITS][2];
extern struct fr_funcrecord fr_functable[1];

int frrequest(int unit, u_long cmd, caddr_t data, int set, int makecopy);
uint32_t fr_scanlist(struct fr_pktinfo *pi, uint32_t pass);
int fr_acctpkt(struct fr_pktinfo *pi, void *unused);
int frflush(int unit, int family, uint32_t flags);
struct fr_group *fr_findgroup(const char *name, int unit, int set, struct fr_group ***fgpp);
struct fr_group *fr_addgroup(const char *name, struct fr_rule *head, uint32_t flags, int unit, int set);
void fr_delgroup(const char *name, int unit, int set);
struct fr_rule *fr_getrulen(int unit, const char *group, uint32_t n);
int fr_rulen(int unit, struct fr_rule *fr);
void frsync(struct ifnet *ifp);
int fr_derefrule(struct fr_rule **frp);
void fr_fixskip(struct fr_rule **listp, struct fr_rule *rp, int delta);
struct ifnet *fr_resolvenic(const char *name);
struct ifnet *fr_resolvedest(struct fr_dest *fdp);
/* A packet's tag against a rule's: an empty rule tag matches an empty packet tag. */
bool fr_matchtag(const uint32_t *a, const uint32_t *b);
/* 1 when the packet's ports and TCP flags pass the rule's port and flag tests. */
int fr_porttests(const struct fr_pktinfo *pi, const struct fr_ipdata *id);

// ---- The per-packet decision ----
#define FR_NCACHE	8
// The elements are whole descriptions, but only their first FR_CACHE_LEN bytes make up the cached
// record.
extern struct fr_pktinfo frcache[2][FR_NCACHE];
void fr_clearcache(void);
int fr_check(struct ip *ip, int hlen, struct ifnet *ifp, int out, struct mbuf **mp);
struct fr_rule *fr_ruledecide(struct fr_pktinfo *pi, uint32_t *passp);
/* Keep-frags and keep-state of a decided packet. */
void fr_keepdecide(struct fr_pktinfo *pi, uint32_t pass);
int fr_updateipid(struct fr_pktinfo *pi);

// ---- Tuneables, timeout queues, the timer ----
#define QZTT_READONLY	0x1
#define QZTT_STOPPED	0x2	/* settable only while the filter is not running */
struct qzttuneable {
	// An untyped address, so qt_sz has to agree with the variable's real width; a larger size
	// would make a store run into whatever lies next to it.
	void		*qt_addr;
	const char	*qt_name;
	uint32_t	qt_min, qt_max;
	uint32_t	qt_sz;
	uint32_t	qt_flags;
	struct qzttuneable *qt_next;
};
struct qzt_tunerecord {
	// The form of a tuneable that user space sees. The name is held inline, since a kernel pointer
	// such as qt_name is of no use there: six words and 80 characters make 104 bytes.
	uint32_t	tr_cookie;
	uint32_t	tr_value;
	uint32_t	tr_min, tr_max;
	uint32_t	tr_size;
	uint32_t	tr_flags;
	char		tr_name[80];
};
static_assert(sizeof(struct qzt_tunerecord) == 104, "the tuneable record is 104 bytes");
// Has to match the number of rows in the table. One row too many does not compile, but one too few
// does, and leaves a zeroed last row with a null name.
#define QZT_NTUNEABLES	37
extern struct qzttuneable qzt_tuneables[QZT_NTUNEABLES];
extern struct qzttuneable *qzt_tuneextra;
int fr_qzttune(u_long cmd, caddr_t data);
int fr_addqzttune(struct qzttuneable *t);
int fr_delqzttune(struct qzttuneable *t);

/* The filter's other tables' knobs (their tables come later; the values live here). */
extern uint32_t fr_tcpidletimeout, fr_tcpclosewait, fr_tcplastack, fr_tcptimeout,
    fr_tcpclosed, fr_tcphalfclosed, fr_udptimeout, fr_udpacktimeout, fr_icmptimeout,
    fr_icmpacktimeout, fr_iptimeout, fr_statemax, fr_statesize, fr_state_maxbucket,
    fr_state_maxbucket_reset, ipstate_logging, qzt_nattable_sz, qzt_nattable_max,
    qzt_natrules_sz, qzt_rdrrules_sz, qzt_hostmap_sz, fr_nat_maxbucket,
    fr_nat_maxbucket_reset, nat_logging, fr_defnatage, fr_defnatipage, fr_defnaticmpage,
    ipfr_size, fr_ipfrttl;

#define QZTQ_USER	0x1
#define QZTQ_DELETE	0x2
#define QZTQ_FIXED	0x4
struct fr_tqentry;
struct fr_timeoutqueue {
	uint32_t	ifq_ttl;
	struct fr_tqentry *ifq_head;
	// The address of the pointer at the end of the list, so an entry can be appended without a
	// walk. Because entries and the queue point into each other, a linked queue cannot be moved by
	// copying the structure.
	struct fr_tqentry **ifq_tail;
	struct fr_timeoutqueue *ifq_next;
	struct fr_timeoutqueue **ifq_pnext;
	int		ifq_ref;
	uint32_t	ifq_flags;
	uint32_t	ifq_reserved[5];
};
#ifndef VORLIX_HOST
static_assert(sizeof(struct fr_timeoutqueue) == 48, "fr_timeoutqueue is 48 bytes");
#endif
struct fr_tqentry {
	// The address of the pointer that leads to this entry, either the queue's head or the previous
	// entry's tqe_next. Storing tqe_next through it unlinks the entry without a search or a
	// special case for the first one; the next entry's tqe_pnext, or the queue's tail, must then
	// be corrected too.
	struct fr_tqentry **tqe_pnext;
	struct fr_tqentry *tqe_next;
	struct fr_timeoutqueue *tqe_ifq;
	void		*tqe_parent;
	uint32_t	tqe_die;
};
struct fr_timeoutqueue *fr_addtimeoutqueue(struct fr_timeoutqueue **parent, uint32_t seconds);
int fr_deletetimeoutqueue(struct fr_timeoutqueue *ifq);
void fr_freetimeoutqueue(struct fr_timeoutqueue *ifq);
void fr_queueappend(struct fr_tqentry *tqe, struct fr_timeoutqueue *ifq, void *parent);
void fr_deletequeueentry(struct fr_tqentry *tqe);
void fr_queuefront(struct fr_tqentry *tqe);
void fr_queueback(struct fr_tqentry *tqe);
void fr_movequeue(struct fr_tqentry *tqe, struct fr_timeoutqueue *oifq, struct fr_timeoutqueue *nifq);
void fr_slowtimer(void *arg);

// ---- Output services ----
int fr_send_reset(struct fr_pktinfo *pi);
int fr_send_icmp_err(int type, struct fr_pktinfo *pi, int dst);
int fr_fastroute(struct mbuf *m0, struct mbuf **mpp, struct fr_pktinfo *pi, struct fr_dest *fdp);
int fr_verifysrc(struct fr_pktinfo *pi);
uint32_t fr_newisn(struct fr_pktinfo *pi);
uint16_t fr_nextipid(void);
void fr_checkv4sum(struct fr_pktinfo *pi);
void fr_checkv6sum(struct fr_pktinfo *pi);
int fr_checkl4sum(struct fr_pktinfo *pi);
uint16_t fr_cksum(struct mbuf *m, struct ip *ip, int proto, void *hdr);
uint16_t qzt_cksum(const uint16_t *addr, int len);
int mbufchainlen(struct mbuf *m);
extern const int icmptoicmp6types[19];
/* At most this many resets, and ICMP answers, a second. */
#define FR_ANSWER_PPS	100

// ---- Shared helpers ----
int fr_ifpaddr(int v, int atype, struct ifnet *ifp, uint32_t *inp, uint32_t *inpmask);
int fr_ifpfillv4addr(int atype, uint32_t addr, uint32_t mask, uint32_t *inp, uint32_t *inpmask);
int fr_ifpfillv6addr(int atype, const uint32_t *addr, const uint32_t *mask, uint32_t *inp,
    uint32_t *inpmask);
int count4bits(uint32_t mask);
// The source comes before the destination, the reverse of memcpy, and each has its own length.
// With two writable buffers a swapped call still compiles.
char *memstr(const char *src, char *dst, int slen, int dlen);
int fr_icmp4errortype(int type);
struct fr_icmpquery {
	uint8_t		iq_type;
	uint16_t	iq_id;	/* as stored */
};
int fr_matchicmpqueryreply(int v, const struct fr_icmpquery *q, const uint8_t *icmp, int rev);
// Valid indices end at 18 for ICMP and at 201 for ICMPv6, while a type byte can hold up to 255, so
// it needs a range check before it is used here.
extern uint8_t icmpreplytype4[19], icmpreplytype6[202];
int ip_lookup_ioctl(caddr_t data, u_long cmd, int mode);

// ---- Attachment and the control device ----
void tarvexattach(int count);
int iplattach(void);
int ipldetach(void);
int iplopen(dev_t dev, int flags, int mode, struct lwp *l);
int iplclose(dev_t dev, int flags, int mode, struct lwp *l);
int iplread(dev_t dev, struct uio *uio, int flags);
int iplwrite(dev_t dev, struct uio *uio, int flags);
int iplioctl(dev_t dev, u_long cmd, caddr_t data, int flags, struct lwp *l);
extern const struct cdevsw ipl_cdevsw;
int fr_inobj(const void *data, void *ptr, int type);
int fr_outobj(const void *data, const void *ptr, int type);
// Unlike the two routines above, these have the caller state a length, which suits types whose row
// is marked QZTOBJF_VARIABLE.
int fr_inobjsz(const void *data, void *ptr, int type, int sz);
int fr_outobjsz(const void *data, const void *ptr, int type, int sz);
int copyinptr(const void *data, void *dst, size_t len);
/* Exchanges the int at data with the lock word. */
int fr_lock(caddr_t data, int *lockp);
// The data argument is second here but first in copyinptr. Both pointers are const void *, so the
// compiler will not notice if they are exchanged.
int copyoutptr(const void *src, const void *data, size_t len);
void fr_getstat(struct fr_statsrecord *st, bool kaddrs);
int fr_zerostats(caddr_t data, bool kaddrs);
int fr_pfilhook4(void *arg, struct mbuf **mp, struct ifnet *ifp, int dir);
int fr_pfilhook6(void *arg, struct mbuf **mp, struct ifnet *ifp, int dir);
int fr_initialise(void);
void fr_deinitialise(void);
/* A kernel address as the statistics record carries it. */
static inline uint32_t fr_kaddr(const void *p) { return (uint32_t)(uintptr_t)p; }

// ---- The later tables: state, fragments and authentication (tarvex_state.h), NAT
// (tarvex_nat.h), the proxy framework (tarvex_proxy.h) ----
struct fr_rule *fr_checkauth(struct fr_pktinfo *pi, uint32_t *passp);
int fr_checknatin(struct fr_pktinfo *pi, uint32_t *passp);
int fr_checknatout(struct fr_pktinfo *pi, uint32_t *passp);
struct fr_rule *fr_knownfrag(struct fr_pktinfo *pi, uint32_t *passp);
struct fr_rule *fr_checkstate(struct fr_pktinfo *pi, uint32_t *passp);
void fr_statederef(struct fr_pktinfo *pi, void **isp);
void fr_natderef(void **natp);
int fr_newauth(struct mbuf *m, struct fr_pktinfo *pi);
int fr_newfrag(struct fr_pktinfo *pi, uint32_t pass);
void *fr_addstate(struct fr_pktinfo *pi, void **stsave, uint32_t flags);
int fr_ipid_knownfrag(struct fr_pktinfo *pi);
int fr_ipid_newfrag(struct fr_pktinfo *pi, uint32_t ipid);
int fr_preauthcmd(u_long cmd, struct fr_rule *fr, struct fr_rule **frptr);
// The five start routines each return an int and have a matching unload routine below, which
// returns nothing; a new table needs both.
int fr_natinit(void), fr_stateinit(void), fr_authinit(void), fr_fraginit(void), appr_init(void);
void fr_fragunload(void), fr_authunload(void), fr_natunload(void), fr_stateunload(void),
    appr_unload(void);
void fr_fragexpire(void), fr_timeoutstate(void), fr_natexpire(void), fr_authexpire(void);
void fr_natsync(struct ifnet *ifp), fr_statesync(struct ifnet *ifp);
int fr_nat_ioctl(caddr_t data, u_long cmd, int mode);
int fr_fragstats(caddr_t data, bool kaddrs);
/* NAT sessions keep a link to their fragment-cache entry (NAT's to give). */
void **fr_natfraglink(void *nat);

KERNEL_END

#endif
