// Local sockets by path name from user mode: a process made by fork1 over the test file
// system binds a stream socket to "/srv", listens, connects a second one and accepts it,
// moves a pattern across; binds a datagram socket to "/dg" and sends to it by name; and
// finds a stream connect to the datagram name refused. The results land in its stack
// record, which an exit hook reads before the space goes.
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
#include "kern/socket.h"
#include "kern/un.h"
#include "kern/file.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "kern/wait.h"
#include "machine/vmparam.h"
#include "../common/testfs.h"

void vfs_start_once();

// s0: the record (sp). Result i of the routine's calls: v0 at 0x100 + 8i, a3 after it.
asm(".text\n.set push\n.set noreorder\n.set noat\n.set mips3\n"
    ".globl upath_prog\n.globl upath_prog_end\n"
    ".macro SYS num, slot\n"
    "	li $2, \\num\n syscall\n"
    "	sw $2, (0x100 + 8 * \\slot)($16)\n sw $7, (0x104 + 8 * \\slot)($16)\n"
    ".endm\n"
    "upath_prog:\n"
    "	move $16, $29\n"
    "	li $4, 1\n li $5, 1\n li $6, 0\n SYS 97, 0\n"				// socket
    "	lw $4, 0x100($16)\n addiu $5, $16, 0x200\n li $6, 6\n SYS 104, 1\n"	// bind /srv
    "	lw $4, 0x100($16)\n li $5, 5\n SYS 106, 2\n"				// listen
    "	li $4, 1\n li $5, 1\n li $6, 0\n SYS 97, 3\n"				// socket
    "	lw $4, 0x118($16)\n addiu $5, $16, 0x200\n li $6, 6\n SYS 98, 4\n"	// connect
    "	lw $4, 0x100($16)\n li $5, 0\n li $6, 0\n SYS 30, 5\n"			// accept
    "	lw $4, 0x118($16)\n addiu $5, $16, 0x240\n li $6, 4\n SYS 4, 6\n"	// write
    "	lw $4, 0x128($16)\n addiu $5, $16, 0x250\n li $6, 16\n SYS 3, 7\n"	// read
    "	li $4, 1\n li $5, 2\n li $6, 0\n SYS 97, 8\n"				// datagram
    "	lw $4, 0x140($16)\n addiu $5, $16, 0x210\n li $6, 5\n SYS 104, 9\n"	// bind /dg
    "	li $4, 1\n li $5, 2\n li $6, 0\n SYS 97, 10\n"
    "	lw $4, 0x150($16)\n addiu $5, $16, 0x240\n li $6, 4\n li $7, 0\n"
    "	SYS 133, 11\n"							// sendto /dg
    "	lw $4, 0x140($16)\n addiu $5, $16, 0x260\n li $6, 16\n SYS 3, 12\n"	// read
    "	li $4, 1\n li $5, 1\n li $6, 0\n SYS 97, 13\n"
    "	lw $4, 0x168($16)\n addiu $5, $16, 0x210\n li $6, 5\n SYS 98, 14\n"	// refused
    "	li $4, 0\n li $2, 1\n syscall\n break\n"				// exit(0)
    "upath_prog_end:\n"
    ".set pop\n");

extern "C" char upath_prog[], upath_prog_end[];

