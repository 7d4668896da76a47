/*
 * Turns a list of file entries into a complete FFS (UFS1 or UFS2) image held in memory. The
 * builder first fixes the geometry, then numbers the inodes, writes file data and inodes, adds
 * snapshots, and writes the superblock and group headers last, because their free maps and totals
 * are read from the per-fragment usage map that the earlier steps fill. Allocation moves forward
 * through the image and gives no block back, so a build is a single pass and the same input and
 * seed give the same layout. Around it, helpers collect entries from a host directory, merge entry
 * lists, load file contents, search for an image size that fits, and list the entries a finished
 * image should show.
 */
#include "ffs_build.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "ffs_layout.h"

namespace ffstool {

namespace {

// One name in the image. Hard links give several nodes one ino; entry 0 of nodes_ is the root, and
// node indexes are the same as entry indexes in entry_ino_.
struct Node {
	Entry e;
	uint32_t ino = 0;
	uint32_t parent_ino = 0;
	std::vector<size_t> children;   // indexes of child names (entries)
};

struct Inode {
	// Owner, mode, times and contents come from this entry, so further hard links to the inode add
	// only to nlink.
	size_t entry;                   // first entry naming it
	uint32_t nlink = 0;
};

// Good for one run: the tables below are filled and not reset, so callers make a new Builder for
// each attempt. It keeps references to the parameters and the image, which must outlive it.
class Builder {
public:
	Builder(const BuildParams &p, std::vector<uint8_t> &img) : p_(p), img_(img) {}
	bool run(std::vector<Entry> entries, Geometry *geom, std::string &why);
	// After a failed run: whether a larger image would have held the input.
	bool too_small() const { return small_; }

private:
	bool geometry(std::string &why);
	bool assign_inodes(std::vector<Entry> &entries, std::string &why);
	bool alloc_block(uint64_t &addr);
	bool alloc_frags(uint32_t n, uint64_t &addr);
	bool write_file(uint8_t *di, const std::string &data, std::string &why, bool dir = false);
	bool write_indirect(int level, uint64_t first, const std::string &data,
	    const std::vector<bool> &present, uint64_t &addr, uint64_t &frags);
	std::string directory_data(uint32_t ino);
	void write_inodes(std::string &why, bool &ok);
	void write_groups();
	void write_superblock();
	bool take_snapshot(const SnapshotSpec &spec, std::string &why);
	uint8_t *inode_ptr(uint32_t ino);
	// A group's fragments run from its base; its metadata starts at cg_start, later by
	// the stagger in the old layout.
	uint64_t cg_base(uint32_t g) const { return (uint64_t)g * fpg_; }
	uint64_t cg_start(uint32_t g) const
	{
		// With the default mask of all ones the term is zero. With mask 0xfffffff8 it is stagger_
		// * (g & 7): group 11 starts 3 blocks after its base, group 16 exactly on it.
		return cg_base(g) + (uint64_t)stagger_ * (g & ~stagger_mask_);
	}
	uint64_t cg_frags(uint32_t g) const
	{
		// Only the last group can be shorter than fpg_.
		return std::min<uint64_t>(fpg_, total_ - cg_base(g));
	}
	uint64_t next_rand();
	uint32_t cylinders_per_group(uint32_t fpg) const
	{
		// Picks the largest of 16, 8, 4 and 2 that divides the group's sectors, so that spc_ comes
		// out exact. 1002 fragments of 1024 bytes are 2004 sectors: 16 and 8 leave a remainder, 4
		// does not, so the group has 4 cylinders.
		uint64_t sectors = (uint64_t)fpg << log2_of(fsize_ / 512);
		for (uint32_t c : {16u, 8u, 4u, 2u})
			if (sectors % c == 0)
				return c;
		return 1;
	}

