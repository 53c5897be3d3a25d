// "ctl" connections: the backup program's control commands.
//
// Knobs: close_files = ok (answer at once, the default) | delay (answer
// after close_files_delay ms, default 1000) | never | drop (close without
// an answer). "restart" is answered "ok"; "reboot" gets no answer and the
// connection closes, as the real server goes down.
#include "sim_handler.h"

namespace {

using zqsim::Connection;
using zqsim::Line;

class CtlHandler : public zqsim::Handler
{
public:
    void handle(Connection &c, const Line &line) override
    {
        if (line.command == QLatin1String("close_files")) {
            closeFiles(c);
        } else if (line.command == QLatin1String("restart")) {
            c.send("ok");
        } else if (line.command == QLatin1String("reboot")) {
            c.note(QStringLiteral("rebooting"));
            c.close();
        } else {
            c.send(zqsim::makeLine(
                QStringLiteral("error"), { { QStringLiteral("reason"), QStringLiteral("unknown command") } }));
        }
    }

private:
    void closeFiles(Connection &c)
    {
        const QString mode = c.knobs().text(QStringLiteral("close_files"), QStringLiteral("ok"));
        if (mode == QLatin1String("never"))
            return;
        if (mode == QLatin1String("drop")) {
            c.close();
            return;
        }
        if (mode == QLatin1String("delay")) {
            const int ms = int(c.knobs().number(QStringLiteral("close_files_delay"), 1000));
            c.after(ms, [&c] { c.send("ok"); });
            return;
        }
        c.send("ok");
    }
};

} // namespace

ZQSIM_REGISTER_HANDLER("ctl", CtlHandler);
