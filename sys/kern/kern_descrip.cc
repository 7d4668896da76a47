// Descriptor tables: the system-wide limit on open files.
#include "kern/filedesc.h"

KERNEL_BEGIN

int maxfiles = 1772;

KERNEL_END
