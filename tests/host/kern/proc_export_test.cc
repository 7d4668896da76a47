// kern.proc, kern.proc2 and kern.lwp: the three record layouts byte by byte over a fixture
// of processes, and the selection, sizing and error rules of the listings.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "proc_world.h"
#include "../../common/proc_export_golden.h"
#include "../uvm/uvm_space_fixture.h"

#include "kern/errno.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/proc_export.h"
#include "kern/tty.h"
#include "kern/resource.h"
#include "kern/sysctl.h"
#include "lib/kernel-support/byteorder.h"
#include "machine/cpu.h"
#include "kern/uio.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_vmspace.h"
#include "machine/vmparam.h"
#include "kern/malloc.h"
#include "machine/standin_pmap.h"

using namespace vx;

void (*vxtest_malloc_sleep)(void);	/* runs in a waiting allocation, as if it slept */

/*
 * The real kernel allocator, address-space reads and space release, wrapped at link time
 * (proc.host.cmake names the symbols) so that a test can script a sleep inside a call
 * and see which ranges were read and when a space was released.
 */
extern "C" void *__real__ZN2vx6mallocEmPNS_11malloc_typeEi(unsigned long, struct malloc_type *, int);
extern "C" void *
__wrap__ZN2vx6mallocEmPNS_11malloc_typeEi(unsigned long size, struct malloc_type *type, int flags)
{
	if (vxtest_malloc_sleep != nullptr && !(flags & M_NOSLEEP))
		vxtest_malloc_sleep();
	return __real__ZN2vx6mallocEmPNS_11malloc_typeEi(size, type, flags);
}

namespace {
struct IoRecord {
	struct Read { uint32_t va; size_t len; };
	std::vector<Read> reads;
	std::function<void()> on_read;		/* runs before a read, as if it slept */
	int frees = 0, last_free_refs = -1;	/* uvmspace_free calls; vm_refs at the last */
} g_io;
} // namespace

extern "C" int __real__ZN2vx6uvm_ioEPNS_6vm_mapEPNS_3uioE(struct vm_map *, struct uio *);
extern "C" int
__wrap__ZN2vx6uvm_ioEPNS_6vm_mapEPNS_3uioE(struct vm_map *map, struct uio *uio)
{
	g_io.reads.push_back({(uint32_t)uio->uio_offset, uio->uio_resid});
	if (g_io.on_read) {
		auto fn = g_io.on_read;
		g_io.on_read = nullptr;
		fn();
	}
	return __real__ZN2vx6uvm_ioEPNS_6vm_mapEPNS_3uioE(map, uio);
}

extern "C" void __real__ZN2vx13uvmspace_freeEPNS_7vmspaceE(struct vmspace *);
extern "C" void
__wrap__ZN2vx13uvmspace_freeEPNS_7vmspaceE(struct vmspace *vm)
{
	g_io.frees++;
	g_io.last_free_refs = vm->vm_refs;
	__real__ZN2vx13uvmspace_freeEPNS_7vmspaceE(vm);
}

/* User copies go through the calling process's real space (user_copy_space.cc). */

namespace {

/* Pages of user memory at a fixed address in a space, mapped on first use. */
constexpr uint32_t USERBUF = 0x10000000;
constexpr int USERBUF_PAGES = 16;
void *user_buf(struct vmspace *vm)
{
	struct uvm_map_entry *e;
	if (!uvm_map_lookup_entry(&vm->vm_map, USERBUF, &e))
		spacefix::map_anon(vm, USERBUF, USERBUF_PAGES, VM_PROT_READ | VM_PROT_WRITE,
		    INH_COPY, true);
	return reinterpret_cast<void *>((uintptr_t)USERBUF);
}
/* A process's own space for its requests (the spawned ones have none). */
std::vector<struct vmspace *> g_spaces;	/* made here; released at the test's end */
struct vmspace *space_of(proc *p)
{
	if (p->p_vmspace == nullptr) {
		p->p_vmspace = uvmspace_alloc(0, VM_MAXUSER_ADDRESS);
		g_spaces.push_back(p->p_vmspace);
	}
	return p->p_vmspace;
}
std::vector<uint8_t> user_bytes(struct vmspace *vm, const void *ua, size_t n)
{
	std::vector<uint8_t> out(n);
	EXPECT_EQ(vxhost::host_user_read(&vm->vm_map, (uintptr_t)ua, out.data(), n), 0);
	return out;
}

uint32_t le32(const uint8_t *b, size_t off) { return load_le32(b + off); }
uint64_t le64(const uint8_t *b, size_t off) { return load_le64(b + off); }
uint32_t a32(const void *p) { return (uint32_t)(uintptr_t)p; }

class ProcExportTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		vxhost::reset();
		vxhost::alloc_reset();
		vxhost::proc_reset();
		spacefix::boot();	/* the kernel allocator the process records come from */
		w.boot();
		g_io = {};
		/* Distinct page counts, so the records show each in its own field. */
		vm = uvmspace_alloc(0, VM_MAXUSER_ADDRESS);
		vm->vm_rss_pages = 7;
		vm->vm_text_pages = 3;
		vm->vm_data_pages = 5;
		vm->vm_stack_pages = 2;
		exportgolden::build(g, w, vm);
		EXPECT_EQ(g.sizes.rss, 7u);
		EXPECT_EQ(g.sizes.tsize, 3u);
		EXPECT_EQ(g.sizes.dsize, 5u);
		EXPECT_EQ(g.sizes.ssize, 2u);
		leader = g.leader;
		stopped = g.stopped;
		threaded = g.threaded;
		zombie = g.zombie;
		creating = g.creating;
	}
	void TearDown() override
	{
		vx::curlwp = nullptr;
		sysctl_memaddr = nullptr;
		sysctl_memsize = 0;
		g_io.on_read = nullptr;
		if (vm->vm_refs > 0)
			uvmspace_free(vm);
		for (struct vmspace *s : g_spaces)
			uvmspace_free(s);
		g_spaces.clear();
	}

	/* kern.proc2 as a kernel caller (no LWP) or as lwp, into buf. */
	int proc2(std::vector<int> args, std::vector<uint8_t> *buf, size_t *len,
	    lwp *caller = nullptr)
	{
		return sysctl_kern_proc2(args.data(), (u_int)args.size(),
		    buf != nullptr ? buf->data() : nullptr, len, nullptr, 0, nullptr, caller,
		    nullptr);
	}
	/* The proc2 record of pid in a full listing. */
	std::vector<uint8_t> proc2_of(pid_t pid, lwp *caller = nullptr)
	{
		std::vector<uint8_t> buf(PROC_EXPORT_SIZE, 0xee);
		size_t len = buf.size();
		EXPECT_EQ(proc2({KERN_PROC_PID, pid, (int)PROC_EXPORT_SIZE, 1}, &buf, &len, caller), 0);
		EXPECT_EQ(len, PROC_EXPORT_SIZE);
		return buf;
	}

	ProcWorld w;
	struct vmspace *vm = nullptr;
	exportgolden::Set g{};
	lwp &l2 = g.extra[0], &l3 = g.extra[1];
	int &chan = g.chan;
	vx::rusage &zru = g.zru;
	proc *leader = nullptr, *stopped = nullptr, *threaded = nullptr, *zombie = nullptr,
	    *creating = nullptr;
};

