// ISO 9660 nodes: numbers, the hash, building a node from its directory record, the
// default attributes and time stamps, and the attribute-level vnode operations.
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/stat.h"
#include "kern/subr.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "fs/iso9660/cd9660_node.h"
#include "uvm/uvm_vnode.h"

// Keeps one in-core node per file of a mounted ISO 9660 volume, found through a hash on device and
// node number. cd9660_vget_internal looks there first and otherwise pairs a fresh vnode with a
// zeroed node, hashes it, and fills it from the directory record, Rock Ridge data or the extended
// attributes. The record also fixes the vnode's type and with it the operations vector. Inactive
// and reclaim undo this, and the build's own failure paths rely on them: a vput on a half-built
// node must find fields that are either valid or still zero.
KERNEL_BEGIN

MALLOC_DECLARE(M_ISOFSMNT);

// The nointr allocator means nodes may be taken and returned only from process context, not from
// an interrupt.
POOL_INIT(cd9660_node_pool, sizeof(struct iso_node), 0, 0, 0, "cd9660nopl",
    &pool_allocator_nointr);

const struct genfs_ops cd9660_genfsops = {
	genfs_size,
	nullptr,
	nullptr,
	nullptr,
};

namespace {

struct iso_node **isohashtbl;
// A mask, not a count: the table has isohash + 1 buckets, so walks run up to and including
// isohash.
u_long isohash;

struct iso_node **
hash_bucket(struct iso_node **tbl, u_long mask, dev_t dev, uint32_t inum)
{
	// With node numbers that are byte addresses, records in the same 4096 bytes share a bucket:
	// 40994 >> 12 is 10, as for every number from 40960 to 45055. The mask has to be a power of
	// two minus one.
	return &tbl[(dev + (inum >> 12)) & mask];
}

void
insert_head(struct iso_node **h, struct iso_node *ip)
{
	ip->i_hash_next = *h;
	if (*h != nullptr)
		(*h)->i_hash_prev = &ip->i_hash_next;
	*h = ip;
	// Points at whichever pointer leads to this node, the bucket head or the previous node's next
	// field, so that removal needs neither the bucket nor a walk.
	ip->i_hash_prev = h;
}

enum vtype
mode_to_vtype(uint16_t mode)
{
	switch (mode & S_IFMT) {
	case S_IFREG: return VREG;
	case S_IFDIR: return VDIR;
	case S_IFBLK: return VBLK;
	case S_IFCHR: return VCHR;
	case S_IFLNK: return VLNK;
	case S_IFSOCK: return VSOCK;
	case S_IFIFO: return VFIFO;
	// A mode without type bits, such as 0, ends up here.
	default: return VNON;
	}
}

/* The extended attribute record of the node, read through the node itself. */
const unsigned char *
ext_attr(const unsigned char *isodir, struct iso_node *ip, struct buf *given,
    struct buf **readp)
{
	*readp = nullptr;
	// A buffer passed in stays the caller's: *readp remains null, so the caller's release of
	// *readp touches only what was read here.
	if (given != nullptr)
		return reinterpret_cast<const unsigned char *>(given->b_data);
	struct cd9660_mnt *imp = ip->i_mnt;
	unsigned ealen = isonum_711(isodir + ISO_DR_EXT_ATTR_LENGTH);
	if ((imp->im_flags & CD9660_EXTATTR) == 0 || ealen == 0)
		return nullptr;
	char *p;
	// The attribute record sits in the blocks just before the file data, hence the negative offset
	// from iso_start. With extent 100, length 2 and 2048-byte blocks, iso_start is 102 and offset
	// -4096 reaches block 100. iso_start must therefore be set before this runs.
	if (VOP_BLKATOFF(ip->i_vnode, -((off_t)ealen << imp->im_bshift), &p, readp) != 0) {
		*readp = nullptr;
		return nullptr;
	}
	return reinterpret_cast<const unsigned char *>(p);
}

} // namespace

