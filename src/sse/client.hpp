#pragma once
// The order stream client: one long-lived server-sent-events connection to the
// platform, parsed into events for the order processor, with a connection status for
// the local API and reconnection with exponential back-off until told to disconnect.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/channel.hpp"
#include "common/clock.hpp"
#include "common/error.hpp"
#include "common/json.hpp"
#include "common/restartable_worker.hpp"
#include "common/stop_wait.hpp"
#include "net/http_client.hpp"
#include "sse/line_parser.hpp"

namespace brivex::sse {

class StreamWatchdog;

/// The state of the stream connection; written as its text ("disconnected", ...).
enum class ConnectionStatus {
  /// Initial state; set by `Disconnect`.
  Disconnected,
  /// A connection attempt is under way.
  Connecting,
  /// The platform answered 200 and the stream is being read.
  Connected,
  /// The last attempt or the stream failed; a retry is scheduled.
  Error,
};

/// "disconnected", "connecting", "connected" or "error".
std::string_view toString(ConnectionStatus status);

/// One parsed stream event.
struct Event {
  /// The event's type; "message" when the stream named none.
  std::string Type;
  /// The event's data text, unparsed and unvalidated (JSON expected).
  std::string Data;

  bool operator==(const Event&) const = default;
};

/// JSON form {"type":..., "data":...}: the data is embedded as the JSON it holds, not as
/// a quoted text (null when it is not valid JSON).
void encode(json::Writer& w, const Event& event);

/// Construction settings; the defaults are the production values.
struct ClientOptions {
  /// Back-off: `baseDelay` × 2^attempts, capped at `maxDelay`.
  std::chrono::nanoseconds baseDelay = std::chrono::seconds(1);
  std::chrono::nanoseconds maxDelay = std::chrono::seconds(60);
  /// The back-off wait; must return false promptly when its stop token is raised.
  Sleeper sleep = sleepFor;
  /// Bounds on one line and one event of the stream.
  StreamLimits limits;
  /// A connection that brings no byte at all (no answer, no event, no comment line) for
  /// this long is given up and replaced, with the usual back-off.
  std::chrono::nanoseconds idleTimeout = std::chrono::minutes(5);
  /// How long the body of a refusal (an answer other than 200) is read for the log line.
  std::chrono::nanoseconds refusalBodyTimeout = std::chrono::seconds(10);
  /// The clock the idle limit and the refusal's time limit are measured on; it must
  /// outlive the client.
  const Clock* clock = &systemClock();
};

/// `s` unchanged when it has at most `maxLen` bytes, else its first `maxLen` bytes and "...".
std::string truncateString(std::string_view s, std::size_t maxLen);

/// The stream client. Created once; safe to call from any thread. Each `Connect` starts
/// a run (one connection task) that lasts until the next `Disconnect`; a run that has been
/// disconnected never touches the status or the queues again, even if its task is still
/// winding down while a newer run is active.
class Client {
 public:
  /// The event queue's and the status queue's capacities.
  static constexpr std::size_t kEventQueueCapacity = 100;
  static constexpr std::size_t kStatusQueueCapacity = 10;

  /// `baseURL` with one trailing "/" removed; status "disconnected"; starts nothing.
  explicit Client(std::string baseURL, ClientOptions options = {});
  /// Disconnects and waits for the connection tasks to end.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  /// Stores the credentials, resets the attempt count and starts a connection task; returns
  /// at once without error. A run still active is ended first (callers normally
  /// disconnect before connecting again); the status is left to the new run.
  Result<void> Connect(const std::string& apiKey, const std::string& businessID);

  /// Ends the current run (a blocked connect or read ends within milliseconds) and sets the
  /// status "disconnected". Safe at any time, also twice or before any `Connect`.
  void Disconnect();

  ConnectionStatus Status() const;
  /// True exactly while the status is "connected".
  bool IsConnected() const;
  /// The credentials of the last `Connect`.
  std::string GetApiKey() const;
  std::string GetBusinessID() const;

  /// Parsed events (capacity 100). When full, the stream is not read until there is room:
  /// no event is dropped for lack of room.
  Channel<Event>& Events() { return events_; }
  /// Status changes (capacity 10). When full, changes are not queued; `Status` stays right.
  Channel<ConnectionStatus>& StatusChanges() { return statusCh_; }

  /// The delay before the next attempt, from the current attempt count.
  std::chrono::nanoseconds calculateBackoff() const;

 private:
  using Generation = RestartableWorker::Generation;

  void connectionLoop(std::stop_token stop, Generation run);
  Result<void> establishConnection(std::stop_token stop, Generation run);
  /// Reads the stream until it fails; every piece read pushes the watchdog's deadline back.
  Result<void> readEvents(std::stop_token stop, Generation run, net::BodyReader& body, StreamWatchdog& watchdog);
  void processEvent(std::stop_token stop, Generation run, std::string_view eventType, std::string_view data);
  /// Changes the status when `run` is still the current one.
  void setStatus(Generation run, ConnectionStatus status);
  /// The caller holds `mu_` for writing.
  void setStatusUnsafe(ConnectionStatus status);
  /// Whether `run` may act; the caller holds `mu_`, under which runs are started and
  /// stopped.
  bool isCurrentUnsafe(Generation run) const { return connection_.isCurrent(run); }

  const std::string baseURL_;
  const ClientOptions options_;

  mutable std::shared_mutex mu_;
  std::string apiKey_;
  std::string businessID_;
  ConnectionStatus status_ = ConnectionStatus::Disconnected;
  std::int64_t reconnectAttempts_ = 0;
  bool connected_ = false;

  Channel<Event> events_{kEventQueueCapacity};
  Channel<ConnectionStatus> statusCh_{kStatusQueueCapacity};

  /// The connection task: one run per `Connect`, stopped by `Disconnect`. A new run starts
  /// at once: an ended run stuck in a wait must not hold up the new connection, and it
  /// never touches the status or the queues again (`isCurrentUnsafe`).
  RestartableWorker connection_{RestartableWorker::Succession::atOnce};
};

/// Why the stream may not follow a redirect from the absolute URL `from` to `to`, or empty
/// when it may: only within the same host name and port, or from http up to https on the
/// same host name; never to another host, never from https down to plain http.
std::string redirectRefusal(const std::string& from, const std::string& to);

/// A new client for `baseURL` (see `Client`).
std::unique_ptr<Client> NewClient(const std::string& baseURL, ClientOptions options = {});

}  // namespace brivex::sse
