// What a mount sends to the disk, read from the recording disk's log: which writes are
// synchronous, the order fsync writes in, the bytes written while a dependency is not
// yet on disk, and the freeing of blocks and the handling of disk errors.
#include "softdep_world.h"
#include "kern/disklabel.h"
#include "ufs/ffs/softdep.h"

#include <algorithm>
#include <optional>

using namespace sdworld;

namespace {

/* A name whose entry takes a whole 512-byte chunk of a directory. */
const std::string kLong(250, 'n');

class Log : public SdWorld {
protected:
	/* A small tree on a fresh image, mounted with or without soft dependencies. */
	void start(bool ufs2, bool soft, uint32_t bsize = 8192, uint32_t fsize = 1024,
	    std::vector<ffstool::Entry> extra = {})
	{
		std::vector<ffstool::Entry> es = {dir("/d"), regular("/d/x", "ex"),
		    regular("/d/y", "why"), dir("/p"), regular("/frag", pattern(2048, 1)),
		    regular("/one", pattern(bsize, 2)), regular("/big", pattern(5 * bsize, 3)),
		    regular("/ind", pattern(13 * (size_t)bsize, 4))};
		es.insert(es.end(), extra.begin(), extra.end());
		image([&](ffstool::BuildParams &p) {
			p.ufs2 = ufs2;
			p.block_size = bsize;
			p.frag_size = fsize;
		}, es);
		recdisk_configure(1, 0);
		ASSERT_EQ(mount_rw(soft), 0);
		recdisk_log_clear();
	}

