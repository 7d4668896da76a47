/*
 * Packet capture: the filter machine's instructions, the capture device's records and
 * requests, and the entry points drivers and link layers call. docs/network.md
 * ("Packet capture") describes the device.
 */
#ifndef _NET_BPF_H_
#define _NET_BPF_H_

#include "kern/types.h"
#include "kern/queue.h"
#include "kern/callout.h"
#include "kern/select.h"

KERNEL_BEGIN

struct ifnet;
struct mbuf;
struct if_request;
struct knote;
struct sockaddr;
struct uio;

/* Capture link types */
#define DLT_NULL	0	/* a 4-byte address family, then the packet */
#define DLT_EN10MB	1	/* Ethernet */
#define DLT_ARCNET	7
#define DLT_SLIP	8
#define DLT_PPP		9
#define DLT_FDDI	10
#define DLT_PPP_SERIAL	50
#define DLT_IEEE802_11	105
#define DLT_ECONET	115
#define DLT_IEEE802_11_RADIO 127

// ---- The filter machine ----

/* One instruction, as user programs hand it in: one layout on every build. */
struct capture_insn {
	uint16_t	insn_op;
	uint8_t		insn_true;	/* forward jump when a test holds */
	uint8_t		insn_false;	/* forward jump when it does not */
	uint32_t	insn_arg;
};
static_assert(sizeof(struct capture_insn) == 8, "an instruction is 8 bytes");

/* Code fields */
#define BPF_CLASS(code)	((code) & 0x07)
#define BPF_LD		0x00
#define BPF_LDX		0x01
#define BPF_ST		0x02
#define BPF_STX		0x03
#define BPF_ALU		0x04
#define BPF_JMP		0x05
#define BPF_RET		0x06
#define BPF_MISC	0x07
/* load sizes */
#define BPF_W		0x00
#define BPF_H		0x08
#define BPF_B		0x10
/* load modes */
#define BPF_IMM		0x00
#define BPF_ABS		0x20
#define BPF_IND		0x40
#define BPF_MEM		0x60
#define BPF_LEN		0x80
#define BPF_MSH		0xa0
/* arithmetic and jump operations */
#define BPF_ADD		0x00
#define BPF_SUB		0x10
#define BPF_MUL		0x20
#define BPF_DIV		0x30
#define BPF_OR		0x40
#define BPF_AND		0x50
#define BPF_LSH		0x60
#define BPF_RSH		0x70
#define BPF_NEG		0x80
#define BPF_JA		0x00
#define BPF_JEQ		0x10
#define BPF_JGT		0x20
#define BPF_JGE		0x30
#define BPF_JSET	0x40
/* sources */
#define BPF_K		0x00
#define BPF_X		0x08
/* return values */
#define BPF_A		0x10
/* register transfers */
#define BPF_TAX		0x00
#define BPF_TXA		0x80

#define BPF_MEMWORDS	16
#define BPF_MAXINSNS	512	/* the device refuses longer programs */

/*
 * Runs a program over a packet of wirelen bytes of which buflen are at p; buflen 0 means
 * p is the first mbuf of a chain. Returns the bytes to keep, 0 to reject; a null program
 * keeps everything (0xffffffff).
 */
u_int bpf_filter(const struct capture_insn *pc, const u_char *p, u_int wirelen, u_int buflen);
/* The same with the kind of packet said outright, so that an empty flat buffer stays flat. */
u_int bpf_filter_run(const struct capture_insn *pc, const u_char *p, u_int wirelen,
    u_int buflen, bool chain);
/* 1 when the program of len instructions may be installed, else 0. */
int bpf_validate(const struct capture_insn *f, int len);

// ---- The capture device ----

/* The record in front of every captured packet: one layout on every build. */
struct capture_hdr {
	int32_t		ch_sec;
	int32_t		ch_usec;
	uint32_t	ch_caplen;	/* bytes of packet stored */
	uint32_t	ch_datalen;	/* bytes the packet had */
	uint16_t	ch_hdrlen;	/* from the record's start to the packet's */
} __attribute__((packed, aligned(2)));
static_assert(sizeof(struct capture_hdr) == 18, "the capture header is 18 bytes");
static_assert(__builtin_offsetof(struct capture_hdr, ch_caplen) == 8, "capture header");
static_assert(__builtin_offsetof(struct capture_hdr, ch_datalen) == 12, "capture header");
static_assert(__builtin_offsetof(struct capture_hdr, ch_hdrlen) == 16, "capture header");

#define SLIP_CAPTURE_HDRLEN	16	/* direction byte, 15 bytes of the link's header */
#define SLIP_CAPTURE_DIR_IN	0
#define SLIP_CAPTURE_DIR_OUT	1

/* User records: one layout on every build. */
struct capture_program {
	uint32_t	cp_len;		/* instructions */
	uint32_t	cp_insns;	/* user address */
};
struct capture_dltlist {
	uint32_t	cdl_len;
	uint32_t	cdl_list;	/* user address of cdl_len 32-bit types */
};
struct capture_version {
	uint16_t	cv_major;
	uint16_t	cv_minor;
};
struct capture_timeout {
	int32_t		ct_sec;
	int32_t		ct_usec;
};
struct capture_stat_old {
	uint32_t	cs_received;
	uint32_t	cs_dropped;
};
struct capture_stat {
	uint64_t	cs_received;
	uint64_t	cs_dropped;
	uint64_t	cs_captured;
	uint64_t	cs_spare[13];	/* not written */
};
static_assert(sizeof(struct capture_program) == 8, "program record");
static_assert(sizeof(struct capture_dltlist) == 8, "link-type list record");
static_assert(sizeof(struct capture_version) == 4, "version record");
static_assert(sizeof(struct capture_timeout) == 8, "time-out record");
static_assert(sizeof(struct capture_stat_old) == 8, "old statistics record");
static_assert(sizeof(struct capture_stat) == 128, "statistics record");

