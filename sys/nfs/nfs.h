/*
 * The NFS client's shared records and routines: the request in flight, the mount
 * arguments from user space, the statistics, and the message builders and parsers over
 * mbuf chains that client and server use alike.
 */
#ifndef _NFS_NFS_H_
#define _NFS_NFS_H_

#include "kern/types.h"
#include "kern/malloc.h"
#include "kern/queue.h"
#include "nfs/nfsproto.h"

KERNEL_BEGIN

struct mbuf;
struct nfsmount;
struct nfsnode;
struct proc;
struct sockaddr;
struct ucred;
struct uio;
struct vnode;

/* One call in flight, owned by the thread in nfs_request. */
struct nfsreq {
	TailQEntry<nfsreq> r_chain;	/* in nfs_reqq */
	struct mbuf	*r_mreq;	/* the call message, copied for each transmission */
	struct mbuf	*r_mrep;	/* the matched reply, or null */
	struct mbuf	*r_md;		/* reply cursor mbuf */
	caddr_t		r_dpos;		/* reply cursor, behind xid and direction */
	struct nfsmount	*r_nmp;
	uint32_t	r_xid;		/* network order */
	uint32_t	r_flags;
	int32_t		r_retry;	/* transmissions after which the call fails */
	int32_t		r_rexmit;	/* retransmissions, at most NFS_MAXREXMIT */
	uint32_t	r_procnum;
	int32_t		r_rtt;		/* timer ticks since sent; -1 while waiting to be sent */
	struct proc	*r_procp;
};

#define R_TIMING	0x01	/* the round trip of this transmission is measured */
#define R_SENT		0x02	/* counted in the mount's in-flight count */
#define R_SOFTTERM	0x04	/* the call must end with EINTR */
#define R_TPRINTFMSG	0x20	/* "not responding" was reported */
#define R_MUSTRESEND	0x40
#define R_GETONEREP	0x80	/* return after one reception attempt */
#define R_REXMITTED	0x100	/* resent by a reconnect */

#define NFS_MAXREXMIT	100
#define NFS_MAXTIMEO	(60 * hz / nfs_ticks)	/* timer ticks */
#define NFS_MINTIMEO	(1 * hz / nfs_ticks)
#define NFS_HZ		(hz / nfs_ticks)	/* timer ticks per second */
#define NFS_CWNDSCALE	256
#define NFS_MAXCWND	(NFS_CWNDSCALE * 32)
#define NFS_MAXPKTHDR	404	/* RPC and transport headers a datagram may carry */
#define RPCX_NICKVERF	16	/* the nickname verifier area */
#define NFSERR_RETERR	0x80000000	/* a version 3 error with its reply handed back */
#define NFS_RETRANS	10
#define NFS_MAXGRPS_DEF	16
#define NFS_DEFRAHEAD	2
#define NFS_MAXRAHEAD	4
#define NFS_DEFDEADTHRESH 9
#define NFS_NEVERDEAD	9	/* a dead threshold 0 or 10 and up leaves the default */
#define NFS_MAXDEADTHRESH 9
#define NQ_DEFLEASE	30
#define NQ_MAXLEASE	60
#define NFS_TIMEO	(3 * NFS_HZ)
#define NFS_WSIZE	8192
#define NFS_RSIZE	8192
#define NFS_READDIRSIZE	8192
#define NFS_DIRBLKSIZ	512
#define NFS_FABLKSIZE	512

/*
 * The mount arguments, 72 bytes in the machine's order; the addresses are user
 * addresses (32 bits on the board).
 */
struct nfs_args {
	int32_t		version;	/* NFS_ARGSVERSION */
	uint32_t	addr;		/* the server's socket address */
	int32_t		addrlen;
	int32_t		sotype;
	int32_t		proto;
	uint32_t	fh;		/* the root's file handle */
	int32_t		fhsize;
	int32_t		flags;
	int32_t		wsize;
	int32_t		rsize;
	int32_t		readdirsize;
	int32_t		timeo;		/* tenths of a second */
	int32_t		retrans;
	int32_t		maxgrouplist;
	int32_t		readahead;
	int32_t		leaseterm;
	int32_t		deadthresh;
	uint32_t	hostname;	/* the mounted-from text */
};
static_assert(sizeof(struct nfs_args) == 72, "nfs_args is 72 bytes");
static_assert(__builtin_offsetof(struct nfs_args, hostname) == 68, "nfs_args layout");
static_assert(__builtin_offsetof(struct nfs_args, deadthresh) == 64, "nfs_args layout");
#define NFS_ARGSVERSION	3

