// The three grid presenters of the desktop wallet: TAccountsGrid (a list of accounts or every
// account of the chain), TOperationsGrid (operation summaries: the pending pool, one account's
// operations or the operations of a block range) and TBlockChainGrid (one row per block, newest
// first). Each presenter fills a QTableView through a Qt model of its own (header row = the
// view's horizontal header, data row r = model row r - 1; the presenters' row numbers count the
// header as row 0, so AccountAtRow(1) is the first data row) and follows the node through an
// owned TNodeNotifyEvents, whose events arrive on the main thread.
//
// What a presenter reads comes through narrow arguments: the chain (TDNBank, for the account
// state and the stored blocks) and, once the node has a pending pool, a TGridNodeSource. Without
// a chain a presenter shows nothing.
//
// Owned by the window that creates them (Qt parent); the view is not owned (a QPointer drops it
// when it is freed); the chain and the source must outlive the presenter or be detached first.
// GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTableView>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chain/UOperationResume.h"
#include "core/UBaseTypes.h"
#include "core/UOrderedLists.h"

class QColor;
class TDNBank;
class TDNOperationsComp;
class TNode;
class TNodeNotifyEvents;
class TStream;
class TAppParams;
class TPrompts;
class TWalletKeys;
class TAccountsGridModel;
class TOperationsGridModel;
class TBlockChainGridModel;

// What the node gives the grids and the payload decoder beyond the chain. The node implements it
// once it holds its pending pool and its history index; every call comes from the GUI thread and
// the implementation takes the node's own locks.
class TGridNodeSource {
 public:
  virtual ~TGridNodeSource() = default;
  // The node's pending block, attached to the chain (its safebox transaction is the pending
  // account state), or nullptr. The caller holds its lock (Lock/Unlock) while it reads it.
  virtual const TDNOperationsComp* PendingOperations() const = 0;
  // Appends the stored history of account, newest first: at most maxCount summaries from the
  // blocks that last changed it, going back at most depth updates, skipping the first start.
  virtual void AccountOperationsHistory(uint32_t account, int depth, int start, int maxCount,
                                        TOperationsResumeList& list) = 0;
  // Looks the operation hash up: true with block holding the block that contains it (or the
  // pending operations, the header's timestamp then 0) and position its index there.
  virtual bool FindOperation(const TRawBytes& opHash, TDNOperationsComp& block, int& position) = 0;
};

// ---- Shared drawing ----

namespace ugridutils {
QString rsblockchainre();  // "Blockchain reward"
QString rspending();       // "(Pending)"
QString rsnodata();        // "(no data)"
}  // namespace ugridutils

// The colours of the grids' texts and cells.
struct TGridColours {
  static QColor Green();       // 0, 128, 0
  static QColor Red();         // 255, 0, 0
  static QColor Blue();        // 0, 0, 255
  static QColor Navy();        // 0, 0, 128
  static QColor Orange();      // 255, 128, 0
  static QColor GreyText();    // the system's grey-text colour
  static QColor WindowText();  // the system's text colour
};

// A money text's colour: grey at (or, for the block grid, below) zero, green above, red below.
QColor MoneyColour(int64_t money);

// ---- Accounts ----

enum class TAccountColumnType : uint8_t {
  act_account_number = 0,
  act_account_key = 1,
  act_balance = 2,
  act_updated = 3,
  act_n_operation = 4,
  act_updated_state = 5,
  act_name = 6,
  act_type = 7,
};

struct TAccountColumn {
  TAccountColumnType columnType = TAccountColumnType::act_account_number;
  int32_t width = 0;
  bool operator==(const TAccountColumn&) const = default;
};

// The colour of an account's state cell for its age (blocks since its last change; 0 = changed
// by a pending operation), the yellow-to-green fade of ages 1 to 8.
QColor AccountAgeColour(uint32_t age);

class TAccountsGrid : public QObject {
 public:
  using TNotifyEvent = std::function<void(TAccountsGrid& sender)>;

  explicit TAccountsGrid(QObject* owner = nullptr);
  ~TAccountsGrid() override;

  // Binds the view (model, delegate, options), then InitGrid; nothing when unchanged.
  void SetDrawGrid(QTableView* grid);
  QTableView* DrawGrid() const { return grid_; }
  // The node whose notifications the grid follows (none: no notifications).
  void SetNode(const std::shared_ptr<TNode>& node);
  std::shared_ptr<TNode> Node() const;
  // The chain read for the accounts (none: the grid shows nothing); then InitGrid.
  void SetBank(TDNBank* bank);
  TDNBank* Bank() const { return bank_; }
  // The node's pending state; none reads the chain's accounts as they stand.
  void SetNodeSource(TGridNodeSource* source);

