/* Requests of the PCI user device and of drivers that pass configuration ioctls on. */
#ifndef _DEV_PCI_PCIIO_H_
#define _DEV_PCI_PCIIO_H_

#include <cstdint>

#include "kern/cdefs.h"

KERNEL_BEGIN

struct pci_cfg_request {
	uint32_t	reg;
	uint32_t	val;
};

struct pci_bdf_cfg_request {
	uint32_t	bus;
	uint32_t	device;
	uint32_t	function;
	uint32_t	cfgreg_reg;
	uint32_t	cfgreg_val;
};

struct pci_bus_info {
	uint32_t	busno;
	uint32_t	maxdevs;
};

static_assert(sizeof(pci_cfg_request) == 8, "pci_cfg_request");
static_assert(sizeof(pci_bdf_cfg_request) == 20, "pci_bdf_cfg_request");
static_assert(sizeof(pci_bus_info) == 8, "pci_bus_info");

/* Group 'P': direction, record size and number in the system's ioctl encoding. */
#define PCIDEV_CFG_READ		0xc0085000UL	/* in and out: pci_cfg_request */
#define PCIDEV_CFG_WRITE	0x80085001UL	/* in: pci_cfg_request */
#define PCIBUS_CFG_READ		0xc0145002UL	/* in and out: pci_bdf_cfg_request */
#define PCIBUS_CFG_WRITE	0x80145003UL	/* in: pci_bdf_cfg_request */
#define PCIBUS_INFO		0x40085004UL	/* out: pci_bus_info */

KERNEL_END

#endif
