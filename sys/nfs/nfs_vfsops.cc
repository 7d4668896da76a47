// The client's file-system type: mounting an export (arguments, defaults, the root
// node), the sizes FSINFO teaches, statvfs over FSSTAT, unmount, root and sync, and the
// vfs.nfs sysctl nodes.
#include "kern/systm.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/mount.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/sched.h"
#include "kern/socket.h"
#include "kern/socketcall.h"
#include "kern/sysctl.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "lib/kernel-support/libkern.h"
#include "miscfs/genfs/genfs.h"
#include "netinet/in.h"
#include "nfs/nfs.h"
#include "nfs/nfsm_subs.h"
#include "nfs/nfsmount.h"
#include "nfs/nfsnode.h"
#include "nfs/nfs_var.h"
#include "uvm/uvm_extern.h"

// Ties NFS client mounts to the kernel's mount layer through the nfs_vfsops table. A new mount
// passes from nfs_mount, which brings the user's arguments into the kernel, to mountnfs, which
// fills a struct nfsmount with defaults, lets nfs_decode_args lay the options over them, and
// fetches the root node. That record hangs off mp->mnt_data, and the later operations reach it
// through VFSTONFS. Its nm_vnode holds a reference on the root vnode from the mount until
// nfs_unmount drops it. An update of a live mount goes to nfs_decode_args alone, which may have to
// rebuild the connection.
KERNEL_BEGIN

int nfs_niothreads = -1;

namespace {

/* Names are kept with their terminating zero in 90-byte buffers. */
constexpr size_t NFS_NAMEBUF = 90;
// This is the limit handed to copyinstr, which counts the terminating zero in it: the longest name
// taken has 88 characters, and a longer one fails the mount.
constexpr size_t NFS_NAMEMAX = 89;
constexpr int NFS_WVERFPRI = 16;

// The argument record carries user addresses as 32-bit numbers. Going through uintptr_t
// zero-extends them where pointers are wider.
inline const void *
uptr(uint32_t a)
{
	return reinterpret_cast<const void *>((uintptr_t)a);
}

/* A size asked for: rounded down to 512s, at least 512. */
int
round_size(int v)
{
	// With 512-byte units 1000 becomes 512 and 1536 stays as it is, while 100 becomes 0 and is
	// then raised to 512 on the next line. The mask works only because the unit is a power of two.
	v &= ~(NFS_FABLKSIZE - 1);
	return v < NFS_FABLKSIZE ? NFS_FABLKSIZE : v;
}

int nfs_start(struct mount *, int, struct proc *) { return 0; }
int nfs_quotactl(struct mount *, int, uid_t, void *, struct proc *) { return EOPNOTSUPP; }
int nfs_vget(struct mount *, ino_t, struct vnode **) { return EOPNOTSUPP; }
// This and the next two refuse the file-handle side of the interface, so an NFS mount cannot
// itself be exported through them.
int nfs_fhtovp(struct mount *, struct fid *, struct vnode **) { return EINVAL; }
int nfs_vptofh(struct vnode *, struct fid *) { return EINVAL; }
int nfs_checkexp(struct mount *, struct mbuf *, int *, struct ucred **) { return EINVAL; }
int nfs_snapshot(struct mount *, struct vnode *, struct timespec *) { return eopnotsupp(); }

int nfs_mount(struct mount *mp, const char *path, void *data, struct nameidata *, struct proc *p);
int nfs_unmount(struct mount *mp, int mntflags, struct proc *p);
int nfs_root(struct mount *mp, struct vnode **vpp);
int nfs_statvfs(struct mount *mp, struct statvfs *sbp, struct proc *p);
int nfs_sync(struct mount *mp, int waitfor, struct ucred *cred, struct proc *p);

} // namespace

// The initialisers are positional and must follow the field order of struct vfsops. Neighbours
// such as nfs_vfs_init and nfs_vfs_reinit have the same type, so swapping them would still
// compile.
struct vfsops nfs_vfsops = {
	"nfs",
	nfs_mount,
	nfs_start,
	nfs_unmount,
	nfs_root,
	nfs_quotactl,
	nfs_statvfs,
	nfs_sync,
	nfs_vget,
	nfs_fhtovp,
	nfs_vptofh,
	nfs_vfs_init,
	nfs_vfs_reinit,
	nfs_vfs_done,
	nullptr,
	nfs_mountroot,
	nfs_checkexp,
	nfs_snapshot,
	vfs_stdextattrctl,
	nfs_vnodeopv_descs,
	0,
	{nullptr, nullptr},
};

