/*
 * IEEE 802.11: the state a wireless driver shares with the framework (ieee80211com, which
 * the driver embeds first in its own record), the node table, the frame and element
 * constants, the user records and every framework operation. docs/net80211.md describes
 * the framework.
 */
#ifndef _NET80211_IEEE80211_VAR_H_
#define _NET80211_IEEE80211_VAR_H_

#include "kern/types.h"
#include "kern/malloc.h"
#include "kern/time.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "kern/mbuf.h"

/* Defines the layouts and constants that the wireless framework, its drivers and user programs
   have to agree on. An ieee80211com record holds an interface's channels, rates, keys, counters
   and hooks, and leads to its nodes through a BSS pointer, a list and a hash. Code moves between
   the record and its interface pointer by a plain cast, which depends on member order. Layouts
   that match a frame or cross to user space have their sizes pinned by static assertions, so a
   change of size stops the build instead of silently shifting fields. */
KERNEL_BEGIN

struct mbuf;
struct ieee80211com;
struct ieee80211_node;

/* ---- Channels, rates, keys ---- */

struct radio_channel {
	uint16_t	frequency;	/* MHz */
	uint16_t	channel_flags;	/* 0: no such channel */
};
static_assert(sizeof(struct radio_channel) == 4, "radio_channel is 4 bytes");

/* Bits of channel_flags that combine a band with a modulation: CHAN_2GHZ | CHAN_CCK is 0x00a0.
   Since zero means that no such channel exists, a usable entry needs at least one bit set. */
#define CHAN_TURBO	0x0010
#define CHAN_CCK	0x0020
#define CHAN_OFDM	0x0040
#define CHAN_2GHZ	0x0080
#define CHAN_5GHZ	0x0100
#define CHAN_PASSIVE	0x0200
#define CHAN_DYN	0x0400
#define CHAN_GFSK	0x0800

/* The highest channel number, not a count: a table indexed by channel needs CHAN_MAX + 1, or 256,
   entries. */
#define CHAN_MAX	255
/* "Any channel": a reserved pointer value, never dereferenced. */
#define any_channel	(reinterpret_cast<struct radio_channel *>((uintptr_t)0xffff))
/* The numeric counterpart of any_channel. It fits a 16-bit field but lies far beyond the end of
   channel_table, so it must be tested for before it is used as an index. */
#define CHAN_ANY_NUM	0xffff

#define RATE_SIZE	15
/* A rate byte counts units of 500 kb/s in its low seven bits and marks a basic rate in the top
   one. 0x82 & RATE_VAL is 2, or 1 Mb/s, and the set top bit makes it basic. Mask both sides before
   comparing rates, or equal speeds can look different. */
#define RATE_BASIC	0x80
#define RATE_VAL	0x7f
/* One count byte and 15 rate bytes fill 16 bytes with no padding, so the struct can be embedded
   unchanged in the export record. count must stay within RATE_SIZE. */
struct rate_set {
	uint8_t		count;
	uint8_t		rates[RATE_SIZE];
};
static_assert(sizeof(struct rate_set) == 16, "rate_set is 16 bytes");

#define WEP_KEYS	4
#define WEP_KEYLEN_MAX	16
/* ieee80211_wep_crypt refuses a length of zero or less, or above WEP_KEYLEN_MAX, and drops the
   frame. The key bytes carry no terminator, so length alone says how many of them count. */
struct wep_key_slot {
	int32_t		length;		/* 0: empty */
	uint8_t		material[WEP_KEYLEN_MAX];
};
static_assert(sizeof(struct wep_key_slot) == 20, "wep_key_slot is 20 bytes");

/* PHY modes */
enum { MODE_AUTO, MODE_11A, MODE_11B, MODE_11G, MODE_FH, MODE_TURBO, MODE_MAX };
/* Operating modes */
#define OPMODE_IBSS	0
/* These values have gaps, so unlike the PHY modes and protocol states they have no MAX bound for
   sizing a table. */
#define OPMODE_STA	1
#define OPMODE_AHDEMO	3
#define OPMODE_HOSTAP	6
#define OPMODE_MONITOR	8
/* Protocol states */
enum { S_INIT, S_SCAN, S_AUTH, S_ASSOC, S_RUN, S_MAX };

/* ieee80211com flags */
#define F_ASCAN		0x00000001
#define F_SIBSS		0x00000002
#define F_WEPON		0x00000100
#define F_IBSSON	0x00000200
#define F_PMGTON	0x00000400
#define F_DESBSSID	0x00000800
/* Short slot time has a different bit in each word: 0x00020000 in flags, C_SHSLOT 0x080 in
   capabilities and CAPINFO_SHORT_SLOTTIME 0x0400 in a frame's capability field. The words share no
   numbering, so a bit has to be translated, not copied, from one to another. */
