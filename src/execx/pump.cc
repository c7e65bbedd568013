#include "execx/pump.h"

#include <cstdint>
#include <cstring>

#include "base/utf8.h"

namespace zelk::execx {

namespace {

bool Invalid(base::DecodedRune d) { return d.rune == base::kReplacementChar && d.size == 1; }

bool Continuation(char c) { return (static_cast<uint8_t>(c) & 0xC0) == 0x80; }

// Length of the longest prefix made only of whole, valid characters.
size_t ValidPrefix(std::string_view s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    if (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<uint8_t>(s[i]) < 0x80) {
      i++;
      continue;
    }
    auto d = base::DecodeRune(s.substr(i));
    if (Invalid(d)) return i;
    i += d.size;
  }
  return n;
}

// Start of a character at the end of s that is valid so far but still misses
// bytes, or npos.
size_t IncompleteTail(std::string_view s) {
  for (size_t k = 1; k <= 3 && k <= s.size(); k++) {
    size_t at = s.size() - k;
    if (Continuation(s[at])) continue;
    return base::FullRune(s.substr(at)) ? std::string_view::npos : at;
  }
  return std::string_view::npos;
}

// The cut moved forward past a valid character that it would otherwise split.
size_t AfterCharAt(std::string_view s, size_t cut) {
  for (size_t k = 1; k <= 3 && k <= cut; k++) {
    size_t at = cut - k;
    if (Continuation(s[at])) continue;
    auto d = base::DecodeRune(s.substr(at));
    if (!Invalid(d) && at + d.size > cut) return at + d.size;
    break;
  }
  return cut;
}

// s with each run of invalid bytes replaced by one U+FFFD.
std::string CollapseInvalid(std::string_view s) {
  std::string out;
  bool in_run = false;
  while (!s.empty()) {
    auto d = base::DecodeRune(s);
    if (Invalid(d)) {
      if (!in_run) base::AppendRune(out, base::kReplacementChar);
      in_run = true;
    } else {
      out.append(s.substr(0, d.size));
      in_run = false;
    }
    s.remove_prefix(d.size);
  }
  return out;
}

// The cut, given the length of the buffer's valid prefix.
size_t CutAfter(std::string_view buf, size_t valid) {
  size_t len = buf.size();
  // The longest valid prefix among the lengths L, L-1, L-2, L-3 (never 0).
  if (valid == len || (valid >= 1 && len - valid <= 3)) return valid;
  // A character that has only begun waits for its remaining bytes, even when
  // nothing before it is left to pass on.
  if (size_t tail = IncompleteTail(buf); tail != std::string_view::npos) return tail;
  if (len <= 4) return len;
  // Unreadable bytes inside: carry four bytes over, but never cut a readable
  // character in two.
  return AfterCharAt(buf, len - 4);
}

}  // namespace

size_t CutPoint(std::string_view buf) { return CutAfter(buf, ValidPrefix(buf)); }

void OutputPump::Feed(std::string_view bytes) {
  if (bytes.empty()) return;
  buf_.append(bytes);
  size_t valid = ValidPrefix(buf_);
  size_t cut = CutAfter(buf_, valid);
  if (cut > 0) {
    std::string_view piece(buf_.data(), cut);
    if (cut <= valid) {
      emit_(piece);
    } else {
      emit_(base::ToValidUTF8(piece));
    }
  }
  buf_.erase(0, cut);
}

void OutputPump::Finish() {
  if (buf_.empty()) return;
  std::string last = CollapseInvalid(buf_);
  buf_.clear();
  emit_(last);
}

void Pump(platform::PipeReader& r, const std::function<void(std::string_view)>& emit) {
  OutputPump pump(emit);
  std::string buf(kReadSize, '\0');
  for (;;) {
    auto n = r.Read(buf.data(), buf.size());
    if (!n.ok() || *n == 0) break;
    pump.Feed(std::string_view(buf.data(), *n));
  }
  pump.Finish();
}

}  // namespace zelk::execx
