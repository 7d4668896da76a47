// The old system information, host name and id, descriptor-table size, 32-bit limits,
// wait and reboot calls, mapped onto the current calls and sysctl requests.
#include "compat/common/compat_util.h"
#include "compat/common/kern_info_43.h"
#include "kern/errno.h"
#include "kern/file.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/reboot.h"
#include "kern/resource.h"
#include "kern/sysctl.h"
#include "kern/systm.h"
#include "kern/wait.h"
#include "machine/param.h"
#include "uvm/uvm_km.h"
#include "vorir/machdep.h"

// Answers old information, identity, limit, wait and reboot calls by reshaping their arguments for
// current services. getkerninfo turns its operation word into a sysctl name for old_sysctl, except
// for the system information record, which sysinfo_43 builds itself. The host name calls go
// through old_sysctl as well, while host id, limits and table size are read from kernel state
// directly. Handlers return an errno and leave results in retval or in user memory.
KERNEL_BEGIN

namespace {

constexpr int CPU_SPEED_43 = 40;
constexpr int REVISION_43 = 199905;
constexpr int POSIX1_43 = 199009;
constexpr int NGROUPS_43 = 16;
constexpr int ARG_MAX_43 = 262144;
constexpr int OPEN_MAX_43 = 64;
constexpr int CHILD_MAX_43 = 160;
// The most bytes one string may take in the record, its NUL included.
constexpr size_t SYSINFO_STR_LIMIT = 1024;

/* The six strings of the record, in their order after the header. */
constexpr int kStrings = 6;
// The header word that receives each string's offset: string 5, the host name, goes to word 21.
constexpr int kStringWord[kStrings] = {0, 1, 8, 9, 12, 21};

// Stores pointers to kernel strings without copying them. The order must stay in step with
// kStringWord.
void
sysinfo_strings(const char *s[kStrings])
{
	s[0] = MACHINE;
	s[1] = cpu_model;
	s[2] = ostype;
	s[3] = osrelease;
	s[4] = version;
	s[5] = hostname;
}

/*
 * Operation 0x6500. A buffer shorter than the whole record gets nothing: the record's
 * strings would otherwise run past the caller's buffer.
 */
int
sysinfo_43(uaddr32_t where, size_t *sizep)
{
	const char *s[kStrings];
	sysinfo_strings(s);
	size_t total = SYSINFO_43_HEADER;
	for (const char *str : s)
		total += strnlen(str, SYSINFO_STR_LIMIT - 1) + 1;
	// A zero address asks for the size alone: 88 bytes of header plus the strings with their NULs.
	if (where == 0) {
		*sizep = total;
		return 0;
	}
	if (*sizep < total) {
		*sizep = total;
		return ENOMEM;
	}
	int32_t hdr[SYSINFO_43_HEADER / 4] = {};
	size_t off = SYSINFO_43_HEADER;
	for (int i = 0; i < kStrings; i++) {
		size_t done = 0;
		// Offsets count from the start of the record and done includes the NUL. If the first
		// string is "i386", word 0 holds 88 and word 1 holds 93.
		hdr[kStringWord[i]] = (int32_t)off;
		int error = copyoutstr(s[i], uaddr_ptr(where + (uaddr32_t)off), SYSINFO_STR_LIMIT,
		    &done);
		if (error)
			return error;
		off += done;
	}
	hdr[2] = 1;
	hdr[3] = CPU_SPEED_43;
	hdr[4] = 0;
	// The product is formed in unsigned 32-bit arithmetic: 0x8000 pages give 0x8000000 bytes.
	hdr[5] = (int32_t)((uint32_t)physmem * 4096u);
	hdr[6] = hdr[5];
	hdr[7] = 4096;
	hdr[10] = REVISION_43;
	hdr[11] = POSIX1_43;
	hdr[13] = hz;
	hdr[14] = profhz;
	hdr[15] = NGROUPS_43;
	hdr[16] = ARG_MAX_43;
	hdr[17] = OPEN_MAX_43;
	hdr[18] = CHILD_MAX_43;
	hdr[19] = (int32_t)boottime.tv_sec;
	hdr[20] = (int32_t)boottime.tv_usec;
	// The header is copied out last because its offsets are known only once the strings have been
	// placed.
	int error = copyout(hdr, uaddr_ptr(where), sizeof(hdr));
	if (error)
		return error;
	*sizep = off;
	return 0;
}

} // namespace

