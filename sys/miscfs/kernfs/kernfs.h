/*
 * kernfs: kernel variables as files (boot time, banner, host name, clock rate, load,
 * message buffer, page size, memory, root devices, time, version), the IPsec
 * associations and policies as PF_KEY dumps, and entries and node types other kernel
 * code adds at run time.
 */
#ifndef _MISCFS_KERNFS_KERNFS_H_
#define _MISCFS_KERNFS_KERNFS_H_

#include "kern/lock.h"
#include "kern/malloc.h"
#include "kern/queue.h"
#include "kern/types.h"
#include "kern/vnode.h"
#include "netkey/keydb.h"

KERNEL_BEGIN

struct mount;
struct secasvar;
struct secpolicy;
struct statvfs;
struct proc;
struct nameidata;
struct vfsops;
struct vnodeop_opv_desc;

typedef uint8_t kfstype;
constexpr kfstype KFSrootdir = 0;
constexpr kfstype KFSparent = 1;
constexpr kfstype KFSnone = 2;
constexpr kfstype KFSclock = 3;
constexpr kfstype KFSinteger = 4;
constexpr kfstype KFStext = 5;
constexpr kfstype KFShostname = 6;
constexpr kfstype KFSloadavg = 7;
constexpr kfstype KFSdevice = 8;
constexpr kfstype KFSmsgbuf = 9;
constexpr kfstype KFSsadir = 10;
constexpr kfstype KFSspdir = 11;
constexpr kfstype KFSsa = 12;
constexpr kfstype KFSsp = 13;
constexpr kfstype KFSsubdir = 14;
constexpr kfstype KFSlasttype = 14;	/* dynamic types follow */

struct kern_target {
	uint8_t		kt_type;	/* directory-entry type */
	uint8_t		kt_namlen;
	const char	*kt_name;
	void		*kt_data;
	kfstype		kt_tag;		/* node type */
	uint8_t		kt_vtype;
	uint32_t	kt_mode;
};

struct dyn_kern_target {
	struct kern_target		dkt_kt;
	SimpleQEntry<dyn_kern_target>	dkt_queue;
};

struct kernfs_subdir {
	SimpleQHead<dyn_kern_target>	ks_entries;
	unsigned int			ks_nentries;	/* with "." and ".." */
	unsigned int			ks_dirs;	/* link count */
	const struct kern_target	*ks_parent;
};

struct kernfs_node {
	ListEntry<kernfs_node>	kfs_hash;
	TailQEntry<kernfs_node>	kfs_list;
	struct vnode		*kfs_vnode;
	kfstype			kfs_type;
	uint32_t		kfs_mode;
	uint32_t		kfs_fileno;
	uint32_t		kfs_value;	/* SPI (host order) or policy id */
	const struct kern_target *kfs_kt;
	struct secpolicy	*kfs_v;		/* cached policy reference */
	long			kfs_cookie;
};

struct kernfs_mount_info {
	TailQHead<kernfs_node>	nodelist;	/* ascending cookies */
	long			fileno_cookie;	/* the next to try */
};

/* File operations of dynamic types. */
enum kfsfileop {
	KFSOP_UNKNOWN = -1,
	KFSOP_XWRITE = 0,
	KFSOP_CLOSE = 1,
	KFSOP_GETATTR = 2,
	KFSOP_IOCTL = 3,
	KFSOP_OPEN = 4,
	KFSOP_WRITE = 5,
	KFSOP_NFILEOPS = 6,
};

struct kernfs_node;
struct kernfs_fileop {
	kfstype			kf_type;
	enum kfsfileop		kf_fileop;
	union {
		int		(*kf_vop)(void *);
		int		(*kf_xwrite)(const struct kernfs_node *, char *, size_t);
	};
	struct kernfs_fileop	*kf_left, *kf_right;	/* splay links */
};

constexpr int static_nkern_targets = 16;
extern const struct kern_target kern_targets[static_nkern_targets];
extern const struct kern_target subdir_targets[2];
extern const struct kern_target ipsecsa_targets[2];
extern const struct kern_target ipsecsp_targets[2];
extern const struct kern_target ipsecsa_kt;
extern const struct kern_target ipsecsp_kt;
extern int nkern_targets;
extern int nkern_dirs;
extern SimpleQHead<dyn_kern_target> dyn_kern_targets;
extern dev_t rrootdev;
extern struct kernfs_fileop *kfsfileoptree;

MALLOC_DECLARE(M_KERNFSMNT);

extern struct vfsops kernfs_vfsops;
extern vop_t *kernfs_vnodeop_p;
extern const struct vnodeop_opv_desc kernfs_vnodeop_opv_desc;

inline struct kernfs_node *
VTOKERN(struct vnode *vp)
{
	return static_cast<struct kernfs_node *>(vp->v_data);
}
inline struct kernfs_mount_info *
VFSTOKERNFS(struct mount *mp);

/* Nodes. */
int kernfs_allocvp(struct mount *mp, struct vnode **vpp, kfstype type,
    const struct kern_target *kt, uint32_t value);
void kernfs_freevp(struct vnode *vp);
void kernfs_hashinit(void);
void kernfs_hashreinit(void);
void kernfs_hashdone(void);
void kernfs_revoke_sa(struct secasvar *sav);
void kernfs_revoke_sp(uint32_t id);
void kernfs_get_rrootdev(void);

/* Contents and run-time entries. */
kfstype kernfs_alloctype(int nkf, const struct kernfs_fileop *kf);
int kernfs_addentry(const struct kern_target *pkt, struct dyn_kern_target *dkt);
int kernfs_try_fileop(kfstype type, enum kfsfileop op, void *v, int error);
int kernfs_try_xwrite(kfstype type, const struct kernfs_node *kfs, char *bf, size_t len,
    int error);
int kernfs_render(struct kernfs_node *kfs, off_t off, char **bufp, size_t len, size_t *wrlen);
int kernfs_store(struct kernfs_node *kfs, char *bf, size_t len);
int kernfs_default_getattr(void *v);
int kernfs_default_write(void *v);

KERNEL_END

#include "kern/mount.h"

KERNEL_BEGIN
inline struct kernfs_mount_info *
VFSTOKERNFS(struct mount *mp)
{
	return static_cast<struct kernfs_mount_info *>(mp->mnt_data);
}
KERNEL_END

#endif
