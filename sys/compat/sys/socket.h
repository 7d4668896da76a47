/*
 * The 4.3-era socket records: addresses with a 16-bit family and no length byte, and the
 * message header that carried passed descriptors as access rights.
 */
#ifndef _COMPAT_SYS_SOCKET_H_
#define _COMPAT_SYS_SOCKET_H_

#include "kern/sysent.h"
#include "kern/types.h"

KERNEL_BEGIN

struct msghdr_43 {
	uaddr32_t	msg_name;
	int32_t		msg_namelen;
	uaddr32_t	msg_iov;
	int32_t		msg_iovlen;
	uaddr32_t	msg_accrights;
	int32_t		msg_accrightslen;
};
static_assert(sizeof(struct msghdr_43) == 24, "msghdr_43 is 24 bytes");

/* The most access rights one old message carries, and the longest name it sends. */
constexpr uint32_t ACCRIGHTS_43_MAX = 224;
constexpr uint32_t SOCKNAME_43_MAX = 255;
/* The descriptor control message's head, padded as its data starts. */
constexpr uint32_t CMSG_RIGHTS_HDR_43 = 16;

/*
 * The descriptor control message for len bytes of rights into out (room for
 * CMSG_RIGHTS_HDR_43 + ACCRIGHTS_43_MAX bytes); answers its size, the rights rounded
 * up to 8. The head's length counts only the rights given, so padding never passes
 * as a descriptor.
 */
uint32_t cmsg_rights_43(const void *rights, uint32_t len, uint8_t *out);

/* The current address at a user address turned into the old form in place. */
int sockaddr_43_put(uaddr32_t addr);

struct compat_43_sys_accept_args { int32_t s; uaddr32_t name; uaddr32_t anamelen; };
struct compat_43_sys_send_args { int32_t s; uaddr32_t buf; uint32_t len; int32_t flags; };
struct compat_43_sys_recv_args { int32_t s; uaddr32_t buf; uint32_t len; int32_t flags; };
struct compat_43_sys_msg_args { int32_t s; uaddr32_t msg; int32_t flags; };
struct compat_43_sys_recvfrom_args {
	int32_t s; uaddr32_t buf; uint32_t len; int32_t flags; uaddr32_t from; uaddr32_t fromlenaddr;
};
struct compat_43_sys_getsockname_args { int32_t fdec; uaddr32_t asa; uaddr32_t alen; };

struct lwp;
int compat_43_sys_accept(struct lwp *l, const void *v, register_t *retval);
int compat_43_sys_send(struct lwp *l, const void *v, register_t *retval);
int compat_43_sys_recv(struct lwp *l, const void *v, register_t *retval);
int compat_43_sys_recvmsg(struct lwp *l, const void *v, register_t *retval);
int compat_43_sys_sendmsg(struct lwp *l, const void *v, register_t *retval);
int compat_43_sys_recvfrom(struct lwp *l, const void *v, register_t *retval);
int compat_43_sys_getpeername(struct lwp *l, const void *v, register_t *retval);
int compat_43_sys_getsockname(struct lwp *l, const void *v, register_t *retval);

KERNEL_END

#endif
