// FAT volumes mounted through the mount call: what mkfs.fat and mtools wrote is read back
// as mdir and mcopy see it, and what the file system writes is judged by fsck.fat and
// read back by mtools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "msdos_world.h"
#include "machine/host.h"
#include "machine/standin_proc.h"
#include "common/ramdisk.h"
#include "ufs/ffs/ffs_world.h"

#include "kern/errno.h"
#include "kern/mount.h"
#include "kern/resource.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "fs/msdosfs/denode.h"
#include "fs/msdosfs/direntry.h"
#include "fs/msdosfs/msdosfsmount.h"

using namespace vx;
using namespace msdosworld;

namespace {

std::string
pattern(size_t n, unsigned seed)
{
	std::string s(n, '\0');
	uint32_t x = seed * 2654435761u + 1;
	for (size_t i = 0; i < n; i++) {
		x = x * 1103515245u + 12345u;
		s[i] = (char)('a' + (x >> 16) % 26);
	}
	return s;
}

/* A host file of n pattern bytes, for mcopy. */
std::string
host_file(size_t n, unsigned seed)
{
	std::string path = fattools::scratch_path("src_" + std::to_string(seed));
	std::string data = pattern(n, seed);
	save_file(path, std::vector<uint8_t>(data.begin(), data.end()));
	return path;
}

const Geometry *const kAll[] = {&kFat12, &kFat16, &kFat32};

/* The fill every geometry gets: short and long names, a directory, nested files. */
std::vector<std::string>
standard_fill()
{
	return {
		"mcopy -m -i IMG " + host_file(3000, 1) + " ::README.TXT",
		"mcopy -m -i IMG " + host_file(0, 2) + " ::EMPTY",
		"mmd -i IMG ::Docs",
		"mcopy -m -i IMG " + host_file(70000, 3) + " '::Docs/A long file name.text'",
		"mmd -i IMG '::Docs/Sub Dir'",
		"mcopy -m -i IMG " + host_file(513, 4) + " '::Docs/Sub Dir/x.c'",
		"mattrib -i IMG +r ::README.TXT",
	};
}

class MountTest : public MsdosWorld {};

} // namespace

/* The tree and contents mdir and mcopy see are what lookup, readdir and read give. */
TEST_F(MountTest, ReadsWhatMtoolsWrote)
{
	NEED_FAT_TOOLS();
	for (const Geometry *g : kAll) {
		SCOPED_TRACE(g->name);
		std::string img = make_image(*g, standard_fill());
		auto tree = mtools_tree(img);
		ASSERT_EQ(tree.size(), 6u);
		put_image(img);
		ASSERT_EQ(mount(), 0);
		EXPECT_EQ(fmp()->fm_fatmask, g->mask);
		/* "Docs" in the root needs a long-name slot. */
		EXPECT_NE(fmp()->fm_flags & MSDOSFS_LONG_NAMES, 0u);
		for (const auto &[path, size] : tree) {
			struct vattr va;
			ASSERT_EQ(getattr(path.substr(1), &va), 0) << path;
			if (size < 0) {
				EXPECT_EQ(va.va_type, VDIR) << path;
				continue;
			}
			EXPECT_EQ(va.va_type, VREG) << path;
			EXPECT_EQ(va.va_size, (uint64_t)size) << path;
			std::string got;
			ASSERT_EQ(read(path.substr(1), got), 0);
			EXPECT_EQ(got, mtools_cat(img, path)) << path;
		}
		std::vector<Dirent> ents;
		ASSERT_EQ(readdir("docs", ents), 0);
		std::set<std::string> names;
		for (const auto &e : ents)
			names.insert(e.name);
		EXPECT_EQ(names, (std::set<std::string>{".", "..", "A long file name.text", "Sub Dir"}));
		ASSERT_EQ(unmount(), 0);
	}
}

/* Mount refusals and the argument versions. */
TEST_F(MountTest, ArgumentsAndRefusals)
{
	NEED_FAT_TOOLS();
	/* Long names below the root only: a FAT16 volume then gets short names. */
	std::string img = make_image(kFat16, {
		"mcopy -m -i IMG " + host_file(100, 5) + " ::README.TXT",
		"mmd -i IMG ::DOCS",
		"mcopy -m -i IMG " + host_file(100, 6) + " '::DOCS/A long name.txt'",
	});
	put_image(img);
	struct msdosfs_args a = {};
	a.flags = 0;	/* not versioned: version 1, directory mask = file mask */
	a.mask = 0640;
	a.dirmask = 0700;
	a.gmtoff = 3600;
	a.uid = 5;
	a.gid = 6;
	ASSERT_EQ(mount(0, 0, &a), 0);
	struct msdosfs_args back;
	ASSERT_EQ(getargs(&back), 0);
	EXPECT_EQ(back.fspec, 0u);
	EXPECT_EQ(back.version, 3);
	EXPECT_EQ(back.mask, 0640u);
	EXPECT_EQ(back.dirmask, 0640u);
	EXPECT_EQ(back.gmtoff, 0);
	EXPECT_EQ(back.uid, 5u);
	EXPECT_EQ((uint32_t)back.flags & MSDOSFS_FAT_MIRROR, MSDOSFS_FAT_MIRROR);
	EXPECT_EQ((uint32_t)back.flags & MSDOSFS_SHORT_NAMES, MSDOSFS_SHORT_NAMES);
	struct statvfs sb = {};
	ASSERT_EQ(msdosfs_statvfs(mp(), &sb, &ffsworld::g_proc), 0);
	EXPECT_EQ(sb.f_bsize, 1024u);
	EXPECT_EQ(sb.f_files, 512u);	/* the root's entries */
	EXPECT_EQ(mp()->mnt_stat.f_namemax, 12u);
	std::vector<Dirent> ents;
	ASSERT_EQ(readdir("docs", ents), 0);
	ASSERT_EQ(ents.size(), 3u);
	EXPECT_EQ(ents[2].name, "alongn~1.txt");
	ASSERT_EQ(unmount(), 0);

	/* Versioned below 3: no GMT offset. */
	a.flags = MSDOSFS_VERSIONED | MSDOSFS_LONG_NAMES;
	a.version = 2;
	ASSERT_EQ(mount(0, 0, &a), 0);
	ASSERT_EQ(getargs(&back), 0);
	EXPECT_EQ(back.dirmask, 0700u);
	EXPECT_EQ(back.gmtoff, 0);
	EXPECT_EQ(mp()->mnt_stat.f_namemax, 255u);
	ASSERT_EQ(unmount(), 0);

	/* Not a block device; no driver; a bad signature. */
	EXPECT_EQ(mount(MSDOSFS_VERSIONED, 0, nullptr, "/plain"), ENOTBLK);
	EXPECT_EQ(mount(MSDOSFS_VERSIONED, 0, nullptr, "/nodrv"), ENXIO);
	disk()[510] = 0;
	EXPECT_EQ(mount(), EINVAL);
}

