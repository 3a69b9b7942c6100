// TOperationResume: the flat summary of one operation as one account that it touches sees it
// (its role as a subtype, a one-line text, the signed amount and fee of that account, the
// payload raw and printable, the operation hashes), as the views, JSON-RPC and the notices show
// operations; TOperationsResumeList: a list of owned copies behind its own named lock. A summary
// is a plain value; the list may be used from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "core/UAccounts.h"
#include "core/UBaseTypes.h"
#include "core/UThread.h"

class TDNOperation;

struct TOperationResume {
  bool valid = false;
  // The block (or the pending block's number).
  uint32_t block = 0;
  // Position in the block; -1 when not known.
  int32_t opblock = -1;
  uint16_t optype = 0;
  // 11 to 81: the type and the account's role in it.
  uint16_t subtype = 0;
  // The block's timestamp; 0 when not known.
  uint32_t time = 0;
  // The account whose point of view this is.
  uint32_t account = 0;
  int64_t signer_account = -1;
  int64_t dest_account = -1;
  int64_t seller_account = -1;
  // The key an account takes or is reserved for.
  TECDSA_Public new_key;
  std::string optxt;
  // The change of account's balance apart from the fee.
  int64_t amount = 0;
  // Minus the fee when account is the signer, else 0.
  int64_t fee = 0;
  // The balance after the operation, filled by callers that know it.
  int64_t balance = 0;
  TRawBytes payload;
  // The payload when every byte is printable, else its upper-case hexadecimal.
  std::string printable_payload;
  TRawBytes ophash;
  // Only for blocks below 100.
  TRawBytes old_ophash;
  std::string errors;

  // The summary of operation in block as account sees it. False, with resume not valid, when
  // account has no role in a transfer or purchase; every other type gives a summary to any
  // account. opblock, time and balance are left to the caller.
  static bool BuildOperationResume(uint32_t block, const TDNOperation& operation, uint32_t account,
                                   TOperationResume& resume);

  bool operator==(const TOperationResume&) const = default;
};

// The empty summary: not valid, opblock -1, no accounts, every number 0 and every text empty.
inline const TOperationResume CT_TOperationResume_NUL{};

class TOperationsResumeList {
 public:
  TOperationsResumeList() = default;
  TOperationsResumeList(const TOperationsResumeList&) = delete;
  TOperationsResumeList& operator=(const TOperationsResumeList&) = delete;

  // Appends a copy.
  void Add(const TOperationResume& resume);
  void Clear();
  int Count();
  // A copy of the summary at index, or the empty summary outside the list.
  TOperationResume GetOperationResume(int index);

 private:
  TDNThreadList<TOperationResume> list_{"TOperationsResumeList_List"};
};
