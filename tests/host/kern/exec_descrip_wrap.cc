// The exec tests' processes have no descriptor tables (the descriptor tests cover exec's
// calls into that layer): the link wraps them so that a process without a table has
// nothing to close or check, and one with a table gets the real calls.
#include "kern/proc.h"

extern "C" {
void __real__ZN2vx11fdcloseexecEPNS_4procE(vx::proc *p);
int __real__ZN2vx10fdcheckstdEPNS_4procE(vx::proc *p);
int __real__ZN2vx9fdreleaseEPNS_4procEi(vx::proc *p, int fd);

void __wrap__ZN2vx11fdcloseexecEPNS_4procE(vx::proc *p)
{
	if (p->p_fd != nullptr)
		__real__ZN2vx11fdcloseexecEPNS_4procE(p);
}
int __wrap__ZN2vx10fdcheckstdEPNS_4procE(vx::proc *p)
{
	return p->p_fd != nullptr ? __real__ZN2vx10fdcheckstdEPNS_4procE(p) : 0;
}
int __wrap__ZN2vx9fdreleaseEPNS_4procEi(vx::proc *p, int fd)
{
	return p->p_fd != nullptr ? __real__ZN2vx9fdreleaseEPNS_4procEi(p, fd) : 0;
}
}
