// A session client set up for the protocol test server the way the flows set one up.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "base/log.h"
#include "client/client.h"
#include "proto/signing.h"
#include "provider/server.h"

namespace zelk::client::testing {

inline std::shared_ptr<Client> NewTestClient(const provider::Server& server, client::UI* ui,
                                             std::shared_ptr<base::LogSink> logs,
                                             std::shared_ptr<client::Handlers> handlers) {
  using namespace std::chrono_literals;
  auto c = Client::New();
  c->ServerURL = server.URL();
  c->Pins = {server.Pin()};
  auto key = proto::NewPrivateKey();
  EXPECT_TRUE(key.ok());
  if (key.ok()) c->Key = *key;
  c->Version = "abc1234";
  c->UI = ui;
  if (logs) c->Log = base::Logger(std::move(logs));
  c->OSVersion = "Test OS 1";
  c->Hostname = "PC1";
  c->InitialMax = 50ms;  // retries come quickly in tests
  c->Handlers = std::move(handlers);
  return c;
}

}  // namespace zelk::client::testing
