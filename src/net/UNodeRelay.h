// The node's relay threads: one short-lived thread per peer sends a newly accepted block
// (TThreadNodeNotifyNewBlock) or pending operations (TThreadNodeNotifyOperations), so that the
// node never waits on a peer. Each holds a strong reference to its link and copies of what it
// sends. They are started through TNetData::StartOwnedThread, which frees them when they end
// and terminates and joins those still running at shutdown. They take only the link's lock,
// through TNetData::ConnectionLock with a 500 ms limit, never the node's operations lock.
#pragma once

#include <cstdint>
#include <memory>

#include "chain/UOperationsComp.h"
#include "chain/UOperationsHashTree.h"
#include "core/UThread.h"

class TNetConnection;

class TThreadNodeNotifyNewBlock final : public TDNThread {
 public:
  static constexpr uint32_t kConnectionLockWaitMs = 500;

  // Copies block and operations; start it with Start(connection, ...).
  TThreadNodeNotifyNewBlock(std::shared_ptr<TNetConnection> connection,
                            const TDNOperationsComp& block, const TOperationsHashTree& operations);
  ~TThreadNodeNotifyNewBlock() override { StopAndWait(); }
  const char* ClassName() const override { return "TThreadNodeNotifyNewBlock"; }

  // Makes the thread and starts it as an owned thread of the link's manager; false when the
  // manager is shutting down.
  static bool Start(const std::shared_ptr<TNetConnection>& connection,
                    const TDNOperationsComp& block, const TOperationsHashTree& operations);

 protected:
  void BCExecute() override;

 private:
  std::shared_ptr<TNetConnection> connection_;
  TDNOperationsComp block_;
  TOperationsHashTree operations_;
};

class TThreadNodeNotifyOperations final : public TDNThread {
 public:
  static constexpr uint32_t kConnectionLockWaitMs = 500;
  // Sending waits a random 0..kMaxDelayMs-1 ms, so that operations relayed by several nodes are
  // batched on each link.
  static constexpr uint32_t kMaxDelayMs = 5000;

  // Queues the operations on the link at once (those not yet exchanged with it).
  TThreadNodeNotifyOperations(std::shared_ptr<TNetConnection> connection,
                              const TOperationsHashTree& operations);
  ~TThreadNodeNotifyOperations() override { StopAndWait(); }
  const char* ClassName() const override { return "TThreadNodeNotifyOperations"; }

  static bool Start(const std::shared_ptr<TNetConnection>& connection,
                    const TOperationsHashTree& operations);
  // The delay before sending; tests set 0. Process-wide.
  static void SetMaxDelayMs(uint32_t maxDelayMs);

 protected:
  void BCExecute() override;

 private:
  std::shared_ptr<TNetConnection> connection_;
};
