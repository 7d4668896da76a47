/*
 * The packet of a capture descriptor's write: the link header taken from the front of
 * the data by link type, the rest in a packet-header mbuf.
 */
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "kern/socket.h"
#include "kern/systm.h"
#include "kern/uio.h"
#include "net/bpf.h"

KERNEL_BEGIN

/*
 * The link type says the family handed to the output routine, how much link header the
 * data starts with (moved into the address) and how many bytes to skip in front so that
 * what follows the header is aligned.
 */
int
bpf_build_packet(struct uio *uio, u_int linktype, uint64_t mtu, struct mbuf **mp,
    struct sockaddr *sockp, size_t sockroom)
{
	int family, hlen, align;
	switch (linktype) {
	case DLT_NULL:
	case DLT_PPP:
		family = AF_UNSPEC, hlen = 0, align = 0;
		break;
	case DLT_EN10MB:
		family = AF_UNSPEC, hlen = 14, align = 2;
		break;
	case DLT_ARCNET:
		family = AF_UNSPEC, hlen = 3, align = 5;
		break;
	case DLT_SLIP:
		family = AF_INET, hlen = 0, align = 0;
		break;
	case DLT_FDDI:
		family = AF_LINK, hlen = 16, align = 0;
		break;
	case DLT_ECONET:
		family = AF_UNSPEC, hlen = 6, align = 2;
		break;
	default:
		return EIO;
	}
	const uint64_t len = uio->uio_resid;
	if (len < (uint64_t)hlen || len - (uint64_t)hlen > mtu)
		return EMSGSIZE;
	if (len > (uint64_t)(MCLBYTES - align))
		return EIO;
	if ((size_t)hlen + 2 > sockroom)
		panic("bpf_build_packet: no room for a %d-byte header", hlen);

	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	if (m == nullptr)
		return ENOBUFS;
	m->m_pkthdr.rcvif = nullptr;
	m->m_pkthdr.len = (int32_t)(len - (uint64_t)hlen);
	if (len > (uint64_t)(MHLEN - align)) {
		m_clget(m, M_WAIT);
		if ((m->m_flags & MB_EXTERNAL) == 0) {
			m_freem(m);
			return ENOBUFS;
		}
	}
	m->m_data += align;
	int error = uiomove(m->m_data, (size_t)len, uio);
	if (error != 0) {
		m_freem(m);
		return error;
	}
	memset(sockp, 0, sockroom);
	sockp->sa_len = (uint8_t)(hlen + 2 > (int)sizeof(struct sockaddr) ? hlen + 2 :
	    (int)sizeof(struct sockaddr));
	sockp->sa_family = (uint8_t)family;
	if (hlen != 0) {
		memcpy(sockp->sa_data, m->m_data, (size_t)hlen);
		m->m_data += hlen;
	}
	m->m_len = (int32_t)(len - (uint64_t)hlen);
	*mp = m;
	return 0;
}

KERNEL_END
