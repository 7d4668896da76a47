// The vnode pager: a vnode's embedded object hands its page requests to the file
// system's page operations; what it adds is page finding for those operations, the
// freeing of pages past a shrunken end and zeroing through the file-cache windows.
#include "kern/systm.h"
#include "kern/param.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_vnode.h"
#include "uvm/uvm_bio.h"

// Page requests pass straight through to the vnode's VOP_GETPAGES and VOP_PUTPAGES, and references
// on the object become references on the vnode. The file system's page operations call back into
// uvn_findpages to collect busy pages. A size change frees pages through the same put path, and
// zeroing goes through mapped cache windows.
KERNEL_BEGIN

namespace {
// Valid only while the object is the first member of struct vnode.
struct vnode *vnode_of(struct uvm_object *uobj) { return reinterpret_cast<struct vnode *>(uobj); }
}

const struct uvm_pagerops uvm_vnodeops = {
	nullptr, uvn_reference, uvn_detach, nullptr, uvn_get, uvn_put,
};

void
uvn_reference(struct uvm_object *uobj)
{
	vref(vnode_of(uobj));
}

void
uvn_detach(struct uvm_object *uobj)
{
	vrele(vnode_of(uobj));
}

int
uvn_get(struct uvm_object *uobj, uint64_t offset, struct vm_page **pps, int *npagesp,
    int centeridx, int access_type, int advice, int flags)
{
	return VOP_GETPAGES(vnode_of(uobj), (off_t)offset, pps, npagesp, centeridx, access_type,
	    advice, flags);
}

int
uvn_put(struct uvm_object *uobj, uint64_t start, uint64_t stop, int flags)
{
	return VOP_PUTPAGES(vnode_of(uobj), (off_t)start, (off_t)stop, flags);
}

int
uvn_findpage(struct uvm_object *uobj, uint64_t offset, struct vm_page **pgp, int flags)
{
	// A slot the caller already filled is left alone and counts as not found.
	if (*pgp != nullptr)
		return 0;
	struct vm_page *pg;
	// Each sleep is followed by a new lookup, since the page may have been freed or replaced
	// meanwhile.
	for (;;) {
		pg = uvm_pagelookup(uobj, offset);
		if (pg == nullptr) {
			if (flags & UFP_NOALLOC)
				return 0;
			pg = uvm_pagealloc_strat(uobj, offset, nullptr, 0, UVM_PGA_STRAT_ANY, 0);
			if (pg == nullptr) {
				if (flags & UFP_NOWAIT)
					return 0;
				uvm_wait("uvn_fp1");
				continue;
			}
			break;
		}
		if (flags & UFP_NOCACHE)
			return 0;
		if (pg->flags & PG_BUSY) {
			if (flags & UFP_NOWAIT)
				return 0;
			pg->flags |= PG_WANTED;
			(void)tsleep(pg, PVM, "uvn_fp2", 0);
			continue;
		}
		if ((flags & UFP_NORDONLY) && (pg->flags & PG_RDONLY))
			return 0;
		if (flags & UFP_DIRTYONLY) {
			// pmap_clear_modify must run first: behind the flag test, the short circuit would skip
			// it for a page not marked clean, and the stale modified bit would make the page look
			// dirty again later.
			bool dirty = pmap_clear_modify(pg) || (pg->flags & PG_CLEAN) == 0;
			pg->flags |= PG_CLEAN;
			if (!dirty)
				return 0;
		}
		pg->flags |= PG_BUSY;
		break;
	}
	*pgp = pg;
	return 1;
}

int
uvn_findpages(struct uvm_object *uobj, uint64_t offset, int *npagesp, struct vm_page **pps,
    int flags)
{
	int count = *npagesp, found = 0, i;
	if (flags & UFP_BACKWARD) {
		// With four slots and a miss at slot 1 under UFP_DIRTYONLY, 4 - 1 - 1 = 2 slots are
		// reported; a full pass ends with i at -1 and reports 4.
		for (i = count - 1; i >= 0; i--, offset -= PAGE_SIZE) {
			int rv = uvn_findpage(uobj, offset, &pps[i], flags);
			if (rv == 0 && (flags & UFP_DIRTYONLY))
				break;
			found += rv;
		}
		*npagesp = count - 1 - i;
	} else {
		for (i = 0; i < count; i++, offset += PAGE_SIZE) {
			int rv = uvn_findpage(uobj, offset, &pps[i], flags);
			if (rv == 0 && (flags & UFP_DIRTYONLY))
				break;
			found += rv;
		}
		*npagesp = i;
	}
	return found;
}

void
uvm_vnp_setsize(struct vnode *vp, uint64_t newsize)
{
	uint64_t end = (newsize + PAGE_MASK) & ~(uint64_t)PAGE_MASK;	/* 64 bits on the board too */
	// The page holding the new end is kept: with 4096-byte pages, shrinking to 5000 frees from
	// 8192 up, and shrinking from 8000 to 5000 frees nothing.
	if (vp->v_size != VSIZENOTSET && vp->v_size > end)
		(void)uvn_put(&vp->v_uobj, end, 0, PGO_FREE | PGO_SYNCIO);
	vp->v_size = newsize;
}

void
uvm_vnp_zerorange(struct vnode *vp, off_t off, size_t len)
{
	while (len > 0) {
		vsize_t bytelen = len;
		// ubc_alloc may reduce bytelen to what one window covers, hence the loop.
		void *win = ubc_alloc(&vp->v_uobj, (uint64_t)off, &bytelen, UBC_WR);
		memset(win, 0, bytelen);
		ubc_release(win, 0);
		off += (off_t)bytelen;
		len -= bytelen;
	}
}

KERNEL_END