#define F_SHSLOT	0x00020000
#define F_SHPREAMBLE	0x00040000

/* capabilities */
#define C_WEP		0x001
#define C_IBSS		0x002
#define C_PMGT		0x004
#define C_HOSTAP	0x008
#define C_AHDEMO	0x010
#define C_SHSLOT	0x080
#define C_MONITOR	0x200

/* 802.11 capability information */
#define CAPINFO_ESS		0x0001
#define CAPINFO_IBSS		0x0002
#define CAPINFO_PRIVACY		0x0010
#define CAPINFO_SHORT_PREAMBLE	0x0020
#define CAPINFO_SHORT_SLOTTIME	0x0400

/* Media words */
#define IFM_IEEE80211_11A	0x00010000
#define IFM_IEEE80211_11B	0x00020000
#define IFM_IEEE80211_11G	0x00030000
#define IFM_IEEE80211_FH	0x00040000
/* Isolates the PHY mode, which is a number and not a set of bits: 11G, 0x00030000, contains the
   bits of both 11A and 11B. Mask and then compare for equality. For example, 0x00030200 &
   IFM_MMASK is 0x00030000, so this word is 11G with the HOSTAP option. */
#define IFM_MMASK		0x00070000
#define IFM_IEEE80211_ADHOC	0x00000100
#define IFM_IEEE80211_HOSTAP	0x00000200
#define IFM_IEEE80211_MONITOR	0x00000400
#define IFM_IEEE80211_TURBO	0x00000800
#define IFM_FLAG0		0x01000000
#define IFM_AVALID		1
#define IFM_ACTIVE		2

/* ---- Frames ---- */

#define FC0_VERSION_MASK	0x03
#define FC0_TYPE_MASK		0x0c
#define FC0_TYPE_MGT		0x00
#define FC0_TYPE_CTL		0x04
#define FC0_TYPE_DATA		0x08
/* The first frame control byte packs version, type and subtype. 0xb4 gives type 0x04, control, and
   subtype 0xb0, RTS. */
#define FC0_SUBTYPE_MASK	0xf0
/* The direction is a two-bit value. Testing the FC1_DIR_TODS bit alone would also accept
   FC1_DIR_DSTODS, so compare the masked value. */
#define FC1_DIR_MASK		0x03
#define FC1_DIR_NODS		0x00
#define FC1_DIR_TODS		0x01
#define FC1_DIR_FROMDS		0x02
#define FC1_DIR_DSTODS		0x03
#define FC1_MORE_FRAG		0x04
#define FC1_RETRY		0x08
#define FC1_PWR_MGT		0x10
#define FC1_MORE_DATA		0x20
#define FC1_WEP			0x40

#define ST_ASSOC_REQ	0x00
#define ST_ASSOC_RESP	0x10
#define ST_REASSOC_REQ	0x20
#define ST_REASSOC_RESP	0x30
#define ST_PROBE_REQ	0x40
#define ST_PROBE_RESP	0x50
#define ST_BEACON	0x80
#define ST_ATIM		0x90
#define ST_DISASSOC	0xa0
#define ST_AUTH		0xb0
#define ST_DEAUTH	0xc0
/* Control subtypes reuse management values: 0xa0 is also ST_DISASSOC and 0xb0 is also ST_AUTH. The
   type bits have to be checked before a subtype is interpreted. */
#define ST_PS_POLL	0xa0	/* control */
#define ST_RTS		0xb0	/* control */

#define WLAN_HDR_LEN	24
/* Covers fc, dur, addr1 and addr2: 2 + 2 + 6 + 6 bytes. With this much present both of those
   addresses can be read, but addr3 and seq cannot. */
#define WLAN_MIN_LEN	16
#define ADDR_LEN	6

/* Every member is a byte array, so the struct has no padding and no alignment need and can be laid
   over frame data at any address. Multi-byte fields must be assembled from their bytes, lowest
   first. A frame sent with FC1_DIR_DSTODS carries a fourth address after this header, which has no
   member here. */
struct wlan_frame {
	uint8_t		fc[2];
	uint8_t		dur[2];
	uint8_t		addr1[ADDR_LEN];
	uint8_t		addr2[ADDR_LEN];
	uint8_t		addr3[ADDR_LEN];
	uint8_t		seq[2];
};
static_assert(sizeof(struct wlan_frame) == 24, "the 802.11 header is 24 bytes");

/* Elements */
#define ELEMID_SSID	0
#define ELEMID_RATES	1
#define ELEMID_FHPARMS	2
#define ELEMID_DSPARMS	3
#define ELEMID_TIM	5
#define ELEMID_IBSSPARMS 6
#define ELEMID_COUNTRY	7
#define ELEMID_CHALLENGE 16
#define ELEMID_ERP	42
#define ELEMID_XRATES	50
/* A name may use all 32 bytes, which leaves no room for a terminator; it always travels with a
   separate length and must not be treated as a C string. */
