// The network bench: the kernel's own start-up (devices, protocol families, the clock),
// then a kernel thread that gives tlp0 198.51.100.2/24, connects to the host's bench peer
// (tests/net/bench_peer.py, port 7020), sends 1 MiB and then receives 1 MiB; then mounts
// the peer's NFS export (tools/nfsserve on the host) over UDP version 3 with 32768-byte
// transfers and over TCP version 3, and on each writes a 1 MiB file (to its close, which
// commits it) and reads another the server holds. Around each it prints the instructions
// retired and, of those, the ones spent in the idle loop (this image's own idle routine
// counts them). Frames from a live peer arrive by host time, so the figures are read,
// never judged.
#include "bench_counter.h"
#include "lwp_world.h"
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/callout.h"
#include "kern/device.h"
#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/evcnt.h"
#include "kern/fork.h"
#include "kern/kernel.h"
#include "kern/kthread.h"
#include "kern/mbuf.h"
#include "kern/fcntl.h"
#include "kern/file.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/proc.h"
#include "kern/reboot.h"
#include "kern/sched.h"
#include "kern/socket.h"
#include "kern/tty.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "dev/rnd.h"
#include "machine/intr.h"
#include "machine/locore.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "nfs/krpc.h"
#include "nfs/nfs.h"
#include "nfs/nfs_var.h"
#include "nfs/nfsdiskless.h"
#include "nfs/nfsmount.h"
#include "uvm/uvm_bio.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pdaemon.h"
#include "vorir/machdep.h"
#include "vorir/pmon.h"

void vm_startup(void);
void proc0_setup(void);
void sched_startup(void);

