// 802.1Q VLAN interfaces: the cloner, binding to an Ethernet parent, the requests, the
// multicast addresses joined on the parent, and the tagged send and receive paths.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/sysent.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "net/if_vlan.h"
#include "net/bpf.h"

// Presents each VLAN of an Ethernet parent as an interface of its own. vlan_create_unit makes an
// unbound unit, vlan_set binds it through vlan_attach_parent, and vlan_unconfig returns it to the
// unbound state, whether by request, on destroy or when the parent goes. Once bound, vlan_start
// tags packets and puts them on the parent's send queue, while vlan_input finds the unit by parent
// and tag and passes the packet up without the tag. The units share vlan_list and the parent's
// VLAN count and capabilities, which the binding code changes at splnet.
KERNEL_BEGIN

ListHead<vlan_state> vlan_list;
struct if_cloner vlan_cloner = {{nullptr, nullptr}, "vlan", 4, vlan_create_unit,
    vlan_destroy_unit};
const struct vlan_multi_ops vlan_ether_multisw = {vlan_eth_join, vlan_eth_leave,
    vlan_eth_purge};

static inline struct vlan_state *
vlan_softc(struct ifnet *ifp)
{
	return static_cast<struct vlan_state *>(ifp->if_driver_softc);
}

static inline struct ether_common *
ether_of(struct ifnet *ifp)
{
	return reinterpret_cast<struct ether_common *>(ifp);
}

/* A flags request to ifp carrying its current flags: the driver re-initialises from it. */
static int
vlan_reinit(struct ifnet *ifp)
{
	struct if_request ifr;
	memset(&ifr, 0, sizeof(ifr));
	memcpy(ifr.ifr_name, ifp->if_fullname, IFNAMSIZ);
	ifr.ifr_u.ifru_flags = (int16_t)ifp->if_status_flags;
	return (*ifp->if_op_ioctl)(ifp, SIOCSIFFLAGS, &ifr);
}

// ---- Create and destroy ----

void
vlanattach(int)
{
	list_init(&vlan_list);
	if_clone_attach(&vlan_cloner);
}

int
vlan_create_unit(struct if_cloner *ifc, int unit)
{
	auto *vs = static_cast<struct vlan_state *>(malloc(sizeof(struct vlan_state), M_DEVBUF,
	    M_WAITOK | M_ZEROED));
	struct ifnet *ifp = &vs->vs_ec.ec_if;
	list_init(&vs->vs_multi_entries);
	{
		SplGuard g(splnet());
		list_insert_head(&vlan_list, vs, &vlan_state::vs_link);
	}
	snprintf(ifp->if_fullname, sizeof(ifp->if_fullname), "%s%d", ifc->clone_prefix, unit);
	ifp->if_status_flags = IFFL_BROADCAST | IFFL_SIMPLEX | IFFL_MULTICAST;
	ifp->if_op_start = vlan_start;
	ifp->if_op_ioctl = vlan_if_ioctl;
	ifp->if_driver_softc = vs;
	if_attach(ifp);
	vlan_reset_link(ifp);
	return 0;
}

// Gives a unit the link settings of the unbound state, on creation and again after ether_ifdetach.
// The type and address length are set before if_alloc_sadl, which builds the link address from
// them.
void
vlan_reset_link(struct ifnet *ifp)
{
	ifp->if_stats.ifs_type = IFT_L2VLAN;
	ifp->if_link_type = DLT_NULL;
	ifp->if_stats.ifs_addrlen = 0;
	if_alloc_sadl(ifp);
}

int
vlan_destroy_unit(struct ifnet *ifp)
{
	struct vlan_state *vs = vlan_softc(ifp);
	{
		SplGuard g(splnet());
		list_remove(vs, &vlan_state::vs_link);
		// Unbinding comes before if_detach and free, as it gives back what the unit holds on the
		// parent. An unbound unit returns at once.
		vlan_unconfig(ifp);
	}
	if_detach(ifp);
	free(vs, M_DEVBUF);
	return 0;
}

// ---- Binding ----

