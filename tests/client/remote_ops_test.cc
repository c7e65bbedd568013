// The remote operations behind a consented session, against the provider test
// server: real commands, real files, frames checked byte by byte.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "base/fsutil.h"
#include "client/client.h"
#include "client/fakes.h"
#include "client/test_client.h"
#include "client/remote_ops.h"
#include "proto/signing.h"
#include "provider/server.h"

namespace zelk::client {
namespace {

using namespace std::chrono_literals;
using namespace zelk::client::testing;
namespace fs = std::filesystem;

// Lower-case hex SHA-256 straight from OpenSSL.
std::string Sha256Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr), 1);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; i++) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

// The commands the tests run, in a shell of the platform. Windows uses cmd:
// Wine's powershell.exe runs nothing.
#ifdef _WIN32
constexpr char kShell[] = "cmd";
constexpr char kEchoHiOutput[] = "hi\r\n";
constexpr char kStartedThenWait[] = "echo started& ping -n 30 127.0.0.1 >nul";
constexpr char kWait[] = "ping -n 30 127.0.0.1 >nul";
#else
constexpr char kShell[] = "";  // the default, sh
constexpr char kEchoHiOutput[] = "hi\n";
constexpr char kStartedThenWait[] = "echo started; sleep 30";
constexpr char kWait[] = "sleep 30";
#endif

void PutBE(std::string& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; i--) out += static_cast<char>((v >> (8 * i)) & 0xff);
}
uint64_t GetBE(std::string_view in, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; i++) v = (v << 8) | static_cast<unsigned char>(in[at + i]);
  return v;
}
// A chunk frame built by hand: short (4), transfer id (8), index (4), all big-endian, then the data.
std::string Frame(uint32_t short_sid, uint64_t transfer, uint32_t index, std::string_view data) {
  std::string f;
  PutBE(f, short_sid, 4);
  PutBE(f, transfer, 8);
  PutBE(f, index, 4);
  f += data;
  return f;
}

void WriteFile(const fs::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary) << data;
}

class RemoteOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = provider::Server::Start();
    ASSERT_TRUE(s.ok()) << s.err().Text();
    server = std::move(*s);
    c = NewTestClient(*server, &ui, logs, std::make_shared<RemoteOps>());
    auto [ctx, cancel] = base::WithCancel(base::Background());
    cancel_run = cancel;
    runner = std::jthread([this, ctx] { (void)c->Run(ctx, "123456"); });

    dir = fs::temp_directory_path() / ("zelk-remote-ops-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);

    conn = server->NextConn(10s);
    ASSERT_TRUE(conn);
    auto ok = conn->Answer()->Decode(hello_ok);
    ASSERT_FALSE(ok) << ok.Text();
    ASSERT_NE(hello_ok.Short, 0u);
    proto::SessionRequest r;
    r.SessionID = conn->SID();
    r.TechName = "Tess";
    ASSERT_TRUE(conn->SendTech(proto::kTypeSessionRequest, r).ok());
    ASSERT_TRUE(conn->NextOfType(proto::kTypeSessionConsent, 10s));
  }
  void TearDown() override {
    cancel_run();
    if (runner.joinable()) runner.join();
    c.reset();
    server->Stop();
    fs::remove_all(dir);
  }

  // The next file_ack of a transfer.
  proto::FileAck NextAck(uint64_t transfer) {
    auto m = conn->NextWhere(
        [&](const provider::Received& r) {
          if (!r.Decoded() || r.Env.Type != proto::kTypeFileAck) return false;
          auto a = r.Payload<proto::FileAck>();
          return a.ok() && a->TransferID == transfer;
        },
        10s);
    EXPECT_TRUE(m) << "no file_ack for " << transfer;
    if (!m) return {};
    return *m->Payload<proto::FileAck>();
  }
  std::vector<std::string> Leftovers() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    return out;
  }

  std::unique_ptr<provider::Server> server;
  std::shared_ptr<Client> c;
  FakeUI ui;
  std::shared_ptr<CaptureSink> logs = std::make_shared<CaptureSink>();
  std::function<void()> cancel_run = [] {};
  std::jthread runner;
  std::shared_ptr<provider::AgentConn> conn;
  proto::HelloOK hello_ok;
  fs::path dir;
};

