// Whether a file found in a place others may reach can be trusted, by the
// check ssh makes on its own files: the file and every folder on its resolved
// path up to the root are owned by this user or by root and writable by
// neither group nor others. A root-owned folder with the sticky bit (/tmp)
// is accepted, since nobody can replace what another user put there.
#pragma once

#include <QString>

namespace zq::platform {

// The file's resolved (canonical) path when it passes, else an empty text
// with the reason in *why. Callers open or run the returned path, not the
// one they asked for, so that a symbolic link swapped after the check
// cannot lead elsewhere.
QString trustedFilePath(const QString &path, QString *why = nullptr);

} // namespace zq::platform
