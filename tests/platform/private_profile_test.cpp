// Private-profile files: names without case, quoted values, one-line writes
// that keep every other byte, and where "zqset.ini" is found.
#include "platform/private_profile.h"
#include "test_env.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace zq::platform;

namespace {

// Checks PrivateProfile on files with known bytes, such as this sample with its comment, quoted
// value, empty value and last line without an end. One group of tests works on real files through
// readString, readInt, writeString and writeInt; another calls the static findValue and withValue
// on byte arrays, with no file at all. Edits are compared byte for byte with the whole expected
// text, so a change anywhere outside the written line fails. The zqsetIniPath test changes the
// environment and a user file, and restores or removes them at its end.
const QByteArray kShared = "; maker's comment\r\n"
                           "[applications]\r\n"
                           "PathZQRem = C:\\ZQ\\zqset \r\n"
                           "PathZQLCRsrv=\"/opt/zq lcr\"\r\n"
                           "\r\n"
                           "[interface]\r\n"
                           "CapiSwiz=1\r\n"
                           "CapiP4=512 bytes\r\n"
                           "CapiMSN=\r\n"
                           "\r\n"
                           "[I8N]\r\n"
                           "lng_zqflsh=e";

// Writes the sample anew for each caller, so a test may edit its file freely.
QString sharedFile()
{
    const QString path = zq::test::makeTempDir(QStringLiteral("pp")) + QStringLiteral("/zqsoft.ini");
    zq::test::writeFile(path, kShared);
    return path;
}

} // namespace

TEST(PrivateProfile, ReadsNamesWithoutCase)
{
    const PrivateProfile p(sharedFile());
    struct Row
    {
        const char *section, *key, *want;
    };
    // The blank before the line end and the quotes are not part of a value. A key that is present
    // but empty gives "", and the default is used just for a missing key or section.
    const Row rows[] = {
        { "applications", "PathZQRem", "C:\\ZQ\\zqset" },
        { "APPLICATIONS", "pathzqrem", "C:\\ZQ\\zqset" },
        { "applications", "pathzqlcrsrv", "/opt/zq lcr" },
        { "interface", "capimsn", "" },
        { "interface", "missing", "(default)" },
        { "nosuch", "CapiSwiz", "(default)" },
        { "i8n", "LNG_ZQFLSH", "e" },
    };
    for (const Row &r : rows)
        EXPECT_EQ(p.readString(r.section, r.key, "(default)"), QByteArray(r.want)) << r.section << "/" << r.key;
    EXPECT_EQ(p.readInt("interface", "capiswiz", 7), 1);
    // A number ends at the first character that is not a digit, so "512 bytes" reads as 512. An
    // empty value counts as 0, not as the default 7; a missing key does give its default.
    EXPECT_EQ(p.readInt("interface", "CapiP4", 7), 512);
    EXPECT_EQ(p.readInt("interface", "CapiMSN", 7), 0);
    EXPECT_EQ(p.readInt("interface", "CapiP1", 20), 20);
    // A file that cannot be opened reads like an empty one, so the default comes back.
    EXPECT_EQ(PrivateProfile(QStringLiteral("/nonexistent/x.ini")).readInt("a", "b", 3), 3);
}

TEST(PrivateProfile, OneKeyWriteKeepsEveryOtherByte)
{
    const QString path = sharedFile();
    ::chmod(QFile::encodeName(path).constData(), 0640);
    PrivateProfile p(path);
    ASSERT_TRUE(p.writeInt("Interface", "capiswiz", 0));
    // want takes the same edits as the file and is carried through the whole test. The key is
    // still spelled CapiSwiz in it, although the write asked for capiswiz: the name in the file
    // stays as it was.
    QByteArray want = kShared;
    want.replace("CapiSwiz=1\r\n", "CapiSwiz=0\r\n");
    EXPECT_EQ(zq::test::readFile(path), want);
    struct stat st
    {
    };
    ::stat(QFile::encodeName(path).constData(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u); // the maker's programs keep their access

    // A new key goes to the end of its section, a new section to the end.
    ASSERT_TRUE(p.writeString("applications", "Extra", "x"));
    // The end of a section is its last line with content, so the new key lands before the blank
    // line that separates it from [interface].
    want.replace("\"/opt/zq lcr\"\r\n", "\"/opt/zq lcr\"\r\nExtra=x\r\n");
    EXPECT_EQ(zq::test::readFile(path), want);
    ASSERT_TRUE(p.writeString("i8n", "other", "1"));
    // The sample's last line has no end, so the write must first close it with \r\n. Otherwise the
    // file would end in "lng_zqflsh=eother=1".
    want += "\r\nother=1\r\n";
    EXPECT_EQ(zq::test::readFile(path), want);
    ASSERT_TRUE(p.writeString("General", "InternalPhoneNum", "9997"));
    want += "[General]\r\nInternalPhoneNum=9997\r\n";
    EXPECT_EQ(zq::test::readFile(path), want);
    EXPECT_EQ(p.readString("general", "internalphonenum"), QByteArray("9997"));

    // A value with a line end would add a line: refused, nothing changes.
    EXPECT_FALSE(p.writeString("interface", "CapiMSN", "1\nCapiTrace=1"));
    EXPECT_FALSE(p.errorString().isEmpty());
    EXPECT_EQ(zq::test::readFile(path), want);

    // A file that does not exist yet is created.
    PrivateProfile fresh(zq::test::makeTempDir() + QStringLiteral("/new.ini"));
    ASSERT_TRUE(fresh.writeInt("ISDN", "HlcHandler", 1));
    // With no existing line to copy the style from, lines end in a plain \n.
    EXPECT_EQ(zq::test::readFile(fresh.path()), QByteArray("[ISDN]\nHlcHandler=1\n"));
}

TEST(PrivateProfile, ZqsetIniIsFoundInTheConfigFolders)
{
    const QString home = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    const QString root = zq::test::makeTempDir(QStringLiteral("xdg"));
    const QByteArray oldDirs = qgetenv("XDG_CONFIG_DIRS");
    // Two folders in order of preference. Just b gets a file below, so finding it shows that the
    // search goes on past an a without one.
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(root + QStringLiteral("/a:") + root + QStringLiteral("/b")));
    const QString userFile = home + QStringLiteral("/Tarnwick/zqset.ini");
    // A file left by an earlier run would win over the config folders and spoil the first two
    // checks.
    QFile::remove(userFile);
    EXPECT_EQ(zqsetIniPath(), userFile); // none yet: where a write lands
    zq::test::writeFile(root + QStringLiteral("/b/Tarnwick/zqset.ini"), "[General]\nRemotePrefix=0\n");
    EXPECT_EQ(zqsetIniPath(), root + QStringLiteral("/b/Tarnwick/zqset.ini"));
    // With files in both places the user's own one must win, and RemotePrefix=1 shows that its
    // content is what gets read.
    zq::test::writeFile(userFile, "[General]\nRemotePrefix=1\n");
    EXPECT_EQ(zqsetIniPath(), userFile);
    EXPECT_EQ(PrivateProfile(zqsetIniPath()).readString("general", "remoteprefix"), QByteArray("1"));
    QFile::remove(userFile);
    qputenv("XDG_CONFIG_DIRS", oldDirs);
}

