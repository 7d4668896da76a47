/*
 * Services of other subsystems that kernel printing, the message buffer, the log device
 * and the console use; their owners define them.
 */
#ifndef _KERN_PRF_SERVICES_H_
#define _KERN_PRF_SERVICES_H_

#include "kern/types.h"

KERNEL_BEGIN

struct tty;
struct lwp;
struct proc;
struct session;

/* Terminal layer. */
extern struct tty *constty;	/* the terminal that took console output over, or null */
int tputchar(int c, struct tty *tp);		/* 0, or -1 when it cannot take output */
/* 1 unless the output queue is more than 200 beyond its high-water mark (then 0 without wait). */
int ttycheckoutq(struct tty *tp, int wait);

/*
 * Process layer: the current process, and its controlling terminal's session while the
 * process has a controlling terminal (P_CONTROLT) and the session a terminal vnode.
 * session_tty answers the session's terminal while it still has its terminal vnode.
 */
struct proc *curproc_get(void);
struct session *proc_ctty_session(struct proc *p);
struct tty *session_tty(struct session *sess);
void session_hold(struct session *sess);
void session_rele(struct session *sess);	/* deletes the session at count zero */

/* Kernel debugger. */
typedef long db_expr_t;
extern int db_onpanic;		/* enter the debugger on a panic (1) */
extern int db_tee_msgbuf;	/* copy debugger output to the message buffer (0) */
extern int db_fromconsole;	/* the console magic sequence may enter the debugger (1) */
extern int db_active;		/* the debugger is running */
KERNEL_ASMLINKAGE void cpu_Debugger(void);
void db_putchar(int c);
void db_stack_trace_print(db_expr_t addr, bool have_addr, db_expr_t count,
    const char *modif, int (*pr)(const char *, ...));

KERNEL_END

#endif
