/*
 * Runs pool mining on three levels of threads: one holds the pool connection, one stands for each
 * device, and the CPU device's hashing threads search for nonces. Work comes down from the client
 * through ClientValuesChanged to each registered device, which stores it and deals out separate
 * nonce ranges. A hit goes back up through ReportHit and FoundNonce, where it is checked again
 * before SubmitFoundNonce sends it. The number of hashing threads follows the work, the pause
 * state and the connection, and AdjustCPUThreads settles it. Code on a hashing thread must not
 * adjust these threads, because that waits for them to end.
 */
#include "rpc/UPoolMinerThreads.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "core/UCrypto.h"
#include "core/ULog.h"
#include "core/UNonceSearch.h"
#include "core/USha256.h"
#include "core/UStreams.h"
#include "core/UTime.h"

namespace {

std::string Hex8(uint32_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text(8, '0');
  for (int i = 7; i >= 0; --i) {
    text[static_cast<size_t>(i)] = kDigits[value & 0xF];
    value >>= 4;
  }
  return text;
}

void Log(TLogType type, const char* sender, const std::string& text) {
  TLog::BroadcastLog(type, sender, text);
}

// Puts timestamp and nonce, lowest byte first, over the last eight bytes. A message shorter than
// eight bytes would make the offset wrap round; HashBatch searches only messages longer than that.
void OverwriteTrailer(TRawBytes& message, uint32_t timestamp, uint32_t nonce) {
  const size_t at = message.size() - 8;
  for (int i = 0; i < 4; ++i) {
    message[at + static_cast<size_t>(i)] = static_cast<char>(timestamp >> (8 * i));
    message[at + 4 + static_cast<size_t>(i)] = static_cast<char>(nonce >> (8 * i));
  }
}

// True on a hashing thread: a connection change seen there (a send that overflowed closes the
// link) is left to the pool-miner thread, since adjusting the hashing threads joins them.
thread_local bool tOnHashingThread = false;

// Releases a held lock for its own life and takes it again, also on an exception.
class TLockRelease {
 public:
  explicit TLockRelease(TDNCriticalSection& lock) : lock_(lock) { lock_.Release(); }
  ~TLockRelease() { lock_.Acquire(); }
  TLockRelease(const TLockRelease&) = delete;
  TLockRelease& operator=(const TLockRelease&) = delete;

 private:
  TDNCriticalSection& lock_;
};

}  // namespace

// The order of the parts must match the message DistributeWork builds, since FoundNonce hashes
// this one to check a hit found in the other.
TRawBytes MinerWorkMessage(const TMinerValuesForWork& work, uint32_t timestamp, uint32_t nonce) {
  TRawBytes message = work.part1 + work.payload_start + work.part3;
  AppendUInt32(message, timestamp);
  AppendUInt32(message, nonce);
  return message;
}

// Lengthens the payload until NonceFitsLastChunk accepts the whole message; the 8 stands for the
// timestamp and nonce still to come. Work that already fits is left as it is, so padding twice
// adds nothing the second time.
void PadPayloadForNonce(TMinerValuesForWork& work, char fill) {
  int position = 0;
  while (!NonceFitsLastChunk(work.part1.size() + work.payload_start.size() + work.part3.size() + 8,
                             position)) {
    work.payload_start.push_back(fill);
  }
}