namespace {

constexpr uint32_t kBoard = 0xc6336402;	/* 198.51.100.2 */
constexpr uint16_t kPeerPort = 7020;
constexpr uint32_t kBytes = 1024 * 1024;

bool
parse_addr(const char *s, uint32_t *a)
{
	uint32_t v = 0;
	for (int part = 0; part < 4; part++) {
		uint32_t b = 0;
		int digits = 0;
		for (; *s >= '0' && *s <= '9' && digits < 3; s++, digits++)
			b = b * 10 + (uint32_t)(*s - '0');
		if (digits == 0 || b > 255 || (part < 3 && *s++ != '.'))
			return false;
		v = v << 8 | b;
	}
	*a = v;
	return *s == '\0';
}

[[noreturn]] void
halt(const char *why)
{
	printf("netbench: failed: %s\n", why);
	cpu_reboot(RB_HALT, nullptr);
	for (;;)
		;
}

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

void
configure_if(struct proc *p, const char *name)
{
	struct socket *so;
	if (socreate(AF_INET, &so, SOCK_DGRAM, 0, p) != 0)
		halt("no UDP socket for the address request");
	struct in_aliasreq ifra;
	memset(&ifra, 0, sizeof(ifra));
	strlcpy(ifra.ifra_name, name, sizeof(ifra.ifra_name));
	ifra.ifra_addr = sin_of(kBoard, 0);
	ifra.ifra_broadaddr = sin_of(kBoard | 0xff, 0);
	ifra.ifra_mask = sin_of(0xffffff00, 0);
	ifra.ifra_mask.sin_family = 0;
	const int error = ifioctl(so, SIOCAIFADDR, &ifra, p);
	(void)soclose(so);
	if (error != 0)
		halt("the interface's address refused");
}

void
configure_tlp0(struct proc *p)
{
	configure_if(p, "tlp0");
}

uint8_t buf[16384];
uint32_t pattern_wait;

void
report(const char *name, uint32_t t0, uint32_t idle0)
{
	printf("netbench: %s insns %u idle %u\n", name, (unsigned)(insns() - t0),
	    (unsigned)(bench_idle_insns() - idle0));
}

/* A mount of the peer's export "/" with 32768-byte transfers, made the root. */
void
nfs_bench_mount(struct proc *p, uint32_t peer, bool tcp)
{
	auto *ndm = static_cast<struct nfs_dlmount *>(
	    malloc(sizeof(struct nfs_dlmount), M_NFSMNT, M_WAITOK | M_ZEROED));
	ndm->ndm_saddr = sin_of(peer, 0);
	snprintf(ndm->ndm_host, sizeof(ndm->ndm_host), "%u.%u.%u.%u:/", peer >> 24,
	    (peer >> 16) & 0xff, (peer >> 8) & 0xff, peer & 0xff);
	/* The handle from the MOUNT daemon and the port from the portmapper, as a diskless
	 * boot gets them. */
	if (nfs_boot_rootfh(ndm, p) != 0)
		halt("no handle for the export");
	struct nfs_args *args = &ndm->ndm_args;
	args->flags |= NFSMNT_RSIZE | NFSMNT_WSIZE;
	args->rsize = args->wsize = 32768;
	if (tcp) {
		args->sotype = SOCK_STREAM;
		args->flags &= ~NFSMNT_NOCONN;
	}
	struct mount *mp;
	if (vfs_rootmountalloc("nfs", tcp ? "/nfs-tcp" : "/nfs-udp", &mp) != 0)
		halt("no NFS mount");
	mp->mnt_flag &= ~MNT_RDONLY;
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	memcpy(nam->m_data, &ndm->ndm_saddr, sizeof(ndm->ndm_saddr));
	nam->m_len = sizeof(ndm->ndm_saddr);
	struct vnode *vp;
	if (mountnfs(args, ndm->ndm_fh, mp, nam, "/", ndm->ndm_host, &vp, p) != 0)
		halt("the NFS mount failed");
	tailq_insert_tail(&mountlist, mp, &mount::mnt_list);
	vfs_unbusy(mp);
	free(ndm, M_NFSMNT);
	if (rootvnode != nullptr)
		vrele(rootvnode);
	vref(vp);
	rootvnode = vp;
}

struct vnode *
nfs_bench_open(struct proc *p, const char *path, int fmode)
{
	struct lookup_request nd = {};
	nd.path = path;
	nd.segment = UIO_SYSSPACE;
	nd.component.proc = p;
	nd.component.cred = p->p_cred->pc_ucred;
	if (vn_open(&nd, fmode, 0644) != 0)
		halt("open on the NFS mount");
	VOP_UNLOCK(nd.vp, 0);
	return nd.vp;
}

/* 1 MiB written to a new file through its close; 1 MiB of the server's file read. */
void
nfs_bench(struct proc *p, uint32_t peer, bool tcp)
{
	struct ucred *cred = p->p_cred->pc_ucred;
	nfs_bench_mount(p, peer, tcp);
	const char *wname = tcp ? "nfs_write_1mb_tcp" : "nfs_write_1mb";
	const char *rname = tcp ? "nfs_read_1mb_tcp" : "nfs_read_1mb";

	for (uint32_t i = 0; i < sizeof(buf); i++)
		buf[i] = (uint8_t)(i * 7 + 3);
	printf("netbench: %s start\n", wname);
	uint32_t t0 = insns(), idle0 = bench_idle_insns();
	struct vnode *vp = nfs_bench_open(p, tcp ? "/written-tcp" : "/written-udp",
	    O_CREAT | O_TRUNC | (int)FF_WRITE);
	for (uint32_t off = 0; off < kBytes; off += sizeof(buf))
		if (vn_rdwr(UIO_WRITE, vp, buf, sizeof(buf), off, UIO_SYSSPACE, IO_UNIT, cred,
		    nullptr, p) != 0)
			halt("write on the NFS mount");
	if (vn_close(vp, FF_WRITE, cred, p) != 0)
		halt("close after the NFS writes");
	report(wname, t0, idle0);

	printf("netbench: %s start\n", rname);
	t0 = insns();
	idle0 = bench_idle_insns();
	vp = nfs_bench_open(p, tcp ? "/data-tcp" : "/data-udp", (int)FF_READ);
	for (uint32_t off = 0; off < kBytes; off += sizeof(buf)) {
		size_t resid = 0;
		if (vn_rdwr(UIO_READ, vp, buf, sizeof(buf), off, UIO_SYSSPACE, 0, cred, &resid,
		    p) != 0 || resid != 0)
			halt("read on the NFS mount");
		for (uint32_t i = 0; i < sizeof(buf); i++)
			if (buf[i] != (uint8_t)((off + i) * 13 + 5))
				halt("the NFS file's bytes differ from the server's");
	}
	(void)vn_close(vp, FF_READ, cred, p);
	report(rname, t0, idle0);
}

/* 1 MiB to the peer's sink and 1 MiB from its source over one connection, each timed. */
void
tcp_bench(struct proc *p, const struct sockaddr *to, const char *tx_name, const char *rx_name)
{
	struct socket *so;
	if (socreate(to->sa_family, &so, SOCK_STREAM, 0, p) != 0)
		halt("no TCP socket");
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	memcpy(nam->m_data, to, to->sa_len);
	nam->m_len = to->sa_len;
	int error = soconnect(so, nam, p);
	m_free(nam);
	if (error != 0)
		halt("connect refused at once");
	{
		SplGuard s(splsoftnet());
		while ((so->so_status & SOS_CONNECTING) && so->so_err == 0)
			(void)tsleep(&so->so_waitchan, PSOCK, "netcon", 0);
	}
	if ((so->so_status & SOS_CONNECTED) == 0)
		halt("no connection to the peer");

	/* 1 MiB out, counted until the peer has acknowledged all of it. */
	for (uint32_t i = 0; i < sizeof(buf); i++)
		buf[i] = (uint8_t)(i * 7 + 3);
	printf("netbench: %s start\n", tx_name);
	uint32_t t0 = insns(), idle0 = bench_idle_insns();
	for (uint32_t sent = 0; sent < kBytes; sent += sizeof(buf)) {
		struct iovec iov = {buf, sizeof(buf)};
		struct uio uio = {&iov, 1, 0, sizeof(buf), UIO_SYSSPACE, UIO_WRITE, nullptr};
		if ((error = sosend(so, nullptr, &uio, nullptr, nullptr, 0, p)) != 0)
			halt("send");
	}
	while (so->so_snd.sb_cc != 0 && so->so_err == 0)
		(void)tsleep(&pattern_wait, PSOCK, "netdrain", 1);
	report(tx_name, t0, idle0);

	/* 1 MiB in, the peer's pattern checked. */
	printf("netbench: %s start\n", rx_name);
	t0 = insns();
	idle0 = bench_idle_insns();
	uint32_t got = 0;
	while (got < kBytes) {
		struct iovec iov = {buf, sizeof(buf)};
		struct uio uio = {&iov, 1, 0, sizeof(buf), UIO_SYSSPACE, UIO_READ, nullptr};
		int flags = 0;
		if ((error = soreceive(so, nullptr, &uio, nullptr, nullptr, &flags)) != 0)
			halt("receive");
		const uint32_t n = sizeof(buf) - uio.uio_resid;
		if (n == 0)
			break;
		for (uint32_t i = 0; i < n; i++)
			if (buf[i] != (uint8_t)((got + i) * 13 + 5))
				halt("the received bytes differ from the peer's");
		got += n;
	}
	report(rx_name, t0, idle0);
	if (got != kBytes)
		halt("the peer closed early");
	(void)soclose(so);
}

/* 2001:db8:6::2/64 on tlp0, past duplicate detection. */
const uint8_t kBoard6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
const uint8_t kPeer6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

struct sockaddr_in6
sin6_of(const uint8_t *a, uint16_t port)
{
	struct sockaddr_in6 sin6;
	memset(&sin6, 0, sizeof(sin6));
	sin6.sin6_len = sizeof(sin6);
	sin6.sin6_family = AF_INET6;
	sin6.sin6_port = htons(port);
	memcpy(&sin6.sin6_addr, a, 16);
	return sin6;
}

void
configure_tlp0_ipv6(struct proc *p)
{
	struct socket *so;
	if (socreate(AF_INET6, &so, SOCK_DGRAM, 0, p) != 0)
		halt("no IPv6 socket for the address request");
	struct in6_aliasreq ifra;
	memset(&ifra, 0, sizeof(ifra));
	strlcpy(ifra.ifra_name, "tlp0", sizeof(ifra.ifra_name));
	ifra.ifra_addr = sin6_of(kBoard6, 0);
	static const uint8_t mask[16] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	ifra.ifra_prefixmask = sin6_of(mask, 0);
	ifra.ifra_lifetime.lt_valid_secs = ND6_INFINITE_LIFETIME;
	ifra.ifra_lifetime.lt_pref_secs = ND6_INFINITE_LIFETIME;
	const int error = ifioctl(so, SIOCAIFADDR_IN6, &ifra, p);
	(void)soclose(so);
	if (error != 0)
		halt("tlp0's IPv6 address refused");
	/* Detection takes a probe and a second; a tentative address sends nothing. */
	for (int i = 0; i < 50; i++) {
		bool ready = false;
		for (struct in6_ifaddr *ia = in6_ifaddr; ia != nullptr; ia = ia->ia_global_next)
			if (memcmp(&ia->ia_address.sin6_addr, kBoard6, 16) == 0 &&
			    (ia->ia_aflags & IN6_IFF_NOTREADY) == 0)
				ready = true;
		if (ready)
			return;
		(void)tsleep(&pattern_wait, PSOCK, "netdad", hz / 10);
	}
	halt("tlp0's IPv6 address never became ready");
}

void
bench_thread(void *arg)
{
	struct proc *p = curlwp->l_proc;
	const uint32_t peer = *static_cast<const uint32_t *>(arg);
	configure_tlp0(p);

	const struct sockaddr_in to = sin_of(peer, kPeerPort);
	tcp_bench(p, reinterpret_cast<const struct sockaddr *>(&to), "tcp_tx_1mb", "tcp_rx_1mb");
	configure_tlp0_ipv6(p);
	const struct sockaddr_in6 to6 = sin6_of(kPeer6, kPeerPort);
	tcp_bench(p, reinterpret_cast<const struct sockaddr *>(&to6), "tcp6_tx_1mb", "tcp6_rx_1mb");
	nfs_bench(p, peer, false);
	nfs_bench(p, peer, true);
	printf("netbench: done\n");
	cpu_reboot(RB_HALT, nullptr);
}

// ---- Per frame: one interface's send and receive paths ----

constexpr int kFrames = 200;
constexpr int kFrameLen = 1514;

// A full-size frame to the host's station of no protocol the host answers.
struct mbuf *
bench_frame(const uint8_t *mac)
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		halt("no mbuf for a frame");
	m_clget(m, M_DONTWAIT);
	if ((m->m_flags & MB_EXTERNAL) == 0)
		halt("no cluster for a frame");
	auto *f = reinterpret_cast<uint8_t *>(m->m_data);
	static const uint8_t peer[6] = {0x02, 0, 0, 0, 0, 0x02};
	memcpy(f, peer, 6);
	memcpy(f + 6, mac, 6);
	f[12] = 0x88;
	f[13] = 0xb6;
	/* The fill is counted with the send: keep it to the word stores of memset. */
	memset(f + 14, 0x5a, kFrameLen - 14);
	m->m_len = m->m_pkthdr.len = kFrameLen;
	m->m_pkthdr.rcvif = nullptr;
	return m;
}

