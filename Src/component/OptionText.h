#pragma once
// The extended option text: "key=value" lines that carry every transcoder
// option an option record has no field for. Lines end with CR, LF, CR LF or
// the six characters "<CRLF>", so that a whole text fits on one line of a
// settings file.

#include <string>
#include <vector>

struct TOptionLine {
  std::string Key;   // lower case
  std::string Value; // unchanged (not trimmed); empty when the line has no "="
  bool operator==(const TOptionLine &) const = default;
};

// Splits a text into lines, in text order: the whole text is trimmed, every
// line break and every "<CRLF>" ends a line, each line is split at its first
// "=" and its key lower-cased. Empty lines are kept (as an empty key and
// value): the dispatcher ignores them.
std::vector<TOptionLine> SplitOptionText(const std::string &text);

// Leading and trailing characters up to and including the space removed.
std::string TrimText(const std::string &text);
