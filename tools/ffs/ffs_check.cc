/*
 * Checks a UFS1 or UFS2 image held in memory against its own metadata, and can also list its
 * contents or read one file or snapshot out of it. A Checker first locates and validates the
 * superblock, then the group headers, then walks each initialised inode's block map, recording in
 * per-fragment arrays who holds what. Later passes compare those records with directory entries,
 * link counts, free maps and summaries. Each pass relies on bounds established by the one before,
 * so the order in prepare() and run() matters. Damage becomes findings in a CheckResult; whatever
 * cannot be read is skipped or ends the run.
 */
#include "ffs_check.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>

#include "ffs_layout.h"
#include "manifest.h"

namespace ffstool {

std::string
Finding::line() const
{
	return code + (severity == Severity::error ? " error: " : " leak: ") + detail;
}

// Gives 0 with no findings, 1 when there are only leaks and 2 as soon as one error is present,
// whatever the order of the findings.
int
CheckResult::exit_code() const
{
	int rc = 0;
	for (const Finding &f : findings)
		rc = std::max(rc, f.severity == Severity::error ? 2 : 1);
	return rc;
}

bool
CheckResult::has(const std::string &code) const
{
	return std::any_of(findings.begin(), findings.end(),
	    [&](const Finding &f) { return f.code == code; });
}

namespace {

// A finding that a crash may leave behind (lost space, stale counts) is a leak when the
// caller allows leaks; everything else is an error.
enum Kind { HARD, LEAKABLE };

// What the checker learned about one inode. check_inodes() fills in the upper fields and the block
// map, check_directory() adds refs, names and parent, and check_tree() compares the two halves. An
// inode that was never accepted keeps these defaults, so in_use == false covers free,
// uninitialised and unreadable inodes alike.
struct InodeInfo {
	bool in_use = false;
	uint16_t mode = 0;
	int32_t links = 0;
	uint64_t size = 0;
	uint32_t refs = 0;       // directory entries naming it, "." and ".." included
	uint32_t names = 0;      // entries other than "." and ".."
	// Stays 0 while no name has been found, which check_tree() takes as "nothing to compare with".
	// The root is given itself as parent.
	uint32_t parent = 0;     // the directory of its (first) name
	std::vector<uint64_t> lbn_addr;  // data block addresses by logical block, 0 = hole
	bool map_ok = true;      // its block map could be walked
	bool snapshot = false;   // its pointers 1 .. frags per block - 1 are markers
	std::vector<uint8_t> marks;      // snapshot: the marker by logical block, 0 = none
};

// One instance serves one run(), view() or cat(): lists such as unmapped_ and second_names_ grow
// during the passes and are not cleared. The image, the options and the result are borrowed, not
// copied, so they must outlive the object.
class Checker {
public:
	Checker(const uint8_t *img, size_t size, const CheckOptions &opt, CheckResult &r)
	    : img_(img), size_(size), opt_(opt), r_(r)
	{
	}
	void run();
	bool view(const std::string &path, std::vector<uint8_t> &out, std::vector<uint64_t> *ptrs,
	    std::string &why);
	bool cat(const std::string &path, std::vector<uint8_t> &out, std::string &why);

private:
	uint32_t resolve(const std::string &path);
	bool prepare();
	uint32_t lookup(uint32_t dir, const std::string &name);
	void check_snapshots();
	// Records a finding. A LEAKABLE one is lowered to a leak only when the caller set allow_leaks;
	// otherwise it counts as an error like a HARD one.
	void report(Kind k, const char *code, const std::string &detail)
	{
		r_.findings.push_back({code,
		    k == LEAKABLE && opt_.allow_leaks ? Severity::leak : Severity::error, detail});
	}
	// Formats through a fixed buffer; snprintf cuts text that would pass 511 characters. Arguments
	// go through C varargs, so strings must be passed as c_str().
	template <typename... A> std::string fmt(const char *f, A... a)
	{
		char buf[512];
		snprintf(buf, sizeof buf, f, a...);
		return buf;
	}
	bool find_superblock();
	bool check_geometry();
	void import_old();
	bool load_groups();
	void check_inodes();
	void walk_map(uint32_t ino, InodeInfo &in, const uint8_t *di);
	bool walk_indirect(uint32_t ino, InodeInfo &in, int level, uint64_t addr, uint64_t first,
	    uint64_t nlbn, uint64_t &frags, int depth);
	bool claim(uint32_t ino, uint64_t addr, uint32_t n, const char *what);
	void check_directories();
	void check_directory(uint32_t ino);
	void check_tree();
	void recount();
	void check_rotational(uint32_t g, const uint8_t *h, const std::vector<bool> &bfree);
	void build_manifest();
	std::string read_file(const InodeInfo &in, uint64_t limit);
	const uint8_t *dinode(uint32_t ino) const;
	// First fragment of group g's metadata, not of the group itself, which begins at g * fpg_. On
	// UFS1 the metadata is shifted by the stagger: with 2048 fragments a group, stagger 16 and
	// mask 0xffffffe0, group 33 gives 33 * 2048 + 16 * 1 = 67600. Usable only after
	// check_geometry() has read the stagger fields.
	uint64_t cg_start(uint32_t g) const
	{
		uint64_t s = (uint64_t)g * fpg_;
		if (!ufs2_)
			s += (uint64_t)stagger_ * (g & ~stagger_mask_);
		return s;
	}
	// In a snapshot, values below a block's fragments are markers, and 1 and 2 always
	// are (with one or two fragments a block they would name boot-area metadata).
	bool is_marker(uint64_t p) const { return p != 0 && (p < fpb_ || p <= 2); }
	// Reads entry i of a pointer array in the width of the flavour, 8 bytes on UFS2 and 4 on UFS1.
	// The same reader serves inode pointer areas and indirect blocks.
	uint64_t get_ptr(const uint8_t *p, size_t i) const
	{
		return ufs2_ ? get64(p, i * 8) : get32(p, i * 4);
	}

	const uint8_t *img_;
	size_t size_;
	const CheckOptions &opt_;
	CheckResult &r_;

