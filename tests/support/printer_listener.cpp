#include "support/printer_listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace brivex::test {

namespace {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = AF_INET;
};

bool parseAddress(const std::string& text, std::uint16_t port, SocketAddress& out) {
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
  if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    out.length = sizeof(sockaddr_in);
    out.family = AF_INET;
    return true;
  }
  out.storage = {};
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
  if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    out.length = sizeof(sockaddr_in6);
    out.family = AF_INET6;
    return true;
  }
  return false;
}

std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

/// A socket bound to `addr`, with the receive buffer accepted connections inherit; none,
/// with `error` set, on failure.
Fd boundSocket(const SocketAddress& addr, int receiveBuffer, std::string& error) {
  Fd fd(::socket(addr.family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return error = errnoText("socket"), Fd();
  int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Set before listen so accepted sockets inherit it and the window stays small.
  if (receiveBuffer > 0) ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr.storage), addr.length) != 0) {
    return error = errnoText("bind"), Fd();
  }
  return fd;
}

}  // namespace

struct PrinterListener::Private {
  Options options;
  Fd listener;
  Fd wake;
  /// Unresponsive: the connection that fills the accept queue.
  Fd filler;
  struct Connection {
    Fd fd;
    std::string bytes;
    /// SlowRead: not read again before this.
    std::chrono::steady_clock::time_point nextRead{};
    /// Where the search for status queries goes on in `bytes`.
    std::size_t queriesScanned = 0;
    bool midJobSent = false;
  };
  std::vector<Connection> connections;
  /// AcceptNeverRead: connections held open without reading.
  std::vector<Fd> held;
  std::string error;
  /// Where the listening socket is bound (to bind it again after a one-at-a-time pause).
  SocketAddress bound;
  int receiveBuffer = 0;

  // Answers every status query (DLE EOT n) read since the last call, and sends the
  // mid-job bytes once their moment has come.
  std::mutex answersMu;  // guards options.statusAnswers once the listener runs

  void answerStatusQueries(Connection& c) {
    std::map<std::uint8_t, std::string> answers;
    {
      std::lock_guard lock(answersMu);
      answers = options.statusAnswers;
    }
    while (!answers.empty()) {
      const std::size_t at = c.bytes.find("\x10\x04", c.queriesScanned);
      if (at == std::string::npos) {
        c.queriesScanned = c.bytes.empty() ? 0 : c.bytes.size() - 1;  // a DLE may end the read
        break;
      }
      if (at + 3 > c.bytes.size()) {
        c.queriesScanned = at;  // the rest of the query comes with the next read
        break;
      }
      c.queriesScanned = at + 3;
      auto answer = answers.find(static_cast<std::uint8_t>(c.bytes[at + 2]));
      if (answer != answers.end() && !answer->second.empty()) {
        [[maybe_unused]] auto sent = ::send(c.fd.get(), answer->second.data(), answer->second.size(), MSG_NOSIGNAL);
      }
    }
    if (options.midJobAfterBytes > 0 && !c.midJobSent && c.bytes.size() >= options.midJobAfterBytes) {
      c.midJobSent = true;
      [[maybe_unused]] auto sent =
          ::send(c.fd.get(), options.midJobBytes.data(), options.midJobBytes.size(), MSG_NOSIGNAL);
    }
  }
};

PrinterListener::PrinterListener(Unopened) : impl_(std::make_unique<Private>()) {}

PrinterListener::PrinterListener() : PrinterListener(Options{}) {}

PrinterListener::PrinterListener(Mode mode) : PrinterListener(Options{.mode = mode}) {}

PrinterListener::PrinterListener(const Options& options) : PrinterListener(Unopened{}) {
  std::string error;
  if (!open(options, error)) throw std::runtime_error("cannot listen on " + options.address + ": " + error);
}

std::unique_ptr<PrinterListener> PrinterListener::tryOpen(const Options& options) {
  auto listener = std::unique_ptr<PrinterListener>(new PrinterListener(Unopened{}));
  std::string error;
  if (!listener->open(options, error)) return nullptr;
  return listener;
}

