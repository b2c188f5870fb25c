// The spooler on Linux and other CUPS systems, through libcups. The scheduler is the
// one libcups is configured for (CUPS_SERVER, client.conf; by default the local cupsd).
#include <cups/cups.h>
#include <cups/http.h>
#include <cups/ipp.h>

#include <cerrno>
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
  errno = 0;
  const char* server = cupsServer();
  Connection http(httpConnect2(server, ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, connectTimeoutMs, nullptr));
  if (!http) {
    const int code = errno ? errno : ECONNREFUSED;
    return fail(Error(strprintf("httpConnect2 failed: cannot reach the CUPS scheduler at %s: %s", server,
                                std::strerror(code)),
                      std::error_code(code, std::generic_category())));
  }
  httpSetTimeout(http.get(), ioTimeoutSeconds, giveUp, nullptr);
  return http;
}

/// "<call> failed: <CUPS's message for the last error>".
Error callFailed(const char* call) {
  const char* message = cupsLastErrorString();
  return Error(strprintf("%s failed: %s", call, message && *message ? message : "unknown error"));
}

bool hasNul(const std::string& s) { return s.find('\0') != std::string::npos; }

/// The URI libcups itself uses for a local destination.
std::string printerURI(const std::string& name) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                   name.c_str());
  return uri;
}

void cancelJob(const std::string& name, int job) {
  // The job's own connection may be broken by now; cancel over a fresh one.
  if (auto http = connectScheduler()) cupsCancelJob2(http->get(), name.c_str(), job, 0);
}

/// The CUPS-PDF queue makes files, not paper, whatever its name.
bool isVirtualDevice(std::string_view deviceURI) { return startsWith(toLowerAscii(deviceURI), "cups-pdf:"); }

}  // namespace

Result<void> printToLocalPrinterOS(const Printer& printer, std::string_view data) {
  const std::string& name = printer.ID;
  logPrintf("printToLocalPrinterOS: Attempting to print to %s using CUPS", name.c_str());
  if (hasNul(name)) return fail(Error::fromCode(make_error_code(std::errc::invalid_argument)));

  auto http = connectScheduler();
  if (!http) return fail(http.error());
  const int job = cupsCreateJob(http->get(), name.c_str(), jobName, 0, nullptr);
  if (job == 0) return fail(callFailed("cupsCreateJob"));

  // From here a failure leaves a job behind that must not print half a ticket later.
  auto abandon = [&](const char* call) {
    Error error = callFailed(call);
    cancelJob(name, job);
    return fail(std::move(error));
  };
  if (cupsStartDocument(http->get(), name.c_str(), job, jobName, CUPS_FORMAT_RAW, 1) != HTTP_STATUS_CONTINUE) {
    return abandon("cupsStartDocument");
  }
  if (!data.empty() && cupsWriteRequestData(http->get(), data.data(), data.size()) != HTTP_STATUS_CONTINUE) {
    return abandon("cupsWriteRequestData");
  }
  if (cupsFinishDocument(http->get(), name.c_str()) > IPP_STATUS_OK_EVENTS_COMPLETE) {
    return abandon("cupsFinishDocument");
  }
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
  if (!response || status > IPP_STATUS_OK_EVENTS_COMPLETE) {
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
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerURI(name).c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
  Message response(cupsDoRequest(http->get(), request, "/"));
  if (!response || cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) return false;
  // The scheduler matches names without regard to case; the check asks for this exact name.
  ipp_attribute_t* found = ippFindAttribute(response.get(), "printer-name", IPP_TAG_NAME);
  const char* reported = found ? ippGetString(found, 0, nullptr) : nullptr;
  return reported && name == reported;
}

}  // namespace brivex::printer
