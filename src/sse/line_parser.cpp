/*
 * Cuts stream bytes into lines and folds the lines into events. `feed` keeps an unfinished line in
 * `line_` until its line feed arrives; `handleLine` then updates `type_` and `data_` or, at an
 * empty line, hands them to `onEvent_`. Breaking either limit goes through `dropEvent`, after
 * which lines are ignored until the empty line that ends the event.
 */
#include "sse/line_parser.hpp"

#include "common/strings.hpp"

namespace brivex::sse {

LineParser::LineParser(EventHandler onEvent, DropHandler onDrop, StreamLimits limits)
    : onEvent_(std::move(onEvent)), onDrop_(std::move(onDrop)), limits_(limits) {}

void LineParser::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    auto lf = bytes.find('\n');
    std::string_view piece = bytes.substr(0, lf);
    bool complete = lf != std::string_view::npos;
    bytes = complete ? bytes.substr(lf + 1) : std::string_view();

    if (skippingLine_) {
      if (complete) skippingLine_ = false;
      continue;
    }
    if (line_.size() + piece.size() > limits_.maxLineBytes) {
      // The line is cut here and never seen whole; the event it belongs to cannot be trusted.
      line_.clear();
      line_.shrink_to_fit();
      // With the line feed already in this piece, nothing is left to skip.
      skippingLine_ = !complete;
      dropEvent("line longer than " + std::to_string(limits_.maxLineBytes) + " bytes");
      continue;
    }
    if (!complete) {
      line_.append(piece);
      continue;
    }
    if (line_.empty()) {
      handleLine(piece);
    } else {
      line_.append(piece);
      handleLine(line_);
      line_.clear();
    }
  }
}

void LineParser::reset() {
  line_.clear();
  skippingLine_ = false;
  eventDropped_ = false;
  type_.clear();
  data_.clear();
}

void LineParser::dropEvent(std::string_view reason) {
  if (!eventDropped_ && onDrop_) onDrop_(reason);
  eventDropped_ = true;
  data_.clear();
  data_.shrink_to_fit();
}

void LineParser::handleLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);

  if (line.empty()) {
    if (eventDropped_) {
      eventDropped_ = false;
      // The type goes too, or the next event without one would inherit it.
      type_.clear();
      return;
    }
    if (data_.empty()) return;
    // The handler gets views into buffers cleared right after, so it must copy what it keeps.
    onEvent_(type_, data_);
    data_.clear();
    type_.clear();
    return;
  }
  if (eventDropped_) return;
  if (startsWith(line, "event:")) {
    type_.assign(trimSpace(line.substr(6)));
  } else if (startsWith(line, "data:")) {
    std::string_view value = trimSpace(line.substr(5));
    // Tested before appending: with a limit of 10 and 8 bytes held, 2 more fit, 3 drop the event.
    if (data_.size() + value.size() > limits_.maxDataBytes) {
      dropEvent("event data longer than " + std::to_string(limits_.maxDataBytes) + " bytes");
      return;
    }
    data_.append(value);
  }
}

}  // namespace brivex::sse