TEST_F(RemoteOpsTest, CommandOutputAndExitArriveWithTheStreamID) {
  ASSERT_TRUE(conn->SendTech(proto::kTypeExec, proto::Exec{"s1", "echo hi", kShell, "", 0, ""}).ok());
  // The output may come in more than one piece (cmd writes the line end on its own).
  std::string output;
  std::optional<provider::Received> exit;
  while (!exit) {
    auto m = conn->NextWhere(
        [](const provider::Received& r) {
          return r.Env.Type == proto::kTypeExecOutput || r.Env.Type == proto::kTypeExecExit;
        },
        10s);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Env.ReplyTo, 0u);
    if (m->Env.Type == proto::kTypeExecExit) {
      exit = m;
      break;
    }
    auto o = m->Payload<proto::ExecOutput>();
    ASSERT_TRUE(o.ok());
    EXPECT_EQ(o->StreamID, "s1");
    EXPECT_EQ(o->Stream, "stdout");
    output += o->Data;
  }
  EXPECT_EQ(output, kEchoHiOutput);
  auto e = exit->Payload<proto::ExecExit>();
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->StreamID, "s1");
  EXPECT_EQ(e->ExitCode, 0);
  EXPECT_EQ(e->Error, "");
  EXPECT_EQ(exit->Raw.find("\"error\""), std::string::npos);  // left out when empty
}

#ifndef _WIN32
// A command holds no socket of the agent: a dropped connection must not stay open
// because a command (or what it left running) still has the session's socket.
TEST_F(RemoteOpsTest, CommandInheritsNoSocketOfTheAgent) {
  ASSERT_TRUE(conn->SendTech(proto::kTypeExec, proto::Exec{"fds", "ls -l /proc/$$/fd", "", "", 0, ""}).ok());
  std::string output;
  for (;;) {
    auto m = conn->NextWhere(
        [](const provider::Received& r) {
          return r.Env.Type == proto::kTypeExecOutput || r.Env.Type == proto::kTypeExecExit;
        },
        10s);
    ASSERT_TRUE(m);
    if (m->Env.Type == proto::kTypeExecExit) break;
    output += m->Payload<proto::ExecOutput>()->Data;
  }
  EXPECT_NE(output.find(" 2 -> "), std::string::npos) << output;
  EXPECT_EQ(output.find("socket:"), std::string::npos) << output;
  EXPECT_EQ(output.find(" 3 -> "), std::string::npos) << output;
}
#endif

TEST_F(RemoteOpsTest, CancelStopsARunningCommand) {
  ASSERT_TRUE(conn->SendTech(proto::kTypeExec, proto::Exec{"s2", kStartedThenWait, kShell, "", 0, ""}).ok());
  ASSERT_TRUE(conn->NextOfType(proto::kTypeExecOutput, 10s));  // running, and registered before its output
  ASSERT_TRUE(conn->SendTech(proto::kTypeExecCancel, proto::ExecCancel{"unknown"}).ok());  // ignored
  ASSERT_TRUE(conn->SendTech(proto::kTypeExecCancel, proto::ExecCancel{"s2"}).ok());
  auto exit = conn->NextOfType(proto::kTypeExecExit, 15s);
  ASSERT_TRUE(exit);
  auto e = exit->Payload<proto::ExecExit>();
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->StreamID, "s2");
  EXPECT_EQ(e->ExitCode, -1);
  EXPECT_EQ(e->Error, "cancelled");
  EXPECT_LT(e->DurationMs, 20000);
}

TEST_F(RemoteOpsTest, CancelRightBehindTheCommandStillReachesIt) {
  ASSERT_TRUE(conn->SendTech(proto::kTypeExec, proto::Exec{"s3", kWait, kShell, "", 0, ""}).ok());
  ASSERT_TRUE(conn->SendTech(proto::kTypeExecCancel, proto::ExecCancel{"s3"}).ok());
  auto exit = conn->NextOfType(proto::kTypeExecExit, 15s);
  ASSERT_TRUE(exit);
  auto e = exit->Payload<proto::ExecExit>();
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->Error, "cancelled");
}

