#pragma once
// Value conversions of the option handlers: strict whole-value numbers (a
// value that is no number throws EFFmpegError, as the handlers' callers
// expect), printf-style texts, and numbers written in the form the option
// parsers read back exactly (always with "." whatever the locale).

#include "core/FFBaseComponent.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

namespace optconv {

inline std::string Format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string Format(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  const int n = vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0)
    vsnprintf(out.data(), out.size() + 1, fmt, ap2);
  va_end(ap2);
  return out;
}

inline std::string Trimmed(const std::string &s) {
  size_t a = 0, b = s.size();
  while (a < b && static_cast<unsigned char>(s[a]) <= ' ')
    ++a;
  while (b > a && static_cast<unsigned char>(s[b - 1]) <= ' ')
    --b;
  return s.substr(a, b - a);
}

// Whole-value integer: optional sign, decimal digits or "0x"/"$" and hex
// digits, surrounding blanks allowed. False for anything else or overflow.
inline bool TryStrToInt64(const std::string &text, int64_t &out) {
  const std::string s = Trimmed(text);
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-'))
    negative = s[i++] == '-';
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= s.size())
    return false;
  uint64_t magnitude = 0;
  const char *first = s.data() + i, *last = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(first, last, magnitude, base);
  if (ec != std::errc() || ptr != last)
    return false;
  if (negative) {
    if (magnitude > static_cast<uint64_t>(INT64_MAX) + 1)
      return false;
    out = magnitude == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
  } else {
    if (magnitude > static_cast<uint64_t>(INT64_MAX))
      return false;
    out = static_cast<int64_t>(magnitude);
  }
  return true;
}

inline int64_t StrToInt64(const std::string &s) {
  int64_t v = 0;
  if (!TryStrToInt64(s, v))
    throw EFFmpegError("'" + s + "' is not a valid integer value");
  return v;
}

inline int32_t StrToInt(const std::string &s) {
  int64_t v = 0;
  if (!TryStrToInt64(s, v) || v < INT32_MIN || v > INT32_MAX)
    throw EFFmpegError("'" + s + "' is not a valid integer value");
  return static_cast<int32_t>(v);
}

// The integer, or def when the text is no integer.
inline int32_t StrToIntDef(const std::string &s, int32_t def) {
  int64_t v = 0;
  if (!TryStrToInt64(s, v) || v < INT32_MIN || v > INT32_MAX)
    return def;
  return static_cast<int32_t>(v);
}

// Whole-value decimal number ("." as separator, exponent allowed).
inline bool TryStrToFloat(const std::string &text, double &out) {
  const std::string s = Trimmed(text);
  if (s.empty())
    return false;
  const char *first = s.data(), *last = s.data() + s.size();
  if (*first == '+')
    ++first;
  double v = 0;
  auto [ptr, ec] = std::from_chars(first, last, v, std::chars_format::general);
  if (ec != std::errc() || ptr != last || !std::isfinite(v))
    return false;
  out = v;
  return true;
}

inline double StrToFloat(const std::string &s) {
  double v = 0;
  if (!TryStrToFloat(s, v))
    throw EFFmpegError("'" + s + "' is not a valid floating point value");
  return v;
}

// Shortest text that reads back as the same float.
inline std::string FloatText(float v) {
  char buf[64];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, ptr) : std::string("0");
}

// Microseconds as "S.ffffff" (with a sign when negative), which the
// libraries' duration parser reads back exactly.
inline std::string DurationText(int64_t us) {
  const bool negative = us < 0;
  const uint64_t m = negative ? 0 - static_cast<uint64_t>(us) : static_cast<uint64_t>(us);
  return Format("%s%" PRIu64 ".%06" PRIu64, negative ? "-" : "", m / 1000000, m % 1000000);
}

} // namespace optconv
