/*
 * Turns manifest text into entries and entries back into text. Reading splits each line at white
 * space, then unescapes and checks the fields; the first bad line stops it with a reason and line
 * number. Printing escapes white space, so paths and link targets survive that splitting, and
 * gives a file's CRC and size in place of its source. Sorting is a separate step for the caller.
 * The functions share no state, so any of them can be called alone.
 */
#include "manifest.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace ffstool {

std::string
escape_field(const std::string &s)
{
	std::string out;
	// The unsigned type makes bytes from 0x80 up compare as large and print as three digits, 0xff
	// as \377. A space becomes \040.
	for (unsigned char c : s) {
		if (c <= 0x20 || c >= 0x7f || c == '\\') {
			char buf[8];
			snprintf(buf, sizeof buf, "\\%03o", c);
			out += buf;
		} else
			out += (char)c;
	}
	return out;
}

bool
unescape_field(const std::string &s, std::string &out)
{
	out.clear();
	for (size_t i = 0; i < s.size(); i++) {
		if (s[i] != '\\') {
			out += s[i];
			continue;
		}
		if (i + 3 >= s.size())
			return false;
		int v = 0;
		for (int k = 1; k <= 3; k++) {
			char d = s[i + k];
			if (d < '0' || d > '7')
				return false;
			v = v * 8 + (d - '0');
		}
		// Three octal digits reach 511, so \400, which is 256, is refused rather than cut to a
		// byte.
		if (v > 255)
			return false;
		out += (char)v;
		i += 3;
	}
	return true;
}

static bool
parse_time(const std::string &s, Time &t)
{
	size_t dot = s.find('.');
	std::string a = s.substr(0, dot);
	std::string b = dot == std::string::npos ? "0" : s.substr(dot + 1);
	if (a.empty() || b.empty() || b.size() > 9)
		return false;
	char *end;
	errno = 0;
	long long sec = strtoll(a.c_str(), &end, 10);
	if (*end || errno)
		return false;
	for (char c : b)
		if (c < '0' || c > '9')
			return false;
	// Padding on the right keeps the digits a fraction: "5.25" gives 250000000 nanoseconds, not
	// 25.
	while (b.size() < 9)
		b += '0';
	t.sec = sec;
	t.nsec = (int32_t)strtol(b.c_str(), nullptr, 10);
	return true;
}

static bool
parse_u32(const std::string &s, int base, uint32_t &v)
{
	if (s.empty())
		return false;
	char *end;
	errno = 0;
	// Parsing into 64 bits lets 4294967296 be seen as too large instead of wrapping to 0. Base 16
	// also accepts the 0x that format_entry prints.
	unsigned long long x = strtoull(s.c_str(), &end, base);
	if (*end || errno || x > 0xffffffffull || s[0] == '-')
		return false;
	v = (uint32_t)x;
	return true;
}

bool
parse_manifest_line(const std::string &line, const std::string &base_dir, Entry &e,
    std::string &why)
{
	std::istringstream in(line);
	std::vector<std::string> f;
	std::string w;
	while (in >> w)
		f.push_back(w);
	if (f.size() < 10) {
		why = "too few fields (want path type mode uid gid atime mtime ctime birthtime flags)";
		return false;
	}
	e = Entry();
	if (!unescape_field(f[0], e.path) || e.path.empty() || e.path[0] != '/') {
		why = "path must be absolute";
		return false;
	}
	while (e.path.size() > 1 && e.path.back() == '/')
		e.path.pop_back();
	// The searches need a slash after the dots, so a path ending in them is tested separately. A
	// name such as "..a" passes.
	if (e.path.find("//") != std::string::npos || e.path.find("/./") != std::string::npos ||
	    e.path.find("/../") != std::string::npos ||
	    (e.path.size() >= 3 && e.path.compare(e.path.size() - 3, 3, "/..") == 0) ||
	    (e.path.size() >= 2 && e.path.compare(e.path.size() - 2, 2, "/.") == 0)) {
		why = "path has an empty, . or .. component";
		return false;
	}
	if (f[1].size() != 1 || std::string("fdlbcp").find(f[1][0]) == std::string::npos) {
		why = "type must be one of f d l b c p";
		return false;
	}
	e.type = f[1][0];
	if (!parse_u32(f[2], 8, e.perm) || e.perm > 07777) {
		why = "mode must be octal permission bits";
		return false;
	}
	if (!parse_u32(f[3], 10, e.uid) || !parse_u32(f[4], 10, e.gid)) {
		why = "bad uid or gid";
		return false;
	}
	if (!parse_time(f[5], e.atime) || !parse_time(f[6], e.mtime) ||
	    !parse_time(f[7], e.ctime) || !parse_time(f[8], e.btime)) {
		why = "times are seconds.nanoseconds";
		return false;
	}
	if (!parse_u32(f[9], 16, e.flags)) {
		why = "flags are hexadecimal";
		return false;
	}
	size_t want = (e.type == 'd' || e.type == 'p') ? 10 : 11;
	if (f.size() != want) {
		why = e.type == 'd' || e.type == 'p' ? "no extra field for d or p"
						     : "missing or extra last field";
		return false;
	}
	if (e.type == 'f') {
		std::string src;
		if (!unescape_field(f[10], src)) {
			why = "bad escape in source";
			return false;
		}
		// A bare "-" leaves source empty, meaning an empty file; a host file of that name can be
		// given as "./-".
		if (src != "-")
			e.source = (src[0] == '/' || base_dir.empty()) ? src : base_dir + "/" + src;
	} else if (e.type == 'l') {
		if (!unescape_field(f[10], e.source) || e.source.empty()) {
			why = "bad link target";
			return false;
		}
	} else if (e.type == 'b' || e.type == 'c') {
		// The limits are the 12 bits for the major and 20 for the minor that make_dev can hold.
		size_t comma = f[10].find(',');
		if (comma == std::string::npos ||
		    !parse_u32(f[10].substr(0, comma), 10, e.dev_major) ||
		    !parse_u32(f[10].substr(comma + 1), 10, e.dev_minor) || e.dev_major > 0xfff ||
		    e.dev_minor > 0xfffff) {
			why = "device is major,minor (major 0..4095, minor 0..1048575)";
			return false;
		}
	}
	return true;
}

