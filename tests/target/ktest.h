/*
 * A minimal test harness for the target test image: cases run on the simulated board
 * after the board start-up, and the image prints "N passed, N failed".
 */
#ifndef _TESTS_TARGET_KTEST_H_
#define _TESTS_TARGET_KTEST_H_

#include "kern/systm.h"

namespace ktest {

struct Case {
	const char *name;
	void (*fn)(int *failures);
};

/* Report a failed check with its place; the case goes on. */
#define KT_CHECK(cond)								\
	do {									\
		if (!(cond)) {							\
			printf("  check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
			++*failures;						\
		}								\
	} while (0)

#define KT_CHECK_EQ(a, b)							\
	do {									\
		auto ka_ = (a);							\
		auto kb_ = (b);							\
		if (!(ka_ == kb_)) {						\
			printf("  check failed: %s == %s: 0x%llx != 0x%llx (%s:%d)\n", #a, #b, \
			    (unsigned long long)ka_, (unsigned long long)kb_, __FILE__, __LINE__); \
			++*failures;						\
		}								\
	} while (0)

/* Runs each case in order, one "ok"/"FAIL" line each, adding to the two counts. */
template <size_t N> void run_cases(const Case (&list)[N], int *passed, int *failed)
{
	for (const Case &c : list) {
		int failures = 0;
		c.fn(&failures);
		printf("%s %s\n", failures ? "FAIL" : "ok  ", c.name);
		if (failures)
			++*failed;
		else
			++*passed;
	}
}

/* CRC-32 (the zlib/IEEE polynomial) continued over n more bytes: start with 0. Runners
 * check what a case read against the file they gave the board with zlib.crc32. */
inline uint32_t
crc32_update(uint32_t crc, const uint8_t *p, size_t n)
{
	crc = ~crc;
	while (n--) {
		crc ^= *p++;
		for (int k = 0; k < 8; k++)
			crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
	}
	return ~crc;
}

} // namespace ktest


#endif
