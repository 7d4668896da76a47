// execve on the board: forked processes run ELF programs through row 59 over the
// in-memory file stand-in, on real address spaces and the real context switch. The
// program is a MIPS routine packed into a two-segment ELF file with the native note; it
// checks the stack, the registers and its data and bss, and exits with the number of
// the first failed check (0 if none).
#include "ktest.h"
#include "lwp_world.h"
#include "user_space.h"
#include "../common/vnode_standin.h"
#include "userprog_images.h"
#include "kern/errno.h"
#include "kern/exec.h"
#include "kern/exec_elf.h"
#include "kern/fork.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/signal.h"
#include "kern/sysent.h"
#include "kern/vnode.h"
#include "kern/wait.h"
#include "machine/vmparam.h"

// argv {"chk", "a", "bb"}, envp {"X=1"}: checks 1-8 of the stack image and the segments.
asm(".text\n.set push\n.set mips3\n.set reorder\n"
    ".globl uexec_chk\n.globl uexec_chk_end\n"
    "uexec_chk:\n"
    "	move $16, $29\n"
    "	li $17, 2\n bne $4, $16, 9f\n"
    "	li $17, 1\n lw $8, 0($16)\n li $9, 3\n bne $8, $9, 9f\n"
    "	li $17, 3\n lw $8, 8($16)\n lbu $9, 0($8)\n li $10, 0x61\n bne $9, $10, 9f\n"
    "	li $17, 4\n lw $8, 12($16)\n lbu $9, 1($8)\n li $10, 0x62\n bne $9, $10, 9f\n"
    "	lbu $9, 2($8)\n bnez $9, 9f\n"
    "	li $17, 5\n lw $8, 20($16)\n lbu $9, 0($8)\n li $10, 0x58\n bne $9, $10, 9f\n"
    "	lbu $9, 2($8)\n li $10, 0x31\n bne $9, $10, 9f\n"
    "	li $17, 6\n lw $8, 28($16)\n bnez $8, 9f\n lw $8, 32($16)\n bnez $8, 9f\n"
    "	li $17, 7\n li $9, 0x7fffeff0\n bne $7, $9, 9f\n lw $8, 4($7)\n li $9, 3\n"
    "	bne $8, $9, 9f\n lw $8, 12($7)\n li $9, 1\n bne $8, $9, 9f\n"
    "	li $17, 8\n li $9, 0x411200\n lw $8, 0($9)\n li $10, 0x11223344\n bne $8, $10, 9f\n"
    "	li $9, 0x412000\n lw $8, 0($9)\n bnez $8, 9f\n"
    "	li $4, 0\n li $2, 1\n syscall\n break\n"
    "9:	move $4, $17\n li $2, 1\n syscall\n break\n"
    "uexec_chk_end:\n"
    ".set pop\n");

extern "C" char uexec_chk[], uexec_chk_end[];

