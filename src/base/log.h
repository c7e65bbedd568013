// JSON-lines logger: {"time":…,"level":…,"msg":…, attributes in call order}.
// Minimum level INFO, no source positions, one lock around each record's write.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "base/error.h"

namespace zelk::base {

// A typed attribute value: null, boolean, integer, number or text. An Error
// is its text (null when empty); a duration is whole nanoseconds.
class LogValue {
 public:
  LogValue(std::nullptr_t) {}  // NOLINT
  LogValue(bool b) : v_(b) {}  // NOLINT
  template <std::signed_integral I>
    requires(!std::same_as<I, bool>)
  LogValue(I i) : v_(static_cast<int64_t>(i)) {}  // NOLINT
  template <std::unsigned_integral U>
    requires(!std::same_as<U, bool>)
  LogValue(U u) : v_(static_cast<uint64_t>(u)) {}  // NOLINT
  LogValue(double d) : v_(d) {}                            // NOLINT
  LogValue(const char* s) : v_(std::string(s)) {}         // NOLINT
  LogValue(std::string s) : v_(std::move(s)) {}           // NOLINT
  LogValue(std::string_view s) : v_(std::string(s)) {}    // NOLINT
  LogValue(const Error& e) {                              // NOLINT
    if (e) v_ = e.Text();
  }
  template <class Rep, class Period>
  LogValue(std::chrono::duration<Rep, Period> d)  // NOLINT
      : v_(static_cast<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count())) {}

  const auto& get() const { return v_; }

 private:
  std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string> v_;
};

struct LogAttr {
  std::string key;
  LogValue value;
};

enum class LogLevel { kInfo, kWarn, kError };

// The whole record line, with its line end.
std::string FormatLogRecord(WallTime t, LogLevel level, std::string_view msg, const std::vector<LogAttr>& fixed,
                            std::initializer_list<LogAttr> attrs);

class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Write(std::string_view line) = 0;
};

// A text from outside (a server's message type, error text or name) as it goes into
// the log: at most kLogTextMax bytes of it, cut on a character boundary and marked
// with "..." when cut, so that no peer decides how much the log grows.
inline constexpr size_t kLogTextMax = 256;
std::string LogText(std::string_view s);

// Writes to a stdio stream (a file opened for appending, or stderr).
class FileLogSink : public LogSink {
 public:
  FileLogSink(std::FILE* f, bool owned) : f_(f), owned_(owned) {}
  ~FileLogSink() override;
  void Write(std::string_view line) override;

 private:
  std::mutex mu_;
  std::FILE* f_;
  bool owned_;
};

// Appends to a file; when a record would take it past max bytes, the file becomes
// "<name>.1" (replacing an older one) and a new one is started, so the log never
// takes more than about twice max on disk. Write failures are dropped.
class RotatingFileSink : public LogSink {
 public:
  static Result<std::shared_ptr<RotatingFileSink>> Open(const std::filesystem::path& path, uint64_t max);
  ~RotatingFileSink() override;
  void Write(std::string_view line) override;

 private:
  RotatingFileSink(std::filesystem::path path, uint64_t max, std::FILE* f, uint64_t size)
      : path_(std::move(path)), max_(max), f_(f), size_(size) {}
  std::mutex mu_;
  const std::filesystem::path path_;
  const uint64_t max_;
  std::FILE* f_;  // null when the new file could not be opened
  uint64_t size_;
};

class Logger {
 public:
  Logger();  // writes to standard error
  explicit Logger(std::shared_ptr<LogSink> sink) : sink_(std::move(sink)) {}

  void Info(std::string_view msg, std::initializer_list<LogAttr> attrs = {}) const {
    Log(LogLevel::kInfo, msg, attrs);
  }
  void Warn(std::string_view msg, std::initializer_list<LogAttr> attrs = {}) const {
    Log(LogLevel::kWarn, msg, attrs);
  }
  void Error(std::string_view msg, std::initializer_list<LogAttr> attrs = {}) const {
    Log(LogLevel::kError, msg, attrs);
  }
  void Log(LogLevel level, std::string_view msg, std::initializer_list<LogAttr> attrs) const;

  // A child logger that adds these attributes (after the message) to every record.
  Logger With(std::initializer_list<LogAttr> attrs) const;

 private:
  std::shared_ptr<LogSink> sink_;
  std::vector<LogAttr> fixed_;
};

// The process-wide default logger (standard error until replaced).
Logger DefaultLogger();
void SetDefaultLogger(Logger l);

}  // namespace zelk::base
