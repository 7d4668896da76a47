// The memory oracle across address spaces: seeded steps over three or four spaces (maps,
// unmaps, protection, inheritance, advice, fork, share then exec, exec, exit, wiring, a fork
// while a user buffer is wired, cleaning, loans to pages and to anons, cross-space copies,
// user reads and writes) against a model of the data every page shows, with the map, amap,
// anon, page-queue, wiring and translation rules audited after each.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "machine/host.h"
#include "machine/standin_pmap.h"
#include "uvm_fakes.h"
#include "uvm_space_fixture.h"

#include "kern/errno.h"
#include "kern/param.h"
#include "kern/systm.h"
#include "kern/uio.h"
#include "machine/vmparam.h"
#include "uvm/uvm_amap.h"
#include "uvm/uvm_anon.h"
#include "uvm/uvm_aobj.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_loan.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "../../common/uvm_map_checker.h"
#include "../../common/uvm_kernel_pages.h"
#include "../../common/uvm_page_checker.h"
#include "uvm_amap_check.h"

using namespace vx;

namespace vx {
void cpu_lwp_fork(struct lwp *, struct lwp *, void *, size_t, void (*)(void *), void *) {}
void cpu_swapin(struct lwp *) {}
void setrunqueue(struct lwp *) {}
} // namespace vx

namespace {
constexpr vaddr_t PG = 4096;
constexpr int OBJPAGES = 24, SLOTS = 10, SLOTPAGES = 12, MAXSPACES = 4;
constexpr vaddr_t BASE = 0x100000, SLOTSIZE = 0x40000;
using Bytes = std::array<uint8_t, 4096>;

enum Kind { ANON_PRIVATE, ANON_SHARED, OBJ_SHARED, OBJ_PRIVATE };

/* A private page's own data once written, shared by the spaces that share the page. */
struct Cell {
	std::unique_ptr<Bytes> own;
};

struct Page {
	Kind kind;
	int objpage;
	std::shared_ptr<Cell> cell;	/* the shared kinds of anonymous memory too */
	int prot;
	int inherit;
	bool wired;
};

struct Space {
	spacefix::Proc *pr;
	std::map<vaddr_t, Page> pages;
	struct vmspace *vm() const { return pr->p.p_vmspace; }
	struct vm_map *map() const { return &pr->p.p_vmspace->vm_map; }
};

/* A page lent to the kernel, or an anon (loaned to an anon: then pg is null). */
struct Loaned {
	struct vm_page *pg;
	struct anon *an;
	Bytes data;
	struct vm_page *page() const { return an != nullptr ? an->an_page : pg; }
};

class CrossSpaceOracle : public ::testing::Test {
protected:
	std::mt19937 rng;
	struct uvm_object *obj = nullptr;
	std::vector<Bytes> objdata;
	std::vector<Space> spaces;
	std::vector<std::vector<Loaned>> loans;
	int32_t kernel_wired = 0;

	int pick(int n) { return (int)(rng() % (unsigned)n); }
	static vaddr_t slot_base(int s) { return BASE + (vaddr_t)s * SLOTSIZE; }

	void SetUp() override
	{
		spacefix::boot();
		uvmexp.wired_max = uvmexp.vmpages;	/* the page daemon's figure is not set yet */
	}

	void make_object()
	{
		obj = uao_create((vsize_t)OBJPAGES * PG, 0);
		objdata.assign(OBJPAGES, Bytes{});
		for (int p = 0; p < OBJPAGES; p++) {
			for (int i = 0; i < 4096; i++)
				objdata[p][i] = (uint8_t)(p * 29 + i * 7 + 3);
			struct vm_page *pg = uvm_pagealloc(obj, (uint64_t)p * PG, nullptr, 0);
			ASSERT_NE(pg, nullptr);
			std::memcpy(vxhost::phys_ptr(VM_PAGE_TO_PHYS(pg)), objdata[p].data(), PG);
			pg->flags &= (uint16_t)~(PG_BUSY | PG_FAKE | PG_CLEAN);
			pg->pqflags |= PQ_AOBJ;
			uvm_pageactivate(pg);
		}
	}

	uint8_t expected(const Page &p, vaddr_t va) const
	{
		if (p.cell->own)
			return (*p.cell->own)[va & (PG - 1)];
		if (p.kind == OBJ_SHARED || p.kind == OBJ_PRIVATE)
			return objdata[p.objpage][va & (PG - 1)];
		return 0;
	}

