/*
 * Backs three Qt tables, of accounts, operations and chain blocks. For each there is a grid object
 * that keeps the settings and a table model that turns them into cells. Setters store a value and
 * then reread the data or lay the view out again, and node notices arrive through
 * TNodeNotifyEvents callbacks that refresh the rows. The accounts grid reads an account when its
 * row is drawn, through a cache of one account, whereas the other two build their rows beforehand
 * and let the model read them. Reads of the pending operations happen between their Lock() and
 * Unlock().
 */
#include "app/UGridUtils.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPainter>
#include <QPalette>
#include <QStyledItemDelegate>
#include <QTableView>
#include <algorithm>
#include <cstdio>

#include "app/UQtText.h"
#include "app/dialogs/UFRMPayloadDecoder.h"
#include "chain/UBlockChain.h"
#include "chain/UOperation.h"
#include "chain/UOperationsComp.h"
#include "chain/UOperationsHashTree.h"
#include "core/UAccountComp.h"
#include "core/UCrypto.h"
#include "core/UExceptions.h"
#include "core/ULog.h"
#include "core/USafeBox.h"
#include "core/USafeBoxTransaction.h"
#include "core/UStreams.h"
#include "core/UTime.h"
#include "net/UNode.h"
#include "net/UNodeNotifyEvents.h"

namespace ugridutils {

namespace {
// Looks the text up in the "ugridutils" translation context at each call, so a translator
// installed later takes effect the next time a text is fetched.
QString Tr(const char* text) {
  return QCoreApplication::translate("ugridutils", text);
}
}  // namespace

QString rsblockchainre() {
  return Tr("Blockchain reward");
}
QString rspending() {
  return Tr("(Pending)");
}
QString rsnodata() {
  return Tr("(no data)");
}

}  // namespace ugridutils

QColor TGridColours::Green() {
  return QColor(0, 128, 0);
}
QColor TGridColours::Red() {
  return QColor(255, 0, 0);
}
QColor TGridColours::Blue() {
  return QColor(0, 0, 255);
}
QColor TGridColours::Navy() {
  return QColor(0, 0, 128);
}
QColor TGridColours::Orange() {
  return QColor(255, 128, 0);
}
// Taken from the application palette at each call, so it follows the desktop theme, unlike the
// fixed colours above. It needs a running QApplication.
QColor TGridColours::GreyText() {
  return QApplication::palette().color(QPalette::Disabled, QPalette::Text);
}
QColor TGridColours::WindowText() {
  return QApplication::palette().color(QPalette::Active, QPalette::Text);
}

// Zero is grey, so that in a column of gains and losses the rows without any movement recede.
QColor MoneyColour(int64_t money) {
  if (money > 0) return TGridColours::Green();
  if (money < 0) return TGridColours::Red();
  return TGridColours::GreyText();
}

// The input is seconds in UTC. The shift to local time is made on the date value, before it is
// formatted.
QString LocalDateTimeText(uint32_t unixTime) {
  return ToQString(FormatDateTime(UTCDateTimeToLocal(UnixSecondsToDateTime(unixTime))));
}

// Age is a number of blocks. The two ends are settled first, which leaves ages 1 to 8 for the
// gradient and keeps the step below within 0 to 7.
QColor AccountAgeColour(uint32_t age) {
  if (age == 0) return TGridColours::Orange();
  if (age >= 9) return TGridColours::Green();
  // Light yellow to green in 7 steps, each channel's step truncated towards zero.
  const int start[3] = {253, 250, 115};
  const int end[3] = {0, 128, 0};
  // Age 1 is step 0 and gives the start colour unchanged.
  const int step = static_cast<int>(age) - 1;
  int channel[3];
  // The division comes before the multiplication, so the steps are -36, -17 and -16. Age 2 gives
  // (217, 233, 99), and age 8 gives (1, 131, 3), close to the end colour but not equal to it
  // because of the truncation. Multiplying first would change the shades.
  for (int i = 0; i < 3; ++i) channel[i] = start[i] + step * ((end[i] - start[i]) / 7);
  return QColor(channel[0], channel[1], channel[2]);
}

namespace {

// A cell whose model gives a fill colour under this role is drawn as a framed rectangle without
// text (the accounts' state cell).
constexpr int kCellFillRole = Qt::UserRole + 1;
constexpr int kRowHeight = 18;

// Stores the same 32 bits as an unsigned number, so -1 is written as 0xFFFFFFFF and ReadI32()
// turns it back into -1.
void WriteI32(TStream& stream, int32_t value) {
  stream.WriteUInt32(static_cast<uint32_t>(value));
}

// On a short stream it returns false and leaves value as it was, so callers must test the result
// before they use it.
bool ReadI32(TStream& stream, int32_t& value) {
  uint32_t raw = 0;
  if (!stream.ReadUInt32(raw)) return false;
  value = static_cast<int32_t>(raw);
  return true;
}

QString Money(int64_t money) {
  return ToQString(TAccountComp::FormatMoney(money));
}

// Adds vertical centring to a horizontal alignment and wraps the result as the models return it
// for Qt::TextAlignmentRole.
QVariant Align(Qt::Alignment horizontal) {
  return QVariant::fromValue(horizontal | Qt::AlignVCenter);
}

// Sets properties only and adds nothing to the view, so the grids can call it again at each
// layout.
void SetUpView(QTableView& view, bool rangeSelection) {
  view.setShowGrid(true);
  view.setSelectionBehavior(QAbstractItemView::SelectRows);
  view.setSelectionMode(rangeSelection ? QAbstractItemView::ExtendedSelection
                                       : QAbstractItemView::SingleSelection);
  view.setTabKeyNavigation(true);
  view.setWordWrap(false);
  view.horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  view.horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
  // Fixed row heights: the view then asks only for the rows it shows.
  view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view.verticalHeader()->setDefaultSectionSize(kRowHeight);
  view.verticalHeader()->setMinimumSectionSize(kRowHeight);
  view.verticalHeader()->hide();
}

// Call it after the model reset: the header ignores a width for a column the model does not yet
// have.
void SetWidths(QTableView& view, const std::vector<int>& widths) {
  for (size_t i = 0; i < widths.size(); ++i) {
    view.setColumnWidth(static_cast<int>(i), widths[i]);
  }
}

// Draws a state cell: one pixel inside the cell shrunk by 2 px left and right and 1 px top and
// bottom, framed with the pen and filled.
class TGridCellDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    // The model decides cell by cell whether a box is drawn. Without a valid fill the standard
    // painting is used, so the delegate can be set for the whole view.
    const QVariant fill = index.data(kCellFillRole);
    if (!fill.isValid()) {
      QStyledItemDelegate::paint(painter, option, index);
      return;
    }
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    QStyledItemDelegate::paint(painter, background, QModelIndex());
    // A rectangle of 50 by 18 pixels becomes one of 44 by 14, moved 3 pixels right and 2 down.
    const QRect cell = option.rect.adjusted(2 + 1, 1 + 1, -2 - 1, -1 - 1);
    // The view uses one painter for all its cells, so the pen and brush must be put back or they
    // would carry over into the next cell.
    painter->save();
    painter->setPen(option.palette.color(QPalette::Text));
    painter->setBrush(fill.value<QColor>());
    painter->drawRect(cell);
    painter->restore();
  }
};

}  // namespace

