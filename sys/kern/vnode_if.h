/*
 * Vnode operations: the static descriptor of each of the 56 operations, the argument
 * records, the entry lists from which a class's vector is built, and the dispatchers.
 *
 * A dispatcher packs its arguments into a record on its stack, descriptor first, reads
 * the slot from the descriptor at run time and calls that slot of the first vnode's
 * vector; it checks, locks and counts nothing. Records, descriptors and dispatchers are
 * all generated from VOP_TABLE, so they cannot disagree.
 */
#ifndef _KERN_VNODE_IF_H_
#define _KERN_VNODE_IF_H_

#include <cstddef>

#include "kern/types.h"
#include "kern/vnode.h"

/* Gives callers one function per vnode operation and reaches the file system's code through the
   vnode's own vector. One table row yields an operation's record, descriptor and dispatcher, by
   way of macros that walk the row's (type, name) pairs. A call fills the record and VCALL indexes
   v_op by the descriptor's slot, so the implementation gets a single untyped pointer and must cast
   it to the record of its operation. A vector therefore has to be built from its entry list before
   a vnode that uses it is dispatched on. */
KERNEL_BEGIN

struct buf;
struct flock;
struct knote;
struct name_component;
struct proc;
struct timespec;
struct ucred;
struct uio;
struct vattr;
struct vm_page;

/* Lets code that knows nothing of an operation find the arguments inside its record. The offsets
   count from the start of the record, where a_desc lies at 0. With 4-byte pointers lookup has
   a_dvp at 4, a_vpp at 8 and a_cnp at 12, so vp_offsets is {4, -1}, vpp_offset 8,
   componentname_offset 12 and the other two offsets -1. */
struct vop_desc {
	int		slot;		/* index in every vector */
	const char	*name;
	int		flags;		/* VDESC_VP*_WILLRELE / WILLUNLOCK bits */
	/* Entry n is the vnode that the VPn flags speak of. Rename on the board has {4, 8, 16, 20,
	   -1}: the gap at 12 is a_fcnp, which is no vnode. */
	const int	*vp_offsets;	/* byte offsets of the vnode arguments, ended by -1 */
	int		vpp_offset;
	/* The position differs between operations, so it has to be looked up here: on the board the
	   credential is at 12 in open's record but at 16 in read's, behind the uio and ioflag. */
	int		cred_offset;
	int		proc_offset;
	/* Names one component at most. Rename has two, and its row designates fcnp; a_tcnp can be
	   reached only through the typed record. */
	int		componentname_offset;
	const void	*transports;	/* always null */
};

#define VDESC_MAX_VPS		8
/* The flags state what the operation does to its vnode arguments, and the dispatchers do not act
   on them. For entry n of vp_offsets the release bit is 1 << n and the unlock bit 0x100 << n. */
#define VDESC_VP0_WILLRELE	0x0001
#define VDESC_VP1_WILLRELE	0x0002
#define VDESC_VP2_WILLRELE	0x0004
#define VDESC_VP3_WILLRELE	0x0008
#define VDESC_VP0_WILLUNLOCK	0x0100
#define VDESC_VP1_WILLUNLOCK	0x0200
#define VDESC_VP2_WILLUNLOCK	0x0400
#define VDESC_VP3_WILLUNLOCK	0x0800
/* Both bits of one vnode, released and unlocked. Rename's 0xc0f splits into 0x00f, release all
   four, and 0xc00, unlock entries 2 and 3: tdvp and tvp are put, while fdvp and fvp are only
   released. Remove's 0x303 puts both dvp and vp, whereas link's 0x101 puts dvp alone. */
#define VDESC_VP0_WILLPUT	0x0101
#define VDESC_VP1_WILLPUT	0x0202
#define VDESC_VP2_WILLPUT	0x0404
#define VDESC_VP3_WILLPUT	0x0808
#define VDESC_VPP_WILLRELE	0x10000
#define VDESC_NOMAP_VPP		0x20000
/* Cannot be mistaken for an argument's offset, since real ones are positive; offset 0 is a_desc
   itself. */
#define VDESC_NO_OFFSET		(-1)

/* Written by hand, not counted from the table: the 54 rows of VOP_TABLE plus the default and
   bwrite descriptors, which are declared separately. A new row needs this number raised with it,
   because it sizes vfs_op_descs and the vector. */
constexpr int VNODE_OPS_COUNT = 56;
/* The bytes of one vector on the board. */
constexpr int VNODE_VECTOR_BYTES_BOARD = VNODE_OPS_COUNT * 4;

