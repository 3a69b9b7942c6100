// The network manager's own threads: the connection checker, which keeps the number of links
// in bounds and recounts the link statistics every second, and the clients-destroy thread,
// which unlists and lets go the outgoing links that have closed. Both are owned by the network
// manager (TNetData), started by TNetData::StartThreads and stopped and joined by
// TNetData::Shutdown.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/UThread.h"

class TNetData;

class TThreadCheckConnections : public TDNThread {
 public:
  static constexpr uint32_t kCheckEveryMs = 1000;
  static constexpr uint32_t kPauseMs = 100;
  // An outgoing link not connected this long after its creation is closed.
  static constexpr uint64_t kUnconnectedLimitMs = 5000;
  static constexpr int kMaxIncomingBeforeTrim = 5;
  // Discovery runs after a check that kept at most this many outgoing links.
  static constexpr int kDiscoverAtMostKept = 5;

  explicit TThreadCheckConnections(TNetData& netData) : netData_(netData) {}
  ~TThreadCheckConnections() override { StopAndWait(); }
  const char* ClassName() const override { return "TThreadCheckConnections"; }
  // One check (the thread runs it every second).
  void CheckConnections();

 protected:
  void BCExecute() override;

 private:
  TNetData& netData_;
};

class TNetClientsDestroyThread : public TDNThread {
 public:
  explicit TNetClientsDestroyThread(TNetData& netData) : netData_(netData) {}
  ~TNetClientsDestroyThread() override { StopAndWait(); }
  const char* ClassName() const override { return "TNetClientsDestroyThread"; }
  // Waits until a scan begun after this call found no link listed; false after maxWaitMs.
  bool WaitAllConnectionsTerminated(uint32_t maxWaitMs);

 protected:
  void BCExecute() override;

 private:
  TNetData& netData_;
  std::atomic<uint64_t> scansDone_{0};
  std::atomic<uint64_t> lastEmptyScan_{0};
};
