// execve, the format switch, the ELF and script formats and the load commands over the
// in-memory file stand-in, with real address spaces on the VM fixture.
#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "proc_world.h"
#include "exec_images.h"
#include "userprog_images.h"
#include "../uvm/uvm_space_fixture.h"
#include "../../common/vnode_standin.h"

#include "kern/exec.h"
#include "kern/ktrace.h"
#include "kern/exec_elf.h"
#include "kern/lwp.h"
#include "kern/filio.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/rootconf.h"
#include "kern/reboot.h"
#include "kern/resource.h"
#include "kern/pool.h"
#include "kern/savar.h"
#include "kern/sysent.h"
#include "kern/uio.h"
#include "machine/vmparam.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "machine/exec.h"
#include "machine/frame.h"
#include "machine/host.h"
#include "machine/pcb.h"
#include "machine/standin_pmap.h"
#include "machine/standin_proc.h"
#include "machine/switch.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_vmspace.h"
#include "kern/errno.h"	/* last: host headers define other numbers */

using namespace vx;
using execimg::Bytes;

/* A 16-byte trampoline for the trampoline cases: sigcode to esigcode. */
asm(".data\n.globl _ZN2vx7sigcodeE\n_ZN2vx7sigcodeE:\n"
    ".byte 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16\n"
    ".globl _ZN2vx8esigcodeE\n_ZN2vx8esigcodeE:\n.text\n");

namespace {

constexpr uint32_t SIGCODE_SIZE = 16;
constexpr uint32_t STACK_LIMIT = 2u << 20;	/* the fixture's stack limit */
constexpr uint32_t UARGS = 0x10000000;		/* the caller's argument pages */
constexpr int UARGS_PAGES = 72;

struct ExitCalled {
	int status;
};
int g_switches;

} // namespace

/* exit1 ends the test's call instead of the process. */
extern "C" [[noreturn]] void __real__ZN2vx5exit1EPNS_3lwpEi(struct lwp *, int);
extern "C" [[noreturn]] void
__wrap__ZN2vx5exit1EPNS_3lwpEi(struct lwp *, int rv)
{
	throw ExitCalled{rv};
}

struct Procwr {
	vx::vaddr_t va;
	vx::vsize_t len;
};
std::vector<Procwr> g_procwr;

int g_execsigs;

namespace vx {
/* Signals are the stand-in's: posting is recorded there; exec's reset is counted here. */
void execsigs(struct proc *) { g_execsigs++; }
struct vm_map *exec_map;
struct lwp *fpcurlwp;
void pmap_procwr(struct proc *, vaddr_t va, vsize_t len) { g_procwr.push_back({va, len}); }
/* Root selection's globals, as their owner defines them (the VFS layer reads them). */
dev_t rootdev = NODEV;
mountroot_t mountroot;

/* The stop after exec: recorded, the LWP then runs on as if continued. */
int
mi_switch(struct lwp *l, struct lwp *)
{
	g_switches++;
	l->l_stat = LSONPROC;
	l->l_proc->p_stat = SACTIVE;
	l->l_proc->p_nrlwps++;
	return 0;
}
} // namespace vx

class ExecTest : public ::testing::Test {
public:
	ProcWorld w;
	proc *p = nullptr;
	lwp *l = nullptr;
	struct frame regs{};
	alignas(16) uint8_t uarea[2 * PAGE_SIZE]{};
	Bytes prog, prog_ld, ld, script;
	std::vector<Bytes> keep;

	void SetUp() override
	{
		vxhost::reset();
		vxhost::alloc_reset();
		vxhost::proc_reset();
		spacefix::boot();
		w.boot();
		static bool once;
		if (!once) {
			vaddr_t lo = 0, hi = 0;
			exec_map = uvm_km_suballoc(kernel_map, &lo, &hi, 1u << 20, VM_MAP_PAGEABLE,
			    false, nullptr);
			exec_init(1);
			vfsinit();
			once = true;
		}
		limit0.pl_rlimit[RLIMIT_STACK].rlim_cur = STACK_LIMIT;
		limit0.pl_rlimit[RLIMIT_DATA].rlim_cur = 64u << 20;
		g_switches = 0;
		vnstandin::reset();
		p = w.spawn(&proc0);
		l = w.lwp_of(p);
		p->p_vmspace = uvmspace_alloc(0, VM_MAXUSER_ADDRESS);
		p->p_emul = &emul_vorlix;
		l->l_md.md_regs = &regs;
		l->l_addr = reinterpret_cast<vaddr_t>(uarea);
		l->l_stat = LSONPROC;
		p->p_nrlwps = 1;
		spacefix::map_anon(p->p_vmspace, UARGS, UARGS_PAGES, VM_PROT_READ | VM_PROT_WRITE, INH_COPY,
		    true);

		prog = execimg::program();
		prog_ld = execimg::program("/t/ld");
		ld = execimg::interpreter();
		add("/t/chk", prog);
		add("/t/chkld", prog_ld);
		add("/t/ld", ld);
	}
	void TearDown() override
	{
		vxhost::clear_user_fault();
		/* The last releases lock the vnodes, in the test's LWP. */
		if (p != nullptr && p->p_vmspace != nullptr) {
			if (p->p_textvp != nullptr)
				vrele(p->p_textvp);
			uvmspace_free(p->p_vmspace);
		}
		vnstandin::reset();
		curlwp = nullptr;
	}

	vnode *add(const char *path, const Bytes &b, uint32_t mode = 0755, uint32_t uid = 0,
	    uint32_t gid = 0, int mnt = 0, vtype type = VREG)
	{
		keep.push_back(b);
		return vnstandin::add({path, keep.back().data(), (uint32_t)keep.back().size(), type,
		    mode, uid, gid, 1, mnt, 0});
	}

	/* Writes the strings and pointer arrays into the caller's page; their addresses. */
	struct UArgs { uint32_t path, argv, envp; };
	UArgs user_args(const std::string &path, const std::vector<std::string> &argv,
	    const std::vector<std::string> &envp, bool null_envp = false)
	{
		std::vector<uint8_t> page(UARGS_PAGES * PAGE_SIZE, 0);
		uint32_t str = UARGS + 0x400;
		auto put_str = [&](const std::string &s) {
			uint32_t a = str;
			std::memcpy(&page[a - UARGS], s.c_str(), s.size() + 1);
			str += (uint32_t)s.size() + 1;
			return a;
		};
		UArgs u{};
		u.path = put_str(path);
		uint32_t vec = UARGS;
		u.argv = vec;
		for (auto &s : argv) {
			uint32_t a = put_str(s);
			std::memcpy(&page[vec - UARGS], &a, 4);
			vec += 4;
		}
		vec += 4;
		u.envp = null_envp ? 0 : vec;
		for (auto &s : envp) {
			uint32_t a = put_str(s);
			std::memcpy(&page[vec - UARGS], &a, 4);
			vec += 4;
		}
		/* A successful exec took the previous pages away. */
		if (vxhost::host_user_write(&p->p_vmspace->vm_map, UARGS, page.data(), page.size()))
			spacefix::map_anon(p->p_vmspace, UARGS, UARGS_PAGES,
			    VM_PROT_READ | VM_PROT_WRITE, INH_COPY, true);
		EXPECT_EQ(vxhost::host_user_write(&p->p_vmspace->vm_map, UARGS, page.data(),
		    page.size()), 0);
		return u;
	}

	int execve(const UArgs &u)
	{
		struct sys_execve_args a = {u.path, u.argv, u.envp};
		return w.call(p, sys_execve, &a);
	}
	int execve(const std::string &path, const std::vector<std::string> &argv = {"chk"},
	    const std::vector<std::string> &envp = {})
	{
		return execve(user_args(path, argv, envp));
	}

	uint32_t uword(uint32_t va)
	{
		uint32_t v = 0;
		EXPECT_EQ(vxhost::host_user_read(&p->p_vmspace->vm_map, va, &v, 4), 0) << std::hex << va;
		return v;
	}
	std::string ustr(uint32_t va)
	{
		std::string s;
		for (;; va++) {
			char c;
			if (vxhost::host_user_read(&p->p_vmspace->vm_map, va, &c, 1) != 0 || c == 0)
				return s;
			s += c;
		}
	}

	/* check_exec alone on path: its error, with the image's commands in cmds. */
	struct Checked {
		int error;
		std::vector<vmcmd> cmds;
		exec_image pack;
	};
	Checked check(const char *path)
	{
		Checked c{};
		lookup_request nd{};
		vattr attr{};
		nd.path = path;
		nd.segment = UIO_SYSSPACE;
		exec_image &pack = c.pack;
		pack.ep_hdr = malloc(exec_maxhdrsz, M_EXEC, M_WAITOK);
		pack.ep_hdrlen = exec_maxhdrsz;
		pack.ep_ndp = &nd;
		pack.ep_vap = &attr;
		c.error = w.as(p, [&](lwp *) { return check_exec(p, &pack); });
		if (c.error == 0) {
			for (u_int i = 0; i < pack.ep_vmcmds.evs_used; i++)
				c.cmds.push_back(pack.ep_vmcmds.evs_cmds[i]);
			kill_vmcmds(&pack.ep_vmcmds);
			(void)VOP_CLOSE(pack.ep_vp, FREAD, nullptr, p);
			vrele(pack.ep_vp);
			pool_cache_put(&pnbuf_cache, nd.component.path_buf);
			if (pack.ep_emul_arg != nullptr)
				free(pack.ep_emul_arg, M_TEMP);
		}
		free(pack.ep_hdr, M_EXEC);
		pack.ep_ndp = nullptr;
		pack.ep_vap = nullptr;
		return c;
	}

