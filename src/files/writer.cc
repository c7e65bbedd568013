#include "files/writer.h"

namespace zelk::files {

namespace {

// Write-back is started for every this many bytes written.
constexpr int64_t kWritebackStep = 8 << 20;

}  // namespace

base::Error Writer::Write(std::string_view data) {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return err_ || aborted_ || queue_.size() + busy_ < kQueued; });
  if (err_) return err_;
  if (aborted_ || draining_) return base::NewError("write after the file was finished");
  std::string buf;
  if (!spare_.empty()) {
    buf = std::move(spare_.back());
    spare_.pop_back();
  }
  buf.assign(data);
  queue_.push_back(std::move(buf));
  if (!running_) {
    // The last thread has ended (or is about to): it is joined before the next starts.
    if (thread_.joinable()) thread_.join();
    running_ = true;
    thread_ = std::thread([this] { run(); });
  }
  cv_.notify_all();
  return base::Error();
}

void Writer::run() {
  for (;;) {
    std::string buf;
    {
      std::lock_guard lk(mu_);
      if (aborted_ || queue_.empty()) {
        running_ = false;
        cv_.notify_all();
        return;
      }
      buf = std::move(queue_.front());
      queue_.pop_front();
      busy_++;
    }
    base::Error err = f_.Write(buf);
    if (!err) {
      h_.Update(buf);
      written_ += static_cast<int64_t>(buf.size());
      if (written_ - handedOver_ >= kWritebackStep) {
        f_.StartWriteback(handedOver_, written_ - handedOver_);
        handedOver_ = written_;
      }
    }
    std::lock_guard lk(mu_);
    busy_--;
    buf.clear();
    spare_.push_back(std::move(buf));
    if (err) {
      err_ = err;
      queue_.clear();
      running_ = false;
    }
    cv_.notify_all();
    if (err) return;
  }
}

void Writer::stop(bool drain) {
  {
    std::lock_guard lk(mu_);
    if (drain) {
      draining_ = true;
    } else {
      aborted_ = true;
      queue_.clear();
    }
    cv_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

base::Result<std::string> Writer::Finish() {
  stop(true);
  std::lock_guard lk(mu_);
  if (err_) return err_;
  if (aborted_) return base::NewError("write after the file was finished");
  aborted_ = true;  // the digest is given once
  return h_.HexDigest();
}

void Writer::Abort() { stop(false); }

}  // namespace zelk::files
