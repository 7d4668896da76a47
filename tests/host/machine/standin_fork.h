/*
 * Controls of the host stand-ins of what fork asks of neighbours not built yet
 * and exit (standin_fork.cc): descriptors, directories, signal actions and posting,
 * sequences, tracing, accounting, timers and the child's first code. Include after system and GoogleTest headers.
 */
#ifndef _TESTS_HOST_MACHINE_STANDIN_FORK_H_
#define _TESTS_HOST_MACHINE_STANDIN_FORK_H_

#include <functional>
#include <string>
#include <vector>

namespace vx {
struct proc;
}

namespace vxhost {

/* One neighbour call: its name, the two processes (second null when one) and a value. */
struct ForkCall {
	std::string name;
	vx::proc *a, *b;
	long value;
};
std::vector<ForkCall> &fork_calls();

/* kpsignal1 calls: the target and the information block's words. */
struct PostedInfo {
	vx::proc *p;
	int signo, code, pid, uid, status, utime, stime;
};
std::vector<PostedInfo> &posted_infos();

/* child_return runs this for the new LWP (it must not return); unset, it panics. */
extern std::function<void(void *)> child_entry;

void fork_reset();

} // namespace vxhost

#endif