	/* A patched copy of the program at path. */
	void patched(const char *path, Bytes b) { add(path, b); }
};

/* The load commands of a command list, as {handler, len, addr, offset, prot, flags}. */
struct Cmd {
	int (*proc)(struct proc *, struct vmcmd *);
	uint32_t len, addr, offset;
	u_int prot;
	int flags;
	bool vnode;
	bool operator==(const Cmd &o) const
	{
		return proc == o.proc && len == o.len && addr == o.addr && offset == o.offset &&
		    prot == o.prot && flags == o.flags && vnode == o.vnode;
	}
};
std::ostream &operator<<(std::ostream &os, const Cmd &c)
{
	const char *n = c.proc == vmcmd_map_pagedvn ? "paged" : c.proc == vmcmd_map_readvn ?
	    "read" : c.proc == vmcmd_map_zero ? "zero" : "?";
	return os << std::hex << "{" << n << " len " << c.len << " addr " << c.addr << " off "
		  << c.offset << " prot " << c.prot << " flags " << c.flags << "}";
}
std::vector<Cmd> cmds_of(const std::vector<vmcmd> &v)
{
	std::vector<Cmd> out;
	for (auto &c : v)
		out.push_back({c.ev_proc, c.ev_len, c.ev_addr, c.ev_offset, c.ev_prot, c.ev_flags,
		    c.ev_vp != nullptr});
	return out;
}

constexpr uint32_t TOP = 0x7ffff000;
constexpr int RX = VM_PROT_READ | VM_PROT_EXECUTE, RW = VM_PROT_READ | VM_PROT_WRITE;

/* The stack commands of a 2 MB limit: the reserve, then the accessible part. */
const Cmd kReserve = {vmcmd_map_zero, 0x2000000 - STACK_LIMIT, TOP - 0x2000000, 0, 0, 0, false};
const Cmd kStack = {vmcmd_map_zero, STACK_LIMIT, TOP - STACK_LIMIT, 0, RW, 0, false};

TEST_F(ExecTest, CheckerCommandsGolden)
{
	/* A reference of the test's own keeps the text mark past exec's release. */
	vnode *vp = vnstandin::lookup("/t/chk");
	ASSERT_EQ(vget(vp, 0), 0);
	Checked c = check("/t/chk");
	ASSERT_EQ(c.error, 0);
	/* Text paged whole; data's partial page read; bss zero-mapped; reserve; stack. */
	std::vector<Cmd> want = {
		{vmcmd_map_pagedvn, 0x2000, 0x400000, 0, RX, VMCMD_FIXED, true},
		{vmcmd_map_readvn, 0x500, 0x411000, 0x1000, RW, VMCMD_FIXED, true},
		{vmcmd_map_zero, 0x2000, 0x412000, 0, RW, 0, false},
		kReserve, kStack,
	};
	EXPECT_EQ(cmds_of(c.cmds), want);
	EXPECT_EQ(c.pack.ep_taddr, 0x400000u);
	EXPECT_EQ(c.pack.ep_tsize, 0x1200u);
	EXPECT_EQ(c.pack.ep_daddr, 0x411000u);
	EXPECT_EQ(c.pack.ep_dsize, 0x2600u);
	EXPECT_EQ(c.pack.ep_entry, execimg::ENTRY);
	EXPECT_EQ(c.pack.ep_minsaddr, TOP);
	EXPECT_EQ(c.pack.ep_maxsaddr, TOP - 0x2000000);
	EXPECT_EQ(c.pack.ep_ssize, STACK_LIMIT);
	/* The note's row; its file is marked as text and left closed, exec's references gone. */
	EXPECT_EQ(c.pack.ep_es, &execsw_builtin[1]);
	EXPECT_TRUE(vp->v_flag & VTEXT);
	EXPECT_EQ(vp->v_usecount, 1);
	EXPECT_EQ(vnstandin::opens(vp), 0);
	vrele(vp);
}

/* Where the chooser puts the interpreter: below the stack region, its span in pages. */
constexpr uint32_t LD_BASE = 0x7ffff000 - 0x2000000 - 0x6000;

TEST_F(ExecTest, InterpreterCommandsAreRelativeToTheirBase)
{
	Checked c = check("/t/chkld");
	ASSERT_EQ(c.error, 0);
	/* Row 1 asks for the link address, 0, which is below 0x10000: the chooser places it.
	 * The hole between its segments is reserved, the data's partial page read, bss zero. */
	std::vector<Cmd> want = {
		{vmcmd_map_pagedvn, 0x2000, 0x400000, 0, RX, VMCMD_FIXED, true},
		{vmcmd_map_readvn, 0x500, 0x411000, 0x1000, RW, VMCMD_FIXED, true},
		{vmcmd_map_zero, 0x2000, 0x412000, 0, RW, 0, false},
		{vmcmd_map_pagedvn, 0x1000, LD_BASE, 0, RX, VMCMD_BASE, true},
		{vmcmd_map_zero, 0x2000, 0x1000, 0, 0, VMCMD_RELATIVE, false},
		{vmcmd_map_readvn, 0x900, 0x3000, 0, RW, VMCMD_RELATIVE, true},
		{vmcmd_map_zero, 0x2000, 0x4000, 0, RW, VMCMD_RELATIVE, false},
		kReserve, kStack,
	};
	EXPECT_EQ(cmds_of(c.cmds), want);
	EXPECT_EQ(c.pack.ep_entry, LD_BASE + execimg::LD_ENTRY);
}

/* Bytes of the new stack: argv {"chk", "a", "bb"}, envp {"X=1"}, 24 area words. */
constexpr uint32_t STRINGS = 4 + 2 + 3 + 4;
constexpr uint32_t STACK_LEN =
    ((3 + 1 + 2 + 24) * 4 + 4 + ((STRINGS + 7) & ~7u) + 4096 + SIGCODE_SIZE + 16 + 7) & ~7u;
static_assert(STACK_LEN == 4272, "worked by hand");

TEST_F(ExecTest, StackGolden)
{
	ASSERT_EQ(execve("/t/chk", {"chk", "a", "bb"}, {"X=1"}), EJUSTRETURN);
	const uint32_t sp = TOP - STACK_LEN;
	const uint32_t strings = sp + 4 + (3 + 1 + 2 + 24) * 4;
	std::vector<uint32_t> want = {
		3, strings, strings + 4, strings + 6, 0,	/* argc, argv, null */
		strings + 9, 0,					/* envp, null */
		0, 0,						/* (AT_NULL, 0) only */
	};
	for (size_t i = 0; i < want.size(); i++)
		EXPECT_EQ(uword(sp + 4 * (uint32_t)i), want[i]) << "word " << i;
	for (uint32_t a = sp + 4 * (uint32_t)want.size(); a < strings; a += 4)
		EXPECT_EQ(uword(a), 0u) << std::hex << a;
	EXPECT_EQ(ustr(strings), "chk");
	EXPECT_EQ(ustr(strings + 4), "a");
	EXPECT_EQ(ustr(strings + 6), "bb");
	EXPECT_EQ(ustr(strings + 9), "X=1");

	/* exec_arginfo in the last 16 bytes below the top, and the process's record of it. */
	EXPECT_EQ(p->p_psstr, TOP - 16);
	EXPECT_EQ(p->p_psargv, 0);
	EXPECT_EQ(p->p_psnargv, 4);
	EXPECT_EQ(p->p_psenv, 8);
	EXPECT_EQ(p->p_psnenv, 12);
	EXPECT_EQ(uword(TOP - 16), sp + 4);
	EXPECT_EQ(uword(TOP - 12), 3u);
	EXPECT_EQ(uword(TOP - 8), sp + 20);
	EXPECT_EQ(uword(TOP - 4), 1u);

	/* The registers: all but sp, pc, t9, a0, a3 and sr are zero. */
	for (int r = 0; r < FRAME_NWORDS; r++) {
		uint32_t v = regs.f_regs[r];
		switch (r) {
		case FRAME_SP: case FRAME_A0: EXPECT_EQ(v, sp) << r; break;
		case FRAME_PC: case FRAME_T9: EXPECT_EQ(v, execimg::ENTRY & ~3u) << r; break;
		case FRAME_A3: EXPECT_EQ(v, TOP - 16) << r; break;
		case FRAME_SR: EXPECT_EQ(v, 0xff13u) << r; break;
		default: EXPECT_EQ(v, 0u) << r;
		}
	}
	/* The new image: text and data bytes from the file, bss zero, the name, the flags. */
	EXPECT_EQ(uword(0x400400), execimg::get32(prog, 0x400));
	EXPECT_EQ(uword(execimg::DATA_VADDR), execimg::get32(prog, execimg::DATA_OFFSET));
	EXPECT_EQ(uword(execimg::DATA_VADDR + execimg::DATA_FILESZ), 0u);
	EXPECT_EQ(uword(0x413ffc), 0u);
	EXPECT_STREQ(p->p_comm, "chk");
	EXPECT_TRUE(p->p_flag & P_EXEC);
	EXPECT_FALSE(p->p_flag & P_INEXEC);
	EXPECT_EQ(p->p_execsw, &execsw_builtin[1]);
	EXPECT_EQ(p->p_textvp, vnstandin::lookup("/t/chk"));
	EXPECT_EQ(p->p_vmspace->vm_text_addr, 0x400000u);
	EXPECT_EQ(p->p_vmspace->vm_data_addr, 0x411000u);
	EXPECT_EQ(p->p_vmspace->vm_text_pages, 2);
	EXPECT_EQ(p->p_vmspace->vm_data_pages, 3);
	EXPECT_EQ(p->p_vmspace->vm_stack_pages, 2);	/* 4272 bytes */
	EXPECT_EQ(vnstandin::opens(p->p_textvp), 0);
}

