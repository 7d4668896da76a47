// Address spaces at fork, exec and exit; changing mappings; extraction; the process glue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "machine/host.h"
#include "machine/standin_pmap.h"
#include "uvm_fakes.h"
#include "uvm_space_fixture.h"

#include "kern/buf.h"
#include "kern/errno.h"
#include "kern/param.h"
#include "kern/sysent.h"
#include "kern/systm.h"
#include "kern/uio.h"
#include "machine/vmparam.h"
#include "uvm/uvm_amap.h"
#include "uvm/uvm_anon.h"
#include "uvm/uvm_aobj.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_fault.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pager.h"
#include "uvm/uvm_pmap.h"

using namespace vx;
using spacefix::peek;
using spacefix::poke;

/* The machine layer's side of the LWP glue, recorded. */
namespace {
// The three stubs below append here, and SetUp empties the lists, so a test sees only the LWPs
// that its own calls passed down.
std::vector<struct lwp *> g_forked, g_swapped, g_queued;
}
namespace vx {
// Records the child and builds no frame for it, so a forked LWP never runs and the function and
// argument passed in go unused.
void cpu_lwp_fork(struct lwp *, struct lwp *l2, void *, size_t, void (*)(void *), void *)
{
	g_forked.push_back(l2);
}
void cpu_swapin(struct lwp *l) { g_swapped.push_back(l); }
void setrunqueue(struct lwp *l) { g_queued.push_back(l); }
} // namespace vx

