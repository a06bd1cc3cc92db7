#include "api/connection_threads.h"

#include <thread>

namespace zendra::api {

void TConnectionThreads::enqueue(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (running_ >= max_threads_) {
    waiting_.push_back(std::move(task));
    return;
  }
  ++running_;
  std::thread(&TConnectionThreads::Run, this, std::move(task)).detach();
}

void TConnectionThreads::shutdown() {
  std::unique_lock lock(mutex_);
  all_done_.wait(lock, [this] { return running_ == 0; });
}

void TConnectionThreads::Run(std::function<void()> task) {
  for (;;) {
    try {
      task();
    } catch (...) {
      // Nothing may escape a thread; the library answers for its own connection.
    }
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
      --running_;
      all_done_.notify_all();
      return;
    }
    task = std::move(waiting_.front());
    waiting_.pop_front();
  }
}

}  // namespace zendra::api
