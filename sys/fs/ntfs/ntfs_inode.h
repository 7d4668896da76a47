/*
 * In-core NTFS: the mount, the ntnode of an MFT record, the fnode of an open attribute
 * and the attribute records of a loaded record, with the routines between them.
 */
#ifndef _FS_NTFS_NTFS_INODE_H_
#define _FS_NTFS_NTFS_INODE_H_

#include "fs/ntfs/ntfs.h"
#include "kern/lock.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/vnode.h"
#include "miscfs/genfs/genfs.h"

/* Declares the in-core objects and the calls that tie them together. A vnode's v_data leads to an
   fnode, whose f_ip leads to the ntnode holding the attribute records, while the mount supplies
   the geometry and the upcase table. Directory code brackets its work with ntfs_ntget and
   ntfs_ntput, and pairs each successful ntfs_ntvattrget with ntfs_ntvattrrele. */
KERNEL_BEGIN

struct uio;
struct name_component;

/* Mount arguments, the same 128 bytes on both builds. */
struct ntfs_args {
	/* Held as a 32-bit integer rather than a pointer, so the layout doesn't change with the
	   pointer size. */
	uint32_t	fspec;		/* user address of the device path */
	uint8_t		export_args[108];
	uint32_t	uid;
	uint32_t	gid;
	uint32_t	mode;
	uint32_t	flag;
};
/* 4 + 108 + 4 * 4 = 128, with no padding since nothing here needs more than 4-byte alignment. */
static_assert(sizeof(struct ntfs_args) == 128);
/* CASEINS lets non-POSIX names match regardless of case in lookup; ALLNAMES makes listings show
   every name type, DOS names included. */
constexpr uint32_t NTFS_MFLAG_CASEINS = 0x1, NTFS_MFLAG_ALLNAMES = 0x2;

struct ntvattrdef {
	char		ad_name[64];
	/* Lookup compares by this length with memcmp and doesn't rely on a terminating NUL in ad_name. */
	uint32_t	ad_namelen;
	uint32_t	ad_type;
};

struct ntfsmount {
	struct mount	*ntm_mountp;
	struct ntfs_bootfile ntm_bootfile;
	dev_t		ntm_dev;
	struct vnode	*ntm_devvp;
	struct vnode	*ntm_sysvn[NTFS_SYSNODESNUM];
	/* Multiply by the sector size for bytes, as ntfs_recbytes does: 2 sectors of 512 give 1024. */
	uint32_t	ntm_recsize;	/* sectors */
	uint32_t	ntm_uid, ntm_gid, ntm_mode, ntm_flag;
	uint64_t	ntm_cfree;
	struct ntvattrdef *ntm_ad;
	int		ntm_adnum;
	struct netexport ntm_export;
	/* Name comparison indexes this with a low byte, so it needs at least 256 entries. Null turns
	   folding off. */
	uint16_t	*ntm_upcase;	/* this mount's upcase table (shared or its own) */
	bool		ntm_upcase_own;
};

/* Cluster arithmetic of a mount. */
inline uint32_t ntfs_cntob(const struct ntfsmount *ntmp, uint64_t cn = 1)
{
	/* The product is cut to 32 bits, so this suits cluster and block sizes; with 8 sectors of 512
	   one cluster is 4096. For disk-wide offsets multiply the one-cluster size in 64 bits. */
	return uint32_t(cn * ntmp->ntm_bootfile.bf_spc * ntmp->ntm_bootfile.bf_bps);
}
/* Gives sectors, not bytes: cluster 10 at 8 sectors per cluster is sector 80. */
inline uint64_t ntfs_cntobl(const struct ntfsmount *ntmp, uint64_t cn) { return cn * ntmp->ntm_bootfile.bf_spc; }
/* Rounds down: byte 10000 with 4096-byte clusters lies in cluster 2. */
inline uint64_t ntfs_btocn(const struct ntfsmount *ntmp, uint64_t b) { return b / ntfs_cntob(ntmp); }
inline uint32_t ntfs_recbytes(const struct ntfsmount *ntmp) { return ntmp->ntm_recsize * ntmp->ntm_bootfile.bf_bps; }

constexpr uint32_t NTFS_NHASHED = 0x800, NTFS_NLOADED = 0x8000;

struct fnode;
struct ntvattr;

/* Shared by the fnodes of one record, so several open attributes of a file refer to the same
   ntnode. */
