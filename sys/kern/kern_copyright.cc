// The banner main prints first; kernfs shows it as "copyright". In the kernel archive,
// not with main, so that images with a main of their own can show it too.
#include "kern/kernel.h"

KERNEL_BEGIN

extern const char copyright[] =
    "Copyright (c) 2026 The Vorlix Project.\n"
    "    All rights reserved.\n\n";

KERNEL_END
