// The socket layer's sysctl nodes: kern.sbmax, kern.somaxkva, and the listing of local
// sockets under net.local.
#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/file.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "kern/sysctl.h"
#include "kern/systm.h"
#include "kern/un.h"

// Serves two tunable limits and a listing of local sockets through sysctl. The limit handlers let
// sysctl_lookup work on a local copy and then pass a new value to a setter. The listing walks
// filehead, picks sockets by the family and type in the requested name, and has fill_record lay
// each one out as a fixed-size record of little-endian fields. socket_sysctl_setup creates the
// nodes that lead to these handlers.
KERNEL_BEGIN

namespace {

int
sysctl_kern_sbmax(SYSCTLFN_ARGS)
{
	// The node is copied and its data pointed at v, so a write lands in v and the limit itself
	// changes only through sb_max_set. A plain read stops at the newp test.
	struct sysctlnode node = *rnode;
	int32_t v = (int32_t)sb_max;
	node.sysctl_data = &v;
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	return sb_max_set((u_long)(uint32_t)v);
}

int
sysctl_kern_somaxkva(SYSCTLFN_ARGS)
{
	struct sysctlnode node = *rnode;
	int32_t v = (int32_t)somaxkva;
	node.sysctl_data = &v;
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	// The sign is tested before the conversion, since -1 as u_long would be an enormous limit.
	return v < 0 ? EINVAL : somaxkva_set((u_long)v);
}

// The offsets in fill_record follow from these sizes: the socket's own address at 72 ends at 72 +
// 264 = 336, the peer's starts there and ends at 600, and the last pointer at 632 fills the record
// to 640.
constexpr size_t PCB_RECORD = 640;
constexpr size_t PCB_AREA = 264;

void
put32(uint8_t *r, size_t off, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		r[off + i] = (uint8_t)(v >> (8 * i));
}
void
put64(uint8_t *r, size_t off, uint64_t v)
{
	put32(r, off, (uint32_t)v);
	put32(r, off + 4, (uint32_t)(v >> 32));
}
/* Pointers are a low word and a zero high word, and zero for callers who may not see. */
void
putptr(uint8_t *r, size_t off, const void *p, bool kaddrs)
{
	put64(r, off, kaddrs ? (uint32_t)(uintptr_t)p : 0);
}

void
put_area(uint8_t *r, size_t off, const struct local_pcb *unp, int family)
{
	uint8_t *a = r + off;
	// A socket without a name still gets a header: length 2, the family, and an empty path from
	// the earlier memset.
	if (unp->unp_addr == nullptr) {
		a[0] = 2;
		a[1] = (uint8_t)family;
		return;
	}
	size_t stored = unp->unp_addrlen - 1;	/* the copy without its added NUL */
	size_t len = unp->unp_addr->sun_len < stored ? unp->unp_addr->sun_len : stored;
	if (len > PCB_AREA)
		len = PCB_AREA;
	// Two bytes are copied even for a shorter name, so that the family is present; unp_copyaddr
	// allocates at least 3, so they exist. The length byte is then set back to the true length.
	memcpy(a, unp->unp_addr, len < 2 ? 2 : len);
	if (len < 2)
		a[0] = (uint8_t)len;
	a[PCB_AREA - 1] = 0;
}

void
fill_record(uint8_t *r, struct socket *so, bool kaddrs)
{
	const struct protosw *pr = so->so_protosw;
	auto *unp = static_cast<struct local_pcb *>(so->so_ctlblock);
	int family = pr->pr_domain->dom_family;
	// Cleared first because rec is reused for each socket and some offsets, such as 48, are not
	// written; stale stack bytes would otherwise reach the user.
	memset(r, 0, PCB_RECORD);
	putptr(r, 0, unp, kaddrs);
	putptr(r, 16, so, kaddrs);
	put32(r, 24, (uint32_t)family);
	put32(r, 28, (uint32_t)pr->pr_type);
	put32(r, 32, (uint32_t)pr->pr_protocol);
	put32(r, 40, so->so_status);
	put64(r, 56, so->so_rcv.sb_cc);
	put64(r, 64, so->so_snd.sb_cc);
	if (unp == nullptr)
		return;
	put32(r, 36, unp->unp_flags);
	put_area(r, 72, unp, family);
	if (unp->unp_conn != nullptr)
		put_area(r, 336, unp->unp_conn, family);
	put64(r, 600, unp->unp_ino);
	putptr(r, 608, unp->unp_vnode, kaddrs);
	putptr(r, 616, unp->unp_conn, kaddrs);
	putptr(r, 624, unp->unp_refs, kaddrs);
	putptr(r, 632, unp->unp_nextref, kaddrs);
}

int
sysctl_unp_pcblist(SYSCTLFN_ARGS)
{
	if (namelen == 1 && name[0] == CTL_QUERY)
		return sysctl_query(SYSCTLFN_CALL(rnode));
	// name holds the four parts left after the node, while oname is the full name, from which
	// family and type are taken.
	if (namelen != 4 || oname == nullptr)
		return EINVAL;
	/* The handler sits fourth in net.local.<type>.pcblist. */
	if (oname[0] != CTL_NET || oname[3] != rnode->sysctl_num)
		return EINVAL;
	int family = oname[1];
	int type = oname[2];
	size_t space = oldp != nullptr ? *oldlenp : 0;
	size_t needed = 0;
	bool kaddrs = lwp_is_suser(l);
	uint8_t rec[PCB_RECORD];
	auto *dp = static_cast<uint8_t *>(oldp);
	int error = 0;
	for (struct file *fp = list_first(&filehead); fp != nullptr;) {
		struct socket *so = fp->f_type == FT_SOCKET ?
		    static_cast<struct socket *>(fp->f_data) : nullptr;
		if (so == nullptr || so->so_protosw->pr_type != type ||
		    so->so_protosw->pr_domain == nullptr ||
		    so->so_protosw->pr_domain->dom_family != family) {
			fp = list_next(fp, &file::f_link);
			continue;
		}
		// Counted even when the record no longer fits or an earlier copy failed, so *oldlenp tells
		// the caller the full size. A size query with a null oldp gets room for 20 more records,
		// as sockets may appear before the next call.
		needed += PCB_RECORD;
		if (error == 0 && space >= PCB_RECORD) {
			fill_record(rec, so, kaddrs);
			/* The copy may sleep: the use keeps the file on the list. */
			file_use(fp);
			error = copy_out(l, rec, dp, PCB_RECORD);
			struct file *next = list_next(fp, &file::f_link);
			file_unuse(fp, nullptr);
			dp += PCB_RECORD;
			space -= PCB_RECORD;
			fp = next;
			continue;
		}
		fp = list_next(fp, &file::f_link);
	}
	*oldlenp = needed + (oldp == nullptr ? 20 * PCB_RECORD : 0);
	return error;
}

} // namespace

