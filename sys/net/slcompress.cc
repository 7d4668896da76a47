// TCP/IPv4 header compression for serial links. Headers are handled as network-order
// bytes throughout, so nothing here depends on the CPU's byte order or on alignment.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "net/slcompress.h"

// Shrinks the TCP/IPv4 headers sent over a serial link and rebuilds them on arrival. The sender
// finds the connection's slot in a ring ordered by last use, codes the header as differences from
// the one kept there, then stores the new one. The receiver applies the same differences to its
// own slot, so the two ends agree only while nothing is lost; after an error it drops compressed
// packets that name no connection. Setup must run before either direction, and a connection new to
// the ring first goes out with its full header.
KERNEL_BEGIN

namespace {

// IPv4 header bytes
constexpr int OIP_VHL = 0, OIP_LEN = 2, OIP_ID = 4, OIP_OFF = 6, OIP_TTL = 8, OIP_P = 9, OIP_SUM = 10,
    OIP_SRC = 12;	/* the destination follows: both are compared as 8 bytes */
// TCP header bytes
constexpr int OTH_PORTS = 0, OTH_SEQ = 4, OTH_ACKN = 8, OTH_OFFX2 = 12, OTH_FLAGS = 13, OTH_WIN = 14,
    OTH_SUM = 16, OTH_URP = 18;
constexpr int TF_FIN = 0x01, TF_SYN = 0x02, TF_RST = 0x04, TF_PUSH = 0x08, TF_ACK = 0x10,
    TF_URG = 0x20;
constexpr int TCP_PROTO = 6;

inline uint32_t get16(const u_char *p) { return (uint32_t)p[0] << 8 | p[1]; }
inline uint32_t get32(const u_char *p)
{
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
inline void put16(u_char *p, uint32_t v) { p[0] = (u_char)(v >> 8); p[1] = (u_char)v; }
inline void put32(u_char *p, uint32_t v)
{
	p[0] = (u_char)(v >> 24); p[1] = (u_char)(v >> 16); p[2] = (u_char)(v >> 8); p[3] = (u_char)v;
}
inline int ip_hlen(const u_char *ip) { return (ip[OIP_VHL] & 0x0f) << 2; }
inline int th_hlen(const u_char *th) { return (th[OTH_OFFX2] >> 4) << 2; }

// 1..255 in one byte; anything else (0 included) as 0 and 16 bits.
inline u_char *
encode(u_char *cp, uint32_t v)
{
	// 5 becomes the single byte 05, while 256 becomes 00 01 00 and 0 becomes 00 00 00. The leading
	// zero byte can mark the long form because the short form does not use it.
	if (v >= 1 && v <= 255) {
		*cp++ = (u_char)v;
	} else {
		*cp++ = 0;
		put16(cp, v);
		cp += 2;
	}
	return cp;
}

// Reads one encoded value, false when the input ends before it does.
inline bool
decode(const u_char *&cp, const u_char *end, uint32_t *v)
{
	if (cp >= end)
		return false;
	if (*cp != 0) {
		*v = *cp++;
		return true;
	}
	if (end - cp < 3)
		return false;
	*v = get16(cp + 1);
	cp += 3;
	return true;
}

void
slots_setup(struct slcompress *comp, int max_state)
{
	memset(comp->tx_slots, 0, sizeof(comp->tx_slots));
	memset(comp->rx_slots, 0, sizeof(comp->rx_slots));
	struct vj_slot *ts = comp->tx_slots;
	// Each slot points to the one numbered below it and slot 0 closes the ring, so last_cs->next
	// is the newest slot. With max_state 0 the single slot points to itself.
	for (int i = max_state; i > 0; i--) {
		ts[i].id = (uint8_t)i;
		ts[i].next = &ts[i - 1];
	}
	ts[0].id = 0;
	ts[0].next = &ts[max_state];
	// Slot 0 is the oldest, so new connections take 0, 1, 2 ... in turn.
	comp->last_cs = &ts[0];
	// 255 is no slot's number, so neither field can match a slot until a header has set it.
	comp->last_rx_id = 255;
	comp->last_tx_id = 255;
	comp->vj_flags = VJF_TOSS;
}

// Ones' complement sum over an IPv4 header, folded twice and complemented.
uint16_t
ip_header_sum(const u_char *ip, int hlen)
{
	uint32_t sum = 0;
	for (int i = 0; i < hlen; i += 2)
		sum += get16(ip + i);
	// Two folds are enough: 0x2fffe becomes 0x10000, then 0x10001, whose low 16 bits complement to
	// 0xfffe.
	sum = (sum >> 16) + (sum & 0xffff);
	sum += sum >> 16;
	return (uint16_t)~sum;
}

}  // namespace

void
sl_compress_init(struct slcompress *comp)
{
	memset(comp, 0, sizeof(*comp));
	slots_setup(comp, VJ_MAX_STATES - 1);
}

int
sl_compress_setup(struct slcompress *comp, int max_state)
{
	// Anything beyond 15 would link slots outside the array.
	if (max_state < -1 || max_state > VJ_MAX_STATES - 1)
		return EINVAL;
	if (max_state == -1) {
		memset(comp, 0, sizeof(*comp));
		max_state = VJ_MAX_STATES - 1;
	}
	// max_state limits only the transmit ring; the receiver still accepts numbers up to
	// VJ_MAX_STATES - 1.
	slots_setup(comp, max_state);
	return 0;
}

// Returns the type to label the packet with; VJ_TYPE_IP leaves it untouched, the others mean the
// header was rewritten in place. The protocol is not tested here, so callers must pass only TCP,
// and the IP header must start at m's data because m_data is advanced by the bytes saved.
u_int
sl_compress_tcp(struct mbuf *m, struct ip *ipp, struct slcompress *comp, int compress_cid)
{
	u_char *ip = reinterpret_cast<u_char *>(ipp);
	int iphl = ip_hlen(ip);

	if ((get16(ip + OIP_OFF) & 0x3fff) != 0 || m->m_len < 40)
		return VJ_TYPE_IP;
	// The TCP header's fixed part must be in the buffer before any of it is looked at.
	if (iphl < 20 || iphl + 20 > m->m_len)
		return VJ_TYPE_IP;
	u_char *th = ip + iphl;
	// The change mask cannot express SYN, FIN, RST or a missing ACK, so such packets stay plain
	// IP.
	if ((th[OTH_FLAGS] & (TF_SYN | TF_FIN | TF_RST | TF_ACK)) != TF_ACK)
		return VJ_TYPE_IP;

	comp->packets++;
	struct vj_slot *lastcs = comp->last_cs;
	struct vj_slot *cs = lastcs->next;
	auto same_conn = [&](const struct vj_slot *s) {
		return memcmp(ip + OIP_SRC, s->hdr + OIP_SRC, 8) == 0 &&
		    memcmp(th + OTH_PORTS, s->hdr + ip_hlen(s->hdr) + OTH_PORTS, 4) == 0;
	};
	int hlen;
	if (!same_conn(cs)) {
		struct vj_slot *lcs;
		bool found = false;
		// lcs trails one step behind because the ring is singly linked and moving a slot needs its
		// predecessor. A miss ends with cs at lastcs, the oldest slot.
		do {
			lcs = cs;
			cs = cs->next;
			comp->searches++;
			if (same_conn(cs)) {
				found = true;
				break;
			}
		} while (cs != lastcs);
		if (!found) {
			// The oldest slot becomes the newest and takes this connection.
			comp->misses++;
			comp->last_cs = lcs;
			hlen = iphl + th_hlen(th);
			if (th_hlen(th) < 20 || hlen > m->m_len)
				return VJ_TYPE_IP;
			goto uncompressed;
		}
		// Stepping last_cs back makes the old tail the newest without relinking. Other slots are
		// moved behind lastcs: newest first, 3, 2, 1, 0 with a hit on 1 becomes 1, 3, 2, 0.
		if (cs == lastcs) {
			comp->last_cs = lcs;
		} else {
			lcs->next = cs->next;
			cs->next = lastcs->next;
			lastcs->next = cs;
		}
	}

	{
		u_char *oip = cs->hdr;
		int ohl = ip_hlen(oip);
		u_char *oth = oip + ohl;
		hlen = iphl + th_hlen(th);
		if (th_hlen(th) < 20 || hlen > m->m_len)
			return VJ_TYPE_IP;

		// The receiver takes these fields from its slot, as the mask has no bit for them, so a
		// change in any needs a full header.
		if (get16(ip) != get16(oip) || get16(ip + OIP_OFF) != get16(oip + OIP_OFF) ||
		    get16(ip + OIP_TTL) != get16(oip + OIP_TTL) || th[OTH_OFFX2] >> 4 != oth[OTH_OFFX2] >> 4 ||
		    (iphl > 20 && memcmp(ip + 20, oip + 20, iphl - 20) != 0) ||
		    (th_hlen(th) > 20 && memcmp(th + 20, oth + 20, th_hlen(th) - 20) != 0))
			goto uncompressed;

		// Room for five fields of at most 3 bytes each, written in the order the decompressor
		// reads them.
		u_char new_seq[16];
		u_char *cp = new_seq;
		u_int changes = 0;
		uint32_t delta_s, delta_a;

		if (th[OTH_FLAGS] & TF_URG) {
			cp = encode(cp, get16(th + OTH_URP));
			changes |= VJM_URG;
		} else if (get16(th + OTH_URP) != get16(oth + OTH_URP)) {
			goto uncompressed;
		}
		// A shrinking window wraps: 8192 to 8000 is sent as 65344, and the receiver's 16-bit
		// addition arrives at 8000 again.
		delta_s = (get16(th + OTH_WIN) - get16(oth + OTH_WIN)) & 0xffff;
		if (delta_s != 0) {
			cp = encode(cp, delta_s);
			changes |= VJM_WIN;
		}
		delta_a = get32(th + OTH_ACKN) - get32(oth + OTH_ACKN);
		if (delta_a != 0) {
			if (delta_a > 0xffff)
				goto uncompressed;
			cp = encode(cp, delta_a);
			changes |= VJM_ACK;
		}
		delta_s = get32(th + OTH_SEQ) - get32(oth + OTH_SEQ);
		if (delta_s != 0) {
			if (delta_s > 0xffff)
				goto uncompressed;
			cp = encode(cp, delta_s);
			changes |= VJM_SEQ;
		}

		// Data bytes in the previous packet, the header lengths being equal by now. For 1500 bytes
		// with 40 of headers, a sequence step of 1460 is the expected one.
		uint32_t old_data = get16(oip + OIP_LEN) - (uint32_t)hlen;
		switch (changes) {
		case 0:
			// Nothing changed: only a data packet after a pure ACK may say so; the
			// rest are retransmissions or window probes the peer must see whole.
			if (get16(ip + OIP_LEN) != get16(oip + OIP_LEN) &&
			    get16(oip + OIP_LEN) == (uint32_t)hlen)
				break;
			goto uncompressed;
		// These genuine changes have the same bits as the two special codes, so the receiver would
		// misread them.
		case VJM_SPECIAL_ECHO:
		case VJM_SPECIAL_DATA:
			goto uncompressed;
		case VJM_SEQ | VJM_ACK:
			// The receiver can derive both steps from its slot, so the fields coded so far are
			// discarded.
			if (delta_s == delta_a && delta_s == old_data) {
				changes = VJM_SPECIAL_ECHO;
				cp = new_seq;
			}
			break;
		case VJM_SEQ:
			if (delta_s == old_data) {
				changes = VJM_SPECIAL_DATA;
				cp = new_seq;
			}
			break;
		}

		delta_s = (get16(ip + OIP_ID) - get16(oip + OIP_ID)) & 0xffff;
		if (delta_s != 1) {
			cp = encode(cp, delta_s);
			changes |= VJM_IPID;
		}
		if (th[OTH_FLAGS] & TF_PUSH)
			changes |= VJM_PUSH;

		// The compressed header overwrites the end of the old one, so the checksum and the slot
		// copy must be taken first.
		uint32_t sum = get16(th + OTH_SUM);
		memcpy(cs->hdr, ip, hlen);
		int nfields = (int)(cp - new_seq);
		u_char *out;
		int skip;
		// The number may be left out only if the previous coded or full header used this same
		// slot. The 4 or 3 extra bytes are the mask, the number if sent and the TCP checksum.
		if (!compress_cid || comp->last_tx_id != cs->id) {
			comp->last_tx_id = cs->id;
			skip = hlen - (nfields + 4);
			out = ip + skip;
			*out++ = (u_char)(changes | VJM_CONN);
			*out++ = cs->id;
		} else {
			skip = hlen - (nfields + 3);
			out = ip + skip;
			*out++ = (u_char)changes;
		}
		// The compressed header ends where the old one did.
		m->m_len -= skip;
		m->m_data += skip;
		if (m->m_flags & M_PKTHDR)
			m->m_pkthdr.len -= skip;
		put16(out, sum);
		memcpy(out + 2, new_seq, nfields);
		comp->compressed++;
		return VJ_TYPE_COMPRESSED_TCP;
	}

uncompressed:
	// The slot is filled before the protocol byte is replaced, because later packets are compared
	// with the real protocol value.
	memcpy(cs->hdr, ip, hlen);
	ip[OIP_P] = cs->id;
	comp->last_tx_id = cs->id;
	return VJ_TYPE_UNCOMPRESSED_TCP;
}

// Returns the compressed bytes to strip, 0 for an uncompressed header, or -1 when the packet must
// be dropped. Only the first buflen bytes need to be contiguous; total_len counts the whole
// packet. *hdrp points into the slot, so a later call can overwrite it.
int
sl_uncompress_tcp_core(u_char *buf, int buflen, int total_len, u_int type,
    struct slcompress *comp, u_char **hdrp, u_int *hlenp)
{
	struct vj_slot *cs;

