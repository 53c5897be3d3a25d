// The flasher's side of a serial run against exchange_sim over a real pty:
// the simulator, a TComPort with shortened times and a TFlashTransfer on it,
// with a small language table whose texts name their numbers.
#pragma once

#include "exchange_process.h"
#include "zqflash/comm/flash_transfer.h"
#include "zqflash_fakes.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace zq::test {

using namespace zq::flash;
using zqexsim::test::ExchangeProcess;

inline const zq::flash::TextTable *texts()
{
    static MapTextTable *t = [] {
        auto *m = new MapTextTable;
        for (int i = 1; i <= 130; ++i)
            m->insert(i, QStringLiteral("T%1").arg(i));
        m->insert(6004, QStringLiteral("Cannot read %s"));
        m->insert(6011, QStringLiteral("Area confirmed"));
        m->insert(6012, QStringLiteral("Area not confirmed"));
        for (int i = 6003; i <= 6020; ++i) {
            if (!m->text(i).isNull())
                continue;
            m->insert(i, QStringLiteral("T%1 %s").arg(i));
        }
        for (int i = 7000; i <= 7010; ++i)
            m->insert(i, QStringLiteral("R%1").arg(i - 7000));
        m->insert(1047, QStringLiteral("T1047"));
        m->insert(1053, QStringLiteral("T1053"));
        return m;
    }();
    return t;
}

inline zq::flash::ComPortTimes quickTimes()
{
    ComPortTimes t;
    t.receiveTimeout = 3000;
    t.firstWait = 300;
    t.repeatTime = 400;
    t.resendInterval = 400;
    t.closePause = 50;
    return t;
}

// The flasher's side of one run against the simulator.
struct SimLine
{
    bool start(const QString &knobs, const ComPortTimes &times = quickTimes(),
        const QString &settings = QStringLiteral("COM1:9600,n,8,1"))
    {
        if (!sim.start(knobs))
            return false;
        profile.SetString("Devices", "COM1", sim.slavePath.toLocal8Bit());
        auto device = std::make_unique<TComPort>(settings, &profile, QString(), &wait, texts(), times);
        port = device.get();
        transfer = std::make_unique<TFlashTransfer>(std::move(device), &status, texts(), &log);
        transfer->switchPause = 50;
        return true;
    }
    // Stops the simulator so that its transcript is complete.
    QByteArray transcript()
    {
        sim.stop();
        return sim.transcript();
    }
    QString folder() const { return dir.path(); }
    QByteArray area(int k) const { return sim.area(k); }

    ExchangeProcess sim;
    QTemporaryDir dir;
    Profile profile { dir.filePath(QStringLiteral("zqflash.ini")) };
    SteadyWaitContext wait;
    zq::test::RecordingStatus status;
    zq::test::RecordingLog log;
    zq::test::ScriptedPrompt prompt;
    TComPort *port = nullptr;
    std::unique_ptr<TFlashTransfer> transfer;
};

// The transcript shows every frame of seen, in that order, and none of
// unseen; context goes with each failure.
template <typename List>
void expectFrames(const QByteArray &transcript, const List &seen, const List &unseen, const std::string &context)
{
    int at = 0;
    for (const QByteArray &needle : seen) {
        const int found = transcript.indexOf(needle, at);
        EXPECT_GE(found, 0) << needle.constData() << "\n" << context;
        at = found < 0 ? at : found + needle.size();
    }
    for (const QByteArray &needle : unseen)
        EXPECT_FALSE(transcript.contains(needle)) << needle.constData() << "\n" << context;
}

} // namespace zq::test
