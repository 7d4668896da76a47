// Core dumps over the test file system: the checks before a dump, the core-name
// patterns, and both writers' files parsed back. The address space is a scripted walk
// over host memory; the register blocks come from scripted machine hooks; the core
// file's bytes are caught at vn_rdwr (the test file system keeps only small files).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

#include "vfs_syscalls_world.h"

#include "kern/acct.h"
#include "kern/core.h"
#include "kern/exec.h"
#include "kern/exec_elf.h"
#include "machine/reg.h"
#include "kern/uio.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_vmspace.h"

using namespace vx;
using vfscalls::ustr;

namespace {
// Scripts an address space and catches the core file that the dump code writes from it. A test
// fills g_ranges, the walker below hands them one by one to the writer's callback, and the
// writer's output passes through the wrapped vn_rdwr into g_core, where the test parses it byte by
// byte. The fixture clears these globals before every test. The end of a range is exclusive, and
// its addresses are host addresses below 4 GB unless the range is marked no-dump.
struct Range { uint32_t start, end; int prot, flags; };
std::vector<Range> g_ranges;
std::vector<uint8_t> g_core;			/* the core file as written */
// A zero-based index of the write that fails. Since g_writes counts up from 0, -1 matches no
// write.
int g_write_fail_at = -1, g_writes = 0;
// The LWP ids that were swapped in, in call order.
std::vector<int> g_swapins;
} // namespace

// The linker's wrap option sends calls of vx::vn_rdwr here. The name holds the mangled parameter
// types, and extern "C" keeps it from being mangled again, so a changed vn_rdwr signature needs a
// new name here as well.
extern "C" int
__wrap__ZN2vx7vn_rdwrEiPNS_5vnodeEPviliiPNS_5ucredEPmPNS_4procE(int rw, vnode *, void *base,
    int len, off_t off, int seg, int io, ucred *, size_t *, proc *)
{
	EXPECT_EQ(rw, UIO_WRITE);
	EXPECT_EQ(io, IO_NODELOCKED | IO_UNIT);
	// The failing write is counted too, and stores nothing in g_core.
	if (g_writes++ == g_write_fail_at)
		return EIO;
	// Grows and never shrinks, because the native writer puts its header at offset 0 after the
	// segments. A gap left by a write further on reads as zeros.
	if (g_core.size() < (size_t)off + len)
		g_core.resize(off + len);
	std::memcpy(g_core.data() + off, base, len);	/* user addresses are host ones */
	(void)seg;
	return 0;
}

namespace vx {
int uvm_coredump_walkmap(struct lwp *l, struct vnode *vp, struct ucred *cred,
    int (*func)(struct lwp *, struct vnode *, struct ucred *, struct uvm_coredump_state *),
    void *cookie)
{
	for (const Range &r : g_ranges) {
		// The state is new for every range while the cookie is the same, so whatever a writer
		// carries from range to range has to live behind the cookie.
		struct uvm_coredump_state s = {cookie, r.start, r.end, r.prot, r.flags};
		int error = func(l, vp, cred, &s);
		// The first error ends the walk and is returned unchanged, which lets a failed write come
		// out as the dump's result.
		if (error != 0)
			return error;
	}
	return 0;
}
// Sets L_INMEM as well, so the LWP counts as resident afterwards and a second request for it would
// show up in g_swapins.
void uvm_swapin(struct lwp *l) { g_swapins.push_back(l->l_lid); l->l_flag |= L_INMEM; }
int process_read_regs(struct lwp *l, struct reg *r)
{
	// The value names both the LWP and the register: register 37 of LWP 3 is 0x3025. A swapped
	// note or a shifted register is therefore visible. The 38 words make the 152 bytes of the
	// note.
	for (int i = 0; i < 38; i++)
		r->r_regs[i] = 0x1000 * l->l_lid + i;
	return 0;
}
int process_read_fpregs(struct lwp *l, struct fpreg *r)
{
	// Based on 0x2000 so that floating-point values differ from the same LWP's general registers;
	// 33 words make 132 bytes.
	for (int i = 0; i < 33; i++)
		r->r_regs[i] = 0x2000 * l->l_lid + i;
	return 0;
}
int cpu_coredump(struct lwp *, struct vnode *vp, struct ucred *cred, struct core *c)
{
	/* The machine's part as the MIPS layer writes it (its own test checks the bytes). */
	const uint8_t mid[4] = {0x00, 0x8b, 0x01, 0x47};
	std::memcpy(&c->c_midmag, mid, 4);
	c->c_hdrsize = 56;
	c->c_seghdrsize = 16;
	c->c_cpusize = 292;
	std::vector<uint8_t> cpu(16 + 292, 0xcc);
	// Starts at 56, straight after the header, and covers a 16-byte segment header and 292 bytes
	// of state. The next segment therefore begins at 56 + 16 + 292 = 364.
	int error = vn_rdwr(UIO_WRITE, vp, cpu.data(), (int)cpu.size(), 56, UIO_SYSSPACE,
	    IO_NODELOCKED | IO_UNIT, cred, nullptr, nullptr);
	if (error == 0)
		c->c_nseg++;
	return error;
}
} // namespace vx

