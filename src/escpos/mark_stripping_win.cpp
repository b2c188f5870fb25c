#include <windows.h>

#include <vector>

#include "common/wide_text.hpp"
#include "escpos/mark_stripping.hpp"

namespace brivex::escpos {

namespace {

// NormalizeString into a buffer it sizes itself; false when the system refuses.
bool normalize(NORM_FORM form, const std::wstring& in, std::wstring& out) {
  if (in.empty()) {
    out.clear();
    return true;
  }
  int estimate = ::NormalizeString(form, in.data(), static_cast<int>(in.size()), nullptr, 0);
  // The first answer is an estimate; a too-small buffer is answered with the next one.
  for (int attempt = 0; attempt < 8 && estimate > 0; ++attempt) {
    out.assign(static_cast<std::size_t>(estimate), L'\0');
    const int written = ::NormalizeString(form, in.data(), static_cast<int>(in.size()), out.data(), estimate);
    if (written > 0) {
      out.resize(static_cast<std::size_t>(written));
      return true;
    }
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
    estimate = -written;
  }
  return false;
}

}  // namespace

void appendWithoutMarks(std::string& out, std::string_view run) {
  std::wstring decomposed;
  if (!normalize(NormalizationD, widen(run), decomposed)) {
    out.append(run);
    return;
  }
  // The system's character types name nonspacing marks per UTF-16 unit; marks outside
  // the Basic Multilingual Plane (surrogate pairs) are kept with their pair. Letters
  // that carry a mark of their own and have no decomposition (ø, Ø) are flagged
  // nonspacing too, but also alphabetic: they stay, as the Unicode category Mn has it.
  std::vector<WORD> types(decomposed.size());
  if (!::GetStringTypeW(CT_CTYPE3, decomposed.data(), static_cast<int>(decomposed.size()), types.data())) {
    out.append(run);
    return;
  }
  std::wstring kept;
  kept.reserve(decomposed.size());
  for (std::size_t i = 0; i < decomposed.size(); ++i) {
    const wchar_t unit = decomposed[i];
    const bool surrogate = unit >= 0xD800 && unit <= 0xDFFF;
    if (!surrogate && (types[i] & C3_NONSPACING) != 0 && (types[i] & C3_ALPHA) == 0) continue;
    kept.push_back(unit);
  }
  std::wstring composed;
  if (!normalize(NormalizationC, kept, composed)) composed = kept;
  out.append(narrow(composed));
}

void appendComposed(std::string& out, std::string_view run) {
  std::wstring composed;
  if (!normalize(NormalizationC, widen(run), composed)) {
    out.append(run);
    return;
  }
  out.append(narrow(composed));
}

}  // namespace brivex::escpos
