// The module device over host memory: its requests, their rights and bounds, the load
// and unload order, and each kind of module. Module code is a host function picked by
// the entry point's offset in the reserved text.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "machine/host.h"
#include "machine/standin_alloc.h"

#include "kern/conf.h"
#include "kern/device.h"
#include "kern/errno.h"
#include "kern/exec.h"
#include "kern/fcntl.h"
#include "kern/filio.h"
#include "kern/ksyms.h"
#include "kern/lkm.h"
#include "kern/mount.h"
#include "kern/param.h"
#include "kern/sysent.h"
#include "kern/systm.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_page.h"

using namespace vx;

extern int vxtest_malloc_fail_nosleep;
extern int vxtest_malloc_live;

namespace vx {
struct uvm uvm;

/* The native table as modules see it: the reserved slots 210-219 and other calls. */
int sys_lkmnosys(struct lwp *, const void *, register_t *) { return ENOSYS; }
int other_call(struct lwp *, const void *, register_t *) { return 0; }
struct sysent sysent[SYS_NSYSENT];
}

namespace {

/* What a module says about itself, and how its entry answers. */
struct Spec {
	int kind = LM_MISC;
	std::string name = "mod";
	int offset = 0;
	int modver = LKM_VERSION;
	int sysver = OSREVISION;
	const char *env = ",DIAGNOSTIC";
	int unload_err = 0;	/* the entry refuses to unload */
	bool describe = true;	/* the entry fills in its record */
	std::function<void(struct lkm_module_entry *)> at_load;
};

/* One record per loaded instance, as each copy of a module has its own data. */
union Record {
	struct lkm_any any;
	struct lkm_syscall sc;
	struct lkm_vfs vfs;
	struct lkm_dev dev;
	struct lkm_exec ex;
	struct lkm_compat co;
	struct lkm_drv drv;
};

std::map<vaddr_t, Spec> g_specs;		/* by entry offset */
/* A loaded instance's record and its own copy of the name. */
struct Instance {
	Record rec;
	char name[64];
};
std::map<struct lkm_module_entry *, std::unique_ptr<Instance>> g_records;
std::vector<std::pair<vaddr_t, int>> g_entry_calls;
std::function<void(Record &)> g_fill;		/* kind fields of the next record made */
std::vector<std::string> g_calls;		/* registration stand-ins reached, in order */
std::map<std::string, int> g_answer;		/* their scripted errors */

int
scripted(const std::string &what)
{
	g_calls.push_back(what);
	auto it = g_answer.find(what);
	return it == g_answer.end() ? 0 : it->second;
}

int
run_module(struct lkm_module_entry *e, const Spec &s, int cmd)
{
	if (s.describe && e->private_ == nullptr) {
		auto r = std::make_unique<Instance>();
		std::memset(r.get(), 0, sizeof(Instance));
		std::snprintf(r->name, sizeof r->name, "%s", s.name.c_str());
		r->rec.any = {s.kind, r->name, s.offset, s.modver, s.sysver, s.env};
		if (g_fill)
			g_fill(r->rec);
		e->private_ = &r->rec.any;
		g_records[e] = std::move(r);
	}
	if (cmd == LKM_E_LOAD && s.at_load)
		s.at_load(e);
	if (cmd == LKM_E_UNLOAD && s.unload_err)
		return s.unload_err;
	return s.describe ? lkmdispatch(e, cmd) : 0;
}

int
module_call(struct lwp *, const void *v, register_t *rv)
{
	rv[0] = 42 + *static_cast<const int32_t *>(v);
	return 0;
}
const struct sysent kModuleCall = {1, 4, 0, module_call};

} // namespace

namespace vx {
int
lkm_call_entry(struct lkm_module_entry *e, int cmd)
{
	vaddr_t off = e->entry - e->area;
	g_entry_calls.push_back({off, cmd});
	return run_module(e, g_specs.at(off), cmd);
}

/* The registries a module kind reaches, scripted. */
int vfs_attach(struct vfsops *) { return scripted("vfs_attach"); }
int vfs_detach(struct vfsops *) { return scripted("vfs_detach"); }
int exec_add(struct execsw *, const char *e) { return scripted(std::string("exec_add ") + e); }
int exec_remove(const struct execsw *) { return scripted("exec_remove"); }
int emul_register(const struct emul *e, int ro)
{
	return scripted(std::string("emul_register ") + e->e_name + " " + std::to_string(ro));
}
int emul_unregister(const char *n) { return scripted(std::string("emul_unregister ") + n); }
int
devsw_attach(const char *name, const struct bdevsw *, int *b, const struct cdevsw *, int *c)
{
	int error = scripted(std::string("devsw_attach ") + name);
	if (error == 0) {
		*b = 4;
		*c = 36;
	}
	return error;
}
void devsw_detach(const struct bdevsw *, const struct cdevsw *) { scripted("devsw_detach"); }
int config_cfdriver_attach(struct cfdriver *cd) { return scripted(std::string("cfdriver_attach ") + cd->cd_name); }
int config_cfdriver_detach(struct cfdriver *cd) { return scripted(std::string("cfdriver_detach ") + cd->cd_name); }
int
config_cfattach_attach(const char *d, struct cfattach *ca)
{
	return scripted(std::string("cfattach_attach ") + d + " " + ca->ca_name);
}
int
config_cfattach_detach(const char *d, struct cfattach *ca)
{
	return scripted(std::string("cfattach_detach ") + d + " " + ca->ca_name);
}
int config_cfdata_attach(struct cfdata *, int scan) { return scripted("cfdata_attach " + std::to_string(scan)); }
int config_cfdata_detach(struct cfdata *) { return scripted("cfdata_detach"); }
} // namespace vx

