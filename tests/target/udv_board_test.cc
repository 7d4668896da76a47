// A test character device mapped into a process on the board: its mmap entry hands out
// two pages of this case's own and refuses every other offset. The process, with the
// device's vnode mapped shared by uvm_mmap, loads a word the kernel left there and stores
// two of its own, one per page; the kernel sees them through the pages' direct mapping.
// One device object serves the mapping while the process lives; it is gone once the
// process is reaped.
#include "ktest.h"
#include "lwp_world.h"
#include "user_space.h"
#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/exec.h"
#include "kern/fork.h"
#include "kern/hooks.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/signal.h"
#include "kern/vnode.h"
#include "kern/wait.h"
#include "machine/cache.h"
#include "machine/vmparam.h"
#include "uvm/uvm_device.h"
#include "uvm/uvm_mmap.h"
#include "uvm/uvm_page.h"

// s0: the record. Page 0 of the device is at 0x20000000.
asm(".text\n.set push\n.set noreorder\n.set noat\n.set mips3\n"
    ".globl udv_user\n.globl udv_user_end\n"
    "udv_user:\n"
    "	addiu $16, $29, 64\n"
    "	lui $8, 0x2000\n"
    "	lw $9, 16($8)\n sw $9, 0($16)\n"
    "	lui $9, 0x1122\n ori $9, $9, 0x3344\n sw $9, 0($8)\n"
    "	lui $10, 0x2000\n ori $10, $10, 0x1008\n"
    "	lui $9, 0x5566\n ori $9, $9, 0x7788\n sw $9, 0($10)\n"
    "	lw $11, 0($8)\n sw $11, 4($16)\n"
    "	li $4, 0\n li $2, 1\n syscall\n break\n"
    "udv_user_end:\n"
    ".set pop\n");

extern "C" char udv_user[], udv_user_end[];

namespace {

constexpr uint32_t UCODE = 0x00400000;
constexpr uint32_t UDEV = 0x20000000;
constexpr uint32_t USTACK = USRSTACK - PAGE_SIZE;
constexpr uint32_t URECORD = USTACK + PAGE_SIZE - 1024;
constexpr uint32_t USP = URECORD - 64;

struct vm_page *ud_pages[2];

paddr_t
ud_mmap(dev_t, off_t off, int)
{
	if (off < 0 || off >= 2 * PAGE_SIZE)
		return (paddr_t)-1;
	return VM_PAGE_TO_PHYS(ud_pages[off / PAGE_SIZE]) >> PAGE_SHIFT;
}

const struct cdevsw ud_cdevsw = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, ud_mmap, nullptr, D_OTHER};

struct {
	struct proc *main;
	struct vnode *vp;
	dev_t dev;
	int setup_error;
	int three_pages_error;	/* a range reaching the refused third page */
	int map_error;
	int objects_at_exit;	/* device objects of dev while the process ends */
	int refs_at_exit;
	uint32_t rec[2];
	int rec_error;
} ud;

int
device_objects(dev_t dev, int *refs)
{
	int n = 0;
	for (struct udv_object *u = list_first(&udv_objects); u != nullptr;
	    u = list_next(u, &udv_object::u_list))
		if (u->u_device == dev) {
			n++;
			*refs = u->u_obj.uo_refcnt;
		}
	return n;
}

void
ud_exit_seen(struct proc *p, void *)
{
	if (p != ud.main)
		return;
	ud.rec_error = userspace::space_io(p->p_vmspace, URECORD, ud.rec, sizeof ud.rec,
	    UIO_READ);
	ud.objects_at_exit = device_objects(ud.dev, &ud.refs_at_exit);
}