void
nfs_vfs_init(void)
{
	nfs_nhinit();
	// Counts 256 bytes for each page of memory: 100000 pages give 25600000. The cast comes before
	// the shift so that a large page count is not cut off at the width of vmpages.
	nfs_commitsize = (uint64_t)uvmexp.vmpages << 8;
}

void
nfs_vfs_reinit(void)
{
	nfs_nhreinit();
}

void
nfs_vfs_done(void)
{
	nfs_nhdone();
}

namespace {

int
nfs_mount(struct mount *mp, const char *path, void *data, struct nameidata *, struct proc *p)
{
	struct nfsmount *nmp = VFSTONFS(mp);
	struct nfs_args args;
	// The record is read even for MNT_GETARGS, because its addr and addrlen say where the caller
	// wants the server's address and how much room there is.
	int error = copyin(data, &args, sizeof args);
	if (error != 0)
		return error;

	if (mp->mnt_flag & MNT_GETARGS) {
		if (nmp == nullptr)
			return EIO;
		if (args.addr != 0) {
			/* No more than the caller's buffer holds. */
			const struct sockaddr *sa = reinterpret_cast<const struct sockaddr *>(
			    nmp->nm_nam->m_data);
			// For a 16-byte address and an addrlen of 8, 8 bytes are copied and 8 is reported
			// back; a negative addrlen copies nothing and reports 0.
			int len = sa->sa_len;
			if (args.addrlen < len)
				len = args.addrlen < 0 ? 0 : args.addrlen;
			error = copyout(sa, const_cast<void *>(uptr(args.addr)), (size_t)len);
			if (error != 0)
				return error;
			args.addrlen = len;
		} else {
			args.addrlen = 0;
		}
		args.version = NFS_ARGSVERSION;
		args.sotype = nmp->nm_sotype;
		args.proto = nmp->nm_soproto;
		// The handle and the host name are not handed back, so their address fields are cleared
		// rather than returned with whatever the caller put there.
		args.fh = 0;
		args.fhsize = 0;
		args.flags = nmp->nm_flag;
		args.wsize = nmp->nm_wsize;
		args.rsize = nmp->nm_rsize;
		args.readdirsize = nmp->nm_readdirsize;
		args.timeo = nmp->nm_timeo;
		args.retrans = nmp->nm_retry;
		args.maxgrouplist = nmp->nm_numgrps;
		args.readahead = nmp->nm_readahead;
		args.leaseterm = nmp->nm_leaseterm;
		args.deadthresh = nmp->nm_deadthresh;
		args.hostname = 0;
		return copyout(&args, data, sizeof args);
	}
	// Tested only after the MNT_GETARGS branch, so a query succeeds whatever version the caller
	// filled in and learns the current one from the answer.
	if (args.version != NFS_ARGSVERSION)
		return EPROGMISMATCH;
	if (mp->mnt_flag & MNT_UPDATE) {
		if (nmp == nullptr)
			return EIO;
		/* An update cannot switch the protocol, leases or Kerberos. */
		const int kept = NFSMNT_NQNFS | NFSMNT_KERB | NFSMNT_NFSV3 | NFSMNT_XLATECOOKIE;
		// The kept bits are taken from the running mount whatever the caller asked. The handle,
		// host name and address in args are not looked at on an update, but sotype and proto are,
		// in nfs_decode_args.
		args.flags = (args.flags & ~kept) | (nmp->nm_flag & kept);
		return nfs_decode_args(nmp, &args, p);
	}
	// The size is signed and is cast to size_t for the copyin into a buffer of NFSX_V3FHMAX bytes,
	// so both ends of the range have to be checked first.
	if (args.fhsize < 0 || args.fhsize > NFSX_V3FHMAX)
		return EINVAL;
	// M_WAITOK sleeps until memory is there, hence no null checks. The handle buffer is not
	// zeroed: only its first fhsize bytes mean anything.
	auto *fh = static_cast<uint8_t *>(malloc(NFSX_V3FHMAX, M_TEMP, M_WAITOK));
	auto *pth = static_cast<char *>(malloc(NFS_NAMEBUF, M_TEMP, M_WAITOK | M_ZEROED));
	auto *hst = static_cast<char *>(malloc(NFS_NAMEBUF, M_TEMP, M_WAITOK | M_ZEROED));
	struct mbuf *nam = nullptr;
	struct vnode *vp;
	size_t len;
	error = copyin(uptr(args.fh), fh, (size_t)args.fhsize);
	// Each step runs only if the ones before it succeeded, so the first error is the one returned
	// and the three buffers are freed in one place.
	if (error == 0)
		error = copyinstr(path, pth, NFS_NAMEMAX, &len);
	if (error == 0)
		error = copyinstr(uptr(args.hostname), hst, NFS_NAMEMAX, &len);
	if (error == 0)
		error = sockargs(&nam, uptr(args.addr), (size_t)args.addrlen, MT_SONAME);
	// From this call on nam belongs to mountnfs, which keeps it in nm_nam or frees it, so it is
	// not released here. The three buffers stay ours.
	if (error == 0)
		error = mountnfs(&args, fh, mp, nam, pth, hst, &vp, p);
	free(hst, M_TEMP);
	free(pth, M_TEMP);
	free(fh, M_TEMP);
	return error;
}

} // namespace