#define SSID_MAX	32
#define CHALLENGE_LEN	128

#define AUTH_ALG_OPEN	0
#define AUTH_ALG_SHARED	1

#define STATUS_SUCCESS		0
#define STATUS_TOOMANY		5
#define STATUS_CAPINFO		10
#define STATUS_BASIC_RATE	18
#define REASON_AUTH_EXPIRE	2
#define REASON_AUTH_LEAVE	3
#define REASON_NOT_AUTHED	6
#define REASON_NOT_ASSOCED	7
#define REASON_ASSOC_LEAVE	8
#define REASON_ASSOC_NOT_AUTHED	9

/* Packet flag: send this management frame encrypted. */
#define M_LINK0		0x00001000

/* ---- Statistics ---- */

struct wlan_counters {
	uint32_t	rx_bad_version;
	uint32_t	rx_too_short;
	uint32_t	rx_wrong_bss;
	uint32_t	rx_duplicate;
	uint32_t	rx_wrong_direction;
	uint32_t	rx_mcast_echo;
	uint32_t	rx_not_associated;
	uint32_t	rx_wep_off;
	uint32_t	rx_wep_failed;
	uint32_t	rx_decap_failed;
	uint32_t	rx_mgmt_discarded;
	uint32_t	rx_control;
	uint32_t	rx_rates_truncated;
	uint32_t	rx_element_missing;
	uint32_t	rx_element_too_big;
	uint32_t	rx_element_too_small;
	uint32_t	rx_element_unknown;
	uint32_t	rx_bad_channel;
	uint32_t	rx_channel_mismatch;
	uint32_t	rx_node_alloc_failed;
	uint32_t	rx_ssid_mismatch;
	uint32_t	rx_auth_unsupported;
	uint32_t	rx_auth_failed;
	uint32_t	rx_assoc_wrong_bss;
	uint32_t	rx_assoc_not_authed;
	uint32_t	rx_assoc_cap_mismatch;
	uint32_t	rx_assoc_no_rate;
	uint32_t	rx_deauth;
	uint32_t	rx_disassoc;
	uint32_t	rx_bad_subtype;
	uint32_t	rx_no_mbuf;
	uint32_t	rx_icv_failed;
	uint32_t	rx_ahdemo_mgmt;
	uint32_t	rx_bad_auth;
	uint32_t	tx_no_mbuf;
	uint32_t	tx_no_node;
	uint32_t	tx_unknown_mgmt;
	uint32_t	scan_active;
	uint32_t	scan_passive;
	uint32_t	node_timeouts;
	uint32_t	crypto_no_memory;
};
/* The assertions fix positions as well as the total. rx_mgmt_discarded is the eleventh word, so
   its offset is 10 * 4 = 40; a counter inserted ahead of it would move it to 44 and stop the
   build. */
static_assert(sizeof(struct wlan_counters) == 164, "wlan_counters is 41 words");
static_assert(__builtin_offsetof(struct wlan_counters, rx_mgmt_discarded) == 40, "counters");
static_assert(__builtin_offsetof(struct wlan_counters, rx_node_alloc_failed) == 76, "counters");
static_assert(__builtin_offsetof(struct wlan_counters, rx_bad_subtype) == 116, "counters");
static_assert(__builtin_offsetof(struct wlan_counters, rx_bad_auth) == 132, "counters");
static_assert(__builtin_offsetof(struct wlan_counters, tx_no_mbuf) == 136, "counters");
static_assert(__builtin_offsetof(struct wlan_counters, crypto_no_memory) == 160, "counters");

/* ---- Nodes ---- */

struct ieee80211_node {
	/* A node is linked into two structures at once, the list through node_next and the hash
	   through hash_next. Code that removes a node has to take it out of both before freeing it, or
	   the other would keep a dangling pointer. */
	struct ieee80211_node *node_next;	/* node_list */
	struct ieee80211_node **node_prevp;
	struct ieee80211_node *hash_next;	/* node_hash chain */
	struct ieee80211_node **hash_prevp;
	uint32_t	refcount;
	uint32_t	scan_gen;
	uint32_t	rx_stamp;
	uint8_t		rssi;
	uint8_t		mac_address[ADDR_LEN];
	uint8_t		bssid[ADDR_LEN];
	/* Two words hold the 8-byte beacon timestamp. The export copies them as raw bytes into
	   ne_tstamp, with no byte order conversion. */
	uint32_t	beacon_stamp[2];
	uint16_t	beacon_interval;
	uint16_t	capability_info;
	uint8_t		ssid_len;
	uint8_t		ssid[SSID_MAX];
	struct rate_set	rates;
	/* May be null or any_channel as well as a real entry; both must be excluded before reading
	   through it, as fill_export does. */
	struct radio_channel *channel;
	uint16_t	fh_dwell;
	uint8_t		fh_pattern;
	uint8_t		erp;
	uint8_t		power_save;
	struct ifq	saved_queue;
	/* Exported exactly as stored, so any AID_BITS set here are visible in ne_associd. Use AID_NUM
	   to get the plain number. */
	uint16_t	assoc_id;
	uint16_t	tx_seq;
	uint16_t	rx_seq;
	int32_t		fail_count;
	int32_t		inactivity;
	int32_t		tx_rate_index;
	int32_t		node_state;
	uint8_t		*challenge;
};