namespace {

constexpr uint32_t UCODE = 0x00400000;
constexpr uint32_t USTACK = USRSTACK - PAGE_SIZE;
constexpr uint32_t URECORD = USTACK + PAGE_SIZE - 1024;
constexpr int NCALLS = 15;

struct Record {
	uint32_t pad[4];
	uint32_t to, tolen;				// 0x10: sendto's fifth and sixth
	uint32_t pad0[58];
	struct { uint32_t v0, a3; } r[NCALLS];		// 0x100
	uint32_t pad1[64 - 2 * NCALLS];
	uint8_t srv[16];				// 0x200: {6, AF_LOCAL, "/srv"}
	uint8_t dg[16];					// 0x210: {5, AF_LOCAL, "/dg"}
	uint32_t pad2[8];
	char pattern[16];				// 0x240
	char buf[16];					// 0x250
	char buf2[16];					// 0x260
};
static_assert(offsetof(Record, to) == 0x10 && offsetof(Record, r) == 0x100 &&
    offsetof(Record, srv) == 0x200 && offsetof(Record, dg) == 0x210 &&
    offsetof(Record, pattern) == 0x240 && offsetof(Record, buf) == 0x250 &&
    offsetof(Record, buf2) == 0x260);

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
upath_start(void *)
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
	const uint8_t srv[] = {6, AF_LOCAL, '/', 's', 'r', 'v', 0};
	const uint8_t dg[] = {5, AF_LOCAL, '/', 'd', 'g', 0};
	memset(rec.srv, 0, sizeof rec.srv);
	memcpy(rec.srv, srv, sizeof srv);
	memset(rec.dg, 0, sizeof rec.dg);
	memcpy(rec.dg, dg, sizeof dg);
	rec.to = URECORD + 0x210;
	rec.tolen = 5;
	memcpy(rec.pattern, "ping", 4);
	const size_t len = (size_t)(upath_prog_end - upath_prog);
	if (len > PAGE_SIZE ||
	    userspace::map_page(vm, UCODE, VM_PROT_READ | VM_PROT_EXECUTE) != 0 ||
	    userspace::map_page(vm, USTACK, VM_PROT_READ | VM_PROT_WRITE) != 0 ||
	    userspace::space_io(vm, UCODE, upath_prog, len, UIO_WRITE) != 0 ||
	    userspace::space_io(vm, URECORD, &rec, sizeof rec, UIO_WRITE) != 0) {
		uc.setup_error = 1;
		exit1(l, 0);
	}
	userspace::enter_user(l, URECORD, UCODE);
}

} // namespace

void
user_local_socket_paths(int *failures)
{
	struct proc *const init = initproc;
	KT_CHECK(init != nullptr);
	if (init == nullptr)
		return;
	vfs_start_once();
	const int files0 = nfiles;
	struct mount *mp;
	KT_CHECK_EQ(testfs_mount_new(&mp), 0);
	ino_t r = static_cast<struct testfs_mount *>(mp->mnt_data)->tm_root;
	struct vnode *root;
	KT_CHECK_EQ(testfs_vfsops.vfs_root(mp, &root), 0);
	VOP_UNLOCK(root, 0);
	struct vnode *saved_root = rootvnode;
	rootvnode = root;

	memset(&uc, 0, sizeof uc);
	uc.cwd = root;
	void *const hook = exithook_establish(exit_seen, nullptr);
	struct proc *m = nullptr;
	KT_CHECK_EQ(fork1(&lwp0, 0, SIGCHLD, nullptr, 0, upath_start, nullptr, nullptr, &m), 0);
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
			auto ok = [&](int i, uint32_t v0) {
				if (rec.r[i].v0 != v0 || rec.r[i].a3 != 0) {
					printf("  call %d: v0 %u a3 %u, expected %u\n", i,
					    (unsigned)rec.r[i].v0, (unsigned)rec.r[i].a3, (unsigned)v0);
					++*failures;
				}
			};
			ok(1, 0);	// bind "/srv"
			ok(2, 0);	// listen
			ok(4, 0);	// connect by the name
			KT_CHECK(rec.r[5].a3 == 0 && (int32_t)rec.r[5].v0 > (int32_t)rec.r[3].v0);
			ok(6, 4);
			ok(7, 4);
			KT_CHECK_EQ(memcmp(rec.buf, "ping", 4), 0);
			ok(9, 0);	// bind "/dg"
			ok(11, 4);	// sendto "/dg"
			ok(12, 4);
			KT_CHECK_EQ(memcmp(rec.buf2, "ping", 4), 0);
			KT_CHECK_EQ(rec.r[14].v0, (uint32_t)EPROTOTYPE);
			KT_CHECK_EQ(rec.r[14].a3, 1u);
			struct proc *c = nullptr;
			KT_CHECK_EQ(find_stopped_child(init, mpid, WNOHANG, &c), 0);
			if (c == m)
				proc_free(c);
		}
	}
	exithook_disestablish(hook);
	// The names stay as socket files; the sockets in them went with the process.
	int socks = 0;
	for (auto &n : testfs_nodes)
		if (n.tn_used && n.tn_mount == mp && n.tn_parent == r && n.tn_type == VSOCK) {
			socks++;
			KT_CHECK(n.tn_vnode == nullptr || n.tn_vnode->v_socket == nullptr);
		}
	KT_CHECK_EQ(socks, 2);
	KT_CHECK_EQ(nfiles, files0);
	KT_CHECK_EQ(root->v_usecount, 1);
	rootvnode = saved_root;
	vrele(root);
	KT_CHECK_EQ(testfs_unmount(mp, VFLUSH_FORCE), 0);
}
