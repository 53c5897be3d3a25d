// What the simulator does as the real server asked by the service control:
// "-i" and "-u" write or remove its systemd user unit, which starts it
// with "-s" (the background process waiting on its two stop events).
#pragma once

#include <QString>

namespace zqsim {

class Knobs;
class Simulator;

// The unit's file: $XDG_CONFIG_HOME (else ~/.config)/systemd/user/zqsock.service.
QString unitFilePath();

// Runs "-i" (install) or "-u"; returns the exit code. Knobs: install_exit=<n>
// ends with n after doing the work, install_hang never ends.
int installOrRemove(Simulator &sim, bool install);

} // namespace zqsim