TEST_F(RemoteOpsTest, ListingAnswersTheRequest) {
  WriteFile(dir / "b.txt", "bb");
  fs::create_directory(dir / "z");
  auto id = conn->SendTech(proto::kTypeFileList, proto::FileList{base::PathToUTF8(dir)});
  ASSERT_TRUE(id.ok());
  auto reply = conn->NextReplyTo(*id, 10s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Env.Type, proto::kTypeFileListResult);
  auto r = reply->Payload<proto::FileListResult>();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Path, base::PathToUTF8(dir));
  EXPECT_EQ(r->Error, "");
  ASSERT_EQ(r->Entries.size(), 2u);
  EXPECT_EQ(r->Entries[0].Name, "z");
  EXPECT_TRUE(r->Entries[0].IsDir);
  EXPECT_EQ(r->Entries[1].Name, "b.txt");
  EXPECT_EQ(r->Entries[1].Size, 2);

  auto bad = conn->SendTech(proto::kTypeFileList, proto::FileList{"relative"});
  ASSERT_TRUE(bad.ok());
  auto refused = conn->NextReplyTo(*bad, 10s);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->Payload<proto::FileListResult>()->Error, "path must be absolute");
}

TEST_F(RemoteOpsTest, SysinfoAnswersTheRequest) {
  auto id = conn->SendTech(proto::kTypeSysinfo);
  ASSERT_TRUE(id.ok());
  auto reply = conn->NextReplyTo(*id, 20s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Env.Type, proto::kTypeSysinfoResult);
  auto r = reply->Payload<proto::SysinfoResult>();
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->Hostname.empty());
}

TEST_F(RemoteOpsTest, UploadInTwoChunksLandsWithItsDigest) {
  fs::path dest = dir / "up.bin";
  const std::string a = "hello ", b = "world";
  ASSERT_TRUE(conn->SendTech(proto::kTypeFilePut, proto::FilePut{41, base::PathToUTF8(dest), 11, false}).ok());
  auto ready = NextAck(41);
  EXPECT_EQ(ready.Status, "ready");
  EXPECT_EQ(ready.Error, "");
  ASSERT_TRUE(conn->SendBinary(Frame(hello_ok.Short, 41, 0, a)).ok());
  ASSERT_TRUE(conn->SendBinary(Frame(hello_ok.Short + 1, 41, 1, "XXXXX")).ok());  // another session's: dropped
  ASSERT_TRUE(conn->SendBinary(Frame(hello_ok.Short, 41, 1, b)).ok());
  auto done = NextAck(41);
  EXPECT_EQ(done.Status, "done");
  EXPECT_EQ(done.Size, 11);
  EXPECT_EQ(done.SHA256, "b94d27b9934d3e08a52e52d7da7dabfac484efe37a5380ee9088f7ace2efcde9");
  EXPECT_EQ(done.Error, "");
  auto got = base::ReadFile(dest);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "hello world");
  EXPECT_EQ(Leftovers(), std::vector<std::string>{"up.bin"});
  EXPECT_FALSE(c->upload(41));
}

TEST_F(RemoteOpsTest, EmptyUploadIsReadyThenDone) {
  fs::path dest = dir / "empty";
  ASSERT_TRUE(conn->SendTech(proto::kTypeFilePut, proto::FilePut{42, base::PathToUTF8(dest), 0, false}).ok());
  EXPECT_EQ(NextAck(42).Status, "ready");
  auto done = NextAck(42);
  EXPECT_EQ(done.Status, "done");
  EXPECT_EQ(done.Size, 0);
  EXPECT_EQ(done.SHA256, Sha256Hex(""));
  EXPECT_TRUE(fs::exists(dest));
  EXPECT_EQ(fs::file_size(dest), 0u);
}

