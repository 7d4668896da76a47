/* The board's PCI chipset and configuration tags, as the PCI layer sees them. */
#ifndef _VORIR_PCI_MACHDEP_H_
#define _VORIR_PCI_MACHDEP_H_

#include <cstdint>

#include "kern/cdefs.h"
#include "vorir/p5064var.h"

KERNEL_BEGIN

struct vorir_pci_chipset;
typedef struct vorir_pci_chipset *pci_chipset_tag_t;
typedef uint32_t pcitag_t;	/* bus << 16 | device << 11 | function << 8 */

/* The PCI layer reaches the host bridge only through these. */
static inline void
pci_attach_hook(struct device *parent, struct device *self, void *pba, pci_chipset_tag_t pc)
{
	pc->pc_attach_hook(parent, self, pba);
}

static inline int
pci_bus_maxdevs(pci_chipset_tag_t pc, int bus)
{
	return pc->pc_bus_maxdevs(pc->pc_conf_v, bus);
}

static inline pcitag_t
pci_make_tag(pci_chipset_tag_t pc, int bus, int dev, int func)
{
	return pc->pc_make_tag(pc->pc_conf_v, bus, dev, func);
}

static inline void
pci_decompose_tag(pci_chipset_tag_t pc, pcitag_t tag, int *bp, int *dp, int *fp)
{
	pc->pc_decompose_tag(pc->pc_conf_v, tag, bp, dp, fp);
}

static inline uint32_t
pci_conf_read(pci_chipset_tag_t pc, pcitag_t tag, int reg)
{
	return pc->pc_conf_read(pc->pc_conf_v, tag, reg);
}

static inline void
pci_conf_write(pci_chipset_tag_t pc, pcitag_t tag, int reg, uint32_t val)
{
	pc->pc_conf_write(pc->pc_conf_v, tag, reg, val);
}

/*
 * Lets the board choose a function's interrupt line while resources are configured. The
 * slot is filled with the board's interrupt routing; until then the call stops here.
 */
[[noreturn]] void pci_conf_interrupt_missing(void);

static inline void
pci_conf_interrupt(pci_chipset_tag_t pc, int bus, int dev, int pin, int swiz, int *line)
{
	if (pc->pc_conf_interrupt == nullptr)
		pci_conf_interrupt_missing();
	pc->pc_conf_interrupt(pc->pc_intr_v, bus, dev, pin, swiz, line);
}

KERNEL_END

#endif
