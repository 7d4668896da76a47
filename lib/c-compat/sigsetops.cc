/* The five operations on the 128-bit signal set. */
#include <cstdint>

#include "c-compat/compat.h"

LIBC_BEGIN

static constexpr unsigned sig_count = 63;	/* signals 1 to 63 */

/* Checked unsigned, so that 0 and every negative number fall outside as well. */
static bool sig_valid(int signo) { return (unsigned)signo - 1u < sig_count; }
static unsigned sig_word(int signo) { return ((unsigned)signo - 1u) / 32; }
static uint32_t sig_bit(int signo) { return 1u << (((unsigned)signo - 1u) % 32); }

static int sig_einval()
{
	*__errno() = EINVAL;
	return -1;
}

int __sigemptyset14(sigset_t *set)
{
	for (uint32_t &w : set->__bits)
		w = 0;
	return 0;
}

int __sigfillset14(sigset_t *set)
{
	for (uint32_t &w : set->__bits)
		w = 0xffffffffu;
	return 0;
}

int __sigaddset14(sigset_t *set, int signo)
{
	if (!sig_valid(signo))
		return sig_einval();
	set->__bits[sig_word(signo)] |= sig_bit(signo);
	return 0;
}

int __sigdelset14(sigset_t *set, int signo)
{
	if (!sig_valid(signo))
		return sig_einval();
	set->__bits[sig_word(signo)] &= ~sig_bit(signo);
	return 0;
}

int __sigismember14(const sigset_t *set, int signo)
{
	if (!sig_valid(signo))
		return sig_einval();
	return (set->__bits[sig_word(signo)] & sig_bit(signo)) != 0;
}

LIBC_END
