// The record of unfinished uploads: at start only our own temporary files that
// an ended agent's record names are removed; a running agent's are kept.
#include "app/upload_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "base/log.h"
#include "files/upload.h"
#include "testutil/poll.h"

namespace zelk::app {
namespace {

namespace fs = std::filesystem;

struct Dirs {
  Dirs() {
    fs::remove_all(root);
    fs::create_directories(data / "uploads");
    fs::create_directories(dest);
  }
  ~Dirs() { fs::remove_all(root); }
  const fs::path root = fs::temp_directory_path() / ("zelk-upload-record-" + std::to_string(std::random_device()()));
  const fs::path data = root / "data";
  const fs::path dest = root / "dest";
};

void Touch(const fs::path& p) { std::ofstream(p) << "mine"; }

// A path as a JSON string's content (Windows paths hold backslashes).
std::string InJSON(const fs::path& p) {
  std::string out;
  for (char c : p.string()) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

TEST(UploadRecord, SweepRemovesOnlyRecordedTempFilesOfEndedAgents) {
  Dirs d;
  fs::path ours = d.dest / ".zelk-upload-4242";
  fs::path link = d.dest / ".zelk-upload-7";
  fs::path lookalike = d.dest / ".zelk-upload-42x";
  fs::path unrecorded = d.dest / ".zelk-upload-99";
  fs::path users = d.dest / "notes.txt";
  for (const auto& p : {ours, lookalike, unrecorded, users}) Touch(p);
#ifndef _WIN32
  fs::create_symlink(users, link);  // a link is not ours, whatever its name
#endif
  // The record of an agent that was killed: its lock file is there, unlocked.
  Touch(d.data / "uploads" / "123.lock");
  std::ofstream(d.data / "uploads" / "123.json")
      << R"({"temps":[")" << InJSON(ours) << R"(",")" << InJSON(link) << R"(",")" << InJSON(lookalike) << R"(",")"
      << InJSON(users) << R"(",".zelk-upload-5"]})";

  auto r = keepUploadRecord(d.data.string(), base::Logger());
  ASSERT_TRUE(r);
  EXPECT_FALSE(fs::exists(ours));
  for (const auto& p : {lookalike, unrecorded, users}) EXPECT_TRUE(fs::exists(p)) << p;
#ifndef _WIN32
  EXPECT_TRUE(fs::is_symlink(link));
#endif
  EXPECT_FALSE(fs::exists(d.data / "uploads" / "123.json"));
  EXPECT_FALSE(fs::exists(d.data / "uploads" / "123.lock"));
}

TEST(UploadRecord, RunningAgentsUploadStaysAndEndedUploadLeavesTheRecord) {
  Dirs d;
  auto running = keepUploadRecord(d.data.string(), base::Logger());
  ASSERT_TRUE(running);
  auto up = files::StartUpload((d.dest / "a.bin").string(), 10, false);
  ASSERT_TRUE(up.ok()) << up.err().Text();
  std::string tmp = (*up)->TempPath();
  // Another agent starts while the first still runs: the first one's lock is held.
  auto other = keepUploadRecord(d.data.string(), base::Logger());
  ASSERT_TRUE(other);
  EXPECT_TRUE(fs::exists(tmp));
  other.reset();
  files::SetUploadTemps(running.get());
  size_t records = 0;
  for (const auto& e : fs::directory_iterator(d.data / "uploads")) {
    if (e.path().extension() == ".json") {
      records++;
      EXPECT_NE(testutil::ReadAll(e.path()).find(InJSON(tmp)), std::string::npos);
#ifndef _WIN32
      EXPECT_EQ(fs::status(e.path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif
    }
  }
  EXPECT_EQ(records, 1u);
  (*up)->Abort();
  for (const auto& e : fs::directory_iterator(d.data / "uploads")) {
    if (e.path().extension() == ".json") {
      EXPECT_EQ(testutil::ReadAll(e.path()), R"({"temps":[]})");
    }
  }
  running.reset();
  EXPECT_TRUE(fs::is_empty(d.data / "uploads"));
}

}  // namespace
}  // namespace zelk::app
