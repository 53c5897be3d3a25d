// The users file and the user list: loading (a table of files), saving and
// reading back byte for byte, xmllint's verdict on what we write, the rights
// checks and the password scrambling.
#include "groupware/user_list.h"
#include "groupware/xpassword.h"

#include "alloc_sweep.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Checks the user list and its XML file by writing bytes to a temporary path, loading them into a
// list bound to that path, and comparing what the finders and getters return. Saving goes the
// other way, with xmllint and a second list as judges. The remaining tests cover rights,
// passwords, renaming, scrambling and failing allocations. ListPtr frees a list at the end of its
// scope, and pointers from user_list_add or user_list_find refer to users in that list, so they
// must not outlive it. The scrambling key is shared by the whole process, so a test that changes
// it has to put it back.
struct ListDeleter
{
    void operator()(user_list *l) const { user_list_free(l); }
};
using ListPtr = std::unique_ptr<user_list, ListDeleter>;

std::string tempPath(const char *name)
{
    // A folder is requested for each call; the tests that count the files in the folder need it to
    // hold nothing but the users file.
    return QDir(zq::test::makeTempDir(QStringLiteral("users"))).filePath(QLatin1String(name)).toStdString();
}

void writeBytes(const std::string &path, const std::string &bytes)
{
    ASSERT_TRUE(zq::test::writeFile(QString::fromStdString(path), QByteArray::fromStdString(bytes)));
}

std::string readBytes(const std::string &path)
{
    return zq::test::readFile(QString::fromStdString(path)).toStdString();
}

// Copies a property map into a sorted one, so two maps compare equal whatever the order of their
// hash tables.
std::map<std::string, std::string> entries(prop_map *m)
{
    std::map<std::string, std::string> out;
    htab_iter it;
    htab_iter_init(&it, m->table);
    while (const kv *e = static_cast<const kv *>(htab_iter_next(&it)))
        out[e->key] = std::string(e->value->buffer, e->value->length);
    return out;
}

// Makes a null text comparable and printable, and keeps it apart from an empty one.
std::string orNone(const char *text) { return text ? text : "(none)"; }

std::string scrambled(const std::string &password)
{
    // Scrambling works in place and turns each byte into two letters, so the buffer needs twice
    // the length and a terminator: 13 bytes for "geheim".
    std::vector<char> buffer(password.size() * 2 + 1);
    std::copy(password.begin(), password.end(), buffer.begin());
    buffer[password.size()] = '\0';
    xpassword_scramble(buffer.data());
    return buffer.data();
}

// The list comes back even when the load failed, so the caller can look at what is in it; the
// load's answer goes out through result.
ListPtr loadText(const std::string &xml, int *result)
{
    const std::string path = tempPath("users.xml");
    writeBytes(path, xml);
    ListPtr list(user_list_new(path.c_str()));
    *result = user_list_load(list.get());
    return list;
}

