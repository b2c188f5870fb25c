// The spooler on Windows, through winspool: raw jobs, and the printer list from
// EnumPrintersW (no child process, no query language to escape names for).
#include <windows.h>
// After windows.h: winspool needs its types.
#include <winspool.h>

#include <vector>

#include "common/logger.hpp"
#include "common/strings.hpp"
#include "common/wide_text.hpp"
#include "printer/local_printer.hpp"
#include "printer/spooler.hpp"

namespace brivex::printer {

namespace {

Error callFailed(const char* call, DWORD code) {
  return Error(strprintf("%s failed: %s", call, systemMessage(code).c_str()),
               std::error_code(static_cast<int>(code), std::system_category()));
}

// Local printers and connections to shared ones, level 2 (name and port). An error
// carries the system's message.
Result<std::vector<PRINTER_INFO_2W>> enumeratePrinters(std::vector<unsigned char>& storage) {
  constexpr DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
  DWORD needed = 0;
  DWORD count = 0;
  // Printers can be added between the sizing call and the real one; retry a few times.
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (::EnumPrintersW(flags, nullptr, 2, storage.empty() ? nullptr : storage.data(),
                        static_cast<DWORD>(storage.size()), &needed, &count)) {
      const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(storage.data());
      return std::vector<PRINTER_INFO_2W>(info, info + count);
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_INSUFFICIENT_BUFFER) return fail(callFailed("EnumPrinters", error));
    storage.resize(needed);
  }
  return fail(callFailed("EnumPrinters", ERROR_INSUFFICIENT_BUFFER));
}

std::string text(const wchar_t* s) { return s == nullptr ? std::string() : narrow(s); }

}  // namespace

Result<void> printToLocalPrinterOS(const Printer& printer, std::string_view data) {
  const std::string& name = printer.ID;
  logPrintf("printToLocalPrinterOS: Attempting to print to %s using WinSpool API", name.c_str());
  if (name.find('\0') != std::string::npos) return fail(Error::fromCode(make_error_code(std::errc::invalid_argument)));
  std::wstring wideName = widen(name);

  HANDLE handle = nullptr;
  if (!::OpenPrinterW(wideName.data(), &handle, nullptr)) return fail(callFailed("OpenPrinter", ::GetLastError()));
  // Every way out from here undoes what was started, innermost first.
  bool docStarted = false;
  bool pageStarted = false;
  auto finish = [&] {
    if (pageStarted) ::EndPagePrinter(handle);
    if (docStarted) ::EndDocPrinter(handle);
    ::ClosePrinter(handle);
  };

  wchar_t docName[] = L"Brivex Print Job";
  wchar_t dataType[] = L"RAW";  // bytes go to the printer as they are, not rendered
  DOC_INFO_1W doc{docName, nullptr, dataType};
  if (::StartDocPrinterW(handle, 1, reinterpret_cast<BYTE*>(&doc)) == 0) {
    Error e = callFailed("StartDocPrinter", ::GetLastError());
    finish();
    return fail(e);
  }
  docStarted = true;
  if (!::StartPagePrinter(handle)) {
    Error e = callFailed("StartPagePrinter", ::GetLastError());
    finish();
    return fail(e);
  }
  pageStarted = true;
  DWORD written = 0;
  if (!data.empty()) {
    // One call: WritePrinter takes a 32-bit length, more than any ticket needs.
    if (data.size() > 0xFFFFFFFFu) {
      finish();
      return fail(callFailed("WritePrinter", ERROR_INVALID_PARAMETER));
    }
    if (!::WritePrinter(handle, const_cast<char*>(data.data()), static_cast<DWORD>(data.size()), &written)) {
      Error e = callFailed("WritePrinter", ::GetLastError());
      finish();
      return fail(e);
    }
  }
  finish();
  logPrintf("printToLocalPrinterOS: Successfully sent %lu/%zu bytes to %s", static_cast<unsigned long>(written),
            data.size(), name.c_str());
  return {};
}

Result<std::vector<Printer>> scanLocalPrintersOS() {
  std::vector<unsigned char> storage;
  auto listed = enumeratePrinters(storage);
  if (!listed) return fail(Error::wrap("failed to query printers", listed.error()));
  std::vector<Printer> printers;
  for (const auto& info : *listed) {
    const std::string name(trimSpace(text(info.pPrinterName)));
    const std::string port(trimSpace(text(info.pPortName)));
    if (name.empty() || isVirtualPrinter(name)) continue;
    printers.push_back(localPrinterRecord(name, port));
  }
  return printers;
}

bool validateLocalPrinterOS(const Printer& printer) {
  if (printer.ID.empty() || printer.ID.find('\0') != std::string::npos) return false;
  std::vector<unsigned char> storage;
  auto listed = enumeratePrinters(storage);
  if (!listed) return false;
  // Exact, case-sensitive: the spooler opens names without regard to case, the check
  // asks for this very name.
  const std::wstring wanted = widen(printer.ID);
  for (const auto& info : *listed) {
    if (info.pPrinterName != nullptr && wanted == info.pPrinterName) return true;
  }
  return false;
}

Result<StatusReading> localPrinterStatusOS(const Printer& printer) {
  if (printer.ID.find('\0') != std::string::npos) return fail(Error("printer name contains a NUL character"));
  std::wstring wideName = widen(printer.ID);
  HANDLE handle = nullptr;
  if (!::OpenPrinterW(wideName.data(), &handle, nullptr)) {
    return fail(Error::wrap("failed to query printer status", callFailed("OpenPrinter", ::GetLastError())));
  }
  DWORD needed = 0;
  ::GetPrinterW(handle, 2, nullptr, 0, &needed);
  std::vector<unsigned char> storage(needed);
  const bool got = needed > 0 && ::GetPrinterW(handle, 2, storage.data(), needed, &needed);
  const DWORD error = got ? ERROR_SUCCESS : ::GetLastError();
  ::ClosePrinter(handle);
  if (!got) return fail(Error::wrap("failed to query printer status", callFailed("GetPrinter", error)));
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(storage.data());
  return readingFromWindowsStatus(info->Status);
}

}  // namespace brivex::printer
