#include "printer/test_page.hpp"

#include "common/strings.hpp"
#include "escpos/encoder.hpp"

namespace brivex::printer {

std::string testPageBytes(const std::tm& local) {
  const std::string stamp = strprintf("%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  auto page = escpos::NewEncoder();
  page.Align(escpos::AlignCenter)
      .Size(2, 2)
      .Bold(true)
      .Text("Brivex Printer")
      .Newline(1)
      .Size(1, 1)
      .Bold(false)
      .Text("Test Print Successful")
      .Newline(1)
      .Text(stamp)
      .Newline(2)
      .Align(escpos::AlignLeft)
      .Text("If you can read this,")
      .Newline(1)
      .Text("your printer is configured correctly.")
      .Newline(2)
      .Cut(false);
  return std::move(page).Encode();
}

}  // namespace brivex::printer