// ======================================================================== accounts

class TAccountsGridModel : public QAbstractTableModel {
 public:
  // The grid is the model's QObject parent and deletes it. The model keeps a reference to the grid
  // and reads its members directly, so it must not be used once the grid's own destructor has
  // finished.
  explicit TAccountsGridModel(TAccountsGrid& grid) : QAbstractTableModel(&grid), grid_(grid) {}

  // For a changed number of rows or columns. The view then drops its selection and current index,
  // which Repaint() keeps.
  void Reset() {
    beginResetModel();
    cached_ = false;
    endResetModel();
  }
  // For changed values in unchanged rows. The cached account has to go first, or the cells drawn
  // next could still show the old state.
  void Repaint() {
    cached_ = false;
    // An empty table is skipped because row -1 would give an invalid index for the end of the
    // range.
    if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
  }

  // The table is flat: a valid parent is a cell, and cells have no children.
  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : grid_.RowCount();
  }
  // With no columns set, one blank column remains, for which headerData() and data() return
  // nothing. Row indexes at column 0 therefore stay valid.
  int columnCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : std::max<int>(1, static_cast<int>(grid_.columns_.size()));
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section < 0 || section >= static_cast<int>(grid_.columns_.size())) return {};
    // Indexed by the numeric value of TAccountColumnType, so the order must follow that
    // enumeration and not the order in which the columns are shown.
    static const char* const titles[] = {"Account N.", "Key",   "Balance", "Updated",
                                         "N Oper.",    "State", "Name",    "Type"};
    const auto type = static_cast<size_t>(grid_.columns_[static_cast<size_t>(section)].columnType);
    return type < 8 ? QString::fromLatin1(titles[type]) : QString();
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || grid_.bank_ == nullptr) return {};
    if (index.column() >= static_cast<int>(grid_.columns_.size())) return {};
    // Model rows count from 0 and grid rows from 1, hence the + 1. A negative result means that
    // the row has no account.
    const int64_t number = grid_.AccountAtRow(index.row() + 1);
    if (number < 0) return {};
    const TAccount& account = Cached(static_cast<uint32_t>(number));
    const uint32_t blocksCount = grid_.ChainBlocksCount();
    // Blocks since the account last changed. With 100 blocks, an updated_block of 97 gives 3 and
    // one of 100 gives 0. The comparison keeps a later block from wrapping the unsigned
    // subtraction round to a huge age.
    const uint32_t age =
        blocksCount >= account.updated_block ? blocksCount - account.updated_block : 0;
    const TAccountColumnType type = grid_.columns_[static_cast<size_t>(index.column())].columnType;
    switch (type) {
      case TAccountColumnType::act_account_number:
        if (role == Qt::DisplayRole) {
          return ToQString(TAccountComp::AccountNumberToText(static_cast<uint32_t>(number)));
        }
        if (role == Qt::TextAlignmentRole) return Align(Qt::AlignRight);
        return {};
      case TAccountColumnType::act_account_key:
        if (role == Qt::DisplayRole) {
          return ToQString(TCrypto::ToHexaString(
              TAccountComp::AccountKeyToRawString(account.accountInfo.accountKey)));
        }
        if (role == Qt::TextAlignmentRole) return Align(Qt::AlignLeft);
        return {};
      case TAccountColumnType::act_balance: {
        const auto balance = static_cast<int64_t>(account.balance);
        if (role == Qt::DisplayRole) {
          // Age 0 means that updated_block is not below the number of blocks in the chain, so the
          // balance is marked as provisional with parentheses, and with blue below.
          return age == 0 ? QStringLiteral("(") + Money(balance) + QStringLiteral(")")
                          : Money(balance);
        }
        if (role == Qt::ForegroundRole) {
          if (age == 0) return TGridColours::Blue();
          return balance == 0 ? TGridColours::GreyText() : TGridColours::Green();
        }
        if (role == Qt::TextAlignmentRole) return Align(Qt::AlignRight);
        return {};
      }
      case TAccountColumnType::act_updated:
      case TAccountColumnType::act_n_operation:
      case TAccountColumnType::act_type:
        if (role == Qt::DisplayRole) {
          const uint32_t value = type == TAccountColumnType::act_updated ? account.updated_block
                                 : type == TAccountColumnType::act_n_operation
                                     ? account.n_operation
                                     : account.account_type;
          return ToQString(DecimalText(value));
        }
        if (role == Qt::TextAlignmentRole) return Align(Qt::AlignRight);
        return {};
      case TAccountColumnType::act_name:
        if (role == Qt::DisplayRole) return ToQString(account.name);
        if (role == Qt::TextAlignmentRole) return Align(Qt::AlignLeft);
        return {};
      case TAccountColumnType::act_updated_state:
        return StateCell(account, age, blocksCount, role);
    }
    // Reached when the column type matches no case. The backslashes keep the question marks and
    // the bracket from being read as a trigraph, which older language standards would turn into
    // "]".
    if (role == Qt::DisplayRole) return QStringLiteral("(?\?\?)");
    if (role == Qt::TextAlignmentRole) return Align(Qt::AlignHCenter);
    return {};
  }

 private:
  // The cell has two forms. An account not for sale answers just the fill role, which makes
  // TGridCellDelegate draw a coloured box. An account for sale gives no fill and so appears as
  // ordinary text with its price.
  QVariant StateCell(const TAccount& account, uint32_t age, uint32_t blocksCount, int role) const {
    if (!TAccountComp::IsAccountForSale(account.accountInfo)) {
      if (role != kCellFillRole) return {};
      // Tested before the age, so the lock shows in red whatever the age colour would have been.
      if (TAccountComp::IsNewAccountLocked(account.account, blocksCount)) {
        return TGridColours::Red();
      }
      return AccountAgeColour(age);
    }
    if (role == Qt::DisplayRole) return Money(static_cast<int64_t>(account.accountInfo.price));
    if (role == Qt::TextAlignmentRole) return Align(Qt::AlignRight);
    if (role == Qt::ForegroundRole) {
      // Grey marks a sale without a valid key. Of the rest, navy marks a sale that is locked at
      // the current block count and red one that is not.
      if (!TAccountComp::IsForSaleWithValidKey(account.accountInfo)) {
        return TGridColours::GreyText();
      }
      return TAccountComp::IsAccountLocked(account.accountInfo, blocksCount) ? TGridColours::Navy()
                                                                             : TGridColours::Red();
    }
    return {};
  }

  // The view asks for every role of every cell of a row in turn: one read per row.
  const TAccount& Cached(uint32_t number) const {
    // Holds one account, so alternating between two numbers reads each time. The returned
    // reference points into the cache, and its content changes with the next call for another
    // number. Reset() and Repaint() are what make it forget an account whose number is the same
    // but whose data changed.
    if (!cached_ || cachedNumber_ != number) {
      cachedAccount_ = grid_.ReadAccount(number);
      cachedNumber_ = number;
      cached_ = true;
    }
    return cachedAccount_;
  }

  TAccountsGrid& grid_;
  mutable bool cached_ = false;
  mutable uint32_t cachedNumber_ = 0;
  mutable TAccount cachedAccount_;
};

