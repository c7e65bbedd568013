#include "resume/resume.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "base/fsutil.h"
#include "resume/entry_probe.h"
#include "testutil/env.h"

namespace zelk::resume {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSID = "0123abcd-4567-89ef-0a1b-456789abcdef";

// A data folder of the test's own; on Linux the autostart entry goes below it too.
class ResumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() /
           ("zelk-resume-" + std::to_string(rd()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    env_.Set("XDG_CONFIG_HOME", base::PathToUTF8(dir_ / "config"));
  }
  void TearDown() override {
    Disarm(dir_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string fileText() {
    auto text = base::ReadFile(dir_ / kFileName);
    return text.ok() ? *text : "(" + text.err().Text() + ")";
  }

  std::filesystem::path dir_;
  testutil::ScopedEnv env_;
  const std::string exe_ = "C:\\Program Files\\zelk\\zelk-agent.exe";
};

proto::Intake sampleRequest() {
  proto::Intake in;
  in.ResumeID = "req-7";
  in.AccountToken = "tok-5ecret-never-stored";
  in.Name = "Ann";
  in.Email = "ann@example.com";
  in.Type = "Printer";
  in.Description = "paper jam";
  return in;
}

TEST(ValidSessionID, OnlyLowerCaseHexInGroups) {
  struct Case {
    const char* id;
    bool valid;
  } cases[] = {
      {kSID, true},
      {"00000000-0000-0000-0000-000000000000", true},
      {"0123ABCD-4567-89EF-0A1B-456789ABCDEF", false},  // upper case
      {"0123abcd-4567-89ef-0a1b-456789abcdeF", false},
      {"{0123abcd-4567-89ef-0a1b-456789abcdef}", false},  // braces
      {"0123abcd456789ef0a1b456789abcdef", false},        // no dashes
      {"0123abcd-4567-89ef-0a1b-456789abcdef0", false},   // too long
      {"0123abcd-4567-89ef-0a1b-456789abcde", false},     // too short
      {"0123abc-d4567-89ef-0a1b-456789abcdef", false},    // dash in the wrong place
      {"0123abcg-4567-89ef-0a1b-456789abcdef", false},    // not hex
      {"0123abcd-4567-89ef-0a1b-456789abcde ", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidSessionID(c.id), c.valid) << c.id;
}

TEST_F(ResumeTest, WriteRefusesBadSessionIDs) {
  for (const char* id : {"0123ABCD-4567-89EF-0A1B-456789ABCDEF", "{0123abcd-4567-89ef-0a1b-456789abcdef}", "42"}) {
    base::Error err = Arm(dir_, exe_, id);
    ASSERT_TRUE(err) << id;
    EXPECT_EQ(err.Text(), "bad session id");
    EXPECT_FALSE(std::filesystem::exists(dir_ / kFileName)) << id;
    EXPECT_FALSE(RestartEntry().has_value()) << id;
  }
}

// The request is stored for filing again, but the account token stays out of the file.
TEST_F(ResumeTest, RequestMarkerKeepsTheTokenOut) {
  const proto::Intake request = sampleRequest();
  base::WallTime before = base::Now();
  ASSERT_FALSE(ArmRequest(dir_, exe_, request, "v3"));
  base::WallTime after = base::Now();
  EXPECT_EQ(request.AccountToken, "tok-5ecret-never-stored");

  std::string raw = fileText();
  EXPECT_EQ(raw.find("tok-5ecret"), std::string::npos) << raw;
  EXPECT_EQ(raw.find("account_token"), std::string::npos) << raw;

  auto m = Load(dir_);
  ASSERT_TRUE(m.ok()) << m.err().Text();
  EXPECT_EQ(m->SessionID, "");
  ASSERT_TRUE(m->Request.has_value());
  EXPECT_EQ(m->Request->AccountToken, "");
  EXPECT_EQ(base::json::Encode(*m->Request),
            R"({"resume_id":"req-7","name":"Ann","email":"ann@example.com","type":"Printer","description":"paper jam"})");
  EXPECT_EQ(m->TermsVersion, "v3");
  EXPECT_GE(m->Updated, base::Timestamp::From(before));
  EXPECT_LE(m->Updated, base::Timestamp::From(after));
  EXPECT_EQ(raw, R"({"request":{"resume_id":"req-7","name":"Ann","email":"ann@example.com","type":"Printer",)"
                 R"("description":"paper jam"},"terms_version":"v3","updated":")" +
                     base::FormatRFC3339Local(m->Updated) + R"("})");
  EXPECT_TRUE(RestartEntry().has_value());
}

TEST_F(ResumeTest, SessionMarkers) {
  std::optional<proto::Intake> request = sampleRequest();
  ASSERT_FALSE(ArmSession(dir_, exe_, kSID, request, "v3", "Tess Tech"));
  std::string raw = fileText();
  EXPECT_EQ(raw.find("tok-5ecret"), std::string::npos) << raw;
  EXPECT_NE(raw.find(R"("tech_name":"Tess Tech","updated":)"), std::string::npos) << raw;
  auto m = Load(dir_);
  ASSERT_TRUE(m.ok()) << m.err().Text();
  EXPECT_EQ(m->SessionID, kSID);
  ASSERT_TRUE(m->Request.has_value());
  EXPECT_EQ(m->Request->Name, "Ann");
  EXPECT_EQ(m->TermsVersion, "v3");
  EXPECT_EQ(m->TechName, "Tess Tech");

  // Each write replaces the whole file: only the session id is left.
  ASSERT_FALSE(Arm(dir_, exe_, kSID));
  m = Load(dir_);
  ASSERT_TRUE(m.ok()) << m.err().Text();
  EXPECT_EQ(m->SessionID, kSID);
  EXPECT_FALSE(m->Request.has_value());
  EXPECT_EQ(m->TermsVersion, "");
  EXPECT_EQ(fileText(), std::string(R"({"session_id":")") + kSID + R"(","updated":")" +
                            base::FormatRFC3339Local(m->Updated) + R"("})");
}

TEST_F(ResumeTest, DisarmRemovesFileAndEntryAndIsSilentWhenNothingIsThere) {
  ASSERT_FALSE(Arm(dir_, exe_, kSID));
  ASSERT_TRUE(RestartEntry().has_value());
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  Disarm(dir_);
  Disarm(dir_);
  std::string out = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "");
  EXPECT_FALSE(std::filesystem::exists(dir_ / kFileName));
  EXPECT_FALSE(RestartEntry().has_value());
  EXPECT_TRUE(Is(Load(dir_).err(), ErrNothingToResume));
}

