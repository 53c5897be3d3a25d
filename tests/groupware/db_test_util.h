// Helpers of the database layer's tests: private database paths, a
// recording busy sleeper, a statement recorder on a connection, a second
// connection that holds locks, and the sqlite3 shell as the reader.
#pragma once

#include "groupware/dbh.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dbtest {

// A fresh path "<new temp folder>/<name>".
std::string tempDb(const char *name);

// Records the busy pauses instead of sleeping; the action runs on each
// pause with its 1-based number (to release a lock on the k-th one).
class RecordingSleeper
{
public:
    explicit RecordingSleeper(std::function<void(int)> action = {});
    ~RecordingSleeper();
    std::vector<unsigned> pauses;

private:
    std::function<void(int)> action_;
    static RecordingSleeper *current_;
    static void sleep(unsigned seconds);
};

// Every statement a connection starts running (SQLite's statement trace).
class StatementLog
{
public:
    explicit StatementLog(sqlite3 *connection);
    ~StatementLog();
    std::vector<std::string> statements;

private:
    sqlite3 *connection_;
    static int callback(unsigned type, void *context, void *p, void *x);
};

// A second connection of ours on a file, e.g. holding BEGIN EXCLUSIVE.
class Peer
{
public:
    explicit Peer(const std::string &path);
    ~Peer();
    bool exec(const char *sql);
    sqlite3 *connection() const { return db_; }

private:
    sqlite3 *db_ = nullptr;
};

// Owning pointer of a handle.
struct DbhDeleter
{
    void operator()(dbh *db) const { dbh_delete(db); }
};
using DbhPtr = std::unique_ptr<dbh, DbhDeleter>;

// What the sqlite3 shell prints for the SQL (or dot command) on the file,
// as "-list" output; exit code in *code when given.
QString shell(const std::string &path, const QString &sql, int *code = nullptr);
// The shell's rows of a query, one "a|b|c" text per row.
QStringList shellRows(const std::string &path, const QString &sql);

} // namespace dbtest
