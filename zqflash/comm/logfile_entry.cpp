// The incoming call's record and its text form in "srvlog.log".
#include "zqflash/comm/logfile_entry.h"

#include <QFile>

namespace zq::flash {

// Turns the outcome of one call into a brace-enclosed text block and adds it to the end of a log
// file. The entry is reset for the call, its public fields are filled in, and appendLogfileEntry
// formats the whole block before a single write. Resetting assigns a default-built entry, so a
// field added later is cleared too.
void LogfileEntry::reset(const QString &callerNumber)
{
    *this = LogfileEntry();
    caller = callerNumber;
}

QByteArray LogfileEntry::format(const QString &date) const
{
    QByteArray out = "{\n";
    out += "  " + caller.toUtf8() + "\n";
    out += "  " + date.toUtf8() + "\n";
    out += "  Type: " + type + "\n";
    if (ok) {
        static const char *const labels[] = { "On board", "Slot 1", "Slot 2", "Slot 3", "Slot 4" };
        for (int k = 0; k < 5; ++k) {
            // Four bytes per module: k = 2, "Slot 2", prints modules[8] to modules[11].
            const uint8_t *m = modules + 4 * k;
            out += QString::asprintf("  %s:\t%.2x%.2x%.2x%.2x\n", labels[k], m[0], m[1], m[2], m[3]).toLatin1();
        }
        out += "  Class: " + QByteArray::number(classNumber) + "\n";
    } else {
        out += "  FEHLER!\n";
        out += "  " + error.toUtf8() + "\n";
    }
    out += "}\n";
    return out;
}

bool appendLogfileEntry(const QString &path, const LogfileEntry &entry, const QString &date)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    const QByteArray text = entry.format(date);
    return file.write(text) == text.size();
}

} // namespace zq::flash