	/* Where a write lands: the object for shared object pages, else the page's own data. */
	Bytes &writable(Page &p)
	{
		if (p.kind == OBJ_SHARED)
			return objdata[p.objpage];
		if (!p.cell->own) {
			p.cell->own = std::make_unique<Bytes>();
			if (p.kind == OBJ_PRIVATE)
				*p.cell->own = objdata[p.objpage];
			else
				p.cell->own->fill(0);
		}
		return *p.cell->own;
	}

	Space &any_space() { return spaces[(size_t)pick((int)spaces.size())]; }

	bool slot_empty(const Space &sp, int s) const
	{
		auto it = sp.pages.lower_bound(slot_base(s));
		return it == sp.pages.end() || it->first >= slot_base(s) + SLOTSIZE;
	}

	/* A run of mapped pages of one slot; all wired or all unwired when asked. */
	bool pick_run(Space &sp, vaddr_t *start, vaddr_t *end, int wired = -1)
	{
		vaddr_t base = slot_base(pick(SLOTS));
		return run_at(sp, base, pick(SLOTPAGES), start, end, wired);
	}

	/* A run as above from a page the filter picks (the rare states worth a step). */
	template <class F>
	bool pick_run_from(Space &sp, vaddr_t *start, vaddr_t *end, F &&first_ok, int wired = -1)
	{
		std::vector<vaddr_t> c;
		for (auto &[va, p] : sp.pages)
			if ((wired < 0 || p.wired == (wired != 0)) && first_ok(va, p))
				c.push_back(va);
		if (c.empty())
			return false;
		vaddr_t va = c[(size_t)pick((int)c.size())];
		vaddr_t base = slot_base((int)((va - BASE) / SLOTSIZE));
		return run_at(sp, base, (int)((va - base) / PG), start, end, wired);
	}

	bool run_at(Space &sp, vaddr_t base, int first, vaddr_t *start, vaddr_t *end, int wired)
	{
		auto ok = [&](int i) {
			auto it = sp.pages.find(base + (vaddr_t)i * PG);
			return i < SLOTPAGES && it != sp.pages.end() &&
			    (wired < 0 || it->second.wired == (wired != 0));
		};
		if (!ok(first))
			return false;
		int last = first;
		for (int want = pick(6); last - first < want && ok(last + 1);)
			last++;
		*start = base + (vaddr_t)first * PG;
		*end = base + (vaddr_t)(last + 1) * PG;
		return true;
	}

	/* The page a space's page shows now: its anon's, or its object's; null when neither. */
	static struct vm_page *backing_page(Space &sp, vaddr_t va)
	{
		struct uvm_map_entry *ent;
		if (!uvm_map_lookup_entry(sp.map(), va, &ent))
			return nullptr;
		struct anon *an = ent->overlay.amap != nullptr ?
		    amap_lookup(&ent->overlay, va - ent->start) : nullptr;
		if (an != nullptr)
			return an->an_page;
		return ent->object.uvm_obj != nullptr ? uvm_pagelookup(ent->object.uvm_obj,
		    (uint64_t)(ent->offset + (int64_t)(va - ent->start))) : nullptr;
	}

	static struct anon *slot_anon(Space &sp, vaddr_t va)
	{
		struct uvm_map_entry *ent;
		if (!uvm_map_lookup_entry(sp.map(), va, &ent) || ent->overlay.amap == nullptr)
			return nullptr;
		return amap_lookup(&ent->overlay, va - ent->start);
	}

	/*
	 * Wiring a page on loan is left out: a read-only wiring keeps the lent page, and a
	 * write through another mapping breaks the loan by taking the page out of every
	 * mapping, the wired one too.
	 */
	static bool any_lent(Space &sp, vaddr_t s, vaddr_t e)
	{
		for (vaddr_t va = s; va < e; va += PG) {
			struct vm_page *pg = backing_page(sp, va);
			if (pg != nullptr && pg->loan_count != 0)
				return true;
		}
		return false;
	}

	/*
	 * Spaces share a page's data exactly while their entries name the same amap slot: a
	 * copy fork leaves the sharers sharing.
	 */
	void check_shared()
	{
		std::map<Cell *, std::pair<const void *, long>> key_of;
		for (auto &sp : spaces)
			for (auto &[va, p] : sp.pages) {
				if (p.kind == OBJ_SHARED)
					continue;
				struct uvm_map_entry *ent;
				ASSERT_TRUE(uvm_map_lookup_entry(sp.map(), va, &ent));
				if (p.cell.use_count() < 2)
					continue;
				ASSERT_NE(ent->overlay.amap, nullptr) << std::hex << va;
				std::pair<const void *, long> key{ent->overlay.amap,
				    ent->overlay.slot_offset + (long)((va - ent->start) / PG)};
				auto [it, fresh] = key_of.emplace(p.cell.get(), key);
				ASSERT_TRUE(fresh || it->second == key) << std::hex << va;
			}
	}

