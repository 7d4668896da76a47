// Stand-ins for the driver entries the image tables name, for tests that check the
// tables alone: each records that it was reached.
#include "kern/conf.h"
#include "dev/rnd.h"
#include "dev/sequencer.h"
#include "dev/clockctl.h"
#include "dev/pci/pcivar.h"
#include "dev/ic/tulipvar.h"
#include "vorir/lptvar.h"
#include "vorir/mainbusvar.h"
#include "vorir/mcclock_mainbusvar.h"
#include "dev/mm.h"
#include "dev/md.h"
#include "dev/ccdvar.h"
#include "dev/vndvar.h"
#include "dev/dkwedge/dkwedge.h"
#include "kern/device.h"
#include "kern/tty_pty.h"
#include "dev/cons.h"
#include "kern/lkm.h"
#include "netinet/pktfilter/tarvex.h"

namespace vx {

const struct cdevsw rnd_cdevsw = {};
const struct cdevsw sequencer_cdevsw = {};
const struct cdevsw lpt_cdevsw = {};
// Two keywords work together here. A const object at namespace scope has internal linkage by
// default, so extern is needed to make the name visible to the tables, and weak lets a strong
// definition elsewhere win without a duplicate-symbol error.
__attribute__((weak)) extern const struct cdevsw com_cdevsw = {};
extern const struct cdevsw atabus_cdevsw;
// The declaration just above gives this const record external linkage. Without it the definition
// would be private to this translation unit and a table naming it would not link. The record is
// not weak, so a second strong definition in the same test is a link error.
const struct cdevsw atabus_cdevsw = {};
__attribute__((weak)) extern const struct cdevsw ctty_cdevsw = {};
// Block and character switches are different types, so a driver reached both ways needs two
// records. The linker resolves them separately, and replacing one does not replace the other.
__attribute__((weak)) extern const struct bdevsw wd_bdevsw = {};
__attribute__((weak)) extern const struct bdevsw swap_bdevsw = {};
__attribute__((weak)) extern const struct cdevsw swap_cdevsw = {};
__attribute__((weak)) extern const struct cdevsw wd_cdevsw = {};
__attribute__((weak)) extern const struct cdevsw cons_cdevsw = {};
__attribute__((weak)) extern const struct cdevsw pts_cdevsw = {};
__attribute__((weak)) extern const struct cdevsw ptc_cdevsw = {};
__attribute__((weak)) extern const struct cdevsw ptm_cdevsw = {};
__attribute__((weak)) extern const struct bdevsw md_bdevsw = {};
__attribute__((weak)) extern const struct cdevsw md_cdevsw = {};
__attribute__((weak)) extern const struct bdevsw dk_bdevsw = {};
__attribute__((weak)) extern const struct bdevsw ccd_bdevsw = {};
__attribute__((weak)) extern const struct cdevsw ccd_cdevsw = {};
__attribute__((weak)) extern const struct bdevsw vnd_bdevsw = {};
__attribute__((weak)) extern const struct cdevsw vnd_cdevsw = {};
__attribute__((weak)) extern const struct cdevsw dk_cdevsw = {};
__attribute__((weak)) extern const struct bdevsw cd_bdevsw = {};
__attribute__((weak)) extern const struct cdevsw cd_cdevsw = {};
__attribute__((weak)) extern const struct bdevsw sd_bdevsw = {};
__attribute__((weak)) extern const struct cdevsw sd_cdevsw = {};
__attribute__((weak)) extern const struct cdevsw scsibus_cdevsw = {};
__attribute__((weak)) extern const struct bdevsw fd_bdevsw = {};
__attribute__((weak)) extern const struct cdevsw fd_cdevsw = {};
__attribute__((weak)) extern const struct cdevsw lkm_cdevsw = {};

/* Attachments the tables list; a test that links the drivers gets the real records. */
__attribute__((weak)) struct cfattach pci_ca = {"pci", {}, sizeof(device), nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr};
// The third member is the size of a bare device, as there is no driver state behind the record.
// The pointers after it are null, so the record can be listed and compared but has nothing to
// call.
__attribute__((weak)) struct cfattach ppb_ca = {"ppb", {}, sizeof(device), nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr};
__attribute__((weak)) struct cfattach mainbus_ca = {"mainbus", {}, sizeof(device), nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr};
// The string is the identifier without its _ca suffix, here and in the records below. Keep the two
// in step when adding one, because a check by name sees only the string.
__attribute__((weak)) struct cfattach lpt_mainbus_ca = {"lpt_mainbus", {}, sizeof(device),
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
__attribute__((weak)) struct cfattach mcclock_mainbus_ca = {"mcclock_mainbus", {},
    sizeof(device), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
// Strong, unlike its neighbours, and without extern, so its external linkage rests on an earlier
// declaration from an included header.
const struct cdevsw mem_cdevsw = {};
__attribute__((weak)) extern const struct cdevsw bpf_cdevsw = {};
__attribute__((weak)) extern const struct cdevsw ipl_cdevsw = {};

/* The P-5064 board's own attachments. */
__attribute__((weak)) struct cfattach cpu_ca = {"cpu"};
// From here on the records set just the name and leave the other members to aggregate
// initialization, the size included. These objects are not const, so they have external linkage
// without extern.
__attribute__((weak)) struct cfattach vtpbc_mainbus_ca = {"vtpbc_mainbus"};
__attribute__((weak)) struct cfattach pcib_ca = {"pcib"};
__attribute__((weak)) struct cfattach isa_ca = {"isa"};
__attribute__((weak)) struct cfattach com_isa_ca = {"com_isa"};
__attribute__((weak)) struct cfattach com_mainbus_ca = {"com_mainbus"};
__attribute__((weak)) struct cfattach atabus_ca = {"atabus"};
__attribute__((weak)) struct cfattach wd_ca = {"wd"};
__attribute__((weak)) struct cfattach scsibus_ca = {"scsibus"};
__attribute__((weak)) struct cfattach atapibus_ca = {"atapibus"};
__attribute__((weak)) struct cfattach cd_ca = {"cd"};
__attribute__((weak)) struct cfattach sd_ca = {"sd"};
__attribute__((weak)) struct cfattach pciide_ca = {"pciide"};
__attribute__((weak)) struct cfattach cypide_ca = {"cypide"};
__attribute__((weak)) struct cfattach acardide_ca = {"acardide"};
__attribute__((weak)) struct cfattach hptide_ca = {"hptide"};
__attribute__((weak)) struct cfattach cmdide_ca = {"cmdide"};
__attribute__((weak)) struct cfattach viaide_ca = {"viaide"};
__attribute__((weak)) struct cfattach siside_ca = {"siside"};
__attribute__((weak)) struct cfattach pdcide_ca = {"pdcide"};
__attribute__((weak)) struct cfattach aceride_ca = {"aceride"};
__attribute__((weak)) struct cfattach optiide_ca = {"optiide"};
__attribute__((weak)) struct cfattach slide_ca = {"slide"};
__attribute__((weak)) struct cfattach satalink_ca = {"satalink"};
__attribute__((weak)) struct cfattach pdcsata_ca = {"pdcsata"};
__attribute__((weak)) struct cfattach artsata_ca = {"artsata"};
__attribute__((weak)) struct cfattach mcclock_isa_ca = {"mcclock_isa"};
__attribute__((weak)) struct cfattach fdc_isa_ca = {"fdc_isa"};
__attribute__((weak)) struct cfattach fd_ca = {"fd"};
__attribute__((weak)) struct cfattach pcic_isa_ca = {"pcic_isa"};
__attribute__((weak)) struct cfattach pcmcia_ca = {"pcmcia"};
__attribute__((weak)) struct cfattach aic_pcmcia_ca = {"aic_pcmcia"};
__attribute__((weak)) struct cfattach siop_pci_ca = {"siop_pci"};
__attribute__((weak)) struct cfattach com_pcmcia_ca = {"com_pcmcia"};
__attribute__((weak)) struct cfattach wdc_pcmcia_ca = {"wdc_pcmcia"};
__attribute__((weak)) struct cfattach ep_pcmcia_ca = {"ep_pcmcia"};
__attribute__((weak)) struct cfattach mbe_pcmcia_ca = {"mbe_pcmcia"};
__attribute__((weak)) struct cfattach ne_pcmcia_ca = {"ne_pcmcia"};
__attribute__((weak)) struct cfattach sm_pcmcia_ca = {"sm_pcmcia"};
__attribute__((weak)) struct cfattach wi_pcmcia_ca = {"wi_pcmcia"};
__attribute__((weak)) struct cfattach ray_ca = {"ray"};
__attribute__((weak)) struct cfattach qsphy_ca = {"qsphy"};
__attribute__((weak)) struct cfattach ukphy_ca = {"ukphy"};
__attribute__((weak)) struct cfattach tlp_pci_ca = {"tlp_pci"};

// Slots 0 to 3 belong to rndattach, sequencerattach, clockctlattach and ptyattach. The array
// starts at zero and nothing here clears it, so counts add up over repeated walks of a table. A
// slot stays untouched when a real driver has replaced its function.
int table_fake_attached[4];
// Adds the argument rather than counting calls, so the test sees the number the table passed:
// ptyattach(16) called twice leaves 32 in slot 3, and a call with 0 leaves no trace.
__attribute__((weak)) void rndattach(int n) { table_fake_attached[0] += n; }
__attribute__((weak)) void sequencerattach(int n) { table_fake_attached[1] += n; }
__attribute__((weak)) void clockctlattach(int n) { table_fake_attached[2] += n; }
__attribute__((weak)) void ptyattach(int n) { table_fake_attached[3] += n; }
// The remaining functions ignore their count. They give the table an address to hold and a call
// that returns without effect.
__attribute__((weak)) void mdattach(int) {}
__attribute__((weak)) void ccdattach(int) {}
__attribute__((weak)) void vndattach(int) {}
__attribute__((weak)) void loopattach(int) {}
__attribute__((weak)) void vlanattach(int) {}
__attribute__((weak)) void gifattach(int) {}
__attribute__((weak)) void slattach(int) {}
__attribute__((weak)) void pppattach(int) {}
__attribute__((weak)) void bpfilterattach(int) {}
__attribute__((weak)) void tarvexattach(int) {}

} // namespace vx