namespace {
constexpr vaddr_t PG = 4096;

// Boots the VM system before each test and clears what the stubs recorded. The sleep script is
// dropped as well, because a script set by an earlier test may refer to that test's locals.
struct Space : ::testing::Test {
	void SetUp() override
	{
		spacefix::boot();
		g_forked.clear();
		g_swapped.clear();
		g_queued.clear();
		vxhost::set_sleep_script(nullptr);
	}
	// Gives the entry that holds va, or null when va lies in a hole. The result of the lookup
	// decides; e is not used after a miss.
	static struct uvm_map_entry *at(struct vmspace *vm, vaddr_t va)
	{
		struct uvm_map_entry *e;
		return uvm_map_lookup_entry(&vm->vm_map, va, &e) ? e : nullptr;
	}
	// Looks at the translations really entered for [lo, hi), not at the protection of the entries.
	// The two differ on purpose under copy-on-write: the entry allows write while the translation
	// withholds it, so that the first write faults.
	static bool any_writable(struct vmspace *vm, vaddr_t lo, vaddr_t hi)
	{
		for (auto &t : spacefix::translations(vm))
			if (t.va >= lo && t.va < hi && (t.prot & VM_PROT_WRITE))
				return true;
		return false;
	}
	// Counts the translations whose address lies in the half-open range [lo, hi). Mapped pages
	// that were not touched yet have none and are not counted.
	static int translated(struct vmspace *vm, vaddr_t lo, vaddr_t hi)
	{
		int n = 0;
		for (auto &t : spacefix::translations(vm))
			n += t.va >= lo && t.va < hi;
		return n;
	}
};

/* Fork rows. */

TEST_F(Space, ForkOfAnInheritNoneSpaceIsEmpty)
{
	auto *pr = spacefix::new_proc();
	struct vmspace *vm = pr->p.p_vmspace;
	// The last argument picks private memory (true), which starts out needing a copy and has no
	// amap until the first write, or shared memory (false).
	spacefix::map_anon(vm, 0x10000, 4, VM_PROT_ALL, INH_NONE, true);
	// A page must exist in the parent, or an empty child would prove little.
	ASSERT_TRUE(poke(vm, 0x10000, 1));
	struct vmspace *child = uvmspace_fork(vm);
	EXPECT_EQ(child->vm_map.nentries, 0);
	EXPECT_EQ(child->vm_map.size, 0u);
	EXPECT_EQ(child->vm_refs, 1);
	uvmspace_free(child);
	uvmspace_free(vm);
}

TEST_F(Space, ForkOfAPrivateEntryMakesBothNeedCopyOnOneAmap)
{
	auto *pr = spacefix::new_proc();
	struct vmspace *vm = pr->p.p_vmspace;
	// Unlike values, so that the checks on the child below show both counts were carried over and
	// not mixed up.
	vm->vm_text_pages = 3;
	vm->vm_stack_pages = 7;
	spacefix::map_anon(vm, 0x10000, 3, VM_PROT_READ | VM_PROT_WRITE, INH_COPY, true);
	// The first write gives the parent its amap and clears needs-copy. The flag found set after
	// the fork can then come only from the fork itself.
	for (int i = 0; i < 3; i++)
		ASSERT_TRUE(poke(vm, 0x10000 + i * PG, (uint8_t)(0x40 + i)));
	struct uvm_map_entry *pe = at(vm, 0x10000);
	ASSERT_FALSE(UVM_ET_ISNEEDSCOPY(pe));
	ASSERT_TRUE(any_writable(vm, 0x10000, 0x13000));

	struct vmspace *child = uvmspace_fork(vm);
	struct uvm_map_entry *ce = at(child, 0x10000);
	ASSERT_NE(ce, nullptr);
	// A deferred copy marks both sides: they hold one amap with two references, and whichever
	// writes first must fault to get its own. This works only if the parent's existing
	// translations lose write at the fork.
	EXPECT_TRUE(UVM_ET_ISNEEDSCOPY(pe));
	EXPECT_TRUE(UVM_ET_ISNEEDSCOPY(ce) && UVM_ET_ISCOPYONWRITE(ce));
	EXPECT_EQ(ce->overlay.amap, pe->overlay.amap);
	EXPECT_EQ(pe->overlay.amap->am_ref, 2);
	EXPECT_FALSE(any_writable(vm, 0x10000, 0x13000));
	// The child starts without translations and takes them by faults as it touches the pages.
	EXPECT_EQ(translated(child, 0x10000, 0x13000), 0);
	EXPECT_EQ(child->vm_text_pages, 3);
	EXPECT_EQ(child->vm_stack_pages, 7);
	EXPECT_EQ(child->vm_map.size, vm->vm_map.size);

	/* Each side's write is its own. */
	ASSERT_TRUE(poke(child, 0x11000, 0x99));
	// The fault copies the amap for the child and then the page, so the parent's page 1 still
	// holds 0x40 + 1 = 0x41.
	uint8_t v = 0;
	ASSERT_TRUE(peek(vm, 0x11000, &v));
	EXPECT_EQ(v, 0x41);
	// The opposite direction: the child's copied amap still refers to the parent's anon for page
	// 0, so the parent's write must go to a new anon and leave 0x40 to the child.
	ASSERT_TRUE(poke(vm, 0x10000, 0x77));
	ASSERT_TRUE(peek(child, 0x10000, &v));
	EXPECT_EQ(v, 0x40);
	uvmspace_free(child);
	uvmspace_free(vm);
}

// A wired page must not fault, so a fork cannot take write away from it and put the copy off. The
// pages are copied during the fork and the parent's entry stays as it was.
TEST_F(Space, ForkOfAWiredEntryCopiesEveryPageAtOnce)
{
	auto *pr = spacefix::new_proc();
	struct vmspace *vm = pr->p.p_vmspace;
	spacefix::map_anon(vm, 0x20000, 2, VM_PROT_READ | VM_PROT_WRITE, INH_COPY, true);
	// A fourth argument of 0 wires the range and 1 unwires it.
	ASSERT_EQ(uvm_map_pageable(&vm->vm_map, 0x20000, 0x22000, 0, 0), 0);
	ASSERT_TRUE(poke(vm, 0x20000, 5));
	ASSERT_TRUE(poke(vm, 0x21000, 6));
	struct uvm_map_entry *pe = at(vm, 0x20000);
	struct amap *pamap = pe->overlay.amap;

	struct vmspace *child = uvmspace_fork(vm);
	struct uvm_map_entry *ce = at(child, 0x20000);
	ASSERT_NE(ce->overlay.amap, nullptr);
	EXPECT_NE(ce->overlay.amap, pamap);
	// The child took no reference to the parent's amap, not even for a moment that outlasts the
	// fork, so the parent has no reason to need a copy.
	EXPECT_EQ(pamap->am_ref, 1);
	EXPECT_FALSE(UVM_ET_ISNEEDSCOPY(pe));
	EXPECT_TRUE(any_writable(vm, 0x20000, 0x22000));
	for (int i = 0; i < 2; i++) {
		struct anon *pa = amap_lookup(&pe->overlay, i * PG);
		struct anon *ca = amap_lookup(&ce->overlay, i * PG);
		ASSERT_NE(ca, nullptr);
		EXPECT_NE(ca, pa);
		EXPECT_EQ(ca->an_ref, 1);
		// Read through physical memory rather than with peek: a fault in the child could bring the
		// page in late and hide a copy that was not made at fork.
		EXPECT_EQ(*vxhost::phys_ptr(VM_PAGE_TO_PHYS(ca->an_page)), 5 + i);
	}
	ASSERT_EQ(uvm_map_pageable(&vm->vm_map, 0x20000, 0x22000, 1, 0), 0);
	uvmspace_free(child);
	uvmspace_free(vm);
}

// The parent was never written, so it has no amap to share. If the fork shared that empty state,
// parent and child would each make an amap at their first write and part from then on; the fork
// therefore creates the amap before sharing it.
TEST_F(Space, ShareOfAnEntryNeedingCopyGivesTheParentItsAmapFirst)
{
	auto *pr = spacefix::new_proc();
	struct vmspace *vm = pr->p.p_vmspace;
	spacefix::map_anon(vm, 0x30000, 2, VM_PROT_READ | VM_PROT_WRITE, INH_SHARE, true);
	struct uvm_map_entry *pe = at(vm, 0x30000);
	ASSERT_TRUE(UVM_ET_ISNEEDSCOPY(pe));
	ASSERT_EQ(pe->overlay.amap, nullptr);

	struct vmspace *child = uvmspace_fork(vm);
	struct uvm_map_entry *ce = at(child, 0x30000);
	ASSERT_NE(pe->overlay.amap, nullptr);
	EXPECT_FALSE(UVM_ET_ISNEEDSCOPY(pe));
	EXPECT_EQ(ce->overlay.amap, pe->overlay.amap);
	EXPECT_TRUE(pe->overlay.amap->am_mode & AMAP_IS_SHARED);
	// Page 1 was not touched before the fork, so the parent can see this byte only through the
	// common amap, not through a page that was already there.
	ASSERT_TRUE(poke(child, 0x31000, 0x3c));
	uint8_t v = 0;
	ASSERT_TRUE(peek(vm, 0x31000, &v));
	EXPECT_EQ(v, 0x3c);
	uvmspace_free(child);
	uvmspace_free(vm);
}

/*
 * A copy fork through an amap other spaces share: every sharer loses write to the pages, so
 * a sharer's later write is its own and the child keeps the data of the fork, while the
 * sharers go on sharing (and fork again). Rows: shared anonymous memory, and private
 * memory shared by share inheritance.
 */
TEST_F(Space, CopyForkThroughASharedAmapWriteProtectsEverySharer)
{
	// priv is false for shared anonymous memory and true for private memory that share inheritance
	// turns into a shared amap.
	for (bool priv : {false, true}) {
		SCOPED_TRACE(priv);
		auto *a = spacefix::new_proc();
		struct vmspace *av = a->p.p_vmspace;
		spacefix::map_anon(av, 0x30000, 2, VM_PROT_READ | VM_PROT_WRITE, INH_SHARE, priv);
		ASSERT_TRUE(poke(av, 0x30000, 0x11));
		ASSERT_TRUE(poke(av, 0x31000, 0x12));
		struct vmspace *b = uvmspace_fork(av);
		ASSERT_EQ(at(b, 0x30000)->overlay.amap, at(av, 0x30000)->overlay.amap);
		// Inheritance belongs to the entry of one space: b will now be copied at fork, while av
		// keeps INH_SHARE and goes on using the same amap.
		ASSERT_EQ(uvm_map_inherit(&b->vm_map, 0x30000, 0x32000, INH_COPY), 0);
		uint8_t v = 0;
		ASSERT_TRUE(peek(b, 0x31000, &v));	/* b maps a page too */
		// This fork cannot put needs-copy on b, since b's next write would then leave the amap it
		// shares with av. The copy for c is made at once, and b's flag stays clear.
		struct vmspace *c = uvmspace_fork(b);
		// av takes no part in the fork but can write to the same pages. With a writable
		// translation left, its next write would change c's data without a fault.
		EXPECT_FALSE(any_writable(av, 0x30000, 0x32000));
		EXPECT_FALSE(any_writable(b, 0x30000, 0x32000));
		EXPECT_FALSE(UVM_ET_ISNEEDSCOPY(at(b, 0x30000)));

		// c was forked when the pages held 0x11 and 0x12 and must keep those values after both are
		// overwritten.
		ASSERT_TRUE(poke(av, 0x30000, 0x77));
		ASSERT_TRUE(poke(av, 0x31000, 0x78));
		ASSERT_TRUE(peek(c, 0x30000, &v));
		EXPECT_EQ(v, 0x11);
		ASSERT_TRUE(peek(c, 0x31000, &v));
		EXPECT_EQ(v, 0x12);
		/* a and b still share. */
		ASSERT_TRUE(peek(b, 0x30000, &v));
		EXPECT_EQ(v, 0x77);
		// Page 1 goes from 0x78 to 0x5b for both sharers: the write protection did not cut the
		// sharing in the other direction either.
		ASSERT_TRUE(poke(b, 0x31000, 0x5b));
		ASSERT_TRUE(peek(av, 0x31000, &v));
		EXPECT_EQ(v, 0x5b);
		ASSERT_TRUE(peek(c, 0x31000, &v));
		EXPECT_EQ(v, 0x12);
		/* A second copy fork of b: a snapshot again, c untouched. */
		struct vmspace *d = uvmspace_fork(b);
		// d was forked when the shared pages held 0x77 and 0x5b. This write reaches av as 0x66,
		// while d keeps 0x77 and c still keeps 0x11 from the first fork.
		ASSERT_TRUE(poke(b, 0x30000, 0x66));
		ASSERT_TRUE(peek(d, 0x30000, &v));
		EXPECT_EQ(v, 0x77);
		ASSERT_TRUE(peek(d, 0x31000, &v));
		EXPECT_EQ(v, 0x5b);
		ASSERT_TRUE(peek(av, 0x30000, &v));
		EXPECT_EQ(v, 0x66);
		ASSERT_TRUE(peek(c, 0x30000, &v));
		EXPECT_EQ(v, 0x11);
		uvmspace_free(d);
		uvmspace_free(c);
		uvmspace_free(b);
		uvmspace_free(av);
	}
}

/*
 * Another LWP forks while a user buffer is wired (its entry is not): the child gets its own
 * copy of the wired pages at once, the wired page keeps its writable translation, and the
 * unwiring takes off exactly the wirings made. Rows: a private buffer, and one whose amap
 * the process shares with another (that sharer sees the write, the child does not).
 */
TEST_F(Space, ForkWhileAUserBufferIsWiredKeepsTheWiredPages)
{
	// The shared row needs a second space on the same amap, so it builds one by a share fork
	// before the buffer is wired.
	for (bool shared : {false, true}) {
		SCOPED_TRACE(shared);
		auto *pr = spacefix::new_proc();
		struct vmspace *vm = pr->p.p_vmspace, *sharer = nullptr;
		spacefix::map_anon(vm, 0x40000, 3, VM_PROT_READ | VM_PROT_WRITE,
		    shared ? INH_SHARE : INH_COPY, !shared);
		for (int i = 0; i < 3; i++)
			ASSERT_TRUE(poke(vm, 0x40000 + i * PG, (uint8_t)(0x11 + i)));
		if (shared) {
			// The space written so far becomes the sharer, and vm is pointed at its fork. The rest
			// of the test then works on vm in both rows.
			sharer = vm;
			pr = spacefix::new_proc();
			// new_proc comes with a space of its own; it has to be freed before the pointer to it
			// is overwritten.
			uvmspace_free(pr->p.p_vmspace);
			pr->p.p_vmspace = vm = uvmspace_fork(sharer);
			// Changed on this side only: the next fork of vm copies, while the sharer remains
			// attached to the amap.
			ASSERT_EQ(uvm_map_inherit(&vm->vm_map, 0x40000, 0x43000, INH_COPY), 0);
			uint8_t v;
			ASSERT_TRUE(peek(vm, 0x40000, &v));
		}
		int wired = uvmexp.wired;
		// Wires pages 0 and 1 of the three. Page 2 stays unwired, so the fork meets wired and
		// ordinary pages within one entry.
		ASSERT_EQ(uvm_vslock(&pr->p, reinterpret_cast<void *>(0x40000), 2 * PG,
		    VM_PROT_WRITE), 0);
		ASSERT_EQ(uvmexp.wired, wired + 2);
		// The physical pages are noted because whoever asked for the wiring may keep using them
		// directly. After the fork the buffer must still be backed by these same pages.
		std::vector<struct vm_page *> wired_pg;
		for (int i = 0; i < 2; i++)
			wired_pg.push_back(amap_lookup(&at(vm, 0x40000)->overlay, i * PG)->an_page);

		struct vmspace *child = uvmspace_fork(vm);
		for (int i = 0; i < 2; i++) {
			// The write must land in the wired page itself. Had the fork made the parent need a
			// copy, the fault would put a new page here and the wiring would stay on the old one.
			ASSERT_TRUE(poke(vm, 0x40000 + i * PG, (uint8_t)(0x21 + i)));	/* the copy-out */
			EXPECT_EQ(amap_lookup(&at(vm, 0x40000)->overlay, i * PG)->an_page, wired_pg[i]);
		}
		// The unlock has to find the pages that were wired. Had they been swapped for copies, the
		// global count, the pages' wire counts and the pmap's count would no longer agree.
		uvm_vsunlock(&pr->p, reinterpret_cast<void *>(0x40000), 2 * PG);
		EXPECT_EQ(uvmexp.wired, wired);
		EXPECT_EQ(uvmexp.wired, spacefix::wired_pages());
		for (struct vm_page *pg : wired_pg)
			EXPECT_EQ(pg->wire_count, 0);
		EXPECT_EQ(vm->vm_map.pmap->pm_stats.wired_count, 0);
		uint8_t v = 0;
		// The child holds 0x11, 0x12, 0x13 from before the fork. The parent holds 0x21, 0x22 in
		// the wired pages and its old 0x13 in page 2.
		for (int i = 0; i < 3; i++) {
			ASSERT_TRUE(peek(child, 0x40000 + i * PG, &v));
			EXPECT_EQ(v, 0x11 + i) << i;
			ASSERT_TRUE(peek(vm, 0x40000 + i * PG, &v));
			EXPECT_EQ(v, i < 2 ? 0x21 + i : 0x11 + i) << i;
		}
		if (sharer != nullptr) {
			// The sharer is on the amap of the wired pages, so it sees the parent's write although
			// the child does not.
			ASSERT_TRUE(peek(sharer, 0x40000, &v));
			EXPECT_EQ(v, 0x21);
			uvmspace_free(sharer);
		}
		uvmspace_free(child);
		uvmspace_free(vm);
	}
}

TEST_F(Space, ExecInASharedSpaceLeavesTheOtherIntact)
{
	auto *parent = spacefix::new_proc();
	auto *child = spacefix::new_proc();
	// Sharing below replaces this pointer, so the space made by new_proc is given up first.
	uvmspace_free(child->p.p_vmspace);
	struct vmspace *vm = parent->p.p_vmspace;
	spacefix::map_anon(vm, 0x40000, 1, VM_PROT_READ | VM_PROT_WRITE, INH_COPY, true);
	ASSERT_TRUE(poke(vm, 0x40000, 9));

	// A last argument of 1 shares the space: the child gets the same record and the count goes
	// from 1 to 2, with nothing copied.
	uvm_proc_fork(&parent->p, &child->p, 1);
	EXPECT_EQ(child->p.p_vmspace, vm);
	EXPECT_EQ(vm->vm_refs, 2);
	// With two users the record cannot be emptied, because the parent still runs in it. The child
	// leaves it for a new space, and the count falls back to 1.
	uvmspace_exec(&child->l, 0x1000, 0x7f000000);
	EXPECT_NE(child->p.p_vmspace, vm);
	EXPECT_EQ(child->p.p_vmspace->vm_map.nentries, 0);
	EXPECT_EQ(vm_map_min(&child->p.p_vmspace->vm_map), 0x1000u);
	EXPECT_EQ(vm->vm_refs, 1);
	EXPECT_EQ(vm->vm_map.nentries, 1);
	uint8_t v = 0;
	ASSERT_TRUE(peek(vm, 0x40000, &v));
	EXPECT_EQ(v, 9);

	/* Unshared: the same record, emptied, over the new bounds. */
	uvmspace_exec(&parent->l, 0x2000, 0x70000000);
	EXPECT_EQ(parent->p.p_vmspace, vm);
	EXPECT_EQ(vm->vm_map.nentries, 0);
	EXPECT_EQ(vm->vm_map.size, 0u);
	EXPECT_EQ(vm_map_min(&vm->vm_map), 0x2000u);
	EXPECT_EQ(vm_map_max(&vm->vm_map), 0x70000000u);
	// Emptying the map must take the translations out too, or the new program could reach pages of
	// the old one.
	EXPECT_EQ(translated(vm, 0, 0x80000000), 0);

	/* A second user only lowers the count. */
	ASSERT_TRUE(vmspace_ref(vm));
	uvmspace_free(vm);
	EXPECT_EQ(vm->vm_refs, 1);
	uvmspace_free(vm);
	uvmspace_free(child->p.p_vmspace);
}

TEST_F(Space, ProcessExitMovesToProcessZerosSpace)
{
	auto *pr = spacefix::new_proc();
	struct lwp *saved = curlwp;
	// The exit runs as the LWP of the exiting process. curlwp is put back before the checks so
	// that a failed one does not leave it changed.
	curlwp = &pr->l;
	struct vmspace *vm = pr->p.p_vmspace;
	spacefix::map_anon(vm, 0x50000, 2, VM_PROT_READ | VM_PROT_WRITE, INH_COPY, true);
	ASSERT_TRUE(poke(vm, 0x50000, 1));
	// Two pages are mapped but one was written, so exactly one anon should come back to the free
	// count.
	int freeanon = uvmexp.nfreeanon;
	uvm_proc_exit(&pr->p);
	curlwp = saved;
	// The process is moved to process zero's space and its reference to the old one is dropped by
	// the exit, which is why this test frees no space at the end.
	EXPECT_EQ(pr->p.p_vmspace, &vmspace0);
	EXPECT_EQ(uvmexp.nfreeanon, freeanon + 1);
}

/* Changing mappings. */

TEST_F(Space, ProtectionNeverGivesWriteToCopyOnWriteObjectPages)
{
	auto *pr = spacefix::new_proc();
	struct vmspace *vm = pr->p.p_vmspace;
	// The mapping takes over the reference that uao_create returned, so the object goes when the
	// space is freed.
	struct uvm_object *uobj = uao_create(4 * PG, 0);
	vaddr_t va = 0x60000;
	ASSERT_EQ(uvm_map(&vm->vm_map, &va, 4 * PG, uobj, 0, 0,
	    UVM_MAPFLAG(VM_PROT_READ | VM_PROT_WRITE, VM_PROT_ALL, INH_COPY, 0,
	    UVM_FLAG_FIXED | UVM_FLAG_COW)), 0);
	uint8_t v;
	// Read faults enter the object's own pages. A write through one of these translations would
	// change the object, which a copy-on-write mapping must not do.
	for (int i = 0; i < 4; i++)
		ASSERT_TRUE(peek(vm, va + i * PG, &v));
	ASSERT_EQ(translated(vm, va, va + 4 * PG), 4);
	EXPECT_FALSE(any_writable(vm, va, va + 4 * PG));

	struct {
		int prot;
		int error;
	} rows[] = {
		{VM_PROT_READ, 0},
		{VM_PROT_READ | VM_PROT_WRITE, 0},
		{VM_PROT_ALL, 0},
		{VM_PROT_READ | VM_PROT_WRITE, 0},
	};
	// Each row sets pages 1 and 2. An entry may gain write, but its translations must stay
	// read-only so that a later write faults and gets a private page.
	for (auto &r : rows) {
		EXPECT_EQ(uvm_map_protect(&vm->vm_map, va + PG, va + 3 * PG, r.prot, 0), r.error);
		EXPECT_FALSE(any_writable(vm, va, va + 4 * PG)) << r.prot;
	}
	EXPECT_EQ(at(vm, va + PG)->prot, VM_PROT_READ | VM_PROT_WRITE);
	EXPECT_EQ(at(vm, va)->prot, VM_PROT_READ | VM_PROT_WRITE);
	// The clips at va + PG and va + 3 * PG leave three entries: page 0, pages 1 to 2, and page 3.
	EXPECT_EQ(vm->vm_map.nentries, 3);

	/* Beyond the maximum: refused, nothing changed; lowering the maximum. */
	ASSERT_EQ(uvm_map_protect(&vm->vm_map, va, va + PG, VM_PROT_READ, 1), 0);
	// The last argument of 1 changes the maximum as well. From here page 0 can no longer be given
	// write.
	EXPECT_EQ(at(vm, va)->max_prot, VM_PROT_READ);
	// The range covers page 0, whose maximum is read, and page 1, which would allow write. One
	// entry that refuses is enough to refuse the whole call.
	EXPECT_EQ(uvm_map_protect(&vm->vm_map, va, va + 2 * PG, VM_PROT_READ | VM_PROT_WRITE, 0),
	    EACCES);
	EXPECT_EQ(at(vm, va + PG)->prot, VM_PROT_READ | VM_PROT_WRITE);
	EXPECT_EQ(uvm_map_inherit(&vm->vm_map, va, va + PG, 3), EINVAL);
	// The clip parts pages 1 and 2, so page 2 keeps INH_COPY while page 1 changes.
	ASSERT_EQ(uvm_map_inherit(&vm->vm_map, va + PG, va + 2 * PG, INH_NONE), 0);
	EXPECT_EQ(at(vm, va + PG)->inherit, INH_NONE);
	EXPECT_EQ(at(vm, va + 2 * PG)->inherit, INH_COPY);
	uvmspace_free(vm);
}

/*
 * A write into a shared amap over an object page takes the page's translations away from
 * the amap's sharers, but not the wired translation of a map that wires the object
 * itself: its unwiring must still find the page.
 */
TEST_F(Space, PromotionInASharedAmapKeepsAnotherMapsWiring)
{
	struct uvm_object *uobj = uao_create(PG, 0);
	uao_reference(uobj);	/* one reference for each mapping */
	auto *wirer = spacefix::new_proc();
	struct vmspace *wv = wirer->p.p_vmspace;
	vaddr_t wva = 0x40000;
	// A plain shared mapping without copy-on-write: the poke below puts 0x5a into the object's own
	// page, the one that is then wired.
	ASSERT_EQ(uvm_map(&wv->vm_map, &wva, PG, uobj, 0, 0,
	    UVM_MAPFLAG(VM_PROT_READ | VM_PROT_WRITE, VM_PROT_ALL, INH_NONE, 0, UVM_FLAG_FIXED)), 0);
	ASSERT_TRUE(poke(wv, wva, 0x5a));
	int wired0 = uvmexp.wired;
	ASSERT_EQ(uvm_map_pageable(&wv->vm_map, wva, wva + PG, 0, 0), 0);
	ASSERT_EQ(uvmexp.wired, wired0 + 1);

	auto *pr = spacefix::new_proc();
	struct vmspace *vm = pr->p.p_vmspace;
	vaddr_t va = 0x50000;
	// Copy-on-write together with INH_SHARE gives vm and its fork a common amap while the data
	// still sits in the object's page.
	ASSERT_EQ(uvm_map(&vm->vm_map, &va, PG, uobj, 0, 0,
	    UVM_MAPFLAG(VM_PROT_READ | VM_PROT_WRITE, VM_PROT_ALL, INH_SHARE, 0,
	    UVM_FLAG_FIXED | UVM_FLAG_COW)), 0);
	struct vmspace *sharer = uvmspace_fork(vm);
	ASSERT_TRUE(at(vm, va)->overlay.amap->am_mode & AMAP_IS_SHARED);
	uint8_t v = 0;
	// This read gives the sharer a translation to the object's page. It goes stale as soon as vm
	// promotes the page, so the write must remove it.
	ASSERT_TRUE(peek(sharer, va, &v));
	ASSERT_EQ(v, 0x5a);

	// The write copies the object's page into the shared amap. The sharer then has to fault again
	// and find 0x77 there instead of reading 0x5a through its old translation.
	ASSERT_TRUE(poke(vm, va, 0x77));
	ASSERT_TRUE(peek(sharer, va, &v));
	EXPECT_EQ(v, 0x77);
	bool wired_translation = false;
	// The wirer maps the same object page but not through the amap, so taking away the sharers'
	// translations must leave this one in place and still marked wired.
	for (auto &t : spacefix::translations(wv))
		wired_translation |= t.va == wva && t.wired;
	EXPECT_TRUE(wired_translation);

	/* Unwired before the wirer touches the page again (a refault would mask a loss). */
	ASSERT_EQ(uvm_map_pageable(&wv->vm_map, wva, wva + PG, 1, 0), 0);
	EXPECT_EQ(uvmexp.wired, wired0);
	EXPECT_EQ(uvmexp.wired, spacefix::wired_pages());
	// The promotion wrote to a copy, so the object's page still holds 0x5a.
	ASSERT_TRUE(peek(wv, wva, &v));
	EXPECT_EQ(v, 0x5a);
	uvmspace_free(sharer);
	uvmspace_free(vm);
	uvmspace_free(wv);
}

TEST_F(Space, LockFutureWiresEntriesMadeAccessible)
{
	auto *pr = spacefix::new_proc();
	struct vmspace *vm = pr->p.p_vmspace;
	// Memory that cannot be accessed cannot be paged in, so these entries are left unwired when
	// the flag is set. They are wired when a protection change makes them accessible.
	spacefix::map_anon(vm, 0x70000, 1, VM_PROT_NONE, INH_COPY, true);
	spacefix::map_anon(vm, 0x71000, 2, VM_PROT_NONE, INH_COPY, true);
	ASSERT_EQ(vm->vm_map.nentries, 2);
	int wired = uvmexp.wired;
	// MCL_FUTURE alone sets the flag on the map; wiring what is there now would need MCL_CURRENT.
	ASSERT_EQ(uvm_map_pageable_all(&vm->vm_map, MCL_FUTURE, 0), 0);
	EXPECT_TRUE(vm->vm_map.flags & VM_MAP_LOCKFUTURE);
	ASSERT_EQ(uvm_map_protect(&vm->vm_map, 0x70000, 0x73000, VM_PROT_READ, 0), 0);
	EXPECT_EQ(at(vm, 0x70000)->wirings, 1);
	EXPECT_EQ(at(vm, 0x71000)->wirings, 1);
	// One page from the first entry and two from the second.
	EXPECT_EQ(uvmexp.wired, wired + 3);
	EXPECT_EQ(uvmexp.wired, spacefix::wired_pages());
	// Zero flags unwire the whole map and clear the lock-future flag with it.
	ASSERT_EQ(uvm_map_pageable_all(&vm->vm_map, 0, 0), 0);
	EXPECT_EQ(uvmexp.wired, wired);
	EXPECT_FALSE(vm->vm_map.flags & VM_MAP_LOCKFUTURE);
	uvmspace_free(vm);
}

TEST_F(Space, RangeWiringCountsErrorsAndUndo)
{
	auto *pr = spacefix::new_proc();
	struct vmspace *vm = pr->p.p_vmspace;
	struct vm_map *map = &vm->vm_map;
	// The layout for the rows below: two writable pages at 0x80000, one at 0x82000, a
	// protection-none page at 0x83000, a hole at 0x84000 and a read-only page at 0x85000.
	spacefix::map_anon(vm, 0x80000, 2, VM_PROT_READ | VM_PROT_WRITE, INH_COPY, true);
	spacefix::map_anon(vm, 0x82000, 1, VM_PROT_READ | VM_PROT_WRITE, INH_COPY, true);
	spacefix::map_anon(vm, 0x83000, 1, VM_PROT_NONE, INH_COPY, true);
	spacefix::map_anon(vm, 0x85000, 1, VM_PROT_READ, INH_COPY, true);
	int wired = uvmexp.wired;

	/* Twice wired, once unwired. */
	ASSERT_EQ(uvm_map_pageable(map, 0x80000, 0x83000, 0, 0), 0);
	ASSERT_EQ(uvm_map_pageable(map, 0x80000, 0x83000, 0, 0), 0);
	EXPECT_EQ(at(vm, 0x80000)->wirings, 2);
	// The count is of wired pages, not of wirings: three pages wired twice add 3, not 6.
	EXPECT_EQ(uvmexp.wired, wired + 3);
	// Wirings made this way do not nest. A single unwire takes an entry from 2 straight to 0 and
	// gives all three pages back.
	ASSERT_EQ(uvm_map_pageable(map, 0x80000, 0x83000, 1, 0), 0);
	EXPECT_EQ(at(vm, 0x80000)->wirings, 0);
	EXPECT_EQ(at(vm, 0x82000)->wirings, 0);
	EXPECT_EQ(uvmexp.wired, wired);

	struct {
		vaddr_t start, end;
		boolean_t pageable;
		int error;
	} rows[] = {
		{0x80000, 0x84000, 0, EINVAL},	/* a protection-none entry */
		{0x82000, 0x86000, 0, EINVAL},	/* a hole */
		{0x84000, 0x85000, 0, EFAULT},	/* start unmapped */
		{0x80000, 0x82000, 1, EINVAL},	/* unwiring what is not wired */
	};
	// A refused call must leave no trace. The mapped ranges begin and end on entry borders, so no
	// clip changes the number of entries either.
	for (auto &r : rows) {
		int n = map->nentries;
		EXPECT_EQ(uvm_map_pageable(map, r.start, r.end, r.pageable, 0), r.error) << r.start;
		for (struct uvm_map_entry *e = map->header.next; e != &map->header; e = e->next)
			EXPECT_EQ(e->wirings, 0);
		EXPECT_EQ(uvmexp.wired, wired);
		EXPECT_EQ(map->nentries, n);
	}

	/* The fourth page-in fails: the entries before it are unwired again. */
	struct uvm_object *bad = spacefix::failing_object(1);
	// Placed directly below the good memory, so that one call spans the failing object and the
	// entries from 0x80000 on.
	vaddr_t ova = 0x7e000;
	ASSERT_EQ(uvm_map(map, &ova, 2 * PG, bad, 0, 0, UVM_MAPFLAG(VM_PROT_READ, VM_PROT_READ,
	    INH_SHARE, 0, UVM_FLAG_FIXED)), 0);
	EXPECT_EQ(uvm_map_pageable(map, 0x7e000, 0x83000, 0, 0), EIO);
	for (struct uvm_map_entry *e = map->header.next; e != &map->header; e = e->next)
		EXPECT_EQ(e->wirings, 0);
	EXPECT_EQ(uvmexp.wired, wired);
	// The object's first page did come in. It may stay in memory after the failure, but it must
	// not keep a wiring from the part that was undone.
	EXPECT_EQ(uvm_pagelookup(bad, 0)->wire_count, 0);
	for (auto &t : spacefix::translations(vm))
		EXPECT_FALSE(t.wired);
	uvm_unmap1(map, 0x7e000, 0x80000, 0);

	/* Advice: the clip happens before the value is refused. */
	int n = map->nentries;
	EXPECT_EQ(uvm_map_advice(map, 0x80000, 0x81000, 3), EINVAL);
	EXPECT_EQ(map->nentries, n + 1);
	// The range is a hole, so there is no entry to set and the bad value is never looked at.
	EXPECT_EQ(uvm_map_advice(map, 0x84000, 0x85000, 3), 0);
	// The entry was already split at 0x81000 by the refused call above, so the first page keeps
	// its normal advice.
	ASSERT_EQ(uvm_map_advice(map, 0x81000, 0x82000, UVM_ADV_SEQUENTIAL), 0);
	EXPECT_EQ(at(vm, 0x81000)->advice, UVM_ADV_SEQUENTIAL);
	EXPECT_EQ(at(vm, 0x80000)->advice, UVM_ADV_NORMAL);
	uvmspace_free(vm);
}

/*
 * Protection none takes the translations of wired pages out; unwiring finds those pages
 * through the amap and the object. Rows: private anonymous memory and an object mapping.
 */
TEST_F(Space, UnwiringAfterProtectionNoneTakesEveryWiringOff)
{
	for (bool object : {false, true}) {
		SCOPED_TRACE(object);
		auto *pr = spacefix::new_proc();
		struct vmspace *vm = pr->p.p_vmspace;
		struct vm_map *map = &vm->vm_map;
		struct uvm_object *uobj = nullptr;
		vaddr_t va = 0x50000;
		if (object) {
			uobj = uao_create(2 * PG, 0);
			ASSERT_EQ(uvm_map(map, &va, 2 * PG, uobj, 0, 0, UVM_MAPFLAG(VM_PROT_READ |
			    VM_PROT_WRITE, VM_PROT_ALL, INH_SHARE, 0, UVM_FLAG_FIXED)), 0);
		} else
			spacefix::map_anon(vm, va, 2, VM_PROT_READ | VM_PROT_WRITE, INH_COPY, true);
		// One page is written and the other is left for the wiring to bring in, so both kinds are
		// unwired later.
		ASSERT_TRUE(poke(vm, va, 0x31));
		int wired = uvmexp.wired;
		ASSERT_EQ(uvm_map_pageable(map, va, va + 2 * PG, 0, 0), 0);
		ASSERT_EQ(uvmexp.wired, wired + 2);
		// Taking the translations out does not take the wirings off. The pages stay wired with
		// nothing in the pmap to lead to them.
		ASSERT_EQ(uvm_map_protect(map, va, va + 2 * PG, VM_PROT_NONE, 0), 0);
		EXPECT_EQ(translated(vm, va, va + 2 * PG), 0);
		// With no translations left, the unwiring must go by the amap or the object. Looking in
		// the pmap would find nothing and leave two pages wired for good.
		ASSERT_EQ(uvm_map_pageable(map, va, va + 2 * PG, 1, 0), 0);
		EXPECT_EQ(uvmexp.wired, wired);
		EXPECT_EQ(uvmexp.wired, spacefix::wired_pages());
		EXPECT_EQ(map->pmap->pm_stats.wired_count, 0);
		// Access comes back to check that the pages and the 0x31 survived both the loss of their
		// translations and the unwiring.
		ASSERT_EQ(uvm_map_protect(map, va, va + 2 * PG, VM_PROT_READ, 0), 0);
		uint8_t v = 0;
		ASSERT_TRUE(peek(vm, va, &v));
		EXPECT_EQ(v, 0x31);
		uvmspace_free(vm);
	}
}

TEST_F(Space, WholeMapWiringLimits)
{
	auto *pr = spacefix::new_proc();
	struct vmspace *vm = pr->p.p_vmspace;
	spacefix::map_anon(vm, 0x90000, 4, VM_PROT_READ | VM_PROT_WRITE, INH_COPY, true);
	// Two pages that cannot be accessed. They are not counted against the limits and are passed
	// over, so only the four above matter.
	spacefix::map_anon(vm, 0x94000, 2, VM_PROT_NONE, INH_COPY, true);
	int saved = uvmexp.wired_max, wired = uvmexp.wired;

	/* Four pages to wire: the limit is the wired count after them. */
	uvmexp.wired_max = wired + 3;
	// Four pages on top of the wired count would go one past the maximum, so the call is refused
	// before any entry is wired.
	EXPECT_EQ(uvm_map_pageable_all(&vm->vm_map, MCL_CURRENT, 0), ENOMEM);
	uvmexp.wired_max = wired + 4;
	// The last argument is a limit in bytes for this map: 16383 is one byte short of four pages
	// and 16384 is enough. Zero, as in the other calls here, sets no such limit.
	EXPECT_EQ(uvm_map_pageable_all(&vm->vm_map, MCL_CURRENT, 4 * PG - 1), ENOMEM);
	EXPECT_EQ(at(vm, 0x90000)->wirings, 0);
	ASSERT_EQ(uvm_map_pageable_all(&vm->vm_map, MCL_CURRENT, 4 * PG), 0);
	EXPECT_EQ(at(vm, 0x90000)->wirings, 1);
	EXPECT_EQ(at(vm, 0x94000)->wirings, 0);
	EXPECT_EQ(uvmexp.wired, wired + 4);
	EXPECT_EQ(vm->vm_map.pmap->pm_stats.wired_count, 4);

	/* A failing page-in undoes the whole call. */
	ASSERT_EQ(uvm_map_pageable_all(&vm->vm_map, 0, 0), 0);
	struct uvm_object *bad = spacefix::failing_object(1);
	vaddr_t ova = 0x96000;
	ASSERT_EQ(uvm_map(&vm->vm_map, &ova, 2 * PG, bad, 0, 0, UVM_MAPFLAG(VM_PROT_READ,
	    VM_PROT_READ, INH_SHARE, 0, UVM_FLAG_FIXED)), 0);
	// An entry after the failing object, so the undo must also cope with one that had not been
	// paged in yet.
	spacefix::map_anon(vm, 0x98000, 2, VM_PROT_READ, INH_COPY, true);
	// Set high enough that the call gets past the limit check and fails in the page-in, with EIO
	// rather than ENOMEM.
	uvmexp.wired_max = wired + 100;
	EXPECT_EQ(uvm_map_pageable_all(&vm->vm_map, MCL_CURRENT, 0), EIO);
	for (struct uvm_map_entry *e = vm->vm_map.header.next; e != &vm->vm_map.header; e = e->next)
		EXPECT_EQ(e->wirings, 0);
	EXPECT_EQ(uvmexp.wired, wired);
	EXPECT_EQ(vm->vm_map.pmap->pm_stats.wired_count, 0);
	uvm_unmap1(&vm->vm_map, 0x96000, 0x98000, 0);
	// wired_max is global, so it has to be put back for the tests that follow.
	uvmexp.wired_max = saved;
	uvmspace_free(vm);
}

TEST_F(Space, CleanDeactivatesAndFreesAnonymousPages)
{
	auto *pr = spacefix::new_proc();
	struct vmspace *vm = pr->p.p_vmspace;
	struct vm_map *map = &vm->vm_map;
	spacefix::map_anon(vm, 0xa0000, 2, VM_PROT_READ | VM_PROT_WRITE, INH_COPY, true);
	spacefix::map_anon(vm, 0xa2000, 1, VM_PROT_READ | VM_PROT_WRITE, INH_COPY, true);
	for (vaddr_t va = 0xa0000; va < 0xa3000; va += PG)
		ASSERT_TRUE(poke(vm, va, 0x11));
	ASSERT_EQ(uvm_map_pageable(map, 0xa2000, 0xa3000, 0, 0), 0);
	// The last page is wired, and a wired page cannot be freed, so the whole request is refused.
	EXPECT_EQ(uvm_map_clean(map, 0xa0000, 0xa3000, PGO_FREE), EBUSY);
	// The range starts right after the last mapping; a hole is an error here, unlike in the advice
	// call.
	EXPECT_EQ(uvm_map_clean(map, 0xa3000, 0xa4000, PGO_FREE), EFAULT);

	/* Two references to the amap: freeing only deactivates. */
	struct vmspace *child = uvmspace_fork(vm);
	struct uvm_map_entry *e = at(vm, 0xa0000);
	ASSERT_EQ(e->overlay.amap->am_ref, 2);
	// The child still reads this memory through the same amap, so its anons cannot be dropped. The
	// call succeeds and moves the pages to the inactive queue instead.
	ASSERT_EQ(uvm_map_clean(map, 0xa0000, 0xa2000, PGO_FREE), 0);
	for (int i = 0; i < 2; i++) {
		struct anon *a = amap_lookup(&e->overlay, i * PG);
		ASSERT_NE(a, nullptr);
		EXPECT_TRUE(a->an_page->pqflags & PQ_INACTIVE);
	}
	// Freeing the child brings the amap back to one reference, which lets the same call below
	// really free the anons.
	uvmspace_free(child);

	/* One reference: the anons go, and the range reads zero again. */
	int freeanon = uvmexp.nfreeanon;
	ASSERT_EQ(uvm_map_clean(map, 0xa0000, 0xa2000, PGO_FREE), 0);
	EXPECT_EQ(amap_lookup(&e->overlay, 0), nullptr);
	EXPECT_EQ(uvmexp.nfreeanon, freeanon + 2);
	// Starts as 1 so that the zero checked below must have come from the page.
	uint8_t v = 1;
	ASSERT_TRUE(peek(vm, 0xa1000, &v));
	EXPECT_EQ(v, 0);

	/*
	 * One reference to the amap, but its anon is shared with the amap a child's write
	 * fault copied: the anon stays for the child, this space no longer sees its page.
	 */
	ASSERT_TRUE(poke(vm, 0xa0000, 0x22));
	child = uvmspace_fork(vm);
	// The write at 0xa1000 copies the amap for the child. The parent's amap is back at one
	// reference, but the anon of page 0 now belongs to both amaps.
	ASSERT_TRUE(poke(child, 0xa1000, 0x23));
	ASSERT_EQ(e->overlay.amap->am_ref, 1);
	struct anon *shared = amap_lookup(&e->overlay, 0);
	ASSERT_EQ(shared->an_ref, 2);
	ASSERT_TRUE(peek(vm, 0xa0000, &v));	/* translated, read-only */
	ASSERT_EQ(uvm_map_clean(map, 0xa0000, 0xa2000, PGO_FREE), 0);
	EXPECT_EQ(amap_lookup(&e->overlay, 0), nullptr);
	EXPECT_EQ(shared->an_ref, 1);
	// Removing the anon from the amap is not enough: with its translation left in, the parent
	// would go on reading 0x22 from a page it gave up.
	EXPECT_EQ(translated(vm, 0xa0000, 0xa2000), 0);
	ASSERT_TRUE(peek(vm, 0xa0000, &v));
	EXPECT_EQ(v, 0);
	ASSERT_TRUE(peek(child, 0xa0000, &v));
	EXPECT_EQ(v, 0x22);
	uvmspace_free(child);
	ASSERT_EQ(uvm_map_pageable(map, 0xa2000, 0xa3000, 1, 0), 0);
	uvmspace_free(vm);
}

/* Extraction. */

TEST_F(Space, QuickReferenceExtractionLeavesTheSourceWhole)
{
	auto *pr = spacefix::new_proc();
	struct vmspace *vm = pr->p.p_vmspace;
	struct uvm_object *uobj = uao_create(16 * PG, 0);
	vaddr_t va = 0x100000;
	ASSERT_EQ(uvm_map(&vm->vm_map, &va, 16 * PG, uobj, 8 * PG, 0,
	    UVM_MAPFLAG(VM_PROT_READ, VM_PROT_ALL, INH_SHARE, 0, UVM_FLAG_FIXED)), 0);
	int n = vm->vm_map.nentries;
	vaddr_t dst;
	// A quick reference copies the entry without clipping the source, so the source keeps its
	// number of entries even though one page is taken out of the middle of it.
	ASSERT_EQ(uvm_map_extract(&vm->vm_map, va + 5 * PG, PG, kernel_map, &dst,
	    UVM_EXTRACT_QREF | UVM_EXTRACT_CONTIG | UVM_EXTRACT_MAXPROT), 0);
	EXPECT_EQ(vm->vm_map.nentries, n);
	struct uvm_map_entry *ke;
	ASSERT_TRUE(uvm_map_lookup_entry(kernel_map, dst, &ke));
	EXPECT_EQ(ke->start, dst);
	EXPECT_EQ(ke->end, dst + PG);
	EXPECT_EQ(ke->object.uvm_obj, uobj);
	// The mapping starts 8 pages into the object and the extracted page is 5 further on: 13 pages,
	// or 0xd000. Without that adjustment the kernel would see the wrong page.
	EXPECT_EQ(ke->offset, 8 * (int64_t)PG + 5 * (int64_t)PG);
	// The source is mapped read-only. UVM_EXTRACT_MAXPROT makes the new entry take the maximum
	// protection instead of the current one.
	EXPECT_EQ(ke->prot, VM_PROT_ALL);
	// The new entry holds its own reference, which the unmapping below gives back. The object
	// would thus outlive the source mapping if that went first.
	EXPECT_EQ(uobj->uo_refcnt, 2);
	uvm_unmap1(kernel_map, dst, dst + PG, 0);
	EXPECT_EQ(uobj->uo_refcnt, 1);
	uvmspace_free(vm);
}

TEST_F(Space, ExtractionAcrossAHoleAndIntoTheSameMap)
{
	auto *pr = spacefix::new_proc();
	struct vmspace *vm = pr->p.p_vmspace;
	spacefix::map_anon(vm, 0x200000, 1, VM_PROT_READ | VM_PROT_WRITE, INH_COPY, false);
	spacefix::map_anon(vm, 0x202000, 1, VM_PROT_READ | VM_PROT_WRITE, INH_COPY, false);
	ASSERT_TRUE(poke(vm, 0x200000, 0x5a));
	int kn = kernel_map->nentries;
	vsize_t ksize = kernel_map->size;
	vaddr_t dst;
	// UVM_EXTRACT_CONTIG does not accept the hole at 0x201000. The failure must give back the
	// kernel space set aside and any amap reference taken on the way, which the three checks after
	// it cover.
	EXPECT_EQ(uvm_map_extract(&vm->vm_map, 0x200000, 3 * PG, kernel_map, &dst,
	    UVM_EXTRACT_CONTIG | UVM_EXTRACT_QREF), EINVAL);
	EXPECT_EQ(kernel_map->nentries, kn);
	EXPECT_EQ(kernel_map->size, ksize);
	EXPECT_EQ(at(vm, 0x200000)->overlay.amap->am_ref, 1);

	/* Into itself: the blank is replaced at once and the copy shares the anon. */
	ASSERT_EQ(uvm_map_extract(&vm->vm_map, 0x200000, 3 * PG, &vm->vm_map, &dst, 0), 0);
	// Source and destination are one map here, so the new entries are put in while the map being
	// read is also the map being changed.
	struct uvm_map_entry *d = at(vm, dst);
	ASSERT_NE(d, nullptr);
	EXPECT_NE(d->overlay.amap, nullptr);
	EXPECT_EQ(at(vm, dst + PG), nullptr);	/* the hole stays a hole */
	// The offsets within the range are kept: the page that was two pages in is two pages in at the
	// new place as well.
	EXPECT_NE(at(vm, dst + 2 * PG), nullptr);
	uint8_t v = 0;
	ASSERT_TRUE(peek(vm, dst, &v));
	EXPECT_EQ(v, 0x5a);
	EXPECT_EQ(_uvm_tree_sanity(&vm->vm_map, "extract"), 0);
	uvmspace_free(vm);
}

TEST_F(Space, MovingARangeTakesItOutOfTheSource)
{
	auto *src = spacefix::new_proc();
	auto *dst = spacefix::new_proc();
	struct vmspace *vm = src->p.p_vmspace;
	spacefix::map_anon(vm, 0x500000, 4, VM_PROT_READ | VM_PROT_WRITE, INH_COPY, true);
	ASSERT_TRUE(poke(vm, 0x501000, 0x4d));
	vaddr_t to;
	// Takes pages 1 and 2 out of four. The source is clipped on both sides and keeps pages 0 and 3
	// as two entries, two pages in all.
	ASSERT_EQ(uvm_map_extract(&vm->vm_map, 0x501000, 2 * PG, &dst->p.p_vmspace->vm_map, &to,
	    UVM_EXTRACT_REMOVE), 0);
	EXPECT_EQ(vm->vm_map.size, 2 * PG);
	EXPECT_EQ(vm->vm_map.nentries, 2);
	EXPECT_EQ(at(vm, 0x501000), nullptr);
	// The pages now belong to the other space, so the source must not keep a way to reach them.
	EXPECT_EQ(translated(vm, 0x501000, 0x503000), 0);
	EXPECT_EQ(dst->p.p_vmspace->vm_map.size, 2 * PG);
	uint8_t v = 0;
	ASSERT_TRUE(peek(dst->p.p_vmspace, to, &v));
	EXPECT_EQ(v, 0x4d);
	EXPECT_EQ(_uvm_tree_sanity(&vm->vm_map, "moved"), 0);
	uvmspace_free(dst->p.p_vmspace);
	uvmspace_free(vm);
}

TEST_F(Space, ReplaceChecksItsChain)
{
	auto *pr = spacefix::new_proc();
	struct vm_map *map = &pr->p.p_vmspace->vm_map;
	vaddr_t blank = 0x300000;
	// Reserving puts a blank entry into the map to hold the range. It cannot be accessed or
	// inherited until uvm_map_replace puts real entries in its place.
	ASSERT_TRUE(uvm_map_reserve(map, 2 * PG, 0, 0, &blank));
	vsize_t size = map->size;
	struct uvm_map_entry *b;
	ASSERT_TRUE(uvm_map_lookup_entry(map, blank, &b));
	EXPECT_EQ(b->prot, VM_PROT_NONE);
	EXPECT_EQ(b->inherit, INH_NONE);
	EXPECT_EQ(b->advice, UVM_ADV_RANDOM);

	/* Not exactly the blank. */
	EXPECT_FALSE(uvm_map_replace(map, blank, blank + PG, nullptr, 0));

	// A chain of one entry made by hand. The first entry's prev points to the last entry of the
	// chain, here itself, and a null next ends it.
	struct uvm_map_entry *one = uvm_mapent_get(map, 0);
	uvm_mapent_copy(b, one);
	one->start = blank;
	one->end = blank + PG;
	one->next = nullptr;
	one->prev = one;
	try {
		// The chain has one entry but the count says 2. A panic is a C++ exception in this
		// environment, so the test can catch it and go on with the same map and entry.
		uvm_map_replace(map, blank, blank + 2 * PG, one, 2);
		ADD_FAILURE() << "a count mismatch was taken";
	} catch (const vxhost::Panic &p) {
		EXPECT_NE(std::string(p.what()).find("uvm_map_replace5"), std::string::npos);
	}
	// Cleared so that the search further down finds the text of the second panic and not of the
	// first.
	vxhost::console_clear();
	// The count is right this time, but the entry ends at 0x303000 and the blank at 0x302000.
	one->end = blank + 3 * PG;
	try {
		uvm_map_replace(map, blank, blank + 2 * PG, one, 1);
		ADD_FAILURE() << "an entry past the end was taken";
	} catch (const vxhost::Panic &p) {
		EXPECT_NE(std::string(p.what()).find("uvm_map_replace2"), std::string::npos);
		EXPECT_NE(vxhost::console().find("tmpent->start=0x300000, tmpent->end=0x303000, "
		    "end=0x302000\n"), std::string::npos);
	}
	// Neither call linked the entry into the map, so nothing else will give it back.
	uvm_mapent_put(one);

	/* An empty chain removes the blank, and the size no longer counts it. */
	int n = map->nentries;
	ASSERT_TRUE(uvm_map_replace(map, blank, blank + 2 * PG, nullptr, 0));
	EXPECT_EQ(map->nentries, n - 1);
	EXPECT_FALSE(uvm_map_lookup_entry(map, blank, &b));
	// The reserved range was counted in the map's size when it was made, so taking the blank out
	// has to subtract both pages.
	EXPECT_EQ(map->size, size - 2 * PG);
	EXPECT_EQ(_uvm_tree_sanity(map, "replace"), 0);
	uvmspace_free(pr->p.p_vmspace);
}

/* The process glue. */

struct IoRow {
	uint64_t offset;
	uint32_t len;
	int error;
	uint32_t moved;
};

TEST_F(Space, CrossSpaceCopyFollowsTheThirtyTwoBitRules)
{
	auto *pr = spacefix::new_proc();
	struct vmspace *vm = pr->p.p_vmspace;
	// The two pages end exactly at 0x80000000, so a copy can run up to the end of the space.
	spacefix::map_anon(vm, 0x7fffe000, 2, VM_PROT_READ | VM_PROT_WRITE, INH_COPY, true);
	for (int i = 0; i < 2; i++)
		ASSERT_TRUE(poke(vm, 0x7ffff000 + i * 0x800, (uint8_t)(0xa0 + i)));

	// From 0x7ffff000 a request for 0x2000 is cut at 0x80000000 and moves 0x1000. A start at
	// 0x80000000 moves nothing and is no error. 0xfffff000 + 0x2000 does not fit in 32 bits and
	// gives EIO.
	IoRow rows[] = {
		{0x7ffff000, 0x2000, 0, 0x1000},
		{0x80000000, 0x2000, 0, 0},
		{0xfffff000, 0x2000, EIO, 0},
		{0x7ffff800, 0x10, 0, 0x10},
	};
	for (auto &r : rows) {
		// The fill value marks bytes the copy did not reach: in the first row buf[0x1000] is the
		// first one past the cut.
		std::vector<uint8_t> buf(r.len, 0xee);
		struct iovec iov = {buf.data(), r.len};
		struct uio uio = {&iov, 1, (off_t)r.offset, r.len, UIO_SYSSPACE, UIO_READ, nullptr};
		EXPECT_EQ(uvm_io(&vm->vm_map, &uio), r.error) << std::hex << r.offset;
		EXPECT_EQ(r.len - uio.uio_resid, r.moved) << std::hex << r.offset;
		if (r.offset == 0x7ffff000) {
			EXPECT_EQ(buf[0], 0xa0);
			EXPECT_EQ(buf[0x800], 0xa1);
			EXPECT_EQ(buf[0x1000], 0xee);
		}
		if (r.offset == 0x7ffff800) {
			EXPECT_EQ(buf[0], 0xa1);
		}
	}

	/* A write lands in the space. */
	uint8_t w[3] = {1, 2, 3};
	struct iovec iov = {w, 3};
	// Three bytes from 0x7fffeffe cross a page border: 1 and 2 end the first page, and 3 lands at
	// 0x7ffff000.
	struct uio uio = {&iov, 1, 0x7fffeffe, 3, UIO_SYSSPACE, UIO_WRITE, nullptr};
	ASSERT_EQ(uvm_io(&vm->vm_map, &uio), 0);
	uint8_t v = 0;
	ASSERT_TRUE(peek(vm, 0x7fffefff, &v));
	EXPECT_EQ(v, 2);
	ASSERT_TRUE(peek(vm, 0x7ffff000, &v));
	EXPECT_EQ(v, 3);
	uvmspace_free(vm);
}

TEST_F(Space, CrossSpaceCopyHalvesItsChunkWhenKernelSpaceIsShort)
{
	auto *pr = spacefix::new_proc();
	struct vmspace *vm = pr->p.p_vmspace;
	spacefix::map_anon(vm, 0x400000, 16, VM_PROT_READ | VM_PROT_WRITE, INH_COPY, true);
	for (int i = 0; i < 16; i++)
		ASSERT_TRUE(poke(vm, 0x400000 + i * PG, (uint8_t)i));

	/* Fill kernel_map's free space, then leave one gap of three pages. */
	std::vector<std::pair<vaddr_t, vsize_t>> held;
	// Takes blocks of 4 MB until no more fit, then of half the size, and so on down to one page. A
	// result of 0 means that size no longer fits.
	for (vsize_t sz = 1u << 22; sz >= PG; sz /= 2)
		for (vaddr_t a; (a = uvm_km_valloc1(kernel_map, sz, 0, UVM_UNKNOWN_OFFSET,
		    UVM_KMF_NOWAIT)) != 0;)
			held.push_back({a, sz});
	// A block of at least eight pages leaves something to take back after three pages are left
	// free.
	auto big = std::find_if(held.begin(), held.end(),
	    [](const std::pair<vaddr_t, vsize_t> &h) { return h.second >= 8 * PG; });
	ASSERT_NE(big, held.end());
	uvm_km_free(kernel_map, big->first, big->second);
	// Takes back all but three pages of the block just freed. Everything else is full, so the
	// block can go only there, and a gap of three pages remains.
	vaddr_t rest = uvm_km_valloc1(kernel_map, big->second - 3 * PG, 0, UVM_UNKNOWN_OFFSET,
	    UVM_KMF_NOWAIT);
	ASSERT_NE(rest, 0u);
	*big = {rest, big->second - 3 * PG};
	vaddr_t probe;
	// Checks the setup: four pages must not fit, or the copy would not have to shrink its chunk.
	ASSERT_FALSE(uvm_map_reserve(kernel_map, 4 * PG, 0, 0, &(probe = 0)));

	std::vector<uint8_t> buf(16 * PG, 0xee);
	struct iovec iov = {buf.data(), (uint32_t)buf.size()};
	struct uio uio = {&iov, 1, 0x400000, (uint32_t)buf.size(), UIO_SYSSPACE, UIO_READ, nullptr};
	vsize_t ksize = kernel_map->size;
	// The 16 pages cannot be mapped at once. The copy has to retry with smaller chunks until one
	// fits the gap, and still move every byte.
	EXPECT_EQ(uvm_io(&vm->vm_map, &uio), 0);
	EXPECT_EQ(uio.uio_resid, 0u);
	for (int i = 0; i < 16; i++)
		EXPECT_EQ(buf[i * PG], i);
	// Each kernel window has to be unmapped again, including after the retries.
	EXPECT_EQ(kernel_map->size, ksize);
	for (auto &h : held)
		uvm_km_free(kernel_map, h.first, h.second);
	uvmspace_free(vm);
}

TEST_F(Space, UareasAreCachedWiredAndDrained)
{
	auto *pr = spacefix::new_proc();
	// Empties the cache, so that the first allocation must make a new u-area.
	uvm_uarea_drain(1);
	struct lwp l2 {};
	vaddr_t ua;
	// False means that the area is new and not yet wired, not that the allocation failed: ua is
	// set either way.
	EXPECT_FALSE(uvm_uarea_alloc(&ua));
	ASSERT_NE(ua, 0u);
	EXPECT_EQ(ua & (USPACE - 1), 0u);
	l2.l_addr = ua;
	// Taken after the allocation and before the fork, because it is the fork that wires a new
	// area.
	int calls = uvmexp.faults, wired = uvmexp.wired;
	uvm_lwp_fork(&pr->l, &l2, nullptr, 0, nullptr, nullptr);
	// The fork wires the u-area's two pages, and each costs one fault.
	EXPECT_EQ(uvmexp.faults - calls, 2);
	EXPECT_EQ(uvmexp.wired, wired + 2);
	EXPECT_TRUE(l2.l_flag & L_INMEM);
	EXPECT_EQ(g_forked, std::vector<struct lwp *>{&l2});
	*reinterpret_cast<uint32_t *>(ua + USPACE - 4) = 0x1234;	/* wired and mapped */

	// The area goes into the cache still wired, and the LWP loses its address and its in-memory
	// flag.
	uvm_lwp_exit(&l2);
	EXPECT_EQ(l2.l_addr, 0u);
	EXPECT_FALSE(l2.l_flag & L_INMEM);
	EXPECT_EQ(uvm_nuarea, 1);
	vaddr_t again;
	EXPECT_TRUE(uvm_uarea_alloc(&again));
	EXPECT_EQ(again, ua);
	struct lwp l3 {};
	l3.l_addr = again;
	// A cached area is wired already. L_INMEM tells the fork so; without it the two pages would be
	// wired a second time, with no second unwiring to match.
	l3.l_flag = L_INMEM;
	calls = uvmexp.faults;
	uvm_lwp_fork(&pr->l, &l3, nullptr, 0, nullptr, nullptr);
	EXPECT_EQ(uvmexp.faults, calls);
	EXPECT_EQ(uvmexp.wired, wired + 2);

	/* 20 cached: a drain leaves 16, an emptying one none. */
	std::vector<struct lwp> ts(19);
	for (auto &t : ts) {
		vaddr_t u;
		// The cached area is in use by l3, so these must all be new ones.
		ASSERT_FALSE(uvm_uarea_alloc(&u));
		t.l_addr = u;
		uvm_lwp_fork(&pr->l, &t, nullptr, 0, nullptr, nullptr);
	}
	for (auto &t : ts)
		uvm_lwp_exit(&t);
	// Freed after the other 19, which brings the cache to 20.
	uvm_lwp_exit(&l3);
	EXPECT_EQ(uvm_nuarea, 20);
	std::vector<vaddr_t> cached;
	// The cache is a list linked through the first word of each area. The addresses are collected
	// before the drain, since a freed area can no longer be read.
	for (vaddr_t u = uvm_uareas; u != 0; u = *reinterpret_cast<vaddr_t *>(u))
		cached.push_back(u);
	ASSERT_EQ(cached.size(), 20u);
	uvm_uarea_drain(0);
	EXPECT_EQ(uvm_nuarea, 16);
	for (size_t i = 0; i < cached.size(); i++) {
		struct uvm_map_entry *e;
		bool mapped = uvm_map_lookup_entry(kernel_map, cached[i], &e) &&
		    e->object.uvm_obj == uvm.kernel_object;
		// 20 less 16 leaves four to free, and they are taken from the head: areas 0 to 3 are
		// unmapped and 4 to 19 stay.
		EXPECT_EQ(mapped, i >= 4) << i;
	}
	uvm_uarea_drain(1);
	EXPECT_EQ(uvm_nuarea, 0);
	EXPECT_EQ(uvmexp.wired, wired);
}

TEST_F(Space, KernelAccessChecksReadAndWrite)
{
	vaddr_t va = vm_map_min(kernel_map);
	// Read is also the maximum protection, and no object is given. The check goes by the entry's
	// protection, so the pages need not be in memory.
	ASSERT_EQ(uvm_map(kernel_map, &va, 2 * PG, nullptr, (int64_t)UVM_UNKNOWN_OFFSET, 0,
	    UVM_MAPFLAG(VM_PROT_READ, VM_PROT_READ, INH_NONE, 0, 0)), 0);
	struct {
		vaddr_t addr;
		size_t len;
		int rw;
		boolean_t ok;
	} rows[] = {
		{va + 10, 100, B_READ, 1},
		{va + 10, 100, B_WRITE, 0},
		{va + PG, 2 * PG, B_READ, 0},	/* runs past the entry */
	};
	for (auto &r : rows)
		EXPECT_EQ(uvm_kernacc(reinterpret_cast<caddr_t>(r.addr), r.len, r.rw), r.ok)
		    << std::hex << r.addr << " " << r.rw;
	// Ordinary kernel memory for contrast: the same check for writing succeeds here.
	vaddr_t ka = uvm_km_alloc1(kernel_map, PG, 1);
	EXPECT_TRUE(uvm_kernacc(reinterpret_cast<caddr_t>(ka), PG, B_WRITE));
	uvm_km_free(kernel_map, ka, PG);
	uvm_unmap1(kernel_map, va, va + 2 * PG, 0);
}

// What the callback keeps of one region of the walk, for comparison with the expected list
// afterwards.
struct Region {
	vaddr_t start, end;
	int prot, flags;
};

// The callback for the walk. The cookie is the test's vector, and the result 0 lets the walk go on
// to the next region.
int
collect(struct lwp *, struct vnode *, struct ucred *, struct uvm_coredump_state *st)
{
	static_cast<std::vector<Region> *>(st->cookie)->push_back({st->start, st->end, st->prot,
	    st->flags});
	return 0;
}

TEST_F(Space, CoreDumpWalkFlagsItsRegions)
{
	auto *pr = spacefix::new_proc();
	struct vmspace *vm = pr->p.p_vmspace;
	// The walk uses this address to tell the stack from other memory, so it is set to where the
	// last mapping begins.
	vm->vm_stack_limit_addr = 0x70000000;
	struct uvm_object *text = uao_create(2 * PG, 0);
	vaddr_t va = 0x1000;
	ASSERT_EQ(uvm_map(&vm->vm_map, &va, 2 * PG, text, 0, 0,
	    UVM_MAPFLAG(VM_PROT_READ | VM_PROT_EXECUTE, VM_PROT_ALL, INH_COPY, 0,
	    UVM_FLAG_FIXED | UVM_FLAG_COW)), 0);
	spacefix::map_anon(vm, 0x10000, 2, VM_PROT_READ | VM_PROT_WRITE, INH_COPY, false);
	// An object with just its pager and one reference. The pager is what tells the walk that this
	// is device memory, which is not to be dumped.
	struct uvm_object dev {};
	dev.pgops = &uvm_deviceops;
	dev.uo_refcnt = 1;
	va = 0x20000;
	ASSERT_EQ(uvm_map(&vm->vm_map, &va, PG, &dev, 0, 0,
	    UVM_MAPFLAG(VM_PROT_READ | VM_PROT_WRITE, VM_PROT_ALL, INH_SHARE, 0, UVM_FLAG_FIXED)), 0);
	// Write without read: the contents could not be read for the dump.
	spacefix::map_anon(vm, 0x30000, 1, VM_PROT_WRITE, INH_COPY, false);
	spacefix::map_anon(vm, 0x70000000, 4, VM_PROT_READ | VM_PROT_WRITE, INH_COPY, false);

	std::vector<Region> got;
	ASSERT_EQ(uvm_coredump_walkmap(&pr->l, nullptr, nullptr, collect, &got), 0);
	// In address order, as the walk goes through the map. Regions that are not dumped are still
	// reported, with a flag, so the callback sees the whole layout.
	std::vector<Region> want = {
		{0x1000, 0x3000, VM_PROT_READ | VM_PROT_EXECUTE, UVM_COREDUMP_NODUMP},
		{0x10000, 0x12000, VM_PROT_READ | VM_PROT_WRITE, 0},
		{0x20000, 0x21000, VM_PROT_READ | VM_PROT_WRITE, UVM_COREDUMP_NODUMP},
		{0x30000, 0x31000, VM_PROT_WRITE, UVM_COREDUMP_NODUMP},
		{0x70000000, 0x70004000, VM_PROT_READ | VM_PROT_WRITE, UVM_COREDUMP_STACK},
	};
	ASSERT_EQ(got.size(), want.size());
	for (size_t i = 0; i < want.size(); i++) {
		EXPECT_EQ(got[i].start, want[i].start) << i;
		EXPECT_EQ(got[i].end, want[i].end) << i;
		EXPECT_EQ(got[i].prot, want[i].prot) << i;
		EXPECT_EQ(got[i].flags, want[i].flags) << i;
	}
	uvm_unmap1(&vm->vm_map, 0x20000, 0x21000, 0);
	uvmspace_free(vm);
}

TEST_F(Space, StackGrowthMapAddressAndLimits)
{
	auto *pr = spacefix::new_proc();
	struct vmspace *vm = pr->p.p_vmspace;
	vm->vm_stack_limit_addr = USRSTACK - MAXSSIZ;
	vm->vm_stack_pages = 4;
	// The stack grows down from USRSTACK, so four pages end at this lowest address.
	vaddr_t bottom = USRSTACK - 4 * PG;
	struct {
		vaddr_t addr;
		int result;
		int pages;
	} rows[] = {
		{bottom + 8, 1, 4},			/* already stack */
		{bottom - PG, 1, 5},			/* one page below */
		{USRSTACK - 512 * PG, 1, 512},		/* at the 2 MB soft limit */
		{USRSTACK - 513 * PG, 0, 512},		/* beyond it */
		{USRSTACK - MAXSSIZ - 1, 0, 512},	/* below the stack region */
	};
	// The rows build on each other: the page count stays at what an earlier row grew it to, which
	// is why the two refused rows still expect 512. A result of 1 means that the address belongs
	// to the stack.
	for (auto &r : rows) {
		EXPECT_EQ(uvm_grow(&pr->p, r.addr), r.result) << std::hex << r.addr;
		EXPECT_EQ(vm->vm_stack_pages, r.pages) << std::hex << r.addr;
	}

	/* An infinite limit: the whole stack region. */
	pr->lim.pl_rlimit[RLIMIT_STACK].rlim_cur = RLIM_INFINITY;
	// The lowest address of the region is still allowed, while one byte below it was refused
	// above.
	EXPECT_EQ(uvm_grow(&pr->p, USRSTACK - MAXSSIZ), 1);
	EXPECT_EQ(vm->vm_stack_pages, (int)(MAXSSIZ / PG));
	/* A limit of part of a page rounds up. */
	vm->vm_stack_pages = 4;
	// 5 pages and 1 byte round up to 6, so an address 6 pages down is accepted and one 7 pages
	// down is refused.
	pr->lim.pl_rlimit[RLIMIT_STACK].rlim_cur = 5 * PG + 1;
	EXPECT_EQ(uvm_grow(&pr->p, USRSTACK - 6 * PG), 1);
	EXPECT_EQ(uvm_grow(&pr->p, USRSTACK - 7 * PG), 0);

	// The data address passed in does not matter, and 0x1234 rounds up to 0x2000, so both calls
	// give the same place.
	EXPECT_EQ(uvm_default_mapaddr(&pr->p, 0x12345678, 0x1234), 0x7dffd000u);
	EXPECT_EQ(uvm_default_mapaddr(&pr->p, 0, 0x2000), 0x7dffd000u);

	uvm_init_limits(&pr->p);
	// 0x200000 is 2 MB, the soft limit used by the rows above, and 0x8000000 below is 128 MB. The
	// hard limits come from maxsmap and maxdmap.
	EXPECT_EQ(pr->lim.pl_rlimit[RLIMIT_STACK].rlim_cur, 0x200000);
	EXPECT_EQ(pr->lim.pl_rlimit[RLIMIT_STACK].rlim_max, maxsmap);
	EXPECT_EQ(pr->lim.pl_rlimit[RLIMIT_DATA].rlim_cur, 0x8000000);
	EXPECT_EQ(pr->lim.pl_rlimit[RLIMIT_DATA].rlim_max, maxdmap);
	// Widened before multiplying, so that a large count of free pages does not overflow an int.
	EXPECT_EQ(pr->lim.pl_rlimit[RLIMIT_RSS].rlim_cur, (int64_t)uvmexp.free * 4096);
	uvmspace_free(vm);
}

TEST_F(Space, SwapperPicksAndSwapsIn)
{
	// The value in each row's remark is swtime + slptime - (nice - NZERO) * 8. Time spent swapped
	// out and asleep raises it, and a higher nice lowers it.
	struct Row {
		int stat, flag;
		u_int swtime, slptime;
		int nice;
	} rows[] = {
		{LSRUN, 0, 5, 0, NZERO},		/* 5 */
		{LSRUN, 0, 4, 10, NZERO + 2},		/* 14 - 16 = -2 */
		{LSRUN, 0, 2, 5, NZERO - 1},		/* 7 + 8 = 15: the pick */
		{LSRUN, L_INMEM, 50, 50, NZERO},	/* in memory */
		{LSSLEEP, 0, 60, 60, NZERO},		/* not runnable */
		{LSRUN, 0, 15, 0, NZERO},		/* ties keep the first found */
	};
	std::vector<spacefix::Proc *> prs;
	for (auto &r : rows) {
		auto *pr = spacefix::new_proc();
		pr->l.l_stat = r.stat;
		pr->l.l_flag = r.flag;
		pr->l.l_swtime = r.swtime;
		pr->l.l_slptime = r.slptime;
		pr->p.p_nice = (u_char)r.nice;
		prs.push_back(pr);
	}
	// Inserted at the head in reverse, so that the list runs in row order. Rows 2 and 5 both come
	// to 15, and the first one found wins.
	for (auto it = prs.rbegin(); it != prs.rend(); ++it)
		list_insert_head(&alllwp, &(*it)->l, &lwp::l_list);
	EXPECT_EQ(uvm_swapin_pick(), &prs[2]->l);

	/* Swap-in rewires the u-area and queues the runnable LWP. */
	struct lwp *l = &prs[2]->l;
	vaddr_t ua;
	(void)uvm_uarea_alloc(&ua);
	l->l_addr = ua;
	int swapins = uvmexp.swapins, wired = uvmexp.wired;
	uvm_swapin(l);
	EXPECT_TRUE(l->l_flag & L_INMEM);
	// The time is counted afresh from the swap-in, so the LWP does not keep the value that got it
	// picked.
	EXPECT_EQ(l->l_swtime, 0u);
	EXPECT_EQ(uvmexp.swapins, swapins + 1);
	EXPECT_EQ(uvmexp.wired, wired + 2);
	EXPECT_EQ(g_swapped, std::vector<struct lwp *>{l});
	EXPECT_EQ(g_queued, std::vector<struct lwp *>{l});
	// Row 2 is in memory now, which leaves row 5 with 15 as the highest.
	EXPECT_EQ(uvm_swapin_pick(), &prs[5]->l);

	/* A rewiring failure is fatal. */
	struct lwp *l5 = &prs[5]->l;
	l5->l_addr = VM_MAX_KERNEL_ADDRESS - 4 * PG;	/* not in kernel_map */
	try {
		uvm_swapin(l5);
		ADD_FAILURE() << "swap-in went on";
	} catch (const vxhost::Panic &p) {
		// 14 is EFAULT: nothing in kernel_map covers the address. There is no way to go on without
		// a stack, hence a panic and not an error return.
		EXPECT_NE(std::string(p.what()).find("uvm_swapin: rewiring stack failed: 14"),
		    std::string::npos);
	}
	// alllwp is global and the next test needs it to hold no LWP that is out of memory.
	for (auto *pr : prs)
		list_remove(&pr->l, &lwp::l_list);
}

} // namespace

