// Lookup, the name cache, the working-directory walk and the file-status record on the
// board: the kernel's own namei (the image wraps it for the exec cases) over the test file
// system with symbolic links, the cache tables of the 64 MB board, and the stat record's
// bytes as the host tests see them.
#include "ktest.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/filedesc.h"
#include "kern/lwp.h"
#include "kern/mount.h"
#include "kern/namecache.h"
#include "kern/namei.h"
#include "kern/proc.h"
#include "kern/stat.h"
#include "kern/uio.h"
#include "kern/vfs_getcwd.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "../common/testfs.h"

void vfs_start_once();

/* The kernel's namei under the image's wrapping. */
extern "C" int __real__Z5nameiP14lookup_request(struct lookup_request *ndp);

namespace {

// The caller the lookups run as: p leads to cr through pc and to cwdi through p_cwdi. Those links
// are set in vfs_namei_getcwd_board, so lookup_path works only after it has wired them.
struct Walker {
	struct proc p;
	struct pcred pc;
	struct ucred cr;
	struct cwdinfo cwdi;
};
Walker w;

// Runs one lookup and hands back nd.vp even on an error, so a caller can check that a failure left
// it null. A vnode found comes with a reference the caller must drop; with LOCK_LEAF it is locked
// as well.
int
lookup_path(const char *path, uint32_t flags, struct vnode **vpp)
{
	struct lookup_request nd = {};
	nd.path = path;
	nd.segment = UIO_SYSSPACE;
	nd.component.nameiop = LOOKUP;
	nd.component.flags = flags;
	nd.component.proc = &w.p;
	nd.component.cred = &w.cr;
	int error = __real__Z5nameiP14lookup_request(&nd);
	*vpp = nd.vp;
	return error;
}

// The inode number doubles as the index into testfs_nodes. tn_size takes the target's full length,
// so the target must fit tn_data with its terminator.
void
set_link(ino_t ino, const char *target)
{
	strlcpy(testfs_nodes[ino].tn_data, target, sizeof(testfs_nodes[ino].tn_data));
	testfs_nodes[ino].tn_size = (uint32_t)strlen(target);
}

} // namespace

void
vfs_cache_tables_board(int *failures)
{
	vfs_start_once();
	KT_CHECK_EQ(desiredvnodes, 3994);
	// nchash and ncvhash are masks, one less than the number of buckets, hence the + 1.
	KT_CHECK_EQ(nchash + 1, 4096u);
	KT_CHECK_EQ(ncvhash + 1, 512u);
	KT_CHECK_EQ(sizeof(struct namecache), 84u);
	KT_CHECK_EQ(sizeof(struct nchstats), 40u);
}

void
vfs_namei_getcwd_board(int *failures)
{
	vfs_start_once();
	struct mount *mp;
	KT_CHECK_EQ(testfs_mount_new(&mp), 0);
	ino_t r = static_cast<struct testfs_mount *>(mp->mnt_data)->tm_root;
	ino_t d = testfs_make(mp, r, "d", VDIR, 0755, NODEV);
	ino_t sub = testfs_make(mp, d, "sub", VDIR, 0755, NODEV);
	set_link(testfs_make(mp, r, "rel", VLNK, 0777, NODEV), "d/sub");
	set_link(testfs_make(mp, d, "abs", VLNK, 0777, NODEV), "/d");
	struct vnode *root;
	KT_CHECK_EQ(testfs_vfsops.vfs_root(mp, &root), 0);
	// vfs_root returns the vnode locked; only its reference is kept, since the lookups below lock
	// the root themselves.
	VOP_UNLOCK(root, 0);
	struct vnode *saved_root = rootvnode;
	rootvnode = root;
	w.pc.pc_ucred = &w.cr;
	w.p.p_cred = &w.pc;
	w.p.p_cwdi = &w.cwdi;
	w.p.p_pid = 9;
	// A second reference, for the working directory. The two are dropped separately at the end.
	vref(root);
	w.cwdi.cwdi_curdir = root;
	// With no root directory of its own, the process has its absolute paths start at rootvnode.
	w.cwdi.cwdi_rootdir = nullptr;

	struct vnode *vp = nullptr;
	KT_CHECK_EQ(lookup_path("/d/sub", LOCK_LEAF, &vp), 0);
	KT_CHECK(vp != nullptr && testfs_node_of(vp)->tn_ino == sub);
	KT_CHECK(vp != nullptr && VOP_ISLOCKED(vp) != 0);
	// This lookup's reference is kept in vsub to the end of the case, so the later comparisons are
	// against a live vnode.
	struct vnode *vsub = vp;
	if (vp != nullptr)
		VOP_UNLOCK(vp, 0);
	uint32_t hits = nchstats.ncs_goodhits;
	// "rel" has not been looked up before, so it adds no hit itself; its text "d/sub" then
	// resolves through the two names the first lookup entered.
	KT_CHECK_EQ(lookup_path("rel", FOLLOW, &vp), 0);
	KT_CHECK(vp == vsub);
	KT_CHECK_EQ(nchstats.ncs_goodhits, hits + 2);	// "d" and "sub" from the cache
	if (vp != nullptr)
		vrele(vp);
	// Step by step: d, then abs leads to /d, sub, up to d, up to the root, then rel. The trailing
	// slash makes the last link be followed although FOLLOW is not given, so the result is d/sub
	// and not the link.
	KT_CHECK_EQ(lookup_path("d/abs/sub/../../rel/", 0, &vp), 0);
	KT_CHECK(vp == vsub);
	if (vp != nullptr)
		vrele(vp);
	KT_CHECK_EQ(lookup_path("d/none", 0, &vp), ENOENT);
	KT_CHECK(vp == nullptr);
	KT_CHECK_EQ(lookup_path("rel/x/", 0, &vp), ENOENT);

	// The walk upwards, by the reverse index the lookups filled and by reading.
	static char buf[64];
	// The path is built backwards from the end of buf: the terminator goes in first, names are put
	// before it, and bp finishes at the leading slash.
	char *bp = buf + sizeof(buf);
	*(--bp) = '\0';
	uint32_t rev = nchstats.ncs_revhits;
	KT_CHECK_EQ(getcwd_common(vsub, nullptr, &bp, buf, 32, 0, &w.p), 0);
	KT_CHECK(strcmp(bp, "/d/sub") == 0);
	// One reverse hit for each level climbed: sub to d, then d to the root.
	KT_CHECK_EQ(nchstats.ncs_revhits, rev + 2);
	// Drops the names leading to sub and those below it, but not the root's entry for d.
	cache_purge1(vsub, nullptr, PURGE_PARENTS | PURGE_CHILDREN);
	// The first walk moved bp down to its result, so it is set back to the end.
	bp = buf + sizeof(buf);
	*(--bp) = '\0';
	KT_CHECK_EQ(getcwd_common(vsub, nullptr, &bp, buf, 32, 0, &w.p), 0);
	KT_CHECK(strcmp(bp, "/d/sub") == 0);
	// Counted from the same start as before: two hits from the first walk and one from this.
	KT_CHECK_EQ(nchstats.ncs_revhits, rev + 3);	// "d" still cached, "sub" read

	vrele(vsub);
	// The references go before the unmount, and the pointer is cleared because w is static and
	// would outlive the vnode.
	vrele(w.cwdi.cwdi_curdir);
	w.cwdi.cwdi_curdir = nullptr;
	rootvnode = saved_root;
	vrele(root);
	KT_CHECK_EQ(testfs_unmount(mp, VFLUSH_FORCE), 0);
}

