// A hello as the dev server reads it: decoded as the record, its sizes checked, and a
// hello within the bounds encodes to a text no larger than the bounds allow.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "devserver/hello_limits.h"
#include "proto/envelope.h"
#include "proto/messages.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto env = zelk::proto::DecodeEnvelope(text);
  zelk::proto::Hello h;
  if (!env || env->Decode(h)) return 0;
  if (zelk::devserver::CheckHelloSizes(h)) return 0;
  // Every text field is bounded; escapes at most sextuple a character.
  Check(zelk::base::json::Encode(h).size() < 6 * 8192 + 1024);
  return 0;
}