/* node_state */
#define NODE_CACHED	0
#define NODE_BSS	1
#define NODE_AUTHED	2
#define NODE_ASSOCED	3
#define NODE_COLLECT	4

#define NODE_HASHSIZE	32
/* Takes the low five bits of the last address byte, which vary most between stations of one
   vendor. A last byte of 0xe7 gives bucket 7. The mask works only while NODE_HASHSIZE is a power
   of two. */
#define NODE_HASH(a)	((a)[ADDR_LEN - 1] & (NODE_HASHSIZE - 1))
#define AID_MAX		2007
#define AID_DEFAULT	128
#define AID_BITS	0xc000
/* Strips the two top bits that an association ID carries on the air: AID_NUM(0xc005) is 5. */
#define AID_NUM(a)	((a) & ~AID_BITS)
#define PS_MAX_QUEUE	50
#define MGMT_QUEUE_LIMIT IFQ_MAXLEN
#define MGMT_TIMEOUT	5
#define INACT_WAIT	5

MALLOC_DECLARE(M_80211_NODE);	/* "80211node" */

/* ---- The shared record ---- */

struct ieee80211com {
	/* Must stay the first member: ifp_ic turns an interface pointer into a record by a cast alone.
	   Anything placed ahead of it would make each such cast point at the wrong fields. */
	struct ether_common ether;
	/* Links the record into the chain that starts at ieee80211com_head, which the sysctl walk and
	   ieee80211_apply_cache_size follow to its null end. */
	struct ieee80211com *com_next;
	struct ieee80211com **com_prevp;
	/* The hooks are stored per record, so two attached interfaces can use different functions for
	   the same operation. Calls should go through the pointer; calling a framework function
	   directly would bypass a driver's replacement. */
	void		(*recv_mgmt_hook)(struct ieee80211com *, struct mbuf *,
			    struct ieee80211_node *, int subtype, int rssi, uint32_t stamp);
	int		(*send_mgmt_hook)(struct ieee80211com *, struct ieee80211_node *,
			    int subtype, int arg);
	int		(*newstate_hook)(struct ieee80211com *, int state, int arg);
	void		(*newassoc_hook)(struct ieee80211com *, struct ieee80211_node *, int isnew);
	void		(*set_tim_hook)(struct ieee80211com *, int aid, int set);
	uint8_t		own_address[ADDR_LEN];
	struct rate_set	mode_rates[MODE_MAX];
	/* Has 256 entries, so channel 255 is a valid index. An entry whose channel_flags is 0 does not
	   exist. */
	struct radio_channel channel_table[CHAN_MAX + 1];
	uint8_t		channels_available[CHAN_MAX + 1];
	uint8_t		channels_active[CHAN_MAX + 1];
	uint8_t		channels_to_scan[CHAN_MAX + 1];
	struct ifq	mgmt_queue;
	struct ifq	power_save_queue;
	uint32_t	flags;
	uint32_t	capabilities;
	uint16_t	mode_caps;
	uint16_t	current_mode;
	int32_t		phy_type;
	int32_t		op_mode;
	int32_t		state;
	int32_t		protection_mode;
	uint32_t	*aid_bitmap;
	uint16_t	max_aid;
	struct ifmedia	media;
	void		*raw_capture;
	/* Must be non-null while the record is on the global chain, because ieee80211_walk_begin
	   panics on a matching record without one. The export flags the node it points at with
	   NODE_EXPORT_BSS. */
	struct ieee80211_node *bss_node;
	struct radio_channel *ibss_channel;
	int32_t		fixed_rate;
	uint16_t	rts_threshold;
	uint16_t	frag_threshold;
	int32_t		node_lock;
	int32_t		scan_generation;
	struct ieee80211_node *(*node_alloc_hook)(struct ieee80211com *);
	void		(*node_free_hook)(struct ieee80211com *, struct ieee80211_node *);
	void		(*node_copy_hook)(struct ieee80211com *, struct ieee80211_node *,
			    const struct ieee80211_node *);
	uint8_t		(*node_rssi_hook)(struct ieee80211com *, const struct ieee80211_node *);
	struct ieee80211_node *node_first;	/* node_list */
	struct ieee80211_node **node_lastp;
	int32_t		node_count;
	/* A per-record copy of the limit. Writing the global ieee80211_cache_size does not change it;
	   ieee80211_apply_cache_size does that. */
	int32_t		max_node_cache;
	struct ieee80211_node *node_hash[NODE_HASHSIZE];
	uint16_t	listen_interval;
	uint16_t	tx_power;
	uint16_t	beacon_miss_timeout;
	int32_t		mgmt_timer;
	int32_t		inactivity_timer;
	int32_t		desired_ssid_len;
	uint8_t		desired_ssid[SSID_MAX];
	struct radio_channel *desired_channel;
	uint8_t		desired_bssid[ADDR_LEN];
	struct wep_key_slot wep_keys[WEP_KEYS];
	/* Must be 0 to 3: it indexes wep_keys and is also sent in the top two bits of the key ID byte,
	   where slot 2 becomes 0x80. */
	int32_t		wep_tx_key;
	/* Allocated by ieee80211_wep_crypt when it first needs it and freed by
	   ieee80211_crypto_detach, which resets it to null. Null therefore just means that no context
	   exists yet. */
	void		*wep_context;
	/* The next initialisation vector to send. It counts in 32 bits, but just the low 24 go into a
	   frame, so values on the air repeat after at most 2^24 steps. */
	uint32_t	wep_iv;
	struct wlan_counters stats;
	struct timeval	last_merge_print;
};

