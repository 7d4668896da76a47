/*
 * The proc subtree: a process's core-name pattern, resource limits and stop flags, for
 * itself or for a process it may control.
 *
 * Every handler can sleep after it found its target (copying the new value in, memory,
 * the limit copy), and the target may exit meanwhile. After each such step the target is
 * found again by pid, with the rights checked again; a target that has gone is ESRCH.
 */
#include "kern/proc_export.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/systm.h"

// Builds the proc sysctl nodes and serves reads and writes of them. Setup registers the nodes
// under PROC_CURPROC, and the handlers recover the pid from name components that sysctl has
// already consumed, then ask proc_sysctl_target for the process and the rights. A handler gives
// sysctl_lookup a copy of its node that points at a local value, so the process is untouched until
// the lookup has succeeded, a new value was supplied and refind has returned a fresh pointer.
// Core-name and limit writes end in the plimit record, which processes can share; the stop handler
// changes bits in p_flag.
KERNEL_BEGIN

namespace {

constexpr size_t CORENAME_MAX = 1024;

struct proc *
caller_proc(struct lwp *l)
{
	// A request without an LWP is judged with the credentials of process 0.
	return l != nullptr ? l->l_proc : &proc0;
}

/* The target again after a sleep; the caller itself cannot have gone. */
int
refind(struct lwp *l, pid_t pid, struct proc **pp)
{
	// The pointer is reliable because the lookup stores it before any return. With EPERM it is set
	// as well, so callers must test the error and not the pointer.
	int error = proc_sysctl_target(caller_proc(l), pp, pid);
	return *pp == nullptr ? ESRCH : error;
}

/* A pattern ends in "core", after a '/' or '.' when anything comes before it. */
bool
corename_ok(const char *s)
{
	size_t len = strlen(s);
	// The length test comes first, so s + len - 4 cannot point before the string. "%n.core" passes
	// because s[2] is '.', while "mycore" fails on s[1], a 'y'.
	if (len < 4 || strcmp(s + len - 4, "core") != 0)
		return false;
	return len == 4 || s[len - 5] == '/' || s[len - 5] == '.';
}

} // namespace

int
proc_sysctl_target(struct proc *caller, struct proc **result, pid_t pid)
{
	struct proc *p;

	// The caller may always act on itself, so no credentials are compared.
	if (pid == PROC_CURPROC) {
		*result = caller;
		return 0;
	}
	p = p_find(pid, PFIND_UNLOCK);
	*result = p;
	if (p == nullptr)
		return ESRCH;

	const struct pcred *cc = caller->p_cred, *tc = p->p_cred;
	const struct ucred *cu = cc->pc_ucred;
	// Equal real user ids are not enough: a target with real id 1000 and saved id 0 is not ours,
	// and user 1000 then needs super-user rights.
	bool ours = cc->p_ruid == tc->p_ruid && cc->p_ruid == tc->p_svuid &&
	    tc->p_rgid == tc->p_svgid;
	if (ours) {
		// The target's real group must be among ours (children of a set-gid program).
		uint32_t n = cu->cr_ngroups < NGROUPS ? cu->cr_ngroups : NGROUPS;
		ours = false;
		for (uint32_t i = 0; i < n && !ours; i++)
			ours = cu->cr_groups[i] == tc->p_rgid;
	}
	if (ours)
		return 0;
	// Asked only after the ownership test failed, because a successful suser marks the caller's
	// accounting flags with ASU.
	return suser(caller->p_cred->pc_ucred, &caller->p_acflag) == 0 ? 0 : EPERM;
}