void
cd9660_init(void)
{
	isohashtbl = static_cast<struct iso_node **>(
	    hashinit((u_int)desiredvnodes, HASH_LIST, M_ISOFSMNT, M_WAITOK, &isohash));
}

void
cd9660_reinit(void)
{
	// The new table is allocated before any node moves, because M_WAITOK may sleep and the old
	// table has to stay complete until then.
	u_long mask;
	auto *tbl = static_cast<struct iso_node **>(
	    hashinit((u_int)desiredvnodes, HASH_LIST, M_ISOFSMNT, M_WAITOK, &mask));
	for (u_long i = 0; i <= isohash; i++)
		while (struct iso_node *ip = isohashtbl[i]) {
			// Taking the node off the old chain advances the loop, since isohashtbl[i] then names
			// the next one. It must precede the insert, which overwrites both link fields.
			cd9660_ihashrem(ip);
			insert_head(hash_bucket(tbl, mask, ip->i_dev, ip->i_number), ip);
		}
	struct iso_node **old = isohashtbl;
	isohashtbl = tbl;
	isohash = mask;
	hashdone(old, M_ISOFSMNT);
}

void
cd9660_done(void)
{
	// The chains are not walked, so the table should be empty by now; a node still hashed would
	// keep a link into freed memory.
	hashdone(isohashtbl, M_ISOFSMNT);
	isohashtbl = nullptr;
}

struct vnode *
cd9660_ihashget(dev_t dev, uint32_t inum)
{
loop:
	for (struct iso_node *ip = *hash_bucket(isohashtbl, isohash, dev, inum); ip != nullptr;
	    ip = ip->i_hash_next)
		if (ip->i_number == inum && ip->i_dev == dev) {
			struct vnode *vp = ip->i_vnode;
			// On success the vnode comes back referenced and locked. A failed vget may have slept
			// while the chain changed, so the search restarts from the bucket instead of following
			// a stale next pointer.
			if (vget(vp, LK_REQ_EXCLUSIVE | LK_OPT_INTERLOCK) != 0)
				goto loop;
			return vp;
		}
	return nullptr;
}

void
cd9660_ihashins(struct iso_node *ip)
{
	/* Locked before it is visible: a second finder waits instead of building it twice. */
	(void)lockmgr(ip->i_vnode->v_vnlock, LK_REQ_EXCLUSIVE, nullptr);
	insert_head(hash_bucket(isohashtbl, isohash, ip->i_dev, ip->i_number), ip);
}

void
cd9660_ihashrem(struct iso_node *ip)
{
	// A null back link marks a node that is not hashed, which makes a second removal harmless; the
	// links are cleared below to keep that true.
	if (ip->i_hash_prev == nullptr)
		return;
	if (ip->i_hash_next != nullptr)
		ip->i_hash_next->i_hash_prev = ip->i_hash_prev;
	*ip->i_hash_prev = ip->i_hash_next;
	ip->i_hash_next = nullptr;
	ip->i_hash_prev = nullptr;
}

