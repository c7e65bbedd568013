// Input events as the viewer sends them, arbitrary bytes: whatever parses goes
// through the dispatch into an injector that checks every call stays within
// the limits (positions 0..1, buttons 0..2, wheel ±1200, key names of 1..31
// bytes that the key table can look up), and that nothing is injected for an
// event that is dropped.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "screen/input.h"
#include "screen/keys.h"

namespace {

using namespace zelk::screen;

void Check(bool ok) {
  if (!ok) abort();
}

class Checker : public Injector {
 public:
  void Button(int button, bool) override {
    calls++;
    Check(button >= 0 && button <= 2);
  }
  void Close() override { Check(false); }
  void Key(std::string_view name, bool) override {
    calls++;
    Check(!name.empty() && name.size() <= kMaxKeyName);
    (void)lookupKey(name);
  }
  void Move(double x, double y) override {
    calls++;
    Check(x >= 0 && x <= 1 && y >= 0 && y <= 1 && !std::isnan(x) && !std::isnan(y));
  }
  void Wheel(int dx, int dy) override {
    calls++;
    Check(dx >= -kMaxWheel && dx <= kMaxWheel && dy >= -kMaxWheel && dy <= kMaxWheel);
  }
  int calls = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto ev = ParseInputEvent(text);
  if (!ev.ok()) return 0;
  Checker c;
  bool injected = Inject(c, *ev);
  Check(c.calls == (injected ? 1 : 0));
  Check(!(injected && IsRefresh(*ev)));
  return 0;
}
