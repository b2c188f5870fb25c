#pragma once
// Parsing of the order stream's server-sent-events text into events. Pure: bytes in,
// events out, no I/O and no clock.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace brivex::sse {

/// Bounds on what one event may hold, so that a broken or hostile stream cannot make
/// the agent buffer without end. Real order events are a few kilobytes; a list of
/// orders a few hundred.
struct StreamLimits {
  /// Longest line kept, line feed excluded. A longer line is skipped to its line feed
  /// and the event it belongs to is dropped.
  std::size_t maxLineBytes = 1024 * 1024;
  /// Most data one event may collect over all its data lines; beyond it the event is
  /// dropped.
  std::size_t maxDataBytes = 1024 * 1024;
};

/// Turns stream bytes into events, one line at a time:
/// - a line ends at a line feed; every carriage return and line feed at its end is removed;
/// - "event:" sets the event type (rest of the line, white space trimmed);
/// - "data:" appends the rest of the line, trimmed, to the event's data with nothing
///   in between;
/// - an empty line dispatches the event when its data is not empty, then clears data
///   and type; with empty data it does nothing and the type stays for the next event;
/// - every other line (comments, id, retry, other fields) is ignored.
/// Bytes may arrive split anywhere.
class LineParser {
 public:
  /// One complete event; `type` is empty when the stream named none.
  using EventHandler = std::function<void(std::string_view type, std::string_view data)>;
  /// An event dropped for breaking a limit; `reason` says which.
  using DropHandler = std::function<void(std::string_view reason)>;

  explicit LineParser(EventHandler onEvent, DropHandler onDrop = {}, StreamLimits limits = {});

  /// Parses the next bytes of the stream.
  void feed(std::string_view bytes);

  /// Forgets a partly read line and a partly collected event (the stream ended).
  void reset();

  /// Bytes held for the current line and event; never more than the two limits allow.
  std::size_t bufferedBytes() const { return line_.size() + data_.size() + type_.size(); }

 private:
  void handleLine(std::string_view line);
  void dropEvent(std::string_view reason);

  EventHandler onEvent_;
  DropHandler onDrop_;
  StreamLimits limits_;
  std::string line_;
  /// The current line passed the limit: bytes up to the next line feed are skipped.
  bool skippingLine_ = false;
  /// The current event broke a limit: its remaining lines are ignored up to the empty line.
  bool eventDropped_ = false;
  std::string type_;
  std::string data_;
};

}  // namespace brivex::sse
