// Directories over crafted blocks of a mounted builder image: lookup and its slot search,
// the entry writers, the bad-entry rules, the hint, the sticky check and the ancestry test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "machine/host.h"
#include "machine/standin_pmap.h"
#include "uvm_fakes.h"
#include "host_fault_hook.h"

#include "kern/buf.h"
#include "kern/conf.h"
#include "kern/cred.h"
#include "kern/device.h"
#include "kern/filio.h"
#include "kern/rootconf.h"
#include "kern/errno.h"
#include "kern/filedesc.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/mount.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/sysctl.h"
#include "kern/systm.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "uvm/uvm_bio.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_fault.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "common/ramdisk.h"
#include "common/testfs.h"
#include "spec_world.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ffs/fs.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufsmount.h"
#include "ufs/ufs/dir.h"
#include "kern/namei.h"
#include "kern/namecache.h"

#include "ffs_build.h"
#include "ffs_world.h"

using namespace vx;

namespace {

using namespace ffsworld;
using Ffs = FfsWorld;

/* ---- Read-back ---- */

/* ---- Crafted directory blocks ---- */

/* One entry of a crafted block; namlen -1 is the name's own length. */
struct Ent {
	uint32_t ino;
	uint16_t reclen;
	uint8_t type;
	std::string name;
	int namlen = -1;
};

std::string
craft(const std::vector<Ent> &es, bool oldfmt)
{
	std::string b(512, '\0');
	size_t at = 0;
	for (const Ent &e : es) {
		int nl = e.namlen < 0 ? (int)e.name.size() : e.namlen;
		std::memcpy(&b[at], &e.ino, 4);
		std::memcpy(&b[at + 4], &e.reclen, 2);
		b[at + 6] = (char)(oldfmt ? nl : e.type);
		b[at + 7] = (char)(oldfmt ? 0 : nl);
		std::memcpy(&b[at + 8], e.name.data(), e.name.size());
		at += e.reclen;
	}
	return b;
}

struct Got {
	uint32_t ino;
	uint16_t reclen;
	uint8_t type;
	std::string name;
	bool operator==(const Got &) const = default;
};

std::ostream &
operator<<(std::ostream &os, const Got &g)
{
	return os << "{" << g.ino << "," << g.reclen << "," << (int)g.type << "," << g.name << "}";
}

/* Every entry of a 512-byte block, unused ones included, as the format stores them. */
std::vector<Got>
entries(const uint8_t *p, bool oldfmt)
{
	std::vector<Got> out;
	for (size_t at = 0; at < 512;) {
		Got g;
		std::memcpy(&g.ino, p + at, 4);
		std::memcpy(&g.reclen, p + at + 4, 2);
		int nl = oldfmt ? p[at + 6] : p[at + 7];
		g.type = oldfmt ? p[at + 7] : p[at + 6];
		g.name.assign(reinterpret_cast<const char *>(p + at + 8), (size_t)nl);
		out.push_back(g);
		if (g.reclen == 0)
			break;
		at += g.reclen;
	}
	return out;
}

class Dir : public Ffs {
protected:
	/* A directory /d of names a, b, c and subdirectories /d/sub/deep; learns the numbers. */
	void prepare(bool oldfmt)
	{
		oldfmt_ = oldfmt;
		image([&](ffstool::BuildParams &p) {
			p.ufs2 = !oldfmt;
			p.inline_symlink_max = oldfmt ? 0 : -1;
		}, {dir("/d"), regular("/d/a", "1", 6), regular("/d/b", "2", 6), regular("/d/c", "3"),
		    dir("/d/sub"), dir("/d/sub/deep")});
		struct mount *mp;
		ASSERT_EQ(mount(0, &mp), 0);
		d_ = find(mp, UFS_ROOTINO, "d");
		a_ = find(mp, d_, "a");
		b_ = find(mp, d_, "b");
		c_ = find(mp, d_, "c");
		sub_ = find(mp, d_, "sub");
		deep_ = find(mp, sub_, "deep");
		struct vnode *dv = vget(mp, d_);
		(void)vn_lock(dv, LK_REQ_EXCLUSIVE | LK_RETRY);
		vx::daddr_t bn;
		ASSERT_EQ(VOP_BMAP(dv, 0, nullptr, &bn, nullptr), 0);
		VOP_UNLOCK(dv, 0);
		blk_ = (size_t)bn * 512;
		struct superblock *fs = VTOI(dv)->i_super;
		ASSERT_GE(fs->fs_frag_size, 1024);
		nino_ = (uint32_t)fs->fs_cg_count * (uint32_t)fs->fs_inodes_per_cg;
		ASSERT_EQ(unmount(mp, 0), 0);
	}
	/* A name's inode number, read through the file in either format. */
	uint32_t find(struct mount *mp, uint32_t dino, const std::string &name)
	{
		std::string bytes;
		EXPECT_EQ(read_all(vget(mp, dino), bytes), 0);
		for (size_t at = 0; at + 512 <= bytes.size(); at += 512)
			for (const Got &g : entries(reinterpret_cast<const uint8_t *>(bytes.data()) + at,
			    oldfmt_))
				if (g.ino != 0 && g.name == name)
					return g.ino;
		ADD_FAILURE() << "no " << name;
		return 0;
	}
	/* Puts the crafted blocks in /d's first fragment and mounts read-write. */
	void install(const std::string &b0, const std::string &b1 = "")
	{
		std::memcpy(g_disk.data() + blk_, b0.data(), 512);
		if (!b1.empty())
			std::memcpy(g_disk.data() + blk_ + 512, b1.data(), 512);
		ASSERT_EQ(mount(0, &mp_), 0);
		dvp_ = vget(mp_, d_);
		ino_set_size(VTOI(dvp_), b1.empty() ? 512 : 1024);
		vxhost::console_clear();
	}
	/* One lookup in /d; the directory stays locked when keep is set and lookup left it so. */
	int lk(uint32_t op, const std::string &name, uint32_t flags = IS_LAST | LOCK_PARENT,
	    bool keep = false)
	{
		std::strcpy(path_, name.c_str());
		cn_ = {};
		cn_.nameiop = op;
		cn_.flags = flags;
		cn_.proc = &g_proc;
		cn_.cred = &g_cred;
		cn_.path_buf = path_;
		cn_.name_ptr = path_;
		cn_.name_len = (int)name.size();
		const char *ep = nullptr;
		cn_.hash = namei_hash(path_, &ep);
		(void)vn_lock(dvp_, LK_REQ_EXCLUSIVE | LK_RETRY);
		struct vnode *vp = nullptr;
		int error = VOP_LOOKUP(dvp_, &vp, &cn_);
		found_ = vp != nullptr ? VTOI(vp)->i_inum : 0;
		if (vp != nullptr) {
			if (vp == dvp_)
				vrele(vp);
			else
				vput(vp);
		}
		if (!keep && !(cn_.flags & PARENT_UNLOCKED))
			VOP_UNLOCK(dvp_, 0);
		return error;
	}
	/* A create lookup, then the entry written for file a's inode. */
	int create(const std::string &name)
	{
		int error = lk(CREATE, name, IS_LAST | LOCK_PARENT, true);
		if (error != EJUSTRETURN) {
			VOP_UNLOCK(dvp_, 0);
			return error;
		}
		struct direct d = {};
		struct vnode *av = vget(mp_, a_);
		ufs_makedirentry(VTOI(av), &cn_, &d);
		error = ufs_direnter(dvp_, nullptr, &d, &cn_, nullptr);
		VOP_UNLOCK(dvp_, 0);
		return error;
	}
	std::vector<Got> on_disk(int which = 0) const
	{
		return entries(g_disk.data() + blk_ + 512 * which, oldfmt_);
	}
	/* Types as the format stores them: none in the old one. */
	uint8_t t(uint8_t type) const { return oldfmt_ ? 0 : type; }

