/*
 * Builds, checks, signs and submits account operations, with one page for each kind of operation.
 * Changes in the controls rerun ValidateOperation, which reads the fee, checks the wallet keys of
 * the senders, validates the current page and encodes the payload. Execute repeats this for each
 * sender, makes the signed operations, asks for confirmation and hands them to the node in one
 * batch. Validators return parsed values in TOperationInputs, but the fee and payload travel in
 * fee_ and encodedPayload_, so ValidateFee and EncodePayload must run before an operation is made.
 */
#include "app/dialogs/UFRMOperation.h"

#include <QAction>
#include <QColor>
#include <QComboBox>
#include <QCoreApplication>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <charconv>
#include <vector>

#include "app/UCommandGuard.h"
#include "app/UPrompts.h"
#include "app/UQtText.h"
#include "app/dialogs/UFRMAccountSelect.h"
#include "app/dialogs/UFRMWalletKeys.h"
#include "chain/UOperation.h"
#include "chain/UOperationsComp.h"
#include "chain/UOperationsHashTree.h"
#include "core/UAES.h"
#include "core/UAccountComp.h"
#include "core/UCrypto.h"
#include "core/UECIES.h"
#include "core/UExceptions.h"
#include "core/USafeBox.h"
#include "core/USafeBoxTransaction.h"
#include "core/UWalletKeys.h"
#include "net/UNode.h"
#include "rpc/UOperationSigning.h"

namespace {

const std::string kLF = "\n";
const QColor kErrorColour(Qt::red);
const QColor kSuccessColour(0x00, 0x80, 0x00);
// The account search filter of an account box (see SearchAccount).
constexpr const char* kSearchFilterProperty = "searchFilter";

QString Tr(const char* text) {
  return QCoreApplication::translate("ufrmoperation", text);
}
std::string TrText(const char* text) {
  return ToBytes(Tr(text));
}
std::string Format(const char* text, std::initializer_list<std::string> args) {
  return ToBytes(FormatQ(Tr(text), args));
}
[[noreturn]] void Raise(const std::string& text) {
  throw Exception(text);
}

std::string AccountText(uint32_t account) {
  return TAccountComp::AccountNumberToText(account);
}
std::string Money(int64_t money) {
  return TAccountComp::FormatMoney(money);
}
// The largest 64-bit value has 20 digits, so 24 bytes suffice. to_chars writes no terminating
// zero, which is why the length is taken from result.ptr.
std::string Decimal(uint64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}
// Keeps surrounding blanks, so error messages quote exactly what was typed; Trimmed is for the
// number fields that tolerate them.
std::string TextOf(const QLineEdit& edit) {
  return ToBytes(edit.text());
}
std::string Trimmed(const QLineEdit& edit) {
  return ToBytes(edit.text().trimmed());
}

// A money text that reads as a count of units not below zero.
bool ReadMoney(const std::string& text, int64_t& money) {
  // Refusing negative amounts here is what allows the callers to cast the result to uint64_t; -1
  // would become 18446744073709551615 and pass a price check.
  return TAccountComp::TextToMoney(text, money) && money >= 0;
}

// Takes a text only if all of it is decimal digits and fits TValue: "12" is read, while an empty
// text, " 12", "-1" and "12a" are refused, as is "70000" for a 16-bit type. On false the value may
// already be overwritten, since "12a" stores 12 before the leftover is noticed, so callers must
// not use it then.
template <typename TValue>
bool ReadUnsigned(const std::string& text, TValue& value) {
  const char* first = text.data();
  const char* last = first + text.size();
  const auto result = std::from_chars(first, last, value);
  return !text.empty() && result.ec == std::errc() && result.ptr == last;
}

void SetTextColour(QWidget& widget, const QColor& colour) {
  // Starts from the widget's own palette so that its other colours stay. Both roles are set
  // because labels draw with WindowText and edit boxes with Text.
  QPalette palette = widget.palette();
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::Text, colour);
  widget.setPalette(palette);
}
void ShowError(QLabel& label, const std::string& text) {
  label.setText(ToQString(text));
  SetTextColour(label, kErrorColour);
}
void ShowSuccess(QLabel& label, const std::string& text) {
  label.setText(ToQString(text));
  SetTextColour(label, kSuccessColour);
}
// The validators' way to stop: the text in their label and as the result.
bool Fail(QLabel& label, std::string& errors, std::string text) {
  // The text parameter is a copy, so a caller may pass errors itself as the text, as CheckSigner
  // does, without the move emptying it.
  errors = std::move(text);
  ShowError(label, errors);
  return false;
}

void SetBold(QWidget& widget, bool bold) {
  QFont font = widget.font();
  font.setBold(bold);
  widget.setFont(font);
}

// Returns the same pointer with its own type, so a control can be created, named and stored in one
// expression.
template <typename T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}
QLabel* NewLabel(QWidget* parent, const char* name, const char* text = "") {
  return Named(new QLabel(Tr(text), parent), name);
}
QLineEdit* NewEdit(QWidget* parent, const char* name) {
  return Named(new QLineEdit(parent), name);
}
QToolButton* NewSearchButton(QWidget* parent, const char* name) {
  auto* button = Named(new QToolButton(parent), name);
  button->setText(QStringLiteral("..."));
  return button;
}
QRadioButton* NewRadio(QWidget* parent, const char* name, const char* text) {
  return Named(new QRadioButton(Tr(text), parent), name);
}
QComboBox* NewKeyList(QWidget* parent, const char* name) {
  auto* list = Named(new QComboBox(parent), name);
  list->setEditable(false);
  return list;
}

}  // namespace

// ---- creation ----

TFRMOperation::TFRMOperation(TPrompts& prompts, std::shared_ptr<TNode> node, QWidget* parent)
    : QDialog(parent),
      prompts_(prompts),
      node_(node ? std::move(node) : TNode::GlobalNode()),
      walletHook_(*this) {
  setObjectName(QStringLiteral("FRMOperation"));
  setModal(true);
  setWindowTitle(Tr("New Operation"));
  BuildControls();
  // Runs after BuildControls, because it sets up the controls, and before BindHandlers, so that
  // the starting values do not set off a validation for each box.
  FormCreate();
  BindHandlers();
}

TFRMOperation::~TFRMOperation() {
  // The callback captures this, so it is removed before the window's members are destroyed.
  senderAccounts_.SetOnListChanged(nullptr);
}

// The account edit and the memo stand in for each other: ShowSenderAccounts shows the edit for up
// to one sender and the memo with the count label for more.
QWidget* TFRMOperation::BuildHeader() {
  auto* header = new QWidget(this);
  auto* grid = new QGridLayout(header);
  lblAccountCaption_ = NewLabel(header, "lblAccountCaption", "Account:");
  ebSenderAccount_ = NewEdit(header, "ebSenderAccount");
  memoAccounts_ = Named(new QPlainTextEdit(header), "memoAccounts");
  memoAccounts_->setReadOnly(true);
  memoAccounts_->setMaximumHeight(memoAccounts_->fontMetrics().lineSpacing() * 3);
  lblAccountsCount_ = NewLabel(header, "lblAccountsCount");
  lblBalanceCaption_ = NewLabel(header, "lblBalanceCaption", "Balance:");
  lblAccountBalance_ = NewLabel(header, "lblAccountBalance");
  SetBold(*lblAccountBalance_, true);
  SetTextColour(*lblAccountBalance_, kSuccessColour);
  grid->addWidget(lblAccountCaption_, 0, 0);
  grid->addWidget(ebSenderAccount_, 0, 1);
  grid->addWidget(memoAccounts_, 1, 0, 1, 4);
  grid->addWidget(lblAccountsCount_, 0, 2);
  grid->addWidget(lblBalanceCaption_, 2, 0);
  grid->addWidget(lblAccountBalance_, 2, 1);
  return header;
}

QWidget* TFRMOperation::BuildTransactionPage() {
  tsTransaction_ = Named(new QWidget(PageControlOpType_), "tsTransaction");
  auto* grid = new QGridLayout(tsTransaction_);
  ebDestAccount_ = NewEdit(tsTransaction_, "ebDestAccount");
  sbSearchDestinationAccount_ = NewSearchButton(tsTransaction_, "sbSearchDestinationAccount");
  ebAmount_ = NewEdit(tsTransaction_, "ebAmount");
  lblTransactionErrors_ = NewLabel(tsTransaction_, "lblTransactionErrors");
  grid->addWidget(NewLabel(tsTransaction_, "lblDestAccount", "Destination account"), 0, 0);
  grid->addWidget(ebDestAccount_, 0, 1);
  grid->addWidget(sbSearchDestinationAccount_, 0, 2);
  grid->addWidget(NewLabel(tsTransaction_, "lblAmount", "Amount"), 1, 0);
  grid->addWidget(ebAmount_, 1, 1);
  grid->addWidget(lblTransactionErrors_, 2, 0, 1, 3);
  return tsTransaction_;
}

QWidget* TFRMOperation::BuildChangeKeyPage() {
  tsChangePrivateKey_ = Named(new QWidget(PageControlOpType_), "tsChangePrivateKey");
  // The radio buttons exclude each other because they share the group box as parent. Neither
  // starts checked, so ValidateChangeKey and PayloadTargetKey must handle the case where no type
  // is chosen.
  auto* group = Named(new QGroupBox(Tr(" Change type: "), tsChangePrivateKey_), "gbChangeKey");
  auto* grid = new QGridLayout(group);
  rbChangeKeyWithAnother_ = NewRadio(group, "rbChangeKeyWithAnother", "Change private key");
  cbNewPrivateKey_ = NewKeyList(group, "cbNewPrivateKey");
  bbChangePrivateKeyKeys_ =
      Named(new QPushButton(QStringLiteral("..."), group), "bbChangePrivateKeyKeys");
  rbChangeKeyTransferAccountToNewOwner_ =
      NewRadio(group, "rbChangeKeyTransferAccountToNewOwner", "Transfer account to a new owner");
  ebNewPublicKey_ = NewEdit(group, "ebNewPublicKey");
  // This label reports on the imported public key, also when it is accepted; lblChangeKeyErrors_
  // takes the page's other errors. A new key equal to the old one is reported in both.
  lblNewOwnerErrors_ = NewLabel(group, "lblNewOwnerErrors");
  lblChangeKeyErrors_ = NewLabel(group, "lblChangeKeyErrors");
  grid->addWidget(rbChangeKeyWithAnother_, 0, 0, 1, 3);
  grid->addWidget(NewLabel(group, "lblNewPrivateKey", "New private key"), 1, 0);
  grid->addWidget(cbNewPrivateKey_, 1, 1);
  grid->addWidget(bbChangePrivateKeyKeys_, 1, 2);
  grid->addWidget(rbChangeKeyTransferAccountToNewOwner_, 2, 0, 1, 3);
  grid->addWidget(NewLabel(group, "lblNewOwnerPublicKey", "New owners public key"), 3, 0);
  grid->addWidget(ebNewPublicKey_, 3, 1, 1, 2);
  grid->addWidget(lblNewOwnerErrors_, 4, 0, 1, 3);
  grid->addWidget(lblChangeKeyErrors_, 5, 0, 1, 3);
  auto* layout = new QVBoxLayout(tsChangePrivateKey_);
  layout->addWidget(group);
  return tsChangePrivateKey_;
}