TEST(UsersFile, LoadTable)
{
    // The letters for "geheim". The first two rows hold the same two password elements in opposite
    // order, and the one that comes first decides: "geheim" in one, "plain" in the other.
    const std::string xp = scrambled("geheim");
    struct Row
    {
        const char *what;
        std::string xml;
        // Counts entries and not names: the two users called a make 2.
        int users;
        const char *name; // the user looked at
        const char *fullName;
        const char *password;
        // Null means that the file gives no id and a fresh one of 32 characters is expected.
        // Unlike names and passwords, a repeated user_id or number takes the last value, here 42
        // and 5.
        const char *userId;
        int number;
        // The expected counters fit this rule: a number above the counter raises it to that number
        // plus one. For 1, 2, 7 the counter goes from 0 to 2, stays at 2 because 2 is not above
        // it, and then becomes 8.
        int counter;
    } rows[] = {
        { "xpassword first",
            "<users><user><name>a</name><xpassword>" + xp + "</xpassword><password>plain</password></user></users>", 1,
            "a", nullptr, "geheim", nullptr, 0, 0 },
        { "password first",
            "<users><user><name>a</name><password>plain</password><xpassword>" + xp + "</xpassword></user></users>", 1,
            "a", nullptr, "plain", nullptr, 0, 0 },
        { "empty xpassword", "<users><user><name>a</name><xpassword/></user></users>", 1, "a", nullptr, "", nullptr, 0,
            0 },
        { "no password", "<users><user><name>a</name></user></users>", 1, "a", nullptr, nullptr, nullptr, 0, 0 },
        { "first name and full name win",
            "<users><user><name>a</name><full_name>Anna</full_name><name>b</name><full_name>B</full_name>"
            "<user_id>1</user_id><user_id>42</user_id><number>3</number><number>5</number></user></users>",
            1, "a", "Anna", nullptr, "42", 5, 6 },
        { "numbers 1, 2, 7",
            "<users><user><name>a</name><number>1</number></user><user><name>b</name><number>2</number>"
            "</user><user><name>c</name><number>7</number></user></users>",
            3, "c", nullptr, nullptr, nullptr, 7, 8 },
        { "duplicate names",
            "<users><user><name>a</name><number>1</number></user>"
            "<user><name>a</name><number>2</number></user></users>",
            2, nullptr, nullptr, nullptr, nullptr, 0, 2 },
        { "user without a name", "<users><user><full_name>x</full_name></user><user><name>b</name></user></users>", 1,
            "b", nullptr, nullptr, nullptr, 0, 0 },
        { "empty name element", "<users><user><name/></user></users>", 1, "", nullptr, nullptr, nullptr, 0, 0 },
        { "Latin-1 bytes",
            "<?xml version=\"1.0\"?>\n<users><user><name>J\xfcrgen</name><full_name>J\xfcrgen M\xfcller"
            "</full_name><password>\xe4\xf6\xfc</password></user></users>",
            1, "J\xfcrgen", "J\xfcrgen M\xfcller", "\xe4\xf6\xfc", nullptr, 0, 0 },
        { "UTF-8 bytes",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><users><user><name>J\xc3\xbcrgen</name>"
            "<full_name>\xe2\x98\xba</full_name></user></users>",
            1, "J\xc3\xbcrgen", "\xe2\x98\xba", nullptr, nullptr, 0, 0 },
        { "declared UTF-8, Latin-1 bytes",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><users><user><name>\xe9</name>"
            "</user></users>",
            1, "\xe9", nullptr, nullptr, nullptr, 0, 0 },
        { "references", "<users><user><name>a&amp;b&lt;&#xE9;&#x263A;</name></user></users>", 1, "a&b<\xe9\xe2\x98\xba",
            nullptr, nullptr, nullptr, 0, 0 },
        { "byte order mark", "\xef\xbb\xbf<users><user><name>a</name></user></users>", 1, "a", nullptr, nullptr,
            nullptr, 0, 0 },
        { "other elements ignored", "<users><group><name>g</name></group><user><name>a</name><x>1</x></user></users>",
            1, "a", nullptr, nullptr, nullptr, 0, 0 },
    };
    for (const Row &r : rows) {
        int result = -1;
        ListPtr list = loadText(r.xml, &result);
        EXPECT_EQ(result, 1) << r.what;
        EXPECT_EQ(htab_count(list->users), r.users) << r.what;
        EXPECT_EQ(list->counter, r.counter) << r.what;
        // Without a name only the totals are checked; for the duplicate names it is left open
        // which of the two a search returns.
        if (!r.name)
            continue;
        user_object *u = user_list_find(list.get(), r.name);
        ASSERT_TRUE(u) << r.what;
        // The detour through orNone matters for the passwords below: an empty xpassword element
        // gives an empty text, a missing one gives null.
        EXPECT_EQ(orNone(user_full_name(u)), orNone(r.fullName)) << r.what;
        EXPECT_EQ(orNone(user_password(u)), orNone(r.password)) << r.what;
        if (r.userId)
            EXPECT_STREQ(user_user_id(u), r.userId) << r.what;
        else
            EXPECT_EQ(std::strlen(user_user_id(u)), 32u) << r.what << ": a fresh id";
        EXPECT_EQ(u->number, r.number) << r.what;
    }

    // The counter rule: a new user gets counter + 1, and the counter stays.
    int result = -1;
    // Picked by index: this is the row with the numbers 1, 2, 7 and counter 8, so a row inserted
    // before it would break the checks below.
    ListPtr list = loadText(rows[5].xml, &result);
    EXPECT_EQ(user_list_add(list.get(), "d", nullptr)->number, 9);
    // Also 9, since adding d did not move the counter; two users may share a number.
    EXPECT_EQ(user_list_add(list.get(), "e", nullptr)->number, 9);
    EXPECT_EQ(list->counter, 8);
    dlist snapshot;
    dlist_init(&snapshot, nullptr);
    ASSERT_TRUE(user_list_snapshot(list.get(), &snapshot));
    // Three users from the file, plus d and e.
    EXPECT_EQ(dlist_count(&snapshot), 5);
    EXPECT_EQ(list->counter, 9) << "the snapshot sets the counter to the highest number";
    user_list_snapshot_free(&snapshot);
    EXPECT_EQ(htab_count(list->users), 5) << "the snapshot owns no user";

    // Rights and settings.
    list = loadText("<users><user><name>a</name><right name=\"phone\">#3#</right><right>#1#</right>"
                    "<setting key=\"lang\">de</setting><setting>x</setting><right name=\"admin\"/></user></users>",
        &result);
    user_object *u = user_list_find(list.get(), "a");
    ASSERT_TRUE(u);
    // The right without a name attribute and the setting without a key are dropped, while a named
    // right without text is kept with an empty value.
    EXPECT_EQ(entries(u->rights), (std::map<std::string, std::string> { { "phone", "#3#" }, { "admin", "" } }));
    EXPECT_EQ(entries(u->settings), (std::map<std::string, std::string> { { "lang", "de" } }));
}

