#include <windows.h>

#include "host/termination_signal.hpp"

namespace brivex::host {

namespace {

// Manual reset: once set it stays set, so a notification that came early still counts.
HANDLE terminationEvent() {
  static HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

BOOL WINAPI onConsoleControl(DWORD control) {
  switch (control) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      ::SetEvent(terminationEvent());
      return TRUE;  // handled: the default handler would end the process at once
    default:
      return FALSE;
  }
}

}  // namespace

void blockTerminationSignals() {
  terminationEvent();
  ::SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

void waitForTerminationSignal() {
  blockTerminationSignals();
  ::WaitForSingleObject(terminationEvent(), INFINITE);
}

}  // namespace brivex::host
