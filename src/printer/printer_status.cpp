/*
 * Reduces four kinds of printer report to one `StatusReading`: real-time answers, automatic status
 * blocks, CUPS reasons and Windows status bits. Each `readingFrom...` function starts at `Ready`
 * and passes every condition it finds to `worst`, which keeps the one `severity` ranks highest.
 * Network bytes first go through `StatusBytes::feed`, which sorts them into answers and blocks,
 * and `reading` then picks the decoder. Only `StatusBytes` holds state between calls, and it takes
 * no lock.
 */
#include "printer/printer_status.hpp"

namespace brivex::printer {

namespace {

// Both lookups below search this table, so a state converts to its name and back unchanged, which
// `PrinterStatus::describe` relies on. A new state needs a row here and a rank in `severity`.
constexpr std::array<std::pair<PrinterState, std::string_view>, 7> kNames{{
    {PrinterState::Ready, "ready"},
    {PrinterState::PaperLow, "paper-low"},
    {PrinterState::PaperOut, "paper-out"},
    {PrinterState::CoverOpen, "cover-open"},
    {PrinterState::Offline, "offline"},
    {PrinterState::Error, "error"},
    {PrinterState::Unknown, "unknown"},
}};

// How much a state stands in the way of printing, for choosing among several causes:
// the one the staff must see first wins.
int severity(PrinterState state) {
  switch (state) {
    case PrinterState::CoverOpen:
      return 6;
    case PrinterState::PaperOut:
      return 5;
    case PrinterState::Error:
      return 4;
    case PrinterState::Offline:
      return 3;
    case PrinterState::PaperLow:
      return 2;
    case PrinterState::Ready:
      return 1;
    case PrinterState::Unknown:
      break;
  }
  return 0;
}

// Keeps the more severe of the two readings (the first on a tie).
void worst(StatusReading& into, StatusReading candidate) {
  // The comparison is strict, so among conditions of equal rank the order of the calls decides
  // which detail text survives.
  if (severity(candidate.state) > severity(into.state)) into = std::move(candidate);
}

}  // namespace

std::string_view stateName(PrinterState state) {
  for (const auto& [s, name] : kNames) {
    if (s == state) return name;
  }
  return "unknown";
}

// The match is exact and case-sensitive. On nullopt, `PrinterStatus::describe` leaves its state as
// it was.
std::optional<PrinterState> stateFromName(std::string_view name) {
  for (const auto& [s, n] : kNames) {
    if (n == name) return s;
  }
  return std::nullopt;
}

// These are the states `severity` ranks 3 or higher; a change to either function should be checked
// against the other.
bool cannotPrint(PrinterState state) {
  return state == PrinterState::PaperOut || state == PrinterState::CoverOpen || state == PrinterState::Offline ||
         state == PrinterState::Error;
}

// For example, 0x1A, 0x32 and 0x72 give `Offline` first, then `PaperOut` with "paper end";
// "stopped by paper end" ties and is dropped.
StatusReading readingFromAnswers(std::uint8_t printer, std::uint8_t offlineCause, std::uint8_t paper) {
  StatusReading r{PrinterState::Ready, ""};
  if (paper & 0x0C) worst(r, {PrinterState::PaperLow, "paper near end"});
  if (printer & 0x08) worst(r, {PrinterState::Offline, "offline"});
  if (offlineCause & 0x40) worst(r, {PrinterState::Error, "error"});
  if (paper & 0x60) worst(r, {PrinterState::PaperOut, "paper end"});
  if (offlineCause & 0x20) worst(r, {PrinterState::PaperOut, "stopped by paper end"});
  if (offlineCause & 0x04) worst(r, {PrinterState::CoverOpen, "cover open"});
  return r;
}

// The bit positions differ from those of the real-time answers, so the masks cannot be shared. A
// first byte of 0x38 sets both offline and cover open, and cover open wins.
StatusReading readingFromStatusBlock(const std::array<std::uint8_t, 4>& block) {
  StatusReading r{PrinterState::Ready, ""};
  if (block[2] & 0x03) worst(r, {PrinterState::PaperLow, "paper near end"});
  if (block[0] & 0x08) worst(r, {PrinterState::Offline, "offline"});
  if (block[1] & 0x6C) worst(r, {PrinterState::Error, "error"});
  if (block[2] & 0x0C) worst(r, {PrinterState::PaperOut, "paper end"});
  if (block[0] & 0x20) worst(r, {PrinterState::CoverOpen, "cover open"});
  return r;
}

void StatusBytes::feed(std::string_view bytes) {
  for (char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    // This test must come first: the three bytes after a block's start belong to it whatever their
    // pattern, even one that looks like an answer. `blockFill_` survives between calls, so a block
    // may be split across reads.
    if (blockFill_ > 0) {
      block_[blockFill_++] = b;
      if (blockFill_ == block_.size()) {
        // Copied only when complete, so `reading` never sees a half-filled block.
        lastBlock_ = block_;
        blockFill_ = 0;
      }
    } else if (isStatusAnswer(b)) {
      // Only the first answer to each query counts: a printer repeating its status byte
      // for the whole of a long job costs nothing.
      if (answers_.size() < kQueriesAsked) answers_.push_back(b);
    } else if (isStatusBlockStart(b)) {
      block_[0] = b;
      blockFill_ = 1;
    }
  }
}

std::optional<StatusReading> StatusBytes::reading() const {
  // The answers are told apart by position alone. With fewer than three, they are ignored and the
  // block decides.
  if (answers_.size() >= 3) return readingFromAnswers(answers_[0], answers_[1], answers_[2]);
  if (lastBlock_) return readingFromStatusBlock(*lastBlock_);
  return std::nullopt;
}

StatusReading readingFromCups(int printerState, const std::vector<std::string>& reasons) {
  StatusReading r{PrinterState::Ready, ""};
  for (std::string reason : reasons) {
    for (std::string_view suffix : {"-report", "-warning", "-error"}) {
      // At most one suffix is cut, so "media-empty-error" becomes "media-empty"; keywords matching
      // no branch below change nothing.
      if (reason.size() > suffix.size() && reason.ends_with(suffix)) {
        reason.resize(reason.size() - suffix.size());
        break;
      }
    }
    if (reason == "media-empty" || reason == "media-needed") {
      worst(r, {PrinterState::PaperOut, reason});
    } else if (reason == "media-low") {
      worst(r, {PrinterState::PaperLow, reason});
    } else if (reason == "cover-open" || reason == "door-open" || reason == "interlock-open") {
      worst(r, {PrinterState::CoverOpen, reason});
    } else if (reason == "offline" || reason == "shutdown" || reason == "timed-out") {
      worst(r, {PrinterState::Offline, reason});
    } else if (reason == "media-jam" || reason == "marker-supply-empty" || reason == "output-area-full") {
      worst(r, {PrinterState::Error, reason});
    }
  }
  // A stopped queue keeps its jobs until someone resumes it: nothing comes out.
  if (printerState == 5) worst(r, {PrinterState::Offline, "queue stopped"});
  return r;
}

namespace {
// PRINTER_INFO_2 Status bits (winspool.h).
constexpr std::uint32_t kPaused = 0x1, kError = 0x2, kPaperJam = 0x8, kPaperOut = 0x10, kPaperProblem = 0x40,
                        kOffline = 0x80, kNotAvailable = 0x1000, kUserIntervention = 0x100000, kDoorOpen = 0x400000;
}  // namespace

// Zero gives `Ready`. With 0x90, offline is noted first and then replaced by "paper out"; with
// 0x81, "queue paused" stays because "offline" only ties.
StatusReading readingFromWindowsStatus(std::uint32_t status) {
  StatusReading r{PrinterState::Ready, ""};
  if (status & kPaused) worst(r, {PrinterState::Offline, "queue paused"});
  if (status & kNotAvailable) worst(r, {PrinterState::Offline, "not available"});
  if (status & kOffline) worst(r, {PrinterState::Offline, "offline"});
  if (status & kUserIntervention) worst(r, {PrinterState::Error, "needs attention"});
  if (status & kError) worst(r, {PrinterState::Error, "error"});
  if (status & kPaperJam) worst(r, {PrinterState::Error, "paper jam"});
  if (status & kPaperOut) worst(r, {PrinterState::PaperOut, "paper out"});
  if (status & kPaperProblem) worst(r, {PrinterState::PaperOut, "paper problem"});
  if (status & kDoorOpen) worst(r, {PrinterState::CoverOpen, "door open"});
  return r;
}

}  // namespace brivex::printer
