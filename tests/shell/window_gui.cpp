// placeholder, filled next
#include <gtest/gtest.h>
TEST(ShellWindow, Placeholder) {}
