// Backend-neutral parts of the HTTP client.
#include "net/http_client.hpp"

#include "common/strings.hpp"

namespace brivex::net {

std::optional<std::string> findHeader(const Headers& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (equalFoldAscii(h.name, name)) return h.value;
  }
  return std::nullopt;
}

std::string queryEscape(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

HttpClient::HttpClient(ClientOptions options) : options_(options) {}

Result<Response> HttpClient::Do(const Request& request, std::stop_token stop, std::size_t maxBody) const {
  auto opened = Open(request, stop);
  if (!opened) return fail(opened.error());
  Response response;
  response.status = opened->head.status;
  response.headers = std::move(opened->head.headers);
  char chunk[16384];
  for (;;) {
    auto n = opened->body->Read(chunk);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    if (response.body.size() + *n > maxBody) {
      return fail(Error("response body larger than " + std::to_string(maxBody) + " bytes",
                        std::make_error_code(std::errc::message_size)));
    }
    response.body.append(chunk, *n);
  }
  return response;
}

}  // namespace brivex::net
