/*
 * PPP units: "ppp" interfaces carried by a terminal line in line discipline 5 (the
 * asynchronous HDLC-like framing of ppp_tty.cc), configured by the user-level daemon
 * through the terminal's requests and the interface's socket requests.
 */
#ifndef _NET_IF_PPP_H_
#define _NET_IF_PPP_H_

#include "kern/callout.h"
#include "kern/mbuf.h"
#include "kern/queue.h"
#include "kern/types.h"
#include "net/if.h"
#include "net/slcompress.h"

/* Declares the state, flags and entry points that let one PPP unit act as a network interface, a
   user of a terminal line and an object controlled by a daemon. Everything meets in ppp_softc,
   which the interface entry points reach through an ifnet pointer and the line side reaches
   directly. Outbound packets enter through pppoutput and are taken for the line by ppp_dequeue,
   while received frames come in through ppppktin or ppp_frame_input. The structures exchanged with
   user space have fixed sizes that must stay as they are. */
KERNEL_BEGIN

struct tty;
struct proc;

/* Protocol numbers the unit acts on. */
#define PPP_IP		0x0021
#define PPP_IPV6	0x0057
#define PPP_VJC_COMP	0x002d
#define PPP_VJC_UNCOMP	0x002f
#define PPP_COMP	0x00fd
#define PPP_CCP		0x80fd
#define PPP_LCP		0xc021
#define PPP_PAP		0xc023
#define PPP_CHAP	0xc223
#define PPP_ALLSTATIONS	0xff
#define PPP_UI		0x03
/* Covers one address byte, one control byte and a two-byte protocol, so an uncompressed IP packet
   starts ff 03 00 21. */
#define PPP_HDRLEN	4
#define PPP_MTU		1500
#define PPP_MRU_MIN	128
/* Stays below 65535 because the unit keeps its mru and in_len in uint16_t fields; a larger limit
   would be cut off there. */
#define PPP_MRU_MAX	65000
#define PPP_QLEN	256
#define IFT_PPP		23

/* Socket requests of a PPP interface. */
constexpr u_long PPP_IFIOC_GET_STATS = 0xc048697b;	/* ppp_stats_request */
/* The request number carries the argument size in its upper half: 0x048 is 72 bytes, the size
   asserted below for both request structures. Changing either structure would therefore change the
   number that user programs must pass. */
constexpr u_long PPP_IFIOC_GET_COMP_STATS = 0xc048697a;	/* ppp_comp_counters_request */

/* flags: bits 0-7 and 16-27 are the daemon's, the rest the kernel's. */
#define PPPF_PROTO_COMP		0x00000001
#define PPPF_ADDR_COMP		0x00000002
#define PPPF_VJ_COMP		0x00000004
#define PPPF_VJ_NO_CID		0x00000008
#define PPPF_REJECT_ADDR_COMP	0x00000010
#define PPPF_REJECT_VJ		0x00000020
#define PPPF_CCP_OPEN		0x00000040
#define PPPF_CCP_UP		0x00000080
#define PPPF_TIMER_SET		0x00000400
#define PPPF_VJ_RESET		0x00000800
/* This flag and the three after it lie in bits 12-15, outside PPPF_DAEMON_MASK, unlike
   PPPF_CCP_OPEN and PPPF_CCP_UP, which the daemon may set. */
#define PPPF_COMP_RUN		0x00001000
#define PPPF_DECOMP_RUN		0x00002000
#define PPPF_DECOMP_ERROR	0x00004000
#define PPPF_DECOMP_FATAL	0x00008000
#define PPPF_DEBUG		0x00010000
#define PPPF_LOG_IN		0x00020000
#define PPPF_LOG_OUT		0x00040000
#define PPPF_LOG_RAW		0x00080000
#define PPPF_LOG_FLUSH		0x00100000
#define PPPF_SYNC		0x00200000
#define PPPF_RCV_B7_0		0x01000000
#define PPPF_RCV_B7_1		0x02000000
#define PPPF_RCV_EVEN		0x04000000
#define PPPF_RCV_ODD		0x08000000
#define PPPF_OUT_BUSY		0x10000000
#define PPPF_PKT_LOST		0x20000000
#define PPPF_FLUSHING		0x40000000
#define PPPF_ESCAPED		0x80000000u
/* Covers bits 0-7 and 16-27. The complement, 0xf000ff00, holds the kernel's running state, such as
   PPPF_OUT_BUSY and PPPF_ESCAPED, and must survive a change of flags by the daemon. */
