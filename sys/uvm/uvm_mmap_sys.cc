// The memory system calls: mapping files, devices and anonymous memory, unmapping,
// protection, inheritance, advice, wiring, flushing, residency and the break. User
// addresses are 32-bit values here, so a wrapping range is found on the host as on the
// board.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/param.h"
#include "kern/cred.h"
#include "kern/file.h"
#include "kern/filedesc.h"
#include "kern/lwp.h"
#include "kern/mount.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/sysent.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "machine/pmap.h"
#include "machine/vmparam.h"
#include "uvm/uvm_amap.h"
#include "uvm/uvm_anon.h"
#include "uvm/uvm_pager.h"
#include "uvm/uvm_device.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_mmap.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_vmspace.h"

// Checks and page-rounds the user's arguments, then hands the work to the process's uvm map.
// sys_mmap settles the address, the file and the protection ceiling; uvm_mmap then attaches the
// vnode or device object, enters the mapping and wires it if asked. The handlers given an address
// and length turn them into a page range for a map operation, while sys_mincore walks the entries
// itself under the read lock. sys_obreak keeps the heap's size in vm_data_pages, which sys_mmap
// reads for its own data limit. Results are 0 or an errno number, and only sys_mmap stores through
// retval.
KERNEL_BEGIN

namespace {

/* File flags that forbid writing through a shared mapping: snapshot, system append-only
 * and immutable, user append-only and immutable. */
constexpr uint32_t NOWRITE_FILE_FLAGS = 0x00200000 | 0x00040000 | 0x00020000 | 0x4 | 0x2;

struct ucred *
proc_cred(struct proc *p)
{
	return p->p_cred != nullptr ? p->p_cred->pc_ucred : nullptr;
}

// The limit is a signed 64-bit byte count, so callers can subtract usage from it and compare
// without wrapping.
int64_t
soft_limit(struct proc *p, int which)
{
	return p->p_limit->pl_rlimit[which].rlim_cur;
}

/* Page rounding of a user range: the address's page offset moves into the length. */
void
page_round(uint32_t *addr, uint32_t *size)
{
	// With 4096-byte pages, address 0x1234 and size 0x100 become 0x1000 and 0x1000. A zero size
	// stays zero only for an aligned address; 0x1234 with size 0 becomes one page.
	uint32_t pageoff = *addr & PAGE_MASK;
	*addr -= pageoff;
	*size = (uint32_t)((*size + pageoff + PAGE_MASK) & ~(uint32_t)PAGE_MASK);
}

// A range that ends exactly at 4 GiB counts as wrapping too: 0xfffff000 + 0x1000 is 0, which is
// below the start. A zero size never wraps.
bool
wraps(uint32_t addr, uint32_t size)
{
	return (uint32_t)(addr + size) < addr;
}

struct vm_map *
proc_map(struct proc *p)
{
	return &p->p_vmspace->vm_map;
}

} // namespace

// On success *addr holds the address really used, which may differ from the hint unless MAP_FIXED
// is set. The caller must pass an already rounded size and a position matching it; a zero size
// succeeds without touching the map.
int
uvm_mmap(struct vm_map *map, vaddr_t *addr, vsize_t size, int prot, int maxprot, int flags,
    struct vnode *vp, int64_t foff, uint64_t locklimit)
{
	/* 1. */
	if (size == 0)
		return 0;
	// The second test refuses a protection that asks for any bit outside maxprot.
	if ((foff & PAGE_MASK) != 0 || (prot & maxprot) != prot)
		return EINVAL;

