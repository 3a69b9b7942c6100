// TNetChainServing: the answers of this node to the three requests that a peer makes of its
// chain: GET BLOCKS (whole blocks), GET OPERATIONS BLOCK (sampled block headers) and GET SAFEBOX
// (a chunk of a stored account-state checkpoint). Each function reads the request's data part
// and tells the link what to do: send the answer, send an error frame, or disconnect the peer as
// a bad one. The link (TNetConnection) sends and disconnects; these functions touch only the
// chain, so they are tested on a chain without any network.
// Class functions; any thread. They take the chain's lock (through TDNBank's own calls) and the
// storage's, never a link's.
#pragma once

#include <cstdint>
#include <string>

#include "core/UBaseTypes.h"

class TDNBank;
class TStream;

struct TNetServeReply {
  enum class TKind : uint8_t {
    // Send data as the response with the request's id.
    rkAnswer,
    // Send an error frame (response, the request's operation and id) with errorCode and text.
    rkError,
    // Disconnect the peer with text; the link appends the frame header text and the data size.
    rkBadPeer,
    // Disconnect the peer with text as it stands.
    rkBadPeerPlain,
    // Send nothing (the reason was logged).
    rkNothing,
  };
  TKind kind = TKind::rkNothing;
  TRawBytes data;
  uint16_t errorCode = 0;
  std::string text;
};

class TNetChainServing {
 public:
  TNetChainServing() = delete;
  static constexpr const char* kSender = "TNetConnection";

  // | first u32 | last u32 | -> | count u32 | blocks first..last in network form |. A first
  // block at or past the chain's count is answered with count 0 and no block (an honest peer
  // that asks a block this node has not yet got is not a bad peer). The last block is clamped
  // to the chain's last.
  static TNetServeReply GetBlocks(TDNBank& bank, TStream& request);
  // | first u32 | last u32 | -> | count u32 | sampled headers in the header-only form |, the
  // first clamped up to the storage's first block and the last down to the chain's last.
  static TNetServeReply GetOperationsBlock(TDNBank& bank, TStream& request);
  // | block count u32 | safebox hash string | first u32 | last u32 | -> a chunk of the stored
  // checkpoint of exactly that block count.
  static TNetServeReply GetSafeBox(TDNBank& bank, TStream& request);
};
