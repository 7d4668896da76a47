/*
 * SLIP units: "sl" interfaces bound to a terminal line by line discipline 4, framing
 * IPv4 datagrams with END and ESC and optionally compressing TCP/IPv4 headers.
 */
#ifndef _NET_IF_SL_H_
#define _NET_IF_SL_H_

#include "kern/mbuf.h"
#include "kern/queue.h"
#include "kern/time.h"
#include "kern/types.h"
#include "net/if.h"
#include "net/slcompress.h"

KERNEL_BEGIN

struct tty;

struct sl_softc {
	struct ifnet	interface;	/* first: a pointer to the unit is one to its interface */
	int32_t		unit;
	struct ifq	fast_queue;	/* interactive output */
	struct ifq	input_queue;	/* received frames for the soft interrupt */
	struct tty	*line;
	u_char		*rx_ptr;
	u_char		*rx_end;
	u_char		*rx_start;
	struct mbuf	*rx_buffer;	/* packet header and cluster; frames at +SL_RX_HEADROOM */
	uint32_t	sl_flags;
	uint32_t	escape;
	int32_t		last_char_time;
	int32_t		abort_count;
	int32_t		abort_start;
	int32_t		out_queue_len;
	int32_t		out_stalls;
	void		*soft_intr;
	int32_t		old_outq_size;
	int32_t		old_outq_quoting;
	struct slcompress vj;
	struct timeval	last_packet;
	ListEntry<sl_softc> list_link;
};

/* sl_flags */
#define SLF_ERROR	0x1	/* discard the frame at the next END */
#define SLF_LOST	0x2	/* a frame was dropped: mark the next one queued */

/* Interface flags with a SLIP meaning. */
#define SL_COMPRESS	IFFL_LINK0
#define SL_NOICMP	IFFL_LINK1
#define SL_AUTOCOMP	IFFL_LINK2

#define SL_END		0xc0
#define SL_ESC		0xdb
#define SL_ESC_END	0xdc
#define SL_ESC_ESC	0xdd
#define SL_ABORT_CHAR	0x1b

#define SL_MTU_DEFAULT	296
#define SL_MTU_MIN	3
#define SL_MTU_MAX	1900
#define SL_RX_HEADROOM	148	/* room for a rebuilt header in front of a frame */
#define SL_RX_MAX	(MCLBYTES - SL_RX_HEADROOM)	/* 1900 */
#define SL_OUTQ_SIZE	(2 * SL_MTU_MAX + 2)		/* 3802 */
#define SL_OUT_RESTART	52	/* wake the soft interrupt below this much queued output */
#define SL_CHDR_LEN	15	/* bytes of a frame kept for capture */
#define SL_FAST_QLEN	32
#define SL_INPUT_QLEN	IFQ_MAXLEN
#define IFT_SLIP	28

extern struct if_cloner sl_cloner;
extern ListHead<sl_softc> sl_softc_list;

void	slattach(int count);
int	sl_unit_clone(struct if_cloner *ifc, int unit);
int	sl_unit_destroy(struct ifnet *ifp);
int	sloutput(struct ifnet *ifp, struct mbuf *m, const struct sockaddr *dst, struct rtentry *rt);
int	slioctl(struct ifnet *ifp, u_long cmd, void *data);
void	slintr(void *arg);

KERNEL_END

#endif