#define CAPTURE_VERSION_MAJOR	1
#define CAPTURE_VERSION_MINOR	1

/* Requests */
constexpr u_long BPFIOC_GET_BUFLEN = 0x40044266;
constexpr u_long BPFIOC_SET_BUFLEN = 0xc0044266;
constexpr u_long BPFIOC_SET_FILTER = 0x80084267;
constexpr u_long BPFIOC_FLUSH = 0x20004268;
constexpr u_long BPFIOC_PROMISC = 0x20004269;
constexpr u_long BPFIOC_GET_LINKTYPE = 0x4004426a;
constexpr u_long BPFIOC_GET_IF = 0x4020426b;
constexpr u_long BPFIOC_SET_IF = 0x8020426c;
constexpr u_long BPFIOC_SET_TIMEOUT = 0x8008426d;
constexpr u_long BPFIOC_GET_TIMEOUT = 0x4008426e;
constexpr u_long BPFIOC_GET_STATS_OLD = 0x4008426f;
constexpr u_long BPFIOC_GET_STATS = 0x4080426f;
constexpr u_long BPFIOC_IMMEDIATE = 0x80044270;
constexpr u_long BPFIOC_VERSION = 0x40044271;
constexpr u_long BPFIOC_GET_HDRCMPLT = 0x40044274;
constexpr u_long BPFIOC_SET_HDRCMPLT = 0x80044275;
constexpr u_long BPFIOC_SET_LINKTYPE = 0x80044276;
constexpr u_long BPFIOC_LINKTYPE_LIST = 0xc0084277;
constexpr u_long BPFIOC_GET_SEESENT = 0x40044278;
constexpr u_long BPFIOC_SET_SEESENT = 0x80044279;

/* One capture attachment of an interface. */
struct bpf_if {
	struct bpf_if	*bpi_next;		/* on bpf_iflist, newest first */
	struct bpf_descriptor *bpi_descriptors;	/* bound descriptors */
	void		**bpi_driver_ptr;	/* holds this record while any are bound */
	u_int		bpi_link_type;
	u_int		bpi_header_len;
	struct ifnet	*bpi_ifp;
};

/* One open of the device. */
struct bpf_descriptor {
	struct bpf_descriptor *bpd_if_link;	/* next on the same attachment */
	caddr_t		bpd_store;
	caddr_t		bpd_hold;
	caddr_t		bpd_free;
	int		bpd_store_len;
	int		bpd_hold_len;
	int		bpd_bufsize;
	struct bpf_if	*bpd_attach;
	u_int		bpd_timeout;		/* ticks; 0: wait for ever */
	struct capture_insn *bpd_program;
	u_int		bpd_received;
	u_int		bpd_dropped;
	u_int		bpd_captured;
	uint8_t		bpd_promisc;
	uint8_t		bpd_state;
	uint8_t		bpd_immediate;
	int		bpd_header_complete;
	int		bpd_see_sent;
	int		bpd_async;
	int		bpd_owner;
	struct select_info bpd_select;
	struct callout	bpd_timer;
	ListEntry<bpf_descriptor> bpd_list_link;
};

/* bpd_state */
#define BPF_IDLE	0
#define BPF_WAITING	1
#define BPF_TIMED_OUT	2

#define BPF_DFLTBUFSIZE	32768
#define BPF_MINBUFSIZE	32
#define BPF_MAXBUFSIZE_LIMIT 16777216	/* the most net.bpf.maxbufsize may be */

extern ListHead<bpf_descriptor> bpf_list;
extern struct bpf_if *bpf_iflist;
extern int bpf_bufsize;
extern int bpf_maxbufsize;
extern const struct cdevsw bpf_cdevsw;

/* For drivers and link layers */
void bpfattach(struct ifnet *ifp, u_int dlt, u_int hdrlen);
void bpfattach2(struct ifnet *ifp, u_int dlt, u_int hdrlen, void **driverp);
void bpfdetach(struct ifnet *ifp);
void bpf_change_type(struct ifnet *ifp, u_int dlt, u_int hdrlen);
void bpf_tap(void *arg, u_char *pkt, u_int pktlen);
void bpf_mtap(void *arg, struct mbuf *m);
void bpf_mtap2(void *arg, void *data, u_int dlen, struct mbuf *m);
void bpf_mtap_af(void *arg, uint32_t af, struct mbuf *m);
void bpf_mtap_et(void *arg, uint16_t et, struct mbuf *m);
void bpf_mtap_sl_in(void *arg, u_char *chdr, struct mbuf **m);
void bpf_mtap_sl_out(void *arg, u_char *chdr, struct mbuf *m);

/* For the device */
void bpfilterattach(int count);
int bpf_setf(struct bpf_descriptor *d, const struct capture_program *fp);
/*
 * A write's packet: its link header (by link type) into the address, which has sockroom
 * bytes (at least 18); the rest into a new packet-header mbuf (may sleep).
 */
int bpf_build_packet(struct uio *uio, u_int linktype, uint64_t mtu, struct mbuf **mp,
    struct sockaddr *sockp, size_t sockroom);
void bpf_copy_ifname(struct ifnet *ifp, struct if_request *ifr);

KERNEL_END

#endif
