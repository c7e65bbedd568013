// The file chunk frame: one binary WebSocket message carrying one chunk of an
// upload or download. Header of 16 bytes, all big-endian: short session number
// (4), transfer id (8), chunk index (4); then 0 to 65,536 data bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zelk::proto {

inline constexpr size_t kFrameHeaderSize = 16;
inline constexpr size_t kMaxChunkSize = 65536;

struct ChunkFrame {
  uint32_t Short = 0;
  uint64_t TransferID = 0;
  uint32_t Index = 0;
  std::string_view Data;  // points into the decoded message
};

// Fails when data is longer than kMaxChunkSize (the peer would drop the frame).
base::Result<std::string> EncodeFrame(uint32_t short_sid, uint64_t transfer_id, uint32_t index, std::string_view data);
// The same frame appended to out (a buffer kept from an earlier message); out is left
// as it was when it fails.
base::Error AppendFrame(std::string& out, uint32_t short_sid, uint64_t transfer_id, uint32_t index,
                        std::string_view data);

// Fails for a message shorter than the header or with more than kMaxChunkSize data bytes.
base::Result<ChunkFrame> DecodeFrame(std::string_view message);

}  // namespace zelk::proto
