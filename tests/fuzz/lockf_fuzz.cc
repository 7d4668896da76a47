// Advisory-lock requests under libFuzzer: each 12-byte record of the input is one
// request {owner, operation and flags, type, whence, start, length} of three owners (two
// processes, one open file) on one file. Whatever the ranges, no request stops the
// kernel, each owner's locks stay ordered and disjoint, and unlocking everything leaves
// no record behind.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kern/errno.h"
#include "kern/fcntl.h"
#include "kern/file.h"
#include "kern/lockf.h"
#include "kern/lwp.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/systm.h"
#include "kern/vnode_if.h"

namespace {
long g_out;	/* records out of the pool */
}

namespace vx {
struct lwp *curlwp;
void *pool_get(struct pool *, int) { g_out++; return std::malloc(sizeof(struct lockf)); }
void pool_put(struct pool *, void *v) { g_out--; std::free(v); }
[[noreturn]] void panic(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::vfprintf(stderr, fmt, ap);
	va_end(ap);
	std::abort();
}
void __assert(const char *t, const char *f, int l, const char *e)
{
	std::fprintf(stderr, "%sassertion \"%s\" failed: %s:%d\n", t, e, f, l);
	std::abort();
}
// A wait ends at once, as if by a signal.
int ltsleep(const volatile void *, int, const char *, int, volatile struct simplelock *)
{
	return EINTR;
}
void wakeup(const volatile void *) {}
}

using namespace vx;

namespace {

struct proc g_proc[2];
struct lwp g_lwp[2];
struct file g_file;

int64_t
take64(const uint8_t *p)
{
	int64_t v;
	std::memcpy(&v, p, 8);
	return v;
}

// Ranges from small numbers near 0 and from the extremes.
int64_t
value(uint8_t sel, int8_t small)
{
	switch (sel & 3) {
	case 0: return small;
	case 1: return INT64_MAX - (uint8_t)small;
	case 2: return INT64_MIN + (uint8_t)small;
	default: return (int64_t)small * 1000;
	}
}

void
check_list(void *head)
{
	for (int o = 0; o < 3; o++) {
		void *owner = o < 2 ? static_cast<void *>(&g_proc[o]) : static_cast<void *>(&g_file);
		int64_t last_end = -2;
		for (auto *lf = static_cast<struct lockf *>(head); lf != nullptr; lf = lf->lf_next) {
			if (lf->lf_owner != owner)
				continue;
			if (lf->lf_start < 0 || (lf->lf_end != -1 && lf->lf_end < lf->lf_start))
				std::abort();
			if (last_end == -1 || lf->lf_start <= last_end)
				std::abort();
			last_end = lf->lf_end;
		}
	}
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	void *head = nullptr;
	for (int i = 0; i < 2; i++) {
		g_proc[i] = {};
		g_proc[i].p_pid = 10 + i;
		list_init(&g_proc[i].p_lwps);
		g_lwp[i] = {};
		g_lwp[i].l_proc = &g_proc[i];
	}
	for (size_t at = 0; at + 12 <= size && at < 12 * 256; at += 12) {
		const uint8_t *r = data + at;
		int who = r[0] % 3;
		static const int ops[] = {F_LOCKOP_SETLK, F_LOCKOP_UNLCK, F_LOCKOP_GETLK, 5};
		struct flock fl{};
		fl.l_type = (int16_t)(r[2] % 4);
		fl.l_whence = (int16_t)(r[3] % 4);
		fl.l_start = value(r[4], (int8_t)r[5]);
		fl.l_len = value(r[6], (int8_t)r[7]);
		if (r[1] & 0x80)
			fl.l_len = take64(r + 4);
		vop_advlock_args a{};
		a.a_id = who < 2 ? static_cast<void *>(&g_proc[who]) : static_cast<void *>(&g_file);
		a.a_op = ops[r[1] & 3];
		a.a_fl = &fl;
		a.a_flags = (who < 2 ? ADV_POSIX : ADV_FLOCK) | ((r[1] & 4) ? ADV_WAIT : 0);
		curlwp = &g_lwp[who < 2 ? who : 0];
		off_t fsize = (r[1] & 8) ? INT64_MAX : (off_t)r[8] * 10;
		(void)lf_advlock(&a, &head, fsize);
		check_list(head);
	}
	for (int o = 0; o < 3; o++) {
		struct flock fl{};
		fl.l_type = F_UNLCK;
		vop_advlock_args a{};
		a.a_id = o < 2 ? static_cast<void *>(&g_proc[o]) : static_cast<void *>(&g_file);
		a.a_op = F_LOCKOP_UNLCK;
		a.a_fl = &fl;
		a.a_flags = o < 2 ? ADV_POSIX : ADV_FLOCK;
		curlwp = &g_lwp[o < 2 ? o : 0];
		if (lf_advlock(&a, &head, 0) != 0)
			std::abort();
	}
	if (head != nullptr || g_out != 0)
		std::abort();
	return 0;
}