void
ud_start(void *)
{
	struct lwp *l = curlwp;
	struct vmspace *vm = l->l_proc->p_vmspace;
	vm->vm_stack_limit_addr = USRSTACK - MAXSSIZ;
	vm->vm_stack_top_addr = USRSTACK;
	const size_t len = (size_t)(udv_user_end - udv_user);
	uint32_t rec[2] = {};
	if (len > PAGE_SIZE ||
	    userspace::map_page(vm, UCODE, VM_PROT_READ | VM_PROT_EXECUTE) != 0 ||
	    userspace::map_page(vm, USTACK, VM_PROT_READ | VM_PROT_WRITE) != 0 ||
	    userspace::space_io(vm, UCODE, udv_user, len, UIO_WRITE) != 0 ||
	    userspace::space_io(vm, URECORD, rec, sizeof rec, UIO_WRITE) != 0) {
		ud.setup_error = 1;
		exit1(l, 0);
	}
	const int rw = VM_PROT_READ | VM_PROT_WRITE;
	vaddr_t va = UDEV;
	ud.three_pages_error = uvm_mmap(&vm->vm_map, &va, 3 * PAGE_SIZE, rw, rw,
	    MAP_SHARED | MAP_FIXED, ud.vp, 0, 0);
	va = UDEV;
	ud.map_error = uvm_mmap(&vm->vm_map, &va, 2 * PAGE_SIZE, rw, rw, MAP_SHARED | MAP_FIXED,
	    ud.vp, 0, 0);
	if (ud.map_error != 0)
		exit1(l, 0);
	userspace::enter_user(l, USP, UCODE);
}

uint32_t
device_word(int page, uint32_t off)
{
	return *reinterpret_cast<volatile uint32_t *>(
	    MIPS_PHYS_TO_KSEG1(VM_PAGE_TO_PHYS(ud_pages[page]) + off));
}

} // namespace

void
udv_board_user(int *failures)
{
	KT_CHECK(initproc != nullptr);
	if (initproc == nullptr)
		return;
	memset(&ud, 0, sizeof ud);
	for (auto &pg : ud_pages) {
		pg = uvm_pagealloc(nullptr, 0, nullptr, UVM_PGA_ZEROFILL);
		KT_CHECK(pg != nullptr);
		if (pg == nullptr)
			return;
	}
	mips_dcache_wbinv_all();
	*reinterpret_cast<volatile uint32_t *>(
	    MIPS_PHYS_TO_KSEG1(VM_PAGE_TO_PHYS(ud_pages[0]) + 16)) = 0xcafe0016;
	int bmajor = -1, cmajor = -1;
	KT_CHECK_EQ(devsw_attach("udvtest", nullptr, &bmajor, &ud_cdevsw, &cmajor), 0);
	ud.dev = makedev(cmajor, 0);
	KT_CHECK_EQ(cdevvp(ud.dev, &ud.vp), 0);
	if (ud.vp != nullptr) {
		void *const hook = exithook_establish(ud_exit_seen, nullptr);
		struct proc *m = nullptr;
		KT_CHECK_EQ(fork1(&lwp0, 0, SIGCHLD, nullptr, 0, ud_start, nullptr, nullptr, &m), 0);
		ud.main = m;
		for (int t = 0; m != nullptr && t < 1000 && m->p_stat != SZOMB; t++)
			lwpworld::settle();
		exithook_disestablish(hook);
		if (m != nullptr) {
			KT_CHECK_EQ(m->p_stat, SZOMB);
			KT_CHECK_EQ(m->p_xstat, 0);
			struct proc *c = nullptr;
			KT_CHECK_EQ(find_stopped_child(initproc, m->p_pid, WNOHANG, &c), 0);
			KT_CHECK(c == m);
			if (c == m)
				proc_free(c);
		}
		KT_CHECK_EQ(ud.setup_error, 0);
		KT_CHECK_EQ(ud.three_pages_error, EINVAL);
		KT_CHECK_EQ(ud.map_error, 0);
		KT_CHECK_EQ(ud.rec_error, 0);
		KT_CHECK_EQ(ud.rec[0], 0xcafe0016u);	/* the kernel's word, loaded by the process */
		KT_CHECK_EQ(ud.rec[1], 0x11223344u);	/* its own store, read back */
		mips_dcache_wbinv_all();
		KT_CHECK_EQ(device_word(0, 0), 0x11223344u);
		KT_CHECK_EQ(device_word(1, 8), 0x55667788u);
		KT_CHECK_EQ(device_word(1, 0), 0u);
		KT_CHECK_EQ(ud.objects_at_exit, 1);
		KT_CHECK_EQ(ud.refs_at_exit, 1);
		int refs = 0;
		KT_CHECK_EQ(device_objects(ud.dev, &refs), 0);
		vrele(ud.vp);
	}
	devsw_detach(nullptr, &ud_cdevsw);
	for (auto &pg : ud_pages)
		uvm_pagefree(pg);
}