namespace {

constexpr vsize_t kText = 2048;
using sysent_t = struct sysent;

class Lkm : public ::testing::Test {
protected:
	void SetUp() override
	{
		vxhost::reset();
		static bool arena;
		if (!arena) {
			vaddr_t lo, hi;
			(void)uvm_km_suballoc(kernel_map, &lo, &hi, 64 * 4096, 0, false, nullptr);
			arena = true;
		}
		ksyms_reset_for_test();
		ksyms_ready = 1;
		for (int i = 0; i < SYS_NSYSENT; i++)
			sysent[i] = i >= 210 && i <= 219 ? sysent_t{0, 0, 0, sys_lkmnosys}
			    : sysent_t{1, 4, 0, other_call};
		std::memcpy(saved_, sysent, sizeof saved_);
		lkm_map = nullptr;
		lkm_init();
		lkm_current = nullptr;
		lkm_load_state = LKMS_IDLE;
		lkm_open_flags = 0;
		securelevel = 0;
		g_specs.clear();
		g_entry_calls.clear();
		g_fill = nullptr;
		g_calls.clear();
		g_answer.clear();
		pages_ = vxhost::kmem_pages_out();
		live_ = vxtest_malloc_live;
		piece_ = static_cast<uint8_t *>(vxhost::user_low(LKM_PIECE_MAX + 1));
		ASSERT_EQ(lkmopen(makedev(LKM_MAJOR, 0), FREAD | FWRITE, 0, nullptr), 0);
	}
	void TearDown() override
	{
		/* Whatever is still loaded goes, so that tests do not see each other. */
		while (struct lkm_module_entry *e = tailq_first(&lkm_module_list)) {
			if (e->refcnt == 0) {
				(void)lkmclose(0, 0, 0, nullptr);
				continue;
			}
			g_specs.at(e->entry - e->area).unload_err = 0;
			struct lmc_unload u = {e->id, 0, 0};
			ASSERT_EQ(ioctl(LMUNLOAD, &u), 0);
		}
		g_records.clear();
		std::memcpy(sysent, saved_, sizeof saved_);
	}

	int ioctl(u_long cmd, void *data, int flags = FREAD | FWRITE)
	{
		return lkmioctl(makedev(LKM_MAJOR, 0), cmd, static_cast<caddr_t>(data), flags, nullptr);
	}
	int reserve(struct lmc_resrv *r, vsize_t size = kText, uint32_t syms = 0, uint32_t symsize = 0)
	{
		*r = {};
		r->size = (uint32_t)size;
		r->sym_size = syms;
		r->sym_symsize = symsize;
		return ioctl(LMRESERV, r);
	}
	int piece(uint32_t n, u_long cmd = LMLOADBUF)
	{
		struct lmc_loadbuf b = {n, vxhost::uaddr(piece_)};
		return ioctl(cmd, &b);
	}
	/* Text in 512-byte pieces after a short first one, so that the state reaches 2. */
	int fill_text(vsize_t size = kText)
	{
		vsize_t done = 0;
		for (uint32_t n = 16; done < size; n = (uint32_t)std::min<vsize_t>(512, size - done)) {
			if (int e = piece(n))
				return e;
			done += n;
		}
		return 0;
	}
	int ready(vaddr_t entry) { return ioctl(LMREADY, &entry); }
	/* A whole load of the module at offset off; its id goes to *id. */
	int load(vaddr_t off, const Spec &s, int *id = nullptr)
	{
		g_specs[off] = s;
		struct lmc_resrv r;
		if (int e = reserve(&r))
			return e;
		if (int e = fill_text())
			return e;
		if (id != nullptr)
			*id = r.slot;
		return ready(r.addr + off);
	}
	int unload(int id)
	{
		struct lmc_unload u = {id, 0, 0};
		return ioctl(LMUNLOAD, &u);
	}
	int unload_name(const std::string &name)
	{
		char *u = static_cast<char *>(vxhost::user_low(name.size() + 1));
		std::memcpy(u, name.c_str(), name.size() + 1);
		struct lmc_unload r = {-1, vxhost::uaddr(u), 0};
		return ioctl(LMUNLOAD, &r);
	}
	std::vector<int> ids()
	{
		std::vector<int> v;
		for (struct lkm_module_entry *e = tailq_first(&lkm_module_list); e != nullptr;
		    e = tailq_next(e, &lkm_module_entry::link))
			v.push_back(e->id);
		return v;
	}
	/* Nothing of a failed or undone reservation is left. */
	void expect_nothing_left()
	{
		EXPECT_TRUE(tailq_empty(&lkm_module_list));
		EXPECT_EQ(lkm_current, nullptr);
		EXPECT_EQ(lkm_load_state, LKMS_IDLE);
		EXPECT_EQ(vxhost::kmem_pages_out(), pages_);
		EXPECT_EQ(vxtest_malloc_live, live_);
	}