void
socket_sysctl_setup(void)
{
	const int P = CTLFLAG_PERMANENT;
	(void)sysctl_createv(nullptr, 0, nullptr, nullptr, P, CTLTYPE_NODE, "kern", nullptr,
	    nullptr, 0, nullptr, 0, CTL_KERN, CTL_EOL);
	(void)sysctl_createv(nullptr, 0, nullptr, nullptr, P | CTLFLAG_READWRITE, CTLTYPE_INT,
	    "sbmax", nullptr, sysctl_kern_sbmax, 0, nullptr, 0, CTL_KERN, KERN_SBMAX, CTL_EOL);
	(void)sysctl_createv(nullptr, 0, nullptr, nullptr, P | CTLFLAG_READWRITE, CTLTYPE_INT,
	    "somaxkva", nullptr, sysctl_kern_somaxkva, 0, nullptr, 0, CTL_KERN, KERN_SOMAXKVA,
	    CTL_EOL);

	(void)sysctl_createv(nullptr, 0, nullptr, nullptr, P, CTLTYPE_NODE, "net", nullptr,
	    nullptr, 0, nullptr, 0, CTL_NET, CTL_EOL);
	(void)sysctl_createv(nullptr, 0, nullptr, nullptr, P, CTLTYPE_NODE, "local", nullptr,
	    nullptr, 0, nullptr, 0, CTL_NET, AF_LOCAL, CTL_EOL);
	static const struct { const char *name; int type; } kinds[] = {
		{"stream", SOCK_STREAM}, {"dgram", SOCK_DGRAM},
	};
	// pcblist is made with CTL_CREATE, not a fixed number, which is why the handler compares
	// oname[3] with rnode->sysctl_num.
	for (const auto &k : kinds) {
		(void)sysctl_createv(nullptr, 0, nullptr, nullptr, P, CTLTYPE_NODE, k.name, nullptr,
		    nullptr, 0, nullptr, 0, CTL_NET, AF_LOCAL, k.type, CTL_EOL);
		(void)sysctl_createv(nullptr, 0, nullptr, nullptr, P, CTLTYPE_STRUCT, "pcblist",
		    nullptr, sysctl_unp_pcblist, 0, nullptr, 0, CTL_NET, AF_LOCAL, k.type,
		    CTL_CREATE, CTL_EOL);
	}
}

SYSCTL_SETUP(sysctl_socket_setup, "socket sysctl nodes")
{
	socket_sysctl_setup();
}

KERNEL_END
