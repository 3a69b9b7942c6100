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
#include "net/UNetData.h"
#include "net/UNetServer.h"
#include "net/UNodeChain.h"

class TNetConnection;
class TNetData;
class TNodeNotifyEvents;
class TOperationsHashTree;
class TOperationsResumeList;
class TDNOperation;

class TNode {
 public:
  // The node's operations lock waits (blocks, then operations and node messages).
  static constexpr uint32_t kBlockLockWaitMs = 2000;
  static constexpr uint32_t kOperationsLockWaitMs = 4000;
  // Operations of blocks below this number may be named by their old hash.
  static constexpr uint32_t kOldOperationHashBlocks = 100;
  // AddServersFromText starts discovery while fewer outgoing links than this exist.
  static constexpr int kDiscoverBelowOutgoing = 5;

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
  // From then on the chain counts as restored.
  bool AdoptGenesisBlock(std::string& errors);
  // Whether the start-up restore of the chain has ended (AdoptGenesisBlock ran) and no restore
  // runs now: chain synchronisation waits for it, so that it never replaces a chain that is
  // still being read from disk.
  bool ChainRestored() const { return chainRestored_.load() && !bank_->IsRestoring(); }

  // ---- Blocks and operations ----
  //
  // Every block from a peer (NEW BLOCK) or the pool-mining server, and every operation from a
  // peer, a JSON-RPC method or a wallet dialog, enters here. connection is the link it came
  // from, or none; it gets no relay of its own item back.

  // Hands block to the chain under the operations lock (2000 ms): refused while adding is
  // disabled ("Adding blocks is disabled"), for a number other than the block count, and as
  // "Duplicated block" when the chain's last header is the block's. An accepted block writes an
  // update line to the block log (a refusal by the chain an error line), the pool is rebuilt on
  // the new chain (also when storing the block failed: errors then holds the storage error and
  // the result is still true), the operations still pending are re-marked as sent, and the
  // block goes to every other connected peer, the pending operations after it.
  bool AddNewBlockChain(const std::shared_ptr<TNetConnection>& connection, TDNOperationsComp& block,
                        TBlockAccount& newBlock, std::string& errors);
  // Applies each operation to the pool under the operations lock (4000 ms); -1 while adding is
  // disabled, else how many were accepted. Known operations (in the pool or offered lately) and
  // a second zero-fee operation of a signer are refused; every other one offered is remembered
  // as offered, accepted or not. resumes (optional) gets one summary per operation tried. The
  // accepted ones go to every other connected peer.
  int32_t AddOperations(const std::shared_ptr<TNetConnection>& connection,
                        const TOperationsHashTree& operations, TOperationsResumeList* resumes,
                        std::string& errors);
  // AddOperations of one operation; true when it was accepted.
  bool AddOperation(const std::shared_ptr<TNetConnection>& connection,
                    const TDNOperation& operation, std::string& errors);
  // Sends text encrypted to one peer (target) or to every listed peer (none). The operations
  // lock (4000 ms) is held only while the links are listed, never while one is waited on.
  bool SendNodeMessage(const std::shared_ptr<TNetConnection>& target, const std::string& text,
                       std::string& errors);

  // ---- History and search ----

  // Summaries of account's operations, newest first, walking its stored blocks back through
  // at most depth blocks; only those numbered first..last (from 0) are added.
  void AccountOperationsHistory(TOperationsResumeList& list, uint32_t account, int32_t depth,
                                int32_t first, int32_t last);
  // The block and position of the operation with that 32-byte hash (block 0: the pool). block
  // receives a copy of the block (or of the pool) where it was found.
  bool FindOperation(TDNOperationsComp& block, const TRawBytes& operationHash,
                     uint32_t& blockNumber, int32_t& position);

  // ---- Readiness ----

  // Whether the chain may be trusted now: a peer connected and a last block not older than
  // ten target block times.
  bool ChainIsUsable(std::string& reason) const;
  // "Ready" when the chain, the server and the download are ready; else why not.
  bool IsReady(std::string& reason) const;

  // The block log's file ("blocks.log" in the data folder); empty writes none.
  void SetBlockLogFileName(const std::string& fileName) { blockLog_.SetFileName(fileName); }
  std::string BlockLogFileName() const { return blockLog_.FileName(); }

  TNetServer& NetServer() { return *netServer_; }

  // ---- Peer addresses ----

  // host[:port] items separated by ";", a missing or zero port meaning 4004.
  static TNodeServerAddressArray ParseNodeServerAddresses(const std::string& text);
  static std::string NodeServerAddressesToText(const TNodeServerAddressArray& addresses);
  // The peer cache (set by the window's start-up): more addresses for AddServersFromText.
  std::string PeerCache() const;
  void SetPeerCache(const std::string& text);
  // Adds every address of text and of the peer cache to the network manager's list and starts
  // discovery while fewer than 5 outgoing links exist.
  void AddServersFromText(const std::string& text);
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
  // The parts of AddNewBlockChain under the operations lock.
  bool AddNewBlockLocked(const std::shared_ptr<TNetConnection>& connection,
                         TDNOperationsComp& block, const TOperationBlock& header,
                         TBlockAccount& newBlock, std::string& errors);
  void WriteBlockLogLine(const std::shared_ptr<TNetConnection>& connection,
                         const TOperationBlock& header, bool accepted, const std::string& errors);
  // The operations still pending re-marked as sent at the new block, the old entries dropped,
  // and the new block relayed.
  void AfterNewBlock(const std::shared_ptr<TNetConnection>& connection);
  // The other connected links.
  std::vector<std::shared_ptr<TNetConnection>> RelayTargets(const TNetConnection* except) const;

  // Declared first, freed last: late callers may still try it while the rest goes.
  TDNCriticalSection lockNodeOperations_{"TNode_LockNodeOperations"};
  TOrderedRawList sentOperations_;
  TLog blockLog_;
  std::atomic<int32_t> disableCount_{0};
  std::atomic<bool> chainRestored_{false};
  std::shared_ptr<TNetData> netData_;
  // The bank before the pool and the notify, which hold a pointer to it.
  std::unique_ptr<TDNBank> bank_;
  std::unique_ptr<TDNBankNotify> bankNotify_;
  std::unique_ptr<TDNOperationsComp> operations_;
  mutable std::mutex peerCacheMutex_;
  std::string peerCache_;
  mutable std::mutex chainMutex_;
  std::shared_ptr<const TNodeChainView> chain_;
  std::unique_ptr<TNetServer> netServer_;
  mutable std::mutex notifyMutex_;
  std::vector<TNodeNotifyEvents*> notifyList_;
};
