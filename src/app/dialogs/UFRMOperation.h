// The "New Operation" dialog: composes operations for one or more of the wallet's accounts (a
// transaction, a change of key, a listing for sale, a delisting, a purchase or a change of
// account info), checks them live against the node's account state, encodes the payload, asks
// for confirmation and hands the whole list to the node in one call. Operations are created and
// signed by the shared TOperationSigner; the dialog keeps only its own rules (one operation per
// sender, operation counts over several senders, the signer's own change of key last, fees
// capped at the balance, "ALL BALANCE").
//
// Created by the main window for one modal showing: construct it with the prompts and the node,
// fill SenderAccounts() (or SetSenderAccounts), SetDefaultFee, SetWalletKeys, then exec(); free
// it afterwards. The prompts, the node and the store must outlive it. GUI thread only; changes
// that other threads make to the store reach the dialog as window message 1025.
#pragma once

#include <QDialog>
#include <QEvent>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/UWalletChangeHook.h"
#include "core/UAccounts.h"
#include "core/UBaseTypes.h"
#include "core/UOrderedLists.h"

class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTabWidget;
class QToolButton;
class QWidget;
class TNode;
class TPrompts;
class TWalletKeys;

class TFRMOperation : public QDialog {
  Q_OBJECT

 public:
  static constexpr QEvent::Type kWalletChangedMessage = TWalletChangeHook::kWalletChangedMessage;
  // The longest payload an operation may carry, in bytes.
  static constexpr size_t kMaxPayloadLength = 255;

  // prompts shows every box of the dialog; node is the node whose account state is checked and
  // which receives the operations (the process's node when none is given).
  explicit TFRMOperation(TPrompts& prompts, std::shared_ptr<TNode> node = nullptr,
                         QWidget* parent = nullptr);
  // Gives the bound store its former change handler back.
  ~TFRMOperation() override;

  // The sender accounts, ascending without duplicates; every change of the list updates the
  // dialog (senders, amount box, signer, name and type) and revalidates.
  TOrderedCardinalList& SenderAccounts() { return senderAccounts_; }
  // Replaces the sender list with accounts, one change notification.
  void SetSenderAccounts(const TCardinalsArray& accounts);
  // The fee of new operations (units of 1/10000 coin); a new value is written to the fee box.
  void SetDefaultFee(int64_t fee);
  int64_t Fee() const { return fee_; }
  // Binds the store (none: unbound). Another store is hooked once (its former handler kept and
  // called after the dialog's own, given back on unbinding); the store already bound is not
  // hooked again. In every case the key lists are refilled.
  void SetWalletKeys(TWalletKeys* walletKeys);
  TWalletKeys* WalletKeys() const { return walletHook_.WalletKeys(); }

  // Checks the operation of the active page; false with the reason. Shows the result in the
  // page's label and the sender checks on the notification page.
  bool ValidateOperation(std::string& errors);
  // Encodes the payload text for one sender into EncodedPayload(); false with the labels showing
  // why.
  bool EncodePayload(uint32_t senderAccount, std::string& errors);
  const TRawBytes& EncodedPayload() const { return encodedPayload_; }
  // Refills both key lists from the store, then revalidates and re-encodes.
  void FillKeyCombos();

  // The commands: the Execute button and F12 (errors raise, the guard of the button shows
  // them); the Password button.
  void actExecuteExecute();
  void bbPasswordClick();

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // What the page validators read from the controls, for the execution.
  struct TOperationInputs {
    uint32_t destination = 0;
    int64_t amount = 0;
    uint32_t signer = 0;
    TECDSA_Public newKey;
    int64_t price = 0;
    uint32_t seller = 0;
    uint32_t lockedUntilBlock = 0;
    uint32_t accountToBuy = 0;
    bool changeName = false;
    TRawBytes newName;
    bool changeType = false;
    uint16_t newType = 0;
  };

  void BuildControls();
  QWidget* BuildHeader();
  QWidget* BuildTransactionPage();
  QWidget* BuildChangeKeyPage();
  QWidget* BuildListForSalePage();
  QWidget* BuildDelistPage();
  QWidget* BuildBuyAccountPage();
  QWidget* BuildChangeInfoPage();
  QWidget* BuildPayloadGroup();
  void FormCreate();
  void BindHandlers();
  void Guard(const std::function<void()>& handler);

  // The account as the pending pool sees it, and as the chain has committed it; a number not
  // below the account count gives the empty account of that number.
  TAccount PendingAccount(uint32_t account) const;
  TAccount CommittedAccount(uint32_t account) const;
  uint32_t AccountsCount() const;
  uint32_t BlocksCount() const;
  int32_t CurrentProtocol() const;

  void SenderListChanged();
  void ShowSenderAccounts();
  void ebSenderAccountExit();
  void ebAccountNumberExit(QLineEdit& edit);
  void ebCurrencyExit(QLineEdit& edit);
  void SearchAccount(QLineEdit& edit);
  void updateInfoClick();
  void memoPayloadClick();
  void ebEncryptPasswordChange();
  void OpenWalletKeys();
  void bbChangePrivateKeyKeysClick();
  void bbBuyNewKeyClick();
  void OnWalletChangedMessage();

