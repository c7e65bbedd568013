#include "base/json_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelk::base {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// What each byte becomes inside a text: itself (Len 0), its escape (eight bytes
// of text, so an escape is stored in one move), or kRune for the first byte of
// a multi-byte (or invalid) sequence.
constexpr uint8_t kRune = 0xFF;

struct Escape {
  char Text[8];
  uint8_t Len;
};

constexpr std::array<Escape, 256> MakeEscapes() {
  std::array<Escape, 256> t{};
  auto set = [&](unsigned c, std::string_view e) {
    for (size_t i = 0; i < e.size(); i++) t[c].Text[i] = e[i];
    t[c].Len = static_cast<uint8_t>(e.size());
  };
  auto hex = [&](unsigned c) {
    const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
    set(c, std::string_view(u, 6));
  };
  for (unsigned c = 0; c < 0x20; c++) hex(c);
  for (unsigned c : {'<', '>', '&'}) hex(c);
  set('"', "\\\"");
  set('\\', "\\\\");
  set('\n', "\\n");
  set('\r', "\\r");
  set('\t', "\\t");
  set('\b', "\\b");
  set('\f', "\\f");
  for (unsigned c = 0x80; c < 0x100; c++) t[c].Len = kRune;
  return t;
}

constexpr std::array<Escape, 256> kEscapes = MakeEscapes();

// The length of the valid UTF-8 sequence at p (p[0] >= 0x80), or 0 when the
// byte starts none: overlong forms, surrogates and code points above U+10FFFF
// are invalid, as is a sequence cut short by the end.
inline size_t RuneLen(const uint8_t* p, const uint8_t* end) {
  uint8_t c = p[0];
  auto cont = [](uint8_t b) { return (b & 0xC0) == 0x80; };
  size_t left = static_cast<size_t>(end - p);
  if (c < 0xC2) return 0;
  if (c < 0xE0) return left >= 2 && cont(p[1]) ? 2 : 0;
  if (c < 0xF0) {
    if (left < 3 || !cont(p[2])) return 0;
    uint8_t lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    return p[1] >= lo && p[1] <= hi ? 3 : 0;
  }
  if (c < 0xF5) {
    if (left < 4 || !cont(p[2]) || !cont(p[3])) return 0;
    uint8_t lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return p[1] >= lo && p[1] <= hi ? 4 : 0;
  }
  return 0;
}

// Writes the byte or sequence at in; returns how many input bytes it took.
inline size_t EscapeOne(char*& p, const uint8_t* in, const uint8_t* end) {
  uint8_t c = *in;
  const Escape& e = kEscapes[c];
  if (e.Len == 0) {
    *p++ = static_cast<char>(c);
    return 1;
  }
  if (e.Len != kRune) {
    std::memcpy(p, e.Text, 8);
    p += e.Len;
    return 1;
  }
  size_t n = RuneLen(in, end);
  if (n == 0) {
    std::memcpy(p, "\\ufffd", 6);  // one replacement per invalid byte
    p += 6;
    return 1;
  }
  if (n == 3 && c == 0xE2 && in[1] == 0x80 && (in[2] == 0xA8 || in[2] == 0xA9)) {
    std::memcpy(p, in[2] == 0xA8 ? "\\u2028" : "\\u2029", 6);  // line and paragraph separators
    p += 6;
    return 3;
  }
  std::memcpy(p, in, n);
  p += n;
  return n;
}

#if defined(__SSE2__)
// One bit per byte of the sixteen at p that needs a look: one to escape, or
// one from 0x80 up. A signed compare below 0x20 catches both control
// characters and the bytes from 0x80 up.
inline uint32_t NeedsLook16(const uint8_t* p) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i m = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('>')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
  return static_cast<uint32_t>(_mm_movemask_epi8(m));
}
#endif

// Longest output of one step of the writer below: a block of sixteen bytes
// writes at most sixteen escapes of six and a sixteen-byte copy behind them; a
// run of plain bytes at most kSlack / 2 bytes and one escape.
constexpr size_t kSlack = 128;

#if defined(__SSE2__)
// Escapes the sixteen bytes at in and gives how many it took (a sequence may
// run past them). The memory up to in + 32 must be readable; end is where the
// text ends. The bytes between two that need a look are copied sixteen at
// once, and the escape is stored over what was copied too many.
inline size_t Block(char*& out, const uint8_t* in, const uint8_t* end) {
  uint32_t m = NeedsLook16(in);
  char* p = out;
  size_t done = 0;  // bytes of the block written
  while (m != 0) {
    size_t k = static_cast<size_t>(std::countr_zero(m));
    std::memcpy(p, in + done, 16);
    p += k - done;
    const Escape& e = kEscapes[in[k]];
    if (e.Len == kRune) {
      out = p;
      return k + EscapeOne(out, in + k, end);
    }
    std::memcpy(p, e.Text, 8);
    p += e.Len;
    done = k + 1;
    m &= m - 1;
  }
  std::memcpy(p, in + done, 16);
  out = p + (16 - done);
  return 16;
}
#endif

}  // namespace

