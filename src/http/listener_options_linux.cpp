/*
 * Lets the listener bind while old connections on its port are in TIME_WAIT.
 */
#include "http/listener_options.hpp"

namespace brivex::http {

void setListenerOptions(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
  acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
}

}  // namespace brivex::http