/* A golden check's report as a test failure. */
void
golden_expect(bool ok, const char *what, int line, uint64_t got, uint64_t want)
{
	EXPECT_TRUE(ok) << what << " (proc_export_golden.h:" << line << "): 0x" << std::hex << got
			<< " != 0x" << want;
}

TEST_F(ProcExportTest, KernProcRecordLayout)
{
	exportgolden::check_kern_proc(g, golden_expect);
}

TEST_F(ProcExportTest, Proc2RecordLayout)
{
	exportgolden::check_proc2(g, golden_expect);
}

TEST_F(ProcExportTest, LwpRecordLayout)
{
	exportgolden::check_lwp(g, golden_expect);
}

/*
 * What an unprivileged reader sees: no kernel address in any of the three records, and a
 * wait channel of 1; root's reader sees every address. Each pointer field of the threaded
 * process and its asleep LWP holds a distinct non-null value, so that any field left
 * unmasked, or filled from a neighbour, shows.
 */
TEST_F(ProcExportTest, AddressesHiddenFromUsers)
{
	proc *user = w.spawn(&proc0);
	user->p_cred->p_ruid = 100;
	user->p_cred->pc_ucred = crcopy(user->p_cred->pc_ucred);
	user->p_cred->pc_ucred->cr_uid = 100;
	lwp *ul = w.lwp_of(user);

	// Fields the listings only copy get stand-in addresses; the real ones stay.
	proc *t = threaded;
	const proc saved = *t;
	const lwp saved_l2 = l2;
	alignas(8) static uint8_t fake[64];
	auto at = [](int i) { return static_cast<void *>(fake + i); };
	t->p_fd = static_cast<filedesc *>(at(1));
	t->p_cwdi = static_cast<cwdinfo *>(at(2));
	t->p_vmspace = vm;
	t->p_sigacts = static_cast<sigacts *>(at(3));
	if (t->p_sibling.le_next == nullptr)
		t->p_sibling.le_next = static_cast<proc *>(at(4));
	t->p_children.lh_first = static_cast<proc *>(at(5));
	t->p_raslist.lh_first = static_cast<ras *>(at(6));
	t->p_sa = static_cast<sadata *>(at(7));
	t->p_opptr = static_cast<proc *>(at(8));
	t->p_timers = static_cast<ptimer_table *>(at(9));
	t->p_tracep = at(10);
	t->p_textvp = static_cast<vnode *>(at(11));
	t->p_userret = reinterpret_cast<void (*)(lwp *, void *)>(at(12));
	t->p_userret_arg = at(13);
	t->p_execsw = static_cast<const execsw *>(at(14));
	t->p_klist.slh_first = static_cast<knote *>(at(15));
	t->ps_sigwaited = static_cast<ksiginfo *>(at(16));
	t->ps_sigwait = static_cast<const vx::sigset_t *>(at(17));
	t->ps_siginfo.tqh_first = static_cast<ksiginfo *>(at(18));
	t->ps_siginfo.tqh_last = static_cast<ksiginfo **>(at(19));
	t->p_ru = static_cast<vx::rusage *>(at(20));
	t->p_md.md_syscall = reinterpret_cast<void (*)(lwp *, uint32_t, uint32_t, uint32_t)>(at(21));
	lwp *rep = w.lwp_of(t);		/* on the processor: it stands for the process */
	rep->l_forw = static_cast<lwp *>(at(22));
	rep->l_back = static_cast<lwp *>(at(23));
	l2.l_forw = static_cast<lwp *>(at(24));
	l2.l_back = static_cast<lwp *>(at(25));
	l2.l_addr = 0x80456000;
	ASSERT_NE(t->p_emul, nullptr);
	ASSERT_NE(t->p_list.le_next, nullptr);
	ASSERT_NE(t->p_pglist.le_next, nullptr);
	const session *sess = proc_session(t);

	struct Field { size_t off; uint32_t addr; };
	// kern.proc: the process copy, then the eproc at 408.
	const Field kproc[] = {
		{0, a32(t->p_list.le_next)}, {4, a32(t->p_list.le_prev)}, {8, a32(t->p_cred)},
		{12, a32(t->p_fd)}, {16, a32(t->p_cwdi)}, {20, a32(t->p_stats)},
		{24, a32(t->p_limit)}, {28, a32(t->p_vmspace)}, {32, a32(t->p_sigacts)},
		{52, a32(t->p_pglist.le_next)}, {56, a32(t->p_pglist.le_prev)},
		{60, a32(t->p_pptr)}, {64, a32(t->p_sibling.le_next)},
		{68, a32(t->p_sibling.le_prev)}, {72, a32(t->p_children.lh_first)},
		{76, a32(t->p_lwps.lh_first)}, {80, a32(t->p_raslist.lh_first)},
		{104, a32(t->p_sa)}, {120, a32(t->p_opptr)}, {124, a32(t->p_timers)},
		{164, a32(t->p_tracep)}, {168, a32(t->p_textvp)}, {172, a32(t->p_emul)},
		{176, a32((const void *)t->p_userret)}, {180, a32(t->p_userret_arg)},
		{184, a32(t->p_execsw)}, {188, a32(t->p_klist.slh_first)},
		{212, a32(t->ps_sigwaited)}, {216, a32(t->ps_sigwait)},
		{220, a32(t->ps_siginfo.tqh_first)}, {224, a32(t->ps_siginfo.tqh_last)},
		{344, a32(t->p_pgrp)}, {372, a32(t->p_ru)},
		{380, a32((const void *)t->p_md.md_syscall)},
		{408 + 0, a32(t)}, {408 + 4, a32(sess)}, {408 + 8, a32(t->p_cred->pc_ucred)},
	};
	// kern.proc2 (64-bit fields); 88, the terminal's session, stays 0 without a terminal.
	const Field proc2rec[] = {
		{0, a32(rep->l_forw)}, {8, a32(rep->l_back)}, {16, a32(t)}, {24, (uint32_t)rep->l_addr},
		{32, a32(t->p_fd)}, {40, a32(t->p_cwdi)}, {48, a32(t->p_stats)},
		{56, a32(t->p_limit)}, {64, a32(t->p_vmspace)}, {72, a32(t->p_sigacts)},
		{80, a32(sess)}, {96, a32(t->p_ru)}, {280, a32(t->p_tracep)},
	};
	// kern.lwp of the asleep LWP; its wait channel reads 1 for a user.
	const Field lwprec[] = {
		{0, a32(l2.l_forw)}, {8, a32(l2.l_back)}, {16, a32(&l2)}, {24, (uint32_t)l2.l_addr},
	};
	for (const Field &f : kproc)
		ASSERT_NE(f.addr, 0u) << "kern.proc offset " << f.off;
	for (const Field &f : proc2rec)
		ASSERT_NE(f.addr, 0u) << "kern.proc2 offset " << f.off;
	ASSERT_NE(a32((const void *)l2.l_wchan), 0u);

	std::vector<int> pname = {KERN_PROC_PID, t->p_pid, (int)PROC_EXPORT_SIZE, 1};
	int kname[] = {KERN_PROC_PID, t->p_pid};
	int lname[] = {t->p_pid, (int)LWP_EXPORT_SIZE, 3};
	for (proc *reader : {user, &proc0}) {
		const bool root = reader == &proc0;
		const char *who = root ? "root" : "user";
		lwp *rl = root ? &lwp0 : ul;
		struct vmspace *rs = space_of(reader);
		auto *ubuf = static_cast<uint8_t *>(user_buf(rs));
		auto read = [&](auto fn, size_t size) {
			size_t len = size;
			EXPECT_EQ(w.as(reader, [&](lwp *) { return fn(ubuf, &len); }), 0) << who;
			return user_bytes(rs, ubuf, size);
		};
		sysctl_memaddr = ubuf;
		sysctl_memsize = KINFO_PROC_SIZE;

		std::vector<uint8_t> got = read([&](uint8_t *b, size_t *len) {
			return sysctl_kern_proc(kname, 2, b, len, nullptr, 0, nullptr, rl, nullptr);
		}, KINFO_PROC_SIZE);
		for (const Field &f : kproc)
			EXPECT_EQ(le32(got.data(), f.off), root ? f.addr : 0u)
			    << who << ", kern.proc offset " << f.off;
		EXPECT_EQ(le32(got.data(), 48), (uint32_t)t->p_pid) << who;

		got = read([&](uint8_t *b, size_t *len) {
			return sysctl_kern_proc2(pname.data(), 4, b, len, nullptr, 0, nullptr, rl,
			    nullptr);
		}, PROC_EXPORT_SIZE);
		for (const Field &f : proc2rec)
			EXPECT_EQ(le64(got.data(), f.off), root ? f.addr : 0u)
			    << who << ", kern.proc2 offset " << f.off;
		EXPECT_EQ(le64(got.data(), 88), 0u) << who;
		EXPECT_EQ(le32(got.data(), 116), (uint32_t)t->p_pid) << who;

		got = read([&](uint8_t *b, size_t *len) {
			return sysctl_kern_lwp(lname, 3, b, len, nullptr, 0, nullptr, rl, nullptr);
		}, 3 * LWP_EXPORT_SIZE);
		const uint8_t *a = got.data() + LWP_EXPORT_SIZE;	/* the asleep LWP */
		ASSERT_EQ(le32(a, 32), (uint32_t)l2.l_lid) << who;
		for (const Field &f : lwprec)
			EXPECT_EQ(le64(a, f.off), root ? f.addr : 0u)
			    << who << ", kern.lwp offset " << f.off;
		EXPECT_EQ(le64(a, 72), root ? a32((const void *)l2.l_wchan) : 1u) << who;
		EXPECT_EQ(le64(got.data(), 72), 0u) << who;	/* the suspended one has none */
	}
	// Reading the lists is not a use of super-user rights.
	EXPECT_EQ(user->p_acflag & ASU, 0);
	EXPECT_EQ(proc0.p_acflag & ASU, 0);

	*t = saved;
	l2 = saved_l2;
	rep->l_forw = rep->l_back = nullptr;
}

