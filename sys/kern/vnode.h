/*
 * Vnodes: the in-core handle of one file of any file system, its life cycle (use and hold
 * counts, the free and hold lists, cleaning into a dead vnode), device vnodes and their
 * aliases, and the attributes record. Operations go through kern/vnode_if.h.
 */
#ifndef _KERN_VNODE_H_
#define _KERN_VNODE_H_

#include <cstddef>

#include "kern/types.h"
#include "kern/queue.h"
#include "kern/lock.h"
#include "kern/time.h"
#include "kern/malloc.h"
#include "uvm/uvm_object.h"

KERNEL_BEGIN

struct buf;
struct knote;
struct lwp;
struct mount;
struct namecache;
struct proc;
struct socket;
struct specinfo;
struct fifoinfo;
struct ucred;
struct uio;

/* What a vnode is. */
enum vtype { VNON, VREG, VDIR, VBLK, VCHR, VLNK, VSOCK, VFIFO, VBAD };

/* Who owns it. */
enum vtagtype {
	VT_NON, VT_UFS, VT_NFS, VT_MFS, VT_MSDOSFS, VT_LFS, VT_LOFS, VT_FDESC, VT_PORTAL,
	VT_NULL, VT_UMAP, VT_KERNFS, VT_PROCFS, VT_AFS, VT_ISOFS, VT_UNION, VT_ADOSFS,
	VT_EXT2FS, VT_CODA, VT_FILECORE, VT_NTFS, VT_VFS, VT_OVERLAY, VT_SMBFS, VT_PTYFS
};
constexpr int VNODE_NTAGS = 25;
constexpr int VNODE_NTYPES = 9;

typedef int (*vop_t)(void *);

struct vnode {
	struct uvm_object	v_uobj;		/* the page-cache object; uo_refcnt is the use count */
	uint64_t		v_size;		/* size known to the page cache; VSIZENOTSET */
	uint32_t		v_flag;
	int			v_numoutput;	/* writes in progress */
	long			v_writecount;
	long			v_holdcnt;	/* buffers and pages that refer to it */
	struct mount		*v_mount;
	vop_t			*v_op;
	TailQEntry<vnode>	v_freelist;	/* free or hold list; tqe_prev VNODE_OFFLIST */
	ListEntry<vnode>	v_mntvnodes;
	ListHead<buf>		v_cleanblkhd;
	ListHead<buf>		v_dirtyblkhd;
	ListEntry<vnode>	v_synclist;
	ListHead<namecache>	v_dnclist;	/* entries whose directory this is */
	ListHead<namecache>	v_nclist;	/* entries naming this vnode */
	union {
		struct mount	*vu_mountedhere;
		struct socket	*vu_socket;
		struct specinfo	*vu_specinfo;
		struct fifoinfo	*vu_fifoinfo;
	} v_un;
	void			*v_lease;
	enum vtype		v_type;
	enum vtagtype		v_tag;
	struct lock		v_lock;
	struct lock		*v_vnlock;	/* the lock in use (a layer points below) */
	void			*v_data;	/* the file system's node */
	struct knote		*v_klist;	/* kernel-event notes on it */
};

#define v_usecount	v_uobj.uo_refcnt
#define v_mountedhere	v_un.vu_mountedhere
#define v_socket	v_un.vu_socket
#define v_specinfo	v_un.vu_specinfo
#define v_fifoinfo	v_un.vu_fifoinfo

constexpr uint64_t VSIZENOTSET = ~uint64_t(0);
/* The free-list back-pointer of a vnode on neither unused list. */
#define VNODE_OFFLIST	(reinterpret_cast<struct vnode **>(0xdeadb))

/* v_flag */
#define VROOT		0x0001
#define VTEXT		0x0002
#define VSYSTEM		0x0004
#define VISTTY		0x0008
#define VEXECMAP	0x0010	/* mapped executable: its pages count as exec pages */
#define VWRITEMAP	0x0020	/* mapped shared with write allowed */
#define VWRITEMAPDIRTY	0x0040	/* a write mapping has dirtied it */
#define VLOCKSWORK	0x0080
#define VXLOCK		0x0100	/* being cleaned */
#define VXWANT		0x0200	/* a thread waits for the cleaning */
#define VBWAIT		0x0400	/* a thread waits for v_numoutput to reach 0 */
#define VALIASED	0x0800	/* another vnode names the same device */
#define VDIROP		0x1000
#define VLAYER		0x2000
#define VONWORKLST	0x4000	/* on the syncer's work list */
#define VDIRTY		0x8000

/* The bit-name text of v_flag for bitmask_snprintf. */
extern const char vnode_flagbits[];
extern const char *const vnode_types[VNODE_NTYPES];
/* The file-type bits of a mode, by vnode type. */
extern const uint32_t vttoif_tab[VNODE_NTYPES];
extern const char *const vnode_tags[VNODE_NTAGS];

