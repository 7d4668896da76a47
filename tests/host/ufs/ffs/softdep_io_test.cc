// Rollbacks under soft dependencies, read from the bytes the disk received: a buffer is
// written on purpose before what it depends on, the recording disk's log shows what
// went out, and the cached buffer shows what completion put back. Then the tracking
// buffers of file blocks written by the page cache.
#include "softdep_world.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "ufs/ffs/softdep.h"
#include "ufs/ufs/dinode.h"
#include "uvm/uvm_pager.h"

using namespace sdworld;

namespace {

/* The fields of an on-disk inode the rows look at, in either flavour. */
struct Dino {
	uint16_t mode = 0;
	int16_t links = 0;
	uint64_t size = 0;
	int64_t direct[UFS_NDADDR] = {};
	int64_t indirect[UFS_NIADDR] = {};
	bool zero = true;
};

Dino
dino(const uint8_t *p, bool ufs2)
{
	Dino d;
	size_t n = ufs2 ? 256 : 128;
	for (size_t i = 0; i < n; i++)
		d.zero = d.zero && p[i] == 0;
	if (ufs2) {
		struct ufs2_dinode x;
		std::memcpy(&x, p, sizeof x);
		d.mode = x.dn_mode;
		d.links = x.dn_links;
		d.size = x.dn_size;
		for (int i = 0; i < UFS_NDADDR; i++)
			d.direct[i] = x.dn_direct[i];
		for (int i = 0; i < UFS_NIADDR; i++)
			d.indirect[i] = x.dn_indirect[i];
	} else {
		struct ufs1_dinode x;
		std::memcpy(&x, p, sizeof x);
		d.mode = x.dn_mode;
		d.links = x.dn_links;
		d.size = x.dn_size;
		for (int i = 0; i < UFS_NDADDR; i++)
			d.direct[i] = x.dn_direct[i];
		for (int i = 0; i < UFS_NIADDR; i++)
			d.indirect[i] = x.dn_indirect[i];
	}
	return d;
}

/* The inode number of the entry with this name in a directory block; -1 when absent. */
int64_t
entry_ino(const std::vector<uint8_t> &blk, const std::string &name)
{
	size_t at = 0;
	while (at + 8 <= blk.size()) {
		uint32_t ino;
		uint16_t reclen;
		std::memcpy(&ino, &blk[at], 4);
		std::memcpy(&reclen, &blk[at + 4], 2);
		uint8_t namlen = blk[at + 7];
		if (namlen == name.size() && at + 8 + namlen <= blk.size() &&
		    std::memcmp(&blk[at + 8], name.data(), namlen) == 0)
			return ino;
		if (reclen == 0)
			break;
		at += reclen;
	}
	return -1;
}

class SoftdepIo : public SdWorld {
protected:
	struct superblock *fs() const { return VFSTOUFS(mp_)->um_super; }
	struct vnode *devvp() const { return VFSTOUFS(mp_)->um_dev_vnode; }
	bool ufs2() const { return params_.ufs2; }
	size_t dsize() const { return ufs2() ? 256 : 128; }

	void mount_image(bool ufs2, std::vector<ffstool::Entry> es, uint32_t bsize = 8192,
	    uint32_t fsize = 1024, uint32_t frags_per_cg = 0)
	{
		image([&](ffstool::BuildParams &p) {
			p.ufs2 = ufs2;
			p.block_size = bsize;
			p.frag_size = fsize;
			p.frags_per_cg = frags_per_cg;
		}, es);
		ASSERT_EQ(mount_rw(true), 0);
		ASSERT_TRUE(soft());
	}

