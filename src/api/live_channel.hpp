#pragma once
// The live event channel at /ws: every processor event goes to every connected browser,
// and a newcomer is first told the stream's status (and a journal that cannot be
// written). The WebSocket sessions themselves are the HTTP engine's.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api/routes.hpp"
#include "api/server_options.hpp"
#include "http/web_socket.hpp"

namespace brivex::sse {
class Client;
}
namespace brivex::order {
class Processor;
}
namespace brivex::printer {
class Service;
}

namespace brivex::api {

/// The text of one channel message: {"type":<type>,"data":<dataJson>}, no line feed.
std::string encodeWSMessage(std::string_view type, std::string_view dataJson);

/// The channel's clients, the task that forwards processor events to them, and what a
/// newcomer is sent first. Either component may be absent: without a stream client the
/// stream reads as disconnected; without a processor nothing is forwarded; without the
/// printer service no printer status.
class LiveChannel : public EndpointGroup {
 public:
  LiveChannel(const ServerOptions& options, sse::Client* stream, order::Processor* processor,
              printer::Service* printers = nullptr);
  /// Stops forwarding.
  ~LiveChannel() override;
  LiveChannel(const LiveChannel&) = delete;
  LiveChannel& operator=(const LiveChannel&) = delete;

  /// GET /ws.
  void addRoutes(Routes& routes) override;

  /// Starts the task that broadcasts each processor event as it comes; it sleeps while
  /// none comes. Once. Each change of a printer's status goes out as "printer:status".
  void startForwarding();
  /// Ends that task and waits for it; printer status changes are no longer sent.
  void stopForwarding();

  /// What a client is sent first: the stream's status, and the journal's error while the
  /// journal cannot be written.
  std::vector<std::string> greeting() const;

  /// The number of connected clients.
  std::size_t clientCount() const { return hub_.clientCount(); }

 private:
  sse::Client* const stream_;
  order::Processor* const processor_;
  printer::Service* const printers_;
  http::WSHub hub_;
  std::jthread forwarder_;
  /// The printer service's listener that sends "printer:status"; 0 when none is added.
  std::uint64_t statusListener_ = 0;
};

}  // namespace brivex::api
