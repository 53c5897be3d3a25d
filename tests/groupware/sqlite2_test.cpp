// The SQLite 2 reader against what the real SQLite 2.8 library read from the
// same files (the fixtures' manifest.json), and against files of our writer
// for what the fixtures lack.
#include "groupware/db_check.h"
#include "groupware/sqlite2/sq2_file.h"
#include "groupware/sqlite2/sqlite2.h"

#include "db_report.h"
#include "sq2_dump_format.h"
#include "sqlite2_writer.h"
#include "test_env.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using zq::sq2tools::Row;

// The macro is expected to be a string literal with the folder path. Reading it as UTF-8 keeps a
// path with non-ASCII letters intact, and the same folder serves both the manifest and the
// database files.
QString fixtureDir() { return QString::fromUtf8(ZQ_SQLITE2_FIXTURES); }

QString fixture(const char *name) { return fixtureDir() + QLatin1Char('/') + QLatin1String(name); }

// The manifest, parsed once; an empty object (and a failed test) when the
// fixtures are missing.
const QJsonObject &manifest()
{
    // The lambda runs on the first call and its result is kept for the rest of the process. A
    // manifest that does not parse gives the same empty object as one that cannot be opened,
    // because object() of a null document is empty.
    static const QJsonObject m = [] {
        QFile f(fixtureDir() + QStringLiteral("/manifest.json"));
        if (!f.open(QIODevice::ReadOnly))
            return QJsonObject();
        return QJsonDocument::fromJson(f.readAll()).object();
    }();
    return m;
}

QJsonObject fileEntry(const char *name)
{
    // A key that is absent at any step turns into an empty object instead of failing, so callers
    // check the result with isEmpty() before they rely on it.
    return manifest().value(QStringLiteral("files")).toObject().value(QLatin1String(name)).toObject();
}

// A manifest value decoded by its value_encoding.
std::optional<std::string> decoded(const QJsonValue &v)
{
    // JSON null stands for SQL NULL and stays distinct from an empty string, which decodes to a
    // value with no bytes.
    if (v.isNull())
        return std::nullopt;
    std::string bytes;
    // EXPECT is used because ASSERT needs a function returning void. After a failed decode the
    // test is marked failed and the caller still gets whatever bytes were written.
    EXPECT_TRUE(zq::sq2tools::decodeValue(v.toString().toStdString(), bytes)) << v.toString().toStdString();
    return bytes;
}

std::vector<Row> decodedRows(const QJsonArray &rows)
{
    std::vector<Row> out;
    for (const QJsonValue &r : rows) {
        Row row;
        for (const QJsonValue &v : r.toArray())
            row.push_back(decoded(v));
        out.push_back(row);
    }
    return out;
}

// Hashes the rows as canonical lines, each ended by a line feed, so the digest depends on row
// order as well as content. The sq2dump test compares the tool's raw output with the same
// rows_sha256, so that output must use this very format.
std::string sha256(const std::vector<Row> &rows)
{
    std::string dump;
    for (const Row &r : rows)
        dump += zq::sq2tools::canonicalRow(r) + "\n";
    return QCryptographicHash::hash(QByteArray::fromStdString(dump), QCryptographicHash::Sha256).toHex().toStdString();
}

// What one statement gave through the calls.
struct Result
{
    // The -1 defaults mark calls that were not reached: when the compile fails, stepRc and
    // finalizeRc keep -1 and a comparison with a real code fails.
    int compileRc = -1;
    std::string compileError;
    std::vector<Row> rows;
    // Holds the column names of the last row that was read; a query without rows leaves it empty.
    std::vector<std::string> names;
    // The code that ended the step loop, so it is never SQ2_ROW once the loop has run.
    int stepRc = -1;
    int finalizeRc = -1;
    std::string finalizeError;
};

// Takes one statement through compile, step and finalize and copies all results into strings, so
// callers can compare them after the statement is gone. It asserts nothing itself, which lets the
// same helper serve statements that are expected to fail.
Result run(sq2 *db, const std::string &sql)
{
    Result r;
    sq2_vm *vm = nullptr;
    char *error = nullptr;
    r.compileRc = sq2_compile(db, sql.c_str(), nullptr, &vm, &error);
    if (error != nullptr)
        r.compileError = error;
    sq2_freemem(error);
    // With a failed compile there is nothing to step, and the statement is not finalized either.
    if (r.compileRc != SQ2_OK)
        return r;
    int n = 0;
    const char **values = nullptr, **names = nullptr;
    // The result code is stored before it is compared, so the code that ends the loop, SQ2_DONE or
    // an error, stays in stepRc. Rows read before an error are kept, which the damage tests need.
    while ((r.stepRc = sq2_step(vm, &n, &values, &names)) == SQ2_ROW) {
        Row row;
        r.names.clear();
        for (int i = 0; i < n; ++i) {
            // A null pointer is SQL NULL and becomes nullopt. Other values are read as C strings,
            // so they end at their first zero byte.
            row.push_back(values[i] != nullptr ? std::optional<std::string>(values[i]) : std::nullopt);
            r.names.push_back(names[i]);
        }
        r.rows.push_back(row);
    }
    // Finalize is called after an error too: it gives the precise code and text, such as
    // SQ2_CORRUPT where the step just said SQ2_ERROR.
    r.finalizeRc = sq2_finalize(vm, &error);
    r.finalizeError = error != nullptr ? error : "";
    sq2_freemem(error);
    return r;
}

