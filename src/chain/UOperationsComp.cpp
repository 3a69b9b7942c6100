#include "chain/UOperationsComp.h"

#include <exception>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "chain/UBankBase.h"
#include "chain/USignatureChecks.h"
#include "core/UAccountComp.h"
#include "core/UConst.h"
#include "core/UCrypto.h"
#include "core/ULog.h"
#include "core/USafeBox.h"
#include "core/USafeBoxTransaction.h"
#include "core/UStreams.h"
#include "core/UTavrokProtocol.h"
#include "core/UTime.h"

namespace {

// The registered classes in registration order. Guarded so that a late registration can never
// race a reader; after start-up only readers come.
class TOperationClassRegistry {
 public:
  static TOperationClassRegistry& Instance() {
    static TOperationClassRegistry registry;
    return registry;
  }

  void Register(const TOperationClass& operationClass) {
    std::unique_lock guard(lock_);
    if (IndexOfLocked(operationClass) < 0) classes_.push_back(&operationClass);
  }
  int IndexOf(const TOperationClass& operationClass) const {
    std::shared_lock guard(lock_);
    return IndexOfLocked(operationClass);
  }
  int IndexOfType(uint32_t opType) const {
    std::shared_lock guard(lock_);
    for (size_t i = 0; i < classes_.size(); ++i) {
      if (classes_[i]->opType == opType) return static_cast<int>(i);
    }
    return -1;
  }
  int Count() const {
    std::shared_lock guard(lock_);
    return static_cast<int>(classes_.size());
  }
  const TOperationClass* At(int index) const {
    std::shared_lock guard(lock_);
    if (index < 0 || static_cast<size_t>(index) >= classes_.size()) return nullptr;
    return classes_[static_cast<size_t>(index)];
  }

 private:
  int IndexOfLocked(const TOperationClass& operationClass) const {
    for (size_t i = 0; i < classes_.size(); ++i) {
      if (classes_[i] == &operationClass) return static_cast<int>(i);
    }
    return -1;
  }

  mutable std::shared_mutex lock_;
  std::vector<const TOperationClass*> classes_;
};

}  // namespace

void TDNOperationsComp::RegisterOperationClass(const TOperationClass& operationClass) {
  TOperationClassRegistry::Instance().Register(operationClass);
}

int TDNOperationsComp::IndexOfOperationClass(const TOperationClass& operationClass) {
  return TOperationClassRegistry::Instance().IndexOf(operationClass);
}

int TDNOperationsComp::IndexOfOpType(uint32_t opType) {
  return TOperationClassRegistry::Instance().IndexOfType(opType);
}

const TOperationClass* TDNOperationsComp::OperationClassOfType(uint32_t opType) {
  const TOperationClassRegistry& registry = TOperationClassRegistry::Instance();
  return registry.At(registry.IndexOfType(opType));
}

int TDNOperationsComp::RegisteredOperationClassCount() {
  return TOperationClassRegistry::Instance().Count();
}

const TOperationClass* TDNOperationsComp::RegisteredOperationClass(int index) {
  return TOperationClassRegistry::Instance().At(index);
}

// ---- The block ----

namespace {

constexpr char kInvalidStructure[] = "Invalid protocol structure. Check application version!";

bool ValidBlockPayload(const TRawBytes& payload) {
  if (payload.size() > MaxBlockPayloadLength) return false;
  for (const uint8_t byte : payload) {
    if (byte < MinBlockPayloadByte || byte > MaxBlockPayloadByte) return false;
  }
  return true;
}

std::string Hexa(const TRawBytes& raw) {
  return TCrypto::ToHexaString(raw);
}

}  // namespace

TDNOperationsComp::TDNOperationsComp(TDNBankBase* bank)
    : header_(EmptyBlockHeader()), tree_(std::make_unique<TOperationsHashTree>()) {
  HookTree(*tree_);
  if (bank != nullptr) {
    SetBank(bank);
  } else {
    Clear(true);
  }
}

TDNOperationsComp::~TDNOperationsComp() {
  TBlockLock guard(*this);
  if (bank_ != nullptr) bank_->Detach(this);
  bank_ = nullptr;
  tree_.reset();
  transaction_.reset();
}