int
vlan_attach_parent(struct ifnet *ifp, struct ifnet *p)
{
	struct vlan_state *vs = vlan_softc(ifp);
	// A bound unit has to be unbound first, even to change its tag.
	if (vs->vs_parent != nullptr)
		return EBUSY;
	if (p->if_stats.ifs_type != IFT_ETHER)
		return EPROTONOSUPPORT;

	struct ether_common *pec = ether_of(p);
	vs->vs_multi_ops = &vlan_ether_multisw;
	vs->vs_encap_len = ETHER_VLAN_ENCAP_LEN;
	vs->vs_min_mtu = ETHERMIN_MTU;

	// The parent's capability is switched on for its first VLAN only; the count lets vlan_unconfig
	// switch it off with the last.
	if (pec->eth_vlan_count++ == 0 && (pec->eth_caps & ETHCAPB_VLAN_MTU)) {
		/* The parent takes the longer frames from now on. */
		pec->eth_caps_enabled |= ETHCAPB_VLAN_MTU;
		if (p->if_status_flags & IFFL_UP) {
			const int error = vlan_reinit(p);
			if (error != 0) {
				// Undoes the count and the capability, so a refused bind leaves nothing on the
				// parent. vs_parent is not set yet, so the unit stays unbound.
				if (--pec->eth_vlan_count == 0)
					pec->eth_caps_enabled &= ~ETHCAPB_VLAN_MTU;
				return error;
			}
		}
		vs->vs_mtu_fudge = 0;
	} else if ((pec->eth_caps & ETHCAPB_VLAN_MTU) == 0) {
		// A parent that cannot take longer frames has to fit the 4 tag bytes into its own MTU:
		// 1500 there gives 1496 here.
		vs->vs_mtu_fudge = ETHER_VLAN_ENCAP_LEN;
	}

	// With the tag kept outside the frame, the parent's hardware finds the headers where it
	// expects them, so its checksum offloads can be offered here too.
	if (pec->eth_caps & ETHCAPB_VLAN_HWTAG)
		ifp->if_caps_supported = p->if_caps_supported &
		    (IFCAPB_CSUM_IPv4 | IFCAPB_CSUM_TCPv4 | IFCAPB_CSUM_UDPv4 | IFCAPB_CSUM_TCPv6 |
		    IFCAPB_CSUM_UDPv6);

	ether_ifattach(ifp, sdl_lladdr(p->if_sadl));

	vs->vs_parent = p;
	ifp->if_stats.ifs_mtu = p->if_stats.ifs_mtu - (uint64_t)vs->vs_mtu_fudge;
	ifp->if_stats.ifs_type = p->if_stats.ifs_type;
	ifp->if_stats.ifs_hdrlen = sizeof(struct ether_vlan_header);
	/* These four follow the parent; the VLAN's own settings (promiscuous, links) stay. */
	const uint16_t inherited = IFFL_UP | IFFL_BROADCAST | IFFL_SIMPLEX | IFFL_MULTICAST;
	ifp->if_status_flags = (uint16_t)((ifp->if_status_flags & ~inherited) |
	    (p->if_status_flags & inherited));
	return 0;
}

// Releases the binding while vs_parent is still set, because the multicast purge and the
// promiscuous release go to the parent. The unit stays on vlan_list, so vlan_ifdetach can call
// this in the middle of its walk.
void
vlan_unconfig(struct ifnet *ifp)
{
	struct vlan_state *vs = vlan_softc(ifp);
	struct ifnet *p = vs->vs_parent;
	if (p == nullptr)
		return;
	SplGuard g(splnet());
	(*vs->vs_multi_ops->vmo_purge)(vs);
	if (p->if_stats.ifs_type != IFT_ETHER)
		panic("vlan_unconfig: impossible");
	/* The parent would otherwise stay promiscuous for a VLAN that is gone. */
	if (vs->vs_flags & VLANF_PROMISC)
		(void)ifpromisc(p, 0);
	struct ether_common *pec = ether_of(p);
	if (--pec->eth_vlan_count == 0) {
		pec->eth_caps_enabled &= ~ETHCAPB_VLAN_MTU;
		if (p->if_status_flags & IFFL_UP)
			(void)vlan_reinit(p);
	}
	ether_ifdetach(ifp);
	vlan_reset_link(ifp);
	ifp->if_stats.ifs_mtu = 0;
	vs->vs_flags = 0;
	vs->vs_parent = nullptr;
	if_down(ifp);
	ifp->if_status_flags &= ~(IFFL_UP | IFFL_RUNNING);
	ifp->if_caps_supported = 0;
}

void
vlan_ifdetach(struct ifnet *p)
{
	SplGuard g(splnet());
	for (struct vlan_state *vs = list_first(&vlan_list); vs != nullptr;
	    vs = list_next(vs, &vlan_state::vs_link))
		if (vs->vs_parent == p)
			vlan_unconfig(&vs->vs_ec.ec_if);
}