TEST_F(RemoteOpsTest, FailedUploadsAnswerErrorAndLeaveNothing) {
  WriteFile(dir / "there", "old");
  ASSERT_TRUE(conn->SendTech(proto::kTypeFilePut, proto::FilePut{43, base::PathToUTF8(dir / "there"), 3, false}).ok());
  auto refused = NextAck(43);
  EXPECT_EQ(refused.Status, "error");
  EXPECT_EQ(refused.Error, "file exists (set overwrite to replace it)");
  EXPECT_FALSE(c->upload(43));

  ASSERT_TRUE(conn->SendTech(proto::kTypeFilePut, proto::FilePut{44, base::PathToUTF8(dir / "new"), 4, false}).ok());
  EXPECT_EQ(NextAck(44).Status, "ready");
  ASSERT_TRUE(conn->SendBinary(Frame(hello_ok.Short, 44, 1, "ab")).ok());
  auto failed = NextAck(44);
  EXPECT_EQ(failed.Status, "error");
  EXPECT_EQ(failed.Error, "out-of-order chunk 1 (want 0)");
  EXPECT_EQ(Leftovers(), std::vector<std::string>{"there"});  // no temporary file, old file untouched
  EXPECT_EQ(*base::ReadFile(dir / "there"), "old");
  EXPECT_FALSE(c->upload(44));
}

TEST_F(RemoteOpsTest, UploadsInProgressAreCapped) {
  for (uint64_t id = 100; id < 100 + Client::kMaxUploads; id++) {
    auto dest = base::PathToUTF8(dir / std::to_string(id));
    ASSERT_TRUE(conn->SendTech(proto::kTypeFilePut, proto::FilePut{id, dest, 4, false}).ok());
    ASSERT_EQ(NextAck(id).Status, "ready");
  }
  fs::path extra = dir / "one-too-many";
  ASSERT_TRUE(conn->SendTech(proto::kTypeFilePut, proto::FilePut{200, base::PathToUTF8(extra), 4, false}).ok());
  auto refused = NextAck(200);
  EXPECT_EQ(refused.Status, "error");
  EXPECT_EQ(refused.Error, "too many uploads in progress (at most 16)");
  EXPECT_EQ(Leftovers().size(), Client::kMaxUploads) << "a temporary file for the refused one";
  // The same transfer again replaces its entry and takes no new place; a finished one frees its place.
  ASSERT_TRUE(conn->SendTech(proto::kTypeFilePut, proto::FilePut{100, base::PathToUTF8(dir / "100"), 2, false}).ok());
  ASSERT_EQ(NextAck(100).Status, "ready");
  ASSERT_TRUE(conn->SendBinary(Frame(hello_ok.Short, 100, 0, "ok")).ok());
  ASSERT_EQ(NextAck(100).Status, "done");
  ASSERT_TRUE(conn->SendTech(proto::kTypeFilePut, proto::FilePut{201, base::PathToUTF8(extra), 4, false}).ok());
  EXPECT_EQ(NextAck(201).Status, "ready");
}

