#include "base/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace zelk::base {
namespace {

using namespace std::chrono_literals;

class CaptureSink : public LogSink {
 public:
  void Write(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

WallTime At(long long secs, long long nanos) {
  return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::seconds(secs) + std::chrono::nanoseconds(nanos)));
}

// Sets the process's time zone from a TZ text both C libraries read ("CET-1": one hour
// east of UTC); nullptr restores the system's zone.
void SetZone(const char* tz) {
#ifdef _WIN32
  _putenv_s("TZ", tz ? tz : "");
  _tzset();
#else
  if (tz) {
    setenv("TZ", tz, 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
#endif
}

class LocalZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_ = tz ? tz : "";
    had_ = tz != nullptr;
  }
  void TearDown() override { SetZone(had_ ? saved_.c_str() : nullptr); }
  void Use(const char* tz) { SetZone(tz); }
  std::string saved_;
  bool had_ = false;
};

TEST_F(LocalZone, RecordKeysTypesAndOrder) {
  Use("UTC0");
  Error err = NewError("dial tcp: refused");
  std::string line = FormatLogRecord(At(1709629621, 120000000), LogLevel::kWarn, "disconnected; will retry",
                                     {{"viewer", "v1"}},
                                     {{"err", err}, {"in", 4256ms}, {"n", 3}, {"ok", false}, {"none", Error()},
                                      {"text", "<b>"}, {"big", uint64_t{18446744073709551615ull}}});
  EXPECT_EQ(line,
            "{\"time\":\"2024-03-05T09:07:01.12Z\",\"level\":\"WARN\",\"msg\":\"disconnected; will retry\","
            "\"viewer\":\"v1\",\"err\":\"dial tcp: refused\",\"in\":4256000000,\"n\":3,\"ok\":false,\"none\":null,"
            "\"text\":\"\\u003cb\\u003e\",\"big\":18446744073709551615}\n");
}

TEST_F(LocalZone, TimeHasLocalOffsetAndTrimmedFraction) {
  Use("CET-1");
  std::string line = FormatLogRecord(At(1709629621, 0), LogLevel::kInfo, "m", {}, {});
  EXPECT_EQ(line, "{\"time\":\"2024-03-05T10:07:01+01:00\",\"level\":\"INFO\",\"msg\":\"m\"}\n");
  Use("NST3:30");
  line = FormatLogRecord(At(1709629621, 100), LogLevel::kError, "m", {}, {});
  EXPECT_EQ(line, "{\"time\":\"2024-03-05T05:37:01.0000001-03:30\",\"level\":\"ERROR\",\"msg\":\"m\"}\n");
}

TEST(Logger, ChildLoggersAddFixedAttributes) {
  auto sink = std::make_shared<CaptureSink>();
  Logger root(sink);
  Logger child = root.With({{"viewer", "abc"}});
  child.Info("screen started", {{"mode", "relay"}});
  root.Info("plain");
  ASSERT_EQ(sink->lines.size(), 2u);
  EXPECT_NE(sink->lines[0].find("\"msg\":\"screen started\",\"viewer\":\"abc\",\"mode\":\"relay\"}"), std::string::npos);
  EXPECT_EQ(sink->lines[1].find("viewer"), std::string::npos);
}

TEST(LogText, OutsideTextsAreCutOnACharacterBoundary) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {std::string(256, 'a'), std::string(256, 'a')},
      {std::string(257, 'a'), std::string(256, 'a') + "..."},
      // The euro sign takes bytes 255 to 257: it goes whole.
      {std::string(255, 'a') + "\xE2\x82\xAC" + "tail", std::string(255, 'a') + "..."},
      {std::string(254, 'a') + "\xC3\xA9" + "x", std::string(254, 'a') + "\xC3\xA9..."},
      {std::string(1 << 22, 'm'), std::string(256, 'm') + "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(LogText(c.in), c.want) << c.in.size();
}

// The log keeps two files at most, each within its limit: no peer fills the disk.
TEST(RotatingFileSink, KeepsTwoFilesWithinTheLimit) {
  auto dir = std::filesystem::temp_directory_path() / "zelk-log-rotate";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto path = dir / "agent.log";
  std::string line(100, 'x');
  line += "\n";
  {
    auto sink = RotatingFileSink::Open(path, 1000);
    ASSERT_TRUE(sink.ok()) << sink.err().Text();
    for (int i = 0; i < 95; i++) (*sink)->Write(std::to_string(i % 10) + line);  // 102 bytes each
  }
  auto old = path;
  old += ".1";
  ASSERT_TRUE(std::filesystem::exists(old));
  EXPECT_LE(std::filesystem::file_size(path), 1000u);
  EXPECT_LE(std::filesystem::file_size(old), 1000u);
  EXPECT_EQ(std::filesystem::file_size(old), 9u * 102);  // nine whole records
  // The newest records are in agent.log, the ones before them in agent.log.1.
  std::string first;
  {
    std::ifstream f(path);  // closed before the log is opened again (Windows shares no open file)
    std::getline(f, first);
  }
  EXPECT_EQ(first.substr(0, 1), "0");  // record 90
  // A reopened log goes on where it was.
  {
    auto sink = RotatingFileSink::Open(path, 1000);
    ASSERT_TRUE(sink.ok());
    (*sink)->Write("again\n");
  }
  EXPECT_EQ(std::filesystem::file_size(path), 5u * 102 + 6);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zelk::base
