// Record mapping: one generic JSON encoder and decoder driven by a field table
// per record, so no record has JSON code of its own.
//
// A record is a plain struct with a static Fields() listing its members in
// wire order:
//
//   struct ExecExit {
//     std::string StreamID;
//     int64_t ExitCode = 0;
//     std::string Error;
//     static constexpr auto Fields() {
//       using R = ExecExit;
//       return std::tuple{json::Field("stream_id", &R::StreamID), json::Field("exit_code", &R::ExitCode),
//                         json::Omit("error", &R::Error)};
//     }
//   };
//
// Writing: keys in field order, compact (or indented with EncodeIndented);
// Omit fields are left out when false, 0, "", absent or an empty list; other
// fields are always written, an absent optional (or raw value) as null.
// std::vector is a list that is always present ([] when empty); use
// std::optional<std::vector<T>> for a list that may be absent (null).
//
// Reading: keys match without regard to ASCII letter case, an exact match
// taking priority over a case variant; unknown keys are ignored; null leaves
// the field as it is; a value of the wrong kind or out of the field's range
// fails the whole decode. Invalid UTF-8 in texts reads as U+FFFD.
//
// A point in time (WallTime) is an RFC 3339 text: written in the computer's local
// time with its offset and the fraction trimmed (FormatRFC3339Local), read with
// any offset; the zero time (the epoch) counts as empty.
//
// Other value types join by specialising Codec<T> (see the built-in ones).
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/json_writer.h"

namespace zelk::base::json {

// ---- Field table ----

template <class R, class T>
struct FieldDesc {
  using value_type = T;
  std::string_view key;
  T R::*member;
  bool omit_empty;
};

// A field that is always written.
template <class R, class T>
constexpr FieldDesc<R, T> Field(std::string_view key, T R::*member) {
  return {key, member, false};
}

// A field left out when empty.
template <class R, class T>
constexpr FieldDesc<R, T> Omit(std::string_view key, T R::*member) {
  return {key, member, true};
}

template <class T>
concept Record = requires { T::Fields(); };

// ---- Raw JSON ----

class ValueRef;

namespace detail {
// A parsed text, shared by the raw values read from it (defined in json.cc).
struct Tree;
}  // namespace detail

// An embedded JSON value, kept as compact text. Empty means absent.
//
// A value read from a parsed text also keeps that text's parsed form (shared,
// read-only), so reading it into a record later (Decode of a RawJSON) does not
// parse it a second time.
class RawJSON {
 public:
  RawJSON() = default;
  // Checks that text is one JSON value and drops its insignificant white space.
  static Result<RawJSON> Parse(std::string_view text);

  bool empty() const { return text_.empty(); }
  const std::string& text() const { return text_; }
  // The length of the value's text as it was received, white space included;
  // the compact text's length when the received text is not known.
  size_t ReceivedSize() const { return received_ != 0 ? received_ : text_.size(); }
  // The text given up, for a caller that writes it into a larger text in place.
  std::string TakeText() && {
    received_ = 0;
    tree_.reset();
    value_ = nullptr;
    return std::move(text_);
  }
  friend bool operator==(const RawJSON& a, const RawJSON& b) { return a.text_ == b.text_; }

  // The parsed form, when this value came from a parsed text; Parsed() requires
  // HasParsed() and stays valid while this value lives.
  bool HasParsed() const { return value_ != nullptr; }
  ValueRef Parsed() const;

 private:
  explicit RawJSON(std::string compact) : text_(std::move(compact)) {}
  std::string text_;
  size_t received_ = 0;
  std::shared_ptr<const detail::Tree> tree_;
  const void* value_ = nullptr;  // inside tree_

  template <class T>
  friend RawJSON EncodeRaw(const T& value);
  friend class ValueRef;
};

// ---- Reading ----

// The place of a value inside the document, for error texts. Built on the stack
// while descending; turned into text only when an error is reported.
struct Path {
  const Path* parent = nullptr;
  std::string_view key;  // empty for an array element
  size_t index = 0;
};

// A read-only view of one parsed JSON value; valid while its Document lives.
class ValueRef {
 public:
  enum class Kind : uint8_t { Null, Bool, Int64, Uint64, Double, String, Array, Object };