	void new_space()
	{
		spaces.push_back(Space{spacefix::new_proc(), {}});
	}

	void step_map(Space &sp)
	{
		int s = pick(SLOTS);
		if (!slot_empty(sp, s))
			return;
		Kind kind = (Kind)pick(4);
		int n = 1 + pick(SLOTPAGES);
		int prot = pick(4) == 0 ? VM_PROT_READ : VM_PROT_READ | VM_PROT_WRITE;
		int off = (kind == OBJ_SHARED || kind == OBJ_PRIVATE) ? pick(OBJPAGES - n + 1) : 0;
		struct uvm_object *uobj = nullptr;
		int flags = UVM_FLAG_FIXED, inherit = INH_COPY;
		switch (kind) {
		case ANON_PRIVATE: flags |= UVM_FLAG_COW; break;
		case ANON_SHARED: flags |= UVM_FLAG_AMAPNOW; inherit = INH_SHARE; break;
		case OBJ_SHARED: uobj = obj; inherit = INH_SHARE; break;
		case OBJ_PRIVATE: uobj = obj; flags |= UVM_FLAG_COW; break;
		}
		if (uobj != nullptr)
			uao_reference(uobj);
		vaddr_t va = slot_base(s);
		ASSERT_EQ(uvm_map(sp.map(), &va, (vsize_t)n * PG, uobj, (int64_t)off * PG, 0,
		    UVM_MAPFLAG(prot, VM_PROT_ALL, inherit, pick(3), flags)), 0);
		for (int i = 0; i < n; i++)
			sp.pages[va + (vaddr_t)i * PG] = Page{kind, off + i, std::make_shared<Cell>(),
			    prot, inherit, false};
	}

	void step_unmap(Space &sp)
	{
		int s = pick(SLOTS);
		int a = pick(SLOTPAGES), b = a + 1 + pick(SLOTPAGES - a);
		vaddr_t start = slot_base(s) + (vaddr_t)a * PG, end = slot_base(s) + (vaddr_t)b * PG;
		uvm_unmap1(sp.map(), start, end, 0);
		sp.pages.erase(sp.pages.lower_bound(start), sp.pages.lower_bound(end));
	}

	/* A third of them start at a wired or a lent page. */
	void step_protect(Space &sp)
	{
		vaddr_t s, e;
		bool found = pick(3) != 0 ? pick_run(sp, &s, &e) :
		    pick_run_from(sp, &s, &e, [&](vaddr_t va, const Page &p) {
			    struct vm_page *pg = backing_page(sp, va);
			    return p.wired || (pg != nullptr && pg->loan_count != 0);
		    });
		if (!found)
			return;
		int r = pick(5);
		int prot = r == 0 ? VM_PROT_NONE : r < 3 ? VM_PROT_READ : VM_PROT_READ | VM_PROT_WRITE;
		ASSERT_EQ(uvm_map_protect(sp.map(), s, e, prot, 0), 0);
		for (vaddr_t va = s; va < e; va += PG)
			sp.pages.at(va).prot = prot;
	}

	/* Copy inheritance, of pages another space shares too. */
	void step_inherit(Space &sp)
	{
		vaddr_t s, e;
		if (!pick_run(sp, &s, &e))
			return;
		int inh = pick(3);
		ASSERT_EQ(uvm_map_inherit(sp.map(), s, e, inh), 0);
		for (vaddr_t va = s; va < e; va += PG)
			sp.pages.at(va).inherit = inh;
	}

	/* Pages another space shares get copy inheritance, and the space forks. */
	void step_copy_shared(Space &sp)
	{
		vaddr_t s, e;
		if (!pick_run_from(sp, &s, &e, [](vaddr_t, const Page &p) {
			    return p.kind != OBJ_SHARED && p.cell.use_count() > 1;
		    }))
			return;
		ASSERT_EQ(uvm_map_inherit(sp.map(), s, e, INH_COPY), 0);
		for (vaddr_t va = s; va < e; va += PG)
			sp.pages.at(va).inherit = INH_COPY;
		spacefix::Proc *pr = sp.pr;
		if (spaces.size() >= MAXSPACES) {
			/* Room for the child: another space exits. */
			size_t i = (size_t)pick((int)spaces.size() - 1);
			if (spaces[i].pr == pr)
				i = spaces.size() - 1;
			uvmspace_free(spaces[i].vm());
			delete spaces[i].pr;
			spaces.erase(spaces.begin() + (long)i);
		}
		step_fork(*std::find_if(spaces.begin(), spaces.end(),
		    [&](const Space &x) { return x.pr == pr; }));
	}

