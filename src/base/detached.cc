#include "base/detached.h"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <memory>
#include <string>

namespace zelk::base {

namespace {

void* run(void* arg) noexcept {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
  (*fn)();  // an exception ends the program here, as it would on a std::thread
  return nullptr;
}

}  // namespace

Error StartDetached(std::function<void()> fn) {
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr)) return NewError(std::string("start a thread: ") + std::strerror(e));
  int e = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto owned = std::make_unique<std::function<void()>>(std::move(fn));
  pthread_t t;
  if (e == 0) e = pthread_create(&t, &attr, run, owned.get());
  pthread_attr_destroy(&attr);
  if (e != 0) return NewError(std::string("start a thread: ") + std::strerror(e));
  owned.release();  // the thread's now
  return Error();
}

}  // namespace zelk::base
