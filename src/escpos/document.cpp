#include "escpos/document.hpp"

#include <algorithm>
#include <limits>

#include "escpos/encoder.hpp"

namespace brivex::escpos {
namespace {

// Style of one "text" element, read in one pass over its style map.
struct TextStyle {
  bool hasAlign = false;
  Alignment align = Alignment::AlignLeft;
  std::int64_t fontSize = 0;
  bool bold = false;
  bool invert = false;
};

TextStyle readStyle(const StyleMap& style) {
  TextStyle s;
  for (const auto& [key, value] : style) {
    if (key == "textAlign") {
      if (!value.is_string()) continue;
      const auto& text = value.get_string();
      s.hasAlign = true;
      s.align = text == "right"    ? Alignment::AlignRight
                : text == "center" ? Alignment::AlignCenter
                                   : Alignment::AlignLeft;
    } else if (key == "fontSize") {
      if (value.is_string()) s.fontSize = parseFontSize(value.get_string());
    } else if (key == "fontWeight") {
      if (value.is_string() && value.get_string() == "bold") s.bold = true;
    } else if (key == "invert") {
      if (value.is_bool() && value.get_bool()) s.invert = true;
    } else if (key == "backgroundColor") {
      if (value.is_string() && value.get_string() == "#000000") s.invert = true;
    } else if (key == "color") {
      if (value.is_string() && value.get_string() == "#FFFFFF") s.invert = true;
    }
  }
  return s;
}

void renderText(Encoder& e, const PrintData& element) {
  TextStyle style = readStyle(element.Style);
  if (style.hasAlign) e.Align(style.align);
  if (style.fontSize >= 24) {
    e.Size(2, 2);
  } else if (style.fontSize >= 20) {
    e.Size(1, 2);
  } else if (style.fontSize >= 16) {
    e.Size(2, 1);
  } else {
    e.Size(1, 1);
  }
  if (style.bold) e.Bold(true);
  if (style.invert) e.Invert(true);
  e.Text(element.Value);
  e.Invert(false).Newline(1).Size(1, 1).Bold(false).Align(Alignment::AlignLeft);
}

// The row's line from its two texts, each a sequence of printed columns: the left one
// shortened with ".." when it leaves no room, the right one flush with the edge.
// `keepBefore(left, n)` may move a cut point back, off the middle of a character.
template <class Seq, class KeepBefore>
Seq rowLine(Seq left, const Seq& right, std::size_t lineWidth, const Seq& dots, const typename Seq::value_type& space,
            KeepBefore keepBefore) {
  std::size_t maxLeftLen = lineWidth > right.size() + 1 ? lineWidth - right.size() - 1 : 0;
  maxLeftLen = std::max<std::size_t>(maxLeftLen, 10);
  if (left.size() > maxLeftLen) {
    left.resize(keepBefore(left, maxLeftLen - 2));
    left.insert(left.end(), dots.begin(), dots.end());
  }
  std::size_t used = left.size() + right.size();
  std::size_t padding = lineWidth > used ? lineWidth - used : 1;

  Seq line;
  line.reserve(left.size() + padding + right.size());
  line.insert(line.end(), left.begin(), left.end());
  line.insert(line.end(), padding, space);
  line.insert(line.end(), right.begin(), right.end());
  return line;
}

// Lays the row out on what the printer prints, so the right text ends at the edge. In
// "utf8" that is the bytes sent (diacritics already removed: one byte, one column, as
// printers without a table set show them); in every other mode the printed cells.
void renderRow(Encoder& e, const ColumnData& leftColumn, const ColumnData& rightColumn) {
  const auto lineWidth = static_cast<std::size_t>(lineWidthForPaper(leftColumn.Width));
  if (leftColumn.Bold || rightColumn.Bold) e.Bold(true);
  if (e.characters().mode == CharacterMode::Utf8) {
    // Never end inside a UTF-8 sequence: back up to the start of the character.
    auto keep = [](const std::string& text, std::size_t n) {
      while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
      return n;
    };
    e.appendCleanText(
        rowLine(cleanText(leftColumn.Text), cleanText(rightColumn.Text), lineWidth, std::string(".."), ' ', keep));
  } else {
    PrintedText left = e.printable(leftColumn.Text);
    PrintedText right = e.printable(rightColumn.Text);
    const PrintedCell dot{'.', CodePage::Cp437};
    auto keep = [](const PrintedText&, std::size_t n) { return n; };
    e.appendCells(rowLine(std::move(left), right, lineWidth, PrintedText{dot, dot}, PrintedCell{' ', dot.page}, keep));
  }
  e.Bold(false).Newline(1);
}

std::size_t estimateSize(const std::vector<PrintData>& data) {
  std::size_t bytes = 16;
  for (const auto& element : data) {
    bytes += 32 + element.Value.size();
    if (element.Columns.size() >= 2)
      bytes += std::max<std::size_t>(48, element.Columns[0].Text.size() + element.Columns[1].Text.size() + 1);
  }
  return bytes;
}

}  // namespace

std::int64_t lineWidthForPaper(std::int64_t paperWidth) {
  if (paperWidth <= 0) return 48;
  if (paperWidth == 58) return 32;
  if (paperWidth == 80) return 48;
  return std::min<std::int64_t>(paperWidth, 48);
}

std::int64_t parseFontSize(std::string_view s) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    const int digit = c - '0';
    n = n > (kMax - digit) / 10 ? kMax : n * 10 + digit;
  }
  return n;
}

std::string FromDataArray(const std::vector<PrintData>& data, const RenderOptions& options) {
  Encoder e = NewEncoder(options.characters);
  e.reserve(estimateSize(data));
  for (const auto& element : data) {
    if (element.Type == "text") {
      renderText(e, element);
    } else if (element.Type == "row") {
      if (element.Columns.size() >= 2) renderRow(e, element.Columns[0], element.Columns[1]);
    }
    // "qr", "image" and unknown types print nothing.
  }
  e.Cut(false);
  if (options.beep) e.Beep();
  std::string job = std::move(e).Encode();
  // After ESC @ alone: the rest of the reset (FS ., ESC t) and the document follow as
  // they would without the logo.
  if (options.logo && !options.logo->empty()) job.insert(2, *options.logo);
  return job;
}

}  // namespace brivex::escpos
