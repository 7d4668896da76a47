/*
 * Leases: the server's table of who caches which file, and what the client and the
 * clock step need of it.
 */
#ifndef _NFS_NQNFS_H_
#define _NFS_NQNFS_H_

#include "kern/types.h"
#include "kern/malloc.h"
#include "nfs/nfs.h"

KERNEL_BEGIN

struct mbuf;
struct nfsmount;
struct nfsnode;
struct nfsrv_descript;
struct nfssvc_sock;
struct proc;
struct ucred;
struct vnode;

MALLOC_DECLARE(M_NQLEASE);	/* "NQNFS Lease" */
MALLOC_DECLARE(M_NQMHOST);	/* "NQNFS Host" */

/* Tunables. */
extern int nqsrv_clockskew;	/* seconds added to every expiry */
extern int nqsrv_maxlease;	/* longest lease, seconds */
extern int nqsrv_maxnumlease;	/* leases in force before new requesters wait */
/* nqsrv_writeslack: nfsrv.h */

/* One holder of a lease. */
struct nqsrv_host {
	uint16_t	lph_flag;
	uint16_t	lph_port;	/* network order, IPv4 datagram hosts */
	union {
		uint32_t	udp_haddr;	/* IPv4 address, network order */
		struct mbuf	*udp6_nam;	/* a copy of the sender's address */
		struct nfssvc_sock *conn_slp;	/* referenced */
	} lph_un;
};
#define lph_inetaddr	lph_un.udp_haddr
#define lph_nam		lph_un.udp6_nam
#define lph_slp		lph_un.conn_slp

#define LC_MOREHOSTSIZ	10
struct nqsrv_hostblock {
	struct nqsrv_hostblock *lph_next;
	struct nqsrv_host lph_host[LC_MOREHOSTSIZ];
};

/* One leased file. */
struct nqsrv_lease {
	struct nqsrv_lease *lc_hnext;
	struct nqsrv_lease **lc_hprev;
	struct nqsrv_lease *lc_tqnext;	/* nqtimerhead, ascending expiry */
	struct nqsrv_lease *lc_tqprev;
	int32_t		lc_expiry;
	struct nqsrv_host lc_host;	/* the first holder; its flags are the lease's */
	struct nqsrv_hostblock *lc_morehosts;
	int32_t		lc_fsid[2];
	uint8_t		lc_fiddata[16];
	struct vnode	*lc_vp;
};
#define lc_flag		lc_host.lph_flag

/* Host slot flags. */
#define LC_VALID	0x0001
#define LC_UDP		0x0040
#define LC_LOCAL	0x0100
#define LC_VACATED	0x0200
#define LC_SREF		0x0800
#define LC_UDP6		0x1000
/* Lease flags, in the first host's word. */
#define LC_WRITE	0x0002
#define LC_NONCACHABLE	0x0004
#define LC_LOCKED	0x0008
#define LC_WANTED	0x0010
#define LC_EXPIREDWANTED 0x0020
#define LC_WRITTEN	0x0400

#define NQFHHASHSIZ	256

/* The record the lease daemon exchanges with its program (32 bytes, little-endian). */
struct nfs_clientd_args {
	uint32_t	ncd_dirp;	/* not used here */
	uint32_t	ncd_authuid;	/* written by the kernel */
	int32_t		ncd_authtype;
	int32_t		ncd_authlen;
	uint32_t	ncd_authstr;
	int32_t		ncd_verflen;
	uint32_t	ncd_verfstr;
	uint32_t	ncd_spare;
};
static_assert(sizeof(struct nfs_clientd_args) == 32, "nfs_clientd_args is 32 bytes");

/* The lease table: for tests and the statistics. */
extern struct nqsrv_lease **nqfhhashtbl;
extern u_long nqfhhash;
/* The timer queue's sentinel: first is lc_tqnext, last is lc_tqprev. */
extern struct nqsrv_lease nqtimerhead;
/* The server's clock second (the server's scriptable clock). */
time_t nqsrv_now(void);

/* nqsrv_getlease: miscfs/genfs/genfs.h; nqnfs_lease_init and the client's getlease,
 * clientlease and callback: nfs_var.h. */
void nqsrv_addhost(struct nqsrv_host *lph, struct nfssvc_sock *slp, struct mbuf *nam);
int nqsrv_cmpnam(struct nfssvc_sock *slp, struct mbuf *nam, struct nqsrv_host *lph);
void nqsrv_instimeq(struct nqsrv_lease *lp, uint32_t duration);
void nqsrv_send_eviction(struct vnode *vp, struct nqsrv_lease *lp, struct nfssvc_sock *slp,
    struct mbuf *nam, struct ucred *cred, struct proc *p);
void nqsrv_waitfor_expiry(struct nqsrv_lease *lp);
void nqsrv_locklease(struct nqsrv_lease *lp);
void nqsrv_unlocklease(struct nqsrv_lease *lp);
void nqnfs_serverd(void);
int nqnfsrv_getlease(struct nfsrv_descript *nd, struct nfssvc_sock *slp, struct proc *p,
    struct mbuf **mrq);
int nqnfsrv_vacated(struct nfsrv_descript *nd, struct nfssvc_sock *slp, struct proc *p,
    struct mbuf **mrq);
/* The lease of a file, or null. */
struct nqsrv_lease *nqsrv_findlease(const int32_t fsid[2], const uint8_t fiddata[16]);

/* The client. */
/* Takes a node off its mount's lease queue. */
void nqnfs_lease_unlink(struct nfsmount *nmp, struct nfsnode *np);
int nqnfs_vacated(struct vnode *vp, struct ucred *cred, struct proc *p);
int nqnfs_clientd(struct nfsmount *nmp, struct ucred *cred, struct nfs_clientd_args *ncd,
    int flag, uint32_t argp, struct proc *p);

KERNEL_END

#endif
