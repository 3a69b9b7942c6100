/*
 * Converts byte strings between their std::string, vector and 32-byte array forms, and compares,
 * joins and prints them. Conversions go by length, so zero bytes inside a value survive. The two
 * orderings differ: 32-byte values compare byte by byte from the first, raw strings by length
 * before content.
 */
#include "core/UBaseTypes.h"

#include <algorithm>
#include <cstring>

#include "core/UExceptions.h"

TDynRawBytes TBaseType::RawStringToBytes(const TRawBytes& raw) {
  return TDynRawBytes(raw.begin(), raw.end());
}

TRawBytes TBaseType::BytesToRawString(const TDynRawBytes& bytes) {
  return TRawBytes(bytes.begin(), bytes.end());
}

TRawBytes TBaseType::Bytes32ToRawString(const T32Bytes& bytes) {
  return RawFromBuffer(bytes.data(), bytes.size());
}

T32Bytes TBaseType::RawStringToBytes32(const TRawBytes& raw) {
  // The zero fill remains as padding when raw is short: a 3-byte raw leaves bytes 3 to 31 zero.
  T32Bytes result{};
  std::memcpy(result.data(), raw.data(), std::min<size_t>(raw.size(), result.size()));
  return result;
}

TRawBytes TBaseType::CopyBytes32(const T32Bytes& bytes, uint32_t start, uint32_t length) {
  // The sum is taken in 64 bits; in 32 bits, start 0xFFFFFFFF with length 2 would wrap to 1 and
  // pass.
  if (uint64_t{start} + length > bytes.size()) throw Exception("ERROR DEV 20170601-1");
  return RawFromBuffer(bytes.data() + start, length);
}

void TBaseType::Clear32(T32Bytes& bytes) { bytes.fill(0); }

bool TBaseType::IsZero32(const T32Bytes& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

bool TBaseType::Equal32(const T32Bytes& a, const T32Bytes& b) { return a == b; }

bool TBaseType::Higher32(const T32Bytes& a, const T32Bytes& b) { return Compare32(a, b) > 0; }

int TBaseType::Compare32(const T32Bytes& a, const T32Bytes& b) {
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return int{a[i]} - int{b[i]};
  }
  return 0;
}

bool TBaseType::EqualDynBytes(const TDynRawBytes& a, const TDynRawBytes& b) { return a == b; }

void TBaseType::Concat32(const T32Bytes& a, TDynRawBytes& target) {
  target.insert(target.end(), a.begin(), a.end());
}

void TBaseType::Concat32(const T32Bytes& a, const T32Bytes& b, TDynRawBytes& target) {
  Concat32(a, target);
  Concat32(b, target);
}

std::string TBaseType::DynBytesToHex(const TDynRawBytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 15]);
  }
  return text;
}

int CompareRawStrings(const TRawBytes& a, const TRawBytes& b) {
  // Length decides first, so "b" sorts before "aa"; memcmp then sees equal lengths and cannot read
  // past either string.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int order = std::memcmp(a.data(), b.data(), a.size());
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}
