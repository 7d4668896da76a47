/*
 * System V shared memory: segments on anonymous objects, attached into address spaces.
 * An address space's attachment list is shared by its forked copies until one of them
 * changes it. The limits also size the kernel page table (shm_page_limit).
 */
#include "kern/shm.h"

#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/queue.h"
#include "kern/sysent.h"
#include "kern/systm.h"
#include "uvm/uvm_aobj.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_vmspace.h"

// Serves shmget, shmat, shmdt and shmctl from one fixed table of segment slots, which shminit must
// set up first. shmget fills a slot and backs it with an anonymous memory object; shmat maps that
// object and records the attachment in the address space's list; shmdt and shmexit undo this
// through shm_unmap_entry. A slot goes back to free when it is marked removed and its attach count
// is zero, whichever comes last. Fork and exit keep that count at one per recorded attachment per
// address space, even while spaces share a list.
KERNEL_BEGIN

struct shminfo shminfo = { 1024, 1, 128, 128, 1024 };
struct shmid_ds *shmsegs;
int shm_nused;
// Pages charged to allocated segments, held against shmall.
int shm_committed;
// Slot to hand out next, or -1 when shmget must scan for a free one.
int shm_last_free;

MALLOC_DEFINE(M_SHM, "shm", "System V shared memory");

namespace {

struct shmmap_entry {
	struct shmmap_entry	*next;
	vaddr_t			va;
	int			shmid;
};

// nrefs counts the address spaces pointing at this list; it may be changed in place only while
// that is 1.
struct shmmap_state {
	unsigned int		nitems;
	int			nrefs;
	struct shmmap_entry	*entries;
};

// PCATCH lets a signal end the wait in shmget, which then returns the error from tsleep.
constexpr int SHM_PRI = 36 | PCATCH;

int32_t
now_sec()
{
	return (int32_t)time.tv_sec;
}

// Rounds up, so one byte more than a page counts as two pages. Charging and releasing both use it
// on the same size, which keeps shm_committed balanced.
int
pages_of(size_t bytes)
{
	return (int)((bytes + PAGE_SIZE - 1) / PAGE_SIZE);
}

// memcpy makes the access independent of the alignment of the byte buffer.
void
put32(uint8_t *p, uint32_t v)
{
	memcpy(p, &v, 4);
}

uint32_t
get32(const uint8_t *p)
{
	uint32_t v;
	memcpy(&v, p, 4);
	return v;
}

} // namespace

POOL_INIT(shmmap_entry_pool, sizeof(struct shmmap_entry), 0, 0, 0, "shmmp", nullptr);