	bool oldfmt_ = false;
	uint32_t d_ = 0, a_ = 0, b_ = 0, c_ = 0, sub_ = 0, deep_ = 0, nino_ = 0, found_ = 0;
	size_t blk_ = 0;
	struct mount *mp_ = nullptr;
	struct vnode *dvp_ = nullptr;
	struct name_component cn_ = {};
	char path_[1024];
};

const std::string k255(255, 'c'), k196(196, 'd'), k216(216, 'e'), k212(212, 'f');

TEST_F(Dir, CreateCompactsInsideOneBlockNeverAcrossTwoAndReplacesAWhiteout)
{
	for (bool oldfmt : {false, true}) {
		SCOPED_TRACE(oldfmt ? "old format" : "new format");
		prepare(oldfmt);
		/* 8 free bytes after a and after b: together exactly the 16 "newname" needs. */
		install(craft({{a_, 20, 8, "a"}, {b_, 20, 8, "b"}, {c_, 264, 8, k255},
		    {c_, 208, 8, k196}}, oldfmt));
		EXPECT_EQ(create("newname"), 0);
		EXPECT_EQ(VTOI(dvp_)->dir_entry_offset, 0u);
		EXPECT_EQ(VTOI(dvp_)->dir_slot_count, 40u);
		std::vector<Got> want = {{a_, 12, t(8), "a"}, {b_, 12, t(8), "b"},
		    {a_, 16, t(8), "newname"}, {c_, 264, t(8), k255}, {c_, 208, t(8), k196}};
		EXPECT_EQ(on_disk(), want);
		EXPECT_EQ(lk(LOOKUP, "newname"), 0);
		EXPECT_EQ(found_, a_);
		EXPECT_EQ(VTOI(dvp_)->i_size, 512u);
		ASSERT_EQ(unmount(mp_, 0), 0);

		/* 8 free bytes in each of two blocks: a new block at the end, none combined. */
		prepare(oldfmt);
		install(craft({{a_, 20, 8, "a"}, {c_, 264, 8, k255}, {c_, 228, 8, k216}}, oldfmt),
		    craft({{b_, 20, 8, "b"}, {c_, 264, 8, k255}, {c_, 228, 8, k216}}, oldfmt));
		EXPECT_EQ(lk(CREATE, "newname"), EJUSTRETURN);
		EXPECT_EQ(VTOI(dvp_)->dir_entry_offset, 1024u);
		EXPECT_EQ(VTOI(dvp_)->dir_slot_count, 0u);
		EXPECT_EQ(VTOI(dvp_)->dir_end_offset, 1024u);
		ASSERT_EQ(unmount(mp_, 0), 0);
	}

	/* An unused entry inside the block is free space, overwritten by the compaction. */
	prepare(false);
	{
		std::string b0 = craft({{a_, 20, 8, "a"}, {0, 12, 0, ""}, {b_, 20, 8, "b"},
		    {c_, 264, 8, k255}, {c_, 196, 8, std::string(184, 'g')}}, false);
		std::memset(&b0[12], 0x5a, 8);	/* stale bytes in a's slack */
		install(b0);
	}
	EXPECT_EQ(create("newname"), 0);
	EXPECT_EQ(VTOI(dvp_)->dir_slot_count, 32u);
	{
		std::vector<Got> want = {{a_, 12, 8, "a"}, {a_, 20, 8, "newname"}, {b_, 20, 8, "b"},
		    {c_, 264, 8, k255}, {c_, 196, 8, std::string(184, 'g')}};
		EXPECT_EQ(on_disk(), want);
	}
	ASSERT_EQ(unmount(mp_, 0), 0);

	/* A whiteout of the name is the slot, and the new entry takes its place. */
	prepare(false);
	install(craft({{a_, 12, 8, "a"}, {1, 16, 14, "newname"}, {c_, 264, 8, k255},
	    {c_, 220, 8, k212}}, false));
	EXPECT_EQ(lk(CREATE, "newname"), EJUSTRETURN);
	EXPECT_TRUE(cn_.flags & IS_WHITEOUT);
	EXPECT_EQ(VTOI(dvp_)->dir_entry_offset, 12u);
	EXPECT_EQ(VTOI(dvp_)->dir_slot_count, 16u);
	EXPECT_EQ(lk(LOOKUP, "newname"), ENOENT);
	EXPECT_EQ(create("newname"), 0);
	std::vector<Got> want = {{a_, 12, 8, "a"}, {a_, 16, 8, "newname"}, {c_, 264, 8, k255},
	    {c_, 220, 8, k212}};
	EXPECT_EQ(on_disk(), want);
}

/*
 * A new directory block written without soft dependencies still leaves the rest of its
 * buffer as unused 512-byte entries: the file system may later grow the directory inside
 * it under soft dependencies, where nothing orders the new size after the block.
 */
TEST_F(Dir, ANewBlockLeavesUnusedEntriesPastTheSize)
{
	prepare(false);
	install(craft({{a_, 20, 8, "a"}, {c_, 264, 8, k255}, {c_, 228, 8, k216}}, false),
	    craft({{b_, 20, 8, "b"}, {c_, 264, 8, k255}, {c_, 228, 8, k216}}, false));
	ASSERT_EQ(create("newname"), 0);
	EXPECT_EQ(VTOI(dvp_)->i_size, 1536u);
	(void)vn_lock(dvp_, LK_REQ_EXCLUSIVE | LK_RETRY);
	vx::daddr_t bn;
	ASSERT_EQ(VOP_BMAP(dvp_, 0, nullptr, &bn, nullptr), 0);
	VOP_UNLOCK(dvp_, 0);
	/* Written synchronously: the disk has it now. */
	const uint8_t *p = g_disk.data() + (size_t)bn * 512;
	std::vector<Got> third = entries(p + 1024, false);
	ASSERT_FALSE(third.empty());
	EXPECT_EQ(third[0].name, "newname");
	uint32_t ino;
	uint16_t reclen;
	std::memcpy(&ino, p + 1536, 4);
	std::memcpy(&reclen, p + 1536 + 4, 2);
	EXPECT_EQ(ino, 0u);
	EXPECT_EQ(reclen, 512);
	ASSERT_EQ(unmount(mp_, 0), 0);
}

TEST_F(Dir, RemoveClearsTheFirstEntryOrMergesIntoThePreviousOne)
{
	prepare(false);
	install(craft({{a_, 20, 8, "a"}, {b_, 20, 8, "b"}, {c_, 472, 8, "c"}}, false));
	ASSERT_EQ(lk(DELETE, "b", IS_LAST | LOCK_PARENT, true), 0);
	EXPECT_EQ(VTOI(dvp_)->dir_slot_count, 20u);
	EXPECT_EQ(ufs_dirremove(dvp_, nullptr, 0, false), 0);
	VOP_UNLOCK(dvp_, 0);
	ASSERT_EQ(lk(DELETE, "a", IS_LAST | LOCK_PARENT, true), 0);
	EXPECT_EQ(VTOI(dvp_)->dir_slot_count, 0u);
	EXPECT_EQ(ufs_dirremove(dvp_, nullptr, 0, false), 0);
	VOP_UNLOCK(dvp_, 0);
	std::vector<Got> want = {{0, 40, 8, "a"}, {c_, 472, 8, "c"}};
	EXPECT_EQ(on_disk(), want);
	EXPECT_EQ(lk(LOOKUP, "b"), ENOENT);
	EXPECT_EQ(lk(LOOKUP, "c"), 0);
	EXPECT_EQ(found_, c_);
}

/* A damaged entry: the line, the block skipped, 5 for a name not found elsewhere. */
TEST_F(Dir, BadEntriesAreReportedSkippedAndAnswerEio)
{
	struct Row {
		const char *what;
		bool oldfmt;
		Ent bad;
		const char *line;	/* the entry check's own line, or none */
	};
	prepare(false);
	uint32_t past = nino_;
	const Row rows[] = {
	    {"record length not a multiple of 4", false, {c_, 498, 8, "x"}, "First bad, reclen=1f2"},
	    {"longer than its block", false, {c_, 504, 8, "x"}, "First bad, reclen=1f8"},
	    {"shorter than its name", false, {c_, 12, 8, "xxxxxxxx"}, "First bad, reclen=c, DIRSIZ=20"},
	    {"record length 0", false, {c_, 0, 8, "x"}, nullptr},
	    {"NUL inside the name", false, {c_, 500, 8, std::string("x\0y", 3)}, "Second bad\n"},
	    {"no NUL after the name", false, {c_, 500, 8, "xy", 1}, nullptr},
	    {"inode past the last", false, {past, 500, 8, "x"}, nullptr},
	    {"inode 1 that is no whiteout", false, {1, 500, 8, "x"}, nullptr},
	    {"inode 1 in the old format", true, {1, 500, 0, "x"}, nullptr},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.what);
		prepare(r.oldfmt);
		Ent bad = r.bad;
		if (bad.ino == past)
			bad.ino = nino_;
		install(craft({{a_, 12, 8, "a"}, bad}, r.oldfmt),
		    craft({{b_, 512, 8, "b"}}, r.oldfmt));
		EXPECT_EQ(lk(LOOKUP, "zz"), EIO);
		std::string want = "/mnt: bad dir ino " + std::to_string(d_) +
		    " at offset 12: mangled entry\n";
		std::string con = vxhost::console();
		EXPECT_NE(con.find(want), std::string::npos) << con;
		if (r.line != nullptr)
			EXPECT_NE(con.find(r.line), std::string::npos) << con;
		else
			EXPECT_EQ(con.find("bad, reclen"), std::string::npos) << con;
		/* A create would risk a second entry of a name in the skipped block. */
		EXPECT_EQ(lk(CREATE, "zz"), EIO);
		/* Names outside the skipped block are still found. */
		EXPECT_EQ(lk(LOOKUP, "b"), 0);
		EXPECT_EQ(found_, b_);
		EXPECT_EQ(lk(LOOKUP, "a"), 0);
		EXPECT_EQ(found_, a_);
		EXPECT_TRUE(VFSTOUFS(mp_)->um_damaged);
		ASSERT_EQ(unmount(mp_, 0), 0);
		EXPECT_NE(disk_sb().fs_clean, CLEAN_NOW);
	}
}

