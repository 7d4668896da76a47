// P-4032 board start-up, entered from `start` with the firmware's arguments, and the
// board hooks the rest of the kernel calls: consinit, cpu_startup, cpu_reboot.
#include "kern/systm.h"
#include "kern/ksyms.h"
#include "kern/msgbuf.h"
#include "kern/param.h"
#include "kern/prf_services.h"
#include "kern/proc.h"
#include "kern/reboot.h"
#include "dev/cons.h"
#include "dev/ic/comvar.h"
#include "dev/pci/pcivar.h"
#include "machine/cpu.h"
#include "machine/locore.h"
#include "machine/intr.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_pmap.h"
#include "vorir/led.h"
#include "vorir/machdep.h"
#include "vorir/p4032var.h"
#include "vorir/pmon.h"
#include "vorir/vtpbcvar.h"

KERNEL_BEGIN

struct p4032_config p4032_configuration;

namespace {

/* The LED code first, so a hang is located without a console. */
inline void step(const char *code) { LED_CODE(code); }

constexpr bus_addr_t CONSOLE_ADDR = 0x1ff80fe0;
constexpr bus_addr_t RTC_ADDR = 0x1ff00000;

void attach_console()
{
	delay(160000000 / comcnrate);	/* let the firmware's last output drain */
	if (comcnattach(&p4032_configuration.loc_tag, CONSOLE_ADDR, comcnrate, 1843200,
	    0 /* plain 16550 */, 0x4b00) != 0)
		panic("p4032: unable to initialize serial console");
}

void calibrate_timer()
{
	bus_space_handle_t h;
	bus_space_tag_t t = &p4032_configuration.loc_tag;
	if (bus_space_map(t, RTC_ADDR, 2, 0, &h) != 0)
		panic("p4032: cannot map the clock registers");
	vorir_p4032_cal_timer(t, h);
	bus_space_unmap(t, h, 2);
}

} // namespace

void
mach_init(int argc, char **argv, char **envp)
{
	paddr_t kernstartpfn, kernendpfn;

	(void)splhigh();

	step("bss ");
	vorir_clear_bss(&kernstartpfn, &kernendpfn);

	step("pgsz");
	uvm_setpagesize();

	strlcpy(cpu_model, "Algorithmics P-4032", sizeof(cpu_model));
	vtpbc_configuration.vt_addr = 0xbef00000;
	vtpbc_configuration.vt_cfgbase = 0xbee00000;
	vtpbc_configuration.vt_adbase = 11;

	step("v962");
	vtpbc_init(&p4032_configuration.pci_chipset, &vtpbc_configuration);

	step("lio ");
	vorir_p4032loc_bus_io_init(&p4032_configuration.loc_tag, &p4032_configuration);

	step("io  ");
	vorir_p4032_bus_io_init(&p4032_configuration.io_tag, &p4032_configuration);

	step("mem ");
	vorir_p4032_bus_mem_init(&p4032_configuration.mem_tag, &p4032_configuration);

	step("dma ");
	vorir_p4032_dma_init(&p4032_configuration);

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
	vorir_cpu_startup(&p4032_configuration.malloc_safe);
}

void
cpu_reboot(int howto, char *bootstr)
{
	vorir_cpu_reboot(howto);
}

KERNEL_END
