// The file-backed oracle: a block-mapped file on the RAM test disk, mapped shared and
// private into a process through mmap (and into its forks), read and written through the
// file-cache windows, synced and finally truncated, in seeded random steps against a
// model of each file byte and of each private copy, with the page daemon taking the
// file's pages every few steps. After every step: every mapping and
// every window read agrees with the model, and no clean file page has a writable
// translation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "machine/host.h"
#include "machine/standin_pmap.h"
#include "uvm_fakes.h"
#include "uvm_space_fixture.h"

#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/file.h"
#include "kern/mount.h"
#include "kern/pool.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "miscfs/genfs/genfs.h"
#include "uvm/uvm_bio.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_mmap.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pdaemon.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_vmspace.h"
#include "uvm/uvm_vnode.h"
#include "common/ramdisk.h"

using namespace vx;

namespace {

constexpr int NPAGES = 8;
constexpr size_t FILEBYTES = NPAGES * 4096;
constexpr vx::daddr_t DISKBASE = 64;		/* file block b at DISKBASE + b * 16 */
std::vector<uint8_t> g_disk(1u << 20);

struct OracleFile {
	struct vnode vn {};
	struct genfs_node g {};
	struct mount mnt {};
	struct file fp {};
} *g_of;

int of_bmap(void *v)
{
	auto *ap = static_cast<struct vop_bmap_args *>(v);
	if (ap->a_vpp != nullptr)
		*ap->a_vpp = &g_of->vn;
	/* Four 8 KB blocks, contiguous on the disk. */
	*ap->a_bnp = ap->a_bn < NPAGES / 2 ? DISKBASE + ap->a_bn * 16 : -1;
	if (ap->a_runp != nullptr)
		*ap->a_runp = ap->a_bn < NPAGES / 2 ? (int)(NPAGES / 2 - 1 - ap->a_bn) : 0;
	return 0;
}
int of_strategy(void *v)
{
	ramdisk_strategy(static_cast<struct vop_strategy_args *>(v)->a_bp);
	return 0;
}
int of_getattr(void *v)
{
	auto *ap = static_cast<struct vop_getattr_args *>(v);
	ap->a_vap->va_size = ap->a_vp->v_size;
	ap->a_vap->va_flags = 0;
	return 0;
}
int of_zero(void *) { return 0; }
int of_default(void *) { return EOPNOTSUPP; }
void of_size(struct vnode *vp, off_t size, off_t *eobp, int)
{
	off_t bsize = off_t(1) << vp->v_mount->mnt_fs_bshift;
	*eobp = (size + bsize - 1) & ~(bsize - 1);
}
int of_alloc(struct vnode *, off_t, off_t, int, struct ucred *) { return 0; }
void of_markupdate(struct vnode *, int) {}
const struct genfs_ops of_genfsops = {of_size, of_alloc, genfs_gop_write, of_markupdate};
vop_t g_vector[VNODE_OPS_COUNT];

struct emul g_emul;

void
finish_io()
{
	ramdisk_run();
	while (struct buf *bp = tailq_first(&uvm.aio_done)) {
		tailq_remove(&uvm.aio_done, bp, &buf::b_freelist);
		(*bp->b_iodone)(bp);
	}
}

void
boot_once()
{
	static bool done;
	spacefix::boot();
	if (done)
		return;
	pool_init(&bufpool, sizeof(struct buf), 0, 0, 0, "bufpl", nullptr);
	vn_initialize_syncerd();
	for (auto &slot : g_vector)
		slot = of_default;
	g_vector[vop_getpages_desc.slot] = genfs_getpages;
	g_vector[vop_putpages_desc.slot] = genfs_putpages;
	g_vector[vop_bmap_desc.slot] = of_bmap;
	g_vector[vop_strategy_desc.slot] = of_strategy;
	g_vector[vop_getattr_desc.slot] = of_getattr;
	g_vector[vop_mmap_desc.slot] = of_zero;
	g_emul.e_vm_default_addr = uvm_default_mapaddr;
	ubc_nwins = 16;
	ubc_init();
	done = true;
}

} // namespace

