// ffscheck: checks a fast-file-system image; exit 0 clean, 1 leaks only, 2 errors.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ffs_check.h"

// Hands status back for main to return: help goes to stdout with 0, a bad command line to stderr
// with 64, which stays clear of the results 0 to 2.
static int
usage(FILE *to, int status)
{
	fprintf(to, "usage: ffscheck [--allow-leaks] [--manifest FILE|-] [--offset BYTES] IMAGE\n"
		    "       ffscheck --snapshot-view PATH --out FILE [--offset BYTES] IMAGE\n"
		    "       ffscheck --cat PATH --out FILE [--offset BYTES] IMAGE\n"
		    "Exit 0 clean, 1 leaks only, 2 errors.\n");
	return status;
}

int
main(int argc, char **argv)
{
	ffstool::CheckOptions opt;
	std::string image, manifest_out, view_path, cat_path, view_out;
	uint64_t offset = 0;
	// An option given last without its value fails its i + 1 < argc test, falls through to the
	// final else and ends in usage.
	for (int i = 1; i < argc; i++) {
		std::string a = argv[i];
		if (a == "--help" || a == "-h")
			return usage(stdout, 0);
		if (a == "--allow-leaks")
			opt.allow_leaks = true;
		else if (a == "--manifest" && i + 1 < argc) {
			opt.want_manifest = true;
			manifest_out = argv[++i];
		} else if (a == "--snapshot-view" && i + 1 < argc)
			view_path = argv[++i];
		else if (a == "--cat" && i + 1 < argc)
			cat_path = argv[++i];
		else if (a == "--out" && i + 1 < argc)
			view_out = argv[++i];
		else if (a == "--offset" && i + 1 < argc)
			offset = strtoull(argv[++i], nullptr, 0);
		else if (a[0] != '-' && image.empty())
			image = a;
		else
			return usage(stderr, 64);
	}
	bool extract = !view_path.empty() || !cat_path.empty();
	// Extraction and --out must come together: extract == view_out.empty() is true both for --cat
	// without --out and for --out with nothing to extract.
	if (image.empty() || extract == view_out.empty() ||
	    (!view_path.empty() && !cat_path.empty()))
		return usage(stderr, 64);
	std::ifstream in(image, std::ios::binary);
	if (!in) {
		fprintf(stderr, "ffscheck: %s: cannot open\n", image.c_str());
		return 2;
	}
	std::ostringstream ss;
	ss << in.rdbuf();
	std::string bytes = ss.str();
	// An offset equal to the file size passes and leaves zero bytes; with larger ones refused, the
	// size subtractions below cannot wrap.
	if (offset > bytes.size()) {
		fprintf(stderr, "ffscheck: %s: offset past the end\n", image.c_str());
		return 2;
	}
	if (extract) {
		std::vector<uint8_t> view;
		std::string why;
		const uint8_t *img = (const uint8_t *)bytes.data() + offset;
		size_t size = bytes.size() - offset;
		if (!(view_path.empty() ? ffstool::cat_file(img, size, cat_path, view, why) :
			ffstool::snapshot_view(img, size, view_path, view, nullptr, why))) {
			fprintf(stderr, "ffscheck: %s: %s\n", image.c_str(), why.c_str());
			return 2;
		}
		FILE *vf = fopen(view_out.c_str(), "wb");
		// Buffered bytes may reach the file only in fclose, so its result counts as part of the
		// write.
		if (!vf || fwrite(view.data(), 1, view.size(), vf) != view.size() || fclose(vf) != 0) {
			fprintf(stderr, "ffscheck: %s: cannot write\n", view_out.c_str());
			return 2;
		}
		return 0;
	}
	ffstool::CheckResult r = ffstool::check_image((const uint8_t *)bytes.data() + offset,
	    bytes.size() - offset, opt);
	for (const ffstool::Finding &f : r.findings)
		printf("%s\n", f.line().c_str());
	if (opt.want_manifest) {
		// With "-" the manifest follows the findings on stdout, which must stay open afterwards;
		// the closing verdict goes to stderr and so mixes with neither.
		FILE *mf = manifest_out == "-" ? stdout : fopen(manifest_out.c_str(), "w");
		if (!mf) {
			fprintf(stderr, "ffscheck: %s: cannot write\n", manifest_out.c_str());
			return 2;
		}
		for (const std::string &l : r.manifest)
			fprintf(mf, "%s\n", l.c_str());
		if (mf != stdout)
			fclose(mf);
	}
	int rc = r.exit_code();
	fprintf(stderr, "ffscheck: %s: %s\n", image.c_str(),
	    rc == 0 ? "clean" : rc == 1 ? "leaks only" : "errors");
	return rc;
}