/* Reinterprets the start of the first buffer's data without checking m_len. The caller must first
   make sure that enough bytes are contiguous there, as ieee80211_wep_crypt does with m_pullup. */
#define WLAN_MTOD(m, t)	(reinterpret_cast<t>((m)->m_data))

static inline struct ifnet *ic_ifp(struct ieee80211com *ic) { return &ic->ether.ec_if; }
/* The inverse of ic_ifp. It is valid only for an interface embedded in an ieee80211com; on any
   other interface the result points into unrelated memory. */
static inline struct ieee80211com *ifp_ic(struct ifnet *ifp)
{
	return reinterpret_cast<struct ieee80211com *>(ifp);
}
/* Treats the set as a bitmap with the lowest bit first: channel 36 is byte 4, mask 0x10. There is
   no bounds check, so n / 8 must lie inside the array passed in. */
static inline bool chan_isset(const uint8_t *set, unsigned n) { return set[n / 8] & (1u << (n % 8)); }
static inline void chan_set(uint8_t *set, unsigned n) { set[n / 8] |= (uint8_t)(1u << (n % 8)); }
static inline void chan_clr(uint8_t *set, unsigned n) { set[n / 8] &= (uint8_t)~(1u << (n % 8)); }
/* Compares exactly six bytes, so both pointers must have that many readable; no zero byte ends the
   comparison early. */
static inline bool addr_eq(const uint8_t *a, const uint8_t *b)
{
	for (int i = 0; i < ADDR_LEN; i++)
		if (a[i] != b[i])
			return false;
	return true;
}
/* Tests the group bit, the lowest bit of the first byte. It is also set in the broadcast address,
   whose first byte is 0xff, so broadcast counts as multicast here. */
static inline bool addr_multicast(const uint8_t *a) { return (a[0] & 1) != 0; }

/* Every attached record, newest first. */
extern struct ieee80211com *ieee80211com_head;
/* The system-wide limit behind the maxnodecache sysctl, whose handler accepts zero and positive
   values. */
extern int ieee80211_cache_size;
extern const char *const ieee80211_state_name[S_MAX];
extern const char *const ieee80211_phymode_name[MODE_MAX];
extern const char *const ieee80211_mgt_subtype_name[16];
extern const uint8_t wlan_broadcast[ADDR_LEN];

/* ---- Common state (ieee80211.cc) ---- */
void ieee80211_ifattach(struct ieee80211com *ic);
void ieee80211_ifdetach(struct ieee80211com *ic);
u_int ieee80211_mhz2ieee(u_int freq, u_int flags);
u_int ieee80211_ieee2mhz(u_int chan, u_int flags);
/* Returns u_int, which fill_export narrows to 16 bits; CHAN_ANY_NUM survives that cast. */
u_int ieee80211_chan2ieee(struct ieee80211com *ic, const struct radio_channel *c);
int ieee80211_chan2mode(struct ieee80211com *ic, const struct radio_channel *c);
int ieee80211_setmode(struct ieee80211com *ic, int mode);
int ieee80211_rate2media(struct ieee80211com *ic, int rate, int mode);
int ieee80211_media2rate(int mword);
void ieee80211_media_init(struct ieee80211com *ic, ifm_change_cb_t *change,
    ifm_stat_cb_t *status);
