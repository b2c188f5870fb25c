// libcurl backend of the HTTP client.
//
// Each request runs on its own easy handle inside its own multi handle, driven by
// the calling thread. The multi interface is used (rather than curl_easy_perform)
// because curl_multi_wakeup lets another thread interrupt a blocked connect or read
// at once, which the order stream's Disconnect relies on. What may be sent, how the
// answer's head reads and the errors' texts are the shared contract's (http_client.cpp).
#include <curl/curl.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>

#include "common/strings.hpp"
#include "net/http_client.hpp"

namespace brivex::net {
namespace {

// Bytes of body held in memory before the transfer is paused until the reader
// catches up; keeps memory flat however fast the server sends.
constexpr std::size_t kMaxBuffered = 64 * 1024;
constexpr long kMaxRedirects = 10;
// Upper bound of one poll; the real wake-ups come from the sockets, curl's own
// timers and curl_multi_wakeup.
constexpr int kPollMillis = 10000;

void ensureGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

class CurlTransfer final : public BodyReader {
 public:
  CurlTransfer(PreparedRequest prepared, const Request& request, const ClientOptions& options)
      : prepared_(std::move(prepared)),
        memBody_(request.body),
        source_(request.bodySource),
        followRedirects_(options.followRedirects) {
    easy_ = curl_easy_init();
    multi_ = curl_multi_init();
  }