// Spins until the counter has moved by n (or cap rounds): the rounds it took. The
// interrupts that do the work come in meanwhile; the rounds' own instructions are taken
// out with spin_cost.
__attribute__((noinline)) uint32_t
spin_until(const volatile uint64_t *c, uint64_t from, int n, uint32_t cap)
{
	uint32_t rounds = 0;
	while (*c - from < (uint64_t)n && rounds < cap)
		rounds++;
	return rounds;
}

// Instructions per thousand rounds of spin_until with nothing arriving.
uint32_t
spin_cost(const volatile uint64_t *c)
{
	constexpr uint32_t kRounds = 20000;
	SplGuard s(splhigh());
	const uint32_t t0 = insns();
	(void)spin_until(c, *c, 1, kRounds);
	return (uint32_t)(((uint64_t)(insns() - t0) * 1000) / kRounds);
}

// The work of n frames: what ran while spinning less the spinning itself.
void
report_frames(const char *name, uint32_t insns_total, uint32_t rounds, uint32_t cost)
{
	const uint64_t spin = (uint64_t)rounds * cost / 1000;
	const uint32_t work = insns_total > spin ? insns_total - (uint32_t)spin : 0;
	printf("netbench: %s insns %u frames %d\n", name, work, kFrames);
}

constexpr uint32_t kSpinCap = 2000000000u;

