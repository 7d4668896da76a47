// The 4.3-era socket calls. The current header, name and control message they build go
// in the stack gap, so the current calls copy them in as from any program and keep their
// own checks (the iovec limits among them).
#include "compat/common/compat_util.h"
#include "compat/sys/socket.h"
#include "kern/errno.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/socket.h"
#include "kern/socketcall.h"
#include "kern/systm.h"

// Runs the old socket calls through the current ones by rebuilding their arguments. An old name
// starts with a 16-bit family, a current one with a length byte and a family byte, so the first
// two bytes are rewritten in either direction. Calls that return a name let the current call fill
// the caller's buffer and then patch it in place. The message calls also turn the separate rights
// buffer into a control message or back, and hand the current call the gap address of a new
// header.
KERNEL_BEGIN

namespace {

// Byte offsets of the two lengths that recvmsg writes back one at a time, leaving the rest of the
// old header as the caller set it. They must match the layout of msghdr_43.
constexpr uint32_t OLD_NAMELEN_AT = 4;		/* in msghdr_43 */
constexpr uint32_t OLD_ACCRIGHTSLEN_AT = 20;
constexpr int32_t IOV_MAX_43 = 1024;

// Rounds up to a multiple of 8: 5 becomes 12 and then 8 once the low bits are cleared, while 8
// stays 8.
uint32_t
round8(uint32_t n)
{
	return (n + 7) & ~7u;
}

int
put_at(uaddr32_t base, uint32_t off, int32_t v)
{
	return copyout(&v, uaddr_ptr(base + off), sizeof(v));
}

// Copies n bytes to a fresh piece of the gap; 0 when there is no room.
uaddr32_t
gap_put(struct proc *p, uaddr32_t *sg, const void *k, uint32_t n, int *error)
{
	// The error is written only when room was found, so callers test the returned address before
	// they test the error.
	const uaddr32_t at = stackgap_alloc(p, sg, n);
	if (at != 0)
		*error = copyout(k, uaddr_ptr(at), n);
	return at;
}

/*
 * A current call that gives back a name, then the name in the old form. A name shorter
 * than its family (an unbound socket's) is left alone: the two bytes rewritten would
 * not be the caller's name, and may lie past its buffer.
 */
int
name_call(struct lwp *l, sy_call_t *fn, const void *args, uaddr32_t name, uaddr32_t lenp,
    register_t *retval)
{
	int error = fn(l, args, retval);
	if (error != 0 || name == 0 || lenp == 0)
		return error;
	int32_t len;
	if ((error = copyin(uaddr_ptr(lenp), &len, sizeof(len))) != 0)
		return error;
	return len >= 2 ? sockaddr_43_put(name) : 0;
}

} // namespace

// The return value is the padded size, while cmsg_len counts the real bytes: 4 bytes of rights
// give a total of header plus 8 and a cmsg_len of header plus 4. The out buffer must have room for
// the padded size.
uint32_t
cmsg_rights_43(const void *rights, uint32_t len, uint8_t *out)
{
	const uint32_t total = CMSG_RIGHTS_HDR_43 + round8(len);
	// Clears the padding too, since it is copied out to the program with the rest and would
	// otherwise carry old kernel stack bytes.
	memset(out, 0, total);
	const struct cmsghdr cm = {CMSG_RIGHTS_HDR_43 + len, SOL_SOCKET, SCM_RIGHTS};
	memcpy(out, &cm, sizeof(cm));
	memcpy(out + CMSG_RIGHTS_HDR_43, rights, len);
	return total;
}

int
sockaddr_43_put(uaddr32_t addr)
{
	uint8_t b[2];
	int error = copyin(uaddr_ptr(addr), b, sizeof(b));
	if (error != 0)
		return error;
	// An internet name that starts with the bytes 16, 2 becomes 2, 0: the length is dropped and
	// family 2 is stored as a little-endian 16-bit value.
	const uint8_t fam[2] = {b[1], 0};
	return copyout(fam, uaddr_ptr(addr), sizeof(fam));
}

int
compat_43_sys_accept(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct compat_43_sys_accept_args *>(v);
	const struct sys_accept_args a = {uap->s, uap->name, uap->anamelen};
	return name_call(l, sys_accept, &a, uap->name, uap->anamelen, retval);
}