TEST_F(Dir, ASizeTooSmallForAFoundEntryIsRepaired)
{
	prepare(false);
	install(craft({{a_, 12, 8, "a"}, {b_, 500, 8, "b"}}, false));
	ino_set_size(VTOI(dvp_), 20);
	EXPECT_EQ(lk(LOOKUP, "b"), 0);
	EXPECT_EQ(found_, b_);
	EXPECT_NE(vxhost::console().find("bad dir ino " + std::to_string(d_) +
	    " at offset 12: i_size too small\n"), std::string::npos) << vxhost::console();
	EXPECT_EQ(VTOI(dvp_)->i_size, 24u);
	EXPECT_EQ(VTOI(dvp_)->i_ondisk->d2.dn_size, 24u);
	EXPECT_TRUE(VTOI(dvp_)->i_state & INODE_UPDATE_PENDING);
}

TEST_F(Dir, TheHintStartsTheSearchAndTheSecondPassWrapsAround)
{
	prepare(false);
	install(craft({{a_, 12, 8, "a"}, {b_, 500, 8, "b"}}, false),
	    craft({{c_, 12, 8, "c"}, {a_, 500, 8, "d"}}, false));
	struct nchstats before = nchstats;
	ASSERT_EQ(lk(LOOKUP, "c"), 0);
	EXPECT_EQ(VTOI(dvp_)->dir_hint_offset, 512u);
	EXPECT_EQ(nchstats.ncs_2passes, before.ncs_2passes);
	/* From 512 to the end, then from 0: found in the wrapped pass. */
	ASSERT_EQ(lk(LOOKUP, "b"), 0);
	EXPECT_EQ(found_, b_);
	EXPECT_EQ(nchstats.ncs_2passes, before.ncs_2passes + 1);
	EXPECT_EQ(nchstats.ncs_pass2, before.ncs_pass2);
	EXPECT_EQ(VTOI(dvp_)->dir_hint_offset, 0u);
	/* The hint 0 is no hint; a hint at 512 finds "d" in its first pass. */
	ASSERT_EQ(lk(LOOKUP, "c"), 0);
	EXPECT_EQ(nchstats.ncs_2passes, before.ncs_2passes + 1);
	ASSERT_EQ(lk(LOOKUP, "d"), 0);
	EXPECT_EQ(found_, a_);
	EXPECT_EQ(nchstats.ncs_2passes, before.ncs_2passes + 2);
	EXPECT_EQ(nchstats.ncs_pass2, before.ncs_pass2 + 1);
	/* Absent: both passes run out, still 2. */
	EXPECT_EQ(lk(LOOKUP, "zz"), ENOENT);
}

