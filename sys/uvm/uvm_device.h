/* The device pager: character devices mapped page by page through their mmap entry. */
#ifndef _UVM_UVM_DEVICE_H_
#define _UVM_UVM_DEVICE_H_

#include "kern/types.h"
#include "kern/queue.h"
#include "uvm/uvm_object.h"

KERNEL_BEGIN

/* One per mapped device, shared by all its mappings. */
struct udv_object {
	struct uvm_object	u_obj;		/* first: pgops is uvm_deviceops */
	int			u_flags;
	dev_t			u_device;
	ListEntry<udv_object>	u_list;		/* on udv_objects */
};
#define UDV_HELD	0x1	/* an attach is working on the object */
#define UDV_WANTED	0x2	/* somebody waits for the hold to end */

extern ListHead<udv_object> udv_objects;

/* The object of the device, or null when [off, off + size) cannot be mapped with prot. */
struct uvm_object *udv_attach(dev_t *devp, int prot, off_t off, vsize_t size);

KERNEL_END

#endif