TEST(UsersFile, BadFilesLeaveTheListAlone)
{
    // In turn: no bytes at all, a missing end tag, a wrong end tag, two root elements, text
    // without an element, a control character, and bytes after a NUL.
    const char *bad[] = {
        "",
        "<users><user><name>a</name></user>",
        "<users><user><name>a</name></usr></users>",
        "<users/><users/>",
        "plain text",
        "<users><user><name>a\x01</name></user></users>",
        "<users><user><name>a</name></user></users>\0trailing",
    };
    for (const char *xml : bad) {
        const std::string path = tempPath("bad.xml");
        // The last text contains a NUL, where strlen would stop after 42 bytes of well-formed XML.
        // Length 50 takes in the NUL and seven bytes behind it.
        writeBytes(path, std::string(xml, xml == bad[6] ? 50 : std::strlen(xml)));
        ListPtr list(user_list_new(path.c_str()));
        // A user already in the list shows whether a failed load cleared the list or left half of
        // its own users there.
        user_list_add(list.get(), "kept", nullptr);
        EXPECT_EQ(user_list_load(list.get()), 0) << xml;
        EXPECT_EQ(htab_count(list->users), 1) << xml;
        EXPECT_TRUE(user_list_find(list.get(), "kept")) << xml;
    }
    std::string deep;
    // A parser that called itself for each level without a limit could run out of stack here
    // instead of answering 0.
    for (int i = 0; i < 100000; ++i)
        deep += "<u>";
    int result = -1;
    ListPtr list = loadText(deep, &result);
    EXPECT_EQ(result, 0) << "nesting beyond the limit";
    // A file that does not exist and a list without a path give the same answer as a malformed
    // file.
    ListPtr missing(user_list_new(tempPath("missing.xml").c_str()));
    EXPECT_EQ(user_list_load(missing.get()), 0);
    ListPtr pathless(user_list_new(nullptr));
    EXPECT_EQ(user_list_load(pathless.get()), 0);
}

bool xmllintAccepts(const std::string &path, std::string *messages)
{
    QProcess lint;
    lint.start(QStringLiteral("xmllint"), { QStringLiteral("--noout"), QString::fromStdString(path) });
    // Also false when xmllint cannot be started; messages then stays as it was.
    if (!lint.waitForFinished(30000))
        return false;
    *messages = lint.readAllStandardError().toStdString();
    // The exit code means something only after a normal exit, so a crash of xmllint is ruled out
    // first.
    return lint.exitStatus() == QProcess::NormalExit && lint.exitCode() == 0;
}

