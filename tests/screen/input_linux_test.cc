// The XTest injector against a private Xvfb: the pointer read back by xdotool,
// buttons, wheel and keys received by a test window, key symbols from the
// server's own keymap, and the release of held keys and buttons on Close.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "screen/injector.h"
#include "screen/input.h"
#include "screen/keys.h"
// X11 last: its macros (None, Bool, Status) clash with names in the headers above.
#include "screen/xvfb.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace zelk::screen {
namespace {

using testing::haveProgram;
using testing::nextEvent;
using testing::sh;
using testing::Xvfb;

// A window over the whole screen that has the keyboard focus and reports
// buttons and keys.
class Target {
 public:
  // motion: the pointer's moves are reported too.
  explicit Target(bool motion = false) : dpy_(XOpenDisplay(nullptr)) {
    if (!dpy_) return;
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.event_mask = ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask |
                   (motion ? PointerMotionMask : NoEventMask);
    win_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 4000, 3000, 0, CopyFromParent, InputOnly,
                         CopyFromParent, CWOverrideRedirect | CWEventMask, &a);
    XMapRaised(dpy_, win_);
    XSync(dpy_, False);
    XSetInputFocus(dpy_, win_, RevertToPointerRoot, CurrentTime);
    XSync(dpy_, False);
  }
  ~Target() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  Display* dpy() { return dpy_; }

  // The next event as text: "press 1", "release 5", "keypress 38 a", "motion 160 48".
  std::string Next() {
    XEvent ev;
    if (!nextEvent(dpy_, ev, std::chrono::seconds(3))) return "nothing";
    switch (ev.type) {
      case MotionNotify: return "motion " + std::to_string(ev.xmotion.x_root) + " " + std::to_string(ev.xmotion.y_root);
      case ButtonPress: return "press " + std::to_string(ev.xbutton.button);
      case ButtonRelease: return "release " + std::to_string(ev.xbutton.button);
      case KeyPress:
      case KeyRelease: {
        KeySym sym = XkbKeycodeToKeysym(dpy_, static_cast<KeyCode>(ev.xkey.keycode), 0, 0);
        const char* name = XKeysymToString(sym);
        return std::string(ev.type == KeyPress ? "keypress " : "keyrelease ") + std::to_string(ev.xkey.keycode) + " " +
               (name ? name : "?");
      }
      default: return "event " + std::to_string(ev.type);
    }
  }
  // Whether no further event arrives within a short while.
  bool Quiet() {
    XEvent ev;
    return !nextEvent(dpy_, ev, std::chrono::milliseconds(300));
  }

 private:
  Display* dpy_;
  Window win_ = 0;
};

std::string pointer() {
  std::string out = sh("xdotool getmouselocation 2>/dev/null");
  return out.substr(0, out.find(" screen"));
}

class InjectX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveProgram("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    x_ = std::make_unique<Xvfb>("640x480x24");
    ASSERT_TRUE(x_->ok());
    target_ = std::make_unique<Target>();
    ASSERT_TRUE(target_->dpy());
    auto inj = NewInjector();
    ASSERT_TRUE(inj.ok()) << inj.err().Text();
    inj_ = std::move(*inj);
  }
  void TearDown() override {
    inj_.reset();
    target_.reset();
    x_.reset();
  }
  // An event as the viewer sends it, through the parser and the dispatch.
  void send(std::string_view json) {
    auto ev = ParseInputEvent(json);
    ASSERT_TRUE(ev.ok()) << json;
    Inject(*inj_, *ev);
  }

  std::unique_ptr<Xvfb> x_;
  std::unique_ptr<Target> target_;
  std::unique_ptr<Injector> inj_;
};

