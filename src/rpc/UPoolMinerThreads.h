// The built-in CPU miner: it mines through the pool-mining protocol like any outside miner.
//
// TPoolMinerThread: keeps a TPoolMinerClient connected to a pool, turns each job into work for
//   its devices and submits their solutions. Made by Create (std::shared_ptr; it frees itself
//   once it has ended and nobody else holds it); it owns its registered devices and, when it
//   ends, stops them, ends their hashing and lets them go.
// TCustomMinerDeviceThread: the work and the statistics of one kind of hardware; registers
//   itself with its pool-miner thread. Shared (std::shared_ptr) between that thread and whoever
//   made it (the mine-coins window).
// TCPUDeviceThread: runs one TCPUOpenSSLMinerThread per wanted processor, each searching its own
//   slice of the nonce space in batches of 10000 hashes on the widened nonce kernels.
// TMinerHeaderFile: the file that holds the message of the last hit.
//
// Threads: the pool-miner thread (messages, connection changes, new work), the idle device
// threads, the hashing threads and the GUI thread (SetCPUs, SetPaused, the statistics). Locks,
// outermost first: a TCP client's "TNetTcpIpClient_Lock" (the connect event runs inside it),
// "TPoolMinerThread_DevicesList", "TCPUDeviceThread_CPUsThreads", one hashing thread's lock, a
// device's "TCustomMinerDeviceThread_LastStats"; a device's "TCustomMinerDeviceThread_Work" is
// a leaf. A hit is re-checked and submitted with no lock of the miner held, so a thread that
// joins hashing threads under the device list never waits for one that is submitting. Device
// events fire on the thread that caused them; receivers that touch windows hand over to the
// GUI thread without waiting.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/USha256Nonces.h"
#include "core/UThread.h"
#include "rpc/UPoolMinerClient.h"

struct TMinerStats {
  // Hashing threads.
  int32_t miners = 0;
  // Hashes.
  uint64_t rounds = 0;
  uint32_t hashingMs = 0;
  uint32_t totalMs = 0;
  // Hits found, and hits that failed the re-check.
  int32_t wins = 0;
  int32_t invalid = 0;

  bool operator==(const TMinerStats&) const = default;
};

class TCustomMinerDeviceThread;
class TCPUDeviceThread;

using TOnFoundNonce =
    std::function<void(TCustomMinerDeviceThread& sender, uint32_t timestamp, uint32_t nOnce)>;
using TMinerDeviceEvent = std::function<void(TCustomMinerDeviceThread& sender)>;

// The message of a proof-of-work digest: part1 + payload_start + part3 + timestamp + nonce (the
// last two u32 little-endian).
TRawBytes MinerWorkMessage(const TMinerValuesForWork& work, uint32_t timestamp, uint32_t nonce);
// Appends fill to payload_start until the digest's nonce lies in its last padded block at a
// multiple of 4 (as the nonce kernels need).
void PadPayloadForNonce(TMinerValuesForWork& work, char fill);

class TMinerHeaderFile {
 public:
  static constexpr char kDefaultPath[] = "header";
  // Replaces the file at path by message (a temporary file renamed over it), under one
  // process-wide mutex so that hits of several threads never mix. False with the reason in
  // error when the file cannot be written.
  static bool Write(const std::string& path, const TRawBytes& message, std::string& error);
};

class TPoolMinerThread : public TDNThread {
 public:
  static constexpr uint32_t kDefaultRetryWaitMs = 5000;

  // Makes the thread for host and port and starts it; it frees itself after its body has ended
  // once no other reference is left. To stop mining, Terminate() the device and this thread and
  // drop the references (or WaitFor() this thread): when it ends it disconnects, stops its
  // devices and their hashing threads, and lets them go.
  static std::shared_ptr<TPoolMinerThread> Create(const std::string& host, uint16_t port,
                                                  uint32_t retryWaitMs = kDefaultRetryWaitMs);
  // The built-in miner: the node's own pool-mining server at 127.0.0.1, on the port of the
  // parameter "JSONRPCMinerServerPort" (kDefaultMinerServerPort unless set).
  static std::shared_ptr<TPoolMinerThread> CreateBuiltIn(uint16_t minerServerPort);
  ~TPoolMinerThread() override;

  const char* ClassName() const override { return "TPoolMinerThread"; }

  // The last work received from the pool.
  TMinerValuesForWork GlobalMinerValuesForWork() const;
  bool ClientConnected() const;
  std::string RemoteAddressText() const;
  // The registered devices now.
  std::vector<std::shared_ptr<TCustomMinerDeviceThread>> Devices();