	void step_advice(Space &sp)
	{
		vaddr_t s, e;
		if (pick_run(sp, &s, &e)) {
			ASSERT_EQ(uvm_map_advice(sp.map(), s, e, pick(3)), 0);
		}
	}

	void step_fork(Space &sp)
	{
		if (spaces.size() >= MAXSPACES)
			return;
		Space child{spacefix::new_proc(), {}};
		uvmspace_free(child.vm());
		uvm_proc_fork(&sp.pr->p, &child.pr->p, 0);
		for (auto &[va, p] : sp.pages) {
			if (p.inherit == INH_NONE)
				continue;
			Page c = p;
			c.wired = false;
			if (p.inherit == INH_COPY) {
				c.cell = std::make_shared<Cell>();
				if (p.cell->own)
					c.cell->own = std::make_unique<Bytes>(*p.cell->own);
				if (p.kind == OBJ_SHARED)
					c.kind = OBJ_PRIVATE;
			}
			child.pages[va] = c;
		}
		spaces.push_back(std::move(child));
	}

	/* A process shares the space (vfork) and execs: a new empty space; the other intact. */
	void step_share_exec(Space &sp)
	{
		if (spaces.size() >= MAXSPACES)
			return;
		Space child{spacefix::new_proc(), {}};
		uvmspace_free(child.vm());
		uvm_proc_fork(&sp.pr->p, &child.pr->p, 1);
		ASSERT_EQ(sp.vm()->vm_refs, 2);
		uvmspace_exec(&child.pr->l, 0, VM_MAXUSER_ADDRESS);
		ASSERT_NE(child.vm(), sp.vm());
		ASSERT_EQ(sp.vm()->vm_refs, 1);
		spaces.push_back(std::move(child));
	}

	void step_exec(Space &sp)
	{
		struct vmspace *vm = sp.vm();
		uvmspace_exec(&sp.pr->l, 0, VM_MAXUSER_ADDRESS);
		ASSERT_EQ(sp.vm(), vm);
		sp.pages.clear();
	}

	void step_exit()
	{
		if (spaces.size() <= 2)
			return;
		size_t i = (size_t)pick((int)spaces.size());
		uvmspace_free(spaces[i].vm());
		delete spaces[i].pr;
		spaces.erase(spaces.begin() + (long)i);
	}

	void step_wire(Space &sp)
	{
		vaddr_t s, e;
		if (!pick_run(sp, &s, &e) || any_lent(sp, s, e))
			return;
		bool none = false;
		for (vaddr_t va = s; va < e; va += PG)
			none |= sp.pages.at(va).prot == VM_PROT_NONE;
		if (none) {
			/* Nothing changes, the clipping aside. */
			ASSERT_EQ(uvm_map_pageable(sp.map(), s, e, 0, 0), EINVAL);
			return;
		}
		ASSERT_EQ(uvm_map_pageable(sp.map(), s, e, 0, 0), 0);
		for (vaddr_t va = s; va < e; va += PG) {
			Page &p = sp.pages.at(va);
			p.wired = true;
			/* Wiring faults check the maximum protection, which allows writes: copy-on-
			 * write is broken at once, also in read-only entries. */
			if (p.kind != OBJ_SHARED)
				(void)writable(p);
		}
	}

	void step_unwire(Space &sp)
	{
		vaddr_t s, e;
		if (!pick_run(sp, &s, &e, 1))
			return;
		ASSERT_EQ(uvm_map_pageable(sp.map(), s, e, 1, 0), 0);
		for (vaddr_t va = s; va < e; va += PG)
			sp.pages.at(va).wired = false;
	}

	void step_wire_all(Space &sp)
	{
		if (pick(2)) {
			ASSERT_EQ(uvm_map_pageable_all(sp.map(), 0, 0), 0);
			for (auto &[va, p] : sp.pages)
				p.wired = false;
			return;
		}
		for (auto &[va, p] : sp.pages)
			if (any_lent(sp, va, va + PG))
				return;
		ASSERT_EQ(uvm_map_pageable_all(sp.map(), MCL_CURRENT, 0), 0);
		/* Entries without access are left out. */
		for (auto &[va, p] : sp.pages) {
			if (p.prot == VM_PROT_NONE)
				continue;
			p.wired = true;
			if (p.kind != OBJ_SHARED)
				(void)writable(p);
		}
	}

