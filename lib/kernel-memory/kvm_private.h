/*
 * What the machine-dependent part of the kernel-memory access library shares with the
 * rest of it: the descriptor's fields it uses, the error reporters and the five hooks.
 */
#ifndef _LIB_KERNEL_MEMORY_KVM_PRIVATE_H_
#define _LIB_KERNEL_MEMORY_KVM_PRIVATE_H_

#include <cstdint>

#include "c-compat/libc.h"

LIBC_BEGIN

struct vmstate;

struct kvm_handle {
	int		live;		/* nonzero: a running kernel rather than a dump */
	int		pmfd;		/* the memory image */
	off_t		dump_off;	/* file offset of physical memory in a dump */
	void		*cpu_data;	/* the dump's machine header */
	uint32_t	usrstack;	/* top of the user stack */
	uint32_t	min_uva;	/* lowest user address */
	uint32_t	max_uva;	/* end of user addresses */
	struct vmstate	*vmst;		/* machine-dependent translation state */
};

/* Error reporters: no program name; _kvm_syserr appends the system error. */
void _kvm_err(kvm_handle *kd, const char *program, const char *fmt, ...);
void _kvm_syserr(kvm_handle *kd, const char *program, const char *fmt, ...);

int _kvm_mdopen(kvm_handle *kd);
int _kvm_initvtop(kvm_handle *kd);
void _kvm_freevtop(kvm_handle *kd);
/* Bytes valid from *pa to the end of its page, or 0 on failure with *pa = -1. */
int _kvm_kvatop(kvm_handle *kd, uint32_t va, uint32_t *pa);
/* File offset of a physical address, or -1 when the dump does not hold it. */
off_t _kvm_pa2off(kvm_handle *kd, uint32_t pa);

LIBC_END

#endif