namespace {

// Thrown from the sleep script to get out of uvm_scheduler, which loops and does not return by
// itself.
struct Stop {};

TEST_F(Space, SwapperSleepsWithoutWorkAndWaitsForMemory)
{
	uvmfake::PageDaemon daemon;
	/* No LWP out of memory: it sleeps on proc0. */
	std::vector<std::string> msgs;
	// Called in place of a real sleep. It notes the message, checks that the channel belongs to
	// it, and then leaves the loop.
	vxhost::set_sleep_script([&](const volatile void *chan, int pri, const char *wmesg, int) -> int {
		msgs.push_back(wmesg);
		EXPECT_EQ(pri, 4);
		EXPECT_EQ(chan, std::string(wmesg) == "scheduler" ? (const volatile void *)&proc0
		    : (const volatile void *)&uvmexp.free);
		throw Stop{};
	});
	EXPECT_THROW(uvm_scheduler(), Stop);

	/* One to bring in, but only two pages free: it waits for memory. */
	auto *pr = spacefix::new_proc();
	// Runnable and without L_INMEM, so the swapper picks this LWP.
	pr->l.l_stat = LSRUN;
	list_insert_head(&alllwp, &pr->l, &lwp::l_list);
	int saved = uvmexp.free;
	// Too few free pages to bring a process in, so the swapper must sleep on the free count
	// instead of going ahead.
	uvmexp.free = 2;
	EXPECT_THROW(uvm_scheduler(), Stop);
	uvmexp.free = saved;
	list_remove(&pr->l, &lwp::l_list);
	EXPECT_EQ(msgs, (std::vector<std::string>{"scheduler", "schedpwait"}));
	// The script refers to msgs, which is about to go out of scope.
	vxhost::set_sleep_script(nullptr);
}

TEST_F(Space, UserBufferWiringAndUnsharing)
{
	auto *pr = spacefix::new_proc();
	struct vmspace *vm = pr->p.p_vmspace;
	spacefix::map_anon(vm, 0x10000, 4, VM_PROT_READ | VM_PROT_WRITE, INH_COPY, true);
	int wired = uvmexp.wired;
	/* The page-rounded range: 0x10ff0 + 0x20 touches two pages. */
	ASSERT_EQ(uvm_vslock(&pr->p, reinterpret_cast<void *>(0x10ff0), 0x20, VM_PROT_WRITE), 0);
	EXPECT_EQ(uvmexp.wired, wired + 2);
	EXPECT_EQ(vm->vm_map.pmap->pm_stats.wired_count, 2);
	// The unlock rounds the same way, so it must get the same address and length as the lock, or
	// other pages would be unwired.
	uvm_vsunlock(&pr->p, reinterpret_cast<void *>(0x10ff0), 0x20);
	EXPECT_EQ(uvmexp.wired, wired);
	EXPECT_EQ(vm->vm_map.pmap->pm_stats.wired_count, 0);
	EXPECT_EQ(uvm_vslock(&pr->p, reinterpret_cast<void *>(0x20000), 1, VM_PROT_READ), EFAULT);

	/* Past the wired-page limit nothing is wired: two pages with one left to wire. */
	int32_t wired_max = uvmexp.wired_max;
	uvmexp.wired_max = uvmexp.wired + 1;
	EXPECT_EQ(uvm_vslock(&pr->p, reinterpret_cast<void *>(0x10ff0), 0x20, VM_PROT_WRITE), EAGAIN);
	// The limit is checked for both pages before the first is wired, so a refusal leaves nothing
	// to undo.
	EXPECT_EQ(uvmexp.wired, wired);
	EXPECT_EQ(vm->vm_map.pmap->pm_stats.wired_count, 0);
	uvmexp.wired_max = uvmexp.wired + 2;	/* exactly at the limit is allowed */
	EXPECT_EQ(uvm_vslock(&pr->p, reinterpret_cast<void *>(0x10ff0), 0x20, VM_PROT_WRITE), 0);
	uvm_vsunlock(&pr->p, reinterpret_cast<void *>(0x10ff0), 0x20);
	uvmexp.wired_max = wired_max;

	/* A shared space is copied for the LWP's process; the other keeps the original. */
	ASSERT_TRUE(poke(vm, 0x10000, 0x61));
	auto *other = spacefix::new_proc();
	uvmspace_free(other->p.p_vmspace);
	uvm_proc_fork(&pr->p, &other->p, 1);
	// The record has two users, so this process gets a copy, as at a fork, and drops its reference
	// to the first one.
	uvmspace_unshare(&other->l);
	ASSERT_NE(other->p.p_vmspace, vm);
	EXPECT_EQ(vm->vm_refs, 1);
	// Written in the copy to show that the two spaces no longer share the page.
	ASSERT_TRUE(poke(other->p.p_vmspace, 0x10000, 0x62));
	uint8_t v = 0;
	ASSERT_TRUE(peek(vm, 0x10000, &v));
	EXPECT_EQ(v, 0x61);
	struct vmspace *nvm = other->p.p_vmspace;
	uvmspace_unshare(&other->l);	/* unshared already: nothing */
	EXPECT_EQ(other->p.p_vmspace, nvm);
	uvmspace_free(nvm);
	uvmspace_free(vm);
}

} // namespace

