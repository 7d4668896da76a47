/* The client's routines shared between its files, and the hooks of the code still to come. */
#ifndef _NFS_NFS_VAR_H_
#define _NFS_NFS_VAR_H_

#include "kern/types.h"
#include "kern/time.h"
#include "kern/lwp.h"
#include "kern/systm.h"
#include "kern/vnode.h"
#include "nfs/nfs.h"
#include "kern/systm.h"

KERNEL_BEGIN

struct callout;
struct nfsmount;
struct nfsnode;
struct socket;
struct pool;
struct lock;
struct sillyrename;
struct vm_page;
struct vnodeop_opv_desc;
struct vfsops;
struct genfs_ops;

/* The round-trip log, written only while nfsrtton is set (a debugging switch). */
#define NFSRTTLOGSIZ	128
struct rttl {
	int		proc;
	int		rtt;	/* 1000000 when the request was not timed */
	int		rto;
	int		sent;
	int		cwnd;
	int		srtt;
	int		sdrtt;
	int		fsid[2];
	struct timeval	tstamp;
};
struct nfsrtt {
	int		pos;
	struct rttl	rttl[NFSRTTLOGSIZ];
};
extern struct nfsrtt nfsrtt;
extern int nfsrtton;

extern const int nfs_timer_class[NFS_NPROCS];
extern const int nfs_backoff_factor[8];
extern struct callout nfs_timer_ch;

int nfs_connect(struct nfsmount *nmp, struct nfsreq *rep, struct proc *p);
int nfs_reconnect(struct nfsreq *rep, struct proc *p);
void nfs_disconnect(struct nfsmount *nmp);
void nfs_safedisconnect(struct nfsmount *nmp);
int nfs_send(struct socket *so, struct mbuf *nam, struct mbuf *top, struct nfsreq *rep,
    struct proc *p);
int nfs_receive(struct nfsreq *rep, struct mbuf **aname, struct mbuf **mp, struct proc *p);
int nfs_reply(struct nfsreq *myrep, struct proc *p);
int nfs_request(struct nfsnode *np, struct mbuf *mrest, int procnum, struct proc *procp,
    struct ucred *cred, struct mbuf **mrp, struct mbuf **mdp, caddr_t *dposp, int *rexmitp);
void nfs_timer(void *arg);
void nfs_exit(struct proc *p, void *arg);
int nfs_sigintr(struct nfsmount *nmp, struct nfsreq *rep, struct proc *p);
int nfs_sndlock(uint32_t *flagp, struct nfsreq *rep);
void nfs_sndunlock(uint32_t *flagp);
int nfs_rcvlock(struct nfsreq *rep);
void nfs_rcvunlock(struct nfsmount *nmp);
void nfs_msg(struct proc *p, const char *server, const char *msg);

/* The retransmit timeout of a request, in timer ticks, before any backoff. */
int nfs_request_timeout(const struct nfsmount *nmp, const struct nfsreq *rep);
/* Whether a datagram's sender (null on a connected socket) is the mount's server. */
bool nfs_sender_ok(const struct nfsmount *nmp, const struct mbuf *nam);
/*
 * The reply header behind xid and direction, up to the NFS status word: 0 with the
 * status, or the error a denial, an unaccepted call or a short message gives. With
 * nostatus (the NULL procedure, whose results are empty) no status word is read.
 */
int nfs_replyhead(struct nfsmount *nmp, struct mbuf **mdp, caddr_t *dposp, uint32_t *statusp,
    bool nostatus = false, struct ucred *cred = nullptr, void *key = nullptr);
/* An NFS status other than 0 as the error the caller sees. */
int nfs_maperror(uint32_t status);

/* Attributes as they come off the wire: 17 words (version 2) or 21 (version 3). */
struct nfs_fattr {
	uint32_t	w[21];
};