	struct sysent saved_[SYS_NSYSENT];
	size_t pages_;
	int live_;
	uint8_t *piece_;
};

Spec
syscall_spec(const std::string &name, int slot = -1)
{
	Spec s;
	s.kind = LM_SYSCALL;
	s.name = name;
	s.offset = slot;
	return s;
}

TEST_F(Lkm, OpenIsExclusiveAndMinorZeroOnly)
{
	EXPECT_EQ(lkmopen(makedev(LKM_MAJOR, 1), FREAD, 0, nullptr), ENXIO);
	EXPECT_EQ(lkmopen(makedev(LKM_MAJOR, 0), FREAD | O_NONBLOCK, 0, nullptr), EBUSY);
	/* A blocking opener sleeps until a signal ends the sleep... */
	vxhost::set_sleep_script([](const volatile void *, int, const char *, int) { return EINTR; });
	EXPECT_EQ(lkmopen(makedev(LKM_MAJOR, 0), FREAD, 0, nullptr), EINTR);
	ASSERT_EQ(vxhost::sleeps().size(), 1u);
	EXPECT_EQ(vxhost::sleeps()[0].chan, &lkm_open_flags);
	EXPECT_EQ(vxhost::sleeps()[0].pri, 25 | 0x100);
	EXPECT_EQ(vxhost::sleeps()[0].wmesg, "lkmopn");
	/* ...or the holder closes. */
	vxhost::set_sleep_script([](const volatile void *, int, const char *, int) {
		return lkmclose(0, 0, 0, nullptr);
	});
	EXPECT_EQ(lkmopen(makedev(LKM_MAJOR, 0), FREAD, 0, nullptr), 0);
	EXPECT_EQ(vxhost::wakeups().back(), &lkm_open_flags);
	EXPECT_EQ(lkmclose(0, 0, 0, nullptr), 0);
	EXPECT_EQ(lkmclose(0, 0, 0, nullptr), EBADF);
	ASSERT_EQ(lkmopen(makedev(LKM_MAJOR, 0), FREAD | FWRITE, 0, nullptr), 0);
}

/* Who may ask what: status is open to all, symbols need write and root, the rest more. */
TEST_F(Lkm, RequestRights)
{
	struct Case { int flags; bool root; int level; bool passes[8]; };
	const u_long cmds[8] = {LMRESERV, LMLOADBUF, LMUNRESRV, LMREADY, LMUNLOAD, LMSTAT,
		LMLOADSYMS, LMFORCE};
	const Case cases[] = {
		{FREAD | FWRITE, true, 0, {1, 1, 1, 1, 1, 1, 1, 1}},
		{FREAD | FWRITE, true, -1, {1, 1, 1, 1, 1, 1, 1, 1}},
		{FREAD | FWRITE, false, 0, {0, 0, 0, 0, 0, 1, 0, 0}},
		{FREAD, true, 0, {0, 0, 0, 0, 0, 1, 0, 0}},
		{FREAD | FWRITE, true, 1, {0, 0, 0, 0, 0, 1, 1, 0}},
	};
	char *kNoName = static_cast<char *>(vxhost::user_low(8));
	std::strcpy(kNoName, "nomod");
	for (const Case &c : cases) {
		vxhost::set_superuser(c.root);
		securelevel = c.level;
		for (int i = 0; i < 8; i++) {
			SCOPED_TRACE(std::to_string(i) + " flags " + std::to_string(c.flags) + " root " +
			    std::to_string(c.root) + " level " + std::to_string(c.level));
			/* A zeroed record: the passing requests fail later, never with EPERM. */
			alignas(8) uint8_t rec[64] = {};
			int32_t minus1 = -1;
			if (cmds[i] == LMSTAT || cmds[i] == LMUNLOAD)
				std::memcpy(rec, &minus1, 4);
			if (cmds[i] == LMUNLOAD) {
				uint32_t name = vxhost::uaddr(kNoName);
				std::memcpy(rec + 4, &name, 4);
			}
			/* Force needs a reservation to pass: made as root, undone as root. */
			struct lmc_resrv r;
			if (cmds[i] == LMFORCE) {
				vxhost::set_superuser(true);
				securelevel = 0;
				ASSERT_EQ(reserve(&r), 0);
				vxhost::set_superuser(c.root);
				securelevel = c.level;
			}
			int e = ioctl(cmds[i], rec, c.flags);
			if (cmds[i] == LMFORCE) {
				vxhost::set_superuser(true);
				securelevel = 0;
				ASSERT_EQ(ioctl(LMUNRESRV, nullptr), 0);
				vxhost::set_superuser(c.root);
				securelevel = c.level;
			}
			if (c.passes[i] && cmds[i] == LMFORCE)
				EXPECT_EQ(e, 0);
			else if (c.passes[i])
				EXPECT_NE(e, EPERM);
			else
				EXPECT_EQ(e, EPERM);
		}
	}
	vxhost::set_superuser(true);
	securelevel = 0;
	EXPECT_EQ(ioctl(0xc0044b7f, nullptr), ENOTTY);
	EXPECT_EQ(ioctl(LMSTAT & ~0xffu, nullptr), ENOTTY);
	expect_nothing_left();
}

TEST_F(Lkm, SystemCallModuleTakesTheFirstFreeSlotAndGivesItBack)
{
	g_fill = [](Record &r) { r.sc.lkm_sysent = &kModuleCall; };
	int id = -1;
	ASSERT_EQ(load(0, syscall_spec("sysmod"), &id), 0);
	EXPECT_EQ(id, 0);
	EXPECT_EQ(sysent[210].sy_call, module_call);
	EXPECT_EQ(sysent[210].sy_argsize, 4);
	int32_t arg = 5;
	register_t rv[2] = {};
	EXPECT_EQ(sysent[210].sy_call(nullptr, &arg, rv), 0);
	EXPECT_EQ(rv[0], 47);

	struct lmc_stat st = {};
	st.id = -1;
	std::strcpy(st.name, "sysmod");
	ASSERT_EQ(ioctl(LMSTAT, &st, FREAD), 0);
	EXPECT_EQ(st.id, 0);
	EXPECT_STREQ(st.name, "sysmod");
	EXPECT_EQ(st.offset, 210);
	EXPECT_EQ(st.type, LM_SYSCALL);
	EXPECT_EQ(st.size, 2u);
	EXPECT_EQ(st.ver, 2);
	EXPECT_EQ(st.area, lkm_current->area);
	EXPECT_EQ(st.private_, (vaddr_t)lkm_current->private_);
	EXPECT_EQ(g_entry_calls.back(), (std::pair<vaddr_t, int>{0, LKM_E_STAT}));

	/* A second module of the name: EEXIST and nothing left of it. */
	size_t pages = vxhost::kmem_pages_out();
	EXPECT_EQ(load(0, syscall_spec("sysmod")), EEXIST);
	EXPECT_EQ(ids(), std::vector<int>{0});
	EXPECT_EQ(vxhost::kmem_pages_out(), pages);
	EXPECT_EQ(sysent[211].sy_call, sys_lkmnosys);

	ASSERT_EQ(unload(0), 0);
	EXPECT_EQ(sysent[210].sy_call, sys_lkmnosys);
	EXPECT_EQ(sysent[210].sy_argsize, 0);
	st.id = 0;
	EXPECT_EQ(ioctl(LMSTAT, &st, FREAD), EINVAL);
	expect_nothing_left();
}

TEST_F(Lkm, SystemCallSlotsRunOutAndAreBounded)
{
	g_fill = [](Record &r) { r.sc.lkm_sysent = &kModuleCall; };
	for (int i = 0; i < 10; i++) {
		ASSERT_EQ(load(0, syscall_spec("s" + std::to_string(i))), 0) << i;
		EXPECT_EQ(sysent[210 + i].sy_call, module_call);
	}
	EXPECT_EQ(load(0, syscall_spec("s10")), ENFILE);
	EXPECT_EQ(load(0, syscall_spec("s11", 375)), EINVAL);
	EXPECT_EQ(load(0, syscall_spec("s12", -2)), EINVAL);
	/* A named slot is taken as asked, and restored on unload. */
	ASSERT_EQ(load(0, syscall_spec("s13", 374)), 0);
	EXPECT_EQ(sysent[374].sy_call, module_call);
	/* Another module's slot is not taken over. */
	EXPECT_EQ(load(0, syscall_spec("s14", 374)), EBUSY);
	EXPECT_EQ(load(0, syscall_spec("s15", 215)), EBUSY);
	ASSERT_EQ(unload_name("s13"), 0);
	EXPECT_EQ(sysent[374].sy_call, saved_[374].sy_call);
	/* More arguments than the dispatch gathers cannot be installed. */
	static const struct sysent wide = {9, 36, 0, module_call};
	g_fill = [](Record &r) { r.sc.lkm_sysent = &wide; };
	ASSERT_EQ(unload_name("s0"), 0);
	EXPECT_EQ(load(0, syscall_spec("wide")), EINVAL);
	EXPECT_EQ(sysent[210].sy_call, sys_lkmnosys);
}

TEST_F(Lkm, MiscellaneousModulesMayShareANameOthersMayNot)
{
	ASSERT_EQ(load(0, Spec{}), 0);
	ASSERT_EQ(load(0, Spec{}), 0);
	EXPECT_EQ(ids(), (std::vector<int>{0, 1}));
	Spec v;
	v.kind = LM_VFS;
	v.name = "fs";
	ASSERT_EQ(load(0, v), 0);
	EXPECT_EQ(load(0, v), EEXIST);
	EXPECT_EQ(g_calls, std::vector<std::string>{"vfs_attach"});
}

TEST_F(Lkm, CompatibilityChecks)
{
	struct Case { int modver, sysver; const char *env; bool forced; int err; const char *msg; };
	const Case cases[] = {
		{3, OSREVISION, ",DIAGNOSTIC", false, EPROGMISMATCH,
		    "LKM 'm': LKM version mismatch - LKM 3, kernel 2\n"},
		/* Forcing skips the later checks, never the interface version. */
		{3, OSREVISION, ",DIAGNOSTIC", true, EPROGMISMATCH,
		    "LKM 'm': LKM version mismatch - LKM 3, kernel 2\n"},
		{2, 299000000, ",DIAGNOSTIC", false, EPROGMISMATCH,
		    "LKM 'm': kernel version mismatch - LKM 299000000, kernel 300000000\n"},
		{2, 299000000, ",NOTHING", true, 0,
		    "LKM 'm': forced load, skipping compatibility checks\n"},
		{2, OSREVISION, ",DEBUG,KTRACE", false, EPROGMISMATCH,
		    "LKM 'm': environment compile options mismatch - LKM 'DEBUG,KTRACE', kernel 'DIAGNOSTIC'\n"},
		{2, OSREVISION, "", false, EPROGMISMATCH,
		    "LKM 'm': environment compile options mismatch - LKM '', kernel 'DIAGNOSTIC'\n"},
		{2, OSREVISION, ",DIAGNOSTIC", false, 0, ""},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.msg);
		Spec s;
		s.name = "m";
		s.modver = c.modver;
		s.sysver = c.sysver;
		s.env = c.env;
		g_specs[0] = s;
		struct lmc_resrv r;
		ASSERT_EQ(reserve(&r), 0);
		int force = c.forced;
		ASSERT_EQ(ioctl(LMFORCE, &force), 0);
		ASSERT_EQ(fill_text(), 0);
		vxhost::console_clear();
		EXPECT_EQ(ready(r.addr), c.err);
		EXPECT_EQ(vxhost::console(), c.msg);
		if (c.err == 0) {
			ASSERT_EQ(unload(r.slot), 0);
		}
		expect_nothing_left();
	}
}