// A wireless card reaches the host only once associated with its access point (the peer
// names the network the card asks for by default): ray joins in infrastructure mode
// (media 0x84), the Hermes firmware by itself. Waits up to 20 s for an active link.
bool
wireless(const char *name)
{
	return strncmp(name, "wi", 2) == 0 || strncmp(name, "ray", 3) == 0;
}

int
media_request(struct proc *p, u_long cmd, void *req)
{
	struct socket *so;
	if (socreate(AF_INET, &so, SOCK_DGRAM, 0, p) != 0)
		halt("no UDP socket for the media request");
	const int error = ifioctl(so, cmd, req, p);
	(void)soclose(so);
	return error;
}

void
infrastructure_mode(struct proc *p, const char *name)
{
	if (strncmp(name, "ray", 3) != 0)
		return;
	struct if_request ifr;
	memset(&ifr, 0, sizeof(ifr));
	strlcpy(ifr.ifr_name, name, sizeof(ifr.ifr_name));
	ifr.ifr_u.ifru_value = 0x84;
	if (media_request(p, SIOCSIFMEDIA, &ifr) != 0)
		halt("infrastructure media refused");
}

void
wait_link(struct proc *p, const char *name)
{
	for (int waited = 0; waited < 20 * hz; waited += hz / 10) {
		struct if_media_request imr;
		memset(&imr, 0, sizeof(imr));
		strlcpy(imr.imr_name, name, sizeof(imr.imr_name));
		if (media_request(p, SIOCGIFMEDIA, &imr) == 0 && (imr.imr_status & 3) == 3)
			return;
		(void)tsleep(&pattern_wait, PSOCK, "nblink", hz / 10);
	}
	halt("no active link");
}

