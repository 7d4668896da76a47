// The in-memory file stand-in (vnode_standin.h): vnodes of a class of its own on the VFS
// layer's life cycle and dispatch, strong definitions of namei and the page operations
// (overriding the kernel's stopping fallbacks), and a read operation for vn_rdwr.
#include "vnode_standin.h"

#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/lock.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/systm.h"
#include "kern/uio.h"
#include "kern/vnode_if.h"
#include "miscfs/genfs/genfs.h"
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
	struct mount	mnt;	/* the file's own mount: its flags */
	int		opens;
	bool		used;
};

Entry g_files[vnstandin::MAXFILES];
vop_t *standin_vnodeop_p;

Entry *
entry_of(const struct vnode *vp)
{
	for (auto &e : g_files)
		if (e.used && &e.vn == vp)
			return &e;
	panic("vnode stand-in: %p is not one of its vnodes", vp);
}

/* The operations exec reaches through the dispatchers. */
int
standin_open(void *v)
{
	auto *ap = static_cast<struct vop_open_args *>(v);
	entry_of(ap->a_vp)->opens++;
	if (ap->a_mode & FWRITE)
		ap->a_vp->v_writecount++;
	return 0;
}

int
standin_close(void *v)
{
	auto *ap = static_cast<struct vop_close_args *>(v);
	Entry *e = entry_of(ap->a_vp);
	if (e->opens <= 0)
		panic("vnode stand-in: close of a vnode not open");
	e->opens--;
	if (ap->a_fflag & FWRITE)
		ap->a_vp->v_writecount--;
	return 0;
}

int
standin_access(void *v)
{
	auto *ap = static_cast<struct vop_access_args *>(v);
	const vnstandin::File &f = entry_of(ap->a_vp)->file;
	return vaccess(f.type, f.mode, f.uid, f.gid, ap->a_mode, ap->a_cred);
}

int
standin_getattr(void *v)
{
	auto *ap = static_cast<struct vop_getattr_args *>(v);
	const vnstandin::File &f = entry_of(ap->a_vp)->file;
	struct vattr *vap = ap->a_vap;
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

/* Reads of the file's bytes (the kernel's vn_rdwr comes through here). */
int
standin_read(void *v)
{
	auto *ap = static_cast<struct vop_read_args *>(v);
	const vnstandin::File &f = entry_of(ap->a_vp)->file;
	return uiomove_frombuf(const_cast<uint8_t *>(f.bytes), f.size, ap->a_uio);
}

/* The last release leaves the vnode unlocked and on the free list; it is never recycled. */
int
standin_inactive(void *v)
{
	auto *ap = static_cast<struct vop_inactive_args *>(v);
	return VOP_UNLOCK(ap->a_vp, 0);
}

int
standin_reclaim(void *)
{
	panic("vnode stand-in: its vnodes are never reclaimed");
}

int standin_getpages(void *);
int standin_putpages(void *);

const struct vnodeop_entry standin_vnodeop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_open_desc, standin_open},
	{&vop_close_desc, standin_close},
	{&vop_access_desc, standin_access},
	{&vop_getattr_desc, standin_getattr},
	{&vop_read_desc, standin_read},
	{&vop_inactive_desc, standin_inactive},
	{&vop_reclaim_desc, standin_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_getpages_desc, standin_getpages},
	{&vop_putpages_desc, standin_putpages},
	{&vop_mmap_desc, genfs_mmap},	/* its files may be mapped by a program */
	{nullptr, nullptr},
};
const struct vnodeop_opv_desc standin_vnodeop_opv_desc = {&standin_vnodeop_p,
    standin_vnodeop_entries};
const struct vnodeop_opv_desc *const standin_vnodeopv_descs[] = {&standin_vnodeop_opv_desc,
    nullptr};

unsigned char *
page_bytes(struct vm_page *pg)
{
#ifdef VORLIX_HOST
	return vxhost::phys_ptr(VM_PAGE_TO_PHYS(pg));
#else
	return reinterpret_cast<unsigned char *>(MIPS_PHYS_TO_KSEG0(VM_PAGE_TO_PHYS(pg)));
#endif
}