class FileOracle : public ::testing::Test {
protected:
	spacefix::Proc *pr = nullptr;
	OracleFile f;
	std::vector<uint8_t> model;			/* the file's bytes */
	std::map<int, std::vector<uint8_t>> copies;	/* private pages written */
	vaddr_t shared_va = 0, private_va = 0;
	size_t size = FILEBYTES;
	struct vmspace *child = nullptr;			/* the last fork's space */
	std::map<int, std::vector<uint8_t>> child_copies;

	void SetUp() override
	{
		boot_once();
		ramdisk_attach(g_disk.data(), g_disk.size());
		std::mt19937 init(7);
		for (auto &b : g_disk)
			b = (uint8_t)init();
		vxhost::set_sleep_script([](const volatile void *, int, const char *wmesg, int) {
			std::string w(wmesg);
			/* Waits for transfers: the disk's interrupts and "aiodoned" run meanwhile. */
			if (w == "biowait" || w == "genput2" || w == "genput" || w == "uvn_fp2") {
				finish_io();
				return 0;
			}
			throw vxhost::Panic("unexpected sleep " + w);
		});
		g_of = &f;
		f.mnt.mnt_fs_bshift = 13;
		f.mnt.mnt_dev_bshift = 9;
		f.mnt.mnt_flag = MNT_NOATIME;
		f.vn.v_op = g_vector;
		f.vn.v_type = VREG;
		f.vn.v_mount = &f.mnt;
		f.vn.v_data = &f.g;
		f.vn.v_uobj.pgops = &uvm_vnodeops;
		f.vn.v_uobj.uo_refcnt = 1;
		tailq_init(&f.vn.v_uobj.memq);
		list_init(&f.vn.v_dirtyblkhd);
		f.vn.v_size = VSIZENOTSET;
		genfs_node_init(&f.vn, &of_genfsops);
		model.assign(FILEBYTES, 0);
		for (size_t i = 0; i < FILEBYTES; i++)
			model[i] = g_disk[(size_t)DISKBASE * 512 + (i / 8192) * 16 * 512 + i % 8192];
		f.vn.v_size = FILEBYTES;
		f.fp.f_type = FT_VNODE;
		f.fp.f_flags = FF_READ | FF_WRITE;
		f.fp.f_data = &f.vn;

		pr = spacefix::new_proc();
		pr->p.p_emul = &g_emul;
		curlwp = &pr->l;
		(void)spacefix::map_anon(pr->p.p_vmspace, 0x00400000, 1, VM_PROT_READ, INH_COPY, true);
		ASSERT_EQ(uvm_mmap(&pr->p.p_vmspace->vm_map, &shared_va, FILEBYTES, 3, 7,
		    MAP_SHARED, &f.vn, 0, 0), 0);
		ASSERT_EQ(uvm_mmap(&pr->p.p_vmspace->vm_map, &private_va, FILEBYTES, 3, 7,
		    MAP_PRIVATE, &f.vn, 0, 0), 0);
		EXPECT_EQ(f.vn.v_usecount, 3) << "each mapping holds the vnode";
		EXPECT_TRUE(f.vn.v_flag & VWRITEMAP);
	}
	void TearDown() override
	{
		if (child != nullptr)
			uvmspace_free(child);
		uvmspace_free(pr->p.p_vmspace);
		EXPECT_EQ(f.vn.v_usecount, 1) << "the mappings' references were given back";
		/* The windows forget the file; its pages go. */
		for (int i = 0; i < ubc_nwins; i++) {
			struct ubc_map *w = ubc_window(i);
			if (w->uobj == &f.vn.v_uobj) {
				vsize_t one = 1;
				ubc_release(ubc_alloc(w->uobj, w->offset, &one, UBC_RD), UBC_DROPMAP);
			}
		}
		ramdisk_run();
		(void)VOP_PUTPAGES(&f.vn, 0, 0, PGO_FREE | PGO_SYNCIO);
		ramdisk_run();
		if (f.vn.v_flag & VONWORKLST)
			vn_syncer_remove_from_worklist(&f.vn);
		vxhost::set_sleep_script(nullptr);
	}