QWidget* TFRMOperation::BuildListForSalePage() {
  tsListForSale_ = Named(new QWidget(PageControlOpType_), "tsListForSale");
  auto* group = Named(new QGroupBox(Tr(" Sale type: "), tsListForSale_), "gbSaleType");
  auto* grid = new QGridLayout(group);
  rbListAccountForPublicSale_ =
      NewRadio(group, "rbListAccountForPublicSale", "List account for public sale");
  rbListAccountForPrivateSale_ =
      NewRadio(group, "rbListAccountForPrivateSale", "List account for private sale");
  ebSalePrice_ = NewEdit(group, "ebSalePrice");
  ebSellerAccount_ = NewEdit(group, "ebSellerAccount");
  sbSearchListerSellerAccount_ = NewSearchButton(group, "sbSearchListerSellerAccount");
  // The key and locking-block controls apply to private sales; ValidateListForSale enables or
  // disables them by the sale type on each pass.
  lblSaleNewOwnerPublicKey_ = NewLabel(group, "lblSaleNewOwnerPublicKey", "New owners public key");
  ebSaleNewOwnerPublicKey_ = NewEdit(group, "ebSaleNewOwnerPublicKey");
  lblSaleLockedUntilBlock_ = NewLabel(group, "lblSaleLockedUntilBlock", "Locked until block:");
  ebSaleLockedUntilBlock_ = NewEdit(group, "ebSaleLockedUntilBlock");
  lblListAccountErrors_ = NewLabel(group, "lblListAccountErrors");
  grid->addWidget(rbListAccountForPublicSale_, 0, 0, 1, 3);
  grid->addWidget(rbListAccountForPrivateSale_, 1, 0, 1, 3);
  grid->addWidget(NewLabel(group, "lblSalePrice", "Sale price:"), 2, 0);
  grid->addWidget(ebSalePrice_, 2, 1);
  grid->addWidget(NewLabel(group, "lblSellerAccount", "Seller account (where to pay)"), 3, 0);
  grid->addWidget(ebSellerAccount_, 3, 1);
  grid->addWidget(sbSearchListerSellerAccount_, 3, 2);
  grid->addWidget(lblSaleNewOwnerPublicKey_, 4, 0);
  grid->addWidget(ebSaleNewOwnerPublicKey_, 4, 1, 1, 2);
  grid->addWidget(lblSaleLockedUntilBlock_, 5, 0);
  grid->addWidget(ebSaleLockedUntilBlock_, 5, 1);
  grid->addWidget(lblListAccountErrors_, 6, 0, 1, 3);
  auto* layout = new QVBoxLayout(tsListForSale_);
  layout->addWidget(group);
  return tsListForSale_;
}

QWidget* TFRMOperation::BuildDelistPage() {
  tsDelist_ = Named(new QWidget(PageControlOpType_), "tsDelist");
  // The page has no inputs of its own: the sender is the account to delist, and the signer comes
  // from the line below the tabs.
  lblDelistErrors_ = NewLabel(tsDelist_, "lblDelistErrors");
  auto* layout = new QVBoxLayout(tsDelist_);
  layout->addWidget(lblDelistErrors_);
  layout->addStretch();
  return tsDelist_;
}

QWidget* TFRMOperation::BuildBuyAccountPage() {
  tsBuyAccount_ = Named(new QWidget(PageControlOpType_), "tsBuyAccount");
  auto* grid = new QGridLayout(tsBuyAccount_);
  ebAccountToBuy_ = NewEdit(tsBuyAccount_, "ebAccountToBuy");
  sbSearchBuyAccount_ = NewSearchButton(tsBuyAccount_, "sbSearchBuyAccount");
  ebBuyAmount_ = NewEdit(tsBuyAccount_, "ebBuyAmount");
  cbBuyNewKey_ = NewKeyList(tsBuyAccount_, "cbBuyNewKey");
  bbBuyNewKey_ = Named(new QPushButton(QStringLiteral("..."), tsBuyAccount_), "bbBuyNewKey");
  lblBuyAccountErrors_ = NewLabel(tsBuyAccount_, "lblBuyAccountErrors");
  grid->addWidget(NewLabel(tsBuyAccount_, "lblAccountToBuy", "Account to Buy"), 0, 0);
  grid->addWidget(ebAccountToBuy_, 0, 1);
  grid->addWidget(sbSearchBuyAccount_, 0, 2);
  grid->addWidget(NewLabel(tsBuyAccount_, "lblBuyAmount", "Amount"), 1, 0);
  grid->addWidget(ebBuyAmount_, 1, 1);
  grid->addWidget(
      NewLabel(tsBuyAccount_, "lblBuyAmountNote", "excessive amount will remain on bought account"),
      1, 2);
  grid->addWidget(NewLabel(tsBuyAccount_, "lblBuyNewKey", "New private key"), 2, 0);
  grid->addWidget(cbBuyNewKey_, 2, 1);
  grid->addWidget(bbBuyNewKey_, 2, 2);
  grid->addWidget(lblBuyAccountErrors_, 3, 0, 1, 3);
  return tsBuyAccount_;
}

QWidget* TFRMOperation::BuildChangeInfoPage() {
  tsChangeInfo_ = Named(new QWidget(PageControlOpType_), "tsChangeInfo");
  auto* grid = new QGridLayout(tsChangeInfo_);
  // SenderListChanged fills name and type from the first sender, so ValidateChangeInfo finds
  // nothing to change until the user edits one of them.
  ebChangeName_ = NewEdit(tsChangeInfo_, "ebChangeName");
  ebChangeType_ = NewEdit(tsChangeInfo_, "ebChangeType");
  lblChangeInfoErrors_ = NewLabel(tsChangeInfo_, "lblChangeInfoErrors");
  grid->addWidget(NewLabel(tsChangeInfo_, "lblChangeName", "Change name"), 0, 0);
  grid->addWidget(ebChangeName_, 0, 1);
  grid->addWidget(NewLabel(tsChangeInfo_, "lblChangeType", "Change type"), 1, 0);
  grid->addWidget(ebChangeType_, 1, 1);
  grid->addWidget(lblChangeInfoErrors_, 2, 0, 1, 2);
  return tsChangeInfo_;
}

// One payload group serves all the pages. The two public-key captions set here are placeholders
// that ShowPayloadCaptions replaces to say whose key is used on the current page.
QWidget* TFRMOperation::BuildPayloadGroup() {
  gbPayload_ = Named(new QGroupBox(Tr(" Payload: "), tsOperation_), "gbPayload");
  auto* grid = new QGridLayout(gbPayload_);
  rbEncryptedWithEC_ =
      NewRadio(gbPayload_, "rbEncryptedWithEC", "Encrypted with dest account public key");
  rbEncryptedWithOldEC_ =
      NewRadio(gbPayload_, "rbEncryptedWithOldEC", "Encrypted with old public key");
  rbEncrptedWithPassword_ =
      NewRadio(gbPayload_, "rbEncrptedWithPassword", "Encrypted with password");
  ebEncryptPassword_ = NewEdit(gbPayload_, "ebEncryptPassword");
  rbNotEncrypted_ = NewRadio(gbPayload_, "rbNotEncrypted", "Dont encrypt (Public payload)");
  memoPayload_ = Named(new QPlainTextEdit(gbPayload_), "memoPayload");
  memoPayload_->setMaximumHeight(memoPayload_->fontMetrics().lineSpacing() * 4);
  lblPayloadLength_ = NewLabel(gbPayload_, "lblPayloadLength");
  lblEncryptionErrors_ = NewLabel(gbPayload_, "lblEncryptionErrors");
  SetTextColour(*lblEncryptionErrors_, kErrorColour);
  grid->addWidget(rbEncryptedWithEC_, 0, 0, 1, 3);
  grid->addWidget(rbEncryptedWithOldEC_, 1, 0, 1, 3);
  grid->addWidget(rbEncrptedWithPassword_, 2, 0);
  grid->addWidget(NewLabel(gbPayload_, "lblEncryptPassword", "Password:"), 2, 1);
  grid->addWidget(ebEncryptPassword_, 2, 2);
  grid->addWidget(rbNotEncrypted_, 3, 0, 1, 3);
  grid->addWidget(NewLabel(gbPayload_, "lblPayloadData", "Payload data:"), 4, 0);
  grid->addWidget(lblPayloadLength_, 4, 2);
  grid->addWidget(memoPayload_, 5, 0, 1, 3);
  grid->addWidget(lblEncryptionErrors_, 6, 0, 1, 3);
  return gbPayload_;
}

