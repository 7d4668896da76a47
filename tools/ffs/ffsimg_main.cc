// ffsimg: builds a fast-file-system image from a host tree and/or a manifest.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ffs_build.h"

// Ends the program and does not return. The str helper and the --policy branch rely on that, as
// they carry on without a return of their own. The default arguments are the form for a bad
// command line.
static void
usage(FILE *to = stderr, int status = 64)
{
	fprintf(to,
	    "usage: ffsimg [--tree DIR] [--manifest FILE] [--ufs1 | --ufs2] [--old-layout]\n"
	    "              [--old-inodes] [--size BYTES] [--block-size N] [--frag-size N] [--cg-frags N]\n"
	    "              [--inodes-per-group N] [--reserve PCT] [--policy time|space]\n"
	    "              [--cluster-sum N] [--inline-symlink-max N] [--sb-offset N]\n"
	    "              [--softdep] [--sparse] [--seed N] [--time SECONDS]\n"
	    "              [--snapshot PATH[:copies=N]]... [--print-manifest] [--print-geometry]\n"
	    "              OUTPUT\n"
	    "BYTES may end in k, m or g. Without --size the image is sized to hold the input\n"
	    "with the reserve free and a margin of inodes.\n");
	exit(status);
}

// Takes the whole string as decimal, 0x hexadecimal or, with a leading 0, octal, and sets v only
// on success. With suffix, "64k" gives 64 * 1024 = 65536, while "64kb" fails because a character
// is left after the k. Without suffix, "64k" fails as well.
static bool
number(const char *s, uint64_t &v, bool suffix)
{
	char *end;
	// strtoull sets errno on overflow but does not clear it on success, so a stale value would
	// reject a good number.
	errno = 0;
	unsigned long long x = strtoull(s, &end, 0);
	// strtoull would accept "-1" and wrap it to a huge value; end == s catches text without
	// digits.
	if (errno || end == s || *s == '-')
		return false;
	uint64_t mul = 1;
	if (suffix && *end) {
		switch (*end) {
		case 'k': case 'K': mul = 1ull << 10; break;
		case 'm': case 'M': mul = 1ull << 20; break;
		case 'g': case 'G': mul = 1ull << 30; break;
		default: return false;
		}
		end++;
	}
	if (*end)
		return false;
	v = x * mul;
	return true;
}