void
frames_thread(void *arg)
{
	const char *name = static_cast<const char *>(arg);
	struct proc *p = curlwp->l_proc;
	if (ifunit(name) == nullptr)
		halt("no such interface");
	if (wireless(name))
		infrastructure_mode(p, name);
	configure_if(p, name);
	struct ifnet *ifp = ifunit(name);
	if (ifp == nullptr)
		halt("no such interface");
	if (wireless(name))
		wait_link(p, name);
	/* What the stack sends on its own when the address comes goes first. */
	(void)tsleep(&pattern_wait, PSOCK, "nbsettle", 2 * hz);
	const uint8_t *mac = sdl_lladdr(ifp->if_sadl);
	printf("netbench: frames %s %s\n", name, ether_sprintf(mac));
	const uint32_t cost = spin_cost(&ifp->if_stats.ifs_out_packets);

	// Sent: eight frames at a time handed to the start routine, spun on until counted out
	// (the frames' fill is counted with them).
	const uint64_t out0 = ifp->if_stats.ifs_out_packets;
	uint32_t rounds = 0;
	uint32_t t0 = insns();
	for (int queued = 0; queued < kFrames;) {
		const int batch = kFrames - queued < 8 ? kFrames - queued : 8;
		{
			SplGuard s(splnet());
			for (int i = 0; i < batch; i++)
				ifq_enqueue(&ifp->if_sendq, bench_frame(mac));
			(*ifp->if_op_start)(ifp);
		}
		queued += batch;
		rounds += spin_until(&ifp->if_stats.ifs_out_packets, out0, queued, kSpinCap);
	}
	report_frames("frame_tx", insns() - t0, rounds, cost);
	if (ifp->if_stats.ifs_out_packets - out0 < (uint64_t)kFrames)
		halt("the frames did not all go out");

	// Received: the host's frames to this station, spun on until counted in.
	const uint64_t in0 = ifp->if_stats.ifs_in_packets;
	printf("netbench: frame_rx start\n");
	t0 = insns();
	rounds = spin_until(&ifp->if_stats.ifs_in_packets, in0, kFrames, kSpinCap);
	report_frames("frame_rx", insns() - t0, rounds, cost);
	if (ifp->if_stats.ifs_in_packets - in0 < (uint64_t)kFrames)
		halt("the host's frames did not all come in");
	printf("netbench: done\n");
	cpu_reboot(RB_HALT, nullptr);
}

} // namespace

void
bench_kernel_startup(bool network)
{
	vm_startup();
	callout_startup();
	bufinit();
	mbinit();
	soinit();
	evcnt_init();
	tty_init();
	rnd_init();
	proc0_setup();
	uvm_init_limits(&proc0);
	if (network)
		nfs_init();
	vfs_size_vnodes((uint32_t)physmem);
	vfsinit();
	configure();
	ubc_init();
	if (network) {
		for (const struct pdevinit *pdev = pdevinit; pdev->pdev_name != nullptr; pdev++)
			if (pdev->pdev_attach != nullptr)
				(*pdev->pdev_attach)(pdev->pdev_count);
		SplGuard s(splnet());
		ifinit();
		domaininit();
		if_attachdomain();
	}
	sched_startup();
	fork_init();
	kthread_run_deferred_queue();
	while (config_pending)
		(void)tsleep(&config_pending, PWAIT, "cfpend", 0);
	config_finalize();
}

void
net_bench(const char *peer_text)
{
	static uint32_t peer;
	const char *frames_if = pmon_getenv("netframes");
	if (frames_if == nullptr && !parse_addr(peer_text, &peer))
		panic("bench: netpeer=%s is no IPv4 address", peer_text);
	printf("netbench: peer %s\n", peer_text);

	bench_kernel_startup(true);

	bench_count_idle(true);
	/* The NFS writes' asynchronous page-outs complete through the completion daemon. */
	if (kthread_create1(uvm_aiodone_daemon, nullptr, &uvm.aiodone_proc, "aiodoned") != 0)
		panic("bench: no completion daemon");
	if (frames_if != nullptr) {
		static char name[16];
		strlcpy(name, frames_if, sizeof(name));
		if (kthread_create1(frames_thread, name, nullptr, "netframes") != 0)
			panic("bench: no thread for the frame bench");
	} else if (kthread_create1(bench_thread, &peer, nullptr, "netbench") != 0)
		panic("bench: no thread for the network bench");
	uvm_scheduler();
	for (;;)
		;
}
