// The P-5064 image's built-in device switches by major number. A row with a null
// switch reserves the slot of a driver that is not in the tree yet; the driver's
// switch takes the row when it lands.
#include "kern/conf.h"
#include "uvm/uvm_swap.h"
#include "dev/ccdvar.h"
#include "dev/dkwedge/dkwedge.h"
#include "dev/md.h"
#include "dev/vndvar.h"
#include "dev/mm.h"
#include "dev/ic/comvar.h"
#include "dev/ata/atavar.h"
#include "dev/scsipi/cdvar.h"
#include "dev/scsipi/sdvar.h"
#include "dev/ata/wdvar.h"
#include "dev/isa/fdvar.h"
#include "dev/rnd.h"
#include "dev/sequencer.h"
#include "kern/filedesc.h"
#include "kern/log.h"
#include "kern/tty.h"
#include "kern/tty_pty.h"
#include "net/bpf.h"
#include "netinet/pktfilter/tarvex.h"
#include "dev/cons.h"
#include "dev/clockctl.h"
#include "kern/lkm.h"

// Lists the block and character drivers built into this image and turns each list into the table
// that finds a driver by major number. Rows hold a major, a switch and a name, and a row with
// major -1 closes each list. Block and character majors are separate number spaces, so one driver
// may hold different numbers in the two lists.
KERNEL_BEGIN

constexpr devsw_row<struct bdevsw> bdevsw0_rows[] = {
	{0, &fd_bdevsw, "fd"},
	{1, &swap_bdevsw, "swap"},
	{3, &cd_bdevsw, "cd"},
	{4, &wd_bdevsw, "wd"},
	{6, &md_bdevsw, "md"},
	{7, &ccd_bdevsw, "ccd"},
	{8, &sd_bdevsw, "sd"},
	{9, &vnd_bdevsw, "vnd"},
	{168, &dk_bdevsw, "dk"},
	{-1, nullptr, nullptr},
};

// Check a number against this list alone: wd is character major 36 but block major 4, and 4 here
// is pts. Numbers in use must stay put, since device nodes carry them.
constexpr devsw_row<struct cdevsw> cdevsw0_rows[] = {
	{0, &cons_cdevsw, "cons"},
	{1, &ctty_cdevsw, "ctty"},
	{2, &mem_cdevsw, "mem"},
	{3, &swap_cdevsw, "swap"},
	{4, &pts_cdevsw, "pts"},
	{5, &ptc_cdevsw, "ptc"},
	{6, &log_cdevsw, "log"},
	{8, &sd_cdevsw, "sd"},
	{9, &vnd_cdevsw, "vnd"},
	{10, &filedesc_cdevsw, "filedesc"},
	{11, &bpf_cdevsw, "bpf"},
	{13, &cd_cdevsw, "cd"},
	{16, &lkm_cdevsw, "lkm"},
	{26, &com_cdevsw, "com"},
	{27, &ccd_cdevsw, "ccd"},
	{28, &md_cdevsw, "md"},
	{34, &fd_cdevsw, "fd"},
	{35, &ipl_cdevsw, "ipl"},
	{36, &wd_cdevsw, "wd"},
	{39, &rnd_cdevsw, "rnd"},
	{42, &scsibus_cdevsw, "scsibus"},
	{50, &sequencer_cdevsw, "sequencer"},
	{66, &clockctl_cdevsw, "clockctl"},
	{165, &ptm_cdevsw, "ptm"},
	{166, &atabus_cdevsw, "atabus"},
	{168, &dk_cdevsw, "dk"},
	{-1, nullptr, nullptr},
};

// The configured root device, makedev(4, 0), relies on wd keeping row 4 here.
devsw_slots<struct bdevsw, SYS_BDEVSWS> bdevsw0 =
    devsw_build<struct bdevsw, SYS_BDEVSWS>(bdevsw0_rows);
// The slots are writable, unlike the constant rows they are built from.
devsw_slots<struct cdevsw, SYS_CDEVSWS> cdevsw0 =
    devsw_build<struct cdevsw, SYS_CDEVSWS>(cdevsw0_rows);

KERNEL_END