int
compat_43_sys_send(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct compat_43_sys_send_args *>(v);
	// With no destination name, sendto acts as send does and uses the connected peer.
	const struct sys_sendto_args a = {uap->s, uap->buf, uap->len, uap->flags, 0, 0};
	return sys_sendto(l, &a, retval);
}

int
compat_43_sys_recv(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct compat_43_sys_recv_args *>(v);
	const struct sys_recvfrom_args a = {uap->s, uap->buf, uap->len, uap->flags, 0, 0};
	return sys_recvfrom(l, &a, retval);
}

int
compat_43_sys_recvfrom(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct compat_43_sys_recvfrom_args *>(v);
	const struct sys_recvfrom_args a = {uap->s, uap->buf, uap->len, uap->flags, uap->from,
	    uap->fromlenaddr};
	return name_call(l, sys_recvfrom, &a, uap->from, uap->fromlenaddr, retval);
}

int
compat_43_sys_getpeername(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct compat_43_sys_getsockname_args *>(v);
	// The peer and local name calls take the same three arguments, so one structure serves both.
	const struct sys_getsockname_args a = {uap->fdec, uap->asa, uap->alen};
	return name_call(l, sys_getpeername, &a, uap->asa, uap->alen, retval);
}

int
compat_43_sys_getsockname(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct compat_43_sys_getsockname_args *>(v);
	const struct sys_getsockname_args a = {uap->fdec, uap->asa, uap->alen};
	return name_call(l, sys_getsockname, &a, uap->asa, uap->alen, retval);
}

int
compat_43_sys_sendmsg(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct compat_43_sys_msg_args *>(v);
	struct proc *p = l->l_proc;
	uaddr32_t sg = stackgap_init(p, 0);
	struct msghdr_43 omsg;
	int error = copyin(uaddr_ptr(uap->msg), &omsg, sizeof(omsg));
	if (error != 0)
		return error;
	// Compared as unsigned so that a negative count is refused too: -1 reads as 4294967295.
	if ((uint32_t)omsg.msg_iovlen > (uint32_t)IOV_MAX_43)
		return EMSGSIZE;
	struct msghdr msg = {};
	msg.msg_iov = omsg.msg_iov;
	msg.msg_iovlen = omsg.msg_iovlen;
	if (omsg.msg_name != 0) {
		const uint32_t nl = (uint32_t)omsg.msg_namelen;
		if (nl > SOCKNAME_43_MAX)
			return EINVAL;
		uint8_t name[SOCKNAME_43_MAX];
		if ((error = copyin(uaddr_ptr(omsg.msg_name), name, nl)) != 0)
			return error;
		/* The old family's low byte moves up; the length takes its place. */
		if (nl >= 2)
			name[1] = name[0];
		// For a 16-byte name of family 2, the bytes 2, 0 are 2, 2 by now and end as 16, 2. Storing
		// the length first would lose the family.
		if (nl >= 1)
			name[0] = (uint8_t)nl;
		msg.msg_name = gap_put(p, &sg, name, nl, &error);
		if (msg.msg_name == 0)
			return ENOMEM;
		if (error != 0)
			return error;
		msg.msg_namelen = nl;
	}
	if (omsg.msg_accrights != 0 && omsg.msg_accrightslen != 0) {
		const uint32_t len = (uint32_t)omsg.msg_accrightslen;
		if (len > ACCRIGHTS_43_MAX)
			return EINVAL;
		uint8_t rights[ACCRIGHTS_43_MAX];
		uint8_t cm[CMSG_RIGHTS_HDR_43 + ACCRIGHTS_43_MAX];
		if ((error = copyin(uaddr_ptr(omsg.msg_accrights), rights, len)) != 0)
			return error;
		const uint32_t total = cmsg_rights_43(rights, len, cm);
		/* The control length is the head's: what the message really holds. */
		msg.msg_control = gap_put(p, &sg, cm, total, &error);
		if (msg.msg_control == 0)
			return EMSGSIZE;
		if (error != 0)
			return error;
		msg.msg_controllen = CMSG_RIGHTS_HDR_43 + len;
	}
	msg.msg_flags = 0;
	// The header goes in last because it carries the gap addresses of the name and the control
	// message.
	const uaddr32_t umsg = gap_put(p, &sg, &msg, sizeof(msg), &error);
	if (umsg == 0)
		return ENOMEM;
	if (error != 0)
		return error;
	const struct sys_sendmsg_args a = {uap->s, umsg, uap->flags};
	return sys_sendmsg(l, &a, retval);
}

