#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace zendra::platform {

// A moment in the machine's local time, broken down the way the loan book prints it.
struct TLocalTime {
  int year = 1970, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// "Today" and "now" for every rule that depends on them. The system clock reads local
// time; tests and the book generator set the time by hand so dates are deterministic.
class TClock {
 public:
  virtual ~TClock() = default;
  virtual TLocalTime Now() const = 0;
};

class TSystemClock final : public TClock {
 public:
  TLocalTime Now() const override;
};

// A clock that stands still until told otherwise. Thread-safe.
class TSettableClock final : public TClock {
 public:
  explicit TSettableClock(const TLocalTime& start) : now_(start) {}
  // Accepts "yyyy-mm-dd" or "yyyy-mm-dd hh:nn:ss"; throws std::invalid_argument otherwise.
  explicit TSettableClock(const std::string& text);
  TLocalTime Now() const override;
  void Set(const TLocalTime& now);
  void Set(const std::string& text);
  void AdvanceSeconds(int64_t seconds);

 private:
  mutable std::mutex mutex_;
  TLocalTime now_;
};

// Monotonic milliseconds since an arbitrary start; for time limits, never for dates.
int64_t TickMilliseconds();

}  // namespace zendra::platform
