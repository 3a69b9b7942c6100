/*
 * Tests the grid presenters for accounts, operations and blocks by driving a real Qt table view
 * and reading back what its model shows. A test attaches a grid to the view, hands it the chain
 * from MainBank, sets a mode or range and then compares cells, colours and row counts with values
 * taken from the chain itself. Pending transfers come from a TTestNodeSource built on the same
 * bank, which also supplies stored history and records the requests for it. Range and colour rules
 * are also checked as plain functions, without a view. Grids number rows from 1 below a header row
 * 0, while the Qt model counts from 0, so the two differ by one throughout.
 */
#include <QAbstractItemModel>
#include <QColor>
#include <QTableView>
#include <memory>
#include <string>
#include <vector>

#include "app/AppTestSupport.h"
#include "app/GridTestSupport.h"
#include "app/UGridUtils.h"
#include "core/UAccountComp.h"
#include "core/UCrypto.h"
#include "core/USafeBox.h"
#include "core/USafeBoxTransaction.h"
#include "core/UStreams.h"
#include "support/TestSupport.h"

namespace {

using gridtest::MainBank;
using gridtest::TTestNodeSource;

// Reads one model cell as text so that every expectation is a string comparison. Roles that carry
// a colour (the foreground role and the user roles) come back as "#rrggbb", or "none" if the model
// gives no value; other roles use the plain text conversion.
std::string Cell(const QTableView& view, int modelRow, int column, int role = Qt::DisplayRole) {
  const QVariant value = view.model()->index(modelRow, column).data(role);
  // Colours need their own branch because "no colour set" must stay distinguishable from a real
  // colour; an invalid variant would otherwise turn into a default QColor.
  if (role == Qt::ForegroundRole || role >= Qt::UserRole) {
    return value.isValid() ? value.value<QColor>().name().toStdString() : "none";
  }
  return value.toString().toStdString();
}

// Uses the same "#rrggbb" form as Cell, so that expected and shown colours can be compared
// directly.
std::string Name(const QColor& colour) {
  return colour.name().toStdString();
}

// Members are built in declaration order: network profile, application, view. The constructor body
// runs last, so the bank is asked for with the production profile already in force. Keep that
// order when adding members.
class GridUtilsTest : public ::testing::Test {
 protected:
  GridUtilsTest() { MainBank(); }
  static TRawBytes Hexa(const std::string& hexa) { return TCrypto::HexaToRaw(hexa); }

