/* The socket system calls: their argument blocks and the helpers other callers share. */
#ifndef _KERN_SOCKETCALL_H_
#define _KERN_SOCKETCALL_H_

#include "kern/types.h"

KERNEL_BEGIN

struct filedesc;
struct file;
struct lwp;
struct mbuf;
struct proc;

struct sys_recvmsg_args { int32_t s; uint32_t msg; int32_t flags; };
struct sys_sendmsg_args { int32_t s; uint32_t msg; int32_t flags; };
struct sys_recvfrom_args {
	int32_t s; uint32_t buf; uint32_t len; int32_t flags; uint32_t from;
	uint32_t fromlenaddr;
};
struct sys_accept_args { int32_t s; uint32_t name; uint32_t anamelen; };
struct sys_getsockname_args { int32_t fdes; uint32_t asa; uint32_t alen; };
struct sys_socket_args { int32_t domain; int32_t type; int32_t protocol; };
struct sys_connect_args { int32_t s; uint32_t name; uint32_t namelen; };
struct sys_bind_args { int32_t s; uint32_t name; uint32_t namelen; };
struct sys_setsockopt_args {
	int32_t s; int32_t level; int32_t name; uint32_t val; uint32_t valsize;
};
struct sys_listen_args { int32_t s; int32_t backlog; };
struct sys_getsockopt_args {
	int32_t s; int32_t level; int32_t name; uint32_t val; uint32_t avalsize;
};
struct sys_sendto_args {
	int32_t s; uint32_t buf; uint32_t len; int32_t flags; uint32_t to; uint32_t tolen;
};
struct sys_shutdown_args { int32_t s; int32_t how; };
struct sys_socketpair_args { int32_t domain; int32_t type; int32_t protocol; uint32_t rsv; };

int getsock(struct filedesc *fdp, int fd, struct file **fpp);
int sockargs(struct mbuf **mp, const void *buf, size_t buflen, int type);
void recvit_release_rights(struct mbuf *m, int room, struct proc *p);

int sys_recvmsg(struct lwp *l, const void *v, register_t *retval);
int sys_sendmsg(struct lwp *l, const void *v, register_t *retval);
int sys_recvfrom(struct lwp *l, const void *v, register_t *retval);
int sys_accept(struct lwp *l, const void *v, register_t *retval);
int sys_getpeername(struct lwp *l, const void *v, register_t *retval);
int sys_getsockname(struct lwp *l, const void *v, register_t *retval);
int sys_socket(struct lwp *l, const void *v, register_t *retval);
int sys_connect(struct lwp *l, const void *v, register_t *retval);
int sys_bind(struct lwp *l, const void *v, register_t *retval);
int sys_setsockopt(struct lwp *l, const void *v, register_t *retval);
int sys_listen(struct lwp *l, const void *v, register_t *retval);
int sys_getsockopt(struct lwp *l, const void *v, register_t *retval);
int sys_sendto(struct lwp *l, const void *v, register_t *retval);
int sys_shutdown(struct lwp *l, const void *v, register_t *retval);
int sys_socketpair(struct lwp *l, const void *v, register_t *retval);

KERNEL_END

#endif