TEST_F(ExecTest, StackGoldenWithInterpreter)
{
	ASSERT_EQ(execve("/t/chkld", {"chk", "a", "bb"}, {"X=1"}), EJUSTRETURN);
	const uint32_t sp = TOP - STACK_LEN;
	const uint32_t aux = sp + 4 * 7;
	std::vector<uint32_t> want = {
		AT_PHDR, execimg::TEXT_VADDR + 52, AT_PHENT, 32, AT_PHNUM, 5, AT_PAGESZ, 4096,
		AT_BASE, LD_BASE, AT_FLAGS, 0, AT_ENTRY, execimg::ENTRY,
		AT_EUID, 0, AT_RUID, 0, AT_EGID, 0, AT_RGID, 0, AT_NULL, 0,
	};
	for (size_t i = 0; i < want.size(); i++)
		EXPECT_EQ(uword(aux + 4 * (uint32_t)i), want[i]) << "aux word " << i;
	EXPECT_EQ(regs.f_regs[FRAME_PC], LD_BASE + execimg::LD_ENTRY);
	/* The interpreter's segments keep their distances from its base. */
	EXPECT_EQ(uword(LD_BASE + 0x100), execimg::get32(ld, 0x100));
	EXPECT_EQ(uword(LD_BASE + 0x3800), execimg::get32(ld, execimg::LD_DATA_OFFSET));
	EXPECT_EQ(uword(LD_BASE + 0x5000), 0u);
	uint8_t b;
	EXPECT_FALSE(spacefix::peek(p->p_vmspace, LD_BASE + 0x1000, &b));	/* the hole */
}

TEST_F(ExecTest, ArgumentLimitsAndForms)
{
	/* Exactly the buffer's 262144 bytes of strings, NULs included, fit; one more does not. */
	std::string big(262144 - 4 - 1, 'x');
	EXPECT_EQ(execve("/t/chk", {"chk", big}), EJUSTRETURN);
	EXPECT_EQ(uword(TOP - 12), 2u);
	ASSERT_EQ(execve("/t/chk", {"chk", big + "y"}), E2BIG);
	EXPECT_EQ(execve("/t/chk", {"chk", big.substr(0, 262144 - 4 - 3 - 1)}, {"X="}), EJUSTRETURN);
	EXPECT_EQ(execve("/t/chk", {"chk", big.substr(0, 262144 - 4 - 3)}, {"X="}), E2BIG);

	/* A null argv is refused; an empty one gives argc 0; a null envp is no environment. */
	UArgs u = user_args("/t/chk", {}, {});
	u.argv = 0;
	EXPECT_EQ(execve(u), EINVAL);
	EXPECT_EQ(execve(user_args("/t/chk", {}, {"A=1"})), EJUSTRETURN);
	EXPECT_EQ(uword(TOP - 12), 0u);
	EXPECT_EQ(uword(TOP - 4), 1u);
	EXPECT_EQ(execve(user_args("/t/chk", {"chk"}, {}, true)), EJUSTRETURN);
	EXPECT_EQ(uword(TOP - 12), 1u);
	EXPECT_EQ(uword(TOP - 4), 0u);
	/* A bad pointer in the array is the copy's fault. */
	u = user_args("/t/chk", {"chk"}, {});
	uint32_t bad = 0x20000000;
	ASSERT_EQ(vxhost::host_user_write(&p->p_vmspace->vm_map, u.argv, &bad, 4), 0);
	EXPECT_EQ(execve(u), EFAULT);
}

namespace {
int fake_makecmds(struct proc *, struct exec_image *) { return ENOEXEC; }
int fake_makecmds2(struct proc *, struct exec_image *) { return ENOEXEC; }
} // namespace

TEST_F(ExecTest, FormatListOrder)
{
	ASSERT_EQ(nexecs, 3);
	EXPECT_EQ(execsw[0], &execsw_builtin[0]);	/* scripts */
	EXPECT_EQ(execsw[1], &execsw_builtin[1]);	/* ELF with the probe */
	EXPECT_EQ(execsw[2], &execsw_builtin[2]);	/* ELF, last */
	EXPECT_EQ(exec_maxhdrsz, 1028u);

	struct execsw first = {2000, fake_makecmds, nullptr, nullptr, EXECSW_PRIO_FIRST, 0, nullptr,
	    nullptr, nullptr, exec_setup_stack};
	struct execsw any = {16, fake_makecmds2, nullptr, nullptr, EXECSW_PRIO_ANY, 0, nullptr,
	    nullptr, nullptr, exec_setup_stack};
	EXPECT_EQ(exec_add(&first, "nosuch"), ENOENT);
	ASSERT_EQ(exec_add(&first, "vorlix"), 0);
	EXPECT_EQ(first.es_emul, &emul_vorlix);
	EXPECT_EQ(exec_add(&first, "vorlix"), EEXIST);
	ASSERT_EQ(exec_add(&any, "vorlix"), 0);
	ASSERT_EQ(nexecs, 5);
	std::vector<const struct execsw *> want = {&first, &execsw_builtin[0], &execsw_builtin[1], &any,
	    &execsw_builtin[2]};
	for (int i = 0; i < 5; i++)
		EXPECT_EQ(execsw[i], want[i]) << i;
	EXPECT_EQ(exec_maxhdrsz, 2000u);
	EXPECT_EQ(execve("/t/chk"), EJUSTRETURN);	/* the first tried refuses; ELF takes it */

	EXPECT_EQ(exec_remove(&first), 0);
	EXPECT_EQ(exec_remove(&first), ENOENT);
	EXPECT_EQ(exec_remove(&any), 0);
	ASSERT_EQ(nexecs, 3);
	EXPECT_EQ(exec_maxhdrsz, 1028u);
	EXPECT_TRUE(exec_format_uses_emul(&emul_vorlix));
	struct execsw odd = {16, fake_makecmds, nullptr, &emul_vorlix, 3, 0, nullptr, nullptr,
	    nullptr, exec_setup_stack};
	EXPECT_THROW(exec_add(&odd, "vorlix"), vxhost::Panic);
	EXPECT_EQ(exec_remove(&odd), 0);
}

using execimg::ph;
using execimg::put16;
using execimg::put32;

struct Refusal {
	const char *what;
	std::function<void(Bytes &)> patch;
	bool with_interp;
	int error;
};

/* Each case's patched program is refused with its error, its file left closed. */
template <size_t N>
void
refuse_cases(ExecTest *t, const Refusal (&cases)[N])
{
	int n = 0;
	for (const Refusal &c : cases) {
		Bytes b = c.with_interp ? t->prog_ld : t->prog;
		c.patch(b);
		std::string path = "/t/bad" + std::to_string(n++);
		t->add(path.c_str(), b);
		auto r = t->check(path.c_str());
		EXPECT_EQ(r.error, c.error) << c.what;
		vnode *vp = vnstandin::lookup(path.c_str());
		EXPECT_EQ(vp->v_usecount, 0) << c.what;
		EXPECT_EQ(vnstandin::opens(vp), 0) << c.what;
		EXPECT_FALSE(vnstandin::locked(vp)) << c.what;
	}
	EXPECT_EQ(vnstandin::lookup("/t/ld")->v_usecount, 0);
}