TAccountsGrid::TAccountsGrid(QObject* owner)
    : QObject(owner),
      columns_{{TAccountColumnType::act_account_number, 70},
               {TAccountColumnType::act_name, 110},
               {TAccountColumnType::act_balance, 70},
               {TAccountColumnType::act_n_operation, 50},
               {TAccountColumnType::act_updated_state, 50}},
      notify_(std::make_unique<TNodeNotifyEvents>()),
      model_(new TAccountsGridModel(*this)) {
  // The callback captures this, which is why the destructor has to clear it.
  notify_->SetOnOperationsChanged([this](TNodeNotifyEvents&) { OnOperationsChanged(); });
}

TAccountsGrid::~TAccountsGrid() {
  // The callback goes first, so that no notice reaches this object while the node is being
  // detached. The model is then taken off the view, because the base class destructor deletes it
  // later, when the members it reads no longer exist.
  notify_->SetOnOperationsChanged(nullptr);
  notify_->SetNode(nullptr);
  if (grid_ != nullptr && grid_->model() == model_) grid_->setModel(nullptr);
}

void TAccountsGrid::SetDrawGrid(QTableView* grid) {
  if (grid_ == grid) return;
  // The old view is cleared just when it still shows this model; a model that someone else has set
  // since is left in place.
  if (grid_ != nullptr && grid_->model() == model_) grid_->setModel(nullptr);
  grid_ = grid;
  if (grid_ != nullptr) {
    grid_->setModel(model_);
    // A view does not take ownership of its delegate, so the view is made its parent and deletes
    // it.
    grid_->setItemDelegate(new TGridCellDelegate(grid_));
  }
  InitGrid();
}

void TAccountsGrid::SetNode(const std::shared_ptr<TNode>& node) {
  // Setting the same node again would reset the model and lose the user's selection for nothing.
  if (notify_->Node() == node) return;
  notify_->SetNode(node);
  InitGrid();
}

std::shared_ptr<TNode> TAccountsGrid::Node() const {
  return notify_->Node();
}

void TAccountsGrid::SetBank(TDNBank* bank) {
  bank_ = bank;
  InitGrid();
}

void TAccountsGrid::SetNodeSource(TGridNodeSource* source) {
  source_ = source;
  // The source decides where account values are read from, not how many rows there are, so a
  // repaint is enough and the selection survives.
  model_->Repaint();
}

void TAccountsGrid::SetListAllAccounts(bool value) {
  if (allAccounts_ == value) return;
  allAccounts_ = value;
  InitGrid();
}

void TAccountsGrid::SetMultiSelect(bool value) {
  multiSelect_ = value;
  InitGrid();
}

// In all-accounts mode the rows follow the bank directly, so the count can grow with the chain
// without a change in this object. Otherwise it is the length of the chosen list.
int TAccountsGrid::RowCount() const {
  if (allAccounts_) return bank_ != nullptr ? static_cast<int>(bank_->AccountsCount()) : 0;
  return accountsList_.Count();
}

uint32_t TAccountsGrid::ChainBlocksCount() const {
  return bank_ != nullptr ? bank_->BlocksCount() : 0;
}

// Prefers the account as it stands with the pending operations applied and falls back to the
// chain's safe box when there is no source, no pending set or no transaction. A missing bank or a
// number past the end gives CT_Account_NUL.
TAccount TAccountsGrid::ReadAccount(uint32_t account) const {
  if (bank_ == nullptr || account >= bank_->AccountsCount()) return CT_Account_NUL;
  if (source_ != nullptr) {
    if (const TDNOperationsComp* pending = source_->PendingOperations()) {
      pending->Lock();
      try {
        // The account is copied into result while the lock is held, so what is returned does not
        // depend on the pending state after Unlock().
        TAccount result = pending->SafeBoxTransaction() != nullptr
                              ? pending->SafeBoxTransaction()->Account(account)
                              : bank_->SafeBox().Account(account);
        pending->Unlock();
        return result;
      } catch (...) {
        // The lock has no guard object here, so the error path must release it by hand before
        // passing the exception on.
        pending->Unlock();
        throw;
      }
    }
  }
  return bank_->SafeBox().Account(account);
}

// Recomputes the totals, resets the model and lays out the view, in that order, so that onUpdated_
// finds all of it current. Without a view it stops after the count, with the balance at 0 and no
// onUpdated_ call.
void TAccountsGrid::InitGrid() {
  accountsBalance_ = 0;
  accountsCount_ = accountsList_.Count();
  if (grid_ == nullptr) return;
  if (allAccounts_) {
    // The totals come from the chain's safe box, not from the pending state that the cells may
    // show, so the sum of the visible balances can differ from this figure.
    if (bank_ != nullptr) accountsBalance_ = bank_->SafeBox().TotalBalance();
  } else if (bank_ != nullptr) {
    for (int i = 0; i < accountsList_.Count(); ++i) {
      const uint32_t number = accountsList_.Get(i);
      // The list may name accounts that the bank does not have; they keep their row but add
      // nothing to the balance.
      if (number < bank_->AccountsCount()) {
        accountsBalance_ += static_cast<int64_t>(bank_->SafeBox().Account(number).balance);
      }
    }
  }
  model_->Reset();
  SetUpView(*grid_, multiSelect_);
  for (size_t i = 0; i < columns_.size(); ++i) {
    // This also puts back a width the user has dragged, unless SaveToStream() has copied it into
    // columns_ before.
    grid_->setColumnWidth(static_cast<int>(i), columns_[i].width);
  }
  if (onUpdated_) onUpdated_(*this);
}

// Rows count from 1: in all-accounts mode row 1 is account 0, and in list mode it is the first
// entry. The signed 64-bit result leaves -1 free to mean no account, whatever 32-bit number is in
// use.
int64_t TAccountsGrid::AccountAtRow(int row) const {
  if (row <= 0) return -1;
  if (allAccounts_) {
    if (bank_ == nullptr || static_cast<uint32_t>(row - 1) >= bank_->AccountsCount()) return -1;
    return row - 1;
  }
  if (accountsList_.Count() >= row) return accountsList_.Get(row - 1);
  return -1;
}

