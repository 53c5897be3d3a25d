// The CAPI access layer against the fake CAPI library: loading, the missing
// entry point, installation, registration and its parameters, message
// numbers, the error log and the code texts.
#include "fake_capi_control.h"
#include "test_env.h"
#include "zqflash/core/job_interfaces.h"
#include "zqflash/zqisdn/capi_access.h"
#include "zqflash/zqisdn/fehler_meldung.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace zq::flash;
using zq::test::FakeCapi;

namespace {

// Points the access layer at the fake library for each test. The library files, the USB switch and
// the error log outlast a single test, so SetUp puts them into a known state; the fake is a member
// and thus exists before SetUp and until after TearDown.
class CapiAccessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running without a usable fake.
        ASSERT_TRUE(fake.isLoaded());
        // Tests count lines in this log, so those of an earlier test must be gone.
        QFile::remove(FehlerMeldung::ErrorLogPath());
        CAPIFunctions::SetUseUsb(false);
        CAPIFunctions::SetLibraryFiles({ FakeCapi::libraryPath(), FakeCapi::libraryPath() });
    }
    void TearDown() override { CAPIFunctions::SetLibraryFiles(CapiLibraryFiles::defaults()); }

    static QByteArray errorLog() { return zq::test::readFile(FehlerMeldung::ErrorLogPath()); }

    FakeCapi fake;
};

TEST_F(CapiAccessTest, RegistersWithTheSettingsAndReleasesOnDestruction)
{
    {
        // The last three arguments are connections, blocks and block length, as the REGISTER line
        // below shows. The inner block ends the object's life before the transcript is read, since
        // the destructor makes the RELEASE entry.
        CAPIAccess access(20, 1, 7, 512);
        ASSERT_TRUE(access.IsValid());
        EXPECT_EQ(access.MessageBufferSize(), 2048u);
        EXPECT_EQ(access.BlockLength(), 512);
        EXPECT_EQ(access.BlockCount(), 7);
        EXPECT_EQ(fake.stat("registered"), static_cast<long long>(access.ApplId()));
    }
    const std::string t = fake.transcript();
    EXPECT_NE(t.find("REGISTER connections=1 blocks=7 length=512 -> ok"), std::string::npos) << t;
    EXPECT_NE(t.find("RELEASE "), std::string::npos) << t;
    EXPECT_EQ(fake.stat("registered"), 0);
    EXPECT_TRUE(errorLog().isEmpty());
}

TEST_F(CapiAccessTest, MessageNumberWrapsAfter7FFF)
{
    CAPIAccess access(20, 1, 7, 512);
    ASSERT_TRUE(access.IsValid());
    // Uses up the 0x7FFF numbers 0 to 0x7FFE, so that the next call returns the last one before
    // the wrap. The number therefore stays within 15 bits, and 0 is used again.
    for (unsigned i = 0; i < 0x7FFF; ++i)
        access.NextMessageNumber();
    EXPECT_EQ(access.NextMessageNumber(), 0x7FFFu);
    EXPECT_EQ(access.NextMessageNumber(), 0u);
    EXPECT_EQ(access.NextMessageNumber(), 1u);
}

// One way for construction to fail: through the library file, the fake's behaviour, or the
// parameters.
struct FailureCase
{
    const char *name;
    const char *knobs;
    int which; // 0 the fake, 1 no such file, 2 the build without capi20_get_profile
    // Passed to the CAPIAccess constructor in this order; p2 is the connections and p4 the block
    // length.
    int p1, p2, p3, p4;
    // Only a part of the logged line, matched with contains.
    const char *logLine;
};

class CapiAccessFailure : public CapiAccessTest, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(CapiAccessFailure, LeavesTheAccessInvalidWithOneErrorLogLine)
{
    const FailureCase &c = GetParam();
    // Must come before the access is made, because the constructor already checks the installation
    // and registers.
    fake.configure(c.knobs);
    const QString missing = zq::test::tempRoot() + QStringLiteral("/no-such-capi.so");
    const QString file = c.which == 1 ? missing : c.which == 2 ? FakeCapi::noProfilePath() : FakeCapi::libraryPath();
    // The same file in both places, so the outcome does not hang on which of them is tried.
    CAPIFunctions::SetLibraryFiles({ file, file });
    {
        CAPIAccess access(c.p1, c.p2, c.p3, c.p4);
        EXPECT_FALSE(access.IsValid());
        unsigned char *message = nullptr;
        // An invalid access must still answer the call, with an error and the pointer left null.
        EXPECT_NE(access.GetMessage(&message), 0u);
        EXPECT_EQ(message, nullptr);
    }
    const QByteArray log = errorLog();
    EXPECT_TRUE(log.contains(c.logLine)) << log.constData();
    // Expects one line break per failure. The message with "gescheitert" contains one more within
    // its text, which is taken off: 2 - 1 = 1.
    EXPECT_EQ(log.count('\n') - (log.contains("gescheitert") ? 1 : 0), 1) << log.constData();
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(FehlerMeldung::ErrorLogPath()).constData(), &st), 0);
    // The mask drops the file type bits; what stays must be read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(fake.stat("registered"), 0);
}

