// The P-5064 image's configuration: which drivers may attach where (cfdata), the
// roots, the drivers with their interface attributes and their attachments.
//
// A driver whose code is not in the tree yet has a null attachment list in
// cfattachinit: it is registered, but its entries match nothing until its attachment
// record is listed here. The locator names and the pseudo-devices are shared by both
// images (vorir/ioconf.h).
#include "kern/device.h"
#include "dev/ata/atavar.h"
#include "dev/ata/wdvar.h"
#include "dev/scsipi/cdvar.h"
#include "dev/scsipi/sdvar.h"
#include "dev/pci/pcivar.h"
#include "dev/pci/pciidevar.h"
#include "dev/pci/siop_pcivar.h"
#include "dev/ic/tulipvar.h"
#include "machine/cpu.h"
#include "dev/isa/isavar.h"
#include "dev/isa/com_isavar.h"
#include "dev/isa/fdvar.h"
#include "dev/isa/mcclock_isavar.h"
#include "dev/isa/pcic_isavar.h"
#include "dev/pcmcia/pcmciavar.h"
#include "dev/pcmcia/if_rayvar.h"
#include "dev/pcmcia/if_wi_pcmciavar.h"
#include "vorir/ioconf.h"
#include "vorir/mainbusvar.h"
#include "vorir/p5064_pcibvar.h"
#include "vorir/vtpbcvar.h"

// Describes the device tree this image can discover, as tables linked by name. A cfdata row names
// a driver, an attachment and a parent description; the parent must offer the wanted interface
// attribute, which the driver definitions list. Discovery starts at the row named in cfroots and
// goes down from parent to child, for example mainbus, vtpbc, pci, pcib, isa, com. The driver list
// and cfattachinit supply the driver and attachment records behind those names. As the links are
// strings and row indexes, the compiler does not catch a misspelt name or a shifted row.
KERNEL_BEGIN

namespace {

// Marks a locator that a row leaves open, so the row accepts whatever position the parent reports;
// any other value pins the row to that position.
constexpr int W = LOCATOR_WILDCARD;

/* Parent descriptions. */
const cfparent p_mii = {"mii", nullptr, -1};
// The three fields are the interface attribute wanted, the parent driver's name and the parent's
// unit, where -1 accepts any unit.
const cfparent p_pcmcia = {"pcmcia", "pcmcia", -1};
const cfparent p_pci = {"pci", "pci", -1};
const cfparent p_isa = {"isa", "isa", -1};
// With no driver name, any parent that offers ata will do. One atabus row therefore serves wdc and
// all the PCI IDE drivers, and a new controller needs only ata in its attribute list.
const cfparent p_ata = {"ata", nullptr, -1};
// Tied to unit 0, unlike p_mainbus below: the cpu row uses this one and the vtpbc row the other.
const cfparent p_mainbus0 = {"mainbus", "mainbus", 0};
const cfparent p_mainbus = {"mainbus", "mainbus", -1};
// Both SCSI descriptions ask for the same attribute but name different drivers, so scsibus needs
// one cfdata row for each. A further SCSI controller needs its own description and row.
const cfparent p_scsi_aic = {"scsi", "aic", -1};
const cfparent p_scsi_siop = {"scsi", "siop", -1};
// No driver is named here either; in this configuration atabus is the one that offers atapi.
const cfparent p_atapi = {"atapi", nullptr, -1};
const cfparent p_scsibus = {"scsibus", "scsibus", -1};
const cfparent p_atapibus = {"atapibus", "atapibus", -1};
// Disks hang off ata_hl and ATAPI buses off atapi, two attributes of the same atabus, so wd and
// atapibus can both be its children.
const cfparent p_ata_hl = {"ata_hl", "atabus", -1};
const cfparent p_pcibus_vtpbc = {"pcibus", "vtpbc", -1};
const cfparent p_isabus_pcib = {"isabus", "pcib", -1};
const cfparent p_fdc = {"fdc", "fdc", -1};
const cfparent p_pcmciabus_pcic = {"pcmciabus", "pcic", -1};

/* Locator values, in the order of the attribute's names. */
int l_mii[] = {W};
// Rows share these arrays: every PCMCIA card row points at this one. Putting a fixed value in it
// would pin all of them, so a row that needs its own position needs its own array, as the two
// serial ports have.
int l_pcmcia[] = {W, W};
int l_pci[] = {W, W};
// The standard first PC serial port: I/O port 0x3f8, interrupt 4. The wildcards leave memory
// address and DMA channels unset, and the zeros give no size.
int l_com0[] = {0x3f8, 0, W, 0, 4, W, W};
int l_com1[] = {0x2f8, 0, W, 0, 3, W, W};
int l_channel[] = {W};
int l_mainbus[] = {W};
// The clock has a fixed port, 0x70, but its interrupt stays a wildcard.
int l_mcclock[] = {0x70, 0, W, 0, W, W, W};
int l_scsibus[] = {W, W};
int l_drive[] = {W};
int l_pcibus[] = {W};
// The standard PC floppy controller: port 0x3f0, interrupt 6, DMA channel 2.
int l_fdc[] = {0x3f0, 0, W, 0, 6, 2, W};
// Besides its port, this controller names a memory range: start 0xd0000 and length 0x10000, so it
// ends at 0xdffff. The interrupt is left open.
int l_pcic0[] = {0x3e0, 0, 0xd0000, 0x10000, W, W, W};
int l_pcic1[] = {0x3e2, 0, 0xcc000, 0x10000, W, W, W};
int l_pcmciabus[] = {W, W};

// Such a row may attach more than once, each time under a free unit number; the unit in the row is
// where numbering starts.
constexpr int16_t ANY = FSTATE_ANYUNIT;
// Such a row stands for one particular unit and can be used once. This is the state before that
// unit is found.
constexpr int16_t NOTFOUND = FSTATE_NOTFOUND;

} // namespace

