// The start-up steps and board hooks both boards share: clearing the bss, reading the
// firmware's environment and memory size, loading the memory clusters, the first LWP's
// u-area, the steps from the console to the u-area, and cpu_startup / cpu_reboot.
#include "kern/systm.h"
#include "kern/hooks.h"
#include "kern/ksyms.h"
#include "kern/msgbuf.h"
#include "kern/prf_services.h"
#include "kern/mount.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/reboot.h"
#include "kern/subr.h"
#include "kern/time.h"
#include "dev/cons.h"
#include "machine/cpu.h"
#include "machine/locore.h"
#include "machine/intr.h"
#include "machine/pcb.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "vorir/led.h"
#include "vorir/machdep.h"
#include "vorir/pmon.h"

// Carries a board from cleared memory to a usable first LWP, and later back to the monitor.
// vorir_clear_bss yields the kernel's page bounds, which vorir_startup_finish uses to check the
// memory size and to keep the kernel's own pages out of the VM system. The order matters: the
// environment must be read before the memory size, and the clusters loaded before pages are taken
// for the u-area. The boot flags parsed there stay in boothowto and still influence
// vorir_cpu_reboot.
KERNEL_BEGIN

extern char edata[], end[];
extern const char version[];

struct vm_map *exec_map;
struct vm_map *phys_map;

namespace {

// Negative until a reboot has started syncing the file systems.
int waittime = -1;

constexpr paddr_t kernel_phys(const void *p) { return MIPS_KSEG0_TO_PHYS(p); }

/* The exec and physical-I/O submaps, carved from the kernel map main's uvm_init made. */
void cpu_startup_submaps()
{
	vaddr_t minaddr = 0, maxaddr = 0;
	char pbuf[9];
	// The zero before the null lets the kernel map choose the place; minaddr and maxaddr only
	// receive the resulting range, so the second call may overwrite them.
	exec_map = uvm_km_suballoc(kernel_map, &minaddr, &maxaddr, 4194304, VM_MAP_PAGEABLE,
	    0, nullptr);
	phys_map = uvm_km_suballoc(kernel_map, &minaddr, &maxaddr, 524288, 0, 0, nullptr);
	format_bytes(pbuf, sizeof(pbuf), (uint64_t)ptoa((uint64_t)uvmexp.free));
	printf("avail memory = %s\n", pbuf);
}

} // namespace

void
vorir_clear_bss(paddr_t *kernstartpfn, paddr_t *kernendpfn)
{
	// Clearing runs to the end of the last page, so *kernendpfn is the first frame past the
	// kernel. With the image at physical 0x100000, *kernstartpfn is 0x100 - 2 = 0xfe. Anything
	// stored in the bss earlier is lost.
	vaddr_t kend = round_page((vaddr_t)end);
	memset(edata, 0, kend - (vaddr_t)edata);
	/* The two pages below the image hold the boot stack and never reach the VM system. */
	*kernstartpfn = atop(trunc_page(kernel_phys((void *)kernel_text_addr())) - 2 * PAGE_SIZE);
	*kernendpfn = atop(kernel_phys((void *)kend));
}

void
vorir_read_environment(char **envp)
{
	pmon_init(envp);
	const char *ea = pmon_getenv("ethaddr");
	// A missing variable is passed over silently; a malformed one leaves the address all zero.
	if (ea != nullptr && !vorir_parse_ethaddr(ea, vorir_ethaddr))
		printf("WARNING: ethaddr \"%s\" is not six hex octets; no Ethernet address\n", ea);
}

u_long
vorir_memory_size(paddr_t kernendpfn)
{
	const char *cp = pmon_getenv("memsize");
	if (cp == nullptr) {
		printf("FATAL: `memsize' PMON variable not set.  Set it to\n");
		printf("       the amount of memory (in MB) and try again.\n");
		printf("       Or, build a kernel with the `MEMSIZE' option.\n");
		panic("vorir_init");
	}
	/* The kernel, its reserved pages and one page for the message buffer must fit. */
	u_long need = ptoa(kernendpfn) + PAGE_SIZE;
	// With kernendpfn 0x300, need is 0x301000; a memsize of "64" gives 0x4000000 and passes.
	u_long size = vorir_memsize(cp, need);
	if (size == 0)
		panic("vorir_init: memsize \"%s\" unusable: the board needs 0x%lx to 0x%lx bytes",
		    cp, need, VORIR_MAX_MEMSIZE);
	return size;
}

