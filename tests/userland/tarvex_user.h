/*
 * The packet filter's records as user space exchanges them through /dev/ipl on the
 * boards' 32-bit ABI: the versioned object, the statistics record, a rule and its IP
 * match data, a tuneable; the request numbers and the bits the programs set.
 * sys/netinet/pktfilter/tarvex.h is the kernel's side of each.
 */
#ifndef TARVEX_USER_H
#define TARVEX_USER_H

#include "u.h"

/* The BSD ioctl layout packs the argument into the number: the top bits give the direction (0x8
   in, 0x4 out, 0xc both), the next bits its size. 0x8034723c therefore passes 0x34 = 52 bytes in,
   the size of struct tv_ioobj and not of the rule it points to. Changing that struct's size would
   mean changing these numbers too. */
#define QZTIOC_ADDRULE 0x8034723cUL
#define QZTIOC_DELRULE 0x8034723dUL
#define QZTIOC_GETSTATS 0xc0347240UL
/* Size field 4: the argument is one 32-bit word handed over directly, without a tv_ioobj around
   it, and it is copied both ways, so the caller's variable may be overwritten. */
#define QZTIOC_FLUSH 0xc0047241UL
#define QZTIOC_FLUSH6 0xc004725aUL
#define QZTIOC_ADDRULE_INACTIVE 0x80347243UL
/* Direction out: the word is filled in for the caller and its previous content is not passed in.
   QZTIOC_ENABLE below is the reverse, a word passed in with nothing copied back. */
#define QZTIOC_SWAPSETS 0x40047245UL
#define QZTIOC_ENABLE 0x80047248UL
#define QZTIOC_ZERORULE 0xc034724bUL
#define QZTIOC_TUNEGETNEXT 0xc0347257UL
#define QZTIOC_TUNEGET 0xc0347258UL
#define QZTIOC_TUNESET 0xc0347259UL

/* Object types are numbered once for the filter, state, authentication and NAT records in this
   header, with no value used twice, unlike the request numbers, which repeat between devices. */
#define QZTOBJ_RULE 0
#define QZTOBJ_STATS 1
#define QZTOBJ_TUNE 13

/* Rule flags. */
#define FR_BLOCK 1
#define FR_PASS 2
/* The low values are codes, not independent bits: 5 contains the bit of FR_BLOCK, and FR_AUTH (3)
   is FR_BLOCK | FR_PASS. Compare the whole low field; a test of flags & FR_BLOCK also matches
   accounting and auth rules. */
#define FR_ACCOUNT 5
#define FR_QUICK 0x100
#define FR_KEEPFRAG 0x200
#define FR_RETRST 0x1000
#define FR_RETICMP 0x2000
#define FR_OUTQUE 0x4000
#define FR_INQUE 0x8000
#define FR_COPIED 0x40000000
/* Has the same value as FR_BLOCK, so it cannot be mixed into the word that holds the rule flags. */
#define FR_TYPE_IP 1

/* Counters of a statistics block. */
#define FRS_PASSED 0
/* These are indexes into tv_filterstats.fs, not bits, and must stay below its 26 entries. */
#define FRS_BLOCKED 1
#define FRS_NOMATCH 2
#define FRS_RETURNED 9	/* in block 0 the ICMP answers, in block 1 the resets */
#define FRS_ACCT 10

/* Four words and 36 reserved bytes make 52. The pointer must be 4 bytes wide: built for a 64-bit
   ABI the struct grows to 56 and the assertion below stops the build. */
struct tv_ioobj {
	u32 io_revision;
	u32 io_size;
	void *io_pointer;
	u32 io_type;
	u8 io_reserved[36];
};
_Static_assert(sizeof(struct tv_ioobj) == 52, "the object is 52 bytes");

struct tv_filterstats {
	u32 fs[26];
};

/* Kernel addresses read 0 unless the caller is the super-user. */
struct tv_statsrecord {
	struct tv_filterstats st_in, st_out;
	/* Two directions by two rule sets, flattened: direction 1, set 0 is element 2. They are plain
	   words, not pointers, so the layout holds whatever they contain. */
	u32 st_tarvex[4], st_ipacct[4], st_tarvex6[4], st_ipacct6[4];	/* [dir * 2 + set] */
	u32 st_reserved0;
	u32 st_groups[16];
	u32 st_frouteok[2];
	u32 st_ticks;
	u32 st_frag_lock, st_nat_lock, st_state_lock, st_auth_lock;
	u32 st_reserved1[5];
	u32 st_pass;
	u32 st_active;
	int st_running;
	u32 st_zero;
	u32 st_features;
	char st_version[32];
};
_Static_assert(sizeof(struct tv_statsrecord) == 440, "the statistics record is 440 bytes");
_Static_assert(offsetof(struct tv_statsrecord, st_groups) == 276, "statistics layout");
_Static_assert(offsetof(struct tv_statsrecord, st_pass) == 388, "statistics layout");

