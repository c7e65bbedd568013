#include "devserver/devserver.h"

#include <charconv>

#include "buildinfo/buildinfo.h"
#include "provider/presence.h"

namespace zelk::devserver {

using base::NewError;

namespace {

constexpr uint64_t kAgentReadLimit = 7 << 20;    // what the agent itself accepts
constexpr uint64_t kConsoleReadLimit = 7 << 20;  // a clipboard text of 1 MiB as escaped JSON at worst

}  // namespace

base::Error ParseListen(std::string_view text, std::string* address, uint16_t* port) {
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return NewError("listen address must be ADDRESS:PORT");
  std::string_view host = text.substr(0, colon), p = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned value = 0;
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), value);
  if (ec != std::errc() || end != p.data() + p.size() || value > 65535) return NewError("bad port in " + std::string(text));
  *address = host.empty() ? "0.0.0.0" : std::string(host);
  *port = static_cast<uint16_t>(value);
  return {};
}

base::Result<std::unique_ptr<DevServer>> DevServer::Start(DevServerOptions opts) {
  std::unique_ptr<DevServer> d(new DevServer());
  if (opts.DataDir.empty()) return NewError("no data folder");
  if (base::Error err = PrepareDataDir(opts.DataDir)) return err;
  auto identity = LoadOrCreateIdentity(opts.DataDir, &d->newIdentity_);
  if (!identity) return identity.err();
  auto terms = LoadOrCreateTerms(opts.DataDir);
  if (!terms) return terms.err();

  d->accounts_ = std::make_unique<Accounts>(opts.DataDir / "accounts.json");
  d->tokens_ = std::make_unique<Tokens>();
  HubOptions ho;
  ho.Org = std::string(buildinfo::OrgName());
  ho.InstallCodePrefix = std::string(buildinfo::InstallCodePrefix());
  ho.Grace = opts.Grace;
  ho.ConsoleHeartbeat = opts.ConsoleHeartbeat;
  d->hub_ = std::make_shared<Hub>(ho, d->accounts_.get(), d->tokens_.get(), *terms, opts.Log);
  d->api_ = std::make_unique<API>(d->accounts_.get(), d->tokens_.get(), d->hub_.get(), StaticFiles(opts.ConsoleDir),
                                  opts.Log);

  DevicesOptions dop;
  dop.Dir = opts.DataDir;
  dop.InstallCodePrefix = ho.InstallCodePrefix;
  std::shared_ptr<Hub> hub = d->hub_;
  dop.TermsVersion = [hub] { return hub->CurrentTerms().Version; };
  dop.Log = opts.Log;
  auto devices = Devices::Open(dop);
  if (!devices) return devices.err();
  d->devices_ = *devices;
  d->hub_->SetDevices(d->devices_.get());
  std::weak_ptr<Devices> weakDevices = d->devices_;
  d->hub_->SetInstallCodes([weakDevices](const std::string& tech) {
    auto dev = weakDevices.lock();
    return dev ? dev->NewInstallCode(tech) : console::IssuedCode{};
  });
  std::weak_ptr<Hub> weakHub = d->hub_;
  d->devices_->OnChange([weakHub] {
    if (auto h = weakHub.lock()) h->DevicesChanged();
  });
  d->api_->SetEnroll([weakDevices](const provider::HTTPRequest& r) {
    auto dev = weakDevices.lock();
    return dev ? dev->Enroll(r) : ErrorResponse(503, "unavailable", "enrollment is not available");
  });

  provider::ServerOptions so;
  so.Identity = *identity;
  // Enrolled computers show their device certificate on the presence socket.
  so.AskClientCert = true;
  if (base::Error err = ParseListen(opts.Listen, &so.Address, &so.Port)) return err;
  so.ReadLimit = kAgentReadLimit;
  so.Observer = d->hub_;
  auto server = provider::Server::Start(so);
  if (!server) return server.err();
  d->server_ = std::move(*server);
  d->server_->OnSocket("/console/ws", d->hub_, kConsoleReadLimit);
  d->server_->OnSocket(std::string(provider::kPresencePath), d->devices_, provider::kPresenceReadLimit);
  d->devices_->SetJump(opts.PublicURL.empty() ? d->server_->URL() : opts.PublicURL, d->server_->Pin());
  API* api = d->api_.get();
  d->server_->OnRequestAsync(
      [api](const provider::HTTPRequest& r, const provider::HTTPResponder& respond) { api->HandleAsync(r, respond); });
  if (base::Error err = WritePin(opts.DataDir, d->server_->Pin())) return err;

  DevServer* self = d.get();
  d->ticker_ = std::thread([self] {
    std::unique_lock lk(self->mu_);
    while (!self->cv_.wait_for(lk, std::chrono::seconds(1), [self] { return self->stopping_; })) {
      std::shared_ptr<Hub> hub = self->hub_;
      self->server_->Post([hub] { hub->Tick(); });
    }
  });
  return d;
}

void DevServer::Stop() {
  {
    std::lock_guard lk(mu_);
    if (stopping_) return;
    stopping_ = true;
  }
  cv_.notify_all();
  if (ticker_.joinable()) ticker_.join();
  if (server_) server_->Stop();
}

}  // namespace zelk::devserver