// Fields in order: driver, attachment, unit, state, locator values, flags, parent, locator names.
// Values and names go in pairs, so an array must have as many entries as its name list; rows
// without values use loc_none. Both ISA com rows say unit 0 because their units are handed out at
// attach, while the pcic rows fix units 0 and 1. The array is not const, as the state field
// changes when a fixed unit is found. The all-null row ends the table.
struct cfdata cfdata[] = {
	/*  0 */ {"qsphy", "qsphy", 0, ANY, l_mii, 0, &p_mii, loc_mii},
	/*  1 */ {"ukphy", "ukphy", 0, ANY, l_mii, 0, &p_mii, loc_mii},
	/*  2 */ {"aic", "aic_pcmcia", 0, ANY, l_pcmcia, 0, &p_pcmcia, loc_pcmcia},
	/*  3 */ {"siop", "siop_pci", 0, ANY, l_pci, 0, &p_pci, loc_pci},
	/*  4 */ {"wi", "wi_pcmcia", 0, ANY, l_pcmcia, 0, &p_pcmcia, loc_pcmcia},
	/*  5 */ {"ep", "ep_pcmcia", 0, ANY, l_pcmcia, 0, &p_pcmcia, loc_pcmcia},
	/*  6 */ {"sm", "sm_pcmcia", 0, ANY, l_pcmcia, 0, &p_pcmcia, loc_pcmcia},
	/*  7 */ {"mbe", "mbe_pcmcia", 0, ANY, l_pcmcia, 0, &p_pcmcia, loc_pcmcia},
	/*  8 */ {"ne", "ne_pcmcia", 0, ANY, l_pcmcia, 0, &p_pcmcia, loc_pcmcia},
	/*  9 */ {"com", "com_isa", 0, ANY, l_com0, 0, &p_isa, loc_isa},
	/* 10 */ {"com", "com_isa", 0, ANY, l_com1, 0, &p_isa, loc_isa},
	/* 11 */ {"com", "com_pcmcia", 0, ANY, l_pcmcia, 0, &p_pcmcia, loc_pcmcia},
	/* 12 */ {"wdc", "wdc_pcmcia", 0, ANY, l_pcmcia, 0, &p_pcmcia, loc_pcmcia},
	/* 13 */ {"atabus", "atabus", 0, ANY, l_channel, 0, &p_ata, loc_channel},
	/* 14 */ {"tlp", "tlp_pci", 0, ANY, l_pci, 0, &p_pci, loc_pci},
	/* 15 */ {"mainbus", "mainbus", 0, NOTFOUND, nullptr, 0, nullptr, loc_none},
	/* 16 */ {"cpu", "cpu", 0, ANY, l_mainbus, 0, &p_mainbus0, loc_mainbus},
	/* 17 */ {"mcclock", "mcclock_isa", 0, ANY, l_mcclock, 0, &p_isa, loc_isa},
	/* 18 */ {"scsibus", "scsibus", 0, ANY, l_channel, 0, &p_scsi_aic, loc_channel},
	/* 19 */ {"scsibus", "scsibus", 0, ANY, l_channel, 0, &p_scsi_siop, loc_channel},
	/* 20 */ {"atapibus", "atapibus", 0, ANY, nullptr, 0, &p_atapi, loc_none},
	/* 21 */ {"cd", "cd", 0, ANY, l_scsibus, 0, &p_scsibus, loc_scsibus},
	/* 22 */ {"cd", "cd", 0, ANY, l_drive, 0, &p_atapibus, loc_drive},
	/* 23 */ {"sd", "sd", 0, ANY, l_scsibus, 0, &p_scsibus, loc_scsibus},
	/* 24 */ {"sd", "sd", 0, ANY, l_drive, 0, &p_atapibus, loc_drive},
	/* 25 */ {"wd", "wd", 0, ANY, l_drive, 0, &p_ata_hl, loc_drive},
	/* 26 */ {"pci", "pci", 0, ANY, l_pcibus, 0, &p_pcibus_vtpbc, loc_pcibus},
	/* 27 */ {"pciide", "pciide", 0, ANY, l_pci, 0, &p_pci, loc_pci},
	/* 28 */ {"acardide", "acardide", 0, ANY, l_pci, 0, &p_pci, loc_pci},
	/* 29 */ {"aceride", "aceride", 0, ANY, l_pci, 0, &p_pci, loc_pci},
	/* 30 */ {"artsata", "artsata", 0, ANY, l_pci, 0, &p_pci, loc_pci},
	/* 31 */ {"cmdide", "cmdide", 0, ANY, l_pci, 0, &p_pci, loc_pci},
	/* 32 */ {"cypide", "cypide", 0, ANY, l_pci, 0, &p_pci, loc_pci},
	/* 33 */ {"hptide", "hptide", 0, ANY, l_pci, 0, &p_pci, loc_pci},
	/* 34 */ {"optiide", "optiide", 0, ANY, l_pci, 0, &p_pci, loc_pci},
	/* 35 */ {"pdcsata", "pdcsata", 0, ANY, l_pci, 0, &p_pci, loc_pci},
	/* 36 */ {"pdcide", "pdcide", 0, ANY, l_pci, 0, &p_pci, loc_pci},
	/* 37 */ {"satalink", "satalink", 0, ANY, l_pci, 0, &p_pci, loc_pci},
	/* 38 */ {"siside", "siside", 0, ANY, l_pci, 0, &p_pci, loc_pci},
	/* 39 */ {"slide", "slide", 0, ANY, l_pci, 0, &p_pci, loc_pci},
	/* 40 */ {"viaide", "viaide", 0, ANY, l_pci, 0, &p_pci, loc_pci},
	/* 41 */ {"ppb", "ppb", 0, ANY, l_pci, 0, &p_pci, loc_pci},
	/* 42 */ {"isa", "isa", 0, ANY, nullptr, 0, &p_isabus_pcib, loc_none},
	/* 43 */ {"vtpbc", "vtpbc_mainbus", 0, ANY, l_mainbus, 0, &p_mainbus, loc_mainbus},
	/* 44 */ {"pcib", "pcib", 0, ANY, l_pci, 0, &p_pci, loc_pci},
	/* 45 */ {"fdc", "fdc_isa", 0, NOTFOUND, l_fdc, 0, &p_isa, loc_isa},
	/* 46 */ {"fd", "fd", 0, ANY, l_drive, 0, &p_fdc, loc_drive},
	/* 47 */ {"pcic", "pcic_isa", 0, NOTFOUND, l_pcic0, 0, &p_isa, loc_isa},
	/* 48 */ {"pcic", "pcic_isa", 1, NOTFOUND, l_pcic1, 0, &p_isa, loc_isa},
	/* 49 */ {"pcmcia", "pcmcia", 0, ANY, l_pcmciabus, 0, &p_pcmciabus_pcic, loc_pcmciabus},
	/* 50 */ {"ray", "ray", 0, ANY, l_pcmcia, 0, &p_pcmcia, loc_pcmcia},
	{nullptr, nullptr, 0, 0, nullptr, 0, nullptr, nullptr},
};