  bool ValidateFee(std::string& errors);
  bool CheckSenders(std::string& errors, int64_t& lastChecked);
  void ShowPayloadCaptions();
  bool RunPageValidator(const TAccount& sender, TOperationInputs& inputs, std::string& errors);
  bool ValidateTransaction(const TAccount& sender, TOperationInputs& inputs, std::string& errors);
  bool ValidateChangeKey(const TAccount& sender, TOperationInputs& inputs, std::string& errors);
  bool ValidateListForSale(const TAccount& sender, TOperationInputs& inputs, std::string& errors);
  bool ValidateDelist(const TAccount& sender, TOperationInputs& inputs, std::string& errors);
  bool ValidateBuyAccount(const TAccount& sender, TOperationInputs& inputs, std::string& errors);
  bool ValidateChangeInfo(const TAccount& sender, TOperationInputs& inputs, std::string& errors);
  // The checks that several pages share, each showing its failure in label: the account not
  // locked for sale; the signer of ebSignerAccount readable, not locked and holding the sender's
  // key; protocol 2 active.
  bool CheckNotLocked(const TAccount& account, const char* lockedText, QLabel& label,
                      std::string& errors) const;
  bool CheckSigner(const TAccount& sender, const char* notOwnerText, TOperationInputs& inputs,
                   QLabel& label, std::string& errors) const;
  bool CheckProtocol2(QLabel& label, std::string& errors) const;
  // The signer of ebSignerAccount: a number below the count (else the two signer texts).
  bool ReadSigner(TAccount& signer, std::string& errors) const;
  // The wallet key chosen in keyList; false when none is chosen. A stored index outside the
  // store raises "Invalid selected key".
  bool SelectedKey(const QComboBox& keyList, TECDSA_Public& key) const;
  // The key that "Encrypted with ..." of the active page seals to.
  bool PayloadTargetKey(TECDSA_Public& key, std::string& errors) const;

  TPrompts& prompts_;
  std::shared_ptr<TNode> node_;
  int64_t fee_ = 0;
  TRawBytes encodedPayload_;
  bool updating_ = false;
  TOrderedCardinalList senderAccounts_;
  TWalletChangeHook walletHook_;

  // Header.
  QLabel* lblAccountCaption_;
  QLineEdit* ebSenderAccount_;
  QPlainTextEdit* memoAccounts_;
  QLabel* lblAccountsCount_;
  QLabel* lblBalanceCaption_;
  QLabel* lblAccountBalance_;
  // Notification and operation pages.
  QStackedWidget* PageControlLocked_;
  QWidget* tsOperation_;
  QWidget* tsGlobalError_;
  QLabel* lblGlobalErrors_;
  QPushButton* bbPassword_;
  QTabWidget* PageControlOpType_;
  QWidget* tsTransaction_;
  QWidget* tsChangePrivateKey_;
  QWidget* tsListForSale_;
  QWidget* tsDelist_;
  QWidget* tsBuyAccount_;
  QWidget* tsChangeInfo_;
  QLabel* lblSignerAccount_;
  QLineEdit* ebSignerAccount_;
  QToolButton* sbSearchSignerAccount_;
  QLabel* lblFee_;
  QLineEdit* ebFee_;
  // Transaction.
  QLineEdit* ebDestAccount_;
  QToolButton* sbSearchDestinationAccount_;
  QLineEdit* ebAmount_;
  QLabel* lblTransactionErrors_;
  // Change key.
  QRadioButton* rbChangeKeyWithAnother_;
  QComboBox* cbNewPrivateKey_;
  QPushButton* bbChangePrivateKeyKeys_;
  QRadioButton* rbChangeKeyTransferAccountToNewOwner_;
  QLineEdit* ebNewPublicKey_;
  QLabel* lblNewOwnerErrors_;
  QLabel* lblChangeKeyErrors_;
  // List for sale.
  QRadioButton* rbListAccountForPublicSale_;
  QRadioButton* rbListAccountForPrivateSale_;
  QLineEdit* ebSalePrice_;
  QLineEdit* ebSellerAccount_;
  QToolButton* sbSearchListerSellerAccount_;
  QLabel* lblSaleNewOwnerPublicKey_;
  QLineEdit* ebSaleNewOwnerPublicKey_;
  QLabel* lblSaleLockedUntilBlock_;
  QLineEdit* ebSaleLockedUntilBlock_;
  QLabel* lblListAccountErrors_;
  // Delist.
  QLabel* lblDelistErrors_;
  // Buy account.
  QLineEdit* ebAccountToBuy_;
  QToolButton* sbSearchBuyAccount_;
  QLineEdit* ebBuyAmount_;
  QComboBox* cbBuyNewKey_;
  QPushButton* bbBuyNewKey_;
  QLabel* lblBuyAccountErrors_;
  // Change info.
  QLineEdit* ebChangeName_;
  QLineEdit* ebChangeType_;
  QLabel* lblChangeInfoErrors_;
  // Payload.
  QGroupBox* gbPayload_;
  QRadioButton* rbEncryptedWithEC_;
  QRadioButton* rbEncryptedWithOldEC_;
  QRadioButton* rbEncrptedWithPassword_;
  QLineEdit* ebEncryptPassword_;
  QRadioButton* rbNotEncrypted_;
  QPlainTextEdit* memoPayload_;
  QLabel* lblPayloadLength_;
  QLabel* lblEncryptionErrors_;
  // Buttons.
  QPushButton* bbExecute_;
  QPushButton* bbCancel_;
  QAction* actExecute_;
};
