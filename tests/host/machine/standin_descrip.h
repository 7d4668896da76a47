/*
 * Controls of the stand-ins the descriptor layer meets: the vnode layer's "/dev/null"
 * open (scripted), and what was posted to process groups and traced.
 */
#ifndef _TESTS_HOST_MACHINE_STANDIN_DESCRIP_H_
#define _TESTS_HOST_MACHINE_STANDIN_DESCRIP_H_

#include <functional>
#include <vector>

namespace vx {
struct file;
struct proc;
}

namespace vxhost {

/* vn_open_devnull: the script's answer; without one ENOENT. */
using DevnullScript = std::function<int(vx::proc *p, vx::file *fp)>;
void set_devnull_script(DevnullScript s);
struct GroupSignal { int pgid; int signo; int band; };
std::vector<GroupSignal> &group_signals();
void descrip_standin_reset();

} // namespace vxhost

#endif
