// The record of an incoming call: who called, the exchange's type and
// modules, the class it asked for and how the update ended. The update
// procedure fills it and appends it to "srvlog.log" when it reaches its end.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace zq::flash {

struct LogfileEntry
{
    static constexpr char kIncomplete[] = "Update nicht komplett durchgeführt";
    static constexpr char kCurrent[] = "Software ist aktuell";

    QString caller;
    QByteArray type;
    uint8_t modules[20] = {}; // on board and slots 1 to 4, 4 bytes each
    int classNumber = 0;
    bool ok = false;
    QString error;

    // Whole reset for a new call: nothing of the previous exchange stays.
    void reset(const QString &callerNumber);
    // The record's text as appended, "{\n" to "}\n"; date: the date text.
    QByteArray format(const QString &date) const;
};

// Appends the record to the file (UTF-8); false when it cannot be written.
bool appendLogfileEntry(const QString &path, const LogfileEntry &entry, const QString &date);

} // namespace zq::flash
