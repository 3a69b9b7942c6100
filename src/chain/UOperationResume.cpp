/*
 * Turns an operation into a flat summary from one account's point of view, and keeps lists of such
 * summaries. BuildOperationResume resets the result, fills the fields common to the types, then
 * calls SummariseByType, which finds the concrete class by dynamic_cast and has its subtype, text
 * and amounts filled in. Payload, hashes and the valid flag come last, so a refusal leaves valid
 * false although other fields are already set. The fee must be set before the type's step, because
 * receiving roles overwrite it with 0.
 */
#include "chain/UOperationResume.h"

#include "chain/UOpChangeAccountInfo.h"
#include "chain/UOpChangeKey.h"
#include "chain/UOpListAccount.h"
#include "chain/UOpRecoverFounds.h"
#include "chain/UOpTransaction.h"
#include "chain/UOperation.h"
#include "chain/UOperationSupport.h"
#include "core/UAccountComp.h"
#include "core/UCrypto.h"

using namespace opsupport;

namespace {

// The blocks whose summaries also carry the old operation hash.
constexpr uint32_t kOldOpHashBlocks = 100;

// Signed money of the summary. A record read from outside may hold any 64-bit amount, fee or
// price (Apply refuses such records, their summaries are still made): the arithmetic wraps in
// two's complement, as 64-bit money arithmetic always did, instead of overflowing.
int64_t Negated(uint64_t value) {
  // Unsigned subtraction wraps instead of overflowing: 5 becomes 2^64 - 5, which the cast reads as
  // -5.
  return static_cast<int64_t>(0 - value);
}
// Gives a negative result when the subtrahend is larger: 30 and 100 give -70.
int64_t Difference(uint64_t minuend, uint64_t subtrahend) {
  return static_cast<int64_t>(minuend - subtrahend);
}

std::string Coins(uint64_t money) {
  return MoneyText(money) + " TVR";
}

std::string CurveOf(const TECDSA_Public& key) {
  return TAccountComp::CurveName(key.EC_OpenSSL_NID);
}

// Types 1 and 6. False when account is neither sender, target nor the one paid a price.
bool SummariseTransaction(const TOpTransaction& operation, uint32_t account,
                          TOperationResume& resume) {
  // The seller is compared as a signed 64-bit number, so a negative seller value matches no
  // account.
  const TOpTransactionData& d = operation.Data();
  // A record that carries no purchase (style 0) has no seller, whatever its seller field holds.
  const bool isSeller = operation.SellerAccount() == int64_t{account};
  // A buyer that is also the seller gets the price back.
  const int64_t buyerAmount = operation.SellerAccount() == int64_t{d.sender}
                                  ? Difference(d.price, d.amount)
                                  : Negated(d.amount);
  const std::string target = AccountText(d.target);
  const std::string fromTo = " from " + AccountText(d.sender) + " to " + target;
  // Set before the role is known, so it stays filled even when the function then returns false.
  resume.dest_account = d.target;

  // Tested before the style, so a buy operation gets 61 to 63 whatever style its data holds. An
  // account with several roles takes the first match: sender, then target, then seller.
  if (operation.OpType() == TOpBuyAccount::kOpType) {
    const std::string bySenderFor = " by " + AccountText(d.sender) + " for " + Coins(d.price);
    if (account == d.sender) {
      resume.subtype = 61;
      resume.optxt = "Buy account " + target + " for " + Coins(d.price);
      // With amount 130 and price 100 this is -130, or 100 - 130 = -30 when the buyer is also the
      // seller.
      resume.amount = buyerAmount;
    } else if (account == d.target) {
      resume.subtype = 62;
      resume.optxt = "Purchased account " + target + bySenderFor;
      // The bought account keeps what was sent above the price: 130 sent at price 100 leaves it
      // 30.
      resume.amount = Difference(d.amount, d.price);
      resume.fee = 0;
    } else if (isSeller) {
      resume.subtype = 63;
      resume.optxt = "Sold account " + target + bySenderFor;
      // The seller receives the price, not the amount sent.
      resume.amount = static_cast<int64_t>(d.price);
      resume.fee = 0;
    } else {
      return false;
    }
    return true;
  }

  // A transfer that also bought its target moves money as a buy operation does, but has its own
  // subtypes and wording.
  if (d.style == TOpTransactionStyle::transaction_with_auto_buy_account) {
    const std::string purchase = "(VOXA " + target + " Purchase) " + Coins(d.amount) + fromTo;
    if (account == d.sender) {
      resume.subtype = 13;
      resume.optxt = "Tx-Out " + purchase;
      resume.amount = buyerAmount;
    } else if (account == d.target) {
      resume.subtype = 14;
      resume.optxt = "Tx-In " + purchase;
      resume.amount = Difference(d.amount, d.price);
      resume.fee = 0;
    } else if (isSeller) {
      resume.subtype = 15;
      resume.optxt = "Tx-In Sold account " + target + " price " + Coins(d.price);
      resume.amount = static_cast<int64_t>(d.price);
      resume.fee = 0;
    } else {
      return false;
    }
    return true;
  }

  // A plain transfer pays no seller, so isSeller is not consulted. A transfer to oneself shows
  // only the outgoing side.
  if (account == d.sender) {
    resume.subtype = 11;
    resume.optxt = "Tx-Out " + Coins(d.amount) + fromTo;
    // The fee is kept apart: sending 50 with fee 1 gives amount -50 here and fee -1 from the
    // caller.
    resume.amount = Negated(d.amount);
  } else if (account == d.target) {
    resume.subtype = 12;
    resume.optxt = "Tx-In " + Coins(d.amount) + fromTo;
    resume.amount = static_cast<int64_t>(d.amount);
    resume.fee = 0;
  } else {
    return false;
  }
  return true;
}

// Serves both change-key types, which OpType tells apart. Only the signed type's text names the
// target, while dest_account holds it for both.
void SummariseChangeKey(const TOpChangeKey& operation, TOperationResume& resume) {
  const TOpChangeKeyData& d = operation.Data();
  resume.new_key = d.new_account_key;
  resume.dest_account = d.account_target;
  if (operation.OpType() == TOpChangeKeySigned::kOpType) {
    resume.subtype = 71;
    resume.optxt =
        "Change " + AccountText(d.account_target) + " account key to " + CurveOf(d.new_account_key);
  } else {
    resume.subtype = 21;
    resume.optxt = "Change Key to " + CurveOf(d.new_account_key);
  }
}

void SummariseListAccount(const TOpListAccount& operation, TOperationResume& resume) {
  const TOpListAccountData& d = operation.Data();
  const std::string target = AccountText(d.account_target);
  // A delisting has no price, buyer key or payee to show, so new_key and seller_account keep their
  // empty values.
  if (operation.IsDelist()) {
    resume.subtype = 51;
    resume.optxt = "Delist account " + target + " for sale";
    return;
  }
  const bool isPrivate = operation.IsPrivateSale();
  resume.subtype = isPrivate ? 42 : 41;
  resume.optxt = "List account " + target +
                 (isPrivate ? " for private sale price " : " for sale price ") + Coins(d.price) +
                 " pay to " + AccountText(d.account_to_pay);
  resume.new_key = d.new_public_key;
  resume.seller_account = operation.SellerAccount();
}

void SummariseChangeAccountInfo(const TOpChangeAccountInfo& operation, TOperationResume& resume) {
  const TOpChangeAccountInfoTypes changes = operation.Data().changes;
  std::string items;
  // Puts a comma before every item but the first: a change of key and type reads "key,type".
  auto add = [&items](const char* item) {
    if (!items.empty()) items += ",";
    items += item;
  };
  if (changes.Contains(TOpChangeAccountInfoType::public_key)) add("key");
  if (changes.Contains(TOpChangeAccountInfoType::account_name)) add("name");
  if (changes.Contains(TOpChangeAccountInfoType::account_type)) add("type");
  resume.subtype = 81;
  resume.dest_account = operation.DestinationAccount();
  resume.optxt = "Changed " + items + " of account " +
                 AccountText(static_cast<uint32_t>(operation.DestinationAccount()));
}

// The type's rows of the summary; false when the account has no role or the class is unknown.
bool SummariseByType(const TDNOperation& operation, uint32_t account, TOperationResume& resume) {
  // The cast also matches derived classes, so purchases arrive here too. This is the one known
  // class that can refuse an account for having no role.
  if (const auto* transaction = dynamic_cast<const TOpTransaction*>(&operation)) {
    return SummariseTransaction(*transaction, account, resume);
  }
  if (const auto* changeKey = dynamic_cast<const TOpChangeKey*>(&operation)) {
    SummariseChangeKey(*changeKey, resume);
    return true;
  }
  if (dynamic_cast<const TOpRecoverFounds*>(&operation) != nullptr) {
    resume.subtype = 31;
    resume.optxt = "Recover founds";
    return true;
  }
  // Listing and delisting share this base class, and the helper separates them.
  if (const auto* listAccount = dynamic_cast<const TOpListAccount*>(&operation)) {
    SummariseListAccount(*listAccount, resume);
    return true;
  }
  if (const auto* changeInfo = dynamic_cast<const TOpChangeAccountInfo*>(&operation)) {
    SummariseChangeAccountInfo(*changeInfo, resume);
    return true;
  }
  return false;
}

}  // namespace

