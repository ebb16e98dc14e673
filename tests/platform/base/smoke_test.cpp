/*
 * Does nothing but succeed, so it passes whenever the test program builds and runs.
 */
#include <gtest/gtest.h>

TEST(Build, Links) { SUCCEED(); }
