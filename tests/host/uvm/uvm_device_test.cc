// The device pager over a test character device (a spare major) whose mmap entry hands
// out pages the test owns and refuses chosen offsets, on the booted VM system; and the
// windows' start-up without cache colours.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "machine/host.h"
#include "machine/standin_pmap.h"
#include "uvm_fakes.h"

#include "kern/systm.h"
#include "kern/conf.h"
#include "kern/domain.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/rootconf.h"
#include "lib/kernel-support/libkern.h"
#include "uvm/uvm_aobj.h"
#include "uvm/uvm_bio.h"
#include "uvm/uvm_device.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_fault.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "host/kern/spec_world.h"

using namespace vx;

namespace {

struct pstats g_pstats;
constexpr vaddr_t UMIN = 0x00400000, UMAX = 0x7fff0000;
constexpr int TESTMAJOR = 40;

/* The device's memory: 8 pages; offsets in g_refused (or past 8 pages) are refused. */
struct vm_page *g_devpages[8];
std::set<int64_t> g_refused;
// Each offset the driver is asked about goes in here before it is checked, refused ones included,
// so an empty list proves the driver was never consulted.
std::vector<int64_t> g_asked;
paddr_t test_mmap(vx::dev_t, off_t off, int)
{
	g_asked.push_back(off);
	if (off < 0 || off >= 8 * 4096 || g_refused.count(off))
		return (paddr_t)-1;
	// The mmap entry answers with a frame number, not an address: offset 8192 picks g_devpages[2],
	// and a page at 0x5000 would be returned as 5. The value -1 is kept for refusal.
	return g_devpages[off / 4096]->pa >> 12;
}
const struct cdevsw test_cdev = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, test_mmap, nullptr, D_OTHER};
// This entry and null_cdev are two different ways of having no mmap: a real function that only
// fails, and no function at all. An attach must refuse both.
const struct cdevsw enodev_cdev = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, enodev, nullptr, D_OTHER};
const struct cdevsw null_cdev = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, D_OTHER};

void
boot_once()
{
	// The VM system is booted once per process and shared by the tests, so whichever test runs
	// first pays for it and the device pages keep their addresses afterwards.
	static bool done;
	if (done)
		return;
	uvmfake::reset_all(16u << 20);
	proc0.p_pid = 1;
	proc0.p_stats = &g_pstats;
	lwp0.l_proc = &proc0;
	lwp0.l_lid = 1;
	lwp0.l_flag |= L_INMEM;
	curlwp = &lwp0;
	uvm_init();
	// The pages belong to no object and can be allocated only once uvm_init has run. They are held
	// for the rest of the program.
	for (auto &pg : g_devpages)
		pg = uvm_pagealloc(nullptr, 0, nullptr, 0);
	done = true;
}

class DevicePager : public ::testing::Test {
protected:
	struct vm_map *map = nullptr;
	vx::dev_t dev = makedev(TESTMAJOR, 3);

	void SetUp() override
	{
		boot_once();
		specworld::reset();
		specworld::cdevs[TESTMAJOR] = &test_cdev;
		g_refused.clear();
		g_asked.clear();
		vxhost::set_sleep_script(nullptr);
		vxhost::sleeps().clear();
		vxhost::set_enter_fail_script(nullptr);
		map = uvm_map_create(pmap_create(), UMIN, UMAX, VM_MAP_PAGEABLE);
	}
	void TearDown() override
	{
		// The scripts may capture locals of the test body, which has already returned, so they are
		// removed before the unmapping below can call them.
		vxhost::set_sleep_script(nullptr);
		vxhost::set_enter_fail_script(nullptr);
		// Unmapping drops the references that the map entries hold on device objects, which the
		// empty-list check below relies on. The map itself is freed last because its pmap field is
		// still needed.
		uvm_unmap1(map, UMIN, UMAX, 0);
		pmap_destroy(map->pmap);
		free(map, M_VMMAP);
		EXPECT_EQ(list_first(&udv_objects), nullptr) << "every device object freed";
		specworld::reset();
	}
	// The reference taken by the attach passes to the map entry, so unmapping the range is the
	// only release needed. The mapping is fixed, so va comes back as given.
	vaddr_t map_device(vaddr_t va, size_t pages, off_t off, int flags = 0)
	{
		struct uvm_object *uobj = udv_attach(&dev, VM_PROT_READ | VM_PROT_WRITE, off,
		    pages * 4096);
		// The fatal ASSERT macros need a function returning void, so a failure here is recorded
		// and the helper carries on.
		EXPECT_NE(uobj, nullptr);
		EXPECT_EQ(uvm_map(map, &va, pages * 4096, uobj, off, 0, UVM_MAPFLAG(VM_PROT_READ |
		    VM_PROT_WRITE, VM_PROT_ALL, INH_SHARE, UVM_ADV_NORMAL, flags | UVM_FLAG_FIXED)), 0);
		return va;
	}
};