void TFRMOperation::BuildControls() {
  QWidget* header = BuildHeader();

  // Holds two alternatives: the operation form, and an error page for a wallet or sender problem
  // that makes the form useless. ValidateOperation switches between them.
  PageControlLocked_ = Named(new QStackedWidget(this), "PageControlLocked");
  tsOperation_ = Named(new QWidget(PageControlLocked_), "tsOperation");
  tsGlobalError_ = Named(new QWidget(PageControlLocked_), "tsGlobalError");
  lblGlobalErrors_ = NewLabel(tsGlobalError_, "lblGlobalErrors");
  lblGlobalErrors_->setWordWrap(true);
  SetTextColour(*lblGlobalErrors_, kErrorColour);
  bbPassword_ = Named(new QPushButton(Tr("Password"), tsGlobalError_), "bbPassword");
  auto* errorLayout = new QVBoxLayout(tsGlobalError_);
  errorLayout->addWidget(lblGlobalErrors_);
  errorLayout->addWidget(bbPassword_);
  errorLayout->addStretch();

  // Must exist before the page builders run, since they use it as the parent of their pages. The
  // same holds for tsOperation_ and BuildPayloadGroup.
  PageControlOpType_ = Named(new QTabWidget(tsOperation_), "PageControlOpType");
  PageControlOpType_->addTab(BuildTransactionPage(), Tr("Transaction"));
  PageControlOpType_->addTab(BuildChangeKeyPage(), Tr("Change key"));
  PageControlOpType_->addTab(BuildListForSalePage(), Tr("List account for sale"));
  PageControlOpType_->addTab(BuildDelistPage(), Tr("Delist account"));
  PageControlOpType_->addTab(BuildBuyAccountPage(), Tr("Buy account"));
  PageControlOpType_->addTab(BuildChangeInfoPage(), Tr("Change Info"));

  auto* signerLine = new QHBoxLayout();
  lblSignerAccount_ = NewLabel(tsOperation_, "lblSignerAccount", "Signer account (Fee payer)");
  ebSignerAccount_ = NewEdit(tsOperation_, "ebSignerAccount");
  sbSearchSignerAccount_ = NewSearchButton(tsOperation_, "sbSearchSignerAccount");
  lblFee_ = NewLabel(tsOperation_, "lblFee", "Operation Fee");
  ebFee_ = NewEdit(tsOperation_, "ebFee");
  signerLine->addWidget(lblSignerAccount_);
  signerLine->addWidget(ebSignerAccount_);
  signerLine->addWidget(sbSearchSignerAccount_);
  signerLine->addWidget(lblFee_);
  signerLine->addWidget(ebFee_);
  auto* operationLayout = new QVBoxLayout(tsOperation_);
  operationLayout->addWidget(PageControlOpType_);
  operationLayout->addLayout(signerLine);
  operationLayout->addWidget(BuildPayloadGroup());

  PageControlLocked_->addWidget(tsOperation_);
  PageControlLocked_->addWidget(tsGlobalError_);

  bbExecute_ = Named(new QPushButton(Tr("Execute (F12)"), this), "bbExecute");
  bbCancel_ = Named(new QPushButton(Tr("Cancel"), this), "bbCancel");
  actExecute_ = Named(new QAction(Tr("Execute (F12)"), this), "actExecute");
  actExecute_->setShortcut(QKeySequence(Qt::Key_F12));
  // An action's shortcut works only once the action belongs to a widget; without this line F12
  // would do nothing.
  addAction(actExecute_);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  buttons->addWidget(bbExecute_);
  buttons->addWidget(bbCancel_);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(header);
  layout->addWidget(PageControlLocked_);
  layout->addLayout(buttons);

  for (QLabel* label :
       {lblTransactionErrors_, lblNewOwnerErrors_, lblChangeKeyErrors_, lblListAccountErrors_,
        lblDelistErrors_, lblBuyAccountErrors_, lblChangeInfoErrors_, lblEncryptionErrors_}) {
    label->setWordWrap(true);
  }
}

void TFRMOperation::FormCreate() {
  updating_ = true;
  for (QLineEdit* edit : {ebSenderAccount_, ebSignerAccount_, ebDestAccount_, ebNewPublicKey_,
                          ebSellerAccount_, ebSaleNewOwnerPublicKey_, ebSaleLockedUntilBlock_,
                          ebAccountToBuy_, ebChangeName_, ebChangeType_, ebEncryptPassword_}) {
    edit->clear();
  }
  // Money boxes start with a formatted zero rather than empty.
  for (QLineEdit* edit : {ebAmount_, ebSalePrice_, ebBuyAmount_, ebFee_}) {
    edit->setText(ToQString(Money(0)));
  }
  ebEncryptPassword_->setEchoMode(QLineEdit::Password);
  // The property does two jobs: its value is the filter SearchAccount passes to the selection
  // window, and its mere presence marks the boxes in which F2 opens that window.
  ebSenderAccount_->setProperty(kSearchFilterProperty, TFRMAccountSelect::kFilterMyAccounts);
  ebSignerAccount_->setProperty(kSearchFilterProperty, TFRMAccountSelect::kFilterMyAccounts);
  ebSellerAccount_->setProperty(kSearchFilterProperty, TFRMAccountSelect::kFilterMyAccounts);
  ebAccountToBuy_->setProperty(kSearchFilterProperty, TFRMAccountSelect::kFilterOnlyForSale);
  // Zero still makes a valid property, so F2 works here as well, with no filter bits set.
  ebDestAccount_->setProperty(kSearchFilterProperty, 0u);
  for (QLabel* label :
       {lblTransactionErrors_, lblNewOwnerErrors_, lblChangeKeyErrors_, lblListAccountErrors_,
        lblDelistErrors_, lblBuyAccountErrors_, lblChangeInfoErrors_, lblEncryptionErrors_,
        lblPayloadLength_, lblGlobalErrors_, lblAccountsCount_}) {
    label->clear();
  }
  rbEncryptedWithEC_->setChecked(true);
  memoAccounts_->clear();
  memoAccounts_->setVisible(false);
  lblAccountsCount_->setVisible(false);
  bbPassword_->setVisible(false);
  PageControlLocked_->setCurrentWidget(tsOperation_);
  PageControlOpType_->setCurrentWidget(tsTransaction_);
  senderAccounts_.SetOnListChanged(
      [this](TOrderedCardinalList&) { Guard([this] { SenderListChanged(); }); });
  // Brings the header in line with the still empty sender list. ShowSenderAccounts restores
  // updating_ to the value it found, so the flag stays set until the end of this method.
  ShowSenderAccounts();
  updating_ = false;
}

// Handlers report problems by throwing, and Qt does not support exceptions that leave a slot, so
// the handlers run inside TCommandGuard.
void TFRMOperation::Guard(const std::function<void()>& handler) {
  TCommandGuard::Run(prompts_, handler);
}

void TFRMOperation::BindHandlers() {
  const auto revalidate = [this] { Guard([this] { updateInfoClick(); }); };
  const auto encode = [this] { Guard([this] { memoPayloadClick(); }); };

  // The sender box is read when editing finishes, not on each keystroke; a half-typed number would
  // otherwise replace the sender list.
  connect(ebSenderAccount_, &QLineEdit::editingFinished, this,
          [this] { Guard([this] { ebSenderAccountExit(); }); });
  for (QLineEdit* edit : {ebSignerAccount_, ebDestAccount_, ebSellerAccount_, ebAccountToBuy_}) {
    connect(edit, &QLineEdit::editingFinished, this,
            [this, edit] { Guard([this, edit] { ebAccountNumberExit(*edit); }); });
  }
  for (QLineEdit* edit : {ebAmount_, ebSalePrice_, ebBuyAmount_, ebFee_}) {
    connect(edit, &QLineEdit::editingFinished, this,
            [this, edit] { Guard([this, edit] { ebCurrencyExit(*edit); }); });
  }
  for (QLineEdit* edit :
       {ebSenderAccount_, ebSignerAccount_, ebDestAccount_, ebSellerAccount_, ebAccountToBuy_}) {
    edit->installEventFilter(this);
  }
  memoPayload_->installEventFilter(this);
  // The filter has a different job for each control: a mouse press in the password box, Return in
  // the payload memo and F2 in the account boxes.
  ebEncryptPassword_->installEventFilter(this);
  const std::vector<std::pair<QToolButton*, QLineEdit*>> searches = {
      {sbSearchSignerAccount_, ebSignerAccount_},
      {sbSearchDestinationAccount_, ebDestAccount_},
      {sbSearchListerSellerAccount_, ebSellerAccount_},
      {sbSearchBuyAccount_, ebAccountToBuy_}};
  for (const auto& search : searches) {
    QLineEdit* edit = search.second;
    connect(search.first, &QToolButton::clicked, this,
            [this, edit] { Guard([this, edit] { SearchAccount(*edit); }); });
  }
  // The fee box is left out: it is validated through ebCurrencyExit when editing finishes. The
  // sender box and the password box have handlers of their own.
  for (QLineEdit* edit :
       {ebSignerAccount_, ebDestAccount_, ebAmount_, ebSalePrice_, ebSellerAccount_,
        ebSaleNewOwnerPublicKey_, ebSaleLockedUntilBlock_, ebAccountToBuy_, ebBuyAmount_,
        ebChangeName_, ebChangeType_, ebNewPublicKey_}) {
    connect(edit, &QLineEdit::textChanged, this, revalidate);
  }
  for (QComboBox* list : {cbNewPrivateKey_, cbBuyNewKey_}) {
    connect(list, &QComboBox::currentIndexChanged, this, revalidate);
  }
  // clicked is sent for user clicks but not for setChecked, so code that checks one of these
  // buttons has to start the validation itself, as bbChangePrivateKeyKeysClick does through
  // FillKeyCombos.
  for (QRadioButton* radio : {rbChangeKeyWithAnother_, rbChangeKeyTransferAccountToNewOwner_,
                              rbListAccountForPublicSale_, rbListAccountForPrivateSale_}) {
    connect(radio, &QRadioButton::clicked, this, revalidate);
  }
  connect(PageControlOpType_, &QTabWidget::currentChanged, this, revalidate);
  // Editing the payload re-encodes it without validating the page again.
  connect(memoPayload_, &QPlainTextEdit::textChanged, this, encode);
  for (QRadioButton* radio :
       {rbEncryptedWithEC_, rbEncryptedWithOldEC_, rbEncrptedWithPassword_, rbNotEncrypted_}) {
    connect(radio, &QRadioButton::clicked, this, encode);
  }
  connect(ebEncryptPassword_, &QLineEdit::textChanged, this,
          [this] { Guard([this] { ebEncryptPasswordChange(); }); });
  connect(bbChangePrivateKeyKeys_, &QPushButton::clicked, this,
          [this] { Guard([this] { bbChangePrivateKeyKeysClick(); }); });
  connect(bbBuyNewKey_, &QPushButton::clicked, this,
          [this] { Guard([this] { bbBuyNewKeyClick(); }); });
  connect(bbPassword_, &QPushButton::clicked, this,
          [this] { Guard([this] { bbPasswordClick(); }); });
  connect(bbExecute_, &QPushButton::clicked, this,
          [this] { Guard([this] { actExecuteExecute(); }); });
  connect(actExecute_, &QAction::triggered, this,
          [this] { Guard([this] { actExecuteExecute(); }); });
  connect(bbCancel_, &QPushButton::clicked, this, &QDialog::reject);
}