// VLANF_PROMISC records that this unit holds one promiscuous reference on the parent. Repeating a
// request with the same flags thus changes nothing: two in a row with IFFL_PROMISC set call
// ifpromisc once if it succeeds. On an error the record stays as it was, so a later request tries
// again. The unit must be bound.
int
vlan_sync_promisc(struct ifnet *ifp)
{
	struct vlan_state *vs = vlan_softc(ifp);
	int error = 0;
	if (ifp->if_status_flags & IFFL_PROMISC) {
		if ((vs->vs_flags & VLANF_PROMISC) == 0) {
			error = ifpromisc(vs->vs_parent, 1);
			if (error == 0)
				vs->vs_flags |= VLANF_PROMISC;
		}
	} else if (vs->vs_flags & VLANF_PROMISC) {
		error = ifpromisc(vs->vs_parent, 0);
		if (error == 0)
			vs->vs_flags &= ~VLANF_PROMISC;
	}
	return error;
}

// ---- Requests ----

static void *
vlan_request_addr(struct if_request *ifr)
{
	uaddr32_t a;
	memcpy(&a, ifr->ifr_u.ifru_bytes, sizeof(a));
	return uaddr_ptr(a);
}

static int
vlan_set(struct ifnet *ifp, struct if_request *ifr)
{
	int error = curlwp != nullptr ? lwp_suser(curlwp) : EPERM;
	if (error != 0)
		return error;
	struct vlan_request vr;
	/* Copied before the level is raised: the copy may sleep. */
	if ((error = copyin(vlan_request_addr(ifr), &vr, sizeof(vr))) != 0)
		return error;
	SplGuard g(splnet());
	if (vr.vr_parent[0] == '\0') {
		vlan_unconfig(ifp);
		return 0;
	}
	if (vr.vr_tag > VLAN_MAX_TAG)
		return EINVAL;
	/* A name from user space need not end inside its 16 bytes. */
	vr.vr_parent[IFNAMSIZ - 1] = '\0';
	struct ifnet *p = ifunit(vr.vr_parent);
	if (p == nullptr)
		return ENOENT;
	if ((error = vlan_attach_parent(ifp, p)) != 0)
		return error;
	struct vlan_state *vs = vlan_softc(ifp);
	vs->vs_tag = vr.vr_tag;
	ifp->if_status_flags |= IFFL_RUNNING;
	// IFFL_PROMISC may have been set while the unit was unbound, when SIOCSIFFLAGS left the parent
	// alone; it reaches the parent now.
	return vlan_sync_promisc(ifp);
}

static int
vlan_get(struct ifnet *ifp, struct if_request *ifr)
{
	struct vlan_request vr;
	// An unbound unit answers with an empty name and tag 0, and no stale stack bytes are copied
	// out.
	memset(&vr, 0, sizeof(vr));
	{
		SplGuard g(splnet());
		struct vlan_state *vs = vlan_softc(ifp);
		if (vs->vs_parent != nullptr) {
			(void)strlcpy(vr.vr_parent, vs->vs_parent->if_fullname, sizeof(vr.vr_parent));
			vr.vr_tag = vs->vs_tag;
		}
	}
	return copyout(&vr, vlan_request_addr(ifr), sizeof(vr));
}

int
vlan_if_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct vlan_state *vs = vlan_softc(ifp);
	auto *ifr = static_cast<struct if_request *>(data);
	switch (cmd) {
	// These two go ahead of the guard because they copy to or from user space and raise the level
	// themselves.
	case VLANIOC_SET:
		return vlan_set(ifp, ifr);
	case VLANIOC_GET:
		return vlan_get(ifp, ifr);
	}

	SplGuard g(splnet());
	switch (cmd) {
	case SIOCSIFADDR: {
		if (vs->vs_parent == nullptr)
			return EINVAL;
		ifp->if_status_flags |= IFFL_UP;
		auto *ifa = static_cast<struct ifaddr *>(data);
		if (ifa->ifa_addr->sa_family == AF_INET)
			arp_ifinit(ifp, ifa);
		return 0;
	}
	case IFIOC_GET_ADDR:
		memcpy(ifr->ifr_u.ifru_addr.sa_data, sdl_lladdr(ifp->if_sadl),
		    ifp->if_stats.ifs_addrlen);
		return 0;
	case IFIOC_SET_MTU: {
		if (vs->vs_parent == nullptr)
			return EINVAL;
		// Signed and wide, so a negative request fails the lower test and does not wrap. With a
		// parent MTU of 1500 and a fudge of 4, the highest value accepted is 1496.
		const int64_t mtu = ifr->ifr_u.ifru_value;
		if (mtu < vs->vs_min_mtu - vs->vs_mtu_fudge ||
		    mtu > (int64_t)vs->vs_parent->if_stats.ifs_mtu - vs->vs_mtu_fudge)
			return EINVAL;
		ifp->if_stats.ifs_mtu = (uint64_t)mtu;
		return 0;
	}
	case SIOCSIFFLAGS:
		return vs->vs_parent != nullptr ? vlan_sync_promisc(ifp) : 0;
	case SIOCADDMULTI:
		return vs->vs_parent != nullptr ? (*vs->vs_multi_ops->vmo_join)(vs, ifr) : EINVAL;
	case SIOCDELMULTI:
		return vs->vs_parent != nullptr ? (*vs->vs_multi_ops->vmo_leave)(vs, ifr) : EINVAL;
	}
	return EINVAL;
}

