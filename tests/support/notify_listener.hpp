#pragma once
// A Unix datagram socket standing in for systemd's notification socket: receives the
// sd_notify datagrams and, as systemd does, the sender's process id with each.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

namespace brivex::test {

class NotifyListener {
 public:
  /// One datagram and the process id of its sender (in this process's PID namespace).
  struct Message {
    std::string text;
    pid_t sender = 0;
  };

  /// Binds `address`: a file system path, or "@name" for the abstract name "name".
  explicit NotifyListener(const std::string& address);
  ~NotifyListener();
  NotifyListener(const NotifyListener&) = delete;
  NotifyListener& operator=(const NotifyListener&) = delete;

  bool bound() const { return bound_; }
  /// The next datagram, or none within `timeout`.
  std::optional<Message> receive(std::chrono::milliseconds timeout);

 private:
  int fd_ = -1;
  bool bound_ = false;
};

}  // namespace brivex::test