// Takes a snapshot of a folder as name to content, for comparison before and after a test. Hidden
// and special entries are listed so that a stray journal or lock file shows up. Entries that are
// not regular files map to empty bytes, and subfolders are not entered.
QMap<QString, QByteArray> folderBytes(const QString &dir)
{
    QMap<QString, QByteArray> files;
    for (const QString &name :
        QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        files.insert(name,
            QFileInfo(dir + QLatin1Char('/') + name).isFile() ? zq::test::readFile(dir + QLatin1Char('/') + name)
                                                              : QByteArray());
    return files;
}

TEST(Sqlite2Fixtures, ArePresent)
{
    // Without them every agreement below would pass vacuously.
    ASSERT_TRUE(QFileInfo(fixtureDir() + QStringLiteral("/manifest.json")).isFile())
        << "no SQLite 2 fixtures at " << fixtureDir().toStdString() << " (set ZQ_SQLITE2_FIXTURES)";
    // The same nine names are listed in the instantiation of Sqlite2Manifest below. A fixture
    // added to the manifest must be added there too, or it would be counted here but not tested.
    EXPECT_EQ(manifest().value(QStringLiteral("files")).toObject().size(), 9);
}

// The parameter is a file name that is both the key in the manifest and the name in the fixture
// folder.
class Sqlite2Manifest : public ::testing::TestWithParam<const char *>
{
};

// Checks one fixture at four levels: db_check_sqlite2 with its console output, the integrity check
// through the sq2 calls, the schema rows through sq2f, and the rows of the tables. A file that
// must not open ends after the first level, since it has nothing further to read.
TEST_P(Sqlite2Manifest, ReadsWhatTheLibraryRead)
{
    const char *name = GetParam();
    const QJsonObject entry = fileEntry(name);
    ASSERT_FALSE(entry.isEmpty()) << "no manifest entry for " << name;
    // The intact contact database is the reference for damaged files: rows read from them before
    // the error are compared with its rows.
    const QJsonObject source = fileEntry("zqsock_dbf_contact.db").value(QStringLiteral("tables")).toObject();
    const QString path = fixture(name);
    // Taken before the first open, so that any file created or changed by the reads below shows in
    // the final comparison.
    const QMap<QString, QByteArray> before = folderBytes(fixtureDir());
    const QByteArray utf8 = path.toUtf8();
    const QJsonObject check = entry.value(QStringLiteral("integrity_check")).toObject();

    // db_check_sqlite2: its console lines and result.
    int result = -2;
    const QByteArray out = zq::fixture::captureStdoutBytes([&] { result = db_check_sqlite2(utf8.constData()); });
    const QJsonValue openError = check.value(QStringLiteral("open_error"));
    // isNull() is false for an absent key, so the manifest must state open_error as an explicit
    // null for a file that opens. Leaving the key out would send the file down this branch.
    if (!openError.isNull()) {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(out, "fatal sqlite error: " + openError.toString().toUtf8() + "\n");
        char *error = nullptr;
        EXPECT_EQ(sq2_open(utf8.constData(), 0666, &error), nullptr);
        EXPECT_EQ(QString::fromUtf8(error), openError.toString());
        sq2_freemem(error);
    } else {
        // Byte for byte: the key line, then each row after a tab (the
        // library's single row holds its messages joined by line feeds).
        QByteArray want = "db_check\n";
        // Just the start of a row gets a tab; line feeds inside it are printed as they are. An
        // intact file whose row is "ok" therefore gives "db_check", a line feed, a tab, "ok" and a
        // line feed.
        for (const QJsonValue &r : check.value(QStringLiteral("rows")).toArray())
            want += "\t" + QByteArray::fromStdString(decoded(r).value_or("")) + "\n";
        // The manifest usually holds a number here. A string marks a file on which the library did
        // not finish, so there is no complete output or result code to compare with.
        const bool libraryLooped = check.value(QStringLiteral("db_check_sqlite2_result")).isString();
        if (libraryLooped) {
            // What it had printed when it was stopped: the header and the
            // 2nd reference that closes the loop. Ours ends.
            EXPECT_EQ(result, 0);
            // The three lines compared are the key line, the header and the first message. Later
            // lines may differ, because the library's output was cut off there.
            EXPECT_EQ(out.split('\n').mid(0, 3), want.split('\n').mid(0, 3));
            EXPECT_TRUE(out.endsWith("\n"));
        } else {
            EXPECT_EQ(result, check.value(QStringLiteral("db_check_sqlite2_result")).toInt());
            EXPECT_EQ(out, want);
        }

        // The same check through the calls: the single row, how it ends.
        char *error = nullptr;
        sq2 *db = sq2_open(utf8.constData(), 0666, &error);
        ASSERT_NE(db, nullptr) << error;
        const Result r = run(db, "PRAGMA integrity_check");
        // The row is indexed below, so a different count has to stop the test here. All messages
        // arrive in one row, even for a damaged file.
        ASSERT_EQ(r.rows.size(), 1u);
        if (!libraryLooped) {
            EXPECT_EQ(r.rows[0][0], decoded(check.value(QStringLiteral("rows")).toArray().at(0)));
            EXPECT_EQ(r.stepRc, check.value(QStringLiteral("step_rc")).toInt());
            EXPECT_EQ(r.finalizeRc, check.value(QStringLiteral("finalize_rc")).toInt());
            EXPECT_EQ(r.finalizeError, check.value(QStringLiteral("finalize_error")).toString().toStdString());
        } else {
            // A damaged tree is a finding of the check, not a failure of the statement, so the
            // statement still ends normally.
            EXPECT_EQ(r.stepRc, SQ2_DONE);
        }

        // The schema rows, byte for byte.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        sq2f::File file;
        // The lower layer gets the file's bytes directly, without sq2_open, so an error in the
        // schema reader shows here apart from the SQL layer.
        ASSERT_EQ(
            file.open(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size())), sq2f::Status::Ok);
        std::vector<sq2f::SchemaRow> schema;
        EXPECT_EQ(sq2f::readSchema(file, schema), sq2f::Status::Ok);
        const QJsonArray wantSchema = entry.value(QStringLiteral("schema")).toArray();
        ASSERT_EQ(schema.size(), size_t(wantSchema.size()));
        for (size_t i = 0; i < schema.size(); ++i) {
            const QJsonObject w = wantSchema.at(int(i)).toObject();
            // Row ids and root pages are decimal strings in the manifest, so the numbers are
            // turned into text for the comparison.
            EXPECT_EQ(std::to_string(schema[i].rowid), w.value(QStringLiteral("rowid")).toString().toStdString());
            EXPECT_EQ(schema[i].type, *decoded(w.value(QStringLiteral("type"))));
            EXPECT_EQ(schema[i].name, *decoded(w.value(QStringLiteral("name"))));
            EXPECT_EQ(schema[i].tblName, *decoded(w.value(QStringLiteral("tbl_name"))));
            EXPECT_EQ(std::to_string(schema[i].rootPage), w.value(QStringLiteral("rootpage")).toString().toStdString());
            const std::optional<std::string> sql = decoded(w.value(QStringLiteral("sql")));
            // NULL and empty SQL are told apart by the flag alone: for NULL the sql member is
            // expected to be empty as well.
            EXPECT_EQ(schema[i].sqlNull, !sql.has_value());
            EXPECT_EQ(schema[i].sql, sql.value_or(""));
        }

        // Every table: columns, declared types and rows.
        const QJsonObject tables = entry.value(QStringLiteral("tables")).toObject();
        for (auto it = tables.begin(); it != tables.end(); ++it) {
            SCOPED_TRACE(it.key().toStdString());
            const QJsonObject t = it.value().toObject();
            std::vector<sq2f::Column> columns;
            ASSERT_TRUE(sq2f::parseColumns(*decoded(t.value(QStringLiteral("sql"))), columns));
            const QJsonArray names = t.value(QStringLiteral("columns")).toArray();
            const QJsonArray types = t.value(QStringLiteral("declared_types")).toArray();
            // The manifest's column names start with _ROWID_, which is no declared column, so that
            // list is one longer. Column i is therefore compared with names[i + 1] but with
            // types[i], as the type list has no entry for the row id.
            ASSERT_EQ(columns.size() + 1, size_t(names.size()));
            for (size_t i = 0; i < columns.size(); ++i) {
                EXPECT_EQ(columns[i].name, names.at(int(i) + 1).toString().toStdString());
                // The library names a column without a type "numeric".
                EXPECT_EQ(columns[i].type.empty() ? std::string("numeric") : columns[i].type,
                    types.at(int(i)).toString().toStdString());
            }

            // The name is quoted so that a table whose name is an SQL keyword can be read. _ROWID_
            // comes first to match the row layout of the manifest.
            const Result rows = run(db, "SELECT _ROWID_, * FROM \"" + it.key().toStdString() + "\"");
            ASSERT_EQ(rows.compileRc, SQ2_OK) << rows.compileError;
            // The default is true, so the manifest has to mark just those tables whose rows differ
            // from the source.
            const bool same = t.value(QStringLiteral("same_rows_as_source")).toBool(true);
            // The rows themselves are optional in the manifest. Where they are listed, this
            // comparison shows which row differs; the digest below covers the table in either
            // case.
            if (t.contains(QStringLiteral("rows")) && same) {
                EXPECT_EQ(rows.rows, decodedRows(t.value(QStringLiteral("rows")).toArray()));
            }
            if (same) {
                EXPECT_EQ(sha256(rows.rows), t.value(QStringLiteral("rows_sha256")).toString().toStdString());
                EXPECT_EQ(rows.stepRc, SQ2_DONE);
                EXPECT_EQ(rows.finalizeRc, SQ2_OK);
            } else {
                // Where the library looped or read wrong bytes, ours ends
                // with the error, after intact rows of the source only.
                EXPECT_EQ(rows.stepRc, SQ2_ERROR);
                // The step gives the general error and finalize the specific one, so both codes
                // are checked.
                EXPECT_EQ(rows.finalizeRc, SQ2_CORRUPT);
                EXPECT_EQ(rows.finalizeError, "database disk image is malformed");
                const std::vector<Row> all
                    = decodedRows(source.value(it.key()).toObject().value(QStringLiteral("rows")).toArray());
                // std::equal takes its length from the first range alone, so more rows than the
                // source has would make it read past the end of the second. Together the two
                // checks demand that the rows are a prefix of the source's rows: none altered,
                // skipped or out of order.
                ASSERT_LE(rows.rows.size(), all.size());
                EXPECT_TRUE(std::equal(rows.rows.begin(), rows.rows.end(), all.begin()));
            }
        }
        sq2_close(db);
    }

    // Read-only: the fixture folder is as it was.
    EXPECT_EQ(folderBytes(fixtureDir()), before);
}