	if (type == VJ_TYPE_UNCOMPRESSED_TCP) {
		if (buflen < 20 || buf[OIP_P] >= VJ_MAX_STATES)
			goto bad;
		int iphl = ip_hlen(buf);
		// Header lengths below the fixed parts would leave the slot unusable.
		if (iphl < 20 || iphl + 20 > buflen)
			goto bad;
		int hlen = iphl + th_hlen(buf + iphl);
		if (th_hlen(buf + iphl) < 20 || hlen > VJ_MAX_HDR || hlen > buflen)
			goto bad;
		comp->last_rx_id = buf[OIP_P];
		cs = &comp->rx_slots[comp->last_rx_id];
		comp->vj_flags &= ~VJF_TOSS;
		buf[OIP_P] = TCP_PROTO;
		memcpy(cs->hdr, buf, hlen);
		cs->hdr_len = (uint16_t)hlen;
		comp->uncompressed_in++;
		*hdrp = cs->hdr;
		*hlenp = (u_int)hlen;
		return 0;
	}
	if (type != VJ_TYPE_COMPRESSED_TCP)
		goto bad;

	comp->compressed_in++;
	{
		const u_char *cp = buf;
		const u_char *end = buf + (buflen > 0 ? buflen : 0);
		if (cp >= end)
			goto bad;
		u_int changes = *cp++;
		uint8_t id;
		if (changes & VJM_CONN) {
			if (cp >= end || *cp >= VJ_MAX_STATES)
				goto bad;
			id = *cp++;
			comp->vj_flags &= ~VJF_TOSS;
			comp->last_rx_id = id;
		} else {
			// After a loss the sender's last connection is unknown, so the packet is counted as
			// tossed, not as an error.
			if (comp->vj_flags & VJF_TOSS) {
				comp->tossed++;
				return -1;
			}
			id = comp->last_rx_id;
			if (id >= VJ_MAX_STATES)
				goto bad;
		}
		cs = &comp->rx_slots[id];
		// A slot no uncompressed header was ever given has nothing to rebuild from.
		if (cs->hdr_len == 0)
			goto bad;
		if (end - cp < 2)
			goto bad;
		// The sender's TCP checksum passes through unchanged, which lets the end host notice a
		// slot that is out of step.
		uint32_t sum = get16(cp);
		cp += 2;

		// Every field is read before the slot changes, so a short packet leaves it intact.
		uint32_t urp = 0, win = 0, ack = 0, seq = 0, ipid = 1;
		u_int sp = changes & VJM_SPECIALS;
		if (sp != VJM_SPECIAL_ECHO && sp != VJM_SPECIAL_DATA) {
			if ((changes & VJM_URG) && !decode(cp, end, &urp))
				goto bad;
			if ((changes & VJM_WIN) && !decode(cp, end, &win))
				goto bad;
			if ((changes & VJM_ACK) && !decode(cp, end, &ack))
				goto bad;
			if ((changes & VJM_SEQ) && !decode(cp, end, &seq))
				goto bad;
		}
		if ((changes & VJM_IPID) && !decode(cp, end, &ipid))
			goto bad;

		u_char *ip = cs->hdr;
		int iphl = ip_hlen(ip);
		u_char *th = ip + iphl;
		put16(th + OTH_SUM, sum);
		if (changes & VJM_PUSH)
			th[OTH_FLAGS] |= TF_PUSH;
		else
			th[OTH_FLAGS] &= ~TF_PUSH;
		// This uses the previous packet's length, so it must be read before OIP_LEN is rewritten
		// below.
		uint32_t data_len = get16(ip + OIP_LEN) - cs->hdr_len;
		if (sp == VJM_SPECIAL_ECHO) {
			put32(th + OTH_ACKN, get32(th + OTH_ACKN) + data_len);
			put32(th + OTH_SEQ, get32(th + OTH_SEQ) + data_len);
		} else if (sp == VJM_SPECIAL_DATA) {
			put32(th + OTH_SEQ, get32(th + OTH_SEQ) + data_len);
		} else {
			if (changes & VJM_URG) {
				th[OTH_FLAGS] |= TF_URG;
				put16(th + OTH_URP, urp);
			} else {
				th[OTH_FLAGS] &= ~TF_URG;
			}
			if (changes & VJM_WIN)
				put16(th + OTH_WIN, get16(th + OTH_WIN) + win);
			if (changes & VJM_ACK)
				put32(th + OTH_ACKN, get32(th + OTH_ACKN) + ack);
			if (changes & VJM_SEQ)
				put32(th + OTH_SEQ, get32(th + OTH_SEQ) + seq);
		}
		put16(ip + OIP_ID, get16(ip + OIP_ID) + ipid);

		int vjlen = (int)(cp - buf);
		// 105 bytes received with a 5-byte compressed header and a 40-byte rebuilt one give 140.
		put16(ip + OIP_LEN, (uint32_t)(total_len + cs->hdr_len - vjlen));
		put16(ip + OIP_SUM, 0);
		put16(ip + OIP_SUM, ip_header_sum(ip, iphl));
		*hdrp = cs->hdr;
		*hlenp = cs->hdr_len;
		return vjlen;
	}

bad:
	comp->vj_flags |= VJF_TOSS;
	comp->error_in++;
	return -1;
}

// Returns the new length, or 0 when the packet must be dropped. The rebuilt header can reach up to
// 120 bytes ahead of the incoming *bufp, so the caller must leave that room.
int
sl_uncompress_tcp(u_char **bufp, int len, u_int type, struct slcompress *comp)
{
	u_char *hdr;
	u_int hlen;
	u_char *cp = *bufp;
	int vjlen = sl_uncompress_tcp_core(cp, len, len, type, comp, &hdr, &hlen);
	if (vjlen < 0)
		return 0;
	if (vjlen == 0)
		return len;
	cp += vjlen;
	len -= vjlen;
	// The rebuilt header goes in front of word-aligned data.
	uintptr_t mis = (uintptr_t)cp & 3;
	if (mis != 0) {
		if (len > 0)
			memmove(cp - mis, cp, len);
		cp -= mis;
	}
	cp -= hlen;
	len += (int)hlen;
	memcpy(cp, hdr, hlen);
	*bufp = cp;
	return len;
}

KERNEL_END