TEST(UsersFile, SaveAndLoadBackByteForByte)
{
    std::string p63, p70;
    // The values stay between 0x21 and 0xfe, so no NUL can cut the password short. As 6 * 37 is
    // 0xde, they repeat every six bytes: 0x21, 0x46, 0x6b, 0x90, 0xb5, 0xda.
    for (int i = 0; i < 63; ++i)
        p63 += char(0x21 + (i * 37) % 0xde); // printable ASCII and high bytes
    // Seven bytes more than the 63 that are kept of a password.
    for (int i = 0; i < 70; ++i)
        p70 += char('a' + i % 26);

    const std::string path = tempPath("users.xml");
    ListPtr list(user_list_new(path.c_str()));
    struct Entry
    {
        const char *name;
        const char *fullName;
        std::string password;
    } made[] = {
        { "admin", "Administrator", "" },
        { "j\xc3\xbcrgen", "J\xc3\xbcrgen M\xc3\xbcller \xe2\x98\xba", p63 },
        { "long", nullptr, p70 },
        { "quotes", "a \"b\" <c> & 'd'\t\n\r", "p\"<&>" },
    };
    for (const Entry &e : made) {
        user_object *u = user_list_add(list.get(), e.name, e.fullName);
        ASSERT_TRUE(u);
        user_set_password(u, e.password.c_str());
        prop_set(u->rights, "phone", "#1#2#");
        // Tabs and line ends are the hard part: an XML parser turns them into spaces in an
        // attribute and reads a carriage return with line feed as one line feed. They survive only
        // if they are written as character references.
        prop_set(u->settings, "k\"ey\t\n\r<&>", "v\"al\r\n");
    }
    // The password is now set from null, yet the loop below expects an empty text after loading.
    user_set_password(user_list_find(list.get(), "admin"), nullptr);
    ASSERT_EQ(user_list_save(list.get()), 1);

    std::string messages;
    EXPECT_TRUE(xmllintAccepts(path, &messages)) << messages;
    const std::string saved = readBytes(path);
    // rfind with position 0 looks at the start only. The file is declared as UTF-8 although p63
    // holds bytes that are not, because passwords are written as plain letters.
    EXPECT_EQ(saved.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<users>\n", 0), 0u) << saved;
    EXPECT_NE(saved.find("<xpassword>" + scrambled(p70.substr(0, 63)) + "</xpassword>"), std::string::npos)
        << "a 70-byte password is saved as 126 letters";
    EXPECT_EQ(scrambled(p70.substr(0, 63)).size(), 126u);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a new users file is private";
    // Only the users file itself may be in the folder.
    EXPECT_EQ(QDir(QFileInfo(QString::fromStdString(path)).path()).entryList(QDir::Files).size(), 1)
        << "no temporary file is left";

    ListPtr back(user_list_new(path.c_str()));
    ASSERT_EQ(user_list_load(back.get()), 1);
    ASSERT_EQ(htab_count(back->users), 4);
    for (const Entry &e : made) {
        // Ids and numbers were given out by the list, so the original user is the only thing to
        // compare them with.
        const user_object *o = user_list_find(list.get(), e.name);
        const user_object *u = user_list_find(back.get(), e.name);
        ASSERT_TRUE(u) << e.name;
        EXPECT_EQ(orNone(user_full_name(u)), orNone(e.fullName)) << e.name;
        // The cut changes only the 70-byte password; shorter ones are compared whole.
        EXPECT_EQ(user_password(u), e.password.substr(0, 63)) << e.name;
        EXPECT_STREQ(user_user_id(u), user_user_id(o)) << e.name;
        EXPECT_EQ(u->number, o->number) << e.name;
        EXPECT_EQ(entries(u->rights), entries(o->rights)) << e.name;
        EXPECT_EQ(entries(u->settings), entries(o->settings)) << e.name;
    }
    EXPECT_EQ(user_password(user_list_find(back.get(), "j\xc3\xbcrgen")), p63) << "63 bytes come back exactly";

    // Texts that are not UTF-8 (the previous generation's Latin-1) are
    // declared as ISO-8859-1, stay well-formed and come back as the same bytes.
    user_list_add(back.get(), "J\xfcrgen", "M\xfcller");
    // One name that is not UTF-8 changes the declaration of the whole file. ISO-8859-1 has a
    // character for each byte value, so the UTF-8 names of the other users also come back as the
    // same bytes, which the last check confirms.
    ASSERT_EQ(user_list_save(back.get()), 1);
    EXPECT_TRUE(xmllintAccepts(path, &messages)) << messages;
    EXPECT_NE(readBytes(path).find("encoding=\"ISO-8859-1\""), std::string::npos);
    ListPtr latin(user_list_new(path.c_str()));
    ASSERT_EQ(user_list_load(latin.get()), 1);
    ASSERT_TRUE(user_list_find(latin.get(), "J\xfcrgen"));
    EXPECT_STREQ(user_full_name(user_list_find(latin.get(), "J\xfcrgen")), "M\xfcller");
    EXPECT_TRUE(user_list_find(latin.get(), "j\xc3\xbcrgen"));
}

TEST(UsersFile, FailedSaveLeavesTheOldFile)
{
    const std::string path = tempPath("users.xml");
    const std::string old = "<users><user><name>old</name></user></users>\n";
    writeBytes(path, old);
    // Differs from the 0600 of a new file, so the check at the end can tell a kept mode from a
    // fresh one.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ListPtr list(user_list_new(path.c_str()));
    user_list_add(list.get(), "new", nullptr);

    // A byte that XML cannot carry.
    user_object *bad = user_list_add(list.get(), "bell\x07", nullptr);
    // XML 1.0 does not allow the bell character even as a reference, so there is no way to write
    // this name.
    EXPECT_EQ(user_list_save(list.get()), 0);
    EXPECT_EQ(readBytes(path), old);
    // Taken out again, or the saves below would fail because of this name and not for the reason
    // they test.
    user_list_remove(list.get(), "bell\x07");
    (void)bad;

    // A folder that cannot take the temporary file.
    const std::string folder = QFileInfo(QString::fromStdString(path)).path().toStdString();
    // Root may write to a folder whatever its mode, so the step would prove nothing there.
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(folder.c_str(), 0500), 0);
        EXPECT_EQ(user_list_save(list.get()), 0);
        EXPECT_EQ(readBytes(path), old);
        // Needed again for the save that has to succeed further down.
        ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
    }
    // A write that runs out of room: a file size limit below the new file's size.
    {
        // The name alone is longer than the limit of 64 bytes, so the write is sure to hit it.
        user_list_add(list.get(), std::string(300, 'x').c_str(), nullptr);
        struct rlimit saved;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit small = saved;
        // Only the soft limit is lowered; the hard one stays, so the process may raise it again
        // afterwards.
        small.rlim_cur = 64;
        // By default this signal ends the process. Ignored, it lets the write fail with an error
        // that the save can report.
        void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const int result = user_list_save(list.get());
        // Limit and signal are restored before the first check, since a failure message written to
        // a log file would fall under the limit too.
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, previous);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(readBytes(path), old);
        EXPECT_EQ(QDir(QString::fromStdString(folder)).entryList(QDir::Files).size(), 1)
            << "the temporary file is gone";
        user_list_remove(list.get(), std::string(300, 'x').c_str());
    }
    ListPtr missingFolder(user_list_new((folder + "/no/such/users.xml").c_str()));
    EXPECT_EQ(user_list_save(missingFolder.get()), 0);
    ListPtr pathless(user_list_new(nullptr));
    EXPECT_EQ(user_list_save(pathless.get()), 0);

    // Saving over the old file keeps its mode.
    ASSERT_EQ(user_list_save(list.get()), 1);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ListPtr back(user_list_new(path.c_str()));
    ASSERT_EQ(user_list_load(back.get()), 1);
    EXPECT_TRUE(user_list_find(back.get(), "new"));
    // A save replaces the content of the file; users that were only in the old file are not merged
    // in.
    EXPECT_FALSE(user_list_find(back.get(), "old"));
}

