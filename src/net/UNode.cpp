/*
 * One process-wide node is created on first use, kept in a mutex-guarded slot and taken out again
 * by FreeNode. It owns the bank, the server and the operations pool, whose construction and
 * destruction order matters because several of them point at the bank. A new block travels from
 * the bank through bankNotify_ to BankBlockAdded, which sanitises the pool. The notify list, the
 * chain view and the peer cache each have their own mutex.
 */
#include "net/UNode.h"

#include <algorithm>

#include "chain/UOperationTypes.h"
#include "chain/USignatureChecks.h"
#include "core/UExceptions.h"
#include "core/UMainThread.h"
#include "net/UNetConnection.h"
#include "net/UNetData.h"
#include "net/UNodeNotifyEvents.h"
#include "net/UNodeServerAddressText.h"

namespace {

constexpr const char* kSender = "TNode";

// Allocated once and never deleted, so code running during static destruction can still lock it.
std::mutex& NodeMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

// Never destroyed: FreeNode lets the node go at shutdown while everything else still exists.
std::shared_ptr<TNode>& NodeSlot() {
  static auto* slot = new std::shared_ptr<TNode>();
  return *slot;
}

// Runs one named step of the node's destruction; an error is logged with the step and raised.
template <typename F>
void DestructionStep(const char* step, F&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    TLog::BroadcastLog(TLogType::lterror, kSender,
                       std::string("Error destroying Node step: ") + step + " Errors (" +
                           ExceptionClassName(e) + "): " + e.what());
    throw;
  }
}

// The node's chain as the links read it: every answer comes from one snapshot of the bank.
class TBankNodeChainView final : public TNodeChainView {
 public:
  explicit TBankNodeChainView(const TDNBank& bank) : bank_(bank) {}
  // Each call takes its own snapshot, so a block count and a total work read one after the other
  // may describe different chains.
  uint32_t BlocksCount() const override { return bank_.Snapshot()->blocksCount; }
  TOperationBlock LastOperationBlock() const override {
    // Held in a local so that the emptiness test and the block come from the same snapshot; an
    // empty chain answers with a default block.
    auto snapshot = bank_.Snapshot();
    return snapshot->blocksCount == 0 ? TOperationBlock{} : snapshot->lastOperationBlock;
  }
  uint64_t TotalWork() const override { return bank_.Snapshot()->workSum; }

 private:
  const TDNBank& bank_;
};

std::atomic<int>& LiveNodes() {
  static auto* count = new std::atomic<int>(0);
  return *count;
}

}  // namespace

TNode::TNode() {
  // Also while an old node that left reach is still held by a late caller.
  if (LiveNodes().fetch_add(1) > 0) {
    // Undone by hand because a constructor that throws never runs its destructor. With one live
    // node the count goes from 1 to 2 and back to 1.
    LiveNodes().fetch_sub(1);
    throw Exception("Duplicate nodes protection");
  }
  blockLog_.SetReceiveBroadcasts(false);
  RegisterOperationTypes();
  TLog::BroadcastLog(TLogType::ltinfo, kSender, "TNode.Create");
  netData_ = TNetData::Instance();
  bank_ = std::make_unique<TDNBank>();
  bankNotify_ = std::make_unique<TDNBankNotify>();
  // The handler is set before the bank is attached, so no announcement can miss it. It reaches
  // operations_, which is created last, so no block may be added to the bank before this
  // constructor ends.
  bankNotify_->SetOnNewBlock([this](TDNBank&) { BankBlockAdded(); });
  bankNotify_->SetBank(bank_.get());
  chain_ = std::make_shared<TBankNodeChainView>(*bank_);
  netServer_ = std::make_unique<TNetServer>(netData_);
  operations_ = std::make_unique<TDNOperationsComp>(bank_.get());
}

TNode::~TNode() {
  // The members go in reverse order of declaration, the operations lock last.
  DestructionStep("Destroying NetServer", [this] { netServer_.reset(); });
  // Taking the mutex lets a notification round that is still running finish before the list is
  // emptied.
  DestructionStep("Destroying NotifyList", [this] {
    std::lock_guard guard(notifyMutex_);
    notifyList_.clear();
  });
  DestructionStep("Destroying Operations", [this] { operations_.reset(); });
  DestructionStep("Destroying SentOperations list", [this] { sentOperations_.Clear(); });
  // The chain view holds a bare reference to the bank and bankNotify_ was given its pointer, so
  // both are let go before it. The operations pool, also built on that pointer, went two steps
  // earlier.
  DestructionStep("Destroying Bank", [this] {
    {
      std::lock_guard guard(chainMutex_);
      chain_.reset();
    }
    bankNotify_.reset();
    bank_.reset();
  });
  // Counted down only after the bank is gone; until then constructing another node throws.
  LiveNodes().fetch_sub(1);
  TLog::BroadcastLog(TLogType::ltinfo, kSender, "TNode.Destroy END");
}

std::shared_ptr<TNode> TNode::GlobalNode() {
  std::lock_guard guard(NodeMutex());
  std::shared_ptr<TNode>& slot = NodeSlot();
  // The constructor runs with the node mutex held, so nothing it calls may ask for GlobalNode or
  // ExistingNode, which would lock the same std::mutex again. If it throws, the slot stays empty
  // and the next call tries afresh.
  if (!slot) slot.reset(new TNode());
  return slot;
}

std::shared_ptr<TNode> TNode::ExistingNode() {
  std::lock_guard guard(NodeMutex());
  return NodeSlot();
}

