// fork and exit tests watch the calls into the descriptor layer rather than run it: the
// link wraps them (see proc.host.cmake), and the wrappers record them as the neighbour
// stand-ins do, giving a child no table and no directory record.
#include "machine/standin_fork.h"

namespace vx {
struct proc;
struct filedesc;
struct cwdinfo;
}

using vx::proc;

namespace {
void rec(const char *name, proc *a, proc *b = nullptr)
{
	vxhost::fork_calls().push_back({name, a, b, 0});
}
}

extern "C" {
vx::filedesc *__wrap__ZN2vx6fdcopyEPNS_4procE(proc *p) { rec("fdcopy", p); return nullptr; }
vx::filedesc *__wrap__ZN2vx6fdinitEPNS_4procE(proc *p) { rec("fdinit", p); return nullptr; }
void __wrap__ZN2vx7fdshareEPNS_4procES1_(proc *p1, proc *p2) { rec("fdshare", p1, p2); }
vx::cwdinfo *__wrap__ZN2vx7cwdinitEPNS_4procE(proc *p) { rec("cwdinit", p); return nullptr; }
void __wrap__ZN2vx8cwdshareEPNS_4procES1_(proc *p1, proc *p2) { rec("cwdshare", p1, p2); }
void __wrap__ZN2vx6fdfreeEPNS_4procE(proc *p) { rec("fdfree", p); }
void __wrap__ZN2vx7cwdfreeEPNS_7cwdinfoE(vx::cwdinfo *) { rec("cwdfree", nullptr); }
}