TEST_F(Dir, StickyDirectoriesLetOnlyTheOwnersAndRootDelete)
{
	prepare(false);
	install(craft({{a_, 12, 8, "a"}, {b_, 500, 8, "b"}}, false));
	ino_set_mode(VTOI(dvp_), IFDIR | 01777);
	VTOI(dvp_)->i_owner = 5;
	struct { uint32_t uid; int want; } rows[] = {{7, EPERM}, {6, 0}, {5, 0}, {0, 0}};
	for (auto r : rows) {
		SCOPED_TRACE(r.uid);
		g_cred.cr_uid = r.uid;
		EXPECT_EQ(lk(DELETE, "b"), r.want);
	}
	g_cred.cr_uid = 7;
	ino_set_mode(VTOI(dvp_), IFDIR | 0777);
	EXPECT_EQ(lk(DELETE, "b"), 0);
	g_cred.cr_uid = 0;
}

TEST_F(Dir, LookupRulesOfTheOperations)
{
	prepare(false);
	install(craft({{d_, 12, 4, "."}, {2, 12, 4, ".."}, {b_, 488, 8, "b"}}, false));
	/* Rename onto "." is a directory. */
	EXPECT_EQ(lk(RENAME, ".", IS_LAST | LOCK_PARENT), EISDIR);
	/* ".." reaches the parent with the directory relocked as asked. */
	EXPECT_EQ(lk(LOOKUP, "..", IS_LAST | LOCK_PARENT | ISDOTDOT, true), 0);
	EXPECT_EQ(found_, UFS_ROOTINO);
	EXPECT_FALSE(cn_.flags & PARENT_UNLOCKED);
	VOP_UNLOCK(dvp_, 0);
	/* A removed directory offers no slot. */
	VTOI(dvp_)->i_effective_links = 0;
	EXPECT_EQ(lk(CREATE, "new"), ENOENT);
	VTOI(dvp_)->i_effective_links = 2;
	EXPECT_EQ(lk(CREATE, "new"), EJUSTRETURN);
	/* No write permission, no slot. */
	g_cred.cr_uid = 9;
	EXPECT_EQ(lk(CREATE, "new"), EACCES);
	g_cred.cr_uid = 0;
	ASSERT_EQ(unmount(mp_, 0), 0);
	/* Delete and rename on a read-only mount. */
	ASSERT_EQ(mount(MNT_RDONLY, &mp_), 0);
	dvp_ = vget(mp_, d_);
	EXPECT_EQ(lk(DELETE, "b"), EROFS);
	EXPECT_EQ(lk(RENAME, "b"), EROFS);
	EXPECT_EQ(lk(LOOKUP, "b"), 0);
}