bool TOperationResume::BuildOperationResume(uint32_t block, const TDNOperation& operation,
                                            uint32_t account, TOperationResume& resume) {
  // Wipes whatever a reused resume held, including the fields that this function leaves to its
  // caller.
  resume = CT_TOperationResume_NUL;
  resume.block = block;
  resume.account = account;
  resume.optype = operation.OpType();
  resume.signer_account = operation.SignerAccount();
  // Must come before SummariseByType, which may clear the fee again. Accounts other than the
  // signer keep 0.
  if (operation.SignerAccount() == account) resume.fee = Negated(operation.Fee());
  if (!SummariseByType(operation, account, resume)) return false;
  resume.payload = operation.Payload();
  // One unprintable byte turns the whole text into hexadecimal; the two forms are not mixed.
  resume.printable_payload = TCrypto::AllBytesPrintable(resume.payload)
                                 ? resume.payload
                                 : TCrypto::ToHexaString(resume.payload);
  // The block number goes into the hash, so the same operation must be summarised with the block
  // it belongs to.
  resume.ophash = TDNOperation::OperationHash(operation, block);
  if (block < kOldOpHashBlocks)
    resume.old_ophash = TDNOperation::OldOperationHash(operation, block);
  // Set only once everything else is filled, so callers can rely on valid alone.
  resume.valid = true;
  return true;
}

// ---- TOperationsResumeList ----

void TOperationsResumeList::Add(const TOperationResume& resume) {
  list_.Add(resume);
}

void TOperationsResumeList::Clear() {
  list_.Clear();
}

// The count is a snapshot: another thread may add or clear entries as soon as the guard is
// released.
int TOperationsResumeList::Count() {
  TDNListGuard guard(list_);
  return static_cast<int>(guard->size());
}

// The index is checked and the entry copied under one guard, so a caller looping up to an older
// Count gets the empty summary after a Clear, not a dangling reference. The negative test comes
// before the cast to size_t, which would make such an index huge.
TOperationResume TOperationsResumeList::GetOperationResume(int index) {
  TDNListGuard guard(list_);
  const std::vector<TOperationResume>& list = *guard;
  if (index < 0 || static_cast<size_t>(index) >= list.size()) return CT_TOperationResume_NUL;
  return list[static_cast<size_t>(index)];
}
