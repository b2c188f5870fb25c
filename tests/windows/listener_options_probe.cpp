// Run under Wine by the Windows tests: opens a listening socket on 127.0.0.1 the way
// the agent's HTTP server does (setListenerOptions between open and bind) and prints
// what the socket itself reports for the two address-sharing options, as
// "SO_EXCLUSIVEADDRUSE=<0|1> SO_REUSEADDR=<0|1>". Exit status 1 when any step fails.
#include <winsock2.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdio>

#include "http/listener_options.hpp"

namespace {

int optionValue(SOCKET s, int option) {
  BOOL value = FALSE;
  int size = sizeof value;
  if (::getsockopt(s, SOL_SOCKET, option, reinterpret_cast<char*>(&value), &size) != 0) return -1;
  return value ? 1 : 0;
}

}  // namespace

int main() {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io);
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) brivex::http::setListenerOptions(acceptor, ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::fprintf(stderr, "listener: %s\n", ec.message().c_str());
    return 1;
  }
  const SOCKET s = acceptor.native_handle();
  const int exclusive = optionValue(s, SO_EXCLUSIVEADDRUSE);
  const int reuse = optionValue(s, SO_REUSEADDR);
  if (exclusive < 0 || reuse < 0) {
    std::fprintf(stderr, "getsockopt: error %d\n", ::WSAGetLastError());
    return 1;
  }
  std::printf("SO_EXCLUSIVEADDRUSE=%d SO_REUSEADDR=%d\n", exclusive, reuse);
  return 0;
}
