#pragma once
// The option records as key=value pairs, in field order, for printing.

#include "component/FFmpegTypes.h"

#include <string>
#include <utility>
#include <vector>

using TFieldList = std::vector<std::pair<std::string, std::string>>;

TFieldList InputOptionFields(const TInputOptions &in);
TFieldList OutputOptionFields(const TOutputOptions &out);
