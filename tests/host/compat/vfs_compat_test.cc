// The old file and directory calls and the emulation-root lookup over the test file
// system, through the same world as the current calls.
#include <gtest/gtest.h>

#include <cstring>

#include "vfs_syscalls_world.h"

#include "compat/common/compat_util.h"
#include "compat/common/vfs_syscalls_43.h"
#include "compat/sys/mount.h"
#include "compat/sys/stat.h"
#include "kern/generic_io.h"
#include "kern/malloc.h"

using namespace vx;
using vfscalls::ustr;

namespace {

// Drives the old stat, lseek, getdirentries and statfs calls from a simulated process and checks
// their records and errors against the test file system's own nodes, or against what the current
// calls give. Tests build a small tree with mkdir and mkfile, issue calls through call(), read
// results from rv, and pass buffers as user addresses made by uaddr. SetUp takes a baseline of
// vnode references, and tests that end by comparing with it show that lookups let go of what they
// took. The statfs record conversion is tested without the fixture, byte by byte.
struct OldCalls : vfscalls::World {
	// The ASSERT here leaves only this helper: a failure is recorded, but the calling test carries
	// on, as it does after mkfile.
	void mkdir(const char *path)
	{
		struct sys_path_mode_args md = {ustr(path), 0755};
		ASSERT_EQ(call(sys_mkdir, md), 0) << path;
	}
	void mkfile(const char *path)
	{
		// Access mode 2 is read-write. The descriptor is closed again at once, so the file stays
		// behind empty and no open file adds to the reference count.
		int fd = open(path, O_CREAT | 2);
		ASSERT_GE(fd, 0) << path;
		ASSERT_EQ(close(fd), 0);
	}
	// emul_find of a kernel path: the error, and the alternative on success.
	int find(const char *root, const char *path, int flavour, std::string *alt)
	{
		const char *out = nullptr;
		int error = pw.as(p, [&](lwp *) {
			return emul_find(p, nullptr, root, path, &out, flavour);
		});
		// On success the alternative is an M_TEMP allocation the caller must free, so its text is
		// copied out first. On failure there is nothing to free.
		if (error == 0) {
			*alt = out;
			free(const_cast<char *>(out), M_TEMP);
		} else {
			// Both sides are pointers, so this compares addresses and not text: emul_find has to
			// hand back the very pointer it was given.
			EXPECT_EQ(out, path) << "the caller's path kept on failure";
		}
		return error;
	}
	// References held on the test file system's vnodes.
	long extra_refs() const
	{
		// A sum over the whole table lets a test notice a leaked reference without knowing which
		// node it is on. Unused slots and nodes without a vnode add nothing.
		long n = 0;
		for (auto &t : testfs_nodes)
			if (t.tn_used && t.tn_vnode != nullptr)
				n += t.tn_vnode->v_usecount;
		return n;
	}
	long refs0 = 0;
	void SetUp() override
	{
		// The world must be set up before the count, so that references it keeps for itself are
		// part of the baseline and cancel out in the tests' comparisons.
		vfscalls::World::SetUp();
		refs0 = extra_refs();
	}
};

TEST_F(OldCalls, EmulFindRows)
{
	mkdir("/emul");
	mkdir("/emul/bin");
	mkfile("/emul/bin/sh");
	mkdir("/etc");
	mkfile("/etc/passwd");
	struct Row { const char *path; int flavour; int error; const char *alt; };
	// CHECK_ALT_FL_CREAT needs just the parent under the root: /bin/new succeeds because /emul/bin
	// is there, while /nodir/new fails. A leading "/.." is cut off and the rest returned even when
	// nothing has that name. A path without a leading slash is EINVAL.
	const Row rows[] = {
		{"/../etc/passwd", CHECK_ALT_FL_EXISTS, 0, "/etc/passwd"},	/* no lookup */
		{"/../nowhere", CHECK_ALT_FL_EXISTS, 0, "/nowhere"},
		{"/bin/sh", CHECK_ALT_FL_EXISTS, 0, "/emul/bin/sh"},
		{"/bin/ls", CHECK_ALT_FL_EXISTS, ENOENT, nullptr},
		{"/", CHECK_ALT_FL_EXISTS, ENOENT, nullptr},			/* the root itself */
		{"/", CHECK_ALT_FL_SYMLINK, ENOENT, nullptr},
		{"/bin/new", CHECK_ALT_FL_CREAT, 0, "/emul/bin/new"},
		{"/nodir/new", CHECK_ALT_FL_CREAT, ENOENT, nullptr},		/* missing parent */
		{"bin/sh", CHECK_ALT_FL_EXISTS, EINVAL, nullptr},
	};
	for (const Row &r : rows) {
		std::string alt;
		EXPECT_EQ(find("/emul", r.path, r.flavour, &alt), r.error) << r.path;
		// Failing rows have a null alt, which must not reach the string comparison.
		if (r.error == 0) {
			EXPECT_EQ(alt, r.alt) << r.path;
		}
	}
	// Checked once after all rows, so the error returns have to release their vnodes as well as
	// the successes.
	EXPECT_EQ(extra_refs(), refs0);
	EXPECT_EQ(pnbufs_out(), pnbufs_at_start);
}

// Three outcomes: present under /emul, the path is rewritten; present only at its plain path,
// success with the text untouched; present in neither, ENOENT. The result is written over the
// input, so the buffer is MAXPATHLEN long and not just the 8 bytes "/bin/sh" needs.
TEST_F(OldCalls, EmulFindInterpReplacesOnlyWhatExists)
{
	mkdir("/emul");
	mkdir("/emul/bin");
	mkfile("/emul/bin/sh");
	mkdir("/bin");
	mkfile("/bin/csh");
	char itp[MAXPATHLEN] = "/bin/sh";
	EXPECT_EQ(pw.as(p, [&](lwp *) { return emul_find_interp(p, "/emul", itp); }), 0);
	EXPECT_STREQ(itp, "/emul/bin/sh");
	// The first case changed the buffer, so each later case loads its own path again.
	std::strcpy(itp, "/bin/csh");
	EXPECT_EQ(pw.as(p, [&](lwp *) { return emul_find_interp(p, "/emul", itp); }), 0);
	EXPECT_STREQ(itp, "/bin/csh");
	std::strcpy(itp, "/bin/ksh");
	EXPECT_EQ(pw.as(p, [&](lwp *) { return emul_find_interp(p, "/emul", itp); }), ENOENT);
	EXPECT_EQ(extra_refs(), refs0);
}

TEST_F(OldCalls, CreatOpensWriteOnlyAndTruncates)
{
	// The file is given six bytes first, so that a size of 0 after creat can only come from
	// truncation.
	int fd = open("/f", O_CREAT | 2);
	ASSERT_GE(fd, 0);
	char *buf = static_cast<char *>(vxhost::user_low(8));
	std::memcpy(buf, "abcdef", 6);
	struct sys_read_args w = {fd, vxhost::uaddr(buf), 6};
	ASSERT_EQ(call(sys_write, w), 0);
	ASSERT_EQ(close(fd), 0);
	struct compat_43_sys_creat_args ca = {ustr("/f"), 0600};
	ASSERT_EQ(call(compat_43_sys_creat, ca), 0);
	struct file *fp = fd_getfile(p->p_fd, (int)rv[0]);
	ASSERT_NE(fp, nullptr);
	// Masking with both flags makes an unwanted read right fail the test too, not just a missing
	// write right.
	EXPECT_EQ(fp->f_flags & (FF_READ | FF_WRITE), FF_WRITE);
	EXPECT_EQ(node("f")->tn_size, 0u);
	EXPECT_EQ(close((int)rv[0]), 0);
}

TEST_F(OldCalls, LseekSignExtendsAndAnswersTheLowWord)
{
	int fd = open("/f", O_CREAT | 2);
	ASSERT_GE(fd, 0);
	// The offset needs 33 bits, so the old call, which answers in one 32-bit word, can return only
	// 0x23456789 of 0x123456789.
	struct sys_lseek_args far = {fd, 0, 0x123456789ll, 0};
	ASSERT_EQ(call(sys_lseek, far), 0);
	// Moving by 0 from the current position (whence 1) reads the offset without changing it.
	struct compat_43_sys_lseek_args here = {fd, 0, 1};
	ASSERT_EQ(call(compat_43_sys_lseek, here), 0);
	EXPECT_EQ(rv[0], 0x23456789);
	// The 32-bit -0x100 must be widened with its sign: 0x123456789 - 0x100 is 0x123456689. Widened
	// with zeros it would land on 0x223456689. The offset is read from the file itself because
	// rv[0] lacks the high bits.
	struct compat_43_sys_lseek_args back = {fd, -0x100, 1};
	ASSERT_EQ(call(compat_43_sys_lseek, back), 0);
	EXPECT_EQ(fd_getfile(p->p_fd, fd)->f_offset, 0x123456689ll);
	// Nothing was written, so this grows the file from 0 to 3 bytes and the next call cuts it to
	// 1. The extra parentheses keep the commas inside the braces from splitting the macro's
	// arguments.
	ASSERT_EQ(call(compat_43_sys_ftruncate, (compat_43_sys_ftruncate_args{fd, 3})), 0);
	EXPECT_EQ(node("f")->tn_size, 3u);
	ASSERT_EQ(call(compat_43_sys_truncate, (compat_43_sys_truncate_args{ustr("/f"), 1})), 0);
	EXPECT_EQ(node("f")->tn_size, 1u);
	EXPECT_EQ(close(fd), 0);
}

TEST_F(OldCalls, OldLstatOfALinkShowsItsDirectory)
{
	mkdir("/d");
	struct sys_symlink_args sl = {ustr("target"), ustr("/d/l")};
	ASSERT_EQ(call(sys_symlink, sl), 0);
	auto *o = vxhost::user_new<struct stat_43>();
	struct compat_43_sys_stat_args la = {ustr("/d/l"), vxhost::uaddr(o)};
	ASSERT_EQ(call(compat_43_sys_lstat, la), 0);
	struct testfs_node *d = node("d"), *l = node("d/l");
	// For a link the old call answers with the directory's inode and permissions, but with the
	// link's type, size and link count.
	EXPECT_EQ(o->st_ino, d->tn_ino);
	auto *ds = vxhost::user_new<struct vx::stat>();
	ASSERT_EQ(call(sys___stat13, (sys_stat_args{ustr("/d"), vxhost::uaddr(ds)})), 0);
	// The expected mode below clears just the directory bit, so the type has to be exactly 0x4000
	// first. A directory mode of 0x41ed then becomes 0xa1ed for the link.
	ASSERT_EQ(ds->st_mode & 0xf000u, 0x4000u);
	EXPECT_EQ(o->st_mode, (uint16_t)((ds->st_mode & ~0x4000u) | 0xa000u));
	EXPECT_EQ(o->st_size, 6);	/* "target" */
	EXPECT_EQ(o->st_nlink, l->tn_nlink);
	// The root has no parent; anything else is its own status.
	ASSERT_EQ(call(compat_43_sys_lstat, (compat_43_sys_stat_args{ustr("/"), vxhost::uaddr(o)})), 0);
	EXPECT_EQ(o->st_ino, root_ino());
	ASSERT_EQ(call(compat_43_sys_lstat, (compat_43_sys_stat_args{ustr("/d"), vxhost::uaddr(o)})), 0);
	EXPECT_EQ(o->st_ino, d->tn_ino);
	// Dot and dot-dot: the parent is the result itself, or above it.
	ASSERT_EQ(call(compat_43_sys_lstat, (compat_43_sys_stat_args{ustr("/d/."), vxhost::uaddr(o)})), 0);
	EXPECT_EQ(o->st_ino, d->tn_ino);
	ASSERT_EQ(call(compat_43_sys_lstat, (compat_43_sys_stat_args{ustr("/d/.."), vxhost::uaddr(o)})), 0);
	EXPECT_EQ(o->st_ino, root_ino());
	auto *n = vxhost::user_new<struct stat_12>();
	ASSERT_EQ(call(compat_12_sys_lstat, (compat_43_sys_stat_args{ustr("/d/l"), vxhost::uaddr(n)})), 0);
	EXPECT_EQ(n->st_ino, l->tn_ino);	/* the 1.2 form is the link's own */
	// stat follows the link, and /d/target was never created.
	EXPECT_EQ(call(compat_43_sys_stat, (compat_43_sys_stat_args{ustr("/d/l"), vxhost::uaddr(o)})), ENOENT);
	EXPECT_EQ(extra_refs(), refs0);
	EXPECT_EQ(pnbufs_out(), pnbufs_at_start);
}

TEST_F(OldCalls, OldGetdirentriesMatchesGetdentsMoved)
{
	mkdir("/d");
	mkfile("/d/alpha");
	mkfile("/d/b");
	const uint32_t n = 512;
	char *cur = static_cast<char *>(vxhost::user_low(n));
	char *old = static_cast<char *>(vxhost::user_low(n));
	auto *base = vxhost::user_new<int32_t>();
	int fd = open("/d", 0);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(call(sys_getdents, (sys_getdents_args{fd, vxhost::uaddr(cur), n})), 0);
	const int got = (int)rv[0];
	ASSERT_GT(got, 0);
	// Rewinds so that the old call reads the same entries through the same descriptor. It is done
	// again before the 1.2 form.
	ASSERT_EQ(call(sys_lseek, (sys_lseek_args{fd, 0, 0, 0})), 0);
	*base = -7;
	// The base was preset to -7, so the 0 expected below proves it was written. The large count
	// must not change the number of bytes returned.
	ASSERT_EQ(call(compat_43_sys_getdirentries,
	    (compat_43_sys_getdirentries_args{fd, vxhost::uaddr(old), 100000, vxhost::uaddr(base)})), 0);
	ASSERT_EQ(rv[0], got);
	EXPECT_EQ(*base, 0);
	for (int off = 0; off < got;) {
		// The record length is in bytes 4 and 5, low byte first. The casts to uint8_t stop a byte
		// above 0x7f from being sign-extended.
		const uint16_t reclen = (uint16_t)((uint8_t)cur[off + 4] | ((uint8_t)cur[off + 5] << 8));
		// A zero length would keep off where it is and loop for ever, so this has to be an ASSERT.
		ASSERT_GT(reclen, 0);
		// The current record has the name length in byte 7; the old one has it as a 16-bit value
		// in bytes 6 and 7. For "alpha" that is 5 in the old byte 6 and 0 in byte 7.
		EXPECT_EQ((uint8_t)old[off + 6], (uint8_t)cur[off + 7]) << off;
		EXPECT_EQ(old[off + 7], 0) << off;
		EXPECT_EQ(std::memcmp(old + off + 8, cur + off + 8, reclen - 8), 0) << off;
		off += reclen;
	}
	// At the end nothing more, and the base is where the read started.
	ASSERT_EQ(call(compat_43_sys_getdirentries,
	    (compat_43_sys_getdirentries_args{fd, vxhost::uaddr(old), n, vxhost::uaddr(base)})), 0);
	EXPECT_EQ(rv[0], 0);
	EXPECT_EQ(*base, (int32_t)fd_getfile(p->p_fd, fd)->f_offset);
	ASSERT_EQ(call(sys_lseek, (sys_lseek_args{fd, 0, 0, 0})), 0);
	ASSERT_EQ(call(compat_12_sys_getdirentries,
	    (compat_43_sys_getdirentries_args{fd, vxhost::uaddr(old), n, vxhost::uaddr(base)})), 0);
	EXPECT_EQ(rv[0], got);
	EXPECT_EQ(std::memcmp(old, cur, got), 0);	/* the 1.2 form is the current one */
	EXPECT_EQ(close(fd), 0);
	// A file is not a directory; a descriptor not open for reading is bad.
	int ffd = open("/d/b", 0);
	EXPECT_EQ(call(compat_43_sys_getdirentries,
	    (compat_43_sys_getdirentries_args{ffd, vxhost::uaddr(old), n, vxhost::uaddr(base)})), EINVAL);
	EXPECT_EQ(close(ffd), 0);
	int wfd = open("/d/b", 1);
	EXPECT_EQ(call(compat_12_sys_getdirentries,
	    (compat_43_sys_getdirentries_args{wfd, vxhost::uaddr(old), n, vxhost::uaddr(base)})), EBADF);
	EXPECT_EQ(close(wfd), 0);
	EXPECT_EQ(extra_refs(), refs0);
}

TEST_F(OldCalls, OldFstatAndItsBadDescriptor)
{
	int fd = open("/f", O_CREAT | 2);
	auto *o = vxhost::user_new<struct stat_43>();
	ASSERT_EQ(call(compat_43_sys_fstat, (compat_43_sys_fstat_args{fd, vxhost::uaddr(o)})), 0);
	EXPECT_EQ(o->st_ino, node("f")->tn_ino);
	// Descriptor 40 was never opened in this test.
	EXPECT_EQ(call(compat_12_sys_fstat, (compat_43_sys_fstat_args{40, vxhost::uaddr(o)})), EBADF);
	EXPECT_EQ(call(compat_43_sys_quota, (compat_43_sys_fstat_args{})), ENOSYS);
	EXPECT_EQ(close(fd), 0);
}

// Feeds in values wider than 32 bits and reads the result at raw offsets, so a field that moves or
// changes size fails even if its name still compiles.
TEST(OldStatfs, TheRecordClampsAndCuts)
{
	auto *fs = new vx::statvfs{};
	fs->f_frsize = 512;
	fs->f_iosize = 0x80000000u;		/* 2^31: clamped too */
	fs->f_blocks = 1ull << 34;
	fs->f_bfree = 1ull << 33;
	fs->f_bresvd = 30;
	fs->f_files = 1000;
	fs->f_ffree = 999;
	fs->f_fsidx = {{0x11223344, 0x55}};
	fs->f_owner = 7;
	fs->f_flag = 0x1001;
	fs->f_syncwrites = 0x7fffffff;
	fs->f_asyncwrites = 0xffffffffffull;
	// This name has 21 characters and the old field 16, so the copy fills the field with no
	// terminating zero. The 100 characters of the mount point are cut to 90 in the same way.
	std::strcpy(fs->f_fstypename, "averyveryverylongtype");
	std::memset(fs->f_mntonname, 'm', 100);
	std::strcpy(fs->f_mntfromname, "/dev/wd0a");
	struct statfs_20 o;
	// The fill exposes any byte the conversion leaves alone, such as the tail of the last name,
	// which is expected to be zero up to byte 255.
	std::memset(&o, 0xee, sizeof o);
	statvfs_to_statfs_20(fs, &o);
	uint8_t b[256];
	std::memcpy(b, &o, sizeof b);
	auto word = [&](int off) { int32_t w; std::memcpy(&w, b + off, 4); return w; };
	EXPECT_EQ(word(0), 0);
	EXPECT_EQ(word(4), 512);
	EXPECT_EQ(word(8), 0x7fffffff);
	EXPECT_EQ(word(12), 0x7fffffff);
	EXPECT_EQ(word(16), 0x7fffffff);	/* 2^33 free */
	// Free less reserve, 2^33 - 30, is still beyond the 32-bit limit and is clamped.
	EXPECT_EQ(word(20), 0x7fffffff);
	EXPECT_EQ(word(24), 1000);
	EXPECT_EQ(word(28), 999);
	EXPECT_EQ(word(32), 0x11223344);
	EXPECT_EQ(word(36), 0x55);
	EXPECT_EQ(word(40), 7);
	EXPECT_EQ(word(44), 0x1001);
	EXPECT_EQ(word(48), 0x7fffffff);
	EXPECT_EQ(word(52), 0x7fffffff);
	EXPECT_EQ(word(56), 0);
	EXPECT_EQ(std::string(reinterpret_cast<char *>(b + 60), 16), "averyveryverylon");
	EXPECT_EQ(std::string(reinterpret_cast<char *>(b + 76), 90), std::string(90, 'm'));
	EXPECT_EQ(std::string(reinterpret_cast<char *>(b + 166)), "/dev/wd0a");
	for (int i = 166 + 9; i < 256; i++)
		EXPECT_EQ(b[i], 0) << i;
	// Free for ordinary users: the reserve in use shows negative.
	struct Row { uint64_t bfree, resvd; int32_t want; };
	// The difference is taken with its sign and clamped at both ends. 0 - 2^31 gives -0x7fffffff,
	// the same as 0 - (2^31 - 1), which just fits. 2^32 + 5 - 5 gives 0x7fffffff, where keeping
	// the low 32 bits would give 0.
	const Row rows[] = {
		{10, 30, -20}, {30, 30, 0}, {31, 30, 1}, {0, 1ull << 31, -0x7fffffff},
		{0, (1ull << 31) - 1, -0x7fffffff}, {(1ull << 32) + 5, 5, 0x7fffffff},
	};
	for (const Row &r : rows) {
		fs->f_bfree = r.bfree;
		fs->f_bresvd = r.resvd;
		statvfs_to_statfs_20(fs, &o);
		EXPECT_EQ(o.f_bavail, r.want) << r.bfree << " " << r.resvd;
	}
	delete fs;
}

TEST_F(OldCalls, StatfsAndGetfsstat)
{
	// Room for two 256-byte records, so a second one written by mistake stays inside the buffer
	// and can be seen.
	auto *o = static_cast<struct statfs_20 *>(vxhost::user_low(512));
	ASSERT_EQ(call(compat_20_sys_statfs, (compat_20_sys_statfs_args{ustr("/"), vxhost::uaddr(o)})), 0);
	EXPECT_STREQ(o->f_mntonname, "/");
	// The type name may fill all 16 bytes without a terminator, hence strnlen and the cut to 16 on
	// the other side.
	EXPECT_EQ(std::string(o->f_fstypename, ::strnlen(o->f_fstypename, 16)),
	    std::string(mp->mnt_stat.f_fstypename).substr(0, 16));
	int fd = open("/f", O_CREAT | 2);
	ASSERT_EQ(call(compat_20_sys_fstatfs, (compat_20_sys_fstatfs_args{fd, vxhost::uaddr(o)})), 0);
	EXPECT_STREQ(o->f_mntonname, "/");
	EXPECT_EQ(close(fd), 0);
	// Errors come back negative and counts as they are, so one comparison with the expected count
	// also catches a failed call.
	auto fsstat = [&](uaddr32_t buf, uint32_t size) {
		int error = call(compat_20_sys_getfsstat, (compat_20_sys_getfsstat_args{buf, size, 0}));
		return error != 0 ? -error : (int)rv[0];
	};
	// With no buffer the call just counts the mounts.
	EXPECT_EQ(fsstat(0, 0), 1);
	std::memset(o, 0xcc, 512);
	// 300 bytes hold one record and part of another; byte 256 must keep its fill, so no partial
	// record is written.
	EXPECT_EQ(fsstat(vxhost::uaddr(o), 300), 1);
	EXPECT_STREQ(o[0].f_mntonname, "/");
	EXPECT_EQ(reinterpret_cast<uint8_t *>(o)[256], 0xcc);
	// Chrooted where no mount is "/": the root's file system once more, as "/".
	mkdir("/j");
	ASSERT_EQ(call(sys_chroot, (sys_path_args{ustr("/j")})), 0);
	std::memset(o, 0xcc, 512);
	// There is room for two records, so a count of 1 shows that the real mount is left out and
	// only the substitute is given.
	EXPECT_EQ(fsstat(vxhost::uaddr(o), 512), 1);
	EXPECT_STREQ(o[0].f_mntonname, "/");
	// A buffer too small for any record gets none, the extra one included.
	std::memset(o, 0xcc, 512);
	EXPECT_EQ(fsstat(vxhost::uaddr(o), 100), 0);
	for (int i = 0; i < 512; i++)
		ASSERT_EQ(reinterpret_cast<uint8_t *>(o)[i], 0xcc) << i;
}

TEST_F(OldCalls, FhstatfsWantsTheSuperUserAndAKnownMount)
{
	mkfile("/f");
	auto *fh = vxhost::user_new<struct fhandle>();
	ASSERT_EQ(call(sys_getfh, (sys_getfh_args{ustr("/f"), vxhost::uaddr(fh)})), 0);
	auto *o = vxhost::user_new<struct statfs_20>();
	ASSERT_EQ(call(compat_20_sys_fhstatfs, (compat_20_sys_fhstatfs_args{vxhost::uaddr(fh), vxhost::uaddr(o)})), 0);
	EXPECT_EQ(o->f_fsid.__fsid_val[0], mp->mnt_stat.f_fsidx.__fsid_val[0]);
	// An exclusive-or with a nonzero value is sure to change the id, whatever the mounted one is.
	fh->fh_fsid.__fsid_val[0] ^= 0x5a5a;
	EXPECT_EQ(call(compat_20_sys_fhstatfs, (compat_20_sys_fhstatfs_args{vxhost::uaddr(fh), vxhost::uaddr(o)})), ESTALE);
	// This comes last because the checks above need the super-user. The handle still has the
	// altered id, so EPERM instead of ESTALE shows that privilege is checked before the mount is
	// looked up.
	as_user(100);
	EXPECT_EQ(call(compat_20_sys_fhstatfs, (compat_20_sys_fhstatfs_args{vxhost::uaddr(fh), vxhost::uaddr(o)})), EPERM);
	EXPECT_EQ(extra_refs(), refs0);
}

} // namespace
