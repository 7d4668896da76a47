/* The PCI layer: what a pci bus hands to the drivers of its functions. */
#ifndef _DEV_PCI_PCIVAR_H_
#define _DEV_PCI_PCIVAR_H_

#include <cstdint>

#include "kern/types.h"
#include "machine/bus.h"
#include "machine/bus_dma.h"
#include "vorir/pci_machdep.h"
#include "dev/pci/pcireg.h"

KERNEL_BEGIN

struct extent;

/* Flags of both attach records. */
#define PCI_FLAGS_IO_ENABLED	0x01
#define PCI_FLAGS_MEM_ENABLED	0x02
#define PCI_FLAGS_MRL_OKAY	0x04
#define PCI_FLAGS_MRM_OKAY	0x08
#define PCI_FLAGS_MWI_OKAY	0x10

/* What a bridge hands to the pci bus below it. */
struct pcibus_attach_info {
	const char	*pba_busname;	/* not read by the pci bus */
	bus_space_tag_t	pba_iot;
	bus_space_tag_t	pba_memt;
	bus_dma_tag_t	pba_dmat;
	bus_dma_tag_t	pba_dmat64;
	pci_chipset_tag_t pba_pc;
	int		pba_flags;
	int		pba_bus;
	pcitag_t	*pba_bridgetag;	/* null for the root bus */
	u_int		pba_intrswiz;
	pcitag_t	pba_intrtag;
};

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

/* The description of a function by its identification and class registers. */
void	pci_devinfo(pcireg_t, pcireg_t, int, char *, size_t);
int	pcibusprint(void *, const char *);
int	pci_configure_bus(pci_chipset_tag_t, struct extent *, struct extent *,
	    struct extent *, int, int);

KERNEL_END

#endif
