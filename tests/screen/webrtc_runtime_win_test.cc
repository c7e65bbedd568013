// The WebRTC runtime this program carries, as a user's first share meets it: unpacked into a
// fresh per-user folder with every file's digest matching the table the build compiled in;
// a second start reuses it; a damaged or foreign file (here a DLL that leaves a marker when
// mapped, copied over zelk-webrtc.dll) is replaced before anything is loaded, other files in
// the folder are removed, and the module is then loaded from that folder only: neither the
// tampered copy nor one planted beside the program is ever mapped.
//
// Prints one "measured:" line: the first unpacking and the check of a second start.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/fsutil.h"
#include "base/wide.h"
#include "files/sha256.h"
#include "screen/webrtc_loader.h"
#include "screen/webrtc_runtime_win.h"

namespace zelk::screen {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string digest(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  files::Sha256 sum;
  sum.Update(data);
  return sum.HexDigest();
}

fs::path besideTest(const char* rel) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return (fs::path(self).parent_path() / base::PathFromUTF8(rel)).lexically_normal();
}

long long msSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

TEST(WebRTCRuntimeWin, UnpacksChecksRepairsAndLoadsOnlyFromItsFolder) {
  const fs::path home = fs::temp_directory_path() / "zelk-runtime-test";
  fs::remove_all(home);
  fs::create_directories(home / "markers");
  ASSERT_TRUE(SetEnvironmentVariableW(L"LOCALAPPDATA", home.c_str()));
  ASSERT_TRUE(SetEnvironmentVariableW(L"ZELK_PLANTED_MARKERS", (home / "markers").c_str()));
  const fs::path dir = runtimeDir();
  ASSERT_EQ(dir.parent_path(), home / "zelk" / "runtime");

  auto start = Clock::now();
  ASSERT_FALSE(prepareRuntime(dir.wstring())) << "first unpacking";
  const long long first = msSince(start);
  uint64_t bytes = 0;
  for (size_t i = 0; i < kRuntimeFileCount; i++) {
    fs::path f = dir / base::PathFromUTF8(kRuntimeFiles[i].name);
    EXPECT_EQ(digest(f), kRuntimeFiles[i].sha256) << kRuntimeFiles[i].name;
    bytes += kRuntimeFiles[i].size;
  }
  const auto stamp = fs::last_write_time(dir / "zelk-webrtc.dll");

  start = Clock::now();
  ASSERT_FALSE(prepareRuntime(dir.wstring())) << "second start";
  const long long again = msSince(start);
  EXPECT_EQ(fs::last_write_time(dir / "zelk-webrtc.dll"), stamp) << "a good runtime was unpacked again";

  // Damaged, foreign and left-over files, and a module planted beside the program.
  const fs::path planted = besideTest(ZELK_PLANTED_WEBRTC_RELPATH);
  fs::copy_file(planted, dir / "zelk-webrtc.dll", fs::copy_options::overwrite_existing);
  const fs::path beside = besideTest("zelk-webrtc.dll");
  // Removed first: a build folder may still hold a real module there from an older layout, and
  // MinGW's copy_file refused to overwrite it ("File exists").
  std::error_code gone;
  fs::remove(beside, gone);
  fs::copy_file(planted, beside);
  struct remover {
    fs::path p;
    ~remover() {
      std::error_code ec;
      fs::remove(p, ec);
    }
  } removeBeside{beside};
  { std::ofstream(dir / "gstreamer-1.0" / "libgstdtls.dll", std::ios::binary | std::ios::trunc) << "damaged"; }
  { std::ofstream(dir / "gstreamer-1.0" / "libgstforeign.dll", std::ios::binary) << "MZ"; }
  { std::ofstream(dir / "libnice-10.dll.part", std::ios::binary) << "half"; }
  fs::create_directories(dir / "extra");
  { std::ofstream(dir / "extra" / "x.dll", std::ios::binary) << "MZ"; }

  auto api = loadWebRTCModule();
  ASSERT_TRUE(api.ok()) << api.err().Text();
  EXPECT_TRUE(fs::is_empty(home / "markers")) << "a tampered or planted zelk-webrtc.dll was loaded";
  for (const char* name : {"zelk-webrtc.dll", "gstreamer-1.0\\libgstdtls.dll"}) {
    for (size_t i = 0; i < kRuntimeFileCount; i++)
      if (std::string(kRuntimeFiles[i].name) == name) {
        EXPECT_EQ(digest(dir / name), kRuntimeFiles[i].sha256) << name;
      }
  }
  for (const char* gone : {"gstreamer-1.0\\libgstforeign.dll", "libnice-10.dll.part", "extra"})
    EXPECT_FALSE(fs::exists(dir / gone)) << gone;
  wchar_t loaded[MAX_PATH] = {};
  ASSERT_TRUE(GetModuleFileNameW(GetModuleHandleW(L"zelk-webrtc.dll"), loaded, MAX_PATH));
  EXPECT_EQ(fs::path(loaded).lexically_normal(), (dir / "zelk-webrtc.dll").lexically_normal());

  std::printf("measured: first unpacking %lld ms (%zu files, %.1f MB from a %.1f MB pack), "
              "check at a second start %lld ms\n",
              first, kRuntimeFileCount, bytes / 1e6, kRuntimePackSize / 1e6, again);
}

}  // namespace
}  // namespace zelk::screen
