/*
 * Mounted file systems and file-system types: the mount record, the operations table of a
 * type, the mount list, busy marks, the write-suspension gate, the root mount, exports
 * and the statistics copy.
 */
#ifndef _KERN_MOUNT_H_
#define _KERN_MOUNT_H_

#include <cstddef>

#include "kern/types.h"
#include "kern/queue.h"
#include "kern/lock.h"
#include "kern/cred.h"
#include "kern/malloc.h"
#include "kern/param.h"
#include "kern/vnode.h"
#include "net/radix.h"

KERNEL_BEGIN

struct export_cred;
struct lwp;
struct fid;
struct mbuf;
struct nameidata;
struct proc;
struct radix_node_head;
struct sockaddr;
struct ucred;
struct vnodeop_opv_desc;

typedef struct { int32_t __fsid_val[2]; } fsid_t;

/* The file-system statistics record, as user programs see it. */
#define _VFS_NAMELEN	32
#define _VFS_MNAMELEN	1024
struct statvfs {
	uint32_t	f_flag;
	uint32_t	f_bsize;
	uint32_t	f_frsize;
	uint32_t	f_iosize;
	uint64_t	f_blocks;
	uint64_t	f_bfree;
	uint64_t	f_bavail;
	uint64_t	f_bresvd;
	uint64_t	f_files;
	uint64_t	f_ffree;
	uint64_t	f_favail;
	uint64_t	f_fresvd;
	uint64_t	f_syncreads;
	uint64_t	f_syncwrites;
	uint64_t	f_asyncreads;
	uint64_t	f_asyncwrites;
	fsid_t		f_fsidx;
	uint32_t	f_fsid;
	uint32_t	f_namemax;
	uint32_t	f_owner;
	uint32_t	f_spare[4];
	char		f_fstypename[_VFS_NAMELEN];
	char		f_mntonname[_VFS_MNAMELEN];
	char		f_mntfromname[_VFS_MNAMELEN];
};
static_assert(sizeof(struct statvfs) == 2232, "statvfs is 2232 bytes");

/* The operations of a file-system type (23 words on the board). */
struct vfsops {
	const char *vfs_name;
	int	(*vfs_mount)(struct mount *, const char *, void *, struct nameidata *,
		    struct proc *);
	int	(*vfs_start)(struct mount *, int, struct proc *);
	int	(*vfs_unmount)(struct mount *, int, struct proc *);
	int	(*vfs_root)(struct mount *, struct vnode **);
	int	(*vfs_quotactl)(struct mount *, int, uid_t, void *, struct proc *);
	int	(*vfs_statvfs)(struct mount *, struct statvfs *, struct proc *);
	int	(*vfs_sync)(struct mount *, int, struct ucred *, struct proc *);
	int	(*vfs_vget)(struct mount *, ino_t, struct vnode **);
	int	(*vfs_fhtovp)(struct mount *, struct fid *, struct vnode **);
	int	(*vfs_vptofh)(struct vnode *, struct fid *);
	void	(*vfs_init)(void);
	void	(*vfs_reinit)(void);
	void	(*vfs_done)(void);
	int	*vfs_wassysctl;			/* always null */
	int	(*vfs_mountroot)(void);
	int	(*vfs_checkexp)(struct mount *, struct mbuf *, int *, struct ucred **);
	int	(*vfs_snapshot)(struct mount *, struct vnode *, struct timespec *);
	int	(*vfs_extattrctl)(struct mount *, int, struct vnode *, int, const char *,
		    struct proc *);
	const struct vnodeop_opv_desc *const *vfs_opv_descs;
	int	vfs_refcount;			/* mounts of this type */
	ListEntry<vfsops> vfs_list;
};

/* Sync wait modes. */
#define MNT_WAIT	1
#define MNT_NOWAIT	2
#define MNT_LAZY	3

struct mount {
	TailQEntry<mount>	mnt_list;
	const struct vfsops	*mnt_op;
	struct vnode		*mnt_vnodecovered;
	struct vnode		*mnt_syncer;
	ListHead<vnode>		mnt_vnodelist;
	struct lock		mnt_lock;
	int			mnt_flag;
	int			mnt_iflag;
	int			mnt_fs_bshift;
	int			mnt_dev_bshift;
	struct statvfs		mnt_stat;
	void			*mnt_data;
	int			mnt_wcnt;	/* threads waiting in vfs_busy */
	struct proc		*mnt_unmounter;
	int			mnt_writeopcountupper;
	int			mnt_writeopcountlower;
	int			mnt_slock;	/* sleep interlock of the suspension */
	struct mount		*mnt_leaf;	/* whose write counters apply */
};

