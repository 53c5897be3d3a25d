// The six groupware backends on a server contact database: store -> load
// -> compare per kind with the rows read back by the sqlite3 shell, the
// image and meta files with the ids that may name files, the triggers'
// stamps and cascades, counts, the event load rules, the dial rule and the
// search-key fold beside collation_value.
#include "groupware/cgroup_db.h"
#include "groupware/contact_db.h"
#include "groupware/cuser_db.h"
#include "groupware/event_db.h"
#include "groupware/folder_db.h"
#include "groupware/note_db.h"
#include "groupware/storage.h"
#include "groupware/storage_rows.h"

#include "gw_store_fixture.h"
#include "test_env.h"

#include <QDir>
#include <QFile>

#include <cstring>
#include <string>

namespace {

using gwtest::g_reports;
using gwtest::Owned;
using ContactPtr = Owned<contact_object, contact_free>;
using EventPtr = Owned<event_object, event_free>;
using FolderPtr = Owned<folder_object, folder_free>;
using NotePtr = Owned<note_object, note_free>;
using GroupPtr = Owned<cgroup_object, cgroup_free>;
using UserPtr = Owned<cuser_object, cuser_free>;

// Adds the paths of a contact's two side files to the server database fixture. They are built by
// plain concatenation, without checking the id, so that the tests can also ask for names that must
// not exist.
class Backends : public gwtest::ServerDb
{
protected:
    QString image(const std::string &id) const { return QString::fromStdString(images_ + "/con_" + id + ".img"); }
    QString meta(const std::string &id) const
    {
        return QString::fromStdString(metas_ + "/con_" + id + ".contact_meta");
    }
};

// Local time with seconds at zero. Tests that do not care about the time of day get 10:00.
s_datetime at(int y, int mo, int d, int h = 10, int mi = 0) { return s_datetime_set(y, mo, d, h, mi, 0, S_ZONE_LOCAL); }

// The length comes from the byte array and not from a terminating NUL, so image data with zero
// bytes stays whole. The tests pass the result to contact_set_image and do not free it themselves.
safe_string *bytes(const QByteArray &b)
{
    safe_string *s = safe_string_new(16, 16);
    safe_string_append_bytes(s, b.constData(), static_cast<uint32_t>(b.size()));
    return s;
}

// Builds a contact that fills the main columns, both dependent lists, the properties and the
// image. Umlauts, the apostrophes and the percent sign are there to show that texts pass through
// SQL and format strings unchanged.
ContactPtr makeContact(const char *id)
{
    ContactPtr c(contact_new());
    gw_object_set_id(&c->record.base, id);
    gw_record_set_folder_id(&c->record, "everybody_contacts");
    gw_record_set_categories(&c->record, "Kunde");
    gw_record_set_creation_user_id(&c->record, "u1");
    gw_record_set_creation_ts(&c->record, at(2026, 3, 4, 5, 6));
    contact_set_name(c.get(), "Müller's");
    contact_set_firstname(c.get(), "Jörg");
    contact_set_company(c.get(), "Straße AG");
    contact_set_title(c.get(), "Dr.");
    contact_set_nickname(c.get(), "jm");
    contact_set_note(c.get(), "50% off");
    contact_set_customer_no(c.get(), "K-7");
    contact_set_birthday(c.get(), s_date_new(1980, 5, 17));
    contact_set_pb_flag(c.get(), 1);
    // The explicit length of 12 is needed because the data has a zero byte after "PNG", where a
    // plain C string would end.
    contact_set_image(c.get(), bytes(QByteArray("\x89PNG\0\r\nimage", 12)));
    gw_object_set_property(&c->record.base, "color", "blue");
    gw_object_set_property(&c->record.base, "x-note", "it's");
    for (const char *n : { "030 1234", "0171 555" }) {
        communication_object *e = communication_new();
        communication_set_number(e, n);
        // The second character tells the two numbers apart: "0171 555" becomes the mobile one,
        // "030 1234" the landline.
        communication_set_type(e, n[1] == '1' ? COMMUNICATION_MOBILE : COMMUNICATION_FON);
        communication_set_kind(e, COMMUNICATION_BUSINESS);
        communication_set_rings(e, 3);
        // The contact's list takes the entry, which is not freed here. The order of appending
        // becomes the seq column.
        dlist_append(&c->communications, e);
    }
    address_object *a = address_new();
    address_set_street(a, "Hauptstr. 1");
    address_set_city(a, "Berlin");
    address_set_kind(a, COMMUNICATION_PRIVATE);
    dlist_append(&c->addresses, a);
    return c;
}

// Stores one full contact and checks it three ways: as a loaded object, as raw rows and as files.
// The raw rows matter because an error made alike in writing and reading would cancel out in the
// object comparison.
TEST_F(Backends, ContactsComeBackAsTheyWereStored)
{
    ContactPtr c = makeContact("c1");
    EXPECT_EQ(storage_store("contact_db", db(), c.get()), 1);
    ContactPtr back(contact_db_get(db(), "c1"));
    ASSERT_TRUE(back);
    EXPECT_EQ(contact_compare(c.get(), back.get()), 0);
    EXPECT_STREQ(back->customer_no, "K-7"); // not compared, still kept
    EXPECT_STREQ(gw_object_property(&back->record.base, "x-note"), "it's");
    EXPECT_STREQ(gw_record_folder_id(&back->record), "everybody_contacts");
    EXPECT_EQ(gw_record_modify_user_id(&back->record), nullptr); // NULL stays none
    EXPECT_TRUE(s_datetime_equal(gw_record_creation_ts(&back->record), at(2026, 3, 4, 5, 6)));
    // The _q columns hold the folded search keys, "Müller's" as "mueller's" and "Straße AG" as
    // "strasse ag", beside the unchanged name. A birthday is written without a time, and an unset
    // user is SQL NULL rather than an empty text.
    EXPECT_EQ(rows("SELECT name, name_q, firstname_q, company_q, pb_id, birthday, creation_ts, modify_user_id IS NULL "
                   "FROM contact"),
        QStringList { QStringLiteral("Müller's|mueller's|joerg|strasse ag|+|1980-05-17|2026-03-04T05:06:00|1") });
    // The expected ovm_id is taken from the object in memory, so the row must carry the id the
    // entry already had. seq counts from 0 in list order.
    const communication_object *first = static_cast<communication_object *>(dlist_first(&c->communications));
    EXPECT_EQ(rows("SELECT ovm_id, number, type, kind, rings, seq FROM communication ORDER BY seq"),
        (QStringList { QStringLiteral("%1|030 1234|0|1|3|0").arg(QLatin1String(first->sub.ovm_id)),
            QStringLiteral("%1|0171 555|1|1|3|1")
                .arg(
                    QLatin1String(static_cast<communication_object *>(dlist_last(&c->communications))->sub.ovm_id)) }));
    EXPECT_EQ(rows("SELECT street, city, seq FROM address"), QStringList { QStringLiteral("Hauptstr. 1|Berlin|0") });
    EXPECT_EQ(rows("SELECT name, value FROM property WHERE id = 'c1' ORDER BY name"),
        (QStringList { QStringLiteral("color|blue"), QStringLiteral("x-note|it's") }));
    EXPECT_EQ(zq::test::readFile(image("c1")), QByteArray("\x89PNG\0\r\nimage", 12));
    // The meta file keeps the original spelling, not the folded keys, with one line per value and
    // the id last.
    EXPECT_EQ(zq::test::readFile(meta("c1")), QByteArray("name=Müller's\nfirstname=Jörg\ncompany=Straße AG\nid=c1\n"));
    EXPECT_TRUE(QDir(QString::fromStdString(images_)).entryList(QDir::Files).size() == 1); // no temporary left
    EXPECT_TRUE(g_reports.empty());
}

// The flag is stored as "+" when it is set and the contact is not marked deleted. An empty deleted
// text counts as not deleted, like null.
TEST_F(Backends, PhoneBookFlagFollowsThePbIdRule)
{
    struct Case
    {
        int flag;
        const char *deleted;
        const char *pbId;
        int loaded;
    } cases[] = { { 1, nullptr, "+", 1 }, { 1, "", "+", 1 }, { 1, "x", "NULL", 0 }, { 0, nullptr, "NULL", 0 } };
    for (const Case &k : cases) {
        // The id is the same for all cases, so each store replaces the row before it and the query
        // finds one row.
        ContactPtr c(contact_new());
        gw_object_set_id(&c->record.base, "p");
        contact_set_pb_flag(c.get(), k.flag);
        gw_record_set_deleted(&c->record, k.deleted);
        storage_store("contact_db", db(), c.get());
        // coalesce makes SQL NULL visible as a text, since it would otherwise look like an empty
        // value.
        EXPECT_EQ(rows("SELECT coalesce(pb_id, 'NULL') FROM contact"), QStringList { QLatin1String(k.pbId) });
        ContactPtr back(contact_db_get(db(), "p"));
        EXPECT_EQ(back->pb_flag, k.loaded);
    }
    // Only "+" gives the flag back.
    ASSERT_TRUE(dbh_exec_sql(db(), "UPDATE contact SET pb_id = '1'"));
    ContactPtr back(contact_db_get(db(), "p"));
    EXPECT_EQ(back->pb_flag, 0);
}

TEST_F(Backends, ImagesAreReplacedRemovedAndKeptWhenAWriteFails)
{
    ContactPtr c = makeContact("c1");
    storage_store("contact_db", db(), c.get());
    // A failed write (the temporary name is taken) keeps the old image and
    // reaches the handle's error report; the store still answers 1.
    const QString blocker = image("c1") + QStringLiteral(".%1.tmp").arg(getpid());
    // A folder of that name cannot be opened as a file for writing, so the store fails before it
    // touches the old image.
    ASSERT_TRUE(QDir().mkdir(blocker));
    contact_set_image(c.get(), bytes("new"));
    EXPECT_EQ(storage_store("contact_db", db(), c.get()), 1);
    EXPECT_EQ(zq::test::readFile(image("c1")), QByteArray("\x89PNG\0\r\nimage", 12));
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_NE(g_reports[0].find("cannot write the image file"), std::string::npos) << g_reports[0];
    // With the name free again the same contact is stored once more, and this time the new image
    // replaces the old one.
    ASSERT_TRUE(QDir().rmdir(blocker));
    EXPECT_EQ(storage_store("contact_db", db(), c.get()), 1);
    EXPECT_EQ(zq::test::readFile(image("c1")), QByteArray("new"));
    // Without an image the file goes.
    contact_set_image(c.get(), nullptr);
    storage_store("contact_db", db(), c.get());
    EXPECT_FALSE(QFile::exists(image("c1")));
    ContactPtr back(contact_db_get(db(), "c1"));
    EXPECT_EQ(back->image, nullptr);
}

// An id may name files when it has 1 to 64 characters, all of them letters, digits, "_" or "-".
// Other ids still get their rows, but no image or meta file, so an id cannot lead out of the two
// folders.
TEST_F(Backends, OnlyPlainIdsBecomeFileNames)
{
    // The two sides of the length limit: 64 characters are accepted, 65 are not.
    const std::string longest(64, 'a'), tooLong(65, 'b');
    struct Case
    {
        std::string id;
        bool files;
    } cases[] = { { "Abc_09-z", true }, { longest, true }, { tooLong, false }, { "/", false }, { "..", false },
        { "../evil", false }, { "a/b", false }, { "a.b", false }, { "a\nb", false }, { "", false } };
    const QDir parent(QString::fromStdString(folder_));
    for (const Case &k : cases) {
        SCOPED_TRACE(k.id);
        ContactPtr c = makeContact(k.id.c_str());
        EXPECT_EQ(storage_store("contact_db", db(), c.get()), 1);
        EXPECT_EQ(QFile::exists(image(k.id)), k.files);
        EXPECT_EQ(QFile::exists(meta(k.id)), k.files);
        // The row is stored and loads either way.
        ContactPtr back(contact_db_get(db(), k.id.c_str()));
        ASSERT_TRUE(back);
        // The image lives in its file and not in the row, so a contact whose id names no file
        // loads without one.
        EXPECT_EQ(back->image != nullptr, k.files);
        // The answer is 2 although one contact is removed, so it is no count of contacts.
        EXPECT_EQ(contact_db_remove(db(), k.id.c_str()), 2);
        EXPECT_FALSE(QFile::exists(image(k.id)));
        EXPECT_EQ(rows("SELECT count(*) FROM contact"), QStringList { QStringLiteral("0") });
    }
    // Nothing was written outside the two folders.
    EXPECT_EQ(parent.entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        (QStringList { QStringLiteral("contact.db"), QStringLiteral("img"), QStringLiteral("meta") }));
    // The place "../evil" would reach if the id were appended to the image folder as a path.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(folder_ + "/evil.img")));
}

// The meta file has one value per line, so a line break inside a name would look like a further
// entry, here a second id. Both "\n" and "\r" are written as a blank: "Evil\nid=other\r" becomes
// "Evil id=other ".
TEST_F(Backends, MetaValuesCannotAddLines)
{
    ContactPtr c = makeContact("m1");
    contact_set_name(c.get(), "Evil\nid=other\r");
    storage_store("contact_db", db(), c.get());
    EXPECT_EQ(
        zq::test::readFile(meta("m1")), QByteArray("name=Evil id=other \nfirstname=Jörg\ncompany=Straße AG\nid=m1\n"));
}

TEST_F(Backends, DeletingBySelectionRemovesFilesRowsAndDependentRows)
{
    for (const char *id : { "d1", "d2", "keep" })
        storage_store("contact_db", db(), makeContact(id).get());
    EXPECT_EQ(storage_count("contact_db", db(), "contact"), 3);
    // The selection is a table name with its condition, and the same form serves storage_count.
    // "d%" picks d1 and d2 and leaves keep.
    EXPECT_EQ(storage_delete("contact_db", db(), "contact WHERE contact.id LIKE 'd%'"), 2);
    EXPECT_FALSE(QFile::exists(image("d1")));
    EXPECT_FALSE(QFile::exists(meta("d2")));
    EXPECT_TRUE(QFile::exists(image("keep")));
    // One query over the three dependent tables: an entry left behind by d1 or d2 in any of them
    // would add a line to the result.
    EXPECT_EQ(rows("SELECT DISTINCT id FROM communication UNION SELECT DISTINCT id FROM address UNION SELECT "
                   "DISTINCT id FROM property"),
        QStringList { QStringLiteral("keep") });
    EXPECT_EQ(storage_count("contact_db", db(), "contact WHERE contact.id = 'none'"), 0);
}

TEST_F(Backends, StoresStampTheRowsAndAdvanceTheCounter)
{
    ContactPtr c = makeContact("s1");
    storage_store("contact_db", db(), c.get());
    const QStringList first = rows("SELECT sync_creation_ts, sync_update_ts FROM contact");
    storage_store("contact_db", db(), c.get());
    const QStringList second = rows("SELECT sync_creation_ts, sync_update_ts FROM contact");
    ASSERT_EQ(first.size(), 1);
    ASSERT_EQ(second.size(), 1);
    // The second column is the part after the bar. It must rise although the two stores follow
    // each other at once, so a stamp with the resolution of a clock second would not do.
    EXPECT_GT(second[0].section(QLatin1Char('|'), 1).toInt(), first[0].section(QLatin1Char('|'), 1).toInt());
}

TEST_F(Backends, DialRuleRewritesRealNumbersOfNumberTypesOnly)
{
    // The rule writes its two arguments as "rule:number", so the stored value shows what it was
    // called with. The lambda captures nothing, which lets it be passed as a plain function.
    contact_set_dial_rule([](const char *rule, const char *number, char *out, size_t size) {
        snprintf(out, size, "%s:%s", rule ? rule : "-", number);
    });
    // The rule id comes from the properties of the database handle and arrives as the rule's first
    // argument.
    prop_set(db()->properties, "dial_rule_id", "de");
    ContactPtr c = makeContact("r1");
    communication_object *mail = communication_new();
    communication_set_number(mail, "a@b.de");
    // Set to a value that must disappear: an e-mail address is no number to dial, and its
    // realnumber is stored empty.
    communication_set_realnumber(mail, "old");
    communication_set_type(mail, COMMUNICATION_EMAIL);
    dlist_append(&c->communications, mail);
    storage_store("contact_db", db(), c.get());
    // The rule is set for the program and not for this handle, so it is taken back here and cannot
    // affect later tests.
    contact_set_dial_rule(nullptr);
    EXPECT_EQ(rows("SELECT number || '>' || realnumber FROM communication ORDER BY seq"),
        (QStringList { QStringLiteral("030 1234>de:030 1234"), QStringLiteral("0171 555>de:0171 555"),
            QStringLiteral("a@b.de>") }));
    // Without a rule realnumber is written as it is.
    storage_store("contact_db", db(), c.get());
    // The same object was stored again, so "de:030 1234" shows that the first store also put the
    // rewritten number into the object.
    EXPECT_EQ(
        rows("SELECT realnumber FROM communication WHERE seq = 0"), QStringList { QStringLiteral("de:030 1234") });
}

// Two notes go in and one comes out again. The quotes in the body and the property per note check
// the escaping and the link between a note and its properties.
TEST_F(Backends, NotesAndCounts)
{
    for (const char *id : { "n1", "n2" }) {
        NotePtr n(note_new());
        gw_object_set_id(&n->record.base, id);
        note_set_summary(n.get(), "Todo");
        note_set_body(n.get(), "call 'back'");
        note_set_contact_id(n.get(), "c1");
        gw_object_set_property(&n->record.base, "k", id);
        EXPECT_EQ(storage_store("note_db", db(), n.get()), 1);
        NotePtr back(note_db_get(db(), id));
        ASSERT_TRUE(back);
        EXPECT_EQ(note_compare(n.get(), back.get()), 0);
        EXPECT_STREQ(gw_object_property(&back->record.base, "k"), id);
    }
    EXPECT_EQ(storage_count("note_db", db(), "note"), 2);
    EXPECT_EQ(storage_count("note_db", db(), "note WHERE note.id = 'zz'"), 0);
    EXPECT_EQ(note_db_remove(db(), "n1"), 2);
    // One line comes from each table, both for n2, so the property of n1 went with its note.
    EXPECT_EQ(rows("SELECT id FROM note UNION ALL SELECT id FROM property"),
        (QStringList { QStringLiteral("n2"), QStringLiteral("n2") }));
}

// An event's exceptions are kept in a column of its own row, while alarms and participants have
// tables of their own. The test looks at both kinds after a store and compares the loaded event
// with the original.
TEST_F(Backends, EventsKeepRulesExceptionsAlarmsAndParticipants)
{
    EventPtr e(event_new());
    gw_object_set_id(&e->record.base, "e1");
    event_set_summary(e.get(), "Weekly");
    event_set_start(e.get(), at(2026, 12, 2, 10)); // a Wednesday
    event_set_end(e.get(), at(2026, 12, 2, 11));
    event_set_rec_rule(e.get(), EVENT_REC_WEEKLY);
    event_set_rec_day_mask(e.get(), 1); // Monday and the start's Wednesday
    event_set_rec_interval(e.get(), 2);
    event_set_rec_count(e.get(), 10);
    event_set_priority(e.get(), 3);
    event_add_exdate(e.get(), at(2026, 12, 16, 10));
    event_add_exdate(e.get(), at(2026, 12, 30, 10));
    event_alarm_object *a = event_alarm_new();
    event_alarm_set_start(a, -900);
    event_alarm_set_type(a, "display");
    event_alarm_set_user_id(a, "u1");
    event_alarm_set_confirmed(a, at(2026, 12, 2, 9, 45));
    dlist_append(&e->alarms, a);
    event_participant_object *p = event_participant_new();
    event_participant_set_value(p, "anna@example.org");
    event_participant_set_name(p, "Anna");
    dlist_append(&e->participants, p);
    EXPECT_EQ(storage_store("event_db", db(), e.get()), 1);
    EventPtr back(event_db_get(db(), "e1"));
    ASSERT_TRUE(back);
    EXPECT_EQ(event_compare(e.get(), back.get()), 0);
    EXPECT_EQ(back->priority, 3);
    // The mask was set to 1 for Monday and is stored as 5, because the Wednesday of the start adds
    // 4. The exceptions are joined with semicolons, and an unlimited end date is left empty beside
    // the count.
    EXPECT_EQ(rows("SELECT rec_exdate, rec_day_mask, rec_interval, rec_count, rec_end_date FROM event"),
        QStringList { QStringLiteral("2026-12-16T10:00:00;2026-12-30T10:00:00|5|2|10|") });
    EXPECT_EQ(rows("SELECT start, type, user_id, confirmed, seq FROM event_alarm"),
        QStringList { QStringLiteral("-900|display|u1|2026-12-02T09:45:00|0") });
    EXPECT_EQ(rows("SELECT value, name, seq FROM event_participant"),
        QStringList { QStringLiteral("anna@example.org|Anna|0") });
    // Deleting the event takes its entries along.
    EXPECT_EQ(event_db_remove(db(), "e1"), 2);
    EXPECT_EQ(rows("SELECT count(*) FROM event_alarm UNION ALL SELECT count(*) FROM event_participant"),
        (QStringList { QStringLiteral("0"), QStringLiteral("0") }));
}

// The rows are written by SQL, past the setters, with values the setters would not leave in an
// object. Loading must bring them into the same form as an event built in memory.
TEST_F(Backends, EventRowsLoadThroughTheSetters)
{
    ASSERT_TRUE(dbh_exec_sql(db(),
        "INSERT INTO event (id, start_date, end_date, rec_rule, rec_interval, rec_day_mask, rec_count, "
        "rec_end_date, rec_exdate) VALUES ('w', '2026-12-02T10:00:00', '2026-12-02T11:00:00', 2, 0, 0, 4, "
        "'2027-01-31T00:00:00', 'bad;2026-12-09T10:00:00;');"
        "INSERT INTO event (id, start_date, rec_rule, rec_interval, rec_end_date) VALUES ('d', "
        "'2026-12-02T10:00:00', 1, 3, 'not a date');"));
    // The interval 0 becomes 1 and the empty mask gets the day of the start. Of
    // 'bad;2026-12-09T10:00:00;' one exception remains: the unreadable part and the empty one
    // after the last semicolon are skipped.
    EventPtr w(event_db_get(db(), "w"));
    ASSERT_TRUE(w);
    EXPECT_EQ(w->rec_interval, 1);
    EXPECT_EQ(w->rec_day_mask, 4); // the start's Wednesday
    EXPECT_EQ(w->rec_count, -1); // the valid end date wins
    EXPECT_TRUE(s_datetime_equal(w->rec_end_date, at(2027, 1, 31, 0)));
    EXPECT_EQ(dlist_count(&w->rec_exdate), 1);
    EventPtr d(event_db_get(db(), "d"));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->rec_interval, 3);
    // A text that is no date counts as no end date at all, and the event itself still loads.
    EXPECT_FALSE(s_datetime_valid(d->rec_end_date));
    EXPECT_EQ(d->rec_count, -1); // NULL is no count
    EXPECT_EQ(d->priority, -1);
}