// Moves the current row even when the account is absent, and reports by the result whether it was
// found. In all-accounts mode a miss goes to the last row. In list mode it goes to the position
// set by Find(), held to the last row.
bool TAccountsGrid::SelectAccountRow(uint32_t account) {
  if (grid_ == nullptr || bank_ == nullptr || RowCount() < 1) return false;
  const int rows = RowCount();
  auto makeCurrent = [this](int row) { grid_->setCurrentIndex(model_->index(row - 1, 0)); };
  if (allAccounts_) {
    if (static_cast<int64_t>(account) < rows && account < bank_->AccountsCount()) {
      makeCurrent(static_cast<int>(account) + 1);
      return true;
    }
    makeCurrent(rows);
    return false;
  }
  int position = 0;
  const bool found = accountsList_.Find(account, position);
  UpdateData();
  makeCurrent(std::min(position + 1, rows));
  return found;
}

// Empties the list first, so earlier content is lost even when there is no view. The result equals
// the number of accounts in the list.
int TAccountsGrid::GetSelectedAccounts(TOrderedCardinalList& list) const {
  list.Clear();
  if (grid_ == nullptr) return 0;
  if (multiSelect_ && grid_->selectionModel() != nullptr) {
    for (const QModelIndex& index : grid_->selectionModel()->selectedRows()) {
      const int64_t number = AccountAtRow(index.row() + 1);
      if (number >= 0) list.Add(static_cast<uint32_t>(number));
    }
  }
  // Serves single selection as well as multiple selection with no selected row: the current row
  // then stands for the selection.
  if (list.Count() == 0 && grid_->currentIndex().isValid()) {
    const int64_t number = AccountAtRow(grid_->currentIndex().row() + 1);
    if (number >= 0) list.Add(static_cast<uint32_t>(number));
  }
  return list.Count();
}

// Writes the column count, a type and width for each column, then the size of the view. Five
// columns make 1 + 10 + 2 = 13 numbers. LoadFromStream() reads the same order, so both must change
// together.
void TAccountsGrid::SaveToStream(TStream& stream) {
  if (grid_ == nullptr) throw Exception("The accounts grid has no view to save");
  WriteI32(stream, static_cast<int32_t>(columns_.size()));
  for (size_t i = 0; i < columns_.size(); ++i) {
    // The view holds the width the user last dragged to, so it is copied back before being
    // written, and later layouts use it too.
    columns_[i].width = grid_->columnWidth(static_cast<int>(i));
    WriteI32(stream, static_cast<int32_t>(columns_[i].columnType));
    WriteI32(stream, columns_[i].width);
  }
  WriteI32(stream, grid_->width());
  WriteI32(stream, grid_->height());
}

// The columns are gathered in a local list and put in place after the last pair has been read. A
// stream that is empty, has a count below 1 or breaks off among the columns leaves the present
// columns untouched.
void TAccountsGrid::LoadFromStream(TStream& stream) {
  int32_t count = 0;
  if (!ReadI32(stream, count) || count < 1) return;
  // Never more columns than the stream can hold.
  if (static_cast<int64_t>(count) > stream.Remaining() / 8) return;
  std::vector<TAccountColumn> columns;
  for (int32_t i = 0; i < count; ++i) {
    int32_t type = 0;
    int32_t width = 0;
    if (!ReadI32(stream, type) || !ReadI32(stream, width)) return;
    TAccountColumn column;
    // A type outside 0 to 7 becomes the account number column, so every stored type has a title
    // and a case in the model. The width is kept.
    column.columnType = type >= 0 && type <= 7 ? static_cast<TAccountColumnType>(type)
                                               : TAccountColumnType::act_account_number;
    column.width = width;
    columns.push_back(column);
  }
  columns_ = std::move(columns);
  int32_t width = 0;
  int32_t height = 0;
  // The view size is optional: columns that were read completely stay in force even if the stream
  // ends here.
  if (ReadI32(stream, width) && ReadI32(stream, height) && grid_ != nullptr) {
    grid_->resize(width, height);
  }
}

void TAccountsGrid::OnOperationsChanged() {
  // Pending operations alter account values, not the set of rows, so the selection can be kept.
  model_->Repaint();
}

// ======================================================================== operations

class TOperationsGridModel : public QAbstractTableModel {
 public:
  explicit TOperationsGridModel(TOperationsGrid& grid) : QAbstractTableModel(&grid), grid_(grid) {}

  // Announces rows that have already been replaced: TOperationsGrid::UpdateData() fills resumes_
  // first and then gets here through InitGrid().
  void Reset() {
    beginResetModel();
    endResetModel();
  }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : static_cast<int>(grid_.resumes_.size());
  }
  int columnCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : 8;
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const titles[] = {"Time",   "Block/Op", "Account", "Operation",
                                         "Amount", "Fee",      "Balance", "Payload"};
    return section >= 0 && section < 8 ? QString::fromLatin1(titles[section]) : QVariant();
  }

  QVariant data(const QModelIndex& index, int role) const override {
    // resumes_ changes before the model is reset, so an index from the earlier rows may lie past
    // the end; it yields an empty cell.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const TOperationResume& resume = grid_.resumes_[static_cast<size_t>(index.row())];
    // Qt calls this while painting, and an exception must not travel through its event handling.
    // The cell stays blank and the log says which one failed.
    try {
      return Cell(resume, index.column(), role);
    } catch (const std::exception& error) {
      char text[64];
      // The longest text, with two 11-character numbers and a 10-digit block, takes 51 characters
      // and so fits the buffer.
      std::snprintf(text, sizeof text, "row %d col %d Block %u - ", index.row() + 1, index.column(),
                    resume.block);
      TLog::BroadcastLog(TLogType::lterror, "TOperationsGrid",
                         std::string("Error at OnGridDrawCell ") + text + error.what());
      return {};
    }
  }

 private:
  static QVariant Cell(const TOperationResume& resume, int column, int role) {
    // True when the row is shown for an account other than the one that signed the operation. Its
    // descriptive columns are then greyed, while the three money columns keep the colours that
    // tell sign and state. The account is widened first because the signer is compared as a signed
    // 64-bit number.
    const bool otherAccount = static_cast<int64_t>(resume.account) != resume.signer_account;
    if (role == Qt::ForegroundRole && otherAccount && (column < 4 || column == 7)) {
      return TGridColours::GreyText();
    }
    switch (column) {
      case 0:
        if (role == Qt::DisplayRole) {
          // Time 0 stands for an operation that is not in a block yet; the balance column below
          // relies on the same sign.
          return resume.time == 0 ? ugridutils::rspending() : LocalDateTimeText(resume.time);
        }
        if (role == Qt::TextAlignmentRole) return Align(Qt::AlignLeft);
        return {};
      case 1:
        if (role == Qt::DisplayRole) {
          std::string text = std::to_string(resume.block);
          // opblock counts from 0 and is shown from 1, so block 120 with opblock 0 reads "120/1".
          // A negative value means no position, and the block number stands alone.
          if (resume.opblock >= 0) text += "/" + std::to_string(resume.opblock + 1);
          return ToQString(text);
        }
        if (role == Qt::TextAlignmentRole) return Align(Qt::AlignLeft);
        return {};
      case 2:
      case 3:
      case 7:
        if (role == Qt::DisplayRole) {
          if (column == 2) return ToQString(TAccountComp::AccountNumberToText(resume.account));
          return ToQString(column == 3 ? resume.optxt : resume.printable_payload);
        }
        if (role == Qt::TextAlignmentRole) return Align(Qt::AlignLeft);
        return {};
      case 4:
      case 5:
      case 6: {
        const int64_t money = column == 4   ? resume.amount
                              : column == 5 ? resume.fee
                                            : resume.balance;
        // Amount and fee are fixed by the operation itself, so just the balance is marked as
        // provisional.
        const bool pendingBalance = column == 6 && resume.time == 0;
        if (role == Qt::DisplayRole) {
          return pendingBalance ? QStringLiteral("(") + Money(money) + QStringLiteral(")")
                                : Money(money);
        }
        if (role == Qt::ForegroundRole) {
          return pendingBalance ? TGridColours::Blue() : MoneyColour(money);
        }
        if (role == Qt::TextAlignmentRole) return Align(Qt::AlignRight);
        return {};
      }
    }
    return {};
  }

  TOperationsGrid& grid_;
};

