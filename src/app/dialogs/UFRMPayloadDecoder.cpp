/*
 * Builds and drives a modal dialog that shows one operation and tries to turn its payload back
 * into readable text. Init or a lookup by operation hash leads to ShowOperation, which fills the
 * header, reloads the decode settings and then decodes. Decoding tries the payload as plain text,
 * then with the wallet's private keys, then with a list of passwords, and stops at the first
 * success. The password list is shared by the dialogs of the process, while the check boxes are
 * kept in the application parameters. The flags loading_, currentPage_ and methodsSaved_ tell the
 * user's changes from those the code makes itself, so they have to be set before the controls are
 * touched.
 */
#include "app/dialogs/UFRMPayloadDecoder.h"

#include <QCheckBox>
#include <QColor>
#include <QCoreApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/UAppParams.h"
#include "app/UCommandGuard.h"
#include "app/UGridUtils.h"
#include "app/UPrompts.h"
#include "app/UQtText.h"
#include "chain/UOperation.h"
#include "chain/UOperationsComp.h"
#include "core/UAES.h"
#include "core/UAccountComp.h"
#include "core/UCrypto.h"
#include "core/UECIES.h"
#include "core/UExceptions.h"
#include "core/UWalletKeys.h"

namespace ufrmpayloaddecoder {

namespace {
// Looks the text up at call time under a fixed context, which translations must use as well. The
// texts below are functions rather than constants for this reason: they follow a change of
// language while the program runs.
QString Tr(const char* text) {
  return QCoreApplication::translate("ufrmpayloaddecoder", text);
}
}  // namespace

// The %s is filled through FormatQ with the password that worked, so a translation has to keep the
// placeholder. The same holds for the other texts with %s or %d.
QString rsencryptedwit2() {
  return Tr("Encrypted with pwd:\"%s\"");
}
QString rspendingblock() {
  return Tr("(Pending block)");
}
QString rsnotencrypted() {
  return Tr("Not encrypted payload");
}
QString rsencryptedwith() {
  return Tr("Encrypted with EC %s");
}
QString rscannotdecrypt() {
  return Tr("CANNOT DECRYPT");
}
QString rsnopayload() {
  return Tr("(No payload)");
}
QString rspossiblepasswords() {
  return Tr("Possible passwords: %d");
}
QString rssavenewdecodemethods() {
  return Tr("Save new decode methods?");
}
QString rsinsertophash() {
  return Tr("Insert Operation Hash value (OpHash)");
}
QString rssearchbyophash() {
  return Tr("Search operation by OpHash");
}
QString rsnothexadecimal() {
  return Tr("Value is not an hexadecimal string");
}
QString rsnotvalidophash() {
  return Tr("Value is not a valid OpHash");
}
QString rsinternalerror() {
  return Tr("Internal error 20161114-1");
}
QString rssender() {
  return Tr("Sender:");
}
QString rsaccount() {
  return Tr("Account:");
}
QString rsreceiverinfo() {
  return Tr("(Receiver info)");
}

}  // namespace ufrmpayloaddecoder

using namespace ufrmpayloaddecoder;

namespace {

// Grey marks a zero amount and the text for an absent payload; silver is the background behind
// that text.
const QColor kGrey(0x80, 0x80, 0x80);
const QColor kSilver(0xC0, 0xC0, 0xC0);

// Sets both roles because labels draw with WindowText while edit controls draw with Text.
void SetTextColour(QWidget& widget, const QColor& colour) {
  QPalette palette = widget.palette();
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::Text, colour);
  widget.setPalette(palette);
}

QLabel* NewLabel(QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  return label;
}

QCheckBox* NewCheckBox(QWidget* parent, const char* name) {
  auto* box = new QCheckBox(parent);
  box->setObjectName(QString::fromLatin1(name));
  return box;
}

}  // namespace

// One list for the whole process, created empty on first use. Callers get the list itself and
// change it in place, so passwords typed in one dialog are there for the next. It has no lock, so
// it belongs to the GUI thread.
QStringList& TFRMPayloadDecoder::Passwords() {
  static QStringList passwords;
  return passwords;
}