/* One {descriptor, function} pair of an entry list; a null descriptor ends the list. */
struct vnodeop_entry {
	/* Pairs are matched by descriptor, not by position, so an entry need not stand at the index of
	   its slot. */
	const struct vop_desc	*opve_op;
	vop_t			opve_impl;
};

/* A class's vector pointer and the entry list it is built from. */
struct vnodeop_opv_desc {
	/* The address of the class's vector pointer, not the vector itself. The descriptor can be
	   const and the pointer it leads to still be set when the vector is built. */
	vop_t			**opv_desc_vector_p;
	const struct vnodeop_entry *opv_desc_ops;
};

/* The descriptors in slot order, then null. */
extern const struct vop_desc *const vfs_op_descs[VNODE_OPS_COUNT + 1];
/* Has no row in VOP_TABLE, whose first row, lookup, is slot 2. */
extern const struct vop_desc vop_default_desc;

/*
 * The operations of slots 2..55 in slot order: lower and upper name, descriptor flags,
 * vnode arguments, then the fields designated by the result, credential, process and
 * name offsets (none: -1), then the argument list after the descriptor.
 */
#define VOP_TABLE(X)								\
X(lookup, LOOKUP, 0, (dvp), vpp, none, none, cnp,				\
    (struct vnode *, dvp), (struct vnode **, vpp), (struct name_component *, cnp))	\
X(create, CREATE, 0x101, (dvp), vpp, none, none, cnp,				\
    (struct vnode *, dvp), (struct vnode **, vpp), (struct name_component *, cnp),	\
    (struct vattr *, vap))							\
X(mknod, MKNOD, 0x101, (dvp), vpp, none, none, cnp,				\
    (struct vnode *, dvp), (struct vnode **, vpp), (struct name_component *, cnp),	\
    (struct vattr *, vap))							\
X(open, OPEN, 0, (vp), none, cred, p, none,					\
    (struct vnode *, vp), (int, mode), (struct ucred *, cred), (struct proc *, p))	\
X(close, CLOSE, 0, (vp), none, cred, p, none,					\
    (struct vnode *, vp), (int, fflag), (struct ucred *, cred), (struct proc *, p))	\
X(access, ACCESS, 0, (vp), none, cred, p, none,					\
    (struct vnode *, vp), (int, mode), (struct ucred *, cred), (struct proc *, p))	\
X(getattr, GETATTR, 0, (vp), none, cred, p, none,				\
    (struct vnode *, vp), (struct vattr *, vap), (struct ucred *, cred),		\
    (struct proc *, p))								\
X(setattr, SETATTR, 0, (vp), none, cred, p, none,				\
    (struct vnode *, vp), (struct vattr *, vap), (struct ucred *, cred),		\
    (struct proc *, p))								\
X(read, READ, 0, (vp), none, cred, none, none,					\
    (struct vnode *, vp), (struct uio *, uio), (int, ioflag), (struct ucred *, cred))	\
X(write, WRITE, 0, (vp), none, cred, none, none,				\
    (struct vnode *, vp), (struct uio *, uio), (int, ioflag), (struct ucred *, cred))	\
X(ioctl, IOCTL, 0, (vp), none, cred, p, none,					\
    (struct vnode *, vp), (u_long, command), (void *, data), (int, fflag),	\
    (struct ucred *, cred), (struct proc *, p))					\
X(fcntl, FCNTL, 0, (vp), none, cred, p, none,					\
    (struct vnode *, vp), (u_int, command), (void *, data), (int, fflag),	\
    (struct ucred *, cred), (struct proc *, p))					\
X(poll, POLL, 0, (vp), none, none, p, none,					\
    (struct vnode *, vp), (int, events), (struct proc *, p))			\
X(kqfilter, KQFILTER, 0, (vp), none, none, none, none,				\
    (struct vnode *, vp), (struct knote *, kn))					\
X(revoke, REVOKE, 0, (vp), none, none, none, none,				\
    (struct vnode *, vp), (int, flags))						\
X(mmap, MMAP, 0, (vp), none, cred, p, none,					\
    (struct vnode *, vp), (int, fflags), (struct ucred *, cred), (struct proc *, p))	\
X(fsync, FSYNC, 0, (vp), none, cred, p, none,					\
    (struct vnode *, vp), (struct ucred *, cred), (int, flags), (off_t, offlo),	\
    (off_t, offhi), (struct proc *, p))						\