TEST(PrivateProfile, EditsFilesWithoutAFinalLineEnd)
{
    // Found by fuzzing: a last line ended by a lone CR must still end before
    // the added line, or the added key joins the line before it.
    struct Row
    {
        const char *what;
        QByteArray file, section, key, want;
    };
    // Added lines take the line end the file already uses, \r\n or \n. A lone CR at the end is
    // completed to \r\n, not followed by a second line end.
    const Row rows[] = {
        { "new key, last line without end", "[a]\nx=1", "a", "k", "[a]\nx=1\nk=v\n" },
        { "new key, last line ended by CR", "[a]\r\nx=1\r", "A", "k", "[a]\r\nx=1\r\nk=v\r\n" },
        { "new section after a lone CR", "[a]\r\nx= \r", "b", "k", "[a]\r\nx= \r\n[b]\r\nk=v\r\n" },
        { "empty file", "", "b", "k", "[b]\nk=v\n" },
        { "replace keeps the blanks before =", "[a]\nK  =  old  \ny=2\n", "a", "k", "[a]\nK  =v\ny=2\n" },
    };
    for (const Row &r : rows) {
        const QByteArray edited = PrivateProfile::withValue(r.file, r.section, r.key, "v");
        EXPECT_EQ(edited, r.want) << r.what;
        QByteArray value;
        // Reading the value back shows that the new line stands by itself and did not run into its
        // neighbour.
        EXPECT_TRUE(PrivateProfile::findValue(edited, r.section, r.key, &value) && value == "v") << r.what;
    }
    QByteArray x;
    // The blank and the lone CR after = are both trimmed, so the value is found and empty.
    ASSERT_TRUE(PrivateProfile::findValue(PrivateProfile::withValue("[a]\r\nx= \r", "b", "k", "v"), "a", "x", &x));
    EXPECT_EQ(x, QByteArray());
}

TEST(PrivateProfile, DuplicatesTakeTheFirstAndKeepTheRest)
{
    // Reads and writes agree on one place: the first section of a name and
    // its first key; every later copy stays byte for byte.
    const QByteArray file = "[A]\r\nk=1\r\nk=2\r\n[b]\r\nk=3\r\n[a]\r\nk=4\r\nj=5";
    struct Row
    {
        const char *what;
        QByteArray section, key, value, want;
    };
    // In the second row j exists only in the later [a]. The write still adds j=v to the first [A]
    // and leaves j=5 alone; reads then find the new value, because they stop at the first section.
    const Row rows[] = {
        { "first key of the first section", "a", "K", "v", "[A]\r\nk=v\r\nk=2\r\n[b]\r\nk=3\r\n[a]\r\nk=4\r\nj=5" },
        { "a key only in the second copy goes to the first", "A", "j", "v",
            "[A]\r\nk=1\r\nk=2\r\nj=v\r\n[b]\r\nk=3\r\n[a]\r\nk=4\r\nj=5" },
        { "other section", "B", "k", "v", "[A]\r\nk=1\r\nk=2\r\n[b]\r\nk=v\r\n[a]\r\nk=4\r\nj=5" },
    };
    for (const Row &r : rows) {
        QByteArray value;
        ASSERT_TRUE(PrivateProfile::findValue(file, "a", "k", &value));
        EXPECT_EQ(value, QByteArray("1"));
        const QByteArray edited = PrivateProfile::withValue(file, r.section, r.key, r.value);
        EXPECT_EQ(edited, r.want) << r.what;
        EXPECT_TRUE(PrivateProfile::findValue(edited, r.section, r.key, &value) && value == r.value) << r.what;
    }
}
