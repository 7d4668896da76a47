// Swap under pressure with every byte checked: a small machine with swap on the RAM test
// disk, anonymous private and shared memory and an anonymous object in one space, then a
// copy-on-write fork, worked over more pages than memory holds. Every page carries a
// pattern of (writer, address, generation); every read is compared with the model. Each
// wait for memory runs one page-daemon pass as the daemon, and the test completes the
// transfers at the block-I/O level and runs the completion daemon. At every quiescent point
// the swap accounting is audited; at the end the device is removed and every page must
// come back right.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "machine/host.h"
#include "machine/standin_pmap.h"
#include "uvm_fakes.h"
#include "uvm_space_fixture.h"

#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/conf.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/lwp.h"
#include "kern/mount.h"
#include "kern/proc.h"
#include "kern/vnode.h"
#include "machine/intr.h"
#include "uvm/uvm_amap.h"
#include "uvm/uvm_anon.h"
#include "uvm/uvm_aobj.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pdaemon.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_swap.h"
#include "uvm/uvm_swapctl.h"
#include "common/ramdisk.h"
#include "host/kern/spec_world.h"

using namespace vx;

namespace vx {
/* No raw drum I/O here. */
int
physio(void (*)(struct buf *), struct buf *, dev_t, int, void (*)(struct buf *), struct uio *)
{
	throw vxhost::Panic("physio: not used by the pressure test");
}
void minphys(struct buf *) {}
dev_t dumpdev = NODEV;
void cpu_dumpconf() {}
} // namespace vx

namespace {

constexpr int kDiskMajor = 20;
constexpr vaddr_t PG = 4096;
constexpr vaddr_t PRIV = 0x100000, SHARED = 0x2000000, OBJ = 0x4000000;

enum Region { R_PRIV, R_SHARED, R_OBJ };

struct Val {
	int writer = -1;	/* -1: never written (zero) */
	uint32_t gen = 0;
};

uint32_t
word_of(int writer, vaddr_t va, uint32_t gen, int w)
{
	uint32_t x = (uint32_t)writer * 0x9e3779b1u ^ (uint32_t)va * 0x85ebca6bu ^
	    gen * 0xc2b2ae35u ^ (uint32_t)w * 0x27d4eb2fu;
	x ^= x >> 15;
	x *= 0x2c1b3c6du;
	return x ^ (x >> 12);
}

void
fill(uint32_t *buf, const Val &v, vaddr_t va)
{
	for (int w = 0; w < 1024; w++)
		buf[w] = v.writer < 0 ? 0 : word_of(v.writer, va, v.gen, w);
}

struct ucred g_cred;
struct pcred g_pcred;
struct proc g_swapper;	/* who runs swapctl */
struct proc g_daemon_proc;
struct lwp g_daemon_lwp;
struct pstats g_daemon_stats;

class SwapPressure : public ::testing::Test {
protected:
	std::mt19937 rng{55};
	std::vector<uint8_t> disk_bytes;
	struct vnode *disk = nullptr;
	spacefix::Proc *sp[2] = {nullptr, nullptr};
	struct uvm_object *obj = nullptr;
	int npriv = 0, nshared = 0, nobj = 0;
	/* The model: private pages per space, shared and object pages once. */
	std::map<vaddr_t, Val> priv[2];
	std::map<vaddr_t, Val> shared;
	uint32_t next_gen = 1;
	long passes = 0;
	bool in_pass = false;

