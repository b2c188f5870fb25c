/*
 * Claims the port for this socket alone, through an option type built here because Asio has no
 * public one.
 */
#include <winsock2.h>

#include <boost/asio/detail/socket_option.hpp>

#include "http/listener_options.hpp"

namespace brivex::http {

void setListenerOptions(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
  using ExclusiveAddressUse = boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
  acceptor.set_option(ExclusiveAddressUse(true), ec);
}

}  // namespace brivex::http
