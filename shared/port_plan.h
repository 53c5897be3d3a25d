// The zqsock server's port plan. Every port of a server is derived from one
// port base; the backup program alone assumes a fixed base. Plain constants,
// so that the frontend, the trace viewer and the backup program read them
// from one place.
#pragma once

namespace zq::ports {

// The line protocol (greeting, session and control commands).
constexpr int linePort(int base) { return base + 81; }
// The web user interface.
constexpr int httpPort(int base) { return base + 80; }

// The ports a base needs free, in the order the search probes them: base + 1
// and base + 10 are kept for the server, then the web and the line port.
constexpr int ProbeOffsets[] = { 1, 10, 80, 81 };
// The highest base whose every port exists.
constexpr int MaxPortBase = 65535 - 81;

// The frontend's search for a free base: first, step, and the end (not tried).
constexpr int SearchFirstBase = 30000;
constexpr int SearchEndBase = 50000;
constexpr int SearchStep = 1000;

// The backup program talks to a server on the base 5000: control commands
// on its line port (5081), files over FTP at 5021.
constexpr int BackupPortBase = 5000;
constexpr int BackupControlPort = linePort(BackupPortBase);
constexpr int BackupFtpPort = 5021;

} // namespace zq::ports