// Test names may hold letters, digits and underscores, so the three characters of ".db" are cut
// off: "damaged_cycle.db" becomes "damaged_cycle".
INSTANTIATE_TEST_SUITE_P(Files, Sqlite2Manifest,
    ::testing::Values("zqsock_dbf_contact.db", "bigendian_contact.db", "zqsock_dbf_bill.db", "damaged_magic.db",
        "damaged_child_past_eof.db", "damaged_cycle.db", "damaged_overflow_cut.db", "damaged_overflow_cycle.db",
        "damaged_truncated.db"),
    [](const auto &info) {
        std::string n = info.param;
        return n.substr(0, n.size() - 3);
    });

// sq2dump, the tool that shows a file as the reader reads it, prints what
// the manifest predicts.
TEST_P(Sqlite2Manifest, Sq2dumpPrintsWhatTheLibraryRead)
{
    const char *name = GetParam();
    const QJsonObject entry = fileEntry(name);
    const QJsonObject check = entry.value(QStringLiteral("integrity_check")).toObject();
    // Runs the tool with the fixture's path and either --check or a table name. It returns the raw
    // standard output and stores the exit code, which tells a read error from a good read. The
    // time limit makes a tool that loops on a damaged file fail the test.
    auto dump = [&](const QString &what, int *code) {
        QProcess p;
        p.start(zq::test::testsDir() + QStringLiteral("/sq2dump"), { fixture(name), what });
        EXPECT_TRUE(p.waitForFinished(30000));
        *code = p.exitCode();
        return p.readAllStandardOutput();
    };
    int code = -1;
    const QByteArray out = dump(QStringLiteral("--check"), &code);
    // A file that cannot be opened is reported by exit code 2 with nothing on standard output, so
    // a caller cannot take it for an empty table.
    if (!check.value(QStringLiteral("open_error")).isNull()) {
        EXPECT_EQ(code, 2);
        EXPECT_TRUE(out.isEmpty());
        return;
    }
    std::string want;
    // The tool prints the messages as plain lines, without the key line and the tab of
    // db_check_sqlite2, so they come from a different manifest entry.
    for (const QJsonValue &m : check.value(QStringLiteral("messages")).toArray())
        want += m.toString().toStdString() + "\n";
    // Where the library did not finish, just the header and the first message can be compared.
    // There is no key line in this output, hence two lines and not three.
    if (check.value(QStringLiteral("db_check_sqlite2_result")).isString())
        EXPECT_EQ(out.split('\n').mid(0, 2), QByteArray::fromStdString(want).split('\n').mid(0, 2));
    else
        EXPECT_EQ(out.toStdString(), want);
    // Exit code 0 means that the check found nothing, which the manifest records as 1. For a
    // string entry toInt() gives 0, so the file on which the library looped is expected to exit
    // with 1.
    EXPECT_EQ(code, check.value(QStringLiteral("db_check_sqlite2_result")).toInt() == 1 ? 0 : 1);

    const QJsonObject tables = entry.value(QStringLiteral("tables")).toObject();
    for (auto it = tables.begin(); it != tables.end(); ++it) {
        const QJsonObject t = it.value().toObject();
        const bool same = t.value(QStringLiteral("same_rows_as_source")).toBool(true);
        const QByteArray rows = dump(it.key(), &code);
        // A table that ends with an error makes the tool exit with 1; its partial output is not
        // compared here.
        EXPECT_EQ(code, same ? 0 : 1) << it.key().toStdString();
        if (same) {
            // The output is hashed as it came, without parsing, so a changed separator or line end
            // fails this test even when the values are right.
            EXPECT_EQ(QCryptographicHash::hash(rows, QCryptographicHash::Sha256).toHex(),
                t.value(QStringLiteral("rows_sha256")).toString().toLatin1())
                << it.key().toStdString();
        }
    }
}

