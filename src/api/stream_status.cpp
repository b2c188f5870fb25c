/*
 * Turns the stream client, or its absence, into the pair that status replies carry.
 */
#include "api/stream_status.hpp"

#include "sse/client.hpp"

namespace brivex::api {

StreamStatus streamStatusOf(const sse::Client* client) {
  if (!client) return {false, "disconnected"};
  return {client->IsConnected(), std::string(sse::toString(client->Status()))};
}

}  // namespace brivex::api
