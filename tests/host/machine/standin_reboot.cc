// Weak stand-in of cpu_reboot: records the flags and the boot string and throws
// vxhost::Panic. After a panic the exception carries the message as panic printed it
// (when the console is the captured one), so tests see the same text as with the
// stand-in panic.
#include <string>

#include "host.h"
#include "standin_print.h"

namespace {
std::string panic_message(const char *panicstr)
{
	const std::string &con = vxhost::console();
	size_t at = con.rfind("panic: ");
	if (at == std::string::npos)
		return panicstr;
	at += 7;
	size_t end = con.find('\n', at);
	return con.substr(at, end == std::string::npos ? std::string::npos : end - at);
}
}

namespace vx {
extern const char *panicstr;

__attribute__((weak)) void cpu_reboot(int howto, char *bootstr)
{
	vxhost::reboots().push_back({howto, bootstr != nullptr, bootstr ? bootstr : ""});
	throw vxhost::Panic(panicstr ? panic_message(panicstr) : std::string("cpu_reboot"));
}
} // namespace vx