bool PrinterListener::open(const Options& options, std::string& error) {
  Private& p = *impl_;
  p.options = options;
  SocketAddress addr;
  if (!parseAddress(options.address, options.port, addr)) {
    error = "not an IP address";
    return false;
  }
  p.receiveBuffer = options.receiveBuffer;
  if (p.receiveBuffer == 0 && (options.mode == Mode::AcceptNeverRead || options.mode == Mode::SlowRead)) {
    p.receiveBuffer = 4096;
  }
  Fd fd = boundSocket(addr, p.receiveBuffer, error);
  if (!fd) return false;
  sockaddr_storage bound{};
  socklen_t boundLength = sizeof bound;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &boundLength) != 0) {
    return error = errnoText("getsockname"), false;
  }
  port_ = addr.family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port)
                                 : ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  address_ = options.address;
  parseAddress(options.address, port_, p.bound);

  if (options.mode == Mode::Unresponsive) {
    // A backlog of 0 admits one connection that is never accepted; once it sits in the
    // queue the kernel drops further handshakes, so other connects hang.
    if (::listen(fd.get(), 0) != 0) return error = errnoText("listen"), false;
    SocketAddress target;
    parseAddress(options.address, port_, target);
    Fd filler(::socket(target.family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!filler || ::connect(filler.get(), reinterpret_cast<sockaddr*>(&target.storage), target.length) != 0) {
      return error = errnoText("connect"), false;
    }
    p.filler = std::move(filler);
  } else if (options.mode != Mode::Refuse) {
    if (::listen(fd.get(), 512) != 0) return error = errnoText("listen"), false;
  }
  // Refuse: bound but not listening, so the port stays ours and connects get a reset.
  p.listener = std::move(fd);
  p.wake = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!p.wake) return error = errnoText("eventfd"), false;
  thread_ = std::thread([this] { run(); });
  return true;
}

PrinterListener::~PrinterListener() {
  if (thread_.joinable()) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(impl_->wake.get(), &one, sizeof one);
    thread_.join();
  }
}

std::string PrinterListener::printerID() const { return "network_" + address_ + "_" + std::to_string(port_); }

void PrinterListener::setStatusAnswers(std::map<std::uint8_t, std::string> answers) {
  std::lock_guard lock(impl_->answersMu);
  impl_->options.statusAnswers = std::move(answers);
}

std::size_t PrinterListener::connectionCount() const {
  std::lock_guard lock(mu_);
  return connections_;
}

std::vector<std::string> PrinterListener::jobs() const {
  std::lock_guard lock(mu_);
  return jobs_;
}

std::size_t PrinterListener::mostOpenAtOnce() const {
  std::lock_guard lock(mu_);
  return mostOpen_;
}

std::size_t PrinterListener::chatterSent() const {
  std::lock_guard lock(mu_);
  return chatterSent_;
}

std::size_t PrinterListener::bytesReceived() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

bool PrinterListener::waitForJobs(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return jobs_.size() >= count; });
}

bool PrinterListener::waitForConnections(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return connections_ >= count; });
}

