// Allocation and freeing dependencies on a soft-dependency mount of a builder image:
// the records the set-ups leave, which blocks are freed when, the pending counters and
// the image the checker sees after a clean unmount.
#include "ffs_disk.h"

#include "kern/namei.h"
#include "kern/param.h"
#include "kern/syncer.h"
#include "miscfs/genfs/genfs.h"
#include "ufs/ffs/softdep.h"

namespace {

using namespace ffsdisk;

class SoftdepAlloc : public FfsDisk {
protected:
	void SetUp() override
	{
		FfsDisk::SetUp();
		disk_sleeps();
	}
	/* Waits the dependency code may take run the disk, as the other tests' do. */
	static void disk_sleeps()
	{
		vxhost::set_sleep_script([](const volatile void *, int, const char *, int) {
			ramdisk_run();
			aiodone_drain();
			return 0;
		});
	}
	void TearDown() override
	{
		leave();
		FfsDisk::TearDown();
	}
	void mount_sd(std::vector<ffstool::Entry> entries, bool ufs2 = true,
	    size_t image_bytes = 8 << 20)
	{
		image([&](ffstool::BuildParams &p) {
			p.ufs2 = ufs2;
			p.softdep = true;
			p.image_size = image_bytes;
		}, entries);
		ASSERT_EQ(mount(MNT_SOFTDEP, &mp_), 0);
		ASSERT_TRUE(mp_->mnt_flag & MNT_SOFTDEP);
		ump_ = VFSTOUFS(mp_);
		fs_ = ump_->um_super;
		geom_sb_ = *fs_;
	}
	void enter()
	{
		struct vnode *root;
		ASSERT_EQ(mp_->mnt_op->vfs_root(mp_, &root), 0);
		VOP_UNLOCK(root, 0);
		saved_cwd_ = g_cwdi.cwdi_curdir;
		g_cwdi.cwdi_curdir = root;
	}
	void leave()
	{
		if (saved_cwd_ != nullptr) {
			vrele(g_cwdi.cwdi_curdir);
			g_cwdi.cwdi_curdir = saved_cwd_;
			saved_cwd_ = nullptr;
		}
	}
	/* A new regular file in the root, as the create call makes it; held unlocked. */
	struct vnode *create(const char *name)
	{
		enter();
		struct lookup_request n = {};
		n.path = name;
		n.segment = UIO_SYSSPACE;
		n.component.nameiop = CREATE;
		n.component.flags = LOCK_PARENT | SAVE_NAME;
		n.component.proc = &g_proc;
		n.component.cred = &g_cred;
		EXPECT_EQ(namei(&n), 0);
		EXPECT_EQ(n.vp, nullptr);
		struct vattr va;
		vattr_null(&va);
		va.va_type = VREG;
		va.va_mode = 0644;
		int error = VOP_CREATE(n.dvp, &n.vp, &n.component, &va);
		pnbuf_release(&n.component);
		leave();
		EXPECT_EQ(error, 0);
		if (error)
			return nullptr;
		VOP_UNLOCK(n.vp, 0);
		held_.push_back(n.vp);
		return n.vp;
	}
	int unlink(const char *name)
	{
		enter();
		struct lookup_request n = {};
		n.path = name;
		n.segment = UIO_SYSSPACE;
		n.component.nameiop = DELETE;
		n.component.flags = LOCK_PARENT | LOCK_LEAF | SAVE_NAME;
		n.component.proc = &g_proc;
		n.component.cred = &g_cred;
		int error = namei(&n);
		if (error == 0) {
			error = VOP_REMOVE(n.dvp, n.vp, &n.component);
			pnbuf_release(&n.component);
		}
		leave();
		return error;
	}
	int nd(struct lookup_request &n, uint32_t op, uint32_t flags, const char *path)
	{
		n = {};
		n.path = path;
		n.segment = UIO_SYSSPACE;
		n.component.nameiop = op;
		n.component.flags = flags;
		n.component.proc = &g_proc;
		n.component.cred = &g_cred;
		return namei(&n);
	}
	/* Name-space calls as the system calls make them, from the file system's root. */
	int mkdir(const char *path)
	{
		enter();
		struct lookup_request n;
		int error = nd(n, CREATE, LOCK_PARENT | SAVE_NAME | CREATE_DIR, path);
		if (error == 0) {
			struct vattr va;
			vattr_null(&va);
			va.va_type = VDIR;
			va.va_mode = 0755;
			error = VOP_MKDIR(n.dvp, &n.vp, &n.component, &va);
			pnbuf_release(&n.component);
			if (error == 0)
				vput(n.vp);
		}
		leave();
		return error;
	}
	int rmdir(const char *path)
	{
		enter();
		struct lookup_request n;
		int error = nd(n, DELETE, LOCK_PARENT | LOCK_LEAF | SAVE_NAME, path);
		if (error == 0) {
			error = VOP_RMDIR(n.dvp, n.vp, &n.component);
			pnbuf_release(&n.component);
		}
		leave();
		return error;
	}
	int rename(const char *from, const char *to)
	{
		enter();
		struct lookup_request f, t;
		int error = nd(f, DELETE, WANT_PARENT | SAVE_START, from);
		if (error == 0) {
			error = nd(t, RENAME, LOCK_PARENT | LOCK_LEAF | NO_CACHE | SAVE_START |
			    (f.vp->v_type == VDIR ? CREATE_DIR : 0), to);
			if (error == 0) {
				error = VOP_RENAME(f.dvp, f.vp, &f.component, t.dvp, t.vp, &t.component);
				release_start(&t);
			} else {
				abortop(f.dvp, &f.component);
				vrele(f.dvp);
				vrele(f.vp);
			}
			release_start(&f);
		}
		leave();
		return error;
	}
	/* What the syncer does in a few passes: metadata out, the work list run. */
	void settle()
	{
		for (int i = 0; i < 4; i++) {
			EXPECT_EQ(ffs_sync(mp_, MNT_WAIT, &g_cred, &g_proc), 0);
			run_worklist();
		}
	}
	struct inodedep *find_inodedep(uint32_t ino)
	{
		struct inodedep *inodedep = nullptr;
		softdep_acquire();
		(void)inodedep_get(fs_, ino, 0, &inodedep);
		softdep_release();
		return inodedep;
	}
	static std::vector<struct allocdirect *> newinoupdt(struct inodedep *inodedep)
	{
		std::vector<struct allocdirect *> v;
		for (struct allocdirect *a = tailq_first(&inodedep->id_newinoupdt); a != nullptr;
		    a = tailq_next(a, &allocdirect::ad_link))
			v.push_back(a);
		return v;
	}
	static std::vector<struct workitem *> worklist()
	{
		std::vector<struct workitem *> v;
		for (struct workitem *wk = worklist_head; wk != nullptr; wk = wk->wi_next)
			v.push_back(wk);
		return v;
	}
	static bool worklist_frees(int64_t bno)
	{
		for (struct workitem *wk : worklist())
			if (wk->wi_type == D_FREEFRAG && WK_FREEFRAG(wk)->ff_bno == bno)
				return true;
		return false;
	}
	/* Whether every fragment of the run is free in its group's map, on the disk or in
	 * the cache. */
	bool run_free(int64_t bno, int frags)
	{
		uint32_t g = (uint32_t)(bno / fs_->fs_frags_per_cg);
		struct buf *bp;
		EXPECT_EQ(bread(ump_->um_dev_vnode, fs_fsbtodb(fs_, fs_cg_block(fs_, g)),
		    fs_->fs_cg_size, NOCRED, &bp), 0);
		struct cylinder_group *cg = reinterpret_cast<struct cylinder_group *>(bp->b_data);
		const uint8_t *map = cg_free_map(cg);
		bool all = true;
		for (int i = 0; i < frags; i++) {
			int64_t f = bno % fs_->fs_frags_per_cg + i;
			all = all && (map[f / 8] >> (f % 8) & 1);
		}
		brelse(bp);
		return all;
	}
	int64_t alloc(struct inode *ip, long size)
	{
		int64_t bn = 0;
		EXPECT_EQ(ffs_alloc(ip, 0, 0, (int)size, &g_cred, &bn), 0);
		return bn;
	}
	void add_blocks(struct inode *ip, int64_t units)
	{
		if (ino_ufs1(ip))
			ip->i_ondisk->d1.dn_blocks += (int32_t)units;
		else
			ip->i_ondisk->d2.dn_blocks += units;
	}
	void set_blocks(struct inode *ip, int64_t units)
	{
		if (ino_ufs1(ip))
			ip->i_ondisk->d1.dn_blocks = (int32_t)units;
		else
			ip->i_ondisk->d2.dn_blocks = units;
	}
	void set_direct(struct inode *ip, int i, int64_t bn)
	{
		if (ino_ufs1(ip))
			ip->i_ondisk->d1.dn_direct[i] = (int32_t)bn;
		else
			ip->i_ondisk->d2.dn_direct[i] = bn;
	}
	void run_worklist()
	{
		ramdisk_run();
		aiodone_drain();
		(void)softdep_process_worklist(nullptr);
	}
	int update(struct vnode *vp)
	{
		VTOI(vp)->i_state |= INODE_CHANGE_PENDING | INODE_UPDATE_PENDING;
		(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
		int error = VOP_UPDATE(vp, nullptr, nullptr, UPDATE_WAIT);
		VOP_UNLOCK(vp, 0);
		ramdisk_run();
		aiodone_drain();
		return error;
	}
	int64_t inode_dev_block(uint32_t ino) const
	{
		return fs_fsbtodb(fs_, fs_inode_block(fs_, ino));
	}
	/* Drops a cached device block, so the next read goes to the disk. */
	void evict(int64_t dev_blk)
	{
		struct buf *bp = getblk(ump_->um_dev_vnode, dev_blk, fs_->fs_block_size, 0, 0);
		ASSERT_FALSE(bp->b_flags & B_DELWRI);
		bp->b_flags |= B_INVAL | B_NOCACHE;
		brelse(bp);
	}

	struct vnode *saved_cwd_ = nullptr;
};

/* Replacing a run with itself (a fragment grown in place) needs no later free. */
TEST_F(SoftdepAlloc, FragmentGrownInPlaceHasNoFreefrag)
{
	mount_sd({regular("/f", pattern(1024, 1))});
	struct vnode *vp = open("f");
	struct inode *ip = VTOI(vp);
	int64_t old = ino_direct(ip, 0);
	ASSERT_TRUE(run_free(old + 1, 1)) << "the fragment after the file is free";
	std::string more = pattern(1024, 2);
	ASSERT_EQ(write(vp, 1024, more), 0);
	ASSERT_EQ(ino_direct(ip, 0), old) << "grown in place";
	struct inodedep *inodedep = find_inodedep(ip->i_inum);
	ASSERT_NE(inodedep, nullptr);
	auto ads = newinoupdt(inodedep);
	ASSERT_EQ(ads.size(), 1u);
	EXPECT_EQ(ads[0]->ad_newbno, old);
	EXPECT_EQ(ads[0]->ad_oldbno, old);
	EXPECT_EQ(ads[0]->ad_newlen, 2048);
	EXPECT_EQ(ads[0]->ad_oldlen, 1024);
	EXPECT_EQ(ads[0]->ad_fragfree, nullptr);
	ASSERT_EQ(fsync(vp), 0);
	auto r = unmount_and_check();
	expect_manifest(r, entries_with({changed("/f", pattern(1024, 1) + more)}));
}

/*
 * Two reallocations of one direct pointer before the inode is written merge into one
 * record that remembers the oldest run; the middle run was never on disk and is freed
 * through the work list, the oldest only after the inode names the newest.
 */
TEST_F(SoftdepAlloc, SuccessiveReallocationsMerge)
{
	for (bool ufs2 : {true, false}) {
		SCOPED_TRACE(ufs2 ? "UFS2" : "UFS1");
		mount_sd({regular("/f", pattern(1024, 3), 1234)}, ufs2);
		struct vnode *vp = open("f");
		struct inode *ip = VTOI(vp);
		const int64_t x = ino_direct(ip, 0);
		const int64_t a = alloc(ip, 2048), b = alloc(ip, 3072);
		ASSERT_FALSE(run_free(a, 2));
		struct buf *bp = getblk(vp, 0, 3072, 0, 0);
		std::string data = pattern(3072, 4);
		std::memcpy(bp->b_data, data.data(), data.size());

		softdep_setup_allocdirect(ip, 0, a, x, 2048, 1024, bp);
		struct inodedep *inodedep = find_inodedep(ip->i_inum);
		ASSERT_NE(inodedep, nullptr);
		auto ads = newinoupdt(inodedep);
		ASSERT_EQ(ads.size(), 1u);
		ASSERT_NE(ads[0]->ad_fragfree, nullptr);
		EXPECT_EQ(ads[0]->ad_fragfree->ff_bno, x);
		EXPECT_EQ(ads[0]->ad_fragfree->ff_len, 1024);
		EXPECT_EQ(ads[0]->ad_fragfree->ff_item.wi_type, D_FREEFRAG);
		EXPECT_EQ(ads[0]->ad_fragfree->ff_item.wi_state, 1234u) << "the owner's id";

		softdep_setup_allocdirect(ip, 0, b, a, 3072, 2048, bp);
		ads = newinoupdt(inodedep);
		ASSERT_EQ(ads.size(), 1u) << "merged";
		EXPECT_EQ(ads[0]->ad_newbno, b);
		EXPECT_EQ(ads[0]->ad_oldbno, x);
		EXPECT_EQ(ads[0]->ad_newlen, 3072);
		EXPECT_EQ(ads[0]->ad_oldlen, 1024);
		ASSERT_NE(ads[0]->ad_fragfree, nullptr);
		EXPECT_EQ(ads[0]->ad_fragfree->ff_bno, x);
		EXPECT_TRUE(worklist_frees(a)) << "the middle run waits on the work list";
		EXPECT_FALSE(worklist_frees(x));
		EXPECT_FALSE(run_free(a, 2));
		(void)softdep_process_worklist(nullptr);
		EXPECT_TRUE(run_free(a, 2));
		EXPECT_FALSE(run_free(x, 1)) << "the disk inode still names the oldest run";

		set_direct(ip, 0, b);
		ino_set_size(ip, 3072);
		set_blocks(ip, 3072 / 512);
		ip->i_state |= INODE_CHANGE_PENDING | INODE_UPDATE_PENDING;
		bdwrite(bp);
		ASSERT_EQ(fsync(vp), 0);
		auto r = unmount_and_check();
		expect_manifest(r, entries_with({changed("/f", data)}));
	}
}

/* Records of one inode stay ordered by block whatever the order of allocation. */
TEST_F(SoftdepAlloc, DirectRecordsKeptInBlockOrder)
{
	mount_sd({regular("/f", "")});
	struct vnode *vp = open("f");
	struct inode *ip = VTOI(vp);
	const long bs = fs_->fs_block_size;
	std::string data;
	for (int lbn : {0, 1, 2, 3})
		data += pattern((size_t)bs, 10 + lbn);
	for (int lbn : {2, 0, 3, 1}) {
		int64_t bn = alloc(ip, bs);
		struct buf *bp = getblk(vp, lbn, (int)bs, 0, 0);
		std::memcpy(bp->b_data, data.data() + lbn * bs, (size_t)bs);
		softdep_setup_allocdirect(ip, lbn, bn, 0, bs, 0, bp);
		set_direct(ip, lbn, bn);
		bdwrite(bp);
	}
	struct inodedep *inodedep = find_inodedep(ip->i_inum);
	ASSERT_NE(inodedep, nullptr);
	std::vector<int64_t> order;
	for (struct allocdirect *a : newinoupdt(inodedep))
		order.push_back(a->ad_blkidx);
	EXPECT_EQ(order, (std::vector<int64_t>{0, 1, 2, 3}));
	ino_set_size(ip, 4 * bs);
	ip->i_state |= INODE_CHANGE_PENDING | INODE_UPDATE_PENDING;
	ASSERT_EQ(fsync(vp), 0);
	auto r = unmount_and_check();
	expect_manifest(r, entries_with({changed("/f", data)}));
}

TEST_F(SoftdepAlloc, MergePanicNamesBothRecords)
{
	struct allocdirect n = {}, o = {};
	n.ad_oldbno = 5;
	n.ad_blkidx = 3;
	n.ad_oldlen = 1024;
	o.ad_newbno = 6;
	o.ad_newlen = 2048;
	std::string why;
	vxhost::console_clear();
	try {
		allocdirect_merge(nullptr, &n, &o);
	} catch (const vxhost::Panic &p) {
		why = std::string(p.what()) + "|" + vxhost::console();
	}
	EXPECT_NE(why.find("allocdirect_merge: ob 5 != nb 6 || lbn 3 >= 12 ||\nosize 1024 != nsize 2048"),
	    std::string::npos) << why;
}

/*
 * A data pointer under an indirect block replaced twice before the indirect block is
 * written: the middle block is freed at once, the safe copy keeps the pointer the disk
 * has (or 0 for a new slot), and after the writes the oldest block is free.
 */
TEST_F(SoftdepAlloc, IndirectPointerReplacedTwice)
{
	for (bool ufs2 : {true, false}) {
		SCOPED_TRACE(ufs2 ? "UFS2" : "UFS1");
		const size_t bs = 8192;
		std::string data = pattern(13 * bs, 20);
		mount_sd({regular("/f", data)}, ufs2);
		struct vnode *vp = open("f");
		struct inode *ip = VTOI(vp);
		int64_t x;
		(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
		ASSERT_EQ(VOP_BMAP(vp, 12, nullptr, &x, nullptr), 0);
		struct buf *ibp;
		ASSERT_EQ(bread(vp, -12, (int)bs, NOCRED, &ibp), 0);
		VOP_UNLOCK(vp, 0);
		x = (x >> fs_->fs_frag_to_dev_shift);
		auto slot = [&](struct buf *bp, int i) -> int64_t {
			return ufs2 ? reinterpret_cast<int64_t *>(bp->b_data)[i] :
			    (int64_t)reinterpret_cast<uint32_t *>(bp->b_data)[i];
		};
		auto set_slot = [&](struct buf *bp, int i, int64_t v) {
			if (ufs2)
				reinterpret_cast<int64_t *>(bp->b_data)[i] = v;
			else
				reinterpret_cast<int32_t *>(bp->b_data)[i] = (int32_t)v;
		};
		ASSERT_EQ(slot(ibp, 0), x);
		const int64_t units0 = ino_blocks(ip);

		std::string d12 = pattern(bs, 21), d13 = pattern(bs, 22);
		struct buf *dbp = getblk(vp, 12, (int)bs, 0, 0);
		std::memcpy(dbp->b_data, d12.data(), bs);
		const int64_t b = alloc(ip, (long)bs);
		/* With a quarter of the cache held, making the copy waits for one to go. */
		softdep_lockedbufs = (int)(nbuf / 4);
		int throttled = 0;
		vxhost::set_sleep_script([&](const volatile void *, int, const char *w, int) {
			if (std::string(w) == "softdbufs") {
				throttled++;
				softdep_lockedbufs = 0;
			}
			ramdisk_run();
			aiodone_drain();
			return 0;
		});
		softdep_setup_allocindir_page(ip, 12, ibp, 0, b, x, dbp);
		disk_sleeps();
		EXPECT_EQ(throttled, 1);
		set_slot(ibp, 0, b);
		const int64_t c = alloc(ip, (long)bs);
		const int64_t free_before = free_frags();
		softdep_setup_allocindir_page(ip, 12, ibp, 0, c, b, dbp);
		set_slot(ibp, 0, c);
		EXPECT_TRUE(run_free(b, fs_->fs_frags_per_block)) << "the middle block at once";
		EXPECT_EQ(free_frags(), free_before + fs_->fs_frags_per_block);
		EXPECT_FALSE(worklist_frees(b));

		struct buf *dbp2 = getblk(vp, 13, (int)bs, 0, 0);
		std::memcpy(dbp2->b_data, d13.data(), bs);
		const int64_t e = alloc(ip, (long)bs);
		softdep_setup_allocindir_page(ip, 13, ibp, 1, e, 0, dbp2);
		set_slot(ibp, 1, e);

		struct indirdep *indirdep = nullptr;
		for (struct workitem *wk = ibp->b_dep.lh_first; wk != nullptr; wk = wk->wi_next)
			if (wk->wi_type == D_INDIRDEP)
				indirdep = WK_INDIRDEP(wk);
		ASSERT_NE(indirdep, nullptr);
		EXPECT_EQ(indirdep->ir_item.wi_state & (ATTACHED | PTR32),
		    ufs2 ? ATTACHED : (ATTACHED | PTR32));
		std::vector<std::pair<int, int64_t>> pending;
		for (struct allocindir *a = indirdep->ir_pending.lh_first; a != nullptr;
		    a = a->ai_link.le_next) {
			pending.push_back({a->ai_slot, a->ai_oldbno});
			if (a->ai_slot == 0) {
				EXPECT_EQ(a->ai_newbno, c);
				ASSERT_NE(a->ai_fragfree, nullptr);
				EXPECT_EQ(a->ai_fragfree->ff_bno, x);
			} else {
				EXPECT_EQ(a->ai_fragfree, nullptr);
			}
		}
		std::sort(pending.begin(), pending.end());
		EXPECT_EQ(pending, (std::vector<std::pair<int, int64_t>>{{0, x}, {1, 0}}));
		EXPECT_EQ(slot(indirdep->ir_copybuf, 0), x) << "the copy has what the disk has";
		EXPECT_EQ(slot(indirdep->ir_copybuf, 1), 0);
		EXPECT_EQ(slot(ibp, 0), c) << "the buffer keeps the real pointers";
		EXPECT_EQ(softdep_lockedbufs, 1) << "the copy is held busy";

		ino_set_size(ip, 14 * bs);
		set_blocks(ip, units0 + (int64_t)bs / 512);
		ip->i_state |= INODE_CHANGE_PENDING | INODE_UPDATE_PENDING;
		bdwrite(dbp);
		bdwrite(dbp2);
		bdwrite(ibp);
		ASSERT_EQ(fsync(vp), 0);
		auto r = unmount_and_check();
		std::string want = data;
		std::memcpy(want.data() + 12 * bs, d12.data(), bs);
		want += d13;
		expect_manifest(r, entries_with({changed("/f", want)}));
		EXPECT_EQ(softdep_lockedbufs, 0);
	}
}

/*
 * The throttle on busy buffers held for the dependency code: at a quarter of the cache
 * a caller pushes the syncer and waits in "softdbufs", unless it is a system process or
 * the mount begins a suspension.
 */
TEST_F(SoftdepAlloc, LockedBufferThrottle)
{
	mount_sd({regular("/f", "x")});
	struct inode *ip = VTOI(open("f"));
	const int limit = (int)(nbuf / 4);
	ASSERT_GT(limit, 1);
	struct Row {
		const char *what;
		int start;		/* count before the call */
		bool system;
		bool suspend;		/* the mount starts suspending during the wait */
		int sleeps;
	} rows[] = {
		{"below the ceiling", limit - 3, false, false, 0},
		{"at the ceiling, released while asleep", limit, false, false, 1},
		{"system process", limit, true, false, 0},
		{"suspension begins", limit + 3, false, true, 1},
	};
	for (const Row &row : rows) {
		SCOPED_TRACE(row.what);
		softdep_lockedbufs = row.start;
		const int saved_flag = g_proc.p_flag;
		if (row.system)
			g_proc.p_flag |= P_SYSTEM;
		const long rush0 = syncer_rush_requests;
		syncer_rush = 0;
		vxhost::sleeps().clear();
		vxhost::set_sleep_script([&](const volatile void *, int, const char *, int) {
			if (row.suspend)
				mp_->mnt_iflag |= IMNT_SUSPEND;
			else
				softdep_lockedbufs = limit - 1;
			return EWOULDBLOCK;
		});
		const int before_call = softdep_lockedbufs;
		lockedbufs_adjust(ip, 1, true);
		auto &s = vxhost::sleeps();
		ASSERT_EQ((int)s.size(), row.sleeps);
		for (auto &rec : s) {
			EXPECT_EQ(rec.wmesg, "softdbufs");
			EXPECT_EQ(rec.pri, 16);
			EXPECT_EQ(rec.timo, hz * 10 / 1000);
			EXPECT_EQ(rec.chan, &softdep_lockedbufs);
		}
		const bool pushed = syncer_rush_requests > rush0;
		EXPECT_EQ(pushed, row.start >= limit) << "the syncer is pushed at the ceiling";
		const int after_wait = row.sleeps > 0 && !row.suspend ? limit - 1 : before_call;
		EXPECT_EQ(softdep_lockedbufs, after_wait + 1);
		/* Releasing wakes the waiters only below the ceiling. */
		vxhost::wakeups().clear();
		lockedbufs_adjust(nullptr, -1, false);
		bool woke = std::count(vxhost::wakeups().begin(), vxhost::wakeups().end(),
		    (const volatile void *)&softdep_lockedbufs) > 0;
		EXPECT_EQ(woke, after_wait + 1 < limit);
		g_proc.p_flag = saved_flag;
		mp_->mnt_iflag &= ~IMNT_SUSPEND;
	}
	softdep_lockedbufs = 0;
	disk_sleeps();
	(void)unmount_and_check();
}

/*
 * Truncation to 0 of a file whose inode is on the disk: nothing is freed until the
 * zeroed inode is written; then the work list frees exactly the file's blocks and the
 * pending count is back where it was.
 */
TEST_F(SoftdepAlloc, TruncationWaitsForTheZeroedInode)
{
	for (bool ufs2 : {true, false}) {
		SCOPED_TRACE(ufs2 ? "UFS2" : "UFS1");
		/* Direct blocks, a fragment tail and one indirect block. */
		std::string data = pattern(14 * 8192 + 1500, 30);
		mount_sd({regular("/f", data), regular("/g", "keep")}, ufs2);
		struct vnode *vp = open("f");
		struct inode *ip = VTOI(vp);
		const int64_t units = ino_blocks(ip);
		const int64_t frags = units * 512 / fs_->fs_frag_size;
		const int64_t pending0 = fs_->fs_pending_blocks, free0 = free_frags();
		vxhost::console_clear();
		ASSERT_EQ(truncate(vp, 0), 0);
		EXPECT_EQ(ino_blocks(ip), 0);
		EXPECT_EQ(fs_->fs_pending_blocks, pending0 + units);
		run_worklist();
		EXPECT_EQ(free_frags(), free0) << "nothing freed before the inode is on disk";
		ASSERT_EQ(update(vp), 0);
		EXPECT_EQ(free_frags(), free0) << "the freeing runs from the work list";
		run_worklist();
		EXPECT_EQ(free_frags(), free0 + frags);
		EXPECT_EQ(fs_->fs_pending_blocks, pending0);
		EXPECT_EQ(vxhost::console().find("block count"), std::string::npos)
		    << vxhost::console();
		auto r = unmount_and_check();
		expect_manifest(r, entries_with({changed("/f", "")}));
	}
}

/*
 * Truncation of a file whose indirect blocks still hold pointers the disk has not seen:
 * the discarded indirect buffer is read back from its safe copy and every block of the
 * file is freed exactly once.
 */
TEST_F(SoftdepAlloc, TruncationFreesPendingIndirectBlocksFromTheirCopy)
{
	struct Row {
		const char *what;
		size_t base;	/* bytes in the image */
		size_t grown;	/* bytes after the writes */
	} rows[] = {
		{"new indirect block", 12 * 8192, 14 * 8192 + 300},
		{"indirect block on disk gains pointers", 13 * 8192, 15 * 8192},
		/* 1024 pointers in an 8 KiB block of a UFS2 file system. */
		{"second level", (12 + 1024) * 8192, (12 + 1024 + 2) * 8192},
	};
	for (const Row &row : rows) {
		SCOPED_TRACE(row.what);
		mount_sd({regular("/f", pattern(row.base, 70)), regular("/g", "keep")}, true,
		    14 << 20);
		struct vnode *vp = open("f");
		struct inode *ip = VTOI(vp);
		const int64_t free0 = free_frags(), pending0 = fs_->fs_pending_blocks;
		const int64_t units0 = ino_blocks(ip);
		ASSERT_EQ(write(vp, (off_t)row.base, pattern(row.grown - row.base, 71)), 0);
		ASSERT_GT(softdep_lockedbufs, 0) << "a safe copy is held";
		const int64_t units = ino_blocks(ip);
		ASSERT_GT(units, units0);
		ASSERT_EQ(truncate(vp, 0), 0);
		ASSERT_EQ(update(vp), 0);
		run_worklist();
		EXPECT_EQ(free_frags(), free0 + units0 * 512 / fs_->fs_frag_size);
		EXPECT_EQ(fs_->fs_pending_blocks, pending0);
		EXPECT_EQ(softdep_lockedbufs, 0) << "the copies are released";
		EXPECT_EQ(vxhost::console().find("block count"), std::string::npos)
		    << vxhost::console();
		auto r = unmount_and_check();
		expect_manifest(r, entries_with({changed("/f", "")}));
	}
}

/*
 * An indirect block that cannot be read when its file's blocks are freed: the error is
 * reported, what it names stays allocated (a leak), everything else is freed, the
 * indirect block itself included, and no buffer stays held.
 */
TEST_F(SoftdepAlloc, UnreadableIndirectBlockLeaksOnlyWhatItNames)
{
	const size_t bs = 8192;
	mount_sd({regular("/f", pattern(14 * bs, 90)), regular("/g", "keep")});
	struct vnode *vp = open("f");
	struct inode *ip = VTOI(vp);
	const int64_t ind = ino_indirect(ip, 0);
	ASSERT_NE(ind, 0);
	const int64_t free0 = free_frags(), pending0 = fs_->fs_pending_blocks;
	const int64_t fpb = fs_->fs_frags_per_block;
	ASSERT_EQ(truncate(vp, 0), 0);
	ramdisk_fail_block(fs_fsbtodb(fs_, ind), EIO);
	vxhost::console_clear();
	ASSERT_EQ(update(vp), 0);
	run_worklist();
	ramdisk_clear_faults();
	const std::string &con = vxhost::console();
	EXPECT_NE(con.find("handle_workitem_freeblks: got error 5 while accessing filesystem\n"),
	    std::string::npos) << con;
	EXPECT_NE(con.find("handle_workitem_freeblocks: block count\n"), std::string::npos) << con;
	/* Twelve direct blocks and the indirect block come back; the two under it do not. */
	EXPECT_EQ(free_frags(), free0 + 13 * fpb);
	EXPECT_TRUE(run_free(ind, (int)fpb));
	EXPECT_EQ(fs_->fs_pending_blocks, pending0 + 2 * (int64_t)bs / 512);
	EXPECT_EQ(softdep_lockedbufs, 0);
	fs_->fs_pending_blocks = pending0;
	give_back();
	ASSERT_EQ(unmount(mp_, 0), 0);
	mp_ = nullptr;
	ffstool::CheckOptions opt;
	opt.allow_leaks = true;
	auto r = ffstool::check_image(g_disk.data(), img_.size(), opt);
	for (auto &f : r.findings)
		EXPECT_NE(f.severity, ffstool::Severity::error) << f.line();
	EXPECT_EQ(r.exit_code(), 1) << "leaks only";
}

/* A file whose inode never reached the disk gives its blocks back at once. */
TEST_F(SoftdepAlloc, TruncationOfAnUnwrittenInodeFreesAtOnce)
{
	mount_sd({regular("/g", "keep")});
	const int64_t pending0 = fs_->fs_pending_blocks, free0 = free_frags();
	struct vnode *vp = create("n");
	ASSERT_NE(vp, nullptr);
	struct inode *ip = VTOI(vp);
	ASSERT_EQ(write(vp, 0, pattern(3 * 8192 + 100, 40)), 0);
	ASSERT_EQ(fsync(vp, 0), 0) << "data written; the group map stays as it is";
	ASSERT_LT(free_frags(), free0);
	struct inodedep *inodedep = find_inodedep(ip->i_inum);
	ASSERT_NE(inodedep, nullptr);
	ASSERT_FALSE(inodedep->id_item.wi_state & DEPSDONE) << "the inode map is not on disk";
	ASSERT_EQ(truncate(vp, 0), 0);
	EXPECT_EQ(free_frags(), free0) << "freed during the truncation";
	EXPECT_EQ(fs_->fs_pending_blocks, pending0);
	(void)unmount_and_check();
}

/*
 * A released inode is marked free at once when its allocation never reached the disk,
 * else only after its last inode write; the pending count returns to where it was.
 */
TEST_F(SoftdepAlloc, ReleasedInodeFreedAfterItsWrite)
{
	for (bool fresh : {true, false}) {
		SCOPED_TRACE(fresh ? "allocation not on disk" : "inode of the image");
		mount_sd({regular("/f", pattern(9000, 80)), regular("/g", "keep")});
		const int64_t ifree0 = fs_->fs_totals[FS_TOTAL_FREE_INODES];
		const int32_t ipending0 = fs_->fs_pending_inodes;
		const int64_t pending0 = fs_->fs_pending_blocks, free0 = free_frags();
		if (fresh) {
			struct vnode *vp = create("n");
			ASSERT_NE(vp, nullptr);
			const uint32_t ino = VTOI(vp)->i_inum;
			ASSERT_EQ(write(vp, 0, pattern(5000, 81)), 0);
			std::erase(held_, vp);
			vrele(vp);
			ASSERT_EQ(fs_->fs_totals[FS_TOTAL_FREE_INODES], ifree0 - 1);
			ASSERT_EQ(unlink("n"), 0);
			EXPECT_EQ(fs_->fs_totals[FS_TOTAL_FREE_INODES], ifree0) << "freed at once";
			EXPECT_EQ(find_inodedep(ino), nullptr) << "nothing left to guard";
		} else {
			ASSERT_EQ(unlink("f"), 0);
			EXPECT_EQ(fs_->fs_totals[FS_TOTAL_FREE_INODES], ifree0)
			    << "the disk still names it";
			settle();
			EXPECT_EQ(fs_->fs_totals[FS_TOTAL_FREE_INODES], ifree0 + 1);
		}
		EXPECT_EQ(fs_->fs_pending_inodes, ipending0);
		EXPECT_EQ(fs_->fs_pending_blocks, pending0) << "blocks counted once, released once";
		EXPECT_EQ(free_frags(), free0 + (fresh ? 0 : 9 * 1024 / fs_->fs_frag_size));
		(void)unmount_and_check();
	}
}

/*
 * A directory moved to another parent and then removed before anything reached the
 * disk: its discarded first block still says ".." is the old parent until the emptied
 * inode is written, so the old parent's count may not drop before that.
 */
TEST_F(SoftdepAlloc, DiscardedDirectoryBlockKeepsItsParentCounted)
{
	mount_sd({dir("/p"), dir("/q"), regular("/g", "keep")});
	ASSERT_EQ(mkdir("p/c"), 0);
	struct vnode *pvp = open("p");
	struct inode *pip = VTOI(pvp);
	ASSERT_EQ(pip->i_links, 3);
	ASSERT_EQ(rename("p/c", "q/c"), 0);
	ASSERT_EQ(rmdir("q/c"), 0);
	/* The drop of the old parent's link waits, wherever it is queued, for an inode. */
	bool on_worklist = false;
	for (struct workitem *wk : worklist())
		on_worklist = on_worklist ||
		    (wk->wi_type == D_DIRREM && WK_DIRREM(wk)->dm_ino == pip->i_inum);
	EXPECT_FALSE(on_worklist) << "the old parent's drop was sent on at once";
	run_worklist();
	EXPECT_EQ(pip->i_links, 3) << "the disk may still hold the old \"..\"";
	settle();
	EXPECT_EQ(pip->i_links, 2);
	(void)unmount_and_check();
}

/* A block count that disagrees with the pointers is reported; the freeing goes on. */
TEST_F(SoftdepAlloc, BlockCountMismatchIsReported)
{
	mount_sd({regular("/f", pattern(3 * 8192, 50))});
	struct vnode *vp = open("f");
	struct inode *ip = VTOI(vp);
	const int64_t free0 = free_frags(), pending0 = fs_->fs_pending_blocks;
	add_blocks(ip, 2);
	vxhost::console_clear();
	ASSERT_EQ(truncate(vp, 0), 0);
	ASSERT_EQ(update(vp), 0);
	run_worklist();
	EXPECT_NE(vxhost::console().find("handle_workitem_freeblocks: block count\n"),
	    std::string::npos) << vxhost::console();
	EXPECT_EQ(free_frags(), free0 + 3 * fs_->fs_frags_per_block);
	EXPECT_EQ(fs_->fs_pending_blocks, pending0 + 2) << "the two units never freed";
	fs_->fs_pending_blocks = pending0;
	auto r = unmount_and_check();
	expect_manifest(r, entries_with({changed("/f", "")}));
}

/*
 * The inode block cannot be read during a truncation: the error is reported, the block
 * is not written from unread contents, none of the file's blocks is freed (they leak
 * rather than be freed while the disk names them) and the inode is written later.
 */
TEST_F(SoftdepAlloc, UnreadableInodeBlockFreesNothing)
{
	mount_sd({regular("/f", pattern(13 * 8192 + 2000, 60)), regular("/g", "keep")});
	struct vnode *vp = open("f");
	struct inode *ip = VTOI(vp);
	const int64_t free0 = free_frags(), pending0 = fs_->fs_pending_blocks;
	const int64_t iblk = inode_dev_block(ip->i_inum);
	evict(iblk);
	ramdisk_fail_block(iblk, EIO);
	ramdisk_log_clear();
	vxhost::console_clear();
	ASSERT_EQ(truncate(vp, 0), EIO) << "the inode update after it fails too";
	EXPECT_NE(vxhost::console().find(
	    "softdep_setup_freeblocks: got error 5 while accessing filesystem\n"),
	    std::string::npos) << vxhost::console();
	EXPECT_EQ(writes_at(iblk), 0);
	struct buf *cached = incore(ump_->um_dev_vnode, iblk);
	EXPECT_TRUE(cached == nullptr || !(cached->b_flags & B_DELWRI))
	    << "unread contents are never queued for writing";
	run_worklist();
	EXPECT_EQ(free_frags(), free0);
	EXPECT_EQ(fs_->fs_pending_blocks, pending0);
	EXPECT_TRUE(ip->i_state & INODE_DIRTY) << "still to be written";
	ramdisk_clear_faults();
	ASSERT_EQ(update(vp), 0);
	EXPECT_GE(writes_at(iblk), 1);
	run_worklist();
	EXPECT_EQ(free_frags(), free0) << "the blocks leak";
	give_back();
	ASSERT_EQ(unmount(mp_, 0), 0);
	mp_ = nullptr;
	ffstool::CheckOptions opt;
	opt.allow_leaks = true;
	auto r = ffstool::check_image(g_disk.data(), img_.size(), opt);
	EXPECT_EQ(r.exit_code(), 1) << "leaks only";
}

} // namespace

/*
 * A new inode whose map record must be allocated (the group's first allocation since its
 * map went out) waits for the pool. Whoever runs meanwhile may look the inode up — to free
 * it, to flush it — and must find it either finished with its map or on the map's list,
 * never waiting for a map it is not on.
 */
TEST_F(SoftdepAlloc, NewInodeIsNeverSeenOffItsMapWhileItsRecordIsAllocated)
{
	mount_sd({regular("/g", "keep")});
	const uint32_t ipg = (uint32_t)fs_->fs_inodes_per_cg;
	int waits = 0, stray = 0;
	const unsigned int nolimit = bmsafemap_pool.pr_hardlimit;
	bmsafemap_pool.pr_hardlimit = bmsafemap_pool.pr_nout;
	vxhost::set_sleep_script([&](const volatile void *chan, int, const char *, int) {
		if (chan == &bmsafemap_pool) {
			waits++;
			for (uint32_t ino = 0; ino < ipg; ino++) {
				struct inodedep *d = find_inodedep(ino);
				if (d != nullptr && !(d->id_item.wi_state & DEPSDONE) &&
				    d->id_mapdeps.le_prev == nullptr)
					stray++;
			}
			bmsafemap_pool.pr_hardlimit = nolimit;
		}
		ramdisk_run();
		aiodone_drain();
		return 0;
	});
	struct vnode *vp = create("n");
	disk_sleeps();
	ASSERT_NE(vp, nullptr);
	EXPECT_EQ(waits, 1) << "the record's allocation waited once";
	EXPECT_EQ(stray, 0) << "an inodedep waiting for a map it is not on";
	struct inodedep *d = find_inodedep(VTOI(vp)->i_inum);
	ASSERT_NE(d, nullptr);
	EXPECT_FALSE(d->id_item.wi_state & DEPSDONE);
	EXPECT_NE(d->id_mapdeps.le_prev, nullptr);
	(void)unmount_and_check();
}

/*
 * A server once freed a new inode whose inodedep waited for its map without being on the
 * map's list (how it got there was not seen). Freeing it must not follow the missing link,
 * and the inode is still freed at once.
 */
TEST_F(SoftdepAlloc, UnwrittenInodeOffItsMapListIsStillFreed)
{
	mount_sd({regular("/g", "keep")});
	const int64_t ifree0 = fs_->fs_totals[FS_TOTAL_FREE_INODES];
	struct vnode *vp = create("n");
	ASSERT_NE(vp, nullptr);
	const uint32_t ino = VTOI(vp)->i_inum;
	std::erase(held_, vp);
	vrele(vp);
	struct inodedep *d = find_inodedep(ino);
	ASSERT_NE(d, nullptr);
	ASSERT_FALSE(d->id_item.wi_state & DEPSDONE);
	ASSERT_NE(d->id_mapdeps.le_prev, nullptr);
	list_remove(d, &inodedep::id_mapdeps);
	ASSERT_EQ(unlink("n"), 0);
	EXPECT_EQ(find_inodedep(ino), nullptr);
	EXPECT_EQ(fs_->fs_totals[FS_TOTAL_FREE_INODES], ifree0);
	(void)unmount_and_check();
}
