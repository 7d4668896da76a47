/* The client's node: one per remote file the client has met, hung off its vnode. */
#ifndef _NFS_NFSNODE_H_
#define _NFS_NFSNODE_H_

#include "kern/types.h"
#include "kern/lock.h"
#include "kern/queue.h"
#include "kern/vnode.h"
#include "miscfs/genfs/genfs.h"
#include "nfs/nfs.h"

KERNEL_BEGIN

struct nfsdircache;

/* A removed file still open, kept under a temporary name until its last close. */
struct sillyrename {
	struct ucred	*s_cred;
	struct vnode	*s_dvp;
	long		s_namlen;
	char		s_name[20];
};

/* One directory offset handed to applications and the server cookie behind it. */
struct nfsdircache {
	uint64_t	dc_cookie;
	uint64_t	dc_blkcookie;
	ListEntry<nfsdircache> dc_hash;	/* le_next (void *)-1 while in no table */
	TailQEntry<nfsdircache> dc_chain;	/* the node's LRU list, oldest first */
	uint32_t	dc_cookie32;	/* chain << 24 | generation */
	int32_t		dc_entry;	/* index within its block */
	int32_t		dc_refcnt;
	int32_t		dc_flags;
};
#define NFSDC_INVALID	0x1

#define NFS_DIRHASHSIZ	64
#define NFS_MAXDIRCACHE	585

#define NFS_INLINEFH	64
#define NFS_BIGFHMAX	1024	/* no handle this client keeps is longer */

struct nfsnode {
	struct genfs_node n_gnode;
	int64_t		n_size;
	union {
		struct {
			int64_t	n_pushedlo;	/* committed range */
			int64_t	n_pushedhi;
			int64_t	n_pushlo;	/* to be committed */
			int64_t	n_pushhi;
			struct lock n_commitlock;	/* "nfsclock" */
			int32_t	n_commitflags;
		} nf;
		struct {
			uint64_t n_direofoffset;
			ListHead<nfsdircache> *n_dircache;
			TailQHead<nfsdircache> n_dirchain;
			int32_t	n_dircachesize;
			struct timespec n_nctime;	/* name-cache entries compare with it */
		} nd;
		struct {
			struct timespec n_mtim;	/* locally set times */
			struct timespec n_atim;
		} ns;
	} n_un1;
	int32_t		n_error;	/* of a failed asynchronous write */
	union {
		struct sillyrename *nf_silly;
		uint32_t	*nd_dirgens;
	} n_un2;
	ListEntry<nfsnode> n_hash;
	uint8_t		*n_fhp;
	struct vattr	*n_vattr;
	struct vnode	*n_vnode;
	int32_t		n_attrstamp;
	struct timespec	n_datamtime;	/* loaded modification time; the data's validity */
	int32_t		n_ctime;
	int16_t		n_fhsize;
	uint16_t	n_flag;
	uint8_t		n_fh[NFS_INLINEFH];
	int32_t		n_accstamp;	/* -1: nothing cached */
	uint32_t	n_accuid;
	uint32_t	n_accmode;
	int32_t		n_accerror;
	struct ucred	*n_rcred;
	struct ucred	*n_wcred;
	struct nfsnode	*n_timer[2];	/* lease queue link: next, previous */
	uint64_t	n_brev;
	uint64_t	n_lrev;
	int32_t		n_expiry;
	void		*n_lockf;	/* byte-range locks, kept only here */
	uint32_t	n_cookieverf[2];	/* directories: the server's, as received */
};

#define n_pushedlo	n_un1.nf.n_pushedlo
#define n_pushedhi	n_un1.nf.n_pushedhi
#define n_pushlo	n_un1.nf.n_pushlo
#define n_pushhi	n_un1.nf.n_pushhi
#define n_commitlock	n_un1.nf.n_commitlock
#define n_commitflags	n_un1.nf.n_commitflags
#define n_direofoffset	n_un1.nd.n_direofoffset
#define n_dircache	n_un1.nd.n_dircache
#define n_dirchain	n_un1.nd.n_dirchain
#define n_dircachesize	n_un1.nd.n_dircachesize
#define n_nctime	n_un1.nd.n_nctime
#define n_mtim		n_un1.ns.n_mtim
#define n_atim		n_un1.ns.n_atim
#define n_sillyrename	n_un2.nf_silly
#define n_dirgens	n_un2.nd_dirgens

#define NFS_COMMIT_PUSH_VALID	0x1
#define NFS_COMMIT_PUSHED_VALID	0x2

/* n_flag */
#define NFLUSHWANT	0x0001
#define NFLUSHINPROG	0x0002
#define NMODIFIED	0x0004
#define NWRITEERR	0x0008
#define NQNFSNONCACHE	0x0020
#define NQNFSWRITE	0x0040
#define NQNFSEVICTED	0x0080
#define NACC		0x0100
#define NUPD		0x0200
#define NCHG		0x0400
#define NTRUNCDELAYED	0x1000
#define NREMOVED	0x2000
#define NUSECALLERCRED	0x4000	/* use the caller's credential identity */
#define NEOFVALID	0x8000

#define VTONFS(vp)	(static_cast<struct nfsnode *>((vp)->v_data))
#define NFSTOV(np)	((np)->n_vnode)

#ifndef VORLIX_HOST
static_assert(sizeof(struct nfsdircache) == 48, "nfsdircache is 12 words");
static_assert(__builtin_offsetof(struct nfsdircache, dc_cookie32) == 32, "nfsdircache layout");
static_assert(__builtin_offsetof(struct nfsnode, n_size) % 8 == 0, "nfsnode layout");
static_assert(__builtin_offsetof(struct nfsnode, n_fh) + NFS_INLINEFH ==
    __builtin_offsetof(struct nfsnode, n_accstamp), "nfsnode layout");
#endif

KERNEL_END

#endif
