// Interface requests on any socket: the interface list, the cloner requests, the generic
// requests on a named interface, and the hand-over of the rest to the socket's protocol.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/proc.h"
#include "kern/cred.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "kern/sysent.h"
#include "machine/intr.h"
#include "net/if.h"

// Routes an interface request to whatever can answer it. ifioctl() first serves the requests that
// need no existing interface (the lists, clone create and destroy), then looks the name up and
// checks privilege for the requests that change state. After that it works on the ifnet itself,
// calls the driver's if_op_ioctl, or hands the request to the socket's protocol. The request
// structure is read and written in place; the two list requests also copy entries out to a user
// address held inside it. The cloner functions share the if_cloners list and split a name such as
// "ppp12" into prefix and unit.
KERNEL_BEGIN

// ---- Cloners ----

struct if_cloner *
if_clone_lookup(const char *name, int *unitp)
{
	// The prefix is everything before the first digit: "ppp12" stops the scan at i = 3.
	int i = 0;
	while (i < IFNAMSIZ && name[i] != '\0' && (name[i] < '0' || name[i] > '9'))
		i++;
	// Refuses a name without a prefix ("12"), without a unit ("lo") or without an end inside
	// IFNAMSIZ.
	if (i == 0 || i >= IFNAMSIZ || name[i] == '\0')
		return nullptr;
	// The lengths are compared as well as the bytes, so "loop0" does not select the cloner "lo".
	struct if_cloner *ifc = list_first(&if_cloners);
	for (; ifc != nullptr; ifc = list_next(ifc, &if_cloner::ifc_link))
		if (ifc->clone_prefix_len == i && memcmp(ifc->clone_prefix, name, (size_t)i) == 0)
			break;
	if (ifc == nullptr)
		return nullptr;
	int32_t unit = 0;
	for (; i < IFNAMSIZ && name[i] != '\0'; i++) {
		if (name[i] < '0' || name[i] > '9')
			return nullptr;
		const int d = name[i] - '0';
		// Tested before the multiplication so that unit never overflows. With unit 214748364 the
		// digit 7 passes and gives 2147483647; for the digit 8 the bound drops to 214748363 and
		// the name is refused.
		if (unit > (0x7fffffff - d) / 10)
			return nullptr;
		unit = unit * 10 + d;
	}
	// Destruction needs the cloner alone and passes null here.
	if (unitp != nullptr)
		*unitp = unit;
	return ifc;
}

int
if_clone_create(const char *name)
{
	int unit;
	// unit is set only when the lookup succeeds, so it may not be read before the null check.
	struct if_cloner *ifc = if_clone_lookup(name, &unit);
	if (ifc == nullptr)
		return EINVAL;
	if (ifunit(name) != nullptr)
		return EEXIST;
	/* "lo00" would make a second lo0: the unit's own name must be free as well. */
	char canon[IFNAMSIZ + 12];
	// The 12 bytes beyond IFNAMSIZ leave room for the ten digits of the largest unit and the
	// terminator.
	snprintf(canon, sizeof(canon), "%s%d", ifc->clone_prefix, unit);
	if (ifunit(canon) != nullptr)
		return EEXIST;
	return (*ifc->clone_create)(ifc, unit);
}

int
if_clone_destroy(const char *name)
{
	struct if_cloner *ifc = if_clone_lookup(name, nullptr);
	if (ifc == nullptr)
		return EINVAL;
	// A known prefix with no such interface gives ENXIO; an unknown prefix has already given
	// EINVAL.
	struct ifnet *ifp = ifunit(name);
	if (ifp == nullptr)
		return ENXIO;
	if (ifc->clone_destroy == nullptr)
		return EOPNOTSUPP;
	return (*ifc->clone_destroy)(ifp);
}

int
if_clone_list(struct if_cloner_list_request *req)
{
	// Set before any return, and to the full number of cloners, so a caller can pass a null buffer
	// to learn the size and can tell a short list from a complete one.
	req->ifcl_total = if_cloners_count;
	if (req->ifcl_buf == 0)
		return 0;
	if (req->ifcl_count < 0)
		return EINVAL;
	int count = req->ifcl_count < if_cloners_count ? req->ifcl_count : if_cloners_count;
	char *dst = static_cast<char *>(uaddr_ptr(req->ifcl_buf));
	for (struct if_cloner *ifc = list_first(&if_cloners); ifc != nullptr && count > 0;
	    ifc = list_next(ifc, &if_cloner::ifc_link), count--, dst += IFNAMSIZ) {
		char outbuf[IFNAMSIZ];
		// All IFNAMSIZ bytes are copied out, so the tail behind a short prefix must be cleared or
		// old stack bytes would go to user space.
		memset(outbuf, 0, sizeof(outbuf));
		(void)strlcpy(outbuf, ifc->clone_prefix, sizeof(outbuf));
		const int error = copyout(outbuf, dst, IFNAMSIZ);
		if (error != 0)
			return error;
	}
	return 0;
}

