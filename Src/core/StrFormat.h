/*
 * Formats in two steps: vsnprintf measures the output on a copy of the argument list, then writes
 * into a string of exactly that length. A negative length from a format error gives an empty
 * string.
 */
#pragma once
// printf-style formatting into a std::string of any length.

#include <cstdarg>
#include <cstdio>
#include <string>

inline std::string VFormat(const char *fmt, va_list vl) {
  va_list copy;
  va_copy(copy, vl);
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0)
    std::vsnprintf(text.data(), text.size() + 1, fmt, vl);
  return text;
}

inline std::string Format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string Format(const char *fmt, ...) {
  va_list vl;
  va_start(vl, fmt);
  std::string text = VFormat(fmt, vl);
  va_end(vl);
  return text;
}