int
mountnfs(struct nfs_args *argp, const uint8_t *fh, struct mount *mp, struct mbuf *nam,
    const char *pth, const char *hst, struct vnode **vpp, struct proc *p)
{
	// On success the root vnode is returned unlocked in *vpp, with one reference that nm_vnode
	// shares. On failure everything built here is undone, nam included. The update branch below
	// leaves *vpp unset.
	struct nfsmount *nmp;
	struct nfsnode *np;
	int error;

	// A negative count means that nobody has chosen one yet. The first mount settles on 4 and
	// applies it; a value set earlier through the sysctl is kept.
	if (nfs_niothreads < 0) {
		nfs_niothreads = 4;
		nfs_getset_niothreads(1);
	}
	if (mp->mnt_flag & MNT_UPDATE) {
		m_freem(nam);
		return 0;
	}
	nmp = static_cast<struct nfsmount *>(malloc(sizeof *nmp, M_NFSMNT, M_WAITOK | M_ZEROED));
	mp->mnt_data = nmp;
	// An empty timer list has both links pointing at its own head, which is why the head is cast
	// to a node pointer.
	nmp->nm_timerhead[0] = nmp->nm_timerhead[1] =
	    reinterpret_cast<struct nfsnode *>(&nmp->nm_timerhead);
	tailq_init(&nmp->nm_bufq);
	tailq_init(&nmp->nm_uidlruhead);
	lockinit(&nmp->nm_writeverflock, NFS_WVERFPRI, "nfswverf", 0, 0);
	vfs_getnewfsid(mp);
	nmp->nm_mountp = mp;
	if (argp->flags & NFSMNT_NQNFS)
		mp->mnt_iflag |= IMNT_DTYPE;

	// The defaults must be in place before nfs_decode_args runs, since it replaces only those
	// fields whose flag is given and whose value it accepts.
	nmp->nm_timeo = NFS_TIMEO;
	nmp->nm_retry = NFS_RETRANS;
	nmp->nm_wsize = NFS_WSIZE;
	nmp->nm_rsize = NFS_RSIZE;
	nmp->nm_readdirsize = NFS_READDIRSIZE;
	nmp->nm_numgrps = NFS_MAXGRPS;
	nmp->nm_readahead = NFS_DEFRAHEAD;
	nmp->nm_leaseterm = NQ_DEFLEASE;
	nmp->nm_deadthresh = NFS_DEFDEADTHRESH;
	// Version 2 carries file sizes in 32 bits. For version 3 the field keeps the zero of the
	// allocation until FSINFO has been asked.
	if ((argp->flags & NFSMNT_NFSV3) == 0)
		nmp->nm_maxfilesize = 0xffffffffULL;
	nmp->nm_sotype = argp->sotype;
	nmp->nm_soproto = argp->proto;
	nmp->nm_nam = nam;
	// Both names were already copied into the kernel by the caller, hence UIO_SYSSPACE for each.
	error = set_statvfs_info(pth, UIO_SYSSPACE, hst, UIO_SYSSPACE, mp, p);
	if (error != 0)
		goto bad;

	(void)nfs_decode_args(nmp, argp, p);
	nfs_set_bshift(nmp);
	mp->mnt_dev_bshift = DEV_BSHIFT;

	// A datagram socket is set up now, so that a failure shows up as a failed mount. For a stream
	// socket no connection is made at this point.
	if (nmp->nm_sotype == SOCK_DGRAM && (error = nfs_connect(nmp, nullptr, p)) != 0)
		goto bad;

	/*
	 * The block a bmap caller counts in (a file-backed disk does) is the one bmap
	 * shifts by, and statvfs reports the same figure later.
	 */
	mp->mnt_stat.f_iosize = 1u << mp->mnt_fs_bshift;
	/* statvfs copies the mount's own figure over the reply's. */
	mp->mnt_stat.f_namemax = NFS_MAXNAMLEN;
	// The node comes back locked and referenced. The lock is held over the attribute fetch and the
	// cookie probe, and is given up by VOP_UNLOCK below.
	error = nfs_nget1(mp, fh, argp->fhsize, &np, 0);
	if (error != 0)
		goto bad;
	{
		struct vnode *vp = NFSTOV(np);
		struct vattr attrs;
		// A mount made without a process has no credentials to lend, so NOCRED stands in.
		struct ucred *pcred = p != nullptr ? p->p_cred->pc_ucred : NOCRED;
		/*
		 * A Kerberos call waits for the mount's authenticator, which can attach only
		 * once the mount is in the name space: the root's attributes come with its
		 * first call, and the cookie guess is left at its default.
		 */
		if ((nmp->nm_flag & NFSMNT_KERB) == 0)
			(void)VOP_GETATTR(vp, &attrs, pcred, p);
		if ((nmp->nm_flag & (NFSMNT_NFSV3 | NFSMNT_KERB)) == NFSMNT_NFSV3 &&
		    vp->v_type == VDIR) {
			// The probe runs as the root directory's own owner and group, so it does not depend on
			// what the mounting user may read. Those ids come from the attributes fetched just
			// above.
			struct ucred *cr = crget();
			cr->cr_uid = np->n_vattr->va_uid;
			cr->cr_gid = np->n_vattr->va_gid;
			cr->cr_ngroups = 0;
			nfs_cookieheuristic(vp, &nmp->nm_iflag, p, cr);
			crfree(cr);
		}
		// Only the lock is dropped next; the reference stays with nm_vnode and is what nfs_unmount
		// releases with vrele.
		nmp->nm_vnode = vp;
		VOP_UNLOCK(vp, 0);
		*vpp = vp;
	}
	return 0;

bad:
	// The connection has to go before the record that describes it. Clearing mnt_data keeps the
	// mount from pointing at freed memory.
	nfs_disconnect(nmp);
	mp->mnt_data = nullptr;
	free(nmp, M_NFSMNT);
	m_freem(nam);
	return error;
}

