#pragma once
// Text at the edge of the Windows API, which speaks UTF-16: the agent keeps UTF-8
// everywhere else. Implemented for Windows builds only (wide_text_win.cpp).
#include <string>
#include <string_view>

namespace brivex {

/// UTF-8 to UTF-16; invalid bytes become U+FFFD.
std::wstring widen(std::string_view text);

/// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view text);

/// The system's message for a Win32 error code, without the trailing line break
/// ("Access is denied."); "error <code>" when the system has none.
std::string systemMessage(unsigned long code);

}  // namespace brivex
