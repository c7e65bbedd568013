#include "base/json.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cmath>
#include <cstring>
#include <exception>

// Boost.JSON is compiled here, header-only, once for the whole program.
#include <boost/json/src.hpp>

#include "base/utf8.h"

namespace zelk::base::json {

namespace bj = boost::json;

namespace {

const bj::value& V(const void* p) { return *static_cast<const bj::value*>(p); }

// ValueRef::Kind mirrors the library's kinds one to one.
static_assert(static_cast<int>(ValueRef::Kind::Null) == static_cast<int>(bj::kind::null));
static_assert(static_cast<int>(ValueRef::Kind::Bool) == static_cast<int>(bj::kind::bool_));
static_assert(static_cast<int>(ValueRef::Kind::Int64) == static_cast<int>(bj::kind::int64));
static_assert(static_cast<int>(ValueRef::Kind::Uint64) == static_cast<int>(bj::kind::uint64));
static_assert(static_cast<int>(ValueRef::Kind::Double) == static_cast<int>(bj::kind::double_));
static_assert(static_cast<int>(ValueRef::Kind::String) == static_cast<int>(bj::kind::string));
static_assert(static_cast<int>(ValueRef::Kind::Array) == static_cast<int>(bj::kind::array));
static_assert(static_cast<int>(ValueRef::Kind::Object) == static_cast<int>(bj::kind::object));

std::string PathText(const Path* p) {
  if (!p) return {};
  std::string parent = PathText(p->parent);
  if (p->key.empty()) return parent + "[" + std::to_string(p->index) + "]";
  if (parent.empty()) return std::string(p->key);
  return parent + "." + std::string(p->key);
}

Error Fail(const Path* p, std::string_view what) {
  std::string text = "json: ";
  if (p) text += PathText(p) + ": ";
  text += what;
  return NewError(std::move(text));
}

std::string NumberText(const bj::value& v) {
  JsonWriter w;
  switch (v.kind()) {
    case bj::kind::int64: w.Int(v.get_int64()); break;
    case bj::kind::uint64: w.Uint(v.get_uint64()); break;
    default: w.Double(v.get_double()); break;
  }
  return w.Take();
}

std::string RangeText(int64_t lo, uint64_t hi) { return "[" + std::to_string(lo) + ", " + std::to_string(hi) + "]"; }

const char* KindName(bj::kind k) {
  switch (k) {
    case bj::kind::null: return "null";
    case bj::kind::bool_: return "boolean";
    case bj::kind::int64:
    case bj::kind::uint64:
    case bj::kind::double_: return "number";
    case bj::kind::string: return "string";
    case bj::kind::array: return "array";
    case bj::kind::object: return "object";
  }
  return "value";
}

bool IsNumber(bj::kind k) { return k == bj::kind::int64 || k == bj::kind::uint64 || k == bj::kind::double_; }

// A whole double inside [lo, hi] reads as that integer ("1e2" or "100.0" as 100).
bool WholeInRange(double d, double lo, double hi_plus_one) { return d == std::trunc(d) && d >= lo && d < hi_plus_one; }

void WriteTree(JsonWriter& w, const bj::value& v) {
  switch (v.kind()) {
    case bj::kind::null: w.Null(); break;
    case bj::kind::bool_: w.Bool(v.get_bool()); break;
    case bj::kind::int64: w.Int(v.get_int64()); break;
    case bj::kind::uint64: w.Uint(v.get_uint64()); break;
    case bj::kind::double_: w.Double(v.get_double()); break;
    case bj::kind::string: w.String(v.get_string()); break;
    case bj::kind::array:
      w.BeginArray();
      for (const auto& e : v.get_array()) WriteTree(w, e);
      w.EndArray();
      break;
    case bj::kind::object:
      w.BeginObject();
      for (const auto& m : v.get_object()) {
        w.Key(m.key());
        WriteTree(w, m.value());
      }
      w.EndObject();
      break;
  }
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Boost's own tree builder, except that fractions are converted from their text
// with correct rounding (the library's fast conversion can be one unit off in
// the last place, which would change a number that is passed on).
struct TreeBuilder {
  static constexpr size_t max_object_size = bj::object::max_size();
  static constexpr size_t max_array_size = bj::array::max_size();
  static constexpr size_t max_key_size = bj::string::max_size();
  static constexpr size_t max_string_size = bj::string::max_size();

  bj::value_stack st;
  std::string number;  // the text of a number split across calls
  size_t lastObject = 0;  // members of the object closed last (the root's, at the end), as written

  TreeBuilder(bj::storage_ptr sp, unsigned char* buf, size_t size) : st(std::move(sp), buf, size) {}

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }
  bool on_object_begin(bj::error_code&) { return true; }
  bool on_object_end(size_t n, bj::error_code&) {
    lastObject = n;
    st.push_object(n);
    return true;
  }
  bool on_array_begin(bj::error_code&) { return true; }
  bool on_array_end(size_t n, bj::error_code&) {
    st.push_array(n);
    return true;
  }
  bool on_key_part(bj::string_view s, size_t, bj::error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_key(bj::string_view s, size_t, bj::error_code&) {
    st.push_key(s);
    return true;
  }
  bool on_string_part(bj::string_view s, size_t, bj::error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_string(bj::string_view s, size_t, bj::error_code&) {
    st.push_string(s);
    return true;
  }
  bool on_number_part(bj::string_view s, bj::error_code&) {
    number.append(s.data(), s.size());
    return true;
  }
  bool on_int64(int64_t i, bj::string_view, bj::error_code&) {
    number.clear();
    st.push_int64(i);
    return true;
  }
  bool on_uint64(uint64_t u, bj::string_view, bj::error_code&) {
    number.clear();
    st.push_uint64(u);
    return true;
  }
  bool on_double(double d, bj::string_view s, bj::error_code&) {
    number.append(s.data(), s.size());
    double exact = 0;
    auto r = std::from_chars(number.data(), number.data() + number.size(), exact);
    if (r.ec == std::errc() && r.ptr == number.data() + number.size()) d = exact;
    number.clear();
    st.push_double(d);
    return true;
  }
  bool on_bool(bool b, bj::error_code&) {
    st.push_bool(b);
    return true;
  }
  bool on_null(bj::error_code&) {
    st.push_null();
    return true;
  }
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }
};

// Scanning text that the parser has already accepted as JSON.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t SkipSpace(std::string_view s, size_t i) {
  while (i < s.size() && IsSpace(s[i])) i++;
  return i;
}

// s[i] is the opening quote; returns the index after the closing one. A quote
// closes the text unless an odd number of backslashes precedes it.
size_t SkipString(std::string_view s, size_t i) {
  size_t j = i + 1;
  while (j < s.size()) {
    const void* q = std::memchr(s.data() + j, '"', s.size() - j);
    if (!q) break;
    size_t k = static_cast<size_t>(static_cast<const char*>(q) - s.data());
    size_t backslashes = 0;
    while (k - backslashes > i + 1 && s[k - 1 - backslashes] == '\\') backslashes++;
    if (backslashes % 2 == 0) return k + 1;
    j = k + 1;
  }
  return s.size();
}

// True when the value's text has white space outside its strings.
bool HasLooseSpace(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '"') {
      i = SkipString(s, i);
    } else if (IsSpace(s[i++])) {
      return true;
    }
  }
  return false;
}