void TNode::FreeNode() {
  std::shared_ptr<TNode> node = ExistingNode();
  if (!node) return;
  TLog::BroadcastLog(TLogType::ltinfo, kSender, "TNode.Destroy START");
  // Runs while the slot still holds the node, so code called during shutdown can find it through
  // ExistingNode. An exception here skips the swap and leaves the node in place.
  DestructionStep("Desactivating server", [&node] { node->Shutdown(); });
  DestructionStep("Assigning NIL to node var", [] {
    // Declared ahead of the guard and therefore destroyed after it, so this reference is dropped
    // with the mutex already released.
    std::shared_ptr<TNode> freed;
    std::lock_guard guard(NodeMutex());
    freed.swap(NodeSlot());
  });
  // A late caller that still holds the node frees it when it lets go.
  node.reset();
}

void TNode::Shutdown() {
  netServer_->SetActive(false);
  TSharedSignatureChecks::Shutdown();
}

void TNode::BankBlockAdded() {
  operations_->SanitizeOperations();
}

bool TNode::AdoptGenesisBlock(std::string& errors) {
  errors.clear();
  const bool hasBlocks = bank_->AdoptGenesisBlock(errors);
  // The bank's announcement of the genesis block already sanitised the pool; a restored chain
  // made no announcement for the pool when it held no block yet.
  operations_->SanitizeOperations();
  // Set whatever the outcome, so it says that the attempt is over; the return value and errors
  // tell how it went.
  chainRestored_.store(true);
  return hasBlocks;
}

std::shared_ptr<const TNodeChainView> TNode::ChainView() const {
  std::lock_guard guard(chainMutex_);
  // Never null, so callers need no test. The returned pointer also keeps a view alive after
  // SetChainView has replaced it.
  return chain_ ? chain_ : std::make_shared<TEmptyNodeChain>();
}

void TNode::SetChainView(std::shared_ptr<const TNodeChainView> chain) {
  std::lock_guard guard(chainMutex_);
  chain_ = chain ? std::move(chain) : std::make_shared<TEmptyNodeChain>();
}

void TNode::NotifyBlocksChanged() {
  // The mutex is held through the whole round. A component must therefore not register or
  // unregister from inside its notification, and an unregister from another thread returns only
  // after the round has ended.
  std::lock_guard guard(notifyMutex_);
  for (TNodeNotifyEvents* component : notifyList_) component->NotifyBlocksChanged();
}

void TNode::NotifyOperationsChanged() {
  std::lock_guard guard(notifyMutex_);
  for (TNodeNotifyEvents* component : notifyList_) component->NotifyOperationsChanged();
}

void TNode::QueueNodeMessage(const std::shared_ptr<TNetConnection>& connection,
                             const std::string& text) {
  std::lock_guard guard(notifyMutex_);
  for (TNodeNotifyEvents* component : notifyList_) {
    // Components without a message handler are skipped, so nothing is queued for them.
    if (component->HasNodeMessageEvent()) component->QueueNodeMessage(connection, text);
  }
}

void TNode::DisableNewBlocks() {
  // Calls nest: after two disables it takes two enables to bring the count back to zero.
  ++disableCount_;
}

void TNode::EnableNewBlocks() {
  // A failed exchange reloads count, so the zero test is repeated on the current value. If two
  // threads enable at a count of 1, one brings it to 0 and the other then sees 0 and throws, where
  // a plain decrement would reach -1.
  int32_t count = disableCount_.load();
  do {
    if (count <= 0) throw Exception("Dev error 20160924-1");
  } while (!disableCount_.compare_exchange_weak(count, count - 1));
}

bool TNode::TryLockNodeOperations(uint32_t maxWaitMs, const std::string& failureText,
                                  std::string& errors) {
  // On true the caller holds lockNodeOperations_ and must release it.
  if (TDNThread::TryLockCriticalSection(this, maxWaitMs, lockNodeOperations_)) return true;
  TLog::BroadcastLog(TLogType::lterror, kSender, failureText);
  errors = failureText;
  // On the main thread a timeout surfaces as an exception rather than as false, with errors
  // already filled in.
  if (TMainThread::IsMainThread()) throw Exception(failureText);
  return false;
}

void TNode::RegisterNotifyEvents(TNodeNotifyEvents* component) {
  std::lock_guard guard(notifyMutex_);
  // A second registration is ignored, so a component hears each event once and a single unregister
  // removes it.
  if (std::find(notifyList_.begin(), notifyList_.end(), component) == notifyList_.end()) {
    notifyList_.push_back(component);
  }
}

void TNode::UnregisterNotifyEvents(TNodeNotifyEvents* component) {
  std::lock_guard guard(notifyMutex_);
  std::erase(notifyList_, component);
}

int TNode::NotifyEventsCount() const {
  std::lock_guard guard(notifyMutex_);
  return static_cast<int>(notifyList_.size());
}

TNodeServerAddressArray TNode::ParseNodeServerAddresses(const std::string& text) {
  return TNodeServerAddressText::Parse(text);
}

std::string TNode::NodeServerAddressesToText(const TNodeServerAddressArray& addresses) {
  return TNodeServerAddressText::ToText(addresses);
}

std::string TNode::PeerCache() const {
  std::lock_guard guard(peerCacheMutex_);
  return peerCache_;
}

void TNode::SetPeerCache(const std::string& text) {
  std::lock_guard guard(peerCacheMutex_);
  peerCache_ = text;
}

void TNode::AddServersFromText(const std::string& text) {
  // PeerCache returns a copy, so its mutex is not held while the servers are added.
  for (const TNodeServerAddress& address : ParseNodeServerAddresses(text + ";" + PeerCache())) {
    netData_->AddServer(address);
  }
  // Discovery starts only when outgoing links are below the threshold; otherwise the addresses are
  // merely added.
  if (netData_->OutgoingConnectionsCount() < kDiscoverBelowOutgoing) netData_->DiscoverServers();
}
