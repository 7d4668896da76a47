/*
 * 802.1Q VLAN interfaces: clones of "vlan" bound to an Ethernet parent and a 12-bit tag,
 * themselves Ethernet interfaces with the parent's station address.
 */
#ifndef _NET_IF_VLAN_H_
#define _NET_IF_VLAN_H_

#include "kern/types.h"
#include "kern/queue.h"
#include "net/if.h"
#include "net/if_ether.h"

KERNEL_BEGIN

/* The tagged header on the wire. */
struct ether_vlan_header {
	uint8_t		evl_dhost[ETHER_ADDR_LEN];
	uint8_t		evl_shost[ETHER_ADDR_LEN];
	uint16_t	evl_encap_proto;	/* network order: ETHERTYPE_VLAN */
	uint16_t	evl_tci;		/* network order; the low 12 bits are the tag */
	uint16_t	evl_inner_type;		/* network order */
} __attribute__((packed));
static_assert(sizeof(struct ether_vlan_header) == 18, "a tagged header is 18 bytes");

#define EVL_VLID_MASK		0x0fff
#define VLAN_MAX_TAG		0xfff
#define VLAN_MIN_FRAME		68	/* a tagged frame is padded to this, without its CRC */
#define VLAN_MULTI_ADDR_MAX	128

/* vs_flags */
#define VLANF_PROMISC		0x1	/* holds a promiscuous reference on the parent */

struct vlan_state;

/* The multicast operations of a parent's kind. */
struct vlan_multi_ops {
	int		(*vmo_join)(struct vlan_state *, struct if_request *);
	int		(*vmo_leave)(struct vlan_state *, struct if_request *);
	void		(*vmo_purge)(struct vlan_state *);
};

/* An address joined on the parent for a VLAN. */
struct vlan_multi_entry {
	ListEntry<vlan_multi_entry> vme_link;
	struct ether_multi *vme_range;	/* the VLAN's own range of this address */
	alignas(8) uint8_t vme_addr[VLAN_MULTI_ADDR_MAX];	/* the joined socket address */
};
#ifndef VORLIX_HOST
static_assert(sizeof(struct vlan_multi_entry) == 144, "vlan_multi_entry is 144 bytes");
#endif

struct vlan_state {
	struct ether_common vs_ec;	/* first: the VLAN's own interface */
	struct ifnet	*vs_parent;	/* null while unbound */
	const struct vlan_multi_ops *vs_multi_ops;
	int		vs_encap_len;
	int		vs_mtu_fudge;
	int		vs_min_mtu;
	uint16_t	vs_tag;
	ListHead<vlan_multi_entry> vs_multi_entries;
	ListEntry<vlan_state> vs_link;
	int		vs_flags;
};

/* The user record of the VLAN requests. */
struct vlan_request {
	char		vr_parent[IFNAMSIZ];	/* empty: unbind */
	uint16_t	vr_tag;
};
static_assert(sizeof(struct vlan_request) == 18, "vlan_request is 18 bytes");

/* On a VLAN: the union of an if_request holds the user address of a vlan_request. */
constexpr u_long VLANIOC_SET = 0x80206939;
constexpr u_long VLANIOC_GET = 0xc020693a;

extern ListHead<vlan_state> vlan_list;	/* newest first */
extern struct if_cloner vlan_cloner;
extern const struct vlan_multi_ops vlan_ether_multisw;

void vlanattach(int count);
int vlan_create_unit(struct if_cloner *ifc, int unit);
int vlan_destroy_unit(struct ifnet *ifp);
void vlan_reset_link(struct ifnet *ifp);
int vlan_attach_parent(struct ifnet *ifp, struct ifnet *parent);
void vlan_unconfig(struct ifnet *ifp);
int vlan_sync_promisc(struct ifnet *ifp);
int vlan_if_ioctl(struct ifnet *ifp, u_long cmd, void *data);
int vlan_eth_join(struct vlan_state *vs, struct if_request *ifr);
int vlan_eth_leave(struct vlan_state *vs, struct if_request *ifr);
void vlan_eth_purge(struct vlan_state *vs);
void vlan_start(struct ifnet *ifp);
/* vlan_input and vlan_ifdetach are declared with the Ethernet layer that calls them. */

KERNEL_END

#endif
