// TNodeNotifyEvents: how a window, a grid, the JSON-RPC server or the pool-mining server hears
// from the node on the main thread. The node flags blocks changed and operations changed and
// queues node messages; the component's delivery thread hands them to its events on the main
// thread at most every 100 ms, so a burst of changes becomes one event.
//
// Owned by whoever hears (main thread: create, set events, SetNode, destroy). The flags and the
// message list are set by any thread; the message list has its own mutex, and a delivery takes
// the whole list out and fires the events with no lock held. The delivery thread is owned by
// the component and joined by its destructor (a delivery not yet started is dropped).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/UThread.h"

class TNetConnection;
class TNode;
class TNodeNotifyEvents;

// The delivery thread of one component.
class TThreadSafeNodeNotifyEvent : public TDNThread {
 public:
  static constexpr uint32_t kDeliveryPauseMs = 100;
  explicit TThreadSafeNodeNotifyEvent(TNodeNotifyEvents& component) : component_(component) {}
  ~TThreadSafeNodeNotifyEvent() override { StopAndWait(); }
  const char* ClassName() const override { return "TThreadSafeNodeNotifyEvent"; }

 protected:
  void BCExecute() override;

 private:
  TNodeNotifyEvents& component_;
};

class TNodeNotifyEvents {
 public:
  using TNotifyEvent = std::function<void(TNodeNotifyEvents& sender)>;
  // The link is empty for the node's own notices and for a link that has gone meanwhile.
  using TNodeMessageEvent = std::function<void(const std::shared_ptr<TNetConnection>& connection,
                                               const std::string& message)>;

  // Starts the delivery thread and registers with the node when one exists (none is created).
  TNodeNotifyEvents();
  ~TNodeNotifyEvents();
  TNodeNotifyEvents(const TNodeNotifyEvents&) = delete;
  TNodeNotifyEvents& operator=(const TNodeNotifyEvents&) = delete;

  // Leaves the old node's list and joins the new one's (none: unregistered).
  void SetNode(const std::shared_ptr<TNode>& node);
  std::shared_ptr<TNode> Node() const;

  void SetOnBlocksChanged(TNotifyEvent handler);
  void SetOnOperationsChanged(TNotifyEvent handler);
  void SetOnNodeMessageEvent(TNodeMessageEvent handler);
  bool HasNodeMessageEvent() const;

  // Any thread (the node calls them).
  void NotifyBlocksChanged() { blocksChanged_.store(true); }
  void NotifyOperationsChanged() { operationsChanged_.store(true); }
  void QueueNodeMessage(const std::weak_ptr<TNetConnection>& connection, const std::string& text);
  bool HasPendingDelivery() const;

  // Main thread: fires what is flagged and queued. An exception of an event is logged with the
  // step and ends this delivery.
  void DeliverNotifications();

 private:
  struct TQueuedMessage {
    std::string text;
    std::weak_ptr<TNetConnection> connection;
  };
  void DeliverOrThrow(std::string& step);

  mutable std::mutex nodeMutex_;
  std::weak_ptr<TNode> node_;
  mutable std::mutex eventsMutex_;
  TNotifyEvent onBlocksChanged_;
  TNotifyEvent onOperationsChanged_;
  TNodeMessageEvent onNodeMessageEvent_;
  std::atomic<bool> blocksChanged_{false};
  std::atomic<bool> operationsChanged_{false};
  mutable std::mutex messagesMutex_;
  std::vector<TQueuedMessage> messages_;
  std::unique_ptr<TThreadSafeNodeNotifyEvent> thread_;
};