struct SelectRow {
	const char *what;
	int sel;
	int arg;	/* -100: the leader's pid; -101: the stopped child's */
	int expect;	/* matches among the fixture's 5 listed processes, or -1 for EINVAL */
};

TEST_F(ProcExportTest, Selectors)
{
	stopped->p_cred->pc_ucred = crcopy(stopped->p_cred->pc_ucred);
	stopped->p_cred->pc_ucred->cr_uid = 7;
	stopped->p_cred->pc_ucred->cr_gid = 8;
	stopped->p_cred->p_ruid = 9;
	stopped->p_cred->p_rgid = 10;
	const SelectRow rows[] = {
		{"all", KERN_PROC_ALL, 0, 5},
		{"pid", KERN_PROC_PID, -101, 1},
		{"missing pid", KERN_PROC_PID, 4242, 0},
		{"group", KERN_PROC_PGRP, -100, 2},
		{"session", KERN_PROC_SESSION, -100, 2},
		{"no terminal", KERN_PROC_TTY, -1, 5},
		{"a terminal device", KERN_PROC_TTY, 0x0c00, 0},
		{"euid", KERN_PROC_UID, 7, 1},
		{"ruid", KERN_PROC_RUID, 9, 1},
		{"egid", KERN_PROC_GID, 8, 1},
		{"rgid", KERN_PROC_RGID, 10, 1},
		{"root", KERN_PROC_UID, 0, 3},
		{"selector 9", 9, 0, -1},
		{"selector -1", -1, 0, -1},
	};
	for (const SelectRow &r : rows) {
		int arg = r.arg == -100 ? leader->p_pid : r.arg == -101 ? stopped->p_pid : r.arg;
		size_t len = 0;
		int err = proc2({r.sel, arg, (int)PROC_EXPORT_SIZE, 100}, nullptr, &len);
		if (r.expect < 0) {
			EXPECT_EQ(err, EINVAL) << r.what;
			continue;
		}
		ASSERT_EQ(err, 0) << r.what;
		EXPECT_EQ(len, (size_t)r.expect * 648 + 4240) << r.what;
		// kern.proc agrees (selector 0 takes no argument).
		int name[] = {r.sel, arg};
		u_int nl = r.sel == KERN_PROC_ALL ? 1 : 2;
		len = 0;
		ASSERT_EQ(sysctl_kern_proc(name, nl, nullptr, &len, nullptr, 0, nullptr, nullptr,
		    nullptr), 0) << r.what;
		EXPECT_EQ(len, (size_t)r.expect * 848 + 4240) << r.what;
	}
}