  Kind kind() const;
  bool IsNull() const { return kind() == Kind::Null; }

  // Each of these requires the matching kind.
  bool AsBool() const;
  int64_t AsInt64() const;
  uint64_t AsUint64() const;
  double AsDouble() const;
  std::string_view AsString() const;  // may hold invalid UTF-8
  size_t Size() const;                // elements of an array or members of an object
  ValueRef Element(size_t i) const;   // array
  std::string_view KeyAt(size_t i) const;  // object
  ValueRef ValueAt(size_t i) const;        // object

  // The value's own text, when known (the document's root, and the members of
  // records that embed raw JSON); raw values are then copied from it as sent.
  std::string_view Source() const { return src_; }
  ValueRef WithSource(std::string_view src) const { return ValueRef(v_, src, tree_); }
  // The text of each member's value, in order, for an object whose own text is
  // known; empty when it is not (or when keys repeat, so texts and members could
  // not be paired).
  std::vector<std::string_view> MemberSources() const;

  // Readers for the built-in kinds. Each fails with a text naming the path.
  Error ReadString(std::string& out, const Path* path) const;
  Error ReadBool(bool& out, const Path* path) const;
  Error ReadSigned(int64_t& out, int64_t lo, int64_t hi, const Path* path) const;
  Error ReadUnsigned(uint64_t& out, uint64_t hi, const Path* path) const;
  Error ReadDouble(double& out, const Path* path) const;
  Error ReadRaw(RawJSON& out, const Path* path) const;
  // "<path>: expected <want>, got <kind>".
  Error WrongKind(std::string_view want, const Path* path) const;

 private:
  ValueRef(const void* v, std::string_view src, const detail::Tree* tree) : v_(v), src_(src), tree_(tree) {}
  const void* v_;
  std::string_view src_;
  const detail::Tree* tree_;  // what v_ belongs to
  friend class Document;
  friend class RawJSON;
};

// A parsed JSON text.
class Document {
 public:
  Document();
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  Error Parse(std::string_view text);
  ValueRef Root() const;

 private:
  std::shared_ptr<detail::Tree> tree_;
  std::string_view text_;  // the text parsed, trimmed
};

// Finds the field for an object key: an exact match first, then one that differs
// only in ASCII letter case. hint is where to look first (members usually arrive
// in field order). Returns keys.size() when none matches.
struct KeyMatch {
  size_t index;
  bool exact;
};
KeyMatch MatchKey(const std::string_view* keys, size_t n, std::string_view key, size_t hint);

// ---- Codecs ----

// Codec<T> knows how to write, read and test for emptiness one value type:
//   static void Write(JsonWriter&, const T&);
//   static Error Read(ValueRef, T&, const Path*);   // never called with null
//   static bool Empty(const T&);
template <class T>
struct Codec;

template <class T>
void WriteValue(JsonWriter& w, const T& v) {
  Codec<T>::Write(w, v);
}

template <class T>
Error ReadValue(ValueRef v, T& out, const Path* path) {
  if (v.IsNull()) return {};
  return Codec<T>::Read(v, out, path);
}

template <>
struct Codec<std::string> {
  static void Write(JsonWriter& w, const std::string& v) { w.String(v); }
  static Error Read(ValueRef v, std::string& out, const Path* p) { return v.ReadString(out, p); }
  static bool Empty(const std::string& v) { return v.empty(); }
};

template <>
struct Codec<bool> {
  static void Write(JsonWriter& w, bool v) { w.Bool(v); }
  static Error Read(ValueRef v, bool& out, const Path* p) { return v.ReadBool(out, p); }
  static bool Empty(bool v) { return !v; }
};

template <std::signed_integral T>
struct Codec<T> {
  static void Write(JsonWriter& w, T v) { w.Int(v); }
  static Error Read(ValueRef v, T& out, const Path* p) {
    int64_t n = 0;
    Error err = v.ReadSigned(n, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), p);
    if (!err) out = static_cast<T>(n);
    return err;
  }
  static bool Empty(T v) { return v == 0; }
};