/* Hung on v_un of block and character device vnodes. */
struct specinfo {
	struct vnode	**si_hashchain;		/* its speclisth bucket */
	struct vnode	*si_specnext;
	struct mount	*si_mountpoint;		/* mounted from this device */
	dev_t		si_rdev;
	void		*si_lockf;		/* advisory locks */
	int		si_cow_slock;
	SListHead<void>	si_cow_handler;
	int		si_cow_req;
	int		si_cow_count;
};
#define v_rdev		v_specinfo->si_rdev
#define v_hashchain	v_specinfo->si_hashchain
#define v_specnext	v_specinfo->si_specnext
#define v_specmountpoint v_specinfo->si_mountpoint

constexpr int SPECHSZ = 64;
constexpr unsigned
SPECHASH(dev_t dev)
{
	return (dev + dev / 32) & (SPECHSZ - 1);
}
extern struct vnode *speclisth[SPECHSZ];

/* The attributes record exchanged with the get- and set-attributes operations. */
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
#define VNOVAL		(-1)
#define VA_UTIMES_NULL	0x01
#define VA_EXCLUSIVE	0x02

extern struct vattr va_null;

/* Flags of vclean and vflush. */
#define VCLEAN_CLOSE		0x0008
#define VFLUSH_SKIP_SYSTEM	0x0001
#define VFLUSH_FORCE		0x0002
#define VFLUSH_WRITERS_ONLY	0x0004

/* vinvalbuf */
#define VINVAL_SAVE		0x0001

#define REVOKEALL	0x0001	/* revoke the vnode's aliases too */

/* Syncer delays, in seconds, of a vnode's first dirty buffer. */
extern int filedelay, dirdelay, metadelay;

MALLOC_DECLARE(M_VNODE);

extern int desiredvnodes;	/* kern.maxvnodes */
extern long numvnodes;
extern int prtactive;
extern int kinfo_vdebug;
extern struct pool vnode_pool;
extern TailQHead<vnode> vnode_free_list, vnode_hold_list;
extern struct vnode *rootvnode, *rootvp;
extern vop_t *dead_vnodeop_p, *fifo_vnodeop_p, *spec_vnodeop_p, *sync_vnodeop_p;

/* Life cycle. */
void vntblinit(void);
int getnewvnode(enum vtagtype tag, struct mount *mp, vop_t *vops, struct vnode **vpp);
void ungetnewvnode(struct vnode *vp);
void insmntque(struct vnode *vp, struct mount *mp);
int vfs_drainvnodes(long target, struct proc *p);
int vget(struct vnode *vp, int flags);
void vref(struct vnode *vp);
void vput(struct vnode *vp);
void vrele(struct vnode *vp);
/* Hold and release a vnode for its resident pages and buffers. */
void vholdl(struct vnode *vp);
void holdrelel(struct vnode *vp);
void vclean(struct vnode *vp, int flags, struct proc *p);
void vgonel(struct vnode *vp, struct proc *p);
void vgone(struct vnode *vp);
int vrecycle(struct vnode *vp, struct simplelock *inter_lkp, struct proc *p);
int vflush(struct mount *mp, struct vnode *skipvp, int flags);
int bdevvp(dev_t dev, struct vnode **vpp);
int cdevvp(dev_t dev, struct vnode **vpp);
int getdevvp(dev_t dev, struct vnode **vpp, enum vtype type);
struct vnode *checkalias(struct vnode *nvp, dev_t nvp_rdev, struct mount *mp);
int vfinddev(dev_t dev, enum vtype type, struct vnode **vpp);
void vdevgone(int maj, int minl, int minh, enum vtype type);
int vcount(struct vnode *vp);
int vfs_mountedon(struct vnode *vp);
void vattr_null(struct vattr *vap);
void vprint(const char *label, struct vnode *vp);
void vfs_vnode_print(struct vnode *vp, int full, void (*pr)(const char *, ...));
/* Locks a vnode, waiting out a cleaning (0, or 2 / 16 / the lock's error). */
int vn_lock(struct vnode *vp, int flags);

/* Written control texts of the synthetic file systems. */
struct vfs_name_entry {
	const char	*vn_name;	/* null ends a table */
	int		vn_value;
};
/*
 * The whole of a write at offset 0 into buf as a string: at most *lenp bytes (else 40),
 * buf holding *lenp + 1 for the terminator; one trailing newline dropped; the length
 * back in *lenp and the offset back at 0, so that repeated writes need no seek.
 */
int vfs_getuserstr(struct uio *uio, char *buf, int *lenp);
const struct vfs_name_entry *vfs_findname(const struct vfs_name_entry *tab, const char *buf,
    int buflen);
/* Marks a vnode as mapped executable. */
void vn_markexec(struct vnode *vp);
/* Whether the vnode's file system is mounted without execute permission. */
bool vn_noexec_mount(const struct vnode *vp);
/* Cleaning protocol: sleeps while vp is being cleaned; 1 if it slept. */
int chkvnlock(struct vnode *vp);

/* Mode bits. */
#undef S_ISUID
constexpr uint32_t S_ISUID = 0004000;
#undef S_ISGID
constexpr uint32_t S_ISGID = 0002000;
#undef S_ISVTX
constexpr uint32_t S_ISVTX = 0001000;
/* Access modes of the access operation. */
#define VREAD		0004
#define VWRITE		0002
#define VEXEC		0001