bool TMinerHeaderFile::Write(const std::string& path, const TRawBytes& message,
                             std::string& error) {
  static std::mutex writeMutex;
  std::lock_guard guard(writeMutex);
  try {
    TFileUtil::WriteFileAtomically(path, message, 0644);
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

// ---- TPoolMinerThread ----

std::shared_ptr<TPoolMinerThread> TPoolMinerThread::CreateBuiltIn(uint16_t minerServerPort) {
  return Create(kBuiltInMinerHost, minerServerPort);
}

std::shared_ptr<TPoolMinerThread> TPoolMinerThread::Create(const std::string& host, uint16_t port,
                                                           uint32_t retryWaitMs) {
  auto thread = std::make_shared<TPoolMinerThread>(TPrivate{}, host, port, retryWaitMs);
  TDNThread::StartFreeOnTerminate(thread);
  return thread;
}

TPoolMinerThread::TPoolMinerThread(TPrivate, const std::string& host, uint16_t port,
                                   uint32_t retryWaitMs)
    : retryWaitMs_(retryWaitMs), client_(std::make_shared<TPoolMinerClient>()) {
  client_->SetRemoteHost(host);
  client_->SetRemotePort(port);
  client_->SetOnMinerValuesChanged(
      [this](TPoolMinerClient& client) { ClientValuesChanged(client); });
  client_->SetOnConnect([this](TNetTcpIpClient&) { ClientConnectionChanged(true); });
  client_->SetOnDisconnect([this](TNetTcpIpClient&) { ClientConnectionChanged(false); });
}

TPoolMinerThread::~TPoolMinerThread() {
  // The thread ends first so that it cannot reconnect or pass on work while the devices stop.
  StopAndWait();
  StopDevices();
  client_->Discconnect();
}

TMinerValuesForWork TPoolMinerThread::GlobalMinerValuesForWork() const {
  std::lock_guard guard(globalWorkMutex_);
  return globalMinerValuesForWork_;
}

bool TPoolMinerThread::ClientConnected() const {
  return client_->Connected();
}

std::string TPoolMinerThread::RemoteAddressText() const {
  return client_->RemoteAddressText();
}

std::vector<std::shared_ptr<TCustomMinerDeviceThread>> TPoolMinerThread::Devices() {
  TDNListGuard devices(devices_);
  return *devices;
}

void TPoolMinerThread::SubmitFoundNonce(const TMinerValuesForWork& work, uint32_t timestamp,
                                        uint32_t nonce) {
  Log(TLogType::ltinfo, ClassName(),
      "FOUND VALID NONCE!!! Timestamp:" + std::to_string(timestamp) +
          " Nonce:" + std::to_string(nonce));
  // The payload sent is the padded one that was hashed; the pool's shorter original would give
  // another hash.
  client_->SubmitSolution(work, work.payload_start, timestamp, nonce);
}

void TPoolMinerThread::BCExecute() {
  try {
    while (!Terminated()) {
      if (client_->Connected()) {
        Converse();
      } else {
        SetDebugStep("Connecting");
        if (client_->Connect()) {
          Log(TLogType::ltinfo, ClassName(), "Starting connection to " + RemoteAddressText());
        }
      }
      WaitBeforeRetry();
    }
  } catch (...) {
    client_->Discconnect();
    StopDevices();
    throw;
  }
  client_->Discconnect();
  StopDevices();
}

void TPoolMinerThread::Converse() {
  SetDebugStep("Processing");
  client_->SendRequest("miner-notify", nullptr, TDNJSONScalar(client_->NewRequestId()));
  while (!Terminated() && client_->Connected()) {
    TDNJSONObject message;
    std::string method;
    if (client_->ProcessBuffer(this, 1000, true, method, message)) {
      client_->ProcessReceivedJSON(message, method);
    }
  }
  client_->Discconnect();
  DevicesStateChanged();  // also when the link ended on a hashing thread
}

void TPoolMinerThread::WaitBeforeRetry() {
  SetDebugStep("Waiting");
  // Waits in slices so that termination is noticed soon: 120 ms become 50, 50 and 20.
  for (uint32_t waited = 0; waited < retryWaitMs_ && !Terminated(); waited += 50) {
    SleepUnlessTerminated(std::min<uint32_t>(50, retryWaitMs_ - waited));
  }
}

void TPoolMinerThread::StopDevices() {
  std::vector<std::shared_ptr<TCustomMinerDeviceThread>> devices;
  {
    TDNListGuard list(devices_);
    // Set under the same lock as the swap: a device registering meanwhile is either in the swapped
    // list or sees the flag and is released. Set apart, one could slip in and never be stopped.
    devicesStopped_ = true;
    devices.swap(*list);
  }
  // Last registered first; no miner lock is held while devices end.
  for (auto it = devices.rbegin(); it != devices.rend(); ++it) {
    (*it)->Released();
    (*it)->StopAndWait();
    (*it)->EndMining();
  }
}

void TPoolMinerThread::RegisterDevice(const std::shared_ptr<TCustomMinerDeviceThread>& device) {
  TDNListGuard devices(devices_);
  if (devicesStopped_) {
    device->Released();  // this thread has ended: the device never mines
    return;
  }
  devices->push_back(device);
}

void TPoolMinerThread::ClientConnectionChanged(bool connected) {
  const std::string value = connected ? "1" : "0";
  Log(TLogType::ltinfo, ClassName(), "Connection state changed. New Value:" + value);
  if (!tOnHashingThread) DevicesStateChanged();
  Log(TLogType::ltinfo, ClassName(), "Pool Miner Client Connection changed to: " + value);
}

void TPoolMinerThread::DevicesStateChanged() {
  // The list stays locked while devices may wait for hashing threads to end, so nothing that runs
  // on a hashing thread may take this lock.
  TDNListGuard devices(devices_);
  for (const auto& device : *devices) device->StateChanged();
}

void TPoolMinerThread::ClientValuesChanged(TPoolMinerClient& client) {
  const TMinerValuesForWork work = client.MinerValuesForWork();
  {
    std::lock_guard guard(globalWorkMutex_);
    globalMinerValuesForWork_ = work;
  }
  Log(TLogType::ltupdate, ClassName(),
      "New miner values. Block " + std::to_string(work.block) + " Target " + Hex8(work.target) +
          " Payload " + work.payload_start);
  TDNListGuard devices(devices_);
  for (const auto& device : *devices) {
    TMinerValuesForWork padded = work;
    PadPayloadForNonce(padded, '-');
    device->SetMinerValuesForWork(padded);
  }
}

// ---- TCustomMinerDeviceThread ----

TCustomMinerDeviceThread::TCustomMinerDeviceThread(
    const std::shared_ptr<TPoolMinerThread>& poolMinerThread)
    : poolMinerThread_(poolMinerThread) {}

TCustomMinerDeviceThread::~TCustomMinerDeviceThread() {
  StopAndWait();
}

void TCustomMinerDeviceThread::Register(const std::shared_ptr<TCustomMinerDeviceThread>& device) {
  if (auto owner = device->poolMinerThread_.lock()) {
    owner->RegisterDevice(device);
  } else {
    device->Released();
  }
  device->Start();
}

void TCustomMinerDeviceThread::SetMinerValuesForWork(const TMinerValuesForWork& work) {
  TMinerValuesForWork padded = work;
  PadPayloadForNonce(padded, ' ');
  {
    TDNLockGuard guard(workLock_);
    minerValuesForWork_ = padded;
  }
  Log(TLogType::ltinfo, ClassName(),
      "Updated MinerValuesForWork: Target:" + Hex8(padded.target) +
          " Payload:" + padded.payload_start);
  TMinerDeviceEvent handler;
  {
    std::lock_guard guard(eventsMutex_);
    // Copied so that the handler runs without eventsMutex_ and may itself call the setters that
    // lock it.
    handler = onMinerValuesChanged_;
  }
  if (handler) handler(*this);
}

TMinerValuesForWork TCustomMinerDeviceThread::MinerValuesForWork() const {
  TDNLockGuard guard(workLock_);
  return minerValuesForWork_;
}

void TCustomMinerDeviceThread::StateChanged() {
  FireStateChanged();
}

void TCustomMinerDeviceThread::FireStateChanged() {
  TMinerDeviceEvent handler;
  {
    std::lock_guard guard(eventsMutex_);
    handler = onStateChanged_;
  }
  if (handler) handler(*this);
}

void TCustomMinerDeviceThread::SetIsMining(bool mining) {
  if (isMining_.exchange(mining) != mining) FireStateChanged();
}

bool TCustomMinerDeviceThread::PoolConnected() const {
  if (released_.load()) return false;
  const auto owner = poolMinerThread_.lock();
  return owner != nullptr && owner->ClientConnected();
}

void TCustomMinerDeviceThread::EndMining() {}

// Active time is counted per stretch between resume and pause: resumed at tick 1000 and paused at
// 6000 adds 5000 ms to both totals. A repeated call changes nothing, so no stretch is added twice.
void TCustomMinerDeviceThread::SetPaused(bool paused) {
  {
    TDNLockGuard guard(statsLock_);
    if (paused_.load() == paused) return;
    const uint32_t now = GetTickCount();
    if (paused) {
      const uint32_t resumed = TicksElapsed(resumedTick_, now);
      totalStats_.hashingMs += resumed;
      totalStats_.totalMs += resumed;
    } else {
      resumedTick_ = now;
    }
    // Stored under statsLock_, so TotalStats cannot see the stretch both in the totals and as
    // still running.
    paused_.store(paused);
  }
  // Called after statsLock_ is free: a CPU device waits here for its hashing threads, and their
  // UpdateStats needs that lock.
  StateChanged();
}

// Runs on a hashing thread and checks the hit against the device's present work, not the work it
// was searched with. If new work arrived in between, the hash will as a rule not fit and the hit
// counts as invalid instead of going to the pool.
void TCustomMinerDeviceThread::FoundNonce(uint32_t timestamp, uint32_t nonce) {
  const TMinerValuesForWork work = MinerValuesForWork();
  const TRawBytes proofOfWork = TCrypto::DoubleSha256(MinerWorkMessage(work, timestamp, nonce));
  if (work.target_pow.size() != 32 ||
      std::memcmp(proofOfWork.data(), work.target_pow.data(), 32) > 0) {
    {
      TDNLockGuard guard(statsLock_);
      ++totalStats_.invalid;
    }
    Log(TLogType::lterror, ClassName(),
        "Invalid Double Sha256 found. Timestamp " + Hex8(timestamp) + " nOnce " + Hex8(nonce) +
            " DSHA256 " + TCrypto::ToHexaString(proofOfWork) + " Valid POW " +
            TCrypto::ToHexaString(work.target_pow));
    return;
  }
  if (!released_.load()) {
    if (auto owner = poolMinerThread_.lock()) owner->SubmitFoundNonce(work, timestamp, nonce);
  }
  // Fires for each valid hit, also when a released device or a missing owner kept it from being
  // sent.
  TOnFoundNonce handler;
  {
    std::lock_guard guard(eventsMutex_);
    handler = onFoundNonce_;
  }
  if (handler) handler(*this, timestamp, nonce);
}

void TCustomMinerDeviceThread::UpdateStats(const TMinerStats& stats) {
  TDNLockGuard guard(statsLock_);
  const uint32_t now = GetTickCount();
  // The start is worked out backwards: a batch of 300 ms reported at tick 5000 began at 4700.
  // Unsigned arithmetic keeps this right when the tick counter wraps.
  const TStatsEntry entry{now - stats.totalMs, stats};
  // Kept in order of start: a batch of another thread may have started a little earlier.
  auto at = lastStatsEntries_.end();
  // With starts 4700 and 4800 in the list, a batch begun at 4750 goes between them. The front must
  // be the oldest, as the trimming below stops at the first entry young enough.
  while (at != lastStatsEntries_.begin() &&
         TicksElapsed(std::prev(at)->startTick, now) < TicksElapsed(entry.startTick, now)) {
    --at;
  }
  lastStatsEntries_.insert(at, entry);
  windowRounds_ += stats.rounds;
  windowWins_ += stats.wins;
  constexpr uint32_t kWindowMs = 10000;
  // An entry exactly 10000 ms old stays. A batch that itself took longer is dropped at once, which
  // can leave the list empty.
  while (!lastStatsEntries_.empty() &&
         TicksElapsed(lastStatsEntries_.front().startTick, now) > kWindowMs) {
    windowRounds_ -= lastStatsEntries_.front().stats.rounds;
    windowWins_ -= lastStatsEntries_.front().stats.wins;
    lastStatsEntries_.pop_front();
  }
  lastStats_ = TMinerStats{};
  lastStats_.rounds = windowRounds_;
  lastStats_.wins = static_cast<int32_t>(windowWins_);
  if (!lastStatsEntries_.empty()) {
    const TStatsEntry& newest = lastStatsEntries_.back();
    // Threads overlap, so their times are not added up. Starts at 1000 and 4000 with 200 ms of
    // hashing in the newest give 3000 + 200 = 3200 ms.
    const uint32_t span = TicksElapsed(lastStatsEntries_.front().startTick, newest.startTick);
    lastStats_.hashingMs = span + newest.stats.hashingMs;
    lastStats_.totalMs = span + newest.stats.totalMs;
  }
  lastStats_.miners = stats.miners;
  totalStats_.miners = std::max(totalStats_.miners, stats.miners);
  // Times are left out here, as SetPaused and TotalStats count them by the clock.
  totalStats_.rounds += stats.rounds;
  totalStats_.wins += stats.wins;
}

TMinerStats TCustomMinerDeviceThread::LastStats() const {
  TDNLockGuard guard(statsLock_);
  return lastStats_;
}

TMinerStats TCustomMinerDeviceThread::TotalStats() const {
  TDNLockGuard guard(statsLock_);
  TMinerStats totals = totalStats_;
  if (!paused_.load()) {
    const uint32_t resumed = TicksElapsed(resumedTick_, GetTickCount());
    totals.hashingMs += resumed;
    totals.totalMs += resumed;
  }
  return totals;
}

void TCustomMinerDeviceThread::SetOnFoundNonce(TOnFoundNonce handler) {
  std::lock_guard guard(eventsMutex_);
  onFoundNonce_ = std::move(handler);
}

void TCustomMinerDeviceThread::SetOnMinerValuesChanged(TMinerDeviceEvent handler) {
  std::lock_guard guard(eventsMutex_);
  onMinerValuesChanged_ = std::move(handler);
}

void TCustomMinerDeviceThread::SetOnStateChanged(TMinerDeviceEvent handler) {
  std::lock_guard guard(eventsMutex_);
  onStateChanged_ = std::move(handler);
}

// ---- TCPUDeviceThread ----

std::shared_ptr<TCPUDeviceThread> TCPUDeviceThread::Create(
    const std::shared_ptr<TPoolMinerThread>& poolMinerThread, const TMinerValuesForWork& work) {
  auto device = std::make_shared<TCPUDeviceThread>(TPrivate{}, poolMinerThread);
  // Given before registering, so that a newer job from the pool thread cannot be overwritten by
  // this one.
  device->SetMinerValuesForWork(work);
  Register(device);
  return device;
}

TCPUDeviceThread::TCPUDeviceThread(TPrivate,
                                   const std::shared_ptr<TPoolMinerThread>& poolMinerThread)
    : TCustomMinerDeviceThread(poolMinerThread) {}

TCPUDeviceThread::~TCPUDeviceThread() {
  StopAndWait();
  // Hashing threads hold a reference to this device, so they must be gone before its members are.
  EndMining();
}

int TCPUDeviceThread::ProcessorCount() {
  return AffinityProcessorCount();
}

void TCPUDeviceThread::BCExecute() {
  while (!Terminated()) SleepUnlessTerminated(100);
}

void TCPUDeviceThread::EndMining() {
  // Set first, so that AdjustCPUThreads wants no threads whatever the work and connection say, now
  // and in later calls.
  ended_.store(true);
  AdjustCPUThreads();
}

void TCPUDeviceThread::SetCPUs(int cpus) {
  const int processors = ProcessorCount();
  const int wanted = std::clamp(cpus, 0, processors);
  if (cpusCount_.exchange(wanted) == wanted) return;
  AdjustCPUThreads();
}

int TCPUDeviceThread::HashingThreadCount() {
  TDNListGuard threads(cpusThreads_);
  return static_cast<int>(threads->size());
}

std::vector<std::pair<uint32_t, uint32_t>> TCPUDeviceThread::NonceRanges() {
  TDNListGuard threads(cpusThreads_);
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  // Start and end are read in two steps, yet belong together, because DistributeWork needs the
  // list lock held here before it changes them.
  for (const auto& thread : *threads) ranges.emplace_back(thread->NonceStart(), thread->NonceEnd());
  return ranges;
}

void TCPUDeviceThread::SetHeaderFilePath(std::string path) {
  std::lock_guard guard(headerPathMutex_);
  headerFilePath_ = std::move(path);
}

std::string TCPUDeviceThread::HeaderFilePath() const {
  std::lock_guard guard(headerPathMutex_);
  return headerFilePath_;
}

void TCPUDeviceThread::SetMinerValuesForWork(const TMinerValuesForWork& work) {
  TCustomMinerDeviceThread::SetMinerValuesForWork(work);
  // Held over both steps, so the thread list cannot change between them; the calls lock it again,
  // so the lock must allow the same thread to re-enter. AdjustCPUThreads has already dealt out the
  // work when it answers true.
  TDNListGuard threads(cpusThreads_);
  if (!AdjustCPUThreads()) DistributeWork(MinerValuesForWork());
}

void TCPUDeviceThread::StateChanged() {
  AdjustCPUThreads();
  TCustomMinerDeviceThread::StateChanged();
}

std::string TCPUDeviceThread::DeviceName() const {
  return "CPU miner with " + std::to_string(CPUs()) + " (" + std::to_string(ProcessorCount()) +
         " CPU's available)";
}

std::string TCPUDeviceThread::DeviceStatus() const {
  if (Paused()) return "CPU miner is paused";
  return "CPU miner is active for " + std::to_string(CPUs()) + " CPU's";
}

bool TCPUDeviceThread::AdjustCPUThreads() {
  const TMinerValuesForWork work = MinerValuesForWork();
  size_t wanted = static_cast<size_t>(std::max(0, CPUs()));
  if (ended_.load() || work.part1.empty() || work.target_pow.size() != 32 || Paused() ||
      !PoolConnected()) {
    wanted = 0;
  }
  bool changed = false;
  {
    TDNListGuard threads(cpusThreads_);
    if (threads->size() != wanted) {
      changed = true;
      while (threads->size() < wanted) {
        // The thread starts at once but idles on its empty message until DistributeWork below.
        threads->push_back(std::make_unique<TCPUOpenSSLMinerThread>(*this));
      }
      while (threads->size() > wanted) {
        threads->back()->StopAndWait();
        threads->pop_back();
      }
      DistributeWork(work);
    }
  }
  SetIsMining(wanted > 0);
  return changed;
}

void TCPUDeviceThread::DistributeWork(const TMinerValuesForWork& work) {
  TDNListGuard threads(cpusThreads_);
  if (threads->empty()) return;
  // The eight characters only hold the place of the timestamp and nonce, which are filled in while
  // hashing.
  const TRawBytes message = work.part1 + work.payload_start + work.part3 + "00000000";
  // Four threads get 1073741823 nonces each: 0 to 1073741822, then from 1073741823 on. Division
  // rounds down, so ranges never overlap and a few of the highest nonces go unused. The empty
  // check above also prevents a division by zero.
  const uint32_t share = 0xFFFFFFFFu / static_cast<uint32_t>(threads->size());
  uint32_t start = 0;
  for (const auto& thread : *threads) {
    const uint32_t end = start + share - 1;
    thread->SetWork(message, work.timestamp, work.target_pow, start, end);
    start = end + 1;
  }
}

// ---- TCPUOpenSSLMinerThread ----

class TCPUOpenSSLMinerThread::TTurn {
 public:
  explicit TTurn(const TCPUOpenSSLMinerThread& thread) : thread_(thread) {
    // Counted before waiting: BCExecute sees the waiter and yields between batches. Otherwise it
    // could take the lock back at once, time after time, and keep new work out.
    ++thread_.waiters_;
    thread_.lock_.Acquire();
    --thread_.waiters_;
  }
  ~TTurn() { thread_.lock_.Release(); }
  TTurn(const TTurn&) = delete;
  TTurn& operator=(const TTurn&) = delete;

 private:
  const TCPUOpenSSLMinerThread& thread_;
};

TCPUOpenSSLMinerThread::TCPUOpenSSLMinerThread(TCPUDeviceThread& device) : device_(device) {
  Start();
}

TCPUOpenSSLMinerThread::~TCPUOpenSSLMinerThread() {
  StopAndWait();
}

// Waits until the current batch ends or gives up the lock to report a hit. nonce_ stays as it is,
// since HashBatch moves it when it lies outside the new range.
void TCPUOpenSSLMinerThread::SetWork(const TRawBytes& message, uint32_t poolTimestamp,
                                     const TRawBytes& targetPow, uint32_t nonceStart,
                                     uint32_t nonceEnd) {
  TTurn turn(*this);
  message_ = message;
  poolTimestamp_ = poolTimestamp;
  hasTarget_ = targetPow.size() == 32;
  if (hasTarget_) targetWords_ = Sha256WordsFromRaw(targetPow);
  nonceStart_ = nonceStart;
  nonceEnd_ = nonceEnd;
  // Tells HashBatch to build a new hasher, and to leave a batch that was reporting a hit
  // meanwhile.
  ++workGeneration_;
}

uint32_t TCPUOpenSSLMinerThread::NonceStart() const {
  TTurn turn(*this);
  return nonceStart_;
}

uint32_t TCPUOpenSSLMinerThread::NonceEnd() const {
  TTurn turn(*this);
  return nonceEnd_;
}

void TCPUOpenSSLMinerThread::BCExecute() {
  SetDebugStep("Hashing");
  tOnHashingThread = true;
  while (!Terminated()) {
    if (device_.Paused()) {
      SleepUnlessTerminated(1);
      continue;
    }
    if (waiters_.load() > 0) {
      std::this_thread::yield();
      continue;
    }
    HashBatch();
  }
}

void TCPUOpenSSLMinerThread::HashBatch() {
  TDNLockGuard guard(lock_);
  if (message_.size() <= 8 || !hasTarget_) {
    TLockRelease idle(lock_);
    SleepUnlessTerminated(1);
    return;
  }
  const uint32_t batchStart = GetTickCount();
  if (nonce_ < nonceStart_ || nonce_ > nonceEnd_) nonce_ = nonceStart_;
  uint32_t timestamp = UnivDateTimeToUnix();
  // A miner's time must lie above the pool's: with the pool at 1000 and the clock at 990, 1001 is
  // used.
  if (timestamp <= poolTimestamp_) timestamp = poolTimestamp_ + 1;
  if (hasherGeneration_ != workGeneration_) {
    hasher_ = std::make_unique<TSha256NonceHasher>(message_, device_.NonceKernel());
    hasherGeneration_ = workGeneration_;
  }
  hasher_->SetTimestamp(timestamp);
  const uint64_t generation = workGeneration_;

  const uint32_t hashingStart = GetTickCount();
  uint64_t hashed = 0;
  int32_t wins = 0;
  while (hashed < kBatchHashes) {
    // 64 bits, because the full range 0 to 4294967295 holds 4294967296 nonces, which 32 bits would
    // wrap to 0.
    const uint64_t toEnd = uint64_t{nonceEnd_} - nonce_ + 1;
    const uint64_t count = std::min<uint64_t>(kBatchHashes - hashed, toEnd);
    uint32_t hit = 0;
    TSha256HashState proofOfWork;
    const bool found = hasher_->FindNonce(nonce_, count, targetWords_, hit, proofOfWork);
    // A hit at 105 in a search begun at 100 counts six hashes, and the next search begins at 106.
    // At the end of the range it begins again at nonceStart_.
    const uint64_t done = found ? uint64_t{hit - nonce_} + 1 : count;
    hashed += done;
    nonce_ = done == toEnd ? nonceStart_ : nonce_ + static_cast<uint32_t>(done);
    if (!found) continue;
    // Stopped before this hit went out: the batch's earlier hits still count below.
    if (!ReportHit(timestamp, hit)) break;
    ++wins;
    if (workGeneration_ != generation) break;  // new work came while the lock was free
  }
  const uint32_t hashingEnd = GetTickCount();
  TMinerStats stats;
  stats.miners = device_.CPUs();
  stats.rounds = hashed;
  stats.hashingMs = TicksElapsed(hashingStart, hashingEnd);
  stats.totalMs = TicksElapsed(batchStart, GetTickCount());
  stats.wins = wins;
  device_.UpdateStats(stats);
}

bool TCPUOpenSSLMinerThread::ReportHit(uint32_t timestamp, uint32_t nonce) {
  if (Terminated()) return false;
  // Copied while locked, as SetWork may replace message_ once the lock is free.
  TRawBytes header = message_;
  OverwriteTrailer(header, timestamp, nonce);
  const std::string path = device_.HeaderFilePath();
  // FoundNonce sends to the network and runs handlers, and the file write may be slow; new work
  // must be able to get in meanwhile. The lock is back before HashBatch goes on.
  TLockRelease unlocked(lock_);
  device_.FoundNonce(timestamp, nonce);
  std::string error;
  if (!TMinerHeaderFile::Write(path, header, error)) {
    Log(TLogType::lterror, ClassName(), "Cannot write the file " + path + ": " + error);
  }
  return true;
}
