#include "api/connection_threads.h"

#include <thread>

namespace zendra::api {

void TConnectionThreads::enqueue(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  waiting_.push_back(std::move(task));
  if (idle_ > 0) work_.notify_one();
  // Each waiting thread takes one connection; when there are more connections than waiting
  // threads, a new thread starts, so no connection queues behind a busy one.
  if (waiting_.size() > idle_ && running_ < max_threads_) {
    ++running_;
    std::thread(&TConnectionThreads::Run, this).detach();
  }
}

void TConnectionThreads::shutdown() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  work_.notify_all();
  all_done_.wait(lock, [this] { return running_ == 0; });
}

void TConnectionThreads::Run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      while (waiting_.empty()) {
        bool woken = false;
        if (!stopping_) {
          ++idle_;
          woken = work_.wait_for(lock, idle_limit_,
                                 [this] { return !waiting_.empty() || stopping_; });
          --idle_;
        }
        if (!woken || waiting_.empty()) {
          --running_;
          all_done_.notify_all();
          return;
        }
      }
      task = std::move(waiting_.front());
      waiting_.pop_front();
    }
    try {
      task();
    } catch (...) {
      // Nothing may escape a thread; the library answers for its own connection.
    }
  }
}

}  // namespace zendra::api