TOperationsGrid::TOperationsGrid(QObject* owner)
    : QObject(owner),
      notify_(std::make_unique<TNodeNotifyEvents>()),
      model_(new TOperationsGridModel(*this)) {
  notify_->SetOnBlocksChanged([this](TNodeNotifyEvents&) { OnBlocksChanged(); });
  notify_->SetOnOperationsChanged([this](TNodeNotifyEvents&) { OnOperationsChanged(); });
}

TOperationsGrid::~TOperationsGrid() {
  // Both callbacks hold this, so they are cleared before the node is released, and the view lets
  // go of the model before the base class deletes it.
  notify_->SetOnBlocksChanged(nullptr);
  notify_->SetOnOperationsChanged(nullptr);
  notify_->SetNode(nullptr);
  if (grid_ != nullptr && grid_->model() == model_) grid_->setModel(nullptr);
}

void TOperationsGrid::SetDrawGrid(QTableView* grid) {
  if (grid_ == grid) return;
  if (grid_ != nullptr && grid_->model() == model_) grid_->setModel(nullptr);
  grid_ = grid;
  if (grid_ != nullptr) grid_->setModel(model_);
  InitGrid();
}

void TOperationsGrid::SetNode(const std::shared_ptr<TNode>& node) {
  if (notify_->Node() == node) return;
  notify_->SetNode(node);
  UpdateData();
}

std::shared_ptr<TNode> TOperationsGrid::Node() const {
  return notify_->Node();
}

void TOperationsGrid::SetBank(TDNBank* bank) {
  bank_ = bank;
  UpdateData();
}

void TOperationsGrid::SetNodeSource(TGridNodeSource* source) {
  source_ = source;
  UpdateData();
}

// An account, the pending set and a block range are three exclusive views of the grid. A valid
// account switches the pending view off; a negative one lets the block range show unless pending
// is on.
void TOperationsGrid::SetAccountNumber(int64_t account) {
  if (accountNumber_ == account) return;
  accountNumber_ = account;
  if (account >= 0) pendingOperations_ = false;
  UpdateData();
}

void TOperationsGrid::SetPendingOperations(bool value) {
  pendingOperations_ = value;
  // UpdateData() tests the pending flag first, but OnOperationsChanged() and the account
  // requirement look at the account number, so it has to be cleared as well.
  if (value) accountNumber_ = -1;
  UpdateData();
}

void TOperationsGrid::SetBlocks(int64_t first, int64_t last) {
  if (first == blockStart_ && last == blockEnd_) return;
  blockStart_ = first;
  blockEnd_ = last;
  // For a reversed range the end wins and the start becomes open: SetBlocks(50, 20) shows blocks
  // up to 20, starting where ExplorerRange() puts it.
  if (blockEnd_ >= 1 && blockEnd_ < blockStart_) blockStart_ = -1;
  accountNumber_ = -1;
  pendingOperations_ = false;
  UpdateData();
}

// While this is on and no account is set, UpdateData() builds no rows, which keeps an account page
// empty instead of filling it with recent blocks.
void TOperationsGrid::SetRequireAccount(bool value) {
  if (requireAccount_ == value) return;
  requireAccount_ = value;
  UpdateData();
}

void TOperationsGrid::InitGrid() {
  model_->Reset();
  if (grid_ == nullptr) return;
  SetUpView(*grid_, false);
  // One width for each of the eight titles in the model, in the same order.
  SetWidths(*grid_, {110, 70, 60, 180, 70, 60, 80, 500});
}

// Resolves open bounds, given as negative numbers, against the chain. With 1000 blocks, a first of
// 10 and a last of 2000 give 10 to 999. With both open the range ends at 999 and starts
// kExplorerBlocks earlier, or at 0 if the chain is too short for that.
TGridBlockRange TOperationsGrid::ExplorerRange(int64_t first, int64_t last, uint32_t blocksCount) {
  const int64_t chainLast = blocksCount > 0 ? static_cast<int64_t>(blocksCount) - 1 : 0;
  TGridBlockRange range;
  range.last = last >= 0 ? last : chainLast;
  if (first >= 0) {
    range.first = first;
  } else {
    range.first = range.last > kExplorerBlocks ? range.last - kExplorerBlocks : 0;
  }
  if (range.first < 0) range.first = 0;
  if (range.last >= static_cast<int64_t>(blocksCount)) range.last = chainLast;
  // An empty chain has no block 0, so last goes below first and a loop over the range runs zero
  // times.
  if (blocksCount == 0) range.last = -1;
  return range;
}

// Rebuilds the rows from nothing for the view in force, then lays the grid out. InitGrid() must
// not call back here, or the two would recurse.
void TOperationsGrid::UpdateData() {
  resumes_.clear();
  if (bank_ != nullptr && !(requireAccount_ && accountNumber_ < 0)) {
    const TDNOperationsComp* pending = source_ != nullptr ? source_->PendingOperations() : nullptr;
    if (pendingOperations_) {
      if (pending != nullptr) AddPendingResumes(*pending);
    } else if (accountNumber_ >= 0) {
      AddAccountResumes(static_cast<uint32_t>(accountNumber_), pending);
    } else {
      AddBlockRangeResumes();
    }
  }
  InitGrid();
}

