/*
 * The NFS server's records: the server socket, one request being served, a daemon, the
 * duplicate-request cache entry and the argument records of nfssvc, with the routines
 * the server's files share.
 */
#ifndef _NFS_NFSRV_H_
#define _NFS_NFSRV_H_

#include "kern/types.h"
#include "kern/cred.h"
#include "kern/mount.h"
#include "kern/queue.h"
#include "kern/time.h"
#include "nfs/nfs.h"

KERNEL_BEGIN

MALLOC_DECLARE(M_NFSSVC);	/* "NFS srvsock" */
MALLOC_DECLARE(M_NFSD);		/* "NFS daemon" */

struct file;
struct lookup_request;
struct mbuf;
struct pool;
struct proc;
struct socket;
struct vattr;
struct vnode;
struct nfsrv_descript;
struct lwp;

/* A Kerberos nickname entry of a server socket or a client mount. */
struct nfsuid {
	TailQEntry<nfsuid> nu_lru;
	ListEntry<nfsuid> nu_hash;
	int		nu_flag;	/* server entries: NU_INETADDR or NU_NAM */
	union {
		uint32_t	un_inetaddr;	/* network order */
		struct mbuf	*un_nam;
	} nu_haddr;
	struct ucred	nu_cr;
	time_t		nu_expire;	/* time of day, seconds */
	struct timeval	nu_timestamp;
	uint32_t	nu_nickname;
	uint8_t		nu_key[2];
};
#define nu_inetaddr	nu_haddr.un_inetaddr
#define nu_nam		nu_haddr.un_nam
#define NU_INETADDR	0x1
#define NU_NAM		0x2
MALLOC_DECLARE(M_NFSUID);	/* "NFS uid" */
#define NUIDHASH_MAX	64	/* entries per socket or mount, least recently used reused */

#define NFS_UIDHASHSIZ	29
#define NFS_WDELAYHASHSIZ 16

/* A server socket. */
struct nfssvc_sock {
	TailQEntry<nfssvc_sock> ns_chain;	/* nfssvc_sockhead */
	TailQEntry<nfssvc_sock> ns_pending;	/* nfssvc_sockpending */
	TailQHead<nfsuid> ns_uidlruhead;
	struct file	*ns_fp;
	struct socket	*ns_so;
	struct mbuf	*ns_nam;		/* own address, or null */
	struct mbuf	*ns_raw;
	struct mbuf	*ns_rawend;
	struct mbuf	*ns_rec;		/* whole requests, through m_nextpkt */
	struct mbuf	*ns_recend;
	struct mbuf	*ns_frag;
	int		ns_flag;
	uint32_t	ns_solock;		/* nfs_sndlock's word */
	uint32_t	ns_cc;
	uint32_t	ns_reclen;
	int		ns_numuids;
	uint32_t	ns_sref;
	ListHead<nfsrv_descript> ns_tq;		/* gathered writes by deadline */
	ListHead<nfsuid> ns_uidhashtbl[NFS_UIDHASHSIZ];
	ListHead<nfsrv_descript> ns_wdeschead[NFS_WDELAYHASHSIZ];
};

#define SLP_VALID	0x01
#define SLP_DOREC	0x02
#define SLP_NEEDQ	0x04
#define SLP_DISCONN	0x08
#define SLP_GETSTREAM	0x10
#define SLP_LASTFRAG	0x20
#define SLP_ALLFLAGS	0xff

/* One request being served. */
struct nfsrv_descript {
	uint64_t	nd_time;		/* deadline of a gathered write, µs */
	int64_t		nd_off;
	int64_t		nd_eoff;
	ListEntry<nfsrv_descript> nd_hash;
	ListEntry<nfsrv_descript> nd_tq;
	ListHead<nfsrv_descript> nd_coalesce;
	struct mbuf	*nd_mrep;		/* the request message */
	struct mbuf	*nd_md;			/* cursor mbuf */
	struct mbuf	*nd_mreq;		/* the reply */
	struct mbuf	*nd_nam;		/* reply address */
	struct mbuf	*nd_nam2;		/* sender address, or null */
	caddr_t		nd_dpos;
	uint32_t	nd_procnum;
	int		nd_stable;
	int		nd_flag;
	int		nd_len;
	int		nd_repstat;
	uint32_t	nd_retxid;		/* host order */
	uint32_t	nd_duration;
	struct timeval	nd_starttime;
	uint8_t		nd_fh[28];
	struct ucred	nd_cr;
};

