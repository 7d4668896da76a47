// Weak stand-ins of kernel globals and small services whose owners a test may not link,
// and forwarding of the kernel's memory and string routines to the host's own (the
// kernel's versions are tested under their own names in namespace vx).
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "host.h"

#include "machine/cpu.h"

namespace {
bool g_superuser = true;
}

namespace vxhost {
__attribute__((weak)) void switch_reset();
void set_superuser(bool on) { g_superuser = on; }
}

namespace vx {
#define WEAK __attribute__((weak))
struct ucred;

WEAK const char *panicstr;
WEAK int cold = 1;
WEAK int boothowto;
WEAK int securelevel;
WEAK struct lwp *curlwp;
WEAK struct cpu_info cpu_info_store;
WEAK volatile int want_resched;

WEAK int suser(struct ucred *, unsigned short *acflag)
{
	if (!g_superuser)
		return 1; /* EPERM */
	if (acflag)
		*acflag |= 0x2; /* ASU */
	return 0;
}

WEAK int cpuspeed = 150;
WEAK void delay(unsigned int) {}

WEAK void *memcpy(void *d, const void *s, size_t n) { return std::memcpy(d, s, n); }
WEAK void *memmove(void *d, const void *s, size_t n) { return std::memmove(d, s, n); }
WEAK void *memset(void *d, int c, size_t n) { return std::memset(d, c, n); }
WEAK int memcmp(const void *a, const void *b, size_t n) { return std::memcmp(a, b, n); }
WEAK void *memchr(const void *s, int c, size_t n) { return const_cast<void *>(std::memchr(s, c, n)); }
WEAK size_t strlen(const char *s) { return std::strlen(s); }
WEAK size_t strnlen(const char *s, size_t n) { return ::strnlen(s, n); }
WEAK int strcmp(const char *a, const char *b) { return std::strcmp(a, b); }
WEAK int strncmp(const char *a, const char *b, size_t n) { return std::strncmp(a, b, n); }
WEAK int strcasecmp(const char *a, const char *b) { return ::strcasecmp(a, b); }
WEAK int strncasecmp(const char *a, const char *b, size_t n) { return ::strncasecmp(a, b, n); }
WEAK char *strcpy(char *d, const char *s) { return std::strcpy(d, s); }
WEAK char *strncpy(char *d, const char *s, size_t n) { return std::strncpy(d, s, n); }
WEAK char *strcat(char *d, const char *s) { return std::strcat(d, s); }
WEAK char *strchr(const char *s, int c) { return const_cast<char *>(std::strchr(s, c)); }
WEAK char *strrchr(const char *s, int c) { return const_cast<char *>(std::strrchr(s, c)); }
WEAK unsigned long strtoul(const char *s, char **e, int b) { return std::strtoul(s, e, b); }
WEAK int ffs(int m) { return ::ffs(m); }

WEAK size_t strlcpy(char *d, const char *s, size_t n)
{
	size_t l = std::strlen(s);
	if (n) {
		size_t c = l < n - 1 ? l : n - 1;
		std::memcpy(d, s, c);
		d[c] = '\0';
	}
	return l;
}

WEAK size_t strlcat(char *d, const char *s, size_t n)
{
	size_t dl = ::strnlen(d, n);
	if (dl == n)
		return n + std::strlen(s);
	return dl + strlcpy(d + dl, s, n - dl);
}
} // namespace vx

namespace vxhost {
void reset()
{
	console_clear();
	console_input("");
	set_sleep_script(nullptr);
	sleeps().clear();
	wakeups().clear();
	clear_user_fault();
	set_superuser(true);
	set_rnd_script(nullptr);
	rnd_requests().clear();
	status() = 0xff01;
	cause() = 0;
	count() = 0;
	compare() = 0;
	set_interrupt_at_unmask(0, nullptr);
	/* The context switch is in the program only when the scheduler is. */
	if (switch_reset != nullptr)
		switch_reset();
}
} // namespace vxhost
