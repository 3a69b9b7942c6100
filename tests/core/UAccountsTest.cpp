/*
 * Checks how strings, account keys, accounts and blocks become bytes and come back. The stream
 * tests fix the exact bytes, the return values and the position left after a failed read. The
 * compact-form tests pack sample accounts and blocks, unpack them and compare the result with the
 * source, with account or block numbers supplied again at unpacking. Records in a packed block can
 * share the header's key bytes, and one test follows that sharing through copies, moves and
 * overwrites.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/UAccountComp.h"
#include "core/UAccounts.h"
#include "core/UExceptions.h"
#include "core/UStreams.h"
#include "support/TestSupport.h"

namespace {

// The coordinates differ in length and content: 'a' gives 32 bytes of 'a' and 31 of 'b', so
// swapped or fixed-length coordinates break a comparison.
TECDSA_Public SampleKey(uint16_t curveId, char fill) {
  TECDSA_Public key;
  key.EC_OpenSSL_NID = curveId;
  key.x = std::string(32, fill);
  key.y = std::string(31, static_cast<char>(fill + 1));
  return key;
}

// ---- TStreamOp::WriteString / ReadString ----

TEST(TStreamOpString, WritesLengthThenBytes) {
  // The result counts the two length bytes too, and the length goes low byte first: "A" becomes 01
  // 00 41 and returns 3. The last value shows that a zero byte doesn't end the text.
  struct Case {
    std::string value;
    int result;
    std::string hex;
  };
  const Case cases[] = {
      {"", 2, "0000"},
      {"A", 3, "010041"},
      {std::string("\0\xFF", 2), 4, "020000FF"},
  };
  for (const Case& c : cases) {
    TMemoryStream stream;
    EXPECT_EQ(TStreamOp::WriteString(stream, c.value), c.result);
    EXPECT_EQ(HexOf(stream.Bytes()), c.hex);
  }
}

// 65535 is the largest length two bytes can hold; with the prefix, the count is 65535 + 2 = 65537.
TEST(TStreamOpString, LongestStringIsWrittenWithFFFF) {
  TMemoryStream stream;
  const std::string value(65535, 'z');
  EXPECT_EQ(TStreamOp::WriteString(stream, value), 65537);
  EXPECT_EQ(HexOf(stream.Bytes().substr(0, 3)), "FFFF7A");
  EXPECT_EQ(stream.Size(), 65537);

  stream.SetPosition(0);
  std::string read;
  EXPECT_EQ(TStreamOp::ReadString(stream, read), 65537);
  EXPECT_EQ(read, value);
}

TEST(TStreamOpString, TooLongStringIsRefusedWithNothingWritten) {
  TCollectingLog log;
  TMemoryStream stream;
  // Earlier content makes the check below prove that the refusal adds no length prefix and removes
  // nothing.
  stream.WriteRaw("ab");
  try {
    TStreamOp::WriteString(stream, std::string(65536, 'z'));
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Invalid stream size! 65536");
  }
  EXPECT_EQ(HexOf(stream.Bytes()), "6162");
  const auto errors = log.Entries(TLogType::lterror);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].sender, "TStreamOp");
  EXPECT_EQ(errors[0].text, "Invalid stream size! 65536");
}

// A failed read returns -1, empties the caller's string and restores the starting position. In the
// last case it starts at 1, finds 0A 00, a length of 10, and has nine bytes left; the position
// returns to 1 instead of staying at 3.
TEST(TStreamOpString, ShortReads) {
  struct Case {
    const char* name;
    std::string streamHex;
    int64_t startPosition;
    int64_t positionAfter;
  };
  const Case cases[] = {
      {"nothing left", "", 0, 0},
      {"one byte left", "AA0A", 1, 1},
      {"length 10, 9 bytes after it",
       "FF0A00"
       "010203040506070809",
       1, 1},
  };
  for (const Case& c : cases) {
    TMemoryStream stream(BytesOfHex(c.streamHex));
    stream.SetPosition(c.startPosition);
    std::string value = "stale";
    EXPECT_EQ(TStreamOp::ReadString(stream, value), -1) << c.name;
    EXPECT_EQ(value, "") << c.name;
    EXPECT_EQ(stream.Position(), c.positionAfter) << c.name;
  }
}

TEST(TStreamOpString, ReadsExactlyTheCountedBytes) {
  TMemoryStream stream(
      BytesOfHex("0300414243"
                 "44"));
  std::string value;
  EXPECT_EQ(TStreamOp::ReadString(stream, value), 5);
  EXPECT_EQ(value, "ABC");
  EXPECT_EQ(stream.Position(), 5);
}

TEST(TStreamOpString, HugeLengthOnShortStreamDoesNotReserve) {
  TMemoryStream stream(BytesOfHex("FFFF00"));
  std::string value;
  EXPECT_EQ(TStreamOp::ReadString(stream, value), -1);
  // The stream announces 65535 bytes but holds one. The small capacity shows that the string
  // doesn't come back with a buffer of the announced length.
  EXPECT_EQ(value.capacity() < 1000, true);
  EXPECT_EQ(stream.Position(), 0);
}

// ---- TStreamOp::WriteAccountKey / ReadAccountKey ----

TEST(TStreamOpAccountKey, RoundTrip) {
  const TECDSA_Public keys[] = {CT_TECDSA_Public_Nul, SampleKey(714, 'a'), SampleKey(729, '\0')};
  for (const TECDSA_Public& key : keys) {
    TMemoryStream stream;
    const int written = TStreamOp::WriteAccountKey(stream, key);
    // Six bytes are fixed, two for the curve and two for each length; a sample key takes 6 + 32 +
    // 31 = 69.
    EXPECT_EQ(written, 6 + static_cast<int>(key.x.size() + key.y.size()));
    EXPECT_EQ(stream.Size(), written);
    stream.SetPosition(0);
    TECDSA_Public read = SampleKey(715, 'q');
    // Success returns the curve number, not a byte count as ReadString does.
    EXPECT_EQ(TStreamOp::ReadAccountKey(stream, read), key.EC_OpenSSL_NID);
    EXPECT_EQ(read, key);
    EXPECT_EQ(stream.Position(), written);
  }
}

TEST(TStreamOpAccountKey, WireForm) {
  TECDSA_Public key;
  key.EC_OpenSSL_NID = 714;
  key.x = BytesOfHex("0102");
  key.y = BytesOfHex("03");
  TMemoryStream stream;
  TStreamOp::WriteAccountKey(stream, key);
  EXPECT_EQ(HexOf(stream.Bytes()),
            "CA02"
            "02000102"
            "010003");
}

// A failure leaves the stream at the part that could not be read, not at the key's start. For "no
// y", two curve bytes, two length bytes and one x byte are consumed, giving position 5. The key
// still comes back null, without the parts already read.
TEST(TStreamOpAccountKey, MissingPartsGiveEmptyKey) {
  struct Case {
    const char* name;
    std::string hex;
    int64_t positionAfter;
  };
  const Case cases[] = {
      {"one byte", "CA", 0},          {"no x", "CA02", 2},
      {"x cut", "CA020300AABB", 2},   {"no y", "CA020100AA00", 5},
      {"y cut", "CA0200000200BB", 4},
  };
  for (const Case& c : cases) {
    TMemoryStream stream(BytesOfHex(c.hex));
    TECDSA_Public key = SampleKey(714, 'a');
    EXPECT_EQ(TStreamOp::ReadAccountKey(stream, key), -1) << c.name;
    EXPECT_EQ(key, CT_TECDSA_Public_Nul) << c.name;
    EXPECT_EQ(stream.Position(), c.positionAfter) << c.name;
  }
}

TEST(TStreamOpAccountKey, OversizedCoordinateIsRefusedWithNothingWritten) {
  TCollectingLog log;
  TECDSA_Public key = SampleKey(714, 'a');
  // The curve and x would fit, and only y exceeds 65535 bytes. The stream must still stay empty,
  // so that no half key is left behind.
  key.y = std::string(70000, 'y');
  TMemoryStream stream;
  EXPECT_THROW(TStreamOp::WriteAccountKey(stream, key), Exception);
  EXPECT_EQ(stream.Size(), 0);
  ASSERT_EQ(log.Entries(TLogType::lterror).size(), 1u);
  EXPECT_EQ(log.Entries(TLogType::lterror)[0].text, "Invalid stream size! 70000");
}

// ---- Compact forms ----

class TCompactFormsTest : public ::testing::Test {
 protected:
  // Values vary with the number to tell neighbours apart: 11 gets a key of 'b' and the name
  // "name-11", while even numbers have no name.
  static TAccount SampleAccount(uint32_t number) {
    TAccount account;
    account.account = number;
    account.accountInfo.state = TAccountState::as_Normal;
    account.accountInfo.accountKey = SampleKey(714, static_cast<char>('a' + number % 5));
    account.balance = 0xFEDCBA9876543210ull + number;
    account.updated_block = 0x11223344;
    account.n_operation = 0x55667788 + number;
    account.name = number % 2 ? "name-" + std::to_string(number) : "";
    account.account_type = 0xBEEF;
    account.previous_updated_block = 0x99AABBCC;
    return account;
  }

  // The second key uses curve 715 instead of 714, so mixing up the sale key and the account key
  // would show.
  static TAccount ForSaleAccount(uint32_t number) {
    TAccount account = SampleAccount(number);
    account.accountInfo.state = TAccountState::as_ForSale;
    account.accountInfo.locked_until_block = 123456;
    account.accountInfo.price = 0x0102030405060708ull;
    account.accountInfo.account_to_pay = 77;
    account.accountInfo.new_publicKey = SampleKey(715, 'n');
    return account;
  }

  static TBlockAccount SampleBlock(uint32_t blockNumber) {
    TBlockAccount block;
    TOperationBlock& header = block.blockchainInfo;
    header.block = blockNumber;
    header.account_key = SampleKey(716, 'k');
    header.reward = 1000000;
    header.fee = 0x8000000000000001ull;
    header.protocol_version = 2;
    header.protocol_available = 3;
    header.timestamp = 1500000000;
    header.compact_target = 0x19000000;
    header.nonce = 0xDEADBEEF;
    header.block_payload = std::string("pay\0load", 8);
    header.initial_safe_box_hash = std::string(32, '\x01');
    header.operations_hash = std::string(32, '\x02');
    header.proof_of_work = std::string(32, '\x03');
    for (uint32_t i = 0; i < kAccountsPerBlock; ++i) {
      const uint32_t number = blockNumber * kAccountsPerBlock + i;
      // With five accounts to a block, block 3 owns numbers 15 to 19. One account for sale makes
      // the block mix both kinds of account info.
      block.accounts[i] = i == 3 ? ForSaleAccount(number) : SampleAccount(number);
    }
    block.block_hash = std::string(32, '\x04');
    block.accumulatedWork = 0xCAFEBABE12345678ull;
    return block;
  }
};

TEST_F(TCompactFormsTest, AccountRoundTrip) {
  for (const TAccount& account : {SampleAccount(10), SampleAccount(11), ForSaleAccount(12)}) {
    TMemAccount mem;
    AccountToMemAccount(account, mem);
    EXPECT_EQ(HexOf(mem.RawAccountInfo()),
              HexOf(TAccountComp::AccountInfoToRawString(account.accountInfo)));
    EXPECT_EQ(mem.Name(), account.name);
    TAccount back;
    MemAccountToAccount(mem, account.account, back);
    EXPECT_EQ(back, account);
  }
}

TEST_F(TCompactFormsTest, AccountNumberComesFromTheCaller) {
  TMemAccount mem;
  AccountToMemAccount(SampleAccount(10), mem);
  TAccount back;
  // The number is an input of unpacking, so a record packed from account 10 takes the one given
  // here. It exceeds the signed 32-bit maximum.
  MemAccountToAccount(mem, 4000000000u, back);
  EXPECT_EQ(back.account, 4000000000u);
}

TEST_F(TCompactFormsTest, UnknownStateCannotBePacked) {
  TMemAccount mem;
  try {
    AccountToMemAccount(CT_Account_NUL, mem);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "DEVELOP ERROR 20170214-1");
  }
}

TEST_F(TCompactFormsTest, BlockAccountRoundTrip) {
  const TBlockAccount block = SampleBlock(200000);
  TMemBlockAccount mem;
  BlockAccountToMemBlockAccount(block, mem);
  EXPECT_EQ(HexOf(mem.blockchainInfo.RawAccountKey()),
            HexOf(TAccountComp::AccountKeyToRawString(block.blockchainInfo.account_key)));
  EXPECT_EQ(HexOf(mem.blockchainInfo.BlockPayload()), HexOf(block.blockchainInfo.block_payload));
  TBlockAccount back;
  MemBlockAccountToBlockAccount(mem, 200000, back);
  EXPECT_EQ(back, block);
  EXPECT_EQ(back.accounts[4].account, 1000004u);
}

TEST_F(TCompactFormsTest, NumbersComeFromTheGivenBlock) {
  TMemBlockAccount mem;
  BlockAccountToMemBlockAccount(SampleBlock(7), mem);
  TBlockAccount back;
  MemBlockAccountToBlockAccount(mem, 9, back);
  EXPECT_EQ(back.blockchainInfo.block, 9u);
  // Block 7 was packed with accounts 35 to 39, but unpacking as block 9 numbers them from 9 * 5 =
  // 45. The caller must pass the right block.
  for (uint32_t i = 0; i < kAccountsPerBlock; ++i) EXPECT_EQ(back.accounts[i].account, 45 + i);
}

TEST_F(TCompactFormsTest, HashesArePackedTo32Bytes) {
  TBlockAccount block = SampleBlock(1);
  // Packing forces these to 32 bytes: 31 gain a zero at the end, 40 lose the last eight, and an
  // empty hash becomes 32 zeros. Other lengths therefore don't survive a round trip unchanged.
  block.blockchainInfo.operations_hash = std::string(31, '\x05');
  block.blockchainInfo.proof_of_work = std::string(40, '\x06');
  block.block_hash = "";
  TMemBlockAccount mem;
  BlockAccountToMemBlockAccount(block, mem);
  TBlockAccount back;
  MemBlockAccountToBlockAccount(mem, 1, back);
  EXPECT_EQ(HexOf(back.blockchainInfo.operations_hash), HexOf(std::string(31, '\x05') + '\0'));
  EXPECT_EQ(HexOf(back.blockchainInfo.proof_of_work), HexOf(std::string(32, '\x06')));
  EXPECT_EQ(HexOf(back.block_hash), HexOf(std::string(32, '\0')));
}

TEST_F(TCompactFormsTest, RepackingReplacesTheVariableParts) {
  TMemAccount mem;
  // The first record has sale data and a seven-character name, the second neither, so bytes left
  // from the first would show in the result.
  AccountToMemAccount(ForSaleAccount(11), mem);
  const TAccount shorter = SampleAccount(12);
  AccountToMemAccount(shorter, mem);
  TAccount back;
  MemAccountToAccount(mem, 12, back);
  EXPECT_EQ(back, shorter);
}

// A new block's accounts hold the miner's key: in the packed block they share the header's
// bytes, and every copy, move and write-back keeps each record's own value.
TEST_F(TCompactFormsTest, SharedBytesOfABlockStayEachRecordsOwn) {
  TBlockAccount block = SampleBlock(3);
  // Gives the accounts the header's key and no name, the case in which raw account info equals the
  // header's raw key. Resetting the info first also clears the sale fields that SampleBlock put at
  // index 3.
  for (TAccount& account : block.accounts) {
    account.accountInfo = CT_AccountInfo_NUL;
    account.accountInfo.state = TAccountState::as_Normal;
    account.accountInfo.accountKey = block.blockchainInfo.account_key;
    account.name.clear();
  }
  // A name makes record 2 keep bytes of its own: its info below equals the key in content but lies
  // at another address.
  block.accounts[2].name = "named";
  auto packed = std::make_unique<TMemBlockAccount>();
  BlockAccountToMemBlockAccount(block, *packed);
  const std::span<const uint8_t> key = packed->blockchainInfo.RawAccountKeyBytes();
  EXPECT_EQ(packed->accounts[0].RawAccountInfoBytes().data(), key.data());
  EXPECT_NE(packed->accounts[2].RawAccountInfoBytes().data(), key.data());
  EXPECT_EQ(HexOf(packed->accounts[2].RawAccountInfo()),
            HexOf(packed->blockchainInfo.RawAccountKey()));

  const TMemAccount taken = packed->accounts[1];
  const TMemBlockAccount copy = *packed;
  TMemBlockAccount moved = std::move(*packed);
  // The original block goes away before the copies are read, so one that still pointed into it
  // would read released memory.
  packed.reset();
  const TAccount written = ForSaleAccount(16);
  // Record 1 shares the header's bytes until now. The new value needs separate storage, or the
  // header key and the other sharing records would change with it.
  AccountToMemAccount(written, moved.accounts[1]);
  TMemAccount movedOut = std::move(moved.accounts[4]);
  moved.accounts[4] = TMemAccount();

  TAccount back;
  MemAccountToAccount(taken, 16, back);
  EXPECT_EQ(back, block.accounts[1]);
  TBlockAccount whole;
  MemBlockAccountToBlockAccount(copy, 3, whole);
  EXPECT_EQ(whole, block);
  // The copied block shares bytes again, but with its own header, not with the block it came from.
  EXPECT_EQ(copy.accounts[0].RawAccountInfoBytes().data(),
            copy.blockchainInfo.RawAccountKeyBytes().data());
  MemBlockAccountToBlockAccount(moved, 3, whole);
  EXPECT_EQ(whole.accounts[1], written);
  EXPECT_EQ(whole.accounts[0], block.accounts[0]);
  EXPECT_EQ(whole.accounts[2], block.accounts[2]);
  MemAccountToAccount(movedOut, 19, back);
  EXPECT_EQ(back, block.accounts[4]);
  EXPECT_TRUE(copy == copy);
  EXPECT_FALSE(copy == moved);
}

// The account state keeps a million accounts in these forms: keep them small.
TEST_F(TCompactFormsTest, RecordsStayCompact) {
  EXPECT_LE(sizeof(TMemAccount), 56u);
  // Five records of 56 bytes make 280, and the other terms allow 200 more, 480 in total. Alignment
  // padding counts towards this; bytes that a record keeps on the heap do not.
  EXPECT_LE(sizeof(TMemBlockAccount), 5 * 56u + 160u + 32u + 8u);
}

}  // namespace