#define PPPF_DAEMON_MASK	0x0fff00ffu

/* Link-layer mbuf marks of the unit. */
#define MB_PPP_INTERACTIVE	0x1000	/* on the fast queue */
/* The mark travels with the packet, so the loss keeps its place in the order of frames, which a
   flag on the unit alone could not show. */
#define MB_PPP_LOST		0x2000	/* a frame was lost before this one */

/* The values are part of the user interface, since ppp_np_request carries a mode as a plain
   integer. NPM_PASS being 0 means that a zero-filled np_mode array lets packets through. */
enum ppp_np_mode { NPM_PASS = 0, NPM_DROP = 1, NPM_ERROR = 2, NPM_QUEUE = 3 };
#define NP_IP	0
#define NP_IPV6	1
/* Sizes np_mode, which is indexed by NP_IP or NP_IPV6 and not by wire protocol number: 0x0021
   would be index 33 in an array of two. */
#define NUM_NP	2

/* Exchanged with user space. */
struct ppp_counters {
	/* These counters are 32 bits wide and wrap to 0 after 4294967295, so a reader should work with
	   unsigned differences. */
	uint32_t	bytes_in;
	uint32_t	packets_in;
	uint32_t	errors_in;
	uint32_t	bytes_out;
	uint32_t	packets_out;
	uint32_t	errors_out;
};
struct ppp_vj_counters {
	uint32_t	v[8];		/* the slcompress counters in their order */
};
struct ppp_stats_request {
	char			name[IFNAMSIZ];
	struct ppp_counters	p;
	struct ppp_vj_counters	vj;
};
struct ppp_comp_counters {
	uint32_t	tx[7];
	uint32_t	rx[7];
};
struct ppp_comp_counters_request {
	char			name[IFNAMSIZ];
	struct ppp_comp_counters c;
};
struct ppp_raw_input {
	uint8_t		buf[63];	/* oldest first */
	uint8_t		count;
};
struct ppp_comp_option {
	/* Held as a 32-bit integer and not as a pointer, which keeps the structure at 12 bytes
	   whatever the kernel's pointer size. */
	uint32_t	ptr;		/* user address of the option bytes */
	int32_t		length;
	int32_t		transmit;
};
struct ppp_np_request {
	int32_t		protocol;
	int32_t		mode;
};
struct ppp_idle_times {
	int32_t		xmit_idle;
	int32_t		recv_idle;
};
/* The sum is 16 bytes of name, 24 of counters and 32 of VJ counters; the compression request
   reaches the same 72 with 16 + 28 + 28. */
static_assert(sizeof(struct ppp_stats_request) == 72, "ppp_stats_request is 72 bytes");
static_assert(sizeof(struct ppp_comp_counters_request) == 72, "ppp_comp_counters_request is 72");
static_assert(sizeof(struct ppp_raw_input) == 64, "ppp_raw_input is 64 bytes");
static_assert(sizeof(struct ppp_comp_option) == 12, "ppp_comp_option is 12 bytes");
static_assert(sizeof(struct ppp_np_request) == 8, "ppp_np_request is 8 bytes");
static_assert(sizeof(struct ppp_idle_times) == 8, "ppp_idle_times is 8 bytes");

/* A CCP compression method. */
struct ppp_compressor {
	int	proto;
	/* Returns the opaque state that the other tx_ methods take as their first argument. The
	   receive side has its own state from rx_alloc, so the two directions can use different
	   methods. */
	void	*(*tx_alloc)(const u_char *options, int len);
	void	(*tx_free)(void *state);
	int	(*tx_init)(void *state, const u_char *options, int len, int unit, int hdrlen,
		    int debug);
	void	(*tx_reset)(void *state);
	int	(*tx_compress)(void *state, struct mbuf **out, struct mbuf *m, int len, int maxlen);
	/* No length is passed: the callee fills an array of seven words, matching tx[7] and rx[7] in
	   ppp_comp_counters. */
	void	(*tx_stats)(void *state, uint32_t *stats7);
	void	*(*rx_alloc)(const u_char *options, int len);
	void	(*rx_free)(void *state);
	int	(*rx_init)(void *state, const u_char *options, int len, int unit, int hdrlen,
		    int mru, int debug);
	void	(*rx_reset)(void *state);
	int	(*rx_decompress)(void *state, struct mbuf *m, struct mbuf **out);
	/* Shows the decompressor a packet that arrived uncompressed, so that a history-based method
	   can keep its dictionary in step with the sender's. */
	void	(*rx_incompressible)(void *state, struct mbuf *m);
	void	(*rx_stats)(void *state, uint32_t *stats7);
};
#define PPP_COMPRESSORS	8
extern struct ppp_compressor *ppp_compressors[PPP_COMPRESSORS];

