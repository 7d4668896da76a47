/*
 * Snapshots of a mounted file system. This kernel does not create them: they come only
 * from the image builder, and a request to take one is declined.
 *
 * A snapshot's pointers are markers (1, 2), its own address (a claimed block) or a
 * copy's address; UFS1 pointers are read unsigned so that no marker or address turns
 * negative on the way to 64 bits.
 */
#include "kern/errno.h"
#include "kern/mount.h"
#include "kern/vnode.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ufs/inode.h"

KERNEL_BEGIN

uint64_t
snapshot_direct_get(const struct inode *ip, int i)
{
	if (ino_ufs1(ip))
		return (uint32_t)ip->i_ondisk->d1.dn_direct[i];
	return (uint64_t)ip->i_ondisk->d2.dn_direct[i];
}

void
snapshot_direct_set(struct inode *ip, int i, uint64_t v)
{
	if (ino_ufs1(ip))
		ip->i_ondisk->d1.dn_direct[i] = (int32_t)(uint32_t)v;
	else
		ip->i_ondisk->d2.dn_direct[i] = (int64_t)v;
}

uint64_t
snapshot_indirect_get(const struct inode *ip, const void *block, int i)
{
	if (ino_ufs1(ip))
		return static_cast<const uint32_t *>(block)[i];
	return static_cast<const uint64_t *>(block)[i];
}

void
snapshot_indirect_set(const struct inode *ip, void *block, int i, uint64_t v)
{
	if (ino_ufs1(ip))
		static_cast<uint32_t *>(block)[i] = (uint32_t)v;
	else
		static_cast<uint64_t *>(block)[i] = v;
}

int
ffs_snapshot(struct mount *, struct vnode *, struct timespec *)
{
	return EOPNOTSUPP;
}

KERNEL_END
