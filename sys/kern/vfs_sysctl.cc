// The VFS sysctl nodes: vfs.generic (type count, user mounts, the type names, the
// records of the old numeric types), kern.maxvnodes and the kern.vnode export.
//
// Callers who are not the super-user read 0 in every kernel address, as in the process
// export: the record address and the vnode's pointer fields, conf's two addresses.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/lwp.h"
#include "kern/mount.h"
#include "kern/proc.h"
#include "kern/sysctl.h"
#include "kern/vnode.h"

// Answers sysctl requests about file system types, the vnode limit and the vnodes in use.
// SYSCTL_SETUP hangs the handlers in the tree, and each one then checks its name and write
// arguments before doing anything. Structures are not copied out raw: Rec stores each field at a
// fixed offset, so the reader sees the same layout whatever the kernel's own is. The handlers that
// take a node copy change only their copy of rnode, never the registered node.
KERNEL_BEGIN

namespace {

// Name numbers below the vfs node; the other three sit under VFS_GENERIC.
constexpr int VFS_GENERIC = 0;
constexpr int VFS_MAXTYPENUM_NODE = 1;
constexpr int VFS_CONF = 2;
constexpr int VFS_USERMOUNT = 3;
// The address at 0, a 16-byte name at 4 and five words from 20 on make 40 bytes.
constexpr size_t VFS_CONF_RECORD = 40;

/* Little-endian stores into an export record. */
struct Rec {
	// The stores do not check bounds, so the caller must supply a buffer that covers each offset
	// used.
	uint8_t *b;
	bool ptrs;	/* the reader may see kernel addresses */
	void u16(size_t off, uint32_t v) { b[off] = (uint8_t)v; b[off + 1] = (uint8_t)(v >> 8); }
	// Built from two 16-bit halves: 0x11223344 is stored as 44 33 22 11.
	void u32(size_t off, uint32_t v) { u16(off, v & 0xffff); u16(off + 2, v >> 16); }
	void u64(size_t off, uint64_t v) { u32(off, (uint32_t)v); u32(off + 4, (uint32_t)(v >> 32)); }
	// Keeps the low 32 bits of the address, or stores 0 when ptrs is false, so the layout is the
	// same for both kinds of reader.
	void ptr(size_t off, const volatile void *p)
	{
		u32(off, ptrs ? (uint32_t)reinterpret_cast<uintptr_t>(p) : 0);
	}
};

/* The board's 168-byte vnode, field by field. */
void
encode_vnode(Rec r, size_t o, const struct vnode *vp)
{
	// o is where the vnode starts in the record. kern.vnode passes 4, since the vnode's address
	// comes first, so v_size at 24 lands at byte 28.
	r.u32(o + 0, (uint32_t)vp->v_uobj.objlock);
	r.ptr(o + 4, vp->v_uobj.pgops);
	r.ptr(o + 8, vp->v_uobj.memq.tqh_first);
	r.ptr(o + 12, vp->v_uobj.memq.tqh_last);
	r.u32(o + 16, (uint32_t)vp->v_uobj.uo_npages);
	r.u32(o + 20, (uint32_t)vp->v_uobj.uo_refcnt);
	r.u64(o + 24, vp->v_size);
	r.u32(o + 32, vp->v_flag);
	r.u32(o + 36, (uint32_t)vp->v_numoutput);
	r.u32(o + 40, (uint32_t)vp->v_writecount);
	r.u32(o + 44, (uint32_t)vp->v_holdcnt);
	r.ptr(o + 48, vp->v_mount);
	r.ptr(o + 52, vp->v_op);
	r.ptr(o + 56, vp->v_freelist.tqe_next);
	r.ptr(o + 60, vp->v_freelist.tqe_prev);
	r.ptr(o + 64, vp->v_mntvnodes.le_next);
	r.ptr(o + 68, vp->v_mntvnodes.le_prev);
	r.ptr(o + 72, vp->v_cleanblkhd.lh_first);
	r.ptr(o + 76, vp->v_dirtyblkhd.lh_first);
	r.ptr(o + 80, vp->v_synclist.le_next);
	r.ptr(o + 84, vp->v_synclist.le_prev);
	r.ptr(o + 88, vp->v_dnclist.lh_first);
	r.ptr(o + 92, vp->v_nclist.lh_first);
	r.ptr(o + 96, vp->v_un.vu_mountedhere);
	r.ptr(o + 100, vp->v_lease);
	r.u32(o + 104, (uint32_t)vp->v_type);
	r.u32(o + 108, (uint32_t)vp->v_tag);
	// The embedded lock fills bytes 112 to 155; the v_vnlock pointer after it is a separate field.
	const struct lock *lk = &vp->v_lock;
	r.u32(o + 112, (uint32_t)lk->lk_interlock);
	r.u32(o + 116, lk->lk_flags);
	r.u32(o + 120, (uint32_t)lk->lk_sharecount);
	r.u16(o + 124, lk->lk_exclusivecount);
	r.u16(o + 126, lk->lk_recurselevel);
	r.u32(o + 128, (uint32_t)lk->lk_waitcount);
	r.ptr(o + 132, lk->lk_wmesg);
	r.u32(o + 136, (uint32_t)lk->lk_lockholder);
	r.u32(o + 140, (uint32_t)lk->lk_locklwp);
	r.u32(o + 144, (uint32_t)lk->lk_prio);
	r.u32(o + 148, (uint32_t)lk->lk_timo);
	r.ptr(o + 152, lk->lk_newlock);
	r.ptr(o + 156, vp->v_vnlock);
	r.ptr(o + 160, vp->v_data);
	r.ptr(o + 164, vp->v_klist);
}

// Returns the type names as one string with spaces between them. A null oldp asks only for the
// size.
int
sysctl_vfs_generic_fstypes(SYSCTLFN_ARGS)
{
	if (newp != nullptr)
		return EPERM;
	if (namelen != 0)
		return EINVAL;
	if (oldp == nullptr) {
		// Each name counts one byte extra, for the space before it or the final terminator: "ffs"
		// and "nfs" need 4 + 4 = 8.
		size_t needed = 0;
		for (struct vfsops *v = list_first(&vfs_list); v != nullptr;
		    v = list_next(v, &vfsops::vfs_list))
			needed += strlen(v->vfs_name) + 1;
		*oldlenp = needed;
		return 0;
	}

	/* Each name goes out with its terminator, which the next one overwrites. */
	char *where = static_cast<char *>(oldp);
	size_t left = *oldlenp;
	bool first = true;
	for (struct vfsops *v = list_first(&vfs_list); v != nullptr;
	    v = list_next(v, &vfsops::vfs_list)) {
		// Room for a space, the name and its terminator; strlcpy cuts longer names.
		char bf[18];
		if (first) {
			strlcpy(bf, v->vfs_name, 17);
			first = false;
		} else {
			bf[0] = ' ';
			strlcpy(bf + 1, v->vfs_name, 16);
		}
		// "ffs" copies 4 bytes and moves on by 3, then " nfs" copies 5 over the old terminator.
		// The length returned is 7, without the last terminator.
		size_t slen = strlen(bf) + 1;
		// A short buffer ends the list early without an error: with 7 bytes, 4 are left after
		// "ffs" and " nfs" needs 5.
		if (left < slen)
			break;
		int error = copy_out(l, bf, where, slen);
		if (error)
			return error;
		where += slen - 1;
		left -= slen - 1;
	}
	*oldlenp = (size_t)(where - static_cast<char *>(oldp));
	return 0;
}

int
sysctl_vfs_generic_conf(SYSCTLFN_ARGS)
{
	// Exactly one more name component is expected: the old type number.
	if (namelen != 1)
		return ENOTDIR;
	int n = name[0];
	// The number is turned into a name, and the name into the type if it is present in this
	// kernel.
	if (n < 0 || n >= VFS_MAXTYPENUM || mountcompatnames[n] == nullptr)
		return EOPNOTSUPP;
	struct vfsops *vfsp = vfs_getopsbyname(mountcompatnames[n]);
	if (vfsp == nullptr)
		return EOPNOTSUPP;

	uint8_t rec[VFS_CONF_RECORD] = {};
	Rec r{rec, lwp_is_suser(l)};
	r.ptr(0, vfsp);
	// A name of 16 characters fills the field with no terminator; a shorter one is padded with
	// zeros.
	strncpy(reinterpret_cast<char *>(rec + 4), vfsp->vfs_name, 16);
	r.u32(20, (uint32_t)n);
	r.u32(24, (uint32_t)vfsp->vfs_refcount);
	r.u32(28, 0);
	r.ptr(32, reinterpret_cast<const void *>(vfsp->vfs_mountroot));
	r.u32(36, 0);

	// A copy of the node points at the record on this stack, so sysctl_lookup can do the copying
	// and length checks. The type number is already used up, hence name + 1 and a length of 0.
	struct sysctlnode node = *rnode;
	node.sysctl_flags = (node.sysctl_flags & ~SYSCTL_TYPEMASK) | CTLTYPE_STRUCT;
	node.sysctl_data = rec;
	node.sysctl_size = sizeof(rec);
	return sysctl_lookup(name + 1, 0, oldp, oldlenp, newp, newlen, oname, l, &node);
}

// Reads or changes the vnode limit.
int
sysctl_kern_maxvnodes(SYSCTLFN_ARGS)
{
	struct sysctlnode node = *rnode;
	int old = desiredvnodes;
	int nv = desiredvnodes;
	// The new value lands in nv, so desiredvnodes stays untouched if the lookup fails.
	node.sysctl_data = &nv;
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error || newp == nullptr)
		return error;
	// Set before draining. When the limit falls, the surplus vnodes must go; if they cannot, the
	// old limit returns.
	desiredvnodes = nv;
	if (nv < old) {
		error = vfs_drainvnodes(nv, l != nullptr ? l->l_proc : nullptr);
		if (error) {
			desiredvnodes = old;
			return error;
		}
	}
	// Lets the file systems and the name cache adjust to the new limit, whether it rose or fell.
	vfs_reinit();
	nchreinit();
	return 0;
}

} // namespace