void TOperationsGrid::AddPendingResumes(const TDNOperationsComp& pending) {
  pending.Lock();
  try {
    // Walks backwards, so the operation added last is at the top.
    for (int i = pending.Count() - 1; i >= 0; --i) {
      const TDNOperation& operation = pending.GetOperation(i);
      TOperationResume resume;
      // An operation that cannot be described is left out, so the table may have fewer rows than
      // the pending set has operations.
      if (!TOperationResume::BuildOperationResume(0, operation, operation.SignerAccount(),
                                                  resume)) {
        continue;
      }
      resume.opblock = i;
      // The number the next block would get: with 100 blocks, numbered 0 to 99, pending operations
      // show 100.
      resume.block = bank_->BlocksCount();
      if (pending.SafeBoxTransaction() != nullptr) {
        // This is the signer's balance after all the pending operations, so several rows of one
        // signer show the same figure.
        resume.balance = static_cast<int64_t>(
            pending.SafeBoxTransaction()->Account(operation.SignerAccount()).balance);
      }
      resumes_.push_back(resume);
    }
  } catch (...) {
    pending.Unlock();
    throw;
  }
  pending.Unlock();
}

// Puts the account's pending operations above its history. The lock is given up before the history
// is requested, so that lookup does not hold up other users of the pending set.
void TOperationsGrid::AddAccountResumes(uint32_t account, const TDNOperationsComp* pending) {
  if (pending != nullptr) {
    pending->Lock();
    try {
      std::vector<int> positions;
      // The hash tree gives the positions that concern this account, which saves describing the
      // whole pending set.
      pending->OperationsHashTree().FindOperationsOfAccount(account, positions);
      for (int i = static_cast<int>(positions.size()) - 1; i >= 0; --i) {
        const TDNOperation& operation = pending->GetOperation(positions[static_cast<size_t>(i)]);
        TOperationResume resume;
        if (!TOperationResume::BuildOperationResume(0, operation, account, resume)) continue;
        resume.opblock = i;
        resume.block = pending->OperationBlock().block;
        if (pending->SafeBoxTransaction() != nullptr) {
          resume.balance =
              static_cast<int64_t>(pending->SafeBoxTransaction()->Account(account).balance);
        }
        resumes_.push_back(resume);
      }
    } catch (...) {
      pending->Unlock();
      throw;
    }
    pending->Unlock();
  }
  if (source_ == nullptr) return;
  TOperationsResumeList history;
  source_->AccountOperationsHistory(account, kHistoryDepth, 0, kHistoryMaxCount, history);
  for (int i = 0; i < history.Count(); ++i) resumes_.push_back(history.GetOperationResume(i));
}

// Goes from the newest block to the oldest, each with its reward row first and its operations
// below in reverse order.
void TOperationsGrid::AddBlockRangeResumes() {
  const TGridBlockRange range = ExplorerRange(blockStart_, blockEnd_, bank_->BlocksCount());
  TDNOperationsComp block(bank_);
  // The counter is signed and 64 bits wide, so that after block 0 it becomes -1 and the loop ends;
  // an unsigned one would wrap round.
  for (int64_t number = range.last; number >= range.first; --number) {
    // The first block that cannot be loaded ends the list, so the rows shown never have a gap in
    // the middle.
    if (!bank_->LoadBlock(block, static_cast<uint32_t>(number))) break;
    const TOperationBlock& header = block.OperationBlock();
    // The reward is not an operation stored in the block, so its row is composed from the block
    // header.
    TOperationResume reward;
    reward.valid = true;
    reward.block = header.block;
    reward.time = header.timestamp;
    // With kAccountsPerBlock accounts to a block, this is the lowest account number belonging to
    // it.
    reward.account = header.block * kAccountsPerBlock;
    reward.amount = static_cast<int64_t>(header.reward);
    reward.fee = static_cast<int64_t>(header.fee);
    // Here the balance is what the block brought in, not the account's balance: a reward of 100
    // and a fee of 3 show 103.
    reward.balance = reward.amount + reward.fee;
    // Translated when the row is built, so a change of language appears at the next UpdateData().
    reward.optxt = ToBytes(ugridutils::rsblockchainre());
    resumes_.push_back(reward);
    for (int i = block.Count() - 1; i >= 0; --i) {
      const TDNOperation& operation = block.GetOperation(i);
      TOperationResume resume;
      if (!TOperationResume::BuildOperationResume(header.block, operation,
                                                  operation.SignerAccount(), resume)) {
        continue;
      }
      resume.block = header.block;
      resume.time = header.timestamp;
      resume.opblock = i;
      resumes_.push_back(resume);
    }
  }
}

// A cheap test that spares the grid a rebuild, and the history request that goes with it, when the
// pending changes concern other accounts. Without a source, a pending set or an account it is
// false.
bool TOperationsGrid::PendingTouchesAccount() const {
  const TDNOperationsComp* pending = source_ != nullptr ? source_->PendingOperations() : nullptr;
  if (pending == nullptr || accountNumber_ < 0) return false;
  pending->Lock();
  std::vector<int> positions;
  const int found = pending->OperationsHashTree().FindOperationsOfAccount(
      static_cast<uint32_t>(accountNumber_), positions);
  pending->Unlock();
  return found > 0;
}

void TOperationsGrid::OnBlocksChanged() {
  // A new block also rebuilds the node's pool (operations it carries leave it) without an
  // operations-changed notice: the pending rows and an account's pending rows are read again.
  if (pendingOperations_ || accountNumber_ >= 0 || blockEnd_ < 0) UpdateData();
}

void TOperationsGrid::OnOperationsChanged() {
  try {
    if (pendingOperations_ || PendingTouchesAccount()) UpdateData();
  } catch (const std::exception& error) {
    // Passed on with the account number added, since the original message need not say which grid
    // failed. The number is -1 when no account is set.
    throw Exception("Exception on updating OperationsGrid " + std::to_string(accountNumber_) +
                    ": " + error.what());
  }
}

// Returns a copy, so the caller's data survives a rebuild of the rows. No view, no current row or
// a row past the end gives CT_TOperationResume_NUL.
TOperationResume TOperationsGrid::SelectedResume() const {
  if (grid_ == nullptr || !grid_->currentIndex().isValid()) return CT_TOperationResume_NUL;
  const auto row = static_cast<size_t>(grid_->currentIndex().row());
  return row < resumes_.size() ? resumes_[row] : CT_TOperationResume_NUL;
}

void TOperationsGrid::OpenDecoderForSelection(TWalletKeys* wallet, TAppParams* params,
                                              TPrompts& prompts) {
  if (grid_ == nullptr || !grid_->currentIndex().isValid()) return;
  // The copy matters here: exec() runs its own event loop, in which a node notice can replace
  // resumes_ while the dialog is open.
  const TOperationResume resume = SelectedResume();
  TFRMPayloadDecoder decoder(prompts, grid_->window());
  decoder.SetNodeSource(source_);
  decoder.Init(resume, wallet, params);
  decoder.exec();
}

// ======================================================================== blocks

class TBlockChainGridModel : public QAbstractTableModel {
 public:
  explicit TBlockChainGridModel(TBlockChainGrid& grid) : QAbstractTableModel(&grid), grid_(grid) {}

