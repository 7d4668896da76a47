/*
 * Controls of the host stand-ins of the services kernel printing, the log device and
 * the console use (terminals, sessions, the debugger, select, SIGIO owners, uiomove,
 * cpu_reboot). Include it after system and GoogleTest headers.
 */
#ifndef _TESTS_HOST_MACHINE_STANDIN_PRINT_H_
#define _TESTS_HOST_MACHINE_STANDIN_PRINT_H_

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vx {
struct tty;
struct proc;
struct session;
}

namespace vxhost {

/* What each terminal received through tputchar; a terminal in refuse() answers -1. */
std::map<const vx::tty *, std::string> &tty_output();
std::vector<const vx::tty *> &tty_refuse();
extern bool tty_queue_full;		/* ttycheckoutq answers 0 */

/* The current process and its controlling terminal's session (null: none). */
extern vx::proc *current_proc;
extern vx::session *ctty_session;
extern vx::tty *session_terminal;	/* null once the session lost its terminal vnode */
extern int session_refs;		/* holds minus releases */
extern int proc_pid_value;		/* what proc_pid answers */

/* The debugger: entries, output, and what a stack trace does. */
extern int debugger_entries;
std::string &debugger_output();
void set_trace_hook(std::function<void()> f);
extern int trace_calls;

/* select, SIGIO owners and signals. */
extern int selrecords, selwakeups;
struct Signal { int pgid; int signo; };
std::vector<Signal> &signals();

/* uiomove: the hook runs before each copy (a writer overtaking the reader, say). */
void set_uiomove_hook(std::function<void()> f);

/* cpu_reboot records the call and throws Panic. */
struct Reboot { int howto; bool has_bootstr; std::string bootstr; };
std::vector<Reboot> &reboots();

void print_reset();

} // namespace vxhost

#endif