	/*
	 * 2, 3. Every check comes before a fixed request's range is cleared, so that a
	 * refused call leaves the caller's memory as it was.
	 */
	int uvmflag = 0;
	if (flags & MAP_FIXED) {
		if ((*addr & PAGE_MASK) != 0)
			return EINVAL;
		uvmflag |= UVM_FLAG_FIXED;
	} else
		*addr = round_page(*addr);
	// An align of 0 tells uvm_map that there is no wish beyond page alignment.
	vsize_t align = 0;
	// The top byte of flags holds the base-2 logarithm of the alignment: 0x10000000 gives a = 16
	// and align = 0x10000.
	uint32_t a = ((uint32_t)flags & MAP_ALIGNMENT_MASK) >> MAP_ALIGNMENT_SHIFT;
	if (a != 0) {
		// Checked before the shift, because user addresses have 32 bits and a larger shift count
		// has no meaning for them.
		if (a >= 32)
			return EINVAL;
		align = (vsize_t)1 << a;
		if (align < PAGE_SIZE)
			return EINVAL;
		if (align >= vm_map_max(map))
			return ENOMEM;
		// A fixed address cannot be moved to suit the alignment, so it must satisfy it already;
		// align is then cleared as nothing is left to choose.
		if (flags & MAP_FIXED) {
			if ((*addr & (align - 1)) != 0)
				return EINVAL;
			align = 0;
		}
	}

	/* 4, 5. */
	struct uvm_object *uobj = nullptr;
	int advice = UVM_ADV_NORMAL;
	int64_t uoff = foff;
	// Anonymous memory has no object, hence the offset of -1. A shared mapping gets its amap at
	// once so that later sharers find the same one; a private mapping is copy-on-write and can
	// wait for its first write.
	if (vp == nullptr) {
		uoff = -1;
		uvmflag |= (flags & MAP_SHARED) ? UVM_FLAG_AMAPNOW : UVM_FLAG_COW;
	} else {
		if ((prot & VM_PROT_EXECUTE) && vn_noexec_mount(vp))
			return EACCES;
		// Writes to a private mapping land in anonymous copies, so the object itself is never
		// asked for write access.
		int accessprot = (flags & MAP_SHARED) ? maxprot : (maxprot & ~VM_PROT_WRITE);
		if (vp->v_type == VCHR) {
			dev_t dev = vp->v_rdev;
			/* Some devices refuse the access asked but allow less. */
			for (int acc = accessprot; uobj == nullptr && acc > 0; acc--)
				uobj = udv_attach(&dev, acc, foff, size);
			advice = UVM_ADV_RANDOM;
		} else {
			struct proc *p = curlwp != nullptr ? curlwp->l_proc : nullptr;
			// The file system may refuse the mapping here, before any reference is taken, so a
			// plain return is enough.
			int error = VOP_MMAP(vp, 0, p != nullptr ? proc_cred(p) : nullptr, p);
			if (error != 0)
				return error;
			uobj = uvn_attach(vp, accessprot);
			if (uobj != nullptr) {
				// The mapping keeps its own vnode reference, so it outlives the descriptor through
				// which the file was opened.
				vref(vp);
				if (prot & VM_PROT_EXECUTE)
					vn_markexec(vp);
			}
		}
		if (uobj == nullptr)
			return vp->v_type == VREG ? ENOMEM : EINVAL;
		if (flags & MAP_SHARED) {
			// maxprot decides, not prot: a mapping entered read-only may still be made writable
			// later through sys_mprotect.
			if (maxprot & VM_PROT_WRITE)
				vp->v_flag |= VWRITEMAP;
		} else
			uvmflag |= UVM_FLAG_COW;
	}

	/* 6. The old mappings of a fixed range go only now. */
	if (flags & MAP_FIXED)
		uvm_unmap1(map, *addr, *addr + size, 0);
	uvmflag = UVM_MAPFLAG(prot, maxprot, (flags & MAP_SHARED) ? INH_SHARE : INH_COPY, advice,
	    uvmflag);
	int error = uvm_map(map, addr, size, uobj, uoff, align, uvmflag);
	// No map entry took over the attached object, so its reference goes back through its pager.
	if (error != 0) {
		if (uobj != nullptr)
			uobj->pgops->op_detach(uobj);
		return error;
	}

