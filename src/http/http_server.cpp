/*
 * Binds listeners, accepts connections on the first event loop and spreads them over all loops,
 * each run by one thread. Listen has to come before Serve, which starts an accept loop for each
 * acceptor that exists by then and blocks until Shutdown. The mutex guards the connection set and
 * the serving and shut-down flags, and one condition variable wakes Serve, Shutdown and the
 * destructor. Work on an acceptor or connection is posted to its own executor, not done from the
 * calling thread.
 */
#include "http/http_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/logger.hpp"
#include "common/strings.hpp"
#include "http/listener_options.hpp"

namespace brivex::http {

namespace {

// Awaited operations return their error code as a value instead of throwing, so the accept loop
// can retry after a failure.
constexpr auto tuple = asio::as_tuple(asio::use_awaitable);

}  // namespace

Error serverClosedError() { return Error("http: Server closed", errc::server_closed); }

// ---- HttpServer -----------------------------------------------------------------

HttpServer::HttpServer(HttpServerOptions options, Handler handler, StreamsBody streamsBody, BodyLimitFor bodyLimitFor)
    : options_(options),
      handler_(std::move(handler)),
      streamsBody_(std::move(streamsBody)),
      bodyLimitFor_(std::move(bodyLimitFor)),
      pool_(std::max(1u, options.blockingThreads)) {
  // At least one loop is needed even when ioThreads is 0: Listen uses the first one and acceptLoop
  // divides by their number.
  for (unsigned i = 0; i < std::max(1u, options.ioThreads); ++i) {
    // A concurrency hint of 1: only this loop's own thread ever runs it.
    loops_.push_back(std::make_unique<asio::io_context>(1));
  }
}

// Does not set shutDown_, so a blocked Serve is not released here; Shutdown must have made it
// return first.
HttpServer::~HttpServer() {
  stopping_ = true;
  for (auto& acceptor : acceptors_) {
    asio::post(acceptor->get_executor(), [a = acceptor.get()] {
      boost::system::error_code ignored;
      a->close(ignored);
    });
  }
  for (auto& c : liveConnections()) asio::post(c->executor(), [c] { c->closeNow(); });
  if (!threads_.empty()) {
    // Let the closed connections unwind, so handlers blocked on them return.
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return connections_.empty(); });
  }
  // The loops still run while the pool drains, because a blocking handler may be waiting for work
  // that a loop completes.
  pool_.join();
  work_.clear();
  for (auto& loop : loops_) loop->stop();
  for (auto& t : threads_) t.join();
  // Acceptors go before the context they belong to.
  acceptors_.clear();
}

void HttpServer::registerConnection(Connection* c) {
  std::lock_guard lock(mu_);
  connections_.insert(c);
}

void HttpServer::unregisterConnection(Connection* c) {
  {
    std::lock_guard lock(mu_);
    connections_.erase(c);
  }
  changed_.notify_all();
}

void HttpServer::beginRequest() { ++activeRequests_; }

void HttpServer::endRequest() {
  --activeRequests_;
  // Only `Shutdown` waits for the count. Both atomics are sequentially consistent: when
  // this load still sees false, `Shutdown`'s own check (after it set the flag) sees the
  // decrement. Taking the lock before notifying closes the gap between its check and its wait.
  if (stopping_) {
    { std::lock_guard lock(mu_); }
    changed_.notify_all();
  }
}

std::vector<std::shared_ptr<Connection>> HttpServer::liveConnections() {
  std::vector<std::shared_ptr<Connection>> out;
  std::lock_guard lock(mu_);
  for (Connection* c : connections_) {
    // The set holds plain pointers, so a connection whose last shared_ptr is gone may still be in
    // it; lock() then gives null and it is skipped. The pointers returned keep the others alive
    // after the mutex is released.
    if (auto sp = c->weak_from_this().lock()) out.push_back(std::move(sp));
  }
  return out;
}

std::vector<std::string> HttpServer::boundAddresses() const {
  std::vector<std::string> out;
  for (const auto& a : acceptors_) {
    boost::system::error_code ec;
    auto ep = a->local_endpoint(ec);
    if (ec) continue;
    if (ep.address().is_v6()) {
      out.push_back("[" + ep.address().to_string() + "]:" + std::to_string(ep.port()));
    } else {
      out.push_back(ep.address().to_string() + ":" + std::to_string(ep.port()));
    }
  }
  return out;
}

