#include "core/UAccountComp.h"

#include <climits>
#include <string_view>
#include <utility>

#include "core/UCrypto.h"
#include "core/UExceptions.h"
#include "core/UOpenSSL.h"
#include "core/UResourceStrings.h"
#include "core/UStreams.h"

namespace {

// The first u16 of a for-sale raw account info; no curve has this identifier.
constexpr uint16_t kRawAccountInfoForSale = 1000;

}  // namespace

// ---- Raw account keys and account infos ----

TRawBytes TAccountComp::AccountKeyToRawString(const TECDSA_Public& accountKey) {
  TRawBytes raw;
  AccountKeyToRaw(accountKey, raw);
  return raw;
}

void TAccountComp::AccountKeyToRaw(const TECDSA_Public& accountKey, TRawBytes& dest) {
  if (accountKey.x.size() > TStreamOp::kMaxStreamString ||
      accountKey.y.size() > TStreamOp::kMaxStreamString) {
    TMemoryStream refused;
    TStreamOp::WriteAccountKey(refused, accountKey);  // logs and raises
  }
  // Built in place: this runs for every key that is sorted or hashed.
  TRawBytes raw;
  raw.reserve(6 + accountKey.x.size() + accountKey.y.size());
  AppendUInt16(raw, accountKey.EC_OpenSSL_NID);
  AppendUInt16(raw, static_cast<uint16_t>(accountKey.x.size()));
  raw += accountKey.x;
  AppendUInt16(raw, static_cast<uint16_t>(accountKey.y.size()));
  raw += accountKey.y;
  dest = std::move(raw);
}

TECDSA_Public TAccountComp::RawStringToAccountKey(const TRawBytes& raw) {
  TECDSA_Public accountKey;
  RawToAccountKey(raw, accountKey);
  return accountKey;
}

void TAccountComp::RawToAccountKey(const TRawBytes& raw, TECDSA_Public& dest) {
  dest = CT_TECDSA_Public_Nul;
  if (raw.empty()) return;
  TMemoryStream stream(raw);
  TStreamOp::ReadAccountKey(stream, dest);
}

TRawBytes TAccountComp::AccountInfoToRawString(const TAccountInfo& accountInfo) {
  TRawBytes raw;
  AccountInfoToRaw(accountInfo, raw);
  return raw;
}

void TAccountComp::AccountInfoToRaw(const TAccountInfo& accountInfo, TRawBytes& dest) {
  switch (accountInfo.state) {
    case TAccountState::as_Normal:
      AccountKeyToRaw(accountInfo.accountKey, dest);
      return;
    case TAccountState::as_ForSale: {
      TMemoryStream stream;
      stream.WriteUInt16(kRawAccountInfoForSale);
      TStreamOp::WriteAccountKey(stream, accountInfo.accountKey);
      stream.WriteUInt32(accountInfo.locked_until_block);
      stream.WriteUInt64(accountInfo.price);
      stream.WriteUInt32(accountInfo.account_to_pay);
      TStreamOp::WriteAccountKey(stream, accountInfo.new_publicKey);
      dest = stream.Bytes();
      return;
    }
    default:
      throw Exception("DEVELOP ERROR 20170214-1");
  }
}

TAccountInfo TAccountComp::RawStringToAccountInfo(const TRawBytes& raw) {
  TAccountInfo accountInfo;
  RawToAccountInfo(raw, accountInfo);
  return accountInfo;
}

namespace {

// TStreamOp::ReadString over raw at the offset at: false, and value empty, when the string does
// not fit in what is left.
bool ReadStringInPlace(std::span<const uint8_t> raw, size_t& at, TRawBytes& value) {
  value.clear();
  if (raw.size() - at < 2) return false;
  const size_t length = raw[at] | size_t{raw[at + 1]} << 8;
  if (raw.size() - at - 2 < length) return false;
  value.assign(reinterpret_cast<const char*>(raw.data() + at + 2), length);
  at += 2 + length;
  return true;
}

// TStreamOp::ReadAccountKey over raw from its start (at least two bytes), without a stream.
void ReadAccountKeyInPlace(std::span<const uint8_t> raw, TECDSA_Public& key) {
  key = CT_TECDSA_Public_Nul;
  size_t at = 2;
  if (!ReadStringInPlace(raw, at, key.x) || !ReadStringInPlace(raw, at, key.y)) {
    key = CT_TECDSA_Public_Nul;
    return;
  }
  key.EC_OpenSSL_NID = static_cast<uint16_t>(raw[0] | raw[1] << 8);
}

}  // namespace

