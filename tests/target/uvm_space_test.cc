// Address spaces on the board: copies into another space through uvm_io where its 32-bit
// addresses end or wrap, a fork's copy-on-write seen through those copies, and a short
// seeded oracle of spaces, forks and copies.
#include "ktest.h"
#include "kern/errno.h"
#include "kern/param.h"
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

namespace {

/*
 * A short oracle with the board's pointers: three address spaces of sixteen private
 * anonymous pages at most, seeded maps, unmaps, forks, exits and cross-space reads and
 * writes of one byte per page, against a model of that byte.
 */
constexpr int NSPACE = 3, NPAGE = 16;
constexpr vaddr_t OBASE = 0x10000000;

struct OracleSpace {
	struct vmspace *vm;
	bool mapped[NPAGE];
	uint8_t byte[NPAGE];
};

uint32_t oracle_seed;
uint32_t next_rand() { return oracle_seed = oracle_seed * 1103515245u + 12345u; }
vaddr_t page_va(int i) { return OBASE + (vaddr_t)i * PAGE_SIZE + (vaddr_t)(i * 37 % 4096); }

} // namespace

void
uvm_space_oracle(int *failures)
{
	OracleSpace sp[NSPACE] = {};
	oracle_seed = 7;
	sp[0].vm = uvmspace_alloc(0, VM_MAXUSER_ADDRESS);
	for (int step = 0; step < 400 && *failures == 0; step++) {
		int s = (int)(next_rand() >> 16) % NSPACE, i = (int)(next_rand() >> 16) % NPAGE;
		int op = (int)(next_rand() >> 16) % 8;
		OracleSpace &o = sp[s];
		if (o.vm == nullptr) {
			o.vm = uvmspace_alloc(0, VM_MAXUSER_ADDRESS);
			continue;
		}
		uint32_t moved;
		uint8_t v = (uint8_t)(next_rand() >> 16);
		switch (op) {
		case 0: {
			if (o.mapped[i])
				break;
			vaddr_t va = OBASE + (vaddr_t)i * PAGE_SIZE;
			KT_CHECK_EQ(uvm_map(&o.vm->vm_map, &va, PAGE_SIZE, nullptr, -1, 0,
			    UVM_MAPFLAG(VM_PROT_READ | VM_PROT_WRITE, VM_PROT_ALL, INH_COPY, 0,
			    UVM_FLAG_FIXED | UVM_FLAG_COW)), 0);
			o.mapped[i] = true;
			o.byte[i] = 0;
			break;
		}
		case 1:
			uvm_unmap1(&o.vm->vm_map, OBASE + (vaddr_t)i * PAGE_SIZE,
			    OBASE + (vaddr_t)(i + 1) * PAGE_SIZE, 0);
			o.mapped[i] = false;
			break;
		case 2: {
			int t = (s + 1) % NSPACE;
			if (sp[t].vm != nullptr)
				uvmspace_free(sp[t].vm);
			sp[t] = o;
			sp[t].vm = uvmspace_fork(o.vm);
			break;
		}
		case 3:
			if (s != 0) {
				uvmspace_free(o.vm);
				o = OracleSpace{};
			}
			break;
		case 4: case 5:
			KT_CHECK_EQ(io(o.vm, (uint32_t)page_va(i), &v, 1, true, &moved),
			    o.mapped[i] ? 0 : EINVAL);
			if (o.mapped[i])
				o.byte[i] = v;
			break;
		default:
			v = 0xee;
			KT_CHECK_EQ(io(o.vm, (uint32_t)page_va(i), &v, 1, false, &moved),
			    o.mapped[i] ? 0 : EINVAL);
			if (o.mapped[i])
				KT_CHECK_EQ(v, o.byte[i]);
			break;
		}
		for (OracleSpace &c : sp) {
			if (c.vm == nullptr)
				continue;
			vsize_t n = 0;
			for (bool m : c.mapped)
				n += m ? PAGE_SIZE : 0;
			KT_CHECK_EQ(c.vm->vm_map.size, n);
			KT_CHECK_EQ(_uvm_tree_sanity(&c.vm->vm_map, "board oracle"), 0);
		}
	}
	for (OracleSpace &c : sp)
		if (c.vm != nullptr)
			uvmspace_free(c.vm);
}