TEST(UsersFile, RightsAndPasswords)
{
    ListPtr list(user_list_new(nullptr));
    user_object *admin = user_list_add(list.get(), "admin", "Administrator");
    user_object *chef = user_list_add(list.get(), "chef", nullptr);
    user_object *erika = user_list_add(list.get(), "erika", nullptr);
    // Having the right is what counts, not its value: chef is an administrator below in spite of
    // the "0".
    prop_set(chef->rights, "admin", "0");
    prop_set(erika->rights, "phone", "#3#");

    EXPECT_TRUE(user_allowed(admin, "anything", "9"));
    EXPECT_TRUE(user_allowed_int(admin, "phone", 4));
    EXPECT_TRUE(user_is_admin(admin));
    // The login check goes by the name admin, so chef, who is an administrator by a right, fails
    // it two lines further on.
    EXPECT_TRUE(user_is_admin_login(admin));
    EXPECT_TRUE(user_is_admin(chef));
    EXPECT_FALSE(user_is_admin_login(chef));
    EXPECT_TRUE(user_allowed_int(chef, "phone", 4));
    EXPECT_TRUE(user_allowed_int(erika, "phone", 3));
    EXPECT_FALSE(user_allowed_int(erika, "phone", 4));
    EXPECT_FALSE(user_is_admin(erika));

    EXPECT_STREQ(user_right(chef, "phone"), "") << "an administrator lacking the right gets the empty text";
    EXPECT_EQ(user_right(admin, "phone"), nullptr) << "the login name alone is no right";
    EXPECT_EQ(user_right(erika, "fax"), nullptr);
    EXPECT_STREQ(user_right_value(erika, "phone"), "#3#");
    // user_allowed lets an administrator pass, but user_right_has looks only at the text of the
    // right, which chef lacks.
    EXPECT_FALSE(user_right_has(chef, "phone", "3"));
    EXPECT_TRUE(user_right_has_int(erika, "phone", 3));
    // The # separates the items and is not one itself.
    EXPECT_FALSE(user_right_has(erika, "phone", "#"));

    // A long item is compared whole: its prefix matching a right is no match.
    const std::string item(126, 'a');
    prop_set(erika->rights, "long", ("#1#" + item + "#").c_str());
    EXPECT_TRUE(user_right_has(erika, "long", item.c_str()));
    EXPECT_FALSE(user_right_has(erika, "long", (item + "b").c_str()));
    // A comparison that cut the item to a fixed size could take this one for the stored 126
    // letters.
    EXPECT_FALSE(user_right_has(erika, "long", (item + std::string(300, 'a')).c_str()));
    // The items are 12 and 3. A plain search for the text would also find 1 and 2 inside 12.
    prop_set(erika->rights, "list", "#12#3#");
    EXPECT_TRUE(user_right_has(erika, "list", "3"));
    EXPECT_FALSE(user_right_has(erika, "list", "2"));
    EXPECT_FALSE(user_right_has(erika, "list", "1"));

    user_set_password(erika, "geheim");
    EXPECT_EQ(user_list_check_password(list.get(), "erika", "geheim"), erika);
    EXPECT_EQ(user_list_check_password(list.get(), "erika", "Geheim"), nullptr);
    // A null password fits only a user who has none, as the checks on chef show.
    EXPECT_EQ(user_list_check_password(list.get(), "erika", nullptr), nullptr);
    EXPECT_EQ(user_list_check_password(list.get(), "nobody", ""), nullptr);
    EXPECT_EQ(user_list_check_password(list.get(), "chef", ""), chef) << "no password: only the empty one";
    EXPECT_EQ(user_list_check_password(list.get(), "chef", nullptr), chef);
    EXPECT_EQ(user_list_check_password(list.get(), "chef", "x"), nullptr);
    prop_map *login = prop_new();
    prop_set(login, "user", "erika");
    // The login map has no password yet, which counts as null and is refused for erika.
    EXPECT_EQ(user_list_login(list.get(), login), nullptr);
    prop_set(login, "password", "geheim");
    EXPECT_EQ(user_list_login(list.get(), login), erika);
    prop_free(login);

    // Renaming, finding by id, purging, copies.
    EXPECT_EQ(user_list_rename(list.get(), erika, "erika"), 0);
    EXPECT_EQ(user_list_rename(list.get(), erika, nullptr), 0);
    ASSERT_EQ(user_list_rename(list.get(), erika, "erika.m"), 1);
    EXPECT_EQ(user_list_find(list.get(), "erika"), nullptr);
    EXPECT_EQ(user_list_find(list.get(), "erika.m"), erika);
    EXPECT_EQ(user_list_find_by_id(list.get(), user_user_id(chef)), chef);
    EXPECT_EQ(user_list_find_by_id(list.get(), "nope"), nullptr);
    // A second user under the same name is allowed, so the rename has to find its entry by the
    // pointer; going by name it could move chef.
    user_object *twin = user_list_add(list.get(), "chef", nullptr);
    ASSERT_EQ(user_list_rename(list.get(), twin, "twin"), 1) << "this very user, not its namesake";
    EXPECT_EQ(user_list_find(list.get(), "chef"), chef);
    EXPECT_EQ(user_list_find(list.get(), "twin"), twin);
    // The copy is outside the list and is freed by the caller. It keeps the user id of its
    // original.
    user_object *copy = user_dup(erika);
    EXPECT_STREQ(user_user_id(copy), user_user_id(erika));
    EXPECT_STREQ(user_password(copy), "geheim");
    EXPECT_EQ(entries(copy->rights), entries(erika->rights));
    user_free(copy);
    // The flag only marks the user; the entry stays until user_list_purge runs. Of admin, chef,
    // erika.m and twin the first two remain.
    erika->purge = 1;
    twin->purge = 1;
    user_list_purge(list.get());
    EXPECT_EQ(htab_count(list->users), 2);
    EXPECT_EQ(user_list_find(list.get(), "erika.m"), nullptr);
    EXPECT_EQ(user_list_remove(list.get(), "chef"), 1);
    EXPECT_EQ(user_list_remove(list.get(), "chef"), 0);
    EXPECT_EQ(htab_count(list->users), 1);
}

