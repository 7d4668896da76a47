// The network bench: the kernel's own start-up (devices, protocol families, the clock),
// then a kernel thread that gives tlp0 198.51.100.2/24, connects to the host's bench peer
// (tests/net/bench_peer.py, port 7020), sends 1 MiB and then receives 1 MiB. Around each
// it prints the instructions retired and, of those, the ones spent in the idle loop (this
// image's own idle routine counts them). Frames from a live peer arrive by host time, so
// the figures are read, never judged.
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
#include "kern/mount.h"
#include "kern/proc.h"
#include "kern/reboot.h"
#include "kern/sched.h"
#include "kern/socket.h"
#include "kern/tty.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "dev/rnd.h"
#include "machine/intr.h"
#include "machine/locore.h"
#include "net/if.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "uvm/uvm_bio.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_page.h"
#include "vorir/machdep.h"

void vm_startup(void);
void proc0_setup(void);
void sched_startup(void);

namespace {

constexpr uint32_t kBoard = 0xc6336402;	/* 198.51.100.2 */
constexpr uint16_t kPeerPort = 7020;
constexpr uint32_t kBytes = 1024 * 1024;

uint32_t idle_insns;
void (*board_idle)(void);	/* the start-up's choice for this CPU */

// The idle loop, counted: entered from cpu_switch, back when a run queue fills.
void
bench_idle(void)
{
	const uint32_t t0 = insns();
	(*board_idle)();
	idle_insns += insns() - t0;
}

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
configure_tlp0(struct proc *p)
{
	struct socket *so;
	if (socreate(AF_INET, &so, SOCK_DGRAM, 0, p) != 0)
		halt("no UDP socket for the address request");
	struct in_aliasreq ifra;
	memset(&ifra, 0, sizeof(ifra));
	strlcpy(ifra.ifra_name, "tlp0", sizeof(ifra.ifra_name));
	ifra.ifra_addr = sin_of(kBoard, 0);
	ifra.ifra_broadaddr = sin_of(kBoard | 0xff, 0);
	ifra.ifra_mask = sin_of(0xffffff00, 0);
	ifra.ifra_mask.sin_family = 0;
	const int error = ifioctl(so, SIOCAIFADDR, &ifra, p);
	(void)soclose(so);
	if (error != 0)
		halt("tlp0's address refused");
}

uint8_t buf[16384];
uint32_t pattern_wait;

void
report(const char *name, uint32_t t0, uint32_t idle0)
{
	printf("netbench: %s insns %u idle %u\n", name, (unsigned)(insns() - t0),
	    (unsigned)(idle_insns - idle0));
}

void
bench_thread(void *arg)
{
	struct proc *p = curlwp->l_proc;
	const uint32_t peer = *static_cast<const uint32_t *>(arg);
	configure_tlp0(p);

	struct socket *so;
	if (socreate(AF_INET, &so, SOCK_STREAM, 0, p) != 0)
		halt("no TCP socket");
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	const struct sockaddr_in to = sin_of(peer, kPeerPort);
	memcpy(nam->m_data, &to, sizeof(to));
	nam->m_len = sizeof(to);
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
	printf("netbench: tcp_tx_1mb start\n");
	uint32_t t0 = insns(), idle0 = idle_insns;
	for (uint32_t sent = 0; sent < kBytes; sent += sizeof(buf)) {
		struct iovec iov = {buf, sizeof(buf)};
		struct uio uio = {&iov, 1, 0, sizeof(buf), UIO_SYSSPACE, UIO_WRITE, nullptr};
		if ((error = sosend(so, nullptr, &uio, nullptr, nullptr, 0, p)) != 0)
			halt("send");
	}
	while (so->so_snd.sb_cc != 0 && so->so_err == 0)
		(void)tsleep(&pattern_wait, PSOCK, "netdrain", 1);
	report("tcp_tx_1mb", t0, idle0);

	/* 1 MiB in, the peer's pattern checked. */
	printf("netbench: tcp_rx_1mb start\n");
	t0 = insns();
	idle0 = idle_insns;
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
	report("tcp_rx_1mb", t0, idle0);
	if (got != kBytes)
		halt("the peer closed early");
	(void)soclose(so);
	printf("netbench: done\n");
	cpu_reboot(RB_HALT, nullptr);
}

} // namespace

void
net_bench(const char *peer_text)
{
	static uint32_t peer;
	if (!parse_addr(peer_text, &peer))
		panic("bench: netpeer=%s is no IPv4 address", peer_text);
	printf("netbench: peer %s\n", peer_text);

	/* The start-up of the kernel's main, without a root. */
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
	vfs_size_vnodes((uint32_t)physmem);
	vfsinit();
	configure();
	ubc_init();
	for (const struct pdevinit *pdev = pdevinit; pdev->pdev_name != nullptr; pdev++)
		if (pdev->pdev_attach != nullptr)
			(*pdev->pdev_attach)(pdev->pdev_count);
	{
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

	board_idle = mips_locoresw.lsw_cpu_idle;
	mips_locoresw.lsw_cpu_idle = bench_idle;
	if (kthread_create1(bench_thread, &peer, nullptr, "netbench") != 0)
		panic("bench: no thread for the network bench");
	uvm_scheduler();
	for (;;)
		;
}
