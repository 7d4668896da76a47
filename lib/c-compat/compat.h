/*
 * Entry points of the C-library compatibility modules, with the records they fill.
 * Each entry point is an object of its own in the library.
 */
#ifndef _LIB_C_COMPAT_COMPAT_H_
#define _LIB_C_COMPAT_COMPAT_H_

#include <cstdint>

#include "c-compat/libc.h"
#include "c-compat/libc_signal.h"

LIBC_BEGIN

/* float-split-ieee754 */
double frexp(double value, int *exponent);

/* signal-set-ops */
int __sigemptyset14(sigset_t *set);
int __sigfillset14(sigset_t *set);
int __sigaddset14(sigset_t *set, int signo);
int __sigdelset14(sigset_t *set, int signo);
int __sigismember14(const sigset_t *set, int signo);

/* nonlocal-jump */
[[noreturn]] void __longjmp14(struct sigcontext *sc, int value);

/* mount-info-compat: the records stay the module's and change with the next call. */
int __getmntinfo13(struct statvfs **mntbufp, int flags);

/* process-times: four tick counts. */
struct tms {
	clock_t	tms_utime;
	clock_t	tms_stime;
	clock_t	tms_cutime;
	clock_t	tms_cstime;
};
clock_t __times13(struct tms *tp);

/* daemon */
int _daemon(int nochdir, int noclose);
int daemon(int nochdir, int noclose);

/* environment-unset */
int __unsetenv13(const char *name);

/* symbol-lookup-ecoff: a name list ends with an entry whose name is null or empty. */
struct nlist {
	const char	*n_name;
	uint8_t		n_type;
	int8_t		n_other;
	int16_t		n_desc;
	uint32_t	n_value;
};
#ifndef VORLIX_HOST
static_assert(sizeof(struct nlist) == 12);
#endif
constexpr uint8_t N_EXT = 0x01;

int __fdnlist_ecoff(int fd, struct nlist *list);

LIBC_END

#endif
