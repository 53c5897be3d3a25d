// Call-data archive operations on a fresh call-data database, read back
// with the sqlite3 shell: new archives, dropped archives, moved rows, and
// every failure leaving the file as it was.
#include "groupware/bill_archive.h"
#include "groupware/db_schema.h"

#include "db_test_util.h"
#include "qstring_print.h"

#include <gtest/gtest.h>

namespace {

using dbtest::DbhPtr;
using dbtest::shell;
using dbtest::shellRows;

// Checks the archive calls by writing through one open handle and reading the file back through
// the sqlite3 shell. Because the shell is a reader of its own, it sees only what the handle has
// committed. Tests start from a BillDb, which makes a temporary file, opens it and sets up the
// tables. The failure tests compare complete dumps taken before and after the call, and a
// transaction_level of 0 at the end shows that no transaction stayed open.
struct BillDb
{
    std::string path = dbtest::tempDb("bill.db");
    // Must stay declared after path: members are initialised in that order, and this one opens the
    // file path names.
    DbhPtr db { dbh_new(path.c_str()) };
    BillDb() { bill_db_init(db.get(), nullptr); }
    QStringList rows(const char *sql) { return shellRows(path, QString::fromLatin1(sql)); }
    // Rows (id, time, oldflag) into a call-data table.
    void add(const char *table, std::initializer_list<int> ids, int oldflag = 0)
    {
        // The time follows from the id, so adding one id to two tables gives the same (id, time)
        // pair in both. Id 8 gives 2026-12-09 and id 9 gives 2026-12-01; the remainder keeps the
        // day to one digit after the "0".
        for (int id : ids) {
            const std::string sql = std::string("INSERT INTO ") + table + " (id, time, number, oldflag) VALUES ("
                + std::to_string(id) + ", '2026-12-0" + std::to_string(id % 9 + 1) + " 10:00:00', '030"
                + std::to_string(id) + "', " + std::to_string(oldflag) + ")";
            ASSERT_TRUE(dbh_exec_sql(db.get(), sql.c_str()));
        }
    }
};

QString schemaOf(const std::string &path, const QString &table)
{
    QString s = shell(path, QStringLiteral(".schema %1").arg(table));
    return s;
}

TEST(BillArchive, NewArchiveGetsTheNextIdAndItsOwnTable)
{
    BillDb b;
    ASSERT_EQ(bill_archive_new(b.db.get(), "Jan"), 1);
    // The quote would end an SQL string literal and the percent sign would start a format
    // directive, so this title survives only if it is handled as data.
    ASSERT_EQ(bill_archive_new(b.db.get(), "O'Brien's 100%"), 1);
    // Ids 0 and 1 are taken from the start, so the first archive gets 2. The table name is built
    // from the id, not from the title.
    EXPECT_EQ(b.rows("SELECT * FROM archive ORDER BY id"),
        (QStringList { QStringLiteral("0|stdbill|stdbill"), QStringLiteral("1|trash|trash"),
            QStringLiteral("2|Jan|arch_2"), QStringLiteral("3|O'Brien's 100%|arch_3") }));
    // The same table and indexes as stdbill, under the archive's name.
    EXPECT_EQ(schemaOf(b.path, QStringLiteral("arch_2")),
        schemaOf(b.path, QStringLiteral("stdbill")).replace(QStringLiteral("stdbill"), QStringLiteral("arch_2")));
    EXPECT_EQ(b.db->transaction_level, 0);
}

TEST(BillArchive, FailedNewArchiveLeavesNothing)
{
    BillDb b;
    ASSERT_TRUE(dbh_exec_sql(b.db.get(), "CREATE TABLE arch_2 (x)")); // in the way of the next archive
    // Taken after the blocking table is made, so the dump holds that table but no archive row for
    // id 2.
    const QString before = shell(b.path, QStringLiteral(".dump"));
    EXPECT_EQ(bill_archive_new(b.db.get(), "Jan"), 0);
    EXPECT_EQ(shell(b.path, QStringLiteral(".dump")), before);
    EXPECT_EQ(b.db->transaction_level, 0);

    // A file without the archive table fails at once.
    DbhPtr empty(dbh_new(dbtest::tempDb("empty.db").c_str()));
    EXPECT_EQ(bill_archive_new(empty.get(), "Jan"), 0);
}

TEST(BillArchive, DropDeletesRowAndTableOrNothing)
{
    BillDb b;
    ASSERT_EQ(bill_archive_new(b.db.get(), "Jan"), 1);
    ASSERT_EQ(bill_archive_new(b.db.get(), "Feb"), 1);
    // The row for id 3 stays in archive, so dropping that archive gets past the lookup and fails
    // at the table.
    ASSERT_TRUE(dbh_exec_sql(b.db.get(), "DROP TABLE arch_3")); // its table went missing

    EXPECT_EQ(bill_archive_drop(b.db.get(), 2), 1);
    EXPECT_EQ(bill_archive_drop(b.db.get(), 3), 0) << "the DROP fails";
    EXPECT_EQ(bill_archive_drop(b.db.get(), 9), 0) << "no such archive";
    EXPECT_EQ(bill_archive_drop(b.db.get(), 0), 0) << "stdbill is no archive table";
    // Row 3 is still listed after its failed drop: removing the row and removing the table succeed
    // or fail together.
    EXPECT_EQ(b.rows("SELECT * FROM archive ORDER BY id"),
        (QStringList {
            QStringLiteral("0|stdbill|stdbill"), QStringLiteral("1|trash|trash"), QStringLiteral("3|Feb|arch_3") }));
    // GLOB takes the underscore literally, where LIKE would match any character. Indexes are
    // listed in sqlite_master too, so a leftover one with this prefix would show.
    EXPECT_TRUE(b.rows("SELECT name FROM sqlite_master WHERE name GLOB 'arch_*'").isEmpty());

    DbhPtr empty(dbh_new(dbtest::tempDb("empty.db").c_str()));
    EXPECT_EQ(bill_archive_drop(empty.get(), 2), 0) << "the DELETE fails";
}

TEST(BillArchive, MoveRowsMarksEveryTargetRowAsMoved)
{
    BillDb b;
    b.add("stdbill", { 1, 2, 3, 4, 5 });
    b.add("trash", { 9 }, 0);
    b.add("trash", { 8 }, 2);
    ASSERT_EQ(bill_move_rows(b.db.get(), "stdbill", "trash", "id <= 2"), 1);
    EXPECT_EQ(b.rows("SELECT id FROM stdbill ORDER BY id"),
        (QStringList { QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("5") }));
    // Marking covers the whole target, not just the arrivals: row 9 was there before and goes from
    // 0 to 1, while row 8 keeps its 2.
    EXPECT_EQ(b.rows("SELECT id, oldflag FROM trash ORDER BY id"),
        (QStringList { QStringLiteral("1|1"), QStringLiteral("2|1"), QStringLiteral("8|2"), QStringLiteral("9|1") }));
    ASSERT_EQ(bill_archive_new(b.db.get(), "Jan"), 1);
    // A null condition moves all rows that are left, here 3, 4 and 5.
    ASSERT_EQ(bill_move_rows(b.db.get(), "stdbill", "arch_2", nullptr), 1);
    EXPECT_TRUE(b.rows("SELECT id FROM stdbill").isEmpty());
    EXPECT_EQ(b.rows("SELECT id, oldflag FROM arch_2 ORDER BY id"),
        (QStringList { QStringLiteral("3|1"), QStringLiteral("4|1"), QStringLiteral("5|1") }));
    EXPECT_EQ(b.db->transaction_level, 0);
}

TEST(BillArchive, MoveOfRowsTheTargetHoldsMovesNothing)
{
    BillDb b;
    b.add("stdbill", { 1, 2, 3 });
    b.add("trash", { 2 }); // the same (id, time) as stdbill's row 2
    const QString before = shell(b.path, QStringLiteral(".dump"));
    // Row 3 has no counterpart in trash and could move alone, but row 2 collides, so neither may
    // move.
    EXPECT_EQ(bill_move_rows(b.db.get(), "stdbill", "trash", "id >= 2"), 0);
    EXPECT_EQ(bill_move_rows(b.db.get(), "stdbill", "trash", nullptr), 0);
    EXPECT_EQ(bill_move_rows(b.db.get(), "stdbill", "missing", nullptr), 0);
    EXPECT_EQ(shell(b.path, QStringLiteral(".dump")), before) << "no row deleted, none marked";
    EXPECT_EQ(b.db->transaction_level, 0);
}

} // namespace
