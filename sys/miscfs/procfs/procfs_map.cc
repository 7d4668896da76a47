// procfs "map" and "maps": a process's address map, one line per entry.
#include "miscfs/procfs/procfs.h"

#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/namecache.h"
#include "kern/proc.h"
#include "kern/sysent.h"
#include "kern/uio.h"
#include "kern/vnode_if.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_vmspace.h"

KERNEL_BEGIN

int
procfs_map_path(struct vnode *vp, char *buf, size_t size, struct proc *curp, struct proc *p)
{
	char *bp = buf + size;
	*--bp = '\0';
	struct vnode *dvp = nullptr;
	if (vget(vp, LK_REQ_EXCLUSIVE | LK_RETRY) == 0) {
		char *name = bp;
		if (cache_revlookup(vp, &dvp, &name, buf) == 0)
			bp = name;
		else
			dvp = nullptr;
		vput(vp);
	}
	if (dvp != nullptr) {
		vref(dvp);
		*--bp = '/';
		(void)getcwd_common(dvp, rootvnode, &bp, buf, (int)(size / 2), 1, curp);
		vrele(dvp);
	}
	/* The emulation's prefix is not shown to a caller of the same emulation. */
	if (curp != nullptr && curp->p_emul == p->p_emul && p->p_emul != nullptr &&
	    p->p_emul->e_path != nullptr) {
		size_t n = strlen(p->p_emul->e_path);
		if (n > 0 && strncmp(bp, p->p_emul->e_path, n) == 0)
			bp += n;
	}
	size_t len = strlen(bp);
	memmove(buf, bp, len + 1);
	return 0;
}

int
procfs_domap(struct proc *curp, struct proc *p, struct procfs_node *pfs, struct uio *uio,
    int compat)
{
	if (uio->uio_direction != UIO_READ)
		return EOPNOTSUPP;
	if (uio->uio_offset != 0)
		return 0;
	struct vmspace *vm = p->p_vmspace;
	if (vm == nullptr)
		return 0;
	struct vm_map *map = vmspace_map(vm);
	bool own = curp != nullptr && curp->p_vmspace == vm;
	if (!own) {
		if (map->flags & VM_MAP_INTRSAFE)
			panic("vm_map_lock_read: intrsafe Map");
		vm_map_lock_read(map);
	}
	char buf[256];
	char *path = nullptr;
	int error = 0;
	for (struct uvm_map_entry *e = map->header.next; e != &map->header && uio->uio_resid > 0;
	    e = e->next) {
		if (UVM_ET_ISSUBMAP(e))
			continue;
		int len;
		if (compat) {
			uint32_t dev = 0, ino = 0;
			const char *name = "";
			struct uvm_object *obj = e->object.uvm_obj;
			if (UVM_ET_ISOBJ(e) && obj != nullptr && UVM_OBJ_IS_VNODE(obj)) {
				auto *vp = reinterpret_cast<struct vnode *>(obj);
				struct vattr va;
				if (vp != pfs->pfs_vnode &&
				    VOP_GETATTR(vp, &va, curp->p_cred->pc_ucred, curp) == 0) {
					dev = (uint32_t)va.va_fsid;
					ino = (uint32_t)va.va_fileid;
					if (path == nullptr)
						path = static_cast<char *>(
						    malloc(4096, M_TEMP, M_WAITOK | M_MAYFAIL));
					if (path == nullptr) {
						error = ENOMEM;
						break;
					}
					(void)procfs_map_path(vp, path, 4096, curp, p);
					name = path;
				}
			}
			len = snprintf(buf, sizeof buf, "%0*lx-%0*lx %c%c%c%c %0*lx %02x:%02x %ld     %s\n",
			    8, (unsigned long)e->start, 8, (unsigned long)e->end,
			    (e->prot & 1) ? 'r' : '-', (e->prot & 2) ? 'w' : '-', (e->prot & 4) ? 'x' : '-',
			    UVM_ET_ISCOPYONWRITE(e) ? 'p' : 's', 8, (unsigned long)e->offset,
			    (unsigned)((dev >> 8) & 0xfff), (unsigned)(((dev & 0xfff00000) >> 12) | (dev & 0xff)),
			    (long)ino, name);
		} else {
			len = snprintf(buf, sizeof buf, "0x%lx 0x%lx %c%c%c %c%c%c %s %s %d %d %d\n",
			    (unsigned long)e->start, (unsigned long)e->end,
			    (e->prot & 1) ? 'r' : '-', (e->prot & 2) ? 'w' : '-', (e->prot & 4) ? 'x' : '-',
			    (e->max_prot & 1) ? 'r' : '-', (e->max_prot & 2) ? 'w' : '-',
			    (e->max_prot & 4) ? 'x' : '-', UVM_ET_ISCOPYONWRITE(e) ? "COW" : "NCOW",
			    UVM_ET_ISNEEDSCOPY(e) ? "NC" : "NNC", e->inherit, e->wirings, e->advice);
		}
		if (len < 0 || (size_t)len >= sizeof buf)
			len = (int)sizeof buf - 1;
		if ((uint32_t)len > uio->uio_resid) {
			error = EFBIG;
			break;
		}
		if ((error = uiomove(buf, (size_t)len, uio)) != 0)
			break;
	}
	if (!own)
		vm_map_unlock_read(map);
	if (path != nullptr)
		free(path, M_TEMP);
	return error;
}

KERNEL_END