  ~CurlTransfer() override {
    // The stop callback may be running on another thread; its destructor waits for it,
    // so it must go before the handles it touches.
    stopCallback_.reset();
    if (multi_ != nullptr && easy_ != nullptr && added_) curl_multi_remove_handle(multi_, easy_);
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
    if (headerList_ != nullptr) curl_slist_free_all(headerList_);
  }

  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  Result<void> setUp(const ClientOptions& options) {
    if (easy_ == nullptr || multi_ == nullptr) return fail(invalidRequest("cannot create transfer"));
    bool hasAccept = false, hasContentType = false, hasExpect = false;
    for (const auto& h : prepared_.headers) {
      hasAccept = hasAccept || equalFoldAscii(h.name, "Accept");
      hasContentType = hasContentType || equalFoldAscii(h.name, "Content-Type");
      hasExpect = hasExpect || equalFoldAscii(h.name, "Expect");
      // "Name;" is libcurl's way to send a header with an empty value ("Name:" would remove it).
      std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
      appendHeader(line);
    }
    // Headers libcurl would add on its own; the request carries only what the caller listed.
    if (!hasAccept) appendHeader("Accept:");
    if (!hasContentType) appendHeader("Content-Type:");
    if (!hasExpect) appendHeader("Expect:");

    curl_easy_setopt(easy_, CURLOPT_URL, prepared_.url.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headerList_);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, options.followRedirects ? 1L : 0L);
    curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy_, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy_, CURLOPT_TCP_KEEPIDLE, 15L);
    curl_easy_setopt(easy_, CURLOPT_TCP_KEEPINTVL, 15L);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorBuffer_);
#if LIBCURL_VERSION_NUM >= 0x075700
    // A transfer cancelled while its name lookup still runs is torn down at once; without
    // this, the clean-up waits for the lookup (seconds with an unreachable DNS server).
    curl_easy_setopt(easy_, CURLOPT_QUICK_EXIT, 1L);
#endif
    if (options.timeout.count() > 0) curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, long(options.timeout.count()));
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlTransfer::onHeader);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlTransfer::onWrite);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);

    const std::string& m = prepared_.method;
    if (m == "HEAD") {
      curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
    } else if (m != "GET" || prepared_.hasBody) {
      if (prepared_.hasBody || m == "POST") {
        curl_easy_setopt(easy_, CURLOPT_POST, 1L);
        curl_easy_setopt(easy_, CURLOPT_READFUNCTION, &CurlTransfer::onRead);
        curl_easy_setopt(easy_, CURLOPT_READDATA, this);
        // -1: sent chunked.
        const curl_off_t size = prepared_.bodyLength ? static_cast<curl_off_t>(*prepared_.bodyLength) : -1;
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, size);
      }
      // POST stays a plain POST so that redirects change it the way browsers do; a custom
      // method would otherwise be repeated on every redirect.
      if (m != "POST") curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, m.c_str());
    }
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return fail(invalidRequest("cannot start transfer"));
    added_ = true;
    return {};
  }

  void bindStop(std::stop_token stop) {
    if (!stop.stop_possible()) return;
    stopCallback_.emplace(std::move(stop), StopWaker{this});
  }

  /// Drives the transfer until its final status and headers are in.
  Result<void> waitForHead() {
    for (;;) {
      if (headDone_) return {};
      if (finished_) {
        if (result_ != CURLE_OK) return fail(transferError());
        endHead();  // a complete answer without a blank line after the headers
        return {};
      }
      if (auto r = step(Awaiting::Head); !r) return r;
    }
  }

  ResponseHead takeHead() { return std::move(head_); }

  Result<std::size_t> Read(std::span<char> buffer) override {
    if (buffer.empty()) return std::size_t{0};
    for (;;) {
      std::size_t available = data_.size() - dataPos_;
      if (available > 0) {
        std::size_t n = std::min(available, buffer.size());
        std::memcpy(buffer.data(), data_.data() + dataPos_, n);
        dataPos_ += n;
        if (dataPos_ == data_.size()) {
          data_.clear();
          dataPos_ = 0;
          if (paused_) {
            paused_ = false;
            // May call onWrite at once with the data held back while paused.
            curl_easy_pause(easy_, CURLPAUSE_CONT);
          }
        }
        return n;
      }
      if (finished_) {
        if (result_ != CURLE_OK) return fail(transferError());
        return std::size_t{0};
      }
      if (auto r = step(Awaiting::Body); !r) return fail(r.error());
    }
  }

 private:
  struct StopWaker {
    CurlTransfer* self;
    void operator()() const noexcept {
      self->stopRequested_.store(true);
      curl_multi_wakeup(self->multi_);
    }
  };

  void appendHeader(const std::string& line) { headerList_ = curl_slist_append(headerList_, line.c_str()); }

  Error canceled() const { return canceledError(prepared_); }

  Error transferError() const {
    if (sourceError_) return bodySourceError(prepared_, *sourceError_);
    std::string detail = errorBuffer_[0] != '\0' ? std::string(errorBuffer_) : curl_easy_strerror(result_);
    std::error_code code;
    if (result_ == CURLE_OPERATION_TIMEDOUT) code = std::make_error_code(std::errc::timed_out);
    if (result_ == CURLE_COULDNT_CONNECT) code = std::make_error_code(std::errc::connection_refused);
    return net::transferError(prepared_, detail, code);
  }

  enum class Awaiting { Head, Body };

  /// One round: let curl work, then, unless what the caller waits for has come, sleep
  /// until the sockets, a timer or a stop wake us.
  Result<void> step(Awaiting awaiting) {
    if (stopRequested_.load()) return fail(canceled());
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi_, &running);
    if (mc != CURLM_OK) return fail(Error(std::string("http transfer: ") + curl_multi_strerror(mc)));
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_) {
        finished_ = true;
        result_ = msg->data.result;
      }
    }
    // Only what this caller waits for ends the round early: a body reader that returned
    // on the head being done would spin through a quiet stream without ever sleeping.
    const bool arrived = awaiting == Awaiting::Head ? headDone_ : data_.size() > dataPos_;
    if (finished_ || arrived) return {};
    if (stopRequested_.load()) return fail(canceled());
    mc = curl_multi_poll(multi_, nullptr, 0, kPollMillis, nullptr);
    if (mc != CURLM_OK) return fail(Error(std::string("http transfer: ") + curl_multi_strerror(mc)));
    return {};
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<CurlTransfer*>(user);
    std::size_t n = size * count;
    self->headerLine(std::string_view(data, n));
    return n;
  }

  // libcurl hands over the head of every answer line by line, interim answers and
  // followed redirects included; each answer's lines are gathered into one block.
  void headerLine(std::string_view line) {
    if (headDone_) return;  // trailers after the body
    if (startsWith(line, "HTTP/")) block_.clear();
    block_.append(line);
    if (line != "\r\n" && line != "\n") return;
    ResponseHead head = parseHeaderBlock(block_);
    block_.clear();
    if (head.status >= 100 && head.status < 200) return;  // interim answer; the real one follows
    if (followRedirects_ && isFollowedRedirect(head.status) && findHeader(head.headers, "Location")) return;
    head_ = std::move(head);
    headDone_ = true;
  }

  /// The head ends here even without its empty line (the body began, or the answer ended).
  void endHead() {
    if (headDone_) return;
    if (!block_.empty()) head_ = parseHeaderBlock(block_);
    block_.clear();
    headDone_ = true;
  }

  static bool isFollowedRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
  }

  static size_t onWrite(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<CurlTransfer*>(user);
    std::size_t n = size * count;
    self->endHead();
    if (self->data_.size() - self->dataPos_ >= kMaxBuffered) {
      self->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    self->data_.append(data, n);
    return n;
  }

  static size_t onRead(char* buffer, size_t size, size_t count, void* user) {
    auto* self = static_cast<CurlTransfer*>(user);
    std::size_t room = size * count;
    if (!self->source_) {
      std::size_t n = std::min(room, self->memBody_.size() - self->memPos_);
      std::memcpy(buffer, self->memBody_.data() + self->memPos_, n);
      self->memPos_ += n;
      return n;
    }
    auto n = self->source_(std::span<char>(buffer, room));
    if (!n) {
      self->sourceError_ = n.error();
      return CURL_READFUNC_ABORT;
    }
    return std::min(*n, room);
  }

  PreparedRequest prepared_;
  std::string memBody_;
  std::size_t memPos_ = 0;
  BodySource source_;
  std::optional<Error> sourceError_;
  bool followRedirects_;

  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  bool added_ = false;
  curl_slist* headerList_ = nullptr;
  char errorBuffer_[CURL_ERROR_SIZE] = {};

  std::string block_;
  ResponseHead head_;
  bool headDone_ = false;
  std::string data_;
  std::size_t dataPos_ = 0;
  bool paused_ = false;
  bool finished_ = false;
  CURLcode result_ = CURLE_OK;

  std::atomic<bool> stopRequested_{false};
  std::optional<std::stop_callback<StopWaker>> stopCallback_;
};

}  // namespace

Result<StreamingResponse> HttpClient::Open(const Request& request, std::stop_token stop) const {
  auto prepared = prepareRequest(request);
  if (!prepared) return fail(prepared.error());
  ensureGlobalInit();
  auto transfer = std::make_unique<CurlTransfer>(std::move(*prepared), request, options_);
  if (auto r = transfer->setUp(options_); !r) return fail(r.error());
  transfer->bindStop(std::move(stop));
  if (auto r = transfer->waitForHead(); !r) return fail(r.error());
  StreamingResponse response;
  response.head = transfer->takeHead();
  response.body = std::move(transfer);
  return response;
}

}  // namespace brivex::net