int ieee80211_media_change(struct ifnet *ifp);
void ieee80211_media_status(struct ifnet *ifp, struct if_media_request *req);
void ieee80211_watchdog(struct ifnet *ifp);
/* The first rate of the mode with that value, or -1; media change and record 0xfc84 both use it. */
int ieee80211_find_rate_index(struct ieee80211com *ic, int mode, int rate);
void ieee80211_mark_basic_rates(struct ieee80211com *ic);
void if_printf(struct ifnet *ifp, const char *fmt, ...) __printflike(2, 3);

/* ---- Node table and scanning (ieee80211_node.cc) ---- */
void ieee80211_node_attach(struct ieee80211com *ic);
void ieee80211_node_lateattach(struct ieee80211com *ic);
void ieee80211_node_detach(struct ieee80211com *ic);
struct ieee80211_node *ieee80211_alloc_node_limited(struct ieee80211com *ic);
void ieee80211_setup_node_entry(struct ieee80211com *ic, struct ieee80211_node *ni,
    const uint8_t *mac);
struct ieee80211_node *ieee80211_alloc_node(struct ieee80211com *ic, const uint8_t *mac);
struct ieee80211_node *ieee80211_dup_bss(struct ieee80211com *ic, const uint8_t *mac);
struct ieee80211_node *ieee80211_lookup_node(struct ieee80211com *ic, const uint8_t *mac);
struct ieee80211_node *ieee80211_find_node(struct ieee80211com *ic, const uint8_t *mac);
struct ieee80211_node *ieee80211_find_txnode(struct ieee80211com *ic, const uint8_t *dst);
struct ieee80211_node *ieee80211_find_rxnode(struct ieee80211com *ic,
    const struct wlan_frame *wh);
struct ieee80211_node *ieee80211_find_node_for_beacon(struct ieee80211com *ic,
    const uint8_t *mac, const struct radio_channel *chan, const uint8_t *ssid_elem);
void ieee80211_ref_node(struct ieee80211_node *ni);
void ieee80211_release_node(struct ieee80211com *ic, struct ieee80211_node *ni);
void ieee80211_discard_node(struct ieee80211com *ic, struct ieee80211_node *ni);
void ieee80211_free_allnodes(struct ieee80211com *ic);
void ieee80211_clean_nodes(struct ieee80211com *ic);
void ieee80211_iterate_nodes(struct ieee80211com *ic,
    void (*f)(void *, struct ieee80211_node *), void *arg);
void ieee80211_node_join(struct ieee80211com *ic, struct ieee80211_node *ni, int resp);
void ieee80211_node_leave(struct ieee80211com *ic, struct ieee80211_node *ni);
int ieee80211_get_rate(struct ieee80211com *ic);
void ieee80211_begin_scan(struct ieee80211com *ic);
void ieee80211_next_scan(struct ieee80211com *ic);
void ieee80211_end_scan(struct ieee80211com *ic);
int ieee80211_match_bss(struct ieee80211com *ic, struct ieee80211_node *ni);
void ieee80211_create_ibss(struct ieee80211com *ic, struct radio_channel *chan);
/* node_copy_hook onto the BSS node, keeping what belongs to the BSS node itself. */
void ieee80211_copy_to_bss(struct ieee80211com *ic, const struct ieee80211_node *src);
void ieee80211_reset_scan_set(struct ieee80211com *ic);
bool ieee80211_rx_needs_node(struct ieee80211com *ic, const struct wlan_frame *wh,
    const uint8_t **bssid);

/* ---- State machine (ieee80211_proto.cc) ---- */
#define FR_SORT		0x1
#define FR_FIXED	0x2
#define FR_NEGOTIATE	0x4
#define FR_DELETE	0x8
void ieee80211_proto_attach(struct ieee80211com *ic);
void ieee80211_proto_detach(struct ieee80211com *ic);
int ieee80211_newstate(struct ieee80211com *ic, int nstate, int arg);
int ieee80211_fix_rate(struct ieee80211com *ic, struct ieee80211_node *ni, int flags);
void ieee80211_print_essid(const uint8_t *essid, int len);
void ieee80211_dump_pkt(const uint8_t *buf, int len, int rate, int rssi);

/* ---- Reception (ieee80211_input.cc) ---- */
void ieee80211_input(struct ifnet *ifp, struct mbuf *m, struct ieee80211_node *ni, int rssi,
    uint32_t stamp);
struct mbuf *ieee80211_decap(struct ifnet *ifp, struct mbuf *m);
void ieee80211_recv_mgmt(struct ieee80211com *ic, struct mbuf *m, struct ieee80211_node *ni,
    int subtype, int rssi, uint32_t stamp);
int ieee80211_ibss_merge(struct ieee80211com *ic, struct ieee80211_node *ni);
int ieee80211_setup_node_rates(struct ieee80211com *ic, struct ieee80211_node *ni,
    const uint8_t *rates, const uint8_t *xrates, int flags);

