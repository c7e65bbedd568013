#include "base/log.h"

#include "base/fsutil.h"
#include "base/json_writer.h"

namespace zelk::base {

namespace {

void WriteValue(JsonWriter& w, const LogValue& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          w.Null();
        } else if constexpr (std::is_same_v<T, bool>) {
          w.Bool(x);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          w.Int(x);
        } else if constexpr (std::is_same_v<T, uint64_t>) {
          w.Uint(x);
        } else if constexpr (std::is_same_v<T, double>) {
          w.Double(x);
        } else {
          w.String(x);
        }
      },
      v.get());
}

const char* LevelName(LogLevel l) {
  switch (l) {
    case LogLevel::kInfo: return "INFO";
    case LogLevel::kWarn: return "WARN";
    case LogLevel::kError: return "ERROR";
  }
  return "INFO";
}

}  // namespace

std::string FormatLogRecord(WallTime t, LogLevel level, std::string_view msg, const std::vector<LogAttr>& fixed,
                            std::initializer_list<LogAttr> attrs) {
  JsonWriter w;
  w.BeginObject();
  w.Key("time");
  w.String(FormatRFC3339Local(t));
  w.Key("level");
  w.String(LevelName(level));
  w.Key("msg");
  w.String(msg);
  for (const auto& a : fixed) {
    w.Key(a.key);
    WriteValue(w, a.value);
  }
  for (const auto& a : attrs) {
    w.Key(a.key);
    WriteValue(w, a.value);
  }
  w.EndObject();
  std::string line = w.Take();
  line.push_back('\n');
  return line;
}

std::string LogText(std::string_view s) {
  if (s.size() <= kLogTextMax) return std::string(s);
  size_t cut = kLogTextMax;
  // Back up over continuation bytes so no character is split.
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) cut--;
  return std::string(s.substr(0, cut)) + "...";
}

Result<std::shared_ptr<RotatingFileSink>> RotatingFileSink::Open(const std::filesystem::path& path, uint64_t max) {
  auto f = OpenAppend(path);
  if (!f.ok()) return f.err();
  std::error_code ec;
  uint64_t size = std::filesystem::file_size(path, ec);
  return std::shared_ptr<RotatingFileSink>(new RotatingFileSink(path, max, *f, ec ? 0 : size));
}

RotatingFileSink::~RotatingFileSink() {
  if (f_) std::fclose(f_);
}

void RotatingFileSink::Write(std::string_view line) {
  std::lock_guard lk(mu_);
  if (size_ > 0 && size_ + line.size() > max_) {
    if (f_) std::fclose(f_);
    f_ = nullptr;
    // Closed first: an open file cannot be renamed on Windows.
    std::filesystem::path old = path_;
    old += ".1";
    std::error_code ec;
    std::filesystem::remove(old, ec);
    std::filesystem::rename(path_, old, ec);
    // A file that cannot be moved away is dropped rather than let grow.
    if (ec) (void)RemoveFile(path_);
    auto f = OpenAppend(path_);
    f_ = f.ok() ? *f : nullptr;
    std::error_code sec;
    size_ = std::filesystem::file_size(path_, sec);
    if (sec) size_ = 0;
  }
  if (!f_) return;
  std::fwrite(line.data(), 1, line.size(), f_);
  std::fflush(f_);
  size_ += line.size();
}

FileLogSink::~FileLogSink() {
  if (owned_ && f_) std::fclose(f_);
}

void FileLogSink::Write(std::string_view line) {
  std::lock_guard lk(mu_);
  std::fwrite(line.data(), 1, line.size(), f_);
  std::fflush(f_);
}

Logger::Logger() : sink_(std::make_shared<FileLogSink>(stderr, false)) {}

void Logger::Log(LogLevel level, std::string_view msg, std::initializer_list<LogAttr> attrs) const {
  sink_->Write(FormatLogRecord(Now(), level, msg, fixed_, attrs));
}

Logger Logger::With(std::initializer_list<LogAttr> attrs) const {
  Logger child = *this;
  child.fixed_.insert(child.fixed_.end(), attrs.begin(), attrs.end());
  return child;
}

namespace {
std::mutex default_mu;
Logger& DefaultSlot() {
  static Logger* l = new Logger();  // never destroyed: threads may log during exit
  return *l;
}
}  // namespace

Logger DefaultLogger() {
  std::lock_guard lk(default_mu);
  return DefaultSlot();
}

void SetDefaultLogger(Logger l) {
  std::lock_guard lk(default_mu);
  DefaultSlot() = std::move(l);
}

}  // namespace zelk::base
