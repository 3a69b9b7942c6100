// The main of every test program: the main thread is marked before any test runs.
#include <gtest/gtest.h>

#include "core/UMainThread.h"

int main(int argc, char** argv) {
  TMainThread::SetMainThread();
  ::testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  return RUN_ALL_TESTS();
}
