// An agent's message as the dev server relays it to a console: whatever the bytes, the
// rebuilt payload is a record of its type, reads back as one, and is stable from then on;
// nothing the record does not know survives.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "devserver/agent_answers.h"
#include "proto/envelope.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto env = zelk::proto::DecodeEnvelope(text);
  if (!env) return 0;
  auto once = zelk::devserver::ReencodeFromAgent(*env);
  if (!once) return 0;
  Check(zelk::devserver::RelayedFromAgent(env->Type));
  zelk::proto::Envelope again = *env;
  auto parsed = zelk::base::json::RawJSON::Parse(once->text());
  Check(parsed.ok());
  again.Payload = *parsed;
  auto twice = zelk::devserver::ReencodeFromAgent(again);
  Check(twice.ok() && twice->text() == once->text());
  return 0;
}
