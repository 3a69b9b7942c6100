/*
 * Fills JSON objects from chain records and converts operations lists to and from hexadecimal
 * text. The writers pass their members through Put, and amounts that JSON-RPC shows as coins go
 * through PutCoins, so the order of calls in a writer is the order of the answer's members.
 * WriteBlockJSON looks a block up and leaves the members to WriteBlockHeaderJSON.
 * WriteOperationsJSON embeds the text made by HashTreeToHexText, which HexTextToHashTree reads
 * back, so a list can travel through several calls as plain text.
 */
#include "rpc/URPCObjects.h"

#include "chain/UOperationResume.h"
#include "chain/UOperationsHashTree.h"
#include "core/UAccountComp.h"
#include "core/UCrypto.h"
#include "core/UExceptions.h"
#include "core/USafeBox.h"
#include "core/UStreams.h"

namespace {

// Applies to WriteBlockJSON alone; WriteBlockHeaderJSON takes the rate that its caller worked out.
constexpr uint32_t kHashRateWindow = 50;

void Put(TDNJSONObject& target, const std::string& name, TDNJSONScalar value) {
  target.ValueByName(name).SetValue(std::move(value));
}

void PutCoins(TDNJSONObject& target, const std::string& name, int64_t money) {
  Put(target, name, MoneyToCoins(money));
}

std::string RawKeyHexa(const TECDSA_Public& key) {
  return TCrypto::ToHexaString(TAccountComp::AccountKeyToRawString(key));
}

}  // namespace

// A value that ToMoney refuses becomes 0, so a caller cannot tell it from a real zero. For example
// 1.5 coins gives 15000.
int64_t CoinsToMoney(double coins) {
  int64_t money = 0;
  return TDNJSONScalar(coins).ToMoney(money) ? money : 0;
}

double MoneyToCoins(int64_t money) {
  return static_cast<double>(money) / 10000.0;
}

void WriteAccountJSON(const TAccount& account, TDNJSONObject& target) {
  const TAccountInfo& info = account.accountInfo;
  Put(target, "account", account.account);
  Put(target, "enc_pubkey", RawKeyHexa(info.accountKey));
  PutCoins(target, "balance", static_cast<int64_t>(account.balance));
  Put(target, "n_operation", account.n_operation);
  Put(target, "updated_b", account.updated_block);
  // The five members above are already in the target when an unknown state raises the exception,
  // so a caller that catches it holds a partly filled object.
  switch (info.state) {
    case TAccountState::as_Normal:
      Put(target, "state", "normal");
      break;
    case TAccountState::as_ForSale: {
      Put(target, "state", "listed");
      Put(target, "locked_until_block", info.locked_until_block);
      // The price goes out as the raw integer, unlike the balance: 15000 units appear here as
      // 15000, but as 1.5 in "balance".
      Put(target, "price", info.price);
      Put(target, "seller_account", info.account_to_pay);
      // A curve number of 0 marks the empty key, meaning that the listing is not reserved for the
      // holder of one key.
      const bool privateSale = info.new_publicKey.EC_OpenSSL_NID != 0;
      Put(target, "private_sale", privateSale);
      if (privateSale) Put(target, "new_enc_pubkey", RawKeyHexa(info.new_publicKey));
      break;
    }
    default:
      throw Exception("ERROR DEV 20170425-1");
  }
  Put(target, "name", std::string(account.name));
  Put(target, "type", account.account_type);
}

void WriteOperationJSON(const TOperationResume& summary, uint32_t blocksCount,
                        TDNJSONObject& target) {
  if (!summary.valid) {
    // "valid" is written only when it is false; a reader must take its absence as true.
    Put(target, "valid", false);
    if (!summary.errors.empty()) Put(target, "errors", summary.errors);
  } else {
    Put(target, "block", summary.block);
    Put(target, "time", summary.time);
    Put(target, "opblock", summary.opblock);
    // Block 0 gives null here, as does a blocksCount of 0, which callers pass for operations not
    // tied to a block. With blocksCount 15, block 10 gives 15 - 10 - 1 = 4.
    if (summary.block > 0 && summary.block < blocksCount) {
      Put(target, "maturation",
          static_cast<int64_t>(blocksCount) - static_cast<int64_t>(summary.block) - 1);
    } else {
      Put(target, "maturation", nullptr);
    }
  }
  Put(target, "optype", summary.optype);
  Put(target, "subtype", summary.subtype);
  Put(target, "account", summary.account);
  Put(target, "signer_account", summary.signer_account);
  Put(target, "optxt", summary.optxt);
  PutCoins(target, "amount", summary.amount);
  PutCoins(target, "fee", summary.fee);
  // A negative balance means that it is unknown; a caller can set -1 to leave the member out.
  if (summary.valid && summary.balance >= 0) PutCoins(target, "balance", summary.balance);
  Put(target, "payload", TCrypto::ToHexaString(summary.payload));
  // Account numbers are signed in a summary, and a negative one stands for unknown, so the sign is
  // tested before each member is written.
  if (summary.optype == 1 && summary.signer_account >= 0) {
    Put(target, "sender_account", summary.signer_account);
  }
  if (summary.optype == 1 && summary.dest_account >= 0) {
    Put(target, "dest_account", summary.dest_account);
  }
  if (summary.new_key.EC_OpenSSL_NID != 0) Put(target, "enc_pubkey", RawKeyHexa(summary.new_key));
  if (summary.valid && !summary.ophash.empty()) {
    Put(target, "ophash", TCrypto::ToHexaString(summary.ophash));
    // The test also holds for block 0, so a valid summary with that block number and a hash
    // carries both hashes.
    if (summary.block < 100) Put(target, "old_ophash", TCrypto::ToHexaString(summary.old_ophash));
  }
}