// ---- the caller's interface ----

void TFRMOperation::SetSenderAccounts(const TCardinalsArray& accounts) {
  // The new accounts replace the old list completely. Clearing and adding are kept between Disable
  // and Enable, the same pattern as in ebSenderAccountExit.
  senderAccounts_.Disable();
  senderAccounts_.Clear();
  for (uint32_t account : accounts) senderAccounts_.Add(account);
  senderAccounts_.Enable();
}

void TFRMOperation::SetDefaultFee(int64_t fee) {
  // An unchanged fee leaves the text in the box alone, including one that is being typed.
  if (fee == fee_) return;
  fee_ = fee;
  const bool wasUpdating = updating_;
  updating_ = true;
  // The box has to follow fee_, because ValidateFee reads the box and overwrites fee_ with what it
  // finds there.
  ebFee_->setText(ToQString(Money(fee_)));
  updating_ = wasUpdating;
}

// FillKeyCombos also validates and encodes again, so a new wallet shows its effect at once. It
// drops the keys selected so far.
void TFRMOperation::SetWalletKeys(TWalletKeys* walletKeys) {
  walletHook_.Bind(walletKeys);
  FillKeyCombos();
}

bool TFRMOperation::event(QEvent* event) {
  // The notice of a wallet change comes as an event of its own and is consumed here; all others go
  // on to QDialog.
  if (event->type() == kWalletChangedMessage) {
    OnWalletChangedMessage();
    return true;
  }
  return QDialog::event(event);
}

