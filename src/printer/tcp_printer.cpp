#include "printer/tcp_printer.hpp"

// Asio's atomic fences are a known gap of ThreadSanitizer; every handler here runs on
// the thread that runs its own context.
#if defined(__SANITIZE_THREAD__)
#pragma GCC diagnostic ignored "-Wtsan"
#endif

#include <algorithm>
#include <array>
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
#include "printer/send_queue.hpp"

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

/// What the system says about a socket error, as a clause of a longer message: "connection
/// reset by peer", "broken pipe".
std::string causeText(const std::error_code& ec) {
  std::string text = ec.message();
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || !(text[1] >= 'A' && text[1] <= 'Z'))) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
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

/// Connects to the printer: "failed to connect to printer: dial tcp <address>: <cause>".
asio::awaitable<Result<void>> connectPrinter(tcp::socket& socket, tcp::endpoint endpoint, Millis timeout) {
  if (auto ec = co_await connectWithin(socket, endpoint, timeout)) {
    const std::string address = joinHostPort(endpoint.address().to_string(), endpoint.port());
    Error cause = ec == std::errc::timed_out ? timeoutError("dial tcp " + address)
                                             : Error("dial tcp " + address + ": " + causeText(ec), ec);
    co_return fail(
        Error::wrap("failed to connect to printer", std::move(cause), make_error_code(errc::printer_unreachable)));
  }
  co_return Result<void>{};
}

/// Everything the printer sends while a job is under way, read as it comes so that
/// nothing is left unread on the socket: status answers and blocks are kept, the rest is
/// passed over. `changed` is cancelled at every arrival and at the end, to wake a waiter.
struct JobReader {
  explicit JobReader(const asio::any_io_executor& executor) : changed(executor) {}
  StatusBytes bytes;
  bool ended = false;
  std::error_code error;  // why reading ended, other than the printer closing
  asio::steady_timer changed;
};

/// How far the printer took a job's bytes.
struct Taken {
  /// Bytes it did not acknowledge (0 when it took all, or when the system cannot tell).
  std::size_t left = 0;
  /// Why it stopped taking them before the deadline: it reset or closed the connection.
  std::optional<Error> ended;
};

/// Waits until the peer has acknowledged every one of the `written` bytes, the deadline
/// expires, or the printer ends the connection (a reset, or a close with bytes not taken):
/// that is known at once, not at the deadline. The system gives no signal for the
/// acknowledgements, so they are asked for at once, then after 0.2 ms, doubling up to
/// 50 ms, and whenever the printer sends something.
asio::awaitable<Taken> waitUntilTaken(tcp::socket& socket, std::size_t written, asio::steady_timer& deadline,
                                      JobReader& reader, const std::string& address) {
  std::chrono::microseconds interval(200);
  for (;;) {
    auto left = unacknowledgedBytes(socket, written);
    if (!left || *left == 0) co_return Taken{};
    const std::size_t notTaken = std::min(*left, written);
    if (reader.ended) {
      // A reset (power cut, firmware reset) or a close before the last byte: the rest
      // will never be taken.
      Error cause = reader.error ? Error("read tcp " + address + ": " + causeText(reader.error), reader.error)
                                 : Error("read tcp " + address + ": connection closed by the printer",
                                         make_error_code(std::errc::connection_aborted));
      co_return Taken{notTaken, std::move(cause)};
    }
    const auto now = asio::steady_timer::clock_type::now();
    if (now >= deadline.expiry()) co_return Taken{notTaken, std::nullopt};
    reader.changed.expires_at(std::min(deadline.expiry(), now + interval));
    co_await reader.changed.async_wait(asTuple);
    interval = std::min<std::chrono::microseconds>(interval * 2, std::chrono::milliseconds(50));
  }
}

/// " (the printer took N of M bytes)", when the system can tell what the peer took.
std::string tookText(tcp::socket& socket, std::size_t written, std::size_t size) {
  auto left = unacknowledgedBytes(socket, written);
  if (!left) return {};
  const std::size_t took = written - std::min(*left, written);
  return " (the printer took " + std::to_string(took) + " of " + std::to_string(size) + " bytes)";
}

asio::awaitable<void> readWhileSending(tcp::socket& socket, JobReader& reader) {
  std::array<char, 512> buffer;
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer), asTuple);
    if (n > 0) reader.bytes.feed(std::string_view(buffer.data(), n));
    if (ec) {
      if (ec != asio::error::eof) reader.error = ec;
      reader.ended = true;
    }
    reader.changed.cancel();
    if (ec) co_return;
  }
}

/// Waits until `done` holds or `until` passes; true when it holds.
template <class Done>
asio::awaitable<bool> waitFor(JobReader& reader, asio::steady_timer::time_point until, Done done) {
  while (!done()) {
    if (asio::steady_timer::clock_type::now() >= until) co_return false;
    reader.changed.expires_at(until);
    co_await reader.changed.async_wait(asTuple);
  }
  co_return true;
}