void TDNOperationsComp::HookTree(TOperationsHashTree& tree) {
  tree.SetOnChanged([this](TOperationsHashTree&) { RebuildDigestPart3(); });
}

void TDNOperationsComp::SetBank(TDNBankBase* bank) {
  TBlockLock guard(*this);
  if (bank == bank_) return;
  transaction_.reset();
  if (bank_ != nullptr) bank_->Detach(this);
  bank_ = bank;
  if (bank_ != nullptr) {
    bank_->Attach(this);
    transaction_ = std::make_unique<TDNSafeBoxTransaction>(bank_->SafeBox());
  }
  Clear(true);
}

void TDNOperationsComp::BankRemoved() {
  TBlockLock guard(*this);
  bank_ = nullptr;
  transaction_.reset();
}

// ---- Header and digest ----

bool TDNOperationsComp::RebuildHeaderOnChain() {
  header_.timestamp = UnivDateTimeToUnix();
  if (bank_ == nullptr) {
    header_.block = 0;
    header_.reward = TTavrokProtocol::BlockReward(0);
    header_.compact_target = TNetworkProfile::Current().MinimumCompactTarget;
    header_.initial_safe_box_hash =
        TCrypto::Sha256(TRawBytes(TNetworkProfile::Current().GenesisText));
    header_.protocol_version = 1;
    return false;
  }
  const TDNSafeBox& safeBox = bank_->SafeBox();
  bool raised = false;
  int32_t protocol = safeBox.CurrentProtocol();
  if (protocol == 1 && safeBox.CanUpgradeProtocol()) {
    protocol = 2;
    raised = true;
  }
  header_.protocol_version = static_cast<uint16_t>(protocol);
  const uint32_t blocksCount = safeBox.BlocksCount();
  header_.block = blocksCount;
  header_.reward = TTavrokProtocol::BlockReward(blocksCount);
  header_.compact_target = safeBox.NextBlockCompactTarget(protocol == 2);
  header_.initial_safe_box_hash = safeBox.SafeBoxHash();
  if (blocksCount > 0) {
    const uint32_t lastTimestamp = safeBox.Block(blocksCount - 1).blockchainInfo.timestamp;
    if (lastTimestamp > header_.timestamp) header_.timestamp = lastTimestamp;
  }
  return raised;
}

void TDNOperationsComp::Clear(bool deleteOperations) {
  TBlockLock guard(*this);
  if (deleteOperations) {
    tree_->Clear();
    if (transaction_) transaction_->ResetChanges();
  }
  RebuildHeaderOnChain();
  header_.operations_hash = tree_->HashTree();
  header_.fee = 0;
  header_.nonce = 0;
  header_.proof_of_work.clear();
  header_.protocol_available = CurrentProtocol;
  headerOnly_ = false;
  ComputeProofOfWork(true, header_.proof_of_work);
}

void TDNOperationsComp::SetAccountKey(const TECDSA_Public& accountKey) {
  TBlockLock guard(*this);
  if (TAccountComp::AccountKeyToRawString(accountKey) ==
      TAccountComp::AccountKeyToRawString(header_.account_key)) {
    return;
  }
  header_.account_key = accountKey;
  RebuildDigestParts();
}

void TDNOperationsComp::SetBlockPayload(const TRawBytes& blockPayload) {
  TBlockLock guard(*this);
  if (blockPayload == header_.block_payload || !ValidBlockPayload(blockPayload)) return;
  header_.block_payload = blockPayload;
  ComputeProofOfWork(true, header_.proof_of_work);
}

void TDNOperationsComp::SetTimestamp(uint32_t timestamp) {
  TBlockLock guard(*this);
  if (timestamp == header_.timestamp) return;
  header_.timestamp = timestamp;
  ComputeProofOfWork(false, header_.proof_of_work);
}

void TDNOperationsComp::SetNOnce(uint32_t nonce) {
  TBlockLock guard(*this);
  header_.nonce = nonce;
  ComputeProofOfWork(false, header_.proof_of_work);
}

void TDNOperationsComp::ComputeProofOfWork(bool rebuild, TRawBytes& proofOfWork) {
  TBlockLock guard(*this);
  if (rebuild) RebuildDigestParts();
  powBuffer_.clear();
  powBuffer_.append(digestPart1_).append(digestPart2_).append(digestPart3_);
  AppendUInt32(powBuffer_, header_.timestamp);
  AppendUInt32(powBuffer_, header_.nonce);
  proofOfWork = TCrypto::DoubleSha256(powBuffer_.data(), static_cast<uint32_t>(powBuffer_.size()));
}