// Builds the controls without captions, connects them, and lets Retranslate and ShowOperation fill
// them in. Those two calls come last because they reach nearly all the controls created above.
TFRMPayloadDecoder::TFRMPayloadDecoder(TPrompts& prompts, QWidget* parent)
    : QDialog(parent), prompts_(prompts) {
  setObjectName(QStringLiteral("FRMPayloadDecoder"));
  setModal(true);

  auto* header = new QWidget(this);
  auto* grid = new QGridLayout(header);
  lblBlockCaption_ = NewLabel(header, "lblBlockCaption");
  lblBlock_ = NewLabel(header, "lblBlock");
  lblDateTimeCaption_ = NewLabel(header, "lblDateTimeCaption");
  lblDateTime_ = NewLabel(header, "lblDateTime");
  lblOperationCaption_ = NewLabel(header, "lblOperationCaption");
  lblOperationTxt_ = NewLabel(header, "lblOperationTxt");
  lblAmountCaption_ = NewLabel(header, "lblAmountCaption");
  lblAmount_ = NewLabel(header, "lblAmount");
  lblFeeCaption_ = NewLabel(header, "lblFeeCaption");
  lblFee_ = NewLabel(header, "lblFee");
  lblSenderCaption_ = NewLabel(header, "lblSenderCaption");
  lblSender_ = NewLabel(header, "lblSender");
  lblReceiverCaption_ = NewLabel(header, "lblReceiverCaption");
  lblReceiver_ = NewLabel(header, "lblReceiver");
  lblReceiverInfo_ = NewLabel(header, "lblReceiverInfo");
  lblOphashCaption_ = NewLabel(header, "lblOphashCaption");
  ebOphash_ = new QLineEdit(header);
  ebOphash_->setObjectName(QStringLiteral("ebOphash"));
  bbFind_ = new QPushButton(header);
  bbFind_->setObjectName(QStringLiteral("bbFind"));
  int row = 0;
  for (auto [caption, value] : {std::pair{lblBlockCaption_, lblBlock_},
                                {lblDateTimeCaption_, lblDateTime_},
                                {lblOperationCaption_, lblOperationTxt_},
                                {lblAmountCaption_, lblAmount_},
                                {lblFeeCaption_, lblFee_},
                                {lblSenderCaption_, lblSender_},
                                {lblReceiverCaption_, lblReceiver_}}) {
    grid->addWidget(caption, row, 0);
    grid->addWidget(value, row, 1);
    ++row;
  }
  // The loop leaves row at 7, one past the receiver's row 6. The receiver note therefore goes into
  // row 6 beside the receiver, and the hash line into row 7.
  grid->addWidget(lblReceiverInfo_, row - 1, 2);
  grid->addWidget(lblOphashCaption_, row, 0);
  grid->addWidget(ebOphash_, row, 1);
  grid->addWidget(bbFind_, row, 2);

  PageControl_ = new QTabWidget(this);
  PageControl_->setObjectName(QStringLiteral("PageControl"));
  tsDecoded_ = new QWidget(PageControl_);
  tsDecoded_->setObjectName(QStringLiteral("tsDecoded"));
  lblDecodeMethod_ = NewLabel(tsDecoded_, "lblDecodeMethod");
  memoDecoded_ = new QPlainTextEdit(tsDecoded_);
  memoDecoded_->setObjectName(QStringLiteral("memoDecoded"));
  memoDecoded_->setReadOnly(true);
  memoDecoded_->setAutoFillBackground(true);
  lblOriginalPayload_ = NewLabel(tsDecoded_, "lblOriginalPayload");
  memoOriginalPayloadInHexa_ = new QPlainTextEdit(tsDecoded_);
  memoOriginalPayloadInHexa_->setObjectName(QStringLiteral("memoOriginalPayloadInHexa"));
  memoOriginalPayloadInHexa_->setReadOnly(true);
  auto* decodedLayout = new QVBoxLayout(tsDecoded_);
  decodedLayout->addWidget(lblDecodeMethod_);
  decodedLayout->addWidget(memoDecoded_, 2);
  decodedLayout->addWidget(lblOriginalPayload_);
  decodedLayout->addWidget(memoOriginalPayloadInHexa_, 1);

  tsDecodeMethods_ = new QWidget(PageControl_);
  tsDecodeMethods_->setObjectName(QStringLiteral("tsDecodeMethods"));
  cbMethodPublicPayload_ = NewCheckBox(tsDecodeMethods_, "cbMethodPublicPayload");
  cbUsingPrivateKeys_ = NewCheckBox(tsDecodeMethods_, "cbUsingPrivateKeys");
  cbUsingPasswords_ = NewCheckBox(tsDecodeMethods_, "cbUsingPasswords");
  lblPasswordsInfo_ = NewLabel(tsDecodeMethods_, "lblPasswordsInfo");
  memoPasswords_ = new QPlainTextEdit(tsDecodeMethods_);
  memoPasswords_->setObjectName(QStringLiteral("memoPasswords"));
  cbShowAsHexadecimal_ = NewCheckBox(tsDecodeMethods_, "cbShowAsHexadecimal");
  bbSaveMethods_ = new QPushButton(tsDecodeMethods_);
  bbSaveMethods_->setObjectName(QStringLiteral("bbSaveMethods"));
  auto* methodsLayout = new QVBoxLayout(tsDecodeMethods_);
  // The casts give the braced list one element type; check boxes and a label side by side would
  // not let the loop deduce it.
  for (QWidget* widget :
       {static_cast<QWidget*>(cbMethodPublicPayload_), static_cast<QWidget*>(cbUsingPrivateKeys_),
        static_cast<QWidget*>(cbUsingPasswords_), static_cast<QWidget*>(lblPasswordsInfo_)}) {
    methodsLayout->addWidget(widget);
  }
  methodsLayout->addWidget(memoPasswords_, 1);
  methodsLayout->addWidget(cbShowAsHexadecimal_);
  methodsLayout->addWidget(bbSaveMethods_);
  // The order of the two tabs matters: Retranslate names them by index, and currentPage_ uses 0
  // for the decoded text and 1 for the methods.
  PageControl_->addTab(tsDecoded_, QString());
  PageControl_->addTab(tsDecodeMethods_, QString());

  bbClose_ = new QPushButton(this);
  bbClose_->setObjectName(QStringLiteral("bbClose"));
  auto* bottom = new QHBoxLayout();
  bottom->addStretch(1);
  bottom->addWidget(bbClose_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(header);
  layout->addWidget(PageControl_, 1);
  layout->addLayout(bottom);
  resize(600, 520);

  connect(bbClose_, &QPushButton::clicked, this, &QDialog::reject);
  connect(bbFind_, &QPushButton::clicked, this,
          TCommandGuard::Guarded(prompts_, [this](bool) { bbFindClick(); }));
  // Runs when Enter is pressed or the box loses focus. Text set by the program does not emit this
  // signal, so ShowOperation can fill the box without starting a search.
  connect(ebOphash_, &QLineEdit::editingFinished, this,
          TCommandGuard::Guarded(prompts_, [this] { FindByOpHash(ebOphash_->text()); }));
  for (QCheckBox* box : {cbMethodPublicPayload_, cbUsingPrivateKeys_, cbUsingPasswords_}) {
    connect(box, &QCheckBox::toggled, this, [this] { MethodsChanged(); });
  }
  connect(memoPasswords_, &QPlainTextEdit::textChanged, this, [this] {
    // Without this guard, filling or clearing the box in LoadDecodeMethods would write back into
    // the shared list. Clearing it would replace the list with a single empty line, since
    // splitting an empty text gives one empty element.
    if (loading_) return;
    Passwords() = memoPasswords_->toPlainText().split(QLatin1Char('\n'));
    MethodsChanged();
  });
  // Changes the display form alone, so the payload is shown again at once and the methods do not
  // count as changed. The choice reaches the parameters through SaveDecodeMethods.
  connect(cbShowAsHexadecimal_, &QCheckBox::toggled, this, [this] {
    if (!loading_) DecodePayload();
  });
  connect(bbSaveMethods_, &QPushButton::clicked, this,
          TCommandGuard::Guarded(prompts_, [this](bool) { SaveDecodeMethods(); }));
  // The signal arrives after the tab has moved, so a refusal is carried out by moving back. That
  // raises the signal again, now with index equal to currentPage_, and the first test ends it.
  // During the question currentPage_ still names the page being left.
  connect(PageControl_, &QTabWidget::currentChanged, this, [this](int index) {
    if (index == currentPage_) return;
    if (!PageControlChanging()) {
      PageControl_->setCurrentIndex(currentPage_);
      return;
    }
    currentPage_ = index;
  });
  // Lets Escape close the dialog while the focus is in one of these two text boxes.
  memoDecoded_->installEventFilter(this);
  memoPasswords_->installEventFilter(this);

  Retranslate();
  ShowOperation(CT_TOperationResume_NUL);
}

// Leaves out the sender caption, which depends on the operation shown and is set by ShowOperation.
void TFRMPayloadDecoder::Retranslate() {
  setWindowTitle(Tr("Operation Information/Decoder"));
  lblBlockCaption_->setText(Tr("Block:"));
  lblDateTimeCaption_->setText(Tr("Date Time:"));
  lblOperationCaption_->setText(Tr("Operation:"));
  lblAmountCaption_->setText(Tr("Amount:"));
  lblFeeCaption_->setText(Tr("Fee:"));
  lblReceiverCaption_->setText(Tr("Receiver:"));
  lblReceiverInfo_->setText(rsreceiverinfo());
  lblOphashCaption_->setText(Tr("OpHash:"));
  bbFind_->setText(Tr("Find"));
  lblOriginalPayload_->setText(Tr("Original Payload in Hexadecimal"));
  PageControl_->setTabText(0, Tr("Decoded Payload"));
  PageControl_->setTabText(1, Tr("Decode methods"));
  cbMethodPublicPayload_->setText(Tr("Not encrypted (Public payload)"));
  cbUsingPrivateKeys_->setText(Tr("Using Private keys of my Wallet"));
  cbUsingPasswords_->setText(Tr("Using Passwords of the list"));
  cbShowAsHexadecimal_->setText(Tr("Show as hexadecimal"));
  bbSaveMethods_->setText(Tr("Save"));
  bbClose_->setText(Tr("Close"));
  lblPasswordsInfo_->setText(
      FormatQ(rspossiblepasswords(), {DecimalText(memoPasswords_->blockCount())}));
}

// Captions alone are not enough: the sender caption, the pending text and the decode result are
// set while showing an operation, so it is shown again. This also returns to the first page and
// reloads the stored check boxes.
void TFRMPayloadDecoder::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) {
    Retranslate();
    ShowOperation(resume_);
  }
  QDialog::changeEvent(event);
}