Result<void> HttpServer::Listen(const std::string& address, std::uint16_t port) {
  auto open = [&](const asio::ip::address& ip, std::uint16_t p) -> Result<std::uint16_t> {
    tcp::endpoint endpoint(ip, p);
    auto acceptor = std::make_unique<tcp::acceptor>(*loops_.front());
    boost::system::error_code ec;
    std::string where = (ip.is_v6() ? "[" + ip.to_string() + "]" : ip.to_string()) + ":" + std::to_string(p);
    if (acceptor->open(endpoint.protocol(), ec); ec)
      return fail(Error("listen tcp " + where + ": socket: " + ec.message(), ec));
    if (setListenerOptions(*acceptor, ec); ec) {
      return fail(Error("listen tcp " + where + ": setsockopt: " + ec.message(), ec));
    }
    if (ip.is_v6()) acceptor->set_option(asio::ip::v6_only(ip.to_v6().is_loopback()), ec);
    if (acceptor->bind(endpoint, ec); ec) return fail(Error("listen tcp " + where + ": bind: " + ec.message(), ec));
    if (acceptor->listen(asio::socket_base::max_listen_connections, ec); ec) {
      return fail(Error("listen tcp " + where + ": listen: " + ec.message(), ec));
    }
    // Read back because port 0 lets the system choose; the IPv6 loopback listener is then opened
    // on that same port.
    std::uint16_t bound = acceptor->local_endpoint(ec).port();
    acceptors_.push_back(std::move(acceptor));
    return bound;
  };
  if (address.empty()) {
    auto bound = open(asio::ip::address_v4::loopback(), port);
    if (!bound) return fail(bound.error());
    boundPort_ = *bound;
    // IPv6 loopback where the machine has it; a missing ::1 is not an error.
    auto v6 = open(asio::ip::address_v6::loopback(), *bound);
    (void)v6;
    return {};
  }
  boost::system::error_code ec;
  // Only IP literals parse; a name such as "localhost" is not looked up and ends as "invalid
  // address".
  auto ip = asio::ip::make_address(address, ec);
  if (ec) return fail(Error("listen tcp " + address + ":" + std::to_string(port) + ": invalid address", ec));
  auto bound = open(ip, port);
  if (!bound) return fail(bound.error());
  boundPort_ = *bound;
  return {};
}

Result<void> HttpServer::Serve() {
  {
    std::lock_guard lock(mu_);
    if (shutDown_ || serving_) return fail(serverClosedError());
    serving_ = true;
  }
  // Without a work guard, run() would return as soon as its loop had nothing pending, ending the
  // thread before a connection reached it.
  for (auto& loop : loops_) work_.push_back(asio::make_work_guard(*loop));
  for (auto& acceptor : acceptors_) asio::co_spawn(*loops_.front(), acceptLoop(*acceptor), asio::detached);
  for (auto& loop : loops_) threads_.emplace_back([l = loop.get()] { l->run(); });
  std::unique_lock lock(mu_);
  // Returning stops no loop: the threads go on serving what remains until the destructor joins
  // them.
  changed_.wait(lock, [&] { return shutDown_; });
  return fail(serverClosedError());
}

void HttpServer::Shutdown(std::chrono::milliseconds grace) {
  auto deadline = std::chrono::steady_clock::now() + grace;
  bool wasServing;
  {
    std::lock_guard lock(mu_);
    if (shutDown_) return;
    wasServing = serving_;
    stopping_ = true;
  }
  // Before Serve no thread runs the loops, so posted closes would not execute; setting shutDown_
  // is then enough to make a later Serve fail at once.
  if (wasServing) {
    for (auto& acceptor : acceptors_) {
      asio::post(acceptor->get_executor(), [a = acceptor.get()] {
        boost::system::error_code ignored;
        a->close(ignored);
      });
    }
    for (auto& c : liveConnections()) asio::post(c->executor(), [c] { c->closeIfIdle(); });
    std::unique_lock lock(mu_);
    // The deadline counts from the start of the call. With a grace of 2 s and a request needing 5
    // s, the wait ends after 2 s and the request is left running.
    changed_.wait_until(lock, deadline, [&] { return activeRequests_ == 0; });
  }
  {
    std::lock_guard lock(mu_);
    // Set under the lock so that Serve cannot miss the wake-up between testing the flag and
    // starting to wait.
    shutDown_ = true;
  }
  changed_.notify_all();
}

asio::awaitable<void> HttpServer::acceptLoop(tcp::acceptor& acceptor) {
  auto backoff = std::chrono::milliseconds(5);
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    // Connections go to the loops in turn; each then lives on its loop alone.
    asio::io_context& loop = *loops_[nextLoop_++ % loops_.size()];
    // The new socket is tied to the chosen loop, while this coroutine resumes on the first loop.
    // All accept loops run there, so nextLoop_ needs no lock.
    auto [ec, socket] = co_await acceptor.async_accept(asio::any_io_executor(loop.get_executor()), tuple);
    // Closing the acceptor aborts a pending accept; the other two tests catch a stop that came
    // during the pause or together with a new connection, whose socket closes as it goes out of
    // scope.
    if (stopping_ || !acceptor.is_open() || ec == asio::error::operation_aborted) co_return;
    if (ec) {
      // Out of descriptors or similar: wait a little instead of spinning.
      logPrintf("HTTP accept error: %s; retrying in %s", ec.message().c_str(),
                formatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(backoff).count()).c_str());
      pause.expires_after(backoff);
      co_await pause.async_wait(tuple);
      // The waits run 5, 10, 20 and so on to 640 ms, then stay at 1000 ms until an accept
      // succeeds.
      backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
      continue;
    }
    backoff = std::chrono::milliseconds(5);
    std::size_t count;
    {
      std::lock_guard lock(mu_);
      count = connections_.size();
    }
    // At the limit the socket is closed without a reply, and accepting goes on so that later
    // clients get in once others leave.
    if (count >= options_.maxConnections) {
      boost::system::error_code ignored;
      socket.close(ignored);
      continue;
    }
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto conn = std::make_shared<Connection>(*this, std::move(socket));
    // The lambda's shared_ptr keeps the connection alive until run() ends.
    asio::co_spawn(
        conn->executor(),
        [conn]() -> asio::awaitable<void> {
          // asio::detached would drop an exception silently, so it is logged here.
          try {
            co_await conn->run();
          } catch (const std::exception& e) {
            logPrintf("HTTP connection failed: %s", e.what());
          }
        },
        asio::detached);
  }
}

}  // namespace brivex::http
