// The data parts of the peer-to-peer messages: one class per payload, each with its writer and
// its reader side by side and the layout as a table. All integers are little-endian; "string" is
// a 16-bit length and the bytes. Payloads that carry whole blocks or operations write and read
// only their own framing: the block and operation bytes come and go through the callbacks below,
// into which the chain's block and operation streams plug. Counts read from a peer never size
// memory: items are read one by one and reading stops at the first that is missing.
// Stateless class functions: any thread, each call touching only its own arguments.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/UAccounts.h"
#include "core/UBaseTypes.h"
#include "core/USafeBoxStream.h"

class TStream;
class TECPrivateKey;

// ---- Pluggable block and operation forms ----

// Reads one block in network form at the stream's position (the chain's block stream); false with
// the reader's error text.
using TNetBlockReader = std::function<bool(TStream& stream, std::string& errors)>;
// Writes block number blockNumber in whole network form; false when that block cannot be had.
using TNetBlockWriter = std::function<bool(uint32_t blockNumber, TStream& stream)>;
// Reads one block header at the stream's position; false with the reader's error text. The
// header-only form below is the default; the chain's block reader may stand in for it.
using TNetHeaderReader =
    std::function<bool(TStream& stream, TOperationBlock& header, std::string& errors)>;
// Reads the body, in network form, of one operation of the given type at the stream's position;
// false when there is no operation class of that type or the body cannot be read.
using TNetOperationReader = std::function<bool(uint8_t operationType, TStream& stream)>;

// One operation as it travels: its type (1 to 8) and its body in network form.
struct TNetOperationForm {
  uint8_t type = 0;
  TRawBytes body;
};

// ---- The header-only block form ----

// A block header alone, the form HELLO and GET OPERATIONS BLOCK carry. Written in format 3;
// format 1 (the older form without the protocol numbers) is read too.
//   | width | field                                                      |
//   |     1 | format byte: 3 (1 = older form, without the next two)     |
//   |     2 | protocol_version                                           |
//   |     2 | protocol_available                                         |
//   |     4 | block                                                      |
//   |   str | account_key: string holding the key's raw form             |
//   |     8 | reward                                                     |
//   |     8 | fee                                                        |
//   |     4 | timestamp                                                  |
//   |     4 | compact_target                                             |
//   |     4 | nonce                                                      |
//   |   str | block_payload                                              |
//   |   str | initial_safe_box_hash                                      |
//   |   str | operations_hash                                            |
//   |   str | proof_of_work                                              |
class TNetBlockHeaderForm {
 public:
  TNetBlockHeaderForm() = delete;
  static void Write(TStream& stream, const TOperationBlock& header);
  // False, with "Invalid protocol structure. Check application version!" when a field is
  // missing, or "Invalid value in protocol header! Found:<n> - Check if your application version
  // is Ok" for a format byte that is not a header-only form; the header is then reset.
  static bool Read(TStream& stream, TOperationBlock& header, std::string& errors);
};

// ---- ERROR and every frame with a non-zero error code ----

//   | width | field       |
//   |   str | error text  |
class TNetErrorPayload {
 public:
  TNetErrorPayload() = delete;
  static void Write(TStream& stream, const std::string& errorText);
  static bool Read(TStream& stream, std::string& errorText);

  // The texts that go with the three error codes.
  // "Your IP is blacklisted:" + ip:port (code 2).
  static std::string BlacklistedText(const std::string& addressText);
  // "Operations of block:" + n + " not found" (code 17, GET BLOCKS).
  static std::string BlockOperationsNotFoundText(uint32_t block);
  // "Block:" + n + " not found" (code 17, GET OPERATIONS BLOCK).
  static std::string BlockNotFoundText(uint32_t block);
  // "ERROR DEV 20170522-1 block:" + n (code 17, GET OPERATIONS BLOCK).
  static std::string BlockHeaderNotWrittenText(uint32_t block);
  // "Safebox for block " + n + " not found" (code 32).
  static std::string SafeboxNotFoundText(uint32_t blocksCount);
};

// ---- HELLO, request and response ----

struct TNetHelloAddress {
  std::string ip;
  uint16_t port = 0;
  // The sender's last successful contact with the address, UTC Unix seconds.
  uint32_t lastSeen = 0;

  bool operator==(const TNetHelloAddress&) const = default;
};

