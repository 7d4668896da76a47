/*
 * The manifest: one line per file-system entry, the form in which the image builder
 * takes what it cannot learn from a host tree (owners, devices, times) and in which
 * the checker prints what an image holds, so that the two can be compared line by line.
 *
 *   path type mode uid gid atime mtime ctime birthtime flags [extra]
 *
 * type is one of f d l b c p; mode is octal permission bits; times are
 * seconds.nanoseconds; flags are hexadecimal. extra is, for f, the source file
 * (relative to the manifest's directory; "-" is an empty file) or, as printed,
 * crc=XXXXXXXX:SIZE (CRC-32 of the contents; "snapshot" for a listed snapshot file);
 * for l the link target; for b and c
 * major,minor. Bytes below 0x21, above 0x7e and the backslash are written \ooo.
 */
#ifndef TOOLS_FFS_MANIFEST_H
#define TOOLS_FFS_MANIFEST_H

#include <cstdint>
#include <string>
#include <vector>

namespace ffstool {

struct Time {
	int64_t sec = 0;
	int32_t nsec = 0;
	bool operator==(const Time &) const = default;
};

struct Entry {
	std::string path;       // absolute inside the image, "/" for the root
	char type = 'f';
	uint32_t perm = 0644;   // 07777 bits
	uint32_t uid = 0, gid = 0;
	Time atime, mtime, ctime, btime;
	uint32_t flags = 0;
	std::string source;     // f: host file ("" = empty); l: target
	std::string data;       // f: contents once loaded
	bool have_data = false;
	uint32_t dev_major = 0, dev_minor = 0;
	uint64_t host_id = 0;   // tree input: (device, inode) of the host file, for hard links
	bool host_linked = false;
	bool snapshot = false;  // f: a listed snapshot file, printed without its contents
};

// Parses one manifest line; on failure returns false with a reason. base_dir resolves
// relative sources.
bool parse_manifest_line(const std::string &line, const std::string &base_dir, Entry &e,
    std::string &why);
bool read_manifest(const std::string &file, std::vector<Entry> &out, std::string &why);

std::string escape_field(const std::string &s);
bool unescape_field(const std::string &s, std::string &out);

// The printed form of an entry whose file contents are known (crc=...:size for files).
std::string format_entry(const Entry &e);

uint32_t crc32_of(const std::string &data);

// Sorts entries so that a directory comes before what it holds and names in a
// directory are in byte order.
void sort_entries(std::vector<Entry> &v);

} // namespace ffstool

#endif