// Files that are no database: -1 with the library's texts, nothing created
// and nothing changed.
struct OpenCase
{
    // Names the temporary folder and also the test, so it must be unique and consist of letters,
    // digits and underscores.
    const char *name;
    std::optional<QByteArray> bytes; // nullopt: no file at all
    // When set, a folder is created at the very path that is opened as a database; bytes must then
    // be nullopt, or the path would already be taken by a file.
    bool directory;
    // The text expected after "fatal sqlite error: ".
    const char *error;
};

class Sqlite2Open : public ::testing::TestWithParam<OpenCase>
{
};

// Builds one path that is not a database, runs the check on it and compares the folder before and
// after. The path does not exist, is a folder, or is a file with the given bytes.
TEST_P(Sqlite2Open, RefusesWhatIsNotADatabase)
{
    const OpenCase &c = GetParam();
    const QString dir = zq::test::makeTempDir(QString::fromLatin1(c.name));
    const QString path = dir + QStringLiteral("/x.db");
    if (c.bytes) {
        // Tests whether there are bytes to write, not whether they are empty: an empty QByteArray
        // creates a file of length zero, which is a case of its own.
        ASSERT_TRUE(zq::test::writeFile(path, *c.bytes));
    }
    if (c.directory) {
        ASSERT_TRUE(QDir().mkpath(path));
    }
    const QMap<QString, QByteArray> before = folderBytes(dir);
    const QByteArray utf8 = path.toUtf8();
    int result = 0;
    const QStringList lines = zq::fixture::captureStdout([&] { result = db_check_sqlite2(utf8.constData()); });
    EXPECT_EQ(result, -1);
    // The list has one entry, so any extra line, such as the "db_check" key line, fails the test.
    EXPECT_EQ(lines, QStringList { QStringLiteral("fatal sqlite error: ") + QLatin1String(c.error) });
    EXPECT_EQ(folderBytes(dir), before);
    if (!c.bytes && !c.directory) {
        // Opening must not create the file, as a database opened for writing would.
        EXPECT_FALSE(QFileInfo::exists(path));
    }
}

// Builds a file start with the 48 magic bytes and the four marker bytes after them, then
// overwrites one byte. Offset 3 damages the magic and offset 49 the second marker byte, so the two
// checks are tested apart. The length of 4096 is four pages, which keeps these cases distinct from
// the "short" one.
QByteArray headerWith(int offset, char byte)
{
    QByteArray b(4096, '\0');
    b.replace(0, 48, QByteArray(sq2f::kMagic, 48));
    b.replace(48, 4, QByteArray("\x28\x75\xe3\xda", 4));
    b[offset] = byte;
    return b;
}

// "short" ends right after the magic, before the marker. The SQLite 3 header is given with its
// length of 16 so that its closing zero byte is kept; with 4080 more bytes it is as long as the
// headerWith files.
INSTANTIATE_TEST_SUITE_P(Files, Sqlite2Open,
    ::testing::Values(OpenCase { "missing", std::nullopt, false, "unable to open database file" },
        OpenCase { "directory", std::nullopt, true, "unable to open database file" },
        OpenCase { "empty", QByteArray(), false, "file is encrypted or is not a database" },
        OpenCase { "short", QByteArray(sq2f::kMagic, 48), false, "file is encrypted or is not a database" },
        OpenCase { "bad_magic", headerWith(3, 'X'), false, "file is encrypted or is not a database" },
        OpenCase { "bad_marker", headerWith(49, 0), false, "file is encrypted or is not a database" },
        OpenCase { "sqlite3_header", QByteArray("SQLite format 3\0", 16) + QByteArray(4080, '\0'), false,
            "file is encrypted or is not a database" }),
    [](const auto &info) { return std::string(info.param.name); });

// SQLite 2's order of two values of a numeric column (NULL is smallest), as
// the test's own reference.
int sqlite2Order(const std::optional<std::string> &a, const std::optional<std::string> &b)
{
    // Two NULLs are equal, and one NULL is smaller than any value: a set and b NULL gives 1, the
    // reverse gives -1.
    if (!a || !b)
        return a ? 1 : b ? -1 : 0;
    // Tells whether the whole text is a number and stores its value. An empty string is text, not
    // zero.
    auto numeric = [](const std::string &s, double &d) {
        if (s.empty())
            return false;
        char *end = nullptr;
        d = std::strtod(s.c_str(), &end);
        // strtod must have used the whole string, so "5x" is text. It also accepts hexadecimal,
        // "nan", "inf" and leading white space, which do not count as numbers here, hence the
        // excluded characters. The letter e stays allowed, so "1e1" is 10. The cast keeps isspace
        // defined for bytes above 127.
        return *end == '\0' && s.find_first_of("xXnNiI ") == std::string::npos && !std::isspace(uint8_t(s[0]));
    };
    double x = 0, y = 0;
    const bool na = numeric(*a, x), nb = numeric(*b, y);
    // Equal values are equal whatever their spelling, so "05" and "5" give 0.
    if (na && nb)
        return x < y ? -1 : x > y ? 1 : 0;
    // A number comes before any text, so "9" is smaller than the empty string.
    if (na != nb)
        return na ? -1 : 1;
    return a->compare(*b) < 0 ? -1 : a->compare(*b) > 0 ? 1 : 0;
}

// Picks columns by index, in the order given, to bring manifest rows into the shape of a SELECT
// list. An index outside the row throws from at() instead of reading past the end.
std::vector<Row> project(const std::vector<Row> &rows, const std::vector<int> &columns)
{
    std::vector<Row> out;
    for (const Row &r : rows) {
        Row p;
        for (int c : columns)
            p.push_back(r.at(size_t(c)));
        out.push_back(p);
    }
    return out;
}