bool
read_manifest(const std::string &file, std::vector<Entry> &out, std::string &why)
{
	std::ifstream in(file);
	if (!in) {
		why = file + ": cannot open";
		return false;
	}
	std::string base = file.find('/') == std::string::npos ? "."
							       : file.substr(0, file.rfind('/'));
	std::string line;
	int n = 0;
	while (std::getline(in, line)) {
		// Blank and comment lines count too, so the reported number matches the file. After a
		// failure, out keeps the entries read before it.
		n++;
		size_t s = line.find_first_not_of(" \t");
		if (s == std::string::npos || line[s] == '#')
			continue;
		Entry e;
		std::string r;
		if (!parse_manifest_line(line, base, e, r)) {
			why = file + ":" + std::to_string(n) + ": " + r;
			return false;
		}
		out.push_back(std::move(e));
	}
	return true;
}

uint32_t
crc32_of(const std::string &data)
{
	uLong c = crc32(0L, Z_NULL, 0);
	const Bytef *p = (const Bytef *)data.data();
	size_t left = data.size();
	while (left > 0) {
		// zlib takes the length as a uInt, which a size_t can exceed, so long data goes in pieces
		// of at most 1 GiB, with c carrying the sum between them.
		uInt n = left > (1u << 30) ? (1u << 30) : (uInt)left;
		c = crc32(c, p, n);
		p += n;
		left -= n;
	}
	return (uint32_t)c;
}

static std::string
fmt_time(const Time &t)
{
	char buf[48];
	// Without the zero padding, 5 nanoseconds would print as .5 and be read back as half a second.
	snprintf(buf, sizeof buf, "%" PRId64 ".%09d", t.sec, t.nsec);
	return buf;
}

std::string
format_entry(const Entry &e)
{
	char buf[128];
	std::string s = escape_field(e.path);
	snprintf(buf, sizeof buf, " %c %04o %u %u ", e.type, e.perm, e.uid, e.gid);
	s += buf;
	s += fmt_time(e.atime) + " " + fmt_time(e.mtime) + " " + fmt_time(e.ctime) + " " +
	    fmt_time(e.btime);
	snprintf(buf, sizeof buf, " 0x%x", e.flags);
	s += buf;
	switch (e.type) {
	case 'f':
		// A snapshot's contents are the file system itself: the line names it only.
		if (e.snapshot) {
			s += " snapshot";
			break;
		}
		snprintf(buf, sizeof buf, " crc=%08x:%zu", crc32_of(e.data), e.data.size());
		s += buf;
		break;
	case 'l':
		s += " " + escape_field(e.source);
		break;
	case 'b':
	case 'c':
		snprintf(buf, sizeof buf, " %u,%u", e.dev_major, e.dev_minor);
		s += buf;
		break;
	}
	return s;
}

// Component-wise comparison: "/a/b" sorts before "/a-b" so parents come first.
static bool
path_less(const std::string &a, const std::string &b)
{
	size_t i = 0;
	while (i < a.size() && i < b.size() && a[i] == b[i])
		i++;
	// One path is a prefix of the other, so "/a" sorts before "/a/b". Equal paths give false, as
	// the sort requires.
	if (i == a.size() || i == b.size())
		return a.size() < b.size();
	// In plain byte order '-' (0x2d) comes before '/' (0x2f); ranking the slash as 0 keeps a
	// directory's contents directly after it.
	unsigned char ca = a[i] == '/' ? 0 : (unsigned char)a[i];
	unsigned char cb = b[i] == '/' ? 0 : (unsigned char)b[i];
	return ca < cb;
}

void
sort_entries(std::vector<Entry> &v)
{
	std::stable_sort(v.begin(), v.end(),
	    [](const Entry &a, const Entry &b) { return path_less(a.path, b.path); });
}

} // namespace ffstool