int
compat_43_sys_getkerninfo(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct compat_43_sys_getkerninfo_args *>(v);
	int32_t size32 = 0;
	// Without a size address the length stays 0, so a system information request with a buffer
	// then fails with ENOMEM.
	if (uap->size != 0) {
		int error = copyin(uaddr_ptr(uap->size), &size32, sizeof(size32));
		if (error)
			return error;
	}
	size_t size = (size_t)(uint32_t)size32;
	const uint32_t op = (uint32_t)uap->op;
	int name[6];
	u_int namelen;
	int error;
	// Bits 8 to 15 choose the group; other bits of op are parameters for some groups. An unlisted
	// group is refused before any lookup.
	switch (op & 0xff00) {
	case 0x0000:
		name[0] = CTL_KERN;
		name[1] = KERN_PROC;
		name[2] = (int)(op & 0xff);
		name[3] = uap->arg;
		namelen = 4;
		break;
	case 0x0100:
		name[0] = CTL_NET;
		name[1] = 17;		/* the routing family */
		name[2] = 0;
		// For op 0x00020103 this word becomes 2 and the next one 3.
		name[3] = (int)((op >> 16) & 0xff);
		name[4] = (int)(op & 0xff);
		name[5] = uap->arg;
		namelen = 6;
		break;
	case 0x0200:
		name[0] = CTL_KERN;
		name[1] = KERN_VNODE;
		namelen = 2;
		break;
	case 0x0300:
		name[0] = CTL_KERN;
		name[1] = KERN_FILE;
		namelen = 2;
		break;
	case 0x0400:
		name[0] = CTL_VM;
		name[1] = 1;		/* the statistics */
		namelen = 2;
		break;
	case 0x0500:
		name[0] = CTL_VM;
		name[1] = 2;		/* the load averages */
		namelen = 2;
		break;
	case 0x0600:
		name[0] = CTL_KERN;
		name[1] = KERN_CLOCKRATE;
		namelen = 2;
		break;
	// A name length of 0 marks the one request that does not go to old_sysctl.
	case KINFO_SYSINFO:
		namelen = 0;
		break;
	default:
		return EOPNOTSUPP;
	}
	if (namelen == 0) {
		error = sysinfo_43(uap->where, &size);
		// The size needed is reported even on failure, so that the program can retry with a larger
		// buffer. The copyout result is dropped to keep ENOMEM as the error.
		if (error == ENOMEM && uap->size != 0) {
			size32 = (int32_t)size;
			(void)copyout(&size32, uaddr_ptr(uap->size), sizeof(size32));
		}
	} else {
		error = old_sysctl(name, namelen, uap->where != 0 ? uaddr_ptr(uap->where) : nullptr,
		    &size, nullptr, 0, l);
	}
	if (error)
		return error;
	// The size is the call's result and is also written back when an address was given.
	retval[0] = (register_t)size;
	if (uap->size != 0) {
		size32 = (int32_t)size;
		error = copyout(&size32, uaddr_ptr(uap->size), sizeof(size32));
	}
	return error;
}

