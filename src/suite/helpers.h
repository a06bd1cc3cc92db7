#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace zendra::platform {
class TProcessRunner;
}

// Small text helpers shared by every suite service. Pure functions, no locks; upper- and
// lower-casing touch ASCII letters only, so UTF-8 names pass through unchanged.
namespace zendra::suite {

// Removes every character at or below the space (blanks and control characters) at both ends.
std::string Trim(std::string_view text);
std::string Upper(std::string_view text);
std::string Lower(std::string_view text);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool StartsWith(std::string_view text, std::string_view prefix);

// The characters 0 to 9 of the text, in order.
std::string DigitsOnly(std::string_view text);

// Percent-encodes every byte but A-Z, a-z, 0-9 and "-._~" as "%" and two upper-case hex digits
// (a blank becomes "%20", never "+").
std::string UrlEncode(std::string_view text);

// & < > " ' as the five XML entities.
std::string XmlEscape(std::string_view text);

// Safe inside a JSON string literal: \" \\ \b \t \n \f \r, other bytes below 0x20 as \u00XX;
// everything from 0x20 up (UTF-8 included) unchanged.
std::string JsonEscape(std::string_view text);

// The display form of a secret. Trimmed; empty stays empty; 1 to 23 characters give eight
// asterisks, so a short secret shows nothing of itself; from 24 characters the first 5, "..."
// and the last 4. Characters are UTF-8 code points.
std::string MaskSecret(std::string_view secret);

// "Authorization: Basic " + Base64 of user + ":" + secret, with no CR or LF in it.
std::string BasicAuthHeader(std::string_view user, std::string_view secret);

// A Kenyan mobile number in +254 form: 0XXXXXXXXX and 254XXXXXXXXX and 9 digits starting
// with 7 or 1 become +254...; no digits give ""; any other digits get a "+".
std::string NormalizeMsisdn(std::string_view text);

// The value of the first name=value item of a raw query string whose name equals `name`
// without regard to letter case; as written (no percent-decoding); "" when absent.
std::string QueryValue(std::string_view query, std::string_view name);

// SHA-256 of the bytes as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view text);

// Runs `program` with `args` (an argument vector, never a shell line), output and errors in one
// capture, killed after `limit_ms` when that is above 0. `output` is what it printed, trimmed
// of blanks and control characters at both ends. True only when it started and exited with 0.
bool RunProcessCapture(platform::TProcessRunner& runner, const std::string& program,
                       const std::vector<std::string>& args, std::string& output, int64_t limit_ms);

// "yyyy-mm-dd hh:nn:ss", the form of every suite timestamp.
std::string FormatTimestamp(const platform::TLocalTime& t);
// Seconds since 1970-01-01 00:00:00 of the same calendar reading, for measuring intervals
// between two local times (time zones do not matter, as both come from the same clock).
int64_t SecondsOf(const platform::TLocalTime& t);

// The host part of an absolute URL ("https://api.example.com:8443/x" gives "api.example.com";
// an IPv6 literal keeps its brackets); "" when the text is not such a URL.
std::string UrlHost(std::string_view url);

}  // namespace zendra::suite
