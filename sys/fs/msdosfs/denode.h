#ifndef VORLIX_FS_MSDOSFS_DENODE_H
#define VORLIX_FS_MSDOSFS_DENODE_H
/*
 * The in-core node of a FAT file. A FAT volume has no inode numbers: a node is named by
 * where its directory entry lies (the directory's cluster and the entry's offset in it).
 */
#include "fs/msdosfs/msdosfsmount.h"
#include "kern/types.h"
#include "kern/vnode.h"
#include "miscfs/genfs/genfs.h"

KERNEL_BEGIN

struct vnode;
struct lockf;
struct proc;
struct ucred;
struct vnodeop_opv_desc;
struct timespec;

/* One remembered {file-relative cluster, volume cluster} pair of a node's chain. */
struct fatcache {
	uint32_t	fc_frcn;
	uint32_t	fc_fsrcn;
};
constexpr uint32_t FCE_EMPTY = 0xffffffffu;
constexpr int FC_LASTMAP = 0;		/* the last cluster pcbmap mapped */
constexpr int FC_LASTFC = 1;		/* the file's last cluster, when known */
constexpr int FC_SIZE = 2;

struct denode {
	struct genfs_node de_gnode;
	struct denode	*de_next;
	struct denode	**de_prev;
	struct vnode	*de_vnode;
	struct vnode	*de_devvp;
	uint32_t	de_flag;
	dev_t		de_dev;
	uint32_t	de_dirclust;
	uint32_t	de_diroffset;
	uint32_t	de_fndoffset;
	uint32_t	de_fndcnt;
	int32_t		de_refcnt;
	struct msdosfs_mnt *de_fmp;
	struct lockf	*de_lockf;
	uint8_t		de_Name[12];
	uint8_t		de_Attributes;
	uint8_t		de_CHun;
	uint16_t	de_CTime;
	uint16_t	de_CDate;
	uint16_t	de_ADate;
	uint16_t	de_MTime;
	uint16_t	de_MDate;
	uint32_t	de_StartCluster;
	uint32_t	de_FileSize;
	struct fatcache	de_fc[FC_SIZE];
};
#ifndef VORLIX_HOST
static_assert(sizeof(struct denode) == 152);
#endif

constexpr uint32_t DE_TOUCH_MTIME = 0x01;
constexpr uint32_t DE_TOUCH_CTIME = 0x02;
constexpr uint32_t DE_TOUCH_ATIME = 0x04;
constexpr uint32_t DE_DIRTY = 0x08;
constexpr uint32_t DE_RENAMING = 0x10;

/* The file flag that getattr reports for a clear archive attribute. */
constexpr uint32_t SF_ARCHIVED = 0x00010000;

static inline bool
de_isdir(const struct denode *dep)
{
	return (dep->de_Attributes & 0x10) != 0;
}

/* The FAT layer: entries, chains, the in-use map and allocation. */
constexpr int FAT_GET = 1;
constexpr int FAT_SET = 2;
constexpr int FAT_GET_AND_SET = 3;
constexpr int DE_CLEAR = 1;		/* extendfile: zero new directory clusters */

struct buf;

int pcbmap(struct denode *dep, uint32_t findcn, daddr_t *bnp, uint32_t *cnp, int *sp);
void fc_lookup(struct denode *dep, uint32_t findcn, uint32_t *frcnp, uint32_t *fsrcnp);
void fc_purge(struct denode *dep, uint32_t frcn);
void fc_setcache(struct denode *dep, int slot, uint32_t frcn, uint32_t fsrcn);
int fatentry(int function, struct msdosfs_mnt *fmp, uint32_t cn, uint32_t *oldcontents,
    uint32_t newcontents);
void updatefats(struct msdosfs_mnt *fmp, struct buf *bp, daddr_t fatbn);
int clusterfree(struct msdosfs_mnt *fmp, uint32_t cluster, uint32_t *oldcnp);
uint32_t chainlength(struct msdosfs_mnt *fmp, uint32_t start, uint32_t count);
int chainalloc(struct msdosfs_mnt *fmp, uint32_t start, uint32_t count, uint32_t fillwith,
    uint32_t *retcluster, uint32_t *got);
int clusteralloc(struct msdosfs_mnt *fmp, uint32_t start, uint32_t count, uint32_t *retcluster,
    uint32_t *got);
int freeclusterchain(struct msdosfs_mnt *fmp, uint32_t startcluster);
int fillinusemap(struct msdosfs_mnt *fmp);
int extendfile(struct denode *dep, uint32_t count, struct buf **bpp, uint32_t *ncp, int flags);
/* Clusters of the chain at start, at most the volume's count; EIO for a loop. */
int fat_chain_length(struct msdosfs_mnt *fmp, uint32_t start, uint32_t *count);

/* Map-word helpers, kept with the map's owner. */
void fat_usemap_alloc(struct msdosfs_mnt *fmp, uint32_t cn);
void fat_usemap_free(struct msdosfs_mnt *fmp, uint32_t cn);

