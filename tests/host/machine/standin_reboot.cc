// Weak stand-in of cpu_reboot: records the flags and the boot string and throws
// vxhost::Panic, so that a test sees the end of a panic or of the reboot call.
#include <string>

#include "host.h"
#include "standin_print.h"

namespace vx {
extern const char *panicstr;

__attribute__((weak)) void cpu_reboot(int howto, char *bootstr)
{
	vxhost::reboots().push_back({howto, bootstr != nullptr, bootstr ? bootstr : ""});
	throw vxhost::Panic(std::string("cpu_reboot: ") + (panicstr ? panicstr : "requested"));
}
} // namespace vx
