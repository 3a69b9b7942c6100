#include "core/UMainThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

#include "core/UThread.h"

namespace {

// A worker that hands one call to the main thread and waits for it.
class TSynchronizingThread : public TDNThread {
 public:
  ~TSynchronizingThread() override { StopAndWait(); }
  const char* ClassName() const override { return "TSynchronizingThread"; }
  std::atomic<int> calls{0};
  std::atomic<bool> handedOver{false};

 protected:
  void BCExecute() override {
    handedOver.store(true);
    Synchronize([this] { calls.fetch_add(1); });
  }
};

}  // namespace

TEST(TMainThreadTest, SynchronizeRunsOnTheMainThreadAndRethrows) {
  std::atomic<bool> ranOnMain{false};
  std::thread worker([&] {
    TMainThread::Synchronize([&] { ranOnMain.store(TMainThread::IsMainThread()); });
    EXPECT_THROW(TMainThread::Synchronize([] { throw std::runtime_error("x"); }), std::runtime_error);
  });
  for (int i = 0; i < 2;) i += TMainThread::CheckSynchronize(1000) ? 1 : 0;
  worker.join();
  EXPECT_TRUE(ranOnMain.load());
}

TEST(TMainThreadTest, QueuedCallsRunInOrderWhenPumped) {
  std::vector<int> order;
  std::thread worker([&] {
    for (int i = 0; i < 5; ++i) TMainThread::Queue([&order, i] { order.push_back(i); });
  });
  worker.join();
  TMainThread::CheckSynchronize();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(TMainThreadTest, JoiningOnTheMainThreadServicesTheJoinedThreadsCalls) {
  TSynchronizingThread thread;
  thread.Start();
  while (!thread.handedOver.load()) std::this_thread::yield();
  thread.WaitFor();  // would deadlock if the join did not pump
  EXPECT_EQ(thread.calls.load(), 1);
}

TEST(TMainThreadTest, TerminatedThreadAbandonsAnUntakenCall) {
  std::atomic<bool> abandon{false};
  std::atomic<bool> result{true};
  std::thread worker([&] { result.store(TMainThread::Synchronize([] { FAIL() << "must not run"; }, &abandon)); });
  abandon.store(true);
  worker.join();
  EXPECT_FALSE(result.load());
  EXPECT_FALSE(TMainThread::CheckSynchronize());
}

// A queued call may hold the last reference to an object whose teardown waits for a thread and so
// runs the queue again (a peer link handed to the main thread to be freed there).
TEST(TMainThreadTest, ACallWhoseCapturesRunTheQueueWhenFreedDoesNotDeadlock) {
  struct TRunsTheQueueWhenFreed {
    ~TRunsTheQueueWhenFreed() { TMainThread::CheckSynchronize(); }
  };
  auto capture = std::make_shared<TRunsTheQueueWhenFreed>();
  TMainThread::Queue([capture] {});
  capture.reset();
  EXPECT_TRUE(TMainThread::CheckSynchronize());
  EXPECT_FALSE(TMainThread::CheckSynchronize());
}
