// Reading what systemctl prints: the unit properties of "systemctl show",
// the state of "is-system-running" and the error texts that tell a missing
// manager and a refused caller from other failures. No I/O here.
#pragma once

#include <string>

namespace zqctl {

struct UnitProperties
{
    std::string loadState; // "loaded", "not-found", ... (empty when not printed)
    std::string activeState; // "active", "inactive", "activating", ...
};

// The LoadState and ActiveState lines of "systemctl show" (one
// "Key=value" a line, LF or CRLF); other lines are skipped.
UnitProperties parseUnitProperties(const std::string &text);

// 2 when "is-system-running" printed a state of a running manager, else 1
// ("offline", "unknown" or nothing).
int kindFromSystemState(const std::string &text);

// systemctl's error text says that no manager could be reached.
bool isUnreachableText(const std::string &text);
// systemctl's error text says that the caller was refused.
bool isDeniedText(const std::string &text);

// Unit states the service control treats alike.
bool isRunningState(const std::string &state); // "active", "reloading"
bool isPendingState(const std::string &state); // "activating", "deactivating"
bool isStoppedState(const std::string &state); // "inactive", "failed"

} // namespace zqctl
