#include "escpos/preview.hpp"

#include <algorithm>
#include <cstdio>

namespace brivex::escpos {
namespace {

struct PrinterState {
  int align = 0;  // 0 left, 1 centre, 2 right
  int width = 1;
  int height = 1;
  bool bold = false;
  bool invert = false;
};

// One printed line being collected: its cells and the styles seen on it.
class LinePrinter {
 public:
  explicit LinePrinter(std::size_t columns) : columns_(columns) {}

  void put(const PrinterState& state, std::string_view glyph, std::size_t cells) {
    // A character that no longer fits goes to the next line, as the printer wraps.
    if (used_ > 0 && used_ + cells > columns_) endLine(state);
    if (used_ == 0) align_ = state.align;
    text_ += glyph;
    if (cells > glyph.size()) text_.append(cells - glyph.size(), ' ');
    used_ += cells;
    bold_ = bold_ || state.bold;
    wide_ = wide_ || state.width > 1;
    tall_ = tall_ || state.height > 1;
    invert_ = invert_ || state.invert;
  }

  void endLine(const PrinterState& state) {
    if (used_ == 0) align_ = state.align;
    out_ += bold_ ? 'B' : ' ';
    out_ += wide_ ? 'W' : ' ';
    out_ += tall_ ? 'H' : ' ';
    out_ += invert_ ? 'I' : ' ';
    out_ += '|';
    std::size_t free = columns_ > used_ ? columns_ - used_ : 0;
    std::size_t before = align_ == 1 ? free / 2 : align_ == 2 ? free : 0;
    out_.append(before, ' ');
    out_ += text_;
    out_.append(free - before, ' ');
    out_ += "|\n";
    text_.clear();
    used_ = 0;
    bold_ = wide_ = tall_ = invert_ = false;
  }

  void mark(std::string_view line) {
    out_ += line;
    out_ += '\n';
  }

  bool pending() const { return used_ > 0; }
  std::string take() { return std::move(out_); }

 private:
  std::size_t columns_;
  std::string out_;
  std::string text_;
  std::size_t used_ = 0;
  int align_ = 0;
  bool bold_ = false, wide_ = false, tall_ = false, invert_ = false;
};

std::string hexByte(unsigned char c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02X", c);
  return buf;
}

int alignFrom(unsigned char n) {
  switch (n) {
    case 1:
    case '1':
      return 1;
    case 2:
    case '2':
      return 2;
    default:
      return 0;
  }
}

}  // namespace

std::string Preview(std::string_view bytes, std::int64_t columns) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  LinePrinter lines(columns < 1 ? 48 : static_cast<std::size_t>(columns));
  PrinterState state;

  // A magnified character takes `width` columns; it shows once, followed by blanks.
  auto putGlyph = [&](std::string_view glyph) { lines.put(state, glyph, static_cast<std::size_t>(state.width)); };

  for (std::size_t i = 0; i < n; ++i) {
    unsigned char c = p[i];
    const bool hasArg = i + 2 < n;
    if (c == 0x1B && i + 1 < n && p[i + 1] == '@') {
      state = PrinterState{};
      ++i;
    } else if (c == 0x1B && hasArg && p[i + 1] == 'a') {
      state.align = alignFrom(p[i + 2]);
      i += 2;
    } else if (c == 0x1B && hasArg && p[i + 1] == 'E') {
      state.bold = (p[i + 2] & 1) != 0;
      i += 2;
    } else if (c == 0x1D && hasArg && p[i + 1] == '!') {
      state.width = (p[i + 2] >> 4) + 1;
      state.height = (p[i + 2] & 0x0F) + 1;
      i += 2;
    } else if (c == 0x1D && hasArg && p[i + 1] == 'B') {
      state.invert = (p[i + 2] & 1) != 0;
      i += 2;
    } else if (c == 0x1D && hasArg && p[i + 1] == 'V') {
      if (lines.pending()) lines.endLine(state);
      unsigned char m = p[i + 2];
      lines.mark((m & 1) != 0 ? "~~~~ partial cut ~~~~" : "~~~~ cut ~~~~");
      // GS V 65/66 carry one more byte: the feed before the cut.
      i += (m == 65 || m == 66) && i + 3 < n ? 3 : 2;
    } else if (c == '\n') {
      lines.endLine(state);
    } else if (c >= 0x20 && c < 0x7F) {
      putGlyph(std::string_view(reinterpret_cast<const char*>(p + i), 1));
    } else if (c >= 0x80) {
      putGlyph("?");
    } else {
      const std::string shown = hexByte(c);
      lines.put(state, shown, shown.size());
    }
  }
  if (lines.pending()) lines.endLine(state);
  return lines.take();
}

}  // namespace brivex::escpos