void
vorir_load_memory(paddr_t kernstartpfn, paddr_t kernendpfn)
{
	for (int i = 0; i < mem_cluster_cnt; i++) {
		paddr_t first = atop(mem_clusters[i].start);
		paddr_t last = first + atop(mem_clusters[i].size);
		// Counts the whole cluster, kernel pages included, unlike what is handed to the VM system.
		physmem += (int)atop(mem_clusters[i].size);
		// Page bounds are half-open. For 64 MB, first is 1 and last 0x4000; a kernel at 0xfe to
		// 0x300 leaves the chunks 1 to 0xfe and 0x300 to 0x4000.
		if (kernstartpfn < first || last < kernendpfn) {
			printf("Loading cluster %d: 0x%lx / 0x%lx\n", i, first, last);
			uvm_page_physload(first, last, first, last, VM_FREELIST_DEFAULT);
			continue;
		}
		printf("Cluster %d contains kernel\n", i);
		if (first < kernstartpfn) {
			printf("Loading chunk before kernel: 0x%lx / 0x%lx\n", first, kernstartpfn);
			uvm_page_physload(first, kernstartpfn, first, kernstartpfn, VM_FREELIST_DEFAULT);
		}
		if (kernendpfn < last) {
			printf("Loading chunk after kernel: 0x%lx / 0x%lx\n", kernendpfn, last);
			uvm_page_physload(kernendpfn, last, kernendpfn, last, VM_FREELIST_DEFAULT);
		}
	}
	if (physmem == 0)
		panic("can't happen: system seems to have no memory!");
	maxmem = physmem;
}

void
vorir_setup_lwp0_uarea()
{
	vaddr_t v = uvm_pageboot_alloc(USPACE);
	proc0paddr = v;
	curpcb = (struct pcb *)v;
	lwp0.l_addr = v;
	// The pcb sits at the bottom of the u-area and the trap frame at its very top.
	lwp0.l_md.md_regs = reinterpret_cast<struct frame *>(v + USPACE - MIPS_FRAME_SIZE);
	/* lwp0 starts with interrupts enabled and every line unmasked. */
	curpcb->pcb_context.val[MIPS_LABEL_SR] = 0xff01;
}

void
vorir_startup_finish(int argc, char **argv, char **envp, paddr_t kernstartpfn,
    paddr_t kernendpfn, void (*attach_console)(void), void (*calibrate_timer)(void))
{
	// Each code is shown before its step, so a hang leaves the name of the step on the display.
	LED_CODE("cons");
	(*attach_console)();

	LED_CODE("hz  ");
	(*calibrate_timer)();

	LED_CODE("pmon");
	vorir_read_environment(envp);

	LED_CODE("bopt");
	boothowto = vorir_parse_bootflags(argc, argv);

	u_long memsize = vorir_memory_size(kernendpfn);
	mem_clusters[0].start = PAGE_SIZE;	/* physical page 0 is never used */
	mem_clusters[0].size = memsize - PAGE_SIZE;
	mem_cluster_cnt = 1;

	LED_CODE("veci");
	mips_vector_init();

	LED_CODE("vmpg");
	vorir_load_memory(kernstartpfn, kernendpfn);

	mips_init_msgbuf();

	LED_CODE("pmap");
	pmap_bootstrap();

	LED_CODE("uspc");
	vorir_setup_lwp0_uarea();

	ksyms_init(0, nullptr, nullptr);

	// Entered last, when console, vectors and symbols have been set up.
	if (boothowto & RB_KDB)
		cpu_Debugger();
}

void
vorir_cpu_startup(int *malloc_safe)
{
	char pbuf[9];

	printf("%s", version);
	printf("%s\n", cpu_model);
	format_bytes(pbuf, sizeof(pbuf), (uint64_t)ptoa((uint64_t)physmem));
	printf("total memory = %s\n", pbuf);
	*malloc_safe = 1;
	cpu_startup_submaps();
}

void
vorir_cpu_reboot(int howto)
{
	if (curlwp != nullptr)
		savectx(curpcb);

	// A halt flag given at boot sticks: a later plain reboot request halts too.
	if (boothowto & RB_HALT)
		howto |= RB_HALT;
	boothowto = howto;

	if (cold) {
		boothowto |= RB_HALT;
	} else {
		// waittime is set before the sync, so a panic inside vfs_shutdown that comes back here
		// does not sync again.
		if ((howto & RB_NOSYNC) == 0 && waittime < 0) {
			waittime = 0;
			vfs_shutdown();
			resettodr();
		}
		(void)splhigh();
		if (howto & RB_DUMP)
			dumpsys();
	}

	doshutdownhooks();

	if (boothowto & RB_HALT) {
		printf("\n");
		printf("The operating system has halted.\n");
		printf("Please press any key to return to the monitor.\n\n");
		LED_CODE("halt");
		// Interrupts may be blocked by now, so the console is polled for the key.
		cnpollc(1);
		(void)cngetc();
		cnpollc(0);
	}

	printf("Returning to the monitor...\n\n");
	LED_CODE("rvec");
	vorir_return_to_monitor();
}

KERNEL_END
