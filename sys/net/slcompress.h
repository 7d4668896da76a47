/*
 * TCP/IPv4 header compression for serial links (RFC 1144): one state per link, shared by
 * the PPP and SLIP units. The compressor rewrites the header in the first buffer; the
 * decompressor keeps each connection's last header in its receive slot.
 */
#ifndef _NET_SLCOMPRESS_H_
#define _NET_SLCOMPRESS_H_

#include "kern/types.h"

KERNEL_BEGIN

struct mbuf;
struct ip;

#define VJ_MAX_STATES	16	/* connection numbers 0..15 */
#define VJ_MAX_HDR	224	/* longest header a slot keeps */

/* Packet types (SLIP carries them in the first byte, PPP in the protocol number). */
#define VJ_TYPE_ERROR		0x00	/* tells the decompressor that input was lost */
#define VJ_TYPE_IP		0x40
#define VJ_TYPE_UNCOMPRESSED_TCP 0x70
#define VJ_TYPE_COMPRESSED_TCP	0x80

/* The change mask of a compressed header. */
#define VJM_CONN	0x40
#define VJM_IPID	0x20
#define VJM_PUSH	0x10
#define VJM_SEQ		0x08
#define VJM_ACK		0x04
#define VJM_WIN		0x02
#define VJM_URG		0x01
#define VJM_SPECIAL_ECHO (VJM_SEQ | VJM_WIN | VJM_URG)			/* 0x0b */
#define VJM_SPECIAL_DATA (VJM_SEQ | VJM_ACK | VJM_WIN | VJM_URG)	/* 0x0f */
#define VJM_SPECIALS	0x0f

/* vj_flags */
#define VJF_TOSS	0x1

struct vj_slot {
	struct vj_slot	*next;		/* transmit ring: towards the older slots */
	uint16_t	hdr_len;	/* receive: bytes of hdr, 0 until an uncompressed one came */
	uint8_t		id;
	uint8_t		filler;
	alignas(4) uint8_t hdr[VJ_MAX_HDR];	/* the last IPv4 and TCP header */
};

struct slcompress {
	struct vj_slot	*last_cs;	/* the least recently used transmit slot */
	uint8_t		last_rx_id;
	uint8_t		last_tx_id;
	uint16_t	vj_flags;
	/* The VJ statistics, in the order they are reported. */
	int32_t		packets;
	int32_t		compressed;
	int32_t		searches;
	int32_t		misses;
	int32_t		uncompressed_in;
	int32_t		compressed_in;
	int32_t		error_in;
	int32_t		tossed;
	struct vj_slot	tx_slots[VJ_MAX_STATES];
	struct vj_slot	rx_slots[VJ_MAX_STATES];
};
#ifndef VORLIX_HOST
static_assert(sizeof(struct vj_slot) == 232, "vj_slot is 232 bytes");
static_assert(sizeof(struct slcompress) == 7464, "slcompress is 7464 bytes");
static_assert(__builtin_offsetof(struct slcompress, tx_slots) == 40, "slcompress layout");
#endif

void	sl_compress_init(struct slcompress *comp);
/* Highest connection number -1 (all 16, counters zeroed too) or 0..15; else EINVAL. */
int	sl_compress_setup(struct slcompress *comp, int max_state);
u_int	sl_compress_tcp(struct mbuf *m, struct ip *ip, struct slcompress *comp, int compress_cid);
int	sl_uncompress_tcp(u_char **bufp, int len, u_int type, struct slcompress *comp);
int	sl_uncompress_tcp_core(u_char *buf, int buflen, int total_len, u_int type,
	    struct slcompress *comp, u_char **hdrp, u_int *hlenp);

KERNEL_END

#endif
