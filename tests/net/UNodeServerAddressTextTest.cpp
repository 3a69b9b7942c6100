#include <gtest/gtest.h>

#include <string>

#include "net/UNodeServerAddressText.h"

namespace {

// Every parsed item as "ip:port", joined with "|", so a failure shows the whole list.
std::string Items(const TNodeServerAddressArray& addresses) {
  std::string text;
  for (const TNodeServerAddress& address : addresses) {
    if (!text.empty()) text += "|";
    text += address.Ip + ":" + std::to_string(address.Port);
  }
  return text;
}

TEST(TNodeServerAddressText, ParsesItemsWithTheirPortsAndTheDefaultPort) {
  struct TCase {
    const char* text;
    const char* items;
  };
  const TCase cases[] = {
      {"", ""},
      {" \t\r\n ", ""},
      // Leading blanks and separators, a port, a missing port, an empty item and port 0.
      {"  ;;host1:4005;host2;;host3:0", "host1:4005|host2:4004|host3:4004"},
      // Any one character separates; a line break with its blanks does as well.
      {"127.0.0.1:4010\n127.0.0.2 127.0.0.3,localhost",
       "127.0.0.1:4010|127.0.0.2:4004|"
       "127.0.0.3:4004|localhost:4004"},
      // Characters that no host holds are dropped before the host.
      {"@#127.0.0.9:1", "127.0.0.9:1"},
      {"127.0.0.1:65535;127.0.0.2:65536;127.0.0.3:0099999999999", "127.0.0.1:65535"},
      // A ':' without digits is a missing port; the character after it is the separator.
      {"127.0.0.1:x127.0.0.2", "127.0.0.1:4004|127.0.0.2:4004"},
      {";;;", ""},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Items(TNodeServerAddressText::Parse(c.text)), c.items) << "text: " << c.text;
  }
}

TEST(TNodeServerAddressText, WritesItemsJoinedBySemicolonsWithPortsNotZero) {
  TNodeServerAddressArray addresses(3);
  addresses[0].Ip = "127.0.0.1";
  addresses[0].Port = 4005;
  addresses[1].Ip = "localhost";
  addresses[1].Port = 0;
  addresses[2].Ip = "127.0.0.2";
  addresses[2].Port = 4004;
  EXPECT_EQ(TNodeServerAddressText::ToText(addresses), "127.0.0.1:4005;localhost;127.0.0.2:4004");
  EXPECT_EQ(TNodeServerAddressText::ToText({}), "");
  EXPECT_EQ(Items(TNodeServerAddressText::Parse(TNodeServerAddressText::ToText(addresses))),
            "127.0.0.1:4005|localhost:4004|127.0.0.2:4004");
}

}  // namespace
