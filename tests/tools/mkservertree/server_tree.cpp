/*
 * Builds a directory tree with real SQLite databases, plain files and a backup.xml that lists part
 * of them, and reports which paths a backup should take or leave. writeServerTree drives it all:
 * it makes the folders, fills them through writeDatabase and writeBytes, and notes each expected
 * path in a local ServerTree. The XML list and the archived paths are kept by hand in parallel, so
 * a file added to one needs its counterpart in the other. The caller's tree is set at the end, so
 * a failed run leaves it untouched.
 */
#include "server_tree.h"

#include <QDir>
#include <QFile>

#include <sqlite3.h>

namespace zq::fixture {

namespace {

bool exec(sqlite3 *db, const char *sql)
{
    char *err = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
    // The message is dropped, as callers need just success or failure; sqlite3_free accepts the
    // null left by a call without an error.
    sqlite3_free(err);
    return rc == SQLITE_OK;
}

bool writeDatabase(const QString &path, const char *schema, int rows, int blobBytes)
{
    // A database left from an earlier run would make CREATE TABLE fail, so the tool can run again
    // on the same root.
    QFile::remove(path);
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK) {
        // sqlite3_open can hand out a handle even when it fails, and that handle must still be
        // closed.
        sqlite3_close(db);
        return false;
    }
    // The inserts share one transaction; without BEGIN each row would be committed on its own,
    // which is very slow for large tables.
    bool ok = exec(db, "PRAGMA journal_mode=DELETE") && exec(db, schema) && exec(db, "BEGIN");
    sqlite3_stmt *st = nullptr;
    ok = ok
        && sqlite3_prepare_v2(db, "INSERT INTO t(name, data) VALUES(?1, randomblob(?2))", -1, &st, nullptr)
            == SQLITE_OK;
    for (int i = 0; ok && i < rows; ++i) {
        const QByteArray name = "row " + QByteArray::number(i) + " \xc3\xa4";
        // SQLITE_TRANSIENT makes SQLite copy the text, because name dies at the end of this pass.
        sqlite3_bind_text(st, 1, name.constData(), name.size(), SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 2, blobBytes);
        ok = sqlite3_step(st) == SQLITE_DONE && sqlite3_reset(st) == SQLITE_OK;
    }
    // The statement must go before the close, or sqlite3_close reports a busy database. Finalizing
    // null, after a failed prepare, does nothing.
    sqlite3_finalize(st);
    ok = ok && exec(db, "COMMIT");
    // The close stands first so that it also runs after an error; a transaction still open is then
    // rolled back.
    return sqlite3_close(db) == SQLITE_OK && ok;
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace

QString imagesFolderName() { return QStringLiteral("Bilder \u00e4\u20ac"); }

bool writeServerTree(const QString &root, const ServerTreeOptions &options, ServerTree *tree)
{
    ServerTree t;
    t.root = root;
    const QString images = imagesFolderName();
    if (!QDir().mkpath(root + QStringLiteral("/dbf4")) || !QDir().mkpath(root + QLatin1Char('/') + images))
        return false;

    const char *schema = "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, data BLOB); CREATE INDEX t_name ON t(name)";
    // The chain stops at the first failure. contact.db-journal has to follow contact.db: SQLite
    // uses that name for its own rollback journal and would remove the file while writing the
    // database.
    bool ok = writeDatabase(root + QStringLiteral("/dbf4/contact.db"), schema, 200, 64)
        && writeDatabase(root + QStringLiteral("/dbf4/call_history.db"), schema, 500, 32)
        // Not named in the list: a folder of named files keeps the rest out.
        && writeDatabase(root + QStringLiteral("/dbf4/scratch.db"), schema, 10, 8)
        && writeBytes(root + QStringLiteral("/dbf4/contact.db-journal"), QByteArray(512, '\x11'))
        && writeBytes(root + QStringLiteral("/users.xml"),
            "<users>\n <user id=\"1\" name=\"admin\"/>\n <user id=\"2\" name=\"J\xc3\xbcrgen\"/>\n</users>\n")
        && writeBytes(root + QStringLiteral("/zqsock.log"), "not part of a backup\n")
        && writeBytes(root + QLatin1Char('/') + images + QStringLiteral("/k\u00f6nig.png"),
            QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(300, '\0'))
        && writeBytes(
            root + QLatin1Char('/') + images + QStringLiteral("/two  spaces here.jpg"), QByteArray(1000, '\xff'))
        && QDir().mkpath(root + QLatin1Char('/') + images + QStringLiteral("/nested"))
        && writeBytes(root + QLatin1Char('/') + images + QStringLiteral("/nested/deeper.png"),
            "not taken: folders are not walked");
    if (!ok)
        return false;
    t.archived << QStringLiteral("./users.xml") << QStringLiteral("dbf4/contact.db")
               << QStringLiteral("dbf4/call_history.db") << QStringLiteral("dbf4/contact.db-journal")
               << images + QStringLiteral("/k\u00f6nig.png") << images + QStringLiteral("/two  spaces here.jpg");
    t.ignored << QStringLiteral("dbf4/scratch.db") << QStringLiteral("zqsock.log")
              << images + QStringLiteral("/nested/deeper.png");
    for (int i = 0; i < options.smallFiles; ++i) {
        const QString name = images + QStringLiteral("/small %1.bin").arg(i, 5, 10, QLatin1Char('0'));
        // Size and content follow from i, so runs repeat exactly: i = 4001 gives "small 04001.bin"
        // with 64 + 1 bytes of 'x' (4001 % 26 = 23).
        if (!writeBytes(root + QLatin1Char('/') + name, QByteArray(64 + i % 4000, char('a' + i % 26))))
            return false;
        t.archived << name;
    }
    QByteArray list = "<backup>\n"
                      " <file name=\"users.xml\"/>\n"
                      " <file name=\"dbf4/contact.db\"/>\n"
                      " <file name=\"dbf4/call_history.db\"/>\n"
                      " <file name=\"dbf4/contact.db-journal\"/>\n";
    if (options.bigDatabaseBytes > 0) {
        // Each row carries a blob just under 1 MiB, and the extra row makes up for the remainder:
        // 5 MiB gives 6 rows, and a size below 1 MiB still gives one.
        const int rows = int(options.bigDatabaseBytes / (1024 * 1024)) + 1;
        if (!writeDatabase(root + QStringLiteral("/dbf4/calldata.db"), schema, rows, 1024 * 1024 - 200))
            return false;
        list += " <file name=\"dbf4/calldata.db\"/>\n";
        t.archived << QStringLiteral("dbf4/calldata.db");
    }
    list += " <directory name=\"" + images.toUtf8()
        + "\"/>\n"
          " <note name=\"ignored element\"/>\n"
          "</backup>\n";
    if (!writeBytes(root + QStringLiteral("/backup.xml"), list))
        return false;
    t.archived.sort();
    t.ignored.sort();
    if (tree)
        *tree = t;
    return true;
}

} // namespace zq::fixture
