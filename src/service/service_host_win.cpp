// The agent under the Windows Service Control Manager: registration and removal, the
// dispatcher run that maps the shared handler's status reports and change requests onto
// SetServiceStatus and the control handler, and the interactive-session test.
#include <windows.h>
// After windows.h: needs its types.
#include <tlhelp32.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/channel.hpp"
#include "common/logger.hpp"
#include "common/wide_text.hpp"
#include "service/agent_service.hpp"
#include "service/service_host.hpp"

namespace brivex::service {

namespace {

constexpr wchar_t kServiceName[] = L"BrivexPrinter";
constexpr wchar_t kDisplayName[] = L"Brivex Printer";
constexpr wchar_t kDescription[] = L"Brivex Printer Agent - Handles POS printing for Brivex orders";
// Windows starts automatic services before the network and the spooler are usable.
constexpr std::chrono::seconds kStartupWait{30};

class ScHandle {
 public:
  explicit ScHandle(SC_HANDLE h = nullptr) : h_(h) {}
  ScHandle(ScHandle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  ScHandle& operator=(ScHandle&&) = delete;
  ~ScHandle() {
    if (h_ != nullptr) ::CloseServiceHandle(h_);
  }
  SC_HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  SC_HANDLE h_;
};

Error systemError(DWORD code) {
  return Error(systemMessage(code), std::error_code(static_cast<int>(code), std::system_category()));
}

Error lastError(std::string_view context) { return Error::wrap(context, systemError(::GetLastError())); }

std::string serviceName() { return std::string(ServiceName); }

// One argument quoted by the rules the C runtime parses command lines with: unchanged
// unless it holds a space, tab or quote (or is empty); otherwise in double quotes, with
// backslashes doubled before a quote and at the end.
std::wstring quoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

Result<std::wstring> executablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return fail(lastError("failed to get executable path"));
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);  // truncated: try with a longer buffer
  }
  const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return fail(lastError("failed to get absolute path"));
  std::wstring absolute(needed, L'\0');
  const DWORD n = ::GetFullPathNameW(path.c_str(), needed, absolute.data(), nullptr);
  if (n == 0 || n >= needed) return fail(lastError("failed to get absolute path"));
  absolute.resize(n);
  return absolute;
}

// Restart after 10, 30 and 60 seconds, the count reset after a day without failure.
bool setRecoveryActions(SC_HANDLE service) {
  SC_ACTION actions[] = {{SC_ACTION_RESTART, 10'000}, {SC_ACTION_RESTART, 30'000}, {SC_ACTION_RESTART, 60'000}};
  SERVICE_FAILURE_ACTIONSW failure{};
  failure.dwResetPeriod = 86'400;
  failure.cActions = 3;
  failure.lpsaActions = actions;
  return ::ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure) != 0;
}

Result<ScHandle> connectManager() {
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) return fail(lastError("failed to connect to service manager"));
  return ScHandle(manager);
}

}  // namespace

Result<void> installService() {
  auto path = executablePath();
  if (!path) return fail(path.error());
  auto manager = connectManager();
  if (!manager) return fail(manager.error());

  if (ScHandle existing(::OpenServiceW(manager->get(), kServiceName, SERVICE_ALL_ACCESS)); existing) {
    return fail(Error("service " + serviceName() + " already exists"));
  }
  static constexpr wchar_t dependencies[] = L"Dnscache\0Spooler\0";  // a second NUL ends the list
  const std::wstring command = quoteArgument(*path);
  ScHandle service(::CreateServiceW(manager->get(), kServiceName, kDisplayName, SERVICE_ALL_ACCESS,
                                    SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_IGNORE,
                                    command.c_str(), nullptr, nullptr, dependencies, nullptr, nullptr));
  if (!service) return fail(lastError("failed to create service"));

  SERVICE_DESCRIPTIONW description{const_cast<wchar_t*>(kDescription)};
  if (!::ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &description)) {
    // The description is part of the registration: leave nothing half made behind.
    Error e = lastError("failed to create service");
    ::DeleteService(service.get());
    return fail(e);
  }

  if (!setRecoveryActions(service.get())) {
    logPrintf("Warning: failed to set recovery actions: %s", systemError(::GetLastError()).message().c_str());
  }
  return {};
}

Result<void> uninstallService() {
  auto manager = connectManager();
  if (!manager) return fail(manager.error());
  ScHandle service(::OpenServiceW(manager->get(), kServiceName, SERVICE_ALL_ACCESS));
  if (!service) return fail(lastError("service " + serviceName() + " not installed"));
  if (!::DeleteService(service.get())) return fail(lastError("failed to delete service"));
  return {};
}