template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>)
struct Codec<T> {
  static void Write(JsonWriter& w, T v) { w.Uint(v); }
  static Error Read(ValueRef v, T& out, const Path* p) {
    uint64_t n = 0;
    Error err = v.ReadUnsigned(n, std::numeric_limits<T>::max(), p);
    if (!err) out = static_cast<T>(n);
    return err;
  }
  static bool Empty(T v) { return v == 0; }
};

template <>
struct Codec<double> {
  static void Write(JsonWriter& w, double v) { w.Double(v); }
  static Error Read(ValueRef v, double& out, const Path* p) { return v.ReadDouble(out, p); }
  static bool Empty(double v) { return v == 0; }
};

template <>
struct Codec<RawJSON> {
  static void Write(JsonWriter& w, const RawJSON& v) {
    if (v.empty()) {
      w.Null();
    } else {
      w.Raw(v.text());
    }
  }
  static Error Read(ValueRef v, RawJSON& out, const Path* p) { return v.ReadRaw(out, p); }
  static bool Empty(const RawJSON& v) { return v.empty(); }
};

template <>
struct Codec<WallTime> {
  static void Write(JsonWriter& w, WallTime v);
  static Error Read(ValueRef v, WallTime& out, const Path* p);
  static bool Empty(WallTime v) { return v == WallTime{}; }
};

template <>
struct Codec<Timestamp> {
  static void Write(JsonWriter& w, Timestamp v);
  static Error Read(ValueRef v, Timestamp& out, const Path* p);
  static bool Empty(Timestamp v) { return v == Timestamp{}; }
};

template <class T>
struct Codec<std::optional<T>> {
  static void Write(JsonWriter& w, const std::optional<T>& v) {
    if (v) {
      WriteValue(w, *v);
    } else {
      w.Null();
    }
  }
  static Error Read(ValueRef v, std::optional<T>& out, const Path* p) {
    if (!out) out.emplace();
    return Codec<T>::Read(v, *out, p);
  }
  // An absent value, or a present list that is empty.
  static bool Empty(const std::optional<T>& v) {
    if (!v) return true;
    if constexpr (requires { v->empty(); }) return v->empty();
    return false;
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static void Write(JsonWriter& w, const std::vector<T>& v) {
    w.BeginArray();
    for (const T& e : v) WriteValue(w, e);
    w.EndArray();
  }
  static Error Read(ValueRef v, std::vector<T>& out, const Path* p) {
    if (v.kind() != ValueRef::Kind::Array) return v.WrongKind("array", p);
    size_t n = v.Size();
    out.clear();
    out.resize(n);
    for (size_t i = 0; i < n; i++) {
      Path ep{p, {}, i};
      if (Error err = ReadValue(v.Element(i), out[i], &ep)) return err;
    }
    return {};
  }
  static bool Empty(const std::vector<T>& v) { return v.empty(); }
};

namespace detail {

template <class R>
using FieldsOf = decltype(R::Fields());

template <class R>
inline constexpr size_t kFieldCount = std::tuple_size_v<FieldsOf<R>>;

template <class R, size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> KeysOf(std::index_sequence<I...>) {
  constexpr auto fields = R::Fields();
  return {std::get<I>(fields).key...};
}

template <class R>
inline constexpr auto kKeys = KeysOf<R>(std::make_index_sequence<kFieldCount<R>>());

template <class R, size_t I>
Error ReadField(ValueRef v, R& rec, const Path* parent) {
  constexpr auto f = std::get<I>(R::Fields());
  Path p{parent, f.key, 0};
  return ReadValue(v, rec.*(f.member), &p);
}

template <class R>
using FieldReader = Error (*)(ValueRef, R&, const Path*);

template <class R, size_t... I>
constexpr std::array<FieldReader<R>, sizeof...(I)> ReadersOf(std::index_sequence<I...>) {
  return {&ReadField<R, I>...};
}

template <class R>
inline constexpr auto kReaders = ReadersOf<R>(std::make_index_sequence<kFieldCount<R>>());

template <class Fields>
struct AnyRaw;

// A raw value, or a record that holds one (at any depth).
template <class T>
constexpr bool HoldsRaw() {
  if constexpr (std::is_same_v<T, RawJSON>) {
    return true;
  } else if constexpr (Record<T>) {
    return AnyRaw<FieldsOf<T>>::value;
  } else {
    return false;
  }
}

template <class... F>
struct AnyRaw<std::tuple<F...>> : std::bool_constant<(HoldsRaw<typename F::value_type>() || ...)> {};

// Records with a raw member (also inside a member record) read their members'
// texts from the source.
template <class R>
inline constexpr bool kHasRaw = AnyRaw<FieldsOf<R>>::value;

}  // namespace detail

template <Record R>
struct Codec<R> {
  static void Write(JsonWriter& w, const R& rec) {
    w.BeginObject();
    std::apply([&](const auto&... f) { (WriteField(w, rec, f), ...); }, R::Fields());
    w.EndObject();
  }