	/* 7. */
	if (prot == VM_PROT_NONE)
		return 0;
	// VM_MAP_LOCKFUTURE is read under the map lock, and the lock stays held up to the wiring call,
	// which is told so by PAGEABLE_LOCKED_IN and releases it.
	vm_map_lock(map);
	if ((flags & MAP_WIREDOWN) == 0 && (map->flags & VM_MAP_LOCKFUTURE) == 0) {
		vm_map_unlock(map);
		return 0;
	}
	/* 8. */
	if ((int64_t)(size >> PAGE_SHIFT) + uvmexp.wired > uvmexp.wired_max ||
	    (locklimit != 0 && (uint64_t)size + ((uint64_t)map->pmap->pm_stats.wired_count <<
	    PAGE_SHIFT) > locklimit)) {
		// uvm_unmap1 takes the map lock itself, so it must be dropped first.
		vm_map_unlock(map);
		uvm_unmap1(map, *addr, *addr + size, 0);
		return ENOMEM;
	}
	error = uvm_map_pageable(map, *addr, *addr + size, false, PAGEABLE_LOCKED_IN);
	if (error != 0) {
		uvm_unmap1(map, *addr, *addr + size, 0);
		return error;
	}
	return 0;
}

// Steps 1 to 3 settle flags, size and address, 4 and 5 find the file and the protection ceiling, 6
// applies the data limit, and 7 calls uvm_mmap.
int
sys_mmap(struct lwp *l, const void *v, register_t *retval)
{
	auto *uap = static_cast<const struct sys_mmap_args *>(v);
	struct proc *p = l->l_proc;
	int prot = uap->prot & VM_PROT_ALL;
	int flags = uap->flags;
	uint32_t addr = uap->addr;
	int64_t pos = uap->pos;

	/* 1. */
	if (flags & MAP_OLDCOPY)
		flags = (flags & ~MAP_OLDCOPY) | MAP_PRIVATE;
	if ((flags & (MAP_SHARED | MAP_PRIVATE)) == (MAP_SHARED | MAP_PRIVATE))
		return EINVAL;

	/* 2. */
	uint32_t pageoff = (uint32_t)(pos & PAGE_MASK);
	// The position is cut down to a page and the size grows to cover the cut. With 4096-byte
	// pages, pos 0x1234 and len 0x100 give pos 0x1000 and size 0x1000, and the caller gets the
	// mapped address plus 0x234.
	pos -= pageoff;
	uint32_t size = (uint32_t)(((uint64_t)uap->len + pageoff + PAGE_MASK) & ~(uint64_t)PAGE_MASK);
	if ((int32_t)size < 0)
		return EINVAL;

	/* 3. */
	struct vm_map *map = proc_map(p);
	if (flags & MAP_FIXED) {
		// A fixed address must have the same offset within its page as the file position, so it is
		// aligned once pageoff is taken off.
		addr -= pageoff;
		if ((addr & PAGE_MASK) != 0)
			return EINVAL;
		// A range that wraps to a low end passes this test and is caught by the next: 0xfffff000 +
		// 0x2000 ends at 0x1000, which gives EOVERFLOW.
		if ((uint32_t)(addr + size) > VM_MAXUSER_ADDRESS)
			return EFBIG;
		if (wraps(addr, size))
			return EOVERFLOW;
	} else if (addr == 0 || (flags & MAP_HINTFIXED) == 0) {
		// A hint without MAP_HINTFIXED only counts on the far side of the default address: above
		// it in a map filled upwards, below it in one filled from the top. Address 0 always yields
		// the default.
		uint32_t d = (uint32_t)p->p_emul->e_vm_default_addr(p, p->p_vmspace->vm_data_addr,
		    size);
		if (addr == 0 || (map->flags & VM_MAP_HIGHFIRST) == 0)
			addr = addr > d ? addr : d;
		else
			addr = addr < d ? addr : d;
	}

	/* 4, 5. */
	struct vnode *vp = nullptr;
	struct file *fp = nullptr;
	int maxprot;
	if (flags & MAP_ANON) {
		if (uap->fd != -1)
			return EINVAL;
		maxprot = VM_PROT_ALL;
		pos = 0;
	} else {
		fp = fd_getfile(p->p_fd, uap->fd);
		if (fp == nullptr)
			return EBADF;
		if (fp->f_type != FT_VNODE)
			return ENODEV;
		vp = static_cast<struct vnode *>(fp->f_data);
		if (vp->v_type != VREG && vp->v_type != VCHR && vp->v_type != VBLK)
			return ENODEV;
		// Character devices interpret the position themselves, so the sign and overflow tests
		// apply to files and block devices alone.
		if (vp->v_type != VCHR) {
			if (pos < 0)
				return EINVAL;
			if ((uint64_t)pos + size > (uint64_t)0x7fffffffffffffffULL)
				return EOVERFLOW;
		}
		// From here on each way out must drop this use of the file; the returns above took none.
		file_use(fp);
		if (vp->v_type == VCHR && vp->v_rdev == zerodev) {
			// Clearing fp as well as vp keeps the later exits from dropping the use a second time.
			file_unuse(fp, p);
			fp = nullptr;
			vp = nullptr;
			flags |= MAP_ANON;
			maxprot = VM_PROT_ALL;
			pos = 0;
		} else {
			/* a. */
			if ((flags & (MAP_SHARED | MAP_PRIVATE)) == 0)
				flags |= vp->v_type == VCHR ? MAP_SHARED : MAP_PRIVATE;
			// A private mapping of a character device is turned into a shared one, so device
			// mappings never get copy-on-write.
			if (vp->v_type == VCHR && (flags & MAP_PRIVATE)) {
				flags &= ~MAP_PRIVATE;
				flags |= MAP_SHARED;
			}
			/* b. */
			maxprot = VM_PROT_EXECUTE;
			int error = 0;
			if (fp->f_flags & FF_READ)
				maxprot |= VM_PROT_READ;
			else if (prot & VM_PROT_READ)
				error = EACCES;
			/* c, d. */
			if (error == 0 && (flags & MAP_SHARED)) {
				if (fp->f_flags & FF_WRITE) {
					struct vattr va;
					error = VOP_GETATTR(vp, &va, proc_cred(p), p);
					if (error == 0) {
						// A protected file can still be mapped shared for reading, but maxprot
						// then lacks write, so the mapping cannot gain it later.
						if (va.va_flags & NOWRITE_FILE_FLAGS) {
							if (prot & VM_PROT_WRITE)
								error = EPERM;
						} else
							maxprot |= VM_PROT_WRITE;
					}
				} else if (prot & VM_PROT_WRITE)
					error = EACCES;
			} else if (error == 0)
				maxprot |= VM_PROT_WRITE;
			if (error != 0) {
				file_unuse(fp, p);
				return error;
			}
		}
	}

	/* 6. */
	if ((flags & MAP_ANON) != 0 || ((flags & MAP_PRIVATE) != 0 && (prot & VM_PROT_WRITE))) {
		// Only memory that may need anonymous pages is charged. With a 16 MiB limit and 3 MiB of
		// heap, a request of up to 13 MiB passes; the heap count itself is not changed by mapping.
		int64_t allowance = soft_limit(p, RLIMIT_DATA) -
		    (int64_t)PAGE_SIZE * p->p_vmspace->vm_data_pages;
		if ((int64_t)size > allowance) {
			if (fp != nullptr)
				file_unuse(fp, p);
			return ENOMEM;
		}
	}

	/* 7. */
	vaddr_t va = addr;
	int error = uvm_mmap(map, &va, size, prot, maxprot, flags, vp, pos,
	    (uint64_t)soft_limit(p, RLIMIT_MEMLOCK));
	if (fp != nullptr)
		file_unuse(fp, p);
	// Adding pageoff back makes the result point at the byte the caller asked for, not at the
	// start of its page.
	if (error == 0)
		*retval = (register_t)(uint32_t)(va + pageoff);
	return error;
}

