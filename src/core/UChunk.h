// TDNChunk: the compressed form in which a range of blocks of a safebox snapshot stream travels
// between nodes (the answer to a safebox request): cut out with TDNSafeBox::CopySafeBoxStream and
// deflated with zlib. Stateless class functions: any thread, each call touching only the streams
// it is given.
#pragma once

#include <cstdint>
#include <string>

#include "core/USafeBoxStream.h"

class TStream;

class TDNChunk {
 public:
  TDNChunk() = delete;

  static constexpr const char* kClassName = "TDNChunk";
  static constexpr char kChunkMagic[] = "SafeBoxChunk";
  // Largest snapshot stream that a chunk may carry (checked before a chunk from a peer is
  // inflated). A range of 10000 blocks, as nodes exchange them, takes a few megabytes even with
  // the longest keys, names and payloads.
  static constexpr uint32_t kMaxUncompressedSize = 256u * 1024 * 1024;

  // Cuts blocks fromBlock..toBlock out of the snapshot stream source and appends them to dest as
  // one chunk. False with an English text (dest unchanged) when source is not a snapshot stream
  // holding that range. Source's position is kept.
  static bool SaveChunk(TStream& source, TStream& dest, uint32_t fromBlock, uint32_t toBlock,
                        std::string& errors);
  // Reads one chunk at chunk's position and writes the snapshot stream that it carries at dest's
  // position, giving that stream's header. Reads exactly the chunk's compressed bytes and never
  // writes more than its declared size. False with an English text for a chunk that is damaged,
  // cut short or inflates to anything but the snapshot stream it declares; dest is then cut back
  // to its former end when the chunk was being appended to it.
  static bool LoadChunk(TStream& chunk, TStream& dest, TDNSafeBoxHeader& header,
                        std::string& errors);
};
