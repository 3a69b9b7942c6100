#include "core/UThread.h"

#include <gtest/gtest.h>

TEST(TDNThreadTest, TicksElapsedAcrossWrap) { EXPECT_EQ(TDNThread::TicksElapsed(0xFFFFFFF0u, 0x10u), 0x20u); }