	uint32_t inum(const std::string &path)
	{
		struct vnode *vp = lookup_ref(path);
		EXPECT_NE(vp, nullptr) << path;
		if (vp == nullptr)
			return 0;
		uint32_t n = VTOI(vp)->i_inum;
		vrele(vp);
		return n;
	}
	/* The inode written back into its block buffer, as a later update would. */
	void update(const std::string &path)
	{
		struct vnode *vp = lookup_ref(path);
		ASSERT_NE(vp, nullptr);
		(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
		EXPECT_EQ(VOP_UPDATE(vp, nullptr, nullptr, 0), 0);
		VOP_UNLOCK(vp, 0);
		vrele(vp);
	}

	/*
	 * Starts the write of a cached block now, before what it may depend on, and lets the
	 * disk finish: the bytes the disk received for it.
	 */
	std::vector<uint8_t> push(struct vnode *vp, vx::daddr_t lbn, long size)
	{
		struct buf *bp;
		EXPECT_EQ(bread(vp, lbn, size, NOCRED, &bp), 0);
		int64_t blkno = bp->b_blkno;
		size_t from = recdisk_log().size();
		bawrite(bp);
		settle_all();
		const auto &log = recdisk_log();
		for (size_t i = from; i < log.size(); i++)
			if (log[i].kind == recdisk_kind::write && log[i].blkno == blkno &&
			    log[i].landed >= 0)
				return log[i].data;
		ADD_FAILURE() << "no write of block " << blkno;
		return std::vector<uint8_t>((size_t)size);
	}
	/* What the cache holds for a block now, and whether it is dirty. */
	std::vector<uint8_t> cached(struct vnode *vp, vx::daddr_t lbn, long size, bool *dirty)
	{
		struct buf *bp;
		EXPECT_EQ(bread(vp, lbn, size, NOCRED, &bp), 0);
		std::vector<uint8_t> v(bp->b_data, bp->b_data + size);
		*dirty = (bp->b_flags & B_DELWRI) != 0;
		brelse(bp);
		return v;
	}

	/* The inode block of a file: written now; the file's inode as it went out. */
	Dino push_inode(uint32_t ino)
	{
		auto [sec, off] = inode_at(ino);
		auto w = push(devvp(), sec, fs()->fs_block_size);
		return dino(&w[off], ufs2());
	}
	Dino cached_inode(uint32_t ino, bool *dirty)
	{
		auto [sec, off] = inode_at(ino);
		auto v = cached(devvp(), sec, fs()->fs_block_size, dirty);
		return dino(&v[off], ufs2());
	}
	void push_group_of(uint32_t ino)
	{
		(void)push(devvp(), cg_sector(fs_ino_to_cg(fs(), ino)), fs()->fs_cg_size);
	}
	void push_group(uint32_t cg) { (void)push(devvp(), cg_sector(cg), fs()->fs_cg_size); }
	/* First block of a directory (a fragment while it is small). */
	std::vector<uint8_t> push_dir(const std::string &path, bool cache = false,
	    bool *dirty = nullptr)
	{
		struct vnode *vp = lookup_ref(path);
		EXPECT_NE(vp, nullptr);
		if (vp == nullptr)
			return {};
		long size = (long)fs_blk_len(fs(), VTOI(vp)->i_size, 0);
		std::vector<uint8_t> v = cache ? cached(vp, 0, size, dirty) : push(vp, 0, size);
		vrele(vp);
		return v;
	}
	int read_file(const std::string &path, std::string &out)
	{
		struct vnode *vp = lookup_ref(path);
		if (vp == nullptr)
			return ENOENT;
		out.assign((size_t)VTOI(vp)->i_size, '\0');
		struct iovec iov = {out.data(), (uint32_t)out.size()};
		struct uio uio = {};
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_resid = (uint32_t)out.size();
		uio.uio_space = UIO_SYSSPACE;
		uio.uio_direction = UIO_READ;
		(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
		int error = VOP_READ(vp, &uio, 0, &g_cred);
		VOP_UNLOCK(vp, 0);
		vrele(vp);
		return error;
	}
	Dino disk_inode(uint32_t ino) const
	{
		auto [sec, off] = inode_at(ino);
		return dino(recdisk_data() + (sec << 9) + off, params_.ufs2);
	}
};

class SoftdepIoFlavour : public SoftdepIo, public ::testing::WithParamInterface<bool> {};

/* A new inode goes out as zeros until its group's map is on disk; completion puts the
 * inode back and leaves the block dirty for it. */
TEST_P(SoftdepIoFlavour, NewInodeZeroedUntilItsMapIsWritten)
{
	mount_image(GetParam(), {});
	ASSERT_EQ(create("/f"), 0);
	uint32_t ino = inum("/f");

	Dino out = push_inode(ino);
	EXPECT_TRUE(out.zero) << "the whole " << dsize() << "-byte inode is hidden";
	bool dirty = false;
	Dino back = cached_inode(ino, &dirty);
	EXPECT_EQ(back.mode, IFREG | 0644);
	EXPECT_EQ(back.links, 1);
	EXPECT_TRUE(dirty);

	/* Still hidden while the map is unwritten; visible once it is. */
	EXPECT_TRUE(push_inode(ino).zero);
	push_group_of(ino);
	out = push_inode(ino);
	EXPECT_EQ(out.mode, IFREG | 0644);
	EXPECT_EQ(out.links, 1);
	unmount_and_check();
}

/*
 * A 2 KiB fragment grown to a whole block, with a block after it: until the grown block
 * is safe the inode goes out with the old pointer and the old size, and every later
 * pointer as 0. The buffer keeps the new ones.
 */
TEST_P(SoftdepIoFlavour, GrownFragmentWrittenWithItsOldSize)
{
	mount_image(GetParam(), {regular("/g", pattern(2048, 3))});
	uint32_t ino = inum("/g");
	Dino base = disk_inode(ino);
	ASSERT_EQ(base.size, 2048u);
	ASSERT_NE(base.direct[0], 0);

	ASSERT_EQ(write("/g", 2048, pattern(10000, 4)), 0);
	update("/g");
	Dino out = push_inode(ino);
	EXPECT_EQ(out.size, 2048u);
	EXPECT_EQ(out.direct[0], base.direct[0]);
	for (int i = 1; i < UFS_NDADDR; i++)
		EXPECT_EQ(out.direct[i], 0) << i;

	bool dirty = false;
	Dino back = cached_inode(ino, &dirty);
	EXPECT_EQ(back.size, 12048u);
	EXPECT_NE(back.direct[1], 0);
	EXPECT_TRUE(dirty);

	ASSERT_EQ(fsync("/g"), 0);
	Dino fin = disk_inode(ino);
	EXPECT_EQ(fin.size, 12048u);
	EXPECT_EQ(fin.direct[0], back.direct[0]);
	EXPECT_EQ(fin.direct[1], back.direct[1]);
	unmount_and_check();
}

/* New blocks at the end of a file: rolled back to 0, the written size ends after the
 * last block the disk has. */
TEST_P(SoftdepIoFlavour, RolledBackTailShrinksTheWrittenSize)
{
	mount_image(GetParam(), {regular("/h", pattern(8192, 5))});
	uint32_t ino = inum("/h");
	Dino base = disk_inode(ino);

	ASSERT_EQ(write("/h", 8192, pattern(16384, 6)), 0);
	update("/h");
	Dino out = push_inode(ino);
	EXPECT_EQ(out.size, 8192u);
	EXPECT_EQ(out.direct[0], base.direct[0]);
	EXPECT_EQ(out.direct[1], 0);
	EXPECT_EQ(out.direct[2], 0);

	bool dirty = false;
	Dino back = cached_inode(ino, &dirty);
	EXPECT_EQ(back.size, 24576u);
	EXPECT_NE(back.direct[2], 0);
	EXPECT_TRUE(dirty);
	unmount_and_check();
}

/* The first block past the direct ones: its indirect block goes out from the safe copy
 * (slot 0 empty) while the buffer keeps the real pointer. */
TEST_P(SoftdepIoFlavour, IndirectBlockWrittenFromItsSafeCopy)
{
	mount_image(GetParam(), {regular("/big", pattern(12 * 8192, 7))});
	ASSERT_EQ(write("/big", 12 * 8192, pattern(8192, 8)), 0);
	struct vnode *vp = lookup_ref("/big");
	ASSERT_NE(vp, nullptr);
	const vx::daddr_t ind = -UFS_NDADDR;
	auto slot0 = [&](const std::vector<uint8_t> &b) -> int64_t {
		if (ufs2()) {
			int64_t v;
			std::memcpy(&v, b.data(), 8);
			return v;
		}
		int32_t v;
		std::memcpy(&v, b.data(), 4);
		return v;
	};

	auto out = push(vp, ind, fs()->fs_block_size);
	EXPECT_EQ(slot0(out), 0);
	bool dirty = false;
	auto back = cached(vp, ind, fs()->fs_block_size, &dirty);
	int64_t real = slot0(back);
	EXPECT_NE(real, 0);
	EXPECT_TRUE(dirty);

	ASSERT_EQ(fsync_vp(vp), 0);
	vrele(vp);
	settle_all();
	uint32_t ino = inum("/big");
	Dino fin = disk_inode(ino);
	ASSERT_NE(fin.indirect[0], 0);
	std::vector<uint8_t> disk(recdisk_data() + (sector(fin.indirect[0]) << 9),
	    recdisk_data() + (sector(fin.indirect[0]) << 9) + 8);
	EXPECT_EQ(slot0(disk), real);
	unmount_and_check();
}

/* An entry naming an unwritten inode goes out as inode 0; over a rename, as the inode
 * the entry named before. */
TEST_P(SoftdepIoFlavour, EntryRolledBackToZeroOrToTheReplacedInode)
{
	mount_image(GetParam(), {regular("/y", "old")});
	uint32_t y = inum("/y");
	ASSERT_EQ(create("/n"), 0);
	ASSERT_EQ(create("/x"), 0);
	uint32_t n = inum("/n"), x = inum("/x");
	ASSERT_EQ(rename("/x", "/y"), 0);

	auto out = push_dir("/");
	EXPECT_EQ(entry_ino(out, "n"), 0);
	EXPECT_EQ(entry_ino(out, "y"), (int64_t)y);
	bool dirty = false;
	auto back = push_dir("/", true, &dirty);
	EXPECT_EQ(entry_ino(back, "n"), (int64_t)n);
	EXPECT_EQ(entry_ino(back, "y"), (int64_t)x);
	EXPECT_TRUE(dirty);

	/* Once the inodes are on disk the entries follow. */
	push_group_of(n);
	push_group_of(x);
	(void)push_inode(n);
	(void)push_inode(x);
	out = push_dir("/");
	EXPECT_EQ(entry_ino(out, "n"), (int64_t)n);
	EXPECT_EQ(entry_ino(out, "y"), (int64_t)x);
	unmount_and_check();
}

/*
 * A write that fails on a buffer that stays cached changes no dependency: the buffer
 * gets back what it held before the write (the new inode, the new entry, the real
 * pointers of the indirect block), stays a delayed write, and the next write rolls back
 * afresh instead of finding its items half-written.
 */
TEST_P(SoftdepIoFlavour, FailedWriteKeepsItsDependenciesAndIsWrittenAgain)
{
	mount_image(GetParam(), {regular("/big", pattern(12 * 8192, 9))});
	ASSERT_EQ(create("/f"), 0);
	ASSERT_EQ(write("/big", 12 * 8192, pattern(8192, 10)), 0);
	uint32_t f = inum("/f");
	struct vnode *root = lookup_ref("/");
	struct vnode *big = lookup_ref("/big");
	ASSERT_NE(root, nullptr);
	ASSERT_NE(big, nullptr);
	long dirsize = (long)fs_blk_len(fs(), VTOI(root)->i_size, 0);
	auto [isec, ioff] = inode_at(f);
	struct Case {
		struct vnode *vp;
		vx::daddr_t lbn;
		long size;
	} cases[] = {
	    {devvp(), isec, fs()->fs_block_size},
	    {root, 0, dirsize},
	    {big, -UFS_NDADDR, fs()->fs_block_size},
	};
	for (const Case &c : cases) {
		bool dirty = false;
		auto before = cached(c.vp, c.lbn, c.size, &dirty);
		struct buf *bp;
		ASSERT_EQ(bread(c.vp, c.lbn, c.size, NOCRED, &bp), 0);
		int64_t blkno = bp->b_blkno;
		recdisk_fail_block(blkno, EIO, false, true);
		vxhost::console_clear();
		EXPECT_EQ(bwrite(bp), EIO) << "the synchronous writer gets the error";
		EXPECT_NE(vxhost::console().find("got error 5 while accessing filesystem"),
		    std::string::npos) << vxhost::console();
		recdisk_clear_faults();
		auto after = cached(c.vp, c.lbn, c.size, &dirty);
		EXPECT_EQ(after, before) << "block " << c.lbn << " of the failed write";
		EXPECT_TRUE(dirty);
	}

	/* Written again: rolled back as before, nothing lost. */
	EXPECT_TRUE(push_inode(f).zero);
	EXPECT_EQ(entry_ino(push(root, 0, dirsize), "f"), 0);
	auto ind = push(big, -UFS_NDADDR, fs()->fs_block_size);
	EXPECT_TRUE(std::all_of(ind.begin(), ind.begin() + 8, [](uint8_t b) { return b == 0; }));
	vrele(root);
	vrele(big);

	ASSERT_EQ(fsync("/f"), 0);
	ASSERT_EQ(fsync("/big"), 0);
	Dino fin = disk_inode(f);
	EXPECT_EQ(fin.mode, IFREG | 0644);
	EXPECT_EQ(fin.links, 1);
	unmount_and_check();
}

/*
 * A directory whose last fragment moves as it grows: until the inode on disk points to
 * the new place, the old one still holds the names removed since, so writing the new
 * place must not let the removed files go. Every image the disk passes through keeps
 * its entries naming live inodes.
 */
TEST_P(SoftdepIoFlavour, RemovalInAMovedDirectoryFragmentWaitsForItsPointer)
{
	std::vector<ffstool::Entry> es;
	/* Thirteen 36-byte entries after "." and "..": the first 512 bytes are full. */
	for (int i = 0; i < 13; i++) {
		char name[40];
		std::snprintf(name, sizeof name, "/file-with-a-long-name-%04d", i);
		es.push_back(regular(name, pattern(600, (unsigned)i)));
	}
	mount_image(GetParam(), es, 4096, 512);
	uint32_t victim = inum("/file-with-a-long-name-0005");
	Dino root0 = disk_inode(UFS_ROOTINO);
	ASSERT_EQ(root0.size, 512u);

	ASSERT_EQ(create("/another-file-with-a-long-name"), 0);
	struct vnode *root = lookup_ref("/");
	ASSERT_NE(root, nullptr);
	int64_t moved = ino_direct(VTOI(root), 0);
	vrele(root);
	if (moved == root0.direct[0])
		GTEST_SKIP() << "the directory grew in place";
	ASSERT_EQ(unlink("/file-with-a-long-name-0005"), 0);

	auto image_ok = [&](const char *when) {
		std::vector<uint8_t> img(recdisk_data(), recdisk_data() + img_.size());
		auto r = check(img, img_.size(), true);
		std::string bad;
		for (auto &f : r.findings)
			if (f.severity == ffstool::Severity::error)
				bad += "  " + f.line() + "\n";
		EXPECT_TRUE(bad.empty()) << when << ":\n" << bad;
	};
	/* The new place first, then whatever the removal lets go. */
	(void)push_dir("/");
	for (int i = 0; i < 3; i++)
		syncer_second();
	(void)push_inode(victim);
	push_group_of(victim);
	EXPECT_EQ(disk_inode(UFS_ROOTINO).direct[0], root0.direct[0]);
	EXPECT_EQ(disk_inode(victim).links, 1) << "removed while the disk still names it";
	image_ok("after the moved fragment and the removed file's blocks");

	/* Once the pointer is on disk, the removal goes ahead. */
	ASSERT_EQ(fsync("/"), 0);
	for (int i = 0; i < 3; i++)
		syncer_second();
	ASSERT_EQ(sync(), 0);
	EXPECT_EQ(disk_inode(victim).mode, 0) << "the removed file is freed in the end";
	image_ok("after the sync");
	unmount_and_check();
}

/*
 * A name made in a moved directory fragment after the fragment's last write, and the
 * disk then learning the fragment's new place while the fragment is dirty again: the
 * name is still only in the cache, so an fsync of the file it names must write the
 * fragment. Both ways a name is made: a rename over an existing one, and a new entry.
 */
TEST_P(SoftdepIoFlavour, NameMadeBeforeAMovedFragmentsPointerIsWrittenByFsync)
{
	struct Row {
		const char *name;
		bool over;	/* rename over the grown name, else link a new one */
	} rows[] = {{"rename over an existing name", true}, {"new name", false}};
	for (const Row &row : rows) {
		SCOPED_TRACE(row.name);
		std::vector<ffstool::Entry> es;
		/* Thirteen 36-byte entries after "." and "..": the first 512 bytes are full. */
		for (int i = 0; i < 13; i++) {
			char name[40];
			std::snprintf(name, sizeof name, "/file-with-a-long-name-%04d", i);
			es.push_back(regular(name, pattern(600, (unsigned)i)));
		}
		mount_image(GetParam(), es, 4096, 512);
		Dino root0 = disk_inode(UFS_ROOTINO);
		ASSERT_EQ(create("/another-file-with-a-long-name"), 0);
		struct vnode *root = lookup_ref("/");
		ASSERT_NE(root, nullptr);
		int64_t moved = ino_direct(VTOI(root), 0);
		vrele(root);
		if (moved == root0.direct[0])
			GTEST_SKIP() << "the directory grew in place";
		uint32_t grown = inum("/another-file-with-a-long-name");
		push_group_of(grown);
		(void)push_inode(grown);

		/* The fragment at its new place, then a name made after that write. */
		(void)push_dir("/");
		const char *name = row.over ? "another-file-with-a-long-name" : "n";
		uint32_t named = inum("/file-with-a-long-name-0005");
		ASSERT_EQ(row.over ? rename("/file-with-a-long-name-0005",
					 "/another-file-with-a-long-name")
				   : link("/file-with-a-long-name-0005", "/n"), 0);

		/* Now the disk points to the new place; the fragment is dirty again. */
		push_group_of(UFS_ROOTINO);
		(void)push_inode(UFS_ROOTINO);
		ASSERT_EQ(disk_inode(UFS_ROOTINO).direct[0], moved);

		ASSERT_EQ(fsync(std::string("/") + name), 0);
		size_t at = (size_t)fs_fsbtodb(fs(), moved) << 9;
		std::vector<uint8_t> blk(recdisk_data() + at, recdisk_data() + at + 1024);
		EXPECT_EQ(entry_ino(blk, name), (int64_t)named)
		    << "the fsync'd file's name is not on the disk";
		unmount_and_check();
		if (HasFailure())
			return;
	}
}

/* What the first writer held when the second waited for the emergency area. */
struct buf *g_emdino_owner;
int g_emdino_inuse;
bool g_emdino_first_landed;
size_t g_emdino_first_write;

/*
 * The page daemon never waits for memory: with none left, the copies of the new inodes
 * of a block it writes go to the emergency area, at each inode's slot. One buffer uses
 * the area at a time: a second such write waits ("emdino") until the first has landed
 * and given its copies back, then takes the area itself. Both writes carry the new
 * inodes as zeros, and completion puts them back from the area.
 */
TEST_P(SoftdepIoFlavour, PageDaemonSavesInodesInTheEmergencyArea)
{
	mount_image(GetParam(), {});
	/* New inodes in two inode blocks, at least two in the second. */
	std::map<int64_t, std::vector<uint32_t>> by_block;
	for (int i = 0; by_block.size() < 2 || by_block.rbegin()->second.size() < 2; i++) {
		ASSERT_LT(i, 200);
		const std::string p = "/f" + std::to_string(i);
		ASSERT_EQ(create(p), 0);
		const uint32_t ino = inum(p);
		by_block[inode_at(ino).first].push_back(ino);
	}
	const int64_t secA = by_block.begin()->first, secB = by_block.rbegin()->first;
	const std::vector<uint32_t> inA = by_block.begin()->second, inB = by_block.rbegin()->second;
	auto savedino = [&](uint32_t ino) -> const uint8_t * {
		struct inodedep *inodedep = nullptr;
		softdep_acquire();
		(void)inodedep_get(fs(), ino, 0, &inodedep);
		softdep_release();
		return inodedep != nullptr ? static_cast<const uint8_t *>(inodedep->id_savedino1) :
		    nullptr;
	};
	auto slot = [&](uint32_t ino) {
		return emerginoblk + (size_t)(ino % (uint32_t)fs()->fs_inodes_per_block) * dsize();
	};
	auto in_area = [](const uint8_t *p) {
		return p >= emerginoblk && p < emerginoblk + EMERGINOBLK_SIZE;
	};
	/* Starts the write of an inode block and leaves it in flight; its log entry. */
	auto start = [&](int64_t sec, struct buf **bpp) {
		struct buf *bp;
		EXPECT_EQ(bread(devvp(), sec, fs()->fs_block_size, NOCRED, &bp), 0);
		*bpp = bp;
		size_t at = recdisk_log().size();
		bawrite(bp);
		return at;
	};
	struct proc *const daemon0 = uvm.daemon_proc;
	uvm.daemon_proc = &g_proc;

	/* With memory to spare the page daemon's copies come from malloc. */
	struct buf *bpA, *bpB;
	(void)start(secA, &bpA);
	for (uint32_t ino : inA) {
		EXPECT_NE(savedino(ino), nullptr);
		EXPECT_FALSE(in_area(savedino(ino))) << "inode " << ino;
	}
	EXPECT_EQ(emerginoblk_inuse, 0);
	settle_all();

	/* No page left for malloc, and nothing free in its buckets. */
	std::vector<struct vm_page *> pages;
	while (struct vm_page *pg = uvm_pagealloc(nullptr, 0, nullptr, UVM_PGA_RESERVEOK))
		pages.push_back(pg);
	std::vector<void *> blocks;
	while (void *b = malloc(dsize(), M_TEMP, M_NOSLEEP))
		blocks.push_back(b);

	const size_t wA = start(secA, &bpA);
	EXPECT_EQ(emerginoblk_owner, bpA);
	EXPECT_EQ(emerginoblk_inuse, (int)inA.size());
	for (uint32_t ino : inA) {
		SCOPED_TRACE("inode " + std::to_string(ino));
		EXPECT_EQ(savedino(ino), slot(ino));
		Dino copy = dino(slot(ino), ufs2());
		EXPECT_EQ(copy.mode, IFREG | 0644);
		EXPECT_EQ(copy.links, 1);
	}
	g_emdino_owner = nullptr;
	g_emdino_first_write = wA;
	vxhost::set_sleep_script([](const volatile void *chan, int, const char *wmesg, int) {
		std::string w(wmesg);
		if (!known_sleep(w))
			throw vxhost::Panic(std::string("unexpected sleep ") + wmesg);
		if (w == "emdino") {
			g_emdino_owner = emerginoblk_owner;
			g_emdino_inuse = emerginoblk_inuse;
			g_emdino_first_landed = recdisk_log()[g_emdino_first_write].landed >= 0;
		}
		g_sleeps.push_back(w);
		(void)recdisk_pump(const_cast<const void *>(chan));
		(void)aiodone_drain();
		return 0;
	});
	g_sleeps.clear();
	const size_t wB = start(secB, &bpB);
	EXPECT_EQ(std::count(g_sleeps.begin(), g_sleeps.end(), "emdino"), 1);
	EXPECT_EQ(g_emdino_owner, bpA) << "the second writer waits while the first holds the area";
	EXPECT_EQ(g_emdino_inuse, (int)inA.size());
	EXPECT_FALSE(g_emdino_first_landed);
	EXPECT_GE(recdisk_log()[wA].landed, 0) << "the wait ends with the first write";
	EXPECT_EQ(emerginoblk_owner, bpB);
	EXPECT_EQ(emerginoblk_inuse, (int)inB.size());
	for (uint32_t ino : inB)
		EXPECT_EQ(savedino(ino), slot(ino)) << "inode " << ino;
	settle_all();
	EXPECT_EQ(emerginoblk_inuse, 0);
	EXPECT_EQ(emerginoblk_owner, nullptr);

	for (void *b : blocks)
		free(b, M_TEMP);
	for (struct vm_page *pg : pages)
		uvm_pagefree(pg);
	uvm.daemon_proc = daemon0;

	/* The disk got zeros; the buffers have the inodes back, to be written again. */
	for (auto [w, sec, inos] : {std::tuple{wA, secA, inA}, std::tuple{wB, secB, inB}})
		for (uint32_t ino : inos) {
			SCOPED_TRACE("inode " + std::to_string(ino));
			const auto &ev = recdisk_log()[w];
			ASSERT_EQ(ev.blkno, sec);
			EXPECT_GE(ev.landed, 0);
			EXPECT_TRUE(dino(&ev.data[inode_at(ino).second], ufs2()).zero);
			bool dirty = false;
			Dino back = cached_inode(ino, &dirty);
			EXPECT_EQ(back.mode, IFREG | 0644);
			EXPECT_EQ(back.links, 1);
			EXPECT_TRUE(dirty);
		}
	unmount_and_check();
}

INSTANTIATE_TEST_SUITE_P(Flavours, SoftdepIoFlavour, ::testing::Values(false, true),
    [](const auto &i) { return i.param ? std::string("ufs2") : std::string("ufs1"); });

/*
 * The whole flow on a soft-dependency mount: name-space changes, file data in direct and
 * indirect blocks, truncation and removal, with the syncer's passes in between; after a
 * sync and an unmount the image passes the strict check.
 */
struct FlowRow {
	const char *name;
	bool ufs2;
	uint32_t bsize, fsize;
};

class SoftdepIoFlow : public SoftdepIo, public ::testing::WithParamInterface<FlowRow> {};

TEST_P(SoftdepIoFlow, WorkloadEndsInACleanImage)
{
	const FlowRow &row = GetParam();
	mount_image(row.ufs2, {dir("/old"), regular("/old/keep", pattern(3000, 1)),
	    regular("/old/gone", pattern(20000, 2))}, row.bsize, row.fsize);
	const size_t big = (size_t)row.bsize * (UFS_NDADDR + 3);
	ASSERT_EQ(mkdir("/a"), 0);
	ASSERT_EQ(mkdir("/a/b"), 0);
	ASSERT_EQ(create("/a/f"), 0);
	ASSERT_EQ(write("/a/f", 0, pattern(5000, 3)), 0);
	syncer_second();
	ASSERT_EQ(create("/big"), 0);
	ASSERT_EQ(write("/big", 0, pattern(big, 4)), 0);
	ASSERT_EQ(rename("/a/f", "/a/b/g"), 0);
	ASSERT_EQ(unlink("/old/gone"), 0);
	syncer_second();
	ASSERT_EQ(truncate("/big", (off_t)row.bsize * 2 + 100), 0);
	ASSERT_EQ(mkdir("/c"), 0);
	ASSERT_EQ(rename("/a/b", "/c/b"), 0);
	ASSERT_EQ(rmdir("/a"), 0);
	ASSERT_EQ(create("/tmp"), 0);
	ASSERT_EQ(write("/tmp", 0, pattern(row.bsize + 10, 5)), 0);
	ASSERT_EQ(unlink("/tmp"), 0);
	for (int i = 0; i < 3; i++)
		syncer_second();
	ASSERT_EQ(sync(), 0);
	unmount_and_check();

	/* What is left, with its contents. */
	std::vector<uint8_t> img(recdisk_data(), recdisk_data() + img_.size());
	auto r = check(img, img_.size(), false, true);
	std::set<std::string> names;
	for (const auto &l : r.manifest)
		names.insert(l.substr(0, l.find(' ')));
	EXPECT_EQ(names, (std::set<std::string>{"/", "/big", "/c", "/c/b", "/c/b/g", "/old",
	    "/old/keep"})) << ::testing::PrintToString(r.manifest);
	ASSERT_EQ(mount_rw(true), 0);
	std::string got;
	ASSERT_EQ(read_file("/c/b/g", got), 0);
	EXPECT_EQ(got, pattern(5000, 3));
	ASSERT_EQ(read_file("/big", got), 0);
	EXPECT_EQ(got, pattern(big, 4).substr(0, (size_t)row.bsize * 2 + 100));
}

INSTANTIATE_TEST_SUITE_P(Geometries, SoftdepIoFlow, ::testing::Values(
    FlowRow{"ufs1_8k_1k", false, 8192, 1024},
    FlowRow{"ufs2_8k_1k", true, 8192, 1024},
    FlowRow{"ufs2_4k_4k", true, 4096, 4096},
    FlowRow{"ufs1_16k_2k", false, 16384, 2048}),
    [](const auto &i) { return std::string(i.param.name); });

/*
 * A new directory's entry waits for the directory's inode, its first block ("." and
 * "..") and its parent's inode (the raised link count), in whichever order they land.
 */
struct MkdirOrder {
	const char *name;
	std::vector<int> steps;	/* 0 the new inode (map first), 1 the body, 2 the parent */
};

class SoftdepIoMkdir : public SoftdepIo, public ::testing::WithParamInterface<MkdirOrder> {};

TEST_P(SoftdepIoMkdir, NewDirectoryEntryHeldUntilBodyAndParentAreWritten)
{
	/* Small groups, so that the new directory goes to another one than the root. */
	mount_image(true, {}, 8192, 1024, 2048);
	ASSERT_EQ(mkdir("/d"), 0);
	uint32_t d = inum("/d");
	auto [dsec, doff] = inode_at(d);
	auto [rsec, roff] = inode_at(UFS_ROOTINO);
	/* Parent and child in one inode block could not be told apart. */
	ASSERT_NE(dsec, rsec) << "the new directory went to the root's group";

	const auto &steps = GetParam().steps;
	for (size_t i = 0; i < steps.size(); i++) {
		EXPECT_EQ(entry_ino(push_dir("/"), "d"), 0) << "before step " << i;
		switch (steps[i]) {
		case 0:
			push_group_of(d);
			(void)push_inode(d);
			break;
		case 1:
			(void)push_dir("/d");
			break;
		case 2:
			(void)push_inode(UFS_ROOTINO);
			break;
		}
	}
	EXPECT_EQ(entry_ino(push_dir("/"), "d"), (int64_t)d);
	unmount_and_check();
}

INSTANTIATE_TEST_SUITE_P(Orders, SoftdepIoMkdir, ::testing::Values(
    MkdirOrder{"inode_body_parent", {0, 1, 2}},
    MkdirOrder{"parent_inode_body", {2, 0, 1}},
    MkdirOrder{"body_parent_inode", {1, 2, 0}}),
    [](const auto &i) { return std::string(i.param.name); });

/*
 * Tracking buffers of file blocks written through the page cache: a block's work items
 * complete when its last 4 KiB page is written, whatever the order of the pages, and a
 * page over small blocks completes each of them.
 */
struct PageRow {
	const char *name;
	int bshift;
	std::vector<std::pair<int64_t, long>> blocks;	/* logical block, size */
	std::vector<int64_t> pages;			/* file offsets written, in order */
	std::vector<int> done_after;			/* per block: pages needed; 0 never */
};

class SoftdepIoPages : public SoftdepIo, public ::testing::WithParamInterface<PageRow> {};

TEST_P(SoftdepIoPages, BlockCompletesWithItsLastPage)
{
	const PageRow &row = GetParam();
	struct mount m = {};
	m.mnt_flag = MNT_SOFTDEP;
	m.mnt_fs_bshift = row.bshift;
	struct vnode v = {};
	v.v_mount = &m;
	struct inode ip = {};
	ip.i_vp = &v;
	list_init(&ip.i_page_deps);

	std::vector<struct buf *> pcbps;
	std::vector<struct allocdirect> ads(row.blocks.size());
	for (size_t i = 0; i < row.blocks.size(); i++) {
		struct buf *bp = pcbp_attach(&ip, row.blocks[i].first, row.blocks[i].second);
		ASSERT_NE(bp, nullptr);
		EXPECT_EQ(pcbp_find(&v, row.blocks[i].first), bp);
		ads[i].ad_item.wi_type = D_ALLOCDIRECT;
		ads[i].ad_item.wi_state = ATTACHED;
		softdep_acquire();
		worklist_insert(&bp->b_dep, &ads[i].ad_item);
		softdep_release();
		pcbps.push_back(bp);
	}

	struct vm_page *pg = uvm_pagealloc(nullptr, 0, nullptr, 0);
	ASSERT_NE(pg, nullptr);
	vaddr_t kva = uvm_pagermapin(&pg, 1, PAGERMAP_WAIT);
	for (size_t k = 0; k < row.pages.size(); k++) {
		pg->offset = (uint64_t)row.pages[k];
		struct buf io = {};
		io.b_flags = B_WRITE | B_BUSY;
		io.b_vp = &v;
		io.b_data = reinterpret_cast<caddr_t>(kva);
		io.b_bcount = PAGE_SIZE;
		softdep_pageiodone(&io);
		for (size_t i = 0; i < row.blocks.size(); i++) {
			bool want = row.done_after[i] != 0 && (int)k + 1 >= row.done_after[i];
			EXPECT_EQ((ads[i].ad_item.wi_state & SELFDONE) != 0, want)
			    << "block " << row.blocks[i].first << " after page " << k + 1;
			EXPECT_EQ(pcbp_find(&v, row.blocks[i].first) == nullptr, want)
			    << "block " << row.blocks[i].first << " after page " << k + 1;
		}
	}
	uvm_pagermapout(kva, 1);
	uvm_pagefree(pg);

	/* Blocks never completed are taken off before their buffers are released. */
	softdep_acquire();
	for (size_t i = 0; i < row.blocks.size(); i++)
		if (ads[i].ad_item.wi_state & ONLIST)
			worklist_remove(&ads[i].ad_item);
	pcbp_unhash_all(&ip);
	pcbp_release_all(&ip);
	softdep_release();
	EXPECT_TRUE(list_empty(&ip.i_page_deps));
	for (const auto &b : row.blocks)
		EXPECT_EQ(pcbp_find(&v, b.first), nullptr);
}

/*
 * The same through the real writer: a new 16 KiB block of a file written one 4 KiB page
 * at a time, out of order. Its pointer reaches the disk only after the fourth page has
 * landed, whatever the inode's writes before.
 */
TEST_P(SoftdepIoFlavour, NewBlockWrittenPageByPageIsSafeAfterItsLastPage)
{
	mount_image(GetParam(), {}, 16384, 2048);
	ASSERT_EQ(create("/f"), 0);
	const std::string data = pattern(16384, 9);
	ASSERT_EQ(write("/f", 0, data), 0);
	const uint32_t ino = inum("/f");
	push_group_of(ino);
	struct vnode *vp = lookup_ref("/f");
	ASSERT_NE(vp, nullptr);
	const int64_t bno = ino_direct(VTOI(vp), 0);
	ASSERT_NE(bno, 0);
	const int64_t pages[] = {8192, 0, 12288, 4096};
	for (int k = 0; k < 4; k++) {
		SCOPED_TRACE("after " + std::to_string(k) + " pages");
		update("/f");
		Dino out = push_inode(ino);
		EXPECT_FALSE(out.zero) << "the inode itself is safe";
		EXPECT_EQ(out.direct[0], 0) << "the block is not all on the disk";
		EXPECT_EQ(out.size, 0u);
		/* What the page daemon's cleaning does with one dirty page. */
		(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
		struct vm_page *pg = uvm_pagelookup(&vp->v_uobj, (uint64_t)pages[k]);
		ASSERT_NE(pg, nullptr);
		ASSERT_FALSE(pg->flags & PG_BUSY);
		pg->flags |= PG_BUSY;
		(void)pmap_clear_modify(pg);
		pg->flags |= PG_CLEAN;
		EXPECT_EQ(VTOG(vp)->g_op->gop_write(vp, &pg, 1, PGO_SYNCIO), 0);
		VOP_UNLOCK(vp, 0);
		settle_all();
		const auto &log = recdisk_log();
		ASSERT_FALSE(log.empty());
		EXPECT_EQ(log.back().blkno, sector(bno) + pages[k] / 512) << "one page went out";
		EXPECT_EQ(log.back().bcount, 4096);
	}
	update("/f");
	Dino out = push_inode(ino);
	EXPECT_EQ(out.direct[0], bno);
	EXPECT_EQ(out.size, 16384u);
	EXPECT_EQ(std::memcmp(recdisk_data() + (sector(bno) << 9), data.data(), data.size()), 0);
	vrele(vp);
	unmount_and_check();
}

/* The hook sees every page write of the system: a device vnode (no mount) or a file of a
 * mount without soft dependencies is none of its business and must not be touched. */
TEST_F(SoftdepIo, PageWritesOutsideSoftDependencyMountsAreIgnored)
{
	struct mount plain = {};
	plain.mnt_fs_bshift = 14;
	struct vnode v = {};
	struct inode ip = {};
	ip.i_vp = &v;
	list_init(&ip.i_page_deps);
	struct buf *pc = pcbp_attach(&ip, 0, 4096);
	struct allocdirect ad = {};
	ad.ad_item.wi_type = D_ALLOCDIRECT;
	ad.ad_item.wi_state = ATTACHED;
	softdep_acquire();
	worklist_insert(&pc->b_dep, &ad.ad_item);
	softdep_release();

	struct vm_page *pg = uvm_pagealloc(nullptr, 0, nullptr, 0);
	ASSERT_NE(pg, nullptr);
	pg->offset = 0;
	vaddr_t kva = uvm_pagermapin(&pg, 1, PAGERMAP_WAIT);
	for (struct mount *mp : {static_cast<struct mount *>(nullptr), &plain}) {
		v.v_mount = mp;
		struct buf io = {};
		io.b_flags = B_WRITE | B_BUSY;
		io.b_vp = &v;
		io.b_data = reinterpret_cast<caddr_t>(kva);
		io.b_bcount = PAGE_SIZE;
		softdep_pageiodone(&io);
		EXPECT_EQ(pcbp_find(&v, 0), pc);
		EXPECT_EQ(pc->b_resid, 1);
		EXPECT_EQ(ad.ad_item.wi_state & SELFDONE, 0u);
	}
	uvm_pagermapout(kva, 1);
	uvm_pagefree(pg);
	softdep_acquire();
	worklist_remove(&ad.ad_item);
	pcbp_unhash_all(&ip);
	pcbp_release_all(&ip);
	softdep_release();
}

INSTANTIATE_TEST_SUITE_P(Rows, SoftdepIoPages, ::testing::Values(
    /* A 16 KiB block in four pages, out of order: done at the fourth. */
    PageRow{"block16k", 14, {{0, 16384}}, {8192, 0, 12288, 4096}, {4}},
    /* The second block of a file: its pages are at 16 KiB onwards. */
    PageRow{"second16k", 14, {{1, 16384}, {0, 16384}}, {16384, 20480, 24576, 28672},
	{4, 0}},
    /* A 6 KiB fragment at the end of a 16 KiB-block file: two pages. */
    PageRow{"fragment6k", 14, {{2, 6144}}, {32768 + 4096, 32768}, {2}},
    /* 1 KiB blocks: one page covers four blocks and completes them all; the fifth
     * block is in the next page. */
    PageRow{"four1k", 10, {{0, 1024}, {1, 1024}, {2, 1024}, {3, 1024}, {4, 1024}}, {0},
	{1, 1, 1, 1, 0}}),
    [](const auto &i) { return std::string(i.param.name); });

} // namespace