#define ND_LEASEBITS	0x07
#define ND_NFSV3	0x08
#define ND_NQNFS	0x10
#define ND_KERBNICK	0x20
#define ND_KERBFULL	0x40
#define ND_KERBAUTH	(ND_KERBNICK | ND_KERBFULL)

/* Reply statuses outside the error numbers. */
#define NFSERR_AUTHERR		0x40000000
#define NFSERR_RETVOID		0x20000000
#define NFSERR_TRYLATER_STATUS	501	/* lease start-up grace */
#define AUTH_BADCRED		1
#define AUTH_REJECTCRED		2
#define AUTH_BADVERF		3
#define AUTH_REJECTVERF		4
#define AUTH_TOOWEAK		5
#define ERPCMISMATCH		73
#define EPROGUNAVAIL		74
#define EPROGMISMATCH		75
#define EPROCUNAVAIL		76

/* Version 3 statuses of the server. */
#define NFSERR_NOT_SYNC		10002
#define NFSERR_BADTYPE		10007

/* One server daemon. */
struct nfsd {
	TailQEntry<nfsd> nfsd_chain;
	SListEntry<nfsd> nfsd_idle;
	int		nfsd_flag;
	struct nfssvc_sock *nfsd_slp;
	int		nfsd_authlen;
	uint8_t		nfsd_authstr[RPC_MAXDATA];
	int		nfsd_verflen;
	uint8_t		nfsd_verfstr[12];
	struct proc	*nfsd_procp;
	struct nfsrv_descript *nfsd_nd;
};

#define NFSD_WAITING	0x01
#define NFSD_REQINPROG	0x02
#define NFSD_NEEDAUTH	0x04
#define NFSD_AUTHFAIL	0x08

/* The daemon's argument record in user memory. */
struct nfssvc_srvargs {
	uint32_t	nsd_nfsd;
	uint32_t	nsd_uid;
	uint32_t	nsd_haddr;
	struct {
		uint32_t	unused;
		uint32_t	uid;
		uint32_t	gid;
		uint16_t	ngroups;
		uint16_t	pad;
		uint32_t	groups[NFS_MAXGRPS];
	} nsd_cr;
	int32_t		nsd_authlen;
	uint32_t	nsd_authstr;
	int32_t		nsd_verflen;
	uint32_t	nsd_verfstr;
	int32_t		nsd_timestamp[2];
	int32_t		nsd_ttl;
	uint32_t	nsd_key;
};
static_assert(sizeof(struct nfssvc_srvargs) == 124, "nfssvc_srvargs is 124 bytes");
static_assert(__builtin_offsetof(struct nfssvc_srvargs, nsd_authlen) == 92, "srvargs layout");
static_assert(__builtin_offsetof(struct nfssvc_srvargs, nsd_timestamp) == 108, "srvargs layout");

/* The add-socket argument record. */
struct nfsd_args {
	int32_t		sock;
	uint32_t	name;
	int32_t		namelen;
};
static_assert(sizeof(struct nfsd_args) == 12, "nfsd_args is 12 bytes");

/* nfssvc flags. */
#define NFSSVC_BIOD	0x002
#define NFSSVC_NFSD	0x004
#define NFSSVC_ADDSOCK	0x008
#define NFSSVC_AUTHIN	0x010
#define NFSSVC_GOTAUTH	0x040
#define NFSSVC_AUTHINFAIL 0x080
#define NFSSVC_MNTD	0x100

struct sys_nfssvc_args {
	int32_t		flag;
	uint32_t	argp;
};
int sys_nfssvc(struct lwp *l, const void *v, register_t *retval);