bool TFRMOperation::eventFilter(QObject* watched, QEvent* event) {
  // A click into the password box encodes the payload again. The event is not consumed, so the box
  // still gets the click.
  if (watched == ebEncryptPassword_ && event->type() == QEvent::MouseButtonPress) {
    Guard([this] { memoPayloadClick(); });
  }
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (watched == memoPayload_ && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
      return true;  // the payload is one line
    }
    if (key->key() == Qt::Key_F2) {
      auto* edit = qobject_cast<QLineEdit*>(watched);
      // The property test restricts F2 to account boxes; in the memo or the password box the key
      // passes on as usual.
      if (edit != nullptr && edit->property(kSearchFilterProperty).isValid()) {
        Guard([this, edit] { SearchAccount(*edit); });
        return true;
      }
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TFRMOperation::OnWalletChangedMessage() {
  Guard([this] { FillKeyCombos(); });
}

// ---- the node's account state ----

TAccount TFRMOperation::PendingAccount(uint32_t account) const {
  // A number beyond the chain yields an account with nothing but its number set, so callers get a
  // result even for a sender that does not exist. With 500 accounts the valid numbers are 0 to
  // 499.
  if (account >= AccountsCount()) {
    TAccount empty;
    empty.account = account;
    return empty;
  }
  // Reads the account as the pool's safe box transaction holds it, while the pool is locked. The
  // account is returned by value, so the caller needs no lock afterwards.
  const TDNOperationsComp& pool = node_->Operations();
  const TBlockLock lock(pool);
  return pool.SafeBoxTransaction()->Account(account);
}

// Unlike PendingAccount, this reads the bank's own safe box and leaves the operation pool aside.
// CheckSenders uses it to look up the wallet key, while the page validators work on the pending
// state.
TAccount TFRMOperation::CommittedAccount(uint32_t account) const {
  if (account >= AccountsCount()) {
    TAccount empty;
    empty.account = account;
    return empty;
  }
  return node_->Bank().SafeBox().Account(account);
}

uint32_t TFRMOperation::AccountsCount() const {
  return node_->Bank().AccountsCount();
}

uint32_t TFRMOperation::BlocksCount() const {
  return node_->Bank().BlocksCount();
}

int32_t TFRMOperation::CurrentProtocol() const {
  return node_->Bank().SafeBox().CurrentProtocol();
}

// ---- senders ----

void TFRMOperation::SenderListChanged() {
  // Any change that leaves fewer than two senders resets the amount to zero, so a sum typed for
  // one sender is not carried over to another.
  if (senderAccounts_.Count() < 2) {
    ebAmount_->setText(ToQString(Money(0)));
    SetBold(*ebAmount_, false);
    ebAmount_->setReadOnly(false);
    ebAmount_->setEnabled(true);
  } else {
    // This text is never parsed as money: ValidateTransaction reads the amount for a single sender
    // only, and ebCurrencyExit leaves read-only boxes alone. actExecuteExecute works out the
    // amounts from the balances.
    ebAmount_->setText(Tr("ALL BALANCE"));
    SetBold(*ebAmount_, true);
    ebAmount_->setReadOnly(true);
  }
  // The first sender serves as default signer, and its current name and type become the starting
  // point for a change of info. This overwrites whatever was typed in these boxes.
  if (senderAccounts_.Count() == 0) {
    ebSignerAccount_->clear();
    ebChangeName_->clear();
    ebChangeType_->clear();
  } else {
    const TAccount first = PendingAccount(senderAccounts_.Get(0));
    ebSignerAccount_->setText(ToQString(AccountText(first.account)));
    ebChangeName_->setText(ToQString(first.name));
    ebChangeType_->setText(ToQString(Decimal(first.account_type)));
  }
  ShowSenderAccounts();
  updateInfoClick();
}

void TFRMOperation::ShowSenderAccounts() {
  // The old value is kept rather than assumed false, because FormCreate calls this with the flag
  // already set.
  const bool wasUpdating = updating_;
  updating_ = true;
  const int count = senderAccounts_.Count();
  lblAccountCaption_->setText(Tr("Account"));
  lblAccountsCount_->setText(FormatQ(Tr("%s accounts"), {Decimal(count)}));
  lblAccountsCount_->setVisible(false);
  uint64_t total = 0;
  {
    const QSignalBlocker blocker(ebSenderAccount_);
    if (count == 0) {
      ebSenderAccount_->clear();
      ebSenderAccount_->setVisible(true);
      memoAccounts_->setVisible(false);
    } else if (count == 1) {
      const TAccount account = PendingAccount(senderAccounts_.Get(0));
      ebSenderAccount_->setText(ToQString(AccountText(account.account)));
      ebSenderAccount_->setVisible(true);
      memoAccounts_->setVisible(false);
      total = account.balance;
    } else {
      lblAccountCaption_->setText(Tr("Accounts"));
      lblAccountsCount_->setVisible(true);
      ebSenderAccount_->setVisible(false);
      memoAccounts_->setVisible(true);
      std::string summary;
      // Builds one line of "number (balance)" entries joined by "; " and adds up the balances, so
      // the balance label shows the total of all senders.
      for (int i = 0; i < count; ++i) {
        const TAccount account = PendingAccount(senderAccounts_.Get(i));
        if (i > 0) summary += "; ";
        summary += AccountText(account.account) + " (" +
                   Money(static_cast<int64_t>(account.balance)) + ")";
        total += account.balance;
      }
      memoAccounts_->setPlainText(ToQString(summary));
    }
  }
  lblAccountBalance_->setText(ToQString(Money(static_cast<int64_t>(total))));
  updating_ = wasUpdating;
}

// A readable number replaces the whole sender list with that account; whether it exists is not
// checked here. An unreadable or emptied box goes back to the current single sender, so erasing
// the text does not remove the sender.
void TFRMOperation::ebSenderAccountExit() {
  uint32_t account = 0;
  const QSignalBlocker blocker(ebSenderAccount_);
  if (TAccountComp::TextToAccountNumber(TextOf(*ebSenderAccount_), account)) {
    ebSenderAccount_->setText(ToQString(AccountText(account)));
    senderAccounts_.Disable();
    senderAccounts_.Clear();
    senderAccounts_.Add(account);
    senderAccounts_.Enable();
  } else if (senderAccounts_.Count() == 1) {
    ebSenderAccount_->setText(ToQString(AccountText(senderAccounts_.Get(0))));
  } else {
    ebSenderAccount_->clear();
  }
}

// Rewrites the number in its standard form, or empties the box when it cannot be read. Whether the
// account exists is left to the validators.
void TFRMOperation::ebAccountNumberExit(QLineEdit& edit) {
  uint32_t account = 0;
  if (TAccountComp::TextToAccountNumber(TextOf(edit), account)) {
    edit.setText(ToQString(AccountText(account)));
  } else {
    edit.clear();
  }
  updateInfoClick();
}

void TFRMOperation::ebCurrencyExit(QLineEdit& edit) {
  // Protects the "ALL BALANCE" text shown for several senders, which would otherwise be replaced
  // by zero.
  if (edit.isReadOnly()) return;
  int64_t money = 0;
  // Unreadable text becomes zero, while a negative amount is kept here and refused later by
  // ReadMoney.
  if (!TAccountComp::TextToMoney(TextOf(edit), money)) money = 0;
  edit.setText(ToQString(Money(money)));
  // For the fee box this call is what starts the validation, because its textChanged signal is not
  // bound.
  updateInfoClick();
}

void TFRMOperation::SearchAccount(QLineEdit& edit) {
  TFRMAccountSelect form(prompts_, this);
  form.SetNode(node_);
  form.SetBank(&node_->Bank());
  form.SetWalletKeys(WalletKeys());
  form.SetFilters(edit.property(kSearchFilterProperty).toUInt());
  uint32_t account = 0;
  // A readable number already in the box is offered as the starting selection; otherwise the
  // window opens without one.
  if (TAccountComp::TextToAccountNumber(TextOf(edit), account)) form.SetDefaultAccount(account);
  form.SetAllowSelect(true);
  // A negative number stands for no selection, so it must be ruled out before the cast to
  // uint32_t.
  if (form.exec() == QDialog::Accepted && form.SelectedAccount() >= 0) {
    edit.setText(ToQString(AccountText(static_cast<uint32_t>(form.SelectedAccount()))));
  }
}

// ---- small handlers ----

void TFRMOperation::updateInfoClick() {
  // The text is not needed here, since the page validators have already put theirs into their
  // labels; actExecuteExecute is the caller that uses it.
  std::string errors;
  ValidateOperation(errors);
}

void TFRMOperation::memoPayloadClick() {
  // Encoding needs a sender, whose key serves the old-public-key option. With several senders this
  // encodes for the first one as a preview; Execute encodes again for each.
  if (senderAccounts_.Count() == 0) return;
  std::string errors;
  EncodePayload(senderAccounts_.Get(0), errors);
}

// Typing a password selects password encryption by itself. setChecked sends no clicked signal, so
// the payload has to be encoded explicitly afterwards.
void TFRMOperation::ebEncryptPasswordChange() {
  if (updating_) return;
  rbEncrptedWithPassword_->setChecked(true);
  memoPayloadClick();
}

void TFRMOperation::OpenWalletKeys() {
  TFRMWalletKeys form(prompts_, this);
  form.SetWalletKeys(WalletKeys());
  form.exec();
}

// The wallet may have changed while its window was open, so the lists are filled again. That also
// validates with the radio button checked here, which setChecked alone would not do.
void TFRMOperation::bbChangePrivateKeyKeysClick() {
  OpenWalletKeys();
  rbChangeKeyWithAnother_->setChecked(true);
  cbNewPrivateKey_->setFocus();
  FillKeyCombos();
}

void TFRMOperation::bbBuyNewKeyClick() {
  OpenWalletKeys();
  cbBuyNewKey_->setFocus();
  FillKeyCombos();
}

void TFRMOperation::bbPasswordClick() {
  TWalletKeys* walletKeys = WalletKeys();
  if (walletKeys == nullptr) return;
  if (!prompts_.AskPasswordUntilUnlocked(*walletKeys, Tr("Wallet password"),
                                         Tr("Enter wallet password"), QString())) {
    return;
  }
  // Setting the same wallet again refills the key lists, whose "(*)" marks depend on whether a
  // private key is at hand.
  SetWalletKeys(walletKeys);
  updateInfoClick();
}

// ---- key lists ----

void TFRMOperation::FillKeyCombos() {
  {
    // Without the blockers, clearing, adding and sorting would run the validation over half-filled
    // lists. They end with this inner scope, before the two calls at the bottom refresh everything
    // once.
    const QSignalBlocker newKeyBlocker(cbNewPrivateKey_);
    const QSignalBlocker buyKeyBlocker(cbBuyNewKey_);
    cbNewPrivateKey_->clear();
    cbBuyNewKey_->clear();
    if (TWalletKeys* walletKeys = WalletKeys()) {
      const std::vector<TWalletKey> keys = walletKeys->GetKeys();
      for (size_t i = 0; i < keys.size(); ++i) {
        const TWalletKey& key = keys[i];
        // A key without a name is listed by the hex form of its sort key. "(*)" marks one whose
        // private key is not available, be it locked or public only.
        std::string text = key.Name.empty() ? TCrypto::ToHexaString(key.SortKey) : key.Name;
        if (!key.PrivateKey) text += "(*)";
        for (QComboBox* list : {cbNewPrivateKey_, cbBuyNewKey_}) {
          // Each entry carries its wallet index, because the sorting below separates rows from
          // indexes: with keys "zeta" (0) and "alpha" (1), the first row ends up holding index 1.
          list->addItem(ToQString(text), QVariant(static_cast<int>(i)));
        }
      }
    }
    for (QComboBox* list : {cbNewPrivateKey_, cbBuyNewKey_}) {
      list->model()->sort(0);
      // An empty combo box selects the first item added to it. Resetting to -1 makes the user
      // choose a key instead of taking whichever sorts first.
      list->setCurrentIndex(-1);
    }
  }
  updateInfoClick();
  memoPayloadClick();
}

// False means that nothing is selected, which the callers report in their own words. An index that
// no longer fits the wallet throws instead. The key returned is the public one.
bool TFRMOperation::SelectedKey(const QComboBox& keyList, TECDSA_Public& key) const {
  if (keyList.currentIndex() < 0) return false;
  const int index = keyList.currentData().toInt();
  TWalletKeys* walletKeys = WalletKeys();
  if (walletKeys == nullptr || index < 0 || index >= walletKeys->Count()) {
    Raise(TrText("Invalid selected key"));
  }
  key = walletKeys->GetKey(index).AccountKey;
  return true;
}

// ---- validation ----

bool TFRMOperation::ValidateFee(std::string& errors) {
  // An empty box counts as a fee of zero. On an unreadable or negative fee fee_ keeps its former
  // value, and the false result stops ValidateOperation before that value is used.
  const std::string text = Trimmed(*ebFee_);
  int64_t fee = 0;
  if (!text.empty() && !ReadMoney(text, fee)) {
    errors = Format("Invalid fee value \"%s\"", {TextOf(*ebFee_)});
    return false;
  }
  fee_ = fee;
  return true;
}

// Stops at the first sender it cannot sign for. When it succeeds, the list is not empty and
// lastChecked holds the last sender; ValidateOperation relies on both.
bool TFRMOperation::CheckSenders(std::string& errors, int64_t& lastChecked) {
  TWalletKeys* walletKeys = WalletKeys();
  if (walletKeys == nullptr) {
    errors = TrText("No wallet keys");
    return false;
  }
  if (senderAccounts_.Count() == 0) {
    errors = TrText("No sender account");
    return false;
  }
  for (int i = 0; i < senderAccounts_.Count(); ++i) {
    const uint32_t number = senderAccounts_.Get(i);
    const TAccount account = CommittedAccount(number);
    const int index = walletKeys->IndexOfAccountKey(account.accountInfo.accountKey);
    if (index < 0) {
      errors = Format("Private key of account %s not found in wallet", {AccountText(number)});
      return false;
    }
    const TWalletKey key = walletKeys->GetKey(index);
    // A missing private key has two causes. If an encrypted key is stored, the wallet is locked
    // and the password button is offered; without one the wallet knows just the public key, and no
    // password would help.
    if (!key.PrivateKey) {
      if (!key.EncryptedKey.empty()) {
        errors = TrText("Wallet is password protected. Need password");
        bbPassword_->setVisible(true);
        bbPassword_->setEnabled(true);
      } else {
        errors = Format(
            "Only public key of account %s found in wallet. You cannot operate with this account",
            {AccountText(number)});
      }
      return false;
    }
    lastChecked = number;
  }
  return true;
}

// The order matters: the fee comes first because the funds checks use fee_, then the senders,
// since the rest needs at least one. A failure in either step returns before the page is looked
// at.
bool TFRMOperation::ValidateOperation(std::string& errors) {
  errors.clear();
  if (!ValidateFee(errors)) return false;
  // The button starts hidden on each pass, and CheckSenders brings it back when a locked key is
  // the reason for failure.
  bbPassword_->setVisible(false);
  bbPassword_->setEnabled(false);
  int64_t lastChecked = -1;
  if (!CheckSenders(errors, lastChecked)) {
    lblGlobalErrors_->setText(ToQString(errors));
    PageControlLocked_->setCurrentWidget(tsGlobalError_);
    // isVisible holds only once the error page is the current one, so this test has to follow the
    // switch above.
    if (bbPassword_->isVisible()) bbPassword_->setFocus();
    return false;
  }
  lblGlobalErrors_->clear();
  PageControlLocked_->setCurrentWidget(tsOperation_);

  const TAccount sender = PendingAccount(senderAccounts_.Get(0));
  // These inputs are thrown away: this pass checks the first sender for display. actExecuteExecute
  // runs the validator again for each sender and uses the values.
  TOperationInputs inputs;
  const bool valid = RunPageValidator(sender, inputs, errors);
  ShowPayloadCaptions();

  QWidget* page = PageControlOpType_->currentWidget();
  // A separate signer is offered where the operation takes one. Changing a key joins these from
  // protocol 2 on; under protocol 1 the account signs its own key change.
  const bool signerEnabled = page == tsListForSale_ || page == tsDelist_ || page == tsChangeInfo_ ||
                             (page == tsChangePrivateKey_ && CurrentProtocol() >= 2);
  for (QWidget* widget :
       {static_cast<QWidget*>(lblSignerAccount_), static_cast<QWidget*>(ebSignerAccount_),
        static_cast<QWidget*>(sbSearchSignerAccount_)}) {
    widget->setEnabled(signerEnabled);
  }
  std::string payloadErrors;
  // A payload problem appears in its own label and does not change the result. Execute encodes
  // again for each sender and stops on a failure there.
  EncodePayload(static_cast<uint32_t>(lastChecked), payloadErrors);
  return valid;
}

// The current tab alone decides which validator runs. Each fills the fields of inputs that its
// operation needs and leaves the others untouched.
bool TFRMOperation::RunPageValidator(const TAccount& sender, TOperationInputs& inputs,
                                     std::string& errors) {
  QWidget* page = PageControlOpType_->currentWidget();
  if (page == tsTransaction_) return ValidateTransaction(sender, inputs, errors);
  if (page == tsChangePrivateKey_) return ValidateChangeKey(sender, inputs, errors);
  if (page == tsListForSale_) return ValidateListForSale(sender, inputs, errors);
  if (page == tsDelist_) return ValidateDelist(sender, inputs, errors);
  if (page == tsBuyAccount_) return ValidateBuyAccount(sender, inputs, errors);
  if (page == tsChangeInfo_) return ValidateChangeInfo(sender, inputs, errors);
  errors = TrText("Must select an operation");
  return false;
}

// The old key is the sender's, the new one comes from PayloadTargetKey, so the captions must agree
// with the choice made there. When selling or delisting, the sender is the target account and the
// other key is the signer's. The info page keeps the captions last shown.
void TFRMOperation::ShowPayloadCaptions() {
  QWidget* page = PageControlOpType_->currentWidget();
  const char* oldKey = nullptr;
  const char* newKey = nullptr;
  if (page == tsTransaction_) {
    oldKey = "Encrypted with sender public key";
    newKey = "Encrypted with destination public key";
  } else if (page == tsChangePrivateKey_) {
    oldKey = "Encrypted with old public key";
    newKey = "Encrypted with new public key";
  } else if (page == tsListForSale_ || page == tsDelist_) {
    oldKey = "Encrypted with target public key";
    newKey = "Encrypted with signer public key";
  } else if (page == tsBuyAccount_) {
    oldKey = "Encrypted with buyer public key";
    newKey = "Encrypted with target public key";
  }
  if (oldKey == nullptr) return;
  rbEncryptedWithOldEC_->setText(Tr(oldKey));
  rbEncryptedWithEC_->setText(Tr(newKey));
}

// Only fills signer and errors. Showing the text is left to the caller, which knows the label of
// its page.
bool TFRMOperation::ReadSigner(TAccount& signer, std::string& errors) const {
  uint32_t number = 0;
  if (!TAccountComp::TextToAccountNumber(TextOf(*ebSignerAccount_), number)) {
    errors = TrText("Invalid signer account");
    return false;
  }
  if (number >= AccountsCount()) {
    errors = Format("Signer account does not exists %s", {AccountText(number)});
    return false;
  }
  signer = PendingAccount(number);
  return true;
}

// lockedText must hold two placeholders: the account number, then the block up to which it is
// locked.
bool TFRMOperation::CheckNotLocked(const TAccount& account, const char* lockedText, QLabel& label,
                                   std::string& errors) const {
  if (!TAccountComp::IsAccountLocked(account.accountInfo, BlocksCount())) return true;
  return Fail(label, errors,
              Format(lockedText, {AccountText(account.account),
                                  Decimal(account.accountInfo.locked_until_block)}));
}

// The signer may be a different account as long as both have the same key. inputs.signer is set as
// soon as the number is read, before the remaining checks, so it is usable only when the result is
// true. notOwnerText takes the signer first, then the sender.
bool TFRMOperation::CheckSigner(const TAccount& sender, const char* notOwnerText,
                                TOperationInputs& inputs, QLabel& label,
                                std::string& errors) const {
  TAccount signer;
  if (!ReadSigner(signer, errors)) return Fail(label, errors, errors);
  inputs.signer = signer.account;
  if (!CheckNotLocked(signer, "Signer account %s is locked until block %s", label, errors)) {
    return false;
  }
  if (!TAccountComp::SameAccountKey(signer.accountInfo.accountKey, sender.accountInfo.accountKey)) {
    return Fail(label, errors,
                Format(notOwnerText, {AccountText(signer.account), AccountText(sender.account)}));
  }
  return true;
}

bool TFRMOperation::CheckProtocol2(QLabel& label, std::string& errors) const {
  // Protocol 1 is the single case refused; later ones pass.
  if (CurrentProtocol() != 1) return true;
  return Fail(label, errors, TrText("This operation needs PROTOCOL 2 active"));
}

bool TFRMOperation::ValidateTransaction(const TAccount& sender, TOperationInputs& inputs,
                                        std::string& errors) {
  QLabel& label = *lblTransactionErrors_;
  label.clear();
  if (PageControlOpType_->currentWidget() != tsTransaction_) return false;
  if (!TAccountComp::TextToAccountNumber(TextOf(*ebDestAccount_), inputs.destination)) {
    return Fail(label, errors, Format("Invalid dest. account (%s)", {TextOf(*ebDestAccount_)}));
  }
  if (inputs.destination >= AccountsCount()) {
    return Fail(label, errors,
                Format("Invalid dest. account (%s)", {AccountText(inputs.destination)}));
  }
  inputs.amount = 0;
  // With several senders each one sends its balance, so neither the amount box nor the funds check
  // applies; actExecuteExecute derives the amounts.
  const bool single = senderAccounts_.Count() == 1;
  if (single && !ReadMoney(TextOf(*ebAmount_), inputs.amount)) {
    return Fail(label, errors, Format("Invalid amount (%s)", {TextOf(*ebAmount_)}));
  }
  // Looks at the sender passed in. Execute validates each sender in turn, so a destination further
  // down a list of several is caught there, before anything is sent.
  if (inputs.destination == sender.account) {
    return Fail(label, errors, TrText("Sender and dest account are the same"));
  }
  // Neither operand is negative and each is below 2^63, so the unsigned sum cannot wrap. With a
  // balance of 100 and a fee of 1, an amount of 99 passes and 100 is refused.
  if (single &&
      sender.balance < static_cast<uint64_t>(fee_) + static_cast<uint64_t>(inputs.amount)) {
    return Fail(label, errors, TrText("Insufficient funds"));
  }
  return true;
}

bool TFRMOperation::ValidateChangeKey(const TAccount& sender, TOperationInputs& inputs,
                                      std::string& errors) {
  QLabel& label = *lblChangeKeyErrors_;
  label.clear();
  lblNewOwnerErrors_->clear();
  if (PageControlOpType_->currentWidget() != tsChangePrivateKey_) return false;
  if (rbChangeKeyWithAnother_->isChecked()) {
    if (!SelectedKey(*cbNewPrivateKey_, inputs.newKey)) {
      return Fail(label, errors, TrText("Must select a new private key"));
    }
  } else if (rbChangeKeyTransferAccountToNewOwner_->isChecked()) {
    std::string importErrors;
    if (!TAccountComp::ImportAccountKey(TextOf(*ebNewPublicKey_), inputs.newKey, importErrors)) {
      return Fail(*lblNewOwnerErrors_, errors, importErrors);
    }
    // Reports the curve as soon as the key can be read, even if a later check fails; that error
    // then appears in the page's other label.
    ShowSuccess(
        *lblNewOwnerErrors_,
        Format("New key type: %s", {TAccountComp::CurveName(inputs.newKey.EC_OpenSSL_NID)}));
  } else {
    return Fail(label, errors, TrText("Select a change type"));
  }
  if (!CheckSigner(sender, "Signer account %s is not ower of account %s", inputs, label, errors)) {
    return false;
  }
  // Checked for both change types, as newKey has been filled by whichever was chosen. The error is
  // put into both labels.
  if (TAccountComp::SameAccountKey(inputs.newKey, sender.accountInfo.accountKey)) {
    Fail(*lblNewOwnerErrors_, errors, TrText("New public key is the same public key"));
    return Fail(label, errors, errors);
  }
  return true;
}

bool TFRMOperation::ValidateListForSale(const TAccount& sender, TOperationInputs& inputs,
                                        std::string& errors) {
  QLabel& label = *lblListAccountErrors_;
  label.clear();
  if (PageControlOpType_->currentWidget() != tsListForSale_) return false;
  const bool privateSale = rbListAccountForPrivateSale_->isChecked();
  // Done ahead of the checks, so the private-sale fields follow the sale type even when an early
  // error ends the validation.
  for (QWidget* widget : {static_cast<QWidget*>(lblSaleNewOwnerPublicKey_),
                          static_cast<QWidget*>(ebSaleNewOwnerPublicKey_),
                          static_cast<QWidget*>(ebSaleLockedUntilBlock_),
                          static_cast<QWidget*>(lblSaleLockedUntilBlock_)}) {
    widget->setEnabled(privateSale);
  }
  if (!privateSale && !rbListAccountForPublicSale_->isChecked()) {
    return Fail(label, errors, TrText("Select a sale type"));
  }
  if (!ReadMoney(TextOf(*ebSalePrice_), inputs.price)) {
    return Fail(label, errors, TrText("Invalid price"));
  }
  TAccount signer;
  if (!ReadSigner(signer, errors)) return Fail(label, errors, errors);
  inputs.signer = signer.account;
  if (!TAccountComp::TextToAccountNumber(TextOf(*ebSellerAccount_), inputs.seller)) {
    return Fail(label, errors, TrText("Invalid seller account"));
  }
  if (inputs.seller >= AccountsCount()) {
    return Fail(label, errors,
                Format("Seller account does not exists %s", {AccountText(inputs.seller)}));
  }
  // The seller account receives the price, and the account being sold may not be paid itself.
  if (inputs.seller == sender.account) {
    return Fail(label, errors, TrText("Seller account cannot be same account"));
  }
  // A public sale goes out with an empty key and block zero, so nothing typed earlier for a
  // private sale gets into it.
  inputs.newKey = TECDSA_Public();
  inputs.lockedUntilBlock = 0;
  if (privateSale) {
    std::string importErrors;
    if (!TAccountComp::ImportAccountKey(TextOf(*ebSaleNewOwnerPublicKey_), inputs.newKey,
                                        importErrors)) {
      return Fail(label, errors, Format("Public key: %s", {importErrors}));
    }
    ShowSuccess(
        label, Format("New key type: %s", {TAccountComp::CurveName(inputs.newKey.EC_OpenSSL_NID)}));
    if (TAccountComp::SameAccountKey(inputs.newKey, sender.accountInfo.accountKey)) {
      return Fail(label, errors, TrText("New public key for private sale is the same public key"));
    }
    // ReadUnsigned may leave a partial number behind, for example 12 from "12a". Resetting it to
    // zero makes unreadable text, an empty box and a typed 0 end in the same request for a locking
    // block.
    if (!ReadUnsigned(Trimmed(*ebSaleLockedUntilBlock_), inputs.lockedUntilBlock)) {
      inputs.lockedUntilBlock = 0;
    }
    if (inputs.lockedUntilBlock == 0) return Fail(label, errors, TrText("Insert locking block"));
  }
  if (!CheckProtocol2(label, errors)) return false;
  return true;
}

bool TFRMOperation::ValidateDelist(const TAccount& sender, TOperationInputs& inputs,
                                   std::string& errors) {
  QLabel& label = *lblDelistErrors_;
  label.clear();
  if (PageControlOpType_->currentWidget() != tsDelist_) return false;
  // The account must be for sale, no longer locked, and share its key with the signer. The
  // confirming text comes last, so it appears only when all checks have passed.
  if (!TAccountComp::IsAccountForSale(sender.accountInfo)) {
    return Fail(label, errors, Format("Account %s is not for sale", {AccountText(sender.account)}));
  }
  if (!CheckNotLocked(sender, "Account %s is locked until block %s", label, errors)) return false;
  if (!CheckSigner(sender, "Signer account %s is not ower of delisted account %s", inputs, label,
                   errors)) {
    return false;
  }
  if (!CheckProtocol2(label, errors)) return false;
  ShowSuccess(label, AccountText(sender.account) + TrText(" can be delisted"));
  return true;
}

bool TFRMOperation::ValidateBuyAccount(const TAccount& sender, TOperationInputs& inputs,
                                       std::string& errors) {
  QLabel& label = *lblBuyAccountErrors_;
  label.clear();
  if (PageControlOpType_->currentWidget() != tsBuyAccount_) return false;
  if (senderAccounts_.Count() != 1) {
    return Fail(label, errors,
                TrText("Cannot buy accounts with multioperations. Use only 1 account"));
  }
  if (!TAccountComp::TextToAccountNumber(TextOf(*ebAccountToBuy_), inputs.accountToBuy)) {
    return Fail(label, errors, Format("Invalid account to buy %s", {TextOf(*ebAccountToBuy_)}));
  }
  // The first half must come first: it ensures that the account looked up next exists.
  if (inputs.accountToBuy >= AccountsCount() || inputs.accountToBuy == sender.account) {
    return Fail(label, errors, TrText("Invalid account number"));
  }
  const TAccount toBuy = PendingAccount(inputs.accountToBuy);
  if (!TAccountComp::IsAccountForSale(toBuy.accountInfo)) {
    return Fail(label, errors, Format("Account %s is not for sale", {AccountText(toBuy.account)}));
  }
  if (!ReadMoney(TextOf(*ebBuyAmount_), inputs.amount)) {
    return Fail(label, errors, TrText("Invalid amount value"));
  }
  // The price is a minimum: for a price of 100, an amount of 99 is refused and 100 or 150 is
  // accepted. The note beside the box tells where the excess stays.
  if (static_cast<uint64_t>(inputs.amount) < toBuy.accountInfo.price) {
    return Fail(label, errors,
                Format("Account price %s", {Money(static_cast<int64_t>(toBuy.accountInfo.price))}));
  }
  // The fee comes on top of the amount: a balance of 150 does not cover an amount of 150 with a
  // fee of 1.
  if (sender.balance < static_cast<uint64_t>(fee_) + static_cast<uint64_t>(inputs.amount)) {
    return Fail(label, errors, TrText("Insufficient funds"));
  }
  if (!SelectedKey(*cbBuyNewKey_, inputs.newKey)) {
    return Fail(label, errors, TrText("Must select a new private key"));
  }
  if (!CheckProtocol2(label, errors)) return false;
  return true;
}

bool TFRMOperation::ValidateChangeInfo(const TAccount& sender, TOperationInputs& inputs,
                                       std::string& errors) {
  QLabel& label = *lblChangeInfoErrors_;
  label.clear();
  if (PageControlOpType_->currentWidget() != tsChangeInfo_) return false;
  if (senderAccounts_.Count() != 1) {
    return Fail(label, errors,
                TrText("Cannot change info with multioperations. Use only 1 account"));
  }
  if (!CheckNotLocked(sender, "Account %s is locked until block %s", label, errors)) return false;
  if (!CheckSigner(sender, "Signer account %s is not ower of account %s", inputs, label, errors)) {
    return false;
  }
  if (!CheckProtocol2(label, errors)) return false;
  // The name is compared in trimmed lower case, so "Bob " counts as "bob" and is no change for an
  // account already called that.
  inputs.newName = ToBytes(ebChangeName_->text().trimmed().toLower());
  inputs.changeName = inputs.newName != sender.name;
  // An emptied name box is a valid change that removes the name, so the checks for form and for
  // prior use are skipped.
  if (inputs.changeName && !inputs.newName.empty()) {
    std::string nameErrors;
    if (!TDNSafeBox::ValidAccountName(inputs.newName, nameErrors)) {
      return Fail(label, errors,
                  Format("\"%s\" is not a valid name: %s", {inputs.newName, nameErrors}));
    }
    // Looks the name up in the bank's safe box; a negative result means that no account there has
    // it.
    const int32_t owner = node_->Bank().SafeBox().AccountNumberOfName(inputs.newName);
    if (owner >= 0) {
      return Fail(label, errors,
                  Format("Name \"%s\" is used by account %s",
                         {inputs.newName, AccountText(static_cast<uint32_t>(owner))}));
    }
  }
  if (!ReadUnsigned(Trimmed(*ebChangeType_), inputs.newType)) {
    return Fail(label, errors, Format("Invalid type %s", {TextOf(*ebChangeType_)}));
  }
  inputs.changeType = inputs.newType != sender.account_type;
  // Either change alone is enough. changeName and changeType tell Execute which of the two values
  // to apply.
  if (!inputs.changeName && !inputs.changeType) {
    return Fail(label, errors, TrText("Account name and type are the same. Not changed"));
  }
  ShowSuccess(label, Format("%s can be updated", {AccountText(sender.account)}));
  return true;
}

// ---- payload ----

bool TFRMOperation::PayloadTargetKey(TECDSA_Public& key, std::string& errors) const {
  // Finds the key for the new-public-key option. A key change uses the key just chosen, while the
  // other pages use the key of the account named in one of their boxes. The info page has no such
  // account and is refused.
  QWidget* page = PageControlOpType_->currentWidget();
  if (page == tsChangePrivateKey_) {
    if (rbChangeKeyWithAnother_->isChecked()) {
      if (!SelectedKey(*cbNewPrivateKey_, key)) {
        errors = TrText("Must select a private key");
        return false;
      }
    } else if (rbChangeKeyTransferAccountToNewOwner_->isChecked()) {
      std::string importErrors;
      if (!TAccountComp::ImportAccountKey(TextOf(*ebNewPublicKey_), key, importErrors)) {
        errors = Format("Public key: %s", {importErrors});
        return false;
      }
    } else {
      errors = TrText("Must select change type");
      return false;
    }
    // A key without a curve number cannot be used for encryption, so it is refused here with a
    // clear message.
    if (key.EC_OpenSSL_NID == 0) {
      errors = TrText("Selected private key is not valid to encode");
      return false;
    }
    return true;
  }
  const QLineEdit* edit = nullptr;
  const char* invalidText = nullptr;
  if (page == tsTransaction_) {
    edit = ebDestAccount_;
    invalidText = "Invalid dest account number";
  } else if (page == tsListForSale_ || page == tsDelist_) {
    edit = ebSignerAccount_;
    invalidText = "Invalid signer account number";
  } else if (page == tsBuyAccount_) {
    edit = ebAccountToBuy_;
    invalidText = "Invalid account to buy number";
  } else {
    errors = TrText("This operation does not allow this kind of payload");
    return false;
  }
  uint32_t account = 0;
  if (!TAccountComp::TextToAccountNumber(TextOf(*edit), account)) {
    errors = TrText(invalidText);
    return false;
  }
  // Needed before the lookup, because PendingAccount answers an unknown number with an empty
  // account whose key would be of no use.
  if (account >= AccountsCount()) {
    errors = Format("Invalid payload encrypted account number: %s", {Decimal(account)});
    return false;
  }
  key = PendingAccount(account).accountInfo.accountKey;
  return true;
}

// Leaves its result in encodedPayload_, which actExecuteExecute reads right after the call, and
// shows the sizes or the error in the payload group. An empty text is valid and gives an empty
// payload whatever option is chosen. senderAccount matters for the old-public-key option, as the
// owner of the key.
bool TFRMOperation::EncodePayload(uint32_t senderAccount, std::string& errors) {
  const TRawBytes text = ToBytes(memoPayload_->toPlainText());
  encodedPayload_.clear();
  errors.clear();
  bool valid = true;
  if (!text.empty()) {
    TECDSA_Public key;
    // The two public-key options differ only in where the key comes from. They set this flag, and
    // the encryption itself is done once below.
    bool publicKey = false;
    if (rbEncryptedWithOldEC_->isChecked()) {
      if (senderAccount >= AccountsCount()) {
        errors = Format("Invalid payload encrypted account number: %s", {Decimal(senderAccount)});
        valid = false;
      } else {
        key = PendingAccount(senderAccount).accountInfo.accountKey;
        publicKey = true;
      }
    } else if (rbEncryptedWithEC_->isChecked()) {
      valid = PayloadTargetKey(key, errors);
      publicKey = valid;
    } else if (rbEncrptedWithPassword_->isChecked()) {
      encodedPayload_ = TAESComp::EncryptText(text, ToBytes(ebEncryptPassword_->text()));
      // The text is not empty at this point, so an empty result can only mean that the encryption
      // failed.
      if (encodedPayload_.empty()) {
        errors = TrText("Unknown error");
        valid = false;
      }
    } else if (rbNotEncrypted_->isChecked()) {
      encodedPayload_ = text;
    } else {
      errors = TrText("Must select an encryption option for payload");
      valid = false;
    }
    if (publicKey) {
      encodedPayload_ = EciesEncrypt(key, text);
      if (encodedPayload_.empty()) {
        errors = TrText("Error encrypting");
        valid = false;
      }
    }
    // The limit applies to the encoded bytes, not to the typed text, because encryption adds to
    // the length.
    if (valid && encodedPayload_.size() > kMaxPayloadLength) {
      errors = Format("Payload size is bigger than %s (%s)",
                      {Decimal(kMaxPayloadLength), Decimal(encodedPayload_.size())});
      valid = false;
    }
  }
  // Five bytes sent unencrypted show as (5b -> 5b). After a failure the second number is a
  // question mark, even if some encoded bytes exist.
  if (valid) {
    lblEncryptionErrors_->clear();
    lblPayloadLength_->setText(
        FormatQ(Tr("(%db -> %db)"), {Decimal(text.size()), Decimal(encodedPayload_.size())}));
  } else {
    lblEncryptionErrors_->setText(ToQString(errors));
    lblPayloadLength_->setText(FormatQ(Tr("(%db -> ?)"), {Decimal(text.size())}));
  }
  return valid;
}

// ---- execution ----

void TFRMOperation::actExecuteExecute() {
  // Works in two stages: the loop makes and signs all operations, then they are confirmed and
  // submitted together. An error for any sender throws out of the loop, so nothing of the batch
  // has reached the node by then.
  TWalletKeys* walletKeys = WalletKeys();
  if (walletKeys == nullptr) Raise(TrText("No wallet keys"));
  std::string errors;
  if (!ValidateOperation(errors)) Raise(errors);

  TOperationsHashTree operations;
  const bool protocol2 = CurrentProtocol() > 1;
  // A copy, since the key-change branch reorders it; the list shown in the window stays as it is.
  std::vector<uint32_t> senders = senderAccounts_.ToArray();
  const size_t count = senders.size();
  const TOperationSigner signer(*walletKeys);
  QWidget* page = PageControlOpType_->currentWidget();
  std::string summary;
  std::string operationKind;
  int64_t totalAmount = 0;
  uint64_t totalFee = 0;
  uint32_t signedCount = 0;
  uint64_t signedFees = 0;
  // Taken after ValidateOperation, which has just read fee_ from its box and made sure it is not
  // negative.
  const uint64_t fee = static_cast<uint64_t>(fee_);

  size_t i = 0;
  // A while loop, because one branch has to visit the same position again: i advances at the end
  // of a finished pass and where an empty sender is skipped.
  while (i < count) {
    const TAccount sender = PendingAccount(senders[i]);
    // Encoded anew for each sender, as the old-public-key option encrypts with that sender's key.
    if (!EncodePayload(sender.account, errors)) {
      Raise(Format("Error encoding payload of sender account %s: %s",
                   {AccountText(sender.account), errors}));
    }
    if (walletKeys->IndexOfAccountKey(sender.accountInfo.accountKey) < 0) {
      Raise(TrText("Sender account private key not found in Wallet"));
    }
    // EncodePayload has already applied the chosen encryption, so the signer gets the finished
    // bytes with "none" and no password.
    const TPayloadRequest payload{encodedPayload_, "none", std::string()};
    // The fee is capped by the balance: with a fee of 10 and 4 left, 4 is paid.
    const uint64_t senderFee = std::min(fee, sender.balance);
    TOperationInputs inputs;
    TSigningFailure failure;
    std::unique_ptr<TDNOperation> operation;
    // ValidateOperation looked at the first sender only, so the page's rules are applied here to
    // each one, and inputs is filled for it.
    if (!RunPageValidator(sender, inputs, errors)) Raise(errors);
    if (page == tsTransaction_) {
      uint64_t amount = static_cast<uint64_t>(inputs.amount);
      uint64_t transactionFee = senderFee;
      // Several senders each send everything they have. A balance of 100 with a fee of 1 sends 99
      // and pays 1; a balance of 1 does not exceed the fee and is sent whole with no fee. Empty
      // accounts are passed over.
      if (count > 1) {
        if (sender.balance == 0) {
          ++i;
          continue;
        }
        amount = sender.balance > fee ? sender.balance - fee : sender.balance;
        transactionFee = sender.balance > fee ? fee : 0;
      }
      const TECDSA_Public targetKey = PendingAccount(inputs.destination).accountInfo.accountKey;
      operation = signer.MakeTransaction(sender.account, sender.n_operation,
                                         sender.accountInfo.accountKey, inputs.destination,
                                         targetKey, amount, transactionFee, payload, failure);
      operationKind = TrText("Transaction to ") + AccountText(inputs.destination);
    } else if (page == tsChangePrivateKey_) {
      if (!protocol2) {
        operation =
            signer.MakeChangeKey(sender.account, sender.n_operation, sender.accountInfo.accountKey,
                                 sender.account, inputs.newKey, senderFee, payload, failure);
      } else {
        // With senders 5, 7, 9 and signer 5, the first pass swaps the order to 9, 7, 5 and repeats
        // position 0 with account 9. At the last position the test on i fails, and the signer
        // itself is handled.
        if (inputs.signer == sender.account && i + 1 < count) {
          // The signer's own key changes last, so that it can still sign the others.
          std::swap(senders[i], senders[count - 1]);
          continue;
        }
        const TAccount signerAccount = PendingAccount(inputs.signer);
        // The operations made so far have not been submitted, so the signer's pending balance does
        // not show their fees. They are deducted here: a balance of 5 and a fee of 2 give fees of
        // 2, 2 and 1 for three accounts.
        const uint64_t left =
            signerAccount.balance > signedFees ? signerAccount.balance - signedFees : 0;
        const uint64_t signedFee = std::min(fee, left);
        // For the same reason the operation counter is advanced by hand: a signer at 10 signs with
        // 10, 11 and 12.
        operation = signer.MakeChangeKeySigned(signerAccount.account,
                                               signerAccount.n_operation + signedCount,
                                               signerAccount.accountInfo.accountKey, sender.account,
                                               inputs.newKey, signedFee, payload, failure);
        ++signedCount;
        signedFees += signedFee;
      }
      operationKind = Format("Change private key to %s",
                             {TAccountComp::CurveName(inputs.newKey.EC_OpenSSL_NID)});
    } else if (page == tsListForSale_ || page == tsDelist_ || page == tsChangeInfo_) {
      const TAccount signerAccount = PendingAccount(inputs.signer);
      const uint64_t signerFee = std::min(fee, signerAccount.balance);
      // One signer signs for all the senders, so its counter moves on by the position in the list.
      // No pass of these pages skips a sender, which keeps the numbers without gaps.
      const uint32_t nOperation = signerAccount.n_operation + static_cast<uint32_t>(i);
      const TECDSA_Public& signerKey = signerAccount.accountInfo.accountKey;
      if (page == tsListForSale_) {
        if (!rbListAccountForPublicSale_->isChecked() &&
            !rbListAccountForPrivateSale_->isChecked()) {
          Raise(TrText("Select Sale type"));
        }
        operation =
            signer.MakeListForSale(signerAccount.account, nOperation, signerKey, sender.account,
                                   static_cast<uint64_t>(inputs.price), signerFee, inputs.seller,
                                   inputs.newKey, inputs.lockedUntilBlock, payload, failure);
      } else if (page == tsDelist_) {
        operation = signer.MakeDelist(signerAccount.account, nOperation, signerKey, sender.account,
                                      signerFee, payload, failure);
      } else {
        // This branch uses the plain counter rather than nOperation; ValidateChangeInfo admits a
        // single sender, so both are equal.
        TOperationSigner::TInfoChange change;
        change.changeName = inputs.changeName;
        change.newName = inputs.newName;
        change.changeType = inputs.changeType;
        change.newType = inputs.newType;
        operation =
            signer.MakeChangeInfo(signerAccount.account, signerAccount.n_operation, signerKey,
                                  sender.account, change, signerFee, payload, failure);
      }
      operationKind.clear();
    } else if (page == tsBuyAccount_) {
      const TAccount toBuy = PendingAccount(inputs.accountToBuy);
      // Price and payee come from the account as it stands now, not from the form; the amount
      // typed by the user is passed separately.
      operation = signer.MakeBuyAccount(
          sender.account, sender.n_operation, sender.accountInfo.accountKey, toBuy.account,
          toBuy.accountInfo.account_to_pay, toBuy.accountInfo.price,
          static_cast<uint64_t>(inputs.amount), senderFee, inputs.newKey, payload, failure);
      operationKind.clear();
    } else {
      Raise(TrText("No operation selected"));
    }
    // The signer reports failure by returning no operation, with the reason in failure.
    if (!operation) Raise(failure.text);
    operations.AddOperation(*operation);
    summary += operation->ToString() + kLF;
    totalAmount += operation->Amount();
    totalFee += operation->Fee();
    ++i;
  }
  // Reached when all the senders of a multiple transaction had a balance of zero and were skipped.
  if (operations.OperationsCount() == 0) Raise(TrText("No valid operation to execute"));

  std::string question;
  // A single operation is shown in full. For several the question gives the kind and the totals,
  // and the full list follows in the success message.
  if (count == 1) {
    question = Format(
        "Execute this operation:%s%s%s%s%sNote: This operation will be transmitted to the network!",
        {kLF, kLF, summary, kLF, kLF});
  } else {
    // An amount line makes sense for transactions only, where all the senders pay the same
    // destination.
    const std::string amountLine =
        page == tsTransaction_
            ? Format("Total amount that dest will receive: %s%s", {Money(totalAmount), kLF})
            : std::string();
    question = Format(
        "Execute %s operations?%sOperation: %s%s%sTotal fee: %s%s%sNote: This operation will be "
        "transmitted to the network!",
        {Decimal(count), kLF, operationKind, kLF, amountLine, Money(static_cast<int64_t>(totalFee)),
         kLF, kLF});
  }
  // Declining leaves the dialog open with its inputs, and the signed operations are dropped
  // unsent.
  if (!prompts_.AskYesNo(TPrompts::TIcon::Information, QString(), ToQString(question))) return;

  std::string nodeErrors;
  const int32_t accepted = node_->AddOperations(nullptr, operations, nullptr, nodeErrors);
  // The count from the node decides the outcome. If all were taken, the summary is shown and the
  // dialog closes; if some were, the node's errors are shown and it closes too. If none were, the
  // exception skips accept and the dialog stays open for another try.
  if (accepted == operations.OperationsCount()) {
    prompts_.Information(FormatQ(Tr("Successfully executed %s operations!%s%s%s"),
                                 {Decimal(static_cast<uint64_t>(accepted)), kLF, kLF, summary}));
    accept();
  } else if (accepted > 0) {
    prompts_.Warning(
        FormatQ(Tr("One or more of your operations has not been executed:%sErrors:%s"
                   "%s%s%sTotal successfully executed operations: %s"),
                {kLF, kLF, nodeErrors, kLF, kLF, Decimal(static_cast<uint64_t>(accepted))}));
    accept();
  } else {
    Raise(nodeErrors);
  }
}