TEST_F(ExecTest, ElfRefusals)
{
	Bytes ld_off = ld;	/* an interpreter whose first segment cannot be aligned */
	put32(ld_off, ph(0, execimg::P_VADDR), 0x100);
	add("/t/ld-off", ld_off);
	const Refusal cases[] = {
		{"magic", [](Bytes &b) { b[1] = 'F'; }, false, ENOEXEC},
		{"class 2", [](Bytes &b) { b[4] = 2; }, false, ENOEXEC},
		{"machine 10", [](Bytes &b) { put16(b, 18, 10); }, false, ENOEXEC},
		{"type 1", [](Bytes &b) { put16(b, 16, 1); }, false, ENOEXEC},
		{"e_shnum 32769", [](Bytes &b) { put16(b, 48, 32769); }, false, ENOEXEC},
		{"e_phnum 51", [](Bytes &b) { put16(b, 44, 51); }, false, ENOEXEC},
		{"e_phnum 129", [](Bytes &b) { put16(b, 44, 129); }, false, ENOEXEC},
		{"three PT_LOAD", [](Bytes &b) { put32(b, ph(execimg::PH_NOTE, 0), PT_LOAD); },
		    false, ENOEXEC},
		{"PT_INTERP of 1024", [](Bytes &b) {
			put32(b, ph(execimg::PH_INTERP, execimg::P_FILESZ), 1024); }, true, ENOEXEC},
		{"interpreter path without NUL", [](Bytes &b) {
			put32(b, ph(execimg::PH_INTERP, execimg::P_FILESZ), 5); }, true, ENOEXEC},
		{"alignment not a power of two", [](Bytes &b) {
			put32(b, ph(execimg::PH_DATA, execimg::P_ALIGN), 0x1800); }, false, ENOEXEC},
		{"interpreter segment not congruent", [](Bytes &b) {
			std::memcpy(&b[execimg::INTERP_OFFSET], "/t/ld-off", 10);
			put32(b, ph(execimg::PH_INTERP, execimg::P_FILESZ), 10); }, true, ENOEXEC},
		{"interpreter missing", [](Bytes &b) {
			std::memcpy(&b[execimg::INTERP_OFFSET], "/t/no", 6); }, true, ENOEXEC},
		{"entry above 0x80000000", [](Bytes &b) { put32(b, 24, 0x80000004); }, false,
		    ENOEXEC},
		{"text above 64 MB", [](Bytes &b) {
			put32(b, ph(execimg::PH_TEXT, execimg::P_MEMSZ), 0x4001000);
			put32(b, ph(execimg::PH_DATA, execimg::P_VADDR), 0x4411200); }, false, ENOMEM},
		{"data above its limit", [](Bytes &b) {
			put32(b, ph(execimg::PH_DATA, execimg::P_MEMSZ), 0x4000000); }, false, ENOMEM},
	};
	refuse_cases(this, cases);
}

TEST_F(ExecTest, ElfSegmentsTheMapCannotTakeAreRefusedBeforeTheImageGoes)
{
	Bytes ld_low = ld;	/* its data starting in the page its text ends in: the hole wraps */
	put32(ld_low, ph(1, execimg::P_VADDR), execimg::LD_TEXT_FILESZ);
	add("/t/ld-low", ld_low);
	Bytes ld_big = ld;	/* its data's file part above its memory */
	put32(ld_big, ph(1, execimg::P_FILESZ), execimg::LD_DATA_MEMSZ);
	put32(ld_big, ph(1, execimg::P_MEMSZ), execimg::LD_DATA_FILESZ);
	add("/t/ld-big", ld_big);
	Bytes ld_bss = ld;	/* its first segment without a file part: no base command */
	put32(ld_bss, ph(0, execimg::P_FILESZ), 0);
	add("/t/ld-bss", ld_bss);
	const Refusal cases[] = {
		{"file part above memory", [](Bytes &b) {
			put32(b, ph(execimg::PH_DATA, execimg::P_FILESZ), execimg::DATA_MEMSZ);
			put32(b, ph(execimg::PH_DATA, execimg::P_MEMSZ), execimg::DATA_FILESZ); },
		    false, ENOEXEC},
		{"data past 0x80000000", [](Bytes &b) {
			put32(b, ph(execimg::PH_DATA, execimg::P_VADDR), 0x7ffff200); }, false, ENOEXEC},
		{"data wrapping past 2^32", [](Bytes &b) {
			put32(b, ph(execimg::PH_DATA, execimg::P_VADDR), 0xfffff200); }, false, ENOEXEC},
		{"data in the page the text ends in", [](Bytes &b) {
			put32(b, ph(execimg::PH_DATA, execimg::P_VADDR), 0x401200); }, false, ENOEXEC},
		{"data below the text", [](Bytes &b) {
			put32(b, ph(execimg::PH_DATA, execimg::P_VADDR), 0x3ff200); }, false, ENOEXEC},
		{"data in the stack's region", [](Bytes &b) {
			put32(b, ph(execimg::PH_DATA, execimg::P_VADDR), 0x7e000200); }, false, ENOEXEC},
		{"data where the interpreter goes", [](Bytes &b) {
			put32(b, ph(execimg::PH_DATA, execimg::P_VADDR), 0x7dffa200); }, true, ENOEXEC},
		{"paged text at an offset off its address", [](Bytes &b) {
			put32(b, ph(execimg::PH_TEXT, execimg::P_OFFSET), 0x100); }, false, ENOEXEC},
		{"interpreter data in its text's last page", [](Bytes &b) {
			std::memcpy(&b[execimg::INTERP_OFFSET], "/t/ld-low", 10);
			put32(b, ph(execimg::PH_INTERP, execimg::P_FILESZ), 10); }, true, ENOEXEC},
		{"interpreter file part above memory", [](Bytes &b) {
			std::memcpy(&b[execimg::INTERP_OFFSET], "/t/ld-big", 10);
			put32(b, ph(execimg::PH_INTERP, execimg::P_FILESZ), 10); }, true, ENOEXEC},
		{"interpreter's first segment all bss", [](Bytes &b) {
			std::memcpy(&b[execimg::INTERP_OFFSET], "/t/ld-bss", 10);
			put32(b, ph(execimg::PH_INTERP, execimg::P_FILESZ), 10); }, true, ENOEXEC},
	};
	refuse_cases(this, cases);
}

TEST_F(ExecTest, FileRefusals)
{
	/* Open for writing by someone else, who holds a reference. */
	vnode *busy = add("/t/busy", prog);
	ASSERT_EQ(vget(busy, 0), 0);
	busy->v_writecount = 1;
	add("/t/dir", prog, 0755, 0, 0, 0, VDIR);
	add("/t/noexec-bit", prog, 0644);
	add("/t/noexec-mount", prog, 0755, 0, 0, MNT_NOEXEC);
	struct { const char *path; int error; } cases[] = {
		{"/t/busy", ETXTBSY}, {"/t/dir", EACCES}, {"/t/noexec-bit", EACCES},
		{"/t/noexec-mount", EACCES}, {"/t/missing", ENOENT},
	};
	for (auto &c : cases) {
		EXPECT_EQ(execve(c.path), c.error) << c.path;
		EXPECT_FALSE(p->p_flag & P_INEXEC);
		if (vnode *vp = vnstandin::lookup(c.path)) {
			EXPECT_EQ(vp->v_usecount, vp == busy ? 1 : 0) << c.path;
			EXPECT_EQ(vnstandin::opens(vp), 0) << c.path;
		}
	}
	busy->v_writecount = 0;
	vrele(busy);
	/* The failed calls left the caller's image alone. */
	EXPECT_EQ(p->p_textvp, nullptr);
	EXPECT_EQ(execve("/t/chk"), EJUSTRETURN);
}

TEST_F(ExecTest, ProbeRows)
{
	auto note_size = [&](uint32_t sz) {
		Bytes b = prog;
		put32(b, ph(execimg::PH_NOTE, execimg::P_FILESZ), sz);
		return b;
	};
	struct { const char *what; Bytes b; const struct execsw *row; } cases[] = {
		{"note", prog, &execsw_builtin[1]},
		{"no note", execimg::program(nullptr, false), &execsw_builtin[2]},
		{"note of 18 bytes", note_size(18), &execsw_builtin[2]},
		{"note of 19 bytes", note_size(19), &execsw_builtin[1]},
		{"note of 1025 bytes", note_size(1025), &execsw_builtin[2]},
	};
	int n = 0;
	for (auto &c : cases) {
		std::string path = "/t/probe" + std::to_string(n++);
		add(path.c_str(), c.b);
		Checked r = check(path.c_str());
		ASSERT_EQ(r.error, 0) << c.what;
		EXPECT_EQ(r.pack.ep_es, c.row) << c.what;
	}
}

TEST_F(ExecTest, InterpreterPlacementByRow)
{
	/* Row 2 always asks the chooser; row 1 takes a link address at or above 0x10000. */
	Bytes ld_high = ld;
	put32(ld_high, ph(0, execimg::P_VADDR), 0x20000000);
	put32(ld_high, ph(1, execimg::P_VADDR), 0x20003800);
	put32(ld_high, 24, 0x20000040);
	add("/t/ldhigh", ld_high);
	Bytes native = prog_ld, foreign = execimg::program("/t/ldhigh", false);
	std::memcpy(&native[execimg::INTERP_OFFSET], "/t/ldhigh", 10);
	put32(native, ph(execimg::PH_INTERP, execimg::P_FILESZ), 10);
	add("/t/native", native);
	add("/t/foreign", foreign);
	Checked a = check("/t/native");
	ASSERT_EQ(a.error, 0);
	EXPECT_EQ(a.cmds[3].ev_addr, 0x20000000u);
	EXPECT_EQ(a.pack.ep_entry, 0x20000040u);
	Checked b = check("/t/foreign");
	ASSERT_EQ(b.error, 0);
	EXPECT_EQ(b.pack.ep_es, &execsw_builtin[2]);
	EXPECT_EQ(b.cmds[3].ev_addr, LD_BASE);
}

