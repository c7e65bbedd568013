// resume.json read by an independent JSON reader: Debian's Python.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "platform/process_output.h"
#include "resume/resume.h"
#include "testutil/env.h"

namespace zelk::resume {
namespace {

// Prints the keys in file order (nested ones too), whether "updated" has the
// RFC 3339 shape with a trimmed fraction and the local offset, and the time in
// whole microseconds since 1970.
constexpr const char* kProgram = R"py(
import datetime, json, re, sys, time
pairs = json.load(open(sys.argv[1], encoding="utf-8"), object_pairs_hook=lambda p: p)
top = dict(pairs)
print(",".join(k for k, _ in pairs))
if "request" in top:
    print(",".join(k for k, _ in top["request"]))
u = top["updated"]
print(bool(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,8}[1-9])?(Z|[+-]\d\d:\d\d)", u)))
d = datetime.datetime.fromisoformat(u)
print(d.utcoffset() == datetime.timedelta(seconds=time.localtime(d.timestamp()).tm_gmtoff))
print((d - datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)) // datetime.timedelta(microseconds=1))
)py";

class MarkerPython : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("zelk-resume-py-" + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
    env_.Set("XDG_CONFIG_HOME", (dir_ / "config").string());
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Python's reading of the marker, and the expected one from our own Load.
  void check(const std::string& keys) {
    platform::ProcessSpec launch;
    launch.program = "/usr/bin/python3";
    launch.args = {"-c", kProgram, (dir_ / kFileName).string()};
    auto out = platform::CollectOutput(base::Background(), launch);
    ASSERT_TRUE(out.ok()) << out.err().Text();
    auto m = Load(dir_);
    ASSERT_TRUE(m.ok()) << m.err().Text();
    auto micros = std::chrono::floor<std::chrono::microseconds>(m->Updated.Wall().time_since_epoch()).count();
    EXPECT_EQ(*out, keys + "True\nTrue\n" + std::to_string(micros) + "\n");
  }

  std::filesystem::path dir_;
  testutil::ScopedEnv env_;
};

TEST_F(MarkerPython, KeyOrderAndOmissions) {
  proto::Intake request;
  request.ResumeID = "req-7";
  request.AccountToken = "tok-5ecret";
  request.Name = "Ann";
  request.Type = "Printer";
  ASSERT_FALSE(ArmRequest(dir_, "/opt/zelk/zelk-agent", request, "v3"));
  check("request,terms_version,updated\nresume_id,name,type\n");

  ASSERT_FALSE(ArmSession(dir_, "/opt/zelk/zelk-agent", "0123abcd-4567-89ef-0a1b-456789abcdef", request, ""));
  check("session_id,request,updated\nresume_id,name,type\n");

  ASSERT_FALSE(Arm(dir_, "/opt/zelk/zelk-agent", "0123abcd-4567-89ef-0a1b-456789abcdef"));
  check("session_id,updated\n");
}

}  // namespace
}  // namespace zelk::resume
