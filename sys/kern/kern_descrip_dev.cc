// The descriptor device: opening minor N hands the open call descriptor N to duplicate.
#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/filedesc.h"
#include "kern/lwp.h"
#include "kern/select.h"

KERNEL_BEGIN

int
filedescopen(dev_t dev, int, int, struct lwp *l)
{
	l->l_dupfd = (int)minor(dev);
	return EDUPDESC;
}

const struct cdevsw filedesc_cdevsw = {
	filedescopen, enodev, enodev, enodev, enodev, enodev, nullptr, seltrue, enodev,
	seltrue_kqfilter, D_OTHER,
};

KERNEL_END
