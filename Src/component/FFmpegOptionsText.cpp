// Splitting the extended option text.
#include "component/OptionText.h"

#include <cctype>

// Bytes up to and including space are removed from both ends. The unsigned cast keeps bytes at 128
// and above from being treated as negative and trimmed.
std::string TrimText(const std::string &text) {
  size_t first = 0, last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= ' ')
    ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ')
    --last;
  return text.substr(first, last - first);
}

// Each line is split at its first '='. The key is lowercased and the value keeps any later '=':
// "Vcodec=copy=x" gives key "vcodec" and value "copy=x". A line without '=' becomes a key with an
// empty value, and blank inner lines give empty entries. Trimming leaves none at the ends.
std::vector<TOptionLine> SplitOptionText(const std::string &text) {
  // Normalise: CR LF and lone CR become LF, then "<CRLF>" becomes LF.
  const std::string trimmed = TrimText(text);
  std::string normal;
  normal.reserve(trimmed.size());
  for (size_t i = 0; i < trimmed.size(); ++i) {
    if (trimmed[i] == '\r') {
      normal += '\n';
      if (i + 1 < trimmed.size() && trimmed[i + 1] == '\n')
        ++i;
    } else if (trimmed.compare(i, 6, "<CRLF>") == 0) {
      normal += '\n';
      i += 5;
    } else {
      normal += trimmed[i];
    }
  }

  std::vector<TOptionLine> lines;
  size_t pos = 0;
  while (pos < normal.size()) {
    size_t end = normal.find('\n', pos);
    if (end == std::string::npos)
      end = normal.size();
    const std::string line = normal.substr(pos, end - pos);
    pos = end + 1;

    TOptionLine entry;
    const size_t eq = line.find('=');
    entry.Key = line.substr(0, eq);
    if (eq != std::string::npos)
      entry.Value = line.substr(eq + 1);
    for (char &c : entry.Key)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    lines.push_back(std::move(entry));
  }
  return lines;
}
