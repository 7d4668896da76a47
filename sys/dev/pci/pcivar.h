/* The PCI layer: what a pci bus hands to the drivers of its functions. */
#ifndef _DEV_PCI_PCIVAR_H_
#define _DEV_PCI_PCIVAR_H_

#include <cstdint>

#include "kern/types.h"
#include "machine/bus.h"
#include "machine/bus_dma.h"
#include "vorir/pci_machdep.h"

KERNEL_BEGIN

/* One function's attach arguments, in the order the drivers' match routines see them. */
struct pci_attach_info {
	bus_space_tag_t	pa_iot;		/* I/O space */
	bus_space_tag_t	pa_memt;	/* memory space */
	bus_dma_tag_t	pa_dmat;
	bus_dma_tag_t	pa_dmat64;
	pci_chipset_tag_t pa_pc;
	int		pa_flags;
	int		pa_bus;
	int		pa_device;
	int		pa_function;
	pcitag_t	pa_tag;
	uint32_t	pa_id;		/* vendor in bits 0-15, product in 16-31 */
	uint32_t	pa_class;	/* class, subclass, interface, revision */
	u_int		pa_intrswiz;
	pcitag_t	pa_intrtag;
	uint8_t		pa_intrpin;	/* after swizzling: 0 none, 1-4 = A-D */
	uint8_t		pa_intrline;
	uint8_t		pa_rawintrpin;	/* as read from the device */
};

KERNEL_END

#endif