int
nfs_decode_args(struct nfsmount *nmp, struct nfs_args *argp, struct proc *p)
{
	// Serves both a new mount and an update. Values out of range are passed over without an error,
	// leaving the field as it was, so the only failure is an interrupted reconnect. adjsock
	// collects the changes that a live socket cannot absorb.
	bool adjsock = false;
	// The flags are changed with network soft interrupts held off, because code running at that
	// level also looks at the mount.
	int s = splsoftnet();
	if (argp->sotype == SOCK_STREAM)
		argp->flags &= ~NFSMNT_NOCONN;
	/*
	 * The timer resends from interrupt level: an unconnected socket must name its
	 * server by an address, not by a path name that would need a lookup there.
	 */
	if (nmp->nm_nam != nullptr) {
		int family = reinterpret_cast<struct sockaddr *>(nmp->nm_nam->m_data)->sa_family;
		if (family != AF_INET && family != AF_INET6)
			argp->flags &= ~NFSMNT_NOCONN;
	}
	// Cookie translation is kept only together with version 3.
	if ((argp->flags & NFSMNT_XLATECOOKIE) && (argp->flags & NFSMNT_NFSV3) == 0)
		argp->flags &= ~NFSMNT_XLATECOOKIE;
	// Turning the reserved port on needs a newly bound socket, while turning it off can leave the
	// old one in use. A change of NFSMNT_NOCONN counts in both directions.
	if (((nmp->nm_flag & NFSMNT_RESVPORT) == 0 && (argp->flags & NFSMNT_RESVPORT)) ||
	    ((nmp->nm_flag ^ argp->flags) & NFSMNT_NOCONN))
		adjsock = true;
	nmp->nm_flag = argp->flags;
	splx(s);

	int maxio = (argp->flags & NFSMNT_NFSV3) ?
	    (argp->sotype == SOCK_DGRAM ? NFS_MAXDGRAMDATA : NFS_MAXDATA) : NFS_V2MAXDATA;

	if ((argp->flags & NFSMNT_TIMEO) && argp->timeo > 0) {
		// The argument is in tenths of a second and the field in NFS_HZ ticks, rounded to the
		// nearest: with an NFS_HZ of 25, a timeo of 7 gives (175 + 5) / 10 = 18. The result is
		// then held between NFS_MINTIMEO and NFS_MAXTIMEO.
		nmp->nm_timeo = (argp->timeo * NFS_HZ + 5) / 10;
		if (nmp->nm_timeo < NFS_MINTIMEO)
			nmp->nm_timeo = NFS_MINTIMEO;
		else if (nmp->nm_timeo > NFS_MAXTIMEO)
			nmp->nm_timeo = NFS_MAXTIMEO;
	}
	if ((argp->flags & NFSMNT_RETRANS) && argp->retrans > 1)
		nmp->nm_retry = argp->retrans < NFS_MAXREXMIT ? argp->retrans : NFS_MAXREXMIT;

	if ((argp->flags & NFSMNT_WSIZE) && argp->wsize > 0) {
		int w = round_size(argp->wsize);
		if (w != nmp->nm_wsize)
			adjsock = true;
		nmp->nm_wsize = w;
	}
	// This stands outside the branch above because a default, too, may exceed what the protocol
	// version and socket type allow.
	if (nmp->nm_wsize > maxio)
		nmp->nm_wsize = maxio;
	if ((argp->flags & NFSMNT_RSIZE) && argp->rsize > 0) {
		int r = round_size(argp->rsize);
		if (r != nmp->nm_rsize)
			adjsock = true;
		nmp->nm_rsize = r;
	}
	if (nmp->nm_rsize > maxio)
		nmp->nm_rsize = maxio;

	// An explicit size may not exceed NFS_READDIRSIZE. Without one, a given read size carries over
	// to directories, and the limit of maxio applies in either case.
	if ((argp->flags & NFSMNT_READDIRSIZE) && argp->readdirsize > 0) {
		int d = round_size(argp->readdirsize);
		nmp->nm_readdirsize = d > NFS_READDIRSIZE ? NFS_READDIRSIZE : d;
	} else if (argp->flags & NFSMNT_RSIZE) {
		nmp->nm_readdirsize = nmp->nm_rsize;
	}
	if (nmp->nm_readdirsize > maxio)
		nmp->nm_readdirsize = maxio;

	// Zero is a valid value here and for the read-ahead below, so the flag, not the value, tells
	// whether the option was given.
	if ((argp->flags & NFSMNT_MAXGRPS) && argp->maxgrouplist >= 0 &&
	    argp->maxgrouplist <= NFS_MAXGRPS)
		nmp->nm_numgrps = argp->maxgrouplist;
	if ((argp->flags & NFSMNT_READAHEAD) && argp->readahead >= 0 && argp->readahead <= 32)
		nmp->nm_readahead = argp->readahead;
	if ((argp->flags & NFSMNT_LEASETERM) && argp->leaseterm >= 2 &&
	    argp->leaseterm <= NQ_MAXLEASE)
		nmp->nm_leaseterm = argp->leaseterm;
	if ((argp->flags & NFSMNT_DEADTHRESH) && argp->deadthresh >= 1 &&
	    argp->deadthresh <= NFS_MAXDEADTHRESH)
		nmp->nm_deadthresh = argp->deadthresh;

	if (nmp->nm_sotype != argp->sotype || nmp->nm_soproto != argp->proto) {
		nmp->nm_sotype = argp->sotype;
		nmp->nm_soproto = argp->proto;
		adjsock = true;
	}

	// During a new mount nm_so is still null, so this concerns updates only. A stream connection
	// is just closed here; a datagram socket is opened again before returning.
	if (nmp->nm_so != nullptr && adjsock) {
		nfs_safedisconnect(nmp);
		if (nmp->nm_sotype == SOCK_DGRAM) {
			/* On interruptible mounts a signal ends the retries. */
			int pri = PSOCK | ((nmp->nm_flag & NFSMNT_INT) ? PCATCH : 0);
			while (nfs_connect(nmp, nullptr, p) != 0) {
				printf("nfs_args: retrying connect\n");
				// The pause is one second. Without NFSMNT_INT the loop ends only when a connect
				// succeeds.
				int error = tsleep(&nmp->nm_so, pri, "nfscn3", hz);
				if (error == EINTR || error == ERESTART)
					return EINTR;
			}
		}
	}
	return 0;
}