// Returning true ends the key press here, so the text box does not handle it as well.
bool TFRMPayloadDecoder::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    reject();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

// Stores both pointers before showing, because ShowOperation loads the settings and decodes with
// them. They are kept as plain pointers and used again by later clicks, so both objects have to
// stay valid while the dialog is in use. If either is null, the decoded page stays blank.
void TFRMPayloadDecoder::Init(const TOperationResume& resume, TWalletKeys* wallet,
                              TAppParams* params) {
  wallet_ = wallet;
  params_ = params;
  ShowOperation(resume);
}

// The prompt starts with the hash of the operation on display and hands the edited text back in
// value. Cancelling leaves the dialog as it is.
void TFRMPayloadDecoder::bbFindClick() {
  QString value = ToQString(TCrypto::ToHexaString(resume_.ophash));
  if (!prompts_.Input(rssearchbyophash(), rsinsertophash(), value, false)) return;
  FindByOpHash(value);
}

// Looks the operation up through source_ and shows it; blank text shows the empty operation.
// Failures inside the try block, its own exceptions included, end in the handler below, which
// empties the display and passes the error on to the caller's guard.
void TFRMPayloadDecoder::FindByOpHash(const QString& text) {
  const QString typed = text.trimmed();
  if (typed.isEmpty()) {
    ShowOperation(CT_TOperationResume_NUL);
    return;
  }
  try {
    const TRawBytes opHash = TCrypto::HexaToRaw(ToBytes(typed));
    // An empty result stands for text that could not be read as hexadecimal.
    if (opHash.empty()) throw Exception(ToBytes(rsnothexadecimal()));
    TDNOperationsComp block(nullptr);
    int position = -1;
    // A missing source, an unknown hash and a position outside the block give the same message.
    // The range is checked before GetOperation uses the position.
    if (source_ == nullptr || !source_->FindOperation(opHash, block, position) || position < 0 ||
        position >= block.Count()) {
      throw Exception(ToBytes(rsnotvalidophash()));
    }
    const TDNOperation& operation = block.GetOperation(position);
    TOperationResume resume;
    // The resume is built from the signer's side of the operation.
    if (!TOperationResume::BuildOperationResume(block.OperationBlock().block, operation,
                                                operation.SignerAccount(), resume)) {
      throw Exception(ToBytes(rsinternalerror()));
    }
    // Position and time are taken from the block found. ShowOperation needs the time to tell a
    // dated operation from a pending one, and the position for the number after the slash.
    resume.opblock = position;
    resume.time = block.OperationBlock().timestamp;
    ShowOperation(resume);
  } catch (...) {
    // ShowOperation overwrites the hash box, so the typed text is put back afterwards, leaving the
    // user something to correct.
    ShowOperation(CT_TOperationResume_NUL);
    ebOphash_->setText(typed);
    throw;
  }
}

