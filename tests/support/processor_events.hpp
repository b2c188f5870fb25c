#pragma once
// Reading the order processor's events in tests: everything up to a given event.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/channel.hpp"
#include "order/processor_event.hpp"

namespace brivex::test {

/// The events received up to and including the `count`-th of type `type` (waiting up to
/// `timeout` in all); a test failure when it does not come.
inline std::vector<order::ProcessorEvent> eventsUntil(Channel<order::ProcessorEvent>& events, const std::string& type,
                                                      int count = 1,
                                                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  std::vector<order::ProcessorEvent> seen;
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (auto e = events.receiveFor(std::chrono::milliseconds(20))) {
      seen.push_back(*e);
      if (e->Type == type && --count == 0) return seen;
    }
  }
  ADD_FAILURE() << "no " << type << " event";
  return seen;
}

}  // namespace brivex::test
