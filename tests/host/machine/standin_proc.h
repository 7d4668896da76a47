/*
 * Controls of the host stand-ins of what the process code asks of subsystems built
 * elsewhere: signal posting, the scheduler, the address space and the exec format list.
 * Include it after system and GoogleTest headers.
 */
#ifndef _TESTS_HOST_MACHINE_STANDIN_PROC_H_
#define _TESTS_HOST_MACHINE_STANDIN_PROC_H_

#include <cstdint>
#include <vector>

namespace vx {
struct proc;
struct pgrp;
struct session;
}

namespace vxhost {

/* psignal1 and pgsignal calls, in order (pgsignal records its group pointer as proc). */
struct PostedSignal { const void *target; int signo; bool group; };
std::vector<PostedSignal> &posted_signals();

/* resetprocpriority calls. */
std::vector<vx::proc *> &priority_resets();

/* What sched_oncpu_time answers for every LWP on the processor, in microseconds. */
extern long long oncpu_usec;


/* exec_format_uses_emul answers this. */
extern bool format_uses_emul;

/*
 * A terminal of the tty stand-ins: a struct tty pointer handed to the process code is
 * one of these. ttywait counts its calls here.
 */
struct FakeTty {
	vx::pgrp *pgrp;		/* foreground group */
	vx::session *session;
	int waits;
};

void proc_reset();

} // namespace vxhost

#endif
