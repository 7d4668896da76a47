// Export lists of file systems served to network clients: the default export, address
// entries kept in per-family radix trees that the routing layer's domains provide, and
// the public file system of the network file server.
#include "kern/systm.h"
#include "kern/cred.h"
#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/vnode.h"

// Decides which network clients may use a mounted file system and under which credential.
// vfs_export applies a request: deletion first, then the public file system if asked for, then
// either the default export or an address entry in the radix tree of its family. vfs_export_lookup
// later finds the record for a client's address and falls back to the default. The mount flags
// tell which of these are in force, so they are set only after the matching step has succeeded.
// nfs_pub is shared by all mounts and describes one public file system at a time.
KERNEL_BEGIN

MALLOC_DEFINE(M_NETADDR, "Export Host", "Export host address structure");

struct nfs_public nfs_pub;

namespace {

constexpr int EXPORT_ADDR_MAX = 224;
constexpr uint8_t AF_INET_EXPORT = 2;
constexpr uint8_t AF_INET6_EXPORT = 24;

/* A socket address as bytes: length, family, port, then the family's fields. */
bool
export_addr_valid(const uint8_t *sa)
{
	switch (sa[1]) {
	case AF_INET_EXPORT:
		// The length must be exact and the port and padding zero, so that equal hosts give equal
		// keys. Bytes 16, 2, 0, 0, 10, 0, 0, 1 and eight zeros pass; the same address with port
		// 2049 (bytes 8, 1) fails.
		if (sa[0] != 16 || sa[2] != 0 || sa[3] != 0)
			return false;
		for (int i = 8; i < 16; i++)
			if (sa[i] != 0)
				return false;
		return true;
	case AF_INET6_EXPORT:
		return sa[0] == 28 && sa[2] == 0 && sa[3] == 0;
	default:
		return false;
	}
}

/* A family's tree comes from the first domain of that family that can attach one. */
int
export_tree_attach(int family, struct radix_node_head **rnhp)
{
	for (struct domain *dom = domains.dh_first; dom != nullptr; dom = dom->dom_next)
		if (dom->dom_family == family && dom->dom_rtattach != nullptr &&
		    (*dom->dom_rtattach)(reinterpret_cast<void **>(rnhp), dom->dom_rtoffset))
			return 0;
	return ENOBUFS;
}

int
free_netcred(struct radix_node *rn, void *)
{
	// The cast holds because the radix nodes come first in the record. hang_addrlist sets the
	// count to 1, so one release frees the record with its address and mask.
	auto *np = reinterpret_cast<struct netcred *>(rn);
	if (--np->netc_refcnt <= 0)
		free(np, M_NETADDR);
	return 0;
}

void
free_addrlist(struct netexport *nep)
{
	for (int i = 0; i < AF_MAX_EXPORT; i++) {
		struct radix_node_head *rnh = nep->ne_rtable[i];
		if (rnh == nullptr)
			continue;
		// The entries go first, then the tree head; clearing the slot lets a later export attach a
		// new tree.
		rt_export_free(rnh, free_netcred, rnh);
		free(rnh, M_RTABLE);
		nep->ne_rtable[i] = nullptr;
	}
}

int
hang_default(struct mount *mp, struct netexport *nep, const struct export_args *argp)
{
	// A mount has one default export. A second is refused until a request with MNT_DELEXPORT
	// clears the flag.
	if (mp->mnt_flag & MNT_DEFEXPORTED)
		return EPERM;
	struct netcred *np = &nep->ne_defexported;
	int error = crcvt(&np->netc_anon, argp->ex_anon);
	if (error)
		return error;
	np->netc_exflags = argp->ex_flags;
	np->netc_anon.cr_ref = 1;
	mp->mnt_flag |= MNT_DEFEXPORTED;
	return 0;
}

/* Copies one address in behind the record and clamps its length byte. */
int
copy_export_addr(const void *uaddr, uint8_t *dst, int len)
{
	int error = copyin(uaddr, dst, (size_t)len);
	if (error)
		return error;
	// The length byte can then never exceed what was copied. If 8 bytes are copied and the byte
	// says 16, it becomes 8 and export_addr_valid rejects the address before reading past it.
	if (dst[0] > len)
		dst[0] = (uint8_t)len;
	return 0;
}

int
hang_addrlist(struct mount *mp, struct netexport *nep, const struct export_args *argp)
{
	if (argp->ex_addrlen == 0)
		return hang_default(mp, nep, argp);
	// At least 4 bytes are needed because the checks read length, family and port. A mask length
	// of 0 means no mask.
	if (argp->ex_addrlen > EXPORT_ADDR_MAX || argp->ex_masklen > EXPORT_ADDR_MAX ||
	    argp->ex_addrlen < 4 || argp->ex_masklen < 0 ||
	    (argp->ex_masklen > 0 && argp->ex_masklen < 4))
		return EINVAL;

	// Record, address and mask share one block, in that order, so a single free releases them all.
	size_t size = sizeof(struct netcred) + (size_t)argp->ex_addrlen + (size_t)argp->ex_masklen;
	auto *np = static_cast<struct netcred *>(malloc(size, M_NETADDR, M_WAITOK | M_ZEROED));
	auto *saddr = reinterpret_cast<uint8_t *>(np + 1);
	uint8_t *smask = nullptr;
	int error = copy_export_addr(argp->ex_addr, saddr, argp->ex_addrlen);
	if (error)
		goto out;
	if (!export_addr_valid(saddr)) {
		error = EINVAL;
		goto out;
	}
	if (argp->ex_masklen) {
		smask = saddr + argp->ex_addrlen;
		error = copy_export_addr(argp->ex_mask, smask, argp->ex_masklen);
		if (error)
			goto out;
		// The mask is checked like an address and must be of the same family, since both go into
		// one tree.
		if (smask[1] != saddr[1] || !export_addr_valid(smask)) {
			error = EINVAL;
			goto out;
		}
	}
	/* The credential is converted first: an entry in the tree is always complete. */
	error = crcvt(&np->netc_anon, argp->ex_anon);
	if (error)
		goto out;
	np->netc_anon.cr_ref = 1;
	{
		int family = saddr[1];
		if (nep->ne_rtable[family] == nullptr) {
			error = export_tree_attach(family, &nep->ne_rtable[family]);
			if (error)
				goto out;
		}
		struct radix_node_head *rnh = nep->ne_rtable[family];
		struct radix_node *rn = rt_export_add(rnh, saddr, smask, np->netc_rnodes);
		// Getting our own nodes back means the entry was inserted. The tree now owns np, so this
		// path returns without reaching the free below.
		if (rn == np->netc_rnodes) {
			np->netc_refcnt = 1;
			np->netc_exflags = argp->ex_flags;
			return 0;
		}
		/* The key exists: the same request again is accepted, another one is not. */
		if (rn == nullptr) {
			rn = rt_export_lookup(rnh, saddr, smask);
			if (rn == nullptr) {
				error = EPERM;
				goto out;
			}
		}
		auto *enp = reinterpret_cast<struct netcred *>(rn);
		// The existing entry stays as it is. The new record is freed either way, also when the
		// repeated request succeeds.
		if (enp->netc_exflags != argp->ex_flags || crcmp(&enp->netc_anon, argp->ex_anon) != 0)
			error = EPERM;
		else
			error = 0;
	}
out:
	free(np, M_NETADDR);
	return error;
}

} // namespace

