/*
 * Carries the node's change flags and messages from whichever thread raises them to handlers on
 * the main thread. Callers only set a flag or append to a list; a polling thread sees that
 * something is pending and has the main thread deliver it. Handlers, messages and the node
 * reference each have their own mutex, and none is held while a handler runs.
 */
#include "net/UNodeNotifyEvents.h"

#include "core/UExceptions.h"
#include "core/ULog.h"
#include "net/UNode.h"

void TThreadSafeNodeNotifyEvent::BCExecute() {
  while (!Terminated()) {
    if (component_.HasPendingDelivery()) {
      Synchronize([this] {
        // Checked again because a stop may arrive between the request and its turn on the main
        // thread.
        if (!Terminated()) component_.DeliverNotifications();
      });
    }
    SleepUnlessTerminated(kDeliveryPauseMs);
  }
}

TNodeNotifyEvents::TNodeNotifyEvents() {
  thread_ = std::make_unique<TThreadSafeNodeNotifyEvent>(*this);
  thread_->Start();
  SetNode(TNode::ExistingNode());
}

TNodeNotifyEvents::~TNodeNotifyEvents() {
  // Leaving the node comes first, so that it stops notifying this component before the thread
  // ends.
  SetNode(nullptr);
  // A delivery handed to the main thread and not yet started is dropped; one under way ends
  // before the thread is joined.
  thread_->StopAndWait();
  thread_.reset();
}

void TNodeNotifyEvents::SetNode(const std::shared_ptr<TNode>& node) {
  std::shared_ptr<TNode> old;
  {
    std::lock_guard guard(nodeMutex_);
    old = node_.lock();
    if (old == node) return;
    node_ = node;
  }
  // Both calls run after nodeMutex_ is released, so it is never held while the node takes its own
  // list lock. The local old keeps the previous node alive meanwhile.
  if (old) old->UnregisterNotifyEvents(this);
  if (node) node->RegisterNotifyEvents(this);
}

std::shared_ptr<TNode> TNodeNotifyEvents::Node() const {
  std::lock_guard guard(nodeMutex_);
  return node_.lock();
}

void TNodeNotifyEvents::SetOnBlocksChanged(TNotifyEvent handler) {
  std::lock_guard guard(eventsMutex_);
  onBlocksChanged_ = std::move(handler);
}

void TNodeNotifyEvents::SetOnOperationsChanged(TNotifyEvent handler) {
  std::lock_guard guard(eventsMutex_);
  onOperationsChanged_ = std::move(handler);
}

void TNodeNotifyEvents::SetOnNodeMessageEvent(TNodeMessageEvent handler) {
  std::lock_guard guard(eventsMutex_);
  onNodeMessageEvent_ = std::move(handler);
}

bool TNodeNotifyEvents::HasNodeMessageEvent() const {
  std::lock_guard guard(eventsMutex_);
  return static_cast<bool>(onNodeMessageEvent_);
}

void TNodeNotifyEvents::QueueNodeMessage(const std::weak_ptr<TNetConnection>& connection,
                                         const std::string& text) {
  std::lock_guard guard(messagesMutex_);
  // The link is held weakly, so a waiting message does not keep a closed connection alive.
  messages_.push_back(TQueuedMessage{text, connection});
}

bool TNodeNotifyEvents::HasPendingDelivery() const {
  if (blocksChanged_.load() || operationsChanged_.load()) return true;
  std::lock_guard guard(messagesMutex_);
  return !messages_.empty();
}

void TNodeNotifyEvents::DeliverNotifications() {
  std::string step;
  try {
    DeliverOrThrow(step);
  } catch (const std::exception& e) {
    TLog::BroadcastLog(TLogType::lterror, "TThreadSafeNodeNotifyEvent",
                       std::string("Exception inside a Synchronized process: ") +
                           ExceptionClassName(e) + ":" + e.what() + " Step:" + step);
  }
}

void TNodeNotifyEvents::DeliverOrThrow(std::string& step) {
  TNotifyEvent onBlocks;
  TNotifyEvent onOperations;
  TNodeMessageEvent onMessage;
  {
    // Handlers are copied so that one may replace itself through a setter without deadlocking on
    // this mutex.
    std::lock_guard guard(eventsMutex_);
    onBlocks = onBlocksChanged_;
    onOperations = onOperationsChanged_;
    onMessage = onNodeMessageEvent_;
  }
  // Cleared before the handler runs: a change flagged meanwhile sets it again and is delivered
  // next round.
  if (blocksChanged_.exchange(false)) {
    step = "Notify OnBlocksChanged";
    if (onBlocks) onBlocks(*this);
  }
  if (operationsChanged_.exchange(false)) {
    step = "Notify OnOperationsChanged";
    if (onOperations) onOperations(*this);
  }
  std::vector<TQueuedMessage> messages;
  {
    std::lock_guard guard(messagesMutex_);
    // The whole list is taken at once. If the second of 3 handlers' calls throws, the step reads
    // 2/3 and the third message is lost.
    messages.swap(messages_);
  }
  if (messages.empty()) return;
  step = "Notify OnNodeMessageEvent";
  if (!onMessage) return;  // dropped: nobody listens
  for (size_t i = 0; i < messages.size(); ++i) {
    step = "Notify OnNodeMessageEvent " + std::to_string(i + 1) + "/" +
           std::to_string(messages.size());
    onMessage(messages[i].connection.lock(), messages[i].text);
  }
}
