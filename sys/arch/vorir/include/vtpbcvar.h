/* The PCI host bridge: its record and configuration access. */
#ifndef _VORIR_VTPBCVAR_H_
#define _VORIR_VTPBCVAR_H_

#include <cstdint>

#include "kern/types.h"

KERNEL_BEGIN

struct vorir_pci_chipset;
struct cfattach;
struct pcibus_attach_info;

struct vtpbc_config {
	vaddr_t		vt_addr;	/* register block (KSEG1) */
	vaddr_t		vt_cfgbase;	/* configuration-cycle window (KSEG1) */
	int		vt_adbase;	/* IDSEL shift of device 0 */
	int		vt_rev;
	uint32_t	vt_pci_iobase;
	uint32_t	vt_pci_membase;
	uint32_t	vt_dma_winbase;
};

extern struct vtpbc_config vtpbc_configuration;
extern struct cfattach vtpbc_mainbus_ca;

/* The board's tags for PCI bus 0 behind the bridge: I/O, memory, DMA and the chipset. */
void vtpbc_pcibus_tags(struct pcibus_attach_info *pba);

void vtpbc_init(struct vorir_pci_chipset *pc, struct vtpbc_config *vt);
uint32_t vtpbc_make_tag(void *v, int bus, int dev, int func);
void vtpbc_decompose_tag(void *v, uint32_t tag, int *bp, int *dp, int *fp);
uint32_t vtpbc_conf_read(void *v, uint32_t tag, int reg);
void vtpbc_conf_write(void *v, uint32_t tag, int reg, uint32_t data);
int vtpbc_bus_maxdevs(void *v, int bus);

/*
 * The configuration-cycle address of (tag, register) for this bridge: false when the
 * bridge cannot reach it (device past the IDSEL lines; another bus before revision 4).
 */
bool vtpbc_conf_addr(const struct vtpbc_config *vt, uint32_t tag, int reg,
    uint32_t *addr, int *type);

KERNEL_END

#endif
