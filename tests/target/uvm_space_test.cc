// Address spaces on the board: copies into another space through uvm_io where its 32-bit
// addresses end or wrap, and a fork's copy-on-write seen through those copies.
#include "ktest.h"
#include "kern/errno.h"
#include "kern/uio.h"
#include "machine/vmparam.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_vmspace.h"

namespace {

int io(struct vmspace *vm, uint32_t off, void *buf, uint32_t len, bool write, uint32_t *moved)
{
	struct iovec iov = {buf, len};
	struct uio uio = {&iov, 1, (off_t)off, len, UIO_SYSSPACE, write ? UIO_WRITE : UIO_READ,
	    nullptr};
	int error = uvm_io(&vm->vm_map, &uio);
	*moved = len - uio.uio_resid;
	return error;
}

char buf[0x2000];

} // namespace

void
uvm_space_io(int *failures)
{
	struct vmspace *vm = uvmspace_alloc(0, VM_MAXUSER_ADDRESS);
	vaddr_t va = 0x7fffe000;
	KT_CHECK_EQ(uvm_map(&vm->vm_map, &va, 0x2000, nullptr, -1, 0,
	    UVM_MAPFLAG(VM_PROT_READ | VM_PROT_WRITE, VM_PROT_ALL, INH_COPY, 0,
	    UVM_FLAG_FIXED | UVM_FLAG_COW)), 0);
	uint32_t moved = 0;
	for (int i = 0; i < 0x2000; i++)
		buf[i] = (char)(i * 7 + 1);
	KT_CHECK_EQ(io(vm, 0x7fffe000, buf, 0x2000, true, &moved), 0);
	KT_CHECK_EQ(moved, 0x2000u);

	/* The last page of user space: only it is copied. */
	memset(buf, 0, sizeof buf);
	KT_CHECK_EQ(io(vm, 0x7ffff000, buf, 0x2000, false, &moved), 0);
	KT_CHECK_EQ(moved, 0x1000u);
	KT_CHECK_EQ(buf[0], (char)(0x1000 * 7 + 1));
	KT_CHECK_EQ(buf[0xfff], (char)(0x1fff * 7 + 1));
	KT_CHECK_EQ(buf[0x1000], 0);
	/* At the end of user space: nothing, no error; past the 32-bit top: EIO. */
	KT_CHECK_EQ(io(vm, 0x80000000u, buf, 0x2000, false, &moved), 0);
	KT_CHECK_EQ(moved, 0u);
	KT_CHECK_EQ(io(vm, 0xfffff000u, buf, 0x2000, false, &moved), EIO);
	KT_CHECK_EQ(moved, 0u);

	/* A fork: the child sees the parent's data, and each side's writes are its own. */
	struct vmspace *child = uvmspace_fork(vm);
	char c = 0x5a;
	KT_CHECK_EQ(io(child, 0x7fffe010, &c, 1, true, &moved), 0);
	char p = 0, q = 0;
	KT_CHECK_EQ(io(vm, 0x7fffe010, &p, 1, false, &moved), 0);
	KT_CHECK_EQ(p, (char)(0x10 * 7 + 1));
	KT_CHECK_EQ(io(child, 0x7fffe010, &q, 1, false, &moved), 0);
	KT_CHECK_EQ(q, 0x5a);
	KT_CHECK_EQ(io(child, 0x7ffff010, &q, 1, false, &moved), 0);
	KT_CHECK_EQ(q, (char)(0x1010 * 7 + 1));
	KT_CHECK_EQ(child->vm_map.size, 0x2000u);

	uvmspace_free(child);
	uvmspace_free(vm);
}
