// Version banner of the P4032 image.
#include "kern/systm.h"

KERNEL_BEGIN
extern const char ostype[] = "Vorlix";
extern const char osrelease[] = "3.0";
extern const char kernel_ident[] = "P4032";
extern const char version[] = "Vorlix 3.0 (P4032)\n";
KERNEL_END