  static Error Read(ValueRef v, R& rec, const Path* p) {
    if (v.kind() != ValueRef::Kind::Object) return v.WrongKind("object", p);
    constexpr size_t n = detail::kFieldCount<R>;
    static_assert(n <= 64, "too many fields for the exact-match mask");
    const auto& keys = detail::kKeys<R>;
    std::vector<std::string_view> sources;
    if constexpr (detail::kHasRaw<R>) sources = v.MemberSources();
    uint64_t exact = 0;  // fields already set from a key with their exact spelling
    size_t hint = 0;
    size_t members = v.Size();
    for (size_t i = 0; i < members; i++) {
      KeyMatch m = MatchKey(keys.data(), n, v.KeyAt(i), hint);
      if (m.index >= n) continue;
      uint64_t bit = uint64_t{1} << m.index;
      if (!m.exact && (exact & bit)) continue;
      if (m.exact) exact |= bit;
      hint = m.index + 1;
      ValueRef member = v.ValueAt(i);
      if (!sources.empty()) member = member.WithSource(sources[i]);
      if (Error err = detail::kReaders<R>[m.index](member, rec, p)) return err;
    }
    return {};
  }

  // A record that is present is never empty; use std::optional for absence.
  static bool Empty(const R&) { return false; }

 private:
  template <class T>
  static void WriteField(JsonWriter& w, const R& rec, const FieldDesc<R, T>& f) {
    const T& v = rec.*(f.member);
    if (f.omit_empty && Codec<T>::Empty(v)) return;
    w.Key(f.key);
    WriteValue(w, v);
  }
};

// ---- Entry points ----

// Compact JSON text of value.
template <class T>
std::string Encode(const T& value) {
  JsonWriter w;
  WriteValue(w, value);
  return w.Take();
}

// Two spaces per level, one member per line (files meant to be read by people).
template <class T>
std::string EncodeIndented(const T& value) {
  JsonWriter w("  ");
  WriteValue(w, value);
  return w.Take();
}

template <class T>
RawJSON EncodeRaw(const T& value) {
  return RawJSON(Encode(value));
}

// Reads text into out. On error, out may be partly filled.
template <class T>
Error Decode(std::string_view text, T& out) {
  Document doc;
  if (Error err = doc.Parse(text)) return err;
  return ReadValue(doc.Root(), out, nullptr);
}

// Reads a raw value into out: from the parsed form it was read with, when it
// has one, else from its text (an empty value is an error, as empty text is).
template <class T>
Error Decode(const RawJSON& raw, T& out) {
  if (raw.HasParsed()) return ReadValue(raw.Parsed(), out, nullptr);
  return Decode(std::string_view(raw.text()), out);
}

}  // namespace zelk::base::json