namespace {

// The caller must know that no attachments are left. The slot's _seq is kept, so the next
// allocation can step it on and old ids stop matching.
void
shm_free_segment(int ix)
{
	struct shmid_ds *s = &shmsegs[ix];
	uao_detach(s->_shm_internal);
	shm_committed -= pages_of(s->shm_segsz);
	s->_shm_internal = nullptr;
	s->shm_perm.mode = SHMSEG_FREE;
	shm_nused--;
}

/* Removes one attachment of the list (which is the space's own). */
void
shm_unmap_entry(struct vmspace *vm, struct shmmap_state *st, struct shmmap_entry *e)
{
	int ix = IPCID_TO_IX(e->shmid);
	struct shmid_ds *s = &shmsegs[ix];
	// Must come before the segment can be freed below, since the length is taken from its slot.
	uvm_deallocate(&vm->vm_map, e->va, round_page(s->shm_segsz));
	for (struct shmmap_entry **pp = &st->entries; *pp != nullptr; pp = &(*pp)->next) {
		if (*pp == e) {
			*pp = e->next;
			break;
		}
	}
	st->nitems--;
	pool_put(&shmmap_entry_pool, e);
	s->shm_dtime = now_sec();
	// IPC_RMID on an attached segment only marks it; the last detach frees it here.
	if (--s->shm_nattch == 0 && (s->shm_perm.mode & SHMSEG_REMOVED)) {
		shm_free_segment(ix);
		shm_last_free = ix;
	}
}

/* The space's own attachment list: a shared one is copied first. */
struct shmmap_state *
shm_map_private(struct vmspace *vm)
{
	auto *old = static_cast<struct shmmap_state *>(vm->vm_shmsegs);
	// With one reference nobody else sees the list, so no copy is needed. A space without a list
	// gets an empty one below.
	if (old != nullptr && old->nrefs == 1)
		return old;
	auto *st = static_cast<struct shmmap_state *>(
	    malloc(sizeof(struct shmmap_state), M_SHM, M_WAITOK | M_ZEROED));
	st->nrefs = 1;
	// The allocations may have slept: the old list is held by its reference.
	if (old != nullptr) {
		// tail points at the link to fill next, so the copy keeps the order of the old list.
		struct shmmap_entry **tail = &st->entries;
		for (struct shmmap_entry *e = old->entries; e != nullptr; e = e->next) {
			auto *n = static_cast<struct shmmap_entry *>(
			    pool_get(&shmmap_entry_pool, PR_MAYSLEEP));
			n->va = e->va;
			n->shmid = e->shmid;
			n->next = nullptr;
			*tail = n;
			tail = &n->next;
		}
		st->nitems = old->nitems;
		// Attach counts stay as they are: shmfork already counted this space once for each entry.
		old->nrefs--;
	}
	vm->vm_shmsegs = st;
	return st;
}

struct shmid_ds *
shm_find_by_key(int key, int *ixp)
{
	for (int i = 0; i < shminfo.shmmni; i++) {
		struct shmid_ds *s = &shmsegs[i];
		// A removed segment's key was reset to IPC_PRIVATE, which shmget never looks up, so a
		// match that carries SHMSEG_REMOVED is a segment still being created.
		if ((s->shm_perm.mode & SHMSEG_ALLOCATED) && s->shm_perm._key == key) {
			*ixp = i;
			return s;
		}
	}
	return nullptr;
}

} // namespace

int
shm_page_limit(void)
{
	return shminfo.shmall;
}

// Writes the fixed user layout field by field: the permission record first, then 32-bit words from
// offset 28 on.
void
shmid_export(const struct shmid_ds *s, uint8_t out[SHMID_DS_SIZE])
{
	memcpy(out, &s->shm_perm, sizeof(s->shm_perm));
	put32(out + 28, s->shm_segsz);
	put32(out + 32, (uint32_t)s->shm_lpid);
	put32(out + 36, (uint32_t)s->shm_cpid);
	put32(out + 40, s->shm_nattch);
	put32(out + 44, (uint32_t)s->shm_atime);
	put32(out + 48, (uint32_t)s->shm_dtime);
	put32(out + 52, (uint32_t)s->shm_ctime);
	put32(out + 56, (uint32_t)reinterpret_cast<uintptr_t>(s->_shm_internal));
}

// Takes just the permissions and the size from the user's record; the other fields become zero.
void
shmid_import(const uint8_t in[SHMID_DS_SIZE], struct shmid_ds *s)
{
	memset(s, 0, sizeof(*s));
	memcpy(&s->shm_perm, in, sizeof(s->shm_perm));
	s->shm_segsz = get32(in + 28);
}

void
shminit(void)
{
	vaddr_t v = uvm_km_alloc1(kernel_map,
	    round_page((vsize_t)shminfo.shmmni * sizeof(struct shmid_ds)), 0);
	if (v == 0)
		panic("sysv_shm: cannot allocate memory");
	shmsegs = reinterpret_cast<struct shmid_ds *>(v);
	// Converts the limit from pages to bytes in place, so this function must run exactly once.
	shminfo.shmmax *= PAGE_SIZE;
	for (int i = 0; i < shminfo.shmmni; i++) {
		shmsegs[i].shm_perm.mode = SHMSEG_FREE;
		shmsegs[i].shm_perm._seq = 0;
	}
	shm_last_free = 0;
	shm_nused = 0;
	shm_committed = 0;
}

