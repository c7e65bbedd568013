// The dev server's own data folder (mode 0700, files 0600): its TLS identity, the pin
// agents need for it, the accounts, the terms, the dev CA and the enrolled computers.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "provider/identity.h"

namespace zelk::devserver {

// $XDG_CONFIG_HOME/zelk-devserver, else ~/.config/zelk-devserver.
base::Result<std::filesystem::path> DefaultDataDir();

// Creates the folder (0700) when missing.
base::Error PrepareDataDir(const std::filesystem::path& dir);

// server.crt and server.key of the folder; a new self-signed identity written there on
// first start (or when the stored certificate has expired), so agents keep their pin.
base::Result<provider::TLSIdentity> LoadOrCreateIdentity(const std::filesystem::path& dir, bool* created);

// Writes the pin, one line, to the file "pin" of the folder, for scripts to read.
base::Error WritePin(const std::filesystem::path& dir, const std::string& pin);

struct Terms {
  std::string Text;
  std::string Version;
  static constexpr auto Fields() {
    namespace json = base::json;
    return std::tuple{json::Field("text", &Terms::Text), json::Field("version", &Terms::Version)};
  }
};

// terms.json of the folder; written with a default text on first start, so it can be
// edited (a new version makes agents accept the terms again).
base::Result<Terms> LoadOrCreateTerms(const std::filesystem::path& dir);

}  // namespace zelk::devserver