/// Closes the socket when it goes out of scope, which ends the reading side.
struct CloseAtExit {
  tcp::socket& socket;
  ~CloseAtExit() {
    boost::system::error_code ignored;
    socket.close(ignored);
  }
};

/// Sends the three status queries (the write within `deadline`) and waits up to `wait`
/// for their answers, which `readWhileSending` reads. Empty on success: `answered` tells
/// whether all three came; else the write's error.
asio::awaitable<std::optional<Error>> askStatus(tcp::socket& socket, JobReader& reader, const std::string& address,
                                                asio::steady_timer& deadline, Millis wait, bool& answered) {
  auto asked =
      co_await (asio::async_write(socket, asio::buffer(kStatusQueries), asTuple) || deadline.async_wait(asTuple));
  if (asked.index() == 1) co_return timeoutError("write tcp " + address);
  if (auto [ec, n] = std::get<0>(asked); ec) co_return Error("write tcp " + address + ": " + causeText(ec), ec);
  const auto until = asio::steady_timer::clock_type::now() + wait;
  co_await waitFor(reader, until, [&] { return reader.bytes.answers().size() >= 3 || reader.ended; });
  answered = reader.bytes.answers().size() >= 3;
  co_return std::nullopt;
}

/// The sending side of a job, beside `readWhileSending`. Closes the socket on every way
/// out, which ends the reading side.
asio::awaitable<Result<void>> sendSide(tcp::socket& socket, JobReader& reader, const std::string& address,
                                       std::string_view data, Millis writeTimeout, Millis drainTimeout,
                                       NetworkJobStatus* status) {
  CloseAtExit closeAtExit{socket};
  auto sendFailed = [&](Error cause) { return fail(Error::wrap("failed to send data to printer", std::move(cause))); };

  // The deadline counts from here, once for the whole job.
  asio::steady_timer deadline(co_await asio::this_coro::executor, writeTimeout);
  if (status && status->queryFirst.count() > 0) {
    // The job follows the queries' small segment at once, without waiting for its ACK.
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    if (auto failed = co_await askStatus(socket, reader, address, deadline, status->queryFirst, status->answered)) {
      co_return sendFailed(std::move(*failed));
    }
    if (status->answered) {
      status->reading = reader.bytes.reading();
      if (cannotPrint(status->reading->state)) {
        const std::string said = std::string(stateName(status->reading->state)) +
                                 (status->reading->detail.empty() ? "" : " (" + status->reading->detail + ")");
        co_return fail(Error("printer cannot print: " + said, make_error_code(errc::printer_not_ready)));
      }
    }
  }
  auto done = co_await (asio::async_write(socket, asio::buffer(data.data(), data.size()), asTuple) ||
                        deadline.async_wait(asTuple));
  if (done.index() == 1) co_return sendFailed(timeoutError("write tcp " + address));
  auto [ec, written] = std::get<0>(done);
  if (ec) {
    // The printer reset the connection while the job went out. The reading side may
    // have heard it first, and the write then only says "broken pipe": say "reset".
    const bool heardReset = reader.error && (ec == asio::error::broken_pipe || ec == asio::error::connection_reset);
    Error cause = heardReset ? Error("write tcp " + address + ": " + causeText(reader.error), reader.error)
                             : Error("write tcp " + address + ": " + causeText(ec), ec);
    co_return sendFailed(Error(cause.message() + tookText(socket, written, data.size()), cause.code()));
  }
  // The write is done once this machine's kernel holds the bytes; the job is sent once the
  // printer has taken them, within the same deadline.
  auto taken = co_await waitUntilTaken(socket, data.size(), deadline, reader, address);
  if (taken.ended) {
    co_return sendFailed(Error(taken.ended->message() + " (the printer took " +
                                   std::to_string(data.size() - taken.left) + " of " + std::to_string(data.size()) +
                                   " bytes)",
                               taken.ended->code()));
  }
  if (taken.left > 0) {
    co_return sendFailed(Error("the printer took " + std::to_string(data.size() - taken.left) + " of " +
                                   std::to_string(data.size()) + " bytes",
                               make_error_code(std::errc::timed_out)));
  }
  // The end of the job: nothing more to send, then whatever the printer still sends is
  // read until it closes (or `drainTimeout`). Closing with unread bytes would make the
  // system reset the connection and throw away the end of the job still on its way. A
  // printer that keeps the connection open has every byte and counts as done.
  boost::system::error_code shutdownError;
  socket.shutdown(tcp::socket::shutdown_send, shutdownError);
  if (shutdownError)
    co_return sendFailed(Error("read tcp " + address + ": " + causeText(shutdownError), shutdownError));
  co_await waitFor(reader, asio::steady_timer::clock_type::now() + drainTimeout, [&] { return reader.ended; });
  if (reader.error) co_return sendFailed(Error("read tcp " + address + ": " + causeText(reader.error), reader.error));
  co_return Result<void>{};
}

