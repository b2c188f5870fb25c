/*
 * Feeds text streams to `LineParser` and compares the events and drop reasons it reports through
 * its two callbacks. One table of streams and expected events serves two tests: the first feeds
 * each stream whole, the second feeds it in pieces, so a new row is checked both ways. The
 * remaining tests cover `reset` and the limits on line length and event data, where an oversized
 * event must vanish without harming the one after it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sse/line_parser.hpp"

namespace brivex::sse {
namespace {

using Events = std::vector<std::pair<std::string, std::string>>;

struct Parsed {
  Events events;
  std::vector<std::string> drops;
};

// Feeds the chunks in order to a fresh parser, so no state passes from one call to the next. The
// callbacks receive views, which `emplace_back` copies into strings that outlive the parser.
Parsed parse(const std::vector<std::string>& chunks, StreamLimits limits = {}) {
  Parsed out;
  LineParser parser([&](std::string_view type, std::string_view data) { out.events.emplace_back(type, data); },
                    [&](std::string_view reason) { out.drops.emplace_back(reason); }, limits);
  for (const auto& c : chunks) parser.feed(c);
  return out;
}

struct Case {
  const char* name;
  // A `std::string` rather than a C string, because one row holds a zero byte and must pass its
  // length explicitly: 6 + 4 + 2 = 12 bytes.
  std::string stream;
  Events want;
};

const Case kCases[] = {
    {"typed event", "event: order\ndata: {\"a\":1}\n\n", {{"order", "{\"a\":1}"}}},
    {"untyped event", "data: {\"a\":1}\n\n", {{"", "{\"a\":1}"}}},
    {"data lines joined directly", "data: {\"a\":\ndata: 1}\n\n", {{"", "{\"a\":1}"}}},
    {"type without data carries to the next event", "event: order\n\ndata: x\n\n", {{"order", "x"}}},
    {"type reset after dispatch", "event: order\ndata: x\n\ndata: y\n\n", {{"order", "x"}, {"", "y"}}},
    {"CR LF endings", "event: order\r\ndata: x\r\n\r\n", {{"order", "x"}}},
    {"several CRs before the LF", "data: x\r\r\n\r\r\n", {{"", "x"}}},
    {"white space trimmed", "event:   order  \ndata:\t x y \t\n\n", {{"order", "x y"}}},
    {"no space after colon", "event:order\ndata:x\n\n", {{"order", "x"}}},
    {"comments, id, retry and other fields ignored",
     ": keep-alive\nid: 7\nretry: 10\nfoo: bar\ndata: x\n\n",
     {{"", "x"}}},
    {"field names are exact", "Event: order\nDATA: y\ndata : z\n event: a\ndata: x\n\n", {{"", "x"}}},
    {"empty data does not dispatch", "data:\ndata:   \n\n", {}},
    {"a line of blanks is not an empty line", "data: x\n   \ndata: y\n\n", {{"", "xy"}}},
    {"event without closing empty line is not dispatched", "data: x\n", {}},
    {"line without line feed is not processed", "data: x\n\ndata: y", {{"", "x"}}},
    {"binary bytes pass as they are",
     std::string("data: \x01\xff\x00z\n\n", 12),
     {{"", std::string("\x01\xff\x00z", 4)}}},
    {"last event name wins", "event: a\nevent: b\ndata: x\n\n", {{"b", "x"}}},
};

TEST(LineParser, ParsesTheStreamRules) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse({c.stream}).events, c.want);
  }
}

// Chunk borders carry no meaning: a cut inside a field name, or between CR and LF, must not change
// the events.
TEST(LineParser, SplitAnywhereGivesTheSameEvents) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> bytes;
    for (char ch : c.stream) bytes.emplace_back(1, ch);
    EXPECT_EQ(parse(bytes).events, c.want) << "byte by byte";
    // Both ends are included, so the first and last cuts also feed an empty chunk.
    for (std::size_t cut = 0; cut <= c.stream.size(); ++cut) {
      EXPECT_EQ(parse({c.stream.substr(0, cut), c.stream.substr(cut)}).events, c.want) << "cut at " << cut;
    }
  }
}

TEST(LineParser, ResetForgetsPartialLineAndEvent) {
  Events events;
  LineParser parser([&](std::string_view t, std::string_view d) { events.emplace_back(t, d); });
  parser.feed("event: order\ndata: first half");
  parser.reset();
  // Had the partial line survived the reset, these two line feeds would dispatch "first half"; had
  // the event name survived, "next" would arrive with type "order".
  parser.feed("\n\ndata: next\n\n");
  EXPECT_EQ(events, (Events{{"", "next"}}));
}

TEST(LineParserLimits, OverlongLineDropsItsEventOnly) {
  // The first number limits a line, the second the joined data of one event, both in bytes.
  StreamLimits limits{64, 1024};
  std::string longData(200, 'x');
  struct LimitCase {
    const char* name;
    std::vector<std::string> chunks;
  };
  const LimitCase cases[] = {
      {"in one piece", {"event: a\ndata: " + longData + "\ndata: tail\n\nevent: b\ndata: ok\n\n"}},
      {"in small pieces",
       {"event: a\nda", "ta: " + longData.substr(0, 50), longData.substr(50), "\ndata: tail\n",
        "\nevent: b\ndata: ok\n\n"}},
      {"overlong comment", {"event: a\ndata: x\n:" + longData + "\n\nevent: b\ndata: ok\n\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse(c.chunks, limits);
    EXPECT_EQ(parsed.events, (Events{{"b", "ok"}}));
    // One reason per dropped event, even when the long line spans several chunks or a valid `data:
    // tail` follows it.
    EXPECT_EQ(parsed.drops, (std::vector<std::string>{"line longer than 64 bytes"}));
  }
}

TEST(LineParserLimits, LineAtTheLimitIsKept) {
  StreamLimits limits{16, 1024};
  std::string line = "data: " + std::string(10, 'y');  // exactly 16 bytes
  auto parsed = parse({line + "\n\n"}, limits);
  EXPECT_EQ(parsed.events, (Events{{"", std::string(10, 'y')}}));
  EXPECT_TRUE(parsed.drops.empty());
}

TEST(LineParserLimits, EventDataOverTheLimitIsDropped) {
  StreamLimits limits{64, 20};
  // The first event reaches 10 + 10 = 20 bytes, still allowed, and the third line makes it 21. The
  // second event has exactly 20 and is kept.
  auto parsed = parse({"data: 0123456789\ndata: 0123456789\ndata: 0\n\ndata: 01234567890123456789\n\n"}, limits);
  EXPECT_EQ(parsed.events, (Events{{"", "01234567890123456789"}}));
  EXPECT_EQ(parsed.drops, (std::vector<std::string>{"event data longer than 20 bytes"}));
}

TEST(LineParserLimits, EndlessLineKeepsMemoryBounded) {
  StreamLimits limits{1024, 1024};
  std::size_t dropped = 0;
  std::size_t mostBuffered = 0;
  Events events;
  LineParser parser([&](std::string_view t, std::string_view d) { events.emplace_back(t, d); },
                    [&](std::string_view) { ++dropped; }, limits);
  std::string block(4096, 'z');
  parser.feed("data: ");
  for (int i = 0; i < 2000; ++i) {  // 8 MB without a line feed
    parser.feed(block);
    mostBuffered = std::max(mostBuffered, parser.bufferedBytes());
  }
  // A single block of 4096 bytes already exceeds this bound, so the parser cannot pass by holding
  // on to even one whole block.
  EXPECT_LE(mostBuffered, 2 * 1024u);
  EXPECT_EQ(dropped, 1u);
  // The first line feed ends the overlong line and the second ends its event, so parsing resumes
  // with "after".
  parser.feed("\n\ndata: after\n\n");
  EXPECT_EQ(events, (Events{{"", "after"}}));
}

}  // namespace
}  // namespace brivex::sse