// Green for a positive amount, red for a negative one, grey for zero.
void TFRMPayloadDecoder::SetMoney(QLabel& label, int64_t money) {
  label.setText(ToQString(TAccountComp::FormatMoney(money)));
  SetTextColour(label, money > 0 ? TGridColours::Green() : money < 0 ? TGridColours::Red() : kGrey);
}

// Shows the operation and starts over with the stored decode settings on the first page. The empty
// operation clears the values but runs through the same loading and decoding steps at the end.
void TFRMPayloadDecoder::ShowOperation(const TOperationResume& resume) {
  // When the language changes the argument is resume_ itself, so this assignment has to tolerate
  // copying an object onto itself.
  resume_ = resume;
  const bool empty = resume == CT_TOperationResume_NUL;
  if (empty) {
    for (QLabel* label : {lblBlock_, lblDateTime_, lblOperationTxt_, lblAmount_, lblFee_,
                          lblSender_, lblReceiver_, lblDecodeMethod_}) {
      label->clear();
    }
    lblReceiverInfo_->hide();
  } else {
    std::string block = std::to_string(resume.block);
    // Positions count from 0 but are shown from 1: block 1234 with opblock 0 reads "1234/1". A
    // negative position leaves the block number alone.
    if (resume.opblock >= 0) block += "/" + std::to_string(resume.opblock + 1);
    lblBlock_->setText(ToQString(block));
    // A time of 10000 or less counts as not yet in a block and shows the pending text in red.
    if (resume.time <= 10000) {
      lblDateTime_->setText(rspendingblock());
      SetTextColour(*lblDateTime_, TGridColours::Red());
    } else {
      lblDateTime_->setText(LocalDateTimeText(resume.time));
      SetTextColour(*lblDateTime_, Qt::black);
    }
    lblOperationTxt_->setText(ToQString(resume.optxt));
    SetMoney(*lblAmount_, resume.amount);
    SetMoney(*lblFee_, resume.fee);
    // Both account numbers are signed, and a negative one means there is none. With both present
    // the sender and receiver are shown; otherwise the single account of the resume takes their
    // place.
    const bool transfer = resume.signer_account >= 0 && resume.dest_account >= 0;
    if (transfer) {
      lblSenderCaption_->setText(rssender());
      lblSender_->setText(ToQString(
          TAccountComp::AccountNumberToText(static_cast<uint32_t>(resume.signer_account))));
      lblReceiverCaption_->show();
      lblReceiver_->show();
      lblReceiver_->setText(
          ToQString(TAccountComp::AccountNumberToText(static_cast<uint32_t>(resume.dest_account))));
      // The fee is shown on the sender's side. For a transfer from 5 to 7, a resume for account 5
      // shows the fee, while one for account 7 hides it and shows the receiver note instead. The
      // cast lets the unsigned account be compared with the signed signer.
      const bool showFee = static_cast<int64_t>(resume.account) == resume.signer_account;
      lblFeeCaption_->setVisible(showFee);
      lblFee_->setVisible(showFee);
      lblReceiverInfo_->setVisible(!showFee);
    } else {
      lblSenderCaption_->setText(rsaccount());
      lblSender_->setText(ToQString(TAccountComp::AccountNumberToText(resume.account)));
      lblReceiverCaption_->hide();
      lblReceiver_->hide();
      lblReceiverInfo_->hide();
      lblFeeCaption_->show();
      lblFee_->show();
    }
  }
  if (empty) lblSenderCaption_->setText(rsaccount());
  ebOphash_->setText(ToQString(TCrypto::ToHexaString(resume.ophash)));
  memoOriginalPayloadInHexa_->setPlainText(ToQString(TCrypto::ToHexaString(resume.payload)));
  // The settings go in before DecodePayload, which reads the check boxes and the password box
  // rather than the parameters.
  LoadDecodeMethods();
  methodsSaved_ = true;
  // Set before the tab moves, so that the tab handler sees no change of page and does not ask
  // about saving.
  currentPage_ = 0;
  PageControl_->setCurrentWidget(tsDecoded_);
  DecodePayload();
}

