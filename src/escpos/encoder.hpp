#pragma once
// ESC/POS byte stream builder. Everything that reaches a receipt printer is built
// here, in memory, so that a printer always receives one complete job.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "escpos/character_settings.hpp"
#include "escpos/text_mapping.hpp"

namespace brivex::escpos {

/// Horizontal alignment of the lines that follow (ESC a n).
enum class Alignment : int { AlignLeft = 0, AlignCenter = 1, AlignRight = 2 };
inline constexpr Alignment AlignLeft = Alignment::AlignLeft;
inline constexpr Alignment AlignCenter = Alignment::AlignCenter;
inline constexpr Alignment AlignRight = Alignment::AlignRight;

/// Character font. Carried for completeness; no operation takes it.
enum class Font : int { FontA = 0, FontB = 1 };
inline constexpr Font FontA = Font::FontA;
inline constexpr Font FontB = Font::FontB;

/// Builds ESC/POS bytes by appending. Every operation but `Encode` returns the same
/// encoder so calls chain. An encoder belongs to one task; it is never shared.
///
/// In every character mode but "utf8" the printer may lose its character table on
/// ESC @ and on a font change, so the encoder selects the table in use right after
/// every ESC @ (after FS ., which takes a clone out of its double-byte mode) and again
/// before the first byte from 0x80 on that follows a font change.
class Encoder {
 public:
  /// An encoder with an empty buffer (no reset sent yet; see `NewEncoder`) for a
  /// printer with `characters`.
  explicit Encoder(const CharacterSettings& characters = {});

  /// ESC @: resets the printer to its power-on settings; in a table mode followed by
  /// the family's FS . and the ESC t n of the table in use, in "ascii" by FS . only.
  Encoder& Initialize();
  /// `content` with every control character but the line feed removed (outside text
  /// can never act as a printer command). In "utf8": its UTF-8 bytes with diacritics
  /// stripped (é -> e). In the other modes: the cells of `printable(content)`, with
  /// ESC t n where the table changes. No line feed, no wrapping. Empty text appends
  /// nothing.
  Encoder& Text(std::string_view content);
  /// `count` line feeds; 0 or less appends nothing.
  Encoder& Newline(std::int64_t count);
  /// ESC a n: 1 centre, 2 right, 0 left and for any other value.
  Encoder& Align(Alignment alignment);
  /// GS ! n with each magnification clamped to 1..8: width in bits 4-7, height in
  /// bits 0-3, so Size(2, 1) prints double wide.
  Encoder& Size(std::int64_t width, std::int64_t height);
  /// ESC E n: emphasised on or off.
  Encoder& Bold(bool active);
  /// GS B n: white on black on or off.
  Encoder& Invert(bool active);
  /// Five line feeds, then GS V m: partial cut (m = 1) or full cut (m = 0).
  Encoder& Cut(bool partial);
  /// Sounds the buzzer with the family's command; nothing for a family without one.
  Encoder& Beep();
  /// ESC t n for `page` on this printer's family, now; nothing when the family lacks it.
  /// Cells of other tables select theirs again when they come.
  Encoder& SelectTable(CodePage page);

  /// The bytes accumulated so far.
  const std::string& Encode() const& { return buffer_; }
  /// The bytes accumulated so far, moved out.
  std::string Encode() && { return std::move(buffer_); }

  /// Appends bytes the caller has already cleaned with `cleanText` (no second pass).
  Encoder& appendCleanText(std::string_view cleaned);
  /// The cells `content` prints as in this printer's mode (not "utf8"), continuing
  /// from the table in use. Appends nothing.
  PrintedText printable(std::string_view content);
  /// Appends `cells`, each byte from 0x80 on preceded by ESC t n when its table is not
  /// the one the printer has selected.
  Encoder& appendCells(const PrintedText& cells);
  /// The character settings the encoder was made for.
  const CharacterSettings& characters() const { return characters_; }
  /// Reserves room for `bytes` more bytes.
  void reserve(std::size_t bytes) { buffer_.reserve(buffer_.size() + bytes); }

 private:
  bool usesTables() const;

  std::string buffer_;
  CharacterSettings characters_;
  TextMapper mapper_;
  /// The table the printer has selected now; none when it may have lost it.
  std::optional<CodePage> selected_;
};

/// A new encoder on which `Initialize` has run (buffer 1B 40, plus the table selection
/// of a table mode).
Encoder NewEncoder(const CharacterSettings& characters = {});

/// Removes diacritics: canonical decomposition, removal of every nonspacing mark
/// (general category Mn), canonical composition. "Crème Brûlée" -> "Creme Brulee";
/// ø, ß, € stay. Bytes that are not valid UTF-8 pass through unchanged. Never fails.
std::string stripDiacritics(std::string_view s);

/// The text exactly as `Text` sends it: control characters other than the line feed
/// removed, then diacritics stripped. Plain ASCII costs one scan.
std::string cleanText(std::string_view s);

}  // namespace brivex::escpos
