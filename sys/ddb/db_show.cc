// The debugger's show commands that read kernel records directly: the message buffer and
// the run queues; and kill.
#include "ddb/db_command.h"
#include "ddb/ddb.h"
#include "kern/msgbuf.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/sched.h"
#include "kern/signal.h"
#include "kern/systm.h"

KERNEL_BEGIN

void
db_dmesg(db_addr_t addr, bool have_addr, db_sval_t, const char *)
{
	struct kern_msgbuf *mbp = msgbufp;
	if (!msgbufenabled || mbp == nullptr || static_cast<uint32_t>(mbp->msg_magic) != MSG_MAGIC) {
		db_printf("message buffer not available\n");
		return;
	}
	uint32_t size = static_cast<uint32_t>(mbp->msg_bufs);
	uint32_t print = (have_addr && addr < size) ? addr : size;
	uint32_t p = static_cast<uint32_t>(mbp->msg_bufx);
	bool newl = false, skip = false;
	for (uint32_t i = 0; i < size; i++, p++) {
		if (p >= size)
			p = 0;
		if (i < size - print)
			continue;
		char ch = mbp->msg_bufc[p];
		if (ch == '\0')
			continue;
		// A priority prefix after a newline is the log's, not the text's.
		if (newl && ch == '<') {
			skip = true;
			continue;
		}
		if (skip) {
			if (ch == '>')
				newl = skip = false;
			continue;
		}
		newl = ch == '\n';
		db_printf("%c", ch);
	}
	if (!newl)
		db_printf("\n");
}

void
db_show_sched_qs(db_addr_t, bool, db_sval_t, const char *)
{
	for (int i = 0; i < RUNQUE_NQS; i++) {
		struct lwp *head = runque_head(i);
		struct lwp *first = head->l_forw;
		if (first == nullptr || first == head)
			continue;
		// A queue with LWPs whose bit is clear is an inconsistency worth marking.
		db_printf("%c%d", (sched_whichqs & (1u << i)) != 0 ? ' ' : '!', i);
		for (struct lwp *l = first; l != nullptr && l != head; l = l->l_forw)
			db_printf("\t%d.%d (%s)\n", static_cast<int>(l->l_proc->p_pid),
			    static_cast<int>(l->l_lid), l->l_proc->p_comm);
	}
}

void
db_kill_proc(db_addr_t, bool, db_sval_t, const char *)
{
	db_sval_t pid, sig = 15;
	if (!db_expression(&pid))
		db_error("pid?\n");
	int t = db_read_token();
	if (t == tCOMMA) {
		if (!db_expression(&sig))
			db_error("sig?\n");
	} else {
		db_unread_token(t);
	}
	if (db_read_token() != tEOL)
		db_error("?\n");
	struct proc *p = p_find(static_cast<pid_t>(pid), PFIND_UNLOCK);
	if (p == nullptr)
		db_error("no such proc\n");
	// The debugger runs with everything stopped, already at the highest level.
	psignal1(p, static_cast<int>(sig), 0);
}

KERNEL_END
