/* The board's PCI chipset and configuration tags, as the PCI layer sees them. */
#ifndef _VORIR_PCI_MACHDEP_H_
#define _VORIR_PCI_MACHDEP_H_

#include <cstdint>

#include "kern/cdefs.h"

KERNEL_BEGIN

struct vorir_pci_chipset;
typedef struct vorir_pci_chipset *pci_chipset_tag_t;
typedef uint32_t pcitag_t;	/* bus << 16 | device << 11 | function << 8 */

KERNEL_END

#endif
