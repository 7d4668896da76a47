// NFS over lo0 with client and server in this image: the server takes a UDP socket on
// 127.0.0.1 port 2049 and one daemon, exporting the bench's root (the UFS2 image on md0)
// to everyone; the client mounts it by its root's handle, version 3 with 8192-byte
// transfers and no read-ahead, and times a GETATTR (its attribute cache emptied first)
// and an 8 KB read of /d/blocks (its cached blocks and pages dropped first). Each
// figure is the least of the rounds, less an empty measurement, and covers both ends:
// the call, UDP and IPv4 down through lo0 and up again, the daemon's wake-up and the
// server procedure, the reply back the same way and the client's wake-up.
#include "bench_counter.h"
#include "kern/errno.h"
#include "kern/fcntl.h"
#include "kern/file.h"
#include "kern/filedesc.h"
#include "kern/kernel.h"
#include "kern/kthread.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/proc.h"
#include "kern/socket.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "kern/domain.h"
#include "machine/intr.h"
#include "net/if.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "nfs/nfs.h"
#include "nfs/nfs_var.h"
#include "nfs/nfsmount.h"
#include "nfs/nfsnode.h"
#include "nfs/nfsrv.h"
#include "ufs/ufs/ufsmount.h"

void soinit(void);

namespace {

constexpr int kRounds = 16;
constexpr uint32_t kLoopback = 0x7f000001;
constexpr uint16_t kNfsPort = 2049;
constexpr int kXfer = 8192;

uint8_t readbuf[kXfer];
int nfsbench_done;
const char *nfsbench_failed;
uint32_t getattr_least, read_least;

struct sockaddr_in
sin_of(uint32_t addr, uint16_t port)
{
	struct sockaddr_in sin;
	memset(&sin, 0, sizeof(sin));
	sin.sin_len = sizeof(sin);
	sin.sin_family = AF_INET;
	sin.sin_port = htons(port);
	sin.sin_addr.s_addr = htonl(addr);
	return sin;
}

struct mbuf *
name_of(const struct sockaddr_in &sin)
{
	struct mbuf *m = m_get(M_WAIT, MT_SONAME);
	memcpy(m->m_data, &sin, sizeof(sin));
	m->m_len = sizeof(sin);
	return m;
}

/* lo0 up with 127.0.0.1/8. */
int
configure_lo0(struct proc *p)
{
	struct socket *so;
	int error = socreate(AF_INET, &so, SOCK_DGRAM, 0, p);
	if (error != 0)
		return error;
	struct in_aliasreq ifra;
	memset(&ifra, 0, sizeof(ifra));
	strlcpy(ifra.ifra_name, "lo0", sizeof(ifra.ifra_name));
	ifra.ifra_addr = sin_of(kLoopback, 0);
	ifra.ifra_mask = sin_of(0xff000000, 0);
	ifra.ifra_mask.sin_family = 0;
	error = ifioctl(so, SIOCAIFADDR, &ifra, p);
	(void)soclose(so);
	return error;
}

/* The server's socket, handed over as the server program does it: through a file. */
int
serve_udp(struct proc *p)
{
	struct socket *so;
	int error = socreate(AF_INET, &so, SOCK_DGRAM, 0, p);
	if (error != 0)
		return error;
	struct mbuf *nam = name_of(sin_of(kLoopback, kNfsPort));
	error = sobind(so, nam, p);
	m_freem(nam);
	if (error != 0) {
		(void)soclose(so);
		return error;
	}
	struct file *fp;
	int fd;
	if ((error = falloc(p, &fp, &fd)) != 0) {
		(void)soclose(so);
		return error;
	}
	fp->f_type = FT_SOCKET;
	fp->f_ops = &socketops;
	fp->f_data = so;
	fp->f_state &= ~FILE_LARVAL;
	error = nfssvc_addsock(fp, nullptr);
	file_unuse(fp, p);
	(void)fdrelease(p, fd);
	return error;
}

void
nfsd_thread(void *)
{
	static struct nfssvc_srvargs nsd;
	(void)nfssvc_nfsd(&nsd, 0, curlwp->l_proc);
	panic("bench: the NFS daemon left");
}

/* The bench root exported to every address, root mapped to itself. */
int
export_root(void)
{
	struct mount *mp = rootvnode->v_mount;
	static struct export_cred anon;
	struct export_args ea;
	memset(&ea, 0, sizeof(ea));
	ea.ex_flags = MNT_EXPORTED;
	ea.ex_root = 0;
	ea.ex_anon = &anon;
	return vfs_export(mp, &VFSTOUFS(mp)->um_exports, &ea);
}

/* The client's mount of the export by the root's handle; gives its root vnode. */
int
mount_lo(struct proc *p, struct vnode **vpp)
{
	struct fhandle fh;
	memset(&fh, 0, sizeof(fh));
	struct mount *smp = rootvnode->v_mount;
	fh.fh_fsid = smp->mnt_stat.f_fsidx;
	int error = smp->mnt_op->vfs_vptofh(rootvnode, &fh.fh_fid);
	if (error != 0)
		return error;
	struct nfs_args args;
	memset(&args, 0, sizeof(args));
	args.version = NFS_ARGSVERSION;
	args.addrlen = sizeof(struct sockaddr_in);
	args.sotype = SOCK_DGRAM;
	args.fhsize = sizeof(fh);
	args.flags = NFSMNT_NFSV3 | NFSMNT_NOCONN | NFSMNT_RESVPORT | NFSMNT_RSIZE |
	    NFSMNT_WSIZE | NFSMNT_READAHEAD;
	args.rsize = args.wsize = kXfer;
	args.readahead = 0;
	struct mount *mp;
	if ((error = vfs_rootmountalloc("nfs", "/nfs-lo", &mp)) != 0)
		return error;
	mp->mnt_flag |= MNT_RDONLY;
	error = mountnfs(&args, reinterpret_cast<const uint8_t *>(&fh), mp,
	    name_of(sin_of(kLoopback, kNfsPort)), "/nfs-lo", "127.0.0.1:/", vpp, p);
	if (error != 0)
		return error;
	tailq_insert_tail(&mountlist, mp, &mount::mnt_list);
	vfs_unbusy(mp);
	return 0;
}

/* The file named by path below dir, opened for reading and unlocked. */
struct vnode *
open_below(struct proc *p, struct vnode *dir, const char *path)
{
	struct cwdinfo *cwdi = p->p_cwdi;
	struct vnode *saved = cwdi->cwdi_curdir;
	vref(dir);
	cwdi->cwdi_curdir = dir;
	struct lookup_request nd = {};
	nd.path = path;
	nd.segment = UIO_SYSSPACE;
	nd.component.proc = p;
	nd.component.cred = p->p_cred->pc_ucred;
	const int error = vn_open(&nd, (int)FF_READ, 0);
	cwdi->cwdi_curdir = saved;
	vrele(dir);
	if (error != 0)
		return nullptr;
	VOP_UNLOCK(nd.vp, 0);
	return nd.vp;
}

void
client_thread(void *)
{
	struct proc *p = curlwp->l_proc;
	struct ucred *cred = p->p_cred->pc_ucred;
	struct vnode *root = nullptr, *vp = nullptr;
	if (configure_lo0(p) != 0)
		nfsbench_failed = "lo0's address refused";
	else if (export_root() != 0)
		nfsbench_failed = "the root not exported";
	else if (serve_udp(p) != 0)
		nfsbench_failed = "no server socket";
	else if (kthread_create1(nfsd_thread, nullptr, nullptr, "nfsd") != 0)
		nfsbench_failed = "no NFS daemon";
	else if (mount_lo(p, &root) != 0)
		nfsbench_failed = "the mount over lo0 failed";
	else if ((vp = open_below(p, root, "d/blocks")) == nullptr)
		nfsbench_failed = "d/blocks not opened over NFS";
	for (int r = 0; nfsbench_failed == nullptr && r < kRounds; r++) {
		uint32_t t0 = insns();
		const uint32_t base = insns() - t0;
		struct vattr va;
		VTONFS(vp)->n_attrstamp = 0;
		const uint32_t calls = nfsstats.rpccnt[NFSPROC_GETATTR];
		t0 = insns();
		int error = VOP_GETATTR(vp, &va, cred, p);
		uint32_t d = insns() - t0 - base;
		if (error != 0 || va.va_size < (uint64_t)kXfer) {
			nfsbench_failed = "the GETATTR failed";
			break;
		}
		if (nfsstats.rpccnt[NFSPROC_GETATTR] != calls + 1) {
			nfsbench_failed = "the attributes did not come from the server";
			break;
		}
		if (r == 0 || d < getattr_least)
			getattr_least = d;
		/* Nothing of the file kept: the read must go to the server. */
		if (nfs_vinvalbuf(vp, 0, cred, p, 0) != 0) {
			nfsbench_failed = "the client's cache not emptied";
			break;
		}
		size_t resid = 0;
		const uint32_t reads = nfsstats.rpccnt[NFSPROC_READ];
		t0 = insns();
		error = vn_rdwr(UIO_READ, vp, readbuf, kXfer, 0, UIO_SYSSPACE, 0, cred, &resid, p);
		d = insns() - t0 - base;
		if (error != 0 || resid != 0) {
			nfsbench_failed = "the 8 KB read failed";
			break;
		}
		if (nfsstats.rpccnt[NFSPROC_READ] != reads + 1) {
			nfsbench_failed = "the read was not one call to the server";
			break;
		}
		/* The file's bytes as the image's builder wrote them. */
		for (int i = 0; i < kXfer; i++)
			if (readbuf[i] != (uint8_t)((i * 13 + i / 511) & 0xff)) {
				nfsbench_failed = "the bytes read over NFS differ from the file's";
				break;
			}
		if (r == 0 || d < read_least)
			read_least = d;
	}
	nfsbench_done = 1;
	wakeup(&nfsbench_done);
	for (;;)
		(void)tsleep(&nfsbench_done, PWAIT, "nfsbdone", 0);
}

} // namespace

void
bench_nfs(void)
{
	/* Callouts fall due while the tick interrupts raised priority now: softclock runs
	 * from its soft interrupt then. */
	if (softclock_si == nullptr &&
	    (softclock_si = softintr_establish(IPL_SOFTCLOCK, softclock, nullptr)) == nullptr)
		panic("bench: no soft interrupt for the clock");
	soinit();
	{
		const int s = splnet();
		domaininit();
		if_attachdomain();
		splx(s);
	}
	nfs_init();
	/* The lease start-up grace would drop the first calls for a minute: not the path
	 * measured. */
	nfsd_leasegrace = 0;
	if (kthread_create1(client_thread, nullptr, nullptr, "nfsbench") != 0)
		panic("bench: no thread for the NFS bench");
	while (!nfsbench_done)
		(void)tsleep(&nfsbench_done, PWAIT, "nfsbench", 0);
	if (nfsbench_failed != nullptr)
		panic("bench: %s", nfsbench_failed);
	printf("bench: nfs_lo_getattr %u\n", (unsigned)getattr_least);
	printf("bench: nfs_lo_read8k %u\n", (unsigned)read_least);
}
