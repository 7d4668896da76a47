// Weak stand-ins of the user-copy primitives: user addresses are host addresses, and a
// test can mark a range as faulting.
#include <cstdint>
#include <cstring>

#include "host.h"

namespace {
// Performs the user-copy calls as plain memory copies, after checking the user side against one
// range that a test marks as faulting. The block copies and the word accesses check their whole
// length first, so a fault leaves the destination untouched, while the string copies check byte by
// byte.
uintptr_t g_fault_begin, g_fault_end;

bool faults(const void *p, size_t len)
{
	uintptr_t a = (uintptr_t)p;
	// Equal bounds mean that no range is marked, which is also the state before the first
	// set_user_fault.
	if (g_fault_begin == g_fault_end)
		return false;
	if (len == 0)
		return false;
	// Both ranges are half-open. With [0x1000, 0x1010) marked, 4 bytes at 0xffe end at 0x1002 and
	// fault; 4 bytes at 0xffc end at 0x1000 and do not.
	return a < g_fault_end && a + len > g_fault_begin;
}
}

namespace vxhost {
void set_user_fault(const void *b, const void *e) { g_fault_begin = (uintptr_t)b; g_fault_end = (uintptr_t)e; }
void clear_user_fault() { g_fault_begin = g_fault_end = 0; }
bool user_fault_marked(const void *p, size_t len) { return faults(p, len); }
}

namespace vx {
#define WEAK __attribute__((weak))
constexpr int kEFAULT = 14;
constexpr int kENAMETOOLONG = 63;

WEAK int copyin(const void *uaddr, void *kaddr, size_t len)
{
	if (faults(uaddr, len))
		return kEFAULT;
	std::memcpy(kaddr, uaddr, len);
	return 0;
}

WEAK int copyout(const void *kaddr, void *uaddr, size_t len)
{
	if (faults(uaddr, len))
		return kEFAULT;
	std::memcpy(uaddr, kaddr, len);
	return 0;
}

WEAK int kcopy(const void *src, void *dst, size_t len)
{
	if (faults(src, len) || faults(dst, len))
		return kEFAULT;
	std::memmove(dst, src, len);
	return 0;
}

static int copy_string(const char *from, char *to, size_t len, size_t *done, bool from_user, bool to_user)
{
	size_t i;
	for (i = 0; i < len; i++) {
		// Bytes before the fault have already been copied, and *done tells how many.
		if ((from_user && faults(from + i, 1)) || (to_user && faults(to + i, 1))) {
			if (done)
				*done = i;
			return kEFAULT;
		}
		to[i] = from[i];
		if (from[i] == '\0') {
			// The count includes the terminator: "abc" with len 4 gives 4 and success. With len 3
			// the loop runs out, *done is 3, the result is kENAMETOOLONG and the copy has no
			// terminator.
			if (done)
				*done = i + 1;
			return 0;
		}
	}
	if (done)
		*done = i;
	return kENAMETOOLONG;
}

WEAK int copyinstr(const void *u, void *k, size_t len, size_t *done)
{ return copy_string((const char *)u, (char *)k, len, done, true, false); }
WEAK int copyoutstr(const void *k, void *u, size_t len, size_t *done)
{ return copy_string((const char *)k, (char *)u, len, done, false, true); }
WEAK int copystr(const void *f, void *t, size_t len, size_t *done)
{ return copy_string((const char *)f, (char *)t, len, done, false, false); }

WEAK int subyte(void *u, int byte)
{
	if (faults(u, 1))
		return -1;
	*(unsigned char *)u = (unsigned char)byte;
	return 0;
}

WEAK int suword(void *u, long word)
{
	if (faults(u, 4))
		return -1;
	int32_t w = (int32_t)word;
	std::memcpy(u, &w, 4);
	return 0;
}

WEAK int fubyte(const void *u)
{
	if (faults(u, 1))
		return -1;
	return *(const unsigned char *)u;
}

WEAK long fuword(const void *u)
{
	if (faults(u, 4))
		return -1;
	int32_t w;
	std::memcpy(&w, u, 4);
	return w;
}

/* The interrupt-time halfword accesses: a marked range counts as not resident. */
WEAK int fuswintr(const void *u)
{
	if (faults(u, 2))
		return -1;
	// The halfword is unsigned, so a stored 0xffff returns 65535 and stays distinct from the -1 of
	// a fault.
	uint16_t h;
	std::memcpy(&h, u, 2);
	return h;
}

WEAK int suswintr(void *u, int v)
{
	if (faults(u, 2))
		return -1;
	const uint16_t h = (uint16_t)v;
	std::memcpy(u, &h, 2);
	return 0;
}
} // namespace vx