// Turns a user's id into its slot, or nullptr if the id is out of range, stale or not usable.
struct shmid_ds *
shm_find_segment_by_shmid(int shmid)
{
	int ix = IPCID_TO_IX(shmid);
	if (ix < 0 || ix >= shminfo.shmmni)
		return nullptr;
	struct shmid_ds *s = &shmsegs[ix];
	if ((s->shm_perm.mode & SHMSEG_ALLOCATED) == 0)
		return nullptr;
	// A removed segment can still be found if it has SHMSEG_RMLINGER. A segment under creation has
	// SHMSEG_REMOVED without it, so it is hidden here too.
	if ((s->shm_perm.mode & (SHMSEG_REMOVED | SHMSEG_RMLINGER)) == SHMSEG_REMOVED)
		return nullptr;
	// The slot may have been reused since the id was given out; each allocation changes the
	// sequence number.
	if (s->shm_perm._seq != IPCID_TO_SEQ(shmid))
		return nullptr;
	return s;
}

// buf is read for IPC_SET and filled for IPC_STAT; other commands leave it alone, so it may be
// null for them.
int
shmctl1(struct lwp *l, int shmid, int cmd, struct shmid_ds *buf)
{
	struct ucred *cred = l->l_proc->p_cred->pc_ucred;
	int error;

	struct shmid_ds *s = shm_find_segment_by_shmid(shmid);
	if (s == nullptr)
		return EINVAL;
	switch (cmd) {
	case IPC_RMID:
		if ((error = ipcperm(cred, &s->shm_perm, IPC_M)) != 0)
			return error;
		// Frees the key at once: a later shmget with it makes a new segment even while this one is
		// still attached.
		s->shm_perm._key = IPC_PRIVATE;
		s->shm_perm.mode |= SHMSEG_REMOVED;
		if (s->shm_nattch == 0) {
			shm_free_segment(IPCID_TO_IX(shmid));
			shm_last_free = IPCID_TO_IX(shmid);
		}
		return 0;
	case IPC_SET:
		if ((error = ipcperm(cred, &s->shm_perm, IPC_M)) != 0)
			return error;
		ipcperm_set(&s->shm_perm, &buf->shm_perm);
		s->shm_ctime = now_sec();
		return 0;
	case IPC_STAT:
		if ((error = ipcperm(cred, &s->shm_perm, IPC_R)) != 0)
			return error;
		*buf = *s;
		return 0;
	default:
		return EINVAL;
	}
}

int
sys___shmctl13(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys___shmctl13_args *>(v);
	struct shmid_ds ds;
	uint8_t raw[SHMID_DS_SIZE];
	int error;

	if (uap->cmd == IPC_SET) {
		if ((error = copyin(uaddr_ptr(uap->buf), raw, sizeof(raw))) != 0)
			return error;
		shmid_import(raw, &ds);
	}
	// Works on a kernel copy, so user memory is touched only before and after the segment is
	// handled.
	error = shmctl1(l, uap->shmid, uap->cmd,
	    uap->cmd == IPC_SET || uap->cmd == IPC_STAT ? &ds : nullptr);
	if (error == 0 && uap->cmd == IPC_STAT) {
		shmid_export(&ds, raw);
		error = copyout(raw, uaddr_ptr(uap->buf), sizeof(raw));
	}
	return error;
}

