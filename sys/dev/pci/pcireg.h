/* PCI configuration-space layout: the standard header registers and their fields. */
#ifndef _DEV_PCI_PCIREG_H_
#define _DEV_PCI_PCIREG_H_

#include <cstdint>

#include "kern/cdefs.h"

/* Pairs the byte offsets of 32-bit configuration registers with macros that cut fields out of a
   value already read. The extraction macros take the register's value, not its offset, so a caller
   reads the whole dword first and then applies PCI_VENDOR, PCI_CLASS and the like. A byte inside a
   dword is reached by its shift, not by an offset of its own. */
KERNEL_BEGIN

typedef uint32_t pcireg_t;

/* The value 0x4d38105a yields vendor 0x105a and product 0x4d38. Reading an absent function gives
   all ones, hence 0xffff as the invalid vendor. */
#define PCI_ID_REG			0x00
#define PCI_VENDOR(id)			((id) & 0xffff)
#define PCI_PRODUCT(id)			(((id) >> 16) & 0xffff)
#define PCI_VENDOR_INVALID		0xffff

/* Command is bits 0-15, status bits 16-31. Latched status errors clear when written as one, so
   writing back a value just read can clear them. */
#define PCI_COMMAND_STATUS_REG		0x04
#define PCI_COMMAND_IO_ENABLE		0x00000001
#define PCI_COMMAND_MEM_ENABLE		0x00000002
#define PCI_COMMAND_MASTER_ENABLE	0x00000004
#define PCI_COMMAND_PARITY_ENABLE	0x00000040
#define PCI_COMMAND_SERR_ENABLE		0x00000100
#define PCI_COMMAND_BACKTOBACK_ENABLE	0x00000200
#define PCI_STATUS_CAPLIST_SUPPORT	0x00100000
#define PCI_STATUS_66MHZ_SUPPORT	0x00200000
#define PCI_STATUS_BACKTOBACK_SUPPORT	0x00800000

#define PCI_CLASS_REG			0x08
#define PCI_CLASS(cr)			(((cr) >> 24) & 0xff)
#define PCI_SUBCLASS(cr)		(((cr) >> 16) & 0xff)
#define PCI_INTERFACE(cr)		(((cr) >> 8) & 0xff)
#define PCI_REVISION(cr)		((cr) & 0xff)
#define PCI_CLASS_MASS_STORAGE		0x01
#define PCI_SUBCLASS_MASS_STORAGE_IDE	0x01
#define PCI_SUBCLASS_MASS_STORAGE_RAID	0x04
#define PCI_CLASS_BRIDGE		0x06
#define PCI_SUBCLASS_BRIDGE_HOST	0x00
#define PCI_SUBCLASS_BRIDGE_ISA		0x01
#define PCI_SUBCLASS_BRIDGE_PCI		0x04

/* The header type byte sits in bits 16-23. Its top bit marks a multifunction device, so the layout
   code is masked with 0x7f. */
#define PCI_BHLC_REG			0x0c
#define PCI_HDRTYPE_TYPE(bhlc)		(((bhlc) >> 16) & 0x7f)
#define PCI_HDRTYPE_MULTIFN(bhlc)	(((bhlc) >> 23) & 0x01)
#define PCI_LATTIMER(bhlc)		(((bhlc) >> 8) & 0xff)
#define PCI_CACHELINE(bhlc)		((bhlc) & 0xff)

/* The end is exclusive: 0x10 to 0x24 in steps of 4 makes six registers. A 64-bit memory range
   takes two neighbouring ones. */
#define PCI_MAPREG_START		0x10
#define PCI_MAPREG_END			0x28
#define PCI_MAPREG_TYPE_MASK		0x00000001
#define PCI_MAPREG_TYPE_MEM		0x00000000
#define PCI_MAPREG_TYPE_IO		0x00000001
#define PCI_MAPREG_MEM_TYPE_MASK	0x00000006
#define PCI_MAPREG_MEM_TYPE_32BIT	0x00000000
#define PCI_MAPREG_MEM_TYPE_32BIT_1M	0x00000002
#define PCI_MAPREG_MEM_TYPE_64BIT	0x00000004
#define PCI_MAPREG_MEM_PREFETCHABLE	0x00000008
#define PCI_MAPREG_IO_ADDR_MASK		0xfffffffcU
#define PCI_MAPREG_MEM_ADDR_MASK	0xfffffff0U
#define PCI_MAPREG_ROM			0x30

#define PCI_CAPLISTPTR_REG		0x34
#define PCI_CARDBUS_CAPLISTPTR_REG	0x14
#define PCI_CAP_PWRMGMT			0x01
#define PCI_CAP_VPD			0x03
#define PCI_PMCSR			0x04	/* from the capability */
#define PCI_PMCR_D1SUPP			0x0200	/* in the capabilities half */
#define PCI_PMCR_D2SUPP			0x0400
#define PCI_PMCSR_STATE_MASK		0x03
#define PCI_PWR_D0			0
#define PCI_PWR_D1			1
#define PCI_PWR_D2			2
#define PCI_PWR_D3			3

#define PCI_INTERRUPT_REG		0x3c
#define PCI_INTERRUPT_LINE(r)		((r) & 0xff)
#define PCI_INTERRUPT_PIN(r)		(((r) >> 8) & 0xff)
#define PCI_MIN_GNT(r)			(((r) >> 16) & 0xff)
#define PCI_MAX_LAT(r)			(((r) >> 24) & 0xff)

/* PCI-PCI bridge header (type 1). */
#define PPB_REG_BUSINFO			0x18
#define PPB_REG_IOSTATUS		0x1c
#define PPB_REG_MEM			0x20
#define PPB_REG_PREFMEM			0x24
#define PPB_REG_PREFBASE_HI32		0x28
#define PPB_REG_PREFLIM_HI32		0x2c
#define PPB_REG_IO_HI			0x30
#define PPB_REG_BRIDGECONTROL		0x3c
#define PPB_BUSINFO_SECONDARY(bir)	(((bir) >> 8) & 0xff)

KERNEL_END

#endif
