// The in-memory file stand-in (vnode_standin.h): strong definitions of the vnode calls
// exec makes, overriding the kernel's stopping fallbacks.
#include "vnode_standin.h"

#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/lock.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/systm.h"
#include "kern/uio.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#ifdef VORLIX_HOST
#include "machine/standin_pmap.h"
#else
#include "machine/cache.h"
#include "machine/param.h"
#endif

#ifdef VORLIX_HOST
using namespace vx;
#endif

namespace {

struct Entry {
	vnstandin::File	file;
	struct vnode	vn;
	struct mount	mnt;
	int		opens;
	bool		locked;
	bool		used;
};

Entry g_files[vnstandin::MAXFILES];
bool g_pnbuf_ready;

Entry *
entry_of(const struct vnode *vp)
{
	for (auto &e : g_files)
		if (e.used && &e.vn == vp)
			return &e;
	panic("vnode stand-in: %p is not one of its vnodes", vp);
}

void
pnbuf_ready()
{
	if (g_pnbuf_ready)
		return;
	pool_init(&pnbuf_pool, MAXPATHLEN, 0, 0, 0, "pnbufpl", &pool_allocator_nointr);
	pool_cache_init(&pnbuf_cache, &pnbuf_pool, nullptr, nullptr, nullptr);
	g_pnbuf_ready = true;
}

unsigned char *
page_bytes(struct vm_page *pg)
{
#ifdef VORLIX_HOST
	return vxhost::phys_ptr(VM_PAGE_TO_PHYS(pg));
#else
	return reinterpret_cast<unsigned char *>(MIPS_PHYS_TO_KSEG0(VM_PAGE_TO_PHYS(pg)));
#endif
}

/* The vnode pager: a file's pages hold its bytes, zero past the end. */
void
standin_pager_reference(struct uvm_object *uobj)
{
	vref(reinterpret_cast<struct vnode *>(uobj));
}

void
standin_pager_detach(struct uvm_object *uobj)
{
	vrele(reinterpret_cast<struct vnode *>(uobj));
}

int
standin_pager_get(struct uvm_object *uobj, uint64_t off, struct vm_page **pps, int *npages,
    int centre, int, int, int flags)
{
	if (flags & PGO_MAPLOCKED) {
		*npages = 0;
		return EBUSY;
	}
	const Entry *e = entry_of(reinterpret_cast<struct vnode *>(uobj));
	struct vm_page *pg = uvm_pagelookup(uobj, off);
	if (pg == nullptr) {
		pg = uvm_pagealloc(uobj, off, nullptr, UVM_PGA_ZEROFILL);
		if (pg == nullptr)
			return ENOMEM;
		pg->flags &= ~PG_FAKE;
		if (off < e->file.size) {
			uint64_t n = e->file.size - off < PAGE_SIZE ? e->file.size - off : PAGE_SIZE;
			memcpy(page_bytes(pg), e->file.bytes + off, (size_t)n);
#ifndef VORLIX_HOST
			/* Written through KSEG0: the page may be mapped for execution. */
			mips_dcache_wbinv_all();
			mips_icache_sync_all();
#endif
		}
	} else
		pg->flags |= PG_BUSY;
	pps[centre] = pg;
	return 0;
}

int
standin_pager_put(struct uvm_object *, uint64_t, uint64_t, int)
{
	panic("vnode stand-in: its pages are never written back");
}

} // namespace

KERNEL_BEGIN

extern const struct uvm_pagerops uvm_vnodeops = {
	nullptr, standin_pager_reference, standin_pager_detach, nullptr, standin_pager_get,
	standin_pager_put,
};

struct pool pnbuf_pool;
struct pool_cache pnbuf_cache;

void
vref(struct vnode *vp)
{
	(void)entry_of(vp);
	vp->v_usecount++;
}

void
vrele(struct vnode *vp)
{
	(void)entry_of(vp);
	if (vp->v_usecount <= 0)
		panic("vnode stand-in: vrele of an unreferenced vnode");
	vp->v_usecount--;
}

void
vput(struct vnode *vp)
{
	entry_of(vp)->locked = false;
	vrele(vp);
}

#ifndef VORLIX_HOST	/* the host tests' VM fakes count these */
void vholdl(struct vnode *) {}
void holdrelel(struct vnode *) {}
#endif
void vn_markexec(struct vnode *vp) { vp->v_flag |= VEXECMAP; }
bool vn_noexec_mount(const struct vnode *vp) { return vp->v_mount->mnt_flag & MNT_NOEXEC; }

int
vn_lock(struct vnode *vp, int)
{
	entry_of(vp)->locked = true;
	return 0;
}

int
VOP_UNLOCK(struct vnode *vp, int)
{
	entry_of(vp)->locked = false;
	return 0;
}

int
VOP_OPEN(struct vnode *vp, int mode, struct ucred *, struct proc *)
{
	entry_of(vp)->opens++;
	if (mode & FWRITE)
		vp->v_writecount++;
	return 0;
}

int
VOP_CLOSE(struct vnode *vp, int fflag, struct ucred *, struct proc *)
{
	Entry *e = entry_of(vp);
	if (e->opens <= 0)
		panic("vnode stand-in: close of a vnode not open");
	e->opens--;
	if (fflag & FWRITE)
		vp->v_writecount--;
	return 0;
}