namespace {

uint32_t le32(const std::vector<uint8_t> &b, size_t o)
{
	// at() throws when the file is too short, so a truncated core fails the test instead of
	// reading past the vector. The cast keeps the top byte from being shifted into the sign bit of
	// an int.
	return (uint32_t)b.at(o) | b.at(o + 1) << 8 | b.at(o + 2) << 16 | (uint32_t)b.at(o + 3) << 24;
}
uint16_t le16(const std::vector<uint8_t> &b, size_t o) { return (uint16_t)(b.at(o) | b.at(o + 1) << 8); }
uint32_t be32(const std::vector<uint8_t> &b, size_t o)
{
	return (uint32_t)b.at(o) << 24 | b.at(o + 1) << 16 | b.at(o + 2) << 8 | b.at(o + 3);
}

// Gives the World's process p what a dump needs: an address-space record, an exec switch whose
// es_coredump selects the writer, and an unlimited core size. Both records are members of the
// fixture, so p must let go of vm before the base class tears the process down. Extra LWPs are
// owned by the vector and linked into p by hand.
struct Core : vfscalls::World {
	struct vmspace vm{};
	struct execsw esw{};
	std::vector<std::unique_ptr<lwp>> extra;
	lwp *me = nullptr;
	void SetUp() override
	{
		// Comes first because p and pw, used below, belong to the base class.
		vfscalls::World::SetUp();
		g_ranges.clear();
		g_core.clear();
		g_write_fail_at = -1;
		g_writes = 0;
		g_swapins.clear();
		vm.vm_refs = 1;
		// The size check counts data and stack but not text: 8192 + (2 + 1) x 4096 = 20480, the
		// boundary tested in RefusalsLeaveNoFile. The three counts differ, so a mix-up in the
		// native header would show.
		vm.vm_data_pages = 2;
		vm.vm_stack_pages = 1;
		vm.vm_text_pages = 3;
		p->p_vmspace = &vm;
		esw.es_coredump = coredump_elf32;
		p->p_execsw = &esw;
		std::strcpy(p->p_comm, "cat");
		p->p_limit->pl_rlimit[RLIMIT_CORE].rlim_cur = RLIM_INFINITY;
		me = pw.lwp_of(p);
		// The dumping LWP is resident, so it does not appear among the swap-ins.
		me->l_flag |= L_INMEM;
	}
	void TearDown() override
	{
		for (auto &l : extra) {
			// Unlinks the LWPs before the vector frees them; otherwise p's list would point at
			// freed memory while the base class cleans up.
			list_remove(l.get(), &lwp::l_sibling);
			p->p_nlwps--;
		}
		p->p_vmspace = nullptr;
		vfscalls::World::TearDown();
	}
	// Runs coredump with p as the current process. A null pattern selects the default name, which
	// for this process is cat.core.
	int dump(const char *pattern) { return pw.as(p, [&](lwp *l) { return coredump(l, pattern); }); }
	lwp *add_lwp(lwpid_t lid, bool inmem)
	{
		extra.push_back(std::make_unique<lwp>());
		lwp *l = extra.back().get();
		l->l_proc = p;
		l->l_lid = lid;
		l->l_flag = inmem ? L_INMEM : 0;
		// Adding 2 and then 3 in front of LWP 1 gives the list 3, 2, 1.
		list_insert_head(&p->p_lwps, l, &lwp::l_sibling);	/* newest first, as the list is */
		p->p_nlwps++;
		return l;
	}
};

TEST_F(Core, NamePatterns)
{
	struct proc q{};
	struct pstats st{};
	struct pgrp pg{};
	struct session s{};
	std::strcpy(q.p_comm, "cat");
	q.p_pid = 42;
	st.pst_start.tv_sec = 1234567;
	q.p_stats = &st;
	q.p_pgrp = &pg;
	pg.pg_session = &s;
	// Fills the 16 characters without a terminator, so the expansion has to stop at the field's
	// size and not at a NUL.
	std::memcpy(s.s_login, "operator-with-16", 16);	/* not NUL-terminated */
	struct Row { const char *pattern; const char *want; };
	// An unknown letter is copied with its percent sign, a percent sign at the end stands for
	// itself, and a doubled one gives a single one.
	const Row rows[] = {
		{ "%n.core", "cat.core" }, { "core.%p", "core.42" }, { "%x.%n", "%x.cat" },
		{ "%t", "1234567" }, { "/u/%u/%n", "/u/operator-with-16/cat" }, { "50%", "50%" },
		{ "%%n", "%cat" },
	};
	char buf[MAXCORENAME];
	for (const Row &r : rows) {
		ASSERT_EQ(corename_expand(&q, buf, r.pattern, sizeof buf), 0) << r.pattern;
		EXPECT_STREQ(buf, r.want);
	}
	// The terminator needs a place too: 1023 characters fit the buffer and 1024 do not. The third
	// case reaches 1024 only while a name is being expanded, so the check has to cover the
	// inserted text as well.
	const std::string fits(1023, 'a'), full(1024, 'a');
	EXPECT_EQ(corename_expand(&q, buf, fits.c_str(), sizeof buf), 0);
	EXPECT_EQ(std::strlen(buf), 1023u);
	EXPECT_EQ(corename_expand(&q, buf, full.c_str(), sizeof buf), ENAMETOOLONG);
	const std::string grows = std::string(1021, 'a') + "%n";	/* 1021 + "cat": 1024 */
	EXPECT_EQ(corename_expand(&q, buf, grows.c_str(), sizeof buf), ENAMETOOLONG);
}

TEST_F(Core, RefusalsLeaveNoFile)
{
	p->p_flag |= P_SUGID;
	EXPECT_EQ(dump(nullptr), EPERM);
	p->p_flag &= ~P_SUGID;
	/* 8192 + 3 pages = 20480 bytes must stay below the limit. */
	for (rlim_t lim : {(rlim_t)0, (rlim_t)20480}) {
		p->p_limit->pl_rlimit[RLIMIT_CORE].rlim_cur = lim;
		EXPECT_EQ(dump(nullptr), EFBIG) << lim;
	}
	p->p_limit->pl_rlimit[RLIMIT_CORE].rlim_cur = 20481;
	// A name other than the default, so that the later checks for a missing cat.core still mean
	// something.
	EXPECT_EQ(dump("/small.core"), 0);
	// The successful dump set ACORE; it is cleared so that the last line can show the refusals
	// leave it alone.
	p->p_acflag = 0;
	p->p_limit->pl_rlimit[RLIMIT_CORE].rlim_cur = RLIM_INFINITY;
	EXPECT_EQ(node("cat.core"), nullptr);

	/* The current directory's mount forbids cores. */
	mp->mnt_flag |= MNT_NOCOREDUMP;
	EXPECT_EQ(dump(nullptr), EPERM);
	mp->mnt_flag &= ~MNT_NOCOREDUMP;
	/* No current directory (before the root mount). */
	struct vnode *cwd = p->p_cwdi->cwdi_curdir;
	// Put back right after the call, since the rest of the test and the teardown use the directory
	// again.
	p->p_cwdi->cwdi_curdir = nullptr;
	EXPECT_EQ(dump(nullptr), EPERM);
	p->p_cwdi->cwdi_curdir = cwd;
	EXPECT_EQ(node("cat.core"), nullptr);
	EXPECT_FALSE(p->p_acflag & ACORE);
}

TEST_F(Core, AnAbsoluteNameOnANoCoreMountIsRefused)
{
	struct sys_path_mode_args md = {ustr("/nc"), 0755};
	ASSERT_EQ(call(sys_mkdir, md), 0);
	struct vnode *dvp;
	ASSERT_EQ(testfs_vget(mp, node("nc")->tn_ino, &dvp), 0);
	// testfs_vget returns the vnode locked; the path lookup of the dump has to be able to lock it
	// again.
	VOP_UNLOCK(dvp, 0);
	struct mount *nc;
	ASSERT_EQ(testfs_mount_new(&nc), 0);
	// Mounts by hand: the new mount points at the covered directory and the directory back at the
	// mount, which is what lets a lookup cross into it.
	nc->mnt_vnodecovered = dvp;
	dvp->v_mountedhere = nc;
	nc->mnt_flag |= MNT_NOCOREDUMP;
	// The current directory's mount allows cores here, so a check of that mount alone would let
	// this pass. The mount of the opened file has to be checked as well.
	EXPECT_EQ(dump("/nc/%n.core"), EPERM);
	EXPECT_TRUE(g_core.empty());
	/* Created by the open, but never written or truncated. */
	struct testfs_node *f = node("cat.core", nc);
	if (f != nullptr) {
		EXPECT_EQ(f->tn_size, 0u);
	}
	// The same name works once the flag is cleared, which shows that the flag alone caused the
	// refusal.
	nc->mnt_flag &= ~MNT_NOCOREDUMP;
	EXPECT_EQ(dump("/nc/%n.core"), 0);
	EXPECT_FALSE(g_core.empty());
}

TEST_F(Core, ExistingNamesThatAreNotOneRegularFile)
{
	struct sys_path_mode_args md = {ustr("/dir.core"), 0755};
	ASSERT_EQ(call(sys_mkdir, md), 0);
	EXPECT_EQ(dump("/dir.core"), EISDIR);
	// The link's target does not exist. The dump must refuse the link itself and must not create
	// the target through it.
	struct sys_symlink_args sl = {ustr("/victim"), ustr("/link.core")};
	ASSERT_EQ(call(sys_symlink, sl), 0);
	EXPECT_EQ(dump("/link.core"), EFTYPE);
	EXPECT_EQ(node("victim"), nullptr);
	ASSERT_GE(open("/two.core", O_CREAT | 1, 0600), 0);
	node("two.core")->tn_nlink = 2;	/* as a second name would leave it */
	// A size set by hand, without any data, to show that the link count is checked before the file
	// is truncated.
	node("two.core")->tn_size = 5;
	EXPECT_EQ(dump("/two.core"), EINVAL);
	EXPECT_EQ(node("two.core")->tn_size, 5u);	/* not truncated */
	EXPECT_TRUE(g_core.empty());
	/* A writer's failure is the dump's result. */
	g_write_fail_at = 2;
	EXPECT_EQ(dump(nullptr), EIO);
}

TEST_F(Core, ElfCoreParsedBack)
{
	/* Text, data, a no-dump device range and a stack, in host memory below 4 GB. */
	auto *text = static_cast<uint8_t *>(vxhost::user_low(2 * 4096));
	auto *data = static_cast<uint8_t *>(vxhost::user_low(4096));
	auto *stack = static_cast<uint8_t *>(vxhost::user_low(4096));
	// Different patterns in the three areas expose a segment written from the wrong range or at
	// the wrong offset.
	for (int i = 0; i < 2 * 4096; i++)
		text[i] = (uint8_t)(i * 7);
	for (int i = 0; i < 4096; i++) {
		data[i] = (uint8_t)(i * 13 + 1);
		stack[i] = (uint8_t)(0xff - i);
	}
	const uint32_t t = vxhost::uaddr(text), d = vxhost::uaddr(data), s = vxhost::uaddr(stack);
	// The range at 0x70000000 has no host memory behind it, so a writer that copied it would crash
	// the test.
	g_ranges = {
		{ t, t + 8192, VM_PROT_READ | VM_PROT_EXECUTE, 0 },
		{ d, d + 4096, VM_PROT_READ | VM_PROT_WRITE, 0 },
		{ 0x70000000, 0x70004000, VM_PROT_READ | VM_PROT_WRITE, UVM_COREDUMP_NODUMP },
		{ s, s + 4096, VM_PROT_ALL, UVM_COREDUMP_STACK },
	};
	/* Three LWPs: the dumping one (1), then 3 and 2 in list order; 3 is swapped out. */
	add_lwp(2, true);
	// Not resident, so its registers may be read only after a swap-in; g_swapins must end up
	// holding just this id.
	add_lwp(3, false);
	p->ps_signo = 11;
	p->ps_code = 1;
	p->ps_lwp = 1;
	sigaddset(&p->ps_sigmask, 2);
	ASSERT_EQ(dump(nullptr), 0);
	EXPECT_TRUE(p->p_acflag & ACORE);
	const auto &b = g_core;

	/* ELF header */
	ASSERT_GE(b.size(), 52u);
	EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 16),
	    (std::vector<uint8_t>{0x7f, 'E', 'L', 'F', 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
	EXPECT_EQ(le16(b, 16), 4);	/* core */
	EXPECT_EQ(le16(b, 18), 8);	/* MIPS */
	EXPECT_EQ(le32(b, 20), 1u);
	EXPECT_EQ(le32(b, 24), 0u);
	EXPECT_EQ(le32(b, 28), 52u);
	EXPECT_EQ(le32(b, 32), 0u);
	EXPECT_EQ(le16(b, 40), 52);
	EXPECT_EQ(le16(b, 42), 32);
	EXPECT_EQ(le16(b, 44), 5);	/* four ranges and the notes */
	EXPECT_EQ(le16(b, 46), 0);
	EXPECT_EQ(le16(b, 48), 0);
	EXPECT_EQ(le16(b, 50), 0);

	/* Notes: 52 + 5 x 32 = 212; one process note, then two per LWP, 1, 3, 2. */
	const uint32_t notestart = 212;
	// A note is a 12-byte header, a name padded to 4 bytes and its data: 12 + 12 + 160 = 184.
	const uint32_t pnote = 12 + 12 + 160;				/* "Vorlix-CORE" is 12 with NUL */
	const uint32_t lnote = 2 * (12 + 16) + 152 + 132;		/* "Vorlix-CORE@1" is 14 -> 16 */
	// 184 + 3 x 340 = 1204 bytes of notes end at 1416, so the first segment starts at the next
	// page boundary, 4096.
	const uint32_t notesize = pnote + 3 * lnote;
	const uint32_t secstart = (notestart + notesize + 4095) / 4096 * 4096;
	/* PT_NOTE last */
	const size_t nh = 52 + 4 * 32;
	EXPECT_EQ(le32(b, nh + 0), 4u);
	EXPECT_EQ(le32(b, nh + 4), notestart);
	EXPECT_EQ(le32(b, nh + 8), 0u);
	EXPECT_EQ(le32(b, nh + 16), notesize);
	EXPECT_EQ(le32(b, nh + 20), 0u);
	EXPECT_EQ(le32(b, nh + 24), 4u);
	EXPECT_EQ(le32(b, nh + 28), 4u);
	/* PT_LOAD per range: offset, vaddr, filesz, memsz, flags */
	struct Ph { uint32_t off, vaddr, filesz, memsz, flags; };
	// The no-dump range keeps its memory size but has no file size, so it takes no room and the
	// stack starts at the same file offset.
	const Ph phs[] = {
		{ secstart, t, 8192, 8192, 4 | 1 },
		{ secstart + 8192, d, 4096, 4096, 4 | 2 },
		{ secstart + 12288, 0x70000000, 0, 0x4000, 4 | 2 },
		{ secstart + 12288, s, 4096, 4096, 7 },
	};
	// Trace with the loop index, so a mismatch names the program header it came from.
	for (int i = 0; i < 4; i++) {
		SCOPED_TRACE(i);
		const size_t o = 52 + 32 * i;
		EXPECT_EQ(le32(b, o), 1u);
		EXPECT_EQ(le32(b, o + 4), phs[i].off);
		EXPECT_EQ(le32(b, o + 8), phs[i].vaddr);
		EXPECT_EQ(le32(b, o + 12), 0u);
		EXPECT_EQ(le32(b, o + 16), phs[i].filesz);
		EXPECT_EQ(le32(b, o + 20), phs[i].memsz);
		EXPECT_EQ(le32(b, o + 24), phs[i].flags);
		EXPECT_EQ(le32(b, o + 28), 4096u);
	}
	/* The process note */
	size_t o = notestart;
	EXPECT_EQ(le32(b, o), 12u);
	EXPECT_EQ(le32(b, o + 4), 160u);
	EXPECT_EQ(le32(b, o + 8), 1u);
	EXPECT_EQ(std::string((const char *)&b[o + 12]), "Vorlix-CORE");
	const size_t pi = o + 24;
	EXPECT_EQ(le32(b, pi + 0), 1u);		/* version */
	EXPECT_EQ(le32(b, pi + 4), 160u);
	EXPECT_EQ(le32(b, pi + 8), 11u);	/* signal */
	EXPECT_EQ(le32(b, pi + 12), 1u);	/* code */
	EXPECT_EQ(le32(b, pi + 32), p->ps_sigmask.__bits[0]);	/* blocked set */
	EXPECT_EQ(le32(b, pi + 80), (uint32_t)p->p_pid);
	EXPECT_EQ(le32(b, pi + 84), (uint32_t)p->p_pptr->p_pid);
	EXPECT_EQ(le32(b, pi + 96), p->p_cred->p_ruid);
	EXPECT_EQ(le32(b, pi + 120), 3u);	/* LWPs */
	EXPECT_EQ(std::string((const char *)&b[pi + 124]), "cat");
	EXPECT_EQ(le32(b, pi + 156), 1u);	/* the LWP that took the signal */
	/* The register notes, the dumping LWP's first, then in list order. */
	o += pnote;
	for (int lid : {1, 3, 2}) {
		SCOPED_TRACE(lid);
		const std::string name = "Vorlix-CORE@" + std::to_string(lid);
		EXPECT_EQ(le32(b, o), 14u);
		EXPECT_EQ(le32(b, o + 4), 152u);
		EXPECT_EQ(le32(b, o + 8), 33u);
		EXPECT_EQ(std::string((const char *)&b[o + 12]), name);
		EXPECT_EQ(le32(b, o + 28), 0x1000u * lid);
		// Checking the first and the last register shows that the whole block was copied and not
		// shifted.
		EXPECT_EQ(le32(b, o + 28 + 37 * 4), 0x1000u * lid + 37);
		o += 28 + 152;
		EXPECT_EQ(le32(b, o + 4), 132u);
		EXPECT_EQ(le32(b, o + 8), 35u);
		EXPECT_EQ(le32(b, o + 28 + 32 * 4), 0x2000u * lid + 32);
		o += 28 + 132;
	}
	EXPECT_EQ(o, notestart + notesize);
	EXPECT_EQ(g_swapins, std::vector<int>{3});
	/* Data at the boundary, equal to memory; nothing for the no-dump range. */
	ASSERT_EQ(b.size(), secstart + 8192 + 4096 + 4096);
	EXPECT_EQ(std::memcmp(&b[secstart], text, 8192), 0);
	EXPECT_EQ(std::memcmp(&b[secstart + 8192], data, 4096), 0);
	EXPECT_EQ(std::memcmp(&b[secstart + 12288], stack, 4096), 0);

	/* A standard reader takes the file without a complaint. */
	if (::system("readelf --version >/dev/null 2>&1") != 0)
		GTEST_SKIP() << "no readelf";
	char path[] = "/tmp/core_test_XXXXXX";
	const int fd = ::mkstemp(path);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(::write(fd, b.data(), b.size()), (ssize_t)b.size());
	::close(fd);
	// The order of the redirections matters: errors go to the pipe first, then normal output is
	// discarded, so only complaints are read back.
	const std::string cmd = std::string("readelf -a -W ") + path + " 2>&1 >/dev/null";
	FILE *f = ::popen(cmd.c_str(), "r");
	ASSERT_NE(f, nullptr);
	std::string complaints;
	char line[256];
	while (::fgets(line, sizeof line, f) != nullptr)
		complaints += line;
	EXPECT_EQ(::pclose(f), 0);
	::unlink(path);
	EXPECT_EQ(complaints, "");
}

TEST_F(Core, NativeCoreFile)
{
	auto *data = static_cast<uint8_t *>(vxhost::user_low(4096));
	auto *stack = static_cast<uint8_t *>(vxhost::user_low(4096));
	std::memset(data, 0xd1, 4096);
	std::memset(stack, 0x5a, 4096);
	const uint32_t d = vxhost::uaddr(data), s = vxhost::uaddr(stack);
	// Unlike the ELF writer, which keeps a header for a no-dump range, this format gives the
	// middle range no segment at all.
	g_ranges = {
		{ d, d + 4096, VM_PROT_READ | VM_PROT_WRITE, 0 },
		{ 0x70000000, 0x70001000, VM_PROT_READ, UVM_COREDUMP_NODUMP },
		{ s, s + 4096, VM_PROT_ALL, UVM_COREDUMP_STACK },
	};
	// Replaces the ELF writer chosen in SetUp; the rest of the dump path is the same.
	esw.es_coredump = coredump_vorlix;
	p->ps_signo = 10;
	p->ps_code = 3;
	ASSERT_EQ(dump(nullptr), 0);
	const auto &b = g_core;
	/* Header, written last. */
	EXPECT_EQ(be32(b, 0), 0x008b0147u);
	EXPECT_EQ(le16(b, 4), 56);
	EXPECT_EQ(le16(b, 6), 16);
	EXPECT_EQ(le32(b, 8), 3u);	/* CPU, data, stack */
	EXPECT_EQ(std::string((const char *)&b[12]), "cat");
	EXPECT_EQ(le32(b, 32), 10u);
	EXPECT_EQ(le32(b, 36), 3u);
	EXPECT_EQ(le32(b, 40), 292u);
	// Text, data and stack sizes in bytes, from the page counts in SetUp and not from the ranges
	// scripted above.
	EXPECT_EQ(le32(b, 44), 3u * 4096);
	EXPECT_EQ(le32(b, 48), 2u * 4096);
	EXPECT_EQ(le32(b, 52), 1u * 4096);
	EXPECT_EQ(b[56], 0xcc);		/* the machine's part */
	/* Segments after it: big-endian words with 2 data / 4 stack. */
	size_t o = 56 + 16 + 292;
	EXPECT_EQ(be32(b, o), 0x088b0148u);
	EXPECT_EQ(le32(b, o + 4), d);
	EXPECT_EQ(le32(b, o + 8), 4096u);
	EXPECT_EQ(b[o + 16], 0xd1);
	o += 16 + 4096;
	EXPECT_EQ(be32(b, o), 0x108b0148u);
	EXPECT_EQ(le32(b, o + 4), s);
	EXPECT_EQ(b[o + 16 + 4095], 0x5a);
	// 364 + 2 x (16 + 4096) = 8588, so nothing follows the stack segment.
	EXPECT_EQ(b.size(), o + 16 + 4096);
}

} // namespace
