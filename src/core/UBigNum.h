// TBigNum: the system's arbitrary-precision signed integer over one libcrypto big number, for
// the target and work arithmetic, the Base58 key texts and the hash-rate estimate. No lock: one
// thread uses an object at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/UBaseTypes.h"
#include "core/UOpenSSL.h"

class TBigNum {
 public:
  // Value 0.
  TBigNum();
  // Value 0, then SetHexaValue(hexa).
  explicit TBigNum(const std::string& hexa);
  // SetValue(value).
  explicit TBigNum(int64_t value);
  ~TBigNum();
  TBigNum(const TBigNum&) = delete;
  TBigNum& operator=(const TBigNum&) = delete;

  // A new object with the same value.
  std::unique_ptr<TBigNum> Copy() const;
  // The hash-rate estimate's reading of a compact target: 2^e for e <= 24, else
  // 2^(e-24) x (2^24 + m), where e is the top byte and m the low 24 bits. Not the consensus
  // target conversion. Raises Exception "Error 20161017-3" / "Error 20161017-4".
  static std::unique_ptr<TBigNum> CreateFromCompactTarget(uint32_t encoded);

  // Raises ECryptoException "Error on set Value".
  TBigNum& SetValue(int64_t value);
  // An optional leading minus, then the longest leading run of hexadecimal digits of either
  // case. Raises ECryptoException "Invalid Hexadecimal value:<text>" when none is read.
  TBigNum& SetHexaValue(const std::string& hexa);
  // Raises ECryptoException "Error on dec2bn" when no decimal digit is read.
  TBigNum& SetDecimalValue(const std::string& decimal);
  // The bytes as an unsigned big-endian magnitude (empty gives 0). Raises ECryptoException
  // "Error decoding Raw value to BigNum ..." when libcrypto cannot decode them.
  TBigNum& SetRawValue(const TRawBytes& raw);

  // The value as a signed 64-bit integer; 0 when it lies outside that range.
  int64_t GetValue() const;
  // Upper-case, two digits per byte, leading zero bytes dropped, "0" for zero, "-" when negative.
  std::string GetHexaValue() const;
  std::string GetDecimalValue() const;
  // The magnitude as big-endian bytes without leading zero bytes (sign dropped; 0 gives "").
  TRawBytes GetRawValue() const;
  bool IsZero() const;
  // The decimal text of the number that the hexadecimal text spells; raises as SetHexaValue.
  static std::string HexaToDecimal(const std::string& hexa);

  TBigNum& Add(const TBigNum& other);
  TBigNum& Add(int64_t value);
  TBigNum& Sub(const TBigNum& other);
  TBigNum& Sub(int64_t value);
  // Raises ECryptoException "Error on multiply".
  TBigNum& Multiply(const TBigNum& other);
  TBigNum& Multiply(int64_t value);
  // Quotient truncated toward zero, remainder discarded. A division by zero leaves the value
  // unchanged and raises nothing.
  TBigNum& Divide(const TBigNum& divisor);
  TBigNum& Divide(int64_t divisor);
  // value := quotient (toward zero), remainder := remainder (sign of the dividend). A division
  // by zero changes neither.
  void Divide(const TBigNum& divisor, TBigNum& remainder);
  // value := value x 2^bits. Raises ECryptoException "Error on LShift" (also for bits < 0).
  TBigNum& LShift(int32_t bits);
  // value := value / 2^bits (magnitude shifted, sign kept). Raises ECryptoException "Error on
  // RShift" (also for bits < 0).
  TBigNum& RShift(int32_t bits);
  // -1, 0 or 1 as the value is below, equal to or above the other's.
  int CompareTo(const TBigNum& other) const;

  // libcrypto's number, owned by this object.
  const BIGNUM* Handle() const { return value_.get(); }

 private:
  TBIGNUMPtr value_;
};