TEST_F(ProcExportTest, SelectorByTerminal)
{
	// The leader gets a controlling terminal whose session has lost its vnode.
	tty t{};
	t.t_dev = 0x0c00;
	struct session *s = proc_session(leader);
	s->s_ttyp = &t;
	leader->p_flag |= P_CONTROLT;
	const SelectRow rows[] = {
		{"its device", KERN_PROC_TTY, 0x0c00, 1},
		{"another device", KERN_PROC_TTY, 0x0c01, 0},
		{"no terminal", KERN_PROC_TTY, -1, 4},
		{"terminal without its vnode", KERN_PROC_TTY, -2, 1},
	};
	for (const SelectRow &r : rows) {
		size_t len = 0;
		ASSERT_EQ(proc2({r.sel, r.arg, (int)PROC_EXPORT_SIZE, 100}, nullptr, &len), 0) << r.what;
		EXPECT_EQ(len, (size_t)r.expect * 648 + 4240) << r.what;
	}
	leader->p_flag &= ~P_CONTROLT;
	s->s_ttyp = nullptr;
}

TEST_F(ProcExportTest, SizingAndErrors)
{
	// Record size 600: 600 bytes per record, advancing by 600.
	std::vector<uint8_t> buf(5 * 600 + 10, 0xee);
	size_t len = buf.size();
	ASSERT_EQ(proc2({KERN_PROC_ALL, 0, 600, 100}, &buf, &len), 0);
	EXPECT_EQ(len, 3000u);
	for (int i = 0; i < 5; i++)
		EXPECT_NE(le32(buf.data() + 600 * i, 116), 0xeeeeeeeeu);
	EXPECT_EQ(buf[3000], 0xee);
	std::vector<pid_t> pids;
	for (int i = 0; i < 5; i++)
		pids.push_back((pid_t)le32(buf.data() + 600 * i, 116));
	// Live processes first, then the zombie; the one in creation is never listed.
	EXPECT_EQ(pids.back(), zombie->p_pid);
	EXPECT_EQ(std::count(pids.begin(), pids.end(), creating->p_pid), 0);

	// A count of 2 with 5 matches: two records and ENOMEM.
	len = buf.size();
	EXPECT_EQ(proc2({KERN_PROC_ALL, 0, 600, 2}, &buf, &len), ENOMEM);
	EXPECT_EQ(len, 1200u);
	// A buffer that holds one and a half records.
	len = 900;
	EXPECT_EQ(proc2({KERN_PROC_ALL, 0, 600, 100}, &buf, &len), ENOMEM);
	EXPECT_EQ(len, 600u);

	// Sizes and counts the caller names must make sense.
	for (auto args : std::vector<std::vector<int>>{{0, 0, 0, 1}, {0, 0, -1, 1}, {0, 0, 648, -1},
	    {0, 0, 648}, {0, 0, 648, 1, 0}}) {
		len = 0;
		EXPECT_EQ(proc2(args, nullptr, &len), EINVAL) << args.size();
	}
	// A huge record size cannot wrap the total.
	len = 0;
	ASSERT_EQ(proc2({KERN_PROC_ALL, 0, 0x7fffffff, 100}, nullptr, &len), 0);
	EXPECT_EQ((uint64_t)len, 5ull * 0x7fffffff + 4240);

	// kern.proc path lengths.
	int n2[] = {KERN_PROC_ALL, 0};
	EXPECT_EQ(sysctl_kern_proc(n2, 2, nullptr, &len, nullptr, 0, nullptr, nullptr, nullptr), EINVAL);
	int n1[] = {KERN_PROC_PID};
	EXPECT_EQ(sysctl_kern_proc(n1, 1, nullptr, &len, nullptr, 0, nullptr, nullptr, nullptr), EINVAL);
	// Missing pid: nothing written, success.
	int nm[] = {KERN_PROC_PID, 4242};
	std::vector<uint8_t> kb(KINFO_PROC_SIZE);
	len = kb.size();
	EXPECT_EQ(sysctl_kern_proc(nm, 2, kb.data(), &len, nullptr, 0, nullptr, nullptr, nullptr), 0);
	EXPECT_EQ(len, 0u);

	// kern.lwp: slack, errors and an unknown process.
	int lw[] = {threaded->p_pid, (int)LWP_EXPORT_SIZE, 5};
	len = 0;
	ASSERT_EQ(sysctl_kern_lwp(lw, 3, nullptr, &len, nullptr, 0, nullptr, nullptr, nullptr), 0);
	EXPECT_EQ(len, 3 * 88u + 440);
	int lw2[] = {threaded->p_pid, (int)LWP_EXPORT_SIZE, 2};
	std::vector<uint8_t> lb(3 * 88);
	len = lb.size();
	EXPECT_EQ(sysctl_kern_lwp(lw2, 3, lb.data(), &len, nullptr, 0, nullptr, nullptr, nullptr), ENOMEM);
	EXPECT_EQ(len, 2 * 88u);
	int lu[] = {4242, 88, 1};
	EXPECT_EQ(sysctl_kern_lwp(lu, 3, nullptr, &len, nullptr, 0, nullptr, nullptr, nullptr), ESRCH);
	int lz[] = {threaded->p_pid, 0, 1};
	EXPECT_EQ(sysctl_kern_lwp(lz, 3, nullptr, &len, nullptr, 0, nullptr, nullptr, nullptr), EINVAL);
	int lc[] = {threaded->p_pid, 88, -1};
	EXPECT_EQ(sysctl_kern_lwp(lc, 3, nullptr, &len, nullptr, 0, nullptr, nullptr, nullptr), EINVAL);
	EXPECT_EQ(sysctl_kern_lwp(lw, 2, nullptr, &len, nullptr, 0, nullptr, nullptr, nullptr), EINVAL);
	int one = 1;
	EXPECT_EQ(sysctl_kern_lwp(lw, 3, nullptr, &len, &one, sizeof(one), nullptr, nullptr, nullptr), EINVAL);
}