TEST_F(InjectX11, AbsoluteMotionOverThePrimaryOutput) {
  struct Case {
    std::string_view event, want;
  } cases[] = {
      {R"({"t":"m","x":0.5,"y":0.5})", "x:320 y:240"},
      {R"({"t":"m","x":1.5,"y":-0.2})", "x:639 y:0"},
      {R"({"t":"m","x":0,"y":1})", "x:0 y:479"},
      {R"({"t":"m","x":0.25,"y":0.1})", "x:160 y:48"},
  };
  for (const auto& c : cases) {
    send(c.event);
    EXPECT_EQ(pointer(), c.want) << c.event;
  }

  // A primary output that does not start at the root's origin.
  ASSERT_TRUE(testing::setOutput(100, 50, 400, 300, 640, 480, true));
  send(R"({"t":"m","x":0,"y":0})");
  EXPECT_EQ(pointer(), "x:100 y:50");
  send(R"({"t":"m","x":1,"y":1})");
  EXPECT_EQ(pointer(), "x:499 y:349");
  send(R"({"t":"m","x":0.5,"y":0.5})");
  EXPECT_EQ(pointer(), "x:300 y:200");
}

TEST_F(InjectX11, ButtonsAndWheel) {
  send(R"({"t":"m","x":0.5,"y":0.5})");
  send(R"({"t":"b","b":0,"d":true})");
  send(R"({"t":"b","b":0})");
  send(R"({"t":"b","b":1,"d":true})");
  send(R"({"t":"b","b":1})");
  send(R"({"t":"b","b":2,"d":true})");
  send(R"({"t":"b","b":2})");
  send(R"({"t":"b","b":3,"d":true})");  // dropped
  for (const char* want : {"press 1", "release 1", "press 2", "release 2", "press 3", "release 3"}) {
    EXPECT_EQ(target_->Next(), want);
  }
  EXPECT_TRUE(target_->Quiet());

  // Towards the end of the document is button 5, two notches two clicks; then
  // the horizontal axis (right is 7), after the vertical one.
  send(R"({"t":"w","dx":-120,"dy":240})");
  for (const char* want : {"press 5", "release 5", "press 5", "release 5", "press 6", "release 6"}) {
    EXPECT_EQ(target_->Next(), want);
  }
  send(R"({"t":"w","dx":120,"dy":-120})");
  for (const char* want : {"press 4", "release 4", "press 7", "release 7"}) EXPECT_EQ(target_->Next(), want);
  EXPECT_TRUE(target_->Quiet());

  // Fine steps add up to a notch; a turn the other way starts afresh.
  send(R"({"t":"w","dy":40})");
  send(R"({"t":"w","dy":40})");
  EXPECT_TRUE(target_->Quiet());
  send(R"({"t":"w","dy":40})");
  EXPECT_EQ(target_->Next(), "press 5");
  EXPECT_EQ(target_->Next(), "release 5");
  send(R"({"t":"w","dy":100})");
  send(R"({"t":"w","dy":-100})");
  EXPECT_TRUE(target_->Quiet());
  // At most ten notches an event.
  send(R"({"t":"w","dy":-100000})");
  int clicks = 0;
  while (target_->Next() == "press 4") {
    clicks++;
    EXPECT_EQ(target_->Next(), "release 4");
  }
  EXPECT_EQ(clicks, 10);
}

TEST_F(InjectX11, KeysByPosition) {
  send(R"({"t":"k","c":"KeyA","d":true})");
  send(R"({"t":"k","c":"KeyA"})");
  EXPECT_EQ(target_->Next(), "keypress 38 a");
  EXPECT_EQ(target_->Next(), "keyrelease 38 a");
  send(R"({"t":"k","c":"ArrowLeft","d":true})");
  send(R"({"t":"k","c":"ArrowLeft","d":false})");
  EXPECT_EQ(target_->Next(), "keypress 113 Left");
  EXPECT_EQ(target_->Next(), "keyrelease 113 Left");
  send(R"({"t":"k","c":"Pause","d":true})");
  send(R"({"t":"k","c":"01234567890123456789012345678901","d":true})");
  EXPECT_TRUE(target_->Quiet());
}