	/*
	 * A user buffer wired for a copy-out (sysctl), another LWP forking meanwhile, the
	 * copy-out, then the unwiring: every wiring made is taken off again.
	 */
	void step_vslock_fork(Space &sp)
	{
		vaddr_t s, e;
		if (!pick_run(sp, &s, &e) || any_lent(sp, s, e))
			return;
		for (vaddr_t va = s; va < e; va += PG)
			if (!(sp.pages.at(va).prot & VM_PROT_WRITE))
				return;
		int32_t wired = uvmexp.wired;
		spacefix::Proc *pr = sp.pr;	/* a fork may move the spaces */
		void *addr = reinterpret_cast<void *>(s + (vaddr_t)pick(64));
		size_t len = e - s - (size_t)pick(64) - 64;
		ASSERT_EQ(uvm_vslock(&sp.pr->p, addr, len, VM_PROT_WRITE), 0);
		for (vaddr_t va = s; va < e; va += PG)
			if (sp.pages.at(va).kind != OBJ_SHARED)
				(void)writable(sp.pages.at(va));
		if (spaces.size() < MAXSPACES && pick(4) != 0) {
			step_fork(sp);
			if (HasFatalFailure())
				return;
		}
		Space &me = *std::find_if(spaces.begin(), spaces.end(),
		    [&](const Space &x) { return x.pr == pr; });
		std::vector<uint8_t> buf(len);
		for (auto &b : buf)
			b = (uint8_t)rng();
		vaddr_t va0 = reinterpret_cast<vaddr_t>(addr);
		ASSERT_EQ(vxhost::host_user_write(me.map(), va0, buf.data(), len), 0);
		for (size_t i = 0; i < len; i++)
			writable(me.pages.at(trunc_page(va0 + i)))[(va0 + i) & (PG - 1)] = buf[i];
		uvm_vsunlock(&me.pr->p, addr, len);
		ASSERT_EQ(uvmexp.wired, wired);
	}

	/* Half of them start at an anon another amap shares too. */
	void step_clean(Space &sp)
	{
		vaddr_t s, e;
		bool found = pick(2) ? pick_run(sp, &s, &e) :
		    pick_run_from(sp, &s, &e, [&](vaddr_t va, const Page &) {
			    struct anon *an = slot_anon(sp, va);
			    return an != nullptr && an->an_ref > 1;
		    });
		if (!found)
			return;
		bool wired = false;
		for (vaddr_t va = s; va < e; va += PG)
			wired |= sp.pages.at(va).wired;
		if (pick(2)) {
			ASSERT_EQ(uvm_map_clean(sp.map(), s, e, PGO_DEACTIVATE), 0);
			return;
		}
		/* Only anons no other reference sees go: the pages show what lies below. */
		std::vector<vaddr_t> reverts;
		for (vaddr_t va = s; va < e && !wired; va += PG) {
			struct uvm_map_entry *ent;
			ASSERT_TRUE(uvm_map_lookup_entry(sp.map(), va, &ent));
			if (ent->overlay.amap != nullptr && amap_refs(ent->overlay.amap) == 1)
				reverts.push_back(va);
		}
		ASSERT_EQ(uvm_map_clean(sp.map(), s, e, PGO_FREE), wired ? EBUSY : 0);
		for (vaddr_t va : reverts)
			sp.pages.at(va).cell->own.reset();
	}

	void step_loan(Space &sp)
	{
		vaddr_t s, e;
		if (!pick_run(sp, &s, &e, 0))
			return;
		int n = (int)((e - s) / PG);
		for (vaddr_t va = s; va < e; va += PG)
			if (sp.pages.at(va).prot == VM_PROT_NONE)
				return;
		/*
		 * Refused: a page wired (also through another space sharing it), and an untouched
		 * page of shared anonymous memory, which has neither anon nor object nor zero page.
		 */
		bool refused = false;
		for (vaddr_t va = s; va < e; va += PG) {
			struct uvm_map_entry *ent;
			ASSERT_TRUE(uvm_map_lookup_entry(sp.map(), va, &ent));
			struct vm_page *pg = backing_page(sp, va);
			refused |= pg != nullptr && pg->wire_count != 0;
			refused |= pg == nullptr && ent->object.uvm_obj == nullptr &&
			    !UVM_ET_ISCOPYONWRITE(ent);
		}
		bool toanon = pick(2);
		std::vector<void *> out((size_t)n);
		int error = uvm_loan(sp.map(), s, e - s, out.data(),
		    toanon ? UVM_LOAN_TOANON : UVM_LOAN_TOPAGE);
		ASSERT_EQ(error, refused ? EINVAL : 0);
		if (error != 0)
			return;
		std::vector<Loaned> l;
		for (int i = 0; i < n; i++) {
			Loaned one{toanon ? nullptr : static_cast<struct vm_page *>(out[(size_t)i]),
			    toanon ? static_cast<struct anon *>(out[(size_t)i]) : nullptr, {}};
			for (int b = 0; b < 4096; b++)
				one.data[(size_t)b] = expected(sp.pages.at(s + (vaddr_t)i * PG),
				    s + (vaddr_t)i * PG + (vaddr_t)b);
			l.push_back(one);
		}
		loans.push_back(std::move(l));
	}

