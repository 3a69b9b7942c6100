/*
 * Keeps the state that JSON-RPC request threads share: the node, the wallet keys, the method
 * table, the settings, the open sockets and two counts. One mutex guards it, and one condition
 * variable announces when either count falls. A call looks up its method in a snapshot of the
 * table, takes a TUse that pins the node and wallet, and runs the method with a TRPCCall, which
 * reads parameters and carries the error back. Detach closes all this for good: it shuts the
 * sockets down, waits until no TUse is left and then forgets the node and wallet.
 */
#include "rpc/URPCContext.h"

#include <chrono>

#include "core/UAccountComp.h"
#include "core/UConst.h"
#include "core/UCrypto.h"
#include "core/ULog.h"
#include "core/UWalletKeys.h"
#include "net/UBlockSocket.h"
#include "rpc/URPCObjects.h"

// ---- TRPCMethodTable ----

const std::vector<std::string>& TRPCMethodTable::StandardNames() {
  static const std::vector<std::string> names = {
      "addnode",
      "getaccount",
      "findaccounts",
      "getwalletaccounts",
      "getwalletaccountscount",
      "getwalletcoins",
      "getwalletpubkeys",
      "getwalletpubkey",
      "getblock",
      "getblocks",
      "getblockcount",
      "getblockoperation",
      "getblockoperations",
      "getaccountoperations",
      "getpendings",
      "findoperation",
      "sendto",
      "signsendto",
      "changekey",
      "changekeys",
      "signchangekey",
      "listaccountforsale",
      "signlistaccountforsale",
      "delistaccountforsale",
      "signdelistaccountforsale",
      "buyaccount",
      "signbuyaccount",
      "changeaccountinfo",
      "signchangeaccountinfo",
      "operationsinfo",
      "executeoperations",
      "nodestatus",
      "encodepubkey",
      "decodepubkey",
      "payloadencrypt",
      "payloaddecrypt",
      "getconnections",
      "addnewkey",
      "lock",
      "unlock",
      "setwalletpassword",
      "stopnode",
      "startnode",
  };
  return names;
}

// Each standard name starts without a function. Until Register supplies one, Find treats the name
// as unknown.
TRPCMethodTable::TRPCMethodTable() {
  for (const std::string& name : StandardNames()) entries_.push_back({name, TRPCMethod()});
}

// A known name has its function replaced, so a name passed twice still has one entry and the last
// function wins.
void TRPCMethodTable::Register(const std::string& name, TRPCMethod method) {
  for (TEntry& entry : entries_) {
    if (entry.name == name) {
      entry.method = std::move(method);
      return;
    }
  }
  entries_.push_back({name, std::move(method)});
}

const TRPCMethod* TRPCMethodTable::Find(const std::string& name) const {
  for (const TEntry& entry : entries_) {
    // The result points into this table and is valid only while the table lives and is not
    // changed.
    if (entry.name == name) return entry.method ? &entry.method : nullptr;
  }
  return nullptr;
}

// ---- TRPCContext ----

TRPCContext::TRPCContext() : methods_(std::make_shared<const TRPCMethodTable>()) {}

void TRPCContext::SetNode(TNode* node) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Ignored after Detach has begun, so a late call cannot bring back a pointer that Detach clears.
  if (!closing_.load()) node_ = node;
}

void TRPCContext::SetWalletKeys(TWalletKeysExt* walletKeys) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!closing_.load()) walletKeys_ = walletKeys;
}

TNode* TRPCContext::Node() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return node_;
}

TWalletKeysExt* TRPCContext::WalletKeys() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return walletKeys_;
}

// The flag is set first, so from then on a new TUse gets no node or wallet and RegisterSocket
// refuses. Waiting releases the mutex, which lets each TUse destructor lower the count. The wait
// has no time limit: a method that does not return holds it up.
void TRPCContext::Detach() {
  std::unique_lock<std::mutex> guard(mutex_);
  closing_.store(true);
  // Shutting down wakes threads blocked on their sockets. The mutex is held, so no socket can be
  // unregistered and destroyed during the loop.
  for (TTCPBlockSocket* socket : sockets_) socket->Shutdown();
  changed_.wait(guard, [this] { return users_ == 0; });
  node_ = nullptr;
  walletKeys_ = nullptr;
}

TRPCContext::TUse::TUse(TRPCContext& context) : context_(context) {
  std::lock_guard<std::mutex> guard(context_.mutex_);
  // Counted even while closing, so that the destructor can always subtract one.
  ++context_.users_;
  if (!context_.closing_.load()) {
    node_ = context_.node_;
    walletKeys_ = context_.walletKeys_;
  }
}