int
nfs_fsinfo(struct nfsmount *nmp, struct vnode *vp, struct ucred *cred, struct proc *p)
{
	struct nfsm_call c;
	nfsm_callstart(&c, vp, NFSPROC_FSINFO, NFSX_UNSIGNED + NFSX_V3FHMAX);
	nfsm_fhtom(&c, vp, true);
	struct nfsm_reply r;
	int error = nfsm_request(&c, vp, NFSPROC_FSINFO, p, cred, &r);
	// With no reply there is nothing to parse or release. Otherwise the parser gets the error as
	// well, because a failed version 3 reply can still carry attributes.
	if (r.mrep == nullptr)
		return error;
	error = nfsm_fsinfo_reply(nmp, &r, &vp, error);
	nfsm_replydone(&r);
	return error;
}

namespace {

int
nfs_statvfs(struct mount *mp, struct statvfs *sbp, struct proc *p)
{
	struct nfsmount *nmp = VFSTONFS(mp);
	struct vnode *vp = nmp->nm_vnode;
	bool v3 = (nmp->nm_flag & NFSMNT_NFSV3) != 0;
	// The figures are asked for as the superuser, whoever called, so the answer does not depend on
	// the caller's rights. The credential is private to this call and freed at its end.
	struct ucred *cred = crget();
	cred->cr_uid = 0;
	cred->cr_gid = 0;
	cred->cr_ngroups = 0;
	// FSINFO is asked until NFSMNT_GOTFSINFO is set. Its failure is ignored, as FSSTAT can still
	// be answered.
	if (v3 && (nmp->nm_iflag & NFSMNT_GOTFSINFO) == 0)
		(void)nfs_fsinfo(nmp, vp, cred, p);

	struct nfsm_call c;
	nfsm_callstart(&c, vp, NFSPROC_FSSTAT, NFSX_UNSIGNED + NFSX_V3FHMAX);
	nfsm_fhtom(&c, vp, v3);
	struct nfsm_reply r;
	int error = nfsm_request(&c, vp, NFSPROC_FSSTAT, p, cred, &r);
	if (r.mrep != nullptr) {
		error = nfsm_fsstat_reply(nmp, &r, &vp, sbp, error);
		// Done only after a good reply, since it lays the mount's own fields over sbp.
		if (error == 0)
			copy_statvfs_info(sbp, mp);
		nfsm_replydone(&r);
	}
	crfree(cred);
	return error;
}

int
nfs_unmount(struct mount *mp, int mntflags, struct proc *)
{
	struct nfsmount *nmp = VFSTONFS(mp);
	struct vnode *vp = nmp->nm_vnode;
	int error = vget(vp, LK_REQ_EXCLUSIVE);
	if (error != 0)
		return error;
	// The mount's own reference and the one vget just took make two, so a count of three means
	// somebody else is using the root.
	if ((mntflags & MNT_FORCE) == 0 && vp->v_usecount >= 3) {
		vput(vp);
		return EBUSY;
	}
	nmp->nm_iflag |= NFSMNT_DISMINPROG;
	// Requests already in progress have to finish before the nodes are flushed. Sleeping on lbolt
	// looks again about once a second.
	while (nmp->nm_inprog != nullptr)
		(void)tsleep(&lbolt, PSOCK, "nfsdism", 0);
	// The root vnode is passed as the one to skip, as it is still locked and referenced here.
	error = vflush(mp, vp, (mntflags & MNT_FORCE) ? VFLUSH_FORCE : 0);
	// A busy vnode leaves the mount in service, so the in-progress mark is taken back along with
	// vget's lock and reference.
	if (error != 0) {
		vput(vp);
		nmp->nm_iflag &= ~NFSMNT_DISMINPROG;
		return error;
	}
	nmp->nm_iflag |= NFSMNT_DISMNT;
	/* The mount's reference, then the one and the lock vget took. */
	vrele(vp);
	vput(vp);
	vgone(vp);
	// The socket is closed before the server's address and the record are freed.
	nfs_disconnect(nmp);
	m_freem(nmp->nm_nam);
	nmp->nm_nam = nullptr;
	/* A mount daemon frees the record when it sees the unmount; else it goes now. */
	if (nmp->nm_iflag & NFSMNT_MNTD) {
		wakeup(&nmp->nm_authstr);
	} else {
		nfs_freenickauth(nmp);
		mp->mnt_data = nullptr;
		free(nmp, M_NFSMNT);
	}
	return 0;
}

int
nfs_root(struct mount *mp, struct vnode **vpp)
{
	struct vnode *vp = VFSTONFS(mp)->nm_vnode;
	int error = vget(vp, LK_REQ_EXCLUSIVE);
	if (error != 0)
		return error;
	// The type is still unknown if no attributes have arrived yet, as after a Kerberos mount, but
	// a mount's root has to be a directory.
	if (vp->v_type == VNON)
		vp->v_type = VDIR;
	/* Or-ed in: the other bits are state the vnode layer keeps. */
	vp->v_flag |= VROOT;
	*vpp = vp;
	return 0;
}

int
nfs_sync(struct mount *mp, int waitfor, struct ucred *cred, struct proc *p)
{
	if (waitfor == MNT_LAZY)
		return 0;
	int allerror = 0;
loop:
	for (struct vnode *vp = list_first(&mp->mnt_vnodelist); vp != nullptr;
	    vp = list_next(vp, &vnode::v_mntvnodes)) {
		// The walk can sleep, and a vnode may meanwhile have moved to another mount; its links
		// then lead into the wrong list, so the walk starts over.
		if (vp->v_mount != mp)
			goto loop;
		// Skips vnodes that somebody holds locked and those with neither dirty buffers nor pages
		// in memory.
		if (VOP_ISLOCKED(vp) || (list_first(&vp->v_dirtyblkhd) == nullptr &&
		    vp->v_uobj.uo_npages == 0))
			continue;
		if (vget(vp, LK_REQ_EXCLUSIVE) != 0)
			goto loop;
		// Waits for the writes only under MNT_WAIT. An error does not stop the walk; the last one
		// seen is returned.
		int error = VOP_FSYNC(vp, cred, waitfor == MNT_WAIT ? FSYNC_WAIT : 0, 0, 0, p);
		if (error != 0)
			allerror = error;
		vput(vp);
	}
	return allerror;
}

int
nfs_sysctl_iothreads(SYSCTLFN_ARGS)
{
	// The count is refreshed before it is read out. On a write sysctl_lookup stores the new value
	// first, and the second call, with 1, then puts it into effect.
	nfs_getset_niothreads(0);
	struct sysctlnode node = *rnode;
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	nfs_getset_niothreads(1);
	return 0;
}

} // namespace

// Parents are created before their children, and the 2 in each path is the number of the nfs node.
// Results are ignored, so a vfs node that exists already does no harm.
SYSCTL_SETUP(nfs_sysctl_setup, "sysctl vfs.nfs subtree setup")
{
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "vfs",
	    nullptr, nullptr, 0, nullptr, 0, CTL_VFS, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "nfs",
	    nullptr, nullptr, 0, nullptr, 0, CTL_VFS, 2, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_STRUCT, "nfsstats", nullptr, nullptr, 0, &nfsstats, sizeof nfsstats,
	    CTL_VFS, 2, NFS_NFSSTATS, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "iothreads", nullptr, nfs_sysctl_iothreads, 0, &nfs_niothreads, 0,
	    CTL_VFS, 2, NFS_IOTHREADS, CTL_EOL);
}

KERNEL_END