// file_cancel midway through an upload: the temporary file goes, the transfer is forgotten
// (its later chunks reach nothing), the technician hears "cancelled" and the user is told.
// A cancel for an id nobody knows, or for a finished transfer, changes nothing.
TEST_F(RemoteOpsTest, CancelledUploadLeavesNothingAndAnswersCancelled) {
  fs::path dest = dir / "half.bin";
  ASSERT_TRUE(conn->SendTech(proto::kTypeFilePut, proto::FilePut{71, base::PathToUTF8(dest), 100, false}).ok());
  ASSERT_EQ(NextAck(71).Status, "ready");
  ASSERT_TRUE(conn->SendBinary(Frame(hello_ok.Short, 71, 0, "first ten.")).ok());
  ASSERT_EQ(Leftovers().size(), 1u);
  EXPECT_EQ(Leftovers()[0].rfind(".zelk-upload-", 0), 0u) << Leftovers()[0];
  ASSERT_TRUE(conn->SendTech(proto::kTypeFileCancel, proto::FileCancel{71}).ok());
  auto cancelled = NextAck(71);
  EXPECT_EQ(cancelled.Status, "cancelled");
  EXPECT_EQ(cancelled.Error, "");
  EXPECT_FALSE(c->upload(71));
  EXPECT_TRUE(Leftovers().empty()) << Leftovers()[0];
  EXPECT_TRUE(ui.WaitNotice("Tess could not save half.bin to " + base::PathToUTF8(dir) + ": cancelled"));

  // Unknown ids, the cancelled one again, a finished upload: no answer, nothing touched. The
  // next answer the server gets is the listing's, and the finished file stays.
  ASSERT_TRUE(conn->SendTech(proto::kTypeFilePut, proto::FilePut{72, base::PathToUTF8(dir / "whole"), 2, false}).ok());
  ASSERT_EQ(NextAck(72).Status, "ready");
  ASSERT_TRUE(conn->SendBinary(Frame(hello_ok.Short, 72, 0, "ok")).ok());
  ASSERT_EQ(NextAck(72).Status, "done");
  for (uint64_t id : {uint64_t{71}, uint64_t{72}, uint64_t{999}}) {
    ASSERT_TRUE(conn->SendTech(proto::kTypeFileCancel, proto::FileCancel{id}).ok());
  }
  auto listed = conn->SendTech(proto::kTypeFileList, proto::FileList{base::PathToUTF8(dir)});
  ASSERT_TRUE(listed.ok());
  ASSERT_TRUE(conn->NextReplyTo(*listed, 10s));
  for (const auto& r : conn->All()) {
    if (!r.Decoded() || r.Env.Type != proto::kTypeFileAck) continue;
    auto a = r.Payload<proto::FileAck>();
    ASSERT_TRUE(a.ok());
    EXPECT_FALSE(a->Status == "cancelled" && a->TransferID != 71) << a->TransferID;
  }
  EXPECT_EQ(Leftovers(), std::vector<std::string>{"whole"});
  EXPECT_EQ(*base::ReadFile(dir / "whole"), "ok");
}

// file_cancel midway through a download: the frames stop (far fewer than the file's),
// none comes after the "cancelled" answer, and the user is told it was cancelled.
TEST_F(RemoteOpsTest, CancelledDownloadStopsItsFrames) {
  constexpr size_t kSize = 256ull << 20;
  {
    // Sparse where the file system allows: the agent reads zeros without a disk full of them.
    std::ofstream f(dir / "huge.bin", std::ios::binary);
    f.seekp(kSize - 1);
    f.put('x');
  }
  ASSERT_TRUE(conn->SendTech(proto::kTypeFileGet, proto::FileGet{81, base::PathToUTF8(dir / "huge.bin")}).ok());
  ASSERT_EQ(NextAck(81).Status, "ready");
  ASSERT_TRUE(conn->NextWhere([](const provider::Received& r) { return r.Binary; }, 10s));
  ASSERT_TRUE(conn->SendTech(proto::kTypeFileCancel, proto::FileCancel{81}).ok());
  auto cancelled = NextAck(81);
  EXPECT_EQ(cancelled.Status, "cancelled");
  EXPECT_EQ(cancelled.SHA256, "");
  // Whatever the agent sends later comes after this listing's answer.
  auto listed = conn->SendTech(proto::kTypeFileList, proto::FileList{base::PathToUTF8(dir)});
  ASSERT_TRUE(listed.ok());
  ASSERT_TRUE(conn->NextReplyTo(*listed, 10s));
  size_t frames = 0;
  bool answered = false;
  for (const auto& r : conn->All()) {
    if (r.Binary) {
      frames++;
      EXPECT_FALSE(answered) << "a frame after the cancelled answer";
    } else if (r.Decoded() && r.Env.Type == proto::kTypeFileAck) {
      auto a = r.Payload<proto::FileAck>();
      ASSERT_TRUE(a.ok());
      if (a->Status == "cancelled") answered = true;
      EXPECT_NE(a->Status, "done");
    }
  }
  EXPECT_LT(frames, kSize / 65536 / 2) << "the download ran on";
  EXPECT_TRUE(ui.WaitNotice("Tess could not copy huge.bin from your computer: cancelled"));
}