	void step_unloan()
	{
		if (loans.empty())
			return;
		size_t i = (size_t)pick((int)loans.size());
		std::vector<void *> out;
		for (auto &l : loans[i])
			out.push_back(l.an != nullptr ? static_cast<void *>(l.an) : l.pg);
		uvm_unloan(out.data(), (int)out.size(),
		    loans[i][0].an != nullptr ? UVM_LOAN_TOANON : UVM_LOAN_TOPAGE);
		loans.erase(loans.begin() + (long)i);
	}

	/* Another space read or written through uvm_io; every page of the range must exist. */
	void step_io(Space &sp)
	{
		vaddr_t s, e;
		if (!pick_run(sp, &s, &e))
			return;
		vaddr_t va = s + (vaddr_t)pick(4096);
		uint32_t len = 1 + (uint32_t)pick((int)(e - va));
		std::vector<uint8_t> buf(len);
		bool write = pick(2);
		if (write) {
			for (auto &b : buf)
				b = (uint8_t)rng();
		}
		struct iovec iov = {buf.data(), len};
		struct uio uio = {&iov, 1, (off_t)va, len, UIO_SYSSPACE, write ? UIO_WRITE : UIO_READ,
		    nullptr};
		ASSERT_EQ(uvm_io(sp.map(), &uio), 0);
		ASSERT_EQ(uio.uio_resid, 0u);
		for (uint32_t i = 0; i < len; i++) {
			Page &p = sp.pages.at(trunc_page(va + i));
			if (write)
				writable(p)[(va + i) & (PG - 1)] = buf[i];
			else
				ASSERT_EQ(buf[i], expected(p, va + i)) << std::hex << va + i;
		}
	}

	void step_access(Space &sp, bool write)
	{
		vaddr_t va = slot_base(pick(SLOTS)) + (vaddr_t)pick(SLOTPAGES + 1) * PG +
		    (vaddr_t)pick(4096 - 64);
		size_t len = 1 + (size_t)pick(64);
		auto it = sp.pages.find(trunc_page(va));
		uint8_t buf[64];
		if (write) {
			for (size_t i = 0; i < len; i++)
				buf[i] = (uint8_t)rng();
			bool may = it != sp.pages.end() && (it->second.prot & VM_PROT_WRITE);
			if (may) {
			ASSERT_EQ(vxhost::host_user_write(sp.map(), va, buf, len), may ? 0 : EFAULT)
			    << std::hex << va;
			}
			if (may)
				std::memcpy(&writable(it->second)[va & (PG - 1)], buf, len);
			return;
		}
		int rv = vxhost::host_user_read(sp.map(), va, buf, len);
		ASSERT_EQ(rv, it != sp.pages.end() && it->second.prot != VM_PROT_NONE ? 0 : EFAULT)
		    << std::hex << va;
		for (size_t i = 0; rv == 0 && i < len; i++)
			ASSERT_EQ(buf[i], expected(it->second, va + i)) << std::hex << va + i;
	}