TEST_F(ExecTest, StackCommandsByLimit)
{
	limit0.pl_rlimit[RLIMIT_STACK].rlim_cur = 0x2000000;
	Checked c = check("/t/chk");
	ASSERT_EQ(c.error, 0);
	ASSERT_EQ(c.cmds.size(), 4u);	/* no reserve */
	EXPECT_EQ(cmds_of(c.cmds)[3], (Cmd{vmcmd_map_zero, 0x2000000, TOP - 0x2000000, 0, RW, 0,
	    false}));
	/* A zero limit cannot hold the arguments: refused before anything changes. */
	limit0.pl_rlimit[RLIMIT_STACK].rlim_cur = 0;
	EXPECT_EQ(check("/t/chk").error, ENOMEM);
	EXPECT_EQ(execve("/t/chk"), ENOMEM);
	/* A limit below the stack image refuses the exec with the old image intact. */
	limit0.pl_rlimit[RLIMIT_STACK].rlim_cur = 4096;
	EXPECT_EQ(execve("/t/chk"), ENOMEM);
	EXPECT_EQ(p->p_textvp, nullptr);
}

TEST_F(ExecTest, CommandSetGrowth)
{
	vmcmdset set{};
	std::vector<u_int> caps;
	for (int i = 0; i < 37; i++) {
		new_vmcmd(&set, vmcmd_map_zero, 4096, 4096 * (uint32_t)i, nullptr, 0, 0, 0);
		caps.push_back(set.evs_cnt);
	}
	EXPECT_EQ(caps[0], 9u);
	EXPECT_EQ(caps[8], 9u);
	EXPECT_EQ(caps[9], 18u);	/* the 10th */
	EXPECT_EQ(caps[17], 18u);
	EXPECT_EQ(caps[18], 36u);	/* the 19th */
	EXPECT_EQ(caps[36], 72u);
	EXPECT_EQ(set.evs_cmds[20].ev_addr, 20u * 4096);
	EXPECT_THROW({ set.evs_used = 3; vmcmdset_extend(&set); }, vxhost::Panic);
	set.evs_used = 37;
	/* Commands hold their vnode until the set is killed (beside the test's reference). */
	vnode *vp = vnstandin::lookup("/t/chk");
	ASSERT_EQ(vget(vp, 0), 0);
	new_vmcmd(&set, vmcmd_map_readvn, 1, 0, vp, 0, 0, 0);
	EXPECT_EQ(vp->v_usecount, 2);
	kill_vmcmds(&set);
	EXPECT_EQ(vp->v_usecount, 1);
	EXPECT_EQ(set.evs_cnt, 0u);
	kill_vmcmds(&set);
	vrele(vp);
}

TEST_F(ExecTest, CommandHandlers)
{
	/* The test's own reference stands for exec's. */
	vnode *vp = vnstandin::lookup("/t/chk");
	ASSERT_EQ(vget(vp, 0), 0);
	(void)vn_marktext(vp);
	vmspace *vm = p->p_vmspace;
	/* A paged command must be page-aligned in file offset, address and length. */
	struct { uint32_t len, addr, off; } unaligned[] = {
		{0x1000, 0x600000, 0x200}, {0x1000, 0x600200, 0}, {0x1200, 0x600000, 0},
	};
	for (auto &u : unaligned) {
		vmcmd c = {vmcmd_map_pagedvn, u.len, u.addr, vp, u.off, RX, 0};
		EXPECT_EQ(w.as(p, [&](lwp *) { return vmcmd_map_pagedvn(p, &c); }), EINVAL);
	}
	EXPECT_EQ(vp->v_usecount, 1);
	vmcmd none = {vmcmd_map_pagedvn, 0, 0x600000, vp, 0, RX, 0};
	EXPECT_EQ(vmcmd_map_pagedvn(p, &none), 0);
	/* A paged mapping holds a reference of its own; its pages are the file's. */
	vmcmd paged = {vmcmd_map_pagedvn, 0x2000, 0x600000, vp, 0, RX, 0};
	ASSERT_EQ(w.as(p, [&](lwp *) { return vmcmd_map_pagedvn(p, &paged); }), 0);
	EXPECT_EQ(vp->v_usecount, 2);
	EXPECT_EQ(uword(0x600400), execimg::get32(prog, 0x400));
	/* A mapping that fails leaves no reference behind. */
	EXPECT_NE(w.as(p, [&](lwp *) { return vmcmd_map_pagedvn(p, &paged); }), 0);
	EXPECT_EQ(vp->v_usecount, 2);

	/* A read|execute read command: the bytes copied, the cache made coherent, the range
	 * left read|execute. */
	g_procwr.clear();
	vmcmd rd = {vmcmd_map_readvn, 0x100, 0x700404, vp, 0x404, RX, 0};
	ASSERT_EQ(w.as(p, [&](lwp *) { return vmcmd_map_readvn(p, &rd); }), 0);
	EXPECT_EQ(rd.ev_addr, 0x700000u);
	EXPECT_EQ(rd.ev_len, 0x504u);
	EXPECT_EQ(uword(0x700404), execimg::get32(prog, 0x404));
	ASSERT_EQ(g_procwr.size(), 1u);
	EXPECT_EQ(g_procwr[0].va, 0x700000u);
	EXPECT_EQ(g_procwr[0].len, 0x504u);
	{
		struct uvm_map_entry *e;
		vm_map_lock_read(&vm->vm_map);
		ASSERT_TRUE(uvm_map_lookup_entry(&vm->vm_map, 0x700000, &e));
		EXPECT_EQ(e->prot, RX);
		vm_map_unlock_read(&vm->vm_map);
	}
	EXPECT_NE(vxhost::host_user_write(&vm->vm_map, 0x700000, "x", 1), 0);
	/* A read|write|execute one keeps the map's protection and has its cache flushed. */
	g_procwr.clear();
	vmcmd rwx = {vmcmd_map_readvn, 0x10, 0x710000, vp, 0, VM_PROT_ALL, 0};
	ASSERT_EQ(w.as(p, [&](lwp *) { return vmcmd_map_readvn(p, &rwx); }), 0);
	EXPECT_EQ(g_procwr.size(), 1u);
	EXPECT_EQ(vxhost::host_user_write(&vm->vm_map, 0x710000, "x", 1), 0);
	/* Reading past the file's end is an I/O error. */
	vmcmd past = {vmcmd_map_readvn, 0x10, 0x720000, vp, execimg::FILE_SIZE - 8, RW, 0};
	EXPECT_EQ(w.as(p, [&](lwp *) { return vmcmd_map_readvn(p, &past); }), EIO);
	/* Zero-fill from the page start. */
	vmcmd z = {vmcmd_map_zero, 0x10, 0x730ff8, nullptr, 0, RW, 0};
	ASSERT_EQ(vmcmd_map_zero(p, &z), 0);
	EXPECT_EQ(z.ev_addr, 0x730000u);
	EXPECT_EQ(uword(0x731004), 0u);
	/* exec_read_from: a short read is ENOEXEC. */
	uint8_t buf[16];
	EXPECT_EQ(exec_read_from(p, vp, execimg::FILE_SIZE - 8, buf, 16), ENOEXEC);
	EXPECT_EQ(exec_read_from(p, vp, execimg::FILE_SIZE - 16, buf, 16), 0);
	vrele(vp);
}

Bytes
text(const std::string &s)
{
	return Bytes(s.begin(), s.end());
}

class ExecScriptTest : public ExecTest {
protected:
	std::vector<std::string> args()
	{
		std::vector<std::string> out;
		uint32_t argv = uword(TOP - 16), argc = uword(TOP - 12);
		for (uint32_t i = 0; i < argc; i++)
			out.push_back(ustr(uword(argv + 4 * i)));
		return out;
	}
};

TEST_F(ExecScriptTest, ArgumentsOfTheInterpreter)
{
	add("/t/s", text("#!/t/chk -x -e\nbody\n"));
	ASSERT_EQ(execve("/t/s", {"s", "one", "two"}, {"E=1"}), EJUSTRETURN);
	/* The name, the one argument with its blank, the script, the caller's from the second. */
	EXPECT_EQ(args(), (std::vector<std::string>{"/t/chk", "-x -e", "/t/s", "one", "two"}));
	EXPECT_EQ(uword(TOP - 4), 1u);
	/* The interpreter's last component names the process; its row is recorded. */
	EXPECT_STREQ(p->p_comm, "chk");
	EXPECT_EQ(p->p_execsw, &execsw_builtin[1]);
	EXPECT_EQ(p->p_textvp, vnstandin::lookup("/t/chk"));
	vnode *svp = vnstandin::lookup("/t/s");
	EXPECT_EQ(svp->v_usecount, 0);
	EXPECT_EQ(vnstandin::opens(svp), 0);

	/* Blanks before the name and after it; no argument. */
	add("/t/s2", text("#! \t/t/chk  \t \n"));
	ASSERT_EQ(execve("/t/s2", {"s2"}), EJUSTRETURN);
	EXPECT_EQ(args(), (std::vector<std::string>{"/t/chk", "/t/s2"}));
}