X(seek, SEEK, 0, (vp), none, cred, none, none,					\
    (struct vnode *, vp), (off_t, oldoff), (off_t, newoff), (struct ucred *, cred))	\
X(remove, REMOVE, 0x303, (dvp, vp), none, none, none, cnp,			\
    (struct vnode *, dvp), (struct vnode *, vp), (struct name_component *, cnp))	\
X(link, LINK, 0x101, (dvp, vp), none, none, none, cnp,				\
    (struct vnode *, dvp), (struct vnode *, vp), (struct name_component *, cnp))	\
X(rename, RENAME, 0xc0f, (fdvp, fvp, tdvp, tvp), none, none, none, fcnp,	\
    (struct vnode *, fdvp), (struct vnode *, fvp), (struct name_component *, fcnp),	\
    (struct vnode *, tdvp), (struct vnode *, tvp), (struct name_component *, tcnp))	\
X(mkdir, MKDIR, 0x101, (dvp), vpp, none, none, cnp,				\
    (struct vnode *, dvp), (struct vnode **, vpp), (struct name_component *, cnp),	\
    (struct vattr *, vap))							\
X(rmdir, RMDIR, 0x303, (dvp, vp), none, none, none, cnp,			\
    (struct vnode *, dvp), (struct vnode *, vp), (struct name_component *, cnp))	\
X(symlink, SYMLINK, 0x101, (dvp), vpp, none, none, cnp,				\
    (struct vnode *, dvp), (struct vnode **, vpp), (struct name_component *, cnp),	\
    (struct vattr *, vap), (char *, target))					\
X(readdir, READDIR, 0, (vp), none, cred, none, none,				\
    (struct vnode *, vp), (struct uio *, uio), (struct ucred *, cred),		\
    (int *, eofflag), (off_t **, cookies), (int *, ncookies))			\
X(readlink, READLINK, 0, (vp), none, cred, none, none,				\
    (struct vnode *, vp), (struct uio *, uio), (struct ucred *, cred))		\
X(abortop, ABORTOP, 0, (dvp), none, none, none, cnp,				\
    (struct vnode *, dvp), (struct name_component *, cnp))			\
X(inactive, INACTIVE, 0x100, (vp), none, none, p, none,				\
    (struct vnode *, vp), (struct proc *, p))					\
X(reclaim, RECLAIM, 0, (vp), none, none, p, none,				\
    (struct vnode *, vp), (struct proc *, p))					\
X(lock, LOCK, 0, (vp), none, none, none, none,					\
    (struct vnode *, vp), (int, flags))						\
X(unlock, UNLOCK, 0, (vp), none, none, none, none,				\
    (struct vnode *, vp), (int, flags))						\
X(bmap, BMAP, 0, (vp), vpp, none, none, none,					\
    (struct vnode *, vp), (daddr_t, bn), (struct vnode **, vpp), (daddr_t *, bnp),	\
    (int *, runp))								\
X(strategy, STRATEGY, 0, (vp), none, none, none, none,				\
    (struct vnode *, vp), (struct buf *, bp))					\
X(print, PRINT, 0, (vp), none, none, none, none, (struct vnode *, vp))		\
X(islocked, ISLOCKED, 0, (vp), none, none, none, none, (struct vnode *, vp))	\
X(pathconf, PATHCONF, 0, (vp), none, none, none, none,				\
    (struct vnode *, vp), (int, name), (register_t *, retval))			\
X(advlock, ADVLOCK, 0, (vp), none, none, none, none,				\
    (struct vnode *, vp), (void *, id), (int, op), (struct flock *, fl), (int, flags))	\
X(blkatoff, BLKATOFF, 0, (vp), none, none, none, none,				\
    (struct vnode *, vp), (off_t, offset), (char **, res), (struct buf **, bpp))	\
X(valloc, VALLOC, 0, (pvp), vpp, cred, none, none,				\
    (struct vnode *, pvp), (int, mode), (struct ucred *, cred), (struct vnode **, vpp))	\
X(balloc, BALLOC, 0, (vp), none, cred, none, none,				\
    (struct vnode *, vp), (off_t, startoffset), (int, size), (struct ucred *, cred),	\
    (int, flags), (struct buf **, bpp))						\
X(reallocblks, REALLOCBLKS, 0, (vp), none, none, none, none,			\
    (struct vnode *, vp), (void *, buflist))					\
X(vfree, VFREE, 0, (pvp), none, none, none, none,				\
    (struct vnode *, pvp), (ino_t, ino), (int, mode))				\
