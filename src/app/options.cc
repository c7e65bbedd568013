#include "app/options.h"

#include <algorithm>

namespace zelk::app {

void FlagSet::String(std::string name, std::string* target, std::string help) {
  flags_.push_back({std::move(name), std::move(help), target, nullptr});
}

void FlagSet::Bool(std::string name, bool* target, std::string help) {
  flags_.push_back({std::move(name), std::move(help), nullptr, target});
}

const FlagSet::Flag* FlagSet::Find(const std::string& name) const {
  for (const auto& f : flags_)
    if (f.name == name) return &f;
  return nullptr;
}

std::string FlagSet::Usage() const {
  std::vector<const Flag*> sorted;
  for (const auto& f : flags_) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::string out = "Usage of " + program_ + ":\n";
  for (const Flag* f : sorted) {
    out += "  -" + f->name + (f->str ? " string" : "") + "\n    \t" + f->help + "\n";
  }
  return out;
}

FlagSet::Outcome FlagSet::Parse(const std::vector<std::string>& args, std::ostream& err) {
  auto fail = [&](const std::string& msg) {
    err << msg << "\n" << Usage();
    return Outcome::kError;
  };
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-') return Outcome::kOk;  // first non-option ends parsing
    size_t dashes = a[1] == '-' ? 2 : 1;
    if (dashes == 2 && a.size() == 2) return Outcome::kOk;  // "--"
    std::string body = a.substr(dashes);
    if (body.empty() || body[0] == '-' || body[0] == '=') return fail("bad flag syntax: " + a);
    std::string name = body, value;
    bool has_value = false;
    if (auto eq = body.find('='); eq != std::string::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
      has_value = true;
    }
    const Flag* f = Find(name);
    if (!f) {
      if (name == "h" || name == "help") {
        err << Usage();
        return Outcome::kHelp;
      }
      return fail("flag provided but not defined: -" + name);
    }
    if (f->boolean) {
      if (!has_value) {
        *f->boolean = true;
      } else if (value == "1" || value == "t" || value == "T" || value == "true" || value == "TRUE" ||
                 value == "True") {
        *f->boolean = true;
      } else if (value == "0" || value == "f" || value == "F" || value == "false" || value == "FALSE" ||
                 value == "False") {
        *f->boolean = false;
      } else {
        return fail("invalid boolean value \"" + value + "\" for -" + name + ": parse error");
      }
      continue;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) return fail("flag needs an argument: -" + name);
      value = args[++i];
    }
    *f->str = value;
  }
  return Outcome::kOk;
}

}  // namespace zelk::app
