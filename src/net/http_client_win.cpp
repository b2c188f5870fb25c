// WinHTTP backend of the HTTP client.
//
// Requests run synchronously on the calling thread. Cancellation (the stop token) and
// the whole-exchange time-out close the request handle from another thread, which
// WinHTTP answers by failing the blocked call at once. TLS is checked against the
// system's certificate store and proxies come from the system settings. What may be
// sent, how the answer's head reads and the errors' texts are the shared contract's
// (http_client.cpp).
#include <windows.h>
// After windows.h: winhttp needs its types.
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "common/strings.hpp"
#include "common/wide_text.hpp"
#include "net/http_client.hpp"

namespace brivex::net {
namespace {

constexpr DWORD kMaxRedirects = 10;

// WinHTTP's own codes have their texts in winhttp.dll, not in the system's table.
std::string winhttpMessage(DWORD code) {
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
    wchar_t* buffer = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                         ::GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length != 0 && buffer != nullptr) {
      std::wstring text(buffer, length);
      ::LocalFree(buffer);
      while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
      return narrow(text);
    }
    return "WinHTTP error " + std::to_string(code);
  }
  return systemMessage(code);
}

class Internet {
 public:
  explicit Internet(HINTERNET h = nullptr) : h_(h) {}
  Internet(const Internet&) = delete;
  Internet& operator=(const Internet&) = delete;
  ~Internet() {
    if (h_ != nullptr) ::WinHttpCloseHandle(h_);
  }
  HINTERNET get() const { return h_; }
  HINTERNET release() { return std::exchange(h_, nullptr); }
  void reset(HINTERNET h) {
    if (h_ != nullptr) ::WinHttpCloseHandle(h_);
    h_ = h;
  }

 private:
  HINTERNET h_;
};

// Ends a blocked WinHTTP call from another thread: on a stop request or at the
// deadline the request handle is closed, and the caller sees why.
class Interrupter {
 public:
  enum class Reason { None, Cancelled, TimedOut };

  Interrupter(HINTERNET request, std::chrono::milliseconds timeout, std::stop_token stop) : request_(request) {
    if (timeout.count() > 0) {
      const auto deadline = std::chrono::steady_clock::now() + timeout;
      timer_ = std::thread([this, deadline] {
        std::unique_lock lock(mu_);
        if (!cv_.wait_until(lock, deadline, [this] { return done_; })) interruptLocked(Reason::TimedOut);
      });
    }
    if (stop.stop_possible()) stopCallback_.emplace(std::move(stop), Waker{this});
  }
  Interrupter(const Interrupter&) = delete;
  Interrupter& operator=(const Interrupter&) = delete;

  /// Stops watching and closes the request handle unless an interruption already has.
  ~Interrupter() {
    stopCallback_.reset();  // waits for a callback already running
    {
      std::lock_guard lock(mu_);
      done_ = true;
      if (request_ != nullptr) ::WinHttpCloseHandle(request_);
      request_ = nullptr;
    }
    cv_.notify_all();
    if (timer_.joinable()) timer_.join();
  }

  Reason reason() const { return reason_.load(); }

 private:
  struct Waker {
    Interrupter* self;
    void operator()() const noexcept {
      std::lock_guard lock(self->mu_);
      self->interruptLocked(Reason::Cancelled);
    }
  };

  void interruptLocked(Reason why) {
    if (done_ || request_ == nullptr) return;
    Reason none = Reason::None;
    reason_.compare_exchange_strong(none, why);
    ::WinHttpCloseHandle(request_);
    request_ = nullptr;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  HINTERNET request_;
  std::atomic<Reason> reason_{Reason::None};
  std::thread timer_;
  std::optional<std::stop_callback<Waker>> stopCallback_;
};

class WinHttpTransfer final : public BodyReader {
 public:
  WinHttpTransfer(PreparedRequest prepared, const ClientOptions& options)
      : prepared_(std::move(prepared)), options_(options) {}

  ~WinHttpTransfer() override {
    interrupter_.reset();            // closes the request handle
    (void)requestHandle_.release();  // closed above
  }