	void check_space(Space &sp)
	{
		struct vm_map *map = sp.map();
		ASSERT_EQ(_uvm_tree_sanity(map, "oracle"), 0);
		const char *why = uvm_map_check(map);
		ASSERT_EQ(why, nullptr) << why;
		ASSERT_EQ(sp.vm()->vm_refs, 1);
		ASSERT_EQ(map->size, sp.pages.size() * PG);
		for (struct uvm_map_entry *e = map->header.next; e != &map->header; e = e->next)
			for (vaddr_t va = e->start; va < e->end; va += PG) {
				const Page &p = sp.pages.at(va);
				ASSERT_EQ(VM_MAPENT_ISWIRED(e), p.wired) << std::hex << va;
				ASSERT_EQ(e->prot, p.prot) << std::hex << va;
			}
		std::map<vaddr_t, const vxhost::Translation *> tr;
		std::vector<vxhost::Translation> all = vxhost::translations();
		for (const auto &t : all) {
			if (t.pm != map->pmap)
				continue;
			tr[t.va] = &t;
			struct uvm_map_entry *e;
			ASSERT_TRUE(uvm_map_lookup_entry(map, t.va, &e)) << std::hex << t.va;
			ASSERT_EQ(t.prot & ~e->prot, 0) << std::hex << t.va;
			struct vm_page *pg = PHYS_TO_VM_PAGE(t.pa);
			ASSERT_NE(pg, nullptr);
			/* What the slot holds now, never a page it let go of. */
			ASSERT_EQ(pg, backing_page(sp, t.va)) << std::hex << t.va;
			if (!(t.prot & VM_PROT_WRITE))
				continue;
			ASSERT_EQ(pg->loan_count, 0) << std::hex << t.va;
			/* Its first write fault copies the amap: none may write before. */
			ASSERT_FALSE(UVM_ET_ISNEEDSCOPY(e)) << std::hex << t.va;
			struct anon *an = e->overlay.amap != nullptr ?
			    amap_lookup(&e->overlay, t.va - e->start) : nullptr;
			if (an != nullptr)
				ASSERT_EQ(an->an_ref, 1) << std::hex << t.va;
			else
				ASSERT_FALSE(UVM_ET_ISCOPYONWRITE(e)) << std::hex << t.va;
		}
		/*
		 * Wired pages are resident and wired. Their translations may go: a fault that
		 * copies an object page into a shared amap takes the object page out of every
		 * mapping; the wired entry maps it again at its next fault.
		 */
		for (auto &[va, p] : sp.pages) {
			if (!p.wired)
				continue;
			struct vm_page *pg = backing_page(sp, va);
			ASSERT_TRUE(pg != nullptr && pg->wire_count >= 1) << std::hex << va;
			auto it = tr.find(va);
			if (it != tr.end()) {
				ASSERT_TRUE(it->second->wired) << std::hex << va;
			}
		}
	}

	/*
	 * Across all spaces: each amap's slots and used list agree and its references are the
	 * entries naming it; each anon's references are the slots naming it and the loans to
	 * anons holding it, and it holds its page.
	 */
	void check_amaps()
	{
		std::map<struct amap *, int> entries;
		for (auto &sp : spaces)
			for (struct uvm_map_entry *e = sp.map()->header.next; e != &sp.map()->header;
			    e = e->next)
				if (e->overlay.amap != nullptr)
					entries[e->overlay.amap]++;
		std::map<struct anon *, int> slots, lent;
		for (auto &l : loans)
			for (auto &one : l)
				if (one.an != nullptr)
					lent[one.an]++;
		for (auto &[an, n] : lent) {
			ASSERT_NE(an->an_page, nullptr);
			ASSERT_EQ(an->an_page->uanon, an);
		}
		for (auto &[am, n] : entries) {
			uvmfake::check_amap_slots(am);
			if (HasFatalFailure())
				return;
			ASSERT_EQ(am->am_ref, n);
			ASSERT_EQ((am->am_mode & AMAP_IS_SHARED) != 0 && n == 1, false);
			for (int sl = 0; sl < am->am_nvalid; sl++)
				if (am->am_anons[sl] != nullptr)
					slots[am->am_anons[sl]]++;
		}
		for (auto &[an, n] : lent)
			if (slots.count(an) == 0) {
				ASSERT_EQ(an->an_ref, n);
			}
		for (auto &[an, n] : slots) {
			ASSERT_EQ(an->an_ref, n + (lent.count(an) != 0 ? lent[an] : 0));
			ASSERT_NE(an->an_page, nullptr);
			ASSERT_EQ(an->an_page->uanon, an);
			ASSERT_EQ(an->an_page->flags & PG_BUSY, 0);
		}
	}

	/*
	 * Every page a wired model page shows is wired once per such page, and no other page
	 * holds a wiring beyond the kernel's own at the start.
	 */
	void check_wirings()
	{
		std::map<struct vm_page *, int> want;
		for (auto &sp : spaces)
			for (auto &[va, p] : sp.pages)
				if (p.wired)
					want[backing_page(sp, va)]++;
		for (auto &[pg, n] : want) {
			ASSERT_NE(pg, nullptr);
			ASSERT_EQ(pg->wire_count, n);
		}
		ASSERT_EQ(uvmexp.wired, kernel_wired + (int32_t)want.size());
	}