// Fills the methods page from the parameters and the shared password list, or with defaults when
// the wallet or the parameters are absent. While loading_ is set, the change handlers ignore what
// happens here. Parameters without a stored value count as on for the three methods and off for
// hexadecimal.
void TFRMPayloadDecoder::LoadDecodeMethods() {
  loading_ = true;
  if (wallet_ != nullptr && params_ != nullptr) {
    cbMethodPublicPayload_->setChecked(params_->GetParam(kParamNotEncrypted).GetAsBoolean(true));
    cbUsingPrivateKeys_->setChecked(params_->GetParam(kParamUsingPrivateKeys).GetAsBoolean(true));
    cbUsingPasswords_->setChecked(params_->GetParam(kParamUsingPasswords).GetAsBoolean(true));
    // A list that an older program kept in the file moves into memory and leaves the file.
    TAppParam& stored = params_->GetParam(kParamPasswords);
    const QString legacy = ToQString(stored.GetAsString(""));
    if (!legacy.isEmpty()) {
      QStringList lines = legacy.split(QLatin1Char('\n'));
      for (QString& line : lines) {
        // Splitting at the line feed leaves the carriage return of Windows line ends behind, where
        // it would become part of the password: "a\r\nb" has to give "a" and "b".
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
      }
      // An emptied password box is kept as one empty line. It is dropped here so that the moved
      // list does not start with a blank entry.
      if (Passwords().size() == 1 && Passwords().front().isEmpty()) Passwords().clear();
      Passwords().append(lines);
      stored.SetAsString("");
    }
    memoPasswords_->setPlainText(Passwords().join(QLatin1Char('\n')));
    cbShowAsHexadecimal_->setChecked(
        params_->GetParam(kParamShowAsHexadecimal).GetAsBoolean(false));
  } else {
    cbMethodPublicPayload_->setChecked(true);
    cbUsingPrivateKeys_->setChecked(true);
    cbUsingPasswords_->setChecked(true);
    memoPasswords_->clear();
  }
  lblPasswordsInfo_->setText(
      FormatQ(rspossiblepasswords(), {DecimalText(memoPasswords_->blockCount())}));
  loading_ = false;
}