TEST_F(Lkm, UnloadFindsModulesByIdAndName)
{
	EXPECT_EQ(unload(0), EINVAL);		/* empty list */
	for (int i = 0; i < 4; i++) {
		Spec s;
		s.name = "m" + std::to_string(i);
		ASSERT_EQ(load(0, s), 0);
	}
	ASSERT_EQ(unload(2), 0);
	EXPECT_EQ(ids(), (std::vector<int>{0, 1, 3}));
	EXPECT_EQ(unload(5), EINVAL);		/* above the highest id */
	EXPECT_EQ(unload(2), ENOENT);
	EXPECT_EQ(unload_name("m2"), ENOENT);
	EXPECT_EQ(unload_name(std::string(31, 'x')), ENAMETOOLONG);
	EXPECT_EQ(unload_name(std::string(30, 'x')), ENOENT);
	/* The smallest free id is reused, in its place in the order. */
	ASSERT_EQ(load(0, Spec{}), 0);
	EXPECT_EQ(ids(), (std::vector<int>{0, 1, 2, 3}));
	/* A module that refuses stays. */
	Spec busy;
	busy.name = "busy";
	busy.unload_err = EIO;
	ASSERT_EQ(load(16, busy), 0);
	EXPECT_EQ(unload_name("busy"), EBUSY);
	EXPECT_EQ(ids(), (std::vector<int>{0, 1, 2, 3, 4}));
	ASSERT_EQ(unload_name("m3"), 0);
	EXPECT_EQ(ids(), (std::vector<int>{0, 1, 2, 4}));
}