// ---- The interface list ----

int
ifconf(u_long cmd, void *data)
{
	auto *ifc = static_cast<struct if_list_request *>(data);
	// With no buffer, space counts up from 0 to the size needed. With one, it counts down from the
	// caller's length and may fall below zero.
	const bool measure = ifc->ifc_buf == 0;
	char *dst = static_cast<char *>(uaddr_ptr(ifc->ifc_buf));
	const int sz = (int)sizeof(struct if_request);
	/* Wide enough that any given length minus every entry stays exact. */
	int64_t space = measure ? 0 : ifc->ifc_len;
	int error = 0;

	/* One entry: name, then the address area or (longer addresses) the whole address. */
	auto entry = [&](const struct if_request &ifr, const struct sockaddr *longsa) -> int {
		// Bytes by which a long address makes its entry larger: a 28-byte address adds 12.
		const int extra = longsa == nullptr ? 0 : longsa->sa_len - 16;
		if (measure) {
			space += sz + extra;
			return 0;
		}
		// The size is subtracted whether or not the entry fits. Once one does not fit, space ends
		// below zero, so no later, smaller entry can slip in behind the gap, and the final total
		// still covers what was left out.
		space -= extra;
		int e = 0;
		if (space >= sz) {
			if (longsa == nullptr) {
				e = copyout(&ifr, dst, (size_t)sz);
			} else {
				e = copyout(ifr.ifr_name, dst, IFNAMSIZ);
				if (e == 0)
					e = copyout(longsa, dst + IFNAMSIZ, longsa->sa_len);
			}
		}
		dst += sz + extra;
		space -= sz;
		return e;
	};

	for (struct ifnet *ifp = tailq_first(&ifnet); ifp != nullptr && error == 0 &&
	    if_indexlim != 0; ifp = tailq_next(ifp, &ifnet::if_list_link)) {
		struct if_request ifr;
		memset(&ifr, 0, sizeof(ifr));
		memcpy(ifr.ifr_name, ifp->if_fullname, IFNAMSIZ);
		struct ifaddr *ifa = tailq_first(&ifp->if_addr_list);
		// An interface without addresses still gets one entry, its address area zero.
		if (ifa == nullptr) {
			error = entry(ifr, nullptr);
			continue;
		}
		for (; ifa != nullptr && error == 0; ifa = tailq_next(ifa, &ifaddr::ifa_list_link)) {
			const struct sockaddr *sa = ifa->ifa_addr;
			// Cleared for each address, so a short one does not show the end of the one before it.
			memset(&ifr.ifr_u, 0, sizeof(ifr.ifr_u));
			if (sa->sa_len <= 16) {
				memcpy(&ifr.ifr_u.ifru_addr, sa, sa->sa_len);
				if (cmd == IFIOC_LIST_OLD) {
					/* The old layout: a 16-bit family, no length byte. */
					const uint16_t family = sa->sa_family;
					memcpy(&ifr.ifr_u.ifru_addr, &family, sizeof(family));
				}
				error = entry(ifr, nullptr);
			} else if (cmd != IFIOC_LIST_OLD) {
				// The old list leaves out addresses longer than 16 bytes, and its total does not
				// count them.
				error = entry(ifr, sa);
			}
		}
	}
	// Gives the size of the full list even when it was cut short. If entries took 32 bytes, a
	// length of 50 and two entries would leave space at 50 - 32 - 32 = -14 and report 64.
	const int64_t total = measure ? space : (int64_t)ifc->ifc_len - space;
	ifc->ifc_len = total > 0x7fffffff ? 0x7fffffff : (int32_t)total;
	return error;
}

// ---- Requests on a named interface ----

