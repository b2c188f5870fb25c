// The spooler on Linux and other CUPS systems, through libcups. The scheduler is the
// one libcups is configured for (CUPS_SERVER, client.conf; by default the local cupsd).
#include <cups/cups.h>
#include <cups/http.h>
#include <cups/ipp.h>

#include <cctype>
#include <cstring>
#include <memory>

#include "common/logger.hpp"
#include "common/strings.hpp"
#include "printer/local_printer.hpp"
#include "printer/spooler.hpp"

namespace brivex::printer {

namespace {

constexpr const char* jobName = "Brivex Print Job";
// Longest silence from the scheduler before a call gives up, and the connect time-out.
constexpr double ioTimeoutSeconds = 30;
constexpr int connectTimeoutMs = 30'000;

struct HttpClose {
  void operator()(http_t* http) const noexcept { httpClose(http); }
};
using Connection = std::unique_ptr<http_t, HttpClose>;

struct IppDelete {
  void operator()(ipp_t* ipp) const noexcept { ippDelete(ipp); }
};
using Message = std::unique_ptr<ipp_t, IppDelete>;

int giveUp(http_t*, void*) { return 0; }

/// A connection to the scheduler, or the reason there is none.
Result<Connection> connectScheduler() {
  const char* server = cupsServer();
  Connection http(httpConnect2(server, ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, connectTimeoutMs, nullptr));
  if (!http) {
    return fail(
        strprintf("httpConnect2 failed: cannot reach the CUPS scheduler at %s: %s", server, cupsLastErrorString()));
  }
  httpSetTimeout(http.get(), ioTimeoutSeconds, giveUp, nullptr);
  return http;
}

/// "<call> failed: <CUPS's message for the last error>".
Error callFailed(const char* call) {
  const char* message = cupsLastErrorString();
  return Error(strprintf("%s failed: %s", call, message && *message ? message : ippErrorString(cupsLastError())));
}

bool hasNul(const std::string& s) { return s.find('\0') != std::string::npos; }

/// The scheduler's resource for a queue. Every byte outside the unreserved URI characters
/// is escaped, so a name can only ever address the queue of exactly that name (a "?" or
/// "#" in an id cannot cut the name short and reach another queue).
std::string printerResource(const std::string& name) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out = "/printers/";
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string printerURI(const std::string& resource) { return "ipp://localhost" + resource; }

/// An IPP request addressed to one queue, with the user CUPS knows this process as.
ipp_t* queueRequest(ipp_op_t operation, const std::string& uri) {
  ipp_t* request = ippNewRequest(operation);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  return request;
}

bool failed(ipp_t* response) { return !response || cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE; }

void cancelJob(const std::string& uri, const std::string& resource, int job) {
  // The job's own connection may be broken by now; cancel over a fresh one.
  auto http = connectScheduler();
  if (!http) return;
  ipp_t* request = queueRequest(IPP_OP_CANCEL_JOB, uri);
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
  Message response(cupsDoRequest(http->get(), request, resource.c_str()));
}

/// The CUPS-PDF queue makes files, not paper, whatever its name.
bool isVirtualDevice(std::string_view deviceURI) { return startsWith(toLowerAscii(deviceURI), "cups-pdf:"); }

}  // namespace

Result<void> printToLocalPrinterOS(const Printer& printer, std::string_view data) {
  const std::string& name = printer.ID;
  logPrintf("printToLocalPrinterOS: Attempting to print to %s using CUPS", name.c_str());
  if (hasNul(name)) return fail(Error::fromCode(make_error_code(std::errc::invalid_argument)));
  const std::string resource = printerResource(name);
  const std::string uri = printerURI(resource);

  auto http = connectScheduler();
  if (!http) return fail(http.error());
  // The job is created and filled over IPP directly: libcups' own helpers look a name
  // they do not know up on the local network first, which costs time and traffic.
  ipp_t* create = queueRequest(IPP_OP_CREATE_JOB, uri);
  ippAddString(create, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, jobName);
  Message created(cupsDoRequest(http->get(), create, resource.c_str()));
  ipp_attribute_t* jobID = failed(created.get()) ? nullptr : ippFindAttribute(created.get(), "job-id", IPP_TAG_INTEGER);
  if (!jobID) return fail(callFailed("Create-Job"));
  const int job = ippGetInteger(jobID, 0);

  // From here a failure leaves a job behind that must not print half a ticket later.
  auto abandon = [&](const char* call) {
    Error error = callFailed(call);
    cancelJob(uri, resource, job);
    return fail(std::move(error));
  };
  ipp_t* send = queueRequest(IPP_OP_SEND_DOCUMENT, uri);
  ippAddInteger(send, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
  ippAddString(send, IPP_TAG_OPERATION, IPP_TAG_NAME, "document-name", nullptr, jobName);
  ippAddString(send, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, CUPS_FORMAT_RAW);
  ippAddBoolean(send, IPP_TAG_OPERATION, "last-document", 1);
  const http_status_t started = cupsSendRequest(http->get(), send, resource.c_str(), CUPS_LENGTH_VARIABLE);
  ippDelete(send);
  if (started != HTTP_STATUS_CONTINUE) return abandon("Send-Document");
  if (!data.empty() && cupsWriteRequestData(http->get(), data.data(), data.size()) != HTTP_STATUS_CONTINUE) {
    return abandon("cupsWriteRequestData");
  }
  Message sent(cupsGetResponse(http->get(), resource.c_str()));
  if (failed(sent.get())) return abandon("Send-Document");
  logPrintf("printToLocalPrinterOS: Successfully sent %zu/%zu bytes to %s", data.size(), data.size(), name.c_str());
  return {};
}

Result<std::vector<Printer>> scanLocalPrintersOS() {
  auto http = connectScheduler();
  if (!http) return fail(Error::wrap("failed to query printers", http.error()));

  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  static const char* const wanted[] = {"printer-name", "device-uri"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, wanted);
  Message response(cupsDoRequest(http->get(), request, "/"));
  const ipp_status_t status = cupsLastError();
  std::vector<Printer> printers;
  // A scheduler without any queue answers "not found": that is an empty list.
  if (status == IPP_STATUS_ERROR_NOT_FOUND) return printers;
  if (failed(response.get())) {
    return fail(Error::wrap("failed to query printers", callFailed("CUPS-Get-Printers")));
  }

  ipp_attribute_t* attr = ippFirstAttribute(response.get());
  while (attr) {
    while (attr && ippGetGroupTag(attr) != IPP_TAG_PRINTER) attr = ippNextAttribute(response.get());
    if (!attr) break;
    std::string name;
    std::string deviceURI;
    for (; attr && ippGetGroupTag(attr) == IPP_TAG_PRINTER; attr = ippNextAttribute(response.get())) {
      const char* attrName = ippGetName(attr);
      const char* value = ippGetString(attr, 0, nullptr);
      if (!attrName || !value) continue;
      if (std::strcmp(attrName, "printer-name") == 0) name = value;
      if (std::strcmp(attrName, "device-uri") == 0) deviceURI = value;
    }
    name = std::string(trimSpace(name));
    deviceURI = std::string(trimSpace(deviceURI));
    if (name.empty() || isVirtualPrinter(name) || isVirtualDevice(deviceURI)) continue;
    printers.push_back(localPrinterRecord(name, deviceURI));
  }
  return printers;
}

bool validateLocalPrinterOS(const Printer& printer) {
  const std::string& name = printer.ID;
  if (hasNul(name)) return false;
  auto http = connectScheduler();
  if (!http) return false;
  const std::string resource = printerResource(name);
  ipp_t* request = queueRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, printerURI(resource));
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
  Message response(cupsDoRequest(http->get(), request, resource.c_str()));
  if (failed(response.get())) return false;
  // The scheduler matches names without regard to case; the check asks for this exact name.
  ipp_attribute_t* found = ippFindAttribute(response.get(), "printer-name", IPP_TAG_NAME);
  const char* reported = found ? ippGetString(found, 0, nullptr) : nullptr;
  return reported && name == reported;
}

Result<StatusReading> localPrinterStatusOS(const Printer& printer) {
  const std::string& name = printer.ID;
  if (hasNul(name)) return fail(Error("printer name contains a NUL character"));
  auto http = connectScheduler();
  if (!http) return fail(Error::wrap("failed to query printer status", http.error()));
  const std::string resource = printerResource(name);
  ipp_t* request = queueRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, printerURI(resource));
  static const char* const wanted[] = {"printer-state", "printer-state-reasons"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, wanted);
  Message response(cupsDoRequest(http->get(), request, resource.c_str()));
  if (failed(response.get())) {
    return fail(Error::wrap("failed to query printer status", callFailed("Get-Printer-Attributes")));
  }
  int state = 0;
  if (ipp_attribute_t* a = ippFindAttribute(response.get(), "printer-state", IPP_TAG_ENUM)) state = ippGetInteger(a, 0);
  std::vector<std::string> reasons;
  if (ipp_attribute_t* a = ippFindAttribute(response.get(), "printer-state-reasons", IPP_TAG_KEYWORD)) {
    for (int i = 0; i < ippGetCount(a); ++i) {
      if (const char* reason = ippGetString(a, i, nullptr)) reasons.emplace_back(reason);
    }
  }
  return readingFromCups(state, reasons);
}

}  // namespace brivex::printer