// The manifest rows of a table, without the leading _ROWID_.
std::vector<Row> tableRows(const char *file, const char *table)
{
    // An unknown file or table gives an empty list, not a failure, so a misspelt name shows as a
    // mismatch with the rows that were read.
    std::vector<Row> rows = decodedRows(fileEntry(file)
                                            .value(QStringLiteral("tables"))
                                            .toObject()
                                            .value(QLatin1String(table))
                                            .toObject()
                                            .value(QStringLiteral("rows"))
                                            .toArray());
    for (Row &r : rows)
        r.erase(r.begin());
    return rows;
}

// Same rows, in any order.
void expectSameRows(std::vector<Row> got, std::vector<Row> want)
{
    // The parameters are copies, so sorting leaves the callers' vectors alone. Duplicates still
    // count: a row read twice but expected once makes the lists differ.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
}

TEST(Sqlite2Converter, QueriesOfTheContactDatabaseGiveTheLibrarysRows)
{
    const QByteArray path = fixture("zqsock_dbf_contact.db").toUtf8();
    char *error = nullptr;
    sq2 *db = sq2_open(path.constData(), 0666, &error);
    ASSERT_NE(db, nullptr) << error;

    // As the converter reads: the contact query stays open while each
    // contact's communications and addresses are read (their tables are
    // imported, with their indexes, in the middle of it).
    const std::vector<Row> contacts = tableRows("zqsock_dbf_contact.db", "contact");
    const std::vector<Row> comms = tableRows("zqsock_dbf_contact.db", "communication");
    const std::vector<Row> addresses = tableRows("zqsock_dbf_contact.db", "address");
    sq2_vm *outer = nullptr;
    // No ORDER BY is given, so the rows are expected in the stored order, which is also the
    // manifest's order. The list read can then be compared directly at the end.
    ASSERT_EQ(sq2_compile(db,
                  "SELECT id, name, firstname, middlename, title, company, position, lng_id, greeting_id, birthday, "
                  "owner, permissions, pb_id FROM contact",
                  nullptr, &outer, nullptr),
        SQ2_OK);
    std::vector<Row> read;
    int n = 0, rc;
    const char **values = nullptr, **names = nullptr;
    while ((rc = sq2_step(outer, &n, &values, &names)) == SQ2_ROW) {
        Row contact;
        for (int i = 0; i < n; ++i)
            contact.push_back(values[i] != nullptr ? std::optional<std::string>(values[i]) : std::nullopt);
        read.push_back(contact);
        // The id is the first selected column and must not be NULL, because it is dereferenced and
        // put into the inner queries as a number.
        const std::string id = *contact[0];
        SCOPED_TRACE(id);
        // Works out the expected rows of one contact from the manifest. Ids are compared by SQLite
        // 2's rule and not as strings, so an id stored as "05" would match contact 5, as WHERE
        // id=5 does.
        auto ofContact = [&](const std::vector<Row> &rows, const std::vector<int> &cols) {
            std::vector<Row> mine;
            for (const Row &r : rows)
                if (sqlite2Order(r[0], id) == 0)
                    mine.push_back(r);
            return project(mine, cols);
        };
        const Result cr = run(db,
            "SELECT number, realnumber, description, type_id, kind_id, standard, powerdial, rings, pb_index, pb_name "
            "FROM communication WHERE id="
                + id + " ORDER BY type_id, kind_id");
        ASSERT_EQ(cr.finalizeRc, SQ2_OK) << cr.compileError;
        // The manifest row begins with id, which the query does not select, so its columns 1 to 10
        // match the ten selected ones. Rows with equal sort keys may come in either order, so the
        // content is compared without order and the order is checked apart.
        expectSameRows(cr.rows, ofContact(comms, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 }));
        // Neighbouring rows must ascend by type_id (column 3) and, where that is equal, by kind_id
        // (column 4). Starting at 1 leaves results of no row or one row unchecked, as they have no
        // order.
        for (size_t i = 1; i < cr.rows.size(); ++i) {
            const int t = sqlite2Order(cr.rows[i - 1][3], cr.rows[i][3]);
            EXPECT_TRUE(t < 0 || (t == 0 && sqlite2Order(cr.rows[i - 1][4], cr.rows[i][4]) <= 0));
        }
        const Result ar = run(db,
            "SELECT kind_id, street, zip, city, country, province, description FROM address WHERE id=" + id
                + " ORDER BY kind_id");
        ASSERT_EQ(ar.finalizeRc, SQ2_OK) << ar.compileError;
        expectSameRows(ar.rows, ofContact(addresses, { 1, 2, 3, 4, 5, 6, 7 }));
        // kind_id is the first column of this query and its sole sort key; equal neighbours are
        // allowed.
        for (size_t i = 1; i < ar.rows.size(); ++i)
            EXPECT_LE(sqlite2Order(ar.rows[i - 1][0], ar.rows[i][0]), 0);
    }
    EXPECT_EQ(rc, SQ2_DONE);
    EXPECT_EQ(sq2_finalize(outer, nullptr), SQ2_OK);
    // The outer query must not have lost, repeated or changed a row through the statements run
    // between its steps.
    EXPECT_EQ(read, contacts);

    // The lookup by id uses the recreated index.
    const Result plan = run(db, "EXPLAIN QUERY PLAN SELECT number FROM communication WHERE id=5");
    // The last column of a plan row is the readable description. The search in it needs at least
    // one row, hence the assertion first.
    ASSERT_FALSE(plan.rows.empty());
    EXPECT_NE(plan.rows.back().back().value_or("").find("USING INDEX communication_id"), std::string::npos)
        << plan.rows.back().back().value_or("");

    // This query and the ones below have no ORDER BY and select the columns in table order, so
    // values and row order are both compared with the manifest.
    EXPECT_EQ(
        run(db, "SELECT owner, id, title, note, date FROM note").rows, tableRows("zqsock_dbf_contact.db", "note"));
    EXPECT_EQ(run(db, "SELECT created_by, created_on, user, id, number, due_on, comment FROM reminder").rows,
        tableRows("zqsock_dbf_contact.db", "reminder"));
    EXPECT_EQ(
        run(db,
            "SELECT    entry_id,    time,    source,    pbx_user,    number,    incoming,    internal,    line,    "
            "id,    comm_id,    state,    mark,    duration,    winner  FROM callerlist")
            .rows,
        tableRows("zqsock_dbf_contact.db", "callerlist"));

    // A missing table fails its compile with the library's text.
    const Result missing = run(db, "SELECT a FROM no_such");
    // The error comes from the compile, so a caller learns that a table is absent before it steps
    // anything.
    EXPECT_EQ(missing.compileRc, SQ2_ERROR);
    EXPECT_EQ(missing.compileError, "no such table: no_such");
    sq2_close(db);
}