int
sys_shmget(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct sys_shmget_args *>(v);
	struct proc *p = l->l_proc;
	struct ucred *cred = p->p_cred->pc_ucred;
	int key = uap->key, flg = uap->shmflg;
	uint32_t size = uap->size;
	int mode = flg & 0777;
	int ix, error;

	if (flg & _SHM_RMLINGER)
		mode |= (int)SHMSEG_RMLINGER;
	if (key != IPC_PRIVATE) {
	again:
		struct shmid_ds *s = shm_find_by_key(key, &ix);
		if (s != nullptr) {
			if (s->shm_perm.mode & SHMSEG_REMOVED) {
				// Still being created: wait, then look again from the start.
				s->shm_perm.mode |= SHMSEG_WANTED;
				if ((error = tsleep(s, SHM_PRI, "shmget", 0)) != 0)
					return error;
				goto again;
			}
			if ((error = ipcperm(cred, &s->shm_perm, mode & 0700)) != 0)
				return error;
			// A size of 0 accepts an existing segment of whatever size.
			if (size != 0 && size > s->shm_segsz)
				return EINVAL;
			if ((flg & IPC_CREAT) && (flg & IPC_EXCL))
				return EEXIST;
			*retval = IXSEQ_TO_IPCID(ix, s->shm_perm);
			return 0;
		}
		if ((flg & IPC_CREAT) == 0)
			return ENOENT;
	}

	if (size < (uint32_t)shminfo.shmmin || size > (uint32_t)shminfo.shmmax)
		return EINVAL;
	if (shm_nused >= shminfo.shmmni)
		return ENOSPC;
	int npages = pages_of(size);
	// The charge is in whole pages: a one-byte segment costs a full page of shmall.
	if (shm_committed + npages > shminfo.shmall)
		return ENOMEM;
	if (shm_last_free < 0) {
		for (ix = 0; ix < shminfo.shmmni; ix++)
			if (shmsegs[ix].shm_perm.mode & SHMSEG_FREE)
				break;
		if (ix == shminfo.shmmni)
			panic("shmseg free count inconsistent");
	} else {
		ix = shm_last_free;
		shm_last_free = -1;
	}
	struct shmid_ds *s = &shmsegs[ix];
	// Both flags together mean "being created": lookups by id refuse the slot and shmget callers
	// with the same key sleep on it.
	s->shm_perm.mode = SHMSEG_ALLOCATED | SHMSEG_REMOVED;
	s->shm_perm._key = key;
	// Steps the sequence number within 15 bits, so 0x7fff is followed by 0.
	s->shm_perm._seq = (uint16_t)((s->shm_perm._seq + 1) & 0x7fff);
	// Counted now, so that the slot and its pages are not given twice while the
	// object is made (it may sleep).
	shm_nused++;
	shm_committed += npages;
	s->_shm_internal = uao_create((vsize_t)npages * PAGE_SIZE, 0);
	s->shm_perm.cuid = s->shm_perm.uid = cred->cr_uid;
	s->shm_perm.cgid = s->shm_perm.gid = cred->cr_gid;
	// Drops SHMSEG_REMOVED, which publishes the segment, but keeps SHMSEG_WANTED, which a waiter
	// may have set while uao_create slept.
	s->shm_perm.mode = (s->shm_perm.mode & SHMSEG_WANTED) |
	    ((uint32_t)mode & 0x21ff) | SHMSEG_ALLOCATED;
	s->shm_segsz = size;
	s->shm_lpid = 0;
	s->shm_cpid = p->p_pid;
	s->shm_nattch = 0;
	s->shm_atime = s->shm_dtime = 0;
	s->shm_ctime = now_sec();
	// The woken callers search by key again and now find a finished segment.
	if (s->shm_perm.mode & SHMSEG_WANTED) {
		s->shm_perm.mode &= ~SHMSEG_WANTED;
		wakeup(s);
	}
	*retval = IXSEQ_TO_IPCID(ix, s->shm_perm);
	return 0;
}

