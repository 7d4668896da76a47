/*
 * In-memory files for program execution, for the host tests and the target test image
 * until name lookup, the vnode I/O calls and the vnode pager are in the kernel. Each file
 * is a vnode of the stand-in's own class (open, close, access, attributes, the vnode lock)
 * on the VFS layer's references and dispatch; the stand-in supplies namei (whole paths),
 * the read operation under the kernel's vn_rdwr, and the page operations under the vnode
 * pager. Each file is {path, bytes, type, mode, uid, gid, links, mount flags, lookup
 * error}. The VFS layer must be started (vfsinit) before
 * the first file is added. Not reentrant; one table for the whole program.
 */
#ifndef _TESTS_COMMON_VNODE_STANDIN_H_
#define _TESTS_COMMON_VNODE_STANDIN_H_

#include "kern/types.h"
#include "kern/vnode.h"

KERNEL_BEGIN
struct lookup_request;
KERNEL_END

namespace vnstandin {
#ifdef VORLIX_HOST
using namespace vx;
#endif

struct File {
	const char	*path;
	const uint8_t	*bytes;
	uint32_t	size;
	vtype	type;
	uint32_t	mode;
	uint32_t	uid, gid, nlink;
	int		mnt_flag;	/* MNT_NOEXEC, MNT_NOSUID */
	int		lookup_error;	/* non-zero: what a lookup of the path fails with */
};

constexpr int MAXFILES = 24;

/* Forgets every file (their pages freed; no reference may remain). */
void reset();
/* Adds a file (the bytes must outlive it); its vnode. */
vnode *add(const File &f);
/* The vnode of a path, or null. */
vnode *lookup(const char *path);
/* Open count, and whether the vnode is locked. */
int opens(const vnode *vp);
bool locked(const vnode *vp);
/* Called after every successful lookup (a test's hook), or null. */
extern void (*after_namei)(struct lookup_request *ndp);

} // namespace vnstandin

#endif
