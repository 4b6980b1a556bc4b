/*
 * Calls SetMainThread before GoogleTest runs the registered tests on this thread.
 */
#include <gtest/gtest.h>

#include "platform/MainThread.h"

int main(int argc, char** argv) {
  zv::SetMainThread();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