TEST_F(Dir, EmptinessAndAncestry)
{
	prepare(false);
	install(craft({{d_, 12, 4, "."}, {2, 12, 4, ".."}, {b_, 488, 8, "b"}}, false));
	struct vnode *subv = vget(mp_, sub_), *deepv = vget(mp_, deep_);
	(void)vn_lock(dvp_, LK_REQ_EXCLUSIVE | LK_RETRY);
	EXPECT_EQ(ufs_dirempty(VTOI(dvp_), 2, &g_cred), 0);
	VOP_UNLOCK(dvp_, 0);
	(void)vn_lock(deepv, LK_REQ_EXCLUSIVE | LK_RETRY);
	EXPECT_EQ(ufs_dirempty(VTOI(deepv), sub_, &g_cred), 1);
	EXPECT_EQ(ufs_dirempty(VTOI(deepv), d_, &g_cred), 0);
	VOP_UNLOCK(deepv, 0);
	/* The target arrives locked and referenced and is released. */
	auto check = [&](struct vnode *src, struct vnode *tgt) {
		vref(tgt);
		(void)vn_lock(tgt, LK_REQ_EXCLUSIVE | LK_RETRY);
		return ufs_checkpath(VTOI(src), VTOI(tgt), &g_cred);
	};
	EXPECT_EQ(check(subv, subv), EEXIST);
	EXPECT_EQ(check(subv, deepv), EINVAL);
	EXPECT_EQ(check(dvp_, deepv), EINVAL);
	EXPECT_EQ(check(deepv, subv), 0);
	EXPECT_EQ(subv->v_usecount, 1);
	/* d's ".." made into another name: not a directory chain. */
	ASSERT_EQ(unmount(mp_, 0), 0);
	prepare(false);
	install(craft({{d_, 12, 4, "."}, {2, 12, 4, ".x"}, {b_, 488, 8, "b"}}, false));
	subv = vget(mp_, sub_);
	deepv = vget(mp_, deep_);
	vxhost::console_clear();
	EXPECT_EQ(check(deepv, subv), ENOTDIR);
	EXPECT_EQ(vxhost::console(), "checkpath: .. not a directory\n");
}