// Each of the 104 names reaches the key that the server's keymap (the usual
// evdev keymap, US layout) gives the symbol of that position.
TEST_F(InjectX11, EveryKeyOfTheTable) {
  std::map<std::string, std::string> sym = {
      {"Escape", "Escape"}, {"Minus", "minus"}, {"Equal", "equal"}, {"Backspace", "BackSpace"}, {"Tab", "Tab"},
      {"BracketLeft", "bracketleft"}, {"BracketRight", "bracketright"}, {"Enter", "Return"},
      {"ControlLeft", "Control_L"}, {"Semicolon", "semicolon"}, {"Quote", "apostrophe"}, {"Backquote", "grave"},
      {"ShiftLeft", "Shift_L"}, {"Backslash", "backslash"}, {"Comma", "comma"}, {"Period", "period"},
      {"Slash", "slash"}, {"ShiftRight", "Shift_R"}, {"NumpadMultiply", "KP_Multiply"}, {"AltLeft", "Alt_L"},
      {"Space", "space"}, {"CapsLock", "Caps_Lock"}, {"NumLock", "Num_Lock"}, {"ScrollLock", "Scroll_Lock"},
      {"Numpad7", "KP_Home"}, {"Numpad8", "KP_Up"}, {"Numpad9", "KP_Prior"}, {"NumpadSubtract", "KP_Subtract"},
      {"Numpad4", "KP_Left"}, {"Numpad5", "KP_Begin"}, {"Numpad6", "KP_Right"}, {"NumpadAdd", "KP_Add"},
      {"Numpad1", "KP_End"}, {"Numpad2", "KP_Down"}, {"Numpad3", "KP_Next"}, {"Numpad0", "KP_Insert"},
      {"NumpadDecimal", "KP_Delete"}, {"IntlBackslash", "less"}, {"F11", "F11"}, {"F12", "F12"},
      {"NumpadEnter", "KP_Enter"}, {"ControlRight", "Control_R"}, {"NumpadDivide", "KP_Divide"},
      {"PrintScreen", "Print"}, {"AltRight", "Alt_R"}, {"Home", "Home"}, {"ArrowUp", "Up"}, {"PageUp", "Prior"},
      {"ArrowLeft", "Left"}, {"ArrowRight", "Right"}, {"End", "End"}, {"ArrowDown", "Down"}, {"PageDown", "Next"},
      {"Insert", "Insert"}, {"Delete", "Delete"}, {"MetaLeft", "Super_L"}, {"MetaRight", "Super_R"},
      {"ContextMenu", "Menu"},
  };
  for (char c : std::string("1234567890")) sym[std::string("Digit") + c] = std::string(1, c);
  for (char c : std::string("QWERTYUIOPASDFGHJKLZXCVBNM")) {
    sym[std::string("Key") + c] = std::string(1, static_cast<char>(c - 'A' + 'a'));
  }
  for (int n = 1; n <= 10; n++) sym["F" + std::to_string(n)] = "F" + std::to_string(n);
  ASSERT_EQ(sym.size(), 104u);

  for (const auto& [name, s] : keyTable()) {
    inj_->Key(name, true);
    inj_->Key(name, false);
    std::string press = target_->Next(), release = target_->Next();
    std::string got = press.substr(press.rfind(' ') + 1);
    EXPECT_EQ(got, sym[name]) << name << ": " << press;
    EXPECT_EQ(press.rfind("keypress ", 0), 0u) << name << ": " << press;
    EXPECT_EQ(release.rfind("keyrelease ", 0), 0u) << name << ": " << release;
  }
}