/* Used twice in tv_ipdata, as value and as mask, so a field and its mask sit at the same offset in
   their blocks. The four-word addresses have room for IPv6. */
struct tv_ipmatch {
	u8 im_version, im_tos, im_ttl, im_proto;
	u32 im_optmask;
	u32 im_src[4];
	u32 im_dst[4];
	unsigned short im_secmask;
	unsigned short im_auth;
	u32 im_flags;
	u32 im_spare[2];
};
_Static_assert(sizeof(struct tv_ipmatch) == 56, "the match block is 56 bytes");

struct tv_portcmp {
	u32 pc_op;
	unsigned short pc_p1, pc_p2;
};

struct tv_ipdata {
	struct tv_ipmatch id_val, id_mask;
	unsigned short id_icmpmask, id_icmpval;
	u8 id_tcpfmask, id_tcpfval;
	unsigned short id_reserved;
	struct tv_portcmp id_sport, id_dport;
	u32 id_satype, id_datype;
	u32 id_sifidx, id_difidx;
};
_Static_assert(sizeof(struct tv_ipdata) == 152, "IP match data is 152 bytes");

struct tv_dest {
	u32 fd_ifp;
	u32 fd_addr[4];
	char fd_ifname[16];
};

/* The 64-bit counters give the struct 8-byte alignment, and the reserved fields are sized so that
   no hidden padding appears: rl_hits falls on 64, and the 2 bytes of rl_reserved6 bring 182 up to
   184 for rl_tag. Resize a reserved field and everything after it moves. */
struct tv_rule {
	u8 rl_reserved0[20];
	u32 rl_next;
	u32 rl_grouplist;
	u32 rl_reserved1;
	u32 rl_ifp[4];
	u8 rl_reserved2[8];
	int rl_refcnt;
	int rl_statecnt;
	unsigned long long rl_hits;
	unsigned long long rl_bytes;
	int rl_lastpps[2];
	int rl_curpps;
	/* A pointer, so the match data is a separate object and not part of the 400 bytes; copying a
	   rule leaves both copies pointing at the same data. */
	void *rl_data;
	u32 rl_func;
	u32 rl_dsize;
	int rl_pps;
	u32 rl_statemax;
	u32 rl_reserved3;
	u32 rl_type;
	u32 rl_flags;
	u32 rl_reserved4;
	u32 rl_order;
	u32 rl_skip;
	u32 rl_reserved5;
	u32 rl_age[2];
	u8 rl_version;
	u8 rl_icmpcode;
	char rl_group[16];
	char rl_headgroup[16];
	u8 rl_reserved6[2];
	u32 rl_tag[4];
	u32 rl_reserved7;
	char rl_ifname[4][16];
	u8 rl_reserved8[16];
	/* Three 36-byte destinations: 284 + 108 = 392, where rl_cksum must start. */
	struct tv_dest rl_to, rl_replyto, rl_dupto;
	u32 rl_cksum;
	u32 rl_reserved9;
};
_Static_assert(sizeof(struct tv_rule) == 400, "a rule is 400 bytes");
_Static_assert(offsetof(struct tv_rule, rl_hits) == 64, "rule layout");
_Static_assert(offsetof(struct tv_rule, rl_func) == 96, "rule layout");
_Static_assert(offsetof(struct tv_rule, rl_version) == 148, "rule layout");
_Static_assert(offsetof(struct tv_rule, rl_tag) == 184, "rule layout");
_Static_assert(offsetof(struct tv_rule, rl_ifname) == 204, "rule layout");
_Static_assert(offsetof(struct tv_rule, rl_to) == 284, "rule layout");
_Static_assert(offsetof(struct tv_rule, rl_cksum) == 392, "rule layout");

struct tv_tunerecord {
	u32 tr_cookie;
	u32 tr_value;
	u32 tr_min, tr_max;
	u32 tr_size;
	u32 tr_flags;
	char tr_name[80];
};
_Static_assert(sizeof(struct tv_tunerecord) == 104, "the tuneable record is 104 bytes");

/* The state minor (/dev/iplstate) and the authentication minor (/dev/iplauth). */
#define QZTIOC_SETLOCK 0xc004724fUL
#define QZTIOC_STPUT 0xc0347250UL
#define QZTIOC_STGET 0xc0347251UL
#define QZTIOC_AUTHSTATS 0xc034724eUL
#define QZTOBJ_AUTHSTATS 3
#define QZTOBJ_FRAGSTATS 4
#define QZTOBJ_AUTH 12
#define QZTIOC_AUTHWAIT 0xc034724cUL
#define QZTIOC_AUTHREPLY 0xc034724dUL
#define QZTIOC_FRAGSTATS 0xc0347253UL
#define FR_AUTH 3
#define QZTOBJ_STATESAVE 7
#define QZTOBJ_STATESTATS 11
#define FR_KEEPSTATE 0x400
/* Equal in value to FR_RETRST, so the two must be kept in separate flag words. */
#define IPS_SAVED_RULE 0x1000

