/*
 * Kernel threads: processes that run only in the kernel on process 0's address space,
 * directories, descriptors and signal actions. Requests made before processes can be
 * created wait on a queue that the start-up runs once process 1 exists.
 */
#ifndef _KERN_KTHREAD_H_
#define _KERN_KTHREAD_H_

#include "kern/cdefs.h"

KERNEL_BEGIN

struct proc;

/* A kernel thread starting in func(arg), named by fmt (at most 15 characters). */
int kthread_create1(void (*func)(void *), void *arg, struct proc **newpp, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
/* Ends the calling kernel thread with exit code ecode. */
[[noreturn]] void kthread_exit(int ecode);
/* func(arg) now when threads can be created, else queued in registration order. */
void kthread_create(void (*func)(void *), void *arg);
void kthread_run_deferred_queue(void);

extern int kthread_create_now;

KERNEL_END

#endif