int
sys_munmap(struct lwp *l, const void *v, register_t *)
{
	auto *uap = static_cast<const struct sys_munmap_args *>(v);
	uint32_t addr = uap->addr, size = uap->len;
	page_round(&addr, &size);
	if ((int32_t)size < 0)
		return EINVAL;
	if (size == 0)
		return 0;
	if ((uint32_t)(addr + size) > VM_MAXUSER_ADDRESS || wraps(addr, size))
		return EINVAL;
	struct vm_map *map = proc_map(l->l_proc);
	struct uvm_map_entry *dead;
	vm_map_lock(map);
	// Entries are unlinked under the lock but detached after it, because dropping the last
	// reference to an object can sleep or do I/O.
	uvm_unmap_remove(map, addr, (vaddr_t)addr + size, &dead, nullptr);
	vm_map_unlock(map);
	if (dead != nullptr)
		uvm_unmap_detach(dead, 0);
	return 0;
}

// No range is refused here, unlike in sys_munmap; bits outside VM_PROT_ALL are masked off, and the
// final false changes the current protection, not the maximum.
int
sys_mprotect(struct lwp *l, const void *v, register_t *)
{
	auto *uap = static_cast<const struct sys_mprotect_args *>(v);
	uint32_t addr = uap->addr, size = uap->len;
	page_round(&addr, &size);
	/* The end as the board computes it: a wrapped range is clamped to nothing by the map. */
	vaddr_t end = (uint32_t)(addr + size);
	return uvm_map_protect(proc_map(l->l_proc), addr, end, uap->prot & VM_PROT_ALL, false);
}

