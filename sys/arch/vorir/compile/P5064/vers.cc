// Version banner of the P5064 image.
#include "kern/systm.h"

KERNEL_BEGIN
extern const char ostype[] = "Vorlix";
extern const char osrelease[] = "2.0";
extern const char kernel_ident[] = "P5064";
KERNEL_END