/* FAT32 statistics: no root entry count, cluster counts from the geometry. */
TEST_F(MountTest, Fat32Statistics)
{
	NEED_FAT_TOOLS();
	std::string img = make_image(kFat32);
	put_image(img);
	ASSERT_EQ(mount(), 0);
	struct statvfs sb = {};
	ASSERT_EQ(msdosfs_statvfs(mp(), &sb, &ffsworld::g_proc), 0);
	EXPECT_EQ(sb.f_files, 0u);
	EXPECT_EQ(sb.f_bsize, 512u);
	std::string out = run("fsck.fat -n -v " + img);
	EXPECT_NE(out.find(std::to_string(sb.f_blocks) + " data clusters"), std::string::npos) << out;
	EXPECT_EQ(mp()->mnt_stat.f_namemax, 255u);
	ASSERT_EQ(unmount(), 0);
}

namespace {

/* The expected state of a volume: lower-cased path to {shown name, directory, contents}. */
struct Node {
	bool dir;
	std::string data;
};

struct Model {
	std::map<std::string, Node> nodes;	/* "" is the root */

	static std::string key(const std::string &p) { std::string s = p; for (char &c : s) c = (char)tolower((unsigned char)c); return s; }
	bool has(const std::string &p) const { return nodes.count(key(p)) != 0; }
	std::vector<std::string> children(const std::string &dir) const
	{
		std::vector<std::string> out;
		std::string pre = dir.empty() ? "" : key(dir) + "/";
		for (const auto &[k, n] : nodes)
			if (!k.empty() && k.compare(0, pre.size(), pre) == 0 &&
			    k.find('/', pre.size()) == std::string::npos)
				out.push_back(k);
		return out;
	}
};

const int kNameLengths[] = {1, 2, 7, 8, 11, 12, 13, 14, 25, 26, 27, 39, 40, 64, 100, 200, 254, 255};

std::string
random_name(std::mt19937 &rng, int len)
{
	static const char alpha[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
	std::string s;
	for (int i = 0; i < len; i++) {
		int r = (int)(rng() % 100);
		/* mtools shows a blank inside a short name (allowed there) as the end of a
		 * path: blanks only in names that need long-name slots anyway. */
		if (len > 12 && i > 0 && i < len - 1 && r < 5)
			s += ' ';
		else if (i > 0 && i < len - 1 && r < 9)
			s += '.';
		else
			s += alpha[rng() % (sizeof alpha - 1)];
	}
	return s;
}

class WorkloadTest : public MsdosWorld, public ::testing::WithParamInterface<const Geometry *> {
protected:
	Model model;
	std::mt19937 rng{12345};

	void check_against_tools()
	{
		ASSERT_EQ(unmount(), 0);
		std::string out;
		ASSERT_TRUE(fsck_clean(image(), &out)) << out;
		auto tree = mtools_tree(image());
		std::map<std::string, int64_t> want;
		for (const auto &[k, n] : model.nodes)
			if (!k.empty())
				want["/" + k] = n.dir ? -1 : (int64_t)n.data.size();
		for (const auto &[k, sz] : want)
			EXPECT_TRUE(tree.count(k) && tree.at(k) == sz) << k << " " << sz << " missing or "
			    << (tree.count(k) ? tree.at(k) : -2) << " in mdir's listing";
		for (const auto &[k, sz] : tree)
			EXPECT_TRUE(want.count(k)) << k << " " << sz << " is not in the model";
		ASSERT_EQ(tree, want);
		for (const auto &[k, n] : model.nodes) {
			if (!k.empty() && !n.dir) {
				ASSERT_EQ(mtools_cat(image(), "/" + k), n.data) << k;
			}
		}
		ASSERT_EQ(mount(), 0);
	}

	std::string pick(bool want_dir, bool include_root = true)
	{
		std::vector<std::string> c;
		for (const auto &[k, n] : model.nodes)
			if (n.dir == want_dir && (include_root || !k.empty()))
				c.push_back(k);
		if (c.empty())
			return "\x01";
		return c[rng() % c.size()];
	}

	static std::string join(const std::string &dir, const std::string &name)
	{
		return dir.empty() ? name : dir + "/" + name;
	}

	void step(int i);
};

void
WorkloadTest::step(int i)
{
	int op = (int)(rng() % 100);
	SCOPED_TRACE("step " + std::to_string(i) + " op " + std::to_string(op));

	if (op < 20) {
		/* create */
		std::string dir = pick(true);
		std::string name = random_name(rng, kNameLengths[rng() % std::size(kNameLengths)]);
		std::string path = join(dir, name);
		if (model.has(path) || path.size() > 900)
			return;
		int error = create(path);
		if (error == ENOSPC)
			return;
		ASSERT_EQ(error, 0) << path;
		model.nodes[Model::key(path)] = {false, ""};
	} else if (op < 45) {
		/* write: holes, appends, overwrites, past the end */
		std::string f = pick(false);
		if (f == "\x01")
			return;
		Node &n = model.nodes[f];
		size_t size = n.data.size();
		size_t off;
		switch (rng() % 4) {
		case 0: off = 0; break;
		case 1: off = size; break;
		case 2: off = size ? rng() % size : 0; break;
		default: off = size + rng() % 5000; break;
		}
		size_t len = rng() % 3 == 0 ? rng() % 70000 : rng() % 3000;
		std::string data = pattern(len, (unsigned)i);
		uint32_t resid = 0;
		int error = write(f, (off_t)off, data, 0, &resid);
		if (error == ENOSPC) {
			/* Nothing of it fitted: the file keeps its size, or the zeroes up to the
			 * offset when only those fitted. */
			struct vattr va;
			ASSERT_EQ(getattr(f, &va), 0);
			ASSERT_TRUE(va.va_size == size || (off > size && va.va_size == off)) << va.va_size;
			n.data.resize((size_t)va.va_size, '\0');
			return;
		}
		ASSERT_EQ(error, 0) << f;
		len -= resid;
		/* Nothing written extends nothing, even past the end. */
		if (len == 0)
			return;
		if (n.data.size() < off + len)
			n.data.resize(off + len, '\0');
		n.data.replace(off, len, data.substr(0, len));
	} else if (op < 55) {
		/* truncate up and down */
		std::string f = pick(false);
		if (f == "\x01")
			return;
		Node &n = model.nodes[f];
		size_t ns = rng() % (n.data.size() * 2 + 4000);
		int error = truncate(f, ns);
		if (error == ENOSPC && ns > n.data.size())
			return;
		ASSERT_EQ(error, 0) << f;
		n.data.resize(ns, '\0');
	} else if (op < 63) {
		/* mkdir */
		std::string dir = pick(true);
		std::string path = join(dir, random_name(rng, 1 + (int)(rng() % 20)));
		if (model.has(path) || std::count(path.begin(), path.end(), '/') > 3)
			return;
		int error = mkdir(path);
		if (error == ENOSPC)
			return;
		ASSERT_EQ(error, 0) << path;
		model.nodes[Model::key(path)] = {true, ""};
	} else if (op < 68) {
		/* rmdir */
		std::string d = pick(true, false);
		if (d == "\x01")
			return;
		bool empty = model.children(d).empty();
		ASSERT_EQ(rmdir(d), empty ? 0 : ENOTEMPTY) << d;
		if (empty)
			model.nodes.erase(d);
	} else if (op < 80) {
		/* rename a file within or across directories, maybe over an existing file */
		std::string f = pick(false);
		if (f == "\x01")
			return;
		std::string to;
		if (rng() % 3 == 0) {
			to = pick(false);
		} else {
			std::string dir = pick(true);
			to = join(dir, random_name(rng, kNameLengths[rng() % std::size(kNameLengths)]));
		}
		if (to.size() > 900 || (model.has(to) && model.nodes[Model::key(to)].dir))
			return;
		int error = rename(f, to);
		if (error == ENOSPC)
			return;
		ASSERT_EQ(error, 0) << f << " -> " << to;
		Node n = model.nodes[f];
		model.nodes.erase(f);
		model.nodes[Model::key(to)] = n;
	} else if (op < 86) {
		/* rename a directory to a new parent (not below itself) */
		std::string d = pick(true, false);
		std::string dir = pick(true);
		if (d == "\x01")
			return;
		std::string to = join(dir, random_name(rng, 1 + (int)(rng() % 20)));
		if (model.has(to) || std::count(to.begin(), to.end(), '/') > 3)
			return;
		int error = rename(d, to);
		if (Model::key(to).compare(0, d.size() + 1, d + "/") == 0) {
			EXPECT_EQ(error, EINVAL);
			return;
		}
		if (error == ENOSPC)
			return;
		ASSERT_EQ(error, 0) << d << " -> " << to;
		std::map<std::string, Node> moved;
		for (auto it = model.nodes.begin(); it != model.nodes.end();) {
			if (it->first == d || it->first.compare(0, d.size() + 1, d + "/") == 0) {
				moved[Model::key(to) + it->first.substr(d.size())] = it->second;
				it = model.nodes.erase(it);
			} else {
				++it;
			}
		}
		model.nodes.insert(moved.begin(), moved.end());
	} else if (op < 94) {
		/* unlink, sometimes while the file is open */
		std::string f = pick(false);
		if (f == "\x01")
			return;
		struct vnode *held = nullptr;
		if (rng() % 2) {
			ASSERT_EQ(lookup(f, &held), 0);
		}
		ASSERT_EQ(unlink(f), 0) << f;
		if (held != nullptr) {
			/* Its data stay readable until the last reference goes. */
			std::string want = model.nodes[f].data.substr(0, 100);
			std::vector<char> buf(want.size());
			struct iovec iov = {buf.data(), (uint32_t)buf.size()};
			struct uio uio = {};
			uio.uio_iov = &iov;
			uio.uio_iovcnt = 1;
			uio.uio_resid = (uint32_t)buf.size();
			uio.uio_space = UIO_SYSSPACE;
			uio.uio_direction = UIO_READ;
			(void)vn_lock(held, LK_REQ_EXCLUSIVE | LK_RETRY);
			EXPECT_EQ(VOP_READ(held, &uio, 0, &ffsworld::g_cred), 0);
			VOP_UNLOCK(held, 0);
			EXPECT_EQ(std::string(buf.data(), buf.size() - uio.uio_resid), want);
			vrele(held);
		}
		model.nodes.erase(f);
	} else {
		/* read back through the file system */
		std::string f = pick(false);
		if (f == "\x01")
			return;
		std::string got;
		ASSERT_EQ(read(f, got), 0);
		ASSERT_EQ(got, model.nodes[f].data) << f;
	}
}

} // namespace

TEST_P(WorkloadTest, AgreesWithTheTools)
{
	NEED_FAT_TOOLS();
	put_image(make_image(*GetParam()));
	if (GetParam()->mask == FAT32_MASK)
		complete_fsinfo();
	ASSERT_EQ(mount(MSDOSFS_VERSIONED | MSDOSFS_LONG_NAMES), 0);
	if (GetParam()->mask == FAT32_MASK) {
		ASSERT_NE(fmp()->fm_fsinfo, 0u);
	}
	model.nodes[""] = {true, ""};
	int steps = getenv("VORLIX_LONG_RANDOM") ? 3000 : 300;
	for (int i = 1; i <= steps; i++) {
		step(i);
		if (HasFatalFailure())
			return;
		if (i % 50 == 0) {
			SCOPED_TRACE("check after step " + std::to_string(i));
			check_against_tools();
			if (HasFatalFailure())
				return;
		}
	}
}

INSTANTIATE_TEST_SUITE_P(Geometries, WorkloadTest, ::testing::Values(&kFat12, &kFat16, &kFat32),
    [](const auto &info) { return std::string(info.param->name); });

/*
 * A truncation to inside a page zeroes the rest of the kept cluster through the page
 * cache, which maps the page's clusters past the new end: none of them may stay in the
 * node's cluster cache once freed and given to another file.
 */
TEST_F(MountTest, TruncateThenGrowKeepsTheChain)
{
	NEED_FAT_TOOLS();
	std::string img = make_image(kFat12);
	put_image(img);
	ASSERT_EQ(mount(), 0);
	ASSERT_EQ(create("a"), 0);
	ASSERT_EQ(create("b"), 0);
	std::string a = pattern(16 * 512, 1);
	ASSERT_EQ(write("a", 0, a), 0);
	/* The rest of the volume is taken, so b can only take what a gives up. */
	ASSERT_EQ(create("fill"), 0);
	uint32_t resid = 0;
	ASSERT_EQ(write("fill", 0, std::string(2u << 20, 'f'), 0, &resid), 0);
	ASSERT_EQ(fmp()->fm_freecount, 0u);
	/* Nothing of a in the page cache: the truncation reads the page it zeroes. */
	remount_checked();
	ASSERT_EQ(truncate("a", 4096 + 100), 0);
	a.resize(4096 + 100);
	std::string b = pattern(7 * 512, 2);
	ASSERT_EQ(write("b", 0, b), 0);
	ASSERT_EQ(fmp()->fm_freecount, 0u);
	ASSERT_EQ(unlink("fill"), 0);
	std::string more = pattern(12 * 512, 3);
	ASSERT_EQ(write("a", (off_t)a.size(), more), 0);
	a += more;
	std::string got;
	ASSERT_EQ(read("a", got), 0);
	EXPECT_EQ(got, a);
	ASSERT_EQ(read("b", got), 0);
	EXPECT_EQ(got, b);
	ASSERT_EQ(unmount(), 0);
	std::string out;
	EXPECT_TRUE(fsck_clean(img, &out)) << out;
	EXPECT_EQ(mtools_cat(img, "/a"), a);
	EXPECT_EQ(mtools_cat(img, "/b"), b);
}

namespace {

/* The raw 32-byte entries of a directory, read as a file. */
std::vector<direntry>
raw_dir(MsdosWorld &w, const std::string &path)
{
	std::string bytes;
	EXPECT_EQ(w.read(path, bytes), 0);
	std::vector<direntry> out(bytes.size() / 32);
	memcpy(out.data(), bytes.data(), out.size() * 32);
	return out;
}

std::string
short_name(const direntry &e)
{
	return std::string(reinterpret_cast<const char *>(e.de_name), 11);
}

/* mattrib's letters for a file: "A", "R", ... */
std::string
mattrib(const std::string &img, const std::string &path)
{
	std::string out = run("MTOOLS_SKIP_CHECK=1 mattrib -i " + img + " '::" + path + "'");
	return out.substr(0, out.find(':'));
}

class EdgeTest : public MsdosWorld {};

} // namespace

/* Attributes: the archive flag, the read-only bit, owners, and directories left alone. */
TEST_F(EdgeTest, Attributes)
{
	NEED_FAT_TOOLS();
	std::string img = make_image(kFat16, {
		"mcopy -i IMG " + host_file(10, 7) + " ::ARCH.TXT",
		"mcopy -i IMG " + host_file(10, 8) + " ::PLAIN.TXT",
		"mattrib -i IMG -a ::PLAIN.TXT",
		"mmd -i IMG ::DIR",
	});
	put_image(img);
	ASSERT_EQ(mount(MSDOSFS_VERSIONED | MSDOSFS_LONG_NAMES), 0);
	struct vattr va;
	ASSERT_EQ(getattr("arch.txt", &va), 0);
	EXPECT_EQ(va.va_flags, 0u);
	EXPECT_EQ(va.va_mode, 0755u);
	EXPECT_EQ(va.va_nlink, 1u);
	ASSERT_EQ(getattr("plain.txt", &va), 0);
	EXPECT_EQ(va.va_flags, SF_ARCHIVED);

	/* chmod 0444: the read-only attribute, shown as 0555 under the mask. */
	struct vattr set;
	vattr_null(&set);
	set.va_mode = 0444;
	ASSERT_EQ(setattr("arch.txt", set), 0);
	ASSERT_EQ(getattr("arch.txt", &va), 0);
	EXPECT_EQ(va.va_mode, 0555u & 0755u);
	/* The archived flag clears the archive attribute. */
	vattr_null(&set);
	set.va_flags = SF_ARCHIVED;
	ASSERT_EQ(setattr("arch.txt", set), 0);
	/* Owners: another is refused, the mount's own changes nothing. */
	vattr_null(&set);
	set.va_uid = 1234;
	EXPECT_EQ(setattr("arch.txt", set), EINVAL);
	vattr_null(&set);
	set.va_uid = 0;
	EXPECT_EQ(setattr("arch.txt", set), 0);
	/* A directory has no place for any of it: the call succeeds and changes nothing. */
	vattr_null(&set);
	set.va_mode = 0500;
	set.va_mtime = {1000000000, 0};
	EXPECT_EQ(setattr("dir", set), 0);
	ASSERT_EQ(getattr("dir", &va), 0);
	EXPECT_EQ(va.va_mode, 0755u);
	struct vattr fva;
	ASSERT_EQ(getattr("arch.txt", &fva), 0);
	EXPECT_EQ(fva.va_mtime.tv_sec, 1600000000 - 0) << "mtools' time stays";
	/* Pathconf: the name limit of the mount. */
	struct vnode *vp;
	ASSERT_EQ(lookup("arch.txt", &vp), 0);
	register_t v = 0;
	EXPECT_EQ(VOP_PATHCONF(vp, 4, &v), 0);
	EXPECT_EQ(v, 255);
	EXPECT_EQ(VOP_PATHCONF(vp, 99, &v), EINVAL);
	vrele(vp);
	ASSERT_EQ(unmount(), 0);
	EXPECT_EQ(mattrib(img, "/ARCH.TXT").find('A'), std::string::npos);
	EXPECT_NE(mattrib(img, "/ARCH.TXT").find('R'), std::string::npos);
	EXPECT_TRUE(fsck_clean(img));
}

/* Writes: a hole before the first byte, the 32-bit limit, the file-size limit, a full volume. */
TEST_F(EdgeTest, WriteLimits)
{
	NEED_FAT_TOOLS();
	std::string img = make_image(kFat12);
	put_image(img);
	ASSERT_EQ(mount(), 0);
	ASSERT_EQ(create("hole"), 0);
	ASSERT_EQ(write("hole", 10000, "tail"), 0);
	std::string got;
	ASSERT_EQ(read("hole", got), 0);
	EXPECT_EQ(got, std::string(10000, '\0') + "tail");

	ASSERT_EQ(create("big"), 0);
	EXPECT_EQ(write("big", 0xfffffff0ll, std::string(32, 'x')), EFBIG);
	vxhost::posted_signals().clear();
	ffsworld::g_limit.pl_rlimit[RLIMIT_FSIZE].rlim_cur = 1000;
	EXPECT_EQ(write("big", 990, std::string(20, 'x')), EFBIG);
	ASSERT_EQ(vxhost::posted_signals().size(), 1u);
	EXPECT_EQ(vxhost::posted_signals()[0].signo, 25);
	ffsworld::g_limit.pl_rlimit[RLIMIT_FSIZE].rlim_cur = INT64_MAX;

	/* Full: a unit write fails whole; another writes what fits; then all comes back. */
	uint32_t free0 = fmp()->fm_freecount;
	std::string huge(2u << 20, 'h');
	uint32_t resid = 0;
	EXPECT_EQ(write("big", 0, huge, IO_UNIT, &resid), ENOSPC);
	struct vattr va;
	ASSERT_EQ(getattr("big", &va), 0);
	EXPECT_EQ(va.va_size, 0u);
	ASSERT_EQ(write("big", 0, huge, 0, &resid), 0);
	EXPECT_GT(resid, 0u);
	EXPECT_EQ(fmp()->fm_freecount, 0u);
	ASSERT_EQ(getattr("big", &va), 0);
	EXPECT_EQ(va.va_size, huge.size() - resid);
	EXPECT_EQ(va.va_size, (uint64_t)free0 * 512);
	EXPECT_EQ(truncate("hole", 1u << 20), ENOSPC);
	ASSERT_EQ(getattr("hole", &va), 0);
	EXPECT_EQ(va.va_size, 10004u);
	remount_checked();
	EXPECT_EQ(mtools_cat(img, "/big"), huge.substr(0, huge.size() - resid));
	ASSERT_EQ(unlink("big"), 0);
	EXPECT_EQ(fmp()->fm_freecount, free0);
	ASSERT_EQ(unmount(), 0);
	EXPECT_TRUE(fsck_clean(img));
	EXPECT_EQ(mtools_cat(img, "/hole"), std::string(10000, '\0') + "tail");
}

/* Truncation keeps the clusters the length needs, zeroes the rest of the last, frees the others. */
TEST_F(EdgeTest, Truncation)
{
	NEED_FAT_TOOLS();
	std::string img = make_image(kFat16);	/* 1024-byte clusters */
	put_image(img);
	ASSERT_EQ(mount(), 0);
	ASSERT_EQ(create("f"), 0);
	ASSERT_EQ(write("f", 0, pattern(3 * 1024, 9)), 0);
	uint32_t free3 = fmp()->fm_freecount;
	remount_checked();
	ASSERT_EQ(truncate("f", 1), 0);
	EXPECT_EQ(fmp()->fm_freecount, free3 + 2);
	ASSERT_EQ(truncate("f", 1024), 0);
	std::string got;
	ASSERT_EQ(read("f", got), 0);
	EXPECT_EQ(got, pattern(1, 9) + std::string(1023, '\0'));
	ASSERT_EQ(truncate("f", 0), 0);
	EXPECT_EQ(fmp()->fm_freecount, free3 + 3);
	struct vnode *vp;
	ASSERT_EQ(lookup("f", &vp), 0);
	EXPECT_EQ(VTODE(vp)->de_StartCluster, 0u);
	vrele(vp);
	ASSERT_EQ(unmount(), 0);
	EXPECT_TRUE(fsck_clean(img));
}

/* Listing: the root's made-up "." and "..", cookies, the shortest buffer, a bad checksum. */
TEST_F(EdgeTest, Listing)
{
	NEED_FAT_TOOLS();
	std::string img = make_image(kFat16, {
		"mcopy -i IMG " + host_file(10, 10) + " ::FIRST.TXT",
		"mcopy -i IMG " + host_file(10, 11) + " '::A long name.txt'",
	});
	/* Spoil the checksum of the long name's slot (the root's after its long-name slot). */
	std::vector<uint8_t> bytes = load_file(img);
	uint32_t rootsec = getushort(bytes.data() + 14) + bytes[16] * getushort(bytes.data() + 22);
	uint8_t *slot = bytes.data() + (size_t)rootsec * 512 + 32;
	ASSERT_EQ(slot[11], ATTR_WIN95);
	slot[13] ^= 0x55;
	save_file(img, bytes);
	put_image(img);
	ASSERT_EQ(mount(MSDOSFS_VERSIONED | MSDOSFS_LONG_NAMES), 0);
	struct vnode *root;
	ASSERT_EQ(lookup(".", &root), 0);
	std::vector<Dirent> ents;
	ASSERT_EQ(readdir_at(root, 0, 4096, ents), 0);
	ASSERT_EQ(ents.size(), 4u);
	EXPECT_EQ(ents[0].name, ".");
	EXPECT_EQ(ents[0].cookie, 32);
	EXPECT_EQ(ents[0].fileno, 1u);
	EXPECT_EQ(ents[1].name, "..");
	EXPECT_EQ(ents[1].cookie, 64);
	EXPECT_EQ(ents[2].name, "FIRST.TXT");
	EXPECT_EQ(ents[2].cookie, 96);
	EXPECT_EQ(ents[2].fileno, 64u / 32);
	EXPECT_EQ(ents[2].type, 8);
	EXPECT_EQ(ents[3].name, "ALONGN~1.TXT");
	/* Restarting at a cookie gives what follows it. */
	std::vector<Dirent> rest;
	ASSERT_EQ(readdir_at(root, 96, 4096, rest), 0);
	ASSERT_EQ(rest.size(), 1u);
	EXPECT_EQ(rest[0].name, "ALONGN~1.TXT");
	std::vector<Dirent> none;
	EXPECT_EQ(readdir_at(root, 0, 31, none), EINVAL);
	EXPECT_EQ(readdir_at(root, 5, 4096, none), EINVAL);
	vrele(root);
	/* Reading a directory as a file gives its raw entries. */
	auto raw = raw_dir(*this, ".");
	ASSERT_GE(raw.size(), 4u);
	EXPECT_EQ(short_name(raw[0]), "FIRST   TXT");
	ASSERT_EQ(unmount(), 0);
}

/* A listing read by descriptor in small buffers goes on at the offset each call leaves:
 * an entry whose long-name slots were passed before its record did not fit is listed
 * under its long name on the next call, not its short one. */
TEST_F(EdgeTest, ListingGoesOnAtTheOffsetLeft)
{
	NEED_FAT_TOOLS();
	std::vector<std::string> fill = {"mmd -i IMG ::D"}, names;
	for (int i = 0; i < 20; i++) {
		names.push_back("Long name number " + std::to_string(10 + i) + ".txt");
		fill.push_back("mcopy -i IMG " + host_file(10, 20 + i) + " '::D/" + names.back() + "'");
	}
	put_image(make_image(kFat16, fill));
	ASSERT_EQ(mount(MSDOSFS_VERSIONED | MSDOSFS_LONG_NAMES), 0);
	struct vnode *d;
	ASSERT_EQ(lookup("D", &d), 0);
	/* 32 bytes hold one 23-character name's record, 96 bytes two, 100 bytes three. */
	for (size_t len : {32u, 96u, 100u, 4096u}) {
		std::vector<Dirent> all;
		off_t off = 0;
		for (int calls = 0; calls < 100; calls++) {
			std::vector<Dirent> got;
			int eof = 0;
			ASSERT_EQ(readdir_at(d, off, len, got, &eof, &off), 0);
			all.insert(all.end(), got.begin(), got.end());
			if (eof || got.empty())
				break;
		}
		std::multiset<std::string> want(names.begin(), names.end()), seen;
		want.insert(".");
		want.insert("..");
		for (const Dirent &e : all)
			seen.insert(e.name);
		EXPECT_EQ(seen, want) << "in calls of " << len << " bytes";
	}
	vrele(d);
	ASSERT_EQ(unmount(), 0);
}

/* Lookup: short and long names in any case, the free-slot search for a new entry. */
TEST_F(EdgeTest, LookupAndSlots)
{
	NEED_FAT_TOOLS();
	std::string img = make_image(kFat16, {
		"mcopy -i IMG " + host_file(10, 12) + " ::README.TXT",
		"mcopy -i IMG " + host_file(11, 13) + " ::ReadMe2.txt",
		"mmd -i IMG ::D",
		"mcopy -i IMG " + host_file(1, 14) + " ::D/A",
		"mcopy -i IMG " + host_file(1, 15) + " ::D/B",
		"mcopy -i IMG " + host_file(1, 16) + " ::D/C",
		"mdel -i IMG ::D/B",
	});
	put_image(img);
	ASSERT_EQ(mount(MSDOSFS_VERSIONED | MSDOSFS_LONG_NAMES), 0);
	struct vattr va;
	EXPECT_EQ(getattr("readme.txt", &va), 0);
	EXPECT_EQ(va.va_size, 10u);
	EXPECT_EQ(getattr("README.TXT", &va), 0);
	EXPECT_EQ(getattr("rEaDmE2.TxT", &va), 0);
	EXPECT_EQ(va.va_size, 11u);
	EXPECT_EQ(getattr("nothere", &va), ENOENT);
	/* The same entry twice is the same vnode. */
	struct vnode *v1, *v2;
	ASSERT_EQ(lookup("readme.txt", &v1), 0);
	ASSERT_EQ(lookup("README.TXT", &v2), 0);
	EXPECT_EQ(v1, v2);
	vrele(v1);
	vrele(v2);

	/* D: ".", "..", A, a hole of one (B), C, end. "x" needs a slot and its entry: the
	 * hole is too small, so both go at the end. */
	ASSERT_EQ(create("d/x"), 0);
	auto raw = raw_dir(*this, "d");
	EXPECT_EQ(raw[3].de_name[0], SLOT_DELETED);
	EXPECT_EQ(raw[5].de_attr, ATTR_WIN95);
	EXPECT_EQ(short_name(raw[6]), "X          ");
	/* With A and C gone the hole is three: a name of two slots and its entry fill it. */
	ASSERT_EQ(unlink("d/a"), 0);
	ASSERT_EQ(unlink("d/c"), 0);
	ASSERT_EQ(create("d/abcdefghijklmnop"), 0);
	raw = raw_dir(*this, "d");
	EXPECT_EQ(raw[2].de_attr, ATTR_WIN95);
	EXPECT_EQ(raw[2].de_name[0], WIN_LAST | 2);
	EXPECT_EQ(raw[3].de_attr, ATTR_WIN95);
	EXPECT_EQ(short_name(raw[4]), "ABCDEF~1   ");
	/* A second name that differs only past the short name's reach gets the next number. */
	ASSERT_EQ(create("d/.profile"), 0);
	ASSERT_EQ(create("d/.profile2"), 0);
	bool seen1 = false, seen2 = false;
	for (const auto &e : raw_dir(*this, "d")) {
		seen1 |= short_name(e) == "PROFIL~1   ";
		seen2 |= short_name(e) == "PROFIL~2   ";
	}
	EXPECT_TRUE(seen1 && seen2);
	ASSERT_EQ(unmount(), 0);
	std::string out;
	EXPECT_TRUE(fsck_clean(img, &out)) << out;
	auto tree = mtools_tree(img);
	EXPECT_EQ(tree.count("/d/abcdefghijklmnop"), 1u);
	EXPECT_EQ(tree.count("/d/.profile2"), 1u);
}

/* Directories: removal, renames into themselves and onto others, ".." on FAT32. */
TEST_F(EdgeTest, DirectoryRules)
{
	NEED_FAT_TOOLS();
	std::string img = make_image(kFat32);
	put_image(img);
	complete_fsinfo();
	ASSERT_EQ(mount(), 0);
	uint32_t free0 = fmp()->fm_freecount;
	ASSERT_EQ(mkdir("a"), 0);
	ASSERT_EQ(mkdir("a/b"), 0);
	ASSERT_EQ(mkdir("c"), 0);
	ASSERT_EQ(create("c/file"), 0);
	/* mkdir in the FAT32 root writes ".." as cluster 0. */
	auto raw = raw_dir(*this, "a");
	EXPECT_EQ(short_name(raw[1]), "..         ");
	EXPECT_EQ(getushort(raw[1].de_startclust), 0);
	EXPECT_EQ(getushort(raw[1].de_highclust), 0);
	EXPECT_EQ(rename("a", "a/b/z"), EINVAL);
	ASSERT_EQ(mkdir("e"), 0);
	EXPECT_EQ(rename("e", "c"), ENOTEMPTY);
	EXPECT_EQ(rmdir("c"), ENOTEMPTY);
	EXPECT_EQ(rename("c/file", "e"), EISDIR);
	/* Out of a/ into the root: ".." names the root as 0 again. */
	ASSERT_EQ(rename("a/b", "b2"), 0);
	raw = raw_dir(*this, "b2");
	EXPECT_EQ(getushort(raw[1].de_startclust), 0);
	ASSERT_EQ(rename("b2", "c/b3"), 0);
	raw = raw_dir(*this, "c/b3");
	struct vnode *cvp;
	ASSERT_EQ(lookup("c", &cvp), 0);
	EXPECT_EQ(getushort(raw[1].de_startclust), VTODE(cvp)->de_StartCluster & 0xffff);
	vrele(cvp);
	ASSERT_EQ(rmdir("c/b3"), 0);
	ASSERT_EQ(unlink("c/file"), 0);
	ASSERT_EQ(rmdir("c"), 0);
	ASSERT_EQ(rmdir("a"), 0);
	ASSERT_EQ(rmdir("e"), 0);
	EXPECT_EQ(fmp()->fm_freecount, free0);
	ASSERT_EQ(unmount(), 0);
	std::string out;
	EXPECT_TRUE(fsck_clean(img, &out)) << out;
	EXPECT_TRUE(mtools_tree(img).empty());
}

/* An open file that loses its name keeps its data; a new file of that name is another. */
TEST_F(EdgeTest, UnlinkWhileOpen)
{
	NEED_FAT_TOOLS();
	std::string img = make_image(kFat12);
	put_image(img);
	ASSERT_EQ(mount(), 0);
	uint32_t free0 = fmp()->fm_freecount;
	ASSERT_EQ(create("f"), 0);
	ASSERT_EQ(write("f", 0, pattern(5000, 20)), 0);
	struct vnode *old;
	ASSERT_EQ(lookup("f", &old), 0);
	ASSERT_EQ(unlink("f"), 0);
	ASSERT_EQ(create("f"), 0);
	struct vnode *fresh;
	ASSERT_EQ(lookup("f", &fresh), 0);
	EXPECT_NE(old, fresh);
	vrele(fresh);
	EXPECT_LT(fmp()->fm_freecount, free0);
	vrele(old);
	EXPECT_EQ(fmp()->fm_freecount, free0);
	ASSERT_EQ(unmount(), 0);
	EXPECT_TRUE(fsck_clean(img));
}

/* A rename whose removal of the old entry fails takes the new entry back. */
TEST_F(EdgeTest, RenameFailureLeavesOneEntry)
{
	NEED_FAT_TOOLS();
	std::string img = make_image(kFat16);
	put_image(img);
	ASSERT_EQ(mount(MSDOSFS_VERSIONED | MSDOSFS_LONG_NAMES), 0);
	ASSERT_EQ(mkdir("src"), 0);
	ASSERT_EQ(mkdir("dst"), 0);
	ASSERT_EQ(create("src/file"), 0);
	ASSERT_EQ(write("src/file", 0, pattern(3000, 21)), 0);
	struct vnode *svp;
	ASSERT_EQ(lookup("src", &svp), 0);
	vx::daddr_t srcblk = cntobn(fmp(), VTODE(svp)->de_StartCluster);
	vrele(svp);
	/* What the failed write's buffer held is on the disk: only the removal is lost. */
	ASSERT_EQ(msdosfs_sync(mp(), MNT_WAIT, &ffsworld::g_cred, &ffsworld::g_proc), 0);
	ramdisk_fail_block(srcblk, EIO);
	EXPECT_EQ(rename("src/file", "dst/moved with a long name"), EIO);
	ramdisk_clear_faults();
	std::vector<Dirent> ents;
	ASSERT_EQ(readdir("dst", ents), 0);
	EXPECT_EQ(ents.size(), 2u);
	ASSERT_EQ(unmount(), 0);
	std::string out;
	EXPECT_TRUE(fsck_clean(img, &out)) << out;
	auto tree = mtools_tree(img);
	EXPECT_EQ(tree.count("/src/file"), 1u);
	EXPECT_EQ(tree.count("/dst/moved with a long name"), 0u);
}

/* A node whose entry cannot be read is not left behind: the next try builds it whole. */
TEST_F(EdgeTest, UnreadableEntryLeavesNoNode)
{
	NEED_FAT_TOOLS();
	std::string img = make_image(kFat16);
	put_image(img);
	ASSERT_EQ(mount(), 0);
	ASSERT_EQ(mkdir("d"), 0);
	ASSERT_EQ(create("d/f"), 0);
	ASSERT_EQ(write("d/f", 0, "contents"), 0);
	struct vnode *dvp;
	ASSERT_EQ(lookup("d", &dvp), 0);
	uint32_t dcl = VTODE(dvp)->de_StartCluster;
	vrele(dvp);
	auto raw = raw_dir(*this, "d");
	ASSERT_GE(raw.size(), 4u);
	ASSERT_EQ(short_name(raw[2]), "F          ");
	/* Nothing of d in the buffer cache. */
	remount_checked();
	/* The handle of d/f: its directory's cluster and the entry's offset (a short-name
	 * mount: no long-name slot before it). */
	struct fid fh = {};
	uint32_t words[2] = {dcl, 64};
	memcpy(reinterpret_cast<char *>(&fh) + 4, words, 8);
	ramdisk_fail_block(cntobn(fmp(), dcl), EIO);
	struct vnode *vp = reinterpret_cast<struct vnode *>(1);
	EXPECT_EQ(mp()->mnt_op->vfs_fhtovp(mp(), &fh, &vp), EIO);
	EXPECT_EQ(vp, nullptr);
	ramdisk_clear_faults();
	ASSERT_EQ(mp()->mnt_op->vfs_fhtovp(mp(), &fh, &vp), 0);
	EXPECT_EQ(VTODE(vp)->de_FileSize, 8u);
	EXPECT_EQ(memcmp(VTODE(vp)->de_Name, "F          ", 11), 0);
	vput(vp);
	ASSERT_EQ(unmount(), 0);
}

namespace {

bool
same_bytes(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, size_t at, size_t n)
{
	return memcmp(a.data() + at, b.data() + at, n) == 0;
}

} // namespace

/* FAT32 with mirroring off and FAT 1 active: only the second copy is read and written. */
TEST_F(EdgeTest, Fat32ActiveFatOnly)
{
	NEED_FAT_TOOLS();
	std::string img = make_image(kFat32);
	std::vector<uint8_t> before = load_file(img);
	before[40] = 0x81;
	before[41] = 0;
	save_file(img, before);
	put_image(img);
	ASSERT_EQ(mount(), 0);
	EXPECT_EQ(fmp()->fm_flags & MSDOSFS_FAT_MIRROR, 0u);
	EXPECT_EQ(fmp()->fm_curfat, 1u);
	ASSERT_EQ(create("file"), 0);
	ASSERT_EQ(write("file", 0, pattern(5000, 30)), 0);
	ASSERT_EQ(unmount(), 0);
	std::vector<uint8_t> after = load_file(img);
	size_t fat0 = (size_t)getushort(before.data() + 14) * 512;
	size_t fatbytes = (size_t)getulong(before.data() + 36) * 512;
	EXPECT_TRUE(same_bytes(before, after, fat0, fatbytes)) << "the first FAT was written";
	EXPECT_FALSE(same_bytes(before, after, fat0 + fatbytes, fatbytes));
	/* The file's chain is in the second copy. */
	uint32_t start = 0;
	put_image(img);
	ASSERT_EQ(mount(), 0);
	std::string got;
	ASSERT_EQ(read("file", got), 0);
	EXPECT_EQ(got, pattern(5000, 30));
	struct vnode *vp;
	ASSERT_EQ(lookup("file", &vp), 0);
	start = VTODE(vp)->de_StartCluster;
	vrele(vp);
	EXPECT_NE(getulong(after.data() + fat0 + fatbytes + 4 * start) & FAT32_MASK, 0u);
	EXPECT_EQ(getulong(after.data() + fat0 + 4 * start) & FAT32_MASK, 0u);
}

/* An FSInfo sector with a bad trailer is never used: mounts, and is never written. */
TEST_F(EdgeTest, BadFsinfoTrailerStaysUnwritten)
{
	NEED_FAT_TOOLS();
	std::string img = make_image(kFat32);
	std::vector<uint8_t> before = load_file(img);
	uint32_t fsinfo = getushort(before.data() + 48);
	ASSERT_EQ(memcmp(before.data() + fsinfo * 512, "RRaA", 4), 0);
	ASSERT_NE(before[fsinfo * 512 + 1023], 0xaa);	/* mkfs.fat leaves it zero */
	put_image(img);
	ASSERT_EQ(mount(), 0);
	EXPECT_EQ(fmp()->fm_fsinfo, 0u);
	ASSERT_EQ(create("file"), 0);
	ASSERT_EQ(write("file", 0, pattern(9000, 31)), 0);
	ASSERT_EQ(unmount(), 0);
	EXPECT_TRUE(same_bytes(before, load_file(img), fsinfo * 512, 1024));
	EXPECT_EQ(mtools_cat(img, "/file"), pattern(9000, 31));
}

/* 2048-byte logical sectors on a partition of type 8, rescaled to 512-byte sectors. */
TEST_F(EdgeTest, ScaledSectors)
{
	NEED_FAT_TOOLS();
	Geometry scaled = {"scaled", "-S 2048 -F 16 -s 1", 32768, FAT16_MASK};
	std::string img = make_image(scaled, {
		"mcopy -i IMG " + host_file(5000, 32) + " ::OLD.TXT",
		"mmd -i IMG ::DIR",
	});
	put_image(img);
	ramdisk_set_partition_type(0);
	EXPECT_EQ(mount(MSDOSFS_VERSIONED | MSDOSFS_SCALED_SECTORS), EINVAL);
	EXPECT_EQ(mount(), EINVAL) << "2048-byte sectors need the flag";
	ramdisk_set_partition_type(MSDOSFS_FSTYPE);
	ASSERT_EQ(mount(MSDOSFS_VERSIONED | MSDOSFS_SCALED_SECTORS), 0);
	EXPECT_EQ(fmp()->fm_bps, 512u);
	EXPECT_EQ(fmp()->fm_bpcluster, 2048u);
	EXPECT_NE(fmp()->fm_flags & MSDOSFS_SHORT_NAMES, 0u);
	std::string got;
	ASSERT_EQ(read("old.txt", got), 0);
	EXPECT_EQ(got, pattern(5000, 32));
	ASSERT_EQ(create("dir/new.txt"), 0);
	ASSERT_EQ(write("dir/new.txt", 0, pattern(7000, 33)), 0);
	ASSERT_EQ(unmount(), 0);
	ramdisk_set_partition_type(0);
	std::string out;
	EXPECT_TRUE(fsck_clean(img, &out)) << out;
	EXPECT_EQ(mtools_cat(img, "/DIR/NEW.TXT"), pattern(7000, 33));
}

/* A read-only mount changes nothing; updates: reload is refused, an export update works. */
TEST_F(EdgeTest, ReadOnlyAndUpdates)
{
	NEED_FAT_TOOLS();
	std::string img = make_image(kFat16, {"mcopy -i IMG " + host_file(100, 40) + " ::OLD.TXT"});
	std::vector<uint8_t> before = load_file(img);
	put_image(img);
	ASSERT_EQ(mount(MSDOSFS_VERSIONED, MNT_RDONLY), 0);
	EXPECT_NE(fmp()->fm_flags & MSDOSFS_READ_ONLY, 0u);
	EXPECT_EQ(create("new"), EROFS);
	EXPECT_EQ(unlink("old.txt"), EROFS);
	EXPECT_EQ(truncate("old.txt", 0), EROFS);
	std::string got;
	ASSERT_EQ(read("old.txt", got), 0);
	EXPECT_EQ(got, pattern(100, 40));
	ASSERT_EQ(unmount(), 0);
	EXPECT_EQ(load_file(img), before) << "a read-only mount wrote";

	ASSERT_EQ(mount(MSDOSFS_VERSIONED, MNT_RDONLY), 0);
	auto *args = vxhost::user_new<struct msdosfs_args>();
	memset(args, 0, sizeof *args);
	args->flags = MSDOSFS_VERSIONED;
	args->version = 3;
	int saved = mp()->mnt_flag;
	mp()->mnt_flag |= MNT_UPDATE | MNT_RELOAD;
	EXPECT_EQ(msdosfs_mount(mp(), "/mnt", args, nullptr, &ffsworld::g_proc), EOPNOTSUPP);
	mp()->mnt_flag = saved | MNT_UPDATE;
	EXPECT_EQ(msdosfs_mount(mp(), "/mnt", args, nullptr, &ffsworld::g_proc), 0);
	/* Read-only to read-write on request. */
	mp()->mnt_flag = saved & ~MNT_RDONLY;
	mp()->mnt_flag |= MNT_UPDATE;
	mp()->mnt_iflag |= IMNT_WANTRDWR;
	EXPECT_EQ(msdosfs_mount(mp(), "/mnt", args, nullptr, &ffsworld::g_proc), 0);
	mp()->mnt_iflag &= ~IMNT_WANTRDWR;
	mp()->mnt_flag &= ~MNT_UPDATE;
	EXPECT_EQ(fmp()->fm_flags & MSDOSFS_READ_ONLY, 0u);
	ASSERT_EQ(create("new"), 0);
	ASSERT_EQ(unmount(), 0);
	std::string out;
	EXPECT_TRUE(fsck_clean(img, &out)) << out;
	EXPECT_EQ(mtools_tree(img).count("/new"), 1u);
}

/* Names differ only in case: what the name cache kept under one spelling follows the volume. */
TEST_F(EdgeTest, NameCacheFollowsCase)
{
	NEED_FAT_TOOLS();
	std::string img = make_image(kFat16);
	put_image(img);
	ASSERT_EQ(mount(MSDOSFS_VERSIONED | MSDOSFS_LONG_NAMES), 0);
	struct vattr va;
	EXPECT_EQ(getattr("Foo", &va), ENOENT);
	ASSERT_EQ(create("FOO"), 0);
	EXPECT_EQ(getattr("Foo", &va), 0);
	ASSERT_EQ(create("bar"), 0);
	EXPECT_EQ(getattr("BAR", &va), 0);
	ASSERT_EQ(unlink("bar"), 0);
	EXPECT_EQ(getattr("BAR", &va), ENOENT);
	ASSERT_EQ(mkdir("dir"), 0);
	EXPECT_EQ(getattr("DIR", &va), 0);
	ASSERT_EQ(rename("dir", "moved"), 0);
	EXPECT_EQ(getattr("DIR", &va), ENOENT);
	EXPECT_EQ(getattr("Moved", &va), 0);
	ASSERT_EQ(rmdir("MOVED"), 0);
	EXPECT_EQ(getattr("moved", &va), ENOENT);
	ASSERT_EQ(unmount(), 0);
}