  void Reset() {
    beginResetModel();
    endResetModel();
  }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : static_cast<int>(grid_.rows_.size());
  }
  int columnCount(const QModelIndex& parent = QModelIndex()) const override {
    // The three optional columns come last, so hiding them leaves the other column numbers, which
    // Cell() depends on, unchanged.
    return parent.isValid() ? 0 : grid_.showTimeAverages_ ? 15 : 12;
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const titles[] = {
        "Block",        "Time",     "Ops",      "Volume",        "Reward",
        "Fee",          "Target",   "Mh/s",     "Miner Payload", "Proof of Work",
        "SafeBox Hash", "Protocol", "Acc.Work", "Deviation",     "Time average"};
    return section >= 0 && section < 15 ? QString::fromLatin1(titles[section]) : QVariant();
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    return Cell(grid_.rows_[static_cast<size_t>(index.row())], index.column(), role);
  }

 private:
  static QVariant NoData(int role) {
    if (role == Qt::DisplayRole) return ugridutils::rsnodata();
    if (role == Qt::ForegroundRole) return TGridColours::GreyText();
    if (role == Qt::TextAlignmentRole) return Align(Qt::AlignHCenter);
    return {};
  }
  static QVariant MoneyCell(int64_t money, int role) {
    if (role == Qt::DisplayRole) return Money(money);
    if (role == Qt::ForegroundRole) {
      return money < 1 ? TGridColours::GreyText() : TGridColours::Green();
    }
    if (role == Qt::TextAlignmentRole) return Align(Qt::AlignRight);
    return {};
  }
  static QVariant Text(const QString& text, Qt::Alignment alignment, int role) {
    if (role == Qt::DisplayRole) return text;
    if (role == Qt::TextAlignmentRole) return Align(alignment);
    return {};
  }
  // The format must take exactly one double. Output beyond 63 characters is cut off.
  static QString Fixed(double value, const char* format) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return QString::fromLatin1(text);
  }
  // "%.2n": two decimals, thousands separated by ",".
  static QString Thousands(double value) {
    QString text = Fixed(value, "%.2f");
    const qsizetype dot = text.indexOf('.');
    const qsizetype firstDigit = text.startsWith('-') ? 1 : 0;
    // Works from the decimal point to the left, so an insertion does not shift the places still to
    // come. For "1234567.89" the point is at 7 and commas go in at 4 and 1, giving "1,234,567.89".
    // Stopping above firstDigit keeps "-123.00" from becoming "-,123.00".
    for (qsizetype i = dot - 3; i > firstDigit; i -= 3) text.insert(i, ',');
    return text;
  }

  static QVariant Cell(const TBlockChainData& row, int column, int role) {
    switch (column) {
      case 0:
        return Text(ToQString(DecimalText(row.Block)), Qt::AlignRight, role);
      case 1:
        return Text(LocalDateTimeText(row.Timestamp), Qt::AlignLeft, role);
      case 2:
        // ReadRow() sets the operation count and the volume when the block itself can be loaded. A
        // negative value means unknown, whereas 0 is a real count.
        if (row.OperationsCount < 0) return NoData(role);
        return Text(ToQString(DecimalText(row.OperationsCount)), Qt::AlignRight, role);
      case 3:
        if (row.Volume < 0) return NoData(role);
        return MoneyCell(row.Volume, role);
      case 4:
        return MoneyCell(row.Reward, role);
      case 5:
        return MoneyCell(row.Fee, role);
      case 6: {
        char text[16];
        std::snprintf(text, sizeof text, "%08X", row.Target);
        return Text(QString::fromLatin1(text), Qt::AlignLeft, role);
      }
      case 7:
        // The rate is divided by 1024, not 1000: 2560000 gives "2,500.00".
        return Text(Thousands(static_cast<double>(row.HashRateKhs) / 1024.0), Qt::AlignRight, role);
      case 8:
        // Payloads are free bytes; one with any unprintable byte is shown whole in hexadecimal.
        return Text(TCrypto::AllBytesPrintable(row.MinerPayload)
                        ? ToQString(row.MinerPayload)
                        : ToQString(TCrypto::ToHexaString(row.MinerPayload)),
                    Qt::AlignLeft, role);
      case 9:
        return Text(ToQString(TCrypto::ToHexaString(row.PoW)), Qt::AlignLeft, role);
      case 10:
        return Text(ToQString(TCrypto::ToHexaString(row.SafeBoxHash)), Qt::AlignLeft, role);
      case 11:
        return Text(ToQString(DecimalText(row.BlockProtocolVersion) + "-" +
                              DecimalText(row.BlockProtocolAvailable)),
                    Qt::AlignHCenter, role);
      case 12:
        if (row.AccumulatedWork == 0) return NoData(role);
        return Text(ToQString(std::to_string(row.AccumulatedWork)), Qt::AlignRight, role);
      case 13:
        // How far the average over 100 blocks lies from 300 seconds. An average of 270 gives
        // "10.00 %" and one of 330 gives "-10.00 %", so a positive figure means faster blocks.
        return Text(
            Fixed((300.0 - row.TimeAverage100) / 300.0 * 100.0, "%.2f") + QStringLiteral(" %"),
            Qt::AlignRight, role);
      case 14: {
        char text[160];
        std::snprintf(text, sizeof text,
                      "200:%.1f 150:%.1f 100:%.1f 75:%.1f 50:%.1f 25:%.1f 10:%.1f",
                      row.TimeAverage200, row.TimeAverage150, row.TimeAverage100, row.TimeAverage75,
                      row.TimeAverage50, row.TimeAverage25, row.TimeAverage10);
        return Text(QString::fromLatin1(text), Qt::AlignLeft, role);
      }
    }
    return {};
  }

  TBlockChainGrid& grid_;
};

TBlockChainGrid::TBlockChainGrid(QObject* owner)
    : QObject(owner),
      notify_(std::make_unique<TNodeNotifyEvents>()),
      model_(new TBlockChainGridModel(*this)) {
  notify_->SetOnBlocksChanged([this](TNodeNotifyEvents&) { OnNewBlock(); });
}

TBlockChainGrid::~TBlockChainGrid() {
  // The callback is cleared before the node is released, and the view drops the model before the
  // base class deletes it.
  notify_->SetOnBlocksChanged(nullptr);
  notify_->SetNode(nullptr);
  if (grid_ != nullptr && grid_->model() == model_) grid_->setModel(nullptr);
}

void TBlockChainGrid::SetDrawGrid(QTableView* grid) {
  if (grid_ == grid) return;
  if (grid_ != nullptr && grid_->model() == model_) grid_->setModel(nullptr);
  grid_ = grid;
  if (grid_ != nullptr) grid_->setModel(model_);
  InitGrid();
}

void TBlockChainGrid::SetNode(const std::shared_ptr<TNode>& node) {
  notify_->SetNode(node);
  UpdateData();
}

