/* The old 32-bit signal mask, the old signal records and their conversions. */
#ifndef _COMPAT_SYS_SIGNAL_H_
#define _COMPAT_SYS_SIGNAL_H_

#include <cstdint>

#include "kern/signal.h"

/* Defines the signal records of two old interfaces, 1.3 and 4.3, and the converters that map both
   onto the current sigset_t, struct sigaction and stack_t. Handlers and stack addresses are 32-bit
   words, so the records have the same size on any kernel. Most conversions come in pairs, one for
   the value a program sets and one for the old value it gets back. */
KERNEL_BEGIN

/* Bit n - 1 stands for signal n, signals 1 to 32. */
typedef uint32_t sigset13_t;

struct sigaction13 {
	uint32_t	osa_handler;
	/* Signals 2 and 15 together are 0x2 | 0x4000 = 0x4002. */
	sigset13_t	osa_mask;
	int32_t		osa_flags;
};
static_assert(sizeof(struct sigaction13) == 12, "sigaction13 is 12 bytes");

struct sigaltstack13 {
	uint32_t	ss_sp;
	int32_t		ss_size;
	int32_t		ss_flags;
};
static_assert(sizeof(struct sigaltstack13) == 12, "sigaltstack13 is 12 bytes");

/* Flag 0x2 has the opposite sense of the current restart flag: set, calls are interrupted. */
struct sigvec {
	uint32_t	sv_handler;
	sigset13_t	sv_mask;
	/* Copying the flags across unchanged would reverse the restart behaviour, so bit 0x2 has to be
	   inverted in both directions. */
	int32_t		sv_flags;
};
static_assert(sizeof(struct sigvec) == 12, "sigvec is 12 bytes");

/* The record holds no size, while stack_t needs one; SIGSTACK_43_SIZE fills that gap. */
struct sigstack {
	uint32_t	ss_sp;
	int32_t		ss_onstack;
};
static_assert(sizeof(struct sigstack) == 8, "sigstack is 8 bytes");

/* The size an old signal stack is taken to have. */
constexpr uint32_t SIGSTACK_43_SIZE = 40960;

/* This direction loses nothing, since all 32 old bits have a place in sigset_t. The reverse can
   lose signals, so a current set taken through the old form and back may come out smaller. */
void native_sigset13_to_sigset(const sigset13_t *oss, sigset_t *ss);
/* Signals 33 and up are dropped. */
void native_sigset_to_sigset13(const sigset_t *ss, sigset13_t *oss);
void native_sigaction13_to_sigaction(const struct sigaction13 *osa, struct sigaction *sa);
void native_sigaction_to_sigaction13(const struct sigaction *sa, struct sigaction13 *osa);
void native_sigaltstack13_to_sigaltstack(const struct sigaltstack13 *oss, stack_t *ss);
void native_sigaltstack_to_sigaltstack13(const stack_t *ss, struct sigaltstack13 *oss);
void compat_43_sigmask_to_sigset(const sigset13_t *om, sigset_t *ss);
void compat_43_sigset_to_sigmask(const sigset_t *ss, sigset13_t *om);
void compat_43_sigvec_to_sigaction(const struct sigvec *sv, struct sigaction *sa);
void compat_43_sigaction_to_sigvec(const struct sigaction *sa, struct sigvec *sv);
void compat_43_sigstack_to_sigaltstack(const struct sigstack *oss, stack_t *ss);
void compat_43_sigaltstack_to_sigstack(const stack_t *ss, struct sigstack *oss);

struct compat_13_sys_sigaction_args { int32_t signum; uint32_t nsa; uint32_t osa; };
/* The mask itself is passed here, as it fits one argument word; nsa and osa above are user
   addresses. */
struct compat_13_sys_sigprocmask_args { int32_t how; uint32_t mask; };
struct compat_13_sys_sigaltstack_args { uint32_t nss; uint32_t oss; };
struct compat_13_sys_sigsuspend_args { uint32_t mask; };
struct compat_43_sys_sigvec_args { int32_t signum; uint32_t nsv; uint32_t osv; };
struct compat_43_sys_sigblock_args { uint32_t mask; };
struct compat_43_sys_sigsetmask_args { uint32_t mask; };
struct compat_43_sys_sigstack_args { uint32_t nss; uint32_t oss; };
struct compat_43_sys_killpg_args { int32_t pgid; int32_t signum; };

struct lwp;
int compat_13_sys_sigaction(struct lwp *l, const void *v, register_t *retval);
int compat_13_sys_sigprocmask(struct lwp *l, const void *v, register_t *retval);
/* There is no argument record for this call, so the pending mask can only come back through
   retval. */
int compat_13_sys_sigpending(struct lwp *l, const void *v, register_t *retval);
int compat_13_sys_sigaltstack(struct lwp *l, const void *v, register_t *retval);
int compat_13_sys_sigsuspend(struct lwp *l, const void *v, register_t *retval);
int compat_43_sys_sigvec(struct lwp *l, const void *v, register_t *retval);
int compat_43_sys_sigblock(struct lwp *l, const void *v, register_t *retval);
int compat_43_sys_sigsetmask(struct lwp *l, const void *v, register_t *retval);
int compat_43_sys_sigstack(struct lwp *l, const void *v, register_t *retval);
int compat_43_sys_killpg(struct lwp *l, const void *v, register_t *retval);

KERNEL_END

#endif
