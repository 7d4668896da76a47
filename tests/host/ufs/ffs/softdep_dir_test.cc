// Directory dependencies on soft-dependency mounts of builder images: what an added,
// removed, re-pointed or moved entry waits for, read from the bytes the disk holds and
// from the link counts, with single buffers written by hand to choose the order. Every
// image is checked strictly after a clean unmount.
#include "ffs_disk.h"

#include <map>
#include <random>
#include <set>

#include "kern/namei.h"
#include "kern/namecache.h"
#include "kern/syncer.h"
#include "ufs/ufs/dir.h"
#include "ufs/ufs/dinode.h"
#include "ufs/ffs/softdep.h"

using namespace ffsdisk;

namespace {

std::string
name_of(char c, size_t len)
{
	return std::string(1, c) + std::string(len - 1, 'x');
}

class SdDir : public FfsDisk {
protected:
	void SetUp() override
	{
		FfsDisk::SetUp();
		static bool timers;
		if (!timers) {
			callout_startup();
			timers = true;
		}
		/* The soft-dependency waits end when the disk has run, as the others do. */
		vxhost::set_sleep_script([this](const volatile void *, int, const char *wmesg, int) {
			std::string w(wmesg);
			if (w == "softupdate") {
				/* Served at once, as the runner would: each request is seen alone. */
				if (want_remove_cleanup)
					remove_cleanups_++;
				want_remove_cleanup = 0;
				want_inode_cleanup = 0;
				return 0;
			}
			if (w != "biowait" && w != "vflushbuf" && w != "getblk" && w != "ffsfsync" &&
			    w != "fsync_range" && w != "genput" && w != "genput2" && w != "uvn_fp2" &&
			    w != "drainvp" && w != "softgetdbuf" && w != "emdino")
				throw vxhost::Panic(std::string("unexpected sleep ") + wmesg);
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

	void start(bool ufs2, std::vector<ffstool::Entry> es, uint32_t bsize = 8192,
	    uint32_t fsize = 1024)
	{
		/* Several groups, so a new directory's inode lands away from its parent's. */
		image([&](ffstool::BuildParams &p) {
			p.ufs2 = ufs2;
			p.block_size = bsize;
			p.frag_size = fsize;
			p.frags_per_cg = 2048;
		}, es);
		ASSERT_EQ(mount(MNT_SOFTDEP, &mp_), 0);
		ump_ = VFSTOUFS(mp_);
		fs_ = ump_->um_super;
		geom_sb_ = *fs_;
		struct vnode *root;
		ASSERT_EQ(mp_->mnt_op->vfs_root(mp_, &root), 0);
		VOP_UNLOCK(root, 0);
		saved_cwd_ = g_cwdi.cwdi_curdir;
		g_cwdi.cwdi_curdir = root;
		root_ = VTOI(root);
	}
	void leave()
	{
		if (saved_cwd_ != nullptr) {
			vrele(g_cwdi.cwdi_curdir);
			g_cwdi.cwdi_curdir = saved_cwd_;
			saved_cwd_ = nullptr;
		}
	}
	ffstool::CheckResult finish()
	{
		leave();
		return unmount_and_check();
	}

	/* Everything dirty to the disk, and the deferred work run, until nothing is left. */
	void settle()
	{
		for (int i = 0; i < 6; i++) {
			ASSERT_EQ(ffs_sync(mp_, MNT_WAIT, &g_cred, &g_proc), 0);
			ramdisk_run();
			aiodone_drain();
			(void)softdep_process_worklist(nullptr);
		}
	}
	int run_worklist() { return softdep_process_worklist(nullptr); }

	/* Writes one delayed-write buffer now; false when it is not cached dirty. */
	bool push(struct vnode *vp, int64_t blkno)
	{
		struct buf *bp = incore(vp, blkno);
		if (bp == nullptr || (bp->b_flags & (B_BUSY | B_DELWRI)) != B_DELWRI)
			return false;
		bremfree(bp);
		bp->b_flags |= B_BUSY;
		EXPECT_EQ(bwrite(bp), 0);
		ramdisk_run();
		return true;
	}
	bool push_dir(struct inode *dp, int64_t lbn = 0) { return push(ITOV(dp), lbn); }
	/* The inode copied into its block (a change forces the copy), then that block
	 * written. */
	bool push_inode(struct inode *ip)
	{
		struct vnode *vp = ITOV(ip);
		ip->i_state |= INODE_CHANGE_PENDING;
		(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
		EXPECT_EQ(VOP_UPDATE(vp, nullptr, nullptr, 0), 0);
		VOP_UNLOCK(vp, 0);
		return push(ump_->um_dev_vnode, fs_fsbtodb(fs_, fs_inode_block(fs_, ip->i_inum)));
	}
	bool push_cg(uint32_t g)
	{
		return push(ump_->um_dev_vnode, fs_fsbtodb(fs_, fs_cg_block(fs_, g)));
	}

	/* The inode number the disk's copy of a directory's first block gives a name:
	 * 0 for a rolled-back entry, -1 when no entry has the name. */
	int64_t disk_entry(struct inode *dp, const std::string &name, int32_t *offp = nullptr)
	{
		int64_t blk = ino_direct(dp, 0);
		size_t len = (size_t)fs_blk_len(&geom_sb_, dp->i_size, 0);
		std::string b = disk_at(blk, len);
		for (size_t chunk = 0; chunk < len; chunk += DIR_BLOCK_SIZE)
			for (size_t at = chunk; at < chunk + DIR_BLOCK_SIZE;) {
				uint32_t ino;
				uint16_t reclen;
				std::memcpy(&ino, b.data() + at, 4);
				std::memcpy(&reclen, b.data() + at + 4, 2);
				auto namlen = (uint8_t)b[at + 7];
				if (namlen == name.size() && b.compare(at + 8, namlen, name) == 0) {
					if (offp != nullptr)
						*offp = (int32_t)at;
					return ino;
				}
				if (reclen == 0)
					break;
				at += reclen;
			}
		return -1;
	}
	int16_t disk_links(uint32_t n)
	{
		size_t dsize = params_.ufs2 ? 256 : 128;
		std::string d = disk_at(fs_inode_block(&geom_sb_, n), (size_t)geom_sb_.fs_block_size);
		int16_t l;
		std::memcpy(&l, d.data() + fs_inode_offset(&geom_sb_, n, (uint32_t)dsize) + 2, 2);
		return l;
	}

	/* The diradds of a directory block, found under the lock. */
	std::vector<struct diradd *> diradds(struct inode *dp, int64_t lbn, bool pending)
	{
		std::vector<struct diradd *> out;
		softdep_acquire();
		struct pagedep *pd;
		if (pagedep_get(dp, lbn, 0, &pd) != 0) {
			for (int i = 0; i < DAHASHSZ && !pending; i++)
				for (struct diradd *d = list_first(&pd->pg_diradds[i]); d != nullptr;
				    d = list_next(d, &diradd::da_link))
					out.push_back(d);
			for (struct diradd *d = list_first(&pd->pg_pending); d != nullptr && pending;
			    d = list_next(d, &diradd::da_link))
				out.push_back(d);
		}
		softdep_release();
		return out;
	}
	struct diradd *diradd_for(struct inode *dp, uint32_t ino, int *listp = nullptr)
	{
		softdep_acquire();
		struct pagedep *pd;
		struct diradd *found = nullptr;
		if (pagedep_get(dp, 0, 0, &pd) != 0)
			for (int i = 0; i <= DAHASHSZ && found == nullptr; i++) {
				ListHead<diradd> *h = i < DAHASHSZ ? &pd->pg_diradds[i] : &pd->pg_pending;
				for (struct diradd *d = list_first(h); d != nullptr;
				    d = list_next(d, &diradd::da_link))
					if (d->da_ino == ino) {
						found = d;
						if (listp != nullptr)
							*listp = i;
						break;
					}
			}
		softdep_release();
		return found;
	}

	static std::string rel(const std::string &p) { return p.substr(1); }
	int nd(struct lookup_request &n, uint32_t op, uint32_t flags, const std::string &path)
	{
		paths_.push_back(rel(path));
		if (paths_.size() > 8)
			paths_.erase(paths_.begin());
		n = {};
		n.path = paths_.back().c_str();
		n.segment = UIO_SYSSPACE;
		n.component.nameiop = op;
		n.component.flags = flags;
		n.component.proc = &g_proc;
		n.component.cred = &g_cred;
		return namei(&n);
	}
	int make(const std::string &path, enum vtype type)
	{
		struct lookup_request n;
		int error = nd(n, CREATE, LOCK_PARENT | SAVE_NAME | (type == VDIR ? CREATE_DIR : 0),
		    path);
		if (error)
			return error;
		if (n.vp != nullptr) {
			abort_create(&n, false);
			return EEXIST;
		}
		struct vattr va;
		vattr_null(&va);
		va.va_type = type;
		va.va_mode = type == VDIR ? 0755 : 0644;
		error = type == VDIR ? VOP_MKDIR(n.dvp, &n.vp, &n.component, &va)
		    : VOP_CREATE(n.dvp, &n.vp, &n.component, &va);
		pnbuf_release(&n.component);
		if (error == 0)
			vput(n.vp);
		return error;
	}
	int create(const std::string &p) { return make(p, VREG); }
	int mkdir(const std::string &p) { return make(p, VDIR); }
	int unlink(const std::string &p)
	{
		struct lookup_request n;
		int error = nd(n, DELETE, LOCK_PARENT | LOCK_LEAF | SAVE_NAME, p);
		if (error)
			return error;
		error = VOP_REMOVE(n.dvp, n.vp, &n.component);
		pnbuf_release(&n.component);
		return error;
	}
	int rmdir(const std::string &p)
	{
		struct lookup_request n;
		int error = nd(n, DELETE, LOCK_PARENT | LOCK_LEAF | SAVE_NAME, p);
		if (error)
			return error;
		error = VOP_RMDIR(n.dvp, n.vp, &n.component);
		pnbuf_release(&n.component);
		return error;
	}
	int rename(const std::string &from, const std::string &to)
	{
		struct lookup_request f, t;
		int error = nd(f, DELETE, WANT_PARENT | SAVE_START, from);
		if (error)
			return error;
		struct vnode *fvp = f.vp;
		error = nd(t, RENAME, LOCK_PARENT | LOCK_LEAF | NO_CACHE | SAVE_START |
		    (fvp->v_type == VDIR ? CREATE_DIR : 0), to);
		if (error) {
			abortop(f.dvp, &f.component);
			vrele(f.dvp);
			vrele(f.vp);
			release_start(&f);
			return error;
		}
		error = VOP_RENAME(f.dvp, fvp, &f.component, t.dvp, t.vp, &t.component);
		release_start(&t);
		release_start(&f);
		return error;
	}
	int whiteout_create(const std::string &p)
	{
		struct lookup_request n;
		int error = nd(n, CREATE, LOCK_PARENT | SAVE_NAME, p);
		if (error)
			return error;
		EXPECT_EQ(n.vp, nullptr);
		if ((error = VOP_WHITEOUT(n.dvp, &n.component, 0)) == 0)
			error = VOP_WHITEOUT(n.dvp, &n.component, 1);
		else
			abortop(n.dvp, &n.component);
		pnbuf_release(&n.component);
		vput(n.dvp);
		return error;
	}
	/* The inode a path names, held to the next unmount. */
	struct inode *held(const std::string &p)
	{
		struct lookup_request n;
		if (nd(n, LOOKUP, 0, p) != 0) {
			ADD_FAILURE() << "no " << p;
			return nullptr;
		}
		held_.push_back(n.vp);
		return VTOI(n.vp);
	}

	/* Writes one dirty buffer of the mount, chosen by the generator; false when none. */
	bool push_random(std::mt19937 &rng)
	{
		std::vector<std::pair<struct vnode *, int64_t>> dirty;
		auto collect = [&](struct vnode *vp) {
			for (struct buf *bp = list_first(&vp->v_dirtyblkhd); bp != nullptr;
			    bp = list_next(bp, &buf::b_vnbufs))
				if ((bp->b_flags & (B_BUSY | B_DELWRI)) == B_DELWRI)
					dirty.push_back({vp, bp->b_lblkno});
		};
		for (struct vnode *vp = list_first(&mp_->mnt_vnodelist); vp != nullptr;
		    vp = list_next(vp, &vnode::v_mntvnodes))
			collect(vp);
		collect(ump_->um_dev_vnode);
		if (dirty.empty())
			return false;
		auto [vp, lbn] = dirty[rng() % dirty.size()];
		return push(vp, lbn);
	}

	/* An inode as the disk holds it. */
	struct DiskInode {
		uint16_t mode;
		int16_t links;
		uint64_t size;
		int64_t direct[UFS_NDADDR];
	};
	DiskInode disk_inode(const struct superblock &fs, uint32_t n) const
	{
		DiskInode d{};
		const uint8_t *p = g_disk.data() + (fs_fsbtodb(&fs, fs_inode_block(&fs, n)) << 9);
		if (params_.ufs2) {
			struct ufs2_dinode di;
			std::memcpy(&di, p + fs_inode_offset(&fs, n, 256), sizeof di);
			d = {di.dn_mode, di.dn_links, di.dn_size, {}};
			for (int i = 0; i < UFS_NDADDR; i++)
				d.direct[i] = di.dn_direct[i];
		} else {
			struct ufs1_dinode di;
			std::memcpy(&di, p + fs_inode_offset(&fs, n, 128), sizeof di);
			d = {di.dn_mode, di.dn_links, di.dn_size, {}};
			for (int i = 0; i < UFS_NDADDR; i++)
				d.direct[i] = (uint32_t)di.dn_direct[i];
		}
		return d;
	}
	/* References to each inode from the directories reachable from the root on the
	 * disk (their ".", their names, and a ".." that names the directory's parent);
	 * directories stay in direct blocks. */
	std::map<uint32_t, uint32_t> reachable_refs(std::set<uint32_t> *reached = nullptr) const
	{
		std::map<uint32_t, uint32_t> parent = {{UFS_ROOTINO, UFS_ROOTINO}}, dotdot;
		struct superblock fs;
		std::memcpy(&fs, g_disk.data() + geom_.sb_offset, sizeof fs);
		std::map<uint32_t, uint32_t> refs;
		std::set<uint32_t> seen = {UFS_ROOTINO};
		std::vector<uint32_t> todo = {UFS_ROOTINO};
		while (!todo.empty()) {
			uint32_t dn = todo.back();
			todo.pop_back();
			DiskInode d = disk_inode(fs, dn);
			for (int64_t lbn = 0; lbn < UFS_NDADDR && (uint64_t)lbn * fs.fs_block_size < d.size;
			    lbn++) {
				if (d.direct[lbn] == 0)
					continue;
				size_t len = (size_t)fs_blk_len(&fs, d.size, lbn);
				const uint8_t *b = g_disk.data() + (fs_fsbtodb(&fs, d.direct[lbn]) << 9);
				for (size_t at = 0; at + 8 <= len;) {
					uint32_t ino;
					uint16_t reclen;
					std::memcpy(&ino, b + at, 4);
					std::memcpy(&reclen, b + at + 4, 2);
					if (reclen == 0)
						break;
					if (ino > WHITEOUT_INO) {
						bool dot = lbn == 0 && at == 0, dd = lbn == 0 && at == 12;
						if (dd)
							dotdot[dn] = ino;
						else
							refs[ino]++;
						if (!dot && !dd &&
						    (disk_inode(fs, ino).mode & 0170000) == 0040000 &&
						    seen.insert(ino).second) {
							parent[ino] = dn;
							todo.push_back(ino);
						}
					}
					at += reclen;
				}
			}
		}
		for (auto &[d, to] : dotdot)
			if (parent.count(d) && parent[d] == to)
				refs[to]++;
		if (reached != nullptr)
			*reached = seen;
		return refs;
	}
	/* The disk as it stands, as a crash would leave it: leaks allowed, nothing else.
	 * Two freedoms the dependencies leave are leaks too: a new directory's inode and
	 * first block may land before anything names it, so an unreachable directory's
	 * entries (its ".." naming a parent not yet counted or not yet allocated on disk)
	 * are judged as the leak it is; and a moved directory's new name and rewritten ".."
	 * land in either order, so ".." may still name its former parent, which may itself
	 * never have reached the disk. A count is low only against the references of the
	 * reachable tree whose ".." names their parent. */
	void check_disk(const std::string &where)
	{
		ffstool::CheckOptions opt;
		opt.allow_leaks = true;
		auto r = ffstool::check_image(g_disk.data(), img_.size(), opt);
		std::set<uint32_t> reached;
		std::map<uint32_t, uint32_t> refs = reachable_refs(&reached);
		for (auto &f : r.findings) {
			if (f.severity != ffstool::Severity::error)
				continue;
			unsigned n;
			int links;
			if (f.code.rfind("DIR_", 0) == 0 &&
			    std::sscanf(f.detail.c_str(), "directory %u", &n) == 1 && !reached.count(n))
				continue;
			unsigned to, in;
			if (f.code == "DIR_DOTDOT" &&
			    std::sscanf(f.detail.c_str(), "directory %u: \"..\" names %u, its name is in %u",
			    &n, &to, &in) == 3)
				continue;
			if (f.code == "DIR_FREE_INODE" &&
			    f.detail.find(" entry \"..\" names free inode ") != std::string::npos)
				continue;
			if (f.code == "INO_LINKS_LOW" &&
			    std::sscanf(f.detail.c_str(), "inode %u: link count %d", &n, &links) == 2) {
				if (links >= 0 && (uint32_t)links >= refs[n])
					continue;
			}
			ADD_FAILURE() << where << ": " << f.line();
		}
	}

	struct inode *root_ = nullptr;
	struct vnode *saved_cwd_ = nullptr;
	std::vector<std::string> paths_;
	int remove_cleanups_ = 0;
};

const bool kFlavours[] = {false, true};
/* The seeded workload's size: a short run in CI, a long one on request. */
const bool kLong = std::getenv("VORLIX_LONG_RANDOM") != nullptr;
const uint32_t kSeeds = kLong ? 40 : 4;
const int kSteps = kLong ? 3000 : 400;

/* A whiteout names no inode, so adding one leaves nothing for the disk to wait on. */
TEST_F(SdDir, WhiteoutEntryRecordsNothing)
{
	start(true, {regular("/f", "data")});
	settle();
	ASSERT_EQ(whiteout_create("/w"), 0);
	EXPECT_TRUE(diradds(root_, 0, false).empty());
	EXPECT_TRUE(diradds(root_, 0, true).empty());

	/* Called directly with a new directory's buffer, it only hands that buffer on. */
	struct inode *fp = held("/f");
	struct buf *bp, *nbp;
	ASSERT_EQ(bread(ITOV(fp), 0, (int)fs_blk_len(fs_, fp->i_size, 0), nullptr, &nbp), 0);
	ASSERT_EQ(bread(ITOV(root_), 0, (int)fs_blk_len(fs_, root_->i_size, 0), nullptr, &bp), 0);
	EXPECT_EQ(softdep_setup_directory_add(bp, root_, 0, WHITEOUT_INO, nbp, 0), 0);
	EXPECT_TRUE(list_empty(&bp->b_dep));
	EXPECT_TRUE(list_empty(&nbp->b_dep));
	EXPECT_EQ(nbp->b_flags & (B_DELWRI | B_BUSY), (uint32_t)B_DELWRI);
	brelse(bp);
	settle();
	int32_t off;
	EXPECT_EQ(disk_entry(root_, "w", &off), WHITEOUT_INO);
	finish();
}

/* A removed entry that never reached the disk drops the link at once; one that did
 * drops it only after the directory block without it is written. */
TEST_F(SdDir, RemovalWaitsOnlyForAWrittenEntry)
{
	for (bool ufs2 : kFlavours) {
		SCOPED_TRACE(ufs2 ? "UFS2" : "UFS1");
		start(ufs2, {regular("/old", "x")});
		settle();
		ASSERT_EQ(create("/new"), 0);
		struct inode *np = held("/new"), *op = held("/old");
		ASSERT_NE(diradd_for(root_, np->i_inum), nullptr);

		ASSERT_EQ(unlink("/new"), 0);
		EXPECT_EQ(np->i_effective_links, 0);
		EXPECT_EQ(np->i_links, 0);
		EXPECT_EQ(diradd_for(root_, np->i_inum), nullptr);

		ASSERT_EQ(unlink("/old"), 0);
		EXPECT_EQ(op->i_effective_links, 0);
		EXPECT_EQ(op->i_links, 1);
		run_worklist();
		EXPECT_EQ(op->i_links, 1) << "dropped before the entry left the disk";
		EXPECT_EQ(disk_entry(root_, "old"), (int64_t)op->i_inum);
		ASSERT_TRUE(push_dir(root_));
		EXPECT_EQ(disk_entry(root_, "old"), -1);
		run_worklist();
		EXPECT_EQ(op->i_links, 0);
		settle();
		finish();
		if (HasFailure())
			return;
	}
}

/* The second rename over a name whose first rename is unwritten hands the first
 * replaced inode on: it still loses its link once the final entry is on disk. */
TEST_F(SdDir, RenamingTwiceOverOneNameKeepsTheChain)
{
	start(false, {regular("/a", "A"), regular("/b", "B"), regular("/x", "X")});
	settle();
	struct inode *ia = held("/a"), *ib = held("/b"), *ix = held("/x");
	ASSERT_EQ(rename("/a", "/x"), 0);
	ASSERT_EQ(rename("/b", "/x"), 0);
	run_worklist();
	/* The entry naming a never reached the disk, so that drop is done; the disk still
	 * names x and a and b under their old names. */
	EXPECT_EQ(ia->i_links, 1);
	EXPECT_EQ(ix->i_links, 1);
	EXPECT_EQ(ib->i_links, 2);
	EXPECT_EQ(disk_entry(root_, "x"), (int64_t)ix->i_inum);
	struct diradd *dap = diradd_for(root_, ib->i_inum);
	ASSERT_NE(dap, nullptr);
	EXPECT_TRUE(dap->da_item.wi_state & DIRCHANGE);

	/* Until b's raised count is on disk the entry is written naming the file it first
	 * replaced, which keeps its link meanwhile. */
	ASSERT_TRUE(push_dir(root_));
	EXPECT_EQ(disk_entry(root_, "x"), (int64_t)ix->i_inum);
	run_worklist();
	EXPECT_EQ(ix->i_links, 1);
	ASSERT_TRUE(push_inode(ib));
	ASSERT_TRUE(push_dir(root_));
	EXPECT_EQ(disk_entry(root_, "x"), (int64_t)ib->i_inum);
	run_worklist();
	EXPECT_EQ(ix->i_links, 0);
	settle();
	EXPECT_EQ(ia->i_links, 0);
	EXPECT_EQ(ib->i_links, 1);
	EXPECT_EQ(ix->i_links, 0) << "the first replaced file kept its link";
	finish();
}

/* An emptied directory loses two links and its blocks; its parent loses the ".." link
 * only once the emptied inode is on disk, or at once when it never was. */
TEST_F(SdDir, RemovedDirectoryLowersItsParentAfterItsInode)
{
	for (bool ufs2 : kFlavours) {
		SCOPED_TRACE(ufs2 ? "UFS2" : "UFS1");
		start(ufs2, {dir("/d"), dir("/p")});
		settle();
		struct inode *dp = held("/d");
		ASSERT_EQ(root_->i_links, 4);
		ASSERT_EQ(rmdir("/d"), 0);
		EXPECT_EQ(root_->i_effective_links, 3);
		EXPECT_EQ(root_->i_links, 4);
		EXPECT_EQ(dp->i_links, 2);
		run_worklist();
		EXPECT_EQ(dp->i_links, 2);

		ASSERT_TRUE(push_dir(root_));
		run_worklist();
		EXPECT_EQ(dp->i_links, 0);
		EXPECT_EQ(dp->i_size, 0u);
		EXPECT_EQ(ino_direct(dp, 0), 0);
		EXPECT_EQ(root_->i_links, 4) << "the parent dropped before the child's inode";
		EXPECT_EQ(disk_links(root_->i_inum), 4);

		ASSERT_TRUE(push_inode(dp));
		EXPECT_EQ(disk_links(dp->i_inum), 0);
		run_worklist();
		EXPECT_EQ(root_->i_links, 3);

		/* A directory made and removed between two writes: everything at once. */
		struct inode *pp = held("/p");
		ASSERT_EQ(mkdir("/p/e"), 0);
		EXPECT_EQ(pp->i_links, 3);
		ASSERT_EQ(rmdir("/p/e"), 0);
		EXPECT_EQ(pp->i_links, 2);
		EXPECT_EQ(pp->i_effective_links, 2);
		settle();
		finish();
		if (HasFailure())
			return;
	}
}

/* A directory moved to a new parent over an empty one there: the replaced directory
 * loses its links and blocks, but the new parent keeps its count, since the moved
 * directory's ".." takes the link the replaced one's held. Moved within its parent,
 * the parent's count drops by the replaced directory's "..". */
TEST_F(SdDir, DirectoryRenamedOverAnEmptyOne)
{
	struct Row {
		const char *from, *to;
		int16_t root, t;
	} rows[] = {
		{"/s", "/t/v", 3, 4},
		{"/t/w", "/t/v", 4, 3},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(std::string(r.from) + " -> " + r.to);
		start(false, {dir("/s"), dir("/t"), dir("/t/v"), dir("/t/w")});
		settle();
		/* Nothing holds the replaced directory: its release writes its emptied inode,
		 * which the parent's drop waits for. */
		struct inode *tp = held("/t");
		ASSERT_EQ(root_->i_links, 4);
		ASSERT_EQ(tp->i_links, 4);
		ASSERT_EQ(rename(r.from, r.to), 0);
		settle();
		EXPECT_EQ(root_->i_links, r.root);
		EXPECT_EQ(tp->i_links, r.t);
		EXPECT_EQ(tp->i_effective_links, tp->i_links);
		finish();
		if (HasFailure())
			return;
	}
}

/* A new directory's name reaches the disk only after its first block, its inode and
 * its parent's raised link count. */
TEST_F(SdDir, NewDirectoryWaitsForItsBlockAndItsParent)
{
	for (bool ufs2 : kFlavours) {
		SCOPED_TRACE(ufs2 ? "UFS2" : "UFS1");
		start(ufs2, {regular("/f", "x")});
		settle();
		ASSERT_EQ(mkdir("/n"), 0);
		struct inode *np = held("/n");
		uint32_t g = fs_ino_to_cg(fs_, np->i_inum);
		ASSERT_NE(fs_inode_block(fs_, np->i_inum), fs_inode_block(fs_, root_->i_inum))
		    << "the test needs the two inodes in different blocks";
		struct diradd *dap = diradd_for(root_, np->i_inum);
		ASSERT_NE(dap, nullptr);
		EXPECT_EQ(dap->da_item.wi_state & (MKDIR_PARENT | MKDIR_BODY),
		    MKDIR_PARENT | MKDIR_BODY);

		ASSERT_TRUE(push_dir(root_));
		EXPECT_EQ(disk_entry(root_, "n"), 0);
		/* The new directory's own writes, in an order that lets each stand. */
		EXPECT_TRUE(push_cg(g));
		EXPECT_TRUE(push_dir(np));
		EXPECT_TRUE(push_inode(np));
		EXPECT_EQ(dap->da_item.wi_state & (MKDIR_PARENT | MKDIR_BODY), MKDIR_PARENT);
		EXPECT_TRUE(push_dir(root_));
		EXPECT_EQ(disk_entry(root_, "n"), 0) << "named before the parent's link count";

		ASSERT_TRUE(push_inode(root_));
		EXPECT_EQ(disk_links(root_->i_inum), 3);
		EXPECT_TRUE(push_dir(root_));
		EXPECT_EQ(disk_entry(root_, "n"), (int64_t)np->i_inum);
		settle();
		finish();
		if (HasFailure())
			return;
	}
}

/* With no dependency on the parent's inode only the new directory's block is awaited:
 * an existing directory's entry, re-announced as a new directory's, stands in. */
TEST_F(SdDir, NewDirectoryUnderACleanParentWaitsOnlyForItsBlock)
{
	start(false, {dir("/d")});
	settle();
	struct inode *dp = held("/d");
	int32_t off;
	ASSERT_EQ(disk_entry(root_, "d", &off), (int64_t)dp->i_inum);
	{
		softdep_acquire();
		struct inodedep *idp;
		EXPECT_EQ(inodedep_get(fs_, root_->i_inum, 0, &idp), 0) << "the parent is not clean";
		softdep_release();
	}
	struct buf *bp, *nbp;
	ASSERT_EQ(bread(ITOV(root_), 0, (int)fs_blk_len(fs_, root_->i_size, 0), nullptr, &bp), 0);
	ASSERT_EQ(bread(ITOV(dp), 0, (int)fs_blk_len(fs_, dp->i_size, 0), nullptr, &nbp), 0);
	EXPECT_EQ(softdep_setup_directory_add(bp, root_, off, dp->i_inum, nbp, 0), 0);
	bdwrite(bp);
	struct diradd *dap = diradd_for(root_, dp->i_inum);
	ASSERT_NE(dap, nullptr);
	EXPECT_EQ(dap->da_item.wi_state & (MKDIR_PARENT | MKDIR_BODY), MKDIR_BODY);
	int parents = 0;
	for (struct mkdir *m = list_first(&mkdirlisthd); m != nullptr;
	    m = list_next(m, &mkdir::md_link))
		parents += m->md_add == dap && (m->md_item.wi_state & MKDIR_PARENT);
	EXPECT_EQ(parents, 0);

	ASSERT_TRUE(push_dir(root_));
	EXPECT_EQ(disk_entry(root_, "d"), 0);
	ASSERT_TRUE(push_dir(dp));
	ASSERT_TRUE(push_dir(root_));
	EXPECT_EQ(disk_entry(root_, "d"), (int64_t)dp->i_inum);
	settle();
	finish();
}

/* Squeezing a block moves a pending entry to an offset of another of the five lists;
 * its dependency goes with it, so the block is written with that entry held back. */
TEST_F(SdDir, MovedEntryKeepsItsDependency)
{
	/* ".", "..", then 16 + 16 + 40 + 264 + 152 bytes: the first 512 are full. */
	std::string a = name_of('a', 5), e = name_of('b', 5), b = name_of('c', 29);
	std::string c = name_of('d', 255), d = name_of('e', 141);
	start(false, {regular("/" + a, "1"), regular("/" + e, "2"), regular("/" + b, "3"),
	    regular("/" + c, "4"), regular("/" + d, "5")});
	settle();
	int32_t off;
	ASSERT_EQ(disk_entry(root_, e, &off), (int64_t)held("/" + e)->i_inum);
	ASSERT_EQ(off, 40);
	ASSERT_EQ(unlink("/" + a), 0);
	ASSERT_EQ(unlink("/" + b), 0);
	/* 32 bytes: they fit only behind e, at 56. */
	std::string n = name_of('n', 21), m = name_of('m', 13);
	ASSERT_EQ(create("/" + n), 0);
	struct inode *np = held("/" + n);
	int list;
	struct diradd *dap = diradd_for(root_, np->i_inum, &list);
	ASSERT_NE(dap, nullptr);
	ASSERT_EQ(dap->da_off, 56);
	ASSERT_EQ(list, dirhash_of(56));
	/* 24 bytes: only the 16 behind ".." and the 8 behind n together hold them. */
	ASSERT_EQ(create("/" + m), 0);
	dap = diradd_for(root_, np->i_inum, &list);
	ASSERT_NE(dap, nullptr);
	EXPECT_EQ(dap->da_off, 40);
	EXPECT_EQ(list, dirhash_of(40));
	ASSERT_NE(dirhash_of(40), dirhash_of(56));

	ASSERT_TRUE(push_dir(root_));
	EXPECT_EQ(disk_entry(root_, e, &off), (int64_t)held("/" + e)->i_inum);
	EXPECT_EQ(off, 24);
	EXPECT_EQ(disk_entry(root_, n, &off), 0);
	EXPECT_EQ(off, 40);
	settle();
	EXPECT_EQ(disk_entry(root_, n), (int64_t)np->i_inum);
	EXPECT_EQ(disk_entry(root_, m), (int64_t)held("/" + m)->i_inum);
	finish();
}

/* Two entries that fill a 512-byte piece: 264 + 248 bytes. */
void
full_pieces(std::vector<ffstool::Entry> &es, const std::string &d, int pieces)
{
	for (int i = 0; i < pieces; i++) {
		char tag[8];
		std::snprintf(tag, sizeof tag, "p%04d", i);
		es.push_back(regular(d + "/" + tag + "a" + std::string(249, 'x'), ""));
		es.push_back(regular(d + "/" + tag + "b" + std::string(233, 'x'), ""));
	}
}

/* A directory growing into a new block: inside the direct blocks the block's record
 * waits for the directory's pointer to it; past them the caller is told to write the
 * block and the directory at once. */
TEST_F(SdDir, DirectoryGrowingIntoANewBlock)
{
	/* 24 bytes of "." and "..", then full pieces; the first piece takes one long name
	 * less (264 + 224). */
	std::vector<ffstool::Entry> es = {dir("/g"), regular("/g/" + name_of('0', 255), ""),
	    regular("/g/" + name_of('1', 215), "")};
	full_pieces(es, "/g", 1);
	start(false, es);
	settle();
	struct inode *gp = held("/g");
	ASSERT_EQ(gp->i_size, 1024u);
	ASSERT_EQ(create("/g/n"), 0);
	ASSERT_EQ(gp->i_size, 1536u);
	{
		softdep_acquire();
		struct pagedep *pd;
		ASSERT_NE(pagedep_get(gp, 0, 0, &pd), 0);
		EXPECT_TRUE(pd->pg_item.wi_state & FRESHDIRBLK);
		struct inodedep *idp;
		ASSERT_NE(inodedep_get(fs_, gp->i_inum, 0, &idp), 0);
		/* The directory's inode update has since moved the pointer's record along. */
		struct allocdirect *adp = tailq_first(&idp->id_inoupdt);
		if (adp == nullptr)
			adp = tailq_first(&idp->id_newinoupdt);
		ASSERT_NE(adp, nullptr);
		EXPECT_EQ(adp->ad_blkidx, 0);
		struct workitem *wk = list_first(&adp->ad_dirblks);
		ASSERT_NE(wk, nullptr);
		EXPECT_EQ(wk->wi_type, D_NEWDIRBLK);
		EXPECT_EQ(WK_NEWDIRBLK(wk)->db_page, pd);
		softdep_release();
	}
	/* The block first, then the pointer to it: the pointer's write releases the
	 * record the block's write had to keep. */
	struct inode *np = held("/g/n");
	EXPECT_TRUE(push_cg(fs_ino_to_cg(fs_, np->i_inum)));
	EXPECT_TRUE(push_inode(np));
	EXPECT_TRUE(push_dir(gp));
	auto listed = [&] {
		softdep_acquire();
		struct pagedep *pd;
		int r = pagedep_get(gp, 0, 0, &pd);
		softdep_release();
		return r;
	};
	EXPECT_NE(listed(), 0);
	for (int i = 0; i < 3 && listed(); i++)
		(void)push_inode(gp);
	EXPECT_EQ(listed(), 0) << "the block's record outlived the pointer's write";
	EXPECT_FALSE(incore(ITOV(gp), 0)->b_flags & B_DELWRI);
	settle();
	EXPECT_GE(disk_entry(gp, "n"), 1);
	finish();
}

TEST_F(SdDir, DirectoryGrowingPastTheDirectBlocks)
{
	/* Twelve 4 KiB blocks of full pieces, the first short by one name. */
	std::vector<ffstool::Entry> es = {dir("/g"), regular("/g/" + name_of('0', 255), ""),
	    regular("/g/" + name_of('1', 215), "")};
	full_pieces(es, "/g", 12 * 8 - 1);
	start(false, es, 4096);
	settle();
	struct inode *gp = held("/g");
	ASSERT_EQ(gp->i_size, 12u * 4096);
	ASSERT_EQ(ino_indirect(gp, 0), 0);
	ramdisk_log_clear();
	ASSERT_EQ(create("/g/n"), 0);
	/* Written and flushed before the call returned: the block with the name and the
	 * directory's inode pointing at it through its indirect block. */
	int64_t blk;
	(void)vn_lock(ITOV(gp), LK_REQ_EXCLUSIVE | LK_RETRY);
	vx::daddr_t bn;
	ASSERT_EQ(VOP_BMAP(ITOV(gp), 12, nullptr, &bn, nullptr), 0);
	VOP_UNLOCK(ITOV(gp), 0);
	blk = bn;
	EXPECT_GE(writes_at(blk), 1);
	std::string b = disk_at(0, 0);
	b.assign(reinterpret_cast<const char *>(g_disk.data()) + blk * 512, 512);
	EXPECT_EQ(b.compare(8, 1, "n"), 0);
	std::string d = disk_at(fs_inode_block(&geom_sb_, gp->i_inum), (size_t)geom_sb_.fs_block_size);
	struct ufs1_dinode di;
	std::memcpy(&di, d.data() + fs_inode_offset(&geom_sb_, gp->i_inum, 128), sizeof di);
	EXPECT_NE(di.dn_indirect[0], 0);
	EXPECT_EQ(di.dn_size, 12u * 4096 + 512);
	settle();
	EXPECT_EQ(disk_entry(gp, "n"), -1) << "the name is past the first block";
	finish();
}

/* A seeded mix of directory changes, single dirty buffers written in a random order and
 * the work list run between them: after a sync and an unmount every image is
 * consistent and names exactly what the model names. */
TEST_F(SdDir, SeededDirectoryWorkloadInRandomWriteOrders)
{
	for (bool ufs2 : kFlavours)
		for (uint32_t seed = 1; seed <= kSeeds; seed++) {
			std::string where = std::string(ufs2 ? "UFS2" : "UFS1") + " seed " +
			    std::to_string(seed);
			SCOPED_TRACE(where);
			/* 512-byte fragments: a directory grows only by reallocating its last
			 * fragment, never into an unwritten tail of one. */
			start(ufs2, {dir("/a"), dir("/b"), regular("/a/f", "x")}, 4096, 512);
			settle();
			std::mt19937 rng(seed);
			std::map<std::string, char> tree = {{"/a", 'd'}, {"/b", 'd'}, {"/a/f", 'f'}};
			auto within = [](const std::string &p, const std::string &d) {
				return p == d || p.rfind(d + "/", 0) == 0;
			};
			auto any = [&](char type) {
				std::vector<std::string> v;
				for (auto &[p, t] : tree)
					if (t == type)
						v.push_back(p);
				return v.empty() ? std::string() : v[rng() % v.size()];
			};
			auto a_dir = [&] {
				std::string d = any('d');
				return d.empty() || rng() % 4 == 0 ? std::string("/") : d;
			};
			auto empty_dir = [&](const std::string &d) {
				for (auto &[p, t] : tree)
					if (p != d && within(p, d))
						return false;
				return true;
			};
			auto child = [](const std::string &d, const std::string &n) {
				return (d == "/" ? "" : d) + "/" + n;
			};
			int names = 0;
			for (int step = 0; step < kSteps && !HasFailure(); step++) {
				std::string log = where + " step " + std::to_string(step) + ": ";
				switch (rng() % 10) {
				case 0:
				case 1: {
					std::string p = child(a_dir(), "f" + std::to_string(names++));
					ASSERT_EQ(create(p), 0) << log << "create " << p;
					tree[p] = 'f';
					break;
				}
				case 2: {
					std::string p = child(a_dir(), "d" + std::to_string(names++));
					ASSERT_EQ(mkdir(p), 0) << log << "mkdir " << p;
					tree[p] = 'd';
					break;
				}
				case 3: {
					std::string p = any('f');
					if (p.empty())
						break;
					ASSERT_EQ(unlink(p), 0) << log << "unlink " << p;
					tree.erase(p);
					break;
				}
				case 4: {
					std::string p = any('d');
					if (p.empty() || !empty_dir(p))
						break;
					ASSERT_EQ(rmdir(p), 0) << log << "rmdir " << p;
					tree.erase(p);
					break;
				}
				case 5: {
					char type = rng() % 2 ? 'f' : 'd';
					std::string from = any(type);
					if (from.empty())
						break;
					std::string d = a_dir();
					if (within(d, from))
						break;
					/* Over a name of the same kind (an empty directory), or a new name. */
					std::string to = child(d, std::string(1, type) + std::to_string(names++));
					std::string over = any(type);
					if (!over.empty() && rng() % 2 && over != from && !within(over, from) &&
					    !within(from, over) && (type == 'f' || empty_dir(over)))
						to = over;
					ASSERT_EQ(rename(from, to), 0) << log << "rename " << from << " " << to;
					std::map<std::string, char> t2;
					for (auto &[p, t] : tree)
						if (p == to)
							continue;
						else if (within(p, from))
							t2[to + p.substr(from.size())] = t;
						else
							t2[p] = t;
					tree = t2;
					break;
				}
				case 6:
				case 7:
					/* What the disk holds now is what a crash would leave. */
					if (push_random(rng))
						check_disk(log + "after a write");
					break;
				default:
					run_worklist();
					break;
				}
			}
			settle();
			auto r = finish();
			std::set<std::string> got, want;
			for (auto &l : r.manifest) {
				std::string p = l.substr(0, l.find(' '));
				if (p != "/")
					got.insert(p + " " + l.substr(p.size() + 1, 1));
			}
			for (auto &[p, t] : tree)
				want.insert(p + " " + std::string(1, t));
			EXPECT_EQ(got, want);
			if (HasFailure())
				return;
		}
}

/* Past half the limit of outstanding removals, each new one first asks the work-list
 * runner to clear some. */
TEST_F(SdDir, ManyPendingRemovalsAskForCleanup)
{
	std::vector<ffstool::Entry> es;
	for (int i = 0; i < 8; i++)
		es.push_back(regular("/f" + std::to_string(i), "x"));
	start(false, es);
	settle();
	long limit = softdep_limit, count = dirrem_count;
	int rush = syncer_rush;
	struct proc *runner = worklist_runner;
	/* The syncer is already hurried and this is not the runner, so the request waits. */
	syncer_rush = syncdelay / 2;
	worklist_runner = nullptr;
	softdep_limit = 2 * (count + 3);
	std::vector<int> sleeps;
	for (int i = 0; i < 6; i++) {
		ASSERT_EQ(unlink("/f" + std::to_string(i)), 0);
		sleeps.push_back(remove_cleanups_);
	}
	softdep_limit = limit;
	syncer_rush = rush;
	worklist_runner = runner;
	/* Removals found count, count+1, ... pending: above count+3 from the fifth on. */
	EXPECT_EQ(sleeps, (std::vector<int>{0, 0, 0, 0, 1, 2}));
	settle();
	finish();
}

} // namespace