// Fields follow the order of FailureCase. The refused code 0x1008 is logged in decimal as 4104.
// The last argument names each test after its case, so names must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Cases, CapiAccessFailure,
    ::testing::Values(FailureCase { "NoLibrary", "", 1, 20, 1, 7, 512, "no-such-capi.so not loaded. Code 0: " },
        FailureCase { "WithoutGetProfile", "", 2, 20, 1, 7, 512, "Dynalink-Fehler: ungültige CAPI2032.DLL" },
        FailureCase {
            "NotInstalled", "installed=0", 0, 20, 1, 7, 512, "Die ISDN-CAPI-Schnittstelle ist nicht installiert" },
        FailureCase { "RegisterRefused", "register_error=0x1008", 0, 20, 1, 7, 512,
            "Velinx: Fataler Fehler: CAPI-Registrierung ist gescheitert (4104)" },
        FailureCase { "ZeroBlockLength", "", 0, 20, 1, 7, 0, "CAPI-Parameter ung" },
        FailureCase { "ZeroConnections", "", 0, 20, 0, 7, 512, "CAPI-Parameter ung" }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CapiAccessTest, UsbLibraryFirstThenTheStandardOne)
{
    const QString missing = zq::test::tempRoot() + QStringLiteral("/no-usb-capi.so");
    // The standard file comes first, the USB file second. With USB on and its file missing,
    // loading must go on to the standard one, and FileName tells which file was really loaded.
    CAPIFunctions::SetLibraryFiles({ FakeCapi::libraryPath(), missing });
    CAPIFunctions::SetUseUsb(true);
    CAPIFunctions functions(true);
    EXPECT_TRUE(functions.IsValid());
    EXPECT_EQ(functions.FileName(), FakeCapi::libraryPath());
    EXPECT_EQ(functions.GetVersion(), QByteArray("CAPI: 2.0  Manu: 1.0"));
    // TearDown restores the files but not this switch.
    CAPIFunctions::SetUseUsb(false);
}

TEST_F(CapiAccessTest, LibraryFilesComeFromTheSharedSettings)
{
    const QString dir = zq::test::makeTempDir();
    const QString ini = dir + QStringLiteral("/zqsoft.ini");
    // Sets the USB library alone, so the standard one must keep its default name.
    ASSERT_TRUE(zq::test::writeFile(ini, "[interface]\nCapiUsbLibrary=/opt/usb/libzq.so\n"));
    const CapiLibraryFiles files = CapiLibraryFiles::fromSettings(ini);
    EXPECT_EQ(files.standard, QStringLiteral("libcapi20.so.3"));
    EXPECT_EQ(files.usb, QStringLiteral("/opt/usb/libzq.so"));
}

TEST_F(CapiAccessTest, CleanCapiLeavesOtherRegistrationsAlone)
{
    CAPIAccess access(20, 1, 7, 512);
    ASSERT_TRUE(access.IsValid());
    CAPIAccess::CleanCapi();
    // Checked while the access is still alive, as its destructor would add a RELEASE of its own.
    EXPECT_EQ(fake.transcript().find("RELEASE"), std::string::npos);
    EXPECT_EQ(fake.stat("registered"), static_cast<long long>(access.ApplId()));
}

TEST(Klartexte, TextsByCode)
{
    Klartexte builtIn;
    EXPECT_EQ(builtIn.InfoText(0x34A1), QByteArray("Network: called party busy"));
    EXPECT_EQ(builtIn.InfoText(0x1234), QByteArray("unbekannter Code: 1234"));
    // Handed over by pointer, so it is declared before fromModule and outlives it.
    MapTextTable module;
    module.insert(0, QStringLiteral("Kein Fehler"));
    Klartexte fromModule(&module);
    EXPECT_EQ(fromModule.InfoText(0), QByteArray("Kein Fehler"));
    EXPECT_EQ(Klartexte::CommandName(0x86), QByteArray("CAPI_DATA_B3"));
    EXPECT_EQ(Klartexte::CommandName(0x77), QByteArray("unbekannter CommandCode: 77"));
    EXPECT_EQ(Klartexte::SubCommandName(2), QByteArray("CAPI_SUB_INDICATION"));
    EXPECT_EQ(Klartexte::CauseText(0xA1), QByteArray("B-Teilnehmeranschluß belegt"));
    EXPECT_EQ(Klartexte::CauseText(0x42), QByteArray("unbekannter Grund: 42"));
    int count = 0;
    // Walks all 16-bit codes, adding 1 for each with a built-in text. Adding or removing a text
    // changes the total expected below.
    for (unsigned v = 0; v < 0x10000; ++v)
        count += Klartexte::BuiltInInfoText(v) != nullptr;
    EXPECT_EQ(count, 93);
}

TEST(FehlerMeldungTest, HeadedLinesDumpsAndTheAppendMark)
{
    const QString path = zq::test::makeTempDir() + QStringLiteral("/trace.log");
    {
        // The block closes the trace before the file is read back.
        FehlerMeldung trace(path);
        ASSERT_TRUE(trace.IsTracing());
        trace.Trace("\nfirst %d", 1);
        // One byte more than a dump row of 16 holds. The elements after 0xAB are zero, so the dump
        // must end with a full row and then a single 00 on its own row.
        const unsigned char bytes[17] = { 0xAB };
        trace.HexDump("Dump", bytes, 17);
    }
    const QByteArray t = zq::test::readFile(path);
    EXPECT_TRUE(t.startsWith("\n****\n**** APPEND at ")) << t.constData();
    EXPECT_TRUE(t.contains("< Ticks: ")) << t.constData();
    EXPECT_TRUE(t.contains(",  0\nfirst 1")) << t.constData();
    EXPECT_TRUE(t.contains("\nDump: AB 00 ")) << t.constData();
    EXPECT_TRUE(t.endsWith("00 \n00 \n")) << t.constData();
}

} // namespace
