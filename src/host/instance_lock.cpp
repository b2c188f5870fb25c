/*
 * Moves and frees the lock handle so that one object at a time owns it, and words the message for
 * a held lock.
 */
#include "host/instance_lock.hpp"

#include <utility>

namespace brivex::host {

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    // Overwriting the handle without closing it would leave its lock held.
    release();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

InstanceLock::~InstanceLock() { release(); }

std::string lockHeldMessage(const std::string& dir, const std::string& owner) {
  return "another Brivex Printer agent is using " + dir + " (process " + (owner.empty() ? "unknown" : owner) + ")";
}

}  // namespace brivex::host