void TDNOperationsComp::RebuildDigestParts() {
  TBlockLock guard(*this);
  digestPart1_ = TTavrokProtocol::PowDigestPart1(header_);
  digestPart2_ = header_.block_payload;
  RebuildDigestPart3();
}

void TDNOperationsComp::RebuildDigestPart3() {
  TBlockLock guard(*this);
  header_.operations_hash = tree_->HashTree();
  digestPart3_ = TTavrokProtocol::PowDigestPart3(header_);
}

bool TDNOperationsComp::SameBlockHeader(const TOperationBlock& a, const TOperationBlock& b) {
  return a.block == b.block && TAccountComp::SameAccountKey(a.account_key, b.account_key) &&
         a.reward == b.reward && a.fee == b.fee && a.protocol_version == b.protocol_version &&
         a.protocol_available == b.protocol_available && a.timestamp == b.timestamp &&
         a.compact_target == b.compact_target && a.nonce == b.nonce &&
         a.block_payload == b.block_payload && a.initial_safe_box_hash == b.initial_safe_box_hash &&
         a.operations_hash == b.operations_hash && a.proof_of_work == b.proof_of_work;
}

std::string TDNOperationsComp::BlockHeaderToText(const TOperationBlock& header) {
  return "Block:" + std::to_string(header.block) +
         " Timestamp:" + std::to_string(header.timestamp) +
         " Reward:" + std::to_string(header.reward) + " Fee:" + std::to_string(header.fee) +
         " Target:" + std::to_string(header.compact_target) + " PoW:" + Hexa(header.proof_of_work);
}

// ---- Operations ----

bool TDNOperationsComp::AddOperation(bool execute, TDNOperation& operation, std::string& errors) {
  TBlockLock guard(*this);
  errors.clear();
  if (execute) {
    if (bank_ == nullptr || !transaction_) {
      errors = "No Bank";
      return false;
    }
    if (bank_->SafeBox().BlocksCount() != header_.block) {
      errors = "Bank blockcount<>OperationBlock.Block";
      return false;
    }
    if (!operation.Apply(*transaction_, errors)) return false;
  }
  tree_->AddOperation(operation);
  header_.fee += operation.Fee();
  // The fee is part 3 of the digest, so part 3 follows every operation even while parts 1
  // and 2 wait for the end of a batch.
  if (digestRebuildHold_ > 0) {
    RebuildDigestPart3();
  } else {
    RebuildDigestParts();
  }
  return true;
}

int TDNOperationsComp::AddOperations(TOperationsHashTree& tree, std::string& errors) {
  TBlockLock guard(*this);
  errors.clear();
  if (&tree == tree_.get()) return 0;
  int added = 0;
  ++digestRebuildHold_;
  try {
    const int count = tree.OperationsCount();
    for (int i = 0; i < count; ++i) {
      std::string error;
      if (AddOperation(true, tree.GetOperation(i), error)) {
        ++added;
        continue;
      }
      if (!errors.empty()) errors += " ";
      errors += "Op" + std::to_string(i + 1) + "/" + std::to_string(count) + ":" + error;
    }
  } catch (...) {
    --digestRebuildHold_;
    RebuildDigestParts();
    throw;
  }
  --digestRebuildHold_;
  RebuildDigestParts();
  return added;
}

