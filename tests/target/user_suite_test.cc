// The test root's programs on the board before a root file system exists: "procs",
// "signals", "descs" and "mems", built on the user runtime by the cross compiler, are
// exec'd from the in-memory file stand-in by a forked process (its parent process 0, so the check of being
// run by process 1 does not apply; the orphan's new parent is named in INIT_PID) and waited for. Each exits 0 when every
// check held, the number of failed checks otherwise. Descriptors 0-2 are one object whose
// writes go to the kernel's console, so a failed check's report is in the transcript.
#include "ktest.h"
#include "lwp_world.h"
#include "user_space.h"
#include "../common/vnode_standin.h"
#include "userland_images.h"
#include "kern/errno.h"
#include "kern/file.h"
#include "kern/filedesc.h"
#include "kern/callout.h"
#include "kern/fcntl.h"
#include "kern/kernel.h"
#include "kern/select.h"
#include "kern/stat.h"
#include "kern/uio.h"
#include "kern/exec.h"
#include "kern/fork.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/signal.h"
#include "kern/vnode.h"
#include "kern/wait.h"
#include "kern/cred.h"
#include "machine/intr.h"
#include "uvm/uvm_extern.h"

KERNEL_BEGIN
extern const char version[];	/* the image's banner, kern.version */
KERNEL_END