// Exports one record per vnode, mount by mount, skipping mounts that cannot be marked busy at
// once.
int
sysctl_kern_vnode(SYSCTLFN_ARGS)
{
	if (namelen != 0)
		return EOPNOTSUPP;
	if (newp != nullptr)
		return EPERM;
	if (oldp == nullptr) {
		*oldlenp = ((size_t)numvnodes + KINFO_VNODESLOP) * KINFO_VNODE_RECORD;
		return 0;
	}

	char *where = static_cast<char *>(oldp);
	char *bp = where;
	char *ewhere = where + *oldlenp;
	bool ptrs = lwp_is_suser(l);
	struct mount *nmp;
	for (struct mount *mp = tailq_first(&mountlist); mp != nullptr; mp = nmp) {
		if (vfs_busy(mp, LK_OPT_NOWAIT, nullptr)) {
			nmp = tailq_next(mp, &mount::mnt_list);
			continue;
		}
		// Where this mount's records begin, so that a restart overwrites them and keeps those of
		// earlier mounts.
		char *savebp = bp;
	again:
		struct vnode *nvp;
		for (struct vnode *vp = list_first(&mp->mnt_vnodelist); vp != nullptr; vp = nvp) {
			/* It moved while a copy slept: this mount's records start over. */
			if (vp->v_mount != mp) {
				if (kinfo_vdebug)
					printf("kinfo: vp changed\n");
				bp = savebp;
				goto again;
			}
			nvp = list_next(vp, &vnode::v_mntvnodes);
			// The length already copied is reported along with ENOMEM, so the caller can use the
			// part that fits.
			if (bp + KINFO_VNODE_RECORD > ewhere) {
				*oldlenp = (size_t)(bp - where);
				vfs_unbusy(mp);
				return ENOMEM;
			}
			uint8_t rec[KINFO_VNODE_RECORD] = {};
			Rec r{rec, ptrs};
			r.ptr(0, vp);
			encode_vnode(r, 4, vp);
			int error = copy_out(l, rec, bp, sizeof(rec));
			if (error) {
				vfs_unbusy(mp);
				return error;
			}
			bp += KINFO_VNODE_RECORD;
		}
		// The neighbour is read while mp is still busy and cannot be freed.
		nmp = tailq_next(mp, &mount::mnt_list);
		vfs_unbusy(mp);
	}
	*oldlenp = (size_t)(bp - where);
	return 0;
}