#define NAC_NOTRUNC		0x1	/* delay the truncation of cached pages */
#define NFS_MINATTRTIMO		5	/* seconds */
#define NFS_MAXATTRTIMO		60
#define NFS_DIRFRAGSIZ		512
#define NFS_BLKDEVSIZE		2048
#define NFS_WCCKLUDGE_TIMEOUT	86400	/* seconds a failed consistency check is held */
#define NFS_INVALDIRCACHE_FORCE	0x1
#define NFS_INVALDIRCACHE_KEEPEOF 0x2
#define NFS_TICKINTVL		5	/* milliseconds between timer runs */

extern struct nfsdircache dzero;
extern const u_long nfsdirhashmask;
extern uint64_t nfs_commitsize;

/* The attribute timeout of a node in seconds: 0 on mounts without an attribute cache. */
int nfs_attrtimeo(struct nfsnode *np);
int nfs_loadattrcache(struct vnode **vpp, struct nfs_fattr *fp, struct vattr *vaper, int flags);
int nfsm_loadattrcache(struct vnode **vpp, struct mbuf **mdp, caddr_t *dposp,
    struct vattr *vaper, int flags);
int nfs_getattrcache(struct vnode *vp, struct vattr *vaper);
void nfs_delayedtruncate(struct vnode *vp);
/* Drops every cached page synchronously and sets the memory object's size. */
void nfs_truncatepages(struct vnode *vp, uint64_t size);
/* The locally set times of device and FIFO nodes, over a copy of the attributes. */
void nfs_localtimes(struct nfsnode *np, struct vattr *vaper);
int nfs_check_wccdata(struct nfsnode *np, const struct timespec *ctime,
    const struct timespec *mtime, int docheck);
u_long nfs_dirhash(uint64_t off);
void nfs_initdircache(struct vnode *vp);
void nfs_initdirxlatecookie(struct vnode *vp);
struct nfsdircache *nfs_searchdircache(struct vnode *vp, off_t off, int do32, int *hashent);
struct nfsdircache *nfs_enterdircache(struct vnode *vp, off_t off, off_t blkoff, int en);
void nfs_putdircache(struct nfsnode *np, struct nfsdircache *ndp);
void nfs_unlinkdircache(struct nfsnode *np, struct nfsdircache *ndp);
void nfs_invaldircache(struct vnode *vp, int flags);
int nfs_in_committed_range(struct vnode *vp, off_t off, off_t len);
int nfs_in_tobecommitted_range(struct vnode *vp, off_t off, off_t len);
void nfs_add_committed_range(struct vnode *vp, off_t off, off_t len);
void nfs_del_committed_range(struct vnode *vp, off_t off, off_t len);
void nfs_add_tobecommitted_range(struct vnode *vp, off_t off, off_t len);
void nfs_del_tobecommitted_range(struct vnode *vp, off_t off, off_t len);
void nfs_merge_commit_ranges(struct vnode *vp);
void nfs_zeropad(struct mbuf *mp, int len, int nul);
/* Vnode types by the file-type bits of a mode (mode >> 12). */
extern const enum vtype nfs_iftovt[16];
void nfs_init(void);

/* The calling thread's process, or null outside process context. */
inline struct proc *
nfs_curproc()
{
	return curlwp != nullptr ? curlwp->l_proc : nullptr;
}

/* The vectors of files, device nodes and FIFOs. */
extern vop_t *nfsv2_vnodeop_p, *spec_nfsv2nodeop_p, *fifo_nfsv2nodeop_p;
extern const struct vnodeop_opv_desc *const nfs_vnodeopv_descs[];

