// A stand-in for the window scripts' interpreter that records each window it
// was asked to show and answers as the test prepared: on Linux fake_wish.sh,
// put first on PATH as wish; on Windows fake_powershell.exe, put where
// %SystemRoot% leads to powershell.exe.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace zelk::ui::testing {

class FakeWish {
 public:
  FakeWish() {
    // Wine hands out process ids again at once: a random part keeps this folder apart from
    // one an earlier test program may still be leaving.
    dir_ = std::filesystem::temp_directory_path() /
           ("zelk-fake-wish-" + std::to_string(getpid()) + "-" + std::to_string(counter()++) + "-" +
            std::to_string(std::random_device()()));
    std::filesystem::remove_all(dir_);
#ifdef _WIN32
    auto ps = dir_ / "System32" / "WindowsPowerShell" / "v1.0";
    std::filesystem::create_directories(ps);
    std::filesystem::copy_file(ZELK_FAKE_POWERSHELL, ps / "powershell.exe");
    pathVar_ = "SystemRoot";
    oldValue();
    setVar(pathVar_, dir_.string());
#else
    std::filesystem::create_directories(dir_ / "bin");
    std::filesystem::copy_file(ZELK_UI_TEST_DIR "/fake_wish.sh", dir_ / "bin" / "wish");
    pathVar_ = "PATH";
    setVar(pathVar_, (dir_ / "bin").string() + ":" + oldValue());
#endif
    setVar("FAKE_WISH_DIR", dir_.string());
  }
  ~FakeWish() {
    setVar(pathVar_, old_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // The interpreter's arguments as recorded (Windows: the encoded script as <script>).
  static std::string Args(const std::string& kind) {
#ifdef _WIN32
    (void)kind;
    return "-NoLogo -NoProfile -NonInteractive -STA -EncodedCommand <script>";
#else
    return "-encoding utf-8 /dev/fd/3 -name zelk-" + kind;
#endif
  }

  // The interpreter can no longer be found: starting a window fails.
  void Remove() { setVar(pathVar_, (dir_ / "nothing-here").string()); }

  static void setVar(const std::string& name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name.c_str(), value.c_str());
#else
    ::setenv(name.c_str(), value.c_str(), 1);
#endif
  }

  // The n-th window of kind (from 1) answers with this output, error text and exit code.
  void Answer(const std::string& kind, int n, const std::string& out, int code, const std::string& err = "") {
    Put(kind + ".out." + std::to_string(n), out);
    Put(kind + ".exit." + std::to_string(n), std::to_string(code));
    if (!err.empty()) Put(kind + ".err." + std::to_string(n), err);
  }
  void Put(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }

  // What the n-th window of kind recorded under what (args, script, in, stdin, ZELK_MSG, ...).
  std::string Get(const std::string& kind, int n, const std::string& what) const {
    return Read(dir_ / (kind + "." + std::to_string(n) + "." + what));
  }
  bool Has(const std::string& kind, int n, const std::string& what) const {
    return std::filesystem::exists(dir_ / (kind + "." + std::to_string(n) + "." + what));
  }
  int Count(const std::string& kind) const {
    std::string c = Read(dir_ / (kind + ".count"));
    return c.empty() ? 0 : std::stoi(c);
  }

  // Waits (up to 10 s) until pred holds.
  template <class Pred>
  static bool WaitFor(Pred pred) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  const std::filesystem::path& dir() const { return dir_; }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  static std::string Read(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  std::string oldValue() {
    const char* v = std::getenv(pathVar_.c_str());
    old_ = v ? v : "";
    return old_;
  }

  std::filesystem::path dir_;
  std::string pathVar_;
  std::string old_;
};

}  // namespace zelk::ui::testing