struct TNetHelloData {
  // 0 when the sender's server is not active.
  uint16_t listeningPort = 0;
  TECDSA_Public nodeKey;
  // The sender's UTC Unix seconds.
  uint32_t time = 0;
  TOperationBlock lastBlockHeader;
  // Set when the address count was there (older peers end after the header).
  bool hasAddressList = false;
  // The count as the sender gave it, and how many addresses were read whole.
  uint32_t addressCount = 0;
  uint32_t addressesRead = 0;
  // The first addresses read (at most kHelloAddressesKept); the writer sends at most as many.
  std::vector<TNetHelloAddress> addresses;
  bool hasVersionText = false;
  std::string versionText;
  bool hasWork = false;
  uint64_t work = 0;

  bool operator==(const TNetHelloData&) const = default;
};

// How far a HELLO could be read; the fields before the failing one are filled.
enum class TNetHelloRead : uint8_t { hrComplete, hrNoPort, hrNoNodeKey, hrNoTime, hrBadHeader };

//   | width | field                                                             |
//   |     2 | listening port, 0 when the server is not active                   |
//   |   str | node public key: string holding the key's raw form                |
//   |     4 | time, UTC Unix seconds                                            |
//   |   hdr | last block header in the header-only block form                   |
//   |     4 | address count n (at most 10 sent)                                 |
//   |  each | ip string, port (2), last seen (4)                                |
//   |   str | client version text ("1.1.2lL")                                   |
//   |     8 | accumulated work                                                  |
// The address list is read only when at least 4 bytes follow the header, the version when a
// string can be read after the list, the work when at least 8 bytes follow the version. An
// address cut short ends the payload there (no version, no work).
class TNetHelloPayload {
 public:
  TNetHelloPayload() = delete;
  static constexpr size_t kHelloAddressesKept = 10;

  // AppVersionText followed by "l" and "L".
  static std::string ClientVersionText();
  // Writes every field; at most kHelloAddressesKept addresses, the count being what was written.
  static void Write(TStream& stream, const TNetHelloData& hello);
  // Reads from the stream's position, the block header with readHeader (the header-only form
  // when none is given). headerErrors holds the header reader's text on hrBadHeader.
  static TNetHelloRead Read(TStream& stream, TNetHelloData& hello, std::string& headerErrors,
                            const TNetHeaderReader& readHeader = nullptr);
};

// ---- GET BLOCKS and GET OPERATIONS BLOCK requests ----

struct TNetBlockRange {
  uint32_t firstBlock = 0;
  uint32_t lastBlock = 0;

  bool operator==(const TNetBlockRange&) const = default;
};

//   | width | field                     |
//   |     4 | first block (inclusive)   |
//   |     4 | last block (inclusive)    |
class TNetBlockRangePayload {
 public:
  TNetBlockRangePayload() = delete;
  static void Write(TStream& stream, const TNetBlockRange& range);
  // False when fewer than 8 bytes remain (nothing is consumed).
  static bool Read(TStream& stream, TNetBlockRange& range);
};

// ---- GET OPERATIONS BLOCK response ----

//   | width | field                                          |
//   |     4 | count n                                        |
//   |  each | a block header in the header-only block form   |
class TNetOperationsBlockAnswer {
 public:
  TNetOperationsBlockAnswer() = delete;
  // The sampled block numbers of a range: first, first + step, ... while not above last, with
  // step = (last - first) div 10 + 1; empty when last is below first.
  static std::vector<uint32_t> SampleBlockNumbers(uint32_t firstBlock, uint32_t lastBlock);
  static void Write(TStream& stream, const std::vector<TOperationBlock>& headers);
  // False when the count is missing. A header that cannot be read (with readHeader, the
  // header-only form when none is given) ends the reading with errors "Error reading
  // OperationBlock from received stream <i>/<n>: <reader's text>"; the headers read before it
  // are kept and the result is still true.
  static bool Read(TStream& stream, std::vector<TOperationBlock>& headers, std::string& errors,
                   const TNetHeaderReader& readHeader = nullptr);
};

// ---- GET BLOCKS response ----

//   | width | field                                        |
//   |     4 | count n                                      |
//   |  each | a whole block in network form (the chain's)   |
class TNetGetBlocksAnswer {
 public:
  TNetGetBlocksAnswer() = delete;
  // The data part stops growing once it passes this size.
  static constexpr int64_t kMaxAnswerSize = 2097152;
  // Writes the count and blocks first..last in ascending order. Once the data part exceeds
  // kMaxAnswerSize no more blocks follow (the block that crossed it is kept) and the count is
  // rewritten to the blocks written. False, with failedBlock, when writeBlock could not give a
  // block: the stream then holds a partial answer that must not be sent.
  static bool Write(TStream& stream, uint32_t firstBlock, uint32_t lastBlock,
                    const TNetBlockWriter& writeBlock, uint32_t& blocksWritten,
                    uint32_t& failedBlock);
  // Reads the count and hands the stream to readBlock once per announced block (index from 1),
  // until it gives false. False when the count is missing.
  static bool Read(
      TStream& stream, uint32_t& count,
      const std::function<bool(TStream& stream, uint32_t index, uint32_t count)>& readBlock);
};

