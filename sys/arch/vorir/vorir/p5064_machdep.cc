// P-5064 board start-up, entered from `start` with the firmware's arguments, and the
// board hooks the rest of the kernel calls: consinit, cpu_startup, cpu_reboot.
#include "kern/systm.h"
#include "kern/extent.h"
#include "kern/hooks.h"
#include "kern/ksyms.h"
#include "kern/mount.h"
#include "kern/msgbuf.h"
#include "kern/param.h"
#include "kern/prf_services.h"
#include "kern/proc.h"
#include "kern/reboot.h"
#include "kern/subr.h"
#include "kern/time.h"
#include "dev/cons.h"
#include "dev/ic/comvar.h"
#include "dev/pci/pcivar.h"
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
#include "vorir/p5064var.h"
#include "vorir/pmon.h"
#include "vorir/vtpbcvar.h"

KERNEL_BEGIN

extern char edata[], end[];
extern const char version[];

struct p5064_config p5064_configuration;
static int waittime = -1;


namespace {

constexpr paddr_t kernel_phys(const void *p) { return MIPS_KSEG0_TO_PHYS(p); }

/* The LED code first, so a hang is located without a console. */
inline void step(const char *code) { LED_CODE(code); }

void clear_bss(paddr_t *kernstartpfn, paddr_t *kernendpfn)
{
	vaddr_t kend = round_page((vaddr_t)end);
	memset(edata, 0, kend - (vaddr_t)edata);
	/* The two pages below the image hold the boot stack and never reach the VM system. */
	*kernstartpfn = atop(trunc_page(kernel_phys((void *)kernel_text_addr())) - 2 * PAGE_SIZE);
	*kernendpfn = atop(kernel_phys((void *)kend));
}

void attach_console()
{
	delay(160000000 / comcnrate);	/* let the firmware's last output drain */
	if (comcnattach(&p5064_configuration.io_tag, 0x3f8, comcnrate, 1843200,
	    0 /* plain 16550 */, 0x4b00) != 0)
		panic("p5064: unable to initialize serial console");
}

void calibrate_timer()
{
	bus_space_handle_t h;
	bus_space_tag_t t = &p5064_configuration.io_tag;
	if (bus_space_map(t, 0x70, 2, 0, &h) != 0)
		panic("p5064: cannot map the clock ports");
	vorir_p5064_cal_timer(t, h);
	bus_space_unmap(t, h, 2);
}

void read_firmware_environment(char **envp)
{
	pmon_init(envp);
	const char *ea = pmon_getenv("ethaddr");
	if (ea != nullptr && !vorir_parse_ethaddr(ea, vorir_ethaddr))
		printf("WARNING: ethaddr \"%s\" is not six hex octets; no Ethernet address\n", ea);
}

u_long memory_size(paddr_t kernendpfn)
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
	u_long size = vorir_memsize(cp, need);
	if (size == 0)
		panic("vorir_init: memsize \"%s\" unusable: the board needs 0x%lx to 0x%lx bytes",
		    cp, need, VORIR_MAX_MEMSIZE);
	return size;
}