/* Vnode operations of the client (vop argument records). */
int nfs_access(void *);
int nfs_getattr(void *);
int nfs_setattr(void *);
int nfs_pathconf(void *);
int nfs_inactive(void *);
int nfs_reclaim(void *);
int nfs_setattrrpc(struct vnode *vp, struct vattr *vap, struct ucred *cred, struct proc *p);
int nfs_null(struct vnode *vp, struct ucred *cred, struct proc *p);
/* The client's operations of its buffer I/O, name space and special files. */
int nfs_lookup(void *);
int nfs_create(void *);
int nfs_mknod(void *);
int nfs_open(void *);
int nfs_close(void *);
int nfs_read(void *);
int nfs_write(void *);
int nfs_kqfilter(void *);
int nfs_fsync(void *);
int nfs_remove(void *);
int nfs_link(void *);
int nfs_rename(void *);
int nfs_mkdir(void *);
int nfs_rmdir(void *);
int nfs_symlink(void *);
int nfs_readdir(void *);
int nfs_readlink(void *);
int nfs_unlock(void *);
int nfs_bmap(void *);
int nfs_strategy(void *);
int nfs_print(void *);
int nfs_advlock(void *);
int nfs_getpages(void *);
int nfsspec_access(void *);
int nfsspec_close(void *);
int nfsspec_read(void *);
int nfsspec_write(void *);
int nfsfifo_close(void *);
int nfsfifo_read(void *);
int nfsfifo_write(void *);
/* Flushes (VINVAL_SAVE: writes out first) and drops a node's cached data. */
int nfs_vinvalbuf(struct vnode *vp, int flags, struct ucred *cred, struct proc *p, int intrflg);
/* Removes a silly-renamed file under its temporary name. */
int nfs_removeit(struct sillyrename *sp);
/* The nfsio threads: 0 reads the running count into nfs_niothreads, 1 applies it. */
void nfs_getset_niothreads(int set);
extern int nfs_niothreads;

/* The node cache. */
extern ListHead<nfsnode> *nfsnodehashtbl;
extern u_long nfsnodehash;
extern struct lock nfs_hashlock;
extern struct pool nfs_node_pool, nfs_vattr_pool;
/* The cached node of a handle, neither referenced nor locked; null when none. */
struct nfsnode *nfs_nfind(struct mount *mp, const uint8_t *fh, int fhsize);
int nfs_nget1(struct mount *mp, const uint8_t *fh, int fhsize, struct nfsnode **npp,
    int lkflags);
void nfs_nhinit(void);
void nfs_nhreinit(void);
void nfs_nhdone(void);
u_long nfs_fhhash(const uint8_t *fh, int fhsize);
extern const struct genfs_ops nfs_genfsops;
void nfs_gop_size(struct vnode *vp, off_t size, off_t *eobp, int flags);
int nfs_gop_alloc(struct vnode *vp, off_t off, off_t len, int flags, struct ucred *cred);
int nfs_gop_write(struct vnode *vp, struct vm_page **pgs, int npages, int flags);

/* The mount. */
struct nfs_args;
struct statvfs;
/* The arguments' numbers with the root's handle in kernel memory at fh (fhsize bytes);
 * nam is consumed in every case. */
int mountnfs(struct nfs_args *argp, const uint8_t *fh, struct mount *mp, struct mbuf *nam,
    const char *pth, const char *hst, struct vnode **vpp, struct proc *p);
/* 0, or EINTR when a signal ended the reconnect of an interruptible mount. */
int nfs_decode_args(struct nfsmount *nmp, struct nfs_args *argp, struct proc *p);
int nfs_fsinfo(struct nfsmount *nmp, struct vnode *vp, struct ucred *cred, struct proc *p);
extern struct vfsops nfs_vfsops;
void nfs_vfs_init(void);
void nfs_vfs_reinit(void);
void nfs_vfs_done(void);
/* The diskless root (nfs_mountroot.cc). */
int nfs_mountroot(void);
void nfs_cookieheuristic(struct vnode *vp, uint32_t *flagp, struct proc *p, struct ucred *cred);

/* Kerberos credentials (nfs_kerb.cc) and the client's leases (nfs_nqclient.cc). */
int nfs_getauth(struct nfsmount *nmp, struct nfsreq *rep, struct ucred *cred, char **auth_str,
    int *auth_len, char *verf_str, int *verf_len, void *key);
int nfs_getnickauth(struct nfsmount *nmp, struct ucred *cred, char **auth_str, int *auth_len,
    char *verf_str, int verf_len);
