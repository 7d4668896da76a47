// Weak stand-ins of kernel printing: host formatting into the captured console. The
// kernel's own printing replaces them in tests that link it.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "host.h"

#include "kern/log.h"

namespace {
// Collects kernel output in one string and feeds scripted keys back to polled reads. The printing
// routines format through append_v into g_console, while console_input and console_getc share
// g_input and its read position. The snprintf family writes to the caller's buffer instead and
// leaves the capture alone.
std::string g_console;
std::string g_input;
size_t g_input_pos;

void append_v(const char *fmt, va_list ap)
{
	// One call adds at most 4095 characters; vsnprintf cuts longer text to fit.
	char buf[4096];
	vsnprintf(buf, sizeof buf, fmt, ap);
	g_console += buf;
}
}

namespace vxhost {
std::string &console() { return g_console; }
void console_clear() { g_console.clear(); }
void console_input(const std::string &keys) { g_input = keys; g_input_pos = 0; }
int console_getc()
{
	if (g_input_pos >= g_input.size())
		return -1;
	// The cast keeps bytes from 0x80 up positive: 0xff comes back as 255, not as the -1 that means
	// no more keys.
	return (unsigned char)g_input[g_input_pos++];
}
}

namespace vx {

#define WEAK __attribute__((weak))

WEAK void cnputc(int c) { g_console += (char)c; }
WEAK int cngetc(void) { return vxhost::console_getc(); }

WEAK int printf(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	// The result is the growth of the capture, so printf("%d\n", 42) returns 3 and text cut by
	// append_v counts only as far as it was kept.
	size_t before = g_console.size();
	append_v(fmt, ap);
	va_end(ap);
	return (int)(g_console.size() - before);
}

WEAK int vprintf(const char *fmt, va_list ap)
{
	size_t before = g_console.size();
	append_v(fmt, ap);
	return (int)(g_console.size() - before);
}

WEAK void log(int level, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	append_v(fmt, ap);
	va_end(ap);
}

/* The table-full line, on the console like the other log lines here. */
WEAK void tablefull(const char *tab, const char *hint)
{
	if (hint != nullptr)
		log(LOG_ERR, "%s: table is full - %s\n", tab, hint);
	else
		log(LOG_ERR, "%s: table is full\n", tab);
}

WEAK void addlog(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	append_v(fmt, ap);
	va_end(ap);
}

#define APRINT(name)					\
	WEAK void name(const char *fmt, ...)		\
	{						\
		va_list ap;				\
		va_start(ap, fmt);			\
		append_v(fmt, ap);			\
		va_end(ap);				\
	}
APRINT(aprint_normal)
APRINT(aprint_naive)
APRINT(aprint_verbose)
APRINT(aprint_debug)
APRINT(aprint_error)
APRINT(uprintf)
APRINT(printf_nolog)

WEAK int snprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = ::vsnprintf(buf, size, fmt, ap);
	va_end(ap);
	return n;
}

WEAK int vsnprintf(char *buf, size_t size, const char *fmt, va_list ap)
{
	// The leading :: picks the host C library's routine; the plain name would find this function
	// itself.
	return ::vsnprintf(buf, size, fmt, ap);
}

WEAK int sprintf(char *buf, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = ::vsprintf(buf, fmt, ap);
	va_end(ap);
	return n;
}

} // namespace vx
