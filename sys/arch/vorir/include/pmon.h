/* The firmware interface: its environment and the boot arguments it passes. */
#ifndef _VORIR_PMON_H_
#define _VORIR_PMON_H_

#include <cstdint>

#include "kern/types.h"

KERNEL_BEGIN

extern char **pmon_envp;

void pmon_init(char **envp);
const char *pmon_getenv(const char *name);

/* boothowto from the first boot argument; unknown letters are reported and skipped. */
int vorir_parse_bootflags(int argc, char **argv);

/*
 * Six hex numbers of one or two digits, each pair separated by any one character that is
 * not a hex digit (':', '-', '.', ' ' ...). Returns false (and leaves `ea` zero) for
 * anything else, so a short or garbled value never reads past its end.
 */
bool vorir_parse_ethaddr(const char *s, uint8_t ea[6]);

/*
 * The memory size the firmware's "memsize" names, in bytes: below 1024 it is megabytes
 * (reported with both figures), otherwise bytes. Returns 0 for a value the board cannot
 * use (0, less than `min_bytes` — the kernel image and its reserved pages — or past the
 * 256 MB where the PCI windows begin).
 */
u_long vorir_memsize(const char *value, u_long min_bytes);

/* The largest memory the board can address below its PCI windows. */
constexpr u_long VORIR_MAX_MEMSIZE = 0x10000000;

KERNEL_END

#endif