struct ntnode {
	struct vnode	*i_devvp;
	dev_t		i_dev;
	struct ntnode	*i_hnext;
	struct ntnode	**i_hprev;
	struct ntfsmount *i_mp;
	uint32_t	i_number;
	uint32_t	i_flag;
	struct lock	i_lock;
	int		i_usecount;
	struct fnode	*i_fnlist;
	struct ntvattr	*i_valist;
	uint16_t	i_nlink;
	uint32_t	i_mainrec;
	uint16_t	i_frflag;
};

/* Lookup sets FN_PRELOADED when the sizes came from an index entry instead of the file's own
   record, and leaves an fnode with FN_VALID as it is. */
constexpr uint32_t FN_PRELOADED = 1, FN_VALID = 2, FN_AATTRNAME = 4;

/* The attribute type and name together tell apart the fnodes of one record. */
struct fnode {
	struct genfs_node f_gnode;	/* first: the generic operations find it here */
	struct fnode	*f_fnext;
	struct vnode	*f_vp;
	struct ntnode	*f_ip;
	uint32_t	f_flag;
	/* Lookup stores these as raw 64-bit on-disk values, without conversion to Unix time. */
	uint64_t	f_times[4];	/* creation, write, MFT change, access */
	uint32_t	f_pnumber;
	uint32_t	f_fflag;
	uint64_t	f_size;
	uint64_t	f_allocated;
	uint32_t	f_attrtype;
	/* Null stands for the unnamed attribute. Lookup treats an entry as a directory only if the
	   type is data and this is null. */
	char		*f_attrname;
	/* Where the last listing stopped. */
	uint32_t	f_lastdattr;
	/* Counts index blocks, not clusters; listing multiplies it by the clusters per block to find
	   the offset. */
	uint32_t	f_lastdblnum;
	uint32_t	f_lastdoff;
	/* Number of the entry returned last among the permitted ones; 0 means there is no position to
	   resume from. */
	uint32_t	f_lastdnum;
	/* Allocated by the first listing and kept between calls, because the returned entry points
	   into it. */
	uint8_t		*f_dirblbuf;
	uint32_t	f_dirblsz;
	void		*f_lockf;	/* advisory locks */
};

/* The value lies in cluster runs on disk, so va_datap must not be read as resident data. */
constexpr uint32_t NTFS_AF_INRUN = 1;

struct ntvattr {
	struct ntvattr	*va_next;
	struct ntnode	*va_ip;
	uint32_t	va_flag;
	uint32_t	va_type;
	uint8_t		va_namelen;
	char		va_name[256];
	uint8_t		va_compression;
	uint16_t	va_compressalg;
	/* Only 32 bits wide, so widen it before any arithmetic that may exceed that. */
	uint32_t	va_datalen;
	uint32_t	va_allocated;
	uint64_t	va_vcnstart;
	uint64_t	va_vcnend;
	uint16_t	va_index;
	uint8_t		*va_datap;	/* resident value */
	uint64_t	*va_vruncn;
	uint64_t	*va_vruncl;
	size_t		va_vruncnt;
};

/* An unchecked cast: valid only for a vnode of this file system whose fnode is already attached. */
inline struct fnode *VTOF(struct vnode *vp) { return static_cast<struct fnode *>(vp->v_data); }
inline struct ntnode *FTONT(struct fnode *fp) { return fp->f_ip; }
inline struct ntfsmount *VFSTONTFS(struct mount *mp) { return static_cast<struct ntfsmount *>(mp->mnt_data); }

MALLOC_DECLARE(M_NTFSMNT);
MALLOC_DECLARE(M_NTFSNTNODE);
MALLOC_DECLARE(M_NTFSFNODE);
MALLOC_DECLARE(M_NTFSNTVATTR);
MALLOC_DECLARE(M_NTFSRDATA);
MALLOC_DECLARE(M_NTFSRUN);
MALLOC_DECLARE(M_NTFSDECOMP);
MALLOC_DECLARE(M_NTFSDIR);
MALLOC_DECLARE(M_NTFSNTHASH);

extern struct vfsops ntfs_vfsops;
extern vop_t *ntfs_vnodeop_p;
extern const struct vnodeop_opv_desc *const ntfs_vnodeopv_descs[];

/* Fetch flags of ntfs_vgetex. */
constexpr int VG_DONTLOADIN = 1, VG_DONTVALIDFN = 2, VG_EXT = 4;

