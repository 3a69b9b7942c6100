// TDNOperationsComp: one block: its header, the operations it carries (a hash tree) and, while it
// is attached to a chain, the safebox transaction in which those operations have been applied on
// top of the chain's account state. It serves as the node's block under construction (the pool),
// the miners' template, a block read from a peer or from disk, and the chain's copy of its last
// block. It keeps the three proof-of-work digest parts of its header ready for miners, reads and
// writes the block streams, and checks a candidate block against its chain (ValidateBlock).
// Owned by whoever created it (the chain, the node, a peer connection, a miner).
// Every changing call holds the block's lock "TDNOperationsComp_OPERATIONSLOCK" (re-entrant), so
// any thread may call it; the plain readers take no lock, and a caller on another thread that
// reads fields while the block may change brackets its reads with Lock and Unlock. The chain's
// lock comes before the block's lock; CopyFrom takes this block's lock before the other's.
//
// Its class-level part is the registry that turns an operation type number read from a stream
// into an operation class: filled at start-up (RegisterOperationTypes) and only read afterwards,
// from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chain/UOperation.h"
#include "chain/UOperationsHashTree.h"
#include "core/UAccounts.h"
#include "core/UBaseTypes.h"
#include "core/UThread.h"

class TDNBankBase;
class TDNSafeBoxTransaction;
class TStream;

class TDNOperationsComp {
 public:
  static constexpr const char* kClassName = "TDNOperationsComp";

  // Without a bank: a detached block whose header is the genesis-style header of Clear. With a
  // bank: attached to it (SetBank).
  explicit TDNOperationsComp(TDNBankBase* bank = nullptr);
  // Clears the block and leaves its bank.
  ~TDNOperationsComp();
  TDNOperationsComp(const TDNOperationsComp&) = delete;
  TDNOperationsComp& operator=(const TDNOperationsComp&) = delete;

  // ---- Chain ----

  TDNBankBase* Bank() const { return bank_; }
  // Nothing when bank is the current one. Otherwise drops the transaction, attaches to bank (or
  // detaches with nullptr), makes a new transaction over the bank's account state and clears
  // the block with its operations.
  void SetBank(TDNBankBase* bank);
  // The staged changes of the block's operations; nullptr while detached.
  TDNSafeBoxTransaction* SafeBoxTransaction() const { return transaction_.get(); }

  // The block's lock, for callers that read several fields as one.
  void Lock() const { TDNThread::LockCriticalSection(this, lock_); }
  void Unlock() const { lock_.Release(); }

  // ---- Header and digest ----

  // A new header on top of the bank (or the genesis-style header while detached): timestamp
  // now (not before the chain's last block), the chain's next block number, reward, protocol
  // (raised to 2 when the chain may upgrade) and target, its safebox hash, protocol_available 2,
  // fee, nonce 0, and the proof of work of that. The miner's key and payload are kept. With
  // deleteOperations the operations and the transaction's changes are dropped; without, the
  // operations stay and the fee is 0 until the next add or sanitize.
  void Clear(bool deleteOperations);
  // Takes the key when its raw form differs from the header's and rebuilds the digest parts; the
  // proof of work is left as it was (the miner recomputes it with the next nonce).
  void SetAccountKey(const TECDSA_Public& accountKey);
  // Takes a payload that differs from the current one, has at most 255 bytes and only bytes
  // 32..254, and recomputes the proof of work; any other payload leaves the block unchanged.
  void SetBlockPayload(const TRawBytes& blockPayload);
  // A different timestamp is taken and the proof of work recomputed from the current parts.
  void SetTimestamp(uint32_t timestamp);
  // Takes the nonce and always recomputes the proof of work from the current parts.
  void SetNOnce(uint32_t nonce);
  // The double SHA-256 of part 1, part 2, part 3, timestamp and nonce, hashed in a buffer that
  // keeps its memory from one call to the next; with rebuild the parts are rebuilt first.
  void ComputeProofOfWork(bool rebuild, TRawBytes& proofOfWork);
  // Part 1 and part 2 from the header, then part 3.
  void RebuildDigestParts();
  // The header's operations hash from the tree, then part 3 from the header.
  void RebuildDigestPart3();

  // Plain readers (no lock).
  const TOperationBlock& OperationBlock() const { return header_; }
  const TRawBytes& GetBlockPayload() const { return header_.block_payload; }
  uint32_t GetNOnce() const { return header_.nonce; }
  uint32_t GetTimestamp() const { return header_.timestamp; }
  int Count() const { return tree_->OperationsCount(); }
  // Owned by the tree; an index outside raises Exception.
  TDNOperation& GetOperation(int index) { return tree_->GetOperation(index); }
  const TDNOperation& GetOperation(int index) const { return tree_->GetOperation(index); }
  const TOperationsHashTree& OperationsHashTree() const { return *tree_; }
  const TRawBytes& DigestPart1() const { return digestPart1_; }
  const TRawBytes& DigestPart2() const { return digestPart2_; }
  const TRawBytes& DigestPart3() const { return digestPart3_; }
  // True for a block read from a header-only stream: it holds no operations.
  bool IsOnlyOperationBlock() const { return headerOnly_; }

  // Block, key, reward, fee, protocol version and available, timestamp, target, nonce, payload,
  // safebox hash, operations hash and proof of work all equal.
  static bool SameBlockHeader(const TOperationBlock& a, const TOperationBlock& b);
  // Every number 0, every string and key empty.
  static TOperationBlock EmptyBlockHeader() { return CT_OperationBlock_NUL; }
  // "Block:%d Timestamp:%d Reward:%d Fee:%d Target:%d PoW:%s".
  static std::string BlockHeaderToText(const TOperationBlock& header);

