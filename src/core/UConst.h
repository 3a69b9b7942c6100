// The protocol constants that every node of a network shares, and the network profile: the few
// values that tell one network (the shipped one, or the easy network of test programs) from
// another. The profile is chosen once at start-up, before any worker thread exists, and is read
// freely from any thread afterwards; everything else here is a compile-time constant.
#pragma once

#include <cstdint>

// The values that differ from network to network. Every node of one network uses the same.
struct TNetworkProfile {
  // A short name for logs and test output ("production", "test").
  const char* Name;
  // 36 characters; its SHA-256 is the safebox hash of an empty account state, and so the initial
  // safebox hash that block 0 must carry.
  const char* GenesisText;
  // The easiest compact target: the target of the first blocks and the lower clamp of the
  // compact form (its top byte is the fewest leading zero bits a target may have).
  uint32_t MinimumCompactTarget;
  // The proof of work that block 0 must have, as 64 upper-case hexadecimal characters (read
  // from GenesisBlock for the two shipped profiles).
  const char* GenesisProofOfWork;
  // Block 0 of the network as its block stream (format 2, no operations) in upper-case
  // hexadecimal; nullptr for a profile that ships none.
  const char* GenesisBlock = nullptr;

  // The profile in force. Cheap: one pointer read.
  static const TNetworkProfile& Current() { return *current_; }
  // Puts a profile in force. Only while no other thread runs: at the start of main, before
  // anything reads the profile (test programs select Test() here). The profile must outlive
  // every later read; the two below live for the whole process.
  static void Select(const TNetworkProfile& profile) { current_ = &profile; }

  // What the shipped program always uses.
  static const TNetworkProfile& Production();
  // An easy network for test programs: about one hash in four meets the minimum target, so that
  // tests may mine many blocks.
  static const TNetworkProfile& Test();

 private:
  static const TNetworkProfile* current_;
};

// The genesis text of the shipped network (36 characters).
inline constexpr char ProductionGenesisText[] = "Tavrok: every block opens 5 accounts";
inline constexpr uint32_t ProductionMinimumCompactTarget = 0x19000000;
// Two leading zero bits: a hash meets the easiest target of the test network with odds of
// about 1 in 4.
inline constexpr uint32_t TestMinimumCompactTarget = 0x02000000;

// The widest n (leading zero bits) that a compact target may carry.
inline constexpr uint32_t MaximumCompactZeroBits = 231;

// Block timing and rewards (money in 1/10000 units).
inline constexpr uint32_t TargetBlockSeconds = 300;
inline constexpr uint64_t InitialBlockReward = 1000000;
inline constexpr uint64_t MinimumBlockReward = 10000;
inline constexpr uint32_t RewardHalvingBlocks = 420480;
// Past blocks averaged when retargeting; also sets the per-block change limits of the target.
inline constexpr uint32_t DifficultyWindowBlocks = 100;

// Sentinels: no account or all accounts; all blocks.
inline constexpr uint32_t MaxAccountNumber = 0xFFFFFFFF;
inline constexpr uint32_t MaxBlockNumber = 0xFFFFFFFF;

// Protocol numbers: the block protocol written into new headers, and the network protocol
// version and the highest one understood, sent in every frame header.
inline constexpr uint16_t CurrentProtocol = 2;
inline constexpr uint16_t NetProtocolVersion = 6;
inline constexpr uint16_t NetProtocolAvailable = 6;

// Safebox snapshot streams and chunks.
inline constexpr uint16_t SafeBoxStreamVersion = 3;
inline constexpr char SafeBoxStreamMagic[] = "Tavrok";

inline constexpr char AppVersionText[] = "1.1.2";
// Indexed by a Boolean: BooleanTexts[flag].
inline constexpr const char* BooleanTexts[2] = {"FALSE", "TRUE"};

// Accounts created per block; account n belongs to block n div AccountsPerBlock.
inline constexpr uint32_t AccountsPerBlock = 5;
// Blocks the chain needs before it may move to protocol 2.
inline constexpr uint32_t Protocol2MinimumBlocks = 100;
// A safebox snapshot is due at every block number that is a multiple of this.
inline constexpr uint32_t SafeBoxSnapshotBlocks = 100;
// Allowed length of an account name, in bytes.
inline constexpr uint32_t MinAccountNameLength = 3;
inline constexpr uint32_t MaxAccountNameLength = 64;
// Longest miner payload of a block header, and the range each of its bytes must lie in.
inline constexpr uint32_t MaxBlockPayloadLength = 255;
inline constexpr uint8_t MinBlockPayloadByte = 32;
inline constexpr uint8_t MaxBlockPayloadByte = 254;
// Largest fee of a transfer or of a purchase of an account (1/10000 units).
inline constexpr uint64_t MaxOperationFee = 100000000;
// Largest balance that a transfer may leave in its target account (1/10000 units).
inline constexpr uint64_t MaxAccountBalance = 10000000000000;
// Blocks that a new account waits before it may take part in an operation: the short wait while
// the chain has fewer than NewAccountWaitSwitchBlocks blocks, the long one from then on.
inline constexpr uint32_t NewAccountWaitBlocksShort = 10;
inline constexpr uint32_t NewAccountWaitBlocksLong = 100;
inline constexpr uint32_t NewAccountWaitSwitchBlocks = 200000;
