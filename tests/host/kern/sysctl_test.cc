#include <gtest/gtest.h>
TEST(Sysctl, Placeholder) {}