/* The duplicate-request cache entry. */
struct nfsrvcache {
	TailQEntry<nfsrvcache> rc_lru;
	ListEntry<nfsrvcache> rc_hash;
	uint32_t	rc_xid;
	union {
		struct mbuf	*ru_repmb;
		int		ru_repstat;
	} rc_un;
	union {
		uint32_t	un_inetaddr;
		struct mbuf	*un_nam;
	} rc_haddr;
	uint32_t	rc_proc;
	uint8_t		rc_state;
	uint8_t		rc_flag;
};
#define rc_reply	rc_un.ru_repmb
#define rc_status	rc_un.ru_repstat
#define rc_inetaddr	rc_haddr.un_inetaddr
#define rc_nam		rc_haddr.un_nam

#define RC_UNUSED	0
#define RC_INPROG	1
#define RC_DONE		2
#define RC_LOCKED	0x01
#define RC_WANTED	0x02
#define RC_REPSTATUS	0x04
#define RC_REPMBUF	0x08
#define RC_INETADDR	0x20
#define RC_NAM		0x40

#define RC_DROPIT	0
#define RC_REPLY	1
#define RC_DOIT		2

#define NFSRVCACHESIZ	64

extern const int nonidempotent[NFS_NPROCS];
extern const int nfsv2_statusreply[NFSV2_NPROCS];
extern int desirednfsrvcache, numnfsrvcache;
extern TailQHead<nfsrvcache> nfsrvlruhead;

/* Globals of the sockets and daemons. */
extern TailQHead<nfssvc_sock> nfssvc_sockhead, nfssvc_sockpending;
extern int nfssvc_sockhead_flag;
#define SLP_INIT	0x01
#define SLP_WANTINIT	0x02
extern struct nfssvc_sock *nfs_udpsock, *nfs_udp6sock;
extern int nfsd_head_flag;
#define NFSD_CHECKSLP	0x01
extern TailQHead<nfsd> nfsd_head;
extern SListHead<nfsd> nfsd_idle_head;
extern int nfsd_waiting, nfsd_count;
extern int nfsrvw_procrastinate;
extern int nfsd_use_loan;
extern struct pool nfs_srvdesc_pool;
/* Lease start-up grace: calls before nqnfsstarttime (seconds) are held off. */
extern time_t nqnfsstarttime;
extern int nfsd_leasegrace, nfsd_leasegrace_write;
extern int nqsrv_writeslack;
/* The boot-time figures the grace counts from: lease term + clock skew + write slack. */
#define NQ_MAXLEASE_SRV	60
#define NQ_CLOCKSKEW	3
#define NQ_WRITESLACK	5

/* The server round-trip log. */
#define NFSRTTLOGSIZ_SRV 128
struct drt {
	int		flag;
	int		proc;
	uint32_t	ipadr;
	int		resptime;
	struct timeval	tstamp;
};
struct nfsdrt {
	int		pos;
	struct drt	drt[NFSRTTLOGSIZ_SRV];
};
extern struct nfsdrt nfsdrt;
#define DRT_CACHEREPLY	0x04
#define DRT_CACHEDROP	0x08
#define DRT_TCP		0x02
#define DRT_NQNFS	0x01
#define DRT_NFSV3	0x10

/* Intake and reply header. */
void nfsrv_rcv(struct socket *so, void *arg, int waitflag);
int nfsrv_getstream(struct nfssvc_sock *slp, int waitflag);
int nfsrv_dorec(struct nfssvc_sock *slp, struct nfsd *nfsd, struct nfsrv_descript **ndp);
int nfs_getreq(struct nfsrv_descript *nd, struct nfsd *nfsd, int has_header);
void nfs_rephead(int siz, struct nfsrv_descript *nd, struct nfssvc_sock *slp, int err,
    int cache, uint64_t *frev, struct mbuf **mrq, struct mbuf **mbp, caddr_t *bposp);
void nfsrv_wakenfsd(struct nfssvc_sock *slp);
int nfsrv_errmap(struct nfsrv_descript *nd, int err);
int netaddr_match(int family, const void *haddr, struct mbuf *nam);
void nfsrv_setcred(const struct ucred *incred, struct ucred *outcred);
void nfsrvw_sort(uint32_t *list, int num);
/* Whether the address is IPv4 or IPv6 with a port of 1024 or above. */
bool nfsrv_nonresvport(struct mbuf *nam);