/* A user's walk stops where the wired part of its buffer ends. */
TEST_F(ProcExportTest, WalkStopsAtWiredBound)
{
	auto *ubuf = static_cast<uint8_t *>(user_buf(proc0.p_vmspace));
	sysctl_memaddr = ubuf;
	sysctl_memsize = 2 * PROC_EXPORT_SIZE + 100;
	size_t len = 5 * PROC_EXPORT_SIZE;
	std::vector<int> name = {KERN_PROC_ALL, 0, (int)PROC_EXPORT_SIZE, 100};
	EXPECT_EQ(w.as(&proc0, [&](lwp *l) { return sysctl_kern_proc2(name.data(), 4, ubuf,
	    &len, nullptr, 0, nullptr, l, nullptr); }), ENOMEM);
	EXPECT_EQ(len, 2 * PROC_EXPORT_SIZE);
	// A kernel caller is not bound by it.
	std::vector<uint8_t> kb(5 * PROC_EXPORT_SIZE);
	len = kb.size();
	EXPECT_EQ(proc2(name, &kb, &len), 0);
	EXPECT_EQ(len, 5 * PROC_EXPORT_SIZE);
}


/* The proc subtree through the engine, as a process would reach it. */
class ProcNodesTest : public ProcExportTest {
protected:
	void SetUp() override
	{
		ProcExportTest::SetUp();
		static bool built;
		if (!built) {
			proc_sysctl_setup(nullptr);
			built = true;
		}
		user = w.spawn(&proc0);
		make_user(user, 100, 100);
	}
	void TearDown() override
	{
		vxtest_malloc_sleep = nullptr;
		ProcExportTest::TearDown();
	}

	static void make_user(proc *p, uint32_t uid, uint32_t gid)
	{
		(void)chgproccnt(p->p_cred->p_ruid, -1);
		(void)chgproccnt(uid, 1);
		p->p_cred->p_ruid = p->p_cred->p_svuid = uid;
		p->p_cred->p_rgid = p->p_cred->p_svgid = gid;
		p->p_cred->pc_ucred = crcopy(p->p_cred->pc_ucred);
		p->p_cred->pc_ucred->cr_uid = uid;
		p->p_cred->pc_ucred->cr_gid = gid;
		p->p_cred->pc_ucred->cr_ngroups = 1;
		p->p_cred->pc_ucred->cr_groups[0] = gid;
	}

	/*
	 * A request by p on the path: old and new are staged in p's own user memory (new
	 * after old), and what the request wrote there is copied back to old.
	 */
	int req(proc *p, std::vector<int> path, void *old, size_t *oldlen, const void *nw,
	    size_t nwlen)
	{
		struct vmspace *vm = space_of(p);
		auto *ubase = static_cast<uint8_t *>(user_buf(vm));
		const size_t oldcap = old != nullptr ? *oldlen : 0;
		uint8_t *uold = old != nullptr ? ubase : nullptr;
		const size_t newat = (oldcap + 7) & ~size_t(7);
		uint8_t *unew = nw != nullptr ? ubase + newat : nullptr;
		EXPECT_LE(newat + nwlen, (size_t)USERBUF_PAGES * 4096);
		if (nw != nullptr) {
			EXPECT_EQ(vxhost::host_user_write(&vm->vm_map, (uintptr_t)unew, nw, nwlen), 0);
		}
		int error = w.as(p, [&](lwp *l) {
			return sysctl_dispatch(path.data(), (u_int)path.size(), uold, oldlen, unew,
			    nwlen, path.data(), l, &sysctl_root);
		});
		if (old != nullptr) {
			std::vector<uint8_t> back = user_bytes(vm, uold, oldcap);
			std::memcpy(old, back.data(), oldcap);
		}
		return error;
	}
	int set_corename(proc *p, pid_t pid, const char *s)
	{
		return req(p, {CTL_PROC, pid, PROC_PID_CORENAME}, nullptr, nullptr, s, ::strlen(s) + 1);
	}

	proc *user = nullptr;
};

TEST_F(ProcNodesTest, Corename)
{
	struct Row { const char *pattern; int expect; };
	const Row rows[] = {
		{"%n.core", 0}, {"/var/crash/%n.core", 0}, {"core", 0},
		{"xcore", EINVAL}, {"ore", EINVAL}, {"", EINVAL}, {"core.x", EINVAL},
	};
	plimit *shared = user->p_limit;
	ASSERT_GT(shared->pl_refcnt, 1);
	for (const Row &r : rows) {
		EXPECT_EQ(set_corename(user, PROC_CURPROC, r.pattern), r.expect) << r.pattern;
		if (r.expect == 0) {
			EXPECT_STREQ(user->p_limit->pl_corename, r.pattern);
		}
	}
	// The shared record was made private; the others keep the default.
	EXPECT_NE(user->p_limit, shared);
	EXPECT_STREQ(shared->pl_corename, "%n.core");
	EXPECT_STREQ(proc0.p_limit->pl_corename, "%n.core");

	char buf[1024];
	size_t len = sizeof(buf);
	ASSERT_EQ(req(user, {CTL_PROC, PROC_CURPROC, PROC_PID_CORENAME}, buf, &len, nullptr, 0), 0);
	EXPECT_STREQ(buf, "core");
	EXPECT_EQ(len, 5u);
	// Another process by pid; a trailing component is refused.
	EXPECT_EQ(set_corename(&proc0, user->p_pid, "/tmp/x.core"), 0);
	EXPECT_STREQ(user->p_limit->pl_corename, "/tmp/x.core");
	EXPECT_EQ(req(user, {CTL_PROC, PROC_CURPROC, PROC_PID_CORENAME, 1}, buf, &len, nullptr, 0),
	    EINVAL);
}

