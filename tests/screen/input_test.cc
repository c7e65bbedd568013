// Input events from their JSON text to the injector's calls: the events given
// as examples for the viewer's protocol, the limits, and what is dropped.
#include "screen/input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelk::screen {
namespace {

// Records each call as text.
class Recorder : public Injector {
 public:
  void Button(int button, bool down) override { calls.push_back("Button " + std::to_string(button) + " " + tf(down)); }
  void Close() override { calls.push_back("Close"); }
  void Key(std::string_view name, bool down) override { calls.push_back("Key " + std::string(name) + " " + tf(down)); }
  void Move(double x, double y) override { calls.push_back("Move " + num(x) + " " + num(y)); }
  void Wheel(int dx, int dy) override { calls.push_back("Wheel " + std::to_string(dx) + " " + std::to_string(dy)); }
  std::vector<std::string> calls;

 private:
  static std::string tf(bool b) { return b ? "down" : "up"; }
  static std::string num(double d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", d);
    return buf;
  }
};

// The injector's calls for one event text; "parse error" when it does not parse.
std::string run(std::string_view text) {
  auto ev = ParseInputEvent(text);
  if (!ev.ok()) return "parse error";
  Recorder r;
  bool injected = Inject(r, *ev);
  std::string out;
  for (const auto& c : r.calls) out += (out.empty() ? "" : "; ") + c;
  EXPECT_EQ(injected, !out.empty()) << text;
  return out.empty() ? "dropped" : out;
}

TEST(InputEvents, Dispatch) {
  struct Case {
    std::string_view event, want;
  } cases[] = {
      {R"({"t":"m","x":0.5,"y":0.5})", "Move 0.5 0.5"},
      {R"({"t":"m","x":1.5,"y":-0.2})", "Move 1 0"},
      {R"({"t":"m","x":0,"y":1})", "Move 0 1"},
      {R"({"t":"m"})", "Move 0 0"},
      {R"({"t":"m","x":1e308,"y":-1e308})", "Move 1 0"},
      {R"({"t":"b","b":0,"d":true})", "Button 0 down"},
      {R"({"t":"b","b":1,"d":true})", "Button 1 down"},
      {R"({"t":"b","b":2,"d":true})", "Button 2 down"},
      {R"({"t":"b","b":2})", "Button 2 up"},
      {R"({"t":"b","b":2,"d":false})", "Button 2 up"},
      {R"({"t":"b","b":3,"d":true})", "dropped"},
      {R"({"t":"b","b":-1,"d":true})", "dropped"},
      {R"({"t":"b","b":4294967298,"d":true})", "dropped"},  // not 2 after a cut to 32 bits
      {R"({"t":"w","dx":0,"dy":5000})", "Wheel 0 1200"},
      {R"({"t":"w","dx":120,"dy":-120})", "Wheel 120 -120"},
      {R"({"t":"w","dx":-99999999999,"dy":-1201})", "Wheel -1200 -1200"},
      {R"({"t":"w"})", "Wheel 0 0"},
      {R"({"t":"k","c":"ArrowLeft","d":true})", "Key ArrowLeft down"},
      {R"({"t":"k","c":"ArrowLeft"})", "Key ArrowLeft up"},
      {R"({"t":"k","c":"Pause","d":true})", "Key Pause down"},  // the injector drops names outside its table
      {R"({"t":"k","c":"","d":true})", "dropped"},
      {R"({"t":"k","d":true})", "dropped"},
      {R"({"t":"k","c":"0123456789012345678901234567890","d":true})", "Key 0123456789012345678901234567890 down"},
      {R"({"t":"k","c":"01234567890123456789012345678901","d":true})", "dropped"},  // 32 bytes
      {R"({"t":"key"})", "dropped"},  // the refresh request is the session's
      {R"({"t":"mm","x":0.5})", "dropped"},
      {R"({"t":"","x":0.5})", "dropped"},
      {R"({"x":0.5})", "dropped"},
      {R"({"t":"q"})", "dropped"},
      {R"({"t":"M","x":0.5})", "dropped"},
      // Not events at all.
      {"", "parse error"},
      {"{", "parse error"},
      {"[]", "parse error"},
      {"null", "dropped"},  // null reads as an event with every key missing
      {R"("m")", "parse error"},
      {R"({"t":"m","x":"0.5"})", "parse error"},
      {R"({"t":"b","b":1.5,"d":true})", "parse error"},
      {R"({"t":"b","b":0,"d":1})", "parse error"},
      {R"({"t":7})", "parse error"},
      {R"({"t":"w","dy":1e30})", "parse error"},
      {R"({"t":"m","x":0.5} trailing)", "parse error"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.event), c.want) << c.event;
}

TEST(InputEvents, RefreshRequest) {
  auto ev = ParseInputEvent(R"({"t":"key"})");
  ASSERT_TRUE(ev.ok());
  EXPECT_TRUE(IsRefresh(*ev));
  for (const char* other : {R"({"t":"k","c":"KeyA"})", R"({"t":"Key"})", R"({"t":"keys"})", "{}"}) {
    auto o = ParseInputEvent(other);
    ASSERT_TRUE(o.ok()) << other;
    EXPECT_FALSE(IsRefresh(*o)) << other;
  }
}

// Unknown keys are ignored, null leaves the default, and a key name that is not
// valid UTF-8 is still a name (that the key table will not know).
TEST(InputEvents, LenientWhereJsonAllows) {
  EXPECT_EQ(run(R"({"t":"m","x":0.25,"y":0.75,"extra":[1,2,{"a":null}]})"), "Move 0.25 0.75");
  EXPECT_EQ(run(R"({"t":"b","b":null,"d":true})"), "Button 0 down");
  EXPECT_EQ(run("{\"t\":\"k\",\"c\":\"Key\xff\",\"d\":true}"), "Key Key\xef\xbf\xbd down");
}

}  // namespace
}  // namespace zelk::screen