// ---- Multicast on the parent ----

int
vlan_eth_join(struct vlan_state *vs, struct if_request *ifr)
{
	const struct sockaddr *sa = &ifr->ifr_u.ifru_addr;
	if (sa->sa_len > VLAN_MULTI_ADDR_MAX)
		return EINVAL;
	struct ether_common *ec = &vs->vs_ec;
	// ENETRESET means that the range is new to the VLAN and the parent has to be told; any other
	// result ends here.
	int error = ether_addmulti(ifr, ec);
	if (error != ENETRESET)
		return error;	/* a range already joined is only counted */

	/* ether_addmulti puts a new range first. */
	struct ether_multi *enm = list_first(&ec->eth_multi_list);
	// The entry pairs the range, by which vlan_eth_leave finds it, with the address, from which
	// vlan_eth_purge rebuilds a request. The allocation must not sleep at splnet.
	auto *mc = static_cast<struct vlan_multi_entry *>(malloc(sizeof(struct vlan_multi_entry),
	    M_DEVBUF, M_NOSLEEP | M_MAYFAIL));
	if (mc == nullptr) {
		(void)ether_delmulti(ifr, ec);
		return ENOMEM;
	}
	mc->vme_range = enm;
	memset(mc->vme_addr, 0, sizeof(mc->vme_addr));
	/* ether_addmulti took no address longer than the request holds. */
	memcpy(mc->vme_addr, sa, sa->sa_len);
	list_insert_head(&vs->vs_multi_entries, mc, &vlan_multi_entry::vme_link);

	struct ifnet *p = vs->vs_parent;
	error = (*p->if_op_ioctl)(p, SIOCADDMULTI, ifr);
	if (error != 0) {
		list_remove(mc, &vlan_multi_entry::vme_link);
		free(mc, M_DEVBUF);
		(void)ether_delmulti(ifr, ec);
		return error;
	}
	return 0;
}

int
vlan_eth_leave(struct vlan_state *vs, struct if_request *ifr)
{
	uint8_t lo[ETHER_ADDR_LEN], hi[ETHER_ADDR_LEN];
	struct ether_common *ec = &vs->vs_ec;
	int error = ether_multiaddr(&ifr->ifr_u.ifru_addr, lo, hi);
	if (error != 0)
		return error;
	// Looked up before ether_delmulti, which frees the range when its last reference goes;
	// afterwards there would be nothing to compare the entries with.
	struct ether_multi *enm = ether_lookup_multi(ec, lo, hi);
	struct vlan_multi_entry *mc = nullptr;
	if (enm != nullptr)
		for (mc = list_first(&vs->vs_multi_entries); mc != nullptr;
		    mc = list_next(mc, &vlan_multi_entry::vme_link))
			if (mc->vme_range == enm)
				break;

	error = ether_delmulti(ifr, ec);
	if (error != ENETRESET)
		return error;	/* not joined, or still referenced */

	struct ifnet *p = vs->vs_parent;
	error = (*p->if_op_ioctl)(p, SIOCDELMULTI, ifr);
	if (error != 0) {
		/* Joined again in a new range record: the entry must follow it. */
		if (ether_addmulti(ifr, ec) == ENETRESET && mc != nullptr)
			mc->vme_range = list_first(&ec->eth_multi_list);
		return error;
	}
	if (mc == nullptr)
		__assert("diagnostic ", __FILE__, __LINE__, "mc != NULL");
	list_remove(mc, &vlan_multi_entry::vme_link);
	free(mc, M_DEVBUF);
	return 0;
}

