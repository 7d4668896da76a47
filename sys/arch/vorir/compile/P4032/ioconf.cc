// The P-4032 image's configuration: the main bus with the board's local-bus devices
// (CPU, clock, two UARTs, printer port) and the PCI host bridge, the PCI bus behind it
// with the PCI-PCI bridge and the tulip Ethernet and its PHYs. The image has no ISA,
// ATA, SCSI or PC-Card parts.
//
// A driver whose code is not in the tree yet has a null attachment list in
// cfattachinit; its entries match nothing until its attachment record is listed here.
// The locator names and the pseudo-devices are shared by both images (vorir/ioconf.h).
#include "kern/device.h"
#include "dev/pci/pcivar.h"
#include "dev/ic/tulipvar.h"
#include "machine/cpu.h"
#include "vorir/com_mainbusvar.h"
#include "vorir/ioconf.h"
#include "vorir/lptvar.h"
#include "vorir/mainbusvar.h"
#include "vorir/mcclock_mainbusvar.h"
#include "vorir/vtpbcvar.h"

KERNEL_BEGIN

namespace {

constexpr int W = LOCATOR_WILDCARD;

const cfparent p_mii = {"mii", nullptr, -1};
const cfparent p_pci = {"pci", "pci", -1};
const cfparent p_mainbus0 = {"mainbus", "mainbus", 0};
const cfparent p_mainbus = {"mainbus", "mainbus", -1};
const cfparent p_pcibus_vtpbc = {"pcibus", "vtpbc", -1};

int l_mii[] = {W};
int l_pci[] = {W, W};
int l_cpu[] = {W};
int l_mcclock[] = {W};
int l_com[] = {W};
int l_lpt[] = {W};
int l_vtpbc[] = {W};
int l_pcibus[] = {W};

constexpr int16_t ANY = FSTATE_ANYUNIT;
constexpr int16_t NOTFOUND = FSTATE_NOTFOUND;

} // namespace

struct cfdata cfdata[] = {
	/*  0 */ {"qsphy", "qsphy", 0, ANY, l_mii, 0, &p_mii, loc_mii},
	/*  1 */ {"ukphy", "ukphy", 0, ANY, l_mii, 0, &p_mii, loc_mii},
	/*  2 */ {"tlp", "tlp_pci", 0, ANY, l_pci, 0, &p_pci, loc_pci},
	/*  3 */ {"mainbus", "mainbus", 0, NOTFOUND, nullptr, 0, nullptr, loc_none},
	/*  4 */ {"cpu", "cpu", 0, ANY, l_cpu, 0, &p_mainbus0, loc_mainbus},
	/*  5 */ {"mcclock", "mcclock_mainbus", 0, ANY, l_mcclock, 0, &p_mainbus, loc_mainbus},
	/*  6 */ {"com", "com_mainbus", 0, ANY, l_com, 0, &p_mainbus, loc_mainbus},
	/*  7 */ {"lpt", "lpt_mainbus", 0, ANY, l_lpt, 0, &p_mainbus, loc_mainbus},
	/*  8 */ {"vtpbc", "vtpbc_mainbus", 0, ANY, l_vtpbc, 0, &p_mainbus, loc_mainbus},
	/*  9 */ {"pci", "pci", 0, ANY, l_pcibus, 0, &p_pcibus_vtpbc, loc_pcibus},
	/* 10 */ {"ppb", "ppb", 0, ANY, l_pci, 0, &p_pci, loc_pci},
	{nullptr, nullptr, 0, 0, nullptr, 0, nullptr, nullptr},
};

const short cfroots[] = {3, -1};

namespace {
const char *const a_none[] = {nullptr};
const char *const a_mii[] = {"mii", nullptr};
const char *const a_com[] = {"com", nullptr};
const char *const a_mainbus[] = {"mainbus", nullptr};
const char *const a_pci[] = {"pci", nullptr};
const char *const a_pcibus[] = {"pcibus", nullptr};
} // namespace

#define CFDRIVER(name, cls, attrs) \
	struct cfdriver name##_cd = {{nullptr, nullptr}, {nullptr}, nullptr, 0, #name, cls, attrs}

CFDRIVER(qsphy, DV_DULL, a_none);
CFDRIVER(ukphy, DV_DULL, a_none);
CFDRIVER(tlp, DV_IFNET, a_mii);
CFDRIVER(mainbus, DV_DULL, a_mainbus);
CFDRIVER(cpu, DV_DULL, a_none);
CFDRIVER(mcclock, DV_DULL, a_none);
CFDRIVER(com, DV_TTY, a_com);
CFDRIVER(lpt, DV_DULL, a_none);
CFDRIVER(vtpbc, DV_DULL, a_pcibus);
CFDRIVER(pci, DV_DULL, a_pci);
CFDRIVER(ppb, DV_DULL, a_pcibus);

struct cfdriver * const cfdriver_list_initial[] = {
	&qsphy_cd, &ukphy_cd, &tlp_cd, &mainbus_cd, &cpu_cd, &mcclock_cd, &com_cd, &lpt_cd,
	&vtpbc_cd, &pci_cd, &ppb_cd,
	nullptr,
};

/* Attachments by driver; null until the driver lands (the comment names the record). */
namespace {
cfattach *const mainbus_l[] = {&mainbus_ca, nullptr};
cfattach *const cpu_l[] = {&cpu_ca, nullptr};
cfattach *const mcclock_l[] = {&mcclock_mainbus_ca, nullptr};
cfattach *const lpt_l[] = {&lpt_mainbus_ca, nullptr};
cfattach *const com_l[] = {&com_mainbus_ca, nullptr};
cfattach *const vtpbc_l[] = {&vtpbc_mainbus_ca, nullptr};
cfattach *const pci_l[] = {&pci_ca, nullptr};
cfattach *const ppb_l[] = {&ppb_ca, nullptr};
cfattach *const qsphy_l[] = {&qsphy_ca, nullptr};
cfattach *const ukphy_l[] = {&ukphy_ca, nullptr};
cfattach *const tlp_l[] = {&tlp_pci_ca, nullptr};
} // namespace

const struct cfattachinit cfattachinit[] = {
	{"qsphy", qsphy_l},
	{"ukphy", ukphy_l},
	{"tlp", tlp_l},
	{"mainbus", mainbus_l},
	{"cpu", cpu_l},
	{"mcclock", mcclock_l},
	{"com", com_l},
	{"lpt", lpt_l},
	{"vtpbc", vtpbc_l},
	{"pci", pci_l},
	{"ppb", ppb_l},
	{nullptr, nullptr},
};

KERNEL_END
