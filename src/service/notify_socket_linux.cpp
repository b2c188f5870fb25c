#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "service/notify_socket.hpp"

namespace brivex::service {

NotifySocket::NotifySocket(std::string address) : address_(std::move(address)) {}

NotifySocket NotifySocket::fromEnvironment() {
  const char* address = std::getenv("NOTIFY_SOCKET");
  return NotifySocket(address != nullptr ? address : "");
}

Result<void> NotifySocket::notify(std::string_view state) const {
  if (address_.empty()) return {};
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  bool abstract = address_[0] == '@';
  if (!abstract && address_[0] != '/') {
    return fail("notification socket \"" + address_ + "\" is neither an absolute path nor an abstract name");
  }
  // A path needs room for its terminating zero; an abstract name is counted exactly.
  if (address_.size() + (abstract ? 0 : 1) > sizeof(addr.sun_path)) {
    return fail("notification socket \"" + address_ + "\" is too long");
  }
  std::memcpy(addr.sun_path, address_.data(), address_.size());
  if (abstract) addr.sun_path[0] = '\0';
  auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address_.size() + (abstract ? 0 : 1));

  // A socket per message: the agent sends two in its life, and nothing stays open for
  // child processes to inherit.
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(Error::wrap("socket", Error::fromErrno()));
  ssize_t sent =
      ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr), length);
  Result<void> result;
  if (sent < 0) {
    Error cause = Error::fromErrno();
    result = fail(Error::wrap("send to " + address_, std::move(cause)));
  } else if (static_cast<std::size_t>(sent) != state.size()) {
    result = fail("send to " + address_ + ": datagram cut short");
  }
  ::close(fd);
  return result;
}

}  // namespace brivex::service
