// The command texts that DDE clients execute on the flasher's service:
// groups in square brackets, each a command word and its argument, as in
// [setnumber "0815"]. The only command is setnumber.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace zq::flash {

// Walks the text: split at every "]", the command word is the first run of
// letters and blanks after a group's first "[" (trimmed, without case), the
// argument the rest with double quotes taken off both ends. An unknown
// command is an error and the walk goes on; a group without "[" is an error
// and ends it; a text without any group is an error. setNumber is called
// for every setnumber. True when every command was done.
bool walkDdeCommands(const QByteArray &text, const std::function<void(const QString &number)> &setNumber);

} // namespace zq::flash