X(truncate, TRUNCATE, 0, (vp), none, cred, p, none,				\
    (struct vnode *, vp), (off_t, length), (int, flags), (struct ucred *, cred),	\
    (struct proc *, p))								\
X(update, UPDATE, 0, (vp), none, none, none, none,				\
    (struct vnode *, vp), (const struct timespec *, access),			\
    (const struct timespec *, modify), (int, flags))				\
X(lease, LEASE, 0, (vp), none, cred, p, none,					\
    (struct vnode *, vp), (struct proc *, p), (struct ucred *, cred), (int, flag))	\
X(whiteout, WHITEOUT, 0, (dvp), none, none, none, cnp,				\
    (struct vnode *, dvp), (struct name_component *, cnp), (int, flags))	\
X(getpages, GETPAGES, 0, (vp), none, none, none, none,				\
    (struct vnode *, vp), (off_t, offset), (struct vm_page **, m), (int *, count),	\
    (int, centeridx), (int, access_type), (int, advice), (int, flags))		\
X(putpages, PUTPAGES, 0, (vp), none, none, none, none,				\
    (struct vnode *, vp), (off_t, offlo), (off_t, offhi), (int, flags))		\
X(closeextattr, CLOSEEXTATTR, 0, (vp), none, cred, p, none,			\
    (struct vnode *, vp), (int, commit), (struct ucred *, cred), (struct proc *, p))	\
X(getextattr, GETEXTATTR, 0, (vp), none, cred, p, none,				\
    (struct vnode *, vp), (int, attrnamespace), (const char *, name),		\
    (struct uio *, uio), (size_t *, size), (struct ucred *, cred), (struct proc *, p))	\
X(listextattr, LISTEXTATTR, 0, (vp), none, cred, p, none,			\
    (struct vnode *, vp), (int, attrnamespace), (struct uio *, uio),		\
    (size_t *, size), (struct ucred *, cred), (struct proc *, p))		\
X(openextattr, OPENEXTATTR, 0, (vp), none, cred, p, none,			\
    (struct vnode *, vp), (struct ucred *, cred), (struct proc *, p))		\
X(deleteextattr, DELETEEXTATTR, 0, (vp), none, cred, p, none,			\
    (struct vnode *, vp), (int, attrnamespace), (const char *, name),		\
    (struct ucred *, cred), (struct proc *, p))					\
X(setextattr, SETEXTATTR, 0, (vp), none, cred, p, none,				\
    (struct vnode *, vp), (int, attrnamespace), (const char *, name),		\
    (struct uio *, uio), (struct ucred *, cred), (struct proc *, p))

/* Preprocessor iteration over the (type, name) pairs of a table row. */
#define VX_NARGS(...) VX_NARGS_(__VA_ARGS__, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
/* The arguments push the descending numbers to the right, so the tenth position holds their count.
   Three pairs fill a1 to a3, the numbers 9 to 4 fill a4 to a9, and n is 3. A pair counts as one
   argument because its comma is inside parentheses. */
#define VX_NARGS_(a1, a2, a3, a4, a5, a6, a7, a8, a9, n, ...) n
/* The extra level expands the arguments before they are pasted. With ## applied directly, VX_EACH_
   would be joined to the word VX_NARGS instead of to the count. */
#define VX_CAT(a, b) VX_CAT_(a, b)
#define VX_CAT_(a, b) a##b
/* Applies m to each pair with nothing between the results. The steps are numbered because a macro
   is not expanded again inside its own expansion. They end at 8, which getpages needs; a row with
   nine arguments needs a further step here and in VX_LIST. */
#define VX_EACH(m, ...) VX_CAT(VX_EACH_, VX_NARGS(__VA_ARGS__))(m, __VA_ARGS__)
/* Writing m next to a parenthesised pair forms a macro call: VX_FIELD (int, mode) is expanded on
   the rescan to int a_mode;. */
#define VX_EACH_1(m, a) m a
#define VX_EACH_2(m, a, ...) m a VX_EACH_1(m, __VA_ARGS__)
#define VX_EACH_3(m, a, ...) m a VX_EACH_2(m, __VA_ARGS__)
#define VX_EACH_4(m, a, ...) m a VX_EACH_3(m, __VA_ARGS__)
#define VX_EACH_5(m, a, ...) m a VX_EACH_4(m, __VA_ARGS__)
#define VX_EACH_6(m, a, ...) m a VX_EACH_5(m, __VA_ARGS__)
#define VX_EACH_7(m, a, ...) m a VX_EACH_6(m, __VA_ARGS__)
#define VX_EACH_8(m, a, ...) m a VX_EACH_7(m, __VA_ARGS__)
/* The same walk with commas between the results and none after the last, as a parameter or
   argument list requires. */
