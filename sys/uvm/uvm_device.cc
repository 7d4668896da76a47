// The device pager: a mapped character device's pages are never the pager's own; a
// fault asks the device's mmap entry for each page frame and enters it directly. One
// object per device number, shared and counted; a hold orders attaches against the last
// detach.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/param.h"
#include "kern/conf.h"
#include "kern/malloc.h"
#include "uvm/uvm_device.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_fault.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pager.h"
#include "uvm/uvm_pmap.h"
#include "machine/pmap.h"

// Lets character devices be mapped by giving each device number one reference-counted object on
// udv_objects. udv_attach checks the range with the device and finds or creates the object;
// udv_pgfault later asks the device again for each frame and enters it in the faulting map.
// udv_pgdetach unlinks and frees the object with its last reference. UDV_HELD and UDV_WANTED form
// a sleep lock between attach and detach, and whoever slept has to look at the state afresh.
KERNEL_BEGIN

ListHead<udv_object> udv_objects;

namespace {

void
udv_pginit(void)
{
	list_init(&udv_objects);
}

void
udv_pgref(struct uvm_object *uobj)
{
	uobj->uo_refcnt++;
}

void
udv_pgdetach(struct uvm_object *uobj)
{
	auto *udv = reinterpret_cast<struct udv_object *>(uobj);
	for (;;) {
		// Tested again after each sleep: an attach that held the object has added a reference, so
		// this may no longer be the last one.
		if (uobj->uo_refcnt > 1) {
			uobj->uo_refcnt--;
			return;
		}
		if ((udv->u_flags & UDV_HELD) == 0)
			break;
		udv->u_flags |= UDV_WANTED;
		(void)tsleep(udv, PVM, "udv_detach", 0);
	}
	// The object leaves the list before the wakeup, so an attach that was waiting rescans, does
	// not find it and makes a new one.
	list_remove(udv, &udv_object::u_list);
	if (udv->u_flags & UDV_WANTED)
		wakeup(udv);
	free(udv, M_TEMP);
}

/* The entries that refuse every mapping. */
bool
refuses_mmap(paddr_t (*mapfn)(dev_t, off_t, int))
{
	// A driver without mapping support may have either no entry or the enodev stub, so both are
	// checked before d_mmap is called.
	return mapfn == nullptr || mapfn == static_cast<paddr_t (*)(dev_t, off_t, int)>(enodev);
}

int
udv_pgfault(struct uvm_faultctx *ufi, vaddr_t vaddr, struct vm_page **pps, int npages,
    int centeridx, int, int access_type, int flags)
{
	struct uvm_map_entry *entry = ufi->entry;
	struct uvm_object *uobj = entry->object.uvm_obj;
	auto *udv = reinterpret_cast<struct udv_object *>(uobj);

	/* 1. Device memory is never copied. */
	if (UVM_ET_ISCOPYONWRITE(entry)) {
		// The fault arrives with its locks held, and each return path of this function releases
		// them.
		uvmfault_unlockall(ufi, entry->overlay.amap, uobj, nullptr);
		return EIO;
	}
	/* 2. */
	dev_t device = udv->u_device;
	const struct cdevsw *cdev = cdevsw_lookup(device);
	if (cdev == nullptr || refuses_mmap(cdev->d_mmap)) {
		uvmfault_unlockall(ufi, entry->overlay.amap, uobj, nullptr);
		return EIO;
	}
	/* 3. */
	off_t curr_offset = entry->offset + (off_t)(vaddr - entry->start);
	// vaddr belongs to pps[0]: for an entry starting at 0x10000 with offset 0x4000, a vaddr of
	// 0x12000 asks the device for offset 0x6000.
	vaddr_t curr_va = vaddr;
	int retval = 0;
	/* 4. */
	for (int lcv = 0; lcv < npages; lcv++, curr_offset += PAGE_SIZE, curr_va += PAGE_SIZE) {
		// Unless the whole range is wanted, only the page that faulted is entered, not its
		// neighbours.
		if ((flags & PGO_WHOLEOBJ) == 0 && lcv != centeridx)
			continue;
		if (pps[lcv] == PGO_DONTCARE)
			continue;
		paddr_t cookie = cdev->d_mmap(device, curr_offset, access_type);
		// The device can refuse a page even though attach checked the range. Pages entered earlier
		// in the loop stay mapped.
		if (cookie == (paddr_t)-1) {
			retval = EIO;
			break;
		}
		paddr_t pa = pmap_phys_address((int)cookie);
		// PMAP_CANFAIL turns a shortage of memory into an error return. The locks are dropped
		// before waiting for memory, and ERESTART has the fault tried again.
		if (pmap_enter(ufi->orig_map->pmap, curr_va, pa, entry->prot,
		    PMAP_CANFAIL | entry->prot) != 0) {
			uvmfault_unlockall(ufi, entry->overlay.amap, uobj, nullptr);
			uvm_wait("udv_fault");
			return ERESTART;
		}
	}
	/* 5. */
	uvmfault_unlockall(ufi, entry->overlay.amap, uobj, nullptr);
	return retval;
}

} // namespace

