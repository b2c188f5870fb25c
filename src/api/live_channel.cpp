/*
 * Feeds WebSocket clients with the program's live state. A newcomer is handed greeting() when /ws
 * is opened; later messages come from two sides, a thread draining the processor's events and a
 * callback on printer status changes. Both wrap their JSON with encodeWSMessage and broadcast
 * through the one hub. That flow runs from startForwarding until stopForwarding, which the
 * destructor also calls.
 */
#include "api/live_channel.hpp"

#include <utility>

#include "api/stream_status.hpp"
#include "common/json.hpp"
#include "order/processor.hpp"
#include "printer/printer_service.hpp"

namespace brivex::api {

std::string encodeWSMessage(std::string_view type, std::string_view dataJson) {
  std::string out = "{\"type\":";
  json::appendQuoted(out, type);
  // The data is spliced in unquoted, so it must already be valid JSON. When it is empty the key is
  // left out: type "x" alone gives {"type":"x"}.
  if (!dataJson.empty()) {
    out += ",\"data\":";
    out += dataJson;
  }
  out += '}';
  return out;
}

LiveChannel::LiveChannel(const ServerOptions& options, sse::Client* stream, order::Processor* processor,
                         printer::Service* printers)
    : stream_(stream),
      processor_(processor),
      printers_(printers),
      hub_(options.webSocket, options.webSocketQueue, options.webSocketReadLimit) {}

LiveChannel::~LiveChannel() { stopForwarding(); }

void LiveChannel::addRoutes(Routes& routes) {
  routes.async("/ws", [this](Exchange& ex) -> boost::asio::awaitable<void> {
    co_await hub_.handleWebSocket(ex, [this] { return greeting(); });
  });
}

std::vector<std::string> LiveChannel::greeting() const {
  std::vector<std::string> messages{encodeWSMessage("sse:connection-status", json::marshal(streamStatusOf(stream_)))};
  // A journal that cannot be written is told to every newcomer for as long as it lasts.
  if (processor_) {
    if (auto health = processor_->GetJournalHealth(); !health.Ok) {
      order::ProcessorEvent event{order::kEventJournalError, "", false, health.Error, {}};
      messages.push_back(encodeWSMessage(event.Type, json::marshal(event)));
    }
  }
  return messages;
}

void LiveChannel::startForwarding() {
  if (printers_) {
    statusListener_ = printers_->AddStatusListener([this](const printer::PrinterStatus& status) {
      hub_.broadcastToWSClients(encodeWSMessage("printer:status", json::marshal(status)));
    });
  }
  if (!processor_ || forwarder_.joinable()) return;
  // Sleeps until an event comes: an idle agent costs no wake-ups here.
  forwarder_ = std::jthread([this](std::stop_token stop) {
    auto& events = processor_->Events();
    // An empty result ends the loop; the join in stopForwarding counts on the stop token bringing
    // that about.
    while (auto event = events.receive(stop))
      hub_.broadcastToWSClients(encodeWSMessage(event->Type, json::marshal(*event)));
  });
}

void LiveChannel::stopForwarding() {
  // The id is zeroed as it is handed over, so a second stop, such as the destructor's after an
  // explicit one, does not remove the listener again.
  if (printers_ && statusListener_) printers_->RemoveStatusListener(std::exchange(statusListener_, 0));
  if (!forwarder_.joinable()) return;
  forwarder_.request_stop();
  forwarder_.join();
}

}  // namespace brivex::api
