// Mounting, lookup, listing, reading and in-place writing of the volumes mkntfs and
// ntfs-3g made at build time, checked against ntfsls and ntfscat; crafted volumes for
// what the tools do not make.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>

#include "machine/host.h"
#include "ufs/ffs/ffs_world.h"

#include "kern/buf.h"
#include "kern/device.h"
#include "kern/filio.h"
#include "kern/rootconf.h"
#include "kern/errno.h"
#include "kern/fcntl.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/namei.h"
#include "kern/uio.h"
#include "kern/vnode_if.h"
#include "common/ramdisk.h"
#include "fs/ntfs/ntfs_inode.h"

using namespace vx;

namespace {

const std::string kDir = NTFS_IMAGE_DIR;
const char *const kImages[] = {"c512", "c1024", "c4096"};

std::vector<uint8_t>
load(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool
fuse_made(const std::string &img)
{
	std::ifstream f(kDir + "/" + img + ".fuse");
	std::string s;
	f >> s;
	return s == "yes";
}

/* ntfsls -l -R -a -i: directory path to (name, record, size). */
struct LsEntry { std::string name; uint32_t ino; uint64_t size; };
std::map<std::string, std::vector<LsEntry>>
listing(const std::string &img)
{
	std::map<std::string, std::vector<LsEntry>> out;
	std::ifstream f(kDir + "/" + img + ".ls");
	std::string line, dir = "/";
	while (std::getline(f, line)) {
		if (line.empty())
			continue;
		if (line[0] == '/' && line.back() == ':') {
			dir = line.substr(0, line.size() - 1);
			out[dir];
			continue;
		}
		std::istringstream ss(line);
		LsEntry e;
		std::string mon, day, tm, yr;
		ss >> e.ino >> e.size >> mon >> day >> tm >> yr;
		std::getline(ss, e.name);
		if (!e.name.empty() && e.name[0] == ' ')
			e.name.erase(0, 1);
		if (e.name == "." || e.name == "..")
			continue;
		out[dir].push_back(e);
	}
	return out;
}

class NtfsWorld : public ::testing::Test {
protected:
	void SetUp() override
	{
		ffsworld::boot_world();
		ffsworld::enter_world(ffsworld::kMajor, &ramdisk_bdevsw);
		disk_.assign(1u << 20, 0);
		ramdisk_attach(disk_.data(), disk_.size());
		ramdisk_clear_faults();
		vxhost::set_sleep_script([](const volatile void *, int, const char *wmesg, int) {
			std::string w(wmesg);
			if (w != "biowait" && w != "getblk" && w != "uvn_fp2" && w != "genput2" && w != "vflushbuf")
				throw vxhost::Panic(std::string("unexpected sleep ") + wmesg);
			ramdisk_run();
			ffsworld::aiodone_drain();
			return 0;
		});
		ffsworld::make_root(&tfs_, ffsworld::kMajor);
	}
	void TearDown() override
	{
		release();
		while (!mounts_.empty())
			(void)unmount(mounts_.back(), MNT_FORCE);
		ramdisk_run();
		ffsworld::aiodone_drain();
		ffsworld::drop_windows();
		ramdisk_run();
		ffsworld::leave_world();
	}

	void put(const std::vector<uint8_t> &img)
	{
		disk_.assign((img.size() + 4095) & ~size_t(4095), 0);
		ramdisk_attach(disk_.data(), disk_.size());	/* clears what it is given */
		memcpy(disk_.data(), img.data(), img.size());
	}
	void put_image(const std::string &img) { put(load(kDir + "/" + img + ".img")); }

	int mount(struct mount **mpp, int mnt_flags = MNT_RDONLY, uint32_t flag = 0,
	    uint32_t mode = 0755, const char *dev = "/rd0")
	{
		struct mount *mp;
		int error = vfs_rootmountalloc("ntfs", "x", &mp);
		if (error)
			return error;
		mp->mnt_flag = mnt_flags;
		auto *args = vxhost::user_new<struct ntfs_args>();
		memset(args, 0, sizeof *args);
		args->mode = mode;
		args->uid = 100;
		args->gid = 200;
		args->flag = flag;
		char *upath = static_cast<char *>(vxhost::user_low(strlen(dev) + 1));
		strcpy(upath, dev);
		args->fspec = vxhost::uaddr(upath);
		static char on[] = "/mnt";
		error = mp->mnt_op->vfs_mount(mp, on, args, nullptr, &ffsworld::g_proc);
		if (error) {
			EXPECT_EQ(mp->mnt_data, nullptr);
			const_cast<struct vfsops *>(mp->mnt_op)->vfs_refcount--;
			vfs_unbusy(mp);
			free(mp, M_MOUNT);
			return error;
		}
		tailq_insert_tail(&mountlist, mp, &mount::mnt_list);
		vfs_unbusy(mp);
		mounts_.push_back(mp);
		*mpp = mp;
		return 0;
	}
	void release()
	{
		for (struct vnode *v : held_)
			vrele(v);
		held_.clear();
	}
	int unmount(struct mount *mp, int flags = 0)
	{
		release();
		ffsworld::drop_windows();
		int error = mp->mnt_op->vfs_unmount(mp, flags, &ffsworld::g_proc);
		if (error)
			return error;
		ramdisk_run();
		ffsworld::aiodone_drain();
		tailq_remove(&mountlist, mp, &mount::mnt_list);
		const_cast<struct vfsops *>(mp->mnt_op)->vfs_refcount--;
		std::erase(mounts_, mp);
		free(mp, M_MOUNT);
		return 0;
	}
	struct vnode *root(struct mount *mp)
	{
		struct vnode *vp = nullptr;
		EXPECT_EQ(mp->mnt_op->vfs_root(mp, &vp), 0);
		if (vp != nullptr) {
			VOP_UNLOCK(vp, 0);
			held_.push_back(vp);
		}
		return vp;
	}
	int lookup(struct vnode *dvp, const std::string &name, struct vnode **vpp)
	{
		int error = ffsworld::lookup_unlocked(dvp, name, vpp);
		if (error == 0)
			held_.push_back(*vpp);
		return error;
	}
	struct vnode *walk(struct mount *mp, const std::string &path)
	{
		struct vnode *vp = root(mp);
		std::stringstream ss(path);
		std::string part;
		while (vp != nullptr && std::getline(ss, part, '/')) {
			if (part.empty())
				continue;
			struct vnode *next;
			int error = lookup(vp, part, &next);
			EXPECT_EQ(error, 0) << path << " at " << part;
			vp = error ? nullptr : next;
		}
		return vp;
	}
	int io(struct vnode *vp, std::string &buf, off_t off, bool write)
	{
		struct iovec iov = {buf.data(), (uint32_t)buf.size()};
		struct uio uio = {};
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_offset = off;
		uio.uio_resid = (uint32_t)buf.size();
		uio.uio_space = UIO_SYSSPACE;
		uio.uio_direction = write ? UIO_WRITE : UIO_READ;
		(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
		int error = write ? VOP_WRITE(vp, &uio, 0, &ffsworld::g_cred) :
		    VOP_READ(vp, &uio, 0, &ffsworld::g_cred);
		VOP_UNLOCK(vp, 0);
		if (!write)
			buf.resize(buf.size() - uio.uio_resid);
		return error;
	}
	int read(struct vnode *vp, std::string &out, off_t off = 0, size_t len = 8 << 20)
	{
		out.assign(len, '\0');
		return io(vp, out, off, false);
	}
	struct Dirent { uint32_t ino; std::string name; uint8_t type; off_t cookie; };
	int readdir(struct vnode *vp, size_t step, std::vector<Dirent> &out, off_t start = 0)
	{
		out.clear();
		off_t off = start;
		for (int rounds = 0; rounds < 100000; rounds++) {
			size_t len = step == 0 ? 1 << 20 : step;
			std::vector<char> buf(len);
			struct iovec iov = {buf.data(), (uint32_t)len};
			struct uio uio = {};
			uio.uio_iov = &iov;
			uio.uio_iovcnt = 1;
			uio.uio_offset = off;
			uio.uio_resid = (uint32_t)len;
			uio.uio_space = UIO_SYSSPACE;
			uio.uio_direction = UIO_READ;
			int eof = 0, ncookies = 0;
			off_t *cookies = nullptr;
			(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
			int error = VOP_READDIR(vp, &uio, &ffsworld::g_cred, &eof, &cookies, &ncookies);
			VOP_UNLOCK(vp, 0);
			if (error)
				return error;
			size_t used = len - uio.uio_resid;
			EXPECT_EQ(used % 264, 0u);
			EXPECT_EQ(size_t(ncookies), used / 264);
			for (size_t at = 0, i = 0; at + 264 <= used; at += 264, i++) {
				uint32_t ino;
				uint16_t reclen;
				memcpy(&ino, buf.data() + at, 4);
				memcpy(&reclen, buf.data() + at + 4, 2);
				EXPECT_EQ(reclen, 264);
				uint8_t namlen = (uint8_t)buf[at + 7];
				EXPECT_EQ(buf[at + 8 + namlen], '\0');
				out.push_back({ino, std::string(buf.data() + at + 8, namlen),
				    (uint8_t)buf[at + 6], i < size_t(ncookies) ? cookies[i] : -1});
			}
			if (cookies != nullptr)
				free(cookies, M_TEMP);
			off = uio.uio_offset;
			if (eof || used == 0)
				return 0;
		}
		return ELOOP;
	}

	std::vector<uint8_t> disk_;
	struct mount *tfs_ = nullptr;
	std::vector<struct mount *> mounts_;
	std::vector<struct vnode *> held_;
};

/* Every directory listed (in one-record steps and in one buffer) shows each name of
 * ntfsls once, with its record number; every file reads whole as ntfscat gave it. */
TEST_F(NtfsWorld, TreeMatchesTheTools)
{
	for (const char *img : kImages) {
		SCOPED_TRACE(img);
		if (!fuse_made(img))
			GTEST_SKIP() << "no ntfs-3g mount was made for " << img;
		put_image(img);
		struct mount *mp;
		ASSERT_EQ(mount(&mp), 0);
		auto ls = listing(img);
		ASSERT_FALSE(ls["/"].empty());
		int files = 0;
		for (auto &[dir, entries] : ls) {
			SCOPED_TRACE(dir);
			struct vnode *dvp = walk(mp, dir);
			ASSERT_NE(dvp, nullptr);
			for (size_t step : {size_t(264), size_t(0)}) {
				std::vector<Dirent> got;
				ASSERT_EQ(readdir(dvp, step, got), 0);
				std::map<std::string, int> seen;
				std::map<std::string, uint32_t> ino;
				for (auto &d : got) {
					seen[d.name]++;
					ino[d.name] = d.ino;
				}
				for (auto &e : entries) {
					EXPECT_EQ(seen[e.name], 1) << e.name;
					EXPECT_EQ(ino[e.name], e.ino) << e.name;
				}
				/* Nothing but the tools' names, the made-up slots and system files. */
				size_t extra = 0;
				for (auto &[n, c] : seen)
					if (n != "." && n != ".." && n[0] != '$')
						extra += c;
				EXPECT_EQ(extra, entries.size());
			}
			for (auto &e : entries) {
				std::string path = (dir == "/" ? "" : dir) + "/" + e.name;
				struct ::stat st;
				std::string cat = kDir + "/" + img + ".cat" + path;
				if (::stat(cat.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
					continue;	/* a directory */
				std::vector<uint8_t> want = load(cat);
				struct vnode *vp;
				ASSERT_EQ(lookup(dvp, e.name, &vp), 0) << path;
				std::string data;
				ASSERT_EQ(read(vp, data), 0) << path;
				ASSERT_EQ(data.size(), want.size()) << path;
				EXPECT_TRUE(memcmp(data.data(), want.data(), want.size()) == 0) << path;
				files++;
			}
			release();
		}
		EXPECT_GT(files, 300);
		ASSERT_EQ(unmount(mp), 0);
	}
}

TEST_F(NtfsWorld, NamesStreamsAndDots)
{
	for (const char *img : kImages) {
		SCOPED_TRACE(img);
		if (!fuse_made(img))
			GTEST_SKIP() << "no ntfs-3g mount";
		put_image(img);
		struct mount *mp;
		ASSERT_EQ(mount(&mp), 0);
		struct vnode *r = root(mp), *vp;
		std::string s;
		ASSERT_EQ(lookup(r, "streamed.txt:meta", &vp), 0);
		ASSERT_EQ(read(vp, s), 0);
		EXPECT_EQ(s, "meta value");
		ASSERT_EQ(lookup(r, "streamed.txt", &vp), 0);
		ASSERT_EQ(read(vp, s), 0);
		EXPECT_EQ(s, "stream body\n");
		ASSERT_EQ(lookup(r, "streamed.txt:$DATA", &vp), 0);
		ASSERT_EQ(read(vp, s), 0);
		EXPECT_EQ(s, "stream body\n");
		EXPECT_EQ(lookup(r, "streamed.txt:nosuch", &vp), ENOENT);
		EXPECT_EQ(lookup(r, "streamed.txt:$NOTYPE", &vp), ENOENT);
		EXPECT_EQ(lookup(r, "absent", &vp), ENOENT);
		/* Case: exact by default, folded with flag 1 for Win32 names. */
		EXPECT_EQ(lookup(r, "SMALL.TXT", &vp), ENOENT);
		struct vnode *sub = walk(mp, "/dir/sub");
		ASSERT_NE(sub, nullptr);
		ASSERT_EQ(lookup(sub, "..", &vp), 0);
		struct vnode *dir = walk(mp, "/dir");
		EXPECT_EQ(vp, dir);
		/* Read clipped to the size: 100 bytes at 69950 of 70000 give 50. */
		ASSERT_EQ(lookup(r, "data.bin", &vp), 0);
		ASSERT_EQ(read(vp, s, 69950, 100), 0);
		EXPECT_EQ(s.size(), 50u);
		ASSERT_EQ(read(vp, s, 70000, 100), 0);
		EXPECT_EQ(s.size(), 0u);
		/* The root lists ".." once, then its names, its own "." among them. */
		std::vector<Dirent> got;
		ASSERT_EQ(readdir(r, 0, got), 0);
		ASSERT_FALSE(got.empty());
		EXPECT_EQ(got[0].name, "..");
		EXPECT_EQ(got[0].cookie, 264);
		std::vector<Dirent> from;
		ASSERT_EQ(readdir(r, 0, from, 264), 0);
		ASSERT_EQ(from.size() + 1, got.size());
		EXPECT_EQ(from[0].name, got[1].name);
		/* A non-root directory from 2 x 264 starts at its first name. */
		ASSERT_EQ(readdir(dir, 0, got), 0);
		ASSERT_GE(got.size(), 3u);
		EXPECT_EQ(got[0].name, ".");
		EXPECT_EQ(got[1].name, "..");
		ASSERT_EQ(readdir(dir, 0, from, 2 * 264), 0);
		ASSERT_EQ(from.size(), got.size() - 2);
		EXPECT_EQ(from[0].name, got[2].name);
		ASSERT_EQ(unmount(mp), 0);

		/* Case-insensitive and show-all mounts. */
		ASSERT_EQ(mount(&mp, MNT_RDONLY, NTFS_MFLAG_CASEINS | NTFS_MFLAG_ALLNAMES), 0);
		r = root(mp);
		/* ntfs-3g writes POSIX names: exact case only, even folded. */
		EXPECT_EQ(lookup(r, "SMALL.TXT", &vp), ENOENT);
		EXPECT_EQ(lookup(r, "a LONG file NAME.text", &vp), 0);
		ASSERT_EQ(readdir(r, 0, got), 0);
		std::set<std::string> names;
		for (auto &d : got)
			names.insert(d.name);
		EXPECT_TRUE(names.count("ALONGF~1.TEX"));
		EXPECT_TRUE(names.count("A long file name.text"));
		ASSERT_EQ(unmount(mp), 0);
		ASSERT_EQ(mount(&mp), 0);
		r = root(mp);
		ASSERT_EQ(readdir(r, 0, got), 0);
		names.clear();
		for (auto &d : got)
			names.insert(d.name);
		EXPECT_FALSE(names.count("ALONGF~1.TEX"));
		ASSERT_EQ(unmount(mp), 0);
	}
}

std::string
ntfscat(const std::string &img, const std::string &path)
{
	std::string cmd = "ntfscat '" + img + "' '" + path + "' 2>/dev/null";
	FILE *f = popen(cmd.c_str(), "r");
	std::string out;
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof buf, f)) > 0)
		out.append(buf, n);
	pclose(f);
	return out;
}

TEST_F(NtfsWorld, InPlaceWritesReadBackByNtfscat)
{
	for (const char *img : kImages) {
		SCOPED_TRACE(img);
		if (!fuse_made(img))
			GTEST_SKIP() << "no ntfs-3g mount";
		put_image(img);
		struct mount *mp;
		ASSERT_EQ(mount(&mp, 0), 0);
		struct vnode *r = root(mp), *vp;
		ASSERT_EQ(lookup(r, "data.bin", &vp), 0);
		std::string want = ntfscat(kDir + "/" + img + ".img", "/data.bin");
		ASSERT_EQ(want.size(), 70000u);
		size_t cs = std::string(img) == "c512" ? 512 : std::string(img) == "c1024" ? 1024 : 4096;
		struct W { off_t off; size_t len; };
		const W ws[] = {{7, 1}, {off_t(cs), cs}, {off_t(3 * cs - 5), 10}, {69999, 1}};
		char fill = 'A';
		for (const W &w : ws) {
			std::string b(w.len, fill++);
			int reads = ramdisk_stats()->rs_reads;
			ASSERT_EQ(io(vp, b, w.off, true), 0) << w.off;
			/* A whole cluster is not read first; one partly written is. */
			if (w.off == off_t(cs)) {
				EXPECT_EQ(ramdisk_stats()->rs_reads, reads);
			} else if (w.off == off_t(3 * cs - 5)) {
				EXPECT_GT(ramdisk_stats()->rs_reads, reads);
			}
			want.replace(size_t(w.off), w.len, b);
		}
		std::string big(10, 'z');
		EXPECT_EQ(io(vp, big, 69995, true), EFBIG);
		std::string five(5, 'y');
		ASSERT_EQ(io(vp, five, 69995, true), 0);
		want.replace(69995, 5, five);
		/* A hole and a compressed file are refused before any byte lands. */
		ASSERT_EQ(lookup(r, "sparse.bin", &vp), 0);
		std::string h(8, 'h');
		EXPECT_EQ(io(vp, h, 1 << 20, true), EOPNOTSUPP);
		ASSERT_EQ(lookup(r, "packed", &vp), 0);
		struct vnode *pk;
		ASSERT_EQ(lookup(vp, "numbers.txt", &pk), 0);
		EXPECT_EQ(io(pk, h, 0, true), EOPNOTSUPP);
		/* Resident data cannot be written in place. */
		ASSERT_EQ(lookup(r, "small.txt", &vp), 0);
		std::string one(1, 'S');
		EXPECT_EQ(io(vp, one, 0, true), ENOTTY);
		ASSERT_EQ(unmount(mp), 0);
		std::string tmp = kDir + "/" + img + ".written.img";
		{
			std::ofstream o(tmp, std::ios::binary);
			o.write(reinterpret_cast<const char *>(disk_.data()), std::streamsize(disk_.size()));
		}
		EXPECT_TRUE(ntfscat(tmp, "/data.bin") == want);
		EXPECT_EQ(ntfscat(tmp, "/sparse.bin"), ntfscat(kDir + "/" + img + ".img", "/sparse.bin"));
		std::remove(tmp.c_str());
	}
}

/* Boot-sector, record and mount-time faults of crafted copies of a volume. */
TEST_F(NtfsWorld, CraftedVolumesAreRefused)
{
	std::vector<uint8_t> base = load(kDir + "/c1024.img");
	ASSERT_FALSE(base.empty());
	struct Row { const char *what; size_t at; std::vector<uint8_t> bytes; int error; };
	uint64_t mftcn;
	memcpy(&mftcn, &base[48], 8);
	size_t mft = size_t(mftcn) * 1024;
	const Row rows[] = {
		{"three blanks", 3, {'N', 'T', 'F', 'S', ' ', ' ', ' ', 0}, EINVAL},
		{"lower case", 3, {'n', 't', 'f', 's'}, EINVAL},
		{"bytes per sector 0", 11, {0, 0}, EINVAL},
		{"sectors per cluster 3", 13, {3}, EINVAL},
		{"record size 1 byte", 64, {0}, EINVAL},
		/* The root's record: the second sector's check value damaged. */
		{"fixup mismatch in record 5", mft + 5 * 1024 + 1022, {0xde, 0xad}, EINVAL},
		/* The root's record: the first attribute's length made 0. */
		{"attribute length 0", mft + 5 * 1024 + 0x38 + 4, {0, 0, 0, 0}, EINVAL},
	};
	for (const Row &row : rows) {
		std::vector<uint8_t> img = base;
		memcpy(&img[row.at], row.bytes.data(), row.bytes.size());
		put(img);
		struct mount *mp;
		EXPECT_EQ(mount(&mp), row.error) << row.what;
	}
	put(base);
	struct mount *mp;
	ASSERT_EQ(mount(&mp), 0);
	ASSERT_EQ(unmount(mp), 0);
}

/* The device path must name a block device with a driver behind it; the good volume is
 * on the disk, so only the device can be the refusal. */
TEST_F(NtfsWorld, MountNeedsABlockDeviceWithADriver)
{
	put_image("c1024");
	struct Row { const char *dev; int error; } rows[] = {
		{"/plain", ENOTBLK},	/* a regular file */
		{"/mnt", ENOTBLK},	/* a directory */
		{"/nodrv", ENXIO},	/* a block device no driver serves */
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.dev);
		struct mount *mp = nullptr;
		EXPECT_EQ(mount(&mp, MNT_RDONLY, 0, 0755, r.dev), r.error);
		EXPECT_TRUE(mounts_.empty());
	}
	/* Nothing was left holding the device nodes. */
	for (const char *name : {"plain", "mnt", "nodrv"}) {
		struct vnode *vp;
		ASSERT_EQ(lookup(rootvnode, name, &vp), 0);
		EXPECT_EQ(vp->v_usecount, 1) << name;
	}
	struct mount *mp;
	ASSERT_EQ(mount(&mp), 0);
	ASSERT_EQ(unmount(mp), 0);
}

/* An index entry shorter than its header in the root's index root ends lookup and listing
 * with 5. */
TEST_F(NtfsWorld, DamagedIndexEntryIsAnError)
{
	std::vector<uint8_t> img = load(kDir + "/c1024.img");
	ASSERT_FALSE(img.empty());
	uint64_t mftcn;
	memcpy(&mftcn, &img[48], 8);
	size_t rec = size_t(mftcn) * 1024 + 5 * 1024;
	std::vector<uint8_t> r(img.begin() + long(rec), img.begin() + long(rec) + 1024);
	struct ntfs_bootfile bf;
	ASSERT_EQ(ntfs_bootcheck(img.data(), 512, &bf), 0);
	ASSERT_EQ(ntfs_procfixups(&bf, NTFS_FILEMAGIC, r.data(), r.size()), 0);
	size_t off, end, entry = 0;
	ASSERT_EQ(ntfs_attrfirst(r.data(), r.size(), &off, &end), 0);
	struct ntfs_attrhdr ah;
	while (ntfs_attrnext(r.data(), end, &off, &ah) == 1)
		if (ah.type == NTFS_A_INDXROOT)
			entry = off - ah.len + ah.valoff + NTFS_IR_FIRST;
	ASSERT_NE(entry, 0u);
	ASSERT_NE((entry + NTFS_IE_LEN) % 512, 510u);	/* not a fixup word */
	img[rec + entry + NTFS_IE_LEN] = 4;
	img[rec + entry + NTFS_IE_LEN + 1] = 0;
	put(img);
	struct mount *mp;
	ASSERT_EQ(mount(&mp), 0);
	struct vnode *vp;
	EXPECT_EQ(lookup(root(mp), "small.txt", &vp), EIO);
	std::vector<Dirent> got;
	EXPECT_EQ(readdir(root(mp), 0, got), EIO);
	ASSERT_EQ(unmount(mp), 0);
}

TEST_F(NtfsWorld, VnodeOperations)
{
	put_image("c1024");
	struct mount *mp;
	ASSERT_EQ(mount(&mp, MNT_RDONLY, 0, 0755), 0);
	struct vnode *r = root(mp), *vp;
	ASSERT_EQ(lookup(r, "first.txt", &vp), 0);
	(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
	register_t v = 0;
	EXPECT_EQ(VOP_PATHCONF(vp, 11, &v), 0);
	EXPECT_EQ(v, 64);
	EXPECT_EQ(VOP_PATHCONF(vp, 6, &v), EINVAL);
	struct ucred owner = ffsworld::g_cred, member = ffsworld::g_cred, other = ffsworld::g_cred,
	    root_cred = ffsworld::g_cred;
	owner.cr_uid = 100;
	member.cr_uid = 101;
	member.cr_gid = 200;
	other.cr_uid = 102;
	other.cr_gid = 5;
	other.cr_ngroups = 0;
	member.cr_ngroups = 0;
	owner.cr_ngroups = 0;
	root_cred.cr_uid = 0;
	EXPECT_EQ(VOP_ACCESS(vp, VREAD | VEXEC, &member, &ffsworld::g_proc), 0);
	EXPECT_EQ(VOP_ACCESS(vp, VREAD, &other, &ffsworld::g_proc), 0);
	EXPECT_EQ(VOP_ACCESS(vp, VWRITE, &owner, &ffsworld::g_proc), EROFS);	/* read-only */
	struct vattr va = {};
	EXPECT_EQ(VOP_GETATTR(vp, &va, &owner, &ffsworld::g_proc), 0);
	EXPECT_EQ(va.va_mode, 0755u);
	EXPECT_EQ(va.va_uid, 100u);
	EXPECT_EQ(va.va_gid, 200u);
	EXPECT_EQ(va.va_size, 26u);
	EXPECT_EQ(va.va_fileid, 64);
	VOP_UNLOCK(vp, 0);
	ASSERT_EQ(unmount(mp), 0);

	ASSERT_EQ(mount(&mp, 0, 0, 0755), 0);
	r = root(mp);
	ASSERT_EQ(lookup(r, "first.txt", &vp), 0);
	(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
	EXPECT_EQ(VOP_ACCESS(vp, VWRITE, &owner, &ffsworld::g_proc), 0);
	EXPECT_EQ(VOP_ACCESS(vp, VWRITE, &member, &ffsworld::g_proc), EACCES);
	VOP_UNLOCK(vp, 0);
	ASSERT_EQ(unmount(mp), 0);
	ASSERT_EQ(mount(&mp, 0, 0, 0), 0);
	r = root(mp);
	ASSERT_EQ(lookup(r, "first.txt", &vp), 0);
	(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
	EXPECT_EQ(VOP_ACCESS(vp, VWRITE, &root_cred, &ffsworld::g_proc), 0);
	EXPECT_EQ(VOP_ACCESS(vp, VREAD, &owner, &ffsworld::g_proc), EACCES);
	VOP_UNLOCK(vp, 0);
	/* Unmount with a file held fails from the first flush. */
	EXPECT_EQ(mp->mnt_op->vfs_unmount(mp, 0, &ffsworld::g_proc), EBUSY);
	ASSERT_EQ(unmount(mp), 0);
}

/* The page-out of a file's last whole cluster: a buffer ending exactly at the end. */
TEST_F(NtfsWorld, StrategyWritesUpToTheEnd)
{
	for (const char *img : kImages) {
		SCOPED_TRACE(img);
		if (!fuse_made(img))
			GTEST_SKIP() << "no ntfs-3g mount";
		put_image(img);
		size_t cs = std::string(img) == "c512" ? 512 : std::string(img) == "c1024" ? 1024 : 4096;
		struct mount *mp;
		ASSERT_EQ(mount(&mp, 0), 0);
		struct vnode *vp;
		ASSERT_EQ(lookup(root(mp), "exact.bin", &vp), 0);
		std::string want = ntfscat(kDir + "/" + img + ".img", "/exact.bin");
		ASSERT_EQ(want.size(), 8192u);
		for (vx::daddr_t lbn : {vx::daddr_t(8192 / cs - 1), vx::daddr_t(8192 / cs)}) {
			std::vector<char> data(cs, char('0' + lbn % 10));
			struct buf b = {};
			b.b_flags = B_BUSY;
			b.b_blkno = lbn;
			b.b_bcount = long(cs);
			b.b_data = data.data();
			b.b_vp = vp;
			(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
			vp->v_numoutput++;	/* as the write path counts it before the strategy */
			int error = VOP_STRATEGY(vp, &b);
			VOP_UNLOCK(vp, 0);
			if (size_t(lbn + 1) * cs <= 8192) {
				EXPECT_EQ(error, 0);
				want.replace(size_t(lbn) * cs, cs, std::string(data.begin(), data.end()));
			} else {
				EXPECT_EQ(error, EFBIG);
			}
		}
		ASSERT_EQ(unmount(mp), 0);
		std::string tmp = kDir + "/" + img + ".strategy.img";
		{
			std::ofstream o(tmp, std::ios::binary);
			o.write(reinterpret_cast<const char *>(disk_.data()), std::streamsize(disk_.size()));
		}
		EXPECT_TRUE(ntfscat(tmp, "/exact.bin") == want);
		std::remove(tmp.c_str());
	}
}

TEST_F(NtfsWorld, MountChecksDeviceAccessAndSharesOnlyAnEqualUpcase)
{
	put_image("c1024");
	struct mount *mp;
	/* The device node is 0600 root: another user may not mount it. */
	uint32_t saved = ffsworld::g_cred.cr_uid;
	ffsworld::g_cred.cr_uid = 1000;
	EXPECT_EQ(mount(&mp), EACCES);
	ffsworld::g_cred.cr_uid = saved;

	/* A volume whose $UpCase differs keeps its own table. */
	std::vector<uint8_t> img = load(kDir + "/c1024.img");
	std::string ups = ntfscat(kDir + "/c1024.img", "/$UpCase");
	std::vector<uint8_t> up(ups.begin(), ups.end());
	ASSERT_EQ(up.size(), 131072u);
	auto at = std::search(img.begin(), img.end(), up.begin(), up.begin() + 4096);
	ASSERT_NE(at, img.end());
	std::vector<uint8_t> other = img;
	size_t off = size_t(at - img.begin());
	other[off + 2 * 'z'] = 'Q';	/* 'z' folds to 'Q' there */
	/* One disk in this world: each mount in turn must use its own volume's table. */
	put(img);
	ASSERT_EQ(mount(&mp), 0);
	EXPECT_EQ(VFSTONTFS(mp)->ntm_upcase['z'], 'Z');
	ASSERT_EQ(unmount(mp), 0);
	put(other);
	ASSERT_EQ(mount(&mp, MNT_RDONLY, NTFS_MFLAG_CASEINS), 0);
	uint16_t *second = VFSTONTFS(mp)->ntm_upcase;
	ASSERT_NE(second, nullptr);
	EXPECT_EQ(second['z'], 'Q');
	ASSERT_EQ(unmount(mp), 0);
	put(img);
	ASSERT_EQ(mount(&mp), 0);
	EXPECT_EQ(VFSTONTFS(mp)->ntm_upcase['z'], 'Z');
	ASSERT_EQ(unmount(mp), 0);
}

TEST_F(NtfsWorld, AdvisoryLocksAreKept)
{
	put_image("c1024");
	struct mount *mp;
	ASSERT_EQ(mount(&mp), 0);
	struct vnode *vp;
	ASSERT_EQ(lookup(root(mp), "first.txt", &vp), 0);
	struct flock fl = {};
	fl.l_type = F_WRLCK;
	fl.l_start = 0;
	fl.l_len = 10;
	/* Whole-file locks of two owners: the second is refused until the first lets go. */
	int a, b;
	EXPECT_EQ(VOP_ADVLOCK(vp, &a, F_LOCKOP_SETLK, &fl, ADV_FLOCK), 0);
	struct flock other = fl;
	EXPECT_EQ(VOP_ADVLOCK(vp, &b, F_LOCKOP_SETLK, &other, ADV_FLOCK), EAGAIN);
	struct flock un = fl;
	un.l_type = F_UNLCK;
	EXPECT_EQ(VOP_ADVLOCK(vp, &a, F_LOCKOP_UNLCK, &un, ADV_FLOCK), 0);
	other = fl;
	EXPECT_EQ(VOP_ADVLOCK(vp, &b, F_LOCKOP_SETLK, &other, ADV_FLOCK), 0);
	un = fl;
	un.l_type = F_UNLCK;
	EXPECT_EQ(VOP_ADVLOCK(vp, &b, F_LOCKOP_UNLCK, &un, ADV_FLOCK), 0);
	ASSERT_EQ(unmount(mp), 0);
}

} // namespace

namespace {

/* One figure of ntfsinfo -m's volume report ("Free Clusters: 13115 (80.1%)" -> 13115). */
long long
ntfsinfo_figure(const std::string &img, const std::string &label)
{
	std::string cmd = "ntfsinfo -m '" + kDir + "/" + img + ".img' 2>/dev/null";
	FILE *f = popen(cmd.c_str(), "r");
	if (f == nullptr)
		return -1;
	char line[512];
	long long v = -1;
	while (fgets(line, sizeof line, f) != nullptr) {
		const char *at = strstr(line, (label + ": ").c_str());
		if (at != nullptr && v < 0)
			v = atoll(at + label.size() + 2);
	}
	pclose(f);
	return v;
}

} // namespace

// statvfs in sectors: the boot sector's volume size, the free clusters ntfsinfo counts in
// $Bitmap, the cluster as the transfer size.
TEST_F(NtfsWorld, StatvfsFiguresAreTheTools)
{
	for (const char *img : kImages) {
		SCOPED_TRACE(img);
		long long free_clusters = ntfsinfo_figure(img, "Free Clusters");
		long long cluster = ntfsinfo_figure(img, "Cluster Size");
		ASSERT_GT(free_clusters, 0) << "ntfsinfo gave no figure";
		std::vector<uint8_t> raw = load(kDir + "/" + std::string(img) + ".img");
		ASSERT_GE(raw.size(), 512u);
		uint64_t spv;
		memcpy(&spv, raw.data() + 0x28, 8);	/* total sectors of the boot sector */
		put(raw);
		struct mount *mp;
		ASSERT_EQ(mount(&mp), 0);
		struct statvfs sv = {};
		ASSERT_EQ(mp->mnt_op->vfs_statvfs(mp, &sv, &ffsworld::g_proc), 0);
		EXPECT_EQ(sv.f_bsize, 512u);
		EXPECT_EQ(sv.f_iosize, (unsigned long)cluster);
		EXPECT_EQ(sv.f_blocks, spv);
		EXPECT_EQ(sv.f_bfree, (uint64_t)free_clusters * (uint64_t)(cluster / 512));
		EXPECT_EQ(sv.f_bavail, sv.f_bfree);
		ASSERT_EQ(unmount(mp), 0);
	}
}

// An update changes nothing: its arguments read back as mounted, one naming a device is
// refused, and a read-only mount stays read-only (the device is open for reading only).
TEST_F(NtfsWorld, UpdatesChangeNothing)
{
	put_image("c1024");
	struct mount *mp;
	ASSERT_EQ(mount(&mp, MNT_RDONLY, NTFS_MFLAG_ALLNAMES, 0750), 0);
	auto call = [&](int flags, int iflags, bool path, struct ntfs_args **out) {
		auto *args = vxhost::user_new<struct ntfs_args>();
		memset(args, 0, sizeof *args);
		if (path) {
			char *upath = static_cast<char *>(vxhost::user_low(8));
			strcpy(upath, "/rd0");
			args->fspec = vxhost::uaddr(upath);
		}
		int saved = mp->mnt_flag, saved_i = mp->mnt_iflag;
		mp->mnt_flag |= flags;
		mp->mnt_iflag |= iflags;
		static char on[] = "/mnt";
		int error = mp->mnt_op->vfs_mount(mp, on, args, nullptr, &ffsworld::g_proc);
		mp->mnt_flag = saved;
		mp->mnt_iflag = saved_i;
		if (out != nullptr)
			*out = args;
		return error;
	};
	struct ntfs_args *got;
	ASSERT_EQ(call(MNT_GETARGS, 0, false, &got), 0);
	EXPECT_EQ(got->uid, 100u);
	EXPECT_EQ(got->gid, 200u);
	EXPECT_EQ(got->mode, 0750u);
	EXPECT_EQ(got->flag, NTFS_MFLAG_ALLNAMES);
	EXPECT_EQ(got->fspec, 0u);
	EXPECT_EQ(call(MNT_UPDATE, 0, true, nullptr), EINVAL);
	EXPECT_EQ(call(MNT_UPDATE, IMNT_WANTRDWR, false, nullptr), EINVAL);
	EXPECT_EQ(call(MNT_UPDATE, 0, false, nullptr), 0);	/* the export list only */
	EXPECT_TRUE(mp->mnt_flag & MNT_RDONLY);
	ASSERT_EQ(unmount(mp), 0);
}

// No name is ever added: an absent last name looked up to create or rename to is 30 on
// a read-only mount; on a read-write one the lookup leaves it to the operation, and
// create, mkdir, mknod and symlink answer 45, giving the directory back.
TEST_F(NtfsWorld, CreatingIsRefused)
{
	put_image("c1024");
	for (int flags : {MNT_RDONLY, 0}) {
		SCOPED_TRACE(flags);
		struct mount *mp;
		ASSERT_EQ(mount(&mp, flags), 0);
		struct vnode *r = root(mp);
		auto lookup_for = [&](uint32_t op, const std::string &name, struct vnode **vpp) {
			struct name_component cn = {};
			cn.nameiop = op;
			cn.flags = IS_LAST | LOCK_PARENT;
			cn.proc = &ffsworld::g_proc;
			cn.cred = &ffsworld::g_cred;
			cn.name_ptr = name.c_str();
			cn.name_len = (int)name.size();
			const char *ep = nullptr;
			cn.hash = namei_hash(cn.name_ptr, &ep);
			*vpp = nullptr;
			int error = VOP_LOOKUP(r, vpp, &cn);
			EXPECT_FALSE(cn.flags & PARENT_UNLOCKED);
			if (error == EJUSTRETURN) {
				EXPECT_TRUE(cn.flags & SAVE_NAME);
			}
			return std::make_pair(error, cn);
		};
		int uses = r->v_usecount;
		for (uint32_t op : {uint32_t(CREATE), uint32_t(RENAME)}) {
			(void)vn_lock(r, LK_REQ_EXCLUSIVE | LK_RETRY);
			struct vnode *vp;
			auto [error, cn] = lookup_for(op, "absent.txt", &vp);
			EXPECT_EQ(error, flags ? EROFS : EJUSTRETURN);
			EXPECT_EQ(vp, nullptr);
			VOP_UNLOCK(r, 0);
		}
		if (flags == 0) {
			for (int which = 0; which < 4; which++) {
				SCOPED_TRACE(which);
				vref(r);
				(void)vn_lock(r, LK_REQ_EXCLUSIVE | LK_RETRY);
				struct vnode *vp = nullptr;
				auto [error, cn] = lookup_for(CREATE, "absent.txt", &vp);
				EXPECT_EQ(error, EJUSTRETURN);
				if (error != EJUSTRETURN) {
					vput(r);
					continue;
				}
				struct vattr va;
				vattr_null(&va);
				va.va_type = which == 1 ? VDIR : VREG;
				va.va_mode = 0644;
				char target[] = "first.txt";
				int e = which == 0 ? VOP_CREATE(r, &vp, &cn, &va) :
				    which == 1 ? VOP_MKDIR(r, &vp, &cn, &va) :
				    which == 2 ? VOP_MKNOD(r, &vp, &cn, &va) :
				    VOP_SYMLINK(r, &vp, &cn, &va, target);
				EXPECT_EQ(e, EOPNOTSUPP);
				EXPECT_EQ(vp, nullptr);
				EXPECT_EQ(r->v_usecount, uses);	/* the reference given is put */
				EXPECT_FALSE(VOP_ISLOCKED(r));
			}
		}
		/* A name that is there is found as ever. */
		(void)vn_lock(r, LK_REQ_EXCLUSIVE | LK_RETRY);
		struct vnode *vp;
		auto [error, cn] = lookup_for(CREATE, "first.txt", &vp);
		EXPECT_EQ(error, 0);
		ASSERT_NE(vp, nullptr);
		if (vp != r)
			vput(vp);
		VOP_UNLOCK(r, 0);
		ASSERT_EQ(unmount(mp), 0);
	}
}

// A name of 255 characters of three UTF-8 bytes each (given to the volume by ntfscp) is
// listed cut to the 85 characters that fill 255 bytes.
TEST_F(NtfsWorld, LongNameIsCutTo85Characters)
{
	std::string dir = ::testing::TempDir() + "/ntfs-cut";
	(void)std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
	std::string img = dir + "/v.img", src = dir + "/body";
	std::string euro = "\xe2\x82\xac", name;
	for (int i = 0; i < 255; i++)
		name += euro;
	{
		std::ofstream(img, std::ios::binary).write(
		    reinterpret_cast<const char *>(load(kDir + "/c1024.img").data()),
		    (std::streamsize)load(kDir + "/c1024.img").size());
		std::ofstream(src) << "cut\n";
	}
	std::string cmd = "ntfscp -q '" + img + "' '" + src + "' '" + name + "' 2>/dev/null";
	if (std::system(cmd.c_str()) != 0)
		GTEST_SKIP() << "ntfscp could not give the volume the name";
	put(load(img));
	struct mount *mp;
	ASSERT_EQ(mount(&mp), 0);
	std::vector<Dirent> got;
	ASSERT_EQ(readdir(root(mp), 0, got), 0);
	std::string cut;
	for (int i = 0; i < 85; i++)
		cut += euro;
	int found = 0;
	for (auto &d : got)
		if (d.name.compare(0, euro.size(), euro) == 0) {
			EXPECT_EQ(d.name, cut);
			found++;
		}
	EXPECT_EQ(found, 1);
	release();
	ASSERT_EQ(unmount(mp), 0);
}

// File handles: 12 bytes of record number and type; the handle of a file gives the same
// file back; one of a record past the end of $MFT is an error, not a node.
TEST_F(NtfsWorld, FileHandlesRoundTrip)
{
	put_image("c1024");
	struct mount *mp;
	ASSERT_EQ(mount(&mp), 0);
	struct vnode *vp;
	ASSERT_EQ(lookup(root(mp), "first.txt", &vp), 0);
	struct fid fh = {};
	ASSERT_EQ(mp->mnt_op->vfs_vptofh(vp, &fh), 0);
	EXPECT_EQ(fh.fid_len, 12u);
	uint32_t ino;
	memcpy(&ino, fh.fid_data, 4);
	EXPECT_EQ(ino, 64u);			/* first.txt's record, as ntfsls -i shows it */
	EXPECT_EQ((uint8_t)fh.fid_data[4], 0x80);	/* the data attribute */
	struct vnode *back = nullptr;
	ASSERT_EQ(mp->mnt_op->vfs_fhtovp(mp, &fh, &back), 0);
	EXPECT_EQ(back, vp);
	vput(back);
	ino = 1u << 24;
	memcpy(fh.fid_data, &ino, 4);
	back = nullptr;
	EXPECT_NE(mp->mnt_op->vfs_fhtovp(mp, &fh, &back), 0);
	EXPECT_EQ(back, nullptr);
	release();
	ASSERT_EQ(unmount(mp), 0);
}

// A read of resident data must lie inside the value: the 6 bytes of small.txt read whole,
// 4 bytes from offset 4 are refused with 22 without a byte copied.
TEST_F(NtfsWorld, ResidentReadStaysInsideTheValue)
{
	put_image("c1024");
	if (!fuse_made("c1024"))
		GTEST_SKIP() << "no ntfs-3g mount";
	struct mount *mp;
	ASSERT_EQ(mount(&mp), 0);
	struct vnode *vp;
	ASSERT_EQ(lookup(root(mp), "small.txt", &vp), 0);
	struct ntnode *ip = FTONT(VTOF(vp));
	struct ntfsmount *ntmp = VFSTONTFS(mp);
	char buf[8];
	memset(buf, '#', sizeof buf);
	size_t init = 0;
	ntfs_ntget(ip);
	EXPECT_EQ(ntfs_readattr_plain(ntmp, ip, 0x80, nullptr, 0, 6, buf, &init, nullptr), 0);
	EXPECT_EQ(std::string(buf, 6), "small\n");
	memset(buf, '#', sizeof buf);
	EXPECT_EQ(ntfs_readattr_plain(ntmp, ip, 0x80, nullptr, 4, 4, buf, &init, nullptr), EINVAL);
	EXPECT_EQ(std::string(buf, 4), "####");
	ntfs_ntput(ip);
	release();
	ASSERT_EQ(unmount(mp), 0);
}

// Records 0 to 10 come straight from the device: with $MFT's own data run pointed at the
// wrong clusters the volume still mounts, lists its root and finds $Bitmap (record 6),
// but the record of a file (11 or above) no longer loads when it is read.
TEST_F(NtfsWorld, DamagedMftRunsLeaveTheSystemRecords)
{
	std::vector<uint8_t> img = load(kDir + "/c1024.img");
	ASSERT_FALSE(img.empty());
	uint64_t mftcn;
	memcpy(&mftcn, &img[48], 8);
	size_t rec = size_t(mftcn) * 1024;
	std::vector<uint8_t> r(img.begin() + long(rec), img.begin() + long(rec) + 1024);
	struct ntfs_bootfile bf;
	ASSERT_EQ(ntfs_bootcheck(img.data(), 512, &bf), 0);
	ASSERT_EQ(ntfs_procfixups(&bf, NTFS_FILEMAGIC, r.data(), r.size()), 0);
	size_t off, end, run = 0;
	ASSERT_EQ(ntfs_attrfirst(r.data(), r.size(), &off, &end), 0);
	struct ntfs_attrhdr ah;
	while (ntfs_attrnext(r.data(), end, &off, &ah) == 1)
		if (ah.type == NTFS_A_DATA && ah.nonres && ah.namelen == 0)
			run = off - ah.len + ah.runoff;
	ASSERT_NE(run, 0u);
	/* The first run: header byte, length, then its cluster; point it 100 clusters on,
	 * which hold no records. */
	size_t lsize = r[run] & 0xf, osize = r[run] >> 4;
	ASSERT_TRUE(osize >= 1 && osize <= 4);
	size_t at = run + 1 + lsize;
	ASSERT_TRUE((at % 512) < 510 && ((at + osize - 1) % 512) < 510);	/* no fixup word */
	int64_t lcn = 0;
	memcpy(&lcn, &r[at], osize);
	ASSERT_EQ(uint64_t(lcn), mftcn);
	lcn += 100;
	ASSERT_LT(lcn, int64_t(1) << (8 * osize - 1));	/* still fits the field, positive */
	memcpy(&img[rec + at], &lcn, osize);
	put(img);
	struct mount *mp;
	ASSERT_EQ(mount(&mp), 0);
	std::vector<Dirent> got;
	ASSERT_EQ(readdir(root(mp), 0, got), 0);
	bool listed = false;
	for (auto &d : got)
		listed |= d.name == "first.txt" && d.ino == 64;
	EXPECT_TRUE(listed);
	struct vnode *vp;
	EXPECT_EQ(lookup(root(mp), "$Bitmap", &vp), 0);
	/* The lookup fills the node from the index entry; reading needs the record. */
	ASSERT_EQ(lookup(root(mp), "first.txt", &vp), 0);
	std::string data;
	EXPECT_NE(read(vp, data), 0);
	release();
	ASSERT_EQ(unmount(mp), 0);
}

// Exports come with an update naming no device: before it no client is let in (13);
// after a default export every client is, with the export's flags and anonymous user.
TEST_F(NtfsWorld, AnUpdateSetsTheExports)
{
	put_image("c1024");
	struct mount *mp;
	ASSERT_EQ(mount(&mp), 0);
	uint8_t addr[16] = {16, 2, 0, 0, 10, 0, 0, 1};	/* length 16, family 2, 10.0.0.1 */
	struct mbuf nam = {};
	nam.m_data = reinterpret_cast<caddr_t>(addr);
	nam.m_len = sizeof addr;
	int exflags = 0;
	struct ucred *anon = nullptr;
	EXPECT_EQ(mp->mnt_op->vfs_checkexp(mp, &nam, &exflags, &anon), EACCES);
	auto *args = vxhost::user_new<struct ntfs_args>();
	memset(args, 0, sizeof *args);
	uint32_t flags = MNT_EXPORTED | MNT_EXRDONLY, anon_uid = 65534;
	memcpy(args->export_args, &flags, 4);
	memcpy(args->export_args + 8 + 4, &anon_uid, 4);	/* the credential's uid */
	mp->mnt_flag |= MNT_UPDATE;
	static char on[] = "/mnt";
	EXPECT_EQ(mp->mnt_op->vfs_mount(mp, on, args, nullptr, &ffsworld::g_proc), 0);
	mp->mnt_flag &= ~MNT_UPDATE;
	EXPECT_NE(mp->mnt_flag & MNT_DEFEXPORTED, 0);
	ASSERT_EQ(mp->mnt_op->vfs_checkexp(mp, &nam, &exflags, &anon), 0);
	EXPECT_TRUE(exflags & MNT_EXRDONLY);
	ASSERT_NE(anon, nullptr);
	EXPECT_EQ(anon->cr_uid, 65534u);
	ASSERT_EQ(unmount(mp), 0);
}

// The root mount: refused without a disk as the root device; on one, the volume mounts
// read-only from "root_device" with mode 0777 and lists its root.
TEST_F(NtfsWorld, MountrootNeedsADisk)
{
	put_image("c1024");
	struct device notdisk = {};
	notdisk.dv_class = DV_IFNET;
	root_device = &notdisk;
	EXPECT_EQ(ntfs_vfsops.vfs_mountroot(), ENODEV);
	struct device disk = {};
	disk.dv_class = DV_DISK;
	root_device = &disk;
	ASSERT_EQ(bdevvp(makedev(ffsworld::kMajor, 0), &rootvp), 0);
	ASSERT_EQ(VOP_OPEN(rootvp, FREAD, FSCRED, &ffsworld::g_proc), 0);
	ASSERT_EQ(ntfs_vfsops.vfs_mountroot(), 0);
	struct mount *mp = tailq_last(&mountlist, &mount::mnt_list);
	ASSERT_EQ(mp->mnt_op, &ntfs_vfsops);
	mounts_.push_back(mp);
	EXPECT_STREQ(mp->mnt_stat.f_mntfromname, "root_device");
	EXPECT_NE(mp->mnt_flag & MNT_RDONLY, 0);
	EXPECT_EQ(mp->mnt_stat.f_iosize, 1024u);
	struct vnode *vp;
	ASSERT_EQ(lookup(root(mp), "first.txt", &vp), 0);
	struct vattr va = {};
	(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
	EXPECT_EQ(VOP_GETATTR(vp, &va, &ffsworld::g_cred, &ffsworld::g_proc), 0);
	VOP_UNLOCK(vp, 0);
	EXPECT_EQ(va.va_mode, 0777u);
	ASSERT_EQ(unmount(mp), 0);
	rootvp = nullptr;
	root_device = nullptr;
}