// Marks the methods as unsaved and updates the count. It does not decode; the new choice takes
// effect when it is saved, or at the next decoding for another reason.
void TFRMPayloadDecoder::MethodsChanged() {
  if (loading_) return;
  methodsSaved_ = false;
  lblPasswordsInfo_->setText(
      FormatQ(rspossiblepasswords(), {DecimalText(memoPasswords_->blockCount())}));
}

// The background goes into the Base role, which a text box paints behind its text.
void TFRMPayloadDecoder::ShowDecoded(const QString& text, const QColor& textColour,
                                     const QColor& background) {
  memoDecoded_->setPlainText(text);
  QPalette palette = memoDecoded_->palette();
  palette.setColor(QPalette::Text, textColour);
  palette.setColor(QPalette::Base, background);
  memoDecoded_->setPalette(palette);
}

// Tries the wallet's keys in order and reports the curve of the first one that decrypts the
// payload. It uses wallet_ without a test, so callers check it first, as DecodePayload does.
bool TFRMPayloadDecoder::DecodeWithWalletKeys(const TRawBytes& payload, TRawBytes& decrypted,
                                              QString& curveName) const {
  for (int i = 0; i < wallet_->Count(); ++i) {
    const TWalletKey key = wallet_->GetKey(i);
    // An entry may hold no private key; it cannot decrypt and is passed over.
    if (key.PrivateKey == nullptr) continue;
    if (EciesDecrypt(*key.PrivateKey, false, payload, decrypted)) {
      curveName = ToQString(TAccountComp::CurveName(key.AccountKey.EC_OpenSSL_NID));
      return true;
    }
  }
  return false;
}

// Tries the lines of the box from the top, exactly as typed, spaces included. An empty box still
// gives one line, so the empty password is tried then.
bool TFRMPayloadDecoder::DecodeWithPasswords(const TRawBytes& payload, TRawBytes& decrypted,
                                             QString& password) const {
  const QStringList lines = memoPasswords_->toPlainText().split(QLatin1Char('\n'));
  for (const QString& line : lines) {
    // Decryption alone does not prove the password right, so the result must also be printable.
    // Binary content therefore counts as no match, even under the right password.
    if (TAESComp::DecryptText(payload, ToBytes(line), decrypted) &&
        TCrypto::AllBytesPrintable(decrypted)) {
      password = line;
      return true;
    }
  }
  // A rejected attempt may have left bytes in the output; the caller must not receive them along
  // with a failure.
  decrypted.clear();
  return false;
}

