// The flasher's side of an ISDN run through the fake CAPI library: the
// exchange model on the B channel, a TS0Port on the fake clock and a
// TFlashTransfer on it; and the fixture that keeps CAPI's global settings
// from leaking between tests.
#pragma once

#include "fake_capi_control.h"
#include "fake_capi_exchange.h"
#include "test_env.h"
#include "zqflash/comm/flash_transfer.h"
#include "zqflash/zqisdn/capi_access.h"
#include "zqflash/zqisdn/fehler_meldung.h"
#include "zqflash/zqisdn/s0_port.h"
#include "zqflash_fakes.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>

namespace zq::test {

struct LineSetup
{
    QString exchange = QStringLiteral("seq=22");
    QString fake;
    QByteArray soft; // further lines of [interface]
    int hlcHandler = 0;
    int repeatMode = 0;
    QString number = QStringLiteral("9997");
    int blockSize = 0; // [Port] blocksize; 0: none
};

// The flasher's side of one call through the fake.
struct IsdnLine
{
    IsdnLine(const LineSetup &s, const zq::flash::TextTable *texts)
        : dir(makeTempDir())
        , profile(dir + QStringLiteral("/zqflash.ini"))
        , far(s.exchange.toStdString(), (dir + QStringLiteral("/areas")).toStdString(), &wait)
    {
        using namespace zq::flash;
        QDir().mkpath(dir + QStringLiteral("/areas"));
        softIni = dir + QStringLiteral("/zqsoft.ini");
        writeFile(softIni,
            "[i8n]\r\nlng_zqflsh=d\r\n[interface]\r\nCapiLibrary=" + FakeCapi::libraryPath().toLocal8Bit()
                + "\r\nCapiTrace=1\r\nCapiDataTrace=1\r\n" + s.soft + "[other]\r\nkeep=1\r\n");
        if (s.hlcHandler)
            profile.SetInt("ISDN", "HlcHandler", s.hlcHandler);
        if (s.blockSize)
            profile.SetInt("Port", "blocksize", s.blockSize);
        fake.configure(s.fake.toLocal8Bit().constData());
        fake.useClock(wait);
        fake.setFarEnd(&far);
        auto device = std::make_unique<TS0Port>(s.number, &profile, softIni, &wait, texts, 60000, s.repeatMode);
        port = device.get();
        transfer = std::make_unique<TFlashTransfer>(std::move(device), &status, texts, &log);
        port->setStatus(&status);
    }
    ~IsdnLine()
    {
        transfer.reset();
        fake.setFarEnd(nullptr);
    }
    QString folder() const { return dir; }
    QByteArray file(const char *name) const { return readFile(dir + QLatin1Char('/') + QLatin1String(name)); }
    QByteArray area(int k) const { return readFile(dir + QStringLiteral("/areas/area%1.bin").arg(k)); }
    // What the exchange model saw.
    QByteArray transcript() const { return QByteArray::fromStdString(far.transcript); }

    QString dir;
    QString softIni;
    FakeCapi fake;
    FakeWaitContext wait;
    zq::flash::Profile profile;
    ExchangeFarEnd far;
    RecordingStatus status;
    RecordingLog log;
    ScriptedPrompt prompt;
    zq::flash::TS0Port *port = nullptr;
    std::unique_ptr<zq::flash::TFlashTransfer> transfer;
};

class FakeCapiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QFile::remove(zq::flash::FehlerMeldung::ErrorLogPath());
        zq::flash::CAPIFunctions::SetUseUsb(false);
    }
    void TearDown() override { zq::flash::CAPIFunctions::SetLibraryFiles(zq::flash::CapiLibraryFiles::defaults()); }
};

} // namespace zq::test
