#include "base/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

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

}  // namespace
}  // namespace zelk::base