TEST_F(ProcNodesTest, TargetRights)
{
	struct Row {
		const char *what;
		uint32_t ruid, svuid, rgid, svgid;	/* the target's */
		bool in_groups;				/* target's real gid among the caller's */
		int expect;
	};
	const Row rows[] = {
		{"same ids", 100, 100, 100, 100, true, 0},
		{"saved uid differs", 100, 0, 100, 100, true, EPERM},
		{"real uid differs", 101, 101, 100, 100, true, EPERM},
		{"set-gid child", 100, 100, 100, 5, true, EPERM},
		{"real gid not ours", 100, 100, 7, 7, false, EPERM},
		{"real gid in our groups", 100, 100, 7, 7, true, 0},
	};
	proc *target = w.spawn(&proc0);
	make_user(target, 100, 100);
	for (const Row &r : rows) {
		pcred *tc = target->p_cred;
		tc->p_ruid = r.ruid;
		tc->p_svuid = r.svuid;
		tc->p_rgid = r.rgid;
		tc->p_svgid = r.svgid;
		ucred *cu = user->p_cred->pc_ucred;
		cu->cr_ngroups = r.in_groups ? 2 : 1;
		cu->cr_groups[1] = r.rgid;
		proc *found = nullptr;
		EXPECT_EQ(proc_sysctl_target(user, &found, target->p_pid), r.expect) << r.what;
		EXPECT_EQ(found, target) << r.what;
	}
	proc *found = nullptr;
	EXPECT_EQ(proc_sysctl_target(user, &found, PROC_CURPROC), 0);
	EXPECT_EQ(found, user);
	EXPECT_EQ(proc_sysctl_target(user, &found, 4242), ESRCH);
	EXPECT_EQ(found, nullptr);
	EXPECT_EQ(proc_sysctl_target(&proc0, &found, target->p_pid), 0);
	// Another user's process through a node.
	char buf[64];
	size_t len = sizeof(buf);
	EXPECT_EQ(req(user, {CTL_PROC, leader->p_pid, PROC_PID_CORENAME}, buf, &len, nullptr, 0),
	    EPERM);
	EXPECT_EQ(req(user, {CTL_PROC, 4242, PROC_PID_STOPFORK}, buf, &len, nullptr, 0), ESRCH);
}

TEST_F(ProcNodesTest, Limits)
{
	user->p_limit = limcopy(user->p_limit);
	user->p_limit->pl_rlimit[RLIMIT_NOFILE] = {64, 1772};
	uint8_t buf[8];
	size_t len = sizeof(buf);
	ASSERT_EQ(req(user, {CTL_PROC, PROC_CURPROC, PROC_PID_LIMIT, RLIMIT_NOFILE + 1,
	    PROC_PID_LIMIT_TYPE_SOFT}, buf, &len, nullptr, 0), 0);
	EXPECT_EQ(len, 8u);
	EXPECT_EQ(load_le64(buf), 64u);
	int64_t v = 100;
	EXPECT_EQ(req(user, {CTL_PROC, PROC_CURPROC, PROC_PID_LIMIT, RLIMIT_NOFILE + 1,
	    PROC_PID_LIMIT_TYPE_SOFT}, nullptr, nullptr, &v, sizeof(v)), 0);
	EXPECT_EQ(user->p_limit->pl_rlimit[RLIMIT_NOFILE].rlim_cur, 100);
	// Lowering the hard limit is anyone's right, raising it is not.
	v = 1000;
	EXPECT_EQ(req(user, {CTL_PROC, PROC_CURPROC, PROC_PID_LIMIT, RLIMIT_NOFILE + 1,
	    PROC_PID_LIMIT_TYPE_HARD}, nullptr, nullptr, &v, sizeof(v)), 0);
	v = 1001;
	EXPECT_EQ(req(user, {CTL_PROC, PROC_CURPROC, PROC_PID_LIMIT, RLIMIT_NOFILE + 1,
	    PROC_PID_LIMIT_TYPE_HARD}, nullptr, nullptr, &v, sizeof(v)), EPERM);
	EXPECT_EQ(user->p_limit->pl_rlimit[RLIMIT_NOFILE].rlim_max, 1000);
	// Root may raise another process's hard limit.
	EXPECT_EQ(req(&proc0, {CTL_PROC, user->p_pid, PROC_PID_LIMIT, RLIMIT_NOFILE + 1,
	    PROC_PID_LIMIT_TYPE_HARD}, nullptr, nullptr, &v, sizeof(v)), 0);
	EXPECT_EQ(user->p_limit->pl_rlimit[RLIMIT_NOFILE].rlim_max, 1001);
}

TEST_F(ProcNodesTest, StopFlags)
{
	struct Row { int num; int flag; };
	const Row rows[] = {
		{PROC_PID_STOPFORK, P_STOPFORK}, {PROC_PID_STOPEXEC, P_STOPEXEC},
		{PROC_PID_STOPEXIT, P_STOPEXIT},
	};
	for (const Row &r : rows) {
		int v = 1, out = -1;
		size_t len = sizeof(out);
		EXPECT_EQ(req(user, {CTL_PROC, PROC_CURPROC, r.num}, nullptr, nullptr, &v, sizeof(v)), 0);
		EXPECT_EQ(user->p_flag & r.flag, r.flag);
		ASSERT_EQ(req(user, {CTL_PROC, PROC_CURPROC, r.num}, &out, &len, nullptr, 0), 0);
		EXPECT_EQ(out, 1);
		v = 0;
		EXPECT_EQ(req(user, {CTL_PROC, PROC_CURPROC, r.num}, nullptr, nullptr, &v, sizeof(v)), 0);
		EXPECT_EQ(user->p_flag & r.flag, 0);
	}
}

