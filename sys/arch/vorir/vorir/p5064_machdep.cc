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

// Brings the board up in a fixed order and then hands over to the shared vorir code. mach_init
// fills the two global configurations, the board's and the host bridge's, and passes
// vorir_startup_finish the callbacks that attach the console and calibrate the timer. The later
// hooks are thin: they pass on pieces of that same state, so they rely on mach_init having run.
KERNEL_BEGIN

struct p5064_config p5064_configuration;


namespace {

/* The LED code first, so a hang is located without a console. */
inline void step(const char *code) { LED_CODE(code); }

void attach_console()
{
	// At 9600 baud this is 16666 microseconds, the time of 160 bits or about 16 characters.
	delay(160000000 / comcnrate);	/* let the firmware's last output drain */
	if (comcnattach(&p5064_configuration.io_tag, 0x3f8, comcnrate, 1843200,
	    0 /* plain 16550 */, 0x4b00) != 0)
		panic("p5064: unable to initialize serial console");
}

// The two clock ports are mapped only for the measurement and released again afterwards.
void calibrate_timer()
{
	bus_space_handle_t h;
	bus_space_tag_t t = &p5064_configuration.io_tag;
	if (bus_space_map(t, 0x70, 2, 0, &h) != 0)
		panic("p5064: cannot map the clock ports");
	vorir_p5064_cal_timer(t, h);
	bus_space_unmap(t, h, 2);
}

} // namespace

void
mach_init(int argc, char **argv, char **envp)
{
	paddr_t kernstartpfn, kernendpfn;

	(void)splhigh();

	step("bss ");
	// Comes before any configuration is stored, because the globals filled below have no
	// initialisers and so live in the bss.
	vorir_clear_bss(&kernstartpfn, &kernendpfn);

	step("pgsz");
	uvm_setpagesize();

	strlcpy(cpu_model, "Algorithmics P-5064", sizeof(cpu_model));
	// Both addresses are uncached KSEG1 ones: 0xbef00000 is physical 0x1ef00000, the address the
	// main bus table lists for vtpbc. With 24 as the base, device 0 is selected by address bit 24
	// and device 7 by bit 31.
	vtpbc_configuration.vt_addr = 0xbef00000;
	vtpbc_configuration.vt_cfgbase = 0xbee00000;
	vtpbc_configuration.vt_adbase = 24;

	step("v360");
	// Reads the bridge's registers through vt_addr, so the three fields above must be set first.
	vtpbc_init(&p5064_configuration.pci_chipset, &vtpbc_configuration);

	step("io  ");
	vorir_p5064_bus_io_init(&p5064_configuration.io_tag, &p5064_configuration);

	step("mem ");
	vorir_p5064_bus_mem_init(&p5064_configuration.mem_tag, &p5064_configuration);

	step("dma ");
	vorir_p5064_dma_init(&p5064_configuration);

	vorir_startup_finish(argc, argv, envp, kernstartpfn, kernendpfn, attach_console,
	    calibrate_timer);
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
	vorir_cpu_startup(&p5064_configuration.malloc_safe);
}

// Answers only for bus 0, device 0, function 0; a null buf just asks whether there is an address.
int
vorir_get_ethaddr(struct pci_attach_info *pa, uint8_t *buf)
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
	vorir_cpu_reboot(howto);
}

KERNEL_END