bool AllASCII(std::string_view s) {
  unsigned char any = 0;
  for (char c : s) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

size_t SkipValue(std::string_view s, size_t i) {
  if (i >= s.size()) return i;
  if (s[i] == '"') return SkipString(s, i);
  if (s[i] == '{' || s[i] == '[') {
    size_t depth = 0;
    while (i < s.size()) {
      char c = s[i];
      if (c == '"') {
        i = SkipString(s, i);
        continue;
      }
      i++;
      if (c == '{' || c == '[') {
        depth++;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) break;
      }
    }
    return i;
  }
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && !IsSpace(s[i])) i++;
  return i;
}

std::string_view Trim(std::string_view s) {
  size_t b = SkipSpace(s, 0);
  size_t e = s.size();
  while (e > b && IsSpace(s[e - 1])) e--;
  return s.substr(b, e - b);
}

int HexValue(std::string_view s, size_t i) {
  if (i + 4 > s.size()) return -1;
  int v = 0;
  for (size_t k = i; k < i + 4; k++) {
    char c = s[k];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// A \u escape of half a surrogate pair without its other half names no
// character; the parser refuses it, so it is read as \ufffd (same length, so
// offsets in error texts still fit the original). Empty when nothing changes.
std::string ReplaceLoneSurrogates(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const void* p = std::memchr(s.data() + i, '\\', s.size() - i);
    if (!p) break;
    i = static_cast<size_t>(static_cast<const char*>(p) - s.data());
    if (i + 1 >= s.size() || s[i + 1] != 'u') {
      i += 2;  // any other escape, \\ included
      continue;
    }
    int v = HexValue(s, i + 2);
    if (v >= 0xD800 && v <= 0xDBFF && i + 7 < s.size() && s[i + 6] == '\\' && s[i + 7] == 'u') {
      int low = HexValue(s, i + 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        i += 12;  // a proper pair
        continue;
      }
    }
    if (v >= 0xD800 && v <= 0xDFFF) {
      if (out.empty()) out.assign(s);
      out.replace(i + 2, 4, "fffd");
    }
    i += 6;
  }
  return out;
}

// Memory for one tree: taken from the heap in blocks and given back whole with
// the tree, never node by node. The blocks stay below the size that the C
// library serves with freshly mapped pages, so parsing a large message reuses
// memory that the heap already holds instead of faulting in new pages.
class Arena final : public bj::memory_resource {
  static constexpr size_t kBlockSize = 64 << 10;
  struct alignas(std::max_align_t) Block {
    Block* next;
  };

 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() override {
    while (head_) {
      Block* next = head_->next;
      ::operator delete(head_);
      head_ = next;
    }
  }

  // The first block is sized to the text, so a small message kept for a while
  // (a raw value shares its tree) does not hold a whole block.
  void Expect(size_t text_size) {
    if (!head_) firstBlock_ = std::clamp(2 * text_size + 512, size_t{1} << 10, kBlockSize);
  }

 private:
  void* do_allocate(size_t n, size_t align) override {
    auto aligned = [&](char* p) {
      auto a = reinterpret_cast<uintptr_t>(p);
      return p + ((align - a % align) % align);
    };
    char* at = head_ ? aligned(next_) : nullptr;
    if (!at || at > end_ || n > static_cast<size_t>(end_ - at)) {
      // A value larger than a block gets a block of its own.
      size_t size = std::max(head_ ? kBlockSize : firstBlock_, sizeof(Block) + n + align);
      auto* b = static_cast<Block*>(::operator new(size));
      b->next = head_;
      head_ = b;
      end_ = reinterpret_cast<char*>(b) + size;
      at = aligned(reinterpret_cast<char*>(b + 1));
    }
    next_ = at + n;
    return at;
  }
  void do_deallocate(void*, size_t, size_t) override {}
  bool do_is_equal(const bj::memory_resource& other) const noexcept override { return this == &other; }

  size_t firstBlock_ = kBlockSize;
  Block* head_ = nullptr;
  char* next_ = nullptr;
  char* end_ = nullptr;
};

}  // namespace
}  // namespace zelk::base::json

