// The checker on arbitrary images: it must report, never crash or read outside them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ffs_check.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	for (bool leaks : {false, true}) {
		ffstool::CheckOptions opt;
		opt.allow_leaks = leaks;
		opt.want_manifest = true;
		ffstool::check_image(data, size, opt);
	}
	std::vector<uint8_t> view;
	std::vector<uint64_t> ptrs;
	std::string why;
	ffstool::snapshot_view(data, size, "/s", view, &ptrs, why);
	return 0;
}
