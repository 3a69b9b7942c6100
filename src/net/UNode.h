// TNode: the process-wide node. It owns the block chain (Bank()), the pool of pending operations
// (Operations(), a block under construction attached to the bank and re-sanitised after every
// block the bank accepts), the node's peer-to-peer server, the view of its chain
// (TNodeChainView, over the bank's snapshot), the block log, the operations lock, the buffer of
// operations already sent, the disable counter and the list of notification components
// (TNodeNotifyEvents).
//
// One node per process: GlobalNode() creates it (the window's start-up, on the main thread);
// network code only ever asks ExistingNode(), which never creates it, so that a HELLO on a
// worker thread cannot race the start-up. FreeNode() (main thread, at shutdown) takes it out
// of reach, switches its server off (which joins every socket thread) and lets it go; its
// members are freed with the last reference, the operations lock last of all.
//
// Threads: every member may be called from any thread. The notify list has a mutex of its own
// (never held while a component's event runs); the chain view is swapped under a small mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chain/UBlockChain.h"
#include "chain/UOperationsComp.h"
#include "core/ULog.h"
#include "core/UOrderedLists.h"
#include "core/UThread.h"
#include "net/UNetServer.h"
#include "net/UNodeChain.h"

class TNetConnection;
class TNetData;
class TNodeNotifyEvents;

class TNode {
 public:
  // The node's operations lock waits (blocks, then operations and node messages).
  static constexpr uint32_t kBlockLockWaitMs = 2000;
  static constexpr uint32_t kOperationsLockWaitMs = 4000;

  ~TNode();
  TNode(const TNode&) = delete;
  TNode& operator=(const TNode&) = delete;

  // The node, created on first use (with the network manager's singleton). Main thread.
  static std::shared_ptr<TNode> GlobalNode();
  // The node when it exists; never creates it.
  static std::shared_ptr<TNode> ExistingNode();
  // Main thread, at shutdown: the node leaves reach, its server is switched off and the last
  // reference frees it. Errors of a step are logged with the step's name and raised again.
  static void FreeNode();

  // The chain and its pending pool. The pool's changing calls take its own lock; a caller that
  // reads several of its fields as one holds Operations().Lock().
  TDNBank& Bank() { return *bank_; }
  const TDNBank& Bank() const { return *bank_; }
  TDNOperationsComp& Operations() { return *operations_; }
  const TDNOperationsComp& Operations() const { return *operations_; }
  // A start-up step after Bank().RestoreFromDisk: a chain without blocks takes the network's
  // genesis block, and the pool is put on top of the chain. True when the chain has blocks.
  bool AdoptGenesisBlock(std::string& errors);

  TNetServer& NetServer() { return *netServer_; }
  const std::shared_ptr<TNetData>& NetData() const { return netData_; }
  // The chain as the node and the links read it: the bank's snapshot, unless a test put another
  // view in its place.
  std::shared_ptr<const TNodeChainView> ChainView() const;
  void SetChainView(std::shared_ptr<const TNodeChainView> chain);

  // Flags blocks changed, or operations changed, on every registered component.
  void NotifyBlocksChanged();
  void NotifyOperationsChanged();
  // Queues the text with its link (none for the node's own notices) on every registered
  // component that has a message event.
  void QueueNodeMessage(const std::shared_ptr<TNetConnection>& connection, const std::string& text);

  // While the counter is above 0 new blocks and operations are refused. Calls nest;
  // EnableNewBlocks without a matching DisableNewBlocks raises "Dev error 20160924-1".
  void DisableNewBlocks();
  void EnableNewBlocks();
  int32_t DisableCount() const { return disableCount_.load(); }

  // Tries the operations lock for at most maxWaitMs. On failure the text is logged at level
  // Error, becomes errors, and is raised as an Exception on the main thread.
  bool TryLockNodeOperations(uint32_t maxWaitMs, const std::string& failureText,
                             std::string& errors);
  void UnlockNodeOperations() { lockNodeOperations_.Release(); }

  // The operations sent to or offered by peers lately (SHA-256 with a block number as tag).
  TOrderedRawList& SentOperations() { return sentOperations_; }
  TLog& BlockLog() { return blockLog_; }

  // Called by TNodeNotifyEvents::SetNode.
  void RegisterNotifyEvents(TNodeNotifyEvents* component);
  void UnregisterNotifyEvents(TNodeNotifyEvents* component);
  int NotifyEventsCount() const;

 private:
  TNode();
  // The server off: no link of an incoming peer calls in any more.
  void Shutdown();
  // The bank notify's handler: the pool follows every block the chain accepts.
  void BankBlockAdded();

  // Declared first, freed last: late callers may still try it while the rest goes.
  TDNCriticalSection lockNodeOperations_{"TNode_LockNodeOperations"};
  TOrderedRawList sentOperations_;
  TLog blockLog_;
  std::atomic<int32_t> disableCount_{0};
  std::shared_ptr<TNetData> netData_;
  // The bank before the pool and the notify, which hold a pointer to it.
  std::unique_ptr<TDNBank> bank_;
  std::unique_ptr<TDNBankNotify> bankNotify_;
  std::unique_ptr<TDNOperationsComp> operations_;
  mutable std::mutex chainMutex_;
  std::shared_ptr<const TNodeChainView> chain_;
  std::unique_ptr<TNetServer> netServer_;
  mutable std::mutex notifyMutex_;
  std::vector<TNodeNotifyEvents*> notifyList_;
};
