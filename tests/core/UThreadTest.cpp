/*
 * Exercises the thread base class, its registry of running threads and the named locks, including
 * a body that throws and locks taken while the process exits. Atomic flags take the place of
 * guessed delays: a test waits until the body reports that it runs, looks at the registry, then
 * opens the gate. Helper std::threads hold a lock in the same manner while the test tries to take
 * it.
 */
#include "core/UThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/UExceptions.h"
#include "core/UMainThread.h"
#include "support/TestSupport.h"

namespace {

// A thread whose body waits until released, so that tests can look at it while it runs.
class TGateThread : public TDNThread {
 public:
  // Stops and joins here, while open_ and running_ still exist; the body reads them and must not
  // outlive them. This also covers a test that returns early without calling Open.
  ~TGateThread() override { StopAndWait(); }
  const char* ClassName() const override { return "TGateThread"; }
  void Open() { open_.store(true); }
  bool Running() const { return running_.load(); }

 protected:
  void BCExecute() override {
    // Set first, so that a waiting test knows the body has been entered. The loop below also
    // watches Terminated, so a gate that is never opened can still be stopped.
    running_.store(true);
    while (!open_.load() && !Terminated()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

 private:
  std::atomic<bool> open_{false};
  std::atomic<bool> running_{false};
};

class TOtherGateThread : public TGateThread {
 public:
  const char* ClassName() const override { return "TOtherGateThread"; }
};

class TFailingThread : public TDNThread {
 public:
  const char* ClassName() const override { return "TFailingThread"; }

 protected:
  void BCExecute() override {
    // Still the current step when the exception escapes, so it appears in the logged text.
    SetDebugStep("Reading");
    throw EStreamError("boom");
  }
};

class TForeignFailingThread : public TDNThread {
 public:
  const char* ClassName() const override { return "TForeignFailingThread"; }

 protected:
  // A standard exception has no ClassName to log, unlike the project's own types.
  void BCExecute() override { throw std::out_of_range("index"); }
};

void WaitUntilRunning(const TGateThread& thread) {
  while (!thread.Running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

TEST(TDNThreadTest, RegisteredExactlyWhileTheBodyRuns) {
  // The registry is shared by the whole process, so the test compares with a count taken
  // beforehand instead of with 0 and 1.
  const int before = TDNThread::ThreadCount();
  TGateThread thread;
  EXPECT_EQ(TDNThread::FirstThreadOfClass<TGateThread>(nullptr), nullptr);
  thread.Start();
  WaitUntilRunning(thread);
  EXPECT_EQ(TDNThread::ThreadCount(), before + 1);
  EXPECT_EQ(TDNThread::FirstThreadOfClass<TGateThread>(nullptr), &thread);
  // An index is good only while the registry stays as it is; the closed gate keeps this thread
  // registered between the two calls.
  EXPECT_EQ(TDNThread::GetThread(TDNThread::IndexOfThreadClass<TGateThread>(nullptr)), &thread);
  thread.Open();
  thread.WaitFor();
  EXPECT_EQ(TDNThread::ThreadCount(), before);
  EXPECT_EQ(TDNThread::FirstThreadOfClass<TGateThread>(nullptr), nullptr);
  EXPECT_EQ(thread.DebugStep(), "Finalized BCExecute");
  EXPECT_TRUE(thread.Terminated());
  EXPECT_FALSE(thread.FatalException());
}

TEST(TDNThreadTest, ClassQueriesHonourDerivationAndExclusion) {
  TOtherGateThread derived;
  derived.Start();
  WaitUntilRunning(derived);
  // The only matching thread is excluded: none, and index -1.
  EXPECT_EQ(TDNThread::FirstThreadOfClass<TGateThread>(&derived), nullptr);
  EXPECT_EQ(TDNThread::IndexOfThreadClass<TGateThread>(&derived), -1);
  // A derived class matches its base class.
  EXPECT_EQ(TDNThread::FirstThreadOfClass<TGateThread>(nullptr), &derived);
  EXPECT_EQ(TDNThread::GetThread(-1), nullptr);
  // Valid indexes end at ThreadCount() - 1, so the count itself is already outside, just like -1.
  EXPECT_EQ(TDNThread::GetThread(TDNThread::ThreadCount()), nullptr);
  derived.Open();
}

TEST(TDNThreadTest, EscapingExceptionIsLoggedWithStepAndClassAndThreadLeaves) {
  // Has to exist before the thread starts, or the error entry could be missed.
  TCollectingLog log;
  TFailingThread thread;
  thread.Start();
  thread.WaitFor();
  const auto errors = log.Entries(TLogType::lterror);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].sender, "TFailingThread");
  EXPECT_EQ(errors[0].text, "Exception inside a Thread at step: Reading (EStreamError): boom");
  EXPECT_EQ(TDNThread::FirstThreadOfClass<TFailingThread>(nullptr), nullptr);
  EXPECT_TRUE(thread.Terminated());
  // Must be an ASSERT, because rethrowing an empty exception pointer is undefined behaviour. The
  // stored exception keeps its original type.
  ASSERT_TRUE(thread.FatalException());
  EXPECT_THROW(std::rethrow_exception(thread.FatalException()), EStreamError);
}

TEST(TDNThreadTest, ForeignExceptionIsLoggedUnderAFixedClassName) {
  TCollectingLog log;
  TForeignFailingThread thread;
  thread.Start();
  thread.WaitFor();
  const auto errors = log.Entries(TLogType::lterror);
  ASSERT_EQ(errors.size(), 1u);
  // The two spaces after the colon surround an empty step, since this body never set one.
  EXPECT_EQ(errors[0].text, "Exception inside a Thread at step:  (std::exception): index");
}

TEST(TDNThreadTest, SelfFreeingThreadOutlivesItsStarter) {
  // A weak pointer does not keep the object alive. Once the block ends the test owns nothing, so
  // the thread has to be kept by its own start until the body is done, and released after that.
  std::weak_ptr<TDNThread> watcher;
  {
    auto thread = std::make_shared<TGateThread>();
    watcher = thread;
    TDNThread::StartFreeOnTerminate(thread);
    WaitUntilRunning(*thread);
    thread->Open();
  }
  // Allows up to 5000 waits of 1 ms, as the release comes at no fixed moment after the gate opens.
  for (int i = 0; i < 5000 && !watcher.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(watcher.expired());
}

TEST(TDNThreadTest, DescribeThreadsListsOneLinePerThread) {
  TGateThread thread;
  thread.SetDebugStep("Waiting");
  thread.Start();
  WaitUntilRunning(thread);
  // Set again once the body runs, so the expected text does not depend on what starting the thread
  // does to the step.
  thread.SetDebugStep("Waiting");
  // The old entry must be gone afterwards; if lines were appended, the size would be one more than
  // the thread count.
  std::vector<std::string> lines{"stale"};
  TDNThread::DescribeThreads(lines);
  ASSERT_EQ(static_cast<int>(lines.size()), TDNThread::ThreadCount());
  bool found = false;
  for (const std::string& line : lines) {
    if (line.find("<TGateThread> Time:") != std::string::npos) {
      found = true;
      EXPECT_EQ(line.substr(2, 1), "/");
      EXPECT_NE(line.find(" sec - Step: Waiting"), std::string::npos) << line;
    }
  }
  EXPECT_TRUE(found);
  thread.Open();
}

TEST(TDNThreadTest, TryLockIsImmediateOnAFreeLockAndGivesUpOnAHeldOne) {
  TDNCriticalSection lock("TThreadTest_Lock");
  EXPECT_TRUE(TDNThread::TryLockCriticalSection(nullptr, 0, lock));
  lock.Release();

  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  // The holder has to be another thread: the lock is reentrant, so a try from the thread that
  // holds it would succeed.
  std::thread holder([&] {
    lock.Acquire();
    held.store(true);
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lock.Release();
  });
  while (!held.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // An EXPECT, not an ASSERT: returning before the join would destroy a joinable std::thread and
  // end the process.
  EXPECT_FALSE(TDNThread::TryLockCriticalSection(nullptr, 20, lock));
  // Must come before the join, since the holder leaves its loop only on this flag.
  release.store(true);
  holder.join();
  EXPECT_TRUE(TDNThread::TryLockCriticalSection(nullptr, 20, lock));
  lock.Release();
}

TEST(TDNThreadTest, LockWaitIsCappedAndTickDifferenceSurvivesWrap) {
  struct TCase {
    uint32_t asked;
    uint32_t effective;
  };
  for (const TCase& c : {TCase{0, 0}, TCase{59999, 59999}, TCase{60000, 60000}, TCase{60001, 60000},
                         TCase{100000, 60000}, TCase{0xFFFFFFFF, 60000}}) {
    EXPECT_EQ(TDNThread::CappedLockWait(c.asked), c.effective) << c.asked;
  }
  // Unsigned subtraction carries over the wrap: 0x10 - 0xFFFFFFF0 is 0x20 in 32 bits, so 32 ticks
  // have passed.
  EXPECT_EQ(TDNThread::TicksElapsed(0xFFFFFFF0u, 0x10u), 0x20u);
  EXPECT_EQ(TDNThread::TicksElapsed(100, 100), 0u);
}

TEST(TDNCriticalSectionTest, IsReentrantForItsHolder) {
  TDNCriticalSection lock("TThreadTest_Reentrant");
  lock.Acquire();
  // Entering again from the same thread succeeds at once. Three entries need three releases before
  // the lock is free.
  EXPECT_TRUE(lock.TryEnter());
  lock.Acquire();
  lock.Release();
  lock.Release();
  lock.Release();
  EXPECT_EQ(lock.Name(), "TThreadTest_Reentrant");
}

TEST(TDNThreadListTest, FailedTryLockStillHandsOutTheList) {
  TDNThreadList<int> list("TThreadTest_List");
  EXPECT_EQ(list.Add(7), 0);
  EXPECT_EQ(list.Add(8), 1);
  list.Remove(7);
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    list.LockList();
    held.store(true);
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    list.UnlockList();
  });
  while (!held.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::vector<int>* inner = nullptr;
  // On false the pointer is set but the lock is not held, so the list must be neither read nor
  // unlocked. The test checks the pointer alone.
  EXPECT_FALSE(list.TryLockList(5, inner));
  EXPECT_NE(inner, nullptr);
  release.store(true);
  holder.join();
  ASSERT_TRUE(list.TryLockList(5, inner));
  EXPECT_EQ(*inner, std::vector<int>{8});
  list.UnlockList();
}

#ifdef TAVROK_LOCK_ORDER_CHECK
TEST(TLockOrderDeathTest, InvertedOrderAborts) {
  // The statement runs in a child process, so the abort does not end the test run. Taking outer
  // and then inner fixes their order, which is remembered after both are released; the reverse
  // order then aborts although no other thread competes and nothing would deadlock here.
  EXPECT_DEATH(
      {
        TDNCriticalSection outer("TThreadTest_Outer");
        TDNCriticalSection inner("TThreadTest_Inner");
        outer.Acquire();
        inner.Acquire();
        inner.Release();
        outer.Release();
        inner.Acquire();
        outer.Acquire();
      },
      "Lock order inversion: acquiring \"TThreadTest_Outer\" while holding \"TThreadTest_Inner\"");
}

TEST(TLockOrderDeathTest, TryLockNeverCountsAsAnInversion) {
  TDNCriticalSection outer("TThreadTest_TryOuter");
  TDNCriticalSection inner("TThreadTest_TryInner");
  outer.Acquire();
  inner.Acquire();
  inner.Release();
  outer.Release();
  inner.Acquire();
  // The same reversed order as in the death test, but a try does not wait and so cannot complete a
  // deadlock.
  EXPECT_TRUE(outer.TryEnter());
  outer.Release();
  inner.Release();
}
#endif

namespace {

// Takes a named lock from a static destructor, after the main thread's thread-local storage
// has gone.
class TLockTakenAtExit {
 public:
  // A destructor body runs before the members are destroyed, so both locks still exist. They are
  // taken in the same order as in Use, which keeps the lock order check satisfied.
  ~TLockTakenAtExit() {
    TDNLockGuard outer(outer_);
    TDNLockGuard inner(inner_);
  }
  void Use() {
    TDNLockGuard outer(outer_);
    TDNLockGuard inner(inner_);
  }

 private:
  TDNCriticalSection outer_{"TThreadTest_ExitOuter"};
  TDNCriticalSection inner_{"TThreadTest_ExitInner"};
};

}  // namespace

TEST(TDNCriticalSectionTest, LocksCanBeTakenWhileTheProcessExits) {
  // A static local is destroyed at process exit, after the test has passed. A failure there would
  // show as a crash or abort of the test program, not as a failed expectation.
  static TLockTakenAtExit lockAtExit;
  lockAtExit.Use();
  SUCCEED();
}
