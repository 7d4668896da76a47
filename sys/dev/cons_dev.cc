// The console device (/dev/console): every request goes to the real console device, or,
// for output through minor 0, to the terminal that took the console over (constty).
#include "dev/cons.h"

#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/lwp.h"
#include "kern/select.h"
#include "kern/systm.h"
#include "kern/tty.h"
#include "kern/ttycom.h"
#include "kern/vnode.h"

KERNEL_BEGIN

/* A reference to the real console's vnode while minor 0 or 1 holds the device open. */
struct vnode *cn_devvp[2];

namespace {

constexpr int CN_REMOTE = 4;	/* a console priority that never yields to constty */

/*
 * The device a request of dev goes to. A read while constty holds the console has none
 * and error 0 (end of file); no device at all is ENXIO.
 */
const struct cdevsw *
console_redirect(dev_t dev, bool is_read, dev_t *target, int *error)
{
	*error = ENXIO;
	if (constty == nullptr || minor(dev) != 0 ||
	    (cn_tab != nullptr && cn_tab->cn_pri == CN_REMOTE)) {
		if (cn_tab == nullptr)
			return nullptr;
		*target = cn_tab->cn_dev;
	} else {
		if (is_read) {
			*error = 0;
			return nullptr;
		}
		*target = constty->t_dev;
	}
	return cdevsw_lookup(*target);
}

int
cnopen(dev_t dev, int flag, int mode, struct lwp *l)
{
	uint32_t unit = minor(dev);
	if (unit > 1)
		return ENODEV;
	if (cn_tab == nullptr)
		return 0;
	dev_t cndev = cn_tab->cn_dev;
	if (cndev == NODEV)
		panic("cnopen: no console device");
	if (cndev == dev)
		panic("cnopen: cn_tab->cn_dev == dev");
	const struct cdevsw *cdev = cdevsw_lookup(cndev);
	if (cdev == nullptr)
		return ENXIO;
	if (cn_devvp[unit] == nullptr) {
		int error = cdevvp(cndev, &cn_devvp[unit]);
		if (error != 0)
			return error;
	}
	return (*cdev->d_open)(cndev, flag, mode, l);
}

int
cnclose(dev_t dev, int flag, int mode, struct lwp *l)
{
	if (cn_tab == nullptr)
		return 0;
	dev_t cndev = cn_tab->cn_dev;
	const struct cdevsw *cdev = cdevsw_lookup(cndev);
	if (cdev == nullptr)
		return ENXIO;
	uint32_t unit = minor(dev);
	if (unit > 1)
		return ENODEV;
	if (cn_devvp[unit] != nullptr) {
		vrele(cn_devvp[unit]);
		cn_devvp[unit] = nullptr;
	}
	// Someone else has the real device open: it stays open.
	struct vnode *vp;
	if (vfinddev(cndev, VCHR, &vp) && vcount(vp) != 0)
		return 0;
	return (*cdev->d_close)(cndev, flag, mode, l);
}

int
cnread(dev_t dev, struct uio *uio, int flag)
{
	dev_t target;
	int error;
	const struct cdevsw *cdev = console_redirect(dev, true, &target, &error);
	if (cdev == nullptr)
		return error;
	return (*cdev->d_read)(target, uio, flag);
}

int
cnwrite(dev_t dev, struct uio *uio, int flag)
{
	dev_t target;
	int error;
	const struct cdevsw *cdev = console_redirect(dev, false, &target, &error);
	if (cdev == nullptr)
		return error;
	return (*cdev->d_write)(target, uio, flag);
}

int
cnioctl(dev_t dev, u_long cmd, caddr_t data, int flag, struct lwp *l)
{
	// Console redirection through the console itself stops it.
	if (cmd == TIOCCONS && constty != nullptr) {
		int error = l != nullptr ? lwp_suser(l) : EPERM;
		if (error != 0)
			return error;
		constty = nullptr;
		return 0;
	}
	dev_t target;
	int error;
	const struct cdevsw *cdev = console_redirect(dev, false, &target, &error);
	if (cdev == nullptr)
		return error;
	return (*cdev->d_ioctl)(target, cmd, data, flag, l);
}

/* Without a device to ask, poll reports a hang-up: an error number is no event set. */
int
cnpoll(dev_t dev, int events, struct lwp *l)
{
	dev_t target;
	int error;
	const struct cdevsw *cdev = console_redirect(dev, false, &target, &error);
	if (cdev == nullptr)
		return POLLHUP;
	return (*cdev->d_poll)(target, events, l);
}

int
cnkqfilter(dev_t dev, struct knote *kn)
{
	dev_t target;
	int error;
	const struct cdevsw *cdev = console_redirect(dev, false, &target, &error);
	if (cdev == nullptr)
		return error;
	if (cdev->d_kqfilter == nullptr)
		return ENXIO;
	return (*cdev->d_kqfilter)(target, kn);
}

} // namespace

const struct cdevsw cons_cdevsw = {
	cnopen, cnclose, cnread, cnwrite, cnioctl, enodev, nullptr, cnpoll, enodev,
	cnkqfilter, D_TTY,
};

KERNEL_END