  void SetListAllAccounts(bool value);
  bool ListAllAccounts() const { return allAccounts_; }
  void SetMultiSelect(bool value);
  bool MultiSelect() const { return multiSelect_; }
  // Callers change the list and then call UpdateData.
  TOrderedCardinalList& AccountsList() { return accountsList_; }
  void UpdateData() { InitGrid(); }
  void InitGrid();
  void SetOnUpdated(TNotifyEvent handler) { onUpdated_ = std::move(handler); }

  int64_t AccountsBalance() const { return accountsBalance_; }
  int32_t AccountsCount() const { return accountsCount_; }
  const std::vector<TAccountColumn>& Columns() const { return columns_; }

  // Row 0 is the header: -1 for it and for rows without an account.
  int64_t AccountAtRow(int row) const;
  // Makes the row of account current; false when it is not shown (the nearest row is current).
  bool SelectAccountRow(uint32_t account);
  // The selected accounts (or the current row's) into list; their count.
  int GetSelectedAccounts(TOrderedCardinalList& list) const;

  // | count i32 | count × (type i32, width i32) | grid width i32 | grid height i32 |. The
  // columns first take the widths the user gave them in the view. Raises without a view.
  void SaveToStream(TStream& stream);
  void LoadFromStream(TStream& stream);

  // The pending pool changed: the view is repainted.
  void OnOperationsChanged();

  // The account as the pending state sees it (an empty account beyond the chain's end).
  TAccount ReadAccount(uint32_t account) const;
  uint32_t ChainBlocksCount() const;

 private:
  int RowCount() const;

  int64_t accountsBalance_ = 0;
  TOrderedCardinalList accountsList_;
  std::vector<TAccountColumn> columns_;
  QPointer<QTableView> grid_;
  std::unique_ptr<TNodeNotifyEvents> notify_;
  bool allAccounts_ = false;
  TNotifyEvent onUpdated_;
  int32_t accountsCount_ = 0;
  bool multiSelect_ = false;
  TDNBank* bank_ = nullptr;
  TGridNodeSource* source_ = nullptr;
  TAccountsGridModel* model_;

  friend class TAccountsGridModel;
};

// ---- Operations ----

// The block range that the operations explorer walks, newest first.
struct TGridBlockRange {
  int64_t first = 0;
  int64_t last = -1;  // below first: no block
  bool operator==(const TGridBlockRange&) const = default;
};

class TOperationsGrid : public QObject {
 public:
  static constexpr int kExplorerBlocks = 300;
  static constexpr int kHistoryDepth = 100;
  static constexpr int kHistoryMaxCount = 5000;

  explicit TOperationsGrid(QObject* owner = nullptr);
  ~TOperationsGrid() override;

  void SetDrawGrid(QTableView* grid);
  QTableView* DrawGrid() const { return grid_; }
  void SetNode(const std::shared_ptr<TNode>& node);
  std::shared_ptr<TNode> Node() const;
  void SetBank(TDNBank* bank);
  void SetNodeSource(TGridNodeSource* source);

  void SetAccountNumber(int64_t account);
  int64_t AccountNumber() const { return accountNumber_; }
  void SetPendingOperations(bool value);
  bool PendingOperations() const { return pendingOperations_; }
  void SetBlocks(int64_t first, int64_t last);
  void SetBlockStart(int64_t first) { blockStart_ = first; }
  void SetBlockEnd(int64_t last) { blockEnd_ = last; }
  int64_t BlockStart() const { return blockStart_; }
  int64_t BlockEnd() const { return blockEnd_; }
  void SetRequireAccount(bool value);

  virtual void UpdateData();
  void InitGrid();

  // The summaries shown; row r of the presenter (r ≥ 1) is entry r - 1.
  const std::vector<TOperationResume>& Resumes() const { return resumes_; }
  // The summary of the view's current row, or the empty summary.
  TOperationResume SelectedResume() const;
  // Shows the payload decoder, modally and owned by the view's window, on the current row's
  // summary; nothing without a current row.
  void OpenDecoderForSelection(TWalletKeys* wallet, TAppParams* params, TPrompts& prompts);