bool PrinterListener::ipv6LoopbackAvailable() {
  Fd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  return ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

void PrinterListener::run() {
  Private& p = *impl_;
  const Mode mode = p.options.mode;
  const bool accepting = mode != Mode::Refuse && mode != Mode::Unresponsive;
  std::vector<char> buffer(64 * 1024);
  std::string chatter;
  while (!p.options.chatter.empty() && chatter.size() < buffer.size()) chatter += p.options.chatter;
  for (;;) {
    // One at a time: nothing listens while a connection is open; once it is gone the
    // port is bound again.
    if (p.options.oneAtATime && accepting && !p.listener && p.connections.empty()) {
      std::string ignored;
      p.listener = boundSocket(p.bound, p.receiveBuffer, ignored);
      if (p.listener && ::listen(p.listener.get(), 512) != 0) p.listener.reset();
    }
    const bool listening = accepting && p.listener;
    std::vector<pollfd> fds;
    fds.push_back({p.wake.get(), POLLIN, 0});
    if (listening) fds.push_back({p.listener.get(), POLLIN, 0});
    const std::size_t firstConnection = fds.size();
    // The connections polled, by their index in `connections`: a slow reader's connection
    // sits out until its next read is due.
    std::vector<std::size_t> polled;
    int timeoutMs = -1;
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < p.connections.size(); ++i) {
      auto& c = p.connections[i];
      if (c.nextRead > now) {
        const auto due = std::chrono::ceil<std::chrono::milliseconds>(c.nextRead - now).count();
        timeoutMs = timeoutMs < 0 ? static_cast<int>(due) : std::min(timeoutMs, static_cast<int>(due));
        continue;
      }
      fds.push_back({c.fd.get(), static_cast<short>(POLLIN | (chatter.empty() ? 0 : POLLOUT)), 0});
      polled.push_back(i);
    }
    if (::poll(fds.data(), fds.size(), timeoutMs) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) return;

    // Read before accepting so that the indexes of `fds` still match `connections`.
    for (std::size_t k = 0; k < polled.size(); ++k) {
      const short revents = fds[firstConnection + k].revents;
      auto& c = p.connections[polled[k]];
      if ((revents & POLLOUT) && !(revents & (POLLERR | POLLHUP))) {
        // As much as the connection takes now (up to 8 MiB a turn), so that a slow reader
        // still hears the printer at full speed.
        std::size_t sentNow = 0;
        ssize_t sent = 0;
        while (sentNow < (8u << 20) &&
               (sent = ::send(c.fd.get(), chatter.data(), chatter.size(), MSG_DONTWAIT | MSG_NOSIGNAL)) > 0) {
          sentNow += static_cast<std::size_t>(sent);
        }
        std::lock_guard lock(mu_);
        chatterSent_ += sentNow;
      }
      if (!(revents & (POLLIN | POLLHUP | POLLERR))) continue;
      std::size_t want = buffer.size();
      if (mode == Mode::CloseEarly) want = std::min(want, p.options.closeAfterBytes - c.bytes.size());
      if (mode == Mode::SlowRead) {
        want = std::min(want, p.options.readChunk);
        c.nextRead = std::chrono::steady_clock::now() + p.options.readInterval;
      }
      ssize_t n = want == 0 ? 0 : ::read(c.fd.get(), buffer.data(), want);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n > 0) {
        if (p.options.keepBytes || mode == Mode::CloseEarly) c.bytes.append(buffer.data(), static_cast<std::size_t>(n));
        std::lock_guard lock(mu_);
        bytes_ += static_cast<std::size_t>(n);
      }
      if (n > 0) p.answerStatusQueries(c);
      bool done = n <= 0 || (mode == Mode::CloseEarly && c.bytes.size() >= p.options.closeAfterBytes);
      if (done && mode == Mode::CloseEarly && p.options.resetOnClose) {
        linger reset{1, 0};
        ::setsockopt(c.fd.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      }
      if (done) {
        // A printer that never closes keeps its end open once the job has ended.
        if (mode == Mode::ReadNeverClose) p.held.push_back(std::move(c.fd));
        c.fd.reset();
        std::lock_guard lock(mu_);
        jobs_.push_back(std::move(c.bytes));
        changed_.notify_all();
      }
    }
    std::erase_if(p.connections, [](const Private::Connection& c) { return !c.fd; });

    if (listening && fds[1].revents) {
      Fd conn(::accept4(p.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!conn) continue;
      if (p.options.oneAtATime) p.listener.reset();
      bool answers = false;
      {
        std::lock_guard lock(p.answersMu);
        answers = !p.options.statusAnswers.empty();
      }
      if (answers) {
        // Each answer goes out at once, as a printer's does.
        int one = 1;
        ::setsockopt(conn.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      }
      if (!p.options.greeting.empty()) {
        [[maybe_unused]] auto sent =
            ::send(conn.get(), p.options.greeting.data(), p.options.greeting.size(), MSG_NOSIGNAL);
      }
      {
        std::lock_guard lock(mu_);
        ++connections_;
        mostOpen_ = std::max(mostOpen_, p.connections.size() + 1);
        changed_.notify_all();
      }
      if (mode == Mode::AcceptNeverRead) {
        p.held.push_back(std::move(conn));
      } else if (mode == Mode::CloseEarly && p.options.closeAfterBytes == 0) {
        conn.reset();
        std::lock_guard lock(mu_);
        jobs_.emplace_back();
        changed_.notify_all();
      } else {
        p.connections.push_back({std::move(conn), {}});
      }
    }
  }
}

}  // namespace brivex::test
