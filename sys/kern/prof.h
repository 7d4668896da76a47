/*
 * Statistical profiling of a program's pc into the 16-bit counters of a user buffer
 * (profil), and the performance-counter calls, which have no counters to offer.
 */
#ifndef _KERN_PROF_H_
#define _KERN_PROF_H_

#include <cstdint>

#include "kern/cdefs.h"
#include "kern/sysent.h"

KERNEL_BEGIN

struct proc;
struct uprof;

struct sys_profil_args { uaddr32_t samples; uint32_t size; uint32_t offset; uint32_t scale; };
int sys_profil(struct lwp *l, const void *v, register_t *retval);
int sys_pmc_get_info(struct lwp *l, const void *v, register_t *retval);
int sys_pmc_control(struct lwp *l, const void *v, register_t *retval);

/* The byte index of pc's counter in the buffer; false when pc has none. */
bool profil_index(const struct uprof *prof, uint32_t pc, uint32_t *index);
/* One sample at interrupt time: never faults; a counter not resident is owed. */
void addupc_intr(struct proc *p, uint32_t pc);

KERNEL_END

#endif