// Rights are a bit mask in the object and one row per set bit in the table. All rights give the
// five letters r, w, c, d and f, read with create gives r and c, and loading puts the bits
// together again.
TEST_F(Backends, FoldersStoreOneAclRowPerRightBit)
{
    FolderPtr f(folder_new());
    gw_object_set_id(&f->base, "f1");
    folder_set_name(f.get(), "@private");
    folder_set_object_class(f.get(), "contact");
    folder_set_owner_group_id(f.get(), "u1");
    folder_set_rights(f.get(), "u1", FOLDER_RIGHTS_ALL);
    folder_set_rights(f.get(), "users", FOLDER_RIGHT_READ | FOLDER_RIGHT_CREATE);
    gw_object_set_property(&f->base, "sort", "name");
    EXPECT_EQ(storage_store("folder_db", db(), f.get()), 1);
    // The second store must not add to the access rows of the first; the query below would
    // otherwise list them twice.
    EXPECT_EQ(storage_store("folder_db", db(), f.get()), 1); // again: still one folder
    EXPECT_EQ(rows("SELECT group_id, right FROM folder_acl WHERE folder_id = 'f1' ORDER BY rowid"),
        (QStringList { QStringLiteral("u1|r"), QStringLiteral("u1|w"), QStringLiteral("u1|c"), QStringLiteral("u1|d"),
            QStringLiteral("u1|f"), QStringLiteral("users|r"), QStringLiteral("users|c") }));
    EXPECT_EQ(rows("SELECT folder_id, owner_group_id, object_class, name, color IS NULL FROM folder WHERE folder_id "
                   "= 'f1'"),
        QStringList { QStringLiteral("f1|u1|contact|@private|1") });
    FolderPtr back(folder_db_get(db(), "f1"));
    ASSERT_TRUE(back);
    EXPECT_EQ(folder_rights(back.get(), "u1"), FOLDER_RIGHTS_ALL);
    EXPECT_EQ(folder_rights(back.get(), "users"), FOLDER_RIGHT_READ | FOLDER_RIGHT_CREATE);
    EXPECT_STREQ(gw_object_property(&back->base, "sort"), "name");
    // The NULL colour loads as a null pointer, not as an empty text.
    EXPECT_EQ(back->color, nullptr);
    EXPECT_EQ(folder_db_remove(db(), "f1"), 2);
    EXPECT_EQ(rows("SELECT count(*) FROM folder_acl WHERE folder_id = 'f1' UNION ALL SELECT count(*) FROM property"),
        (QStringList { QStringLiteral("0"), QStringLiteral("0") }));
}