TEST(Sqlite2Converter, QueriesOfTheCallDataDatabaseGiveTheLibrarysRows)
{
    const QByteArray path = fixture("zqsock_dbf_bill.db").toUtf8();
    char *error = nullptr;
    sq2 *db = sq2_open(path.constData(), 0666, &error);
    ASSERT_NE(db, nullptr) << error;
    // The archive table names further tables. They are read by the names found in it, so a wrong
    // tablename value shows as a failed query below.
    const Result archives = run(db, "SELECT    id,    archivename,    tablename FROM archive");
    EXPECT_EQ(archives.rows, tableRows("zqsock_dbf_bill.db", "archive"));
    // Without an archive row the loop would compare nothing and the test would still pass.
    ASSERT_FALSE(archives.rows.empty());
    for (const Row &a : archives.rows) {
        const std::string table = a[2].value_or("");
        SCOPED_TRACE(table);
        const Result rows = run(db,
            "SELECT    id,   time,   number,   lineno,   line,   linename,   user,   username,   carrier,   s0,   "
            "duration,   costs,   ucosts,   incoming,   oldflag,   project_id,   object_id FROM "
                + table);
        EXPECT_EQ(rows.finalizeRc, SQ2_OK);
        EXPECT_EQ(rows.rows, tableRows("zqsock_dbf_bill.db", table.c_str()));
    }
    EXPECT_EQ(run(db, "SELECT    id,    owner,    type,    active,    p1,    p2,    p3,    p4  FROM filter").rows,
        tableRows("zqsock_dbf_bill.db", "filter"));
    EXPECT_EQ(
        run(db, "SELECT    object_id,    last_id  FROM last_id").rows, tableRows("zqsock_dbf_bill.db", "last_id"));
    sq2_close(db);
}

// A file of our writer with chosen values: the fixtures never put 9 beside
// 10 in one numeric column, so these cases pin SQLite 2's comparison rule.
class Sqlite2Written : public ::testing::Test
{
protected:
    // Writes one small file per test and opens it. A failed assertion here keeps the test body
    // from running.
    void SetUp() override
    {
        zq::sq2tools::WriterTable t;
        t.name = "t";
        // Four columns to show how the declared type picks the comparison: INTEGER, DATE and no
        // type at all compare as numeric columns, VARCHAR as text.
        t.sql = "CREATE TABLE t (n INTEGER, d DATE, s VARCHAR(8), u)";
        t.columns = 4;
        // The values cover equal numbers in different spellings (05 and 5, 10 and 1e1), signs, a
        // number beyond the range of a double, text, the empty string and NULL. Their order here
        // sets the row ids, which decide ties in the queries below.
        const std::vector<std::optional<std::string>> values { "10", "9", "05", "5", "abc", std::nullopt, "-1.5", "1e1",
            "", "Z", "1e999", "+2" };
        int32_t rowid = 0;
        // The same value goes into all four columns, so differences between the columns' results
        // come from the declared type alone. Row ids run from 1 to 12.
        for (const auto &v : values)
            t.rows.push_back({ ++rowid, { v, v, v, v } });
        path_ = (zq::test::makeTempDir() + QStringLiteral("/values.db")).toStdString();
        ASSERT_TRUE(zq::sq2tools::writeSqlite2File(path_, { t }, {}));
        char *error = nullptr;
        db_ = sq2_open(path_.c_str(), 0666, &error);
        ASSERT_NE(db_, nullptr) << error;
    }
    void TearDown() override { sq2_close(db_); }

    // Runs a query and returns its first column, with NULL shown as the text "NULL"; no test value
    // may be that text, or the two could not be told apart.
    std::vector<std::string> column(const std::string &sql)
    {
        std::vector<std::string> out;
        const Result r = run(db_, sql);
        EXPECT_EQ(r.finalizeRc, SQ2_OK) << sql << ": " << r.compileError;
        for (const Row &row : r.rows)
            out.push_back(row[0] ? *row[0] : "NULL");
        return out;
    }

    std::string path_;
    sq2 *db_ = nullptr;
};

TEST_F(Sqlite2Written, ComparesAsSqlite2Does)
{
    struct Case
    {
        const char *sql;
        std::vector<std::string> want;
    };
    // The tie-breaks follow from the row ids: "05" (3) comes before "5" (4), and "10" (1) before
    // "1e1" (8). WHERE n<10 leaves out both spellings of ten, the NULL and the texts, which sort
    // after all numbers. In the text column s='5' finds "5" but not "05", while n='5.0' finds both
    // because the column is numeric.
    const Case cases[] = {
        // Numbers by value, before texts; NULL first; equal numbers by row id.
        { "SELECT n FROM t ORDER BY n, _ROWID_",
            { "NULL", "-1.5", "+2", "05", "5", "9", "10", "1e1", "1e999", "", "Z", "abc" } },
        { "SELECT d FROM t ORDER BY d, _ROWID_",
            { "NULL", "-1.5", "+2", "05", "5", "9", "10", "1e1", "1e999", "", "Z", "abc" } },
        { "SELECT u FROM t ORDER BY u, _ROWID_",
            { "NULL", "-1.5", "+2", "05", "5", "9", "10", "1e1", "1e999", "", "Z", "abc" } },
        // A text column compares bytes.
        { "SELECT s FROM t ORDER BY s, _ROWID_",
            { "NULL", "", "+2", "-1.5", "05", "10", "1e1", "1e999", "5", "9", "Z", "abc" } },
        { "SELECT n FROM t WHERE n=5 ORDER BY _ROWID_", { "05", "5" } },
        { "SELECT n FROM t WHERE n='5.0' ORDER BY _ROWID_", { "05", "5" } },
        { "SELECT s FROM t WHERE s='5'", { "5" } },
        { "SELECT n FROM t WHERE n<10 ORDER BY _ROWID_", { "9", "05", "5", "-1.5", "+2" } },
        { "SELECT n FROM t WHERE n=10 ORDER BY _ROWID_", { "10", "1e1" } },
        { "SELECT count(*) FROM t WHERE n IS NULL", { "1" } },
    };
    for (const Case &c : cases)
        EXPECT_EQ(column(c.sql), c.want) << c.sql;
}

