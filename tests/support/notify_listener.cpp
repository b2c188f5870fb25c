/*
 * Binds a Unix datagram socket, then reads one datagram per call and pairs its text with the
 * process id the kernel attached; set-up failures show only in `bound_`.
 */
#include "support/notify_listener.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace brivex::test {

NotifyListener::NotifyListener(const std::string& address) {
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  bool abstract = !address.empty() && address[0] == '@';
  if (fd_ < 0 || address.empty() || address.size() + 1 > sizeof addr.sun_path) return;
  std::memcpy(addr.sun_path, address.data(), address.size());
  if (abstract) addr.sun_path[0] = '\0';
  // An abstract name's length counts no NUL, since a trailing one would become part of the name:
  // "@ab" adds 3 bytes, the path "/ab" adds 4.
  auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size() + (abstract ? 0 : 1));
  int on = 1;
  // Credentials are switched on before the bind, so no datagram can arrive without them.
  bound_ = ::setsockopt(fd_, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0 &&
           ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), length) == 0;
}

NotifyListener::~NotifyListener() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<NotifyListener::Message> NotifyListener::receive(std::chrono::milliseconds timeout) {
  pollfd p{fd_, POLLIN, 0};
  // A time-out and a poll error both end as no message.
  if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
  char buffer[4096];
  iovec io{buffer, sizeof buffer};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
  msghdr msg{};
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n = ::recvmsg(fd_, &msg, 0);
  if (n < 0) return std::nullopt;
  // The sender stays 0 unless credentials came along.
  Message out{std::string(buffer, static_cast<std::size_t>(n)), 0};
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
      ucred cred{};
      std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
      out.sender = cred.pid;
    }
  }
  return out;
}

}  // namespace brivex::test
