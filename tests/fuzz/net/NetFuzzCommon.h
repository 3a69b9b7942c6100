// What the network fuzz targets share: a sample block header and the bytes a writer makes.
#pragma once

#include <string>

#include "core/UAccounts.h"
#include "core/UCrypto.h"
#include "core/UStreams.h"

// Depends on the block number alone, so equal numbers give equal headers: block 12 gets timestamp
// 1700000012. The key coordinates and hashes are 32-byte fillers, not computed values.
inline TOperationBlock FuzzSampleHeader(uint32_t block) {
  TOperationBlock header;
  header.block = block;
  header.account_key.EC_OpenSSL_NID = 714;
  header.account_key.x = std::string(32, '\x41');
  header.account_key.y = std::string(32, '\x42');
  header.reward = 1000000;
  header.fee = 3;
  header.protocol_version = 2;
  header.protocol_available = 2;
  header.timestamp = 1700000000 + block;
  header.compact_target = 0x02000000;
  header.nonce = 7;
  header.block_payload = "payload";
  header.initial_safe_box_hash = std::string(32, '\x11');
  header.operations_hash = std::string(32, '\x22');
  header.proof_of_work = std::string(32, '\x33');
  return header;
}

// Runs the given writer on a fresh memory stream, passed by reference, and returns the bytes it
// holds afterwards.
template <typename F>
std::string FuzzWritten(F write) {
  TMemoryStream stream;
  write(stream);
  return stream.Bytes();
}