// Holds indexes into cfdata, ended by -1. Row 15 is mainbus, the one row without a parent.
// Inserting or removing a row above it shifts the index, and this number must follow.
const short cfroots[] = {15, -1};

/* Drivers, with the interface attributes each offers to its children. */
namespace {
// Each list ends with a null pointer, so a driver that can have no children still needs this list
// holding just the terminator.
const char *const a_none[] = {nullptr};
const char *const a_scsi[] = {"scsi", nullptr};
const char *const a_mii[] = {"mii", nullptr};
const char *const a_com[] = {"com", nullptr};
const char *const a_ata[] = {"ata", nullptr};
// Offers both kinds of child: ata_hl is matched by the wd row and atapi by the atapibus row.
const char *const a_atabus[] = {"ata_hl", "atapi", nullptr};
const char *const a_mainbus[] = {"mainbus", nullptr};
const char *const a_scsibus[] = {"scsibus", nullptr};
const char *const a_atapibus[] = {"atapibus", nullptr};
const char *const a_pci[] = {"pci", nullptr};
// The IDE drivers offer an attribute of their own name as well as ata. No parent description here
// asks for the former; it is ata that lets atabus attach beneath them.
const char *const a_pciide[] = {"pciide", "ata", nullptr};
const char *const a_acardide[] = {"acardide", "ata", nullptr};
const char *const a_aceride[] = {"aceride", "ata", nullptr};
const char *const a_artsata[] = {"artsata", "ata", nullptr};
const char *const a_cmdide[] = {"cmdide", "ata", nullptr};
const char *const a_cypide[] = {"cypide", "ata", nullptr};
const char *const a_hptide[] = {"hptide", "ata", nullptr};
const char *const a_optiide[] = {"optiide", "ata", nullptr};
const char *const a_pdcsata[] = {"pdcsata", "ata", nullptr};
const char *const a_pdcide[] = {"pdcide", "ata", nullptr};
const char *const a_satalink[] = {"satalink", "ata", nullptr};
const char *const a_siside[] = {"siside", "ata", nullptr};
const char *const a_slide[] = {"slide", "ata", nullptr};
const char *const a_viaide[] = {"viaide", "ata", nullptr};
// Shared by the ppb and vtpbc drivers.
const char *const a_pcibus[] = {"pcibus", nullptr};
const char *const a_isa[] = {"isa", nullptr};
const char *const a_isabus[] = {"isabus", nullptr};
const char *const a_fdc[] = {"fdc", nullptr};
const char *const a_pcmciabus[] = {"pcmciabus", nullptr};
const char *const a_pcmcia[] = {"pcmcia", nullptr};
} // namespace

