#pragma once
// Print documents: the printer-independent form in which the layouts say what to
// print, and their rendering into one ESC/POS job.

#include <boost/json.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "escpos/character_settings.hpp"

namespace brivex::escpos {

/// One column of a "row" element.
struct ColumnData {
  std::string Text;
  /// Of the first column only: the paper width that sets the line width.
  std::int64_t Width = 0;
  /// Carried; the renderer ignores it.
  std::string Align;
  /// The row prints bold when either column has it.
  bool Bold = false;

  template <class V>
  void describe(V& v) {
    v("text", Text);
    v("width", Width);
    v("align", Align);
    v("bold", Bold, json::omitEmpty);
  }
};

/// Style keys of a "text" element, each with any JSON value; a value of another
/// type than the key expects is ignored.
using StyleMap = std::map<std::string, boost::json::value>;

/// One element of a document: "text" (one styled line) or "row" (two columns, the
/// second flush right). Other types render nothing.
struct PrintData {
  std::string Type;
  std::string Value;
  StyleMap Style;
  std::vector<ColumnData> Columns;

  template <class V>
  void describe(V& v) {
    v("type", Type);
    v("value", Value, json::omitEmpty);
    v("style", Style, json::omitEmpty);
    v("columns", Columns, json::omitEmpty);
  }
};

/// The printable line width in characters for a paper width in millimetres:
/// 58 -> 32, 80 -> 48, 0 or less -> 48, any other value itself but at most 48.
std::int64_t lineWidthForPaper(std::int64_t paperWidth);

/// The value of the decimal digits at the start of `s` ("24px" -> 24, "px" -> 0).
/// Saturates instead of overflowing.
std::int64_t parseFontSize(std::string_view s);

/// How a document is rendered for one printer.
struct RenderOptions {
  /// The printer's character settings.
  CharacterSettings characters;
  /// Sound the buzzer after the cut (kitchen tickets).
  bool beep = false;
  /// Printer commands put right after the reset, before the document's own bytes (the
  /// logo's raster); none when null.
  std::shared_ptr<const std::string> logo = nullptr;
};

/// Renders a whole document into one ESC/POS job: reset, the logo when `options` carry
/// one, each element in order, then
/// the feed and full cut (and the buzzer when `options` ask for it). Never fails;
/// unknown elements and style values are skipped. A row counts the columns its texts
/// print in: bytes in "utf8", cells of the character chain in every other mode.
std::string FromDataArray(const std::vector<PrintData>& data, const RenderOptions& options = {});

}  // namespace brivex::escpos
