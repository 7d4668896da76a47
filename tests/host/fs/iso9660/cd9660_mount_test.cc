// Mounting, lookup, listing, reading and Rock Ridge over images made by genisoimage, and
// crafted volumes for what genisoimage does not make.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <zlib.h>

#include "fs/iso9660/iso_world.h"
#include "machine/host.h"
#include "ufs/ffs/ffs_world.h"

#include "kern/errno.h"
#include "kern/uio.h"
#include "kern/vnode_if.h"
#include "common/ramdisk.h"
#include "fs/iso9660/cd9660_node.h"
#include "fs/iso9660/cd9660_rrip.h"

using namespace vx;
using namespace isoworld;

// Checks a read-only ISO 9660 driver by putting volumes on a simulated disk, mounting them and
// comparing names, numbers, attributes and data with known answers. Volumes are loaded from image
// files or built byte by byte with Crafted; put_image must come before mount, and an image changed
// afterwards has to be put again. The tree tests take their answers from manifest.txt and from
// isoinfo listings. The Rrip tests use no disk: RripFixture holds a single directory record and a
// hand-filled mount structure, which go straight to the parsing functions. The request log, the
// console text and the credentials outlive a single call, so tests clear or restore them around
// the step they measure.
const char *const isoworld::g_image_dir = ISO_IMAGE_DIR;

namespace {

// Short names that keep the flag columns of the tables below readable; they are combined with |
// like the mount flags they stand for.
constexpr int RR = CD9660_NO_ROCKRIDGE, KV = CD9660_KEEP_VERSIONS, EA = CD9660_EXTATTR,
	NJ = CD9660_NO_JOLIET, NC = CD9660_NO_CASETRANS, CI = CD9660_RR_CASEINS;

// One line of manifest.txt. For kind 'F' size, crc and mode are filled and link stays empty; for
// the other kind only link is filled.
struct TreeFile {
	char kind;
	std::string path;
	uint32_t size = 0, crc = 0, mode = 0;
	std::string link;
};

// Parses one entry per line, split at white space, so a path or link target cannot contain a
// blank. A manifest that cannot be opened yields an empty vector.
std::vector<TreeFile>
manifest()
{
	std::vector<TreeFile> out;
	std::ifstream f(image_dir() + "/manifest.txt");
	std::string line;
	while (std::getline(f, line)) {
		std::istringstream ss(line);
		TreeFile t;
		ss >> t.kind >> t.path;
		// The base manipulators stay in force on the stream: size is read as decimal, crc as hex
		// and mode as octal, so the order of the fields matters.
		if (t.kind == 'F')
			ss >> t.size >> std::hex >> t.crc >> std::oct >> t.mode;
		else
			ss >> t.link;
		out.push_back(t);
	}
	return out;
}

// True only if the file "special" holds 1. When it is absent, v keeps its 0 and the checks of
// device nodes are skipped.
bool special_files()
{
	std::ifstream f(image_dir() + "/special");
	int v = 0;
	f >> v;
	return v == 1;
}

// CRC-32 from zlib, started at 0, to compare with the crc column of the manifest.
uint32_t crc(const std::string &s)
{
	return (uint32_t)crc32(0, reinterpret_cast<const Bytef *>(s.data()), (uInt)s.size());
}

class Cd9660 : public IsoWorld {};

/* ---- mount ---- */

TEST_F(Cd9660, MountTable)
{
	// The columns joliet and effective hold what the mount settles on, not what was asked for.
	// With Rock Ridge in use, KV and NC vanish from the effective flags; without it, RR is added
	// even if the caller never passed it. KV also displaces NC: plain.iso with KV | NC reports RR
	// | KV.
	struct Row {
		const char *image;
		int flags;
		cd9660_name_mode mode;
		int joliet;
		int effective;
	} rows[] = {
		{"rj.iso", 0, CD9660_NAMES_RRIP, 0, 0},
		{"rj.iso", KV, CD9660_NAMES_RRIP, 0, 0},	/* Rock Ridge wins */
		{"rj.iso", NC, CD9660_NAMES_RRIP, 0, 0},	/* shown only when translated */
		{"rj.iso", RR, CD9660_NAMES_TRANSLATED, 3, RR},
		{"rj.iso", RR | NC, CD9660_NAMES_TRANSLATED, 3, RR | NC},
		{"rj.iso", RR | NJ, CD9660_NAMES_TRANSLATED, 0, RR | NJ},
		{"rj.iso", RR | KV, CD9660_NAMES_RAW, 3, RR | KV},
		{"r.iso", 0, CD9660_NAMES_RRIP, 0, 0},
		{"r.iso", CI | EA, CD9660_NAMES_RRIP, 0, CI | EA},
		{"j.iso", 0, CD9660_NAMES_TRANSLATED, 3, RR},
		{"j.iso", NJ, CD9660_NAMES_TRANSLATED, 0, RR | NJ},
		{"j.iso", KV, CD9660_NAMES_RAW, 3, RR | KV},
		{"plain.iso", 0, CD9660_NAMES_TRANSLATED, 0, RR},
		{"plain.iso", KV | NC, CD9660_NAMES_RAW, 0, RR | KV},
	};
	for (const Row &r : rows) {
		std::vector<uint8_t> img = load_image(r.image);
		put_image(img);
		struct mount *mp;
		ASSERT_EQ(mount(r.flags, &mp), 0) << r.image << " " << r.flags;
		struct cd9660_mnt *imp = VFSTOISOFS(mp);
		EXPECT_EQ(imp->iso_ftype, r.mode) << r.image << " " << r.flags;
		EXPECT_EQ(imp->im_joliet_level, r.joliet) << r.image << " " << r.flags;
		struct cd9660_args a;
		// The effective flags are visible in two places, the arguments read back here and
		// f_spare[0] of statvfs below, and both must agree with the table.
		EXPECT_EQ(getargs(mp, &a), 0);
		EXPECT_EQ(a.flags, r.effective) << r.image << " " << r.flags;
		EXPECT_EQ(a.fspec, 0u);
		for (uint8_t b : a.export_args)
			EXPECT_EQ(b, 0);
		struct statvfs sv = {};
		EXPECT_EQ(cd9660_statvfs(mp, &sv, nullptr), 0);
		EXPECT_EQ(sv.f_spare[0], (uint32_t)r.effective);
		EXPECT_EQ(sv.f_bsize, 2048u);
		// The block count is the size of the whole image in 2048-byte blocks, so the volume
		// descriptor and the file length have to match.
		EXPECT_EQ(sv.f_blocks, img.size() / 2048);
		EXPECT_EQ(unmount(mp), 0);
	}
}

TEST_F(Cd9660, MountRefusals)
{
	put_image(load_image("rj.iso"));
	struct mount *mp;
	// The third argument replaces the default mount flags; without MNT_RDONLY the mount is refused
	// before any volume is accepted.
	EXPECT_EQ(mount(0, &mp, 0), EROFS);
	EXPECT_EQ(mount(0, &mp, MNT_RDONLY, "/plain"), ENOTBLK);
	EXPECT_EQ(mount(0, &mp, MNT_RDONLY, "/nodrv"), ENXIO);
	ASSERT_EQ(mount(0, &mp), 0);
	struct mount *mp2;
	// The first mount is still active here, which is what makes the device busy. It has to be
	// undone before the credential check, or EBUSY could hide EACCES.
	EXPECT_EQ(mount(0, &mp2), EBUSY);
	EXPECT_EQ(unmount(mp), 0);
	ffsworld::g_cred.cr_uid = 100;
	EXPECT_EQ(mount(0, &mp2), EACCES);
	// g_cred is shared with the other tests, so root is restored at once; the next mount would
	// otherwise fail for its credentials and not for the disk's contents.
	ffsworld::g_cred.cr_uid = 0;
	/* A disk that is no ISO 9660 volume. */
	put_image(std::vector<uint8_t>(200 * 2048, 0));
	EXPECT_EQ(mount(0, &mp2), EINVAL);
}

/* A volume made here: descriptors from block 16, a root directory of given records. */
struct Crafted {
	std::vector<uint8_t> img;
	static constexpr int kRootBlock = 120;