void TAccountComp::RawToAccountInfo(const TRawBytes& raw, TAccountInfo& dest) {
  RawToAccountInfo(std::span<const uint8_t>(RawData(raw), raw.size()), dest);
}

void TAccountComp::RawToAccountInfo(std::span<const uint8_t> raw, TAccountInfo& dest) {
  if (raw.size() < 2) {
    dest = CT_AccountInfo_NUL;
    return;
  }
  const auto first = static_cast<uint16_t>(raw[0] | raw[1] << 8);
  if (TAccountComp::IsSupportedCurveId(first)) {
    // The whole raw form is the key, the curve just read included; read in place, as every
    // account read meets this form.
    TAccountInfo info;
    info.state = TAccountState::as_Normal;
    ReadAccountKeyInPlace(raw, info.accountKey);
    dest = std::move(info);
    return;
  }
  if (first != kRawAccountInfoForSale) throw Exception("DEVELOP ERROR 20170214-2");
  TMemoryStream stream(RawFromBuffer(raw.data(), raw.size()));
  stream.SetPosition(2);
  // Fields missing from a cut raw form stay 0 or empty.
  TAccountInfo info;
  TStreamOp::ReadAccountKey(stream, info.accountKey);
  stream.ReadUInt32(info.locked_until_block);
  stream.ReadUInt64(info.price);
  stream.ReadUInt32(info.account_to_pay);
  TStreamOp::ReadAccountKey(stream, info.new_publicKey);
  info.state = TAccountState::as_ForSale;
  dest = std::move(info);
}

namespace {

// Moves at past one raw key (| curve u16 | x as a string | y as a string |) inside size bytes;
// false when it does not fit.
bool SkipRawKey(std::span<const uint8_t> raw, size_t& at) {
  at += 2;
  for (int coordinate = 0; coordinate < 2; ++coordinate) {
    if (at + 2 > raw.size()) return false;
    at += 2 + (raw[at] | raw[at + 1] << 8);
  }
  return at <= raw.size();
}

}  // namespace

bool TAccountComp::RawAccountInfoReadsBack(std::span<const uint8_t> raw) {
  if (raw.size() < 2) return false;
  const uint16_t first = static_cast<uint16_t>(raw[0] | raw[1] << 8);
  size_t at = 0;
  if (IsSupportedCurveId(first)) return SkipRawKey(raw, at) && at == raw.size();
  if (first != kRawAccountInfoForSale) return false;
  at = 2;
  if (!SkipRawKey(raw, at)) return false;
  at += 4 + 8 + 4;  // locked_until_block, price, account_to_pay
  return at + 2 <= raw.size() && SkipRawKey(raw, at) && at == raw.size();
}

// ---- Block header stream form ----

void TAccountComp::SaveOperationBlock(TStream& stream, const TOperationBlock& operationBlock) {
  stream.WriteUInt32(operationBlock.block);
  TStreamOp::WriteAccountKey(stream, operationBlock.account_key);
  stream.WriteUInt64(operationBlock.reward);
  stream.WriteUInt64(operationBlock.fee);
  stream.WriteUInt16(operationBlock.protocol_version);
  stream.WriteUInt16(operationBlock.protocol_available);
  stream.WriteUInt32(operationBlock.timestamp);
  stream.WriteUInt32(operationBlock.compact_target);
  stream.WriteUInt32(operationBlock.nonce);
  TStreamOp::WriteString(stream, operationBlock.block_payload);
  TStreamOp::WriteString(stream, operationBlock.initial_safe_box_hash);
  TStreamOp::WriteString(stream, operationBlock.operations_hash);
  TStreamOp::WriteString(stream, operationBlock.proof_of_work);
}