namespace {

constexpr uint32_t CODE_OFF = 0x400, DATA_OFF = 0x1200, FILE_SIZE = 0x1300;
constexpr uint32_t UARGS = 0x10000000;

uint8_t g_prog[FILE_SIZE], g_short[FILE_SIZE];

void put16(uint8_t *b, uint32_t off, uint16_t v) { memcpy(b + off, &v, 2); }
void put32(uint8_t *b, uint32_t off, uint32_t v) { memcpy(b + off, &v, 4); }

void
phdr(uint8_t *b, int i, uint32_t type, uint32_t off, uint32_t va, uint32_t fsz, uint32_t msz,
    uint32_t flags, uint32_t align)
{
	uint32_t o = 52 + 32 * (uint32_t)i;
	const uint32_t w[8] = {type, off, va, va, fsz, msz, flags, align};
	for (int k = 0; k < 8; k++)
		put32(b, o + 4 * (uint32_t)k, w[k]);
}

/* The checker's file: text (headers, note, code) and data whose file part ends mid-page. */
void
build_program(uint8_t *b, uint32_t data_filesz)
{
	memset(b, 0, FILE_SIZE);
	memcpy(b, "\x7f" "ELF\x01\x01\x01", 7);
	put16(b, 16, 2);
	put16(b, 18, 8);
	put32(b, 20, 1);
	put32(b, 24, 0x400000 + CODE_OFF);
	put32(b, 28, 52);
	put16(b, 40, 52);
	put16(b, 42, 32);
	put16(b, 44, 3);
	uint32_t len = (uint32_t)(uexec_chk_end - uexec_chk);
	phdr(b, 0, PT_LOAD, 0, 0x400000, CODE_OFF + len, CODE_OFF + len, PF_R | PF_X, 0x1000);
	phdr(b, 1, PT_LOAD, DATA_OFF, 0x411200, data_filesz, 0x2000, PF_R | PF_W, 0x1000);
	phdr(b, 2, PT_NOTE, 0x200, 0x400200, 24, 24, PF_R, 4);
	put32(b, 0x200, 7);
	put32(b, 0x204, 4);
	put32(b, 0x208, 1);
	memcpy(b + 0x20c, "Vorlix", 7);
	memcpy(b + CODE_OFF, uexec_chk, len);
	put32(b, DATA_OFF, 0x11223344);
}

struct {
	const char *path;
	int error;		/* what sys_execve returned to the kernel half */
} ux;

void
uexec_start(void *)
{
	struct lwp *l = curlwp;
	struct vmspace *vm = l->l_proc->p_vmspace;
	/* The caller's strings and pointer arrays in a page of its own. */
	uint8_t page[256] = {};
	const char *strs[] = {ux.path, "chk", "a", "bb", "X=1"};
	uint32_t addr[5], at = UARGS + 64;
	for (int i = 0; i < 5; i++) {
		size_t n = strlen(strs[i]) + 1;
		memcpy(page + (at - UARGS), strs[i], n);
		addr[i] = at;
		at += (uint32_t)n;
	}
	const uint32_t vec[6] = {addr[1], addr[2], addr[3], 0, addr[4], 0};
	memcpy(page, vec, sizeof(vec));
	if (userspace::map_page(vm, UARGS, VM_PROT_READ | VM_PROT_WRITE) != 0 ||
	    userspace::space_io(vm, UARGS, page, sizeof(page), UIO_WRITE) != 0) {
		ux.error = -100;
		exit1(l, 0);
	}
	struct sys_execve_args a = {addr[0], UARGS, UARGS + 16};
	register_t rv[2];
	ux.error = sys_execve(l, &a, rv);
	if (ux.error != EJUSTRETURN)
		exit1(l, (0x7f << 8));
	/* Back through the fork return into the new program. */
}

/* Forks a process that execs path; its exit status, -1 if it did not end. */
int
run(const char *path, int *failures, int forkflags = 0)
{
	ux.path = path;
	ux.error = 0;
	struct proc *m = nullptr;
	KT_CHECK_EQ(fork1(&lwp0, forkflags, SIGCHLD, nullptr, 0, uexec_start, nullptr, nullptr,
	    &m), 0);
	if (m == nullptr)
		return -1;
	if (forkflags & FORK_PPWAIT) {
		/* The parent runs again only once the child's exec has replaced its image. */
		KT_CHECK_EQ(ux.error, EJUSTRETURN);
		KT_CHECK(m->p_flag & P_EXEC);
		KT_CHECK(!(m->p_flag & P_PPWAIT));
	}
	const pid_t pid = m->p_pid;
	for (int t = 0; t < 500 && m->p_stat != SZOMB; t++)
		lwpworld::settle();
	KT_CHECK_EQ(m->p_stat, SZOMB);
	if (m->p_stat != SZOMB)
		return -1;
	int status = m->p_xstat;
	struct proc *c = nullptr;
	KT_CHECK_EQ(find_stopped_child(initproc, pid, WNOHANG, &c), 0);
	KT_CHECK(c == m);
	if (c == m)
		proc_free(c);
	return status;
}

} // namespace

