// receipt-preview: shows on the console what a printer would put on paper for an
// order, without a printer. For installers checking paper widths and layouts.
//
//   receipt-preview order.json [--width 58] [--staff] [--characters cp858] [--family clone]

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "escpos/document.hpp"
#include "escpos/preview.hpp"
#include "order/order.hpp"
#include "order/receipt_layout.hpp"
#include "order/staff_layout.hpp"

namespace {

constexpr const char* kUsage =
    "usage: receipt-preview ORDER.json [--width MM] [--staff] [--characters SET] [--family FAMILY]\n"
    "\n"
    "Renders an order (the JSON the ordering platform sends) as the printer would\n"
    "print it and shows the paper on the console.\n"
    "\n"
    "  --width MM   paper width in millimetres: 58 or 80 (default 80; 0 means 80)\n"
    "  --staff      show the staff ticket instead of the customer receipt\n"
    "  --characters SET\n"
    "               the printer's characters: utf8 (default), ascii, auto, cp437,\n"
    "               cp850, cp852, cp858, cp865, cp1252 or iso8859-15\n"
    "  --family FAMILY\n"
    "               the printer's family: epson (default), star or clone\n"
    "  -h, --help   show this help\n"
    "\n"
    "Each line reads MARKS|text|. MARKS shows B for bold, W for double width,\n"
    "H for double height and I for white on black. Text in a character table\n"
    "shows as that table prints it; with utf8 a '?' stands for a byte the printer\n"
    "shows in its own code page.\n";

// An empty file means that none was given yet, which is also how a second one is noticed. Empty
// characters and family are passed on as they are, so their defaults are not set here.
struct Options {
  std::string file;
  std::int64_t width = 80;
  bool staff = false;
  std::string characters;
  std::string family;
};

// Returns the exit status so that main can report and leave in one statement. 2 marks a wrong
// command line; an order that cannot be read or parsed gives 1.
int usageError(const std::string& message) {
  std::cerr << "receipt-preview: " << message << "\n\n" << kUsage;
  return 2;
}

// The whole text has to be the number: "58" passes, while "58mm" stops at the "m" and fails the
// end test. Empty text, a leading space and a plus sign fail too. out may have been changed even
// when the result is false.
bool parseWidth(std::string_view text, std::int64_t& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

// Reads the command line, then turns the order file into an Order, a print document, printer bytes
// and finally console text. The preview is made from the bytes, so it shows the encoded result and
// not just the layout.
int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--staff") {
      options.staff = true;
      continue;
    }
    // A flag with a value, given as "--flag VALUE" or "--flag=VALUE".
    std::optional<std::string_view> value;
    // Without "=" find() gives npos and flag is the whole argument, so the size comparison below
    // tells the two forms apart. "--width=58" splits into "--width" and "58"; "--width=" gives an
    // empty value, which parseWidth refuses.
    std::string_view flag = arg.substr(0, arg.find('='));
    if (flag == "--width" || flag == "--characters" || flag == "--family") {
      if (flag.size() < arg.size()) {
        value = arg.substr(flag.size() + 1);
      } else if (i + 1 < argc) {
        // Moving i on keeps the value from being read as the order file in the next round.
        value = argv[++i];
      } else {
        return usageError(std::string(flag) + " needs a value");
      }
    }
    if (flag == "--width") {
      // value is set whenever one of these three flags matched, since the block above either fills
      // it or returns.
      if (!parseWidth(*value, options.width)) {
        return usageError("--width needs a whole number of millimetres, got \"" + std::string(*value) + "\"");
      }
      continue;
    }
    if (flag == "--characters") {
      options.characters = std::string(*value);
      continue;
    }
    if (flag == "--family") {
      options.family = std::string(*value);
      continue;
    }
    // A lone "-" is taken as a file name. "--staff=1" ends up here as unknown, because --staff is
    // matched only as a whole argument.
    if (arg.size() > 1 && arg.front() == '-') return usageError("unknown flag " + std::string(arg));
    if (!options.file.empty()) return usageError("more than one order file: " + options.file + ", " + std::string(arg));
    options.file = std::string(arg);
  }
  if (options.file.empty()) return usageError("missing order file");
  // Settled before the file is touched, so a wrong character set or family counts as a usage error
  // even when the file is missing too.
  auto characters = brivex::escpos::characterSettingsFrom(options.characters, options.family);
  if (!characters) return usageError(characters.error().message());

  std::error_code ec;
  // On Linux a directory can be opened as a stream and fails only on reading, so it is ruled out
  // first. For a missing file this is false and the open below reports the reason.
  if (std::filesystem::is_directory(options.file, ec)) {
    std::cerr << "receipt-preview: cannot read " << options.file << ": " << std::strerror(EISDIR) << "\n";
    return 1;
  }
  std::ifstream in(options.file, std::ios::binary);
  if (!in) {
    std::cerr << "receipt-preview: cannot read " << options.file << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) {
    std::cerr << "receipt-preview: cannot read " << options.file << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  auto order = brivex::json::unmarshal<brivex::order::Order>(content.str());
  if (!order) {
    std::cerr << "receipt-preview: " << options.file << " is not a valid order: " << order.error().message() << "\n";
    return 1;
  }

  // The paper width shapes only the customer receipt here; the staff layout is not given one.
  const auto document = options.staff ? brivex::order::formatStaffPrint(*order)
                                      : brivex::order::formatReceiptPrint(*order, options.width);
  const std::string bytes = brivex::escpos::FromDataArray(document, {*characters, false});
  // The receipt's rows take their line width from the paper; so does the preview.
  const std::int64_t paper = options.width == 0 ? 80 : options.width;
  // Uses paper, where 0 has become 80, so that the heading and the column count name the same
  // width.
  const std::int64_t columns = brivex::escpos::lineWidthForPaper(paper);
  std::cout << (options.staff ? "Staff ticket" : "Receipt") << " for order " << order->OrderNum << " on " << paper
            << " mm paper (" << columns << " characters a line, " << bytes.size() << " bytes)\n\n"
            << brivex::escpos::Preview(bytes, columns, characters->family);
  return 0;
}