/* The page operations under the vnode pager: a file's pages hold its bytes, zero past the end. */
int
standin_getpages(void *v)
{
	auto *ap = static_cast<struct vop_getpages_args *>(v);
	struct uvm_object *uobj = &ap->a_vp->v_uobj;
	uint64_t off = (uint64_t)ap->a_offset + ((uint64_t)ap->a_centeridx << PAGE_SHIFT);
	if (ap->a_flags & PGO_MAPLOCKED) {
		*ap->a_count = 0;
		return EBUSY;
	}
	const Entry *e = entry_of(ap->a_vp);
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
	ap->a_m[ap->a_centeridx] = pg;
	return 0;
}

int
standin_putpages(void *)
{
	panic("vnode stand-in: its pages are never written back");
}

} // namespace

KERNEL_BEGIN

/*
 * The board's test image also links the kernel's own namei: there the stand-in takes the
 * calls through the linker's wrapping (target.target.cmake), on the host it is namei.
 * While a case has a root file system mounted (rootvnode set), the kernel's answers the
 * paths the stand-in does not hold.
 */
static int standin_namei(struct lookup_request *ndp);
#ifdef VORLIX_HOST
int namei(struct lookup_request *ndp) { return standin_namei(ndp); }
#else
extern "C" int __real__Z5nameiP14lookup_request(struct lookup_request *ndp);
static bool standin_has(struct lookup_request *ndp);
extern "C" int __wrap__Z5nameiP14lookup_request(struct lookup_request *ndp)
{
	// A program can be run from here and work on the mounted files.
	if (rootvnode != nullptr && !standin_has(ndp))
		return __real__Z5nameiP14lookup_request(ndp);
	return standin_namei(ndp);
}

/* Whether the path of a lookup names one of the stand-in's files. */
static bool
standin_has(struct lookup_request *ndp)
{
	char *buf = static_cast<char *>(pool_cache_get(&pnbuf_cache, PR_MAYSLEEP));
	size_t len;
	int error = ndp->segment == UIO_SYSSPACE ? copystr(ndp->path, buf, MAXPATHLEN, &len) :
	    copyinstr(ndp->path, buf, MAXPATHLEN, &len);
	bool found = false;
	for (auto &e : g_files)
		if (error == 0 && e.used && strcmp(e.file.path, buf) == 0)
			found = true;
	pool_cache_put(&pnbuf_cache, buf);
	return found;
}
#endif

static int
standin_namei(struct lookup_request *ndp)
{
	struct name_component *cnp = &ndp->component;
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
	if (error == 0)
		error = vget(&found->vn, (cnp->flags & LOCK_LEAF) ? LK_EXCLUSIVE : 0);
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
		struct vnode *vp = &e.vn;
		if (vp->v_usecount != 0)
			panic("vnode stand-in: reset with %s still referenced", e.file.path);
		/* Off the unused list its last release put it on. */
		if (vp->v_freelist.tqe_prev != VNODE_OFFLIST)
			tailq_remove(vp->v_holdcnt > 0 ? &vnode_hold_list : &vnode_free_list, vp,
			    &vnode::v_freelist);
		while (struct vm_page *pg = tailq_first(&vp->v_uobj.memq))
			uvm_pagefree(pg);
		e.used = false;
	}
	after_namei = nullptr;
}

vnode *
add(const File &f)
{
	if (standin_vnodeop_p == nullptr)
		vfs_opv_init(standin_vnodeopv_descs);
	for (auto &e : g_files) {
		if (e.used)
			continue;
		e = Entry{};
		e.used = true;
		e.file = f;
		e.mnt.mnt_flag = f.mnt_flag;
		/* As a fresh vnode of the class: in use by nobody and on no unused list. */
		struct vnode *vp = &e.vn;
		vp->v_uobj.pgops = &uvm_vnodeops;
		tailq_init(&vp->v_uobj.memq);
		vp->v_freelist.tqe_prev = VNODE_OFFLIST;
		vp->v_vnlock = &vp->v_lock;
		lockinit(&vp->v_lock, PVFS, "vnlock", 0, 0);
		vp->v_tag = VT_NON;
		vp->v_op = standin_vnodeop_p;
		vp->v_mount = &e.mnt;
		vp->v_type = f.type;
		vp->v_size = f.size;
		vp->v_data = &e;
		return vp;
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
bool locked(const vnode *vp) { return VOP_ISLOCKED(const_cast<vnode *>(vp)) != 0; }

} // namespace vnstandin
