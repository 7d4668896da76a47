// Old message headers from user space, with their iovec counts, names and access rights,
// through the 4.3 sendmsg and recvmsg conversions; the current calls they reach are
// stand-ins that check what the conversion built in the stack gap and, for a receive,
// hand back arbitrary control data and lengths. No copy may leave its record or the gap.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compat/common/compat_util.h"
#include "compat/sys/socket.h"
#include "kern/errno.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/socket.h"
#include "kern/socketcall.h"
#include "kern/systm.h"

namespace {

/* User memory: addresses [kBase, kBase + kArena); the stack gap is its top 4096 bytes. */
constexpr uint32_t kBase = 0x10000;
constexpr uint32_t kArena = 16384;
uint8_t arena[kArena];
const uint8_t *reply;	/* what the receive stand-in hands back */
size_t reply_len;
uint32_t rights_len;	/* the old header's access-rights length */

bool
in_arena(uintptr_t u, size_t n)
{
	return u >= kBase && n <= kArena && u - kBase <= kArena - n;
}

uint32_t
gap_start()
{
	return kBase + kArena - (uint32_t)vx::STACKGAPLEN;
}

bool
in_gap(uint32_t u, size_t n)
{
	return u >= gap_start() && in_arena(u, n);
}

uint32_t
word(const uint8_t *p)
{
	uint32_t w;
	memcpy(&w, p, 4);
	return w;
}

} // namespace

namespace vx {
[[noreturn]] void
panic(const char *fmt, ...)
{
	fprintf(stderr, "panic: %s\n", fmt);
	abort();
}
void *memcpy(void *d, const void *s, size_t n) { return ::memcpy(d, s, n); }
void *memset(void *d, int c, size_t n) { return ::memset(d, c, n); }
int
copyin(const void *u, void *k, size_t n)
{
	if (!in_arena((uintptr_t)u, n))
		return EFAULT;
	::memcpy(k, arena + ((uintptr_t)u - kBase), n);
	return 0;
}
int
copyout(const void *k, void *u, size_t n)
{
	if (!in_arena((uintptr_t)u, n))
		return EFAULT;
	::memcpy(arena + ((uintptr_t)u - kBase), k, n);
	return 0;
}
int sys_accept(struct lwp *, const void *, register_t *) { return EOPNOTSUPP; }
int sys_sendto(struct lwp *, const void *, register_t *) { return EOPNOTSUPP; }
int sys_recvfrom(struct lwp *, const void *, register_t *) { return EOPNOTSUPP; }
int sys_getpeername(struct lwp *, const void *, register_t *) { return EOPNOTSUPP; }
int sys_getsockname(struct lwp *, const void *, register_t *) { return EOPNOTSUPP; }

// What the conversion built must lie in the gap and say what the old header said.
int
sys_sendmsg(struct lwp *, const void *v, register_t *retval)
{
	auto *uap = static_cast<const struct sys_sendmsg_args *>(v);
	struct msghdr m;
	if (!in_gap(uap->msg, sizeof(m)))
		abort();
	::memcpy(&m, arena + (uap->msg - kBase), sizeof(m));
	if (m.msg_name != 0) {
		if (m.msg_namelen > SOCKNAME_43_MAX || !in_gap(m.msg_name, m.msg_namelen))
			abort();
		if (m.msg_namelen >= 1 && arena[m.msg_name - kBase] != m.msg_namelen)
			abort();
	}
	if (m.msg_control != 0) {
		if (m.msg_controllen < CMSG_RIGHTS_HDR_43 ||
		    m.msg_controllen > CMSG_RIGHTS_HDR_43 + ACCRIGHTS_43_MAX ||
		    !in_gap(m.msg_control, m.msg_controllen))
			abort();
		std::vector<uint8_t> c(arena + (m.msg_control - kBase),
		    arena + (m.msg_control - kBase) + m.msg_controllen);
		int n = -1;
		if (cmsg_rights_check(c.data(), (int)c.size(), &n) != 0)
			abort();
		/* Exactly the descriptors given: padding never passes as one. */
		if ((uint32_t)n != (m.msg_controllen - CMSG_RIGHTS_HDR_43) / 4 ||
		    (uint32_t)n != rights_len / 4)
			abort();
	}
	*retval = 0;
	return 0;
}

// A receive answers with the fuzzer's control data and lengths, however wrong.
int
sys_recvmsg(struct lwp *, const void *v, register_t *retval)
{
	auto *uap = static_cast<const struct sys_recvmsg_args *>(v);
	struct msghdr m;
	if (!in_gap(uap->msg, sizeof(m)))
		abort();
	::memcpy(&m, arena + (uap->msg - kBase), sizeof(m));
	if (reply_len >= 8) {
		m.msg_namelen = word(reply);
		uint32_t clen = word(reply + 4);
		if (m.msg_control != 0) {
			if (!in_gap(m.msg_control, m.msg_controllen))
				abort();
			size_t n = reply_len - 8 < m.msg_controllen ? reply_len - 8 : m.msg_controllen;
			::memcpy(arena + (m.msg_control - kBase), reply + 8, n);
			m.msg_controllen = clen;
		}
	}
	::memcpy(arena + (uap->msg - kBase), &m, sizeof(m));
	*retval = 0;
	return 0;
}
int
cmsg_rights_check(const void *data, int len, int *np)
{
	struct cmsghdr cm;
	if (len < (int)sizeof(cm))
		return EINVAL;
	::memcpy(&cm, data, sizeof(cm));
	if (cm.cmsg_type != SCM_RIGHTS || cm.cmsg_level != SOL_SOCKET || cm.cmsg_len != (uint32_t)len)
		return EINVAL;
	*np = (int)((cm.cmsg_len - CMSG_ALIGN_HDR) / 4);
	return 0;
}
} // namespace vx

