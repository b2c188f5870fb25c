#pragma once

namespace brivex::host {

/// Holds back the interrupt and termination notifications (SIGINT, SIGTERM) from now
/// on, for this thread and every thread it starts, so a notification that arrives
/// while the agent is still starting waits for `waitForTerminationSignal` instead of
/// ending the process half-started. Call it first in main, before any thread starts.
void blockTerminationSignals();

/// Waits for the first interrupt or termination notification (one that arrived
/// earlier counts) and returns.
void waitForTerminationSignal();

}  // namespace brivex::host
