/*
 * The kernel's minimal RPC client over UDP, used only at diskless boot: calls with the
 * retry schedule of nfs_boot_sendrecv, the portmapper's GETPORT, the mount daemon's MNT
 * and the XDR pieces they need.
 */
#ifndef _NFS_KRPC_H_
#define _NFS_KRPC_H_

#include "kern/types.h"
#include "netinet/in.h"

KERNEL_BEGIN

struct mbuf;
struct nfs_args;
struct nfs_dlmount;
struct proc;

#define PMAPPORT	111
#define PMAPPROG	100000
#define PMAPVERS	2
#define PMAPPROC_GETPORT 3
#define RPCPROG_MNT	100005
#define RPCMNT_MOUNT	1
#define RPCPROG_NFS	100003

#define KRPC_HDRSIZE	60	/* the call header with its empty AUTH_UNIX credential */
#define KRPC_REPLYHDR	24	/* xid, type, status, verifier, accept status */
#define KRPC_MAXAUTH	400	/* the longest verifier body a reply may carry */
#define XDR_STRING_MAX	2048	/* encoded bytes, length word included */

/* The transaction-id counter; the next call carries it plus one. */
extern uint32_t krpc_xid;

int krpc_call(struct sockaddr_in *sa, uint32_t prog, uint32_t vers, uint32_t func,
    struct mbuf **data, struct mbuf **from_p, struct proc *p);
int krpc_portmap(struct sockaddr_in *sin, uint32_t prog, uint32_t vers, uint32_t proto,
    uint16_t *portp, struct proc *p);
/* The context of the reply check: the xid and, for a unicast call, the address called. */
struct krpc_ctx {
	uint32_t	xid;		/* network order */
	bool		any_sender;
	struct in_addr	server;
};
int krpc_check_reply(struct mbuf *m, struct mbuf *from, void *context);
/*
 * The reply header of an accepted check: 0 with the results left in *mp, or the error
 * a denial or an unaccepted call maps to (the chain is the caller's in both cases).
 */
int krpc_reply_header(struct mbuf **mp);

struct mbuf *xdr_string_encode(const char *str, int len);
struct mbuf *xdr_string_decode(struct mbuf *m, char *str, int *len_p);
struct mbuf *xdr_inaddr_encode(const struct in_addr *ia);
struct mbuf *xdr_inaddr_decode(struct mbuf *m, struct in_addr *ia);

int nfs_boot_rootfh(struct nfs_dlmount *ndm, struct proc *p);
/* The handle goes to fhp (64 bytes), its size to the arguments. */
int nfs_boot_mountd(struct sockaddr_in *mdsin, const char *path, struct nfs_args *argp,
    uint8_t *fhp, struct proc *p);
/* Step 4 of the mount daemon call: the handle out of an MNT reply (consumed). */
int nfs_boot_mountd_reply(struct mbuf *m, int vers, struct nfs_args *argp, uint8_t *fhp);

KERNEL_END

#endif