  // Logs the hit and submits it with the work it was found on.
  void SubmitFoundNonce(const TMinerValuesForWork& work, uint32_t timestamp, uint32_t nonce);

 protected:
  void BCExecute() override;

 private:
  friend class TCustomMinerDeviceThread;
  struct TPrivate {
    explicit TPrivate() = default;
  };

 public:
  TPoolMinerThread(TPrivate, const std::string& host, uint16_t port, uint32_t retryWaitMs);

 private:
  void Converse();
  void WaitBeforeRetry();
  void StopDevices();
  void ClientConnectionChanged(bool connected);
  // Every device's StateChanged, under the device list lock.
  void DevicesStateChanged();
  void ClientValuesChanged(TPoolMinerClient& client);
  // Called by a device being made; a device that comes after this thread ended never mines.
  void RegisterDevice(const std::shared_ptr<TCustomMinerDeviceThread>& device);

  const uint32_t retryWaitMs_;
  bool devicesStopped_ = false;  // under the device list lock
  TDNThreadList<std::shared_ptr<TCustomMinerDeviceThread>> devices_{"TPoolMinerThread_DevicesList"};
  mutable std::mutex globalWorkMutex_;  // a leaf
  TMinerValuesForWork globalMinerValuesForWork_;
  // Declared last: gone first, with its I/O thread, whose events reach the members above.
  std::shared_ptr<TPoolMinerClient> client_;
};

class TCustomMinerDeviceThread : public TDNThread {
 public:
  ~TCustomMinerDeviceThread() override;

  // Stores the work, pads payload_start with blanks for the nonce kernels, logs it and fires
  // OnMinerValuesChanged.
  virtual void SetMinerValuesForWork(const TMinerValuesForWork& work);
  // Fires OnStateChanged.
  virtual void StateChanged();
  // Adds one finished batch to the 10-second window and to the totals.
  virtual void UpdateStats(const TMinerStats& stats);
  virtual std::string DeviceName() const = 0;
  virtual std::string DeviceStatus() const = 0;

  TMinerValuesForWork MinerValuesForWork() const;
  bool IsMining() const { return isMining_.load(); }
  bool Paused() const { return paused_.load(); }
  // Pausing adds the time since the last resume to the totals' milliseconds.
  void SetPaused(bool paused);
  // Re-checks a hit on the current work: an invalid one is counted and logged, a valid one is
  // submitted and fires OnFoundNonce.
  void FoundNonce(uint32_t timestamp, uint32_t nonce);
  // The last 10 seconds, and everything since creation (with the time since the last resume).
  TMinerStats LastStats() const;
  TMinerStats TotalStats() const;

  // Set before mining starts; they fire on the thread that caused them.
  void SetOnFoundNonce(TOnFoundNonce handler);
  void SetOnMinerValuesChanged(TMinerDeviceEvent handler);
  void SetOnStateChanged(TMinerDeviceEvent handler);

 protected:
  explicit TCustomMinerDeviceThread(const std::shared_ptr<TPoolMinerThread>& poolMinerThread);
  void SetIsMining(bool mining);
  // Whether the pool-miner thread is there and its client connected.
  bool PoolConnected() const;
  // Called by the pool-miner thread when it ends: no more mining, ever.
  virtual void EndMining();
  // Registers with the pool-miner thread and starts (the second half of making a device).
  static void Register(const std::shared_ptr<TCustomMinerDeviceThread>& device);

 private:
  friend class TPoolMinerThread;
  struct TStatsEntry {
    uint32_t startTick;
    TMinerStats stats;
  };
  void FireStateChanged();
  void Released() { released_.store(true); }

  std::atomic<bool> isMining_{false};
  std::atomic<bool> paused_{true};
  std::atomic<bool> released_{false};
  mutable std::mutex eventsMutex_;  // a leaf: guards the three handlers
  TOnFoundNonce onFoundNonce_;
  TMinerDeviceEvent onMinerValuesChanged_;
  TMinerDeviceEvent onStateChanged_;
  mutable TDNCriticalSection statsLock_{"TCustomMinerDeviceThread_LastStats"};
  std::deque<TStatsEntry> lastStatsEntries_;  // oldest start first
  uint64_t windowRounds_ = 0;                 // sums over lastStatsEntries_
  int64_t windowWins_ = 0;
  uint32_t resumedTick_ = 0;
  TMinerStats totalStats_;
  TMinerStats lastStats_;
  std::weak_ptr<TPoolMinerThread> poolMinerThread_;
  mutable TDNCriticalSection workLock_{"TCustomMinerDeviceThread_Work"};
  TMinerValuesForWork minerValuesForWork_;
};

