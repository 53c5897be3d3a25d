// Whether the viewer runs as the suite frontend's remote client, and the
// frontend's port base it then talks to.
#pragma once

#include <QStringList>

namespace tracescope {

// The port base after "-remoteclient" in the arguments (program name
// included or not): the next argument as a decimal number, 0 when it is not
// one; -1 when the option is absent or the last argument.
int parseRemoteClient(const QStringList &arguments);

// Program-wide remote state; -1 means not remote.
void setRemotePortBase(int portBase);
int remotePortBase();
bool isRemoteClient();

} // namespace tracescope
