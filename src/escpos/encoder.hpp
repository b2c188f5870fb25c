#pragma once
// ESC/POS byte stream builder. Everything that reaches a receipt printer is built
// here, in memory, so that a printer always receives one complete job.

#include <cstdint>
#include <string>
#include <string_view>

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
class Encoder {
 public:
  /// An encoder with an empty buffer (no reset sent yet; see `NewEncoder`).
  Encoder() = default;

  /// ESC @: resets the printer to its power-on settings.
  Encoder& Initialize();
  /// The UTF-8 bytes of `content` with every control character but the line feed
  /// removed (outside text can never act as a printer command) and diacritics
  /// stripped (é -> e). No line feed, no wrapping. Empty text appends nothing.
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

  /// The bytes accumulated so far.
  const std::string& Encode() const& { return buffer_; }
  /// The bytes accumulated so far, moved out.
  std::string Encode() && { return std::move(buffer_); }

  /// Appends bytes the caller has already cleaned with `cleanText` (no second pass).
  Encoder& appendCleanText(std::string_view cleaned);
  /// Reserves room for `bytes` more bytes.
  void reserve(std::size_t bytes) { buffer_.reserve(buffer_.size() + bytes); }

 private:
  std::string buffer_;
};

/// A new encoder on which `Initialize` has run (buffer 1B 40).
Encoder NewEncoder();

/// Removes diacritics: canonical decomposition, removal of every nonspacing mark
/// (general category Mn), canonical composition. "Crème Brûlée" -> "Creme Brulee";
/// ø, ß, € stay. Bytes that are not valid UTF-8 pass through unchanged. Never fails.
std::string stripDiacritics(std::string_view s);

/// The text exactly as `Text` sends it: control characters other than the line feed
/// removed, then diacritics stripped. Plain ASCII costs one scan.
std::string cleanText(std::string_view s);

}  // namespace brivex::escpos
