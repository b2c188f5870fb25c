#pragma once
// Waiting for a state that no event announces.
#include <chrono>
#include <thread>

namespace brivex::test {

/// Checks `condition` every few milliseconds until it holds or `timeout` passes; true
/// when it held. For states that nothing signals: where a component offers an event, a
/// channel or a condition to wait on, wait on that instead.
template <class F>
bool waitUntil(F condition, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace brivex::test
