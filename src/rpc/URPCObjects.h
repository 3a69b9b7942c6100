// The JSON objects that JSON-RPC methods answer with (account, block, public key, operations
// list), the money rule of JSON-RPC, and the hexadecimal text of an operations list.
// Stateless functions: any thread; each writes into the target object the caller owns.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/UAccounts.h"
#include "rpc/UJSONFunctions.h"

class TDNSafeBox;
struct TOperationResume;
class TOperationsHashTree;

// Coins (a double) as a signed count of 1/10000 units, rounded to the nearest integer with ties
// to even; 0 for NaN, the infinities and values beyond the signed 64-bit range.
int64_t CoinsToMoney(double coins);
// A count of 1/10000 units as coins, rounded to 4 decimal places.
double MoneyToCoins(int64_t money);

// Members in this order: "account", "enc_pubkey", "balance", "n_operation", "updated_b",
// "state" ("normal" or "listed"); when listed "locked_until_block", "price" (integer units),
// "seller_account", "private_sale" and, for a private sale, "new_enc_pubkey"; then "name" and
// "type". An account in neither state raises Exception "ERROR DEV 20170425-1".
void WriteAccountJSON(const TAccount& account, TDNJSONObject& target);

// The members of an operation summary, in this order and each only under its condition: "valid"
// (false) and "errors" for a summary that is not valid; "block", "time", "opblock" and
// "maturation" (blocksCount - block - 1 when 0 < block < blocksCount, else null) for a valid one;
// "optype", "subtype", "account", "signer_account", "optxt", "amount", "fee"; "balance" (valid,
// not negative); "payload"; for transfers "sender_account" and "dest_account" when known;
// "enc_pubkey" for a new key; "ophash" and, below block 100, "old_ophash" for a valid one.
void WriteOperationJSON(const TOperationResume& summary, uint32_t blocksCount,
                        TDNJSONObject& target);

// Members in this order: "block", "enc_pubkey", "reward", "fee", "ver", "ver_a", "timestamp",
// "target", "nonce", "payload" (the payload bytes as text), "sbh", "oph", "pow", "hashratekhs",
// "maturation" (blocksCount - block - 1) and, when known, "operations".
void WriteBlockHeaderJSON(const TOperationBlock& header, uint32_t blocksCount, int64_t hashRateKhs,
                          std::optional<int32_t> operationsCount, TDNJSONObject& target);
// The block object of a block of the account state, its hash rate over the 50 blocks up to it.
// A block number at or above the state's BlocksCount writes nothing and gives false with error
// 1003 "Cannot load Block: <block>".
bool WriteBlockJSON(const TDNSafeBox& safeBox, uint32_t block,
                    std::optional<int32_t> operationsCount, TDNJSONObject& target,
                    int32_t& errorNumber, std::string& errorText);

// Members in this order: "ec_nid", "x", "y", "enc_pubkey", "b58_pubkey".
void WritePublicKeyJSON(const TECDSA_Public& key, TDNJSONObject& target);

// Members in this order: "operations", "amount", "fee", "rawoperations".
void WriteOperationsJSON(const TOperationsHashTree& tree, TDNJSONObject& target);

// Upper-case hexadecimal of the tree's operations-list stream in network form.
std::string HashTreeToHexText(const TOperationsHashTree& tree);
// The tree a hexadecimal text spells (an empty text gives an empty tree); nothing and false with
// the reason for bad hexadecimal ("Invalid HexaString as operations") or an unreadable list.
bool HexTextToHashTree(const std::string& text, std::unique_ptr<TOperationsHashTree>& tree,
                       std::string& errors);
