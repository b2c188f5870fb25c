#pragma once
// What a printer says about itself: the states the agent reports, the ESC/POS real-time
// status answers (DLE EOT) and automatic status blocks a network printer sends, and the
// spoolers' printer states (CUPS reasons, Windows status bits) mapped onto the same
// states. Pure: no I/O.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace brivex::printer {

/// "ready", "paper-low", "paper-out", "cover-open", "offline", "error", "unknown".
/// Unknown is not offline: many printers never answer a status query and print fine.
enum class PrinterState { Ready, PaperLow, PaperOut, CoverOpen, Offline, Error, Unknown };

/// The state's wire name.
std::string_view stateName(PrinterState state);
/// The state of a wire name; nullopt for anything else.
std::optional<PrinterState> stateFromName(std::string_view name);

/// True for the states in which a job sent now would not come out: paper-out,
/// cover-open, offline and error. Paper-low prints; unknown prints.
bool cannotPrint(PrinterState state);

/// A state with a short reason in words ("paper end sensor", "no answer").
struct StatusReading {
  PrinterState state = PrinterState::Unknown;
  std::string detail;
  bool operator==(const StatusReading&) const = default;
};

/// The last reading of one printer, as `GET /api/printers/status` lists it. `checkedAt`
/// is RFC 3339 UTC, null until the printer was first checked.
struct PrinterStatus {
  std::string PrinterID;
  PrinterState State = PrinterState::Unknown;
  std::string Detail;
  std::optional<std::string> CheckedAt;

  template <class V>
  void describe(V& v) {
    v("printerId", PrinterID);
    std::string state(stateName(State));
    v("state", state);
    // Reading sets the state; writing leaves the record untouched (the names agree).
    if (auto named = stateFromName(state); named && *named != State) State = *named;
    v("detail", Detail);
    v("checkedAt", CheckedAt);
  }
  bool operator==(const PrinterStatus&) const = default;
};

// ---- ESC/POS real-time status (network printers) ----

/// The three real-time status queries, in this order: DLE EOT 1 (printer), DLE EOT 2
/// (offline cause), DLE EOT 4 (paper sensor). A printer answers each at once, ahead of
/// any data it still holds, with one byte.
inline constexpr std::string_view kStatusQueries{"\x10\x04\x01\x10\x04\x02\x10\x04\x04", 9};

/// True for a byte of the form 0xx1xx10: an answer to a real-time status query.
constexpr bool isStatusAnswer(std::uint8_t b) { return (b & 0x93) == 0x12; }
/// True for a byte of the form 0xx1xx00: the first of an automatic status block's four.
constexpr bool isStatusBlockStart(std::uint8_t b) { return (b & 0x93) == 0x10; }

/// The state from the three answers (DLE EOT 1, 2 and 4). When the printer says it is
/// offline and another answer gives the cause, the cause is the state.
StatusReading readingFromAnswers(std::uint8_t printer, std::uint8_t offlineCause, std::uint8_t paper);
/// The state an automatic status block reports.
StatusReading readingFromStatusBlock(const std::array<std::uint8_t, 4>& block);

/// Picks what a printer sent out of the bytes it sent, in any cut: the answers to the
/// queries (in order) and automatic status blocks; every other byte is passed over. It
/// keeps only what it needs, however much the printer sends: the first answer to each of
/// the three queries and the newest status block.
class StatusBytes {
 public:
  /// How many answers are kept: one per query of `kStatusQueries`.
  static constexpr std::size_t kQueriesAsked = 3;
  void feed(std::string_view bytes);
  /// The first answers (at most `kQueriesAsked`), oldest first.
  const std::vector<std::uint8_t>& answers() const { return answers_; }
  /// The newest complete automatic status block.
  const std::optional<std::array<std::uint8_t, 4>>& lastBlock() const { return lastBlock_; }
  /// The reading of the first three answers (once all three arrived), else of the newest
  /// status block; nullopt when neither arrived.
  std::optional<StatusReading> reading() const;

 private:
  std::vector<std::uint8_t> answers_;
  std::optional<std::array<std::uint8_t, 4>> lastBlock_;
  std::array<std::uint8_t, 4> block_{};
  std::size_t blockFill_ = 0;  // bytes of a block under way (0 when none)
};

// ---- spoolers ----

/// CUPS: `printer-state` (3 idle, 4 processing, 5 stopped) and `printer-state-reasons`
/// keywords (media-empty, media-low, cover-open, offline, ...; each with or without its
/// -report, -warning or -error suffix).
StatusReading readingFromCups(int printerState, const std::vector<std::string>& reasons);

/// Windows: the `Status` bits of PRINTER_INFO_2.
StatusReading readingFromWindowsStatus(std::uint32_t status);

}  // namespace brivex::printer