/* Requests that change an interface, its addresses or its driver's state. */
static bool
ifioctl_privileged(u_long cmd)
{
	// ifioctl() checks the caller's privilege for these cases alone, apart from clone create and
	// destroy, so a new request that changes state needs a case here. IFIOC_GET_ZERO_DATA is among
	// them because it also clears the counters.
	switch (cmd) {
	case SIOCSIFFLAGS: case IFIOC_SET_METRIC: case IFIOC_SET_MTU: case IFIOC_SET_CAPS:
	case SIOCADDMULTI: case SIOCDELMULTI: case SIOCSIFMEDIA: case IFIOC_SET_DRIVER_SPEC:
	case IFIOC_SET_TUNNEL: case IFIOC_SET_TUNNEL6: case IFIOC_DEL_TUNNEL:
	case IFIOC_SET_TUNNEL_L: case SIOCS80211NWID: case IFIOC_80211_SET_KEY:
	case IFIOC_80211_SET_POWER: case IFIOC_80211_SET_BSSID: case IFIOC_80211_SET_CHANNEL:
	case IFIOC_GET_ZERO_DATA:
	/* The address settings, before any protocol (or a driver it forwards to) sees them. */
	case SIOCSIFADDR: case IFIOC_SET_DSTADDR: case IFIOC_SET_BRDADDR: case IFIOC_SET_NETMASK:
		return true;
	}
	return false;
}

static int
ifioctl_suser(struct proc *p)
{
	return suser(p->p_cred->pc_ucred, &p->p_acflag);
}

// Rebuilds both checksum masks from if_caps_enabled; it has to run after each change of that
// field, or the masks keep the old choice.
static void
if_caps_to_csum(struct ifnet *ifp)
{
	const uint64_t c = ifp->if_caps_enabled;
	int tx = 0;
	if (c & IFCAPB_CSUM_IPv4)
		tx |= M_CSUM_IPv4;
	if (c & IFCAPB_CSUM_TCPv4)
		tx |= M_CSUM_TCPv4;
	if (c & IFCAPB_CSUM_UDPv4)
		tx |= M_CSUM_UDPv4;
	if (c & IFCAPB_CSUM_TCPv6)
		tx |= M_CSUM_TCPv6;
	if (c & IFCAPB_CSUM_UDPv6)
		tx |= M_CSUM_UDPv6;
	// Receive starts from the transmit set and gains the receive-only capabilities. With TCPv4 and
	// UDPv4_RX enabled, tx holds M_CSUM_TCPv4 and rx holds M_CSUM_TCPv4 and M_CSUM_UDPv4.
	int rx = tx;
	if ((c & IFCAPB_CSUM_TCPv4_RX) && (c & IFCAPB_CSUM_TCPv4) == 0)
		rx |= M_CSUM_TCPv4;
	if ((c & IFCAPB_CSUM_UDPv4_RX) && (c & IFCAPB_CSUM_UDPv4) == 0)
		rx |= M_CSUM_UDPv4;
	ifp->if_csum_tx = tx;
	ifp->if_csum_rx = rx;
}

static int
if_driver_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	if (ifp->if_op_ioctl == nullptr)
		return EOPNOTSUPP;
	return (*ifp->if_op_ioctl)(ifp, cmd, data);
}

static int
ifioctl_protocol(struct socket *so, u_long cmd, void *data, struct ifnet *ifp,
    struct proc *p)
{
	if (so == nullptr || so->so_protosw == nullptr || so->so_protosw->pr_usrreq == nullptr)
		return EOPNOTSUPP;
	auto *ifr = static_cast<struct if_request *>(data);
	struct sockaddr *sa = &ifr->ifr_u.ifru_addr;
	// cmd may be rewritten below; the original decides the form of the answer after the call.
	u_long ocmd = cmd;
	switch (cmd) {
	case SIOCSIFADDR: case IFIOC_SET_DSTADDR: case IFIOC_SET_BRDADDR: case IFIOC_SET_NETMASK:
		/* An old-style address: no length byte, the family where it would be. */
		if (sa->sa_family == 0 && sa->sa_len < 16) {
			// The family must be taken out of the length byte before that byte is overwritten:
			// length 2, family 0 becomes family 2, length 16.
			sa->sa_family = sa->sa_len;
			sa->sa_len = 16;
		}
		break;
	case IFIOC_GET_ADDR_OLD:
		cmd = IFIOC_GET_ADDR;
		break;
	case IFIOC_GET_DSTADDR_OLD:
		cmd = IFIOC_GET_DSTADDR;
		break;
	case IFIOC_GET_BRDADDR_OLD:
		cmd = IFIOC_GET_BRDADDR;
		break;
	case IFIOC_GET_NETMASK_OLD:
		cmd = IFIOC_GET_NETMASK;
		break;
	}
	// REQ_CONTROL carries the command, the request and the interface in the three mbuf arguments.
	// They are not mbufs and must not be freed or followed as such.
	const int error = (*so->so_protosw->pr_usrreq)(so, REQ_CONTROL,
	    reinterpret_cast<struct mbuf *>(cmd), static_cast<struct mbuf *>(data),
	    reinterpret_cast<struct mbuf *>(ifp), p);
	switch (ocmd) {
	case IFIOC_GET_ADDR_OLD: case IFIOC_GET_DSTADDR_OLD: case IFIOC_GET_BRDADDR_OLD:
	case IFIOC_GET_NETMASK_OLD: {
		// Read into a local first, because the 16-bit family is then written over the length and
		// family bytes.
		const uint16_t family = sa->sa_family;
		memcpy(sa, &family, sizeof(family));
		break;
	}
	}
	return error;
}

