// Whether trellis-host runs as this user's systemd service, for the line of
// trellis-log that points to the journal when there is no own log to read.
// It asks `systemctl --user --quiet is-active trellis-host.service`, started
// directly (no shell), its output thrown away, and gives it at most
// `timeoutMs`: without a user bus systemctl fails at once, and a manager
// that does not answer costs no more than that wait. One thread.
#pragma once

namespace trellis {

bool hostUnitRuns(int timeoutMs = 1000);

}  // namespace trellis