int nfs_savenickauth(struct nfsmount *nmp, struct ucred *cred, int len, void *key,
    struct mbuf **mdp, caddr_t *dposp, struct mbuf *mrep);
void nqnfs_clientlease(struct nfsmount *nmp, struct nfsnode *np, int rwflag, int cachable,
    long expiry, uint64_t frev);
int nqnfs_callback(struct nfsmount *nmp, struct mbuf *mrep, struct mbuf *md, caddr_t dpos);
void nfs_freenickauth(struct nfsmount *nmp);
/* The lease server's tick and the due gathered writes of server sockets, per timer run. */
void nfs_timer_srvhooks(void);
/* Start-up of the server, its request cache, the lease tables, kqueue and nfsio threads. */
void nfsrv_init(int terminating);
void nfsrv_initcache(void);
void nqnfs_lease_init(void);
void nfs_kqinit(void);
void nfs_iodinit(void);

/* The I/O threads' slots: a free slot has no process; an idle one sleeps on nid_want. */
#define NFS_MAXASYNCDAEMON	128
struct nfs_iod {
	void		*nid_unused;
	struct proc	*nid_proc;
	struct proc	*nid_want;	/* the process while it waits for work */
	struct nfsmount	*nid_mount;	/* the mount it serves */
};
extern struct nfs_iod nfs_asyncdaemon[NFS_MAXASYNCDAEMON];
extern int nfs_numasync;	/* threads running */
extern int nfs_defect;
int nfssvc_iod(struct proc *p);
void start_nfsio(void *arg);

/* The buffer and page layer. */
struct buf;
#define NFSBIO_CACHECOOKIES	0x1	/* nfs_bioread: enter each delivered cookie */
#define NFS_NEEDCOMMIT		0x1000	/* page flag: written unstable, not yet committed */
#define NFS_LINKBLKSIZ		1024
#define NFS_DIRCACHEBLK		8192	/* a cached directory block: sixteen fragments */
#define NFS_MAXFAULTPAGES	16	/* pages one fault asks for, at most */
int nfs_bioread(struct vnode *vp, struct uio *uio, int ioflag, struct ucred *cred, int cflag);
struct buf *nfs_getcacheblk(struct vnode *vp, daddr_t bn, int size, struct proc *p);
int nfs_flushstalebuf(struct vnode *vp, struct ucred *cred, struct proc *p, int flags);
#define NFS_FLUSHSTALEBUF_MYWRITE	0x1	/* keep a modified regular file's data */
int nfs_asyncio(struct buf *bp);
int nfs_doio(struct buf *bp, struct proc *p);

/* The data calls. */
int nfs_readrpc(struct vnode *vp, struct uio *uiop);
int nfs_readlinkrpc(struct vnode *vp, struct uio *uiop, struct ucred *cred);
int nfs_writerpc(struct vnode *vp, struct uio *uiop, int *iomode, bool pageprotected,
    bool *stalewriteverfp);
int nfs_commit(struct vnode *vp, off_t offset, uint32_t cnt, struct proc *procp);
int nfs_readdirrpc(struct vnode *vp, struct uio *uiop, struct ucred *cred);
int nfs_readdirplusrpc(struct vnode *vp, struct uio *uiop, struct ucred *cred);
/* A changed write verifier: every unstable page of the mount must be written again. */
void nfs_clearcommit(struct mount *mp);
int nfs_flush(struct vnode *vp, struct ucred *cred, int waitfor, struct proc *p, int commit);

/* The credential of the running thread's process; null without one. */
struct ucred *nfs_curcred(void);

/*
 * A record of a cached directory block: file number, length, type, name length, the
 * name, and at its end a 32-bit translated cookie and the 64-bit cookie of the position
 * after it (low word first).
 */
