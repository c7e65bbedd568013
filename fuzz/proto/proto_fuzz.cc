// Arbitrary bytes from the network: as a file chunk frame, as an envelope and
// its payload, and as every payload record. Whatever decodes must encode and
// read back; from then on the text must not change (the first encoding may
// still differ, e.g. an invalid byte is written as the escape \ufffd and reads
// back as a real U+FFFD).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "proto/envelope.h"
#include "proto/frame.h"
#include "proto/messages.h"

namespace {

using namespace zelk::proto;

void Check(bool ok) {
  if (!ok) abort();
}

template <class T>
std::string Reencode(std::string_view text) {
  T rec;
  Check(!json::Decode(text, rec));
  return json::Encode(rec);
}

template <class T>
void Stable(const T& rec) {
  std::string twice = Reencode<T>(json::Encode(rec));
  Check(Reencode<T>(twice) == twice);
}

template <class T>
void Payload(std::string_view text, const Envelope* env) {
  T rec;
  if (!json::Decode(text, rec)) Stable(rec);
  if (env) {
    T from_env;
    if (!env->Decode(from_env)) Stable(from_env);
  }
}

template <class... T>
void Payloads(std::string_view text, const Envelope* env) {
  (Payload<T>(text, env), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto f = DecodeFrame(text); f.ok()) {
    auto again = EncodeFrame(f->Short, f->TransferID, f->Index, f->Data);
    Check(again.ok() && *again == text);
  }

  if (auto raw = json::RawJSON::Parse(text); raw.ok()) {
    auto twice = json::RawJSON::Parse(raw->text());
    Check(twice.ok());
    auto thrice = json::RawJSON::Parse(twice->text());
    Check(thrice.ok() && *thrice == *twice);
  }

  auto env = DecodeEnvelope(text);
  if (env.ok()) Stable(*env);
  Payloads<Hello, Intake, HelloOK, Error, RequestQueued, RequestTaken, SessionRequest, SessionConsent, SessionEnd,
           Heartbeat, Chat, Summary, AIStatus, ScreenStatus, Exec, ExecOutput, ExecExit, ExecCancel, FileList,
           FileListResult, FileGet, FilePut, FileCancel, FileAck, SysinfoResult, ScreenStart, ScreenStop, ScreenMode, ScreenInput,
           WebRTCSignal, ScreenDisplays, ScreenDisplay, Clipboard, JumpHello, JumpSession, EnrollRequest,
           EnrollResponse>(text, env.ok() ? &*env : nullptr);
  return 0;
}
