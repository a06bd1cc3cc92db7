/*
 * Provides the real local-time clock, a mutex-guarded settable clock, and a monotonic millisecond
 * tick. Text times are read with sscanf. They are advanced by converting to UTC seconds and back,
 * so carries into days, months and years come from the C library.
 */
#include "platform/clock.h"

#include <time.h>

#include <cstdio>
#include <stdexcept>

namespace zendra::platform {
namespace {

TLocalTime ParseLocalTime(const std::string& text) {
  TLocalTime t;
  int n = std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &t.year, &t.month, &t.day, &t.hour,
                      &t.minute, &t.second);
  // Three fields is a date at midnight and six is a full time. "yyyy-mm-dd hh:nn" reads five and
  // is rejected; field ranges are not checked.
  if (n != 3 && n != 6) throw std::invalid_argument("clock: unreadable time " + text);
  return t;
}

// Normalises through the C library so that advancing crosses days, months and years.
TLocalTime Shift(const TLocalTime& t, int64_t seconds) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  // timegm and gmtime_r both use UTC, so daylight-saving changes never shift the result.
  // Milliseconds pass through unchanged.
  time_t base = timegm(&tm) + static_cast<time_t>(seconds);
  std::tm out{};
  gmtime_r(&base, &out);
  return {out.tm_year + 1900, out.tm_mon + 1, out.tm_mday,
          out.tm_hour,        out.tm_min,     out.tm_sec, t.millisecond};
}

}  // namespace

TLocalTime TSystemClock::Now() const {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  localtime_r(&ts.tv_sec, &tm);
  // Nanoseconds are truncated to whole milliseconds.
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
          static_cast<int>(ts.tv_nsec / 1000000)};
}

TSettableClock::TSettableClock(const std::string& text) : now_(ParseLocalTime(text)) {}

TLocalTime TSettableClock::Now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void TSettableClock::Set(const TLocalTime& now) {
  std::lock_guard lock(mutex_);
  now_ = now;
}

void TSettableClock::Set(const std::string& text) { Set(ParseLocalTime(text)); }

void TSettableClock::AdvanceSeconds(int64_t seconds) {
  std::lock_guard lock(mutex_);
  now_ = Shift(now_, seconds);
}

int64_t TickMilliseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Monotonic, so setting the wall clock does not disturb time limits.
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace zendra::platform