/* The target exits while a handler sleeps: ESRCH, and nothing written into it. */
TEST_F(ProcNodesTest, TargetExitsDuringSleep)
{
	static ProcWorld *world;
	static proc *victim;
	world = &w;
	victim = w.spawn(&proc0);
	make_user(victim, 100, 100);
	pid_t pid = victim->p_pid;
	vxtest_malloc_sleep = [] {
		vxtest_malloc_sleep = nullptr;
		world->leave(victim);
	};
	EXPECT_EQ(set_corename(&proc0, pid, "x.core"), ESRCH);
	EXPECT_EQ(p_find(pid, PFIND_UNLOCK), nullptr);
	EXPECT_STREQ(proc0.p_limit->pl_corename, "%n.core");
}

/*
 * The target of a limit change exits while its shared record is being copied (the copy of
 * a private core name waits): ESRCH, the shared record loses only the target's reference,
 * and no limit changes.
 */
TEST_F(ProcNodesTest, LimitTargetExitsDuringCopy)
{
	static ProcWorld *world;
	static proc *victim;
	static int sleeps;
	world = &w;
	victim = w.spawn(&proc0);
	plimit *shared = victim->p_limit;
	ASSERT_EQ(shared, proc0.p_limit);
	char *name = static_cast<char *>(malloc(8, M_TEMP, M_WAITOK));
	::strcpy(name, "my.core");
	shared->pl_corename = name;
	const int refs = shared->pl_refcnt;
	const rlimit before = shared->pl_rlimit[RLIMIT_NOFILE];
	pid_t pid = victim->p_pid;
	sleeps = 0;
	vxtest_malloc_sleep = [] {
		sleeps++;
		vxtest_malloc_sleep = nullptr;
		world->leave(victim);
	};
	int64_t v = before.rlim_cur - 1;
	EXPECT_EQ(req(&proc0, {CTL_PROC, pid, PROC_PID_LIMIT, RLIMIT_NOFILE + 1,
	    PROC_PID_LIMIT_TYPE_SOFT}, nullptr, nullptr, &v, sizeof(v)), ESRCH);
	EXPECT_EQ(sleeps, 1);
	EXPECT_EQ(p_find(pid, PFIND_UNLOCK), nullptr);
	ASSERT_EQ(proc0.p_limit, shared);
	EXPECT_EQ(shared->pl_refcnt, refs - 1);
	EXPECT_EQ(shared->pl_rlimit[RLIMIT_NOFILE].rlim_cur, before.rlim_cur);
	EXPECT_STREQ(shared->pl_corename, "my.core");
	// Acting on a live target afterwards still copies and changes its own record.
	EXPECT_EQ(req(&proc0, {CTL_PROC, user->p_pid, PROC_PID_LIMIT, RLIMIT_NOFILE + 1,
	    PROC_PID_LIMIT_TYPE_SOFT}, nullptr, nullptr, &v, sizeof(v)), 0);
	EXPECT_NE(user->p_limit, shared);
	EXPECT_EQ(user->p_limit->pl_rlimit[RLIMIT_NOFILE].rlim_cur, v);
	EXPECT_STREQ(user->p_limit->pl_corename, "my.core");
	EXPECT_EQ(shared->pl_refcnt, refs - 2);
	EXPECT_EQ(shared->pl_rlimit[RLIMIT_NOFILE].rlim_cur, before.rlim_cur);
}


/* kern.proc_args over a target whose strings straddle a page boundary. */
class ProcArgsTest : public ProcExportTest {
protected:
	static constexpr uint32_t PSSTR = 0x7fffefe0, ARGV = 0x7fffefc0, ENVV = 0x7fffefc8;
	static constexpr uint32_t STRS = 0x7fffeffa;	/* 6 bytes before the page boundary */

	void SetUp() override
	{
		ProcExportTest::SetUp();
		target = w.spawn(&proc0);
		/* The target's stack pages: the last two below the top of the user range. */
		space = uvmspace_alloc(0, VM_MAXUSER_ADDRESS);
		spacefix::map_anon(space, 0x7fffe000, 2, VM_PROT_READ | VM_PROT_WRITE, INH_COPY, true);
		target->p_vmspace = space;
		target->p_psstr = PSSTR;
		target->p_psargv = 0;
		target->p_psnargv = 4;
		target->p_psenv = 8;
		target->p_psnenv = 12;
		put32(PSSTR + 0, ARGV);
		put32(PSSTR + 4, 3);
		put32(PSSTR + 8, ENVV);
		put32(PSSTR + 12, 1);
		put(STRS, args, sizeof(args));
		put32(ARGV, STRS);
		put32(ENVV, STRS + sizeof(args));
		put(STRS + sizeof(args), envs, sizeof(envs));
		// Trailing bytes the reads may pick up but must not return, up to the range's end.
		put(STRS + sizeof(args) + sizeof(envs), "garbage", 8);
		const uint32_t tail = STRS + sizeof(args) + sizeof(envs) + 8;
		std::vector<char> g(0x80000000u - tail, 'g');
		put(tail, g.data(), g.size());
		g_io = {};

		user = w.spawn(&proc0);
		user->p_cred->pc_ucred = crcopy(user->p_cred->pc_ucred);
		user->p_cred->pc_ucred->cr_uid = 100;
		user->p_cred->p_ruid = 100;
	}

	int args_req(proc *caller, pid_t pid, int kind, void *buf, size_t *len)
	{
		int name[] = {pid, kind};
		if (caller == nullptr)
			return sysctl_kern_proc_args(name, 2, buf, len, nullptr, 0, nullptr, nullptr, nullptr);
		/* A process's request lands in its own user memory and is copied back. */
		struct vmspace *vm = space_of(caller);
		void *ubuf = buf != nullptr ? user_buf(vm) : nullptr;
		const size_t cap = buf != nullptr ? *len : 0;
		int error = w.as(caller, [&](lwp *l) {
			return sysctl_kern_proc_args(name, 2, ubuf, len, nullptr, 0, nullptr, l, nullptr);
		});
		if (buf != nullptr) {
			std::vector<uint8_t> back = user_bytes(vm, ubuf, cap);
			std::memcpy(buf, back.data(), cap);
		}
		return error;
	}

	void TearDown() override
	{
		if (space != nullptr && space->vm_refs > 0)
			uvmspace_free(space);
		ProcExportTest::TearDown();
	}

	/* Writes into the target's space as its own user code would. */
	void put(uint32_t va, const void *src, size_t n)
	{
		ASSERT_EQ(vxhost::host_user_write(&space->vm_map, va, src, n), 0);
	}
	void put32(uint32_t va, uint32_t v)
	{
		uint8_t b[4];
		store_le32(b, v);
		put(va, b, 4);
	}

