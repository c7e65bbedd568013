// Command-line options in the single-dash convention: -name value, -name=value,
// one or two dashes, a flag alone means true; parsing stops at the first
// argument that is not an option, or after a lone "--".
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace zelk::app {

class FlagSet {
 public:
  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  void String(std::string name, std::string* target, std::string help);
  void Bool(std::string name, bool* target, std::string help);

  enum class Outcome { kOk, kHelp, kError };
  // On kHelp the usage text, on kError the problem and the usage text, go to err.
  Outcome Parse(const std::vector<std::string>& args, std::ostream& err);
  std::string Usage() const;

  // Exit status for an outcome other than kOk: 0 for help, 2 for errors.
  static int ExitStatus(Outcome o) { return o == Outcome::kHelp ? 0 : 2; }

 private:
  struct Flag {
    std::string name, help;
    std::string* str = nullptr;
    bool* boolean = nullptr;
  };
  const Flag* Find(const std::string& name) const;

  std::string program_;
  std::vector<Flag> flags_;
};

}  // namespace zelk::app