#define VX_LIST(m, ...) VX_CAT(VX_LIST_, VX_NARGS(__VA_ARGS__))(m, __VA_ARGS__)
#define VX_LIST_1(m, a) m a
#define VX_LIST_2(m, a, ...) m a, VX_LIST_1(m, __VA_ARGS__)
#define VX_LIST_3(m, a, ...) m a, VX_LIST_2(m, __VA_ARGS__)
#define VX_LIST_4(m, a, ...) m a, VX_LIST_3(m, __VA_ARGS__)
#define VX_LIST_5(m, a, ...) m a, VX_LIST_4(m, __VA_ARGS__)
#define VX_LIST_6(m, a, ...) m a, VX_LIST_5(m, __VA_ARGS__)
#define VX_LIST_7(m, a, ...) m a, VX_LIST_6(m, __VA_ARGS__)
#define VX_LIST_8(m, a, ...) m a, VX_LIST_7(m, __VA_ARGS__)
#define VX_FIELD(t, n) t a_##n;
#define VX_PARAM(t, n) t n
/* Keeps the name and drops the type: VX_LIST(VX_ARG, ...) over lookup's pairs gives dvp, vpp, cnp. */
#define VX_ARG(t, n) n

/* The argument records, named vop_<op>_args. */
struct vop_generic_args {
	/* Every argument record starts with this field, so a function handed an unknown record can
	   read it through this type and learn which operation was called. */
	const struct vop_desc *a_desc;
};
/* Written out by hand because its argument is a buffer, while each table row names at least one
   vnode. */
struct vop_bwrite_args {
	const struct vop_desc *a_desc;
	struct buf *a_bp;
};
/* Fields follow the order of the row's pairs, and so do the dispatcher's parameters. Reordering a
   row changes both, and with them the offsets in the descriptor. */
#define VX_ARGS_RECORD(op, OP, flags, vps, vpp, cred, p, cnp, ...)		\
	struct vop_##op##_args {						\
		const struct vop_desc *a_desc;					\
		VX_EACH(VX_FIELD, __VA_ARGS__)					\
	};
VOP_TABLE(VX_ARGS_RECORD)
#undef VX_ARGS_RECORD

/* Descriptors and dispatchers. */
extern const struct vop_desc vop_bwrite_desc;
int VOP_BWRITE(struct buf *bp);
/* The row for print becomes the declaration of vop_print_desc and int VOP_PRINT(struct vnode *
   vp). */
#define VX_DECLARE(op, OP, flags, vps, vpp, cred, p, cnp, ...)			\
	extern const struct vop_desc vop_##op##_desc;				\
	int VOP_##OP(VX_LIST(VX_PARAM, __VA_ARGS__));
VOP_TABLE(VX_DECLARE)
#undef VX_DECLARE

/* Calls the descriptor's slot of vp's vector with an argument record. */
static inline int
VCALL(struct vnode *vp, const struct vop_desc *desc, void *ap)
{
	/* Nothing is checked: vp must have a built vector, and ap must point to the record that
	   belongs to desc, since void * hides a mismatch from the compiler. For lookup this calls
	   v_op[2], and the function's result is returned unchanged. */
	return (*vp->v_op[desc->slot])(ap);
}

/* The default entry of this system's lists: operation not supported. */
int vn_default_error(void *v);

/* Vector building (at attach) and freeing (at detach). */
void vfs_opv_init(const struct vnodeop_opv_desc *const *vopvdpp);
/* VCALL would still index a freed vector, so no vnode of these classes may be dispatched on
   afterwards. */
void vfs_opv_free(const struct vnodeop_opv_desc *const *vopvdpp);

/* The classes that belong to no file system: dead, FIFO, device, syncer, then null. */
extern const struct vnodeop_opv_desc *const vfs_special_vnodeopv_descs[];
extern const struct vnodeop_opv_desc dead_vnodeop_opv_desc, fifo_vnodeop_opv_desc,
    spec_vnodeop_opv_desc, sync_vnodeop_opv_desc;

#ifndef VORLIX_HOST
/* Nine 4-byte members give 36. The host is left out because 8-byte pointers and their padding
   would make it 56. */
static_assert(sizeof(struct vop_desc) == 36, "vop_desc is nine words on the board");
#endif

KERNEL_END

#endif
