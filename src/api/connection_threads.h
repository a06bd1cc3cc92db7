#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include <httplib.h>

namespace zendra::api {

// Serves each accepted connection on a thread of its own, started when the connection
// arrives: a connection that opens and then says nothing (a phone that lost its signal, a
// browser's spare connection) holds only its own thread, never the others' answers. Beyond
// `max_threads` at once, connections wait their turn. Shutdown waits for every thread.
class TConnectionThreads final : public httplib::TaskQueue {
 public:
  explicit TConnectionThreads(size_t max_threads) : max_threads_(max_threads) {}
  ~TConnectionThreads() override { shutdown(); }

  void enqueue(std::function<void()> task) override;
  void shutdown() override;

 private:
  void Run(std::function<void()> task);

  const size_t max_threads_;
  // Guards running_ and waiting_.
  std::mutex mutex_;
  std::condition_variable all_done_;
  size_t running_ = 0;
  std::deque<std::function<void()>> waiting_;
};

}  // namespace zendra::api
