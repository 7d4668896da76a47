// procfs contents of one process: memory and registers, "status", "cmdline" and the
// descriptor files under "fd".
#include "miscfs/procfs/procfs.h"

#include "kern/systm.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/exec.h"
#include "kern/file.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/proc.h"
#include "kern/ptrace.h"
#include "kern/resource.h"
#include "kern/time.h"
#include "kern/tty.h"
#include "kern/uio.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_vmspace.h"

KERNEL_BEGIN

int
procfs_domem(struct proc *curp, struct proc *p, struct procfs_node *, struct uio *uio)
{
	return process_domem(curp, p, uio);
}

int
procfs_doregs(struct proc *curp, struct lwp *l, struct procfs_node *, struct uio *uio)
{
	return process_doregs(curp, l, uio);
}

int
procfs_dofpregs(struct proc *curp, struct lwp *l, struct procfs_node *, struct uio *uio)
{
	return process_dofpregs(curp, l, uio);
}

namespace {

/* Appends to a fixed text buffer, never past its end. */
struct TextBuf {
	char	*buf;
	size_t	size;
	size_t	len = 0;

	void add(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
	{
		if (len + 1 >= size)
			return;
		va_list ap;
		va_start(ap, fmt);
		int n = vsnprintf(buf + len, size - len, fmt, ap);
		va_end(ap);
		if (n > 0)
			len += (size_t)n < size - len ? (size_t)n : size - len - 1;
	}
};

} // namespace

int
procfs_dostatus(struct proc *, struct lwp *l, struct procfs_node *, struct uio *uio)
{
	struct proc *p = l->l_proc;
	char psbuf[512];
	TextBuf t{psbuf, sizeof psbuf};

	if (uio->uio_direction == UIO_WRITE)
		return EOPNOTSUPP;

	struct session *sess = proc_session(p);
	t.add("%.16s", p->p_comm);
	t.add(" %d %d %d %d ", (int)p->p_pid, p->p_pptr != nullptr ? (int)p->p_pptr->p_pid : 0,
	    (int)p->p_pgrp->pg_id, (int)sess->s_sid);
	if ((p->p_flag & P_CONTROLT) && sess->s_ttyp != nullptr) {
		dev_t dev = sess->s_ttyp->t_dev;
		t.add("%d,%d ", (int)((dev >> 8) & 0xfff), (int)(((dev & 0xfff00000) >> 12) | (dev & 0xff)));
	} else {
		t.add("%d,%d ", -1, -1);
	}
	const char *sep = "";
	if (sess->s_ttyvp != nullptr) {
		t.add("%sctty", sep);
		sep = ",";
	}
	if (SESS_LEADER(p)) {
		t.add("%ssldr", sep);
		sep = ",";
	}
	if (*sep != ',')
		t.add("noflags");

	if (l->l_flag & L_INMEM)
		t.add(" %ld,%ld", (long)p->p_stats->pst_start.tv_sec, (long)p->p_stats->pst_start.tv_usec);
	else
		t.add(" -1,-1");
	struct timeval ut, st;
	calcru(p, &ut, &st, nullptr);
	t.add(" %ld,%ld %ld,%ld", (long)ut.tv_sec, (long)ut.tv_usec, (long)st.tv_sec, (long)st.tv_usec);
	t.add(" %s", l->l_wchan != nullptr && l->l_wmesg != nullptr ? l->l_wmesg : "nochan");
	struct ucred *cr = p->p_cred->pc_ucred;
	t.add(" %d", (int)cr->cr_uid);
	t.add(" %d", (int)cr->cr_gid);
	for (uint32_t i = 0; i < cr->cr_ngroups && i < NGROUPS; i++)
		t.add(",%d", (int)cr->cr_groups[i]);
	t.add("\n");
	return uiomove_frombuf(psbuf, t.len, uio);
}

namespace {

/* A kernel-space read of the target's memory at va. */
int
read_target(struct vmspace *vm, vaddr_t va, void *buf, size_t len)
{
	struct iovec iov = {buf, (uint32_t)len};
	struct uio uio = {};
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_offset = (off_t)va;
	uio.uio_resid = (uint32_t)len;
	uio.uio_space = UIO_SYSSPACE;
	uio.uio_direction = UIO_READ;
	uio.uio_procp = nullptr;
	int error = uvm_io(vmspace_map(vm), &uio);
	if (error == 0 && uio.uio_resid != 0)
		error = EFAULT;
	return error;
}

} // namespace

int
procfs_docmdline(struct proc *, struct proc *p, struct procfs_node *, struct uio *uio)
{
	constexpr size_t PAGE = 4096;

	if (uio->uio_direction == UIO_WRITE)
		return EOPNOTSUPP;
	if (p->p_stat == SZOMB || (p->p_flag & P_SYSTEM)) {
		char bf[MAXCOMLEN + 3];
		int len = snprintf(bf, sizeof bf, "(%s)", p->p_comm);
		return uiomove_frombuf(bf, (size_t)len, uio);
	}
	struct vmspace *vm = p->p_vmspace;
	if ((p->p_flag & P_WEXIT) || vm == nullptr || !vmspace_ref(vm))
		return EFAULT;

	auto *arg = static_cast<char *>(malloc(PAGE, M_TEMP, M_WAITOK));
	struct exec_arginfo pss;
	uint32_t argv0 = 0;
	int error = read_target(vm, (vaddr_t)p->p_psstr, &pss, sizeof pss);
	if (error == 0)
		error = read_target(vm, (vaddr_t)pss.ps_argvstr, &argv0, sizeof argv0);
	if (error == 0) {
		uint32_t nargv = pss.ps_nargvstr;
		vaddr_t va = argv0;
		off_t at = 0;	/* result bytes before this chunk */
		const off_t limit = (uio->uio_offset + (off_t)uio->uio_resid + (off_t)PAGE - 1) &
		    ~(off_t)(PAGE - 1);
		while (nargv > 0 && uio->uio_resid > 0 && at < limit) {
			size_t xlen = PAGE - (va & (PAGE - 1));
			if ((error = read_target(vm, va, arg, xlen)) != 0)
				break;
			/* This chunk's share: up to its last counted terminator. */
			size_t share = 0;
			bool last = false;
			for (size_t i = 0; i < xlen && nargv > 0; i++) {
				if (arg[i] == '\0') {
					nargv--;
					share = i + 1;
					if (nargv == 0) {
						share = i;	/* no terminator after the last */
						last = true;
					}
				}
			}
			if (nargv > 0 && !last)
				share = xlen;
			off_t end = at + (off_t)share;
			if (end > uio->uio_offset) {
				size_t skip = uio->uio_offset > at ? (size_t)(uio->uio_offset - at) : 0;
				if ((error = uiomove(arg + skip, share - skip, uio)) != 0)
					break;
			}
			at = end;
			va += xlen;
		}
	}
	uvmspace_free(vm);
	free(arg, M_TEMP);
	return error;
}

int
procfs_dofd(struct proc *curp, struct proc *, struct procfs_node *pfs, struct uio *uio)
{
	struct proc *p;
	struct file *fp;
	int error = procfs_getfp(pfs, &p, &fp);
	if (error != 0)
		return error;
	file_use(fp);
	/* A copy of the offset: the target's own position does not move. */
	off_t offs = fp->f_offset;
	struct ucred *cred = curp->p_cred->pc_ucred;
	switch (uio->uio_direction) {
	case UIO_READ:
		error = fp->f_ops->fo_read(fp, &offs, uio, cred, 0);
		break;
	case UIO_WRITE:
		error = fp->f_ops->fo_write(fp, &offs, uio, cred, 0);
		break;
	default:
		panic("bad uio op");
	}
	file_unuse(fp, p);
	return error;
}

KERNEL_END