	void SetUp() override
	{
		spacefix::boot(3u << 20);
		vfsinit();
		bufinit();
		specworld::reset();
		specworld::bdevs[1] = &swap_bdevsw;
		specworld::bdevs[kDiskMajor] = &ramdisk_bdevsw;
		uvm_swap_init();
		ASSERT_EQ(bdevvp(makedev(kDiskMajor, 0), &disk), 0);

		g_cred.cr_ref = 1;
		g_pcred.pc_ucred = &g_cred;
		g_swapper.p_cred = &g_pcred;
		g_daemon_proc.p_stats = &g_daemon_stats;
		g_daemon_proc.p_pid = 2;
		g_daemon_lwp.l_proc = &g_daemon_proc;
		g_daemon_lwp.l_flag |= L_INMEM;
		uvm.daemon_proc = &g_daemon_proc;
		uvmpd_tune();

		/* Twice the free pages now, up to 3.25 times after the fork; swap for all of it. */
		int f = uvmexp.free;
		npriv = f + f / 4;
		nshared = f / 2;
		nobj = f / 4;
		disk_bytes.assign((size_t)(4 * f + 64) * PG, 0);
		ramdisk_attach(disk_bytes.data(), disk_bytes.size());
		vxhost::set_sleep_script([this](const volatile void *chan, int, const char *wmesg,
		    int) {
			std::string w(wmesg);
			if (w == "biowait") {
				complete_io();
				return 0;
			}
			if (chan == &uvmexp.free && !in_pass) {
				daemon_pass();
				return 0;
			}
			throw vxhost::Panic("unexpected sleep " + w);
		});
		ASSERT_EQ(swapctl_vnode(&g_swapper, SWAPCTL_ADD, disk, "/dev/rd0b",
		    sizeof "/dev/rd0b", 0), 0);
		ASSERT_EQ(uvmexp.swpages, 4 * f + 63);
	}
	void TearDown() override
	{
		vxhost::set_sleep_script(nullptr);
		uvm.daemon_proc = nullptr;
	}

	/* The transfers in flight completed at the block-I/O level, then "aiodoned". */
	void complete_io()
	{
		int s = splbio();
		ramdisk_run();
		splx(s);
		while (tailq_first(&uvm.aio_done) != nullptr)
			uvm_aiodone_run_once();
	}

	/* What one wake-up of the daemon does, as the daemon; then the I/O completes. */
	void daemon_pass()
	{
		if (++passes > 200000)
			throw vxhost::Panic("the daemon never frees a page");
		in_pass = true;
		struct lwp *me = curlwp;
		curlwp = &g_daemon_lwp;
		uvmexp.inactive_target = (uvmexp.active + uvmexp.inactive) / 3;
		if (uvmexp.inactive_target <= uvmexp.free_target)
			uvmexp.inactive_target = uvmexp.free_target + 1;
		if (uvmexp.free + uvmexp.paging < uvmexp.free_target ||
		    uvmexp.inactive < uvmexp.inactive_target)
			uvmpd_scan();
		curlwp = me;
		complete_io();
		in_pass = false;
		EXPECT_EQ(uvmexp.paging, 0);
		EXPECT_LE(uvmexp.swpgonly, uvmexp.swpginuse);
	}

	static vaddr_t base(Region r) { return r == R_PRIV ? PRIV : r == R_SHARED ? SHARED : OBJ; }
	int pages(Region r) const { return r == R_PRIV ? npriv : r == R_SHARED ? nshared : nobj; }
	Val &model(int s, Region r, vaddr_t va) { return r == R_PRIV ? priv[s][va] : shared[va]; }

	void write_page(int s, Region r, int i)
	{
		vaddr_t va = base(r) + (vaddr_t)i * PG;
		Val v{s, next_gen++};
		uint32_t buf[1024];
		fill(buf, v, va);
		ASSERT_EQ(vxhost::host_user_write(&sp[s]->p.p_vmspace->vm_map, va, buf, PG), 0)
		    << "space " << s << " va " << std::hex << va;
		model(s, r, va) = v;
	}

	void check_page(int s, Region r, int i)
	{
		vaddr_t va = base(r) + (vaddr_t)i * PG;
		uint32_t got[1024], want[1024];
		ASSERT_EQ(vxhost::host_user_read(&sp[s]->p.p_vmspace->vm_map, va, got, PG), 0)
		    << "space " << s << " va " << std::hex << va;
		const Val &v = model(s, r, va);
		fill(want, v, va);
		for (int w = 0; w < 1024; w++)
			ASSERT_EQ(got[w], want[w]) << "space " << s << " va " << std::hex << va
			    << " word " << std::dec << w << " writer " << v.writer << " gen " << v.gen;
	}