int
sys_minherit(struct lwp *l, const void *v, register_t *)
{
	auto *uap = static_cast<const struct sys_minherit_args *>(v);
	uint32_t addr = uap->addr, size = uap->len;
	page_round(&addr, &size);
	if ((int32_t)size < 0)
		return EINVAL;
	return uvm_map_inherit(proc_map(l->l_proc), addr, (vaddr_t)addr + size, uap->inherit);
}

int
sys_madvise(struct lwp *l, const void *v, register_t *)
{
	auto *uap = static_cast<const struct sys_madvise_args *>(v);
	uint32_t addr = uap->addr, size = uap->len;
	page_round(&addr, &size);
	// Unlike sys_munmap, a zero length is an error here.
	if ((int32_t)size <= 0)
		return EINVAL;
	struct vm_map *map = proc_map(l->l_proc);
	vaddr_t end = (vaddr_t)addr + size;
	switch (uap->behav) {
	case UVM_ADV_NORMAL:
	case UVM_ADV_RANDOM:
	case UVM_ADV_SEQUENTIAL:
		return uvm_map_advice(map, addr, end, uap->behav);
	// Advice to read ahead is accepted and has no effect.
	case MADV_WILLNEED:
		return 0;
	// The pages are only made early candidates for reuse and keep their contents; MADV_FREE below
	// gives them up.
	case MADV_DONTNEED:
		return uvm_map_clean(map, addr, end, PGO_DEACTIVATE);
	case MADV_FREE:
		return uvm_map_clean(map, addr, end, PGO_FREE);
	default:
		return EINVAL;
	}
}

int
sys_mlock(struct lwp *l, const void *v, register_t *)
{
	auto *uap = static_cast<const struct sys_mlock_args *>(v);
	struct proc *p = l->l_proc;
	uint32_t addr = uap->addr, size = uap->len;
	page_round(&addr, &size);
	if (wraps(addr, size))
		return EINVAL;
	struct vm_map *map = proc_map(p);
	if ((int64_t)(size >> PAGE_SHIFT) + uvmexp.wired > uvmexp.wired_max)
		return EAGAIN;
	// Pages of the range that are wired already count twice, in size and in wired_count, so
	// locking a range again can reach the limit sooner.
	if ((int64_t)size + ((int64_t)map->pmap->pm_stats.wired_count << PAGE_SHIFT) >
	    soft_limit(p, RLIMIT_MEMLOCK))
		return EAGAIN;
	int error = uvm_map_pageable(map, addr, (vaddr_t)addr + size, false, 0);
	// Unmapped pages in the range are reported as ENOMEM, as the mlock interface requires, where
	// the map layer says EFAULT.
	return error == EFAULT ? ENOMEM : error;
}

int
sys_munlock(struct lwp *l, const void *v, register_t *)
{
	auto *uap = static_cast<const struct sys_munlock_args *>(v);
	uint32_t addr = uap->addr, size = uap->len;
	page_round(&addr, &size);
	if (wraps(addr, size))
		return EINVAL;
	int error = uvm_map_pageable(proc_map(l->l_proc), addr, (vaddr_t)addr + size, true, 0);
	return error == EFAULT ? ENOMEM : error;
}

int
sys_mlockall(struct lwp *l, const void *v, register_t *)
{
	auto *uap = static_cast<const struct sys_mlockall_args *>(v);
	int flags = uap->flags;
	if (flags == 0 || (flags & ~(MCL_CURRENT | MCL_FUTURE)) != 0)
		return EINVAL;
	return uvm_map_pageable_all(proc_map(l->l_proc), flags,
	    (vsize_t)soft_limit(l->l_proc, RLIMIT_MEMLOCK));
}