/* ---- Transmission (ieee80211_output.cc) ---- */
struct frame_airtime {
	uint16_t	rts_duration;
	uint16_t	data_duration;
	uint16_t	plcp_length;
	uint8_t		length_extension;
};
struct mbuf *ieee80211_encap(struct ifnet *ifp, struct mbuf *m, struct ieee80211_node **pni);
int ieee80211_send_mgmt(struct ieee80211com *ic, struct ieee80211_node *ni, int subtype,
    int arg);
int ieee80211_queue_mgmt_frame(struct ieee80211com *ic, struct ieee80211_node *ni,
    struct mbuf *m, int subtype);
struct mbuf *ieee80211_get_mgmt_buffer(int how, int type, u_int size);
int ieee80211_compute_duration(const struct wlan_frame *wh, int len, uint32_t flags,
    int fraglen, int rate, struct frame_airtime *first, struct frame_airtime *last,
    int *npkt, int debug);
/* Takes over the frame and the node reference that came with it (a drop releases it). */
void ieee80211_pwrsave(struct ieee80211com *ic, struct ieee80211_node *ni, struct mbuf *m);
uint8_t *ieee80211_add_rates(uint8_t *frm, const struct rate_set *rs);
uint8_t *ieee80211_add_xrates(uint8_t *frm, const struct rate_set *rs);
uint8_t *ieee80211_put_ssid_element(uint8_t *frm, const uint8_t *ssid, u_int len);

/* ---- WEP (ieee80211_wep.cc) ---- */
void ieee80211_crypto_attach(struct ifnet *ifp);
void ieee80211_crypto_detach(struct ifnet *ifp);
/* A nonzero txflag encrypts and lengthens the frame by 8 bytes; zero decrypts and shortens it by
   8. The frame passed in is consumed either way, so the caller must go on with the returned
   pointer and treat null as a dropped frame. */
struct mbuf *ieee80211_wep_crypt(struct ifnet *ifp, struct mbuf *m, int txflag);
void wep_crc_table_init(void);
/* Takes and returns the raw CRC register, so a payload can be fed in pieces. The caller starts
   with ~0 and inverts the final result, as ieee80211_wep_crypt does; inverting between pieces
   would corrupt the value. */
uint32_t wep_crc_update(uint32_t crc, const uint8_t *buf, u_int len);

/*
 * ---- Configuration requests (ieee80211_ioctl.cc) ----
 * The set requests' numbers live in net/if.h with the other privileged requests.
 */
#define WLAN_RECORD_WORDS	512
/* length counts 16-bit words and includes record_id but not itself, so a record with three value
   words has length 4. The full struct is 2 + 2 + 512 * 2 = 1028 bytes. */
struct wlan_config_record {
	uint16_t	length;		/* words after this one, record_id included */
	uint16_t	record_id;
	uint16_t	value[WLAN_RECORD_WORDS];
};
static_assert(sizeof(struct wlan_config_record) == 1028, "wlan_config_record is 1028 bytes");

struct wlan_chan_req {		/* 18 bytes */
	char		i_name[IFNAMSIZ];
	uint16_t	i_channel;
};
struct wlan_bssid_req {		/* 22 bytes */
	char		i_name[IFNAMSIZ];
	uint8_t		i_bssid[ADDR_LEN];
};
struct wlan_power_req {		/* 24 bytes */
	char		i_name[IFNAMSIZ];
	int32_t		i_enabled;
	int32_t		i_maxsleep;
};
/* The size is 16 + 4 + 4 + 4 * 8 = 56 bytes. Key lengths and addresses alternate in the array, one
   pair per slot. */
struct wlan_wepkey_req {	/* 56 bytes */
	char		i_name[IFNAMSIZ];
	int32_t		i_wepon;
	int32_t		i_wepdefkey;
	struct {
		int32_t		i_keylen;
		/* Kept at 32 bits and not declared as a pointer, so the layout is the same on a 64-bit
		   kernel; it has to be converted to a user pointer before the key is copied. */
		uint32_t	i_keydat;	/* user address */
	} i_key[WEP_KEYS];
};
/* Made of bytes alone, so no padding follows i_len and the name starts at offset 1. */
struct wlan_nwid {		/* 33 bytes */
	uint8_t		i_len;
	uint8_t		i_nwid[SSID_MAX];
};
static_assert(sizeof(struct wlan_chan_req) == 18, "channel request is 18 bytes");
static_assert(sizeof(struct wlan_bssid_req) == 22, "BSSID request is 22 bytes");
static_assert(sizeof(struct wlan_power_req) == 24, "power request is 24 bytes");
static_assert(sizeof(struct wlan_wepkey_req) == 56, "WEP key request is 56 bytes");
static_assert(sizeof(struct wlan_nwid) == 33, "network name is 33 bytes");

