#pragma once
#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

#include "common/printf_format.hpp"

namespace brivex {

/// printf-style formatting into a std::string (checked by the compiler).
std::string strprintf(const char* format, ...) BRIVEX_PRINTF_FORMAT(1, 2);
std::string vstrprintf(const char* format, va_list args) BRIVEX_PRINTF_FORMAT(1, 0);

/// ASCII white space trimmed from both ends.
std::string_view trimSpace(std::string_view s);
/// ASCII lower-case copy.
std::string toLowerAscii(std::string_view s);
/// ASCII case-insensitive equality.
bool equalFoldAscii(std::string_view a, std::string_view b);
/// Splits on every occurrence of `sep`; an empty input gives one empty piece.
std::vector<std::string> split(std::string_view s, char sep);
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
bool contains(std::string_view s, std::string_view needle);

/// Text made safe inside HTML text and attribute values (& < > " ').
std::string htmlEscape(std::string_view s);

/// A duration in Go's unit notation, as log lines print them: "2s", "1m0s", "500ms", "5m0s".
std::string formatDuration(long long nanoseconds);

}  // namespace brivex