// Withdraws from the parent each address joined through this unit. The parent's answer is ignored
// and the entry removed regardless, which is what ends the loop. The copy is cut to the size of
// the request's union.
void
vlan_eth_purge(struct vlan_state *vs)
{
	struct ifnet *p = vs->vs_parent;
	for (struct vlan_multi_entry *mc; (mc = list_first(&vs->vs_multi_entries)) != nullptr;) {
		struct if_request ifr;
		memset(&ifr, 0, sizeof(ifr));
		memcpy(ifr.ifr_name, p->if_fullname, IFNAMSIZ);
		const auto *sa = reinterpret_cast<const struct sockaddr *>(mc->vme_addr);
		size_t len = sa->sa_len;
		if (len > sizeof(ifr.ifr_u))
			len = sizeof(ifr.ifr_u);
		memcpy(&ifr.ifr_u, mc->vme_addr, len);
		(void)(*p->if_op_ioctl)(p, SIOCDELMULTI, &ifr);
		list_remove(mc, &vlan_multi_entry::vme_link);
		free(mc, M_DEVBUF);
	}
}

// ---- Send ----

/* The tag in line: the 14-byte header moves to the front, the tag goes behind it. */
static struct mbuf *
vlan_encap(struct vlan_state *vs, struct mbuf *m)
{
	struct ifnet *ifp = &vs->vs_ec.ec_if;
	struct ifnet *p = vs->vs_parent;
	// Four bytes are opened ahead of the frame, in the first mbuf if it has the space. A failed
	// m_prepend or m_pullup has already freed the chain, so only null goes back.
	if (m_leadingspace(m) >= vs->vs_encap_len) {
		m->m_data -= vs->vs_encap_len;
		m->m_len += vs->vs_encap_len;
	} else if ((m = m_prepend(m, vs->vs_encap_len, M_DONTWAIT)) == nullptr) {
		printf("%s: unable to prepend encap header", p->if_fullname);
		ifp->if_stats.ifs_out_errors++;
		return nullptr;
	}
	m->m_pkthdr.len += vs->vs_encap_len;
	if (p->if_stats.ifs_type != IFT_ETHER)
		panic("vlan_start: impossible");
	const int hlen = (int)sizeof(struct ether_vlan_header);
	if (m->m_len < hlen && (m = m_pullup(m, hlen)) == nullptr) {
		printf("%s: unable to pullup encap header", p->if_fullname);
		ifp->if_stats.ifs_out_errors++;
		return nullptr;
	}
	auto *evl = reinterpret_cast<struct ether_vlan_header *>(m->m_data);
	// The areas overlap, hence memmove. The addresses end up at bytes 0 to 11, 0x8100 at 12, the
	// tag at 14 and the old type at 16, so an IPv4 frame has 0x0800 there.
	memmove(evl, m->m_data + vs->vs_encap_len, ETHER_HDR_LEN);
	memcpy(&evl->evl_inner_type, &evl->evl_encap_proto, sizeof(evl->evl_inner_type));
	put_be16(&evl->evl_encap_proto, ETHERTYPE_VLAN);
	put_be16(&evl->evl_tci, vs->vs_tag);
	if (m->m_pkthdr.len < VLAN_MIN_FRAME) {
		static const uint8_t zeros[VLAN_MIN_FRAME] = {};
		if (m_copyback(m, m->m_pkthdr.len, VLAN_MIN_FRAME - m->m_pkthdr.len, zeros) != 0 ||
		    m->m_pkthdr.len < VLAN_MIN_FRAME) {
			/* A short frame would leave the parent below the minimum. */
			m_freem(m);
			ifp->if_stats.ifs_out_errors++;
			return nullptr;
		}
	}
	return m;
}

