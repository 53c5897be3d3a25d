// Helpers of the database layer's tests.
#include "db_test_util.h"

#include "test_env.h"

#include <QProcess>

namespace dbtest {

std::string tempDb(const char *name)
{
    return (zq::test::makeTempDir(QStringLiteral("db")) + QLatin1Char('/') + QLatin1String(name)).toStdString();
}

// The sleeper hook is a plain function, so the static sleep() finds its object here; that allows
// one RecordingSleeper at a time.
RecordingSleeper *RecordingSleeper::current_ = nullptr;

RecordingSleeper::RecordingSleeper(std::function<void(int)> action)
    : action_(std::move(action))
{
    // Set before the hook is installed, so that a pause never meets a null pointer; the destructor
    // undoes both in reverse order.
    current_ = this;
    dbh_set_sleeper(&RecordingSleeper::sleep);
}

RecordingSleeper::~RecordingSleeper()
{
    dbh_set_sleeper(nullptr);
    current_ = nullptr;
}

void RecordingSleeper::sleep(unsigned seconds)
{
    // Recorded first, so that size() already is this pause's number.
    current_->pauses.push_back(seconds);
    if (current_->action_)
        current_->action_(static_cast<int>(current_->pauses.size()));
}

StatementLog::StatementLog(sqlite3 *connection)
    : connection_(connection)
{
    sqlite3_trace_v2(connection_, SQLITE_TRACE_STMT, &StatementLog::callback, this);
}

// Needs the connection still open, so a log must be declared after its handle.
StatementLog::~StatementLog() { sqlite3_trace_v2(connection_, 0, nullptr, nullptr); }

int StatementLog::callback(unsigned type, void *context, void *, void *x)
{
    if (type == SQLITE_TRACE_STMT) {
        const char *text = static_cast<const char *>(x);
        if (text[0] != '-' || text[1] != '-') // not a trigger's comment
            static_cast<StatementLog *>(context)->statements.emplace_back(text);
    }
    return 0;
}

Peer::Peer(const std::string &path) { sqlite3_open(path.c_str(), &db_); }

// Closing rolls back an open transaction and so frees its locks.
Peer::~Peer() { sqlite3_close(db_); }

bool Peer::exec(const char *sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

QString shell(const std::string &path, const QString &sql, int *code)
{
    QProcess p;
    p.start(QStringLiteral("sqlite3"), { QStringLiteral("-batch"), QString::fromStdString(path), sql });
    p.waitForFinished(60000);
    if (code)
        *code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAllStandardOutput());
}

QStringList shellRows(const std::string &path, const QString &sql)
{
    QString out = shell(path, sql);
    // Only the last newline goes: "a\n\n" gives "a" and an empty row. A single empty row looks the
    // same as no rows.
    if (out.endsWith(QLatin1Char('\n')))
        out.chop(1);
    return out.isEmpty() ? QStringList() : out.split(QLatin1Char('\n'));
}

} // namespace dbtest