void TDNOperationsComp::SanitizeOperations() {
  int oldCount = 0;
  int kept = 0;
  {
    TBlockLock guard(*this);
    if (RebuildHeaderOnChain()) {
      TLog::BroadcastLog(TLogType::ltinfo, kClassName,
                         "New miner protocol version to 2 at sanitize");
    }
    header_.proof_of_work.clear();
    header_.protocol_available = CurrentProtocol;
    header_.fee = 0;
    if (transaction_) transaction_->ResetChanges();
    auto sanitized = std::make_unique<TOperationsHashTree>();
    oldCount = tree_->OperationsCount();
    // Nothing can be checked without a chain: a detached block keeps no operation.
    for (int i = 0; transaction_ && i < oldCount; ++i) {
      TDNOperation& operation = tree_->GetOperation(i);
      std::string errors;
      if (!operation.Apply(*transaction_, errors)) continue;
      sanitized->AddOperation(operation);
      header_.fee += operation.Fee();
      ++kept;
      TLog::BroadcastLog(TLogType::ltdebug, kClassName,
                         "Sanitizing (pos:" + std::to_string(i + 1) + "/" +
                             std::to_string(oldCount) + "): " + operation.ToString());
    }
    // The block keeps its tree object: readers on other threads may hold it.
    tree_->TakeOperationsOf(*sanitized);
    header_.operations_hash = tree_->HashTree();
    ComputeProofOfWork(true, header_.proof_of_work);
  }
  if (kept > 0) {
    TLog::BroadcastLog(TLogType::ltdebug, kClassName,
                       "Sanitize operations (before " + std::to_string(oldCount) + " - after " +
                           std::to_string(kept) + ")");
  }
}

void TDNOperationsComp::CopyFrom(const TDNOperationsComp& other) {
  if (&other == this) return;
  TBlockLock guard(*this);
  TBlockLock otherGuard(other);
  header_ = other.header_;
  headerOnly_ = other.headerOnly_;
  tree_->CopyFrom(*other.tree_);
  if (transaction_ && other.transaction_) transaction_->CopyFrom(*other.transaction_);
  digestPart1_ = other.digestPart1_;
  digestPart2_ = other.digestPart2_;
  digestPart3_ = other.digestPart3_;
}

namespace {

// The signatures of a block's operations, checked on the shared pool of verifier threads while
// the operations are applied in order, each against its signer's key as the account state
// before the block holds it. Apply takes a verdict only while the signer still holds that key,
// so an operation whose signer's key changed earlier in the block is checked again as it is
// applied. As long as every signature met is in the verified-signature cache (the operations came
// through the pending pool), Apply checks each itself as on one thread, which costs no more than
// a look into the cache; once one had to be verified in full, the operations after it are checked
// on the pool. The pool's threads make the checks too (the signed bytes, the signer's key). Blocks
// too small to gain from threads get no verdicts. Lives on the stack of one validation, on its
// thread; CheckAt runs on the pool's threads.
class TBlockSignaturesAhead : private TSignatureCheckSource {
 public:
  TBlockSignaturesAhead(const TOperationsHashTree& tree, const TDNSafeBox& before)
      : tree_(tree),
        before_(before),
        accounts_(before.AccountsCount()),
        count_(tree.OperationsCount()),
        verificationsSeen_(TSharedSignatureChecks::Cache().Verifications()) {}

  // The verdict for the operation at index, or nullptr when its signature is not checked ahead.
  const TSignatureVerdict* Verdict(int index) {
    if (!running_ && !StartedFrom(index)) return nullptr;
    const auto at = static_cast<size_t>(index - first_);
    const TSignatureCheckResult& result = running_->Result(at);
    if (result.verdict == TSignatureCheckVerdict::Absent) return nullptr;
    TSignatureVerdict& verdict = verdicts_[at];
    // Only read: a worker may still be verifying the same check when the caller gave its
    // verdict itself.
    verdict.key = &checks_[at].publicKey;
    // As TDNOperation::VerifySignature answers: a signature that cannot be checked is not valid.
    try {
      verdict.valid = result.Outcome();
    } catch (const std::exception&) {
      verdict.valid = false;
    }
    return &verdict;
  }

 private:
  // Starts the pool on the operations from index on when a signature was verified in full since
  // the last look and enough operations remain; whether it started.
  bool StartedFrom(int index) {
    const uint64_t verifications = TSharedSignatureChecks::Cache().Verifications();
    if (verifications == verificationsSeen_) return false;
    verificationsSeen_ = verifications;
    if (!TSharedSignatureChecks::RunsInParallel(static_cast<size_t>(count_ - index))) return false;
    first_ = index;
    operations_.reserve(static_cast<size_t>(count_ - index));
    for (int i = index; i < count_; ++i) operations_.push_back(&tree_.GetOperation(i));
    verdicts_.resize(operations_.size());
    checks_.resize(operations_.size());
    running_ = TSharedSignatureChecks::Start(*this);
    return true;
  }