void vfs_start_once();

void
user_exec(int *failures)
{
	KT_CHECK(initproc != nullptr);
	if (initproc == nullptr)
		return;
	if (nexecs == 0)
		exec_init(1);
	/* The limits main sets; this image's process 0 keeps the unlimited ones otherwise. */
	struct rlimit saved[2] = {limit0.pl_rlimit[RLIMIT_STACK], limit0.pl_rlimit[RLIMIT_DATA]};
	limit0.pl_rlimit[RLIMIT_STACK].rlim_cur = 2 << 20;
	limit0.pl_rlimit[RLIMIT_DATA].rlim_cur = 64 << 20;
	vfs_start_once();	/* the stand-in's files are vnodes of the VFS layer */
	vnstandin::reset();
	build_program(g_prog, 0x10);
	build_program(g_short, 0x200);	/* the data's file part runs past the file's end */
	vnstandin::add({"/t/chk", g_prog, FILE_SIZE, VREG, 0755, 0, 0, 1, 0, 0});
	vnstandin::add({"/t/short", g_short, FILE_SIZE, VREG, 0755, 0, 0, 1, 0, 0});
	vnstandin::add({"/t/junk", g_prog + 1, 64, VREG, 0755, 0, 0, 1, 0, 0});

	/* The checker through row 59: every check passes. */
	KT_CHECK_EQ(run("/t/chk", failures), 0);
	KT_CHECK_EQ(ux.error, EJUSTRETURN);
	/* The checker of tests/userprog, built by the cross compiler. */
	vnstandin::add({"/t/uchk", userprog::chk, sizeof(userprog::chk), VREG, 0755, 0, 0, 1, 0, 0});
	KT_CHECK_EQ(run("/t/uchk", failures), 0);
	KT_CHECK_EQ(ux.error, EJUSTRETURN);
	/* With its interpreter, which checks AT_BASE and AT_PHDR and enters it at AT_ENTRY. */
	vnstandin::add({"/t/ld", userprog::ld, sizeof(userprog::ld), VREG, 0755, 0, 0, 1, 0, 0});
	vnstandin::add({"/t/uchkld", userprog::chkld, sizeof(userprog::chkld), VREG, 0755, 0, 0,
	    1, 0, 0});
	KT_CHECK_EQ(run("/t/uchkld", failures), 0);
	/* A script naming the script variant with one argument. */
	static const char script[] = "#!/t/uchks -x -e\n";
	vnstandin::add({"/t/uchks", userprog::chks, sizeof(userprog::chks), VREG, 0755, 0, 0, 1,
	    0, 0});
	vnstandin::add({"/t/s", reinterpret_cast<const uint8_t *>(script), sizeof(script) - 1,
	    VREG, 0755, 0, 0, 1, 0, 0});
	KT_CHECK_EQ(run("/t/s", failures), 0);
	/* A vfork child's parent waits for the exec. */
	KT_CHECK_EQ(run("/t/chk", failures, FORK_PPWAIT), 0);
	/* Errors before the old image goes come back to the caller. */
	KT_CHECK_EQ(run("/t/missing", failures), (0x7f << 8));
	KT_CHECK_EQ(ux.error, ENOENT);
	KT_CHECK_EQ(run("/t/junk", failures), (0x7f << 8));
	KT_CHECK_EQ(ux.error, ENOEXEC);
	/* A read past the file's end after it: the process ends as if killed, with EIO. */
	KT_CHECK_EQ(run("/t/short", failures), 0x506);
	KT_CHECK(lwpworld::run_queues_consistent());
	limit0.pl_rlimit[RLIMIT_STACK] = saved[0];
	limit0.pl_rlimit[RLIMIT_DATA] = saved[1];
}