int
proc_sysctl_corename(SYSCTLFN_ARGS)
{
	struct proc *p;
	struct sysctlnode node;
	char *cname, *pattern;
	int error;

	if (namelen != 0 || rnode->sysctl_num != PROC_PID_CORENAME)
		return EINVAL;
	// name points just past the consumed components: name[-1] is the node's own number and
	// name[-2] the pid.
	pid_t pid = name[-2];
	if ((error = proc_sysctl_target(caller_proc(l), &p, pid)) != 0)
		return error;

	cname = static_cast<char *>(malloc(CORENAME_MAX, M_TEMP, M_WAITOK));
	if ((error = refind(l, pid, &p)) != 0)
		goto out;
	strlcpy(cname, p->p_limit->pl_corename, CORENAME_MAX);

	node = *rnode;
	// The lookup reads from and writes to cname, so a rejected pattern never reaches the limit
	// record.
	node.sysctl_data = cname;
	node.sysctl_size = CORENAME_MAX;
	if ((error = sysctl_lookup(SYSCTLFN_CALL(&node))) != 0 || newp == nullptr)
		goto out;
	if ((error = refind(l, pid, &p)) != 0)
		goto out;
	// Writing back the current pattern succeeds here, before the format check and without copying
	// the limit record.
	if (strcmp(cname, p->p_limit->pl_corename) == 0)
		goto out;
	if (!corename_ok(cname)) {
		error = EINVAL;
		goto out;
	}

	{
		// The record gets a copy of exactly the needed size; the large cname buffer stays
		// temporary and is freed at out.
		size_t len = strlen(cname) + 1;
		pattern = static_cast<char *>(malloc(len, M_TEMP, M_MAYFAIL));
		if (pattern == nullptr) {
			error = ENOMEM;
			goto out;
		}
		memcpy(pattern, cname, len);
	}
	// Until the record takes it over, pattern belongs to this function, so failures from here on
	// must free it.
	if ((error = refind(l, pid, &p)) != 0) {
		free(pattern, M_TEMP);
		goto out;
	}
	// A shared limit record becomes the target's own before it changes.
	while (p->p_limit->pl_refcnt > 1 && !(p->p_limit->pl_flags & PL_SHAREMOD)) {
		struct plimit *old = p->p_limit;
		struct plimit *lim = limcopy(old);
		if ((error = refind(l, pid, &p)) != 0) {
			limfree(lim);
			free(pattern, M_TEMP);
			goto out;
		}
		if (p->p_limit == old) {
			p->p_limit = lim;
			limfree(old);
		} else
			limfree(lim);
	}
	// The default pattern is a static array and must not go to free; any other pattern came from
	// malloc.
	if (p->p_limit->pl_corename != defcorename)
		free(p->p_limit->pl_corename, M_TEMP);
	p->p_limit->pl_corename = pattern;
out:
	free(cname, M_TEMP);
	return error;
}

int
proc_sysctl_rlimit(SYSCTLFN_ARGS)
{
	struct proc *p;
	struct sysctlnode node;
	struct rlimit alim;
	int error;

	if (namelen != 0)
		return EINVAL;
	// For proc.curproc.rlimit.descriptors.soft the last components are the pid, PROC_PID_LIMIT, 9
	// and the soft type. Limit numbers start at 1, so 9 means pl_rlimit[8].
	int which = name[-1], limit = name[-2];
	if ((which != PROC_PID_LIMIT_TYPE_SOFT && which != PROC_PID_LIMIT_TYPE_HARD) ||
	    limit < 1 || limit > RLIM_NLIMITS || name[-3] != PROC_PID_LIMIT)
		return EINVAL;
	pid_t pid = name[-4];
	if ((error = proc_sysctl_target(caller_proc(l), &p, pid)) != 0)
		return error;

	alim = p->p_limit->pl_rlimit[limit - 1];
	node = *rnode;
	// The lookup replaces one half of alim; dosetrlimit takes the pair.
	node.sysctl_data = which == PROC_PID_LIMIT_TYPE_SOFT ? &alim.rlim_cur : &alim.rlim_max;
	node.sysctl_size = sizeof(int64_t);
	if ((error = sysctl_lookup(SYSCTLFN_CALL(&node))) != 0 || newp == nullptr)
		return error;
	if ((error = refind(l, pid, &p)) != 0)
		return error;
	// The caller's rights decide whether a hard limit may rise.
	struct Target { struct lwp *l; pid_t pid; } t = {l, pid};
	// dosetrlimit can sleep too, so it receives a way to find the target again. The lambda
	// captures nothing, which lets it pass as a plain function pointer, with t carrying its data.
	return dosetrlimit(p, caller_proc(l)->p_cred, limit - 1, &alim,
	    [](void *arg, struct proc **pp) {
		    auto *tp = static_cast<Target *>(arg);
		    return refind(tp->l, tp->pid, pp);
	    }, &t);
}

