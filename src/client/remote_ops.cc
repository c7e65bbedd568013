#include "client/remote_ops.h"

#include <memory>
#include <optional>
#include <utility>

#include "client/activity.h"
#include "client/client.h"
#include "execx/run.h"
#include "files/download.h"
#include "files/list.h"
#include "files/upload.h"
#include "proto/frame.h"
#include "sysinfo/sysinfo.h"

namespace zelk::client {

namespace {

// Acknowledgements carry no reply_to; the transfer id matches them up.
base::Error ack(Client& c, const base::Context& ctx, uint64_t transfer_id, std::string status, int64_t size = 0,
                std::string sha256 = "", std::string error = "") {
  proto::FileAck a;
  a.TransferID = transfer_id;
  a.Status = std::move(status);
  a.Size = size;
  a.SHA256 = std::move(sha256);
  a.Error = std::move(error);
  base::Error err = c.send(ctx, proto::kTypeFileAck, 0, a);
  if (err) c.log().Warn("file_ack not sent", {{"transfer", transfer_id}, {"error", err}});
  return err;
}

void ackError(Client& c, const base::Context& ctx, uint64_t transfer_id, const base::Error& err) {
  (void)ack(c, ctx, transfer_id, "error", 0, "", err.Text());
}

// The end of a transfer: "done" with the size and digest, or "error" with the failure.
void finishAck(Client& c, const base::Context& ctx, uint64_t transfer_id, int64_t size,
               const base::Result<std::string>& sha256) {
  if (!sha256.ok()) return ackError(c, ctx, transfer_id, sha256.err());
  (void)ack(c, ctx, transfer_id, "done", size, *sha256);
}

// Why a transfer failed, for the user: a transfer whose context ended was cancelled.
std::string reason(const base::Context& ctx, const base::Error& err) { return ctx.Done() ? "cancelled" : err.Text(); }

}  // namespace

void RemoteOps::Exec(Client& c, const base::Context& ctx, const base::Context& cmd, const proto::Exec& req) {
  Activity* told = c.activity();
  if (told) told->Command(req);
  // Output that cannot be sent is lost with the connection; the command runs on.
  proto::ExecExit exit = execx::Run(cmd, req, [&](const proto::ExecOutput& o) {
    (void)c.send(ctx, proto::kTypeExecOutput, 0, o);
  });
  if (told) told->CommandEnded(req, exit);
  if (base::Error err = c.send(ctx, proto::kTypeExecExit, 0, exit)) {
    c.log().Warn("exec_exit not sent", {{"stream", base::LogText(req.StreamID)}, {"error", err}});
  }
}

void RemoteOps::Sysinfo(Client& c, const base::Context& ctx, uint64_t id) {
  if (Activity* told = c.activity()) told->Inventory();
  // The inventory stops with ctx (the Windows script is killed): its result could not be sent.
  if (base::Error err = c.send(ctx, proto::kTypeSysinfoResult, id, sysinfo::Collect(ctx))) {
    c.log().Warn("sysinfo_result not sent", {{"error", err}});
  }
}

void RemoteOps::FileList(Client& c, const base::Context& ctx, uint64_t id, const proto::FileList& req) {
  proto::FileListResult listed = files::List(req.Path, ctx);
  // A listing cut short by its context was never seen; one that failed with nothing in it
  // (a file's path, a missing folder) showed no folder.
  bool failed = !listed.Error.empty() && listed.Entries.empty();
  if (Activity* told = c.activity(); told && !ctx.Done() && !failed) {
    told->Listed(req.Path.empty() ? listed.Path : req.Path, listed.Path == "/" && listed.Sep == "\\");
  }
  if (base::Error err = c.send(ctx, proto::kTypeFileListResult, id, listed)) {
    c.log().Warn("file_list_result not sent", {{"error", err}});
  }
}

void RemoteOps::FilePut(Client& c, const base::Context& ctx, const proto::FilePut& req) {
  Activity* told = c.activity();
  // Each upload in progress holds an open temporary file: their number is bounded.
  if (!c.uploadPlace(req.TransferID)) {
    std::string limit = std::to_string(Client::kMaxUploads);
    base::Error err = base::NewError("too many uploads in progress (at most " + limit + ")");
    if (told) told->Uploaded(req.Path, req.Size, err.Text());
    return ackError(c, ctx, req.TransferID, err);
  }
  auto started = files::StartUpload(req.Path, req.Size, req.Overwrite);
  if (!started.ok()) {
    if (told) told->Uploaded(req.Path, req.Size, started.err().Text());
    return ackError(c, ctx, req.TransferID, started.err());
  }
  std::shared_ptr<files::Upload> up(std::move(*started));
  if (req.Size != 0) {
    if (told) told->UploadStarted(req.TransferID, req.Path, req.Size);  // told when it ends
    c.addUpload(req.TransferID, std::move(up));
    (void)ack(c, ctx, req.TransferID, "ready");
    return;
  }
  // Nothing to wait for: the empty file is in place before the technician hears of it.
  auto sha = up->Finish();
  if (told) told->Uploaded(req.Path, 0, sha.ok() ? "" : sha.err().Text());
  (void)ack(c, ctx, req.TransferID, "ready");
  finishAck(c, ctx, req.TransferID, up->Size, sha);
}

void RemoteOps::Binary(Client& c, const base::Context& ctx, std::string_view data) {
  auto frame = proto::DecodeFrame(data);
  if (!frame.ok()) return;
  auto up = c.upload(frame->TransferID);
  // A frame of another session (or of none) never reaches a file.
  if (!up || frame->Short != c.shortID()) return;
  // A failed write has already removed the temporary file.
  if (base::Error err = up->Write(frame->Index, frame->Data)) {
    c.dropUpload(frame->TransferID);
    if (Activity* told = c.activity()) told->UploadEnded(frame->TransferID, err.Text());
    return ackError(c, ctx, frame->TransferID, err);
  }
  if (!up->Complete()) return;
  c.dropUpload(frame->TransferID);
  auto sha = up->Finish();
  if (Activity* told = c.activity()) told->UploadEnded(frame->TransferID, sha.ok() ? "" : sha.err().Text());
  finishAck(c, ctx, frame->TransferID, up->Size, sha);
}

void RemoteOps::FileGet(Client& c, const base::Context& ctx, const base::Context& transfer, const proto::FileGet& req) {
  Activity* told = c.activity();
  auto dl = files::OpenForDownload(req.Path);
  if (!dl.ok()) {
    if (told) told->Downloaded(req.Path, 0, dl.err().Text());
    return ackError(c, ctx, req.TransferID, dl.err());
  }
  if (base::Error err = ack(c, ctx, req.TransferID, "ready", dl->size)) {
    if (told) told->Downloaded(req.Path, dl->size, reason(ctx, err));
    return;
  }
  uint32_t short_sid = c.shortID();
  // The frames go to the connection of the first one; its end ends the transfer, and so
  // does the technician's file_cancel (transfer).
  std::optional<Client::BinaryStream> out;
  auto sha = files::Chunks(*dl->file, dl->size, [&](uint32_t index, std::string_view data) -> base::Error {
    if (!out) {
      auto s = c.binaryStream();
      if (!s.ok()) return s.err();
      out = std::move(*s);
    }
    std::string frame = out->Buffer();
    if (base::Error err = proto::AppendFrame(frame, short_sid, req.TransferID, index, data)) return err;
    return out->Send(transfer, std::move(frame));
  });
  // Done only once the last frame is on the wire (a failure's answer, a cancel's too,
  // follows the frames sent before it).
  if (out) {
    base::Error flushed = out->Flush(ctx);
    if (sha.ok() && flushed) sha = flushed;
  }
  (void)dl->file->Close();
  if (!sha.ok() && transfer.Done() && !ctx.Done()) {
    if (told) told->Downloaded(req.Path, dl->size, "cancelled");
    (void)ack(c, ctx, req.TransferID, "cancelled");
    return;
  }
  if (told) told->Downloaded(req.Path, dl->size, sha.ok() ? "" : reason(ctx, sha.err()));
  finishAck(c, ctx, req.TransferID, dl->size, sha);
}

// A download stops at its next frame and answers for itself; an upload is dropped here
// with its temporary file. Anything else under that id (finished, never started) is left be.
void RemoteOps::FileCancel(Client& c, const base::Context& ctx, const proto::FileCancel& req) {
  (void)c.cancelDownload(req.TransferID);
  auto up = c.dropUpload(req.TransferID);
  if (!up) return;
  up->Abort();
  if (Activity* told = c.activity()) told->UploadEnded(req.TransferID, "cancelled");
  (void)ack(c, ctx, req.TransferID, "cancelled");
}

void RemoteOps::ScreenStart(Client& c, const base::Context& ctx, const proto::ScreenStart& req) {
  c.startScreen(ctx, req, screenFactories_);
}

void RemoteOps::ScreenStop(Client& c, const std::string& reason) { c.closeScreen(reason); }
void RemoteOps::ScreenMode(Client& c, const std::string& mode) { c.setScreenMode(mode); }
void RemoteOps::ScreenDisplay(Client& c, const proto::ScreenDisplay& req) { c.setScreenDisplay(req); }
void RemoteOps::ScreenInput(Client& c, const std::string& viewer_id, const base::json::RawJSON& event) {
  c.onScreenInput(viewer_id, event);
}
void RemoteOps::Signal(Client& c, std::string_view type, const proto::WebRTCSignal& s) { c.onSignal(type, s); }

}  // namespace zelk::client