// Flags of 0 ask the map to unwire everything and forget future locking; the call reports success
// whatever the map returns.
int
sys_munlockall(struct lwp *l, const void *, register_t *)
{
	(void)uvm_map_pageable_all(proc_map(l->l_proc), 0, 0);
	return 0;
}

int
sys___msync13(struct lwp *l, const void *v, register_t *)
{
	auto *uap = static_cast<const struct sys___msync13_args *>(v);
	int flags = uap->flags;
	/* 1. */
	if ((flags & ~(MS_ASYNC | MS_SYNC | MS_INVALIDATE)) != 0 ||
	    (flags & (MS_ASYNC | MS_SYNC | MS_INVALIDATE)) == 0 ||
	    (flags & (MS_ASYNC | MS_SYNC)) == (MS_ASYNC | MS_SYNC))
		return EINVAL;
	// MS_INVALIDATE alone is treated as synchronous.
	if ((flags & (MS_ASYNC | MS_SYNC)) == 0)
		flags |= MS_SYNC;
	/* 2. */
	uint32_t addr = uap->addr, size = uap->len;
	page_round(&addr, &size);
	if (wraps(addr, size))
		return EINVAL;
	struct vm_map *map = proc_map(l->l_proc);
	vaddr_t start = addr, end = (vaddr_t)addr + size;
	/* 3. */
	if (size == 0) {
		// A zero length flushes the whole entry holding the address. Its bounds are copied out
		// because the entry may change once the read lock is dropped.
		struct uvm_map_entry *entry;
		vm_map_lock_read(map);
		bool found = uvm_map_lookup_entry(map, addr, &entry);
		if (found) {
			start = entry->start;
			end = entry->end;
		}
		vm_map_unlock_read(map);
		if (!found)
			return EINVAL;
	}
	/* 4. */
	int uvmflags = PGO_CLEANIT;
	if (flags & MS_INVALIDATE)
		uvmflags |= PGO_FREE;
	if (flags & MS_SYNC)
		uvmflags |= PGO_SYNCIO;
	return uvm_map_clean(map, start, end, uvmflags);
}

int
sys_mincore(struct lwp *l, const void *v, register_t *)
{
	auto *uap = static_cast<const struct sys_mincore_args *>(v);
	struct proc *p = l->l_proc;
	uint32_t start = uap->addr;
	/* 1. */
	if ((start & PAGE_MASK) != 0)
		return EINVAL;
	// The sum is made in 64 bits and cut to 32, so a range reaching 4 GiB gives an end at or below
	// start. Start 0xfffff000 with length 0x1000 ends at 0 and is refused, as is a zero length.
	uint32_t end = (uint32_t)((start + (uint64_t)uap->len + PAGE_MASK) & ~(uint64_t)PAGE_MASK);
	if (end <= start)
		return EINVAL;
	/* 2. */
	uint32_t npgs = (end - start) >> PAGE_SHIFT;
	void *vec = reinterpret_cast<void *>((uintptr_t)uap->vec);
	// The vector takes one byte per page, so npgs is also its length in bytes. It is wired first
	// so that storing a byte does not fault while the map is locked.
	int error = uvm_vslock(p, vec, npgs, VM_PROT_WRITE);
	if (error != 0)
		return error;
	/* 3. */
	struct vm_map *map = proc_map(p);
	vm_map_lock_read(map);
	struct uvm_map_entry *entry;
	if (!uvm_map_lookup_entry(map, start, &entry)) {
		error = ENOMEM;
		goto out;
	}
	for (uint32_t va = start; entry != &map->header && entry->start < end;
	    entry = entry->next) {
		KASSERT(!UVM_ET_ISSUBMAP(entry));
		KASSERT(va >= entry->start);
		// A hole before end gives ENOMEM; bytes already stored for earlier pages stay written.
		if (entry->end < end && (entry->next == &map->header ||
		    entry->next->start > entry->end)) {
			error = ENOMEM;
			goto out;
		}
		struct uvm_object *uobj = entry->object.uvm_obj;
		struct amap *amap = entry->overlay.amap;
		uint32_t lim = end < entry->end ? end : (uint32_t)entry->end;
		// Device memory has no pages that can be paged out, so it is reported resident throughout.
		if (uobj != nullptr && uobj->pgops == &uvm_deviceops) {
			for (; va < lim; va += PAGE_SIZE, vec = static_cast<char *>(vec) + 1)
				(void)subyte(vec, 1);
			continue;
		}
		KASSERT(uobj == nullptr || uobj != uvm.kernel_object);
		for (; va < lim; va += PAGE_SIZE, vec = static_cast<char *>(vec) + 1) {
			int pgi = 0;
			if (amap != nullptr) {
				// The anonymous layer lies over the object and is asked first; an anon without a
				// page is not resident.
				struct anon *anon = amap_lookup(&entry->overlay, va - entry->start);
				if (anon != nullptr && anon->an_page != nullptr)
					pgi = 1;
			}
			if (pgi == 0 && uobj != nullptr && uvm_pagelookup(uobj,
			    (uint64_t)(entry->offset + (int64_t)(va - entry->start))) != nullptr)
				pgi = 1;
			(void)subyte(vec, pgi);
		}
	}
out:
	/* 4. */
	vm_map_unlock_read(map);
	// The user's original pointer is used, because vec has moved on with each byte stored.
	uvm_vsunlock(p, reinterpret_cast<void *>((uintptr_t)uap->vec), npgs);
	return error;
}

