// Host texts from peers, settings and callers: only numeric IPv4 (read back the same) and
// "localhost" parse, and the connect guard allows exactly the parsed 127.0.0.0/8 addresses.
#include <arpa/inet.h>
#include <strings.h>

#include "net/UBlockSocket.h"
#include "support/FuzzSupport.h"

std::vector<std::string> FuzzSeeds() {
  return {"127.0.0.1",  "localhost",   "LocalHost",       "10.0.0.1",   "127.1",
          "127.0.0.01", "example.com", "255.255.255.255", "127.0.0.1 ", ""};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitialiseOnce();
  const std::string text = FuzzBytes(data, size);
  in_addr address{};
  const bool parsed = TTCPBlockSocket::ParseIPv4(text, address);
  const bool isLocalhost =
      strcasecmp(text.c_str(), "localhost") == 0 && text.find('\0') == std::string::npos;
  if (parsed && !isLocalhost) {
    char back[INET_ADDRSTRLEN] = {};
    FUZZ_CHECK(inet_ntop(AF_INET, &address, back, sizeof(back)) != nullptr);
    FUZZ_CHECK(text == back);
  }
  const bool loopback = parsed && (ntohl(address.s_addr) >> 24) == 127;
  FUZZ_CHECK(TTCPBlockSocket::ConnectRefusal(text).empty() == loopback);
  return 0;
}
