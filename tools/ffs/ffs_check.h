/*
 * The image checker: reads a fast file system image as the kernel would find it and
 * reports every inconsistency as one line with a stable code. Also a library, so that
 * tests and the builder's self-checks call it directly.
 */
#ifndef TOOLS_FFS_FFS_CHECK_H
#define TOOLS_FFS_FFS_CHECK_H

#include <cstdint>
#include <string>
#include <vector>

namespace ffstool {

enum class Severity { leak, error };

struct Finding {
	std::string code;     // stable, e.g. "CG_FREE_REFERENCED"
	Severity severity;
	std::string detail;
	std::string line() const;
};

struct CheckOptions {
	bool allow_leaks = false;   // crash images: lost space and stale counts are leaks
	bool want_manifest = false;
};

struct CheckResult {
	std::vector<Finding> findings;
	std::vector<std::string> manifest;  // with want_manifest, when the tree could be walked
	bool ufs2 = false;
	int64_t sb_location = -1;
	int exit_code() const;              // 0 clean, 1 leaks only, 2 errors
	bool has(const std::string &code) const;
};

CheckResult check_image(const uint8_t *image, size_t size, const CheckOptions &opt);

// The frozen image a snapshot file keeps: per file-system block, its copy or claimed
// block where the pointer is an address, the live block for 0, zeros for the markers.
// ptrs, if given, receives the raw pointer of each of the file's logical blocks (the
// image's, then the hint list's).
bool snapshot_view(const uint8_t *image, size_t size, const std::string &path,
    std::vector<uint8_t> &out, std::vector<uint64_t> *ptrs, std::string &why);

// The contents of the regular file at path (absolute), holes as zeros.
bool cat_file(const uint8_t *image, size_t size, const std::string &path,
    std::vector<uint8_t> &out, std::string &why);

} // namespace ffstool

#endif
