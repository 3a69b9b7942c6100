// The account search dialog ("Accounts"): filters the chain's account state by owner (every key
// of the wallet or one of them), sale state, balance range and name, shows the hits in an
// accounts grid and lets the caller read the one account the user picked. The search walks the
// accounts on its own worker (TSearchThread) so that the dialog stays responsive.
//
// The main window and the operation dialog create it for one modal showing, set the chain, the
// wallet and the preset filters, run exec() and read SelectedAccount() after an accepted close;
// the chain, the wallet and the node must outlive it. The dialog is GUI thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/UBaseTypes.h"
#include "core/UCrypto.h"
#include "core/UOrderedLists.h"
#include "core/UThread.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class TAccountsGrid;
class TDNBank;
class TDNSafeBox;
class TNode;
class TPrompts;
class TWalletKeys;
struct TAccount;

namespace ufrmaccountselect {
QString rsinvalidminba();  // "Invalid Min Balance"
QString rsinvalidmaxba();  // "Invalid Max Balance"
QString rsall();           // "(All)"
}  // namespace ufrmaccountselect

// The filter of one search; a copy travels to the worker. The account state and the key stores
// are not owned and must outlive the search.
struct TSearchValues {
  const TDNSafeBox* SafeBox = nullptr;
  // The owner filter: the account's key must be one of the store's (none: no owner filter).
  const TWalletKeys* WalletKeys = nullptr;
  // One owner key (the empty key: none); it takes precedence over WalletKeys.
  TECDSA_Public AccountKey;
  bool OnlyForSale = false;
  bool OnlyForPublicSale = false;
  bool OnlyForPrivateSaleToMe = false;
  // The store whose keys count as "me" for a private sale; separate from the owner filter, since
  // an account offered to me is held by its seller's key.
  const TWalletKeys* BuyerKeys = nullptr;
  int64_t MinBalance = 0;
  int64_t MaxBalance = -1;  // negative: no maximum
  TRawBytes Name;           // lower case; empty: no name filter

  // True when some filter is set (otherwise every account matches and no search is needed).
  bool HasFilter() const;
  // Whether account passes every filter; keyFilter tells that AccountKey is a valid key.
  bool Passes(const TAccount& account, bool keyFilter) const;
};

// The worker that walks the account state for one filter at a time. Waits idle for a start
// request, searches, and hands the result to the main thread; an abort, a new start request or
// termination ends a running search without a result, also while the result waits for the main
// thread. Owned by the dialog; StartSearch and StopSearch are called from the main thread only,
// the finished handler runs on the main thread.
class TSearchThread final : public TDNThread {
 public:
  using TSearchFinished =
      std::function<void(const TCardinalsArray& result, const TSearchValues& filter)>;

  TSearchThread();
  ~TSearchThread() override;

  const char* ClassName() const override { return "TSearchThread"; }
  // Set before Start().
  void SetOnSearchFinished(TSearchFinished handler) { onSearchFinished_ = std::move(handler); }

  // Ends the running search and starts one for filter.
  void StartSearch(const TSearchValues& filter);
  // Ends the running search (its result is never handed over).
  void StopSearch();
  // Ends the running search and the thread, and joins it. Main thread; safe to call twice.
  void Shutdown();
  // True while a start request waits or a search runs or hands its result over.
  bool Busy() const { return start_.load() || !idle_.load(); }

 protected:
  void BCExecute() override;

 private:
  void WaitIdle() const;
  bool TakeStartRequest();
  void SearchAccounts();

  std::atomic<bool> idle_{false};
  std::atomic<bool> abort_{false};
  std::atomic<bool> start_{false};
  TDNCriticalSection requestLock_{"TSearchThread_Request"};
  TSearchFinished onSearchFinished_;
  TCardinalsArray result_;
  TSearchValues filter_;
};

class TFRMAccountSelect : public QDialog {
  Q_OBJECT

 public:
  // Filter flags of SetFilters.
  static constexpr uint32_t kFilterMyAccounts = 1;
  static constexpr uint32_t kFilterOnlyForSale = 2;

  explicit TFRMAccountSelect(TPrompts& prompts, QWidget* parent = nullptr);
  ~TFRMAccountSelect() override;

  // The node whose notifications the grid follows (the process-wide node at creation).
  void SetNode(const std::shared_ptr<TNode>& node);
  // The chain whose account state is searched and shown; applies the filters.
  void SetBank(TDNBank* bank);
  // The wallet for the owner and buyer filters (none: unset); refills the keys and applies.
  void SetWalletKeys(TWalletKeys* walletKeys);
  // "Select" is shown and enabled exactly when value is true.
  void SetAllowSelect(bool value);
  // kFilterMyAccounts and kFilterOnlyForSale check their boxes; then applies the filters.
  void SetFilters(uint32_t flags);
  // The account made current when a search result holds it.
  void SetDefaultAccount(int64_t account) { defaultAccount_ = account; }
  // The one selected account, or -1 for none or several.
  int64_t SelectedAccount() const;

  // Stops the running search and starts one for the controls' filters; raises
  // "Invalid Min Balance" or "Invalid Max Balance" for a bad balance text.
  void ApplyFilters();

  TAccountsGrid& AccountsGrid() { return *accountsGrid_; }
  const TSearchThread& SearchThread() const { return *searchThread_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void BuildControls();
  void Retranslate();
  void FormCreate();
  void FillKeysCombo();
  void ReadBalanceFilter(TSearchValues& filter);
  void BalanceEditLeft(QLineEdit& edit);
  void SearchFinished(const TCardinalsArray& result, const TSearchValues& filter);
  void OnAccountsGridUpdated();

  TPrompts& prompts_;
  bool allowSelect_ = false;
  int64_t defaultAccount_ = -1;
  TWalletKeys* walletKeys_ = nullptr;
  std::shared_ptr<TNode> node_;
  TDNBank* bank_ = nullptr;
  TAccountsGrid* accountsGrid_;  // Qt child of the dialog
  std::unique_ptr<TSearchThread> searchThread_;

  QCheckBox* cbMyAccounts_;
  QComboBox* cbMyPrivateKeys_;
  QCheckBox* cbOnlyForSale_;
  QCheckBox* cbOnlyForPublicSale_;
  QCheckBox* cbOnlyForPrivateSaleToMe_;
  QCheckBox* cbAccountsBalance_;
  QLineEdit* ebMinBalance_;
  QLineEdit* ebMaxBalance_;
  QLabel* lblMinBalance_;
  QLabel* lblMaxBalance_;
  QCheckBox* cbAccountsName_;
  QLineEdit* ebAccountName_;
  QPushButton* bbSearch_;
  QTableView* dgAccounts_;
  QPushButton* bbSelect_;
  QPushButton* bbCancel_;
  QLabel* lblAccountsCountCaption_;
  QLabel* lblAccountsCount_;
  QLabel* lblAccountsBalanceCaption_;
  QLabel* lblAccountsBalance_;
};