	struct inode *ip(const std::string &p)
	{
		struct vnode *vp = lookup_ref(p);
		EXPECT_NE(vp, nullptr) << p;
		if (vp == nullptr)
			return nullptr;
		held_.push_back(vp);
		return VTOI(vp);
	}
	uint32_t ino(const std::string &p)
	{
		struct inode *i = ip(p);
		return i != nullptr ? i->i_inum : 0;
	}
	/* The device sector of a file's logical block, as the kernel maps it now. */
	int64_t block_sector(const std::string &p, int64_t lbn)
	{
		struct vnode *vp = lookup_ref(p);
		vx::daddr_t bn = -1;
		(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
		EXPECT_EQ(VOP_BMAP(vp, lbn, nullptr, &bn, nullptr), 0);
		VOP_UNLOCK(vp, 0);
		vrele(vp);
		return bn;
	}
	void hold_groups()
	{
		struct superblock fs;
		std::memcpy(&fs, recdisk_data() + geom_.sb_offset, sizeof fs);
		for (uint32_t g = 0; g < (uint32_t)fs.fs_cg_count; g++)
			recdisk_hold_block(cg_sector(g));
	}
	/* Every inode into its block and every dirty buffer on its way, without waiting. */
	void push()
	{
		EXPECT_EQ(ffs_sync(mp_, MNT_LAZY, &g_cred, &g_proc), 0);
		EXPECT_EQ(ffs_sync(mp_, MNT_NOWAIT, &g_cred, &g_proc), 0);
		settle_all();
	}

	/* Logged writes covering a sector, in issue order. */
	static std::vector<const recdisk_event *> writes_to(int64_t sector)
	{
		std::vector<const recdisk_event *> out;
		for (const recdisk_event &e : recdisk_log())
			if (e.kind == recdisk_kind::write && e.blkno <= sector &&
			    sector < e.blkno + e.bcount / 512)
				out.push_back(&e);
		return out;
	}
	static int sync_writes()
	{
		int n = 0;
		for (const recdisk_event &e : recdisk_log())
			n += e.kind == recdisk_kind::write && e.sync;
		return n;
	}
	static int ioctls(u_long cmd)
	{
		int n = 0;
		for (const recdisk_event &e : recdisk_log())
			n += e.kind == recdisk_kind::ioctl && (u_long)e.blkno == cmd;
		return n;
	}
	/* The bytes of an inode in a logged write of its block (empty if not covered). */
	std::string dinode_in(const recdisk_event *e, uint32_t n) const
	{
		auto [sec, off] = inode_at(n);
		size_t at = (size_t)(sec - e->blkno) * 512 + off, len = params_.ufs2 ? 256 : 128;
		if (sec < e->blkno || at + len > e->data.size())
			return {};
		return std::string(reinterpret_cast<const char *>(e->data.data()) + at, len);
	}
	struct Dino {
		uint16_t mode;
		int16_t links;
		uint64_t size;
		int64_t direct[12], indirect[3];
	};
	Dino parse(const std::string &b) const
	{
		Dino d{};
		std::memcpy(&d.mode, b.data(), 2);
		std::memcpy(&d.links, b.data() + 2, 2);
		if (params_.ufs2) {
			std::memcpy(&d.size, b.data() + 16, 8);
			std::memcpy(d.direct, b.data() + 112, 96);
			std::memcpy(d.indirect, b.data() + 208, 24);
		} else {
			std::memcpy(&d.size, b.data() + 8, 8);
			for (int i = 0; i < 12; i++) {
				int32_t v;
				std::memcpy(&v, b.data() + 40 + 4 * i, 4);
				d.direct[i] = v;
			}
			for (int i = 0; i < 3; i++) {
				int32_t v;
				std::memcpy(&v, b.data() + 88 + 4 * i, 4);
				d.indirect[i] = v;
			}
		}
		return d;
	}
	/* The last logged write of an inode's block, parsed. */
	std::optional<Dino> last_dinode(uint32_t n)
	{
		auto w = writes_to(inode_at(n).first);
		if (w.empty())
			return std::nullopt;
		return parse(dinode_in(w.back(), n));
	}
	/* The inode number a directory block's bytes give a name, or -1 if it has none. */
	static int64_t entry_in(const uint8_t *b, size_t len, const std::string &name)
	{
		for (size_t at = 0; at + 8 <= len;) {
			uint32_t e;
			uint16_t reclen;
			std::memcpy(&e, b + at, 4);
			std::memcpy(&reclen, b + at + 4, 2);
			if (reclen == 0)
				break;
			if (b[at + 7] == name.size() && at + 8 + name.size() <= len &&
			    std::memcmp(b + at + 8, name.data(), name.size()) == 0)
				return e;
			at += reclen;
		}
		return -1;
	}
	/* What a logged write of a directory block gives the name: inode, or -1. */
	static int64_t entry_written(const recdisk_event *e, const std::string &name)
	{
		return entry_in(e->data.data(), e->data.size(), name);
	}

	std::vector<struct vnode *> held_;
	void TearDown() override
	{
		release_held_vnodes();
		recdisk_release_held();
		recdisk_clear_faults();
		SdWorld::TearDown();
	}
	void release_held_vnodes()
	{
		for (struct vnode *v : held_)
			vrele(v);
		held_.clear();
	}
	void finish(bool strict = true)
	{
		release_held_vnodes();
		recdisk_release_held();
		recdisk_clear_faults();
		ASSERT_EQ(unmount(mp_, 0), 0);
		std::vector<uint8_t> img(recdisk_data(), recdisk_data() + img_.size());
		auto r = check(img, img_.size(), !strict);
		if (strict)
			EXPECT_EQ(r.exit_code(), 0) << findings(r, false);
		else
			EXPECT_LT(r.exit_code(), 2) << findings(r, true);
	}

	/* 100 files in 10 directories made and removed, no fsync; the writes it took. */
	void churn()
	{
		for (int d = 0; d < 10; d++)
			ASSERT_EQ(mkdir("/t" + std::to_string(d)), 0);
		for (int i = 0; i < 100; i++)
			ASSERT_EQ(create("/t" + std::to_string(i % 10) + "/f" + std::to_string(i)), 0);
		for (int i = 0; i < 100; i++)
			ASSERT_EQ(unlink("/t" + std::to_string(i % 10) + "/f" + std::to_string(i)), 0);
		for (int d = 0; d < 10; d++)
			ASSERT_EQ(rmdir("/t" + std::to_string(d)), 0);
	}
};

/* ---- Synchronous writes ---- */

TEST_F(Log, CreateAndRemoveWithoutSoftDependenciesWriteSynchronously)
{
	for (bool ufs2 : {false, true}) {
		SCOPED_TRACE(ufs2 ? "UFS2" : "UFS1");
		start(ufs2, false);
		churn();
		/* Every name made or taken away goes out before the call returns. */
		EXPECT_GE(sync_writes(), 220);
		finish();
	}
}

TEST_F(Log, CreateAndRemoveWithSoftDependenciesWriteNothingSynchronously)
{
	for (bool ufs2 : {false, true}) {
		SCOPED_TRACE(ufs2 ? "UFS2" : "UFS1");
		start(ufs2, true);
		churn();
		for (int i = 0; i < 3; i++)
			syncer_second();
		settle_all();
		EXPECT_EQ(sync_writes(), 0);
		finish();
	}
}

/* ---- The order fsync writes in ---- */

/* Fragments a shortening gives back are free only once the shorter inode is on disk. */
TEST_F(Log, AShorteningWithinTheLastBlockWritesTheSizeBeforeFreeing)
{
	for (bool soft : {false, true}) {
		for (bool ufs2 : {false, true}) {
			SCOPED_TRACE(std::string(ufs2 ? "UFS2" : "UFS1") + (soft ? " soft" : ""));
			start(ufs2, soft);
			uint32_t one = ino("/one");
			release_held_vnodes();
			ASSERT_EQ(truncate("/one", 3000), 0);
			std::vector<uint8_t> now = recdisk_crash_image((int)recdisk_landed().size());
			auto [sec, off] = inode_at(one);
			Dino d = parse(std::string(reinterpret_cast<const char *>(now.data()) + sec * 512 +
			    off, ufs2 ? 256 : 128));
			EXPECT_EQ(d.size, 3000u);
			finish();
		}
	}
}

/* A shortened file whose inode the syncer already copied into its block: fsync waits for
 * that block, on either kind of mount. */
TEST_F(Log, FsyncAfterALazyUpdateStillWritesTheInode)
{
	for (bool soft : {false, true}) {
		for (bool ufs2 : {false, true}) {
			SCOPED_TRACE(std::string(ufs2 ? "UFS2" : "UFS1") + (soft ? " soft" : ""));
			start(ufs2, soft);
			uint32_t one = ino("/one");
			release_held_vnodes();
			ASSERT_EQ(truncate("/one", 5000), 0);
			ASSERT_EQ(ffs_sync(mp_, MNT_LAZY, &g_cred, &g_proc), 0);
			settle_all();
			ASSERT_EQ(fsync("/one"), 0);
			std::vector<uint8_t> now = recdisk_crash_image((int)recdisk_landed().size());
			auto [sec, off] = inode_at(one);
			Dino d = parse(std::string(reinterpret_cast<const char *>(now.data()) + sec * 512 +
			    off, ufs2 ? 256 : 128));
			EXPECT_EQ(d.size, 5000u);
			finish();
		}
	}
}

TEST_F(Log, FsyncOfAFileInANewDirectoryBlockWritesTheDirectorysInodeFirst)
{
	for (bool ufs2 : {false, true}) {
		SCOPED_TRACE(ufs2 ? "UFS2" : "UFS1");
		/* One fragment per block: the ninth long name starts the directory's second block. */
		start(ufs2, true, 4096, 4096);
		for (int i = 0; i < 8; i++)
			ASSERT_EQ(create("/d/" + kLong + std::to_string(i)), 0);
		ASSERT_EQ(sync(), 0);
		ASSERT_EQ(ip("/d")->i_size, 4096u) << "the first block is full";
		std::string name = kLong + "new";
		ASSERT_EQ(create("/d/" + name), 0);
		ASSERT_EQ(write("/d/" + name, 0, "data"), 0);
		uint32_t d = ino("/d"), f = ino("/d/" + name);
		int64_t blk = block_sector("/d", 1);
		ASSERT_GT(blk, 0);
		recdisk_log_clear();
		ASSERT_EQ(fsync("/d/" + name), 0);
		/* The first write of the entry comes after the directory's inode with the block. */
		/* On return the disk has the directory's pointer to the block and the entry. */
		std::vector<uint8_t> now = recdisk_crash_image((int)recdisk_landed().size());
		auto [sec, off] = inode_at(d);
		Dino dd = parse(std::string(reinterpret_cast<const char *>(now.data()) + sec * 512 + off,
		    ufs2 ? 256 : 128));
		EXPECT_EQ(fs_fsbtodb(ump()->um_super, dd.direct[1]), blk);
		EXPECT_EQ(entry_in(now.data() + blk * 512, 4096, name), (int64_t)f);
		/* The block with the entry went out again after the inode that points to it. */
		const recdisk_event *inode = nullptr;
		for (auto *e : writes_to(sec))
			if (fs_fsbtodb(ump()->um_super, parse(dinode_in(e, d)).direct[1]) == blk) {
				inode = e;
				break;
			}
		ASSERT_NE(inode, nullptr) << "the directory's inode was not written with the block";
		auto bw = writes_to(blk);
		ASSERT_FALSE(bw.empty());
		EXPECT_GT(bw.back()->issued, inode->issued);
		EXPECT_EQ(entry_written(bw.back(), name), (int64_t)f);
		release_held_vnodes();
		finish();
	}
}

/* A directory grown inside a block it had allocates nothing: its new size is ordered by
 * nothing, so fsync writes it with the name. */
TEST_F(Log, FsyncOfANameGrownInsideTheDirectorysBlockWritesItsSize)
{
	for (bool ufs2 : {false, true}) {
		SCOPED_TRACE(ufs2 ? "UFS2" : "UFS1");
		/* Enough inodes that the new file's is not in the directory's inode block. */
		std::vector<ffstool::Entry> more = {dir("/e")};
		for (int i = 0; i < 40; i++)
			more.push_back(regular("/e/f" + std::to_string(i), "e"));
		start(ufs2, true, 4096, 4096, more);
		ASSERT_EQ(create("/d/" + kLong + "0"), 0);
		ASSERT_EQ(sync(), 0);
		ASSERT_EQ(ip("/d")->i_size, 512u) << "the first 512 bytes are full";
		std::string name = kLong + "1";
		ASSERT_EQ(create("/d/" + name), 0);
		ASSERT_EQ(ip("/d")->i_size, 1024u);
		uint32_t d = ino("/d"), f = ino("/d/" + name);
		ASSERT_NE(inode_at(d).first, inode_at(f).first);
		ASSERT_EQ(fsync("/d/" + name), 0);
		std::vector<uint8_t> now = recdisk_crash_image((int)recdisk_landed().size());
		auto [sec, off] = inode_at(d);
		Dino dd = parse(std::string(reinterpret_cast<const char *>(now.data()) + sec * 512 + off,
		    ufs2 ? 256 : 128));
		EXPECT_EQ(dd.size, 1024u) << "the directory's size on the disk covers the name";
		int64_t blk = block_sector("/d", 0);
		EXPECT_EQ(entry_in(now.data() + blk * 512, 4096, name), (int64_t)f);
		release_held_vnodes();
		finish();
	}
}

/* The same growth with the name's block written before the fsync (the file's inode first),
 * by the name itself or by an earlier name removed since: the block stays fresh until the
 * directory's inode with the new size is written, so the fsync still finds the name to
 * write and writes that inode. */
TEST_F(Log, ANameInAGrownPieceOfTheDirectorysBlockWaitsForItsSize)
{
	for (bool earlier : {false, true}) {
		for (bool ufs2 : {false, true}) {
			SCOPED_TRACE(std::string(ufs2 ? "UFS2" : "UFS1") +
			    (earlier ? ", grown by a removed name" : ", grown by the name"));
			std::vector<ffstool::Entry> more = {dir("/e")};
			for (int i = 0; i < 40; i++)
				more.push_back(regular("/e/f" + std::to_string(i), "e"));
			start(ufs2, true, 4096, 4096, more);
			ASSERT_EQ(create("/d/" + kLong + "0"), 0);
			ASSERT_EQ(sync(), 0);
			ASSERT_EQ(ip("/d")->i_size, 512u) << "the first 512 bytes are full";
			release_held_vnodes();
			if (earlier) {
				ASSERT_EQ(create("/d/" + kLong + "x"), 0);
				ASSERT_EQ(unlink("/d/" + kLong + "x"), 0);
			}
			std::string name = kLong + "1";
			ASSERT_EQ(create("/d/" + name), 0);
			ASSERT_EQ(ip("/d")->i_size, 1024u);
			uint32_t d = ino("/d"), f = ino("/d/" + name);
			ASSERT_NE(inode_at(d).first, inode_at(f).first);
			release_held_vnodes();
			/* The file's inode, then the directory's block, are written. */
			struct vnode *fvp = lookup_ref("/d/" + name);
			(void)vn_lock(fvp, LK_REQ_EXCLUSIVE | LK_RETRY);
			VTOI(fvp)->i_state |= INODE_DIRTY;
			ASSERT_EQ(VOP_UPDATE(fvp, nullptr, nullptr, UPDATE_WAIT), 0);
			VOP_UNLOCK(fvp, 0);
			vrele(fvp);
			struct vnode *dvp = lookup_ref("/d");
			(void)vn_lock(dvp, LK_REQ_EXCLUSIVE | LK_RETRY);
			struct buf *bp = nullptr;
			ASSERT_EQ(bread(dvp, 0, 4096, NOCRED, &bp), 0);
			ASSERT_EQ(bwrite(bp), 0);
			VOP_UNLOCK(dvp, 0);
			vrele(dvp);
			auto [sec, off] = inode_at(d);
			int64_t blk = block_sector("/d", 0);
			auto on_disk = [&](uint64_t *size, int64_t *entry) {
				std::vector<uint8_t> now = recdisk_crash_image((int)recdisk_landed().size());
				*size = parse(std::string(reinterpret_cast<const char *>(now.data()) +
				    sec * 512 + off, ufs2 ? 256 : 128)).size;
				*entry = entry_in(now.data() + blk * 512, 4096, name);
			};
			uint64_t size;
			int64_t entry;
			on_disk(&size, &entry);
			ASSERT_EQ(size, 512u) << "the directory's inode is not written yet";
			ASSERT_EQ(fsync("/d/" + name), 0);
			on_disk(&size, &entry);
			EXPECT_EQ(size, 1024u) << "the size that covers the name";
			EXPECT_EQ(entry, (int64_t)f);
			release_held_vnodes();
			finish();
		}
	}
}

/* A directory renamed over an empty directory of a new parent, then moved away before
 * either change reached the disk: the replaced directory is still named there, its ".."
 * naming the parent, so the parent's count on the disk must still cover it whenever the
 * parent's inode is written. */
TEST_F(Log, AReplacedDirectoryKeepsItsParentsCountUntilItIsGone)
{
	for (bool ufs2 : {false, true}) {
		SCOPED_TRACE(ufs2 ? "UFS2" : "UFS1");
		start(ufs2, true, 8192, 1024, {dir("/p/x"), dir("/q"), dir("/q/y")});
		ASSERT_EQ(sync(), 0);
		ASSERT_EQ(rename("/p/x", "/q/y"), 0);
		ASSERT_EQ(rename("/q/y", "/d/z"), 0);
		(void)vx::softdep_process_worklist(nullptr);
		/* Only the parent's inode goes out. */
		struct vnode *qvp = lookup_ref("/q");
		(void)vn_lock(qvp, LK_REQ_EXCLUSIVE | LK_RETRY);
		VTOI(qvp)->i_state |= INODE_DIRTY;
		ASSERT_EQ(VOP_UPDATE(qvp, nullptr, nullptr, UPDATE_WAIT), 0);
		VOP_UNLOCK(qvp, 0);
		vrele(qvp);
		std::vector<uint8_t> img(recdisk_data(), recdisk_data() + img_.size());
		auto r = check(img, img_.size(), true);
		EXPECT_FALSE(r.has("INO_LINKS_LOW")) << findings(r, false);
		EXPECT_LT(r.exit_code(), 2) << findings(r, false);
		finish();
	}
}

/* A count raised while no record tracks the inode (its record went with a write that ended
 * while the update waited for the buffer): the copy with the raise is tracked again, on the
 * buffer and not yet written, so a name for the new link waits for its write; a copy
 * without a raise is not tracked. */
TEST_F(Log, AnUpdateCopyingARaisedCountTracksTheInodeAgain)
{
	for (bool raised : {false, true}) {
		SCOPED_TRACE(raised ? "raised" : "unchanged");
		start(true, true);
		ASSERT_EQ(sync(), 0);
		struct inode *x = ip("/d/x");
		struct superblock *fs = ump()->um_super;
		struct inodedep *id = nullptr;
		ASSERT_EQ(inodedep_get(fs, x->i_inum, 0, &id), 0) << "nothing tracks it";
		if (raised) {
			ino_set_links(x, (int16_t)(x->i_links + 1));
			x->i_effective_links++;
		}
		x->i_state |= INODE_CHANGE_PENDING;
		(void)vn_lock(ITOV(x), LK_REQ_EXCLUSIVE | LK_RETRY);
		ASSERT_EQ(VOP_UPDATE(ITOV(x), nullptr, nullptr, 0), 0);
		VOP_UNLOCK(ITOV(x), 0);
		softdep_acquire();
		bool tracked = inodedep_get(fs, x->i_inum, 0, &id) != 0;
		bool unwritten = tracked && !(id->id_item.wi_state & SELFDONE) &&
		    (id->id_item.wi_state & ONLIST);
		softdep_release();
		EXPECT_EQ(tracked, raised);
		EXPECT_EQ(unwritten, raised) << "on the inode's buffer, its write still to come";
		if (raised) {
			ino_set_links(x, (int16_t)(x->i_links - 1));
			x->i_effective_links--;
			x->i_state |= INODE_CHANGE_PENDING;
		}
		release_held_vnodes();
		finish();
	}
}

/* A directory renamed (out of the parent that made it, or within it) before that parent's
 * raised count (or, for a new parent, its very inode) reached the disk: the move writes the
 * parent first, as the directory's first block, naming it as "..", may be on the disk when
 * the new name lands. */
TEST_F(Log, MovingANewDirectoryWritesItsParentsCountFirst)
{
	struct Row {
		const char *what;
		bool new_parent;
		const char *to;		/* "" for another name in the same parent */
	} rows[] = {{"an old parent", false, "/d/c"}, {"a new parent", true, "/d/c"},
	    {"renamed in its parent", false, ""}};
	for (const Row &row : rows) {
		bool new_parent = row.new_parent;
		SCOPED_TRACE(row.what);
		start(true, true);
		std::string parent = new_parent ? "/p/q" : "/p";
		if (new_parent)
			ASSERT_EQ(mkdir(parent), 0);
		else
			ASSERT_EQ(sync(), 0);
		int16_t links0 = new_parent ? 2 : ip(parent)->i_links;
		uint32_t p = ino(parent);
		ASSERT_EQ(mkdir(parent + "/c"), 0);
		recdisk_log_clear();
		ASSERT_EQ(rename(parent + "/c", *row.to ? std::string(row.to) : parent + "/c2"), 0);
		std::vector<uint8_t> now = recdisk_crash_image((int)recdisk_landed().size());
		auto [sec, off] = inode_at(p);
		Dino pd = parse(std::string(reinterpret_cast<const char *>(now.data()) + sec * 512 + off,
		    256));
		EXPECT_EQ(pd.mode & 0170000, 0040000) << "the parent's inode is on the disk";
		EXPECT_EQ(pd.links, links0 + 1) << "with the count that covers the new directory's \"..\"";
		release_held_vnodes();
		finish();
	}
}

/* A new directory renamed within its parent before the parent's raised count is on the disk:
 * dropping the first name drops its wait for that count, and the new name waits only for the
 * directory's own inode. With the parent's inode block held, no write may give the parent
 * the new name while the disk still counts the parent short of the directory's "..". */
TEST_F(Log, RenamingANewDirectoryInItsParentKeepsTheParentsCountFirst)
{
	for (bool body_written : {false, true}) {
		SCOPED_TRACE(body_written ? "first block written" : "first block delayed");
		/* A parent with enough files that the new directory's inode is in another block. */
		std::vector<ffstool::Entry> more = {dir("/e")};
		for (int i = 0; i < 40; i++)
			more.push_back(regular("/e/f" + std::to_string(i), "e"));
		start(true, true, 8192, 1024, more);
		ASSERT_EQ(sync(), 0);
		uint32_t p = ino("/e");
		int16_t links0 = ip("/e")->i_links;
		int64_t pblk = block_sector("/e", 0);
		ASSERT_EQ(mkdir("/e/c"), 0);
		uint32_t c = ino("/e/c");
		ASSERT_NE(inode_at(p).first, inode_at(c).first);
		if (body_written) {
			struct buf *bp = incore(ITOV(ip("/e/c")), 0);
			ASSERT_TRUE(bp != nullptr && (bp->b_flags & (B_BUSY | B_DELWRI)) == B_DELWRI);
			bremfree(bp);
			bp->b_flags |= B_BUSY;
			ASSERT_EQ(bwrite(bp), 0);
		}
		ASSERT_EQ(rename("/e/c", "/e/c2"), 0);
		int64_t held = inode_at(p).first;
		recdisk_hold_block(held);
		for (int i = 0; i < 3; i++)
			push();
		int parent_at = -1, name_at = -1;
		for (auto *e : recdisk_landed()) {
			if (parent_at < 0 && e->blkno <= held && held < e->blkno + e->bcount / 512 &&
			    parse(dinode_in(e, p)).links == links0 + 1)
				parent_at = e->landed;
			if (name_at < 0 && e->blkno == pblk && entry_written(e, "c2") == (int64_t)c)
				name_at = e->landed;
		}
		/* Nothing else holds the name back. */
		ASSERT_GE(name_at, 0);
		EXPECT_TRUE(parent_at >= 0 && parent_at < name_at)
		    << "the name landed at " << name_at << ", the parent's count at " << parent_at;
		recdisk_release_held();
		for (int i = 0; i < 3; i++)
			push();
		auto w = writes_to(pblk);
		ASSERT_FALSE(w.empty());
		EXPECT_EQ(entry_written(w.back(), "c2"), (int64_t)c);
		EXPECT_NE(entry_written(w.back(), "c"), (int64_t)c);
		release_held_vnodes();
		finish();
	}
}

TEST_F(Log, FsyncOfANewDirectoryWritesItsParentsInodeFirst)
{
	start(true, true);
	uint32_t p = ino("/p");
	int16_t links0 = ip("/p")->i_links;
	ASSERT_EQ(mkdir("/p/n"), 0);
	uint32_t n = ino("/p/n");
	int64_t pblk = block_sector("/p", 0);
	recdisk_log_clear();
	ASSERT_EQ(fsync("/p/n"), 0);
	const recdisk_event *entry = nullptr;
	for (auto *e : writes_to(pblk))
		if (entry_written(e, "n") == (int64_t)n) {
			entry = e;
			break;
		}
	ASSERT_NE(entry, nullptr);
	bool parent_first = false;
	for (auto *e : writes_to(inode_at(p).first))
		if (e->issued < entry->issued && parse(dinode_in(e, p)).links == links0 + 1)
			parent_first = true;
	EXPECT_TRUE(parent_first) << "the parent's raised link count before the entry";
	release_held_vnodes();
	finish();
}

TEST_F(Log, TheCacheFlagAsksTheDiskOnceAndOnlyWithIt)
{
	start(true, true);
	ASSERT_NE(bioops.io_fsync, nullptr);
	for (int flags : {0, FSYNC_CACHE}) {
		/* A new file: its entry still waits when the file itself is on disk. */
		std::string p = "/d/c" + std::to_string(flags);
		ASSERT_EQ(create(p), 0);
		struct vnode *vp = lookup_ref(p);
		(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
		ASSERT_EQ(VOP_FSYNC(vp, &g_cred, FSYNC_WAIT, 0, 0, &g_proc), 0);
		recdisk_log_clear();
		EXPECT_EQ((*bioops.io_fsync)(vp, flags), 0);
		VOP_UNLOCK(vp, 0);
		vrele(vp);
		EXPECT_EQ(ioctls(DKCACHE_SYNC), flags ? 1 : 0) << "flags " << flags;
		EXPECT_FALSE(writes_to(block_sector("/d", 0)).empty()) << "the entry was flushed";
	}
	finish();
}

TEST_F(Log, FsyncOfAVnodeBeingCleanedWritesNothing)
{
	start(true, true);
	ASSERT_EQ(create("/d/gone"), 0);
	struct vnode *vp = lookup_ref("/d/gone");
	(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
	ASSERT_EQ(VOP_FSYNC(vp, &g_cred, FSYNC_WAIT, 0, 0, &g_proc), 0);
	settle_all();
	recdisk_log_clear();
	vp->v_flag |= VXLOCK;
	EXPECT_EQ((*bioops.io_fsync)(vp, 0), 0);
	vp->v_flag &= ~VXLOCK;
	settle_all();
	EXPECT_TRUE(writes_to(block_sector("/d", 0)).empty()) << "its entry was flushed";
	/* Not being cleaned, the same call writes the entry. */
	EXPECT_EQ((*bioops.io_fsync)(vp, 0), 0);
	VOP_UNLOCK(vp, 0);
	settle_all();
	EXPECT_FALSE(writes_to(block_sector("/d", 0)).empty());
	vrele(vp);
	finish();
}

/* ---- Rollbacks, as the disk received them ---- */

TEST_F(Log, ANewInodeIsWrittenAsZerosUntilItsGroupIsOnDisk)
{
	for (bool ufs2 : {false, true}) {
		SCOPED_TRACE(ufs2 ? "UFS2" : "UFS1");
		start(ufs2, true);
		ASSERT_EQ(sync(), 0);
		hold_groups();
		ASSERT_EQ(create("/d/z"), 0);
		uint32_t z = ino("/d/z");
		push();
		auto w = writes_to(inode_at(z).first);
		ASSERT_FALSE(w.empty()) << "the inode block was not written";
		std::string zeros(ufs2 ? 256 : 128, '\0');
		for (auto *e : w)
			EXPECT_EQ(dinode_in(e, z), zeros) << "write " << e->issued;
		/* Once the group lands the inode is back in the buffer, which is dirty again. */
		recdisk_release_held();
		settle_all();
		struct buf *bp = incore(ump()->um_dev_vnode, inode_at(z).first);
		ASSERT_NE(bp, nullptr);
		EXPECT_TRUE(bp->b_flags & B_DELWRI);
		push();
		auto d = last_dinode(z);
		ASSERT_TRUE(d.has_value());
		EXPECT_EQ(d->mode & 0170000, 0100000);
		EXPECT_EQ(d->links, 1);
		release_held_vnodes();
		finish();
	}
}

/*
 * The inode's update copies it into its block, then the caller sleeps (reading a
 * directory block, waiting for clean-up) before it makes the name: meanwhile the block
 * goes out as zeros and the group lands. The record must still say the inode is not on
 * the disk, or the name made next is written at once, naming a free inode.
 */
TEST_F(Log, AZeroedWriteOfANewInodeDoesNotCountAsItsWrite)
{
	for (bool ufs2 : {false, true}) {
		SCOPED_TRACE(ufs2 ? "UFS2" : "UFS1");
		start(ufs2, true);
		ASSERT_EQ(sync(), 0);
		hold_groups();
		ASSERT_EQ(create("/d/z"), 0);
		uint32_t z = ino("/d/z");
		push();
		auto d = last_dinode(z);
		ASSERT_TRUE(d.has_value()) << "the inode block was not written";
		EXPECT_EQ(d->mode, 0) << "written as zeros";
		recdisk_release_held();
		settle_all();
		struct superblock *fs = ump()->um_super;
		struct inodedep *id = nullptr;
		softdep_acquire();
		bool tracked = inodedep_get(fs, z, 0, &id) != 0;
		uint32_t state = tracked ? id->id_item.wi_state : 0;
		softdep_release();
		ASSERT_TRUE(tracked) << "the initialised inode is still to be written";
		EXPECT_TRUE(state & DEPSDONE) << "its group is on the disk";
		EXPECT_FALSE(state & SELFDONE) << "but not the inode itself";
		push();
		d = last_dinode(z);
		ASSERT_TRUE(d.has_value());
		EXPECT_EQ(d->mode & 0170000, 0100000);
		softdep_acquire();
		tracked = inodedep_get(fs, z, 0, &id) != 0;
		state = tracked ? id->id_item.wi_state : 0;
		softdep_release();
		EXPECT_TRUE(!tracked || (state & SELFDONE)) << "written once it lands";
		release_held_vnodes();
		finish();
	}
}

TEST_F(Log, NewPointersAreWrittenAsTheirOldValuesUntilTheGroupIsOnDisk)
{
	for (bool ufs2 : {false, true}) {
		SCOPED_TRACE(ufs2 ? "UFS2" : "UFS1");
		start(ufs2, true);
		uint32_t fr = ino("/frag"), one = ino("/one");
		int64_t fr0 = ino_direct(ip("/frag"), 0);
		int64_t one0 = ino_direct(ip("/one"), 0);
		hold_groups();
		/* A 2 KiB fragment grown to a block with a block after it. */
		ASSERT_EQ(write("/frag", 2048, pattern(8192, 5)), 0);
		/* A whole block followed by two new ones. */
		ASSERT_EQ(write("/one", 8192, pattern(16384, 6)), 0);
		ASSERT_NE(ino_direct(ip("/frag"), 0), fr0) << "the fragment moved to a block";
		push();

		auto f = last_dinode(fr);
		ASSERT_TRUE(f.has_value());
		EXPECT_EQ(f->direct[0], fr0);
		EXPECT_EQ(f->size, 2048u) << "the old size with the old fragment";
		EXPECT_EQ(f->direct[1], 0);
		auto o = last_dinode(one);
		ASSERT_TRUE(o.has_value());
		EXPECT_EQ(o->direct[0], one0);
		EXPECT_EQ(o->direct[1], 0);
		EXPECT_EQ(o->direct[2], 0);
		EXPECT_EQ(o->size, 8192u) << "cut to the last pointer written";
		release_held_vnodes();
		finish();
	}
}

/* A fragment grown into a block elsewhere while the inode's write (which carries the old
 * fragment, rolled back) is in flight: the new block's data and map land meanwhile, so the
 * write's completion settles the pointer, but the old fragment is freed only after the next
 * write of the inode, the first that no longer names it. */
TEST_F(Log, AFragmentReplacedDuringTheInodesWriteIsFreedAfterTheNextWrite)
{
	for (bool ufs2 : {false, true}) {
		SCOPED_TRACE(ufs2 ? "UFS2" : "UFS1");
		start(ufs2, true, 8192, 2048);
		ASSERT_EQ(sync(), 0);
		int64_t frag = block_sector("/frag", 0);
		ASSERT_EQ(write("/frag", 2048, pattern(6144, 9)), 0);
		ASSERT_NE(block_sector("/frag", 0), frag) << "the fragment moved";
		uint32_t n = ino("/frag");
		release_held_vnodes();
		/* The inode's write goes out first, and stays in flight. */
		struct vnode *vp = lookup_ref("/frag");
		(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
		ASSERT_EQ(VOP_UPDATE(vp, nullptr, nullptr, 0), 0);
		VOP_UNLOCK(vp, 0);
		auto [sec, off] = inode_at(n);
		recdisk_hold_block(sec);
		struct superblock *fs = ump()->um_super;
		struct buf *bp = nullptr;
		ASSERT_EQ(bread(ump()->um_dev_vnode, fs_fsbtodb(fs, fs_inode_block(fs, n)),
		    fs->fs_block_size, NOCRED, &bp), 0);
		bawrite(bp);
		/* Then the new block and the map: the new pointer becomes safe meanwhile. */
		(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
		ASSERT_EQ(VOP_PUTPAGES(vp, 0, 0, PGO_CLEANIT | PGO_SYNCIO), 0);
		VOP_UNLOCK(vp, 0);
		vrele(vp);
		auto write_maps = [&] {
			for (uint32_t g = 0; g < (uint32_t)fs->fs_cg_count; g++) {
				struct buf *cbp = nullptr;
				ASSERT_EQ(bread(ump()->um_dev_vnode, cg_sector(g), fs->fs_cg_size, NOCRED,
				    &cbp), 0);
				ASSERT_EQ(bwrite(cbp), 0);
			}
		};
		write_maps();
		recdisk_release_held();
		settle_all();
		auto inode_writes = writes_to(sec);
		ASSERT_FALSE(inode_writes.empty());
		EXPECT_EQ(fs_fsbtodb(fs, parse(dinode_in(inode_writes.back(), n)).direct[0]), frag)
		    << "the held write carried the old fragment";
		/* The work list runs; only the map goes to the disk after it. */
		(void)vx::softdep_process_worklist(nullptr);
		settle_all();
		write_maps();
		std::vector<uint8_t> img(recdisk_data(), recdisk_data() + img_.size());
		ASSERT_EQ(writes_to(sec).size(), inode_writes.size()) << "nothing wrote the inode again";
		auto r = check(img, img_.size(), true);
		EXPECT_FALSE(r.has("CG_FREE_REFERENCED")) << findings(r, false);
		finish();
	}
}

TEST_F(Log, AnIndirectBlockIsWrittenFromItsSafeCopy)
{
	for (bool ufs2 : {false, true}) {
		SCOPED_TRACE(ufs2 ? "UFS2" : "UFS1");
		start(ufs2, true);
		struct inode *i = ip("/ind");
		int64_t ind = fs_fsbtodb(i->i_super, ino_indirect(i, 0));
		int64_t slot0 = 0;
		size_t psize = ufs2 ? 8 : 4;
		std::memcpy(&slot0, recdisk_data() + ind * 512, psize);
		hold_groups();
		ASSERT_EQ(write("/ind", 13 * 8192, pattern(8192, 7)), 0);
		push();
		auto w = writes_to(ind);
		ASSERT_FALSE(w.empty()) << "the indirect block was not written";
		int64_t s0 = 0, s1 = 0;
		std::memcpy(&s0, w.back()->data.data(), psize);
		std::memcpy(&s1, w.back()->data.data() + psize, psize);
		EXPECT_EQ(s0, slot0);
		EXPECT_EQ(s1, 0) << "the new pointer went out before its block's bitmap";
		/* The buffer itself keeps the real pointer. */
		struct buf *bp = incore(ITOV(i), -12);
		ASSERT_NE(bp, nullptr);
		int64_t real = 0;
		std::memcpy(&real, bp->b_data + psize, psize);
		EXPECT_NE(real, 0);
		release_held_vnodes();
		finish();
	}
}

TEST_F(Log, EntriesAreWrittenAsZeroOrAsTheReplacedInode)
{
	start(true, true);
	int64_t dblk = block_sector("/d", 0);
	uint32_t x = ino("/d/x"), y = ino("/d/y");
	/* A new name, its inode's group held back. */
	hold_groups();
	ASSERT_EQ(create("/d/new"), 0);
	push();
	auto w = writes_to(dblk);
	ASSERT_FALSE(w.empty());
	EXPECT_EQ(entry_written(w.back(), "new"), 0);
	recdisk_release_held();
	settle_all();
	push();
	/* A rename over an old name, the moved inode's block held back. */
	recdisk_log_clear();
	recdisk_hold_block(inode_at(x).first);
	ASSERT_EQ(rename("/d/x", "/d/y"), 0);
	push();
	w = writes_to(dblk);
	ASSERT_FALSE(w.empty());
	EXPECT_EQ(entry_written(w.back(), "y"), (int64_t)y) << "the replaced inode until " << x
							     << " is written";
	recdisk_release_held();
	settle_all();
	push();
	w = writes_to(dblk);
	EXPECT_EQ(entry_written(w.back(), "y"), (int64_t)x);
	release_held_vnodes();
	finish();
}

TEST_F(Log, ANewDirectorysEntryWaitsForItsBodyAndItsParent)
{
	for (bool hold_body : {true, false}) {
		SCOPED_TRACE(hold_body ? "first block held" : "parent's inode held");
		start(true, true);
		ASSERT_EQ(sync(), 0);
		ASSERT_EQ(mkdir("/p/n"), 0);
		uint32_t n = ino("/p/n");
		int64_t pblk = block_sector("/p", 0);
		recdisk_hold_block(hold_body ? block_sector("/p/n", 0) : inode_at(ino("/p")).first);
		push();
		auto w = writes_to(pblk);
		ASSERT_FALSE(w.empty());
		for (auto *e : w)
			EXPECT_NE(entry_written(e, "n"), (int64_t)n) << "write " << e->issued;
		/* Each push writes what the last one's completions made safe. */
		recdisk_release_held();
		for (int i = 0; i < 3; i++)
			push();
		w = writes_to(pblk);
		EXPECT_EQ(entry_written(w.back(), "n"), (int64_t)n);
		release_held_vnodes();
		finish();
	}
}

/* ---- Freeing ---- */

TEST_F(Log, ATruncationFreesOnlyAfterTheZeroedInodeIsWritten)
{
	start(true, true);
	ASSERT_EQ(sync(), 0);
	struct superblock *fs = ump()->um_super;
	auto free_frags = [&] {
		return (fs->fs_totals[FS_TOTAL_FREE_BLOCKS] << fs->fs_fragshift) +
		    fs->fs_totals[FS_TOTAL_FREE_FRAGS];
	};
	int64_t pend_b = fs->fs_pending_blocks, pend_i = fs->fs_pending_inodes;
	int64_t before = free_frags();
	recdisk_hold_block(inode_at(ino("/big")).first);
	release_held_vnodes();
	ASSERT_EQ(truncate("/big", 0), 0);
	for (int i = 0; i < 3; i++) {
		push();
		syncer_second();
	}
	EXPECT_EQ(free_frags(), before) << "freed while the disk still points to them";
	recdisk_release_held();
	for (int i = 0; i < 3; i++) {
		push();
		syncer_second();
	}
	EXPECT_EQ(free_frags(), before + 5 * 8);
	EXPECT_EQ(fs->fs_pending_blocks, pend_b);
	EXPECT_EQ(fs->fs_pending_inodes, pend_i);

	/* A file whose inode never reached the disk gives its blocks back at once. */
	ASSERT_EQ(create("/fresh"), 0);
	int64_t empty = free_frags();
	ASSERT_EQ(write("/fresh", 0, pattern(3 * 8192, 8)), 0);
	ASSERT_LT(free_frags(), empty);
	ASSERT_EQ(truncate("/fresh", 0), 0);
	EXPECT_EQ(free_frags(), empty);
	/* A removal's pending counts go back to where they were. */
	ASSERT_EQ(unlink("/ind"), 0);
	for (int i = 0; i < 4; i++) {
		push();
		syncer_second();
	}
	EXPECT_EQ(fs->fs_pending_blocks, pend_b);
	EXPECT_EQ(fs->fs_pending_inodes, pend_i);
	finish();
}

TEST_F(Log, AnUnreadableInodeBlockFailsTheTruncationAndFreesNothing)
{
	start(true, true);
	struct vnode *vp = lookup_ref("/big");
	ASSERT_EQ(sync(), 0);
	struct superblock *fs = ump()->um_super;
	int64_t before = fs->fs_totals[FS_TOTAL_FREE_BLOCKS];
	/* Nothing of the device in the cache: the truncation has to read the inode block. */
	(void)vn_lock(ump()->um_dev_vnode, LK_REQ_EXCLUSIVE | LK_RETRY);
	EXPECT_EQ(vinvalbuf(ump()->um_dev_vnode, VINVAL_SAVE, &g_cred, &g_proc, 0, 0), 0);
	VOP_UNLOCK(ump()->um_dev_vnode, 0);
	uint32_t big = VTOI(vp)->i_inum;
	recdisk_fail_block(inode_at(big).first, EIO, true, false);
	(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
	int error = VOP_TRUNCATE(vp, 0, 0, &g_cred, &g_proc);
	VOP_UNLOCK(vp, 0);
	EXPECT_EQ(error, EIO);
	for (int i = 0; i < 3; i++)
		syncer_second();
	EXPECT_EQ(fs->fs_totals[FS_TOTAL_FREE_BLOCKS], before) << "no block of it was freed";
	EXPECT_TRUE(VTOI(vp)->i_state & (INODE_UPDATE_PENDING | INODE_CHANGE_PENDING | INODE_DIRTY))
	    << "the inode stays marked for a later write";
	recdisk_clear_faults();
	vrele(vp);
	/* Its blocks may leak; none is free while the disk points to it. */
	finish(false);
}

TEST_F(Log, AFailedWriteKeepsItsDependenciesAndIsWrittenAgain)
{
	start(true, true);
	ASSERT_EQ(sync(), 0);
	int64_t dblk = block_sector("/d", 0);
	ASSERT_EQ(create("/d/w"), 0);
	uint32_t w = ino("/d/w");
	recdisk_fail_block(dblk, EIO, false, true);
	vxhost::console_clear();
	push();
	EXPECT_NE(vxhost::console().find("got error 5 while accessing filesystem\n"),
	    std::string::npos) << vxhost::console();
	struct buf *bp = incore(ump()->um_dev_vnode, dblk);
	if (bp == nullptr)
		bp = incore(ITOV(ip("/d")), 0);
	ASSERT_NE(bp, nullptr);
	EXPECT_TRUE(bp->b_flags & B_DELWRI) << "kept as a delayed write";
	EXPECT_FALSE(list_empty(&bp->b_dep)) << "with its dependencies";
	/* A synchronous writer is told. */
	EXPECT_EQ(fsync("/d/w"), EIO);
	/* Cleared, the syncer writes it again, with the entry. */
	recdisk_clear_faults();
	recdisk_log_clear();
	for (int i = 0; i < 35; i++)
		syncer_second();
	push();
	auto ws = writes_to(dblk);
	ASSERT_FALSE(ws.empty());
	EXPECT_EQ(entry_written(ws.back(), "w"), (int64_t)w);
	release_held_vnodes();
	finish();
}

} // namespace