// Returns the vnode for ino locked in *vpp, or an error with *vpp null. With isodir null, the
// record is read from the device at the address ino encodes; otherwise the caller's record is used
// and must stay valid throughout the call.
int
cd9660_vget_internal(struct mount *mp, uint32_t ino, struct vnode **vpp, int relocated,
    const unsigned char *isodir)
{
	struct cd9660_mnt *imp = VFSTOISOFS(mp);
	dev_t dev = imp->im_dev;

	// On a hit the node is returned as first built; isodir and relocated are not looked at.
	if ((*vpp = cd9660_ihashget(dev, ino)) != nullptr)
		return 0;
	struct vnode *vp;
	int error = getnewvnode(VT_ISOFS, mp, cd9660_vnodeop_p, &vp);
	if (error) {
		*vpp = nullptr;
		return error;
	}
	auto *ip = static_cast<struct iso_node *>(pool_get(&cd9660_node_pool, PR_MAYSLEEP));
	// Failure paths depend on these zeros: i_mode 0 makes cd9660_inactive recycle the vnode at
	// once, and a null i_devvp tells cd9660_reclaim that no device reference was taken.
	memset(ip, 0, sizeof *ip);
	vp->v_data = ip;
	ip->i_vnode = vp;
	ip->i_dev = dev;
	ip->i_number = ino;
	cd9660_ihashins(ip);

	struct buf *bp = nullptr;
	if (isodir == nullptr) {
		// ino is a byte address on the volume. With 2048-byte blocks, 40994 splits into block 20
		// and offset 34.
		int64_t lbn = (int64_t)(ino >> imp->im_bshift);
		int off = (int)(ino & (uint32_t)imp->im_bmask);
		if (lbn >= imp->volume_space_size) {
			vput(vp);
			printf("fhtovp: lbn exceed volume space %d\n", (int)lbn);
			*vpp = nullptr;
			return ESTALE;
		}
		// The fixed part of the record must fit in the block before its length byte can be read;
		// the full length is checked after the read.
		if (off + ISO_DIRECTORY_RECORD_SIZE > imp->logical_block_size) {
			vput(vp);
			printf("fhtovp: crosses block boundary %d\n", off + ISO_DIRECTORY_RECORD_SIZE);
			*vpp = nullptr;
			return ESTALE;
		}
		// bread counts in DEV_BSIZE units, so the block number is scaled: block 20 of 2048 bytes
		// becomes 80 with 512-byte units.
		error = bread(imp->im_devvp, lbn << (imp->im_bshift - DEV_BSHIFT),
		    imp->logical_block_size, NOCRED, &bp);
		if (error) {
			vput(vp);
			brelse(bp);
			printf("fhtovp: bread error %d\n", error);
			*vpp = nullptr;
			return error;
		}
		const unsigned char *blk = reinterpret_cast<const unsigned char *>(bp->b_data);
		int reclen = blk[off + ISO_DR_LENGTH];
		if (off + reclen > imp->logical_block_size) {
			vput(vp);
			brelse(bp);
			printf("fhtovp: directory crosses block boundary %d[off=%d/len=%d]\n",
			    off + reclen, off, reclen);
			*vpp = nullptr;
			return ESTALE;
		}
		/* What the rest reads of the record must lie inside it. */
		if (iso_record_ok(blk, off, imp->logical_block_size) <= 0) {
			vput(vp);
			brelse(bp);
			*vpp = nullptr;
			return ESTALE;
		}
		// isodir now points into bp, so the buffer is held until the attributes have been taken
		// from the record.
		isodir = blk + off;
	}

	ip->i_mnt = imp;
	ip->i_devvp = imp->im_devvp;
	// This reference is dropped in cd9660_reclaim.
	vref(ip->i_devvp);

	if (relocated) {
		// For a relocated directory, ino gives the block where its contents begin. A provisional
		// iso_start lets offset 0 be read through the node, and the first record found there
		// replaces the one at hand.
		ip->iso_start = ino >> imp->im_bshift;
		if (bp != nullptr)
			brelse(bp);
		bp = nullptr;
		char *p;
		error = VOP_BLKATOFF(vp, 0, &p, &bp);
		if (error) {
			vput(vp);
			*vpp = nullptr;
			return error;
		}
		if (iso_record_ok(reinterpret_cast<const unsigned char *>(bp->b_data), 0,
		    imp->logical_block_size) <= 0) {
			brelse(bp);
			vput(vp);
			*vpp = nullptr;
			return ESTALE;
		}
		isodir = reinterpret_cast<const unsigned char *>(p);
	}

	ip->iso_extent = isonum_733(isodir + ISO_DR_EXTENT);
	ip->i_size = isonum_733(isodir + ISO_DR_SIZE);
	// File data begins after the extended attribute blocks: extent 100 with 2 such blocks gives
	// 102.
	ip->iso_start = ip->iso_extent + isonum_711(isodir + ISO_DR_EXT_ATTR_LENGTH);
	vp->v_type = VNON;

	if (imp->iso_ftype == CD9660_NAMES_RRIP) {
		cd9660_rrip_analyze(isodir, ip, imp);
	} else {
		// The attribute record is read once here and shared by both default routines. If the read
		// fails, eabp stays null and each of them tries for itself.
		struct buf *eabp = nullptr;
		if ((imp->im_flags & CD9660_EXTATTR) && isonum_711(isodir + ISO_DR_EXT_ATTR_LENGTH)) {
			char *p;
			unsigned ealen = isonum_711(isodir + ISO_DR_EXT_ATTR_LENGTH);
			if (VOP_BLKATOFF(vp, -((off_t)ealen << imp->im_bshift), &p, &eabp) != 0)
				eabp = nullptr;
		}
		cd9660_defattr(isodir, ip, eabp);
		cd9660_deftstamp(isodir, ip, eabp);
		if (eabp != nullptr)
			brelse(eabp);
	}
	if (bp != nullptr)
		brelse(bp);

	vp->v_type = mode_to_vtype(ip->i_mode);
	switch (vp->v_type) {
	case VREG:
		uvm_vnp_setsize(vp, ip->i_size);
		break;
	case VCHR:
	case VBLK: {
		vp->v_op = cd9660_specop_p;
		// When the device already has a vnode, the node moves over to that one and the new vnode
		// is discarded.
		struct vnode *nvp = checkalias(vp, ip->i_rdev, mp);
		if (nvp != nullptr) {
			nvp->v_data = vp->v_data;
			// The node now belongs to nvp. The discarded vnode is also switched to the plain
			// device vector, since this file system's inactive and reclaim would follow the null
			// v_data.
			vp->v_data = nullptr;
			VOP_UNLOCK(vp, 0);
			vp->v_op = spec_vnodeop_p;
			vrele(vp);
			vgone(vp);
			(void)lockmgr(nvp->v_vnlock, LK_REQ_EXCLUSIVE, nullptr);
			nvp->v_op = cd9660_specop_p;
			vp = nvp;
			// Hash lookups return i_vnode, so it has to name the surviving vnode.
			ip->i_vnode = vp;
		}
		break;
	}
	case VFIFO:
		vp->v_op = cd9660_fifoop_p;
		break;
	default:
		break;
	}
	if (ip->iso_extent == imp->root_extent)
		vp->v_flag |= VROOT;
	genfs_node_init(vp, &cd9660_genfsops);
	*vpp = vp;
	return 0;
}

