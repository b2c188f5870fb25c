#include <linux/sockios.h>
#include <sys/ioctl.h>

#include "printer/send_queue.hpp"

namespace brivex::printer {

std::optional<std::size_t> unacknowledgedBytes(boost::asio::ip::tcp::socket& socket, std::size_t) {
  // SIOCOUTQ: bytes in the send queue not yet acknowledged by the peer, unsent ones included.
  int pending = 0;
  if (::ioctl(socket.native_handle(), SIOCOUTQ, &pending) != 0 || pending < 0) return std::nullopt;
  return static_cast<std::size_t>(pending);
}

}  // namespace brivex::printer
