/*
 * The 802.11 fuzz targets' world, over the network fuzz world: the test 802.11 driver
 * attached once, and what the framework needs beyond the interfaces (the cipher's random
 * numbers, the clock, the capture, the calling process).
 */
#ifndef _TESTS_FUZZ_WLAN_FUZZ_WORLD_H_
#define _TESTS_FUZZ_WLAN_FUZZ_WORLD_H_

#include "testwlan.h"

namespace wlanfuzz {

/* The driver, attached on first use (11b/g and 11a, every capability). */
vx::test_wlan *driver();
/* Whether the calling process is the super-user (the kernel itself when none). */
void set_user(bool present, bool superuser);
/* Every node record the table holds (list and BSS node); references over all of them. */
int nodes_counted(vx::ieee80211com *ic);
long references(vx::ieee80211com *ic);

} // namespace wlanfuzz

#endif