void
cd9660_defattr(const unsigned char *isodir, struct iso_node *ip, struct buf *bp)
{
	// Only directories and regular files can be told apart here; other types come from Rock Ridge.
	ip->i_mode = (isodir[ISO_DR_FLAGS] & ISO_FLAG_DIRECTORY) ? uint16_t(S_IFDIR)
	    : uint16_t(S_IFREG);
	ip->i_links = 1;
	struct buf *readbp;
	const unsigned char *ea = ext_attr(isodir, ip, bp, &readbp);
	if (ea != nullptr && ea[ISO_EA_VERSION] == 1) {
		unsigned p0 = ea[ISO_EA_PERM0], p1 = ea[ISO_EA_PERM1];
		uint16_t m = 0;
		// A set bit denies the permission. With p1 0 and p0 0x50, both bits for others are set and
		// the mode is 0550. Write permission is never granted.
		if (!(p1 & 0x10)) m |= 0400;
		if (!(p1 & 0x40)) m |= 0100;
		if (!(p0 & 0x01)) m |= 0040;
		if (!(p0 & 0x04)) m |= 0010;
		if (!(p0 & 0x10)) m |= 0004;
		if (!(p0 & 0x40)) m |= 0001;
		ip->i_mode |= m;
		ip->i_uid = isonum_721(ea + ISO_EA_OWNER);
		ip->i_gid = isonum_721(ea + ISO_EA_GROUP);
	} else {
		ip->i_mode |= 0555;
		ip->i_uid = ip->i_gid = 0;
	}
	if (readbp != nullptr)
		brelse(readbp);
}