	static constexpr char args[] = "ls\0-l\0/a/rather/long/path";
	static constexpr char envs[] = "HOME=/";
	struct vmspace *space = nullptr;
	proc *target = nullptr, *user = nullptr;
};

TEST_F(ProcArgsTest, StringsAndCounts)
{
	char buf[256];
	size_t len = sizeof(buf);
	ASSERT_EQ(args_req(nullptr, target->p_pid, KERN_PROC_ARGV, buf, &len), 0);
	ASSERT_EQ(len, sizeof(args));
	EXPECT_EQ(std::string(buf, len), std::string(args, sizeof(args)));
	ASSERT_FALSE(g_io.reads.empty());
	for (const auto &r : g_io.reads)
		EXPECT_EQ(r.va / 4096, (r.va + r.len - 1) / 4096) << std::hex << r.va << " " << r.len;
	EXPECT_EQ(space->vm_refs, 1);	/* the request's reference given back */

	// A caller length that cuts the last string.
	len = 10;
	::memset(buf, 0x55, sizeof(buf));
	ASSERT_EQ(args_req(nullptr, target->p_pid, KERN_PROC_ARGV, buf, &len), 0);
	EXPECT_EQ(len, 10u);
	EXPECT_EQ(std::string(buf, 10), std::string(args, 10));
	EXPECT_EQ((uint8_t)buf[10], 0x55);

	len = sizeof(buf);
	ASSERT_EQ(args_req(nullptr, target->p_pid, KERN_PROC_ENV, buf, &len), 0);
	EXPECT_EQ(std::string(buf, len), std::string(envs, sizeof(envs)));

	uint8_t word[4];
	len = sizeof(word);
	ASSERT_EQ(args_req(nullptr, target->p_pid, KERN_PROC_NARGV, word, &len), 0);
	EXPECT_EQ(len, 4u);
	EXPECT_EQ(load_le32(word), 3u);
	ASSERT_EQ(args_req(nullptr, target->p_pid, KERN_PROC_NENV, word, &len), 0);
	EXPECT_EQ(load_le32(word), 1u);

	// No strings: nothing copied.
	put32(PSSTR + 4, 0);
	len = sizeof(buf);
	ASSERT_EQ(args_req(nullptr, target->p_pid, KERN_PROC_ARGV, buf, &len), 0);
	EXPECT_EQ(len, 0u);

	// Without a buffer.
	for (auto [kind, expect] : {std::pair{1, 262144u}, {2, 4u}, {3, 262144u}, {4, 4u}}) {
		len = 0;
		ASSERT_EQ(args_req(nullptr, target->p_pid, kind, nullptr, &len), 0);
		EXPECT_EQ(len, expect) << kind;
	}
}

TEST_F(ProcArgsTest, ErrorsAndRights)
{
	char buf[64];
	size_t len = sizeof(buf);
	// The environment of another user's process; the counts stay readable.
	EXPECT_EQ(args_req(user, target->p_pid, KERN_PROC_ENV, buf, &len), EPERM);
	EXPECT_EQ(args_req(user, target->p_pid, KERN_PROC_NENV, buf, &len), EPERM);
	len = 4;
	EXPECT_EQ(args_req(user, target->p_pid, KERN_PROC_NARGV, buf, &len), 0);
	EXPECT_EQ(load_le32((uint8_t *)buf), 3u);

	struct Row { const char *what; pid_t pid; int kind; int expect; };
	zombie->p_vmspace = target->p_vmspace;
	const Row rows[] = {
		{"kind 0", target->p_pid, 0, EINVAL},
		{"kind 5", target->p_pid, 5, EINVAL},
		{"unknown process", 4242, KERN_PROC_ARGV, EINVAL},
		{"zombie", zombie->p_pid, KERN_PROC_ARGV, EINVAL},
		{"system process", 0, KERN_PROC_ARGV, EINVAL},
	};
	for (const Row &r : rows) {
		len = sizeof(buf);
		EXPECT_EQ(args_req(nullptr, r.pid, r.kind, buf, &len), r.expect) << r.what;
	}
	int name3[] = {target->p_pid, 1, 0};
	EXPECT_EQ(sysctl_kern_proc_args(name3, 3, buf, &len, nullptr, 0, nullptr, nullptr, nullptr), EINVAL);
	int name2[] = {target->p_pid, 1};
	int in = 0;
	EXPECT_EQ(sysctl_kern_proc_args(name2, 2, buf, &len, &in, 4, nullptr, nullptr, nullptr), EINVAL);

	target->p_flag |= P_WEXIT;
	EXPECT_EQ(args_req(nullptr, target->p_pid, KERN_PROC_ARGV, buf, &len), EFAULT);
	target->p_flag &= ~P_WEXIT;
	// A space already being torn down gives no reference and is not read.
	space->vm_refs = 0;
	g_io = {};
	EXPECT_EQ(args_req(nullptr, target->p_pid, KERN_PROC_ARGV, buf, &len), EFAULT);
	EXPECT_EQ(space->vm_refs, 0);
	EXPECT_TRUE(g_io.reads.empty());
	EXPECT_EQ(g_io.frees, 0);
	space->vm_refs = 1;	/* the fixture's own release */
}

/* The target exits and is freed while the first read sleeps: the request finishes on
 * what it took beforehand and gives its reference back. */
TEST_F(ProcArgsTest, TargetExitsDuringRead)
{
	pid_t pid = target->p_pid;
	g_io.on_read = [&] {
		// What the record said is gone with it.
		target->p_psstr = 0xdead0000;
		target->p_vmspace = nullptr;
		w.leave(target);
		uvmspace_free(space);	/* exit's own reference */
	};
	char buf[256];
	size_t len = sizeof(buf);
	ASSERT_EQ(args_req(nullptr, pid, KERN_PROC_ARGV, buf, &len), 0);
	EXPECT_EQ(std::string(buf, len), std::string(args, sizeof(args)));
	// Exit's release and then the request's, which was the last and freed the space.
	EXPECT_EQ(g_io.frees, 2);
	EXPECT_EQ(g_io.last_free_refs, 1);
	space = nullptr;
}

} // namespace
