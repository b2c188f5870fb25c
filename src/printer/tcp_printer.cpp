#include "printer/tcp_printer.hpp"

// Asio's atomic fences are a known gap of ThreadSanitizer; every handler here runs on
// the thread that runs its own context.
#if defined(__SANITIZE_THREAD__)
#pragma GCC diagnostic ignored "-Wtsan"
#endif

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <exception>
#include <optional>

#include "printer/network_id.hpp"

namespace brivex::printer {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using Millis = std::chrono::milliseconds;

constexpr auto asTuple = asio::as_tuple(asio::use_awaitable);

Error timeoutError(const std::string& what) {
  return Error(what + ": i/o timeout", make_error_code(std::errc::timed_out));
}

/// The endpoint of an IP literal and port; names are refused rather than resolved.
Result<tcp::endpoint> endpointOf(const std::string& ip, std::int64_t port) {
  const std::string what = "dial tcp " + joinHostPort(ip, port);
  if (port < 0 || port > 65535)
    return fail(Error(what + ": invalid port", make_error_code(std::errc::invalid_argument)));
  boost::system::error_code ec;
  auto address = asio::ip::make_address(ip, ec);
  if (ec) {
    return fail(Error(what + ": not an IP address (host names are not looked up)",
                      make_error_code(std::errc::invalid_argument)));
  }
  return tcp::endpoint(address, static_cast<std::uint16_t>(port));
}

/// Connects `socket`, giving up after `timeout`. Empty on success.
asio::awaitable<std::error_code> connectWithin(tcp::socket& socket, tcp::endpoint endpoint, Millis timeout) {
  asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
  auto done = co_await (socket.async_connect(endpoint, asTuple) || timer.async_wait(asTuple));
  if (done.index() == 1) co_return make_error_code(std::errc::timed_out);
  auto [ec] = std::get<0>(done);
  co_return ec;
}

asio::awaitable<Result<void>> sendJob(tcp::endpoint endpoint, std::string_view data, Millis connectTimeout,
                                      Millis writeTimeout) {
  const std::string address = joinHostPort(endpoint.address().to_string(), endpoint.port());
  tcp::socket socket(co_await asio::this_coro::executor);
  if (auto ec = co_await connectWithin(socket, endpoint, connectTimeout)) {
    Error cause = ec == std::errc::timed_out ? timeoutError("dial tcp " + address)
                                             : Error("dial tcp " + address + ": " + ec.message(), ec);
    co_return fail(Error::wrap("failed to connect to printer", std::move(cause)));
  }
  // The deadline counts from here, once for the whole job.
  asio::steady_timer deadline(co_await asio::this_coro::executor, writeTimeout);
  auto done = co_await (asio::async_write(socket, asio::buffer(data.data(), data.size()), asTuple) ||
                        deadline.async_wait(asTuple));
  if (done.index() == 1)
    co_return fail(Error::wrap("failed to send data to printer", timeoutError("write tcp " + address)));
  auto [ec, written] = std::get<0>(done);
  if (ec) {
    co_return fail(
        Error::wrap("failed to send data to printer", Error("write tcp " + address + ": " + ec.message(), ec)));
  }
  boost::system::error_code ignored;
  socket.close(ignored);
  co_return Result<void>{};
}

asio::awaitable<void> probe(tcp::endpoint endpoint, std::string ip, Millis timeout, std::vector<std::string>& found) {
  tcp::socket socket(co_await asio::this_coro::executor);
  if (!co_await connectWithin(socket, endpoint, timeout)) found.push_back(std::move(ip));
}

/// Runs `task` to its end on a context of its own, on this thread.
template <class T>
T runHere(asio::io_context& context, asio::awaitable<T> task) {
  std::optional<T> out;
  asio::co_spawn(context, std::move(task), [&](std::exception_ptr e, T value) {
    if (e) std::rethrow_exception(e);
    out.emplace(std::move(value));
  });
  context.run();
  return std::move(*out);
}

}  // namespace

Result<void> sendToNetworkPrinter(const std::string& ip, std::int64_t port, std::string_view data,
                                  Millis connectTimeout, Millis writeTimeout) {
  auto endpoint = endpointOf(ip, port);
  if (!endpoint) return fail(Error::wrap("failed to connect to printer", endpoint.error()));
  asio::io_context context(1);
  return runHere(context, sendJob(*endpoint, data, connectTimeout, writeTimeout));
}

bool canConnect(const std::string& ip, std::int64_t port, Millis timeout) {
  return !probeAll({ip}, port, timeout).empty();
}

std::vector<std::string> probeAll(const std::vector<std::string>& ips, std::int64_t port, Millis timeout) {
  std::vector<std::string> found;
  asio::io_context context(1);
  for (const auto& ip : ips) {
    auto endpoint = endpointOf(ip, port);
    if (!endpoint) continue;
    asio::co_spawn(context, probe(*endpoint, ip, timeout, found), [](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
    });
  }
  context.run();
  return found;
}

}  // namespace brivex::printer