void
vfs_stat_record_board(int *failures)
{
	vfs_start_once();
	struct mount *mp;
	KT_CHECK_EQ(testfs_mount_new(&mp), 0);
	ino_t r = static_cast<struct testfs_mount *>(mp->mnt_data)->tm_root;
	ino_t ino = testfs_make(mp, r, "f", VREG, 0640, NODEV);
	struct testfs_node *n = &testfs_nodes[ino];
	// The fields get values that differ from each other, so two swapped in the record would show
	// in the comparison.
	n->tn_nlink = 2;
	n->tn_uid = 0x01020304;
	n->tn_gid = 0x05060708;
	n->tn_rdev = 0x0a0b0c0d;
	n->tn_size = 1100;
	n->tn_atime = {0x11111111, 0x12};
	n->tn_mtime = {0x22222222, 0x23};
	n->tn_ctime = {0x33333333, 0x34};
	n->tn_birthtime = {0x44444444, 0x45};
	n->tn_fileflags = 0x00020001;
	struct vnode *vp;
	KT_CHECK_EQ(testfs_vget(mp, ino, &vp), 0);
	static struct stat sb;
	// Filled with a nonzero pattern so that a byte vn_stat leaves unwritten differs from the zeros
	// in want.
	memset(&sb, 0xa5, sizeof(sb));
	KT_CHECK_EQ(vn_stat(vp, &sb, &proc0), 0);
	// The same bytes the host's golden record holds.
	uint8_t want[104] = {};
	// Stores v at byte off, lowest byte first: 0x01020304 becomes 04 03 02 01. Bytes that no call
	// below covers, such as 52 to 55 and 96 to 103, stay zero and must be zero in the record too.
	auto le32 = [&](int off, uint32_t v) {
		for (int i = 0; i < 4; i++)
			want[off + i] = (uint8_t)(v >> (8 * i));
	};
	le32(0, (uint32_t)mp->mnt_stat.f_fsidx.__fsid_val[0]);
	le32(4, (uint32_t)ino);
	// The regular-file type with the permissions: 0x8000 | 0x1a0 is 0x81a0.
	le32(8, 0x8000 | 0640);
	le32(12, 2);
	le32(16, 0x01020304);
	le32(20, 0x05060708);
	le32(24, 0x0a0b0c0d);
	le32(28, 0x11111111); le32(32, 0x12);
	le32(36, 0x22222222); le32(40, 0x23);
	le32(44, 0x33333333); le32(48, 0x34);
	le32(56, 1100);
	le32(64, 2);
	le32(72, TESTFS_DATALEN);
	le32(76, 0x00020001);
	le32(88, 0x44444444); le32(92, 0x45);
	KT_CHECK_EQ(sizeof(sb), 104u);
	KT_CHECK(memcmp(&sb, want, sizeof(want)) == 0);
	// testfs_vget returned the vnode locked and referenced; vput undoes both.
	vput(vp);
	KT_CHECK_EQ(testfs_unmount(mp, VFLUSH_FORCE), 0);
}