void
cd9660_deftstamp(const unsigned char *isodir, struct iso_node *ip, struct buf *bp)
{
	struct buf *readbp;
	const unsigned char *ea = ext_attr(isodir, ip, bp, &readbp);
	if (ea != nullptr && ea[ISO_EA_VERSION] == 1) {
		// Each stamp that fails to convert borrows from another: access time from creation, change
		// time from access, modification time from change. The order matters, as each fallback
		// reads a field filled just before.
		if (!cd9660_tstamp_conv17(ea + ISO_EA_EFFECTIVE, &ip->i_atime))
			cd9660_tstamp_conv17(ea + ISO_EA_CREATION, &ip->i_atime);
		if (!cd9660_tstamp_conv17(ea + ISO_EA_CREATION, &ip->i_ctime))
			ip->i_ctime = ip->i_atime;
		if (!cd9660_tstamp_conv17(ea + ISO_EA_MODIFICATION, &ip->i_mtime))
			ip->i_mtime = ip->i_ctime;
	} else {
		// A directory record carries a single date, so all three stamps share it.
		cd9660_tstamp_conv7(isodir + ISO_DR_DATE, &ip->i_ctime);
		ip->i_atime = ip->i_mtime = ip->i_ctime;
	}
	if (readbp != nullptr)
		brelse(readbp);
}

/* ---- attribute-level vnode operations ---- */

int
cd9660_inactive(void *v)
{
	auto *ap = static_cast<struct vop_inactive_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct iso_node *ip = VTOI9660(vp);
	if (prtactive && vp->v_usecount != 0)
		vprint("cd9660_inactive: pushing active", vp);
	ip->i_flag = 0;
	VOP_UNLOCK(vp, 0);
	// Mode 0 is a node whose build did not finish; recycling it keeps it from being found in the
	// hash later.
	if (ip->i_mode == 0)
		(void)vrecycle(vp, nullptr, ap->a_p);
	return 0;
}

int
cd9660_reclaim(void *v)
{
	auto *ap = static_cast<struct vop_reclaim_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct iso_node *ip = VTOI9660(vp);
	if (prtactive && vp->v_usecount != 0)
		vprint("cd9660_reclaim: pushing active", vp);
	// Unhashed first, so that no lookup can reach the node while it is torn down.
	cd9660_ihashrem(ip);
	cache_purge1(vp, nullptr, PURGE_PARENTS | PURGE_CHILDREN);
	if (ip->i_devvp != nullptr) {
		vrele(ip->i_devvp);
		ip->i_devvp = nullptr;
	}
	pool_put(&cd9660_node_pool, ip);
	vp->v_data = nullptr;
	return 0;
}

int
cd9660_getattr(void *v)
{
	auto *ap = static_cast<struct vop_getattr_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct iso_node *ip = VTOI9660(vp);
	struct vattr *vap = ap->a_vap;
	vap->va_fsid = (int32_t)ip->i_dev;
	vap->va_fileid = (int32_t)ip->i_number;
	vap->va_mode = ip->i_mode & 07777;
	vap->va_nlink = ip->i_links;
	vap->va_uid = ip->i_uid;
	vap->va_gid = ip->i_gid;
	vap->va_atime = {ip->i_atime.tv_sec, ip->i_atime.tv_nsec};
	vap->va_mtime = {ip->i_mtime.tv_sec, ip->i_mtime.tv_nsec};
	vap->va_ctime = {ip->i_ctime.tv_sec, ip->i_ctime.tv_nsec};
	vap->va_rdev = ip->i_rdev;
	vap->va_size = ip->i_size;
	// A symbolic link recorded with size 0 is measured by reading its target into a scratch
	// buffer: if 1012 of 1024 bytes remain, the size is 12. If the read fails, the size stays 0.
	if (ip->i_size == 0 && vp->v_type == VLNK) {
		constexpr int MAXLINK = 1024;
		char *buf = static_cast<char *>(malloc(MAXLINK, M_TEMP, M_WAITOK));
		struct iovec aiov = {buf, MAXLINK};
		struct uio auio = {};
		auio.uio_iov = &aiov;
		auio.uio_iovcnt = 1;
		auio.uio_offset = 0;
		auio.uio_resid = MAXLINK;
		auio.uio_space = UIO_SYSSPACE;
		auio.uio_direction = UIO_READ;
		struct vop_readlink_args rdlnk = {};
		rdlnk.a_desc = &vop_readlink_desc;
		rdlnk.a_vp = vp;
		rdlnk.a_uio = &auio;
		rdlnk.a_cred = ap->a_cred;
		if (cd9660_readlink(&rdlnk) == 0)
			vap->va_size = MAXLINK - auio.uio_resid;
		free(buf, M_TEMP);
	}
	vap->va_flags = 0;
	vap->va_gen = 1;
	vap->va_blocksize = ip->i_mnt->logical_block_size;
	vap->va_bytes = ip->i_size;
	vap->va_type = vp->v_type;
	return 0;
}

