// Registers of the 82C693 bridge. The index write and the data access form one unit, so
// both run at the highest priority: an interrupt handler's own index write between them
// would redirect the access.
#include "dev/pci/cy82c693var.h"
#include "kern/systm.h"
#include "machine/intr.h"

KERNEL_BEGIN

namespace {

struct cy82c693_handle cyhc_handle;
int cyhc_initialized;

} // namespace

const struct cy82c693_handle *
cy82c693_init(bus_space_tag_t iot)
{
	SplGuard s(splhigh());
	if (cyhc_initialized) {
		if (iot != cyhc_handle.cyhc_iot)
			panic("cy82c693_init");
		return &cyhc_handle;
	}
	bus_space_handle_t ioh;
	if (bus_space_map(iot, CYHC_CONFIG_ADDR, 2, 0, &ioh) != 0)
		return nullptr;
	cyhc_handle.cyhc_iot = iot;
	cyhc_handle.cyhc_ioh = ioh;
	cyhc_initialized = 1;
	return &cyhc_handle;
}

uint8_t
cy82c693_read(const struct cy82c693_handle *cyhc, int reg)
{
	SplGuard s(splhigh());
	if (!cyhc_initialized)
		panic("cy82c693_read");
	bus_space_write_1(cyhc->cyhc_iot, cyhc->cyhc_ioh, 0, (uint8_t)reg);
	return bus_space_read_1(cyhc->cyhc_iot, cyhc->cyhc_ioh, 1);
}

void
cy82c693_write(const struct cy82c693_handle *cyhc, int reg, uint8_t val)
{
	SplGuard s(splhigh());
	if (!cyhc_initialized)
		panic("cy82c693_write");
	bus_space_write_1(cyhc->cyhc_iot, cyhc->cyhc_ioh, 0, (uint8_t)reg);
	bus_space_write_1(cyhc->cyhc_iot, cyhc->cyhc_ioh, 1, val);
}

KERNEL_END
