// Peer-address texts typed by the user or kept in the settings: whatever parses is written back
// as a text that parses to the same hosts and ports, and no item has an empty host or port 0.
#include "net/UNodeServerAddressText.h"
#include "support/FuzzSupport.h"

std::vector<std::string> FuzzSeeds() {
  TNodeServerAddress first;
  first.Ip = "127.0.0.1";
  first.Port = 4005;
  TNodeServerAddress second;
  second.Ip = "localhost";
  second.Port = 4004;
  return {"",
          TNodeServerAddressText::ToText({first, second}),
          " ;;127.0.0.1:4005;localhost; ;127.0.0.2:0",
          "127.0.0.1:99999",
          "a:b:c",
          "\t127.0.0.1\n127.0.0.3:65535"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  const TNodeServerAddressArray parsed = TNodeServerAddressText::Parse(FuzzBytes(data, size));
  for (const TNodeServerAddress& address : parsed) {
    FUZZ_CHECK(!address.Ip.empty());
    FUZZ_CHECK(address.Port != 0);
  }
  const TNodeServerAddressArray again =
      TNodeServerAddressText::Parse(TNodeServerAddressText::ToText(parsed));
  FUZZ_CHECK(again.size() == parsed.size());
  for (size_t i = 0; i < parsed.size() && i < again.size(); ++i) {
    FUZZ_CHECK(again[i].Ip == parsed[i].Ip);
    FUZZ_CHECK(again[i].Port == parsed[i].Port);
  }
  return 0;
}