TEST_F(Lkm, LoadPiecesAreBounded)
{
	EXPECT_EQ(piece(16), ENXIO);		/* nothing reserved */
	struct lmc_resrv r;
	ASSERT_EQ(reserve(&r, 600), 0);
	EXPECT_EQ(piece(513), ENOMEM);
	EXPECT_EQ(lkm_load_state, LKMS_RESERVED);
	ASSERT_EQ(piece(512), 0);
	EXPECT_EQ(lkm_load_state, LKMS_LOADING);
	EXPECT_EQ(piece(89), ENOMEM);		/* 88 left */
	vxhost::set_user_fault(piece_, piece_ + 1);
	EXPECT_EQ(piece(88), EFAULT);
	vxhost::clear_user_fault();
	EXPECT_EQ(lkm_current->offset, 512u);
	ASSERT_EQ(piece(88), 0);
	EXPECT_EQ(piece(1), ENOMEM);
	EXPECT_EQ(piece(0), 0);
	/* Symbols need a symbol area with room. */
	EXPECT_EQ(piece(1, LMLOADSYMS), ENOMEM);
	ASSERT_EQ(ioctl(LMUNRESRV, nullptr), 0);
	EXPECT_EQ(ioctl(LMUNRESRV, nullptr), ENXIO);
	expect_nothing_left();

	/* Text completed by its first piece leaves the state at 1: not ready yet. */
	g_specs[0] = Spec{};
	ASSERT_EQ(reserve(&r, 100), 0);
	ASSERT_EQ(piece(100), 0);
	EXPECT_EQ(lkm_load_state, LKMS_RESERVED);
	EXPECT_EQ(ready(r.addr), ENXIO);
	EXPECT_EQ(piece(1, LMLOADSYMS), ENXIO);
	/* One sequence at a time. */
	struct lmc_resrv r2;
	EXPECT_EQ(reserve(&r2), EBUSY);
	EXPECT_EQ(unload(0), EBUSY);
	ASSERT_EQ(lkmclose(0, 0, 0, nullptr), 0);
	expect_nothing_left();
	ASSERT_EQ(lkmopen(makedev(LKM_MAJOR, 0), FREAD | FWRITE, 0, nullptr), 0);
}