asio::awaitable<Result<void>> sendJob(tcp::endpoint endpoint, std::string_view data, Millis connectTimeout,
                                      Millis writeTimeout, Millis drainTimeout, NetworkJobStatus* status) {
  const std::string address = joinHostPort(endpoint.address().to_string(), endpoint.port());
  tcp::socket socket(co_await asio::this_coro::executor);
  if (auto connected = co_await connectPrinter(socket, endpoint, connectTimeout); !connected) {
    co_return fail(connected.error());
  }
  JobReader reader(co_await asio::this_coro::executor);
  auto sent = co_await (sendSide(socket, reader, address, data, writeTimeout, drainTimeout, status) &&
                        readWhileSending(socket, reader));
  // What the printer said during the job, when the query before it did not already say it.
  if (status && !status->reading) status->reading = reader.bytes.reading();
  co_return sent;
}

/// The asking side of a probe, beside `readWhileSending`: the queries alone, their answers
/// awaited for `answerTimeout`; then the socket is closed. A query that cannot be written
/// is a query without answers.
asio::awaitable<void> probeSide(tcp::socket& socket, JobReader& reader, const std::string& address,
                                Millis answerTimeout, bool& answered) {
  CloseAtExit closeAtExit{socket};
  asio::steady_timer deadline(co_await asio::this_coro::executor, answerTimeout);
  co_await askStatus(socket, reader, address, deadline, answerTimeout, answered);
}

/// The status queries alone on a connection of their own, and the answers read back.
asio::awaitable<Result<StatusReading>> queryStatus(tcp::endpoint endpoint, Millis connectTimeout,
                                                   Millis answerTimeout) {
  const std::string address = joinHostPort(endpoint.address().to_string(), endpoint.port());
  tcp::socket socket(co_await asio::this_coro::executor);
  if (auto connected = co_await connectPrinter(socket, endpoint, connectTimeout); !connected) {
    co_return fail(connected.error());
  }
  JobReader reader(co_await asio::this_coro::executor);
  bool answered = false;
  co_await (probeSide(socket, reader, address, answerTimeout, answered) && readWhileSending(socket, reader));
  if (!answered) co_return StatusReading{PrinterState::Unknown, "no answer to the status query"};
  co_return *reader.bytes.reading();
}

/// One of the scan's workers: probes the next address not yet taken until none is left,
/// so no more sockets are open than there are workers.
asio::awaitable<void> probeWorker(const std::vector<tcp::endpoint>& endpoints, const std::vector<std::string>& ips,
                                  std::size_t& next, Millis timeout, std::vector<std::string>& found) {
  while (next < endpoints.size()) {
    const std::size_t i = next++;
    tcp::socket socket(co_await asio::this_coro::executor);
    if (!co_await connectWithin(socket, endpoints[i], timeout)) found.push_back(ips[i]);
  }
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
                                  Millis connectTimeout, Millis writeTimeout, Millis drainTimeout,
                                  NetworkJobStatus* status) {
  auto endpoint = endpointOf(ip, port);
  if (!endpoint) return fail(Error::wrap("failed to connect to printer", endpoint.error()));
  asio::io_context context(1);
  return runHere(context, sendJob(*endpoint, data, connectTimeout, writeTimeout, drainTimeout, status));
}

Result<StatusReading> queryNetworkStatus(const std::string& ip, std::int64_t port, Millis connectTimeout,
                                         Millis answerTimeout) {
  auto endpoint = endpointOf(ip, port);
  if (!endpoint) return fail(Error::wrap("failed to connect to printer", endpoint.error()));
  asio::io_context context(1);
  return runHere(context, queryStatus(*endpoint, connectTimeout, answerTimeout));
}

bool canConnect(const std::string& ip, std::int64_t port, Millis timeout) {
  return !probeAll({ip}, port, timeout).empty();
}

std::vector<std::string> probeAll(const std::vector<std::string>& ips, std::int64_t port, Millis timeout,
                                  std::size_t inFlight) {
  std::vector<tcp::endpoint> endpoints;
  std::vector<std::string> valid;
  for (const auto& ip : ips) {
    if (auto endpoint = endpointOf(ip, port)) {
      endpoints.push_back(*endpoint);
      valid.push_back(ip);
    }
  }
  std::vector<std::string> found;
  std::size_t next = 0;
  asio::io_context context(1);
  const std::size_t workers = std::min(std::max<std::size_t>(inFlight, 1), endpoints.size());
  for (std::size_t w = 0; w < workers; ++w) {
    asio::co_spawn(context, probeWorker(endpoints, valid, next, timeout, found), [](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
    });
  }
  context.run();
  return found;
}

}  // namespace brivex::printer
