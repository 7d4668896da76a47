// The debugger's show commands that read kernel records directly: the message buffer,
// the run queues, the process list and the register set; kill and the stack trace.
#include <stdarg.h>

#include "ddb/db_command.h"
#include "ddb/ddb.h"
#include "ddb/db_machdep.h"
#include "ddb/db_run.h"
#include "kern/cred.h"
#include "kern/ksyms.h"
#include "kern/msgbuf.h"
#include "kern/resource.h"
#include "kern/sysent.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/sched.h"
#include "kern/signal.h"
#include "kern/systm.h"

// Each command here stands alone: it reads kernel records in place and formats them through
// db_printf, and the file keeps no state between commands. Most take their options from the first
// modifier letter or from the address and count already parsed, but kill reads its own arguments
// from the lexer. The lists are walked without taking locks, which relies on the rest of the
// kernel being stopped. Small variadic adapters let the symbol and stack printers send their text
// into the debugger's output.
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
	// An address smaller than the buffer is taken as the number of trailing bytes to look at;
	// otherwise the whole buffer is shown.
	uint32_t print = (have_addr && addr < size) ? addr : size;
	// The write index is where the oldest byte lies once the buffer has wrapped, so a full turn
	// from here reads in time order.
	uint32_t p = static_cast<uint32_t>(mbp->msg_bufx);
	bool newl = false, skip = false;
	for (uint32_t i = 0; i < size; i++, p++) {
		if (p >= size)
			p = 0;
		// With a size of 100 and 10 bytes wanted, positions 0 to 89 are passed over and the last
		// 10 are examined.
		if (i < size - print)
			continue;
		char ch = mbp->msg_bufc[p];
		// Zero bytes, such as those of a part not yet written, are not printed and leave the
		// newline state alone.
		if (ch == '\0')
			continue;
		// A priority prefix after a newline is the log's, not the text's.
		if (newl && ch == '<') {
			skip = true;
			continue;
		}
		if (skip) {
			// Clearing newl along with skip means only one prefix is removed per line: after a
			// newline, "<6><x>" prints as "<x>".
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
		// An empty queue is either a null link or a head that points to itself.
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
	// Signal 15, SIGTERM, is sent when no second argument follows the pid.
	db_sval_t pid, sig = 15;
	if (!db_expression(&pid))
		db_error("pid?\n");
	int t = db_read_token();
	if (t == tCOMMA) {
		if (!db_expression(&sig))
			db_error("sig?\n");
	} else {
		// The token goes back so that the end-of-line check below sees it. The whole line is
		// checked before the process is looked up, so a malformed command signals nobody.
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

namespace {

// The wait message counts only while the LWP is on a sleep queue.
const char *
wait_message(const struct lwp *l)
{
	return (l != nullptr && l->l_wchan != nullptr && l->l_wmesg != nullptr) ? l->l_wmesg : "";
}

void
ps_usage(void)
{
	db_printf("usage: show all procs [/a] [/n] [/w]\n");
	db_printf("\t/a == show process address info\n");
	db_printf("\t/l == show LWP info\n");
	db_printf("\t/n == show normal process info [default]\n");
	db_printf("\t/w == show process wait/emul info\n");
}

void
db_pr_sym(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	db_vprintf(fmt, ap);
	va_end(ap);
}

} // namespace

void
db_show_all_procs(db_addr_t, bool, db_sval_t, const char *modif)
{
	// Only the first modifier letter counts, and none means n. An unknown letter prints the usage
	// and lists nothing.
	char mode = modif[0] == '\0' ? 'n' : modif[0];
	switch (mode) {
	case 'a':
		db_printf(" PID       %10s %18s %18s %18s\n", "COMMAND", "STRUCT PROC *", "UAREA *",
		    "VMSPACE/VM_MAP");
		break;
	case 'l':
		db_printf(" PID        %4s S %9s %18s %18s %-12s\n", "LID", "FLAGS", "STRUCT LWP *",
		    "UAREA *", "WAIT");
		break;
	case 'n':
		db_printf(" PID       %8s %8s %10s S %7s %4s %16s %7s\n", "PPID", "PGRP", "UID",
		    "FLAGS", "LWPS", "COMMAND", "WAIT");
		break;
	case 'w':
		db_printf(" PID       %10s %8s %4s %5s %5s %-12s%s\n", "COMMAND", "EMUL", "PRI",
		    "UTIME", "STIME", "WAIT-MSG", "WAIT-CHANNEL");
		break;
	default:
		ps_usage();
		return;
	}
	// curlwp may be null, in which case no process gets the > mark.
	struct proc *cur = curlwp != nullptr ? curlwp->l_proc : nullptr;
	// The table of process lists ends with an entry whose pd_list is null.
	for (const struct proclist_desc *pd = proclists; pd->pd_list != nullptr; pd++) {
		for (struct proc *p = list_first(pd->pd_list); p != nullptr;
		     p = list_next(p, &proc::p_list)) {
			if (p->p_stat == 0)
				continue;
			// The first LWP stands for the whole process in modes a and w; it can be null, so each
			// use below tests it or passes it to wait_message, which does.
			struct lwp *l = list_first(&p->p_lwps);
			db_printf("%c%-10d", p == cur ? '>' : ' ', static_cast<int>(p->p_pid));
			switch (mode) {
			case 'a':
				db_printf("%10.10s %18p %18p %18p\n", p->p_comm, static_cast<void *>(p),
				    l != nullptr ? reinterpret_cast<void *>(l->l_addr) : nullptr,
				    static_cast<void *>(p->p_vmspace));
				break;
			case 'l':
				for (bool first = true; l != nullptr;
				     l = list_next(l, &lwp::l_sibling), first = false) {
					// The first LWP shares the line with the pid; later ones are indented by 11
					// columns, the width of the mark and the pid field together.
					if (!first)
						db_printf("%11s", "");
					db_printf("%c%4d %d %#9x %18p %18p %s\n", l == curlwp ? '>' : ' ',
					    static_cast<int>(l->l_lid), l->l_stat, l->l_flag,
					    static_cast<void *>(l), reinterpret_cast<void *>(l->l_addr),
					    wait_message(l));
				}
				break;
			case 'n':
				// A process without a parent shows -1. The wait column shows * unless there is
				// exactly one LWP, since a single message could not speak for several.
				db_printf("%8d %8d %10d %d %#7x %4d %16s %7.7s\n",
				    p->p_pptr != nullptr ? static_cast<int>(p->p_pptr->p_pid) : -1,
				    p->p_pgrp != nullptr ? static_cast<int>(p->p_pgrp->pg_id) : 0,
				    p->p_cred != nullptr ? static_cast<int>(p->p_cred->p_ruid) : 0,
				    p->p_stat, p->p_flag, p->p_nlwps, p->p_comm,
				    p->p_nlwps != 1 ? "*" : wait_message(l));
				break;
			case 'w': {
				struct timeval ut, st;
				calcru(p, &ut, &st, nullptr);
				db_printf("%10s %8s %4d", p->p_comm,
				    p->p_emul != nullptr ? p->p_emul->e_name : "",
				    l != nullptr ? static_cast<int>(l->l_priority) : -1);
				// Times are cut to tenths, not rounded: 1 second and 270000 microseconds prints as
				// 1.2.
				db_printf("%4ld.%1ld", static_cast<long>(ut.tv_sec),
				    static_cast<long>(ut.tv_usec / 100000));
				db_printf("%4ld.%1ld", static_cast<long>(st.tv_sec),
				    static_cast<long>(st.tv_usec / 100000));
				if (p->p_nlwps != 1) {
					db_printf(" * ");
				} else if (l != nullptr && l->l_wchan != nullptr && l->l_wmesg != nullptr) {
					db_printf(" %-12s", l->l_wmesg);
					// The wait channel is an address, shown as symbol and offset where one is near
					// enough and as a plain number otherwise.
					db_printsym(static_cast<db_addr_t>(reinterpret_cast<uintptr_t>(l->l_wchan)),
					    0, db_pr_sym);
				}
				db_printf("\n");
				break;
			}
			}
		}
	}
}

void
db_show_regs(db_addr_t, bool, db_sval_t, const char *)
{
	for (int i = 0; i < db_nregs; i++) {
		const struct db_var_entry *vp = &db_regs[i];
		db_sval_t v;
		db_read_variable(vp, &v);
		db_printf("%-12s%s", vp->name, db_num_to_str(v));
		const char *mod, *name;
		unsigned long value;
		uint32_t uv = static_cast<uint32_t>(v);
		// A symbol is shown only if it lies at most db_maxoff below the value. The difference is
		// unsigned, so a symbol above the value would wrap to a huge offset and normally be
		// refused. In radix 16, a value of 0x80001010 with a symbol at 0x80001000 adds the name
		// and +0x10.
		if (ksyms_getname_value(&mod, &name, &value, uv, 0) == 0 && value != 0 &&
		    uv - static_cast<uint32_t>(value) <= db_maxoff) {
			db_printf("\t%s", name);
			uint32_t off = uv - static_cast<uint32_t>(value);
			if (off != 0) {
				char buf[40];
				db_format_radix(buf, sizeof buf, off, true);
				db_printf("+%s", buf);
			}
		}
		db_printf("\n");
	}
	// The listing ends with the instruction at the stopped pc, taken from ddb_regs directly and
	// not from the variable table.
	db_print_loc_and_inst(ddb_regs[DDB_REG_PC]);
}

namespace {

// This differs from db_pr_sym in returning int, which the callback type of db_stack_trace_print
// requires.
int
db_printf_pr(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	db_vprintf(fmt, ap);
	va_end(ap);
	return 0;
}

} // namespace

void
db_stack_trace_cmd(db_addr_t addr, bool have_addr, db_sval_t count, const char *modif)
{
	// The l modifier sends the trace through the kernel's printf, bypassing the debugger's own
	// output routine.
	int (*pr)(const char *, ...) = strchr(modif, 'l') != nullptr ? printf : db_printf_pr;
	// A count of -1 means none was given; 65535 then serves as a practically unlimited depth.
	if (count == -1)
		count = 65535;
	db_stack_trace_print(static_cast<db_expr_t>(addr), have_addr, count, modif, pr);
}

KERNEL_END
