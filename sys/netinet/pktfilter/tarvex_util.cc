// Small routines the filter's tables share: interface addresses, masks, byte search, ICMP kinds.
#include "kern/systm.h"
#include "kern/errno.h"
#include "net/if.h"
#include "netinet/in.h"
#include "netinet6/in6.h"
#include "netinet/pktfilter/tarvex.h"

// Turns an interface's configured address into the address and mask words a filter rule holds, and
// answers small questions about masks, byte strings and ICMP types. fr_ifpaddr walks the
// interface's list, picks an entry for the IP version and passes it to the v4 or v6 fill routine,
// which applies atype. The two reply tables let fr_matchicmpqueryreply turn a query's type into
// that of its answer.
KERNEL_BEGIN

uint8_t icmpreplytype4[19], icmpreplytype6[202];

int
fr_ifpfillv4addr(int atype, uint32_t addr, uint32_t mask, uint32_t *inp, uint32_t *inpmask)
{
	if (atype != 7 && inpmask != nullptr)
		*inpmask = 0xffffffff;
	if (atype == 4 || atype == 7) {
		*inp = addr & mask;
		if (atype == 7) {
			if (inpmask == nullptr)
				return -1;
			*inpmask = mask;
		}
	} else {
		*inp = addr;
	}
	return 0;
}

int
fr_ifpfillv6addr(int atype, const uint32_t *addr, const uint32_t *mask, uint32_t *inp,
    uint32_t *inpmask)
{
	if (atype != 7 && inpmask != nullptr)
		for (int i = 0; i < 4; i++)
			inpmask[i] = 0xffffffff;
	if (atype == 4 || atype == 7) {
		for (int i = 0; i < 4; i++)
			inp[i] = addr[i] & mask[i];
		if (atype == 7) {
			if (inpmask == nullptr)
				return -1;
			for (int i = 0; i < 4; i++)
				inpmask[i] = mask[i];
		}
	} else {
		for (int i = 0; i < 4; i++)
			inp[i] = addr[i];
	}
	return 0;
}

int
fr_ifpaddr(int v, int atype, struct ifnet *ifp, uint32_t *inp, uint32_t *inpmask)
{
	if (v == 4)
		inp[0] = 0;
	else
		memset(inp, 0, 16);
	if (ifp == nullptr || ifp == FR_NOIF || (v != 4 && v != 6))
		return -1;
	for (struct ifaddr *ifa = tailq_first(&ifp->if_addr_list); ifa != nullptr;
	    ifa = tailq_next(ifa, &ifaddr::ifa_list_link)) {
		const struct sockaddr *sa = ifa->ifa_addr;
		if (sa == nullptr)
			continue;
		if (v == 4 && sa->sa_family == AF_INET) {
			// Types 5 and 6 take the peer address. An entry without one ends the search with -1;
			// later entries are not tried.
			const struct sockaddr *use = (atype == 5 || atype == 6) ? ifa->ifa_peer_addr : sa;
			if (use == nullptr)
				return -1;
			const uint32_t a = reinterpret_cast<const struct sockaddr_in *>(use)->sin_addr.s_addr;
			const uint32_t m = ifa->ifa_mask != nullptr
			    ? reinterpret_cast<const struct sockaddr_in *>(ifa->ifa_mask)->sin_addr.s_addr
			    : 0xffffffff;
			return fr_ifpfillv4addr(atype, a, m, inp, inpmask);
		}
		if (v == 6 && sa->sa_family == AF_INET6) {
			const auto *s6 = reinterpret_cast<const struct sockaddr_in6 *>(sa);
			const auto *b = reinterpret_cast<const uint8_t *>(&s6->sin6_addr);
			// Link-local addresses (fe80::/10) are passed over, and ::1 below, so the search goes
			// on to a wider-scoped one.
			if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80)
				continue;
			static const uint8_t loop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
			if (memcmp(b, loop, 16) == 0)
				continue;
			const struct sockaddr *use = (atype == 5 || atype == 6) ? ifa->ifa_peer_addr : sa;
			if (use == nullptr)
				return -1;
			uint32_t a[4], m[4];
			memcpy(a, &reinterpret_cast<const struct sockaddr_in6 *>(use)->sin6_addr, 16);
			if (ifa->ifa_mask != nullptr)
				memcpy(m, &reinterpret_cast<const struct sockaddr_in6 *>(ifa->ifa_mask)->sin6_addr, 16);
			else
				memset(m, 0xff, sizeof(m));
			return fr_ifpfillv6addr(atype, a, m, inp, inpmask);
		}
	}
	return -1;
}

int
count4bits(uint32_t ip)
{
	const uint32_t h = ntohl(ip);
	int cnt = 0;
	while (cnt < 32 && (h & (0x80000000u >> cnt)) != 0)
		cnt++;
	const uint32_t rebuilt = cnt == 0 ? 0 : 0xffffffffu << (32 - cnt);
	return rebuilt == h ? cnt : -1;
}

char *
memstr(const char *src, char *dst, int slen, int dlen)
{
	// dlen is what remains from dst onward, so the compare stays inside the buffer.
	for (; dlen >= slen; dst++, dlen--)
		if (memcmp(src, dst, (size_t)slen) == 0)
			return dst;
	return nullptr;
}

int
fr_icmp4errortype(int type)
{
	return type == 3 || type == 4 || type == 5 || type == 11 || type == 12;
}

int
fr_matchicmpqueryreply(int v, const struct fr_icmpquery *q, const uint8_t *icmp, int rev)
{
	const int type = icmp[0];
	if (v == 4) {
		if (q->iq_type >= 19)
			return 0;
		if (rev ? type != icmpreplytype4[q->iq_type] : type != q->iq_type)
			return 0;
		// Type 0, the echo reply, must also carry the query's identifier, compared as raw bytes
		// from offset 4.
		if (type != 0)
			return 1;
		uint16_t id;
		memcpy(&id, icmp + 4, 2);
		return id == q->iq_id;
	}
	if (v == 6) {
		if (q->iq_type >= 202)
			return 0;
		if (rev ? type != icmpreplytype6[q->iq_type] : type != q->iq_type)
			return 0;
		if (type != 129)
			return 1;
		uint16_t id;
		memcpy(&id, icmp + 4, 2);
		return id == q->iq_id;
	}
	return 0;
}

int
ip_lookup_ioctl(caddr_t, u_long, int)
{
	return EIO;
}

KERNEL_END