#define NFS_DIRHDSIZ	8
static inline int
nfs_dirent_reclen(int namlen)
{
	return (NFS_DIRHDSIZ + ((namlen + 1 + 3) & ~3) + 12 + 7) & ~7;
}
static inline int
nfs_dirent_reclen_at(const void *rec)
{
	uint16_t rl;
	memcpy(&rl, static_cast<const char *>(rec) + 4, sizeof rl);
	return rl;
}
static inline uint64_t
nfs_getcookie(const void *rec, int reclen)
{
	uint32_t w[2];
	memcpy(w, static_cast<const char *>(rec) + reclen - 8, sizeof w);
	return (uint64_t)w[1] << 32 | w[0];
}
static inline void
nfs_stashcookie(void *rec, int reclen, uint64_t cookie)
{
	uint32_t w[2] = { (uint32_t)cookie, (uint32_t)(cookie >> 32) };
	memcpy(static_cast<char *>(rec) + reclen - 8, w, sizeof w);
}
static inline uint32_t
nfs_getcookie32(const void *rec, int reclen)
{
	uint32_t w;
	memcpy(&w, static_cast<const char *>(rec) + reclen - 12, sizeof w);
	return w;
}
static inline void
nfs_stashcookie32(void *rec, int reclen, uint32_t cookie)
{
	memcpy(static_cast<char *>(rec) + reclen - 12, &cookie, sizeof cookie);
}

/* One watched vnode of the kqueue poller; the vnode is not referenced by it. */
struct nfs_kq_watch {
	struct nfs_kq_watch *kw_next;
	struct vnode	*kw_vp;
	uint32_t	kw_usecount;	/* knotes on the vnode through this record */
	uint32_t	kw_flags;
	struct vattr_time kw_omtime;	/* attributes last seen */
	struct vattr_time kw_octime;
	uint32_t	kw_onlink;
};
#define NFS_KQW_BUSY	0x1	/* the poller fetches its attributes with the lock dropped */
#define NFS_KQW_WANT	0x2	/* a detach waits for that */
extern struct nfs_kq_watch *nfs_kq_watchlist;
extern struct lock nfs_kq_lock;
extern struct proc *nfs_kq_pollproc;
struct knote;
void nfs_kq_poller(void *arg);
void nfs_kq_detach(struct knote *kn);

/* The page-lending context of one WRITE series: mbufs still pointing at the pages. */
struct nfs_writeloan_context {
	int	lock;
	int	count;	/* lending mbufs, plus one for the writer */
};
void nfs_writeloan_done(struct mbuf *m, caddr_t data, size_t size, void *arg);

/* Names shorter than this go into the name cache from READDIRPLUS. */
#define NFS_NCNAMELEN	32
struct name_component;
void nfs_namecache_enter(struct vnode *dvp, struct vnode *vp, struct name_component *cnp);
void nfs_put_pathbuf(struct name_component *cnp);

/* Name-space calls. */
int nfs_lookitup(struct vnode *dvp, const char *name, int len, struct ucred *cred, struct proc *p,
    struct nfsnode **npp);
int nfs_mknodrpc(struct vnode *dvp, struct vnode **vpp, struct name_component *cnp,
    struct vattr *vap);
int nfs_removerpc(struct vnode *dvp, const char *name, int namelen, struct ucred *cred,
    struct proc *p);
int nfs_renamerpc(struct vnode *fdvp, const char *fnameptr, int fnamelen, struct vnode *tdvp,
    const char *tnameptr, int tnamelen, struct ucred *cred, struct proc *p);
int nfs_renameit(struct vnode *sdvp, struct name_component *scnp, struct sillyrename *sp);
int nfs_sillyrename(struct vnode *dvp, struct vnode *vp, struct name_component *cnp);
/* The counter behind exclusive-create verifiers. */
extern uint32_t nfs_excl_verifier_seq;

/* Leases: weak until they are in the kernel (never reached while lease mounts are refused). */
#define NQNFS_EXPIRED	500
int nqnfs_getlease(struct vnode *vp, int rwflag, struct ucred *cred, struct proc *p);

KERNEL_END

#endif
