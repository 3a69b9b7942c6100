// Byte-string types shared by every subsystem and the small helpers that pack and compare them.
// Everything here is a value type or a stateless function: safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// A length-counted string of bytes that may hold zero bytes: hashes, key coordinates,
// signature halves, payloads, names and raw forms. std::string compares bytes as unsigned.
using TRawBytes = std::string;
// A growable array of bytes (the packed forms of the account state).
using TDynRawBytes = std::vector<uint8_t>;
// Exactly 32 bytes: the packed form of a hash.
using T32Bytes = std::array<uint8_t, 32>;

class TBaseType {
 public:
  static TDynRawBytes RawStringToBytes(const TRawBytes& raw);
  static TRawBytes BytesToRawString(const TDynRawBytes& bytes);
  static TRawBytes Bytes32ToRawString(const T32Bytes& bytes);
  // Zeros, then the first min(length, 32) bytes of raw copied to the start.
  static T32Bytes RawStringToBytes32(const TRawBytes& raw);

  // Bytes [start, start + length) of a T32Bytes; start + length above 32 raises
  // "ERROR DEV 20170601-1".
  static TRawBytes CopyBytes32(const T32Bytes& bytes, uint32_t start, uint32_t length);
  static void Clear32(T32Bytes& bytes);
  static bool IsZero32(const T32Bytes& bytes);
  static bool Equal32(const T32Bytes& a, const T32Bytes& b);
  static bool Higher32(const T32Bytes& a, const T32Bytes& b);
  // Difference of the first differing byte (a[i] - b[i]), 0 when equal.
  static int Compare32(const T32Bytes& a, const T32Bytes& b);
  static bool EqualDynBytes(const TDynRawBytes& a, const TDynRawBytes& b);
  static void Concat32(const T32Bytes& a, TDynRawBytes& target);
  static void Concat32(const T32Bytes& a, const T32Bytes& b, TDynRawBytes& target);
  // Lower-case hexadecimal, two digits per byte.
  static std::string DynBytesToHex(const TDynRawBytes& bytes);
};

// Order of two raw strings: the shorter is smaller; of equal length the first differing byte
// decides (unsigned). Gives -1, 0 or 1. Not the lexicographic order of std::string.
int CompareRawStrings(const TRawBytes& a, const TRawBytes& b);

// Views a raw string's bytes as unsigned.
inline const uint8_t* RawData(const TRawBytes& raw) {
  return reinterpret_cast<const uint8_t*>(raw.data());
}
inline TRawBytes RawFromBuffer(const void* data, size_t length) {
  return TRawBytes(static_cast<const char*>(data), length);
}

// Appends value to raw as a little-endian integer of its own width.
template <typename T>
void AppendLittleEndian(TRawBytes& raw, T value) {
  for (size_t i = 0; i < sizeof(T); ++i) raw.push_back(static_cast<char>(value >> (8 * i)));
}
inline void AppendUInt16(TRawBytes& raw, uint16_t value) {
  AppendLittleEndian(raw, value);
}
inline void AppendUInt32(TRawBytes& raw, uint32_t value) {
  AppendLittleEndian(raw, value);
}
inline void AppendUInt64(TRawBytes& raw, uint64_t value) {
  AppendLittleEndian(raw, value);
}
