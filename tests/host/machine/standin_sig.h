/*
 * Controls of the signal stand-ins: the core dump's answer and the dumps asked for, and
 * the machine contexts asked for. Include after system and GoogleTest headers.
 */
#ifndef _TESTS_HOST_MACHINE_STANDIN_SIG_H_
#define _TESTS_HOST_MACHINE_STANDIN_SIG_H_

#include <functional>
#include <vector>

namespace vxhost {

extern int coredump_result;		/* what coredump returns */
extern std::vector<int> coredumps;	/* pid of each process a dump was asked for */
extern std::function<void()> coredump_work;	/* run inside the dump, as its I/O would */
extern int mcontext_gets, mcontext_sets;	/* cpu_getmcontext / cpu_setmcontext calls */
extern unsigned int mcontext_set_flags;	/* the flags of the last set */
void sig_reset();

} // namespace vxhost

#endif
