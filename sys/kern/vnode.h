/*
 * Vnodes. Only what the VM system reaches is declared yet; the file-system issues
 * complete the record in its field order.
 */
#ifndef _KERN_VNODE_H_
#define _KERN_VNODE_H_

#include "kern/types.h"
#include "kern/lock.h"
#include "uvm/uvm_object.h"

KERNEL_BEGIN

struct mount;
struct proc;
struct ucred;

/* What a vnode is. */
enum vtype { VNON, VREG, VDIR, VBLK, VCHR, VLNK, VSOCK, VFIFO, VBAD };

struct vnode {
	struct uvm_object	v_uobj;		/* first: the vnode is its memory object */
	u_int			v_flag;
	long			v_writecount;	/* opens for writing */
	struct mount		*v_mount;
	enum vtype		v_type;
	void			*v_data;	/* the file system's node */
};

#define v_usecount	v_uobj.uo_refcnt

#define VTEXT		0x02	/* the text of a running program */

#define VEXECMAP	0x10	/* mapped executable: its pages count as exec pages */
#define VWRITEMAP	0x20	/* mapped shared with write allowed */
#define VWRITEMAPDIRTY	0x40	/* a write mapping has dirtied it */
#define VONWORKLST	0x4000	/* on the syncer's work list */

/* Hold and release a vnode for its resident pages (the vnode is locked by the caller). */
void vholdl(struct vnode *vp);
void holdrelel(struct vnode *vp);
/* One more reference to a vnode. */
void vref(struct vnode *vp);
/* Drops a reference. */
void vrele(struct vnode *vp);
/* Marks a vnode as mapped executable. */
void vn_markexec(struct vnode *vp);
/* Whether the vnode's file system is mounted without execute permission. */
bool vn_noexec_mount(const struct vnode *vp);

#define REVOKEALL	0x0001	/* revoke the vnode's aliases too */

/* The attributes record exchanged with the get-attributes operation. */
struct vattr_time {
	int32_t	tv_sec;
	int32_t	tv_nsec;
};
struct vattr {
	enum vtype	va_type;
	uint32_t	va_mode;
	uint32_t	va_nlink;
	uint32_t	va_uid;
	uint32_t	va_gid;
	int32_t		va_fsid;
	int32_t		va_fileid;
	uint64_t	va_size;
	int32_t		va_blocksize;
	struct vattr_time va_atime;
	struct vattr_time va_mtime;
	struct vattr_time va_ctime;
	struct vattr_time va_birthtime;
	uint32_t	va_gen;
	uint32_t	va_flags;
	uint32_t	va_rdev;
	uint64_t	va_bytes;
	uint64_t	va_filerev;
	uint32_t	va_vaflags;
	uint32_t	va_spare;
};

/* Mode bits. */
#define S_ISUID		0004000
#define S_ISGID		0002000
/* Access modes of the access operation. */
#define VREAD		0004
#define VWRITE		0002
#define VEXEC		0001
/* Open modes. */
#define FREAD		0x0001
#define FWRITE		0x0002

/* Lock requests of vn_lock and the unlock operation (kern/lock.h names). */
#define LK_EXCLUSIVE	LK_REQ_EXCLUSIVE

/* I/O flags of vn_rdwr. */
#define IO_UNIT		0x01	/* the whole transfer, or an error */
#define IO_APPEND	0x02
#define IO_NODELOCKED	0x08	/* the vnode is already locked */

int VOP_OPEN(struct vnode *vp, int mode, struct ucred *cred, struct proc *p);
int VOP_CLOSE(struct vnode *vp, int fflag, struct ucred *cred, struct proc *p);
int VOP_ACCESS(struct vnode *vp, int mode, struct ucred *cred, struct proc *p);
int VOP_GETATTR(struct vnode *vp, struct vattr *vap, struct ucred *cred, struct proc *p);
int VOP_UNLOCK(struct vnode *vp, int flags);
/* Locks a vnode (LK_RETRY: waits out a cleaning). */
int vn_lock(struct vnode *vp, int flags);
/* Unlocks and drops a reference. */
void vput(struct vnode *vp);
/*
 * Reads or writes len bytes at offset between the file and base (user or kernel space,
 * enum uio_seg); *aresid gets what was not moved, and without aresid a short transfer
 * is EIO.
 */
int vn_rdwr(int rw, struct vnode *vp, void *base, int len, off_t offset, int segflg,
    int ioflg, struct ucred *cred, size_t *aresid, struct proc *p);
/* Marks vp as a program's text: 0, or ETXTBSY when it is open for writing. */
int vn_marktext(struct vnode *vp);
/* Revokes every access through vp. */
int VOP_REVOKE(struct vnode *vp, int flags);

KERNEL_END

#endif