  TScopedNetworkProfile production_{TNetworkProfile::Production()};
  // The application exists before the first widget.
  bool application_ = (TestApplication(), true);
  // Grids are locals of the test bodies and so are destroyed before this view, which they hold by
  // address.
  QTableView view_;
};

// ---------------------------------------------------------------- accounts

TEST_F(GridUtilsTest, AccountRowsInBothModesCountTheHeaderAsRowZero) {
  TDNBank& bank = MainBank();
  TAccountsGrid grid;
  grid.SetDrawGrid(&view_);
  grid.SetBank(&bank);
  grid.SetListAllAccounts(true);
  // The chain has 350 blocks with five accounts each, 350 * 5 = 1750, numbered 0 to 1749.
  const int64_t last = bank.AccountsCount();  // 1750 accounts
  ASSERT_EQ(last, 1750);
  EXPECT_EQ(view_.model()->rowCount(), 1750);  // no empty row
  EXPECT_EQ(grid.AccountsBalance(), bank.SafeBox().TotalBalance());

  struct TCase {
    int row;
    int64_t account;
  };
  // In this mode the account is the row minus one: row 8 gives account 7 and row 1750 gives 1749.
  // The header, negative rows and rows past the end give -1.
  for (const TCase& c :
       std::vector<TCase>{{-1, -1}, {0, -1}, {1, 0}, {8, 7}, {1750, 1749}, {1751, -1}}) {
    EXPECT_EQ(grid.AccountAtRow(c.row), c.account) << "all accounts, row " << c.row;
  }
  // The argument is an account number, not a row. An account past the end is reported as not
  // found, yet the selection still moves to the nearest row, the last one.
  EXPECT_TRUE(grid.SelectAccountRow(7));
  EXPECT_EQ(view_.currentIndex().row(), 7);  // presenter row 8
  EXPECT_FALSE(grid.SelectAccountRow(1750));
  EXPECT_EQ(view_.currentIndex().row(), 1749);  // the last row

  grid.SetListAllAccounts(false);
  // The numbers go in unsorted and come out as rows 3, 10, 20, since the list keeps itself in
  // ascending order.
  for (uint32_t n : {20u, 3u, 10u}) grid.AccountsList().Add(n);
  grid.UpdateData();
  EXPECT_EQ(view_.model()->rowCount(), 3);
  EXPECT_EQ(grid.AccountsBalance(), static_cast<int64_t>(bank.SafeBox().Account(3).balance +
                                                         bank.SafeBox().Account(10).balance +
                                                         bank.SafeBox().Account(20).balance));
  for (const TCase& c : std::vector<TCase>{{0, -1}, {1, 3}, {2, 10}, {3, 20}, {4, -1}}) {
    EXPECT_EQ(grid.AccountAtRow(c.row), c.account) << "list, row " << c.row;
  }
  struct TSelect {
    uint32_t account;
    bool found;
    int modelRow;
  };
  // A missing account selects the row where it would be inserted, limited to the last row: 15
  // falls between 10 and 20 and lands on model row 2, 0 lands on row 0, and 99 lands on row 2. The
  // order of the cases matters, because the last one leaves account 20 current for the selection
  // check below.
  for (const TSelect& c : std::vector<TSelect>{
           {10, true, 1}, {3, true, 0}, {15, false, 2}, {0, false, 0}, {99, false, 2}}) {
    EXPECT_EQ(grid.SelectAccountRow(c.account), c.found) << c.account;
    EXPECT_EQ(view_.currentIndex().row(), c.modelRow) << c.account;
  }
  TOrderedCardinalList selected;
  EXPECT_EQ(grid.GetSelectedAccounts(selected), 1);
  EXPECT_EQ(selected.Get(0), 20u);

  // Without a bank the grid must still answer: nothing is found, even for an account that is in
  // the list, and the balance is 0.
  grid.SetBank(nullptr);
  EXPECT_FALSE(grid.SelectAccountRow(3));
  EXPECT_EQ(grid.AccountsBalance(), 0);
}

TEST_F(GridUtilsTest, AccountCellsShowThePendingStateWithItsColours) {
  TDNBank& bank = MainBank();
  TTestNodeSource source(bank);
  TECPrivateKey key;
  premined::LoadKey(key, 1);
  // The sender is looked up by key because the transfer has to be signed by the key that owns the
  // account.
  const uint32_t sender = gridtest::AccountOfKey(bank, key, 100000);
  source.AddTransfer(sender, key, 7, 12345, 0);

  // Declared after the source, so the grid is destroyed first and never outlives the source it
  // points to.
  TAccountsGrid grid;
  grid.SetDrawGrid(&view_);
  grid.SetBank(&bank);
  grid.SetNodeSource(&source);
  grid.SetListAllAccounts(true);
  ASSERT_EQ(view_.model()->columnCount(), 5);
  EXPECT_EQ(view_.model()->headerData(0, Qt::Horizontal).toString().toStdString(), "Account N.");

  // Account 7 was changed by the pending transfer: blue balance in parentheses, orange state.
  const TAccount pending = source.Pending().SafeBoxTransaction()->Account(7);
  EXPECT_EQ(Cell(view_, 7, 0), "7-94");
  EXPECT_EQ(Cell(view_, 7, 2), "(" + TAccountComp::FormatMoney(pending.balance) + ")");
  EXPECT_EQ(Cell(view_, 7, 2, Qt::ForegroundRole), Name(TGridColours::Blue()));
  // The state column has no display text; its colour travels in a user role, which is why the text
  // is expected to be empty.
  EXPECT_EQ(Cell(view_, 7, 4, Qt::UserRole + 1), "#ff8000");
  EXPECT_EQ(Cell(view_, 7, 4), "");
  // The transfer exists only in the pending state: the bank's own balance is still lower by the
  // 12345 units sent.
  EXPECT_EQ(pending.balance, bank.SafeBox().Account(7).balance + 12345);

  // Account 0 has not changed for over 300 blocks: green money text, green state.
  EXPECT_EQ(Cell(view_, 0, 0), "0-10");
  EXPECT_EQ(Cell(view_, 0, 2), TAccountComp::FormatMoney(bank.SafeBox().Account(0).balance));
  // The expected colour follows the balance, since a zero balance is drawn grey instead of green.
  EXPECT_EQ(Cell(view_, 0, 2, Qt::ForegroundRole),
            Name(bank.SafeBox().Account(0).balance == 0 ? TGridColours::GreyText()
                                                        : TGridColours::Green()));
  EXPECT_EQ(Cell(view_, 0, 4, Qt::UserRole + 1), "#008000");
  // An account of the last blocks is still locked as a new account: red.
  EXPECT_EQ(Cell(view_, 1749, 4, Qt::UserRole + 1), "#ff0000");

  // Ages 1 to 8 fade from light yellow to green in whole steps.
  const std::vector<std::string> fade = {"#fdfa73", "#d9e963", "#b5d853", "#91c743",
                                         "#6db633", "#49a523", "#259413", "#018303"};
  // Each step takes 36 from red, 17 from green and 16 from blue. Age 2 is 253-36, 250-17, 115-16 =
  // 217, 233, 99, which is #d9e963. From age 9 the settled green applies, which is not one more
  // step of the fade.
  for (uint32_t age = 1; age <= 8; ++age) {
    EXPECT_EQ(Name(AccountAgeColour(age)), fade[age - 1]) << age;
  }
  EXPECT_EQ(Name(AccountAgeColour(9)), "#008000");
}

TEST_F(GridUtilsTest, LayoutStreamRoundTripsAndRefusesBadCounts) {
  TAccountsGrid grid;
  grid.SetDrawGrid(&view_);
  view_.resize(400, 300);
  view_.setColumnWidth(1, 120);
  TMemoryStream stream;
  grid.SaveToStream(stream);
  // The layout is a run of little-endian 32-bit integers: the column count, a type and width pair
  // for each column, then the view's width and height. 78000000 is the 120 set above, 90010000 is
  // 400 and 2C010000 is 300. Saved layouts depend on these type numbers, so renumbering the enum
  // would break them.
  EXPECT_EQ(TCrypto::ToHexaString(stream.Bytes()),
            "05000000"
            "0000000046000000"
            "0600000078000000"
            "0200000046000000"
            "0400000032000000"
            "0500000032000000"
            "90010000"
            "2C010000");

  // The width was changed on the view only; by now it has reached the grid's own column list.
  EXPECT_EQ(grid.Columns()[1].width, 120);

  QTableView other;
  TAccountsGrid loaded;
  loaded.SetDrawGrid(&other);
  // Saving leaves the position behind the written data, so the stream is rewound before it is
  // read.
  stream.SetPosition(0);
  loaded.LoadFromStream(stream);
  const std::vector<TAccountColumn> expected = {{TAccountColumnType::act_account_number, 70},
                                                {TAccountColumnType::act_name, 120},
                                                {TAccountColumnType::act_balance, 70},
                                                {TAccountColumnType::act_n_operation, 50},
                                                {TAccountColumnType::act_updated_state, 50}};
  EXPECT_EQ(loaded.Columns(), expected);
  EXPECT_EQ(other.width(), 400);
  EXPECT_EQ(other.height(), 300);

  struct TCase {
    const char* name;
    std::string hexa;
    std::vector<TAccountColumn> columns;
  };
  const std::vector<TAccountColumn> defaults = TAccountsGrid().Columns();
  // A count that is zero, negative, cut short or larger than the data leaves the default columns
  // untouched. An unknown type (0C, 12) becomes the account number column but keeps its width of
  // 40. The key column case ends right after its pair, so the missing view size does not
  // invalidate the columns.
  for (const TCase& c : std::vector<TCase>{{"count 0", "00000000", defaults},
                                           {"negative count", "FFFFFFFF", defaults},
                                           {"short count", "0100", defaults},
                                           {"count beyond the data", "0300000001000000", defaults},
                                           {"unknown type",
                                            "010000000C000000280000009001000064000000",
                                            {{TAccountColumnType::act_account_number, 40}}},
                                           {"key column",
                                            "010000000100000050000000",
                                            {{TAccountColumnType::act_account_key, 80}}}}) {
    // No view is attached here, so loading has to work on the column list alone.
    TAccountsGrid target;
    TMemoryStream input(Hexa(c.hexa));
    target.LoadFromStream(input);
    EXPECT_EQ(target.Columns(), c.columns) << c.name;
  }
}

// ---------------------------------------------------------------- operations

TEST_F(GridUtilsTest, OperationsGridModesAndColours) {
  TDNBank& bank = MainBank();
  TTestNodeSource source(bank);
  TECPrivateKey key;
  premined::LoadKey(key, 2);
  const uint32_t sender = gridtest::AccountOfKey(bank, key, 100000);
  const uint32_t target = 11;
  // Amounts and fees are in units of 1/10000: 25000 shows as 2.5000 and the fee of 3 as 0.0003.
  source.AddTransfer(sender, key, target, 25000, 3, TRawBytes("hello"));
  source.AddTransfer(sender, key, target, 100, 0);

  TOperationsGrid grid;
  grid.SetDrawGrid(&view_);
  grid.SetBank(&bank);
  grid.SetNodeSource(&source);
  ASSERT_EQ(view_.model()->columnCount(), 8);

  // Pending mode: newest first, positions from the pending block, balance pending and blue.
  grid.SetPendingOperations(true);
  EXPECT_EQ(grid.AccountNumber(), -1);
  ASSERT_EQ(view_.model()->rowCount(), 2);
  // Both pending rows show this same figure, the sender's balance after all pending transfers, not
  // a running balance for each row.
  const int64_t senderPending =
      static_cast<int64_t>(source.Pending().SafeBoxTransaction()->Account(sender).balance);
  struct TRow {
    std::string time, block, account, amount, amountColour, fee, balance, balanceColour, payload;
  };
  const std::string bankBlocks = std::to_string(bank.BlocksCount());
  const std::string balanceText = "(" + TAccountComp::FormatMoney(senderPending) + ")";
  const std::vector<TRow> pendingRows = {
      {"(Pending)", bankBlocks + "/2", TAccountComp::AccountNumberToText(sender), "-0.0100",
       "#ff0000", "0.0000", balanceText, "#0000ff", ""},
      {"(Pending)", bankBlocks + "/1", TAccountComp::AccountNumberToText(sender), "-2.5000",
       "#ff0000", "-0.0003", balanceText, "#0000ff", "hello"}};
  for (int r = 0; r < 2; ++r) {
    const TRow& e = pendingRows[static_cast<size_t>(r)];
    EXPECT_EQ(Cell(view_, r, 0), e.time) << r;
    EXPECT_EQ(Cell(view_, r, 1), e.block) << r;
    EXPECT_EQ(Cell(view_, r, 2), e.account) << r;
    EXPECT_EQ(Cell(view_, r, 4), e.amount) << r;
    EXPECT_EQ(Cell(view_, r, 4, Qt::ForegroundRole), e.amountColour) << r;
    EXPECT_EQ(Cell(view_, r, 5), e.fee) << r;
    EXPECT_EQ(Cell(view_, r, 6), e.balance) << r;
    EXPECT_EQ(Cell(view_, r, 6, Qt::ForegroundRole), e.balanceColour) << r;
    EXPECT_EQ(Cell(view_, r, 7), e.payload) << r;
  }
  EXPECT_EQ(Cell(view_, 0, 5, Qt::ForegroundRole), Name(TGridColours::GreyText()));

  // Account mode: the receiver's pending rows (grey: not its own operations), then its history.
  TOperationResume stored;
  stored.valid = true;
  stored.block = 40;
  stored.time = 1500000000;
  stored.account = target;
  stored.signer_account = target;
  stored.optxt = "stored";
  source.history = {stored};
  // Forget earlier requests, so that the check below proves that changing the account asks for
  // history exactly once.
  source.calls.clear();
  // Choosing an account also switches pending mode off. The same transfers now appear from the
  // receiver's side, so the amounts turn positive and green.
  grid.SetAccountNumber(target);
  EXPECT_FALSE(grid.PendingOperations());
  ASSERT_EQ(view_.model()->rowCount(), 3);
  EXPECT_EQ(Cell(view_, 0, 1), bankBlocks + "/2");
  EXPECT_EQ(Cell(view_, 0, 4), "0.0100");
  EXPECT_EQ(Cell(view_, 0, 4, Qt::ForegroundRole), "#008000");
  EXPECT_EQ(Cell(view_, 0, 2, Qt::ForegroundRole), Name(TGridColours::GreyText()));
  EXPECT_EQ(Cell(view_, 1, 1), bankBlocks + "/1");
  EXPECT_EQ(Cell(view_, 2, 3), "stored");
  EXPECT_EQ(Cell(view_, 2, 1), "40");
  EXPECT_EQ(source.calls, (std::vector<TTestNodeSource::TCall>{{target, 100, 0, 5000}}));

  // Block range: blocks 5 down to 0, each a reward row and then its operations.
  grid.SetBlocks(10, 5);
  EXPECT_EQ(grid.BlockStart(), -1);
  EXPECT_EQ(grid.AccountNumber(), -1);
  std::vector<std::string> expected;
  // The decrement inside the condition lets an unsigned counter run 5, 4, 3, 2, 1, 0 and stop
  // without wrapping into the body.
  for (uint32_t number = 6; number-- > 0;) {
    TDNOperationsComp block(nullptr);
    ASSERT_TRUE(bank.LoadBlock(block, number));
    // A reward row names the first of the block's five accounts, so block 3 gives account 15, and
    // its balance column holds the reward plus the fees.
    expected.push_back(std::to_string(number) + "|Blockchain reward|" +
                       TAccountComp::AccountNumberToText(number * 5) + "|" +
                       TAccountComp::FormatMoney(static_cast<int64_t>(
                           block.OperationBlock().reward + block.OperationBlock().fee)));
    for (int i = block.Count(); i-- > 0;) {
      expected.push_back(std::to_string(number) + "/" + std::to_string(i + 1));
    }
  }
  std::vector<std::string> shown;
  for (int r = 0; r < view_.model()->rowCount(); ++r) {
    // Reward rows are compared on block, text, account and balance; operation rows only on their
    // block and position.
    shown.push_back(Cell(view_, r, 3) == "Blockchain reward"
                        ? Cell(view_, r, 1) + "|" + Cell(view_, r, 3) + "|" + Cell(view_, r, 2) +
                              "|" + Cell(view_, r, 6)
                        : Cell(view_, r, 1));
  }
  EXPECT_EQ(shown, expected);

  // Require account without one: nothing.
  grid.SetRequireAccount(true);
  EXPECT_EQ(view_.model()->rowCount(), 0);
}

TEST_F(GridUtilsTest, OperationsExplorerRangeFollowsTheChain) {
  struct TCase {
    int64_t first, last;
    uint32_t blocks;
    TGridBlockRange range;
  };
  // With no bounds the range reaches back 300 blocks from the last one: 349 - 300 = 49, inclusive
  // at both ends, and stops at 0 on a shorter chain. An empty chain gives 0 to -1, where the end
  // below the start means no blocks.
  for (const TCase& c : std::vector<TCase>{{-1, -1, 350, {49, 349}},
                                           {-1, -1, 200, {0, 199}},
                                           {-1, 5, 350, {0, 5}},
                                           {100, 2000, 350, {100, 349}},
                                           {-5, 10, 350, {0, 10}},
                                           {-1, -1, 0, {0, -1}}}) {
    EXPECT_EQ(TOperationsGrid::ExplorerRange(c.first, c.last, c.blocks), c.range)
        << c.first << " " << c.last << " " << c.blocks;
  }

  // Last beyond the chain: the range ends at the chain's last block.
  TOperationsGrid grid;
  grid.SetDrawGrid(&view_);
  grid.SetBank(&MainBank());
  grid.SetBlocks(347, 5000);
  // A block number without "/position" marks the reward row, which comes first for each block.
  EXPECT_EQ(Cell(view_, 0, 1), "349");
  EXPECT_EQ(grid.Resumes().back().block, 347u);
}

// ---------------------------------------------------------------- blocks

TEST_F(GridUtilsTest, BlockGridRangesAsPureFunctions) {
  struct TBounds {
    int64_t first, last, wantFirst, wantLast;
  };
  // Bounds are corrected in place. Only a start above a given end changes anything: the end
  // becomes -1, meaning open. Equal bounds are a valid range of one block.
  for (const TBounds& c : std::vector<TBounds>{
           {10, 5, 10, -1}, {-1, 5, -1, 5}, {3, 9, 3, 9}, {-1, -1, -1, -1}, {7, 7, 7, 7}}) {
    int64_t first = c.first;
    int64_t last = c.last;
    TBlockChainGrid::NormaliseBounds(first, last);
    EXPECT_EQ(first, c.wantFirst) << c.first << " " << c.last;
    EXPECT_EQ(last, c.wantLast) << c.first << " " << c.last;
  }
  struct TCase {
    int64_t first, last;
    int32_t limit;
    uint32_t blocks;
    TGridBlockRange range;
  };
  // An open end counts up from the start: 0 with a limit of 300 gives 0 to 299, and 900 is cut at
  // the chain's end, 999. A start beyond the chain is treated as open and shows the newest blocks,
  // 1000 - 300 = 700 to 999. With only an end, the range counts back: 50 with a limit of 10 gives
  // 41 to 50.
  for (const TCase& c : std::vector<TCase>{{0, -1, 300, 1000, {0, 299}},
                                           {2000, -1, 300, 1000, {700, 999}},
                                           {-1, -1, 300, 1000, {700, 999}},
                                           {-1, -1, 300, 100, {0, 99}},
                                           {900, -1, 300, 1000, {900, 999}},
                                           {10, 20, 300, 1000, {10, 20}},
                                           {-1, 50, 10, 1000, {41, 50}},
                                           {-1, -1, 1, 1, {0, 0}}}) {
    EXPECT_EQ(TBlockChainGrid::RowsRange(c.first, c.last, c.limit, c.blocks), c.range)
        << c.first << " " << c.last << " " << c.limit << " " << c.blocks;
  }
}

TEST_F(GridUtilsTest, BlockGridReadsTheChain) {
  TDNBank& bank = MainBank();
  TBlockChainGrid grid;
  grid.SetDrawGrid(&view_);
  grid.SetBank(&bank);
  ASSERT_EQ(grid.Rows().size(), 300u);  // blocks 349 down to 50
  EXPECT_EQ(view_.model()->rowCount(), 300);
  EXPECT_EQ(view_.model()->columnCount(), 12);
  EXPECT_EQ(grid.Rows().front().Block, 349u);
  EXPECT_EQ(grid.Rows().back().Block, 50u);

  // The block with the most operations among those shown.
  size_t best = 0;
  // Rows run from newest to oldest and the comparison is strict, so the newest block wins a tie.
  for (size_t i = 0; i < grid.Rows().size(); ++i) {
    if (grid.Rows()[i].OperationsCount > grid.Rows()[best].OperationsCount) best = i;
  }
  // This refers into the grid's own row list, so it must not be used after the setters further
  // down rebuild the rows.
  const TBlockChainData& row = grid.Rows()[best];
  // Expected values come from the stored block and from the safe box, not from the grid, so a
  // mistake in filling the rows cannot hide itself.
  TDNOperationsComp block(nullptr);
  ASSERT_TRUE(bank.LoadBlock(block, row.Block));
  ASSERT_GT(block.Count(), 0);
  const TBlockAccount account = bank.SafeBox().Block(row.Block);
  EXPECT_EQ(row.OperationsCount, block.Count());
  EXPECT_EQ(row.Volume, block.OperationsHashTree().TotalAmount() +
                            static_cast<int64_t>(block.OperationsHashTree().TotalFee()));
  EXPECT_EQ(row.Reward, static_cast<int64_t>(account.blockchainInfo.reward));
  EXPECT_EQ(row.PoW, account.blockchainInfo.proof_of_work);
  EXPECT_EQ(row.AccumulatedWork, account.accumulatedWork);
  const int r = static_cast<int>(best);
  EXPECT_EQ(Cell(view_, r, 0), std::to_string(row.Block));
  EXPECT_EQ(Cell(view_, r, 2), std::to_string(block.Count()));
  EXPECT_EQ(Cell(view_, r, 4), TAccountComp::FormatMoney(row.Reward));
  EXPECT_EQ(Cell(view_, r, 4, Qt::ForegroundRole), "#008000");
  EXPECT_EQ(Cell(view_, r, 9), TCrypto::ToHexaString(account.blockchainInfo.proof_of_work));
  char target[16];
  // The target is shown as eight upper-case hexadecimal digits, padded with zeros.
  std::snprintf(target, sizeof target, "%08X", account.blockchainInfo.compact_target);
  EXPECT_EQ(Cell(view_, r, 6), target);

  // First 0 and a limit of 10: blocks 9 down to 0; with time averages three more columns.
  grid.SetBlockLimit(10);
  grid.SetBlocks(0, -1);
  ASSERT_EQ(grid.Rows().size(), 10u);
  EXPECT_EQ(grid.Rows().front().Block, 9u);
  grid.SetShowTimeAverages(true);
  EXPECT_EQ(view_.model()->columnCount(), 15);
  EXPECT_EQ(view_.model()->headerData(14, Qt::Horizontal).toString().toStdString(), "Time average");
  // Values above the maximum are reduced rather than refused: the block limit stops at 300 and the
  // hash rate window at 1000.
  grid.SetBlockLimit(900);
  EXPECT_EQ(grid.BlockLimit(), 300);
  grid.SetHashRateWindow(5000);
  EXPECT_EQ(grid.HashRateWindow(), 1000);
}

}  // namespace
