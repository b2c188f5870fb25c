#pragma once
// How much of what was written to a TCP socket the peer has not taken yet. A write that
// completes has only handed the bytes to this machine's kernel; a printer with a full
// buffer or hung firmware takes none of them, and they die with the connection later.
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <optional>

namespace brivex::printer {

/// Bytes written to `socket` that the peer has not acknowledged yet (sent and unanswered,
/// or still waiting in the send queue); none when the system cannot tell.
/// Implemented per system: send_queue_linux.cpp, send_queue_win.cpp.
std::optional<std::size_t> unacknowledgedBytes(boost::asio::ip::tcp::socket& socket, std::size_t written);

}  // namespace brivex::printer
