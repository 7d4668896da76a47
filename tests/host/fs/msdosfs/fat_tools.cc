// The FAT tests' use of the outside tools (fat_tools.h).
#include "fat_tools.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>

#include "fs/msdosfs/msdosfsmount.h"

namespace fattools {

using vx::FAT12_MASK;
using vx::FAT16_MASK;
using vx::FAT32_MASK;

namespace {

/* Everything scratch_path handed out; removed at exit, whatever the tests did. */
struct Scratch {
	std::mutex lock;
	std::set<std::string> paths;
	// Runs when static objects are destroyed at normal exit; removing a path that was never
	// created does nothing.
	~Scratch()
	{
		for (const std::string &p : paths)
			std::remove(p.c_str());
	}
};

Scratch &
scratch()
{
	static Scratch s;
	return s;
}

} // namespace

std::string
scratch_path(const std::string &name)
{
	// The process id keeps test programs running in parallel from sharing a file.
	std::string p = std::string(::testing::TempDir()) + "fat_tools_" + std::to_string(getpid()) + "_" + name;
	Scratch &s = scratch();
	std::lock_guard<std::mutex> g(s.lock);
	s.paths.insert(p);
	return p;
}

const Geometry kFat12 = {"fat12", "", 1440, FAT12_MASK};
// 8192 KiB in clusters of two sectors gives just under 8192 clusters, within the FAT16 range that
// starts at 4085.
const Geometry kFat16 = {"fat16", "-F 16 -s 2", 8192, FAT16_MASK};
// 40960 KiB in one-sector clusters gives just under 81920 clusters, above the 65525 that FAT32
// needs.
const Geometry kFat32 = {"fat32", "-F 32 -s 1", 40960, FAT32_MASK};

std::string
run(const std::string &cmd, int *status)
{
	std::string out;
	FILE *p = popen((cmd + " 2>&1").c_str(), "r");
	if (!p)
		return out;
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof buf, p)) > 0)
		out.append(buf, n);
	// The output is read to its end first, so the command cannot block on a full pipe. The status
	// is the raw wait status, where 0 means success.
	int st = pclose(p);
	if (status)
		*status = st;
	return out;
}

bool
have_tools()
{
	int st;
	run("command -v mkfs.fat && command -v fsck.fat && command -v mcopy && command -v mdir", &st);
	return st == 0;
}

namespace {

// Put in front of a command as shell assignments, hence the trailing space. The fixed time keeps
// timestamps the same from run to run.
const char *const kEnv = "SOURCE_DATE_EPOCH=1600000000 MTOOLS_SKIP_CHECK=1 ";
int g_serial;

std::string
lower(std::string s)
{
	for (char &c : s)
		c = (char)tolower((unsigned char)c);
	return s;
}

} // namespace

std::string
make_image(const Geometry &g, const std::vector<std::string> &fill)
{
	std::string img = scratch_path(std::string(g.name) + "_" + std::to_string(g_serial++) + ".img");
	// A file left by an earlier process with the same id must go, so that -C creates a fresh one.
	std::remove(img.c_str());
	int st;
	std::string out = run(std::string("mkfs.fat --invariant -i 12345678 ") + g.mkfs + " -C " +
	    img + " " + std::to_string(g.kib), &st);
	EXPECT_EQ(st, 0) << out;
	for (std::string c : fill) {
		// The search restarts from the beginning after each replacement, so the image path itself
		// must not contain "IMG".
		for (size_t at; (at = c.find("IMG")) != std::string::npos;)
			c.replace(at, 3, img);
		out = run(std::string(kEnv) + c, &st);
		EXPECT_EQ(st, 0) << c << "\n" << out;
	}
	return img;
}

std::vector<uint8_t>
load_file(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	EXPECT_TRUE(f.good()) << path;
	return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void
save_file(const std::string &path, const std::vector<uint8_t> &data)
{
	std::ofstream f(path, std::ios::binary | std::ios::trunc);
	f.write(reinterpret_cast<const char *>(data.data()), (std::streamsize)data.size());
}

bool
fsck_clean(const std::string &img, std::string *out)
{
	int st;
	// With -n nothing is repaired, so the image stays as the test left it.
	std::string o = run("fsck.fat -n " + img, &st);
	if (out)
		*out = o;
	return st == 0;
}

std::map<std::string, int64_t>
mtools_tree(const std::string &img)
{
	std::map<std::string, int64_t> tree;
	std::string out = run(std::string(kEnv) + "mdir -i " + img + " -/ -a ::");
	static const std::regex head("^Directory for ::(/.*?)/?$");
	static const std::regex row("^(.{8}) (.{3}) +(<DIR>|[0-9 ]+?) +[0-9]{4}-[0-9]{2}-[0-9]{2} +[0-9]+:[0-9]{2} *(.*)$");
	std::stringstream ss(out);
	std::string line, dir;
	while (std::getline(ss, line)) {
		std::smatch m;
		if (std::regex_match(line, m, head)) {
			dir = m[1];
			// The root becomes an empty prefix, so its entries get "/name" and not "//name".
			if (dir == "/")
				dir = "";
			continue;
		}
		if (!std::regex_match(line, m, row))
			continue;
		std::string base = m[1], ext = m[2], size = m[3], lname = m[4];
		// For an all-blank field find_last_not_of returns npos, and npos + 1 is 0, so the whole
		// field is erased.
		base.erase(base.find_last_not_of(' ') + 1);
		ext.erase(ext.find_last_not_of(' ') + 1);
		if (base == "." || base == "..")
			continue;
		std::string name = lname.empty() ? (ext.empty() ? base : base + "." + ext) : lname;
		int64_t sz = -1;
		if (size != "<DIR>") {
			// mdir groups digits with blanks: "1 474 560" has to become 1474560 before the
			// conversion.
			size.erase(std::remove(size.begin(), size.end(), ' '), size.end());
			sz = std::stoll(size);
		}
		tree[lower(dir + "/" + name)] = sz;
	}
	return tree;
}

std::string
mtools_cat(const std::string &img, const std::string &path)
{
	static const std::string tmp = scratch_path("cat");
	// The scratch file is shared by all calls, so a failed copy must not return the contents of
	// the previous one.
	std::remove(tmp.c_str());
	int st;
	std::string out = run(std::string(kEnv) + "mcopy -n -i " + img + " '::" + path + "' " + tmp, &st);
	EXPECT_EQ(st, 0) << out;
	std::ifstream f(tmp, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

} // namespace fattools