// A marker that cannot be written never leaves a restart entry that points at it.
TEST_F(ResumeTest, FailedFileWriteLeavesTheEntryUntouched) {
  const std::filesystem::path missing = dir_ / "no-such-folder";
  EXPECT_TRUE(Arm(missing, exe_, kSID));
  EXPECT_FALSE(RestartEntry().has_value());

  ASSERT_FALSE(Arm(dir_, exe_, kSID));
  std::optional<std::string> entry = RestartEntry();
  ASSERT_TRUE(entry.has_value());
  EXPECT_TRUE(ArmRequest(missing, "C:\\Other\\agent.exe", sampleRequest(), "v4"));
  EXPECT_EQ(RestartEntry(), entry);
}

TEST_F(ResumeTest, LoadRules) {
  const std::string t0 = "2024-03-05T09:07:01Z";
  const base::WallTime at = *base::ParseRFC3339(t0);
  const std::string sid = kSID;
  const std::string updated = R"("updated":")" + t0 + R"(")";
  const base::Error none;
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nullopt: no file
    base::WallTime now;
    base::Error want;  // empty: loads
  } cases[] = {
      {"no file", std::nullopt, at, ErrNothingToResume},
      {"not JSON", "{", at, ErrNothingToResume},
      {"not an object", "[]", at, ErrNothingToResume},
      {"wrong kind", R"({"session_id":5,)" + updated + "}", at, ErrNothingToResume},
      {"updated not a time", R"({"session_id":")" + sid + R"(","updated":"soon"})", at, ErrNothingToResume},
      // Dates are read as dates, also beyond the years a nanosecond count since 1970 holds.
      {"dated in year 1", R"({"session_id":")" + sid + R"(","updated":"0001-01-01T00:00:00Z"})", at,
       ErrTooOldToResume},
      {"dated in year 9999", R"({"session_id":")" + sid + R"(","updated":"9999-12-31T23:59:59.999999999Z"})", at,
       none},
      {"only updated", "{" + updated + "}", at, ErrNothingToResume},
      {"null request, no session", R"({"request":null,)" + updated + "}", at, ErrNothingToResume},
      {"upper-case id", R"({"session_id":"0123ABCD-4567-89EF-0A1B-456789ABCDEF",)" + updated + "}", at,
       ErrNothingToResume},
      {"braced id", R"({"session_id":"{)" + sid + R"(}",)" + updated + "}", at, ErrNothingToResume},
      {"only request", R"({"request":{"name":"Ann","type":"Printer"},)" + updated + "}", at, none},
      {"only session", R"({"session_id":")" + sid + R"(",)" + updated + "}", at, none},
      {"exactly two hours", R"({"session_id":")" + sid + R"(",)" + updated + "}", at + 2h, none},
      {"two hours and a second", R"({"session_id":")" + sid + R"(",)" + updated + "}", at + 2h + 1s,
       ErrTooOldToResume},
      {"a day", R"({"request":{"name":"Ann"},)" + updated + "}", at + 24h, ErrTooOldToResume},
      {"dated in the future", R"({"session_id":")" + sid + R"(",)" + updated + "}", at - 5h, none},
      {"no date", R"({"session_id":")" + sid + R"("})", at, ErrTooOldToResume},
  };
  for (const auto& c : cases) {
    (void)base::RemoveFile(dir_ / kFileName);
    if (c.file) {
      ASSERT_FALSE(base::WriteFileAtomic(dir_ / kFileName, *c.file)) << c.name;
    }
    auto m = Load(dir_, c.now);
    if (c.want) {
      ASSERT_FALSE(m.ok()) << c.name;
      EXPECT_TRUE(Is(m.err(), c.want)) << c.name << ": " << m.err().Text();
    } else {
      ASSERT_TRUE(m.ok()) << c.name << ": " << m.err().Text();
      if (std::string_view(c.name) == "dated in year 9999") {
        EXPECT_EQ(base::FormatRFC3339Local(m->Updated), "9999-12-31T23:59:59.999999999Z");
        EXPECT_EQ(m->Updated.Wall(), base::WallTime::max());
      } else {
        EXPECT_EQ(m->Updated.Wall(), at) << c.name;
      }
    }
  }
  EXPECT_EQ(ErrNothingToResume.Text(), "nothing to resume");
  EXPECT_EQ(ErrTooOldToResume.Text(), "too old to resume");
}

}  // namespace
}  // namespace zelk::resume
