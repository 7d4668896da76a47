/*
 * What both images' configuration tables share: the locator names of each interface
 * attribute, as the bus drivers pass them. The pseudo-device table (`pdevinit`, the same
 * in both images) is declared with the autoconfiguration records in kern/device.h.
 */
#ifndef _VORIR_IOCONF_H_
#define _VORIR_IOCONF_H_

#include "kern/cdefs.h"

KERNEL_BEGIN

extern const char *const loc_none[];		/* an attribute without locators */
extern const char *const loc_mainbus[];
extern const char *const loc_pcibus[];
extern const char *const loc_pci[];
extern const char *const loc_isa[];
extern const char *const loc_pcmciabus[];
extern const char *const loc_pcmcia[];
extern const char *const loc_channel[];		/* "scsi" and "ata" */
extern const char *const loc_scsibus[];
extern const char *const loc_drive[];		/* "atapibus", "ata_hl" and "fdc" */
extern const char *const loc_mii[];

KERNEL_END

#endif