void WriteBlockHeaderJSON(const TOperationBlock& header, uint32_t blocksCount, int64_t hashRateKhs,
                          std::optional<int32_t> operationsCount, TDNJSONObject& target) {
  Put(target, "block", header.block);
  Put(target, "enc_pubkey", RawKeyHexa(header.account_key));
  PutCoins(target, "reward", static_cast<int64_t>(header.reward));
  PutCoins(target, "fee", static_cast<int64_t>(header.fee));
  Put(target, "ver", header.protocol_version);
  Put(target, "ver_a", header.protocol_available);
  Put(target, "timestamp", header.timestamp);
  Put(target, "target", header.compact_target);
  Put(target, "nonce", header.nonce);
  Put(target, "payload", std::string(header.block_payload));
  Put(target, "sbh", TCrypto::ToHexaString(header.initial_safe_box_hash));
  Put(target, "oph", TCrypto::ToHexaString(header.operations_hash));
  Put(target, "pow", TCrypto::ToHexaString(header.proof_of_work));
  Put(target, "hashratekhs", hashRateKhs);
  // Both sides are widened to signed 64 bits before subtracting. A header numbered 5 with
  // blocksCount 5 gives -1, where unsigned 32-bit arithmetic would give 4294967295.
  Put(target, "maturation",
      static_cast<int64_t>(blocksCount) - static_cast<int64_t>(header.block) - 1);
  if (operationsCount) Put(target, "operations", *operationsCount);
}

bool WriteBlockJSON(const TDNSafeBox& safeBox, uint32_t block,
                    std::optional<int32_t> operationsCount, TDNJSONObject& target,
                    int32_t& errorNumber, std::string& errorText) {
  const uint32_t blocksCount = safeBox.BlocksCount();
  // The range check comes before the block is fetched and before the target is touched. The same
  // count then serves the maturation, which is 0 for the last block.
  if (block >= blocksCount) {
    errorNumber = 1003;
    errorText = "Cannot load Block: " + std::to_string(block);
    return false;
  }
  const TBlockAccount record = safeBox.Block(block);
  WriteBlockHeaderJSON(record.blockchainInfo, blocksCount, safeBox.HashRate(block, kHashRateWindow),
                       operationsCount, target);
  return true;
}

void WritePublicKeyJSON(const TECDSA_Public& key, TDNJSONObject& target) {
  Put(target, "ec_nid", key.EC_OpenSSL_NID);
  Put(target, "x", TCrypto::ToHexaString(key.x));
  Put(target, "y", TCrypto::ToHexaString(key.y));
  Put(target, "enc_pubkey", RawKeyHexa(key));
  Put(target, "b58_pubkey", TAccountComp::ExportPublicKey(key));
}

void WriteOperationsJSON(const TOperationsHashTree& tree, TDNJSONObject& target) {
  Put(target, "operations", static_cast<int32_t>(tree.OperationsCount()));
  PutCoins(target, "amount", tree.TotalAmount());
  PutCoins(target, "fee", static_cast<int64_t>(tree.TotalFee()));
  Put(target, "rawoperations", HashTreeToHexText(tree));
}

std::string HashTreeToHexText(const TOperationsHashTree& tree) {
  TMemoryStream stream;
  tree.SaveToStream(stream, false);
  return TCrypto::ToHexaString(stream.Bytes());
}

bool HexTextToHashTree(const std::string& text, std::unique_ptr<TOperationsHashTree>& tree,
                       std::string& errors) {
  tree.reset();
  errors.clear();
  const TRawBytes raw = TCrypto::HexaToRaw(text);
  // Bad hexadecimal shows up as no bytes from a text that had some; an empty text is valid and
  // must not be caught here.
  if (!text.empty() && raw.empty()) {
    errors = "Invalid HexaString as operations";
    return false;
  }
  auto loaded = std::make_unique<TOperationsHashTree>();
  if (!raw.empty()) {
    TMemoryStream stream(raw);
    // The list is loaded into a local tree and handed over only when complete, so on failure the
    // caller's pointer stays null, as reset above, and errors holds the loader's reason.
    if (!loaded->LoadFromStream(stream, false, false, errors)) return false;
  }
  tree = std::move(loaded);
  return true;
}