  Result<void> open(const Request& request, std::stop_token stop) {
    std::wstring headers;
    for (const auto& h : prepared_.headers) headers += widen(h.name + ": " + h.value) + L"\r\n";
    const bool chunked = prepared_.hasBody && !prepared_.bodyLength;
    if (chunked) headers += L"Transfer-Encoding: chunked\r\n";

    // The system's proxy settings; older systems (and Wine) know only the default one.
    session_.reset(
        ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (session_.get() == nullptr) {
      session_.reset(
          ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    }
    if (session_.get() == nullptr) return fail(transportError(::GetLastError()));
    // A limit of zero means none; WinHTTP's own 30 s receive limit would end the idle stream.
    const int limit = options_.timeout.count() > 0 ? static_cast<int>(options_.timeout.count()) : 0;
    ::WinHttpSetTimeouts(session_.get(), limit, limit, limit, limit);

    const std::wstring host = widen(prepared_.host);
    connection_.reset(::WinHttpConnect(session_.get(), host.c_str(), prepared_.port, 0));
    if (connection_.get() == nullptr) return fail(transportError(::GetLastError()));
    const std::wstring path = widen(prepared_.target);
    const std::wstring verb = widen(prepared_.method);
    requestHandle_.reset(::WinHttpOpenRequest(connection_.get(), verb.c_str(), path.c_str(), nullptr,
                                              WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              prepared_.secure ? WINHTTP_FLAG_SECURE : 0));
    if (requestHandle_.get() == nullptr) return fail(transportError(::GetLastError()));
    interrupter_.emplace(requestHandle_.get(), options_.timeout, std::move(stop));

    // Only what the caller listed goes out: no cookies, no automatic log-on.
    DWORD disable = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
    if (!options_.followRedirects) disable |= WINHTTP_DISABLE_REDIRECTS;
    ::WinHttpSetOption(requestHandle_.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);
    DWORD redirects = kMaxRedirects;
    ::WinHttpSetOption(requestHandle_.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects, sizeof redirects);
    DWORD logon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
    ::WinHttpSetOption(requestHandle_.get(), WINHTTP_OPTION_AUTOLOGON_POLICY, &logon, sizeof logon);
    if (!headers.empty() && !::WinHttpAddRequestHeaders(requestHandle_.get(), headers.c_str(),
                                                        static_cast<DWORD>(headers.size()), WINHTTP_ADDREQ_FLAG_ADD)) {
      return fail(transportError(::GetLastError()));
    }

    if (auto sent = send(request, chunked); !sent) return sent;
    if (!::WinHttpReceiveResponse(requestHandle_.get(), nullptr)) return fail(transportError(::GetLastError()));
    return readHead();
  }

  ResponseHead takeHead() { return std::move(head_); }

  Result<std::size_t> Read(std::span<char> buffer) override {
    if (buffer.empty() || finished_) return std::size_t{0};
    // Waits for the next bytes only, so each stream event is passed on as it arrives
    // rather than when a full buffer has come in.
    DWORD available = 0;
    if (!::WinHttpQueryDataAvailable(requestHandle_.get(), &available)) return fail(transportError(::GetLastError()));
    if (available == 0) {
      finished_ = true;
      return std::size_t{0};
    }
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), available));
    DWORD read = 0;
    if (!::WinHttpReadData(requestHandle_.get(), buffer.data(), wanted, &read)) {
      return fail(transportError(::GetLastError()));
    }
    if (read == 0) finished_ = true;
    return std::size_t{read};
  }

 private:
  Result<void> send(const Request& request, bool chunked) {
    const HINTERNET h = requestHandle_.get();
    if (!request.bodySource) {
      const DWORD size = static_cast<DWORD>(request.body.size());
      void* data = size == 0 ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(request.body.data());
      if (!::WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, size, size, 0)) {
        return fail(transportError(::GetLastError()));
      }
      return {};
    }
    const DWORD total = chunked ? WINHTTP_IGNORE_REQUEST_TOTAL_LENGTH : static_cast<DWORD>(*request.bodySize);
    if (!::WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, total, 0)) {
      return fail(transportError(::GetLastError()));
    }
    char buffer[16384];
    for (;;) {
      auto n = request.bodySource(std::span<char>(buffer, sizeof buffer));
      if (!n) return fail(bodySourceError(prepared_, n.error()));
      const std::size_t count = std::min(*n, sizeof buffer);
      if (chunked) {
        // WinHTTP leaves chunk framing of an upload of unknown length to the caller.
        const std::string head = strprintf("%zx\r\n", count);
        if (!write(head.data(), head.size())) return fail(transportError(::GetLastError()));
        if (count > 0 && !write(buffer, count)) return fail(transportError(::GetLastError()));
        if (!write("\r\n", 2)) return fail(transportError(::GetLastError()));
      } else if (count > 0 && !write(buffer, count)) {
        return fail(transportError(::GetLastError()));
      }
      if (count == 0) return {};
    }
  }

  bool write(const char* data, std::size_t size) {
    while (size > 0) {
      DWORD written = 0;
      if (!::WinHttpWriteData(requestHandle_.get(), data, static_cast<DWORD>(size), &written)) return false;
      data += written;
      size -= written;
    }
    return true;
  }

  Result<void> readHead() {
    const HINTERNET h = requestHandle_.get();
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!::WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                               &status, &size, WINHTTP_NO_HEADER_INDEX)) {
      return fail(transportError(::GetLastError()));
    }
    size = 0;
    ::WinHttpQueryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                          &size, WINHTTP_NO_HEADER_INDEX);
    std::wstring raw(size / sizeof(wchar_t), L'\0');
    if (size != 0 && !::WinHttpQueryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(),
                                            &size, WINHTTP_NO_HEADER_INDEX)) {
      return fail(transportError(::GetLastError()));
    }
    raw.resize(size / sizeof(wchar_t));
    head_ = parseHeaderBlock(narrow(raw));
    // WinHTTP has read the status line itself; its number stands when the raw block is odd.
    head_.status = static_cast<int>(status);
    return {};
  }

  Error transportError(DWORD code) const {
    const auto why = interrupter_ ? interrupter_->reason() : Interrupter::Reason::None;
    if (why == Interrupter::Reason::Cancelled) return canceledError(prepared_);
    if (why == Interrupter::Reason::TimedOut || code == ERROR_WINHTTP_TIMEOUT) {
      return transferError(prepared_, "request timed out", std::make_error_code(std::errc::timed_out));
    }
    std::error_code ec;
    if (code == ERROR_WINHTTP_CANNOT_CONNECT) ec = std::make_error_code(std::errc::connection_refused);
    return transferError(prepared_, winhttpMessage(code), ec);
  }

  PreparedRequest prepared_;
  ClientOptions options_;
  Internet session_;
  Internet connection_;
  Internet requestHandle_;
  std::optional<Interrupter> interrupter_;
  ResponseHead head_;
  bool finished_ = false;
};

}  // namespace

Result<StreamingResponse> HttpClient::Open(const Request& request, std::stop_token stop) const {
  auto prepared = prepareRequest(request);
  if (!prepared) return fail(prepared.error());
  auto transfer = std::make_unique<WinHttpTransfer>(std::move(*prepared), options_);
  if (auto r = transfer->open(request, std::move(stop)); !r) return fail(r.error());
  StreamingResponse response;
  response.head = transfer->takeHead();
  response.body = std::move(transfer);
  return response;
}

}  // namespace brivex::net
