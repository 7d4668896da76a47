// What readdir does with directory bytes from disk: the old-format swap and the cookie
// walk. Nothing is read or written outside the bytes (the buffer is exactly their size,
// under ASan); the cookies rise, each ends a whole entry, and the swap touches only
// bytes 6 and 7 of the entries it walks.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kern/errno.h"
#include "ufs/ufs/dir.h"

namespace vx {
int dirchk = 1;
int printf(const char *, ...) { return 0; }
} // namespace vx

using namespace vx;

[[noreturn]] static void
fail(const char *what, long at)
{
	fprintf(stderr, "%s at %ld\n", what, at);
	abort();
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	/* The first byte picks the directory offset the bytes were read from. */
	off_t start = (off_t)data[0] * 4;
	size_t len = size - 1;
	char *buf = static_cast<char *>(::malloc(len ? len : 1));
	std::memcpy(buf, data + 1, len);

	int n = ufs_dirent_cookies(buf, buf + len, start, nullptr);
	std::vector<off_t> ck((size_t)n + 1);
	if (ufs_dirent_cookies(buf, buf + len, start, ck.data()) != n)
		fail("the two walks disagree", 0);
	off_t prev = start;
	for (int i = 0; i < n; i++) {
		if (ck[i] <= prev)
			fail("cookie does not rise", i);
		if (ck[i] - start > (off_t)len)
			fail("cookie past the bytes", i);
		uint16_t reclen;
		std::memcpy(&reclen, buf + (prev - start) + 4, 2);
		if (ck[i] != prev + reclen)
			fail("cookie is not the end of its entry", i);
		prev = ck[i];
	}

	std::vector<char> before(buf, buf + len);
	int error = ufs_dirent_swap_old(buf, len);
	if (error != 0 && error != EIO)
		fail("unexpected error", error);
	/*
	 * Walk again over the original bytes: only the pairs at entry starts changed. Entries
	 * shorter than their header overlap and swap each other's bytes: memory safety only.
	 */
	std::vector<bool> touched(len, false);
	for (size_t at = 0; at + 8 <= len;) {
		uint16_t reclen;
		std::memcpy(&reclen, before.data() + at + 4, 2);
		if (reclen == 0)
			break;
		if (reclen < 8) {
			::free(buf);
			return 0;
		}
		touched[at + 6] = touched[at + 7] = true;
		if (buf[at + 6] != before[at + 7] || buf[at + 7] != before[at + 6])
			fail("pair not swapped", (long)at);
		at += reclen;
	}
	for (size_t i = 0; i < len; i++)
		if (!touched[i] && buf[i] != before[i])
			fail("byte changed outside an entry header", (long)i);
	::free(buf);
	return 0;
}