// Builds name_cd and takes the driver's name string from the same token: CFDRIVER(com, ...)
// defines com_cd with the name "com", which must equal the string used in cfdata and cfattachinit.
// The links, the device array and its count start empty and are filled at run time, so the object
// cannot be const.
#define CFDRIVER(name, cls, attrs) \
	struct cfdriver name##_cd = {{nullptr, nullptr}, {nullptr}, nullptr, 0, #name, cls, attrs}

CFDRIVER(qsphy, DV_DULL, a_none);
CFDRIVER(ukphy, DV_DULL, a_none);
CFDRIVER(aic, DV_DULL, a_scsi);
CFDRIVER(siop, DV_DULL, a_scsi);
CFDRIVER(wi, DV_IFNET, a_none);
// Offers mii because its PHY attaches as a child device through the qsphy or ukphy row; wi, mbe
// and ray offer nothing.
CFDRIVER(ep, DV_IFNET, a_mii);
CFDRIVER(sm, DV_IFNET, a_mii);
CFDRIVER(mbe, DV_IFNET, a_none);
CFDRIVER(ne, DV_IFNET, a_mii);
CFDRIVER(com, DV_TTY, a_com);
CFDRIVER(wdc, DV_DULL, a_ata);
CFDRIVER(atabus, DV_DULL, a_atabus);
CFDRIVER(tlp, DV_IFNET, a_mii);
CFDRIVER(mainbus, DV_DULL, a_mainbus);
CFDRIVER(cpu, DV_DULL, a_none);
CFDRIVER(mcclock, DV_DULL, a_none);
CFDRIVER(scsibus, DV_DULL, a_scsibus);
CFDRIVER(atapibus, DV_DULL, a_atapibus);
CFDRIVER(cd, DV_DISK, a_none);
CFDRIVER(sd, DV_DISK, a_none);
CFDRIVER(wd, DV_DISK, a_none);
CFDRIVER(pci, DV_DULL, a_pci);
CFDRIVER(pciide, DV_DULL, a_pciide);
CFDRIVER(acardide, DV_DULL, a_acardide);
CFDRIVER(aceride, DV_DULL, a_aceride);
CFDRIVER(artsata, DV_DULL, a_artsata);
CFDRIVER(cmdide, DV_DULL, a_cmdide);
CFDRIVER(cypide, DV_DULL, a_cypide);
CFDRIVER(hptide, DV_DULL, a_hptide);
CFDRIVER(optiide, DV_DULL, a_optiide);
CFDRIVER(pdcsata, DV_DULL, a_pdcsata);
CFDRIVER(pdcide, DV_DULL, a_pdcide);
CFDRIVER(satalink, DV_DULL, a_satalink);
CFDRIVER(siside, DV_DULL, a_siside);
CFDRIVER(slide, DV_DULL, a_slide);
CFDRIVER(viaide, DV_DULL, a_viaide);
CFDRIVER(ppb, DV_DULL, a_pcibus);
CFDRIVER(isa, DV_DULL, a_isa);
CFDRIVER(vtpbc, DV_DULL, a_pcibus);
CFDRIVER(pcib, DV_DULL, a_isabus);
CFDRIVER(fdc, DV_DULL, a_fdc);
CFDRIVER(fd, DV_DISK, a_none);
CFDRIVER(pcic, DV_DULL, a_pcmciabus);
CFDRIVER(pcmcia, DV_DULL, a_pcmcia);
CFDRIVER(ray, DV_IFNET, a_none);

