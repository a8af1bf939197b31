#pragma once
// The built-in encoder presets: named lists of "key=value" lines that the
// preset options ("vpre", "apre", "spre") apply like a preset file. The
// texts use options today's libraries accept (libx264's private options
// such as "preset", "partitions", "8x8dct", and the generic codec options).

#include <span>
#include <string_view>

struct TBuiltinPreset {
  const char *Name; // e.g. "libx264-fast"
  const char *Text; // lines separated by "\n"
};

// Every built-in preset, in table order.
std::span<const TBuiltinPreset> BuiltinPresets();

// The preset of that name (letter case ignored), or nullptr.
const TBuiltinPreset *FindBuiltinPreset(std::string_view name);