// Decodes the payload of resume_ with the methods ticked at the moment, saved or not. It needs
// both the wallet and the parameters and blanks the page without them. An empty payload gets its
// own text and is not taken for a failure.
void TFRMPayloadDecoder::DecodePayload() {
  if (wallet_ == nullptr || params_ == nullptr) {
    memoDecoded_->clear();
    lblDecodeMethod_->clear();
    return;
  }
  const TRawBytes& payload = resume_.payload;
  if (payload.empty()) {
    ShowDecoded(rsnopayload(), kGrey, kSilver);
    lblDecodeMethod_->clear();
    return;
  }
  TRawBytes result;
  QString detail;
  // The order decides the result: with this box ticked, a printable payload is shown as it stands
  // and no key or password is tried. The costlier methods run just for what remains.
  if (cbMethodPublicPayload_->isChecked() && TCrypto::AllBytesPrintable(payload)) {
    result = payload;
    lblDecodeMethod_->setText(rsnotencrypted());
  } else if (cbUsingPrivateKeys_->isChecked() && DecodeWithWalletKeys(payload, result, detail)) {
    lblDecodeMethod_->setText(FormatQ(rsencryptedwith(), {ToBytes(detail)}));
  } else if (cbUsingPasswords_->isChecked() && DecodeWithPasswords(payload, result, detail)) {
    lblDecodeMethod_->setText(FormatQ(rsencryptedwit2(), {ToBytes(detail)}));
  } else {
    ShowDecoded(rscannotdecrypt(), TGridColours::Red(), palette().color(QPalette::Button));
    lblDecodeMethod_->clear();
    return;
  }
  // Hexadecimal is a matter of display; the decoded bytes and the method named above are the same
  // either way.
  ShowDecoded(cbShowAsHexadecimal_->isChecked() ? ToQString(TCrypto::ToHexaString(result))
                                                : ToQString(result),
              Qt::black, Qt::white);
}

// Stores the choices, returns to the first page and decodes with them. Without parameters the
// storing is skipped, but the list in memory is still updated.
void TFRMPayloadDecoder::SaveDecodeMethods() {
  if (params_ != nullptr) {
    params_->GetParam(kParamNotEncrypted).SetAsBoolean(cbMethodPublicPayload_->isChecked());
    params_->GetParam(kParamUsingPrivateKeys).SetAsBoolean(cbUsingPrivateKeys_->isChecked());
    params_->GetParam(kParamUsingPasswords).SetAsBoolean(cbUsingPasswords_->isChecked());
    params_->GetParam(kParamShowAsHexadecimal).SetAsBoolean(cbShowAsHexadecimal_->isChecked());
    // The list stays in memory; the file only ever holds the empty text for it.
    params_->GetParam(kParamPasswords).SetValue(TRawBytes());
  }
  Passwords() = memoPasswords_->toPlainText().split(QLatin1Char('\n'));
  methodsSaved_ = true;
  // Set before the tab moves, so the tab handler takes the move as already done. When called from
  // PageControlChanging the tab is there already, and the call below changes nothing.
  currentPage_ = 0;
  PageControl_->setCurrentWidget(tsDecoded_);
  DecodePayload();
}

// Decides whether the page in currentPage_ may be left, asking first if the methods have unsaved
// changes. False makes the tab handler go back.
bool TFRMPayloadDecoder::PageControlChanging() {
  if (currentPage_ == 0) {
    // Leaving the decoded page starts a fresh round: changes made from here on are the ones to ask
    // about.
    methodsSaved_ = true;
    return true;
  }
  if (methodsSaved_) return true;
  switch (prompts_.Message(TPrompts::TIcon::Confirmation, QString(), rssavenewdecodemethods(),
                           TPrompts::TButtons::YesNoCancel, TPrompts::TAnswer::Yes)) {
    case TPrompts::TAnswer::Yes:
      SaveDecodeMethods();
      return true;
    // No leaves the page without storing or decoding again. Edited passwords are in the shared
    // list even so, because the text box writes them there on each change.
    case TPrompts::TAnswer::No:
      return true;
    // Cancel, or an answer other than the two above, keeps the user on the methods page with the
    // changes still unsaved.
    default:
      return false;
  }
}