// A driver defined above is registered only if it is listed here, so a new one needs a CFDRIVER
// line, an entry here and a cfattachinit row. The null pointer ends the list.
struct cfdriver * const cfdriver_list_initial[] = {
	&qsphy_cd, &ukphy_cd, &aic_cd, &siop_cd, &wi_cd, &ep_cd, &sm_cd, &mbe_cd, &ne_cd,
	&com_cd, &wdc_cd, &atabus_cd, &tlp_cd, &mainbus_cd, &cpu_cd, &mcclock_cd,
	&scsibus_cd, &atapibus_cd, &cd_cd, &sd_cd, &wd_cd, &pci_cd,
	&pciide_cd, &acardide_cd, &aceride_cd, &artsata_cd, &cmdide_cd, &cypide_cd,
	&hptide_cd, &optiide_cd, &pdcsata_cd, &pdcide_cd, &satalink_cd, &siside_cd,
	&slide_cd, &viaide_cd,
	&ppb_cd, &isa_cd, &vtpbc_cd, &pcib_cd, &fdc_cd, &fd_cd, &pcic_cd, &pcmcia_cd, &ray_cd,
	nullptr,
};

/*
 * Attachments by driver. Every list is null until its driver lands; the comment names
 * the attachment records it will hold (com: com_isa_ca and com_pcmcia_ca).
 */