using namespace vx;

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// Selector, the old header's six words, the call's flags, then user bytes.
	if (size < 1 + 24 + 4)
		return 0;
	static char tramp[16];
	static struct emul e;
	static struct proc p;
	static struct lwp l;
	e.e_sigcode = tramp;
	e.e_esigcode = tramp;
	p.p_emul = &e;
	p.p_psstr = kBase + kArena;
	l.l_proc = &p;
	::memset(arena, 0, sizeof(arena));
	const uint8_t sel = data[0];
	struct msghdr_43 om;
	::memcpy(&om, data + 1, sizeof(om));
	/*
	 * Addresses land in user memory mostly, so that the copies get somewhere, but past the
	 * header: a name written back over the header's rights length is the program's own
	 * doing, not a length the kernel gave.
	 */
	auto place = [](uint32_t a) { return (a & 0x80000000u) ? a : kBase + 64 + a % (kArena - 64); };
	om.msg_name = om.msg_name == 0 ? 0 : place(om.msg_name);
	om.msg_iov = place(om.msg_iov);
	om.msg_accrights = om.msg_accrights == 0 ? 0 : place(om.msg_accrights);
	int32_t flags;
	::memcpy(&flags, data + 25, 4);
	const uint8_t *rest = data + 29;
	size_t rest_len = size - 29;
	const size_t user = rest_len < kArena - 4096 - 64 ? rest_len : kArena - 4096 - 64;
	::memcpy(arena + 64, rest, user);
	::memcpy(arena, &om, sizeof(om));
	rights_len = (uint32_t)om.msg_accrightslen;
	reply = rest;
	reply_len = rest_len;
	register_t rv[2] = {};
	struct compat_43_sys_msg_args a = {3, kBase, flags};
	if (sel & 1) {
		(void)compat_43_sys_recvmsg(&l, &a, rv);
		/* The rights length given back never exceeds what was asked for. */
		int32_t got;
		::memcpy(&got, arena + 20, 4);
		if (got != om.msg_accrightslen && (got < 0 || got > om.msg_accrightslen))
			abort();
	} else {
		(void)compat_43_sys_sendmsg(&l, &a, rv);
	}
	uint8_t out[CMSG_RIGHTS_HDR_43 + ACCRIGHTS_43_MAX];
	const uint32_t len = (uint32_t)(rest_len < ACCRIGHTS_43_MAX ? rest_len : ACCRIGHTS_43_MAX);
	if (cmsg_rights_43(rest, len, out) != CMSG_RIGHTS_HDR_43 + ((len + 7) & ~7u))
		abort();
	return 0;
}
