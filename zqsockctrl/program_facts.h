// Names zqsockctrl shares between its parts.
#pragma once

namespace zqctl {

inline constexpr const char *kProgramDescription = "ZQ-Suite Server Control";
inline constexpr const char *kBoxTitle = "zqsockctrl";
// The service the server installs itself as.
inline constexpr const char *kServiceName = "zqsock";
// The server's events and the resident's own.
inline constexpr const char *kServerStopEvent = "zqsockstopevent";
inline constexpr const char *kBasicStopEvent = "zqsocksastopevent";
inline constexpr const char *kControlStopEvent = "zqsockctrlstopevent";

} // namespace zqctl