TEST_F(Lkm, ReserveFailuresLeaveNoEntry)
{
	struct lmc_resrv r;
	EXPECT_EQ(reserve(&r, 0), EINVAL);
	EXPECT_EQ(reserve(&r, kText, 64, 80), EINVAL);		/* array past the area */
	EXPECT_EQ(reserve(&r, kText, 64, 24), EINVAL);		/* part of a symbol */
	vxtest_malloc_fail_nosleep = 1;
	EXPECT_EQ(reserve(&r), ENOMEM);
	expect_nothing_left();
	vxhost::set_kmem_fail(true);
	EXPECT_EQ(reserve(&r), ENOMEM);
	vxhost::set_kmem_fail(false);
	expect_nothing_left();
	EXPECT_EQ(reserve(&r, kText, 1u << 30, 0), ENOMEM);	/* text fits, symbols do not */
	expect_nothing_left();
	EXPECT_EQ(reserve(&r), 0);
	EXPECT_EQ(r.slot, 0);
	EXPECT_NE(r.addr, 0u);
	EXPECT_EQ(r.sym_addr, 0u);
}

TEST_F(Lkm, ReadyRefusesAnEntryOutsideTheText)
{
	g_specs[0] = Spec{};
	for (vaddr_t bad : {(vaddr_t)-1, (vaddr_t)kText, (vaddr_t)kText + 4}) {
		struct lmc_resrv r;
		ASSERT_EQ(reserve(&r), 0);
		ASSERT_EQ(fill_text(), 0);
		EXPECT_EQ(ready(r.addr + bad), EINVAL);
		expect_nothing_left();
	}
	EXPECT_TRUE(g_entry_calls.empty());
	/* The last byte is inside; the unfilled rest of the text reads as zeros. */
	g_specs[kText - 1] = Spec{};
	struct lmc_resrv r;
	ASSERT_EQ(reserve(&r), 0);
	std::memset(reinterpret_cast<void *>(r.addr), 0x5a, kText);
	ASSERT_EQ(piece(16), 0);
	ASSERT_EQ(ready(r.addr + kText - 1), 0);
	EXPECT_EQ(reinterpret_cast<uint8_t *>(r.addr)[16], 0);
	EXPECT_EQ(reinterpret_cast<uint8_t *>(r.addr)[kText - 1], 0);
}

TEST_F(Lkm, AModuleThatDoesNotDescribeItselfIsNotLoaded)
{
	Spec s;
	s.describe = false;
	EXPECT_EQ(load(0, s), EINVAL);
	expect_nothing_left();
}