TEST_F(DevicePager, UnmappableDevicesAndRanges)
{
	struct Row { const struct cdevsw *sw; off_t off; vsize_t size; std::set<int64_t> refused; const char *what; };
	// In the fourth row offsets 0 and 4096 are good and only 8192 is refused, so it passes only if
	// the attach checks the range to its last page.
	const Row rows[] = {
		{nullptr, 0, 4096, {}, "no switch entry"},
		{&null_cdev, 0, 4096, {}, "a null mmap entry"},
		{&enodev_cdev, 0, 4096, {}, "the mmap-typed enodev"},
		{&test_cdev, 0, 3 * 4096, {2 * 4096}, "a refused last page"},
		{&test_cdev, -4096, 4096, {}, "a negative offset"},
	};
	for (const Row &r : rows) {
		specworld::cdevs[TESTMAJOR] = r.sw;
		g_refused = r.refused;
		EXPECT_EQ(udv_attach(&dev, VM_PROT_READ, r.off, r.size), nullptr) << r.what;
	}
	/* Near 2^63 the end would wrap: refused before the driver sees an offset. */
	specworld::cdevs[TESTMAJOR] = &test_cdev;
	g_asked.clear();
	// The start is 2^63 - 8192 and the size 12288, so the end would be 2^63 + 4096, beyond a
	// signed 64-bit offset.
	EXPECT_EQ(udv_attach(&dev, VM_PROT_READ, 0x7fffffffffffe000LL, 3 * 4096), nullptr);
	EXPECT_TRUE(g_asked.empty());
	for (int64_t off : g_asked)
		EXPECT_GE(off, 0);
}

TEST_F(DevicePager, TwoMappingsShareOneObject)
{
	vaddr_t a = map_device(UMIN, 2, 0);
	// This range starts one page into the device, so its first page is device page 1 and overlaps
	// the second page of the other mapping.
	vaddr_t b = map_device(UMIN + 0x100000, 2, 4096);
	ASSERT_NE(list_first(&udv_objects), nullptr);
	struct udv_object *udv = list_first(&udv_objects);
	EXPECT_EQ(list_next(udv, &udv_object::u_list), nullptr) << "one object per device";
	EXPECT_EQ(udv->u_obj.uo_refcnt, 2);
	/* A fault enters the device's own frame at the centre only. */
	ASSERT_EQ(uvm_fault(map, b, 0, VM_PROT_WRITE), 0);
	uint64_t pa;
	int prot;
	ASSERT_TRUE(vxhost::lookup_translation(map->pmap, b, &pa, &prot));
	EXPECT_EQ(pa, g_devpages[1]->pa);
	EXPECT_TRUE(prot & VM_PROT_WRITE);
	EXPECT_FALSE(vxhost::lookup_translation(map->pmap, b + 4096, &pa, &prot));
	EXPECT_EQ(udv->u_obj.uo_npages, 0) << "the pager owns no pages";
	uvm_unmap1(map, a, a + 2 * 4096, 0);
	EXPECT_EQ(udv->u_obj.uo_refcnt, 1);
	uvm_unmap1(map, b, b + 2 * 4096, 0);
	EXPECT_EQ(list_first(&udv_objects), nullptr);
}

TEST_F(DevicePager, FaultErrors)
{
	/* Copy-on-write: EIO at any offset, the driver never asked. */
	vaddr_t cow = map_device(UMIN, 4, 0, UVM_FLAG_COW);
	// Attaching has already asked the driver about these pages, so the record is cleared to leave
	// only what the faults ask.
	g_asked.clear();
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(uvm_fault(map, cow + (vaddr_t)i * 4096, 0, VM_PROT_READ), EIO) << i;
	EXPECT_TRUE(g_asked.empty());
	/* A page the device refuses at fault time. */
	vaddr_t va = map_device(UMIN + 0x100000, 4, 0);
	// The refusal is set after mapping, since the attach would otherwise fail on this page. Its
	// neighbour, page 2, must still fault in.
	g_refused = {3 * 4096};
	EXPECT_EQ(uvm_fault(map, va + 3 * 4096, 0, VM_PROT_READ), EIO);
	EXPECT_EQ(uvm_fault(map, va + 2 * 4096, 0, VM_PROT_READ), 0);
	/* No switch entry any more: EIO. */
	specworld::cdevs[TESTMAJOR] = nullptr;
	EXPECT_EQ(uvm_fault(map, va, 0, VM_PROT_READ), EIO);
	specworld::cdevs[TESTMAJOR] = &test_cdev;
}

