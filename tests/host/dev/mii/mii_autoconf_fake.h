// The autoconfiguration as a PHY scan needs it: the image's two PHY entries (QS6612 and
// generic, any "phy" locator), the highest match attaching, units counted per driver.
#ifndef TESTS_HOST_DEV_MII_MII_AUTOCONF_FAKE_H
#define TESTS_HOST_DEV_MII_MII_AUTOCONF_FAKE_H

namespace miifake {
/* Frees the attached PHY records and restarts the unit numbers. */
void reset();
} // namespace miifake

#endif