	const BuildParams &p_;
	std::vector<uint8_t> &img_;
	std::vector<Node> nodes_;
	std::vector<Inode> inodes_;         // index = inode number
	std::vector<uint32_t> entry_ino_;   // entry index → inode number
	// Alone decides what the group headers report as free, so each allocation must be marked here
	// before write_groups runs.
	std::vector<uint8_t> used_;         // per fragment: not free
	std::vector<uint32_t> dirs_per_cg_;
	// Copy of used_ taken before any file data is placed. take_snapshot needs it to tell metadata
	// blocks from data blocks.
	std::vector<uint8_t> meta_;         // per fragment: fixed metadata
	std::vector<uint8_t> snap_owned_;   // per block: held by a snapshot built so far
	std::vector<uint32_t> snap_inos_;
	// Names ending in _frag_ or _off_ here count fragments from the group start, while those
	// ending in _size_ count bytes.
	uint32_t bsize_ = 0, fsize_ = 0, fpb_ = 0, fragshift_ = 0, isize_ = 0, inopb_ = 0,
		 ipg_ = 0, fpg_ = 0, ncg_ = 0, ptrsz_ = 0, nindir_ = 0, hdr_frag_ = 0,
		 inode_frag_ = 0, data_off_ = 0, sb_size_ = 0, sum_size_ = 0, sum_frags_ = 0,
		 cg_size_ = 0, inline_max_ = 0;
	// Byte offsets within a group's header block.
	uint32_t imap_off_ = 0, fmap_off_ = 0, csum_off_ = 0, cmap_off_ = 0;
	// The old layout: staggered groups and the rotational tables.
	uint32_t stagger_ = 0, stagger_mask_ = 0xffffffff, cpg_ = 0, spc_ = 0, nsect_ = 0,
		 nrpos_ = 0, btot_off_ = 0, rot_off_ = 0;
	// cursor_ is the first fragment alloc_block has not yet passed. partial_ is the block that
	// alloc_frags is filling, 0 when there is none; fragment 0 is group 0 metadata, so it cannot
	// be a real value.
	uint64_t total_ = 0, sum_addr_ = 0, data_frags_ = 0, cursor_ = 0, partial_ = 0;
	uint32_t partial_next_ = 0;
	int64_t sboff_ = 0;
	uint64_t rng_ = 0;
	// Set only for failures that more space would cure; fit_image_size grows the image on it and
	// gives up otherwise.
	bool small_ = false;
};

uint64_t
Builder::next_rand()
{
	// xorshift64*: deterministic from the seed.
	rng_ ^= rng_ >> 12;
	rng_ ^= rng_ << 25;
	rng_ ^= rng_ >> 27;
	return rng_ * 0x2545F4914F6CDD1Dull;
}

bool
Builder::geometry(std::string &why)
{
	// Checks run before anything is allocated, and later steps rely on them: the shifts and masks
	// need powers of two, and the run counters in write_groups have room for at most 8 fragments
	// per block.
	bsize_ = p_.block_size;
	fsize_ = p_.frag_size;
	if (!is_pow2(bsize_) || bsize_ < 4096 || bsize_ > 65536) {
		why = "block size must be a power of two from 4096 to 65536";
		return false;
	}
	if (!is_pow2(fsize_) || fsize_ < 512 || fsize_ > bsize_ || bsize_ / fsize_ > 8) {
		why = "fragment size must be a power of two of at least 512, 1 to 8 per block";
		return false;
	}
	if (p_.ufs2 && p_.old_inodes) {
		why = "--old-inodes is a UFS1 format";
		return false;
	}
	if (p_.ufs2 && p_.old_layout) {
		why = "--old-layout is a UFS1 format";
		return false;
	}
	fpb_ = bsize_ / fsize_;
	fragshift_ = log2_of(fpb_);
	isize_ = p_.ufs2 ? di2::size : di1::size;
	ptrsz_ = p_.ufs2 ? 8 : 4;
	inopb_ = bsize_ / isize_;
	nindir_ = bsize_ / ptrsz_;
	uint32_t area = p_.ufs2 ? INLINE_AREA_UFS2 : INLINE_AREA_UFS1;
	// Negative means the default, the whole pointer area. Zero stores every link target in a block
	// and also selects the older directory entry format in directory_data.
	if (p_.inline_symlink_max < 0)
		inline_max_ = area;
	else if ((uint32_t)p_.inline_symlink_max > area) {
		why = "inline symbolic links cannot be longer than the pointer area";
		return false;
	} else
		inline_max_ = p_.inline_symlink_max;

	sboff_ = p_.sb_offset >= 0 ? p_.sb_offset : (p_.ufs2 ? 65536 : 8192);
	if (std::find(std::begin(SB_SEARCH), std::end(SB_SEARCH), sboff_) == std::end(SB_SEARCH)) {
		why = "superblock offset must be one the search tries (65536, 8192, 0, 262144)";
		return false;
	}
	if (p_.old_layout && sboff_ == 65536) {
		why = "an old-layout superblock at 65536 is taken for an alternate copy";
		return false;
	}
	sb_size_ = (SB_MIN_SIZE + fsize_ - 1) / fsize_ * fsize_;
	// Rounded down to whole blocks, so a tail of the image shorter than a block stays unused.
	total_ = p_.image_size / fsize_ / fpb_ * fpb_;
	// The header goes in the first whole block after the superblock. With 8192-byte blocks of 8
	// fragments, offset 8192 and sb_size_ 2048, (8192 + 2048 + 8191) / 8192 = 2 blocks, so
	// fragment 16. Every group keeps this gap, not just group 0.
	hdr_frag_ = (uint32_t)(((uint64_t)sboff_ + sb_size_ + bsize_ - 1) / bsize_ * fpb_);
	inode_frag_ = hdr_frag_ + fpb_;

	if (p_.cluster_sum < 0) {
		why = "cluster summary length cannot be negative";
		return false;
	}
	// The group size: as asked, or the largest whose header still fits one block.
	auto rot_bytes = [&](uint32_t fpg) -> uint64_t {
		if (!p_.old_layout)
			return 0;
		// A 4-byte free count per cylinder and 8 rotational positions of 2 bytes each: 16
		// cylinders take 64 + 256 = 320 bytes.
		uint32_t c = cylinders_per_group(fpg);
		return 4ull * c + 2ull * c * 8;
	};
	// Must add up the same parts, in the same order and alignment, as the imap_off_ to cmap_off_
	// offsets set below; otherwise a map could run past the block that was checked here.
	auto header_bytes = [&](uint32_t fpg, uint32_t ipg) {
		uint64_t off = cg::header_end + rot_bytes(fpg) + (ipg + 7) / 8;
		off += (fpg + 7) / 8;
		if (p_.cluster_sum > 0) {
			// The cluster counts are 32-bit, hence the rounding up to 4 bytes. Slot 0 exists but
			// is not used, so there is one more slot than cluster_sum.
			off = (off + 3) & ~3ull;
			off += 4ull * (p_.cluster_sum + 1);
			off += (fpg / fpb_ + 7) / 8;
		}
		return off;
	};
	auto default_ipg = [&](uint32_t fpg) {
		// One inode per 4096 bytes of group, rounded up to fill whole inode blocks, and at least
		// one block of them.
		uint64_t n = (uint64_t)fpg * fsize_ / 4096;
		n = (n + inopb_ - 1) / inopb_ * inopb_;
		return (uint32_t)std::max<uint64_t>(n, inopb_);
	};
	if (p_.frags_per_cg != 0) {
		fpg_ = p_.frags_per_cg;
		if (fpg_ % fpb_ != 0) {
			why = "frags per group must be a multiple of frags per block";
			return false;
		}
	} else {
		// Starts where the free map alone takes half a block and shrinks a block at a time until
		// the header fits. With 16384-byte blocks and 2048-byte fragments that is 65536 fragments:
		// an 8192-byte free map, 32768 default inodes and a 4096-byte inode map. A small image
		// starts from its own size instead.
		fpg_ = (uint32_t)std::min<uint64_t>(total_, 8ull * bsize_ / 2 / fpb_ * fpb_);
		while (fpg_ > fpb_ &&
		    header_bytes(fpg_, p_.inodes_per_cg ? p_.inodes_per_cg : default_ipg(fpg_)) >
			bsize_)
			fpg_ -= fpb_;
	}
	ipg_ = p_.inodes_per_cg ? p_.inodes_per_cg : default_ipg(fpg_);
	// A partly used inode block would leave data_off_ off a block boundary, and alloc_block steps
	// by whole blocks from fragment 0.
	if (ipg_ % inopb_ != 0) {
		why = "inodes per group must be a multiple of inodes per block (" +
		    std::to_string(inopb_) + ")";
		return false;
	}
	// Checked again because a group size given by the caller skipped the shrinking loop.
	uint64_t hb = header_bytes(fpg_, ipg_);
	if (hb > bsize_) {
		why = "a group this large does not fit its header in one block";
		return false;
	}
	cg_size_ = (uint32_t)((hb + fsize_ - 1) / fsize_ * fsize_);
	imap_off_ = cg::header_end;
	if (p_.old_layout) {
		cpg_ = cylinders_per_group(fpg_);
		spc_ = (fpg_ << log2_of(fsize_ / 512)) / cpg_;
		// A cylinder that does not divide into 32-sector tracks is treated as one long track.
		nsect_ = spc_ % 32 == 0 ? 32 : spc_;
		nrpos_ = 8;
		btot_off_ = cg::header_end;
		rot_off_ = btot_off_ + 4 * cpg_;
		imap_off_ = rot_off_ + 2 * cpg_ * nrpos_;
	}
	fmap_off_ = imap_off_ + (ipg_ + 7) / 8;
	if (p_.cluster_sum > 0) {
		csum_off_ = (fmap_off_ + (fpg_ + 7) / 8 + 3) & ~3u;
		cmap_off_ = csum_off_ + 4 * (p_.cluster_sum + 1);
	}
	data_off_ = inode_frag_ + ipg_ * isize_ / fsize_;
	// Also catches a group size of 0, from an image smaller than one block, before the division by
	// fpg_ below.
	if (data_off_ >= fpg_) {
		why = "the group holds no data: too many inodes or too small a group";
		small_ = true;
		return false;
	}
	if (p_.old_layout) {
		// Groups 1..7 of every eight start one block later each, if the group has room.
		if (data_off_ + 8ull * fpb_ <= fpg_) {
			stagger_ = fpb_;
			stagger_mask_ = 0xfffffff8;
		}
	}
	ncg_ = (uint32_t)((total_ + fpg_ - 1) / fpg_);
	// A last group too short for its own metadata and one block is left out.
	if (ncg_ > 1 && total_ - cg_base(ncg_ - 1) < (cg_start(ncg_ - 1) - cg_base(ncg_ - 1)) +
		(uint64_t)data_off_ + fpb_) {
		ncg_--;
		total_ = cg_base(ncg_);
	}
	sum_size_ = (ncg_ * SUMMARY_RECORD + fsize_ - 1) / fsize_ * fsize_;
	sum_frags_ = sum_size_ / fsize_;
	// The summary table takes the first data fragments of group 0.
	sum_addr_ = data_off_;
	// Room for at least one data block after the metadata and summary, which the root directory
	// needs.
	if (ncg_ == 0 || total_ < (uint64_t)data_off_ + sum_frags_ + fpb_) {
		why = "image too small for this geometry";
		small_ = true;
		return false;
	}
	if (!p_.ufs2 && total_ > 0x7fffffffull) {
		why = "UFS1 addresses fragments with 32 bits";
		return false;
	}
	if (p_.image_size > (uint64_t)1 << 40) {
		why = "image too large for the builder";
		return false;
	}
	// Marks every group's superblock gap, header and inode table from cg_start. In a staggered
	// group the fragments between cg_base and cg_start stay free for data.
	used_.assign(total_, 0);
	for (uint32_t g = 0; g < ncg_; g++)
		for (uint64_t f = 0; f < data_off_; f++)
			used_[cg_start(g) + f] = 1;
	for (uint64_t f = 0; f < sum_frags_; f++)
		used_[sum_addr_ + f] = 1;
	data_frags_ = total_ - (uint64_t)ncg_ * data_off_ - sum_frags_;
	cursor_ = 0;
	dirs_per_cg_.assign(ncg_, 0);
	return true;
}

bool
Builder::alloc_block(uint64_t &addr)
{
	// First fit that does not look back: blocks behind cursor_ are not considered again, even if
	// alloc_frags later frees part of one. Callers set why and small_ when this fails.
	for (uint64_t b = cursor_; b + fpb_ <= total_; b += fpb_) {
		bool free = true;
		for (uint32_t i = 0; i < fpb_ && free; i++)
			free = !used_[b + i];
		if (!free)
			continue;
		for (uint32_t i = 0; i < fpb_; i++)
			used_[b + i] = 1;
		cursor_ = b + fpb_;
		addr = b;
		return true;
	}
	return false;
}

bool
Builder::alloc_frags(uint32_t n, uint64_t &addr)
{
	// Packs file tails together in a shared block. With 8 fragments per block, tails of 3 and 4 go
	// to offsets 0 and 3; a tail of 2 no longer fits in the one left, so it opens a new block and
	// that single fragment stays free.
	if (partial_ != 0 && partial_next_ + n <= fpb_) {
		addr = partial_ + partial_next_;
		for (uint32_t i = 0; i < n; i++)
			used_[addr + i] = 1;
		partial_next_ += n;
		return true;
	}
	uint64_t b;
	if (!alloc_block(b))
		return false;
	// alloc_block marked the whole block. Handing back the rest lets write_groups count it as free
	// fragments, while cursor_ has already moved on, so alloc_block cannot take it a second time.
	for (uint32_t i = n; i < fpb_; i++)
		used_[b + i] = 0;
	partial_ = b;
	partial_next_ = n;
	addr = b;
	return true;
}

uint8_t *
Builder::inode_ptr(uint32_t ino)
{
	uint32_t g = ino / ipg_;
	// Inode blocks follow each other from inode_frag_ on. With ipg_ 1024 and inopb_ 64, inode 1100
	// is number 76 of group 1: the second inode block, slot 12.
	uint64_t blk = cg_start(g) + inode_frag_ + (uint64_t)((ino % ipg_) / inopb_) * fpb_;
	return img_.data() + blk * fsize_ + (ino % inopb_) * isize_;
}

bool
Builder::write_indirect(int level, uint64_t first, const std::string &data,
    const std::vector<bool> &present, uint64_t &addr, uint64_t &frags)
{
	// Logical blocks covered by one pointer at this level: 1 at level 1, nindir_ at level 2,
	// nindir_ squared at level 3.
	uint64_t span = 1;
	for (int i = 1; i < level; i++)
		span *= nindir_;
	uint64_t nlbn = present.size();
	bool any = false;
	for (uint64_t l = first; l < std::min<uint64_t>(nlbn, first + span * nindir_) && !any; l++)
		any = present[l];
	// A range with no stored block becomes a hole: address 0, no indirect block and no space
	// charged, which is still success.
	addr = 0;
	if (!any)
		return true;
	// The pointer block is taken before its children, so it lies ahead of them in the image.
	if (!alloc_block(addr))
		return false;
	frags += fpb_;
	uint8_t *ib = img_.data() + addr * fsize_;
	for (uint32_t i = 0; i < nindir_; i++) {
		uint64_t cf = first + i * span;
		if (cf >= nlbn)
			break;
		uint64_t child = 0;
		if (level == 1) {
			if (present[cf]) {
				if (!alloc_block(child))
					return false;
				frags += fpb_;
				size_t off = cf * bsize_;
				// The file's last block may be short, but it still gets a full block here, as only
				// direct blocks use fragments. The remainder reads as zeros because the image
				// starts zeroed and blocks are not reused.
				size_t n = std::min<size_t>(bsize_, data.size() - off);
				memcpy(img_.data() + child * fsize_, data.data() + off, n);
			}
		} else if (!write_indirect(level - 1, cf, data, present, child, frags))
			return false;
		if (ptrsz_ == 8)
			put64(ib, i * 8, child);
		else
			put32(ib, i * 4, (uint32_t)child);
	}
	return true;
}

bool
Builder::write_file(uint8_t *di, const std::string &data, std::string &why, bool dir)
{
	uint64_t size = data.size();
	uint64_t nlbn = (size + bsize_ - 1) / bsize_;
	std::vector<bool> present(nlbn, true);
	if (p_.sparse)
		for (uint64_t l = 0; l + 1 < nlbn; l++) {
			const char *b = data.data() + l * bsize_;
			present[l] = std::any_of(b, b + bsize_, [](char c) { return c != 0; });
		}
	uint64_t frags = 0;
	size_t dir_off = p_.ufs2 ? di2::direct : di1::direct;
	size_t ind_off = p_.ufs2 ? di2::indirect : di1::indirect;
	for (uint64_t l = 0; l < std::min<uint64_t>(nlbn, NDADDR); l++) {
		if (!present[l])
			continue;
		uint64_t len = bsize_;
		// Only the final block can be short; its length is rounded up to fragments. With 2048-byte
		// fragments a tail of 5000 bytes takes 3, or 6144 bytes. A tail that rounds up to a full
		// block goes through alloc_block.
		if (size < (l + 1) * bsize_)
			len = ((size & (bsize_ - 1)) + fsize_ - 1) / fsize_ * fsize_;
		uint64_t addr;
		bool ok = len == bsize_ ? alloc_block(addr) : alloc_frags(len / fsize_, addr);
		if (!ok) {
			why = "file system full";
			small_ = true;
			return false;
		}
		frags += len / fsize_;
		size_t n = std::min<uint64_t>(bsize_, size - l * bsize_);
		memcpy(img_.data() + addr * fsize_, data.data() + l * bsize_, n);
		// A directory's last fragments past its size hold unused 512-byte entries, so
		// that growing inside them never exposes a zero record length before the
		// directory's block is written again.
		for (uint64_t off = n; dir && off + DIRBLKSIZ <= len; off += DIRBLKSIZ)
			put16(img_.data() + addr * fsize_ + off, de::reclen, DIRBLKSIZ);
		if (ptrsz_ == 8)
			put64(di, dir_off + l * 8, addr);
		else
			put32(di, dir_off + l * 4, (uint32_t)addr);
	}
	// Direct blocks cover the first NDADDR logical blocks; each indirect level continues where the
	// one before ended and reaches nindir_ times further.
	uint64_t first = NDADDR, span = nindir_;
	for (int level = 1; level <= NIADDR && first < nlbn; level++) {
		uint64_t addr;
		if (!write_indirect(level, first, data, present, addr, frags)) {
			why = "file system full";
			small_ = true;
			return false;
		}
		if (ptrsz_ == 8)
			put64(di, ind_off + (level - 1) * 8, addr);
		else
			put32(di, ind_off + (level - 1) * 4, (uint32_t)addr);
		first += span;
		span *= nindir_;
	}
	// Leaves small_ unset, since a bigger image would not lengthen the block map.
	if (first < nlbn) {
		why = "file too large for the block map";
		return false;
	}
	// Disk blocks count 512-byte units and include indirect blocks but not holes: one 16384-byte
	// block plus a 3-fragment tail of 2048 each is 11 fragments, or 44.
	uint64_t blocks = frags * (fsize_ / 512);
	if (p_.ufs2)
		put64(di, di2::blocks, blocks);
	else
		put32(di, di1::blocks, (uint32_t)blocks);
	return true;
}

std::string
Builder::directory_data(uint32_t ino)
{
	// Needs assign_inodes to have finished, since it uses the final inode numbers and the
	// parent_ino set there.
	const Node &dir = nodes_[inodes_[ino].entry];
	struct Item {
		uint32_t ino;
		std::string name;
		uint8_t type;
	};
	std::vector<Item> items;
	items.push_back({ino, ".", 4});
	items.push_back({dir.parent_ino, "..", 4});
	for (size_t c : dir.children) {
		const Node &n = nodes_[c];
		std::string name = n.e.path.substr(n.e.path.rfind('/') + 1);
		// The codes are the d_type values of dirent.
		uint8_t t = 0;
		switch (n.e.type) {
		case 'f': t = 8; break;
		case 'd': t = 4; break;
		case 'l': t = 10; break;
		case 'b': t = 6; break;
		case 'c': t = 2; break;
		case 'p': t = 1; break;
		}
		items.push_back({entry_ino_[c], name, t});
	}
	std::string out;
	// The superblock publishes inline_max_ as max_inline_symlink, and FFS reads zero there as the
	// older entry format, with a 16-bit name length and no type byte. Both must follow the same
	// value.
	bool typed = inline_max_ > 0;
	size_t blk_start = 0, last = 0;
	for (const Item &it : items) {
		uint32_t need = dir_entry_size(it.name.size());
		// An entry may not cross a DIRBLKSIZ boundary. With 512-byte blocks filled to 500 and the
		// last entry starting at 480, a 24-byte entry does not fit: the last one's record length
		// becomes 512 - 480 = 32 and the new entry starts at 512.
		if (out.size() + need > blk_start + DIRBLKSIZ) {
			// Close this block: the last entry takes the rest.
			put16((uint8_t *)out.data(), last + de::reclen,
			    blk_start + DIRBLKSIZ - last);
			out.resize(blk_start + DIRBLKSIZ, '\0');
			blk_start += DIRBLKSIZ;
		}
		last = out.size();
		std::string e(need, '\0');
		uint8_t *b = (uint8_t *)e.data();
		put32(b, de::ino, it.ino);
		put16(b, de::reclen, need);
		if (typed) {
			b[de::type] = it.type;
			b[de::namlen] = (uint8_t)it.name.size();
		} else
			put16(b, de::type, it.name.size());
		memcpy(b + de::name, it.name.data(), it.name.size());
		out += e;
	}
	// The final entry is stretched the same way, so record lengths cover every block exactly and
	// the size is a multiple of DIRBLKSIZ, also for a directory with only "." and "..".
	put16((uint8_t *)out.data(), last + de::reclen, blk_start + DIRBLKSIZ - last);
	out.resize(blk_start + DIRBLKSIZ, '\0');
	return out;
}

bool
Builder::assign_inodes(std::vector<Entry> &entries, std::string &why)
{
	// The parent lookup below finds only entries already handled, so a directory must sort before
	// what it contains.
	sort_entries(entries);
	Entry root;
	root.path = "/";
	root.type = 'd';
	root.perm = 0755;
	// A root missing from the input is made up with mode 0755 and the build time.
	root.atime = root.mtime = root.ctime = root.btime = Time{p_.time, 0};
	if (!entries.empty() && entries[0].path == "/") {
		if (entries[0].type != 'd') {
			why = "/: the root must be a directory";
			return false;
		}
		root = entries[0];
		entries.erase(entries.begin());
	}
	nodes_.push_back({root, ROOT_INO, ROOT_INO, {}});
	std::map<std::string, size_t> by_path{{"/", 0}};
	for (Entry &e : entries) {
		if (by_path.count(e.path)) {
			why = e.path + ": named twice";
			return false;
		}
		std::string parent = e.path.substr(0, e.path.rfind('/'));
		if (parent.empty())
			parent = "/";
		auto it = by_path.find(parent);
		if (it == by_path.end() || nodes_[it->second].e.type != 'd') {
			why = e.path + ": parent is not a directory of the image";
			return false;
		}
		std::string name = e.path.substr(e.path.rfind('/') + 1);
		if (name.size() > 255) {
			why = e.path + ": name longer than 255 bytes";
			return false;
		}
		if (p_.old_inodes && (e.uid > 0xffff || e.gid > 0xffff)) {
			why = e.path + ": ids above 65535 need the newer inode format";
			return false;
		}
		size_t idx = nodes_.size();
		// The entry is moved out here, so its path is read back from nodes_ afterwards. The push
		// may also move the vector's storage, which is why nodes are reached by index and not
		// through references.
		nodes_.push_back({std::move(e), 0, 0, {}});
		nodes_[it->second].children.push_back(idx);
		by_path[nodes_[idx].e.path] = idx;
	}
	if (p_.old_inodes && (root.uid > 0xffff || root.gid > 0xffff)) {
		why = "/: ids above 65535 need the newer inode format";
		return false;
	}
	uint64_t max_ino = (uint64_t)ncg_ * ipg_;
	// Slots up to ROOT_INO exist from the start, so the next free inode number is simply
	// inodes_.size().
	inodes_.assign(ROOT_INO + 1, Inode{0, 0});
	entry_ino_.assign(nodes_.size(), 0);
	inodes_[ROOT_INO] = Inode{0, 0};
	entry_ino_[0] = ROOT_INO;
	std::map<uint64_t, uint32_t> host_links;
	for (size_t i = 1; i < nodes_.size(); i++) {
		Node &n = nodes_[i];
		uint32_t ino;
		// Names of one host file share an inode through host_id. Only names present in the list
		// count, so a file with three host links of which two were collected ends up with two.
		auto hl = n.e.host_linked && n.e.type != 'd' ? host_links.find(n.e.host_id)
							     : host_links.end();
		if (hl != host_links.end())
			ino = hl->second;
		else {
			if (inodes_.size() >= max_ino) {
				why = "out of inodes";
				small_ = true;
				return false;
			}
			ino = (uint32_t)inodes_.size();
			inodes_.push_back(Inode{i, 0});
			if (n.e.host_linked && n.e.type != 'd')
				host_links[n.e.host_id] = ino;
		}
		n.ino = ino;
		entry_ino_[i] = ino;
	}
	// Link counts: each name, plus "." and each child's "..".
	for (size_t i = 0; i < nodes_.size(); i++) {
		Node &n = nodes_[i];
		uint32_t ino = entry_ino_[i];
		// A directory with three subdirectories gets 5: its own name, its "." and three "..".
		// Plain files inside it add nothing to it.
		inodes_[ino].nlink++;
		if (n.e.type == 'd') {
			inodes_[ino].nlink++;
			for (size_t c : n.children) {
				nodes_[c].parent_ino = ino;
				if (nodes_[c].e.type == 'd')
					inodes_[ino].nlink++;
			}
		}
	}
	nodes_[0].parent_ino = ROOT_INO;
	// Kept for the group summaries, which write_groups fills without visiting the nodes again.
	for (size_t i = 0; i < nodes_.size(); i++)
		if (nodes_[i].e.type == 'd')
			dirs_per_cg_[entry_ino_[i] / ipg_]++;
	return true;
}

void
Builder::write_inodes(std::string &why, bool &ok)
{
	ok = false;
	for (uint32_t ino = ROOT_INO; ino < inodes_.size(); ino++) {
		const Entry &e = nodes_[inodes_[ino].entry].e;
		uint8_t *di = inode_ptr(ino);
		uint16_t fmt = 0;
		switch (e.type) {
		case 'f': fmt = IFREG; break;
		case 'd': fmt = IFDIR; break;
		case 'l': fmt = IFLNK; break;
		case 'b': fmt = IFBLK; break;
		case 'c': fmt = IFCHR; break;
		case 'p': fmt = IFIFO; break;
		}
		// Mode and link count sit at the same offsets in both inode formats, so the UFS1 names
		// serve for UFS2 as well.
		put16(di, di1::mode, fmt | e.perm);
		put16(di, di1::links, inodes_[ino].nlink);
		// Drawn once per inode in number order, which makes the values repeat for the same seed.
		// Zero is replaced by 1.
		uint32_t gen = (uint32_t)next_rand();
		if (gen == 0)
			gen = 1;
		std::string data;
		if (e.type == 'f')
			data = e.data;
		else if (e.type == 'd')
			data = directory_data(ino);
		else if (e.type == 'l')
			data = e.source;
		if (p_.ufs2) {
			put32(di, di2::owner, e.uid);
			put32(di, di2::group, e.gid);
			put64(di, di2::atime, e.atime.sec);
			put32(di, di2::atime_ns, e.atime.nsec);
			put64(di, di2::mtime, e.mtime.sec);
			put32(di, di2::mtime_ns, e.mtime.nsec);
			put64(di, di2::ctime, e.ctime.sec);
			put32(di, di2::ctime_ns, e.ctime.nsec);
			put64(di, di2::birthtime, e.btime.sec);
			put32(di, di2::birthtime_ns, e.btime.nsec);
			put32(di, di2::generation, gen);
			put32(di, di2::flags, e.flags);
			put64(di, di2::dsize, data.size());
		} else {
			if (p_.old_inodes) {
				// Loses nothing: assign_inodes has refused ids above 16 bits for this format.
				put16(di, di1::old_owner, e.uid);
				put16(di, di1::old_group, e.gid);
			} else {
				put32(di, di1::owner, e.uid);
				put32(di, di1::group, e.gid);
			}
			put32(di, di1::atime, (uint32_t)e.atime.sec);
			put32(di, di1::atime_ns, e.atime.nsec);
			put32(di, di1::mtime, (uint32_t)e.mtime.sec);
			put32(di, di1::mtime_ns, e.mtime.nsec);
			put32(di, di1::ctime, (uint32_t)e.ctime.sec);
			put32(di, di1::ctime_ns, e.ctime.nsec);
			put32(di, di1::generation, gen);
			put32(di, di1::flags, e.flags);
			put64(di, di1::dsize, data.size());
		}
		size_t direct = p_.ufs2 ? di2::direct : di1::direct;
		if (e.type == 'b' || e.type == 'c') {
			// A device number takes the place of the first direct pointer; the inode has no
			// blocks.
			uint32_t dev = make_dev(e.dev_major, e.dev_minor);
			if (p_.ufs2)
				put64(di, direct, dev);
			else
				put32(di, direct, dev);
			continue;
		}
		// A short target lives in the pointer area itself, with a block count of 0. The comparison
		// is strict, so a target of exactly inline_max_ bytes gets a block.
		if (e.type == 'l' && data.size() < inline_max_) {
			memcpy(di + direct, data.data(), data.size());
			continue;
		}
		// An empty file keeps zero pointers and a zero block count, which take_snapshot relies on
		// when it fills such an inode.
		if (!data.empty() && !write_file(di, data, why, e.type == 'd')) {
			why = (e.path == "/" ? std::string("/") : e.path) + ": " + why;
			return;
		}
	}
	ok = true;
}

void
Builder::write_groups()
{
	uint64_t tot[4] = {0, 0, 0, 0};
	uint8_t *sum = img_.data() + sum_addr_ * fsize_;
	for (uint32_t g = 0; g < ncg_; g++) {
		// Maps and counters below are built by setting bits and adding to fields, so the header
		// block must still be all zero here.
		uint8_t *h = img_.data() + (cg_start(g) + hdr_frag_) * fsize_;
		uint64_t nfrags = cg_frags(g);
		put32(h, cg::signature, CG_MAGIC);
		put32(h, cg::old_stamp, (uint32_t)p_.time);
		put32(h, cg::index, g);
		if (!p_.old_layout)
			put64(h, cg::stamp, p_.time);
		else {
			put32(h, cg::old_blocks_per_cyl_off, btot_off_);
			put32(h, cg::old_rotpos_off, rot_off_);
		}
		put32(h, cg::inode_count, ipg_);
		put32(h, cg::inode_map_off, imap_off_);
		put32(h, cg::free_map_off, fmap_off_);
		// Inodes: 0 and 1 are taken in group 0 though never files.
		uint32_t used_inodes = 0;
		int64_t highest = -1;
		for (uint32_t i = 0; i < ipg_; i++) {
			uint64_t ino = (uint64_t)g * ipg_ + i;
			if (ino < inodes_.size()) {
				h[imap_off_ + i / 8] |= 1 << (i % 8);
				used_inodes++;
				highest = i;
			}
		}
		if (p_.ufs2) {
			// Counts the inode blocks up to the highest used inode plus one spare, capped at the
			// group. With 64 per block and highest 100, 100 / 64 + 2 = 3 blocks, or 192 inodes. A
			// group without inodes reports one block.
			uint64_t blocks = highest < 0 ? 1 : (uint64_t)highest / inopb_ + 2;
			put32(h, cg::inited_inodes,
			    (uint32_t)std::min<uint64_t>(ipg_, blocks * inopb_));
		}
		// Free space is counted in two separate ways: wholly free blocks in free_blocks, and free
		// fragments of partly used blocks in free_frags and runs. A fragment is in one or the
		// other, not both.
		uint32_t free_blocks = 0, free_frags = 0, runs[8] = {0};
		uint32_t nblocks = (uint32_t)(nfrags / fpb_);
		std::vector<bool> block_free(nblocks);
		for (uint64_t f = 0; f < nfrags; f++)
			if (!used_[cg_base(g) + f])
				h[fmap_off_ + f / 8] |= 1 << (f % 8);
		for (uint32_t b = 0; b < nblocks; b++) {
			uint32_t nfree = 0, run = 0;
			for (uint32_t i = 0; i < fpb_; i++) {
				bool fr = !used_[cg_base(g) + (uint64_t)b * fpb_ + i];
				nfree += fr;
				// With 8 fragments of which 1-2 and 5-7 are free, runs[2] and runs[3] each grow by
				// one and free_frags by 5. A wholly free block ends with run equal to fpb_ and is
				// not recorded, so 8 does not index past the array.
				if (fr)
					run++;
				else if (run) {
					runs[run]++;
					run = 0;
				}
			}
			if (nfree == fpb_) {
				free_blocks++;
				block_free[b] = true;
				if (p_.old_layout) {
					// Places the free block by its first sector. Block 5 of 8 fragments of 1024
					// bytes starts at sector 80; with 64 sectors per cylinder and 32 per track
					// that is cylinder 1, sector 16, position 16 * 8 / 32 = 4.
					uint32_t d = (b * fpb_) << log2_of(fsize_ / 512);
					uint32_t cyl = d / spc_, r = d % spc_;
					uint32_t pos = (r % nsect_) * nrpos_ / nsect_;
					put32(h, btot_off_ + 4 * cyl, get32(h, btot_off_ + 4 * cyl) + 1);
					size_t rp = rot_off_ + 2 * (cyl * nrpos_ + pos);
					put16(h, rp, get16(h, rp) + 1);
				}
			} else {
				if (run)
					runs[run]++;
				free_frags += nfree;
			}
		}
		for (uint32_t k = 1; k < 8; k++)
			put32(h, cg::frag_runs + 4 * k, runs[k]);
		if (p_.cluster_sum > 0) {
			put32(h, cg::cluster_sum_off, csum_off_);
			put32(h, cg::cluster_map_off, cmap_off_);
			put32(h, cg::cluster_blocks, nblocks);
			std::vector<uint32_t> counts(p_.cluster_sum + 1);
			uint32_t run = 0;
			// Runs one past the last block so that a run reaching the end of the group is counted
			// too.
			for (uint32_t b = 0; b <= nblocks; b++) {
				if (b < nblocks && block_free[b]) {
					h[cmap_off_ + b / 8] |= 1 << (b % 8);
					run++;
				} else if (run) {
					// The last slot collects all longer runs: with cluster_sum 7, a run of 20 free
					// blocks counts in slot 7.
					counts[std::min<uint32_t>(run, p_.cluster_sum)]++;
					run = 0;
				}
			}
			for (int k = 1; k <= p_.cluster_sum; k++)
				put32(h, csum_off_ + 4 * k, counts[k]);
		}
		// The same four numbers, in this order, go to the group header, the summary table and the
		// superblock totals, which must agree.
		uint32_t rec[4] = {dirs_per_cg_[g], free_blocks, ipg_ - used_inodes, free_frags};
		for (int k = 0; k < 4; k++) {
			put32(h, cg::summary + 4 * k, rec[k]);
			put32(sum, g * SUMMARY_RECORD + 4 * k, rec[k]);
			tot[k] += rec[k];
		}
	}
	uint8_t *s = img_.data() + sboff_;
	for (int k = 0; k < 4; k++) {
		if (!p_.old_layout)
			put64(s, sb::totals + 8 * k, tot[k]);
		put32(s, sb::old_totals + 4 * k, (uint32_t)tot[k]);
	}
}

void
Builder::write_superblock()
{
	uint8_t *s = img_.data() + sboff_;
	put32(s, sb::cg_hdr_frag, hdr_frag_);
	put32(s, sb::cg_inode_frag, inode_frag_);
	put32(s, sb::old_cg_stagger, stagger_);
	put32(s, sb::old_cg_stagger_mask, stagger_mask_);
	put32(s, sb::old_stamp, (uint32_t)p_.time);
	put32(s, sb::cg_count, ncg_);
	put32(s, sb::block_size, bsize_);
	put32(s, sb::frag_size, fsize_);
	put32(s, sb::frags_per_block, fpb_);
	put32(s, sb::reserve_pct, p_.reserve_pct);
	put32(s, sb::block_mask, ~(bsize_ - 1));
	put32(s, sb::frag_mask, ~(fsize_ - 1));
	put32(s, sb::block_shift, log2_of(bsize_));
	put32(s, sb::frag_size_shift, log2_of(fsize_));
	// A quarter of a group's blocks, but at least 1 for very small groups.
	put32(s, sb::max_blocks_per_group, std::max<uint32_t>(1, fpg_ / fpb_ / 4));
	put32(s, sb::fragshift, fragshift_);
	put32(s, sb::frag_to_dev_shift, log2_of(fsize_ / 512));
	put32(s, sb::sb_size, sb_size_);
	put32(s, sb::ptrs_per_block, nindir_);
	put32(s, sb::inodes_per_block, inopb_);
	put32(s, sb::alloc_policy, p_.policy);
	put32(s, sb::summary_size, sum_size_);
	put32(s, sb::cg_size, cg_size_);
	put32(s, sb::inodes_per_cg, ipg_);
	put32(s, sb::frags_per_cg, fpg_);
	s[sb::clean] = CLEAN_NOW;
	put32(s, sb::max_block_size, bsize_);
	put64(s, sb::sb_location, sboff_);
	put64(s, sb::stamp, p_.time);
	put64(s, sb::total_frags, total_);
	put64(s, sb::data_frags, data_frags_);
	put64(s, sb::summary_addr, sum_addr_);
	put32(s, sb::avg_file_size, 16384);
	put32(s, sb::avg_files_per_dir, 64);
	put32(s, sb::feature_flags, p_.softdep ? FSF_SOFTDEP : 0);
	put32(s, sb::cluster_sum_size, p_.cluster_sum);
	put32(s, sb::max_inline_symlink, inline_max_);
	put32(s, sb::old_inode_format, p_.old_inodes ? 1 : 2);
	// Largest file: what the block map reaches, in bytes.
	unsigned __int128 blocks = NDADDR, span = 1;
	for (int i = 0; i < NIADDR; i++) {
		span *= nindir_;
		blocks += span;
	}
	// With 4096-byte blocks and 8-byte pointers, nindir_ is 512 and the map reaches 12 + 512 +
	// 262144 + 134217728 blocks, for a limit of 550831702015 bytes. The result is capped at the
	// largest signed 64-bit value.
	unsigned __int128 bytes = blocks * bsize_ - 1;
	uint64_t maxfile = bytes > (unsigned __int128)INT64_MAX ? INT64_MAX : (uint64_t)bytes;
	put64(s, sb::max_file_size, maxfile);
	put64(s, sb::block_offset_mask, bsize_ - 1);
	put64(s, sb::frag_offset_mask, fsize_ - 1);
	put32(s, sb::signature, p_.ufs2 ? UFS2_MAGIC : UFS1_MAGIC);
	if (!p_.ufs2) {
		// The 32-bit fields of the old layout, kept true for readers of either.
		put32(s, sb::old_total_frags, (uint32_t)total_);
		put32(s, sb::old_data_frags, (uint32_t)data_frags_);
		put32(s, sb::old_summary_addr, (uint32_t)sum_addr_);
		put32(s, sb::old_sector_interleave, 1);
		put32(s, sb::old_postbl_format, 1);
		if (p_.old_layout) {
			// Only the 32-bit fields: the 64-bit ones are derived when read, and
			// the feature flags live in the flag byte.
			s[sb::old_flag_byte] = p_.softdep ? FSF_SOFTDEP : 0;
			// Clears 64-bit values stored earlier in this method, so it has to stay after them.
			for (size_t o = sb::sb_location; o < sb::pending_inodes + 4; o++)
				s[o] = 0;
			put32(s, sb::feature_flags, 0);
			put32(s, sb::old_sectors, nsect_);
			put32(s, sb::old_sectors_per_track, nsect_);
			put32(s, sb::old_sectors_per_cyl, spc_);
			put32(s, sb::old_ncyl, cpg_);
			put32(s, sb::old_nrpos, nrpos_);
		} else {
			s[sb::old_flag_byte] = FSF_NEW_LAYOUT;
			// Without rotational tables a group is described as one cylinder with a single track
			// holding all its sectors.
			uint32_t spc = fpg_ << log2_of(fsize_ / 512);
			put32(s, sb::old_sectors, spc);
			put32(s, sb::old_sectors_per_track, spc);
			put32(s, sb::old_sectors_per_cyl, spc);
			put32(s, sb::old_ncyl, 1);
			put32(s, sb::old_nrpos, 1);
		}
	}
}

bool
Builder::run(std::vector<Entry> entries, Geometry *geom, std::string &why)
{
	// A xorshift generator stuck at zero would return only zeros, so seed 0 is replaced by a fixed
	// constant.
	rng_ = p_.seed ? p_.seed : 0x9e3779b97f4a7c15ull;
	if (!geometry(why))
		return false;
	// Later steps count on zeroed storage for holes, padding and bitmaps. The size is used only
	// after geometry has accepted it.
	img_.assign(p_.image_size, 0);
	if (!assign_inodes(entries, why))
		return false;
	if (p_.snapshots.size() > MAX_SNAPSHOTS) {
		why = "more than 20 snapshots";
		return false;
	}
	// Has to be taken here: used_ now holds just metadata and the summary, and write_inodes starts
	// adding file blocks.
	meta_ = used_;
	bool ok;
	write_inodes(why, ok);
	if (!ok)
		return false;
	// Each snapshot sees the blocks of those before it as snapshot-owned, and all must be
	// allocated before write_groups counts free space.
	for (const SnapshotSpec &sp : p_.snapshots)
		if (!take_snapshot(sp, why))
			return false;
	write_superblock();
	// Follows write_superblock, which in the old layout zeroes a range of the superblock.
	for (size_t i = 0; i < snap_inos_.size(); i++)
		put32(img_.data() + sboff_, sb::snapshot_inodes + 4 * i, snap_inos_[i]);
	write_groups();
	if (geom) {
		*geom = Geometry{ncg_, fpg_, ipg_, inopb_, cg_size_, hdr_frag_, inode_frag_,
		    sb_size_, sum_size_, total_, data_frags_, sum_addr_, sboff_,
		    (uint64_t)std::count(used_.begin(), used_.end(), 0),
		    (uint64_t)ncg_ * ipg_ - inodes_.size()};
	}
	return true;
}

bool
Builder::take_snapshot(const SnapshotSpec &spec, std::string &why)
{
	uint32_t ino = 0;
	// Starts past the root, so ino stays 0 when the path is not found.
	for (size_t i = 1; i < nodes_.size(); i++)
		if (nodes_[i].e.path == spec.path)
			ino = entry_ino_[i];
	if (ino == 0 || nodes_[inodes_[ino].entry].e.type != 'f' ||
	    !nodes_[inodes_[ino].entry].e.data.empty()) {
		why = spec.path + ": a snapshot must name an empty regular file of the image";
		return false;
	}
	for (uint32_t s : snap_inos_)
		if (s == ino) {
			why = spec.path + ": already a snapshot";
			return false;
		}
	uint64_t nblocks = (total_ + fpb_ - 1) / fpb_;
	if (snap_owned_.empty())
		snap_owned_.assign(nblocks, 0);
	// The moment the snapshot stands for: which blocks are free, which hold data.
	std::vector<uint8_t> was_free(nblocks), data_blk(nblocks);
	uint64_t prior = 0;
	for (uint64_t n = 0; n < nblocks; n++) {
		bool any = false, meta = false;
		for (uint64_t f = n * fpb_; f < std::min<uint64_t>(total_, (n + 1) * fpb_); f++) {
			any |= used_[f] != 0;
			meta |= meta_[f] != 0;
		}
		was_free[n] = !any;
		// Blocks that may be copied: in use, without metadata and not held by an earlier snapshot.
		// A block shared by several file tails counts as a whole.
		data_blk[n] = any && !meta && !snap_owned_[n];
		prior += snap_owned_[n];
	}
	// Its own blocks depend on the hint list's length, which counts them: iterate.
	uint64_t copies = 0;
	for (uint64_t n = 0; n < nblocks && copies < spec.copies; n++)
		copies += data_blk[n];
	uint64_t hint_blocks = 1, ind = 0, ind2 = 0, lbns = 0;
	for (int round = 0; round < 8; round++) {
		// With 16384-byte blocks, 8-byte pointers, 10000 blocks, 3000 copies and no earlier
		// snapshot, round one counts 1 + 3000 + 1 + 1 + 5 = 3008 values, or 24064 bytes, so 2 hint
		// blocks. Round two counts 3009, still 2 blocks, and the loop ends.
		lbns = nblocks + hint_blocks;
		uint64_t past = lbns > NDADDR ? lbns - NDADDR : 0;
		uint64_t single = std::min<uint64_t>(past, nindir_);
		uint64_t dbl = past - single;
		if (dbl > (uint64_t)nindir_ * nindir_) {
			why = spec.path + ": file system too large for a builder snapshot";
			return false;
		}
		ind = single ? 1 : 0;
		ind2 = dbl ? 1 + (dbl + nindir_ - 1) / nindir_ : 0;
		uint64_t count = 1 + prior + copies + hint_blocks + ind + ind2;
		uint64_t need = (count * 8 + bsize_ - 1) / bsize_;
		if (need == hint_blocks)
			break;
		hint_blocks = need;
	}
	// The inode's direct pointers are all filled from ptr below, which needs at least NDADDR
	// entries.
	if (nblocks < NDADDR) {
		why = spec.path + ": file system too small for a snapshot";
		small_ = true;
		return false;
	}
	std::vector<uint64_t> ptr(lbns, 0);
	std::vector<uint64_t> own;
	// Records each block in own, from which the ownership marks and the inode's block count are
	// made; a block taken directly with alloc_block would be missing from both.
	auto take = [&](uint64_t &addr) {
		if (!alloc_block(addr)) {
			why = spec.path + ": file system full";
			small_ = true;
			return false;
		}
		own.push_back(addr / fpb_);
		return true;
	};
	uint64_t left = copies;
	for (uint64_t n = 0; n < nblocks && left > 0; n++) {
		if (!data_blk[n])
			continue;
		uint64_t a;
		if (!take(a))
			return false;
		// The copy is taken from the finished file data, so write_inodes must have run.
		memcpy(img_.data() + a * fsize_, img_.data() + n * fpb_ * fsize_, bsize_);
		ptr[n] = a;
		left--;
	}
	for (uint64_t l = nblocks; l < lbns; l++) {
		uint64_t a;
		if (!take(a))
			return false;
		ptr[l] = a;
	}
	uint64_t ind_addr = 0, ind2_addr = 0;
	std::vector<uint64_t> ind2_children;
	if (ind && !take(ind_addr))
		return false;
	if (ind2) {
		if (!take(ind2_addr))
			return false;
		ind2_children.resize(ind2 - 1);
		for (uint64_t &c : ind2_children)
			if (!take(c))
				return false;
	}
	// Marked only after everything is taken, so that the pointers and hints below include the
	// snapshot's own indirect and hint blocks.
	for (uint64_t b : own)
		snap_owned_[b] = 1;
	std::vector<uint64_t> hints;
	for (uint64_t n = 0; n < nblocks; n++) {
		// FFS reads pointer 2 as a block belonging to a snapshot, 1 as one that was free at the
		// time, and 0 as not copied, to be read from the live file system. The ownership test
		// comes first because this snapshot's own blocks were also free when was_free was filled.
		if (snap_owned_[n])
			ptr[n] = 2;
		else if (was_free[n])
			ptr[n] = 1;
		if (snap_owned_[n])
			hints.push_back(n);
	}
	// The hint list just past the image: its count, then the held blocks ascending.
	std::vector<uint8_t> list((size_t)hint_blocks * bsize_, 0);
	// The count includes its own slot: three held blocks store 4, followed by the three block
	// numbers.
	put64(list.data(), 0, hints.size() + 1);
	for (size_t i = 0; i < hints.size(); i++)
		put64(list.data(), 8 * (i + 1), hints[i]);
	for (uint64_t l = nblocks; l < lbns; l++)
		memcpy(img_.data() + ptr[l] * fsize_, list.data() + (l - nblocks) * bsize_, bsize_);
	auto put_ptr = [&](uint8_t *base, uint64_t i, uint64_t v) {
		if (ptrsz_ == 8)
			put64(base, i * 8, v);
		else
			put32(base, i * 4, (uint32_t)v);
	};
	uint8_t *di = inode_ptr(ino);
	size_t doff = p_.ufs2 ? di2::direct : di1::direct;
	size_t ioff = p_.ufs2 ? di2::indirect : di1::indirect;
	for (uint64_t l = 0; l < NDADDR; l++)
		put_ptr(di + doff, l, ptr[l]);
	if (ind) {
		put_ptr(di + ioff, 0, ind_addr);
		uint8_t *ib = img_.data() + ind_addr * fsize_;
		for (uint64_t i = 0; i < nindir_ && NDADDR + i < lbns; i++)
			put_ptr(ib, i, ptr[NDADDR + i]);
	}
	if (ind2) {
		put_ptr(di + ioff, 1, ind2_addr);
		uint8_t *top = img_.data() + ind2_addr * fsize_;
		// The first logical block beyond the single indirect range; each child of the double
		// indirect block covers nindir_ more.
		uint64_t first = NDADDR + (uint64_t)nindir_;
		for (size_t c = 0; c < ind2_children.size(); c++) {
			put_ptr(top, c, ind2_children[c]);
			uint8_t *ib = img_.data() + ind2_children[c] * fsize_;
			for (uint64_t i = 0; i < nindir_; i++) {
				uint64_t l = first + c * nindir_ + i;
				if (l < lbns)
					put_ptr(ib, i, ptr[l]);
			}
		}
	}
	// The file is as long as the file system plus the hint list, although only the blocks in own
	// take space.
	uint64_t size = nblocks * bsize_ + (hints.size() + 1) * 8;
	uint64_t blocks = (uint64_t)own.size() * fpb_ * (fsize_ / 512);
	if (p_.ufs2) {
		put64(di, di2::dsize, size);
		put64(di, di2::blocks, blocks);
		put32(di, di2::flags, get32(di, di2::flags) | SF_SNAPSHOT);
	} else {
		put64(di, di1::dsize, size);
		put32(di, di1::blocks, (uint32_t)blocks);
		put32(di, di1::flags, get32(di, di1::flags) | SF_SNAPSHOT);
	}
	snap_inos_.push_back(ino);
	return true;
}

} // namespace

bool
parse_snapshot_spec(const std::string &arg, SnapshotSpec &out, std::string &why)
{
	out = SnapshotSpec{};
	// Splits at the first colon, so a path containing a colon cannot be given. With no colon the
	// whole argument is the path and copies keeps its default.
	size_t colon = arg.find(':');
	out.path = arg.substr(0, colon);
	if (out.path.empty() || out.path[0] != '/' || out.path == "/") {
		why = "--snapshot: " + arg + ": not an absolute path of a file";
		return false;
	}
	if (colon == std::string::npos)
		return true;
	std::string opt = arg.substr(colon + 1);
	const std::string key = "copies=";
	char *end = nullptr;
	// strtoull alone would accept leading spaces or a sign, so the first character must be a
	// digit.
	if (opt.compare(0, key.size(), key) != 0 || opt.size() == key.size() ||
	    !isdigit((unsigned char)opt[key.size()])) {
		why = "--snapshot: " + arg + ": expected PATH[:copies=N]";
		return false;
	}
	unsigned long long n = strtoull(opt.c_str() + key.size(), &end, 10);
	// Refuses trailing characters and anything beyond 32 bits. On overflow strtoull returns its
	// maximum, which is caught here too.
	if (*end != 0 || n > 0xffffffffull) {
		why = "--snapshot: " + arg + ": expected PATH[:copies=N]";
		return false;
	}
	out.copies = (uint32_t)n;
	return true;
}

bool
build_image(const BuildParams &p, std::vector<Entry> entries, std::vector<uint8_t> &image,
    Geometry *geom, std::string &why)
{
	Builder b(p, image);
	return b.run(std::move(entries), geom, why);
}

bool
fit_image_size(BuildParams &p, const std::vector<Entry> &entries, std::string &why)
{
	// A first guess below what the entries need: their data in fragments, their names
	// and an inode table at the default density; then grow until the image holds them.
	uint64_t fsize = p.frag_size ? p.frag_size : 1, need = 0;
	for (const Entry &e : entries) {
		uint64_t n = e.type == 'f' ? e.data.size() : e.type == 'l' ? e.source.size() : 0;
		need += (n + fsize - 1) / fsize * fsize + e.path.size() + 16;
	}
	need += need * (uint64_t)std::max(p.reserve_pct, 0) / 100;
	const uint64_t step = 64 << 10;
	uint64_t inodes = entries.size() + ROOT_INO + 1;
	// Spare inodes that must remain free in the result: a share of those needed, with a fixed
	// minimum.
	uint64_t margin = std::max<uint64_t>(FIT_INODE_MARGIN_MIN, inodes / FIT_INODE_MARGIN_DIV);
	uint64_t size = std::max<uint64_t>(need, (inodes + margin) * 4096);
	// Sizes are multiples of 65536 bytes and start at no less than four of them.
	size = std::max<uint64_t>((size + step - 1) / step * step, 4 * step);
	for (int tries = 0; tries < 100; tries++) {
		BuildParams q = p;
		q.image_size = size;
		std::vector<uint8_t> img;
		Geometry g{};
		Builder b(q, img);
		// Each try is a full build on a copy of the entries. Growth by a quarter, rounded up to a
		// step, follows only when space was the problem: 262144 becomes 327680. Other errors end
		// the search with why set.
		if (!b.run(entries, &g, why)) {
			if (!b.too_small())
				return false;
			size = (size + size / 4 + step - 1) / step * step;
			continue;
		}
		// What an unprivileged writer may not use stays free, and one block more; so
		// do a margin of inodes.
		uint64_t fpb = q.block_size / fsize;
		// With 10000 data fragments, 8 percent reserve and 8 fragments per block this asks for 800
		// + 8 = 808 free.
		int64_t want_frags = (int64_t)((g.data_frags * (uint64_t)std::max(q.reserve_pct, 0) + 99) / 100 + fpb);
		int64_t short_frags = want_frags - (int64_t)g.free_frags;
		int64_t short_inodes = (int64_t)margin - (int64_t)g.free_inodes;
		if (short_frags <= 0 && short_inodes <= 0) {
			p.image_size = size;
			return true;
		}
		// A sixteenth at least, so the size goes up with every try even when the shortage is tiny.
		uint64_t grow = size / 16;
		// Scaled up because the added space has a reserve of its own: 920 missing fragments of
		// 2048 bytes at 8 percent become 2048000 bytes.
		if (short_frags > 0)
			grow = std::max<uint64_t>(grow, (uint64_t)short_frags * fsize * 100 /
			    (uint64_t)(100 - std::max(q.reserve_pct, 0)));
		// Converts missing inodes to bytes through the group's own density, since inodes only come
		// with whole stretches of group.
		if (short_inodes > 0)
			grow = std::max<uint64_t>(grow, (uint64_t)short_inodes *
			    ((uint64_t)g.frags_per_cg * fsize / g.inodes_per_cg));
		size = (size + grow + step - 1) / step * step;
	}
	why = "no size found that holds the input";
	return false;
}

bool
load_sources(std::vector<Entry> &entries, std::string &why)
{
	for (Entry &e : entries) {
		// Skips entries that already carry contents. A link's source is its target text, not a
		// file to open, so only regular files are read.
		if (e.type != 'f' || e.have_data)
			continue;
		e.have_data = true;
		// A regular file without a source stays empty.
		if (e.source.empty())
			continue;
		std::ifstream in(e.source, std::ios::binary);
		if (!in) {
			why = e.source + ": cannot read";
			return false;
		}
		std::ostringstream ss;
		ss << in.rdbuf();
		e.data = ss.str();
	}
	return true;
}

static Time
ts_of(const struct timespec &t)
{
	return Time{(int64_t)t.tv_sec, (int32_t)t.tv_nsec};
}

static bool
walk_tree(const std::string &host, const std::string &img, std::vector<Entry> &out,
    std::string &why)
{
	DIR *d = opendir(host.c_str());
	if (!d) {
		why = host + ": cannot open directory";
		return false;
	}
	// All names are read and the directory closed before descending, so deep trees do not pile up
	// open handles. Sorting keeps the order independent of readdir.
	std::vector<std::string> names;
	while (struct dirent *de = readdir(d)) {
		std::string n = de->d_name;
		if (n != "." && n != "..")
			names.push_back(n);
	}
	closedir(d);
	std::sort(names.begin(), names.end());
	for (const std::string &n : names) {
		std::string hp = host + "/" + n, ip = (img == "/" ? "" : img) + "/" + n;
		struct stat st;
		// lstat describes a link itself, so links are stored as links and not followed.
		if (lstat(hp.c_str(), &st) != 0) {
			why = hp + ": cannot stat";
			return false;
		}
		Entry e;
		e.path = ip;
		e.perm = st.st_mode & 07777;
		e.uid = st.st_uid;
		e.gid = st.st_gid;
		e.atime = ts_of(st.st_atim);
		e.mtime = ts_of(st.st_mtim);
		e.ctime = ts_of(st.st_ctim);
		// The stat structure gives no birth time here, so the modification time stands in.
		e.btime = e.mtime;
		switch (st.st_mode & S_IFMT) {
		case S_IFREG:
			e.type = 'f';
			e.source = hp;
			// Joins device and inode number so that names of one file match in assign_inodes. Only
			// regular files get it; other hard-linked types become separate inodes.
			e.host_id = ((uint64_t)st.st_dev << 40) ^ (uint64_t)st.st_ino;
			e.host_linked = st.st_nlink > 1;
			break;
		case S_IFDIR: e.type = 'd'; break;
		case S_IFLNK: {
			e.type = 'l';
			std::string t(4096, '\0');
			// readlink adds no terminating zero, so the returned length sets the string's size.
			ssize_t k = readlink(hp.c_str(), t.data(), t.size());
			if (k <= 0) {
				why = hp + ": cannot read link";
				return false;
			}
			t.resize(k);
			e.source = t;
			break;
		}
		case S_IFBLK:
		case S_IFCHR:
			e.type = S_ISBLK(st.st_mode) ? 'b' : 'c';
			e.dev_major = major(st.st_rdev);
			e.dev_minor = minor(st.st_rdev);
			break;
		case S_IFIFO: e.type = 'p'; break;
		default:
			why = hp + ": sockets cannot be stored";
			return false;
		}
		// A directory is added before its contents.
		out.push_back(e);
		if (e.type == 'd' && !walk_tree(hp, ip, out, why))
			return false;
	}
	return true;
}

bool
read_tree(const std::string &dir, std::vector<Entry> &out, std::string &why)
{
	// Describes only what lies below dir; the directory's own owner, mode and times are not
	// recorded.
	return walk_tree(dir, "/", out, why);
}

void
merge_entries(std::vector<Entry> &base, const std::vector<Entry> &over)
{
	for (const Entry &o : over) {
		// Replaces the whole entry of the same path, keeping its position. If over names a path
		// twice, the later one wins. Entries below a replaced path are left in place.
		auto it = std::find_if(base.begin(), base.end(),
		    [&](const Entry &b) { return b.path == o.path; });
		if (it == base.end())
			base.push_back(o);
		else
			*it = o;
	}
}

std::vector<std::string>
expected_manifest(const BuildParams &p, std::vector<Entry> entries)
{
	sort_entries(entries);
	if (entries.empty() || entries[0].path != "/") {
		Entry root;
		root.path = "/";
		root.type = 'd';
		root.perm = 0755;
		root.atime = root.mtime = root.ctime = root.btime = Time{p.time, 0};
		entries.insert(entries.begin(), root);
	}
	std::vector<std::string> out;
	// A copy, as the fields are changed to what the image can hold.
	for (Entry e : entries) {
		for (const SnapshotSpec &sp : p.snapshots)
			if (sp.path == e.path) {
				e.flags |= SF_SNAPSHOT;
				e.snapshot = true;
			}
		if (!p.ufs2) {
			// UFS1 keeps 32-bit seconds and no birth time.
			for (Time *t : {&e.atime, &e.mtime, &e.ctime})
				t->sec = (int32_t)(uint32_t)t->sec;
			e.btime = Time{};
		}
		out.push_back(format_entry(e));
	}
	return out;
}

} // namespace ffstool