/* Page loans. */
#include "uvm/uvm_loan.h"

namespace {

// The same boot and cleanup as Space, plus a check on the translations of a single page.
struct Loan : Space {
	// Searches by physical address through the translations of all spaces, since a lent page may
	// be mapped in more than one of them and a single writable one would let its data change under
	// the borrower.
	static bool writable_translation_of(struct vm_page *pg)
	{
		for (auto &t : vxhost::translations())
			if (t.pa == VM_PAGE_TO_PHYS(pg) && (t.prot & VM_PROT_WRITE))
				return true;
		return false;
	}
};

TEST_F(Loan, UntouchedMemoryLoansTheZeroPage)
{
	auto *pr = spacefix::new_proc();
	struct vmspace *vm = pr->p.p_vmspace;
	spacefix::map_anon(vm, 0x10000, 4, VM_PROT_READ | VM_PROT_WRITE, INH_COPY, true);
	struct vm_page *pgs[4] = {};
	// Pages that were never written have no page to lend, so the one zero page is lent four times
	// and nothing is allocated for the owner.
	ASSERT_EQ(uvm_loan(&vm->vm_map, 0x10000, 4 * PG, pgs, UVM_LOAN_TOPAGE), 0);
	struct vm_page *zp = tailq_first(&loanzero_object.memq);
	ASSERT_NE(zp, nullptr);
	// Taken relative to the count at this point, because the page is common to the whole system
	// and may carry loans that are not this test's.
	int base = zp->loan_count - 4;
	for (auto *pg : pgs)
		EXPECT_EQ(pg, zp);
	// All borrowers of untouched memory see this one page, so it must never be written.
	EXPECT_TRUE(zp->flags & PG_RDONLY);
	EXPECT_EQ(*vxhost::phys_ptr(VM_PAGE_TO_PHYS(zp)), 0);
	uvm_unloan(pgs, 4, UVM_LOAN_TOPAGE);
	EXPECT_EQ(zp->loan_count, base);

	/* Unmapped: ENOENT and nothing lent. */
	EXPECT_EQ(uvm_loan(&vm->vm_map, 0x13000, 2 * PG, pgs, UVM_LOAN_TOPAGE), ENOENT);
	// 0x13000 is the last mapped page and 0x14000 is not mapped. The loan of the first page has to
	// be returned when the second fails.
	EXPECT_EQ(zp->loan_count, base);
	uvmspace_free(vm);
}

TEST_F(Loan, AWiredAnonPageFailsAndReturnsTheEarlierLoans)
{
	auto *pr = spacefix::new_proc();
	struct vmspace *vm = pr->p.p_vmspace;
	spacefix::map_anon(vm, 0x20000, 3, VM_PROT_READ | VM_PROT_WRITE, INH_COPY, true);
	for (int i = 0; i < 3; i++)
		ASSERT_TRUE(poke(vm, 0x20000 + i * PG, (uint8_t)(1 + i)));
	// Wiring just the third page splits the entry; e below covers the first two, which can be
	// lent.
	ASSERT_EQ(uvm_map_pageable(&vm->vm_map, 0x22000, 0x23000, 0, 0), 0);
	struct uvm_map_entry *e = at(vm, 0x20000);
	struct vm_page *first = amap_lookup(&e->overlay, 0)->an_page;
	struct vm_page *pgs[3] = {};
	// The first two pages are lent before the wired one is refused, so the error path must give
	// them back.
	EXPECT_EQ(uvm_loan(&vm->vm_map, 0x20000, 3 * PG, pgs, UVM_LOAN_TOPAGE), EINVAL);
	EXPECT_EQ(first->loan_count, 0);
	EXPECT_EQ(amap_lookup(&e->overlay, PG)->an_page->loan_count, 0);
	// Lending takes a page off the paging queues, so returning the loan has to put it back, or the
	// page could never be reclaimed.
	EXPECT_TRUE(first->pqflags & (PQ_ACTIVE | PQ_INACTIVE));
	ASSERT_EQ(uvm_map_pageable(&vm->vm_map, 0x22000, 0x23000, 1, 0), 0);
	uvmspace_free(vm);
}

TEST_F(Loan, TheBorrowerKeepsTheDataTheOwnerOverwrites)
{
	auto *pr = spacefix::new_proc();
	struct vmspace *vm = pr->p.p_vmspace;
	spacefix::map_anon(vm, 0x30000, 1, VM_PROT_READ | VM_PROT_WRITE, INH_COPY, true);
	// An object page right after the anonymous one, so that a single loan covers both kinds of
	// owner.
	struct uvm_object *uobj = uao_create(PG, 0);
	vaddr_t ova = 0x31000;
	ASSERT_EQ(uvm_map(&vm->vm_map, &ova, PG, uobj, 0, 0, UVM_MAPFLAG(VM_PROT_READ |
	    VM_PROT_WRITE, VM_PROT_ALL, INH_SHARE, 0, UVM_FLAG_FIXED)), 0);
	ASSERT_TRUE(poke(vm, 0x30000, 0x11));
	ASSERT_TRUE(poke(vm, 0x31000, 0x21));
	struct vm_page *pgs[2] = {};
	ASSERT_EQ(uvm_loan(&vm->vm_map, 0x30000, 2 * PG, pgs, UVM_LOAN_TOPAGE), 0);
	for (auto *pg : pgs) {
		EXPECT_EQ(pg->loan_count, 1);
		// With write left in a translation, the owner could change the borrowed data without a
		// fault. The loan is kept intact only by this fault.
		EXPECT_FALSE(writable_translation_of(pg));
		EXPECT_EQ(pg->pqflags & (PQ_ACTIVE | PQ_INACTIVE), 0);
	}
	EXPECT_EQ(pgs[1]->uobject, uobj);

	// Each write breaks its loan: the owner gets a new page with the data copied, and the old page
	// is left to the borrower.
	ASSERT_TRUE(poke(vm, 0x30000, 0x12));
	ASSERT_TRUE(poke(vm, 0x31000, 0x22));
	EXPECT_EQ(*vxhost::phys_ptr(VM_PAGE_TO_PHYS(pgs[0])), 0x11);
	EXPECT_EQ(*vxhost::phys_ptr(VM_PAGE_TO_PHYS(pgs[1])), 0x21);
	uint8_t v = 0;
	ASSERT_TRUE(peek(vm, 0x30000, &v));
	EXPECT_EQ(v, 0x12);
	ASSERT_TRUE(peek(vm, 0x31000, &v));
	EXPECT_EQ(v, 0x22);
	// The object has a new page at offset 0, and the lent one no longer belongs to it.
	EXPECT_NE(uvm_pagelookup(uobj, 0), pgs[1]);

	/* The owners moved on: the last return frees the old pages. */
	int free = uvmexp.free;
	uvm_unloan(pgs, 2, UVM_LOAN_TOPAGE);
	// Neither old page has an owner now, so the borrower's return is what frees both.
	EXPECT_EQ(uvmexp.free, free + 2);
	EXPECT_TRUE(pgs[0]->pqflags & PQ_FREE);
	EXPECT_TRUE(pgs[1]->pqflags & PQ_FREE);
	uvmspace_free(vm);
}

TEST_F(Loan, TheLastLoanOfADestroyedObjectsPageFreesIt)
{
	struct uvm_object *uobj = uao_create(2 * PG, 0);
	struct vm_page *pg = uvm_pagealloc(uobj, 0, nullptr, UVM_PGA_ZEROFILL);
	ASSERT_NE(pg, nullptr);
	// A new page starts out busy and fake. Both flags are cleared here because no pager does it,
	// and a busy page would make the loan wait.
	pg->flags &= (uint16_t)~(PG_BUSY | PG_FAKE);
	uvm_pageactivate(pg);
	struct vm_page *pgs[1] = {};
	ASSERT_EQ(uvm_loanuobjpages(uobj, 0, 1, pgs), 0);
	ASSERT_EQ(pgs[0], pg);
	EXPECT_EQ(pg->loan_count, 1);
	// Drops the last reference and destroys the object. Its lent page loses its owner but is not
	// freed while the borrower still holds it.
	uao_detach(uobj);
	EXPECT_EQ(pg->uobject, nullptr);
	EXPECT_FALSE(pg->pqflags & PQ_FREE);
	uvm_unloan(pgs, 1, UVM_LOAN_TOPAGE);
	EXPECT_TRUE(pg->pqflags & PQ_FREE);
}

/* A pager that hands out every page asked for, recording the chunk sizes. */
std::vector<int> g_chunks;
// Counted in pages, with -1 for none. The pager sets it back to -1 once used, so the second get of
// the same page succeeds.
int g_release_once = -1;	/* the first get marks the page at this offset released */
// Hands the pages back busy, as the caller expects: a new page is busy from its allocation, and
// one already in the object is marked here. The first byte of a new page is its index, which lets
// the test tell the pages apart.
int
chunk_get(struct uvm_object *uobj, uint64_t off, struct vm_page **pps, int *npages, int, int,
    int, int)
{
	g_chunks.push_back(*npages);
	for (int i = 0; i < *npages; i++) {
		uint64_t o = off + (uint64_t)i * PG;
		struct vm_page *pg = uvm_pagelookup(uobj, o);
		if (pg == nullptr) {
			pg = uvm_pagealloc(uobj, o, nullptr, UVM_PGA_ZEROFILL);
			pg->flags &= (uint16_t)~PG_FAKE;
			*vxhost::phys_ptr(VM_PAGE_TO_PHYS(pg)) = (uint8_t)(o / PG);
		} else
			pg->flags |= PG_BUSY;
		// Marks the page as freed while it was being fetched, so the caller must drop it and ask
		// again.
		if ((int)(o / PG) == g_release_once) {
			pg->flags |= PG_RELEASED;
			g_release_once = -1;
		}
		pps[i] = pg;
	}
	return 0;
}
// Nothing to release: the test owns both the object and its pages.
void chunk_detach(struct uvm_object *) {}
const struct uvm_pagerops chunk_pager = { nullptr, nullptr, chunk_detach, nullptr, chunk_get,
	nullptr };

TEST_F(Loan, ObjectPagesComeInChunksOfSixteenInOffsetOrder)
{
	// 40 pages come as 16 + 16 + 8. With page 5 released, pages 0 to 4 of the first 16 are kept
	// and the next get starts at 5: 20 - 5 = 15 pages. With page 15 released, 16 are followed by
	// 1.
	struct {
		int npages, released;
		std::vector<int> chunks;
	} rows[] = {
		{40, -1, {16, 16, 8}},
		{20, 5, {16, 15}},	/* released at 5: the chunk is fetched again from 5 */
		{16, 15, {16, 1}},
	};
	for (auto &r : rows) {
		struct uvm_object obj {};
		obj.pgops = &chunk_pager;
		tailq_init(&obj.memq);
		obj.uo_refcnt = 1;
		g_chunks.clear();
		g_release_once = r.released;
		std::vector<struct vm_page *> pgs(r.npages);
		ASSERT_EQ(uvm_loanuobjpages(&obj, 0, r.npages, pgs.data()), 0);
		EXPECT_EQ(g_chunks, r.chunks) << r.npages;
		std::set<struct vm_page *> seen;
		for (int i = 0; i < r.npages; i++) {
			ASSERT_NE(pgs[i], nullptr);
			EXPECT_EQ(pgs[i]->offset, (uint64_t)i * PG);
			EXPECT_EQ(pgs[i]->loan_count, 1);
			EXPECT_EQ(pgs[i]->flags & (PG_BUSY | PG_RELEASED), 0);
			EXPECT_EQ(*vxhost::phys_ptr(VM_PAGE_TO_PHYS(pgs[i])), (uint8_t)i);
			// The insert fails for a page already seen, so a page stored twice after a repeated
			// get would show up.
			EXPECT_TRUE(seen.insert(pgs[i]).second);
		}
		// Walks the object's own list, which would also show a page that was fetched, left out of
		// the result and forgotten while busy.
		for (struct vm_page *pg = tailq_first(&obj.memq); pg != nullptr;
		    pg = tailq_next(pg, &vm_page::listq))
			EXPECT_EQ(pg->flags & PG_BUSY, 0);
		// The released page was freed and replaced, so the object ends with exactly one page for
		// each offset.
		EXPECT_EQ(obj.uo_npages, r.npages);
		uvm_unloan(pgs.data(), r.npages, UVM_LOAN_TOPAGE);
		// Returning the loans leaves the pages in the object, and the object's pager does not free
		// them.
		while (struct vm_page *pg = tailq_first(&obj.memq))
			uvm_pagefree(pg);
	}
}

/*
 * The object let go of a page the kernel and an anon both borrowed: the kernel's last loan
 * leaves the page to the anon, counted as an anon page from then on.
 */
/*
 * Raising a protection never gives write to a translation that is read-only for a reason
 * the entry does not show: here a page of a shared object lent to the kernel. The write
 * faults and breaks the loan; the borrower keeps its data.
 */
TEST_F(Loan, RaisingProtectionKeepsALentPageReadOnly)
{
	auto *pr = spacefix::new_proc();
	struct vmspace *vm = pr->p.p_vmspace;
	struct uvm_object *uobj = uao_create(PG, 0);
	vaddr_t va = 0x60000;
	ASSERT_EQ(uvm_map(&vm->vm_map, &va, PG, uobj, 0, 0, UVM_MAPFLAG(VM_PROT_READ |
	    VM_PROT_WRITE, VM_PROT_ALL, INH_SHARE, 0, UVM_FLAG_FIXED)), 0);
	ASSERT_TRUE(poke(vm, va, 0x41));
	struct vm_page *pgs[1] = {};
	ASSERT_EQ(uvm_loan(&vm->vm_map, va, PG, pgs, UVM_LOAN_TOPAGE), 0);
	ASSERT_FALSE(writable_translation_of(pgs[0]));
	// First lowers the protection to read and then raises it twice. The entry allows write in the
	// last two steps, but the loan is recorded in the page, so going by the entry alone would be
	// wrong.
	for (int prot : {VM_PROT_READ, VM_PROT_READ | VM_PROT_WRITE,
	    VM_PROT_READ | VM_PROT_WRITE | VM_PROT_EXECUTE}) {
		ASSERT_EQ(uvm_map_protect(&vm->vm_map, va, va + PG, prot, 0), 0);
		EXPECT_FALSE(writable_translation_of(pgs[0])) << prot;
	}
	ASSERT_TRUE(poke(vm, va, 0x42));
	EXPECT_EQ(*vxhost::phys_ptr(VM_PAGE_TO_PHYS(pgs[0])), 0x41);
	uint8_t v = 0;
	ASSERT_TRUE(peek(vm, va, &v));
	EXPECT_EQ(v, 0x42);
	uvm_unloan(pgs, 1, UVM_LOAN_TOPAGE);
	uvmspace_free(vm);
}

TEST_F(Loan, AnAnonTakingOverALentPageCountsIt)
{
	struct anon *an = uvm_analloc();
	ASSERT_NE(an, nullptr);
	struct vm_page *pg = uvm_pagealloc(nullptr, 0, nullptr, 0);
	ASSERT_NE(pg, nullptr);
	pg->flags &= (uint16_t)~(PG_BUSY | PG_FAKE);
	// The anon is set without PQ_ANON: it borrows the page and does not own it. The page has no
	// object either, as if that had let go of it.
	pg->uanon = an;
	an->an_page = pg;
	pg->loan_count = 2;	/* the kernel's and the anon's */
	int32_t anon_pages = uvmexp.anon_pages;
	struct vm_page *pgs[1] = {pg};
	// Takes the count from 2 to 1. The one loan left is the anon's, so the anon becomes the owner
	// and that loan is dropped too, which leaves 0.
	uvm_unloan(pgs, 1, UVM_LOAN_TOPAGE);
	EXPECT_TRUE(pg->pqflags & PQ_ANON);
	EXPECT_EQ(pg->loan_count, 0);
	EXPECT_EQ(uvmexp.anon_pages, anon_pages + 1);
	// The anon is freed directly and not through a reference being dropped, so its count is
	// cleared first. As the owner, it takes the page with it.
	an->an_ref = 0;
	uvm_anfree(an);
	EXPECT_TRUE(pg->pqflags & PQ_FREE);
	EXPECT_EQ(uvmexp.anon_pages, anon_pages);
}

TEST_F(Loan, LoansToAnonsShareThePage)
{
	auto *pr = spacefix::new_proc();
	struct vmspace *vm = pr->p.p_vmspace;
	// Page 0 is written next and page 1 stays untouched, which gives the loan both cases.
	spacefix::map_anon(vm, 0x40000, 2, VM_PROT_READ | VM_PROT_WRITE, INH_COPY, true);
	ASSERT_TRUE(poke(vm, 0x40000, 0x44));
	struct anon *anons[2] = {};
	ASSERT_EQ(uvm_loan(&vm->vm_map, 0x40000, 2 * PG, anons, UVM_LOAN_TOANON), 0);
	struct uvm_map_entry *e = at(vm, 0x40000);
	// A page that already has an anon is lent by adding a reference to that anon, and no new one
	// is made.
	EXPECT_EQ(anons[0], amap_lookup(&e->overlay, 0));
	EXPECT_EQ(anons[0]->an_ref, 2);
	EXPECT_FALSE(writable_translation_of(anons[0]->an_page));
	// The untouched page has no anon to share, so a new one is made that borrows the zero page.
	EXPECT_EQ(anons[1]->an_page, tailq_first(&loanzero_object.memq));
	uvm_unloan(anons, 2, UVM_LOAN_TOANON);
	// The loan's reference is gone and the amap's remains.
	EXPECT_EQ(amap_lookup(&e->overlay, 0)->an_ref, 1);
	uvmspace_free(vm);
}

} // namespace
