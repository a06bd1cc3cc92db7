#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace zendra::platform {

// What one run of an outside program gave. `output` is everything it wrote to standard output
// and standard error, interleaved as written, untrimmed.
struct TProcessResult {
  bool started = false;    // false: the program could not be found or started
  bool timed_out = false;  // the run passed its limit and was killed
  int exit_code = -1;      // the program's exit code; -1 when it ended by a signal
  std::string output;
};

// Runs programs from an argument vector, never through a shell: argv[0] is looked up on PATH
// and every other item reaches the program as one argument, blanks and quotes included.
// Safe to use from several threads at once.
class TProcessRunner {
 public:
  virtual ~TProcessRunner() = default;
  // Waits for the program, reading its output as it comes; at `limit` (when above zero) the
  // program and everything it started are killed and what was read so far is returned.
  virtual TProcessResult Run(const std::vector<std::string>& argv,
                             std::chrono::milliseconds limit) = 0;
  // Starts the program in a session of its own with no input or output and does not wait
  // for it (a browser or a notifier outlives the request that opened it). True when started.
  virtual bool StartDetached(const std::vector<std::string>& argv) = 0;
};

std::unique_ptr<TProcessRunner> NewProcessRunner();  // process_linux.cpp

}  // namespace zendra::platform