	void check_all(int nspaces)
	{
		for (int s = 0; s < nspaces; s++)
			for (Region r : {R_PRIV, R_SHARED, R_OBJ})
				for (int i = 0; i < pages(r); i++) {
					check_page(s, r, i);
					if (HasFatalFailure())
						return;
				}
	}

	/* The swap accounting at a point where nothing is in flight. */
	void audit(int nspaces)
	{
		complete_io();
		ASSERT_EQ(uvmexp.paging, 0);
		ASSERT_EQ(tailq_first(&uvm.aio_done), nullptr);
		EXPECT_LE(uvmexp.swpgonly, uvmexp.swpginuse);

		int inuse = 0, bad = 0;
		std::vector<struct swapdev *> devs;
		for (struct swappri *spp = list_first(&swap_priority); spp != nullptr;
		    spp = list_next(spp, &swappri::spi_swappri))
			for (struct swapdev *sdp = tailq_first(&spp->spi_swapdev); sdp != nullptr;
			    sdp = tailq_next(sdp, &swapdev::swd_next)) {
				devs.push_back(sdp);
				inuse += sdp->swd_npginuse;
				bad += sdp->swd_npgbad;
			}
		EXPECT_EQ(inuse, uvmexp.swpginuse) << "the devices' slots add up";

		/* Every owner of a slot: the spaces' anons (once each) and the object's pages. */
		std::set<struct anon *> anons;
		for (int s = 0; s < nspaces; s++) {
			struct vm_map *map = &sp[s]->p.p_vmspace->vm_map;
			for (struct uvm_map_entry *e = map->header.next; e != &map->header; e = e->next)
				if (e->overlay.amap != nullptr)
					for (vaddr_t off = 0; off < e->end - e->start; off += PG)
						if (struct anon *an = amap_lookup(&e->overlay, off))
							anons.insert(an);
		}
		int only = 0;
		std::set<int> slots;
		auto own = [&](int slot, bool resident, const char *who) {
			if (slot <= 0)
				return;
			EXPECT_TRUE(slots.insert(slot).second) << "slot " << slot << " held twice";
			bool on_device = false;
			for (struct swapdev *sdp : devs)
				on_device |= slot > sdp->swd_drumoffset &&
				    slot < sdp->swd_drumoffset + sdp->swd_drumsize;
			EXPECT_TRUE(on_device) << who << " slot " << slot << " on no device";
			only += !resident;
		};
		for (struct anon *an : anons)
			own(an->an_swslot, an->an_page != nullptr, "anon");
		for (int i = 0; i < nobj; i++)
			own(uao_find_swslot(obj, i), uvm_pagelookup(obj, (uint64_t)i * PG) != nullptr,
			    "object page");
		EXPECT_EQ(only, uvmexp.swpgonly) << "pages whose only copy is in swap";
		EXPECT_EQ((int)slots.size() + bad, uvmexp.swpginuse) << "no slot without its owner";

		/* Owned pages only: kernel malloc's ownerless pages stay busy for good. */
		for (int s = 0; s < vm_nphysseg; s++)
			for (struct vm_page *pg = vm_physmem[s].pages; pg <= vm_physmem[s].last_page;
			    pg++)
				if (pg->uobject != nullptr || pg->uanon != nullptr) {
					ASSERT_EQ(pg->flags & PG_BUSY, 0) << "page " << std::hex << pg->pa;
				}
	}
};

TEST_F(SwapPressure, EveryPageSurvivesPageOutForkAndRemoval)
{
	sp[0] = spacefix::new_proc();
	struct vmspace *vm = sp[0]->p.p_vmspace;
	spacefix::map_anon(vm, PRIV, npriv, VM_PROT_READ | VM_PROT_WRITE, INH_COPY, true);
	spacefix::map_anon(vm, SHARED, nshared, VM_PROT_READ | VM_PROT_WRITE, INH_SHARE, false);
	obj = uao_create((vsize_t)nobj * PG, 0);
	uao_reference(obj);	/* the test's own, for the audit */
	vaddr_t va = OBJ;
	ASSERT_EQ(uvm_map(&vm->vm_map, &va, (vsize_t)nobj * PG, obj, 0, 0,
	    UVM_MAPFLAG(VM_PROT_READ | VM_PROT_WRITE, VM_PROT_ALL, INH_SHARE, UVM_ADV_NORMAL,
	    UVM_FLAG_FIXED)), 0);

	/* Fill everything once: twice memory's worth, so the daemon must page out. */
	for (Region r : {R_PRIV, R_SHARED, R_OBJ})
		for (int i = 0; i < pages(r); i++)
			ASSERT_NO_FATAL_FAILURE(write_page(0, r, i));
	ASSERT_NO_FATAL_FAILURE(audit(1));
	EXPECT_GT(uvmexp.pd_pageouts, 0);
	ASSERT_NO_FATAL_FAILURE(check_all(1));
	ASSERT_NO_FATAL_FAILURE(audit(1));

	/* A copy-on-write child: it sees the parent's private pages until either writes. */
	sp[1] = spacefix::new_proc();
	uvmspace_free(sp[1]->p.p_vmspace);
	uvm_proc_fork(&sp[0]->p, &sp[1]->p, 0);
	priv[1] = priv[0];
	ASSERT_NO_FATAL_FAILURE(audit(2));

	int pageouts = uvmexp.pd_pageouts, gets = uvmexp.nswget;
	for (int round = 0; round < 6; round++) {
		for (int step = 0; step < 400; step++) {
			int s = (int)(rng() % 2);
			Region r = (Region)(rng() % 3);
			int i = (int)(rng() % (unsigned)pages(r));
			if (rng() % 2)
				ASSERT_NO_FATAL_FAILURE(write_page(s, r, i));
			else
				ASSERT_NO_FATAL_FAILURE(check_page(s, r, i));
		}
		ASSERT_NO_FATAL_FAILURE(audit(2));
	}
	ASSERT_NO_FATAL_FAILURE(check_all(2));
	ASSERT_NO_FATAL_FAILURE(audit(2));
	EXPECT_GT(uvmexp.pd_pageouts, pageouts) << "page-outs went on after the fork";
	EXPECT_GT(uvmexp.nswget, gets) << "and faults brought pages back";

	/*
	 * Removal brings everything back into memory: the child exits and the parent keeps an
	 * eighth of each anonymous region (and the whole object) so that it fits.
	 */
	uvmspace_free(sp[1]->p.p_vmspace);
	delete sp[1];
	sp[1] = nullptr;
	priv[1].clear();
	npriv /= 8;
	nshared /= 8;
	uvm_unmap1(&vm->vm_map, PRIV + (vaddr_t)npriv * PG, SHARED, 0);
	uvm_unmap1(&vm->vm_map, SHARED + (vaddr_t)nshared * PG, OBJ, 0);
	ASSERT_NO_FATAL_FAILURE(audit(1));
	EXPECT_GT(uvmexp.swpgonly, 0) << "some of what is kept is only in swap";
	vref(disk);
	ASSERT_EQ(swapctl_vnode(&g_swapper, SWAPCTL_REMOVE, disk, nullptr, 0, 0), 0);
	vrele(disk);
	EXPECT_EQ(uvmexp.nswapdev, 0);
	EXPECT_EQ(uvmexp.swpginuse, 0);
	EXPECT_EQ(uvmexp.swpgonly, 0);
	ASSERT_NO_FATAL_FAILURE(check_all(1));

	uvmspace_free(sp[0]->p.p_vmspace);
	delete sp[0];
	uao_detach(obj);
}

} // namespace