namespace {

constexpr uint32_t SUITE_ARGS = 0x10000000;
pid_t us_last_pid;

struct {
	const char *path;
	const char *arg0;
	uint32_t uid;		/* set before the exec when not 0 */
	bool echo;		/* what it writes goes to the console too */
	int error;
} us;

/* What the programs wrote, kept as well for the cases that compare it. */
char out_text[1024];
size_t out_len;

int
out_write(struct file *, off_t *, struct uio *uio, struct ucred *, int)
{
	char buf[128];
	while (uio->uio_resid > 0) {
		size_t n = uio->uio_resid < sizeof(buf) - 1 ? uio->uio_resid : sizeof(buf) - 1;
		if (int error = uiomove(buf, (int)n, uio); error != 0)
			return error;
		buf[n] = '\0';
		if (us.echo)
			printf("%s", buf);
		for (size_t i = 0; i < n && out_len < sizeof(out_text) - 1; i++)
			out_text[out_len++] = buf[i];
		out_text[out_len] = '\0';
	}
	return 0;
}

int out_read(struct file *, off_t *, struct uio *, struct ucred *, int) { return 0; }
int out_ioctl(struct file *, u_long, void *, struct proc *) { return ENOTTY; }
int out_poll(struct file *, int events, struct proc *) { return events & (POLLOUT | POLLWRNORM); }
int out_stat(struct file *, struct stat *, struct proc *) { return 0; }
int out_close(struct file *, struct proc *) { return 0; }
int out_kqfilter(struct file *, struct knote *) { return EINVAL; }

const struct fileops out_ops = {out_read, out_write, out_ioctl, fnullop_fcntl, out_poll,
    out_stat, out_close, out_kqfilter};


/* The forked process: its path and {arg0} with an empty environment, then the exec. */
void
suite_start(void *)
{
	struct lwp *l = curlwp;
	struct vmspace *vm = l->l_proc->p_vmspace;
	struct file *fp;
	int fd;
	if (falloc(l->l_proc, &fp, &fd) != 0 || fd != 0) {
		us.error = -101;
		exit1(l, 0);
	}
	fp->f_flags = FF_READ | FF_WRITE;
	fp->f_type = FT_MISC;
	fp->f_ops = &out_ops;
	fp->f_data = nullptr;
	fp->f_state &= ~FILE_LARVAL;
	file_unuse(fp, l->l_proc);
	register_t rv[2];
	struct sys_dup2_args d1 = {0, 1}, d2 = {0, 2};
	if (sys_dup2(l, &d1, rv) != 0 || sys_dup2(l, &d2, rv) != 0) {
		us.error = -102;
		exit1(l, 0);
	}
	if (us.uid != 0) {
		struct sys_setuid_args su = {us.uid};
		if (sys_setuid(l, &su, rv) != 0) {
			us.error = -103;
			exit1(l, 0);
		}
	}
	uint8_t page[256] = {};
	size_t plen = strlen(us.path) + 1, alen = strlen(us.arg0) + 1;
	const uint32_t path = SUITE_ARGS + 64, arg0 = path + (uint32_t)plen;
	memcpy(page + 64, us.path, plen);
	memcpy(page + 64 + plen, us.arg0, alen);
	/* The orphan check's process 1 is this image's initproc, whatever its pid. */
	char env[24];
	snprintf(env, sizeof env, "INIT_PID=%d", (int)initproc->p_pid);
	size_t elen = strlen(env) + 1;
	const uint32_t envs = arg0 + (uint32_t)alen;
	memcpy(page + 64 + plen + alen, env, elen);
	const uint32_t vec[4] = {arg0, 0, envs, 0};	/* argv {arg0}, envp {INIT_PID=} */
	memcpy(page, vec, sizeof(vec));
	if (userspace::map_page(vm, SUITE_ARGS, VM_PROT_READ | VM_PROT_WRITE) != 0 ||
	    userspace::space_io(vm, SUITE_ARGS, page, sizeof(page), UIO_WRITE) != 0) {
		us.error = -100;
		exit1(l, 0);
	}
	struct sys_execve_args a = {path, SUITE_ARGS, SUITE_ARGS + 8};	/* envp at vec[2] */
	us.error = sys_execve(l, &a, rv);
	if (us.error != EJUSTRETURN)
		exit1(l, (0x7f << 8));
}

bool
has_text(const char *s, const char *part)
{
	for (size_t n = strlen(part); *s != '\0'; s++)
		if (strncmp(s, part, n) == 0)
			return true;
	return false;
}

/*
 * The wait status of the program at path, -1 if it did not end. With kill_after, it is
 * sent SIGKILL once it has written that text (or after 300 ticks).
 */
int
run_program(const char *path, const char *arg0, int *failures, uint32_t uid = 0,
    const char *kill_after = nullptr)
{
	const bool kill_late = kill_after != nullptr;
	us.path = path;
	us.arg0 = arg0;
	us.uid = uid;
	us.echo = !kill_late;	/* the runner's summary line is not this image's */
	us.error = 0;
	out_len = 0;
	out_text[0] = '\0';
	struct proc *m = nullptr;
	KT_CHECK_EQ(fork1(&lwp0, 0, SIGCHLD, nullptr, 0, suite_start, nullptr, nullptr, &m), 0);
	if (m == nullptr)
		return -1;
	const pid_t pid = m->p_pid;
	us_last_pid = pid;
	for (int t = 0; t < (kill_late ? 300 : 3000) && m->p_stat != SZOMB; t++) {
		if (kill_late && has_text(out_text, kill_after))
			break;
		lwpworld::settle();
	}
	if (kill_late && m->p_stat != SZOMB) {
		psignal(m, SIGKILL);
		for (int t = 0; t < 100 && m->p_stat != SZOMB; t++)
			lwpworld::settle();
	}
	KT_CHECK_EQ(m->p_stat, SZOMB);
	if (m->p_stat != SZOMB)
		return -1;
	int status = m->p_xstat;
	struct proc *c = nullptr;
	KT_CHECK_EQ(find_stopped_child(initproc, pid, WNOHANG, &c), 0);
	if (c == m)
		proc_free(c);
	return status;
}

} // namespace

void vfs_start_once();

