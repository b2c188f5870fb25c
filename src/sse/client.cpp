#include "sse/client.hpp"

#include "common/logger.hpp"
#include "common/strings.hpp"
#include "net/url.hpp"
#include "sse/stream_watchdog.hpp"

namespace brivex::sse {
namespace {

// How much of a refusal's body is read for the log line; the rest is not waited for.
constexpr std::size_t kMaxErrorBody = 64 * 1024;
// The stream is read in pieces of this size.
constexpr std::size_t kReadBuffer = 4096;
// Redirects followed within one attempt before it counts as failed.
constexpr int kMaxRedirects = 10;

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::string_view toString(ConnectionStatus status) {
  switch (status) {
    case ConnectionStatus::Disconnected:
      return "disconnected";
    case ConnectionStatus::Connecting:
      return "connecting";
    case ConnectionStatus::Connected:
      return "connected";
    case ConnectionStatus::Error:
      return "error";
  }
  return "disconnected";
}

void encode(json::Writer& w, const Event& event) {
  w.beginObject();
  w.key("type");
  w.string(event.Type);
  w.key("data");
  if (auto value = json::parseValue(event.Data)) {
    w.value(*value);
  } else {
    w.null();
  }
  w.endObject();
}

// The request carries the API key in two headers, and an HTTP client that follows a
// redirect to another host strips only Authorization; so the stream follows only redirects
// that stay on its own server (same host name and port), never from https down to plain
// http. An upgrade from http to https on the same host name may change the port.
std::string redirectRefusal(const std::string& from, const std::string& to) {
  auto a = net::parseOrigin(from);
  auto b = net::parseOrigin(to);
  if (!a || !b || (b->scheme != "http" && b->scheme != "https")) return "not the same server";
  if (a->scheme == "https" && b->scheme == "http") return "plain http after https";
  if (a->host != b->host) return "not the same server";
  bool upgrade = a->scheme == "http" && b->scheme == "https";
  if (!upgrade && a->port != b->port) return "not the same server";
  return {};
}

std::string truncateString(std::string_view s, std::size_t maxLen) {
  if (s.size() <= maxLen) return std::string(s);
  return std::string(s.substr(0, maxLen)) + "...";
}

Client::Client(std::string baseURL, ClientOptions options)
    : baseURL_(endsWith(baseURL, "/") ? baseURL.substr(0, baseURL.size() - 1) : std::move(baseURL)),
      options_(std::move(options)) {}

Client::~Client() {
  Disconnect();
  connection_.join();
}

std::unique_ptr<Client> NewClient(const std::string& baseURL, ClientOptions options) {
  return std::make_unique<Client>(baseURL, std::move(options));
}

Result<void> Client::Connect(const std::string& apiKey, const std::string& businessID) {
  std::unique_lock lock(mu_);
  apiKey_ = apiKey;
  businessID_ = businessID;
  reconnectAttempts_ = 0;
  // A run left running by a caller that skipped Disconnect is stopped by the new start:
  // it would hold its connection open beside the new one for as long as the stream lasts.
  connection_.start([this](std::stop_token stop, Generation run) { connectionLoop(stop, run); });
  return {};
}

void Client::Disconnect() {
  std::unique_lock lock(mu_);
  connection_.stop();
  connected_ = false;
  setStatusUnsafe(ConnectionStatus::Disconnected);
}

ConnectionStatus Client::Status() const {
  std::shared_lock lock(mu_);
  return status_;
}

bool Client::IsConnected() const {
  std::shared_lock lock(mu_);
  return connected_;
}

std::string Client::GetApiKey() const {
  std::shared_lock lock(mu_);
  return apiKey_;
}

std::string Client::GetBusinessID() const {
  std::shared_lock lock(mu_);
  return businessID_;
}

void Client::setStatus(Generation run, ConnectionStatus status) {
  std::unique_lock lock(mu_);
  if (!isCurrentUnsafe(run)) return;
  setStatusUnsafe(status);
}

void Client::setStatusUnsafe(ConnectionStatus status) {
  if (status == status_) return;
  status_ = status;
  // Never waits: a consumer that does not read loses changes, not the lock holder's time.
  statusCh_.trySend(status);
}

std::chrono::nanoseconds Client::calculateBackoff() const {
  std::int64_t attempts;
  {
    std::shared_lock lock(mu_);
    attempts = reconnectAttempts_;
  }
  std::chrono::nanoseconds delay = options_.baseDelay;
  for (std::int64_t i = 0; i < attempts; ++i) {
    if (delay >= options_.maxDelay / 2) return options_.maxDelay;
    delay *= 2;
  }
  return std::min(delay, options_.maxDelay);
}

void Client::connectionLoop(std::stop_token stop, Generation run) {
  for (;;) {
    if (stop.stop_requested()) return;
    auto attempt = establishConnection(stop, run);
    if (attempt) continue;

    std::int64_t attempts;
    {
      std::unique_lock lock(mu_);
      // A disconnected run ends quietly: the failure is the cancellation itself, and the
      // status and attempt count now belong to whoever comes next.
      if (!isCurrentUnsafe(run)) return;
      ++reconnectAttempts_;
      attempts = reconnectAttempts_;
      connected_ = false;
      setStatusUnsafe(ConnectionStatus::Error);
    }
    auto delay = calculateBackoff();
    logPrintf("SSE connection error: %s. Reconnecting in %s (attempt %lld)", attempt.error().message().c_str(),
              formatDuration(delay.count()).c_str(), static_cast<long long>(attempts));
    if (!options_.sleep(delay, stop)) return;
  }
}

Result<void> Client::establishConnection(std::stop_token stop, Generation run) {
  setStatus(run, ConnectionStatus::Connecting);
  std::string apiKey, businessID;
  {
    std::shared_lock lock(mu_);
    apiKey = apiKey_;
    businessID = businessID_;
  }
  const std::string url = baseURL_ + "/v1/orders/printer?businessId=" + net::queryEscape(businessID);

  net::Request request;
  request.method = "GET";
  request.url = url;
  request.headers = {
      {"Accept", "text/event-stream"}, {"Authorization", "Bearer " + apiKey}, {"X-Api-Key", apiKey},
      {"X-Business-Id", businessID},   {"Cache-Control", "no-cache"},         {"Connection", "keep-alive"},
  };

  // The attempt ends on Disconnect and also when the watchdog sees the connection stay
  // silent too long: a proxy can hold a dead stream open for good, where TCP keep-alive
  // never notices. Any byte counts as life, the platform's comment lines included.
  std::stop_source attempt;
  std::stop_callback forwardStop(stop, [&attempt] { attempt.request_stop(); });
  StreamWatchdog watchdog(attempt, *options_.clock);
  watchdog.expireAfter(options_.idleTimeout);
  auto silence = [&] { return Error("no data from the stream for " + formatDuration(options_.idleTimeout.count())); };

  // No overall time-out: the answer is a stream that stays open. Redirects are followed
  // here, one by one, so that each can be judged before the key goes there.
  net::HttpClient client(net::ClientOptions{std::chrono::milliseconds(0), false});
  Result<net::StreamingResponse> opened;
  for (int redirects = 0;; ++redirects) {
    opened = client.Open(request, attempt.get_token());
    if (!opened) {
      if (opened.error().is(errc::invalid_request)) {
        return fail(Error::wrap("failed to create request", opened.error()));
      }
      if (watchdog.fired()) return fail(Error::wrap("connection failed", silence()));
      return fail(Error::wrap("connection failed", opened.error()));
    }
    if (!isRedirect(opened->head.status)) break;
    auto location = net::findHeader(opened->head.headers, "Location");
    if (!location) break;  // nowhere to go: a refusal like any other
    auto target = net::resolveReference(request.url, *location);
    std::string refused = target ? redirectRefusal(request.url, *target) : std::string("not a URL");
    if (!refused.empty()) {
      return fail(Error::wrap("connection failed",
                              Error("redirect to " + (target ? *target : *location) + " refused: " + refused)));
    }
    if (redirects == kMaxRedirects) {
      return fail(Error::wrap("connection failed", Error(strprintf("stopped after %d redirects", kMaxRedirects))));
    }
    request.url = *target;
    watchdog.expireAfter(options_.idleTimeout);
  }

  if (opened->head.status != 200) {
    // A refusal whose body never ends must not hold the client: its body is read within a
    // fixed time and size, and whatever came by then is logged.
    watchdog.expireAfter(options_.refusalBodyTimeout);
    std::string body;
    char buffer[kReadBuffer];
    while (body.size() < kMaxErrorBody) {
      auto n = opened->body->Read(buffer);
      if (!n || *n == 0) break;
      body.append(buffer, std::min(*n, kMaxErrorBody - body.size()));
    }
    return fail(strprintf("server returned status %d: %s", opened->head.status, body.c_str()));
  }

  {
    std::unique_lock lock(mu_);
    if (!isCurrentUnsafe(run)) return fail(Error("read error: context canceled"));
    connected_ = true;
    reconnectAttempts_ = 0;
    setStatusUnsafe(ConnectionStatus::Connected);
  }
  logPrintf("SSE connected to %s", request.url.c_str());
  auto result = readEvents(stop, run, *opened->body, watchdog);
  if (!result && watchdog.fired()) return fail(Error::wrap("read error", silence()));
  return result;
}

Result<void> Client::readEvents(std::stop_token stop, Generation run, net::BodyReader& body, StreamWatchdog& watchdog) {
  LineParser parser(
      [&](std::string_view type, std::string_view data) { processEvent(stop, run, type, data); },
      [](std::string_view reason) { logPrintf("SSE event dropped: %.*s", int(reason.size()), reason.data()); },
      options_.limits);
  char buffer[kReadBuffer];
  for (;;) {
    if (stop.stop_requested()) return {};
    auto n = body.Read(buffer);
    if (!n) return fail(Error::wrap("read error", n.error()));
    if (*n == 0) return fail(Error("read error: EOF"));
    watchdog.expireAfter(options_.idleTimeout);
    parser.feed(std::string_view(buffer, *n));
    // A wait for room in the event queue is not silence of the stream.
    watchdog.expireAfter(options_.idleTimeout);
  }
}

void Client::processEvent(std::stop_token stop, Generation run, std::string_view eventType, std::string_view data) {
  std::string type = eventType.empty() ? std::string("message") : std::string(eventType);
  {
    std::shared_lock lock(mu_);
    if (!isCurrentUnsafe(run)) return;
  }
  logPrintf("SSE event: type=%s, data=%s", type.c_str(), truncateString(data, 100).c_str());
  Event event{std::move(type), std::string(data)};
  bool told = false;
  for (;;) {
    // A full queue is never a reason to lose an order: the stream is not read until
    // there is room, and TCP holds the platform back meanwhile. The wait holds no lock,
    // so Disconnect ends it at once.
    if (events_.size() >= events_.capacity() && !told) {
      logPrintf("SSE event queue full, reading of the stream paused until there is room");
      told = true;
    }
    if (!events_.waitForRoom(stop)) break;
    // Held for reading while the event is offered, so that no event of a run slips in
    // after Disconnect returned.
    std::shared_lock lock(mu_);
    if (!isCurrentUnsafe(run)) break;
    if (events_.trySend(event)) return;
  }
  logPrintf("SSE event dropped: the stream was disconnected while the event queue was full (type=%s)",
            event.Type.c_str());
}

}  // namespace brivex::sse
