// What every fuzz target defines, and the checks it may use. A target feeds one parser of outside
// input with arbitrary bytes; it must never crash, and where a property holds (a round trip, the
// same answer from two readers) it checks it with FUZZ_CHECK, which aborts with its text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Inputs that the library itself makes (valid forms and near-misses), the target's starting
// points. The driver writes them into the committed corpus and replays them in the test build.
std::vector<std::string> FuzzSeeds();

// Puts the process in the state every target expects (crypto loaded, main thread marked). Called
// once, before the first input.
void FuzzInitialiseOnce();

[[noreturn]] void FuzzCheckFailed(const char* condition, const char* file, int line);

#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : FuzzCheckFailed(#condition, __FILE__, __LINE__))

// The fuzzer's bytes as a raw byte string.
inline std::string FuzzBytes(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}
