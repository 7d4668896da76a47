/*
 * PCI front end of the 53c8xx driver: the product table (by product id and minimum
 * chip revision) and the chip-specific reset step.
 */
#ifndef _DEV_PCI_SIOP_PCIVAR_H_
#define _DEV_PCI_SIOP_PCIVAR_H_

#include "dev/ic/siopvar_common.h"
#include "dev/pci/pcivar.h"

KERNEL_BEGIN

/* Bus features of the feature word, read only by the reset step. */
#define SF_PCI_RL	0x01000000	/* read-line bursts */
#define SF_PCI_RM	0x02000000	/* read-multiple bursts */
#define SF_PCI_BOF	0x04000000	/* burst opcode fetch */
#define SF_PCI_CLS	0x08000000	/* cache-line size */
#define SF_PCI_WRI	0x10000000	/* write and invalidate */

struct siop_product {
	uint32_t product;
	int revision;		/* minimum */
	const char *name;
	uint32_t features;
	uint8_t maxburst;
	uint8_t maxoff;
	uint8_t clock_div;
	uint8_t clock_period;	/* 0.1 ns */
	uint32_t ram_size;
};

/* What the front end keeps after the chip core's record. */
struct siop_pci_state {
	pci_chipset_tag_t sc_pc;
	pcitag_t sc_pcitag;
	void *sc_ih;
	const struct siop_product *sc_pp;
};

extern struct cfattach siop_pci_ca;
extern const struct siop_product siop_products[];
const struct siop_product *siop_lookup_product(uint32_t id, int revision);
void siop_pci_reset(struct siop_common_softc *);
int siop_pci_attach_common(struct siop_pci_state *, struct siop_common_softc *, struct pci_attach_info *,
    int (*)(void *));

KERNEL_END

#endif
