// The notices that tell the user what the technician does: their texts, the
// folding of listings, and the activity record on disk.
#include "client/activity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/fsutil.h"
#include "client/activity_log.h"
#include "client/client.h"
#include "client/fakes.h"
#include "client/remote_ops.h"
#include "client/test_client.h"
#include "provider/server.h"
#include "screen/session_fakes.h"
#include "testutil/env.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zelk::client {
namespace {

using namespace std::chrono_literals;
using testing::Recorder;
namespace fs = std::filesystem;

struct TextCase {
  std::string got, want;
};

TEST(ActivityTextTest, NoticesPerRequestKind) {
  proto::ScreenStatus off, view{true, "view", "v1", "Tina", ""}, control{true, "control", "v1", "", ""};
  const TextCase cases[] = {
      {CommandNotice("Tina", "ipconfig /all"), "Tina ran a command: ipconfig /all"},
      {CommandEndNotice("Tina", "ping -t x", "cancelled"), "Tina's command was cancelled: ping -t x"},
      {CommandEndNotice("Tina", "sleep 9", "timed out after 2s"), "Tina's command timed out after 2s: sleep 9"},
      {CommandEndNotice("Tina", "dir", ""), ""},
      {CommandEndNotice("Tina", "dir", "shell bash is not available on windows"), ""},
      {FolderNotice("Tina", "C:\\Users\\Ann\\Documents"), "Tina looked at the folder C:\\Users\\Ann\\Documents"},
      {FoldersNotice("Tina", 12, "C:\\Temp"), "Tina looked at 12 folders, last C:\\Temp"},
      {DrivesNotice("Tina"), "Tina looked at the list of your drives"},
      {DownloadNotice("Tina", "C:\\Users\\Ann\\report.pdf", 2202010, ""),
       "Tina copied report.pdf (2.1 MB) from your computer"},
      {DownloadNotice("Tina", "/home/ann/a.txt", 10, "file shrank while reading"),
       "Tina could not copy a.txt from your computer: file shrank while reading"},
      {UploadNotice("Tina", "C:\\Temp\\setup.exe", 5662310, ""), "Tina saved setup.exe (5.4 MB) to C:\\Temp"},
      {UploadNotice("Tina", "C:\\setup.exe", 1, ""), "Tina saved setup.exe (1 byte) to C:\\"},
      {UploadNotice("Tina", "/x.bin", 0, ""), "Tina saved x.bin (0 bytes) to /"},
      {UploadNotice("Tina", "C:/Temp/a b.txt", 2048, "cancelled"), "Tina could not save a b.txt to C:/Temp: cancelled"},
      {UploadNotice("Tina", "relative.txt", 5, "path must be absolute"),
       "Tina could not save relative.txt: path must be absolute"},
      {InventoryNotice("Tina"), "Tina read your system information"},
      {ScreenNotice("Tess", off, view), "Tina started viewing your screen"},
      {ScreenNotice("Tess", off, control), "Tess started controlling your screen"},
      {ScreenNotice("Tess", view, control), "Tess is now controlling your screen"},
      {ScreenNotice("Tess", control, control), ""},
      {ScreenNotice("Tess", view, off), "Screen sharing stopped"},
      {ScreenNotice("Tess", off, off), ""},
      {TechnicianName(""), "The technician"},
      {TechnicianName(" \u00a0 "), "The technician"},
      {TechnicianName("Tina\nSmith"), "Tina Smith"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(ActivityTextTest, OneLineShowsControlsAsSpacesAndCutsOnACharacter) {
  const std::string e200(200, 'e');
  std::string accents;
  for (int i = 0; i < 150; i++) accents += "\u00e9";  // two bytes each
  const TextCase cases[] = {
      {OneLine("Get-Process\r\n| Sort CPU\t-Descending"), "Get-Process | Sort CPU -Descending"},
      {OneLine("\n\nlead and trail\n"), "lead and trail"},
      {OneLine("a\u202eevil\u202cb"), "a evil b"},  // a direction override would show the text reversed
      {OneLine("x\x1b[2Jy"), "x [2Jy"},
      {OneLine("bad \xff byte"), "bad \ufffd byte"},
      {OneLine(e200), e200},
      {OneLine(e200 + "f"), e200 + "\u2026"},
      {OneLine(std::string(199, 'a') + "\u00e9\u00e9"), std::string(199, 'a') + "\u00e9\u2026"},
      {OneLine(accents + accents), accents + std::string(accents, 0, 100) + "\u2026"},
      {OneLine(std::string(199, 'a') + "\n\nb"), std::string(199, 'a') + "\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  // A long command becomes one cut line in its notice.
  std::string cmd;
  for (int i = 0; i < 100; i++) cmd += "echo " + std::to_string(i) + "\r\n";
  std::string n = CommandNotice("Tina", cmd);
  EXPECT_EQ(n.find('\n'), std::string::npos);
  EXPECT_EQ(n.find('\r'), std::string::npos);
  EXPECT_TRUE(n.ends_with("\u2026"));
  EXPECT_EQ(n.size(), std::string("Tina ran a command: ").size() + 200 + std::string("\u2026").size());
}

TEST(ActivityTextTest, SizesInKilobytesMegabytesGigabytes) {
  const std::pair<int64_t, std::string> cases[] = {
      {-5, "0 bytes"},
      {0, "0 bytes"},
      {1, "1 byte"},
      {1023, "1023 bytes"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1.0 MB"},  // 1023.999 KB rounds to the next unit, not to "1024.0 KB"
      {2202010, "2.1 MB"},
      {3LL * 1024 * 1024 * 1024 + 512LL * 1024 * 1024, "3.5 GB"},
      {5LL << 40, "5.0 TB"},
      {4096LL << 40, "4096.0 TB"},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(FormatSize(bytes), want) << bytes;
}

// ---- The activity: order, folding, the record ----

class Shown : public Recorder {
 public:
  std::vector<std::string> lines;
  void Add(const std::string& s) {
    Update([&] { lines.push_back(s); });
  }
  std::vector<std::string> Lines() {
    return With([&] { return lines; });
  }
  bool WaitLine(const std::string& s, std::chrono::milliseconds timeout = 10s) {
    return WaitFor([&] { return std::find(lines.begin(), lines.end(), s) != lines.end(); }, timeout);
  }
};

Activity::Options ShowOnly(Shown& shown, std::chrono::milliseconds fold) {
  Activity::Options o;
  o.show = [&shown](const std::string& s) { shown.Add(s); };
  o.session = [] { return std::string("S1"); };
  o.fold = fold;
  return o;
}

struct FoldCase {
  std::vector<std::string> listed;
  std::vector<std::string> want;
};

TEST(ActivityTest, ListingsWithinTheFoldTimeMakeOneLine) {
  const FoldCase cases[] = {
      {{"C:\\A"}, {"Tina looked at the folder C:\\A"}},
      // The same folder again (a refresh) adds nothing.
      {{"C:\\A", "C:\\A", "C:\\A"}, {"Tina looked at the folder C:\\A"}},
      {{"C:\\A", "C:\\B"}, {"Tina looked at the folder C:\\A", "Tina looked at the folder C:\\B"}},
      {{"C:\\A", "C:\\B", "C:\\C", "C:\\B", "C:\\Temp"},
       {"Tina looked at the folder C:\\A", "Tina looked at 3 folders, last C:\\Temp"}},
  };
  for (const auto& c : cases) {
    Shown shown;
    {
      Activity a(ShowOnly(shown, 1h));
      a.SetTechnician("Tina");
      for (const auto& p : c.listed) a.Listed(p);
      a.Flush();
      EXPECT_EQ(shown.Lines(), c.want);
    }
    EXPECT_EQ(shown.Lines(), c.want) << "nothing more when the activity goes";
  }
}

TEST(ActivityTest, HeldListingsAreToldWhenTheFoldTimeIsUpAndAfterAQuietOneTheNextAtOnce) {
  Shown shown;
  Activity a(ShowOnly(shown, 300ms));
  for (int i = 0; i < 12; i++) a.Listed("/srv/f" + std::to_string(i));
  ASSERT_TRUE(shown.WaitLine("The technician looked at 11 folders, last /srv/f11"));
  // The line after a fold time counts as shown: browsing that goes on is folded again...
  a.Listed("/srv/g1");
  a.Listed("/srv/g2");
  ASSERT_TRUE(shown.WaitLine("The technician looked at 2 folders, last /srv/g2"));
  // ...and once a fold time passes without listings, the next is told at once
  // (held, it would have been folded with the one behind it).
  std::this_thread::sleep_for(700ms);
  a.Listed("/srv/h1");
  a.Listed("/srv/h2");
  ASSERT_TRUE(shown.WaitLine("The technician looked at the folder /srv/h1"));
  ASSERT_TRUE(shown.WaitLine("The technician looked at the folder /srv/h2"));
  EXPECT_EQ(shown.Lines().size(), 5u);
}

TEST(ActivityTest, NoticesKeepTheirOrderAndEachTransferIsToldOnce) {
  Shown shown;
  Activity a(ShowOnly(shown, 1h));
  a.SetTechnician("Tess");
  proto::Exec e{"s1", "dir", "", "", 0, ""};
  a.Command(e);
  a.CommandEnded(e, proto::ExecExit{"s1", 0, "", 5});
  a.CommandEnded(e, proto::ExecExit{"s1", -1, "cancelled", 5});
  a.UploadStarted(7, "C:\\Temp\\big.iso", 3LL << 30);
  a.UploadEnded(7, "");
  a.UploadEnded(7, "cancelled");  // already told
  a.UploadStarted(8, "C:\\Temp\\a.txt", 10);
  a.UploadStarted(8, "C:\\Temp\\b.txt", 20);  // the same transfer id: the first is dropped
  a.UploadEnded(8, "the session ended");
  a.Inventory();
  a.Downloaded("C:\\x.log", 0, "");
  a.Screen({true, "view", "v", "", ""});
  a.Flush();
  EXPECT_EQ(shown.Lines(), (std::vector<std::string>{
                               "Tess ran a command: dir",
                               "Tess's command was cancelled: dir",
                               "Tess saved big.iso (3.0 GB) to C:\\Temp",
                               "Tess could not save a.txt to C:\\Temp: cancelled",
                               "Tess could not save b.txt to C:\\Temp: the session ended",
                               "Tess read your system information",
                               "Tess copied x.log (0 bytes) from your computer",
                           }))
      << "the screen is shown by the tray itself";
}

// ---- The record on disk ----

class ActivityLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("zelk-activity-" + std::to_string(reinterpret_cast<uintptr_t>(this)) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    file = dir / kActivityFileName;
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string Content() {
    auto c = base::ReadFile(file);
    return c.ok() ? *c : "";
  }
  std::vector<std::string> FileLines() {
    std::vector<std::string> out;
    std::istringstream in(Content());
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  std::vector<std::string> DirEntries() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    return out;
  }
  fs::path dir, file;
};

base::WallTime At(const char* rfc3339) {
  auto t = base::ParseRFC3339(rfc3339);
  EXPECT_TRUE(t.ok()) << rfc3339;
  return t.ok() ? *t : base::WallTime{};
}

TEST_F(ActivityLogTest, LinesCarryTheTimeAndTheSessionAndTheFileIsTheOwnersOnly) {
  ActivityLog log(file);
  auto t = base::Now();
  ASSERT_FALSE(log.Append(t, "sess-1", "Tina ran a command: dir"));
  ASSERT_FALSE(log.Append(t + 1s, "sess-1", "Tina read your system information"));
  auto lines = FileLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], base::FormatRFC3339Local(std::chrono::time_point_cast<std::chrono::seconds>(t)) +
                          "  session sess-1  Tina ran a command: dir");
  EXPECT_TRUE(lines[1].ends_with("  session sess-1  Tina read your system information"));
  auto back = ActivityLineTime(lines[1]);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::chrono::time_point_cast<std::chrono::seconds>(*back),
            std::chrono::time_point_cast<std::chrono::seconds>(t + 1s));
  EXPECT_TRUE(FormatActivityLine(t, "", "x").find("  session -  x\n") != std::string::npos);
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
}

TEST(ActivityTrimTest, OldLinesAndTheOldestBeyondTheSizeGo) {
  const ActivityLimits limits{200, std::chrono::hours(24 * 30)};
  auto now = At("2026-06-30T12:00:00Z");
  std::string old1 = FormatActivityLine(At("2026-05-01T10:00:00Z"), "s", "old one");
  std::string old2 = FormatActivityLine(At("2026-05-31T11:59:59Z"), "s", "old two");
  std::string new1 = FormatActivityLine(At("2026-05-31T12:00:01Z"), "s", "new one");
  std::string new2 = FormatActivityLine(At("2026-06-30T11:00:00Z"), "s", "new two");
  std::string big = FormatActivityLine(At("2026-06-30T11:00:00Z"), "s", std::string(150, 'x'));
  const std::pair<std::string, std::string> cases[] = {
      {old1 + old2 + new1 + new2, new1 + new2},
      {"", ""},
      // A line without a time stays with the line before it.
      {old1 + "continued\n" + new1 + "continued too\n", new1 + "continued too\n"},
      {"not a record line\n" + new1, "not a record line\n" + new1},
      // A last line cut short gets its line end.
      {new1 + "2026-06-30T11:00:00Z  session s  cut", new1 + "2026-06-30T11:00:00Z  session s  cut\n"},
      // Over the size limit: whole lines go, oldest first, down to keep_bytes.
      {new1 + new2 + big, big},
      {new1 + new2, new1 + new2},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(TrimActivity(in, now, limits, 190), want) << in;
}

TEST_F(ActivityLogTest, AppendsKeepTheRecordWithinItsSizeAndAgeInWholeLines) {
  ActivityLog log(file, ActivityLimits{4096, std::chrono::hours(24 * 30)});
  auto t = base::Now();
  for (int i = 0; i < 300; i++) ASSERT_FALSE(log.Append(t, "s", "line " + std::to_string(i)));
  std::string c = Content();
  EXPECT_LE(c.size(), 4096u);
  EXPECT_GE(c.size(), 2048u) << "trimmed to most of the limit, not emptied";
  auto lines = FileLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().ends_with("  line 299"));
  for (const auto& l : lines) EXPECT_TRUE(ActivityLineTime(l)) << "a whole line: " << l;
  EXPECT_EQ(DirEntries(), std::vector<std::string>{kActivityFileName}) << "no temporary file is left";
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "a rewritten record is the owner's only too";
#endif
}

TEST_F(ActivityLogTest, AnOldRecordLosesItsOldLinesOnTheNextAppend) {
  auto now = base::Now();
  std::string before = FormatActivityLine(now - std::chrono::hours(24 * 40), "old", "Tom ran a command: old") +
                       FormatActivityLine(now - std::chrono::hours(24 * 29), "mid", "Tom ran a command: kept");
  ASSERT_FALSE(base::WriteFileAtomic(file, before));
  ActivityLog log(file);
  ASSERT_FALSE(log.Append(now, "new", "Tina read your system information"));
  auto lines = FileLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with("Tom ran a command: kept"));
  EXPECT_TRUE(lines[1].ends_with("Tina read your system information"));
  // A later append, much later in the same run, trims again.
  ASSERT_FALSE(log.Append(now + std::chrono::hours(24 * 2), "new", "Tina ran a command: later"));
  lines = FileLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with("Tina read your system information"));
}

TEST_F(ActivityLogTest, TheActivityWritesWhatItShowsAndTheScreenToo) {
  Shown shown;
  {
    Activity::Options o = ShowOnly(shown, 1h);
    o.record = std::make_shared<ActivityLog>(file);
    Activity a(std::move(o));
    a.SetTechnician("Tina");
    a.Inventory();
    a.Screen({true, "control", "v", "", ""});
    a.Screen({false, "", "", "", "stopped by the client"});
    a.Listed("/home");
    a.Listed("/tmp");
  }
  auto lines = FileLines();
  const std::vector<std::string> want = {
      "Tina read your system information", "Tina started controlling your screen", "Screen sharing stopped",
      "Tina looked at the folder /home", "Tina looked at the folder /tmp"};
  ASSERT_EQ(lines.size(), want.size()) << Content();
  for (size_t i = 0; i < want.size(); i++) EXPECT_TRUE(lines[i].ends_with("  session S1  " + want[i])) << lines[i];
  EXPECT_EQ(shown.Lines().size(), 3u);
}

TEST_F(ActivityLogTest, AFailingRecordStillShowsTheNotices) {
  Shown shown;
  auto logs = std::make_shared<testing::CaptureSink>();
  {
    Activity::Options o = ShowOnly(shown, 1h);
    o.record = std::make_shared<ActivityLog>(dir / "no-such-folder" / "x" / kActivityFileName);
    fs::create_directories(dir / "no-such-folder");
    std::ofstream(dir / "no-such-folder" / "x") << "a file where the folder should be";
    o.log = base::Logger(logs);
    Activity a(std::move(o));
    a.Inventory();
    a.Inventory();
  }
  EXPECT_EQ(shown.Lines().size(), 2u);
  EXPECT_EQ(logs->With([&] { return logs->lines.size(); }), 1u) << "the failure is logged once";
  EXPECT_TRUE(logs->Contains("activity record not written"));
}

// ---- Through a session, against the protocol test server ----

#ifdef _WIN32
constexpr char kShell[] = "cmd";
constexpr char kPrintSecret[] = "echo %ZELK_ACTIVITY_SECRET%";
constexpr char kWait[] = "ping -n 30 127.0.0.1 >nul";
#else
constexpr char kShell[] = "";
constexpr char kPrintSecret[] = "echo $ZELK_ACTIVITY_SECRET";
constexpr char kWait[] = "sleep 30";
#endif
// What the command prints, which its text does not hold: it must never reach a notice.
constexpr char kSecretOutput[] = "output-7f3e9c";
constexpr char kFileContent[] = "file-content-51d0a2";

void PutBE(std::string& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; i--) out += static_cast<char>((v >> (8 * i)) & 0xff);
}
std::string Frame(uint32_t short_sid, uint64_t transfer, uint32_t index, std::string_view data) {
  std::string f;
  PutBE(f, short_sid, 4);
  PutBE(f, transfer, 8);
  PutBE(f, index, 4);
  f += data;
  return f;
}

class ActivitySessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.Set("ZELK_ACTIVITY_SECRET", kSecretOutput);
    auto s = provider::Server::Start();
    ASSERT_TRUE(s.ok()) << s.err().Text();
    server = std::move(*s);
    dir = fs::temp_directory_path() / ("zelk-activity-session-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    fs::remove_all(dir);
    fs::create_directories(dir / "data");
    fs::create_directories(dir / "files");
    file = dir / "data" / kActivityFileName;
    // Screen sharing with fakes: the point is what the user is told, not the picture.
    auto pixels = std::make_shared<screen::testing::FakeCapturer::Shared>();
    pixels->script = [](int) -> base::Result<screen::Frame> { return screen::testing::Solid(256, 128, 7); };
    auto input = std::make_shared<screen::testing::RecordingInjector::Log>();
    screen::Factories f;
    f.capturer = [pixels]() -> base::Result<std::unique_ptr<screen::Capturer>> {
      return std::unique_ptr<screen::Capturer>(new screen::testing::FakeCapturer(pixels));
    };
    f.injector = [input]() -> base::Result<std::unique_ptr<screen::Injector>> {
      return std::unique_ptr<screen::Injector>(new screen::testing::RecordingInjector(input));
    };
    c = testing::NewTestClient(*server, &ui, logs, std::make_shared<RemoteOps>(std::move(f)));
    c->ActivityFile = base::PathToUTF8(file);
    auto [ctx, cancel] = base::WithCancel(base::Background());
    cancel_run = cancel;
    runner = std::jthread([this, ctx] { (void)c->Run(ctx, "123456"); });
    conn = server->NextConn(10s);
    ASSERT_TRUE(conn);
    auto ok = conn->Answer()->Decode(hello_ok);
    ASSERT_FALSE(ok) << ok.Text();
  }
  void TearDown() override {
    EndSession();
    server->Stop();
    fs::remove_all(dir);
  }
  void Allow(const std::string& tech) {
    proto::SessionRequest r;
    r.SessionID = conn->SID();
    r.TechName = tech;
    ASSERT_TRUE(conn->SendTech(proto::kTypeSessionRequest, r).ok());
    ASSERT_TRUE(conn->NextOfType(proto::kTypeSessionConsent, 10s));
  }
  // Run returns, and with it every notice is out.
  void EndSession() {
    cancel_run();
    if (runner.joinable()) runner.join();
  }
  proto::FileAck NextAck(uint64_t transfer) {
    auto m = conn->NextWhere(
        [&](const provider::Received& r) {
          if (!r.Decoded() || r.Env.Type != proto::kTypeFileAck) return false;
          auto a = r.Payload<proto::FileAck>();
          return a.ok() && a->TransferID == transfer && a->Status != "ready";
        },
        10s);
    EXPECT_TRUE(m) << "no finishing file_ack for " << transfer;
    if (!m) return {};
    return *m->Payload<proto::FileAck>();
  }
  std::vector<std::string> Notices() {
    return ui.With([&] { return ui.chatNotices; });
  }
  bool WaitRecorded(const std::string& text) {
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
      auto content = base::ReadFile(file);
      if (content.ok() && content->find("  " + text + "\n") != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  std::vector<std::string> RecordTexts() {
    std::vector<std::string> out;
    auto content = base::ReadFile(file);
    if (!content.ok()) return out;
    std::istringstream in(*content);
    const std::string mark = "  session " + conn->SID() + "  ";
    for (std::string l; std::getline(in, l);) {
      size_t at = l.find(mark);
      EXPECT_NE(at, std::string::npos) << "the session id on " << l;
      EXPECT_TRUE(ActivityLineTime(l)) << l;
      out.push_back(at == std::string::npos ? l : l.substr(at + mark.size()));
    }
    return out;
  }

  testutil::ScopedEnv env;
  std::unique_ptr<provider::Server> server;
  std::shared_ptr<Client> c;
  testing::FakeUI ui;
  std::shared_ptr<testing::CaptureSink> logs = std::make_shared<testing::CaptureSink>();
  std::function<void()> cancel_run = [] {};
  std::jthread runner;
  std::shared_ptr<provider::AgentConn> conn;
  proto::HelloOK hello_ok;
  fs::path dir, file;
};

TEST_F(ActivitySessionTest, EachRequestIsToldOnceWithTheTechniciansName) {
  Allow("Tina");
  const std::string files = base::PathToUTF8(dir / "files");
  const std::string up = base::PathToUTF8(dir / "files" / "up.txt");
  const std::string content = kFileContent;

  ASSERT_TRUE(conn->SendTech(proto::kTypeExec, proto::Exec{"s1", kPrintSecret, kShell, "", 0, ""}).ok());
  auto exit = conn->NextOfType(proto::kTypeExecExit, 15s);
  ASSERT_TRUE(exit);
  ASSERT_TRUE(ui.WaitNotice(std::string("Tina ran a command: ") + kPrintSecret));

  auto listed = conn->SendTech(proto::kTypeFileList, proto::FileList{files});
  ASSERT_TRUE(listed.ok());
  ASSERT_TRUE(conn->NextReplyTo(*listed, 10s));
  ASSERT_TRUE(ui.WaitNotice("Tina looked at the folder " + files));

  ASSERT_TRUE(conn->SendTech(proto::kTypeFilePut, proto::FilePut{7, up, int64_t(content.size()), false}).ok());
  ASSERT_TRUE(conn->SendBinary(Frame(hello_ok.Short, 7, 0, content)).ok());
  ASSERT_EQ(NextAck(7).Status, "done");
  ASSERT_TRUE(ui.WaitNotice("Tina saved up.txt (19 bytes) to " + files));

  ASSERT_TRUE(conn->SendTech(proto::kTypeFileGet, proto::FileGet{8, up}).ok());
  ASSERT_EQ(NextAck(8).Status, "done");
  ASSERT_TRUE(ui.WaitNotice("Tina copied up.txt (19 bytes) from your computer"));

  auto inv = conn->SendTech(proto::kTypeSysinfo);
  ASSERT_TRUE(inv.ok());
  auto reply = conn->NextReplyTo(*inv, 60s);
  ASSERT_TRUE(reply);
  auto info = reply->Payload<proto::SysinfoResult>();
  ASSERT_TRUE(info.ok());
  ASSERT_TRUE(ui.WaitNotice("Tina read your system information"));

  ASSERT_TRUE(conn->SendTech(proto::kTypeExec, proto::Exec{"s2", kWait, kShell, "", 0, ""}).ok());
  ASSERT_TRUE(ui.WaitNotice(std::string("Tina ran a command: ") + kWait));
  ASSERT_TRUE(conn->SendTech(proto::kTypeExecCancel, proto::ExecCancel{"s2"}).ok());
  ASSERT_TRUE(conn->NextOfType(proto::kTypeExecExit, 15s));
  ASSERT_TRUE(ui.WaitNotice(std::string("Tina's command was cancelled: ") + kWait));

  ASSERT_TRUE(conn->SendTech(proto::kTypeFileGet, proto::FileGet{9, base::PathToUTF8(dir / "files" / "gone.pdf")}).ok());
  ASSERT_EQ(NextAck(9).Status, "error");
  ASSERT_TRUE(ui.WaitNotice("Tina could not copy gone.pdf from your computer: no such file or directory"));

  // An upload still under way when the session ends is told with that reason.
  ASSERT_TRUE(conn->SendTech(proto::kTypeFilePut, proto::FilePut{10, base::PathToUTF8(dir / "files" / "half.iso"),
                                                                 3 << 20, false})
                  .ok());
  ASSERT_TRUE(conn->NextWhere(
      [](const provider::Received& r) {
        return r.Decoded() && r.Env.Type == proto::kTypeFileAck && r.Payload<proto::FileAck>()->TransferID == 10;
      },
      10s));
  EndSession();

  const std::vector<std::string> want = {
      std::string("Tina ran a command: ") + kPrintSecret,
      "Tina looked at the folder " + files,
      "Tina saved up.txt (19 bytes) to " + files,
      "Tina copied up.txt (19 bytes) from your computer",
      "Tina read your system information",
      std::string("Tina ran a command: ") + kWait,
      std::string("Tina's command was cancelled: ") + kWait,
      "Tina could not copy gone.pdf from your computer: no such file or directory",
      "Tina could not save half.iso to " + files + ": the session ended",
  };
  EXPECT_EQ(Notices(), want);
  EXPECT_EQ(RecordTexts(), want);

  // Neither the notices nor the record hold what the technician got to see.
  std::string record = *base::ReadFile(file);
  std::vector<std::string> hidden = {kSecretOutput, kFileContent};
  if (info->CPUModel.size() > 3) hidden.push_back(info->CPUModel);
  if (info->Hostname.size() > 3) hidden.push_back(info->Hostname);
  for (const auto& h : hidden) {
    EXPECT_EQ(record.find(h), std::string::npos) << h;
    for (const auto& n : Notices()) EXPECT_EQ(n.find(h), std::string::npos) << h;
  }
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
}

// The tray tells the user about screen sharing itself (with how to stop it): the
// activity only records it, so the chat shows no second line.
TEST_F(ActivitySessionTest, ScreenSharingIsRecordedBesideTheTraysOwnNotices) {
  Allow("Tina");
  proto::ScreenStart s;
  s.ViewerID = "v1";
  s.Mode = "view";
  s.TechName = "Tess";
  s.Transport = "relay";
  ASSERT_TRUE(conn->SendTech(proto::kTypeScreenStart, s).ok());
  ASSERT_TRUE(WaitRecorded("Tess started viewing your screen"));
  ASSERT_TRUE(conn->SendTech(proto::kTypeScreenMode, proto::ScreenMode{"control"}).ok());
  ASSERT_TRUE(WaitRecorded("Tess is now controlling your screen"));
  ASSERT_TRUE(conn->SendTech(proto::kTypeScreenStop).ok());
  ASSERT_TRUE(WaitRecorded("Screen sharing stopped"));
  EndSession();
  EXPECT_EQ(RecordTexts(), (std::vector<std::string>{"Tess started viewing your screen",
                                                     "Tess is now controlling your screen",
                                                     "Screen sharing stopped"}));
  EXPECT_TRUE(Notices().empty());
}

TEST_F(ActivitySessionTest, NothingIsToldBeforeConsent) {
  const std::string files = base::PathToUTF8(dir / "files");
  ASSERT_TRUE(conn->SendTech(proto::kTypeExec, proto::Exec{"early", "echo early", kShell, "", 0, ""}).ok());
  ASSERT_TRUE(conn->SendTech(proto::kTypeFileList, proto::FileList{files}).ok());
  ASSERT_TRUE(conn->SendTech(proto::kTypeSysinfo).ok());
  ASSERT_TRUE(conn->SendTech(proto::kTypeFileGet, proto::FileGet{3, files}).ok());
  ASSERT_TRUE(logs->WaitFor([&] {
    int n = 0;
    for (const auto& l : logs->lines) n += l.find("ignoring request before consent") != std::string::npos;
    return n == 4;
  }));
  // The user allows the session; only what comes after is told.
  Allow("");
  auto listed = conn->SendTech(proto::kTypeFileList, proto::FileList{files});
  ASSERT_TRUE(listed.ok());
  ASSERT_TRUE(conn->NextReplyTo(*listed, 10s));
  EndSession();
  const std::vector<std::string> want = {"The technician looked at the folder " + files};
  EXPECT_EQ(Notices(), want);
  EXPECT_EQ(RecordTexts(), want);
}

TEST_F(ActivitySessionTest, BrowsingIsFoldedAndLongCommandsAreOneCutLine) {
  Allow("Tina\nEvil");
  std::vector<std::string> folders;
  for (int i = 0; i < 6; i++) {
    fs::create_directories(dir / "files" / ("f" + std::to_string(i)));
    folders.push_back(base::PathToUTF8(dir / "files" / ("f" + std::to_string(i))));
    auto id = conn->SendTech(proto::kTypeFileList, proto::FileList{folders.back()});
    ASSERT_TRUE(id.ok());
    ASSERT_TRUE(conn->NextReplyTo(*id, 10s));
  }
  std::string cmd = "echo 1\r\necho 2\n";
  for (int i = 0; i < 250; i++) cmd += "\u00e9";
  ASSERT_TRUE(conn->SendTech(proto::kTypeExec, proto::Exec{"long", cmd, kShell, "", 0, ""}).ok());
  ASSERT_TRUE(conn->NextOfType(proto::kTypeExecExit, 15s));
  EndSession();  // the folded listings are told at the latest when the session ends

  std::string shown = "echo 1 echo 2 ";
  for (int i = 0; i < 200 - 14; i++) shown += "\u00e9";
  const std::vector<std::string> want = {
      "Tina Evil looked at the folder " + folders[0],
      "Tina Evil ran a command: " + shown + "\u2026",
      "Tina Evil looked at 5 folders, last " + folders[5],
  };
  EXPECT_EQ(Notices(), want);
  EXPECT_EQ(RecordTexts(), want);
}

}  // namespace
}  // namespace zelk::client
