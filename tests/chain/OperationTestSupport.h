// Shared by the tests of the operation types: hand-built key forms, reading an operation from
// hand-built bytes, its written forms, and the table runner of Apply over the prepared states.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chain/ChainTestSupport.h"
#include "chain/UOperation.h"
#include "core/UStreams.h"

namespace optest {

using namespace chaintest;

// | curve u16 | x string | y string |: a key in a body, and the raw form of a key.
inline std::string KeyString(const TECDSA_Public& key) {
  return U16(key.EC_OpenSSL_NID) + Str(key.x) + Str(key.y);
}
// | curve u16 | x | y |: a key in a bare sign buffer.
inline std::string KeyBytes(const TECDSA_Public& key) {
  return U16(key.EC_OpenSSL_NID) + key.x + key.y;
}
inline std::string RawKeyHex(const TECDSA_Public& key) {
  return HexOf(KeyString(key));
}

// The operation that bytes hold, read whole in network form (or extended storage body), or
// nullptr when it does not read or leaves bytes over.
template <typename T>
std::unique_ptr<T> Read(const std::string& bytes, bool extended = false) {
  auto operation = std::make_unique<T>();
  TMemoryStream stream(bytes);
  if (!operation->LoadFromStream(stream, extended)) return nullptr;
  if (stream.Remaining() != 0) return nullptr;
  return operation;
}

inline std::string StorageForm(const TDNOperation& operation) {
  TMemoryStream stream;
  operation.SaveStorageForm(stream);
  return stream.Bytes();
}

// Every form written and read back by a blank object of the same class, with a byte after the
// form left unread: the network body, the storage form and the digests must come back.
inline void ExpectRoundTrips(const TDNOperation& op) {
  for (bool storage : {false, true}) {
    SCOPED_TRACE(storage ? "storage form" : "network form");
    TMemoryStream stream;
    storage ? op.SaveStorageForm(stream) : op.SaveNetworkForm(stream);
    stream.WriteUInt8(0xEE);
    stream.SetPosition(0);
    std::unique_ptr<TDNOperation> back = op.NewBlank();
    ASSERT_TRUE(storage ? back->LoadStorageForm(stream, true) : back->LoadNetworkForm(stream));
    EXPECT_EQ(stream.Remaining(), 1);
    EXPECT_EQ(HexOf(back->NetworkBody()), HexOf(op.NetworkBody()));
    if (storage) {
      EXPECT_EQ(HexOf(StorageForm(*back)), HexOf(StorageForm(op)));
    }
    EXPECT_EQ(HexOf(back->Sha256()), HexOf(op.Sha256()));
    EXPECT_EQ(HexOf(back->GetHashBuffer(false)), HexOf(op.GetHashBuffer(false)));
    EXPECT_EQ(back->ToString(), op.ToString());
  }
}

struct TApplyCase {
  const char* name;
  int protocol;
  std::function<std::unique_ptr<TDNOperation>()> make;
  bool ok;
  std::string errors;
};

// Each case against a fresh transaction over the prepared state of its protocol.
inline void RunApplyCases(const std::vector<TApplyCase>& cases) {
  for (const TApplyCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " at protocol " + std::to_string(c.protocol));
    TDNSafeBox& safeBox = (c.protocol == 1 ? Protocol1State() : Protocol2State()).SafeBox();
    ASSERT_EQ(safeBox.CurrentProtocol(), c.protocol);
    std::unique_ptr<TDNOperation> op = c.make();
    ASSERT_NE(op, nullptr);
    TDNSafeBoxTransaction transaction(safeBox);
    std::string errors = "left over";
    EXPECT_EQ(op->Apply(transaction, errors), c.ok);
    EXPECT_EQ(errors, c.errors);
    if (c.ok) {
      EXPECT_TRUE(op->SignatureValid());
    }
    if (c.errors == "Invalid sign") {
      EXPECT_FALSE(op->SignatureValid());
    }
  }
}

// A key on a curve nobody supports.
inline TECDSA_Public UnknownCurveKey() {
  TECDSA_Public key;
  key.EC_OpenSSL_NID = 999;
  return key;
}

}  // namespace optest