	/* read(2) and write(2) as a file system does them: through windows. */
	void file_io(size_t off, uint8_t *buf, size_t len, bool write)
	{
		while (len > 0) {
			vsize_t n = len;
			void *win = ubc_alloc(&f.vn.v_uobj, off, &n, write ? UBC_WR : UBC_RD);
			if (write)
				std::memcpy(win, buf, n);
			else
				std::memcpy(buf, win, n);
			ubc_release(win, 0);
			off += n;
			buf += n;
			len -= n;
		}
	}
	/*
	 * The page daemon's turn at the file: its idle pages on the inactive queue (as the
	 * active walk leaves them) and a shortage that wants them all. Dirty ones go to the
	 * file's pager to be written and freed, clean ones are freed; the pages freed.
	 */
	int daemon_put()
	{
		for (struct vm_page *pg = tailq_first(&f.vn.v_uobj.memq); pg != nullptr;
		    pg = tailq_next(pg, &vm_page::listq))
			if ((pg->flags & PG_BUSY) == 0 && pg->wire_count == 0) {
				uvm_pagedeactivate(pg);
				(void)pmap_clear_reference(pg);
			}
		const int32_t target = uvmexp.free_target, file_min = uvmexp.file_min;
		uvmexp.free_target = uvmexp.free + uvmexp.paging + 1;
		uvmexp.file_min = 0;
		const int before = f.vn.v_uobj.uo_npages;
		uvmpd_scan_inactive(&uvm.inactive_queue);
		finish_io();
		uvmexp.free_target = target;
		uvmexp.file_min = file_min;
		return before - f.vn.v_uobj.uo_npages;
	}
	uint8_t user_byte(vaddr_t va, bool *ok)
	{
		uint8_t b = 0;
		*ok = spacefix::peek(pr->p.p_vmspace, va, &b);
		return b;
	}
	void audit(const std::string &step)
	{
		SCOPED_TRACE(step);
		/* Once the transfers in flight are done, no file page stays busy. */
		finish_io();
		for (struct vm_page *pg = tailq_first(&f.vn.v_uobj.memq); pg != nullptr;
		    pg = tailq_next(pg, &vm_page::listq))
			ASSERT_EQ(pg->flags & PG_BUSY, 0) << "page " << pg->offset << " left busy";
		/*
		 * No writable translation of a clean file page, in the process or its child,
		 * while the file is not marked as written through a mapping (once it is, writes
		 * are caught by the modified bits alone).
		 */
		bool mapdirty = (f.vn.v_flag & (VONWORKLST | VWRITEMAPDIRTY)) ==
		    (VONWORKLST | VWRITEMAPDIRTY);
		std::vector<spacefix::Trans> all = spacefix::translations(pr->p.p_vmspace);
		if (child != nullptr) {
			std::vector<spacefix::Trans> more = spacefix::translations(child);
			all.insert(all.end(), more.begin(), more.end());
		}
		for (const auto &t : all) {
			struct vm_page *pg = PHYS_TO_VM_PAGE(t.pa);
			/* Clean: neither marked dirty nor modified through a translation. */
			if (!mapdirty && pg != nullptr && pg->uobject == &f.vn.v_uobj &&
			    (pg->flags & PG_CLEAN) && !vxhost::page_modified(t.pa)) {
				EXPECT_EQ(t.prot & VM_PROT_WRITE, 0) << "clean page " << pg->offset;
			}
		}
		/* A sample of bytes of every page through each path. */
		for (int p = 0; p < NPAGES; p++) {
			for (size_t at : {(size_t)0, (size_t)1234, (size_t)4095}) {
				size_t off = (size_t)p * 4096 + at;
				if (off >= size)
					continue;
				bool ok;
				EXPECT_EQ(user_byte(shared_va + off, &ok), model[off]) << "shared " << off;
				EXPECT_TRUE(ok);
				uint8_t want = copies.count(p) ? copies[p][at] : model[off];
				EXPECT_EQ(user_byte(private_va + off, &ok), want) << "private " << off;
				if (child != nullptr) {
					uint8_t b = 0;
					EXPECT_TRUE(spacefix::peek(child, shared_va + off, &b));
					EXPECT_EQ(b, model[off]) << "child shared " << off;
					want = child_copies.count(p) ? child_copies[p][at] : model[off];
					EXPECT_TRUE(spacefix::peek(child, private_va + off, &b));
					EXPECT_EQ(b, want) << "child private " << off;
				}
				uint8_t b;
				file_io(off, &b, 1, false);
				EXPECT_EQ(b, model[off]) << "read " << off;
			}
		}
	}
};