/* mnt_flag */
#define MNT_RDONLY	0x00000001
#define MNT_SYNCHRONOUS	0x00000002
#define MNT_NOEXEC	0x00000004
#define MNT_NOSUID	0x00000008
#define MNT_NODEV	0x00000010
#define MNT_UNION	0x00000020
#define MNT_ASYNC	0x00000040
#define MNT_EXRDONLY	0x00000080
#define MNT_EXPORTED	0x00000100
#define MNT_DEFEXPORTED	0x00000200
#define MNT_EXPORTANON	0x00000400
#define MNT_EXKERB	0x00000800
#define MNT_LOCAL	0x00001000
#define MNT_QUOTA	0x00002000
#define MNT_ROOTFS	0x00004000
#define MNT_NOCOREDUMP	0x00008000
#define MNT_UPDATE	0x00010000
#define MNT_DELEXPORT	0x00020000
#define MNT_RELOAD	0x00040000
#define MNT_FORCE	0x00080000
#define MNT_IGNORE	0x00100000
#define MNT_UNUSED4	0x00200000
#define MNT_GETARGS	0x00400000
#define MNT_UNUSED3	0x00800000
#define MNT_UNUSED5	0x01000000
#define MNT_UNUSED6	0x02000000
#define MNT_NOATIME	0x04000000
#define MNT_EXNORESPORT	0x08000000
#define MNT_EXPUBLIC	0x10000000
#define MNT_SYMPERM	0x20000000
#define MNT_NODEVMTIME	0x40000000
#define MNT_SOFTDEP	0x80000000

/* mnt_iflag */
#define IMNT_GONE	0x00000001
#define IMNT_UNMOUNT	0x00000002
#define IMNT_WANTRDWR	0x00000004
#define IMNT_SUSPEND	0x00000008
#define IMNT_SUSPENDLOW	0x00000010
#define IMNT_SUSPENDED	0x00000020
#define IMNT_DTYPE	0x00000040

/* The bit-name texts of mnt_flag and mnt_iflag. */
extern const char mount_flagbits[];
extern const char mount_iflagbits[];

/* Write gate flags. */
#define WG_WAIT		0x0001
#define WG_NOWAIT	0x0002
#define WG_SLEEPONLY	0x0004
#define WG_CATCH	0x0008
#define WG_LOWER	0x0010

/* The file-handle id area. */
#define _VFS_MAXFIDSZ	16
struct fid {
	uint16_t	fid_len;
	uint16_t	fid_reserved;
	char		fid_data[_VFS_MAXFIDSZ];
};
struct fhandle {
	fsid_t		fh_fsid;
	struct fid	fh_fid;
};

/* Export records. */
struct netcred {
	struct radix_node netc_rnodes[2];
	int		netc_refcnt;
	int		netc_exflags;
	struct ucred	netc_anon;
};
#define AF_MAX_EXPORT	32
struct netexport {
	struct netcred	ne_defexported;
	struct radix_node_head *ne_rtable[AF_MAX_EXPORT];
};
/* The export arguments of a mount request, in the kernel's form. */
struct export_args {
	int		ex_flags;
	uid_t		ex_root;
	const struct export_cred *ex_anon;
	const struct sockaddr *ex_addr;	/* user space */
	int		ex_addrlen;
	const struct sockaddr *ex_mask;	/* user space */
	int		ex_masklen;
	const char	*ex_indexfile;	/* user space */
};
struct nfs_public {
	int		np_valid;
	struct fhandle	np_handle;
	struct mount	*np_mount;
	char		*np_index;
};
extern struct nfs_public nfs_pub;

/* The old numeric mount types. */
constexpr int VFS_MAXTYPENUM = 10;
extern const char *const mountcompatnames[VFS_MAXTYPENUM];

MALLOC_DECLARE(M_MOUNT);
MALLOC_DECLARE(M_NETADDR);

extern TailQHead<mount> mountlist;
extern ListHead<vfsops> vfs_list;
constexpr int VFS_LIST_INITIAL_ROWS = 9;
extern const struct vfsops *const vfs_list_initial[VFS_LIST_INITIAL_ROWS + 1];
extern int dovfsusermount;
extern int nfs_numexports;