int
vfs_export(struct mount *mp, struct netexport *nep, struct export_args *argp)
{
	// Deletion comes first, so a request with both MNT_DELEXPORT and MNT_EXPORTED replaces the old
	// list in one call.
	if (argp->ex_flags & MNT_DELEXPORT) {
		if (mp->mnt_flag & MNT_EXPUBLIC) {
			(void)vfs_setpublicfs(nullptr, nullptr, nullptr);
			mp->mnt_flag &= ~MNT_EXPUBLIC;
		}
		free_addrlist(nep);
		mp->mnt_flag &= ~(MNT_EXPORTED | MNT_DEFEXPORTED);
	}
	if (argp->ex_flags & MNT_EXPORTED) {
		if (argp->ex_flags & MNT_EXPUBLIC) {
			int error = vfs_setpublicfs(mp, nep, argp);
			if (error)
				return error;
			mp->mnt_flag |= MNT_EXPUBLIC;
		}
		int error = hang_addrlist(mp, nep, argp);
		if (error)
			return error;
		mp->mnt_flag |= MNT_EXPORTED;
	}
	return 0;
}

int
vfs_setpublicfs(struct mount *mp, struct netexport *, struct export_args *argp)
{
	// A null mount withdraws the public file system; the other arguments are then not used, and
	// repeating the call does nothing.
	if (mp == nullptr) {
		if (nfs_pub.np_valid) {
			nfs_pub.np_valid = 0;
			if (nfs_pub.np_index != nullptr) {
				free(nfs_pub.np_index, M_TEMP);
				nfs_pub.np_index = nullptr;
			}
		}
		return 0;
	}
	// Another mount cannot take over while one is public, but the same mount may set itself again.
	if (nfs_pub.np_valid != 0 && mp != nfs_pub.np_mount)
		return EBUSY;

	memset(&nfs_pub.np_handle, 0, sizeof(nfs_pub.np_handle));
	nfs_pub.np_handle.fh_fsid = mp->mnt_stat.f_fsidx;
	struct vnode *rvp;
	int error = (*mp->mnt_op->vfs_root)(mp, &rvp);
	if (error)
		return error;
	error = (*mp->mnt_op->vfs_vptofh)(rvp, &nfs_pub.np_handle.fh_fid);
	// The root vnode is needed only to make the handle, so it is released before the error is
	// looked at.
	vput(rvp);
	if (error)
		return error;

	if (argp->ex_indexfile != nullptr) {
		auto *idx = static_cast<char *>(malloc(256, M_TEMP, M_WAITOK));
		error = copyinstr(argp->ex_indexfile, idx, 255, nullptr);
		if (error == 0) {
			idx[255] = '\0';
			// The index must be a plain name within a directory, so any slash is refused.
			for (const char *cp = idx; *cp != '\0'; cp++)
				if (*cp == '/') {
					error = EINVAL;
					break;
				}
		}
		if (error) {
			free(idx, M_TEMP);
			return error;
		}
		nfs_pub.np_index = idx;
	}
	nfs_pub.np_mount = mp;
	nfs_pub.np_valid = 1;
	return 0;
}

struct netcred *
vfs_export_lookup(struct mount *mp, struct netexport *nep, const struct sockaddr *nam)
{
	if ((mp->mnt_flag & MNT_EXPORTED) == 0)
		return nullptr;
	struct netcred *np = nullptr;
	if (nam != nullptr) {
		// The second byte of a socket address is its family. It indexes ne_rtable, hence the range
		// check first.
		int family = reinterpret_cast<const uint8_t *>(nam)[1];
		if (family < AF_MAX_EXPORT && nep->ne_rtable[family] != nullptr)
			np = reinterpret_cast<struct netcred *>(
			    rt_export_match(nep->ne_rtable[family], nam));
	}
	// An address entry wins over the default. The result still belongs to the export list, and the
	// caller must not free it.
	if (np == nullptr && (mp->mnt_flag & MNT_DEFEXPORTED))
		np = &nep->ne_defexported;
	return np;
}

KERNEL_END