int
main(int argc, char **argv)
{
	ffstool::BuildParams p;
	std::string tree, manifest, out;
	bool print_manifest = false, print_geometry = false, sized = false;
	for (int i = 1; i < argc; i++) {
		std::string a = argv[i];
		// Advances the loop's own i, captured by reference, so that the value is not taken for an
		// option or the output name on the next turn. a still holds the option for the message.
		auto val = [&](bool suffix = false) {
			uint64_t v;
			if (i + 1 >= argc || !number(argv[++i], v, suffix)) {
				fprintf(stderr, "ffsimg: %s needs a number\n", a.c_str());
				exit(64);
			}
			return v;
		};
		auto str = [&]() {
			if (i + 1 >= argc)
				usage();
			return std::string(argv[++i]);
		};
		if (a == "--tree") tree = str();
		else if (a == "--manifest") manifest = str();
		else if (a == "--ufs1") p.ufs2 = false;
		else if (a == "--ufs2") p.ufs2 = true;
		else if (a == "--old-inodes") p.old_inodes = true;
		else if (a == "--old-layout") p.old_layout = true;
		else if (a == "--size") {
			p.image_size = val(true);
			sized = true;
		} else if (a == "--help" || a == "-h")
			usage(stdout, 0);
		else if (a == "--block-size") p.block_size = (uint32_t)val(true);
		else if (a == "--frag-size") p.frag_size = (uint32_t)val(true);
		else if (a == "--cg-frags") p.frags_per_cg = (uint32_t)val();
		else if (a == "--inodes-per-group") p.inodes_per_cg = (uint32_t)val();
		else if (a == "--reserve") p.reserve_pct = (int32_t)val();
		else if (a == "--policy") {
			std::string v = str();
			if (v == "time") p.policy = 0;
			else if (v == "space") p.policy = 1;
			else usage();
		} else if (a == "--cluster-sum") p.cluster_sum = (int32_t)val();
		else if (a == "--inline-symlink-max") p.inline_symlink_max = (int32_t)val();
		else if (a == "--sb-offset") p.sb_offset = (int64_t)val(true);
		else if (a == "--softdep") p.softdep = true;
		else if (a == "--sparse") p.sparse = true;
		else if (a == "--seed") p.seed = val();
		else if (a == "--time") p.time = (int64_t)val();
		else if (a == "--snapshot") {
			ffstool::SnapshotSpec sp;
			std::string why;
			if (!ffstool::parse_snapshot_spec(str(), sp, why)) {
				fprintf(stderr, "ffsimg: %s\n", why.c_str());
				return 64;
			}
			p.snapshots.push_back(sp);
		} else if (a == "--print-manifest") print_manifest = true;
		else if (a == "--print-geometry") print_geometry = true;
		else if (a.size() > 1 && a[0] == '-') {
			fprintf(stderr, "ffsimg: unknown option %s\n", a.c_str());
			usage();
		} else if (out.empty()) out = a;
		else usage();
	}
	if (out.empty() && !print_manifest)
		usage();
	if (p.reserve_pct > 99) {
		fprintf(stderr, "ffsimg: the reserve is a percentage below 100\n");
		return 64;
	}
	std::vector<ffstool::Entry> entries;
	std::string why;
	if (!tree.empty() && !ffstool::read_tree(tree, entries, why)) {
		fprintf(stderr, "ffsimg: %s\n", why.c_str());
		return 1;
	}
	if (!manifest.empty()) {
		std::vector<ffstool::Entry> m;
		if (!ffstool::read_manifest(manifest, m, why)) {
			fprintf(stderr, "ffsimg: %s\n", why.c_str());
			return 1;
		}
		ffstool::merge_entries(entries, m);
	}
	// File contents have to be in the entries before manifest lines are made, since a printed file
	// line carries the CRC and size of its data.
	if (!ffstool::load_sources(entries, why)) {
		fprintf(stderr, "ffsimg: %s\n", why.c_str());
		return 1;
	}
	if (print_manifest)
		for (const std::string &l : ffstool::expected_manifest(p, entries))
			printf("%s\n", l.c_str());
	// Reached without an output name only under --print-manifest, where printing was the whole
	// job.
	if (out.empty())
		return 0;
	std::vector<uint8_t> img;
	ffstool::Geometry g;
	// An explicit --size skips the fitting, so the size given is the one build_image receives.
	if (!sized && !ffstool::fit_image_size(p, entries, why)) {
		fprintf(stderr, "ffsimg: %s\n", why.c_str());
		return 1;
	}
	if (!ffstool::build_image(p, entries, img, &g, why)) {
		fprintf(stderr, "ffsimg: %s\n", why.c_str());
		return 1;
	}
	if (print_geometry)
		printf("groups %u frags/group %u inodes/group %u total frags %llu data frags %llu "
		       "superblock %lld summary %llu\n",
		    g.cg_count, g.frags_per_cg, g.inodes_per_cg, (unsigned long long)g.total_frags,
		    (unsigned long long)g.data_frags, (long long)g.sb_offset,
		    (unsigned long long)g.summary_addr);
	// ftruncate sets the full length at once, so chunks skipped below still read as zeros, even at
	// the end of the image. O_TRUNC has to drop the old contents first, or they would show through
	// in the skipped places.
	int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (fd < 0 || ftruncate(fd, (off_t)img.size()) != 0) {
		fprintf(stderr, "ffsimg: %s: %s\n", out.c_str(), strerror(errno));
		return 1;
	}
	// Only blocks holding data are written; the rest stays a hole of the output file.
	const size_t chunk = 65536;
	for (size_t off = 0; off < img.size(); off += chunk) {
		// The last chunk may be short: an image of 100000 bytes is handled as 65536 and then
		// 34464.
		size_t n = std::min(chunk, img.size() - off);
		bool zero = true;
		for (size_t k = 0; k < n && zero; k++)
			zero = img[off + k] == 0;
		if (!zero && pwrite(fd, img.data() + off, n, (off_t)off) != (ssize_t)n) {
			fprintf(stderr, "ffsimg: %s: %s\n", out.c_str(), strerror(errno));
			return 1;
		}
	}
	// Some file systems report a failed write only at close, so success must wait for its result.
	if (close(fd) != 0) {
		fprintf(stderr, "ffsimg: %s: %s\n", out.c_str(), strerror(errno));
		return 1;
	}
	return 0;
}