int
compat_43_sys_wait(struct lwp *l, const void *, register_t *retval)
{
	// sys_wait4 stores the status at a user address, and this call has none to offer, so a gap
	// slot serves and is read back below.
	uaddr32_t gap = stackgap_init(l->l_proc, 0);
	uaddr32_t status = stackgap_alloc(l->l_proc, &gap, sizeof(int32_t));
	if (status == 0)
		return ENOMEM;
	// Process -1 waits for any child; the options and the usage address are 0.
	struct sys_wait4_args a = {-1, status, 0, 0};
	int error = sys_wait4(l, &a, retval);
	if (error)
		return error;
	int32_t st = 0;
	error = copyin(uaddr_ptr(status), &st, sizeof(st));
	if (error)
		return error;
	// The old call returns two values: sys_wait4 leaves the process id in the first register and
	// the status goes in the second.
	retval[1] = st;
	return 0;
}

int
compat_43_sys_gethostname(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct compat_43_sys_gethostname_args *>(v);
	const int name[2] = {CTL_KERN, KERN_HOSTNAME};
	// The length is a local copy, so what old_sysctl stores there does not reach the program.
	size_t len = uap->len;
	return old_sysctl(name, 2, uaddr_ptr(uap->hostname), &len, nullptr, 0, l);
}

int
compat_43_sys_sethostname(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct compat_43_sys_sethostname_args *>(v);
	const int name[2] = {CTL_KERN, KERN_HOSTNAME};
	return old_sysctl(name, 2, nullptr, nullptr, uaddr_ptr(uap->hostname), uap->len, l);
}

int
compat_43_sys_getdtablesize(struct lwp *l, const void *, register_t *retval)
{
	// The smaller of the soft limit's low word and maxfiles is returned: 64 and 1772 give 64.
	const uint32_t soft = (uint32_t)l->l_proc->p_limit->pl_rlimit[RLIMIT_NOFILE].rlim_cur;
	const uint32_t sys = (uint32_t)maxfiles;
	retval[0] = (register_t)(soft < sys ? soft : sys);
	return 0;
}

int
compat_43_sys_gethostid(struct lwp *, const void *, register_t *retval)
{
	retval[0] = hostid;
	return 0;
}

int
compat_43_sys_sethostid(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct compat_43_sys_sethostid_args *>(v);
	// The check has to come before the store, as hostid is one value for the whole system.
	int error = lwp_suser(l);
	if (error)
		return error;
	hostid = uap->hostid;
	return 0;
}

namespace {

// Keeps the low word of a limit, but reports 0x7fffffff where that word would read as -1.
int32_t
limit_43(int64_t v)
{
	const int32_t low = (int32_t)(uint32_t)(uint64_t)v;
	return low == -1 ? 0x7fffffff : low;
}

// Turns -1 into RLIM_INFINITY and sign-extends the rest, so 0x7fffffff stays 2147483647.
int64_t
limit_from_43(int32_t v)
{
	return v == -1 ? (int64_t)RLIM_INFINITY : (int64_t)v;
}

} // namespace

int
compat_43_sys_getrlimit(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct compat_43_sys_getrlimit_args *>(v);
	// The unsigned comparison rejects negative indexes too, before the array is touched.
	if ((uint32_t)uap->which >= RLIM_NLIMITS)
		return EINVAL;
	const struct rlimit *r = &l->l_proc->p_limit->pl_rlimit[uap->which];
	struct rlimit_43 olim = {limit_43(r->rlim_cur), limit_43(r->rlim_max)};
	return copyout(&olim, uaddr_ptr(uap->rlp), sizeof(olim));
}

int
compat_43_sys_setrlimit(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct compat_43_sys_setrlimit_args *>(v);
	struct rlimit_43 olim;
	int error = copyin(uaddr_ptr(uap->rlp), &olim, sizeof(olim));
	if (error)
		return error;
	struct rlimit lim = {limit_from_43(olim.rlim_cur), limit_from_43(olim.rlim_max)};
	struct proc *p = l->l_proc;
	return dosetrlimit(p, p->p_cred, uap->which, &lim);
}

int
compat_12_sys_reboot(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct compat_12_sys_reboot_args *>(v);
	int error = lwp_suser(l);
	if (error)
		return error;
	// cpu_reboot does not come back, which is why no return value follows.
	cpu_reboot(uap->opt, nullptr);
}

KERNEL_END