// Values in an arena are never freed one by one.
template <>
struct boost::json::is_deallocate_trivial<zelk::base::json::Arena> : std::true_type {};

namespace zelk::base::json {

namespace detail {

struct Tree : std::enable_shared_from_this<Tree> {
  Arena arena;
  // In the arena from the start: the parser's result is then moved in, not
  // copied into another resource.
  bj::value root = bj::value(bj::storage_ptr(&arena));
  std::string repaired;  // the text with lone surrogates replaced, when there were any
  // Every byte of the text is valid UTF-8 (and no escape names half a pair), so
  // texts and raw values are taken as they are, without a check of their own.
  bool validUTF8 = false;
  size_t rootMembers = 0;  // members of the root object as written, repeated keys included
};

}  // namespace detail

namespace {

// One parse of text into t; strict refuses invalid UTF-8 and lone surrogate escapes.
Error ParseInto(detail::Tree& t, std::string_view text, bool strict) {
  try {
    alignas(std::max_align_t) unsigned char temp[4096];  // the parser keeps its stacks here
    bj::parse_options o;
    o.allow_invalid_utf8 = !strict;
    bj::basic_parser<TreeBuilder> p(o, bj::storage_ptr(), temp, sizeof temp);
    t.arena.Expect(text.size());
    p.handler().st.reset(bj::storage_ptr(&t.arena));
    bj::error_code ec;
    size_t n = p.write_some(false, text.data(), text.size(), ec);
    if (!ec && n < text.size()) ec = bj::error::extra_data;
    if (ec) return NewError("json: " + ec.message() + " at offset " + std::to_string(n));
    t.root = p.handler().st.release();
    t.rootMembers = p.handler().lastObject;
  } catch (const std::exception& e) {
    return NewError(std::string("json: ") + e.what());
  }
  return {};
}

}  // namespace

// ---- RawJSON ----

Result<RawJSON> RawJSON::Parse(std::string_view text) {
  Document doc;
  if (Error err = doc.Parse(text)) return err;
  RawJSON raw;
  if (Error err = doc.Root().ReadRaw(raw, nullptr)) return err;
  return raw;
}

// ---- Document ----

Document::Document() = default;
Document::~Document() = default;

Error Document::Parse(std::string_view text) {
  // Strictly first: nearly every text passes, and then no text read from it
  // needs a check of its own. One that fails is parsed again the lenient way,
  // with lone surrogates replaced and invalid bytes kept (repaired when read);
  // its error, if any, is the one reported.
  tree_ = std::make_shared<detail::Tree>();
  if (!ParseInto(*tree_, text, true)) {
    tree_->validUTF8 = true;
    text_ = Trim(text);
    return {};
  }
  tree_ = std::make_shared<detail::Tree>();
  tree_->repaired = ReplaceLoneSurrogates(text);
  if (!tree_->repaired.empty()) text = tree_->repaired;
  if (Error err = ParseInto(*tree_, text, false)) {
    tree_.reset();
    return err;
  }
  text_ = Trim(text);
  return {};
}

ValueRef Document::Root() const { return ValueRef(&tree_->root, text_, tree_.get()); }

ValueRef RawJSON::Parsed() const { return ValueRef(value_, text_, tree_.get()); }

// ---- ValueRef ----

ValueRef::Kind ValueRef::kind() const { return static_cast<Kind>(V(v_).kind()); }
bool ValueRef::AsBool() const { return V(v_).get_bool(); }
int64_t ValueRef::AsInt64() const { return V(v_).get_int64(); }
uint64_t ValueRef::AsUint64() const { return V(v_).get_uint64(); }
double ValueRef::AsDouble() const { return V(v_).get_double(); }
std::string_view ValueRef::AsString() const { return V(v_).get_string(); }

size_t ValueRef::Size() const {
  const bj::value& v = V(v_);
  return v.is_array() ? v.get_array().size() : v.get_object().size();
}

ValueRef ValueRef::Element(size_t i) const { return ValueRef(&V(v_).get_array()[i], {}, tree_); }
std::string_view ValueRef::KeyAt(size_t i) const { return V(v_).get_object().begin()[i].key(); }
ValueRef ValueRef::ValueAt(size_t i) const {
  return ValueRef(&V(v_).get_object().begin()[i].value(), {}, tree_);
}

std::vector<std::string_view> ValueRef::MemberSources() const {
  std::vector<std::string_view> out;
  const bj::value& v = V(v_);
  std::string_view s = src_;
  if (!v.is_object() || s.empty() || s[0] != '{') return out;
  size_t members = v.get_object().size();
  out.reserve(members);
  // The last member of a whole text's object (an envelope's payload) runs to its
  // closing brace: no need to walk through it, when no key was repeated.
  bool lastToEnd = tree_ && v_ == &tree_->root && tree_->rootMembers == members && s.back() == '}';
  size_t i = SkipSpace(s, 1);
  while (i < s.size() && s[i] == '"') {
    i = SkipSpace(s, SkipString(s, i));
    if (i >= s.size() || s[i] != ':') return {};
    i = SkipSpace(s, i + 1);
    size_t start = i;
    if (lastToEnd && out.size() + 1 == members) {
      size_t end = s.size() - 1;
      while (end > start && IsSpace(s[end - 1])) end--;
      out.push_back(s.substr(start, end - start));
      break;
    }
    i = SkipValue(s, i);
    out.push_back(s.substr(start, i - start));
    i = SkipSpace(s, i);
    if (i < s.size() && s[i] == ',') i = SkipSpace(s, i + 1);
  }
  if (out.size() != v.get_object().size()) return {};  // repeated keys were merged by the parser
  return out;
}

Error ValueRef::WrongKind(std::string_view want, const Path* path) const {
  return Fail(path, "expected " + std::string(want) + ", got " + KindName(V(v_).kind()));
}

Error ValueRef::ReadString(std::string& out, const Path* path) const {
  const bj::value& v = V(v_);
  if (!v.is_string()) return WrongKind("string", path);
  std::string_view s = v.get_string();
  if ((tree_ && tree_->validUTF8) || ValidUTF8(s)) {
    out.assign(s);
  } else {
    out = ToValidUTF8(s);
  }
  return {};
}

Error ValueRef::ReadBool(bool& out, const Path* path) const {
  const bj::value& v = V(v_);
  if (!v.is_bool()) return WrongKind("boolean", path);
  out = v.get_bool();
  return {};
}

Error ValueRef::ReadSigned(int64_t& out, int64_t lo, int64_t hi, const Path* path) const {
  const bj::value& v = V(v_);
  if (!IsNumber(v.kind())) return WrongKind("integer", path);
  bool ok = false;
  if (v.is_int64()) {
    out = v.get_int64();
    ok = out >= lo && out <= hi;
  } else if (v.is_double()) {
    double d = v.get_double();
    if (d != std::trunc(d)) return Fail(path, "number " + NumberText(v) + " is not an integer");
    ok = WholeInRange(d, static_cast<double>(lo), static_cast<double>(hi) + 1.0);
    if (ok) out = static_cast<int64_t>(d);
  }
  if (!ok) return Fail(path, "number " + NumberText(v) + " out of range " + RangeText(lo, static_cast<uint64_t>(hi)));
  return {};
}

Error ValueRef::ReadUnsigned(uint64_t& out, uint64_t hi, const Path* path) const {
  const bj::value& v = V(v_);
  if (!IsNumber(v.kind())) return WrongKind("integer", path);
  bool ok = false;
  if (v.is_int64()) {
    int64_t n = v.get_int64();
    ok = n >= 0 && static_cast<uint64_t>(n) <= hi;
    if (ok) out = static_cast<uint64_t>(n);
  } else if (v.is_uint64()) {
    out = v.get_uint64();
    ok = out <= hi;
  } else {
    double d = v.get_double();
    if (d != std::trunc(d)) return Fail(path, "number " + NumberText(v) + " is not an integer");
    ok = WholeInRange(d, 0, static_cast<double>(hi) + 1.0);
    if (ok) out = static_cast<uint64_t>(d);
  }
  if (!ok) return Fail(path, "number " + NumberText(v) + " out of range " + RangeText(0, hi));
  return {};
}

Error ValueRef::ReadDouble(double& out, const Path* path) const {
  const bj::value& v = V(v_);
  switch (v.kind()) {
    case bj::kind::int64: out = static_cast<double>(v.get_int64()); return {};
    case bj::kind::uint64: out = static_cast<double>(v.get_uint64()); return {};
    case bj::kind::double_: out = v.get_double(); return {};
    default: return WrongKind("number", path);
  }
}

Error ValueRef::ReadRaw(RawJSON& out, const Path*) const {
  // As sent, less insignificant white space; rebuilt from the tree only when the
  // text is unknown or holds invalid UTF-8 (written out as U+FFFD).
  bool valid = tree_ && tree_->validUTF8;
  if (!src_.empty() && (valid || AllASCII(src_) || ValidUTF8(src_))) {
    out = RawJSON(HasLooseSpace(src_) ? CompactJSON(src_) : std::string(src_));
  } else {
    JsonWriter w;
    WriteTree(w, V(v_));
    out = RawJSON(w.Take());
  }
  out.received_ = src_.size();
  // The text and the tree hold the same value, members in the same order.
  if (tree_) {
    out.tree_ = tree_->shared_from_this();
    out.value_ = v_;
  }
  return {};
}

// ---- Points in time ----

void Codec<WallTime>::Write(JsonWriter& w, WallTime v) { w.String(FormatRFC3339Local(v)); }

Error Codec<WallTime>::Read(ValueRef v, WallTime& out, const Path* p) {
  if (v.kind() != ValueRef::Kind::String) return v.WrongKind("string", p);
  auto t = ParseRFC3339(v.AsString());
  if (!t.ok()) return Fail(p, t.err().Text());
  out = *t;
  return {};
}

void Codec<Timestamp>::Write(JsonWriter& w, Timestamp v) { w.String(FormatRFC3339Local(v)); }

Error Codec<Timestamp>::Read(ValueRef v, Timestamp& out, const Path* p) {
  if (v.kind() != ValueRef::Kind::String) return v.WrongKind("string", p);
  auto t = ParseRFC3339Timestamp(v.AsString());
  if (!t.ok()) return Fail(p, t.err().Text());
  out = *t;
  return {};
}

// ---- Keys ----

KeyMatch MatchKey(const std::string_view* keys, size_t n, std::string_view key, size_t hint) {
  if (hint < n && keys[hint] == key) return {hint, true};
  for (size_t i = 0; i < n; i++) {
    if (keys[i] == key) return {i, true};
  }
  for (size_t i = 0; i < n; i++) {
    if (EqualFoldASCII(keys[i], key)) return {i, false};
  }
  return {n, false};
}

}  // namespace zelk::base::json