// Tries statements that would change this file or create another one. They must fail at compile,
// before anything is stepped, and the file and its folder must be unchanged afterwards.
TEST_F(Sqlite2Written, RefusesWritesAndOtherFiles)
{
    const QString dir = QFileInfo(QString::fromStdString(path_)).path();
    const QByteArray before = zq::test::readFile(QString::fromStdString(path_));
    // It lies in the folder that is listed below, so a file created by ATTACH or VACUUM INTO would
    // be found.
    const std::string other = dir.toStdString() + "/other.db";
    struct Case
    {
        std::string sql;
        const char *error;
    };
    const Case cases[] = {
        { "INSERT INTO t (n) VALUES (1)", "attempt to write a readonly database" },
        { "UPDATE t SET n = 1", "attempt to write a readonly database" },
        { "DELETE FROM t", "attempt to write a readonly database" },
        { "CREATE TABLE x (a)", "attempt to write a readonly database" },
        { "ATTACH '" + other + "' AS o", "not authorized" },
        { "VACUUM INTO '" + other + "'", "attempt to write a readonly database" },
    };
    for (const Case &c : cases) {
        const Result r = run(db_, c.sql);
        EXPECT_EQ(r.compileRc, SQ2_ERROR) << c.sql;
        EXPECT_EQ(r.compileError, c.error) << c.sql;
    }
    // The refused statements must leave the connection usable and its data whole: 12 is the number
    // of values written by SetUp.
    EXPECT_EQ(column("SELECT count(*) FROM t"), std::vector<std::string> { "12" });
    EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList { QStringLiteral("values.db") });
    EXPECT_EQ(zq::test::readFile(QString::fromStdString(path_)), before);
}

// A further step after the end gives SQ2_DONE and no columns again. Were the query run anew, a
// caller that steps once too often would read the first row twice.
TEST_F(Sqlite2Written, AStatementThatEndedStaysEnded)
{
    sq2_vm *vm = nullptr;
    ASSERT_EQ(sq2_compile(db_, "SELECT n FROM t WHERE n=9", nullptr, &vm, nullptr), SQ2_OK);
    int n = 0;
    const char **values = nullptr, **names = nullptr;
    ASSERT_EQ(sq2_step(vm, &n, &values, &names), SQ2_ROW);
    // The value is checked before the next step, because the arrays are handed out again by each
    // sq2_step call.
    EXPECT_STREQ(values[0], "9");
    EXPECT_STREQ(names[0], "n");
    EXPECT_EQ(sq2_step(vm, &n, &values, &names), SQ2_DONE);
    EXPECT_EQ(sq2_step(vm, &n, &values, &names), SQ2_DONE);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(sq2_finalize(vm, nullptr), SQ2_OK);
}

// A FIFO is no database: the open answers at once instead of waiting for a
// writer.
TEST(Sqlite2OpenPath, RefusesAFifoAtOnce)
{
    const QByteArray path = (zq::test::makeTempDir() + QStringLiteral("/fifo.db")).toUtf8();
    // Opening a FIFO for reading normally blocks until some process opens it for writing. Nothing
    // does so here, so an open that waited would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(path.constData(), 0600), 0);
    char *error = nullptr;
    EXPECT_EQ(sq2_open(path.constData(), 0666, &error), nullptr);
    EXPECT_STREQ(error, "unable to open database file");
    sq2_freemem(error);
}

// Closing with a statement still open: its failure is still reported
// safely, and its finalize frees it.
TEST_F(Sqlite2Written, AStatementOutlivingItsDatabaseFails)
{
    // A connection of its own, because the test closes it early and TearDown closes db_.
    sq2 *db = sq2_open(path_.c_str(), 0666, nullptr);
    ASSERT_NE(db, nullptr);
    sq2_vm *vm = nullptr;
    // The absolute value of the smallest 64-bit integer does not fit in 64 bits, so the query
    // compiles but fails when stepped. The number is written as a subtraction because
    // 9223372036854775808 is itself too large for an integer literal.
    ASSERT_EQ(sq2_compile(db, "SELECT abs(-9223372036854775807 - 1) FROM t", nullptr, &vm, nullptr), SQ2_OK);
    sq2_close(db);
    int n = 0;
    const char **values = nullptr, **names = nullptr;
    EXPECT_EQ(sq2_step(vm, &n, &values, &names), SQ2_ERROR);
    // The failure is lasting: a second step repeats the error and does not report an end.
    EXPECT_EQ(sq2_step(vm, &n, &values, &names), SQ2_ERROR);
    char *error = nullptr;
    EXPECT_EQ(sq2_finalize(vm, &error), SQ2_ERROR);
    // The text has to be available although the database it came from is already closed.
    EXPECT_NE(error, nullptr);
    sq2_freemem(error);
}

// Damage the fixtures lack, patched into a small written file whose table
// is one leaf, page 3: every read ends with the error, every check ends with
// its messages. Page 3 begins at byte 2048; its first cell at offset 8, the
// second at 28 (12 header bytes, a 4-byte key, a 4-byte record).
struct DamageCase
{
    const char *name;
    // Counted from the page's first byte: 0 is the right child, 4 the offset of the first cell, 8
    // the first cell itself.
    int offset; // in page 3
    QByteArray bytes; // little-endian, as the writer writes
    const char *message; // a line the check reports; null: any
};

class Sqlite2Damage : public ::testing::TestWithParam<DamageCase>
{
};

