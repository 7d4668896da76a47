// Version banner of the P5064 image.
#include "kern/systm.h"

KERNEL_BEGIN
extern const char ostype[] = "Vorlix";
extern const char osrelease[] = "3.0";
extern const char kernel_ident[] = "P5064";
extern const char version[] = "Vorlix 3.0 (P5064)\n";
KERNEL_END
