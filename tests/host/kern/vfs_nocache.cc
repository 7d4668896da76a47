// The VFS core's tests run without the buffer cache: what of it the buffer lists reach
// fails loudly here unless a test supplies its own.
#include <string>

#include "machine/host.h"

#include "kern/buf.h"

namespace vx {
__attribute__((weak)) void brelse(struct buf *) { throw vxhost::Panic("brelse: no cache in this test"); }
__attribute__((weak)) void biodone(struct buf *) { throw vxhost::Panic("biodone: no cache in this test"); }
__attribute__((weak)) int bwrite(struct buf *) { throw vxhost::Panic("bwrite: no cache in this test"); }
__attribute__((weak)) void bawrite(struct buf *) { throw vxhost::Panic("bawrite: no cache in this test"); }
}
namespace vx {
__attribute__((weak)) int vn_bwrite(void *) { throw vxhost::Panic("vn_bwrite: no cache in this test"); }
__attribute__((weak)) int bread(struct vnode *, daddr_t, int, struct ucred *, struct buf **)
{
	throw vxhost::Panic("bread: no cache in this test");
}
__attribute__((weak)) struct buf *getblk(struct vnode *, daddr_t, int, int, int)
{
	throw vxhost::Panic("getblk: no cache in this test");
}
__attribute__((weak)) void bdwrite(struct buf *) { throw vxhost::Panic("bdwrite: no cache in this test"); }
/* No soft dependencies: every hook empty. */
__attribute__((weak)) struct bio_ops bioops;
}
// Nor the syncer: its vnodes support nothing here.
#include "kern/vnode.h"
#include "kern/vnode_if.h"
namespace vx {
namespace {
const struct vnodeop_entry nosync_entries[] = {
	{&vop_default_desc, vn_default_error},
	{nullptr, nullptr},
};
}
__attribute__((weak)) extern const struct vnodeop_opv_desc sync_vnodeop_opv_desc = {
	&sync_vnodeop_p, nosync_entries};
__attribute__((weak)) void vn_syncer_add_to_worklist(struct vnode *, int)
{
	throw vxhost::Panic("vn_syncer_add_to_worklist: no syncer in this test");
}
__attribute__((weak)) void vn_syncer_remove_from_worklist(struct vnode *)
{
	throw vxhost::Panic("vn_syncer_remove_from_worklist: no syncer in this test");
}
__attribute__((weak)) void vn_initialize_syncerd(void) {}
}