struct ppp_softc {
	/* Must stay at offset 0, so that the ifnet pointer given to pppoutput, ppp_ifioctl or
	   ppp_unit_destroy is also the address of the unit. */
	struct ifnet	interface;	/* first */
	int32_t		unit;
	uint32_t	flags;
	struct tty	*line;
	void		(*start_hook)(struct ppp_softc *);
	void		(*ctl_hook)(struct ppp_softc *);
	void		(*relinquish_hook)(struct ppp_softc *);
	struct callout	timer;
	uint16_t	mru;
	pid_t		transfer_pid;
	struct ifq	raw_queue;
	struct ifq	daemon_queue;
	struct ifq	fast_queue;
	struct mbuf	*np_queue;
	/* Address of the link where the next held packet goes, which allows appending without a walk.
	   With an empty queue it has to point at np_queue itself, so emptying the queue means
	   resetting both. */
	struct mbuf	**np_queue_tail;
	struct ppp_counters stats;
	int32_t		np_mode[NUM_NP];
	struct ppp_compressor *tx_compressor;
	/* Belongs to tx_compressor: it has to be released through that method's tx_free before the
	   compressor pointer is replaced. The same holds for rx_state and rx_compressor. */
	void		*tx_state;
	struct ppp_compressor *rx_compressor;
	void		*rx_state;
	int32_t		last_sent;
	int32_t		last_recv;
	void		*soft_intr;
	struct slcompress *vj;
	/* The line discipline's. */
	uint32_t	async_map[8];
	uint32_t	rx_async_map;
	struct mbuf	*out_packet;
	struct mbuf	*in_chain;
	struct mbuf	*in_current;
	u_char		*in_ptr;
	uint16_t	in_len;
	uint16_t	in_fcs;
	uint16_t	out_fcs;
	uint8_t		rawin_start;
	struct ppp_raw_input rawin;
	/* The link is embedded in the unit, so a unit must leave ppp_softc_list before its memory is
	   freed. */
	ListEntry<ppp_softc> list_link;
};

extern struct if_cloner ppp_cloner;
extern ListHead<ppp_softc> ppp_softc_list;

void	pppattach(int count);
struct ppp_softc *ppp_unit_make(const char *name, int unit);
int	ppp_unit_destroy(struct ifnet *ifp);
struct ppp_softc *pppalloc(pid_t pid);
void	pppdealloc(struct ppp_softc *sc);
int	pppioctl(struct ppp_softc *sc, u_long cmd, caddr_t data, int flag, struct proc *p);
int	ppp_ifioctl(struct ifnet *ifp, u_long cmd, void *data);
int	pppoutput(struct ifnet *ifp, struct mbuf *m, const struct sockaddr *dst, struct rtentry *rt);
struct mbuf *ppp_dequeue(struct ppp_softc *sc);
void	ppp_restart(struct ppp_softc *sc);
void	ppppktin(struct ppp_softc *sc, struct mbuf *m, int lost);
void	pppintr(void *arg);
void	ppp_requeue_held(struct ppp_softc *sc);
void	ppp_ccp_watch(struct ppp_softc *sc, struct mbuf *m, int received);
void	ppp_ccp_release(struct ppp_softc *sc);
void	ppp_dump_chain(struct ppp_softc *sc, struct mbuf *m);
/* The asynchronous discipline's FCS-16 (RFC 1662). */
uint16_t ppp_fcs16(uint16_t fcs, const u_char *cp, int len);
/* A synchronous device hands a received frame to the unit of its line (a kernel entry). */
void	ppp_frame_input(struct ppp_softc *sc, struct mbuf *m);

#define PPP_INITFCS	0xffff
/* Remainder left when the checksum, started at PPP_INITFCS, has run over an intact frame including
   its two FCS bytes. The receiver can thus compare with one constant and need not extract the
   transmitted value. */
#define PPP_GOODFCS	0xf0b8

KERNEL_END

#endif
