/* The 82C693 PCI-ISA bridge's own configuration registers, behind an index/data port pair. */
#ifndef _DEV_PCI_CY82C693VAR_H_
#define _DEV_PCI_CY82C693VAR_H_

#include <cstdint>

#include "machine/bus.h"

KERNEL_BEGIN

struct cy82c693_handle {
	bus_space_tag_t		cyhc_iot;
	bus_space_handle_t	cyhc_ioh;
};

#define CYHC_CONFIG_ADDR	0x22	/* index port; the data port follows it */

const struct cy82c693_handle *cy82c693_init(bus_space_tag_t);
uint8_t	cy82c693_read(const struct cy82c693_handle *, int);
void	cy82c693_write(const struct cy82c693_handle *, int, uint8_t);

KERNEL_END

#endif
