#include "devserver/static_files.h"

#include "base/fsutil.h"

namespace zelk::devserver {

namespace {

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool plainName(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string ContentTypeFor(std::string_view name) {
  if (endsWith(name, ".html")) return "text/html; charset=utf-8";
  if (endsWith(name, ".js") || endsWith(name, ".mjs")) return "text/javascript; charset=utf-8";
  if (endsWith(name, ".css")) return "text/css; charset=utf-8";
  if (endsWith(name, ".svg")) return "image/svg+xml";
  if (endsWith(name, ".png")) return "image/png";
  if (endsWith(name, ".json")) return "application/json";
  return "application/octet-stream";
}

std::optional<StaticFile> StaticFiles::Get(std::string_view name) const {
  if (!plainName(name)) return std::nullopt;
  if (!folder_.empty()) {
    auto text = base::ReadFile(folder_ / base::PathFromUTF8(name));
    if (!text) return std::nullopt;
    return StaticFile{std::move(*text), ContentTypeFor(name)};
  }
  auto builtin = BuiltinConsoleFile(name);
  if (!builtin) return std::nullopt;
  return StaticFile{std::string(*builtin), ContentTypeFor(name)};
}

}  // namespace zelk::devserver