// Writes an intact file of two rows, overwrites a few bytes of its table page, and then reads it
// and checks it. The open must still succeed, since the damage lies beyond the header and the
// schema.
TEST_P(Sqlite2Damage, EndsEveryReadAndCheck)
{
    const DamageCase &c = GetParam();
    zq::sq2tools::WriterTable t;
    t.name = "t";
    t.sql = "CREATE TABLE t (v TEXT)";
    t.columns = 1;
    t.rows = { { 1, { std::string("a") } }, { 2, { std::string("b") } } };
    std::vector<uint8_t> bytes = zq::sq2tools::writeSqlite2({ t }, {});
    // The patch offsets assume this layout: header page, schema page and one table leaf. If the
    // writer laid the file out differently, the bytes would land elsewhere.
    ASSERT_EQ(bytes.size(), 3 * sq2f::kPageSize);
    // 2048 is the start of page 3 with pages of 1024 bytes. The patch replaces bytes in place, so
    // the file keeps its length.
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + 2048 + c.offset);
    const QString path = zq::test::makeTempDir(QString::fromLatin1(c.name)) + QStringLiteral("/damaged.db");
    ASSERT_TRUE(zq::test::writeFile(path, QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()))));
    const QByteArray utf8 = path.toUtf8();
    char *error = nullptr;
    sq2 *db = sq2_open(utf8.constData(), 0666, &error);
    ASSERT_NE(db, nullptr) << error;
    const Result rows = run(db, "SELECT * FROM t");
    EXPECT_EQ(rows.stepRc, SQ2_ERROR);
    EXPECT_EQ(rows.finalizeRc, SQ2_CORRUPT);
    EXPECT_EQ(rows.finalizeError, "database disk image is malformed");
    // Rows before the damage may or may not be returned, but not more than the two that were
    // written, so a loop cannot repeat them.
    EXPECT_LE(rows.rows.size(), 2u);
    const Result check = run(db, "PRAGMA integrity_check");
    ASSERT_EQ(check.rows.size(), 1u);
    const std::string row = check.rows[0][0].value_or("");
    // rfind with position 0 tests whether the row starts with the header.
    EXPECT_EQ(row.rfind("*** in database main ***\n", 0), 0u) << row;
    if (c.message) {
        // The line feed before the message makes it match at the start of a line. The header ends
        // with one, so the first message is found too.
        EXPECT_NE(row.find(std::string("\n") + c.message), std::string::npos) << row;
    }
    sq2_close(db);
    // Starts at 1 so that the 0 below must come from the call: the file was opened, but the check
    // found errors. A file that cannot be opened gives -1 instead.
    int result = 1;
    zq::fixture::captureStdout([&] { result = db_check_sqlite2(utf8.constData()); });
    EXPECT_EQ(result, 0);
}

// The bytes are little-endian: 63 00 00 00 is page 99 in a file of three pages, and fc 03 is
// offset 1020, where a 12-byte cell header would pass the page end at 1024. In a cell, offset 4 is
// the key length, 6 the next cell, 9 the high byte of the data length and 10 its low two bytes.
// Setting the high byte to 1 turns 4 data bytes into 65540. Offset 25 is the record's second byte,
// where its value ends; 9 lies beyond the 4-byte record.
INSTANTIATE_TEST_SUITE_P(Pages, Sqlite2Damage,
    ::testing::Values(DamageCase { "right_child_is_itself", 0, QByteArray("\x03\0\0\0", 4),
                          "On page 3 at right child: 2nd reference to page 3" },
        DamageCase { "right_child_past_the_end", 0, QByteArray("\x63\0\0\0", 4),
            "On page 3 at right child: invalid page number 99" },
        DamageCase {
            "left_child_past_the_end", 8, QByteArray("\x63\0\0\0", 4), "On page 3 cell 0: invalid page number 99" },
        DamageCase {
            "left_child_is_the_schema", 8, QByteArray("\x02\0\0\0", 4), "On page 3 cell 0: 2nd reference to page 2" },
        DamageCase { "first_cell_outside_the_page", 4, QByteArray("\xfc\x03", 2),
            "On page 3 cell 0: cell extends outside the page" },
        DamageCase { "cell_list_loops", 8 + 6, QByteArray("\x08\0", 2), "On page 3 cell 1: cell list loops" },
        DamageCase { "payload_past_the_page", 28 + 10, QByteArray("\xff\xff", 2), nullptr },
        DamageCase { "overflow_chain_missing", 28 + 9, QByteArray("\x01", 1),
            "On page 3 cell 1: 65 pages missing from overflow list" },
        DamageCase { "short_key", 8 + 4, QByteArray("\x02\0", 2), "On page 3 cell 0: key of 2 bytes is no row id" },
        DamageCase { "record_offset_past_its_end", 8 + 12 + 4 + 1, QByteArray("\x09", 1),
            "On page 3 cell 0: malformed record" }),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Sqlite2Writer, DeepAndBigEndianTreesReadInKeyOrder)
{
    // Both byte orders run through all the cell limits, so an error in reading child pointers or
    // overflow links in one byte order shows at several tree shapes.
    for (const bool bigEndian : { false, true }) {
        for (const int cellsPerPage : { 0, 1, 2, 3 }) {
            SCOPED_TRACE(std::to_string(cellsPerPage) + (bigEndian ? " big-endian" : ""));
            zq::sq2tools::WriterTable t = zq::sq2tools::callerlistTable(700, 7);
            // Negative row ids and long values that need overflow chains.
            t.rows[3].first = -7;
            // 5001 bytes exceed a page of 1024 several times over. The last byte alone is not
            // valid UTF-8, so the test also shows that values come back byte for byte and not
            // converted.
            t.rows[5].second[4] = std::string(5000, 'x') + "\xe4";
            const std::string path = (zq::test::makeTempDir() + QStringLiteral("/deep.db")).toStdString();
            ASSERT_TRUE(zq::sq2tools::writeSqlite2File(path, { t }, { bigEndian, cellsPerPage }));
            char *error = nullptr;
            sq2 *db = sq2_open(path.c_str(), 0666, &error);
            ASSERT_NE(db, nullptr) << error;
            EXPECT_EQ(run(db, "PRAGMA integrity_check").rows, (std::vector<Row> { { std::string("ok") } }));
            const Result r = run(db, "SELECT _ROWID_, * FROM callerlist");
            EXPECT_EQ(r.finalizeRc, SQ2_OK);
            auto want = t.rows;
            // The reader must return rows by signed row id, so -7 belongs before the positive ids.
            // Comparing the ids as unsigned bytes would put it last.
            std::sort(want.begin(), want.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
            ASSERT_EQ(r.rows.size(), want.size());
            for (size_t i = 0; i < want.size(); ++i) {
                Row w { std::to_string(want[i].first) };
                w.insert(w.end(), want[i].second.begin(), want[i].second.end());
                // Row 3 was given the id -7 while its first value stayed as generated, so the
                // stored text and the row id differ there. The expected value is therefore taken
                // from the row id, w[0].
                w[1] = w[0]; // the INTEGER PRIMARY KEY is the row id
                // ASSERT stops at the first wrong row and prints its index; one misplaced row
                // would otherwise report all that follow.
                ASSERT_EQ(r.rows[i], w) << i;
            }
            sq2_close(db);
        }
    }
}

} // namespace