TRPCContext::TUse::~TUse() {
  std::lock_guard<std::mutex> guard(context_.mutex_);
  --context_.users_;
  // Threads wait on this one condition variable for different things: a free slot, no requests, or
  // no users. Waking a single thread could pick one whose condition is still false.
  context_.changed_.notify_all();
}

// The table is copied, changed and swapped in, never edited in place. Calls already running keep
// the old table through their shared pointer, so registering needs no pause in the service.
void TRPCContext::RegisterMethod(const std::string& name, TRPCMethod method) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto table = std::make_shared<TRPCMethodTable>(*methods_);
  table->Register(name, std::move(method));
  methods_ = std::move(table);
}

std::shared_ptr<const TRPCMethodTable> TRPCContext::Methods() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return methods_;
}

// Returns a copy taken under the lock, so the caller sees values that belong together.
TRPCSettings TRPCContext::Settings() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return settings_;
}

bool TRPCContext::SetValidIPs(const std::string& validIPs) {
  std::lock_guard<std::mutex> guard(mutex_);
  // False tells the server that nothing changed and nothing needs logging.
  if (settings_.validIPs == validIPs) return false;
  settings_.validIPs = validIPs;
  return true;
}

void TRPCContext::SetAllowedOrigin(const std::string& origin) {
  std::lock_guard<std::mutex> guard(mutex_);
  settings_.allowedOrigin = origin;
}

void TRPCContext::SetTimeouts(uint32_t receiveTimeoutMs, uint32_t exchangeDeadlineMs) {
  // Both limits change under one lock, so a reader never gets one new and one old value.
  std::lock_guard<std::mutex> guard(mutex_);
  settings_.receiveTimeoutMs = receiveTimeoutMs;
  settings_.exchangeDeadlineMs = exchangeDeadlineMs;
}

namespace {

std::string TrimBlanks(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

bool TRPCContext::IsValidClientIP(const std::string& validIPs, const std::string& address) {
  if (validIPs.empty()) return true;
  size_t start = 0;
  while (start <= validIPs.size()) {
    size_t end = validIPs.find(';', start);
    if (end == std::string::npos) end = validIPs.size();
    if (TrimBlanks(validIPs.substr(start, end - start)) == address) return true;
    start = end + 1;
  }
  return false;
}

bool TRPCContext::IsValidClientIP(const std::string& address) const {
  // Works on a copy of the settings, so the mutex is not held while comparing.
  return IsValidClientIP(Settings().validIPs, address);
}

void TRPCContext::RequestStarted() {
  std::lock_guard<std::mutex> guard(mutex_);
  ++runningRequests_;
}

void TRPCContext::RequestEnded() {
  std::lock_guard<std::mutex> guard(mutex_);
  --runningRequests_;
  // Wakes the listener waiting for a slot as well as a server waiting for the last request.
  changed_.notify_all();
}

int TRPCContext::RunningRequests() const {
  std::lock_guard<std::mutex> guard(mutex_);
  // The value may be out of date as soon as it is returned, since requests end on their own
  // threads.
  return runningRequests_;
}

bool TRPCContext::WaitForRequestSlot(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> guard(mutex_);
  // Returns at once when there is room already. False means that the time ran out with every slot
  // taken.
  return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                           [this] { return runningRequests_ < kMaxRequestThreads; });
}

bool TRPCContext::WaitForNoRequests(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> guard(mutex_);
  return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                           [this] { return runningRequests_ == 0; });
}

// The flag is tested under the mutex that Detach holds while it shuts sockets down. A socket is
// therefore either in the set by then or refused here; none slips between.
bool TRPCContext::RegisterSocket(TTCPBlockSocket& socket) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (closing_.load()) {
    socket.Shutdown();
    return false;
  }
  sockets_.insert(&socket);
  return true;
}

// Must run before the socket is destroyed, because the set holds bare pointers. Erasing one that
// is absent does nothing.
void TRPCContext::UnregisterSocket(TTCPBlockSocket& socket) {
  std::lock_guard<std::mutex> guard(mutex_);
  sockets_.erase(&socket);
}

