#pragma once

/// Marks a printf-style function so that the compiler checks every call: `fmt` is the
/// 1-based position of the format argument, `first` that of the first value (0 when the
/// values come as a va_list).
///
/// GCC is told the GNU rules (gnu_printf) rather than the platform's: MinGW's C++ library
/// selects its C99-conforming printf family, so %zu and %lld hold on Windows as on Linux.
#if defined(__clang__)
#define BRIVEX_PRINTF_FORMAT(fmt, first) __attribute__((format(printf, fmt, first)))
#elif defined(__GNUC__)
#define BRIVEX_PRINTF_FORMAT(fmt, first) __attribute__((format(gnu_printf, fmt, first)))
#else
#define BRIVEX_PRINTF_FORMAT(fmt, first)
#endif