/* Raw entry access within a FAT block (the table's layout for each width). */
uint32_t fat_entry_read(const struct msdosfs_mnt *fmp, const uint8_t *p, uint32_t cn);
void fat_entry_write(const struct msdosfs_mnt *fmp, uint8_t *p, uint32_t cn, uint32_t value);

/* Directory contents, read one cluster (or one piece of the FAT12/16 root) at a time. */
struct direntry;
struct name_component;
int readep(struct msdosfs_mnt *fmp, uint32_t dirclust, uint32_t diroffset, struct buf **bpp,
    struct direntry **epp);
int readde(struct denode *dep, struct buf **bpp, struct direntry **epp);
/* Copies the node's fields into its 32-byte entry (byte 12 stays). */
void msdosfs_de_externalize(const struct denode *dep, struct direntry *ep);
int dosdirempty(struct denode *dep);
int uniqdosname(struct denode *dep, const struct name_component *cnp, unsigned char *cp);
int findwin95(struct denode *dep);
/*
 * The search of a directory for a name (the scan of lookup): 0 when found, with where
 * its node is and the entry's offset and slot count; ENOENT when not, with the place a
 * new entry goes (wantfree: the slots of a create or rename); EINVAL for a name with no
 * short form, or a read error.
 */
struct msdosfs_dirsearch {
	uint32_t	fndoffset;	/* the entry's directory offset, or where one goes */
	uint32_t	fndcnt;		/* its long-name slots (to be written) */
	uint32_t	scn;		/* found: start cluster (the root's as 0) */
	uint32_t	cluster;	/* found: the node's name */
	uint32_t	blkoff;
	bool		isadir;
};
int msdosfs_dirsearch(struct denode *dp, const unsigned char *name, int len, bool wantfree,
    bool rename, struct msdosfs_dirsearch *ds);

/* A vnode's node and back. */
static inline struct denode *VTODE(struct vnode *vp) { return static_cast<struct denode *>(vp->v_data); }
#define DETOV(dep)	((dep)->de_vnode)

/* Nodes: the hash, building, writing back, length changes (msdosfs_denode.cc). */
void msdosfs_init(void);
void msdosfs_reinit(void);
void msdosfs_done(void);
struct denode *denode_hash_find(dev_t dev, uint32_t dirclust, uint32_t diroff);
void denode_hash_insert(struct denode *dep);
void denode_hash_remove(struct denode *dep);
int deget(struct msdosfs_mnt *fmp, uint32_t dirclust, uint32_t diroffset, struct denode **depp);
int deupdat(struct denode *dep, int waitfor);
int detrunc(struct denode *dep, uint32_t length, int flags, struct ucred *cred, struct proc *p);
int deextend(struct denode *dep, uint32_t length, struct ucred *cred);
void reinsert(struct denode *dep);
/* Converts the pending time flags of dep into its DOS fields at ts. */
void msdosfs_detimes(struct denode *dep, const struct timespec *acc, const struct timespec *mod,
    const struct timespec *cre);
extern const struct genfs_ops msdosfs_genfsops;
extern vop_t *msdosfs_vnodeop_p;
extern const struct vnodeop_opv_desc *const msdosfs_vnodeopv_descs[];

/* Directory operations (msdosfs_lookup.cc). */
int createde(struct denode *dep, struct denode *ddep, struct denode **depp,
    struct name_component *cnp);
int removede(struct denode *pdep, struct denode *dep);
int doscheckpath(struct denode *source, struct denode *target);

/* Vnode operations. */
int msdosfs_lookup(void *);
int msdosfs_create(void *);
int msdosfs_mknod(void *);
int msdosfs_open(void *);
int msdosfs_close(void *);
int msdosfs_access(void *);
int msdosfs_getattr(void *);
int msdosfs_setattr(void *);
int msdosfs_read(void *);
int msdosfs_write(void *);
int msdosfs_remove(void *);
int msdosfs_link(void *);
int msdosfs_rename(void *);
int msdosfs_mkdir(void *);
int msdosfs_rmdir(void *);
int msdosfs_symlink(void *);
int msdosfs_readdir(void *);
int msdosfs_readlink(void *);
int msdosfs_inactive(void *);
int msdosfs_reclaim(void *);
int msdosfs_bmap(void *);
int msdosfs_strategy(void *);
int msdosfs_print(void *);
int msdosfs_pathconf(void *);
int msdosfs_advlock(void *);
int msdosfs_reallocblks(void *);
int msdosfs_update(void *);

/* Statistics of the chain walks: only counted. */
extern uint32_t fc_bmapcalls;
extern uint32_t fc_lmdistance[20];
extern uint32_t fc_largedistance;
extern uint32_t fc_fileextends;
extern uint32_t fc_lfcempty;

KERNEL_END

#endif
