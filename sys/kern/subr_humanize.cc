// Rendering of 64-bit counts with a unit prefix: "1234 kB", "12 KB", "512".
#include "kern/subr.h"
#include "kern/systm.h"

// Divides a 64-bit count down until its digits fit the caller's buffer and prints it with a unit
// prefix; format_bytes uses this for bytes and strips the unit from counts that were not scaled.
KERNEL_BEGIN

namespace {
/* 10^19 is the largest power of ten below 2^64. */
constexpr size_t kMaxDigitsExp = 19;
}

int
humanize_number(char *buf, size_t len, uint64_t bytes, const char *suffix, int divisor)
{
	if (buf == nullptr || suffix == nullptr)
		return -1;
	if (len > 0)
		buf[0] = '\0';
	size_t suffixlen = strlen(suffix);
	if (len < suffixlen + 4 || divisor <= 0)
		return -1;

	const char *prefixes = divisor == 1024 ? " KMGTPE" : " kMGTPE";
	// Three bytes go to the space, the prefix letter and the terminator: len 8 with suffix "B"
	// leaves 4 digits, so 9999 stays whole and 10000 becomes "9 KB".
	size_t exp = len - suffixlen - 3;
	if (exp > kMaxDigitsExp)
		exp = kMaxDigitsExp;
	uint64_t max = 1;
	for (size_t i = 0; i < exp; i++)
		max *= 10;

	int i = 0;
	while (bytes >= max && prefixes[i + 1] != '\0') {
		bytes /= (uint64_t)divisor;
		i++;
	}
	return snprintf(buf, len, "%qu%s%c%s", (unsigned long long)bytes, i == 0 ? "" : " ",
	    prefixes[i], suffix);
}

int
format_bytes(char *buf, size_t len, uint64_t bytes)
{
	int rv = humanize_number(buf, len, bytes, "B", 1024);
	if (rv == -1)
		return rv;
	size_t n = strlen(buf);
	if (n >= 2 && buf[n - 1] == 'B' && buf[n - 2] == ' ') {
		buf[n - 2] = '\0';
		return (int)(n - 2);
	}
	return rv;
}

KERNEL_END