int
sys_obreak(struct lwp *l, const void *v, register_t *)
{
	auto *uap = static_cast<const struct sys_obreak_args *>(v);
	struct proc *p = l->l_proc;
	struct vmspace *vm = p->p_vmspace;
	/* 1. */
	vaddr_t nbreak = round_page((uint32_t)uap->nsize);
	// Here obreak is the start of the data segment; after the limit check it is reused for the
	// current break.
	vaddr_t obreak = vm->vm_data_addr;
	/* Below the data segment's start: the segment cannot shrink past its own start. */
	if (nbreak < obreak)
		return EINVAL;
	if (nbreak > obreak && (int64_t)(nbreak - obreak) > soft_limit(p, RLIMIT_DATA))
		return ENOMEM;
	/* 2. */
	obreak = round_page(vm->vm_data_addr + (vaddr_t)PAGE_SIZE * (vaddr_t)vm->vm_data_pages);
	// With 4096-byte pages, data at 0x10000, three pages in use and nsize 0x14800, the new break
	// is 0x15000 and the old 0x13000, so two pages are added.
	if (nbreak == obreak)
		return 0;
	/* 3. */
	if (nbreak > obreak) {
		vaddr_t va = obreak;
		// The new range must start exactly at the old break, so a mapping in the way makes the
		// call fail. The amap slack leaves room for later growth.
		int error = uvm_map(&vm->vm_map, &va, nbreak - obreak, nullptr, -1, 0,
		    UVM_MAPFLAG(VM_PROT_READ | VM_PROT_WRITE, VM_PROT_ALL, INH_COPY, UVM_ADV_NORMAL,
		    UVM_FLAG_AMAPNOW | UVM_FLAG_FIXED | UVM_FLAG_COW | UVM_FLAG_AMAPSLACK));
		if (error != 0) {
			uprintf("sbrk: grow %ld failed, error = %d\n", (long)(nbreak - obreak), error);
			return error;
		}
		// The count changes only after the mapping succeeded, so it keeps matching the mapped
		// heap.
		vm->vm_data_pages += (int)((nbreak - obreak) >> PAGE_SHIFT);
	} else {
		/* 4. */
		uvm_deallocate(&vm->vm_map, nbreak, obreak - nbreak);
		vm->vm_data_pages -= (int)((obreak - nbreak) >> PAGE_SHIFT);
	}
	return 0;
}

int sys_sbrk(struct lwp *, const void *, register_t *) { return ENOSYS; }
int sys_sstk(struct lwp *, const void *, register_t *) { return ENOSYS; }
// Refused whatever the argument.
int sys_ovadvise(struct lwp *, const void *, register_t *) { return EINVAL; }

KERNEL_END
