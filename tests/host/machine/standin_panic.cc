// Weak stand-in of panic and assertion failure: a test observes them as vxhost::Panic.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "host.h"

namespace vx {

extern const char *panicstr;

__attribute__((weak)) void vpanic(const char *fmt, va_list ap)
{
	char buf[1024];
	vsnprintf(buf, sizeof buf, fmt, ap);
	throw vxhost::Panic(buf);
}

__attribute__((weak)) void panic(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vpanic(fmt, ap);
}

__attribute__((weak)) void __assert(const char *kind, const char *file, int line,
    const char *expr)
{
	char buf[1024];
	snprintf(buf, sizeof buf, "kernel %sassertion \"%s\" failed: file \"%s\", line %d",
	    kind, expr, file, line);
	throw vxhost::Panic(buf);
}

} // namespace vx
