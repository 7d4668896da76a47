// The bench image's clock: the instructions the CPU has retired, read from the
// test-control device (the simulator's --test-control).
#ifndef _TESTS_BENCH_BENCH_COUNTER_H_
#define _TESTS_BENCH_BENCH_COUNTER_H_

#include "kern/types.h"
#include "machine/cpu.h"
#include "machine/param.h"

// The counter's low word.
inline uint32_t
insns()
{
	return *reinterpret_cast<volatile uint32_t *>(MIPS_PHYS_TO_KSEG1(0x1fe00010));
}

// The idle loop's share of the count: bench_count_idle(true) wraps the board's idle routine
// in one that counts what it retires (false puts the board's back); bench_idle_insns() is
// the count so far. So a bench line can tell the CPU's work from its waiting.
void bench_count_idle(bool on);
uint32_t bench_idle_insns();

// The start-up of the kernel's main without a root, for the benches that boot the kernel's
// own devices (net_bench.cc); with `network`, NFS, the pseudo-devices and the protocol
// families too.
void bench_kernel_startup(bool network);

// The network bench (net_bench.cc): the kernel's own start-up, then a TCP exchange of
// 1 MiB each way with the host at peer; never returns.
[[noreturn]] void net_bench(const char *peer);

// The SCSI disk bench (scsi_bench.cc): the kernel's own start-up, then 1 MB read from
// sd0; never returns.
[[noreturn]] void scsi_bench(void);

// The IPsec transforms' bench lines (ipsec_bench.cc), after the network's start-up.
void bench_ipsec(void);
// The IPsec policy lookup's (ipsec_bench.cc), once the families and PF_KEY are started.
void bench_ipsec_policy(void);

// The tunnel's bench lines (gif_bench.cc), after ARP's: be0 with a resolved neighbour.
struct ifnet;
void bench_gif(struct ifnet *be0);

// NFS over lo0, client and server in the image (nfs_bench.cc); last, as it starts the
// protocol families and the NFS code.
void bench_nfs(void);

// IPv6 input and its checksum (ip6_bench.cc), once the NFS lines have started the families.
void bench_ip6(void);

// 802.11: WEP each way and the input path (wlan_bench.cc), over the test driver.
void bench_wlan(void);
// PPP's line input and output and header compression (serial_bench.cc), after the
// network's start-up.
void bench_serial(void);

#endif