/* Symbols of a module: "/lkmtemp/" while its entry runs, then its own name. */
class LkmSymbols : public Lkm {
protected:
	/* Two symbols and their names, as a module's linker leaves them. */
	std::vector<uint8_t> table(uint32_t second_name = 9)
	{
		struct ksym s[2] = {};
		s[0] = {1, 0x1000, 4, (KSYM_BIND_GLOBAL << 4) | KSYM_TYPE_FUNC, 0, 1};
		s[1] = {second_name, 0x1010, 4, (KSYM_BIND_GLOBAL << 4) | KSYM_TYPE_OBJECT, 0, 1};
		const char strs[] = "\0modfunc\0moddata";
		std::vector<uint8_t> v(sizeof s + sizeof strs);
		std::memcpy(v.data(), s, sizeof s);
		std::memcpy(v.data() + sizeof s, strs, sizeof strs);
		return v;
	}
	int load_with(const std::vector<uint8_t> &syms, const Spec &s)
	{
		g_specs[0] = s;
		struct lmc_resrv r;
		if (int e = reserve(&r, kText, (uint32_t)syms.size(), 32))
			return e;
		if (int e = fill_text())
			return e;
		std::memcpy(piece_, syms.data(), syms.size());
		if (int e = piece((uint32_t)syms.size(), LMLOADSYMS))
			return e;
		return ready(r.addr);
	}
};

TEST_F(LkmSymbols, RegisteredUnderTheModulesName)
{
	Spec s;
	s.name = "symmod";
	bool temp_seen = false;
	s.at_load = [&](struct lkm_module_entry *) {
		unsigned long v;
		temp_seen = ksyms_getval("/lkmtemp/", "modfunc", &v, 0) == 0 && v == 0x1000;
	};
	ASSERT_EQ(load_with(table(), s), 0);
	EXPECT_TRUE(temp_seen);
	unsigned long v = 0;
	EXPECT_EQ(ksyms_getval("/lkmtemp/", "modfunc", &v, 0), ENOENT);
	EXPECT_EQ(ksyms_getval("symmod", "moddata", &v, 0), 0);
	EXPECT_EQ(v, 0x1010u);
	ASSERT_EQ(unload_name("symmod"), 0);
	EXPECT_EQ(ksyms_getval("symmod", "modfunc", &v, 0), ENOENT);
	expect_nothing_left();
}

TEST_F(LkmSymbols, AFailedLoadTakesItsSymbolsAlong)
{
	Spec s;
	s.modver = 3;
	EXPECT_EQ(load_with(table(), s), EPROGMISMATCH);
	unsigned long v;
	EXPECT_EQ(ksyms_getval(nullptr, "modfunc", &v, 0), ENOENT);
	expect_nothing_left();
	/* A name outside the string area is refused before the symbols are read. */
	EXPECT_EQ(load_with(table(17), Spec{}), EINVAL);
	EXPECT_EQ(load_with(table(1u << 31), Spec{}), EINVAL);
	expect_nothing_left();
	EXPECT_TRUE(g_entry_calls.size() == 1);
}

TEST_F(LkmSymbols, CloseBeforeReadyUndoesTheReservation)
{
	/* A table already known under the temporary name is not the reservation's. */
	std::vector<uint8_t> other = table();
	ASSERT_EQ(ksyms_addsymtab("/lkmtemp/", other.data(), 32,
	    reinterpret_cast<char *>(other.data() + 32)), 0);
	live_ = vxtest_malloc_live;
	struct lmc_resrv r;
	ASSERT_EQ(reserve(&r, kText, 49, 32), 0);
	ASSERT_EQ(fill_text(), 0);
	ASSERT_EQ(piece(20, LMLOADSYMS), 0);
	ASSERT_EQ(lkmclose(0, 0, 0, nullptr), 0);
	unsigned long v;
	EXPECT_EQ(ksyms_getval("/lkmtemp/", "modfunc", &v, 0), 0);
	expect_nothing_left();
	ASSERT_EQ(lkmopen(makedev(LKM_MAJOR, 0), FREAD | FWRITE, 0, nullptr), 0);
}

struct cfdriver drv_a, drv_b, drv_c;
struct cfattach ca_a, ca_b;
struct cfdata cf_mod[1];

