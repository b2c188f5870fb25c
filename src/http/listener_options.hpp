#pragma once
// The socket options of a listening socket, set between open and bind. They differ by
// system: what lets a restarted agent take its port back at once on Linux lets a
// second program share the port on Windows.
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace brivex::http {

/// Makes `acceptor` (open, not yet bound) the only listener on its address and port
/// while still binding at once after an earlier listener closed: on Linux
/// SO_REUSEADDR (which there never lets two sockets listen on one port); on Windows
/// SO_EXCLUSIVEADDRUSE and not SO_REUSEADDR (which there would). `ec` reports a refused
/// option.
void setListenerOptions(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec);

}  // namespace brivex::http
