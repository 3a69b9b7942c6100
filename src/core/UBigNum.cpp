/*
 * Wraps libcrypto's BIGNUM as a signed integer of arbitrary size, with text, raw-byte, 64-bit and
 * compact-target conversions. Arithmetic changes the object's own number in place, and the int64_t
 * overloads build a temporary number and pass it to the matching big-number overload. The text
 * setters and division compute into fresh numbers and swap them in only on success, so a failure
 * there keeps the old value.
 */
#include "core/UBigNum.h"

#include <openssl/crypto.h>

#include <charconv>
#include <climits>

#include "core/UCrypto.h"

// SetValue passes a full 64-bit magnitude; a 32-bit BN_ULONG would silently drop its upper half.
static_assert(sizeof(BN_ULONG) >= sizeof(uint64_t), "BN_set_word must take a 64-bit magnitude");

namespace {

TBN_CTXPtr NewContext(const char* errorText) {
  TBN_CTXPtr ctx(BN_CTX_new());
  if (!ctx) throw ECryptoException(errorText);
  return ctx;
}

TBIGNUMPtr NewNumber(const char* errorText) {
  TBIGNUMPtr number(BN_new());
  if (!number) throw ECryptoException(errorText);
  return number;
}

std::string OwnedText(char* text, const char* errorText) {
  // Ownership is taken before the copy, so libcrypto's buffer is released even if building the
  // std::string throws.
  TOpenSSLStringPtr owned(text);
  if (!owned) throw ECryptoException(errorText);
  return std::string(owned.get());
}

// 2^exponent, raising the general exception errorText when libcrypto fails.
TBIGNUMPtr PowerOfTwo(uint32_t exponent, const char* errorText) {
  TBIGNUMPtr result(BN_new());
  TBIGNUMPtr two(BN_new());
  TBIGNUMPtr power(BN_new());
  TBN_CTXPtr ctx(BN_CTX_new());
  // The null checks short-circuit, so no libcrypto call below receives a missing number or
  // context.
  if (!result || !two || !power || !ctx || BN_set_word(two.get(), 2) != 1 ||
      BN_set_word(power.get(), exponent) != 1 ||
      BN_exp(result.get(), two.get(), power.get(), ctx.get()) != 1) {
    throw Exception(errorText);
  }
  return result;
}

}  // namespace

TBigNum::TBigNum() : value_(NewNumber("Error on BN_new")) {}

TBigNum::TBigNum(const std::string& hexa) : TBigNum() {
  SetHexaValue(hexa);
}

TBigNum::TBigNum(int64_t value) : TBigNum() {
  SetValue(value);
}

TBigNum::~TBigNum() = default;

std::unique_ptr<TBigNum> TBigNum::Copy() const {
  auto copy = std::make_unique<TBigNum>();
  if (BN_copy(copy->value_.get(), value_.get()) == nullptr) throw ECryptoException("Error on copy");
  return copy;
}

// The top byte is an exponent e, the low 24 bits a mantissa m, and for e above 24 the result is
// 2^e + m x 2^(e-24). For 0x19000003, e is 25 and m is 3, giving 33554432 + 6 = 33554438.
std::unique_ptr<TBigNum> TBigNum::CreateFromCompactTarget(uint32_t encoded) {
  const uint32_t exponent = encoded >> 24;
  const uint32_t mantissa = encoded & 0x00FFFFFF;
  auto result = std::make_unique<TBigNum>();
  result->value_ = PowerOfTwo(exponent, "Error 20161017-3");
  // Up to exponent 24 the result is the bare power of two. The return also keeps the unsigned
  // exponent - 24 below from wrapping.
  if (exponent <= 24) return result;
  TBigNum part;
  part.value_ = PowerOfTwo(exponent - 24, "Error 20161017-4");
  part.Multiply(static_cast<int64_t>(mantissa));
  result->Add(part);
  return result;
}

TBigNum& TBigNum::SetValue(int64_t value) {
  // Negating in unsigned arithmetic also covers the smallest int64_t, whose magnitude 2^63 does
  // not fit in int64_t.
  const uint64_t magnitude =
      value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  if (BN_set_word(value_.get(), magnitude) != 1) throw ECryptoException("Error on set Value");
  // The sign goes on last because BN_set_word leaves the number non-negative.
  BN_set_negative(value_.get(), value < 0 ? 1 : 0);
  return *this;
}

TBigNum& TBigNum::SetHexaValue(const std::string& hexa) {
  // A null pointer makes libcrypto allocate the result, which number then owns on every path,
  // including the throw.
  BIGNUM* parsed = nullptr;
  const int read = BN_hex2bn(&parsed, hexa.c_str());
  TBIGNUMPtr number(parsed);
  if (read == 0 || !number) throw ECryptoException("Invalid Hexadecimal value:" + hexa);
  value_ = std::move(number);
  return *this;
}

TBigNum& TBigNum::SetDecimalValue(const std::string& decimal) {
  BIGNUM* parsed = nullptr;
  const int read = BN_dec2bn(&parsed, decimal.c_str());
  TBIGNUMPtr number(parsed);
  if (read == 0 || !number) throw ECryptoException("Error on dec2bn");
  value_ = std::move(number);
  return *this;
}