namespace {

// What the dispatcher's callbacks share: they are plain functions and get no context
// of ours except through the control handler's pointer.
struct Dispatch {
  const ServiceHooks* hooks = nullptr;
  SERVICE_STATUS_HANDLE statusHandle = nullptr;
  Channel<ChangeRequest> requests{16};
  std::mutex statusMu;
  Status last;
  DWORD registerError = ERROR_SUCCESS;
};

Dispatch* activeDispatch = nullptr;

DWORD stateCode(State state) {
  switch (state) {
    case State::StartPending:
      return SERVICE_START_PENDING;
    case State::StopPending:
      return SERVICE_STOP_PENDING;
    case State::Running:
      return SERVICE_RUNNING;
    case State::Stopped:
      break;
  }
  return SERVICE_STOPPED;
}

void report(Dispatch& d, const Status& status, DWORD exitCode = NO_ERROR, DWORD serviceExitCode = 0) {
  {
    std::lock_guard lock(d.statusMu);
    d.last = status;
  }
  SERVICE_STATUS s{};
  s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  s.dwCurrentState = stateCode(status.state);
  s.dwControlsAccepted = status.acceptsStop ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  s.dwWin32ExitCode = exitCode;
  s.dwServiceSpecificExitCode = serviceExitCode;
  ::SetServiceStatus(d.statusHandle, &s);
}

DWORD WINAPI onControl(DWORD control, DWORD, void*, void* context) {
  auto& d = *static_cast<Dispatch*>(context);
  ChangeRequest request;
  switch (control) {
    case SERVICE_CONTROL_STOP:
      request.control = Control::Stop;
      break;
    case SERVICE_CONTROL_SHUTDOWN:
      request.control = Control::Shutdown;
      break;
    case SERVICE_CONTROL_INTERROGATE:
      request.control = Control::Interrogate;
      break;
    default:
      request.control = Control::Other;
      break;
  }
  {
    std::lock_guard lock(d.statusMu);
    request.currentStatus = d.last;
  }
  d.requests.trySend(request);
  return NO_ERROR;
}

void WINAPI serviceMain(DWORD, wchar_t**) {
  Dispatch& d = *activeDispatch;
  d.statusHandle = ::RegisterServiceCtrlHandlerExW(kServiceName, onControl, &d);
  if (d.statusHandle == nullptr) {
    d.registerError = ::GetLastError();
    return;
  }
  // A registration made without -install (an installer's, which cannot declare them)
  // gets its recovery actions here, at every start: they are the agent's own.
  {
    ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    ScHandle self(manager ? ::OpenServiceW(manager.get(), kServiceName, SERVICE_CHANGE_CONFIG | SERVICE_START)
                          : nullptr);
    if (!self || !setRecoveryActions(self.get())) {
      logPrintf("Warning: failed to set recovery actions: %s", systemError(::GetLastError()).message().c_str());
    }
  }
  AgentServiceOptions options;
  options.startupWait = kStartupWait;
  AgentService handler(*d.hooks, options);
  const ExitCode exit = handler.Execute(d.requests, [&d](const Status& status) { report(d, status); });
  report(d, Status{State::Stopped, false}, exit.serviceSpecific ? ERROR_SERVICE_SPECIFIC_ERROR : exit.code,
         exit.serviceSpecific ? exit.code : 0);
}

}  // namespace

Result<void> runService(const ServiceHooks& hooks) {
  Dispatch dispatch;
  dispatch.hooks = &hooks;
  activeDispatch = &dispatch;
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(kServiceName), serviceMain}, {nullptr, nullptr}};
  const BOOL ran = ::StartServiceCtrlDispatcherW(table);
  const DWORD error = ran ? dispatch.registerError : ::GetLastError();
  activeDispatch = nullptr;
  if (error != ERROR_SUCCESS) return fail(systemError(error));
  return {};
}

namespace {

// The service manager starts every service process itself: a parent that is the
// system's services.exe is the service manager. The platform's own service libraries
// ask the same of the parent (by its name and session 0, where Windows runs its
// services); the image path in the system directory is asked here instead of the
// session, because Wine runs its services.exe in session 1. The token test below
// misjudges a service whose token also carries the interactive group (every process
// under Wine; some container and session set-ups).
bool startedByServiceManager() {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  std::vector<PROCESSENTRY32W> processes;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
    processes.push_back(entry);
  }
  ::CloseHandle(snapshot);
  const DWORD self = ::GetCurrentProcessId();
  DWORD parent = 0;
  bool found = false;
  for (const auto& p : processes) {
    if (p.th32ProcessID == self) {
      parent = p.th32ParentProcessID;
      found = true;
    }
  }
  if (!found) return false;
  for (const auto& p : processes) {
    if (p.th32ProcessID != parent || ::lstrcmpiW(p.szExeFile, L"services.exe") != 0) continue;
    wchar_t system[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return false;
    const std::wstring expected = std::wstring(system, n) + L"\\services.exe";
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parent);
    if (process == nullptr) return false;
    wchar_t image[MAX_PATH];
    DWORD size = MAX_PATH;
    const bool named = ::QueryFullProcessImageNameW(process, 0, image, &size) != 0;
    ::CloseHandle(process);
    return named && ::lstrcmpiW(image, expected.c_str()) == 0;
  }
  return false;
}

}  // namespace

// First the parent: started by the service manager is a service. Otherwise the groups
// of the process's own token decide: interactive logon (S-1-5-4) means a console,
// service logon (S-1-5-6) the service manager, whichever comes first.
bool isRunningFromConsole() {
  if (startedByServiceManager()) return false;
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return true;
  DWORD size = 0;
  ::GetTokenInformation(token, TokenGroups, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  const bool read = size != 0 && ::GetTokenInformation(token, TokenGroups, buffer.data(), size, &size);
  ::CloseHandle(token);
  if (!read) return true;

  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID interactive = nullptr;
  PSID service = nullptr;
  if (!::AllocateAndInitializeSid(&nt, 1, SECURITY_INTERACTIVE_RID, 0, 0, 0, 0, 0, 0, 0, &interactive)) return true;
  if (!::AllocateAndInitializeSid(&nt, 1, SECURITY_SERVICE_RID, 0, 0, 0, 0, 0, 0, 0, &service)) {
    ::FreeSid(interactive);
    return true;
  }
  bool console = false;
  const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
  for (DWORD i = 0; i < groups->GroupCount; ++i) {
    if (::EqualSid(groups->Groups[i].Sid, interactive)) {
      console = true;
      break;
    }
    if (::EqualSid(groups->Groups[i].Sid, service)) break;
  }
  ::FreeSid(interactive);
  ::FreeSid(service);
  return console;
}

}  // namespace brivex::service