namespace {
// Each list holds the attachment records of one driver and ends with a null pointer.
cfattach *const pci_l[] = {&pci_ca, nullptr};
cfattach *const ppb_l[] = {&ppb_ca, nullptr};
cfattach *const mainbus_l[] = {&mainbus_ca, nullptr};
cfattach *const cpu_l[] = {&cpu_ca, nullptr};
cfattach *const mcclock_l[] = {&mcclock_isa_ca, nullptr};
cfattach *const isa_l[] = {&isa_ca, nullptr};
cfattach *const aic_l[] = {&aic_pcmcia_ca, nullptr};
cfattach *const siop_l[] = {&siop_pci_ca, nullptr};
// One driver with two ways to attach: cfdata rows 9 and 10 name com_isa and row 11 names
// com_pcmcia. Dropping a record here would leave the rows that name it with nothing to attach.
cfattach *const com_l[] = {&com_isa_ca, &com_pcmcia_ca, nullptr};
cfattach *const wdc_l[] = {&wdc_pcmcia_ca, nullptr};
cfattach *const ray_l[] = {&ray_ca, nullptr};
cfattach *const pcic_l[] = {&pcic_isa_ca, nullptr};
cfattach *const pcmcia_l[] = {&pcmcia_ca, nullptr};
cfattach *const vtpbc_l[] = {&vtpbc_mainbus_ca, nullptr};
cfattach *const pcib_l[] = {&pcib_ca, nullptr};
cfattach *const fdc_l[] = {&fdc_isa_ca, nullptr};
cfattach *const fd_l[] = {&fd_ca, nullptr};
cfattach *const atabus_l[] = {&atabus_ca, nullptr};
cfattach *const wd_l[] = {&wd_ca, nullptr};
cfattach *const scsibus_l[] = {&scsibus_ca, nullptr};
cfattach *const atapibus_l[] = {&atapibus_ca, nullptr};
cfattach *const cd_l[] = {&cd_ca, nullptr};
cfattach *const sd_l[] = {&sd_ca, nullptr};
cfattach *const pciide_l[] = {&pciide_ca, nullptr};
cfattach *const cypide_l[] = {&cypide_ca, nullptr};
cfattach *const acardide_l[] = {&acardide_ca, nullptr};
cfattach *const hptide_l[] = {&hptide_ca, nullptr};
cfattach *const cmdide_l[] = {&cmdide_ca, nullptr};
cfattach *const ep_l[] = {&ep_pcmcia_ca, nullptr};
cfattach *const sm_l[] = {&sm_pcmcia_ca, nullptr};
cfattach *const mbe_l[] = {&mbe_pcmcia_ca, nullptr};
cfattach *const ne_l[] = {&ne_pcmcia_ca, nullptr};
cfattach *const viaide_l[] = {&viaide_ca, nullptr};
cfattach *const siside_l[] = {&siside_ca, nullptr};
cfattach *const pdcide_l[] = {&pdcide_ca, nullptr};
cfattach *const aceride_l[] = {&aceride_ca, nullptr};
cfattach *const optiide_l[] = {&optiide_ca, nullptr};
cfattach *const slide_l[] = {&slide_ca, nullptr};
cfattach *const satalink_l[] = {&satalink_ca, nullptr};
cfattach *const pdcsata_l[] = {&pdcsata_ca, nullptr};
cfattach *const artsata_l[] = {&artsata_ca, nullptr};
cfattach *const qsphy_l[] = {&qsphy_ca, nullptr};
cfattach *const ukphy_l[] = {&ukphy_ca, nullptr};
cfattach *const tlp_l[] = {&tlp_pci_ca, nullptr};
cfattach *const wi_l[] = {&wi_pcmcia_ca, nullptr};
} // namespace

// Joins a driver name to its attachment list. The names must match those in the driver
// definitions, and the null row ends the table.
const struct cfattachinit cfattachinit[] = {
	{"qsphy", qsphy_l},
	{"ukphy", ukphy_l},
	{"aic", aic_l},
	{"siop", siop_l},
	{"wi", wi_l},
	{"ep", ep_l},
	{"sm", sm_l},
	{"mbe", mbe_l},
	{"ne", ne_l},
	{"com", com_l},
	{"wdc", wdc_l},
	{"atabus", atabus_l},
	{"tlp", tlp_l},
	{"mainbus", mainbus_l},
	{"cpu", cpu_l},
	{"mcclock", mcclock_l},
	{"scsibus", scsibus_l},
	{"atapibus", atapibus_l},
	{"cd", cd_l},
	{"sd", sd_l},
	{"wd", wd_l},
	{"pci", pci_l},
	{"pciide", pciide_l},
	{"acardide", acardide_l},
	{"aceride", aceride_l},
	{"artsata", artsata_l},
	{"cmdide", cmdide_l},
	{"cypide", cypide_l},
	{"hptide", hptide_l},
	{"optiide", optiide_l},
	{"pdcsata", pdcsata_l},
	{"pdcide", pdcide_l},
	{"satalink", satalink_l},
	{"siside", siside_l},
	{"slide", slide_l},
	{"viaide", viaide_l},
	{"ppb", ppb_l},
	{"isa", isa_l},
	{"vtpbc", vtpbc_l},
	{"pcib", pcib_l},
	{"fdc", fdc_l},
	{"fd", fd_l},
	{"pcic", pcic_l},
	{"pcmcia", pcmcia_l},
	{"ray", ray_l},
	{nullptr, nullptr},
};

KERNEL_END
