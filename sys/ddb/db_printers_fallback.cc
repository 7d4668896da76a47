// Until the VFS brings its printers, each show command that needs one
// says which printer is missing.
#include "ddb/db_printers.h"

KERNEL_BEGIN

__weak void vfs_buf_print(struct buf *, int, db_pr_t pr) { (*pr)("vfs_buf_print: no buffer printer in this kernel\n"); }
__weak void vfs_vnode_print(struct vnode *, int, db_pr_t pr) { (*pr)("vfs_vnode_print: no vnode printer in this kernel\n"); }
__weak void vfs_mount_print(struct mount *, int, db_pr_t pr) { (*pr)("vfs_mount_print: no mount printer in this kernel\n"); }
__weak void namecache_print(struct vnode *, db_pr_t pr) { (*pr)("namecache_print: no name-cache printer in this kernel\n"); }

KERNEL_END