// A session that ends mid-drag with Shift held must not leave them stuck.
TEST_F(InjectX11, CloseReleasesWhatIsHeldAndDropsLaterEvents) {
  send(R"({"t":"m","x":0.5,"y":0.5})");
  send(R"({"t":"k","c":"ShiftLeft","d":true})");
  send(R"({"t":"b","b":0,"d":true})");
  send(R"({"t":"k","c":"KeyB","d":true})");
  send(R"({"t":"k","c":"KeyB"})");  // released already: not again
  EXPECT_EQ(target_->Next(), "keypress 50 Shift_L");
  EXPECT_EQ(target_->Next(), "press 1");
  EXPECT_EQ(target_->Next(), "keypress 56 b");
  EXPECT_EQ(target_->Next(), "keyrelease 56 b");

  inj_->Close();
  std::string a = target_->Next(), b = target_->Next();
  EXPECT_TRUE((a == "keyrelease 50 Shift_L" && b == "release 1") || (b == "keyrelease 50 Shift_L" && a == "release 1"))
      << a << "; " << b;
  EXPECT_TRUE(target_->Quiet());

  // Nothing is down now, as the server sees it.
  char keys[32];
  XQueryKeymap(target_->dpy(), keys);
  for (char k : keys) EXPECT_EQ(k, 0);
  Window root, child;
  int rx, ry, wx, wy;
  unsigned mask = 0;
  XQueryPointer(target_->dpy(), DefaultRootWindow(target_->dpy()), &root, &child, &rx, &ry, &wx, &wy, &mask);
  EXPECT_EQ(mask & (Button1Mask | ShiftMask), 0u);

  inj_->Close();  // twice is harmless
  send(R"({"t":"k","c":"KeyA","d":true})");
  send(R"({"t":"b","b":0,"d":true})");
  send(R"({"t":"m","x":0,"y":0})");
  EXPECT_TRUE(target_->Quiet());
  EXPECT_EQ(pointer(), "x:320 y:240");
}

// A burst goes out with one flush and one check at its end: every event of it
// arrives, whole and in order, moves among clicks and keys where they were.
TEST_F(InjectX11, ABurstArrivesWholeAndInOrder) {
  Target watch(true);
  ASSERT_TRUE(watch.dpy());
  base::Error err = inj_->Burst([](Injector& b) {
    b.Move(0.25, 0.1);
    b.Button(0, true);
    b.Move(0.5, 0.5);
    b.Key("ShiftLeft", true);
    b.Key("KeyA", true);
    b.Key("KeyA", false);
    b.Key("ShiftLeft", false);
    b.Button(0, false);
    b.Wheel(0, 240);
    b.Button(7, true);  // out of range: dropped, as alone
    b.Move(1, 1);
  });
  EXPECT_FALSE(err) << err.Text();
  for (const char* want : {"motion 160 48", "press 1", "motion 320 240", "keypress 50 Shift_L", "keypress 38 a",
                           "keyrelease 38 a", "keyrelease 50 Shift_L", "release 1", "press 5", "release 5", "press 5",
                           "release 5", "motion 639 479"}) {
    EXPECT_EQ(watch.Next(), want);
  }
  EXPECT_TRUE(watch.Quiet());
  EXPECT_EQ(pointer(), "x:639 y:479");

  // The monitor of a burst's moves is the one selected before it; a burst of
  // nothing sends nothing.
  ASSERT_TRUE(testing::setOutput(100, 50, 400, 300, 640, 480, true));
  while (!watch.Quiet()) {
  }  // the server's own move of the pointer into the smaller output
  EXPECT_FALSE(inj_->Burst([](Injector& b) { b.Move(0, 0); }));
  EXPECT_EQ(watch.Next(), "motion 100 50");
  EXPECT_FALSE(inj_->Burst([](Injector&) {}));
  EXPECT_TRUE(watch.Quiet());
}

TEST(InjectX11Errors, NoDisplay) {
  const char* had = std::getenv("DISPLAY");
  std::string saved = had ? had : "";
  setenv("DISPLAY", ":9999", 1);
  auto inj = NewInjector();
  if (had) {
    setenv("DISPLAY", saved.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
  ASSERT_FALSE(inj.ok());
  EXPECT_EQ(inj.err().Text(), "cannot open display");
}

}  // namespace
}  // namespace zelk::screen