// A store deletes the access rows before it writes the folder row. If that write fails the old
// folder remains, and without its access rows nobody would have rights to it any more.
TEST_F(Backends, AFailedFolderRowKeepsItsAccessRows)
{
    FolderPtr f(folder_new());
    gw_object_set_id(&f->base, "f1");
    folder_set_name(f.get(), "@private");
    folder_set_object_class(f.get(), "contact");
    folder_set_rights(f.get(), "u1", FOLDER_RIGHTS_ALL);
    ASSERT_EQ(storage_store("folder_db", db(), f.get()), 1);
    // The trigger aborts an insert by its name value, so the first store passes and the renamed
    // one fails. Being temporary, it belongs to this connection and leaves the database file
    // unchanged.
    ASSERT_TRUE(dbh_exec_sql(db(),
        "CREATE TEMPORARY TRIGGER refuse_folder BEFORE INSERT ON folder WHEN NEW.name = 'refused' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    // The folder row fails: the access rows that the store deleted first
    // are written again, the later statements still run.
    folder_set_name(f.get(), "refused");
    // Emptied so that a report found afterwards must come from the store that follows.
    g_reports.clear();
    // The store answers 1 even though the folder row was refused. The failure can be seen in the
    // reports and not in the return value.
    EXPECT_EQ(storage_store("folder_db", db(), f.get()), 1);
    EXPECT_FALSE(g_reports.empty());
    EXPECT_EQ(rows("SELECT name FROM folder WHERE folder_id = 'f1'"), QStringList { QStringLiteral("@private") });
    // Five rows, one for each bit of FOLDER_RIGHTS_ALL.
    EXPECT_EQ(rows("SELECT count(*) FROM folder_acl WHERE folder_id = 'f1'"), QStringList { QStringLiteral("5") });
}

// The same rule for groups: when the group row is refused, the group keeps its old name and its
// members are still there, in their old order.
TEST_F(Backends, AFailedGroupRowKeepsItsMembers)
{
    GroupPtr g(cgroup_new());
    gw_object_set_id(&g->base, "g1");
    cgroup_set_name(g.get(), "Team");
    cgroup_add_member(g.get(), "u1");
    cgroup_add_member(g.get(), "u2");
    ASSERT_EQ(storage_store("cgroup_db", db(), g.get()), 1);
    // Matches on the new name, so the store above is not affected and the one below is.
    ASSERT_TRUE(dbh_exec_sql(db(),
        "CREATE TEMPORARY TRIGGER refuse_group BEFORE INSERT ON cgroup WHEN NEW.name = 'refused' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    cgroup_set_name(g.get(), "refused");
    g_reports.clear();
    EXPECT_EQ(storage_store("cgroup_db", db(), g.get()), 1);
    EXPECT_FALSE(g_reports.empty());
    EXPECT_EQ(rows("SELECT name FROM cgroup WHERE group_id = 'g1'"), QStringList { QStringLiteral("Team") });
    EXPECT_EQ(rows("SELECT user_id FROM cgroup_member WHERE group_id = 'g1' ORDER BY rowid"),
        (QStringList { QStringLiteral("u1"), QStringLiteral("u2") }));
}

// Storing a user sets off triggers that keep a group of the same id beside it. The test follows
// that group through creation, renaming and deletion, and checks that an existing group can be
// loaded, changed and stored.
TEST_F(Backends, UsersAndGroupsWithTheServerTriggers)
{
    UserPtr u(cuser_new());
    gw_object_set_id(&u->base, "u7");
    cuser_set_login_name(u.get(), "o'brien");
    cuser_set_full_name(u.get(), "Pat O'Brien");
    EXPECT_EQ(storage_store("cuser_db", db(), u.get()), 1);
    // The server trigger made the user's own group and memberships.
    EXPECT_EQ(rows("SELECT group_id || ':' || user_id FROM cgroup_member WHERE user_id = 'u7' ORDER BY group_id"),
        (QStringList { QStringLiteral("u7:u7"), QStringLiteral("users:u7") }));
    // The apostrophe in the login name must be escaped in the search as well as in the store.
    UserPtr byLogin(cuser_db_get_by_login(db(), "o'brien"));
    ASSERT_TRUE(byLogin);
    EXPECT_STREQ(byLogin->full_name, "Pat O'Brien");
    // Stored again (the update of the user sync): still one user, one group.
    cuser_set_full_name(u.get(), "Pat");
    EXPECT_EQ(storage_store("cuser_db", db(), u.get()), 1);
    // The new full name has reached the user's group too, and the join would give more than one
    // line if either had been doubled.
    EXPECT_EQ(rows("SELECT u.full_name, g.name FROM cuser u, cgroup g WHERE u.user_id = 'u7' AND g.group_id = 'u7'"),
        QStringList { QStringLiteral("Pat|Pat") });
    GroupPtr admins(cgroup_db_get(db(), "admins"));
    ASSERT_TRUE(admins);
    EXPECT_EQ(admins->pg_user_id, nullptr);
    cgroup_add_member(admins.get(), "u7");
    EXPECT_EQ(storage_store("cgroup_db", db(), admins.get()), 1);
    // The column was NULL when loaded and is NULL after the store, so a missing value does not
    // turn into an empty text.
    EXPECT_EQ(rows("SELECT group_id, name, pg_user_id IS NULL FROM cgroup WHERE group_id = 'admins'"),
        QStringList { QStringLiteral("admins|@admins|1") });
    GroupPtr back(cgroup_db_get(db(), "admins"));
    EXPECT_TRUE(cgroup_has_member(back.get(), "u7"));
    // All groups without a selection.
    storage_iter *it = storage_select("cgroup_db", db(), nullptr);
    int groups = 0;
    // The caller owns the objects the iterator hands out and frees them one by one. The iterator
    // is released separately after the last.
    while (cgroup_object *g = static_cast<cgroup_object *>(storage_iter_next(it))) {
        ++groups;
        cgroup_free(g);
    }
    storage_iter_free(it);
    // The group made for u7 is one of the four; the others were not created by this test.
    EXPECT_EQ(groups, 4);
    // Deleting the user takes its group and memberships along.
    EXPECT_EQ(cuser_db_remove(db(), "u7"), 2);
    // Both directions are checked: u7 as a member of other groups, and the group u7 with its own
    // members.
    EXPECT_EQ(rows("SELECT count(*) FROM cgroup_member WHERE user_id = 'u7' OR group_id = 'u7' UNION ALL SELECT "
                   "count(*) FROM cgroup WHERE group_id = 'u7'"),
        (QStringList { QStringLiteral("0"), QStringLiteral("0") }));
}

// Observers hear of a change when the transaction that made it is committed. After a rollback they
// hear nothing, since the rows they would look up do not exist.
TEST_F(Backends, ContactNoticesFollowTheOutermostCommit)
{
    // Static because the callbacks are plain functions and cannot capture a local. It therefore
    // keeps its content between runs and is cleared first.
    static std::vector<std::string> heard;
    heard.clear();
    // The first callback records removals with "-", the second records stores with "+".
    const int id = storage_observer_add(
        "contact_db", db(), nullptr, [](storage_observer *, const char *i) { heard.push_back(std::string("-") + i); },
        [](storage_observer *, const char *i) { heard.push_back(std::string("+") + i); });
    ASSERT_TRUE(dbh_transaction_begin(db(), 1));
    storage_store("contact_db", db(), makeContact("a").get());
    EXPECT_TRUE(heard.empty());
    ASSERT_TRUE(dbh_transaction_rollback(db()));
    EXPECT_TRUE(heard.empty());
    ASSERT_TRUE(dbh_transaction_begin(db(), 1));
    storage_store("contact_db", db(), makeContact("b").get());
    contact_db_remove(db(), "b");
    EXPECT_TRUE(heard.empty());
    ASSERT_TRUE(dbh_transaction_commit(db()));
    // Both notices arrive, in the order of the changes. A store followed by a removal in one
    // transaction is not merged into one notice or dropped.
    EXPECT_EQ(heard, (std::vector<std::string> { "+b", "-b" }));
    EXPECT_EQ(storage_observer_remove("contact_db", id), 1);
}

// The fold exists twice, as a C function and as the SQL function collation_value. Search keys are
// compared across the two, so they must agree on umlauts, accents, sharp s, symbols and the empty
// text.
TEST_F(Backends, CollationFoldIsCollationValue)
{
    const char *texts[] = { "Äpfel", "über", "Straße", "ABC xyz", "Ángel", "Müller-Lüdenscheid", "\xe2\x82\xac", "" };
    for (const char *t : texts) {
        SCOPED_TRACE(t);
        char out[128];
        // Starts at a wrong value so that the call must set the length itself, also to 0 for the
        // empty text.
        size_t n = 99;
        collation_fold(t, -1, out, sizeof out, &n);
        EXPECT_EQ(n, std::strlen(out));
        // The text is put between quotes without escaping, which works because none of the samples
        // has an apostrophe. A sample with one would need it doubled.
        const QString sql = QStringLiteral("SELECT collation_value('%1')").arg(QString::fromUtf8(t));
        dbq q;
        dbq_init(&q, db());
        ASSERT_TRUE(dbq_query_printf(&q, "%s", sql.toUtf8().constData()));
        // A null value from the query is taken as the empty text, so that it can be compared with
        // the empty C string.
        EXPECT_STREQ(out, dbq_value(&q, 0, 0) ? dbq_value(&q, 0, 0) : "");
        dbq_reset(&q);
    }
    char out[128];
    EXPECT_STREQ(collation_fold("Äpfel", -1, out, sizeof out, nullptr), "aepfel");
    EXPECT_STREQ(collation_fold("Äpfel", -1, out, 4, nullptr), "aep"); // the buffer keeps room for the NUL
    // The length limits the input, not the output: two characters of "ABCD" are read. In the calls
    // above, -1 stands for the whole text.
    EXPECT_STREQ(collation_fold("ABCD", 2, out, sizeof out, nullptr), "ab");
}

// Works on a record set without a database handle, so the row functions are checked apart from any
// SQL.
TEST(SubObjectRows, OvmIdReadsAndWritesTheColumn)
{
    dbvh *rs = dbvh_new(nullptr, "t", "t", 0, "id");
    dbvh_row *row = dbvh_add_row(rs, DBVH_ROW_INSERT);
    communication_object *c = communication_new();
    ASSERT_TRUE(gw_subobject_write_row(&c->sub, row));
    EXPECT_STREQ(prop_get(row->values, "ovm_id"), c->sub.ovm_id);
    // Changes the row and not the object, so the next check shows that reading really copies the
    // column back.
    prop_set(row->values, "ovm_id", "0123456789");
    ASSERT_TRUE(gw_subobject_read_row(&c->sub, row));
    EXPECT_STREQ(c->sub.ovm_id, "0123456789");
    gw_subobject_set_id(&c->sub, nullptr);
    ASSERT_TRUE(gw_subobject_write_row(&c->sub, row));
    // The row holds its values as texts, so a missing id is written as a marker byte, which keeps
    // it distinct from an empty one.
    EXPECT_EQ(prop_get(row->values, "ovm_id")[0], DBVH_NULL_BYTE);
    // The row was never given the object itself, so the two are freed separately. The row goes
    // with its record set.
    communication_free(c);
    dbvh_free(rs);
}

} // namespace