bool TRPCContext::ProcessMethod(const std::string& method, TDNJSONObject& params,
                                TDNJSONObject& reply, int32_t& errorNumber,
                                std::string& errorText) {
  // Cleared first, so a caller reusing its variables does not see the error of an earlier call.
  errorNumber = 0;
  errorText.clear();
  TLog::BroadcastLog(TLogType::ltdebug, "TRPCProcess", "Processing RPC-JSON method " + method);
  // This local pointer keeps the table alive, and with it the function found, even if
  // RegisterMethod swaps in another table during the call.
  const std::shared_ptr<const TRPCMethodTable> methods = Methods();
  const TRPCMethod* found = methods->Find(method);
  if (found == nullptr) {
    errorNumber = rpc_errors::kMethodNotFound;
    errorText = "Method not found: \"" + method + "\"";
    return false;
  }
  // Lives until the method has returned, so Detach cannot finish while the method still uses the
  // node or wallet. During closing both may be missing, and methods must allow for that.
  TUse use(*this);
  TRPCCall call(use, method, params, reply);
  // An exception from the method passes through to the caller; unwinding still releases the use.
  const bool succeeded = (*found)(call);
  errorNumber = call.ErrorNumber();
  errorText = call.ErrorText();
  return succeeded;
}

// ---- TRPCCall ----

TRPCCall::TRPCCall(const TRPCContext::TUse& use, const std::string& method, TDNJSONObject& params,
                   TDNJSONObject& reply)
    : use_(use), method_(method), params_(params), reply_(reply) {}

// The result is always false, so a method can record its error and leave in one statement: return
// Fail(...).
bool TRPCCall::Fail(int32_t number, const std::string& text) {
  errorNumber_ = number;
  errorText_ = text;
  return false;
}

uint32_t TRPCCall::CardinalParam(const std::string& name, uint32_t defaultValue) {
  return params_.ValueByName(name).AsCardinal(defaultValue);
}

uint32_t TRPCCall::AccountParam(const std::string& name) {
  // The default is the highest account number, not 0.
  return params_.AsCardinal(name, MaxAccountNumber);
}

uint32_t TRPCCall::BlockParam(const std::string& name) {
  return CardinalParam(name, MaxBlockNumber);
}

int32_t TRPCCall::IntegerParam(const std::string& name, int32_t defaultValue) {
  return params_.AsInteger(name, defaultValue);
}

int64_t TRPCCall::MoneyParam(const std::string& name) {
  // The amount is read as a floating-point number of coins and converted to the integer unit; the
  // default is 0.
  return CoinsToMoney(params_.AsDouble(name, 0));
}

TRawBytes TRPCCall::BytesParam(const std::string& name) {
  return TCrypto::HexaToRaw(params_.AsString(name, std::string()));
}

std::string TRPCCall::TextParam(const std::string& name, const std::string& defaultValue) {
  return params_.AsString(name, defaultValue);
}

// The prefix selects the pair of names: "new_" gives "new_b58_pubkey" and "new_enc_pubkey". The
// b58 form is read first, and when both are given they must describe the same key. Use the key
// only after a true result, because some failures leave a value in it.
bool TRPCCall::ReadKeyParam(const std::string& prefix, TECDSA_Public& key, std::string& errors) {
  key = TECDSA_Public();
  errors.clear();
  const std::string b58Name = prefix + "b58_pubkey";
  const std::string encName = prefix + "enc_pubkey";
  if (HasParam(b58Name)) {
    std::string importErrors;
    if (!TAccountComp::ImportPublicKey(TextParam(b58Name, std::string()), key, importErrors)) {
      // Drops whatever a failed import may have left in the key.
      key = TECDSA_Public();
      errors = "Invalid value of param \"" + b58Name + "\": " + importErrors;
      return false;
    }
    if (HasParam(encName)) {
      const TECDSA_Public encoded = TAccountComp::RawStringToAccountKey(BytesParam(encName));
      if (!TAccountComp::SameAccountKey(key, encoded)) {
        errors = "Params \"" + b58Name + "\" and \"" + encName +
                 "\" public keys are not the same public key";
        return false;
      }
    }
  } else if (HasParam(encName)) {
    key = TAccountComp::RawStringToAccountKey(BytesParam(encName));
  } else {
    errors = "Need param \"" + encName + "\" or \"" + b58Name + "\"";
    return false;
  }
  std::string keyErrors;
  // Both forms pass this check. The encoded form relies on it, since its conversion above gives no
  // error text.
  if (!TAccountComp::IsValidAccountKey(key, keyErrors)) {
    errors = "Invalid public key: " + keyErrors;
    return false;
  }
  return true;
}

bool TRPCCall::RequireUnlockedWallet() {
  const TWalletKeysExt* keys = WalletKeys();
  // No wallet at all gets the same answer as a locked one.
  if (keys != nullptr && keys->IsValidPassword()) return true;
  return Fail(rpc_errors::kWalletPasswordProtected, "Wallet is password protected. Unlock first");
}
