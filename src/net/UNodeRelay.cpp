/*
 * Sends a new block or pending operations to one peer per thread, holding the link's lock for the
 * send and checking after the wait that the peer is still connected. A block relay that has
 * operations left starts an operations relay for the same link. That one queues its operations in
 * its constructor, in the starting thread, then pauses at random and asks the link to send. The
 * pause's upper bound is shared by the whole process.
 */
#include "net/UNodeRelay.h"

#include <atomic>
#include <random>

#include "net/UNetConnection.h"
#include "net/UNetData.h"

namespace {

// A function-local static is built at its first use, so the limit can be read or set before other
// globals exist; it is atomic because relay threads read it while SetMaxDelayMs may write.
std::atomic<uint32_t>& OperationsDelayLimit() {
  static std::atomic<uint32_t> limit{TThreadNodeNotifyOperations::kMaxDelayMs};
  return limit;
}

uint32_t RandomDelayMs() {
  const uint32_t limit = OperationsDelayLimit().load();
  // Zero must leave here: limit - 1 would wrap to 4294967295 and allow a pause of weeks. With 5000
  // the draw is 0 to 4999.
  if (limit == 0) return 0;
  thread_local std::mt19937 engine{std::random_device{}()};
  return std::uniform_int_distribution<uint32_t>(0, limit - 1)(engine);
}

// Holds a link's lock taken through its manager, released on every way out.
class TConnectionHold {
 public:
  TConnectionHold(const void* sender, TNetConnection& connection, uint32_t maxWaitMs)
      : connection_(connection),
        held_(connection.NetData().ConnectionLock(sender, connection, maxWaitMs)) {}
  ~TConnectionHold() {
    // The unlock must match a lock that was really taken; after a timed-out wait another thread
    // may own it.
    if (held_) connection_.NetData().ConnectionUnlock(connection_);
  }
  TConnectionHold(const TConnectionHold&) = delete;
  TConnectionHold& operator=(const TConnectionHold&) = delete;
  bool Held() const { return held_; }

 private:
  TNetConnection& connection_;
  const bool held_;
};

}  // namespace

TThreadNodeNotifyNewBlock::TThreadNodeNotifyNewBlock(std::shared_ptr<TNetConnection> connection,
                                                     const TDNOperationsComp& block,
                                                     const TOperationsHashTree& operations)
    : connection_(std::move(connection)) {
  block_.CopyFrom(block);
  operations_.CopyFrom(operations);
}

bool TThreadNodeNotifyNewBlock::Start(const std::shared_ptr<TNetConnection>& connection,
                                      const TDNOperationsComp& block,
                                      const TOperationsHashTree& operations) {
  auto thread = std::make_shared<TThreadNodeNotifyNewBlock>(connection, block, operations);
  return connection->NetData().StartOwnedThread(thread);
}

void TThreadNodeNotifyNewBlock::BCExecute() {
  SetDebugStep("Locking");
  TConnectionHold hold(this, *connection_, kConnectionLockWaitMs);
  if (!hold.Held()) {
    SetDebugStep("Finalizing");
    return;
  }
  SetDebugStep("Checking connected");
  if (!connection_->Connected()) return;
  TLog::BroadcastLog(TLogType::ltdebug, ClassName(),
                     "Sending new block found to " + connection_->RemoteAddressText());
  SetDebugStep("Sending");
  connection_->SendNewBlock(block_);
  SetDebugStep("Checking connected again");
  if (connection_->Connected()) {
    SetDebugStep("Need send opreations?");
    const int count = operations_.OperationsCount();
    if (count > 0) {
      SetDebugStep("Sending " + std::to_string(count) + " sanitized operations");
      TLog::BroadcastLog(TLogType::ltdebug, ClassName(),
                         "Sending " + std::to_string(count) + " sanitized operations to " +
                             connection_->RemoteAddressText());
      // Started while this thread still holds the link's lock. The constructor queues the
      // operations right here; the new thread takes the lock itself after its pause, and gets it
      // once this hold ends.
      TThreadNodeNotifyOperations::Start(connection_, operations_);
    }
    SetDebugStep("Unlocking");
  }
  SetDebugStep("Finalizing");
}

TThreadNodeNotifyOperations::TThreadNodeNotifyOperations(std::shared_ptr<TNetConnection> connection,
                                                         const TOperationsHashTree& operations)
    : connection_(std::move(connection)) {
  connection_->AddOperationsToBufferForSend(operations);
}

bool TThreadNodeNotifyOperations::Start(const std::shared_ptr<TNetConnection>& connection,
                                        const TOperationsHashTree& operations) {
  auto thread = std::make_shared<TThreadNodeNotifyOperations>(connection, operations);
  return connection->NetData().StartOwnedThread(thread);
}

void TThreadNodeNotifyOperations::SetMaxDelayMs(uint32_t maxDelayMs) {
  OperationsDelayLimit().store(maxDelayMs);
}

void TThreadNodeNotifyOperations::BCExecute() {
  SleepUnlessTerminated(RandomDelayMs());
  // Stopped during the pause: this thread leaves without sending what its constructor queued on
  // the link.
  if (Terminated()) return;
  TConnectionHold hold(this, *connection_, kConnectionLockWaitMs);
  if (!hold.Held()) return;
  if (connection_->Connected()) connection_->SendAddOperations(nullptr);
}