void JsonWriter::grow(size_t n) {
  // Doubling keeps the zero-filled room and the copies at a few bytes per byte written.
  out_.resize(std::max({n_ + n, 2 * out_.size(), size_t{256}}));
}

void JsonWriter::Text(std::string_view s) {
  const auto* in = reinterpret_cast<const uint8_t*>(s.data());
  const auto* end = in + s.size();
  // Room for each step is checked against its longest output; n_ is brought up to
  // date only when the string has to grow and at the end.
  char* p = Room(kSlack);
  char* limit = out_.data() + out_.size() - kSlack;
  auto room = [&] {
    if (p <= limit) return;
    n_ = static_cast<size_t>(p - out_.data());
    grow(kSlack + static_cast<size_t>(end - in));
    p = out_.data() + n_;
    limit = out_.data() + out_.size() - kSlack;
  };
  *p++ = '"';
#if defined(__SSE2__)
  // Blocks read up to 31 bytes ahead, so the last 31 go byte by byte (short
  // texts, keys above all, are quicker so than through a padded copy, whose
  // wide load would wait for the narrow stores that filled it).
  while (end - in >= 32) {
    room();
    in += Block(p, in, end);
  }
#endif
  while (in < end) {
    room();
    // Plain bytes in a tight loop, within the room one turn may use.
    const uint8_t* stop = in + std::min<size_t>(static_cast<size_t>(end - in), kSlack / 2);
    while (in < stop && kEscapes[*in].Len == 0) *p++ = static_cast<char>(*in++);
    if (in < stop) in += EscapeOne(p, in, end);
  }
  room();
  *p++ = '"';
  n_ = static_cast<size_t>(p - out_.data());
}

void JsonWriter::Newline(size_t depth) {
  if (indent_.empty()) return;
  Put('\n');
  for (size_t i = 0; i < depth; i++) Put(indent_);
}

void JsonWriter::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  if (stack_.back().count++ > 0) Put(',');
  Newline(stack_.size());
}

void JsonWriter::BeginObject() {
  BeforeValue();
  Put('{');
  stack_.push_back({true, 0});
}

void JsonWriter::End(char close) {
  bool any = stack_.back().count > 0;
  stack_.pop_back();
  if (any) Newline(stack_.size());
  Put(close);
}

void JsonWriter::EndObject() { End('}'); }

void JsonWriter::BeginArray() {
  BeforeValue();
  Put('[');
  stack_.push_back({false, 0});
}

void JsonWriter::EndArray() { End(']'); }

void JsonWriter::Key(std::string_view key) {
  BeforeValue();
  // Keys are short names that need no escaping: checked without a branch a
  // byte and copied whole.
  if (key.size() <= 64) {
    uint8_t look = 0;
    for (unsigned char c : key) look |= kEscapes[c].Len;
    if (look == 0) {
      char* p = Room(key.size() + 3);
      p[0] = '"';
      std::memcpy(p + 1, key.data(), key.size());
      std::memcpy(p + 1 + key.size(), "\":", 2);
      n_ += key.size() + 3;
      if (!indent_.empty()) Put(' ');
      after_key_ = true;
      return;
    }
  }
  Text(key);
  Put(':');
  if (!indent_.empty()) Put(' ');
  after_key_ = true;
}

void JsonWriter::String(std::string_view s) {
  BeforeValue();
  Text(s);
}

void JsonWriter::Int(int64_t v) {
  BeforeValue();
  char* p = Room(24);
  n_ += static_cast<size_t>(std::to_chars(p, p + 24, v).ptr - p);
}

void JsonWriter::Uint(uint64_t v) {
  BeforeValue();
  char* p = Room(24);
  n_ += static_cast<size_t>(std::to_chars(p, p + 24, v).ptr - p);
}

void JsonWriter::Double(double v) {
  BeforeValue();
  if (!std::isfinite(v)) {
    Put("null");  // JSON has no spelling for these
    return;
  }
  // Shortest text that reads back exactly; exponent form only for very small or large values.
  double a = std::fabs(v);
  bool sci = a != 0 && (a < 1e-6 || a >= 1e21);
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, sci ? std::chars_format::scientific : std::chars_format::fixed);
  std::string_view t(buf, r.ptr - buf);
  if (sci) {
    // 1e-07 -> 1e-7, as common JSON encoders write it.
    auto e = t.find('e');
    std::string s(t.substr(0, e + 2));
    std::string_view digits = t.substr(e + 2);
    while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
    s += digits;
    Put(s);
  } else {
    Put(t);
  }
}

void JsonWriter::Bool(bool v) {
  BeforeValue();
  Put(v ? "true" : "false");
}

void JsonWriter::Null() {
  BeforeValue();
  Put("null");
}

void JsonWriter::Raw(std::string_view json) {
  BeforeValue();
  Put(json);
}

std::string CompactJSON(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  bool in_string = false;
  for (size_t i = 0; i < json.size(); i++) {
    char c = json[i];
    if (in_string) {
      out.push_back(c);
      if (c == '\\' && i + 1 < json.size()) {
        out.push_back(json[++i]);
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '"') in_string = true;
    out.push_back(c);
  }
  return out;
}

}  // namespace zelk::base
