// Machine-layer checks that need the real CPU: its identification, cache geometry,
// the spl routines on Status, the user-copy range checks.
#include "ktest.h"
#include "kern/errno.h"
#include "machine/cache.h"
#include "machine/intr.h"
#include "machine/locore.h"

void
machine_tests(int *failures)
{
	/* The board's R5000: 32 KB two-way primary caches with 32-byte lines. */
	KT_CHECK_EQ(cpu_id & 0xff00, 0x2300u);
	KT_CHECK_EQ(cpu_arch, 8);
	KT_CHECK_EQ(mips_num_tlb_entries, 48);
	KT_CHECK_EQ(mips_pdcache_size, 32768u);
	KT_CHECK_EQ(mips_pdcache_ways, 2u);
	KT_CHECK_EQ(mips_pdcache_line_size, 32u);
	KT_CHECK_EQ(mips3_cp0_wired_read(), 1u);

	/* Raising blocks the level's lines and keeps IE; setting restores both. */
	int s = _splset(0xff01);
	int t = splbio();
	KT_CHECK_EQ(t, 0xff01);
	KT_CHECK_EQ(mips_cp0_status_read() & 0xff01, 0xc001u);
	(void)splhigh();
	KT_CHECK_EQ(mips_cp0_status_read() & 0xff01, 0x0001u);
	splx(t);
	KT_CHECK_EQ(mips_cp0_status_read() & 0xff01, 0xff01u);
	splx(s);

	/* User ranges that reach kernel space fail before any byte moves. */
	char buf[16] = {};
	KT_CHECK_EQ(copyin((const void *)0x7ffffff8, buf, 16), EFAULT);
	KT_CHECK_EQ(copyout(buf, (void *)0x80000000, 1), EFAULT);
	KT_CHECK_EQ(fuword((const void *)0x80001000), -1L);
	size_t done = 99;
	KT_CHECK_EQ(copystr("abcd", buf, 5, &done), 0);
	KT_CHECK_EQ(done, 5u);
	KT_CHECK_EQ(copystr("abcde", buf, 5, &done), ENAMETOOLONG);
	KT_CHECK_EQ(done, 5u);
	KT_CHECK_EQ(copystr("", buf, 0, &done), ENAMETOOLONG);
	KT_CHECK_EQ(done, 0u);
}
