/*
 * The server procedures' shared steps: the argument cursor (words, handles, names, the
 * settable attributes of both versions) and the reply builder, so that each procedure
 * names only its own items.
 */
#ifndef _NFS_NFS_SERV_H_
#define _NFS_NFS_SERV_H_

#include "kern/types.h"
#include "kern/mount.h"
#include "kern/vnode.h"
#include "nfs/nfs.h"
#include "nfs/nfsrv.h"

KERNEL_BEGIN

/* The arguments of a call: its cursor and the first error taking them met. */
struct nfsrv_args {
	struct mbuf	*md;
	caddr_t		dpos;
	int		error;
	bool		v3;

	/* n bytes, word-aligned and contiguous; null (error set) when the call ends. */
	uint32_t *take(int n);
	uint32_t u32();
	uint64_t u64();
	bool skip(int n);
	/*
	 * A handle: 0, or 72 for a version 3 length other than 0 and 28 (the reply then
	 * carries only that status), or the decoding error.
	 */
	int fh(uint8_t out[NFSX_SRVFH]);
	/* The settable attributes of version 3 into a cleared record. */
	void sattr3(struct vattr *va);
	/* Version 2's 8 words with the setattr rules. */
	void sattr2(struct vattr *va);
};
void nfsrv_args_init(struct nfsrv_args *a, struct nfsrv_descript *nd);

/* A reply being built behind its header. */
struct nfsrv_reply {
	struct mbuf	*mreq;
	struct mbuf	*mb;
	caddr_t		bpos;
	struct nfsrv_descript *nd;

	uint32_t *build(int n);
	void u32(uint32_t v);
	void u64(uint64_t v);
	/* A handle: length word and bytes (version 3) or 32 bytes (version 2). */
	void fh(const struct fhandle *fhp);
	/* Version 3's post-operation handle: true, then the handle. */
	void postop_fh(const struct fhandle *fhp);
	void fattr(const struct vattr *va);
	void postop(int ret, const struct vattr *va);
	void wcc(int bret, const struct vattr *bva, int aret, const struct vattr *ava);
	/* Bytes with their length word and zero padding. */
	void opaque(const void *p, uint32_t len);
};
/* Starts the reply with the descriptor's status and frees the request message. */
void nfsrv_reply_start(struct nfsrv_reply *r, struct nfsrv_descript *nd,
    struct nfssvc_sock *slp, int siz, int status, int cache = 0, uint64_t frev = 0);
/* Whether the reply is complete after its status (version 2 error, or 72). */
bool nfsrv_reply_done(const struct nfsrv_reply *r, int status);

#define NFSX_V3CREATEVERF	8

/* Weak cache consistency data at its largest. */
#define NFSX_WCCDATA_SIZE	(7 * NFSX_UNSIGNED + NFSX_UNSIGNED + NFSX_V3FATTR)

/* Pages the last lent READ used (0 when it copied). */
extern int nfsrv_read_loaned_pages;

/* The object's handle: the mount's file-system id, then the file system's file id. */
int nfsrv_mkfh(struct vnode *vp, struct fhandle *fhp);
/* The lease check of a procedure: the lease the call asked for, else a check only. */
void nfsrv_lease(struct nfsrv_descript *nd, struct nfssvc_sock *slp, struct proc *p,
    struct vnode *vp, int rwflag, int *cachep, uint64_t *frevp);
/* The transfer limit of a request. */
uint32_t nfsrv_maxdata(const struct nfsrv_descript *nd);
/* The write verifier: boot time seconds, microseconds. */
void nfsrv_writeverf(uint32_t *tl);
/* Takes the file system's write count: the mount of the handle, or 70 without one. */
int nfsrv_begin_write(const uint8_t *fh, struct mount **mpp);

KERNEL_END

#endif