void load_memory(paddr_t kernstartpfn, paddr_t kernendpfn)
{
	for (int i = 0; i < mem_cluster_cnt; i++) {
		paddr_t first = atop(mem_clusters[i].start);
		paddr_t last = first + atop(mem_clusters[i].size);
		physmem += (int)atop(mem_clusters[i].size);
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

void setup_lwp0_uarea()
{
	vaddr_t v = uvm_pageboot_alloc(USPACE);
	proc0paddr = v;
	curpcb = (struct pcb *)v;
	lwp0.l_addr = v;
	lwp0.l_md.md_regs = reinterpret_cast<struct frame *>(v + USPACE - MIPS_FRAME_SIZE);
	/* lwp0 starts with interrupts enabled and every line unmasked. */
	curpcb->pcb_context.val[MIPS_LABEL_SR] = 0xff01;
}

/*
 * The exec and physical-I/O submaps, carved from the kernel map. Before the VM system
 * runs there is no kernel map, and so no submap and no free-page figure to report.
 */
void cpu_startup_submaps()
{
	if (kernel_map == nullptr)
		return;
	vaddr_t minaddr = 0, maxaddr = 0;
	char pbuf[9];
	exec_map = uvm_km_suballoc(kernel_map, &minaddr, &maxaddr, 4194304, VM_MAP_PAGEABLE,
	    0, nullptr);
	phys_map = uvm_km_suballoc(kernel_map, &minaddr, &maxaddr, 524288, 0, 0, nullptr);
	format_bytes(pbuf, sizeof(pbuf), (uint64_t)ptoa((uint64_t)uvmexp.free));
	printf("avail memory = %s\n", pbuf);
}

} // namespace

void
mach_init(int argc, char **argv, char **envp)
{
	paddr_t kernstartpfn, kernendpfn;

	(void)splhigh();

	step("bss ");
	clear_bss(&kernstartpfn, &kernendpfn);

	step("pgsz");
	uvm_setpagesize();

	strlcpy(cpu_model, "Algorithmics P-5064", sizeof(cpu_model));
	vtpbc_configuration.vt_addr = 0xbef00000;
	vtpbc_configuration.vt_cfgbase = 0xbee00000;
	vtpbc_configuration.vt_adbase = 24;

	step("v360");
	vtpbc_init(&p5064_configuration.pci_chipset, &vtpbc_configuration);

	step("io  ");
	vorir_p5064_bus_io_init(&p5064_configuration.io_tag, &p5064_configuration);

	step("mem ");
	vorir_p5064_bus_mem_init(&p5064_configuration.mem_tag, &p5064_configuration);

	step("dma ");
	vorir_p5064_dma_init(&p5064_configuration);

	step("cons");
	attach_console();

	step("hz  ");
	calibrate_timer();

	step("pmon");
	read_firmware_environment(envp);

	step("bopt");
	boothowto = vorir_parse_bootflags(argc, argv);

	u_long memsize = memory_size(kernendpfn);
	mem_clusters[0].start = PAGE_SIZE;	/* physical page 0 is never used */
	mem_clusters[0].size = memsize - PAGE_SIZE;
	mem_cluster_cnt = 1;

	step("veci");
	mips_vector_init();

	step("vmpg");
	load_memory(kernstartpfn, kernendpfn);

	mips_init_msgbuf();

	step("pmap");
	pmap_bootstrap();

	step("uspc");
	setup_lwp0_uarea();

	ksyms_init(0, nullptr, nullptr);

	if (boothowto & RB_KDB)
		cpu_Debugger();
}

void
consinit(void)
{
	/* The console has worked since mach_init. */
	step("VRLX");
}

void
cpu_startup(void)
{
	char pbuf[9];

	printf("%s", version);
	printf("%s\n", cpu_model);
	format_bytes(pbuf, sizeof(pbuf), (uint64_t)ptoa((uint64_t)physmem));
	printf("total memory = %s\n", pbuf);
	p5064_configuration.malloc_safe = 1;
	cpu_startup_submaps();
}

int
vorir_get_ethaddr(const struct pci_attach_info *pa, uint8_t *buf)
{
	if (pa->pa_bus != 0 || pa->pa_device != 0 || pa->pa_function != 0)
		return 0;
	if (buf != nullptr)
		memcpy(buf, vorir_ethaddr, sizeof(vorir_ethaddr));
	return 1;
}

void
cpu_reboot(int howto, char *bootstr)
{
	if (curlwp != nullptr)
		savectx(curpcb);

	if (boothowto & RB_HALT)
		howto |= RB_HALT;
	boothowto = howto;

	if (cold) {
		boothowto |= RB_HALT;
	} else {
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
		step("halt");
		cnpollc(1);
		(void)cngetc();
		cnpollc(0);
	}

	printf("Returning to the monitor...\n\n");
	step("rvec");
	vorir_return_to_monitor();
}

KERNEL_END