/* Types. */
int vfs_attach(struct vfsops *vfs);
int vfs_detach(struct vfsops *vfs);
void vfs_reinit(void);
struct vfsops *vfs_getopsbyname(const char *name);
void vfsinit(void);

/* Mounts. */
int vfs_busy(struct mount *mp, int flags, struct simplelock *interlkp);
void vfs_unbusy(struct mount *mp);
int vfs_rootmountalloc(const char *fstypename, const char *devname, struct mount **mpp);
struct mount *vfs_getvfs(const fsid_t *fsid);
void vfs_getnewfsid(struct mount *mp);
long makefstype(const char *type);
int vfs_mountroot(void);
void copy_statvfs_info(struct statvfs *sbp, const struct mount *mp);
int set_statvfs_info(const char *onp, int ukon, const char *fromp, int ukfrom,
    struct mount *mp, struct proc *p);
/* What the statistics copy needs of working-directory lookup: the path between two directories. */
int getcwd_common(struct vnode *lvp, struct vnode *rvp, char **bpp, char *bufp, int limit,
    int flags, struct proc *p);
/* 1 when dvp lies under rvp (the walk up meets it within 512 steps), else 0. */
int vn_isunder(struct vnode *dvp, struct vnode *rvp, struct proc *p);
void vfs_mount_print(struct mount *mp, int full, void (*pr)(const char *, ...));

/* Write suspension. */
int vn_begin_write(struct vnode *vp, struct mount **mpp, int flags);
void vn_finished_write(struct mount *mp, int flags);
int vfs_write_suspend(struct mount *mp, int slpflag, int slptimeo);
void vfs_write_resume(struct mount *mp);

/* Exports and access. */
int vfs_export(struct mount *mp, struct netexport *nep, struct export_args *argp);
int vfs_setpublicfs(struct mount *mp, struct netexport *nep, struct export_args *argp);
struct netcred *vfs_export_lookup(struct mount *mp, struct netexport *nep,
    const struct sockaddr *nam);
int vaccess(enum vtype type, mode_t file_mode, uid_t uid, gid_t gid, mode_t acc_mode,
    struct ucred *cred);
int vfs_stdextattrctl(struct mount *mp, int cmt, struct vnode *vp, int attrnamespace,
    const char *attrname, struct proc *p);
int extattr_check_cred(struct vnode *vp, int attrnamespace, struct ucred *cred,
    struct proc *p, int access);

/*
 * What the export code needs of the routing layer's radix trees (a family's domain
 * attaches one): insertion (which masks the key in place), lookup, match and deletion.
 */
struct radix_node *rt_export_add(struct radix_node_head *rnh, const void *addr,
    const void *mask, struct radix_node *nodes);
struct radix_node *rt_export_lookup(struct radix_node_head *rnh, const void *addr,
    const void *mask);
struct radix_node *rt_export_match(struct radix_node_head *rnh, const void *addr);
void rt_export_free(struct radix_node_head *rnh, int (*fn)(struct radix_node *, void *),
    void *arg);

/*
 * Start-up: the vnode target for a memory size in pages (raised, never lowered), and
 * the root steps of main in their order. setrootfstime keeps the root's time stamp for
 * the clock.
 */
uint32_t desiredvnodes_for_memory(uint32_t pages);
void vfs_size_vnodes(uint32_t pages);
void setrootfstime(time_t t);
void start_rootconf(void);
void start_mountroot(void);
void start_rootfstime(void);
void start_rootvnode(void);
void start_cwd(void);

/* Syncs the disks and unmounts every file system; called by the board's reboot. */
void vfs_shutdown(void);

/* The path-buffer pool of name lookup (MAXPATHLEN-byte buffers). */
extern struct pool pnbuf_pool;
extern struct pool_cache pnbuf_cache;

/* Name cache set-up and purges (its owner supplies them). */
void nchinit(void);
void nchreinit(void);
void cache_purgevfs(struct mount *mp);
void vn_initialize_syncerd(void);

#ifndef VORLIX_HOST
static_assert(sizeof(struct vfsops) == 23 * 4, "vfsops is 23 words on the board");
static_assert(sizeof(struct mount) == 2352, "mount is 2352 bytes on the board");
static_assert(offsetof(struct mount, mnt_stat) == 88, "mount layout");
#endif

KERNEL_END

#endif
