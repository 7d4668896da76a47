// The policy both IPsec stand-ins hand out: type none, never freed.
#ifndef TESTS_COMMON_IPSEC_ABSENT_H
#define TESTS_COMMON_IPSEC_ABSENT_H

#include "kern/systm.h"

KERNEL_BEGIN
struct secpolicy;
struct secpolicy *ipsec_absent_none(int *error);
KERNEL_END

#endif
