// The FAT tests' use of the outside tools: mkfs.fat makes volumes, mtools fill and read
// them, fsck.fat judges them. Every image and scratch file made here is removed when the
// test program ends, so repeated runs leave nothing behind in the temporary directory.
#ifndef TESTS_HOST_FS_MSDOSFS_FAT_TOOLS_H
#define TESTS_HOST_FS_MSDOSFS_FAT_TOOLS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fattools {

/* Runs a shell command; its output (stderr too) and exit status. */
std::string run(const std::string &cmd, int *status = nullptr);
/* Whether mkfs.fat, fsck.fat and the mtools are there. */
bool have_tools();

#define NEED_FAT_TOOLS() \
	do { \
		if (!fattools::have_tools()) \
			FAIL() << "mkfs.fat, fsck.fat and mtools are missing: install the dosfstools " \
			    "and mtools packages (tools/setup.sh)"; \
	} while (0)

struct Geometry {
	const char *name;
	const char *mkfs;	/* mkfs.fat options before the file and the size in KiB */
	int kib;
	uint32_t mask;
};
extern const Geometry kFat12, kFat16, kFat32;

/* A path in the temporary directory, unique to this process, removed at exit. */
std::string scratch_path(const std::string &name);
/* Makes an image with mkfs.fat and runs the mtools commands on it ("IMG" is its path). */
std::string make_image(const Geometry &g, const std::vector<std::string> &fill = {});
std::vector<uint8_t> load_file(const std::string &path);
void save_file(const std::string &path, const std::vector<uint8_t> &data);
/* fsck.fat -n on the image: clean or not, with its output. */
bool fsck_clean(const std::string &img, std::string *out = nullptr);
/* What mtools sees: path (lower case, "/" separated) to size, directories with -1. */
std::map<std::string, int64_t> mtools_tree(const std::string &img);
std::string mtools_cat(const std::string &img, const std::string &path);

} // namespace fattools

#endif
