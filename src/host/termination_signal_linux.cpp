#include <pthread.h>
#include <signal.h>

#include <cerrno>

#include "host/termination_signal.hpp"

namespace brivex::host {

namespace {
sigset_t terminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

void blockTerminationSignals() {
  sigset_t set = terminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void waitForTerminationSignal() {
  sigset_t set = terminationSignals();
  // sigwait only takes signals that are blocked; block them here too in case the
  // caller did not.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
}

}  // namespace brivex::host