int
cd9660_access(void *v)
{
	auto *ap = static_cast<struct vop_access_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct iso_node *ip = VTOI9660(vp);
	if (ap->a_mode & VWRITE) {
		// Files, directories and links live on the read-only medium. Writing to a device or FIFO
		// does not touch it, so those go on to the ordinary permission check.
		switch (vp->v_type) {
		case VDIR:
		case VLNK:
		case VREG:
			return EROFS;
		default:
			break;
		}
	}
	return vaccess(vp->v_type, ip->i_mode & 07777, ip->i_uid, ip->i_gid, (mode_t)ap->a_mode,
	    ap->a_cred);
}

int
cd9660_setattr(void *v)
{
	auto *ap = static_cast<struct vop_setattr_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct vattr *vap = ap->a_vap;
	// VNOVAL marks a field the caller left alone. Wider or signed fields are cut to 32 bits so
	// that they compare equal to it.
	constexpr uint32_t N = (uint32_t)VNOVAL;
	if (vap->va_type != VNON || vap->va_nlink != N || (uint32_t)vap->va_fsid != N ||
	    (uint32_t)vap->va_fileid != N || (uint32_t)vap->va_blocksize != N ||
	    vap->va_rdev != N || (uint32_t)vap->va_bytes != N || vap->va_gen != N ||
	    vap->va_flags != N || vap->va_uid != N || vap->va_gid != N ||
	    (uint32_t)vap->va_atime.tv_sec != N || (uint32_t)vap->va_mtime.tv_sec != N ||
	    vap->va_mode != N)
		return EOPNOTSUPP;
	if (vap->va_size != (uint64_t)(int64_t)VNOVAL) {
		// Devices and FIFOs have no length stored on the volume, so a size change on them is let
		// through; on other types it is refused.
		switch (vp->v_type) {
		case VCHR:
		case VBLK:
		case VFIFO:
			break;
		default:
			return EOPNOTSUPP;
		}
	}
	return VOP_TRUNCATE(vp, (off_t)vap->va_size, 0, ap->a_cred, ap->a_p);
}

int
cd9660_pathconf(void *v)
{
	auto *ap = static_cast<struct vop_pathconf_args *>(v);
	// Only selector 4 depends on the mount: 255 with Rock Ridge names, 37 otherwise. An unlisted
	// selector gives EINVAL and leaves *a_retval untouched.
	switch (ap->a_name) {
	case 1: *ap->a_retval = 1; return 0;
	case 4:
		*ap->a_retval = VTOI9660(ap->a_vp)->i_mnt->iso_ftype == CD9660_NAMES_RRIP ? 255 : 37;
		return 0;
	case 5: *ap->a_retval = 1024; return 0;
	case 6: *ap->a_retval = 512; return 0;
	case 7: *ap->a_retval = 1; return 0;
	case 8: *ap->a_retval = 1; return 0;
	case 10: *ap->a_retval = 1; return 0;
	case 11: *ap->a_retval = 32; return 0;
	default: return EINVAL;
	}
}

int
cd9660_print(void *)
{
	printf("tag VT_ISOFS, isofs vnode\n");
	return 0;
}

KERNEL_END