void
vlan_start(struct ifnet *ifp)
{
	struct vlan_state *vs = vlan_softc(ifp);
	struct ifnet *p = vs->vs_parent;
	SplGuard g(splnet());
	ifp->if_status_flags |= IFFL_OUTPUT_BUSY;
	for (struct mbuf *m; (m = ifq_dequeue(&ifp->if_sendq)) != nullptr;) {
		if (ifp->if_capture != nullptr)
			bpf_mtap(ifp->if_capture, m);
		if (ether_of(p)->eth_caps & ETHCAPB_VLAN_HWTAG) {
			// Hardware that inserts the tag takes it from an m_tag beside the packet, and the
			// frame itself stays as it is. The number follows the m_tag header, where vlan_input
			// reads it as well.
			struct m_tag *mtag = m_tag_get(PACKET_TAG_VLAN, sizeof(uint32_t), M_NOSLEEP);
			if (mtag == nullptr) {
				ifp->if_stats.ifs_out_errors++;
				m_freem(m);
				continue;
			}
			const uint32_t tag = vs->vs_tag;
			memcpy(mtag + 1, &tag, sizeof(tag));
			m_tag_prepend(m, mtag);
		} else if ((m = vlan_encap(vs, m)) == nullptr) {
			continue;
		}
		if (ifq_full(&p->if_sendq)) {
			ifq_drop(&p->if_sendq, m);
			ifp->if_stats.ifs_out_errors++;
			continue;
		}
		ifq_enqueue(&p->if_sendq, m);
		ifp->if_stats.ifs_out_packets++;
		// A parent that is already sending will find the packet in its queue, so it is started
		// only when running and idle.
		if ((p->if_status_flags & (IFFL_RUNNING | IFFL_OUTPUT_BUSY)) == IFFL_RUNNING)
			(*p->if_op_start)(p);
	}
	ifp->if_status_flags &= ~IFFL_OUTPUT_BUSY;
}

// ---- Receive ----

void
vlan_input(struct ifnet *p, struct mbuf *m)
{
	uint32_t tag;
	bool inband = false;
	struct m_tag *mtag = m_tag_find(m, PACKET_TAG_VLAN, nullptr);
	if (mtag != nullptr) {
		memcpy(&tag, mtag + 1, sizeof(tag));
		tag &= EVL_VLID_MASK;
		m_tag_delete(m, mtag);
	} else {
		if (p->if_stats.ifs_type != IFT_ETHER)
			panic("vlan_input: impossible");
		const int hlen = (int)sizeof(struct ether_vlan_header);
		/* A frame too short for the tag is a runt, not a want of memory. */
		if (m->m_pkthdr.len < hlen) {
			p->if_stats.ifs_in_errors++;
			m_freem(m);
			return;
		}
		if (m->m_len < hlen && (m = m_pullup(m, hlen)) == nullptr) {
			printf("%s: no memory for VLAN header, dropping packet.\n", p->if_fullname);
			return;
		}
		auto *evl = reinterpret_cast<struct ether_vlan_header *>(m->m_data);
		if (get_be16(&evl->evl_encap_proto) != ETHERTYPE_VLAN)
			__assert("diagnostic ", __FILE__, __LINE__,
			    "ntohs(evl->evl_encap_proto) == ETHERTYPE_VLAN");
		// The mask drops the priority bits: a tag field of 0x6005 is VLAN 5 at priority 3.
		tag = get_be16(&evl->evl_tci) & EVL_VLID_MASK;
		// The inner type moves to byte 12, where a plain Ethernet header has it. Bytes 14 to 17
		// are then spare and are closed up below.
		memcpy(&evl->evl_encap_proto, &evl->evl_inner_type, sizeof(evl->evl_encap_proto));
		inband = true;
	}

	// Of two units with the same parent and tag, the one created last gets the frame, since units
	// are inserted at the head.
	struct vlan_state *vs = list_first(&vlan_list);
	for (; vs != nullptr; vs = list_next(vs, &vlan_state::vs_link))
		if (vs->vs_parent == p && vs->vs_tag == tag)
			break;
	struct ifnet *ifp = vs != nullptr ? &vs->vs_ec.ec_if : nullptr;
	if (ifp == nullptr ||
	    (ifp->if_status_flags & (IFFL_UP | IFFL_RUNNING)) != (IFFL_UP | IFFL_RUNNING)) {
		m_freem(m);
		p->if_stats.ifs_no_proto++;
		return;
	}
	if (inband) {
		// The 14-byte header slides 4 bytes forward over the tag, and the 4 stale bytes in front
		// are trimmed, leaving an ordinary frame. A tag that came in an m_tag needs none of this.
		memmove(m->m_data + vs->vs_encap_len, m->m_data, ETHER_HDR_LEN);
		m_adj(m, vs->vs_encap_len);
	}
	m->m_pkthdr.rcvif = ifp;
	ifp->if_stats.ifs_in_packets++;
	if (ifp->if_capture != nullptr)
		bpf_mtap(ifp->if_capture, m);
	(*ifp->if_op_input)(ifp, m);
}

KERNEL_END
