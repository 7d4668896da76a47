// The reboot system call, and the error stubs of operation-table slots that have
// nothing to do.
#include "kern/errno.h"
#include "kern/reboot.h"
#include "kern/systm.h"
#include "kern/prf_services.h"
#include "kern/sysent.h"

KERNEL_BEGIN

int
sys_reboot(struct lwp *l, const void *v, register_t *retval)
{
	const struct sys_reboot_args *uap = static_cast<const struct sys_reboot_args *>(v);
	int error = lwp_suser(l);
	if (error)
		return error;

	int howto = (int)uap->opt;
	char bootstr[RB_BOOTSTRLEN];
	char *bs = nullptr;
	if (howto & RB_STRING) {
		/* An unreadable boot string still reboots, only without it. */
		if (copyinstr(uaddr_ptr(uap->bootstr), bootstr, sizeof bootstr, nullptr) == 0)
			bs = bootstr;
	}
	cpu_reboot(howto, bs);
}

int enodev(void) { return ENODEV; }
int enxio(void) { return ENXIO; }
int enoioctl(void) { return ENOTTY; }
int enosys(void) { return ENOSYS; }
int eopnotsupp(void) { return EOPNOTSUPP; }
int nullop(void *) { return 0; }

KERNEL_END
