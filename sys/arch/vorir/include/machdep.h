/* Board start-up state shared by both boards' machine-dependent code. */
#ifndef _VORIR_MACHDEP_H_
#define _VORIR_MACHDEP_H_

#include <cstdint>

#include "kern/types.h"

KERNEL_BEGIN

/* One row of the physical memory map (read by the crash-dump code). */
struct mem_cluster {
	uint64_t start;
	uint64_t size;
};

extern char cpu_model[128];
extern struct mem_cluster mem_clusters[];
extern int mem_cluster_cnt;
extern int physmem, maxmem;
extern uint8_t vorir_ethaddr[6];
extern int comcnrate;

struct pci_attach_info;
/*
 * The firmware's Ethernet address for the on-board Ethernet controller (P-5064: bus 0,
 * device 0, function 0; P-4032: bus 0, device 5, function 0, which also gets its own DMA
 * tag): 1 for it, 0 for any other device, left unchanged.
 */
int vorir_get_ethaddr(struct pci_attach_info *pa, uint8_t *buf);

KERNEL_ASMLINKAGE void mach_init(int argc, char **argv, char **envp);
void consinit(void);
void cpu_startup(void);

/* Physical pages <-> bytes. */
constexpr unsigned long atop(unsigned long a) { return a >> 12; }
constexpr unsigned long ptoa(unsigned long p) { return p << 12; }

/* The address the image is linked at (`kernel_text`). */
#ifdef VORLIX_HOST
extern char kernel_text[];
#else
extern "C" char kernel_text[];
#endif
static inline unsigned long kernel_text_addr(void) { return (unsigned long)kernel_text; }

/*
 * Start-up steps both boards share, in the order mach_init takes them. The kernel's
 * pages run from *kernstartpfn (two pages below the image: the boot stack) to
 * *kernendpfn.
 */
void vorir_clear_bss(paddr_t *kernstartpfn, paddr_t *kernendpfn);
/* The firmware's environment, and "ethaddr" from it into vorir_ethaddr. */
void vorir_read_environment(char **envp);
/* The firmware's "memsize" in bytes; missing or unusable, the start-up stops. */
u_long vorir_memory_size(paddr_t kernendpfn);
/* Hands the memory clusters, less the kernel's pages, to the VM system. */
void vorir_load_memory(paddr_t kernstartpfn, paddr_t kernendpfn);
void vorir_setup_lwp0_uarea(void);
/*
 * The steps from "cons" to "uspc", the same on both boards apart from the console
 * attachment and the timer calibration: console, calibration, environment, boot flags,
 * memory size, vectors, memory clusters, message buffer, pmap, lwp0's u-area, symbols.
 */
void vorir_startup_finish(int argc, char **argv, char **envp, paddr_t kernstartpfn,
    paddr_t kernendpfn, void (*attach_console)(void), void (*calibrate_timer)(void));
/* cpu_startup and cpu_reboot of both boards; *malloc_safe is the board's extent flag. */
void vorir_cpu_startup(int *malloc_safe);
[[noreturn]] void vorir_cpu_reboot(int howto);

/* Jumps to the firmware's reset entry. */
[[noreturn]] void vorir_return_to_monitor(void);

KERNEL_END

#endif
