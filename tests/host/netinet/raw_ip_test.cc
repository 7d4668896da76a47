#include <gtest/gtest.h>

#include "inet_stack.h"
