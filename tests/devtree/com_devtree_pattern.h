/*
 * The byte patterns the serial cases of the device-tree image exchange with the runner's
 * script (run_devtree.py computes the same): printable characters other than the space
 * and the backslash, so the script needs no escapes.
 */
#ifndef _TESTS_DEVTREE_COM_DEVTREE_PATTERN_H_
#define _TESTS_DEVTREE_COM_DEVTREE_PATTERN_H_

constexpr int COM_DEVTREE_BULK = 20000;

inline void
com_devtree_pattern(char *buf, int n, int seed)
{
	for (int i = 0; i < n; i++) {
		int k = (i * 7 + seed * 13 + i / 97) % 93;	/* 0x21..0x7e without 0x5c */
		buf[i] = (char)(0x21 + k + (0x21 + k >= 0x5c ? 1 : 0));
	}
}

#endif
