#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "escpos/mark_stripping.hpp"

namespace brivex::escpos {

void appendWithoutMarks(std::string& out, std::string_view run) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(run.data());
  const auto size = static_cast<utf8proc_ssize_t>(run.size());
  // Most texts on a receipt are short: decompose into a stack buffer and fall back
  // to the heap only for long ones. Nothing is kept between calls.
  std::array<utf8proc_int32_t, 256> local;
  std::vector<utf8proc_int32_t> heap;
  utf8proc_int32_t* buffer = local.data();
  auto length =
      utf8proc_decompose(bytes, size, buffer, static_cast<utf8proc_ssize_t>(local.size()), UTF8PROC_DECOMPOSE);
  if (length > static_cast<utf8proc_ssize_t>(local.size())) {
    heap.resize(static_cast<std::size_t>(length));
    buffer = heap.data();
    length = utf8proc_decompose(bytes, size, buffer, length, UTF8PROC_DECOMPOSE);
  }
  if (length < 0) {
    // Only reachable on invalid input, which the caller has already split off.
    out.append(run);
    return;
  }
  auto* kept = std::remove_if(buffer, buffer + length,
                              [](utf8proc_int32_t cp) { return utf8proc_category(cp) == UTF8PROC_CATEGORY_MN; });
  auto composed = utf8proc_normalize_utf32(buffer, kept - buffer, UTF8PROC_COMPOSE);
  if (composed < 0) composed = kept - buffer;
  utf8proc_uint8_t encoded[4];
  for (utf8proc_ssize_t i = 0; i < composed; ++i) {
    auto len = utf8proc_encode_char(buffer[i], encoded);
    out.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(len));
  }
}

void appendComposed(std::string& out, std::string_view run) {
  utf8proc_uint8_t* composed = nullptr;
  const auto length =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(run.data()), static_cast<utf8proc_ssize_t>(run.size()),
                   &composed, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  if (length < 0) {
    out.append(run);
  } else {
    out.append(reinterpret_cast<const char*>(composed), static_cast<std::size_t>(length));
  }
  std::free(composed);
}

}  // namespace brivex::escpos