// ---- NEW BLOCK, autosend ----

//   | width | field                                            |
//   |     * | the whole block in network form (the chain's)     |
//   |     8 | the sender's accumulated work                    |
class TNetNewBlockPayload {
 public:
  TNetNewBlockPayload() = delete;
  static void Write(TStream& stream, const TRawBytes& blockNetworkForm, uint64_t work);
  // Reads the block with readBlock; the work is 0 when fewer than 8 bytes follow it (hasWork
  // false). False with the block reader's text.
  static bool Read(TStream& stream, const TNetBlockReader& readBlock, uint64_t& work, bool& hasWork,
                   std::string& errors);
};

// ---- ADD OPERATIONS, autosend ----

//   | width | field                                       |
//   |     4 | count n                                     |
//   |  each | type (1), body in network form (the chain's) |
class TNetAddOperationsPayload {
 public:
  TNetAddOperationsPayload() = delete;
  static void Write(TStream& stream, const std::vector<TNetOperationForm>& operations);
  // "Invalid databuffer size" when fewer than 4 bytes remain; a count of 0 is read at once.
  // For operation i of n (from 1) a missing type byte or a refusal of readOperation gives
  // "Invalid operation <i>/<n>" and ends the reading. count is the count as announced.
  static bool Read(TStream& stream, const TNetOperationReader& readOperation, uint32_t& count,
                   std::string& errors);
};

// ---- GET SAFEBOX request and response ----

struct TNetSafeBoxRequest {
  // The block count of the wanted snapshot (a multiple of 100).
  uint32_t blocksCount = 0;
  TRawBytes safeBoxHash;
  // The wanted blocks, inclusive; lastBlock below blocksCount.
  uint32_t firstBlock = 0;
  uint32_t lastBlock = 0;

  bool operator==(const TNetSafeBoxRequest&) const = default;
};

//   | width | field                                 |
//   |     4 | block count of the wanted snapshot    |
//   |   str | its expected safebox hash             |
//   |     4 | first block of the chunk (inclusive)  |
//   |     4 | last block of the chunk (inclusive)   |
class TNetSafeBoxRequestPayload {
 public:
  TNetSafeBoxRequestPayload() = delete;
  static void Write(TStream& stream, const TNetSafeBoxRequest& request);
  // False when a field is missing.
  static bool Read(TStream& stream, TNetSafeBoxRequest& request);
};

// The response's data part is one safebox chunk (TDNChunk), with nothing around it.
class TNetSafeBoxAnswer {
 public:
  TNetSafeBoxAnswer() = delete;
  // Cuts blocks firstBlock..lastBlock of the snapshot stream into a chunk appended to stream;
  // false with the chunk writer's text.
  static bool Write(TStream& stream, TStream& snapshot, uint32_t firstBlock, uint32_t lastBlock,
                    std::string& errors);
  // Reads the chunk into snapshot and checks it against the request: same safebox hash, blocks
  // firstBlock..lastBlock, the asked block count and a protocol from 2 to the current one. A
  // chunk that cannot be read gives the chunk reader's text; one that does not match gives
  // "Invalid received chunk based on call: Blockscount:<got> <asked> - from:<got> <asked> to
  // <got> <asked> - SafeboxHash:<got> <asked>" (hashes in upper-case hexadecimal). chunkRead
  // (optional) tells whether the chunk itself could be read (header then holds its header).
  static bool Read(TStream& stream, const TNetSafeBoxRequest& asked, TStream& snapshot,
                   TDNSafeBoxHeader& header, std::string& errors, bool* chunkRead = nullptr);
};

// ---- MESSAGE, autosend ----

//   | width | field                                                        |
//   |   str | the message encrypted for the receiver's node key (ECIES)   |
class TNetMessagePayload {
 public:
  TNetMessagePayload() = delete;
  // Encrypts message for receiverKey and writes it; false (nothing written) when the key is not
  // a point of a known curve or the message is too long to encrypt.
  static bool Write(TStream& stream, const TECDSA_Public& receiverKey, const TRawBytes& message);
  // "Invalid message data" when the string cannot be read, "Error on decrypting message" when it
  // was not made for nodeKey.
  static bool Read(TStream& stream, const TECPrivateKey& nodeKey, TRawBytes& message,
                   std::string& errors);
};