// Parents are created before their children, since each path must already exist. conf is a node
// with a handler of its own, so the type number after it reaches sysctl_vfs_generic_conf as
// name[0]. usermount points straight at dovfsusermount, the variable sys_mount tests. fstypes has
// no fixed number and gets one when it is created.
SYSCTL_SETUP(sysctl_vfs_nodes_create, "vfs.generic, kern.maxvnodes and kern.vnode")
{
	/* The top-level nodes, in case this routine runs before their own set-up. */
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "kern",
	    nullptr, nullptr, 0, nullptr, 0, CTL_KERN, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "vfs",
	    nullptr, nullptr, 0, nullptr, 0, CTL_VFS, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "maxvnodes", nullptr, sysctl_kern_maxvnodes, 0, nullptr, 0, CTL_KERN,
	    KERN_MAXVNODES, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT,
	    "vnode", nullptr, sysctl_kern_vnode, 0, nullptr, 0, CTL_KERN, KERN_VNODE, CTL_EOL);

	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE,
	    "generic", nullptr, nullptr, 0, nullptr, 0, CTL_VFS, VFS_GENERIC, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_IMMEDIATE,
	    CTLTYPE_INT, "maxtypenum", nullptr, nullptr, VFS_MAXTYPENUM, nullptr, 0, CTL_VFS,
	    VFS_GENERIC, VFS_MAXTYPENUM_NODE, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "usermount", nullptr, nullptr, 0, &dovfsusermount, 0, CTL_VFS,
	    VFS_GENERIC, VFS_USERMOUNT, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRING,
	    "fstypes", nullptr, sysctl_vfs_generic_fstypes, 0, nullptr, 0, CTL_VFS,
	    VFS_GENERIC, CTL_CREATE, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "conf",
	    nullptr, sysctl_vfs_generic_conf, 0, nullptr, 0, CTL_VFS, VFS_GENERIC, VFS_CONF,
	    CTL_EOL);
}

KERNEL_END