TEST_F(FileOracle, MappingsReadWriteSyncAndTruncate)
{
	std::mt19937 rng(20261227);
	audit("start");
	int forks = 0, syncs = 0, daemon_freed = 0, failed_invalidates = 0;
	for (int step = 0; step < 300 && !HasFailure(); step++) {
		int op = (int)(rng() % 9);
		size_t off = rng() % size;
		uint8_t v = (uint8_t)rng();
		std::string what = "step " + std::to_string(step) + " op " + std::to_string(op) +
		    " at " + std::to_string(off);
		switch (op) {
		case 0:		/* a store through the shared mapping reaches the file */
			ASSERT_TRUE(spacefix::poke(pr->p.p_vmspace, shared_va + off, v)) << what;
			model[off] = v;
			break;
		case 1: {	/* a store through the private mapping makes its own copy */
			int p = (int)(off / 4096);
			if (!copies.count(p))
				copies[p] = std::vector<uint8_t>(model.begin() + p * 4096,
				    model.begin() + (p + 1) * 4096);
			ASSERT_TRUE(spacefix::poke(pr->p.p_vmspace, private_va + off, v)) << what;
			copies[p][off % 4096] = v;
			break;
		}
		case 2: {	/* write(2) of a short run, seen by every shared mapping */
			size_t len = 1 + rng() % 300;
			if (off + len > size)
				len = size - off;
			std::vector<uint8_t> buf(len);
			for (auto &b : buf)
				b = (uint8_t)rng();
			file_io(off, buf.data(), len, true);
			std::copy(buf.begin(), buf.end(), model.begin() + (long)off);
			break;
		}
		case 3: {	/* msync(MS_SYNC), or the syncer's passes: the disk equals the model */
			if (rng() % 2) {
				ASSERT_EQ(uvm_map_clean(&pr->p.p_vmspace->vm_map, shared_va,
				    shared_va + FILEBYTES, PGO_CLEANIT | PGO_SYNCIO), 0) << what;
			} else {
				/* A pass that found nothing dirty takes the file off the wheel. */
				ASSERT_EQ(VOP_PUTPAGES(&f.vn, 0, 0, PGO_CLEANIT | PGO_SYNCIO), 0);
				ASSERT_EQ(VOP_PUTPAGES(&f.vn, 0, 0, PGO_CLEANIT | PGO_SYNCIO), 0);
				EXPECT_EQ(f.vn.v_flag & (VONWORKLST | VWRITEMAPDIRTY), 0u) << what;
				syncs++;
			}
			for (size_t i = 0; i < FILEBYTES; i++)
				ASSERT_EQ(g_disk[(size_t)DISKBASE * 512 + (i / 8192) * 16 * 512 + i % 8192],
				    model[i]) << what << " disk byte " << i;
			break;
		}
		case 4:		/* madvise(MADV_DONTNEED) over the shared mapping */
			ASSERT_EQ(uvm_map_clean(&pr->p.p_vmspace->vm_map, shared_va,
			    shared_va + FILEBYTES, PGO_DEACTIVATE), 0) << what;
			break;
		case 5:		/* fork: the child inherits the private copies as they are */
			if (child != nullptr)
				uvmspace_free(child);
			child = uvmspace_fork(pr->p.p_vmspace);
			child_copies = copies;
			forks++;
			break;
		case 6:		/* a child's shared store reaches the file */
			if (child == nullptr)
				break;
			ASSERT_TRUE(spacefix::poke(child, shared_va + off, v)) << what;
			model[off] = v;
			break;
		case 7: {	/* a child's private store is its own */
			if (child == nullptr)
				break;
			int p = (int)(off / 4096);
			if (!child_copies.count(p))
				child_copies[p] = std::vector<uint8_t>(model.begin() + p * 4096,
				    model.begin() + (p + 1) * 4096);
			ASSERT_TRUE(spacefix::poke(child, private_va + off, v)) << what;
			child_copies[p][off % 4096] = v;
			break;
		}
		case 8: {	/* msync(MS_INVALIDATE), the disk failing the write at times */
			bool fail = v & 1, sync = v & 2;
			if (fail)
				ramdisk_fail_next(1, EIO);
			ramdisk_log_clear();
			int error = uvm_map_clean(&pr->p.p_vmspace->vm_map, shared_va,
			    shared_va + FILEBYTES, PGO_CLEANIT | PGO_FREE | (sync ? PGO_SYNCIO : 0));
			finish_io();
			ramdisk_fail_next(0, 0);
			int n = 0;
			const struct ramdisk_request *log = ramdisk_log(&n);
			bool wrote = std::any_of(log, log + n, [](const auto &r) { return r.rq_write; });
			/* The asynchronous form learns nothing of the failure; the pages keep it. */
			EXPECT_EQ(error, fail && wrote && sync ? EIO : 0) << what;
			if (fail && wrote)
				failed_invalidates++;
			else
				for (size_t i = 0; i < FILEBYTES; i++)
					ASSERT_EQ(g_disk[(size_t)DISKBASE * 512 + (i / 8192) * 16 * 512 +
					    i % 8192], model[i]) << what << " disk byte " << i;
			break;
		}
		}
		/* Every few steps, whatever the step was, the page daemon takes its share. */
		if (step % 6 == 5) {
			int freed = daemon_put();
			daemon_freed += freed;
			what += " daemon " + std::to_string(freed);
		}
		if (getenv("ORACLE_TRACE"))
			fprintf(stderr, "%s\n", what.c_str());
		audit(what);
	}

	EXPECT_GT(daemon_freed, 20) << "the page daemon's puts freed file pages";
	EXPECT_GT(forks, 10) << "the seed exercises forks";
	EXPECT_GE(syncs, 5) << "and full clean passes";
	EXPECT_GE(failed_invalidates, 5) << "and invalidations whose writes failed";

	/* Truncation to three pages and a byte frees the pages past the new end. */
	ASSERT_EQ(uvm_map_clean(&pr->p.p_vmspace->vm_map, shared_va, shared_va + FILEBYTES,
	    PGO_CLEANIT | PGO_SYNCIO), 0);
	uvm_vnp_setsize(&f.vn, 3 * 4096 + 1);
	size = 3 * 4096 + 1;
	for (struct vm_page *pg = tailq_first(&f.vn.v_uobj.memq); pg != nullptr;
	    pg = tailq_next(pg, &vm_page::listq))
		EXPECT_LT(pg->offset, 4u * 4096) << "a page past the end survived";
	bool ok;
	(void)user_byte(shared_va + 5 * 4096, &ok);
	EXPECT_FALSE(ok) << "a touch past the end fails";
	(void)user_byte(shared_va + 3 * 4096 + 5, &ok);
	EXPECT_TRUE(ok) << "the page holding the end stays";
	if (child != nullptr) {
		uvmspace_free(child);
		child = nullptr;
	}
	for (auto &[p, bytes] : copies)
		if (p >= 4) {
			EXPECT_EQ(user_byte(private_va + (vaddr_t)p * 4096, &ok), bytes[0]);
			EXPECT_TRUE(ok) << "a private copy is the process's own memory";
		}
	audit("truncated");
	/* Growth frees nothing. */
	int resident = f.vn.v_uobj.uo_npages;
	uvm_vnp_setsize(&f.vn, FILEBYTES);
	EXPECT_EQ(f.vn.v_uobj.uo_npages, resident);
}
