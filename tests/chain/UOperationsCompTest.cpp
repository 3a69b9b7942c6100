#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chain/UOpTransaction.h"
#include "chain/UOperationTypes.h"
#include "chain/UOperationsComp.h"

namespace {

std::vector<std::string> Registered() {
  std::vector<std::string> names;
  for (int i = 0; i < TDNOperationsComp::RegisteredOperationClassCount(); ++i) {
    const TOperationClass* c = TDNOperationsComp::RegisteredOperationClass(i);
    names.push_back(std::to_string(c->opType) + " " + c->className);
  }
  return names;
}

TEST(TDNOperationsCompTest, RegistryInTypeOrderFilledOnce) {
  for (int i = 0; i < 3; ++i) RegisterOperationTypes();
  TDNOperationsComp::RegisterOperationClass(TOpTransaction::Class());
  TDNOperationsComp::RegisterOperationClass(TOpBuyAccount::Class());
  EXPECT_EQ(Registered(),
            (std::vector<std::string>{"1 TOpTransaction", "2 TOpChangeKey", "3 TOpRecoverFounds",
                                      "4 TOpListAccountForSale", "5 TOpDelistAccountForSale",
                                      "6 TOpBuyAccount", "7 TOpChangeKeySigned",
                                      "8 TOpChangeAccountInfo"}));

  EXPECT_EQ(TDNOperationsComp::IndexOfOperationClass(TOpTransaction::Class()), 0);
  EXPECT_EQ(TDNOperationsComp::IndexOfOperationClass(TOpBuyAccount::Class()), 5);
  const TOperationClass stranger{1, "TOpTransaction", nullptr};
  EXPECT_EQ(TDNOperationsComp::IndexOfOperationClass(stranger), -1);

  struct TCase {
    uint32_t type;
    const TOperationClass* expected;
  };
  for (const TCase& c : {TCase{1, &TOpTransaction::Class()}, TCase{6, &TOpBuyAccount::Class()},
                         TCase{0, nullptr}, TCase{9, nullptr}, TCase{0x101, nullptr},
                         TCase{0x106, nullptr}, TCase{0xFFFFFFFF, nullptr}}) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(TDNOperationsComp::OperationClassOfType(c.type), c.expected);
    EXPECT_EQ(TDNOperationsComp::IndexOfOpType(c.type),
              c.expected == nullptr ? -1 : TDNOperationsComp::IndexOfOperationClass(*c.expected));
  }
  EXPECT_EQ(TDNOperationsComp::RegisteredOperationClass(8), nullptr);
  EXPECT_EQ(TDNOperationsComp::RegisteredOperationClass(-1), nullptr);

  // The class makes blank objects of its own type.
  auto blank = TDNOperationsComp::OperationClassOfType(6)->createBlank();
  EXPECT_EQ(blank->OpType(), 6);
  EXPECT_EQ(std::string(blank->ClassName()), "TOpBuyAccount");
  EXPECT_NE(dynamic_cast<TOpBuyAccount*>(blank.get()), nullptr);
}

}  // namespace
