// DDE command texts.
#include "zqflash/app/dde_commands.h"

#include <QList>

namespace zq::flash {

namespace {

bool isWordByte(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' '; }

// Takes off every quote at either end, not just one pair, and keeps inner ones: "08"15" gives
// 08"15. A text of quotes alone gives an empty one.
QByteArray withoutQuotes(QByteArray text)
{
    int begin = 0;
    int end = text.size();
    while (begin < end && text.at(begin) == '"')
        ++begin;
    while (end > begin && text.at(end - 1) == '"')
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

bool walkDdeCommands(const QByteArray &text, const std::function<void(const QString &number)> &setNumber)
{
    // The text ends at its first zero, as the C string it travels as.
    const int zero = text.indexOf('\0');
    const QByteArray command = zero < 0 ? text : text.left(zero);
    bool ok = true;
    bool anyGroup = false;
    // [setnumber "0815"] splits into [setnumber "0815" and an empty piece after the bracket, which
    // is skipped and does not count as a group.
    for (const QByteArray &group : command.split(']')) {
        if (group.isEmpty())
            continue;
        anyGroup = true;
        const int open = group.indexOf('[');
        if (open < 0)
            return false;
        const QByteArray body = group.mid(open + 1);
        int run = 0;
        while (run < body.size() && isWordByte(body.at(run)))
            ++run;
        // For setnumber "0815" the run stops at the quote after 10 characters; trimming drops the
        // blank. A digit ends the run too, so the quotes may be missing.
        const QByteArray word = body.left(run).trimmed().toLower();
        if (word == "setnumber")
            setNumber(QString::fromLocal8Bit(withoutQuotes(body.mid(run))));
        else
            ok = false;
    }
    return ok && anyGroup;
}

} // namespace zq::flash