const struct uvm_pagerops uvm_deviceops = {
	udv_pginit, udv_pgref, udv_pgdetach, udv_pgfault, nullptr, nullptr,
};

// Returns the object with a reference for the caller. A size of 0 passes the range checks without
// asking the device about any page.
struct uvm_object *
udv_attach(dev_t *devp, int prot, off_t off, vsize_t size)
{
	dev_t device = *devp;
	/* 1. */
	const struct cdevsw *cdev = cdevsw_lookup(device);
	if (cdev == nullptr || refuses_mmap(cdev->d_mmap))
		return nullptr;
	/* 2. The range is stepped unsigned; an end past the largest offset is refused. */
	if (off < 0)
		return nullptr;
	uint64_t start = (uint64_t)off, end = start + (uint64_t)size;
	// The first test catches wraparound; the second refuses, for example, offset
	// 0x7ffffffffffff000 with size 0x2000, whose end no off_t can express.
	if (end < start || end > (uint64_t)0x7fffffffffffffffULL)
		return nullptr;
	/* 3. */
	for (uint64_t o = start; o < end; o += PAGE_SIZE)
		if (cdev->d_mmap(device, (off_t)o, prot) == (paddr_t)-1)
			return nullptr;
	/* 4. */
	for (;;) {
		struct udv_object *lcv;
		for (lcv = list_first(&udv_objects); lcv != nullptr;
		    lcv = list_next(lcv, &udv_object::u_list))
			if (lcv->u_device == device)
				break;
		if (lcv != nullptr) {
			// The scan starts over after the sleep because the object may have been freed
			// meanwhile.
			if (lcv->u_flags & UDV_HELD) {
				lcv->u_flags |= UDV_WANTED;
				(void)tsleep(lcv, PVM, "udv_attach", 0);
				continue;
			}
			lcv->u_flags |= UDV_HELD;
			lcv->u_obj.uo_refcnt++;
			if (lcv->u_flags & UDV_WANTED)
				wakeup(lcv);
			lcv->u_flags &= ~(UDV_WANTED | UDV_HELD);
			return &lcv->u_obj;
		}
		auto *udv = static_cast<struct udv_object *>(malloc(sizeof(struct udv_object),
		    M_TEMP, M_WAITOK));
		/* The allocation may have slept: another attach may have made the object. */
		for (lcv = list_first(&udv_objects); lcv != nullptr;
		    lcv = list_next(lcv, &udv_object::u_list))
			if (lcv->u_device == device)
				break;
		// The spare is freed and the loop restarted, so that the existing object gets its
		// reference through the hold protocol above.
		if (lcv != nullptr) {
			free(udv, M_TEMP);
			continue;
		}
		udv->u_obj.objlock = 0;
		udv->u_obj.pgops = &uvm_deviceops;
		tailq_init(&udv->u_obj.memq);
		udv->u_obj.uo_npages = 0;
		// The count of 1 is the caller's reference. Nothing sleeps between the second scan and the
		// insertion, which keeps it to one object per device.
		udv->u_obj.uo_refcnt = 1;
		udv->u_flags = 0;
		udv->u_device = device;
		list_insert_head(&udv_objects, udv, &udv_object::u_list);
		return &udv->u_obj;
	}
}

KERNEL_END