TEST_F(Lkm, EachKindInstallsAndRemoves)
{
	static struct vfsops *const vfs = reinterpret_cast<struct vfsops *>(0x100);
	static const struct emul emul_mod = {"modemul", nullptr, 0, nullptr, 0, 0, nullptr,
		nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
		nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
	struct Case {
		int kind;
		std::function<void(Record &)> fill;
		int err;
		std::vector<std::string> load, unload;
	};
	const Case cases[] = {
		{LM_VFS, [](Record &r) { r.vfs.lkm_vfsops = vfs; }, 0, {"vfs_attach"}, {"vfs_detach"}},
		{LM_DEV, [](Record &r) { r.dev.lkm_devname = "moddev"; r.dev.lkm_bdevmaj = -1;
		    r.dev.lkm_cdevmaj = -1; }, 0, {"devsw_attach moddev"}, {"devsw_detach"}},
		{LM_STRMOD, nullptr, ENXIO, {}, {}},
		{8, nullptr, ENXIO, {}, {}},
		{-1, nullptr, ENXIO, {}, {}},
		{LM_EXEC, [](Record &r) { r.ex.lkm_emul = "modemul"; }, 0, {"exec_add modemul"},
		    {"exec_remove"}},
		{LM_COMPAT, [](Record &r) { r.co.lkm_compat = &emul_mod; }, 0,
		    {"emul_register modemul 0"}, {"emul_unregister modemul"}},
		{LM_MISC, nullptr, 0, {}, {}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.kind);
		g_calls.clear();
		g_fill = c.fill;
		Spec s;
		s.kind = c.kind;
		int id;
		ASSERT_EQ(load(0, s, &id), c.err);
		EXPECT_EQ(g_calls, c.load);
		if (c.err != 0) {
			expect_nothing_left();
			continue;
		}
		Record &rec = g_records.at(lkm_current)->rec;
		if (c.kind == LM_DEV) {
			EXPECT_EQ(rec.any.lkm_offset, (4 << 16) | 36);
		}
		g_calls.clear();
		ASSERT_EQ(unload(id), 0);
		EXPECT_EQ(g_calls, c.unload);
		if (c.kind == LM_DEV) {
			EXPECT_EQ(rec.dev.lkm_bdevmaj, -1);
			EXPECT_EQ(rec.dev.lkm_cdevmaj, -1);
		}
		expect_nothing_left();
	}
	/* A registry's refusal is the load's error. */
	g_fill = cases[0].fill;
	g_answer["vfs_attach"] = EEXIST;
	Spec s;
	s.kind = LM_VFS;
	EXPECT_EQ(load(0, s), EEXIST);
	expect_nothing_left();
}

TEST_F(Lkm, DriverModulesSkipWhatIsPresent)
{
	drv_a.cd_name = "drva";
	drv_b.cd_name = "drvb";
	drv_c.cd_name = "drvc";
	ca_a.ca_name = "caa";
	ca_b.ca_name = "cab";
	static struct cfdriver *drivers[4];
	static struct cfattach *attaches[3];
	static struct lkm_cfattach groups[2];
	auto fill = [](Record &r) {
		drivers[0] = &drv_b;
		drivers[1] = &drv_a;
		drivers[2] = nullptr;
		attaches[0] = &ca_b;
		attaches[1] = &ca_a;
		attaches[2] = nullptr;
		groups[0] = {"drva", attaches};
		groups[1] = {nullptr, nullptr};
		r.drv.lkm_cd = drivers;
		r.drv.lkm_cai = groups;
		r.drv.lkm_cf = cf_mod;
	};
	g_fill = fill;
	g_answer["cfdriver_attach drvb"] = EEXIST;
	g_answer["cfattach_attach drva cab"] = EEXIST;
	Spec s;
	s.kind = LM_DRV;
	int id;
	vxhost::console_clear();
	ASSERT_EQ(load(0, s, &id), 0);
	EXPECT_EQ(vxhost::console(),
	    "driver drvb already present\ndriver attachment cab for drva already present\n");
	EXPECT_EQ(g_calls, (std::vector<std::string>{"cfdriver_attach drvb", "cfdriver_attach drva",
	    "cfattach_attach drva cab", "cfattach_attach drva caa", "cfdata_attach 1"}));
	EXPECT_EQ(drivers[0], &drv_a);
	EXPECT_EQ(drivers[1], nullptr);
	EXPECT_EQ(attaches[0], &ca_a);
	EXPECT_EQ(attaches[1], nullptr);
	g_calls.clear();
	ASSERT_EQ(unload(id), 0);
	EXPECT_EQ(g_calls, (std::vector<std::string>{"cfdata_detach", "cfattach_detach drva caa",
	    "cfdriver_detach drva"}));

	/* Other refusals stop the load with their text, or the unload. */
	struct Case { std::string fails; int err; const char *msg; bool at_unload; };
	const Case cases[] = {
		{"cfdriver_attach drva", ENOMEM, "drva: unable to register driver\n", false},
		{"cfattach_attach drva caa", ESRCH, "caa: unable to register cfattach\n", false},
		{"cfdata_attach 1", ENOMEM, "", false},
		{"cfdata_detach", EBUSY, "", true},
		{"cfattach_detach drva caa", EBUSY, "caa: unable to deregister cfattach\n", true},
		{"cfdriver_detach drva", EBUSY, "drva: unable to deregister cfdriver\n", true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.fails);
		g_answer.clear();
		g_answer["cfdriver_attach drvb"] = EEXIST;
		if (!c.at_unload)
			g_answer[c.fails] = c.err;
		vxhost::console_clear();
		int e = load(0, s, &id);
		if (!c.at_unload) {
			EXPECT_EQ(e, c.err);
			expect_nothing_left();
		} else {
			ASSERT_EQ(e, 0);
			g_answer[c.fails] = c.err;
			vxhost::console_clear();
			EXPECT_EQ(unload(id), EBUSY);
			g_answer.clear();
			ASSERT_EQ(unload(id), 0);
		}
		EXPECT_EQ(vxhost::console(), c.at_unload ? std::string(c.msg)
		    : "driver drvb already present\n" + std::string(c.msg));
	}
}

} // namespace
