// TAccountComp: the raw forms of account keys and account infos, the stream form of a block
// header, and the account-number, money and key texts with the small checks on keys and account
// infos that the account state, operations, JSON-RPC and windows share. Stateless class
// functions: any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/UAccounts.h"

class TStream;

class TAccountComp {
 public:
  // The raw account key, exactly what TStreamOp::WriteAccountKey writes:
  // | curve id u16 | length of x u16 | x | length of y u16 | y |.
  // The empty key gives six zero bytes. It is the sort key of keys and the form that is hashed.
  static TRawBytes AccountKeyToRawString(const TECDSA_Public& accountKey);
  static void AccountKeyToRaw(const TECDSA_Public& accountKey, TRawBytes& dest);
  // Empty input gives the empty key; a raw key that cannot be read gives the empty key too.
  // Bytes after y are ignored.
  static TECDSA_Public RawStringToAccountKey(const TRawBytes& raw);
  static void RawToAccountKey(const TRawBytes& raw, TECDSA_Public& dest);

  // The raw account info:
  //   as_Normal:  the raw account key, nothing else (its first u16 is a curve id, never 1000);
  //   as_ForSale: | 1000 u16 | accountKey as a raw key | locked_until_block u32 | price u64 |
  //               account_to_pay u32 | new_publicKey as a raw key |.
  // Any other state raises Exception "DEVELOP ERROR 20170214-1".
  static TRawBytes AccountInfoToRawString(const TAccountInfo& accountInfo);
  static void AccountInfoToRaw(const TAccountInfo& accountInfo, TRawBytes& dest);
  // Empty input gives the empty account info, and so does a single byte. A raw account info
  // that starts neither with a supported curve id nor with 1000 raises Exception
  // "DEVELOP ERROR 20170214-2".
  static TAccountInfo RawStringToAccountInfo(const TRawBytes& raw);
  static void RawToAccountInfo(const TRawBytes& raw, TAccountInfo& dest);
  static void RawToAccountInfo(std::span<const uint8_t> raw, TAccountInfo& dest);
  // True when the raw account info decodes (RawToAccountInfo) to a value that encodes
  // (AccountInfoToRaw) to exactly these bytes: a supported curve's key with both coordinates
  // and nothing after, or the whole for-sale form. Checked on the bytes, without decoding.
  static bool RawAccountInfoReadsBack(std::span<const uint8_t> raw);

  // The stream form of a block header:
  // | block u32 | account_key as a raw key | reward u64 | fee u64 | protocol_version u16 |
  // | protocol_available u16 | timestamp u32 | compact_target u32 | nonce u32 |
  // | block_payload | initial_safe_box_hash | operations_hash | proof_of_work |
  // the last four each as TStreamOp::WriteString.
  static void SaveOperationBlock(TStream& stream, const TOperationBlock& operationBlock);
  // Resets the header, then reads the stream form; gives false when any field is missing.
  static bool LoadOperationBlock(TStream& stream, TOperationBlock& operationBlock);

  // ---- Account numbers ----

  // The block of an account: number div 5.
  static uint32_t AccountBlock(uint32_t account) { return account / kAccountsPerBlock; }
  // "n-c" with the check digits c = ((n x 101) mod 89) + 10.
  static std::string AccountNumberToText(uint32_t account);
  // Reads "n", "n-c", "n c" or "n.c".
  // Gives false, with account 0, for an empty text and a number above 4294967295 or longer
  // than 10 digits. Gives false for check digits that are not exactly two or do not match;
  // account then still receives the number n read before them.
  static bool TextToAccountNumber(const std::string& text, uint32_t& account);

  // ---- Money (1/10000 of a coin) ----

  // Four decimals, "." as decimal and "," as thousands separator, whatever the locale:
  // 123456789 gives "12,345.6789", -15000 gives "-1.5000". Exact for every value.
  static std::string FormatMoney(int64_t money);
  // Reads a number of coins: without "." every "," is the decimal separator, otherwise ","
  // groups thousands and is dropped. An optional sign, digits with at most one ".", an optional
  // exponent ("e" or "E"). Rounded to 1/10000 with halves to even. An empty (or blank) text
  // gives 0 and true; a text that is not such a number, or whose value does not fit a signed
  // 64-bit count of units, gives false and 0.
  static bool TextToMoney(const std::string& text, int64_t& money);

  // ---- Key texts (Base58 with a checksum) ----

  // Base58 of the bytes 01, the raw account key and the first 4 bytes of its SHA-256.
  static std::string ExportPublicKey(const TECDSA_Public& accountKey);
  // The key of an exported text; gives false with the empty key and an error text:
  // "Invalid length", "Invalid char \"c\" at pos p/n", "Invalid checksum" or
  // "Error on conversion from Raw to Account key". Does not test that the key is a point of
  // its curve (IsValidAccountKey does).
  static bool ImportPublicKey(const std::string& text, TECDSA_Public& accountKey,
                              std::string& errors);
  // As ImportPublicKey, skipping blanks in the text.
  static bool ImportAccountKey(const std::string& text, TECDSA_Public& accountKey,
                               std::string& errors);

  // ---- Curves ----

  // "secp256k1", "secp384r1", "secp521r1", "secp283k1", else "(Unknown ID:<n>)".
  static std::string CurveName(uint16_t curveId);
  // Clears the list and adds 714, 715, 729, 716 in this order.
  static void SupportedCurveIds(std::vector<uint16_t>& curveIds);
  static bool IsSupportedCurveId(uint16_t curveId);

  // ---- Checks on keys and account infos ----

  static bool SameAccountKey(const TECDSA_Public& a, const TECDSA_Public& b);
  static bool SameAccountInfo(const TAccountInfo& a, const TAccountInfo& b);
  // A supported curve and a point of it.
  static bool IsValidAccountKey(const TECDSA_Public& accountKey, std::string& errors);
  // as_Normal and as_ForSale with a valid accountKey (new_publicKey is not tested). Raises
  // Exception "DEVELOP ERROR 20170214-3" for a state value outside the enumeration.
  static bool IsValidAccountInfo(const TAccountInfo& accountInfo, std::string& errors);
  static bool IsAccountForSale(const TAccountInfo& accountInfo);
  // For sale to the one key in new_publicKey (a private sale).
  static bool IsForSaleWithValidKey(const TAccountInfo& accountInfo);
  // For sale and locked_until_block >= blocksCount.
  static bool IsAccountLocked(const TAccountInfo& accountInfo, uint32_t blocksCount);
  // True while the account belongs to one of the newest 10 blocks (100 from 200000 blocks on)
  // and so may not yet take part in an operation.
  static bool IsNewAccountLocked(uint32_t account, uint32_t blocksCount);
};