/* Mount (ntfs_vfsops.cc). */
int ntfs_vgetex(struct mount *mp, uint32_t ino, uint32_t attrtype, const char *attrname,
    unsigned lkflags, int flags, struct proc *p, struct vnode **vpp);
int ntfs_vget(struct mount *mp, ino_t ino, struct vnode **vpp);
int ntfs_toupper_use(struct mount *mp, struct ntfsmount *ntmp);
void ntfs_toupper_unuse(struct ntfsmount *ntmp);
void ntfs_toupper_init(void);

/* Nodes and records (ntfs_node.cc). */
void ntfs_nthashinit(void);
void ntfs_nthashreinit(void);
void ntfs_nthashdone(void);
int ntfs_ntlookup(struct ntfsmount *ntmp, uint32_t ino, struct ntnode **ipp);
int ntfs_ntget(struct ntnode *ip);
void ntfs_ntput(struct ntnode *ip);
void ntfs_ntref(struct ntnode *ip);
void ntfs_ntrele(struct ntnode *ip);
int ntfs_loadntnode(struct ntfsmount *ntmp, struct ntnode *ip);
/* Builds the attribute list of a record whose fixups are done (also the fuzz entry). */
int ntfs_attrwalk(struct ntfsmount *ntmp, struct ntnode *ip, const uint8_t *rec, size_t len);
void ntfs_freentvattr(struct ntvattr *vap);
/* On success the caller owns a reference to *vapp and must give it back with ntfs_ntvattrrele. */
int ntfs_ntvattrget(struct ntfsmount *ntmp, struct ntnode *ip, uint32_t type,
    const char *name, uint64_t vcn, struct ntvattr **vapp);
void ntfs_ntvattrrele(struct ntvattr *vap);
int ntfs_fget(struct ntfsmount *ntmp, struct ntnode *ip, uint32_t attrtype, char *attrname,
    struct fnode **fpp);
void ntfs_frele(struct fnode *fp);

/* Attribute data (ntfs_attr.cc). */
int ntfs_readntvattr_plain(struct ntfsmount *ntmp, struct ntnode *ip, struct ntvattr *vap,
    off_t roff, size_t rsize, void *rdata, size_t *initp, struct uio *uio);
int ntfs_readattr_plain(struct ntfsmount *ntmp, struct ntnode *ip, uint32_t attrnum,
    const char *attrname, off_t roff, size_t rsize, void *rdata, size_t *initp, struct uio *uio);
int ntfs_readattr(struct ntfsmount *ntmp, struct ntnode *ip, uint32_t attrnum,
    const char *attrname, off_t roff, size_t rsize, void *rdata, struct uio *uio);
int ntfs_writeattr_plain(struct ntfsmount *ntmp, struct ntnode *ip, uint32_t attrnum,
    const char *attrname, off_t roff, size_t rsize, void *rdata, size_t *initp, struct uio *uio);
/* 45 when [roff, roff + rsize) of the attribute touches a hole or it is compressed. */
int ntfs_writecheck(struct ntfsmount *ntmp, struct ntnode *ip, uint32_t attrnum,
    const char *attrname, off_t roff, size_t rsize);
/* Lookup uses this for named streams and attributes other than data, whose sizes an index entry
   doesn't carry. */
int ntfs_filesize(struct ntfsmount *ntmp, struct fnode *fp, uint64_t *size, uint64_t *bytes);

/* Index and names (ntfs_index.cc). */
int ntfs_uname_cmp(struct ntfsmount *ntmp, const uint8_t *uname, size_t usize,
    const char *name, size_t namelen);
int ntfs_uname_casecmp(struct ntfsmount *ntmp, const uint8_t *uname, size_t usize,
    const char *name, size_t namelen);
int ntfs_isnamepermitted(struct ntfsmount *ntmp, const uint8_t *ie);
int ntfs_ntlookupfile(struct ntfsmount *ntmp, struct vnode *vp, struct name_component *cnp,
    struct vnode **vpp);
/* A return of 0 with *riep null means the end of the directory, so callers must test both. */
int ntfs_ntreaddir(struct ntfsmount *ntmp, struct fnode *fp, uint32_t num, const uint8_t **riep);
uint16_t ntfs_utf8_wget(const char **cursor, size_t *remaining);
size_t ntfs_utf8_wput(char *out, size_t room, uint16_t c);
int ntfs_utf8_wcmp(uint16_t a, uint16_t b);

/* Vnode operations (ntfs_vnops.cc). */
int ntfs_lookup(void *);
int ntfs_readdir(void *);

KERNEL_END

#endif