int
ifioctl(struct socket *so, u_long cmd, void *data, struct proc *p)
{
	int error;
	// These requests have structures of their own, so they are served before data is read as an
	// if_request.
	switch (cmd) {
	case IFIOC_LIST_OLD:
	case IFIOC_LIST:
		return ifconf(cmd, data);
	case IFIOC_CLONE_NAMES:
		return if_clone_list(static_cast<struct if_cloner_list_request *>(data));
	}

	auto *ifr = static_cast<struct if_request *>(data);
	/* A name from user space need not end inside its 16 bytes. */
	char name[IFNAMSIZ];
	memcpy(name, ifr->ifr_name, IFNAMSIZ);
	name[IFNAMSIZ - 1] = '\0';

	switch (cmd) {
	case IFIOC_CLONE_CREATE:
	case IFIOC_CLONE_DESTROY:
		// A null p skips the privilege check, here and below.
		if (p != nullptr && (error = ifioctl_suser(p)) != 0)
			return error;
		return cmd == IFIOC_CLONE_CREATE ? if_clone_create(name) : if_clone_destroy(name);
	}

	struct ifnet *ifp = ifunit(name);
	if (ifp == nullptr)
		return ENXIO;
	if (p != nullptr && ifioctl_privileged(cmd) && (error = ifioctl_suser(p)) != 0)
		return error;

	// Kept so that the end of the function can see the interface come up, whichever case or
	// protocol call caused it.
	const uint16_t oflags = ifp->if_status_flags;
	error = 0;
	switch (cmd) {
	case IFIOC_GET_FLAGS:
		ifr->ifr_u.ifru_flags = (int16_t)ifp->if_status_flags;
		break;
	case SIOCSIFFLAGS: {
		const uint16_t nflags = (uint16_t)ifr->ifr_u.ifru_flags;
		// Both transitions are tested before the new flags are merged, since they compare the
		// request with the present IFFL_UP.
		if ((ifp->if_status_flags & IFFL_UP) && (nflags & IFFL_UP) == 0) {
			const int s = splnet();
			if_down(ifp);
			splx(s);
		}
		if ((nflags & IFFL_UP) && (ifp->if_status_flags & IFFL_UP) == 0) {
			const int s = splnet();
			if_up(ifp);
			splx(s);
		}
		// Bits inside IFFL_FIXED_MASK keep their present value whatever the caller asks; the
		// others come from the request. The driver is called afterwards and finds the merged flags
		// in ifp.
		ifp->if_status_flags = (uint16_t)((ifp->if_status_flags & IFFL_FIXED_MASK) |
		    (nflags & ~IFFL_FIXED_MASK));
		if (ifp->if_op_ioctl != nullptr)
			(void)(*ifp->if_op_ioctl)(ifp, cmd, data);
		break;
	}
	case IFIOC_GET_METRIC:
		ifr->ifr_u.ifru_value = (int32_t)ifp->if_stats.ifs_metric;
		break;
	case IFIOC_SET_METRIC:
		// Sign-extended on the way in, so a metric of -1 reads back as -1 through the 32-bit cast
		// above.
		ifp->if_stats.ifs_metric = (uint64_t)(int64_t)ifr->ifr_u.ifru_value;
		break;
	case IFIOC_GET_MTU:
		ifr->ifr_u.ifru_value = (int32_t)ifp->if_stats.ifs_mtu;
		break;
	case IFIOC_SET_MTU: {
		if (ifp->if_op_ioctl == nullptr)
			return EOPNOTSUPP;
		const uint64_t omtu = ifp->if_stats.ifs_mtu;
		error = (*ifp->if_op_ioctl)(ifp, cmd, data);
		// Compares the MTU itself and not the driver's result, so IPv6 follows a change however
		// the driver reports it.
		if (ifp->if_stats.ifs_mtu != omtu)
			nd6_setmtu(ifp);
		break;
	}
	case IFIOC_GET_LINKTYPE:
		ifr->ifr_u.ifru_value = ifp->if_link_type;
		break;
	case IFIOC_GET_CAPS: {
		auto *ifcr = static_cast<struct if_cap_request *>(data);
		ifcr->ifcr_supported = ifp->if_caps_supported;
		ifcr->ifcr_enabled = ifp->if_caps_enabled;
		break;
	}
	case IFIOC_SET_CAPS: {
		auto *ifcr = static_cast<struct if_cap_request *>(data);
		// One unsupported bit refuses the whole set, before anything is changed.
		if (ifcr->ifcr_enabled & ~ifp->if_caps_supported)
			return EINVAL;
		if (ifp->if_op_ioctl == nullptr)
			return EOPNOTSUPP;
		// Keeps network interrupts out while the capability bits, the checksum masks and the
		// driver's setup are changed together.
		const int s = splnet();
		if (ifcr->ifcr_enabled != ifp->if_caps_enabled) {
			ifp->if_caps_enabled = ifcr->ifcr_enabled;
			if_caps_to_csum(ifp);
			if (ifp->if_status_flags & IFFL_UP) {
				/* The driver reprograms itself from the flags request. */
				struct if_request fr;
				memset(&fr, 0, sizeof(fr));
				memcpy(fr.ifr_name, ifp->if_fullname, IFNAMSIZ);
				fr.ifr_u.ifru_flags = (int16_t)ifp->if_status_flags;
				(void)(*ifp->if_op_ioctl)(ifp, SIOCSIFFLAGS, &fr);
			}
		}
		splx(s);
		break;
	}
	case IFIOC_GET_DATA:
	case IFIOC_GET_ZERO_DATA: {
		auto *ifdr = static_cast<struct if_data_request *>(data);
		// Copied before the reset below, so the caller gets the counts up to the moment they are
		// cleared.
		ifdr->ifdr_data = ifp->if_stats;
		if (cmd == IFIOC_GET_ZERO_DATA) {
			struct if_stats *st = &ifp->if_stats;
			// The counters alone are cleared: the MTU, metric and type share this structure and
			// must survive.
			st->ifs_in_packets = st->ifs_in_errors = st->ifs_out_packets = 0;
			st->ifs_out_errors = st->ifs_collisions = st->ifs_in_bytes = 0;
			st->ifs_out_bytes = st->ifs_in_mcasts = st->ifs_out_mcasts = 0;
			st->ifs_in_drops = st->ifs_no_proto = 0;
		}
		break;
	}
	case SIOCADDMULTI: case SIOCDELMULTI:
		// What the driver reads of the address lies inside the user's 32 bytes.
		if (static_cast<struct if_request *>(data)->ifr_u.ifru_addr.sa_len >
		    sizeof(static_cast<struct if_request *>(data)->ifr_u)) {
			error = EINVAL;
			break;
		}
		error = if_driver_ioctl(ifp, cmd, data);
		break;
	case SIOCSIFMEDIA: case SIOCGIFMEDIA:
	case IFIOC_SET_TUNNEL: case IFIOC_SET_TUNNEL6:
	case IFIOC_GET_TUNNEL_SRC: case IFIOC_GET_TUNNEL_DST: case IFIOC_DEL_TUNNEL:
	case IFIOC_SET_TUNNEL_L: case IFIOC_GET_TUNNEL_L:
		error = if_driver_ioctl(ifp, cmd, data);
		break;
	default:
		// Everything not claimed above goes to the protocol, the address requests among them.
		error = ifioctl_protocol(so, cmd, data, ifp, p);
		break;
	}

	// True only when the interface was down on entry and is up now; a request on an interface
	// already up does not run in6_if_up() again.
	if (((oflags ^ ifp->if_status_flags) & IFFL_UP) && (ifp->if_status_flags & IFFL_UP)) {
		const int s = splnet();
		in6_if_up(ifp);
		splx(s);
	}
	return error;
}

KERNEL_END
