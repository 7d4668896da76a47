/*
 * The transforms' algorithm tables as the key engine reads them: key-length ranges,
 * key checks and IV lengths. The records and lookups are the transforms' own.
 */
#ifndef _NETKEY_KEY_ALGS_H_
#define _NETKEY_KEY_ALGS_H_

#include "netinet6/ah.h"
#include "netinet6/esp.h"
#include "netinet6/ipcomp.h"

#endif