TBigNum& TBigNum::SetRawValue(const TRawBytes& raw) {
  BIGNUM* decoded = nullptr;
  // BN_bin2bn takes its length as an int; a longer input leaves decoded null and so reaches the
  // throw below.
  if (raw.size() <= static_cast<size_t>(INT_MAX)) {
    decoded = BN_bin2bn(RawData(raw), static_cast<int>(raw.size()), value_.get());
  }
  if (decoded != value_.get()) {
    throw ECryptoException("Error decoding Raw value to BigNum \"" + TCrypto::ToHexaString(raw) +
                           "\" (" + std::to_string(raw.size()) + ")\n" + OpenSSLErrorText());
  }
  BN_set_negative(value_.get(), 0);
  return *this;
}

// Parses the decimal text back; a number outside the int64_t range gives 0, so 2^63 cannot be told
// from a real zero here.
int64_t TBigNum::GetValue() const {
  const std::string text = GetDecimalValue();
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

std::string TBigNum::GetHexaValue() const {
  return OwnedText(BN_bn2hex(value_.get()), "Error on bn2hex");
}

std::string TBigNum::GetDecimalValue() const {
  return OwnedText(BN_bn2dec(value_.get()), "Error on bn2dec");
}

// Gives the minimal big-endian magnitude: 256 becomes the bytes 01 00, zero an empty string, and
// the sign is lost.
TRawBytes TBigNum::GetRawValue() const {
  TRawBytes result(static_cast<size_t>(BN_num_bytes(value_.get())), '\0');
  if (!result.empty() && BN_bn2bin(value_.get(), reinterpret_cast<unsigned char*>(result.data())) !=
                             static_cast<int>(result.size())) {
    throw ECryptoException("Error on bn2bin");
  }
  return result;
}

bool TBigNum::IsZero() const {
  return BN_is_zero(value_.get());
}

std::string TBigNum::HexaToDecimal(const std::string& hexa) {
  return TBigNum(hexa).GetDecimalValue();
}

TBigNum& TBigNum::Add(const TBigNum& other) {
  if (BN_add(value_.get(), value_.get(), other.value_.get()) != 1) {
    throw ECryptoException("Error on add");
  }
  return *this;
}

TBigNum& TBigNum::Add(int64_t value) {
  return Add(TBigNum(value));
}

TBigNum& TBigNum::Sub(const TBigNum& other) {
  if (BN_sub(value_.get(), value_.get(), other.value_.get()) != 1) {
    throw ECryptoException("Error on sub");
  }
  return *this;
}

TBigNum& TBigNum::Sub(int64_t value) {
  return Sub(TBigNum(value));
}

TBigNum& TBigNum::Multiply(const TBigNum& other) {
  TBN_CTXPtr ctx = NewContext("Error on multiply");
  if (BN_mul(value_.get(), value_.get(), other.value_.get(), ctx.get()) != 1) {
    throw ECryptoException("Error on multiply");
  }
  return *this;
}

TBigNum& TBigNum::Multiply(int64_t value) {
  return Multiply(TBigNum(value));
}

TBigNum& TBigNum::Divide(const TBigNum& divisor) {
  TBigNum remainder;
  Divide(divisor, remainder);
  return *this;
}

TBigNum& TBigNum::Divide(int64_t divisor) {
  return Divide(TBigNum(divisor));
}

// The quotient is rounded toward zero and the remainder takes the dividend's sign: -7 divided by 2
// gives -3 and -1.
void TBigNum::Divide(const TBigNum& divisor, TBigNum& remainder) {
  // libcrypto refuses a zero divisor; both values then stay as they are.
  if (BN_is_zero(divisor.value_.get())) return;
  TBIGNUMPtr quotient = NewNumber("Error on divide");
  TBIGNUMPtr rest = NewNumber("Error on divide");
  TBN_CTXPtr ctx = NewContext("Error on divide");
  if (BN_div(quotient.get(), rest.get(), value_.get(), divisor.value_.get(), ctx.get()) != 1) {
    throw ECryptoException("Error on divide");
  }
  // Both operands have been read by now, so divisor may be this same object.
  value_ = std::move(quotient);
  remainder.value_ = std::move(rest);
}

TBigNum& TBigNum::LShift(int32_t bits) {
  if (bits < 0 || BN_lshift(value_.get(), value_.get(), bits) != 1) {
    throw ECryptoException("Error on LShift");
  }
  return *this;
}

TBigNum& TBigNum::RShift(int32_t bits) {
  // The bits shifted out are lost: 5 shifted by 1 gives 2. Negative counts are refused before
  // libcrypto is called.
  if (bits < 0 || BN_rshift(value_.get(), value_.get(), bits) != 1) {
    throw ECryptoException("Error on RShift");
  }
  return *this;
}

int TBigNum::CompareTo(const TBigNum& other) const {
  // BN_cmp compares signed values, so -5 is below 3.
  const int result = BN_cmp(value_.get(), other.value_.get());
  return result < 0 ? -1 : (result > 0 ? 1 : 0);
}
