#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include <httplib.h>

namespace zendra::api {

// Serves each accepted connection on a thread of its own: a connection that opens and then
// says nothing (a phone that lost its signal, a browser's spare connection) holds only its
// own thread, never the others' answers. A thread that has finished waits a while for the
// next connection before it ends, so a busy counter does not pay for a new thread per
// request. Beyond `max_threads` at once, connections wait their turn. Shutdown waits for
// every thread.
class TConnectionThreads final : public httplib::TaskQueue {
 public:
  explicit TConnectionThreads(size_t max_threads,
                              std::chrono::milliseconds idle_limit = std::chrono::seconds(10))
      : max_threads_(max_threads), idle_limit_(idle_limit) {}
  ~TConnectionThreads() override { shutdown(); }

  void enqueue(std::function<void()> task) override;
  void shutdown() override;

 private:
  void Run();

  const size_t max_threads_;
  const std::chrono::milliseconds idle_limit_;
  // Guards everything below.
  std::mutex mutex_;
  std::condition_variable work_, all_done_;
  size_t running_ = 0;
  size_t idle_ = 0;  // threads waiting for a connection
  std::deque<std::function<void()>> waiting_;
  bool stopping_ = false;
};

}  // namespace zendra::api
