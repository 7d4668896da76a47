// Building the operation vectors of vnode classes, and the start-up of the VFS layer.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/pool.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"

KERNEL_BEGIN

MALLOC_DEFINE(M_VNODE, "vnodes", "Dynamically allocated vnodes");

struct pool pnbuf_pool;
struct pool_cache pnbuf_cache;
struct vattr va_null;

/* Weak: a build without the fast file system leaves its row empty. */
extern struct vfsops ffs_vfsops __attribute__((weak));
extern struct vfsops mfs_vfsops __attribute__((weak));
extern struct vfsops kernfs_vfsops __attribute__((weak));
extern struct vfsops fdesc_vfsops __attribute__((weak));
extern struct vfsops procfs_vfsops __attribute__((weak));
extern struct vfsops cd9660_vfsops __attribute__((weak));
extern struct vfsops msdosfs_vfsops __attribute__((weak));
extern struct vfsops ntfs_vfsops __attribute__((weak));
extern struct vfsops nfs_vfsops __attribute__((weak));

/*
 * The built-in types in attach order, then null. A row stays empty until its file
 * system is in the kernel.
 */
const struct vfsops *const vfs_list_initial[VFS_LIST_INITIAL_ROWS + 1] = {
	&ffs_vfsops,
	&mfs_vfsops,
	&cd9660_vfsops,
	&msdosfs_vfsops,
	&ntfs_vfsops,
	&nfs_vfsops,
	&kernfs_vfsops,
	&procfs_vfsops,
	&fdesc_vfsops,
	nullptr,
};

vop_t *dead_vnodeop_p, *fifo_vnodeop_p, *spec_vnodeop_p, *sync_vnodeop_p;

const struct vnodeop_opv_desc *const vfs_special_vnodeopv_descs[] = {
	&dead_vnodeop_opv_desc,
	&fifo_vnodeop_opv_desc,
	&spec_vnodeop_opv_desc,
	&sync_vnodeop_opv_desc,
	nullptr,
};

int
vn_default_error(void *)
{
	return EOPNOTSUPP;
}

namespace {

/* Pass 1: a fresh, cleared vector for every class of the list. */
void
opv_alloc_vectors(const struct vnodeop_opv_desc *const *vopvdpp)
{
	for (int i = 0; vopvdpp[i] != nullptr; i++) {
		auto *vec = static_cast<vop_t *>(
		    malloc(VNODE_OPS_COUNT * sizeof(vop_t), M_VNODE, M_WAITOK | M_ZEROED));
		*vopvdpp[i]->opv_desc_vector_p = vec;
	}
}

/* Pass 2: every entry at its descriptor's slot; a later entry for a slot wins. */
void
opv_fill_entries(const struct vnodeop_opv_desc *const *vopvdpp)
{
	for (int i = 0; vopvdpp[i] != nullptr; i++) {
		vop_t *vec = *vopvdpp[i]->opv_desc_vector_p;
		for (const struct vnodeop_entry *e = vopvdpp[i]->opv_desc_ops;
		    e->opve_op != nullptr; e++)
			vec[e->opve_op->slot] = e->opve_impl;
	}
}

/* Pass 3: every empty slot falls back to the default entry, which must exist. */
void
opv_fill_defaults(const struct vnodeop_opv_desc *const *vopvdpp)
{
	for (int i = 0; vopvdpp[i] != nullptr; i++) {
		vop_t *vec = *vopvdpp[i]->opv_desc_vector_p;
		if (vec[vop_default_desc.slot] == nullptr)
			panic("vfs_opv_init: operation vector without default routine.");
		for (int k = 0; k < VNODE_OPS_COUNT; k++)
			if (vec[k] == nullptr)
				vec[k] = vec[vop_default_desc.slot];
	}
}

} // namespace

void
vfs_opv_init(const struct vnodeop_opv_desc *const *vopvdpp)
{
	opv_alloc_vectors(vopvdpp);
	opv_fill_entries(vopvdpp);
	opv_fill_defaults(vopvdpp);
}

void
vfs_opv_free(const struct vnodeop_opv_desc *const *vopvdpp)
{
	for (int i = 0; vopvdpp[i] != nullptr; i++) {
		free(*vopvdpp[i]->opv_desc_vector_p, M_VNODE);
		*vopvdpp[i]->opv_desc_vector_p = nullptr;
	}
}

void
vfsinit(void)
{
	/* 1. Path buffers for name lookup. */
	pool_init(&pnbuf_pool, MAXPATHLEN, 0, 0, 0, "pnbufpl", &pool_allocator_nointr);
	pool_cache_init(&pnbuf_cache, &pnbuf_pool, nullptr, nullptr, nullptr);

	/* 2, 3. The vnode tables (and the syncer's work list), the name cache. */
	vntblinit();
	nchinit();

	/* 4. The classes that belong to no file system. */
	vfs_opv_init(vfs_special_vnodeopv_descs);

	/* 5. */
	vattr_null(&va_null);

	/* 6. The built-in file-system types; rows of types not in the kernel are empty. */
	for (int i = 0; i < VFS_LIST_INITIAL_ROWS; i++) {
		if (vfs_list_initial[i] == nullptr)
			continue;
		if (vfs_attach(const_cast<struct vfsops *>(vfs_list_initial[i]))) {
			printf("multiple `%s' file systems", vfs_list_initial[i]->vfs_name);
			panic("vfsinit");
		}
	}
}

KERNEL_END