// One hashing thread of the CPU device: hashes its nonce range of the device's message in
// batches of 10000, a new timestamp each batch. Owned and joined by its device; started at once.
class TCPUOpenSSLMinerThread final : public TDNThread {
 public:
  static constexpr uint32_t kBatchHashes = 10000;

  explicit TCPUOpenSSLMinerThread(TCPUDeviceThread& device);
  ~TCPUOpenSSLMinerThread() override;
  const char* ClassName() const override { return "TCPUOpenSSLMinerThread"; }

  // Waits for the running batch to end, then takes the work for the next one: the message (its
  // last 8 bytes are overwritten), the pool's timestamp, the target and the nonces first..last.
  void SetWork(const TRawBytes& message, uint32_t poolTimestamp, const TRawBytes& targetPow,
               uint32_t nonceStart, uint32_t nonceEnd);
  uint32_t NonceStart() const;
  uint32_t NonceEnd() const;

 protected:
  void BCExecute() override;

 private:
  struct TBatch;
  void HashBatch();
  // Releases the lock while the device re-checks and submits a hit; false when told to stop.
  bool ReportHit(uint32_t timestamp, uint32_t nonce);

  TCPUDeviceThread& device_;
  // Holds lock_ for the caller, ahead of the hashing thread's next batch.
  class TTurn;
  mutable TDNCriticalSection lock_{"TCPUOpenSSLMinerThread_Lock"};
  // Callers waiting for lock_; the hashing thread lets them in before its next batch (a mutex
  // alone would hand it straight back to the thread that releases it).
  mutable std::atomic<int> waiters_{0};
  // Under lock_:
  TRawBytes message_;
  uint32_t poolTimestamp_ = 0;
  TSha256HashState targetWords_{};
  bool hasTarget_ = false;
  uint32_t nonceStart_ = 0;
  uint32_t nonceEnd_ = 0xFFFFFFFF;
  uint64_t workGeneration_ = 0;
  // The hashing thread's own:
  uint32_t nonce_ = 0;
  uint64_t hasherGeneration_ = UINT64_MAX;
  std::unique_ptr<TSha256NonceHasher> hasher_;
};

class TCPUDeviceThread : public TCustomMinerDeviceThread {
 public:
  // Makes a paused device with the work, registers it with the pool-miner thread and starts it.
  static std::shared_ptr<TCPUDeviceThread> Create(
      const std::shared_ptr<TPoolMinerThread>& poolMinerThread, const TMinerValuesForWork& work);
  ~TCPUDeviceThread() override;

  const char* ClassName() const override { return "TCPUDeviceThread"; }

  // The wanted number of hashing threads: 0 below 0, the processor count above it.
  void SetCPUs(int cpus);
  int CPUs() const { return cpusCount_.load(); }
  // The processors this process may run on (at least 1).
  static int ProcessorCount();
  // The hashing threads now, and their nonce ranges in order.
  int HashingThreadCount();
  std::vector<std::pair<uint32_t, uint32_t>> NonceRanges();
  // The file rewritten after each hit ("header" in the working directory by default).
  void SetHeaderFilePath(std::string path);
  std::string HeaderFilePath() const;
  // The nonce kernel of the hashing threads made afterwards (nullptr: the default one).
  void SetNonceKernel(const TSha256NonceKernel* kernel) { kernel_.store(kernel); }
  const TSha256NonceKernel* NonceKernel() const { return kernel_.load(); }

  void SetMinerValuesForWork(const TMinerValuesForWork& work) override;
  void StateChanged() override;
  std::string DeviceName() const override;
  std::string DeviceStatus() const override;

 protected:
  void BCExecute() override;
  void EndMining() override;

 private:
  struct TPrivate {
    explicit TPrivate() = default;
  };

 public:
  TCPUDeviceThread(TPrivate, const std::shared_ptr<TPoolMinerThread>& poolMinerThread);

 private:
  friend class TCPUOpenSSLMinerThread;
  // Brings the hashing threads to the wanted count (0 without work, paused or disconnected);
  // true when the count changed (the work was then handed out afresh).
  bool AdjustCPUThreads();
  // Hands the work to every hashing thread with its slice of the nonces; under the list lock.
  void DistributeWork(const TMinerValuesForWork& work);

  std::atomic<int> cpusCount_{0};
  std::atomic<bool> ended_{false};
  std::atomic<const TSha256NonceKernel*> kernel_{nullptr};
  mutable std::mutex headerPathMutex_;  // a leaf
  std::string headerFilePath_{TMinerHeaderFile::kDefaultPath};
  TDNThreadList<std::unique_ptr<TCPUOpenSSLMinerThread>> cpusThreads_{
      "TCPUDeviceThread_CPUsThreads"};
};