int
compat_43_sys_recvmsg(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct compat_43_sys_msg_args *>(v);
	struct proc *p = l->l_proc;
	uaddr32_t sg = stackgap_init(p, 0);
	struct msghdr_43 omsg;
	int error = copyin(uaddr_ptr(uap->msg), &omsg, sizeof(omsg));
	if (error != 0)
		return error;
	if ((uint32_t)omsg.msg_iovlen > (uint32_t)IOV_MAX_43)
		return EMSGSIZE;
	struct msghdr msg = {};
	// The name and data buffers remain the caller's own; only the control buffer and the new
	// header live in the gap.
	msg.msg_name = omsg.msg_name;
	msg.msg_namelen = (uint32_t)omsg.msg_namelen;
	msg.msg_iov = omsg.msg_iov;
	msg.msg_iovlen = omsg.msg_iovlen;
	uint32_t room = 0;
	const bool rights = omsg.msg_accrights != 0 && omsg.msg_accrightslen != 0;
	if (rights) {
		const uint32_t len = (uint32_t)omsg.msg_accrightslen;
		if (len > ACCRIGHTS_43_MAX)
			return EINVAL;
		room = CMSG_RIGHTS_HDR_43 + round8(len);
		if ((msg.msg_control = stackgap_alloc(p, &sg, room)) == 0)
			return EMSGSIZE;
		msg.msg_controllen = room;
	}
	msg.msg_flags = uap->flags;
	const uaddr32_t umsg = gap_put(p, &sg, &msg, sizeof(msg), &error);
	if (umsg == 0)
		return ENOMEM;
	if (error != 0)
		return error;
	const struct sys_recvmsg_args a = {uap->s, umsg, uap->flags};
	if ((error = sys_recvmsg(l, &a, retval)) != 0)
		return error;
	/* What the current call left in its header, read back from the gap. */
	if ((error = copyin(uaddr_ptr(umsg), &msg, sizeof(msg))) != 0)
		return error;
	if (omsg.msg_name != 0 &&
	    (error = put_at(uap->msg, OLD_NAMELEN_AT, (int32_t)msg.msg_namelen)) != 0)
		return error;
	if (rights) {
		// Stays 0 unless a rights message arrives and reaches the caller's buffer, so the old
		// length field then reads zero and not the size the caller put there.
		int32_t got = 0;
		uint8_t cm[CMSG_RIGHTS_HDR_43 + ACCRIGHTS_43_MAX];
		// The control length has been read back from user memory, so it is held to the room
		// allotted above.
		const uint32_t have = msg.msg_controllen < room ? msg.msg_controllen : room;
		struct cmsghdr h;
		if (have >= CMSG_RIGHTS_HDR_43 && copyin(uaddr_ptr(msg.msg_control), cm, have) == 0) {
			memcpy(&h, cm, sizeof(h));
			if (h.cmsg_level == SOL_SOCKET && h.cmsg_type == SCM_RIGHTS &&
			    h.cmsg_len >= CMSG_RIGHTS_HDR_43) {
				// The length test just above keeps this unsigned subtraction from wrapping; a
				// cmsg_len of header plus 4 leaves n at 4.
				uint32_t n = h.cmsg_len - CMSG_RIGHTS_HDR_43;
				/* Never more than came back, nor more than the old buffer holds. */
				if (n > have - CMSG_RIGHTS_HDR_43)
					n = have - CMSG_RIGHTS_HDR_43;
				if (n > (uint32_t)omsg.msg_accrightslen)
					n = (uint32_t)omsg.msg_accrightslen;
				if (copyout(cm + CMSG_RIGHTS_HDR_43, uaddr_ptr(omsg.msg_accrights), n) == 0)
					got = (int32_t)n;
			}
		}
		if ((error = put_at(uap->msg, OLD_ACCRIGHTSLEN_AT, got)) != 0)
			return error;
	}
	if (omsg.msg_name != 0) {
		int32_t nl;
		if ((error = copyin(uaddr_ptr(uap->msg + OLD_NAMELEN_AT), &nl, sizeof(nl))) != 0)
			return error;
		// A length of zero means that no sender name came back, so the buffer holds nothing to
		// rewrite.
		if (nl > 0)
			return sockaddr_43_put(omsg.msg_name);
	}
	return 0;
}

KERNEL_END