int
proc_sysctl_stop(SYSCTLFN_ARGS)
{
	struct proc *p;
	struct sysctlnode node;
	int flag, value, error;

	if (namelen != 0)
		return EINVAL;
	pid_t pid = name[-2];
	if ((error = proc_sysctl_target(caller_proc(l), &p, pid)) != 0)
		return error;
	switch (rnode->sysctl_num) {
	case PROC_PID_STOPFORK: flag = P_STOPFORK; break;
	case PROC_PID_STOPEXEC: flag = P_STOPEXEC; break;
	case PROC_PID_STOPEXIT: flag = P_STOPEXIT; break;
	default: return EINVAL;
	}

	// Reduced to 0 or 1, so readers do not see the bit's position in p_flag.
	value = (p->p_flag & flag) != 0;
	node = *rnode;
	node.sysctl_data = &value;
	node.sysctl_size = sizeof(value);
	if ((error = sysctl_lookup(SYSCTLFN_CALL(&node))) != 0 || newp == nullptr)
		return error;
	if ((error = refind(l, pid, &p)) != 0)
		return error;
	if (value != 0)
		p->p_flag |= flag;
	else
		p->p_flag &= ~flag;
	return 0;
}

void
proc_sysctl_setup(struct sysctllog **clog)
{
	// The order must follow the indexes of pl_rlimit, since position i is registered as number i +
	// 1 and proc_sysctl_rlimit subtracts the 1 again.
	static const char *const limits[RLIM_NLIMITS] = {
		"cputime", "filesize", "datasize", "stacksize", "coredumpsize",
		"memoryuse", "memorylocked", "maxproc", "descriptors", "sbsize",
	};
	static const struct { const char *name; int num; } stops[] = {
		{"stopfork", PROC_PID_STOPFORK},
		{"stopexec", PROC_PID_STOPEXEC},
		{"stopexit", PROC_PID_STOPEXIT},
	};
	constexpr int P = CTLFLAG_PERMANENT;
	constexpr int RW = CTLFLAG_PERMANENT | CTLFLAG_ANYWRITE | CTLFLAG_READWRITE;

	(void)sysctl_createv(clog, 0, nullptr, nullptr, P, CTLTYPE_NODE, "proc", nullptr,
	    nullptr, 0, nullptr, 0, CTL_PROC, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, P | CTLFLAG_ANYNUMBER, CTLTYPE_NODE,
	    "curproc", nullptr, nullptr, 0, nullptr, 0, CTL_PROC, PROC_CURPROC, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr,
	    P | CTLFLAG_ANYWRITE | CTLFLAG_READONLY2, CTLTYPE_STRING, "corename", nullptr,
	    proc_sysctl_corename, 0, nullptr, CORENAME_MAX, CTL_PROC, PROC_CURPROC,
	    PROC_PID_CORENAME, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, P, CTLTYPE_NODE, "rlimit", nullptr,
	    nullptr, 0, nullptr, 0, CTL_PROC, PROC_CURPROC, PROC_PID_LIMIT, CTL_EOL);
	for (int i = 0; i < RLIM_NLIMITS; i++) {
		(void)sysctl_createv(clog, 0, nullptr, nullptr, P, CTLTYPE_NODE, limits[i],
		    nullptr, nullptr, 0, nullptr, 0, CTL_PROC, PROC_CURPROC, PROC_PID_LIMIT,
		    i + 1, CTL_EOL);
		(void)sysctl_createv(clog, 0, nullptr, nullptr, RW, CTLTYPE_QUAD, "soft",
		    nullptr, proc_sysctl_rlimit, 0, nullptr, sizeof(int64_t), CTL_PROC,
		    PROC_CURPROC, PROC_PID_LIMIT, i + 1, PROC_PID_LIMIT_TYPE_SOFT, CTL_EOL);
		(void)sysctl_createv(clog, 0, nullptr, nullptr, RW, CTLTYPE_QUAD, "hard",
		    nullptr, proc_sysctl_rlimit, 0, nullptr, sizeof(int64_t), CTL_PROC,
		    PROC_CURPROC, PROC_PID_LIMIT, i + 1, PROC_PID_LIMIT_TYPE_HARD, CTL_EOL);
	}
	for (const auto &s : stops)
		(void)sysctl_createv(clog, 0, nullptr, nullptr, RW, CTLTYPE_INT, s.name, nullptr,
		    proc_sysctl_stop, 0, nullptr, sizeof(int), CTL_PROC, PROC_CURPROC, s.num,
		    CTL_EOL);
}

__link_set_add_text(sysctl_funcs, proc_sysctl_setup);

KERNEL_END