	explicit Crafted(int blocks = 130) : img((size_t)blocks * 2048, 0) {}
	uint8_t *block(int b) { return img.data() + (size_t)b * 2048; }
	// Fills in only the fields the tests need: the type, the identifier CD001, the version, the
	// volume size at 80, the logical block size at 128 and the 34-byte root directory record at
	// 156. Of the fields stored in both byte orders only the little-endian half is written.
	void descriptor(int b, int type, int bsize = 2048, int root_extent = kRootBlock,
	    int root_size = 2048)
	{
		uint8_t *d = block(b);
		d[0] = (uint8_t)type;
		memcpy(d + 1, "CD001", 5);
		d[6] = 1;
		put32(d + 80, (uint32_t)(img.size() / 2048));
		d[128] = (uint8_t)bsize;
		// The size is split into two bytes, low one first: 2048 is 0x0800 and becomes 0, 8.
		d[129] = (uint8_t)(bsize >> 8);
		uint8_t *r = d + 156;
		r[0] = 34;
		put32(r + 2, (uint32_t)root_extent);
		put32(r + 10, (uint32_t)root_size);
		r[25] = 2;
		r[32] = 1;
	}
	// Stores v with its low byte first, independent of the host's byte order.
	static void put32(uint8_t *p, uint32_t v)
	{
		for (int i = 0; i < 4; i++)
			p[i] = (uint8_t)(v >> (8 * i));
	}
	/* Appends a directory record at *off of block b. */
	static void record(uint8_t *blk, int *off, const std::string &name, uint32_t extent,
	    uint32_t size, int flags, const std::vector<uint8_t> &su = {})
	{
		// A record is 33 fixed bytes, the name, a pad byte when the name length is even, then the
		// system use area. "README.TXT;1" has 12 characters, giving 33 + 12 + 1 = 46; the one-byte
		// name of "." needs no pad and gives 34. The sum must stay within 255, as it is stored in
		// one byte.
		int len = 33 + (int)name.size() + ((name.size() & 1) ? 0 : 1) + (int)su.size();
		uint8_t *r = blk + *off;
		r[0] = (uint8_t)len;
		put32(r + 2, extent);
		put32(r + 10, size);
		// The date is years since 1900, month and day, with the time left zero: 1 January 2000,
		// 00:00 GMT, which is 946684800 in the time checks below.
		r[18] = 100; r[19] = 1; r[20] = 1;
		r[25] = (uint8_t)flags;
		r[32] = (uint8_t)name.size();
		memcpy(r + 33, name.data(), name.size());
		if (!su.empty())
			memcpy(r + 33 + name.size() + ((name.size() & 1) ? 0 : 1), su.data(), su.size());
		*off += len;
	}
	// Writes the root's records in the order given, since order matters for versions and
	// associated files. The second member of each pair is the record's flag byte. With dot false
	// the root starts directly with the first file.
	void root_with(const std::vector<std::pair<std::string, int>> &files, bool dot = true)
	{
		uint8_t *b = block(kRootBlock);
		int off = 0;
		if (dot) {
			record(b, &off, std::string(1, '\0'), kRootBlock, 2048, 2);
			record(b, &off, std::string(1, '\1'), kRootBlock, 2048, 2);
		}
		// File data starts two blocks after the root, at block 122, one block per file. Each file
		// is 5 bytes long and holds the start of its own name; a shorter name such as "F;1" is
		// followed by zeros. The default 130 blocks leave room for eight files.
		int data = kRootBlock + 2;
		for (auto &f : files) {
			record(b, &off, f.first, (uint32_t)data, 5, f.second);
			memcpy(block(data), f.first.data(), std::min<size_t>(5, f.first.size()));
			data++;
		}
	}
};

TEST_F(Cd9660, BlockSizeTable)
{
	struct Row {
		int bsize;
		int error;
		int shift;
	} rows[] = {{2048, 0, 11}, {1024, 0, 10}, {512, 0, 9}, {1000, EINVAL, 0},
		{256, EINVAL, 0}, {0, EINVAL, 0}};
	// The root is written at byte 120 * 2048 for each row, while extents count logical blocks, so
	// with 1024 or 512 it is not where the descriptor points. The test therefore looks only at the
	// mount result and the shifts, never at directory contents.
	for (const Row &r : rows) {
		Crafted c;
		c.descriptor(16, 1, r.bsize);
		c.descriptor(17, 255);
		c.root_with({});
		put_image(c.img);
		struct mount *mp;
		ASSERT_EQ(mount(0, &mp), r.error) << r.bsize;
		if (r.error == 0) {
			EXPECT_EQ(VFSTOISOFS(mp)->im_bshift, r.shift);
			EXPECT_EQ(mp->mnt_fs_bshift, r.shift);
			EXPECT_EQ(unmount(mp), 0);
		}
	}
}

TEST_F(Cd9660, DescriptorScanEndsAtBlock99WithoutTerminator)
{
	// Valid descriptors fill blocks 16 to 99 and the terminator sits at 100, just outside the
	// scanned range. The volume must still mount, on the strength of the primary descriptor at 16.
	Crafted c(140);
	c.descriptor(16, 1);
	for (int b = 17; b <= 99; b++)
		c.descriptor(b, 3);
	c.descriptor(100, 255);
	c.root_with({{"F;1", 0}});
	put_image(c.img);
	// Cleared right before the mount so that the log holds this mount's requests only.
	ramdisk_log_clear();
	struct mount *mp;
	ASSERT_EQ(mount(0, &mp), 0);
	int n;
	const struct ramdisk_request *log = ramdisk_log(&n);
	// Request numbers count 512-byte sectors, four to a block. Requests from block 120 on belong
	// to the root directory and are left out, so the highest remaining one is the last descriptor
	// read: 99 * 4 = 396.
	int64_t highest = 0;
	for (int i = 0; i < n; i++)
		if (log[i].rq_blkno < Crafted::kRootBlock * 4)
			highest = std::max(highest, log[i].rq_blkno);
	EXPECT_EQ(highest, 99 * 4);
	EXPECT_EQ(unmount(mp), 0);
	/* A sector without the identifier inside the range refuses the volume. */
	memset(c.block(50) + 1, 'X', 5);
	put_image(c.img);
	EXPECT_EQ(mount(0, &mp), EINVAL);
}

TEST_F(Cd9660, SessionOffsets)
{
	std::vector<uint8_t> tree_b;
	{
		std::ifstream f(image_dir() + "/tree/a/b", std::ios::binary);
		tree_b.assign(std::istreambuf_iterator<char>(f), {});
	}
	// start is the block at which the session is placed. Each script sets what the disk label and
	// the drive report about it, so the rows cover either source alone, and both together.
	struct Row {
		const char *image;
		int start;
		Script script;
	} rows[] = {
		{"sess11700.iso", 11700, {true, 12, 11700, false, 0}},
		{"sess11700.iso", 11700, {false, 0, 0, true, 11700}},
		{"sess11700.iso", 11700, {true, 7, 0, true, 11700}},	/* not an ISO partition */
		/* The label's 16-bit word is cut; the drive's answer agrees in its low bits. */
		{"sess70000.iso", 70000, {true, 12, (uint16_t)70000, true, 70000}},
	};
	for (const Row &r : rows) {
		std::vector<uint8_t> img = load_image(r.image);
		// The session lies start blocks into the disk, so a driver that took the disk's beginning
		// as the volume's would find no descriptor.
		put_image(img, (size_t)r.start * 2048);
		// Must be set before the mount, which asks the label and the drive for the session's
		// start.
		g_script = r.script;
		ramdisk_log_clear();
		struct mount *mp;
		ASSERT_EQ(mount(0, &mp), 0) << r.image;
		int n;
		const struct ramdisk_request *log = ramdisk_log(&n);
		ASSERT_GT(n, 0);
		// The very first request shows which start was chosen: for 11700 it is (11700 + 16) * 4 =
		// 46864. For 70000 the label word holds only 4464, the remainder after 65536, so the full
		// value can come only from the drive.
		EXPECT_EQ(log[0].rq_blkno, (int64_t)(r.start + 16) * 4);
		uint32_t pvd_size;
		memcpy(&pvd_size, img.data() + 16 * 2048 + 80, 4);
		// The descriptor counts blocks from the session's start, while the mounted size is counted
		// from the start of the disk, so the two differ by start.
		EXPECT_EQ((uint32_t)VFSTOISOFS(mp)->volume_space_size, pvd_size + (uint32_t)r.start);
		std::string data;
		EXPECT_EQ(read_all(walk(mp, "/b"), data), 0);
		EXPECT_EQ(data, std::string(tree_b.begin(), tree_b.end()));
		EXPECT_EQ(unmount(mp), 0);
	}
}

/* ---- the whole tree ---- */

/* Every directory in three step sizes: the same entries each time, each exactly once. */
void
check_listing_steps(IsoWorld *w, struct vnode *dvp, std::vector<Dirent> &whole)
{
	// A step of 0 gives the reference listing, left in whole for the caller. ASSERT ends only this
	// function, which must return void for that, and the calling test goes on.
	ASSERT_EQ(w->readdir_all(dvp, 0, whole), 0);
	std::multiset<std::string> names;
	for (auto &d : whole)
		names.insert(d.name);
	// A set drops duplicates and a multiset keeps them, so equal sizes prove that no name was
	// returned twice.
	EXPECT_EQ(names.size(), std::set<std::string>(names.begin(), names.end()).size());
	// Small steps force the listing to stop and resume from its offset many times; a wrong resume
	// point would lose or repeat an entry, or change its cookie.
	for (size_t step : {270u, 1000u}) {
		std::vector<Dirent> part;
		ASSERT_EQ(w->readdir_all(dvp, step, part), 0) << step;
		ASSERT_EQ(part.size(), whole.size()) << step;
		for (size_t i = 0; i < part.size(); i++) {
			EXPECT_EQ(part[i].name, whole[i].name);
			EXPECT_EQ(part[i].ino, whole[i].ino);
			EXPECT_EQ(part[i].cookie, whole[i].cookie);
		}
	}
}

TEST_F(Cd9660, RockRidgeTreeMatchesTheSourceTree)
{
	for (const char *image : {"rj.iso", "r.iso"}) {
		put_image(load_image(image));
		struct mount *mp;
		ASSERT_EQ(mount(0, &mp), 0);
		for (const TreeFile &t : manifest()) {
			// The entries under dev/ may not exist in the image; WritesRefusedAndAttributesFixed
			// looks at them once special_files() confirms they do.
			if (t.path.rfind("dev/", 0) == 0)
				continue;
			struct vnode *vp = walk(mp, "/" + t.path);
			ASSERT_NE(vp, nullptr) << t.path;
			struct vattr va = getattr(vp);
			if (t.kind == 'F') {
				std::string data;
				EXPECT_EQ(read_all(vp, data), 0);
				EXPECT_EQ(data.size(), t.size) << t.path;
				EXPECT_EQ(crc(data), t.crc) << t.path;
				EXPECT_EQ(va.va_type, VREG);
				EXPECT_EQ(va.va_mode, t.mode) << t.path;
				EXPECT_EQ(va.va_mtime.tv_sec, 1700000000) << t.path;
			} else {
				std::string text;
				EXPECT_EQ(readlink(vp, text), 0);
				EXPECT_EQ(text, t.link);
				EXPECT_EQ(va.va_type, VLNK);
				EXPECT_EQ(va.va_size, t.link.size());
				// A buffer of 5 bytes must give the first 5 bytes of the target, not an error.
				EXPECT_EQ(readlink(vp, text, 5, true), 0);
				EXPECT_EQ(text, t.link.substr(0, 5));
			}
		}
		/* Directory numbers are their first block's byte address, as isoinfo shows. */
		auto listing = parse_listing(std::string(image).substr(0, std::string(image).size() - 4) + ".lR.lst");
		// An empty listing would let the loops below pass without checking anything.
		ASSERT_FALSE(listing.empty());
		/* Where each relocated directory logically lives. */
		std::map<std::string, std::string> home;
		// In the listing a directory of size 0 is the placeholder left where a relocated directory
		// belongs. The map leads from its place under /rr_moved/ to that logical path. The closing
		// slash in the key keeps one name from matching a longer one that begins with it.
		for (auto &[dir, entries] : listing)
			for (auto &e : entries)
				if (e.mode[0] == 'd' && e.size == 0)
					home["/rr_moved/" + e.name + "/"] = dir + e.name + "/";
		for (auto &[dir, entries] : listing) {
			std::string logical = dir;
			// Directories below a relocated one are listed under /rr_moved/ too, so the prefix is
			// replaced and the rest kept: if d7 belongs in /x/, then /rr_moved/d7/d8/ becomes
			// /x/d7/d8/.
			for (auto &[moved, at] : home)
				if (dir.rfind(moved, 0) == 0)
					logical = at + dir.substr(moved.size());
			struct vnode *dvp = walk(mp, logical);
			ASSERT_NE(dvp, nullptr) << dir;
			std::vector<Dirent> got;
			check_listing_steps(this, dvp, got);
			std::map<std::string, uint32_t> ino;
			for (auto &d : got)
				ino[d.name] = d.ino;
			size_t hidden = 0;
			// Taken by copy because the name is cut below: the listing shows a symbolic link as
			// "name -> target", and the directory holds only the name.
			for (auto e : entries) {
				if (auto arrow = e.name.find(" -> "); arrow != std::string::npos)
					e.name.resize(arrow);
				/* A relocated directory is listed only where it logically belongs. */
				if (dir == "/rr_moved/" && e.name != "." && e.name != "..") {
					EXPECT_FALSE(ino.count(e.name)) << e.name;
					hidden++;
					continue;
				}
				ASSERT_TRUE(ino.count(e.name)) << dir << e.name;
				uint32_t extent = e.extent;
				if (e.mode[0] == 'd' && e.size == 0) {
					/* The placeholder: its child link names the real directory. */
					extent = 0;
					// The placeholder's own extent is of no use; the real one is found by name
					// among the entries of /rr_moved/.
					for (auto &m : listing["/rr_moved/"])
						if (m.name == e.name)
							extent = m.extent;
				}
				// Only directories are numbered by their first block, so for files the extent says
				// nothing about the number. The entry ".." is left out because in a relocated
				// directory the listing gives the physical parent and the driver the logical one.
				if (e.mode[0] == 'd' && e.name != "..") {
					EXPECT_EQ(ino[e.name], extent * 2048) << dir << e.name;
				}
			}
			// Together with the lookups above, the count shows that the driver returns no entry
			// the listing lacks; hidden makes up for the relocated directories skipped on purpose.
			EXPECT_EQ(got.size() + hidden, entries.size()) << dir;
		}
		/* The relocated directory by its logical path, and back up again. */
		struct vnode *leaf = walk(mp, "/d0/d1/d2/d3/d4/d5/d6/d7/d8/d9/leaf");
		std::string data;
		ASSERT_NE(leaf, nullptr);
		EXPECT_EQ(read_all(leaf, data), 0);
		EXPECT_EQ(data, "ten levels down\n");
		struct vnode *d7 = walk(mp, "/d0/d1/d2/d3/d4/d5/d6/d7");
		struct vnode *up;
		// The physical parent of a relocated directory is /rr_moved, so this passes only if ".."
		// follows the parent link. Comparing pointers also shows that both paths lead to one
		// vnode.
		ASSERT_EQ(lookup(d7, "..", &up), 0);
		EXPECT_EQ(up, walk(mp, "/d0/d1/d2/d3/d4/d5/d6"));
		register_t v = 0;
		EXPECT_EQ(VOP_PATHCONF(leaf, 4, &v), 0);
		EXPECT_EQ(v, 255);
		EXPECT_EQ(unmount(mp), 0);
	}
}

// Computes the name expected from an ISO name: cut at the version, ASCII capitals lowered, and a
// final dot dropped only if there was a version. "README.TXT;1" gives "readme.txt" and "NOTES.;1"
// gives "notes", but "NOTES." without a version keeps its dot.
std::string translated(const std::string &iso)
{
	std::string s;
	for (char c : iso) {
		if (c == ';')
			break;
		s += (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
	}
	if (!s.empty() && s.back() == '.' && iso.find(';') != std::string::npos)
		s.pop_back();
	return s;
}

TEST_F(Cd9660, JolietAndPlainTreesMatchIsoinfo)
{
	struct Row {
		const char *image;
		int flags;
		const char *list;
		bool translate;
	} rows[] = {
		{"rj.iso", RR, "rj.lJ.lst", false},
		{"j.iso", 0, "j.lJ.lst", false},
		{"plain.iso", 0, "plain.l.lst", true},
		{"rj.iso", RR | NJ, "rj.l.lst", true},
	};
	for (const Row &r : rows) {
		put_image(load_image(r.image));
		struct mount *mp;
		ASSERT_EQ(mount(r.flags, &mp), 0);
		auto listing = parse_listing(r.list);
		ASSERT_FALSE(listing.empty()) << r.list;
		for (auto &[dir, entries] : listing) {
			std::string path;
			// Directory names carry no version, so lowering the whole path is enough here and
			// translated() is not needed.
			if (r.translate) {
				for (char c : dir)
					path += (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
			} else {
				path = dir;
			}
			struct vnode *dvp = walk(mp, path);
			ASSERT_NE(dvp, nullptr) << r.image << " " << dir;
			std::vector<Dirent> got;
			check_listing_steps(this, dvp, got);
			std::map<std::string, uint32_t> ino;
			for (auto &d : got)
				ino[d.name] = d.ino;
			for (auto &e : entries) {
				std::string name = e.name;
				if (name != "." && name != ".." && r.translate)
					name = translated(name);
				if (!r.translate) {
					/* isoinfo shows Joliet names in ISO 8859-1. */
					std::string u;
					// Turns each ISO 8859-1 byte into UTF-8, the form the driver returns. 0xe9 has
					// the top bits 3 and the low six bits 0x29, giving 0xc3 0xa9.
					for (unsigned char ch : name) {
						if (ch < 0x80) {
							u += (char)ch;
						} else {
							u += (char)(0xc0 | ch >> 6);
							u += (char)(0x80 | (ch & 0x3f));
						}
					}
					name = u;
					/* A character it cannot show: the entry count covers it. */
					if (!ino.count(name) && name.find_first_of("?_") != std::string::npos)
						continue;
				}
				ASSERT_TRUE(ino.count(name)) << r.image << " " << dir << name;
				if (e.mode[0] == 'd' && name != "..") {
					EXPECT_EQ(ino[name], e.extent * 2048) << dir << name;
				}
				if (name == "." || name == ".." || e.mode[0] == 'd')
					continue;
				struct vnode *vp;
				ASSERT_EQ(lookup(dvp, name, &vp), 0) << dir << name;
				EXPECT_EQ(getattr(vp).va_size, e.size);
				// Without Rock Ridge there are no permissions on the volume, so files appear with
				// the fixed mode 0555.
				EXPECT_EQ(getattr(vp).va_mode, 0555u);
				std::string data;
				EXPECT_EQ(read_all(vp, data), 0);
				EXPECT_EQ(data.size(), e.size) << dir << name;
			}
			// This also catches entries skipped above because the listing could not show their
			// characters: they go unnamed, but a missing one still makes the counts differ.
			EXPECT_EQ(got.size(), entries.size()) << r.image << " " << dir;
		}
		register_t v = 0;
		EXPECT_EQ(VOP_PATHCONF(root(mp), 4, &v), 0);
		// The same query gave 255 on a Rock Ridge mount; Joliet and plain mounts both answer 37.
		EXPECT_EQ(v, 37);
		EXPECT_EQ(unmount(mp), 0);
	}
}

TEST_F(Cd9660, JolietNamesAsUtf8OrSingleBytes)
{
	put_image(load_image("j.iso"));
	struct mount *mp;
	ASSERT_EQ(mount(0, &mp), 0);
	std::vector<Dirent> got;
	ASSERT_EQ(readdir_all(root(mp), 0, got), 0);
	std::set<std::string> names;
	for (auto &d : got)
		names.insert(d.name);
	EXPECT_TRUE(names.count("\xc3\xa9.txt"));
	EXPECT_TRUE(names.count("\xe4\xb8\xad.txt"));
	struct vnode *vp;
	ASSERT_EQ(lookup(root(mp), "\xe4\xb8\xad.txt", &vp), 0);
	std::string data;
	EXPECT_EQ(read_all(vp, data), 0);
	EXPECT_EQ(data, "zhong\n");
	// The switch takes effect on the volume already mounted. In single-byte form a character up to
	// 0xff becomes that byte, so U+00E9 gives 0xe9, while U+4E2D does not fit and becomes a
	// question mark.
	cd9660_utf8_joliet = 0;
	ASSERT_EQ(readdir_all(root(mp), 0, got), 0);
	names.clear();
	for (auto &d : got)
		names.insert(d.name);
	EXPECT_TRUE(names.count("\xe9.txt"));
	EXPECT_TRUE(names.count("?.txt"));
	EXPECT_EQ(unmount(mp), 0);
}

TEST_F(Cd9660, WritesRefusedAndAttributesFixed)
{
	put_image(load_image("rj.iso"));
	struct mount *mp;
	ASSERT_EQ(mount(0, &mp), 0);
	for (const char *path : {"/one", "/a", "/links/rel"}) {
		struct vnode *vp = walk(mp, path);
		ASSERT_NE(vp, nullptr);
		(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
		EXPECT_EQ(VOP_ACCESS(vp, VWRITE, &ffsworld::g_cred, &ffsworld::g_proc), EROFS) << path;
		struct vattr va;
		vattr_null(&va);
		va.va_mode = 0777;
		EXPECT_EQ(VOP_SETATTR(vp, &va, &ffsworld::g_cred, &ffsworld::g_proc), EOPNOTSUPP);
		// Resets the mode set before, so that each call asks for one change only and the size is
		// refused on its own account.
		vattr_null(&va);
		va.va_size = 0;
		EXPECT_EQ(VOP_SETATTR(vp, &va, &ffsworld::g_cred, &ffsworld::g_proc), EOPNOTSUPP);
		VOP_UNLOCK(vp, 0);
	}
	// The skip leaves the test at once, so the volume has to be unmounted first.
	if (!special_files()) {
		EXPECT_EQ(unmount(mp), 0);
		GTEST_SKIP() << "the build could not make a FIFO and a device node (not root)";
	}
	struct vnode *tty = walk(mp, "/dev/tty35");
	ASSERT_NE(tty, nullptr);
	EXPECT_EQ(tty->v_type, VCHR);
	// The device number puts the major number above the low byte: major 3 and minor 5 give 0x305.
	EXPECT_EQ(getattr(tty).va_rdev, 0x305u);
	struct vattr va;
	vattr_null(&va);
	va.va_size = 0;
	(void)vn_lock(tty, LK_REQ_EXCLUSIVE | LK_RETRY);
	// Truncating a device to 0 succeeds although the same request on a file, directory or link was
	// refused just above.
	EXPECT_EQ(VOP_SETATTR(tty, &va, &ffsworld::g_cred, &ffsworld::g_proc), 0);
	VOP_UNLOCK(tty, 0);
	EXPECT_EQ(walk(mp, "/dev/fifo")->v_type, VFIFO);
	EXPECT_EQ(unmount(mp), 0);
}

TEST_F(Cd9660, VgetOfBadNumbersIsStale)
{
	put_image(load_image("plain.iso"));
	struct mount *mp;
	ASSERT_EQ(mount(0, &mp), 0);
	struct Row {
		uint32_t ino;
		const char *msg;
	} rows[] = {
		{0x7fff0000u, "fhtovp: lbn exceed volume space"},
		{20 * 2048 + 2040, "fhtovp: crosses block boundary 2073"},
		{25 * 2048 + 2000, "fhtovp: directory crosses block boundary 2100[off=2000/len=100]\n"},
	};
	// Sets the length byte of the third row's record directly on the disk, after the mount.
	disk_[25 * 2048 + 2000] = 100;
	for (const Row &r : rows) {
		vxhost::console_clear();
		struct vnode *vp = nullptr;
		EXPECT_EQ(cd9660_vget(mp, r.ino, &vp), ESTALE);
		EXPECT_EQ(vp, nullptr);
		EXPECT_NE(vxhost::console().find(r.msg), std::string::npos) << vxhost::console();
	}
	EXPECT_EQ(unmount(mp), 0);
}

/* ---- crafted directories ---- */

TEST_F(Cd9660, VersionsAndAssociatedFiles)
{
	Crafted c;
	c.descriptor(16, 1);
	c.descriptor(17, 255);
	// Flag 4 marks an associated file. NOTES;1 therefore appears twice, and only the "=" put
	// before the associated one tells the two names apart.
	c.root_with({{"README.TXT;1", 0}, {"README.TXT;2", 0}, {"NOTES;1", 4}, {"NOTES;1", 0}});
	put_image(c.img);
	struct Row {
		int flags;
		std::vector<std::string> names;
	} rows[] = {
		{0, {".", "..", "readme.txt", "=notes", "notes"}},
		{NC, {".", "..", "README.TXT", "=NOTES", "NOTES"}},
		{KV, {".", "..", "readme.txt;1", "readme.txt;2", "=notes;1", "notes;1"}},
	};
	// The address of the second README record: the root's 245760, two dot records of 34 bytes and
	// the first README record of 46, together 245874. A listing without versions shows the name
	// once and must take this later, higher version.
	uint32_t v2 = Crafted::kRootBlock * 2048 + 68 + 46;
	for (const Row &r : rows) {
		struct mount *mp;
		ASSERT_EQ(mount(r.flags, &mp), 0);
		std::vector<Dirent> got;
		ASSERT_EQ(readdir_all(root(mp), 0, got), 0);
		std::vector<std::string> names;
		for (auto &d : got)
			names.push_back(d.name);
		EXPECT_EQ(names, r.names) << r.flags;
		if (r.flags != KV) {
			EXPECT_EQ(got[2].ino, v2);
			struct vnode *vp;
			ASSERT_EQ(lookup(root(mp), "readme.txt", &vp), 0);
			EXPECT_EQ(VTOI9660(vp)->i_number, v2);
			// Lookup ignores case whichever way the listing shows the names, so both spellings
			// reach the same record under flags 0 and NC.
			ASSERT_EQ(lookup(root(mp), "README.TXT", &vp), 0);
			EXPECT_EQ(VTOI9660(vp)->i_number, v2);
			struct vnode *assoc, *plain;
			ASSERT_EQ(lookup(root(mp), "=notes", &assoc), 0);
			ASSERT_EQ(lookup(root(mp), "notes", &plain), 0);
			EXPECT_NE(assoc, plain);
			// Unless versions are kept, a name with a version is not found, even though such a
			// record exists.
			EXPECT_EQ(lookup(root(mp), "readme.txt;2", &vp), ENOENT);
		}
		EXPECT_EQ(unmount(mp), 0);
	}
}

TEST_F(Cd9660, ShortListingAndListingAtTheEnd)
{
	Crafted c;
	c.descriptor(16, 1);
	c.descriptor(17, 255);
	c.root_with({{"A;1", 0}});
	put_image(c.img);
	struct mount *mp;
	ASSERT_EQ(mount(0, &mp), 0);
	struct vnode *rv = root(mp);
	// The first pass begins at the start of the directory, the second exactly at its end, 2048
	// being the root's size.
	for (off_t start : {(off_t)0, (off_t)2048}) {
		char buf[20];
		struct iovec iov = {buf, sizeof buf};
		struct uio uio = {};
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_offset = start;
		uio.uio_resid = sizeof buf;
		uio.uio_space = UIO_SYSSPACE;
		uio.uio_direction = UIO_READ;
		// Starts at a value the call never reports, so an eof left unset fails both passes.
		int eof = -1;
		(void)vn_lock(rv, LK_REQ_EXCLUSIVE | LK_RETRY);
		EXPECT_EQ(VOP_READDIR(rv, &uio, &ffsworld::g_cred, &eof, nullptr, nullptr), 0);
		VOP_UNLOCK(rv, 0);
		if (start == 0) {
			// The entry for "." takes 12 of the 20 bytes and the next does not fit in the
			// remaining 8. The call returns what it has, without eof. The offset counts bytes on
			// the disk, not bytes returned, so it advances by the 34 of the "." record.
			EXPECT_EQ(sizeof buf - uio.uio_resid, 12u);
			EXPECT_EQ(eof, 0);
			EXPECT_EQ(uio.uio_offset, 34);
		} else {
			EXPECT_EQ(uio.uio_resid, sizeof buf);
			EXPECT_EQ(eof, 1);
			EXPECT_EQ(uio.uio_offset, 2048);
		}
	}
	EXPECT_EQ(unmount(mp), 0);
}

TEST_F(Cd9660, DotLookupsNeedTheDotRecordFirst)
{
	Crafted c;
	c.descriptor(16, 1);
	c.descriptor(17, 255);
	c.root_with({{"A;1", 0}}, false);
	put_image(c.img);
	struct mount *mp;
	ASSERT_EQ(mount(0, &mp), 0);
	struct vnode *vp;
	// The driver makes up neither name: with no dot records in the root both lookups fail, while
	// an ordinary name is still found.
	EXPECT_EQ(lookup(root(mp), ".", &vp), ENOENT);
	EXPECT_EQ(lookup(root(mp), "..", &vp), ENOENT);
	EXPECT_EQ(lookup(root(mp), "a", &vp), 0);
	EXPECT_EQ(unmount(mp), 0);
}

TEST_F(Cd9660, DirectoryReadAheadOneBlockPerStep)
{
	Crafted c;
	// The root is three blocks long, of which root_with fills only the first with records. That is
	// enough, because the directory is read here as plain bytes.
	c.descriptor(16, 1, 2048, Crafted::kRootBlock, 3 * 2048);
	c.descriptor(17, 255);
	c.root_with({{"A;1", 0}});
	put_image(c.img);
	struct mount *mp;
	ASSERT_EQ(mount(0, &mp), 0);
	struct vnode *rv = root(mp);
	// Cleared after the mount and the root lookup, so their requests do not count; the statistics
	// run on, hence the difference taken from reads_before.
	ramdisk_log_clear();
	int reads_before = ramdisk_stats()->rs_reads;
	std::string data;
	EXPECT_EQ(read_all(rv, data, 0, 10000), 0);
	EXPECT_EQ(data.size(), 6144u);
	int n;
	const struct ramdisk_request *log = ramdisk_log(&n);
	std::vector<int64_t> blocks;
	for (int i = 0; i < n; i++)
		blocks.push_back(log[i].rq_blkno / 4);
	/* Blocks 1 and 2 come as read-ahead of the first two steps: each block once. */
	EXPECT_EQ(blocks, (std::vector<int64_t>{Crafted::kRootBlock, Crafted::kRootBlock + 1,
	    Crafted::kRootBlock + 2}));
	EXPECT_EQ(ramdisk_stats()->rs_reads - reads_before, 3);
	EXPECT_EQ(unmount(mp), 0);
}

} // namespace

/* ---- Rock Ridge entries ---- */

namespace {

// Builds one system use entry: two letters, the length including these four header bytes, the
// version, then the body. entry("NM", {0, 'n'}) gives 'N', 'M', 6, 1, 0, 'n'. The length is one
// byte, so a body can have at most 251.
std::vector<uint8_t>
entry(const char *type, std::vector<uint8_t> body, int version = 1)
{
	std::vector<uint8_t> e;
	e.reserve(4 + body.size());
	e.push_back((uint8_t)type[0]);
	e.push_back((uint8_t)type[1]);
	e.push_back((uint8_t)(4 + body.size()));
	e.push_back((uint8_t)version);
	for (uint8_t b : body)
		e.push_back(b);
	return e;
}

// Stores a number in both byte orders, low byte first and then high byte first: 77 gives 4d 00 00
// 00 00 00 00 4d.
std::vector<uint8_t>
both32(uint32_t v)
{
	return {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24),
	    (uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
}

// Joins entries into one system use area, or fields into one body, in the order given.
std::vector<uint8_t>
cat(std::initializer_list<std::vector<uint8_t>> parts)
{
	std::vector<uint8_t> out;
	for (auto &p : parts)
		out.insert(out.end(), p.begin(), p.end());
	return out;
}

// Builds a symbolic link entry from pairs of component flags and text. Each component gets its own
// flag and length bytes; the leading flags belong to the entry, where 1 announces that another SL
// entry follows.
std::vector<uint8_t>
sl(uint8_t flags, std::initializer_list<std::pair<uint8_t, std::string>> comps)
{
	std::vector<uint8_t> body = {flags};
	for (auto &c : comps) {
		body.push_back(c.first);
		body.push_back((uint8_t)c.second.size());
		body.insert(body.end(), c.second.begin(), c.second.end());
	}
	return entry("SL", body);
}

// Supplies what the parsing functions need without a disk: a mount with 2048-byte blocks, 1000
// blocks long with its root at 99, a node bound to it, and room for one record.
struct RripFixture {
	struct cd9660_mnt imp = {};
	struct iso_node node = {};
	uint8_t rec[256] = {};

	RripFixture()
	{
		imp.im_bshift = 11;
		imp.logical_block_size = 2048;
		imp.im_bmask = 2047;
		imp.root_extent = 99;
		imp.volume_space_size = 1000;
		node.i_mnt = &imp;
	}
	// Each call overwrites the previous record, and the pointer returned leads into this object,
	// so it is good only until the next call.
	const unsigned char *record(const std::string &name, const std::vector<uint8_t> &su,
	    int flags = 0)
	{
		memset(rec, 0, sizeof rec);
		int off = 0;
		Crafted::record(rec, &off, name, 5, 0, flags, su);
		return rec;
	}
};

} // namespace

TEST(Rrip, SymbolicLinkTable)
{
	struct Row {
		std::vector<uint8_t> su;
		int ok;
		std::string text;
	} rows[] = {
		{sl(0, {{0x08, ""}, {0, "usr"}, {0, "lib"}}), 1, "/usr/lib"},
		{sl(0, {{0x02, ""}, {0x04, ""}, {0, "bin"}}), 1, "./../bin"},
		{sl(0, {{0x01, "a"}, {0, "b"}}), 1, "ab"},
		{sl(0, {{0x04, ""}, {0, "a"}, {0, "b"}}), 1, "../a/b"},
		/* Two entries: the first with more to come. */
		{cat({sl(1, {{0, "x"}}), sl(0, {{0, "y"}})}), 1, "x/y"},
		{sl(0, {{0x40, "?"}}), 0, ""},			/* undefined flags */
		{sl(1, {{0, "x"}}), 0, ""},			/* never finished */
		{cat({entry("SL", {0, 0, 9, 'a'})}), 0, ""},	/* component past the entry */
		{cat({entry("SL", {0, 0})}), 0, ""},		/* half a component header */
	};
	for (const Row &r : rows) {
		RripFixture f;
		char out[1024];
		uint16_t len = 0xffff;
		vxhost::console_clear();
		EXPECT_EQ(cd9660_rrip_getsymname(f.record("L;1", r.su), out, &len, &f.imp) != 0, r.ok);
		if (r.ok) {
			EXPECT_EQ(std::string(out, len), r.text);
		}
	}
}

TEST(Rrip, NamesAttributesAndExtensions)
{
	RripFixture f;
	char out[256];
	uint16_t len;
	uint32_t ino = 1234;
	/* RR 0x89 keeps only NM of the name walk's CL, PL, RE. */
	std::vector<uint8_t> su = cat({entry("RR", {0x89}), entry("NM", {0, 'n', 'a', 'm', 'e'}),
	    entry("CL", both32(77))});
	// 0x89 has no bit for CL, so the CL entry is passed over: the flag is missing from the result
	// and ino keeps its 1234.
	EXPECT_EQ(cd9660_rrip_getname(f.record("NAME.;1", su), out, &len, &ino, &f.imp) & RRIP_CL, 0);
	EXPECT_EQ(std::string(out, len), "name");
	EXPECT_EQ(ino, 1234u);
	/* Without RR the child link replaces the number. */
	su = cat({entry("NM", {0, 'n'}), entry("CL", both32(77))});
	cd9660_rrip_getname(f.record("N;1", su), out, &len, &ino, &f.imp);
	// The link names a block and the number is a byte address, hence the shift: 77 * 2048 =
	// 157696.
	EXPECT_EQ(ino, 77u << 11);
	/* RE leaves the record nameless. */
	cd9660_rrip_getname(f.record("D", cat({entry("RE", {}), entry("NM", {0, 'd'})}), 2), out,
	    &len, &ino, &f.imp);
	EXPECT_EQ(len, 0);
	/* Undefined NM flags fall back to the ISO name. */
	vxhost::console_clear();
	cd9660_rrip_getname(f.record("X.TXT;1", entry("NM", {0x40, 'q'})), out, &len, &ino, &f.imp);
	EXPECT_EQ(std::string(out, len), "X.TXT;1");
	EXPECT_NE(vxhost::console().find("RRIP with incorrect NM flags?\n"), std::string::npos);

	/* PN: high 3, low 5. TF 0x06: modification and access, change = modification. */
	unsigned char t1[7] = {100, 1, 1, 0, 0, 0, 0}, t2[7] = {123, 11, 14, 22, 13, 20, 0};
	su = cat({entry("PX", cat({both32(020644), both32(1), both32(7), both32(8)})),
	    entry("PN", cat({both32(3), both32(5)})),
	    entry("TF", cat({{0x06}, std::vector<uint8_t>(t1, t1 + 7), std::vector<uint8_t>(t2, t2 + 7)}))});
	cd9660_rrip_analyze(f.record("C;1", su), &f.node, &f.imp);
	EXPECT_EQ(f.node.i_rdev, 0x305u);
	EXPECT_EQ(f.node.i_mode, 020644);
	EXPECT_EQ(f.node.i_uid, 7u);
	EXPECT_EQ(f.node.i_gid, 8u);
	EXPECT_EQ(f.node.i_mtime.tv_sec, 946684800);
	EXPECT_EQ(f.node.i_atime.tv_sec, 1700000000);
	EXPECT_EQ(f.node.i_ctime.tv_sec, 946684800);

	/* A regular file without PX: the message, 0555, and the record's date. */
	vxhost::console_clear();
	// Clears what the previous record left in the node; this also drops the mount pointer, which
	// has to be set again.
	f.node = {};
	f.node.i_mnt = &f.imp;
	cd9660_rrip_analyze(f.record("F;1", entry("ST", {})), &f.node, &f.imp);
	EXPECT_EQ(f.node.i_mode, 0100555);
	EXPECT_EQ(vxhost::console(), "RRIP without PX field?\n");
	EXPECT_EQ(f.node.i_mtime.tv_sec, 946684800);
	/* A PX too short for its fields is malformed: the defaults apply. */
	f.node = {};
	f.node.i_mnt = &f.imp;
	cd9660_rrip_analyze(f.record("F;1", entry("PX", cat({both32(0100600), both32(1)}))), &f.node,
	    &f.imp);
	EXPECT_EQ(f.node.i_mode, 0100555);
}

TEST(Rrip, DetectionNeedsSpAndAKnownExtension)
{
	auto sp = [](int skip) { return entry("SP", {0xbe, 0xef, (uint8_t)skip}); };
	// The length of the identifier is passed apart from its text so that a row can make the two
	// disagree.
	auto er = [](const std::string &id, int idlen) {
		std::vector<uint8_t> b = {(uint8_t)idlen, 0, 0, 1};
		b.insert(b.end(), id.begin(), id.end());
		return entry("ER", b);
	};
	// result is the number of bytes to skip in later records, taken from the SP entry, or -1
	// without Rock Ridge. skip0 is where in the "." record the SP entry was found. It is looked
	// for at 0 and then at 15, and stays at 15 if both fail.
	struct Row {
		std::vector<uint8_t> su;
		int result;
		int skip0;
	} rows[] = {
		{cat({sp(0), er("RRIP_1991A", 10)}), 0, 0},
		{cat({sp(3), er("IEEE_P1282", 10)}), 3, 0},
		{cat({sp(0), er("IEEE_1282", 9)}), 0, 0},
		{cat({sp(0), er("IEEE_1282\0", 10)}), -1, 0},	/* the length must be 9 */
		{cat({sp(0)}), -1, 0},
		{cat({std::vector<uint8_t>(15, 0), sp(0), er("RRIP_1991A", 10)}), 0, 15},
		{cat({std::vector<uint8_t>(3, 0)}), -1, 15},	/* too short for either probe */
	};
	for (const Row &r : rows) {
		RripFixture f;
		// record() always writes extent 5, so the bytes are patched below to 0x63, or 99, the
		// root_extent of the fixture. rec points into f.rec and sees the change.
		const unsigned char *rec = f.record(std::string(1, '\0'), r.su, 2);
		/* The "." record of the root. */
		memcpy(f.rec + 2, "\x63\0\0\0", 4);
		EXPECT_EQ(cd9660_rrip_offset(rec, &f.imp), r.result);
		EXPECT_EQ(f.imp.rr_skip0, r.skip0);
	}
}

TEST(Rrip, EntriesAreBoundedByTheirArea)
{
	RripFixture f;
	char out[256];
	uint16_t len;
	uint32_t ino = 1;
	/* An NM entry claiming more bytes than the record has left ends the walk. */
	std::vector<uint8_t> su = entry("NM", {0, 'a', 'b'});
	// Overwrites the length byte: the entry is 7 bytes long and now claims 200. Its name must not
	// be used, even in part.
	su[2] = 200;
	cd9660_rrip_getname(f.record("ISO;1", su), out, &len, &ino, &f.imp);
	EXPECT_EQ(std::string(out, len), "ISO;1");
	/* A TF whose flags promise more times than it holds. */
	su = entry("TF", {0x0e, 100, 1, 1, 0, 0, 0, 0});
	f.node.i_mnt = &f.imp;
	cd9660_rrip_analyze(f.record("F;1", cat({entry("PX", cat({both32(0100444), both32(1),
	    both32(0), both32(0)})), su})), &f.node, &f.imp);
	EXPECT_EQ(f.node.i_mtime.tv_sec, 946684800);	/* the record's own date */
}

TEST_F(Cd9660, ContinuationChainsEnd)
{
	/* A file whose continuation area points back at itself while NM is still wanted. */
	Crafted c;
	c.descriptor(16, 1);
	c.descriptor(17, 255);
	uint8_t *b = c.block(Crafted::kRootBlock);
	int off = 0;
	auto sp = entry("SP", {0xbe, 0xef, 0});
	// Names block 125, offset 0 and length 64 as the place where the "." record's entries go on.
	// The extension reference is stored only there, so the mount reaches Rock Ridge mode only by
	// following it.
	auto ce_er = entry("CE", cat({both32(125), both32(0), both32(64)}));
	Crafted::record(b, &off, std::string(1, '\0'), Crafted::kRootBlock, 2048, 2, cat({sp, ce_er}));
	Crafted::record(b, &off, std::string(1, '\1'), Crafted::kRootBlock, 2048, 2);
	Crafted::record(b, &off, "LOOP;1", 122, 5, 0,
	    entry("CE", cat({both32(126), both32(0), both32(28)})));
	/* Block 125: the extension reference. Block 126: a CE to itself. */
	std::vector<uint8_t> er = {10, 0, 0, 1};
	er.insert(er.end(), {'R', 'R', 'I', 'P', '_', '1', '9', '9', '1', 'A'});
	auto ere = entry("ER", er);
	memcpy(c.block(125), ere.data(), ere.size());
	// The area is 28 bytes long, exactly this one entry: 4 of header and three numbers of 8. Each
	// hop thus leads to nothing but the next hop.
	auto self = entry("CE", cat({both32(126), both32(0), both32(28)}));
	memcpy(c.block(126), self.data(), self.size());
	put_image(c.img);
	struct mount *mp;
	ASSERT_EQ(mount(0, &mp), 0);
	EXPECT_EQ(VFSTOISOFS(mp)->iso_ftype, CD9660_NAMES_RRIP);
	std::vector<Dirent> got;
	ASSERT_EQ(readdir_all(root(mp), 0, got), 0);
	ASSERT_EQ(got.size(), 3u);
	// No NM turned up along the chain, so the ISO name is shown, with its version and capitals as
	// Rock Ridge mode does not translate it.
	EXPECT_EQ(got[2].name, "LOOP;1");
	/* Two chains of 32 hops at most, never the same block twice. */
	EXPECT_EQ(unmount(mp), 0);
}

TEST_F(Cd9660, FileHandlesRoundTrip)
{
	put_image(load_image("rj.iso"));
	struct mount *mp;
	ASSERT_EQ(mount(0, &mp), 0);
	for (const char *path : {"/big.dat", "/a", "/d0/d1/d2/d3/d4/d5/d6/d7"}) {
		struct vnode *vp = walk(mp, path);
		ASSERT_NE(vp, nullptr);
		struct fid fh = {};
		// The pattern shows which bytes vfs_vptofh writes; bytes 2 and 3 lie between the length
		// and the number and must keep it.
		memset(&fh, 0x77, sizeof fh);
		ASSERT_EQ(mp->mnt_op->vfs_vptofh(vp, &fh), 0);
		EXPECT_EQ(fh.fid_len, 12);
		uint32_t ino, start;
		memcpy(&ino, reinterpret_cast<char *>(&fh) + 4, 4);
		memcpy(&start, reinterpret_cast<char *>(&fh) + 8, 4);
		EXPECT_EQ(ino, VTOI9660(vp)->i_number);
		EXPECT_EQ(start, VTOI9660(vp)->iso_start);
		EXPECT_EQ(reinterpret_cast<unsigned char *>(&fh)[2], 0x77);	/* left as it was */
		struct vnode *back = nullptr;
		ASSERT_EQ(mp->mnt_op->vfs_fhtovp(mp, &fh, &back), 0) << path;
		// The handle must lead to the vnode already in memory, not to a second one for the same
		// file. It comes back locked and referenced, so vput gives up both.
		EXPECT_EQ(back, vp) << path;
		vput(back);
	}
	EXPECT_EQ(unmount(mp), 0);
}

TEST_F(Cd9660, ExtendedAttributePermissions)
{
	Crafted c;
	c.descriptor(16, 1);
	c.descriptor(17, 255);
	c.root_with({});
	/* A file whose data begins after a one-block extended attribute record. */
	uint8_t *b = c.block(Crafted::kRootBlock);
	// The two dot records written by root_with take 34 bytes each, so the next one starts at 68.
	int off = 68;
	Crafted::record(b, &off, "F;1", 124, 5, 0);
	// The length counts blocks: the record's extent 124 is the attribute block, and the file's
	// data starts one block later, at 125.
	b[68 + 1] = 1;	/* extended attribute length */
	uint8_t *ea = c.block(124);
	ea[0] = 42;		/* owner */
	ea[4] = 43;		/* group */
	ea[8] = 0x01 | 0x10;	/* group and others read denied */
	ea[180] = 1;
	// Dates here are 16 digits, year to hundredths of a second, followed by a zone byte left at 0
	// for GMT. The creation date is an hour before the modification date, so 946681200 and
	// 946684800 tell the two apart.
	memcpy(ea + 27, "2000010100000000", 16);	/* modification */
	memcpy(ea + 10, "1999123123000000", 16);	/* creation */
	memcpy(ea + 61, "1960010100000000", 16);	/* effective: unusable */
	memcpy(c.block(125), "hello", 5);
	put_image(c.img);
	struct mount *mp;
	ASSERT_EQ(mount(EA, &mp), 0);
	struct vnode *vp;
	ASSERT_EQ(lookup(root(mp), "f", &vp), 0);
	struct vattr va = getattr(vp);
	// The default 0555 less the read permission of group and others, 044, gives 0511.
	EXPECT_EQ(va.va_mode, 0511u);
	EXPECT_EQ(va.va_uid, 42u);
	EXPECT_EQ(va.va_gid, 43u);
	EXPECT_EQ(va.va_mtime.tv_sec, 946684800);
	EXPECT_EQ(va.va_atime.tv_sec, 946681200);	/* falls back to the creation date */
	EXPECT_EQ(va.va_ctime.tv_sec, 946681200);
	std::string data;
	EXPECT_EQ(read_all(vp, data), 0);
	EXPECT_EQ(data, "hello");
	EXPECT_EQ(unmount(mp), 0);
	/* Without the flag the record is not read. */
	ASSERT_EQ(mount(0, &mp), 0);
	ASSERT_EQ(lookup(root(mp), "f", &vp), 0);
	EXPECT_EQ(getattr(vp).va_mode, 0555u);
	EXPECT_EQ(getattr(vp).va_uid, 0u);
	EXPECT_EQ(unmount(mp), 0);
}
