// The reverse-ARP wire image: main runs the start-up as the kernel's does up to the
// autoconfiguration, which attaches tlp0 from the PCI bus, then brings tlp0 up and asks
// for its address by reverse ARP against what tests/net's revarp cases put on the cable
// (a scripted server, or nobody). The harness checks the printed result and the capture.
#include "ktest.h"
#include "kern/callout.h"
#include "kern/device.h"
#include "kern/evcnt.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "kern/proc.h"
#include "kern/reboot.h"
#include "kern/sched.h"
#include "kern/signal.h"
#include "kern/filedesc.h"
#include "kern/sysctl.h"
#include "kern/time.h"
#include "dev/rnd.h"
#include "dev/mii/miivar.h"
#include "machine/cpu.h"
#include "machine/locore.h"
#include "net/if.h"
#include "net/if_media.h"
#include "netinet/if_inarp.h"
#include "netinet/in.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_vmspace.h"
#include "machine/vmparam.h"
#include "vorir/machdep.h"

namespace {

int chan;

bool
set_up(struct ifnet *ifp, bool up)
{
	struct if_request ifr;
	memset(&ifr, 0, sizeof(ifr));
	memcpy(ifr.ifr_name, "tlp0", 5);
	const int s = splnet();
	if (up)
		ifp->if_status_flags |= IFFL_UP;
	else
		ifp->if_status_flags &= ~IFFL_UP;
	ifr.ifr_u.ifru_flags = (int16_t)ifp->if_status_flags;
	const int error = (*ifp->if_op_ioctl)(ifp, SIOCSIFFLAGS, &ifr);
	splx(s);
	return error == 0;
}

void
print_addr(const char *what, struct in_addr a)
{
	const uint32_t v = ntohl(a.s_addr);
	printf(" %s %u.%u.%u.%u", what, v >> 24, (v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff);
}

void
revarp_tlp0(int *failures)
{
	struct ifnet *ifp = ifunit("tlp0");
	KT_CHECK(ifp != nullptr);
	if (ifp == nullptr)
		return;
	KT_CHECK(set_up(ifp, true));
	/* The PHY's first look at the cable comes from its tick: wait for it. */
	const int wait0 = hardclock_ticks;
	while (ifp->if_stats.ifs_link_state != MII_LINK_STATE_UP && hardclock_ticks - wait0 < 5 * hz)
		(void)tsleep(&chan, PWAIT, "revlink", hz / 10);
	KT_CHECK_EQ(ifp->if_stats.ifs_link_state, MII_LINK_STATE_UP);
	/* The harness starts its script on this line. */
	printf("revarp: asking\n");
	struct in_addr server{}, me{};
	const uint64_t out0 = ifp->if_stats.ifs_out_packets;
	const int rc = revarpwhoarewe(ifp, &server, &me);
	printf("revarp: %d", rc);
	print_addr("server", server);
	print_addr("me", me);
	printf(" requests %d\n", (int)(ifp->if_stats.ifs_out_packets - out0));
	KT_CHECK(rc == 0 || rc == 51);
	KT_CHECK(!rarp_in_progress);
	KT_CHECK(set_up(ifp, false));
}

const ktest::Case cases[] = {
	{ "revarp_tlp0", revarp_tlp0 },
};

} // namespace

KERNEL_ASMLINKAGE void main(void);

void
main(void)
{
	lwp0.l_cpu = &cpu_info_store;
	lwp0.l_proc = &proc0;
	lwp0.l_lid = 1;
	curlwp = &lwp0;

	consinit();
	uvm_init();
	cpu_startup();
	callout_startup();
	mbinit();
	evcnt_init();
	rnd_init();
	sysctl_init();
	procinit();
	filedesc_init();
	proc0_init();
	proc0_limits();
	uvmspace_init(&vmspace0, pmap_kernel(), 0, VM_MAXUSER_ADDRESS);
	lwp0.l_addr = proc0paddr;
	proc0.p_vmspace = &vmspace0;
	proc0_stats();
	rqinit();
	configure();
	int s = splnet();
	ifinit();
	splx(s);
	signal_init();
	proc0.p_sigacts = &sigacts0;
	siginit(&proc0);
	schedcpu_start();
	cold = 0;

	int passed = 0, failed = 0;
	printf("reverse-ARP tests\n");
	ktest::run_cases(cases, &passed, &failed);
	printf("%d passed, %d failed\n", passed, failed);
	cpu_reboot(RB_HALT, nullptr);
}
