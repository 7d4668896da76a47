// Board hooks of autoconfiguration: the interrupt set-up around the search for the main
// bus, and the choice of the root device.
#include "kern/systm.h"
#include "kern/device.h"
#include "kern/rootconf.h"
#include "machine/cpuregs.h"
#include "machine/intr.h"
#include "machine/locore.h"

KERNEL_BEGIN

struct device *booted_device;
int booted_partition;

/* Nothing to note about devices on these boards before they attach. */
void
device_register(struct device *, void *)
{
}

/*
 * The timer may have matched while interrupts were off since start-up: its pending tick
 * is acknowledged by moving the match as far away as it goes, so no clock interrupt comes
 * before cpu_initclocks arms the timer. Interrupts have been off globally since reset, and
 * lowering the level keeps that bit, so the end sets every line and the global enable.
 */
void
cpu_configure(void)
{
	intr_init();
	(void)splhigh();
	if (config_rootfound("mainbus", nullptr) == nullptr)
		panic("no mainbus found");
	mips3_cp0_compare_write(mips3_cp0_count_read() - 1);
	(void)_splset(MIPS_SR_INT_MASK | MIPS_SR_INT_IE);
}

void
cpu_rootconf(void)
{
	setroot(booted_device, booted_partition);
}

KERNEL_END
