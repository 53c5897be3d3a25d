// zqsockctrl's work: the options of one command line handled in their
// fixed order against the platform, and the resident of background mode.
#pragma once

#include "zqsockctrl/control_platform.h"

#include <string>

namespace zqctl {

// Waits the service control allows itself: a systemctl call, the server's
// own install or remove, and the polls of a pending unit (1 s apart; beyond
// systemd's 90 s default).
inline constexpr int kSystemctlTimeoutMs = 10000;
inline constexpr int kInstallTimeoutMs = 60000;
inline constexpr int kPendingPolls = 120;

// Runs the command line (the arguments joined by blanks); returns the exit
// code: 0 when every action succeeded or found its aim reached, else 1.
int runServiceControl(ControlPlatform &platform, const std::string &commandLine);

} // namespace zqctl