// A later question the user refuses withdraws the consent: what runs for the
// technician stops, the tray no longer says "active", and nothing new is served.
TEST_F(RemoteOpsTest, WithdrawnConsentStopsWhatRuns) {
  ASSERT_TRUE(conn->SendTech(proto::kTypeExec, proto::Exec{"w1", kStartedThenWait, kShell, "", 0, ""}).ok());
  ASSERT_TRUE(conn->NextOfType(proto::kTypeExecOutput, 10s));
  ASSERT_TRUE(conn->SendTech(proto::kTypeFilePut, proto::FilePut{61, base::PathToUTF8(dir / "half"), 100, false}).ok());
  ASSERT_EQ(NextAck(61).Status, "ready");
  ASSERT_TRUE(conn->SendBinary(Frame(hello_ok.Short, 61, 0, "first ten.")).ok());
  ASSERT_TRUE(ui.WaitState("active", "Tess"));

  ui.With([&] { ui.consent = FakeUI::Answer::kRefuse; });
  proto::SessionRequest again;
  again.SessionID = conn->SID();
  again.TechName = "Tess";
  ASSERT_TRUE(conn->SendTech(proto::kTypeSessionRequest, again).ok());
  auto answer = conn->NextOfType(proto::kTypeSessionConsent, 10s);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->Payload<proto::SessionConsent>()->Approved);

  auto exit = conn->NextOfType(proto::kTypeExecExit, 15s);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->Payload<proto::ExecExit>()->Error, "cancelled");
  EXPECT_TRUE(ui.WaitFor([&] { return !ui.states.empty() && ui.states.back().state == "awaiting_consent"; }))
      << ui.states.back().state;
  EXPECT_FALSE(c->upload(61));
  EXPECT_TRUE(Leftovers().empty()) << "the temporary file of the dropped upload";
  // Nothing new is served until a new consent.
  ASSERT_TRUE(conn->SendTech(proto::kTypeExec, proto::Exec{"w2", "echo no", kShell, "", 0, ""}).ok());
  EXPECT_TRUE(logs->WaitFor([&] {
    for (const auto& l : logs->lines)
      if (l.find(R"("msg":"ignoring request before consent","type":"exec")") != std::string::npos) return true;
    return false;
  }));
}

TEST_F(RemoteOpsTest, DownloadFramesReassembleToTheFile) {
  std::string content(65537, '\0');
  for (size_t i = 0; i < content.size(); i++) content[i] = static_cast<char>(i * 7 + 3);
  WriteFile(dir / "down.bin", content);
  ASSERT_TRUE(conn->SendTech(proto::kTypeFileGet, proto::FileGet{51, base::PathToUTF8(dir / "down.bin")}).ok());
  auto ready = NextAck(51);
  EXPECT_EQ(ready.Status, "ready");
  EXPECT_EQ(ready.Size, 65537);
  std::string joined;
  for (uint32_t want = 0; want < 2; want++) {
    auto f = conn->NextWhere([](const provider::Received& r) { return r.Binary; }, 10s);
    ASSERT_TRUE(f);
    ASSERT_GE(f->Raw.size(), 16u);
    EXPECT_EQ(GetBE(f->Raw, 0, 4), hello_ok.Short);
    EXPECT_EQ(GetBE(f->Raw, 4, 8), 51u);
    EXPECT_EQ(GetBE(f->Raw, 12, 4), want);
    EXPECT_EQ(f->Raw.size() - 16, want == 0 ? 65536u : 1u);
    joined += f->Raw.substr(16);
  }
  auto done = NextAck(51);
  EXPECT_EQ(done.Status, "done");
  EXPECT_EQ(done.Size, 65537);
  EXPECT_EQ(done.SHA256, Sha256Hex(content));
  EXPECT_EQ(joined, content);

  ASSERT_TRUE(conn->SendTech(proto::kTypeFileGet, proto::FileGet{52, base::PathToUTF8(dir)}).ok());
  auto folder = NextAck(52);
  EXPECT_EQ(folder.Status, "error");
  EXPECT_EQ(folder.Error, "not a regular file");
}