TEST_F(DevicePager, AShortageWaitsAndTheFaultStartsOver)
{
	vaddr_t va = map_device(UMIN, 1, 0);
	int fails = 1;
	// The first call sees 1 > 0 and fails the enter; the second sees 0 and lets it through. One
	// failure therefore means exactly one sleep.
	vxhost::set_enter_fail_script([&] { return fails-- > 0; });
	uvmfake::PageDaemon daemon;
	vxhost::set_sleep_script([](const volatile void *, int, const char *wmesg, int) {
		EXPECT_EQ(std::string(wmesg), "udv_fault");
		return 0;
	});
	ASSERT_EQ(uvm_fault(map, va, 0, VM_PROT_READ), 0);
	ASSERT_EQ(vxhost::sleeps().size(), 1u);
	EXPECT_EQ(vxhost::sleeps()[0].wmesg, "udv_fault");
	uint64_t pa;
	int prot;
	EXPECT_TRUE(vxhost::lookup_translation(map->pmap, va, &pa, &prot));
}

TEST_F(DevicePager, TheLastDetachWaitsForAHold)
{
	struct uvm_object *uobj = udv_attach(&dev, VM_PROT_READ, 0, 4096);
	ASSERT_NE(uobj, nullptr);
	// The cast holds only while the uvm_object is the first member of udv_object.
	auto *udv = reinterpret_cast<struct udv_object *>(uobj);
	// Setting the flag by hand plays another thread in the middle of an attach.
	udv->u_flags |= UDV_HELD;
	// The script runs in place of the sleep, so clearing the hold here is what lets the detach go
	// on. The wanted flag must already be set by then, as it tells the holder that someone is
	// waiting.
	vxhost::set_sleep_script([udv](const volatile void *chan, int, const char *wmesg, int) {
		EXPECT_EQ(std::string(wmesg), "udv_detach");
		EXPECT_EQ(chan, udv);
		EXPECT_TRUE(udv->u_flags & UDV_WANTED);
		udv->u_flags &= ~UDV_HELD;	/* the attach finishes */
		return 0;
	});
	// This drops the only reference, so udv must not be touched afterwards; the checks look only
	// at the list and the sleep record.
	uobj->pgops->op_detach(uobj);
	EXPECT_EQ(list_first(&udv_objects), nullptr);
	EXPECT_EQ(vxhost::sleeps().size(), 1u);
}

TEST_F(DevicePager, AnAttachWaitsForAHeldObject)
{
	struct uvm_object *uobj = udv_attach(&dev, VM_PROT_READ, 0, 4096);
	auto *udv = reinterpret_cast<struct udv_object *>(uobj);
	udv->u_flags |= UDV_HELD;
	vxhost::set_sleep_script([udv](const volatile void *, int, const char *wmesg, int) {
		EXPECT_EQ(std::string(wmesg), "udv_attach");
		udv->u_flags &= ~UDV_HELD;
		return 0;
	});
	EXPECT_EQ(udv_attach(&dev, VM_PROT_READ, 0, 4096), uobj);
	EXPECT_EQ(uobj->uo_refcnt, 2);
	// Both the hold and any wanted mark must be gone once the attach returns.
	EXPECT_EQ(udv->u_flags, 0);
	// Two attaches took two references, so two detaches are needed before TearDown finds the list
	// empty.
	uobj->pgops->op_detach(uobj);
	uobj->pgops->op_detach(uobj);
}

} // namespace

/* This program's windows start without cache colours: one inactive queue. */
TEST(WindowsWithoutColours, OneQueue)
{
	boot_once();
	// The mask has to be in place before ubc_init, which sets the number of queues.
	vxhost::set_prefer_mask(0);
	int saved = ubc_nwins;
	ubc_nwins = 4;
	ubc_init();
	EXPECT_EQ(ubc_nqueues, 1);
	EXPECT_EQ(ubc_winsize, 8192u);
	/* Every window is on the one queue: four stretches of one colour get four windows. */
	struct uvm_object *uobj = uao_create(1 << 20, 0);
	void *va[4];
	for (int i = 0; i < 4; i++) {
		vsize_t len = 1;
		// The stretches are windows 0, 4, 8 and 12 of the object, a stride that would share one
		// queue if there were four colours. With four windows in total, each call must find a free
		// one.
		va[i] = ubc_alloc(uobj, (uint64_t)i * 4 * 8192, &len, UBC_RD);
	}
	for (void *v : va)
		ubc_release(v, UBC_DROPMAP);
	uobj->pgops->op_detach(uobj);
	ubc_nwins = saved;
}
