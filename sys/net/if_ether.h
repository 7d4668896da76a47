/*
 * Ethernet framing: the header, the record every Ethernet driver embeds (its interface
 * first), multicast ranges, and the framing, multicast and CRC routines.
 */
#ifndef _NET_IF_ETHER_H_
#define _NET_IF_ETHER_H_

#include "kern/types.h"
#include "kern/queue.h"
#include "net/if.h"

KERNEL_BEGIN

#define ETHER_ADDR_LEN		6
#define ETHER_TYPE_LEN		2
#define ETHER_HDR_LEN		14
#define ETHER_CRC_LEN		4
#define ETHER_VLAN_ENCAP_LEN	4
#define ETHERMTU		1500
#define ETHERMIN_MTU		46
#define ETHERMTU_JUMBO		9000
#define ETHER_MAX_LEN_PLAIN	1514	/* types up to here are 802.3 lengths */

#define ETHERTYPE_IP		0x0800
#define ETHERTYPE_ARP		0x0806
#define ETHERTYPE_REVARP	0x8035
#define ETHERTYPE_VLAN		0x8100
#define ETHERTYPE_IPV6		0x86dd

/* eth_caps, eth_caps_enabled */
#define ETHCAPB_VLAN_MTU	0x1
#define ETHCAPB_VLAN_HWTAG	0x2
#define ETHCAPB_JUMBO_MTU	0x4

/* The packet tag of a hardware-stripped VLAN tag. */
#define PACKET_TAG_VLAN		1

struct ether_header {
	uint8_t		ether_dhost[ETHER_ADDR_LEN];
	uint8_t		ether_shost[ETHER_ADDR_LEN];
	uint16_t	ether_type;	/* network order */
} __attribute__((packed));
static_assert(sizeof(struct ether_header) == ETHER_HDR_LEN, "an Ethernet header is 14 bytes");

struct ether_multi {
	uint8_t		enm_low[ETHER_ADDR_LEN];
	uint8_t		enm_high[ETHER_ADDR_LEN];
	u_int		enm_refs;
	ListEntry<ether_multi> enm_link;
};

struct ether_common {
	struct ifnet	ec_if;
	ListHead<ether_multi> eth_multi_list;
	int		eth_multi_count;
	int		eth_caps;
	int		eth_caps_enabled;
	int		eth_vlan_count;
};

/* The ARP header's fixed part, as the send path reads it. */
struct arp_header {
	uint16_t	ar_hrd;		/* hardware type, network order */
	uint16_t	ar_pro;
	uint8_t		ar_hln;
	uint8_t		ar_pln;
	uint16_t	ar_op;		/* network order */
};
#define ARPHRD_ETHER		1
#define ARPHRD_IEEE1394		24	/* no target hardware address */
#define ARPOP_REQUEST		1
#define ARPOP_REPLY		2
#define ARPOP_REVREQUEST	3
#define ARPOP_REVREPLY		4

MALLOC_DECLARE(M_IFMADDR);	/* "ether_multi" */

extern const uint8_t etherbroadcastaddr[ETHER_ADDR_LEN];
extern const uint8_t ether_ipmulticast_min[ETHER_ADDR_LEN];
extern const uint8_t ether_ipmulticast_max[ETHER_ADDR_LEN];
extern const uint8_t ether_ip6multicast_min[ETHER_ADDR_LEN];
extern const uint8_t ether_ip6multicast_max[ETHER_ADDR_LEN];

void ether_ifattach(struct ifnet *ifp, const uint8_t *lla);
void ether_ifdetach(struct ifnet *ifp);
int ether_send(struct ifnet *ifp, struct mbuf *m, const struct sockaddr *dst,
    struct rtentry *rt);
void ether_receive(struct ifnet *ifp, struct mbuf *m);
char *ether_sprintf(const uint8_t *ap);
uint32_t ether_crc32_le(const uint8_t *buf, size_t len);
uint32_t ether_crc32_be(const uint8_t *buf, size_t len);
int ether_multiaddr(const struct sockaddr *sa, uint8_t *lo, uint8_t *hi);
/* The range lo..hi on ec's list, or null. */
struct ether_multi *ether_lookup_multi(struct ether_common *ec, const uint8_t *lo,
    const uint8_t *hi);
int ether_addmulti(struct if_request *ifr, struct ether_common *ec);
int ether_delmulti(struct if_request *ifr, struct ether_common *ec);
/*
 * SIOCADDMULTI or SIOCDELMULTI (cmd) for a chip driver: EIO while the chip is off
 * (enabled false); a change of the list reloads the chip's filter with reload(arg) when
 * the interface runs, and answers 0.
 */
int ether_multi_request(struct ether_common *ec, u_long cmd, void *data, bool enabled,
    void (*reload)(void *), void *arg);
int ether_ioctl(struct ifnet *ifp, u_long cmd, void *data);

/* The VLAN layer (net/if_vlan.cc): tagged frames of a parent, and its going away. */
void vlan_input(struct ifnet *ifp, struct mbuf *m);
void vlan_ifdetach(struct ifnet *ifp);

/* Address resolution and reverse ARP (netinet/if_arp.cc). */
int arpresolve(struct ifnet *ifp, struct rtentry *rt, struct mbuf *m,
    const struct sockaddr *dst, uint8_t *desten);
void arp_ifinit(struct ifnet *ifp, struct ifaddr *ifa);
void revarpinput(struct mbuf *m);

/* Parts of the stack that come later; weak stand-ins until then. */
int nd6_storelladdr(struct ifnet *ifp, struct rtentry *rt, struct mbuf *m,
    const struct sockaddr *dst, uint8_t *desten);

/* Big-endian 16-bit fields of frames and tags, read and written byte by byte (any alignment). */
inline uint16_t
get_be16(const void *p)
{
	const auto *b = static_cast<const uint8_t *>(p);
	return (uint16_t)(b[0] << 8 | b[1]);
}

inline void
put_be16(void *p, uint16_t v)
{
	auto *b = static_cast<uint8_t *>(p);
	b[0] = (uint8_t)(v >> 8);
	b[1] = (uint8_t)v;
}

KERNEL_END

#endif
