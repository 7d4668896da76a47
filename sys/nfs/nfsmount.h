/* The client's record of one NFS mount. */
#ifndef _NFS_NFSMOUNT_H_
#define _NFS_NFSMOUNT_H_

#include "kern/types.h"
#include "kern/lock.h"
#include "kern/mount.h"
#include "kern/queue.h"
#include "nfs/nfs.h"

KERNEL_BEGIN

struct buf;
struct mount;
struct nfsnode;
struct nfsuid;
struct socket;
struct vnode;

#define NFS_KERBHASHSIZ	63

struct nfsmount {
	int32_t		nm_flag;	/* NFSMNT_ options */
	struct mount	*nm_mountp;
	int32_t		nm_numgrps;	/* groups sent in a credential */
	struct vnode	*nm_vnode;	/* the root, referenced for the life of the mount */
	struct socket	*nm_so;		/* null while disconnected */
	int32_t		nm_sotype;
	int32_t		nm_soproto;
	int32_t		nm_soflags;	/* the protocol's pr_flags */
	struct mbuf	*nm_nam;	/* the server's address */
	int32_t		nm_timeo;	/* fixed timeout, timer ticks */
	int32_t		nm_retry;
	int32_t		nm_srtt[4];	/* per timer class, scaled by 8 */
	int32_t		nm_sdrtt[4];	/* scaled by 4 */
	int32_t		nm_sent;	/* requests in flight << 8 */
	int32_t		nm_cwnd;	/* << 8 */
	int32_t		nm_timeouts;	/* consecutive, 0 to 8 */
	int32_t		nm_deadthresh;
	int32_t		nm_rsize;
	int32_t		nm_wsize;
	int32_t		nm_readdirsize;
	int32_t		nm_readahead;
	int32_t		nm_leaseterm;
	struct nfsnode	*nm_timerhead[2];	/* lease queue: first, last */
	struct vnode	*nm_inprog;	/* the lease daemon's vnode */
	uint32_t	nm_authuid;	/* the authenticator block */
	int32_t		nm_authtype;
	int32_t		nm_authlen;
	char		*nm_authstr;
	char		*nm_verfstr;
	int32_t		nm_verflen;
	struct lock	nm_writeverflock;	/* "nfswverf" */
	uint8_t		nm_verf[8];	/* the last write verifier */
	uint8_t		nm_key[2];	/* of the current nickname */
	TailQHead<nfsuid> nm_uidlruhead;
	ListHead<nfsuid> nm_uidhashtbl[NFS_KERBHASHSIZ];
	int32_t		nm_numuids;	/* nicknames cached */
	TailQHead<buf>	nm_bufq;
	int16_t		nm_bufqlen;
	int16_t		nm_bufqwant;
	int32_t		nm_bufqiods;
	uint64_t	nm_maxfilesize;
	uint32_t	nm_iflag;	/* NFSMNT_ internal flags */
	int32_t		nm_waiters;
	int32_t		nm_wcckludgetime;
};

#define VFSTONFS(mp)	(static_cast<struct nfsmount *>((mp)->mnt_data))

#ifndef VORLIX_HOST
static_assert(__builtin_offsetof(struct nfsmount, nm_nam) == 32, "nfsmount layout");
static_assert(__builtin_offsetof(struct nfsmount, nm_srtt) == 44, "nfsmount layout");
static_assert(__builtin_offsetof(struct nfsmount, nm_sent) == 76, "nfsmount layout");
static_assert(__builtin_offsetof(struct nfsmount, nm_leaseterm) == 108, "nfsmount layout");
static_assert(__builtin_offsetof(struct nfsmount, nm_writeverflock) == 148, "nfsmount layout");
#endif

KERNEL_END

#endif