  // The operations explorer's range over a chain of blocksCount blocks for the stored bounds.
  static TGridBlockRange ExplorerRange(int64_t first, int64_t last, uint32_t blocksCount);

  void OnBlocksChanged();
  void OnOperationsChanged();

 private:
  void AddPendingResumes(const TDNOperationsComp& pending);
  void AddAccountResumes(uint32_t account, const TDNOperationsComp* pending);
  void AddBlockRangeResumes();
  bool PendingTouchesAccount() const;

  QPointer<QTableView> grid_;
  int64_t accountNumber_ = 0;
  std::vector<TOperationResume> resumes_;
  std::unique_ptr<TNodeNotifyEvents> notify_;
  bool pendingOperations_ = false;
  int64_t blockStart_ = -1;
  int64_t blockEnd_ = -1;
  bool requireAccount_ = false;
  TDNBank* bank_ = nullptr;
  TGridNodeSource* source_ = nullptr;
  TOperationsGridModel* model_;

  friend class TOperationsGridModel;
};

// ---- Blocks ----

struct TBlockChainData {
  uint32_t Block = 0;
  uint32_t Timestamp = 0;
  uint16_t BlockProtocolVersion = 0;
  uint16_t BlockProtocolAvailable = 0;
  int32_t OperationsCount = -1;
  int64_t Volume = -1;
  int64_t Reward = 0;
  int64_t Fee = 0;
  uint32_t Target = 0;
  int64_t HashRateKhs = 0;
  TRawBytes MinerPayload;
  TRawBytes PoW;
  TRawBytes SafeBoxHash;
  uint64_t AccumulatedWork = 0;
  double TimeAverage200 = 0;
  double TimeAverage150 = 0;
  double TimeAverage100 = 0;
  double TimeAverage75 = 0;
  double TimeAverage50 = 0;
  double TimeAverage25 = 0;
  double TimeAverage10 = 0;
};
using TBlockChainDataArray = std::vector<TBlockChainData>;

class TBlockChainGrid : public QObject {
 public:
  static constexpr int32_t kDefaultBlockLimit = 300;
  static constexpr int32_t kMaxBlockLimit = 500;

  explicit TBlockChainGrid(QObject* owner = nullptr);
  ~TBlockChainGrid() override;

  void SetDrawGrid(QTableView* grid);
  QTableView* DrawGrid() const { return grid_; }
  void SetNode(const std::shared_ptr<TNode>& node);
  std::shared_ptr<TNode> Node() const;
  void SetBank(TDNBank* bank);

  void SetBlocks(int64_t first, int64_t last);
  void SetBlockStart(int64_t first);
  void SetBlockEnd(int64_t last);
  void SetBlockLimit(int32_t limit);
  void SetHashRateWindow(int32_t window);
  void SetShowTimeAverages(bool value);
  int64_t BlockStart() const { return blockStart_; }
  int64_t BlockEnd() const { return blockEnd_; }
  int32_t BlockLimit() const { return blockLimit_; }
  int32_t HashRateWindow() const { return hashRateWindow_; }
  bool ShowTimeAverages() const { return showTimeAverages_; }

  virtual void UpdateData();
  void InitGrid();
  const TBlockChainDataArray& Rows() const { return rows_; }

  // Step 1 of an update: a last block below a set first block is cleared, then a last block
  // still below the first clears the first.
  static void NormaliseBounds(int64_t& first, int64_t& last);
  // The rows' range for the stored bounds on a chain of blocksCount (> 0) blocks; first beyond
  // the chain's last block is taken as none.
  static TGridBlockRange RowsRange(int64_t first, int64_t last, int32_t limit,
                                   uint32_t blocksCount);

  void OnNewBlock();

 private:
  TBlockChainData ReadRow(uint32_t block) const;

  TBlockChainDataArray rows_;
  int64_t blockStart_ = -1;
  int32_t blockLimit_ = kDefaultBlockLimit;
  int64_t blockEnd_ = -1;
  QPointer<QTableView> grid_;
  std::unique_ptr<TNodeNotifyEvents> notify_;
  int32_t hashRateWindow_ = 50;
  bool showTimeAverages_ = false;
  TDNBank* bank_ = nullptr;
  TBlockChainGridModel* model_;

  friend class TBlockChainGridModel;
};

// Shared by the grids and the payload decoder: a Unix time as local date and time text.
QString LocalDateTimeText(uint32_t unixTime);