bool TAccountComp::LoadOperationBlock(TStream& stream, TOperationBlock& operationBlock) {
  operationBlock = CT_OperationBlock_NUL;
  TOperationBlock block;
  // Every field is tested: a cut key or number must not shift the fields after it.
  const bool loaded =
      stream.ReadUInt32(block.block) && TStreamOp::ReadAccountKey(stream, block.account_key) >= 0 &&
      stream.ReadUInt64(block.reward) && stream.ReadUInt64(block.fee) &&
      stream.ReadUInt16(block.protocol_version) && stream.ReadUInt16(block.protocol_available) &&
      stream.ReadUInt32(block.timestamp) && stream.ReadUInt32(block.compact_target) &&
      stream.ReadUInt32(block.nonce) && TStreamOp::ReadString(stream, block.block_payload) >= 0 &&
      TStreamOp::ReadString(stream, block.initial_safe_box_hash) >= 0 &&
      TStreamOp::ReadString(stream, block.operations_hash) >= 0 &&
      TStreamOp::ReadString(stream, block.proof_of_work) >= 0;
  if (loaded) operationBlock = std::move(block);
  return loaded;
}

// ---- Account numbers ----

namespace {

constexpr uint64_t kMaxAccountNumber = 4294967295u;
constexpr size_t kMaxAccountDigits = 10;

uint32_t CheckDigits(uint64_t account) {
  return static_cast<uint32_t>((account * 101) % 89 + 10);
}

bool IsBlank(char c) {
  return static_cast<unsigned char>(c) < 33;
}

std::string Trimmed(const std::string& text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && IsBlank(text[first])) ++first;
  while (last > first && IsBlank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::string TAccountComp::AccountNumberToText(uint32_t account) {
  return std::to_string(account) + "-" + std::to_string(CheckDigits(account));
}

bool TAccountComp::TextToAccountNumber(const std::string& text, uint32_t& account) {
  account = 0;
  if (Trimmed(text).empty()) return false;
  uint64_t value = 0;
  size_t position = 0;
  while (position < text.size() && IsDigit(text[position])) {
    // More digits than the largest number has would wrap: refuse them rather than name the
    // wrong account.
    if (position >= kMaxAccountDigits) return false;
    value = value * 10 + static_cast<uint64_t>(text[position] - '0');
    ++position;
  }
  if (value > kMaxAccountNumber) return false;
  // The number is handed back whether or not the check digits that follow match.
  account = static_cast<uint32_t>(value);
  if (position == text.size()) return true;
  const char stop = text[position];
  if (stop == ' ' || stop == '-' || stop == '.') ++position;
  if (text.size() - position != 2 || !IsDigit(text[position]) || !IsDigit(text[position + 1])) {
    return false;
  }
  const uint32_t given =
      static_cast<uint32_t>((text[position] - '0') * 10 + (text[position + 1] - '0'));
  return given == CheckDigits(value);
}

// ---- Money ----

namespace {

constexpr uint64_t kUnitsPerCoin = 10000;

std::string GroupedThousands(uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  grouped.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped.push_back(',');
    grouped.push_back(digits[i]);
  }
  return grouped;
}

// A decimal number as its significant digits and a power of ten: value = digits x 10^exponent.
struct TDecimalText {
  bool negative = false;
  std::string digits;  // no leading zeros; empty for zero
  int64_t exponent = 0;
};

// sign? digits* ("." digits*)? (("e"|"E") sign? digits+)?, at least one mantissa digit.
bool ParseDecimal(const std::string& text, TDecimalText& number) {
  // Exponents beyond this give 0 or no 64-bit count whatever the mantissa (no text has that
  // many digits); the cap keeps the arithmetic in range.
  constexpr int64_t kExponentCap = 1000000000000000;
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) number.negative = text[i++] == '-';
  bool anyDigit = false;
  int64_t fractionDigits = 0;
  bool inFraction = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.' && !inFraction) {
      inFraction = true;
    } else if (IsDigit(c)) {
      anyDigit = true;
      if (!(number.digits.empty() && c == '0')) number.digits.push_back(c);
      if (inFraction) ++fractionDigits;
    } else {
      break;
    }
  }
  if (!anyDigit) return false;
  int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
    const size_t exponentStart = i;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
      if (exponent < kExponentCap) exponent = exponent * 10 + (text[i] - '0');
    }
    if (i == exponentStart) return false;
    if (negativeExponent) exponent = -exponent;
  }
  if (i != text.size()) return false;
  number.exponent = exponent - fractionDigits;
  return true;
}

