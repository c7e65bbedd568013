// A provider with the enrollment endpoint and the presence service over real TLS on
// 127.0.0.1, and a fresh data folder with a device key.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "identity/identity.h"
#include "jump/enroll.h"
#include "jump/enroll_server.h"
#include "provider/device_ca.h"
#include "provider/enroll.h"
#include "provider/presence.h"
#include "provider/server.h"
#include "testutil/env.h"

namespace zelk::jump {

inline constexpr char kToken[] = "ZELKIN_1234";

class Provider : public ::testing::Test {
 protected:
  void SetUp() override {
    proxies_.ClearProxies();
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("zelk-jump-" + std::to_string(rd()));
    auto ca = provider::DeviceCA::New();
    ASSERT_TRUE(ca.ok()) << ca.err().Text();
    ca_ = std::make_unique<provider::DeviceCA>(*ca);
    auto s = testing::startEnrollServer(*ca_, kToken);
    ASSERT_TRUE(s.ok()) << s.err().Text();
    server_ = std::move(s->server);
    enroll_ = s->enroll;
    presence_ = s->presence;
    auto key = identity::LoadOrCreate(dir_.string());
    ASSERT_TRUE(key.ok()) << key.err().Text();
    key_ = *key;
  }
  void TearDown() override {
    if (server_) server_->Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  EnrollOptions options(std::string token = kToken) {
    return EnrollOptions{server_->URL(), {server_->Pin()}, dir_.string(), token, true, "v1", key_,
                         "desk-7", "Debian 12", "abc1234"};
  }

  testutil::ScopedEnv proxies_;
  std::filesystem::path dir_;
  std::unique_ptr<provider::DeviceCA> ca_;
  std::unique_ptr<provider::Server> server_;
  std::shared_ptr<provider::EnrollService> enroll_;
  std::shared_ptr<provider::PresenceService> presence_;
  std::string key_;
};

}  // namespace zelk::jump