int
VOP_ACCESS(struct vnode *vp, int mode, struct ucred *cred, struct proc *)
{
	const vnstandin::File &f = entry_of(vp)->file;
	if (cred->cr_uid == 0)
		return (mode & VEXEC) == 0 || (f.mode & 0111) != 0 || f.type == VDIR ? 0 : EACCES;
	uint32_t bits = f.mode;
	if (cred->cr_uid == f.uid)
		bits >>= 6;
	else if (groupmember(f.gid, cred))
		bits >>= 3;
	return ((uint32_t)mode & ~bits & 7) == 0 ? 0 : EACCES;
}

int
VOP_GETATTR(struct vnode *vp, struct vattr *vap, struct ucred *, struct proc *)
{
	const vnstandin::File &f = entry_of(vp)->file;
	memset(vap, 0, sizeof(*vap));
	vap->va_type = f.type;
	vap->va_mode = f.mode;
	vap->va_nlink = f.nlink;
	vap->va_uid = f.uid;
	vap->va_gid = f.gid;
	vap->va_size = f.size;
	vap->va_blocksize = PAGE_SIZE;
	return 0;
}

int
vn_rdwr(int rw, struct vnode *vp, void *base, int len, off_t offset, int segflg, int,
    struct ucred *, size_t *aresid, struct proc *)
{
	const vnstandin::File &f = entry_of(vp)->file;
	if (rw != UIO_READ)
		panic("vnode stand-in: its files are read-only");
	size_t n = 0;
	if (offset >= 0 && (uint64_t)offset < f.size)
		n = f.size - (size_t)offset < (size_t)len ? f.size - (size_t)offset : (size_t)len;
	if (n > 0) {
		if (segflg == UIO_SYSSPACE)
			memcpy(base, f.bytes + offset, n);
		else {
			int error = copyout(f.bytes + offset, base, n);
			if (error != 0)
				return error;
		}
	}
	if (aresid != nullptr)
		*aresid = (size_t)len - n;
	else if (n < (size_t)len)
		return EIO;
	return 0;
}

int
vn_marktext(struct vnode *vp)
{
	(void)entry_of(vp);
	if (vp->v_writecount > 0)
		return ETXTBSY;
	vp->v_flag |= VTEXT;
	return 0;
}

struct uvm_object *
uvn_attach(struct vnode *vp, int)
{
	(void)entry_of(vp);
	return &vp->v_uobj;
}

int
namei(struct lookup_request *ndp)
{
	struct name_component *cnp = &ndp->component;
	pnbuf_ready();
	bool given = cnp->flags & HAS_BUFFER;
	char *buf = given ? cnp->path_buf : static_cast<char *>(pool_cache_get(&pnbuf_cache,
	    PR_MAYSLEEP));
	size_t len;
	int error = ndp->segment == UIO_SYSSPACE ? copystr(ndp->path, buf, MAXPATHLEN, &len) :
	    copyinstr(ndp->path, buf, MAXPATHLEN, &len);
	if (error == 0 && buf[0] == '\0')
		error = ENOENT;
	Entry *found = nullptr;
	if (error == 0) {
		for (auto &e : g_files)
			if (e.used && strcmp(e.file.path, buf) == 0)
				found = &e;
		if (found == nullptr)
			error = ENOENT;
		else if (found->file.lookup_error != 0)
			error = found->file.lookup_error;
	}
	ndp->vp = nullptr;
	if (error != 0) {
		if (!given)
			pool_cache_put(&pnbuf_cache, buf);
		return error;
	}
	cnp->path_buf = buf;
	const char *slash = strrchr(buf, '/');
	cnp->name_ptr = slash != nullptr ? slash + 1 : buf;
	cnp->name_len = (int)strlen(cnp->name_ptr);
	ndp->vp = &found->vn;
	found->vn.v_usecount++;
	if (cnp->flags & LOCK_LEAF)
		found->locked = true;
	if (cnp->flags & (SAVE_NAME | SAVE_START))
		cnp->flags |= HAS_BUFFER;
	else if (!given)
		pool_cache_put(&pnbuf_cache, buf);
	if (vnstandin::after_namei != nullptr)
		vnstandin::after_namei(ndp);
	return 0;
}

KERNEL_END

namespace vnstandin {

void (*after_namei)(lookup_request *ndp);

void
reset()
{
	for (auto &e : g_files) {
		if (!e.used)
			continue;
		while (struct vm_page *pg = tailq_first(&e.vn.v_uobj.memq))
			uvm_pagefree(pg);
		e.used = false;
	}
	after_namei = nullptr;
}

vnode *
add(const File &f)
{
	for (auto &e : g_files) {
		if (e.used)
			continue;
		e = Entry{};
		e.used = true;
		e.file = f;
		e.mnt.mnt_flag = f.mnt_flag;
		e.vn.v_mount = &e.mnt;
		e.vn.v_type = f.type;
		e.vn.v_uobj.pgops = &uvm_vnodeops;
		tailq_init(&e.vn.v_uobj.memq);
		return &e.vn;
	}
	panic("vnode stand-in: more than %d files", MAXFILES);
}

vnode *
lookup(const char *path)
{
	for (auto &e : g_files)
		if (e.used && strcmp(e.file.path, path) == 0)
			return &e.vn;
	return nullptr;
}

int opens(const vnode *vp) { return entry_of(vp)->opens; }
bool locked(const vnode *vp) { return entry_of(vp)->locked; }

} // namespace vnstandin