/* namei of paths on a mounted file system walks its directories. */
TEST_F(Dir, NameiFindsTheInodeOfAPathOnTheMount)
{
	prepare(false);
	ASSERT_EQ(mount(MNT_RDONLY, &mp_), 0);
	struct vnode *root;
	ASSERT_EQ(mp_->mnt_op->vfs_root(mp_, &root), 0);
	VOP_UNLOCK(root, 0);
	struct { const char *path; uint32_t ino; int error; } rows[] = {
	    {"d/sub/deep", deep_, 0}, {"d/b", b_, 0}, {"d/sub/../c", c_, 0}, {"d/./a", a_, 0},
	    {"d/none", 0, ENOENT}, {"d/a/x", 0, ENOTDIR},
	};
	struct vnode *cwd = g_cwdi.cwdi_curdir;
	g_cwdi.cwdi_curdir = root;
	for (auto r : rows) {
		SCOPED_TRACE(r.path);
		struct lookup_request nd = {};
		nd.component.nameiop = LOOKUP;
		nd.component.flags = LOCK_LEAF;
		nd.segment = UIO_SYSSPACE;
		nd.path = r.path;
		nd.component.proc = &g_proc;
		nd.component.cred = &g_cred;
		EXPECT_EQ(namei(&nd), r.error);
		if (r.error == 0 && nd.vp != nullptr) {
			EXPECT_EQ(VTOI(nd.vp)->i_inum, r.ino);
			vput(nd.vp);
		}
	}
	g_cwdi.cwdi_curdir = cwd;
	vrele(root);
}

} // namespace
