/*
 * The memory disk: blocks in kernel memory allocated at configuration, or in the memory
 * of a user process that serves the disk from inside its configuring ioctl.
 */
#ifndef _DEV_MD_H_
#define _DEV_MD_H_

#include "kern/types.h"
#include "kern/disk.h"
#include "kern/bufq.h"

KERNEL_BEGIN

struct bdevsw;
struct cdevsw;

constexpr int MD_MAXUNITS = 16;
constexpr int MD_BMAJOR = 6;
constexpr int MD_CMAJOR = 28;

/* Unit types. */
constexpr int MD_UNCONFIGURED = 0;
constexpr int MD_KMEM_FIXED = 1;	/* served like MD_KMEM_ALLOCATED; nothing makes one */
constexpr int MD_KMEM_ALLOCATED = 2;
constexpr int MD_UMEM_SERVER = 3;

/* The user's view of a unit: one layout on both builds. */
struct md_config {
	uint32_t	md_addr;	/* kernel or server address */
	uint32_t	md_size;	/* bytes */
	uint32_t	md_type;
};
static_assert(sizeof(md_config) == 12);

constexpr u_long MD_GET_CONFIG = 0x400c7200;	/* md_config out */
constexpr u_long MD_SET_CONFIG = 0x800c7201;	/* md_config in */

struct md_devhdr {
	int	dv_unit;
	char	dv_xname[16];
};

struct md_softc {
	struct md_devhdr	sc_dev;
	struct disk		sc_dkdev;
	vaddr_t			sc_addr;
	uint32_t		sc_size;
	int			sc_type;
	struct bufq		sc_buflist;	/* server mode only */
};

struct md_units {
	struct md_softc	*mu_unit[MD_MAXUNITS];
	int		mu_count;
};
extern struct md_units md_units;
/* Sleep priority of the server loop (with the signal-catching bit). */
extern int md_sleep_pri;

void mdattach(int count);
void mdstrategy(struct buf *bp);

extern const struct bdevsw md_bdevsw;
extern const struct cdevsw md_cdevsw;

KERNEL_END

#endif
