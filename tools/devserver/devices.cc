#include "devserver/devices.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>

#include "base/base64.h"
#include "base/fsutil.h"
#include "proto/envelope.h"
#include "proto/messages.h"
#include "provider/enroll.h"
#include "provider/messages.h"

namespace zelk::devserver {

namespace fs = std::filesystem;
using base::NewError;
using provider::HTTPResponse;

namespace {

struct DeviceFile {
  std::vector<Device> Devices;
  static constexpr auto Fields() { return std::tuple{base::json::Field("devices", &DeviceFile::Devices)}; }
};

struct RevokedFile {
  std::vector<RevokedDevice> Revoked;
  static constexpr auto Fields() { return std::tuple{base::json::Field("revoked", &RevokedFile::Revoked)}; }
};

struct CodeFile {
  std::vector<InstallCode> Codes;
  static constexpr auto Fields() { return std::tuple{base::json::Field("codes", &CodeFile::Codes)}; }
};

template <class T>
base::Result<T> loadJSON(const fs::path& p) {
  auto text = base::ReadFile(p);
  if (!text) {
    if (base::Is(text.err(), base::ErrNotExist)) return T{};
    return text.err();
  }
  T out;
  if (base::Error err = base::json::Decode(*text, out)) return base::Wrap(err, base::PathToUTF8(p.filename()));
  return out;
}

// Twenty letters and digits that read well aloud (no 0/O or 1/l/I).
std::string randomCode() {
  static constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  unsigned char b[20];
  if (RAND_bytes(b, sizeof b) != 1) std::abort();
  std::string s;
  for (unsigned char c : b) s += kAlphabet[c % 32];
  return s;
}

}  // namespace

base::Result<std::shared_ptr<Devices>> Devices::Open(DevicesOptions opts) {
  auto cert = base::ReadFile(opts.Dir / "ca.crt");
  auto key = base::ReadFile(opts.Dir / "ca.key");
  std::optional<provider::DeviceCA> ca;
  if (cert && key) {
    auto loaded = provider::DeviceCA::FromPEM(*cert, *key);
    if (!loaded) return base::Wrap(loaded.err(), "dev CA");
    ca.emplace(std::move(*loaded));
  } else {
    auto made = provider::DeviceCA::New();
    if (!made) return made.err();
    if (base::Error err = base::WriteFileAtomic(opts.Dir / "ca.key", made->KeyPEM())) return err;
    if (base::Error err = base::WriteFileAtomic(opts.Dir / "ca.crt", made->CertPEM())) return err;
    ca.emplace(std::move(*made));
  }
  std::shared_ptr<Devices> d(new Devices(std::move(opts), std::move(*ca)));
  auto devices = loadJSON<DeviceFile>(d->opts_.Dir / "devices.json");
  if (!devices) return devices.err();
  auto codes = loadJSON<CodeFile>(d->opts_.Dir / "install_codes.json");
  if (!codes) return codes.err();
  auto revoked = loadJSON<RevokedFile>(d->opts_.Dir / "revoked.json");
  if (!revoked) return revoked.err();
  d->revoked_ = std::move(revoked->Revoked);
  d->devices_ = std::move(devices->Devices);
  d->codes_ = std::move(codes->Codes);
  return d;
}

base::Error Devices::save() {
  if (base::Error err = base::WriteFileAtomic(opts_.Dir / "devices.json",
                                              base::json::EncodeIndented(DeviceFile{devices_}) + "\n")) {
    return err;
  }
  if (base::Error err = base::WriteFileAtomic(opts_.Dir / "revoked.json",
                                              base::json::EncodeIndented(RevokedFile{revoked_}) + "\n")) {
    return err;
  }
  return base::WriteFileAtomic(opts_.Dir / "install_codes.json", base::json::EncodeIndented(CodeFile{codes_}) + "\n");
}

void Devices::changed() {
  if (changed_) changed_();
}

console::IssuedCode Devices::NewInstallCode(const std::string& techEmail) {
  auto now = base::Now();
  std::string expires = base::FormatRFC3339UTC(now + opts_.InstallCodeLife);
  std::erase_if(codes_, [&](const InstallCode& c) {
    auto t = base::ParseRFC3339(c.Expires);
    return c.Used || !t || *t <= now;
  });
  InstallCode c{opts_.InstallCodePrefix + randomCode(), opts_.Customer, techEmail, expires, false};
  codes_.push_back(c);
  if (base::Error err = save()) opts_.Log.Error("cannot save install codes", {{"err", err}});
  opts_.Log.Info("install code issued", {{"tech", techEmail}});
  return {c.Code, expires};
}

HTTPResponse Devices::Enroll(const provider::HTTPRequest& req) {
  proto::EnrollRequest er;
  if (base::Error err = base::json::Decode(req.Body, er)) return provider::EnrollError(400, "bad request: " + err.Text());
  if (base::Error err = provider::VerifyEnroll(er)) return provider::EnrollError(400, err.Text());
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(base::Now().time_since_epoch()).count();
  if (er.Timestamp < now - opts_.ClockWindow.count() || er.Timestamp > now + opts_.ClockWindow.count()) {
    return provider::EnrollError(400, "the computer's clock is more than 5 minutes off; please correct it");
  }
  auto code = std::find_if(codes_.begin(), codes_.end(), [&](const InstallCode& c) { return c.Code == er.Token; });
  bool live = false;
  if (code != codes_.end() && !code->Used) {
    auto expires = base::ParseRFC3339(code->Expires);
    live = expires && *expires > base::Now();
  }
  if (!live) {
    opts_.Log.Info("enrollment refused: install code", {{"host", er.Hostname}, {"remote", req.Remote}});
    return provider::EnrollError(403, "invalid or expired install code");
  }
  if (opts_.TermsVersion && er.TermsVersion != opts_.TermsVersion()) {
    return provider::EnrollError(409, "the terms have changed; please run the installer again");
  }
  auto pub = base::Base64Decode(er.PublicKey);
  std::string id = DeviceIDFor(er.PublicKey);
  auto cert = ca_.Issue(*pub, id, kDeviceCertLife);
  if (!cert) return provider::EnrollError(500, cert.err().Text());
  auto checked = ca_.Check(*cert);
  std::string notAfter = checked ? checked->NotAfter : "";
  // Enrolled anew with a new code: the key is welcome again; the old certificates stay refused.
  for (auto& r : revoked_) {
    if (r.PublicKey == er.PublicKey) r.PublicKey.clear();
  }

  code->Used = true;
  Device dev{id, er.PublicKey, er.Hostname, er.OSVersion, er.AgentVersion, code->Customer, er.Unattended,
             base::FormatRFC3339UTC(base::Now()), "", notAfter, checked ? checked->Serial : ""};
  auto it = std::find_if(devices_.begin(), devices_.end(), [&](const Device& d) { return d.DeviceID == id; });
  if (it != devices_.end()) {
    *it = dev;  // enrolled again: a new certificate, the old presence is over
    if (auto s = online_.find(id); s != online_.end()) s->second->Close(1000, "enrolled again");
  } else {
    devices_.push_back(dev);
  }
  if (base::Error err = save()) opts_.Log.Error("cannot save devices", {{"err", err}});
  opts_.Log.Info("computer enrolled", {{"device", id}, {"host", er.Hostname}, {"unattended", er.Unattended}});
  changed();
  proto::EnrollResponse res{id, dev.Customer, *cert, ca_.CertPEM(), jumpURL_, {jumpPin_}, notAfter};
  return provider::JSONResponse(200, base::json::Encode(res));
}

// ---- Presence ----

int Devices::Admit(const provider::HTTPRequest& req) {
  auto id = ca_.Check(req.ClientCertPEM);
  if (!id) return 401;
  auto it = std::find_if(devices_.begin(), devices_.end(), [&](const Device& d) { return d.DeviceID == id->DeviceID; });
  // A certificate of a computer since removed or enrolled again with another key is revoked.
  if (it == devices_.end() || it->PublicKey != id->PublicKey || revoked(*id)) return 403;
  return 0;
}

bool Devices::revoked(const provider::DeviceIdentity& id) const {
  return std::any_of(revoked_.begin(), revoked_.end(), [&](const RevokedDevice& r) {
    return (!r.Serial.empty() && r.Serial == id.Serial) || (!r.PublicKey.empty() && r.PublicKey == id.PublicKey);
  });
}

base::Error Devices::Remove(const std::string& deviceID, const std::string& by) {
  auto it = std::find_if(devices_.begin(), devices_.end(), [&](const Device& d) { return d.DeviceID == deviceID; });
  if (it == devices_.end()) return NewError("no such computer");
  revoked_.push_back({it->DeviceID, it->PublicKey, it->Serial, base::FormatRFC3339UTC(base::Now()), by});
  devices_.erase(it);
  base::Error err = save();
  if (err) opts_.Log.Error("cannot save devices", {{"err", err}});
  opts_.Log.Info("computer removed", {{"device", deviceID}, {"by", by}});
  if (auto on = online_.find(deviceID); on != online_.end()) {
    auto s = on->second;
    online_.erase(on);
    s->Close(1008, "this computer was removed");
  }
  changed();
  return err;
}

void Devices::OnOpen(const std::shared_ptr<provider::Socket>& s) {
  auto id = ca_.Check(s->ClientCertPEM());
  if (!id) {
    s->Close(1008, "no device certificate");
    return;
  }
  sockets_[s.get()] = id->DeviceID;
}

void Devices::OnMessage(const std::shared_ptr<provider::Socket>& s, bool binary, std::string data) {
  auto sock = sockets_.find(s.get());
  if (sock == sockets_.end() || binary) return;
  auto env = proto::DecodeEnvelope(data);
  if (!env) {
    opts_.Log.Warn("presence: undecodable message", {{"device", sock->second}});
    return;
  }
  auto dev = std::find_if(devices_.begin(), devices_.end(), [&](const Device& d) { return d.DeviceID == sock->second; });
  if (dev == devices_.end()) return;
  dev->LastSeen = base::FormatRFC3339UTC(base::Now());
  if (env->Type == proto::kTypeHeartbeat) return;
  if (env->Type != proto::kTypeJumpHello) {
    opts_.Log.Warn("presence: unexpected message", {{"device", dev->DeviceID}, {"type", env->Type}});
    return;
  }
  proto::JumpHello h;
  if (env->Decode(h)) {
    opts_.Log.Warn("presence: bad hello", {{"device", dev->DeviceID}});
    return;
  }
  dev->Hostname = h.Hostname;
  dev->OSVersion = h.OSVersion;
  dev->AgentVersion = h.AgentVersion;
  dev->Unattended = h.Unattended;
  auto old = online_.find(dev->DeviceID);
  if (old != online_.end() && old->second != s) old->second->Close(1000, "replaced by a newer connection");
  online_[dev->DeviceID] = s;
  s->PostText(proto::EncodeEnvelope(provider::Msg(proto::kTypeHelloOK)));
  opts_.Log.Info("computer online", {{"device", dev->DeviceID}, {"host", dev->Hostname}});
  if (base::Error err = save()) opts_.Log.Error("cannot save devices", {{"err", err}});
  changed();
}

void Devices::OnClosed(const std::shared_ptr<provider::Socket>& s) {
  auto sock = sockets_.find(s.get());
  if (sock == sockets_.end()) return;
  std::string id = sock->second;
  sockets_.erase(sock);
  auto on = online_.find(id);
  if (on == online_.end() || on->second != s) return;
  online_.erase(on);
  opts_.Log.Info("computer offline", {{"device", id}});
  changed();
}

std::vector<console::DeviceItem> Devices::List() {
  std::vector<console::DeviceItem> out;
  for (const auto& d : devices_) {
    out.push_back({d.DeviceID, d.Hostname, d.Customer, d.OSVersion, d.Unattended, online_.count(d.DeviceID) > 0,
                   d.LastSeen, ""});
  }
  return out;
}

base::Error Devices::Jump(const std::string& deviceID, const std::string& sessionID, const std::string& techName) {
  auto on = online_.find(deviceID);
  if (on == online_.end()) return NewError("the computer is offline");
  on->second->PostText(
      proto::EncodeEnvelope(provider::Msg(proto::kTypeJumpSession, "", proto::JumpSession{sessionID, techName})));
  return {};
}

std::optional<std::pair<std::string, std::string>> Devices::Identity(const std::string& deviceID) {
  for (const auto& d : devices_) {
    if (d.DeviceID == deviceID) return std::pair{d.PublicKey, d.Customer};
  }
  return std::nullopt;
}

}  // namespace zelk::devserver
