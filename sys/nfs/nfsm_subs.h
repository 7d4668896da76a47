/*
 * The client stubs' common steps: starting a call (counted, with its header), building
 * its arguments (handles, names, settable attributes), and taking the reply apart
 * (attributes with or without their present word, weak-consistency data). Every client
 * call goes through these, so that each stub names only its procedure and its items.
 */
#ifndef _NFS_NFSM_SUBS_H_
#define _NFS_NFSM_SUBS_H_

#include "kern/types.h"
#include "kern/vnode.h"
#include "nfs/nfs.h"

KERNEL_BEGIN

struct mbuf;
struct nfsnode;
struct proc;
struct ucred;

/* A call being built: its first mbuf and the build position in the last one. */
struct nfsm_call {
	struct mbuf	*mreq;
	struct mbuf	*mb;
	caddr_t		bpos;
};

/* A reply being taken apart: the chain and the cursor. */
struct nfsm_reply {
	struct mbuf	*mrep;
	struct mbuf	*md;
	caddr_t		dpos;
};

/* Whether the vnode's mount speaks version 3. */
bool nfs_isv3(struct vnode *vp);

/* Counts the procedure and starts the call for the node with the header's size hint. */
void nfsm_callstart(struct nfsm_call *c, struct vnode *vp, int procnum, int hint);
/* Room for n bytes of a fixed item (never straddling mbufs). */
uint32_t *nfsm_buildw(struct nfsm_call *c, int n);
/* The file-handle argument: 32 bytes in version 2, length and bytes in version 3. */
void nfsm_fhtom(struct nfsm_call *c, struct vnode *vp, bool v3);
/* An opaque or text argument with its length word; fails (with the call freed) when
 * it is longer than max. */
int nfsm_strtom(struct nfsm_call *c, const char *s, long len, long max);
/* Settable attributes: the 8 words of version 2 for a node of type vtype, and
 * version 3's sattr3 with every field that is not null. */
void nfsm_v2sattr(struct nfsm_call *c, const struct vattr *va, enum vtype vtype);
void nfsm_v3sattr(struct nfsm_call *c, const struct vattr *va);

/*
 * Sends the call (consumed in every case) and returns the error, its reply bit cleared.
 * r->mrep is set when there is a reply to decode: always on 0, and on the error
 * statuses of version 3 servers whose failure items the stub still takes; else null.
 */
int nfsm_request(struct nfsm_call *c, struct vnode *vp, int procnum, struct proc *p,
    struct ucred *cred, struct nfsm_reply *r, int *rexmitp = nullptr);
/* Frees what is left of the reply. */
void nfsm_replydone(struct nfsm_reply *r);

/* n bytes at the reply cursor, word-aligned and contiguous. */
int nfsm_take(struct nfsm_reply *r, int n, uint32_t **tlp);
/* Skips n bytes of the reply. */
int nfsm_skip(struct nfsm_reply *r, int n);
/* Attributes without a present word, loaded into the node's cache (*vpp may change). */
int nfsm_loadattr(struct nfsm_reply *r, struct vnode **vpp, struct vattr *va, int flags);
/* Version 3 post-operation attributes: *attrflagp tells whether they came. */
int nfsm_postop_attr(struct nfsm_reply *r, struct vnode **vpp, int *attrflagp, int flags);
/*
 * Version 3 weak cache consistency data. With *flagp non-zero on entry (the comparing
 * form) *flagp becomes whether the pre-operation modification time matched the data's;
 * with 0 (the plain form) whether post-operation attributes came.
 */
int nfsm_wcc_data(struct nfsm_reply *r, struct vnode **vpp, int *flagp, int loadflags,
    int docheck);

/*
 * Reply decoders of the attribute and file-system calls: the results behind the status,
 * given the call's error (0, or an error status whose failure items are still there);
 * the error to return. FSINFO's applies the server's sizes to the mount.
 */
struct nfsmount;
struct statvfs;
int nfsm_getattr_reply(struct nfsm_reply *r, struct vnode **vpp, struct vattr *vap);
int nfsm_access_reply(struct nfsm_reply *r, struct vnode **vpp, uint32_t want, int error);
int nfsm_setattr_reply(struct nfsm_reply *r, struct vnode **vpp, int error);
int nfsm_pathconf_reply(struct nfsm_reply *r, struct vnode **vpp, int name, register_t *retval,
    int error);
int nfsm_fsinfo_reply(struct nfsmount *nmp, struct nfsm_reply *r, struct vnode **vpp, int error);
int nfsm_fsstat_reply(struct nfsmount *nmp, struct nfsm_reply *r, struct vnode **vpp,
    struct statvfs *sbp, int error);
/* The mount's file-system block shift: the lowest set bit of min(read, write size). */
void nfs_set_bshift(struct nfsmount *nmp);

/* The pathconf names the client answers. */
#define NFS_PC_LINK_MAX		1
#define NFS_PC_NAME_MAX		4
#define NFS_PC_PIPE_BUF		6
#define NFS_PC_CHOWN_RESTRICTED	7
#define NFS_PC_NO_TRUNC		8
#define NFS_PC_SYNC_IO		10
#define NFS_PC_FILESIZEBITS	11

KERNEL_END

#endif