	/*
	 * Pages in use but for kernel memory, which may grow with the kernel's caches (pool
	 * pages: busy, ownerless; the kernel object's and kmem_map's), and the zero page of
	 * loans, made at the first loan of untouched memory and kept.
	 */
	static long pages_in_use()
	{
		uvm_note_kmem_frames();
		long n = 0;
		for (int sg = 0; sg < vm_nphysseg; sg++)
			for (struct vm_page *pg = vm_physmem[sg].pages; pg <= vm_physmem[sg].last_page; pg++)
				n += pg->pqflags != PQ_FREE && !uvm_kernel_memory_page(pg) &&
				    pg->uobject != &loanzero_object &&
				    !(pg->uobject == nullptr && pg->uanon == nullptr &&
				    (pg->flags & PG_BUSY) != 0);
		return n;
	}

	/* Kernel memory and the pages lent to the test sit on no queue. */
	static bool off_queue(const struct vm_page *pg)
	{
		return uvm_kernel_memory_page(pg) || pg->loan_count != 0;
	}

	void check_all()
	{
		for (auto &sp : spaces) {
			check_space(sp);
			if (HasFatalFailure())
				return;
		}
		check_amaps();
		if (HasFatalFailure())
			return;
		check_wirings();
		if (HasFatalFailure())
			return;
		uvm_note_kmem_frames();
		const char *why = uvm_page_check(off_queue);
		ASSERT_EQ(why, nullptr) << why;
		ASSERT_EQ(uvmexp.wired, spacefix::wired_pages());
		for (auto &l : loans)
			for (auto &one : l)
				ASSERT_EQ(std::memcmp(vxhost::phys_ptr(VM_PAGE_TO_PHYS(one.page())),
				    one.data.data(), PG), 0);
	}

	void run(unsigned seed, int steps)
	{
		rng.seed(seed);
		int32_t anon_pages = uvmexp.anon_pages;
		long in_use = pages_in_use();
		make_object();
		int32_t free_anons = uvmexp.nfreeanon, wired = uvmexp.wired;
		kernel_wired = wired;
		for (int i = 0; i < 3; i++)
			new_space();
		for (int i = 0; i < steps; i++) {
			Space &sp = any_space();
			int op = pick(32);
			SCOPED_TRACE(testing::Message() << "seed " << seed << " step " << i << " op " << op);
			switch (op) {
			case 0: case 1: case 2: case 3: step_map(sp); break;
			case 4: step_unmap(sp); break;
			case 5: step_protect(sp); break;
			case 6: step_inherit(sp); break;
			case 7: step_advice(sp); break;
			case 8: step_fork(sp); break;
			case 9: step_share_exec(sp); break;
			case 10: if (pick(4) == 0) step_exec(sp); break;
			case 11: step_exit(); break;
			case 12: step_wire(sp); break;
			case 13: step_unwire(sp); break;
			case 14: if (pick(3) == 0) step_wire_all(sp); break;
			case 15: step_clean(sp); break;
			case 16: step_loan(sp); break;
			case 17: step_unloan(); break;
			case 18: case 19: step_io(sp); break;
			case 20: step_vslock_fork(sp); break;
			case 21: step_copy_shared(sp); break;
			default: step_access(sp, pick(2)); break;
			}
			if (HasFatalFailure())
				return;
			check_shared();
			if (HasFatalFailure())
				return;
			check_all();
			if (HasFatalFailure())
				return;
		}
		/* The borrowers outlive the spaces and the object: lent pages become theirs. */
		for (auto &sp : spaces) {
			uvmspace_free(sp.vm());
			delete sp.pr;
		}
		spaces.clear();
		uao_detach(obj);
		while (!loans.empty())
			step_unloan();
		EXPECT_EQ(uvmexp.nfreeanon, free_anons);
		EXPECT_EQ(uvmexp.wired, wired);
		/* No page stays with an anon; every other page is free again or the kernel's. */
		long with_anon = 0;
		for (int sg = 0; sg < vm_nphysseg; sg++)
			for (struct vm_page *pg = vm_physmem[sg].pages; pg <= vm_physmem[sg].last_page; pg++)
				with_anon += (pg->pqflags & PQ_ANON) != 0;
		EXPECT_EQ(with_anon, 0);
		EXPECT_EQ(uvmexp.anon_pages, anon_pages);
		EXPECT_EQ(pages_in_use(), in_use);
		uvm_note_kmem_frames();
		const char *why = uvm_page_check(off_queue);
		EXPECT_EQ(why, nullptr) << why;
	}
};

TEST_F(CrossSpaceOracle, SeededSteps)
{
	int steps = std::getenv("VORLIX_LONG_RANDOM") != nullptr ? 50000 : 5000;
	for (unsigned seed : {11u, 12u, 13u}) {
		run(seed, steps);
		if (HasFatalFailure())
			return;
	}
}

} // namespace
