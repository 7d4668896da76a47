// Weak stand-ins of the services kernel printing, the log device and the console use,
// observable through standin_print.h. Real implementations linked into a test win.
#include <cstring>
#include <string>

#include "host.h"
#include "standin_print.h"

#include "kern/uio.h"

namespace {
// Entries appear through operator[] in tputchar, so a terminal that has accepted no character has
// no key here.
std::map<const vx::tty *, std::string> g_tty_output;
std::vector<const vx::tty *> g_tty_refuse;
std::string g_debugger_output;
std::function<void()> g_trace_hook;
std::function<void()> g_uiomove_hook;
std::vector<vxhost::Signal> g_signals;
std::vector<vxhost::Reboot> g_reboots;
}

namespace vxhost {
bool tty_queue_full;
vx::proc *current_proc;
vx::session *ctty_session;
vx::tty *session_terminal;
int session_refs;
int proc_pid_value = 1;
int debugger_entries;
int trace_calls;
int selrecords, selwakeups;

std::map<const vx::tty *, std::string> &tty_output() { return g_tty_output; }
// The accessors return references to the live containers, so a test adds a refusing terminal or
// clears output in place.
std::vector<const vx::tty *> &tty_refuse() { return g_tty_refuse; }
std::string &debugger_output() { return g_debugger_output; }
void set_trace_hook(std::function<void()> f) { g_trace_hook = std::move(f); }
std::vector<Signal> &signals() { return g_signals; }
void set_uiomove_hook(std::function<void()> f) { g_uiomove_hook = std::move(f); }
std::vector<Reboot> &reboots() { return g_reboots; }

// The state outlives a single test, so counters, captured text and session pointers would carry
// over. The hooks are dropped too, since a leftover one could still refer to locals of a finished
// test.
void print_reset()
{
	g_tty_output.clear();
	g_tty_refuse.clear();
	tty_queue_full = false;
	current_proc = nullptr;
	ctty_session = nullptr;
	session_terminal = nullptr;
	session_refs = 0;
	proc_pid_value = 1;
	debugger_entries = 0;
	g_debugger_output.clear();
	g_trace_hook = nullptr;
	trace_calls = 0;
	selrecords = selwakeups = 0;
	g_signals.clear();
	g_uiomove_hook = nullptr;
	g_reboots.clear();
}
} // namespace vxhost

namespace vx {
#define WEAK __attribute__((weak))
struct tty;
struct proc;
struct lwp;
struct session;
struct select_info;
typedef long db_expr_t;
int suser(struct ucred *, unsigned short *);
int copyout(const void *, void *, size_t);
int copyin(const void *, void *, size_t);
void cnputc(int c);

WEAK struct tty *constty;

WEAK int tputchar(int c, struct tty *tp)
{
	// The refusal check comes before the append, so a refused character leaves no trace in the
	// recorded output.
	for (const vx::tty *r : g_tty_refuse)
		if (r == tp)
			return -1;
	g_tty_output[tp] += (char)c;
	return 0;
}

WEAK int ttycheckoutq(struct tty *, int) { return !vxhost::tty_queue_full; }

WEAK struct proc *curproc_get(void) { return vxhost::current_proc; }
// Any non-null process gets the same session; only a null process is told apart.
WEAK struct session *proc_ctty_session(struct proc *p)
{
	return p != nullptr ? vxhost::ctty_session : nullptr;
}
WEAK struct tty *session_tty(struct session *) { return vxhost::session_terminal; }
WEAK void session_hold(struct session *) { vxhost::session_refs++; }
WEAK void session_rele(struct session *) { vxhost::session_refs--; }
WEAK int lwp_suser(struct lwp *) { return suser(nullptr, nullptr); }

WEAK int db_onpanic = 1;
WEAK int db_tee_msgbuf;
WEAK int db_fromconsole = 1;
WEAK int db_active;
WEAK void cpu_Debugger(void) { vxhost::debugger_entries++; }
WEAK void db_putchar(int c) { g_debugger_output += (char)c; }
WEAK void db_stack_trace_print(db_expr_t, bool, db_expr_t count, const char *,
    int (*pr)(const char *, ...))
{
	// The count rises before the hook runs, so a hook that prints or traces again already sees its
	// own call counted. A hook that throws skips the line below.
	vxhost::trace_calls++;
	if (g_trace_hook)
		g_trace_hook();
	pr("(trace of %ld frames)\n", (long)count);
}

WEAK void selrecord(struct proc *, struct select_info *) { vxhost::selrecords++; }
WEAK void selwakeup(struct select_info *) { vxhost::selwakeups++; }

WEAK int fsetown(struct proc *, int *pgid, unsigned long, const void *data)
{
	*pgid = *static_cast<const int *>(data);
	return 0;
}

WEAK int fgetown(struct proc *, int pgid, unsigned long, void *data)
{
	*static_cast<int *>(data) = pgid;
	return 0;
}

WEAK void fownsignal(int pgid, int signo, int, int, void *)
{
	g_signals.push_back({pgid, signo});
}

WEAK int proc_pid(const struct proc *) { return vxhost::proc_pid_value; }

WEAK void cnflush(void) {}

/* Kernel-space areas are copied directly, user-space ones through the copy stand-ins. */
WEAK int uiomove(void *buf, size_t n, struct uio *uio)
{
	char *cp = static_cast<char *>(buf);
	// Running out of uio_resid before n is not an error: the result is still 0 and the caller sees
	// the short count in uio_resid. With n = 10 and vectors of 4 and 8 bytes, the passes copy 4,
	// skip the spent vector, then copy 6, leaving uio_resid at 2.
	while (n > 0 && uio->uio_resid > 0) {
		struct iovec *iov = uio->uio_iov;
		size_t cnt = iov->iov_len;
		// A used-up vector is stepped over only on the next pass, so after an exact fit uio_iov
		// still points at the empty one.
		if (cnt == 0) {
			uio->uio_iov++;
			uio->uio_iovcnt--;
			continue;
		}
		// Only n caps the piece, so uio_resid must match the sum of the remaining iov_len values.
		if (cnt > n)
			cnt = n;
		if (g_uiomove_hook)
			g_uiomove_hook();
		int error = 0;
		if (uio->uio_space == UIO_SYSSPACE) {
			if (uio->uio_direction == UIO_READ)
				std::memcpy(iov->iov_base, cp, cnt);
			else
				std::memcpy(cp, iov->iov_base, cnt);
		} else if (uio->uio_direction == UIO_READ) {
			error = copyout(cp, iov->iov_base, cnt);
		} else {
			error = copyin(iov->iov_base, cp, cnt);
		}
		// Returning before the updates keeps the uio at the end of the last piece that succeeded.
		if (error)
			return error;
		iov->iov_base = static_cast<char *>(iov->iov_base) + cnt;
		iov->iov_len -= (uint32_t)cnt;
		uio->uio_resid -= (uint32_t)cnt;
		uio->uio_offset += cnt;
		cp += cnt;
		n -= cnt;
	}
	return 0;
}
} // namespace vx
