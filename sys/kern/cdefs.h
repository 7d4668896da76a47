/*
 * Compiler and build definitions every kernel header relies on.
 *
 * On the host (unit tests) the kernel's declarations live in namespace vx, so that the
 * kernel's own printf, malloc, memcpy, time, struct timeval and the rest never meet the
 * host C library's; on the board they are global, as the assembler code expects.
 */
#ifndef _KERN_CDEFS_H_
#define _KERN_CDEFS_H_

#ifdef VORLIX_HOST
#define KERNEL_BEGIN	namespace vx {
#define KERNEL_END	}
#else
#define KERNEL_BEGIN
#define KERNEL_END
#endif

/* Linkage for entry points reached from assembler code (board build only). */
#ifdef VORLIX_HOST
#define KERNEL_ASMLINKAGE
#else
#define KERNEL_ASMLINKAGE extern "C"
#endif

#define __predict_true(e)	__builtin_expect(!!(e), 1)
#define __predict_false(e)	__builtin_expect(!!(e), 0)
#define __packed		__attribute__((__packed__))
#define __aligned(x)		__attribute__((__aligned__(x)))
#define __noreturn		__attribute__((__noreturn__))
#define __unused		__attribute__((__unused__))
#define __used			__attribute__((__used__))
#define __printflike(f, a)
#define __section(s)		__attribute__((__section__(s)))
#define __weak			__attribute__((__weak__))

#define __STRING(x)	#x
#define __CONCAT(x, y)	x ## y
#define __XSTRING(x)	__STRING(x)

#endif