int
sys_shmat(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct sys_shmat_args *>(v);
	struct proc *p = l->l_proc;
	struct vmspace *vm = p->p_vmspace;
	int shmid = uap->shmid, error;

	struct shmid_ds *s = shm_find_segment_by_shmid(shmid);
	if (s == nullptr)
		return EINVAL;
	bool rdonly = (uap->shmflg & SHM_RDONLY) != 0;
	if ((error = ipcperm(p->p_cred->pc_ucred, &s->shm_perm,
	    rdonly ? IPC_R : IPC_R | IPC_W)) != 0)
		return error;
	auto *st = static_cast<struct shmmap_state *>(vm->vm_shmsegs);
	// The limit counts attachments, not segments: attaching one segment twice uses two.
	if (st != nullptr && st->nitems >= (unsigned)shminfo.shmseg)
		return EMFILE;

	vsize_t size = round_page(s->shm_segsz);
	vaddr_t va = uap->shmaddr;
	// Address 0 lets the system choose. Otherwise SHM_RND rounds down to a page boundary, and
	// without it an unaligned address is refused.
	if (va == 0)
		va = p->p_emul->e_vm_default_addr(p, vm->vm_data_addr, size);
	else if (uap->shmflg & SHM_RND)
		va = trunc_page(va);
	else if (va & PAGE_MASK)
		return EINVAL;

	int prot = rdonly ? VM_PROT_READ : VM_PROT_READ | VM_PROT_WRITE;
	struct uvm_object *uobj = s->_shm_internal;
	// This reference is for the mapping. If uvm_map fails it is dropped below; otherwise it goes
	// away with the mapping.
	uao_reference(uobj);
	error = uvm_map(&vm->vm_map, &va, size, uobj, 0, 0,
	    UVM_MAPFLAG(prot, prot, INH_SHARE, UVM_ADV_RANDOM, 0));
	if (error != 0) {
		uao_detach(uobj);
		return error;
	}
	// The mapping may have slept: the segment may have been removed and freed
	// meanwhile (our reference kept only the object).
	s = &shmsegs[IPCID_TO_IX(shmid)];
	// Comparing the object also catches a slot that was freed and given to a new segment; our
	// reference keeps the old object's address from being reused.
	if (s->_shm_internal != uobj || (s->shm_perm.mode & SHMSEG_ALLOCATED) == 0) {
		uvm_deallocate(&vm->vm_map, va, size);
		return EINVAL;
	}
	// The list may be shared with forked copies, which must not see the new entry.
	st = shm_map_private(vm);
	auto *e = static_cast<struct shmmap_entry *>(pool_get(&shmmap_entry_pool, PR_MAYSLEEP));
	e->va = va;
	e->shmid = shmid;
	e->next = st->entries;
	st->entries = e;
	st->nitems++;
	s->shm_lpid = p->p_pid;
	s->shm_atime = now_sec();
	s->shm_nattch++;
	*retval = (register_t)va;
	return 0;
}

int
sys_shmdt(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys_shmdt_args *>(v);
	struct proc *p = l->l_proc;
	struct vmspace *vm = p->p_vmspace;
	vaddr_t va = uap->shmaddr;

	auto *st = static_cast<struct shmmap_state *>(vm->vm_shmsegs);
	if (st == nullptr)
		return EINVAL;
	struct shmmap_entry *e;
	// The address must be the exact start of an attachment, as shmat returned it.
	for (e = st->entries; e != nullptr; e = e->next)
		if (e->va == va)
			break;
	if (e == nullptr)
		return EINVAL;
	// Copying waits until the address is known to be attached, so a failing call changes nothing.
	// The copy has entries of its own, so e must be looked up again.
	if (st->nrefs > 1) {
		st = shm_map_private(vm);
		for (e = st->entries; e != nullptr; e = e->next)
			if (e->va == va)
				break;
		KASSERT(e != nullptr);
	}
	// Done before unmapping, which returns e to the pool and may free the segment.
	shmsegs[IPCID_TO_IX(e->shmid)].shm_lpid = p->p_pid;
	shm_unmap_entry(vm, st, e);
	return 0;
}

// Shares the list instead of copying it, yet counts each attachment again for the child: a segment
// attached twice by the parent goes from 2 to 4.
void
shmfork(struct vmspace *vm1, struct vmspace *vm2)
{
	auto *st = static_cast<struct shmmap_state *>(vm1->vm_shmsegs);
	vm2->vm_shmsegs = st;
	if (st == nullptr)
		return;
	for (struct shmmap_entry *e = st->entries; e != nullptr; e = e->next)
		shmsegs[IPCID_TO_IX(e->shmid)].shm_nattch++;
	st->nrefs++;
}

void
shmexit(struct vmspace *vm)
{
	auto *st = static_cast<struct shmmap_state *>(vm->vm_shmsegs);
	if (st == nullptr)
		return;
	vm->vm_shmsegs = nullptr;
	// Other spaces still use the list, so it stays. The counts cannot reach zero here, because
	// each remaining space holds its own, so no segment needs freeing.
	if (st->nrefs > 1) {
		st->nrefs--;
		for (struct shmmap_entry *e = st->entries; e != nullptr; e = e->next)
			shmsegs[IPCID_TO_IX(e->shmid)].shm_nattch--;
		return;
	}
	// Each call unlinks the head entry, so the loop ends with an empty list; segments marked
	// removed are freed on the way if this was their last attachment.
	while (st->entries != nullptr)
		shm_unmap_entry(vm, st, st->entries);
	KASSERT(st->nitems == 0);
	free(st, M_SHM);
}

KERNEL_END
