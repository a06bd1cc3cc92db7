#include "api/connection_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <set>
#include <thread>

namespace zendra::api {
namespace {

using namespace std::chrono_literals;

TEST(ConnectionThreadsTest, EveryConnectionGetsAThreadWhileOthersHang) {
  TConnectionThreads threads(64);
  std::latch all_started(20);
  std::latch release(1);
  for (int i = 0; i < 20; ++i) {
    threads.enqueue([&] {
      all_started.count_down();
      release.wait();
    });
  }
  // Twenty connections that never finish on their own: all twenty are being served at once.
  all_started.wait();
  release.count_down();
  threads.shutdown();
}

TEST(ConnectionThreadsTest, AFinishedThreadServesTheNextConnection) {
  TConnectionThreads threads(64, 30s);
  std::set<std::thread::id> ids;
  std::mutex ids_mutex;
  for (int i = 0; i < 5; ++i) {
    std::atomic<bool> done{false};
    threads.enqueue([&] {
      std::lock_guard lock(ids_mutex);
      ids.insert(std::this_thread::get_id());
      done = true;
    });
    while (!done) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);  // let the thread go back to waiting
  }
  threads.shutdown();
  EXPECT_EQ(ids.size(), 1u);
}

TEST(ConnectionThreadsTest, BeyondTheLimitConnectionsWaitTheirTurn) {
  TConnectionThreads threads(2);
  std::atomic<int> started{0};
  std::latch release(1);
  for (int i = 0; i < 3; ++i) {
    threads.enqueue([&] {
      ++started;
      release.wait();
    });
  }
  while (started < 2) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(started, 2);
  release.count_down();
  threads.shutdown();  // waits for the third as well
  EXPECT_EQ(started, 3);
}

}  // namespace
}  // namespace zendra::api
