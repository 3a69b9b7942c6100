// The peer-address text of settings and of the peers dialog: host[:port] items separated by one
// character (";" as written), a missing or zero port meaning the node's default port 4004. The
// node's own address parser and the desktop dialogs both read and write it here. Pure functions;
// any thread.
#pragma once

#include <cstdint>
#include <string>

#include "net/UNetData.h"

class TNodeServerAddressText {
 public:
  static constexpr uint16_t kDefaultPort = 4004;

  // Reads every item of text in order. One item: the rest of the text without the blanks and
  // control characters around it (nothing left: the end); characters before the first host
  // character ('-', '.', '0'-'9', 'A'-'Z', '_', 'a'-'z') are dropped; the host is the run of host
  // characters, and a ':' after it starts the run of digits of the port; one more character (the
  // separator) is consumed. A missing or zero port becomes 4004. An item counts when its host is
  // not empty and its port, when given, is at most 65535.
  static TNodeServerAddressArray Parse(const std::string& text);
  // The items joined with ";", each the ip followed by ":" and the port when the port is not 0.
  static std::string ToText(const TNodeServerAddressArray& addresses);
  // One item as ToText writes it.
  static std::string ItemText(const TNodeServerAddress& address);
};