  // ---- Operations ----

  // With execute: applies the operation on the block's transaction first ("No Bank" while
  // detached; "Bank blockcount<>OperationBlock.Block" when the header is not the chain's next
  // block; else the operation's own text). Without: takes it unchecked (readers that validate
  // later). On success a private copy is appended and the fee, the operations hash and the
  // digest parts follow; the proof of work is not recomputed. A failure changes nothing.
  bool AddOperation(bool execute, TDNOperation& operation, std::string& errors);
  // AddOperation with execute for each operation of tree in order, the digest parts rebuilt once
  // at the end. Gives the number added; each failure appends "Op<i>/<count>:<text>" to errors
  // (blank-separated). The block's own tree gives 0.
  int AddOperations(TOperationsHashTree& tree, std::string& errors);
  // Puts the block on the chain's current state: the header rebuilt as Clear does, then every
  // operation re-applied in order on a clean transaction, those that no longer apply dropped.
  void SanitizeOperations();
  // Makes this block a copy of other: header, header-only flag, operations, digest parts, and the
  // transaction when both blocks have one. Nothing when other is this block.
  void CopyFrom(const TDNOperationsComp& other);
  // The full check of the block as the chain's next block: the header against the account
  // state, every operation re-applied in order on a clean transaction, the operations hash, the
  // balance and the fee. On true the transaction holds the block's changes, ready to commit.
  // The signatures of a block large enough are checked meanwhile on the shared verifier threads
  // (TSharedSignatureChecks) against the keys before the block; the outcome is the same.
  bool ValidateBlock(std::string& errors);

  // ---- Block streams ----
  //
  // All integers little-endian; "string" is a u16 length and the bytes:
  // | format u8 | protocol_version u16 | protocol_available u16 |     (the two not in formats 0, 1)
  // | block u32 | account_key: string of its raw form | reward u64 | fee u64 | timestamp u32 |
  // | compact_target u32 | nonce u32 | block_payload string | initial_safe_box_hash string |
  // | operations_hash string | proof_of_work string |
  // | operations-list stream |                                      (formats 0, 2 and 4 only)
  // Formats: 0 full block, older form; 1 header only, older form; 2 full block; 3 header only;
  // 4 full block with extended storage bodies. Writers emit 2, 3 and 4 only.

  // Format 4: the operations in extended storage form.
  bool SaveStorageForm(TStream& stream) const;
  // Format 3 when headerOnly, else 2 with network bodies.
  bool SaveNetworkForm(bool headerOnly, TStream& stream) const;
  // The readers clear the block first and never apply operations (ValidateBlock does). The
  // operations hash read is replaced by the tree's, and a stated fee that is not the sum of the
  // operations' fees is refused. LoadStorageForm reads storage bodies (extended under format 4),
  // LoadNetworkForm network bodies.
  bool LoadStorageForm(TStream& stream, std::string& errors);
  bool LoadNetworkForm(TStream& stream, std::string& errors);
  // A header alone, in format 3.
  static bool SaveBlockHeaderToStream(const TOperationBlock& header, TStream& stream);

  // ---- Registry of operation classes ----

  // Appends the class unless that very class is registered already.
  static void RegisterOperationClass(const TOperationClass& operationClass);
  // Position of that very class, or -1.
  static int IndexOfOperationClass(const TOperationClass& operationClass);
  // Position of the first registered class of that type number, or -1. The number is compared
  // in full: 0x101 is not type 1.
  static int IndexOfOpType(uint32_t opType);
  // The first registered class of that type number, or nullptr.
  static const TOperationClass* OperationClassOfType(uint32_t opType);
  static int RegisteredOperationClassCount();
  // The class at position index, or nullptr outside the registry.
  static const TOperationClass* RegisteredOperationClass(int index);

 private:
  friend class TDNBankBase;

  // The chain went away: drop the transaction and become detached.
  void BankRemoved();
  void HookTree(TOperationsHashTree& tree);
  // Clear's steps 2 to 4 (timestamp, block, reward, protocol, target, safebox hash) on header_.
  // Gives true when the protocol was raised from 1 to 2.
  bool RebuildHeaderOnChain();
  // Fields 1 to 14 of the block stream (the format byte and the header).
  static void WriteHeader(TStream& stream, uint8_t format, const TOperationBlock& header);
  bool SaveToStream(TStream& stream, uint8_t format) const;
  bool LoadFromStream(TStream& stream, bool fromStorage, std::string& errors);

  TDNBankBase* bank_ = nullptr;
  std::unique_ptr<TDNSafeBoxTransaction> transaction_;
  TOperationBlock header_;
  std::unique_ptr<TOperationsHashTree> tree_;
  TRawBytes digestPart1_;
  TRawBytes digestPart2_;
  TRawBytes digestPart3_;
  bool headerOnly_ = false;
  // The proof-of-work message of the last computation; its capacity is kept.
  TRawBytes powBuffer_;
  // While above 0, AddOperation leaves parts 1 and 2 for AddOperations to rebuild once.
  int32_t digestRebuildHold_ = 0;
  mutable TDNCriticalSection lock_{"TDNOperationsComp_OPERATIONSLOCK"};
};

// Holds a block's own lock ("TDNOperationsComp_OPERATIONSLOCK") for the life of the guard; a
// reader of several fields of the node's pending pool brackets its reads with one.
class TBlockLock {
 public:
  explicit TBlockLock(const TDNOperationsComp& block) : block_(block) { block_.Lock(); }
  ~TBlockLock() { block_.Unlock(); }
  TBlockLock(const TBlockLock&) = delete;
  TBlockLock& operator=(const TBlockLock&) = delete;

 private:
  const TDNOperationsComp& block_;
};
