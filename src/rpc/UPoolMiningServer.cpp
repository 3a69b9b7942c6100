/*
 * Hands out candidate blocks to miners connected over JSON-RPC and turns a nonce they find into a
 * block on the node's chain. A background thread, node notifications and setting changes ask for a
 * fresh job; it is built from the pending operations, appended to jobs_ and pushed to the
 * connected miners. Every connection runs its own loop that reads messages and answers them, and a
 * submission is tried on the cached jobs from newest to oldest. Threads share jobs_ under its list
 * lock, the key, payload, clock and handler under settingsMutex_, and minerOperations_ under its
 * block lock.
 */
#include "rpc/UPoolMiningServer.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "chain/UOperation.h"
#include "core/UAccountComp.h"
#include "core/UCrypto.h"
#include "core/UExceptions.h"
#include "core/ULog.h"
#include "core/USafeBox.h"
#include "core/UTavrokProtocol.h"
#include "core/UTime.h"
#include "net/UNetData.h"
#include "net/UNode.h"

namespace {

constexpr const char* kSender = "TPoolMiningServer";
// TDateTime counts days, so a difference of two of them times this gives seconds: 0.001 days
// becomes 86.4 s.
constexpr double kPoolSecondsPerDay = 86400;

void Log(TLogType type, const std::string& text) {
  TLog::BroadcastLog(type, kSender, text);
}

std::string Hex(const TRawBytes& raw) {
  return TCrypto::ToHexaString(raw);
}

std::string PrintableText(const TRawBytes& raw) {
  return std::string(raw.begin(), raw.end());
}

// Lowest byte first: 0x01020304 is appended as 04 03 02 01. The bytes end up in the hashed work
// message, so another order would give another proof of work.
void AppendLittleEndian(TRawBytes& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// An id that is absent or is an object or array comes back as a null scalar, which
// HandleMinerMessage takes as a message whose sender expects no answer.
TDNJSONScalar IdOf(TDNJSONObject& message) {
  if (const TDNJSONNameValue* member = message.FindName("id")) {
    if (const auto* value = dynamic_cast<const TDNJSONVariantValue*>(member->Value()))
      return value->Value();
  }
  return TDNJSONScalar();
}

// Zero stands for an absent member, a nested value and one that does not convert, so a caller
// cannot tell these from a real 0.
int64_t Int64Member(TDNJSONObject& object, const std::string& name) {
  const TDNJSONNameValue* member = object.FindName(name);
  if (member == nullptr) return 0;
  const auto* value = dynamic_cast<const TDNJSONVariantValue*>(member->Value());
  if (value == nullptr) return 0;
  int64_t result = 0;
  return value->Value().ToInt64(result) ? result : 0;
}

}  // namespace

TNodePoolMiningLink::TNodePoolMiningLink(std::shared_ptr<TNode> node) : node_(std::move(node)) {}

TDNBank& TNodePoolMiningLink::Bank() {
  return node_->Bank();
}

TDNOperationsComp& TNodePoolMiningLink::PendingOperations() {
  return node_->Operations();
}

uint32_t TNodePoolMiningLink::NetworkAdjustedTime() {
  return node_->NetData()->NetworkAdjustedTime().AdjustedTime();
}

// The account data the node fills in is dropped; MinerSubmit reads the new block from the bank
// instead.
bool TNodePoolMiningLink::AddNewBlockChain(TDNOperationsComp& block, std::string& errors) {
  TBlockAccount added;
  return node_->AddNewBlockChain(nullptr, block, added, errors);
}

// Wakes every 100 ms to notice a stop request soon, but captures on each tenth wake, so about once
// a second.
void TPoolMiningServerThread::BCExecute() {
  int count = 0;
  while (!Terminated()) {
    SleepUnlessTerminated(100);
    if (++count % 10 != 0 || Terminated()) continue;
    // A failed capture is logged here so that the thread lives on and tries again about a second
    // later.
    try {
      server_.CaptureJobForMiners();
    } catch (const std::exception& e) {
      Log(TLogType::lterror,
          std::string("Error (Exception) Capturing job for miners: ") + e.what());
    }
  }
}

// The notifications and the thread come last because both lead to CaptureJobForMiners, which uses
// the members set up before them. HandleNewConnection relies on the client class set here: a
// connection of another class is dropped by its cast.
TPoolMiningServer::TPoolMiningServer(std::shared_ptr<TPoolMiningNodeLink> node)
    : node_(std::move(node)) {
  SetMaxConnections(kMaxMinerConnections);
  SetClientClass(&NetTcpIpClientClassOf<TJSONRPCTcpIpClient>);
  SetPort(kDefaultPort);
  minerOperations_ = std::make_unique<TDNOperationsComp>(&node_->Bank());
  nodeNotify_ = std::make_unique<TNodeNotifyEvents>();
  nodeNotify_->SetOnBlocksChanged([this](TNodeNotifyEvents&) { OnNodeBlocksChanged(); });
  nodeNotify_->SetOnOperationsChanged([this](TNodeNotifyEvents&) { OnNodeOperationsChanged(); });
  nodeNotify_->SetNode(TNode::ExistingNode());
  thread_ = std::make_unique<TPoolMiningServerThread>(*this);
  thread_->Start();
}

// The sources of capture calls go first, then the server, and the jobs and minerOperations_ after
// them, because captures and connections use both.
TPoolMiningServer::~TPoolMiningServer() {
  thread_.reset();
  nodeNotify_.reset();
  TNetTcpIpServer::SetActive(false);
  ClearJobs();
  minerOperations_.reset();
}

// Stopping blocks the caller until the connection loops have ended. They test Active() between
// reads of at most a second, so the base must be switched off before the wait.
void TPoolMiningServer::SetActive(bool active) {
  TNetTcpIpServer::SetActive(active);
  if (!active) WaitForAllClientsGone();
}

TECDSA_Public TPoolMiningServer::MinerAccountKey() const {
  std::lock_guard guard(settingsMutex_);
  return minerAccountKey_;
}

TRawBytes TPoolMiningServer::MinerPayload() const {
  std::lock_guard guard(settingsMutex_);
  return minerPayload_;
}

// Keys are compared in their raw form, and an unchanged key causes no capture. The lock ends
// before the capture because NewJob takes settingsMutex_ again to read the key. Jobs already in
// the list keep the key they were built with.
void TPoolMiningServer::SetMinerAccountKey(const TECDSA_Public& key) {
  const TRawBytes raw = TAccountComp::AccountKeyToRawString(key);
  {
    std::lock_guard guard(settingsMutex_);
    if (TAccountComp::AccountKeyToRawString(minerAccountKey_) == raw) return;
    minerAccountKey_ = key;
  }
  Log(TLogType::ltdebug, "Assigning Miner account key to: " + Hex(raw));
  CaptureJobForMiners();
}

void TPoolMiningServer::SetMinerPayload(const TRawBytes& payload) {
  {
    std::lock_guard guard(settingsMutex_);
    minerPayload_ = payload;
  }
  Log(TLogType::ltdebug, "Assigning Miner new Payload: " + Hex(payload));
  CaptureJobForMiners();
}

// Both values are in place before the single capture; calling the two setters in turn could build
// a job with the new key and the old payload.
void TPoolMiningServer::SetKeyAndPayload(const TECDSA_Public& key, const TRawBytes& payload) {
  {
    std::lock_guard guard(settingsMutex_);
    minerAccountKey_ = key;
    minerPayload_ = payload;
  }
  Log(TLogType::ltdebug,
      "Assigning Miner account key to: " + Hex(TAccountComp::AccountKeyToRawString(key)));
  Log(TLogType::ltdebug, "Assigning Miner new Payload: " + Hex(payload));
  CaptureJobForMiners();
}

void TPoolMiningServer::SetOnMinerNewBlockFound(TMinerNewBlockFoundEvent handler) {
  std::lock_guard guard(settingsMutex_);
  onMinerNewBlockFound_ = std::move(handler);
}

void TPoolMiningServer::SetClock(TClock clock) {
  std::lock_guard guard(settingsMutex_);
  clock_ = std::move(clock);
}

// The clock runs while settingsMutex_ is held, so it must be quick and must not call back into the
// settings methods.
TDateTime TPoolMiningServer::Now() const {
  std::lock_guard guard(settingsMutex_);
  return clock_ ? clock_() : NowLocalDateTime();
}

// The later of the two times, so a job does not ask for a time before the last block's: network
// time 1000 and last block 1005 give 1005.
uint32_t TPoolMiningServer::MinimumTimestamp() {
  return std::max(node_->NetworkAdjustedTime(), node_->Bank().LastOperationBlock().timestamp);
}

// Blocks are numbered from 0, so the count is also the number of the next block: with blocks 0 to
// 99 on the chain, 100 follows. Block 0 passes whatever the count.
bool TPoolMiningServer::FollowsLastBlock(const TOperationBlock& header) const {
  const uint32_t blocks = node_->Bank().BlocksCount();
  return header.block == 0 || header.block == blocks;
}

// Builds a job but does not list it; both callers hold the jobs_ lock and check FollowsLastBlock
// first. Key, payload and timestamp are set on the job's own copy, after CopyFrom, so
// minerOperations_ stays free of them. MinerSubmit later refuses timestamps below the minimum kept
// here.
std::unique_ptr<TPoolJob> TPoolMiningServer::NewJob() {
  auto job = std::make_unique<TPoolJob>();
  job->minimumTimestamp = MinimumTimestamp();
  job->created = Now();
  RefreshMinerOperations();
  job->block = std::make_unique<TDNOperationsComp>(&node_->Bank());
  {
    TBlockLock miner(*minerOperations_);
    job->block->CopyFrom(*minerOperations_);
  }
  job->block->SetAccountKey(MinerAccountKey());
  job->block->SetBlockPayload(MinerPayload());
  job->block->SetTimestamp(job->minimumTimestamp);
  return job;
}

// An empty list makes a job due at once; otherwise the age of the newest job decides. Without
// active server or miners nothing is built. Locks are taken in the order jobs_, pending
// operations, minerOperations_, and new code should keep to it.
void TPoolMiningServer::CaptureJobForMiners() {
  if (!Active() || clientsCount_.load() <= 0) return;
  TOperationBlock added;
  size_t jobCount = 0;
  bool wasAdded = false;
  {
    TDNListGuard guard(jobs_);
    auto& jobs = *guard;
    bool due = jobs.empty();
    if (!due) {
      const TPoolJob& newest = *jobs.back();
      TRawBytes pendingHash;
      {
        TDNOperationsComp& pending = node_->PendingOperations();
        TBlockLock pendingGuard(pending);
        pendingHash = pending.OperationsHashTree().HashTree();
      }
      const double ageSeconds = (Now() - newest.created) * kPoolSecondsPerDay;
      // The newest job's age limit depends on whether the pool still has the operations of that
      // job. A pool from which SelectOperations left some out also counts as changed, since the
      // job then holds fewer.
      const bool same = pendingHash == newest.block->OperationsHashTree().HashTree();
      due = ageSeconds > (same ? kUnchangedJobSeconds : kChangedOperationsJobSeconds);
    }
    if (due) {
      std::unique_ptr<TPoolJob> job = NewJob();
      // Copied before the move below, which leaves job empty; the header is still needed for the
      // log after the lock is gone.
      const TOperationBlock header = job->block->OperationBlock();
      // A block may join the chain while NewJob runs. Such a job is dropped rather than listed,
      // and a later capture tries again.
      if (FollowsLastBlock(header)) {
        jobs.push_back(std::move(job));
        Log(TLogType::ltdebug,
            "Added new job " + std::to_string(jobs.size()) + "/" + std::to_string(jobs.size()));
        added = header;
        wasAdded = true;
      } else {
        Log(TLogType::ltdebug,
            "Generated a new block meanwhile ... " + TDNOperationsComp::BlockHeaderToText(header) +
                "<>" + TDNOperationsComp::BlockHeaderToText(node_->Bank().LastOperationBlock()));
      }
    }
    // The oldest job is at the front and the newest at the back, which the age test above and
    // SendCurrentJob depend on. A solution for a job dropped here can no longer be matched to it.
    while (jobs.size() > kMaxCachedJobs) {
      jobs.erase(jobs.begin());
      Log(TLogType::ltdebug, "Deleted Job 1 from buffer, now count:" + std::to_string(jobs.size()));
    }
    jobCount = jobs.size();
  }
  // Sent after the jobs_ lock is released: SendJobToAll takes the client list lock and then jobs_,
  // so calling it with jobs_ held would reverse that order and risk a deadlock.
  if (wasAdded) SendJobToAll(added, jobCount);
}

// The header and count serve the log alone. Clients get whatever job is newest when their turn
// comes, which may be a later one than the header shows.
void TPoolMiningServer::SendJobToAll(const TOperationBlock& header, size_t jobCount) {
  auto& clients = LockClientList();
  try {
    for (const auto& client : clients) {
      if (!Active()) break;
      auto rpc = std::dynamic_pointer_cast<TJSONRPCTcpIpClient>(client);
      if (rpc) SendCurrentJob(*rpc, false, TDNJSONScalar(), nullptr);
    }
    Log(TLogType::ltdebug,
        "Sending job to miners: " + TDNOperationsComp::BlockHeaderToText(header) +
            " Cache blocks:" + std::to_string(jobCount));
  } catch (...) {
    // The client list has no scoped guard here, so it must be unlocked by hand on this path too,
    // or later users of the list would wait forever.
    UnlockClientList();
    throw;
  }
  UnlockClientList();
}

void TPoolMiningServer::ClearJobs() {
  jobs_.Clear();
}

// Brings minerOperations_ in line with the node's pool while holding both locks, pending first.
// Equal block headers, which include the operations hash, mean the buffer is current and spare the
// rebuild.
void TPoolMiningServer::RefreshMinerOperations() {
  TDNOperationsComp& pending = node_->PendingOperations();
  TBlockLock pendingGuard(pending);
  TBlockLock minerGuard(*minerOperations_);
  if (TDNOperationsComp::SameBlockHeader(minerOperations_->OperationBlock(),
                                         pending.OperationBlock())) {
    Log(TLogType::ltdebug,
        "No need to change Miner buffer. Operations:" + std::to_string(minerOperations_->Count()));
    return;
  }
  minerOperations_->SetBank(&node_->Bank());
  minerOperations_->Clear(true);
  if (pending.Count() == 0) {
    minerOperations_->CopyFrom(pending);
    zeroFeeLookedAt_.store(0);
  } else {
    SelectOperations(pending);
  }
  Log(TLogType::ltinfo, "New miner operations:" + std::to_string(minerOperations_->Count()) +
                            " Hash:" + Hex(minerOperations_->OperationsHashTree().HashTree()) +
                            " " + Hex(minerOperations_->OperationBlock().operations_hash));
}

// Takes paying operations first, in pool order, then fills the room left with free ones. With a
// maximum of 3, a zero-fee limit of 1 and fees 0, 5, 0, 2, the first pass takes 5 and 2, the
// second takes the first 0, and one operation stays out.
void TPoolMiningServer::SelectOperations(TDNOperationsComp& pending) {
  const int32_t maxOperations = maxOperationsPerBlock_.load();
  const int32_t maxZeroFee = maxZeroFeeOperationsPerBlock_.load();
  const TOperationsHashTree& pool = pending.OperationsHashTree();
  TOperationsHashTree selection;
  const int poolCount = pool.OperationsCount();
  for (int i = 0; i < poolCount && selection.OperationsCount() < maxOperations; ++i) {
    const TDNOperation& operation = pool.GetOperation(i);
    if (operation.Fee() > 0) selection.AddOperation(operation);
  }
  int32_t zeroFeeLooked = 0;
  for (int i = 0;
       i < poolCount && selection.OperationsCount() < maxOperations && zeroFeeLooked < maxZeroFee;
       ++i) {
    const TDNOperation& operation = pool.GetOperation(i);
    if (operation.Fee() != 0) continue;
    // Counts operations looked at, not added, so one that is already selected still uses up the
    // allowance.
    ++zeroFeeLooked;
    if (selection.IndexOfOperation(operation) < 0) selection.AddOperation(operation);
  }
  zeroFeeLookedAt_.store(zeroFeeLooked);
  std::string errors;
  const int addedCount = minerOperations_->AddOperations(selection, errors);
  // Also true when the limits left operations out, so this line in the log does not by itself mean
  // that an operation was refused.
  if (addedCount != selection.OperationsCount() || addedCount != poolCount) {
    char text[160];
    std::snprintf(text, sizeof text, "Cannot add all operations! Master:%d Selected:%d Added:%d",
                  poolCount, selection.OperationsCount(), addedCount);
    Log(TLogType::ltdebug, std::string(text) + " - Errors: " + errors);
  }
}

// Cached jobs build on the former last block, so they go first. The empty list then makes the
// capture build a job at once instead of waiting for an age limit.
void TPoolMiningServer::OnNodeBlocksChanged() {
  ClearJobs();
  CaptureJobForMiners();
}

void TPoolMiningServer::OnNodeOperationsChanged() {
  CaptureJobForMiners();
}

std::vector<TOperationBlock> TPoolMiningServer::JobHeaders() {
  std::vector<TOperationBlock> headers;
  TDNListGuard guard(jobs_);
  auto& jobs = *guard;
  for (const auto& job : jobs) headers.push_back(job->block->OperationBlock());
  return headers;
}

std::vector<TRawBytes> TPoolMiningServer::MinerOperationHashes() {
  std::vector<TRawBytes> hashes;
  TBlockLock guard(*minerOperations_);
  for (int i = 0; i < minerOperations_->Count(); ++i)
    hashes.push_back(minerOperations_->GetOperation(i).Sha256());
  return hashes;
}

// Joins the parts in the order the proof of work is taken over. Timestamp and nonce close it with
// four bytes each: 1 and 2 give 01 00 00 00 02 00 00 00.
TRawBytes TPoolMiningServer::WorkMessage(const TRawBytes& part1, const TRawBytes& payload,
                                         const TRawBytes& part3, uint32_t timestamp,
                                         uint32_t nonce) {
  TRawBytes message = part1;
  message += payload;
  message += part3;
  AppendLittleEndian(message, timestamp);
  AppendLittleEndian(message, nonce);
  return message;
}

// An empty payload is valid. The cast matters where char is signed: byte 200 would read as -56 and
// fail the lower bound.
bool TPoolMiningServer::ValidPayload(const TRawBytes& payload) {
  if (payload.size() > static_cast<size_t>(kMaxPayloadBytes)) return false;
  return std::all_of(payload.begin(), payload.end(), [](char c) {
    const auto byte = static_cast<uint8_t>(c);
    return byte >= 32 && byte <= 254;
  });
}

// Header and digest parts are read under one hold of the block's lock so that they belong
// together. Binary values travel as hexadecimal text, numbers as JSON numbers.
void TPoolMiningServer::FillJobObject(const TDNOperationsComp& block, TDNJSONObject& object) {
  TOperationBlock header;
  TRawBytes part1, part3;
  {
    TBlockLock guard(block);
    header = block.OperationBlock();
    part1 = block.DigestPart1();
    part3 = block.DigestPart3();
  }
  object.ValueByName("block").SetValue(header.block);
  object.ValueByName("version").SetValue(header.protocol_version);
  object.ValueByName("part1").SetValue(Hex(part1));
  object.ValueByName("payload_start").SetValue(Hex(header.block_payload));
  object.ValueByName("part3").SetValue(Hex(part3));
  object.ValueByName("target").SetValue(header.compact_target);
  object.ValueByName("target_pow")
      .SetValue(Hex(TTavrokProtocol::TargetFromCompact(header.compact_target)));
  // Computed afresh instead of taken from the job, so a job sent again later carries the current
  // minimum.
  object.ValueByName("timestamp").SetValue(MinimumTimestamp());
}

// With a null jobBlock the newest job is sent, built first if the list is empty. An answer carries
// the miner's id; a push has a null id, so it is not kept as awaiting a reply.
void TPoolMiningServer::SendCurrentJob(TJSONRPCTcpIpClient& client, bool asAnswer,
                                       const TDNJSONScalar& id, const TDNOperationsComp* jobBlock) {
  if (clientsCount_.load() <= 0) return;
  TDNJSONObject object;
  size_t jobCount = 0;
  TOperationBlock header;
  int operations = 0;
  {
    TDNListGuard guard(jobs_);
    auto& jobs = *guard;
    if (jobBlock == nullptr) {
      if (jobs.empty()) {
        Log(TLogType::ltinfo, "Creating new job for miner");
        std::unique_ptr<TPoolJob> job = NewJob();
        // The job went stale while it was built, so it is not listed. The exception leaves to the
        // caller; from HandleNewConnection that ends the miner's connection.
        if (!FollowsLastBlock(job->block->OperationBlock())) {
          const std::string texts =
              TDNOperationsComp::BlockHeaderToText(job->block->OperationBlock()) + "<>" +
              TDNOperationsComp::BlockHeaderToText(node_->Bank().LastOperationBlock());
          Log(TLogType::lterror, "ERROR DEV 20170228-2 " + texts);
          throw Exception("ERROR DEV 20170228-2");
        }
        jobs.push_back(std::move(job));
      }
      jobBlock = jobs.back()->block.get();
    }
    jobCount = jobs.size();
    if (!Active()) return;
    // Everything needed is copied while jobs_ is locked, because another thread may clear the list
    // and free the block right after. Sending waits until the lock is released, so a slow miner
    // does not hold up the others.
    FillJobObject(*jobBlock, object);
    header = jobBlock->OperationBlock();
    operations = jobBlock->Count();
  }
  if (asAnswer) {
    client.SendReply(&object, id);
  } else {
    client.SendRequest("miner-notify", &object, TDNJSONScalar());
  }
  char text[200];
  std::snprintf(text, sizeof text, "Sending job %d to miner - Block:%u Ops:%d Target:%08X",
                static_cast<int>(jobCount), header.block, operations, header.compact_target);
  Log(TLogType::ltinfo, std::string(text) + " PayloadStart:" + PrintableText(header.block_payload));
}

void TPoolMiningServer::FillStatusObject(TDNJSONObject& object) {
  // One copy serves all the fields, so they describe the same block even if the chain grows
  // meanwhile.
  const TOperationBlock last = node_->Bank().LastOperationBlock();
  object.ValueByName("block").SetValue(last.block);
  object.ValueByName("account_key")
      .SetValue(Hex(TAccountComp::AccountKeyToRawString(last.account_key)));
  object.ValueByName("reward").SetValue(static_cast<int64_t>(last.reward));
  object.ValueByName("fee").SetValue(static_cast<int64_t>(last.fee));
  object.ValueByName("p_version").SetValue(last.protocol_version);
  object.ValueByName("p_available").SetValue(last.protocol_available);
  object.ValueByName("timestamp").SetValue(last.timestamp);
  object.ValueByName("target").SetValue(last.compact_target);
  object.ValueByName("nonce").SetValue(last.nonce);
  object.ValueByName("payload").SetValue(Hex(last.block_payload));
  object.ValueByName("initial_sbh").SetValue(Hex(last.initial_safe_box_hash));
  object.ValueByName("operations_hash").SetValue(Hex(last.operations_hash));
  object.ValueByName("pow").SetValue(Hex(last.proof_of_work));
}

// Runs for the whole life of a connection, on that connection's thread; returning ends the service
// to this miner.
void TPoolMiningServer::HandleNewConnection(TTcpIpSocketThread& socketThread,
                                            const std::shared_ptr<TNetTcpIpClient>& client) {
  auto rpc = std::dynamic_pointer_cast<TJSONRPCTcpIpClient>(client);
  if (!rpc) return;
  const std::string address = rpc->RemoteAddressText();
  // Must come before the first SendCurrentJob, which sends nothing while the count is zero.
  ++clientsCount_;
  Log(TLogType::ltinfo, "New Mining Pool Connection: " + address);
  try {
    SendCurrentJob(*rpc, false, TDNJSONScalar(), nullptr);
    while (Active() && rpc->Connected() && !socketThread.Terminated()) {
      // New in every round, because ProcessBuffer merges members into what the object already
      // holds and an old id or params could otherwise leak into the next message.
      TDNJSONObject message;
      std::string answered;
      // The one-second limit lets the loop test Active() again on a silent line. A partial message
      // still there when the wait ends is dropped.
      if (rpc->ProcessBuffer(&socketThread, 1000, true, answered, message))
        HandleMinerMessage(*rpc, message, answered);
      socketThread.SleepUnlessTerminated(10);
    }
  } catch (const std::exception& e) {
    Log(TLogType::lterror,
        "Error (" + std::string(ClassName()) + ") on miner " + address + ": " + e.what());
  }
  --clientsCount_;
  Log(TLogType::ltinfo, "Finalizing Mining Pool Connection: " + address);
}

// An answer to a request of this side takes its method from the pending table and its data from
// "result"; a request brings both itself, in "method" and "params". Data that is not an array
// counts as no parameters.
void TPoolMiningServer::HandleMinerMessage(TJSONRPCTcpIpClient& client, TDNJSONObject& message,
                                           const std::string& answeredMethod) {
  const bool isAnswer = !answeredMethod.empty();
  const std::string method = isAnswer ? answeredMethod : message.AsString("method", "");
  const std::string paramsName = isAnswer ? "result" : "params";
  TDNJSONArray* params = nullptr;
  if (TDNJSONNameValue* member = message.FindName(paramsName))
    params = dynamic_cast<TDNJSONArray*>(member->Value());
  const int paramCount = params ? params->Count() : 0;
  const TDNJSONScalar id = IdOf(message);
  if (method == "status") {
    TDNJSONObject status;
    FillStatusObject(status);
    client.SendReply(&status, id);
  } else if (method == "miner-notify") {
    SendCurrentJob(client, true, id, nullptr);
  } else if (method == "miner-submit") {
    // Exactly one parameter is expected; otherwise the error is logged here and the miner gets no
    // reply.
    if (paramCount != 1) {
      Log(TLogType::lterror, "Invalid params array of method " + method);
      return;
    }
    TDNJSONObject empty;
    // An item that is not an object is handled as an empty submission, with zero timestamp and
    // nonce, and is left to the checks in MinerSubmit.
    auto* item = dynamic_cast<TDNJSONObject*>(&params->Items(0));
    MinerSubmit(client, item ? *item : empty, id);
  } else if (!id.IsNull()) {
    client.SendErrorReply(id, "method not found: " + method);
  }
}

// The hexadecimal text is kept next to the decoded bytes so that an error reply can still show
// what was sent when decoding gives nothing.
TPoolMiningServer::TSubmission TPoolMiningServer::ParseSubmission(TDNJSONObject& params) {
  TSubmission submission;
  if (const TDNJSONNameValue* member = params.FindName("payload")) {
    if (const auto* value = dynamic_cast<const TDNJSONVariantValue*>(member->Value()))
      submission.payloadHex = value->AsString("");
  }
  submission.payload = TCrypto::HexaToRaw(submission.payloadHex);
  // The cast keeps the low 32 bits, so a nonce written as -1 is read as 4294967295.
  submission.timestamp = static_cast<uint32_t>(Int64Member(params, "timestamp"));
  submission.nonce = static_cast<uint32_t>(Int64Member(params, "nonce"));
  return submission;
}

// Checks the payload's start, looks for a cached job that the values solve, and hands a completed
// copy of it to the node. A refusal at one of these steps sends an error reply and ends the call.
void TPoolMiningServer::MinerSubmit(TJSONRPCTcpIpClient& client, TDNJSONObject& params,
                                    const TDNJSONScalar& id) {
  const TSubmission s = ParseSubmission(params);
  const TRawBytes minerPayload = MinerPayload();
  const std::string payloadText = s.payload.empty() ? s.payloadHex : PrintableText(s.payload);
  // A payload shorter than the required start also fails: "ab" against "abc" compares unequal. An
  // empty miner payload lets every start pass.
  if (!minerPayload.empty() && s.payload.compare(0, minerPayload.size(), minerPayload) != 0) {
    client.SendErrorReply(id, "Invalid payload (" + payloadText +
                                  "). Need start with: " + PrintableText(minerPayload));
    return;
  }
  const std::string values =
      " timestamp:" + std::to_string(s.timestamp) + " nonce:" + std::to_string(s.nonce);
  std::unique_ptr<TDNOperationsComp> block;
  std::string note;
  bool powNotOk = false;
  {
    TDNListGuard guard(jobs_);
    auto& jobs = *guard;
    // Counts from the size down to 1, with n - 1 as the index, so the unsigned counter does not
    // wrap and n serves as the job number in the log.
    for (size_t n = jobs.size(); n > 0 && !block; --n) {
      const TPoolJob& job = *jobs[n - 1];
      // Leaves powNotOk alone, so if no job gets as far as hashing, the reply says that no valid
      // job was found instead of blaming the proof of work.
      if (s.timestamp < job.minimumTimestamp) continue;
      TRawBytes message;
      bool protocol2 = false;
      {
        TBlockLock jobGuard(*job.block);
        // An unusable payload leaves the job's own, as a block would.
        const TRawBytes& payload =
            ValidPayload(s.payload) ? s.payload : job.block->GetBlockPayload();
        message = WorkMessage(job.block->DigestPart1(), payload, job.block->DigestPart3(),
                              s.timestamp, s.nonce);
        protocol2 = job.block->OperationBlock().protocol_version == 2;
      }
      const TRawBytes pow = TCrypto::DoubleSha256(message);
      const TRawBytes target = node_->Bank().SafeBox().NextBlockTarget(protocol2);
      // Compared as byte strings, first byte most significant; a hash equal to the target is
      // accepted. After a miss the older jobs are still tried, as their digest parts may differ.
      if (pow > target) {
        powNotOk = true;
        continue;
      }
      // The solution goes into a copy, so the cached job stays unchanged for other submissions and
      // the new block outlives a clearing of the list.
      block = std::make_unique<TDNOperationsComp>(&node_->Bank());
      block->CopyFrom(*job.block);
      block->SetBlockPayload(s.payload);
      block->SetTimestamp(s.timestamp);
      block->SetNOnce(s.nonce);
      note = "Miner job " + std::to_string(n) + "/" + std::to_string(jobs.size());
      Log(TLogType::ltinfo,
          note + " - Found a solution for block " + std::to_string(block->OperationBlock().block));
    }
  }
  if (!block) {
    client.SendErrorReply(
        id, std::string(powNotOk ? "Error: Pow NOT OK! payload:"
                                 : "Error: No valid job found with these values! (Perhaps prior "
                                   "block job or old job) payload:") +
                payloadText + values);
    return;
  }
  std::string errors;
  // Called with jobs_ released: a new block leads to OnNodeBlocksChanged, which needs that lock to
  // clear the jobs.
  if (!node_->AddNewBlockChain(*block, errors)) {
    client.SendErrorReply(id, "Error: " + errors + " executing " + note +
                                  " payload:" + PrintableText(block->GetBlockPayload()) + values);
    return;
  }
  const TOperationBlock last = node_->Bank().LastOperationBlock();
  TDNJSONObject result;
  result.ValueByName("block").SetValue(last.block);
  result.ValueByName("pow").SetValue(Hex(last.proof_of_work));
  result.ValueByName("payload").SetValue(PrintableText(last.block_payload));
  result.ValueByName("timestamp").SetValue(last.timestamp);
  result.ValueByName("nonce").SetValue(last.nonce);
  client.SendReply(&result, id);
  ++blocksFound_;
  TMinerNewBlockFoundEvent handler;
  {
    std::lock_guard guard(settingsMutex_);
    // Copied under the lock but called outside it, so the handler may use the settings methods, or
    // replace itself, without blocking on settingsMutex_. It runs on the miner's connection thread
    // and delays that miner's next message.
    handler = onMinerNewBlockFound_;
  }
  if (handler) handler(*this);
}
