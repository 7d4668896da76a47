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
#include <vector>

#include "msdos_world.h"
#include "machine/host.h"
#include "ufs/ffs/ffs_world.h"

#include "kern/errno.h"
#include "kern/mount.h"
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
	std::string path = std::string(::testing::TempDir()) + "msdos_src_" + std::to_string(seed);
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
