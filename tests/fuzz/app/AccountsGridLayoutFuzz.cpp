// The accounts grid's layout as the parameter file holds it: whatever the bytes, reading never
// crashes, and it either changes nothing or gives between 1 and size / 8 columns of known types.
#include "app/UGridUtils.h"
#include "core/UCrypto.h"
#include "core/UStreams.h"
#include "support/FuzzSupport.h"

std::vector<std::string> FuzzSeeds() {
  const auto hexa = [](const char* text) { return TCrypto::HexaToRaw(text); };
  return {"",
          hexa("00000000"),
          hexa("FFFFFFFF"),
          hexa("010000000C000000280000009001000064000000"),
          hexa("0200000001000000500000000600000078000000"),
          hexa("FFFFFF7F00000000")};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  // One grid for every input: a grid starts a notification thread.
  static TAccountsGrid* const grid = new TAccountsGrid();
  static const std::vector<TAccountColumn> defaults = grid->Columns();
  TMemoryStream reset(
      TCrypto::HexaToRaw("05000000000000004600000006000000"
                         "6E000000020000004600000004000000"
                         "320000000500000032000000"));
  grid->LoadFromStream(reset);
  FUZZ_CHECK(grid->Columns() == defaults);
  TMemoryStream stream(FuzzBytes(data, size));
  grid->LoadFromStream(stream);
  const auto& columns = grid->Columns();
  FUZZ_CHECK(!columns.empty());
  FUZZ_CHECK(columns == defaults || columns.size() <= size / 8);
  for (const TAccountColumn& column : columns) {
    FUZZ_CHECK(static_cast<int>(column.columnType) <= 7);
  }
  return 0;
}
