// The controlling-terminal device: every entry forwards to the vnode of the calling
// process's controlling terminal, looked up anew at each call.
#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/select.h"
#include "kern/systm.h"
#include "kern/tty.h"
#include "kern/ttycom.h"

// Each entry gets a vnode from cttyvp and passes the request on to the matching tty_vn_ routine. A
// null vnode means there is no controlling terminal, and each entry answers that in its own way.
// Detaching is handled here rather than forwarded, by clearing the process flag that cttyvp tests.
KERNEL_BEGIN

namespace {

// A null result can also come from s_ttyvp itself, when the flag is still set but the session has
// no terminal vnode.
struct vnode *
cttyvp(struct lwp *l)
{
	struct proc *p = l != nullptr ? l->l_proc : nullptr;
	if (p == nullptr || !(p->p_flag & P_CONTROLT))
		return nullptr;
	return proc_session(p)->s_ttyvp;
}

int
cttyopen(dev_t, int flags, int, struct lwp *l)
{
	struct vnode *vp = cttyvp(l);
	if (vp == nullptr)
		return ENXIO;
	return tty_vn_open(vp, flags, l);
}

int
cttyread(dev_t, struct uio *uio, int flags)
{
	struct vnode *vp = cttyvp(curlwp);
	if (vp == nullptr)
		return EIO;
	return tty_vn_read(vp, uio, flags);
}

int
cttywrite(dev_t, struct uio *uio, int flags)
{
	struct vnode *vp = cttyvp(curlwp);
	if (vp == nullptr)
		return EIO;
	return tty_vn_write(vp, uio, flags);
}

int
cttyioctl(dev_t, u_long cmd, caddr_t data, int flags, struct lwp *l)
{
	struct vnode *vp = cttyvp(l);
	if (vp == nullptr)
		return EIO;
	if (cmd == TIOCSCTTY)
		return EINVAL;
	// A session leader cannot detach this way. For others only the process's own flag is cleared;
	// the session keeps its vnode.
	if (cmd == TIOCNOTTY) {
		struct proc *p = l->l_proc;
		if (SESS_LEADER(p))
			return EINVAL;
		p->p_flag &= ~P_CONTROLT;
		return 0;
	}
	return tty_vn_ioctl(vp, cmd, data, flags, l);
}

int
cttypoll(dev_t dev, int events, struct lwp *l)
{
	struct vnode *vp = cttyvp(l);
	// Without a terminal the poll reports ready, so the caller does not sleep and meets the error
	// at its next read or write.
	if (vp == nullptr)
		return seltrue(dev, events, l);
	return tty_vn_poll(vp, events, l);
}

int
cttykqfilter(dev_t, struct knote *kn)
{
	struct vnode *vp = cttyvp(curlwp);
	if (vp == nullptr)
		return EPERM;
	return tty_vn_kqfilter(vp, kn);
}

void
cttystop(struct tty *, int)
{
}

}

const struct cdevsw ctty_cdevsw = {
	cttyopen, nullop, cttyread, cttywrite, cttyioctl, cttystop, nullptr, cttypoll, enodev,
	cttykqfilter, D_TTY,
};

KERNEL_END