/* A state entry: the fields a program looks at, the rest as the kernel keeps it. */
struct tv_ipstate {
	/* The byte arrays only hold distance between the named fields: 68 + 4 + 140 = 212 for
	   is_state. To name another field, split the array around it and keep the sum. No member is
	   wider than 4 bytes, hence the explicit 8-byte alignment on the struct. */
	u8 is_head[68];
	u32 is_rule;
	u8 is_mid[140];
	u32 is_state[2];	/* the TCP states of the two sides */
	u8 is_mid1[24];
	u32 is_src[4], is_dst[4];
	u32 is_pass;
	u8 is_p, is_v;
	u8 is_mid2[26];
	unsigned short is_sport, is_dport;	/* network order */
	u8 is_tcp[48];
	u32 is_flags;
	u8 is_tail[148];
} __attribute__((aligned(8)));
_Static_assert(sizeof(struct tv_ipstate) == 512, "a state entry is 512 bytes");
_Static_assert(offsetof(struct tv_ipstate, is_state) == 212, "state entry layout");
_Static_assert(offsetof(struct tv_ipstate, is_src) == 244, "state entry layout");
_Static_assert(offsetof(struct tv_ipstate, is_p) == 280, "state entry layout");
_Static_assert(offsetof(struct tv_ipstate, is_sport) == 308, "state entry layout");
_Static_assert(offsetof(struct tv_ipstate, is_flags) == 360, "state entry layout");

struct tv_ipstate_saved {
	u32 ips_next;
	/* Written out so that the entry visibly starts at 8; the rule then starts at 8 + 512 = 520, a
	   multiple of 8 as its 64-bit counters require. */
	u32 ips_pad;
	struct tv_ipstate ips_is;
	struct tv_rule ips_fr;
} __attribute__((aligned(8)));
_Static_assert(sizeof(struct tv_ipstate_saved) == 920, "a saved entry is 920 bytes");

struct tv_ipsstat {
	u32 iss_hits, iss_miss, iss_max, iss_maxref, iss_tcp, iss_udp, iss_icmp, iss_nomem,
	    iss_expire, iss_fin, iss_active, iss_reserved0[2], iss_inuse, iss_wild,
	    iss_reserved1, iss_ticks, iss_bucketfull, iss_statesize, iss_statemax;
	u32 iss_table, iss_list, iss_bucketlen;
};
_Static_assert(sizeof(struct tv_ipsstat) == 92, "the state statistics are 92 bytes");

struct tv_authstat {
	unsigned long long fas_hits, fas_miss;
	u32 fas_nospace, fas_added, fas_sendfail, fas_sendok, fas_queok, fas_quefail,
	    fas_expire, fas_faelist;
};
_Static_assert(sizeof(struct tv_authstat) == 48, "the queue statistics are 48 bytes");


/* A held packet's record (the description as the filter made it) and the fragment counters. */
struct tv_authentry {
	int fae_age;
	u32 fae_size;
	int fae_slot;
	u32 fae_pass;
	u32 pk_ifp;
	struct tv_ipmatch pk_m4;
	/* Unlike is_sport and is_dport in tv_ipstate, these need no swapping: port 80 reads 0x0050
	   here, but 0x5000 there on a little-endian machine. Convert one side before comparing the
	   two. */
	unsigned short pk_data[2];	/* the ports, host order */
	u32 pk_out, pk_rev;
	u8 pk_rest[80];
	u32 fae_buf;
};
_Static_assert(sizeof(struct tv_authentry) == 172, "the held packet's record is 172 bytes");
_Static_assert(offsetof(struct tv_authentry, pk_data) == 76, "held packet layout");

struct tv_fragstat {
	u32 ifs_exists, ifs_nomem, ifs_new, ifs_hits, ifs_expire, ifs_inuse, ifs_retrans0,
	    ifs_short, ifs_table, ifs_nattab;
};
_Static_assert(sizeof(struct tv_fragstat) == 40, "the fragment statistics are 40 bytes");

/* Address translation (/dev/iplnat). */
#define QZTIOC_NATADD 0x8034723cUL
/* The NAT requests reuse numbers of the other minors: add and delete equal QZTIOC_ADDRULE and
   QZTIOC_DELRULE, put and get equal QZTIOC_STPUT and QZTIOC_STGET. The descriptor's device decides
   the meaning, so a request sent to the wrong one is not told apart by its number. */
