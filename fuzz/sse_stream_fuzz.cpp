// The order stream is read in whatever pieces the network delivers. Whatever the
// bytes and wherever they are split, the parser must hand out the same events and
// drops, keep within its limits, and each event must reach the live channel as JSON.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "fuzz_check.hpp"
#include "sse/client.hpp"
#include "sse/line_parser.hpp"

using namespace brivex;
using brivex::fuzz::check;

namespace {

// One event (type and data) or one drop (its reason in `data`).
struct Entry {
  bool dropped = false;
  std::string type;
  std::string data;
  bool operator==(const Entry&) const = default;
};

struct Outcome {
  // Events and drops in the order they came.
  std::vector<Entry> log;
  std::size_t maxBuffered = 0;

  bool operator==(const Outcome& o) const { return log == o.log; }
};

// Feeds `stream` in pieces whose sizes come from `cuts` (cycled), then the end of
// the stream.
Outcome parse(std::string_view stream, std::string_view cuts, const sse::StreamLimits& limits) {
  Outcome out;
  sse::LineParser parser(
      [&](std::string_view type, std::string_view data) {
        check(!data.empty(), "no event without data");
        check(data.size() <= limits.maxDataBytes, "event data within its limit");
        check(type.size() <= limits.maxLineBytes, "event type within the line limit");
        check(data.find('\n') == std::string_view::npos && type.find('\n') == std::string_view::npos,
              "no line feed inside an event");
        out.log.push_back({false, std::string(type), std::string(data)});
      },
      [&](std::string_view reason) {
        out.log.push_back({true, {}, std::string(reason)});
      },
      limits);
  std::size_t pos = 0;
  std::size_t cut = 0;
  while (pos < stream.size()) {
    std::size_t n = cuts.empty() ? stream.size() : 1 + static_cast<unsigned char>(cuts[cut++ % cuts.size()]) % 64;
    parser.feed(stream.substr(pos, n));
    pos += std::min(n, stream.size() - pos);
    out.maxBuffered = std::max(out.maxBuffered, parser.bufferedBytes());
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silenceLog();
  return 0;
}

// Input: one byte each for the line and data limits (small, so that inputs reach
// them), eight bytes of piece sizes, then the stream.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 10) return 0;
  sse::StreamLimits limits;
  limits.maxLineBytes = 1 + data[0] % 128;
  limits.maxDataBytes = 1 + data[1] % 256;
  std::string_view cuts(reinterpret_cast<const char*>(data + 2), 8);
  std::string_view stream(reinterpret_cast<const char*>(data + 10), size - 10);

  Outcome whole = parse(stream, {}, limits);
  Outcome pieces = parse(stream, cuts, limits);
  Outcome bytes = parse(stream, std::string_view("\0", 1), limits);
  check(whole == pieces && whole == bytes, "same events and drops wherever the stream is split");
  const std::size_t bound = 2 * limits.maxLineBytes + limits.maxDataBytes;
  check(whole.maxBuffered <= bound && pieces.maxBuffered <= bound && bytes.maxBuffered <= bound,
        "held bytes stay within the limits");

  // What the live channel sends for each event must be JSON a browser can read.
  for (const auto& entry : whole.log) {
    if (entry.dropped) continue;
    sse::Event event{entry.type.empty() ? "message" : entry.type, entry.data};
    json::Writer w;
    sse::encode(w, event);
    auto reparsed = json::parseValue(w.text());
    check(reparsed.has_value() && reparsed->is_object(), "an event encodes as a JSON object");
  }
  return 0;
}
