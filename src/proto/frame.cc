#include "proto/frame.h"

namespace zelk::proto {

namespace {

void PutBE(char* p, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; i--) {
    p[i] = static_cast<char>(v & 0xFF);
    v >>= 8;
  }
}

uint64_t GetBE(const char* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; i++) v = (v << 8) | static_cast<uint8_t>(p[i]);
  return v;
}

}  // namespace

base::Error AppendFrame(std::string& out, uint32_t short_sid, uint64_t transfer_id, uint32_t index,
                        std::string_view data) {
  if (data.size() > kMaxChunkSize) {
    return base::NewError("chunk of " + std::to_string(data.size()) + " bytes exceeds 65536");
  }
  char header[kFrameHeaderSize];
  PutBE(header, short_sid, 4);
  PutBE(header + 4, transfer_id, 8);
  PutBE(header + 12, index, 4);
  // Built by appending: a chunk is written once, not zeroed first.
  out.reserve(out.size() + kFrameHeaderSize + data.size());
  out.append(header, kFrameHeaderSize);
  out.append(data);
  return base::Error();
}

base::Result<std::string> EncodeFrame(uint32_t short_sid, uint64_t transfer_id, uint32_t index, std::string_view data) {
  std::string out;
  if (base::Error err = AppendFrame(out, short_sid, transfer_id, index, data)) return err;
  return out;
}

base::Result<ChunkFrame> DecodeFrame(std::string_view message) {
  if (message.size() < kFrameHeaderSize) return base::NewError("frame shorter than its header");
  if (message.size() - kFrameHeaderSize > kMaxChunkSize) return base::NewError("frame data longer than 65536 bytes");
  ChunkFrame f;
  f.Short = static_cast<uint32_t>(GetBE(message.data(), 4));
  f.TransferID = GetBE(message.data() + 4, 8);
  f.Index = static_cast<uint32_t>(GetBE(message.data() + 12, 4));
  f.Data = message.substr(kFrameHeaderSize);
  return f;
}

}  // namespace zelk::proto
