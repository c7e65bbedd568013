// The console's files (HTML, JavaScript, CSS): the copy built into the program, or a
// folder given on the command line (for working on the console without rebuilding).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::devserver {

struct StaticFile {
  std::string Content;
  std::string ContentType;
};

class StaticFiles {
 public:
  // From folder when it is not empty, else the built-in copy.
  explicit StaticFiles(std::filesystem::path folder) : folder_(std::move(folder)) {}
  // A file by its plain name ("index.html"); nothing for unknown names and for any name
  // with a path in it.
  std::optional<StaticFile> Get(std::string_view name) const;

 private:
  std::filesystem::path folder_;
};

std::string ContentTypeFor(std::string_view name);

// The built-in copy (generated at build time from tools/console).
std::optional<std::string_view> BuiltinConsoleFile(std::string_view name);

}  // namespace zelk::devserver
