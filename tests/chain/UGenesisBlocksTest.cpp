// Block 0 of the shipped network and of the test network, as the program ships them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "chain/BlockTestSupport.h"
#include "chain/ChainTestSupport.h"
#include "chain/UOperationsComp.h"
#include "core/UAccountComp.h"
#include "core/UConst.h"
#include "core/USafeBox.h"
#include "core/UStreams.h"

namespace {

using namespace chaintest;

// The header of a block stream, read by hand: | format | version u16 | available u16 |
// | block u32 | key string | reward u64 | fee u64 | timestamp u32 | target u32 | nonce u32 |
// | payload string | safebox hash string | operations hash string | proof of work string |.
struct THandHeader {
  // The cursor starts at 1, past the format byte, which is not kept; Bytes() takes that byte as a
  // parameter instead. The fields must be read in stream order, since a field's position depends
  // on the lengths of the strings before it. The stream has to hold a complete header.
  explicit THandHeader(const std::string& bytes) {
    size_t at = 1;
    // Moves the cursor first and then reads the two bytes behind it, low byte first: 02 01 gives
    // 0x0102, or 258. The casts to uint8_t keep a byte of 0x80 or more from being sign-extended
    // into the high half.
    auto u16 = [&] {
      at += 2;
      return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at - 2]) |
                                   static_cast<uint8_t>(bytes[at - 1]) << 8);
    };
    // A u16 length followed by that many bytes: 03 00 'a' 'b' 'c' moves the cursor by 5 and
    // returns "abc".
    auto str = [&] {
      const uint16_t length = u16();
      at += length;
      return bytes.substr(at - length, length);
    };
    version = u16();
    available = u16();
    block = U32At(bytes, at), at += 4;
    key = str();
    reward = U64At(bytes, at), at += 8;
    fee = U64At(bytes, at), at += 8;
    timestamp = U32At(bytes, at), at += 4;
    target = U32At(bytes, at), at += 4;
    nonce = U32At(bytes, at), at += 4;
    payload = str();
    safeBoxHash = str();
    operationsHash = str();
    proofOfWork = str();
    // What follows the header is kept untouched, so that Bytes() can rebuild the whole stream.
    rest = bytes.substr(at);
  }
  // Writes the fields back in the order the constructor read them, so a test can alter one field
  // and leave the others as shipped. The length prefixes come from the current strings, which
  // keeps the stream readable after a payload has grown.
  std::string Bytes(uint8_t format = 2) const {
    return std::string(1, static_cast<char>(format)) + U16(version) + U16(available) + U32(block) +
           Str(key) + U64(reward) + U64(fee) + U32(timestamp) + U32(target) + U32(nonce) +
           Str(payload) + Str(safeBoxHash) + Str(operationsHash) + Str(proofOfWork) + rest;
  }

  uint16_t version, available;
  uint32_t block;
  std::string key;
  uint64_t reward, fee;
  uint32_t timestamp, target, nonce;
  std::string payload, safeBoxHash, operationsHash, proofOfWork, rest;
};

// Reads the stream into a block attached to an empty account state and validates it.
bool ValidatesAsBlockZero(const std::string& bytes, std::string& errors) {
  TDNSafeBox empty;
  TTestBank bank(empty);
  TDNOperationsComp block(&bank);
  TMemoryStream stream(bytes);
  // A failure to read and a failure to validate both return false with their text in the same
  // string, so callers tell them apart by the message alone.
  if (!block.LoadNetworkForm(stream, errors)) return false;
  return block.ValidateBlock(errors);
}