// The digits as an integer; false when it does not fit below limit.
bool DigitsValue(std::string_view digits, uint64_t limit, uint64_t& value) {
  value = 0;
  for (char c : digits) {
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (limit - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

// units = number x 10^4 rounded half to even, within [-2^63, 2^63 - 1].
bool DecimalToUnits(const TDecimalText& number, int64_t& units) {
  const uint64_t limit = number.negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t magnitude = 0;
  const int64_t scale = number.exponent + 4;
  const int64_t digitCount = static_cast<int64_t>(number.digits.size());
  if (number.digits.empty()) {
    magnitude = 0;
  } else if (scale >= 0) {
    if (digitCount + scale > 19) return false;  // at least 10^19, beyond every 64-bit count
    if (!DigitsValue(number.digits, limit, magnitude)) return false;
    for (int64_t k = 0; k < scale; ++k) {
      if (magnitude > limit / 10) return false;
      magnitude *= 10;
    }
  } else {
    const int64_t kept = digitCount + scale;  // digits left of the units point
    if (kept > 0) {
      if (!DigitsValue(std::string_view(number.digits).substr(0, static_cast<size_t>(kept)), limit,
                       magnitude)) {
        return false;
      }
    }
    // Only a first dropped digit of the number itself can reach one half.
    if (kept >= 0) {
      const std::string_view dropped =
          std::string_view(number.digits).substr(static_cast<size_t>(kept));
      const char first = dropped[0];
      const bool restNonZero = dropped.find_first_not_of('0', 1) != std::string_view::npos;
      const bool roundUp = first > '5' || (first == '5' && (restNonZero || (magnitude & 1) != 0));
      if (roundUp) {
        if (magnitude == limit) return false;
        ++magnitude;
      }
    }
  }
  if (number.negative) {
    units = magnitude == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(magnitude);
  } else {
    units = static_cast<int64_t>(magnitude);
  }
  return true;
}

}  // namespace

std::string TAccountComp::FormatMoney(int64_t money) {
  // The magnitude of INT64_MIN does not fit int64_t; unsigned arithmetic gives it exactly.
  const uint64_t magnitude =
      money < 0 ? uint64_t{0} - static_cast<uint64_t>(money) : static_cast<uint64_t>(money);
  std::string fraction = std::to_string(magnitude % kUnitsPerCoin);
  fraction.insert(0, 4 - fraction.size(), '0');
  return (money < 0 ? "-" : "") + GroupedThousands(magnitude / kUnitsPerCoin) + "." + fraction;
}

bool TAccountComp::TextToMoney(const std::string& text, int64_t& money) {
  money = 0;
  std::string number = Trimmed(text);
  if (number.empty()) return true;
  if (number.find('.') == std::string::npos) {
    for (char& c : number) {
      if (c == ',') c = '.';
    }
  } else {
    std::erase(number, ',');
  }
  TDecimalText decimal;
  int64_t units = 0;
  if (!ParseDecimal(number, decimal) || !DecimalToUnits(decimal, units)) return false;
  money = units;
  return true;
}

// ---- Key texts ----

namespace {

constexpr char kBase58Alphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
// A key of a supported curve needs under 200 digits; longer texts are refused before the
// quadratic decoding runs.
constexpr size_t kMaxBase58Digits = 4096;
// The leading byte and the 4-byte checksum around the raw key.
constexpr size_t kChecksumLength = 4;

int Base58Index(char c) {
  for (int i = 0; i < 58; ++i) {
    if (kBase58Alphabet[i] == c) return i;
  }
  return -1;
}

// The big-endian number in bytes as Base58 digits, most significant first; no digit for zero.
std::string ToBase58(TRawBytes bytes) {
  std::string digits;
  size_t start = 0;
  while (start < bytes.size()) {
    if (bytes[start] == 0) {
      ++start;
      continue;
    }
    uint32_t remainder = 0;
    for (size_t i = start; i < bytes.size(); ++i) {
      const uint32_t current = remainder * 256 + static_cast<uint8_t>(bytes[i]);
      bytes[i] = static_cast<char>(current / 58);
      remainder = current % 58;
    }
    digits.push_back(kBase58Alphabet[remainder]);
  }
  return std::string(digits.rbegin(), digits.rend());
}

// value := value x 58 + digit over big-endian bytes (least significant byte last).
void MultiplyAdd58(std::vector<uint8_t>& value, uint32_t digit) {
  uint32_t carry = digit;
  for (size_t i = value.size(); i-- > 0;) {
    const uint32_t current = uint32_t{value[i]} * 58 + carry;
    value[i] = static_cast<uint8_t>(current & 0xFF);
    carry = current >> 8;
  }
  while (carry > 0) {
    value.insert(value.begin(), static_cast<uint8_t>(carry & 0xFF));
    carry >>= 8;
  }
}

bool ImportKeyText(const std::string& text, bool skipBlanks, TECDSA_Public& accountKey,
                   std::string& errors) {
  accountKey = CT_TECDSA_Public_Nul;
  errors = "Invalid length";
  if (text.size() < 20) return false;
  // Checked from the last character to the first, so that the last bad one is named.
  size_t digitCount = 0;
  for (size_t position = text.size(); position > 0; --position) {
    const char c = text[position - 1];
    if (skipBlanks && c == ' ') continue;
    if (Base58Index(c) < 0) {
      errors = "Invalid char \"" + std::string(1, c) + "\" at pos " + std::to_string(position) +
               "/" + std::to_string(text.size());
      return false;
    }
    ++digitCount;
  }
  if (digitCount > kMaxBase58Digits) return false;
  std::vector<uint8_t> value;  // big-endian, no leading zero bytes
  for (char c : text) {
    if (skipBlanks && c == ' ') continue;
    MultiplyAdd58(value, static_cast<uint32_t>(Base58Index(c)));
  }
  // Whatever the leading byte is, it and the checksum must be there.
  if (value.size() < 1 + kChecksumLength) return false;
  const TRawBytes raw = RawFromBuffer(value.data() + 1, value.size() - 1 - kChecksumLength);
  const TRawBytes checksum =
      RawFromBuffer(value.data() + value.size() - kChecksumLength, kChecksumLength);
  if (TCrypto::Sha256(raw).substr(0, kChecksumLength) != checksum) {
    errors = "Invalid checksum";
    return false;
  }
  TMemoryStream stream(raw);
  TECDSA_Public key;
  if (!raw.empty() && TStreamOp::ReadAccountKey(stream, key) < 0) {
    errors = "Error on conversion from Raw to Account key";
    return false;
  }
  accountKey = std::move(key);
  errors.clear();
  return true;
}

}  // namespace

std::string TAccountComp::ExportPublicKey(const TECDSA_Public& accountKey) {
  const TRawBytes raw = AccountKeyToRawString(accountKey);
  return ToBase58("\x01" + raw + TCrypto::Sha256(raw).substr(0, kChecksumLength));
}

bool TAccountComp::ImportPublicKey(const std::string& text, TECDSA_Public& accountKey,
                                   std::string& errors) {
  return ImportKeyText(text, false, accountKey, errors);
}

bool TAccountComp::ImportAccountKey(const std::string& text, TECDSA_Public& accountKey,
                                    std::string& errors) {
  return ImportKeyText(text, true, accountKey, errors);
}

// ---- Curves ----

std::string TAccountComp::CurveName(uint16_t curveId) {
  switch (curveId) {
    case 714:
      return "secp256k1";
    case 715:
      return "secp384r1";
    case 716:
      return "secp521r1";
    case 729:
      return "secp283k1";
    default:
      return "(Unknown ID:" + std::to_string(curveId) + ")";
  }
}

void TAccountComp::SupportedCurveIds(std::vector<uint16_t>& curveIds) {
  curveIds = {714, 715, 729, 716};
}

bool TAccountComp::IsSupportedCurveId(uint16_t curveId) {
  return curveId == 714 || curveId == 715 || curveId == 716 || curveId == 729;
}

// ---- Checks on keys and account infos ----

bool TAccountComp::SameAccountKey(const TECDSA_Public& a, const TECDSA_Public& b) {
  return a.EC_OpenSSL_NID == b.EC_OpenSSL_NID && a.x == b.x && a.y == b.y;
}

bool TAccountComp::SameAccountInfo(const TAccountInfo& a, const TAccountInfo& b) {
  return a.state == b.state && SameAccountKey(a.accountKey, b.accountKey) &&
         a.locked_until_block == b.locked_until_block && a.price == b.price &&
         a.account_to_pay == b.account_to_pay && SameAccountKey(a.new_publicKey, b.new_publicKey);
}

bool TAccountComp::IsValidAccountKey(const TECDSA_Public& accountKey, std::string& errors) {
  errors.clear();
  const std::string id = std::to_string(accountKey.EC_OpenSSL_NID);
  const std::string xLength = std::to_string(accountKey.x.size());
  const std::string yLength = std::to_string(accountKey.y.size());
  if (!IsSupportedCurveId(accountKey.EC_OpenSSL_NID)) {
    errors = FormatText("Invalid AccountKey type:%d (Unknown type) - Length x:%d y:%d",
                        {id, xLength, yLength});
    return false;
  }
  if (TECPrivateKey::IsValidPublicKey(accountKey)) return true;
  errors = FormatText("Invalid AccountKey type:%d - Length x:%d y:%d Error:%s",
                      {id, xLength, yLength, OpenSSLErrorText()});
  return false;
}

bool TAccountComp::IsValidAccountInfo(const TAccountInfo& accountInfo, std::string& errors) {
  errors.clear();
  switch (accountInfo.state) {
    case TAccountState::as_Unknown:
      errors = "Account state is unknown";
      return false;
    case TAccountState::as_Normal:
      return IsValidAccountKey(accountInfo.accountKey, errors);
    case TAccountState::as_ForSale:
      if (IsValidAccountKey(accountInfo.accountKey, errors)) return true;
      errors = " " + errors;
      return false;
  }
  throw Exception("DEVELOP ERROR 20170214-3");
}

bool TAccountComp::IsAccountForSale(const TAccountInfo& accountInfo) {
  return accountInfo.state == TAccountState::as_ForSale;
}

bool TAccountComp::IsForSaleWithValidKey(const TAccountInfo& accountInfo) {
  std::string ignored;
  return IsAccountForSale(accountInfo) && IsValidAccountKey(accountInfo.new_publicKey, ignored);
}

bool TAccountComp::IsAccountLocked(const TAccountInfo& accountInfo, uint32_t blocksCount) {
  return IsAccountForSale(accountInfo) && accountInfo.locked_until_block >= blocksCount;
}

bool TAccountComp::IsNewAccountLocked(uint32_t account, uint32_t blocksCount) {
  const uint32_t waitBlocks = blocksCount < 200000 ? 10 : 100;
  if (blocksCount < waitBlocks) return true;
  return uint64_t{account} >= (uint64_t{blocksCount} - waitBlocks) * kAccountsPerBlock;
}