#define NFSMNT_SOFT		0x00000001
#define NFSMNT_WSIZE		0x00000002
#define NFSMNT_RSIZE		0x00000004
#define NFSMNT_TIMEO		0x00000008
#define NFSMNT_RETRANS		0x00000010
#define NFSMNT_MAXGRPS		0x00000020
#define NFSMNT_INT		0x00000040
#define NFSMNT_NOCONN		0x00000080
#define NFSMNT_NQNFS		0x00000100
#define NFSMNT_NFSV3		0x00000200
#define NFSMNT_KERB		0x00000400
#define NFSMNT_DUMBTIMR		0x00000800
#define NFSMNT_LEASETERM	0x00001000
#define NFSMNT_READAHEAD	0x00002000
#define NFSMNT_DEADTHRESH	0x00004000
#define NFSMNT_RESVPORT		0x00008000
#define NFSMNT_RDIRPLUS		0x00010000
#define NFSMNT_READDIRSIZE	0x00020000
#define NFSMNT_XLATECOOKIE	0x00040000
#define NFSMNT_NOAC		0x00080000

/* Internal flags (nm_iflag). */
#define NFSMNT_HASWRITEVERF	0x00000001
#define NFSMNT_GOTFSINFO	0x00000004
#define NFSMNT_MNTD		0x00000008
#define NFSMNT_DISMINPROG	0x00000010
#define NFSMNT_DISMNT		0x00000020
#define NFSMNT_SNDLOCK		0x00000040
#define NFSMNT_WANTSND		0x00000080
#define NFSMNT_RCVLOCK		0x00000100
#define NFSMNT_WANTRCV		0x00000200
#define NFSMNT_WAITAUTH		0x00000400
#define NFSMNT_HASAUTH		0x00000800
#define NFSMNT_WANTAUTH		0x00001000
#define NFSMNT_AUTHERR		0x00002000
#define NFSMNT_SWAPCOOKIE	0x00004000
#define NFSMNT_STALEWRITEVERF	0x00008000
#define NFSMNT_WCCKLUDGE	0x00010000

/* The statistics: 83 counters, exported whole. */
struct nfsstats {
	uint32_t	attrcache_hits;
	uint32_t	attrcache_misses;
	uint32_t	lookupcache_hits;
	uint32_t	lookupcache_misses;
	uint32_t	direofcache_hits;
	uint32_t	direofcache_misses;
	uint32_t	biocache_reads;
	uint32_t	read_bios;
	uint32_t	read_physios;
	uint32_t	biocache_writes;
	uint32_t	write_bios;
	uint32_t	write_physios;
	uint32_t	biocache_readlinks;
	uint32_t	readlink_bios;
	uint32_t	biocache_readdirs;
	uint32_t	readdir_bios;
	uint32_t	rpccnt[NFS_NPROCS];
	uint32_t	rpcretries;
	uint32_t	srvrpccnt[NFS_NPROCS];
	uint32_t	srvrpc_errs;
	uint32_t	srv_errs;
	uint32_t	rpcrequests;
	uint32_t	rpctimeouts;
	uint32_t	rpcunexpected;
	uint32_t	rpcinvalid;
	uint32_t	srvcache_inproghits;
	uint32_t	srvcache_idemdonehits;
	uint32_t	srvcache_nonidemdonehits;
	uint32_t	srvcache_misses;
	uint32_t	srvnqnfs_leases;
	uint32_t	srvnqnfs_maxleases;
	uint32_t	srvnqnfs_getleases;
	uint32_t	srvvop_writes;
};
static_assert(sizeof(struct nfsstats) == 332, "nfsstats is 83 words");
static_assert(__builtin_offsetof(struct nfsstats, rpccnt) == 16 * 4, "nfsstats layout");
static_assert(__builtin_offsetof(struct nfsstats, rpcretries) == 42 * 4, "nfsstats layout");
static_assert(__builtin_offsetof(struct nfsstats, srvrpccnt) == 43 * 4, "nfsstats layout");
static_assert(__builtin_offsetof(struct nfsstats, srvrpc_errs) == 69 * 4, "nfsstats layout");
static_assert(__builtin_offsetof(struct nfsstats, rpcrequests) == 71 * 4, "nfsstats layout");
static_assert(__builtin_offsetof(struct nfsstats, rpcinvalid) == 74 * 4, "nfsstats layout");

