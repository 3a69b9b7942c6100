// Byte forms of the network tests, built by hand from the wire tables (never by the code under
// test), and a sample block header.
#pragma once

#include <string>

#include "core/UAccounts.h"
#include "support/TestSupport.h"

// | curve u16 | x as a string | y as a string |
inline std::string RawKeyBytes(const TECDSA_Public& key) {
  return U16(key.EC_OpenSSL_NID) + Str(key.x) + Str(key.y);
}

// The header-only block form, format 3.
inline std::string HeaderFormBytes(const TOperationBlock& h) {
  return std::string("\x03", 1) + U16(h.protocol_version) + U16(h.protocol_available) +
         U32(h.block) + Str(RawKeyBytes(h.account_key)) + U64(h.reward) + U64(h.fee) +
         U32(h.timestamp) + U32(h.compact_target) + U32(h.nonce) + Str(h.block_payload) +
         Str(h.initial_safe_box_hash) + Str(h.operations_hash) + Str(h.proof_of_work);
}

inline TOperationBlock SampleHeader(uint32_t block = 12) {
  TOperationBlock header;
  header.block = block;
  header.account_key = PublicKeyOf("0A");
  header.reward = 1000000;
  header.fee = 17;
  header.protocol_version = 2;
  header.protocol_available = 2;
  header.timestamp = 1700000000 + block;
  header.compact_target = 0x02000000;
  header.nonce = 0xDEADBEEF;
  header.block_payload = "miner payload";
  header.initial_safe_box_hash = std::string(32, '\x11');
  header.operations_hash = std::string(32, '\x22');
  header.proof_of_work = std::string(32, '\x33');
  return header;
}
