// The one JSON text writer: used by the logger, the record mapping and every
// file the agent writes. Texts are escaped the way the server's peers expect:
// < > & as \u003c \u003e \u0026, U+2028/U+2029 escaped, control characters
// escaped, invalid UTF-8 as \ufffd.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::base {

void AppendJSONString(std::string& out, std::string_view s);

class JsonWriter {
 public:
  // A non-empty indent writes one member per line (used for files meant to be read by people).
  explicit JsonWriter(std::string indent = "") : indent_(std::move(indent)) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);

  void String(std::string_view s);
  void Int(int64_t v);
  void Uint(uint64_t v);
  void Double(double v);
  void Bool(bool v);
  void Null();
  // Already valid JSON, written unchanged.
  void Raw(std::string_view json);

  // Room for n bytes in all, when the caller knows roughly how long the text will be.
  void Reserve(size_t n) { out_.reserve(n); }

  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void BeforeValue();
  void End(char close);
  void Newline(size_t depth);

  struct Level {
    bool object;
    size_t count;
  };
  std::string out_;
  std::string indent_;
  std::vector<Level> stack_;
  bool after_key_ = false;
};

// JSON text without insignificant white space; input must be valid JSON.
std::string CompactJSON(std::string_view json);

}  // namespace zelk::base
