#pragma once
// A loopback TCP "printer" for tests: it listens on 127.0.0.x or ::1 and records the
// bytes each connection sends, or misbehaves in one of the ways real printers do.
//
//   brivex::test::PrinterListener printer;                  // 127.0.0.1, a free port
//   service.PrintRaw(printer.printerID(), bytes);            // "network_127.0.0.1_<port>"
//   ASSERT_TRUE(printer.waitForJobs(1, std::chrono::seconds(5)));
//   EXPECT_EQ(printer.jobs()[0], bytes);
//
// One background thread serves all connections; the destructor stops and joins it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brivex::test {

class PrinterListener {
 public:
  enum class Mode {
    /// Accepts every connection and reads it to its end; each connection is one job.
    Record,
    /// Connections are refused at once (the port is held but nothing listens).
    Refuse,
    /// Accepts and never reads: with its small receive buffer, a large job stalls the
    /// sender until its write deadline.
    AcceptNeverRead,
    /// Accepts, reads `closeAfterBytes` bytes (0: none) and closes the connection.
    CloseEarly,
    /// Never completes a connection: the accept queue is full, so connects hang until
    /// the caller's time-out.
    Unresponsive,
    /// Reads steadily but slowly: `readChunk` bytes every `readInterval`, with a small
    /// receive buffer, as a printer that prints while it takes the job in.
    SlowRead,
    /// Reads every job to its end (recorded as usual) but never closes its side of the
    /// connection, as printers that wait for the sender to go away.
    ReadNeverClose,
  };

  struct Options {
    Mode mode = Mode::Record;
    /// "127.0.0.1", any other 127.x address, or "::1".
    std::string address = "127.0.0.1";
    /// 0 picks a free port.
    std::uint16_t port = 0;
    /// CloseEarly: bytes read before closing.
    std::size_t closeAfterBytes = 0;
    /// False: bytes are counted but not kept (each job is recorded as empty), for
    /// benchmarks that send much.
    bool keepBytes = true;
    /// Sent to every accepted connection at once, as printers with automatic status
    /// back do; a sender that never reads leaves these bytes unread.
    std::string greeting = {};
    /// Answers to the real-time status query DLE EOT n (10 04 n), by n: sent as soon as
    /// the query is read, ahead of anything else. A query with no entry gets no answer,
    /// as write-only printers do. Needs `keepBytes`.
    std::map<std::uint8_t, std::string> statusAnswers = {};
    /// Sent once, when this many bytes of a connection have been read (0: never), as a
    /// printer that reports its status while it takes a job in.
    std::size_t midJobAfterBytes = 0;
    std::string midJobBytes = {};
    /// CloseEarly: reset the connection (RST) instead of closing it.
    bool resetOnClose = false;
    /// SlowRead: how much is read at a time, and how often.
    std::size_t readChunk = 1024;
    std::chrono::milliseconds readInterval{10};
    /// Serves one connection at a time, as many printers do: while one is open, nothing
    /// listens on the port and other connections are refused.
    bool oneAtATime = false;
    /// The receive buffer of accepted connections (0: the system's; AcceptNeverRead and
    /// SlowRead use 4096 unless set).
    int receiveBuffer = 0;
    /// Sent again and again, as fast as the connection takes it, while a connection is
    /// open, as a printer that keeps repeating its status.
    std::string chatter = {};
  };

  /// Starts listening; throws std::runtime_error when the address cannot be bound.
  PrinterListener();
  explicit PrinterListener(Mode mode);
  explicit PrinterListener(const Options& options);
  /// Like the constructor, but null instead of throwing (e.g. when the port is taken).
  static std::unique_ptr<PrinterListener> tryOpen(const Options& options);
  ~PrinterListener();
  PrinterListener(const PrinterListener&) = delete;
  PrinterListener& operator=(const PrinterListener&) = delete;

  const std::string& address() const { return address_; }
  std::uint16_t port() const { return port_; }
  /// "network_<address>_<port>", the id the printer service gives this printer.
  std::string printerID() const;

  /// Connections accepted so far (probes that connect and close count too).
  std::size_t connectionCount() const;
  /// The most connections that were open at the same time.
  std::size_t mostOpenAtOnce() const;
  /// Bytes of `Options::chatter` sent so far.
  std::size_t chatterSent() const;
  /// The bytes of every connection the peer has closed, in order of closing.
  std::vector<std::string> jobs() const;
  /// All bytes received so far on all connections, open ones included.
  std::size_t bytesReceived() const;
  /// Replaces the answers to the status queries (`Options::statusAnswers`) from now on.
  void setStatusAnswers(std::map<std::uint8_t, std::string> answers);

  /// Waits until `count` jobs have ended; true when they did within `timeout`.
  bool waitForJobs(std::size_t count, std::chrono::milliseconds timeout) const;
  /// Waits until `count` connections have been accepted.
  bool waitForConnections(std::size_t count, std::chrono::milliseconds timeout) const;

  /// Whether this machine can bind ::1 (IPv6 loopback).
  static bool ipv6LoopbackAvailable();

 private:
  struct Private;
  struct Unopened {};
  explicit PrinterListener(Unopened);
  /// Binds, listens and starts the thread; false with `error` set on failure.
  bool open(const Options& options, std::string& error);
  void run();

  std::unique_ptr<Private> impl_;
  std::string address_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::size_t connections_ = 0;
  std::size_t mostOpen_ = 0;
  std::size_t chatterSent_ = 0;
  std::size_t bytes_ = 0;
  std::vector<std::string> jobs_;
};

}  // namespace brivex::test
