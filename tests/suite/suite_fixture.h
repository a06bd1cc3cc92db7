/*
 * Provides a gtest fixture that builds a TZendraManager lazily over a temporary folder. The
 * manager gets a settable clock, a fake environment and a fake process runner, so tests can steer
 * its inputs and inspect what it tried to launch. Tests change env_, runner_, services_ or port_
 * before the first Manager() call wherever the config must see them. The port and the shutdown
 * counter are reached through lambdas, so later changes still reach a manager that already exists.
 * Resetting manager_ makes the next Manager() call build a fresh manager from the current state.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "suite/json_store.h"
#include "suite/zendra_manager.h"
#include "support/temp_dir.h"

namespace zendra::suite::testing {

// An environment whose variables the test sets; no display and no session bus unless told.
class TFakeEnvironment final : public platform::TEnvironment {
 public:
  // An unset variable reads as an empty string, so a test removes a variable by erasing it from
  // vars.
  std::string Get(const std::string& name) const override {
    auto it = vars.find(name);
    return it == vars.end() ? "" : it->second;
  }
  std::string HostName() const override { return host_name; }
  std::filesystem::path UserProfile() const override { return "/home/teller"; }

  std::map<std::string, std::string> vars;
  std::string host_name = "counter-pc";
};

// Records every program the suite asks to run; answers with `result`.
class TFakeRunner final : public platform::TProcessRunner {
 public:
  // Each call is appended under the mutex, so runs and limits stay index-aligned even when several
  // threads run programs; the same result is returned every time.
  platform::TProcessResult Run(const std::vector<std::string>& argv,
                               std::chrono::milliseconds limit) override {
    std::lock_guard lock(mutex_);
    runs.push_back(argv);
    limits.push_back(limit);
    return result;
  }
  bool StartDetached(const std::vector<std::string>& argv) override {
    std::lock_guard lock(mutex_);
    detached.push_back(argv);
    return detach_ok;
  }

  std::vector<std::vector<std::string>> runs, detached;
  std::vector<std::chrono::milliseconds> limits;
  platform::TProcessResult result{true, false, 0, "OK\n"};
  bool detach_ok = true;

 private:
  std::mutex mutex_;
};

// A manager on a fresh folder, a clock standing at 2025-03-01 09:00:00 and fake OS pieces.
class SuiteTest : public ::testing::Test {
 protected:
  // USER is preset for every test; tests that need other variables add them before the first
  // Manager() call.
  SuiteTest() { env_.vars["USER"] = "teller"; }

  TZendraManager& Manager() {
    // The manager is built on first use so a test can adjust the fake pieces first; runner_ and
    // env_ are handed over by address, and manager_ is declared last so it is destroyed before
    // them.
    if (!manager_) {
      TSuiteConfig config{.app_dir = dir_ / "app",
                          .clock = clock_,
                          .listen_port = [this] { return port_.load(); },
                          .request_shutdown = [this] { ++shutdowns_; },
                          .services = services_,
                          .runner = &runner_,
                          .environment = &env_,
                          .detect_lan_address = [] { return std::string("192.168.1.40"); }};
      manager_ = std::make_unique<TZendraManager>(config);
    }
    return *manager_;
  }

  TSuiteResponse Call(const std::string& method, const std::string& path,
                      const std::string& body = "", const std::string& query = "") {
    return Manager().HandleSuiteRequest(TSuiteRequest{method, path, query, body});
  }
  TSuiteResponse Post(const std::string& path, const TJson& body, const std::string& query = "") {
    return Call("POST", path, body.dump(), query);
  }
  static TJson Parse(const TSuiteResponse& response) { return TJson::parse(response.body); }

  std::filesystem::path App() const { return dir_ / "app"; }
  std::filesystem::path Data(const std::string& name) const { return dir_ / "app" / "data" / name; }
  TJson ReadStore(const std::string& name) const {
    return TJson::parse(support::ReadFile(Data(name)));
  }
  void WriteStore(const std::string& name, const std::string& text) {
    Manager();  // makes the data folder
    support::WriteFile(Data(name), text);
  }

  support::TTempDir dir_;
  platform::TSettableClock clock_{"2025-03-01 09:00:00"};
  TFakeEnvironment env_;
  TFakeRunner runner_;
  TSuiteServices services_;
  std::atomic<uint16_t> port_{19025};
  std::atomic<int> shutdowns_{0};
  std::unique_ptr<TZendraManager> manager_;
};

}  // namespace zendra::suite::testing