TEST(UsersFile, Scrambling)
{
    // Every byte value, at every key position.
    std::string all;
    // Starts at 1, because a zero byte would end the text to be scrambled.
    for (int i = 1; i < 256; ++i)
        all += char(i);
    // Windows of up to 63 bytes start at 0, 10, 20 and so on up to 240, where the last one holds
    // only the 15 bytes that are left of 255.
    for (size_t start = 0; start + 10 <= all.size(); start += 10) {
        const std::string part = all.substr(start, 63);
        std::string s = scrambled(part);
        ASSERT_EQ(s.size(), part.size() * 2);
        for (char c : s)
            ASSERT_TRUE(c >= 'a' && c <= 'z') << s;
        // Works in place and halves the text, so the result is read up to its terminator and not
        // by the old size of s.
        xpassword_unscramble(s.data());
        EXPECT_EQ(std::string(s.c_str()), part);
    }
    // Five letters: four for "ab" and one that has no partner.
    std::string odd = scrambled("ab") + "q";
    xpassword_unscramble(odd.data());
    EXPECT_STREQ(odd.c_str(), "ab") << "a lone last letter is dropped";

    // The key is a setting; the built-in one is the default.
    const std::string builtIn = scrambled("geheim");
    // The key is given as 20 hex digits. The two rejected texts below have 19 digits and a letter
    // that is no hex digit.
    EXPECT_EQ(xpassword_set_key_text("00112233445566778899"), 1);
    const std::string other = scrambled("geheim");
    EXPECT_NE(other, builtIn);
    std::string back = other;
    xpassword_unscramble(back.data());
    EXPECT_STREQ(back.c_str(), "geheim");
    EXPECT_EQ(xpassword_set_key_text("0011223344556677889"), 0);
    EXPECT_EQ(xpassword_set_key_text("00112233445566778g99"), 0);
    EXPECT_EQ(scrambled("geheim"), other) << "a malformed key leaves the key as it was";
    EXPECT_EQ(xpassword_set_key_text(""), 1);
    // The built-in key has to be in force again at the end, or tests that run later in this
    // process would scramble with the other one.
    EXPECT_EQ(scrambled("geheim"), builtIn);
    EXPECT_EQ(std::memcmp(xpassword_key(), xpassword_default_key(), XPASSWORD_KEY_SIZE), 0);
}