  size_t Count() const override { return checks_.size(); }

  // Without a signature, or without its signer (Apply refuses it before the signature), an
  // operation has nothing to check ahead; nor has one whose check cannot be made (Apply meets
  // the same fault in order).
  const TSignatureCheck* CheckAt(size_t index) override {
    try {
      TOperationSignatureInputs inputs;
      if (!operations_[index]->SignatureInputs(inputs) || inputs.signerAccount >= accounts_) {
        return nullptr;
      }
      TSignatureCheck& check = checks_[index];
      check.publicKey = before_.Account(inputs.signerAccount).accountInfo.accountKey;
      check.message = std::move(inputs.signBuffer);
      check.signature = std::move(inputs.signature);
      return &check;
    } catch (...) {
      return nullptr;
    }
  }

  // Only the key stays for the verdict; the rest goes on the thread that made it.
  void Verified(size_t index) override {
    TSignatureCheck& check = checks_[index];
    TRawBytes().swap(check.message);
    TRawBytes().swap(check.signature.r);
    TRawBytes().swap(check.signature.s);
  }

  const TOperationsHashTree& tree_;
  const TDNSafeBox& before_;
  const uint32_t accounts_;
  const int count_;
  uint64_t verificationsSeen_;
  int first_ = 0;  // the operation the pool's checks begin at
  std::vector<const TDNOperation*> operations_;
  std::vector<TSignatureVerdict> verdicts_;
  // Per operation; written by the thread that makes the check, read after its result.
  std::vector<TSignatureCheck> checks_;
  // Last: stopped (its workers gone) before the checks it reads.
  std::unique_ptr<TSharedSignatureChecks::TRunningChecks> running_;
};

}  // namespace

bool TDNOperationsComp::ValidateBlock(std::string& errors) {
  TBlockLock guard(*this);
  errors.clear();
  if (!transaction_) {
    errors = "ERROR DEV 20170523-1";
    return false;
  }
  // The transaction is made over the bank's account state and lives no longer than the
  // attachment; its account state is always there while it exists.
  TDNSafeBox& safeBox = transaction_->FreezedSafeBox();
  if (!safeBox.IsValidNewBlock(header_, true, errors)) return false;
  transaction_->Rollback();
  TBlockSignaturesAhead signatures(*tree_, safeBox);
  const int count = tree_->OperationsCount();
  for (int i = 0; i < count; ++i) {
    TDNOperation& operation = tree_->GetOperation(i);
    const TSignatureVerdict* verdict = signatures.Verdict(i);
    std::string error;
    if (!operation.Apply(*transaction_, error, verdict)) {
      errors = "Error executing operation " + std::to_string(i + 1) + "/" + std::to_string(count) +
               ": " + error;
      return false;
    }
  }
  const TRawBytes treeHash = tree_->HashTree();
  if (treeHash != header_.operations_hash) {
    errors = "Invalid Operations Hash " + Hexa(header_.operations_hash) + "<>" + Hexa(treeHash);
    return false;
  }
  const int64_t balance = transaction_->TotalBalance();
  const int64_t fee = transaction_->TotalFee();
  if (balance + fee != safeBox.TotalBalance()) {
    errors = "Invalid integrity balance at SafeBox. Actual Balance:" +
             std::to_string(safeBox.TotalBalance()) + "  New Balance:(" + std::to_string(balance) +
             " + fee " + std::to_string(fee) + " = " + std::to_string(balance + fee) + ")";
    return false;
  }
  if (fee < 0 || static_cast<uint64_t>(fee) != header_.fee) {
    errors = "Invalid fee integrity at SafeBoxTransaction. New Balance:(" +
             std::to_string(balance) + " + fee " + std::to_string(fee) + " = " +
             std::to_string(balance + fee) + ")  OperationBlock.fee:" + std::to_string(header_.fee);
    return false;
  }
  return true;
}

// ---- Block streams ----