/* A BSD request number carries the argument size in its second-highest byte: 0x12 here is 18, the
   size of wlan_chan_req, and 0x38 in SIOCG80211NWKEY is 56. Resizing one of these structs would
   leave its number disagreeing with the data. */
constexpr u_long SIOCG80211CHANNEL = 0xc01269ef;
constexpr u_long SIOCG80211BSSID = 0xc01669f1;
constexpr u_long SIOCG80211POWER = 0xc01869eb;
constexpr u_long SIOCG80211NWKEY = 0xc03869e9;
constexpr u_long SIOCG80211STATS = 0xc02069f2;
constexpr u_long SIOCG80211ZSTATS = 0xc02069f3;
/* The generic requests share their numbers with the VLAN requests (net/if_vlan.h). */
constexpr u_long SIOCSIFGENERIC = 0x80206939;
constexpr u_long SIOCGIFGENERIC = 0xc020693a;

#define AP_ENTRY_LEN	76
#define AP_ENTRY_MAX	13
int ieee80211_ioctl(struct ifnet *ifp, u_long cmd, void *data);
int ieee80211_cfgget(struct ifnet *ifp, u_long cmd, void *data);
int ieee80211_cfgset(struct ifnet *ifp, u_long cmd, void *data);
int ieee80211_fix_scan_channels(struct ieee80211com *ic);
/* Whether the requesting process may see or change secret state (kernel callers may). */
bool ieee80211_caller_is_suser(void);

/* ---- Sysctl nodes (ieee80211_sysctl.cc) ---- */
struct __attribute__((packed)) ieee80211_node_export {
	/* This record is copied to user space byte for byte, so its field order and widths are an
	   interface. A reader may ask for a shorter entry and then gets a prefix, which means that new
	   fields belong at the end, where existing offsets do not move. */
	uint16_t	ne_ifindex;
	uint8_t		ne_macaddr[ADDR_LEN];
	uint8_t		ne_bssid[ADDR_LEN];
	uint16_t	ne_capinfo;
	uint32_t	ne_flags;
	uint16_t	ne_freq;
	uint16_t	ne_chanflags;
	uint16_t	ne_chan;
	uint8_t		ne_rssi;
	uint8_t		ne_esslen;
	uint8_t		ne_essid[SSID_MAX];
	uint8_t		ne_erp;
	uint8_t		ne_pwrsave;
	uint16_t	ne_associd;
	/* The node's inactivity count multiplied by 5, so a count of 3 appears as 15. */
	uint32_t	ne_inact;
	uint32_t	ne_rstamp;
	struct rate_set	ne_rates;
	uint16_t	ne_txrate;
	uint16_t	ne_intval;
	uint8_t		ne_tstamp[8];
	uint16_t	ne_txseq;
	uint16_t	ne_rxseq;
	uint16_t	ne_fhdwell;
	uint8_t		ne_fhindex;
	/* Narrowed from a 32-bit count, so only its low eight bits are visible: 256 reads as 0. */
	uint8_t		ne_fails;
};
static_assert(sizeof(struct ieee80211_node_export) == 108, "node export is 108 bytes");
static_assert(__builtin_offsetof(struct ieee80211_node_export, ne_flags) == 16, "export");
static_assert(__builtin_offsetof(struct ieee80211_node_export, ne_essid) == 28, "export");
static_assert(__builtin_offsetof(struct ieee80211_node_export, ne_associd) == 62, "export");
static_assert(__builtin_offsetof(struct ieee80211_node_export, ne_rates) == 72, "export");
static_assert(__builtin_offsetof(struct ieee80211_node_export, ne_tstamp) == 92, "export");
static_assert(__builtin_offsetof(struct ieee80211_node_export, ne_fails) == 107, "export");
#define NODE_EXPORT_BSS	1

struct ieee80211_walker {
	/* The record being visited and the current node inside it. Both are null once the walk has
	   ended, and stepping again then just returns null. */
	struct ieee80211com	*nw_ic;
	struct ieee80211_node	*nw_ni;
	/* The interface the walk is limited to, or 0 for all; it is set by ieee80211_walk_begin and
	   read at the end of each node chain. */
	uint16_t		only_index;
};
struct ieee80211_node *ieee80211_walk_begin(struct ieee80211_walker *w, u_short index);
/* Needs a cursor prepared by ieee80211_walk_begin. It follows the current node's link, so freeing
   that node between steps would break the walk. */
struct ieee80211_node *ieee80211_walk_step(struct ieee80211_walker *w);
/* Updates attached records and has ieee80211_clean_nodes run on each, but does not store the limit
   in ieee80211_cache_size; the sysctl handler does that first. */
void ieee80211_apply_cache_size(int limit);

KERNEL_END

#endif