/* vfs.nfs */
#define NFS_NFSSTATS	1
#define NFS_IOTHREADS	2

#ifndef VORLIX_HOST
static_assert(sizeof(struct nfsreq) == 56, "nfsreq is 14 words");
#endif

MALLOC_DECLARE(M_NFSREQ);	/* "NFS req" */
MALLOC_DECLARE(M_NFSMNT);	/* "NFS mount" */
MALLOC_DECLARE(M_NFSDIROFF);	/* "NFS diroff" */
MALLOC_DECLARE(M_NFSBIGFH);	/* "NFS bigfh" */
MALLOC_DECLARE(M_NFSNODE);	/* "NFS node" */

/* Network-order words, computed by nfs_init. */
extern uint32_t rpc_call, rpc_reply, rpc_vers, rpc_msgaccepted, rpc_msgdenied,
    rpc_mismatch, rpc_autherr, rpc_auth_unix, rpc_auth_kerb;
extern uint32_t nfs_prog, nqnfs_prog, nfs_true, nfs_false, nfs_xdrneg1;
void nfs_xdrinit(void);

extern const int nfsv2_procid[NFS_NPROCS];
extern const int nfsv3_procid[NFS_NPROCS];
extern const uint32_t nfsv3_type[9];
extern const uint32_t nfsv2_type[9];
extern const int nv3tov_type[8];
extern const int nv2tov_type[8];
extern const int nqnfs_piggy[NFS_NPROCS];

extern struct nfsstats nfsstats;
extern TailQHead<nfsreq> nfs_reqq;
extern int nfs_ticks;

/* Message building and parsing. */
struct mbuf *nfsm_reqh(struct nfsnode *np, u_long procid, int hsiz, caddr_t *bposp);
struct mbuf *nfsm_rpchead(struct ucred *cr, int nmflag, int procid, int auth_type,
    int auth_len, char *auth_str, int verf_len, char *verf_str, struct mbuf *mrest,
    int mrest_len, struct mbuf **mbp, uint32_t *xidp);
int nfsm_mbuftouio(struct mbuf **mrep, struct uio *uiop, int siz, caddr_t *dpos);
int nfsm_uiotombuf(struct uio *uiop, struct mbuf **mq, int siz, caddr_t *bpos);
int nfsm_disct(struct mbuf **mdp, caddr_t *dposp, int siz, int left, caddr_t *cp2);
int nfs_adv(struct mbuf **mdp, caddr_t *dposp, int offs, int left);
int nfsm_strtmbuf(struct mbuf **mb, char **bpos, const char *cp, long siz);
uint32_t nfs_getxid(void);
/* The id counter and whether it was seeded; tests set both. */
extern uint32_t nfs_xid;
extern bool nfs_xid_seeded;
void nfs_renewxid(struct nfsreq *req);

/* n bytes of build space at the position, in a fresh mbuf when they do not fit. */
caddr_t nfsm_build(struct mbuf **mb, caddr_t *bpos, int n);
/* Bytes left in the cursor mbuf behind position pos. */
int nfsm_left(struct mbuf *md, caddr_t pos);
/* Takes n bytes at the cursor, aligned: the quick path, else nfsm_disct. */
int nfsm_dissect(struct mbuf **mdp, caddr_t *dposp, int n, caddr_t *out);

static inline int
nfsm_rndup(int n)
{
	return (n + 3) & ~3;
}

KERNEL_END

#endif
