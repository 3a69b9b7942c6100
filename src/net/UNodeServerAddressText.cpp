/*
 * Turns peer-address text into a list of hosts and ports and back. Parse calls ReadItem until the
 * text runs out; ReadItem moves a shared position forward and reports an unusable item by an empty
 * ip, which Parse leaves out. ToText joins the items again through ItemText.
 */
#include "net/UNodeServerAddressText.h"

#include <cstddef>

namespace {

bool IsHostCharacter(char c) {
  return c == '-' || c == '.' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
         (c >= 'a' && c <= 'z');
}

// The cast matters where char is signed: bytes from 128 up would be negative and pass as blanks.
bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

// Reads the item at position, moving it past the item's separator; false at the end of the
// text. address is filled when the item counts (its ip is empty otherwise).
bool ReadItem(const std::string& text, size_t& position, TNodeServerAddress& address) {
  size_t end = text.size();
  while (position < end && IsBlank(text[position])) ++position;
  while (end > position && IsBlank(text[end - 1])) --end;
  if (position >= end) return false;
  while (position < end && !IsHostCharacter(text[position])) ++position;
  const size_t hostStart = position;
  while (position < end && IsHostCharacter(text[position])) ++position;
  address = TNodeServerAddress();
  const std::string host = text.substr(hostStart, position - hostStart);
  uint32_t port = 0;
  bool portFits = true;
  if (position < end && text[position] == ':') {
    ++position;
    while (position < end && text[position] >= '0' && text[position] <= '9') {
      // Growth stops once the value exceeds 65535, so it stays at or below 655359 and cannot
      // overflow, while the remaining digits are still consumed.
      if (port <= 65535) port = port * 10 + static_cast<uint32_t>(text[position] - '0');
      ++position;
    }
    portFits = port <= 65535;
  }
  // At the end of the text this goes one past it; the next call then finds position >= end and
  // stops.
  ++position;  // the separator
  if (host.empty() || !portFits) return true;
  address.Ip = host;
  address.Port = port == 0 ? TNodeServerAddressText::kDefaultPort : static_cast<uint16_t>(port);
  return true;
}

}  // namespace

TNodeServerAddressArray TNodeServerAddressText::Parse(const std::string& text) {
  TNodeServerAddressArray addresses;
  size_t position = 0;
  TNodeServerAddress address;
  while (ReadItem(text, position, address)) {
    if (!address.Ip.empty()) addresses.push_back(address);
  }
  return addresses;
}

std::string TNodeServerAddressText::ItemText(const TNodeServerAddress& address) {
  if (address.Port == 0) return address.Ip;
  return address.Ip + ":" + std::to_string(address.Port);
}

std::string TNodeServerAddressText::ToText(const TNodeServerAddressArray& addresses) {
  std::string text;
  for (size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) text += ";";
    text += ItemText(addresses[i]);
  }
  return text;
}
