// A console's message as the dev server reads it: the envelope, then the payload as each
// record the hub decodes from a console. Whatever decodes must encode and read back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "devserver/console_proto.h"
#include "proto/envelope.h"
#include "proto/messages.h"

namespace {

using namespace zelk;

void Check(bool ok) {
  if (!ok) abort();
}

template <class T>
void Record(const proto::Envelope& env) {
  T rec;
  if (env.Decode(rec)) return;
  std::string once = base::json::Encode(rec);
  T back;
  Check(!base::json::Decode(once, back));
  Check(base::json::Encode(back) == once);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto env = proto::DecodeEnvelope(text);
  if (!env) return 0;
  Record<devserver::console::AuthRequest>(*env);
  Record<devserver::console::TakeRequest>(*env);
  Record<devserver::console::OpenDeviceRequest>(*env);
  Record<proto::Chat>(*env);
  Record<proto::Summary>(*env);
  Record<proto::AIStatus>(*env);
  Record<proto::Exec>(*env);
  Record<proto::FileList>(*env);
  Record<proto::FilePut>(*env);
  Record<proto::FileCancel>(*env);
  Record<proto::ScreenStart>(*env);
  Record<proto::ScreenInput>(*env);
  Record<proto::ScreenDisplay>(*env);
  Record<proto::Clipboard>(*env);
  return 0;
}