TEST(UsersFile, AllocationFailures)
{
    const std::string path = tempPath("users.xml");
    ListPtr list(user_list_new(path.c_str()));
    user_object *u = user_list_add(list.get(), "a", "A");
    user_set_password(u, "pw");
    prop_set(u->rights, "phone", "#1#");
    ASSERT_EQ(user_list_save(list.get()), 1);
    const std::string bytes = readBytes(path);
    // The callback may run many times, with allocations failing at different places, so each run
    // builds a list of its own and frees it whatever the outcome.
    cstest::sweepAllocations("user_list_load_bytes", [&] {
        user_list *l = user_list_new(nullptr);
        const bool ok = l && user_list_load_bytes(l, bytes.data(), bytes.size()) == 1;
        // ADD_FAILURE and not an ASSERT, which returns without a value and so cannot be used in a
        // lambda that returns bool.
        if (l && !ok && htab_count(l->users) != 0)
            ADD_FAILURE() << "a failed load changed the list";
        user_list_free(l);
        return ok;
    });
    // Here the list is shared between the runs, so a save that fails must leave it fit for the
    // next one.
    cstest::sweepAllocations("user_list_save", [&] { return user_list_save(list.get()) == 1; });
    // The saves went to the path of the first one, and failed attempts must not leave a shortened
    // file there.
    EXPECT_EQ(readBytes(path).size(), bytes.size());
}

} // namespace
