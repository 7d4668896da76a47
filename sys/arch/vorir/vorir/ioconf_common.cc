// The configuration tables both images share: locator names by interface attribute, and
// the pseudo-devices main attaches, in this order.
#include "kern/device.h"
#include "dev/clockctl.h"
#include "dev/ccdvar.h"
#include "dev/md.h"
#include "dev/vndvar.h"
#include "dev/rnd.h"
#include "dev/sequencer.h"
#include "kern/tty_pty.h"
#include "net/bpf.h"
#include "net/if_loop.h"
#include "net/if_gif.h"
#include "net/if_ppp.h"
#include "net/if_sl.h"
#include "netinet/pktfilter/tarvex.h"
#include "net/if_vlan.h"
#include "vorir/ioconf.h"

KERNEL_BEGIN

const char *const loc_none[] = {nullptr};
const char *const loc_mainbus[] = {"addr", nullptr};
const char *const loc_pcibus[] = {"bus", nullptr};
const char *const loc_pci[] = {"dev", "function", nullptr};
const char *const loc_isa[] = {"port", "size", "iomem", "iosiz", "irq", "drq", "drq2", nullptr};
const char *const loc_pcmciabus[] = {"controller", "socket", nullptr};
const char *const loc_pcmcia[] = {"function", "irq", nullptr};
const char *const loc_channel[] = {"channel", nullptr};
const char *const loc_scsibus[] = {"target", "lun", nullptr};
const char *const loc_drive[] = {"drive", nullptr};
const char *const loc_mii[] = {"phy", nullptr};

/* Rows of drivers not in the kernel yet have no attach routine; main skips them. */
const struct pdevinit pdevinit[] = {
	{bpfilterattach, 16, "bpfilter"},
	{ccdattach, 4, "ccd"},
	{tarvexattach, 1, "tarvex"},
	{loopattach, 1, "loop"},
	{mdattach, 1, "md"},
	{pppattach, 4, "ppp"},
	{ptyattach, 1, "pty"},
	{slattach, 4, "sl"},
	{vndattach, 4, "vnd"},
	{gifattach, 4, "gif"},
	{vlanattach, 1, "vlan"},
	{sequencerattach, 1, "sequencer"},
	{rndattach, 1, "rnd"},
	{clockctlattach, 1, "clockctl"},
	{nullptr, 0, nullptr},
};

KERNEL_END