void TDNOperationsComp::WriteHeader(TStream& stream, uint8_t format, const TOperationBlock& h) {
  stream.WriteUInt8(format);
  stream.WriteUInt16(h.protocol_version);
  stream.WriteUInt16(h.protocol_available);
  stream.WriteUInt32(h.block);
  TStreamOp::WriteString(stream, TAccountComp::AccountKeyToRawString(h.account_key));
  stream.WriteUInt64(h.reward);
  stream.WriteUInt64(h.fee);
  stream.WriteUInt32(h.timestamp);
  stream.WriteUInt32(h.compact_target);
  stream.WriteUInt32(h.nonce);
  TStreamOp::WriteString(stream, h.block_payload);
  TStreamOp::WriteString(stream, h.initial_safe_box_hash);
  TStreamOp::WriteString(stream, h.operations_hash);
  TStreamOp::WriteString(stream, h.proof_of_work);
}

bool TDNOperationsComp::SaveToStream(TStream& stream, uint8_t format) const {
  TBlockLock guard(*this);
  WriteHeader(stream, format, header_);
  if (format == 3) return true;
  return tree_->SaveToStream(stream, format == 4);
}

bool TDNOperationsComp::SaveStorageForm(TStream& stream) const {
  return SaveToStream(stream, 4);
}

bool TDNOperationsComp::SaveNetworkForm(bool headerOnly, TStream& stream) const {
  return SaveToStream(stream, headerOnly ? 3 : 2);
}

bool TDNOperationsComp::SaveBlockHeaderToStream(const TOperationBlock& header, TStream& stream) {
  WriteHeader(stream, 3, header);
  return true;
}

bool TDNOperationsComp::LoadStorageForm(TStream& stream, std::string& errors) {
  return LoadFromStream(stream, true, errors);
}

bool TDNOperationsComp::LoadNetworkForm(TStream& stream, std::string& errors) {
  return LoadFromStream(stream, false, errors);
}

bool TDNOperationsComp::LoadFromStream(TStream& stream, bool fromStorage, std::string& errors) {
  TBlockLock guard(*this);
  Clear(true);
  errors = kInvalidStructure;
  if (stream.Remaining() < 5) return false;
  uint8_t format = 0;
  stream.ReadUInt8(format);
  if (format > 4) {
    errors = "Invalid value in protocol header! Found:" + std::to_string(format) +
             " - Check if your application version is Ok";
    return false;
  }
  headerOnly_ = format == 1 || format == 3;
  TOperationBlock& h = header_;
  if (format <= 1) {
    h.protocol_version = 1;
    h.protocol_available = 0;
  } else if (!stream.ReadUInt16(h.protocol_version) || !stream.ReadUInt16(h.protocol_available)) {
    return false;
  }
  TRawBytes rawAccountKey;
  if (!stream.ReadUInt32(h.block) || TStreamOp::ReadString(stream, rawAccountKey) < 0) return false;
  h.account_key = TAccountComp::RawStringToAccountKey(rawAccountKey);
  if (!stream.ReadUInt64(h.reward) || !stream.ReadUInt64(h.fee) ||
      !stream.ReadUInt32(h.timestamp) || !stream.ReadUInt32(h.compact_target) ||
      !stream.ReadUInt32(h.nonce) || TStreamOp::ReadString(stream, h.block_payload) < 0 ||
      TStreamOp::ReadString(stream, h.initial_safe_box_hash) < 0 ||
      TStreamOp::ReadString(stream, h.operations_hash) < 0 ||
      TStreamOp::ReadString(stream, h.proof_of_work) < 0) {
    return false;
  }
  if (headerOnly_) {
    // The parts follow the header as read; its operations hash is not the (empty) tree's.
    digestPart1_ = TTavrokProtocol::PowDigestPart1(h);
    digestPart2_ = h.block_payload;
    digestPart3_ = TTavrokProtocol::PowDigestPart3(h);
    errors.clear();
    return true;
  }
  const uint64_t statedFee = h.fee;
  h.fee = 0;
  std::string treeErrors;
  if (!tree_->LoadFromStream(stream, fromStorage, format == 4, treeErrors)) return false;
  h.fee = tree_->TotalFee();
  RebuildDigestParts();
  if (h.fee != statedFee) {
    errors = "Corrupted operations fee old:" + std::to_string(statedFee) +
             " new:" + std::to_string(h.fee);
    for (int i = 0; i < tree_->OperationsCount(); ++i) {
      errors += " Op" + std::to_string(i + 1) + ":" + tree_->GetOperation(i).ToString();
    }
    return false;
  }
  errors.clear();
  return true;
}