TEST_F(ExecScriptTest, Refusals)
{
	add("/t/blank", text("#!   \n"));
	add("/t/nested", text("#!/t/blank\n"));
	add("/t/noline", text("#!/t/chk" + std::string(1100, 'a')));
	add("/t/late", text("#!/t/chk" + std::string(1020, ' ') + "\n"));
	Bytes elfbang = text("#!");
	elfbang.insert(elfbang.end(), prog.begin(), prog.end());
	elfbang[20] = '\n';
	add("/t/elfbang", elfbang);
	add("/t/nointerp", text("#!/t/none\n"));
	add("/t/shortnl", text("#!/t/chk" + std::string(1019, ' ') + "\n"));
	struct { const char *path; int error; } cases[] = {
		{"/t/blank", ENOENT},		/* the empty name's lookup */
		{"/t/nested", ENOEXEC},		/* a script is not interpreted twice */
		{"/t/noline", ENOEXEC},		/* no newline within 1028 bytes */
		{"/t/late", ENOEXEC},		/* the newline is byte 1029 */
		{"/t/nointerp", ENOENT},
		{"/t/elfbang", ENOEXEC},	/* ELF magic after "#!" */
	};
	for (auto &c : cases) {
		EXPECT_EQ(execve(c.path, {"x"}), c.error) << c.path;
		vnode *vp = vnstandin::lookup(c.path);
		EXPECT_EQ(vp->v_usecount, 0) << c.path;
		EXPECT_EQ(vnstandin::opens(vp), 0) << c.path;
	}
	EXPECT_EQ(vnstandin::lookup("/t/blank")->v_usecount, 0);
	/* The newline as the 1028th byte still counts. */
	EXPECT_EQ(execve("/t/shortnl", {"x"}), EJUSTRETURN);
}

TEST_F(ExecScriptTest, PathIsNotReadTwiceFromTheCaller)
{
	add("/t/s", text("#!/t/chk\n"));
	UArgs u = user_args("/t/s", {"s"}, {});
	/* Once the first lookup has copied it, the caller's path faults. */
	static uint32_t fault_at;
	fault_at = u.path;
	vnstandin::after_namei = [](lookup_request *) {
		vxhost::set_user_fault(uaddr_ptr(fault_at), uaddr_ptr(fault_at + 8));
	};
	ASSERT_EQ(execve(u), EJUSTRETURN);
	vxhost::clear_user_fault();
	EXPECT_EQ(args(), (std::vector<std::string>{"/t/chk", "/t/s"}));
}

class ExecIdTest : public ExecTest {
protected:
	void SetUp() override
	{
		ExecTest::SetUp();
		/* The caller: user 100, group 10, not the superuser. */
		p->p_cred->pc_ucred = crcopy(p->p_cred->pc_ucred);
		p->p_cred->pc_ucred->cr_uid = 100;
		p->p_cred->pc_ucred->cr_gid = 10;
		p->p_cred->p_ruid = p->p_cred->p_svuid = 100;
		p->p_cred->p_rgid = p->p_cred->p_svgid = 10;
		add("/t/suid", prog, 06755, 0, 5);
		add("/t/suid-nosuid", prog, 06755, 0, 5, MNT_NOSUID);
		add("/t/ldnosuid", ld, 0755, 0, 0, MNT_NOSUID);
		Bytes viald = prog_ld;
		std::memcpy(&viald[execimg::INTERP_OFFSET], "/t/ldnosuid", 12);
		put32(viald, ph(execimg::PH_INTERP, execimg::P_FILESZ), 12);
		add("/t/suid-viald", viald, 06755, 0, 5);
		add("/t/suid-ld", prog_ld, 06755, 0, 5);
	}
	uint32_t euid() { return p->p_cred->pc_ucred->cr_uid; }
	uint32_t egid() { return p->p_cred->pc_ucred->cr_gid; }
};

TEST_F(ExecIdTest, SetIdFileChangesCredentials)
{
	ASSERT_EQ(execve("/t/suid"), EJUSTRETURN);
	EXPECT_EQ(euid(), 0u);
	EXPECT_EQ(egid(), 5u);
	EXPECT_EQ(p->p_cred->p_svuid, 0u);
	EXPECT_EQ(p->p_cred->p_svgid, 5u);
	EXPECT_EQ(p->p_cred->p_ruid, 100u);
	EXPECT_TRUE(p->p_flag & P_SUGID);
	/* A plain file afterwards keeps the ids; saved = effective. */
	ASSERT_EQ(execve("/t/chk"), EJUSTRETURN);
	EXPECT_EQ(euid(), 0u);
	EXPECT_TRUE(p->p_flag & P_SUGID);
}

TEST_F(ExecIdTest, PlainFileWithRealIdsClearsSugid)
{
	p->p_flag |= P_SUGID;
	p->p_cred->p_svuid = 7;
	ASSERT_EQ(execve("/t/chk"), EJUSTRETURN);
	EXPECT_FALSE(p->p_flag & P_SUGID);
	EXPECT_EQ(p->p_cred->p_svuid, 100u);
	EXPECT_EQ(p->p_cred->p_svgid, 10u);
}

TEST_F(ExecIdTest, AuxvIdsFromTheSetIdBits)
{
	ASSERT_EQ(execve("/t/suid-ld"), EJUSTRETURN);
	/* argv {"chk"}, no environment: the pairs start 4 words up. */
	uint32_t sp = regs.f_regs[FRAME_SP];
	uint32_t a = sp + 4 * 4;
	std::vector<uint32_t> ids = {uword(a + 8 * 7), uword(a + 8 * 7 + 4), uword(a + 8 * 8 + 4),
	    uword(a + 8 * 9 + 4), uword(a + 8 * 10 + 4)};
	EXPECT_EQ(ids, (std::vector<uint32_t>{AT_EUID, 0, 100, 5, 10}));
}

TEST_F(ExecIdTest, NoSetIdMountsAndTracing)
{
	ASSERT_EQ(execve("/t/suid-nosuid"), EJUSTRETURN);
	EXPECT_EQ(euid(), 100u);
	EXPECT_FALSE(p->p_flag & P_SUGID);
	ASSERT_EQ(execve("/t/suid-viald"), EJUSTRETURN);	/* its interpreter's mount */
	EXPECT_EQ(euid(), 100u);
	EXPECT_EQ(egid(), 10u);

	/* Traced: the ids stay, and SIGTRAP is posted after the exec. */
	p->p_flag |= P_TRACED;
	vxhost::posted_signals().clear();
	ASSERT_EQ(execve("/t/suid"), EJUSTRETURN);
	EXPECT_EQ(euid(), 100u);
	ASSERT_EQ(vxhost::posted_signals().size(), 1u);
	EXPECT_EQ(vxhost::posted_signals()[0].target, p);
	EXPECT_EQ(vxhost::posted_signals()[0].signo, SIGTRAP);
	p->p_flag &= ~P_TRACED;
}

/* A set-id exec ends a user's tracing; tracing the superuser set up goes on. */
TEST_F(ExecIdTest, SetIdExecStopsAUsersTracingOnly)
{
	int sink;	/* a planted trace sink: only its presence is looked at */
	struct Row {
		int flags;
		bool kept;
	} rows[] = { { KTRFAC_USER | KTRFAC_ROOT, true }, { KTRFAC_USER, false } };
	for (const Row &r : rows) {
		SCOPED_TRACE(r.flags);
		p->p_tracep = &sink;
		p->p_traceflag = r.flags;
		ASSERT_EQ(execve("/t/suid"), EJUSTRETURN);
		EXPECT_EQ(p->p_tracep != nullptr, r.kept);
		EXPECT_EQ(p->p_traceflag, r.kept ? r.flags : 0);
		p->p_tracep = nullptr;
		p->p_traceflag = 0;
		p->p_cred->pc_ucred->cr_uid = 100;	/* back to the user for the next row */
		p->p_cred->p_svuid = 100;
		p->p_flag &= ~P_SUGID;
	}
}

TEST_F(ExecTest, ReplacementOfTheImage)
{
	l->l_lid = 4;
	p->p_nlwpid = 6;
	p->p_acflag |= AFORK;
	p->p_flag |= P_PPWAIT;
	g_execsigs = 0;
	/* An early failure leaves a vfork child waiting. */
	vxhost::wakeups().clear();
	EXPECT_EQ(execve("/t/missing"), ENOENT);
	EXPECT_TRUE(p->p_flag & P_PPWAIT);
	EXPECT_TRUE(vxhost::wakeups().empty());
	EXPECT_EQ(g_execsigs, 0);

	ASSERT_EQ(execve("/t/chk"), EJUSTRETURN);
	EXPECT_EQ(l->l_lid, 1);
	EXPECT_EQ(p->p_nlwpid, 1);
	EXPECT_FALSE(p->p_acflag & AFORK);
	EXPECT_FALSE(p->p_flag & P_PPWAIT);
	ASSERT_EQ(vxhost::wakeups().size(), 1u);
	EXPECT_EQ(vxhost::wakeups()[0], p->p_pptr);
	EXPECT_EQ(g_execsigs, 1);
	EXPECT_EQ(p->p_emul, &emul_vorlix);
	EXPECT_EQ(g_switches, 0);

	/* Asked to stop at exec: it stops, counted as a stopped child of its parent. */
	p->p_flag |= P_STOPEXEC;
	u_int before = p->p_pptr->p_nstopchild;
	ASSERT_EQ(execve("/t/chk"), EJUSTRETURN);
	EXPECT_EQ(g_switches, 1);
	EXPECT_EQ(p->p_pptr->p_nstopchild, before + 1);
}

