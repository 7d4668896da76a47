// The working-directory call from user mode: a process made by fork1, whose current
// directory is a directory two levels down in the test file system, enters a MIPS routine
// that asks for its path (system call 296) into a roomy buffer and into one of 2 bytes.
// The results land in its stack record, which an exit hook reads before the space goes.
#include "ktest.h"
#include "lwp_world.h"
#include "user_space.h"
#include "kern/errno.h"
#include "kern/filedesc.h"
#include "kern/fork.h"
#include "kern/hooks.h"
#include "kern/lwp.h"
#include "kern/mount.h"
#include "kern/proc.h"
#include "kern/signal.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "kern/wait.h"
#include "machine/vmparam.h"
#include "../common/testfs.h"

void vfs_start_once();

// s0: the record (sp). Result i of the routine's calls: v0 at 0x100 + 8i, a3 after it.
asm(".text\n.set push\n.set noreorder\n.set noat\n.set mips3\n"
    ".globl ucwd_prog\n.globl ucwd_prog_end\n"
    ".macro SYS num, slot\n"
    "	li $2, \\num\n syscall\n"
    "	sw $2, (0x100 + 8 * \\slot)($16)\n sw $7, (0x104 + 8 * \\slot)($16)\n"
    ".endm\n"
    "ucwd_prog:\n"
    "	move $16, $29\n"
    "	addiu $4, $16, 0x200\n li $5, 64\n SYS 296, 0\n"		// __getcwd(buf, 64)
    "	addiu $4, $16, 0x240\n li $5, 2\n SYS 296, 1\n"		// __getcwd(buf2, 2)
    "	li $4, 0\n li $2, 1\n syscall\n break\n"			// exit(0)
    "ucwd_prog_end:\n"
    ".set pop\n");

extern "C" char ucwd_prog[], ucwd_prog_end[];

namespace {

constexpr uint32_t UCODE = 0x00400000;
constexpr uint32_t USTACK = USRSTACK - PAGE_SIZE;
constexpr uint32_t URECORD = USTACK + PAGE_SIZE - 1024;
constexpr int NCALLS = 2;

struct Record {
	uint32_t pad[64];
	struct { uint32_t v0, a3; } r[NCALLS];		// 0x100
	uint32_t pad1[64 - 2 * NCALLS];
	char buf[64];					// 0x200
	char buf2[16];					// 0x240
};
static_assert(offsetof(Record, r) == 0x100 && offsetof(Record, buf) == 0x200 &&
    offsetof(Record, buf2) == 0x240);

struct {
	struct proc *main;
	struct vnode *cwd;
	int setup_error;
	Record rec;
	int rec_error;
} uc;

void
exit_seen(struct proc *p, void *)
{
	if (uc.main == nullptr || p != uc.main)
		return;
	uc.rec_error = userspace::space_io(p->p_vmspace, URECORD, &uc.rec, sizeof uc.rec,
	    UIO_READ);
}

void
ucwd_start(void *)
{
	struct lwp *l = curlwp;
	struct proc *p = l->l_proc;
	struct vmspace *vm = p->p_vmspace;
	vm->vm_stack_limit_addr = USRSTACK - MAXSSIZ;
	vm->vm_stack_top_addr = USRSTACK;
	// Its own record (fork copied the parent's): the current directory is the test's.
	struct cwdinfo *cwdi = p->p_cwdi;
	if (cwdi->cwdi_curdir != nullptr)
		vrele(cwdi->cwdi_curdir);
	vref(uc.cwd);
	cwdi->cwdi_curdir = uc.cwd;
	static Record rec;
	memset(&rec, 0xa5, sizeof rec);
	const size_t len = (size_t)(ucwd_prog_end - ucwd_prog);
	if (len > PAGE_SIZE ||
	    userspace::map_page(vm, UCODE, VM_PROT_READ | VM_PROT_EXECUTE) != 0 ||
	    userspace::map_page(vm, USTACK, VM_PROT_READ | VM_PROT_WRITE) != 0 ||
	    userspace::space_io(vm, UCODE, ucwd_prog, len, UIO_WRITE) != 0 ||
	    userspace::space_io(vm, URECORD, &rec, sizeof rec, UIO_WRITE) != 0) {
		uc.setup_error = 1;
		exit1(l, 0);
	}
	userspace::enter_user(l, URECORD, UCODE);
}

} // namespace

void
user_getcwd(int *failures)
{
	struct proc *const init = initproc;
	KT_CHECK(init != nullptr);
	if (init == nullptr)
		return;
	vfs_start_once();
	struct mount *mp;
	KT_CHECK_EQ(testfs_mount_new(&mp), 0);
	ino_t r = static_cast<struct testfs_mount *>(mp->mnt_data)->tm_root;
	ino_t d = testfs_make(mp, r, "usr", VDIR, 0755, NODEV);
	ino_t sub = testfs_make(mp, d, "local", VDIR, 0755, NODEV);
	struct vnode *root, *cwd;
	KT_CHECK_EQ(testfs_vfsops.vfs_root(mp, &root), 0);
	VOP_UNLOCK(root, 0);
	KT_CHECK_EQ(testfs_vget(mp, sub, &cwd), 0);
	VOP_UNLOCK(cwd, 0);
	struct vnode *saved_root = rootvnode;
	rootvnode = root;

	memset(&uc, 0, sizeof uc);
	uc.cwd = cwd;
	void *const hook = exithook_establish(exit_seen, nullptr);
	struct proc *m = nullptr;
	KT_CHECK_EQ(fork1(&lwp0, 0, SIGCHLD, nullptr, 0, ucwd_start, nullptr, nullptr, &m), 0);
	if (m != nullptr) {
		uc.main = m;
		const pid_t mpid = m->p_pid;
		for (int t = 0; t < 500 && m->p_stat != SZOMB; t++)
			lwpworld::settle();
		KT_CHECK_EQ(m->p_stat, SZOMB);
		KT_CHECK_EQ(uc.setup_error, 0);
		KT_CHECK_EQ(uc.rec_error, 0);
		if (m->p_stat == SZOMB) {
			const Record &rec = uc.rec;
			KT_CHECK_EQ(rec.r[0].v0, 11u);	// "/usr/local" and its NUL
			KT_CHECK_EQ(rec.r[0].a3, 0u);
			KT_CHECK_EQ(memcmp(rec.buf, "/usr/local", 11), 0);
			KT_CHECK_EQ(rec.r[1].v0, (uint32_t)ERANGE);
			KT_CHECK_EQ(rec.r[1].a3, 1u);
			KT_CHECK_EQ((uint8_t)rec.buf2[0], 0xa5u);	// nothing written
			struct proc *c = nullptr;
			KT_CHECK_EQ(find_stopped_child(init, mpid, WNOHANG, &c), 0);
			if (c == m)
				proc_free(c);
		}
	}
	exithook_disestablish(hook);
	KT_CHECK_EQ(cwd->v_usecount, 1);	// the exit gave the process's reference back
	rootvnode = saved_root;
	vrele(cwd);
	vrele(root);
	KT_CHECK_EQ(testfs_unmount(mp, VFLUSH_FORCE), 0);
}
