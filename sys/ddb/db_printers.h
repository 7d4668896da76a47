/*
 * Record printers of other subsystems that the debugger's show commands call. Those of
 * the VFS are weak fallbacks in db_printers_fallback.cc until their owner defines them;
 * db_show_arptab is ARP's (netinet/if_arp.cc).
 */
#ifndef _DDB_DB_PRINTERS_H_
#define _DDB_DB_PRINTERS_H_

#include "kern/types.h"

KERNEL_BEGIN

struct buf;
struct vnode;
struct mount;

typedef void (*db_pr_t)(const char *, ...);
void vfs_buf_print(struct buf *bp, int full, db_pr_t pr);
void vfs_vnode_print(struct vnode *vp, int full, db_pr_t pr);
void vfs_mount_print(struct mount *mp, int full, db_pr_t pr);
void namecache_print(struct vnode *vp, db_pr_t pr);
void db_show_arptab(db_pr_t pr);

KERNEL_END

#endif
