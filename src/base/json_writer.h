// The one JSON text writer: used by the logger, the record mapping and every
// file the agent writes. Texts are escaped the way the server's peers expect:
// < > & as \u003c \u003e \u0026, U+2028/U+2029 escaped, control characters
// escaped, invalid UTF-8 as \ufffd.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::base {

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
  void Reserve(size_t n) {
    if (n > out_.size()) grow(n - n_);
  }

  std::string_view str() const { return {out_.data(), n_}; }
  std::string Take() {
    out_.resize(n_);
    n_ = 0;
    return std::move(out_);
  }

 private:
  void BeforeValue();
  void End(char close);
  void Newline(size_t depth);
  void Text(std::string_view s);

  // The text is written straight into out_, whose bytes past n_ are room: one
  // copy per byte and no length bookkeeping of the string's for each piece.
  char* Room(size_t n) {
    if (out_.size() - n_ < n) grow(n);
    return out_.data() + n_;
  }
  void grow(size_t n);
  void Put(char c) {
    *Room(1) = c;
    n_++;
  }
  void Put(std::string_view s) {
    std::memcpy(Room(s.size()), s.data(), s.size());
    n_ += s.size();
  }

  struct Level {
    bool object;
    size_t count;
  };
  std::string out_;
  size_t n_ = 0;  // bytes of out_ written
  std::string indent_;
  std::vector<Level> stack_;
  bool after_key_ = false;
};

// JSON text without insignificant white space; input must be valid JSON.
std::string CompactJSON(std::string_view json);

}  // namespace zelk::base