TEST(GenesisBlockTest, ShippedBlocksValidateAsBlockZeroOfTheirNetwork) {
  struct TCase {
    const TNetworkProfile& profile;
    uint32_t target;
    const char* payload;
  };
  for (const TCase& c :
       {TCase{TNetworkProfile::Production(), 0x19000000, "Tavrok genesis block, 1 December 2026"},
        TCase{TNetworkProfile::Test(), 0x02000000, "Tavrok test network genesis block"}}) {
    SCOPED_TRACE(c.profile.Name);
    // Validation depends on the active profile, so it is switched for each case; the next test
    // ends by showing the production block refused under the test profile.
    TScopedNetworkProfile scope(c.profile);
    // Stops here on a null pointer, before the hex text is decoded.
    ASSERT_NE(c.profile.GenesisBlock, nullptr);
    const std::string bytes = BytesOfHex(c.profile.GenesisBlock);
    const THandHeader h(bytes);
    EXPECT_EQ(bytes[0], '\x02');
    EXPECT_EQ(h.version, 1);
    EXPECT_EQ(h.available, 2);
    EXPECT_EQ(h.block, 0u);
    EXPECT_EQ(h.reward, 1000000u);
    EXPECT_EQ(h.fee, 0u);
    EXPECT_EQ(h.timestamp, 1796083200u);  // 2026-12-01 00:00:00 UTC
    EXPECT_EQ(h.target, c.target);
    EXPECT_EQ(h.payload, c.payload);
    // With no earlier block whose state could be hashed, block 0 carries the SHA-256 of the
    // profile's genesis text in this field.
    EXPECT_EQ(HexOf(h.safeBoxHash), HexOf(TCrypto::Sha256(std::string(c.profile.GenesisText))));
    EXPECT_EQ(HexOf(h.operationsHash), HexOf(TCrypto::Sha256(std::string())));
    EXPECT_EQ(HexOf(h.rest), "00000000");
    EXPECT_EQ(HexOf(h.proofOfWork), c.profile.GenesisProofOfWork);
    // 714 is OpenSSL's number for the curve secp256k1.
    EXPECT_EQ(TAccountComp::RawStringToAccountKey(h.key).EC_OpenSSL_NID, 714);
    std::string errors;
    EXPECT_TRUE(ValidatesAsBlockZero(bytes, errors)) << errors;
  }
  EXPECT_NE(std::string(TNetworkProfile::Production().GenesisProofOfWork),
            TNetworkProfile::Test().GenesisProofOfWork);
}

TEST(GenesisBlockTest, ABlockZeroThatDiffersInAnyHeaderFieldDoesNotValidate) {
  TScopedNetworkProfile production(TNetworkProfile::Production());
  const std::string shipped = BytesOfHex(TNetworkProfile::Production().GenesisBlock);
  const std::string other = TAccountComp::AccountKeyToRawString(KeyA().GetPublicKey());
  struct TCase {
    const char* field;
    std::function<void(THandHeader&)> change;
    std::string errors;  // a prefix
  };
  // The expected text tells which check stops the block. A changed reward, fee, target or block
  // number meets a check of its own, while a changed version, key, timestamp, nonce or payload
  // shows up as a proof of work that no longer matches the header.
  const std::vector<TCase> cases = {
      {"protocol_version", [](THandHeader& h) { h.version = 2; },
       "Proof of work is bad calculated"},
      {"protocol_available", [](THandHeader& h) { h.available = 3; },
       "Proof of work is bad calculated"},
      {"block", [](THandHeader& h) { h.block = 1; }, "block (1) is not new position (0)"},
      {"account_key", [&](THandHeader& h) { h.key = other; }, "Proof of work is bad calculated"},
      {"reward", [](THandHeader& h) { h.reward += 1; }, "Invalid reward"},
      {"fee", [](THandHeader& h) { h.fee = 1; }, "Corrupted operations fee old:1 new:0"},
      {"timestamp", [](THandHeader& h) { h.timestamp += 1; }, "Proof of work is bad calculated"},
      {"compact_target", [](THandHeader& h) { h.target = 0x19000001; }, "Invalid target found:"},
      {"nonce", [](THandHeader& h) { h.nonce += 1; }, "Proof of work is bad calculated"},
      {"block_payload", [](THandHeader& h) { h.payload += "!"; },
       "Proof of work is bad calculated"},
      {"initial_safe_box_hash", [](THandHeader& h) { h.safeBoxHash[0] ^= 1; },
       "BlockChain Safe box hash invalid: "},
      {"proof_of_work", [](THandHeader& h) { h.proofOfWork[31] ^= 1; },
       "Zero block not valid, Proof of Work invalid: "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.field);
    // Parsed afresh for each case, so that changes do not pile up.
    THandHeader h(shipped);
    c.change(h);
    std::string errors;
    EXPECT_FALSE(ValidatesAsBlockZero(h.Bytes(), errors));
    // Compares just the fixed start of the message, as the rest may hold values. If the message is
    // shorter than expected, substr returns what there is and the comparison fails.
    EXPECT_EQ(errors.substr(0, c.errors.size()), c.errors);
  }
  // The stated operations hash is replaced by the hash of the operations carried: a stream that
  // states another one reads as the shipped block itself.
  THandHeader h(shipped);
  // Flipping the lowest bit is certain to change the byte and keeps the string's length, so the
  // stream still parses.
  h.operationsHash[0] ^= 1;
  std::string errors;
  EXPECT_TRUE(ValidatesAsBlockZero(h.Bytes(), errors)) << errors;
  // The shipped block is block 0 of no other network.
  TScopedNetworkProfile test(TNetworkProfile::Test());
  // The inner profile now takes the place of the production one, and the same bytes fail on their
  // proof of work. The expected text is 44 characters long.
  EXPECT_FALSE(ValidatesAsBlockZero(shipped, errors));
  EXPECT_EQ(errors.substr(0, 44), "Zero block not valid, Proof of Work invalid:");
}

}  // namespace
