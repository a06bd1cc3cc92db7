/*
 * Text and small utility functions shared by the suite: trimming, ASCII casing, escaping for URLs,
 * XML and JSON, masking secrets, Basic auth headers, phone-number normalisation, query lookup,
 * SHA-256, running a process, and local-time arithmetic. The functions keep no state; the only
 * things they share are the masking constants and the private helpers in the anonymous namespace.
 * MaskSecret counts UTF-8 code points through CodePointStarts so that a cut never splits a
 * multi-byte character, and SecondsOf builds on DaysFromCivil.
 */
#include "suite/helpers.h"

#include <array>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "platform/process.h"

namespace zendra::suite {
namespace {

constexpr std::string_view kMaskStars = "********";
constexpr size_t kMaskShowFrom = 24;  // shorter secrets show only stars
// The head and tail counts are code points and are used as indexes into CodePointStarts.
constexpr size_t kMaskHead = 5;
constexpr size_t kMaskTail = 4;

// Continuation bytes have the bit pattern 10xxxxxx.
bool IsUtf8Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Byte offsets at which each UTF-8 code point begins.
std::vector<size_t> CodePointStarts(std::string_view text) {
  std::vector<size_t> starts;
  // For "aé" (bytes 61 C3 A9) the starts are {0, 1}; the A9 byte is skipped as a continuation.
  for (size_t i = 0; i < text.size(); ++i)
    if (!IsUtf8Continuation(static_cast<unsigned char>(text[i]))) starts.push_back(i);
  return starts;
}

std::string Base64(std::string_view bytes) {
  // EVP_EncodeBlock writes four characters for each started group of three bytes, plus a
  // terminating NUL. For 5 bytes that is 4*((5+2)/3)+1 = 9, and n comes back as 8.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Worked example for 1970-01-01: y becomes 1969, era 4, yoe 369, doy (153*10+2)/5 = 306, doe
  // 134685+92-3+306 = 135080, and 4*146097+135080-719468 = 0. 146097 is the number of days in 400
  // Gregorian years.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::string Trim(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.remove_suffix(1);
  return std::string(text);
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Only ASCII letters are folded, so any other bytes must match exactly.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) { return Lower(a) == Lower(b); }

bool StartsWith(std::string_view text, std::string_view prefix) {
  // substr clamps to the text's length, so a text shorter than the prefix gives false without
  // throwing.
  return text.substr(0, prefix.size()) == prefix;
}

std::string DigitsOnly(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

std::string UrlEncode(std::string_view text) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // "a b" gives "a%20b"; the two UTF-8 bytes of "é" give "%C3%A9".
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~')
      out += ch;
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::string XmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string JsonEscape(std::string_view text) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20)
          out += fmt::format("\\u{:04x}", c);
        else
          out += ch;
    }
  }
  return out;
}

std::string MaskSecret(std::string_view secret) {
  const std::string trimmed = Trim(secret);
  if (trimmed.empty()) return "";
  // For a 30-character ASCII secret the starts are 0 to 29. starts[5] cuts after the first 5
  // characters and starts[26] begins the last 4, giving "abcde...wxyz" style output. With 23
  // characters only the eight stars are returned.
  const std::vector<size_t> starts = CodePointStarts(trimmed);
  if (starts.size() < kMaskShowFrom) return std::string(kMaskStars);
  return trimmed.substr(0, starts[kMaskHead]) + "..." +
         trimmed.substr(starts[starts.size() - kMaskTail]);
}

std::string BasicAuthHeader(std::string_view user, std::string_view secret) {
  std::string encoded = Base64(std::string(user) + ":" + std::string(secret));
  std::string out = "Authorization: Basic ";
  // Drops any CR or LF from the encoded text, so the header stays on one line.
  for (char c : encoded)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

std::string NormalizeMsisdn(std::string_view text) {
  const std::string digits = DigitsOnly(text);
  // The checks run in order. "0712 345 678" reduces to 0712345678, giving "+254712345678".
  // "712345678" gives the same number. "123" gives "+123".
  if (digits.size() == 10 && digits[0] == '0') return "+254" + digits.substr(1);
  if (digits.size() == 12 && StartsWith(digits, "254")) return "+" + digits;
  if (digits.size() == 9 && (digits[0] == '7' || digits[0] == '1')) return "+254" + digits;
  if (digits.empty()) return "";
  return "+" + digits;
}

std::string QueryValue(std::string_view query, std::string_view name) {
  while (true) {
    const size_t amp = query.find('&');
    // For "a=1&Name=x" and name "name", the first item "a=1" fails, the prefix up to and including
    // the "&" is removed, and "Name=x" then matches, returning "x". An item with no "=" returns
    // "".
    const std::string_view item = query.substr(0, amp);
    const size_t eq = item.find('=');
    const std::string_view item_name = item.substr(0, eq);
    if (EqualsIgnoreCase(item_name, name))
      return eq == std::string_view::npos ? "" : std::string(item.substr(eq + 1));
    if (amp == std::string_view::npos) return "";
    query.remove_prefix(amp + 1);
  }
}

std::string Sha256Hex(std::string_view text) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  std::string out;
  out.reserve(digest.size() * 2);
  // Two hex digits for each of the 32 digest bytes make 64 characters.
  for (unsigned char b : digest) out += fmt::format("{:02x}", b);
  return out;
}

bool RunProcessCapture(platform::TProcessRunner& runner, const std::string& program,
                       const std::vector<std::string>& args, std::string& output,
                       int64_t limit_ms) {
  // The program itself becomes argv[0], ahead of the caller's arguments.
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::TProcessResult result = runner.Run(argv, std::chrono::milliseconds(limit_ms));
  // output is assigned whatever the outcome, so a failed run still leaves its trimmed output for
  // the caller.
  output = Trim(result.output);
  return result.started && !result.timed_out && result.exit_code == 0;
}

std::string FormatTimestamp(const platform::TLocalTime& t) {
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour,
                     t.minute, t.second);
}

int64_t SecondsOf(const platform::TLocalTime& t) {
  // 1970-01-02 00:00:01 gives 1*86400 + 1 = 86401.
  return DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

std::string UrlHost(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return "";
  std::string_view rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  const size_t at = rest.rfind('@');
  if (at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (StartsWith(rest, "[")) {
    const size_t close = rest.find(']');
    return close == std::string_view::npos ? "" : std::string(rest.substr(0, close + 1));
  }
  return std::string(rest.substr(0, rest.find(':')));
}

}  // namespace zendra::suite