	// A private copy, because import_old() writes derived fields into it and the image is const.
	std::vector<uint8_t> sb_;  // fs_sb_size bytes, 64-bit fields derived for old UFS1
	bool ufs2_ = false, new_layout_ = true, typed_dirs_ = true;
	int64_t sbloc_ = -1;
	uint32_t bsize_ = 0, fsize_ = 0, fpb_ = 0, fragshift_ = 0, ncg_ = 0, ipg_ = 0, fpg_ = 0,
		 inopb_ = 0, isize_ = 0, nindir_ = 0, cgsize_ = 0, hdr_frag_ = 0, inode_frag_ = 0,
		 stagger_ = 0, stagger_mask_ = 0, inline_max_ = 0, devshift_ = 0;
	uint64_t total_ = 0, sum_addr_ = 0, sum_size_ = 0;
	// Points into the image. Null means the header or its map offsets were refused, and later
	// passes then skip what needs the header.
	std::vector<const uint8_t *> cgs_;        // header of each group, null if unusable
	std::vector<uint32_t> imap_off_, fmap_off_;
	// 0 means unclaimed. That works as a marker because inodes below ROOT_INO are never walked, so
	// no claim is made in the name of inode 0.
	std::vector<uint32_t> owner_;             // per fragment: inode that references it
	std::vector<uint8_t> meta_;               // per fragment: metadata
	std::vector<InodeInfo> inodes_;
	std::vector<uint32_t> dir_counts_;        // per group, in-use directories
	// Separate from cgs_: a group with a damaged header can still have its inodes read, as long as
	// the table lies inside the file system.
	std::vector<uint8_t> itab_ok_;            // per group: inode table inside the image
	struct SecondName {
		uint32_t dir, in;
		std::string name;
	};
	// Further names of directories that already had one. check_tree() judges them once the
	// reference counts are complete.
	std::vector<SecondName> second_names_;
	std::vector<std::pair<uint32_t, uint32_t>> free_dotdots_;	// directory, the free ".."
	std::vector<uint32_t> unmapped_;	// initialised inodes the map calls free
};

// Address of an on-disk inode. With 128 inodes a group, 32 per block and 8 fragments a block,
// inode 200 is number 72 of group 1, so it sits in slot 8 of the table's block 2, 16 fragments
// into the table. There is no bounds check here: the inode's group must have itab_ok_ set.
const uint8_t *
Checker::dinode(uint32_t ino) const
{
	uint32_t g = ino / ipg_;
	uint64_t blk = cg_start(g) + inode_frag_ + (uint64_t)((ino % ipg_) / inopb_) * fpb_;
	return img_ + blk * fsize_ + (ino % inopb_) * isize_;
}

// Takes the first candidate whose signature, recorded location and size all fit, then sets the
// flavour and layout flags and copies the superblock. A candidate that merely does not match is
// passed over, but one reaching past the end of the image ends the search with SB_READ.
bool
Checker::find_superblock()
{
	for (int64_t cand : SB_SEARCH) {
		if ((uint64_t)cand + SB_READ_SIZE > size_) {
			report(HARD, "SB_READ", fmt("superblock candidate at %lld lies past the "
						    "end of the image",
						    (long long)cand));
			return false;
		}
		const uint8_t *s = img_ + cand;
		uint32_t magic = get32(s, sb::signature);
		bool u2;
		if (magic == UFS1_MAGIC)
			u2 = false;
		else if (magic == UFS2_MAGIC)
			u2 = true;
		else
			continue;
		bool newl = u2 || (s[sb::old_flag_byte] & FSF_NEW_LAYOUT);
		int64_t loc;
		// The old layout does not record its own location, so the place where it was found has to
		// serve. 65536 is refused for it because, with 64 KiB blocks, a UFS1 backup copy can lie
		// exactly there and would be taken for the primary.
		if (!newl) {
			if (cand == 65536)
				continue;
			loc = cand;
		} else
			loc = (int64_t)get64(s, sb::sb_location);
		// Backup copies carry the primary's location, so a copy met at a searched offset fails
		// this comparison and the search goes on.
		if (loc != cand)
			continue;
		uint32_t sbsize = get32(s, sb::sb_size);
		if (sbsize < SB_MIN_SIZE || sbsize > SB_MAX_SIZE)
			continue;
		if ((uint64_t)cand + sbsize > size_) {
			report(HARD, "SB_READ", "superblock runs past the end of the image");
			return false;
		}
		ufs2_ = u2;
		new_layout_ = newl;
		sbloc_ = cand;
		sb_.assign(s, s + std::max<uint32_t>(sbsize, SB_MIN_SIZE));
		r_.ufs2 = u2;
		r_.sb_location = cand;
		return true;
	}
	report(HARD, "SB_NOT_FOUND", "no superblock at 65536, 8192, 0 or 262144");
	return false;
}

// Lets the later code read one set of 64-bit fields for every layout. It must run before
// check_geometry(), which already uses the total and the summary address from those fields.
void
Checker::import_old()
{
	if (ufs2_ || new_layout_)
		return;
	uint8_t *s = sb_.data();
	// Values are widened with their sign, so a damaged 32-bit count such as 0xffffffff becomes a
	// huge 64-bit number that the range checks refuse rather than a plausible one.
	for (int k = 0; k < 4; k++)
		put64(s, sb::totals + 8 * k, (int64_t)(int32_t)get32(s, sb::old_totals + 4 * k));
	put64(s, sb::stamp, (int64_t)(int32_t)get32(s, sb::old_stamp));
	put64(s, sb::total_frags, (int64_t)(int32_t)get32(s, sb::old_total_frags));
	put64(s, sb::data_frags, (int64_t)(int32_t)get32(s, sb::old_data_frags));
	put64(s, sb::summary_addr, (int64_t)(int32_t)get32(s, sb::old_summary_addr));
	put64(s, sb::sb_location, sbloc_);
	// The in-core bit is carried over from the stored word so that check_geometry() can still
	// report it; the other flags come from the old flag byte.
	put32(s, sb::feature_flags,
	    s[sb::old_flag_byte] | (get32(s, sb::feature_flags) & FSF_INCORE));
}

// Reads the geometry into the members and refuses values the later passes could not compute with.
// The early returns between stages matter: later stages divide and take remainders by values the
// earlier ones have just validated. False means no further pass may run.
bool
Checker::check_geometry()
{
	const uint8_t *s = sb_.data();
	bool ok = true;
	// Marks the geometry unusable as well as reporting. Findings made below with report()
	// directly, such as SB_INCORE_FLAG and SB_SNAPLIST, leave ok alone, so the check continues
	// after them.
	auto bad = [&](const char *field, const std::string &why) {
		report(HARD, "SB_GEOMETRY", std::string(field) + ": " + why);
		ok = false;
	};
	bsize_ = get32(s, sb::block_size);
	fsize_ = get32(s, sb::frag_size);
	fpb_ = get32(s, sb::frags_per_block);
	if (!is_pow2(bsize_) || bsize_ < 4096 || bsize_ > 65536)
		bad("fs_block_size", fmt("%u is not a power of two in 4096..65536", bsize_));
	if (!(fpb_ == 1 || fpb_ == 2 || fpb_ == 4 || fpb_ == 8))
		bad("fs_frags_per_block", fmt("%u is not 1, 2, 4 or 8", fpb_));
	if (!ok)
		return false;
	if (fsize_ * fpb_ != bsize_ || fsize_ < 512)
		bad("fs_frag_size", fmt("%u is not the block size over %u, of at least 512", fsize_, fpb_));
	if (!ok)
		return false;
	fragshift_ = log2_of(fpb_);
	if (get32(s, sb::block_shift) != (uint32_t)log2_of(bsize_))
		bad("fs_block_shift", "does not match the block size");
	if (get32(s, sb::frag_size_shift) != (uint32_t)log2_of(fsize_))
		bad("fs_frag_size_shift", "does not match the fragment size");
	if (get32(s, sb::block_mask) != ~(bsize_ - 1))
		bad("fs_block_mask", "does not match the block size");
	if (get32(s, sb::frag_mask) != ~(fsize_ - 1))
		bad("fs_frag_mask", "does not match the fragment size");
	if (get32(s, sb::fragshift) != fragshift_)
		bad("fs_fragshift", "does not match the fragments per block");
	devshift_ = get32(s, sb::frag_to_dev_shift);
	if (devshift_ != (uint32_t)log2_of(fsize_ / 512))
		bad("fs_frag_to_dev_shift", "does not match the fragment size");
	// With the old layout and an inode format below 2 the two 64-bit offset masks are not looked
	// at; in the other cases they must agree with the sizes.
	uint32_t oldfmt = get32(s, sb::old_inode_format);
	if (ufs2_ || new_layout_ || oldfmt >= 2) {
		if (get64(s, sb::block_offset_mask) != bsize_ - 1)
			bad("fs_block_offset_mask", "does not match the block size");
		if (get64(s, sb::frag_offset_mask) != fsize_ - 1)
			bad("fs_frag_offset_mask", "does not match the fragment size");
	}
	isize_ = ufs2_ ? di2::size : di1::size;
	inopb_ = get32(s, sb::inodes_per_block);
	if (inopb_ != bsize_ / isize_)
		bad("fs_inodes_per_block", fmt("%u, not %u", inopb_, bsize_ / isize_));
	nindir_ = get32(s, sb::ptrs_per_block);
	if (nindir_ != bsize_ / (ufs2_ ? 8 : 4))
		bad("fs_ptrs_per_block", fmt("%u, not %u", nindir_, bsize_ / (ufs2_ ? 8 : 4)));
	cgsize_ = get32(s, sb::cg_size);
	if (cgsize_ == 0 || cgsize_ > bsize_)
		bad("fs_cg_size", fmt("%u is not in 1..block size", cgsize_));
	ipg_ = get32(s, sb::inodes_per_cg);
	if (ipg_ == 0 || (inopb_ && ipg_ % inopb_ != 0))
		bad("fs_inodes_per_cg", fmt("%u is not a positive multiple of inodes per block", ipg_));
	fpg_ = get32(s, sb::frags_per_cg);
	if (fpg_ == 0 || fpg_ % fpb_ != 0)
		bad("fs_frags_per_cg", fmt("%u is not a positive multiple of frags per block", fpg_));
	ncg_ = get32(s, sb::cg_count);
	if ((int32_t)ncg_ <= 0)
		bad("fs_cg_count", "no groups");
	if (!ok)
		return false;
	total_ = get64(s, sb::total_frags);
	// The total must need exactly this many groups: more than ncg_ - 1 full ones and no more than
	// ncg_. Four groups of 2048 fragments allow 6145 to 8192. Later code depends on it, since the
	// last group is then never empty and total_ - base in recount() cannot go below zero.
	if (!(((uint64_t)ncg_ - 1) * fpg_ < total_ && total_ <= (uint64_t)ncg_ * fpg_))
		bad("fs_total_frags", fmt("%llu does not fit %u groups of %u",
					  (unsigned long long)total_, ncg_, fpg_));
	else if (total_ > size_ / fsize_)
		bad("fs_total_frags", "the file system is larger than the image");
	stagger_ = get32(s, sb::old_cg_stagger);
	stagger_mask_ = get32(s, sb::old_cg_stagger_mask);
	// UFS1 groups start up to stagger × (g AND NOT mask) fragments late.
	uint64_t maxstag = 0;
	if (!ufs2_) {
		// g AND NOT mask can exceed neither the last group number nor the inverted mask, so the
		// smaller of the two bounds it. With mask 0xffffffe0, 100 groups give 31 and 10 groups
		// give 9; at stagger 16 the latest start is then 496 or 144 fragments into the group.
		uint64_t kmax = std::min<uint64_t>(ncg_ - 1, (uint32_t)~stagger_mask_);
		maxstag = (uint64_t)stagger_ * kmax;
		if (stagger_ >= fpg_ || maxstag >= fpg_)
			bad("fs_old_cg_stagger", "groups would start past their end");
	}
	hdr_frag_ = get32(s, sb::cg_hdr_frag);
	inode_frag_ = get32(s, sb::cg_inode_frag);
	uint64_t itab = (uint64_t)ipg_ * isize_ / fsize_;
	// The largest stagger is added so that the header and the inode table fit even in the group
	// that starts latest. The header size is rounded up to whole fragments.
	if ((uint64_t)hdr_frag_ + (cgsize_ + fsize_ - 1) / fsize_ + maxstag > fpg_)
		bad("fs_cg_hdr_frag", "the group header lies outside its group");
	if ((uint64_t)inode_frag_ + itab + maxstag > fpg_)
		bad("fs_cg_inode_frag", "the inode table lies outside its group");
	if (inode_frag_ % fpb_ != 0)
		bad("fs_cg_inode_frag", "the inode table is not block aligned");
	if (ok) {
		// The last group may be short: its metadata must still lie inside the file system.
		uint64_t last = cg_start(ncg_ - 1);
		if (last + hdr_frag_ + (cgsize_ + fsize_ - 1) / fsize_ > total_)
			bad("fs_cg_hdr_frag", "the last group's header lies past the end");
		else if (last + inode_frag_ + itab > total_)
			bad("fs_cg_inode_frag", "the last group's inode table lies past the end");
	}
	sum_size_ = get32(s, sb::summary_size);
	sum_addr_ = get64(s, sb::summary_addr);
	if (sum_size_ < (uint64_t)SUMMARY_RECORD * ncg_)
		bad("fs_summary_size", "smaller than one record per group");
	else if (sum_addr_ > total_ || sum_addr_ + (sum_size_ + fsize_ - 1) / fsize_ > total_)
		bad("fs_summary_addr", "the summary area lies outside the file system");
	if ((int32_t)get32(s, sb::max_blocks_per_group) < 1)
		bad("fs_max_blocks_per_group", "below 1");
	if (get32(s, sb::feature_flags) & FSF_INCORE)
		report(HARD, "SB_INCORE_FLAG", "bit 31 of fs_feature_flags is set on disk");
	int32_t inl = (int32_t)get32(s, sb::max_inline_symlink);
	uint32_t area = ufs2_ ? INLINE_AREA_UFS2 : INLINE_AREA_UFS1;
	// A limit of zero or below marks the old directory format, whose entries have a 16-bit name
	// length and no type byte. This one field therefore decides how every directory record is
	// parsed, besides whether links may be stored in the inode.
	typed_dirs_ = inl > 0;
	// Capped at the pointer area, because inline link text is read straight from there and must
	// not run into the inode's next fields.
	inline_max_ = inl <= 0 ? 0 : std::min<uint32_t>(inl, area);
	// The upper bound also limits the table recount() allocates for this many cluster lengths.
	int32_t csum = (int32_t)get32(s, sb::cluster_sum_size);
	if (csum < 0 || csum > 65536)
		bad("fs_cluster_sum_size", "out of range");
	// Slots are filled from the front. check_snapshots() stops at the first empty one, so an entry
	// behind a gap would not be examined there.
	bool zero_seen = false;
	for (int i = 0; i < sb::snapshot_slots; i++) {
		uint32_t v = get32(s, sb::snapshot_inodes + 4 * i);
		if (v == 0)
			zero_seen = true;
		else if (zero_seen) {
			report(HARD, "SB_SNAPLIST", fmt("snapshot slot %d follows an empty one", i));
			break;
		}
	}
	return ok;
}

// Sets up the per-fragment arrays, marks metadata and finds the two bitmaps of each group. It must
// finish before any inode is walked, because claim() refuses blocks by looking at meta_. Trouble
// with a header costs that group only; the loop goes on with the next.
bool
Checker::load_groups()
{
	cgs_.assign(ncg_, nullptr);
	imap_off_.assign(ncg_, 0);
	fmap_off_.assign(ncg_, 0);
	meta_.assign(total_, 0);
	owner_.assign(total_, 0);
	itab_ok_.assign(ncg_, 0);
	for (uint32_t g = 0; g < ncg_; g++) {
		uint64_t start = cg_start(g);
		// The group's end is counted from its unstaggered base, while its metadata begins at the
		// staggered start. The last group ends at total_.
		uint64_t end = std::min<uint64_t>(total_, (uint64_t)g * fpg_ + fpg_);
		uint64_t meta_end = start + inode_frag_ + (uint64_t)ipg_ * isize_ / fsize_;
		uint64_t hdr_end = (start + hdr_frag_) * fsize_ + cgsize_;
		if (meta_end > total_ || hdr_end > (uint64_t)total_ * fsize_) {
			report(HARD, "CG_READ",
			    fmt("cg %u: header or inode table past the end of the file system", g));
			continue;
		}
		itab_ok_[g] = 1;
		// Everything from the metadata start through the inode table is reserved. In a staggered
		// group the fragments between the group's base and that start stay unmarked, so files may
		// hold them.
		for (uint64_t f = start; f < meta_end && f < end; f++)
			meta_[f] = 1;
		const uint8_t *h = img_ + (start + hdr_frag_) * fsize_;
		if (get32(h, cg::signature) == CG_MAGIC) {
			imap_off_[g] = get32(h, cg::inode_map_off);
			// The newer header records where its maps are. The oldest one keeps its signature
			// elsewhere and has fixed offsets; the size test comes first so that this signature is
			// read inside the header.
			fmap_off_[g] = get32(h, cg::free_map_off);
		} else if (cgsize_ > cg::oldest_signature + 4 &&
		    get32(h, cg::oldest_signature) == CG_MAGIC) {
			imap_off_[g] = cg::oldest_inode_map;
			fmap_off_[g] = cg::oldest_free_map;
		} else {
			report(HARD, "CG_MAGIC", fmt("cg %u: bad signature", g));
			continue;
		}
		if (get32(h, cg::index) != g)
			report(HARD, "CG_INDEX", fmt("cg %u: header says group %u", g, get32(h, cg::index)));
		uint64_t nfrags = end - (uint64_t)g * fpg_;
		// The sums are made in 64 bits, so an offset near 2^32 cannot wrap into range. The lower
		// bound keeps a map from overlapping the header's fixed fields.
		if ((uint64_t)imap_off_[g] + (ipg_ + 7) / 8 > cgsize_ ||
		    (uint64_t)fmap_off_[g] + (nfrags + 7) / 8 > cgsize_ ||
		    imap_off_[g] < cg::header_end || fmap_off_[g] < cg::header_end) {
			report(HARD, "CG_MAP_OFFSET", fmt("cg %u: a map lies outside the header", g));
			continue;
		}
		cgs_[g] = h;
	}
	// The summary area is marked separately because it need not lie next to a group's metadata.
	// check_geometry() has already shown that the rounded-up range ends within total_.
	uint64_t sfr = (sum_size_ + fsize_ - 1) / fsize_;
	for (uint64_t f = sum_addr_; f < sum_addr_ + sfr; f++)
		meta_[f] = 1;
	return true;
}

// Gives n fragments to an inode. Range, metadata and ownership are tested for the whole run before
// anything is written, so a refused claim leaves owner_ as it was. When two inodes share a block,
// the one walked first keeps it and the later one is reported.
bool
Checker::claim(uint32_t ino, uint64_t addr, uint32_t n, const char *what)
{
	// The second test catches wrapping: address 2^64 - 4 with 8 fragments adds up to 4, which the
	// first test would accept.
	if (addr + n > total_ || addr + n < addr) {
		report(HARD, "INO_PTR_RANGE", fmt("inode %u: %s %llu past the end of the file system",
						  ino, what, (unsigned long long)addr));
		return false;
	}
	for (uint32_t i = 0; i < n; i++)
		if (meta_[addr + i]) {
			report(HARD, "INO_PTR_RANGE",
			    fmt("inode %u: %s %llu points into metadata", ino, what,
				(unsigned long long)addr));
			return false;
		}
	for (uint32_t i = 0; i < n; i++)
		if (owner_[addr + i]) {
			report(HARD, "INO_PTR_DUP",
			    fmt("inode %u: %s %llu is also held by inode %u", ino, what,
				(unsigned long long)(addr + i), owner_[addr + i]));
			return false;
		}
	for (uint32_t i = 0; i < n; i++)
		owner_[addr + i] = ino;
	return true;
}

// Walks one indirect block. Level 1 holds data pointers, higher levels hold further indirect
// blocks; `first` is the logical block its entry 0 stands for and `frags` gathers what was
// claimed. `depth` is 0 for a block the inode names itself and decides how a block past the end of
// the file is graded.
bool
Checker::walk_indirect(uint32_t ino, InodeInfo &in, int level, uint64_t addr, uint64_t first,
    uint64_t nlbn, uint64_t &frags, int depth)
{
	if (addr % fpb_ != 0) {
		report(HARD, "INO_PTR_ALIGN", fmt("inode %u: indirect block %llu is not block aligned",
						  ino, (unsigned long long)addr));
		return false;
	}
	// A pointer an indirect block holds lands apart from the inode's size, so a crash
	// may leave one past the size the disk has: the file holds the block (still claimed,
	// so a block held twice or free is found), which only leaks. The inode's own pointers
	// are written with its size.
	if (first >= nlbn) {
		report(depth > 0 ? LEAKABLE : HARD, "INO_PTR_PAST_EOF",
		    fmt("inode %u: indirect block %llu beyond the size", ino,
			(unsigned long long)addr));
		if (depth == 0)
			return false;
	}
	// The claim comes before the block is read: it proves the address lies inside the image. It
	// also stops a chain that leads back to a block already taken, since that block now has an
	// owner.
	if (!claim(ino, addr, fpb_, "indirect block"))
		return false;
	frags += fpb_;
	const uint8_t *ib = img_ + addr * fsize_;
	// Logical blocks covered by one entry, nindir_ to the power level - 1. With 1024 pointers a
	// block, a level 2 block that starts at logical block 1036 has entry 3 standing for 1036 + 3 *
	// 1024 = 4108.
	uint64_t span = 1;
	for (int i = 1; i < level; i++)
		span *= nindir_;
	for (uint32_t i = 0; i < nindir_; i++) {
		uint64_t p = get_ptr(ib, i);
		if (p == 0)
			continue;
		uint64_t cf = first + i * span;
		if (level == 1) {
			// Reported, yet the block is still claimed below and counted in frags; only its place
			// in lbn_addr is left out, since that vector ends at nlbn.
			if (cf >= nlbn)
				report(LEAKABLE, "INO_PTR_PAST_EOF",
				    fmt("inode %u: block %llu beyond the size", ino, (unsigned long long)p));
			// A marker is no address, so it is neither aligned, claimed nor counted. It is
			// remembered so that view() can tell it from a hole.
			if (in.snapshot && is_marker(p)) {
				if (!in.marks.empty() && cf < nlbn)
					in.marks[cf] = (uint8_t)p;
				continue;
			}
			if (p % fpb_ != 0) {
				report(HARD, "INO_PTR_ALIGN", fmt("inode %u: block %llu of logical "
								  "block %llu is not block aligned",
								  ino, (unsigned long long)p,
								  (unsigned long long)cf));
				continue;
			}
			if (!claim(ino, p, fpb_, "block"))
				continue;
			frags += fpb_;
			if (cf < nlbn)
				in.lbn_addr[cf] = p;
		} else
			walk_indirect(ino, in, level - 1, p, cf, nlbn, frags, depth + 1);
	}
	return true;
}

// Walks the direct pointers and then the indirect trees, claiming what the inode holds and noting
// each block under its logical number. At the end the claimed fragments are compared with the
// inode's own block count. A pointer that fails a check is reported and left out, so its logical
// block later reads as a hole.
void
Checker::walk_map(uint32_t ino, InodeInfo &in, const uint8_t *di)
{
	uint64_t size = in.size;
	uint64_t max_size = (uint64_t)total_ * fsize_;
	// A snapshot maps every block of the file system and keeps its hint list past them.
	if (in.snapshot) {
		uint64_t nblocks = (total_ + fpb_ - 1) / fpb_;
		max_size = nblocks * bsize_ + 8 * (nblocks + 1);
	}
	uint64_t nlbn = (size + bsize_ - 1) / bsize_;
	// The map of a file larger than the file system could be is not kept in memory.
	bool keep = size <= max_size;
	if (keep) {
		in.lbn_addr.assign(nlbn, 0);
		if (in.snapshot)
			in.marks.assign(nlbn, 0);
	} else
		in.map_ok = false;
	uint64_t frags = 0;
	size_t doff = ufs2_ ? di2::direct : di1::direct;
	size_t ioff = ufs2_ ? di2::indirect : di1::indirect;
	for (int l = 0; l < NDADDR; l++) {
		uint64_t p = get_ptr(di + doff, l);
		if (p == 0)
			continue;
		if ((uint64_t)l >= nlbn) {
			report(HARD, "INO_PTR_PAST_EOF",
			    fmt("inode %u: direct block %d beyond the size", ino, l));
			continue;
		}
		if (in.snapshot && is_marker(p)) {
			if (keep)
				in.marks[l] = (uint8_t)p;
			continue;
		}
		uint32_t len = fpb_;
		// Only the last direct block may be a run of fragments. A file of 10000 bytes with
		// 8192-byte blocks and 1024-byte fragments has a full block 0, and block 1 holds 1808
		// bytes, hence 2 fragments. A size that is an exact multiple of the block size keeps whole
		// blocks.
		if (size < (uint64_t)(l + 1) * bsize_)
			len = (uint32_t)(((size & (bsize_ - 1)) + fsize_ - 1) / fsize_);
		if (len == fpb_ && p % fpb_ != 0) {
			report(HARD, "INO_PTR_ALIGN", fmt("inode %u: block %llu of logical block %d "
							  "is not block aligned",
							  ino, (unsigned long long)p, l));
			continue;
		}
		// A short run may start at any fragment but must stay inside one block: with 8 fragments a
		// block, starting at position 6 allows 2 fragments, not 3.
		if (len < fpb_ && p % fpb_ + len > fpb_) {
			report(HARD, "INO_PTR_ALIGN", fmt("inode %u: fragment run at %llu crosses a "
							  "block",
							  ino, (unsigned long long)p));
			continue;
		}
		if (!claim(ino, p, len, "block"))
			continue;
		frags += len;
		if (keep)
			in.lbn_addr[l] = p;
	}
	if (!keep) {
		report(HARD, "INO_SIZE", fmt("inode %u: size %llu exceeds the file system", ino,
					     (unsigned long long)size));
		return;
	}
	// Logical blocks where each indirect tree begins. With twelve direct pointers and 1024
	// pointers a block these are 12, 1036 and 1049612. The cap stops the span from growing without
	// limit.
	uint64_t first = NDADDR, span = nindir_;
	for (int level = 1; level <= NIADDR; level++) {
		uint64_t p = get_ptr(di + ioff, level - 1);
		if (p != 0)
			walk_indirect(ino, in, level, p, first, nlbn, frags, 0);
		first += span;
		span *= nindir_;
		if (span > ((uint64_t)1 << 40))
			span = (uint64_t)1 << 40;
	}
	uint64_t blocks = ufs2_ ? get64(di, di2::blocks) : get32(di, di1::blocks);
	// The inode counts 512-byte units, so 10 fragments of 1024 bytes must show as 20. Indirect
	// blocks are included. Since refused claims are not counted, a bad pointer usually brings this
	// finding along as well.
	uint64_t want = frags << devshift_;
	if (blocks != want)
		report(LEAKABLE, "INO_BLOCKS", fmt("inode %u: dn_blocks %llu, holds %llu", ino,
					       (unsigned long long)blocks, (unsigned long long)want));
}

// Decides for each inode whether it is in use and walks its blocks if so. The mode in the inode
// decides, not the bitmap; disagreements between the two are reported. Inodes are visited in
// ascending order, which also settles who wins a block held twice.
void
Checker::check_inodes()
{
	uint64_t ninodes = (uint64_t)ncg_ * ipg_;
	inodes_.assign(ninodes, InodeInfo());
	dir_counts_.assign(ncg_, 0);
	for (uint32_t g = 0; g < ncg_; g++) {
		const uint8_t *h = cgs_[g];
		if (!itab_ok_[g])
			continue;
		uint32_t inited = ipg_;
		if (h && ufs2_) {
			// UFS2 initialises inode blocks as they are needed, and what lies beyond this count is
			// not meaningful, so no mode is read there. A bad count is rounded down to whole inode
			// blocks so that the walk can go on: 100 with 32 inodes a block becomes 96.
			inited = get32(h, cg::inited_inodes);
			if (inited > ipg_ || inited % inopb_ != 0) {
				report(HARD, "CG_INITED",
				    fmt("cg %u: cg_inited_inodes %u is not a multiple of %u up to %u", g,
					inited, inopb_, ipg_));
				inited = std::min(ipg_, inited / inopb_ * inopb_);
			}
		}
		for (uint32_t i = 0; i < ipg_; i++) {
			uint32_t ino = g * ipg_ + i;
			// Without a usable header this is false for every inode, which is why the tests for a
			// missing map bit also ask for h.
			bool mapped = h && (h[imap_off_[g] + i / 8] >> (i % 8) & 1);
			const uint8_t *di = dinode(ino);
			// The mode and the link count lie at the same offsets in both inode formats, so the
			// UFS1 offsets serve for UFS2 too.
			uint16_t mode = i < inited ? get16(di, di1::mode) : 0;
			if (ino < ROOT_INO) {
				if (h && !mapped)
					report(HARD, "CG_INODE_MAP",
					    fmt("inode %u is reserved but free in the map", ino));
				continue;
			}
			if (i >= inited) {
				if (mapped)
					report(HARD, "CG_INITED", fmt("inode %u is in use but not "
								      "initialised (cg_inited_inodes %u)",
								      ino, inited));
				continue;
			}
			if (mode == 0) {
				if (mapped)
					report(LEAKABLE, "CG_INODE_LEAK",
					    fmt("inode %u is used in the map but has no mode", ino));
				continue;
			}
			if (h && !mapped)
				unmapped_.push_back(ino);	// judged once names are known
			InodeInfo &in = inodes_[ino];
			in.in_use = true;
			in.mode = mode;
			// Read as signed, so a count that has gone below zero stays negative here;
			// check_tree() then treats it as 0.
			in.links = (int16_t)get16(di, di1::links);
			in.size = ufs2_ ? get64(di, di2::dsize) : get64(di, di1::dsize);
			// Only a listed file is a snapshot; the flag alone is just a flag.
			bool listed = false;
			for (int k = 0; k < sb::snapshot_slots && !listed; k++)
				listed = get32(sb_.data(), sb::snapshot_inodes + 4 * k) == ino;
			in.snapshot = listed && (mode & IFMT) == IFREG &&
			    ((ufs2_ ? get32(di, di2::flags) : get32(di, di1::flags)) & SF_SNAPSHOT);
			uint16_t fmt_ = mode & IFMT;
			switch (fmt_) {
			case IFREG:
			case IFDIR:
				walk_map(ino, in, di);
				if (fmt_ == IFDIR)
					dir_counts_[g]++;
				break;
			case IFLNK: {
				uint64_t blocks = ufs2_ ? get64(di, di2::blocks)
							: get32(di, di1::blocks);
				// A short link keeps its text where the pointers would be. Walking its map would
				// take characters for block addresses, so this test has to come before walk_map().
				// build_manifest() uses the same condition to find the text and must stay in step.
				if (in.size < inline_max_ && blocks == 0)
					break;
				if (blocks == 0 && in.size > 0) {
					report(HARD, "INO_SYMLINK",
					    fmt("inode %u: link of %llu bytes with no block and longer "
						"than the inline limit %u",
						ino, (unsigned long long)in.size, inline_max_));
					break;
				}
				walk_map(ino, in, di);
				break;
			}
			case IFBLK:
			case IFCHR:
			case IFIFO:
			case IFSOCK: {
				uint64_t blocks = ufs2_ ? get64(di, di2::blocks)
							: get32(di, di1::blocks);
				if (in.size != 0 || blocks != 0)
					report(HARD, "INO_DEVICE",
					    fmt("inode %u: special file with size or blocks", ino));
				break;
			}
			default:
				report(HARD, "INO_TYPE", fmt("inode %u: unknown type %06o", ino, mode));
				// An inode of unknown type is treated as free from here on: names pointing to it
				// are reported as naming a free inode, and its blocks are never claimed.
				in.in_use = false;
			}
		}
	}
}

// Parses one directory in units of 512 bytes, which no record may cross, so a broken record costs
// the rest of its unit and no more. Besides judging the entries it counts references and names
// into the inodes they point to; the link count checks rest on those numbers.
void
Checker::check_directory(uint32_t ino)
{
	InodeInfo &d = inodes_[ino];
	if (!d.map_ok)
		return;
	if (d.size % DIRBLKSIZ != 0)
		report(HARD, "DIR_SIZE", fmt("directory %u: size %llu is not a multiple of 512", ino,
					     (unsigned long long)d.size));
	uint64_t ninodes = (uint64_t)ncg_ * ipg_;
	std::vector<uint8_t> blk(DIRBLKSIZ);
	for (uint64_t off = 0; off + DIRBLKSIZ <= d.size; off += DIRBLKSIZ) {
		uint64_t lbn = off / bsize_;
		uint64_t addr = lbn < d.lbn_addr.size() ? d.lbn_addr[lbn] : 0;
		if (!addr) {
			report(HARD, "DIR_HOLE", fmt("directory %u: no block at offset %llu", ino,
						     (unsigned long long)off));
			// Moves to the last unit of the missing block so that the loop's step lands on the
			// next block, giving one report per hole. With 8192-byte blocks and block 1 missing,
			// off becomes 15872 and then 16384.
			off = (lbn + 1) * bsize_ - DIRBLKSIZ;
			continue;
		}
		memcpy(blk.data(), img_ + addr * fsize_ + off % bsize_, DIRBLKSIZ);
		uint32_t pos = 0;
		while (pos < DIRBLKSIZ) {
			const uint8_t *e = blk.data() + pos;
			uint64_t at = off + pos;
			// Record lengths are multiples of 4, so a position of 508 is possible and leaves too
			// little for the 8-byte header.
			if (pos + 8 > DIRBLKSIZ) {
				report(HARD, "DIR_RECLEN", fmt("directory %u offset %llu: entry header "
							       "crosses a 512-byte block",
							       ino, (unsigned long long)at));
				break;
			}
			uint32_t eino = get32(e, de::ino);
			uint32_t reclen = get16(e, de::reclen);
			uint32_t namlen;
			uint8_t type = 0;
			if (typed_dirs_) {
				namlen = e[de::namlen];
				type = e[de::type];
			} else
				namlen = get16(e, de::type);
			uint32_t need = dir_entry_size(namlen);
			// A zero length would keep the loop from advancing. For a used entry the record must
			// also have room for the name and its terminator, which makes the reads of the name
			// below stay inside the copied unit.
			if (reclen == 0 || reclen % 4 != 0 || pos + reclen > DIRBLKSIZ ||
			    (eino != 0 && (reclen < need || namlen > 255))) {
				report(HARD, "DIR_RECLEN", fmt("directory %u offset %llu: record length "
							       "%u",
							       ino, (unsigned long long)at, reclen));
				break;
			}
			pos += reclen;
			if (eino == 0) {
				// Removing an entry normally adds its space to the record before it. The first
				// record of a unit has none before it, so an unused entry is expected there and
				// nowhere else.
				if (at % DIRBLKSIZ != 0)
					report(LEAKABLE, "DIR_UNUSED_ENTRY",
					    fmt("directory %u offset %llu: unused entry inside a block",
						ino, (unsigned long long)at));
				continue;
			}
			std::string name((const char *)e + de::name, namlen);
			if (name.find('\0') != std::string::npos || e[de::name + namlen] != 0 ||
			    namlen == 0 || name.find('/') != std::string::npos)
				// The entry still names its inode: its reference is counted.
				report(HARD, "DIR_NAME", fmt("directory %u offset %llu: bad name", ino,
							     (unsigned long long)at));
			if (eino == WHITEOUT_INO) {
				if (!typed_dirs_ || type != DT_WHT)
					report(HARD, "DIR_INO_RANGE",
					    fmt("directory %u offset %llu: inode 1 without whiteout type",
						ino, (unsigned long long)at));
				continue;
			}
			if (eino >= ninodes || eino < ROOT_INO) {
				report(HARD, "DIR_INO_RANGE", fmt("directory %u entry \"%s\": inode %u "
								  "out of range",
								  ino, name.c_str(), eino));
				continue;
			}
			InodeInfo &t = inodes_[eino];
			// 12 is the offset right behind the \".\" record, whose 8-byte header and padded name
			// take 12 bytes.
			if (!t.in_use && at == 12 && name == "..") {
				// Judged once names are known: a nameless directory's is a leftover.
				free_dotdots_.push_back({ino, eino});
				continue;
			}
			if (!t.in_use) {
				report(HARD, "DIR_FREE_INODE", fmt("directory %u entry \"%s\" names free "
								   "inode %u",
								   ino, name.c_str(), eino));
				continue;
			}
			// Entry types are the file type bits of the mode moved down by 12: a directory of mode
			// 040755 gives 4, a regular file of mode 0100644 gives 8.
			if (typed_dirs_ && type != (t.mode >> 12))
				report(HARD, "DIR_TYPE", fmt("directory %u entry \"%s\": type %u, inode "
							     "%u is %u",
							     ino, name.c_str(), type, eino, t.mode >> 12));
			bool dot = at == 0 && name == ".";
			bool dotdot = at == 12 && name == "..";
			if (at == 0 && !dot)
				report(HARD, "DIR_DOT", fmt("directory %u: first entry is not \".\"", ino));
			if (at == 12 && !dotdot)
				report(HARD, "DIR_DOTDOT",
				    fmt("directory %u: second entry is not \"..\"", ino));
			if (at != 0 && name == ".") {
				// A misplaced \".\" or \"..\" is reported but not counted as a reference, so it
				// does not distort the link count of the inode it names.
				report(HARD, "DIR_DOT", fmt("directory %u: \".\" at offset %llu", ino,
							    (unsigned long long)at));
				continue;
			}
			if (at != 12 && name == "..") {
				report(HARD, "DIR_DOTDOT", fmt("directory %u: \"..\" at offset %llu", ino,
							       (unsigned long long)at));
				continue;
			}
			if (dot) {
				if (eino != ino)
					report(HARD, "DIR_DOT",
					    fmt("directory %u: \".\" names inode %u", ino, eino));
				// The reference goes to the inode the entry really names, even when that is the
				// wrong one, because link counts are compared with what is on disk.
				t.refs++;
				continue;
			}
			if (dotdot) {
				// Checked against the name's directory once the tree is known.
				t.refs++;
				continue;
			}
			t.refs++;
			t.names++;
			// \"First\" follows the order of directory inode numbers. Files may have many names,
			// so only directories are noted for a second look.
			if (t.names == 1)
				t.parent = ino;
			else if ((t.mode & IFMT) == IFDIR)
				second_names_.push_back({eino, ino, name});
		}
	}
}

// Goes through the in-use directories by inode number rather than down from the root, so
// directories that no name reaches still contribute their references. Without a usable root
// nothing is parsed, and check_tree() then finds no names at all.
void
Checker::check_directories()
{
	if (inodes_.size() <= ROOT_INO || !inodes_[ROOT_INO].in_use ||
	    (inodes_[ROOT_INO].mode & IFMT) != IFDIR) {
		report(HARD, "ROOT", "inode 2 is not a directory");
		return;
	}
	for (uint32_t ino = ROOT_INO; ino < inodes_.size(); ino++)
		if (inodes_[ino].in_use && (inodes_[ino].mode & IFMT) == IFDIR)
			check_directory(ino);
	inodes_[ROOT_INO].parent = ROOT_INO;
}

// What ".." of directory ino names.
static uint32_t
dotdot_of(const uint8_t *img, uint32_t fsize, const InodeInfo &d, bool typed)
{
	// 0 stands for \"could not be told\", and callers then leave the comparison out. The first
	// record must be exactly 12 bytes long, the same position check_directory() expects for
	// \"..\".
	if (d.lbn_addr.empty() || d.lbn_addr[0] == 0 || d.size < DIRBLKSIZ)
		return 0;
	const uint8_t *b = img + d.lbn_addr[0] * fsize;
	uint32_t reclen = get16(b, de::reclen);
	if (reclen != 12)
		return 0;
	const uint8_t *e = b + 12;
	uint32_t namlen = typed ? e[de::namlen] : get16(e, de::type);
	if (namlen != 2 || e[de::name] != '.' || e[de::name + 1] != '.')
		return 0;
	return get32(e, de::ino);
}

void
Checker::check_tree()
{
	// A directory without a name is a leftover as a whole: its ".." is no reference the
	// parent's count must cover, and may name a parent whose inode never reached the
	// disk (a new directory's inode and body land before its name and its parent).
	for (auto [dir, dd] : free_dotdots_)
		report(inodes_[dir].names == 0 ? LEAKABLE : HARD, "DIR_FREE_INODE",
		    fmt("directory %u entry \"..\" names free inode %u", dir, dd));
	// For each directory, the references that come from the \"..\" of nameless subdirectories.
	// They were counted in refs, but a parent whose count omits them is a crash leftover rather
	// than damage, so this number is added back when a low count is graded.
	std::vector<uint32_t> orphan_refs(inodes_.size(), 0);
	for (uint32_t ino = ROOT_INO + 1; ino < inodes_.size(); ino++) {
		const InodeInfo &in = inodes_[ino];
		if (in.in_use && in.names == 0 && (in.mode & IFMT) == IFDIR && in.map_ok) {
			uint32_t dd = dotdot_of(img_, fsize_, in, typed_dirs_);
			if (dd != 0 && dd != ino && dd < inodes_.size())
				orphan_refs[dd]++;
		}
	}
	// An inode the map calls free is a leftover only when nothing names it: one removed
	// whose freed map bit landed before its cleared inode (the inode had no record left to
	// order them), or made and removed before its bit landed. Its blocks are still claimed
	// (one free in the map is an error); clearing it loses nothing no name reached.
	for (uint32_t ino : unmapped_)
		report(inodes_[ino].names == 0 ? LEAKABLE : HARD, "CG_INODE_MAP",
		    fmt("inode %u is in use but free in the map", ino));
	// A directory named twice is a crash's leftover only when its count covers both
	// (and every reference but the ".." of its nameless subdirectories).
	for (const SecondName &n : second_names_) {
		const InodeInfo &t = inodes_[n.dir];
		report(t.links >= 0 && (uint32_t)t.links + orphan_refs[n.dir] >= t.refs ? LEAKABLE : HARD,
		    "DIR_SECOND_NAME",
		    fmt("directory %u is named again in directory %u as \"%s\"", n.dir, n.in,
			n.name.c_str()));
	}
	// Final judgement of each in-use inode, possible only now because names and references may
	// come from directories with higher numbers.
	for (uint32_t ino = ROOT_INO; ino < inodes_.size(); ino++) {
		InodeInfo &in = inodes_[ino];
		if (!in.in_use)
			continue;
		if (ino != ROOT_INO && in.names == 0)
			report(LEAKABLE, "INO_UNREFERENCED", fmt("inode %u is in use but has no name", ino));
		if ((in.mode & IFMT) == IFDIR && in.map_ok) {
			uint32_t dd = dotdot_of(img_, fsize_, in, typed_dirs_);
			uint32_t want = ino == ROOT_INO ? ROOT_INO : in.parent;
			// Named twice (a rename cut short): ".." may still name the other parent.
			for (const SecondName &n : second_names_)
				if (n.dir == ino && n.in == dd)
					want = dd;
			// A rename's window: the moved directory's new name is on disk before its
			// rewritten "..". While ".." names a live directory, whose count still
			// covers it (checked below with the other references), it is repairable.
			bool live = dd != ino && dd < inodes_.size() && inodes_[dd].in_use &&
			    (inodes_[dd].mode & IFMT) == IFDIR;
			// Skipped for a directory without a name, which has no expected parent, and for one
			// whose \"..\" could not be read.
			if (want != 0 && dd != 0 && dd != want)
				report(live ? LEAKABLE : HARD, "DIR_DOTDOT",
				    fmt("directory %u: \"..\" names %u, its name is in %u", ino, dd,
					want));
		}
		// With a link count of 3, 4 references and one nameless subdirectory, 3 + 1 covers the 4
		// and the finding is leakable; with no such subdirectory it is hard. A count below the
		// references is the dangerous direction, since the inode could be freed while still named.
		// A high count merely keeps it from being freed.
		if ((uint32_t)std::max(in.links, 0) < in.refs)
			report((uint32_t)std::max(in.links, 0) + orphan_refs[ino] >= in.refs ? LEAKABLE : HARD,
			    "INO_LINKS_LOW", fmt("inode %u: link count %d, %u references", ino,
						 in.links, in.refs));
		else if ((uint32_t)in.links > in.refs && (ino != ROOT_INO || in.refs > 0))
			report(LEAKABLE, "INO_LINKS_HIGH", fmt("inode %u: link count %d, %u references",
							       ino, in.links, in.refs));
	}
}

// Recomputes the counters from the free maps and from what the inodes claimed, then compares them
// with the copies in the group header, the summary area and the superblock. It needs
// check_inodes() to have finished, since owner_ and dir_counts_ come from there. A group without a
// usable header adds nothing to the totals.
void
Checker::recount()
{
	const uint8_t *s = sb_.data();
	uint64_t tot[4] = {0, 0, 0, 0};
	int32_t csum = (int32_t)get32(s, sb::cluster_sum_size);
	const uint8_t *sum = img_ + sum_addr_ * fsize_;
	for (uint32_t g = 0; g < ncg_; g++) {
		const uint8_t *h = cgs_[g];
		uint64_t base = (uint64_t)g * fpg_;
		uint64_t nfrags = std::min<uint64_t>(fpg_, total_ - base);
		if (!h)
			continue;
		const uint8_t *fm = h + fmap_off_[g];
		auto is_free = [&](uint64_t f) { return fm[f / 8] >> (f % 8) & 1; };
		for (uint64_t f = 0; f < nfrags; f++) {
			uint64_t a = base + f;
			// A fragment marked free though something holds it is hard, as it could be handed out
			// a second time. One marked used that nothing holds is merely lost space.
			bool fr = is_free(f);
			if (fr && meta_[a])
				report(HARD, "CG_FREE_METADATA",
				    fmt("cg %u: metadata fragment %llu is free", g, (unsigned long long)a));
			else if (fr && owner_[a])
				report(HARD, "CG_FREE_REFERENCED",
				    fmt("cg %u: fragment %llu is free but held by inode %u", g,
					(unsigned long long)a, owner_[a]));
			else if (!fr && !meta_[a] && !owner_[a])
				report(LEAKABLE, "CG_FREE_LEAK",
				    fmt("cg %u: fragment %llu is used but held by nothing", g,
					(unsigned long long)a));
		}
		// In a short last group the map has bits for fragments that do not exist; these must read
		// as used or they could be allocated. The range also stops at the end of the header, and
		// the first offender is enough.
		uint64_t mapbits = std::min<uint64_t>(fpg_, ((uint64_t)cgsize_ - fmap_off_[g]) * 8);
		for (uint64_t f = nfrags; f < mapbits; f++)
			if (is_free(f)) {
				report(HARD, "CG_FREE_PAST_END",
				    fmt("cg %u: fragment %llu past the end is free", g,
					(unsigned long long)(base + f)));
				break;
			}
		uint32_t free_blocks = 0, free_frags = 0, runs[8] = {0};
		uint32_t nblocks = (uint32_t)(nfrags / fpb_);
		std::vector<bool> bfree(nblocks);
		// Sorts free space into whole blocks and runs inside partly used blocks. With 8 fragments,
		// free at positions 0, 1 and 3, this adds one run of 2, one run of 1 and 3 free fragments.
		// A wholly free block counts as a block and leaves the runs alone, so a recorded run never
		// reaches fpb_ and fits the array.
		for (uint32_t b = 0; b < nblocks; b++) {
			uint32_t nf = 0, run = 0;
			for (uint32_t i = 0; i < fpb_; i++) {
				bool fr = is_free((uint64_t)b * fpb_ + i);
				nf += fr;
				if (fr)
					run++;
				else if (run) {
					runs[run]++;
					run = 0;
				}
			}
			if (nf == fpb_) {
				free_blocks++;
				bfree[b] = true;
			} else {
				if (run)
					runs[run]++;
				free_frags += nf;
			}
		}
		for (uint32_t k = 1; k < fpb_; k++)
			if (get32(h, cg::frag_runs + 4 * k) != runs[k])
				report(HARD, "CG_FRAG_RUNS", fmt("cg %u: %u runs of %u fragments, counted "
								 "%u",
								 g, get32(h, cg::frag_runs + 4 * k), k,
								 runs[k]));
		uint32_t used_inodes = 0;
		for (uint32_t i = 0; i < ipg_; i++)
			used_inodes += h[imap_off_[g] + i / 8] >> (i % 8) & 1;
		// The order matches the four 32-bit counts of the on-disk record, as the comparisons
		// address them by position.
		uint32_t rec[4] = {dir_counts_[g], free_blocks, ipg_ - used_inodes, free_frags};
		static const char *names[4] = {"directories", "free blocks", "free inodes",
		    "free fragments"};
		for (int k = 0; k < 4; k++) {
			// Totals add up the recounted values, not the stored ones, so a wrong group summary
			// does not by itself make the superblock look wrong.
			tot[k] += rec[k];
			uint32_t hv = get32(h, cg::summary + 4 * k);
			if (hv != rec[k])
				report(LEAKABLE, "CG_SUMMARY", fmt("cg %u: %s %u, counted %u", g, names[k],
							       hv, rec[k]));
			uint32_t sv = get32(sum, g * SUMMARY_RECORD + 4 * k);
			if (sv != rec[k])
				report(LEAKABLE, "SUM_RECORD", fmt("summary of cg %u: %s %u, counted %u",
							       g, names[k], sv, rec[k]));
		}
		if (!ufs2_ && !new_layout_)
			check_rotational(g, h, bfree);
		// A header with the oldest signature has no cluster tables, so these checks are left out
		// for it.
		if (csum > 0 && get32(h, cg::signature) == CG_MAGIC) {
			uint32_t coff = get32(h, cg::cluster_sum_off);
			uint32_t moff = get32(h, cg::cluster_map_off);
			// Entry 0 of the length table exists but is not used, hence csum + 1 entries. Sums are
			// widened to keep large offsets from wrapping.
			if ((uint64_t)coff + 4ull * (csum + 1) > cgsize_ ||
			    (uint64_t)moff + (nblocks + 7) / 8 > cgsize_ || coff < cg::header_end ||
			    moff < cg::header_end) {
				report(HARD, "CG_MAP_OFFSET",
				    fmt("cg %u: a cluster table lies outside the header", g));
				continue;
			}
			if (get32(h, cg::cluster_blocks) != nblocks)
				report(HARD, "CG_CLUSTER_MAP", fmt("cg %u: cg_cluster_blocks %u, the group "
								   "has %u",
								   g, get32(h, cg::cluster_blocks), nblocks));
			std::vector<uint32_t> counts(csum + 1);
			uint32_t run = 0;
			bool map_bad = false;
			// One step more than there are blocks, so that a run reaching the group's end is still
			// recorded. Runs are taken from the free map, not from the cluster map being checked.
			for (uint32_t b = 0; b <= nblocks; b++) {
				bool cf = b < nblocks && (h[moff + b / 8] >> (b % 8) & 1);
				if (b < nblocks && cf != bfree[b] && !map_bad) {
					report(HARD, "CG_CLUSTER_MAP",
					    fmt("cg %u: block %u is %s in the cluster map", g, b,
						cf ? "free" : "used"));
					map_bad = true;
				}
				if (b < nblocks && bfree[b])
					run++;
				else if (run) {
					// Longer runs share the last entry: tracking up to 4 blocks, runs of 2 and 7
					// count under 2 and 4.
					counts[std::min<uint32_t>(run, csum)]++;
					run = 0;
				}
			}
			for (int k = 1; k <= csum; k++)
				if (get32(h, coff + 4 * k) != counts[k]) {
					report(HARD, "CG_CLUSTER_SUM",
					    fmt("cg %u: %u clusters of %d blocks, counted %u", g,
						get32(h, coff + 4 * k), k, counts[k]));
					break;
				}
		}
	}
	static const char *names[4] = {"directories", "free blocks", "free inodes",
	    "free fragments"};
	// The old layout keeps only the 32-bit totals (the 64-bit ones are derived from them).
	bool old = !ufs2_ && !new_layout_;
	for (int k = 0; k < 4; k++) {
		uint64_t v = get64(s, sb::totals + 8 * k);
		if (v != tot[k])
			report(LEAKABLE, old ? "SB_OLD_TOTALS" : "SB_TOTALS",
			    fmt("superblock %s%s %llu, counted %llu", old ? "32-bit " : "", names[k],
				(unsigned long long)v, (unsigned long long)tot[k]));
	}
}

// Old UFS1 groups keep the number of free blocks per cylinder and per rotational position. This
// works both out again from the free blocks and compares them, stopping at the first difference in
// a group.
void
Checker::check_rotational(uint32_t g, const uint8_t *h, const std::vector<bool> &bfree)
{
	const uint8_t *s = sb_.data();
	int32_t nsect = (int32_t)get32(s, sb::old_sectors);
	int32_t spt = (int32_t)get32(s, sb::old_sectors_per_track);
	int32_t spc = (int32_t)get32(s, sb::old_sectors_per_cyl);
	int32_t ncyl = (int32_t)get32(s, sb::old_ncyl);
	int32_t skew = (int32_t)get32(s, sb::old_track_skew);
	int32_t ilv = (int32_t)get32(s, sb::old_sector_interleave);
	int32_t nrpos = (int32_t)get32(s, sb::old_nrpos);
	uint32_t btot, rot;
	if (get32(h, cg::signature) == CG_MAGIC) {
		btot = get32(h, cg::old_blocks_per_cyl_off);
		rot = get32(h, cg::old_rotpos_off);
	} else {
		btot = cg::oldest_blocks_per_cyl;
		rot = cg::oldest_rotpos;
		// The oldest header has a fixed table of 8 positions, whatever the superblock says.
		nrpos = 8;
	}
	// spc, nsect and spt are divisors below, and the limits on ncyl and nrpos bound the size of
	// the tables. With one position or fewer the sector fields are not used and need not be valid.
	if (spc <= 0 || ncyl <= 0 || ncyl > 65536 || nrpos < 0 || nrpos > 256 ||
	    (nrpos > 1 && (nsect <= 0 || spt <= 0))) {
		report(HARD, "CG_ROT_TABLES", fmt("cg %u: unusable rotational geometry", g));
		return;
	}
	uint32_t npos = nrpos > 1 ? nrpos : 1;
	if ((uint64_t)btot + 4ull * ncyl > cgsize_ || (uint64_t)rot + 2ull * ncyl * npos > cgsize_ ||
	    btot < cg::header_end || rot < cg::header_end) {
		report(HARD, "CG_MAP_OFFSET", fmt("cg %u: a rotational table lies outside the header", g));
		return;
	}
	std::vector<uint32_t> tot(ncyl);
	std::vector<uint32_t> pos(ncyl * npos);
	for (size_t b = 0; b < bfree.size(); b++) {
		if (!bfree[b])
			continue;
		// Sector of the block within its group. Block 5 with 8 fragments of 1024 bytes starts at
		// sector 80; with 64 sectors a cylinder that is cylinder 1, remainder 16.
		uint32_t d = (uint32_t)((b * fpb_) << devshift_);
		uint32_t cyl = d / (uint32_t)spc;
		if (cyl >= (uint32_t)ncyl) {
			report(HARD, "CG_ROT_TABLES", fmt("cg %u: block %zu lies past the last cylinder", g, b));
			return;
		}
		uint32_t p = 0;
		if (nrpos > 1) {
			uint32_t r = d % (uint32_t)spc;
			// Track number times skew plus sector times interleave, scaled to positions. For
			// remainder 16 with 32 sectors a track, skew 0, interleave 1 and 8 positions this
			// gives 16 * 8 / 32 = 4.
			p = (uint32_t)(((int64_t)(r / nsect) * skew + (int64_t)(r % nsect) * ilv) % nsect) *
			    nrpos / spt;
			// Possible when nsect is larger than spt: sector 63 with 8 positions and spt 32 gives
			// 15, which would write outside the cylinder's row.
			if (p >= npos) {
				report(HARD, "CG_ROT_TABLES", fmt("cg %u: block %zu has no position", g, b));
				return;
			}
		}
		tot[cyl]++;
		pos[cyl * npos + p]++;
	}
	for (int32_t c = 0; c < ncyl; c++) {
		if (get32(h, btot + 4 * c) != tot[c]) {
			report(HARD, "CG_ROT_TABLES", fmt("cg %u: cylinder %d has %u free blocks, counted %u",
							  g, c, get32(h, btot + 4 * c), tot[c]));
			return;
		}
		for (uint32_t p = 0; p < npos; p++)
			if (get16(h, rot + 2 * (c * npos + p)) != pos[c * npos + p]) {
				report(HARD, "CG_ROT_TABLES",
				    fmt("cg %u: cylinder %d position %u has %u free blocks, counted %u", g, c, p,
					get16(h, rot + 2 * (c * npos + p)), pos[c * npos + p]));
				return;
			}
	}
}

// Returns up to `limit` bytes. The string starts out as zeros and holes are simply not copied
// into, so they read as zeros. The limit matters for a file whose size is not believable, as the
// buffer is allocated before any block is looked up.
std::string
Checker::read_file(const InodeInfo &in, uint64_t limit)
{
	std::string out;
	uint64_t size = std::min(in.size, limit);
	out.resize(size);
	for (uint64_t off = 0; off < size; off += bsize_) {
		uint64_t lbn = off / bsize_;
		uint64_t addr = lbn < in.lbn_addr.size() ? in.lbn_addr[lbn] : 0;
		uint64_t n = std::min<uint64_t>(bsize_, size - off);
		// A size beyond its last fragment run must not read past the image.
		if (addr && addr * fsize_ < size_)
			memcpy(out.data() + off, img_ + addr * fsize_,
			    std::min<uint64_t>(n, size_ - addr * fsize_));
	}
	return out;
}

// Walks breadth first from the root and makes one entry per path, so a file with several names
// appears under each of them with its contents. Only what hangs below the root is listed. The
// result is sorted at the end because the queue order follows the directories on disk.
void
Checker::build_manifest()
{
	std::vector<Entry> out;
	std::deque<std::pair<uint32_t, std::string>> q{{ROOT_INO, "/"}};
	// Consulted for directories only. It lists a directory under the first name met and keeps a
	// loop in the tree from running forever.
	std::vector<bool> seen(inodes_.size());
	seen[ROOT_INO] = true;
	uint64_t limit = (uint64_t)total_ * fsize_;
	while (!q.empty()) {
		auto [ino, path] = q.front();
		q.pop_front();
		const InodeInfo &in = inodes_[ino];
		const uint8_t *di = dinode(ino);
		Entry e;
		e.path = path;
		e.perm = in.mode & 07777;
		if (ufs2_) {
			e.uid = get32(di, di2::owner);
			e.gid = get32(di, di2::group);
			e.atime = {(int64_t)get64(di, di2::atime), (int32_t)get32(di, di2::atime_ns)};
			e.mtime = {(int64_t)get64(di, di2::mtime), (int32_t)get32(di, di2::mtime_ns)};
			e.ctime = {(int64_t)get64(di, di2::ctime), (int32_t)get32(di, di2::ctime_ns)};
			e.btime = {(int64_t)get64(di, di2::birthtime),
			    (int32_t)get32(di, di2::birthtime_ns)};
			e.flags = get32(di, di2::flags);
		} else {
			bool oldids = get32(sb_.data(), sb::old_inode_format) < 2;
			e.uid = oldids ? get16(di, di1::old_owner) : get32(di, di1::owner);
			e.gid = oldids ? get16(di, di1::old_group) : get32(di, di1::group);
			// UFS1 times are 32-bit and signed, so dates before 1970 stay negative. There is no
			// birth time in this format, and btime is left as it was.
			e.atime = {(int32_t)get32(di, di1::atime), (int32_t)get32(di, di1::atime_ns)};
			e.mtime = {(int32_t)get32(di, di1::mtime), (int32_t)get32(di, di1::mtime_ns)};
			e.ctime = {(int32_t)get32(di, di1::ctime), (int32_t)get32(di, di1::ctime_ns)};
			e.flags = get32(di, di1::flags);
		}
		size_t doff = ufs2_ ? di2::direct : di1::direct;
		switch (in.mode & IFMT) {
		case IFREG:
			e.type = 'f';
			e.snapshot = in.snapshot;
			if (!in.snapshot)
				e.data = read_file(in, limit);
			break;
		case IFDIR: e.type = 'd'; break;
		case IFLNK: {
			e.type = 'l';
			uint64_t blocks = ufs2_ ? get64(di, di2::blocks) : get32(di, di1::blocks);
			if (in.size < inline_max_ && blocks == 0)
				e.source.assign((const char *)di + doff, in.size);
			else
				e.source = read_file(in, std::min<uint64_t>(limit, 65536));
			break;
		}
		case IFBLK:
		case IFCHR: {
			e.type = (in.mode & IFMT) == IFBLK ? 'b' : 'c';
			// A device's number is stored in the first direct pointer slot.
			uint32_t dev = (uint32_t)get_ptr(di + doff, 0);
			e.dev_major = dev_major(dev);
			e.dev_minor = dev_minor(dev);
			break;
		}
		default: e.type = 'p'; break;
		}
		out.push_back(e);
		if ((in.mode & IFMT) != IFDIR || !in.map_ok)
			continue;
		for (uint64_t off = 0; off + DIRBLKSIZ <= in.size; off += DIRBLKSIZ) {
			uint64_t lbn = off / bsize_;
			uint64_t addr = lbn < in.lbn_addr.size() ? in.lbn_addr[lbn] : 0;
			if (!addr)
				continue;
			const uint8_t *b = img_ + addr * fsize_ + off % bsize_;
			uint32_t pos = 0;
			// Entries are parsed as in check_directory() but without reporting, since that pass
			// has already run. Bad ones are passed over and the lengths are tested before the name
			// is read.
			while (pos + 8 <= DIRBLKSIZ) {
				const uint8_t *de_ = b + pos;
				uint32_t reclen = get16(de_, de::reclen);
				if (reclen == 0 || reclen % 4 || pos + reclen > DIRBLKSIZ)
					break;
				uint32_t eino = get32(de_, de::ino);
				uint32_t namlen = typed_dirs_ ? de_[de::namlen] : get16(de_, de::type);
				pos += reclen;
				if (eino < ROOT_INO || eino >= inodes_.size() || namlen == 0 ||
				    namlen > 255 || de::name + namlen > reclen)
					continue;
				std::string name((const char *)de_ + de::name, namlen);
				if (name == "." || name == ".." || !inodes_[eino].in_use ||
				    name.find('/') != std::string::npos ||
				    name.find('\0') != std::string::npos)
					continue;
				bool isdir = (inodes_[eino].mode & IFMT) == IFDIR;
				if (isdir && seen[eino])
					continue;
				seen[eino] = true;
				// The root is \"/\" itself, so its slash is dropped before joining: \"/\" and
				// \"bin\" give \"/bin\", not \"//bin\".
				q.push_back({eino, (path == "/" ? "" : path) + "/" + name});
			}
		}
	}
	sort_entries(out);
	for (const Entry &e : out)
		r_.manifest.push_back(format_entry(e));
}

// Searches one directory for a name and returns the first match, or 0, which cannot be a real
// inode here. The inode found may itself be unused; resolve() tests that at the end, and a further
// lookup() in it finds nothing.
uint32_t
Checker::lookup(uint32_t dir, const std::string &name)
{
	if (dir >= inodes_.size() || !inodes_[dir].in_use || (inodes_[dir].mode & IFMT) != IFDIR ||
	    !inodes_[dir].map_ok)
		return 0;
	const InodeInfo &in = inodes_[dir];
	for (uint64_t off = 0; off + DIRBLKSIZ <= in.size; off += DIRBLKSIZ) {
		uint64_t lbn = off / bsize_;
		uint64_t addr = lbn < in.lbn_addr.size() ? in.lbn_addr[lbn] : 0;
		if (!addr)
			continue;
		const uint8_t *b = img_ + addr * fsize_ + off % bsize_;
		uint32_t pos = 0;
		while (pos + 8 <= DIRBLKSIZ) {
			const uint8_t *de_ = b + pos;
			uint32_t reclen = get16(de_, de::reclen);
			if (reclen == 0 || reclen % 4 || pos + reclen > DIRBLKSIZ)
				break;
			uint32_t eino = get32(de_, de::ino);
			uint32_t namlen = typed_dirs_ ? de_[de::namlen] : get16(de_, de::type);
			pos += reclen;
			if (eino < ROOT_INO || eino >= inodes_.size() || de::name + namlen > reclen)
				continue;
			if (name == std::string((const char *)de_ + de::name, namlen))
				return eino;
		}
	}
	return 0;
}

// Checks that the superblock's slots name real snapshot files, each once, and that the hint list
// behind the mapped blocks is well formed. It needs the inode records, but neither names nor
// references.
void
Checker::check_snapshots()
{
	uint64_t nblocks = (total_ + fpb_ - 1) / fpb_;
	for (int i = 0; i < sb::snapshot_slots; i++) {
		uint32_t ino = get32(sb_.data(), sb::snapshot_inodes + 4 * i);
		if (ino == 0)
			break;
		if (ino >= inodes_.size() || !inodes_[ino].in_use || !inodes_[ino].snapshot) {
			report(HARD, "SNAP_INODE",
			    fmt("snapshot slot %d: inode %u is not a snapshot file", i, ino));
			continue;
		}
		for (int j = 0; j < i; j++)
			if (get32(sb_.data(), sb::snapshot_inodes + 4 * j) == ino)
				report(HARD, "SNAP_INODE",
				    fmt("snapshot slot %d: inode %u listed twice", i, ino));
		const InodeInfo &in = inodes_[ino];
		if (!in.map_ok)
			continue;
		// The hint list just past the image: a count, then ascending block numbers.
		uint64_t off = nblocks * bsize_;
		if (in.size < off + 8) {
			report(HARD, "SNAP_HINTS", fmt("inode %u: no hint list past the image", ino));
			continue;
		}
		std::string list = read_file(in, in.size);
		uint64_t count = get64((const uint8_t *)list.data(), off);
		// The count includes itself: 4 means three block numbers follow, and 1 means an empty
		// list. It is limited to nblocks before the multiplication, which therefore cannot
		// overflow.
		if (count < 1 || count > nblocks || off + count * 8 > in.size) {
			report(HARD, "SNAP_HINTS", fmt("inode %u: hint count %llu out of range", ino,
						       (unsigned long long)count));
			continue;
		}
		for (uint64_t k = 1; k < count; k++) {
			uint64_t v = get64((const uint8_t *)list.data(), off + 8 * k);
			// The first number has nothing before it to compare with, so block 0 is allowed there.
			// After that 5, 9 passes and 5, 5 does not.
			uint64_t prev = k > 1 ? get64((const uint8_t *)list.data(), off + 8 * (k - 1)) : 0;
			if (v >= nblocks || (k > 1 && v <= prev)) {
				report(HARD, "SNAP_HINTS",
				    fmt("inode %u: hint %llu (%llu) out of order or past the image", ino,
					(unsigned long long)k, (unsigned long long)v));
				break;
			}
		}
	}
}

// The common start of run(), view() and cat(). False means the superblock or geometry is unusable
// and nothing else may be read; damage in single groups or inodes is only reported and still gives
// true.
bool
Checker::prepare()
{
	if (!find_superblock())
		return false;
	import_old();
	if (!check_geometry())
		return false;
	if ((uint64_t)sum_addr_ * fsize_ + sum_size_ > size_) {
		report(HARD, "SUM_READ", "the summary area lies past the end of the image");
		return false;
	}
	load_groups();
	check_inodes();
	return true;
}

// The inode an absolute path names, 0 for none.
uint32_t
Checker::resolve(const std::string &path)
{
	// Empty components are skipped, so \"/a//b/\" equals \"/a/b\" and \"/\" is the root. Symbolic
	// links are not followed: one in the middle of a path is not a directory, and lookup() then
	// returns 0.
	if (path.empty() || path[0] != '/')
		return 0;
	uint32_t ino = ROOT_INO;
	size_t pos = 0;
	while (ino && pos < path.size()) {
		size_t next = path.find('/', pos);
		if (next == std::string::npos)
			next = path.size();
		if (next > pos)
			ino = lookup(ino, path.substr(pos, next - pos));
		pos = next + 1;
	}
	return ino && inodes_[ino].in_use ? ino : 0;
}

// Copies out a regular file by path. Snapshots are refused, since their pointers may be markers;
// view() handles those.
bool
Checker::cat(const std::string &path, std::vector<uint8_t> &out, std::string &why)
{
	if (!prepare()) {
		why = "the image cannot be read";
		return false;
	}
	uint32_t ino = resolve(path);
	if (!ino || (inodes_[ino].mode & IFMT) != IFREG || inodes_[ino].snapshot ||
	    !inodes_[ino].map_ok) {
		why = path + ": not a regular file of the image";
		return false;
	}
	// A file claiming more than the file system holds is cut there, as a manifest's is.
	std::string data = read_file(inodes_[ino], (uint64_t)total_ * fsize_);
	out.assign(data.begin(), data.end());
	return true;
}

// Rebuilds the file system as the snapshot shows it. When ptrs is given it receives one value per
// logical block: an address, a marker or 0, followed by the addresses of the blocks past the
// image, where the hint list lies.
bool
Checker::view(const std::string &path, std::vector<uint8_t> &out, std::vector<uint64_t> *ptrs,
    std::string &why)
{
	if (!prepare()) {
		why = "the image cannot be read";
		return false;
	}
	uint32_t ino = resolve(path);
	if (!ino || !inodes_[ino].snapshot || !inodes_[ino].map_ok) {
		why = path + ": not a snapshot file of the image";
		return false;
	}
	const InodeInfo &in = inodes_[ino];
	uint64_t nblocks = (total_ + fpb_ - 1) / fpb_;
	// The last block of the file system may be incomplete, so the output ends at the last real
	// fragment and the final copy is shortened to match.
	uint64_t bytes = std::min<uint64_t>(nblocks * bsize_, (uint64_t)total_ * fsize_);
	out.assign(bytes, 0);
	if (ptrs) {
		ptrs->assign(std::max<uint64_t>(nblocks, in.lbn_addr.size()), 0);
		for (uint64_t l = nblocks; l < in.lbn_addr.size(); l++)
			(*ptrs)[l] = in.lbn_addr[l];
	}
	for (uint64_t n = 0; n < nblocks; n++) {
		uint64_t addr = n < in.lbn_addr.size() ? in.lbn_addr[n] : 0;
		uint64_t mark = n < in.marks.size() ? in.marks[n] : 0;
		uint64_t len = std::min<uint64_t>(bsize_, bytes - n * bsize_);
		if (ptrs)
			(*ptrs)[n] = addr ? addr : mark;
		// A copy or a claimed block where there is an address, the live block where
		// nothing was needed yet, zeros where nothing is kept.
		if (addr)
			memcpy(out.data() + n * bsize_, img_ + addr * fsize_, len);
		else if (mark == 0)
			memcpy(out.data() + n * bsize_, img_ + n * bsize_, len);
	}
	return true;
}

// The full check. check_tree() needs the names gathered by check_directories(), and the manifest
// comes last and needs an in-use root directory to start from.
void
Checker::run()
{
	if (!prepare())
		return;
	check_snapshots();
	check_directories();
	check_tree();
	recount();
	if (opt_.want_manifest && inodes_.size() > ROOT_INO && inodes_[ROOT_INO].in_use &&
	    (inodes_[ROOT_INO].mode & IFMT) == IFDIR)
		build_manifest();
}

} // namespace

// Findings made while preparing go into a local result and are dropped; the caller learns of
// failure through the return value and `why`.
bool
snapshot_view(const uint8_t *image, size_t size, const std::string &path,
    std::vector<uint8_t> &out, std::vector<uint64_t> *ptrs, std::string &why)
{
	CheckResult r;
	CheckOptions opt;
	Checker c(image, size, opt, r);
	return c.view(path, out, ptrs, why);
}

bool
cat_file(const uint8_t *image, size_t size, const std::string &path, std::vector<uint8_t> &out,
    std::string &why)
{
	CheckResult r;
	CheckOptions opt;
	Checker c(image, size, opt, r);
	return c.cat(path, out, why);
}

CheckResult
check_image(const uint8_t *image, size_t size, const CheckOptions &opt)
{
	CheckResult r;
	Checker c(image, size, opt, r);
	c.run();
	return r;
}

} // namespace ffstool