/* The request cache. */
void nfsrv_initcache(void);
int nfsrv_getcache(struct nfsrv_descript *nd, struct nfssvc_sock *slp, struct mbuf **repp);
void nfsrv_updatecache(struct nfsrv_descript *nd, int repvalid, struct mbuf *repmbuf);
void nfsrv_cleancache(void);

/* Sockets and daemons. */
int nfssvc_addsock(struct file *fp, struct mbuf *mynam);
int nfssvc_nfsd(struct nfssvc_srvargs *nsd, uint32_t argp, struct proc *p);
/* The program's verdict on a ticket (nfssvc 0x10 with the credential, or 0x80). */
void nfssvc_authresult(int flag, struct nfssvc_srvargs *nsd, struct proc *p);
void nfsrv_zapsock(struct nfssvc_sock *slp);
void nfsrv_slpderef(struct nfssvc_sock *slp);
void nfsrv_init(int terminating);
struct nfssvc_sock *nfsrv_sockalloc(void);
void nfsrv_sockfree(struct nfssvc_sock *slp);
void nfsd_rtt_record(int sotype, struct nfsrv_descript *nd, int cacherep);
/* The clock the grace and the gathering deadlines read; tests may script it. */
extern void (*nfsrv_clock)(struct timeval *tv);

/* Handles, lookup, attributes. */
#define NFSX_SRVFH	28
#define NFSX_V3FH	(NFSX_UNSIGNED + NFSX_SRVFH)
int nfsrv_fhtovp(const uint8_t *fh, int lockflag, struct vnode **vpp, struct ucred *cred,
    struct nfssvc_sock *slp, struct mbuf *nam, int *rdonlyp, int kerbflag, int pubflag);
int nfs_ispublicfh(const uint8_t *fh);
int nfs_namei(struct lookup_request *ndp, const uint8_t *fh, uint32_t len,
    struct nfssvc_sock *slp, struct mbuf *nam, struct mbuf **mdp, caddr_t *dposp,
    struct vnode **retdirp, struct proc *p, int kerbflag, int pubflag);
void nfsm_srvfattr(struct nfsrv_descript *nd, const struct vattr *vap, uint32_t *fp);
void nfsm_srvpostopattr(struct nfsrv_descript *nd, int after_ret, const struct vattr *after,
    struct mbuf **mbp, caddr_t *bposp);
void nfsm_srvwcc(struct nfsrv_descript *nd, int before_ret, const struct vattr *before,
    int after_ret, const struct vattr *after, struct mbuf **mbp, caddr_t *bposp);
int nfsrv_access(struct vnode *vp, int flags, struct ucred *cred, int rdonly, struct proc *p,
    int override);

/* The procedures. */
typedef int nfsrv_proc_t(struct nfsrv_descript *, struct nfssvc_sock *, struct proc *,
    struct mbuf **);
extern nfsrv_proc_t *const nfsrv3_procs[NFS_NPROCS];
nfsrv_proc_t nfsrv_null, nfsrv_getattr, nfsrv_setattr, nfsrv_lookup, nfsrv3_access,
    nfsrv_readlink, nfsrv_statfs, nfsrv_fsinfo, nfsrv_pathconf, nfsrv_noop, nfsrv_read,
    nfsrv_write, nfsrv_commit, nfsrv_create, nfsrv_mkdir, nfsrv_symlink, nfsrv_mknod,
    nfsrv_remove, nfsrv_rmdir, nfsrv_rename, nfsrv_link, nfsrv_readdir, nfsrv_readdirplus;
int nfsrv_writegather(struct nfsrv_descript **ndp, struct nfssvc_sock *slp, struct proc *p,
    struct mbuf **mrq);
void nfsrvw_coalesce(struct nfsrv_descript *owp, struct nfsrv_descript *nfsd);
/* Whether the socket's earliest gathered write is due at now (µs). */
bool nfsrv_wg_due(struct nfssvc_sock *slp, uint64_t now);
uint64_t nfsrv_now_us(void);

KERNEL_END

#endif