/* Lock requests of vn_lock and the unlock operation (kern/lock.h names). */
#define LK_EXCLUSIVE	LK_REQ_EXCLUSIVE

/* I/O flags of the read and write operations (IO_NDELAY, 0x10, is kern/uio.h's). */
#define IO_UNIT		0x01	/* the whole transfer, or an error */
#define IO_APPEND	0x02
#define IO_NODELOCKED	0x08	/* the vnode is already locked */
#define IOF_DATASYNC	0x20	/* synchronous data */
#define IOF_SYNC	0x24	/* synchronous data and metadata */
#define IOF_ALTSEM	0x40	/* the file system's alternate semantics */

/* Lease announcements before a read or a change. */
#define LEASE_READ	0x1
#define LEASE_WRITE	0x2

/*
 * Reads or writes len bytes at offset between the file and base (user or kernel space,
 * enum uio_seg); *aresid gets what was not moved, and without aresid a short transfer
 * is EIO.
 */
int vn_rdwr(int rw, struct vnode *vp, void *base, int len, off_t offset, int segflg,
    int ioflg, struct ucred *cred, size_t *aresid, struct proc *p);
/* Marks vp as a program's text: 0, or ETXTBSY when it is open for writing. */
int vn_marktext(struct vnode *vp);

/*
 * Vnode-backed open files (kern/vfs_vnops.cc). fmode is the user's open flags with the
 * access mode plus one (FF_READ, FF_WRITE and the O_* bits of kern/fcntl.h).
 */
struct file;
struct lookup_request;
struct stat;
/* Opens the path of ndp: 0 with ndp->vp referenced and locked, or an error, nothing held. */
int vn_open(struct lookup_request *ndp, int fmode, int cmode);
/* Closes an open of vp with those flags; the caller's reference is gone. */
int vn_close(struct vnode *vp, int flags, struct ucred *cred, struct proc *p);
/* ETXTBSY when vp is a running program's text. */
int vn_writechk(struct vnode *vp);
int vn_stat(struct vnode *vp, struct stat *sb, struct proc *p);
/* Reads directory entries of an open directory at its offset (union mounts fall through). */
int vn_readdir(struct file *fp, char *buf, int segflg, u_int count, int *done,
    struct proc *p, off_t **cookies, int *ncookies);
/* Set by a union layer to continue an exhausted directory read; nothing here sets it. */
extern int (*vn_union_readdir_hook)(struct vnode **vpp, struct file *fp, struct proc *p);
/* LK_OPT_CANRECURSE on vp's own lock: sets it, answering what it was. */
int vn_setrecurse(struct vnode *vp);
void vn_restorerecurse(struct vnode *vp, int flags);
/* The copy-on-write handlers of a device vnode, called before every write it starts. */
int vn_cow_establish(struct vnode *vp, int (*func)(void *, struct buf *), void *cookie);
int vn_cow_disestablish(struct vnode *vp, int (*func)(void *, struct buf *), void *cookie);
/* Extended attributes in kernel space; IO_NODELOCKED when the caller holds the lock. */
int vn_extattr_get(struct vnode *vp, int ioflg, int attrnamespace, const char *attrname,
    size_t *buflen, void *buf, struct proc *p);
int vn_extattr_set(struct vnode *vp, int ioflg, int attrnamespace, const char *attrname,
    size_t buflen, const void *buf, struct proc *p);
int vn_extattr_rm(struct vnode *vp, int ioflg, int attrnamespace, const char *attrname,
    struct proc *p);

/* Buffer lists of a vnode. */
void bgetvp(struct vnode *vp, struct buf *bp);
void brelvp(struct buf *bp);
void reassignbuf(struct buf *bp, struct vnode *newvp);
void vwakeup(struct buf *bp);
int vinvalbuf(struct vnode *vp, int flags, struct ucred *cred, struct proc *p, int slpflag,
    int slptimeo);
int vtruncbuf(struct vnode *vp, daddr_t lbn, int slpflag, int slptimeo);
void vflushbuf(struct vnode *vp, int sync);

/* The name cache's purges of a vnode (its owner supplies them). */
#define PURGE_PARENTS	1
#define PURGE_CHILDREN	2
void cache_purge1(struct vnode *vp, const void *cnp, int flags);

/* The syncer's work list (its owner supplies it). */
void vn_syncer_add_to_worklist(struct vnode *vp, int delay);
void vn_syncer_remove_from_worklist(struct vnode *vp);

#ifndef VORLIX_HOST
static_assert(sizeof(struct vnode) == 168, "vnode is 168 bytes on the board");
static_assert(offsetof(struct vnode, v_size) == 24 && offsetof(struct vnode, v_lock) == 112,
    "vnode layout");
static_assert(sizeof(struct specinfo) == 36, "specinfo is 36 bytes on the board");
#endif
/* A kern.vnode record: the vnode's board address, then the board's 168-byte vnode. */
constexpr size_t KINFO_VNODESLOP = 10;
constexpr size_t VNODESZ_BOARD = 168;
constexpr size_t KINFO_VNODE_RECORD = 4 + VNODESZ_BOARD;

KERNEL_END

#endif