TEST_F(ExecTest, FailureAfterTheOldImageEndsTheProcess)
{
	Bytes b = prog;
	put32(b, ph(execimg::PH_DATA, execimg::P_FILESZ), 0x1000);
	put32(b, ph(execimg::PH_DATA, execimg::P_MEMSZ), 0x2000);
	add("/t/short", b);
	int status = 0;
	try {
		(void)execve("/t/short");
	} catch (const ExitCalled &e) {
		status = e.status;
	}
	EXPECT_EQ(status, 0x506);
	EXPECT_FALSE(p->p_flag & P_INEXEC);
	/* The half-built image is gone; the file is closed and its commands let it go. */
	uint8_t v;
	EXPECT_FALSE(spacefix::peek(p->p_vmspace, 0x400000, &v));
	vnode *vp = vnstandin::lookup("/t/short");
	EXPECT_EQ(vnstandin::opens(vp), 0);
	EXPECT_EQ(vp->v_usecount, 1);	/* the text reference; the mappings went with the space */
	EXPECT_EQ(lockstatus(&exec_lock), 0);
}

TEST_F(ExecTest, TrampolineSharedAndMapped)
{
	ASSERT_EQ(execve("/t/chk"), EJUSTRETURN);
	uvm_object *obj = emul_vorlix_object;
	ASSERT_NE(obj, nullptr);
	/* At the chooser's address for one page, read/execute, holding the sigcode bytes. */
	uint32_t want = (uint32_t)trunc_page(USRSTACK - MAXSSIZ - PAGE_SIZE);
	EXPECT_EQ(p->ps_sigcode, want);
	uint8_t code[SIGCODE_SIZE];
	ASSERT_EQ(vxhost::host_user_read(&p->p_vmspace->vm_map, want, code, sizeof(code)), 0);
	EXPECT_EQ(std::memcmp(code, sigcode, sizeof(code)), 0);
	struct uvm_map_entry *e;
	vm_map_lock_read(&p->p_vmspace->vm_map);
	ASSERT_TRUE(uvm_map_lookup_entry(&p->p_vmspace->vm_map, want, &e));
	EXPECT_EQ(e->object.uvm_obj, obj);
	EXPECT_EQ(e->prot, RX);
	EXPECT_EQ(e->max_prot, RX);
	EXPECT_EQ(e->inherit, INH_SHARE);
	vm_map_unlock_read(&p->p_vmspace->vm_map);
	EXPECT_NE(vxhost::host_user_write(&p->p_vmspace->vm_map, want, "x", 1), 0);
	/* A second exec maps the same object. */
	int refs = obj->uo_refcnt;
	ASSERT_EQ(execve("/t/chk"), EJUSTRETURN);
	EXPECT_EQ(emul_vorlix_object, obj);
	EXPECT_EQ(obj->uo_refcnt, refs);

	/* An emulation without a trampoline maps nothing. */
	struct emul empty = emul_vorlix;
	empty.e_esigcode = empty.e_sigcode;
	int entries = p->p_vmspace->vm_map.nentries;
	p->ps_sigcode = 0;
	EXPECT_EQ(exec_trampoline_map(p, &empty), 0);
	EXPECT_EQ(p->p_vmspace->vm_map.nentries, entries);
	EXPECT_EQ(p->ps_sigcode, 0u);
}

TEST_F(ExecTest, SetregsDropsTheFpu)
{
	std::memset(&regs, 0xa5, sizeof(regs));
	auto *pcb = reinterpret_cast<struct pcb *>(uarea);
	std::memset(pcb->pcb_fpregs, 0x5a, sizeof(pcb->pcb_fpregs));
	pcb->pcb_fpcsr = 0x1234;
	pcb->pcb_onfault = 0x77;
	l->l_md.md_flags |= MDLWP_FPUSED;
	l->l_md.md_ss_addr = 0x400010;
	fpcurlwp = l;
	ASSERT_EQ(execve("/t/chk"), EJUSTRETURN);
	EXPECT_EQ(fpcurlwp, nullptr);
	for (uint32_t w : pcb->pcb_fpregs)
		EXPECT_EQ(w, 0u);
	EXPECT_EQ(pcb->pcb_fpcsr, 0u);
	EXPECT_EQ(pcb->pcb_onfault, 0x77u);	/* not an FP word */
	EXPECT_FALSE(l->l_md.md_flags & MDLWP_FPUSED);
	EXPECT_EQ(l->l_md.md_ss_addr, 0u);
	EXPECT_EQ(regs.f_regs[FRAME_RA], 0u);
	EXPECT_EQ(regs.f_regs[FRAME_MULHI], 0u);
}

TEST_F(ExecTest, MachineElfRecogniser)
{
	struct Row { const char *what; Bytes b; u_int hdrlen; int error; };
	Bytes nophoff = prog, nophnum = prog, badclass = prog, bigfile = prog, high = prog,
	    wraps = prog, intext = prog;
	put32(nophoff, 28, 0);
	put16(nophnum, 44, 0);
	badclass[4] = 2;
	put32(bigfile, ph(execimg::PH_DATA, execimg::P_FILESZ), execimg::DATA_MEMSZ + 1);
	put32(high, ph(execimg::PH_TEXT, execimg::P_VADDR), 0x7ffff800);
	put32(wraps, ph(execimg::PH_DATA, execimg::P_VADDR), 0xfffff200);
	put32(intext, ph(execimg::PH_DATA, execimg::P_VADDR), 0x400200);
	Row rows[] = {
		{"program", prog, 1028, 0},
		{"short header", Bytes(prog.begin(), prog.begin() + 40), 1028, ENOEXEC},
		{"short header length", prog, 40, ENOEXEC},
		{"no program headers", nophoff, 1028, ENOEXEC},
		{"no program header count", nophnum, 1028, ENOEXEC},
		{"class 2", badclass, 1028, ENOEXEC},
		{"file part above memory", bigfile, 1028, ENOEXEC},
		{"text past 0x80000000", high, 1028, ENOEXEC},
		{"data wrapping past 2^32", wraps, 1028, ENOEXEC},
		{"data inside the text", intext, 1028, ENOEXEC},
	};
	int n = 0;
	for (auto &r : rows) {
		std::string path = "/t/mips" + std::to_string(n++);
		vnode *vp = add(path.c_str(), r.b);
		ASSERT_EQ(vget(vp, 0), 0);	/* exec's reference */
		exec_image pack{};
		pack.ep_vp = vp;
		pack.ep_hdrlen = r.hdrlen;
		pack.ep_hdr = r.b.data();
		pack.ep_hdrvalid = (u_int)std::min<size_t>(r.b.size(), r.hdrlen);
		vxhost::console_clear();
		int error = w.as(p, [&](lwp *) { return cpu_exec_aout_makecmds(p, &pack); });
		EXPECT_EQ(error, r.error) << r.what;
		EXPECT_EQ(vxhost::console().find("mips_elf_makecmds: execsw hdrsize too short!\n") !=
		    std::string::npos, r.hdrlen < 52) << r.what;
		if (error == 0) {
			std::vector<Cmd> want = {
				{vmcmd_map_pagedvn, 0x2000, 0x400000, 0, RX, 0, true},
				{vmcmd_map_readvn, 0x300, execimg::DATA_VADDR, execimg::DATA_OFFSET,
				    VM_PROT_ALL, 0, true},
				{vmcmd_map_zero, 0x413600 - 0x412000, 0x412000, 0, 0, 0, false},
				{vmcmd_map_zero, 0x2000000 - STACK_LIMIT, 0x7dfff000, 0, 0, 0, false},
				{vmcmd_map_zero, STACK_LIMIT, 0x7ffff000 - STACK_LIMIT, 0, VM_PROT_ALL,
				    0, false},
			};
			std::vector<vmcmd> got(pack.ep_vmcmds.evs_cmds,
			    pack.ep_vmcmds.evs_cmds + pack.ep_vmcmds.evs_used);
			want[2].prot = VM_PROT_ALL;
			EXPECT_EQ(cmds_of(got), want);
			EXPECT_EQ(pack.ep_taddr, 0x400000u);
			EXPECT_EQ(pack.ep_tsize, execimg::TEXT_FILESZ);
			EXPECT_EQ(pack.ep_daddr, execimg::DATA_VADDR);
			EXPECT_EQ(pack.ep_dsize, execimg::DATA_MEMSZ);
			EXPECT_EQ(pack.ep_entry, execimg::ENTRY);
			EXPECT_EQ(pack.ep_maxsaddr, 0x7dfff000u);
			EXPECT_EQ(pack.ep_minsaddr, 0x7ffff000u);
			EXPECT_TRUE(vp->v_flag & VTEXT);
		}
		kill_vmcmds(&pack.ep_vmcmds);
		vrele(vp);
	}
}