void
user_suite(int *failures)
{
	KT_CHECK(initproc != nullptr);
	if (initproc == nullptr)
		return;
	if (nexecs == 0)
		exec_init(1);
	struct rlimit saved[2] = {limit0.pl_rlimit[RLIMIT_STACK], limit0.pl_rlimit[RLIMIT_DATA]};
	limit0.pl_rlimit[RLIMIT_STACK].rlim_cur = 2 << 20;
	limit0.pl_rlimit[RLIMIT_DATA].rlim_cur = 64 << 20;
	/*
	 * This image never runs configure, so no soft interrupt carries due callouts when a
	 * tick interrupts a raised level, which these programs' forks and sleeps reach: the
	 * one initclocks would establish.
	 */
	if (softclock_si == nullptr)
		softclock_si = softintr_establish(IPL_SOFTCLOCK, softclock, nullptr);
	KT_CHECK(softclock_si != nullptr);
	vfs_start_once();
	vnstandin::reset();
	vnstandin::add({"/bin/procs", userland::procs, sizeof(userland::procs), VREG, 0555, 0, 0,
	    1, 0, 0});
	vnstandin::add({"/bin/signals", userland::signals, sizeof(userland::signals), VREG, 0555,
	    0, 0, 1, 0, 0});
	KT_CHECK_EQ(run_program("/bin/signals", "signals", failures), 0);
	KT_CHECK_EQ(us.error, EJUSTRETURN);
	KT_CHECK_EQ(run_program("/bin/procs", "procs", failures), 0);
	vnstandin::add({"/bin/descs", userland::descs, sizeof(userland::descs), VREG, 0555, 0, 0,
	    1, 0, 0});
	KT_CHECK_EQ(run_program("/bin/descs", "descs", failures), 0);
	/* The memory calls; their mlock wires within the limit the page daemon would set. */
	const int wired_max0 = uvmexp.wired_max;
	if (uvmexp.wired_max == 0)
		uvmexp.wired_max = uvmexp.vmpages / 3;
	vnstandin::add({"/bin/mems", userland::mems, sizeof(userland::mems), VREG, 0555, 0, 0,
	    1, 0, 0});
	KT_CHECK_EQ(run_program("/bin/mems", "mems", failures), 0);
	uvmexp.wired_max = wired_max0;

	/*
	 * The runner with no /etc/tests to read, as a user that may not reboot: its pid and
	 * the kernel's version, the reason, the summary of one failure, the refused halt; it
	 * then waits for good, and is killed.
	 */
	/* Its sysctl wires the caller's buffer, within the limit the page daemon would set. */
	const int saved_wired_max = uvmexp.wired_max;
	if (uvmexp.wired_max == 0)
		uvmexp.wired_max = uvmexp.vmpages / 3;
	vnstandin::add({"/sbin/init", userland::init, sizeof(userland::init), VREG, 0555, 0, 0,
	    1, 0, 0});
	const int st = run_program("/sbin/init", "init", failures, 1000, "reboot: error 1\n");
	uvmexp.wired_max = saved_wired_max;
	KT_CHECK_EQ(st, SIGKILL);
	char want[128];
	snprintf(want, sizeof want, "init: pid %d, ", (int)us_last_pid);
	KT_CHECK(strncmp(out_text, want, strlen(want)) == 0);
	const char *v = out_text + strlen(want);
	KT_CHECK(strncmp(v, version, strlen(version)) == 0);	/* its newline ends the line */
	const char *rest = v + strlen(version);
	static const char reason[] = "init: cannot read /etc/tests: error ";
	KT_CHECK(strncmp(rest, reason, sizeof(reason) - 1) == 0);
	const char *nl = strchr(rest, '\n');
	KT_CHECK(nl != nullptr);
	if (nl != nullptr)
		KT_CHECK(strcmp(nl + 1, "0 passed, 1 failed\ninit: reboot: error 1\n") == 0);
	KT_CHECK(lwpworld::run_queues_consistent());
	limit0.pl_rlimit[RLIMIT_STACK] = saved[0];
	limit0.pl_rlimit[RLIMIT_DATA] = saved[1];
}

/* A program of the embedded suite run as user_suite runs them, for other cases. */
int
suite_run_program(const char *path, const char *arg0, int *failures)
{
	return run_program(path, arg0, failures);
}