// Many chunks handed to the connection without a wait for each: every frame arrives
// whole, in order, with its own bytes, and "done" only after the last of them.
TEST_F(RemoteOpsTest, LargeDownloadFramesArriveInOrderBeforeDone) {
  constexpr size_t kSize = 40 * 65536 + 5;
  std::string content(kSize, '\0');
  uint64_t x = 88172645463325252ull;
  for (auto& ch : content) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    ch = static_cast<char>(x);
  }
  WriteFile(dir / "large.bin", content);
  ASSERT_TRUE(conn->SendTech(proto::kTypeFileGet, proto::FileGet{61, base::PathToUTF8(dir / "large.bin")}).ok());
  auto done = conn->NextWhere(
      [](const provider::Received& r) {
        auto a = r.Payload<proto::FileAck>();
        return r.Decoded() && r.Env.Type == proto::kTypeFileAck && a.ok() && a->TransferID == 61 &&
               a->Status != "ready";
      },
      20s);
  ASSERT_TRUE(done);
  auto ack = *done->Payload<proto::FileAck>();
  EXPECT_EQ(ack.Status, "done") << ack.Error;
  EXPECT_EQ(ack.Size, static_cast<int64_t>(kSize));
  EXPECT_EQ(ack.SHA256, Sha256Hex(content));
  // Everything the server got, in arrival order: the frames, then the "done".
  std::string joined;
  uint32_t want = 0;
  bool doneSeen = false;
  for (const auto& r : conn->All()) {
    if (r.Binary) {
      EXPECT_FALSE(doneSeen) << "frame " << want << " after done";
      ASSERT_GE(r.Raw.size(), 16u);
      EXPECT_EQ(GetBE(r.Raw, 0, 4), hello_ok.Short);
      EXPECT_EQ(GetBE(r.Raw, 4, 8), 61u);
      EXPECT_EQ(GetBE(r.Raw, 12, 4), want);
      EXPECT_EQ(r.Raw.size() - 16, want < 40 ? 65536u : 5u) << "frame " << want;
      joined += r.Raw.substr(16);
      want++;
    } else if (r.Decoded() && r.Env.Type == proto::kTypeFileAck) {
      auto a = r.Payload<proto::FileAck>();
      if (a.ok() && a->Status == "done") doneSeen = true;
    }
  }
  EXPECT_EQ(want, 41u);
  EXPECT_TRUE(doneSeen);
  EXPECT_TRUE(joined == content) << "the frames' bytes differ from the file";
}

// The connection is lost in the middle of a download: the transfer is told as failed,
// never as copied.
TEST_F(RemoteOpsTest, DownloadCutMidwayIsNotReportedDone) {
  std::string content(48 << 20, 'c');
  WriteFile(dir / "big.bin", content);
  ASSERT_TRUE(conn->SendTech(proto::kTypeFileGet, proto::FileGet{62, base::PathToUTF8(dir / "big.bin")}).ok());
  ASSERT_TRUE(conn->NextWhere([](const provider::Received& r) { return r.Binary; }, 10s));
  conn->Drop();
  const std::string failed = "Tess could not copy big.bin from your computer: ";
  EXPECT_TRUE(ui.WaitFor(
      [&] {
        for (const auto& n : ui.chatNotices)
          if (n.rfind(failed, 0) == 0) return true;
        return false;
      },
      20s));
  ui.With([&] {
    for (const auto& n : ui.chatNotices) EXPECT_EQ(n.find("copied big.bin"), std::string::npos) << n;
  });
}

TEST_F(RemoteOpsTest, ScreenStartIsAnsweredAndTheSessionCarriesOn) {
  proto::ScreenStart s;
  s.ViewerID = "v1";
  s.Mode = "view";
  s.Transport = "relay";
  ASSERT_TRUE(conn->SendTech(proto::kTypeScreenStart, s).ok());
  // Tile frames where the screen can be captured, a "screen_stop" saying why where it cannot.
  auto answer = conn->NextWhere(
      [](const provider::Received& r) { return r.Binary || r.Env.Type == proto::kTypeScreenStop; }, 20s);
  ASSERT_TRUE(answer);
  ASSERT_TRUE(conn->SendTech(proto::kTypeScreenStop).ok());
  // The session carries on: a listing still gets its answer.
  auto id = conn->SendTech(proto::kTypeFileList, proto::FileList{base::PathToUTF8(dir)});
  ASSERT_TRUE(id.ok());
  EXPECT_TRUE(conn->NextReplyTo(*id, 10s));
}

}  // namespace
}  // namespace zelk::client