std::shared_ptr<TNode> TBlockChainGrid::Node() const {
  return notify_->Node();
}

void TBlockChainGrid::SetBank(TDNBank* bank) {
  bank_ = bank;
  UpdateData();
}

void TBlockChainGrid::SetBlocks(int64_t first, int64_t last) {
  if (first == blockStart_ && last == blockEnd_) return;
  blockStart_ = first;
  blockEnd_ = last;
  UpdateData();
}

void TBlockChainGrid::SetBlockStart(int64_t first) {
  if (first == blockStart_) return;
  blockStart_ = first;
  UpdateData();
}

void TBlockChainGrid::SetBlockEnd(int64_t last) {
  if (last == blockEnd_) return;
  blockEnd_ = last;
  UpdateData();
}

void TBlockChainGrid::SetBlockLimit(int32_t limit) {
  // A limit out of range becomes the default, not the nearest bound, so 0 can be used to ask for
  // the default. The comparison comes after this, so a corrected value equal to the present one
  // causes no reload.
  if (limit < 1 || limit > kMaxBlockLimit) limit = kDefaultBlockLimit;
  if (limit == blockLimit_) return;
  blockLimit_ = limit;
  UpdateData();
}

void TBlockChainGrid::SetHashRateWindow(int32_t window) {
  // Here the nearest bound is taken: 0 becomes 1 and 5000 becomes 1000. It also keeps the value
  // positive for the unsigned cast in ReadRow().
  window = std::clamp(window, 1, 1000);
  if (window == hashRateWindow_) return;
  hashRateWindow_ = window;
  UpdateData();
}

void TBlockChainGrid::SetShowTimeAverages(bool value) {
  if (value == showTimeAverages_) return;
  showTimeAverages_ = value;
  // The number of columns changes, so the layout has to be redone as well as the rows.
  InitGrid();
}

void TBlockChainGrid::InitGrid() {
  if (grid_ != nullptr) {
    // The reset comes before the widths so that the view already has its 12 or 15 columns when
    // they are set. UpdateData() at the end runs without a view too, and must not call back here.
    model_->Reset();
    SetUpView(*grid_, false);
    std::vector<int> widths = {50, 110, 30, 80, 50, 50, 60, 80, 190, 190, 190, 50};
    if (showTimeAverages_) widths.insert(widths.end(), {95, 55, 340});
    SetWidths(*grid_, widths);
  }
  UpdateData();
}

void TBlockChainGrid::NormaliseBounds(int64_t& first, int64_t& last) {
  // In a reversed range the start wins and the end becomes open: 50 and 20 turn into 50 and -1.
  // TOperationsGrid::SetBlocks() settles the same case the other way round.
  if (first >= 0 && last >= 0 && last < first) last = -1;
  if (last >= 0 && last < first) first = -1;
}

// Turns open bounds, given as -1, into block numbers. With 1000 blocks and a limit of 300, both
// open give 700 to 999, a start of 100 gives 100 to 399, and a start of 900 gives 900 to 999. When
// both bounds are valid the limit is not applied, so 100 to 800 gives 701 rows.
TGridBlockRange TBlockChainGrid::RowsRange(int64_t first, int64_t last, int32_t limit,
                                           uint32_t blocksCount) {
  const auto count = static_cast<int64_t>(blocksCount);
  if (first > count - 1) first = -1;
  TGridBlockRange range;
  if (last >= 0 && last < count) {
    range.last = last;
  } else if (first >= 0 && first + limit <= count) {
    range.last = first + limit - 1;
  } else {
    range.last = count - 1;
  }
  if (first >= 0) {
    range.first = first;
  } else {
    range.first = limit < range.last ? range.last - limit + 1 : 0;
  }
  return range;
}

// The bank must be set and number must be below its block count; UpdateData() sees to both. Header
// values come from the safe box, so the row has them even when the full block cannot be loaded.
TBlockChainData TBlockChainGrid::ReadRow(uint32_t number) const {
  TBlockChainData row;
  const TDNSafeBox& safeBox = bank_->SafeBox();
  const TBlockAccount account = safeBox.Block(number);
  // Refers into the local account above, which therefore has to stay alive until the row is
  // filled.
  const TOperationBlock& header = account.blockchainInfo;
  row.Block = header.block;
  row.Timestamp = header.timestamp;
  row.BlockProtocolVersion = header.protocol_version;
  row.BlockProtocolAvailable = header.protocol_available;
  row.Reward = static_cast<int64_t>(header.reward);
  row.Fee = static_cast<int64_t>(header.fee);
  row.Target = header.compact_target;
  row.MinerPayload = header.block_payload;
  row.PoW = header.proof_of_work;
  row.SafeBoxHash = header.initial_safe_box_hash;
  row.HashRateKhs = safeBox.HashRate(number, static_cast<uint32_t>(hashRateWindow_));
  row.AccumulatedWork = account.accumulatedWork;
  TDNOperationsComp block(nullptr);
  if (bank_->LoadBlock(block, number)) {
    row.OperationsCount = block.Count();
    // Volume is the amounts moved plus the fees paid.
    row.Volume = block.OperationsHashTree().TotalAmount() +
                 static_cast<int64_t>(block.OperationsHashTree().TotalFee());
  }
  row.TimeAverage200 = bank_->AverageBlockSecondsAt(number, 200);
  row.TimeAverage150 = bank_->AverageBlockSecondsAt(number, 150);
  row.TimeAverage100 = bank_->AverageBlockSecondsAt(number, 100);
  row.TimeAverage75 = bank_->AverageBlockSecondsAt(number, 75);
  row.TimeAverage50 = bank_->AverageBlockSecondsAt(number, 50);
  row.TimeAverage25 = bank_->AverageBlockSecondsAt(number, 25);
  row.TimeAverage10 = bank_->AverageBlockSecondsAt(number, 10);
  return row;
}

void TBlockChainGrid::UpdateData() {
  NormaliseBounds(blockStart_, blockEnd_);
  if (bank_ != nullptr) {
    const uint32_t count = bank_->BlocksCount();
    // The corrected bounds are stored, not just used for this pass. A start past the end of the
    // chain is thus forgotten and does not return when the chain grows.
    if (blockStart_ > static_cast<int64_t>(count) - 1) blockStart_ = -1;
    rows_.clear();
    if (count > 0) {
      const TGridBlockRange range = RowsRange(blockStart_, blockEnd_, blockLimit_, count);
      // Newest block first. The counter is signed, so it can step below 0 and end the loop after
      // block 0.
      for (int64_t number = range.last; number >= range.first && number >= 0; --number) {
        rows_.push_back(ReadRow(static_cast<uint32_t>(number)));
      }
    }
  }
  model_->Reset();
}

void TBlockChainGrid::OnNewBlock() {
  // An open end follows the chain, so a new block belongs in the table. With a fixed end the rows
  // are left alone, which also keeps the user's selection.
  if (blockEnd_ < 0) UpdateData();
}
