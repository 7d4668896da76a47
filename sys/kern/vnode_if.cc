// The 56 operation descriptors, the descriptor table and the dispatchers, all generated
// from VOP_TABLE. Offsets come from the argument records themselves, so they are the
// board's byte offsets on the board and the host's on the host.
#include "kern/vnode_if.h"
#include "kern/buf.h"

KERNEL_BEGIN

#define VX_OFF_none(A)	VDESC_NO_OFFSET
#define VX_OFF_vpp(A)	((int)offsetof(A, a_vpp))
#define VX_OFF_cred(A)	((int)offsetof(A, a_cred))
#define VX_OFF_p(A)	((int)offsetof(A, a_p))
#define VX_OFF_cnp(A)	((int)offsetof(A, a_cnp))
#define VX_OFF_fcnp(A)	((int)offsetof(A, a_fcnp))
#define VX_OFFSET(A, f)	VX_OFF_##f(A)

#define VX_VPOFF_1(A, a) (int)offsetof(A, a_##a)
#define VX_VPOFF_2(A, a, ...) (int)offsetof(A, a_##a), VX_VPOFF_1(A, __VA_ARGS__)
#define VX_VPOFF_3(A, a, ...) (int)offsetof(A, a_##a), VX_VPOFF_2(A, __VA_ARGS__)
#define VX_VPOFF_4(A, a, ...) (int)offsetof(A, a_##a), VX_VPOFF_3(A, __VA_ARGS__)
#define VX_VPOFFS_(A, ...) VX_CAT(VX_VPOFF_, VX_NARGS(__VA_ARGS__))(A, __VA_ARGS__)
#define VX_VPOFFS(A, vps) VX_VPOFFS_(A, VX_UNPAREN vps)
#define VX_UNPAREN(...) __VA_ARGS__

enum vop_slot : int {
	VOP_SLOT_default,
	VOP_SLOT_bwrite,
#define VX_SLOT(op, OP, flags, vps, vpp, cred, p, cnp, ...) VOP_SLOT_##op,
	VOP_TABLE(VX_SLOT)
#undef VX_SLOT
	VOP_SLOT_count
};
static_assert(VOP_SLOT_count == VNODE_OPS_COUNT, "56 operations");

namespace {
const int vop_no_vps[] = {VDESC_NO_OFFSET};
}

const struct vop_desc vop_default_desc = {
	VOP_SLOT_default, "default", 0, vop_no_vps, VDESC_NO_OFFSET, VDESC_NO_OFFSET,
	VDESC_NO_OFFSET, VDESC_NO_OFFSET, nullptr,
};

const struct vop_desc vop_bwrite_desc = {
	VOP_SLOT_bwrite, "vop_bwrite", 0, vop_no_vps, VDESC_NO_OFFSET, VDESC_NO_OFFSET,
	VDESC_NO_OFFSET, VDESC_NO_OFFSET, nullptr,
};

#define VX_DESC(op, OP, flags, vps, vpp, cred, p, cnp, ...)			\
	namespace {								\
	const int vop_##op##_vp_offsets[] = {					\
		VX_VPOFFS(vop_##op##_args, vps), VDESC_NO_OFFSET};		\
	}									\
	const struct vop_desc vop_##op##_desc = {				\
		VOP_SLOT_##op, "vop_" #op, flags, vop_##op##_vp_offsets,	\
		VX_OFFSET(vop_##op##_args, vpp), VX_OFFSET(vop_##op##_args, cred), \
		VX_OFFSET(vop_##op##_args, p), VX_OFFSET(vop_##op##_args, cnp),	\
		nullptr,							\
	};
VOP_TABLE(VX_DESC)
#undef VX_DESC

const struct vop_desc *const vfs_op_descs[VNODE_OPS_COUNT + 1] = {
	&vop_default_desc,
	&vop_bwrite_desc,
#define VX_DESCP(op, OP, flags, vps, vpp, cred, p, cnp, ...) &vop_##op##_desc,
	VOP_TABLE(VX_DESCP)
#undef VX_DESCP
	nullptr,
};

/* A buffer is written through the vector of the vnode it belongs to. */
int
VOP_BWRITE(struct buf *bp)
{
	struct vop_bwrite_args a = {&vop_bwrite_desc, bp};
	return VCALL(bp->b_vp, a.a_desc, &a);
}

#define VX_FIRST_(t, n) n
#define VX_FIRST(a, ...) VX_FIRST_ a
#define VX_DISPATCH(op, OP, flags, vps, vpp, cred, p, cnp, ...)		\
	int VOP_##OP(VX_LIST(VX_PARAM, __VA_ARGS__))				\
	{									\
		struct vop_##op##_args a = {&vop_##op##_desc,			\
		    VX_LIST(VX_ARG, __VA_ARGS__)};				\
		return VCALL(VX_FIRST(__VA_ARGS__), a.a_desc, &a);		\
	}
VOP_TABLE(VX_DISPATCH)
#undef VX_DISPATCH

KERNEL_END
