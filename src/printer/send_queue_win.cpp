#include <winsock2.h>
// After winsock2.h: these need its types.
#include <mstcpip.h>

#include <algorithm>
#include <cstdint>

#include "printer/send_queue.hpp"

namespace brivex::printer {

namespace {

#ifndef SIO_TCP_INFO
// Declared by the system headers only for builds that require Windows 10 1703.
#define SIO_TCP_INFO _WSAIORW(IOC_VENDOR, 39)
#endif

// The version 0 answer of SIO_TCP_INFO (Windows 10 1703 and later). The system headers
// declare it only for builds that require that version; this build runs on older ones
// too, where the query simply fails.
struct TcpInfoV0 {
  int State;
  ULONG Mss;
  ULONG64 ConnectionTimeMs;
  BOOLEAN TimestampsEnabled;
  ULONG RttUs;
  ULONG MinRttUs;
  ULONG BytesInFlight;
  ULONG Cwnd;
  ULONG SndWnd;
  ULONG RcvWnd;
  ULONG RcvBuf;
  ULONG64 BytesOut;
  ULONG64 BytesIn;
  ULONG BytesReordered;
  ULONG BytesRetrans;
  ULONG FastRetrans;
  ULONG DupAcksIn;
  ULONG TimeoutEpisodes;
  UCHAR SynRetrans;
};

}  // namespace

std::optional<std::size_t> unacknowledgedBytes(boost::asio::ip::tcp::socket& socket, std::size_t written) {
  DWORD version = 0;
  TcpInfoV0 info{};
  DWORD returned = 0;
  if (::WSAIoctl(socket.native_handle(), SIO_TCP_INFO, &version, sizeof version, &info, sizeof info, &returned, nullptr,
                 nullptr) != 0 ||
      returned < sizeof info) {
    return std::nullopt;
  }
  // Bytes the peer acknowledged: those sent once, less those still in flight. What was
  // written and never sent (a closed window) is still ours.
  const std::uint64_t sent = info.BytesOut >= info.BytesRetrans ? info.BytesOut - info.BytesRetrans : 0;
  const std::uint64_t acknowledged = sent >= info.BytesInFlight ? sent - info.BytesInFlight : 0;
  return written - static_cast<std::size_t>(std::min<std::uint64_t>(acknowledged, written));
}

}  // namespace brivex::printer