#define QZTIOC_NATDEL 0x8034723dUL
#define QZTIOC_NATSTATS 0xc034723eUL
#define QZTIOC_NATLOOKUP 0xc034723fUL
#define QZTIOC_SETLOCK_NAT 0xc004724fUL
#define QZTIOC_NATPUT 0xc0347250UL
#define QZTIOC_NATGET 0xc0347251UL
#define QZTIOC_NATSIZE 0xc0347252UL
#define QZTOBJ_NATRULE 5
#define QZTOBJ_NATSTATS 6
#define QZTOBJ_NATSAVE 8
#define QZTOBJ_NATLOOKUP 9
#define NAT_MAP 1
#define NAT_REDIRECT 2
#define IPN_TCP 0x1
#define IPN_UDP 0x2
/* Both protocol bits together: a nonzero flags & IPN_TCPUDP means at least one of them, and
   equality with IPN_TCPUDP is needed to mean both. */
#define IPN_TCPUDP 0x3
#define IPN_IN 0x800000

/* A NAT rule: addresses in network order, 16-byte fields of which IPv4 uses the first word. */
struct tv_natrule {
	/* Eleven words, 44 bytes, that put in_nextip at 44; the assertions below pin in_flags at 84
	   and the address block at 108. */
	u32 in_kernel[11];
	u32 in_nextip;
	u32 in_reserved1[3];
	u32 in_space, in_hits, in_use, in_hv, in_reserved2;
	unsigned short in_pnext;
	u8 in_v, in_reserved3;
	u32 in_flags, in_mssclamp, in_age[2], in_redir, in_p;
	u32 in_in[4], in_inmsk[4], in_out[4], in_outmsk[4], in_src[4], in_srcmsk[4];
	u8 in_tuc[20];
	unsigned short in_pmin, in_pmax, in_ppip, in_ippip;	/* ports in network order */
	char in_ifnames[2][16];
	char in_plabel[16];
	u32 in_tag[4];
	u32 in_reserved4;
};
_Static_assert(sizeof(struct tv_natrule) == 300, "a NAT rule is 300 bytes");
_Static_assert(offsetof(struct tv_natrule, in_flags) == 84, "NAT rule layout");
_Static_assert(offsetof(struct tv_natrule, in_in) == 108, "NAT rule layout");
_Static_assert(offsetof(struct tv_natrule, in_pmin) == 224, "NAT rule layout");
_Static_assert(offsetof(struct tv_natrule, in_ifnames) == 232, "NAT rule layout");

struct tv_natstats {
	u32 ns_mapped[2];	/* [0] inbound, [1] outbound */
	u32 ns_rules, ns_added, ns_reserved0, ns_inuse, ns_reserved1[2], ns_memfail, ns_badnat;
	u32 ns_rest[17];
};
_Static_assert(sizeof(struct tv_natstats) == 108, "the NAT statistics are 108 bytes");

struct tv_natlookup {
	u32 nl_addr[3];
	u32 nl_flags;
	unsigned short nl_port[3];	/* network order */
	/* Fills the 2 bytes after three 16-bit ports, so that clearing or setting the fields by name
	   covers all 24 bytes. */
	unsigned short nl_pad;
};
_Static_assert(sizeof(struct tv_natlookup) == 24, "the lookup record is 24 bytes");

/* A saved session without proxy: the session's addresses and ports where it keeps them. */
struct tv_natsaved {
	u32 ns_next, ns_pad;
	/* The session itself begins at 8, after the two header words, and runs to 344, making 336
	   bytes. The assertions write its offsets as 8 + n, where n is the position within the
	   session. */
	u8 ns_nat0[140];
	u32 nat_inip[4], nat_outip[4], nat_oip[4];
	u8 ns_nat1[36];
	unsigned short nat_inport, nat_outport;
	u8 ns_nat2[48];
	unsigned short nat_oport;
	u8 ns_nat3[58];
	struct tv_natrule ns_rule;
	/* The NAT rule ends at 344 + 300 = 644, but tv_rule needs 8-byte alignment, so this word moves
	   ns_fr to 648. */
	u32 ns_pad1;
	struct tv_rule ns_fr;
	u32 ns_size;
	u32 ns_aps;
} __attribute__((aligned(8)));
_Static_assert(sizeof(struct tv_natsaved) == 1056, "a saved session is 1056 bytes");
_Static_assert(offsetof(struct tv_natsaved, nat_inip) == 8 + 140, "saved session layout");
_Static_assert(offsetof(struct tv_natsaved, nat_inport) == 8 + 224, "saved session layout");
_Static_assert(offsetof(struct tv_natsaved, nat_oport) == 8 + 276, "saved session layout");
_Static_assert(offsetof(struct tv_natsaved, ns_rule) == 344, "saved session layout");
_Static_assert(offsetof(struct tv_natsaved, ns_fr) == 648, "saved session layout");
_Static_assert(offsetof(struct tv_natsaved, ns_size) == 1048, "saved session layout");

#endif
