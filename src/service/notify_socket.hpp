#pragma once
// systemd's readiness notification: one datagram of "NAME=value" lines to the Unix
// socket named in $NOTIFY_SOCKET (the sd_notify protocol, without libsystemd).
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace brivex::service {

/// The service manager's notification socket.
class NotifySocket {
 public:
  /// A socket at `address` as systemd passes it: a file system path, or "@name" for
  /// the abstract socket "name". Empty: notifications go nowhere (the unit does not ask
  /// for them).
  explicit NotifySocket(std::string address);

  /// The socket named by $NOTIFY_SOCKET (none when unset).
  static NotifySocket fromEnvironment();

  /// Sends `state` ("READY=1", "STOPPING=1", ...) as one datagram; nothing when there is
  /// no socket. An error when the address is neither a path nor an abstract name, is
  /// too long, or the datagram cannot be sent.
  Result<void> notify(std::string_view state) const;

 private:
  std::string address_;
};

}  // namespace brivex::service
