#include "escpos/preview.hpp"

#include <algorithm>
#include <cstdio>

#include "escpos/utf8_codec.hpp"

namespace brivex::escpos {
namespace {

struct PrinterState {
  int align = 0;  // 0 left, 1 centre, 2 right
  int width = 1;
  int height = 1;
  bool bold = false;
  bool invert = false;
  std::optional<CodePage> table;
};

// One printed line being collected: its cells and the styles seen on it.
class LinePrinter {
 public:
  explicit LinePrinter(std::size_t columns) : columns_(columns) {}

  // `glyph` takes `shown` columns of its own (1 for a character, more for a "\xNN"
  // text) and `cells` in all.
  void put(const PrinterState& state, std::string_view glyph, std::size_t shown, std::size_t cells) {
    // A character that no longer fits goes to the next line, as the printer wraps.
    if (line_.used > 0 && line_.used + cells > columns_) endLine(state);
    if (line_.used == 0) line_.align = state.align;
    line_.glyphs += glyph;
    line_.cells += glyph;
    if (cells > shown) line_.cells.append(cells - shown, ' ');
    line_.used += cells;
    line_.bold = line_.bold || state.bold;
    line_.doubleWidth = line_.doubleWidth || state.width > 1;
    line_.doubleHeight = line_.doubleHeight || state.height > 1;
    line_.inverted = line_.inverted || state.invert;
  }

  void endLine(const PrinterState& state) {
    if (line_.used == 0) line_.align = state.align;
    out_.push_back(std::move(line_));
    line_ = PreviewLine{};
  }

  void cut(PreviewLine::Kind kind) {
    PreviewLine mark;
    mark.kind = kind;
    out_.push_back(std::move(mark));
  }

  // Bands of one width printed one after another make one picture.
  void image(const PrinterState& state, std::size_t widthBytes, std::size_t rows, const unsigned char* data) {
    if (pending()) endLine(state);
    if (out_.empty() || out_.back().kind != PreviewLine::Kind::Image || out_.back().raster.widthBytes != widthBytes) {
      PreviewLine line;
      line.kind = PreviewLine::Kind::Image;
      line.align = state.align;
      line.raster.widthBytes = widthBytes;
      line.raster.widthDots = widthBytes * 8;
      out_.push_back(std::move(line));
    }
    Raster& raster = out_.back().raster;
    raster.rows += rows;
    raster.bits.insert(raster.bits.end(), data, data + widthBytes * rows);
  }

  bool pending() const { return line_.used > 0; }
  std::vector<PreviewLine> take() { return std::move(out_); }

 private:
  std::size_t columns_;
  std::vector<PreviewLine> out_;
  PreviewLine line_;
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

// The glyph byte `c` (0x80..0xFF) prints in `table`, as UTF-8; "?" when unknown.
std::string highGlyph(const std::optional<CodePage>& table, unsigned char c) {
  const char32_t cp = table ? decodeByte(*table, c) : 0;
  if (cp == 0) return "?";
  std::string glyph;
  appendUtf8(glyph, cp);
  return glyph;
}

}  // namespace

std::vector<PreviewLine> PreviewLines(std::string_view bytes, std::int64_t columns,
                                      std::optional<PrinterFamily> family) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  LinePrinter lines(columns < 1 ? 48 : static_cast<std::size_t>(columns));
  PrinterState state;

  // A magnified character takes `width` columns; it shows once, followed by blanks.
  auto putGlyph = [&](std::string_view glyph) { lines.put(state, glyph, 1, static_cast<std::size_t>(state.width)); };

  for (std::size_t i = 0; i < n; ++i) {
    unsigned char c = p[i];
    const bool hasArg = i + 2 < n;
    if (c == 0x1B && i + 1 < n && p[i + 1] == '@') {
      state = PrinterState{};
      ++i;
    } else if (c == 0x1B && hasArg && p[i + 1] == 't') {
      state.table = family ? tableForNumber(*family, p[i + 2]) : std::nullopt;
      i += 2;
    } else if (c == 0x1C && i + 1 < n && p[i + 1] == '.') {
      ++i;
    } else if (c == 0x1B && i + 3 < n && p[i + 1] == 'B') {
      i += 3;  // ESC B n t: the clones' buzzer
    } else if (c == 0x1B && i + 4 < n && p[i + 1] == '(' && p[i + 2] == 'A') {
      // ESC ( A pL pH and pL + 256 pH parameter bytes: the buzzer
      const std::size_t length = p[i + 3] + 256u * p[i + 4];
      i = std::min(n - 1, i + 4 + length);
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
      lines.cut((m & 1) != 0 ? PreviewLine::Kind::PartialCut : PreviewLine::Kind::Cut);
      // GS V 65/66 carry one more byte: the feed before the cut.
      i += (m == 65 || m == 66) && i + 3 < n ? 3 : 2;
    } else if (c == 0x1D && i + 7 < n && p[i + 1] == 'v' && p[i + 2] == '0') {
      // GS v 0 m xL xH yL yH and the dots; a command cut short swallows the rest, as the
      // printer waits for the bytes it was promised.
      const std::size_t widthBytes = p[i + 4] + 256u * p[i + 5];
      const std::size_t rows = p[i + 6] + 256u * p[i + 7];
      const std::size_t size = widthBytes * rows;
      if (n - (i + 8) < size) break;
      if (size > 0) lines.image(state, widthBytes, rows, p + i + 8);
      i += 7 + size;
    } else if (c == '\n') {
      lines.endLine(state);
    } else if (c >= 0x20 && c < 0x7F) {
      putGlyph(std::string_view(reinterpret_cast<const char*>(p + i), 1));
    } else if (c >= 0x80) {
      putGlyph(highGlyph(state.table, c));
    } else {
      const std::string shown = hexByte(c);
      lines.put(state, shown, shown.size(), shown.size());
    }
  }
  if (lines.pending()) lines.endLine(state);
  return lines.take();
}

std::string Preview(std::string_view bytes, std::int64_t columns, std::optional<PrinterFamily> family) {
  const std::size_t width = columns < 1 ? 48 : static_cast<std::size_t>(columns);
  std::string out;
  for (const auto& line : PreviewLines(bytes, columns, family)) {
    if (line.kind == PreviewLine::Kind::Image) {
      out += "~~~~ image " + std::to_string(line.raster.widthDots) + "x" + std::to_string(line.raster.rows) + " ~~~~\n";
      continue;
    }
    if (line.kind != PreviewLine::Kind::Text) {
      out += line.kind == PreviewLine::Kind::Cut ? "~~~~ cut ~~~~\n" : "~~~~ partial cut ~~~~\n";
      continue;
    }
    out += line.bold ? 'B' : ' ';
    out += line.doubleWidth ? 'W' : ' ';
    out += line.doubleHeight ? 'H' : ' ';
    out += line.inverted ? 'I' : ' ';
    out += '|';
    const std::size_t free = width > line.used ? width - line.used : 0;
    const std::size_t before = line.align == 1 ? free / 2 : line.align == 2 ? free : 0;
    out.append(before, ' ');
    out += line.cells;
    out.append(free - before, ' ');
    out += "|\n";
  }
  return out;
}

}  // namespace brivex::escpos