namespace vx {
/* The console's line reader over the scripted keys, echoing the newline. */
int
cngetsn(char *cp, int size)
{
	int len = 0;
	for (;;) {
		int c = vxhost::console_getc();
		if (c == '\n' || c < 0) {
			printf("\n");
			cp[len] = '\0';
			return len;
		}
		if (len + 1 < size)
			cp[len++] = (char)c;
	}
}
} // namespace vx

class InitTest : public ExecScriptTest {
protected:
	void SetUp() override
	{
		ExecScriptTest::SetUp();
		start_init_exec = 1;
		boothowto = 0;
		vxhost::console_clear();
	}
	void TearDown() override
	{
		boothowto = 0;
		ExecScriptTest::TearDown();
	}
	void run() { w.as(p, [&](lwp *) { initproc_start(l); return 0; }); }
	void console_dev(int lookup_error = 0)
	{
		keep.push_back({});
		vnstandin::add({"/dev/console", nullptr, 0, VCHR, 0600, 0, 0, 1, 0, lookup_error});
	}
};

TEST_F(InitTest, FirstPathRunsQuietly)
{
	console_dev();
	add("/sbin/init", prog);
	run();
	EXPECT_EQ(vxhost::console(), "");
	EXPECT_EQ(args(), (std::vector<std::string>{"init"}));
	EXPECT_STREQ(p->p_comm, "init");
	EXPECT_EQ(vnstandin::lookup("/dev/console")->v_usecount, 0);
}

TEST_F(InitTest, SingleUserArgumentPage)
{
	console_dev();
	add("/sbin/init", prog);
	boothowto = RB_SINGLE;
	/* The page as the exec's lookup of the path finds it. */
	static std::vector<uint32_t> words;
	static std::string flag, path;
	static ExecTest *self;
	self = this;
	words.clear();
	vnstandin::after_namei = [](lookup_request *ndp) {
		if (std::strcmp(ndp->component.path_buf, "/sbin/init") != 0 || !words.empty())
			return;
		/* "/sbin/init" + NUL below "-s" at 0x7fffeffd: at 0x7fffeff2; b = 0x7fffeff0. */
		for (uint32_t a = 0x7fffefe4; a < 0x7fffeff0; a += 4)
			words.push_back(static_cast<InitTest *>(self)->uword(a));
		flag = static_cast<InitTest *>(self)->ustr(0x7fffeffd);
		path = static_cast<InitTest *>(self)->ustr(0x7fffeff2);
	};
	run();
	EXPECT_EQ(words, (std::vector<uint32_t>{0x7fffeff2 + 6, 0x7fffeffd, 0}));
	EXPECT_EQ(flag, "-s");
	EXPECT_EQ(path, "/sbin/init");
	EXPECT_EQ(args(), (std::vector<std::string>{"init", "-s"}));
	EXPECT_EQ(p->p_vmspace->vm_stack_limit_addr, 0x7dfff000u);	/* the new image's */
}

TEST_F(InitTest, LaterPathsAndErrors)
{
	add("/sbin/oinit", prog);
	run();
	EXPECT_EQ(vxhost::console(),
	    "warning: no /dev/console\n"
	    "exec /sbin/init: error 2\n"
	    "init: trying /sbin/oinit\n");
	EXPECT_EQ(args(), (std::vector<std::string>{"oinit"}));
}

TEST_F(InitTest, NoInit)
{
	console_dev(EIO);
	add("/sbin/init.bak", prog, 0644);
	try {
		run();
		ADD_FAILURE() << "returned";
	} catch (const vxhost::Panic &e) {
		EXPECT_NE(std::string(e.what()).find("no init"), std::string::npos) << e.what();
	}
	EXPECT_EQ(vxhost::console(),
	    "warning: lookup /dev/console: error 5\n"
	    "exec /sbin/init: error 2\n"
	    "init: trying /sbin/oinit\n"
	    "exec /sbin/oinit: error 2\n"
	    "init: trying /sbin/init.bak\n"
	    "exec /sbin/init.bak: error 13\n"
	    "init: not found\n");
}

TEST_F(InitTest, AskedForThePath)
{
	console_dev();
	boothowto = RB_ASKNAME;
	vxhost::console_input("\n\n\n\n/t/chk\n");
	run();
	EXPECT_EQ(vxhost::console(),
	    "init path (default /sbin/init): \n"
	    "init: trying /sbin/init\n"
	    "exec /sbin/init: error 2\n"
	    "init path (default /sbin/oinit): \n"
	    "init: trying /sbin/oinit\n"
	    "exec /sbin/oinit: error 2\n"
	    "init path (default /sbin/init.bak): \n"
	    "init: trying /sbin/init.bak\n"
	    "exec /sbin/init.bak: error 2\n"
	    "init path: \n"
	    "init path: \n"
	    "init: trying /t/chk\n");
	EXPECT_EQ(args(), (std::vector<std::string>{"chk"}));
}

/*
 * The argument page ends at 0x7ffff000 (0x7fffeffd below the single-user flag); the path
 * and its zero end there, its start rounded down to 8 is b, and the vector at b - 12 must
 * stay at or above 0x7fffe000: b >= 0x7fffe010, so the path with its zero holds at most
 * 0xff0 bytes (0xfed with the flag).
 */
TEST(InitPathFits, ArgumentPageBoundary)
{
	struct Case { size_t len; bool single; bool fits; };
	const Case cases[] = {
		{0, false, true}, {4079, false, true}, {4080, false, false},
		{4076, true, true}, {4077, true, false}, {4095, false, false},
		{4096, false, false}, {4096, true, false}, {100000, false, false},
	};
	for (const Case &c : cases)
		EXPECT_EQ(init_path_fits(c.len, c.single), c.fits) << c.len << " single " << c.single;
}

TEST_F(ExecTest, CrossBuiltChecker)
{
	/* The checker of tests/userprog: two segments and the note, so row 1 takes it. */
	Bytes b(userprog::chk, userprog::chk + sizeof(userprog::chk));
	add("/t/uchk", b);
	Checked c = check("/t/uchk");
	ASSERT_EQ(c.error, 0);
	EXPECT_EQ(c.pack.ep_es, &execsw_builtin[1]);
	uint32_t entry = execimg::get32(b, 24);
	EXPECT_EQ(c.pack.ep_entry, entry);
	ASSERT_EQ(execve("/t/uchk", {"chk", "a", "bb"}, {"X=1"}), EJUSTRETURN);
	EXPECT_EQ(regs.f_regs[FRAME_PC], entry);
	/* Its first instruction is where the file says. */
	EXPECT_EQ(uword(entry), execimg::get32(b, entry - 0x400000));
}

/* ---- An activation process ---- */

namespace {
int g_sa_argfree;
void sa_argfree(void *) { g_sa_argfree++; }
} // namespace

TEST_F(ExecTest, ExecReleasesTheActivations)
{
	const unsigned out_sa = sadata_pool.pr_nout, out_vp = savp_pool.pr_nout,
	    out_st = sastack_pool.pr_nout, out_up = saupcall_pool.pr_nout;
	/* Registered, two stacks given, enabled: the new-process upcall not yet delivered. */
	auto *sa = static_cast<struct sadata *>(pool_get(&sadata_pool, PR_MAYSLEEP));
	*sa = {};
	sa->sa_concurrency = sa->sa_maxconcurrency = 1;
	p->p_sa = sa;
	struct sadata_vp *vp = sa_vp_create(sa);
	l->l_savp = vp;
	vp->savp_lwp = l;
	for (uint32_t i = 0; i < 2; i++) {
		auto *st = static_cast<struct sastack *>(pool_get(&sastack_pool, PR_MAYSLEEP));
		*st = {};
		st->sast_stack = {0x10000000u + i * 0x4000, 0x4000, 0};
		ASSERT_EQ(sasttree_SPLAY_INSERT(&sa->sa_stackstree, st), nullptr);
		sa->sa_nstacks++;
	}
	struct sadata_upcall *sau = sadata_upcall_alloc(1);
	static int arg;
	sau->sau_arg = &arg;
	sau->sau_argsize = sizeof arg;
	sau->sau_argfreefunc = sa_argfree;
	sau->sau_next = nullptr;
	*vp->savp_upcalls_tailp = sau;
	vp->savp_upcalls_tailp = &sau->sau_next;
	p->p_flag |= P_SA;
	l->l_flag |= L_SA | L_SA_UPCALL;
	g_sa_argfree = 0;

	ASSERT_EQ(execve("/t/chk"), EJUSTRETURN);
	EXPECT_EQ(p->p_sa, nullptr);
	EXPECT_EQ(p->p_flag & P_SA, 0);
	EXPECT_EQ(l->l_savp, nullptr);
	EXPECT_EQ(l->l_flag & (L_SA | L_SA_UPCALL), 0) << "the new program starts plain";
	EXPECT_EQ(g_sa_argfree, 1) << "the undelivered upcall's argument released";
	EXPECT_EQ(sadata_pool.pr_nout, out_sa);
	EXPECT_EQ(savp_pool.pr_nout, out_vp);
	EXPECT_EQ(sastack_pool.pr_nout, out_st);
	EXPECT_EQ(saupcall_pool.pr_nout, out_up);
}
