/* Swap space as the rest of the VM system sees it: slots of pages on the swap devices. */
#ifndef _UVM_UVM_SWAP_H_
#define _UVM_UVM_SWAP_H_

#include "kern/types.h"
#include "kern/queue.h"
#include "kern/malloc.h"

KERNEL_BEGIN

struct vm_page;
struct vnode;
struct extent;
struct bufq;
struct buf;
struct uio;
struct lock;
struct bdevsw;
struct cdevsw;

boolean_t uvm_swapisfull(void);
int uvm_swap_alloc(int *nslots, boolean_t lessok);
void uvm_swap_free(int startslot, int nslots);
void uvm_swap_markbad(int startslot, int nslots);
int uvm_swap_get(struct vm_page *page, int swslot, int flags);
int uvm_swap_put(int swslot, struct vm_page **ppsp, int npages, int flags);

/* The old-format summary of a device, exported unchanged by swapctl. */
struct oswapent {
	int32_t	ose_dev;	/* NODEV for a file */
	int32_t	ose_flags;
	int32_t	ose_nblks;	/* 512-byte blocks */
	int32_t	ose_inuse;	/* blocks in use, computed when exported */
	int32_t	ose_priority;
};
static_assert(sizeof(struct oswapent) == 20, "the old summary is 20 bytes");

#define SWAPF_INUSE	0x1	/* configured */
#define SWAPF_ENABLED	0x2	/* slots may be allocated */
#define SWAPF_STARTING	0x4	/* the file transfer starter is running */
#define SWAPF_PENDING	0x8	/* being added, not yet usable */

/* One configured swap device or file. */
struct swapdev {
	struct oswapent		swd_ose;
	char			*swd_path;	/* as configured, NUL included */
	int			swd_pathlen;
	int			swd_usable;	/* usable pages */
	int			swd_npginuse;	/* slots allocated, bad ones included */
	int			swd_npgbad;
	int			swd_drumoffset;	/* first drum slot */
	int			swd_drumsize;	/* pages in the drum */
	struct extent		*swd_ex;	/* the device's slots, [0, pages - 1] */
	char			swd_exname[12];
	struct vnode		*swd_vp;
	TailQEntry<swapdev>	swd_next;	/* in its priority's list */
	int			swd_bsize;	/* files: the file system's I/O size */
	int			swd_maxactive;	/* files: transfers in flight at most */
	struct bufq		*swd_tab;	/* files: sub-transfers waiting, sorted by raw block */
	int			swd_active;
};
#define swd_dev		swd_ose.ose_dev
#define swd_flags	swd_ose.ose_flags
#define swd_nblks	swd_ose.ose_nblks
#define swd_inuse	swd_ose.ose_inuse
#define swd_priority	swd_ose.ose_priority

/* The devices of one priority; the records are kept by ascending priority. */
struct swappri {
	int			spi_priority;
	TailQHead<swapdev>	spi_swapdev;
	ListEntry<swappri>	spi_swappri;
};

MALLOC_DECLARE(M_VMSWAP);	/* "VM swap" */
extern ListHead<swappri> swap_priority;
extern struct extent *swapmap;	/* drum slots 1 .. 0x7fffffff */

/* The slot map and an empty priority list (the rest of the start-up joins later). */
void uvm_swap_slots_init(void);
/* The start-up's swap set-up, after the root is mounted and before the page daemon. */
void uvm_swap_init(void);
/* Puts sdp in the list of its priority, using newspp for a priority not yet there. */
void swaplist_insert(struct swapdev *sdp, struct swappri *newspp, int priority);
/* The device of vp, taken out of its list when remove. */
struct swapdev *swaplist_find(struct vnode *vp, boolean_t remove);
/* Drops priority records left without a device. */
void swaplist_trim(void);
/* The device whose drum range holds slot, or null. */
struct swapdev *swap_slot_device(int slot);

/* The swap pseudo-device, block and character major 1, minor 0: the drum. */
extern struct vnode *swapdev_vp;
extern struct lock swap_syscall_lock;	/* serialises configuration changes */
void swstrategy(struct buf *bp);
int swread(dev_t dev, struct uio *uio, int flags);
int swwrite(dev_t dev, struct uio *uio, int flags);
extern const struct bdevsw swap_bdevsw;
extern const struct cdevsw swap_cdevsw;

KERNEL_END

#endif
